// The manifest of a project file: node records, then the hierarchy repair.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "document/SceneManifest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<ManifestNodeRecord> records;
    if (ReadManifestJson(text, records)) RepairManifestHierarchy(records);
    (void)ReadJsonRawValue(text, "name");
    return 0;
}
