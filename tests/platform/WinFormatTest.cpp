#include "platform/WinFormat.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <string>

#include "support/TestSupport.h"

namespace {

struct TranslateCase {
    const wchar_t* windows;
    const wchar_t* glibc;
};

TEST(WinFormat, TranslatesWindowsConversions) {
    const TranslateCase cases[] = {
        {L"%s", L"%ls"},      // wide string
        {L"%ls", L"%ls"},     // explicitly wide stays
        {L"%ws", L"%ls"},     // Windows' own wide marker
        {L"%S", L"%s"},       // narrow string
        {L"%hs", L"%s"},      // narrow string
        {L"%lS", L"%ls"},     // explicitly wide capital
        {L"%c", L"%lc"},      // wide character
        {L"%C", L"%c"},       // narrow character
        {L"%hc", L"%c"},      // narrow character
        {L"%I64d", L"%lld"},  // 64-bit integers
        {L"%I64u", L"%llu"},
        {L"%I64x", L"%llx"},
        {L"%I64X", L"%llX"},
        {L"%I32d", L"%d"},        // 32-bit integer
        {L"%-10s|", L"%-10ls|"},  // flags and width kept
        {L"%*.*s", L"%*.*ls"},    // '*' width and precision kept
        {L"%.3s", L"%.3ls"},
        {L"%08.3f", L"%08.3f"},  // numbers untouched
        {L"%+5d %#x %lu %hd", L"%+5d %#x %lu %hd"},
        {L"100%% done", L"100%% done"},      // literal percent
        {L"%%s", L"%%s"},                    // not a conversion
        {L"%2$s %1$I64d", L"%2$ls %1$lld"},  // positional arguments
        {L"Layer %d of %d: %s (%I64u bytes)", L"Layer %d of %d: %ls (%llu bytes)"},
        {L"trailing %", L"trailing "},  // a cut-off conversion prints nothing
        {L"", L""},
    };
    for (const TranslateCase& c : cases)
        EXPECT_EQ(plat::TranslateWinFormat(c.windows), c.glibc) << "format \"" << c.windows << '"';
}

TEST(WinFormat, FormatsMixedArguments) {
    const int64_t big = int64_t(1) << 40;
    EXPECT_EQ(plat::FormatWin(L"%s has %d parts (%I64d bytes), %S, %c%C", L"K\u00E4se", 3, big,
                              "na\xC3\xAFve", wchar_t(L'\u00DF'), 'z'),
              L"K\u00E4se has 3 parts (1099511627776 bytes), na\u00EFve, \u00DFz");
    EXPECT_EQ(plat::FormatWin(L"[%-6s][%*d][%.2s]", L"ab", 4, 7, L"xyz"), L"[ab    ][   7][xy]");
    EXPECT_EQ(plat::FormatWin(L"%I64u%%", uint64_t(18446744073709551615ULL)),
              L"18446744073709551615%");
}

// glibc refuses a whole text when one narrow argument is not valid UTF-8;
// only that argument may suffer (U+FFFD), the rest of the text must stay.
TEST(WinFormat, InvalidUtf8InANarrowArgumentCostsOnlyThatArgument) {
    const int64_t big = int64_t(1) << 40;
    struct Case {
        std::wstring got;
        const wchar_t* want;
    } const cases[] = {
        {plat::FormatWin(L"src=%hs, %S, %s",
                         "a\xFF"
                         "b",
                         "ok\xC3", L"w\u00E4"),
         L"src=a\uFFFDb, ok\uFFFD, w\u00E4"},
        {plat::FormatWin(L"%d|%hs|%*d|%.2f|%I64d|%C|%c|%%", 1, "\xFF", 4, 7, 2.5, big, '\xFF',
                         wchar_t(L'\u00DF')),
         L"1|\uFFFD|   7|2.50|1099511627776|\uFFFD|\u00DF|%"},
        {plat::FormatWin(L"[%-4hs][%.1S]", "\xFF", "\xFF\xFF"), L"[\uFFFD   ][\uFFFD]"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(WinFormat, LongTextIsNotTruncated) {
    const std::wstring part(3000, L'x');
    EXPECT_EQ(plat::FormatWin(L"%s-%s", part.c_str(), part.c_str()), part + L"-" + part);
}

TEST(WinFormat, NumbersUseAPointUnderACommaLocale) {
    const std::string old = std::setlocale(LC_ALL, nullptr);
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8"))
        ORVO_SKIP_UNLESS_REQUIRED("de_DE.UTF-8 not installed");
    const std::wstring text = plat::FormatWin(L"%.2f mm at %s", 1.5, L"50%");
    std::setlocale(LC_ALL, old.c_str());
    EXPECT_EQ(text, L"1.50 mm at 50%");
}

}  // namespace
