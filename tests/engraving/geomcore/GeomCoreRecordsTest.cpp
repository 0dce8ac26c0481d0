// What a RunGeomCore run reports besides its files: the log records with
// their message texts, the progress calls, the clean-layer schedule and the
// hatch angles, the dot layers' numbers and seeds, and the galvo range checks.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "DriverTestSupport.h"
#include "engraving/geomcore/GeomCoreDriver.h"
#include "engraving/toolkit/EngraveProgress.h"
#include "engraving/geomcore/GeomCoreRun.h"
#include "platform/Paths.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using namespace drivertest;

namespace {

using testsupport::ReadBytes;

bool StartsWith(const std::string& s, const std::string& prefix) {
    return s.rfind(prefix, 0) == 0;
}
bool EndsWith(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() &&
           s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Every number after `key` in `text`, in order.
std::vector<double> NumbersAfter(const std::string& text, const std::string& key) {
    std::vector<double> out;
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1))
        out.push_back(std::stod(text.substr(at + key.size())));
    return out;
}

// A 10 × 10 × 2 mm box cut into `layers` whole-layer additive layers.
struct BoxRun {
    testsupport::TempDir dir;
    SceneNode node = MakeNode(MakeBoxShape(0, 0, 0, 10, 10, 2), L"box");
    EngravingParams p;
    explicit BoxRun(int layers) { p = SmallParams(node, dir.path(), layers); }
};

using Call = std::tuple<int, int, int, int, int, int, int>;

// True when `want` appears in `calls` in this order (other calls between).
bool InOrder(const std::vector<Call>& calls, const std::vector<Call>& want, std::string& missing) {
    size_t at = 0;
    for (const Call& w : want) {
        while (at < calls.size() && calls[at] != w) ++at;
        if (at == calls.size()) {
            const auto& [a, b, c, d, e, f, g] = w;
            missing = std::to_string(a) + "," + std::to_string(b) + "," + std::to_string(c) + "," +
                      std::to_string(d) + "," + std::to_string(e) + "," + std::to_string(f) + "," +
                      std::to_string(g);
            return false;
        }
        ++at;
    }
    return true;
}

}  // namespace

// The records of a whole-layer run with clean layers, a dot layer and a
// polish pass, in order, with the texts of their string-table messages.
TEST(GeomCoreRecords, RecordsOfARunInOrder) {
    BoxRun b(3);
    b.p.cleanEnabled = true;
    b.p.cleanInterval = 2;
    b.p.cleanLastLayer = true;
    b.p.dotEnabled = true;
    b.p.polishEnabled = true;
    b.p.polishZModeInt = 1;  // a given polish height
    b.p.polishZ = 2.0;
    LogCapture log;
    ASSERT_EQ(RunGeomCore(&b.node, b.p, nullptr, {}, nullptr, nullptr), 3);

    const std::set<std::string> driverActs = {
        "GeomCore.Init",       "GeomCore.Ready",       "GeomCore.Start",
        "GeomCore.Slice",      "GeomCore.Layer",       "CleanLayer.Gen",
        "GeomCore.Perf",       "GeomDot.ZMap",         "GeomDot.Layer",
        "Geom.AnalysisStart",  "Geom.BuildMesh",       "Diag.Setup",
        "Geom.DxfGen",         "GeomCore.Done",        "GalvoRangeWarn",
        "GalvoZAbsWarn",       "GalvoXYWarn",          "Geom.GalvoZWarn",
        "GeomCore.Cancelled",  "Partition.SmallCells", "GeomCore.NoHatchOutput",
        "GeomCore.HatchEmpty", "GeomCore.WriteFailed"};
    std::vector<std::string> keys;
    for (const LogCapture::Record& r : log.Records())
        if (driverActs.count(r.act)) keys.push_back((r.op ? "OP " : "DBG ") + r.cat + "/" + r.act);
    const std::vector<std::string> expected = {
        "OP Engraving/GeomCore.Init",   "OP Engraving/GeomCore.Ready",
        "DBG Engraving/GeomCore.Start", "DBG Engraving/GeomCore.Slice",
        "OP Engraving/GeomCore.Layer",  "DBG Engraving/GeomCore.Slice",
        "OP Engraving/GeomCore.Layer",  "OP Engraving/CleanLayer.Gen",
        "DBG Engraving/GeomCore.Slice", "OP Engraving/GeomCore.Layer",
        "OP Engraving/CleanLayer.Gen",  "OP Engraving/GeomCore.Perf",
        "OP Engraving/GeomDot.ZMap",    "DBG Engraving/GeomDot.Layer",
        "OP Polish/Geom.AnalysisStart", "OP Polish/Geom.BuildMesh",
        "OP Polish/Diag.Setup",         "OP Polish/Geom.DxfGen",
        "OP Engraving/GeomCore.Done"};
    EXPECT_EQ(keys, expected);

    auto one = [&](const std::string& act) {
        const auto found = log.Find(act);
        return found.empty() ? LogCapture::Record{} : found.front();
    };
    EXPECT_EQ(one("GeomCore.Init").msg, "正在建立截面索引（凸包 + 頂點收集）…");
    EXPECT_EQ(one("GeomCore.Ready").msg,
              "截面索引完成，共 3 層（Z: 0.0000 -> 1.3333，層高 0.6667 mm）");
    const LogCapture::Record start = one("GeomCore.Start");
    EXPECT_EQ(start.msg, "3D成型核心啟動：box / 3 層 / 增材");
    for (const char* field : {"\"node\":\"box\"", "\"writeDXF\":1", "\"totalLayers\":3",
                              "\"machMode\":\"Add\"", "\"hatchDir\":\"Bi\"", "\"hatchCnt\":1",
                              "\"hatchInc\":33.00", "\"voronoi\":0", "\"nCols\":1", "\"nRows\":1"})
        EXPECT_NE(start.params.find(field), std::string::npos) << field << " in " << start.params;
    EXPECT_EQ(one("GeomCore.Slice").msg, "截面計算：第 1/3 層");
    EXPECT_TRUE(
        StartsWith(one("GeomCore.Layer").msg, "層 1 截面完成: zCut=0.6667 polys=1 wW=10.00"))
        << one("GeomCore.Layer").msg;

    // Clean layers after layer 2 (interval) and 3 (forced last layer); the
    // angle follows the running step over passes and clean layers.
    const auto cleans = log.Find("CleanLayer.Gen");
    ASSERT_EQ(cleans.size(), 2u);
    EXPECT_TRUE(
        StartsWith(cleans[0].msg, "3D成型清洗層 DXF 產生：主層 2/3，全域步驟 2，填充角 66.00°，Z="))
        << cleans[0].msg;
    EXPECT_TRUE(EndsWith(cleans[0].msg, "（0.0000+0.0000，間隔觸發）")) << cleans[0].msg;
    EXPECT_TRUE(StartsWith(cleans[0].params,
                           "{\"layer\":2,\"totalLayers\":3,\"cleanAngle\":66.0000,"
                           "\"globalStep\":2,\"cleanZ\":"))
        << cleans[0].params;
    EXPECT_TRUE(
        StartsWith(cleans[1].msg, "3D成型清洗層 DXF 產生：主層 3/3，全域步驟 4，填充角 132.00°"));
    EXPECT_TRUE(EndsWith(cleans[1].msg, "最後一層強制）")) << cleans[1].msg;

    EXPECT_TRUE(StartsWith(one("GeomCore.Perf").msg, "GeomCore 分相計時：3 層共 "));
    EXPECT_TRUE(StartsWith(one("GeomCore.Perf").params, "{\"layers\":3,\"hatch\":1,\"totalMs\":"));
    EXPECT_EQ(one("GeomDot.ZMap").msg,
              "3D成型噴砂：已建立表面 Z 圖 512×512（俯視 Zmax），世界範圍 10.00×10.00 mm");
    EXPECT_TRUE(StartsWith(one("GeomDot.Layer").msg, "GeomDot di=0 dotLi=4 seed=8 rMin="))
        << one("GeomDot.Layer").msg;
    EXPECT_TRUE(
        StartsWith(one("Geom.AnalysisStart").msg,
                   "[分析] 拋光（3D成型->垂直截面法）：ZMode=指定高度 ZFinal=2.000 mm passes=1"))
        << one("Geom.AnalysisStart").msg;
    EXPECT_EQ(one("Geom.BuildMesh").ok, "1");
    EXPECT_TRUE(
        StartsWith(one("Geom.BuildMesh").msg, "[分析] 拋光 Mesh：12 三角形 BBox=[0.0,10.0]"))
        << one("Geom.BuildMesh").msg;
    const LogCapture::Record gen = one("Geom.DxfGen");
    EXPECT_EQ(gen.ok, "1");
    EXPECT_TRUE(StartsWith(
        gen.msg, "[分析] 拋光 DXF（垂直截面）：polish_pass_00.dxf（angle=45.0° polylines="));
    EXPECT_TRUE(EndsWith(gen.msg, " OK）")) << gen.msg;

    // Done: the 64-bit polyline count of the text matches its parameters.
    const LogCapture::Record done = one("GeomCore.Done");
    EXPECT_EQ(done.ok, "1");
    const std::vector<double> polylines = NumbersAfter(done.params, "\"hatchPolylines\":");
    ASSERT_EQ(polylines.size(), 1u);
    EXPECT_GT(polylines[0], 0);
    EXPECT_TRUE(StartsWith(done.msg, "3D成型核心完成：3/3 層，耗時 ")) << done.msg;
    EXPECT_TRUE(EndsWith(done.msg, "（有截面層 3，填充線段 " +
                                       std::to_string(static_cast<long long>(polylines[0])) + "）"))
        << done.msg;
}

// The seven integers of every progress call at the moments the driver
// reports: loop start, each layer, each pass (whole-layer mode), each clean
// layer, the dot layer and the polish pass.
TEST(GeomCoreRecords, ProgressCallsOfAWholeLayerRun) {
    BoxRun b(3);
    b.p.hatchCount = 2;
    b.p.cleanEnabled = true;
    b.p.cleanInterval = 2;
    b.p.cleanLastLayer = true;
    b.p.dotEnabled = true;
    b.p.polishEnabled = true;
    std::vector<Call> calls;
    EngraveProgressFn progress = [&](int a, int b2, int c, int d, int e, int f, int g) {
        calls.emplace_back(a, b2, c, d, e, f, g);
    };
    ASSERT_EQ(RunGeomCore(&b.node, b.p, nullptr, progress, nullptr, nullptr), 3);
    // A set-up that takes over a second (a busy machine, a sanitizer build)
    // reports its own percent before the loop starts; only its shape is
    // judged, since whether it comes depends on the clock.
    std::vector<Call> setUp;
    while (!calls.empty() && std::get<2>(calls.front()) == kEngraveSetUpPass) {
        setUp.push_back(calls.front());
        calls.erase(calls.begin());
    }
    for (const Call& c : setUp) {
        EXPECT_EQ(std::get<0>(c), 0);
        EXPECT_TRUE(std::get<4>(c) >= 0 && std::get<4>(c) <= 100) << std::get<4>(c);
    }
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front(), Call(0, 3, 0, 2, 0, 0, 1));
    // L = 3, P = 2, total = 9: a layer is its section and two passes, each
    // a ninth of the run. The first layer's section drafts all three
    // layers' sections at once and says so (kEngraveSectionsAheadPass: none,
    // then all drafted); the percent moves with the batch, to the three
    // sections' share, and the first section's step says so too. Each
    // section counts once: the later layers' sections add nothing.
    constexpr int A = kEngraveSectionsAheadPass;
    const std::vector<Call> want = {
        // Layer 1: the batch, then its passes.
        {1, 3, 0, 2, 0, 0, 1},
        {1, 3, A, 2, 0, 0, 3},
        {1, 3, A, 2, 33, 3, 3},
        {1, 3, 0, 2, 33, 0, 1},
        {1, 3, 1, 2, 33, 0, 1},
        {1, 3, 2, 2, 44, 0, 1},
        // Layer 2, its section already counted, and its clean layer (li·100 / L).
        {2, 3, 0, 2, 55, 0, 1},
        {2, 3, 1, 2, 55, 0, 1},
        {2, 3, 2, 2, 66, 0, 1},
        {2, 3, -1, 2, 33, 0, 1},
        // Layer 3.
        {3, 3, 0, 2, 77, 0, 1},
        {3, 3, 1, 2, 77, 0, 1},
        {3, 3, 2, 2, 88, 0, 1},
        {3, 3, -1, 2, 66, 0, 1},
        // The dot layer ((0 + 3·2)·100 / (1 + 3·2)), the dot phase's end and
        // the only polish pass.
        {4, 4, 1, 1, 85, 0, 1},
        {4, 4, 1, 1, 100, 0, 1},
        {1, 1, -2, 1, 50, 0, 1},
    };
    std::string missing;
    EXPECT_TRUE(InOrder(calls, want, missing)) << "missing call " << missing;
    int drafted = 0, layersPercent = 0;
    for (const Call& c : calls) {
        const int pass = std::get<2>(c), percent = std::get<4>(c);
        EXPECT_TRUE(percent >= 0 && percent <= 100) << percent;
        EXPECT_GE(std::get<6>(c), 1);
        // Through the layers (their own clean layers aside) the percent
        // never goes back.
        if (std::get<1>(c) == 3 && pass != -1) {
            EXPECT_GE(percent, layersPercent) << "layer " << std::get<0>(c) << " pass " << pass;
            layersPercent = std::max(layersPercent, percent);
        }
        if (pass != A) continue;
        // The drafted count only grows within the batch.
        EXPECT_GE(std::get<5>(c), drafted);
        EXPECT_LE(std::get<5>(c), std::get<6>(c));
        drafted = std::get<5>(c);
    }
    EXPECT_EQ(layersPercent, 100);
}

// In the Voronoi mode the writer reports the cell count as region count, and
// each pass ends with hi = pct(li, 1, p + 1). Through the layers the
// percent never goes back: the partitions worked out ahead of layer 5 come
// after the sections drafted ahead, which their reports count too.
TEST(GeomCoreRecords, ProgressOfVoronoiPassesCarriesTheCellCount) {
    constexpr int L = 6;
    BoxRun b(L);
    b.p.voronoiEnabled = true;
    b.p.bandScanW = b.p.bandScanH = 5.0;
    std::vector<Call> calls;
    EngraveProgressFn progress = [&](int a, int b2, int c, int d, int e, int f, int g) {
        calls.emplace_back(a, b2, c, d, e, f, g);
    };
    ASSERT_EQ(RunGeomCore(&b.node, b.p, nullptr, progress, nullptr, nullptr), L);
    std::vector<int> cells(L, 0);
    int layersPercent = 0;
    for (const Call& c : calls) {
        const int layer = std::get<0>(c), pass = std::get<2>(c), percent = std::get<4>(c);
        if (std::get<1>(c) != L || pass == -1 || pass == kEngraveSetUpPass) continue;
        EXPECT_GE(percent, layersPercent) << "layer " << layer << " pass " << pass;
        layersPercent = std::max(layersPercent, percent);
        if (pass == 1 && std::get<6>(c) > 1) {
            ASSERT_TRUE(layer >= 1 && layer <= L) << layer;
            cells[static_cast<size_t>(layer - 1)] = std::get<6>(c);
        }
    }
    for (int n : cells) ASSERT_GT(n, 1);
    // P = 1: the last layer's pass ends the layers at 100.
    std::string missing;
    EXPECT_TRUE(InOrder(calls, {{L, L, 1, 1, 100, 0, cells[L - 1]}}, missing))
        << "missing call " << missing;
}

// Clean layers follow every cleanInterval-th layer and, with cleanLastLayer,
// the last layer; hatch angles advance over passes and clean layers alike.
TEST(GeomCoreRecords, CleanScheduleAndHatchAngles) {
    struct Row {
        const char* what;
        bool cleanLast;
        std::vector<int> cleanLayers;  // 1-based
    } rows[] = {
        {"interval 5 of 12, last layer forced", true, {5, 10, 12}},
        {"interval 5 of 12, no forced layer", false, {5, 10}},
    };
    for (const Row& row : rows) {
        testsupport::TempDir dir;
        SceneNode node = MakeNode(MakeBoxShape(0, 0, 0, 10, 10, 12), L"tall");
        EngravingParams p = SmallParams(node, dir.path(), 12);
        p.cleanEnabled = true;
        p.cleanInterval = 5;
        p.cleanLastLayer = row.cleanLast;
        ASSERT_EQ(RunGeomCore(&node, p, nullptr, {}, nullptr, nullptr), 12) << row.what;
        std::vector<int> found;
        for (int layer = 1; layer <= 12; ++layer) {
            char name[64];
            std::snprintf(name, sizeof name, "layer_%03d_clean_region_001.dxf", layer);
            if (fs::exists(dir / name)) found.push_back(layer);
        }
        EXPECT_EQ(found, row.cleanLayers) << row.what;
        const FolderReport r = CheckFolder(dir.path());
        EXPECT_TRUE(r.errors.empty()) << r.raw;
        EXPECT_EQ(r.V("clean"), static_cast<long long>(row.cleanLayers.size())) << row.what;
    }

    // hatchCount 2, hatchIncAng 33, a clean layer after every layer: passes
    // 0, 33 | clean 66 | 99, 132 | clean 165 | 198, 231 | clean 264; the meta
    // holds the pass angles reduced to [0, 180), the clean log the raw ones.
    BoxRun b(3);
    b.p.hatchCount = 2;
    b.p.hatchAngle = 0.0;
    b.p.hatchIncAng = 33.0;
    b.p.cleanEnabled = true;
    b.p.cleanInterval = 1;
    LogCapture log;
    ASSERT_EQ(RunGeomCore(&b.node, b.p, nullptr, {}, nullptr, nullptr), 3);
    const std::string meta = ReadBytes(b.dir / "engraving_meta.json");
    EXPECT_EQ(NumbersAfter(meta, "\"hatch_angle_deg\":"),
              (std::vector<double>{0, 33, 99, 132, 18, 51}));
    std::vector<double> cleanAngles;
    for (const LogCapture::Record& r : log.Find("CleanLayer.Gen"))
        cleanAngles.push_back(NumbersAfter(r.params, "\"cleanAngle\":").at(0));
    EXPECT_EQ(cleanAngles, (std::vector<double>{66, 165, 264}));
}

// Two dot layers after 3 main layers of one pass: layer numbers 4 and 5,
// gpi 3 and 4, seeds (k·0x9E3779B1 mod 2^32) XOR 0x9E3779B9.
TEST(GeomCoreRecords, DotLayersNumbersAndSeeds) {
    BoxRun b(3);
    b.p.dotEnabled = true;
    b.p.dotLayers = 2;
    LogCapture log;
    ASSERT_EQ(RunGeomCore(&b.node, b.p, nullptr, {}, nullptr, nullptr), 3);
    EXPECT_TRUE(fs::exists(b.dir / "layer_004_pass_1.dxf"));
    EXPECT_TRUE(fs::exists(b.dir / "layer_005_pass_1.dxf"));
    const auto layers = log.Find("GeomDot.Layer");
    ASSERT_EQ(layers.size(), 2u);
    const uint32_t seed1 = (2u * 0x9E3779B1u) ^ 0x9E3779B9u;
    EXPECT_TRUE(StartsWith(layers[0].msg, "GeomDot di=0 dotLi=4 seed=8 ")) << layers[0].msg;
    EXPECT_TRUE(
        StartsWith(layers[1].msg, "GeomDot di=1 dotLi=5 seed=" + std::to_string(seed1) + " "))
        << layers[1].msg;
    const std::string meta = ReadBytes(b.dir / "engraving_meta.json");
    for (const auto& [file, gpi] : {std::pair<std::string, int>{"layer_004_pass_1_region_001", 3},
                                    {"layer_005_pass_1_region_001", 4}}) {
        const size_t at = meta.find(file);
        ASSERT_NE(at, std::string::npos) << file;
        const size_t g = meta.find("\"gpi\":", at);
        ASSERT_NE(g, std::string::npos);
        EXPECT_EQ(std::stoi(meta.substr(g + 6)), gpi) << file;
    }
    const FolderReport r = CheckFolder(b.dir.path());
    EXPECT_TRUE(r.errors.empty()) << r.raw;
    EXPECT_EQ(r.V("dots"), 2);
}

// Clean region files 2, 3 ... of an earlier partitioned run are removed in
// the whole-layer mode up to the first gap, so the folder holds only listed
// clean files.
TEST(GeomCoreRecords, WholeLayerCleanRemovesOlderRegionFiles) {
    BoxRun b(4);
    b.p.cleanEnabled = true;
    b.p.cleanInterval = 2;
    for (const char* name : {"layer_002_clean_region_002.dxf", "layer_002_clean_region_003.dxf",
                             "layer_004_clean_region_002.dxf"})
        std::ofstream(b.dir / name) << "old";
    ASSERT_EQ(RunGeomCore(&b.node, b.p, nullptr, {}, nullptr, nullptr), 4);
    EXPECT_TRUE(fs::exists(b.dir / "layer_002_clean_region_001.dxf"));
    EXPECT_FALSE(fs::exists(b.dir / "layer_002_clean_region_002.dxf"));
    EXPECT_FALSE(fs::exists(b.dir / "layer_002_clean_region_003.dxf"));
    EXPECT_FALSE(fs::exists(b.dir / "layer_004_clean_region_002.dxf"));
    const FolderReport r = CheckFolder(b.dir.path());
    EXPECT_TRUE(r.errors.empty()) << r.raw;
    EXPECT_EQ(r.V("clean"), 2);
}

// The galvo range checks only warn: Z stroke (85 % of each end), part height
// against the stroke, and the band scan size against the XY field.
TEST(GeomCoreRecords, GalvoRangeChecks) {
    struct Row {
        const char* what;
        double zBottom, zTop;
        bool zByLayer;
        double scanW, scanH;
        std::vector<std::string> warnings;
    } rows[] = {
        // 0.85 × -5 = -4.25 > -4.3: below the stroke.
        {"Z range -4.3 .. 0", -4.3, 0.0, false, 150, 150, {"GalvoZAbsWarn"}},
        {"Z range -4.2 .. 4.2", -4.2, 4.2, false, 150, 150, {}},
        // The Z stage carries the layers: the absolute check is off.
        {"Z stage", -4.3, 0.0, true, 150, 150, {}},
        // 9 mm of part > 0.85 × 10 mm of stroke, and 9 > 4.25 above.
        {"tall part", 0.0, 9.0, false, 150, 150, {"GalvoRangeWarn", "GalvoZAbsWarn"}},
        {"band wider than the field", -1.0, 1.0, false, 160, 100, {"GalvoXYWarn"}},
    };
    for (const Row& row : rows) {
        GeomCoreRun run;
        run.p.zBottom = row.zBottom;
        run.p.zTop = row.zTop;
        run.p.zByLayer = row.zByLayer;
        run.p.dotEnabled = true;  // the dot layers span [zBottom, zTop]
        run.p.dotLayers = 1;
        run.p.galvoRangeZMin = -5.0;
        run.p.galvoRangeZMax = 5.0;
        run.p.galvoRangeX = run.p.galvoRangeY = 150.0;
        run.p.bandScanW = row.scanW;
        run.p.bandScanH = row.scanH;
        LogCapture log;
        RunGalvoChecks(run);
        std::vector<std::string> got;
        for (const LogCapture::Record& r : log.Records()) got.push_back(r.act);
        EXPECT_EQ(got, row.warnings) << row.what;
        if (std::string(row.what) == "Z range -4.3 .. 0") {
            EXPECT_EQ(
                log.Find("GalvoZAbsWarn").at(0).msg,
                "振鏡 Z 絕對範圍警告：DXF 頂點 Z -4.300 ～ 0.000 mm 超過振鏡 Z 行程 -5.000 ～ "
                "5.000 mm 的 85%（世界 Z = 0 = 工作台）");
        }
        if (std::string(row.what) == "band wider than the field") {
            EXPECT_EQ(
                log.Find("GalvoXYWarn").at(0).msg,
                "[警告] Band 掃描尺寸（160 × 100 mm）超過振鏡XY範圍（150 × 150 mm），請在「連線->"
                "振鏡規格」縮小 Band 掃描尺寸，避免偏轉失準");
        }
    }

    // The polish Z reference: the given height, or the bottom of the last
    // layer on a Z stage, else 0.
    GeomCoreRun run;
    run.layerCount = 0;
    run.p.zTop = 10.0;
    run.p.layerH = 0.5f;
    run.p.polishZModeInt = 1;
    run.p.polishZ = 3.25;
    RunGalvoChecks(run);
    EXPECT_EQ(run.polishZFinal, 3.25);
    run.p.polishZModeInt = 0;
    run.p.zByLayer = true;  // the layers then span [0, 0]: no section provider needed
    run.layerCount = 4;
    RunGalvoChecks(run);
    EXPECT_EQ(run.polishZFinal, 8.0);
    run.p.zByLayer = false;
    run.layerCount = 0;
    RunGalvoChecks(run);
    EXPECT_EQ(run.polishZFinal, 0.0);
}

// Layers with sections but no hatch (every stretch shorter than the minimum
// length): with dots due the run is still a success, without it is not.
TEST(GeomCoreRecords, EmptyHatchDiagnosis) {
    struct Row {
        bool dots;
        const char* record;  // the diagnosis
        const char* recordOk;
        const char* doneOk;
    } rows[] = {
        {true, "GeomCore.HatchEmpty", "1", "1"},
        {false, "GeomCore.NoHatchOutput", "0", "0"},
    };
    for (const Row& row : rows) {
        BoxRun b(2);
        b.p.hatchMinLen = 1000.0;  // mm: no stretch is long enough
        b.p.dotEnabled = row.dots;
        LogCapture log;
        ASSERT_EQ(RunGeomCore(&b.node, b.p, nullptr, {}, nullptr, nullptr), 2) << row.record;
        const auto diag = log.Find(row.record);
        ASSERT_EQ(diag.size(), 1u) << row.record;
        EXPECT_EQ(diag[0].ok, row.recordOk);
        EXPECT_TRUE(StartsWith(diag[0].msg, "3D成型（增材）：2 層有截面，但填充")) << diag[0].msg;
        const auto done = log.Find("GeomCore.Done");
        ASSERT_EQ(done.size(), 1u);
        EXPECT_EQ(done[0].ok, row.doneOk) << row.record;
        EXPECT_NE(done[0].params.find("\"hatchPolylines\":0"), std::string::npos);
    }
}
