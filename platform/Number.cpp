#include "platform/Number.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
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

double ParseDouble(std::string_view text, size_t* used) {
    const std::string s(text);
    char* end = nullptr;
    const double v = strtod_l(s.c_str(), &end, CLocale());
    if (used) *used = static_cast<size_t>(end - s.c_str());
    return v;
}

double ParseDouble(std::wstring_view text, size_t* used) {
    const std::wstring s(text);
    wchar_t* end = nullptr;
    const double v = wcstod_l(s.c_str(), &end, CLocale());
    if (used) *used = static_cast<size_t>(end - s.c_str());
    return v;
}

long long ParseInt64(std::string_view text, size_t* used) {
    const std::string s(text);
    char* end = nullptr;
    const long long v = strtoll_l(s.c_str(), &end, 10, CLocale());
    if (used) *used = static_cast<size_t>(end - s.c_str());
    return v;
}

long long ParseInt64(std::wstring_view text, size_t* used) {
    const std::wstring s(text);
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
