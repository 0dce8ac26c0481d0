/*
 * Keeps a one-entry memo of a part's world Z extent: Measure asks Moved whether the shape or
 * placement differs from the stored key, and recomputes the box only then.
 */
#include "settings/PartZRange.h"

#include <Bnd_Box.hxx>
#include <Standard_Failure.hxx>

#include "document/SceneNode.h"
#include "document/ShapeBoxCache.h"

namespace settings {

Placement12 PlacementValues(const gp_Trsf& t) {
    Placement12 v{};
    size_t k = 0;
    for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 3; ++c) v[k++] = t.Value(r, c);  // includes the scale factor
    for (int r = 1; r <= 3; ++r) v[k++] = t.Value(r, 4);
    return v;
}

bool PartZRangeCache::Moved(const SceneNode& node) const {
    if (!valid_) return true;
    // Orientation is not compared, so a shape that differs only in that counts as unmoved.
    if (node.shape.TShape() != tshape_ || !node.shape.Location().IsEqual(location_)) return true;
    return PlacementValues(node.transform) != placement_;
}

bool PartZRangeCache::Measure(const SceneNode& node, double& zTop, double& zBottom, bool* hit) {
    if (hit) *hit = false;
    if (node.shape.IsNull()) {
        // Dropping the key makes the next non-null shape be measured afresh.
        Forget();
        return false;
    }
    if (!Moved(node)) {
        if (hit) *hit = true;
        if (!hasBox_) return false;
        zTop = top_;
        zBottom = bottom_;
        return true;
    }
    // The key is stored before the box is computed, so a void box or a Standard_Failure is
    // remembered too: repeat calls return false with hit set, without retrying, until the part
    // moves or Forget runs.
    valid_ = true;
    tshape_ = node.shape.TShape();
    location_ = node.shape.Location();
    placement_ = PlacementValues(node.transform);
    hasBox_ = false;
    try {
        Bnd_Box box;
        ShapeBoundingBoxCached(node.shape, box);
        const Bnd_Box world = TransformBox(box, node.transform);
        if (!world.IsVoid()) {
            double x0, y0, z0, x1, y1, z1;
            world.Get(x0, y0, z0, x1, y1, z1);
            top_ = z1;
            bottom_ = z0;
            hasBox_ = true;
        }
    } catch (const Standard_Failure&) {
        hasBox_ = false;
    }
    if (!hasBox_) return false;
    zTop = top_;
    zBottom = bottom_;
    return true;
}

}  // namespace settings
