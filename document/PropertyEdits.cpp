/*
 * Turns one new property value into a checked change of a scene node, and sums up shapes and
 * groups for display. ModelEditProperty is the path of a document edit: it finds the node, takes a
 * snapshot, hands the edit to ApplyNodeEdit and, on Done, stores the undo step, marks the document
 * and writes the record. Size and position edits work on shared node state (shape, placement, base
 * shape, scales): a position edit changes just the placement of these, and the next size edit
 * folds that placement into a new base. The table kProperties ties a property to its record key
 * and row label.
 */
#include "document/PropertyEdits.h"

#include <BRepBuilderAPI_GTransform.hxx>
#include <Standard_Failure.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS.hxx>

#include <cmath>
#include <vector>

#include "document/DocCommand.h"
#include "document/OrvoVuvezaDoc.h"
#include "document/Placement.h"
#include "document/SceneModel.h"
#include "document/ShapeBoxCache.h"
#include "document/UndoStore.h"
#include "log/JsonText.h"
#include "log/ResString.h"
#include "platform/Number.h"
#include "platform/Paths.h"
#include "platform/Picture.h"
#include "platform/Text.h"
#include "platform/WinFormat.h"

// The explorer meets a shared edge once per face that uses it, so these are not counts of distinct
// items: a plain box gives 6 faces, 24 edges and 48 vertices, not 12 and 8. A null shape gives
// zeros.
TopologyCounts CountTopology(const TopoDS_Shape& shape) {
    TopologyCounts c;
    if (shape.IsNull()) return c;
    for (TopExp_Explorer e(shape, TopAbs_FACE); e.More(); e.Next()) ++c.faces;
    for (TopExp_Explorer e(shape, TopAbs_EDGE); e.More(); e.Next()) ++c.edges;
    for (TopExp_Explorer e(shape, TopAbs_VERTEX); e.More(); e.Next()) ++c.vertices;
    return c;
}

unsigned ShapeTypeStringId(const TopoDS_Shape& shape) {
    // A null shape has no type to ask for, so it is answered here with the id that also serves for
    // kinds without a name.
    return shape.IsNull() ? 43216 : ShapeKindStringId(shape.ShapeType());
}

unsigned ShapeKindStringId(TopAbs_ShapeEnum kind) {
    switch (kind) {
        case TopAbs_COMPOUND:
            return 43217;
        case TopAbs_COMPSOLID:
            return 43218;
        case TopAbs_SOLID:
            return 43219;
        case TopAbs_SHELL:
            return 43220;
        case TopAbs_FACE:
            return 43221;
        case TopAbs_WIRE:
            return 43222;
        case TopAbs_EDGE:
            return 43223;
        case TopAbs_VERTEX:
            return 43224;
        default:
            return 43216;
    }
}

// The result stays void for a node without a shape; callers test IsVoid before using its bounds.
Bnd_Box NodeWorldBox(const SceneNode& node) {
    Bnd_Box box;
    if (node.shape.IsNull()) return box;
    ShapeBoundingBoxCached(node.shape, box);
    return TransformBox(box, node.transform);
}

// Walks the tree with its own stack instead of recursion. A part's own visible flag decides
// whether it counts; the flag of a group on the way down is not looked at.
GroupSummary SummariseGroup(const SceneModel& scene, const SceneNode& group) {
    GroupSummary s;
    // Direct children, groups and hidden parts included, unlike visibleParts, which reaches down
    // through nested groups.
    s.children = static_cast<int>(group.children.size());
    // Pushed in reverse because the stack is popped from the back: children 1, 2, 3 go in as 3, 2,
    // 1 and are met as 1, 2, 3.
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
        // Counted before the box is looked at, so a part with a void box still counts but adds
        // nothing to the union.
        ++s.visibleParts;
        const Bnd_Box box = NodeWorldBox(*node);
        if (!box.IsVoid()) s.unionBox.Add(box);
    }
    return s;
}

TopoDS_Shape DefaultGTransform(const TopoDS_Shape& shape, const gp_GTrsf& map) {
    // Standard_True asks OCCT to copy the geometry, so the base shape kept for later size edits
    // does not share it with the scaled result.
    BRepBuilderAPI_GTransform op(shape, map, Standard_True);
    // Thrown as a Standard_Failure so that ApplySizeEdit reports it as KernelFailure with this
    // text, like OCCT's own errors.
    if (!op.IsDone()) throw Standard_Failure("general transformation not done");
    return op.Shape();
}

// Compares the 3 x 4 matrix with the identity. Column 4 is the translation, where r == c cannot
// hold, so its entries are compared with 0.
bool IsIdentityPlacement(const gp_Trsf& t) {
    constexpr double kTol = 1e-12;
    for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 4; ++c)
            if (std::abs(t.Value(r, c) - (r == c ? 1.0 : 0.0)) > kTol) return false;
    return true;
}

// Scales start from the unscaled base, not from the last result, so repeated edits do not pile up.
// A base 10 mm wide set to 20 and then to 30 gets scale 2 and then 3, both applied to the same
// base.
NodeEditResult ApplySizeEdit(SceneNode& node, int axis, double value, std::wstring* failure,
                             const GTransformFn& transform) {
    if (axis < 0 || axis > 2 || node.shape.IsNull()) return NodeEditResult::Ignored;
    if (!plat::WithinSceneLimit(value)) return NodeEditResult::Refused;
    // Zero and negative sizes end here: they would flatten or mirror the part.
    if (!(value > 1e-9)) return NodeEditResult::Ignored;
    // Everything is computed into locals; the node changes only at the end.
    TopoDS_Shape base = node.baseShape;
    double scales[3] = {node.scaleXYZ[0], node.scaleXYZ[1], node.scaleXYZ[2]};
    const bool identity = IsIdentityPlacement(node.transform);
    // The first size edit has no base yet and takes the current shape.
    if (base.IsNull() || !identity) {
        // A placement (a move or rotation since the last size edit) is
        // folded into a new base, so it is kept.
        base = node.shape;
        if (!identity) {
            const TopoDS_Shape placed = ApplyPlacement(node.shape, node.transform, true);
            if (!placed.IsNull()) base = placed;
        }
        // The new base already contains the earlier scaling, so the factors start again at 1. A
        // part scaled from 10 to 20 and then moved has a base 20 wide; typing 30 now gives 1.5,
        // not 3.
        scales[0] = scales[1] = scales[2] = 1.0;
    }
    Bnd_Box box;
    ShapeBoundingBoxCached(base, box);
    if (box.IsVoid()) return NodeEditResult::Ignored;
    double lo[3], hi[3];
    box.Get(lo[0], lo[1], lo[2], hi[0], hi[1], hi[2]);
    const double extent = hi[axis] - lo[axis];
    const double current = scales[axis];
    // The factor is relative to the base's extent, not to the current size. If the base has no
    // extent along this axis the factor stays as it was, and the next test ends the edit as
    // Ignored.
    if (extent > 1e-9) scales[axis] = value / extent;
    // The size it already has (the row confirmed unchanged): nothing to do.
    if (std::abs(scales[axis] - current) <= 1e-12 * std::abs(current))
        return NodeEditResult::Ignored;
    // The box the result will have, checked before the kernel builds it: a
    // part scaled earlier along another axis, or lying far out, can leave
    // the scene limit although the typed value is within it.
    Bnd_Box result;
    // The minimum corner stays and the maximum moves: a base from -5 to 5 with factor 2 gives -5
    // to 15.
    result.Update(lo[0], lo[1], lo[2], lo[0] + scales[0] * (hi[0] - lo[0]),
                  lo[1] + scales[1] * (hi[1] - lo[1]), lo[2] + scales[2] * (hi[2] - lo[2]));
    if (!BoxWithinSceneLimit(result)) return NodeEditResult::Refused;
    gp_GTrsf map;
    map.SetValue(1, 1, scales[0]);
    map.SetValue(2, 2, scales[1]);
    map.SetValue(3, 3, scales[2]);
    // The translation that keeps the minimum corner fixed, from x' = s * x + (1 - s) * lo. With lo
    // = -5 and s = 2 it is 5, so -5 maps to -5 and 5 maps to 15.
    map.SetValue(1, 4, (1.0 - scales[0]) * lo[0]);
    map.SetValue(2, 4, (1.0 - scales[1]) * lo[1]);
    map.SetValue(3, 4, (1.0 - scales[2]) * lo[2]);
    TopoDS_Shape scaled;
    try {
        scaled = transform(base, map);
    } catch (const Standard_Failure& e) {
        // Both the caller's pointer and OCCT's message may be null. The message is converted from
        // UTF-8.
        if (failure) *failure = plat::Utf8ToWide(e.GetMessageString() ? e.GetMessageString() : "");
        return NodeEditResult::KernelFailure;
    } catch (...) {
        return NodeEditResult::OtherFailure;
    }
    if (scaled.IsNull()) return NodeEditResult::OtherFailure;
    // Base, scales, shape and placement belong together and are stored as one step after the last
    // failure exit.
    node.baseShape = base;
    node.scaleXYZ[0] = scales[0];
    node.scaleXYZ[1] = scales[1];
    node.scaleXYZ[2] = scales[2];
    node.shape = scaled;
    // The scaled shape already includes the old placement. Left in place, it would be applied a
    // second time.
    node.transform = gp_Trsf();
    if (!node.texture.texturePath.empty()) node.texture.gridDirty = true;
    return NodeEditResult::Done;
}

NodeEditResult ApplyPositionEdit(SceneNode& node, int axis, double value) {
    if (axis < 0 || axis > 2 || node.shape.IsNull()) return NodeEditResult::Ignored;
    if (!plat::WithinSceneLimit(value)) return NodeEditResult::Refused;
    const Bnd_Box world = NodeWorldBox(node);
    if (world.IsVoid()) return NodeEditResult::Ignored;
    double lo[3], hi[3];
    world.Get(lo[0], lo[1], lo[2], hi[0], hi[1], hi[2]);
    double delta[3] = {0, 0, 0};
    // Just the edited axis gets a shift: a box from 0 to 10 has its centre at 5, so the value 20
    // gives a shift of 15 and a box from 15 to 25.
    delta[axis] = value - (lo[axis] + hi[axis]) / 2.0;
    if (std::abs(delta[axis]) <= 1e-9) return NodeEditResult::Ignored;  // already there
    // A translation before the old placement: rotation and scale stay.
    gp_Trsf move;
    move.SetTranslation(gp_Vec(delta[0], delta[1], delta[2]));
    // The right-hand factor acts on the points first, so the shift follows the world axes even
    // when the part is rotated. The other order would turn the shift with the part.
    const gp_Trsf placement = move * node.transform;
    if (!PlacedWithinSceneLimit(node.shape, placement)) return NodeEditResult::Refused;
    node.transform = placement;
    if (!node.texture.texturePath.empty()) node.texture.gridDirty = true;
    return NodeEditResult::Done;
}

void ApplyTexturePath(TextureMappingParams& texture, const std::wstring& path) {
    texture.texturePath = path;
    // An empty path clears the picture but leaves the enabled flag and the pixel size as they
    // were.
    if (path.empty()) return;
    texture.enabled = true;
    size_t w = 0, h = 0;
    if (plat::ReadPictureSize(plat::ToPath(path), w, h) && w > 0 && h > 0) {
        // Sizes above the 32-bit range are held at its upper end: 3000000000 becomes 2147483647.
        texture.imageWidthPx =
            plat::ClampToInt32(static_cast<long long>(std::min<size_t>(w, INT32_MAX)));
        texture.imageHeightPx =
            plat::ClampToInt32(static_cast<long long>(std::min<size_t>(h, INT32_MAX)));
    }
}

bool ApplyTextureDpi(TextureMappingParams& texture, double dpi) {
    if (!(dpi >= 1.0 && dpi <= 9999.0)) return false;  // NaN included
    texture.dpi = static_cast<float>(dpi);
    return true;
}

bool ApplyTextureDpi(TextureMappingParams& texture, const std::wstring& text) {
    return ApplyTextureDpi(texture, plat::ParseDouble(text));
}

namespace {

// One row per editable property, used to look up in both directions.
struct PropertyInfo {
    NodeProperty property;
    const char* key;   // "prop" of the record
    uint32_t labelId;  // the pane's row label; 0: "DPI"
};
// The keys are written into records and looked up again by NodePropertyFromKey, so a changed key
// no longer matches records that carry the old one. A property without a row here is ignored by
// ModelEditProperty.
constexpr PropertyInfo kProperties[] = {
    {NodeProperty::Name, "name", 43205},
    {NodeProperty::Visible, "visible", 43213},
    {NodeProperty::Colour, "colour", 43267},
    {NodeProperty::SizeX, "W", 43246},
    {NodeProperty::SizeY, "H", 43248},
    {NodeProperty::SizeZ, "D", 43250},
    {NodeProperty::PosX, "X", 43240},
    {NodeProperty::PosY, "Y", 43242},
    {NodeProperty::PosZ, "Z", 43244},
    {NodeProperty::TextureEnabled, "texture", 43273},
    {NodeProperty::TexturePicture, "picture", 43275},
    {NodeProperty::TextureDpi, "dpi", 0},
};

const PropertyInfo* InfoOf(NodeProperty property) {
    for (const PropertyInfo& info : kProperties)
        if (info.property == property) return &info;
    return nullptr;
}

// Exact comparison: 0.5 and 0.501 both show as byte 127 but still count as different colours.
bool SameColour(const SceneColour& a, const SceneColour& b) {
    return a.r == b.r && a.g == b.g && a.b == b.b;
}

NodeEditResult ApplyTextureEdit(SceneNode& node, const PropertyEdit& edit) {
    // Works on a copy, so a refused DPI leaves the node's texture untouched.
    TextureMappingParams t = node.texture;
    if (edit.property == NodeProperty::TextureEnabled) {
        t.enabled = edit.flag;
    } else if (edit.property == NodeProperty::TexturePicture) {
        ApplyTexturePath(t, edit.text);
    } else if (!ApplyTextureDpi(t, edit.number)) {
        return NodeEditResult::Refused;
    }
    // Compares the five fields these edits can change. The pixel size is among them, so choosing
    // the same path again is an edit if the picture's size has changed since.
    if (t.enabled == node.texture.enabled && t.texturePath == node.texture.texturePath &&
        t.imageWidthPx == node.texture.imageWidthPx &&
        t.imageHeightPx == node.texture.imageHeightPx && t.dpi == node.texture.dpi)
        return NodeEditResult::Ignored;
    node.texture = std::move(t);
    return NodeEditResult::Done;
}

NodeEditResult ApplyNodeEdit(SceneNode& node, const PropertyEdit& edit, std::wstring* failure) {
    switch (edit.property) {
        case NodeProperty::Name:
            if (edit.text == node.name) return NodeEditResult::Ignored;
            node.name = edit.text;
            return NodeEditResult::Done;
        case NodeProperty::Visible:
            if (edit.flag == node.visible) return NodeEditResult::Ignored;
            node.visible = edit.flag;
            return NodeEditResult::Done;
        case NodeProperty::Colour:
            // Written as a negated range test so that NaN is refused too.
            for (float c : {edit.colour.r, edit.colour.g, edit.colour.b})
                if (!(c >= 0.0f && c <= 1.0f)) return NodeEditResult::Refused;
            if (SameColour(edit.colour, node.colour)) return NodeEditResult::Ignored;
            node.colour = edit.colour;
            return NodeEditResult::Done;
        case NodeProperty::SizeX:
        case NodeProperty::SizeY:
        case NodeProperty::SizeZ:
            // Row ids become axes: SizeX, SizeY, SizeZ are 5, 6, 7 and give 0, 1, 2. The ids must
            // stay consecutive, as must PosX to PosZ (8 to 10) below.
            return ApplySizeEdit(node, static_cast<int>(edit.property) - 5, edit.number, failure);
        case NodeProperty::PosX:
        case NodeProperty::PosY:
        case NodeProperty::PosZ:
            return ApplyPositionEdit(node, static_cast<int>(edit.property) - 8, edit.number);
        case NodeProperty::TextureEnabled:
        case NodeProperty::TexturePicture:
        case NodeProperty::TextureDpi:
            return ApplyTextureEdit(node, edit);
    }
    return NodeEditResult::Ignored;
}

// The new value as the output pane shows it, and as the record carries it.
std::wstring ValueText(const PropertyEdit& edit) {
    switch (edit.property) {
        case NodeProperty::Name:
        case NodeProperty::TexturePicture:
            return edit.text;
        case NodeProperty::Visible:
        case NodeProperty::TextureEnabled:
            return LoadResString(edit.flag ? 43393 : 43394);
        case NodeProperty::Colour:
            // The pane gets whole bytes: the colour 1, 0.5, 0 shows as #FF7F00. The record keeps
            // the fractions instead.
            return plat::FormatWin(L"#%02X%02X%02X", ColourByte(edit.colour.r),
                                   ColourByte(edit.colour.g), ColourByte(edit.colour.b));
        default:
            return plat::FormatReadableW(edit.number);
    }
}

// Builds the JSON of the record, such as {"node":7,"prop":"W","value":20}. The member holding the
// value depends on the property: text, value or rgb.
std::string RecordParams(int32_t nodeId, const PropertyEdit& edit, const char* key) {
    std::string value;
    switch (edit.property) {
        case NodeProperty::Name:
        case NodeProperty::TexturePicture:
            // Escaped because names and paths may hold quotes or backslashes, which would break
            // the JSON string.
            value = "\"text\":\"" + JsonEscapeText(plat::WideToUtf8(edit.text)) + "\"";
            break;
        case NodeProperty::Visible:
        case NodeProperty::TextureEnabled:
            value = edit.flag ? "\"value\":1" : "\"value\":0";
            break;
        case NodeProperty::Colour:
            // Nine significant digits bring a float back exactly, as the 17 below do for a double,
            // so a replay applies the same value.
            value = plat::CFormat("\"rgb\":[%.9g,%.9g,%.9g]", edit.colour.r, edit.colour.g,
                                  edit.colour.b);
            break;
        default:
            // Only accepted values get here, so the number is finite.
            value = plat::CFormat("\"value\":%.17g", edit.number);
            break;
    }
    return plat::CFormat("{\"node\":%d,\"prop\":\"%s\",", nodeId, key) + value + "}";
}

}  // namespace

int ColourByte(float component) {
    // The negated test also catches NaN, which must not reach the cast to int.
    if (!(component > 0.0f)) return 0;
    if (component >= 1.0f) return 255;
    return static_cast<int>(component * 255.0f);
}

const char* NodePropertyKey(NodeProperty property) {
    const PropertyInfo* info = InfoOf(property);
    return info ? info->key : "";
}

// On false, `property` keeps the value it came with.
bool NodePropertyFromKey(std::string_view key, NodeProperty& property) {
    for (const PropertyInfo& info : kProperties) {
        if (key == info.key) {
            property = info.property;
            return true;
        }
    }
    return false;
}

NodeEditResult ModelEditProperty(COrvoVuvezaDoc& doc, int32_t nodeId, const PropertyEdit& edit,
                                 std::wstring* failure) {
    SceneModel* scene = doc.Scene();
    SceneNode* node = scene ? scene->FindNode(nodeId) : nullptr;
    const PropertyInfo* info = InfoOf(edit.property);
    if (!node || !info) return NodeEditResult::Ignored;
    // Copied before the edit, since a Name edit replaces it and the message names the node as it
    // was called before.
    const std::wstring nodeName = node->name;
    // Taken before and kept only when the edit happens, so a refused or
    // failed edit neither adds an undo step nor forgets the redo history.
    SceneModel before = MakeUndoSnapshot(*scene);
    const NodeEditResult result = ApplyNodeEdit(*node, edit, failure);
    if (result != NodeEditResult::Done) return result;
    // A document without an undo store still gets the edit, the modified flag and the record.
    if (UndoStore* undo = doc.Undo()) {
        UndoStore::Append(undo->undo, std::move(before));
        undo->redo.clear();
    }
    doc.SetModifiedFlag(true);
    const std::wstring label = info->labelId ? LoadResString(info->labelId) : L"DPI";
    // The pane's text uses the localised row label, while the record uses the fixed key, so it
    // does not depend on the language.
    ModelOp("EditProperty",
            plat::FormatWin(LoadResString(43392), nodeName.c_str(), label.c_str(),
                            ValueText(edit).c_str()),
            RecordParams(nodeId, edit, info->key));
    return result;
}
