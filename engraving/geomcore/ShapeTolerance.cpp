// Tolerances refitted to the geometry, and the Z ranges of a part's solids.
#include "engraving/geomcore/ShapeTolerance.h"

#include <BRepBuilderAPI_Copy.hxx>
#include <BRep_TEdge.hxx>
#include <Geom2d_Curve.hxx>
#include <Geom_Surface.hxx>
#include <BRep_TVertex.hxx>
#include <BRep_Tool.hxx>
#include <Bnd_Box.hxx>
#include <Precision.hxx>
#include <ShapeAnalysis_Edge.hxx>
#include <Standard_ErrorHandler.hxx>
#include <Standard_Failure.hxx>
#include <TopExp.hxx>
#include <TopExp_Explorer.hxx>
#include <TopTools_IndexedDataMapOfShapeListOfShape.hxx>
#include <TopoDS.hxx>

#include <algorithm>
#include <new>
#include <vector>

#include "engraving/geomcore/GeomVuvezaProvider.h"
#include "engraving/geomcore/ShapeOptimalBox.h"
#include "log/ResString.h"
#include "platform/WinFormat.h"

namespace {

bool ToleranceFaceWithoutSurface(const TopoDS_Shape& shape) {
    for (TopExp_Explorer ex(shape, TopAbs_FACE); ex.More(); ex.Next())
        if (BRep_Tool::Surface(TopoDS::Face(ex.Current())).IsNull()) return true;
    return false;
}

}  // namespace

double LargestEdgeTolerance(const TopoDS_Shape& shape) {
    double largest = 0.0;
    for (TopExp_Explorer ex(shape, TopAbs_EDGE); ex.More(); ex.Next())
        largest = std::max(largest, BRep_Tool::Tolerance(TopoDS::Edge(ex.Current())));
    for (TopExp_Explorer ex(shape, TopAbs_VERTEX); ex.More(); ex.Next())
        largest = std::max(largest, BRep_Tool::Tolerance(TopoDS::Vertex(ex.Current())));
    return largest;
}

namespace {

// Below this share of what it claimed, a refitted tolerance replaces it; a
// tolerance its geometry nearly needs stays as the part has it.
constexpr double kRefitShare = 0.5;

// How far a degenerated edge's curves on its faces run from its vertex,
// sampled (mm): a point edge is meant to stay at its vertex.
double PointEdgeSpan(const TopoDS_Edge& e, const TopTools_ListOfShape& faces) {
    const gp_Pnt at = BRep_Tool::Pnt(TopExp::FirstVertex(e));
    double span = 0.0;
    for (const TopoDS_Shape& f : faces) {
        const TopoDS_Face& face = TopoDS::Face(f);
        double t0 = 0.0, t1 = 0.0;
        const Handle(Geom2d_Curve) pc = BRep_Tool::CurveOnSurface(e, face, t0, t1);
        TopLoc_Location loc;
        const Handle(Geom_Surface) surface = BRep_Tool::Surface(face, loc);
        if (pc.IsNull() || surface.IsNull()) continue;
        constexpr int kSamples = 16;
        for (int k = 0; k <= kSamples; ++k) {
            const gp_Pnt2d uv = pc->Value(t0 + (t1 - t0) * k / kSamples);
            const gp_Pnt p = surface->Value(uv.X(), uv.Y()).Transformed(loc.Transformation());
            span = std::max(span, p.Distance(at));
        }
    }
    return span;
}

// What an edge's geometry needs: the largest distance between its curve and
// its curves on the faces, into `need` (mm). A degenerated edge (a point in
// space) needs nothing: the kernel trims its faces in their parameters, and
// the tolerance such an edge claims (a seam written as a point spans the
// whole face) would swallow every section near it; `spanning` is set for
// one whose curves on its faces run far from the point. Reads the shape
// only. False when the kernel fails.
bool EdgeNeed(const TopoDS_Edge& e, const TopTools_ListOfShape& faces, double limit, double& need,
              bool& spanning) {
    try {
        OCC_CATCH_SIGNALS
        need = Precision::Confusion();
        if (!BRep_Tool::Degenerated(e)) {
            double dev = 0.0;
            ShapeAnalysis_Edge().CheckSameParameter(e, dev);
            need = std::max(need, dev);
        } else {
            spanning = PointEdgeSpan(e, faces) > limit;
        }
        return true;
    } catch (const Standard_Failure&) {
        return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// Every edge's refit: what each needs is measured on the run's threads, then
// the tolerances are set in the shape's order (an edge met twice, placed
// twice in the part, is refitted at its first). Counts the point edges that
// span their faces; false when the kernel fails on an edge.
bool RefitEdges(const TopTools_IndexedDataMapOfShapeListOfShape& facesOf, double limit,
                int32_t& spanning) {
    const int count = facesOf.Extent();
    // An edge of no face (a loose wire) is no part of a boundary: left as it is.
    auto due = [&facesOf, limit](int i) {
        return BRep_Tool::Tolerance(TopoDS::Edge(facesOf.FindKey(i))) > limit &&
               !facesOf(i).IsEmpty();
    };
    std::vector<double> need(static_cast<size_t>(count) + 1, 0.0);
    std::vector<char> spans(static_cast<size_t>(count) + 1, 0);
    bool failed = false;
#pragma omp parallel for schedule(dynamic, 8) reduction(|| : failed)
    for (int i = 1; i <= count; ++i) {
        if (!due(i)) continue;
        bool span = false;
        if (!EdgeNeed(TopoDS::Edge(facesOf.FindKey(i)), facesOf(i), limit,
                      need[static_cast<size_t>(i)], span))
            failed = true;
        spans[static_cast<size_t>(i)] = span ? 1 : 0;
    }
    if (failed) return false;
    spanning = 0;
    for (int i = 1; i <= count; ++i) {
        if (!due(i)) continue;
        const TopoDS_Edge& e = TopoDS::Edge(facesOf.FindKey(i));
        if (spans[static_cast<size_t>(i)]) ++spanning;
        if (need[static_cast<size_t>(i)] < kRefitShare * BRep_Tool::Tolerance(e))
            Handle(BRep_TEdge)::DownCast(e.TShape())->Tolerance(need[static_cast<size_t>(i)]);
    }
    return true;
}

// What a vertex needs: its edges' (refitted) tolerances and the distance to
// their curves' ends, on the edges that are curves in space. False when the
// kernel fails.
bool RefitVertex(const TopoDS_Vertex& v, const TopTools_ListOfShape& edges,
                 const TopTools_IndexedDataMapOfShapeListOfShape& facesOf, double limit) {
    try {
        OCC_CATCH_SIGNALS
        const double old = BRep_Tool::Tolerance(v);
        if (!(old > limit)) return true;
        auto looseEdge = [&facesOf](const TopoDS_Shape& e) {
            const int k = facesOf.FindIndex(e);
            return k == 0 || facesOf(k).IsEmpty();
        };
        if (std::any_of(edges.begin(), edges.end(), looseEdge)) return true;
        ShapeAnalysis_Edge analysis;
        double need = Precision::Confusion();
        for (const TopoDS_Shape& s : edges) {
            const TopoDS_Edge& e = TopoDS::Edge(s);
            if (BRep_Tool::Degenerated(e)) continue;
            need = std::max(need, BRep_Tool::Tolerance(e));
            double t1 = 0.0, t2 = 0.0;
            analysis.CheckVertexTolerance(e, t1, t2);
            if (TopExp::FirstVertex(e).IsSame(v)) need = std::max(need, t1);
            if (TopExp::LastVertex(e).IsSame(v)) need = std::max(need, t2);
        }
        if (need < kRefitShare * old) Handle(BRep_TVertex)::DownCast(v.TShape())->Tolerance(need);
        return true;
    } catch (const Standard_Failure&) {
        return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// Every vertex's refit, after its edges'. One thread: the kernel's check of
// an edge's ends reads the tolerances of both its vertices. False when the
// kernel fails on a vertex.
bool RefitVertices(const TopoDS_Shape& shape,
                   const TopTools_IndexedDataMapOfShapeListOfShape& facesOf, double limit) {
    TopTools_IndexedDataMapOfShapeListOfShape edgesOf;
    TopExp::MapShapesAndAncestors(shape, TopAbs_VERTEX, TopAbs_EDGE, edgesOf);
    for (int i = 1; i <= edgesOf.Extent(); ++i)
        if (!RefitVertex(TopoDS::Vertex(edgesOf.FindKey(i)), edgesOf(i), facesOf, limit))
            return false;
    return true;
}

}  // namespace

TopoDS_Shape FitLargeTolerances(const TopoDS_Shape& shape, double limit, ToleranceFit& fit) {
    fit = ToleranceFit{};
    if (shape.IsNull()) return shape;
    fit.before = fit.after = LargestEdgeTolerance(shape);
    if (!(fit.before > limit)) return shape;
    try {
        OCC_CATCH_SIGNALS
        if (ToleranceFaceWithoutSurface(shape)) return shape;
        BRepBuilderAPI_Copy copy(shape, Standard_True, Standard_False);
        if (!copy.IsDone()) return shape;
        TopoDS_Shape fitted = copy.Shape();
        TopTools_IndexedDataMapOfShapeListOfShape facesOf;
        TopExp::MapShapesAndAncestors(fitted, TopAbs_EDGE, TopAbs_FACE, facesOf);
        int32_t spanning = 0;
        if (!RefitEdges(facesOf, limit, spanning) || !RefitVertices(fitted, facesOf, limit))
            return shape;
        const double after = LargestEdgeTolerance(fitted);
        if (!(after < fit.before)) return shape;
        fit.fitted = true;
        fit.after = after;
        fit.spanningPointEdges = spanning;
        return fitted;
    } catch (const Standard_Failure&) {
        return shape;
    } catch (const std::bad_alloc&) {
        return shape;
    }
}

std::vector<SolidZRange> SolidZRanges(const TopoDS_Shape& shape, double margin) {
    std::vector<SolidZRange> ranges;
    if (shape.IsNull()) return ranges;
    for (TopExp_Explorer ex(shape, TopAbs_SOLID); ex.More(); ex.Next()) {
        try {
            OCC_CATCH_SIGNALS
            Bnd_Box box;
            AddShapeOptimalBox(ex.Current(), box, false);
            if (box.IsVoid()) continue;
            double x0, y0, z0, x1, y1, z1;
            box.Get(x0, y0, z0, x1, y1, z1);
            if (z1 - margin > z0 + margin) ranges.push_back({z0 + margin, z1 - margin});
        } catch (const Standard_Failure&) {
            // A solid the kernel cannot box vouches for no layer.
        }
    }
    return ranges;
}

bool PlaneInsideSolid(const std::vector<SolidZRange>& ranges, double z) {
    return std::any_of(ranges.begin(), ranges.end(),
                       [z](const SolidZRange& r) { return z > r.zMin && z < r.zMax; });
}

void GeomVuvezaProvider::FitPartTolerances() {
    ToleranceFit fit;
    // Large against the layer step: a tolerance under half a layer is left
    // to the section's own checks of loose edges.
    const double limit =
        std::max(kToleranceFitLimit, static_cast<double>(layerHeight_) * kToleranceFitLayerShare);
    shape_ = FitLargeTolerances(shape_, limit, fit);
    if (fit.fitted) Warn(plat::FormatWin(LoadResString(45152), fit.before, fit.after));
    // A mesher takes a point edge for a point: a face bounded by one that
    // spans it folds its mesh, and the face-mesh cut would vouch for the
    // folds. Such a part is cut by the kernel alone, which trims its faces in
    // their parameters.
    faceMeshRefused_ = fit.spanningPointEdges > 0;
}

bool GeomVuvezaProvider::PlaneInsidePartSolid(double z) {
    if (!solidRangesMade_) {
        solidRangesMade_ = true;
        solidRanges_ = SolidZRanges(kernelShape_, kSolidRangeMargin);
    }
    return PlaneInsideSolid(solidRanges_, z);
}
