/*
 * Computes what the properties pane displays about shapes and groups, and applies size, position
 * and texture edits to a node's data. A size edit scales a stored base shape and replaces the
 * node's shape, while a position edit changes only the placement. Both mark the texture grid as
 * dirty when the node has a picture. Nothing here redraws or records undo; results go back to the
 * caller as return values.
 */
#include "app/PropertyEdits.h"

#include <BRepBuilderAPI_GTransform.hxx>
#include <Standard_Failure.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS.hxx>

#include <cmath>
#include <vector>

#include "document/Placement.h"
#include "document/SceneModel.h"
#include "document/ShapeBoxCache.h"
#include "platform/Number.h"
#include "platform/Paths.h"
#include "platform/Picture.h"
#include "platform/Text.h"

// The explorer visits a shared edge or vertex once for each place it is used, so these are not
// counts of distinct items. A plain box gives 6 faces, 24 edges and 48 vertices.
TopologyCounts CountTopology(const TopoDS_Shape& shape) {
    TopologyCounts c;
    if (shape.IsNull()) return c;
    for (TopExp_Explorer e(shape, TopAbs_FACE); e.More(); e.Next()) ++c.faces;
    for (TopExp_Explorer e(shape, TopAbs_EDGE); e.More(); e.Next()) ++c.edges;
    for (TopExp_Explorer e(shape, TopAbs_VERTEX); e.More(); e.Next()) ++c.vertices;
    return c;
}

unsigned ShapeTypeStringId(const TopoDS_Shape& shape) {
    if (shape.IsNull()) return 43216;
    switch (shape.ShapeType()) {
        case TopAbs_COMPOUND: return 43217;
        case TopAbs_COMPSOLID: return 43218;
        case TopAbs_SOLID: return 43219;
        case TopAbs_SHELL: return 43220;
        case TopAbs_FACE: return 43221;
        case TopAbs_WIRE: return 43222;
        case TopAbs_EDGE: return 43223;
        case TopAbs_VERTEX: return 43224;
        default: return 43216;
    }
}

Bnd_Box NodeWorldBox(const SceneNode& node) {
    Bnd_Box box;
    if (node.shape.IsNull()) return box;
    ShapeBoundingBoxCached(node.shape, box);
    return TransformBox(box, node.transform);
}

// Walks the tree below the group with a stack of its own instead of recursion. The children figure
// covers direct children only, whereas visible parts and the union box are gathered at any depth.
// Pushing children in reverse makes them come off in tree order.
GroupSummary SummariseGroup(const SceneModel& scene, const SceneNode& group) {
    GroupSummary s;
    s.children = static_cast<int>(group.children.size());
    std::vector<int32_t> stack(group.children.rbegin(), group.children.rend());
    while (!stack.empty()) {
        const int32_t id = stack.back();
        stack.pop_back();
        const SceneNode* node = scene.FindNode(id);
        if (!node) continue;
        if (node->IsGroup()) {
            stack.insert(stack.end(), node->children.rbegin(), node->children.rend());
            continue;
        }
        if (!node->visible || node->shape.IsNull()) continue;
        ++s.visibleParts;
        const Bnd_Box box = NodeWorldBox(*node);
        if (!box.IsVoid()) s.unionBox.Add(box);
    }
    return s;
}

TopoDS_Shape DefaultGTransform(const TopoDS_Shape& shape, const gp_GTrsf& map) {
    // The last argument asks for copied geometry, so the result does not share it with the base
    // shape.
    BRepBuilderAPI_GTransform op(shape, map, Standard_True);
    // Thrown as a Standard_Failure so that ApplySizeEdit reports it as a kernel failure along with
    // its message.
    if (!op.IsDone()) throw Standard_Failure("general transformation not done");
    return op.Shape();
}

bool IsIdentityPlacement(const gp_Trsf& t) {
    constexpr double kTol = 1e-12;
    // Rows 1 to 3 hold the rotation and scale part in columns 1 to 3 and the translation in column
    // 4, which must be 0.
    for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 4; ++c)
            if (std::abs(t.Value(r, c) - (r == c ? 1.0 : 0.0)) > kTol) return false;
    return true;
}

// Scales the base shape so that its box measures the given value along one axis. Because the base
// is kept, repeated edits don't add up: a base 10 wide set to 20 gets scale 2, and set to 5
// afterwards gets 0.5, still measured from the 10.
SizeEditResult ApplySizeEdit(SceneNode& node, int axis, double value, std::wstring* failure,
                             const GTransformFn& transform) {
    // Written as a negated comparison so that NaN is turned away too.
    if (!(value > 1e-9) || axis < 0 || axis > 2 || node.shape.IsNull()) return SizeEditResult::Ignored;
    // Everything is computed into locals; the node changes only at the end.
    TopoDS_Shape base = node.baseShape;
    double scales[3] = {node.scaleXYZ[0], node.scaleXYZ[1], node.scaleXYZ[2]};
    const bool identity = IsIdentityPlacement(node.transform);
    if (base.IsNull() || !identity) {
        // A placement (a move or rotation since the last size edit) is
        // folded into a new base, so it is kept.
        base = node.shape;
        if (!identity) {
            const TopoDS_Shape placed = ApplyPlacement(node.shape, node.transform, true);
            if (!placed.IsNull()) base = placed;
        }
        scales[0] = scales[1] = scales[2] = 1.0;
    }
    Bnd_Box box;
    ShapeBoundingBoxCached(base, box);
    if (box.IsVoid()) return SizeEditResult::Ignored;
    double lo[3], hi[3];
    box.Get(lo[0], lo[1], lo[2], hi[0], hi[1], hi[2]);
    const double extent = hi[axis] - lo[axis];
    // A shape that is flat along this axis can't be stretched, so its scale stays as it was.
    if (extent > 1e-9) scales[axis] = value / extent;
    gp_GTrsf map;
    map.SetValue(1, 1, scales[0]);
    map.SetValue(2, 2, scales[1]);
    map.SetValue(3, 3, scales[2]);
    // The offset holds the lower corner in place. With lo = 4 and scale 2 it is -4, so 4 maps to 8
    // - 4 = 4, and an upper bound of 14 maps to 24.
    map.SetValue(1, 4, (1.0 - scales[0]) * lo[0]);
    map.SetValue(2, 4, (1.0 - scales[1]) * lo[1]);
    map.SetValue(3, 4, (1.0 - scales[2]) * lo[2]);
    TopoDS_Shape result;
    try {
        result = transform(base, map);
    } catch (const Standard_Failure& e) {
        if (failure) *failure = plat::Utf8ToWide(e.GetMessageString() ? e.GetMessageString() : "");
        return SizeEditResult::KernelFailure;
    } catch (...) {
        return SizeEditResult::OtherFailure;
    }
    if (result.IsNull()) return SizeEditResult::OtherFailure;
    node.baseShape = base;
    node.scaleXYZ[0] = scales[0];
    node.scaleXYZ[1] = scales[1];
    node.scaleXYZ[2] = scales[2];
    node.shape = result;
    // Any placement is already part of the base by now; keeping it would apply it twice.
    node.transform = gp_Trsf();
    if (!node.texture.texturePath.empty()) node.texture.gridDirty = true;
    return SizeEditResult::Done;
}

bool ApplyPositionEdit(SceneNode& node, int axis, double value) {
    if (axis < 0 || axis > 2 || node.shape.IsNull()) return false;
    const Bnd_Box world = NodeWorldBox(node);
    if (world.IsVoid()) return false;
    double lo[3], hi[3];
    world.Get(lo[0], lo[1], lo[2], hi[0], hi[1], hi[2]);
    double delta[3] = {0, 0, 0};
    // The value is the wanted centre of the world box: a box from 10 to 30 set to 50 moves by 50 -
    // 20 = 30.
    delta[axis] = value - (lo[axis] + hi[axis]) / 2.0;
    // A translation before the old placement: rotation and scale stay.
    gp_Trsf move;
    move.SetTranslation(gp_Vec(delta[0], delta[1], delta[2]));
    node.transform = move * node.transform;
    if (!node.texture.texturePath.empty()) node.texture.gridDirty = true;
    return true;
}

// An empty path only removes the picture and leaves the other settings alone. A picture whose size
// can't be read is still set and enabled, with the earlier pixel size kept.
void ApplyTexturePath(TextureMappingParams& texture, const std::wstring& path) {
    texture.texturePath = path;
    if (path.empty()) return;
    texture.enabled = true;
    size_t w = 0, h = 0;
    if (plat::ReadPictureSize(plat::ToPath(path), w, h) && w > 0 && h > 0) {
        // The size is capped before the cast, so a huge value can't turn negative.
        texture.imageWidthPx = plat::ClampToInt32(static_cast<long long>(std::min<size_t>(w, INT32_MAX)));
        texture.imageHeightPx = plat::ClampToInt32(static_cast<long long>(std::min<size_t>(h, INT32_MAX)));
    }
}

// Accepts 1 to 9999; outside that range the texture is left unchanged.
bool ApplyTextureDpi(TextureMappingParams& texture, const std::wstring& text) {
    const double dpi = plat::ParseDouble(text);
    if (dpi < 1.0 || dpi > 9999.0) return false;
    texture.dpi = static_cast<float>(dpi);
    return true;
}
