// engraving_meta.json comes from an output folder or a package: the streaming
// scanner, the entry parsers and the key readers take any bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "job/MetaCatalog.h"
#include "job/ResumeCheckpoint.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    MetaCatalog catalog;
    int fail = 0;
    MetaScanStats stats;
    size_t offset = 0;
    std::vector<std::pair<int, std::string>> pulled, pushed;
    StreamMetaEntries(
        text, offset,
        [&](int kind, std::string_view object) {
            if (object.empty() || object.front() != '{' || object.back() != '}') __builtin_trap();
            MetaEntrySink(catalog, fail, kind, object);
            pulled.emplace_back(kind, object);
        },
        stats);
    if (offset != size) __builtin_trap();
    // Pushed in pieces of any size, the scanner finds the same objects.
    MetaScanStats pushStats;
    MetaEntryScanner scanner(
        [&](int kind, std::string_view object) {
            pushed.emplace_back(kind, object);
            return true;
        },
        pushStats);
    const size_t step = 1 + (size ? data[0] % 61 : 0);
    for (size_t at = 0; at < size; at += step) scanner.Feed(text.substr(at, step));
    scanner.Finish();
    if (pushed != pulled || pushStats.objects != stats.objects ||
        pushStats.filesSeen != stats.filesSeen || pushStats.truncated != stats.truncated)
        __builtin_trap();
    // Every name the catalog took reads back, from the pool or as the
    // standard name.
    for (const MetaCatalogEntry& e : catalog.main)
        if (catalog.FileName(e).empty()) __builtin_trap();
    MetaCatalogEntry entry;
    std::string name;
    (void)ParseMetaFileEntry(text, entry, name);
    std::string s;
    int32_t i = 0;
    double d = 0;
    (void)MetaFindString(text, "z_mode", s);
    (void)MetaFindInt(text, "layer", i);
    (void)MetaFindDouble(text, "model_top_z_mm", d);
    (void)MetaPartName(text);
    SourceIdentity id;
    (void)ParseMetaSourceBlock(text, id);
    return 0;
}
