#include "replay/ReplayJson.h"

#include <cmath>

#include "platform/Number.h"
#include "platform/Text.h"

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Four hexadecimal digits at `at`, or -1.
long Hex4(std::string_view s, size_t at) {
    if (at + 4 > s.size()) return -1;
    long v = 0;
    for (size_t k = 0; k < 4; ++k) {
        const int d = HexValue(s[at + k]);
        if (d < 0) return -1;
        v = v * 16 + d;
    }
    return v;
}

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

size_t SkipBlanks(std::string_view s, size_t at) {
    while (at < s.size() && (s[at] == ' ' || s[at] == '\t')) ++at;
    return at;
}

// Body start of the string found the loose way: "key", the first colon
// after it, the first quote after that.
size_t LooseStringStart(std::string_view json, std::string_view key) {
    const size_t k = json.find(Quoted(key));
    if (k == std::string_view::npos) return k;
    const size_t colon = json.find(':', k + key.size() + 2);
    if (colon == std::string_view::npos) return colon;
    const size_t quote = json.find('"', colon + 1);
    return quote == std::string_view::npos ? quote : quote + 1;
}

}  // namespace

size_t JsonStringEnd(std::string_view text, size_t from) {
    for (size_t i = from; i < text.size(); ++i) {
        if (text[i] == '\\') {
            ++i;  // the escaped character never ends the string
        } else if (text[i] == '"') {
            return i;
        }
    }
    return std::string_view::npos;
}

std::string JsonDecodeString(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c != '\\') {
            out += c;
            continue;
        }
        if (i + 1 >= s.size()) break;  // a cut escape: nothing to keep
        const char e = s[++i];
        switch (e) {
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'u': {
                const long hi = Hex4(s, i + 1);
                if (hi < 0) {
                    out += 'u';
                    break;
                }
                i += 4;
                uint32_t cp = static_cast<uint32_t>(hi);
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    const long lo = (i + 2 < s.size() && s[i + 1] == '\\' && s[i + 2] == 'u')
                                        ? Hex4(s, i + 3)
                                        : -1;
                    if (lo >= 0xDC00 && lo <= 0xDFFF) {
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<uint32_t>(lo) - 0xDC00);
                        i += 6;
                    } else {
                        cp = 0xFFFD;
                    }
                } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                    cp = 0xFFFD;
                }
                plat::AppendUtf8(out, cp);
                break;
            }
            default:
                out += e;
                break;  // \" \\ \/ and unknown escapes
        }
    }
    return out;
}

std::string JsonReadStringFrom(std::string_view text, size_t from) {
    if (from > text.size()) return {};
    size_t end = JsonStringEnd(text, from);
    if (end == std::string_view::npos) end = text.size();
    return JsonDecodeString(text.substr(from, end - from));
}

double JsonGetNumber(std::string_view json, std::string_view key, double def) {
    size_t at = AfterKeyColon(json, key);
    if (at == std::string_view::npos) return def;
    at = SkipBlanks(json, at);
    size_t used = 0;
    const double v = plat::ParseDouble(json.substr(at), &used);
    return used == 0 || !std::isfinite(v) ? def : v;
}

bool JsonGetNumberTriple(std::string_view json, std::string_view key, double out[3]) {
    size_t at = AfterKeyColon(json, key);
    if (at == std::string_view::npos) return false;
    at = SkipBlanks(json, at);
    if (at >= json.size() || json[at] != '[') return false;
    double v[3];
    ++at;
    for (int k = 0; k < 3; ++k) {
        at = SkipBlanks(json, at);
        size_t used = 0;
        v[k] = plat::ParseDouble(json.substr(at), &used);
        if (used == 0 || !std::isfinite(v[k])) return false;
        at = SkipBlanks(json, at + used);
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
    if (end == std::string_view::npos) end = json.size();
    std::string quoted = JsonQuote(newPath);
    std::string out;
    out.reserve(json.size() + quoted.size());
    out.append(json.substr(0, from));
    out.append(quoted, 1, quoted.size() - 2);  // without its own quotes
    out.append(json.substr(end));
    return out;
}

std::string JsonQuote(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (const char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        switch (c) {
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            default:
                if (c < 0x20) {
                    out += plat::CFormat("\\u%04X", c);
                } else {
                    out += ch;
                }
        }
    }
    out += '"';
    return out;
}

std::string JsonQuoteWide(const std::wstring& text) {
    return JsonQuote(plat::WideToUtf8(text));
}
