// EngravingParams: fingerprint text and hash, which fields the fingerprint
// covers, the JSON form and its tolerant reader, and locale independence.
#include "engraving/toolkit/EngravingParams.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace {

// The fingerprint text of a record at its defaults.
const char* const kDefaultKeyText =
    "v3|16|0.050000|0|1|0|1|0.000000|0.020000|0.100000|0.300000|33.000000|1|0|0.000000|0.000000|"
    "5.0000|0.0000|100.0000|100.0000|0.3500|0.3500|0.0400|5.0000|0|0|0|30|42|0|0|16|1.000000|0|"
    "0.000000|0|5|0.000000|1|0|0|0.000000|1|0.005000|45.0000|90.0000|1|0.5000|0.0000|1|2|3";

// ToJson of a record at its defaults, without a node name.
const char* const kDefaultJson =
    "{\"layers\":16,\"layerH\":0.050000,\"machineMode\":0,\"zByLayer\":1,\"hatchCount\":1,"
    "\"hatchAngle\":0.000000,\"hatchSpacing\":0.020000,\"hatchMinLen\":0.100000,"
    "\"hatchStep\":0.300000,\"hatchIncAng\":33.000000,\"hatchDir\":1,\"sliceMode\":0,"
    "\"zTop\":0.000000,\"zBottom\":0.000000,\"stockPadMm\":5.0000,\"folder\":\"\","
    "\"bandScanW\":100.0000,\"bandScanH\":100.0000,\"bandShiftX\":0.3500,\"bandShiftY\":0.3500,"
    "\"bandOverlap\":0.0400,\"bandJitter\":5.0000,\"bandEdge\":0,\"voronoiEnabled\":0,"
    "\"voronoiNRegions\":0,\"voronoiLloydIter\":30,\"dotDensity\":1.000000,\"cleanEnabled\":0,"
    "\"cleanInterval\":5,\"cleanZOffset\":0.000000,\"cleanLastLayer\":1,\"reverseOrder\":0,"
    "\"contourOffsetMm\":0.0000,\"voronoiSeed\":42,\"voronoiSort\":0,\"dotEnabled\":0,"
    "\"dotLayers\":16,\"dotCount\":0,\"dotRmin\":0.000000,\"polishEnabled\":0,"
    "\"polishZModeInt\":0,\"polishZ\":0.000000,\"polishPasses\":1,\"polishSpacing\":0.005000,"
    "\"polishAngle\":45.0000,\"polishAngleStep\":90.0000,\"polishBidirectional\":1,"
    "\"polishStep\":0.5000,\"polishJitter\":0.0000,\"strMainPenNo\":\"1\","
    "\"strCleanPenNo\":\"2\",\"strFinishPenNo\":\"3\",\"galvoRangeX\":150.0000,"
    "\"galvoRangeY\":150.0000,\"galvoRangeZMin\":-5.0000,\"galvoRangeZMax\":5.0000}";

// Hashes the text byte by byte, xor first and multiply second, so the expected key can be worked
// out from a readable string without calling MakeKey. The start value differs from the usual
// 64-bit FNV-1a basis, so a stock FNV-1a routine gives other keys and can't be swapped in here.
std::string Fnv(const std::string& text) {
    uint64_t h = 0x14650fb0739d0383ULL;
    // Bytes are taken as unsigned: a signed char of 0x80 or above would be sign-extended before
    // the xor and flip the upper 56 bits of the hash too.
    for (unsigned char b : text) {
        h ^= b;
        h *= 0x100000001b3ULL;
    }
    // Sixteen hex digits plus the terminating zero. The %016 padding keeps leading zeros, so a
    // small hash still gives a 16-character key.
    char buf[17];
    snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
    return buf;
}

// Every one of the 56 serialised fields.
void ExpectSameFields(const EngravingParams& a, const EngravingParams& b) {
    // Numbers are compared exactly, with no tolerance, so a value that loses digits in its text
    // form shows up here. EXPECT rather than ASSERT lets one run list each field that differs. The
    // source member isn't compared; tests that care about it check it themselves.
    EXPECT_EQ(a.layers, b.layers);
    EXPECT_EQ(a.layerH, b.layerH);
    EXPECT_EQ(a.machineMode, b.machineMode);
    EXPECT_EQ(a.zByLayer, b.zByLayer);
    EXPECT_EQ(a.reverseOrder, b.reverseOrder);
    EXPECT_EQ(a.hatchCount, b.hatchCount);
    EXPECT_EQ(a.hatchAngle, b.hatchAngle);
    EXPECT_EQ(a.hatchSpacing, b.hatchSpacing);
    EXPECT_EQ(a.hatchMinLen, b.hatchMinLen);
    EXPECT_EQ(a.hatchStep, b.hatchStep);
    EXPECT_EQ(a.hatchIncAng, b.hatchIncAng);
    EXPECT_EQ(a.folder, b.folder);
    EXPECT_EQ(a.bandScanW, b.bandScanW);
    EXPECT_EQ(a.bandScanH, b.bandScanH);
    EXPECT_EQ(a.bandShiftX, b.bandShiftX);
    EXPECT_EQ(a.bandShiftY, b.bandShiftY);
    EXPECT_EQ(a.bandOverlap, b.bandOverlap);
    EXPECT_EQ(a.bandJitter, b.bandJitter);
    EXPECT_EQ(a.bandEdge, b.bandEdge);
    EXPECT_EQ(a.voronoiEnabled, b.voronoiEnabled);
    EXPECT_EQ(a.voronoiNRegions, b.voronoiNRegions);
    EXPECT_EQ(a.voronoiLloydIter, b.voronoiLloydIter);
    EXPECT_EQ(a.voronoiSeed, b.voronoiSeed);
    EXPECT_EQ(a.voronoiSort, b.voronoiSort);
    EXPECT_EQ(a.hatchDir, b.hatchDir);
    EXPECT_EQ(a.sliceMode, b.sliceMode);
    EXPECT_EQ(a.zTop, b.zTop);
    EXPECT_EQ(a.zBottom, b.zBottom);
    EXPECT_EQ(a.stockPadMm, b.stockPadMm);
    EXPECT_EQ(a.contourOffsetMm, b.contourOffsetMm);
    EXPECT_EQ(a.dotEnabled, b.dotEnabled);
    EXPECT_EQ(a.dotLayers, b.dotLayers);
    EXPECT_EQ(a.dotDensity, b.dotDensity);
    EXPECT_EQ(a.dotCount, b.dotCount);
    EXPECT_EQ(a.dotRmin, b.dotRmin);
    EXPECT_EQ(a.cleanEnabled, b.cleanEnabled);
    EXPECT_EQ(a.cleanInterval, b.cleanInterval);
    EXPECT_EQ(a.cleanZOffset, b.cleanZOffset);
    EXPECT_EQ(a.cleanLastLayer, b.cleanLastLayer);
    EXPECT_EQ(a.strMainPenNo, b.strMainPenNo);
    EXPECT_EQ(a.strCleanPenNo, b.strCleanPenNo);
    EXPECT_EQ(a.strFinishPenNo, b.strFinishPenNo);
    EXPECT_EQ(a.polishEnabled, b.polishEnabled);
    EXPECT_EQ(a.polishZModeInt, b.polishZModeInt);
    EXPECT_EQ(a.polishZ, b.polishZ);
    EXPECT_EQ(a.polishPasses, b.polishPasses);
    EXPECT_EQ(a.polishSpacing, b.polishSpacing);
    EXPECT_EQ(a.polishAngle, b.polishAngle);
    EXPECT_EQ(a.polishAngleStep, b.polishAngleStep);
    EXPECT_EQ(a.polishBidirectional, b.polishBidirectional);
    EXPECT_EQ(a.polishStep, b.polishStep);
    EXPECT_EQ(a.polishJitter, b.polishJitter);
    EXPECT_EQ(a.galvoRangeX, b.galvoRangeX);
    EXPECT_EQ(a.galvoRangeY, b.galvoRangeY);
    EXPECT_EQ(a.galvoRangeZMin, b.galvoRangeZMin);
    EXPECT_EQ(a.galvoRangeZMax, b.galvoRangeZMax);
}

// Every field away from its default, with values that survive 4 decimals.
EngravingParams NonDefault() {
    // A field left at its default here would pass a round trip even if the writer or the reader
    // skipped it, so a newly serialised field needs a line here as well as one in
    // ExpectSameFields.
    EngravingParams p;
    p.layers = 120;
    // 0.025 has no exact binary form. The round trip works because the text 0.025000 reads back to
    // the nearest float, which is this same value.
    p.layerH = 0.025f;
    p.machineMode = 1;
    p.zByLayer = false;
    p.reverseOrder = true;
    p.hatchCount = 3;
    p.hatchAngle = 12.5;
    p.hatchSpacing = 0.0375;
    p.hatchMinLen = 0.25;
    p.hatchStep = 0.125;
    p.hatchIncAng = 67.5;
    // Quotes and a backslash need JSON escapes, and the last two characters take two and three
    // bytes in UTF-8, so both the escaping and the wide-to-UTF-8 conversion are exercised.
    p.folder = L"/out/\"job\"\\\u00e9\u5716";
    p.bandScanW = 80.5;
    p.bandScanH = 60.25;
    p.bandShiftX = 0.25;
    p.bandShiftY = 0.5;
    p.bandOverlap = 0.125;
    p.bandJitter = 2.5;
    p.bandEdge = 1;
    p.voronoiEnabled = true;
    p.voronoiNRegions = 17;
    p.voronoiLloydIter = 12;
    // Above 2147483647, the largest signed 32-bit value, so a seed that passed through a signed
    // integer on the way out or back would not return intact.
    p.voronoiSeed = 4000000000u;
    p.voronoiSort = 1;
    p.hatchDir = 0;
    p.sliceMode = 1;
    p.zTop = 12.75;
    p.zBottom = -3.5;
    p.stockPadMm = 2.5;
    p.contourOffsetMm = -0.25;
    p.dotEnabled = true;
    p.dotLayers = 4;
    p.dotDensity = 0.5;
    p.dotCount = 9000;
    p.dotRmin = 0.0625;
    p.cleanEnabled = true;
    p.cleanInterval = 7;
    // 1/64 is exact in binary but needs all six decimals of this field; printed with four it would
    // come back as 0.0156.
    p.cleanZOffset = 0.015625;
    p.cleanLastLayer = false;
    // Ends in a backslash: written without escaping, it would swallow the closing quote and run
    // into the next member. The comma must not be taken for the end of the value either.
    p.strMainPenNo = "1,\"2\\";
    p.strCleanPenNo = "4-6";
    // The default is "3", so the reader has to store the empty text rather than treat it as a
    // missing value and keep the default.
    p.strFinishPenNo = "";
    p.polishEnabled = true;
    p.polishZModeInt = 1;
    p.polishZ = -1.5;
    p.polishPasses = 3;
    p.polishSpacing = 0.0075;
    p.polishAngle = 30.5;
    p.polishAngleStep = 45.25;
    p.polishBidirectional = false;
    p.polishStep = 0.75;
    p.polishJitter = 0.0625;
    p.galvoRangeX = 110.5;
    p.galvoRangeY = 90.25;
    p.galvoRangeZMin = -2.5;
    p.galvoRangeZMax = 7.75;
    return p;
}

}  // namespace

// Pins the key in two ways: against the hash of the readable text, which shows the layout being
// hashed, and against a literal, which still fails if the text and the hash in this test are
// changed together with MakeKey. Keys stored earlier stop matching when either changes.
TEST(EngravingParamsKey, DefaultRecordHashesTheDocumentedText) {
    EngravingParams p;
    EXPECT_EQ(p.MakeKey(), Fnv(kDefaultKeyText));
    EXPECT_EQ(p.MakeKey(), "d0b01d0c271fe898");
}

// Applies one edit at a time to a fresh default record and compares its key with the default key.
// Fields listed with false can change without giving the record a new key: the folder, the galvo
// ranges and the source.
TEST(EngravingParamsKey, CoversTheEngravingFieldsOnly) {
    struct Case {
        const char* what;
        std::function<void(EngravingParams&)> edit;
        bool changesKey;
    };
    // An edit counts only if it alters the printed text. A hatchAngle of 0.000001 is the smallest
    // step six decimals can show, while a layerH of 0.0500001 still prints as 0.050000 and a
    // bandJitter of 5.00001 as 5.0000, so those two keep the key.
    const std::vector<Case> cases = {
        {"layers", [](EngravingParams& p) { p.layers = 17; }, true},
        {"layerH below print precision is invisible",
         [](EngravingParams& p) { p.layerH = 0.0500001f; }, false},
        {"layerH", [](EngravingParams& p) { p.layerH = 0.06f; }, true},
        {"machineMode", [](EngravingParams& p) { p.machineMode = 2; }, true},
        {"zByLayer", [](EngravingParams& p) { p.zByLayer = false; }, true},
        {"reverseOrder", [](EngravingParams& p) { p.reverseOrder = true; }, true},
        {"hatchCount", [](EngravingParams& p) { p.hatchCount = 2; }, true},
        {"hatchAngle", [](EngravingParams& p) { p.hatchAngle = 0.000001; }, true},
        {"hatchSpacing", [](EngravingParams& p) { p.hatchSpacing = 0.03; }, true},
        {"hatchMinLen", [](EngravingParams& p) { p.hatchMinLen = 0.2; }, true},
        {"hatchStep", [](EngravingParams& p) { p.hatchStep = 0.4; }, true},
        {"hatchIncAng", [](EngravingParams& p) { p.hatchIncAng = 1.8; }, true},
        {"hatchDir", [](EngravingParams& p) { p.hatchDir = 0; }, true},
        {"sliceMode", [](EngravingParams& p) { p.sliceMode = 1; }, true},
        {"zTop", [](EngravingParams& p) { p.zTop = 10; }, true},
        {"zBottom", [](EngravingParams& p) { p.zBottom = -10; }, true},
        {"stockPadMm", [](EngravingParams& p) { p.stockPadMm = 4; }, true},
        {"contourOffsetMm", [](EngravingParams& p) { p.contourOffsetMm = 0.1; }, true},
        {"bandScanW", [](EngravingParams& p) { p.bandScanW = 90; }, true},
        {"bandScanH", [](EngravingParams& p) { p.bandScanH = 90; }, true},
        {"bandShiftX", [](EngravingParams& p) { p.bandShiftX = 0.3; }, true},
        {"bandShiftY", [](EngravingParams& p) { p.bandShiftY = 0.3; }, true},
        {"bandOverlap", [](EngravingParams& p) { p.bandOverlap = 0.05; }, true},
        {"bandJitter", [](EngravingParams& p) { p.bandJitter = 4; }, true},
        {"bandJitter below 4 decimals is invisible",
         [](EngravingParams& p) { p.bandJitter = 5.00001; }, false},
        {"bandEdge", [](EngravingParams& p) { p.bandEdge = 1; }, true},
        {"voronoiEnabled", [](EngravingParams& p) { p.voronoiEnabled = true; }, true},
        {"voronoiNRegions", [](EngravingParams& p) { p.voronoiNRegions = 8; }, true},
        {"voronoiLloydIter", [](EngravingParams& p) { p.voronoiLloydIter = 31; }, true},
        {"voronoiSeed", [](EngravingParams& p) { p.voronoiSeed = 43; }, true},
        {"voronoiSort", [](EngravingParams& p) { p.voronoiSort = 1; }, true},
        {"dotEnabled", [](EngravingParams& p) { p.dotEnabled = true; }, true},
        {"dotLayers", [](EngravingParams& p) { p.dotLayers = 15; }, true},
        {"dotDensity", [](EngravingParams& p) { p.dotDensity = 2; }, true},
        {"dotCount", [](EngravingParams& p) { p.dotCount = 100; }, true},
        {"dotRmin", [](EngravingParams& p) { p.dotRmin = 0.01; }, true},
        {"cleanEnabled", [](EngravingParams& p) { p.cleanEnabled = true; }, true},
        {"cleanInterval", [](EngravingParams& p) { p.cleanInterval = 4; }, true},
        {"cleanZOffset", [](EngravingParams& p) { p.cleanZOffset = 0.1; }, true},
        {"cleanLastLayer", [](EngravingParams& p) { p.cleanLastLayer = false; }, true},
        {"polishEnabled", [](EngravingParams& p) { p.polishEnabled = true; }, true},
        {"polishZModeInt", [](EngravingParams& p) { p.polishZModeInt = 1; }, true},
        {"polishZ", [](EngravingParams& p) { p.polishZ = 1; }, true},
        {"polishPasses", [](EngravingParams& p) { p.polishPasses = 2; }, true},
        {"polishSpacing", [](EngravingParams& p) { p.polishSpacing = 0.006; }, true},
        {"polishAngle", [](EngravingParams& p) { p.polishAngle = 46; }, true},
        {"polishAngleStep", [](EngravingParams& p) { p.polishAngleStep = 45; }, true},
        {"polishBidirectional", [](EngravingParams& p) { p.polishBidirectional = false; }, true},
        {"polishStep", [](EngravingParams& p) { p.polishStep = 0.6; }, true},
        {"polishJitter", [](EngravingParams& p) { p.polishJitter = 0.1; }, true},
        {"strMainPenNo", [](EngravingParams& p) { p.strMainPenNo = "1,2"; }, true},
        {"strCleanPenNo", [](EngravingParams& p) { p.strCleanPenNo = ""; }, true},
        {"strFinishPenNo", [](EngravingParams& p) { p.strFinishPenNo = "4"; }, true},
        // Pen texts sit side by side: moving a "|" between them must show.
        {"pen boundary", [](EngravingParams& p) { p.strMainPenNo = "1|2", p.strCleanPenNo = ""; },
         true},
        {"folder", [](EngravingParams& p) { p.folder = L"/somewhere/else"; }, false},
        {"galvoRangeX", [](EngravingParams& p) { p.galvoRangeX = 100; }, false},
        {"galvoRangeY", [](EngravingParams& p) { p.galvoRangeY = 100; }, false},
        {"galvoRangeZMin", [](EngravingParams& p) { p.galvoRangeZMin = -1; }, false},
        {"galvoRangeZMax", [](EngravingParams& p) { p.galvoRangeZMax = 1; }, false},
        {"source", [](EngravingParams& p) { p.source.geom_hash = "0123456789abcdef"; }, false},
    };
    const std::string base = EngravingParams().MakeKey();
    for (const Case& c : cases) {
        // A new record for each case, so that edits don't pile up and a changed key can be put
        // down to one case.
        EngravingParams p;
        c.edit(p);
        const std::string key = p.MakeKey();
        EXPECT_EQ(key.size(), 16u) << c.what;
        if (c.changesKey)
            EXPECT_NE(key, base) << c.what;
        else
            EXPECT_EQ(key, base) << c.what;
    }
}

// A fixed-size buffer would cut the text after ~1.5 kB and let records that
// differ only at its end share a key.
TEST(EngravingParamsKey, HugeValuesNeverCutTheTextShort) {
    EngravingParams a;
    // Printed with six decimals, 1e300 takes 301 digits, a point and six more digits, 308
    // characters in all. Six such fields make 1848 characters, past the 1.5 kB mark.
    a.hatchAngle = a.hatchSpacing = a.hatchMinLen = a.zTop = a.zBottom = a.polishZ = 1e300;
    EngravingParams b = a;
    // The finish pen is the last field of the key text, so this difference is the first thing a
    // cut would lose.
    b.strFinishPenNo = "4";
    EXPECT_NE(a.MakeKey(), b.MakeKey());

    const std::string json = a.ToJson();
    // The closing brace is the last character written, so finding it shows that the JSON text
    // wasn't cut either.
    EXPECT_EQ(json.back(), '}');
    EngravingParams back;
    ASSERT_TRUE(back.FromJson(json));
    // Exact equality holds because the fixed-point text spells out the whole value, and reading it
    // rounds back to the same double.
    EXPECT_EQ(back.zTop, 1e300);
    EXPECT_EQ(back.polishZ, 1e300);
    EXPECT_EQ(back.galvoRangeZMax, 5.0);
}

TEST(EngravingParamsJson, DefaultRecordLayout) {
    EngravingParams p;
    EXPECT_EQ(p.ToJson(), kDefaultJson);

    // The node name is a wide string given to ToJson, not a field of the record. It becomes the
    // first member, with its quote escaped; without a name no such member is written.
    const std::string named = p.ToJson(L"a\"b");
    // Adding 1 to the pointer skips the opening brace of the default text, since the expected
    // prefix already brings its own.
    EXPECT_EQ(named, std::string("{\"node_name\":\"a\\\"b\",") + (kDefaultJson + 1));
}

TEST(EngravingParamsJson, RoundTripRestoresEveryField) {
    const EngravingParams src = NonDefault();
    // The quotes and backslashes in the node name come before all the fields, so bad escaping
    // there would upset the reading of everything after it.
    const std::string json = src.ToJson(L"part \"7\" \\ x");

    EngravingParams dst;
    ASSERT_TRUE(dst.FromJson(json));
    ExpectSameFields(src, dst);
    EXPECT_EQ(dst.MakeKey(), src.MakeKey());
    // Writing the restored record again must give the identical text. The name is passed a second
    // time because FromJson has no field to keep it in.
    EXPECT_EQ(dst.ToJson(L"part \"7\" \\ x"), json);
}

// Reads each text into a default record and compares the outcome with another default record
// edited by hand, so fields the text doesn't mention are checked to have kept their defaults.
TEST(EngravingParamsJson, ReaderCases) {
    struct Case {
        const char* what;
        const char* json;
        // False doesn't mean the record is untouched: {"layers":0} fails, yet layers is 0
        // afterwards. A caller that needs the old values after a failed read must keep a copy.
        bool ok;
        std::function<void(EngravingParams&)> expect;  // edits a default record to the result
    };
    // The limits are chosen so that wrapping would show. A seed of 4294967338 is 2^32 + 42 and
    // would wrap to 42, the default, looking as if it had never been read; 4294967296 layers would
    // wrap to 0 and fail the read. A blank after the colon is accepted, but one before it hides
    // the key, so layers stays at 16 there.
    const std::vector<Case> cases = {
        {"empty object changes nothing", "{}", true, [](EngravingParams&) {}},
        {"zero layers fails", "{\"layers\":0}", false, [](EngravingParams& p) { p.layers = 0; }},
        {"zero layer height fails", "{\"layerH\":0}", false,
         [](EngravingParams& p) { p.layerH = 0; }},
        {"legacy invertGray 0 selects mode 1", "{\"invertGray\":0}", true,
         [](EngravingParams& p) { p.machineMode = 1; }},
        {"machineMode overrides invertGray", "{\"invertGray\":1,\"machineMode\":1}", true,
         [](EngravingParams& p) { p.machineMode = 1; }},
        {"invertGray -1 is ignored", "{\"invertGray\":-1}", true, [](EngravingParams&) {}},
        {"blank before the colon is not the key", "{\"layers\" :5,\"hatchCount\": 4}", true,
         [](EngravingParams& p) { p.hatchCount = 4; }},
        {"non-number reads as 0", "{\"dotLayers\":\"x\",\"hatchAngle\":true}", true,
         [](EngravingParams& p) { p.dotLayers = 0; }},
        {"bool from any non-zero", "{\"zByLayer\":0,\"dotEnabled\":7}", true,
         [](EngravingParams& p) { p.zByLayer = false, p.dotEnabled = true; }},
        {"escaped pen text", "{\"strMainPenNo\":\"1,\\\"2\"}", true,
         [](EngravingParams& p) { p.strMainPenNo = "1,\"2"; }},
        {"JSON escapes decoded", "{\"strCleanPenNo\":\"a\\nb\\t\\u0001\"}", true,
         [](EngravingParams& p) { p.strCleanPenNo = "a\nb\t\x01"; }},
        {"a backslash before no escape stays", "{\"strMainPenNo\":\"C:\\x\"}", true,
         [](EngravingParams& p) { p.strMainPenNo = "C:\\x"; }},
        {"unterminated text runs to the end", "{\"strFinishPenNo\":\"5,6\\", true,
         [](EngravingParams& p) { p.strFinishPenNo = "5,6\\"; }},
        {"empty text empties", "{\"strMainPenNo\":\"\"}", true,
         [](EngravingParams& p) { p.strMainPenNo.clear(); }},
        {"folder from UTF-8", "{\"folder\":\"/d/\xe5\x9c\x96\"}", true,
         [](EngravingParams& p) { p.folder = L"/d/\u5716"; }},
        {"polishZ is not polishZModeInt", "{\"polishZModeInt\":1}", true,
         [](EngravingParams& p) { p.polishZModeInt = 1; }},
        // Integers past 32 bits are clamped, not wrapped.
        {"huge layers clamp", "{\"layers\":99999999999}", true,
         [](EngravingParams& p) { p.layers = std::numeric_limits<int32_t>::max(); }},
        {"huge negative clamps", "{\"dotCount\":-99999999999}", true,
         [](EngravingParams& p) { p.dotCount = std::numeric_limits<int32_t>::min(); }},
        {"4294967296 layers is not 0", "{\"layers\":4294967296}", true,
         [](EngravingParams& p) { p.layers = std::numeric_limits<int32_t>::max(); }},
        {"largest seed", "{\"voronoiSeed\":4294967295}", true,
         [](EngravingParams& p) { p.voronoiSeed = 4294967295u; }},
        {"seed past 32 bits clamps", "{\"voronoiSeed\":4294967338}", true,
         [](EngravingParams& p) { p.voronoiSeed = 4294967295u; }},
        {"negative seed wraps like strtoul", "{\"voronoiSeed\":-1}", true,
         [](EngravingParams& p) { p.voronoiSeed = 4294967295u; }},
    };
    for (const Case& c : cases) {
        EngravingParams got;
        EXPECT_EQ(got.FromJson(c.json), c.ok) << c.what;
        EngravingParams want;
        c.expect(want);
        // Failures inside ExpectSameFields report a line of that helper, which is the same for all
        // cases; the trace adds the case's name to them.
        SCOPED_TRACE(c.what);
        ExpectSameFields(want, got);
    }
}

// The legacy flag sets the mode from its own value, whatever the record held
// before; a "machineMode" key still wins.
TEST(EngravingParamsJson, LegacyInvertGraySetsTheMode) {
    struct Case {
        int32_t before;
        const char* json;
        int32_t after;
    };
    // Zero gives mode 1, a positive flag gives mode 0, and a negative one leaves the mode as it
    // was, as 3 stays 3 with -5. The last case puts machineMode before invertGray and still ends
    // at 2, so precedence doesn't depend on the order of keys in the text.
    const Case cases[] = {
        {0, "{\"invertGray\":0}", 1},
        {2, "{\"invertGray\":0}", 1},
        {0, "{\"invertGray\":1}", 0},
        {1, "{\"invertGray\":1}", 0},
        {1, "{\"invertGray\":7}", 0},
        {1, "{\"invertGray\":-1}", 1},
        {3, "{\"invertGray\":-5}", 3},
        {0, "{\"invertGray\":1,\"machineMode\":1}", 1},
        {0, "{\"machineMode\":2,\"invertGray\":0}", 2},
    };
    for (const Case& c : cases) {
        EngravingParams p;
        p.machineMode = c.before;
        // Succeeds although the text names neither layers nor layerH, because both keep their
        // non-zero defaults.
        EXPECT_TRUE(p.FromJson(c.json));
        EXPECT_EQ(p.machineMode, c.after) << c.json << " from " << c.before;
    }
}

TEST(EngravingParams, MoveCopiesFolderAndTakesPensAndSource) {
    EngravingParams a = NonDefault();
    a.source.geom_hash = "00000000000000ff";
    a.source.node_count = 3;
    // Taken before the move, since afterwards the pen texts and the source hash of the original
    // are gone and there would be nothing to compare with.
    const EngravingParams copy = a;

    EngravingParams b(std::move(a));
    ExpectSameFields(copy, b);
    // ExpectSameFields leaves the source out, so its members are checked here.
    EXPECT_EQ(b.source.geom_hash, "00000000000000ff");
    EXPECT_EQ(b.source.node_count, 3);
    // The folder is copied, not moved, so the old record still holds it.
    EXPECT_EQ(a.folder, copy.folder);
    // The standard only promises that a moved-from string is valid, not that it is empty.
    // Emptiness is therefore something this test demands of the move constructor.
    EXPECT_TRUE(a.strMainPenNo.empty());
    EXPECT_TRUE(a.strCleanPenNo.empty());
    EXPECT_TRUE(a.strFinishPenNo.empty());
    EXPECT_TRUE(a.source.geom_hash.empty());
}

// GTK sets the C library's locale from the environment; neither form may
// follow it.
TEST(EngravingParams, FormsIgnoreCommaDecimalLocale) {
    const EngravingParams src = NonDefault();
    // The reference texts are made before the locale is switched, so they carry decimal points
    // whatever the formatting code does later.
    const std::string json = src.ToJson(L"n");
    const std::string key = src.MakeKey();

    // Copied into a string because the pointer setlocale returns may be overwritten by the next
    // call. If the switch below fails, the locale is unchanged and nothing has to be restored
    // before skipping.
    const std::string saved = setlocale(LC_ALL, nullptr);
    if (!setlocale(LC_ALL, "de_DE.UTF-8"))
        ORVO_SKIP_UNLESS_REQUIRED("de_DE.UTF-8 locale not installed");
    char probe[16];
    // Plain snprintf follows the C locale, so its output proves that the switch took effect;
    // otherwise the comparisons could pass without testing anything.
    snprintf(probe, sizeof probe, "%.1f", 0.5);
    const std::string printed = probe;

    const std::string jsonDe = src.ToJson(L"n");
    const std::string keyDe = src.MakeKey();
    const std::string defaultKeyDe = EngravingParams().MakeKey();
    EngravingParams back;
    // Reads the text with decimal points while the comma locale is active. A reader that followed
    // the locale would stop at the point and turn 0.0375 into 0.
    const bool ok = back.FromJson(json);
    // The locale belongs to the whole process. Results are only collected while it is switched,
    // and the checks come after this line, so no early exit from a failed check can leave the
    // comma locale to later tests.
    setlocale(LC_ALL, saved.c_str());

    EXPECT_EQ(printed, "0,5");  // the locale really is comma-decimal
    EXPECT_EQ(jsonDe, json);
    EXPECT_EQ(keyDe, key);
    EXPECT_EQ(defaultKeyDe, "d0b01d0c271fe898");
    EXPECT_TRUE(ok);
    ExpectSameFields(src, back);
}
