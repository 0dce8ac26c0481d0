#pragma once
// The edits of the properties pane on a scene node, and the values it shows,
// without any window: sizes (a non-uniform scale of the part about its
// minimum corner), positions (the box centre moved), the texture picture and
// DPI, and the summaries of a part's topology and of a group.
#include <Bnd_Box.hxx>
#include <TopoDS_Shape.hxx>
#include <gp_GTrsf.hxx>

#include <functional>
#include <string>

#include "document/SceneNode.h"

class SceneModel;

// Faces, edges and vertices met by a topology explorer (every occurrence).
struct TopologyCounts {
    int faces = 0, edges = 0, vertices = 0;
};
TopologyCounts CountTopology(const TopoDS_Shape& shape);
// The string id of the shape's type name (43216 .. 43224).
unsigned ShapeTypeStringId(const TopoDS_Shape& shape);

// World box of a part: its shape's cached box carried by its placement.
Bnd_Box NodeWorldBox(const SceneNode& node);

struct GroupSummary {
    int children = 0;
    int visibleParts = 0;  // visible parts with a shape at any depth
    Bnd_Box unionBox;      // of those parts' world boxes
};
GroupSummary SummariseGroup(const SceneModel& scene, const SceneNode& group);

// Applies a general transformation to a shape (copying the geometry). OCCT
// failures reach the caller.
using GTransformFn = std::function<TopoDS_Shape(const TopoDS_Shape&, const gp_GTrsf&)>;
TopoDS_Shape DefaultGTransform(const TopoDS_Shape& shape, const gp_GTrsf& map);

enum class SizeEditResult { Ignored, Done, KernelFailure, OtherFailure };
// W, H or D (axis 0, 1, 2) becomes `value` mm, about the base box's minimum
// corner. Sizes are relative to the node's base shape, which is taken anew
// whenever the placement is not the identity (so a move after a size edit
// stays). The node changes only when the transformation completes.
SizeEditResult ApplySizeEdit(SceneNode& node, int axis, double value, std::wstring* failure = nullptr,
                             const GTransformFn& transform = DefaultGTransform);
// The world box centre along `axis` becomes `value`; the placement is moved
// by a translation, so its rotation and scale stay. False when the part has
// no box.
bool ApplyPositionEdit(SceneNode& node, int axis, double value);

// Texture picture path (id 21): enables the texture and reads the picture's
// pixel size from its header (any format); an unreadable file keeps the old
// size.
void ApplyTexturePath(TextureMappingParams& texture, const std::wstring& path);
// DPI text (id 22): stored only from 1 to 9999; answers whether it was.
bool ApplyTextureDpi(TextureMappingParams& texture, const std::wstring& text);

bool IsIdentityPlacement(const gp_Trsf& placement);
