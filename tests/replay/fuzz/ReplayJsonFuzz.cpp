// The parameter object of a logged step is untrusted: every scanner, the
// string decoder and the path rewrite must stay inside the text. Two round
// trips must hold for any bytes: a quoted text decodes back to itself, and a
// rewritten "path" member reads back as the text written into it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "replay/ReplayJson.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::string_view json = input.substr(0, size / 2 + size % 2);
    const std::string_view other = input.substr(json.size());
    (void)JsonDecodeString(input);
    (void)JsonGetNumber(json, "x", 0);
    (void)JsonGetInt(json, "layers");
    (void)JsonGetIntList(json);
    double triple[3];
    (void)JsonGetNumberTriple(json, "pivot", triple);
    (void)JsonGetString(json, "path");
    (void)ExtractJsonStringValue(json, "view");
    (void)ReadPathField(json);

    const std::string quoted = JsonQuote(input);
    if (JsonStringEnd(quoted, 1) != quoted.size() - 1) __builtin_trap();
    if (JsonDecodeString(std::string_view(quoted).substr(1, quoted.size() - 2)) != input)
        __builtin_trap();

    const std::string rewritten = ReplacePathValue(json, other);
    if (rewritten != json && ExtractJsonStringValue(rewritten, "path") != other) __builtin_trap();
    return 0;
}
