// The layer phase: which cells each layer cuts and how deep, the clean-layer
// and hatch-angle schedule, and a cancel between two passes.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <iostream>

#include "TexTestGrids.h"
#include "document/SceneNode.h"
#include "engraving/texcore/TexCoreRun.h"
#include "geomcore/DriverTestSupport.h"
#include "platform/Paths.h"

namespace fs = std::filesystem;

// Checks the layer phase at three levels: the marking of single cells, whole runs of
// RunTexLayerLoop, and the progress arithmetic. The marking test feeds GreyLevelCut records to
// MarkGreyLevelCells and compares mask, depth and count. The run tests share LoopFixture: they set
// the recipe, call Init, run the loop and then read the counters in run and the files in the
// folder. Init has to come after the recipe changes and before the loop.
TEST(TexLayerLoop, MarkGreyLevelCellsTable) {
    // One row of cells: greys 0, 128, 255 and an empty cell of grey 255.
    DepthGrid g = textest::PlainGrid(4, 1, 3, 0);
    g.grey = {0, 128, 255, 255};
    // The last cell has the same grey as the third, so only its empty height can keep it unmarked.
    g.heights = {10.0f, 10.0f, 10.0f, EmptyHeight};
    struct Case {
        const char* name;
        int layers, layer;
        bool invert, reverse;
        int depthMode;
        std::vector<uint8_t> mask;
        // The list may stop after the last marked cell, because the check reads it only where mask
        // is set.
        std::vector<float> depth;  // where marked
    };
    const float h = 0.5f;  // layer height; model top 12
    // In mode 1 layer k cuts k + 1 layer heights below the surface: layer 2 gives 10 - 3 * 0.5 =
    // 8.5. In reverse the cut shrinks with each layer: with 16 layers the step is 17, grey 128
    // lies in step 7 and so starts 8 deep, and grey 255 starts 16 deep and ends one deep.
    const Case cases[] = {
        {"one layer takes every surface cell",
         1,
         0,
         false,
         false,
         1,
         {1, 1, 1, 0},
         {9.5f, 9.5f, 9.5f}},
        {"two layers: the second only 255", 2, 1, false, false, 1, {0, 0, 1, 0}, {0, 0, 9.0f}},
        {"inverted: black reaches the last", 2, 1, true, false, 1, {1, 0, 0, 0}, {9.0f}},
        {"five layers, layer 2 (threshold 127.5)",
         5,
         2,
         false,
         false,
         1,
         {0, 1, 1, 0},
         {0, 8.5f, 8.5f}},
        {"Z stage: h minus model top, every layer",
         16,
         7,
         false,
         false,
         2,
         {0, 1, 1, 0},
         {0, -2.0f, -2.0f}},
        {"reverse, 16 layers, first layer cuts 255 16 deep",
         16,
         0,
         false,
         true,
         1,
         {1, 1, 1, 0},
         {9.5f, 10.0f - 0.5f * 8, 10.0f - 0.5f * 16}},
        {"reverse, 16 layers, last layer one deep",
         16,
         15,
         false,
         true,
         1,
         {0, 0, 1, 0},
         {0, 0, 9.5f}},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> mask(4, 0);
        std::vector<float> depth(4, 0.0f);
        GreyLevelCut cut;
        cut.layers = c.layers;
        cut.layerIndex = c.layer;
        // The last layer's threshold lands on 255, so full grey still reaches it. A single layer
        // gets step 0, which avoids dividing by zero.
        cut.levelStep = c.layers < 2 ? 0.0 : 255.0 / (c.layers - 1);
        cut.threshold = c.layer * cut.levelStep;
        cut.layerH = h;
        cut.invert = c.invert;
        cut.reverse = c.reverse;
        cut.depthMode = c.depthMode;
        cut.modelTopZ = 12.0;
        int64_t marked = MarkGreyLevelCells(g, cut, mask, depth);
        EXPECT_EQ(mask, c.mask) << c.name;
        int64_t want = 0;
        for (size_t k = 0; k < 4; ++k)
            if (c.mask[k]) {
                ++want;
                EXPECT_FLOAT_EQ(depth[k], c.depth[k]) << c.name << " cell " << k;
            }
        EXPECT_EQ(marked, want) << c.name;
    }
}

namespace {

// Holds everything a run points to, with a 21 × 21 plate of grey 255 and its own output folder.
// run keeps raw pointers to the sibling members, so the fixture must stay alive and in place until
// the loop has returned.
struct LoopFixture {
    SceneNode node;
    EngravingParams params;
    DxfTextBuffer dxf;
    std::vector<uint8_t> mask;
    std::vector<float> depth;
    EngraveProgressFn progress;
    std::atomic<bool> cancel{false};
    TexRunContext run;
    fs::path folder;

    explicit LoopFixture(const std::string& name) {
        folder = fs::temp_directory_path() / ("texloop_" + name + std::to_string(::getpid()));
        fs::remove_all(folder);
        fs::create_directories(folder);
        node.name = L"plate";
        node.depthGrid = textest::PlainGrid(21, 21, 20, 20);
        params.folder = plat::FromPath(folder);
        params.hatchSpacing = 1.0;
        params.layerH = 0.1f;
        params.voronoiEnabled = false;
        // BandLayoutFromParams turns a scan size of 0 into one field over any area, which is why
        // the tests look for region_001 only.
        params.bandScanW = params.bandScanH = 0.0;
        params.voronoiSeed = 7;
        params.machineMode = 1;  // not inverted: white cells reach every layer
    }
    ~LoopFixture() {
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
    // The pointers are set first because the two calls at the end receive nothing but run and have
    // to find the recipe and the node through it.
    void Init() {
        run.node = &node;
        run.params = &params;
        run.dxf = &dxf;
        run.levelMask = &mask;
        run.cellDepth = &depth;
        run.progress = &progress;
        run.cancel = &cancel;
        DeriveTexRunValues(run);
        SetUpTexPartition(run);
    }
    bool Has(const std::string& name) const { return fs::exists(folder / name); }
};

}  // namespace

TEST(TexLayerLoop, CleanLayersAndHatchAnglesFollowTheGlobalStep) {
    LoopFixture f("clean");
    f.params.layers = 12;
    f.params.hatchCount = 2;
    f.params.hatchAngle = 10.0;
    f.params.hatchIncAng = 30.0;
    f.params.cleanEnabled = true;
    f.params.cleanInterval = 5;
    f.params.cleanLastLayer = true;
    f.Init();
    // Has to exist before the loop runs, as the clean layer entries are read from what it
    // captured.
    drivertest::LogCapture log;
    RunTexLayerLoop(f.run, false);
    EXPECT_EQ(f.run.layersDone, 12);
    const auto cleans = log.Find("CleanLayer.Gen");
    // Interval 5 gives layers 5 and 10, and cleanLastLayer adds 12. The assertion stops the test
    // before cleans is indexed past its end.
    ASSERT_EQ(cleans.size(), 3u);
    // Layers 5, 10, 12: 2 passes per layer and one step per earlier clean layer.
    const char* want[] = {
        "\"layer\":5,\"totalLayers\":12,\"cleanAngle\":310.0000,\"globalStep\":10",
        "\"layer\":10,\"totalLayers\":12,\"cleanAngle\":640.0000,\"globalStep\":21",
        "\"layer\":12,\"totalLayers\":12,\"cleanAngle\":790.0000,\"globalStep\":26"};
    // The angle is 10 + 30 * globalStep and is not wrapped at 360: step 10 gives 310, step 21
    // gives 640 and step 26 gives 790.
    for (int k = 0; k < 3; ++k)
        EXPECT_NE(cleans[k].params.find(want[k]), std::string::npos) << cleans[k].params;
    EXPECT_EQ(f.run.globalStep, 12 * 2 + 3);
    EXPECT_EQ(f.run.cleanEntries.size(), 3u);
    // Layer numbers are padded to three digits, so 5 becomes layer_005 and 12 becomes layer_012.
    for (int layer : {5, 10, 12})
        EXPECT_TRUE(f.Has("layer_" + std::string(layer < 10 ? "00" : "0") + std::to_string(layer) +
                          "_clean_region_001.dxf"))
            << layer;
    EXPECT_FALSE(f.Has("layer_011_clean_region_001.dxf"));
    EXPECT_TRUE(f.Has("layer_012_pass_2.dxf"));
    EXPECT_TRUE(f.Has("layer_012_pass_2_region_001.dxf"));
}

TEST(TexLayerLoop, CancelBetweenTwoPassesKeepsTheFirstAndCountsNoLayer) {
    LoopFixture f("cancel");
    f.params.layers = 3;
    f.params.hatchCount = 2;
    f.params.cleanEnabled = true;
    // With interval 1 layer 1 would be due a clean file, so its absence below shows that the
    // cancel also skipped that step.
    f.params.cleanInterval = 1;
    // Raised while pass 1 is announced: pass 1 is written, the check before
    // pass 2 stops the layer.
    f.progress = [&](int, int, int pass, int, int, int, int) {
        if (pass == 1) f.cancel = true;
    };
    f.Init();
    RunTexLayerLoop(f.run, false);
    EXPECT_EQ(f.run.layersDone, 0);
    EXPECT_TRUE(f.Has("layer_001_pass_1.dxf"));
    EXPECT_FALSE(f.Has("layer_001_pass_2.dxf"));
    EXPECT_FALSE(f.Has("layer_001_clean_region_001.dxf"));
    EXPECT_TRUE(f.run.cleanEntries.empty());
}

TEST(TexLayerLoop, EmptyWholeLayerCleanFileIsNotListed) {
    LoopFixture f("emptyclean");
    f.params.layers = 2;
    f.params.cleanEnabled = true;
    f.params.cleanInterval = 1;
    // Every grey below 255: layer 2 marks nothing, its passes and clean layer are empty.
    std::fill(f.node.depthGrid.grey.begin(), f.node.depthGrid.grey.end(), uint8_t(100));
    // With two layers the thresholds are 0 and 255, so grey 100 is cut in layer 1 only.
    f.Init();
    RunTexLayerLoop(f.run, false);
    // A layer that marks nothing still counts as done.
    EXPECT_EQ(f.run.layersDone, 2);
    ASSERT_EQ(f.run.cleanEntries.size(), 1u);
    EXPECT_EQ(f.run.cleanEntries[0].key, 1);
    EXPECT_FALSE(f.Has("layer_002_clean_region_001.dxf"));
    EXPECT_EQ(f.run.emptyLayers, std::vector<int32_t>{2});
    // Two neighbours such as 7 and 8 are already joined into a range, while a lone 5 stays a
    // single number.
    EXPECT_EQ(FormatLayerRuns({1, 2, 3, 5, 7, 8}), L"1~3、5、7~8");
}

TEST(TexLayerLoop, RegionPassPercentDoesNotOverflow) {
    // Passes finished over passes in total: the first of 2 × 2 gives 25. The call counts its own
    // pass as finished, so the last one reaches 100.
    EXPECT_EQ(RegionPassPercent(2, 2, 0, 0, 4), 25);
    EXPECT_EQ(RegionPassPercent(2, 2, 1, 1, 4), 100);
    // No layers means no passes to divide by, and the result is 0.
    EXPECT_EQ(RegionPassPercent(0, 2, 0, 0, 4), 0);
    // 2000 layers, 4 passes, 16384 regions: the products pass 2^31 long before the end.
    EXPECT_EQ(RegionPassPercent(2000, 4, 1999, 3, 16384), 100);
    // Layer index 999 with pass index 3 completes 4000 of 8000 passes. Scaled by 16384 regions and
    // by 100, the total is about 1.3e10, while 2^31 is about 2.1e9.
    EXPECT_EQ(RegionPassPercent(2000, 4, 999, 3, 16384), 50);
}
