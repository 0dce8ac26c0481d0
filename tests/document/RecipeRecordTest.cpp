/*
 * Checks the JSON text of a single recipe, how tolerant its reader is, and how lists of pen
 * numbers are parsed. RecipeToJson writes a slicing and a plan object without the recipe's name,
 * and RecipeFromJson reads them back, leaving defaults where a value is missing or unusable.
 * Numbers keep six significant digits, so a recipe may be rounded by its first writing and then
 * stays the same. The part readers are also called directly with small texts to show their rules
 * one at a time.
 */
#include "document/RecipeRecord.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace {

// The default recipe's text; the geometry hash of every scene depends on it.
const char* const kDefaultRecipeJson =
    "{\"slicing\":{\"layers\":16,\"layerH\":0.05,\"darkModeAdditive\":true,\"machAdditive\":false,"
    "\"stockPadMm\":5,\"contourOffsetMm\":0,\"zByLayer\":false,\"reverseOrder\":false,"
    "\"hatchAngle\":0,\"hatchCount\":1,\"hatchSpacing\":0.02,\"hatchBidirectional\":true,"
    "\"hatchIncAng\":1.8,\"hatchMinLen\":0.1,\"hatchStep\":0.3,\"dotDensity\":1,"
    "\"bandScanW\":100,\"bandScanH\":100,\"bandShiftX\":0.35,\"bandShiftY\":0.35,"
    "\"bandOverlap\":0.04,\"bandJitter\":5,\"bandEdge\":0,\"voronoiEnabled\":false,"
    "\"voronoiSort\":0},\"plan\":{\"strMainPenNo\":\"1\",\"cleanEnabled\":false,"
    "\"cleanInterval\":5,\"cleanZOffset\":0,\"cleanLastLayer\":true,\"strCleanPenNo\":\"2\","
    "\"finishMode\":0,\"strFinishPenNo\":\"3\",\"finishCount\":1,\"polishZMode\":0,"
    "\"polishZ\":0,\"polishSpacing\":0.005,\"polishAngle\":45,\"polishAngleStep\":90,"
    "\"polishBidirectional\":true,\"polishStep\":0.5,\"polishJitter\":0}}";

// Key order, number format and default values all take part in this comparison, so changing any of
// them fails here.
TEST(RecipeJson, DefaultRecipeTextIsExact) {
    EXPECT_EQ(RecipeToJson(RecipeRecord{}), kDefaultRecipeJson);
}

TEST(RecipeJson, WriterIgnoresCommaDecimalLocale) {
    // Copied into a string because the next setlocale call may overwrite the buffer behind the
    // returned pointer.
    const std::string before = std::setlocale(LC_ALL, nullptr);
    // This locale uses a decimal comma. Formatting that followed it would write 1,8 for 1.8, and a
    // number reader that followed it would stop at the point.
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8"))
        ORVO_SKIP_UNLESS_REQUIRED("de_DE.UTF-8 not installed");
    const std::string text = RecipeToJson(RecipeRecord{});
    const RecipeRecord back = RecipeFromJson(text);
    // The locale belongs to the whole process, so it is restored before the checks and does not
    // leak into other tests.
    std::setlocale(LC_ALL, before.c_str());
    EXPECT_EQ(text, kDefaultRecipeJson);
    EXPECT_DOUBLE_EQ(back.slicing.hatchIncAng, 1.8);
}

TEST(RecipeJson, RoundTripKeepsSixSignificantDigits) {
    RecipeRecord r;
    // The name is not part of the JSON, so it must come back empty.
    r.name = L"ignored";
    r.slicing.layers = 42;
    r.slicing.layerH = 0.0123f;
    r.slicing.darkModeAdditive = false;
    r.slicing.machAdditive = true;
    r.slicing.stockPadMm = 100.1234;  // written 100.123
    r.slicing.hatchSpacing = 1e-7;
    r.slicing.bandScanW = 1234567.0;  // written 1.23457e+06
    r.slicing.hatchAngle = -12.5;
    r.slicing.voronoiEnabled = true;
    r.slicing.voronoiSort = 2;
    r.plan.strMainPenNo = "1,2;7";
    r.plan.strCleanPenNo = "9";
    r.plan.strFinishPenNo = "4 5";
    r.plan.cleanEnabled = true;
    r.plan.cleanInterval = 3;
    r.plan.polishJitter = 0.25;
    r.plan.polishBidirectional = false;

    const std::string text = RecipeToJson(r);
    // The comma in the search text marks the end of the number. Without it, an unrounded 100.1234
    // would match as well.
    EXPECT_NE(text.find("\"stockPadMm\":100.123,"), std::string::npos);
    EXPECT_NE(text.find("\"hatchSpacing\":1e-07,"), std::string::npos);
    EXPECT_NE(text.find("\"bandScanW\":1.23457e+06,"), std::string::npos);

    const RecipeRecord b = RecipeFromJson(text);
    EXPECT_TRUE(b.name.empty());
    EXPECT_EQ(b.slicing.layers, 42);
    EXPECT_FLOAT_EQ(b.slicing.layerH, 0.0123f);
    EXPECT_FALSE(b.slicing.darkModeAdditive);
    EXPECT_TRUE(b.slicing.machAdditive);
    EXPECT_DOUBLE_EQ(b.slicing.stockPadMm, 100.123);
    EXPECT_DOUBLE_EQ(b.slicing.hatchSpacing, 1e-7);
    // The seventh digit is lost: 1234567 is written as 1.23457e+06, which reads as 1234570.
    EXPECT_DOUBLE_EQ(b.slicing.bandScanW, 1234570.0);
    EXPECT_DOUBLE_EQ(b.slicing.hatchAngle, -12.5);
    EXPECT_TRUE(b.slicing.voronoiEnabled);
    EXPECT_EQ(b.slicing.voronoiSort, 2);
    EXPECT_EQ(b.plan.strMainPenNo, "1,2;7");
    EXPECT_EQ(b.plan.strCleanPenNo, "9");
    EXPECT_EQ(b.plan.strFinishPenNo, "4 5");
    EXPECT_TRUE(b.plan.cleanEnabled);
    EXPECT_EQ(b.plan.cleanInterval, 3);
    EXPECT_DOUBLE_EQ(b.plan.polishJitter, 0.25);
    EXPECT_FALSE(b.plan.polishBidirectional);
    // Written again, the rounded recipe gives the same text.
    EXPECT_EQ(RecipeToJson(b), text);
}

TEST(RecipeJson, ScannerQuirksLeaveDefaults) {
    struct Case {
        const char* json;
        bool zByLayer;
        int32_t hatchCount;
        int32_t layers;
    };
    // Every case lists all three fields, so it also shows that the ones not given keep their
    // defaults of false, 1 and 16.
    const Case cases[] = {
        {"{\"zByLayer\": true}", false, 1, 16},  // blank after the colon: bool unread
        {"{\"zByLayer\":1}", false, 1, 16},      // a number is no bool
        {"{\"zByLayer\":true}", true, 1, 16},
        {"{\"hatchCount\":\"3\"}", false, 1, 16},      // quoted number: strtol meets the quote
        {"{\"hatchCount\": 3}", false, 3, 16},         // numbers skip leading blanks
        {"{\"layers\":1.5}", false, 1, 1},             // a fraction is cut at the point
        {"{\"layers\" :7}", false, 1, 16},             // blank before the colon: no needle
        {"{\"layers\":9,\"layers\":4}", false, 1, 9},  // the first occurrence counts
    };
    for (const Case& c : cases) {
        const SlicingParams s = SlicingParamsFromJson(c.json);
        EXPECT_EQ(s.zByLayer, c.zByLayer) << c.json;
        EXPECT_EQ(s.hatchCount, c.hatchCount) << c.json;
        EXPECT_EQ(s.layers, c.layers) << c.json;
    }
}

TEST(RecipeJson, LegacyPenNumbers) {
    struct Case {
        const char* plan;
        const char* main;
        const char* clean;
        const char* finish;
    };
    // A usable text key wins over the old number, as "8;9" does over 12. Otherwise the old number
    // is limited to 1 through 256 and becomes the text: 0 gives "1", 999 gives "256" and -4 gives
    // "1". With neither, the defaults 1, 2 and 3 remain.
    const Case cases[] = {
        {"{\"mainPenNo\":5}", "5", "2", "3"},
        {"{\"mainPenNo\":0}", "1", "2", "3"},
        {"{\"mainPenNo\":999}", "256", "2", "3"},
        {"{\"strMainPenNo\":\"\"}", "1", "2", "3"},  // present but empty also falls back
        {"{\"strMainPenNo\":\"\",\"mainPenNo\":7}", "7", "2", "3"},
        {"{\"cleanPenNo\":12,\"finishPenNo\":-4}", "1", "12", "1"},
        {"{\"strCleanPenNo\":\"8;9\",\"cleanPenNo\":12}", "1", "8;9", "3"},
        {"{\"strFinishPenNo\":\"6", "1", "2", "3"},  // no closing quote
        // A text the file could not hold again reads as missing.
        {"{\"strCleanPenNo\":\"7\\\",\"cleanPenNo\":9}", "1", "9", "3"},
        {"{\"strFinishPenNo\":\"4\r\n\"}", "1", "2", "3"},
    };
    for (const Case& c : cases) {
        const PlanParams p = PlanParamsFromJson(c.plan);
        EXPECT_EQ(p.strMainPenNo, c.main) << c.plan;
        EXPECT_EQ(p.strCleanPenNo, c.clean) << c.plan;
        EXPECT_EQ(p.strFinishPenNo, c.finish) << c.plan;
    }
}

TEST(RecipeJson, MissingOrMalformedPartsReadAsDefaults) {
    const std::string def = RecipeToJson(RecipeRecord{});
    EXPECT_EQ(RecipeToJson(RecipeFromJson("")), def);
    EXPECT_EQ(RecipeToJson(RecipeFromJson("{\"plan\":{\"cleanInterval\":9")), def)
        << "unbalanced braces give an empty extract";
    // Blanks between the colon and the opening brace are skipped, and the nested object does not
    // end the slicing part early. The array in place of plan is ignored, so its 9 is not picked
    // up.
    const RecipeRecord r =
        RecipeFromJson("{\"slicing\": \t{\"layers\":3,\"x\":{}},\"plan\":[\"cleanInterval\":9]}");
    EXPECT_EQ(r.slicing.layers, 3);
    EXPECT_EQ(r.plan.cleanInterval, 5) << "plan is not an object";
}

TEST(RecipeJson, StorableTextsKeepTheFileReadable) {
    struct Case {
        std::string text;
        bool storable;
    };
    // The text with a NUL is built with an explicit length, since construction from the bare
    // literal would stop at that character.
    const Case cases[] = {
        {"", true},        {"default", true},
        {"1, 2;3", true},  {"\xE9\xAB\x98\xE9\x80\x9F", true},  // UTF-8 beyond ASCII is fine
        {"a\"b", false},                                        // would end the JSON text early
        {"C:\\x", false},  {"{", false},
        {"}", false},      {"tab\there", false},
        {"line\n", false}, {std::string("nul\0", 4), false},
        {"\x7F", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RecipeTextIsStorable(c.text), c.storable) << c.text;
        // Widening byte by byte is correct only for ASCII. The UTF-8 case is therefore left out
        // here and checked below as a real wide string.
        std::wstring wide(c.text.begin(), c.text.end());
        if (c.text.find('\xE9') == std::string::npos) {
            EXPECT_EQ(RecipeTextIsStorable(wide), c.storable) << c.text;
        }
    }
    EXPECT_TRUE(RecipeTextIsStorable(std::wstring(L"\u9ad8\u901f")));

    // A refused name really would spoil a stored collection: the reader
    // takes the name up to its first quote.
    RecipeRecord r;
    // The quote after the 1 ends the pen text, and the rest reads as further members. This field
    // is written first in the plan, so the added cleanInterval of 99 stands before the real one of
    // 5, and the reader takes the first occurrence.
    r.plan.strMainPenNo = "1\",\"cleanInterval\":99,\"x\":\"";
    EXPECT_FALSE(RecipeTextIsStorable(r.plan.strMainPenNo));
    EXPECT_EQ(PlanParamsFromJson(PlanParamsToJson(r.plan)).cleanInterval, 99);
}

TEST(PenNumberList, Table) {
    struct Case {
        const char* text;
        int32_t defaultPen;
        std::vector<int32_t> pens;
    };
    // Numbers found in the text are brought into 1 through 256, so 0 becomes 1 and 300 becomes
    // 256. In "1-3" the second number is -3, which is raised to 1. The default is used only when
    // the text holds no number at all, as with "abc".
    const Case cases[] = {
        {"1, 2;3", 1, {1, 2, 3}},
        {"0", 1, {1}},
        {"300", 1, {256}},
        {"", 3, {3}},
        {"abc", 2, {2}},
        {"1-3", 1, {1, 1}},  // no range syntax: "-3" is a number
        {"1.5", 1, {1, 5}},
        {"+7", 1, {7}},
        {"4\n5\t5", 1, {4, 5, 5}},  // line breaks skipped by the number reader, duplicates kept
        {"", 999, {256}},           // the default is lowered to 256...
        {"", 0, {0}},               // ...but not raised
        {"99999999999", 1, {256}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ParsePenNumberList(c.text, c.defaultPen), c.pens) << '"' << c.text << '"';
    }
}

}  // namespace
