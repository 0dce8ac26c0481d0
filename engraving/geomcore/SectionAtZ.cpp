// The cut of a part at one Z. B-Rep parts go through the kernel's boolean
// section (non-destructive: the shape's tolerances are never touched) with
// the section edges joined into wires; a mesh part, or a B-Rep part whose
// section gives no contour, is cut triangle by triangle and the segments are
// chained through a hash map of their end points.
#include "engraving/geomcore/SectionAtZ.h"
#include "engraving/geomcore/KernelCancelBreak.h"

#include <BRepAlgoAPI_Section.hxx>
#include <BRepBuilderAPI_Copy.hxx>
#include <BRepBuilderAPI_MakeFace.hxx>
#include <BRepMesh_IncrementalMesh.hxx>
#include <BRepTools_WireExplorer.hxx>
#include <BRep_Builder.hxx>
#include <BRep_Tool.hxx>
#include <Bnd_Box.hxx>
#include <GCPnts_UniformDeflection.hxx>
#include <GeomAdaptor_Curve.hxx>
#include <Geom_Curve.hxx>
#include <Poly_Triangulation.hxx>
#include <ShapeAnalysis_FreeBounds.hxx>
#include <Standard_ErrorHandler.hxx>
#include <Standard_Failure.hxx>
#include <TopExp_Explorer.hxx>
#include <TopTools_HSequenceOfShape.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Compound.hxx>
#include <TopoDS_Face.hxx>
#include <TopoDS_Iterator.hxx>
#include <TopoDS_Wire.hxx>
#include <gp_Ax3.hxx>
#include <gp_Pln.hxx>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <new>
#include <string>

#include "engraving/geomcore/GeomVuvezaProvider.h"
#include "engraving/geomcore/SectionFaceMesh.h"
#include "engraving/geomcore/ShapeOptimalBox.h"
#include "log/OrvoLogService.h"
#include "log/ResString.h"
#include "platform/Number.h"
#include "platform/WinFormat.h"

namespace {

constexpr double kSectionSamePoint = 1e-6;      // mm
constexpr double kSectionMeetTolerance = 1e-4;  // mm, section edges that meet
constexpr double kMeshGrid = 10000.0;           // end points snapped to 0.0001 mm
// A section edge whose tolerance exceeds this is only loosely placed: the
// kernel vouches for its curve no closer than its tolerance, while the
// outlines are drawn to a chord tolerance of at most 0.05 mm. On the sample
// bearing (sewn free-form faces) the sound section edges carry up to 0.03 mm,
// the loose ones 0.06 to 1.2 mm, and those stand up to 2.9 mm off their
// faces' own intersection curves with the plane.
constexpr double kLooseEdgeTolerance = 0.05;  // mm
// The mesh a layer with loose edges is cut from: chords within the outlines'
// own tolerance, and fine enough in angle for small fillets and holes (at
// 0.2 rad the sample bearing's layers lose up to 0.7 % of their area; at
// 0.1 rad they agree with a mesh five times finer within 0.1 %).
constexpr double kLooseMeshDeflection = 0.05;  // mm
constexpr double kLooseMeshAngle = 0.1;        // rad
// The mesh a layer the kernel could not cut at all is cut from.
constexpr double kFallbackMeshDeflection = 0.1;  // mm
constexpr double kFallbackMeshAngle = 0.5;       // rad
// The face-mesh cut's own mesh. Its crossings, and the middles of its
// pieces where they bend, are moved onto the exact edges and surfaces, so
// it only has to get right which side of the plane the surface lies on
// between its nodes; most of its cost is the mesher's own. With chords
// turning by 0.15 rad along the edges and 0.7 rad inside the faces, sagging
// up to four times the edges' deflection there, every layer of the sample
// bearing agrees with the exact part, and so do a dozen other sample parts
// against the kernel's own section. Coarser fails: at 0.2 rad along the
// edges a bearing layer (Z 14.75) crosses a curved face where the surface
// and its mesh disagree on which side of the plane they lie, and at 1 rad
// inside the faces a layer of a sample cover loses the tip of a narrow
// tongue that no mesh node reaches.
constexpr double kFaceMeshEdgeAngle = 0.15;     // rad
constexpr double kFaceMeshInteriorAngle = 0.7;  // rad
constexpr double kFaceMeshInteriorSag = 4.0;    // times the edges' deflection

// mm: a mesh node this near the plane lies on it; the cut is then made this
// far lower, at most this many times (each time below a node met).
constexpr double kMeshOnPlane = 1e-9;
constexpr double kMeshLevelDrop = 1e-5;
constexpr int kMeshLevelMoves = 4;

bool MeshTriangleTouches(const gp_Pnt& p1, const gp_Pnt& p2, const gp_Pnt& p3, double z) {
    return std::abs(p1.Z() - z) < kMeshOnPlane || std::abs(p2.Z() - z) < kMeshOnPlane ||
           std::abs(p3.Z() - z) < kMeshOnPlane;
}

double SectionDist2(const Point2D& a, const Point2D& b) {
    const double dx = a.x - b.x, dy = a.y - b.y;
    return dx * dx + dy * dy;
}

bool SectionNear(const Point2D& a, const Point2D& b) {
    return SectionDist2(a, b) <= kSectionSamePoint * kSectionSamePoint;
}

struct SectionGridKey {
    int64_t kx = 0, ky = 0;
    bool operator==(const SectionGridKey& o) const { return kx == o.kx && ky == o.ky; }
};

SectionGridKey SectionKeyOf(const Point2D& p) {
    return {std::llround(p.x * kMeshGrid), std::llround(p.y * kMeshGrid)};
}

// The segment ends by grid cell: sorted by cell, and within a cell the end
// put in last comes first (the order in which a multimap of the ends hands
// out a cell's entries, so the chains grow exactly as they did from one),
// without a node per end.
struct SectionEnd {
    SectionGridKey key;
    int64_t seq = 0;  // 2 · segment, + 1 for the segment's second point
};

bool SectionEndBefore(const SectionEnd& a, const SectionEnd& b) {
    if (a.key.kx != b.key.kx) return a.key.kx < b.key.kx;
    if (a.key.ky != b.key.ky) return a.key.ky < b.key.ky;
    return a.seq > b.seq;
}

struct SectionEndKeyLess {
    bool operator()(const SectionEnd& a, const SectionGridKey& k) const {
        return a.key.kx < k.kx || (a.key.kx == k.kx && a.key.ky < k.ky);
    }
    bool operator()(const SectionGridKey& k, const SectionEnd& a) const {
        return k.kx < a.key.kx || (k.kx == a.key.kx && k.ky < a.key.ky);
    }
};

using SectionEndMap = std::vector<SectionEnd>;

// Grows `chain` from its last point through free segments sharing that point.
void SectionGrowChain(std::vector<Point2D>& chain, const std::vector<MeshSegment>& segs,
                      const SectionEndMap& ends, std::vector<char>& used) {
    for (;;) {
        const auto range = std::equal_range(ends.begin(), ends.end(), SectionKeyOf(chain.back()),
                                            SectionEndKeyLess{});
        bool grown = false;
        for (auto it = range.first; it != range.second; ++it) {
            const size_t segment = static_cast<size_t>(it->seq >> 1);
            const bool second = (it->seq & 1) != 0;
            if (used[segment]) continue;
            used[segment] = 1;
            const MeshSegment& s = segs[segment];
            chain.push_back(second ? Point2D{s.x1, s.y1} : Point2D{s.x2, s.y2});
            grown = true;
            break;
        }
        if (!grown) return;
    }
}

// Crossing of the triangle edge a -> b (signed heights da, db) with the plane,
// or a itself when it lies on the plane and b does not. The interpolation runs
// from the lexicographically smaller end so the two triangles that share an
// edge compute the same point bit for bit.
bool SectionEdgeCrossing(const gp_Pnt& a, const gp_Pnt& b, double da, double db, gp_Pnt& out) {
    if (da * db < 0.0) {
        const bool swap = b.X() < a.X() ||
                          (b.X() == a.X() && (b.Y() < a.Y() || (b.Y() == a.Y() && b.Z() < a.Z())));
        const gp_Pnt& p = swap ? b : a;
        const gp_Pnt& q = swap ? a : b;
        const double dp = swap ? db : da, dq = swap ? da : db;
        const double t = dp / (dp - dq);
        out = gp_Pnt(p.X() + (q.X() - p.X()) * t, p.Y() + (q.Y() - p.Y()) * t,
                     p.Z() + (q.Z() - p.Z()) * t);
        return true;
    }
    if (std::abs(da) < 1e-9 && std::abs(db) >= 1e-9) {
        out = a;
        return true;
    }
    return false;
}

// Start and end of an edge in XY in the edge's direction; false without a curve.
bool SectionEdgeEnds(const TopoDS_Edge& edge, Point2D& start, Point2D& end) {
    Standard_Real first = 0.0, last = 0.0;
    Handle(Geom_Curve) curve = BRep_Tool::Curve(edge, first, last);
    if (curve.IsNull()) return false;
    const bool reversed = edge.Orientation() == TopAbs_REVERSED;
    const gp_Pnt a = curve->Value(reversed ? last : first);
    const gp_Pnt b = curve->Value(reversed ? first : last);
    start = {a.X(), a.Y()};
    end = {b.X(), b.Y()};
    return true;
}

// XY distance from where a wire's first edge starts to where its last edge
// ends, in connection order; +infinity without a curve.
double SectionWireGap(const TopoDS_Wire& wire) {
    bool haveStart = false;
    Point2D wireStart, wireEnd;
    for (BRepTools_WireExplorer ex(wire); ex.More(); ex.Next()) {
        Point2D s, e;
        if (!SectionEdgeEnds(ex.Current(), s, e)) continue;
        if (!haveStart) wireStart = s;
        haveStart = true;
        wireEnd = e;
    }
    return haveStart ? std::sqrt(SectionDist2(wireStart, wireEnd))
                     : std::numeric_limits<double>::infinity();
}

// The points of a wire's edges in connection order, repeats dropped.
Polygon2D SectionWirePoints(const TopoDS_Wire& wire, double deflection) {
    Polygon2D pts;
    for (BRepTools_WireExplorer ex(wire); ex.More(); ex.Next())
        for (const Point2D& p : EdgePolylineXY(ex.Current(), deflection))
            if (pts.empty() || SectionDist2(p, pts.back()) >= kSectionSamePoint * kSectionSamePoint)
                pts.push_back(p);
    return pts;
}

// Appends the points of a wire's edges in connection order as one contour
// when more than 2 distinct points remain. A wire whose ends lie farther
// apart than joinTolerance is open (an unclosed surface, a gap in the part)
// and makes no contour: closing it with a straight edge of any length would
// invent a boundary. False for such an open wire.
bool SectionAppendWire(const TopoDS_Wire& wire, double joinTolerance, double deflection,
                       std::vector<Polygon2D>& contours) {
    if (SectionWireGap(wire) > joinTolerance) return false;
    Polygon2D pts = SectionWirePoints(wire, deflection);
    if (pts.size() > 2 && SectionNear(pts.back(), pts.front())) pts.pop_back();
    if (pts.size() > 2) contours.push_back(std::move(pts));
    return true;
}

// Joins section edges into wires and appends their contours. Edges that meet
// are joined first and the loops they close are taken as they are; only the
// wires left open are then bridged over gaps up to joinTolerance. Joining
// everything at joinTolerance at once would close loops early and merge
// neighbouring loops wherever features are smaller than the tolerance.
// openWires counts the wires that stayed open and were dropped; their points
// go into openChains.
void SectionJoinEdges(Handle(TopTools_HSequenceOfShape) & edges, double joinTolerance,
                      double deflection, std::vector<Polygon2D>& contours, int32_t& openWires,
                      std::vector<Polygon2D>& openChains) {
    if (edges->IsEmpty()) return;
    Handle(TopTools_HSequenceOfShape) wires;
    ShapeAnalysis_FreeBounds::ConnectEdgesToWires(edges, kSectionMeetTolerance, Standard_False,
                                                  wires);
    if (wires.IsNull()) return;
    Handle(TopTools_HSequenceOfShape) open = new TopTools_HSequenceOfShape();
    for (Standard_Integer i = 1; i <= wires->Length(); ++i) {
        const TopoDS_Wire& wire = TopoDS::Wire(wires->Value(i));
        if (SectionWireGap(wire) <= kSectionMeetTolerance)
            SectionAppendWire(wire, joinTolerance, deflection, contours);
        else
            open->Append(wire);
    }
    if (open->IsEmpty() || joinTolerance <= kSectionMeetTolerance) return;
    Handle(TopTools_HSequenceOfShape) bridged;
    ShapeAnalysis_FreeBounds::ConnectWiresToWires(open, joinTolerance, Standard_False, bridged);
    if (bridged.IsNull()) return;
    for (Standard_Integer i = 1; i <= bridged->Length(); ++i) {
        const TopoDS_Wire& wire = TopoDS::Wire(bridged->Value(i));
        if (SectionAppendWire(wire, joinTolerance, deflection, contours)) continue;
        ++openWires;
        openChains.push_back(SectionWirePoints(wire, deflection));
    }
}

std::wstring SectionFailureText(const Standard_Failure& failure) {
    const char* msg = failure.GetMessageString();
    return msg ? Utf8ToCString(msg, std::char_traits<char>::length(msg)) : std::wstring();
}

std::wstring SectionNumberText(double v) {
    const std::string s = plat::FormatStreamDefault(v);
    return std::wstring(s.begin(), s.end());
}

struct SectionRect {
    double uMin = 0.0, uMax = 0.0, vMin = 0.0, vMax = 0.0;  // mm, X and Y on the plane
};

// The horizontal face at z over the rectangle; null when it cannot be made.
TopoDS_Face SectionCuttingFace(double z, const SectionRect& r) {
    try {
        OCC_CATCH_SIGNALS
        const gp_Pln plane(
            gp_Ax3(gp_Pnt(0.0, 0.0, z), gp_Dir(0.0, 0.0, 1.0), gp_Dir(1.0, 0.0, 0.0)));
        BRepBuilderAPI_MakeFace makeFace(plane, r.uMin, r.uMax, r.vMin, r.vMax);
        if (makeFace.IsDone()) return makeFace.Face();
    } catch (const Standard_Failure&) {
    } catch (const std::bad_alloc&) {
    }
    return TopoDS_Face();
}

enum class SectionStatus { Done, NotDone, KernelFailure, OtherFailure };

struct SectionOutcome {
    SectionStatus status = SectionStatus::Done;
    std::wstring failure;  // the kernel's own message
};

bool SectionCutCancelled(const std::atomic<bool>* cancel) {
    return cancel != nullptr && cancel->load(std::memory_order_relaxed);
}

// Cuts one shape with the face (the shape itself is left as it is) and
// appends the section's edges. On a failure nothing is appended; a raised
// `cancel` (may be null) stops the cut as not done.
SectionOutcome SectionCutShape(const TopoDS_Shape& shape, const TopoDS_Face& face,
                               const Handle(TopTools_HSequenceOfShape) & edges,
                               const std::atomic<bool>* cancel) {
    const Standard_Integer before = edges->Length();
    SectionOutcome outcome;
    try {
        OCC_CATCH_SIGNALS
        BRepAlgoAPI_Section section(shape, face, Standard_False);
        section.SetNonDestructive(Standard_True);
        // With the section curves' parameter curves on the part's faces the
        // kernel checks each curve's tolerance along them instead of by
        // projecting points onto free-form faces: the same edges for about
        // a third less time on the sample bearing.
        section.ComputePCurveOn1(Standard_True);
        section.ComputePCurveOn2(Standard_False);
        // The edges are sampled into points by their exact curves: no
        // approximation (the kernel's default, kept on purpose).
        section.Approximation(Standard_False);
        section.SetRunParallel(SectionKernelInParallel());
        if (cancel != nullptr) {
            Handle(KernelCancelBreak) cutBreak = new KernelCancelBreak(cancel);
            section.Build(cutBreak->Start());
        } else {
            section.Build();
        }
        if (!section.IsDone() || SectionCutCancelled(cancel)) {
            outcome.status = SectionStatus::NotDone;
            return outcome;
        }
        for (TopExp_Explorer ex(section.Shape(), TopAbs_EDGE); ex.More(); ex.Next())
            edges->Append(ex.Current());
        return outcome;
    } catch (const Standard_Failure& failure) {
        outcome.status = SectionStatus::KernelFailure;
        outcome.failure = SectionFailureText(failure);
    } catch (...) {
        outcome.status = SectionStatus::OtherFailure;
    }
    while (edges->Length() > before) edges->Remove(edges->Length());
    return outcome;
}

// SectionJoinEdges with the kernel's failures caught; on a failure the
// contours of this join are dropped.
SectionOutcome SectionJoinGuarded(Handle(TopTools_HSequenceOfShape) & edges, double joinTolerance,
                                  double deflection, std::vector<Polygon2D>& contours,
                                  int32_t& openWires, std::vector<Polygon2D>& openChains) {
    SectionOutcome outcome;
    try {
        OCC_CATCH_SIGNALS
        SectionJoinEdges(edges, joinTolerance, deflection, contours, openWires, openChains);
        return outcome;
    } catch (const Standard_Failure& failure) {
        outcome.status = SectionStatus::KernelFailure;
        outcome.failure = SectionFailureText(failure);
    } catch (...) {
        outcome.status = SectionStatus::OtherFailure;
    }
    contours.clear();
    openWires = 0;
    openChains.clear();
    return outcome;
}

bool SectionFaceHasSurface(const TopoDS_Face& face) {
    TopLoc_Location loc;
    return !BRep_Tool::Surface(face, loc).IsNull();
}

// `shape` with every face without a surface left out, its structure and
// locations kept; null when nothing is left. Shapes below a face level
// (free wires, edges, vertices) stay as they are.
TopoDS_Shape SectionKeepSurfaceFaces(const TopoDS_Shape& shape, const BRep_Builder& builder) {
    if (shape.ShapeType() == TopAbs_FACE)
        return SectionFaceHasSurface(TopoDS::Face(shape)) ? shape : TopoDS_Shape();
    if (shape.ShapeType() > TopAbs_SHELL) return shape;
    TopoDS_Shape out = shape.EmptyCopied();
    int kept = 0;
    // Children come with the parent's orientation and location composed in;
    // Add takes them back out, as `out` carries the parent's own.
    for (TopoDS_Iterator it(shape); it.More(); it.Next()) {
        const TopoDS_Shape child = SectionKeepSurfaceFaces(it.Value(), builder);
        if (child.IsNull()) continue;
        builder.Add(out, child);
        ++kept;
    }
    return kept > 0 ? out : TopoDS_Shape();
}

}  // namespace

// The face-mesh cut's chords at a section tolerance: no longer than the
// outlines' own tolerance; the crossings themselves lie on the exact edges
// and surfaces.
SectionFaceMesh::Fineness FaceMeshFineness(double sectionTolerance) {
    const double deflection = std::min(sectionTolerance, kLooseMeshDeflection);
    return {deflection, kFaceMeshEdgeAngle, kFaceMeshInteriorSag * deflection,
            kFaceMeshInteriorAngle};
}

// What runs on the provider's thread (the part's one-time meshes, the extra
// cuts of a layer that lost its islands) runs while the layer workers wait:
// it uses the kernel's own threads when the run may use more than one thread
// and no parallel loop is running here. The kernel's result is the same
// either way; inside the layer loop every thread already has a layer.
bool SectionKernelInParallel() {
    return omp_get_max_threads() > 1 && omp_in_parallel() == 0;
}

bool SplitMeshFaces(const TopoDS_Shape& shape, TopoDS_Shape& surfaceFaces,
                    TopoDS_Shape& meshFaces) {
    surfaceFaces.Nullify();
    meshFaces.Nullify();
    if (shape.IsNull()) return false;
    BRep_Builder builder;
    TopoDS_Compound bare;
    builder.MakeCompound(bare);
    int withSurface = 0, without = 0;
    for (TopExp_Explorer ex(shape, TopAbs_FACE); ex.More(); ex.Next()) {
        if (SectionFaceHasSurface(TopoDS::Face(ex.Current()))) {
            ++withSurface;
        } else {
            builder.Add(bare, ex.Current());
            ++without;
        }
    }
    if (withSurface == 0 || without == 0) return false;
    try {
        OCC_CATCH_SIGNALS
        surfaceFaces = SectionKeepSurfaceFaces(shape, builder);
    } catch (const Standard_Failure&) {
        surfaceFaces.Nullify();
    } catch (const std::bad_alloc&) {
        surfaceFaces.Nullify();
    }
    if (surfaceFaces.IsNull()) {
        // Flat compound of the surface faces: the structure is lost, the
        // faces are not.
        TopoDS_Compound faces;
        builder.MakeCompound(faces);
        for (TopExp_Explorer ex(shape, TopAbs_FACE); ex.More(); ex.Next())
            if (SectionFaceHasSurface(TopoDS::Face(ex.Current()))) builder.Add(faces, ex.Current());
        surfaceFaces = faces;
    }
    meshFaces = bare;
    return true;
}

Polygon2D EdgePolylineXY(const TopoDS_Edge& edge, double deflection) {
    Standard_Real first = 0.0, last = 0.0;
    Handle(Geom_Curve) curve = BRep_Tool::Curve(edge, first, last);
    if (curve.IsNull()) return {};
    const bool reversed = edge.Orientation() == TopAbs_REVERSED;
    const double start = reversed ? last : first;
    const double end = reversed ? first : last;

    Polygon2D out;
    GeomAdaptor_Curve adaptor(curve, first, last);
    GCPnts_UniformDeflection sampler(adaptor, deflection, first, last, Standard_True);
    if (!sampler.IsDone() || sampler.NbPoints() < 2) {
        const gp_Pnt a = curve->Value(start);
        const gp_Pnt b = curve->Value(end);
        out.push_back({a.X(), a.Y()});
        const Point2D pb{b.X(), b.Y()};
        if (!SectionNear(pb, out.front())) out.push_back(pb);
    } else {
        const int n = sampler.NbPoints();
        for (int k = 0; k < n; ++k) {
            const gp_Pnt p = sampler.Value(reversed ? n - k : k + 1);
            const Point2D q{p.X(), p.Y()};
            if (out.empty() || !SectionNear(q, out.back())) out.push_back(q);
        }
    }
    if (out.size() >= 2 && SectionNear(out.back(), out.front())) out.pop_back();
    return out;
}

bool ShapeHasTriangulation(const TopoDS_Shape& shape) {
    for (TopExp_Explorer ex(shape, TopAbs_FACE); ex.More(); ex.Next()) {
        TopLoc_Location loc;
        const Handle(Poly_Triangulation)& tri =
            BRep_Tool::Triangulation(TopoDS::Face(ex.Current()), loc);
        if (!tri.IsNull() && tri->NbTriangles() > 0) return true;
    }
    return false;
}

bool ShapeTriangulationBounds(const TopoDS_Shape& shape, ShapeBounds3D& out) {
    bool contributed = false;
    for (TopExp_Explorer ex(shape, TopAbs_FACE); ex.More(); ex.Next()) {
        TopLoc_Location loc;
        const Handle(Poly_Triangulation)& tri =
            BRep_Tool::Triangulation(TopoDS::Face(ex.Current()), loc);
        if (tri.IsNull() || tri->NbNodes() < 1) continue;
        const gp_Trsf t = loc.Transformation();
        for (Standard_Integer i = 1; i <= tri->NbNodes(); ++i) {
            const gp_Pnt p = tri->Node(i).Transformed(t);
            out.xMin = std::min(out.xMin, p.X());
            out.yMin = std::min(out.yMin, p.Y());
            out.zMin = std::min(out.zMin, p.Z());
            out.xMax = std::max(out.xMax, p.X());
            out.yMax = std::max(out.yMax, p.Y());
            out.zMax = std::max(out.zMax, p.Z());
        }
        contributed = true;
    }
    return contributed && out.HasVolume();
}

ShapeBounds3D ShapeBoundsOrMesh(const TopoDS_Shape& shape) {
    ShapeBounds3D b;
    if (shape.IsNull()) return b;
    try {
        OCC_CATCH_SIGNALS
        Bnd_Box box;
        AddShapeOptimalBox(shape, box, SectionKernelInParallel());
        box.SetGap(0.0);
        if (!box.IsVoid()) box.Get(b.xMin, b.yMin, b.zMin, b.xMax, b.yMax, b.zMax);
    } catch (const Standard_Failure&) {
    } catch (const std::bad_alloc&) {
    }
    if (!b.HasVolume()) {
        ShapeBounds3D mesh;
        if (ShapeTriangulationBounds(shape, mesh)) b = mesh;
    }
    return b;
}

Polygon2D TriangulationNodesXY(const TopoDS_Shape& shape) {
    size_t count = 0;
    for (TopExp_Explorer ex(shape, TopAbs_FACE); ex.More(); ex.Next()) {
        TopLoc_Location loc;
        const Handle(Poly_Triangulation)& tri =
            BRep_Tool::Triangulation(TopoDS::Face(ex.Current()), loc);
        if (!tri.IsNull()) count += static_cast<size_t>(tri->NbNodes());
    }
    Polygon2D pts;
    pts.reserve(count == 0 ? 4096 : count);
    for (TopExp_Explorer ex(shape, TopAbs_FACE); ex.More(); ex.Next()) {
        TopLoc_Location loc;
        const Handle(Poly_Triangulation)& tri =
            BRep_Tool::Triangulation(TopoDS::Face(ex.Current()), loc);
        if (tri.IsNull()) continue;
        const gp_Trsf t = loc.Transformation();
        for (Standard_Integer i = 1; i <= tri->NbNodes(); ++i) {
            const gp_Pnt p = tri->Node(i).Transformed(t);
            pts.push_back({p.X(), p.Y()});
        }
    }
    return pts;
}

bool CutTriangleAtZ(const gp_Pnt& p1, const gp_Pnt& p2, const gp_Pnt& p3, double z,
                    MeshSegment& seg) {
    const double d1 = p1.Z() - z, d2 = p2.Z() - z, d3 = p3.Z() - z;
    if ((d1 >= 0.0 && d2 >= 0.0 && d3 >= 0.0) || (d1 <= 0.0 && d2 <= 0.0 && d3 <= 0.0))
        return false;
    gp_Pnt found[2];
    int n = 0;
    gp_Pnt q;
    if (SectionEdgeCrossing(p1, p2, d1, d2, q)) found[n++] = q;
    if (SectionEdgeCrossing(p2, p3, d2, d3, q)) found[n++] = q;
    if (n < 2 && SectionEdgeCrossing(p3, p1, d3, d1, q)) found[n++] = q;
    if (n < 2) return false;
    const double dx = found[1].X() - found[0].X(), dy = found[1].Y() - found[0].Y();
    if (dx * dx + dy * dy <= 1e-18) return false;
    seg = {found[0].X(), found[0].Y(), found[1].X(), found[1].Y()};
    return true;
}

std::vector<Polygon2D> ChainMeshSegments(const std::vector<MeshSegment>& segs, double joinTolerance,
                                         int32_t* openChains) {
    if (openChains) *openChains = 0;
    std::vector<Polygon2D> result;
    if (segs.empty()) return result;

    SectionEndMap ends;
    ends.reserve(segs.size() * 2);
    for (size_t i = 0; i < segs.size(); ++i) {
        const int64_t idx = static_cast<int64_t>(i);
        ends.push_back({SectionKeyOf({segs[i].x1, segs[i].y1}), 2 * idx});
        ends.push_back({SectionKeyOf({segs[i].x2, segs[i].y2}), 2 * idx + 1});
    }
    std::sort(ends.begin(), ends.end(), SectionEndBefore);

    std::vector<char> used(segs.size(), 0);
    int32_t open = 0;
    const double join2 = joinTolerance * joinTolerance;
    for (size_t j = 0; j < segs.size(); ++j) {
        if (used[j]) continue;
        used[j] = 1;
        std::vector<Point2D> chain{{segs[j].x1, segs[j].y1}, {segs[j].x2, segs[j].y2}};
        SectionGrowChain(chain, segs, ends, used);
        // An open polyline whose first segment came up in the middle of it
        // also continues behind its first point; without this it would split
        // into pieces that are each closed (or dropped) on their own.
        std::vector<Point2D> back{chain.front()};
        SectionGrowChain(back, segs, ends, used);
        if (back.size() > 1) chain.insert(chain.begin(), back.rbegin(), back.rend() - 1);
        if (chain.size() < 3) continue;
        if (SectionDist2(chain.front(), chain.back()) > join2) {
            ++open;
            continue;
        }
        chain.push_back(chain.front());
        Polygon2D kept;
        kept.reserve(chain.size());
        for (const Point2D& p : chain)
            if (kept.empty() || !SectionNear(p, kept.back())) kept.push_back(p);
        if (kept.size() >= 3) result.push_back(std::move(kept));
    }
    if (openChains) *openChains = open;
    return result;
}

// --- A mesh part's triangles by Z -------------------------------------------

namespace {}  // namespace

std::unique_ptr<const MeshZIndex> BuildMeshZIndex(const TopoDS_Shape& shape, double layerHeight) {
    auto index = std::make_unique<MeshZIndex>();
    for (TopExp_Explorer ex(shape, TopAbs_FACE); ex.More(); ex.Next()) {
        TopLoc_Location loc;
        const Handle(Poly_Triangulation)& tri =
            BRep_Tool::Triangulation(TopoDS::Face(ex.Current()), loc);
        if (tri.IsNull() || tri->NbTriangles() < 1) continue;
        const int32_t face = static_cast<int32_t>(index->faces.size());
        index->faces.push_back({tri, loc.Transformation(), !loc.IsIdentity()});
        for (Standard_Integer k = 1; k <= tri->NbTriangles(); ++k)
            index->triangles.push_back({face, k});
    }
    const int64_t count = static_cast<int64_t>(index->triangles.size());
    if (count == 0 || count > INT32_MAX) return nullptr;
    double lo = 1e300, hi = -1e300;
    auto spanOf = [&](int32_t t, double& zl, double& zh) {
        gp_Pnt p1, p2, p3;
        index->Corners(t, p1, p2, p3);
        zl = std::min({p1.Z(), p2.Z(), p3.Z()});
        zh = std::max({p1.Z(), p2.Z(), p3.Z()});
    };
    for (int32_t t = 0; t < count; ++t) {
        double zl = 0.0, zh = 0.0;
        spanOf(t, zl, zh);
        lo = std::min(lo, zl);
        hi = std::max(hi, zh);
    }
    if (!std::isfinite(lo) || !std::isfinite(hi)) return nullptr;
    // About one bucket per layer, at most 2^16 of them.
    const double span = std::max(hi - lo, 1e-9);
    double step = layerHeight > 0.0 ? layerHeight : span / 1024.0;
    if (span / step > 65536.0) step = span / 65536.0;
    index->z0 = lo;
    index->step = step;
    index->buckets = static_cast<int64_t>(std::floor(span / step)) + 1;
    const int64_t nb = index->buckets;
    // A triangle crosses the plane at z only when zl < z < zh, and the
    // bucket number (x - z0) / step never decreases as x grows (each
    // operation is correctly rounded), so z's bucket lies between those of
    // zl and zh: no margin is needed.
    auto bucketsOf = [&](int32_t t, int64_t& b0, int64_t& b1) {
        gp_Pnt p1, p2, p3;
        index->Corners(t, p1, p2, p3);
        index->BucketsOf(p1, p2, p3, b0, b1);
    };
    constexpr int64_t G = MeshZIndex::kGroup;
    const int64_t ng = (nb + G - 1) / G;
    std::vector<int64_t>& start = index->start;
    start.assign(static_cast<size_t>(ng) + 1, 0);
    index->count.assign(static_cast<size_t>(nb), 0);
    for (int32_t t = 0; t < count; ++t) {
        int64_t b0 = 0, b1 = 0;
        bucketsOf(t, b0, b1);
        for (int64_t b = b0; b <= b1; ++b) ++index->count[static_cast<size_t>(b)];
        for (int64_t g = b0 / G; g <= b1 / G; ++g) ++start[static_cast<size_t>(g) + 1];
    }
    for (int64_t g = 0; g < ng; ++g)
        start[static_cast<size_t>(g) + 1] += start[static_cast<size_t>(g)];
    index->members.resize(static_cast<size_t>(start.back()));
    std::vector<int64_t> fill(start.begin(), start.end() - 1);
    for (int32_t t = 0; t < count; ++t) {
        int64_t b0 = 0, b1 = 0;
        bucketsOf(t, b0, b1);
        for (int64_t g = b0 / G; g <= b1 / G; ++g)
            index->members[static_cast<size_t>(fill[static_cast<size_t>(g)]++)] = t;
    }
    return index;
}

namespace {

// The messages a provider sends while drafting on a worker thread go into
// that draft instead of the sink.
thread_local std::vector<std::wstring>* tDraftWarnings = nullptr;

}  // namespace

// --- The provider's sections ------------------------------------------------

GeomVuvezaProvider::~GeomVuvezaProvider() = default;

GeomVuvezaProvider::WarningCapture::WarningCapture(std::vector<std::wstring>& into)
    : previous_(tDraftWarnings) {
    tDraftWarnings = &into;
}

GeomVuvezaProvider::WarningCapture::~WarningCapture() {
    tDraftWarnings = previous_;
}

void GeomVuvezaProvider::SendWarnings(const std::vector<std::wstring>& texts) const {
    for (const std::wstring& t : texts) Warn(t);
}

void GeomVuvezaProvider::Warn(const std::wstring& text) const {
    if (tDraftWarnings != nullptr) {
        tDraftWarnings->push_back(text);
        return;
    }
    if (warningSink_) warningSink_(text);
}

void GeomVuvezaProvider::BuildMeshIndex() {
    if (meshOnly_ && !shape_.IsNull())
        meshIndex_ = BuildMeshZIndex(shape_, static_cast<double>(layerHeight_));
}

std::unique_ptr<const SectionFaceMesh> GeomVuvezaProvider::MakeFaceMesh(
    const TopoDS_Shape& shape, double sectionTolerance, double layerHeight, double joinTolerance,
    bool parallel, const SectionFaceMeshWatch& watch) {
    return SectionFaceMesh::Build(shape, FaceMeshFineness(sectionTolerance), layerHeight, parallel,
                                  joinTolerance, watch);
}

double GeomVuvezaProvider::FaceMeshSetUpBytes(const TopoDS_Shape& shape, double sectionTolerance,
                                              double room, double* triangles,
                                              const std::atomic<bool>* cancel,
                                              double* largeRoundFaceTriangles) {
    if (triangles != nullptr) *triangles = 0.0;
    if (largeRoundFaceTriangles != nullptr) *largeRoundFaceTriangles = 0.0;
    if (shape.IsNull()) return -1.0;
    try {
        OCC_CATCH_SIGNALS
        const SectionFaceMesh::MesherPlan plan =
            SectionFaceMesh::PlanMesher(shape, FaceMeshFineness(sectionTolerance), room, cancel);
        if (!plan.meshed) return -1.0;
        if (triangles != nullptr) *triangles = plan.triangles;
        if (largeRoundFaceTriangles != nullptr)
            *largeRoundFaceTriangles = plan.largeRoundFaceTriangles;
        return plan.bytes;
    } catch (const Standard_Failure&) {
        return -1.0;
    } catch (const std::bad_alloc&) {
        return -1.0;
    }
}

bool GeomVuvezaProvider::EnsureLooseMesh() {
    if (!looseMeshTried_) {
        looseMeshTried_ = true;
        try {
            OCC_CATCH_SIGNALS
            // The part's own triangles stay as they are (other passes cut them).
            BRepBuilderAPI_Copy copy(kernelShape_, Standard_True, Standard_False);
            if (copy.IsDone()) looseMesh_ = copy.Shape();
        } catch (const Standard_Failure&) {
            looseMesh_.Nullify();
        } catch (const std::bad_alloc&) {
            looseMesh_.Nullify();
        }
        // On a large part the fine chords are made longer and the mesh is
        // given up past its memory: the layers it was to mend keep the
        // kernel's contours and are reported, as when its cut stays open.
        if (!looseMesh_.IsNull() &&
            !MeshForCut(looseMesh_, kLooseMeshDeflection, kLooseMeshAngle, looseMeshCoarse_))
            looseMesh_.Nullify();
    }
    return !looseMesh_.IsNull();
}

bool GeomVuvezaProvider::MeshForCut(const TopoDS_Shape& shape, double deflection, double angle,
                                    bool& coarser) {
    const SectionFaceMesh::Fineness fineness{deflection, angle, deflection, angle};
    // The run's cancel stops the mesh at the mesher's next break: a layer a
    // cancel cuts short counts for nothing, so nothing waits for its mesh.
    std::atomic<bool> overMemory{false};
    SectionFaceMeshWatch watch;
    watch.overMemory = &overMemory;
    watch.cancel = cancel_;
    double made = deflection;
    const bool meshed =
        SectionFaceMesh::MeshWithinBounds(shape, fineness, SectionKernelInParallel(), watch, &made);
    const bool cancelled = !meshed && cancel_ != nullptr && cancel_->load();
    coarser = meshed && made > deflection * (1.0 + 1e-9);
    // A mesh stopped by the operator is no fault of the part's.
    if (!meshed && !cancelled) Warn(plat::FormatWin(LoadResString(46160), deflection));
    const std::string params = plat::CFormat(
        "{\"asked\":%.4f,\"deflection\":%.4f,\"meshed\":%d,\"overMemory\":%d,\"cancelled\":%d}",
        deflection, made, meshed ? 1 : 0, overMemory.load() ? 1 : 0, cancelled ? 1 : 0);
    OrvoLogService::Instance().Debug("Engraving", "GeomCore.CutMesh", nullptr, params.c_str());
    return meshed;
}

std::vector<Polygon2D> GeomVuvezaProvider::SliceAtZ(double z, const SectionProgressFn& progress) {
    return FinishSection(DraftSection(z, progress, OwnKernel()), progress);
}

SectionDraft GeomVuvezaProvider::DraftSection(double z, const SectionProgressFn& progress,
                                              const SectionKernelSource& kernel) const {
    SectionDraft draft;
    draft.asked = z;
    draft.z = z;
    if (shape_.IsNull()) return draft;
    if (meshOnly_) {
        draft.contours = SliceTrianglesAtZ(shape_, z, progress);
        return draft;
    }
    // On a level feature the layer is the material just below the plane.
    z = planeRule_.PlaneFor(z);
    draft.z = z;
    draft.contours = SliceBRepAtZ(z, progress, kernel, draft);
    // The triangle-only faces of a mixed part are cut beside the kernel.
    if (!draft.contours.empty() && !meshFaces_.IsNull())
        for (Polygon2D& c : SliceTrianglesAtZ(meshFaces_, z, SectionProgressFn()))
            draft.contours.push_back(std::move(c));
    return draft;
}

std::vector<Polygon2D> GeomVuvezaProvider::FinishSection(SectionDraft&& draft,
                                                         const SectionProgressFn& progress) {
    if (shape_.IsNull() || meshOnly_) return std::move(draft.contours);
    std::vector<Polygon2D> contours = FinishBRepSection(draft, progress);
    // Whichever route gave the cut below a level feature, what only the
    // tops of curved faces leave there has no width at the plane asked.
    planeRule_.DropZeroWidthLoops(draft.asked, draft.z, sectionTolerance_, contours);
    return contours;
}

std::vector<Polygon2D> GeomVuvezaProvider::FinishBRepSection(SectionDraft& draft,
                                                             const SectionProgressFn& progress) {
    if (!draft.contours.empty()) {
        if (draft.openWires > 0)
            MendOpenSection(draft);
        else if (draft.looseEdges > 0)
            MendLooseSection(draft);
        if (progress) progress(1.0);
        return std::move(draft.contours);
    }
    // Only open chains: the kernel missed a piece of every outline. The
    // faces' own intersection curves close them exactly where each gap lies
    // on one face; only otherwise is the layer cut from the mesh below.
    if (draft.openWires > 0 && !draft.openChains.empty() && !SectionCutCancelled(cancel_) &&
        BridgeOpenSection(draft)) {
        // The triangle-only faces of a mixed part, as beside any kernel cut.
        if (!meshFaces_.IsNull())
            for (Polygon2D& c : SliceTrianglesAtZ(meshFaces_, draft.z, SectionProgressFn()))
                draft.contours.push_back(std::move(c));
        if (progress) progress(1.0);
        return std::move(draft.contours);
    }
    // Beyond every face of the part (the plane of a top layer over a part
    // a little lower than the layers reach) the section is empty for sure:
    // the part is not meshed again only to confirm it.
    if (PlaneBeyondPart(draft.z)) {
        if (progress) progress(1.0);
        return {};
    }
    // Empty because a cancel stopped the cut: the layer is not meshed for.
    if (SectionCutCancelled(cancel_)) return {};
    EnsureTriangulation();
    std::vector<Polygon2D> contours = SliceMeshAtZ(draft.z, progress);
    // Cut from chords longer than the outlines' tolerance (a large part):
    // the layer is taken as it is and judged against the solid.
    if (!contours.empty() && fallbackMeshCoarse_) mendFailed_ = true;
    if (!contours.empty() && !meshFallbackReported_) {
        Warn(LoadResString(45112));
        meshFallbackReported_ = true;
    }
    return contours;
}

bool GeomVuvezaProvider::BridgeOpenSection(SectionDraft& draft) const {
    std::vector<Polygon2D> loops;
    int32_t bridges = 0;
    if (!BridgeOpenChains(kernelShape_, draft.z, draft.openChains, sectionTolerance_, loops,
                          bridges))
        return false;
    const std::wstring text = plat::FormatWin(LoadResString(45094), draft.z, draft.openWires);
    Warn(text);
    const std::string params = plat::CFormat(
        "{\"z\":%.4f,\"openWires\":%d,\"bridges\":%d,\"mended\":1,\"by\":\"intersection\"}",
        draft.z, draft.openWires, bridges);
    OrvoLogService::Instance().Debug("Engraving", "GeomCore.SectionOpen", text.c_str(),
                                     params.c_str());
    for (Polygon2D& loop : loops) draft.contours.push_back(std::move(loop));
    return true;
}

// The kernel can miss the section of a face whose edges lie off its
// parameter curves; the join then leaves the outline open and drops it,
// while other loops (holes) remain, so the layer would be hatched with its
// holes as islands and without its body. The missed pieces are first taken
// from the faces' own intersection curves with the plane, which close the
// open chains exactly when each gap lies on one face. Otherwise the mesh of
// the same part, which has no such gap, is cut: its contours replace the
// layer's when every chain of it closes. Otherwise the layer keeps the
// kernel's contours and is reported.
void GeomVuvezaProvider::MendOpenSection(SectionDraft& draft) {
    if (BridgeOpenSection(draft)) return;
    int32_t open = 0;
    std::vector<Polygon2D> mesh;
    bool coarse = false;
    if (faceMesh_ != nullptr && sectionTolerance_ >= kLooseMeshDeflection && EnsureLooseMesh()) {
        // The fine mesh a layer with loose edges is cut from (and the
        // triangle-only faces of a mixed part beside it), once per run.
        mesh = SliceLooseMeshAtZ(draft.z, &open);
        coarse = looseMeshCoarse_;
    } else {
        EnsureTriangulation();
        mesh = SliceTrianglesAtZ(shape_, draft.z, SectionProgressFn(), &open);
        coarse = fallbackMeshCoarse_;
    }
    const bool mended = open == 0 && !mesh.empty();
    // Closed by a mesh coarser than the outlines' tolerance (a large part),
    // the layer keeps that mesh's outline, which still has its body, and is
    // judged against the solid.
    if (mended && coarse) mendFailed_ = true;
    Warn(plat::FormatWin(LoadResString(mended ? 45116 : 45117), draft.z, draft.openWires));
    const std::string params = plat::CFormat(
        "{\"z\":%.4f,\"openWires\":%d,\"meshContours\":%d,\"meshOpen\":%d,\"mended\":%d}", draft.z,
        draft.openWires, static_cast<int>(mesh.size()), open, mended ? 1 : 0);
    OrvoLogService::Instance().Debug(
        "Engraving", "GeomCore.SectionOpen",
        plat::FormatWin(LoadResString(mended ? 45116 : 45117), draft.z, draft.openWires).c_str(),
        params.c_str());
    if (mended) draft.contours = std::move(mesh);
    if (!mended) mendFailed_ = true;
}

// On sewn free-form surfaces whose edges lie off their parameter curves the
// kernel can return section edges with tolerances near a millimetre, whose
// curves stand that far off the part, while every wire closes: the layer's
// outline is then wrong by a band along those edges (1 to 2 % of its area
// on the sample bearing) and nothing else shows it. The faces' own
// intersection curves do not mend it, as the edges' end points stand off them
// too. Such a layer is cut from a fine mesh of the part instead when every
// chain of that cut closes; otherwise it keeps the kernel's contours and is
// reported. A layer that also lost a wire goes through MendOpenSection alone.
std::vector<Polygon2D> GeomVuvezaProvider::SliceLooseMeshAtZ(double z, int32_t* openChains) const {
    std::vector<Polygon2D> mesh = SliceTrianglesAtZ(looseMesh_, z, SectionProgressFn(), openChains);
    if (!mesh.empty() && !meshFaces_.IsNull()) {
        int32_t openBeside = 0;
        for (Polygon2D& c : SliceTrianglesAtZ(meshFaces_, z, SectionProgressFn(), &openBeside))
            mesh.push_back(std::move(c));
        *openChains += openBeside;
    }
    return mesh;
}

void GeomVuvezaProvider::MendLooseSection(SectionDraft& draft) {
    int32_t open = 0;
    std::vector<Polygon2D> mesh;
    // A mesh coarser than asked (a large part) stands further off the part
    // than the kernel's loose edges: the layer keeps the kernel's contours.
    if (EnsureLooseMesh() && !looseMeshCoarse_) mesh = SliceLooseMeshAtZ(draft.z, &open);
    const bool mended = open == 0 && !mesh.empty();
    const std::wstring text = plat::FormatWin(LoadResString(mended ? 45148 : 45149), draft.z,
                                              draft.looseEdges, draft.looseTolerance);
    Warn(text);
    const std::string params = plat::CFormat(
        "{\"z\":%.4f,\"looseEdges\":%d,\"tolerance\":%.4f,\"meshContours\":%d,\"meshOpen\":%d,"
        "\"mended\":%d}",
        draft.z, draft.looseEdges, draft.looseTolerance, static_cast<int>(mesh.size()), open,
        mended ? 1 : 0);
    OrvoLogService::Instance().Debug("Engraving", "GeomCore.SectionLoose", text.c_str(),
                                     params.c_str());
    if (mended) draft.contours = std::move(mesh);
    if (!mended) mendFailed_ = true;
}

std::vector<Polygon2D> GeomVuvezaProvider::SliceBRepAtZ(double z, const SectionProgressFn& progress,
                                                        const SectionKernelSource& kernelSource,
                                                        SectionDraft& draft) const {
    std::vector<Polygon2D> contours;
    int32_t* openWires = &draft.openWires;
    std::vector<Polygon2D>* openChains = &draft.openChains;
    *openWires = 0;
    openChains->clear();
    draft.looseEdges = 0;
    draft.looseTolerance = 0.0;
    if (faceMesh_ != nullptr && !kernelOnly_) {
        SectionCutWatch watch;
        watch.cancel = cancel_;
        watch.look = cutLook_;
        if (faceMesh_->CutAtZ(z, contours, watch)) return contours;
        // Given up at a cancel: the layer is no one's, so the kernel is not
        // asked for it either.
        if (SectionCutCancelled(cancel_)) return contours;
    }
    // The cutting face covers the part's own XY extent with a margin, so a
    // part far from the world origin is met as surely as one on it.
    const double w = worldWidth_, h = worldHeight_;
    const bool extentOk = std::isfinite(originX_) && std::isfinite(originY_) && std::isfinite(w) &&
                          std::isfinite(h) && w >= 0.0 && h >= 0.0 && w < 1e12 && h < 1e12;
    SectionRect rect;
    if (extentOk) {
        const double margin = std::max(10.0, 0.1 * std::max(w, h));
        rect = {originX_ - margin, originX_ + w + margin, originY_ - margin, originY_ + h + margin};
    } else {
        const double a = 10.0 * std::max({w, h, 10.0});
        rect = {-a, a, -a, a};
    }
    const TopoDS_Face face = SectionCuttingFace(z, rect);
    if (face.IsNull()) return contours;

    // Only what the plane meets is cut; large compounds child by child: one
    // failing child costs only its own edges, and the progress moves.
    const SectionKernel& kernel = kernelSource();
    if (kernel.IsNull()) return contours;
    const std::vector<TopoDS_Shape> cuts = kernel.ShapesAt(z);
    Handle(TopTools_HSequenceOfShape) edges = new TopTools_HSequenceOfShape();
    SectionOutcome outcome;
    if (kernel.ChildByChild()) {
        const int children = static_cast<int>(cuts.size());
        if (progress) progress(0.0);
        const int every = std::max(1, children / 100);
        for (int i = 0; i < children && !SectionCutCancelled(cancel_); ++i) {
            SectionCutShape(cuts[static_cast<size_t>(i)], face, edges,
                            cancel_);  // a failing child only loses its edges
            if ((i + 1) % every == 0 && progress) progress((i + 1) * 0.9 / children);
        }
        if (progress) progress(0.9);
    } else if (!cuts.empty()) {
        outcome = SectionCutShape(cuts.front(), face, edges, cancel_);
    }
    // A cut a cancel stopped is no layer's: nothing of it is joined or told.
    if (SectionCutCancelled(cancel_)) return contours;
    for (Standard_Integer i = 1; i <= edges->Length(); ++i) {
        const double tol = BRep_Tool::Tolerance(TopoDS::Edge(edges->Value(i)));
        if (tol <= kLooseEdgeTolerance) continue;
        ++draft.looseEdges;
        draft.looseTolerance = std::max(draft.looseTolerance, tol);
    }
    // The edges of all children are joined together: a contour may run over
    // several children (a compound of faces), and an edge alone is rarely one.
    if (outcome.status == SectionStatus::Done)
        outcome = SectionJoinGuarded(edges, joinTolerance_, sectionTolerance_, contours, *openWires,
                                     *openChains);
    switch (outcome.status) {
        case SectionStatus::Done:
            break;
        case SectionStatus::NotDone:
            Warn(LoadResString(45109));
            break;
        case SectionStatus::KernelFailure:
            Warn(L"[GeomVuveza] SliceAtZ Z=" + SectionNumberText(z) + LoadResString(45110) +
                 outcome.failure);
            break;
        case SectionStatus::OtherFailure:
            Warn(LoadResString(45111));
            break;
    }
    return contours;
}

void GeomVuvezaProvider::EnsureTriangulation() {
    if (meshingTried_) return;
    meshingTried_ = true;
    if (ShapeHasTriangulation(shape_)) return;
    Warn(LoadResString(45106));
    // Given up, the shape keeps no triangles: its cut is then empty and the
    // layer is judged against the part's solids, never cut from half a mesh.
    MeshForCut(shape_, kFallbackMeshDeflection, kFallbackMeshAngle, fallbackMeshCoarse_);
}

bool GeomVuvezaProvider::PlaneBeyondPart(double z) const {
    return meshFaces_.IsNull() && faceMesh_ != nullptr && faceMesh_->Beyond(z);
}

std::vector<Polygon2D> GeomVuvezaProvider::SliceMeshAtZ(double z,
                                                        const SectionProgressFn& progress) {
    return SliceTrianglesAtZ(shape_, z, progress);
}

SectionKernel GeomVuvezaProvider::KernelCopy() const {
    if (meshOnly_) return SectionKernel();
    return kernel_.Copy();
}

SectionDraft GeomVuvezaProvider::DraftLayer(int32_t layer,
                                            const SectionKernelSource& kernel) const {
    std::vector<std::wstring> warnings;
    SectionDraft draft;
    {
        WarningCapture capture(warnings);
        draft = DraftSection(SectionZ(layer), SectionProgressFn(), kernel);
    }
    draft.warnings = std::move(warnings);
    return draft;
}

std::vector<Polygon2D> GeomVuvezaProvider::SliceTrianglesAtZ(const TopoDS_Shape& shape, double z,
                                                             const SectionProgressFn& progress,
                                                             int32_t* openChains) const {
    std::vector<MeshSegment> segs;
    // Segments of the cut at zc into segs; true when a node lies on the plane.
    const auto collect = [&](double zc) {
        segs.clear();
        bool touched = false;
        if (meshIndex_ != nullptr && shape.IsSame(shape_)) {
            int64_t first = 0, last = 0;
            const int64_t bucket = meshIndex_->Range(zc, first, last);
            const int64_t total = bucket < 0 ? 0 : meshIndex_->count[static_cast<size_t>(bucket)];
            // A triangle gives at most one segment: room for all at once, with
            // no copy as the list grows (and no freed copies left to the
            // allocator of a thread that cuts layer after layer).
            segs.reserve(static_cast<size_t>(total));
            const int64_t step = progress && total > 0 ? std::max<int64_t>(200, total / 100) : 0;
            if (progress) progress(0.0);
            int64_t visited = 0;
            for (int64_t m = first; m < last; ++m) {
                gp_Pnt p1, p2, p3;
                meshIndex_->Corners(meshIndex_->members[static_cast<size_t>(m)], p1, p2, p3);
                int64_t b0 = 0, b1 = 0;
                meshIndex_->BucketsOf(p1, p2, p3, b0, b1);
                if (bucket < b0 || bucket > b1) continue;  // in the group, not in this bucket
                touched = touched || MeshTriangleTouches(p1, p2, p3, zc);
                MeshSegment seg;
                if (CutTriangleAtZ(p1, p2, p3, zc, seg)) segs.push_back(seg);
                ++visited;
                if (step > 0 && visited % step == 0)
                    progress(static_cast<double>(visited) / static_cast<double>(total));
            }
        } else {
            segs.reserve(4096);
            int64_t total = 0, step = 0;
            if (progress) {
                for (TopExp_Explorer ex(shape, TopAbs_FACE); ex.More(); ex.Next()) {
                    TopLoc_Location loc;
                    const Handle(Poly_Triangulation)& tri =
                        BRep_Tool::Triangulation(TopoDS::Face(ex.Current()), loc);
                    if (!tri.IsNull()) total += tri->NbTriangles();
                }
                progress(0.0);
                step = total > 0 ? std::max<int64_t>(200, total / 100) : 0;
            }

            int64_t visited = 0;
            for (TopExp_Explorer ex(shape, TopAbs_FACE); ex.More(); ex.Next()) {
                TopLoc_Location loc;
                const Handle(Poly_Triangulation)& tri =
                    BRep_Tool::Triangulation(TopoDS::Face(ex.Current()), loc);
                if (tri.IsNull() || tri->NbTriangles() < 1) continue;
                const gp_Trsf t = loc.Transformation();
                const bool moved = !loc.IsIdentity();
                for (Standard_Integer k = 1; k <= tri->NbTriangles(); ++k) {
                    Standard_Integer n1 = 0, n2 = 0, n3 = 0;
                    tri->Triangle(k).Get(n1, n2, n3);
                    gp_Pnt p1 = tri->Node(n1), p2 = tri->Node(n2), p3 = tri->Node(n3);
                    if (moved) {
                        p1.Transform(t);
                        p2.Transform(t);
                        p3.Transform(t);
                    }
                    touched = touched || MeshTriangleTouches(p1, p2, p3, zc);
                    MeshSegment seg;
                    if (CutTriangleAtZ(p1, p2, p3, zc, seg)) segs.push_back(seg);
                    ++visited;
                    if (step > 0 && visited % step == 0)
                        progress(static_cast<double>(visited) / static_cast<double>(total));
                }
            }
        }
        return touched;
    };
    // On a level of the mesh (a node on the plane) the layer is the material
    // just below the plane, as for a B-Rep part.
    double plane = z;
    for (int move = 0; collect(plane) && move < kMeshLevelMoves; ++move) plane -= kMeshLevelDrop;
    if (progress) progress(1.0);
    if (segs.empty()) return {};

    int32_t open = 0;
    std::vector<Polygon2D> contours = ChainMeshSegments(segs, joinTolerance_, &open);
    if (openChains != nullptr)
        *openChains = open;
    else if (open > 0)
        Warn(L"[GeomVuveza] Z=" + SectionNumberText(z) + LoadResString(45113) +
             std::to_wstring(open) + LoadResString(45114));
    return contours;
}
