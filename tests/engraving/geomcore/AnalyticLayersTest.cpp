// Parts of known shape formed through the 3D-forming driver and judged on the
// layer files it writes against their exact geometry: the hatch's area (its
// length times the spacing) against the section's area, and points that must
// or must not be hatched. The planes are the awkward ones: on a level face,
// through a vertex, tangent to a curved face, along a seam, just below a top.
//
// The rule every row holds: a layer whose plane lies on a level feature is
// the material just below the plane, and a section of no width adds no area.
// The expected values come from the geometry alone, never from the kernel.
//
// To add a row: a part (made here with the modelling kernel's primitives),
// the plane's Z, the exact area just below it and a few points.
#include <gtest/gtest.h>

#include <BRepAlgoAPI_Cut.hxx>
#include <BRepAlgoAPI_Fuse.hxx>
#include <BRepPrimAPI_MakeBox.hxx>
#include <BRepPrimAPI_MakeCone.hxx>
#include <BRepPrimAPI_MakeCylinder.hxx>
#include <BRepPrimAPI_MakeSphere.hxx>
#include <BRepPrimAPI_MakeTorus.hxx>
#include <gp_Ax2.hxx>
#include <gp_Pnt2d.hxx>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "DriverTestSupport.h"
#include "GeomTestShapes.h"
#include "engraving/geomcore/GeomCoreDriver.h"
#include "engraving/geomcore/GeomVuvezaProvider.h"
#include "platform/Number.h"
#include "platform/Paths.h"
#include "platform/WinFormat.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr float kLayerHeight = 0.5f;  // mm
constexpr double kSpacing = 0.05;     // mm, hatch spacing
// mm²: hatch area against the exact area, relative and absolute (the
// hatch's ends follow the outline within the section tolerance).
constexpr double kAreaShare = 0.01;
constexpr double kAreaSlack = 0.1;

struct Segment {
    double x1, y1, x2, y2;
};

// The two-point polylines of an R12 layer file, mm; none when it is missing.
std::vector<Segment> ReadHatch(const fs::path& file) {
    std::vector<Segment> out;
    std::ifstream in(file);
    std::string code, value;
    std::vector<std::pair<double, double>> verts;
    double x = 0.0;
    bool inVertex = false;
    const auto flush = [&] {
        for (size_t i = 1; i < verts.size(); ++i)
            out.push_back(
                {verts[i - 1].first, verts[i - 1].second, verts[i].first, verts[i].second});
        verts.clear();
    };
    while (std::getline(in, code) && std::getline(in, value)) {
        if (!value.empty() && value.back() == '\r') value.pop_back();
        const int c = std::stoi(code);
        if (c == 0) {
            if (value == "SEQEND") flush();
            inVertex = value == "VERTEX";
        } else if (inVertex && c == 10) {
            x = std::stod(value);
        } else if (inVertex && c == 20) {
            verts.emplace_back(x, std::stod(value));
        }
    }
    flush();
    return out;
}

double HatchArea(const std::vector<Segment>& hatch) {
    double length = 0.0;
    for (const Segment& s : hatch) length += std::hypot(s.x2 - s.x1, s.y2 - s.y1);
    return length * kSpacing;
}

// True when a hatch line (level, at angle 0) runs over the point.
bool Hatched(const std::vector<Segment>& hatch, double x, double y) {
    for (const Segment& s : hatch)
        if (std::abs(s.y1 - y) <= 0.6 * kSpacing && std::min(s.x1, s.x2) <= x &&
            x <= std::max(s.x1, s.x2))
            return true;
    return false;
}

// One layer cut at z through the driver: additive, whole layer, level hatch.
std::vector<Segment> FormLayerAt(const TopoDS_Shape& part, double z) {
    testsupport::TempDir dir;
    SceneNode node = drivertest::MakeNode(part, L"part");
    EngravingParams p;
    p.folder = plat::FromPath(dir.path());
    p.layerH = kLayerHeight;
    p.layers = 1;  // the range is kept as given: the layer's middle is z
    p.zBottom = z - kLayerHeight / 2.0;
    p.zTop = z + kLayerHeight / 2.0;
    p.machineMode = 0;
    p.hatchSpacing = kSpacing;
    p.hatchAngle = 0.0;
    p.hatchIncAng = 0.0;
    p.hatchCount = 1;
    p.hatchMinLen = 0.0;
    p.bandScanW = p.bandScanH = 0.0;
    p.voronoiSeed = 7;
    EXPECT_EQ(RunGeomCore(&node, p, nullptr, {}, nullptr, nullptr), 1);
    return ReadHatch(dir.path() / "layer_001_pass_1.dxf");
}

TopoDS_Shape Box(double x0, double y0, double z0, double dx, double dy, double dz) {
    return BRepPrimAPI_MakeBox(gp_Pnt(x0, y0, z0), dx, dy, dz).Shape();
}
TopoDS_Shape Fuse(const TopoDS_Shape& a, const TopoDS_Shape& b) {
    return BRepAlgoAPI_Fuse(a, b).Shape();
}
TopoDS_Shape Cut(const TopoDS_Shape& a, const TopoDS_Shape& b) {
    return BRepAlgoAPI_Cut(a, b).Shape();
}
// Upright cylinder on the Z axis from z0.
TopoDS_Shape Cylinder(double r, double z0, double h) {
    return BRepPrimAPI_MakeCylinder(gp_Ax2(gp_Pnt(0, 0, z0), gp::DZ()), r, h).Shape();
}

// A cylinder r 10 up to Z 5.25, r 5 above up to Z 10.
TopoDS_Shape SteppedShaft() {
    return Fuse(Cylinder(10.0, 0.0, 5.25), Cylinder(5.0, 5.25, 4.75));
}
// A cylinder lying along X (0..20), axis at Z 5, radius 5, its seam along
// its top line.
TopoDS_Shape LyingCylinder() {
    return BRepPrimAPI_MakeCylinder(gp_Ax2(gp_Pnt(0, 0, 5), gp::DX(), gp::DZ()), 5.0, 20.0).Shape();
}
// Torus on the Z axis, radii 10 and 3, centre at the origin.
TopoDS_Shape Torus() {
    return BRepPrimAPI_MakeTorus(gp_Ax2(gp::Origin(), gp::DZ()), 10.0, 3.0).Shape();
}

struct PlaneRow {
    const char* name;
    std::function<TopoDS_Shape()> part;
    double z;                          // mm, the layer's plane
    double area;                       // mm², exact, of the material just below it
    std::vector<gp_Pnt2d> hatched;     // must be hatched
    std::vector<gp_Pnt2d> notHatched;  // must not be
};

double Disc(double r) {
    return kPi * r * r;
}

const std::vector<PlaneRow>& Rows() {
    static const std::vector<PlaneRow> rows = {
        // A block's top face on the plane: the whole block; its bottom: nothing.
        {"BoxTopFace", [] { return Box(0, 0, 0, 20, 20, 10); }, 10.0, 400.0, {{10, 10}}, {}},
        {"BoxBottomFace", [] { return Box(0, 0, 0, 20, 20, 10); }, 0.0, 0.0, {}, {{10, 10}}},
        {"BoxMiddle", [] { return Box(0, 0, 0, 20, 20, 10); }, 5.0, 400.0, {{10, 10}}, {}},
        // The step face of a shaft: the disc below it, never the step's ring.
        {"ShaftStepFace", SteppedShaft, 5.25, Disc(10), {{0, 0}, {7, 0}, {0.5, 0.5}}, {{11, 0}}},
        {"ShaftBelowStep", SteppedShaft, 5.0, Disc(10), {{0, 0}, {7, 0}}, {}},
        {"ShaftTopFace", SteppedShaft, 10.0, Disc(5), {{0, 0}}, {{7, 0}}},
        // Upright cylinder through its seam's middle, and its top face.
        {"CylinderSeam", [] { return Cylinder(8.0, 0.0, 10.0); }, 5.0, Disc(8), {{0, 0}}, {}},
        {"CylinderTopFace", [] { return Cylinder(8.0, 0.0, 10.0); }, 10.0, Disc(8), {{0, 0}}, {}},
        // A lying cylinder: tangent along its top line (and seam), through
        // its axis, and just below the top.
        {"LyingCylinderTangentSeam", LyingCylinder, 10.0, 0.0, {}, {{10, 0}}},
        {"LyingCylinderAxis", LyingCylinder, 5.0, 200.0, {{10, 0}, {10, 4.5}}, {{10, 5.5}}},
        {"LyingCylinderBelowTop",
         LyingCylinder,
         9.5,
         40.0 * std::sqrt(4.75),
         {{10, 0}},
         {{10, 2.5}}},
        // A sphere: its poles (vertices of the surface) and its equator.
        {"SphereTop",
         [] { return BRepPrimAPI_MakeSphere(gp_Pnt(0, 0, 10), 10.0).Shape(); },
         20.0,
         0.0,
         {},
         {{0, 0}}},
        {"SphereBottom",
         [] { return BRepPrimAPI_MakeSphere(gp_Pnt(0, 0, 10), 10.0).Shape(); },
         0.0,
         0.0,
         {},
         {{0, 0}}},
        {"SphereEquator",
         [] { return BRepPrimAPI_MakeSphere(gp_Pnt(0, 0, 10), 10.0).Shape(); },
         10.0,
         Disc(10),
         {{0, 0}, {9.5, 0}},
         {{10.5, 0}}},
        {"SphereBelowTop",
         [] { return BRepPrimAPI_MakeSphere(gp_Pnt(0, 0, 10), 10.0).Shape(); },
         19.5,
         kPi * 9.75,
         {{0, 0}},
         {{3.5, 0}}},
        // A torus tangent to the plane at its top and bottom, along its
        // outer seam (the equator), and just below the top.
        {"TorusTop", Torus, 3.0, 0.0, {}, {{10, 0}, {0, 0}, {0, -10}}},
        {"TorusBottom", Torus, -3.0, 0.0, {}, {{10, 0}, {0, 0}}},
        {"TorusEquatorSeam", Torus, 0.0, kPi * (169.0 - 49.0), {{10, 0}, {0, 12.5}}, {{0, 0}}},
        {"TorusBelowTop",
         Torus,
         2.5,
         kPi * 40.0 * std::sqrt(2.75),
         {{10, 0}, {-10, 0}},
         {{0, 0}, {12, 0}}},
        // Beside a block whose top is on the same plane: the block alone.
        {"TorusTopBesideBlock",
         [] { return Fuse(Torus(), Box(20, -10, -3, 20, 20, 6)); },
         3.0,
         400.0,
         {{30, 0}},
         {{0, 0}, {10, 0}, {0, 10}}},
        // A cone's apex (a vertex: just below it the cone is a disc 1e-5 mm
        // across, nothing a point 0.01 mm off sees) and its base face; its
        // middle.
        {"ConeApex",
         [] {
             return BRepPrimAPI_MakeCone(gp_Ax2(gp::Origin(), gp::DZ()), 10.0, 0.0, 10.0).Shape();
         },
         10.0,
         0.0,
         {},
         {{0.01, 0.01}, {1, 0}}},
        {"ConeBase",
         [] {
             return BRepPrimAPI_MakeCone(gp_Ax2(gp::Origin(), gp::DZ()), 10.0, 0.0, 10.0).Shape();
         },
         0.0,
         0.0,
         {},
         {{0, 0}}},
        {"ConeMiddle",
         [] {
             return BRepPrimAPI_MakeCone(gp_Ax2(gp::Origin(), gp::DZ()), 10.0, 0.0, 10.0).Shape();
         },
         5.0,
         Disc(5),
         {{0, 0}, {4.5, 0}},
         {{5.5, 0}}},
        // A spherical cavity in a block: at its top pole the hole has no
        // width, at its equator it is a disc, at its bottom pole nothing.
        {"SphereCavityTop",
         [] {
             return Cut(Box(-15, -15, 0, 30, 30, 20),
                        BRepPrimAPI_MakeSphere(gp_Pnt(0, 0, 10), 5.0).Shape());
         },
         15.0,
         900.0,
         {{0, 0}, {10, 10}},
         {}},
        {"SphereCavityEquator",
         [] {
             return Cut(Box(-15, -15, 0, 30, 30, 20),
                        BRepPrimAPI_MakeSphere(gp_Pnt(0, 0, 10), 5.0).Shape());
         },
         10.0,
         900.0 - Disc(5),
         {{10, 10}, {5.5, 0}},
         {{0, 0}, {4.5, 0}}},
        {"SphereCavityBottom",
         [] {
             return Cut(Box(-15, -15, 0, 30, 30, 20),
                        BRepPrimAPI_MakeSphere(gp_Pnt(0, 0, 10), 5.0).Shape());
         },
         5.0,
         900.0,
         {{0, 0}},
         {}},
        // A cylindrical cavity: at its ceiling the hole is there, at its
        // floor not yet.
        {"CylinderCavityCeiling",
         [] { return Cut(Box(-15, -15, 0, 30, 30, 20), Cylinder(5, 5, 10)); },
         15.0,
         900.0 - Disc(5),
         {{10, 10}},
         {{0, 0}, {4.5, 0}}},
        {"CylinderCavityFloor",
         [] { return Cut(Box(-15, -15, 0, 30, 30, 20), Cylinder(5, 5, 10)); },
         5.0,
         900.0,
         {{0, 0}, {10, 10}},
         {}},
    };
    return rows;
}

class AnalyticLayers : public ::testing::TestWithParam<size_t> {};

TEST_P(AnalyticLayers, LayerFileHoldsTheMaterialJustBelowThePlane) {
    const PlaneRow& row = Rows()[GetParam()];
    const std::vector<Segment> hatch = FormLayerAt(row.part(), row.z);
    EXPECT_NEAR(HatchArea(hatch), row.area, kAreaShare * row.area + kAreaSlack)
        << row.name << " at Z " << row.z;
    for (const gp_Pnt2d& p : row.hatched)
        EXPECT_TRUE(Hatched(hatch, p.X(), p.Y()))
            << row.name << ": (" << p.X() << ", " << p.Y() << ") not hatched";
    for (const gp_Pnt2d& p : row.notHatched)
        EXPECT_FALSE(Hatched(hatch, p.X(), p.Y()))
            << row.name << ": (" << p.X() << ", " << p.Y() << ") hatched";
}

INSTANTIATE_TEST_SUITE_P(Planes, AnalyticLayers, ::testing::Range<size_t>(0, Rows().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             return std::string(Rows()[info.param].name);
                         });

// The sample shaft (r 10 up to Z 5.25, r 5 above) formed at 0.5 mm layers
// over its own Z range: the layer whose middle is the step face is the
// disc below it, every other layer the disc it cuts.
TEST(AnalyticLayersSamples, ShaftStepFormsEveryLayerAsItsDisc) {
    const TopoDS_Shape shaft = drivertest::LoadStepShape(
        testsupport::SourcePath("tests/engraving/geomcore/data/shaft_step_525.step"));
    ASSERT_FALSE(shaft.IsNull());
    testsupport::TempDir dir;
    SceneNode node = drivertest::MakeNode(shaft, L"shaft");
    EngravingParams p;
    p.folder = plat::FromPath(dir.path());
    p.layerH = kLayerHeight;
    p.layers = 0;
    p.zTop = 1e6;  // the part's own Z range
    p.zBottom = -1e6;
    p.machineMode = 0;
    p.hatchSpacing = kSpacing;
    p.hatchAngle = 0.0;
    p.hatchIncAng = 0.0;
    p.hatchCount = 1;
    p.bandScanW = p.bandScanH = 0.0;
    p.voronoiSeed = 7;
    ASSERT_EQ(RunGeomCore(&node, p, nullptr, {}, nullptr, nullptr), 20);
    for (int32_t li = 0; li < 20; ++li) {
        const double z = 0.25 + 0.5 * li;
        const double area = z <= 5.25 ? Disc(10) : Disc(5);
        const std::vector<Segment> hatch =
            ReadHatch(dir.path() / plat::ToPath(plat::CFormatW(L"layer_%03d_pass_1.dxf", li + 1)));
        EXPECT_NEAR(HatchArea(hatch), area, kAreaShare * area + kAreaSlack) << "Z " << z;
        EXPECT_TRUE(Hatched(hatch, 0.0, 0.0)) << "Z " << z;
    }
}

// The sample torus (radii 10 and 3) cut exactly at its top and bottom has no
// area, by itself and through the driver.
TEST(AnalyticLayersSamples, TorusCutAtItsTopOrBottomHasNoArea) {
    const TopoDS_Shape torus = drivertest::LoadStepShape(
        testsupport::SourcePath("tests/engraving/geomcore/data/torus.step"));
    ASSERT_FALSE(torus.IsNull());
    GeomVuvezaProvider provider(torus, TopoDS_Shape(), 0, 3.0, -3.0, kLayerHeight, 0, 5.0, 0.0,
                                0.0125, 5.0, {});
    for (const double z : {3.0, -3.0}) {
        EXPECT_NEAR(geomtest::EvenOddArea(provider.SliceAtZ(z, {})), 0.0, 0.01) << "Z " << z;
        const std::vector<Segment> hatch = FormLayerAt(torus, z);
        EXPECT_NEAR(HatchArea(hatch), 0.0, kAreaSlack) << "Z " << z;
        EXPECT_FALSE(Hatched(hatch, 0.0, 0.0)) << "Z " << z;
    }
    // Just below the top the ring is there.
    EXPECT_NEAR(geomtest::EvenOddArea(provider.SliceAtZ(2.5, {})), kPi * 40.0 * std::sqrt(2.75),
                0.5);
}

}  // namespace
