// The face-mesh layer cut at one Z: the crossed triangles' pieces, their
// crossings moved onto the exact edges and surfaces, joined into loops.
#include <GeomAdaptor_Surface.hxx>
#include <gp_Pnt.hxx>
#include <gp_Vec.hxx>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

#include "engraving/geomcore/SectionFaceMesh.h"
#include "engraving/geomcore/SectionFaceMeshDetail.h"

using namespace facemesh;

// A member type of SectionFaceMesh::Cut, so not file-local: a unity build
// includes this file into another, where a member of file-local type warns.
namespace facemesh {

struct CutEnd {
    uint64_t key = 0;
    int32_t end = 0;  // 2 · piece + 0 or 1
    bool operator<(const CutEnd& o) const { return key < o.key; }
};

}  // namespace facemesh

class SectionFaceMesh::CutStop {
public:
    explicit CutStop(const SectionCutWatch& watch)
        : watch_(watch), watched_(watch.cancel != nullptr || static_cast<bool>(watch.look)) {}
    // Counts `units` of work done; true when the cut is to stop.
    bool Add(int64_t units = 1) {
        if (stopped_) return true;
        done_ += units;
        return done_ >= nextLook_ && Look();
    }
    // Looks at the cancel now; true when the cut is to stop.
    bool Look() {
        if (!watched_ || stopped_) return stopped_;
        nextLook_ = done_ + kCutLookEvery;
        if (watch_.look) watch_.look(done_);
        stopped_ = watch_.cancel != nullptr && watch_.cancel->load(std::memory_order_relaxed);
        return stopped_;
    }
    bool Stopped() const { return stopped_; }

private:
    const SectionCutWatch& watch_;
    const bool watched_;
    bool stopped_ = false;
    int64_t done_ = 0, nextLook_ = 0;
};

namespace {

// Drops the points where a loop turns back on itself over less than kFold:
// a crossing refined onto an edge's curve and its neighbour refined onto the
// face can come out in the wrong order by up to the edge's tolerance.
void DropFolds(Polygon2D& loop, double fold) {
    auto folds = [fold](const Point2D& a, const Point2D& b, const Point2D& c) {
        const double ux = b.x - a.x, uy = b.y - a.y, vx = c.x - b.x, vy = c.y - b.y;
        return ux * vx + uy * vy < 0.0 &&
               std::min(ux * ux + uy * uy, vx * vx + vy * vy) <= fold * fold;
    };
    for (bool dropped = true; dropped && loop.size() > 3;) {
        dropped = false;
        Polygon2D kept;
        kept.reserve(loop.size());
        for (const Point2D& p : loop) {
            kept.push_back(p);
            while (kept.size() >= 3 &&
                   folds(kept[kept.size() - 3], kept[kept.size() - 2], kept.back())) {
                kept.erase(kept.end() - 2);
                dropped = true;
            }
        }
        // Around the loop's start.
        while (kept.size() > 3 && folds(kept[kept.size() - 2], kept.back(), kept.front())) {
            kept.pop_back();
            dropped = true;
        }
        while (kept.size() > 3 && folds(kept.back(), kept.front(), kept[1])) {
            kept.erase(kept.begin());
            dropped = true;
        }
        loop.swap(kept);
    }
}

// mm: a point this close to the line through its neighbours adds nothing to
// the outline (the crossings of a planar face's inner mesh edges on a
// straight section line).
constexpr double kInLine = 1e-7;

// Drops the points that lie on the straight line between their neighbours,
// so a straight piece of outline is one side as the kernel gives it.
void DropInLine(Polygon2D& loop) {
    auto inLine = [](const Point2D& a, const Point2D& b, const Point2D& c) {
        const double dx = c.x - a.x, dy = c.y - a.y, l2 = dx * dx + dy * dy;
        if (!(l2 > 0.0)) return false;
        // b between a and c, and within kInLine of their line.
        const double t = ((b.x - a.x) * dx + (b.y - a.y) * dy) / l2;
        const double cross = (b.x - a.x) * dy - (b.y - a.y) * dx;
        return t > 0.0 && t < 1.0 && cross * cross <= kInLine * kInLine * l2;
    };
    if (loop.size() <= 3) return;
    Polygon2D kept;
    kept.reserve(loop.size());
    for (const Point2D& p : loop) {
        while (kept.size() >= 2 && inLine(kept[kept.size() - 2], kept.back(), p)) kept.pop_back();
        kept.push_back(p);
    }
    // Around the loop's start.
    while (kept.size() > 3 && inLine(kept[kept.size() - 2], kept.back(), kept.front()))
        kept.pop_back();
    while (kept.size() > 3 && inLine(kept.back(), kept.front(), kept[1])) kept.erase(kept.begin());
    loop.swap(kept);
}

// Newton from t on a height that changes sign between t0 (height f0) and
// t1, kept inside that bracket (a step that would leave it halves the
// bracket instead); true with t at a root within kOnPlane. `height(t,
// slope)` gives the height at t and its derivative.
template <typename Height>
bool SettleInBracket(const Height& height, double t0, double f0, double t1, double& t, int steps) {
    for (int step = 0; step < steps; ++step) {
        double slope = 0.0;
        const double r = height(t, slope);
        if (std::abs(r) <= kOnPlane) return true;
        if ((r < 0.0) == (f0 < 0.0)) {
            t0 = t;
            f0 = r;
        } else {
            t1 = t;
        }
        double next = slope != 0.0 ? t - r / slope : 0.5 * (t0 + t1);
        if (!(next > std::min(t0, t1) && next < std::max(t0, t1))) next = 0.5 * (t0 + t1);
        t = next;
    }
    return false;
}

double Cross(const Point2D& o, const Point2D& a, const Point2D& b) {
    return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
}

}  // namespace

GeomAdaptor_Surface& SectionFaceMesh::Surfaces::Of(int32_t face) {
    if (face == lastFace_) return *last_;
    std::unique_ptr<GeomAdaptor_Surface>& slot = adaptors_[face];
    if (slot == nullptr)
        slot =
            std::make_unique<GeomAdaptor_Surface>(mesh_.faces_[static_cast<size_t>(face)].surface);
    lastFace_ = face;
    last_ = slot.get();
    return *last_;
}

void SectionFaceMesh::Surfaces::D0(int32_t face, double u, double v, gp_Pnt& p) {
    Of(face).D0(u, v, p);
    const Face& f = mesh_.faces_[static_cast<size_t>(face)];
    if (f.moved) p.Transform(f.trsf);
}

void SectionFaceMesh::Surfaces::D1(int32_t face, double u, double v, gp_Pnt& p, gp_Vec& du,
                                   gp_Vec& dv) {
    Of(face).D1(u, v, p, du, dv);
    const Face& f = mesh_.faces_[static_cast<size_t>(face)];
    if (f.moved) {
        p.Transform(f.trsf);
        du.Transform(f.trsf);
        dv.Transform(f.trsf);
    }
}

bool SectionFaceMesh::OnSurface(Surfaces& surfaces, int32_t face, const gp_XY& start, double reach2,
                                double z, gp_XY& out, gp_XY* uvOut) const {
    double u = start.X(), v = start.Y();
    for (int step = 0; step < kSurfaceSteps; ++step) {
        gp_Pnt p;
        gp_Vec du, dv;
        surfaces.D1(face, u, v, p, du, dv);
        const double r = p.Z() - z;
        if (std::abs(r) <= kOnPlane) {
            out.SetCoord(p.X(), p.Y());
            if (uvOut != nullptr) uvOut->SetCoord(u, v);
            return true;
        }
        // Steepest path across the plane: the nearest level point in UV.
        const double gu = du.Z(), gv = dv.Z(), g2 = gu * gu + gv * gv;
        if (!(g2 > 1e-300)) return false;
        u -= r * gu / g2;
        v -= r * gv / g2;
        if ((gp_XY(u, v) - start).SquareModulus() > reach2) return false;
    }
    return false;
}

gp_XY SectionFaceMesh::InteriorCrossing(Surfaces& surfaces, int32_t a, int32_t b, double z,
                                        int32_t face, gp_XY* uvOut) const {
    if (a > b) std::swap(a, b);
    const gp_XYZ& pa = nodes_[static_cast<size_t>(a)];
    const gp_XYZ& pb = nodes_[static_cast<size_t>(b)];
    const double da = pa.Z() - z, db = pb.Z() - z;
    const double t = da / (da - db);
    const gp_XY ua = NodeUV(a, b), ub = NodeUV(b, a);
    if (uvOut != nullptr) *uvOut = ua + (ub - ua) * t;
    const gp_XYZ lp = pa + (pb - pa) * t;
    const gp_XY linear(lp.X(), lp.Y());
    gp_XY out;
    // The surface along the mesh edge's own parameter chord: its ends lie on
    // either side of the plane, so a root lies between them and is found
    // however level the face is there.
    if (OnChord(surfaces, face, ua, ub, z, t, out, uvOut)) return out;
    // A step may not leave the mesh edge's own neighbourhood on the surface.
    // Nor may the point leave it in XY: the mesh edge's length around the
    // linear crossing.
    gp_XY uv;
    if (OnSurface(surfaces, face, ua + (ub - ua) * t, (ub - ua).SquareModulus(), z, out, &uv) &&
        (out - linear).SquareModulus() <= (pb - pa).SquareModulus()) {
        if (uvOut != nullptr) *uvOut = uv;
        return out;
    }
    return linear;
}

bool SectionFaceMesh::OnChord(Surfaces& surfaces, int32_t face, const gp_XY& ua, const gp_XY& ub,
                              double z, double start, gp_XY& out, gp_XY* uvOut) const {
    const gp_XY span = ub - ua;
    gp_Pnt p;
    const auto level = [&](double t) {
        const gp_XY uv = ua + span * t;
        surfaces.D0(face, uv.X(), uv.Y(), p);
        return p.Z() - z;
    };
    const double f0 = level(0.0), f1 = level(1.0);
    if (!((f0 < 0.0 && f1 > 0.0) || (f0 > 0.0 && f1 < 0.0))) return false;
    const auto height = [&](double t, double& slope) {
        const gp_XY uv = ua + span * t;
        gp_Vec du, dv;
        surfaces.D1(face, uv.X(), uv.Y(), p, du, dv);
        slope = du.Z() * span.X() + dv.Z() * span.Y();
        return p.Z() - z;
    };
    double t = std::clamp(start, 0.0, 1.0);
    if (!SettleInBracket(height, 0.0, f0, 1.0, t, kChordSteps)) return false;
    out.SetCoord(p.X(), p.Y());
    if (uvOut != nullptr) *uvOut = ua + span * t;
    return true;
}

bool SectionFaceMesh::OnBisector(Surfaces& surfaces, int32_t face, const gp_XY& ua, const gp_XY& ub,
                                 double z, gp_XY& out, gp_XY& uvOut) const {
    const gp_XY middle = (ua + ub) * 0.5;
    const gp_XY across(ua.Y() - ub.Y(), ub.X() - ua.X());  // as long as the chord
    if (!(across.SquareModulus() > 0.0)) return false;
    gp_Pnt p;
    gp_Vec du, dv;
    surfaces.D1(face, middle.X(), middle.Y(), p, du, dv);
    const double f0 = p.Z() - z;
    // First the side the surface falls (or rises) towards the plane on.
    const double slope = du.Z() * across.X() + dv.Z() * across.Y();
    const double first = slope * f0 < 0.0 ? 1.0 : -1.0;
    for (const double side : {first, -first}) {
        const gp_XY reach = across * side;
        double t0 = 0.0, g0 = f0;
        for (double t1 = 0.125; t1 <= kMiddleReach; t1 *= 2.0) {
            surfaces.D0(face, middle.X() + reach.X() * t1, middle.Y() + reach.Y() * t1, p);
            const double g1 = p.Z() - z;
            if ((g0 < 0.0) == (g1 < 0.0)) {
                t0 = t1;
                g0 = g1;
                continue;
            }
            const auto height = [&](double t, double& d) {
                surfaces.D1(face, middle.X() + reach.X() * t, middle.Y() + reach.Y() * t, p, du,
                            dv);
                d = du.Z() * reach.X() + dv.Z() * reach.Y();
                return p.Z() - z;
            };
            double t = 0.5 * (t0 + t1);
            if (!SettleInBracket(height, t0, g0, t1, t, kChordSteps)) return false;
            out.SetCoord(p.X(), p.Y());
            uvOut = middle + reach * t;
            return true;
        }
    }
    return false;
}

void SectionFaceMesh::Subdivide(Surfaces& surfaces, int32_t face, double z, const gp_XY& a,
                                const gp_XY& b, const gp_XY& ua, const gp_XY& ub, int depth,
                                Polygon2D& loop) const {
    gp_XY m, um;
    if (depth <= 0) return;
    const double reach = kMiddleReach * kMiddleReach * (ub - ua).SquareModulus();
    if (!OnSurface(surfaces, face, (ua + ub) * 0.5, reach, z, m, &um) &&
        !OnBisector(surfaces, face, ua, ub, z, m, um))
        return;
    const double standOff2 = (m - (a + b) * 0.5).SquareModulus();
    // Within the chord's own length of its middle, or it is not this
    // piece's curve.
    if (standOff2 <= kChordStandOff * kChordStandOff || standOff2 > (b - a).SquareModulus()) return;
    Subdivide(surfaces, face, z, a, m, ua, um, depth - 1, loop);
    loop.push_back({m.X(), m.Y()});
    Subdivide(surfaces, face, z, m, b, um, ub, depth - 1, loop);
}

bool SectionFaceMesh::BoundaryCrossing(int32_t segment, double z, gp_XY& out) const {
    const Edge& e = edges_[static_cast<size_t>(segmentEdge_[static_cast<size_t>(segment)])];
    if (!e.sound) return false;
    const gp_XYZ& p0 = edgeNodes_[static_cast<size_t>(segment)];
    const gp_XYZ& p1 = edgeNodes_[static_cast<size_t>(segment) + 1];
    double f0 = p0.Z() - z, f1 = p1.Z() - z;
    if (!((f0 < 0.0 && f1 > 0.0) || (f0 > 0.0 && f1 < 0.0))) return false;
    const gp_XYZ lp = p0 + (p1 - p0) * (f0 / (f0 - f1));
    out.SetCoord(lp.X(), lp.Y());
    if (e.curve.IsNull()) return true;
    double t0 = edgeParams_[static_cast<size_t>(segment)];
    double t1 = edgeParams_[static_cast<size_t>(segment) + 1];
    double t = t0 + (t1 - t0) * (f0 / (f0 - f1));
    gp_Pnt p;
    const auto height = [&](double at, double& slope) {
        gp_Vec d;
        e.curve->D1(at, p, d);
        if (e.moved) {
            p.Transform(e.trsf);
            d.Transform(e.trsf);
        }
        slope = d.Z();
        return p.Z() - z;
    };
    if (SettleInBracket(height, t0, f0, t1, t, kCurveSteps)) out.SetCoord(p.X(), p.Y());
    return true;  // not settled: the linear point on the edge's polygon
}

gp_XY SectionFaceMesh::NodeUV(int32_t node, int32_t toward) const {
    const gp_XY& own = uv_[static_cast<size_t>(node)];
    if (!pole_[static_cast<size_t>(node)]) return own;
    const auto it = poleDir_.find(node);
    if (it == poleDir_.end()) return own;
    const gp_XY& along = it->second;
    return own + along * (uv_[static_cast<size_t>(toward)] - own).Dot(along);
}

bool SectionFaceMesh::OnFreeEdge(uint64_t key) const {
    if (!IsBoundaryKey(key)) return false;
    const int32_t segment = static_cast<int32_t>(key & 0x7fffffffu);
    return edges_[static_cast<size_t>(segmentEdge_[static_cast<size_t>(segment)])].uses == 1;
}

bool SectionFaceMesh::BridgeSlits(const std::vector<int32_t>& alone,
                                  const std::vector<gp_XY>& points,
                                  const std::vector<int32_t>& pointOf,
                                  std::vector<int32_t>& partner) const {
    if (!(slitJoin_ > 0.0) || alone.size() % 2 != 0 || alone.size() > kMostSlitEnds) return false;
    struct Pair {
        double d2;
        size_t a, b;
    };
    std::vector<Pair> pairs;
    const double reach2 = slitJoin_ * slitJoin_;
    for (size_t a = 0; a < alone.size(); ++a)
        for (size_t b = a + 1; b < alone.size(); ++b) {
            const double d2 = (points[static_cast<size_t>(pointOf[static_cast<size_t>(alone[a])])] -
                               points[static_cast<size_t>(pointOf[static_cast<size_t>(alone[b])])])
                                  .SquareModulus();
            if (d2 <= reach2) pairs.push_back({d2, a, b});
        }
    // The nearest ends first, each end once.
    std::sort(pairs.begin(), pairs.end(), [](const Pair& x, const Pair& y) {
        return x.d2 < y.d2 || (x.d2 == y.d2 && (x.a < y.a || (x.a == y.a && x.b < y.b)));
    });
    std::vector<char> joined(alone.size(), 0);
    size_t bridges = 0;
    for (const Pair& p : pairs) {
        if (joined[p.a] || joined[p.b]) continue;
        joined[p.a] = joined[p.b] = 1;
        partner[static_cast<size_t>(alone[p.a])] = alone[p.b];
        partner[static_cast<size_t>(alone[p.b])] = alone[p.a];
        ++bridges;
    }
    return 2 * bridges == alone.size();
}

// One plane's cut in the making: per crossed triangle one piece between two
// crossings (ends 2·piece and 2·piece + 1), then per end its crossing point
// and the end it joins.
struct SectionFaceMesh::Cut {
    std::vector<CutEnd> ends;
    std::vector<int32_t> pieceFace;
    std::vector<gp_XY> endUV;  // per end, the crossing on the face's surface
    std::vector<int32_t> partner, pointOf;
    std::vector<gp_XY> points;  // mm, XY
};

bool SectionFaceMesh::Unsure(double z) const {
    // The last band starting at or below z.
    auto it =
        std::upper_bound(unsureZ_.begin(), unsureZ_.end(), z,
                         [](double v, const std::pair<double, double>& b) { return v < b.first; });
    return it != unsureZ_.begin() && z <= std::prev(it)->second;
}

bool SectionFaceMesh::Beyond(double z) const {
    if (buckets_ <= 0 || !std::isfinite(z)) return false;
    double lo = zLow_, hi = zHigh_, reach = deflection_;
    for (const Face& face : faces_) reach = std::max(reach, face.edgeTolerance);
    if (!unsureZ_.empty()) {
        lo = std::min(lo, unsureZ_.front().first);
        hi = std::max(hi, unsureZ_.back().second);
    }
    return z < lo - reach || z > hi + reach;
}

bool SectionFaceMesh::CutAtZ(double z, std::vector<Polygon2D>& loops,
                             const SectionCutWatch& watch) const {
    loops.clear();
    if (buckets_ <= 0 || !std::isfinite(z) || Unsure(z)) return false;
    CutStop stop(watch);
    if (stop.Look()) return false;
    Surfaces surfaces(*this);
    Cut cut;
    // Each step gives up at a raised cancel: a cut stopped halfway is no
    // layer's outline.
    if (!CollectPieces(surfaces, z, cut, stop) || !PairCrossings(surfaces, z, cut, stop) ||
        !WalkLoops(surfaces, z, cut, loops, stop) || !FinishLoops(loops, stop) || stop.Stopped()) {
        loops.clear();
        return false;
    }
    return true;
}

// Each crossed triangle of z's bucket gives one piece between two crossings;
// false when a node lies on the plane or nothing is crossed.
bool SectionFaceMesh::CollectPieces(Surfaces& /*surfaces*/, double z, Cut& cut,
                                    CutStop& stop) const {
    const double b = std::floor((z - z0_) / step_);
    if (b < 0.0 || b >= static_cast<double>(buckets_)) return false;
    const size_t k = static_cast<size_t>(b);
    cut.ends.reserve(static_cast<size_t>(start_[k + 1] - start_[k]));
    for (int64_t m = start_[k]; m < start_[k + 1]; ++m) {
        if (stop.Add()) return false;
        const int32_t t = members_[static_cast<size_t>(m)];
        const double lo = triZMin_[static_cast<size_t>(t)], hi = triZMax_[static_cast<size_t>(t)];
        if (lo - kNodeReach > z || hi + kNodeReach < z) continue;
        const Tri& tr = tris_[static_cast<size_t>(t)];
        double d[3];
        for (int s = 0; s < 3; ++s) {
            d[s] = nodes_[static_cast<size_t>(tr.n[s])].Z() - z;
            if (std::abs(d[s]) <= kNodeReach) return false;
        }
        const int32_t piece = static_cast<int32_t>(cut.pieceFace.size());
        int found = 0;
        for (int s = 0; s < 3; ++s) {
            const int32_t na = tr.n[s], nb = tr.n[(s + 1) % 3];
            if ((d[s] > 0.0) == (d[(s + 1) % 3] > 0.0)) continue;
            const uint64_t key = tr.side[s] >= 0 ? BoundaryKey(tr.side[s]) : InnerKey(na, nb);
            cut.ends.push_back({key, 2 * piece + found});
            const gp_XY ua = NodeUV(na, nb), ub = NodeUV(nb, na);
            cut.endUV.push_back(ua + (ub - ua) * (d[s] / (d[s] - d[(s + 1) % 3])));
            ++found;
        }
        if (found == 0) continue;
        cut.pieceFace.push_back(tr.face);
    }
    return !cut.ends.empty();
}

// Every crossing must be met by exactly two pieces: one on each side of an
// inner mesh edge, one in each face of a boundary edge; or by one piece on
// an edge of one face only (a slit the sewing left open), which is bridged.
// Each crossing's point is settled onto the exact edge or surface.
bool SectionFaceMesh::PairCrossings(Surfaces& surfaces, double z, Cut& cut, CutStop& stop) const {
    std::vector<CutEnd>& ends = cut.ends;
    std::sort(ends.begin(), ends.end());
    const size_t n = ends.size();
    cut.partner.assign(n, 0);
    cut.pointOf.assign(n, 0);
    cut.points.reserve(n / 2);
    std::vector<int32_t> alone;  // ends met by no other piece
    for (size_t i = 0; i < n;) {
        const uint64_t key = ends[i].key;
        size_t next = i + 1;
        while (next < n && ends[next].key == key) ++next;
        const size_t met = next - i;
        if (stop.Add(static_cast<int64_t>(met))) return false;
        if (met > 2 || (met == 1 && !OnFreeEdge(key))) return false;
        const int32_t e0 = ends[i].end, e1 = ends[next - 1].end;
        cut.pointOf[static_cast<size_t>(e0)] = cut.pointOf[static_cast<size_t>(e1)] =
            static_cast<int32_t>(cut.points.size());
        if (met == 2) {
            cut.partner[static_cast<size_t>(e0)] = e1;
            cut.partner[static_cast<size_t>(e1)] = e0;
        } else {
            alone.push_back(e0);
        }
        gp_XY p;
        if (IsBoundaryKey(key)) {
            if (!BoundaryCrossing(static_cast<int32_t>(key & 0x7fffffffu), z, p)) return false;
        } else {
            // Both pieces lie in one face: their middles start from where
            // the crossing settled on its surface.
            gp_XY uv;
            p = InteriorCrossing(surfaces, static_cast<int32_t>(key >> 32),
                                 static_cast<int32_t>(key & 0xffffffffu), z,
                                 cut.pieceFace[static_cast<size_t>(e0 / 2)], &uv);
            cut.endUV[static_cast<size_t>(e0)] = cut.endUV[static_cast<size_t>(e1)] = uv;
        }
        cut.points.push_back(p);
        i = next;
    }
    return alone.empty() || BridgeSlits(alone, cut.points, cut.pointOf, cut.partner);
}

// Walks the pieces into loops, a piece's middles put in where it bends;
// false when a walk meets a piece twice or a loop folds away to nothing (a
// small hole or island whose points came out in the wrong order is never
// dropped silently).
bool SectionFaceMesh::WalkLoops(Surfaces& surfaces, double z, Cut& cut,
                                std::vector<Polygon2D>& loops, CutStop& stop) const {
    const size_t pieces = cut.ends.size() / 2;
    std::vector<char> used(pieces, 0);
    const auto pointAt = [&cut](int32_t end) -> const gp_XY& {
        return cut.points[static_cast<size_t>(cut.pointOf[static_cast<size_t>(end)])];
    };
    for (size_t s = 0; s < pieces; ++s) {
        if (used[s]) continue;
        used[s] = 1;
        Polygon2D loop;
        auto add = [&](int32_t end) {
            const gp_XY& p = pointAt(end);
            const Point2D q{p.X(), p.Y()};
            if (!loop.empty() && std::abs(q.x - loop.back().x) <= kSamePoint &&
                std::abs(q.y - loop.back().y) <= kSamePoint)
                return;
            loop.push_back(q);
        };
        // A piece's chord may stand off the section curve where the curve
        // bends within one triangle (a shallow face): its middle, moved onto
        // the surface, is put in where it stands off the chord.
        const auto addMiddle = [&](int32_t end) {
            Subdivide(surfaces, cut.pieceFace[static_cast<size_t>(end / 2)], z, pointAt(end),
                      pointAt(end ^ 1), cut.endUV[static_cast<size_t>(end)],
                      cut.endUV[static_cast<size_t>(end ^ 1)], kSubdivisions, loop);
        };
        const int32_t first = static_cast<int32_t>(2 * s);
        int32_t end = first;
        for (;;) {
            if (stop.Add()) return false;
            add(end);
            addMiddle(end);
            const int32_t far = end ^ 1;
            const int32_t next = cut.partner[static_cast<size_t>(far)];
            // Across a slit the next piece starts at the other loose end:
            // this piece's own end comes first, so the bridge is the straight
            // piece between the two ends.
            if (cut.pointOf[static_cast<size_t>(next)] != cut.pointOf[static_cast<size_t>(far)])
                add(far);
            if (next == first) break;
            const size_t piece = static_cast<size_t>(next / 2);
            if (used[piece]) return false;
            used[piece] = 1;
            end = next;
        }
        while (loop.size() > 1 && std::abs(loop.back().x - loop.front().x) <= kSamePoint &&
               std::abs(loop.back().y - loop.front().y) <= kSamePoint)
            loop.pop_back();
        if (loop.size() <= 2) {
            // Pieces that span no area: all on one point (a plane through a
            // pole's own triangles) adds nothing; anything wider is unclear.
            if (loop.size() == 2) return false;
            continue;
        }
        DropFolds(loop, kFold);
        DropInLine(loop);
        if (loop.size() <= 2) return false;
        loops.push_back(std::move(loop));
    }
    return true;
}

// Loops that cross are first cleared of wider back-steps; false when they
// still cross, a loop folds away, no loop is left, or the cut is to stop.
bool SectionFaceMesh::FinishLoops(std::vector<Polygon2D>& loops, CutStop& stop) {
    if (loops.empty()) return false;
    if (LoopsCross(loops, stop)) {
        for (Polygon2D& loop : loops) {
            if (stop.Add(static_cast<int64_t>(loop.size()))) return false;
            DropFolds(loop, kCrossingFold);
            DropInLine(loop);
            if (loop.size() <= 2) return false;
        }
    }
    if (stop.Stopped()) return false;
    return !LoopsCross(loops, stop) && !stop.Stopped();
}

// A sweep by smallest X within rows of Y: two sides whose boxes overlap
// share a row (the one holding the higher of their lowest Y), and only
// there are they compared, so a plate drilled with a grid of holes
// compares each side with its neighbours in its own row of holes instead of
// with every side of its column. The rows are no lower than the sides are
// on average, so a side lies in a few rows: the rows hold at most about
// three times the sides.
bool SectionFaceMesh::LoopsCross(const std::vector<Polygon2D>& loops, CutStop& stop) {
    struct Side {
        double x0, x1, y0, y1;
        int32_t loop, index;
    };
    std::vector<Side> sides;
    double yLow = std::numeric_limits<double>::infinity(), yHigh = -yLow, heights = 0.0;
    for (size_t l = 0; l < loops.size(); ++l) {
        const Polygon2D& c = loops[l];
        if (stop.Add(static_cast<int64_t>(c.size()))) return false;
        for (size_t i = 0; i < c.size(); ++i) {
            const Point2D& a = c[i];
            const Point2D& b = c[(i + 1) % c.size()];
            const Side s{std::min(a.x, b.x), std::max(a.x, b.x),      std::min(a.y, b.y),
                         std::max(a.y, b.y), static_cast<int32_t>(l), static_cast<int32_t>(i)};
            yLow = std::min(yLow, s.y0);
            yHigh = std::max(yHigh, s.y1);
            heights += s.y1 - s.y0;
            sides.push_back(s);
        }
    }
    const size_t n = sides.size();
    if (n < 2) return false;
    // Rows of height `row` from yLow: about √n of them, none lower than a
    // side on average.
    const double span = yHigh - yLow;
    const double row =
        std::max(heights / static_cast<double>(n),
                 span / std::max(1.0, std::floor(std::sqrt(static_cast<double>(n)))));
    size_t rows = 1;
    if (std::isfinite(span) && std::isfinite(row) && row > 0.0)
        rows = std::min(n, static_cast<size_t>(span / row) + 1);
    const auto rowOf = [&](double y) -> size_t {
        const double f = (y - yLow) / row;
        return rows > 1 && f > 0.0 ? std::min(rows - 1, static_cast<size_t>(f)) : 0;
    };
    // The sides of each row, by row (counted, then placed).
    std::vector<size_t> first(rows + 1, 0);
    for (const Side& s : sides) {
        const size_t r0 = rowOf(s.y0), r1 = rowOf(s.y1);
        for (size_t r = r0; r <= r1; ++r) ++first[r + 1];
    }
    for (size_t r = 0; r < rows; ++r) first[r + 1] += first[r];
    std::vector<int32_t> inRow(first[rows]);
    {
        std::vector<size_t> at(first.begin(), first.end() - 1);
        for (size_t k = 0; k < n; ++k) {
            if (stop.Add()) return false;
            const size_t r0 = rowOf(sides[k].y0), r1 = rowOf(sides[k].y1);
            for (size_t r = r0; r <= r1; ++r) inRow[at[r]++] = static_cast<int32_t>(k);
        }
    }
    for (size_t r = 0; r < rows; ++r) {
        const auto begin = inRow.begin() + static_cast<std::ptrdiff_t>(first[r]);
        const auto end = inRow.begin() + static_cast<std::ptrdiff_t>(first[r + 1]);
        if (stop.Add(end - begin)) return false;
        std::sort(begin, end, [&sides](int32_t a, int32_t b) {
            return sides[static_cast<size_t>(a)].x0 < sides[static_cast<size_t>(b)].x0;
        });
        for (auto i = begin; i != end; ++i) {
            const Side& s = sides[static_cast<size_t>(*i)];
            const Polygon2D& cs = loops[static_cast<size_t>(s.loop)];
            const size_t ns = cs.size();
            const Point2D& a = cs[static_cast<size_t>(s.index)];
            const Point2D& b = cs[(static_cast<size_t>(s.index) + 1) % ns];
            for (auto j = i + 1; j != end && sides[static_cast<size_t>(*j)].x0 <= s.x1; ++j) {
                if (stop.Add()) return false;
                const Side& o = sides[static_cast<size_t>(*j)];
                if (o.y0 > s.y1 || o.y1 < s.y0) continue;
                // Compared in their lowest common row only.
                if (rowOf(std::max(s.y0, o.y0)) != r) continue;
                if (o.loop == s.loop) {
                    const int32_t gap = std::abs(o.index - s.index);
                    if (gap == 1 || gap == static_cast<int32_t>(ns) - 1) continue;
                }
                const Polygon2D& co = loops[static_cast<size_t>(o.loop)];
                const Point2D& c = co[static_cast<size_t>(o.index)];
                const Point2D& d = co[(static_cast<size_t>(o.index) + 1) % co.size()];
                const double d1 = Cross(a, b, c), d2 = Cross(a, b, d);
                const double d3 = Cross(c, d, a), d4 = Cross(c, d, b);
                if (((d1 <= 0.0 && d2 >= 0.0) || (d1 >= 0.0 && d2 <= 0.0)) &&
                    ((d3 <= 0.0 && d4 >= 0.0) || (d3 >= 0.0 && d4 <= 0.0)))
                    return true;
            }
        }
    }
    return false;
}
