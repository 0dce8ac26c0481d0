/*
 * Checks the names given to DXF output files and the removal of region files left from earlier
 * runs. The first test compares built names with literal ones and needs no disk. The second fills
 * a temporary folder with near-miss names, then checks both the returned count and which entries
 * remain.
 */
#include "engraving/toolkit/DxfFileNames.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/TestSupport.h"
#include "platform/Paths.h"

namespace fs = std::filesystem;

// Layer and region numbers are padded to three digits and polish passes to two, while layer passes
// are not padded. Longer numbers must come out whole, as 1234 and 100 do here.
TEST(DxfFileNames, Patterns) {
    const std::wstring f = L"/out/";
    struct Case {
        std::wstring name;
        const wchar_t* expected;
    } cases[] = {
        {DxfLayerPassFileName(f, 1, 2), L"/out/layer_001_pass_2.dxf"},
        {DxfLayerPassFileName(f, 1000, 12), L"/out/layer_1000_pass_12.dxf"},  // 3 is a minimum
        {DxfLayerPassRegionFileName(f, 7, 1, 3), L"/out/layer_007_pass_1_region_003.dxf"},
        {DxfCleanRegionFileName(f, 12, 1), L"/out/layer_012_clean_region_001.dxf"},
        {DxfDotLayerFileName(f, 17), L"/out/layer_017_pass_1.dxf"},
        {DxfDotRegionFileName(f, 17, 1234), L"/out/layer_017_pass_1_region_1234.dxf"},
        {DxfPolishFileName(f, 0), L"/out/polish_pass_00.dxf"},
        {DxfPolishRegionFileName(f, 3, 2), L"/out/polish_pass_03_region_002.dxf"},
        // The "_region_001" copies of unpartitioned files, and the clean layer's only file.
        {DxfLayerPassRegionFileName(f, 2, 3, 1), L"/out/layer_002_pass_3_region_001.dxf"},
        {DxfDotRegionFileName(f, 17, 1), L"/out/layer_017_pass_1_region_001.dxf"},
        {DxfPolishRegionFileName(f, 0, 1), L"/out/polish_pass_00_region_001.dxf"},
        {DxfCleanRegionFileName(f, 1000, 1000), L"/out/layer_1000_clean_region_1000.dxf"},
        {DxfPolishFileName(f, 100), L"/out/polish_pass_100.dxf"},
        // Wide folder names pass through unchanged.
        {DxfLayerPassFileName(L"/tmp/零件 A/", 5, 1), L"/tmp/零件 A/layer_005_pass_1.dxf"},
    };
    // One side is a std::wstring, so this compares the text and not the pointers.
    for (const Case& c : cases) EXPECT_EQ(c.name, c.expected);
}

// Stale region files are found case-insensitively; only the asked layer pass
// is touched, and region 001 survives when asked to (whatever its case).
TEST(DeleteStaleRegionFiles, MixedCaseNames) {
    // Three of these files are regions of layer 1 pass 1, and two are regions of polish pass 0.
    // Pass 12 is there because its name begins like that of pass 1.
    const char* names[] = {
        "LAYER_001_pass_1_REGION_001.DXF",  // region 001, upper case
        "layer_001_pass_1_region_002.dxf",
        "Layer_001_Pass_1_Region_010.Dxf",
        "layer_001_pass_12_region_003.dxf",  // another pass
        "layer_002_pass_1_region_002.dxf",   // another layer
        "layer_001_pass_1.dxf",              // the whole file
        "polish_pass_00_region_001.dxf",
        "POLISH_PASS_00_REGION_002.DXF",
        "polish_pass_01_region_001.dxf",
    };
    // Each round deletes files, so it starts with a new folder and a full set.
    for (bool keep : {true, false}) {
        testsupport::TempDir dir;
        // The temporary stream closes at the end of the statement, so the file is complete before
        // any deletion.
        for (const char* n : names) std::ofstream(dir / n) << "x";
        fs::create_directory(dir / "layer_001_pass_1_region_005.dxf");  // a folder: never deleted
        const std::wstring folder = plat::FromPath(dir.path()) + L"/";

        // Regions 002 and 010 go in both rounds, and region 001 makes the third when it is not
        // kept. The folder named as region 005 must not add to the count.
        EXPECT_EQ(DeleteStaleRegionFiles(folder, 1, 1, keep), keep ? 2 : 3);
        EXPECT_EQ(fs::exists(dir / "LAYER_001_pass_1_REGION_001.DXF"), keep);
        EXPECT_FALSE(fs::exists(dir / "layer_001_pass_1_region_002.dxf"));
        EXPECT_FALSE(fs::exists(dir / "Layer_001_Pass_1_Region_010.Dxf"));
        EXPECT_TRUE(fs::exists(dir / "layer_001_pass_12_region_003.dxf"));
        EXPECT_TRUE(fs::exists(dir / "layer_002_pass_1_region_002.dxf"));
        EXPECT_TRUE(fs::exists(dir / "layer_001_pass_1.dxf"));
        EXPECT_TRUE(fs::is_directory(dir / "layer_001_pass_1_region_005.dxf"));

        // The polish variant has no keep option, so region 001 goes as well. A count of 2 also
        // shows that the layer call above left the polish files alone.
        EXPECT_EQ(DeleteStalePolishRegionFiles(folder, 0), 2);
        EXPECT_FALSE(fs::exists(dir / "polish_pass_00_region_001.dxf"));
        EXPECT_FALSE(fs::exists(dir / "POLISH_PASS_00_REGION_002.DXF"));
        EXPECT_TRUE(fs::exists(dir / "polish_pass_01_region_001.dxf"));
    }
    // A missing folder does nothing.
    EXPECT_EQ(DeleteStaleRegionFiles(L"/nonexistent/orvo/", 1, 1, false), 0);
}
