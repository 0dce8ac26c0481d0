#pragma once
// UV atlas mapping for solids with several curved faces: the part's
// upward-facing triangles are unfolded into an atlas, each chart is turned
// back into a picture coordinate system that follows the part's plan view,
// and the atlas is rasterised into the DepthGrid, each cell taking a grey
// level from the picture and the world point of the surface it covers.
// The view draws the same UvMesh (its `shape`) as the textured part.
#include <TopoDS_Shape.hxx>
#include <gp_Trsf.hxx>

#include <cstdint>
#include <vector>

#include "document/DepthGrid.h"
#include "document/TextureMappingParams.h"
#include "document/TriangulationMapping.h"

struct UvMesh {
    std::vector<UvTriangle>
        triangles;  // raster = atlas position, picture coordinates, world position
    TopoDS_Shape
        shape;  // one face without surface: nodes without the placement, UV = picture coordinates
    int32_t chartCount = 0;
    int32_t atlasWidthTexels = 0;
    int32_t atlasHeightTexels = 0;
    double atlasWidth = 0.0;    // model units (texels / texels per unit)
    double atlasHeight = 0.0;   // model units
    double pictureSpanU = 1.0;  // fraction of the picture's width the part spans
    double pictureSpanV = 1.0;  // fraction of the picture's height the part spans
};

// Meshes the shape, keeps its upward-facing triangles (placement applied),
// welds shared nodes and builds the atlas. False when nothing faces up, the
// atlas fails, or the plan has no extent.
bool GenerateUvAtlas(const TopoDS_Shape& shape, const gp_Trsf& placement,
                     const TextureMappingParams& params, UvMesh& atlas);

// Fills the grid from the atlas (at most 16,000,000 cells, scaled down
// uniformly above); picture coordinates outside 0..1 repeat the picture.
// False without triangles, without a picture of at least 2 x 2 pixels, or
// when a corner lies so far off that a grid side would pass the int range.
bool RasterizeUvAtlas(DepthGrid& grid, const UvMesh& atlas, TextureMappingParams& params);
