#include "log/JsonText.h"

#include <gtest/gtest.h>

TEST(JsonEscapeText, EscapesTheFiveCharactersAndEveryOtherControl) {
    struct Case {
        std::string in;
        std::string out;
    } const cases[] = {
        {"", ""},
        {"plain", "plain"},
        {"a\tb\nc\rd", "a\\tb\\nc\\rd"},
        {"say \"hi\"", "say \\\"hi\\\""},
        {"C:\\logs\\a.slc", "C:\\\\logs\\\\a.slc"},
        {"\xE6\xAA\x94\xE6\xA1\x88", "\xE6\xAA\x94\xE6\xA1\x88"},  // UTF-8 bytes untouched
        // other control bytes, which no JSON reader takes raw
        {"a\001b/\177\037", "a\\u0001b/\\u007F\\u001F"},
    };
    for (const Case& c : cases) EXPECT_EQ(JsonEscapeText(c.in), c.out) << c.in;
}

// The stored formats' own rules on one text holding every character a rule
// may treat differently: quote, backslash, tab, line feed, a control byte.
TEST(JsonEscapeText, EachRuleEscapesOnlyItsOwnCharacters) {
    const std::string in = "a\"b\\c\td\ne\x01";
    struct Case {
        JsonEscapeRule rule;
        std::string out;
    } const cases[] = {
        {JsonEscapeRule::Common, "a\\\"b\\\\c\\td\\ne\\u0001"},          // records, manifests
        {JsonEscapeRule::Strict, "a\\\"b\\\\c\\u0009d\\u000Ae\\u0001"},  // meta file
    };
    for (const Case& c : cases)
        EXPECT_EQ(JsonEscapeText(in, c.rule), c.out) << static_cast<int>(c.rule);
}

// The checked decoder refuses what gives no character, where the plain one
// gives U+FFFD or the raw text.
TEST(JsonDecodeString, CheckedRefusesEscapesThatGiveNoCharacter) {
    const struct {
        const char* body;
        bool ok;
        const char* decoded;
    } cases[] = {
        {R"(\u00e9\u4E2D)", true, "\xC3\xA9\xE4\xB8\xAD"},
        {R"(\uD83D\uDE00!)", true, "\xF0\x9F\x98\x80!"},
        {R"(\\u12 \\ud83d)", true, "\\u12 \\ud83d"},  // escaped backslashes: text
        {R"(C:\parts)", true, "C:parts"},             // an unknown escape as the plain one
        {R"(\ud83dx)", false, ""},
        {R"(\ud83d\ud83d)", false, ""},
        {R"(\ude00)", false, ""},
        {R"(\u12)", false, ""},
        {R"(\u00G1)", false, ""},
        {"", true, ""},
    };
    for (const auto& c : cases) {
        std::string out = "stale";
        EXPECT_EQ(JsonDecodeStringChecked(c.body, out), c.ok) << c.body;
        EXPECT_EQ(out, c.decoded) << c.body;
    }
    std::string kept;
    ASSERT_TRUE(JsonDecodeStringChecked(R"(C:\parts)", kept, JsonUnknownEscape::KeepBackslash));
    EXPECT_EQ(kept, "C:\\parts");
}

TEST(JsonDecodeString, DecodesEveryEscape) {
    struct Case {
        const char* body;
        const char* decoded;
        bool escapesValid;
    } const cases[] = {
        {R"(C:\\parts\\a.step)", R"(C:\parts\a.step)",
         true},                                 // doubled backslashes of a Windows path
        {R"(say \"hi\")", "say \"hi\"", true},  // escaped quotes
        {R"(a\/b\tc\nd\re\bf\fg)", "a/b\tc\nd\re\bf\fg", true},
        {R"(\u00e9\u4E2D)", "\xC3\xA9\xE4\xB8\xAD", true},  // BMP code points
        {R"(\ud83d\ude00)", "\xF0\x9F\x98\x80", true},      // a surrogate pair
        {R"(\ud83dx)", "\xEF\xBF\xBDx", true},              // lone high surrogate
        {R"(\ude00)", "\xEF\xBF\xBD", true},                // lone low surrogate
        {R"(\u12)", "u12", false},                          // cut \u: kept as text
        {R"(\u00G1)", "u00G1", false},                      // not hexadecimal
        {"ends with \\", "ends with ", true},               // a cut escape
        {"", "", true},
    };
    for (const Case& c : cases) {
        bool valid = !c.escapesValid;
        EXPECT_EQ(JsonDecodeString(c.body, &valid), c.decoded) << c.body;
        EXPECT_EQ(valid, c.escapesValid) << c.body;
    }
}

// Readers of hand-written files keep the backslash of a Windows path that was
// never escaped, and still decode every escape the writer makes.
TEST(JsonDecodeString, KeepingUnknownEscapes) {
    const struct {
        const char* body;
        const char* decoded;
    } cases[] = {
        {R"(C:\work\a.slc)", R"(C:\work\a.slc)"},     // an unescaped path
        {R"(a\"b\\c\td\u0001e)", "a\"b\\c\td\001e"},  // the writer's escapes
        {R"(\u12)", R"(\u12)"},                       // a cut \u
        {"ends with \\", "ends with \\"},             // a trailing backslash
    };
    for (const auto& c : cases)
        EXPECT_EQ(JsonDecodeString(c.body, nullptr, JsonUnknownEscape::KeepBackslash), c.decoded)
            << c.body;
}

TEST(JsonNonFiniteAsNull, ReplacesOnlyBareNonFiniteNumbers) {
    struct Case {
        std::string in;
        std::string out;
    } const cases[] = {
        {"{\"dpi\":inf,\"src\":\"Auto\"}", "{\"dpi\":null,\"src\":\"Auto\"}"},
        {"[-inf,+INF,nan,-nan,NaN(0x1),infinity]", "[null,null,null,null,null,null]"},
        {"{\"a\":1e+308,\"b\":-0.5}", "{\"a\":1e+308,\"b\":-0.5}"},
        // Inside strings, and as part of longer words, nothing changes.
        {"{\"msg\":\"inf nan \\\"inf\\\"\",\"info\":1,\"nanos\":2}",
         "{\"msg\":\"inf nan \\\"inf\\\"\",\"info\":1,\"nanos\":2}"},
        {"{\"inf\":inf}", "{\"inf\":null}"},
        {"", ""},
        {"{\"cut\":\"inf", "{\"cut\":\"inf"},  // an unterminated string stays as it is
    };
    for (const Case& c : cases) EXPECT_EQ(JsonNonFiniteAsNull(c.in), c.out) << c.in;
}
