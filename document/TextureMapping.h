#pragma once
// Laying a texture picture onto a part: the operations that fill a node's
// DepthGrid from its shape, placement and TextureMappingParams. Each returns
// true when the grid was filled and never shows a message. The mappings
// write the picture's size into the parameters.
//
// Mapping modes (TextureMappingParams::mappingSource): 1 native mesh UV,
// 2 planar, 3 cylinder wrap, 4 surface UV (0 = choose automatically).
#if defined(wxVERSION_NUMBER) && defined(ORVO_CORE_BUILD)
#error "document is a core library: no wx headers"
#endif

#include <TopoDS_Shape.hxx>
#include <gp_Trsf.hxx>

#include <cstdint>

#include "document/DepthGrid.h"
#include "document/SurfaceMapping.h"
#include "document/TextureMappingParams.h"
#include "document/TexturePicture.h"
#include "document/TriangulationMapping.h"
#include "document/UvAtlasMapping.h"

// The automatic mode for a shape at its placement. Only the first face
// decides between mesh and solid: a mesh face gives 1 with UV nodes, else 2;
// a solid gives 2 when every face is planar, 3 when its largest cylindrical
// face covers at least a quarter of the area, else 4. No face: 2.
int32_t DetectTextureMappingMode(const TopoDS_Shape& shape, const gp_Trsf& placement);

// Modes 3 and 4 (1 and 2 are run by the callers, who choose the face):
// mode 3 wraps the largest cylindrical face and falls through to 4 when
// there is none; mode 4 builds a UV atlas when more than one face is curved,
// else maps the largest face's surface, else the mesh's own UV. Mode 0 is
// detected first. False when nothing filled the grid (then it holds what
// the last attempt left; modes 1 and 2 leave it untouched).
bool ApplyTextureMapping(DepthGrid& grid, const TopoDS_Shape& shape, const gp_Trsf& placement,
                         TextureMappingParams& params, int32_t mode);

// Faces whose surface exists and is not a plane (trimmed and offset planes
// count as curved).
int32_t CountNonPlanarFaces(const TopoDS_Shape& shape);
bool HasNonPlanarFace(const TopoDS_Shape& shape);

// True when some face without a surface carries a triangulation with UV nodes.
bool HasMeshUvFace(const TopoDS_Shape& shape);
