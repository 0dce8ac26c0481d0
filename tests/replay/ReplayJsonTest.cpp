// The parameter scanners meet JSON written by the session log, which escapes
// backslashes and quotes: every scanner must hand back the logged text.
#include <gtest/gtest.h>

#include "replay/ReplayJson.h"

namespace {

TEST(ReplayJson, EscapePairsNeverEndAValue) {
    // A value ending in an escaped backslash stops at its own quote, not at
    // the next member's.
    const std::string json = R"({"path":"C:\\out\\","folder":"D:\\x"})";
    EXPECT_EQ(JsonGetString(json, "path"), "C:\\out\\");
    EXPECT_EQ(ExtractJsonStringValue(json, "path"), "C:\\out\\");
    EXPECT_EQ(ReadPathField(json), "C:\\out\\");
    EXPECT_EQ(JsonGetString(json, "folder"), "D:\\x");
    EXPECT_EQ(JsonGetString(R"({"node_name":"a \"b\" c"})", "node_name"), "a \"b\" c");
    // An unclosed value runs to the end of the text.
    EXPECT_EQ(JsonGetString(R"({"path":"abc)", "path"), "abc");
}

TEST(ReplayJson, LooseAndStrictPathReading) {
    // ExtractJsonStringValue allows blanks around the colon; ReadPathField not.
    const std::string loose = R"({"path" : "a.stl"})";
    EXPECT_EQ(ExtractJsonStringValue(loose, "path"), "a.stl");
    EXPECT_EQ(ReadPathField(loose), "");
    EXPECT_EQ(ExtractJsonStringValue(R"({"path":)", "path"), "");
}

TEST(ReplayJson, ReplacePathValueEscapesAndKeepsTheRest) {
    const std::string json = R"({"path":"C:\\old\\","dpi":96})";
    EXPECT_EQ(ReplacePathValue(json, "/new/a \"q\".png"),
              R"({"path":"/new/a \"q\".png","dpi":96})");
    EXPECT_EQ(ReplacePathValue(json, "D:\\n"), R"({"path":"D:\\n","dpi":96})");
    EXPECT_EQ(ReplacePathValue(R"({"file":"x"})", "/y"), R"({"file":"x"})");
    // Round trip: what replaced it reads back.
    EXPECT_EQ(ReadPathField(ReplacePathValue(json, "C:\\a\\b\\")), "C:\\a\\b\\");
}

TEST(ReplayJson, Numbers) {
    const std::string json = R"({"x": 12.5,"n":-3,"bad":"7","ids":[ 4, 7 ,x,9]})";
    EXPECT_DOUBLE_EQ(JsonGetNumber(json, "x", 0), 12.5);
    EXPECT_DOUBLE_EQ(JsonGetNumber(json, "missing", -1), -1);
    EXPECT_DOUBLE_EQ(JsonGetNumber(json, "bad", 5), 5);  // a string is no number
    EXPECT_EQ(JsonGetInt(json, "n"), -3);
    EXPECT_EQ(JsonGetInt(json, "missing"), 1);
    EXPECT_EQ(JsonGetIntList(json), (std::vector<int32_t>{4, 7, 9}));
    EXPECT_TRUE(JsonGetIntList(R"({"ids":[)").empty());
    EXPECT_TRUE(JsonGetIntList("{}").empty());
}

TEST(ReplayJson, QuoteWritesEscapesAndKeepsUtf8) {
    EXPECT_EQ(JsonQuote("a\tb\"c\\d\x01"
                        "e\n\r"),
              R"("a\tb\"c\\d\u0001e\n\r")");
    EXPECT_EQ(JsonQuote("\xE8\xB7\xAF\x1F"), "\"\xE8\xB7\xAF\\u001F\"");
    EXPECT_EQ(JsonQuoteWide(L"路徑"), "\"\xE8\xB7\xAF\xE5\xBE\x91\"");
}

}  // namespace
