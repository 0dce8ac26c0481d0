// Parts whose tolerances or gaps keep the cut from giving a layer soundly:
// formed through the operator's route (import, RunGeomCore writing layer
// files) and judged on the written hatch against the exact geometry, and
// the refit of the tolerances on its own.
#include <BRepBuilderAPI_MakePolygon.hxx>
#include <BRepBuilderAPI_MakeFace.hxx>
#include <BRepBuilderAPI_Sewing.hxx>
#include <BRepPrimAPI_MakeCylinder.hxx>
#include <BRep_Builder.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Compound.hxx>
#include <TopoDS_Shell.hxx>
#include <TopoDS_Solid.hxx>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <string>

#include "DriverTestSupport.h"
#include "GeomTestShapes.h"
#include "document/SceneModel.h"
#include "engraving/geomcore/GeomCoreDriver.h"
#include "engraving/geomcore/GeomVuvezaProvider.h"
#include "engraving/geomcore/SectionAtZ.h"
#include "engraving/geomcore/ShapeTolerance.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using namespace drivertest;

namespace {

constexpr double kLayerH = 0.5;         // mm
constexpr double kSpacing = 0.04;       // mm, hatch spacing of the judged runs
constexpr double kAreaRelTol = 0.03;    // hatch length x spacing against the exact area
constexpr double kOutlineBound = 0.06;  // mm: the cut's bound and the 0.01 mm snap of the files

// The hatch of one written layer file: total length and the end point
// farthest from an axis.
struct LayerHatch {
    bool exists = false;
    int polylines = 0;
    double length = 0.0;    // mm
    double farthest = 0.0;  // mm from (cx, cy)
};

// Reads the POLYLINE/VERTEX records of a DXF R12 text (our writers' form).
LayerHatch ReadLayerHatch(const fs::path& file, double cx, double cy) {
    LayerHatch h;
    std::ifstream in(file);
    if (!in) return h;
    h.exists = true;
    std::string code, value;
    std::vector<std::pair<double, double>> pts;
    double x = 0.0, y = 0.0;
    bool inVertex = false;
    auto endVertex = [&] {
        if (inVertex) pts.emplace_back(x, y);
        inVertex = false;
    };
    auto endPolyline = [&] {
        for (size_t i = 1; i < pts.size(); ++i)
            h.length +=
                std::hypot(pts[i].first - pts[i - 1].first, pts[i].second - pts[i - 1].second);
        for (const auto& p : pts)
            h.farthest = std::max(h.farthest, std::hypot(p.first - cx, p.second - cy));
        if (pts.size() >= 2) ++h.polylines;
        pts.clear();
    };
    while (std::getline(in, code) && std::getline(in, value)) {
        const int c = std::stoi(code);
        if (c == 0) {
            endVertex();
            if (value == "VERTEX") inVertex = true;
            if (value == "SEQEND") endPolyline();
        } else if (inVertex && c == 10) {
            x = std::stod(value);
        } else if (inVertex && c == 20) {
            y = std::stod(value);
        }
    }
    return h;
}

EngravingParams JudgedParams(const ShapeBounds3D& box, const fs::path& folder) {
    EngravingParams p;
    p.folder = plat::FromPath(folder);
    p.layers = 0;
    p.layerH = static_cast<float>(kLayerH);
    p.zTop = box.zMax;
    p.zBottom = box.zMin;
    p.machineMode = 0;
    p.zByLayer = false;
    p.hatchCount = 1;
    p.hatchSpacing = kSpacing;
    p.hatchAngle = 0.0;
    p.hatchIncAng = 0.0;
    p.bandScanW = p.bandScanH = 0.0;  // one field: whole-layer files
    p.voronoiSeed = 42;
    p.source.geom_hash = "0123456789abcdef";
    p.source.params_hash = p.MakeKey();
    return p;
}

// The layer numbers (1-based) that the run's report of layers it could not
// give soundly names ("3-5, 9" in its parameters); empty without a report.
std::set<int> ReportedLayers(const LogCapture& log, std::string* text) {
    std::set<int> layers;
    for (const LogCapture::Record& r : log.Find("GeomCore.LayersUnsound")) {
        if (text != nullptr) *text = r.msg;
        std::smatch m;
        if (!std::regex_search(r.params, m, std::regex("\"layers\":\"([^\"]*)\""))) continue;
        const std::string runs = m[1];
        const std::regex run("(\\d+)(?:-(\\d+))?");
        for (std::sregex_iterator it(runs.begin(), runs.end(), run), end; it != end; ++it) {
            const int a = std::stoi((*it)[1].str());
            const int b = (*it)[2].matched ? std::stoi((*it)[2].str()) : a;
            for (int k = a; k <= b; ++k) layers.insert(k);
        }
    }
    return layers;
}

SceneNode* ImportRepro(SceneModel& scene, const std::string& name) {
    return geomtest::ImportModelFile(
        scene, testsupport::SourcePath("tests/engraving/geomcore/data/" + name).string());
}

// The shape with every edge and vertex claiming `tolerance` (mm), as an
// exporter that writes its own uncertainty everywhere leaves it.
TopoDS_Shape WithTolerance(const TopoDS_Shape& shape, double tolerance) {
    BRep_Builder builder;
    for (TopExp_Explorer ex(shape, TopAbs_EDGE); ex.More(); ex.Next())
        builder.UpdateEdge(TopoDS::Edge(ex.Current()), tolerance);
    for (TopExp_Explorer ex(shape, TopAbs_VERTEX); ex.More(); ex.Next())
        builder.UpdateVertex(TopoDS::Vertex(ex.Current()), tolerance);
    return shape;
}

// A part of known shape whose tolerances are far too large, and its exact
// section at height zc above its middle: the area and the farthest reach
// from its vertical axis.
struct TolerancePart {
    const char* name;
    std::function<SceneNode*(SceneModel&)> make;
    std::function<double(double zc)> area;   // mm²
    std::function<double(double zc)> reach;  // mm
    int layers;
};

SceneNode* AddPart(SceneModel& scene, const TopoDS_Shape& shape, const wchar_t* name) {
    scene.nodes.push_back(MakeNode(shape, name));
    return &scene.nodes.back();
}

}  // namespace

// Parts whose edges and vertices claim tolerances far beyond their exact
// geometry, formed through the operator's route: every layer is the true
// section (area, reach), none is a sliver, lost or short, and nothing needs
// reporting.
TEST(ShapeTolerance, PartsWithCarelessTolerancesGiveEveryLayer) {
    const auto disc = [](double R) { return [R](double zc) { return M_PI * (R * R - zc * zc); }; };
    const TolerancePart parts[] = {
        // The reproducer: a 5 mm sphere read from a file whose uncertainty
        // is 10 mm (its seam written as a point edge claiming the whole face).
        {"sphere_tol_10.step", [](SceneModel& s) { return ImportRepro(s, "sphere_tol_10.step"); },
         disc(5.0), [](double zc) { return std::sqrt(25.0 - zc * zc); }, 20},
        // A cylinder r 5, 8 tall, and a 6 x 4 x 3 block, every tolerance 2 mm.
        {"cylinder_tol_2",
         [](SceneModel& s) {
             return AddPart(s, WithTolerance(BRepPrimAPI_MakeCylinder(5.0, 8.0).Shape(), 2.0),
                            L"cylinder");
         },
         [](double) { return M_PI * 25.0; }, [](double) { return 5.0; }, 16},
        {"block_tol_2",
         [](SceneModel& s) {
             return AddPart(s, WithTolerance(geomtest::BoxSolid(-3, -2, 0, 6, 4, 3), 2.0),
                            L"block");
         },
         [](double) { return 24.0; }, [](double) { return std::hypot(3.0, 2.0); }, 6},
    };
    for (const TolerancePart& part : parts) {
        SCOPED_TRACE(part.name);
        SceneModel scene;
        SceneNode* node = part.make(scene);
        ASSERT_NE(node, nullptr);
        const ShapeBounds3D box = ShapeBoundsOrMesh(BuildAnalysisWorldShape(*node));
        ASSERT_TRUE(box.HasVolume());
        const double cx = (box.xMin + box.xMax) / 2, cy = (box.yMin + box.yMax) / 2;
        const double cz = (box.zMin + box.zMax) / 2;

        testsupport::TempDir dir;
        const EngravingParams p = JudgedParams(box, dir.path());
        LogCapture log;
        DxfTextBuffer buffer;
        const int32_t done = RunGeomCore(node, p, &buffer, {}, nullptr, nullptr);
        ASSERT_EQ(done, part.layers);

        std::string reportText;
        EXPECT_TRUE(ReportedLayers(log, &reportText).empty()) << reportText;
        for (int li = 0; li < done; ++li) {
            const double zc = box.zMin + kLayerH * li + kLayerH / 2 - cz;
            const double area = part.area(zc), reach = part.reach(zc);
            char name[64];
            std::snprintf(name, sizeof name, "layer_%03d_pass_1.dxf", li + 1);
            const LayerHatch h = ReadLayerHatch(dir.path() / name, cx, cy);
            SCOPED_TRACE(::testing::Message() << "layer " << li + 1 << " z " << zc);
            ASSERT_TRUE(h.exists);
            EXPECT_NEAR(h.length * kSpacing, area, kAreaRelTol * area);
            EXPECT_LE(h.farthest, reach + kOutlineBound);  // no hatch outside the part
            EXPECT_GE(h.farthest, reach - kOutlineBound - kSpacing);
        }
    }
}

// A "solid" whose shell lacks a wall, alone and beside a box: no route
// closes its outline, so its layers cannot be given soundly; the run still
// hatches what it has, and names every such layer to the operator in one OP
// record with ok=0.
TEST(ShapeTolerance, LayersNoRouteGivesAreNamedToTheOperator) {
    BRep_Builder builder;
    // The open box: the five faces of a 6 x 6 x 4 mm box at x 10..16,
    // without the wall at x = 16, made into a shell and a solid.
    const double x0 = 10, x1 = 16, y0 = 0, y1 = 6, z0 = 0, z1 = 4;
    auto quad = [](gp_Pnt a, gp_Pnt b, gp_Pnt c, gp_Pnt d) {
        return BRepBuilderAPI_MakeFace(BRepBuilderAPI_MakePolygon(a, b, c, d, Standard_True).Wire())
            .Face();
    };
    BRepBuilderAPI_Sewing sew(1e-6);
    sew.Add(quad({x0, y0, z0}, {x0, y1, z0}, {x1, y1, z0}, {x1, y0, z0}));  // bottom
    sew.Add(quad({x0, y0, z1}, {x1, y0, z1}, {x1, y1, z1}, {x0, y1, z1}));  // top
    sew.Add(quad({x0, y0, z0}, {x1, y0, z0}, {x1, y0, z1}, {x0, y0, z1}));  // y0 wall
    sew.Add(quad({x0, y1, z0}, {x0, y1, z1}, {x1, y1, z1}, {x1, y1, z0}));  // y1 wall
    sew.Add(quad({x0, y0, z0}, {x0, y0, z1}, {x0, y1, z1}, {x0, y1, z0}));  // x0 wall
    sew.Perform();
    TopoDS_Shell shell;
    for (TopExp_Explorer ex(sew.SewedShape(), TopAbs_SHELL); ex.More(); ex.Next())
        shell = TopoDS::Shell(ex.Current());
    ASSERT_FALSE(shell.IsNull());
    TopoDS_Solid open;
    builder.MakeSolid(open);
    builder.Add(open, shell);
    struct Case {
        const char* what;
        bool withBox;     // a sound box beside the open one
        double boxHatch;  // mm², the hatch of layer 1
    };
    const Case cases[] = {
        // The box's loop closes, the open box's chain is dropped: the mends
        // (intersection curves, the part's mesh) leave it open.
        {"beside a box", true, 36.0},
        // Nothing closes: every section is empty inside the solid's Z range.
        {"alone", false, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TopoDS_Compound part;
        builder.MakeCompound(part);
        if (c.withBox) builder.Add(part, geomtest::BoxSolid(0, 0, 0, 6, 6, 4));
        builder.Add(part, open);

        SceneNode node = MakeNode(part, L"open_wall");
        testsupport::TempDir dir;
        ShapeBounds3D box;
        box.zMin = 0.0;
        box.zMax = 4.0;
        const EngravingParams p = JudgedParams(box, dir.path());
        LogCapture log;
        DxfTextBuffer buffer;
        const int32_t done = RunGeomCore(&node, p, &buffer, {}, nullptr, nullptr);
        ASSERT_EQ(done, 8);

        std::string text;
        const std::set<int> reported = ReportedLayers(log, &text);
        EXPECT_EQ(reported, (std::set<int>{1, 2, 3, 4, 5, 6, 7, 8})) << text;
        const auto records = log.Find("GeomCore.LayersUnsound");
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].ok, "0");
        EXPECT_TRUE(records[0].op);
        // The message itself names the layers (the operator reads the message).
        EXPECT_NE(text.find("1-8"), std::string::npos) << text;
        // What there is is still written: the box's hatch.
        const LayerHatch h = ReadLayerHatch(dir.path() / "layer_001_pass_1.dxf", 3, 3);
        EXPECT_EQ(h.exists, c.withBox);
        EXPECT_NEAR(h.length * kSpacing, c.boxHatch, c.boxHatch * kAreaRelTol);
    }
}

// The refit: tolerances far above what the geometry needs come down to it;
// a part written with care is cut as it is.
TEST(ShapeTolerance, RefitLowersOnlyTolerancesTheGeometryDoesNotNeed) {
    struct Case {
        const char* what;
        TopoDS_Shape shape;
        bool fitted;
        double afterAtMost;  // mm
    };
    const TopoDS_Shape sphere =
        LoadStepShape(testsupport::SourcePath("tests/engraving/geomcore/data/sphere_tol_10.step"));
    ASSERT_FALSE(sphere.IsNull());
    ASSERT_GT(LargestEdgeTolerance(sphere), 9.0);
    const Case cases[] = {
        // 10 mm on an exact sphere's seam and poles: refitted to the geometry.
        {"sphere_tol_10", sphere, true, 1e-4},
        // A box from the kernel: tolerances already at confusion, left alone.
        {"box", geomtest::BoxSolid(0, 0, 0, 3, 4, 5), false, 1e-6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ToleranceFit fit;
        const TopoDS_Shape out = FitLargeTolerances(c.shape, kToleranceFitLimit, fit);
        EXPECT_EQ(fit.fitted, c.fitted);
        EXPECT_LE(fit.after, c.afterAtMost);
        EXPECT_LE(LargestEdgeTolerance(out), c.afterAtMost);
        // The part itself is never touched.
        EXPECT_EQ(out.IsSame(c.shape), !c.fitted);
    }
    EXPECT_GT(LargestEdgeTolerance(sphere), 9.0);
}
