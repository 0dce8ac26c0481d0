#include "platform/Text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr wchar_t R = 0xFFFD;  // replacement character

struct DecodeCase {
    const char* what;
    std::string utf8;
    std::wstring wide;
};

TEST(Text, Utf8ToWideDecodesAndReplacesBrokenSequences) {
    const DecodeCase cases[] = {
        {"ascii", "abc", L"abc"},
        {"embedded NUL kept", std::string("a\0b", 3), std::wstring(L"a\0b", 3)},
        {"two bytes", "\xC3\xA9", L"\u00E9"},
        {"three bytes", "\xE2\x82\xAC", L"\u20AC"},
        {"four bytes", "\xF0\x9F\x98\x80", L"\U0001F600"},
        {"largest scalar", "\xF4\x8F\xBF\xBF", std::wstring(1, wchar_t(0x10FFFF))},
        {"overlong two-byte '/'", "\xC0\xAF", {R, R}},
        {"overlong three-byte", "\xE0\x80\xAF", {R, R, R}},
        {"overlong four-byte", "\xF0\x80\x80\xAF", {R, R, R, R}},
        {"surrogate", "\xED\xA0\x80", {R, R, R}},
        {"above U+10FFFF", "\xF4\x90\x80\x80", {R, R, R, R}},
        {"invalid lead byte",
         "a\xFF"
         "b",
         {L'a', R, L'b'}},
        {"stray continuation", "\x80z", {R, L'z'}},
        {"truncated, resumes at next char", "\xE2\x82x", {R, L'x'}},
        {"truncated at the end", "ab\xF0\x9F\x98", {L'a', L'b', R}},
        {"lead byte interrupted by a lead byte", "\xC3\xC3\xA9", {R, L'\u00E9'}},
    };
    for (const DecodeCase& c : cases) EXPECT_EQ(plat::Utf8ToWide(c.utf8), c.wide) << c.what;
}

TEST(Text, WideToUtf8EncodesAndRoundTrips) {
    const std::wstring text = std::wstring(L"K\u00E4se \u20AC 1\0x \U0001F600", 12);
    const std::string utf8 = plat::WideToUtf8(text);
    EXPECT_EQ(utf8, std::string("K\xC3\xA4se \xE2\x82\xAC 1\0x \xF0\x9F\x98\x80", 18));
    EXPECT_EQ(plat::Utf8ToWide(utf8), text);

    // Not scalar values: a lone surrogate and a code point past U+10FFFF.
    EXPECT_EQ(plat::WideToUtf8(std::wstring{wchar_t(0xD800), L'a', wchar_t(0x110000)}),
              "\xEF\xBF\xBD"
              "a\xEF\xBF\xBD");
}

TEST(Text, AsciiHelpersLeaveOtherCharactersAlone) {
    EXPECT_EQ(plat::AsciiLower(std::string_view("MiXeD.TXT \xC3\x84")), "mixed.txt \xC3\x84");
    EXPECT_EQ(plat::AsciiLower(std::wstring_view(L"ABC\u00C4")), L"abc\u00C4");
    EXPECT_EQ(plat::AsciiToWide("Key_1"), L"Key_1");
}

// Matches are replaced left to right, without overlap, and what was put in
// is not searched again. A value of millions of matches (a configured path
// of doubled backslashes) is replaced in one pass: replaced in place, each
// match moved the rest of the text and this case never finished.
TEST(Text, ReplaceAllReplacesEachMatchOnceInOnePass) {
    struct {
        std::wstring text;
        const wchar_t* from;
        const wchar_t* to;
        std::wstring want;
    } rows[] = {{L"a\\\\b\\\\", L"\\\\", L"\\", L"a\\b\\"},
                {L"aaa", L"aa", L"b", L"ba"},
                {L"xx", L"x", L"xx", L"xxxx"},
                {L"abc", L"", L"z", L"abc"},
                {L"abc", L"d", L"z", L"abc"},
                {L"", L"a", L"b", L""},
                {L"abab", L"ab", L"", L""}};
    for (auto& r : rows) {
        plat::ReplaceAll(r.text, r.from, r.to);
        EXPECT_EQ(r.text, r.want) << plat::WideToUtf8(r.from);
    }
    std::wstring path = L"/" + std::wstring(size_t(8) << 20, L'\\');
    plat::ReplaceAll(path, L"\\\\", L"\\");
    EXPECT_EQ(path, L"/" + std::wstring(size_t(4) << 20, L'\\'));
}

}  // namespace
