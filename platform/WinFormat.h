#pragma once
// Formatting of string-table texts, which follow the Windows printf rules:
// %s is a wide string, %S / %hs a narrow one, %c a wide character,
// %I64d / %I64u / %I64x 64-bit integers. No table text is passed straight to
// swprintf: FormatWin translates the conversions for glibc first.
#include <cstdarg>
#include <string>

namespace plat {

// Translates one Windows-style wide format into the glibc wide form.
std::wstring TranslateWinFormat(const wchar_t* fmt);

// Formats in the "C" locale into a growing string.
std::wstring FormatWin(const wchar_t* fmt, ...);
std::wstring FormatWinV(const wchar_t* fmt, va_list ap);

}  // namespace plat
