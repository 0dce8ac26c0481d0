#pragma once
// Axis-aligned bounding boxes of parts, with one process-wide cache of boxes
// keyed by the located shape (same TShape object and equal location; the
// orientation is not part of the key). A box is always computed on the
// part's own shape; the node's placement is applied afterwards with
// TransformBox. The cache is shared by the UI thread and the analysis task
// under one mutex; box computations run outside it.
//
// Entries are "optimal" (tight box) or rough (the fast box taken when the
// time budget ran out); a rough box never replaces an optimal one. At most
// 64 entries, oldest first out; an entry is pruned as soon as nothing outside
// the cache still holds its shape.
#include <Bnd_Box.hxx>
#include <TopoDS_Shape.hxx>
#include <gp_Trsf.hxx>

#include <cstddef>
#include <cstdint>
#include <mutex>

struct SceneNode;

class ShapeBoxCache {
public:
    static constexpr size_t kCapacity = 64;
    static constexpr double kBudgetMs = 5000.0;  // face-by-face budget of the cached getter

    // Stores or refreshes the entry of `shape` (null shapes are ignored).
    // Takes the mutex itself.
    static void Store(const TopoDS_Shape& shape, const Bnd_Box& box, bool optimal);
    // Drops entries whose shape nothing outside the cache references.
    // The caller holds Mutex().
    static void Prune();
    static std::mutex& Mutex();

    // Inspection (takes the mutex, does not prune).
    static size_t Size();
    static bool Lookup(const TopoDS_Shape& shape, Bnd_Box& box, bool& optimal);
};

// Takes the mutex and prunes.
void ClearShapeBoxCache();

// The box carried by a placement: the eight corners transformed and boxed
// again (gap 0). A void box or an identity placement returns the box as is.
Bnd_Box TransformBox(const Bnd_Box& box, const gp_Trsf& placement);

// The fast box of the shape: from its triangulations, or its geometry where
// none exists (the kernel's gap kept). Void on a kernel failure.
Bnd_Box ShapeFastBox(const TopoDS_Shape& shape);

// The tight box of the shape, computed face by face; past budgetMs (checked
// after each face) the fast box of the whole shape is taken instead and the
// result is false. The first `exactFaces` faces are always measured, whatever
// the time, so that a part of a few faces gets the same box on a busy machine
// as on a quiet one. A null shape gives a void box and true.
bool ShapeBoundingBoxTimed(const TopoDS_Shape& shape, double budgetMs, Bnd_Box& box,
                           int exactFaces = 0);

// The cached box of the shape, or a freshly computed one (5,000 ms budget)
// that is then stored. Returns whether the box given is the tight one.
bool ShapeBoundingBoxCached(const TopoDS_Shape& shape, Bnd_Box& box);

// World box of a part: the tight box of its shape, carried by its placement.
// The cache's entry is taken when it holds the tight box (the same shape
// always gives the same one); otherwise the tight box is computed and stored
// as optimal, replacing a rough entry. Void for a node without shape.
Bnd_Box PartBoundingBox(const SceneNode& node);

// How many times this process has boxed a whole shape with the kernel's
// tight box (face by face or at once): a click that asks for a part's box
// should find it in the cache, not measure a free-form face again.
uint64_t TightShapeBoxesComputed();

// The part's shape in world coordinates. Mesh parts (no face has a surface)
// become a compound of triangulation-only faces; CAD parts are transformed
// with copied geometry. Identity placement, no shape, or a failure give the
// node's own shape.
TopoDS_Shape BuildWorldShape(const SceneNode& node);
