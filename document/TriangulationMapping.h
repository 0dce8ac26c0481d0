#pragma once
// Mappings from a part's triangulation: the planar projection (the picture
// laid flat over the part, seen from above, each cell taking the highest
// surface under it) and the native-UV raster (each texel of the picture
// taking the world point of the mesh surface that wears it).
//
// In: a DepthGrid, triangulations with their locations and the node's
// placement, the texture parameters (their picture size fields are written
// with the loaded picture's size). Out: the filled grid, or false.
#include <Poly_Triangulation.hxx>
#include <TopLoc_Location.hxx>
#include <TopoDS_Face.hxx>
#include <TopoDS_Shape.hxx>
#include <gp_Trsf.hxx>

#include <cstddef>
#include <vector>

#include "document/DepthGrid.h"
#include "document/TextureMappingParams.h"

// One triangle of a UV-carrying mesh.
struct UvTriangle {
    double rasterU[3] = {0, 0, 0};   // corners in the target raster, picture widths
    double rasterV[3] = {0, 0, 0};   // picture heights, 0 = top row
    double pictureU[3] = {0, 0, 0};  // corners in the picture
    double pictureV[3] = {0, 0, 0};
    float x[3] = {0, 0, 0};  // mm, world
    float y[3] = {0, 0, 0};
    float z[3] = {0, 0, 0};
};

// Memory bound of the per-thread buffers of the planar rasterisers; above it
// the threads share the grid's layers through an atomic maximum.
inline constexpr size_t kPrivateRasterBytes = size_t(0x8000000);  // 128 MiB

// How the planar rasterisers spread their work (tests vary both; the grid
// comes out the same either way).
struct RasterWorkers {
    int threads = 0;  // 0: OpenMP's thread count
    size_t privateBufferBytes = kPrivateRasterBytes;
};

// The planar path: loads the picture, sizes the grid to its pixels (from the
// DPI, or fitted to the triangulation's footprint when params.scaleAnchor is
// 1), fills the grey and rasterises the upward-facing triangles (face
// location and placement applied) into the heights. With useNativeUV and a
// face whose triangulation has UV nodes, the grey is sampled through them.
// False for no triangles, no picture, or memory that cannot be had.
bool MapTextureOnTriangulation(DepthGrid& grid, const Handle(Poly_Triangulation) & triangulation,
                               const TopLoc_Location& faceLocation, const TopoDS_Face& face,
                               const gp_Trsf& placement, TextureMappingParams& params,
                               const RasterWorkers& workers = {});

// Adds the heights of every face's triangulation except `skipFace` (same
// face and location) to the grid: each cell keeps the highest surface. True
// when some triangle was rasterised.
bool RasterizeShapeHeights(DepthGrid& grid, const TopoDS_Shape& shape, const TopoDS_Face& skipFace,
                           const gp_Trsf& placement, const RasterWorkers& workers = {});

// Native-UV mapping: every triangle of the faces whose triangulation carries
// UV nodes (placement and location applied). False when there is none.
bool MapTextureByMeshUv(DepthGrid& grid, const TopoDS_Shape& shape, const gp_Trsf& placement,
                        TextureMappingParams& params);

// Paints the triangles into the picture's own raster (grid = W x H cells):
// each covered cell gets the world point, the highest surface winning; UVs
// outside 0..1 are clamped. False for no triangle or a picture below 2 x 2.
bool RasterizeMeshUvTriangles(DepthGrid& grid, const std::vector<UvTriangle>& triangles,
                              TextureMappingParams& params);

// How much a triangulated face looks up: the area-weighted mean of the
// triangles' upward normal components (downward triangles count as 0), in
// 0..1; 0 without area. `transform` (placement and face location) is applied
// to the nodes when given. `reversed` turns every triangle over: the triangles
// of a reversed face follow its surface, which points the other way.
double TriangulationUpwardScore(const Poly_Triangulation& triangulation, const gp_Trsf* transform,
                                bool reversed = false);
