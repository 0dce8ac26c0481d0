// Every layer outline of two sample parts against a stored reference: the
// sewn bearing (free-form faces, open and loose section edges mended) and
// the screw, cut at 0.5 mm layers by the route the driver takes (sections
// drafted ahead on worker threads, finished in layer order). A layer agrees
// when it has as many contours, its even-odd area moves no more than its
// perimeter times the tolerance, and the two outlines lie within the
// tolerance of each other both ways (Hausdorff distance). Both the outline
// and the reference are also held against the exact part: every vertex and
// every edge's middle of each, set at the layer's Z, lies near the part's
// faces (a little beyond the section tolerance, see kOffPart), so a reference taken from a wrong
// outline (a chord cutting a curved face, a spike) cannot pass for the truth.
//
// The reference files (gzip) hold each contour simplified to 0.002 mm, in
// whole micrometres. ORVO_WRITE_SECTION_OUTLINES=<folder> writes them there
// instead of comparing.
#include <gtest/gtest.h>

#include <BRepBndLib.hxx>
#include <BRepBuilderAPI_MakeVertex.hxx>
#include <BRepClass_FaceClassifier.hxx>
#include <BRepExtrema_DistShapeShape.hxx>
#include <BRep_Tool.hxx>
#include <Bnd_Box.hxx>
#include <ShapeAnalysis_Surface.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Face.hxx>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "DriverTestSupport.h"
#include "GeomTestShapes.h"
#include "document/SceneModel.h"
#include "document/SceneNode.h"
#include "engraving/geomcore/GeomVuvezaProvider.h"
#include "engraving/geomcore/PolygonOffset.h"
#include "engraving/geomcore/SectionLookAhead.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using namespace geomtest;

namespace {

constexpr float kLayerHeight = 0.5f;        // mm
constexpr double kSectionTolerance = 0.05;  // mm, as the driver sets it for 0.45 mm hatch
constexpr double kStoredSimplify = 0.002;   // mm, the reference's simplification
constexpr double kOutlineTolerance = kSectionTolerance + kStoredSimplify + 0.001;
// mm, how far an outline point may stand off the exact part: the layers left
// to a mesh (free edges mended from the fine mesh) and the crossings on a
// nearly level face that cannot be moved onto its surface keep the mesh's
// chords, whose deflection the mesher meets only roughly; and where the
// sewing left a slit in the part's skin (the bearing's first layer crosses
// four, 0.8 to 1.1 mm wide) the outline bridges it with a straight piece,
// whose middle stands up to 0.07 mm off the faces on either side.
constexpr double kOffPart = 1.5 * kSectionTolerance;

struct LayerOutline {
    double z = 0.0;
    std::vector<Polygon2D> contours;
};

// Every layer's outline as the driver makes it: additive, the part's own Z
// range, no contour offset.
std::vector<LayerOutline> FormOutlines(const TopoDS_Shape& world) {
    GeomVuvezaProvider provider(world, TopoDS_Shape(), 0, 1e6, -1e6, kLayerHeight, 0, 5.0, 0.0,
                                kSectionTolerance, 5.0, {});
    const int32_t n = provider.LayerCount();
    SectionLookAhead ahead(provider, n, nullptr, HatchAheadPlan{});
    std::vector<LayerOutline> out;
    for (int32_t li = 0; li < n; ++li)
        out.push_back({provider.SectionZ(li), drivertest::DriverLayer(provider, ahead, li)});
    return out;
}

// Douglas-Peucker on a closed contour (the first point kept).
Polygon2D Simplified(const Polygon2D& c, double tol) {
    if (c.size() < 4) return c;
    Polygon2D ring = c;
    if (ring.front().x == ring.back().x && ring.front().y == ring.back().y) ring.pop_back();
    std::vector<char> keep(ring.size() + 1, 0);
    keep[0] = keep[ring.size()] = 1;
    auto at = [&](size_t i) { return ring[i % ring.size()]; };
    std::vector<std::pair<size_t, size_t>> stack{{0, ring.size()}};
    while (!stack.empty()) {
        const auto [a, b] = stack.back();
        stack.pop_back();
        const Point2D pa = at(a), pb = at(b);
        double worst = -1.0;
        size_t wi = a;
        for (size_t i = a + 1; i < b; ++i) {
            const Point2D p = at(i);
            const double dx = pb.x - pa.x, dy = pb.y - pa.y, l2 = dx * dx + dy * dy;
            double t = l2 > 0 ? ((p.x - pa.x) * dx + (p.y - pa.y) * dy) / l2 : 0.0;
            t = std::clamp(t, 0.0, 1.0);
            const double d = std::hypot(p.x - pa.x - t * dx, p.y - pa.y - t * dy);
            if (d > worst) {
                worst = d;
                wi = i;
            }
        }
        if (worst > tol) {
            keep[wi] = 1;
            stack.push_back({a, wi});
            stack.push_back({wi, b});
        }
    }
    Polygon2D out;
    for (size_t i = 0; i < ring.size(); ++i)
        if (keep[i]) out.push_back(ring[i]);
    return out;
}

// One line per layer ("layer <index> <z> <contours>"), then one per contour:
// its point count, its first point and each next point as the step from the
// one before, all in whole micrometres.
std::string OutlineText(const std::vector<LayerOutline>& layers) {
    std::ostringstream s;
    char buf[64];
    for (size_t li = 0; li < layers.size(); ++li) {
        std::snprintf(buf, sizeof buf, "layer %zu %.4f %zu\n", li, layers[li].z,
                      layers[li].contours.size());
        s << buf;
        for (const Polygon2D& c : layers[li].contours) {
            const Polygon2D simple = Simplified(c, kStoredSimplify);
            s << simple.size();
            long long px = 0, py = 0;
            for (const Point2D& p : simple) {
                const long long x = std::llround(p.x * 1000.0), y = std::llround(p.y * 1000.0);
                s << ' ' << x - px << ' ' << y - py;
                px = x;
                py = y;
            }
            s << '\n';
        }
    }
    return s.str();
}

std::vector<LayerOutline> ReadOutlines(const std::string& text) {
    std::istringstream in(text);
    std::vector<LayerOutline> layers;
    std::string word;
    while (in >> word) {
        if (word != "layer") return {};
        size_t index = 0, count = 0;
        LayerOutline layer;
        in >> index >> layer.z >> count;
        for (size_t k = 0; k < count; ++k) {
            size_t points = 0;
            in >> points;
            Polygon2D c(points);
            long long x = 0, y = 0;
            for (Point2D& p : c) {
                long long dx = 0, dy = 0;
                in >> dx >> dy;
                x += dx;
                y += dy;
                p = {x / 1000.0, y / 1000.0};
            }
            layer.contours.push_back(std::move(c));
        }
        if (!in && !in.eof()) return {};
        layers.push_back(std::move(layer));
    }
    return layers;
}

// The segments of a set of closed contours, bucketed on a square grid.
class SegmentGrid {
public:
    explicit SegmentGrid(const std::vector<Polygon2D>& contours, double cell) : cell_(cell) {
        for (const Polygon2D& c : contours)
            for (size_t i = 0; i < c.size(); ++i) {
                const Point2D a = c[i], b = c[(i + 1) % c.size()];
                const size_t s = segs_.size();
                segs_.push_back({a, b});
                for (int64_t gx = Key(std::min(a.x, b.x)); gx <= Key(std::max(a.x, b.x)); ++gx)
                    for (int64_t gy = Key(std::min(a.y, b.y)); gy <= Key(std::max(a.y, b.y)); ++gy)
                        cells_[Hash(gx, gy)].push_back(s);
            }
    }
    // Distance from p to the nearest segment, searched out to `limit` (returns
    // at least limit when nothing lies nearer). The search stops early once a
    // segment lies within `enough`.
    double Distance(const Point2D& p, double limit, double enough) const {
        double best = limit;
        const int64_t cx = Key(p.x), cy = Key(p.y);
        const int64_t rings = static_cast<int64_t>(std::ceil(limit / cell_));
        for (int64_t r = 0; r <= rings; ++r) {
            for (int64_t gx = cx - r; gx <= cx + r; ++gx)
                for (int64_t gy = cy - r; gy <= cy + r; ++gy) {
                    if (std::max(std::abs(gx - cx), std::abs(gy - cy)) != r) continue;
                    const auto it = cells_.find(Hash(gx, gy));
                    if (it == cells_.end()) continue;
                    for (size_t s : it->second) best = std::min(best, SegDist(p, segs_[s]));
                }
            // Cells beyond ring r lie at least r cells away.
            if (best <= enough || best <= static_cast<double>(r) * cell_) return best;
        }
        return best;
    }

private:
    struct Seg {
        Point2D a, b;
    };
    int64_t Key(double v) const { return static_cast<int64_t>(std::floor(v / cell_)); }
    static int64_t Hash(int64_t gx, int64_t gy) { return gx * 1000003 + gy; }
    static double SegDist(const Point2D& p, const Seg& s) {
        const double dx = s.b.x - s.a.x, dy = s.b.y - s.a.y, l2 = dx * dx + dy * dy;
        double t = l2 > 0 ? ((p.x - s.a.x) * dx + (p.y - s.a.y) * dy) / l2 : 0.0;
        t = std::clamp(t, 0.0, 1.0);
        return std::hypot(p.x - s.a.x - t * dx, p.y - s.a.y - t * dy);
    }
    double cell_;
    std::vector<Seg> segs_;
    std::unordered_map<int64_t, std::vector<size_t>> cells_;
};

// The largest distance from a point of `from` (its vertices and points every
// 0.02 mm along its edges) to the outline `to`, capped at `cap`.
double DirectedHausdorff(const std::vector<Polygon2D>& from, const std::vector<Polygon2D>& to,
                         double cap) {
    const SegmentGrid grid(to, 0.1);
    double worst = 0.0;
    for (const Polygon2D& c : from)
        for (size_t i = 0; i < c.size(); ++i) {
            const Point2D a = c[i], b = c[(i + 1) % c.size()];
            const int steps =
                std::max(1, static_cast<int>(std::hypot(b.x - a.x, b.y - a.y) / 0.02));
            for (int k = 0; k < steps; ++k) {
                const double t = static_cast<double>(k) / steps;
                worst = std::max(
                    worst,
                    grid.Distance({a.x + t * (b.x - a.x), a.y + t * (b.y - a.y)}, cap, worst));
                if (worst >= cap) return cap;
            }
        }
    return worst;
}

// Distances from points to the faces of the exact part: each face whose box
// comes near the point is tried, the point projected onto its surface and
// kept where the projection falls on the face (or else measured to the
// trimmed face by the kernel's distance). A distance counts along the plane
// of the cut: a point a little above or below a nearly level face lies far
// from where that face meets the plane, so the gap is divided by the sine of
// the face's slope there (a face rising 1 in 20 turns a 0.005 mm gap into
// 0.1 mm). Without that, an outline that cuts across such a face passes.
class PartDistance {
public:
    PartDistance(const TopoDS_Shape& part, double reach) : reach_(reach) {
        for (TopExp_Explorer ex(part, TopAbs_FACE); ex.More(); ex.Next()) {
            Face f;
            f.face = TopoDS::Face(ex.Current());
            BRepBndLib::Add(f.face, f.box, Standard_False);
            f.box.Enlarge(reach);
            f.surface = new ShapeAnalysis_Surface(BRep_Tool::Surface(f.face));
            f.tolerance = BRep_Tool::Tolerance(f.face);
            faces_.push_back(std::move(f));
        }
    }
    // The distance from p to the part, at most reach (returned when no face
    // lies nearer); stops once it is within `enough`. `hint`: the face that
    // was nearest last time, tried first (neighbouring points mostly share
    // one).
    struct Hint {
        size_t face = 0;
        gp_Pnt2d uv;
        bool valid = false;
    };
    double Distance(const gp_Pnt& p, double enough, Hint& hint) const {
        double best = reach_;
        size_t nearest = hint.face;
        gp_Pnt2d nearestUV = hint.uv;
        for (size_t k = 0; k <= faces_.size(); ++k) {
            const size_t i = k == 0 ? hint.face : k - 1;
            if ((k > 0 && i == hint.face) || i >= faces_.size()) continue;
            const Face& f = faces_[i];
            if (f.box.IsOut(p)) continue;
            const gp_Pnt2d uv = k == 0 && hint.valid ? f.surface->NextValueOfUV(hint.uv, p, 1e-7)
                                                     : f.surface->ValueOfUV(p, 1e-7);
            const double gap = f.surface->Gap();
            if (gap >= best) continue;
            BRepClass_FaceClassifier inside(f.face, uv, std::max(f.tolerance, 1e-6));
            double d = gap;
            if (inside.State() != TopAbs_IN && inside.State() != TopAbs_ON) {
                BRepExtrema_DistShapeShape exact(BRepBuilderAPI_MakeVertex(p).Vertex(), f.face);
                d = exact.IsDone() ? exact.Value() : reach_;
            }
            d /= SlopeSine(*f.surface, uv);
            if (d < best) {
                best = d;
                nearest = i;
                nearestUV = uv;
            }
            if (best <= enough) break;
        }
        hint = {nearest, nearestUV, best < reach_};
        return best;
    }

private:
    // The sine of the surface's slope at uv (1 on a wall), at least
    // kLeastSine: a face level to within that is left to the gap itself.
    static double SlopeSine(const ShapeAnalysis_Surface& surface, const gp_Pnt2d& uv) {
        constexpr double kLeastSine = 0.01;
        gp_Pnt at;
        gp_Vec du, dv;
        surface.Surface()->D1(uv.X(), uv.Y(), at, du, dv);
        const gp_Vec n = du.Crossed(dv);
        const double len = n.Magnitude();
        if (!(len > 1e-300)) return 1.0;
        const double nz = n.Z() / len;
        return std::max(kLeastSine, std::sqrt(std::max(0.0, 1.0 - nz * nz)));
    }

    struct Face {
        TopoDS_Face face;
        Bnd_Box box;
        Handle(ShapeAnalysis_Surface) surface;
        double tolerance = 0.0;
    };
    double reach_;
    std::vector<Face> faces_;
};

// The largest distance to the part of the contours' vertices and edge
// middles, set at height z.
double WorstDistanceToPart(const PartDistance& part, const std::vector<Polygon2D>& contours,
                           double z) {
    double worst = 0.0;
    PartDistance::Hint hint;
    for (const Polygon2D& c : contours)
        for (size_t i = 0; i < c.size(); ++i) {
            const Point2D a = c[i], b = c[(i + 1) % c.size()];
            for (const gp_Pnt& p :
                 {gp_Pnt(a.x, a.y, z), gp_Pnt(0.5 * (a.x + b.x), 0.5 * (a.y + b.y), z)})
                worst = std::max(worst, part.Distance(p, worst, hint));
        }
    return worst;
}

void ExpectOutlinesMatchTheReference(const TopoDS_Shape& world, const std::string& name) {
    ASSERT_FALSE(world.IsNull());
    const std::vector<LayerOutline> now = FormOutlines(world);
    if (const char* folder = std::getenv("ORVO_WRITE_SECTION_OUTLINES")) {
        const fs::path file = fs::path(folder) / (name + "_outlines.txt");
        testsupport::WriteBytes(file, OutlineText(now));
        ASSERT_EQ(testsupport::RunCommand("gzip -9nf '" + file.string() + "'"), 0);
        GTEST_SKIP() << "reference written";
    }
    const fs::path file =
        testsupport::SourcePath("tests/engraving/geomcore/data/" + name + "_outlines.txt.gz");
    std::string text;
    ASSERT_EQ(testsupport::RunCommand("gzip -dc '" + file.string() + "'", &text), 0) << file;
    const std::vector<LayerOutline> ref = ReadOutlines(text);
    ASSERT_FALSE(ref.empty()) << file;
    ASSERT_EQ(now.size(), ref.size());
    const PartDistance part(world, 1.0);
    for (size_t li = 0; li < ref.size(); ++li) {
        SCOPED_TRACE("layer " + std::to_string(li + 1) + " at Z " + std::to_string(ref[li].z));
        EXPECT_NEAR(now[li].z, ref[li].z, 1e-4);
        EXPECT_LE(WorstDistanceToPart(part, now[li].contours, now[li].z), kOffPart)
            << "the outline off the part";
        EXPECT_LE(WorstDistanceToPart(part, ref[li].contours, ref[li].z), kOffPart)
            << "the reference off the part";
        ASSERT_EQ(now[li].contours.size(), ref[li].contours.size());
        if (ref[li].contours.empty()) continue;
        const double perimeter = TotalPerimeter(ref[li].contours);
        EXPECT_NEAR(EvenOddArea(now[li].contours), EvenOddArea(ref[li].contours),
                    perimeter * kOutlineTolerance);
        const double cap = 1.0;
        EXPECT_LE(DirectedHausdorff(now[li].contours, ref[li].contours, cap), kOutlineTolerance);
        EXPECT_LE(DirectedHausdorff(ref[li].contours, now[li].contours, cap), kOutlineTolerance);
    }
}

}  // namespace

TEST(SectionOutlines, BearingLayersMatchTheReference) {
    SceneModel scene;
    SceneNode* part = ImportScaledBearing(scene);
    if (part == nullptr) ORVO_SKIP_UNLESS_REQUIRED("no sample bearing");
    ExpectOutlinesMatchTheReference(BuildAnalysisWorldShape(*part), "bearing");
}

TEST(SectionOutlines, ScrewLayersMatchTheReference) {
    const TopoDS_Shape screw = ReadSampleShape("step/screw.step");
    if (screw.IsNull()) ORVO_SKIP_UNLESS_REQUIRED("no sample screw");
    const SceneNode node = drivertest::MakeNode(screw, L"screw");
    ExpectOutlinesMatchTheReference(BuildAnalysisWorldShape(node), "screw");
}
