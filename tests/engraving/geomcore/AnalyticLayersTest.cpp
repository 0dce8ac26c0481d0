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
//
// The sample parts of the data folder are formed over their whole Z range
// and every layer file is judged on a fine grid of points against the
// part's exact material (see SampleRows).
#include <gtest/gtest.h>

#include <BRepAdaptor_Surface.hxx>
#include <BRepBndLib.hxx>
#include <Bnd_Box.hxx>
#include <BRepAlgoAPI_Cut.hxx>
#include <BRepAlgoAPI_Fuse.hxx>
#include <BRepPrimAPI_MakeBox.hxx>
#include <BRepPrimAPI_MakeCone.hxx>
#include <BRepPrimAPI_MakeCylinder.hxx>
#include <BRepPrimAPI_MakeSphere.hxx>
#include <BRepPrimAPI_MakeTorus.hxx>
#include <BRep_Tool.hxx>
#include <GeomAdaptor_Surface.hxx>
#include <Geom_Surface.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS.hxx>
#include <gp_Ax2.hxx>
#include <gp_Pnt2d.hxx>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "DriverTestSupport.h"
#include "GeomTestShapes.h"
#include "document/SceneModel.h"
#include "engraving/geomcore/GeomCoreDriver.h"
#include "engraving/geomcore/GeomVuvezaProvider.h"
#include "engraving/geomcore/bench/HoledPlate.h"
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

using Segment = drivertest::LayerLine;

// The two-point polylines of an R12 layer file, mm; none when it is missing.
std::vector<Segment> ReadHatch(const fs::path& file) {
    return drivertest::ReadLayerLines(file);
}

double HatchArea(const std::vector<Segment>& hatch, double spacing = kSpacing) {
    double length = 0.0;
    for (const Segment& s : hatch) length += std::hypot(s.x2 - s.x1, s.y2 - s.y1);
    return length * spacing;
}

// True when a hatch line (level, at angle 0) runs over the point.
bool Hatched(const std::vector<Segment>& hatch, double x, double y) {
    for (const Segment& s : hatch)
        if (std::abs(s.y1 - y) <= 0.6 * kSpacing && std::min(s.x1, s.x2) <= x &&
            x <= std::max(s.x1, s.x2))
            return true;
    return false;
}

// A run of `layers` layers from zBottom up to zTop (a requested count keeps
// the range as given): whole-layer files, level hatch, no shortest segment.
EngravingParams RunParams(const fs::path& folder, double zBottom, double zTop, int32_t layers,
                          int32_t machineMode, float layerH = kLayerHeight,
                          double spacing = kSpacing) {
    return drivertest::LevelHatchParams(folder, zBottom, zTop, layers, layerH, machineMode,
                                        spacing);
}

fs::path LayerFile(const fs::path& folder, int32_t layer) {
    return folder / plat::ToPath(plat::CFormatW(L"layer_%03d_pass_1.dxf", layer));
}

// One layer cut at z through the driver: whole layer, level hatch.
std::vector<Segment> FormLayerAt(const TopoDS_Shape& part, double z, int32_t machineMode = 0) {
    testsupport::TempDir dir;
    SceneNode node = drivertest::MakeNode(part, L"part");
    // One layer whose middle is z.
    const EngravingParams p =
        RunParams(dir.path(), z - kLayerHeight / 2.0, z + kLayerHeight / 2.0, 1, machineMode);
    EXPECT_EQ(RunGeomCore(&node, p, nullptr, {}, nullptr, nullptr), 1);
    return ReadHatch(LayerFile(dir.path(), 1));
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

// Cavities in a 30 x 30 x 20 block: a cone (r 5 at Z 5, its apex at Z 14.95)
// and a sphere (r 5 about Z 10).
TopoDS_Shape ConeCavity() {
    return Cut(Box(-15, -15, 0, 30, 30, 20),
               BRepPrimAPI_MakeCone(gp_Ax2(gp_Pnt(0, 0, 5), gp::DZ()), 5.0, 0.0, 9.95).Shape());
}
TopoDS_Shape SphereCavity() {
    return Cut(Box(-15, -15, 0, 30, 30, 20), BRepPrimAPI_MakeSphere(gp_Pnt(0, 0, 10), 5.0).Shape());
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
        {"SphereCavityTop", SphereCavity, 15.0, 900.0, {{0, 0}, {10, 10}}, {}},
        {"SphereCavityEquator",
         SphereCavity,
         10.0,
         900.0 - Disc(5),
         {{10, 10}, {5.5, 0}},
         {{0, 0}, {4.5, 0}}},
        {"SphereCavityBottom", SphereCavity, 5.0, 900.0, {{0, 0}}, {}},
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
        // Small holes where the section closes around a point of a surface:
        // r 0.2 near a conical cavity's apex, r 0.1 just inside a spherical
        // cavity's poles; each is wider than the cut's bound, so its middle
        // is never hatched.
        {"ConeCavityNearApex",
         ConeCavity,
         14.552,
         900.0 - Disc(0.2),
         {{0.4, 0}, {10, 10}},
         {{0, 0}}},
        {"SphereCavityNearTopPole",
         SphereCavity,
         14.999,
         900.0 - Disc(std::sqrt(25.0 - 4.999 * 4.999)),
         {{0.3, 0}, {10, 10}},
         {{0, 0}}},
        {"SphereCavityNearBottomPole",
         SphereCavity,
         5.001,
         900.0 - Disc(std::sqrt(25.0 - 4.999 * 4.999)),
         {{0.3, 0}, {10, 10}},
         {{0, 0}}},
        // A ring 0.049 mm wide 0.0001 mm under the torus' top.
        {"TorusRingJustBelowTop",
         Torus,
         2.9999,
         4.0 * kPi * 10.0 * std::sqrt(9.0 - 2.9999 * 2.9999),
         {{10, 0}, {-10, 0}},
         {{0, 0}, {9.9, 0}, {10.1, 0}}},
    };
    return rows;
}

// A row and the machine mode: additive, or subtractive, where the layer
// file clears the stock around the same material (the points swap sides;
// every point lies within the stock outline, the part's hull grown by 5 mm).
class AnalyticLayers : public ::testing::TestWithParam<std::tuple<size_t, int32_t>> {};

TEST_P(AnalyticLayers, LayerFileHoldsTheMaterialJustBelowThePlane) {
    const PlaneRow& row = Rows()[std::get<0>(GetParam())];
    const int32_t machineMode = std::get<1>(GetParam());
    const std::vector<Segment> hatch = FormLayerAt(row.part(), row.z, machineMode);
    if (machineMode == 0) {
        EXPECT_NEAR(HatchArea(hatch), row.area, kAreaShare * row.area + kAreaSlack)
            << row.name << " at Z " << row.z;
    }
    const auto& material = machineMode == 0 ? row.hatched : row.notHatched;
    const auto& empty = machineMode == 0 ? row.notHatched : row.hatched;
    for (const gp_Pnt2d& p : material)
        EXPECT_TRUE(Hatched(hatch, p.X(), p.Y()))
            << row.name << ": (" << p.X() << ", " << p.Y() << ") not hatched";
    for (const gp_Pnt2d& p : empty)
        EXPECT_FALSE(Hatched(hatch, p.X(), p.Y()))
            << row.name << ": (" << p.X() << ", " << p.Y() << ") hatched";
}

INSTANTIATE_TEST_SUITE_P(Planes, AnalyticLayers,
                         ::testing::Combine(::testing::Range<size_t>(0, Rows().size()),
                                            ::testing::Values(0, 1)),
                         [](const ::testing::TestParamInfo<std::tuple<size_t, int32_t>>& info) {
                             return std::string(Rows()[std::get<0>(info.param)].name) +
                                    (std::get<1>(info.param) == 0 ? "" : "Subtractive");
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
    const EngravingParams p = RunParams(dir.path(), -1e6, 1e6, 0, 0);  // the part's own Z range
    ASSERT_EQ(RunGeomCore(&node, p, nullptr, {}, nullptr, nullptr), 20);
    for (int32_t li = 0; li < 20; ++li) {
        const double z = 0.25 + 0.5 * li;
        const double area = z <= 5.25 ? Disc(10) : Disc(5);
        const std::vector<Segment> hatch = ReadHatch(LayerFile(dir.path(), li + 1));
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

// --- Sample parts formed over their whole Z range ----------------------------
//
// Each layer file is judged against the part's exact material at the layer's
// plane, over a window of the XY plane: every point of a fine grid that lies
// clearly inside the material (additive) or clearly outside it (subtractive:
// the stock to remove) is hatched, every point clearly on the other side is
// not, every hatch end lies within the cut's bound of the exact outline, and
// where the outline crosses a row of points a hatch end lies beside it.

// The part's material over the point (x, y): Z intervals, mm.
using Column = std::vector<std::pair<double, double>>;
using ColumnFn = std::function<Column(double x, double y)>;

// The material just below z: a plane on a top face is in it, one on a
// bottom face is not.
bool InMaterial(const Column& column, double z) {
    for (const auto& [lo, hi] : column)
        if (lo < z && z <= hi) return true;
    return false;
}

// mm: how far a hatch end may lie from the exact outline: the section
// tolerance at this spacing (a quarter of it) and the files' 0.01 mm rounding.
double EndReach(double spacing) {
    return spacing / 4 + 0.01;
}
constexpr double kGrid = 0.05;  // mm, the judged points' spacing
// Grid steps: a point this far from the outline is clear (and farther than
// a hatch line that covers it lies from it).
int ClearSteps(double spacing) {
    return std::max(2, static_cast<int>(std::ceil(0.6 * spacing / kGrid)) + 1);
}

// The hatch of a layer as level lines, each a sorted list of spans.
class HatchLines {
public:
    HatchLines(std::vector<Segment> hatch, double spacing) : spacing_(spacing) {
        std::sort(hatch.begin(), hatch.end(),
                  [](const Segment& a, const Segment& b) { return a.y1 < b.y1; });
        for (const Segment& s : hatch) {
            EXPECT_NEAR(s.y1, s.y2, 1e-6) << "a hatch line that is not level";
            if (ys_.empty() || s.y1 - ys_.back() > 1e-4) {
                ys_.push_back(s.y1);
                spans_.emplace_back();
            }
            spans_.back().emplace_back(std::min(s.x1, s.x2), std::max(s.x1, s.x2));
        }
        for (auto& line : spans_) std::sort(line.begin(), line.end());
    }
    // The spans of every line that hatches the row at y (the lines within
    // 0.6 spacings of it), sorted by their start.
    std::vector<std::pair<double, double>> Row(double y) const {
        std::vector<std::pair<double, double>> out;
        auto it = std::lower_bound(ys_.begin(), ys_.end(), y - 0.6 * spacing_);
        for (; it != ys_.end() && *it <= y + 0.6 * spacing_; ++it) {
            const auto& line = spans_[static_cast<size_t>(it - ys_.begin())];
            out.insert(out.end(), line.begin(), line.end());
        }
        std::sort(out.begin(), out.end());
        return out;
    }

private:
    double spacing_;
    std::vector<double> ys_;
    std::vector<std::vector<std::pair<double, double>>> spans_;
};

// The exact columns on the grid of a window, computed once for every layer.
struct MaterialGrid {
    double x0, y0;
    int nx, ny;
    std::vector<Column> columns;
    MaterialGrid(double wx0, double wy0, double wx1, double wy1, const ColumnFn& column)
        : x0(wx0),
          y0(wy0),
          nx(static_cast<int>(std::lround((wx1 - wx0) / kGrid))),
          ny(static_cast<int>(std::lround((wy1 - wy0) / kGrid))) {
        columns.reserve(static_cast<size_t>(nx) * ny);
        for (int j = 0; j < ny; ++j)
            for (int i = 0; i < nx; ++i) columns.push_back(column(X(i), Y(j)));
    }
    double X(int i) const { return x0 + (i + 0.5) * kGrid; }
    double Y(int j) const { return y0 + (j + 0.5) * kGrid; }
};

// Judges one layer's hatch against the material at z (or, subtractive, the
// stock around it); returns the exact area of what should be hatched in
// the window, mm².
double JudgeLayer(const MaterialGrid& grid, const ColumnFn& column, double z, bool subtractive,
                  const std::vector<Segment>& hatch, double spacing) {
    const int nx = grid.nx, ny = grid.ny;
    const int kClear = ClearSteps(spacing);
    const double kEndReach = EndReach(spacing);
    const auto hatchedAt = [&](double x, double y) {
        return InMaterial(column(x, y), z) != subtractive;
    };
    // Points to hatch, and their running sums for the clear test.
    std::vector<int> sum(static_cast<size_t>(nx + 1) * (ny + 1), 0);
    const auto at = [&](int i, int j) -> int& {
        return sum[static_cast<size_t>(j) * (nx + 1) + i];
    };
    int due = 0;
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
            const bool in =
                InMaterial(grid.columns[static_cast<size_t>(j) * nx + i], z) != subtractive;
            due += in;
            at(i + 1, j + 1) = in + at(i, j + 1) + at(i + 1, j) - at(i, j);
        }
    const HatchLines lines(hatch, spacing);
    int missing = 0, extra = 0;
    std::string first;
    for (int j = kClear; j < ny - kClear; ++j) {
        const auto spans = lines.Row(grid.Y(j));
        size_t k = 0;
        for (int i = kClear; i < nx - kClear; ++i) {
            const double x = grid.X(i);
            const int box = at(i + kClear + 1, j + kClear + 1) - at(i - kClear, j + kClear + 1) -
                            at(i + kClear + 1, j - kClear) + at(i - kClear, j - kClear);
            const int full = (2 * kClear + 1) * (2 * kClear + 1);
            if (box != 0 && box != full) continue;  // near the outline
            bool covered = false;
            for (size_t m = k; m < spans.size() && spans[m].first <= x; ++m)
                if (x <= spans[m].second) covered = true;
            while (k < spans.size() && spans[k].second < x && spans[k].first <= x) ++k;
            if (covered == (box == full)) continue;
            ++(covered ? extra : missing);
            if (first.empty())
                first = plat::CFormat("(%.3f, %.3f) %s", x, grid.Y(j),
                                      covered ? "hatched" : "not hatched");
        }
    }
    EXPECT_EQ(missing, 0) << "points left unhatched, the first " << first;
    EXPECT_EQ(extra, 0) << "points hatched that must not be, the first " << first;

    // Every crossing of the exact outline with a row, where the outline
    // runs across the rows above and below between the same two points
    // (so it crosses the hatch line near the row there too), has a hatch
    // end beside it: features too small for the clear points (a dip a few
    // tenths of a millimetre wide) are not lost either.
    const auto state = [&](int i, int j) {
        return at(i + 1, j + 1) - at(i, j + 1) - at(i + 1, j) + at(i, j) != 0;
    };
    int unmarked = 0;
    std::string firstUnmarked;
    for (int j = 1; j < ny - 1; ++j) {
        std::vector<double> ends;
        for (const auto& [a, b] : lines.Row(grid.Y(j))) {
            ends.push_back(a);
            ends.push_back(b);
        }
        std::sort(ends.begin(), ends.end());
        // At a coarse spacing the rows past a part's last hatch line have
        // no line near them: nothing there to end.
        if (ends.empty() && spacing > 2 * kGrid) continue;
        for (int i = 0; i + 1 < nx; ++i) {
            const bool left = state(i, j), right = state(i + 1, j);
            if (left == right) continue;
            bool across = true;
            for (const int r : {j - 1, j + 1})
                across = across && state(i, r) == left && state(i + 1, r) == right;
            if (!across) continue;
            const auto near = std::lower_bound(ends.begin(), ends.end(), grid.X(i) - kEndReach);
            if (near != ends.end() && *near <= grid.X(i + 1) + kEndReach) continue;
            if (unmarked++ == 0)
                firstUnmarked = plat::CFormat("(%.3f, %.3f)", grid.X(i) + kGrid / 2, grid.Y(j));
        }
    }
    EXPECT_EQ(unmarked, 0) << "outline crossings with no hatch end, the first " << firstUnmarked;

    // Every end inside the window lies on the outline: within kEndReach
    // both hatched and unhatched points of the exact section.
    const double wx0 = grid.X(0), wy0 = grid.Y(0);
    const double wx1 = grid.X(nx - 1), wy1 = grid.Y(ny - 1);
    int stray = 0;
    std::string firstStray;
    for (const Segment& s : hatch)
        for (const auto& [x, y] : {std::pair{s.x1, s.y1}, std::pair{s.x2, s.y2}}) {
            if (x < wx0 || x > wx1 || y < wy0 || y > wy1) continue;
            bool in = hatchedAt(x, y), out = !in;
            for (int a = 0; a < 8 && !(in && out); ++a) {
                const bool h = hatchedAt(x + kEndReach * std::cos(a * kPi / 4),
                                         y + kEndReach * std::sin(a * kPi / 4));
                in = in || h;
                out = out || !h;
            }
            if (in && out) continue;
            if (stray++ == 0) firstStray = plat::CFormat("(%.3f, %.3f)", x, y);
        }
    EXPECT_EQ(stray, 0) << "hatch ends off the outline, the first " << firstStray;
    return due * kGrid * kGrid;
}

// A sample part imported from its file as an operator does, its layers'
// range and the window judged (subtractive: a window within the stock
// outline, the part's hull grown by 5 mm).
struct SampleRow {
    const char* name;
    const char* file;       // in tests/engraving/geomcore/data
    int32_t machineMode;    // 0 additive (layers bottom-up), 1 subtractive
    double zBottom, zTop;   // mm, the run's range, layerH apart
    double x0, y0, x1, y1;  // mm, the window
    std::function<ColumnFn(const TopoDS_Shape&)> columns;  // the part's exact material
    double scale = 1.0;                                    // the part's placement
    float layerH = kLayerHeight;                           // mm
    std::function<TopoDS_Shape()> make = nullptr;          // the part, when file is null
    // Formed over the part's own Z range, as an operator forms it (zBottom
    // and zTop are then the part's exact extent).
    bool ownRange = false;
    double spacing = kSpacing;  // mm, of the hatch (the cut's bound is a quarter of it)
    // The layers (1-based) the run's check of every layer against the solid
    // finds wrong as first cut and has cut again; every other layer must
    // come right from the cut alone.
    std::vector<int32_t> recut = {};
};

// The reproducer's top and bottom faces: one degree-25 surface each over
// the square from the origin (25 mm unless the part is scaled), its XY
// linear in its parameters.
ColumnFn ReliefColumns(const TopoDS_Shape& part) {
    std::vector<Handle(Geom_Surface)> reliefs;
    for (TopExp_Explorer ex(part, TopAbs_FACE); ex.More(); ex.Next()) {
        const TopoDS_Face& face = TopoDS::Face(ex.Current());
        if (BRepAdaptor_Surface(face).GetType() == GeomAbs_BSplineSurface)
            reliefs.push_back(BRep_Tool::Surface(face));
    }
    EXPECT_EQ(reliefs.size(), 2u);
    if (reliefs.size() != 2) return [](double, double) { return Column{}; };
    const double side = reliefs[0]->Value(1.0, 1.0).X();
    // Which parameter runs along X.
    const gp_Pnt probe = reliefs[0]->Value(0.2, 0.6);
    const bool swapped = std::abs(probe.X() - 0.2 * side) > 1e-6;
    EXPECT_NEAR(probe.X(), (swapped ? 0.6 : 0.2) * side, 1e-6);
    EXPECT_NEAR(probe.Y(), (swapped ? 0.2 : 0.6) * side, 1e-6);
    if (reliefs[0]->Value(0.5, 0.5).Z() < reliefs[1]->Value(0.5, 0.5).Z())
        std::swap(reliefs[0], reliefs[1]);
    auto top = std::make_shared<GeomAdaptor_Surface>(reliefs[0]);
    auto bottom = std::make_shared<GeomAdaptor_Surface>(reliefs[1]);
    return [top, bottom, swapped, side](double x, double y) {
        if (x <= 0.0 || x >= side || y <= 0.0 || y >= side) return Column{};
        const double u = (swapped ? y : x) / side, v = (swapped ? x : y) / side;
        return Column{{bottom->Value(u, v).Z(), top->Value(u, v).Z()}};
    };
}

// A ball of radius r about the origin.
ColumnFn BallColumns(double r) {
    return [r](double x, double y) {
        const double h2 = r * r - x * x - y * y;
        if (h2 <= 0.0) return Column{};
        return Column{{-std::sqrt(h2), std::sqrt(h2)}};
    };
}

// The sample shaft: r 10 from Z 0 to 5.25, r 5 on up to Z 10.
Column ShaftColumn(double x, double y) {
    const double r = std::hypot(x, y);
    if (r < 5.0) return {{0.0, 10.0}};
    if (r < 10.0) return {{0.0, 5.25}};
    return {};
}

// The sample torus: radii 10 and 3 about the origin.
Column TorusColumn(double x, double y) {
    const double d = std::hypot(x, y) - 10.0;
    if (std::abs(d) >= 3.0) return {};
    const double h = std::sqrt(9.0 - d * d);
    return {{-h, h}};
}

// The block 30 x 30 x 20 with a spherical cavity r 5 about (15, 15, 10) and
// a hole r 2 through it at (4, 4).
Column CavityHoleColumn(double x, double y) {
    if (x <= 0.0 || x >= 30.0 || y <= 0.0 || y >= 30.0 || std::hypot(x - 4, y - 4) < 2.0) return {};
    const double d = std::hypot(x - 15, y - 15);
    if (d >= 5.0) return {{0.0, 20.0}};
    const double h = std::sqrt(25.0 - d * d);
    return {{0.0, 10.0 - h}, {10.0 + h, 20.0}};
}

// The block 30 x 30 x 10 with a pocket over 10..20 x 10..20 down to Z 5.25.
Column PocketColumn(double x, double y) {
    if (x <= 0.0 || x >= 30.0 || y <= 0.0 || y >= 30.0) return {};
    if (x > 10.0 && x < 20.0 && y > 10.0 && y < 20.0) return {{0.0, 5.25}};
    return {{0.0, 10.0}};
}

// A dome (a hemisphere r 10 on Z 0, its pole at Z 10) beside a block
// 10 x 10 x 12 over 15..25 x -5..5: the block's island keeps the guard
// watching as the dome closes to its pole.
TopoDS_Shape DomeBesideBlock() {
    const TopoDS_Shape dome =
        BRepPrimAPI_MakeSphere(gp_Ax2(gp::Origin(), gp::DZ()), 10.0, 0.0, kPi / 2).Shape();
    return Fuse(dome, Box(15, -5, 0, 10, 10, 12));
}
Column DomeColumn(double x, double y) {
    if (x > 15.0 && x < 25.0 && y > -5.0 && y < 5.0) return {{0.0, 12.0}};
    const double r2 = x * x + y * y;
    if (r2 >= 100.0) return {};
    return {{0.0, std::sqrt(100.0 - r2)}};
}

// A conical cavity in the block 30 x 30 x 20 (r 5 at Z 5, its apex at Z 15)
// and a hole r 3 through it at (-9, -9).
TopoDS_Shape ApexCavity() {
    const TopoDS_Shape block =
        Cut(Box(-15, -15, 0, 30, 30, 20),
            BRepPrimAPI_MakeCone(gp_Ax2(gp_Pnt(0, 0, 5), gp::DZ()), 5.0, 0.0, 10.0).Shape());
    return Cut(block,
               BRepPrimAPI_MakeCylinder(gp_Ax2(gp_Pnt(-9, -9, -1), gp::DZ()), 3.0, 22.0).Shape());
}
Column ApexColumn(double x, double y) {
    if (std::abs(x) >= 15.0 || std::abs(y) >= 15.0 || std::hypot(x + 9, y + 9) < 3.0) return {};
    const double r = std::hypot(x, y);
    if (r >= 5.0) return {{0.0, 20.0}};
    return {{0.0, 5.0}, {15.0 - 2.0 * r, 20.0}};
}

// A plate drilled with a square grid of holes (benchshapes::HoledPlate):
// holes `pitch` apart, round of radius pitch / 4 or square of that half
// side, from Z 0 up to `thick`.
ColumnFn HoledPlateColumns(int holes, double pitch, double thick, bool square) {
    const int columns = static_cast<int>(std::ceil(std::sqrt(holes)));
    const int rows = (holes + columns - 1) / columns;
    return [=](double x, double y) {
        if (x <= 0.0 || x >= columns * pitch || y <= 0.0 || y >= rows * pitch) return Column{};
        const int c = static_cast<int>(std::floor(x / pitch));
        const int r = static_cast<int>(std::floor(y / pitch));
        if (r * columns + c < holes) {
            const double dx = x - (c + 0.5) * pitch, dy = y - (r + 0.5) * pitch;
            const double a = pitch / 4.0;
            const bool inHole =
                square ? std::abs(dx) < a && std::abs(dy) < a : std::hypot(dx, dy) < a;
            if (inHole) return Column{};
        }
        return Column{{0.0, thick}};
    };
}

const std::vector<SampleRow>& SampleRows() {
    static const std::vector<SampleRow> rows = {
        // A 25 x 25 x 20 mm prism whose top and bottom dip and rise by up to
        // 0.325 mm near the corners: no material added where a dip is, no
        // stock left standing in it.
        {"ReliefAdditive", "bspline_deg25.step", 0, -0.5, 20.5, -0.5, -0.5, 25.5, 25.5,
         ReliefColumns},
        {"ReliefSubtractive", "bspline_deg25.step", 1, -0.5, 20.5, -0.5, -0.5, 25.5, 25.5,
         ReliefColumns},
        // Placed at half its size: dips of 0.16 mm under faces of the same
        // two triangles, the planes 0.15 mm inside the top and bottom.
        {"ReliefHalfSize", "bspline_deg25.step", 0, -0.4, 10.6, -0.5, -0.5, 13.0, 13.0,
         ReliefColumns, 0.5},
        // The stepped shaft, its step face on a layer's middle plane (that
        // layer keeps the wider disc below it), and the torus.
        {"ShaftStepSubtractive", "shaft_step_525.step", 1, 0.0, 10.0, -10.5, -10.5, 10.5, 10.5,
         [](const TopoDS_Shape&) { return ShaftColumn; }},
        {"Torus", "torus.step", 0, -3.0, 3.0, -13.5, -13.5, 13.5, 13.5,
         [](const TopoDS_Shape&) { return TorusColumn; }},
        // A 5 mm ball whose edges and vertices claim 10 mm tolerances.
        {"BallCarelessTolerances", "sphere_tol_10.step", 0, -5.0, 5.0, -5.5, -5.5, 5.5, 5.5,
         [](const TopoDS_Shape&) { return BallColumns(5.0); }},
        // Planes on tops, poles, floors and apexes, the layers before them
        // with islands the guard watches. The spherical cavity's top pole on
        // layer 8's plane (2 mm layers): no hole there, going up or down.
        {"CavityTopPole", "spherecavity_hole.step", 0, 0.0, 20.0, -0.5, -0.5, 30.5, 30.5,
         [](const TopoDS_Shape&) { return CavityHoleColumn; }, 1.0, 2.0f},
        {"CavityTopPoleSubtractive", "spherecavity_hole.step", 1, 0.0, 20.0, -0.5, -0.5, 30.5, 30.5,
         [](const TopoDS_Shape&) { return CavityHoleColumn; }, 1.0, 2.0f},
        // And at 0.5 mm layers, its poles and equator on layer middles.
        {"CavityPolesHalfMm", "spherecavity_hole.step", 1, -0.25, 20.25, -0.5, -0.5, 30.5, 30.5,
         [](const TopoDS_Shape&) { return CavityHoleColumn; }},
        // A pocket's floor on a layer's middle: the whole square in both
        // modes (the subtractive run comes down on it from the pocket).
        {"PocketFloor", "pocket_floor.step", 0, 0.0, 10.0, -0.5, -0.5, 30.5, 30.5,
         [](const TopoDS_Shape&) { return PocketColumn; }},
        {"PocketFloorSubtractive", "pocket_floor.step", 1, 0.0, 10.0, -0.5, -0.5, 30.5, 30.5,
         [](const TopoDS_Shape&) { return PocketColumn; }},
        // The torus' top and bottom on layer middles.
        {"TorusTopPlane", "torus.step", 0, -3.25, 3.25, -13.5, -13.5, 13.5, 13.5,
         [](const TopoDS_Shape&) { return TorusColumn; }},
        {"TorusTopPlaneSubtractive", "torus.step", 1, -3.25, 3.25, -12.0, -12.0, 12.0, 12.0,
         [](const TopoDS_Shape&) { return TorusColumn; }},
        // A dome's pole on a layer's middle beside a taller block.
        {"DomePole", nullptr, 0, -0.25, 12.25, -10.5, -10.5, 25.5, 10.5,
         [](const TopoDS_Shape&) { return DomeColumn; }, 1.0, kLayerHeight, DomeBesideBlock},
        {"DomePoleSubtractive", nullptr, 1, -0.25, 12.25, -10.5, -9.5, 25.5, 9.5,
         [](const TopoDS_Shape&) { return DomeColumn; }, 1.0, kLayerHeight, DomeBesideBlock},
        // A conical cavity's apex on a layer's middle.
        {"CavityApex", nullptr, 0, -0.25, 20.25, -15.5, -15.5, 15.5, 15.5,
         [](const TopoDS_Shape&) { return ApexColumn; }, 1.0, kLayerHeight, ApexCavity},
        {"CavityApexSubtractive", nullptr, 1, -0.25, 20.25, -15.5, -15.5, 15.5, 15.5,
         [](const TopoDS_Shape&) { return ApexColumn; }, 1.0, kLayerHeight, ApexCavity},
        // A degree-15 relief at 0.1 mm layers: dips several mm wide near its
        // top and bottom, a saddle between two islands.
        {"ReliefDegree15", "bspline_deg15.step", 0, 0.0, 0.0, -0.5, -0.5, 25.5, 25.5, ReliefColumns,
         1.0, 0.1f, nullptr, true},
        {"ReliefDegree15Subtractive", "bspline_deg15.step", 1, 0.0, 0.0, -0.5, -0.5, 25.5, 25.5,
         ReliefColumns, 1.0, 0.1f, nullptr, true},
        // The same at a 0.2 mm hatch spacing, the operator's (a 0.05 mm
        // bound): where the face mesh cut four layers wrong.
        {"ReliefDegree15Coarse",
         "bspline_deg15.step",
         0,
         0.0,
         0.0,
         -0.5,
         -0.5,
         25.5,
         25.5,
         ReliefColumns,
         1.0,
         0.1f,
         nullptr,
         true,
         0.2,
         {9, 12, 209, 212}},
        {"ReliefDegree15CoarseSubtractive",
         "bspline_deg15.step",
         1,
         0.0,
         0.0,
         0.5,
         0.5,
         24.5,
         24.5,
         ReliefColumns,
         1.0,
         0.1f,
         nullptr,
         true,
         0.2,
         {4, 7, 204, 207}},
        // Plates whose holed planes are meshed apart (64 holes and more):
        // 64 round holes 2 mm across, 4 mm apart, and 100 square ones; the
        // planes are the plate's faces, the holes' walls upright.
        {"Drilled64Round", nullptr, 0, 0.0, 2.0, -0.5, -0.5, 32.5, 32.5,
         [](const TopoDS_Shape&) { return HoledPlateColumns(64, 4.0, 2.0, false); }, 1.0,
         kLayerHeight, [] { return benchshapes::HoledPlate(64, 4.0, 2.0, false); }},
        {"Drilled64RoundSubtractive", nullptr, 1, 0.0, 2.0, -0.5, -0.5, 32.5, 32.5,
         [](const TopoDS_Shape&) { return HoledPlateColumns(64, 4.0, 2.0, false); }, 1.0,
         kLayerHeight, [] { return benchshapes::HoledPlate(64, 4.0, 2.0, false); }},
        {"Drilled100Square", nullptr, 0, 0.0, 2.0, -0.5, -0.5, 40.5, 40.5,
         [](const TopoDS_Shape&) { return HoledPlateColumns(100, 4.0, 2.0, true); }, 1.0,
         kLayerHeight, [] { return benchshapes::HoledPlate(100, 4.0, 2.0, true); }},
    };
    return rows;
}

class SampleLayers : public ::testing::TestWithParam<size_t> {};

// Every layer has its file where it has something to hatch (none where it
// has not), and each is judged; no layer is reported as one the run could
// not give.
TEST_P(SampleLayers, EveryLayerFileIsTheExactSection) {
    const SampleRow& row = SampleRows()[GetParam()];
    SceneModel scene;
    SceneNode built;
    SceneNode* node = &built;
    if (row.file != nullptr)
        node = geomtest::ImportModelFile(
            scene, testsupport::SourcePath(std::string("tests/engraving/geomcore/data/") + row.file)
                       .string());
    else
        built = drivertest::MakeNode(row.make(), L"part");
    ASSERT_NE(node, nullptr);
    node->transform.SetScaleFactor(row.scale);
    const TopoDS_Shape part = BuildAnalysisWorldShape(*node);
    ASSERT_FALSE(part.IsNull());
    const ColumnFn column = row.columns(part);
    const MaterialGrid grid(row.x0, row.y0, row.x1, row.y1, column);
    testsupport::TempDir dir;
    double zBottom = row.zBottom, zTop = row.zTop;
    int32_t layers = static_cast<int32_t>(std::lround((zTop - zBottom) / row.layerH));
    EngravingParams p =
        RunParams(dir.path(), zBottom, zTop, layers, row.machineMode, row.layerH, row.spacing);
    if (row.ownRange) {
        Bnd_Box box;
        BRepBndLib::AddOptimal(part, box, Standard_False, Standard_False);
        double x0, y0, x1, y1;
        box.Get(x0, y0, zBottom, x1, y1, zTop);
        layers =
            static_cast<int32_t>(std::ceil((zTop - zBottom) / static_cast<double>(row.layerH)));
        p = RunParams(dir.path(), -1e6, 1e6, 0, row.machineMode, row.layerH, row.spacing);
    }
    drivertest::LogCapture log;
    ASSERT_EQ(RunGeomCore(node, p, nullptr, {}, nullptr, nullptr), layers);
    for (const auto& r : log.Find("GeomCore.LayersUnsound")) ADD_FAILURE() << r.msg;
    for (const auto& r : log.Find("GeomCore.LayersMismatch")) ADD_FAILURE() << r.msg;
    std::vector<int32_t> recut;
    for (const auto& r : log.Find("GeomCore.LayerCheck")) {
        recut.push_back(std::stoi(r.params.substr(r.params.find("\"layer\":") + 8)));
        EXPECT_NE(r.params.find("\"recut\":\"sound\""), std::string::npos) << r.params;
    }
    EXPECT_EQ(recut, row.recut);
    const bool subtractive = row.machineMode != 0;
    for (int32_t li = 0; li < layers; ++li) {
        const double h = row.layerH;
        const double z = subtractive ? zTop - h * (li + 0.5) : zBottom + h * (li + 0.5);
        SCOPED_TRACE(plat::CFormat("%s layer %d, Z %.3f", row.name, li + 1, z));
        const fs::path file = LayerFile(dir.path(), li + 1);
        const std::vector<Segment> hatch = ReadHatch(file);
        const double due = JudgeLayer(grid, column, z, subtractive, hatch, row.spacing);
        // (A subtractive layer judged inside the part's sides may clear
        // the stock around the window alone.)
        if (!subtractive || due > 0.0) {
            EXPECT_EQ(fs::exists(file), due > 0.0);
            EXPECT_EQ(fs::exists(dir.path() / plat::ToPath(plat::CFormatW(
                                                  L"layer_%03d_pass_1_region_001.dxf", li + 1))),
                      due > 0.0);
        }
        // A subtractive layer's hatch also clears the stock around the
        // window; its points judge it.
        if (!subtractive) {
            EXPECT_NEAR(HatchArea(hatch, row.spacing), due, kAreaShare * due + kAreaSlack);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Reproducers, SampleLayers,
                         ::testing::Range<size_t>(0, SampleRows().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             return std::string(SampleRows()[info.param].name);
                         });

}  // namespace
