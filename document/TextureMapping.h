#pragma once
// Laying a texture picture onto a part: the operations that fill a node's
// DepthGrid from its shape, placement and TextureMappingParams. Each returns
// true when the grid was filled; the grid is left as it was otherwise.
//
// Mapping modes (TextureMappingParams::mappingSource): 1 native mesh UV,
// 2 planar, 3 cylinder wrap, 4 surface UV (0 = choose automatically).
#if defined(wxVERSION_NUMBER) && defined(ORVO_CORE_BUILD)
#error "document is a core library: no wx headers"
#endif

#include <Poly_Triangulation.hxx>
#include <TopLoc_Location.hxx>
#include <TopoDS_Face.hxx>
#include <TopoDS_Shape.hxx>
#include <gp_Trsf.hxx>

#include <cstdint>

#include "document/DepthGrid.h"
#include "document/TextureMappingParams.h"

// The automatic mode for a shape at its placement: 1 when a mesh face carries
// UV nodes, 2 when every face is planar (or a mesh without UV), 3 when a
// cylindrical face covers at least a quarter of the area, else 4.
int32_t DetectTextureMappingMode(const TopoDS_Shape& shape, const gp_Trsf& placement);

// True when some face without a surface carries a triangulation with UV nodes.
bool HasMeshUvFace(const TopoDS_Shape& shape);

// Native-UV mapping: rasterises the UV-carrying mesh faces (placement applied)
// through the picture named by `params`. False when there is no such face or
// the picture cannot be used.
bool MapTextureByMeshUv(DepthGrid& grid, const TopoDS_Shape& shape, const gp_Trsf& placement,
                        const TextureMappingParams& params);

// Mode 3 (cylinder wrap, falling through to 4 when it fails) or mode 4 (a UV
// atlas for several curved faces, else the largest face, else the mesh UV).
// Other modes return false.
bool ApplyTextureMapping(DepthGrid& grid, const TopoDS_Shape& shape, const gp_Trsf& placement,
                         const TextureMappingParams& params, int32_t mode);

// The planar path: loads the picture, sizes the grid to its pixels (cell
// 25.4 / dpi mm) and rasterises one face triangulation (face location and
// placement applied), taking the picture's grey through the face's UV nodes.
bool MapTextureOnTriangulation(DepthGrid& grid, const Handle(Poly_Triangulation) & triangulation,
                               const TopLoc_Location& faceLocation, const TopoDS_Face& face,
                               const gp_Trsf& placement, const TextureMappingParams& params);

// Rasterises the triangulations of every face except `skipFace` into the
// grid's height layer, the highest Z of a cell winning. (A free function:
// DepthGrid itself stays free of OCCT.)
bool RasterizeShapeHeights(DepthGrid& grid, const TopoDS_Shape& shape, const TopoDS_Face& skipFace,
                           const gp_Trsf& placement);
