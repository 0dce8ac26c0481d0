// parts_manifest.json and parts_progress.json come from disk: the key scan
// and the progress reader must stay inside the bytes and accept only part
// folders, whatever the file holds.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "settings/AnalysisRunner.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const settings::ManifestPart& p : settings::ScanManifestParts(text)) {
        if (p.dir.size() < 6 || p.dir.compare(0, 5, "part_") != 0) __builtin_trap();
        for (size_t i = 5; i < p.dir.size(); ++i)
            if (p.dir[i] < '0' || p.dir[i] > '9') __builtin_trap();
    }
    (void)settings::ReadLastDonePart(text.substr(0, 255));
    return 0;
}
