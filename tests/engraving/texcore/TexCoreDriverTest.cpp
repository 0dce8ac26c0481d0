// RunTexCore on hand-made grids: result codes and gates, galvo warnings,
// progress calls of each mode, cancel, write and meta failures.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <tuple>

#include "TexTestGrids.h"
#include "document/SceneNode.h"
#include "engraving/texcore/TexCore.h"
#include "geomcore/DriverTestSupport.h"
#include "toolkit/DxfCheck.h"
#include "log/ResString.h"
#include "platform/Paths.h"
#include "platform/Text.h"

namespace fs = std::filesystem;
using drivertest::LogCapture;

namespace {

using Call = std::tuple<int, int, int, int, int, int, int>;

// Everything one run needs, with a folder of its own on disk. The defaults describe the smallest
// ordinary job: two layers of two passes, with bands, Voronoi, clean, dot, polish and galvo limits
// all off, so a test switches on just what it is about. The progress lambda holds `this`, so a
// fixture must stay where it was built; the atomic member already rules out copying and moving.
struct DriverFixture {
    SceneNode node;
    EngravingParams params;
    DxfTextBuffer dxf;
    std::vector<uint8_t> mask;
    std::vector<float> depth;
    std::vector<Call> calls;
    EngraveProgressFn progress;
    std::atomic<bool> cancel{false};
    fs::path folder;

    // The process id keeps test processes running at once out of each other's folders. Within one
    // process a name may come back, as in the loops below, so whatever an earlier fixture of that
    // name left is removed first.
    explicit DriverFixture(const std::string& name) {
        folder = fs::temp_directory_path() / ("texdrv_" + name + std::to_string(::getpid()));
        fs::remove_all(folder);
        fs::create_directories(folder);
        node = drivertest::MakeNode(drivertest::MakeBoxShape(-10, -10, 0, 20, 20, 2), L"plate");
        node.texture.enabled = true;
        // The path names no picture, so the run has just the hand-made grid below to work from.
        node.texture.texturePath = L"/nonexistent/picture.png";
        node.texture.gridDirty = false;
        node.depthGrid = textest::PlainGrid(41, 41, 20, 20);
        std::fill(node.depthGrid.heights.begin(), node.depthGrid.heights.end(), 2.0f);
        // 37 and 256 share no factor, so any 256 neighbouring cells hold each grey value once: 0,
        // 37, 74 and so on, wrapping from 222 to 3.
        for (size_t k = 0; k < node.depthGrid.grey.size(); ++k)
            node.depthGrid.grey[k] = static_cast<uint8_t>((k * 37) % 256);
        params.folder = plat::FromPath(folder);
        params.layers = 2;
        params.layerH = 0.05f;
        params.hatchCount = 2;
        params.hatchSpacing = 0.5;
        params.voronoiEnabled = false;
        params.bandScanW = params.bandScanH = 0.0;
        params.voronoiSeed = 11;
        params.cleanEnabled = false;
        params.zByLayer = false;
        params.dotEnabled = false;
        params.polishEnabled = false;
        params.galvoRangeX = params.galvoRangeY = 0;
        params.galvoRangeZMin = params.galvoRangeZMax = 0;
        progress = [this](int a, int b, int c, int d, int e, int f, int g) {
            calls.emplace_back(a, b, c, d, e, f, g);
        };
    }
    ~DriverFixture() {
        // The overload with an error code keeps a failed removal from throwing out of the
        // destructor. A symlink in the folder is removed itself, not its target.
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
    // A null `n` stands for the fixture's own node, so a run without a node has to call RunTexCore
    // directly. The cancel flag is handed over in every run made here.
    int32_t Run(SceneNode* n = nullptr, std::wstring* message = nullptr) {
        return RunTexCore(n != nullptr ? n : &node, params, &dxf, mask, depth, progress, message,
                          &cancel);
    }
    bool Has(const std::string& name) const { return fs::exists(folder / name); }
    // Counts the folder's direct entries, subfolders included, without looking inside them.
    size_t Files() const {
        return static_cast<size_t>(std::distance(fs::directory_iterator(folder), {}));
    }
};

std::string Utf8Res(uint32_t id) {
    return plat::WideToUtf8(LoadResString(id));
}

}  // namespace

// The result is the number of layers cut, or kTexCoreFailed when the run is refused. Each refusal
// is checked together with what it must leave alone, so a gate moved behind the first write or the
// buffer reset fails here.
TEST(TexCoreDriver, ResultCodesAndGates) {
    {
        DriverFixture f("null");
        EXPECT_EQ(
            RunTexCore(nullptr, f.params, &f.dxf, f.mask, f.depth, f.progress, nullptr, nullptr),
            kTexCoreFailed);
    }
    {
        // Texture off with a valid old grid: refused, nothing written, buffers kept.
        DriverFixture f("off");
        f.node.texture.enabled = false;
        // Five nines are a marker: the buffer must come back with the same size and values, since
        // a refused run may not clear it.
        f.mask.assign(5, 9);
        // With one file already there, a count of 1 afterwards shows that nothing was added and
        // the folder was not emptied.
        std::ofstream(f.folder / "keep.txt") << "x";
        LogCapture log;
        EXPECT_EQ(f.Run(), kTexCoreFailed);
        const auto rec = log.Find("TexCore.TextureDisabled");
        ASSERT_EQ(rec.size(), 1u);
        EXPECT_EQ(rec[0].ok, "0");
        EXPECT_NE(rec[0].msg.find("plate"), std::string::npos);
        EXPECT_EQ(f.Files(), 1u);
        EXPECT_EQ(f.mask, std::vector<uint8_t>(5, 9));
        EXPECT_TRUE(log.Find("TexCore.Start").empty());
    }
    struct Gate {
        int sliceMode;
        bool zByLayer;
        uint32_t id;
    };
    // Reverse order is refused for two separate reasons, each with its own message. Each case sets
    // just one of them, so the message found tells which condition fired.
    for (const Gate& g : {Gate{1, false, 43325}, Gate{0, true, 43324}}) {
        DriverFixture f("gate");
        f.params.reverseOrder = true;
        f.params.sliceMode = g.sliceMode;
        f.params.zByLayer = g.zByLayer;
        LogCapture log;
        EXPECT_EQ(f.Run(), kTexCoreFailed);
        const auto rec = log.Find("ReverseGate");
        ASSERT_EQ(rec.size(), 1u);
        EXPECT_EQ(rec[0].msg, Utf8Res(g.id));
        EXPECT_EQ(f.Files(), 0u);
    }
    {
        DriverFixture f("nocells");
        f.node.depthGrid = DepthGrid{};
        EXPECT_EQ(f.Run(), kTexCoreFailed);
    }
    {
        // No layer to cut: 0, no meta, but Start and Done.
        DriverFixture f("nolayers");
        f.params.layers = 0;
        LogCapture log;
        EXPECT_EQ(f.Run(), 0);
        EXPECT_FALSE(f.Has("engraving_meta.json"));
        EXPECT_EQ(log.Find("TexCore.Start").size(), 1u);
        EXPECT_EQ(log.Find("TexCore.Done").size(), 1u);
    }
    {
        // No folder: every layer is cut and counted, nothing is written.
        DriverFixture f("nofolder");
        f.params.folder.clear();
        f.params.layers = 3;
        // With an empty folder a file name would resolve against the working directory. Moving
        // that into the fixture's folder makes a stray file show up in Files(). The check on the
        // result is an EXPECT, so the old directory is restored even if it fails.
        const fs::path cwd = fs::current_path();
        fs::current_path(f.folder);
        EXPECT_EQ(f.Run(), 3);
        fs::current_path(cwd);
        EXPECT_EQ(f.Files(), 0u);
    }
}

TEST(TexCoreDriver, GalvoWarnings) {
    struct Case {
        const char* name;
        double zMin, zMax, x, y, scanW, scanH;
        std::vector<std::string> acts;
    };
    // The stack is 2 × 0.05 mm deep; surface heights 2 mm, so Z spans 1.9 .. 2.
    const Case cases[] = {
        {"all inside", -10, 10, 100, 100, 50, 50, {}},
        {"stack deeper than 85 % of the stroke",
         1.0,
         1.1,
         0,
         0,
         0,
         0,
         {"GalvoRangeWarn", "GalvoZAbsWarn"}},
        {"Z range outside the stroke", -1, 2.2, 0, 0, 0, 0, {"GalvoZAbsWarn"}},
        {"scan field larger than the galvo", 0, 0, 10, 10, 15, 5, {"GalvoXYWarn"}},
    };
    // For the stroke 1.0 .. 1.1, 85 % of 0.1 mm is 0.085 mm, less than the 0.1 mm stack, and 1.9
    // .. 2 lies outside it too, hence two warnings. In the last case 15 over 10 in X is enough,
    // though 5 fits in Y, and Z limits of 0 and 0 raise nothing.
    for (const Case& c : cases) {
        DriverFixture f("galvo");
        f.params.galvoRangeZMin = c.zMin;
        f.params.galvoRangeZMax = c.zMax;
        f.params.galvoRangeX = c.x;
        f.params.galvoRangeY = c.y;
        f.params.bandScanW = c.scanW;
        f.params.bandScanH = c.scanH;
        LogCapture log;
        // The warnings do not stop the run: both layers are still cut.
        EXPECT_EQ(f.Run(), 2) << c.name;
        std::vector<std::string> acts;
        // Names are gathered in this fixed order, not in the order logged, so a case's `acts` must
        // be listed the same way.
        for (const char* a : {"GalvoRangeWarn", "GalvoZAbsWarn", "GalvoXYWarn"})
            if (!log.Find(a).empty()) acts.push_back(a);
        EXPECT_EQ(acts, c.acts) << c.name;
    }
}

// A call carries layer, layer count, pass, pass count, percent, and two cell numbers that stay 0
// and 1 without bands.
TEST(TexCoreDriver, ProgressCallsOfEachMode) {
    {
        // Here the call comes before its pass and gives the share already done: at layer 2, pass
        // 1, two of four passes are finished, so 50. A closing call brings 100.
        DriverFixture f("whole");
        ASSERT_EQ(f.Run(), 2);
        const std::vector<Call> want = {{1, 2, 1, 2, 0, 0, 1},
                                        {1, 2, 2, 2, 25, 0, 1},
                                        {2, 2, 1, 2, 50, 0, 1},
                                        {2, 2, 2, 2, 75, 0, 1},
                                        {2, 2, 2, 2, 100, 0, 1}};
        EXPECT_EQ(f.calls, want);
    }
    {
        // Bands of 10 × 10 mm: four cells, one call after each pass.
        DriverFixture f("bands");
        f.params.bandScanW = f.params.bandScanH = 10.0;
        ASSERT_EQ(f.Run(), 2);
        // The percent now includes the pass just made, so the first call says 25 and the fourth
        // 100. The closing call repeats 100 in the whole-layer form, with cells 0 and 1.
        const std::vector<Call> want = {{1, 2, 1, 2, 25, 4, 4},
                                        {1, 2, 2, 2, 50, 4, 4},
                                        {2, 2, 1, 2, 75, 4, 4},
                                        {2, 2, 2, 2, 100, 4, 4},
                                        {2, 2, 2, 2, 100, 0, 1}};
        EXPECT_EQ(f.calls, want);
    }
    {
        DriverFixture f("voronoi");
        f.params.voronoiEnabled = true;
        f.params.voronoiNRegions = 3;
        f.params.bandScanW = f.params.bandScanH = 10.0;
        ASSERT_EQ(f.Run(), 2);
        ASSERT_EQ(f.calls.size(), 5u);
        // The number of Voronoi cells is not pinned, only that there are some. Pass and percent
        // follow the same course as with bands; the fifth call is left out of the loop.
        for (size_t k = 0; k < 4; ++k) {
            EXPECT_EQ(std::get<2>(f.calls[k]), static_cast<int>(k % 2) + 1);
            EXPECT_EQ(std::get<4>(f.calls[k]), static_cast<int>(k + 1) * 25);
            EXPECT_GT(std::get<6>(f.calls[k]), 0);
        }
    }
    {
        // Clean layer (-1), dot layer and one polish pass (-2) at 50 %.
        DriverFixture f("finish");
        f.params.hatchCount = 1;
        f.params.cleanEnabled = true;
        f.params.cleanInterval = 2;
        f.params.dotEnabled = true;
        f.params.dotLayers = 1;
        f.params.dotCount = 50;
        f.params.dotDensity = 0;
        f.params.polishEnabled = true;
        f.params.polishPasses = 1;
        f.params.polishSpacing = 0.5;
        // The dot layer is not counted in the result, which stays 2, but it reports as layer 3 of
        // 3: two thirds done, cut down to 66. The clean call leaves the percent at 50, and the
        // polish call counts afresh as 1 of 1.
        ASSERT_EQ(f.Run(), 2);
        const std::vector<Call> want = {{1, 2, 1, 1, 0, 0, 1},   {2, 2, 1, 1, 50, 0, 1},
                                        {2, 2, -1, 1, 50, 0, 1}, {2, 2, 1, 1, 100, 0, 1},
                                        {3, 3, 1, 1, 66, 0, 1},  {3, 3, 1, 1, 100, 0, 1},
                                        {1, 1, -2, 1, 50, 0, 1}};
        EXPECT_EQ(f.calls, want);
        EXPECT_TRUE(f.Has("polish_pass_00.dxf"));
        EXPECT_TRUE(f.Has("polish_pass_00_region_001.dxf"));
        EXPECT_TRUE(f.Has("layer_003_pass_1.dxf"));
        EXPECT_TRUE(f.Has("engraving_meta.json"));
    }
}

TEST(TexCoreDriver, CancelInTheFirstLayer) {
    DriverFixture f("cancel");
    // The flag goes up in the very first call, before pass 1 is cut. That pass is still finished
    // and written, but the layer needs a second one, so the record counts 0 layers done.
    f.progress = [&](int, int, int, int, int, int, int) { f.cancel = true; };
    LogCapture log;
    EXPECT_EQ(f.Run(), kTexCoreCancelled);
    const auto rec = log.Find("TexCore.Cancelled");
    ASSERT_EQ(rec.size(), 1u);
    EXPECT_EQ(rec[0].params, "{\"layersDone\":0,\"total\":2}");
    EXPECT_FALSE(f.Has("engraving_meta.json"));
    EXPECT_TRUE(f.Has("layer_001_pass_1.dxf"));  // the finished pass stays
    // Capacity is checked because clearing a buffer would bring its size to 0 and still keep the
    // memory.
    EXPECT_LT(f.dxf.text().capacity(), 64u);     // storage given back
    EXPECT_EQ(f.mask.capacity(), 0u);
}

TEST(TexCoreDriver, WriteFailuresStopTheRunWithoutMeta) {
    struct Case {
        const char* name;
        int setup;  // 0 /dev/full, 1 folder below a file, 2 short write
    };
    for (const Case& c :
         {Case{"/dev/full", 0}, Case{"folder below a file", 1}, Case{"short write", 2}}) {
        DriverFixture f("fail");
        f.params.voronoiEnabled = c.setup == 2;
        f.params.voronoiNRegions = 3;
        f.params.bandScanW = f.params.bandScanH = c.setup == 2 ? 10.0 : 0.0;
        std::string file = "layer_002_pass_1.dxf";
        // Opening the link works, but writing to /dev/full reports a full disk. As it sits on
        // layer 2, the failure comes after layer 1 has been written.
        if (c.setup == 0) fs::create_symlink("/dev/full", f.folder / file);
        if (c.setup == 3) {
            // The whole-layer file is written, its region copy cannot be.
            file = "layer_001_pass_2_region_001.dxf";
            fs::create_directories(f.folder / file / "occupied");
        }
        if (c.setup == 1) {
            // `sub` is a regular file, so no path below it can be created or opened.
            std::ofstream(f.folder / "sub") << "x";
            f.params.folder = plat::FromPath(f.folder / "sub" / "");
            file = "sub/layer_001_pass_1.dxf";
        }
        drivertest::RunObserver boxes;
        LogCapture log;
        // The limit is static and outlives the fixture, so it is lifted right after the run,
        // before an ASSERT can leave the test.
        if (c.setup == 2) DxfTextBuffer::SetWriteLimitForTest(200);
        const int32_t r = f.Run();
        DxfTextBuffer::SetWriteLimitForTest(-1);
        EXPECT_EQ(r, kTexCoreFailed) << c.name;
        const auto rec = log.Find("TexCore.WriteFailed");
        ASSERT_EQ(rec.size(), 1u) << c.name;
        if (c.setup != 2) {
            EXPECT_NE(rec[0].params.find(file), std::string::npos) << rec[0].params;
        }
        EXPECT_FALSE(f.Has("engraving_meta.json")) << c.name;
        EXPECT_TRUE(log.Find("TexCore.Done").empty()) << c.name;
        EXPECT_EQ(boxes.boxes, 0) << c.name;
        EXPECT_EQ(f.mask.capacity(), 0u) << c.name;
    }
}

TEST(TexCoreDriver, FailedMetaWriteIsAFailure) {
    DriverFixture f("meta");
    // A folder with something in it holds the meta file's name, so the file can neither be opened
    // for writing nor renamed into place. Unlike a failed layer write, this still logs Done,
    // marked as not ok.
    fs::create_directories(f.folder / "engraving_meta.json" / "blocker");
    LogCapture log;
    EXPECT_EQ(f.Run(), kTexCoreFailed);
    const auto done = log.Find("TexCore.Done");
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].ok, "0");
}

TEST(TexCoreDriver, StartRecordIsValidJsonForAnyName) {
    DriverFixture f("start");
    // The 600 characters take 1800 bytes in UTF-8 and must arrive uncut. The quotes need escaping,
    // and so does the final backslash, which would otherwise swallow the string's closing quote.
    f.node.name = std::wstring(600, L'名') + L"\"quoted\" and ending in \\";
    // Four values out of range: the record must show what replaces them, 0.1 for the spacing, 0.5
    // for the step, 0 for the minimum length and 1 for the count, and the run still cuts both
    // layers.
    f.params.hatchSpacing = 0;
    f.params.hatchStep = 0;
    f.params.hatchMinLen = -1;
    f.params.hatchCount = 0;
    LogCapture log;
    ASSERT_EQ(f.Run(), 2);
    const auto rec = log.Find("TexCore.Start");
    ASSERT_EQ(rec.size(), 1u);
    const std::string& p = rec[0].params;
    dxfcheck::JsonValue v;
    ASSERT_TRUE(dxfcheck::ParseJson(p, v)) << p;
    EXPECT_EQ(v.Get("node")->str, plat::WideToUtf8(f.node.name));
    EXPECT_DOUBLE_EQ(v.Get("hatchSpc")->num, 0.1);
    EXPECT_DOUBLE_EQ(v.Get("hatchStep")->num, 0.5);
    EXPECT_DOUBLE_EQ(v.Get("hatchMin")->num, 0.0);
    EXPECT_DOUBLE_EQ(v.Get("hatchCnt")->num, 1);
    EXPECT_NE(p.find("\"dotDensity\":"), std::string::npos);
}
