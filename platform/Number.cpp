#include "platform/Number.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctype.h>
#include <wctype.h>
#include <cwchar>
#include <limits>
#include <vector>

namespace plat {

locale_t CLocale() {
    static const locale_t loc = [] {
        locale_t base = newlocale(LC_ALL_MASK, "C", locale_t(0));
        // Characters in UTF-8 where the system has it; numbers stay "C".
        if (base) {
            if (locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", base)) return utf8;
        }
        return base;
    }();
    return loc;
}

ScopedCLocale::ScopedCLocale() : old_(uselocale(CLocale())) {}
ScopedCLocale::~ScopedCLocale() {
    uselocale(old_);
}

std::string CFormatV(const char* fmt, va_list ap) {
    ScopedCLocale c;
    char small[256];
    va_list copy;
    va_copy(copy, ap);
    const int n = std::vsnprintf(small, sizeof small, fmt, copy);
    va_end(copy);
    if (n < 0) return std::string();
    if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
    std::string out(static_cast<size_t>(n) + 1, '\0');
    va_copy(copy, ap);
    std::vsnprintf(out.data(), out.size(), fmt, copy);
    va_end(copy);
    out.resize(static_cast<size_t>(n));
    return out;
}

std::string CFormat(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string s = CFormatV(fmt, ap);
    va_end(ap);
    return s;
}

std::wstring CFormatWV(const wchar_t* fmt, va_list ap) {
    ScopedCLocale c;
    // vswprintf does not report the size it needs, only -1, which it also
    // returns for a conversion error (errno EILSEQ): grow until it fits.
    constexpr size_t kLimit = size_t(1) << 28;  // wide characters
    std::vector<wchar_t> buf(256);
    for (;;) {
        va_list copy;
        va_copy(copy, ap);
        errno = 0;
        const int n = std::vswprintf(buf.data(), buf.size(), fmt, copy);
        const int err = errno;
        va_end(copy);
        if (n >= 0) return std::wstring(buf.data(), static_cast<size_t>(n));
        if (err == EILSEQ || err == EINVAL || buf.size() >= kLimit) return std::wstring();
        buf.resize(buf.size() * 4);
    }
}

std::wstring CFormatW(const wchar_t* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::wstring s = CFormatWV(fmt, ap);
    va_end(ap);
    return s;
}

std::string FormatStreamDefault(double v) {
    return CFormat("%g", v);
}

std::string FormatReadable(double v) {
    if (std::isnan(v)) return "nan";
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    // Eight significant digits: "1e+308", "-0.000123", "12345.678".
    return CFormat("%.8g", v);
}

std::wstring FormatReadableW(double v) {
    const std::string s = FormatReadable(v);
    return std::wstring(s.begin(), s.end());
}

bool WithinSceneLimit(double v) {
    return std::isfinite(v) && std::fabs(v) <= kMaxSceneLengthMm;
}

namespace {

// The C library parses a NUL-terminated copy; copying the whole rest of a long
// text for every number made a list of numbers quadratic in its length. Only
// the longest prefix that the number grammar could take is copied: white
// space, a sign, then the digits, point and exponent of a decimal or
// hexadecimal number, or "inf"/"infinity"/"nan"/"nan(chars)". The C library
// stops inside that prefix exactly where it would have stopped in the whole
// text, so results and `used` are unchanged and the cost is that of the
// number itself.

// Character classes as the C library's parsers see them in CLocale() (the
// wide parsers fold case and take NaN characters through the wide classes).
bool IsCSpace(char c) {
    return isspace_l(static_cast<unsigned char>(c), CLocale()) != 0;
}
bool IsCSpace(wchar_t c) {
    return iswspace_l(static_cast<wint_t>(c), CLocale()) != 0;
}
bool IsCDigit(char c) {
    return isdigit_l(static_cast<unsigned char>(c), CLocale()) != 0;
}
bool IsCDigit(wchar_t c) {
    return iswdigit_l(static_cast<wint_t>(c), CLocale()) != 0;
}
bool IsCHexDigit(char c) {
    return isxdigit_l(static_cast<unsigned char>(c), CLocale()) != 0;
}
bool IsCHexDigit(wchar_t c) {
    return iswxdigit_l(static_cast<wint_t>(c), CLocale()) != 0;
}
bool IsCNanChar(char c) {
    return isalnum_l(static_cast<unsigned char>(c), CLocale()) != 0 || c == '_';
}
bool IsCNanChar(wchar_t c) {
    return iswalnum_l(static_cast<wint_t>(c), CLocale()) != 0 || c == L'_';
}
bool IsCLower(char c, char lower) {
    return tolower_l(static_cast<unsigned char>(c), CLocale()) == lower;
}
bool IsCLower(wchar_t c, char lower) {
    return towlower_l(static_cast<wint_t>(c), CLocale()) == static_cast<wint_t>(lower);
}

template <class Ch>
struct NumberScan {
    std::basic_string_view<Ch> t;
    size_t i = 0;

    bool At(char c) const { return i < t.size() && t[i] == static_cast<Ch>(c); }
    bool AtLower(char lower) const { return i < t.size() && IsCLower(t[i], lower); }
    bool Word(const char* lower) {
        size_t k = 0;
        for (; lower[k]; ++k)
            if (i + k >= t.size() || !IsCLower(t[i + k], lower[k])) return false;
        i += k;
        return true;
    }
    template <class Pred>
    void Run(Pred pred) {
        while (i < t.size() && pred(t[i])) ++i;
    }
    void Sign() {
        if (At('+') || At('-')) ++i;
    }
};

// Length of the prefix of `text` that strtod could read.
template <class Ch>
size_t DoublePrefix(std::basic_string_view<Ch> text) {
    NumberScan<Ch> s{text};
    s.Run([](Ch c) { return IsCSpace(c); });
    s.Sign();
    if (s.Word("infinity") || s.Word("inf")) return s.i;
    if (s.Word("nan")) {
        if (s.At('(')) {
            ++s.i;
            s.Run([](Ch c) { return IsCNanChar(c); });
            if (s.At(')')) ++s.i;
        }
        return s.i;
    }
    const bool hex = s.At('0') && s.i + 1 < text.size() && IsCLower(text[s.i + 1], 'x');
    if (hex) s.i += 2;
    const auto mantissaDigit = [hex](Ch c) { return hex ? IsCHexDigit(c) : IsCDigit(c); };
    s.Run(mantissaDigit);
    if (s.At('.')) {
        ++s.i;
        s.Run(mantissaDigit);
    }
    // The exponent is decimal digits in both forms.
    if (s.AtLower(hex ? 'p' : 'e')) {
        ++s.i;
        s.Sign();
        s.Run([](Ch c) { return IsCDigit(c); });
    }
    return s.i;
}

// Length of the prefix of `text` that strtoll (base 10) could read.
template <class Ch>
size_t IntegerPrefix(std::basic_string_view<Ch> text) {
    NumberScan<Ch> s{text};
    s.Run([](Ch c) { return IsCSpace(c); });
    s.Sign();
    s.Run([](Ch c) { return IsCDigit(c); });
    return s.i;
}

}  // namespace

double ParseDouble(std::string_view text, size_t* used) {
    const std::string s(text.substr(0, DoublePrefix(text)));
    char* end = nullptr;
    const double v = strtod_l(s.c_str(), &end, CLocale());
    if (used) *used = static_cast<size_t>(end - s.c_str());
    return v;
}

double ParseDouble(std::wstring_view text, size_t* used) {
    const std::wstring s(text.substr(0, DoublePrefix(text)));
    wchar_t* end = nullptr;
    const double v = wcstod_l(s.c_str(), &end, CLocale());
    if (used) *used = static_cast<size_t>(end - s.c_str());
    return v;
}

long long ParseInt64(std::string_view text, size_t* used) {
    const std::string s(text.substr(0, IntegerPrefix(text)));
    char* end = nullptr;
    const long long v = strtoll_l(s.c_str(), &end, 10, CLocale());
    if (used) *used = static_cast<size_t>(end - s.c_str());
    return v;
}

long long ParseInt64(std::wstring_view text, size_t* used) {
    const std::wstring s(text.substr(0, IntegerPrefix(text)));
    wchar_t* end = nullptr;
    const long long v = wcstoll_l(s.c_str(), &end, 10, CLocale());
    if (used) *used = static_cast<size_t>(end - s.c_str());
    return v;
}

DecimalScan ScanDecimal(std::string_view text, long long lo, long long hi, long long* value,
                        size_t* used) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    const size_t digits = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    if (i == digits) return DecimalScan::NoDigits;
    unsigned long long magnitude = 0;
    const auto r = std::from_chars(text.data() + digits, text.data() + i, magnitude);
    if (r.ec != std::errc()) return DecimalScan::OutOfRange;
    long long v = 0;
    if (negative) {
        if (magnitude > 9223372036854775808ULL) return DecimalScan::OutOfRange;
        v = magnitude == 9223372036854775808ULL ? std::numeric_limits<long long>::min()
                                                : -static_cast<long long>(magnitude);
    } else {
        if (magnitude > 9223372036854775807ULL) return DecimalScan::OutOfRange;
        v = static_cast<long long>(magnitude);
    }
    if (v < lo || v > hi) return DecimalScan::OutOfRange;
    *value = v;
    if (used) *used = i;
    return DecimalScan::Ok;
}

int32_t ClampToInt32(long long v) {
    if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(v);
}

int32_t ClampToInt32(double v) {
    if (std::isnan(v)) return 0;
    if (v <= static_cast<double>(std::numeric_limits<int32_t>::min()))
        return std::numeric_limits<int32_t>::min();
    if (v >= static_cast<double>(std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(v);  // truncates toward zero like a cast
}

void ResetNumericLocale() {
    std::setlocale(LC_NUMERIC, "C");
}

}  // namespace plat
