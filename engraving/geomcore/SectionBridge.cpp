// Closing a B-Rep section's open chains with the faces' own intersection
// curves. The kernel's boolean section can return nothing for part of a face
// whose boundary edges lie off its parameter curves, while the plain
// intersection of the face's surface with the plane still finds the curve.
// A missed piece is taken from such a curve only where it is safe: both ends
// of the gap lie on the curve, and the curve between them lies on the face.
#include "engraving/geomcore/SectionAtZ.h"
#include "engraving/geomcore/SectionKernel.h"

#include <BRepBuilderAPI_MakeEdge.hxx>
#include <BRepClass_FaceClassifier.hxx>
#include <BRep_Tool.hxx>
#include <GeomAPI_IntSS.hxx>
#include <GeomAPI_ProjectPointOnCurve.hxx>
#include <Geom_Curve.hxx>
#include <Geom_Plane.hxx>
#include <Geom_Surface.hxx>
#include <Geom_TrimmedCurve.hxx>
#include <Precision.hxx>
#include <ShapeAnalysis_Surface.hxx>
#include <Standard_ErrorHandler.hxx>
#include <Standard_Failure.hxx>
#include <TopExp.hxx>
#include <TopTools_IndexedMapOfShape.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Face.hxx>
#include <gp_Pln.hxx>

#include <algorithm>
#include <cmath>
#include <new>

namespace {

constexpr double kBridgeNear = 0.05;       // mm, a chain end this close lies on the curve
constexpr double kBridgeSamePoint = 1e-6;  // mm
constexpr double kBridgeLongLine = 1e6;    // mm, range searched on an unbounded line

struct BridgeCandidate {
    size_t from = 0, to = 0;  // chain ends: 2c is chain c's first point, 2c + 1 its last
    double distance = 0.0;    // mm, the farther of the two ends from the curve
    Polygon2D points;         // from `from` to `to`
};

bool BridgeSame(const Point2D& a, const Point2D& b) {
    return std::hypot(a.x - b.x, a.y - b.y) < kBridgeSamePoint;
}

// The face (its own parameter domain) holds the point of its surface.
bool BridgeOnFace(const TopoDS_Face& face, ShapeAnalysis_Surface& surface, const gp_Pnt& p) {
    const double tol = std::max(1e-4, BRep_Tool::Tolerance(face));
    const gp_Pnt2d uv = surface.ValueOfUV(p, tol);
    if (surface.Gap() > kBridgeNear) return false;
    BRepClass_FaceClassifier classifier(face, uv, tol);
    return classifier.State() == TopAbs_IN || classifier.State() == TopAbs_ON;
}

// The point lies on one of the chains (a piece there would retrace it).
bool BridgeOnChains(const gp_Pnt& p, const std::vector<Polygon2D>& chains) {
    for (const Polygon2D& c : chains)
        for (size_t k = 1; k < c.size(); ++k) {
            const double dx = c[k].x - c[k - 1].x, dy = c[k].y - c[k - 1].y;
            const double len2 = dx * dx + dy * dy;
            double t =
                len2 > 0.0 ? ((p.X() - c[k - 1].x) * dx + (p.Y() - c[k - 1].y) * dy) / len2 : 0.0;
            t = std::clamp(t, 0.0, 1.0);
            if (std::hypot(p.X() - (c[k - 1].x + t * dx), p.Y() - (c[k - 1].y + t * dy)) <=
                kBridgeNear)
                return true;
        }
    return false;
}

// The piece of `curve` between the chain ends a and b when both lie on it and
// the piece lies on the face, away from the chains; its XY points from a to b.
bool BridgePiece(const TopoDS_Face& face, ShapeAnalysis_Surface& surface,
                 const Handle(Geom_Curve) & curve, const Point2D& a, const Point2D& b, double z,
                 double deflection, const std::vector<Polygon2D>& chains, BridgeCandidate& out) {
    double first = curve->FirstParameter(), last = curve->LastParameter();
    if (Precision::IsInfinite(first)) first = -kBridgeLongLine;
    if (Precision::IsInfinite(last)) last = kBridgeLongLine;
    GeomAPI_ProjectPointOnCurve pa(gp_Pnt(a.x, a.y, z), curve, first, last);
    GeomAPI_ProjectPointOnCurve pb(gp_Pnt(b.x, b.y, z), curve, first, last);
    if (pa.NbPoints() == 0 || pb.NbPoints() == 0) return false;
    const double distance = std::max(pa.LowerDistance(), pb.LowerDistance());
    if (distance > kBridgeNear) return false;
    const double ta = pa.LowerDistanceParameter(), tb = pb.LowerDistanceParameter();
    if (std::abs(ta - tb) < Precision::PConfusion()) return false;
    // The piece between the two parameters, or on a closed curve also the
    // rest of the round: the one that lies on the face.
    struct Arc {
        double lo, hi;
        bool fromA;  // the arc starts at a
    };
    std::vector<Arc> arcs = {{std::min(ta, tb), std::max(ta, tb), ta < tb}};
    if (curve->IsPeriodic())
        arcs.push_back({std::max(ta, tb), std::min(ta, tb) + curve->Period(), ta > tb});
    for (const Arc& arc : arcs) {
        bool onFace = true;
        for (double f : {0.25, 0.5, 0.75}) {
            const gp_Pnt p = curve->Value(arc.lo + f * (arc.hi - arc.lo));
            onFace = onFace && BridgeOnFace(face, surface, p) && !BridgeOnChains(p, chains);
        }
        if (!onFace) continue;
        BRepBuilderAPI_MakeEdge edge(curve, arc.lo, arc.hi);
        if (!edge.IsDone()) continue;
        Polygon2D pts = EdgePolylineXY(edge.Edge(), deflection);
        if (pts.size() < 2) continue;
        if (!arc.fromA) std::reverse(pts.begin(), pts.end());
        pts.front() = a;
        pts.back() = b;
        out.distance = distance;
        out.points = std::move(pts);
        return true;
    }
    return false;
}

// Appends `pts` (first point already at the loop's end) without repeats.
void BridgeAppend(Polygon2D& loop, const Polygon2D& pts, bool reversed) {
    const size_t n = pts.size();
    for (size_t k = 0; k < n; ++k) {
        const Point2D& p = pts[reversed ? n - 1 - k : k];
        if (loop.empty() || !BridgeSame(loop.back(), p)) loop.push_back(p);
    }
}

bool BridgeAll(const TopoDS_Shape& shape, double z, const std::vector<Polygon2D>& chains,
               double deflection, std::vector<Polygon2D>& loops, int32_t& bridges) {
    std::vector<Point2D> ends;
    for (const Polygon2D& c : chains) {
        if (c.size() < 2) return false;
        ends.push_back(c.front());
        ends.push_back(c.back());
    }
    std::vector<BridgeCandidate> candidates;
    const Handle(Geom_Plane) plane =
        new Geom_Plane(gp_Pln(gp_Pnt(0.0, 0.0, z), gp_Dir(0.0, 0.0, 1.0)));
    TopTools_IndexedMapOfShape faces;
    TopExp::MapShapes(shape, TopAbs_FACE, faces);
    for (Standard_Integer i = 1; i <= faces.Extent(); ++i) {
        const TopoDS_Face& face = TopoDS::Face(faces(i));
        const Handle(Geom_Surface) surface = BRep_Tool::Surface(face);
        if (surface.IsNull()) continue;
        double z0 = 0.0, z1 = 0.0;
        if (!PieceZExtent(face, z0, z1) || !(z0 < z && z < z1)) continue;
        GeomAPI_IntSS inter(surface, plane, Precision::Confusion());
        if (!inter.IsDone()) continue;
        ShapeAnalysis_Surface analysis(surface);
        for (Standard_Integer l = 1; l <= inter.NbLines(); ++l) {
            Handle(Geom_Curve) curve = inter.Line(l);
            if (curve.IsNull()) continue;
            // A full round comes trimmed to one period: its basis lets a
            // piece run over the seam.
            const Handle(Geom_TrimmedCurve) trimmed = Handle(Geom_TrimmedCurve)::DownCast(curve);
            if (!trimmed.IsNull() && trimmed->BasisCurve()->IsPeriodic())
                curve = trimmed->BasisCurve();
            for (size_t a = 0; a < ends.size(); ++a)
                for (size_t b = a + 1; b < ends.size(); ++b) {
                    BridgeCandidate c;
                    if (!BridgePiece(face, analysis, curve, ends[a], ends[b], z, deflection, chains,
                                     c))
                        continue;
                    c.from = a;
                    c.to = b;
                    candidates.push_back(std::move(c));
                }
        }
    }
    // Each end takes the closest piece that reaches it.
    std::stable_sort(
        candidates.begin(), candidates.end(),
        [](const BridgeCandidate& l, const BridgeCandidate& r) { return l.distance < r.distance; });
    std::vector<const BridgeCandidate*> at(ends.size(), nullptr);
    for (const BridgeCandidate& c : candidates)
        if (!at[c.from] && !at[c.to]) at[c.from] = at[c.to] = &c;
    for (const BridgeCandidate* c : at)
        if (!c) return false;

    std::vector<bool> used(chains.size(), false);
    std::vector<Polygon2D> out;
    int32_t pieces = 0;
    for (size_t start = 0; start < chains.size(); ++start) {
        if (used[start]) continue;
        Polygon2D loop;
        size_t chain = start;
        bool forward = true;
        for (;;) {
            used[chain] = true;
            BridgeAppend(loop, chains[chain], !forward);
            const size_t exitEnd = 2 * chain + (forward ? 1 : 0);
            const BridgeCandidate& piece = *at[exitEnd];
            const bool pieceForward = piece.from == exitEnd;
            BridgeAppend(loop, piece.points, !pieceForward);
            ++pieces;
            const size_t entry = pieceForward ? piece.to : piece.from;
            if (entry == 2 * start) break;  // back where the loop began
            chain = entry / 2;
            forward = entry % 2 == 0;
            if (used[chain]) return false;
        }
        if (loop.size() > 2 && BridgeSame(loop.back(), loop.front())) loop.pop_back();
        if (loop.size() < 3) return false;
        out.push_back(std::move(loop));
    }
    loops = std::move(out);
    bridges = pieces;
    return true;
}

}  // namespace

bool BridgeOpenChains(const TopoDS_Shape& shape, double z, const std::vector<Polygon2D>& openChains,
                      double deflection, std::vector<Polygon2D>& loops, int32_t& bridges) {
    loops.clear();
    bridges = 0;
    if (shape.IsNull() || openChains.empty() || !std::isfinite(z)) return false;
    try {
        OCC_CATCH_SIGNALS
        return BridgeAll(shape, z, openChains, deflection, loops, bridges);
    } catch (const Standard_Failure&) {
    } catch (const std::bad_alloc&) {
    }
    loops.clear();
    bridges = 0;
    return false;
}
