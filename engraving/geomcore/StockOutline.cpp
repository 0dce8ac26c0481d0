// The stock outline (built once by the provider's constructor) and the part's
// XY hull. Without a stock body the outline is the part's XY convex hull,
// densified and grown by the stock pad with mitred corners; when no hull can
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
#include <new>
#include <vector>

#include "engraving/geomcore/GeomVuvezaProvider.h"
#include "engraving/geomcore/PolygonOffset.h"
#include "engraving/geomcore/SectionAtZ.h"
#include "log/ResString.h"
#include "platform/WinFormat.h"

namespace {

constexpr double kStockDensify = 0.5;  // mm, longest hull edge before the pad offset

void StockMakeCcw(Polygon2D& poly) {
    if (PolygonSignedArea(poly) < 0.0) std::reverse(poly.begin(), poly.end());
}

// Hull of the points grown by the pad; empty when no hull results.
Polygon2D StockPaddedHull(Polygon2D& points, double pad) {
    if (points.size() < 3) return {};
    Polygon2D hull = ConvexHullOfPoints(points);
    if (hull.size() < 3) return {};
    StockMakeCcw(hull);
    Polygon2D outline = OffsetPolygonGeo(DensifyPolygon(hull, kStockDensify), pad);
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

}  // namespace

Polygon2D FaceSamplesXY(const TopoDS_Shape& shape, int uSteps, int vSteps, double minSpan) {
    std::vector<TopoDS_Face> faces;
    for (TopExp_Explorer ex(shape, TopAbs_FACE); ex.More(); ex.Next())
        faces.push_back(TopoDS::Face(ex.Current()));
    // Each face fills a block of its own, so the points come out in the
    // faces' order however many threads sample them.
    std::vector<Polygon2D> blocks(faces.size());
    const int count = static_cast<int>(faces.size());
#pragma omp parallel for schedule(dynamic, \
                                  4) if (omp_get_max_threads() > 1 && omp_in_parallel() == 0)
    for (int f = 0; f < count; ++f)
        SampleFaceXY(faces[static_cast<size_t>(f)], uSteps, vSteps, minSpan,
                     blocks[static_cast<size_t>(f)]);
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
            Polygon2D pts = FaceSamplesXY(shape_, 32, 16, 1e-12);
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
