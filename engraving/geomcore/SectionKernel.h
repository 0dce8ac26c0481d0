#pragma once
// The shape the kernel's boolean section cuts, prepared once per run so a
// layer's cut costs only what its plane meets: the shape's faces (and free
// edges) listed once with their Z extents, so a cut hands the kernel only the
// pieces whose bounds reach its plane instead of the whole shape. A piece
// that does not reach the plane adds no section edge, so the cut is the same.
//
// One SectionKernel belongs to one thread: the kernel shares state through
// the shape it cuts, so every worker cuts a copy of its own (Copy), while the
// Z index, which is only read, is shared between the copies.
//
// Millimetres, world coordinates.
#if defined(wxVERSION_NUMBER) && defined(ORVO_CORE_BUILD)
#error "engraving/geomcore is a core library: no wx here"
#endif

#include <Bnd_Box.hxx>
#include <TopoDS_Shape.hxx>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// Compounds (and compsolids) of this many children or more are cut child by
// child.
constexpr int kSectionChildLimit = 10;

// Every piece's Z extent: the box of its geometry (never its triangles, which
// may cut inside a curved face), widened by its tolerance and a margin, so a
// piece that only touches the plane is still met.
struct SectionPieceIndex {
    std::vector<double> zMin, zMax;  // mm, per piece in the kernel's piece order
    bool Meets(size_t piece, double z) const { return zMin[piece] <= z && z <= zMax[piece]; }
};

class SectionKernel {
public:
    SectionKernel() = default;
    // Lists the shape's pieces and builds their Z index. A compound or
    // compsolid of at least `childLimit` children is cut child by child (one
    // failing child only costs its own edges).
    SectionKernel(const TopoDS_Shape& shape, int childLimit);

    bool IsNull() const { return shape_.IsNull(); }
    const TopoDS_Shape& Shape() const { return shape_; }
    // A copy sharing nothing with this kernel's shape but the Z index; null
    // when the copy fails or lists other pieces.
    SectionKernel Copy() const;
    // KernelCutBytes of the shape, read once when the kernel is made.
    double CutBytes() const { return cutBytes_; }

    // What the kernel cuts at z, each to be cut on its own, in the shape's
    // order: the pieces the plane meets as one shape (the shape itself when
    // it meets them all), or a shape per child when cut child by child
    // (children the plane misses left out). Empty when the plane meets
    // nothing; the whole shape (or every child) when the shape has no piece.
    std::vector<TopoDS_Shape> ShapesAt(double z) const;
    bool ChildByChild() const { return !children_.empty(); }

private:
    // Lists the pieces of shape_ (faces, then edges of no face) and the
    // children with their pieces.
    void ListPieces();
    // The pieces of `among` that the plane meets, as one shape: `whole` when
    // it meets all of them, null when none.
    TopoDS_Shape Meeting(const std::vector<int32_t>& among, const TopoDS_Shape& whole,
                         double z) const;

    TopoDS_Shape shape_;
    int childLimit_ = 0;
    std::vector<TopoDS_Shape> pieces_;  // each face once (TopExp::MapShapes order), then free edges
    std::vector<int32_t> all_;          // 0 .. pieces - 1
    // Cut child by child: each child and its piece numbers.
    std::vector<TopoDS_Shape> children_;
    std::vector<std::vector<int32_t>> childPieces_;
    std::shared_ptr<const SectionPieceIndex> index_;
    double cutBytes_ = 0.0;
};

// The box (mm) of a face or an edge, one that holds all of it: the kernel's
// box of its geometry (no triangles, no tolerance) and, for a face, its
// edges' boxes. False, `box` left void, when it has no geometry or the
// kernel fails.
bool PieceBox(const TopoDS_Shape& piece, Bnd_Box& box);
// The Z extent (mm) of PieceBox.
bool PieceZExtent(const TopoDS_Shape& piece, double& zMin, double& zMax);

// Bytes one kernel cut of `shape` may hold while it runs, besides the
// shape: the kernel samples a free-form face knot span by knot span, so a
// face of tens of thousands of spans takes hundreds of MB to cut (a cubic
// slab of 200 x 200 spans: about 190 MB a cut), and the look-ahead cuts
// layers side by side. 0 for a part of analytic faces alone.
double KernelCutBytes(const TopoDS_Shape& shape);
// The knot spans of a part's B-spline faces with the heights their poles
// reach (a span lies within its poles' hull), for what a kernel cut at a
// height will cost without making it: the kernel samples every span of a
// face its plane meets, and follows the section curve through the spans it
// crosses. A periodic face's spans are all taken as crossed wherever its
// poles reach.
// A layer meeting a face of at least this many knot spans is costed as the
// kernel's cut of it; smaller faces as the face mesh cuts them.
inline constexpr double kKernelManySpans = 1000.0;
class KernelSpanHeights {
public:
    KernelSpanHeights() = default;
    // Faces of fewer than `fewestSpans` spans are left out. A raised
    // `cancel` (may be null) stops between faces: the heights are then
    // empty.
    KernelSpanHeights(const TopoDS_Shape& shape, double fewestSpans,
                      const std::atomic<bool>* cancel = nullptr);
    // The spans of the faces the plane at z meets, and of those the spans
    // whose poles reach z.
    void At(double z, double& faceSpans, double& crossedSpans) const;
    // What the kernel's section at z takes on these faces, seconds, on a
    // machine that gives it about a quarter of a processor.
    double SecondsAt(double z) const;
    // The spans of all these faces.
    double Spans() const;
    bool Empty() const { return faces_.empty(); }

private:
    struct Face {
        double zMin = 0.0, zMax = 0.0, spans = 0.0;
        std::vector<double> lo, hi;  // per span; empty: every span is taken
    };
    std::vector<Face> faces_;
};

// The room the look-ahead's kernel cuts share, bytes, and how many of them
// run side by side within `room` (at least one, at most `workers`): past it
// the other layers are cut one at a time by the driver.
constexpr double kKernelCutsRoom = 256.0 * (1 << 20);
int KernelCutsSideBySide(double cutBytes, int workers, double room = kKernelCutsRoom);

// The kernel a layer's cut falls back on, asked for only when the face-mesh
// cut cannot vouch for the layer, so a worker's copy is made on its first
// such layer (most parts never need one).
using SectionKernelSource = std::function<const SectionKernel&()>;

// A source with no kernel: a mesh part's cut never asks for one.
inline SectionKernelSource NoSectionKernel() {
    return []() -> const SectionKernel& {
        static const SectionKernel kNone;
        return kNone;
    };
}
