#pragma once
// The tolerances a part's edges and vertices carry, fitted to its geometry
// before it is cut into layers, and the Z ranges its solids span.
//
// In:  a B-Rep part in world coordinates (the analysis' own copy).
// Out: the shape to cut (the part itself, or a copy whose tolerances are what
//      its geometry needs), and per solid the Z range a layer plane must find
//      material in.
//
// A careless exporter writes tolerances of millimetres on exact geometry (a
// 5 mm sphere whose seam and poles claim 10 mm). The kernel's section then
// places its edges anywhere within that distance and the meshes of the part
// fold, so layers come out as slivers, short, or empty. The geometry itself
// is sound: a copy whose tolerances are what its curves and surfaces need
// cuts as well as a part written with care. A tolerance the geometry does
// need (a sewn edge standing off a face) is kept, and the section's own
// checks of open and loose edges deal with it.
#if defined(wxVERSION_NUMBER) && defined(ORVO_CORE_BUILD)
#error "engraving/geomcore is a core library: no wx here"
#endif

#include <TopoDS_Shape.hxx>

#include <cstdint>
#include <vector>

// mm: the provider refits an edge or vertex tolerance above this or above
// kToleranceFitLayerShare of a layer, whichever is larger. Below, the
// section's own checks deal with a loose edge (above 0.05 mm the kernel no
// longer vouches for an outline, and the layer is cut from a fine mesh); far
// above, that mesh folds too.
constexpr double kToleranceFitLimit = 0.05;
constexpr double kToleranceFitLayerShare = 0.5;

// What FitLargeTolerances found and did.
struct ToleranceFit {
    bool fitted = false;  // the shape returned is a refitted copy
    double before = 0.0;  // mm, the largest edge or vertex tolerance of the part
    double after = 0.0;   // mm, the same in the shape returned
    // Degenerated edges (points in space) whose curves on their faces run
    // farther than the limit from their point: a seam written as a point.
    int32_t spanningPointEdges = 0;
};

// The largest tolerance of an edge or a vertex of the shape (0 for none), mm.
double LargestEdgeTolerance(const TopoDS_Shape& shape);

// `shape` itself when no edge or vertex tolerance exceeds `limit` (mm), when
// no refit lowers the largest one, or when some face has no surface (its
// triangles would not survive the copy); else a copy (geometry copied, the
// part untouched) in which each edge and vertex tolerance of the faces'
// boundaries above `limit` is lowered to what its geometry needs, where
// that is less than half of it (edges of loose wires stay as they are).
// Kernel failures give `shape` itself.
TopoDS_Shape FitLargeTolerances(const TopoDS_Shape& shape, double limit, ToleranceFit& fit);

// mm: the Z ranges of the shape's solids, each shrunk by `margin` at both
// ends (ranges left empty are dropped). A horizontal plane strictly inside
// one of them cuts material: a layer there cannot be empty.
constexpr double kSolidRangeMargin = 1e-3;  // mm, what the provider shrinks the ranges by
struct SolidZRange {
    double zMin = 0.0, zMax = 0.0;
};
std::vector<SolidZRange> SolidZRanges(const TopoDS_Shape& shape, double margin);

// True when z lies inside one of the ranges.
bool PlaneInsideSolid(const std::vector<SolidZRange>& ranges, double z);
