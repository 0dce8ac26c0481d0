// The layer check on its own: outlines that match a part's exact section
// (within the bound) pass, outlines with a hole dropped, an outline shifted,
// a spurious ring or dot at a top, or a pocket read above its floor are
// caught where they are wrong. The outlines here are drawn from the parts'
// known geometry, never cut by the boolean section, but for the thin loop
// under a free-form slab's top, which is the kernel's exact section.
#include <gtest/gtest.h>

#include <BRepAlgoAPI_Cut.hxx>
#include <BRepAlgoAPI_Fuse.hxx>
#include <BRepPrimAPI_MakeBox.hxx>
#include <BRepPrimAPI_MakeCone.hxx>
#include <BRepPrimAPI_MakeCylinder.hxx>
#include <BRepPrimAPI_MakeSphere.hxx>
#include <BRepPrimAPI_MakeTorus.hxx>
#include <BRepPrimAPI_MakeWedge.hxx>
#include <BRepAlgoAPI_Section.hxx>
#include <BRepBndLib.hxx>
#include <BRepBuilderAPI_MakeEdge.hxx>
#include <BRepBuilderAPI_MakeFace.hxx>
#include <BRepBuilderAPI_MakeWire.hxx>
#include <BRepPrimAPI_MakePrism.hxx>
#include <Bnd_Box.hxx>
#include <Geom_BSplineCurve.hxx>
#include <ShapeAnalysis_FreeBounds.hxx>
#include <TColgp_Array1OfPnt.hxx>
#include <TopExp_Explorer.hxx>
#include <TopTools_HSequenceOfShape.hxx>
#include <TopoDS.hxx>
#include <gp_Ax2.hxx>
#include <gp_Pln.hxx>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "GeomTestShapes.h"
#include "document/SceneModel.h"
#include "engraving/geomcore/GeomVuvezaProvider.h"
#include "engraving/geomcore/LayerCheck.h"
#include "engraving/geomcore/SectionAtZ.h"
#include "engraving/geomcore/bench/FreeFormSlab.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kBound = 0.085;  // mm, the driver's at a 0.2 mm hatch spacing

TopoDS_Shape Box(double x0, double y0, double z0, double dx, double dy, double dz) {
    return BRepPrimAPI_MakeBox(gp_Pnt(x0, y0, z0), dx, dy, dz).Shape();
}
TopoDS_Shape Cylinder(double x, double y, double r, double z0, double h) {
    return BRepPrimAPI_MakeCylinder(gp_Ax2(gp_Pnt(x, y, z0), gp::DZ()), r, h).Shape();
}

Polygon2D Square(double x0, double y0, double x1, double y1, bool ccw = true) {
    Polygon2D p = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
    if (!ccw) std::reverse(p.begin(), p.end());
    return p;
}
Polygon2D Circle(double cx, double cy, double r, bool ccw = true) {
    Polygon2D p;
    const int n = 720;
    for (int k = 0; k < n; ++k) {
        const double a = 2 * kPi * (ccw ? k : -k) / n;
        p.push_back({cx + r * std::cos(a), cy + r * std::sin(a)});
    }
    return p;
}

// Block 30 x 30 x 20 with a spherical cavity r 5 about (15, 15, 10) and a
// hole r 2 through it at (4, 4): the round's reproducer drawn here.
TopoDS_Shape CavityBlock() {
    const TopoDS_Shape block =
        BRepAlgoAPI_Cut(Box(0, 0, 0, 30, 30, 20),
                        BRepPrimAPI_MakeSphere(gp_Pnt(15, 15, 10), 5.0).Shape())
            .Shape();
    return BRepAlgoAPI_Cut(block, Cylinder(4, 4, 2, -1, 22)).Shape();
}
// Block 30 x 30 x 10 with a pocket over 10..20 x 10..20 down to Z 5.25.
TopoDS_Shape PocketBlock() {
    return BRepAlgoAPI_Cut(Box(0, 0, 0, 30, 30, 10), Box(10, 10, 5.25, 10, 10, 5)).Shape();
}
TopoDS_Shape Torus() {
    return BRepPrimAPI_MakeTorus(gp_Ax2(gp::Origin(), gp::DZ()), 10.0, 3.0).Shape();
}
// A hemisphere r 10 on Z 0, its pole at Z 10, beside a block whose top is
// at Z 10 too.
TopoDS_Shape DomeBesideBlock() {
    const TopoDS_Shape dome =
        BRepPrimAPI_MakeSphere(gp_Ax2(gp::Origin(), gp::DZ()), 10.0, 0.0, kPi / 2).Shape();
    return BRepAlgoAPI_Fuse(dome, Box(15, -5, 0, 10, 10, 10)).Shape();
}

struct CheckRow {
    const char* name;
    std::function<TopoDS_Shape()> part;
    double z;                         // mm, the plane asked
    std::vector<Polygon2D> outlines;  // additive reading
    bool sound;                       // what the check must say
    // Where the outlines are wrong (a finding must lie there).
    std::function<bool(double x, double y)> wrongAt = nullptr;
};

// Inside the disc about (x, y) of radius r, or the ring between two radii.
std::function<bool(double, double)> InDisc(double x, double y, double r) {
    return [=](double px, double py) { return std::hypot(px - x, py - y) < r; };
}
std::function<bool(double, double)> InRing(double r0, double r1) {
    return [=](double px, double py) {
        const double r = std::hypot(px, py);
        return r > r0 && r < r1;
    };
}

const std::vector<CheckRow>& Rows() {
    static const std::vector<CheckRow> rows = {
        // The cavity block at the cavity's top pole: no hole there (a
        // section of no width adds no area); the guard's cut 0.005 mm lower
        // had a hole r 0.224 mm.
        {"CavityTopPoleNoHole",
         CavityBlock,
         15.0,
         {Square(0, 0, 30, 30), Circle(4, 4, 2, false)},
         true},
        {"CavityTopPoleSpuriousHole",
         CavityBlock,
         15.0,
         {Square(0, 0, 30, 30), Circle(4, 4, 2, false), Circle(15, 15, 0.224, false)},
         false,
         InDisc(15, 15, 0.224)},
        // Through the cavity: the hole r 4 is there; dropping it, or the
        // through hole, is caught.
        {"CavityHoleKept",
         CavityBlock,
         13.0,
         {Square(0, 0, 30, 30), Circle(4, 4, 2, false), Circle(15, 15, 4, false)},
         true},
        {"CavityHoleDropped",
         CavityBlock,
         13.0,
         {Square(0, 0, 30, 30), Circle(4, 4, 2, false)},
         false,
         InDisc(15, 15, 4)},
        {"ThroughHoleDropped", CavityBlock, 1.0, {Square(0, 0, 30, 30)}, false, InDisc(4, 4, 2)},
        // An outline off by 0.5 mm, and one off by less than the bound.
        {"OutlineShifted",
         CavityBlock,
         1.0,
         {Square(0.5, 0, 30.5, 30), Circle(4.5, 4, 2, false)},
         false,
         [](double x, double y) {
             return x < 0.5 || x > 30.0 || std::hypot(x - 4, y - 4) < 2.0 ||
                    std::hypot(x - 4.5, y - 4) < 2.0;
         }},
        {"OutlineWithinBound",
         CavityBlock,
         1.0,
         {Square(0.03, 0.03, 29.97, 29.97), Circle(4, 4, 2.03, false)},
         true},
        // The pocket's floor on the plane: the material just below it is
        // the whole square; the pocket read above the floor is caught.
        {"PocketFloorFull", PocketBlock, 5.25, {Square(0, 0, 30, 30)}, true},
        {"PocketFloorReadAbove",
         PocketBlock,
         5.25,
         {Square(0, 0, 30, 30), Square(10, 10, 20, 20, false)},
         false,
         [](double x, double y) { return x > 10 && x < 20 && y > 10 && y < 20; }},
        {"PocketAboveFloor",
         PocketBlock,
         7.0,
         {Square(0, 0, 30, 30), Square(10, 10, 20, 20, false)},
         true},
        // The torus at its top: nothing; the ring the guard's cut found.
        {"TorusTopNothing", Torus, 3.0, {}, true},
        {"TorusTopRing",
         Torus,
         3.0,
         {Circle(0, 0, 10.173), Circle(0, 0, 9.823, false)},
         false,
         InRing(9.823, 10.173)},
        // A dome's pole beside a block topped on the same plane: the block
        // alone; a dot r 0.32 at the pole is caught.
        {"DomePoleBlockOnly", DomeBesideBlock, 10.0, {Square(15, -5, 25, 5)}, true},
        {"DomePoleDot",
         DomeBesideBlock,
         10.0,
         {Square(15, -5, 25, 5), Circle(0, 0, 0.32)},
         false,
         InDisc(0, 0, 0.32)},
        // Nothing written where a layer has material.
        {"EmptyLayerInBlock",
         CavityBlock,
         1.0,
         {},
         false,
         [](double x, double y) { return x > 0 && x < 30 && y > 0 && y < 30; }},
    };
    return rows;
}

class LayerCheckRows : public ::testing::TestWithParam<size_t> {};

TEST_P(LayerCheckRows, JudgesTheOutlinesAgainstTheSolid) {
    const CheckRow& row = Rows()[GetParam()];
    LayerCheckSettings settings;
    settings.bound = kBound;
    LayerCheck check(row.part(), settings, nullptr);
    ASSERT_TRUE(check.Active());
    LayerOutlines outlines;
    outlines.polygons = &row.outlines;
    const LayerCheckVerdict v = check.Judge(row.z, outlines);
    EXPECT_EQ(v.Sound(), row.sound) << row.name << ": " << v.wrong << " wrong of " << v.judged
                                    << ", the first at (" << v.first.x << ", " << v.first.y << ")";
    if (row.sound) {
        EXPECT_GT(v.judged, 500);  // the columns of the grid had their say
    }
    if (!v.Sound() && row.wrongAt) {
        EXPECT_TRUE(row.wrongAt(v.first.x, v.first.y))
            << row.name << ": found at (" << v.first.x << ", " << v.first.y << ")";
    }
}

INSTANTIATE_TEST_SUITE_P(Planes, LayerCheckRows, ::testing::Range<size_t>(0, Rows().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             return std::string(Rows()[info.param].name);
                         });

// The subtractive reading: the stock outline first, the section after it,
// even-odd; material is where the hatch does not clear.
TEST(LayerCheck, ReadsSubtractiveOutlinesAsStockMinusPart) {
    LayerCheckSettings settings;
    settings.bound = kBound;
    LayerCheck check(PocketBlock(), settings, nullptr);
    ASSERT_TRUE(check.Active());
    const Polygon2D stock = Square(-5, -5, 35, 35);
    LayerOutlines outlines;
    outlines.hatchIsMaterial = false;
    outlines.firstIsStock = true;
    const std::vector<Polygon2D> right = {stock, Square(0, 0, 30, 30)};
    outlines.polygons = &right;
    EXPECT_TRUE(check.Judge(5.25, outlines).Sound());
    // The pocket cleared on the floor's plane.
    const std::vector<Polygon2D> above = {stock, Square(0, 0, 30, 30), Square(10, 10, 20, 20)};
    outlines.polygons = &above;
    const LayerCheckVerdict v = check.Judge(5.25, outlines);
    EXPECT_FALSE(v.Sound());
    EXPECT_TRUE(v.first.solidMaterial);
    // A layer over the part: the stock alone, cleared whole.
    const std::vector<Polygon2D> stockOnly = {stock};
    outlines.polygons = &stockOnly;
    outlines.clipToFirst = true;
    EXPECT_TRUE(check.Judge(10.5, outlines).Sound());
    EXPECT_FALSE(check.Judge(9.0, outlines).Sound());
}

// A corrugated sheet 25 m long, 100 mm wide and 50 mm thick: its top and
// bottom are one degree-25 spline profile (in X, waving in Z as the
// free-form slab's top does along its edge at Y 0) swept along Y.
// The kernel's plain box of such a swept face stops 4.4 mm short of the
// profile's trough on a part this long, past the margin of the columns'
// lines: columns near the trough met neither face and read no material.
struct Corrugated {
    TopoDS_Shape part;
    Handle(Geom_BSplineCurve) profile;  // the top's, at Y 0
    double width = 100.0, thickness = 50.0;
};
Corrugated CorrugatedSheet() {
    constexpr double kLength = 25000.0;
    constexpr int kDegree = 25;
    Corrugated c;
    const int n = kDegree + 1;
    TColgp_Array1OfPnt poles(1, n), lower(1, n);
    for (int i = 1; i <= n; ++i) {
        const double u = (i - 1.0) / (n - 1.0);
        poles.SetValue(i, gp_Pnt(kLength * u, 0, benchshapes::FreeFormSlabWave(kLength, u, 0.0)));
        lower.SetValue(i, poles(i).Translated(gp_Vec(0, 0, -c.thickness)));
    }
    const benchshapes::SingleSpanKnots span(n);
    c.profile = new Geom_BSplineCurve(poles, span.knots, span.mults, kDegree);
    Handle(Geom_BSplineCurve) bottom =
        new Geom_BSplineCurve(lower, span.knots, span.mults, kDegree);
    const gp_Pnt a = c.profile->StartPoint(), b = c.profile->EndPoint();
    const gp_Pnt a0 = bottom->StartPoint(), b0 = bottom->EndPoint();
    BRepBuilderAPI_MakeWire wire;
    wire.Add(BRepBuilderAPI_MakeEdge(c.profile).Edge());
    wire.Add(BRepBuilderAPI_MakeEdge(b, b0).Edge());
    wire.Add(BRepBuilderAPI_MakeEdge(bottom).Edge());
    wire.Add(BRepBuilderAPI_MakeEdge(a0, a).Edge());
    const TopoDS_Face side = BRepBuilderAPI_MakeFace(wire.Wire(), Standard_True);
    c.part = BRepPrimAPI_MakePrism(side, gp_Vec(0, c.width, 0)).Shape();
    return c;
}

// The X where the profile crosses height z between parameters t0 and t1
// (one side under z, the other over it).
// The layer at z whose true section is `material` (lying between x0 and x1)
// is judged sound, and the same layer left empty is called wrong at a
// column inside that material.
void ExpectTheMaterialIsJudged(LayerCheck& check, double z, const std::vector<Polygon2D>& material,
                               double x0, double x1) {
    const std::vector<Polygon2D> none;
    LayerOutlines outlines;
    outlines.polygons = &material;
    const LayerCheckVerdict right = check.Judge(z, outlines);
    EXPECT_TRUE(right.Sound()) << right.wrong << " wrong of " << right.judged << ", the first at ("
                               << right.first.x << ", " << right.first.y << ")";
    outlines.polygons = &none;
    const LayerCheckVerdict lost = check.Judge(z, outlines);
    EXPECT_FALSE(lost.Sound());
    EXPECT_TRUE(lost.first.solidMaterial);
    EXPECT_GE(lost.first.x, x0);
    EXPECT_LE(lost.first.x, x1);
}

double ProfileCrossing(const Handle(Geom_BSplineCurve) & profile, double z, double t0, double t1) {
    const bool rising = profile->Value(t0).Z() < z;
    for (int k = 0; k < 100; ++k) {
        const double m = 0.5 * (t0 + t1);
        if ((profile->Value(m).Z() < z) == rising)
            t0 = m;
        else
            t1 = m;
    }
    return profile->Value(0.5 * (t0 + t1)).X();
}

// The layer 1 mm over the sheet's lowest point is the strip where the
// bottom lies under the plane, across the sheet's width (the top lies 50 mm
// higher): judged sound when written so, and wrong when the strip is left
// out. With the plain box the columns there read no material, so the right
// layer was called wrong and the empty one sound.
TEST(LayerCheck, ColumnsMeetSweptFacesDownToTheirEdgesTrough) {
    const Corrugated sheet = CorrugatedSheet();
    // The profile's trough, sampled and then narrowed down by thirds.
    const auto height = [&](double t) { return sheet.profile->Value(t).Z(); };
    constexpr int kSamples = 4000;
    int best = 0;
    for (int k = 1; k <= kSamples; ++k)
        if (height(static_cast<double>(k) / kSamples) <
            height(static_cast<double>(best) / kSamples))
            best = k;
    double lo = std::max(0.0, (best - 1.0) / kSamples), hi = std::min(1.0, (best + 1.0) / kSamples);
    for (int k = 0; k < 100; ++k) {
        const double m1 = lo + (hi - lo) / 3, m2 = hi - (hi - lo) / 3;
        if (height(m1) > height(m2))
            lo = m1;
        else
            hi = m2;
    }
    const double trough = 0.5 * (lo + hi);
    const double z = height(trough) - sheet.thickness + 1.0;
    const double x0 = ProfileCrossing(sheet.profile, z + sheet.thickness, 0.0, trough);
    const double x1 = ProfileCrossing(sheet.profile, z + sheet.thickness, trough, 1.0);
    ASSERT_GT(x1 - x0, 200.0);  // the strip is wider than the grid's pitch
    LayerCheckSettings settings;
    settings.bound = kBound;
    LayerCheck check(sheet.part, settings, nullptr);
    ASSERT_TRUE(check.Active());
    ASSERT_LT(check.Pitch(), 0.25 * (x1 - x0));
    ExpectTheMaterialIsJudged(check, z, {Square(x0, 0, x1, sheet.width)}, x0, x1);
}

// The section of a part at z by the kernel, its wires as closed polygons.
std::vector<Polygon2D> KernelSection(const TopoDS_Shape& part, double z) {
    BRepAlgoAPI_Section section(part, gp_Pln(gp_Pnt(0, 0, z), gp::DZ()), Standard_False);
    section.Build();
    Handle(TopTools_HSequenceOfShape) edges = new TopTools_HSequenceOfShape(), wires;
    for (TopExp_Explorer ex(section.Shape(), TopAbs_EDGE); ex.More(); ex.Next())
        edges->Append(ex.Current());
    ShapeAnalysis_FreeBounds::ConnectEdgesToWires(edges, 1e-4, Standard_False, wires);
    std::vector<Polygon2D> out;
    for (Standard_Integer i = 1; !wires.IsNull() && i <= wires->Length(); ++i) {
        Polygon2D loop;
        for (TopExp_Explorer ex(wires->Value(i), TopAbs_EDGE); ex.More(); ex.Next())
            for (const Point2D& p : EdgePolylineXY(TopoDS::Edge(ex.Current()), 0.001))
                loop.push_back(p);
        out.push_back(std::move(loop));
    }
    return out;
}

// A part's one thin loop just under its top, at the budget of a run of 16
// layers whose grid's columns stand far apart: the layer that has the loop
// is sound and one that lost it is wrong.
void ExpectAThinLoopUnderTheTopIsJudged(const TopoDS_Shape& part, double under, double pitchOver,
                                        double loopUnder) {
    Bnd_Box box;
    BRepBndLib::AddOptimal(part, box, Standard_False, Standard_False);
    double bx0, by0, bz0, bx1, by1, top;
    box.Get(bx0, by0, bz0, bx1, by1, top);
    const double z = top - under;
    LayerCheckSettings settings;
    settings.bound = kBound;
    settings.castBudget = 600;  // the driver's for 16 layers
    LayerCheck check(part, settings, nullptr);
    ASSERT_TRUE(check.Active());
    EXPECT_GT(check.Pitch(), pitchOver);
    const std::vector<Polygon2D> exact = KernelSection(part, z);
    ASSERT_EQ(exact.size(), 1u);
    double lx0 = 1e300, lx1 = -1e300;
    for (const Point2D& p : exact[0]) {
        lx0 = std::min(lx0, p.x);
        lx1 = std::max(lx1, p.x);
    }
    ASSERT_LT(lx1 - lx0, loopUnder);
    ExpectTheMaterialIsJudged(check, z, exact, lx0, lx1);
}

// On a free-form slab 25 m across the top is a wall's spline edge, and 0.05
// mm under it the section is one loop 81 x 2.4 mm against the wall. At the
// budget of a run of 16 layers the grid's columns stand 1.9 m apart and
// none met the loop: a layer that lost it was called sound. Columns ringed
// around the edges' tops meet it; the exact loop is sound.
TEST(LayerCheck, AThinLoopUnderAnEdgesTopOnALargePartIsJudged) {
    ExpectAThinLoopUnderTheTopIsJudged(geomtest::FreeFormSlab(25000.0, 25), 0.05, 1000.0, 100.0);
}

// A pyramid 25 m across tops out at its apex, a vertex: no face and no edge
// is level there, and 0.2 mm under it the section is a square 1 mm across
// while the columns stand metres apart. Columns ringed around the vertex
// meet it.
TEST(LayerCheck, AThinLoopUnderAVertexTopIsJudged) {
    const double base = 25000.0, height = 5000.0;
    // The wedge's height runs along its frame's Y: the frame turned so
    // that it is Z.
    const TopoDS_Shape pyramid =
        BRepPrimAPI_MakeWedge(gp_Ax2(gp_Pnt(0, base, 0), gp_Dir(0, -1, 0), gp_Dir(1, 0, 0)), base,
                              height, base, base / 2, base / 2, base / 2, base / 2)
            .Shape();
    Bnd_Box box;
    BRepBndLib::AddOptimal(pyramid, box, Standard_False, Standard_False);
    ASSERT_NEAR(box.CornerMax().Z(), height, 1e-6);
    ExpectAThinLoopUnderTheTopIsJudged(pyramid, 0.2, 100.0, 2.0);
}

// The sample bearing's faces are sewn with gaps: a line beside one of its
// edges meets them an odd number of times and judges nothing. Rings of 19
// columns around its edges' tops would judge nothing either, yet cost the
// faces around them six times the grid's cuts; one column of each ring finds
// that out, and the set-up stays within its budget.
TEST(LayerCheck, EdgeRingsThatCannotJudgeStayWithinTheBudget) {
    SceneModel scene;
    SceneNode* bearing = geomtest::ImportScaledBearing(scene);
    if (bearing == nullptr) GTEST_SKIP() << "no sample bearing";
    const TopoDS_Shape world = BuildAnalysisWorldShape(*bearing);
    for (const int64_t budget : {600, 2000}) {  // the driver's least, and for 333 layers
        SCOPED_TRACE(budget);
        LayerCheckSettings settings;
        settings.bound = kBound;
        settings.castBudget = budget;
        const LayerCheck check(world, settings, nullptr);
        ASSERT_TRUE(check.Active());
        EXPECT_LE(check.SetUpCuts(), static_cast<double>(budget));
    }
}

// A part of triangles only has no exact solid to judge by.
TEST(LayerCheck, MeshPartIsNotJudged) {
    const TopoDS_Face mesh = geomtest::MeshBox(0, 0, 0, 10, 10, 10);
    LayerCheck check(mesh, LayerCheckSettings(), nullptr);
    EXPECT_FALSE(check.Active());
    const std::vector<Polygon2D> none;
    LayerOutlines outlines;
    outlines.polygons = &none;
    EXPECT_TRUE(check.Judge(5.0, outlines).Sound());
}

// A cancel during the set-up leaves a check that judges nothing.
TEST(LayerCheck, CancelledSetUpJudgesNothing) {
    std::atomic<bool> cancel{true};
    LayerCheck check(CavityBlock(), LayerCheckSettings(), &cancel);
    EXPECT_FALSE(check.Active());
}

}  // namespace
