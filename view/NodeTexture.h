#pragma once
// The depth-grid half of a part's texture: which mapping mode a part's
// settings come to, which face the planar mapping projects from, and the
// fill of the node's DepthGrid by mode. The 3D view's texture application
// and its analysis commands share these; nothing here draws, asks or waits
// for the operator (the view puts the wait cursor around the calls).
//
// UI thread (the scene lives there); the mappings run their own parallel
// loops and return before these functions go on.
#include <TopoDS_Face.hxx>
#include <TopoDS_Shape.hxx>
#include <gp_Trsf.hxx>

#include <cstdint>

#include "document/TextureMappingParams.h"

struct SceneNode;
struct UvMesh;

// What the first face of a shape is made of: a surface, or (without one) a
// triangulation that may carry UV nodes. No face: both false.
struct FirstFaceProbe {
    bool hasSurface = false;
    bool hasUv = false;
};
FirstFaceProbe ProbeFirstFace(const TopoDS_Shape& shape);

// The mode the texture application uses for a record: automatic (0) becomes
// the detected mode of the shape at `placement`; cylinder wrap (3) and
// surface (4) on a part whose first face has no surface become the mesh's
// own UV (1) when it carries UV nodes, else planar (2); other modes stay.
int32_t ResolveAppliedMappingMode(int32_t requested, const TopoDS_Shape& shape,
                                  const gp_Trsf& placement);

// The face that looks most upward at `placement`: a plane scores the z of
// its outward normal; another face scores the area-weighted mean of its
// triangles' upward normal z (triangles facing down add only area); a face
// without triangles is skipped. The first face wins ties. `outIndex` gets
// the chosen face's explorer index (-1 when none scored) and `outScore` the
// best score; without a scored face the shape's first face comes back, and
// a null face when there is none.
TopoDS_Face FindMostUpwardFace(const TopoDS_Shape& shape, const gp_Trsf& placement,
                               int* outIndex = nullptr, double* outScore = nullptr);

// Fills the node's grid through its exact surfaces: the atlas when one was
// built, else the largest face's surface, else the mesh's own UV.
bool MapTextureBySurface(SceneNode& node, bool atlasBuilt, const UvMesh& atlas);

// Fills the node's grid by the planar projection from its most upward face
// (meshed first), with the heights of the other faces added. True only when
// the projection filled the grid (a picture that cannot be read is a
// failure, not an empty success).
bool MapTextureOnTopFace(SceneNode& node);

// The grid fill of the texture application for an already resolved mode:
// 1 and 4 through the surfaces, then the top face; 3 by wrapping the largest
// cylinder, then as 4; any other mode by the top face.
bool FillNodeDepthGridForMode(SceneNode& node, int32_t mode, bool atlasBuilt, const UvMesh& atlas);

// True when the grid has a size and both its grey and height layers hold
// one entry per cell.
bool DepthGridHasCells(const SceneNode& node);

// Makes sure a textured part's grid is usable before an analysis: nothing
// to do when it is current (sized, not dirty, mapped exactly when the mode
// is not planar), else it is computed for the part's mode (not written
// back) and gridDirty follows the outcome. True when the grid is current or
// was computed now (a failed mapping is false even when cells of an earlier
// picture remain). Null, a texture that is off or a record without
// picture: false.
bool PrepareNodeDepthGrid(SceneNode* node);
