/*
 * Formats Windows-style wide printf texts with glibc, whose conversions differ in what %s, %c and
 * the size prefixes mean. FormatWin gathers its arguments for FormatWinV, which has
 * TranslateWinFormat rewrite the format and then formats the whole text in one go. If that yields
 * nothing, FormatWinPiecewise walks the translated format again with a second copy of the argument
 * list. The copy has to be taken before the first attempt, which uses up the original.
 */
#include "platform/WinFormat.h"

#include <cstddef>
#include <cwchar>
#include <string_view>

#include "platform/Number.h"
#include "platform/Text.h"

namespace plat {

namespace {

bool IsFlag(wchar_t c) {
    return c == L'-' || c == L'+' || c == L' ' || c == L'#' || c == L'0' || c == L'\'';
}
bool IsDigit(wchar_t c) {
    return c >= L'0' && c <= L'9';
}

// The size prefix read before a conversion letter. On s and c, Short and Long choose between
// narrow and wide; on the other letters they are written back as h and l. With Other, the prefix
// text itself is kept in a separate string.
enum class Size { None, Short, Long, Int64, Int32, Pointer, Other };

}  // namespace

// Only the size prefix and the letter change; flags, width and precision are copied. For example
// %s becomes %ls, %hs and %S become %s, %I64d becomes %lld and %I32u becomes %u. A null format
// gives an empty string.
std::wstring TranslateWinFormat(const wchar_t* fmt) {
    std::wstring out;
    if (!fmt) return out;
    const wchar_t* p = fmt;
    while (*p) {
        if (*p != L'%') {
            out.push_back(*p++);
            continue;
        }
        // Remembers where this conversion begins in the output, so that one cut off by the end of
        // the text can be removed again: "50%" comes out as "50".
        const size_t start = out.size();
        out.push_back(*p++);  // '%'
        if (*p == L'%') {
            out.push_back(*p++);
            continue;
        }
        // Argument position ("%2$s"), flags, width, precision: kept as written.
        const wchar_t* q = p;
        while (IsDigit(*q)) ++q;
        // Digits after the percent sign can be an argument position or a width, and only a
        // following $ tells which. They are therefore scanned with q first: "%2$s" is copied up to
        // the $, while "%10d" leaves p in place for the width step.
        if (q != p && *q == L'$') {
            out.append(p, q + 1);
            p = q + 1;
        }
        while (IsFlag(*p)) out.push_back(*p++);
        if (*p == L'*') {
            out.push_back(*p++);
            while (IsDigit(*p) || *p == L'$') out.push_back(*p++);
        } else {
            while (IsDigit(*p)) out.push_back(*p++);
        }
        if (*p == L'.') {
            out.push_back(*p++);
            if (*p == L'*') {
                out.push_back(*p++);
                while (IsDigit(*p) || *p == L'$') out.push_back(*p++);
            } else {
                while (IsDigit(*p)) out.push_back(*p++);
            }
        }
        // Size prefix.
        Size size = Size::None;
        std::wstring other;  // glibc modifiers passed through (hh, ll, L, j, z, t)
        // The longer prefixes are tested before the shorter ones they begin with (I64 and I32
        // before I, hh before h, ll before l); otherwise %I64d would be taken as pointer-sized
        // with '6' as its letter. Each && stops at the terminating NUL, so nothing is read past
        // the end.
        if (p[0] == L'I' && p[1] == L'6' && p[2] == L'4') {
            size = Size::Int64;
            p += 3;
        } else if (p[0] == L'I' && p[1] == L'3' && p[2] == L'2') {
            size = Size::Int32;
            p += 3;
        } else if (p[0] == L'I') {
            size = Size::Pointer;
            p += 1;
        } else if (p[0] == L'h' && p[1] == L'h') {
            size = Size::Other;
            other = L"hh";
            p += 2;
        } else if (p[0] == L'l' && p[1] == L'l') {
            size = Size::Other;
            other = L"ll";
            p += 2;
        } else if (p[0] == L'h') {
            size = Size::Short;
            p += 1;
        } else if (p[0] == L'l' || p[0] == L'w') {
            size = Size::Long;
            p += 1;
        } else if (p[0] == L'L' || p[0] == L'j' || p[0] == L'z' || p[0] == L't' || p[0] == L'q') {
            size = Size::Other;
            other.assign(1, p[0]);
            p += 1;
        }
        const wchar_t conv = *p;
        if (!conv) {  // a conversion cut off by the end of the text prints nothing
            out.resize(start);
            break;
        }
        ++p;
        switch (conv) {
            case L's':  // wide unless marked narrow
                out += (size == Size::Short) ? L"s" : L"ls";
                break;
            case L'S':  // narrow unless marked wide
                out += (size == Size::Long) ? L"ls" : L"s";
                break;
            case L'c':
                out += (size == Size::Short) ? L"c" : L"lc";
                break;
            case L'C':
                out += (size == Size::Long) ? L"lc" : L"c";
                break;
            default:
                // The letters left here keep their meaning and only need the prefix in glibc
                // spelling. I32 needs none, because int has 32 bits.
                switch (size) {
                    case Size::Int64:
                    case Size::Pointer:  // pointer-sized integer: 64-bit here
                        out += L"ll";
                        break;
                    case Size::Short:
                        out += L"h";
                        break;
                    case Size::Long:
                        out += L"l";
                        break;
                    case Size::Other:
                        out += other;
                        break;
                    case Size::None:
                    case Size::Int32:
                        break;
                }
                out.push_back(conv);
                break;
        }
    }
    return out;
}

namespace {

// Formats a glibc wide format one conversion at a time, taking each argument
// by the type its conversion reads. Narrow strings and characters are
// converted here (invalid UTF-8 becomes U+FFFD) and printed as wide ones, so
// a narrow argument glibc cannot decode does not cost the whole text.
// Positional arguments ("%2$s") are not handled: false.
bool FormatWinPiecewise(const std::wstring& f, va_list ap, std::wstring& out) {
    out.clear();
    size_t i = 0;
    while (i < f.size()) {
        if (f[i] != L'%') {
            out.push_back(f[i++]);
            continue;
        }
        if (i + 1 < f.size() && f[i + 1] == L'%') {
            out.push_back(L'%');
            i += 2;
            continue;
        }
        std::wstring directive = L"%";
        size_t p = i + 1;
        // At most one star for the width and one for the precision. Their values come before the
        // converted value in the argument list, so they are read as soon as the star is met and
        // handed on again later.
        int stars[2];
        int starCount = 0;
        while (p < f.size() && IsFlag(f[p])) directive.push_back(f[p++]);
        auto widthOrPrecision = [&] {
            if (p < f.size() && f[p] == L'*') {
                stars[starCount++] = va_arg(ap, int);
                directive.push_back(f[p++]);
            } else {
                while (p < f.size() && IsDigit(f[p])) directive.push_back(f[p++]);
            }
        };
        widthOrPrecision();
        // Digits read as a width turn out to be an argument position. A va_list can only be read
        // in order, so the text is given up.
        if (p < f.size() && f[p] == L'$') return false;
        if (p < f.size() && f[p] == L'.') {
            directive.push_back(f[p++]);
            widthOrPrecision();
        }
        std::wstring len;
        while (p < f.size() && std::wstring_view(L"hlLqjzt").find(f[p]) != std::wstring_view::npos)
            len.push_back(f[p++]);
        if (p >= f.size()) break;
        const wchar_t conv = f[p++];
        i = p;
        // The value, formatted through a directive that takes one argument besides
        // the stars.
        auto emit = [&](const std::wstring& tail, auto value) {
            const std::wstring one = directive + tail;
            // The number of arguments in a variadic call is fixed when compiling, hence one call
            // for each possible count of stars.
            if (starCount == 2)
                out += CFormatW(one.c_str(), stars[0], stars[1], value);
            else if (starCount == 1)
                out += CFormatW(one.c_str(), stars[0], value);
            else
                out += CFormatW(one.c_str(), value);
        };
        switch (conv) {
            case L'd':
            case L'i':
            case L'o':
            case L'u':
            case L'x':
            case L'X':
                // Each va_arg type must match what the caller passed, or the later arguments are
                // read wrongly too. Arguments of h and hh arrive promoted to int, so they take the
                // last branch, and the prefix left in the directive narrows them when printing.
                if (len == L"ll" || len == L"q" || len == L"j")
                    emit(len + conv, va_arg(ap, long long));
                else if (len == L"l")
                    emit(len + conv, va_arg(ap, long));
                else if (len == L"z")
                    emit(len + conv, va_arg(ap, size_t));
                else if (len == L"t")
                    emit(len + conv, va_arg(ap, ptrdiff_t));
                else
                    emit(len + conv, va_arg(ap, int));
                break;
            case L'e':
            case L'E':
            case L'f':
            case L'F':
            case L'g':
            case L'G':
            case L'a':
            case L'A':
                // A float arrives as double, so only L changes the type that is read.
                if (len == L"L")
                    emit(len + conv, va_arg(ap, long double));
                else
                    emit(std::wstring(1, conv), va_arg(ap, double));
                break;
            case L's':
            case L'S':
                // The format is already translated, so here a plain s is narrow and ls is wide,
                // the reverse of the Windows text it came from.
                if (conv == L's' && len != L"l") {
                    const char* narrow = va_arg(ap, const char*);
                    const std::wstring wide = narrow ? Utf8ToWide(narrow) : L"(null)";
                    emit(L"ls", wide.c_str());
                } else {
                    emit(L"ls", va_arg(ap, const wchar_t*));
                }
                break;
            case L'c':
            case L'C':
                if (conv == L'c' && len != L"l") {
                    // A char arrives as int. A byte of 0x80 or above is not valid UTF-8 on its own
                    // and prints as U+FFFD.
                    const char c = static_cast<char>(va_arg(ap, int));
                    const std::wstring wide = Utf8ToWide(std::string_view(&c, 1));
                    emit(L"lc", static_cast<wint_t>(wide.empty() ? 0xFFFD : wide[0]));
                } else {
                    emit(L"lc", va_arg(ap, wint_t));
                }
                break;
            case L'p':
                emit(L"p", va_arg(ap, void*));
                break;
            default:  // %n and unknown letters: nothing is read or printed
                return false;
        }
    }
    return true;
}

}  // namespace

std::wstring FormatWinV(const wchar_t* fmt, va_list ap) {
    const std::wstring translated = TranslateWinFormat(fmt);
    va_list again;
    va_copy(again, ap);
    std::wstring s = CFormatWV(translated.c_str(), ap);
    // glibc gives up on the whole text when a narrow argument is not valid
    // UTF-8 (a path made elsewhere, say): format it piece by piece instead.
    if (s.empty() && !translated.empty()) {
        std::wstring piecewise;
        // When the second pass refuses the format, its partial text is dropped and the result
        // stays empty.
        if (FormatWinPiecewise(translated, again, piecewise)) s = std::move(piecewise);
    }
    va_end(again);
    return s;
}

std::wstring FormatWin(const wchar_t* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::wstring s = FormatWinV(fmt, ap);
    va_end(ap);
    return s;
}

}  // namespace plat
