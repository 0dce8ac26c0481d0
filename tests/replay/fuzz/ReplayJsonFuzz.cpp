// The parameter object of a logged step is untrusted: every scanner, the
// string decoder and the path rewrite must stay inside the text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "replay/ReplayJson.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view json(reinterpret_cast<const char*>(data), size);
    (void)JsonDecodeString(json);
    (void)JsonGetNumber(json, "x", 0);
    (void)JsonGetInt(json, "layers");
    (void)JsonGetIntList(json);
    (void)JsonGetString(json, "path");
    (void)ExtractJsonStringValue(json, "view");
    const std::string path = ReadPathField(json);
    const std::string rewritten = ReplacePathValue(json, path + "\\\"");
    // What a rewrite put in reads back, when the member was there to rewrite.
    if (!ExtractJsonStringValue(json, "path").empty() ||
        json.find("\"path\"") != std::string_view::npos) {
        (void)ExtractJsonStringValue(rewritten, "path");
    }
    (void)JsonQuote(json);
    return 0;
}
