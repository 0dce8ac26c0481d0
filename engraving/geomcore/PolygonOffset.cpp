// Perimeter, hull, densify, simplify and the two polygon offsets. The kernel
// offset builds a planar wire of straight edges, offsets it with arc joins and
// samples the result back into points; any kernel failure gives an empty
// polygon so the caller can fall back to the mitred offset.
#include "engraving/geomcore/PolygonOffset.h"

#include <BRepBuilderAPI_MakeEdge.hxx>
#include <BRepBuilderAPI_MakeWire.hxx>
#include <BRepOffsetAPI_MakeOffset.hxx>
#include <BRepTools_WireExplorer.hxx>
#include <BRep_Tool.hxx>
#include <GCPnts_UniformDeflection.hxx>
#include <GeomAdaptor_Curve.hxx>
#include <Geom_Curve.hxx>
#include <Standard_ErrorHandler.hxx>
#include <Standard_Failure.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Edge.hxx>
#include <TopoDS_Wire.hxx>

#include <algorithm>
#include <cmath>
#include <new>

namespace {

double PolyOffsetDist2(const Point2D& a, const Point2D& b) {
    const double dx = a.x - b.x, dy = a.y - b.y;
    return dx * dx + dy * dy;
}

// Right-hand unit normal of the edge a -> b; zero for an edge under 1e-12 mm.
Point2D PolyOffsetRightNormal(const Point2D& a, const Point2D& b) {
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double len = std::sqrt(dx * dx + dy * dy);
    if (len < 1e-12) return {0.0, 0.0};
    return {dy / len, -dx / len};
}

constexpr double kOffsetSampleDeflection = 0.01;  // mm, kernel result back into points
constexpr double kOffsetSamePoint = 1e-6;         // mm

// Appends the XY points of one edge of an offset wire in traversal order.
void PolyOffsetAppendEdge(const TopoDS_Edge& edge, Polygon2D& out) {
    Standard_Real first = 0.0, last = 0.0;
    Handle(Geom_Curve) curve = BRep_Tool::Curve(edge, first, last);
    if (curve.IsNull()) return;
    const bool reversed = edge.Orientation() == TopAbs_REVERSED;
    GeomAdaptor_Curve adaptor(curve, first, last);
    GCPnts_UniformDeflection sampler(adaptor, kOffsetSampleDeflection, first, last, Standard_True);
    if (sampler.IsDone() && sampler.NbPoints() > 0) {
        const int n = sampler.NbPoints();
        for (int k = 0; k < n; ++k) {
            const gp_Pnt p = sampler.Value(reversed ? n - k : k + 1);
            out.push_back({p.X(), p.Y()});
        }
    } else {
        const gp_Pnt a = curve->Value(reversed ? last : first);
        const gp_Pnt b = curve->Value(reversed ? first : last);
        out.push_back({a.X(), a.Y()});
        out.push_back({b.X(), b.Y()});
    }
    // Trailing points that repeat the one before them (edge joints).
    while (out.size() >= 2 && PolyOffsetDist2(out[out.size() - 1], out[out.size() - 2]) <=
                                  kOffsetSamePoint * kOffsetSamePoint)
        out.pop_back();
}

// One straight edge a -> b added to the wire; false when the kernel refuses it.
bool PolyOffsetAddEdge(BRepBuilderAPI_MakeWire& makeWire, const Point2D& a, const Point2D& b) {
    try {
        OCC_CATCH_SIGNALS
        BRepBuilderAPI_MakeEdge makeEdge(gp_Pnt(a.x, a.y, 0.0), gp_Pnt(b.x, b.y, 0.0));
        if (!makeEdge.IsDone()) return false;
        makeWire.Add(makeEdge.Edge());
        return true;
    } catch (const Standard_Failure&) {
    } catch (const std::bad_alloc&) {
    }
    return false;
}

// The kernel offset of a counter-clockwise polygon; see OffsetWireOcc.
Polygon2D PolyOffsetKernelCcw(const Polygon2D& poly, double d, double minArea) {
    BRepBuilderAPI_MakeWire makeWire;
    int added = 0;
    const size_t n = poly.size();
    for (size_t i = 0; i < n; ++i) {
        const Point2D& a = poly[i];
        const Point2D& b = poly[(i + 1) % n];
        if (PolyOffsetDist2(a, b) < 1e-18) continue;
        if (PolyOffsetAddEdge(makeWire, a, b)) ++added;
    }
    if (added == 0 || !makeWire.IsDone()) return {};

    BRepOffsetAPI_MakeOffset offset(makeWire.Wire(), GeomAbs_Arc, Standard_False);
    offset.Perform(d, 0.0);
    if (!offset.IsDone()) return {};

    Polygon2D best;
    double bestArea = -1.0;
    for (TopExp_Explorer wires(offset.Shape(), TopAbs_WIRE); wires.More(); wires.Next()) {
        Polygon2D pts;
        for (BRepTools_WireExplorer edges(TopoDS::Wire(wires.Current())); edges.More();
             edges.Next())
            PolyOffsetAppendEdge(edges.Current(), pts);
        if (pts.size() > 2 &&
            PolyOffsetDist2(pts.back(), pts.front()) <= kOffsetSamePoint * kOffsetSamePoint)
            pts.pop_back();
        if (pts.size() <= 2) continue;
        const double area = std::abs(PolygonSignedArea(pts));
        if (area > bestArea) {
            bestArea = area;
            best = std::move(pts);
        }
    }
    if (best.empty() || bestArea < minArea) return {};
    if (PolygonSignedArea(best) < 0.0) std::reverse(best.begin(), best.end());  // as its input
    return best;
}

}  // namespace

double PolygonPerimeter(const Polygon2D& poly) {
    double sum = 0.0;
    const size_t n = poly.size();
    for (size_t i = 0; i < n; ++i) sum += std::sqrt(PolyOffsetDist2(poly[i], poly[(i + 1) % n]));
    return sum;
}

void SortPoints2D(Polygon2D& points) {
    std::sort(points.begin(), points.end(), [](const Point2D& a, const Point2D& b) {
        return a.x < b.x || (a.x == b.x && a.y < b.y);
    });
}

Polygon2D DensifyPolygon(const Polygon2D& poly, double maxLength) {
    if (maxLength <= 0.0 || poly.size() < 2) return poly;
    Polygon2D out;
    out.reserve(poly.size());
    const size_t n = poly.size();
    for (size_t i = 0; i < n; ++i) {
        const Point2D& a = poly[i];
        const Point2D& b = poly[(i + 1) % n];
        out.push_back(a);
        const double d = std::sqrt(PolyOffsetDist2(a, b));
        // An edge that would need more points than an int counts (a non-finite
        // one included) is left as it is rather than overflowing the count.
        const double want = std::ceil(d / maxLength);
        if (d > maxLength && want < 2147483647.0) {
            const int steps = static_cast<int>(want);
            for (int j = 1; j < steps; ++j) {
                const double t = static_cast<double>(j) / steps;
                out.push_back({a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t});
            }
        }
    }
    return out;
}

Polygon2D SimplifyPolygon(const Polygon2D& poly, double tol) {
    const double tol2 = tol * tol;
    Polygon2D kept;
    kept.reserve(poly.size());
    for (const Point2D& p : poly)
        if (kept.empty() || PolyOffsetDist2(p, kept.back()) >= tol2) kept.push_back(p);
    while (kept.size() >= 2 && PolyOffsetDist2(kept.back(), kept.front()) < tol2) kept.pop_back();
    if (kept.size() < 3) return poly;
    return kept;
}

Polygon2D OffsetPolygonGeo(const Polygon2D& poly, double d) {
    const size_t n = poly.size();
    if (n < 3 || std::abs(d) < 1e-9) return poly;
    Polygon2D out(n);
    for (size_t i = 0; i < n; ++i) {
        const Point2D& prev = poly[(i + n - 1) % n];
        const Point2D& cur = poly[i];
        const Point2D& next = poly[(i + 1) % n];
        const Point2D n1 = PolyOffsetRightNormal(prev, cur);
        const Point2D n2 = PolyOffsetRightNormal(cur, next);
        const double c = 1.0 + n1.x * n2.x + n1.y * n2.y;
        if (std::abs(c) >= 1e-9)
            out[i] = {cur.x + (n1.x + n2.x) * d / c, cur.y + (n1.y + n2.y) * d / c};
        else
            out[i] = {cur.x + n2.x * d, cur.y + n2.y * d};
    }
    return out;
}

Polygon2D OffsetWireOcc(const Polygon2D& poly, double d, double minArea) {
    if (poly.size() < 3 || std::abs(d) < 1e-9) return poly;
    // The kernel's side of a planar wire depends on the plane it finds for
    // it; working on the counter-clockwise form keeps "positive = right-hand
    // side" for both orientations.
    const bool clockwise = PolygonSignedArea(poly) < 0.0;
    Polygon2D ccw = poly;
    if (clockwise) std::reverse(ccw.begin(), ccw.end());
    Polygon2D result;
    try {
        OCC_CATCH_SIGNALS
        result = PolyOffsetKernelCcw(ccw, clockwise ? -d : d, minArea);
    } catch (const Standard_Failure&) {
        return {};
    } catch (const std::bad_alloc&) {
        return {};
    } catch (...) {
        return {};
    }
    if (clockwise) std::reverse(result.begin(), result.end());
    return result;
}
