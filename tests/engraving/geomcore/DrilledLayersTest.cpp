// Drilled parts formed through the 3D-forming driver, every written hatch
// line judged against the exact section of the part's B-Rep at the layer's
// plane (the kernel's boolean section of the solid, never a mesh of it):
//  - every line end lies within the cut's bound of the exact outline (a
//    subtractive line's end on the stock outline, well off the part, aside);
//  - no point of a line lies on the wrong side of the outline beyond that
//    bound: in a hole (additive) or in the kept part (subtractive);
//  - an additive line covers as much of its row as the exact section does,
//    within the bound at each of the row's crossings of the outline.
// The plates' holed planes are meshed apart from the rest of the part (64
// holes and more), so their layers come from that mesh's cut; the arch is
// a curved shell drilled through.
#include <gtest/gtest.h>

#include <BRepAdaptor_Curve.hxx>
#include <BRepAlgoAPI_Section.hxx>
#include <BRepBndLib.hxx>
#include <Bnd_Box.hxx>
#include <GCPnts_TangentialDeflection.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS.hxx>
#include <gp_Pln.hxx>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "DriverTestSupport.h"
#include "engraving/geomcore/GeomCoreDriver.h"
#include "engraving/geomcore/GeomVuvezaProvider.h"
#include "engraving/geomcore/bench/DenseParts.h"
#include "engraving/geomcore/bench/HoledPlate.h"
#include "platform/Number.h"
#include "platform/Paths.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

// mm: the exact section's edges as chords no farther than this from them.
constexpr double kChord = 1e-4;
// mm: rows of the section's chords kept apart for the queries.
constexpr double kRow = 0.5;

// The section of the part's exact solid at z as fine chords.
class ExactSection {
public:
    ExactSection(const TopoDS_Shape& part, double z) {
        BRepAlgoAPI_Section section(part, gp_Pln(gp_Pnt(0.0, 0.0, z), gp::DZ()), Standard_False);
        section.Approximation(Standard_False);
        section.Build();
        EXPECT_TRUE(section.IsDone());
        if (!section.IsDone()) return;
        for (TopExp_Explorer ex(section.Shape(), TopAbs_EDGE); ex.More(); ex.Next()) {
            const BRepAdaptor_Curve curve(TopoDS::Edge(ex.Current()));
            const GCPnts_TangentialDeflection points(curve, 0.01, kChord);
            for (Standard_Integer i = 2; i <= points.NbPoints(); ++i) {
                const gp_Pnt a = points.Value(i - 1), b = points.Value(i);
                chords_.push_back({a.X(), a.Y(), b.X(), b.Y()});
            }
            ++edges_;
        }
        if (chords_.empty()) return;
        y0_ = chords_.front().y1;
        double y1 = y0_;
        for (const Chord& c : chords_) {
            y0_ = std::min({y0_, c.y1, c.y2});
            y1 = std::max({y1, c.y1, c.y2});
        }
        rows_.resize(static_cast<size_t>((y1 - y0_) / kRow) + 1);
        for (size_t k = 0; k < chords_.size(); ++k) {
            const Chord& c = chords_[k];
            for (size_t r = Row(std::min(c.y1, c.y2)); r <= Row(std::max(c.y1, c.y2)); ++r)
                rows_[r].push_back(k);
        }
    }

    int Edges() const { return edges_; }

    // mm from (x, y) to the nearest chord, or `most` when none is nearer.
    double Distance(double x, double y, double most) const {
        double best = most;
        if (rows_.empty() || y + most < y0_) return best;
        const size_t last = Row(y + most);
        for (size_t r = Row(y - most); r <= last && r < rows_.size(); ++r)
            for (const size_t k : rows_[r]) {
                const Chord& c = chords_[k];
                const double dx = c.x2 - c.x1, dy = c.y2 - c.y1, l2 = dx * dx + dy * dy;
                const double t =
                    l2 > 0.0 ? std::clamp(((x - c.x1) * dx + (y - c.y1) * dy) / l2, 0.0, 1.0) : 0.0;
                best = std::min(best, std::hypot(x - c.x1 - t * dx, y - c.y1 - t * dy));
            }
        return best;
    }

    // Where the row at y crosses the outline, sorted.
    std::vector<double> Crossings(double y) const {
        std::vector<double> xs;
        if (rows_.empty() || y < y0_) return xs;
        const size_t r = Row(y);
        if (r >= rows_.size()) return xs;
        for (const size_t k : rows_[r]) {
            const Chord& c = chords_[k];
            if ((c.y1 > y) == (c.y2 > y)) continue;
            xs.push_back(c.x1 + (y - c.y1) * (c.x2 - c.x1) / (c.y2 - c.y1));
        }
        std::sort(xs.begin(), xs.end());
        return xs;
    }

    // The point lies in the section (even-odd).
    bool Inside(double x, double y) const {
        const std::vector<double> xs = Crossings(y);
        return (std::upper_bound(xs.begin(), xs.end(), x) - xs.begin()) % 2 == 1;
    }

private:
    struct Chord {
        double x1, y1, x2, y2;
    };
    size_t Row(double y) const {
        return static_cast<size_t>(std::max(0.0, std::floor((y - y0_) / kRow)));
    }
    std::vector<Chord> chords_;
    std::vector<std::vector<size_t>> rows_;
    double y0_ = 0.0;
    int edges_ = 0;
};

struct DrilledRow {
    const char* name;
    std::function<TopoDS_Shape()> part;
    int32_t machineMode;   // 0 additive, 1 subtractive
    double zBottom, zTop;  // mm, the run's range
    int32_t layers;
    double spacing;  // mm, of the hatch
};

EngravingParams DrilledParams(const DrilledRow& row, const fs::path& folder) {
    return drivertest::LevelHatchParams(folder, row.zBottom, row.zTop, row.layers,
                                        static_cast<float>((row.zTop - row.zBottom) / row.layers),
                                        row.machineMode, row.spacing);
}

// What went wrong in one layer, counted, with the first of each kind.
struct Faults {
    int offEnds = 0, wrongSide = 0, shortRows = 0;
    std::string firstOffEnd, firstWrongSide, firstShortRow;
};

// Judges one layer file's lines against the exact section; `box` is the
// part's XY extent (a subtractive line ending beyond it ends on the stock
// outline). Returns how many line ends were judged.
int JudgeLayerLines(const std::vector<drivertest::LayerLine>& lines, const ExactSection& exact,
                    bool subtractive, double spacing, const Bnd_Box& box, Faults& f) {
    // A quarter spacing is the cut's bound at this hatch; the files round
    // to 0.01 mm.
    const double reach = spacing / 4.0 + 0.01;
    double bx0, by0, bz0, bx1, by1, bz1;
    box.Get(bx0, by0, bz0, bx1, by1, bz1);
    const auto offPart = [&](double x, double y) {
        return x < bx0 - 1.0 || x > bx1 + 1.0 || y < by0 - 1.0 || y > by1 + 1.0;
    };
    int judged = 0;
    std::map<long long, double> rowLength;  // the written length of each row
    for (const drivertest::LayerLine& l : lines) {
        EXPECT_NEAR(l.y1, l.y2, 1e-6) << "a hatch line that is not level";
        for (const auto& [x, y] : {std::pair{l.x1, l.y1}, std::pair{l.x2, l.y2}}) {
            if (subtractive && offPart(x, y)) continue;
            ++judged;
            if (exact.Distance(x, y, 2.0 * reach) <= reach) continue;
            if (f.offEnds++ == 0)
                f.firstOffEnd =
                    plat::CFormat("(%.3f, %.3f) %.3f mm off", x, y, exact.Distance(x, y, 100.0));
        }
        // Points along the line every 0.1 mm: in the material to keep
        // (additive) or to remove, unless within the bound of the outline.
        const double length = std::abs(l.x2 - l.x1);
        rowLength[std::llround(l.y1 / 1e-4)] += length;
        const int steps = static_cast<int>(length / 0.1);
        for (int i = 1; i < steps; ++i) {
            const double x = std::min(l.x1, l.x2) + length * i / steps, y = l.y1;
            if (subtractive && offPart(x, y)) continue;
            if (exact.Inside(x, y) != subtractive) continue;
            if (exact.Distance(x, y, 2.0 * reach) <= reach) continue;
            if (f.wrongSide++ == 0) f.firstWrongSide = plat::CFormat("(%.3f, %.3f)", x, y);
        }
    }
    if (subtractive) return judged;
    // Each written row covers the exact section's spans along it: a line
    // lost over a stretch of material, or run over a hole, shows here.
    for (const auto& [key, written] : rowLength) {
        const double y = key * 1e-4;
        const std::vector<double> xs = exact.Crossings(y);
        double due = 0.0;
        for (size_t i = 0; i + 1 < xs.size(); i += 2) due += xs[i + 1] - xs[i];
        if (std::abs(written - due) <= reach * static_cast<double>(std::max<size_t>(2, xs.size())))
            continue;
        if (f.shortRows++ == 0)
            f.firstShortRow =
                plat::CFormat("row %.4f: %.3f mm written, %.3f mm of section", y, written, due);
    }
    return judged;
}

class DrilledLayers : public ::testing::TestWithParam<DrilledRow> {};

TEST_P(DrilledLayers, EveryLineLiesOnTheExactSection) {
    const DrilledRow& row = GetParam();
    SceneNode node = drivertest::MakeNode(row.part(), L"part");
    ASSERT_FALSE(node.shape.IsNull());
    const TopoDS_Shape part = BuildAnalysisWorldShape(node);
    Bnd_Box box;
    BRepBndLib::AddOptimal(part, box, Standard_False, Standard_False);
    testsupport::TempDir dir;
    drivertest::LogCapture log;
    ASSERT_EQ(RunGeomCore(&node, DrilledParams(row, dir.path()), nullptr, {}, nullptr, nullptr),
              row.layers);
    for (const auto& r : log.Find("GeomCore.LayersUnsound")) ADD_FAILURE() << r.msg;
    for (const auto& r : log.Find("GeomCore.LayersMismatch")) ADD_FAILURE() << r.msg;
    const bool subtractive = row.machineMode != 0;
    const double h = (row.zTop - row.zBottom) / row.layers;
    for (int32_t li = 0; li < row.layers; ++li) {
        const double z = subtractive ? row.zTop - h * (li + 0.5) : row.zBottom + h * (li + 0.5);
        SCOPED_TRACE(plat::CFormat("%s layer %d, Z %.3f", row.name, li + 1, z));
        const ExactSection exact(part, z);
        ASSERT_GT(exact.Edges(), 0);
        const auto lines = drivertest::ReadLayerLines(
            dir.path() / plat::ToPath(plat::CFormatW(L"layer_%03d_pass_1.dxf", li + 1)));
        ASSERT_FALSE(lines.empty());
        Faults f;
        const int judged = JudgeLayerLines(lines, exact, subtractive, row.spacing, box, f);
        // Every hole's wall is crossed by some row: ends at every hole.
        EXPECT_GT(judged, 2 * exact.Edges());
        EXPECT_EQ(f.offEnds, 0) << "line ends off the outline, the first " << f.firstOffEnd;
        EXPECT_EQ(f.wrongSide, 0) << "line points on the wrong side, the first "
                                  << f.firstWrongSide;
        EXPECT_EQ(f.shortRows, 0) << "rows not covering the section, the first " << f.firstShortRow;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Parts, DrilledLayers,
    ::testing::Values(
        // 64 round holes 2 mm across, 4 mm apart, in a plate 2 mm thick.
        DrilledRow{"Round64", [] { return benchshapes::HoledPlate(64, 4.0, 2.0, false); }, 0, 0.0,
                   2.0, 4, 0.2},
        DrilledRow{"Round64Subtractive",
                   [] { return benchshapes::HoledPlate(64, 4.0, 2.0, false); }, 1, 0.0, 2.0, 4,
                   0.2},
        // 100 round holes 5 mm across at a 10 mm pitch, two layers.
        DrilledRow{"Round100", [] { return benchshapes::HoledPlate(100, 10.0, 5.0, false); }, 0,
                   0.0, 5.0, 2, 0.25},
        // 81 square holes.
        DrilledRow{"Square81", [] { return benchshapes::HoledPlate(81, 4.0, 2.0, true); }, 0, 0.0,
                   2.0, 4, 0.2},
        DrilledRow{"Square81Subtractive",
                   [] { return benchshapes::HoledPlate(81, 4.0, 2.0, true); }, 1, 0.0, 2.0, 4, 0.2},
        // An arch of a cylinder (r 100 mm) drilled with 30 holes 6 mm
        // across, 3 mm thick, cut where its planes meet the holes' walls.
        DrilledRow{"Arch30", [] { return benchshapes::HoledShell(30, 100.0); }, 0, 94.0, 97.0, 3,
                   0.25}),
    [](const ::testing::TestParamInfo<DrilledRow>& info) { return std::string(info.param.name); });

}  // namespace
