#pragma once
// One record of the scene: a part (with its OCCT shape) or a group (with
// child ids). Copying a node copies every field deeply except the two
// shapes, whose OCCT geometry is shared through reference-counted handles,
// and the unread geometry bytes, which never change and are shared too; the
// depth grid is copied with its cell data.
#include <gp_Trsf.hxx>
#include <TopoDS_Shape.hxx>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "document/DepthGrid.h"
#include "document/TextureMappingParams.h"

// Values of SceneNode::type.
struct SceneNodeType {
    enum : int32_t {
        Primitive = 0,  // a part
        Group = 1,
    };
};

// Display colour, RGB 0..1.
struct SceneColour {
    float r = 0.78f;
    float g = 0.78f;
    float b = 0.82f;
};

struct SceneNode {
    int32_t id = -1;  // unique within the scene while the node exists
    int32_t type = SceneNodeType::Primitive;
    std::wstring name;  // display name
    SceneColour colour;
    bool visible = true;
    bool selected = false;
    TopoDS_Shape shape;  // the part in its own coordinates; null for groups
    gp_Trsf transform;   // placement of the shape in the scene (may carry a uniform scale)
    // The shape before per-axis scaling, placement applied; set by the first
    // per-axis size edit, which from then on rebuilds `shape` from it.
    TopoDS_Shape baseShape;
    // The project file's bytes of a shape that could not be read when the
    // project was opened (damaged, or refused by the reader). While `shape`
    // stays null, saving writes these bytes back unchanged, so a save never
    // drops geometry the program could not show.
    std::shared_ptr<const std::vector<uint8_t>> unreadGeometry;
    double scaleXYZ[3] = {1.0, 1.0, 1.0};  // per-axis factors from baseShape to shape
    std::wstring sourceExt;                // "obj", "stl", "iges", "step"; empty for primitives
    TextureMappingParams texture;
    DepthGrid depthGrid;                    // computed from `texture`; not kept by undo snapshots
    std::wstring mfgRecipeId = L"default";  // name of the node's recipe in the scene's collection
    double zTop = 0.0;                      // mm, top Z of the part
    double zBottom = -5.0;                  // mm, bottom Z of the part
    std::vector<int32_t> children;          // child ids in order (groups)
    int32_t parentId = -1;                  // parent group id; -1 at the top level

    bool IsPart() const { return type == SceneNodeType::Primitive; }
    bool IsGroup() const { return type == SceneNodeType::Group; }
};
