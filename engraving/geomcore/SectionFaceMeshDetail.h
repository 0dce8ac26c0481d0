#pragma once
// What the face-mesh cut's files share: its distances, the keys of its
// crossings and the numbering of the meshed shape. Only SectionFaceMesh*.cpp
// include it.
#include <TopTools_IndexedDataMapOfShapeListOfShape.hxx>
#include <TopTools_IndexedMapOfShape.hxx>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <thread>
#include <utility>

#include "engraving/geomcore/SectionFaceMesh.h"

struct IMeshTools_Parameters;
class Message_ProgressRange;

// The meshed shape's faces and edges, numbered once.
struct SectionFaceMesh::Shapes {
    TopTools_IndexedMapOfShape faces, edges;
    TopTools_IndexedDataMapOfShapeListOfShape edgeFaces;
};

namespace facemesh {

// mm: a mesh node this close to the plane leaves it unclear which side the
// node is on, so the layer is left to the kernel.
constexpr double kNodeReach = 1e-7;
// mm: a crossing moved onto a curve or surface counts as on the plane when
// its height is this close to it.
constexpr double kOnPlane = 1e-7;
// mm beyond the edge's tolerance: two faces' polygons of one edge agree when
// their nodes lie this close (the end nodes sit on the vertices, which may
// stand a little off the curve's ends).
constexpr double kPolygonAgree = 0.01;
// mm: consecutive points of a loop closer than this are one point.
constexpr double kSamePoint = 1e-6;
// mm: the longest back-step dropped from a loop (DropFolds).
constexpr double kFold = 0.02;
// mm: the longest back-step dropped from loops that would otherwise cross.
// On a nearly level face a loosely sewn edge's tolerance becomes a step
// along the plane many times as long: a crossing on the edge's curve and
// its neighbour on the face come out in the wrong order by a tenth of a
// millimetre where the face rises 1 in 20.
constexpr double kCrossingFold = 0.2;
// mm: a piece's middle standing off its chord by more than this is kept.
constexpr double kChordStandOff = 0.005;
// How far from a piece's parameter chord, in lengths of that chord, its
// middle is sought. A face's parameters can stretch very differently along u
// and v (an angle and a length on a cone): the section's middle can then
// lie several chord lengths off in parameters while it stands off the chord
// in XY by a fraction of a millimetre. A middle that stands off by more than
// the chord's own length is still taken for another piece's curve.
constexpr double kMiddleReach = 4.0;
// Levels of middles per piece, each taken only while the piece still stands
// off its chords: a piece across a coarse triangle where the section turns
// tightly needs more than a few.
constexpr int kSubdivisions = 8;
constexpr int kCurveSteps = 12;   // Newton or bisection steps on an edge's curve
constexpr int kSurfaceSteps = 5;  // Newton steps on a surface
// The most crossings on slits a layer bridges; more, and the layer is left
// to the kernel (its pairing by distance is quadratic).
constexpr size_t kMostSlitEnds = 256;
constexpr int kChordSteps = 30;  // Newton or bisection steps along a parameter chord
// Units of a layer cut's work between two looks at the cancel
// (SectionCutWatch). A look is one relaxed atomic load and a unit takes
// from a few nanoseconds (two loop sides compared) to a few microseconds (a
// crossing's Newton steps), so a raised cancel is seen within milliseconds
// and the looks cost nothing.
constexpr int64_t kCutLookEvery = 2048;
// mm: a face's surface reaching this far above or below its triangles in Z
// makes the band between the two unsure.
constexpr double kUnsure = 1e-6;
// Triangles of a face vouched for between two looks at the set-up's stop.
constexpr size_t kVouchStopEvery = 256;
// Of the set-up's progress, the mesher's share; indexing and vouching for
// the faces the rest.
constexpr double kMesherShare = 0.8;
// The mesh's size budget, in estimated triangles: over the whole part, and
// in one face (the mesher's own working memory grows faster than its
// output on one large face: about 250 MB at 60,000 triangles, 1.7 GB at
// 250,000). Within both the set-up stays well under 1 GiB.
constexpr double kTriangleBudget = 2.0e6;
constexpr double kFaceTriangleBudget = 8.0e4;
// The estimated triangles in one sphere, torus or cone face past which the
// kernel's Delaunay of it slows per node (SectionFaceMesh::EstimateTriangles).
constexpr double kLargeRoundFaceTriangles = 1.0e4;
// mm: the part's diagonal past which its faces' budget shrinks (FitBudget).
// A torus 500 m across, at the full face budget, spends 5 to 12 s in the
// kernel's first triangulation without a break (a cancel waits that long
// for the mesh to stop); at a fiftieth of the budget, under a second.
constexpr double kFaceBudgetSpan = 1.0e5;
// The program's resident size the set-up may reach, bytes: the program's
// budget less what the run needs after it (the face mesh's result, the
// hatch texts held and made ahead, the run dialog's preview). The triangle
// budget above does not bound the mesher's working memory: its Delaunay
// keeps every circle it ever made in a grid, and how many it makes depends
// on the face's size as well as on its triangles (a torus meshed into the
// same 118,000 triangles takes 0.4 GB at 5 m across, 1 GB at 50 m and
// 3.2 GB at 500 m), and faces are meshed side by side. So the working memory is planned within
// the room under this ceiling before the mesher starts, and the resident
// size is watched while it runs: past the ceiling the mesh is given up and
// the layers are left to the kernel. One ceiling whatever the program held
// before: a program that starts high has less room, never more.
constexpr double kResidentCeiling = 768.0 * (1 << 20);
// Under the address sanitizer most of the resident size is its shadow and
// quarantine: there the set-up may add this much to the size at its start.
constexpr double kResidentAllowance = 512.0 * (1 << 20);
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kResidentCeilingHolds = false;
#else
constexpr bool kResidentCeilingHolds = true;
#endif
// The kernel mesher's working memory on large free-form faces grows faster
// than their triangles: the two faces of a 25 m slab of degree 25, at about
// 36,000 estimated triangles in all, took 0.38 GB; at 144,000, 2.5 GB and
// two minutes (its initial grid of the surface and the Delaunay's circles;
// the kernel holds every face's until the whole mesh is made, whether the
// faces are meshed side by side or one after another). So the free-form
// faces of kLargeFaceTriangles or more are planned within kMesherRoomShare
// of the room under the ceiling, by bytes = kFreeFormMesherBytes ·
// (triangles / kFreeFormMesherTriangles)^kFreeFormMesherGrowth; the rest of
// the room is for the other faces and the face mesh's own index. Analytic
// faces other than tori (TorusMesherBytes, planned within the same share),
// and free-form faces under kLargeFreeFormSpan across (mm), take far less
// for their triangles and are left to the watch.
constexpr double kFreeFormMesherBytes = 0.38 * (1 << 30);
constexpr double kFreeFormMesherTriangles = 3.6e4;
constexpr double kFreeFormMesherGrowth = 1.35;
constexpr double kLargeFaceTriangles = 4.0e3;
constexpr double kLargeFreeFormSpan = 1000.0;
constexpr double kMesherRoomShare = 0.6;
// The fit is of slabs of degree 25; one of degree 3 at the same triangles
// took up to a tenth more: what the set-up is costed at, over the fit.
constexpr double kFreeFormMesherSpread = 1.15;
inline double FreeFormMesherBytes(double triangles) {
    return kFreeFormMesherBytes *
           std::pow(triangles / kFreeFormMesherTriangles, kFreeFormMesherGrowth);
}
// The set-up's memory besides the mesher's on each face, per planned
// triangle: the triangulation the mesher leaves on the copy, the face
// mesh's own nodes, triangles and Z index, and the cut's own mesh of the
// part (a sample motor of 600,000 estimated triangles in small faces peaks
// at 90 MB in all; 1,000 spheres 10 mm across at 1.8 million, 260 MB over
// the program's size, 95 bytes a triangle besides their faces').
constexpr double kSetUpBytesPerTriangle = 100.0;
// The kernel mesher meshes faces side by side, one a thread, and gives
// back a face's working memory (its Delaunay's circles) once the face is
// meshed: the faces meshed at one time (this machine's threads, within
// bounds) hold theirs together, the rest of the faces' comes and goes
// (every face's costed and summed, a sample motor, bottle and cooker of
// 40 to 220 small faces were costed 5 to 11 times their peaks).
inline size_t FacesMeshedAtOnce() {
    const unsigned threads = std::thread::hardware_concurrency();
    return std::clamp<size_t>(threads == 0 ? 8 : threads, 4, 16);
}
// The kernel mesher's working memory on one face other than a large
// free-form one grows faster than its triangles, as on those (its Delaunay
// keeps every circle it made in a grid): measured over the program's size
// before the set-up, about 210 MB on one sphere face of 72,000 estimated
// triangles 5 m across, 110 MB on a cone 5 m across. Such faces take the
// same at any size for the same triangles: a sphere 200 mm across at
// 0.005 mm chords peaks as one 5 m across at 0.13 mm.
constexpr double kFaceMesherBytes = 220.0 * (1 << 20);
constexpr double kFaceMesherTriangles = 7.2e4;
inline double FaceMesherBytes(double triangles) {
    return kFaceMesherBytes *
           std::pow(std::max(0.0, triangles) / kFaceMesherTriangles, kFreeFormMesherGrowth);
}
// A torus face takes more, and more the larger the part, at the same
// triangles. The kernel meshes it on a grid of rows along and round the
// tube, four triangles a pair of rows (TorusMeshTriangles: within 2 % of
// the triangles made on tori whose tube's radius is 5 to 20 % of their
// outer width), which the face estimate the plan fits by counts short on
// a fat tube. Measured over the program's size (the set-up's mesher alone,
// 2026-12-16): tori of a tube's radius an eighth of their width, meshed into
// 118,000 triangles at the face budget, took 219 MB at 0.6 m across,
// 291 MB at 2 m, 355 MB at 4.5 m, 475 MB at 10 m, 646 MB at 20 m and
// 1.05 GB at 60 m; at 3 m, tubes of 5, 12.5, 16 and 20 % took 90, 317,
// 505 and 874 MB (63,000 to 176,000 triangles, 0.87 to 2.4 times the
// face estimate); made coarser, the same tori took about as much a
// triangle. So a torus' is kTorusMesherBytes per kTorusMesherTriangles
// made, times the made over the estimated by kTorusMeshShare to the
// kTorusShareGrowth power, times (part's diagonal / kTorusSpan) to the
// kTorusGrowth power, the last at least kTorusLeastGrowth (below about
// 1.4 m its growth flattens): 0.98 to 1.19 times those 28 runs (a thin
// tube 20 m across 1.28). By the face estimate alone, every torus of 2 to
// 10 m at the face budget was costed at 227 MB whatever its tube.
constexpr double kTorusMesherBytes = 470.0 * (1 << 20);
constexpr double kTorusMesherTriangles = 1.18e5;
constexpr double kTorusMeshShare = 1.63;
constexpr double kTorusShareGrowth = 1.2;
constexpr double kTorusSpan = 1.0e4;
constexpr double kTorusGrowth = 0.35;
constexpr double kTorusLeastGrowth = 0.5;
// `made`: the face's triangles by its rows (TorusMeshTriangles);
// `estimated`: the face estimate's; `span`: the diagonal (mm) of the
// torus' part.
inline double TorusMesherBytes(double made, double estimated, double span) {
    const double grown =
        std::max(kTorusLeastGrowth, std::pow(std::max(0.0, span) / kTorusSpan, kTorusGrowth));
    const double t = std::max(0.0, made);
    return kTorusMesherBytes * (t / kTorusMesherTriangles) *
           std::pow(t / std::max(1.0, estimated) / kTorusMeshShare, kTorusShareGrowth) * grown;
}
// A plane's triangles are all its boundary's: the kernel meshes it by a
// Delaunay over its edges' nodes alone. On a plane with many holes that
// Delaunay's working memory grows far faster than its triangles, and
// faster than on any curved face: the circles it makes across the gaps
// between holes are large, and every one it ever made stays in its grid.
// Measured on plates drilled with a grid of holes (bytes per holed face,
// over the triangles its edges are estimated at): round holes 77 MB at
// 8,400, 411 MB at 27,000 and 2.3 GB at 86,000 (the two faces of a plate of
// 1,024 holes took the program to 4.6 GB); square holes, whose few nodes
// leave longer gaps, 108 MB at 8,200 and 354 MB at 24,000. So a plane with
// kHoledPlaneTriangles or more on its edges (and fewer holes than are
// meshed apart, below) is costed by whichever of the two fits is higher,
// with kHoledPlaneSpread over it, and planned within the mesher's share of
// the room as the large free-form faces are.
constexpr double kHoledPlaneTriangles = 4.0e3;
constexpr double kHoledPlaneSpread = 1.2;
inline double HoledPlaneMesherBytes(double triangles) {
    constexpr double kMb = 1 << 20;
    const double t = std::max(0.0, triangles);
    const double closeNodes = 411.0 * kMb * std::pow(t / 2.7e4, 1.5);
    const double sparseNodes = 354.0 * kMb * std::pow(t / 2.4e4, 1.1);
    return kHoledPlaneSpread * std::max(closeNodes, sparseNodes);
}
// The kernel mesher's parameters for chords of `fit` (a plan's fit), as the
// set-up meshes with them; `parallel`: the mesher may use threads of its own.
IMeshTools_Parameters MesherParameters(const SectionFaceMesh::Fineness& fit, bool parallel);
// The kernel mesher over the whole of `shape` in place, as the set-up runs
// it: its planes with many holes apart first (document/HoledPlaneMesher.h).
void RunFaceMesher(const TopoDS_Shape& shape, const IMeshTools_Parameters& params,
                   const Message_ProgressRange& range);
// How far through its range the kernel's incremental mesher reports before
// it ends: it keeps a fifth of its range for steps it never reports (a
// sphere, torus, box or drilled plate: 0.80-0.81 at its last report).
constexpr double kIncrementalMesherReach = 0.81;
// The same for RunFaceMesher on `shape`, whose planes with many holes are
// meshed apart first (half its range, reported whole).
double FaceMesherReach(const TopoDS_Shape& shape);
// The set-up's progress (0..kMesherShare) at a report of RunFaceMesher at
// `position` of its range, for a mesher that reaches `reach`: the mesh's
// share ends as the mesh does.
inline double MesherProgress(double position, double reach) {
    return kMesherShare * std::clamp(reach > 0.0 ? position / reach : position, 0.0, 1.0);
}
// A plane with kHoledPlaneApartHoles holes or more is meshed apart by
// Delabella (document/HoledPlaneMesher.h), one such face at a time, whose
// working memory grows as the face's edges and triangles do. Measured on
// the holed face of plates drilled with a grid of holes at the finest
// chords (the peak's growth over its triangles made, its edges): round
// holes 17 MB at 8,600 and 104, 163 MB at 86,000 and 1,004, 504 MB at
// 258,000 and 3,004; square holes 7 MB at 600 and 404, 52 MB at 6,000 and
// 4,004, 147 MB at 18,000 and 12,004: about 12.5 KB an edge and 1.8 KB a
// triangle, costed with kHoledPlaneSpread over it.
constexpr double kDelabellaEdgeBytes = 12.5 * 1024.0;
constexpr double kDelabellaTriangleBytes = 1.8 * 1024.0;
inline double DelabellaPlaneBytes(double triangles, double edges) {
    return kHoledPlaneSpread * (kDelabellaEdgeBytes * std::max(0.0, edges) +
                                kDelabellaTriangleBytes * std::max(0.0, triangles));
}
// Triangle entries of the Z index per triangle, at most: a coarse mesh of a
// tall part in thin buckets would list each triangle in hundreds of them.
constexpr double kIndexEntriesPerTriangle = 8.0;

// The room a face mesh is planned in, bytes, from the room under the
// set-up's ceiling now (ResidentCeiling::Room). The plan's chords follow the
// room, and the size a program holds when a set-up starts moves by
// megabytes from one run to the next: planned in that room as it is, the
// same part was meshed a little differently on every run, and its section
// outlines and the files' coordinates moved with the mesh. So a program up
// to kUsualProgramBytes gets one room, whatever it holds (the same mesh,
// the same files); past that, the room is taken down to a rung of a fixed
// ladder (each rung 1/sqrt(2) of the one above), so the mesh still fits
// and only a move across a rung changes it. 0 for no room; an infinite room
// stays infinite.
constexpr double kUsualProgramBytes = 256.0 * (1 << 20);
double PlanningRoom(double room);

// The resident-size ceiling of one set-up (kResidentCeiling, or
// kResidentAllowance over the size at its start where the ceiling does not
// hold), read at most every few milliseconds from any thread; once passed
// it stays passed.
class ResidentCeiling {
public:
    ResidentCeiling();
    bool Passed() const;
    // Bytes left under the ceiling now; infinite when there is none.
    double Room() const;

private:
    double ceiling_ = 0.0;  // bytes; 0: no ceiling
    mutable std::atomic<int64_t> lastRead_{0};
    mutable std::atomic<bool> passed_{false};
};

// A crossing's identity: the boundary segment it lies on (top bit set), or
// the two global nodes of the face-inner mesh edge (lower number first).
inline uint64_t InnerKey(int32_t a, int32_t b) {
    if (a > b) std::swap(a, b);
    return (static_cast<uint64_t>(static_cast<uint32_t>(a)) << 32) | static_cast<uint32_t>(b);
}
inline uint64_t BoundaryKey(int32_t segment) {
    return (uint64_t{1} << 63) | static_cast<uint32_t>(segment);
}
inline bool IsBoundaryKey(uint64_t key) {
    return (key >> 63) != 0;
}

}  // namespace facemesh
