// The stock outline (built once by the provider's constructor) and the part's
// XY hull. Without a stock body the outline is the part's XY convex hull,
// densified and grown by the stock pad with mitred corners; when no hull can
// be made, the part's box grown by the pad.
#include "engraving/toolkit/ConvexHull.h"
#include "engraving/geomcore/StockOutline.h"

#include <BRepTools.hxx>
#include <BRep_Tool.hxx>
#include <Geom_Surface.hxx>
#include <Standard_ErrorHandler.hxx>
#include <Standard_Failure.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Face.hxx>

#include <algorithm>
#include <new>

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

Polygon2D FaceSamplesXY(const TopoDS_Shape& shape, int uSteps, int vSteps, double minSpan) {
    size_t faces = 0;
    for (TopExp_Explorer ex(shape, TopAbs_FACE); ex.More(); ex.Next()) ++faces;
    Polygon2D pts;
    pts.reserve(faces * static_cast<size_t>((uSteps + 1) * (vSteps + 1)));
    for (TopExp_Explorer ex(shape, TopAbs_FACE); ex.More(); ex.Next()) {
        const TopoDS_Face& face = TopoDS::Face(ex.Current());
        const size_t before = pts.size();
        try {
            OCC_CATCH_SIGNALS
            TopLoc_Location loc;
            Handle(Geom_Surface) surface = BRep_Tool::Surface(face, loc);
            if (surface.IsNull()) continue;
            Standard_Real u0 = 0.0, u1 = 0.0, v0 = 0.0, v1 = 0.0;
            BRepTools::UVBounds(face, u0, u1, v0, v1);
            if (u1 - u0 <= minSpan || v1 - v0 <= minSpan) continue;
            const gp_Trsf t = loc.Transformation();
            for (int a = 0; a <= uSteps; ++a) {
                const double u = u0 + (u1 - u0) * a / uSteps;
                for (int b = 0; b <= vSteps; ++b) {
                    const double v = v0 + (v1 - v0) * b / vSteps;
                    const gp_Pnt p = surface->Value(u, v).Transformed(t);
                    pts.push_back({p.X(), p.Y()});
                }
            }
        } catch (const Standard_Failure&) {
            pts.resize(before);
        } catch (const std::bad_alloc&) {
            pts.resize(before);
        }
    }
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
