#include "log/JsonText.h"

#include <gtest/gtest.h>

TEST(JsonEscapeText, EscapesTheFiveCharactersAndKeepsEverythingElse) {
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
        {std::string("a\x01"
                     "b/",
                     4),
         std::string("a\x01"
                     "b/",
                     4)},  // other bytes as they are
    };
    for (const Case& c : cases) EXPECT_EQ(JsonEscapeText(c.in), c.out) << c.in;
}
