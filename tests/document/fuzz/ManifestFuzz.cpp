// The manifest of a project file: node records, then the hierarchy repair
// and the depth of the tree it leaves.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "document/SceneManifest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<ManifestNodeRecord> records;
    if (ReadManifestJson(text, records)) {
        RepairManifestHierarchy(records);
        const int32_t depth = ManifestTreeDepth(records);
        // The repair may drop every record; otherwise every node is on a level.
        if (records.empty() ? depth != 0 : depth < 1 || static_cast<size_t>(depth) > records.size())
            __builtin_trap();
    }
    (void)ReadJsonRawValue(text, "name");
    return 0;
}
