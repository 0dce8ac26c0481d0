#pragma once
// Mappings onto a solid's exact surface: the cylinder wrap (the picture
// rolled around the largest cylindrical face, like a label on a can) and the
// face-surface mapping (the picture spread over one curved face through its
// own surface parameters), with the two face finders that choose the face.
//
// In: a DepthGrid, the face or cylinder, the node's placement and texture
// parameters (their picture size fields are written). Out: a grid of the
// picture's pixels whose cells carry the world point of the surface they
// land on (`mapped`), or false.
#include <TopoDS_Face.hxx>
#include <TopoDS_Shape.hxx>
#include <gp_Trsf.hxx>

#include "document/DepthGrid.h"
#include "document/TextureMappingParams.h"

// The cylindrical face with the largest arc width x height (the first on
// ties); null, with the outputs 0, when there is none. arcWidth = radius x
// U span and height = V span, mm at the placement's scale. With `frame`, the
// face's cylinder in world coordinates (column 0 at the face's first angle,
// origin at its lowest V).
TopoDS_Face FindLargestCylinderFace(const TopoDS_Shape& shape, const gp_Trsf& placement,
                                    double& arcWidth, double& height,
                                    CylinderFrame* frame = nullptr);

// The face of largest area (the first on ties); null when there is none.
TopoDS_Face FindLargestFace(const TopoDS_Shape& shape);

// Wraps the picture around `frame` (arc width and height in mm): natural
// size at the picture's DPI around the face's middle when scaleAnchor is 0,
// else stretched over the face (fitMode 1) or cropped to cover it. Without a
// frame the grid is flat with heights 0 and not mapped. False only when the
// picture cannot be loaded or its memory cannot be had.
bool MapTextureCylindrical(DepthGrid& grid, double arcWidth, double height,
                           TextureMappingParams& params, const CylinderFrame* frame);

// Spreads the picture over one curved face: column k at u = umin + k x du,
// row r at v = vmin + r x dv; cells outside the face's outer boundary in UV
// are empty. False for a null, planar or surface-less face, a degenerate UV
// range, or a picture below 2 x 2.
bool MapTextureOnFace(DepthGrid& grid, const TopoDS_Face& face, const gp_Trsf& placement,
                      TextureMappingParams& params);
