#include "platform/Number.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <limits>
#include <locale>
#include <sstream>
#include <string>

namespace {

// Switches the process to a comma-decimal locale for one test, as GTK does
// from the environment, and restores the previous one afterwards.
class CommaLocale : public ::testing::Test {
protected:
    void SetUp() override {
        old_ = std::setlocale(LC_ALL, nullptr);
        if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) GTEST_SKIP() << "de_DE.UTF-8 not installed";
        char probe[16];
        std::snprintf(probe, sizeof probe, "%.1f", 0.5);
        ASSERT_STREQ(probe, "0,5") << "the locale must really use a decimal comma";
    }
    void TearDown() override { std::setlocale(LC_ALL, old_.c_str()); }
    std::string old_;
};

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
    EXPECT_DOUBLE_EQ(plat::ParseDouble(std::wstring_view(L" -1.25e2;"), &used), -125.0);
    EXPECT_EQ(used, 8u);
    // A comma ends the number as it would in the "C" locale.
    EXPECT_DOUBLE_EQ(plat::ParseDouble(std::string_view("1,5"), &used), 1.0);
    EXPECT_EQ(used, 1u);
}

TEST_F(CommaLocale, ThreadLocaleIsRestoredAfterFormatting) {
    plat::CFormat("%f", 1.0);
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 0.5);
    EXPECT_STREQ(probe, "0,5");
}

TEST(Number, FormatStreamDefaultMatchesAnOutputStream) {
    const double values[] = {
        0.0,       0.05,        1e-7,     100000.0,
        1e6,       123456.0,    1234567,  -0.5,
        1.0 / 3,   2.5e-5,      1e100,    -1e-300,
        0.1 + 0.2, 65535.99999, 999999.5, std::numeric_limits<double>::infinity()};
    for (double v : values) {
        std::ostringstream os;
        os.imbue(std::locale::classic());
        os << v;
        EXPECT_EQ(plat::FormatStreamDefault(v), os.str()) << "value " << v;
    }
}

TEST(Number, LongOutputIsNeverTruncated) {
    const std::string narrow(10000, 'n');
    const std::wstring wide(5000, L'w');
    EXPECT_EQ(plat::CFormat("<%s>", narrow.c_str()), "<" + narrow + ">");
    EXPECT_EQ(plat::CFormatW(L"<%ls>%d", wide.c_str(), 7), L"<" + wide + L">7");
}

TEST(Number, WideFormatConvertsUtf8NarrowStrings) {
    EXPECT_EQ(plat::CFormatW(L"%s", "K\xC3\xA4se"), L"K\u00E4se");
}

struct IntCase {
    const char* text;
    long long value;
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
    const std::string text = "12.5678";
    size_t used = 0;
    EXPECT_DOUBLE_EQ(plat::ParseDouble(std::string_view(text).substr(0, 4), &used), 12.5);
    EXPECT_EQ(used, 4u);
    EXPECT_EQ(plat::ParseDouble(std::string_view("x1"), &used), 0.0);
    EXPECT_EQ(used, 0u);
}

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
