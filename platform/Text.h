#pragma once
// UTF-8 <-> wide text conversion, the one place the program converts.
// Wide strings are UTF-32 here (wchar_t is 32-bit on Linux).
#include <cstdint>
#include <string>
#include <string_view>

namespace plat {

// Invalid or truncated UTF-8 sequences become U+FFFD; embedded NUL bytes are
// converted like any other character, never treated as the end.
std::wstring Utf8ToWide(std::string_view utf8);
// Code points that are not valid scalar values (surrogates, > U+10FFFF) are
// written as U+FFFD.
std::string WideToUtf8(std::wstring_view wide);

// Appends one code point as UTF-8 (the caller has checked it is a scalar
// value or decided how to write a surrogate).
void AppendUtf8(std::string& out, uint32_t cp);

// ASCII-only widening and narrowing for category/action names and keys.
std::wstring AsciiToWide(std::string_view s);

// Lower-case for ASCII letters only (file extensions, keys).
std::string AsciiLower(std::string_view s);
std::wstring AsciiLower(std::wstring_view s);

// Replaces every occurrence of `from` (left to right, no overlap); an empty
// `from` changes nothing.
void ReplaceAll(std::wstring& text, std::wstring_view from, std::wstring_view to);

}  // namespace plat

namespace plat {

// Wide (UTF-32) <-> UTF-16. Code points above U+FFFF become surrogate pairs;
// invalid code points and unpaired surrogates become U+FFFD.
std::u16string WideToUtf16(std::wstring_view wide);
std::wstring Utf16ToWide(std::u16string_view utf16);

}  // namespace plat
