// The stock outline (built once by the provider's constructor) and the part's
// XY hull. Without a stock body the outline is the part's XY convex hull,
// grown by the stock pad with mitred corners; when no hull can
// be made, the part's box grown by the pad.
#include "engraving/toolkit/ConvexHull.h"
#include "engraving/geomcore/StockOutline.h"

#include <BRepTools.hxx>
#include <BRep_Tool.hxx>
#include <GeomAdaptor_Surface.hxx>
#include <Geom_Surface.hxx>
#include <Standard_ErrorHandler.hxx>
#include <Standard_Failure.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Face.hxx>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <vector>

#include "engraving/geomcore/GeomVuvezaProvider.h"
#include "engraving/geomcore/PolygonOffset.h"
#include "engraving/geomcore/SectionAtZ.h"
#include "engraving/geomcore/SurfaceBound.h"
#include "log/ResString.h"
#include "platform/WinFormat.h"

namespace {

void StockMakeCcw(Polygon2D& poly) {
    if (PolygonSignedArea(poly) < 0.0) std::reverse(poly.begin(), poly.end());
}

// Hull of the points grown by the pad; empty when no hull results.
Polygon2D StockPaddedHull(Polygon2D& points, double pad) {
    if (points.size() < 3) return {};
    Polygon2D hull = ConvexHullOfPoints(points);
    if (hull.size() < 3) return {};
    StockMakeCcw(hull);
    // The hull's own corners: the mitred offset moves every side out by the
    // pad, so points added along a side would stay on that side and only
    // lengthen every scan line's clip (each line walks all of them).
    Polygon2D outline = OffsetPolygonGeo(hull, pad);
    StockMakeCcw(outline);
    return outline;
}

}  // namespace

namespace {

// The samples of one face's surface over its UV box into `block` (left
// empty for a face without a surface, too narrow a box or a kernel failure).
void SampleFaceXY(const TopoDS_Face& face, int uSteps, int vSteps, double minSpan,
                  Polygon2D& block) {
    try {
        OCC_CATCH_SIGNALS
        TopLoc_Location loc;
        Handle(Geom_Surface) surface = BRep_Tool::Surface(face, loc);
        if (surface.IsNull()) return;
        Standard_Real u0 = 0.0, u1 = 0.0, v0 = 0.0, v1 = 0.0;
        BRepTools::UVBounds(face, u0, u1, v0, v1);
        if (u1 - u0 <= minSpan || v1 - v0 <= minSpan) return;
        const gp_Trsf t = loc.Transformation();
        // An adaptor keeps the surface's current span ready: the grid's
        // points come four times faster than from the surface itself.
        const GeomAdaptor_Surface adaptor(surface);
        block.reserve(static_cast<size_t>((uSteps + 1) * (vSteps + 1)));
        for (int a = 0; a <= uSteps; ++a) {
            const double u = u0 + (u1 - u0) * a / uSteps;
            for (int b = 0; b <= vSteps; ++b) {
                const double v = v0 + (v1 - v0) * b / vSteps;
                const gp_Pnt p = adaptor.Value(u, v).Transformed(t);
                block.push_back({p.X(), p.Y()});
            }
        }
    } catch (const Standard_Failure&) {
        block.clear();
    } catch (const std::bad_alloc&) {
        block.clear();
    }
}

// The bound of a face's surface, whose XY box holds every sample of the
// face; false when its surface has no bound here.
bool FaceBound(const TopoDS_Face& face, SurfaceExtent& e) {
    TopLoc_Location loc;
    const Handle(Geom_Surface)& surface = BRep_Tool::Surface(face, loc);
    return !surface.IsNull() && SurfaceOuterBound(surface, loc.Transformation(), e) && e.Finite();
}

// True when the XY box of `e` lies inside the counter-clockwise convex hull,
// each corner further than `margin` from every side.
bool BoxInsideHull(const Polygon2D& hull, const SurfaceExtent& e, double margin) {
    const Point2D corners[4] = {
        {e.lo[0], e.lo[1]}, {e.hi[0], e.lo[1]}, {e.hi[0], e.hi[1]}, {e.lo[0], e.hi[1]}};
    for (size_t i = 0; i < hull.size(); ++i) {
        const Point2D& a = hull[i];
        const Point2D& b = hull[(i + 1) % hull.size()];
        const double length = std::hypot(b.x - a.x, b.y - a.y);
        for (const Point2D& c : corners)
            if (!((b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x) > margin * length))
                return false;
    }
    return true;
}

bool StockSamplingCancelled(const std::atomic<bool>* cancel) {
    return cancel != nullptr && cancel->load(std::memory_order_relaxed);
}

void SampleFaces(const std::vector<TopoDS_Face>& faces, const std::vector<size_t>& list, int uSteps,
                 int vSteps, double minSpan, std::vector<Polygon2D>& blocks,
                 const std::atomic<bool>* cancel) {
    const int count = static_cast<int>(list.size());
#pragma omp parallel for schedule(dynamic, \
                                  4) if (omp_get_max_threads() > 1 && omp_in_parallel() == 0)
    for (int k = 0; k < count; ++k) {
        if (StockSamplingCancelled(cancel)) continue;
        const size_t f = list[static_cast<size_t>(k)];
        SampleFaceXY(faces[f], uSteps, vSteps, minSpan, blocks[f]);
    }
}

}  // namespace

Polygon2D FaceSamplesXY(const TopoDS_Shape& shape, int uSteps, int vSteps, double minSpan,
                        const std::atomic<bool>* cancel) {
    std::vector<TopoDS_Face> faces;
    for (TopExp_Explorer ex(shape, TopAbs_FACE); ex.More(); ex.Next())
        faces.push_back(TopoDS::Face(ex.Current()));
    const size_t n = faces.size();
    std::vector<char> bounded(n, 0);
    std::vector<SurfaceExtent> bound(n);
    for (size_t f = 0; f < n; ++f) {
        if (StockSamplingCancelled(cancel)) return {};
        bounded[f] = FaceBound(faces[f], bound[f]) ? 1 : 0;
    }
    // First the faces without a bound and, in eight directions, the face
    // whose bound reaches furthest; then every face whose bound is not
    // strictly inside the hull of those samples. The faces left out hold
    // only points inside that hull, so the hull of what is returned is the
    // hull of every face's samples.
    std::vector<size_t> first, second;
    std::vector<char> chosen(n, 0);
    for (size_t f = 0; f < n; ++f)
        if (!bounded[f]) {
            first.push_back(f);
            chosen[f] = 1;
        }
    static const double kDirections[8][2] = {{1, 0}, {-1, 0}, {0, 1},  {0, -1},
                                             {1, 1}, {1, -1}, {-1, 1}, {-1, -1}};
    for (const auto& d : kDirections) {
        size_t best = n;
        double reach = -std::numeric_limits<double>::infinity();
        for (size_t f = 0; f < n; ++f) {
            if (!bounded[f]) continue;
            const double r = d[0] * (d[0] > 0 ? bound[f].hi[0] : bound[f].lo[0]) +
                             d[1] * (d[1] > 0 ? bound[f].hi[1] : bound[f].lo[1]);
            if (r > reach) {
                reach = r;
                best = f;
            }
        }
        if (best < n && !chosen[best]) {
            first.push_back(best);
            chosen[best] = 1;
        }
    }
    std::vector<Polygon2D> blocks(n);
    SampleFaces(faces, first, uSteps, vSteps, minSpan, blocks, cancel);
    if (StockSamplingCancelled(cancel)) return {};
    Polygon2D firstPoints;
    for (size_t f : first)
        firstPoints.insert(firstPoints.end(), blocks[f].begin(), blocks[f].end());
    Polygon2D hull = ConvexHullOfPoints(firstPoints);
    StockMakeCcw(hull);
    double size = 0.0;
    for (const Point2D& p : hull) size = std::max({size, std::abs(p.x), std::abs(p.y)});
    const double margin = 1e-6 + 1e-9 * size;
    for (size_t f = 0; f < n; ++f) {
        if (chosen[f]) continue;
        if (hull.size() < 3 || !BoxInsideHull(hull, bound[f], margin)) second.push_back(f);
    }
    SampleFaces(faces, second, uSteps, vSteps, minSpan, blocks, cancel);
    if (StockSamplingCancelled(cancel)) return {};
    // In the faces' order, however many threads sampled them.
    size_t total = 0;
    for (const Polygon2D& block : blocks) total += block.size();
    Polygon2D pts;
    pts.reserve(total);
    for (const Polygon2D& block : blocks) pts.insert(pts.end(), block.begin(), block.end());
    return pts;
}

void GeomVuvezaProvider::BuildStockOutline(const TopoDS_Shape& stockBody, double xMin, double xMax,
                                           double yMin, double yMax) {
    stockOutline_.clear();
    if (!stockBody.IsNull()) {
        const ShapeBounds3D b = ShapeBoundsOrMesh(stockBody);
        if (b.xMax - b.xMin > 0.0 && b.yMax - b.yMin > 0.0) {
            stockOutline_ = {
                {b.xMin, b.yMin}, {b.xMax, b.yMin}, {b.xMax, b.yMax}, {b.xMin, b.yMax}};
            return;
        }
    }
    if (!shape_.IsNull()) {
        if (meshOnly_) {
            Polygon2D pts = TriangulationNodesXY(shape_);
            stockOutline_ = StockPaddedHull(pts, stockPad_);
            if (!stockOutline_.empty()) {
                Warn(LoadResString(45103));
                return;
            }
        } else {
            Polygon2D pts = FaceSamplesXY(shape_, 32, 16, 1e-12, cancel_);
            // A cancelled set-up's outline is never used: no hull, no message.
            if (cancel_ != nullptr && cancel_->load()) return;
            stockOutline_ = StockPaddedHull(pts, stockPad_);
            if (!stockOutline_.empty()) {
                Warn(LoadResString(45104));
                return;
            }
        }
    }
    const double p = stockPad_;
    stockOutline_ = {
        {xMin - p, yMin - p}, {xMax + p, yMin - p}, {xMax + p, yMax + p}, {xMin - p, yMax + p}};
    StockMakeCcw(stockOutline_);
    Warn(plat::FormatWin(LoadResString(45105), stockPad_));
}

Polygon2D GeomVuvezaProvider::PartHullXY() const {
    if (shape_.IsNull()) return {};
    Polygon2D pts = meshOnly_ ? TriangulationNodesXY(shape_) : FaceSamplesXY(shape_, 24, 12, 0.0);
    if (pts.size() < 3) return {};
    Polygon2D hull = ConvexHullOfPoints(pts);
    if (hull.size() < 3) return {};
    StockMakeCcw(hull);
    return hull;
}
