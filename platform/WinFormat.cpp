#include "platform/WinFormat.h"

#include <cwchar>

#include "platform/Number.h"

namespace plat {

namespace {

bool IsFlag(wchar_t c) {
    return c == L'-' || c == L'+' || c == L' ' || c == L'#' || c == L'0' || c == L'\'';
}
bool IsDigit(wchar_t c) {
    return c >= L'0' && c <= L'9';
}

enum class Size { None, Short, Long, Int64, Int32, Pointer, Other };

}  // namespace

std::wstring TranslateWinFormat(const wchar_t* fmt) {
    std::wstring out;
    if (!fmt) return out;
    const wchar_t* p = fmt;
    while (*p) {
        if (*p != L'%') {
            out.push_back(*p++);
            continue;
        }
        const size_t start = out.size();
        out.push_back(*p++);  // '%'
        if (*p == L'%') {
            out.push_back(*p++);
            continue;
        }
        // Argument position ("%2$s"), flags, width, precision: kept as written.
        const wchar_t* q = p;
        while (IsDigit(*q)) ++q;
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

std::wstring FormatWinV(const wchar_t* fmt, va_list ap) {
    const std::wstring translated = TranslateWinFormat(fmt);
    return CFormatWV(translated.c_str(), ap);
}

std::wstring FormatWin(const wchar_t* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::wstring s = FormatWinV(fmt, ap);
    va_end(ap);
    return s;
}

}  // namespace plat
