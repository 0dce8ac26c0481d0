// The layer cut over a part's fine face mesh: its loops lie on the part's
// faces (not on the chords of the mesh) and close across shared edges, seams
// and poles; a layer it cannot vouch for is refused, never guessed.
#include <gtest/gtest.h>

#include <BRepAlgoAPI_Cut.hxx>
#include <TopoDS.hxx>
#include <TopExp.hxx>
#include <TopExp_Explorer.hxx>
#include <TopTools_IndexedMapOfShape.hxx>
#include <GCPnts_QuasiUniformDeflection.hxx>
#include <Bnd_Box.hxx>
#include <BRepBuilderAPI_Transform.hxx>
#include <BRepBndLib.hxx>
#include <BRepAdaptor_Curve.hxx>
#include <BRepAlgoAPI_Section.hxx>
#include <BRepBuilderAPI_MakeEdge.hxx>
#include <BRepBuilderAPI_MakeFace.hxx>
#include <BRepBuilderAPI_MakeVertex.hxx>
#include <BRepBuilderAPI_MakeWire.hxx>
#include <BRepExtrema_DistShapeShape.hxx>
#include <BRepOffsetAPI_ThruSections.hxx>
#include <BRepPrimAPI_MakeCone.hxx>
#include <BRepPrimAPI_MakeCylinder.hxx>
#include <BRepPrimAPI_MakeSphere.hxx>
#include <BRepPrimAPI_MakeTorus.hxx>
#include <BRepBuilderAPI_Copy.hxx>
#include <BRepMesh_IncrementalMesh.hxx>
#include <BRep_Builder.hxx>
#include <BRep_Tool.hxx>
#include <IMeshTools_Parameters.hxx>
#include <Poly_Triangulation.hxx>
#include <TopoDS_Compound.hxx>
#include <gp_Circ.hxx>
#include <gp_Ax3.hxx>
#include <gp_Pln.hxx>

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "DriverTestSupport.h"
#include "GeomTestShapes.h"
#include "engraving/geomcore/GeomVuvezaProvider.h"
#include "engraving/geomcore/RunEstimate.h"
#include "engraving/geomcore/SectionAtZ.h"
#include "engraving/geomcore/SectionFaceMesh.h"
#include "engraving/geomcore/SectionFaceMeshDetail.h"
#include "engraving/geomcore/bench/HoledPlate.h"
#include "platform/System.h"
#include "support/TestSupport.h"

using namespace geomtest;

namespace {

constexpr double kDeflection = 0.05;  // mm, as the driver's finest section tolerance
constexpr double kAngle = 0.1;        // rad
constexpr SectionFaceMesh::Fineness kFine{kDeflection, kAngle, kDeflection, kAngle};
constexpr double kLayer = 0.5;       // mm
constexpr double kOnFace = 1e-5;     // mm, a loop point's distance to the part
constexpr double kAreaShare = 2e-3;  // of the exact area: the chords' own loss

// Box 20 × 20 × 10 mm with a hole of radius 4 through it along Z.
TopoDS_Shape BoxWithHole() {
    const TopoDS_Shape box = BoxSolid(0, 0, 0, 20, 20, 10);
    const TopoDS_Shape hole =
        BRepPrimAPI_MakeCylinder(gp_Ax2(gp_Pnt(10, 10, -1), gp_Dir(0, 0, 1)), 4.0, 12.0).Shape();
    return BRepAlgoAPI_Cut(box, hole).Shape();
}

double LargestDistanceToPart(const std::vector<Polygon2D>& loops, double z,
                             const TopoDS_Shape& part) {
    double worst = 0.0;
    for (const Polygon2D& loop : loops)
        for (size_t i = 0; i < loop.size(); i += 7) {
            BRepExtrema_DistShapeShape d(
                BRepBuilderAPI_MakeVertex(gp_Pnt(loop[i].x, loop[i].y, z)).Vertex(), part);
            worst = std::max(worst, d.IsDone() ? d.Value() : 1e9);
        }
    return worst;
}

struct CutCase {
    const char* what;
    TopoDS_Shape (*shape)();
    double z;      // mm
    size_t loops;  //
    double area;   // mm², exact, even-odd
};

const double kPi = std::acos(-1.0);

const CutCase kCutCases[] = {
    // Seam and two poles: one circle of radius sqrt(10² − 3²).
    {"sphere", [] { return BRepPrimAPI_MakeSphere(10.0).Shape(); }, 3.0, 1, kPi * 91.0},
    // A seam on a cylinder between two planar caps.
    {"cylinder", [] { return BRepPrimAPI_MakeCylinder(5.0, 20.0).Shape(); }, 7.3, 1, kPi * 25.0},
    // Planar walls sharing edges with each other and a cylindrical hole: an
    // outer square and an inner circle.
    {"box with hole", BoxWithHole, 6.2, 2, 400.0 - kPi * 16.0},
    // Two circles of radii 10 ± sqrt(3² − 1²) on a torus about Z.
    {"torus", [] { return BRepPrimAPI_MakeTorus(10.0, 3.0).Shape(); }, 1.0, 2,
     kPi * 40.0 * std::sqrt(8.0)},
};

TEST(SectionFaceMesh, LoopsLieOnThePartAndCloseAcrossEdgesSeamsAndPoles) {
    for (const CutCase& c : kCutCases) {
        SCOPED_TRACE(c.what);
        const TopoDS_Shape part = c.shape();
        const auto mesh = SectionFaceMesh::Build(part, kFine, kLayer, false);
        ASSERT_NE(mesh, nullptr);
        std::vector<Polygon2D> loops;
        ASSERT_TRUE(mesh->CutAtZ(c.z, loops));
        ASSERT_EQ(loops.size(), c.loops);
        EXPECT_NEAR(EvenOddArea(loops), c.area, c.area * kAreaShare);
        EXPECT_LE(LargestDistanceToPart(loops, c.z, part), kOnFace);
    }
}

// Near the top of a dome the section bends sharply inside triangles of a
// coarse mesh and the surface is nearly level, where Newton steps overshoot:
// the outline still follows the exact circles, its chords included.
TEST(SectionFaceMesh, ChordsFollowTightBendsOnNearlyLevelFaces) {
    struct DomeCase {
        const char* what;
        TopoDS_Shape (*shape)();
        double z;                   // mm
        std::vector<double> radii;  // of the exact circles about Z
    };
    // Caps of spheres of radius 10 and 50 just under their tops; a narrow
    // ring just under a torus' top, 10 ± sqrt(3² - 2.98²) about its axis.
    const DomeCase cases[] = {
        {"sphere", [] { return BRepPrimAPI_MakeSphere(10.0).Shape(); }, 9.9, {std::sqrt(1.99)}},
        {"flat sphere",
         [] { return BRepPrimAPI_MakeSphere(50.0).Shape(); },
         49.95,
         {std::sqrt(50.0 * 50.0 - 49.95 * 49.95)}},
        {"torus",
         [] { return BRepPrimAPI_MakeTorus(10.0, 3.0).Shape(); },
         2.98,
         {10.0 - std::sqrt(0.1196), 10.0 + std::sqrt(0.1196)}},
    };
    // As coarse inside the faces as the driver's own mesh.
    const SectionFaceMesh::Fineness coarse{kDeflection, 0.15, 4 * kDeflection, 0.7};
    for (const DomeCase& c : cases) {
        SCOPED_TRACE(c.what);
        const auto mesh = SectionFaceMesh::Build(c.shape(), coarse, kLayer, false);
        ASSERT_NE(mesh, nullptr);
        std::vector<Polygon2D> loops;
        ASSERT_TRUE(mesh->CutAtZ(c.z, loops));
        ASSERT_EQ(loops.size(), c.radii.size());
        double worst = 0.0;
        for (const Polygon2D& loop : loops)
            for (size_t i = 0; i < loop.size(); ++i) {
                const Point2D a = loop[i], b = loop[(i + 1) % loop.size()];
                for (const Point2D p : {a, Point2D{0.5 * (a.x + b.x), 0.5 * (a.y + b.y)}}) {
                    double off = 1e9;
                    for (double r : c.radii)
                        off = std::min(off, std::abs(std::hypot(p.x, p.y) - r));
                    worst = std::max(worst, off);
                }
            }
        EXPECT_LE(worst, 0.01);
    }
}

// How far the kernel's own section of `part` at z, sampled every few
// micrometres, strays from the loops (mm).
double KernelSectionOffLoops(const TopoDS_Shape& part, double z,
                             const std::vector<Polygon2D>& loops) {
    BRepAlgoAPI_Section section(part, gp_Pln(gp_Pnt(0, 0, z), gp_Dir(0, 0, 1)), Standard_False);
    section.Approximation(Standard_False);
    section.Build();
    if (!section.IsDone()) return 1e9;
    double worst = 0.0;
    for (TopExp_Explorer ex(section.Shape(), TopAbs_EDGE); ex.More(); ex.Next()) {
        BRepAdaptor_Curve curve(TopoDS::Edge(ex.Current()));
        GCPnts_QuasiUniformDeflection points(curve, 0.002);
        if (!points.IsDone()) return 1e9;
        for (Standard_Integer i = 1; i <= points.NbPoints(); ++i) {
            const gp_Pnt p = points.Value(i);
            double best = 1e9;
            for (const Polygon2D& loop : loops)
                for (size_t k = 0; k < loop.size(); ++k) {
                    const Point2D a = loop[k], b = loop[(k + 1) % loop.size()];
                    const double dx = b.x - a.x, dy = b.y - a.y, l2 = dx * dx + dy * dy;
                    double t = l2 > 0.0 ? ((p.X() - a.x) * dx + (p.Y() - a.y) * dy) / l2 : 0.0;
                    t = std::clamp(t, 0.0, 1.0);
                    best = std::min(best, std::hypot(a.x + t * dx - p.X(), a.y + t * dy - p.Y()));
                }
            worst = std::max(worst, best);
        }
    }
    return worst;
}

// On a cone the face's parameters are an angle and a length. On a nearly
// level cone whose axis leans a little (a sample housing, one of its
// layers) the section's middle lies three chord lengths off the chord in
// parameters while it stands off in XY by a fifth of a millimetre: the
// outline still follows the kernel's section.
TEST(SectionFaceMesh, ChordsFollowTheSectionWhereParametersStretchUnevenly) {
    const TopoDS_Shape sample = ReadSampleShape("occ/Bottom.brep");
    if (sample.IsNull()) {
        ORVO_SKIP_UNLESS_REQUIRED("no sample housing");
    }
    Bnd_Box box;
    BRepBndLib::Add(sample, box);
    double x0 = 0, y0 = 0, z0 = 0, x1 = 0, y1 = 0, z1 = 0;
    box.Get(x0, y0, z0, x1, y1, z1);
    gp_Trsf scale;
    scale.SetScaleFactor(100.0 / std::max({x1 - x0, y1 - y0, z1 - z0}));
    const TopoDS_Shape part = BRepBuilderAPI_Transform(sample, scale, Standard_True).Shape();
    const SectionFaceMesh::Fineness driverMesh{kDeflection, 0.15, 4 * kDeflection, 0.7};
    const auto mesh = SectionFaceMesh::Build(part, driverMesh, kLayer, false);
    ASSERT_NE(mesh, nullptr);
    const double z = 31.0096;
    std::vector<Polygon2D> loops;
    ASSERT_TRUE(mesh->CutAtZ(z, loops));
    EXPECT_LE(KernelSectionOffLoops(part, z, loops), 0.02);
}

// Two boxes side by side, not sewn: their sections share a side.
TopoDS_Shape TwoTouchingBoxes() {
    BRep_Builder b;
    TopoDS_Compound both;
    b.MakeCompound(both);
    b.Add(both, BoxSolid(0, 0, 0, 10, 10, 10));
    b.Add(both, BoxSolid(10, 0, 0, 10, 10, 10));
    return both;
}

// One vertical rectangle: every edge is free.
TopoDS_Shape LoneWall() {
    return BRepBuilderAPI_MakeFace(gp_Pln(gp_Pnt(0, 0, 0), gp_Dir(0, 1, 0)), 0.0, 10.0, 0.0, 10.0)
        .Shape();
}

// A box and a loose circle (an edge of no face) at Z 4.3 beside it.
TopoDS_Shape BoxAndLooseCircle() {
    BRep_Builder b;
    TopoDS_Compound both;
    b.MakeCompound(both);
    b.Add(both, BoxSolid(0, 0, 0, 10, 10, 10));
    b.Add(both, BRepBuilderAPI_MakeWire(BRepBuilderAPI_MakeEdge(gp_Circ(
                                            gp_Ax2(gp_Pnt(20, 5, 4.3), gp_Dir(0, 0, 1)), 2.0)))
                    .Wire());
    return both;
}

struct RefusedCase {
    const char* what;
    TopoDS_Shape (*shape)();
    double z;  // mm
};

const RefusedCase kRefusedCases[] = {
    // The top face lies in the plane (its nodes are on it).
    {"face in the plane", [] { return BoxSolid(0, 0, 0, 10, 10, 10); }, 10.0},
    // Crossings on free edges do not pair up.
    {"free edges", LoneWall, 4.3},
    // Touching loops: the kernel decides what they bound.
    {"touching loops", TwoTouchingBoxes, 4.3},
    // A loose wire in the plane: the kernel meets it, the faces' mesh does not.
    {"loose wire", BoxAndLooseCircle, 4.3},
    // Nothing cut: the plane misses the part.
    {"above the part", [] { return BoxSolid(0, 0, 0, 10, 10, 10); }, 12.0},
};

TEST(SectionFaceMesh, LayersItCannotVouchForAreRefused) {
    for (const RefusedCase& c : kRefusedCases) {
        SCOPED_TRACE(c.what);
        const auto mesh = SectionFaceMesh::Build(c.shape(), kFine, kLayer, false);
        ASSERT_NE(mesh, nullptr);
        std::vector<Polygon2D> loops{{{0, 0}, {1, 0}, {0, 1}}};
        EXPECT_FALSE(mesh->CutAtZ(c.z, loops));
        EXPECT_TRUE(loops.empty());
    }
}

// The four walls of a 10 × 10 × 10 mm box as faces that share no edge (as a
// sewing that failed leaves them), the front wall `slit` mm short of the
// right-hand corner; with `corner` the right-hand wall too, so the slit
// runs across the corner.
TopoDS_Shape UnsewnWalls(double slit, bool corner = false) {
    // A wall from `corner` along `along`, `width` mm wide and 10 mm high.
    const auto wall = [](gp_Pnt corner, gp_Dir along, double width) {
        const gp_Dir out = along.Crossed(gp_Dir(0, 0, 1));
        return BRepBuilderAPI_MakeFace(gp_Pln(gp_Ax3(corner, out, along)), 0.0, width, 0.0, 10.0)
            .Shape();
    };
    BRep_Builder b;
    TopoDS_Compound walls;
    b.MakeCompound(walls);
    b.Add(walls, wall(gp_Pnt(0, 0, 0), gp_Dir(1, 0, 0), 10.0 - slit));
    const double side = corner ? slit : 0.0;
    b.Add(walls, wall(gp_Pnt(10, side, 0), gp_Dir(0, 1, 0), 10.0 - side));
    b.Add(walls, wall(gp_Pnt(10, 10, 0), gp_Dir(-1, 0, 0), 10.0));
    b.Add(walls, wall(gp_Pnt(0, 10, 0), gp_Dir(0, -1, 0), 10.0));
    return walls;
}

// Crossings on edges of one face only meet the nearest such crossing within
// the join, bridged straight from one loose end to the other: walls that
// merely touch close into the box's square, a slit narrower than the join is
// spanned (across a corner, it cuts off the corner and no more); a wider
// one, or no join at all, leaves the layer to the kernel.
TEST(SectionFaceMesh, SlitsTheSewingLeftAreBridgedWithinTheJoin) {
    struct SlitCase {
        double slit;  // mm
        double join;  // mm
        bool corner;
        bool cut;
        double area;  // mm²
    };
    const SlitCase cases[] = {{0.0, 5.0, false, true, 100.0},
                              {0.8, 5.0, false, true, 100.0},
                              {0.8, 5.0, true, true, 100.0 - 0.8 * 0.8 / 2},
                              {0.8, 0.5, false, false, 0.0},
                              {0.0, 0.0, false, false, 0.0}};
    for (const SlitCase& c : cases) {
        SCOPED_TRACE("slit " + std::to_string(c.slit) + " mm, join " + std::to_string(c.join) +
                     (c.corner ? ", across the corner" : ""));
        const TopoDS_Shape walls = UnsewnWalls(c.slit, c.corner);
        const auto mesh = SectionFaceMesh::Build(walls, kFine, kLayer, false, c.join);
        ASSERT_NE(mesh, nullptr);
        std::vector<Polygon2D> loops;
        ASSERT_EQ(mesh->CutAtZ(4.3, loops), c.cut);
        if (!c.cut) continue;
        ASSERT_EQ(loops.size(), 1u);
        EXPECT_NEAR(EvenOddArea(loops), c.area, 1e-6);
        EXPECT_LE(LargestDistanceToPart(loops, 4.3, walls), kOnFace + c.slit);
    }
}

// A solid lofted through three circles (R 5, 8, 6 at Z 0, 5, 10): one
// free-form side face with a seam, two planar caps.
TopoDS_Shape Loft() {
    BRepOffsetAPI_ThruSections loft(Standard_True);
    const double radii[] = {5.0, 8.0, 6.0};
    for (int k = 0; k < 3; ++k)
        loft.AddWire(BRepBuilderAPI_MakeWire(
                         BRepBuilderAPI_MakeEdge(gp_Circ(
                             gp_Ax2(gp_Pnt(0.3 * k, 0, 5.0 * k), gp_Dir(0, 0, 1)), radii[k])))
                         .Wire());
    loft.Build();
    return loft.Shape();
}

struct ProviderCase {
    const char* what;
    TopoDS_Shape (*shape)();
    double z;         // mm
    bool byFaceMesh;  // the face-mesh cut vouches for this layer
    double area;      // mm², exact, even-odd; 0: as the face-mesh cut's own
};

const ProviderCase kProviderCases[] = {
    // Cut over the face mesh.
    {"box with hole", BoxWithHole, 6.2, true, 400.0 - kPi * 16.0},
    {"loft", Loft, 2.7, true, 0.0},
    {"loft", Loft, 7.1, true, 0.0},
    // The top face lies in the plane: the kernel's section.
    {"box with hole, top", BoxWithHole, 10.0, false, 400.0 - kPi * 16.0},
};

// The provider takes the face-mesh cut where it vouches for the layer and
// the kernel's section where it does not; either way the outline lies on the
// part and bounds its area.
TEST(SectionFaceMesh, ProviderTakesTheCutWhereItVouchesAndTheKernelElsewhere) {
    for (const ProviderCase& c : kProviderCases) {
        SCOPED_TRACE(std::string(c.what) + " at " + std::to_string(c.z));
        const TopoDS_Shape part = c.shape();
        std::vector<Polygon2D> loops;
        EXPECT_EQ(SectionFaceMesh::Build(part, kFine, kLayer, false)->CutAtZ(c.z, loops),
                  c.byFaceMesh);
        GeomVuvezaProvider provider(part, TopoDS_Shape(), 0, 10.0, 0.0, 0.5f, 0, 5.0, 0.0,
                                    kDeflection, 5.0, {});
        const std::vector<Polygon2D> outline = provider.SliceAtZ(c.z, {});
        ASSERT_FALSE(outline.empty());
        if (c.byFaceMesh) {
            ASSERT_EQ(outline.size(), loops.size());
        }
        const double area = c.area > 0.0 ? c.area : EvenOddArea(loops);
        EXPECT_NEAR(EvenOddArea(outline), area, TotalPerimeter(outline) * kDeflection);
        EXPECT_LE(LargestDistanceToPart(outline, c.z, part), kOnFace);
    }
}

// A layer's plane just over the part's top, as the last layer of a part a
// little lower than a whole number of layers: the section is empty, and the
// face mesh shows it without the part being meshed again to confirm it.
// Just under the top the part is still cut.
TEST(SectionFaceMesh, APlaneBeyondThePartIsEmptyWithoutMeshingItAgain) {
    const TopoDS_Shape part = BoxWithHole();  // Z 0 to 10
    GeomVuvezaProvider provider(part, TopoDS_Shape(), 0, 10.0, 0.0, 0.5f, 0, 5.0, 0.0, kDeflection,
                                5.0, {});
    EXPECT_FALSE(provider.SliceAtZ(9.75, {}).empty());
    for (const double z : {10.25, -0.25}) {
        SCOPED_TRACE(z);
        EXPECT_TRUE(provider.SliceAtZ(z, {}).empty());
    }
    EXPECT_FALSE(ShapeHasTriangulation(part)) << "the part was meshed to confirm an empty layer";
}

// The driver's own fineness: fine chords along the edges, coarse inside.
const SectionFaceMesh::Fineness kDriverMesh{kDeflection, 0.15, 4 * kDeflection, 0.7};

// A 30 × 30 × 20 mm block with a cavity.
TopoDS_Shape BlockWithout(const TopoDS_Shape& cavity) {
    return BRepAlgoAPI_Cut(BoxSolid(0, 0, 0, 30, 30, 20), cavity).Shape();
}

// Small holes and rings where the section closes around a point of the
// surface: the pieces near an apex or a pole start from nodes whose
// parameters are all the same point, and the loop they give is no wider
// than a crossing's step. The cut keeps each feature (or leaves the layer
// to the kernel), never drops it.
TEST(SectionFaceMesh, SmallHolesAndRingsAtApexesPolesAndTopsAreKept) {
    struct FeatureCase {
        const char* what;
        TopoDS_Shape (*shape)();
        double z;        // mm
        size_t loops;    //
        double area;     // mm², exact, even-odd
        double feature;  // mm², the small hole's or ring's own area
    };
    // A cone (r 5 at Z 5, apex at Z 14.95) and a sphere (r 5 about Z 10)
    // hollowed out of the block; a torus (10, 3) about Z 0.
    const auto cone = [] {
        return BlockWithout(
            BRepPrimAPI_MakeCone(gp_Ax2(gp_Pnt(15, 15, 5), gp_Dir(0, 0, 1)), 5.0, 0.0, 9.95)
                .Shape());
    };
    const auto sphere = [] {
        return BlockWithout(BRepPrimAPI_MakeSphere(gp_Pnt(15, 15, 10), 5.0).Shape());
    };
    const auto torus = [] { return BRepPrimAPI_MakeTorus(10.0, 3.0).Shape(); };
    const auto disc = [](double r) { return kPi * r * r; };
    const double coneR = 5.0 * 0.398 / 9.95, tipR = 5.0 * 0.05 / 9.95;
    const double poleR = std::sqrt(25.0 - 4.999 * 4.999);
    const double ring = 4.0 * kPi * 10.0 * std::sqrt(9.0 - 2.9999 * 2.9999);
    const FeatureCase cases[] = {
        // A hole of radius 0.2 and one of 0.025 near the cone's apex.
        {"cone apex, r 0.2", cone, 14.552, 2, 900.0 - disc(coneR), disc(coneR)},
        {"cone apex, r 0.025", cone, 14.9, 2, 900.0 - disc(tipR), disc(tipR)},
        // Holes of radius 0.1 at the spherical cavity's two poles.
        {"sphere top pole", sphere, 14.999, 2, 900.0 - disc(poleR), disc(poleR)},
        {"sphere bottom pole", sphere, 5.001, 2, 900.0 - disc(poleR), disc(poleR)},
        // A ring 0.049 mm wide just under the torus' top.
        {"torus top", torus, 2.9999, 2, ring, ring},
    };
    for (const FeatureCase& c : cases) {
        SCOPED_TRACE(c.what);
        const TopoDS_Shape part = c.shape();
        const auto mesh = SectionFaceMesh::Build(part, kDriverMesh, kLayer, false);
        ASSERT_NE(mesh, nullptr);
        std::vector<Polygon2D> loops;
        if (!mesh->CutAtZ(c.z, loops)) continue;  // the kernel's layer
        EXPECT_EQ(loops.size(), c.loops);
        EXPECT_NEAR(EvenOddArea(loops), c.area, 0.05 * c.feature);
    }
}

// The reproducer's top and bottom are one degree-25 face each with dips of
// ±0.325 mm near the corners, meshed into two flat triangles: the layers
// that cross the dips are not vouched for (the kernel cuts them), those
// between are.
TEST(SectionFaceMesh, AFaceWhoseReliefTheMeshMissesIsNotVouchedFor) {
    const TopoDS_Shape part = drivertest::LoadStepShape(
        testsupport::SourcePath("tests/engraving/geomcore/data/bspline_deg25.step"));
    ASSERT_FALSE(part.IsNull());
    const auto mesh = SectionFaceMesh::Build(part, kDriverMesh, kLayer, false);
    ASSERT_NE(mesh, nullptr);
    for (const double z : {-0.25, 0.1, 0.25, 19.75, 19.9, 20.25}) {
        SCOPED_TRACE(z);
        std::vector<Polygon2D> loops;
        EXPECT_FALSE(mesh->CutAtZ(z, loops));
    }
    std::vector<Polygon2D> loops;
    ASSERT_TRUE(mesh->CutAtZ(10.25, loops));
    EXPECT_NEAR(EvenOddArea(loops), 625.0, 1e-6);
}

// A sphere of radius 50 m: at the driver's chords its mesh would take
// millions of triangles and gigabytes. The estimate sets longer chords
// first, and the cut still lies on the sphere.
TEST(SectionFaceMesh, AHugePartIsMeshedWithinItsBudget) {
    const TopoDS_Shape part = drivertest::LoadStepShape(
        testsupport::SourcePath("tests/engraving/geomcore/data/sphere_r5e4.step"));
    ASSERT_FALSE(part.IsNull());
    EXPECT_GT(SectionFaceMesh::EstimateTriangles(part, kDriverMesh), 1e6);
    SectionFaceMesh::Fineness fit = kDriverMesh;
    ASSERT_TRUE(SectionFaceMesh::FitBudget(part, 2e6, fit));
    EXPECT_GT(fit.deflection, kDeflection);
    EXPECT_LE(SectionFaceMesh::EstimateTriangles(part, fit), 2e6);
}

// A part just over the budget (its estimate scales exactly with the chords,
// as a sphere's does) gets a mesh a little coarser than asked, never none:
// coarsened by exactly the excess, the estimate stayed a rounding error over
// the budget round after round and the part was refused its mesh.
TEST(SectionFaceMesh, APartJustOverItsBudgetIsMeshedCoarser) {
    const TopoDS_Shape part = BRepPrimAPI_MakeSphere(20.0).Shape();
    const double asked = SectionFaceMesh::EstimateTriangles(part, kDriverMesh);
    ASSERT_GT(asked, 100.0);
    // Excess over the budget, per row.
    for (const double excess : {1.0001, 1.001, 1.01, 1.03, 1.05, 1.1, 1.5, 3.0}) {
        SCOPED_TRACE(excess);
        SectionFaceMesh::Fineness fit = kDriverMesh;
        ASSERT_TRUE(SectionFaceMesh::FitBudget(part, asked / excess, fit));
        EXPECT_GT(fit.deflection, kDeflection);
        EXPECT_LE(SectionFaceMesh::EstimateTriangles(part, fit), asked / excess);
    }
}

// Triangles the kernel mesher makes of `part` at `fineness`.
double MeshedTriangles(const TopoDS_Shape& part, const SectionFaceMesh::Fineness& fineness) {
    BRepBuilderAPI_Copy copy(part, Standard_True, Standard_False);
    const TopoDS_Shape meshed = copy.Shape();
    BRepMesh_IncrementalMesh(meshed, facemesh::MesherParameters(fineness, false));
    double triangles = 0.0;
    for (TopExp_Explorer ex(meshed, TopAbs_FACE); ex.More(); ex.Next()) {
        TopLoc_Location loc;
        const Handle(Poly_Triangulation)& tri =
            BRep_Tool::Triangulation(TopoDS::Face(ex.Current()), loc);
        if (!tri.IsNull()) triangles += tri->NbTriangles();
    }
    return triangles;
}

// The triangle estimate the mesh's budget and memory are planned by, against
// what the mesher makes: at least half (the memory planned per triangle
// carries the rest), at most three times. A cylinder is meshed in one row
// from end to end: its curvature sampled over its area counted a 1 m rod
// 800 times over, and its chords were made longer for nothing. A face of
// many knot spans with relief between them gets two triangles a span: the
// sample terrain (309 x 320 spans) was estimated at 20,000 triangles at
// chords of 30 mm, where the mesher made 225,042 (recorded: it takes half a
// minute and 0.6 GB) and its set-up passed its memory on the way.
TEST(SectionFaceMesh, TheTriangleEstimateCountsWhatTheMesherMakes) {
    struct Row {
        const char* part;
        TopoDS_Shape shape;
        SectionFaceMesh::Fineness fineness;
        double made = 0.0;  // recorded; 0: meshed here
    };
    const Row rows[] = {
        {"1 m rod of 10 mm", BRepPrimAPI_MakeCylinder(5.0, 1000.0).Shape(), kDriverMesh},
        {"100 mm drum", BRepPrimAPI_MakeCylinder(50.0, 10.0).Shape(), kDriverMesh},
        {"sphere of 100 mm", BRepPrimAPI_MakeSphere(50.0).Shape(), kDriverMesh},
        {"sample terrain at 30 mm chords",
         geomtest::ReadSampleShape("occ/terrain.brep"),
         {30.0, 1.0, 120.0, 1.0},
         225042},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.part);
        ASSERT_FALSE(r.shape.IsNull());
        const double made = r.made > 0.0 ? r.made : MeshedTriangles(r.shape, r.fineness);
        const double estimated = SectionFaceMesh::EstimateTriangles(r.shape, r.fineness);
        ASSERT_GT(made, 0.0);
        EXPECT_GE(estimated, 0.5 * made);
        EXPECT_LE(estimated, 3.0 * made);
    }
}

// The plan the mesher is run with, as the room under the set-up's ceiling
// shrinks: the large free-form faces' working memory stays within the
// mesher's share of the room, and the set-up's bytes, which the run's
// estimate takes from the same plan, fall with it. A 25 m slab of degree
// 25 needs about 0.4 GB at the driver's chords; with 200 MiB of room it is
// meshed coarser, and with none it is not meshed.
TEST(SectionFaceMesh, ThePlanKeepsTheFreeFormMesherWithinItsShareOfTheRoom) {
    const TopoDS_Shape slab = geomtest::FreeFormSlab(25000.0, 25);
    const double mib = 1024.0 * 1024.0;
    const SectionFaceMesh::MesherPlan free =
        SectionFaceMesh::PlanMesher(slab, kDriverMesh, INFINITY);
    ASSERT_TRUE(free.meshed);
    EXPECT_GT(free.freeFormTriangles, 0.0);
    double lastBytes = free.bytes;
    for (const double roomMib : {578.0, 368.0, 200.0}) {
        SCOPED_TRACE(roomMib);
        const SectionFaceMesh::MesherPlan plan =
            SectionFaceMesh::PlanMesher(slab, kDriverMesh, roomMib * mib);
        ASSERT_TRUE(plan.meshed);
        // Within the share, up to the estimate's rounding (each round of
        // coarsening aims a tenth under).
        EXPECT_LE(facemesh::FreeFormMesherBytes(plan.freeFormTriangles),
                  1.05 * facemesh::kMesherRoomShare * roomMib * mib);
        EXPECT_GE(plan.fit.deflection, kDriverMesh.deflection);
        EXPECT_LE(plan.bytes, lastBytes);
        EXPECT_EQ(plan.bytes, SectionFaceMesh::PlannedBytes(slab, plan.fit));
        lastBytes = plan.bytes;
    }
    EXPECT_LT(lastBytes, free.bytes / 2);
    EXPECT_FALSE(SectionFaceMesh::PlanMesher(slab, kDriverMesh, 0.0).meshed);
}

// Tori meshed at the face budget, 0.6 to 60 m across, their tube's radius
// 5 to 20 % of their outer width: the kernel mesher's working memory on
// the torus face (the budget probe's --mesh-report: its peak over its
// size before the mesher, 2026-12-16) against the plan's at the chords
// the mesher ran with. The plan counts it at most a tenth under and not
// half again over; by the face estimate alone every torus of 2 to 10 m
// was counted at 227 MB, so a set-up that took 475 MB, or 874 MB on a fat
// tube, was estimated at half of it or less and ran into the resident
// ceiling. In a program holding 200 MB each is planned within the
// mesher's share of the room it has.
TEST(SectionFaceMesh, ATorusMesherIsPlannedByItsTubeAndItsSize) {
    struct Row {
        const char* part;
        double width;      // mm, outer
        double tube;       // the tube's radius over the width
        double tolerance;  // mm, the section tolerance the mesh was planned for
        double measuredMib;
    } const rows[] = {
        {"0.6 m, tube an eighth", 600, 0.125, 0.005, 219},
        {"2 m, tube an eighth", 2000, 0.125, 0.005, 291},
        {"4.5 m, tube an eighth", 4500, 0.125, 0.005, 355},
        {"10 m, tube an eighth", 10000, 0.125, 0.005, 475},
        {"20 m, tube an eighth", 20000, 0.125, 0.05, 646},
        {"60 m, tube an eighth", 60000, 0.125, 0.05, 1048},
        {"6 m, tube a twelfth", 6000, 1.0 / 12, 0.05, 213},
        {"60 m, tube a twelfth", 60000, 1.0 / 12, 0.05, 486},
        {"3 m, tube 5 %", 3000, 0.05, 0.005, 90},
        {"20 m, tube 5 %", 20000, 0.05, 0.05, 135},
        {"3 m, tube 16 %", 3000, 0.16, 0.005, 505},
        {"3 m, tube 20 %", 3000, 0.2, 0.005, 874},
    };
    constexpr double kMostUnder = 1.1, kMostOver = 1.5;
    const double mib = 1024.0 * 1024.0;
    const double room = facemesh::kResidentCeiling - 200.0 * mib;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.part);
        const TopoDS_Shape torus =
            BRepPrimAPI_MakeTorus(r.width * (0.5 - r.tube), r.width * r.tube).Shape();
        const SectionFaceMesh::Fineness fineness = FaceMeshFineness(r.tolerance);
        const SectionFaceMesh::MesherPlan free =
            SectionFaceMesh::PlanMesher(torus, fineness, INFINITY);
        ASSERT_TRUE(free.meshed);
        const double planned = SectionFaceMesh::TorusBytes(torus, free.fit) / mib;
        EXPECT_GE(planned * kMostUnder, r.measuredMib);
        EXPECT_LE(planned, kMostOver * r.measuredMib);
        // The set-up's bytes, which the run's estimate takes, hold it.
        EXPECT_GE(SectionFaceMesh::PlannedBytes(torus, free.fit), planned * mib);

        const SectionFaceMesh::MesherPlan held = SectionFaceMesh::PlanMesher(torus, fineness, room);
        ASSERT_TRUE(held.meshed);
        EXPECT_LE(SectionFaceMesh::TorusBytes(torus, held.fit), facemesh::kMesherRoomShare * room);
        EXPECT_EQ(held.bytes, SectionFaceMesh::PlannedBytes(torus, held.fit));
    }
}

// The sample bearing's shaft at the chords a default recipe asks: its
// twelve torus faces are fillets and parts of tubes, none a whole torus.
// The plan counts each at most a tenth under and not half again over the
// triangles the kernel mesher made of it (the budget probe's
// --mesh-report, 2026-12-17), and the part's triangles within the same
// bounds. By their curvature over their area the faces were counted
// 447,000 triangles where the mesher made 101,000 (a 1 mm fillet 7.6
// times), and the set-up's time, which grows with the triangles past the
// large-face knee, was costed 18 to 24 times what it took.
TEST(SectionFaceMesh, APartialTorusIsCountedByItsRows) {
    const TopoDS_Shape shaft = geomtest::ReadSampleShape("occ/Axis_of_bearing.brep");
    ASSERT_FALSE(shaft.IsNull());
    const SectionFaceMesh::MesherPlan plan =
        SectionFaceMesh::PlanMesher(shaft, FaceMeshFineness(0.005), INFINITY);
    ASSERT_TRUE(plan.meshed);
    struct Row {
        int face;  // in the shape's order of faces
        const char* what;
        double made;
    } const rows[] = {
        {3, "a third of a 4 mm tube, inner side", 4360},
        {5, "the same, its other half", 4360},
        {13, "a 1 mm fillet, outer quarter", 10085},
        {17, "a 1 mm fillet, inner quarter", 8932},
        {21, "a third of a 4 mm tube round its outer side", 8064},
        {52, "the outer half of a 6 mm tube", 14700},
        {59, "the outer half of a 3 mm tube", 14700},
    };
    constexpr double kMostUnder = 1.1, kMostOver = 1.5;
    TopTools_IndexedMapOfShape faces;
    TopExp::MapShapes(shaft, TopAbs_FACE, faces);
    ASSERT_EQ(faces.Extent(), 63);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        const double counted =
            SectionFaceMesh::MeshTriangles(TopoDS::Face(faces(r.face)), plan.fit);
        EXPECT_GE(counted * kMostUnder, r.made);
        EXPECT_LE(counted, kMostOver * r.made);
    }
    constexpr double kPartMade = 155926;
    EXPECT_GE(plan.triangles * kMostUnder, kPartMade);
    EXPECT_LE(plan.triangles, kMostOver * kPartMade);
}

// Plates drilled with a grid of holes, 10 mm apart, 5 mm thick: a plane's
// triangles are all its edges', and a holed plane is meshed apart by
// Delabella, whose memory grows with its edges and triangles (the kernel's
// default Delaunay took 4.5 GB on the plate of 1,024 round holes). With
// room to spare what the run's estimate holds for the mesher (the plan, and
// 40 KB a face for the set-up's records of it) is at or above the peak
// measured with the budget probe (`--mesh-report`, the program's peak over
// its size before the mesher, at the finest chords), and at most twice it;
// with the room a set-up has under the program's ceiling every plate, of
// up to 3,000 holes, round or square, gets a mesh (past 1,000 holes the
// default's cost gave it up), its holed planes within their share.
TEST(SectionFaceMesh, APlateDrilledWithManyHolesIsPlannedByItsHolesNodes) {
    struct Row {
        int holes;
        bool square;
        double measuredMib;  // at FaceMeshFineness(0.05), the finest; 0: not measured there
    };
    const double mib = 1024.0 * 1024.0;
    const double perFace = 40.0 * 1024.0;
    const double room = facemesh::kResidentCeiling - 40.0 * mib;
    const SectionFaceMesh::Fineness finest = FaceMeshFineness(0.05);
    for (const Row& row : {Row{100, false, 24.0}, Row{324, false, 64.0}, Row{1024, false, 191.0},
                           Row{1024, true, 168.0}, Row{3000, true, 478.0}, Row{3000, false, 0.0}}) {
        SCOPED_TRACE(testing::Message() << row.holes << (row.square ? " square" : " round"));
        const TopoDS_Shape plate = benchshapes::HoledPlate(row.holes, 10.0, 5.0, row.square);
        ASSERT_FALSE(plate.IsNull());
        if (row.measuredMib > 0.0) {
            const SectionFaceMesh::MesherPlan free =
                SectionFaceMesh::PlanMesher(plate, finest, INFINITY);
            ASSERT_TRUE(free.meshed);
            TopTools_IndexedMapOfShape faces;
            TopExp::MapShapes(plate, TopAbs_FACE, faces);
            const double held = free.bytes + perFace * faces.Extent();
            EXPECT_GE(held, row.measuredMib * mib);
            EXPECT_LE(held, 2.0 * row.measuredMib * mib);
        }

        const SectionFaceMesh::MesherPlan plan = SectionFaceMesh::PlanMesher(plate, finest, room);
        ASSERT_TRUE(plan.meshed);
        EXPECT_LE(SectionFaceMesh::HoledPlaneBytes(plate, plan.fit),
                  facemesh::kMesherRoomShare * room);
        EXPECT_LE(plan.bytes, room);
        EXPECT_EQ(plan.bytes, SectionFaceMesh::PlannedBytes(plate, plan.fit));
    }
}

// How far a point of a drilled plate's cut (HoledPlate, 10 mm pitch) lies
// from the exact shape: from the nearest hole's circle or the plate's edge.
double OffTheDrilledPlate(int holes, double x, double y) {
    constexpr double kPitch = 10.0, kRadius = 2.5;
    const int columns = static_cast<int>(std::ceil(std::sqrt(holes)));
    const int rows = (holes + columns - 1) / columns;
    const double width = columns * kPitch, depth = rows * kPitch;
    double off = std::min({std::abs(x), std::abs(x - width), std::abs(y), std::abs(y - depth)});
    const int column = std::clamp(static_cast<int>(std::floor(x / kPitch)), 0, columns - 1);
    const int row = std::clamp(static_cast<int>(std::floor(y / kPitch)), 0, rows - 1);
    if (row * columns + column < holes) {
        const double cx = (column + 0.5) * kPitch, cy = (row + 0.5) * kPitch;
        off = std::min(off, std::abs(std::hypot(x - cx, y - cy) - kRadius));
    }
    return off;
}

// A plate of 1,000 holes: its holed planes are meshed apart by
// Delabella, whose memory follows their nodes, so the set-up makes a face
// mesh within its budget (the default triangulation's cost past the
// coarsest chords gave the mesh up, and every layer was the kernel's
// section), and the cut lies on the exact shape: every point and every
// chord's middle on a hole's circle or the plate's edge. In its own
// process under an address-space cap: the set-up's peak within what the
// run's estimate holds for it, and at least half of that.
TEST(SectionFaceMesh, APlateOfAThousandHolesIsCutOverItsOwnMesh) {
    constexpr long long kAddressSpace = 3LL << 30;  // bytes
    const char* child = std::getenv("ORVO_HOLED_FACE_MESH_CHILD");
    if (child != nullptr) {
        if (!testsupport::kAddressSanitizer) {
            ASSERT_TRUE(plat::CapAddressSpace(kAddressSpace, 8));
        }
        const int holes = std::atoi(child);
        const TopoDS_Shape plate = benchshapes::HoledPlate(holes, 10.0, 5.0, false);
        ASSERT_FALSE(plate.IsNull());
        const SectionFaceMesh::Fineness finest = FaceMeshFineness(0.05);
        const SectionFaceMesh::MesherPlan plan = SectionFaceMesh::PlanMesher(
            plate, finest, facemesh::PlanningRoom(facemesh::kResidentCeiling - ResidentBytes()));
        ASSERT_TRUE(plan.meshed);
        const double before = ResidentBytes();
        auto mesh = SectionFaceMesh::Build(plate, finest, 0.05, true);
        ASSERT_NE(mesh, nullptr);
        // The set-up's peak against what the run's estimate holds for it:
        // the plan, and 40 KB a face for the set-up's own records of it.
        const double peak = testsupport::ProcStatusKb("VmHWM:") * 1024.0;
        const double estimate = plan.bytes + 40.0 * 1024.0 * (holes + 6);
        if (!testsupport::kAddressSanitizer) {
            EXPECT_LE(peak - before, estimate);
            EXPECT_GE(2.0 * (peak - before), estimate);
        }
        // A plane's triangles are its edges' nodes: its hole walls' and its
        // own, one a node.
        EXPECT_GE(static_cast<double>(mesh->TriangleCount()), 2.0 * 2.0 * holes);
        for (const double z : {0.37, 2.5, 4.81}) {
            SCOPED_TRACE(z);
            std::vector<Polygon2D> loops;
            ASSERT_TRUE(mesh->CutAtZ(z, loops));
            EXPECT_EQ(loops.size(), static_cast<size_t>(holes) + 1);
            double worstPoint = 0.0, worstChord = 0.0;
            for (const Polygon2D& loop : loops)
                for (size_t i = 0; i < loop.size(); ++i) {
                    const Point2D& a = loop[i];
                    const Point2D& b = loop[(i + 1) % loop.size()];
                    worstPoint = std::max(worstPoint, OffTheDrilledPlate(holes, a.x, a.y));
                    worstChord = std::max(
                        worstChord, OffTheDrilledPlate(holes, (a.x + b.x) / 2, (a.y + b.y) / 2));
                }
            EXPECT_LE(worstPoint, kOnFace);
            EXPECT_LE(worstChord, facemesh::kChordStandOff);
        }
        return;
    }
    // The sanitizer's shadow and quarantine raise what is resident past the
    // face mesh's ceiling on the larger plate, and the mesh is given up as
    // it should be; 300 holes still take Delabella through the holed planes.
    const std::string holes = testsupport::kAddressSanitizer ? "300" : "1000";
    EXPECT_EQ(testsupport::RunThisTestInOwnProcess(
                  "SectionFaceMesh.APlateOfAThousandHolesIsCutOverItsOwnMesh",
                  "ORVO_HOLED_FACE_MESH_CHILD=" + holes),
              0);
}

// The set-up's working memory goes back to the system when the set-up
// ends: the kernel's mesher frees it in small blocks, which the allocator's
// pools kept (a plate of 324 holes left the program at 835 MB with 30 MB of
// mesh in it), and the next run was costed from there.
TEST(SectionFaceMesh, TheSetUpsWorkingMemoryIsReturnedWhenItEnds) {
    if (testsupport::kAddressSanitizer) GTEST_SKIP() << "the sanitizer keeps freed memory";
    // The allocator set as the program sets it.
    plat::KeepFreedMemoryReturnable();
    const TopoDS_Shape plate = benchshapes::HoledPlate(100, 10.0, 5.0, false);
    const double mib = 1024.0 * 1024.0;
    const double before = ResidentBytes();
    double peak = 0.0;
    {
        auto mesh = SectionFaceMesh::Build(plate, FaceMeshFineness(0.05), 0.05, true);
        ASSERT_NE(mesh, nullptr);
        peak = ResidentBytes();
    }
    // The mesher's work is several times what is kept; once the set-up is
    // gone, at most a small part of it stays.
    const double after = ResidentBytes();
    EXPECT_LE(after, before + 48.0 * mib) << "before " << before / mib << " MiB, with the mesh "
                                          << peak / mib << " MiB, after " << after / mib << " MiB";
}

// The same sphere through the provider in a process of its own whose
// address space is capped: the set-up stays within the cap and under
// 1 GiB of resident memory, and the layer's outline is the sphere's.
// The child is a new image of this test program (exec, never a bare fork
// of a process whose OpenMP threads may run).
TEST(SectionFaceMesh, AHugePartStaysWithinTheMemoryBound) {
    constexpr long long kAddressSpace = 3LL << 30;  // bytes
    constexpr long long kResident = 1LL << 30;      // bytes
    if (std::getenv("ORVO_FACE_MESH_BOUND_CHILD") != nullptr) {
        // AddressSanitizer's shadow alone takes terabytes of address space.
        if (!testsupport::kAddressSanitizer) {
            ASSERT_TRUE(plat::CapAddressSpace(kAddressSpace, 8));
        }
        const TopoDS_Shape part = drivertest::LoadStepShape(
            testsupport::SourcePath("tests/engraving/geomcore/data/sphere_r5e4.step"));
        ASSERT_FALSE(part.IsNull());
        GeomVuvezaProvider provider(part, TopoDS_Shape(), 0, 50000.0, -50000.0, 0.5f, 4, 5.0, 0.0,
                                    kDeflection, 5.0, {});
        const std::vector<Polygon2D> outline = provider.SliceAtZ(0.25, {});
        ASSERT_EQ(outline.size(), 1u);
        const double r2 = 5.0e4 * 5.0e4 - 0.25 * 0.25;
        EXPECT_NEAR(EvenOddArea(outline), kPi * r2, kPi * r2 * 1e-4);
        const long long peakKiB = testsupport::ProcStatusKb("VmHWM:");
        EXPECT_GT(peakKiB, 0);
        if (!testsupport::kAddressSanitizer) {
            EXPECT_LE(peakKiB * 1024, kResident);
        }
        return;
    }
    EXPECT_EQ(
        testsupport::RunThisTestInOwnProcess("SectionFaceMesh.AHugePartStaysWithinTheMemoryBound",
                                             "ORVO_FACE_MESH_BOUND_CHILD=1"),
        0);
}

}  // namespace
