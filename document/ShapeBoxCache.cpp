#include "document/ShapeBoxCache.h"

#include <BRepBndLib.hxx>
#include <Standard_ErrorHandler.hxx>
#include <Standard_Failure.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS_TShape.hxx>
#include <gp_Pnt.hxx>

#include <atomic>
#include <chrono>
#include <new>
#include <unordered_map>
#include <vector>

#include "document/Placement.h"
#include "document/SceneNode.h"

namespace {

struct Entry {
    TopoDS_Shape shape;  // holds a reference to the TShape
    Bnd_Box box;         // in the shape's own location, no part placement
    bool optimal = false;
};

std::atomic<uint64_t> gTightBoxes{0};

struct CacheState {
    std::mutex mutex;
    std::vector<Entry> entries;  // in order of first store
};

CacheState& State() {
    static CacheState state;  // thread-safe initialisation, destroyed at exit
    return state;
}

bool SameKey(const TopoDS_Shape& a, const TopoDS_Shape& b) {
    return a.TShape() == b.TShape() && a.Location().IsEqual(b.Location());
}

Entry* FindEntry(std::vector<Entry>& entries, const TopoDS_Shape& shape) {
    for (Entry& e : entries)
        if (SameKey(e.shape, shape)) return &e;
    return nullptr;
}

// Tight box: optimal over the exact geometry, else over the triangulation.
// False when the kernel failed (box left void).
bool KernelTightBox(const TopoDS_Shape& shape, Bnd_Box& box) {
    box.SetVoid();
    try {
        OCC_CATCH_SIGNALS
        BRepBndLib::AddOptimal(shape, box, Standard_False, Standard_False);
        box.SetGap(0.0);
        if (box.IsVoid()) {
            BRepBndLib::AddOptimal(shape, box, Standard_True, Standard_False);
            box.SetGap(0.0);
        }
        return true;
    } catch (const Standard_Failure&) {
    } catch (const std::bad_alloc&) {
    }
    box.SetVoid();
    return false;
}

bool TightBox(const TopoDS_Shape& shape, Bnd_Box& box) {
    ++gTightBoxes;
    return KernelTightBox(shape, box);
}

}  // namespace

Bnd_Box ShapeFastBox(const TopoDS_Shape& shape) {
    Bnd_Box box;
    try {
        OCC_CATCH_SIGNALS
        BRepBndLib::Add(shape, box, Standard_True);
    } catch (const Standard_Failure&) {
        box.SetVoid();
    } catch (const std::bad_alloc&) {
        box.SetVoid();
    }
    return box;
}

std::mutex& ShapeBoxCache::Mutex() {
    return State().mutex;
}

void ShapeBoxCache::Prune() {
    std::vector<Entry>& entries = State().entries;
    // How many entries hold each TShape: an entry survives only while its
    // TShape has more references than the cache itself holds.
    std::unordered_map<const TopoDS_TShape*, int> held;
    for (const Entry& e : entries)
        if (!e.shape.TShape().IsNull()) ++held[e.shape.TShape().get()];
    std::vector<bool> keep(entries.size(), false);
    for (size_t i = 0; i < entries.size(); ++i) {
        const Handle(TopoDS_TShape)& t = entries[i].shape.TShape();
        keep[i] = !t.IsNull() && t->GetRefCount() > held[t.get()];
    }
    std::vector<Entry> kept;
    kept.reserve(entries.size());
    for (size_t i = 0; i < entries.size(); ++i)
        if (keep[i]) kept.push_back(std::move(entries[i]));
    entries = std::move(kept);
}

void ShapeBoxCache::Store(const TopoDS_Shape& shape, const Bnd_Box& box, bool optimal) {
    if (shape.IsNull()) return;
    std::lock_guard<std::mutex> lock(Mutex());
    Prune();
    std::vector<Entry>& entries = State().entries;
    if (Entry* e = FindEntry(entries, shape)) {
        // A rough box never replaces a tight one.
        if (optimal || !e->optimal) {
            e->box = box;
            e->optimal = optimal;
        }
        return;
    }
    if (entries.size() >= kCapacity) entries.erase(entries.begin());
    entries.push_back(Entry{shape, box, optimal});
}

size_t ShapeBoxCache::Size() {
    std::lock_guard<std::mutex> lock(Mutex());
    return State().entries.size();
}

bool ShapeBoxCache::Lookup(const TopoDS_Shape& shape, Bnd_Box& box, bool& optimal) {
    std::lock_guard<std::mutex> lock(Mutex());
    Entry* e = FindEntry(State().entries, shape);
    if (!e) return false;
    box = e->box;
    optimal = e->optimal;
    return true;
}

void ClearShapeBoxCache() {
    std::lock_guard<std::mutex> lock(ShapeBoxCache::Mutex());
    ShapeBoxCache::Prune();
}

Bnd_Box TransformBox(const Bnd_Box& box, const gp_Trsf& placement) {
    if (box.IsVoid() || placement.Form() == gp_Identity) return box;
    double x0, y0, z0, x1, y1, z1;
    box.Get(x0, y0, z0, x1, y1, z1);
    Bnd_Box out;
    for (int i = 0; i < 8; ++i) {
        gp_Pnt p((i & 1) ? x1 : x0, (i & 2) ? y1 : y0, (i & 4) ? z1 : z0);
        out.Add(p.Transformed(placement));
    }
    out.SetGap(0.0);
    return out;
}

bool ShapeBoundingBoxTimed(const TopoDS_Shape& shape, double budgetMs, Bnd_Box& box,
                           int exactFaces) {
    box = Bnd_Box();
    box.SetVoid();
    if (shape.IsNull()) return true;
    ++gTightBoxes;
    const auto start = std::chrono::steady_clock::now();
    try {
        OCC_CATCH_SIGNALS
        int faces = 0;
        for (TopExp_Explorer ex(shape, TopAbs_FACE); ex.More(); ex.Next()) {
            BRepBndLib::AddOptimal(ex.Current(), box, Standard_False, Standard_False);
            if (++faces <= exactFaces) continue;
            const double elapsed =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                    .count();
            if (elapsed > budgetMs) {
                box = ShapeFastBox(shape);
                return false;
            }
        }
        box.SetGap(0.0);
    } catch (const Standard_Failure&) {
        // A face the exact box cannot handle: settle for the fast box.
        box = ShapeFastBox(shape);
        return false;
    } catch (const std::bad_alloc&) {
        box = ShapeFastBox(shape);
        return false;
    }
    if (!box.IsVoid()) return true;
    KernelTightBox(shape, box);  // a shape without faces
    return true;
}

bool ShapeBoundingBoxCached(const TopoDS_Shape& shape, Bnd_Box& box) {
    box = Bnd_Box();
    box.SetVoid();
    if (shape.IsNull()) return true;
    {
        std::lock_guard<std::mutex> lock(ShapeBoxCache::Mutex());
        ShapeBoxCache::Prune();
        if (Entry* e = FindEntry(State().entries, shape)) {
            box = e->box;
            return e->optimal;
        }
    }
    const bool optimal = ShapeBoundingBoxTimed(shape, ShapeBoxCache::kBudgetMs, box);
    ShapeBoxCache::Store(shape, box, optimal);
    return optimal;
}

Bnd_Box PartBoundingBox(const SceneNode& node) {
    Bnd_Box box;
    box.SetVoid();
    if (node.shape.IsNull()) return box;
    // A free-form face of many spans takes seconds to box; its shape is
    // boxed once (at import, mostly), not again on every question asked
    // about the part's position.
    bool optimal = false;
    if (ShapeBoxCache::Lookup(node.shape, box, optimal) && optimal)
        return TransformBox(box, node.transform);
    if (TightBox(node.shape, box)) ShapeBoxCache::Store(node.shape, box, true);
    return TransformBox(box, node.transform);
}

uint64_t TightShapeBoxesComputed() {
    return gTightBoxes.load();
}

TopoDS_Shape BuildWorldShape(const SceneNode& node) {
    if (node.shape.IsNull() || node.transform.Form() == gp_Identity) return node.shape;
    // Copied geometry in world coordinates: the sections and the source
    // identity need the placed geometry itself, not a location.
    TopoDS_Shape world = ApplyPlacement(node.shape, node.transform, true);
    return world.IsNull() ? node.shape : world;
}
