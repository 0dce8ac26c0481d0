// A file that cannot be created or fully written ends the run with -1: one
// message box naming the stage and the output folder, the same words for
// every writer, one OP record naming the file, and no meta file, whichever
// kind of file failed.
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
#include "platform/Text.h"
#include "platform/WinFormat.h"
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
    int layer, pass;  // the stage the box names (layer 0: polish, pass 0: clean)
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
     [](const fs::path& f) { LinkToDevFull(f, "layer_002_pass_1.dxf"); }, -1, 2, 1},
    // Subtractive: a failed pass is a failure, never a stop layer.
    {"SubtractiveHatchOnDevFull", [](EngravingParams& p) { p.machineMode = 1; },
     [](const fs::path& f) { LinkToDevFull(f, "layer_002_pass_1.dxf"); }, -1, 2, 1},
    {"WholeLayerShortWrite", [](EngravingParams&) {}, [](const fs::path&) {}, 100, 1, 1},
    {"VoronoiShortWrite", Voronoi, [](const fs::path&) {}, 100, 1, 1},
    {"BandShortWrite", Band, [](const fs::path&) {}, 100, 1, 1},
    {"CleanOnDevFull",
     [](EngravingParams& p) {
         p.cleanEnabled = true;
         p.cleanInterval = 1;
     },
     [](const fs::path& f) { LinkToDevFull(f, "layer_001_clean_region_001.dxf"); }, -1, 1, 0},
    {"DotOnDevFull", [](EngravingParams& p) { p.dotEnabled = true; },
     [](const fs::path& f) { LinkToDevFull(f, "layer_005_pass_1.dxf"); }, -1, 5, 1},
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
     -1, 5, 1},
    {"PolishPassOnDevFull", [](EngravingParams& p) { p.polishEnabled = true; },
     [](const fs::path& f) { LinkToDevFull(f, "polish_pass_00.dxf"); }, -1, 0, 0},
    {"PolishRegionsOnDevFull",
     [](EngravingParams& p) {
         Band(p);
         p.polishEnabled = true;
     },
     [](const fs::path& f) {
         for (int r = 1; r <= 9; ++r)
             LinkToDevFull(f, "polish_pass_00_region_00" + std::to_string(r) + ".dxf");
     },
     -1, 0, 0},
};

// The text up to its first conversion.
std::wstring Lead(uint32_t id) {
    const std::wstring text = LoadResString(id);
    return text.substr(0, text.find(L'%'));
}

// The operator's text of a failed file up to its hint: the stage and the
// output folder.
std::wstring FailureLead(int layer, int pass, const fs::path& folder) {
    const std::wstring stage = layer == 0  ? plat::FormatWin(LoadResString(46963), pass + 1)
                               : pass == 0 ? plat::FormatWin(LoadResString(46962), layer)
                                           : plat::FormatWin(LoadResString(46961), layer, pass);
    std::wstring where = plat::FromPath(folder);
    if (where.back() != L'/') where += L'/';
    return plat::FormatWin(LoadResString(46960), stage.c_str(), where.c_str());
}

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
    // Every file here fails on a full device (or as if on one): the box
    // says the disk is full.
    EXPECT_EQ(observer.boxTexts[0].rfind(FailureLead(c.layer, c.pass, dir.path()), 0), 0u)
        << plat::WideToUtf8(observer.boxTexts[0]);
    EXPECT_NE(observer.boxTexts[0].find(Lead(46964)), std::wstring::npos);
    EXPECT_EQ(RunObserver::OpCount("GeomCore.WriteFailed"), 1);
    EXPECT_EQ(RunObserver::OpCount("GeomCore.Done"), 0);
    EXPECT_EQ(RunObserver::OpCount("Partition.SmallCells"), 0);
}

INSTANTIATE_TEST_SUITE_P(Files, WriteFailureTest, ::testing::ValuesIn(kFailureCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A caller that takes the failure's text (the analysis runner) shows it
// once the run is over, with what became of the output: the driver shows
// no box then. Band and Voronoi writers word the same failure alike, a full
// disk apart from a file that cannot be made; no spool file is left.
struct CallerTextCase {
    const char* name;
    void (*settings)(EngravingParams&);
    bool taken;  // the files of layer 2 taken by folders, else a short write
    uint32_t hint;
};

const CallerTextCase kCallerTextCases[] = {
    {"BandShortWrite", Band, false, 46964},
    {"VoronoiShortWrite", Voronoi, false, 46964},
    {"BandFilesTaken", Band, true, 46966},
    {"VoronoiFilesTaken", Voronoi, true, 46966},
};

TEST(GeomCoreWriteFailure, TheCallerGetsOneTextForEveryWriter) {
    for (const CallerTextCase& c : kCallerTextCases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir;
        SceneNode node = MakeNode(MakeBoxShape(0, 0, 0, 10, 10, 2), L"box");
        EngravingParams p = SmallParams(node, dir.path());
        c.settings(p);
        if (c.taken)
            for (int r = 1; r <= 9; ++r)
                fs::create_directories(dir /
                                       ("layer_002_pass_1_region_00" + std::to_string(r) + ".dxf"));
        RunObserver observer;
        std::wstring text;
        GeomCoreOptions options;
        options.refusal = &text;
        DxfTextBuffer::SetWriteLimitForTest(c.taken ? -1 : 100);
        const int32_t result = RunGeomCoreWith(&node, p, nullptr, {}, nullptr, nullptr, options);
        DxfTextBuffer::SetWriteLimitForTest(-1);

        EXPECT_EQ(result, kGeomCoreFailed);
        EXPECT_EQ(observer.boxes, 0);
        EXPECT_EQ(text.rfind(FailureLead(c.taken ? 2 : 1, 1, dir.path()), 0), 0u)
            << plat::WideToUtf8(text);
        EXPECT_NE(text.find(Lead(c.hint)), std::wstring::npos) << plat::WideToUtf8(text);
        EXPECT_EQ(RunObserver::OpCount("GeomCore.WriteFailed"), 1);
        for (const auto& e : fs::directory_iterator(dir.path()))
            EXPECT_EQ(e.path().string().find(".spool"), std::string::npos) << e.path();
    }
}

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
