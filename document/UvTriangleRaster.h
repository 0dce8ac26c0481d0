#pragma once
// The raster of one UV triangle, shared by the mesh-UV and the atlas
// rasterisers.
//
// In:  a UvTriangle (its raster corners in picture widths and heights, 0 =
//      top row) and the frame that turns them into cells of a grid.
// Out: a call for every grid cell whose corner point lies in the triangle,
//      with the cell's barycentric weights; and the store of one such
//      sample into a DepthGrid, the highest surface winning.
//
// Internal to the document library and its tests.
#if defined(wxVERSION_NUMBER) && defined(ORVO_CORE_BUILD)
#error "document is a core library: no wx headers"
#endif

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "document/DepthGrid.h"
#include "document/TextureMappingDetail.h"
#include "document/TriangulationMapping.h"

namespace texmap {

// How raster coordinates become cell coordinates.
struct UvRasterFrame {
    double cellsPerU = 1.0;    // cells per picture width (column = u * cellsPerU)
    double cellsPerV = 1.0;    // cells per picture height (row = v * cellsPerV)
    int columns = 0;           // grid width, cells
    int rows = 0;              // grid height, cells
    bool clampToUnit = false;  // hold u and v to 0..1 before scaling
};

// Barycentric weights within this of 0 still count as inside.
inline constexpr double kUvRasterSlack = 1e-6;
// A triangle whose doubled cell area is below this covers nothing.
inline constexpr double kUvRasterMinDet = 1e-9;

// Calls cover(cell, alpha, beta, gamma) for every cell (row * columns +
// column) of the grid whose integer point (column, row) lies in the
// triangle; alpha, beta and gamma weigh corners 0, 1 and 2. Nothing is
// covered by a triangle with a corner that is not a number once scaled, by a
// degenerate one, or by one whose box misses the grid (however far away).
template <class Cover>
void RasterUvTriangle(const UvTriangle& t, const UvRasterFrame& frame, Cover&& cover) {
    double c[3], r[3];
    for (int k = 0; k < 3; ++k) {
        const double u = frame.clampToUnit ? std::clamp(t.rasterU[k], 0.0, 1.0) : t.rasterU[k];
        const double v = frame.clampToUnit ? std::clamp(t.rasterV[k], 0.0, 1.0) : t.rasterV[k];
        c[k] = frame.cellsPerU * u;
        r[k] = frame.cellsPerV * v;
        if (!std::isfinite(c[k]) || !std::isfinite(r[k])) return;
    }
    // The box is worked out in double and checked before it becomes int: a
    // corner far off the grid stays out of the int range.
    const double cLo = std::max(0.0, std::floor(std::min({c[0], c[1], c[2]})));
    const double cHi =
        std::min(double(frame.columns - 1), std::floor(std::max({c[0], c[1], c[2]})) + 1);
    const double rLo = std::max(0.0, std::floor(std::min({r[0], r[1], r[2]})));
    const double rHi =
        std::min(double(frame.rows - 1), std::floor(std::max({r[0], r[1], r[2]})) + 1);
    if (!(cLo <= cHi) || !(rLo <= rHi)) return;
    const double det = (r[2] - r[0]) * (c[1] - c[0]) - (c[2] - c[0]) * (r[1] - r[0]);
    if (std::fabs(det) < kUvRasterMinDet) return;
    for (int row = int(rLo); row <= int(rHi); ++row) {
        for (int col = int(cLo); col <= int(cHi); ++col) {
            const double beta = ((col - c[0]) * (r[2] - r[0]) - (row - r[0]) * (c[2] - c[0])) / det;
            const double gamma =
                ((row - r[0]) * (c[1] - c[0]) - (col - c[0]) * (r[1] - r[0])) / det;
            const double alpha = 1.0 - beta - gamma;
            if (alpha < -kUvRasterSlack || beta < -kUvRasterSlack || gamma < -kUvRasterSlack)
                continue;
            cover(size_t(row) * size_t(frame.columns) + size_t(col), alpha, beta, gamma);
        }
    }
}

// World points of two surfaces in one cell farther apart than this (mm)
// count as a UV conflict.
inline constexpr double kUvConflictDistanceSq = 4.0;  // mm²

// Lays the triangle's world point at the weights into `cell` of a grid with
// positions: a cell that already holds a point more than 2 mm away counts a
// conflict, and the higher surface (or the first) keeps the cell. True when
// the new point took it.
inline bool StoreUvSample(DepthGrid& grid, size_t cell, const UvTriangle& t, double alpha,
                          double beta, double gamma) {
    const float x = float(alpha * t.x[0] + beta * t.x[1] + gamma * t.x[2]);
    const float y = float(alpha * t.y[0] + beta * t.y[1] + gamma * t.y[2]);
    const float z = float(alpha * t.z[0] + beta * t.z[1] + gamma * t.z[2]);
    float& height = grid.heights[cell];
    if (height != EmptyHeight) {
        const double dx = double(x) - grid.posX[cell], dy = double(y) - grid.posY[cell];
        if (dx * dx + dy * dy > kUvConflictDistanceSq) ++grid.uvConflictCells;
    }
    if (height != EmptyHeight && !(height < z)) return false;
    grid.posX[cell] = x;
    grid.posY[cell] = y;
    height = z;
    return true;
}

// The plan of a UV raster's grid from its triangles' world corners (those
// with finite X and Y): the grid spans their XY box (1 mm where the box is
// flat or empty) around no centre, and the footprint records the box itself.
inline void SetUvFootprint(DepthGrid& grid, const std::vector<UvTriangle>& triangles) {
    double minX = 1e300, minY = 1e300, maxX = -1e300, maxY = -1e300;
    for (const UvTriangle& t : triangles)
        for (int k = 0; k < 3; ++k) {
            if (!std::isfinite(t.x[k]) || !std::isfinite(t.y[k])) continue;
            minX = std::min(minX, double(t.x[k]));
            maxX = std::max(maxX, double(t.x[k]));
            minY = std::min(minY, double(t.y[k]));
            maxY = std::max(maxY, double(t.y[k]));
        }
    const bool any = maxX >= minX && maxY >= minY;
    SetBoxFootprint(grid, any ? maxX - minX : 0.0, any ? maxY - minY : 0.0,
                    any ? 0.5 * (minX + maxX) : 0.0, any ? 0.5 * (minY + maxY) : 0.0);
}

// Cells of the grid that hold a surface.
inline int32_t CountFilledCells(const DepthGrid& grid) {
    int32_t filled = 0;
    for (float v : grid.heights)
        if (v != EmptyHeight) ++filled;
    return filled;
}

}  // namespace texmap
