#pragma once
// What the texture mapping preview draws from: the part's triangles in top
// view and in UV space, and the shading masks (our own rasteriser; the
// window only blends the result).
#include <cstdint>
#include <vector>

#include "settings/TextureDlgModel.h"

struct SceneNode;
struct DepthGrid;

namespace settings {

struct TexTriangles {
    std::vector<float> xy;  // 6 per triangle: x0 x1 x2 y0 y1 y2 (world mm, top view)
    std::vector<float> uv;  // 6 per triangle: u0 u1 u2 v0 v1 v2 (zeros without UV)
    bool allHaveUv = false;
};

// Every triangulated face of the node's shape in exploration order, placed by
// the node's placement times the face location.
TexTriangles BuildTriangleLists(const SceneNode* node);

enum class FillRule { EvenOdd, NonZero };

// Coverage (1 inside) of a path of closed polygons (x, y pairs each) over a
// w x h raster, sampled at pixel centres.
std::vector<uint8_t> RasterPath(const std::vector<std::vector<double>>& polygons, int32_t w,
                                int32_t h, FillRule rule);

// A shading mask: ARGB pixels, top-down, 0xB4000000 where the picture misses
// the part, 0 on it.
struct TexMask {
    int32_t width = 0, height = 0;
    std::vector<uint32_t> argb;
    bool Empty() const { return width <= 0 || height <= 0; }
};
inline constexpr uint32_t kMaskOutside = 0xB4000000u;

// Masks for the dialog state (empty when their conditions do not hold).
TexMask BuildPlanarMask(const TextureDlgModel& m, const TexTriangles& tris);
TexMask BuildUvMask(const TextureDlgModel& m, const TexTriangles& tris);
// The mask of what the last apply mapped, when the node's grid belongs to the
// current settings; a grid larger than the shown picture (kShownPictureMaxSide
// a side) is sampled down to it.
TexMask BuildAppliedGridMask(const TextureDlgModel& m, const DepthGrid& grid);
// The mask fitting the effective mode.
TexMask BuildModeMask(const TextureDlgModel& m, const TexTriangles& tris);

}  // namespace settings
