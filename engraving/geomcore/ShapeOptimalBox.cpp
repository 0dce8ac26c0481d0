// The kernel's tight box of a shape is the union of its faces' boxes, each
// face boxed on its own (then the edges outside faces, then the vertices
// outside edges). Boxing a free-form face means searching its surface for
// extremes, which costs milliseconds a face, while a bound that is never
// smaller than the face costs microseconds: the poles of its surface and of
// its edges' curves, or a sphere around a sphere, a torus, a circle. A face
// whose bound lies strictly inside the sides that boxed faces already reach
// cannot move any side, so it is never boxed. Only faces of a surface kind
// whose box the kernel takes from the edges alone (plane, cylinder, cone), or
// whose surface and edges have a bound here, are ever left out.
#include "engraving/geomcore/ShapeOptimalBox.h"

#include "engraving/geomcore/SurfaceBound.h"

#include <BRepAdaptor_Surface.hxx>
#include <BRepBndLib.hxx>
#include <BRep_Tool.hxx>
#include <Geom_BSplineCurve.hxx>
#include <Geom_BezierCurve.hxx>
#include <Geom_Circle.hxx>
#include <Geom_Ellipse.hxx>
#include <Geom_Line.hxx>
#include <Geom_TrimmedCurve.hxx>
#include <Precision.hxx>
#include <Standard_ErrorHandler.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Edge.hxx>
#include <TopoDS_Face.hxx>

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <vector>

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// Outer bound of an edge's 3D curve over [first, last], false for kinds
// without one here.
bool OptimalBoxCurveBound(Handle(Geom_Curve) curve, double first, double last, const gp_Trsf& t,
                          SurfaceExtent& out) {
    while (Handle(Geom_TrimmedCurve) trimmed = Handle(Geom_TrimmedCurve)::DownCast(curve))
        curve = trimmed->BasisCurve();
    const double scale = std::abs(t.ScaleFactor());
    if (Handle(Geom_Line) line = Handle(Geom_Line)::DownCast(curve)) {
        if (Precision::IsInfinite(first) || Precision::IsInfinite(last)) return false;
        out.Add(line->Value(first).Transformed(t));
        out.Add(line->Value(last).Transformed(t));
    } else if (Handle(Geom_Circle) circle = Handle(Geom_Circle)::DownCast(curve)) {
        out.AddBall(circle->Location().Transformed(t), circle->Radius() * scale);
    } else if (Handle(Geom_Ellipse) ellipse = Handle(Geom_Ellipse)::DownCast(curve)) {
        out.AddBall(ellipse->Location().Transformed(t), ellipse->MajorRadius() * scale);
    } else if (Handle(Geom_BSplineCurve) bs = Handle(Geom_BSplineCurve)::DownCast(curve)) {
        const TColgp_Array1OfPnt& poles = bs->Poles();
        for (Standard_Integer i = poles.Lower(); i <= poles.Upper(); ++i)
            out.Add(poles(i).Transformed(t));
    } else if (Handle(Geom_BezierCurve) bz = Handle(Geom_BezierCurve)::DownCast(curve)) {
        for (Standard_Integer i = 1; i <= bz->NbPoles(); ++i) out.Add(bz->Pole(i).Transformed(t));
    } else {
        return false;
    }
    return true;
}

// A bound the face's own box never exceeds, false when the face has to be
// boxed whatever the others give: no surface, no edge the kernel boxes, a
// surface or an edge curve of a kind without a bound here.
bool OptimalBoxFaceBound(const TopoDS_Face& face, SurfaceExtent& out) {
    TopLoc_Location loc;
    const Handle(Geom_Surface)& surface = BRep_Tool::Surface(face, loc);
    if (surface.IsNull()) return false;
    // The kernel boxes a face on a plane, a cylinder or a cone by its edges
    // alone (the curves may stray from the surface by their tolerance);
    // other faces by their surface over the face's parameter range, narrowed
    // towards the edges. The edges are bounded for every face, so whichever
    // way the kernel goes for a surface kind, the bound holds.
    const GeomAbs_SurfaceType kind = BRepAdaptor_Surface(face, Standard_False).GetType();
    const bool byEdges = kind == GeomAbs_Plane || kind == GeomAbs_Cylinder || kind == GeomAbs_Cone;
    if (!byEdges && !SurfaceOuterBound(surface, loc.Transformation(), out)) return false;
    int edges = 0;
    for (TopExp_Explorer ex(face, TopAbs_EDGE); ex.More(); ex.Next()) {
        const TopoDS_Edge& edge = TopoDS::Edge(ex.Current());
        if (BRep_Tool::Degenerated(edge)) continue;
        TopLoc_Location edgeLoc;
        Standard_Real first = 0.0, last = 0.0;
        const Handle(Geom_Curve)& curve = BRep_Tool::Curve(edge, edgeLoc, first, last);
        if (curve.IsNull() ||
            !OptimalBoxCurveBound(curve, first, last, edgeLoc.Transformation(), out))
            return false;
        ++edges;
    }
    if (edges == 0 || !out.Finite()) return false;
    // The kernel widens what its searches find by 1e-7 mm and evaluates
    // curves and surfaces in floating point; the margin holds both.
    double size = 0.0;
    for (int a = 0; a < 3; ++a) size = std::max({size, std::abs(out.lo[a]), std::abs(out.hi[a])});
    out.Grow(1e-5 + 1e-8 * size);
    return true;
}

// One face's box as the kernel adds it to a shape's box; `valid` false when
// the face adds nothing (no surface).
struct OptimalBoxFaceBox {
    bool valid = false;
    double v[6] = {};  // xMin, yMin, zMin, xMax, yMax, zMax
};

// Boxes one face as the kernel does inside a shape's box; what it throws is
// handed back.
std::exception_ptr OptimalBoxOneFace(const TopoDS_Face& face, OptimalBoxFaceBox& out) {
    try {
        OCC_CATCH_SIGNALS
        Bnd_Box box;
        BRepBndLib::AddOptimal(face, box, Standard_False, Standard_False);
        if (!box.IsVoid()) {
            box.Get(out.v[0], out.v[1], out.v[2], out.v[3], out.v[4], out.v[5]);
            out.valid = true;
        }
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

// Boxes the faces `list` names into `boxes`, spread over the threads when
// `parallel`. A kernel failure on any face is thrown again here.
void OptimalBoxFaces(const std::vector<TopoDS_Face>& faces, const std::vector<size_t>& list,
                     std::vector<OptimalBoxFaceBox>& boxes, bool parallel) {
    std::exception_ptr failure;
    const int n = static_cast<int>(list.size());
#pragma omp parallel for schedule(dynamic, 1) if (parallel && n > 1)
    for (int k = 0; k < n; ++k) {
        const size_t i = list[static_cast<size_t>(k)];
        std::exception_ptr thrown = OptimalBoxOneFace(faces[i], boxes[i]);
        if (thrown) {
#pragma omp critical(orvo_optimal_box_failure)
            if (!failure) failure = thrown;
        }
    }
    if (failure) std::rethrow_exception(failure);
}

}  // namespace

void AddShapeOptimalBox(const TopoDS_Shape& shape, Bnd_Box& box, bool parallel) {
    std::vector<TopoDS_Face> faces;
    for (TopExp_Explorer ex(shape, TopAbs_FACE); ex.More(); ex.Next())
        faces.push_back(TopoDS::Face(ex.Current()));
    // Edges outside faces and vertices outside edges go the kernel's own way.
    if (faces.empty() || TopExp_Explorer(shape, TopAbs_EDGE, TopAbs_FACE).More() ||
        TopExp_Explorer(shape, TopAbs_VERTEX, TopAbs_EDGE).More()) {
        BRepBndLib::AddOptimal(shape, box, Standard_False, Standard_False);
        return;
    }

    const size_t n = faces.size();
    std::vector<SurfaceExtent> bound(n);
    std::vector<size_t> unbounded, bounded;
    for (size_t i = 0; i < n; ++i)
        (OptimalBoxFaceBound(faces[i], bound[i]) ? bounded : unbounded).push_back(i);

    std::vector<OptimalBoxFaceBox> boxes(n);
    std::vector<char> boxed(n, 0);
    // Sides the boxed faces reach: reach[d] for d = xMin, yMin, zMin (the
    // least) and xMax, yMax, zMax (the greatest).
    double reach[6] = {kInf, kInf, kInf, -kInf, -kInf, -kInf};
    bool nan = false;
    auto boxFaces = [&](const std::vector<size_t>& list) {
        OptimalBoxFaces(faces, list, boxes, parallel);
        for (size_t i : list) {
            boxed[i] = 1;
            if (!boxes[i].valid) continue;
            for (int d = 0; d < 6; ++d) {
                const double v = boxes[i].v[d];
                if (std::isnan(v)) nan = true;
                reach[d] = d < 3 ? std::min(reach[d], v) : std::max(reach[d], v);
            }
        }
    };
    boxFaces(unbounded);

    // First the face whose bound goes furthest on each side, then at once
    // every face whose bound is not strictly inside a side those reached: a
    // face strictly inside all six sides cannot move any, and the sides only
    // grow. One more pass would find nothing, as the sides are only widened.
    auto inside = [&](size_t i) {
        for (int d = 0; d < 6; ++d) {
            const int a = d % 3;
            if (d < 3 ? !(bound[i].lo[a] > reach[d]) : !(bound[i].hi[a] < reach[d])) return false;
        }
        return true;
    };
    std::vector<size_t> leaders, others;
    for (int d = 0; d < 6 && !bounded.empty(); ++d) {
        const int a = d % 3;
        const auto furthest =
            std::min_element(bounded.begin(), bounded.end(), [&](size_t p, size_t q) {
                return d < 3 ? bound[p].lo[a] < bound[q].lo[a] : bound[p].hi[a] > bound[q].hi[a];
            });
        if (!inside(*furthest) &&
            std::find(leaders.begin(), leaders.end(), *furthest) == leaders.end())
            leaders.push_back(*furthest);
    }
    boxFaces(leaders);
    for (size_t i : bounded)
        if (!boxed[i] && !inside(i)) others.push_back(i);
    if (!nan) boxFaces(others);
    if (nan) {
        // The kernel's union keeps whichever comes first where a side is not
        // a number; only its own order gives the same.
        BRepBndLib::AddOptimal(shape, box, Standard_False, Standard_False);
        return;
    }
    // The union in the kernel's face order: where faces tie on a side, the
    // first of them gives the side (+0 and -0 tie), as in the kernel's call.
    for (size_t i = 0; i < n; ++i)
        if (boxed[i] && boxes[i].valid)
            box.Update(boxes[i].v[0], boxes[i].v[1], boxes[i].v[2], boxes[i].v[3], boxes[i].v[4],
                       boxes[i].v[5]);
}
