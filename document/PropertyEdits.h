#pragma once
// The edits of the properties pane on a scene node, and the values it shows,
// without any window: sizes (a non-uniform scale of the part about its
// minimum corner), positions (the box centre moved), the texture picture and
// DPI, and the summaries of a part's topology and of a group. ModelEditProperty
// makes one such edit a document edit: one undo step and one OP record, which
// the replay repeats through the same function.
#if defined(wxVERSION_NUMBER) && defined(ORVO_CORE_BUILD)
#error "document is a core library: no wx headers"
#endif

#include <Bnd_Box.hxx>
#include <TopAbs_ShapeEnum.hxx>
#include <TopoDS_Shape.hxx>
#include <gp_GTrsf.hxx>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "document/SceneNode.h"

class COrvoVuvezaDoc;
class SceneModel;

// Faces, edges and vertices met by a topology explorer (every occurrence).
struct TopologyCounts {
    int faces = 0, edges = 0, vertices = 0;
};
TopologyCounts CountTopology(const TopoDS_Shape& shape);
// The string id of the shape's type name (43216 .. 43224).
unsigned ShapeTypeStringId(const TopoDS_Shape& shape);
// The same for a kind of shape; 43216 for a kind without a name.
unsigned ShapeKindStringId(TopAbs_ShapeEnum kind);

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

// Ignored: nothing to change (the value is the current one, a size not above
// 1e-9 mm, no shape or box). Refused: a value out of its range (a size or
// position that is not finite or would put the part beyond
// plat::kMaxSceneLengthMm, a DPI outside 1 to 9999, a colour component
// outside 0 to 1). The node is untouched unless the result is Done.
enum class NodeEditResult { Ignored, Done, Refused, KernelFailure, OtherFailure };
// W, H or D (axis 0, 1, 2) becomes `value` mm, about the base box's minimum
// corner. Sizes are relative to the node's base shape, which is taken anew
// whenever the placement is not the identity (so a move after a size edit
// stays). Refused before the kernel runs when the value or the resulting box
// is beyond the scene limit. The node changes only when the transformation
// completes.
NodeEditResult ApplySizeEdit(SceneNode& node, int axis, double value,
                             std::wstring* failure = nullptr,
                             const GTransformFn& transform = DefaultGTransform);
// The world box centre along `axis` becomes `value`; the placement is moved
// by a translation, so its rotation and scale stay. Ignored when the part has
// no box; refused when the moved box would leave the scene limit.
NodeEditResult ApplyPositionEdit(SceneNode& node, int axis, double value);

// Texture picture path (id 21): enables the texture and reads the picture's
// pixel size from its header (any format); an unreadable file keeps the old
// size.
void ApplyTexturePath(TextureMappingParams& texture, const std::wstring& path);
// DPI (id 22): stored only from 1 to 9999; answers whether it was. The text
// form reads the leading number of the text (none reads as 0).
bool ApplyTextureDpi(TextureMappingParams& texture, double dpi);
bool ApplyTextureDpi(TextureMappingParams& texture, const std::wstring& text);

bool IsIdentityPlacement(const gp_Trsf& placement);

// The editable properties of the pane; the values are the pane's row ids.
enum class NodeProperty : int {
    Name = 1,
    Visible = 2,
    Colour = 3,
    SizeX = 5,
    SizeY = 6,
    SizeZ = 7,
    PosX = 8,
    PosY = 9,
    PosZ = 10,
    TextureEnabled = 20,
    TexturePicture = 21,
    TextureDpi = 22,
};

// One edit of the pane: the property and its new value in the member that
// property uses.
struct PropertyEdit {
    NodeProperty property = NodeProperty::Name;
    std::wstring text;    // Name; TexturePicture (a path)
    double number = 0.0;  // SizeX..PosZ in mm; TextureDpi
    bool flag = false;    // Visible; TextureEnabled
    SceneColour colour;   // Colour, components 0 to 1
};

// The edit applied to node `nodeId` of the document as one document edit.
// Done: the scene as it was is one undo step (redo forgotten), the document
// is marked modified and a Model/EditProperty OP record tells the output
// pane and the journal. Any other result leaves the scene, undo, redo and
// the modified flag alone (`failure` receives the kernel's text). A missing
// node or scene is Ignored. Views and panes are the caller's to refresh.
NodeEditResult ModelEditProperty(COrvoVuvezaDoc& doc, int32_t nodeId, const PropertyEdit& edit,
                                 std::wstring* failure = nullptr);

// A colour component (0 to 1) as the pane's colour row shows it: 0 to 255,
// truncated.
int ColourByte(float component);

// The "prop" name of a property in the Model/EditProperty record ("name",
// "W", "X", "dpi" ...), and back; false for a name that is none of them.
const char* NodePropertyKey(NodeProperty property);
bool NodePropertyFromKey(std::string_view key, NodeProperty& property);
