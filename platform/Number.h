#pragma once
// Locale-independent number formatting and parsing. GTK sets the C library's
// locale from the environment; every number that goes into a file, a log
// record, JSON, DXF, the profile or a fingerprint is written and read here,
// always in the "C" locale.
#include <cstdarg>
#include <cstdint>
#include <locale.h>
#include <string>
#include <string_view>

namespace plat {

// printf into a growing string, "C" locale. Never truncates.
std::string CFormat(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string CFormatV(const char* fmt, va_list ap);
// swprintf into a growing string, "C" locale. Linux conversions (%ls wide).
std::wstring CFormatW(const wchar_t* fmt, ...);
std::wstring CFormatWV(const wchar_t* fmt, va_list ap);

// The form an output stream gives a double with its default settings:
// 6 significant digits, "%g" style ("0.05", "1e-07", "100000", "1e+06").
std::string FormatStreamDefault(double v);

// A value as an operator reads it in a message: eight significant digits at
// most ("0.05", "123.456", "1e+308", never a 300-digit expansion); non-finite
// values are written "inf", "-inf" and "nan".
std::string FormatReadable(double v);
std::wstring FormatReadableW(double v);

// The largest length, size or position (in mm) that any part of a scene may
// take: far past any marking field, and small enough that the kernel and the
// view mesh a shape of that size in bounded time.
inline constexpr double kMaxSceneLengthMm = 100000.0;
// True when `v` is finite and |v| <= kMaxSceneLengthMm.
bool WithinSceneLimit(double v);

// strtod in the "C" locale. `end` receives the number of characters used
// (0 when nothing was read). Leading white space is skipped like strtod.
double ParseDouble(std::string_view text, size_t* used = nullptr);
double ParseDouble(std::wstring_view text, size_t* used = nullptr);
// strtoll semantics (base 10), "C" locale; `used` as above.
long long ParseInt64(std::string_view text, size_t* used = nullptr);
long long ParseInt64(std::wstring_view text, size_t* used = nullptr);

// The decimal field of scanf's "%d"/"%lld": leading white space, an optional
// sign, then digits, converted with std::from_chars and checked against
// [lo, hi]. `used` receives the characters consumed (only when Ok). Unlike
// scanf, a value out of range is reported instead of being undefined.
enum class DecimalScan { Ok, NoDigits, OutOfRange };
DecimalScan ScanDecimal(std::string_view text, long long lo, long long hi, long long* value,
                        size_t* used = nullptr);

// Windows reads these as 32-bit integers: clamp before narrowing.
int32_t ClampToInt32(long long v);
int32_t ClampToInt32(double v);

// Switches LC_NUMERIC of the process back to "C" (after the toolkit starts).
void ResetNumericLocale();

// The locale every formatter here runs in: "C" for numbers, UTF-8 for
// characters (so %s / %ls conversions and case folding handle non-ASCII text).
// Created once, never freed; usable with the *_l functions.
locale_t CLocale();
// Switches the calling thread to CLocale() for the lifetime of the object.
class ScopedCLocale {
public:
    ScopedCLocale();
    ~ScopedCLocale();
    ScopedCLocale(const ScopedCLocale&) = delete;
    ScopedCLocale& operator=(const ScopedCLocale&) = delete;

private:
    locale_t old_;
};

}  // namespace plat
