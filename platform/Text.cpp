/*
 * Converts text between UTF-8, UTF-32 wide strings and UTF-16, with ASCII lower-casing and
 * substring replacement beside it. Bad input is not reported to the caller: broken sequences,
 * surrogates and values above U+10FFFF come out as U+FFFD, so a round trip does not restore them.
 * The functions share no state. WideToUtf8 checks each code point itself and leaves the byte
 * layout to AppendUtf8, which checks nothing.
 */
#include "platform/Text.h"

#include <cstdint>

namespace plat {

namespace {

constexpr wchar_t kReplacement = 0xFFFD;

bool IsContinuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

}  // namespace

// The lead byte's high bits tell the sequence length and each later byte carries six bits. U+20AC
// takes the three-byte branch: 0xE0 | 2, 0x80 | 0x02, 0x80 | 0x2C, giving E2 82 AC.
void AppendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Decodes with the "maximal subpart" rule: a broken sequence yields one
// U+FFFD for the bytes that could still have been a valid prefix, and decoding
// resumes at the first byte that could not.
std::wstring Utf8ToWide(std::string_view utf8) {
    std::wstring out;
    // Each decoded character uses up at least one byte, so the byte count is enough room.
    out.reserve(utf8.size());
    const size_t n = utf8.size();
    size_t i = 0;
    while (i < n) {
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x80) {
            out.push_back(static_cast<wchar_t>(c));
            ++i;
            continue;
        }
        int len = 0;
        uint32_t cp = 0;
        // Only the second byte can have a narrower range, and it depends on the lead byte. E0 80
        // would encode a value below U+0800, and ED A0 would start the surrogates at U+D800.
        unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            cp = c & 0x0F;
            if (c == 0xE0) lo = 0xA0;  // overlong
            if (c == 0xED) hi = 0x9F;  // surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            cp = c & 0x07;
            if (c == 0xF0) lo = 0x90;  // overlong
            if (c == 0xF4) hi = 0x8F;  // above U+10FFFF
        } else {
            out.push_back(kReplacement);  // stray continuation, C0/C1, F5..FF
            ++i;
            continue;
        }
        // Starting one past the lead byte means even a failed sequence moves i forward, so the
        // loop ends.
        size_t j = i + 1;
        bool ok = true;
        for (int k = 1; k < len; ++k, ++j) {
            if (j >= n) {
                ok = false;
                break;
            }
            const unsigned char b = static_cast<unsigned char>(utf8[j]);
            const bool inRange = (k == 1) ? (b >= lo && b <= hi) : IsContinuation(b);
            if (!inRange) {
                ok = false;
                break;
            }
            cp = (cp << 6) | (b & 0x3F);
        }
        if (ok) {
            out.push_back(static_cast<wchar_t>(cp));
            i = j;
        } else {
            // For E2 82 41 the loop stops at 41, giving one U+FFFD, and 41 is then decoded as 'A'.
            // For E0 80 the second byte is already out of range, so 80 is read again as a stray
            // byte and gives a second U+FFFD.
            out.push_back(kReplacement);
            i = j;  // j is the first byte that did not fit (or the end)
        }
    }
    return out;
}

std::string WideToUtf8(std::wstring_view wide) {
    std::string out;
    out.reserve(wide.size());
    for (wchar_t wc : wide) {
        uint32_t cp = static_cast<uint32_t>(wc);
        // Must come before AppendUtf8, which would encode a surrogate as three bytes that
        // Utf8ToWide rejects.
        if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = 0xFFFD;
        AppendUtf8(out, cp);
    }
    return out;
}

std::wstring AsciiToWide(std::string_view s) {
    std::wstring out;
    out.reserve(s.size());
    // Going through unsigned char keeps a byte such as 0xE9 at U+00E9; where char is signed, a
    // direct cast would sign-extend it to 0xFFFFFFE9.
    for (char c : s) out.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
    return out;
}

std::string AsciiLower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::wstring AsciiLower(std::wstring_view s) {
    std::wstring out(s);
    for (wchar_t& c : out)
        if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    return out;
}

// Built into a new string: replacing in place moves the rest of the text
// at every match, which on a long value of matches (a path of millions of
// doubled backslashes) costs time in the square of its length.
void ReplaceAll(std::wstring& text, std::wstring_view from, std::wstring_view to) {
    if (from.empty()) return;
    size_t pos = text.find(from);
    // Without a match the text is left as it is and no second buffer is built.
    if (pos == std::wstring::npos) return;
    std::wstring out;
    out.reserve(text.size());
    size_t start = 0;
    for (; pos != std::wstring::npos; pos = text.find(from, start)) {
        out.append(text, start, pos - start);
        out.append(to);
        // The search goes on behind the match in the old text, so inserted text is not searched
        // again: "aaa" with "aa" replaced by "a" becomes "aa".
        start = pos + from.size();
    }
    out.append(text, start, std::wstring::npos);
    text = std::move(out);
}

}  // namespace plat

namespace plat {

std::u16string WideToUtf16(std::wstring_view wide) {
    std::u16string out;
    out.reserve(wide.size());
    for (wchar_t wc : wide) {
        uint32_t c = static_cast<uint32_t>(wc);
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
        if (c >= 0x10000) {
            // The 20 bits left after the subtraction are split in two halves of ten. U+1F600
            // leaves 0xF600, giving D83D and DE00.
            c -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
    }
    return out;
}

std::wstring Utf16ToWide(std::u16string_view s) {
    std::wstring out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        const uint32_t c = s[i];
        // The length test comes before s[i + 1] is read. A high surrogate without a low one behind
        // it falls to the next branch and costs one U+FFFD; the unit after it is then decoded on
        // its own.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
            s[i + 1] <= 0xDFFF) {
            out.push_back(
                static_cast<wchar_t>(0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00)));
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            out.push_back(static_cast<wchar_t>(0xFFFD));
        } else {
            out.push_back(static_cast<wchar_t>(c));
        }
    }
    return out;
}

}  // namespace plat
