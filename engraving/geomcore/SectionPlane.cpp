// Level features of a part and the plane a layer is cut at; see SectionPlane.h.
#include "engraving/geomcore/SectionPlane.h"

#include <BRepAdaptor_Surface.hxx>
#include <BRep_Tool.hxx>
#include <Geom_Curve.hxx>
#include <Standard_ErrorHandler.hxx>
#include <Standard_Failure.hxx>
#include <TopExp.hxx>
#include <TopTools_IndexedMapOfShape.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Edge.hxx>
#include <TopoDS_Face.hxx>
#include <TopoDS_Vertex.hxx>
#include <gp_Cone.hxx>
#include <gp_Cylinder.hxx>
#include <gp_Sphere.hxx>
#include <gp_Torus.hxx>

#include <algorithm>
#include <cmath>

#include "engraving/geomcore/PolygonOffset.h"

namespace {

// mm: a plane this near a level feature lies on it (at least; a feature's
// own tolerance widens it). Far below the chord tolerances of every route.
constexpr double kLevelReach = 1e-6;
// mm: how far below a level feature the cut is made (at least): clear of
// the face mesh's nodes (1e-7) and of the kernel's confusion distance, and
// still far below any tolerance the outline is drawn to (0.002 mm at least).
constexpr double kLevelDrop = 1e-5;
// mm: tolerances beyond this are taken as this here. A loose feature (a
// sewn part's vertex of 0.3 mm) is not moved away from by its whole
// tolerance: on a nearly level face beside it that would move the outline
// by far more; such layers are judged by the cut's own tolerance checks.
constexpr double kMostFeatureTolerance = 1e-4;
// mm: the most a plane is ever moved below the plane asked, however many
// levels lie just below one another.
constexpr double kMostMove = 1e-3;
constexpr int kEdgeSamples = 9;   // points along an edge to tell whether it keeps one Z
constexpr int kLoopSamples = 32;  // points along a loop to tell whether it lies on a top
// Share of a loop that must lie on curved faces' tops for the loop to count
// as such (the rest: short pieces on the faces that end a level cylinder).
constexpr double kOnTopShare = 0.9;

bool PointInLoop(const Polygon2D& loop, const Point2D& p) {
    bool inside = false;
    const size_t n = loop.size();
    for (size_t i = 0, j = n - 1; i < n; j = i++) {
        const Point2D& a = loop[i];
        const Point2D& b = loop[j];
        if ((a.y > p.y) != (b.y > p.y) && p.x < (b.x - a.x) * (p.y - a.y) / (b.y - a.y) + a.x)
            inside = !inside;
    }
    return inside;
}

// Points spread evenly by length along a closed loop.
std::vector<Point2D> LoopSamples(const Polygon2D& loop, int count) {
    const double length = PolygonPerimeter(loop);
    std::vector<Point2D> out;
    if (loop.empty() || length <= 0.0) return loop;
    const size_t n = loop.size();
    double walked = 0.0, next = 0.0;
    const double step = length / count;
    for (size_t i = 0; i < n && static_cast<int>(out.size()) < count; ++i) {
        const Point2D& a = loop[i];
        const Point2D& b = loop[(i + 1) % n];
        const double seg = std::hypot(b.x - a.x, b.y - a.y);
        while (next <= walked + seg && static_cast<int>(out.size()) < count) {
            const double t = seg > 0.0 ? (next - walked) / seg : 0.0;
            out.push_back({a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t});
            next += step;
        }
        walked += seg;
    }
    return out;
}

}  // namespace

SectionPlaneRule::SectionPlaneRule(const TopoDS_Shape& shape) {
    if (shape.IsNull()) return;
    try {
        OCC_CATCH_SIGNALS
        // Only the faces' own vertices and edges: a loose wire bounds no
        // material, and the kernel cuts one lying in the plane as it is.
        TopTools_IndexedMapOfShape vertices, edges, faces;
        TopExp::MapShapes(shape, TopAbs_FACE, faces);
        for (int i = 1; i <= faces.Extent(); ++i) {
            TopExp::MapShapes(faces(i), TopAbs_VERTEX, vertices);
            TopExp::MapShapes(faces(i), TopAbs_EDGE, edges);
        }
        for (int i = 1; i <= vertices.Extent(); ++i) {
            const TopoDS_Vertex& v = TopoDS::Vertex(vertices(i));
            AddLevel(BRep_Tool::Pnt(v).Z(), BRep_Tool::Tolerance(v));
        }
        // An edge that keeps one Z: a level face's outline, a seam along
        // a torus' equator, the top line of a level cylinder's seam.
        for (int i = 1; i <= edges.Extent(); ++i) {
            const TopoDS_Edge& e = TopoDS::Edge(edges(i));
            double first = 0.0, last = 0.0;
            const Handle(Geom_Curve) curve = BRep_Tool::Curve(e, first, last);
            if (curve.IsNull() || !std::isfinite(first) || !std::isfinite(last)) continue;
            const double tol = BRep_Tool::Tolerance(e);
            double lo = 1e300, hi = -1e300;
            for (int k = 0; k < kEdgeSamples; ++k) {
                const double t = first + (last - first) * k / (kEdgeSamples - 1);
                const double z = curve->Value(t).Transformed(e.Location().Transformation()).Z();
                lo = std::min(lo, z);
                hi = std::max(hi, z);
            }
            if (hi - lo <= std::max(1e-7, tol)) AddLevel((lo + hi) / 2, tol);
        }
        // The tops and bottoms of curved faces that are level inside the
        // face: a torus or a sphere at its top, a lying cylinder's top line.
        for (int i = 1; i <= faces.Extent(); ++i) {
            const TopoDS_Face& f = TopoDS::Face(faces(i));
            BRepAdaptor_Surface s(f, Standard_False);
            const double tol = BRep_Tool::Tolerance(f);
            Top top;
            double bottom = 0.0;
            if (s.GetType() == GeomAbs_Sphere) {
                const gp_Sphere g = s.Sphere();
                top.kind = Top::Kind::Sphere;
                top.axis = g.Position();
                top.minor = g.Radius();
                top.z = g.Location().Z() + g.Radius();
                bottom = g.Location().Z() - g.Radius();
            } else if (s.GetType() == GeomAbs_Torus) {
                const gp_Torus g = s.Torus();
                top.kind = Top::Kind::Torus;
                top.axis = g.Position();
                top.major = g.MajorRadius();
                top.minor = g.MinorRadius();
                const double az = g.Axis().Direction().Z();
                const double lift = g.MajorRadius() * std::sqrt(std::max(0.0, 1.0 - az * az));
                top.z = g.Location().Z() + lift + g.MinorRadius();
                bottom = g.Location().Z() - lift - g.MinorRadius();
            } else if (s.GetType() == GeomAbs_Cylinder &&
                       std::abs(s.Cylinder().Axis().Direction().Z()) < 1e-9) {
                const gp_Cylinder g = s.Cylinder();
                top.kind = Top::Kind::Cylinder;
                top.axis = g.Position();
                top.minor = g.Radius();
                top.z = g.Location().Z() + g.Radius();
                bottom = g.Location().Z() - g.Radius();
            } else if (s.GetType() == GeomAbs_Cone &&
                       std::abs(s.Cone().Axis().Direction().Z()) > 1.0 - 1e-9) {
                // An upright cone's apex: just below it the cone is a disc
                // (a hole in a cavity) as narrow as the plane's move.
                const gp_Cone g = s.Cone();
                top.kind = Top::Kind::Cone;
                top.axis = g.Position();
                top.z = g.Apex().Z();
                top.slope = std::abs(std::tan(g.SemiAngle()));
                tops_.push_back(top);
                continue;
            } else {
                continue;
            }
            AddLevel(top.z, tol);
            AddLevel(bottom, tol);
            tops_.push_back(top);
        }
    } catch (const Standard_Failure&) {
        // Without its levels a plane is cut where it is asked, as before.
    }
    std::sort(levels_.begin(), levels_.end(),
              [](const Level& a, const Level& b) { return a.z < b.z; });
}

void SectionPlaneRule::AddLevel(double z, double tolerance) {
    if (!std::isfinite(z)) return;
    const double tol = std::min(std::max(0.0, tolerance), kMostFeatureTolerance);
    Level level;
    level.z = z;
    level.reach = std::max(kLevelReach, 2.0 * tol);
    level.drop = std::max(kLevelDrop, 4.0 * tol);
    levels_.push_back(level);
    widestReach_ = std::max(widestReach_, level.reach);
}

double SectionPlaneRule::PlaneFor(double z) const {
    if (levels_.empty() || !std::isfinite(z)) return z;
    double plane = z;
    // Each move goes below the level met; a level just below it may be met
    // next. A few moves settle every real part.
    for (int move = 0; move < 8; ++move) {
        auto it = std::lower_bound(levels_.begin(), levels_.end(), plane - widestReach_,
                                   [](const Level& l, double v) { return l.z < v; });
        const Level* met = nullptr;
        for (; it != levels_.end() && it->z <= plane + widestReach_; ++it)
            if (std::abs(it->z - plane) <= it->reach && (met == nullptr || it->drop > met->drop))
                met = &*it;
        if (met == nullptr) return plane;
        const double next = std::min(plane, met->z) - met->drop;
        if (z - next > kMostMove) return plane;
        plane = next;
    }
    return plane;
}

bool SectionPlaneRule::LevelBetween(double lo, double hi) const {
    if (levels_.empty() || !std::isfinite(lo) || !std::isfinite(hi)) return false;
    auto it = std::lower_bound(levels_.begin(), levels_.end(), lo - widestReach_,
                               [](const Level& l, double v) { return l.z < v; });
    for (; it != levels_.end() && it->z <= hi + widestReach_; ++it)
        if (it->z >= lo - it->reach && it->z <= hi + it->reach) return true;
    return false;
}

double SectionPlaneRule::SurfaceDistance(const Top& top, double x, double y, double z) const {
    const gp_Pnt o = top.axis.Location();
    const gp_Dir a = top.axis.Direction();
    const double dx = x - o.X(), dy = y - o.Y(), dz = z - o.Z();
    switch (top.kind) {
        case Top::Kind::Sphere:
            return std::abs(std::sqrt(dx * dx + dy * dy + dz * dz) - top.minor);
        case Top::Kind::Cylinder: {
            const double h = dx * a.X() + dy * a.Y() + dz * a.Z();
            const double radial = std::sqrt(std::max(0.0, dx * dx + dy * dy + dz * dz - h * h));
            return std::abs(radial - top.minor);
        }
        case Top::Kind::Cone: {
            // Near its apex a cone lies within the apex' distance of it.
            const gp_Pnt apex(o.X(), o.Y(), top.z);
            return apex.Distance(gp_Pnt(x, y, z));
        }
        case Top::Kind::Torus: {
            const double h = dx * a.X() + dy * a.Y() + dz * a.Z();
            const double radial = std::sqrt(std::max(0.0, dx * dx + dy * dy + dz * dz - h * h));
            return std::abs(std::hypot(radial - top.major, h) - top.minor);
        }
    }
    return 1e300;
}

void SectionPlaneRule::DropZeroWidthLoops(double asked, double cut, double onSurface,
                                          std::vector<Polygon2D>& loops) const {
    if (cut >= asked || loops.empty()) return;
    // The tops the plane was moved under, and the widest band they can leave
    // at the cut: a face curving down from its top by radius r is 2√(2rδ)
    // wide at δ below it.
    std::vector<const Top*> passed;
    double widest = 0.0;
    for (const Top& t : tops_) {
        if (t.z <= cut || t.z > asked + widestReach_) continue;
        passed.push_back(&t);
        if (t.kind == Top::Kind::Cone) {
            widest = std::max(widest, 2.0 * t.slope * (t.z - cut) + 2.0 * onSurface);
            continue;
        }
        const double radius =
            t.kind == Top::Kind::Torus && std::abs(t.axis.Direction().Z()) < 1.0 - 1e-9
                ? t.major + t.minor
                : t.minor;
        widest = std::max(widest, 2.0 * std::sqrt(2.0 * radius * (t.z - cut)) + 2.0 * onSurface);
    }
    if (passed.empty()) return;

    const size_t n = loops.size();
    std::vector<char> onTop(n, 0);
    bool any = false;
    for (size_t i = 0; i < n; ++i) {
        const std::vector<Point2D> samples = LoopSamples(loops[i], kLoopSamples);
        if (samples.empty()) continue;
        int on = 0;
        for (const Point2D& p : samples)
            for (const Top* t : passed)
                if (SurfaceDistance(*t, p.x, p.y, cut) <= onSurface) {
                    ++on;
                    break;
                }
        onTop[i] = on >= kOnTopShare * static_cast<double>(samples.size());
        any = any || onTop[i];
    }
    if (!any) return;

    // Which loop each loop lies directly in (the smallest that holds it), so
    // a loop and the loops directly inside it bound one region.
    std::vector<double> area(n);
    for (size_t i = 0; i < n; ++i) area[i] = std::abs(PolygonSignedArea(loops[i]));
    std::vector<long> parent(n, -1);
    for (size_t j = 0; j < n; ++j) {
        if (loops[j].empty()) continue;
        for (size_t i = 0; i < n; ++i) {
            if (i == j || area[i] <= area[j] || !PointInLoop(loops[i], loops[j][0])) continue;
            if (parent[j] < 0 || area[i] < area[static_cast<size_t>(parent[j])])
                parent[j] = static_cast<long>(i);
        }
    }
    // A region bounded only by loops on the tops and as narrow as the band
    // the tops leave has no width at the asked plane: its loops go.
    std::vector<char> drop(n, 0);
    for (size_t i = 0; i < n; ++i) {
        if (!onTop[i]) continue;
        double regionArea = area[i];
        double perimeter = PolygonPerimeter(loops[i]);
        bool allOnTop = true;
        for (size_t j = 0; j < n; ++j) {
            if (parent[j] != static_cast<long>(i)) continue;
            allOnTop = allOnTop && onTop[j];
            regionArea -= area[j];
            perimeter += PolygonPerimeter(loops[j]);
        }
        if (!allOnTop || perimeter <= 0.0) continue;
        if (2.0 * std::max(0.0, regionArea) / perimeter > 0.75 * widest) continue;
        drop[i] = 1;
        for (size_t j = 0; j < n; ++j)
            if (parent[j] == static_cast<long>(i)) drop[j] = 1;
    }
    std::vector<Polygon2D> kept;
    kept.reserve(n);
    for (size_t i = 0; i < n; ++i)
        if (!drop[i]) kept.push_back(std::move(loops[i]));
    loops = std::move(kept);
}
