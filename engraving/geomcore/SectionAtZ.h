#pragma once
// Reading a part's shape for the layer cuts: section edges into XY points,
// triangle-plane cuts with their chaining into contours, and the shape's
// triangulation (presence, bounds, node cloud). The provider's SliceAtZ,
// SliceMeshAtZ and EnsureTriangulation (SectionAtZ.cpp) are built on these.
//
// Millimetres, world coordinates; a face's triangulation nodes are carried
// by the face's location as the explorer returns it (which already holds the
// locations of the shapes above the face).
#if defined(wxVERSION_NUMBER) && defined(ORVO_CORE_BUILD)
#error "engraving/geomcore is a core library: no wx here"
#endif

#include <TopoDS_Edge.hxx>
#include <TopoDS_Shape.hxx>
#include <Poly_Triangulation.hxx>
#include <gp_Pnt.hxx>
#include <gp_Trsf.hxx>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "engraving/toolkit/Polygon2D.h"

// Axis-aligned box in mm; starts inverted (minima 1e30, maxima -1e30).
struct ShapeBounds3D {
    double xMin = 1e30, yMin = 1e30, zMin = 1e30;
    double xMax = -1e30, yMax = -1e30, zMax = -1e30;
    // True when positive in X, Y and Z.
    bool HasVolume() const { return xMax > xMin && yMax > yMin && zMax > zMin; }
};

// One triangle's crossing with a plane: the two points in XY, mm.
struct MeshSegment {
    double x1 = 0.0, y1 = 0.0, x2 = 0.0, y2 = 0.0;
};

// The XY points of an edge in the edge's direction (reversed edges run from
// their last parameter to their first), sampled with `deflection` (mm). Points
// within 1e-6 mm of the previous one and a last point repeating the first are
// dropped. No 3D curve: no points.
Polygon2D EdgePolylineXY(const TopoDS_Edge& edge, double deflection);

// True when some face has a triangulation with at least one triangle.
bool ShapeHasTriangulation(const TopoDS_Shape& shape);

// Bounds of every triangulation node in world coordinates. True when at
// least one face contributed and the box has volume; `out` is widened either way.
bool ShapeTriangulationBounds(const TopoDS_Shape& shape, ShapeBounds3D& out);

// The tight box of the shape's geometry (no triangulation, no tolerance, gap
// 0); when that is void or flat in some axis, the triangulation bounds when
// they succeed. A null shape leaves the box inverted. Kernel failures caught.
ShapeBounds3D ShapeBoundsOrMesh(const TopoDS_Shape& shape);

// True when work on the provider's thread may use the kernel's own threads:
// the run may use more than one and no parallel loop is running here.
bool SectionKernelInParallel();

// Every triangulation node of every face, in world coordinates, as XY points.
Polygon2D TriangulationNodesXY(const TopoDS_Shape& shape);

// Splits a part that mixes surface faces with triangulation-only faces:
// `surfaceFaces` keeps the shape's structure (compounds, solids, shells) with
// only the faces that carry a surface, `meshFaces` is a compound of the
// others (locations applied). False, and both null, unless the shape has
// both kinds. The kernel's boolean section must never see a face without a
// surface: it crashes on one.
bool SplitMeshFaces(const TopoDS_Shape& shape, TopoDS_Shape& surfaceFaces, TopoDS_Shape& meshFaces);

// The crossing of triangle (p1, p2, p3) with the plane Z = z. A triangle that
// lies in the plane or touches it from one side gives nothing; a vertex on
// the plane between two vertices on opposite sides starts the segment.
bool CutTriangleAtZ(const gp_Pnt& p1, const gp_Pnt& p2, const gp_Pnt& p3, double z,
                    MeshSegment& seg);

// Chains segments through their end points (snapped to a 0.0001 mm grid)
// into polylines; a polyline whose ends lie at most joinTolerance (mm) apart
// is closed by repeating its first point, the others are dropped and counted
// in `openChains`. Each contour keeps at least 3 points and ends with a copy
// of its first.
std::vector<Polygon2D> ChainMeshSegments(const std::vector<MeshSegment>& segments,
                                         double joinTolerance, int32_t* openChains);

// Closes the open chains of a B-Rep section at z (XY points in order, as the
// join left them) with pieces of the intersection curves of the shape's
// faces with the plane: a piece bridges two chain ends that both lie within
// a few hundredths of a millimetre of one curve, where the curve between
// them lies on the face. The pieces are sampled with `deflection` (mm) and
// end exactly at the chain ends. True, with the closed loops (first point
// not repeated) and the number of pieces, only when every chain closes;
// kernel failures give false.
bool BridgeOpenChains(const TopoDS_Shape& shape, double z, const std::vector<Polygon2D>& openChains,
                      double deflection, std::vector<Polygon2D>& loops, int32_t& bridges);

// The triangles of a mesh part in world coordinates, in the order the faces
// and their triangulations list them, and per Z bucket the triangles whose Z
// span meets it (ascending, so a cut sees its triangles in that same order
// and chains the same contours as a walk over every triangle would). The
// lists are kept per group of kGroup buckets (a triangle spans many thin
// buckets, and one list per bucket would repeat it in each); a cut walks
// its group's list and keeps the triangles whose bucket span holds its own
// bucket, which is exactly that bucket's list, in the same order.
struct MeshZIndex {
    struct Face {
        Handle(Poly_Triangulation) tri;
        gp_Trsf trsf;        // the face's location
        bool moved = false;  // the location is not the identity
    };
    struct Triangle {
        int32_t face = 0;   // in faces
        int32_t index = 0;  // 1-based in its triangulation
    };
    static constexpr int64_t kGroup = 8;  // buckets per list
    std::vector<Face> faces;
    std::vector<Triangle> triangles;  // in the faces' and triangulations' order
    double z0 = 0.0, step = 1.0;      // mm: bucket b covers [z0 + b·step, z0 + (b+1)·step]
    int64_t buckets = 0;              //
    std::vector<int64_t> start;       // ceil(buckets / kGroup) + 1 offsets into members
    std::vector<int32_t> members;     // triangle numbers, per group of buckets
    std::vector<int64_t> count;       // per bucket, how many triangles its span meets

    // The triangle's corners in world coordinates, as the walk over every
    // face computes them.
    void Corners(int32_t t, gp_Pnt& p1, gp_Pnt& p2, gp_Pnt& p3) const {
        const Triangle& tr = triangles[static_cast<size_t>(t)];
        const Face& f = faces[static_cast<size_t>(tr.face)];
        Standard_Integer n1 = 0, n2 = 0, n3 = 0;
        f.tri->Triangle(tr.index).Get(n1, n2, n3);
        p1 = f.tri->Node(n1);
        p2 = f.tri->Node(n2);
        p3 = f.tri->Node(n3);
        if (f.moved) {
            p1.Transform(f.trsf);
            p2.Transform(f.trsf);
            p3.Transform(f.trsf);
        }
    }

    // The buckets [b0, b1] that a triangle with these corners spans.
    void BucketsOf(const gp_Pnt& p1, const gp_Pnt& p2, const gp_Pnt& p3, int64_t& b0,
                   int64_t& b1) const {
        const double zl = std::min({p1.Z(), p2.Z(), p3.Z()});
        const double zh = std::max({p1.Z(), p2.Z(), p3.Z()});
        b0 =
            std::clamp<int64_t>(static_cast<int64_t>(std::floor((zl - z0) / step)), 0, buckets - 1);
        b1 =
            std::clamp<int64_t>(static_cast<int64_t>(std::floor((zh - z0) / step)), 0, buckets - 1);
    }

    // The bucket of the plane at z (-1: no triangle may cross it) and the
    // list of its group: [first, last) of members.
    int64_t Range(double z, int64_t& first, int64_t& last) const {
        first = last = 0;
        if (buckets <= 0 || !std::isfinite(z)) return -1;
        const double b = std::floor((z - z0) / step);
        if (b < 0.0 || b >= static_cast<double>(buckets)) return -1;
        const int64_t k = static_cast<int64_t>(b);
        first = start[static_cast<size_t>(k / kGroup)];
        last = start[static_cast<size_t>(k / kGroup) + 1];
        return k;
    }
};

// Null when the shape has no triangle or its Z extent is not finite.
// layerHeight (mm) sizes the buckets (about one per layer).
std::unique_ptr<const MeshZIndex> BuildMeshZIndex(const TopoDS_Shape& shape, double layerHeight);
