// parts_manifest.json and parts_progress.json come from disk: the key scan
// and the progress reader (given the whole file) must stay inside the bytes
// and accept only part folders, whatever the file holds.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Text.h"
#include "settings/AnalysisRunner.h"

namespace {

// A text that passes through the wide form unchanged (valid UTF-8).
bool KeepsItsBytes(const std::string& utf8) {
    return plat::WideToUtf8(plat::Utf8ToWide(utf8)) == utf8;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::vector<settings::ManifestPart> parts = settings::ScanManifestParts(text);
    bool rewritable = true;
    std::vector<settings::PartsBatchRecord> records;
    for (const settings::ManifestPart& p : parts) {
        if (p.dir.size() < 6 || p.dir.compare(0, 5, "part_") != 0) __builtin_trap();
        for (size_t i = 5; i < p.dir.size(); ++i)
            if (p.dir[i] < '0' || p.dir[i] > '9') __builtin_trap();
        rewritable = rewritable && KeepsItsBytes(p.name) && KeepsItsBytes(p.recipe);
        settings::PartsBatchRecord r;
        r.dir = plat::Utf8ToWide(p.dir);
        r.name = plat::Utf8ToWide(p.name);
        r.recipe = plat::Utf8ToWide(p.recipe);
        r.nodeId = p.nodeId;
        records.push_back(std::move(r));
    }
    // The parts a batch writes read back as they were written: each its own
    // name, recipe and node, whatever the names hold.
    if (rewritable) {
        SourceIdentity source;
        source.geom_hash = "0123456789abcdef";
        const std::vector<settings::ManifestPart> back =
            settings::ScanManifestParts(settings::FormatPartsManifest(source, records, "now"));
        if (back.size() != parts.size()) __builtin_trap();
        for (size_t i = 0; i < back.size(); ++i)
            if (back[i].dir != parts[i].dir || back[i].name != parts[i].name ||
                back[i].recipe != parts[i].recipe || !back[i].hasNodeId || !back[i].hasRecipe ||
                back[i].nodeId != parts[i].nodeId)
                __builtin_trap();
    }
    (void)settings::ReadLastDonePart(text);
    // The end of a run names as many parts done as its batch holds.
    if (settings::ProgressSaysFinished(text, static_cast<int32_t>(parts.size())) &&
        settings::ReadLastDonePart(text) != static_cast<int32_t>(parts.size()))
        __builtin_trap();
    return 0;
}
