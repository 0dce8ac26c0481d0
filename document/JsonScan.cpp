/*
 * Picks single values out of JSON text by plain search, without building a tree. FindValue gives
 * the offset at which the typed readers and ExtractObject start, and each of them falls back to
 * its default or an empty view when the key is missing. ExtractObject returns a view into the
 * caller's text, so that text must outlive it; passing the view on as `text` confines a search to
 * that object.
 */
#include "document/JsonScan.h"

#include "log/JsonText.h"
#include "platform/Number.h"

namespace jsonscan {

size_t FindValue(std::string_view text, std::string_view key) {
    std::string needle;
    needle.reserve(key.size() + 3);
    needle += '"';
    needle += key;
    needle += "\":";
    const size_t at = text.find(needle);
    return at == std::string_view::npos ? at : at + needle.size();
}

int32_t ReadInt(std::string_view text, std::string_view key, int32_t def) {
    const size_t at = FindValue(text, key);
    if (at == std::string_view::npos) return def;
    size_t used = 0;
    const long long v = plat::ParseInt64(text.substr(at), &used);
    // Zero characters used means no number stood there, which keeps a real 0 apart from an
    // unreadable value.
    return used == 0 ? def : plat::ClampToInt32(v);
}

double ReadDouble(std::string_view text, std::string_view key, double def) {
    const size_t at = FindValue(text, key);
    if (at == std::string_view::npos) return def;
    size_t used = 0;
    const double v = plat::ParseDouble(text.substr(at), &used);
    return used == 0 ? def : v;
}

bool ReadBool(std::string_view text, std::string_view key, bool def) {
    const size_t at = FindValue(text, key);
    if (at == std::string_view::npos || at >= text.size()) return def;
    if (text[at] == 't') return true;
    if (text[at] == 'f') return false;
    return def;
}

std::string ReadText(std::string_view text, std::string_view key, const std::string& def) {
    const size_t at = FindValue(text, key);
    if (at == std::string_view::npos || at >= text.size() || text[at] != '"') return def;
    const size_t close = text.find('"', at + 1);
    if (close == std::string_view::npos) return def;
    // For "a":"xy" the opening quote is at 4 and the closing one at 7, so 2 characters are taken
    // from 5.
    return std::string(text.substr(at + 1, close - at - 1));
}

std::string_view MatchBraces(std::string_view text, size_t open) {
    if (open >= text.size() || text[open] != '{') return {};
    int depth = 0;
    for (size_t i = open; i < text.size(); ++i) {
        if (text[i] == '"') {
            // A brace inside a string is text, not structure.
            i = JsonStringEnd(text, i + 1);
            // Tested before the loop's ++i, which would wrap npos to 0 and start the scan again.
            if (i == std::string_view::npos) return {};
        } else if (text[i] == '{') {
            ++depth;
        } else if (text[i] == '}') {
            // For {"a":{}} the depth runs 1, 2, 1, 0, and the last brace ends the view.
            if (--depth == 0) return text.substr(open, i - open + 1);
        }
    }
    return {};
}

std::string_view ExtractObject(std::string_view text, std::string_view key) {
    size_t at = FindValue(text, key);
    if (at == std::string_view::npos) return {};
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
    return MatchBraces(text, at);
}

}  // namespace jsonscan
