/*
 * Checks the primitive builders and their parameter rules against results worked out by hand. A
 * builder returns a PrimitiveBuild, from which the tests read Ok(), the shape, the fault and the
 * failure text; a good shape then goes through a SceneNode into PartBoundingBox, so shape type,
 * face count and extents are compared together. Bad input is tried in two ways: passed straight to
 * the builders, which must answer with a fault and a null shape, and passed to the Check
 * functions, which answer with a number where 0 means accepted. The tests share no state and can
 * run in any order.
 */
#include "document/PrimitiveShapes.h"

#include <gtest/gtest.h>

#include <BRepPrimAPI_MakeBox.hxx>
#include <BRepPrimAPI_MakeCylinder.hxx>
#include <BRep_Builder.hxx>
#include <Bnd_Box.hxx>
#include <Poly_Triangulation.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS_Face.hxx>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "document/SceneNode.h"
#include "document/ShapeBoxCache.h"

namespace {

constexpr double kBoxTol = 1e-3;  // mm; tight boxes of analytic and fitted faces

// The explorer visits a face once for each place it is used, so a face shared by two solids would
// count twice. A null shape gives 0.
int CountFaces(const TopoDS_Shape& s) {
    int n = 0;
    for (TopExp_Explorer ex(s, TopAbs_FACE); ex.More(); ex.Next()) ++n;
    return n;
}

// The builder is held as a function, so it runs inside the loop, where the trace already names the
// case.
struct PrimitiveCase {
    const char* what;
    std::function<PrimitiveBuild()> build;
    TopAbs_ShapeEnum type;
    int faces;
    double box[6];  // xmin, ymin, zmin, xmax, ymax, zmax (mm)
};

TEST(PrimitiveShapes, ShapesBoxesAndFaces) {
    // At latitude 60 a sphere of radius 100 has a rim radius of 100 * cos 60 = 50, which is the X
    // and Y limit of the cap. Its height is scaled to Rc = 70, so the rim lies at 70 * sin 60,
    // about 60.62, and the pole at 70.
    const double s60 = 70.0 * std::sin(M_PI / 3.0);  // ellipsoid cap rim height
    // Solids count their flat ends and bare faces do not: a cylinder has 3 faces, a cone with one
    // zero radius has 2, and a half-turn torus sector has the tube plus two end discs. The torus
    // box follows from 50 + 15 = 65 across and 15 up and down.
    const PrimitiveCase cases[] = {
        {"box centred",
         [] { return MakeBoxPrimitive(100, 60, 40); },
         TopAbs_SOLID,
         6,
         {-50, -30, -20, 50, 30, 20}},
        {"cylinder spans -h/2..h/2",
         [] { return MakeCylinderPrimitive(50, 100); },
         TopAbs_SOLID,
         3,
         {-50, -50, -50, 50, 50, 50}},
        {"sphere",
         [] { return MakeSpherePrimitive(30); },
         TopAbs_SOLID,
         1,
         {-30, -30, -30, 30, 30, 30}},
        // Apex at the bottom: no bottom disc, the top disc of radius 10 at z = +20.
        {"cone r1=0",
         [] { return MakeConePrimitive(0, 10, 40); },
         TopAbs_SOLID,
         2,
         {-10, -10, -20, 10, 10, 20}},
        {"cone r2=0",
         [] { return MakeConePrimitive(25, 0, 40); },
         TopAbs_SOLID,
         2,
         {-25, -25, -20, 25, 25, 20}},
        {"cone with equal radii is a cylinder",
         [] { return MakeConePrimitive(20, 20, 50); },
         TopAbs_SOLID,
         3,
         {-20, -20, -25, 20, 20, 25}},
        {"circle in XY",
         [] { return MakeCirclePrimitive(25); },
         TopAbs_FACE,
         1,
         {-25, -25, 0, 25, 25, 0}},
        {"rectangle in XY",
         [] { return MakeRectanglePrimitive(100, 60); },
         TopAbs_FACE,
         1,
         {-50, -30, 0, 50, 30, 0}},
        {"sphere zone -90..90 has no caps",
         [] { return MakeSphereZonePrimitive(100, -90, 90); },
         TopAbs_FACE,
         1,
         {-100, -100, -100, 100, 100, 100}},
        {"upper hemisphere without its disc",
         [] { return MakeSphereZonePrimitive(100, 0, 90); },
         TopAbs_FACE,
         1,
         {-100, -100, 0, 100, 100, 100}},
        {"full cylinder sector is the lateral face",
         [] { return MakeCylSectorPrimitive(50, 100, 360); },
         TopAbs_FACE,
         1,
         {-50, -50, -50, 50, 50, 50}},
        {"quarter cylinder sector",
         [] { return MakeCylSectorPrimitive(50, 100, 90); },
         TopAbs_FACE,
         1,
         {0, 0, -50, 50, 50, 50}},
        {"torus is its toroidal face",
         [] { return MakeTorusPrimitive(50, 15); },
         TopAbs_FACE,
         1,
         {-65, -65, -15, 65, 65, 15}},
        {"torus sector keeps its end discs",
         [] { return MakeTorusSectorPrimitive(50, 15, 180); },
         TopAbs_SOLID,
         3,
         {-65, 0, -15, 65, 65, 15}},
        {"ellipsoid cap reaches z = Rc at the pole",
         [] { return MakeEllipsoidCapPrimitive(100, 70, 60, 90); },
         TopAbs_FACE,
         1,
         {-50, -50, s60, 50, 50, 70}},
        {"paraboloid cap from apex to rim",
         [] { return MakeParaboloidPrimitive(50, 30); },
         TopAbs_FACE,
         1,
         {-50, -50, -15, 50, 50, 15}},
    };
    for (const PrimitiveCase& c : cases) {
        SCOPED_TRACE(c.what);
        const PrimitiveBuild b = c.build();
        // ASSERT ends the whole test at the first failed build, because the checks below need a
        // shape to work on.
        ASSERT_TRUE(b.Ok()) << int(b.fault) << " " << b.failureText;
        EXPECT_EQ(b.shape.ShapeType(), c.type);
        EXPECT_EQ(CountFaces(b.shape), c.faces);
        SceneNode node;
        node.shape = b.shape;
        const Bnd_Box box = PartBoundingBox(node);
        // Bnd_Box::Get throws on a void box, so this has to be ruled out first.
        ASSERT_FALSE(box.IsVoid());
        double e[6];
        box.Get(e[0], e[1], e[2], e[3], e[4], e[5]);
        // Get fills the limits as three minima and then three maxima, the same order as in
        // PrimitiveCase::box.
        for (int i = 0; i < 6; ++i) EXPECT_NEAR(e[i], c.box[i], kBoxTol) << "box limit " << i;
    }
}

TEST(PrimitiveShapes, ConeBecomesCylinderBelowConfusion) {
    EXPECT_TRUE(ConeIsCylinder(20, 20));
    // OCCT's Precision::Confusion() is 1e-7: a difference of 5e-8 counts as equal radii, while
    // 2e-7 on the next line is still a cone.
    EXPECT_TRUE(ConeIsCylinder(20, 20 + 5e-8));
    EXPECT_FALSE(ConeIsCylinder(20, 20 + 2e-7));
}

// OCCT refusals come back as failed results with a null shape, never as
// exceptions.
TEST(PrimitiveShapes, KernelFailuresAreResults) {
    const std::function<PrimitiveBuild()> failing[] = {
        [] { return MakeBoxPrimitive(1e-9, 10, 10); },       // below OCCT's confusion
        [] { return MakeCylinderPrimitive(10, 0); },         // no height
        [] { return MakeSpherePrimitive(-5); },              // negative radius
        [] { return MakeConePrimitive(10, 5, -1); },         // negative height
        [] { return MakeCirclePrimitive(0); },               // degenerate circle
        [] { return MakeRectanglePrimitive(0, 0); },         // all corners equal
        [] { return MakeTorusSectorPrimitive(50, 15, 0); },  // no angle
        [] { return MakeCylSectorPrimitive(0, 10, 90); },    // no radius
    };
    // The rows have no names, so the trace carries the index. The EXPECT checks let the remaining
    // rows run after a failure.
    for (size_t i = 0; i < std::size(failing); ++i) {
        SCOPED_TRACE(i);
        const PrimitiveBuild b = failing[i]();
        EXPECT_FALSE(b.Ok());
        EXPECT_TRUE(b.shape.IsNull());
        EXPECT_NE(b.fault, PrimitiveFault::None);
    }
}

TEST(PrimitiveShapes, EllipsoidAndParaboloidFaultStages) {
    // A zone that OCCT refuses fails at the zone stage, not at the affinity.
    EXPECT_EQ(MakeEllipsoidCapPrimitive(0, 70, 0, 90).fault, PrimitiveFault::ZoneFailed);
    // Rc = 0 flattens the zone; whether OCCT accepts it or not, no exception
    // escapes, and a success is a flat shape.
    const PrimitiveBuild flat = MakeEllipsoidCapPrimitive(100, 0, 0, 90);
    // The zone of radius 100 can be built, so if this fails it must be at the later step that
    // squeezes it to Rc.
    if (!flat.Ok()) {
        EXPECT_EQ(flat.fault, PrimitiveFault::AffinityNotDone);
    }
    // NaN compares false with every number, so a guard of the form "radius <= 0" would let it
    // through. The build must still end as a failed result.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const PrimitiveBuild bad = MakeParaboloidPrimitive(nan, 30);
    EXPECT_FALSE(bad.Ok());
    EXPECT_TRUE(bad.shape.IsNull());
}

TEST(PrimitiveShapes, ShellFromCurvedFaces) {
    // A box has only planes: the shape comes back as it is.
    const TopoDS_Shape box = BRepPrimAPI_MakeBox(10, 10, 10).Shape();
    // IsSame compares the underlying shape and its location, so a copy with equal geometry would
    // not pass.
    EXPECT_TRUE(ShellFromCurvedFaces(box).IsSame(box));

    // A cylinder has one curved face: that face alone.
    const TopoDS_Shape cyl = BRepPrimAPI_MakeCylinder(5, 10).Shape();
    const TopoDS_Shape one = ShellFromCurvedFaces(cyl);
    EXPECT_EQ(one.ShapeType(), TopAbs_FACE);

    // A mesh face (triangulation only) does not count as curved.
    BRep_Builder bb;
    // One triangle on three nodes, without UV nodes; Poly_Triangulation counts nodes and triangles
    // from 1.
    Handle(Poly_Triangulation) mesh = new Poly_Triangulation(3, 1, Standard_False);
    mesh->SetNode(1, gp_Pnt(0, 0, 0));
    mesh->SetNode(2, gp_Pnt(1, 0, 0));
    mesh->SetNode(3, gp_Pnt(0, 1, 1));
    mesh->SetTriangle(1, Poly_Triangle(1, 2, 3));
    TopoDS_Face meshFace;
    // A face made from a triangulation alone has no surface, so code that asks for its surface
    // type must cope with a null handle.
    bb.MakeFace(meshFace, mesh);
    TopoDS_Compound mixed;
    bb.MakeCompound(mixed);
    bb.Add(mixed, meshFace);
    bb.Add(mixed, cyl);
    bb.Add(mixed, BRepPrimAPI_MakeCylinder(3, 4).Shape());
    const TopoDS_Shape shell = ShellFromCurvedFaces(mixed);
    EXPECT_EQ(shell.ShapeType(), TopAbs_SHELL);
    // The compound has 1 + 3 + 3 = 7 faces. The mesh face and four flat discs drop out, which
    // leaves the two lateral faces, though they do not touch.
    EXPECT_EQ(CountFaces(shell), 2);
    EXPECT_TRUE(ShellFromCurvedFaces(TopoDS_Shape()).IsNull());
}

TEST(PrimitiveShapes, PaletteWrapsModNine) {
    const SceneColour c1 = PartPaletteColour(1);
    EXPECT_FLOAT_EQ(c1.r, 0.9f);
    EXPECT_FLOAT_EQ(c1.g, 0.5f);
    EXPECT_FLOAT_EQ(c1.b, 0.2f);
    EXPECT_FLOAT_EQ(PartPaletteColour(10).r, c1.r);
    EXPECT_FLOAT_EQ(PartPaletteColour(8).b, 0.1f);
    // In C++ -1 % 9 is -1, so a plain remainder would land before the first entry; negative
    // numbers have to be lifted by nine.
    EXPECT_FLOAT_EQ(PartPaletteColour(-1).r, 0.95f);  // wraps to entry 8
    EXPECT_FLOAT_EQ(PartPaletteColour(0).b, 0.82f);
}

// The got values are computed while the table is being filled, so the checks have all run before
// the first comparison.
struct CheckCase {
    const char* what;
    uint32_t got;
    uint32_t want;
};

TEST(PrimitiveShapes, ParameterRules) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Some rows fix the order of the rules. "zone R first" breaks both the radius and the band and
    // must report the radius, with the same number as a zero sphere. A NaN latitude is reported
    // like an empty band, not like one out of range. Limits are tested on the edge: 360 degrees
    // passes and 360.5 does not, and a torus tube as thick as its ring radius is refused.
    const CheckCase cases[] = {
        {"box ok", CheckBoxParams(100, 100, 100), 0},
        {"box zero depth", CheckBoxParams(100, 100, 0), 45297},
        {"box NaN", CheckBoxParams(nan, 100, 100), 45297},
        {"box infinite", CheckBoxParams(inf, 100, 100), 45297},
        {"cylinder negative h", CheckCylinderParams(50, -1), 45297},
        {"sphere zero", CheckSphereParams(0), 45304},
        {"circle ok", CheckCircleParams(0.5), 0},
        {"rect zero w", CheckRectangleParams(0, 60), 45297},
        {"cone apex at bottom", CheckConeParams(0, 10, 50), 0},
        {"cone both radii zero", CheckConeParams(0, 0, 50), 45313},
        {"cone negative radius", CheckConeParams(-1, 10, 50), 45313},
        {"cone zero height", CheckConeParams(10, 10, 0), 45313},
        {"zone ok -90..90", CheckSphereZoneParams(100, -90, 90), 0},
        {"zone R first", CheckSphereZoneParams(0, 10, 0), 45304},
        {"zone empty band", CheckSphereZoneParams(100, 0, 0), 45359},
        {"zone below -90", CheckSphereZoneParams(100, -100, 10), 45360},
        {"zone above 90", CheckSphereZoneParams(100, 0, 90.001), 45360},
        {"zone NaN latitude", CheckSphereZoneParams(100, nan, 10), 45359},
        {"sector full turn", CheckCylSectorParams(50, 100, 360), 0},
        {"sector past a turn", CheckCylSectorParams(50, 100, 360.5), 45364},
        {"sector no angle", CheckCylSectorParams(50, 100, 0), 45364},
        {"torus tube too thick", CheckTorusParams(15, 15), 45369},
        {"torus ok", CheckTorusParams(50, 15), 0},
        {"torus sector no angle", CheckTorusSectorParams(50, 15, 0), 45372},
        {"torus sector tube too thick", CheckTorusSectorParams(10, 15, 90), 45372},
        {"ellipsoid ok", CheckEllipsoidCapParams(100, 70, 60, 90), 0},
        {"ellipsoid Rc zero", CheckEllipsoidCapParams(100, 0, 60, 90), 45376},
        {"ellipsoid band reversed", CheckEllipsoidCapParams(100, 70, 90, 60), 45359},
        {"ellipsoid below -90", CheckEllipsoidCapParams(100, 70, -91, 0), 45360},
        {"paraboloid zero H", CheckParaboloidParams(50, 0), 45381},
        {"paraboloid ok", CheckParaboloidParams(50, 30), 0},
    };
    for (const CheckCase& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

}  // namespace
