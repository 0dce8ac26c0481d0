#include "log/JsonText.h"

#include "platform/Number.h"
#include "platform/Text.h"

namespace {

// The escape of byte c under `rule`, or null when c is copied unchanged.
const char* JsonEscapeOf(unsigned char c, JsonEscapeRule rule) {
    if (c == '\\') return "\\\\";
    if (c == '"') return "\\\"";
    if (rule == JsonEscapeRule::Strict) return nullptr;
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
    // At most 65535, so -1 cannot be mistaken for a value. "00e9" gives 14 * 16 + 9 = 233.
    return v;
}

}  // namespace

std::string JsonEscapeText(std::string_view text, JsonEscapeRule rule) {
    std::string clean;
    if (rule == JsonEscapeRule::Strict) {
        // Round trip through wide text: invalid sequences become U+FFFD.
        clean = plat::WideToUtf8(plat::Utf8ToWide(text));
        // text now views clean, which is declared outside this block so that it outlives the loop
        // below.
        text = clean;
    }
    std::string out;
    out.reserve(text.size() + 8);
    for (const char ch : text) {
        // Where char is signed, UTF-8 bytes from 0x80 up would be negative and pass the test for
        // control characters; as unsigned they are copied unchanged.
        const unsigned char c = static_cast<unsigned char>(ch);
        if (const char* escape = JsonEscapeOf(c, rule)) {
            out += escape;
        } else if (c < 0x20 || c == 0x7F) {
            out += plat::CFormat("\\u%04X", c);
        } else {
            out += ch;
        }
    }
    return out;
}

// from must lie behind the opening quote, or that quote is taken for the end. In a\"b" from 0 the
// backslash at 1 skips the quote at 2, and the result is 4.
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

std::string JsonDecodeString(std::string_view s, bool* escapesValid, JsonUnknownEscape unknown) {
    const bool keep = unknown == JsonUnknownEscape::KeepBackslash;
    if (escapesValid) *escapesValid = true;
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c != '\\') {
            out += c;
            continue;
        }
        if (i + 1 >= s.size()) {  // a cut escape
            if (keep) out += c;
            break;
        }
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
                    if (escapesValid) *escapesValid = false;
                    if (keep) out += '\\';
                    out += 'u';
                    break;
                }
                // i stood on the u and now stands on the last digit; the loop's own step moves
                // past it.
                i += 4;
                uint32_t cp = static_cast<uint32_t>(hi);
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    const long lo = (i + 2 < s.size() && s[i + 1] == '\\' && s[i + 2] == 'u')
                                        ? Hex4(s, i + 3)
                                        : -1;
                    if (lo >= 0xDC00 && lo <= 0xDFFF) {
                        // Each half carries ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200
                        // = 0x1F600. The step of 6 skips the whole second escape.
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
            case '"':
            case '\\':
            case '/':
                out += e;
                break;
            default:
                if (keep) out += '\\';
                out += e;
                break;
        }
    }
    return out;
}

bool JsonDecodeStringChecked(std::string_view s, std::string& out, JsonUnknownEscape unknown) {
    // Cleared before s is read, so s must not view the string in out. After a false result out is
    // empty.
    out.clear();
    // Stops before the last character: a single backslash at the end is not rejected here but left
    // to JsonDecodeString.
    for (size_t i = 0; i + 1 < s.size(); ++i) {
        if (s[i] != '\\') continue;
        ++i;  // the escaped character
        if (s[i] != 'u') continue;
        const long hi = Hex4(s, i + 1);
        if (hi < 0) return false;
        i += 4;
        if (hi >= 0xDC00 && hi <= 0xDFFF) return false;  // a low half first
        // An ordinary character needs no partner; past this line hi is a high half and must be
        // followed by a low one.
        if (hi < 0xD800 || hi > 0xDBFF) continue;
        const long lo =
            i + 2 < s.size() && s[i + 1] == '\\' && s[i + 2] == 'u' ? Hex4(s, i + 3) : -1;
        if (lo < 0xDC00 || lo > 0xDFFF) return false;
        i += 6;
    }
    out = JsonDecodeString(s, nullptr, unknown);
    return true;
}

std::string JsonReadStringFrom(std::string_view text, size_t from, JsonUnknownEscape unknown) {
    // substr throws for a start beyond the end; a start exactly at the end is allowed and gives an
    // empty string.
    if (from > text.size()) return {};
    size_t end = JsonStringEnd(text, from);
    // A string without a closing quote is read to the end of the text.
    if (end == std::string_view::npos) end = text.size();
    return JsonDecodeString(text.substr(from, end - from), nullptr, unknown);
}

namespace {

bool IsWordChar(char c) {
    // The point counts as part of a word, so "inf.5" is not taken for an infinity.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '.';
}

char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Length of "inf", "infinity", "nan" or "nan(...)" at `at`; 0 when none.
size_t NonFiniteWord(std::string_view t, size_t at) {
    auto word = [&](std::string_view w) {
        // at must lie inside t, as the caller checks, or this unsigned difference would wrap
        // around.
        if (t.size() - at < w.size()) return false;
        for (size_t k = 0; k < w.size(); ++k)
            if (Lower(t[at + k]) != w[k]) return false;
        return true;
    };
    // The longer word is tried first. Matched as "inf", "infinity" would be refused below because
    // a letter follows.
    size_t n = word("infinity") ? 8 : word("inf") ? 3 : word("nan") ? 3 : 0;
    // NaN may carry its payload: "nan(0x1)".
    if (n == 3 && Lower(t[at]) == 'n' && at + n < t.size() && t[at + n] == '(') {
        const size_t close = t.find(')', at + n);
        // Without a closing bracket n stays 3 and only the word itself is replaced. For "nan(0x1)"
        // at 0 the bracket is at 7, so n is 8.
        if (close != std::string_view::npos) n = close + 1 - at;
    }
    if (n == 0 || (at + n < t.size() && IsWordChar(t[at + n]))) return 0;
    return n;
}

}  // namespace

std::string JsonNonFiniteAsNull(std::string_view json) {
    std::string out;
    out.reserve(json.size());
    size_t i = 0;
    while (i < json.size()) {
        const char c = json[i];
        // Strings are copied whole, quotes included, so a "nan" inside one survives; an unclosed
        // string is copied to the end.
        if (c == '"') {
            const size_t end = JsonStringEnd(json, i + 1);
            const size_t stop = end == std::string_view::npos ? json.size() : end + 1;
            out.append(json.substr(i, stop - i));
            i = stop;
            continue;
        }
        // A token starts after a separator, never inside a word ("info", "financial").
        const bool atToken = out.empty() || !IsWordChar(out.back());
        if (atToken) {
            // The sign is dropped only together with the word: [-inf, -5] becomes [null, -5].
            const size_t sign = (c == '-' || c == '+') ? 1 : 0;
            if (const size_t n = i + sign < json.size() ? NonFiniteWord(json, i + sign) : 0) {
                out += "null";
                i += sign + n;
                continue;
            }
        }
        out += c;
        ++i;
    }
    return out;
}
