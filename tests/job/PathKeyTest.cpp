/*
 * Checks the conversion between a PathKey and a toolpath file name in both directions, and the
 * packing of a key into a 64-bit id. A fixed table drives the parser alone, then a grid of keys
 * runs through name building and parsing together, so that the two must agree. The last test pins
 * the bit layout of the id with literal values.
 */
#include "job/PathKey.h"

#include <gtest/gtest.h>

namespace {

struct NameCase {
    const char* text;
    bool ok;
    PathKey key;  // expected when ok
};

const NameCase kNames[] = {
    // The four forms, bare and with either separator.
    {"layer_001_pass_1_region_001.dxf", true, {kPathKindMain, 1, 1, 1}},
    {"C:\\out\\layer_012_pass_3_region_045.dxf", true, {kPathKindMain, 12, 3, 45}},
    {"a/b/layer_012_pass_3_region_045.dxf", true, {kPathKindMain, 12, 3, 45}},
    {"layer_002_clean_region_003.dxf", true, {kPathKindClean, 2, 1, 3}},
    {"layer_dot_004_region_001.dxf", true, {kPathKindDot, 4, 1, 1}},
    {"polish_pass_02_region_005.dxf", true, {kPathKindPolish, 0, 2, 5}},
    // Numbers wider than their minimum width, a sign, blanks inside a field.
    {"layer_1000_pass_1_region_001.dxf", true, {kPathKindMain, 1000, 1, 1}},
    {"layer_-3_pass_+2_region_ 7.dxf", true, {kPathKindMain, -3, 2, 7}},
    {"layer_2147483647_pass_1_region_1.dxf", true, {kPathKindMain, 2147483647, 1, 1}},
    // Rejected names.
    {"layer_001_pass_1.dxf", false, {}},
    {"LAYER_001_pass_1_region_001.dxf", false, {}},
    {"layer_001_pass_1_region_001.DXF", false, {}},
    {"layer_001_pass_1_region_001.dxf.bak", false, {}},
    {"layer_001_pass_1_region_001.dxfx", false, {}},
    {"layer_001_pass_1_region_001.dxf.dxf", false, {}},
    {"layer_001_clean_region_x.dxf", false, {}},
    {"polish_pass_02.dxf", false, {}},
    {"engraving_meta.json", false, {}},
    {"", false, {}},
    {".dxf", false, {}},
    // Numbers that overflow 32 bits reject the name instead of wrapping.
    {"layer_2147483648_pass_1_region_001.dxf", false, {}},
    {"layer_001_pass_99999999999999999999_region_001.dxf", false, {}},
    {"polish_pass_02_region_-2147483649.dxf", false, {}},
    {"layer_dot_4294967297_region_001.dxf", false, {}},
};

}  // namespace

TEST(PathKey, ParsesTheFourFormsAndRejectsTheRest) {
    for (const NameCase& c : kNames) {
        // No rejected name in the table has a field equal to 7, so a parser that stores some
        // fields before it fails is caught by the comparison with the untouched copy.
        PathKey key{7, 7, 7, 7};
        const PathKey untouched = key;
        EXPECT_EQ(ParsePathKeyFromFileName(c.text, key), c.ok) << c.text;
        if (c.ok)
            EXPECT_EQ(key, c.key) << c.text;
        else
            EXPECT_EQ(key, untouched) << c.text;
    }
}

TEST(PathKey, NamesRoundTripOverAKeyGrid) {
    // The values sit on both sides of each padding width (9 and 10, 99 and 100, 999 and 1000), go
    // past 16 bits with 65537 and end at the int32_t maximum.
    const int32_t values[] = {0, 1, 9, 10, 99, 100, 999, 1000, 65537, 2147483647};
    for (uint16_t kind = 1; kind <= 4; ++kind)
        for (int32_t layer : values)
            for (int32_t pass : values)
                for (int32_t region : values) {
                    const PathKey key{kind, layer, pass, region};
                    const std::string name = PathKeyToFileName(key);
                    PathKey back;
                    ASSERT_TRUE(ParsePathKeyFromFileName(name, back)) << name;
                    PathKey expected = key;
                    // A polish name carries no layer and a clean or dot name no pass, so these
                    // fields cannot survive the trip and come back as 0 and 1. For example, polish
                    // with layer 9, pass 2, region 10 is read back with layer 0.
                    if (kind == kPathKindPolish) expected.layer = 0;
                    if (kind == kPathKindClean || kind == kPathKindDot) expected.pass = 1;
                    EXPECT_EQ(back, expected) << name;
                }
    EXPECT_EQ(PathKeyToFileName({kPathKindMain, 1, 1, 7}), "layer_001_pass_1_region_007.dxf");
    EXPECT_EQ(PathKeyToFileName({kPathKindPolish, 0, 2, 10}), "polish_pass_02_region_010.dxf");
    // Kinds 0 and 5 lie just outside the valid range 1 to 4 and give an empty name.
    EXPECT_EQ(PathKeyToFileName({0, 1, 1, 1}), "");
    EXPECT_EQ(PathKeyToFileName({5, 1, 1, 1}), "");
}

TEST(PathKey, ChunkIdPacksTheLow16BitsOfEachField) {
    EXPECT_EQ(PathKeyChunkId({kPathKindMain, 1, 1, 1}), 0x0001000100010001ull);
    EXPECT_EQ(PathKeyChunkId({kPathKindPolish, 0, 2, 5}), 0x0004000000020005ull);
    // 65537 is 0x10001, whose low 16 bits are 1, so layers 65537 and 1 share an id: ids are
    // distinct only while the fields fit in 16 bits.
    EXPECT_EQ(PathKeyChunkId({kPathKindMain, 65537, 1, 1}),
              PathKeyChunkId({kPathKindMain, 1, 1, 1}));
    // The layer must be masked before it is shifted; a sign-extended -1 would otherwise spill into
    // the kind bits above it.
    EXPECT_EQ(PathKeyChunkId({kPathKindDot, -1, 1, 1}), 0x0003FFFF00010001ull);
    EXPECT_EQ(PathKeyChunkId({}), 0u);
}
