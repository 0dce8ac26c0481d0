/*
 * Checks number formatting and parsing against literal results, against a classic-locale output
 * stream and against the C library's own parsers. The CommaLocale tests run with a decimal comma
 * in force, so any formatter or parser that followed the process locale would give a visibly
 * different result. The other tests cover truncation, saturation, NaN, text that ends inside a
 * larger buffer, and the count of characters used. The allocation test depends on the replaced
 * global operator new, which adds each request to a per-thread total that the test reads before
 * and after parsing.
 */
#include "platform/Number.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <new>
#include <limits>
#include <locale>
#include <sstream>
#include <string>

#include "support/TestSupport.h"

// Bytes allocated by the calling thread, to show that a parse does not copy
// the text after its number.
namespace {
// The total only grows, since the deletes do not subtract from it, so a test must compare two
// readings instead of looking at the value itself. Being thread_local, it ignores allocations made
// by other threads.
thread_local size_t tAllocatedBytes = 0;
}  // namespace

// Replaces the allocator for the whole test program, not only for this test. A request for 0 bytes
// becomes malloc(1), because malloc(0) may return null while operator new must return a usable
// pointer or throw.
void* operator new(size_t size) {
    tAllocatedBytes += size;
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
// Memory from the operator new above comes from malloc, so it has to go back through free; the
// default delete need not match it.
void operator delete(void* p) noexcept {
    std::free(p);
}
// Compilers may call this sized form instead of the plain one, so both must release memory the
// same way.
void operator delete(void* p, size_t) noexcept {
    std::free(p);
}

namespace {

// Switches the process to a comma-decimal locale for one test, as GTK does
// from the environment, and restores the previous one afterwards.
class CommaLocale : public ::testing::Test {
protected:
    void SetUp() override {
        // The name is copied into a string before the switch, because a later setlocale call may
        // overwrite the buffer that the returned pointer refers to.
        old_ = std::setlocale(LC_ALL, nullptr);
        if (!std::setlocale(LC_ALL, "de_DE.UTF-8"))
            ORVO_SKIP_UNLESS_REQUIRED("de_DE.UTF-8 not installed");
        char probe[16];
        std::snprintf(probe, sizeof probe, "%.1f", 0.5);
        // With a decimal point here the tests below would pass without proving anything. A fatal
        // failure in SetUp keeps the test body from running.
        ASSERT_STREQ(probe, "0,5") << "the locale must really use a decimal comma";
    }
    void TearDown() override { std::setlocale(LC_ALL, old_.c_str()); }
    std::string old_;
};

// The expected texts also fix the rounding: 12345.678 under %.3e keeps three decimals and gives
// 1.235e+04, while the stream default keeps six significant digits, so -1234.5678 becomes
// -1234.57.
TEST_F(CommaLocale, FormattersWriteAPoint) {
    EXPECT_EQ(plat::CFormat("%.6f;%g;%.3e", 0.05, 2.5, 12345.678), "0.050000;2.5;1.235e+04");
    EXPECT_EQ(plat::CFormatW(L"%.2f|%ls", 1.5, L"x"), L"1.50|x");
    EXPECT_EQ(plat::FormatStreamDefault(0.05), "0.05");
    EXPECT_EQ(plat::FormatStreamDefault(-1234.5678), "-1234.57");
}

TEST_F(CommaLocale, ParsersReadAPoint) {
    size_t used = 0;
    EXPECT_DOUBLE_EQ(plat::ParseDouble(std::string_view("0.05"), &used), 0.05);
    EXPECT_EQ(used, 4u);
    // The count includes the leading space: one space plus the seven characters of -1.25e2 make 8,
    // and the semicolon stops the parse.
    EXPECT_DOUBLE_EQ(plat::ParseDouble(std::wstring_view(L" -1.25e2;"), &used), -125.0);
    EXPECT_EQ(used, 8u);
    // A comma ends the number as it would in the "C" locale.
    EXPECT_DOUBLE_EQ(plat::ParseDouble(std::string_view("1,5"), &used), 1.0);
    EXPECT_EQ(used, 1u);
}

// The result of CFormat is dropped on purpose. What matters is that a plain snprintf on the same
// thread still writes a comma afterwards, so a formatter that changes the locale has to put it
// back.
TEST_F(CommaLocale, ThreadLocaleIsRestoredAfterFormatting) {
    plat::CFormat("%f", 1.0);
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 0.5);
    EXPECT_STREQ(probe, "0,5");
}

// Readable values are cut to eight significant digits, as 12345.6789012 giving 12345.679 shows,
// and very large ones go to exponent form instead of hundreds of digits. The sign of negative zero
// is kept.
TEST_F(CommaLocale, ReadableValuesAreShortAndUseAPoint) {
    const struct {
        double v;
        const char* text;
    } cases[] = {
        {0.05, "0.05"},
        {123.456, "123.456"},
        {1e308, "1e+308"},
        {-1e308, "-1e+308"},
        {12345.6789012, "12345.679"},
        {-0.0, "-0"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
        {std::numeric_limits<double>::quiet_NaN(), "nan"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(plat::FormatReadable(c.v), c.text) << c.text;
        // Even the longest text must fit in 15 characters; plain %f would need over 300 for 1e308.
        EXPECT_LE(plat::FormatReadable(c.v).size(), 15u);
    }
    EXPECT_EQ(plat::FormatReadableW(1e308), L"1e+308");
}

// The limit itself is accepted with either sign, and a value 0.01 percent above it is refused. NaN
// needs its own check because every ordered comparison with it is false, so a test written as
// "greater than the limit" would let it through.
TEST(Number, SceneLimitRefusesNonFiniteAndHugeValues) {
    EXPECT_TRUE(plat::WithinSceneLimit(0.0));
    EXPECT_TRUE(plat::WithinSceneLimit(-plat::kMaxSceneLengthMm));
    EXPECT_TRUE(plat::WithinSceneLimit(plat::kMaxSceneLengthMm));
    EXPECT_FALSE(plat::WithinSceneLimit(plat::kMaxSceneLengthMm * 1.0001));
    EXPECT_FALSE(plat::WithinSceneLimit(1e308));
    EXPECT_FALSE(plat::WithinSceneLimit(std::numeric_limits<double>::infinity()));
    EXPECT_FALSE(plat::WithinSceneLimit(std::numeric_limits<double>::quiet_NaN()));
}

// The values sit around the points where six-digit output changes form: 100000 stays plain, 1e6
// becomes 1e+06, and 999999.5 rounds up into exponent form.
TEST(Number, FormatStreamDefaultMatchesAnOutputStream) {
    const double values[] = {
        0.0,       0.05,        1e-7,     100000.0,
        1e6,       123456.0,    1234567,  -0.5,
        1.0 / 3,   2.5e-5,      1e100,    -1e-300,
        0.1 + 0.2, 65535.99999, 999999.5, std::numeric_limits<double>::infinity()};
    for (double v : values) {
        std::ostringstream os;
        // A new stream takes the global C++ locale, so the classic one is set explicitly to keep
        // the reference fixed.
        os.imbue(std::locale::classic());
        os << v;
        EXPECT_EQ(plat::FormatStreamDefault(v), os.str()) << "value " << v;
    }
}

// The results are 10002 and 5002 characters long, beyond a typical fixed buffer. The wide case
// needs its own check because vswprintf reports a short buffer only as an error, whereas vsnprintf
// returns the length needed.
TEST(Number, LongOutputIsNeverTruncated) {
    const std::string narrow(10000, 'n');
    const std::wstring wide(5000, L'w');
    EXPECT_EQ(plat::CFormat("<%s>", narrow.c_str()), "<" + narrow + ">");
    EXPECT_EQ(plat::CFormatW(L"<%ls>%d", wide.c_str(), 7), L"<" + wide + L">7");
}

TEST(Number, WideFormatConvertsUtf8NarrowStrings) {
    // In a wide format %s takes a narrow string, and the two bytes C3 A4 must arrive as the single
    // character U+00E4.
    EXPECT_EQ(plat::CFormatW(L"%s", "K\xC3\xA4se"), L"K\u00E4se");
}

struct IntCase {
    const char* text;
    long long value;
    // Counts everything consumed, including leading white space and the sign, and is 0 when no
    // number was found: "  -17 apples" uses 2 + 3 = 5.
    size_t used;
};

TEST(Number, ParseInt64HasStrtollSemantics) {
    const IntCase cases[] = {
        {"42", 42, 2},
        {"  -17 apples", -17, 5},
        {"+8x", 8, 2},
        {"007", 7, 3},
        {"9223372036854775807", std::numeric_limits<long long>::max(), 19},
        {"-9223372036854775808", std::numeric_limits<long long>::min(), 20},
        {"99999999999999999999", std::numeric_limits<long long>::max(), 20},  // saturates
        {"abc", 0, 0},
        {"", 0, 0},
        {"0x10", 0, 1},  // base 10 only
    };
    for (const IntCase& c : cases) {
        // No case uses 99 characters, so a parser that leaves the count unwritten when it finds no
        // number is caught.
        size_t used = 99;
        EXPECT_EQ(plat::ParseInt64(std::string_view(c.text), &used), c.value) << c.text;
        EXPECT_EQ(used, c.used) << c.text;
        const std::string s(c.text);
        const std::wstring w(s.begin(), s.end());
        EXPECT_EQ(plat::ParseInt64(std::wstring_view(w), &used), c.value) << c.text;
        EXPECT_EQ(used, c.used) << c.text;
    }
}

TEST(Number, ParseDoubleStopsAtTheEndOfTheView) {
    // The four-character view is followed directly by '6' instead of a terminator, so a parser
    // that handed the pointer straight to strtod would read 12.5678 and report 7.
    const std::string text = "12.5678";
    size_t used = 0;
    EXPECT_DOUBLE_EQ(plat::ParseDouble(std::string_view(text).substr(0, 4), &used), 12.5);
    EXPECT_EQ(used, 4u);
    EXPECT_EQ(plat::ParseDouble(std::string_view("x1"), &used), 0.0);
    EXPECT_EQ(used, 0u);
}

// The parsers give exactly what the C library gives on the whole text (the
// value, its sign bit and NaN-ness, and the characters used), narrow and wide.
TEST(Number, ParsersMatchTheCLibraryOnTheWholeText) {
    // The list gathers places where a parser has to back up or go out of range: "1e+" uses only
    // the 1, "0xg" only the 0, and 1e400 becomes infinity while all its characters count.
    const char* const forms[] = {"",
                                 " ",
                                 "x",
                                 "-",
                                 "+",
                                 ".",
                                 "-.",
                                 "e5",
                                 "0",
                                 "-0",
                                 "+0.",
                                 ".5",
                                 "5.",
                                 "12.5e3",
                                 "12.5E+3x",
                                 "1e",
                                 "1e+",
                                 "1e-x",
                                 "1.5e-400",
                                 "1e400",
                                 "-1e400",
                                 " \t\n\v\f\r 7",
                                 "7 8",
                                 "1,5",
                                 "1.2.3",
                                 "--1",
                                 "+-1",
                                 "0x",
                                 "0x1p",
                                 "0X1P-2",
                                 "0x.8p1",
                                 "0x1.8",
                                 "0xg",
                                 "0x1p+",
                                 "-0x1A.Bp3z",
                                 "inf",
                                 "-INF",
                                 "infin",
                                 "Infinity!",
                                 "infinityy",
                                 "nan",
                                 "NaN(",
                                 "nan()",
                                 "nan(abc_9)",
                                 "nan(abc",
                                 "nan(a b)",
                                 "+nan(1)x",
                                 "9223372036854775808",
                                 "-9223372036854775809",
                                 "00000000000000000000000000001",
                                 "1\x80",
                                 "\xc2\xa0"
                                 "5",
                                 "0x1p99999999999999999999",
                                 "1e-99999999999999999999"};
    for (const char* form : forms) {
        const std::string text(form);
        // Each byte becomes one wide character without UTF-8 decoding. That is enough here, since
        // the parser and the C library receive the same wide text.
        const std::wstring wide(text.begin(), text.end());
        char* end = nullptr;
        const double d = strtod_l(text.c_str(), &end, plat::CLocale());
        const size_t dUsed = static_cast<size_t>(end - text.c_str());
        // This call moves end, so the count for the double has to be taken before it.
        const long long n = strtoll_l(text.c_str(), &end, 10, plat::CLocale());
        const size_t nUsed = static_cast<size_t>(end - text.c_str());

        size_t used = 99;
        const double pd = plat::ParseDouble(std::string_view(text), &used);
        EXPECT_EQ(used, dUsed) << form;
        EXPECT_EQ(std::isnan(pd), std::isnan(d)) << form;
        // NaN is unequal even to itself, so only its NaN-ness and sign are compared. The sign
        // needs a separate check for zeros too, because -0.0 == 0.0.
        if (!std::isnan(d)) {
            EXPECT_EQ(pd, d) << form;
        }
        EXPECT_EQ(std::signbit(pd), std::signbit(d)) << form;
        used = 99;
        EXPECT_EQ(plat::ParseInt64(std::string_view(text), &used), n) << form;
        EXPECT_EQ(used, nUsed) << form;

        wchar_t* wend = nullptr;
        const double wd = wcstod_l(wide.c_str(), &wend, plat::CLocale());
        const size_t wdUsed = static_cast<size_t>(wend - wide.c_str());
        used = 99;
        const double pwd = plat::ParseDouble(std::wstring_view(wide), &used);
        EXPECT_EQ(used, wdUsed) << form;
        if (!std::isnan(wd)) {
            EXPECT_EQ(pwd, wd) << form;
        }
        used = 99;
        EXPECT_EQ(plat::ParseInt64(std::wstring_view(wide), &used),
                  wcstoll_l(wide.c_str(), &wend, 10, plat::CLocale()))
            << form;
        // wend was set by wcstoll_l inside the check above, so this line has to come after it.
        EXPECT_EQ(used, static_cast<size_t>(wend - wide.c_str())) << form;
    }
    // Wide white space and case folding beyond ASCII, as the wide parsers see them.
    for (const std::wstring& wide : {std::wstring(L"\u3000 2.5"), std::wstring(L"\u0130nf"),
                                     std::wstring(L"nan(\u00e9)"), std::wstring(L"\u2003-3")}) {
        wchar_t* wend = nullptr;
        // The expected results are taken from the C library instead of being written out, since it
        // decides which wide characters count as white space.
        const double wd = wcstod_l(wide.c_str(), &wend, plat::CLocale());
        size_t used = 99;
        const double pwd = plat::ParseDouble(std::wstring_view(wide), &used);
        EXPECT_EQ(used, static_cast<size_t>(wend - wide.c_str()));
        EXPECT_EQ(std::isnan(pwd), std::isnan(wd));
        if (!std::isnan(wd)) {
            EXPECT_EQ(pwd, wd);
        }
    }
}

// A number followed by a long text costs the number, not the text: reading
// one number per call through a long list stays linear.
TEST(Number, ParsingDoesNotCopyTheTextAfterTheNumber) {
    const std::string narrow = "12.5," + std::string(1 << 20, '7');
    const std::wstring wide = L"-3;" + std::wstring(1 << 20, L'7');
    size_t used = 0;
    // Read after both long strings are built, otherwise their own megabytes would count against
    // the parsers.
    const size_t before = tAllocatedBytes;
    EXPECT_EQ(plat::ParseDouble(std::string_view(narrow), &used), 12.5);
    EXPECT_EQ(used, 4u);
    EXPECT_EQ(plat::ParseInt64(std::string_view(narrow), &used), 12);
    EXPECT_EQ(used, 2u);
    EXPECT_EQ(plat::ParseDouble(std::wstring_view(wide), &used), -3.0);
    EXPECT_EQ(used, 2u);
    EXPECT_EQ(plat::ParseInt64(std::wstring_view(wide), &used), -3);
    EXPECT_EQ(used, 2u);
    // The budget covers all four parses together. A single copy of the narrow text alone would
    // exceed 1 MiB.
    EXPECT_LT(tAllocatedBytes - before, 4096u);
}

// A plain cast would wrap 5000000000 to 705032704, and casting a NaN or an out-of-range double is
// undefined, so the range has to be checked before converting. Fractions are cut toward zero, and
// NaN gives 0.
TEST(Number, ClampToInt32) {
    constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
    constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
    EXPECT_EQ(plat::ClampToInt32(5000000000LL), kMax);
    EXPECT_EQ(plat::ClampToInt32(-5000000000LL), kMin);
    EXPECT_EQ(plat::ClampToInt32(-12LL), -12);
    EXPECT_EQ(plat::ClampToInt32(1e12), kMax);
    EXPECT_EQ(plat::ClampToInt32(-1e12), kMin);
    EXPECT_EQ(plat::ClampToInt32(-2.9), -2);
    EXPECT_EQ(plat::ClampToInt32(std::numeric_limits<double>::quiet_NaN()), 0);
}

}  // namespace
