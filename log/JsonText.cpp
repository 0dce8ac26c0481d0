#include "log/JsonText.h"

#include "platform/Number.h"
#include "platform/Text.h"

namespace {

// The escape of byte c under `rule`, or null when c is copied unchanged.
const char* JsonEscapeOf(unsigned char c, JsonEscapeRule rule) {
    if (c == '\\') return "\\\\";
    if (rule == JsonEscapeRule::BackslashesOnly) return nullptr;
    if (c == '"') return "\\\"";
    if (rule != JsonEscapeRule::Common) return nullptr;
    switch (c) {
        case '\t':
            return "\\t";
        case '\n':
            return "\\n";
        case '\r':
            return "\\r";
        default:
            return nullptr;
    }
}

}  // namespace

std::string JsonEscapeText(std::string_view text, JsonEscapeRule rule) {
    std::string clean;
    if (rule == JsonEscapeRule::Strict) {
        // Round trip through wide text: invalid sequences become U+FFFD.
        clean = plat::WideToUtf8(plat::Utf8ToWide(text));
        text = clean;
    }
    std::string out;
    out.reserve(text.size() + 8);
    for (const char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (const char* escape = JsonEscapeOf(c, rule)) {
            out += escape;
        } else if (rule == JsonEscapeRule::Strict && (c < 0x20 || c == 0x7F)) {
            out += plat::CFormat("\\u%04X", c);
        } else {
            out += ch;
        }
    }
    return out;
}
