// Start records and recorded decisions come back from session logs that may
// be edited or cut; the field readers and the file-name parser take any text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "job/PathKey.h"
#include "job/StartRecord.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // The first line names the key, the rest is the record.
    const size_t nl = text.find('\n');
    const std::string_view key = nl == std::string_view::npos ? "folder" : text.substr(0, nl);
    const std::string_view body = nl == std::string_view::npos ? text : text.substr(nl + 1);
    (void)ReadJsonIntField(body, key, -1);
    (void)ReadJsonNumberField(body, key, -1.0);
    (void)ReadJsonStringField(body, key);
    (void)ReadJsonRawStringField(body, key);
    // A string written into a record reads back unchanged.
    StartParams p;
    p.folder.assign(body.substr(0, 200));
    p.kqmPath.assign(key);
    const std::string rec = AppendStartUiSuffix(BuildStartRecord(p), {});
    if (ReadJsonStringField(rec, "folder") != p.folder) __builtin_trap();
    if (ReadJsonStringField(rec, "kqmPath") != p.kqmPath) __builtin_trap();
    PathKey k;
    if (ParsePathKeyFromFileName(text, k) && k.kind >= 1 && k.kind <= 4 && k.layer >= 0 &&
        k.pass >= 0 && k.region >= 0) {
        PathKey back;
        if (!ParsePathKeyFromFileName(PathKeyToFileName(k), back) || !(back == k)) __builtin_trap();
    }
    return 0;
}
