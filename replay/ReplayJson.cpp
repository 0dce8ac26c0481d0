/*
 * Reads single members out of a JSON text by plain substring search, and writes JSON string
 * literals. The strict readers look for the quoted key and its colon as one run of characters and
 * then convert what follows; the number readers take a used count of 0 as nothing converted. The
 * loose search behind ExtractJsonStringValue and ReplacePathValue finds key, colon and quote one
 * after the other instead. Nesting is not tracked, so a key inside an inner object matches too. No
 * state is kept between calls.
 */
#include "replay/ReplayJson.h"

#include <cmath>

#include "platform/Number.h"
#include "platform/Text.h"

namespace {

// The key goes in unescaped, so it must be spelled as it stands in the JSON text.
std::string Quoted(std::string_view key) {
    std::string needle;
    needle.reserve(key.size() + 2);
    needle.append("\"").append(key).append("\"");
    return needle;
}

// Position after "key": (no blank before the colon), or npos.
size_t AfterKeyColon(std::string_view json, std::string_view key) {
    const std::string needle = Quoted(key) + ":";
    const size_t at = json.find(needle);
    return at == std::string_view::npos ? at : at + needle.size();
}

// Never goes past s.size(), so the callers' substr(at) cannot throw. Line breaks are not skipped.
size_t SkipBlanks(std::string_view s, size_t at) {
    while (at < s.size() && (s[at] == ' ' || s[at] == '\t')) ++at;
    return at;
}

// Body start of the string found the loose way: "key", the first colon
// after it, the first quote after that.
size_t LooseStringStart(std::string_view json, std::string_view key) {
    const size_t k = json.find(Quoted(key));
    if (k == std::string_view::npos) return k;
    // Starts behind the key's closing quote. In {"path" : "a"} the key is at 1, this search starts
    // at 7 and finds 8, the quote is at 10 and the body starts at 11.
    const size_t colon = json.find(':', k + key.size() + 2);
    if (colon == std::string_view::npos) return colon;
    const size_t quote = json.find('"', colon + 1);
    return quote == std::string_view::npos ? quote : quote + 1;
}

}  // namespace

double JsonGetNumber(std::string_view json, std::string_view key, double def) {
    size_t at = AfterKeyColon(json, key);
    if (at == std::string_view::npos) return def;
    at = SkipBlanks(json, at);
    size_t used = 0;
    const double v = plat::ParseDouble(json.substr(at), &used);
    // A value that converts to infinity or NaN counts as missing.
    return used == 0 || !std::isfinite(v) ? def : v;
}

bool JsonGetNumberTriple(std::string_view json, std::string_view key, double out[3]) {
    size_t at = AfterKeyColon(json, key);
    if (at == std::string_view::npos) return false;
    at = SkipBlanks(json, at);
    if (at >= json.size() || json[at] != '[') return false;
    // Collected here first, so a failure at the second or third number leaves out as it was.
    double v[3];
    ++at;
    for (int k = 0; k < 3; ++k) {
        at = SkipBlanks(json, at);
        size_t used = 0;
        v[k] = plat::ParseDouble(json.substr(at), &used);
        if (used == 0 || !std::isfinite(v[k])) return false;
        at = SkipBlanks(json, at + used);
        // Demands exactly three items: [1,2] fails at its bracket, [1,2,3,4] at its third comma.
        const char want = k < 2 ? ',' : ']';
        if (at >= json.size() || json[at] != want) return false;
        ++at;
    }
    for (int k = 0; k < 3; ++k) out[k] = v[k];
    return true;
}

int32_t JsonGetInt(std::string_view json, std::string_view key, int32_t def) {
    size_t at = AfterKeyColon(json, key);
    if (at == std::string_view::npos) return def;
    at = SkipBlanks(json, at);
    size_t used = 0;
    const long long v = plat::ParseInt64(json.substr(at), &used);
    return used == 0 ? def : plat::ClampToInt32(v);
}

std::string JsonGetString(std::string_view json, std::string_view key) {
    // The opening quote is part of the needle, so a number or a blank after the colon finds
    // nothing.
    const std::string needle = Quoted(key) + ":\"";
    const size_t at = json.find(needle);
    if (at == std::string_view::npos) return {};
    return JsonReadStringFrom(json, at + needle.size());
}

std::vector<int32_t> JsonGetIntList(std::string_view json) {
    std::vector<int32_t> ids;
    static constexpr std::string_view kNeedle = "\"ids\":[";
    if (json.size() <= 6) return ids;
    const size_t at = json.find(kNeedle);
    if (at == std::string_view::npos) return ids;
    size_t i = at + kNeedle.size();
    while (i < json.size()) {
        while (i < json.size() && (json[i] == ' ' || json[i] == ',')) ++i;
        if (i >= json.size() || json[i] == ']') break;
        size_t used = 0;
        const long long v = plat::ParseInt64(json.substr(i), &used);
        if (used > 0) ids.push_back(plat::ClampToInt32(v));
        // An item that does not convert is skipped up to its comma, as is the tail of one that
        // converts in part: [1,x,3] gives 1 and 3.
        const size_t next = json.find_first_of(",]", i + (used > 0 ? used : 0));
        if (next == std::string_view::npos) break;
        if (json[next] == ']') break;
        i = next + 1;
    }
    return ids;
}

std::string ExtractJsonStringValue(std::string_view json, std::string_view key) {
    const size_t from = LooseStringStart(json, key);
    if (from == std::string_view::npos) return {};
    return JsonReadStringFrom(json, from);
}

std::string ReadPathField(std::string_view json) {
    return JsonGetString(json, "path");
}

std::string ReplacePathValue(std::string_view json, std::string_view newPath) {
    const size_t from = LooseStringStart(json, "path");
    if (from == std::string_view::npos) return std::string(json);
    size_t end = JsonStringEnd(json, from);
    // An unterminated value counts as running to the end of the text, so everything after its
    // opening quote is replaced.
    if (end == std::string_view::npos) end = json.size();
    std::string quoted = JsonQuote(newPath);
    std::string out;
    out.reserve(json.size() + quoted.size());
    // This part ends with the value's opening quote, which is why the new literal is added without
    // one.
    out.append(json.substr(0, from));
    out.append(quoted, 1, quoted.size() - 2);  // without its own quotes
    out.append(json.substr(end));
    return out;
}

std::string JsonQuote(std::string_view text) {
    return "\"" + JsonEscapeText(text) + "\"";
}

std::string JsonQuoteWide(const std::wstring& text) {
    return JsonQuote(plat::WideToUtf8(text));
}
