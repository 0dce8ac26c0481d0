#pragma once
// A B-Rep part's layer cut without the kernel's boolean section: the part's
// faces meshed finely once per run, and at each Z their triangles cut and
// every crossing moved onto the exact geometry (onto the edge's own curve
// where the plane crosses a face boundary, onto the face's surface inside a
// face). The two faces of an edge share that edge's mesh polygon, so the
// pieces of a cut join into loops by which mesh edge they cross, never by
// distance: a gap between loosely sewn faces cannot open or close a loop.
// Only where the sewing left a slit (an edge that one face alone lists) do
// the loose ends meet by distance, nearest first, bridged by a straight
// piece as the kernel's open section wires are.
//
// In:  the shape the kernel would cut (faces that carry a surface), meshed
//      once with the given chord deflection (mm) and angles (rad).
// Out: per Z the closed loops in XY (mm, world coordinates, first point not
//      repeated, in no particular orientation), or a refusal when the cut
//      cannot be vouched for: a mesh node within reach of the plane, a
//      crossing that does not pair up (a non-manifold edge, two faces whose
//      meshes disagree along their edge, a slit's end with no other within
//      the join), loops that cross, a loop that folds away to nothing, an
//      edge of no face (a loose wire) spanning the plane, a plane within a
//      Z band where some face's mesh was not shown to follow its surface
//      (below), or nothing cut at all. The caller then takes the kernel's
//      section.
//
// A face's mesh vouches for the planes it crosses only where it follows the
// surface in Z: each triangle's patch of surface is sampled (more densely on
// free-form faces with many poles than on analytic ones), and the face's
// exact Z range is taken from its geometry. Where the surface reaches above
// or below its triangles (a dip between the nodes, the top of a torus
// between two rows of nodes), the band between the two is refused: a
// plane there may cross the surface where no triangle crosses it.
//
// The mesh has a size budget: its triangle count is estimated from each
// face's area and curvature before it is made, and past the budget the
// chords are made longer (the crossings still go onto the exact geometry,
// and the vouching above refuses where the coarser mesh no longer follows
// the surface) or, past the coarsest that is worth it, no mesh is made.
// Its memory has one ceiling for the program as a whole, not a growth
// from wherever the program stood: the kernel mesher's working memory is
// planned within the room left under it before the mesher starts (its
// first triangulation of a face cannot be stopped halfway), and the
// resident size is watched against it while the mesher runs.
//
// Read-only once built: any number of threads cut the same one.
#if defined(wxVERSION_NUMBER) && defined(ORVO_CORE_BUILD)
#error "engraving/geomcore is a core library: no wx here"
#endif

#include <Geom_Curve.hxx>
#include <GeomAdaptor_Surface.hxx>
#include <Geom_Surface.hxx>
#include <TopoDS_Shape.hxx>
#include <gp_Pnt.hxx>
#include <gp_Trsf.hxx>
#include <gp_Vec.hxx>
#include <gp_XY.hxx>
#include <gp_XYZ.hxx>

#include <TopoDS_Edge.hxx>
#include <TopoDS_Face.hxx>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engraving/toolkit/Polygon2D.h"

// The face mesh's set-up as its caller follows it.
struct SectionFaceMeshWatch {
    std::atomic<double>* fraction = nullptr;  // 0..1, written on the meshing thread
    const std::atomic<bool>* cancel = nullptr;
    // Set when the set-up was given up because it passed its memory.
    std::atomic<bool>* overMemory = nullptr;
};

// How one layer's cut is followed: a cut of a part with thousands of holes
// runs seconds on a busy machine, so it looks at the run's cancel flag
// between its units of work (a triangle met, a crossing settled, a piece
// walked, a loop point or two loop sides compared), every few thousand of
// them, and gives up (false) once the flag is raised. `look`, when set, is
// called at each look with the cut's units so far, before the flag is read
// (a check raises its cancel there and counts the looks that follow).
struct SectionCutWatch {
    const std::atomic<bool>* cancel = nullptr;
    std::function<void(int64_t)> look;
};

namespace facemesh {
class ResidentCeiling;
}

class SectionFaceMesh {
public:
    // How finely the faces are meshed: chord deflection (mm) and the turn
    // between chords (rad), along the edges and inside the faces.
    struct Fineness {
        double deflection = 0.05;
        double angle = 0.1;
        double interiorDeflection = 0.05;
        double interiorAngle = 0.1;
    };

    // Meshes a copy of `shape` (its own triangles stay as they are) and
    // indexes the triangles by Z in steps of about layerHeight (mm). Null
    // when the shape has no face, a face has no surface or no triangles, or
    // the kernel fails. `parallel`: the mesher may use its own threads.
    // `slitJoin` (mm): how far apart two crossings on edges of one face only
    // (a slit the sewing left open) may lie to be joined by a straight
    // piece, as open section wires are joined; 0 leaves such a layer to the
    // kernel.
    // `watch`, when given, receives the set-up's progress and stops it (null
    // result) when its cancel flag rises.
    using Watch = SectionFaceMeshWatch;
    static std::unique_ptr<const SectionFaceMesh> Build(const TopoDS_Shape& shape,
                                                        const Fineness& fineness,
                                                        double layerHeight, bool parallel,
                                                        double slitJoin = 0.0,
                                                        const Watch& watch = Watch());

    // About how many triangles meshing `shape` with `fineness` gives, from
    // each face's area and largest curvature and each edge's length.
    static double EstimateTriangles(const TopoDS_Shape& shape, const Fineness& fineness);
    static double EstimateTriangles(const TopoDS_Shape& shape, const Fineness& fineness,
                                    double& largestFace);
    // The same, with the triangles the sphere, torus and cone faces have
    // past kLargeRoundFaceTriangles each, summed: the kernel's Delaunay of
    // such a face spends several times as long on each of those (its
    // search grid for the triangles' circles stays coarse as the face's
    // nodes grow), one face on one thread.
    static double EstimateTriangles(const TopoDS_Shape& shape, const Fineness& fineness,
                                    double& largestFace, double& largeRoundFaceTriangles);
    // The triangles the kernel mesher makes of `shape` with `fit`, as the
    // plan counts them: EstimateTriangles, where the chords are fitted by,
    // but a torus face by its rows where they count fewer (its curvature
    // over its area counted the sample bearing's fillets 2 to 8 times what
    // the mesher made).
    static double MeshTriangles(const TopoDS_Shape& shape, const Fineness& fit);
    static double MeshTriangles(const TopoDS_Shape& shape, const Fineness& fit, double& largestFace,
                                double& largeRoundFaceTriangles);
    // The fineness within `budget` triangles: `fineness` itself, or its
    // deflections made longer; false past the coarsest worth making.
    static bool FitBudget(const TopoDS_Shape& shape, double budget, Fineness& fineness);
    // The same with at most `faceBudgetMost` triangles in one face.
    // A raised `cancel` stops it between its rounds (false).
    static bool FitBudget(const TopoDS_Shape& shape, double budget, double faceBudgetMost,
                          Fineness& fineness, const std::atomic<bool>* cancel = nullptr);
    // What the kernel mesher is run with and what it is expected to take:
    // the set-up and the run's estimate both take it from PlanMesher, so the
    // estimate follows the bound the set-up keeps.
    struct MesherPlan {
        bool meshed = false;             // false: past the coarsest chords worth making, no mesh
        Fineness fit;                    // the chords the mesher is run with
        double triangles = 0.0;          // estimated, over the whole shape
        double freeFormTriangles = 0.0;  // of those, on large free-form faces
        // Of those, past kLargeRoundFaceTriangles in a sphere, torus or
        // cone face, summed over such faces (MeshTriangles).
        double largeRoundFaceTriangles = 0.0;
        // The set-up's working memory at its peak (the mesher's, and the
        // face mesh's index of its triangles), bytes.
        double bytes = 0.0;
        bool cancelled = false;  // the cancel stopped the plan (not meshed)
    };
    // The plan within the triangle budgets, with the large free-form faces',
    // the holed planes' and the tori's working memory each within the share
    // of `room` (bytes the set-up may still take; infinite when not
    // watched) the mesher may take, the chords made longer where it would
    // not be. A large part's plan takes seconds on a busy machine: a raised
    // `cancel` stops it at its next step.
    static MesherPlan PlanMesher(const TopoDS_Shape& shape, const Fineness& fineness, double room,
                                 const std::atomic<bool>* cancel = nullptr);
    // Makes `fit`'s chords coarser until the planes with many holes take at
    // most `most` bytes in the mesher; false past the coarsest worth making
    // or when `cancel` rises between its rounds.
    static bool FitHoledPlanes(const TopoDS_Shape& shape, double most, Fineness& fit,
                               const std::atomic<bool>* cancel = nullptr);
    // Makes `fit`'s chords coarser until the torus faces take at most
    // `most` bytes in the mesher (TorusMesherBytes; the faces meshed at one
    // time together); false past the coarsest worth making or when
    // `cancel` rises between its rounds.
    static bool FitTori(const TopoDS_Shape& shape, double most, Fineness& fit,
                        const std::atomic<bool>* cancel = nullptr);
    // The kernel mesher's working memory (bytes) on the torus faces of
    // `shape` meshed with `fit`: the largest of them meshed at one time.
    static double TorusBytes(const TopoDS_Shape& shape, const Fineness& fit);
    // The set-up's working memory at its peak (bytes) when `shape` is
    // meshed with `fit`, from each face's estimated triangles: the kernel
    // mesher's on each face (the large free-form faces' together) and what
    // the face mesh keeps per triangle.
    static double PlannedBytes(const TopoDS_Shape& shape, const Fineness& fit);
    // The kernel mesher's working memory (bytes) on the planes of `shape`
    // with many holes, meshed with `fit`: those meshed apart by Delabella
    // (document/HoledPlaneMesher.h) one at a time, the largest of them;
    // others with kHoledPlaneTriangles or more on their edges by the
    // default triangulation's cost, together.
    static double HoledPlaneBytes(const TopoDS_Shape& shape, const Fineness& fit);
    // Estimated triangles of the free-form faces of `shape` (B-spline and
    // Bézier surfaces) of kLargeFaceTriangles or more, whose working memory
    // in the kernel mesher grows faster than their triangles.
    static double LargeFreeFormTriangles(const TopoDS_Shape& shape, const Fineness& fineness);

    // Meshes the faces of `shape` in place, for a cut of its triangles, under
    // the same bounds as Build: the chords made longer until the estimate is
    // within the triangle budget, the program's resident size watched while
    // the kernel meshes (its working memory grows with a face's absolute
    // size, which the triangle budget cannot see), and `watch`'s cancel flag.
    // False when the mesh is given up (past the coarsest chords worth making,
    // past the memory, cancelled, or the kernel failed): the triangles it made
    // are then removed again, so no cut ever reads a half-made mesh; the
    // shape must have had none before. watch.overMemory is set when the
    // memory was why. `deflection` (may be null) receives the chords' (mm).
    static bool MeshWithinBounds(const TopoDS_Shape& shape, const Fineness& fineness, bool parallel,
                                 const Watch& watch = Watch(), double* deflection = nullptr);

    // The cut at z; false (loops cleared) when it cannot be vouched for or
    // `watch`'s cancel rose while it ran (no part of it is kept).
    bool CutAtZ(double z, std::vector<Polygon2D>& loops,
                const SectionCutWatch& watch = SectionCutWatch()) const;

    size_t TriangleCount() const { return tris_.size(); }
    // The mesh's chord deflection (mm) after the budget.
    double Deflection() const { return deflection_; }
    // True when z lies in a band that some face's mesh does not vouch for.
    bool Unsure(double z) const;
    // True when z lies above or below every triangle and every band not
    // vouched for, by more than the chords' deflection and the edges'
    // tolerances: no face of the meshed shape reaches the plane.
    bool Beyond(double z) const;

private:
    struct Face {
        Handle(Geom_Surface) surface;
        gp_Trsf trsf;  // surface to world
        bool moved = false;
        double edgeTolerance = 0.0;  // mm, the largest tolerance of its edges
    };
    struct Tri {
        int32_t n[3] = {0, 0, 0};  // global node numbers
        int32_t face = 0;
        // Per side k (node k to node k+1): the boundary segment it runs
        // along, or -1 inside the face.
        int32_t side[3] = {-1, -1, -1};
    };
    struct Edge {
        Handle(Geom_Curve) curve;  // null: the crossing stays linear
        gp_Trsf trsf;              // curve to world
        bool moved = false;
        int32_t first = 0;       // its first polygon node in edgeNodes_
        int32_t count = 0;       // polygon nodes
        bool sound = true;       // the faces' polygons agree
        double tolerance = 0.0;  // mm
        int32_t uses = 0;        // times a face lists it (a seam twice by one face)
    };

    // The faces' surfaces as one cut evaluates them, in world coordinates:
    // an adaptor per face met, whose cache of the surface's current span
    // makes the many evaluations close to one another cheap. One per cut,
    // on its thread (an adaptor's cache is its own state).
    class Surfaces {
    public:
        explicit Surfaces(const SectionFaceMesh& mesh) : mesh_(mesh) {}
        void D0(int32_t face, double u, double v, gp_Pnt& p);
        void D1(int32_t face, double u, double v, gp_Pnt& p, gp_Vec& du, gp_Vec& dv);

    private:
        GeomAdaptor_Surface& Of(int32_t face);
        const SectionFaceMesh& mesh_;
        std::unordered_map<int32_t, std::unique_ptr<GeomAdaptor_Surface>> adaptors_;
        int32_t lastFace_ = -1;
        GeomAdaptor_Surface* last_ = nullptr;
    };

    struct Shapes;  // the meshed shape's faces and edges, numbered
    struct Cut;     // one plane's pieces and crossings
    class CutStop;  // a cut's units of work and its looks at the cancel

    // Lists the meshed faces, their nodes, triangles and edge polygons.
    bool Index(double layerHeight, const Watch& watch);
    void IndexLooseEdges(const Shapes& shapes);
    bool IndexFaces(const Shapes& shapes, const Watch& watch, std::vector<size_t>& firstTri);
    bool IndexFace(const Shapes& shapes, const TopoDS_Face& face, std::vector<char>& edgeSet);
    // The face's boundary: per mesh edge along it (InnerKey), its segment;
    // the nodes on degenerate edges (poles, apexes) are marked.
    bool IndexBoundary(const Shapes& shapes, const TopoDS_Face& face, int32_t base,
                       std::vector<char>& edgeSet, std::unordered_map<uint64_t, int32_t>& boundary);
    void MarkPole(const TopoDS_Face& face, const TopoDS_Edge& edge, int32_t base);
    bool IndexByZ(double layerHeight);
    // mm, in no order: Z bands no cut is vouched for.
    using Bands = std::vector<std::pair<double, double>>;
    // Adds the Z bands where some face's triangles do not follow its
    // surface; the faces are shared out among the run's threads. False when
    // cancelled or the kernel fails on a face.
    bool VouchFaces(const Shapes& shapes, const std::vector<size_t>& firstTri, const Watch& watch);
    // mm, per edge of the shape: the Z range of the edge's own curve. False
    // when the kernel fails on an edge.
    bool EdgeZRanges(const Shapes& shapes, std::vector<std::pair<double, double>>& ranges) const;
    // The bands of face faceNo, whose triangles are [firstTri, endTri).
    // Both stop early when the set-up is to stop (their bands are then
    // incomplete, and the set-up is given up).
    void VouchFace(const TopoDS_Face& face, int32_t faceNo, size_t firstTri, size_t endTri,
                   const Shapes& shapes, const std::vector<std::pair<double, double>>& edgeZ,
                   const Watch& watch, Bands& bands) const;
    // The bands of the triangles whose patch of surface holds a top, bottom
    // or saddle beyond their nodes.
    void VouchTriangles(int32_t faceNo, size_t firstTri, size_t endTri, const Watch& watch,
                        Bands& bands) const;
    static void AddBand(Bands& bands, double lo, double hi);
    void AddUnsure(double lo, double hi);
    void MergeUnsure();
    // The UV of `node` seen from `toward`: at a pole (a degenerate edge)
    // every UV along the edge is the same point, and the one on the way to
    // the other node is taken.
    gp_XY NodeUV(int32_t node, int32_t toward) const;

    // The steps of a cut.
    bool CollectPieces(Surfaces& surfaces, double z, Cut& cut, CutStop& stop) const;
    bool PairCrossings(Surfaces& surfaces, double z, Cut& cut, CutStop& stop) const;
    bool WalkLoops(Surfaces& surfaces, double z, Cut& cut, std::vector<Polygon2D>& loops,
                   CutStop& stop) const;
    static bool FinishLoops(std::vector<Polygon2D>& loops, CutStop& stop);
    // Newton from `start` (UV of `face`) onto the plane, within reach2 (UV²)
    // of the start; false when it does not settle there.
    bool OnSurface(Surfaces& surfaces, int32_t face, const gp_XY& start, double reach2, double z,
                   gp_XY& out, gp_XY* uvOut = nullptr) const;
    // Where the section curve crosses the UV perpendicular bisector of the
    // chord ua-ub, no further out than kMiddleReach chord lengths: a
    // bracketed search that holds where the face is nearly level and Newton
    // overshoots.
    bool OnBisector(Surfaces& surfaces, int32_t face, const gp_XY& ua, const gp_XY& ub, double z,
                    gp_XY& out, gp_XY& uvOut) const;
    // Appends to `loop` the points between a and b (UV ua, ub on `face`)
    // that keep the chords within kChordStandOff of the section curve, at
    // most `depth` levels of halving.
    void Subdivide(Surfaces& surfaces, int32_t face, double z, const gp_XY& a, const gp_XY& b,
                   const gp_XY& ua, const gp_XY& ub, int depth, Polygon2D& loop) const;
    // The crossing of the inner mesh edge a-b of `face` with the plane, and
    // its UV on the face's surface.
    gp_XY InteriorCrossing(Surfaces& surfaces, int32_t a, int32_t b, double z, int32_t face,
                           gp_XY* uvOut = nullptr) const;
    // The root on the plane of the surface of `face` along the UV chord
    // ua-ub, starting at fraction `start`; false when the chord's ends do
    // not lie on either side of the plane or it does not settle.
    bool OnChord(Surfaces& surfaces, int32_t face, const gp_XY& ua, const gp_XY& ub, double z,
                 double start, gp_XY& out, gp_XY* uvOut) const;
    // The crossing on boundary segment `segment`; false when the edge's
    // polygon is not shared soundly or does not straddle the plane.
    bool BoundaryCrossing(int32_t segment, double z, gp_XY& out) const;
    // True when two sides of the loops (not neighbours on one loop) cross or
    // touch; false too when `stop` says the cut is to stop (it is then read
    // by the caller).
    static bool LoopsCross(const std::vector<Polygon2D>& loops, CutStop& stop);
    // True when `key` is a crossing on an edge that one face lists once.
    bool OnFreeEdge(uint64_t key) const;
    // Joins the ends met by no other piece (`alone`, on slits) in pairs,
    // nearest first, within slitJoin_; false unless every end is joined.
    bool BridgeSlits(const std::vector<int32_t>& alone, const std::vector<gp_XY>& points,
                     const std::vector<int32_t>& pointOf, std::vector<int32_t>& partner) const;

    // True when the set-up is to stop: cancelled, or past its memory.
    bool Stopped(const Watch& watch) const;

    TopoDS_Shape meshed_;
    const facemesh::ResidentCeiling* ceiling_ = nullptr;  // while it is built
    double slitJoin_ = 0.0;                               // mm
    double deflection_ = 0.0;                             // mm, the chords' along the edges
    std::vector<Face> faces_;
    std::vector<gp_XYZ> nodes_;  // mm, world; boundary nodes on their edge's polygon
    std::vector<gp_XY> uv_;      // per node, on its face's surface
    std::vector<char> pole_;     // per node: on a degenerate edge
    std::unordered_map<int32_t, gp_XY> poleDir_;  // per pole node, its edge's UV direction
    std::vector<Tri> tris_;
    std::vector<Edge> edges_;
    std::vector<gp_XYZ> edgeNodes_;     // mm, world, per polygon node of every edge
    std::vector<double> edgeParams_;    // per polygon node, on the edge's curve
    std::vector<int32_t> segmentEdge_;  // per boundary segment (global), its edge
    // Triangles by Z: bucket k covers [z0_ + k·step_, z0_ + (k+1)·step_].
    double z0_ = 0.0, step_ = 1.0;
    double zLow_ = 0.0, zHigh_ = 0.0;  // mm, the lowest and highest node of a triangle
    int64_t buckets_ = 0;
    std::vector<int64_t> start_;             // buckets_ + 1 offsets into members_
    std::vector<int32_t> members_;           // triangle numbers per bucket
    std::vector<double> triZMin_, triZMax_;  // mm, per triangle
    // mm, sorted and disjoint: the Z bands no cut is vouched for (edges that
    // bound no face, faces whose mesh does not follow the surface).
    std::vector<std::pair<double, double>> unsureZ_;
};

// The face mesh's chords for the layer cut at a section tolerance (mm), as
// the set-up meshes a part and plans its memory.
SectionFaceMesh::Fineness FaceMeshFineness(double sectionTolerance);
