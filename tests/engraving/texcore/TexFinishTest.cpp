// Dot layers, polish passes, the stock outline and the memory precheck.
#include <gtest/gtest.h>

#include <BRepPrimAPI_MakeBox.hxx>
#include <BRepPrimAPI_MakeCylinder.hxx>
#include <BRepTools.hxx>
#include <BRep_Tool.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS.hxx>
#include <gp_Trsf.hxx>

#include <atomic>
#include <cmath>
#include <filesystem>

#include "TexTestGrids.h"
#include "document/SceneNode.h"
#include "engraving/texcore/TexCore.h"
#include "engraving/texcore/TexCoreRun.h"
#include "geomcore/DriverTestSupport.h"
#include "platform/Paths.h"
#include "platform/Prompt.h"
#include "support/TestSupport.h"
#include "toolkit/DxfCheck.h"

namespace fs = std::filesystem;
using drivertest::LogCapture;

namespace {

// A plain struct rather than a gtest fixture, so a test can pick a folder name and build more than
// one. Tests change node and params first and then call Run or Context, which read both as they
// are at that moment.
struct FinishFixture {
    SceneNode node;
    EngravingParams params;
    DxfTextBuffer dxf;
    std::vector<uint8_t> mask;
    std::vector<float> depth;
    EngraveProgressFn progress;
    fs::path folder;

    explicit FinishFixture(const std::string& name) {
        folder = fs::temp_directory_path() / ("texfin_" + name + std::to_string(::getpid()));
        fs::remove_all(folder);
        fs::create_directories(folder);
        node = drivertest::MakeNode(drivertest::MakeBoxShape(-10, -10, 0, 20, 20, 2), L"plate");
        node.texture.enabled = true;
        // No picture can be loaded from this path, so the grid filled in by hand below is what the
        // run works from.
        node.texture.texturePath = L"/nonexistent/picture.png";
        // 41 cells over 20 mm are 0.5 mm apart, and column 20 lies at x = 0. The tests below turn
        // cell numbers into millimetres with this.
        node.depthGrid = textest::PlainGrid(41, 41, 20, 20);
        // The height 2 is the top face of the box, which spans z 0 to 2.
        std::fill(node.depthGrid.heights.begin(), node.depthGrid.heights.end(), 2.0f);
        params.folder = plat::FromPath(folder);
        params.layers = 2;
        params.layerH = 0.1f;
        // One hatch pass and no band or Voronoi split keep the output small. The clean, dot and
        // polish stages start switched off, and a test turns on the one it checks.
        params.hatchCount = 1;
        params.hatchSpacing = 0.5;
        params.machineMode = 1;
        params.zByLayer = false;
        params.voronoiEnabled = false;
        params.bandScanW = params.bandScanH = 0.0;
        params.voronoiSeed = 5;
        params.cleanEnabled = false;
        params.dotEnabled = false;
        params.polishEnabled = false;
    }
    ~FinishFixture() {
        std::error_code ec;
        // A destructor must not throw, hence the error_code overload.
        fs::remove_all(folder, ec);
    }
    int32_t Run() {
        return RunTexCore(&node, params, &dxf, mask, depth, progress, nullptr, nullptr);
    }
    // Gives the helpers their run state without a full run. The pointers must be set before
    // DeriveTexRunValues, and they refer to this fixture, so the context must not outlive it.
    // After a change to node or params, take a new one.
    TexRunContext Context() {
        TexRunContext run;
        run.node = &node;
        run.params = &params;
        DeriveTexRunValues(run);
        return run;
    }
};

}  // namespace

TEST(TexDots, CountRadiusAndDomainOfEachMode) {
    // Plain: effW × effH about the grid centre.
    FinishFixture f("domain");
    // Off the origin, so that the check of cx below can tell the grid's centre from zero.
    f.node.depthGrid.centreX = 5;
    f.params.dotEnabled = true;
    f.params.dotDensity = 0.5;
    {
        TexRunContext run = f.Context();
        std::vector<float> d;
        f.node.depthGrid.GrayToDepth(2, 0.1f, false, d);
        const TexDotDomain dom = ComputeTexDotDomain(run, d);
        EXPECT_EQ(dom.mode, TexDotDomain::Plain);
        EXPECT_EQ(dom.count, 200);  // 0.5 × 20 × 20
        EXPECT_DOUBLE_EQ(dom.cx, 5);
        EXPECT_DOUBLE_EQ(dom.w, 20);
        // The radius is sqrt(2 × area / count), here sqrt(800 / 200) = 2 mm.
        EXPECT_DOUBLE_EQ(dom.radius, std::sqrt(2 * 400.0 / 200));
    }
    // Surface: a mapped flat grid tilted so its surface is √2 larger.
    {
        DepthGrid& g = f.node.depthGrid;
        // The new grid replaces the shifted one, so centreX = 5 does not carry over. Its cells are
        // 1 mm apart.
        g = textest::PlainGrid(11, 11, 10, 10);
        g.mapped = true;
        for (int r = 0; r < 11; ++r)
            for (int c = 0; c < 11; ++c) {
                g.posX[r * 11 + c] = static_cast<float>(c);
                g.posY[r * 11 + c] = static_cast<float>(10 - r);
                g.heights[r * 11 + c] = static_cast<float>(c);  // 45° slope
            }
        TexRunContext run = f.Context();
        std::vector<float> d;
        g.GrayToDepth(2, 0.1f, false, d);
        const TexDotDomain dom = ComputeTexDotDomain(run, d);
        EXPECT_EQ(dom.mode, TexDotDomain::Surface);
        // 9 × 9 interior cells, each √2 mm².
        EXPECT_EQ(dom.count, static_cast<int>(0.5 * 81 * std::sqrt(2.0)));
        // The area counts all 11 × 11 cells in plan, while the count above rests on the sloped
        // surface of the inner 9 × 9.
        EXPECT_DOUBLE_EQ(dom.area, 121.0);  // every cell covered, 1 × 1 mm each
    }
    // Lookup: a wrapped mapped grid uses its XY lookup's bounds.
    {
        DepthGrid& g = f.node.depthGrid;
        // The positions and the slope stay as they were; this flag alone moves the domain from
        // Surface to Lookup. Its size comes from the XY bounds 0 to 10, so the slope no longer
        // adds dots: 50 instead of 57.
        g.cylinderWrap = true;
        TexRunContext run = f.Context();
        std::vector<float> d;
        g.GrayToDepth(2, 0.1f, false, d);
        const TexDotDomain dom = ComputeTexDotDomain(run, d);
        EXPECT_EQ(dom.mode, TexDotDomain::Lookup);
        EXPECT_NEAR(dom.w, 10, 1e-9);
        EXPECT_NEAR(dom.h, 10, 1e-9);
        EXPECT_EQ(dom.count, 50);  // 0.5 × 10 × 10
    }
}

TEST(TexDots, NoDotLayerWithoutACountAndNoDotInAHole) {
    {
        FinishFixture f("nocount");
        f.params.dotEnabled = true;
        // Two dot layers are asked for, but with density and count both 0 there is nothing to
        // place, so no file and no meta entry may appear.
        f.params.dotLayers = 2;
        f.params.dotDensity = 0;
        f.params.dotCount = 0;
        ASSERT_EQ(f.Run(), 2);
        EXPECT_FALSE(fs::exists(f.folder / "layer_003_pass_1.dxf"));
        dxfcheck::JsonValue meta;
        ASSERT_TRUE(
            dxfcheck::ParseJson(testsupport::ReadBytes(f.folder / "engraving_meta.json"), meta));
        for (const auto& e : meta.Get("files")->items) EXPECT_EQ(e.Get("dot_layer"), nullptr);
    }
    FinishFixture f("hole");
    // A hole of 8 × 8 mm in the middle.
    DepthGrid& g = f.node.depthGrid;
    for (int r = 0; r < 41; ++r)
        for (int c = 0; c < 41; ++c)
            if (std::abs(c - 20) <= 8 && std::abs(r - 20) <= 8) g.heights[r * 41 + c] = EmptyHeight;
    f.params.dotEnabled = true;
    f.params.dotLayers = 1;
    f.params.dotCount = 300;
    // Still 2, as dot layers are not part of the returned count. Their files are numbered on from
    // the main layers, so the first one is layer 003.
    ASSERT_EQ(f.Run(), 2);
    const dxfcheck::Result r = dxfcheck::Read(f.folder / "layer_003_pass_1.dxf");
    ASSERT_TRUE(r.ok) << r.error;
    // Without enough points the loop below would pass while checking next to nothing.
    ASSERT_GT(r.points.size(), 50u);
    // The hole reaches 4 mm from the centre (8 cells × 0.5 mm). Testing at 3.9 leaves dots on its
    // rim alone.
    for (const auto& p : r.points)
        EXPECT_FALSE(std::fabs(p[0]) < 3.9 && std::fabs(p[1]) < 3.9) << p[0] << "," << p[1];
}

TEST(TexPolish, PassesFollowTheFinalSurfaceShiftedByPolishZ) {
    FinishFixture f("polish");
    DepthGrid& g = f.node.depthGrid;
    // Left half grey 0, right half grey 255: not inverted, 255 is cut two layers deep.
    for (int r = 0; r < 41; ++r)
        for (int c = 0; c < 41; ++c) g.grey[r * 41 + c] = c < 20 ? 0 : 255;
    f.params.polishEnabled = true;
    f.params.polishPasses = 2;
    f.params.polishSpacing = 1.0;
    f.params.polishStep = 0;  // clamped to 0.5, not a division by zero
    f.params.polishZModeInt = 1;
    f.params.polishZ = 0.3;
    LogCapture log;
    ASSERT_EQ(f.Run(), 2);
    for (const char* name : {"polish_pass_00.dxf", "polish_pass_00_region_001.dxf",
                             "polish_pass_01.dxf", "polish_pass_01_region_001.dxf"})
        EXPECT_TRUE(fs::exists(f.folder / name)) << name;
    // Passes are numbered from 00, so two passes end at 01.
    EXPECT_FALSE(fs::exists(f.folder / "polish_pass_02.dxf"));
    const dxfcheck::Result r = dxfcheck::Read(f.folder / "polish_pass_00.dxf");
    ASSERT_TRUE(r.ok) << r.error;
    // Depth: 2 − (level + 1) × 0.1 with level 0 or 1 (two layers), then − 0.3.
    for (const auto& pl : r.polylines)
        for (const auto& v : pl) {
            // The grey changes between column 19 (x = -0.5) and column 20 (x = 0). Vertices within
            // 0.6 mm of the middle may take either depth, so they are not checked. Left of that z
            // is 1.6, right of it 1.5.
            const bool left = v[0]<-0.6, right = v[0]> 0.6;
            if (left) {
                EXPECT_NEAR(v[2], 2.0 - 0.1 - 0.3, 1e-3);
            }
            if (right) {
                EXPECT_NEAR(v[2], 2.0 - 0.2 - 0.3, 1e-3);
            }
        }
    EXPECT_EQ(log.Find("Tex.DxfGen").size(), 2u);
}

TEST(TexPolish, FailedGridCopyStillEndsWithMetaAndDone) {
    FinishFixture f("copyfail");
    f.params.polishEnabled = true;
    f.params.polishPasses = 1;
    f.params.polishSpacing = 1.0;
    // Makes the polish stage's grid copy report failure, as it might when memory runs out.
    SetPolishGridCopyForTest([](DepthGrid&, const DepthGrid&) { return false; });
    LogCapture log;
    const int32_t r = f.Run();
    // The hook is global, so it is taken out before the first assertion; an ASSERT that returned
    // early would otherwise leave it in place for later tests.
    SetPolishGridCopyForTest(nullptr);
    EXPECT_EQ(r, 2);
    const auto em = log.Find("Tex.BuildEM");
    ASSERT_EQ(em.size(), 1u);
    EXPECT_EQ(em[0].ok, "0");
    EXPECT_FALSE(fs::exists(f.folder / "polish_pass_00.dxf"));
    EXPECT_TRUE(fs::exists(f.folder / "engraving_meta.json"));
    const auto done = log.Find("TexCore.Done");
    ASSERT_EQ(done.size(), 1u);
    // A lost polish stage is logged as failed on its own, while the run as a whole still counts as
    // done.
    EXPECT_EQ(done[0].ok, "1");
}

TEST(TexOutline, StockOutlineMeshesACopyAndAppliesThePlacement) {
    const TopoDS_Shape box = BRepPrimAPI_MakeBox(gp_Pnt(0, 0, 0), 10, 20, 5).Shape();
    gp_Trsf move;
    move.SetTranslation(gp_Vec(100, 0, 0));
    const Polygon2D hull = ComputeStockOutlineXY(box, move);
    // The hull starts at the lowest corner (100, 0) and runs counter-clockwise, so index 2 is the
    // opposite corner (110, 20). The positive signed area confirms the direction.
    ASSERT_EQ(hull.size(), 4u);
    EXPECT_NEAR(hull[0].x, 100, 1e-9);
    EXPECT_NEAR(hull[2].x, 110, 1e-9);
    EXPECT_NEAR(hull[2].y, 20, 1e-9);
    EXPECT_GT(PolygonSignedArea(hull), 0);
    // The part itself keeps no triangulation.
    bool meshed = false;
    for (TopExp_Explorer ex(box, TopAbs_FACE); ex.More(); ex.Next()) {
        TopLoc_Location loc;
        // One meshed face is enough to set the flag, and it stays set for the remaining faces.
        meshed = meshed || !BRep_Tool::Triangulation(TopoDS::Face(ex.Current()), loc).IsNull();
    }
    EXPECT_FALSE(meshed);
    EXPECT_TRUE(ComputeStockOutlineXY(TopoDS_Shape(), move).empty());
}

TEST(TexPrecheck, EstimateAndTheOperatorsAnswer) {
    EngravingParams p;
    p.polishEnabled = true;
    p.polishPasses = 2;
    // 12 million cells at 24 bytes each. With no passes the figure drops to 8 bytes a cell, 96 MB,
    // even though polishEnabled stays true.
    EXPECT_DOUBLE_EQ(TexMemoryEstimateBytes(4000, 3000, p), 288000000.0);
    p.polishPasses = 0;
    EXPECT_DOUBLE_EQ(TexMemoryEstimateBytes(4000, 3000, p), 96000000.0);

    SceneNode node;
    // The width and height are all the estimate needs, so no cell data is allocated.
    node.depthGrid.width = 4000;
    node.depthGrid.height = 3000;
    int asked = 0;
    unsigned flags = 0;
    int answer = plat::IDNO;
    // The answerer captures by reference, so changing answer later changes what the next prompt
    // returns. It must be removed before these locals go out of scope, as the last line does.
    plat::SetPromptAnswerer([&](const plat::PromptRequest& r) {
        ++asked;
        flags = r.flags;
        return answer;
    });
    auto memory = [](uint64_t bytes) {
        return [bytes](uint64_t& out) {
            out = bytes;
            return true;
        };
    };
    LogCapture log;
    // polishPasses is still 0 here, so the need is 96,000,000 bytes, and an equal amount passes
    // without a prompt.
    EXPECT_TRUE(MemPrecheck(&node, p, memory(96000000)));  // exactly enough
    EXPECT_EQ(asked, 0);
    EXPECT_FALSE(MemPrecheck(&node, p, memory(1000)));
    EXPECT_EQ(asked, 1);
    // The second button is the default, so pressing Enter on the warning answers No.
    EXPECT_EQ(flags, unsigned(plat::MB_YESNO | plat::MB_ICONWARNING | plat::MB_DEFBUTTON2));
    answer = plat::IDYES;
    EXPECT_TRUE(MemPrecheck(&node, p, memory(1000)));
    // Three checks have run by now but two records exist: the check with enough memory logs
    // nothing.
    EXPECT_EQ(log.Find("MemPrecheck").size(), 2u);
    // An unreadable status or an empty grid never blocks.
    EXPECT_TRUE(MemPrecheck(&node, p, [](uint64_t&) { return false; }));
    EXPECT_TRUE(MemPrecheck(nullptr, p, memory(0)));
    EXPECT_EQ(asked, 2);
    plat::SetPromptAnswerer(nullptr);
}
