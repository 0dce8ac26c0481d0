// Construction of the boundary provider: layer arithmetic with the Z clamp,
// the world extent, mesh-only parts and the three ways of the stock outline.
#include <gtest/gtest.h>

#include <BRepBuilderAPI_MakeFace.hxx>
#include <BRepMesh_IncrementalMesh.hxx>
#include <gp_Pln.hxx>

#include <cmath>

#include "GeomTestShapes.h"
#include "engraving/geomcore/GeomVuvezaProvider.h"

using namespace geomtest;

namespace {

constexpr double kZEps = 1e-6;  // mm; the layer height is a float

TEST(GeomVuvezaProvider, LayerArithmetic) {
    // Parts whose Z extent is -2..0, unless a row says otherwise.
    const struct {
        const char* name;
        int mode;  // 0 additive, 1 subtractive
        double zTop, zBottom;
        float h;
        int requested;
        bool stockBody;  // a stock body switches the Z clamp off
        int layers;
        double z0, section0;  // LayerZ(0) and the plane layer 0 is cut at
        double zTopAfter;     // zTop after the clamp
        int clampMessages;
    } rows[] = {
        {"subtractive, range from the part", 1, 0.0, -2.0, 0.05f, 0, false, 40, -0.05, -0.025, 0.0,
         0},
        {"additive, range from the part", 0, 0.0, -2.0, 0.05f, 0, false, 40, -1.95, -1.975, 0.0, 0},
        {"a requested count wins over the range", 1, 5.0, -9.0, 0.05f, 12, false, 12, 4.95, 4.975,
         5.0, 0},
        {"zTop 0.02 above the part stays", 1, 0.02, -2.0, 0.05f, 0, false, 41, -0.03, -0.005, 0.02,
         0},
        {"zTop 0.03 above the part is clamped", 1, 0.03, -2.0, 0.05f, 0, false, 40, -0.05, -0.025,
         0.0, 1},
        {"zTop 0.03 below the top is clamped", 1, -0.03, -2.0, 0.05f, 0, false, 40, -0.05, -0.025,
         0.0, 1},
        {"inverted range with a stock body: no layer", 1, -2.0, 0.0, 0.05f, 0, true, 0, -2.05,
         -2.025, -2.0, 0},
        {"zero layer height: no layer", 1, 0.0, -2.0, 0.0f, 0, false, 0, 0.0, 0.0, 0.0, 0},
    };
    for (const auto& r : rows) {
        WarningLog log;
        GeomVuvezaProvider p(BoxSolid(0, 0, -2, 10, 10, 2),
                             r.stockBody ? BoxSolid(-5, -5, -3, 20, 20, 3) : TopoDS_Shape(), r.mode,
                             r.zTop, r.zBottom, r.h, r.requested, 5.0, 0.0, 0.01, 5.0, log.Sink());
        EXPECT_EQ(p.LayerCount(), r.layers) << r.name;
        EXPECT_NEAR(p.LayerZ(0), r.z0, kZEps) << r.name;
        EXPECT_NEAR(p.SectionZ(0), r.section0, kZEps) << r.name;
        EXPECT_NEAR(p.ZTop(), r.zTopAfter, 1e-12) << r.name;
        EXPECT_EQ(log.CountId(45096), r.clampMessages) << r.name;
    }
}

TEST(GeomVuvezaProvider, LastSubtractiveLayerEndsAtTheBottom) {
    GeomVuvezaProvider p(BoxSolid(0, 0, -2, 10, 10, 2), TopoDS_Shape(), 1, 0.0, -2.0, 0.05f, 0, 5.0,
                         0.0, 0.01, 5.0, {});
    ASSERT_EQ(p.LayerCount(), 40);
    EXPECT_NEAR(p.LayerZ(39), -2.0, kZEps);
    EXPECT_NEAR(p.SectionZ(39), -1.975, kZEps);
}

TEST(GeomVuvezaProvider, AdditiveLayersGoUpFromTheBottom) {
    GeomVuvezaProvider p(BoxSolid(0, 0, 0, 10, 10, 1), TopoDS_Shape(), 0, 1.0, 0.0, 0.1f, 0, 5.0,
                         0.0, 0.01, 5.0, {});
    EXPECT_EQ(p.LayerCount(), 10);
    EXPECT_NEAR(p.LayerZ(0), 0.1, kZEps);
    EXPECT_NEAR(p.SectionZ(0), 0.05, kZEps);
}

TEST(GeomVuvezaProvider, ToleranceAndPadClamps) {
    // A negative pad becomes 5: the 10 x 10 box's outline spans 20 x 20.
    GeomVuvezaProvider p(BoxSolid(0, 0, 0, 10, 10, 1), TopoDS_Shape(), 1, 1.0, 0.0, 0.1f, -3, -1.0,
                         0.0, 0.0, 0.0, {});
    EXPECT_EQ(p.LayerCount(), 10);  // a negative request counts as none
    EXPECT_NEAR(p.WorldWidth(), 20.0, 1e-9);
}

void ExpectExtent(const Polygon2D& poly, double x0, double y0, double x1, double y1, double tol) {
    double a = 1e30, b = 1e30, c = -1e30, d = -1e30;
    for (const Point2D& p : poly) {
        a = std::min(a, p.x);
        b = std::min(b, p.y);
        c = std::max(c, p.x);
        d = std::max(d, p.y);
    }
    EXPECT_NEAR(a, x0, tol);
    EXPECT_NEAR(b, y0, tol);
    EXPECT_NEAR(c, x1, tol);
    EXPECT_NEAR(d, y1, tol);
}

TEST(GeomVuvezaProvider, StockOutlineThreeWaysAndTheirMessages) {
    PromptCounter prompts;

    {  // 1. A stock body: its box, no pad, no message.
        WarningLog log;
        GeomVuvezaProvider p(BoxSolid(0, 0, 0, 10, 10, 2), BoxSolid(-7, -8, -1, 30, 25, 4), 1, 2.0,
                             0.0, 0.1f, 0, 5.0, 0.0, 0.01, 5.0, log.Sink());
        ASSERT_EQ(p.StockOutline().size(), 4u);
        ExpectExtent(p.StockOutline(), -7, -8, 23, 17, 1e-9);
        EXPECT_GT(PolygonSignedArea(p.StockOutline()), 0.0);
        for (unsigned id : {45103u, 45104u, 45105u}) EXPECT_EQ(log.CountId(id), 0) << id;
        // Mode 1: the world extent is the outline's.
        EXPECT_NEAR(p.OriginX(), -7.0, 1e-9);
        EXPECT_NEAR(p.WorldWidth(), 30.0, 1e-9);
    }
    {  // 2a. B-Rep part: hull of face samples, grown by the pad (mitred).
        WarningLog log;
        GeomVuvezaProvider p(BoxSolid(0, 0, 0, 10, 10, 2), TopoDS_Shape(), 1, 2.0, 0.0, 0.1f, 0,
                             5.0, 0.0, 0.01, 5.0, log.Sink());
        ExpectExtent(p.StockOutline(), -5, -5, 15, 15, 1e-9);
        EXPECT_NEAR(PolygonSignedArea(p.StockOutline()), 400.0, 1e-6);
        EXPECT_EQ(log.CountId(45104), 1);
        EXPECT_NEAR(p.WorldWidth(), 20.0, 1e-9);
        EXPECT_NEAR(p.OriginY(), -5.0, 1e-9);
    }
    {  // 2b. Mesh part: hull of the triangulation nodes.
        WarningLog log;
        GeomVuvezaProvider p(MeshBox(0, 0, 0, 10, 10, 2), TopoDS_Shape(), 1, 2.0, 0.0, 0.1f, 0, 5.0,
                             0.0, 0.01, 5.0, log.Sink());
        EXPECT_TRUE(p.IsMeshOnly());
        ExpectExtent(p.StockOutline(), -5, -5, 15, 15, 1e-9);
        EXPECT_EQ(log.CountId(45097), 1);
        EXPECT_EQ(log.CountId(45103), 1);
    }
    {  // 3. No hull (a vertical face: every sample on one line): the box grown by the pad.
        const TopoDS_Shape wall =
            BRepBuilderAPI_MakeFace(gp_Pln(gp_Pnt(0, 0, 0), gp_Dir(0, 1, 0)), -4.0, 6.0, 0.0, 3.0)
                .Shape();
        WarningLog log;
        GeomVuvezaProvider p(wall, TopoDS_Shape(), 1, 3.0, 0.0, 0.1f, 0, 2.5, 0.0, 0.01, 5.0,
                             log.Sink());
        ASSERT_EQ(p.StockOutline().size(), 4u);
        EXPECT_GT(PolygonSignedArea(p.StockOutline()), 0.0);
        EXPECT_EQ(log.Count(L"外擴 2.5 mm"), 1);
        EXPECT_EQ(log.CountId(45105), 1);
    }
    EXPECT_EQ(prompts.calls, 0);  // messages go to the sink, never to a message box
}

// Every scan line of a subtractive layer is clipped against the stock
// outline point by point, so its points set the hatch's work per line. A
// part's outline keeps the hull's corners whatever the part's size: points
// along a side would not change the outline, only multiply that work (a
// 500 m box once took minutes a layer on 20,000 of them).
TEST(GeomVuvezaProvider, StockOutlineKeepsTheHullsCornersAtAnySize) {
    for (const double size : {5.0, 5e3, 5e6}) {
        SCOPED_TRACE(size);
        GeomVuvezaProvider p(BoxSolid(0, 0, 0, size, size, 10), TopoDS_Shape(), 1, 10.0, 9.0, 0.1f,
                             1, 5.0, 0.0, 0.01, 5.0, {});
        const Polygon2D& outline = p.StockOutline();
        ASSERT_EQ(outline.size(), 4u);
        ExpectExtent(outline, -5, -5, size + 5, size + 5, 1e-9 * size);
        EXPECT_NEAR(PolygonSignedArea(outline), (size + 10) * (size + 10), 1e-9 * size * size);
    }
}

TEST(GeomVuvezaProvider, PartHullIsCounterClockwiseAndUnpadded) {
    GeomVuvezaProvider brep(BoxSolid(2, 3, 0, 10, 4, 2), TopoDS_Shape(), 0, 2.0, 0.0, 0.1f, 0, 5.0,
                            0.0, 0.01, 5.0, {});
    const Polygon2D hull = brep.PartHullXY();
    EXPECT_NEAR(PolygonSignedArea(hull), 40.0, 1e-9);
    ExpectExtent(hull, 2, 3, 12, 7, 1e-9);

    GeomVuvezaProvider mesh(MeshBox(2, 3, 0, 10, 4, 2), TopoDS_Shape(), 0, 2.0, 0.0, 0.1f, 0, 5.0,
                            0.0, 0.01, 5.0, {});
    EXPECT_NEAR(PolygonSignedArea(mesh.PartHullXY()), 40.0, 1e-9);
}

}  // namespace
