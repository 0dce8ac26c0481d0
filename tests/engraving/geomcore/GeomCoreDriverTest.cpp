// End-to-end runs of RunGeomCore on real parts, checked by independent
// readers (json, ezdxf through folder_check.py).
#include <BRepAlgoAPI_Cut.hxx>
#include <BRepBuilderAPI_MakeEdge.hxx>
#include <BRepBuilderAPI_MakeWire.hxx>
#include <BRepPrimAPI_MakeCylinder.hxx>
#include <BRepPrimAPI_MakeSphere.hxx>
#include <BRepPrimAPI_MakeTorus.hxx>
#include <BRep_Builder.hxx>
#include <Bnd_Box.hxx>
#include <BRep_Tool.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Compound.hxx>
#include <TopoDS_Edge.hxx>
#include <gp_Ax2.hxx>
#include <gp_Circ.hxx>
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <thread>
#include <vector>

#include "DriverTestSupport.h"
#include "document/ShapeBoxCache.h"
#include "GeomTestShapes.h"
#include "engraving/geomcore/GeomCoreDriver.h"
#include "engraving/geomcore/GeomVuvezaProvider.h"
#include "engraving/geomcore/RunEstimate.h"
#include "engraving/geomcore/SectionFaceMeshDetail.h"
#include "engraving/toolkit/BandLayout.h"
#include "platform/Files.h"
#include "platform/Number.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using namespace drivertest;

namespace {

constexpr double kZTolerance = 1.5e-4;  // mm; the meta writes Z with 4 decimals

enum class Part { Box, Sphere, Screw, Stl };
enum class Mode { Whole, Voronoi, Band };

TopoDS_Shape ShapeOf(Part part) {
    switch (part) {
        case Part::Box:
            return MakeBoxShape(3.0, -2.0, 0.0, 10.0, 8.0, 2.0);
        case Part::Sphere:
            return MakeSphereShape(5.0);
        case Part::Screw:
            return LoadStepShape(testsupport::OcctDataPath("step/screw.step"));
        case Part::Stl:
            return LoadStlShape(testsupport::OcctDataPath("stl/shape.stl"));
    }
    return {};
}

void ApplyMode(EngravingParams& p, Mode mode) {
    const double size = p.hatchSpacing * 30.0;
    if (mode == Mode::Voronoi) {
        p.voronoiEnabled = true;
        p.bandScanW = p.bandScanH = size / 2.0;
    } else if (mode == Mode::Band) {
        p.bandScanW = p.bandScanH = size / 2.5;
    }
}

// LayerZ of the provider the driver builds for these settings.
std::vector<double> ExpectedLayerZ(const SceneNode& node, const EngravingParams& p) {
    GeomVuvezaProvider provider(BuildAnalysisWorldShape(node), TopoDS_Shape(), p.machineMode,
                                p.zTop, p.zBottom, p.layerH, std::max(0, p.layers), p.stockPadMm,
                                p.contourOffsetMm, 0.05, 5.0, {});
    std::vector<double> z;
    for (int i = 0; i < provider.LayerCount(); ++i) z.push_back(provider.LayerZ(i));
    return z;
}

struct RunCase {
    const char* name;
    Part part;
    Mode mode;
    int machineMode;  // 0 additive, 1 subtractive
    bool dots, clean, polish;
};

const RunCase kRunCases[] = {
    // Box: every mode, both machine modes, all side layers.
    {"BoxWholeSub", Part::Box, Mode::Whole, 1, true, true, true},
    {"BoxVoronoiAdd", Part::Box, Mode::Voronoi, 0, true, true, true},
    {"BoxBandSub", Part::Box, Mode::Band, 1, true, true, true},
    {"BoxBandAdd", Part::Box, Mode::Band, 0, true, false, true},
    // Sphere: curved sections, every mode.
    {"SphereVoronoiSub", Part::Sphere, Mode::Voronoi, 1, true, true, true},
    {"SphereWholeAdd", Part::Sphere, Mode::Whole, 0, true, true, true},
    {"SphereBandSub", Part::Sphere, Mode::Band, 1, true, true, true},
    // The sample STEP model, every mode.
    {"ScrewWholeAdd", Part::Screw, Mode::Whole, 0, true, false, true},
    {"ScrewVoronoiSub", Part::Screw, Mode::Voronoi, 1, false, true, true},
    {"ScrewBandAdd", Part::Screw, Mode::Band, 0, true, true, true},
    // A mesh part (STL): the mesh section path and mesh polish, every mode.
    {"StlBandAdd", Part::Stl, Mode::Band, 0, true, true, true},
    {"StlWholeSub", Part::Stl, Mode::Whole, 1, true, false, true},
    {"StlVoronoiAdd", Part::Stl, Mode::Voronoi, 0, true, true, true},
};

void PrintTo(const RunCase& c, std::ostream* os) {
    *os << c.name;
}

class GeomCoreRunTest : public ::testing::TestWithParam<RunCase> {};

}  // namespace

TEST_P(GeomCoreRunTest, LeavesACompleteFolder) {
    const RunCase& c = GetParam();
    testsupport::TempDir dir;
    const TopoDS_Shape shape = ShapeOf(c.part);
    ASSERT_FALSE(shape.IsNull());
    SceneNode node = MakeNode(shape, L"part \"A\"");
    EngravingParams p = SmallParams(node, dir.path());
    p.machineMode = c.machineMode;
    ApplyMode(p, c.mode);
    p.dotEnabled = c.dots;
    p.cleanEnabled = c.clean;
    p.cleanInterval = 2;
    p.polishEnabled = c.polish;
    const std::vector<double> layerZ = ExpectedLayerZ(node, p);
    ASSERT_FALSE(layerZ.empty());

    RunObserver observer;
    DxfTextBuffer buffer;
    std::atomic<bool> cancel{false};
    int32_t stop = 7;
    int calls = 0, lastPercent = 0, lastPass = 0;
    bool percentInRange = true;
    std::map<std::pair<int, int>, int> regionsTold;  // (layer, pass): the regions a pass counts
    EngraveProgressFn progress = [&](int layer, int, int pass, int, int percent, int, int regions) {
        ++calls;
        percentInRange = percentInRange && percent >= 0 && percent <= 100;
        lastPercent = percent;
        lastPass = pass;
        if (pass > 0 && regions > 1) regionsTold[{layer, pass}] = regions;
    };
    const int32_t result = RunGeomCore(&node, p, &buffer, progress, &cancel, &stop);

    ASSERT_EQ(result, static_cast<int32_t>(layerZ.size())) << "stop layer " << stop;
    EXPECT_EQ(stop, -1);
    EXPECT_EQ(observer.boxes, 0);
    EXPECT_GT(calls, 0);
    EXPECT_TRUE(percentInRange);
    // The run ends on its closing step, past the layers and their finish.
    EXPECT_EQ(lastPass, kEngraveClosingPass);
    EXPECT_EQ(lastPercent, 100);
    EXPECT_EQ(RunObserver::OpCount("GeomCore.Done"), 1);
    // A band pass counts the cells it writes files for, not the whole grid;
    // with a dozen lines a cell here, the moved seams may miss a cell or
    // two that they could reach.
    EXPECT_EQ(regionsTold.empty(), c.mode == Mode::Whole);
    if (c.mode == Mode::Band)
        for (const auto& [at, regions] : regionsTold) {
            const std::string files =
                plat::CFormat("layer_%03d_pass_%d_region_*.dxf", at.first, at.second);
            const size_t written = plat::ListWildcard(dir.path(), files).size();
            EXPECT_GE(static_cast<size_t>(regions), written) << files;
            EXPECT_LE(static_cast<size_t>(regions), written + 2) << files;
        }

    const FolderReport r = CheckFolder(dir.path());
    if (std::getenv("ORVO_DRIVER_TEST_VERBOSE") != nullptr) std::printf("%s\n", r.raw.c_str());
    ASSERT_TRUE(r.meta) << r.raw;
    EXPECT_TRUE(r.errors.empty()) << r.raw;
    EXPECT_GT(r.V("main"), 0);
    EXPECT_EQ(r.V("n_layers"), static_cast<long long>(layerZ.size()));
    if (c.clean) {
        EXPECT_GT(r.V("clean"), 0) << r.raw;
    }
    if (c.polish) {
        EXPECT_GT(r.V("polish"), 0) << r.raw;
    }
    if (c.dots && c.part == Part::Box) {
        EXPECT_GT(r.V("dots"), 0) << r.raw;
    }
    if (c.mode == Mode::Voronoi) {
        EXPECT_EQ(r.V("base_seed"), 42);
    }
    if (c.part == Part::Box) {
        // The analysis meshed its own copy, never the scene's shape.
        for (TopExp_Explorer ex(node.shape, TopAbs_FACE); ex.More(); ex.Next()) {
            TopLoc_Location loc;
            EXPECT_TRUE(BRep_Tool::Triangulation(TopoDS::Face(ex.Current()), loc).IsNull());
        }
    }
    ASSERT_EQ(r.z.size(), layerZ.size());
    for (size_t i = 0; i < layerZ.size(); ++i) EXPECT_NEAR(r.z[i], layerZ[i], kZTolerance) << i;
}

INSTANTIATE_TEST_SUITE_P(Parts, GeomCoreRunTest, ::testing::ValuesIn(kRunCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A part whose lower layers fill the whole stock (a base plate): the first
// layer whose passes write nothing stops a subtractive run after its clean layer.
TEST(GeomCoreDriver, SubtractiveRunStopsAtTheBasePlate) {
    testsupport::TempDir dir;
    // A 4 mm post on a 1 mm plate; the stock is the plate's outline (pad 0).
    TopoDS_Compound both;
    BRep_Builder b;
    b.MakeCompound(both);
    b.Add(both, MakeBoxShape(0, 0, 0, 10, 10, 1));
    b.Add(both, MakeBoxShape(3, 3, 1, 4, 4, 4));
    SceneNode node = MakeNode(both, L"post");
    EngravingParams p = SmallParams(node, dir.path());
    p.layerH = 0.5f;
    p.machineMode = 1;
    p.stockPadMm = 0.0;
    p.cleanEnabled = true;
    p.cleanInterval = 100;  // only the forced clean layer of the last layer
    p.cleanLastLayer = true;
    int32_t stop = 0;
    const int32_t result = RunGeomCore(&node, p, nullptr, {}, nullptr, &stop);
    // Layers 0..7 cut the post (8 × 0.5 mm); layer 8 is the first plate layer.
    EXPECT_EQ(stop, 8);
    EXPECT_EQ(result, 9);
    const FolderReport r = CheckFolder(dir.path());
    EXPECT_TRUE(r.errors.empty()) << r.raw;
    EXPECT_EQ(r.V("n_layers"), 9);
    EXPECT_EQ(r.V("layer_rows"), 9);
    EXPECT_EQ(r.V("clean"), 0) << "the stop layer's clean layer has nothing to hatch";
    EXPECT_FALSE(fs::exists(dir / "layer_010_pass_1.dxf"));
}

// The same as a mesh, whose layers workers make ahead of the driver with
// more than one thread: they may have made layers past the base plate, but
// the run stops there all the same and leaves no file of them.
TEST(GeomCoreDriver, SubtractiveMeshRunStopsAtTheBasePlateWhileLayersAreMadeAhead) {
    TopoDS_Compound both;
    BRep_Builder b;
    b.MakeCompound(both);
    b.Add(both, geomtest::MeshBox(0, 0, 0, 10, 10, 1));
    b.Add(both, geomtest::MeshBox(3, 3, 1, 4, 4, 4));
    for (const int threads : {1, 2, 8}) {
        SCOPED_TRACE(threads);
        testsupport::TempDir dir;
        SceneNode node = MakeNode(both, L"post");
        EngravingParams p = SmallParams(node, dir.path());
        p.layerH = 0.5f;
        p.machineMode = 1;
        p.stockPadMm = 0.0;
        int32_t stop = 0;
        const int before = omp_get_max_threads();
        omp_set_num_threads(threads);
        const int32_t result = RunGeomCore(&node, p, nullptr, {}, nullptr, &stop);
        omp_set_num_threads(before);
        EXPECT_EQ(stop, 8);
        EXPECT_EQ(result, 9);
        EXPECT_TRUE(fs::exists(dir / "layer_008_pass_1.dxf"));
        EXPECT_FALSE(fs::exists(dir / "layer_009_pass_1.dxf"));
        EXPECT_FALSE(fs::exists(dir / "layer_010_pass_1.dxf"));
        const FolderReport r = CheckFolder(dir.path());
        EXPECT_TRUE(r.errors.empty()) << r.raw;
        EXPECT_EQ(r.V("n_layers"), 9);
    }
}

// A cancel raised while layer 3 is processed lets layer 3 finish, stops at
// the head of layer 4, and leaves the written files but no meta.
TEST(GeomCoreDriver, CancelStopsAtTheNextLayerHead) {
    testsupport::TempDir dir;
    SceneNode node = MakeNode(MakeBoxShape(0, 0, 0, 10, 10, 4), L"box");
    EngravingParams p = SmallParams(node, dir.path(), 8);
    p.dotEnabled = true;
    p.polishEnabled = true;
    std::atomic<bool> cancel{false};
    EngraveProgressFn progress = [&](int layer, int, int pass, int, int, int, int) {
        if (layer == 3 && pass == 0) cancel = true;
    };
    RunObserver observer;
    LogCapture log;
    const int32_t result = RunGeomCore(&node, p, nullptr, progress, &cancel, nullptr);
    EXPECT_EQ(result, kGeomCoreCancelled);
    EXPECT_EQ(RunObserver::OpCount("GeomCore.Cancelled"), 1);
    const auto cancelled = log.Find("GeomCore.Cancelled");
    ASSERT_EQ(cancelled.size(), 1u);
    EXPECT_EQ(cancelled[0].ok, "0");
    EXPECT_EQ(cancelled[0].msg, "使用者取消 3D 成型分析（已完成 3/8 層）");
    EXPECT_EQ(cancelled[0].params, "{\"layersDone\":3,\"total\":8}");
    EXPECT_EQ(RunObserver::OpCount("GeomCore.Done"), 0);
    EXPECT_FALSE(fs::exists(dir / "engraving_meta.json"));
    EXPECT_TRUE(fs::exists(dir / "layer_003_pass_1_region_001.dxf"));
    EXPECT_FALSE(fs::exists(dir / "layer_004_pass_1.dxf"));
    // The dot phase does not look at the flag: the dot layer follows layer 8.
    EXPECT_TRUE(fs::exists(dir / "layer_009_pass_1_region_001.dxf"));
}

namespace {

// 30 spheres at fine chords: a face mesh of seconds, made of many faces.
SceneNode ThirtySpheres(const fs::path& folder, EngravingParams& p) {
    BRep_Builder builder;
    TopoDS_Compound spheres;
    builder.MakeCompound(spheres);
    for (int i = 0; i < 30; ++i)
        builder.Add(
            spheres,
            BRepPrimAPI_MakeSphere(gp_Pnt(25.0 * (i % 6), 25.0 * (i / 6), 10.0), 10.0).Shape());
    SceneNode node = MakeNode(spheres, L"spheres");
    p = SmallParams(node, folder, 4);
    p.hatchSpacing = 0.008;  // the finest section tolerance: the mesh fills its budget
    p.dotEnabled = p.polishEnabled = true;
    return node;
}

// A torus 60 m across: one face, meshed for some fifteen seconds, in steps
// of which the kernel's first triangulation (its Delaunay over every node
// of the face at once) runs up to a second with no break in it, several
// on a loaded machine.
SceneNode LargeTorus(const fs::path& folder, EngravingParams& p) {
    SceneNode node = MakeNode(BRepPrimAPI_MakeTorus(25000.0, 5000.0).Shape(), L"torus");
    p = SmallParams(node, folder, 4);  // its sections at the 0.05 mm tolerance
    return node;
}

}  // namespace

// A cancel raised at the first report of a long set-up ends the run there,
// whatever the run's thread count (with one thread too the face mesh runs
// beside the waiting set-up): the set-up reports under its own pass, stops
// waiting for the face mesh at its next tick (a tenth of a second; the mesh
// is left to stop at its own next break), no layer is started or written,
// and the cancel is recorded.
TEST(GeomCoreDriver, CancelDuringTheSetUpStopsIt) {
    struct Case {
        const char* name;
        SceneNode (*part)(const fs::path&, EngravingParams&);
        int threads;
    };
    // Uncancelled, the spheres' set-up gives some sixty ticks, the torus'
    // some hundred and fifty.
    const Case cases[] = {{"thirty spheres", ThirtySpheres, 8},
                          {"torus of 60 m", LargeTorus, 8},
                          {"thirty spheres, one thread", ThirtySpheres, 1},
                          {"torus of 60 m, one thread", LargeTorus, 1}};
    struct ThreadsBack {
        int threads = omp_get_max_threads();
        ~ThreadsBack() { omp_set_num_threads(threads); }
    } threadsBack;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        omp_set_num_threads(c.threads);
        testsupport::TempDir dir;
        EngravingParams p;
        SceneNode node = c.part(dir.path(), p);
        ASSERT_FALSE(node.shape.IsNull());
        std::atomic<bool> cancel{false};
        int setUpReports = 0, reportsAfterCancel = 0, layerReports = 0;
        EngraveProgressFn progress = [&](int layer, int layerCount, int pass, int, int percent, int,
                                         int) {
            if (pass != kEngraveSetUpPass) {
                ++layerReports;
                return;
            }
            EXPECT_EQ(layer, 0);
            EXPECT_EQ(layerCount, 1);
            EXPECT_GE(percent, 0);
            EXPECT_LE(percent, 100);
            if (cancel) ++reportsAfterCancel;
            ++setUpReports;
            cancel = true;
        };
        LogCapture log;
        const int32_t result = RunGeomCore(&node, p, nullptr, progress, &cancel, nullptr);
        EXPECT_EQ(result, kGeomCoreCancelled);
        EXPECT_GE(setUpReports, 1);
        EXPECT_LE(reportsAfterCancel, 1);
        EXPECT_EQ(layerReports, 0);
        EXPECT_TRUE(fs::is_empty(dir.path()));
        const auto cancelled = log.Find("GeomCore.Cancelled");
        ASSERT_EQ(cancelled.size(), 1u);
        EXPECT_EQ(cancelled[0].ok, "0");
        EXPECT_EQ(cancelled[0].params.rfind("{\"layersDone\":0,", 0), 0u) << cancelled[0].params;
        EXPECT_TRUE(log.Find("GeomCore.Ready").empty());
    }
}

// A cancel raised while a region pass of a large layer is being written
// (thousands of lines, looked at between chunks) cuts that pass short. The
// layer it cut is not done: it is not counted, leaves no region file, is
// not taken for the base plate a subtractive run stops at, and the run's
// unfinished output is not judged as a hatch that wrote nothing. Meanwhile
// the pass counts through its regions instead of showing region 0.
TEST(GeomCoreDriver, CancelInsideARegionPassLeavesThatLayerUndone) {
    for (const bool voronoi : {false, true}) {
        for (const int cancelAt : {1, 2}) {
            SCOPED_TRACE(std::string(voronoi ? "voronoi" : "band") + ", cancel in layer " +
                         std::to_string(cancelAt));
            testsupport::TempDir dir;
            SceneNode node = MakeNode(MakeBoxShape(0, 0, 0, 10, 10, 4), L"box");
            EngravingParams p = SmallParams(node, dir.path(), 4);
            p.machineMode = 1;
            p.hatchSpacing = 0.002;  // some 7,000 lines a pass: several chunks
            p.bandScanW = p.bandScanH = 4.0;
            p.voronoiEnabled = voronoi;
            std::atomic<bool> cancel{false};
            int regionCount = 0, layer1Count = 0, zeroRegions = 0, lastRegion = 0, lastLayer = 0,
                backwards = 0;
            std::vector<int> layer1Regions;
            EngraveProgressFn progress = [&](int layer, int, int pass, int, int, int region,
                                             int regions) {
                if (pass <= 0 || regions <= 1) return;
                regionCount = regions;
                if (layer != lastLayer) lastRegion = 0;
                lastLayer = layer;
                if (region == 0) {
                    // Only the closing report of a whole pass names no region.
                    if (lastRegion != regions) ++zeroRegions;
                } else {
                    if (region < lastRegion) ++backwards;
                    lastRegion = region;
                    if (layer == 1) {
                        layer1Regions.push_back(region);
                        layer1Count = regions;
                    }
                }
                if (layer == cancelAt) cancel = true;
            };
            int32_t stopLayer = 99;
            LogCapture log;
            EXPECT_EQ(RunGeomCore(&node, p, nullptr, progress, &cancel, &stopLayer),
                      kGeomCoreCancelled);
            const auto cancelled = log.Find("GeomCore.Cancelled");
            ASSERT_EQ(cancelled.size(), 1u);
            EXPECT_EQ(cancelled[0].params,
                      "{\"layersDone\":" + std::to_string(cancelAt - 1) + ",\"total\":4}");
            EXPECT_EQ(stopLayer, -1) << "a cut pass taken for the base plate";
            EXPECT_TRUE(log.Find("GeomCore.NoHatchOutput").empty());
            EXPECT_TRUE(log.Find("GeomCore.HatchEmpty").empty());
            for (int layer = 1; layer <= 2; ++layer) {
                const std::string pattern =
                    "layer_00" + std::to_string(layer) + "_pass_1_region_*.dxf";
                EXPECT_EQ(plat::ListWildcard(dir.path(), pattern).empty(), layer >= cancelAt)
                    << pattern;
            }
            EXPECT_FALSE(fs::exists(dir / "engraving_meta.json"));
            ASSERT_GT(regionCount, 1);
            EXPECT_EQ(zeroRegions, 0);
            EXPECT_EQ(backwards, 0);
            ASSERT_FALSE(layer1Regions.empty());
            if (cancelAt == 2) {
                EXPECT_EQ(layer1Regions.back(), layer1Count);
                EXPECT_LT(layer1Regions.front(), layer1Count);
            }
        }
    }
}

// With a fixed seed the whole folder is the same at any thread count.
TEST(GeomCoreDriver, SameFolderWithOneAndEightThreads) {
    for (Mode mode : {Mode::Whole, Mode::Voronoi, Mode::Band}) {
        std::map<std::string, std::string> folders[2];
        const int threads[2] = {1, 8};
        for (int t = 0; t < 2; ++t) {
            testsupport::TempDir dir;
            SceneNode node = MakeNode(MakeSphereShape(5.0), L"sphere");
            EngravingParams p = SmallParams(node, dir.path());
            ApplyMode(p, mode);
            p.hatchCount = 2;
            p.dotEnabled = p.cleanEnabled = p.polishEnabled = true;
            p.cleanInterval = 2;
            p.polishPasses = 2;
            p.polishJitter = 0.3;
            const int before = omp_get_max_threads();
            omp_set_num_threads(threads[t]);
            const int32_t result = RunGeomCore(&node, p, nullptr, {}, nullptr, nullptr);
            omp_set_num_threads(before);
            ASSERT_GT(result, 0);
            folders[t] = ReadFolder(dir.path());
        }
        ASSERT_EQ(folders[0].size(), folders[1].size());
        for (const auto& [name, bytes] : folders[0]) {
            auto it = folders[1].find(name);
            ASSERT_NE(it, folders[1].end()) << name;
            EXPECT_TRUE(it->second == bytes) << name << " differs";
        }
    }
}

// voronoiSeed 0 takes one seed for the whole run: a run with that seed set
// explicitly (read back from the meta) gives the same passes, dots and polish.
TEST(GeomCoreDriver, SeedZeroUsesOneSeedForEveryPartition) {
    testsupport::TempDir a, b;
    SceneNode node = MakeNode(MakeBoxShape(0, 0, 0, 12, 9, 2), L"box");
    EngravingParams p = SmallParams(node, a.path());
    ApplyMode(p, Mode::Voronoi);
    p.voronoiSeed = 0;
    p.dotEnabled = p.polishEnabled = true;
    ASSERT_GT(RunGeomCore(&node, p, nullptr, {}, nullptr, nullptr), 0);
    const FolderReport ra = CheckFolder(a.path());
    ASSERT_TRUE(ra.errors.empty()) << ra.raw;
    const long long seed = ra.V("base_seed");
    ASSERT_GT(seed, 0);

    p.folder = plat::FromPath(b.path());
    p.voronoiSeed = static_cast<uint32_t>(seed);
    ASSERT_GT(RunGeomCore(&node, p, nullptr, {}, nullptr, nullptr), 0);
    auto fa = ReadFolder(a.path()), fb = ReadFolder(b.path());
    ASSERT_EQ(fa.size(), fb.size());
    for (const auto& [name, bytes] : fa)
        if (name != "engraving_meta.json") {
            EXPECT_TRUE(fb[name] == bytes) << name;
        }
}

// A machine mode other than 0 and 1 is the subtractive mode everywhere.
TEST(GeomCoreDriver, MachineModeTwoRunsAsSubtractive) {
    testsupport::TempDir a, b;
    SceneNode node = MakeNode(MakeBoxShape(0, 0, 0, 10, 10, 2), L"box");
    EngravingParams p = SmallParams(node, a.path());
    ApplyMode(p, Mode::Voronoi);
    p.polishEnabled = true;
    p.machineMode = 2;
    ASSERT_GT(RunGeomCore(&node, p, nullptr, {}, nullptr, nullptr), 0);
    p.folder = plat::FromPath(b.path());
    p.machineMode = 1;
    ASSERT_GT(RunGeomCore(&node, p, nullptr, {}, nullptr, nullptr), 0);
    EXPECT_EQ(ReadFolder(a.path()), ReadFolder(b.path()));
}

// Settings that cannot be partitioned or tiled end the run with an error
// before any file is written.
TEST(GeomCoreDriver, RefusedPartitionOrTilingIsAnError) {
    struct Case {
        const char* name;
        std::function<void(EngravingParams&)> apply;
        const char* record;
    } cases[] = {
        {"TooManyAutoRegions",
         [](EngravingParams& p) {
             p.voronoiEnabled = true;
             p.voronoiNRegions = 0;
             p.bandScanW = p.bandScanH = 0.05;
         },
         "GeomCore.PartitionRefused"},
        {"BandGridPastItsCap", [](EngravingParams& p) { p.bandScanW = p.bandScanH = 0.001; },
         "GeomCore.BandRefused"},
    };
    for (const Case& c : cases) {
        testsupport::TempDir dir;
        SceneNode node = MakeNode(MakeBoxShape(0, 0, 0, 10, 10, 2), L"box");
        EngravingParams p = SmallParams(node, dir.path());
        c.apply(p);
        RunObserver observer;
        EXPECT_EQ(RunGeomCore(&node, p, nullptr, {}, nullptr, nullptr), kGeomCoreFailed) << c.name;
        EXPECT_EQ(RunObserver::OpCount(c.record), 1) << c.name;
        EXPECT_TRUE(fs::is_empty(dir.path())) << c.name;
    }
}

// A scan field so small that the part needs a grid past the caps is told to
// the operator with the part, the field and the grid, not as a bare failure
// (a 3 km bar on the default 100 mm field ended on "analysis failed").
TEST(GeomCoreDriver, BandGridPastItsCapNamesTheGrid) {
    testsupport::TempDir dir;
    SceneNode node = MakeNode(MakeBoxShape(0, 0, 0, 5000, 1, 1), L"bar");
    EngravingParams p = SmallParams(node, dir.path());
    p.bandScanW = p.bandScanH = 1.0;  // some 5,000 fields along the bar
    RunObserver observer;
    std::wstring refusal;
    GeomCoreOptions options;
    options.refusal = &refusal;
    EXPECT_EQ(RunGeomCoreWith(&node, p, nullptr, {}, nullptr, nullptr, options), kGeomCoreFailed);
    EXPECT_EQ(RunObserver::OpCount("GeomCore.BandRefused"), 1);
    EXPECT_NE(refusal.find(FormatLength(1.0)), std::wstring::npos) << plat::WideToUtf8(refusal);
    EXPECT_NE(refusal.find(FormatCount(BandLayout::kMaxColsOrRows)), std::wstring::npos)
        << plat::WideToUtf8(refusal);
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(GeomCoreDriver, EarlyResults) {
    testsupport::TempDir dir;
    SceneNode node = MakeNode(MakeBoxShape(0, 0, 0, 10, 10, 2), L"box");
    EngravingParams p = SmallParams(node, dir.path());
    EXPECT_EQ(RunGeomCore(nullptr, p, nullptr, {}, nullptr, nullptr), kGeomCoreFailed);

    RunObserver observer;
    EngravingParams gated = p;
    gated.reverseOrder = true;  // with zByLayer: refused
    int32_t stop = 5;
    EXPECT_EQ(RunGeomCore(&node, gated, nullptr, {}, nullptr, &stop), kGeomCoreFailed);
    EXPECT_EQ(stop, -1) << "the stop layer output is set before any refusal";
    EXPECT_EQ(RunObserver::OpCount("ReverseGate"), 1);
    EXPECT_EQ(RunObserver::OpCount("GeomCore.Init"), 0);

    EngravingParams empty = p;
    empty.layerH = 0.0f;  // no layer height, no layer
    empty.layers = 0;
    EXPECT_EQ(RunGeomCore(&node, empty, nullptr, {}, nullptr, nullptr), kGeomCoreNoLayers);
    EXPECT_EQ(RunObserver::OpCount("GeomCore.Error"), 1);
    EXPECT_EQ(RunObserver::OpCount("GeomCore.Ready"), 0);

    // No folder: sections only, no file, the layer count as result.
    EngravingParams dry = p;
    dry.folder.clear();
    EXPECT_EQ(RunGeomCore(&node, dry, nullptr, {}, nullptr, nullptr), 4);
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

namespace {

// Threads of this process now.
size_t ProcessThreads() {
    std::error_code ec;
    size_t n = 0;
    for (auto it = fs::directory_iterator("/proc/self/task", ec); !ec && it != fs::end(it);
         it.increment(ec))
        ++n;
    return n;
}

// The threads a joined worker leaves the process's list a moment after its
// join returns: waits (bounded) until at most `count` are left.
size_t ProcessThreadsSettled(size_t count) {
    size_t n = ProcessThreads();
    for (int i = 0; i < 500 && n > count; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        n = ProcessThreads();
    }
    return n;
}

// The records of a run as lines, its timing figures and folder left out.
std::vector<std::string> RecordLines(const LogCapture& log, const std::string& folder) {
    static const std::regex timing(R"x("(\w*Ms|elapsed_s)":[0-9.]+)x");
    auto masked = [&folder](std::string text) {
        for (size_t at = text.find(folder); !folder.empty() && at != std::string::npos;
             at = text.find(folder, at))
            text.replace(at, folder.size(), "<folder>");
        return text;
    };
    std::vector<std::string> lines;
    for (const LogCapture::Record& r : log.Records()) {
        if (r.act == "GeomCore.Perf" || r.act == "GeomCore.PerfSample" || r.act == "GeomCore.Done")
            continue;
        lines.push_back((r.op ? "OP " : "DBG ") + r.act + "|" + r.ok + "|" + masked(r.msg) + "|" +
                        masked(std::regex_replace(r.params, timing, "\"$1\":T")));
    }
    return lines;
}

// What a run leaves: its folder (the meta left out, its generated_at
// differs) and its records.
struct RunOutput {
    std::map<std::string, std::string> folder;
    std::vector<std::string> records;
};

// Forms `part` with OpenMP at `threads`, after `configure` set the params.
RunOutput RunAtThreads(const TopoDS_Shape& part, int threads,
                       const std::function<void(EngravingParams&)>& configure) {
    testsupport::TempDir dir;
    SceneNode node = MakeNode(part, L"part");
    EngravingParams p = SmallParams(node, dir.path(), 24);
    configure(p);
    LogCapture log;
    const int before = omp_get_max_threads();
    omp_set_num_threads(threads);
    const int32_t result = RunGeomCore(&node, p, nullptr, {}, nullptr, nullptr);
    omp_set_num_threads(before);
    RunOutput out;
    EXPECT_GT(result, 0) << threads;
    out.folder = ReadFolder(dir.path());
    out.folder.erase("engraving_meta.json");
    out.records = RecordLines(log, plat::WideToUtf8(p.folder));
    return out;
}

void ExpectSameOutput(const RunOutput& a, const RunOutput& b) {
    ASSERT_EQ(a.folder.size(), b.folder.size());
    for (const auto& [name, bytes] : a.folder) {
        auto it = b.folder.find(name);
        ASSERT_NE(it, b.folder.end()) << name;
        EXPECT_TRUE(it->second == bytes) << name << " differs";
    }
    ASSERT_EQ(a.records.size(), b.records.size());
    for (size_t k = 0; k < a.records.size(); ++k) EXPECT_EQ(a.records[k], b.records[k]) << k;
}

}  // namespace

// A mesh part's layers come from batches on the driver's thread with one
// thread, and from a pool of workers running ahead of the driver with more.
// The folder and the records must not tell them apart, with a contour offset
// (the kernel's offset, never run by two workers at once, here on an island
// and on the outlines), two passes whose angles follow the layers that have
// a section (the top ones have none), and clean layers.
TEST(GeomCoreDriver, MeshPartSameFolderAndRecordsAtOneTwoAndEightThreads) {
    BRep_Builder builder;
    TopoDS_Compound part;
    builder.MakeCompound(part);
    builder.Add(part, geomtest::MeshBox(0, 0, 0, 20, 16, 3));
    builder.Add(part, geomtest::MeshBox(24, 2, 0, 6, 6, 2));
    for (const int mode : {0, 1}) {
        SCOPED_TRACE(mode);
        const auto configure = [mode](EngravingParams& p) {
            p.zTop += 1.0;  // layers above the part: no section, no step
            p.machineMode = mode;
            p.hatchCount = 2;
            p.contourOffsetMm = 0.3;
            p.cleanEnabled = true;
            p.cleanInterval = 3;
            p.cleanLastLayer = true;
        };
        const RunOutput one = RunAtThreads(part, 1, configure);
        for (const int threads : {2, 8}) {
            SCOPED_TRACE(threads);
            ExpectSameOutput(one, RunAtThreads(part, threads, configure));
        }
    }
}

// A B-Rep part's layers are finished ahead of the driver only while a finish
// leaves no trace but its messages. A block with a blind hole, cut top-down:
// below the hole its island is gone, so the guard cuts every such layer
// again below and above. A loose circle at one layer's height: the layers
// it reaches are cut by the kernel and mended, each with a record of its
// own. Every thread count (batches of 3, 6 and 24 layers) gives the same
// files and the same records in the same order.
TEST(GeomCoreDriver, BRepPartSameFolderAndRecordsAtOneTwoAndEightThreads) {
    BRep_Builder builder;
    TopoDS_Compound part;
    builder.MakeCompound(part);
    const TopoDS_Shape hole =
        BRepPrimAPI_MakeCylinder(gp_Ax2(gp_Pnt(10, 5, 3), gp_Dir(0, 0, 1)), 2.5, 4.0).Shape();
    builder.Add(part, BRepAlgoAPI_Cut(geomtest::BoxSolid(0, 0, 0, 20, 10, 6), hole).Shape());
    TopoDS_Edge circle =
        BRepBuilderAPI_MakeEdge(gp_Circ(gp_Ax2(gp_Pnt(4, 5, 2.375), gp_Dir(0, 0, 1)), 1.5));
    builder.UpdateEdge(circle, 0.3);
    builder.Add(part, BRepBuilderAPI_MakeWire(circle).Wire());
    const auto configure = [](EngravingParams& p) {
        p.machineMode = 1;
        p.hatchCount = 2;
        p.cleanEnabled = true;
        p.cleanInterval = 3;
    };
    const RunOutput one = RunAtThreads(part, 1, configure);
    const bool mended = std::any_of(
        one.records.begin(), one.records.end(),
        [](const std::string& r) { return r.find("GeomCore.SectionLoose") != std::string::npos; });
    EXPECT_TRUE(mended) << "no layer was mended";
    for (const int threads : {2, 8}) {
        SCOPED_TRACE(threads);
        ExpectSameOutput(one, RunAtThreads(part, threads, configure));
    }
}

// A free-form part's layers are cut over a face mesh planned within the room
// under the set-up's resident ceiling, and a program holds a few megabytes
// more or less at the start of each run. A 2 m slab whose mesh the room
// bounds (chords of 0.005 mm at the 0.02 mm spacing), its top formed twice:
// as the process stands, then with more held and at another thread count.
// The files and records are the same byte for byte: before, each run's
// mesh took the room as it found it, and the outlines' points moved with its
// chords (the program wrote 28 of the slab's 7,056 files differently on
// every run).
TEST(GeomCoreDriver, AFreeFormPartsFilesDoNotFollowWhatTheProgramHolds) {
    const TopoDS_Shape slab = geomtest::FreeFormSlab(2000.0, 7);
    const Bnd_Box box = PartBoundingBox(MakeNode(slab, L"slab"));
    double x0, y0, z0, x1, y1, top;
    box.Get(x0, y0, z0, x1, y1, top);
    const auto configure = [top](EngravingParams& p) {
        p.layers = 2;
        p.layerH = 0.05f;
        p.zTop = top;
        p.zBottom = top - 0.1;
        p.hatchSpacing = 0.02;
    };
    const RunOutput first = RunAtThreads(slab, 3, configure);
    // Held and written, so resident; the process stays under a program's
    // usual size, where every run gets one room.
    const double mib = 1024.0 * 1024.0;
    const double spare = facemesh::kUsualProgramBytes - 32.0 * mib - ResidentBytes();
    const std::vector<char> held(static_cast<size_t>(std::clamp(spare, 0.0, 96.0 * mib)), 1);
    ExpectSameOutput(first, RunAtThreads(slab, 1, configure));
}

// Sections are cut ahead of the layer loop in parallel batches (for this
// mesh part by a pool of workers); a cancel raised at layer 3 of the head's
// 831 stops the run no later than the head of layer 4 with every worker
// gone, whatever batch was under way. Layer 3's hatch is then whole (made
// ahead before the cancel) or not written at all, never cut short.
TEST(GeomCoreDriver, CancelDuringALookAheadBatchOfTheHead) {
    const TopoDS_Face head = geomtest::ReadSampleStl("stl/head.stl");
    if (head.IsNull()) GTEST_SKIP() << "no sample head";
    SceneNode node = MakeNode(head, L"head");
    // The second run counts the process's threads. OpenMP keeps the team of
    // this thread's last parallel region for the next one; whether a run
    // makes that team at all depends on timing (the pipeline's workers, or
    // the driver itself with one thread, may have done all its parallel work
    // before the cancel), so the team is made before counting.
    size_t processThreads = 0;
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        testsupport::TempDir dir;
        EngravingParams p;
        p.folder = plat::FromPath(dir.path());
        p.layerH = 0.1f;
        p.layers = 0;
        p.zTop = 1e6;
        p.zBottom = -1e6;
        p.hatchSpacing = 0.45;
        p.bandScanW = p.bandScanH = 0.0;
        std::atomic<bool> cancel{false};
        int layerCount = 0;
        EngraveProgressFn progress = [&](int layer, int count, int pass, int, int, int, int) {
            layerCount = count;
            if (layer == 3 && pass == 0) cancel = true;
        };
        const int threadsBefore = omp_get_max_threads();
        omp_set_num_threads(8);
        if (run == 1) {
            std::atomic<int> team{0};  // some work: the compiler drops an empty region
#pragma omp parallel
            ++team;
            processThreads = ProcessThreads();
        }
        const int32_t result = RunGeomCore(&node, p, nullptr, progress, &cancel, nullptr);
        omp_set_num_threads(threadsBefore);
        if (run == 1) {
            EXPECT_LE(ProcessThreadsSettled(processThreads), processThreads)
                << "a worker outlived the run";
        }
        EXPECT_EQ(result, kGeomCoreCancelled);
        EXPECT_EQ(layerCount, 831);
        EXPECT_TRUE(fs::exists(dir / "layer_002_pass_1.dxf"));
        if (fs::exists(dir / "layer_003_pass_1.dxf")) {
            // The same layer from a run cancelled two layers later.
            testsupport::TempDir whole;
            EngravingParams q = p;
            q.folder = plat::FromPath(whole.path());
            std::atomic<bool> later{false};
            EngraveProgressFn at5 = [&](int layer, int, int pass, int, int, int, int) {
                if (layer == 5 && pass == 0) later = true;
            };
            EXPECT_EQ(RunGeomCore(&node, q, nullptr, at5, &later, nullptr), kGeomCoreCancelled);
            EXPECT_EQ(testsupport::ReadBytes(dir / "layer_003_pass_1.dxf"),
                      testsupport::ReadBytes(whole.path() / "layer_003_pass_1.dxf"));
        }
        EXPECT_FALSE(fs::exists(dir / "layer_004_pass_1.dxf"));
        EXPECT_FALSE(fs::exists(dir / "engraving_meta.json"));
    }
}
