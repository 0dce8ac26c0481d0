// One layer's BoundarySet: subtractive and additive assemblies, island offset
// signs, tiny contours, empty sections and the log lines of the first layer.
#include <gtest/gtest.h>

#include <BRepAlgoAPI_Cut.hxx>
#include <BRepAlgoAPI_Fuse.hxx>
#include <BRepBndLib.hxx>
#include <BRepBuilderAPI_Transform.hxx>
#include <BRepPrimAPI_MakeCylinder.hxx>
#include <BRep_Builder.hxx>
#include <Bnd_Box.hxx>
#include <TopoDS_Compound.hxx>
#include <gp_Ax2.hxx>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "GeomTestShapes.h"
#include "engraving/geomcore/ContourOffset.h"
#include "engraving/geomcore/GeomVuvezaProvider.h"
#include "engraving/geomcore/PolygonOffset.h"
#include "log/ResString.h"
#include "platform/WinFormat.h"
#include "support/TestSupport.h"

using namespace geomtest;

namespace {

constexpr double kPi = 3.14159265358979323846;

// A 40 x 40 x 10 plate (Z -10..0) with two through holes: radius 3 at
// (10, 10) and radius 0.4 at (30, 30).
TopoDS_Shape PlateWithHoles() {
    TopoDS_Shape plate = BoxSolid(0, 0, -10, 40, 40, 10);
    for (const auto& [x, y, r] : {std::tuple{10.0, 10.0, 3.0}, std::tuple{30.0, 30.0, 0.4}}) {
        const TopoDS_Shape pin =
            BRepPrimAPI_MakeCylinder(gp_Ax2(gp_Pnt(x, y, -12), gp_Dir(0, 0, 1)), r, 14).Shape();
        plate = BRepAlgoAPI_Cut(plate, pin).Shape();
    }
    return plate;
}

struct Layered {
    WarningLog log;
    GeomVuvezaProvider provider;
    Layered(const TopoDS_Shape& shape, int mode, double offset, double zTop = 0.0)
        : provider(shape, TopoDS_Shape(), mode, zTop, -10.0, 0.05f, 4, 5.0, offset, 0.01, 5.0,
                   log.Sink()) {}
};

// The contour whose box is centred within 0.5 mm of (x, y).
const Polygon2D* FindContourNear(const std::vector<Polygon2D>& polys, double x, double y) {
    for (const Polygon2D& p : polys) {
        double x0 = 1e30, y0 = 1e30, x1 = -1e30, y1 = -1e30;
        for (const Point2D& q : p) {
            x0 = std::min(x0, q.x), x1 = std::max(x1, q.x);
            y0 = std::min(y0, q.y), y1 = std::max(y1, q.y);
        }
        if (std::hypot((x0 + x1) / 2 - x, (y0 + y1) / 2 - y) < 0.5) return &p;
    }
    return nullptr;
}

TEST(ContourOffset, SubtractiveIslandsMoveByTheOffsetWithTheirOrientation) {
    const TopoDS_Shape plate = PlateWithHoles();
    Layered cut(plate, 1, 0.0);
    Layered off(plate, 1, 0.2);
    BoundarySet before, after;
    cut.provider.ContourOffset(before, 0, {});
    off.provider.ContourOffset(after, 0, {});

    ASSERT_EQ(after.polygons.size(), 4u);  // stock, outer contour, two islands
    EXPECT_TRUE(after.evenOdd);
    EXPECT_EQ(after.layer, 0);
    EXPECT_NEAR(after.z, -0.05, 1e-6);
    // The stock outline and the outer contour never change.
    EXPECT_EQ(after.polygons[0].size(), off.provider.StockOutline().size());
    EXPECT_NEAR(PolygonSignedArea(after.polygons[0]),
                PolygonSignedArea(off.provider.StockOutline()), 1e-9);
    EXPECT_NEAR(std::abs(PolygonSignedArea(after.polygons[1])), 1600.0, 1e-6);

    for (const auto& [x, y, r] : {std::tuple{10.0, 10.0, 3.0}, std::tuple{30.0, 30.0, 0.4}}) {
        const Polygon2D* was = FindContourNear(before.polygons, x, y);
        const Polygon2D* is = FindContourNear(after.polygons, x, y);
        ASSERT_TRUE(was && is) << r;
        const double a0 = PolygonSignedArea(*was), a1 = PolygonSignedArea(*is);
        EXPECT_NEAR(std::abs(a0), kPi * r * r, PolygonPerimeter(*was) * 0.01) << r;
        EXPECT_EQ(a0 >= 0, a1 >= 0) << "keeps its orientation, r=" << r;
        // Counter-clockwise shrinks, clockwise grows for a positive offset.
        const double rAfter = a0 >= 0 ? r - 0.2 : r + 0.2;
        EXPECT_NEAR(std::abs(a1), kPi * rAfter * rAfter, 2 * kPi * rAfter * 0.02) << r;
    }
    // The first layer logs its islands: one through the kernel, one geometric.
    EXPECT_EQ(off.log.Count(L"[ContourOffset] li=0 polygons=4 offset=0.200"), 1);
    EXPECT_EQ(off.log.Count(L"[occ]"), 1);
    EXPECT_EQ(off.log.Count(L"[geo]"), 1);
    EXPECT_EQ(off.log.Count(L"summary: inner=2 occ=1 geo_fallback=1 skip=0 reject=0"), 1);
    // Later layers log nothing.
    const size_t logged = off.log.texts.size();
    off.provider.ContourOffset(after, 1, {});
    EXPECT_EQ(off.log.texts.size(), logged);
    // No offset: no log line at all, and the contours as cut.
    EXPECT_EQ(cut.log.Count(L"[ContourOffset]"), 0);
}

TEST(ContourOffset, IslandOffsetSignFollowsOrientationForBothWindings) {
    // Mesh cuts chain in the order of the triangles, so the winding of the
    // islands is known: the outward-wound box gives a clockwise island, the
    // inward-wound one a counter-clockwise island.
    BRep_Builder builder;
    TopoDS_Compound part;
    builder.MakeCompound(part);
    builder.Add(part, MeshBox(0, 0, -10, 40, 40, 10));
    builder.Add(part, MeshBox(50, 0, -10, 6, 6, 10));
    builder.Add(part, MeshBox(60, 0, -10, 6, 6, 10, false, /*inwardWinding=*/true));
    Layered off(part, 1, 0.5);
    BoundarySet set;
    off.provider.ContourOffset(set, 0, {});
    ASSERT_EQ(set.polygons.size(), 4u);
    const Polygon2D* cw = FindContourNear(set.polygons, 53, 3);
    const Polygon2D* ccw = FindContourNear(set.polygons, 63, 3);
    ASSERT_TRUE(cw && ccw);
    // Grown with round corners, sampled at 0.01 mm deflection.
    EXPECT_NEAR(PolygonSignedArea(*cw), -(36.0 + 24.0 * 0.5 + kPi * 0.25),
                0.01 * PolygonPerimeter(*cw));
    EXPECT_NEAR(PolygonSignedArea(*ccw), 25.0, 1e-6);  // shrunk, sharp corners
    // The outer contour stays as cut: two segments per wall and the repeated
    // first point of a mesh contour.
    EXPECT_NEAR(std::abs(PolygonSignedArea(set.polygons[1])), 1600.0, 1e-6);
    EXPECT_EQ(set.polygons[1].size(), 9u);
}

TEST(ContourOffset, TinyContoursLeaveSubtractiveLayersOnly) {
    BRep_Builder builder;
    TopoDS_Compound part;
    builder.MakeCompound(part);
    builder.Add(part, BoxSolid(0, 0, -10, 10, 10, 10));
    // A pin of 0.005 mm², 0.05 mm wide: material the solid has, kept.
    builder.Add(part, BoxSolid(20, 0, -10, 0.05, 0.1, 10));
    // A sliver of 0.008 mm², narrower than the section tolerance: noise.
    builder.Add(part, BoxSolid(30, 0, -10, 0.008, 1.0, 10));
    BoundarySet sub, add;
    Layered(part, 1, 0.0).provider.ContourOffset(sub, 0, {});
    Layered(part, 0, 0.0).provider.ContourOffset(add, 0, {});
    ASSERT_EQ(sub.polygons.size(), 3u);  // stock, the box and the pin
    EXPECT_NE(FindContourNear(sub.polygons, 20.025, 0.05), nullptr);
    EXPECT_EQ(FindContourNear(sub.polygons, 30.004, 0.5), nullptr);
    ASSERT_EQ(add.polygons.size(), 3u);
    for (const Polygon2D& p : add.polygons) EXPECT_GT(PolygonSignedArea(p), 0.0);
    EXPECT_FALSE(add.evenOdd);
}

TEST(ContourOffset, AdditiveContoursShrinkCounterClockwise) {
    Layered add(BoxSolid(0, 0, -10, 10, 10, 10), 0, 0.5);
    BoundarySet set;
    add.provider.ContourOffset(set, 0, {});
    ASSERT_EQ(set.polygons.size(), 1u);
    EXPECT_NEAR(PolygonSignedArea(set.polygons[0]), 81.0, 1e-6);
    EXPECT_NEAR(set.minX, 0.5, 1e-6);
    EXPECT_NEAR(set.maxY, 9.5, 1e-6);
    EXPECT_EQ(add.log.Count(L"[ContourOffset]"), 0);  // the additive variant logs nothing
}

TEST(ContourOffset, EmptySectionClearsTheWholeStockOrGivesNothing) {
    // One requested layer above a part that ends at Z = -5.
    const TopoDS_Shape low = BoxSolid(0, 0, -10, 10, 10, 5);
    Layered sub(low, 1, 0.0);
    BoundarySet set;
    sub.provider.ContourOffset(set, 0, {});
    ASSERT_EQ(set.polygons.size(), 1u);
    EXPECT_FALSE(set.evenOdd);
    EXPECT_EQ(sub.log.CountId(45099), 1);
    EXPECT_NEAR(set.minX, -5.0, 1e-9);  // bounds of the stock outline
    EXPECT_NEAR(set.maxX, 15.0, 1e-9);

    // Additive: a layer above the part has no polygons and keeps its bounds at 0.
    BoundarySet above;
    GeomVuvezaProvider high(low, TopoDS_Shape(), 0, 10.0, 2.0, 0.05f, 1, 5.0, 0.0, 0.01, 5.0, {});
    above.minX = 7.0;
    high.ContourOffset(above, 0, {});
    EXPECT_TRUE(above.polygons.empty());
    EXPECT_EQ(above.minX, 0.0);  // reset, not widened
    EXPECT_EQ(above.maxX, 0.0);
}

TEST(ContourOffset, GuardCutsNeverReachAcrossALevelFace) {
    // A 20 x 20 plate (Z -1..0) with a 5 x 8 hole, closed by a 0.006 mm skin
    // exactly around the middle of layer 1 (Z -0.075). The layer loses the
    // hole the layer before had, but the skin is material at its plane: the
    // guard's cuts 0.005 mm away lie beyond the skin's level faces, where
    // the hole is, and are not taken.
    TopoDS_Shape part =
        BRepAlgoAPI_Cut(BoxSolid(0, 0, -1, 20, 20, 1), BoxSolid(5, 5, -2, 5, 8, 3)).Shape();
    part = BRepAlgoAPI_Fuse(part, BoxSolid(5, 5, -0.078, 5, 8, 0.006)).Shape();

    Layered inOrder(part, 1, 0.0);
    BoundarySet set;
    inOrder.provider.ContourOffset(set, 0, {});
    ASSERT_EQ(set.polygons.size(), 3u);  // stock, plate, hole (40 mm²)
    inOrder.provider.ContourOffset(set, 1, {});
    EXPECT_EQ(set.polygons.size(), 2u);  // stock, plate with its skin

    // Asked first, layer 1 has nothing to compare with and keeps its cut.
    Layered first(part, 1, 0.0);
    first.provider.ContourOffset(set, 1, {});
    EXPECT_EQ(set.polygons.size(), 2u);
}

TEST(ContourOffset, MeshPartNeverTakesTheExtraCuts) {
    // The same shape as above as bare triangle meshes: a 20 x 20 plate
    // (Z -1..0) and a 5 x 8 block whose lower face lies 0.001 mm above the
    // middle of layer 1 (Z -0.075), so the cut 0.005 mm higher would meet it.
    BRep_Builder builder;
    TopoDS_Compound part;
    builder.MakeCompound(part);
    builder.Add(part, MeshBox(0, 0, -1, 20, 20, 1));
    builder.Add(part, MeshBox(5, 5, -0.074, 5, 8, 0.074));
    Layered mesh(part, 1, 0.0);
    ASSERT_TRUE(mesh.provider.IsMeshOnly());
    BoundarySet set;
    mesh.provider.ContourOffset(set, 0, {});
    ASSERT_EQ(set.polygons.size(), 3u);  // stock, plate, block (40 mm² inner)
    mesh.provider.ContourOffset(set, 1, {});
    EXPECT_EQ(set.polygons.size(), 2u);  // cut where asked, nowhere else
}

TEST(ContourOffset, OffsetsThatVanish) {
    {  // Subtractive: a 6 x 6 counter-clockwise island shrunk by 3 degenerates;
       // it keeps its contour as cut and is counted once.
        BRep_Builder builder;
        TopoDS_Compound part;
        builder.MakeCompound(part);
        builder.Add(part, MeshBox(0, 0, -10, 40, 40, 10));
        builder.Add(part, MeshBox(50, 0, -10, 6, 6, 10, false, /*inwardWinding=*/true));
        Layered sub(part, 1, 3.0);
        BoundarySet set;
        sub.provider.ContourOffset(set, 0, {});
        ASSERT_EQ(set.polygons.size(), 3u);
        const Polygon2D* island = FindContourNear(set.polygons, 53, 3);
        ASSERT_TRUE(island);
        EXPECT_NEAR(PolygonSignedArea(*island), 36.0, 1e-9);
        // Unsimplified: two points per wall and the mesh contour's repeated first point.
        EXPECT_EQ(island->size(), 9u);
        EXPECT_EQ(sub.log.Count(L"SKIP (offset=3.000, area_before=36.00)"), 1);
        EXPECT_EQ(sub.log.Count(L"skip=1 reject=0"), 1);
        EXPECT_EQ(sub.log.Count(plat::FormatWin(LoadResString(45102), 1)), 1);
        EXPECT_EQ(sub.log.Count(plat::FormatWin(LoadResString(45101), 1)), 0);
    }
    {  // Additive: a 2 x 2 contour shrunk by 1 is dropped; the set has no
       // polygons and keeps its bounds at 0.
        Layered add(BoxSolid(0, 0, -10, 2, 2, 10), 0, 1.0);
        BoundarySet set;
        add.provider.ContourOffset(set, 0, {});
        EXPECT_TRUE(set.polygons.empty());
        EXPECT_EQ(set.minX, 0.0);
        EXPECT_EQ(set.maxX, 0.0);
        EXPECT_EQ(set.minY, 0.0);
        EXPECT_EQ(set.maxY, 0.0);
        EXPECT_EQ(add.log.Count(plat::FormatWin(LoadResString(45101), 1)), 1);
    }
}

TEST(ContourOffset, InnerAreaLeavesOutTheLargestContour) {
    const Polygon2D big = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    const Polygon2D small = {{1, 1}, {1, 3}, {3, 3}, {3, 1}};  // clockwise, 4 mm²
    EXPECT_EQ(InnerContourArea({}), 0.0);
    EXPECT_EQ(InnerContourArea({big}), 0.0);
    EXPECT_NEAR(InnerContourArea({big, small, small}), 8.0, 1e-12);
    EXPECT_EQ(InnerContourArea({big, big}), 0.0);  // ties with the largest do not count
}

}  // namespace

namespace {

// The largest distance from a point of `from` to the outlines of `to`, mm.
double FarthestPoint(const std::vector<Polygon2D>& from, const std::vector<Polygon2D>& to) {
    double worst = 0.0;
    for (const Polygon2D& c : from)
        for (const Point2D& p : c) {
            double best = 1e300;
            for (const Polygon2D& r : to)
                for (size_t i = 0; i < r.size(); ++i) {
                    const Point2D& a = r[i];
                    const Point2D& b = r[(i + 1) % r.size()];
                    const double vx = b.x - a.x, vy = b.y - a.y, l2 = vx * vx + vy * vy;
                    const double t =
                        l2 > 0.0 ? std::clamp(((p.x - a.x) * vx + (p.y - a.y) * vy) / l2, 0.0, 1.0)
                                 : 0.0;
                    best = std::min(best, std::hypot(a.x + vx * t - p.x, a.y + vy * t - p.y));
                }
            worst = std::max(worst, best);
        }
    return worst;
}

TopoDS_Shape ScaledToHeight(const TopoDS_Shape& shape, double height) {
    Bnd_Box box;
    BRepBndLib::Add(shape, box);
    double x0, y0, z0, x1, y1, z1;
    box.Get(x0, y0, z0, x1, y1, z1);
    gp_Trsf scale;
    scale.SetScale(gp::Origin(), height / (z1 - z0));
    return BRepBuilderAPI_Transform(shape, scale, Standard_True).Shape();
}

}  // namespace

// The guard's extra cuts 0.005 mm off a layer's plane never move the layer's
// outline: on the sample bottle formed 55 mm tall at 0.5 mm layers (the
// flanks of its thread are nearly level, where 0.005 mm of Z moves an outline
// by tenths of a millimetre) and on the sample screw, every layer lies within
// the section tolerance of the plane's own cut.
TEST(ContourOffset, GuardCutsKeepEveryLayerAtItsPlane) {
    constexpr double kTolerance = 0.0125;  // mm, as the driver sets it for 0.05 mm hatch
    const struct {
        const char* sample;
        double height;  // mm, 0: as it is
    } samples[] = {{"occ/bottle.brep", 55.0}, {"step/screw.step", 0.0}};
    for (const auto& s : samples) {
        TopoDS_Shape part = ReadSampleShape(s.sample);
        if (part.IsNull()) ORVO_SKIP_UNLESS_REQUIRED("no sample part");
        if (s.height > 0.0) part = ScaledToHeight(part, s.height);
        GeomVuvezaProvider guarded(part, TopoDS_Shape(), 0, 1e6, -1e6, 0.5f, 0, 5.0, 0.0,
                                   kTolerance, 5.0, {});
        GeomVuvezaProvider plain(part, TopoDS_Shape(), 0, 1e6, -1e6, 0.5f, 0, 5.0, 0.0, kTolerance,
                                 5.0, {});
        double worst = 0.0;
        for (int32_t li = 0; li < guarded.LayerCount(); ++li) {
            BoundarySet set;
            guarded.ContourOffset(set, li, {});
            const std::vector<Polygon2D> own = plain.SliceAtZ(plain.SectionZ(li), {});
            const double off =
                std::max(FarthestPoint(own, set.polygons), FarthestPoint(set.polygons, own));
            worst = std::max(worst, off);
            EXPECT_LE(off, kTolerance) << s.sample << " layer " << li + 1;
        }
        std::printf("%s: farthest guarded outline point from the plane's own cut %.4f mm\n",
                    s.sample, worst);
    }
}
