// A file that cannot be created or fully written ends the run with -1: one
// message box of the failing writer, one OP record naming the file, and no
// meta file, whichever kind of file failed.
#include <gtest/gtest.h>
#include <omp.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>

#include "DriverTestSupport.h"
#include "GeomTestShapes.h"
#include "engraving/geomcore/GeomCoreDriver.h"
#include "log/ResString.h"
#include "platform/Paths.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using namespace drivertest;

namespace {

// Points `name` in the folder at /dev/full: it opens, and every write fails.
void LinkToDevFull(const fs::path& folder, const std::string& name) {
    fs::create_symlink("/dev/full", folder / name);
}

struct FailureCase {
    const char* name;
    std::function<void(EngravingParams&)> settings;
    std::function<void(const fs::path&)> sabotage;  // on the output folder
    long long writeLimit;                           // DXF short-write hook; -1 off
    uint32_t box;                                   // message box expected
};

void Voronoi(EngravingParams& p) {
    p.voronoiEnabled = true;
    p.bandScanW = p.bandScanH = 5.0;
}
void Band(EngravingParams& p) {
    p.bandScanW = p.bandScanH = 4.0;
}

const FailureCase kFailureCases[] = {
    {"WholeLayerHatchOnDevFull", [](EngravingParams&) {},
     [](const fs::path& f) { LinkToDevFull(f, "layer_002_pass_1.dxf"); }, -1, 45043},
    // Subtractive: a failed pass is a failure, never a stop layer.
    {"SubtractiveHatchOnDevFull", [](EngravingParams& p) { p.machineMode = 1; },
     [](const fs::path& f) { LinkToDevFull(f, "layer_002_pass_1.dxf"); }, -1, 45043},
    {"WholeLayerShortWrite", [](EngravingParams&) {}, [](const fs::path&) {}, 100, 45043},
    {"VoronoiShortWrite", Voronoi, [](const fs::path&) {}, 100, 45044},
    {"BandShortWrite", Band, [](const fs::path&) {}, 100, 45043},
    {"CleanOnDevFull",
     [](EngravingParams& p) {
         p.cleanEnabled = true;
         p.cleanInterval = 1;
     },
     [](const fs::path& f) { LinkToDevFull(f, "layer_001_clean_region_001.dxf"); }, -1, 45043},
    {"DotOnDevFull", [](EngravingParams& p) { p.dotEnabled = true; },
     [](const fs::path& f) { LinkToDevFull(f, "layer_005_pass_1.dxf"); }, -1, 45043},
    // Dots in band cells: one file per cell, written by the region path.
    {"DotRegionsOnDevFull",
     [](EngravingParams& p) {
         Band(p);
         p.dotEnabled = true;
     },
     [](const fs::path& f) {
         for (int r = 1; r <= 9; ++r)
             LinkToDevFull(f, "layer_005_pass_1_region_00" + std::to_string(r) + ".dxf");
     },
     -1, 45043},
    {"PolishPassOnDevFull", [](EngravingParams& p) { p.polishEnabled = true; },
     [](const fs::path& f) { LinkToDevFull(f, "polish_pass_00.dxf"); }, -1, 45043},
    {"PolishRegionsOnDevFull",
     [](EngravingParams& p) {
         Band(p);
         p.polishEnabled = true;
     },
     [](const fs::path& f) {
         for (int r = 1; r <= 9; ++r)
             LinkToDevFull(f, "polish_pass_00_region_00" + std::to_string(r) + ".dxf");
     },
     -1, 45043},
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class WriteFailureTest : public ::testing::TestWithParam<FailureCase> {};

}  // namespace

TEST_P(WriteFailureTest, EndsTheRunWithoutMeta) {
    const FailureCase& c = GetParam();
    testsupport::TempDir dir;
    SceneNode node = MakeNode(MakeBoxShape(0, 0, 0, 10, 10, 2), L"box");
    EngravingParams p = SmallParams(node, dir.path());
    c.settings(p);
    c.sabotage(dir.path());
    RunObserver observer;
    DxfTextBuffer::SetWriteLimitForTest(c.writeLimit);
    int32_t stop = 0;
    const int32_t result = RunGeomCore(&node, p, nullptr, {}, nullptr, &stop);
    DxfTextBuffer::SetWriteLimitForTest(-1);

    EXPECT_EQ(result, kGeomCoreFailed);
    EXPECT_EQ(stop, -1);
    EXPECT_FALSE(fs::exists(dir / "engraving_meta.json"));
    ASSERT_EQ(observer.boxes, 1);
    const std::wstring expected = LoadResString(c.box);
    EXPECT_EQ(observer.boxTexts[0].substr(0, 8), expected.substr(0, 8));
    EXPECT_EQ(RunObserver::OpCount("GeomCore.WriteFailed"), 1);
    EXPECT_EQ(RunObserver::OpCount("GeomCore.Done"), 0);
    EXPECT_EQ(RunObserver::OpCount("Partition.SmallCells"), 0);
}

INSTANTIATE_TEST_SUITE_P(Files, WriteFailureTest, ::testing::ValuesIn(kFailureCases),
                         [](const auto& info) { return std::string(info.param.name); });

// An output folder below a regular file cannot be created at all.
TEST(GeomCoreWriteFailure, FolderBelowARegularFile) {
    testsupport::TempDir dir;
    std::ofstream(dir / "plain.txt") << "x";
    SceneNode node = MakeNode(MakeBoxShape(0, 0, 0, 10, 10, 2), L"box");
    EngravingParams p = SmallParams(node, dir / "plain.txt" / "out");
    RunObserver observer;
    EXPECT_EQ(RunGeomCore(&node, p, nullptr, {}, nullptr, nullptr), kGeomCoreFailed);
    EXPECT_EQ(observer.boxes, 1);
    EXPECT_EQ(RunObserver::OpCount("GeomCore.WriteFailed"), 1);
}

// With more than one thread a mesh part's layers are made ahead by workers
// while the driver writes; a file that fails must still end the run before
// any later layer's file exists, with the failed region copy removed and the
// file named once, whatever the workers had made ahead.
TEST(GeomCoreWriteFailure, NoFileAfterTheFailedOneWhileLayersAreMadeAhead) {
    for (const int threads : {1, 2, 8}) {
        SCOPED_TRACE(threads);
        testsupport::TempDir dir;
        SceneNode node = MakeNode(geomtest::MeshBox(0, 0, 0, 10, 10, 2), L"mesh");
        EngravingParams p = SmallParams(node, dir.path(), 12);
        LinkToDevFull(dir.path(), "layer_003_pass_1_region_001.dxf");
        RunObserver observer;
        const int before = omp_get_max_threads();
        omp_set_num_threads(threads);
        const int32_t result = RunGeomCore(&node, p, nullptr, {}, nullptr, nullptr);
        omp_set_num_threads(before);
        EXPECT_EQ(result, kGeomCoreFailed);
        EXPECT_EQ(observer.boxes, 1);
        EXPECT_EQ(RunObserver::OpCount("GeomCore.WriteFailed"), 1);
        EXPECT_FALSE(fs::exists(dir / "engraving_meta.json"));
        EXPECT_TRUE(fs::exists(dir / "layer_003_pass_1.dxf"));
        EXPECT_FALSE(fs::exists(dir / "layer_003_pass_1_region_001.dxf"));
        for (int layer = 4; layer <= 12; ++layer) {
            char name[64];
            std::snprintf(name, sizeof name, "layer_%03d_pass_1.dxf", layer);
            EXPECT_FALSE(fs::exists(dir / name)) << name;
        }
    }
}
