// The shared UV-triangle raster: which cells a triangle covers under either
// frame, the weights it hands out, triangles that must cover nothing
// (however far off the grid), and the store of one sample into a grid.
#include "document/UvTriangleRaster.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using texmap::RasterUvTriangle;
using texmap::UvRasterFrame;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kWeightTol = 1e-9;

using Cell = std::pair<int, int>;  // column, row

UvTriangle Triangle(double u0, double v0, double u1, double v1, double u2, double v2) {
    UvTriangle t;
    const double u[3] = {u0, u1, u2}, v[3] = {v0, v1, v2};
    for (int k = 0; k < 3; ++k) {
        t.rasterU[k] = u[k];
        t.rasterV[k] = v[k];
    }
    return t;
}

std::set<Cell> Covered(const UvTriangle& t, const UvRasterFrame& frame) {
    std::set<Cell> cells;
    RasterUvTriangle(t, frame, [&](size_t cell, double, double, double) {
        EXPECT_LT(cell, size_t(frame.columns) * size_t(frame.rows));
        cells.insert({int(cell % size_t(frame.columns)), int(cell / size_t(frame.columns))});
    });
    return cells;
}

TEST(UvTriangleRasterTest, CoversTheGridPointsInsideTheTriangle) {
    const UvRasterFrame free3{2.0, 2.0, 3, 3, false};  // u 0..1 spans columns 0..2
    const UvRasterFrame clamp3{2.0, 2.0, 3, 3, true};
    const UvRasterFrame free2{1.0, 1.0, 2, 2, false};
    const std::set<Cell> lowerLeft = {{0, 0}, {1, 0}, {2, 0}, {0, 1}, {1, 1}, {0, 2}};
    const std::set<Cell> all9 = {{0, 0}, {1, 0}, {2, 0}, {0, 1}, {1, 1},
                                 {2, 1}, {0, 2}, {1, 2}, {2, 2}};
    const struct {
        const char* what;
        UvTriangle triangle;
        UvRasterFrame frame;
        std::set<Cell> cells;
    } cases[] = {
        // Points on the long edge count as inside.
        {"half the unit square", Triangle(0, 0, 1, 0, 0, 1), free3, lowerLeft},
        // The mesh-UV frame holds corners to 0..1: the same half square.
        {"held to the unit square", Triangle(0, 0, 2, 0, 0, 2), clamp3, lowerLeft},
        // The atlas frame lets corners pass 1: the triangle covers the grid.
        {"reaching past 1", Triangle(0, 0, 2, 0, 0, 2), free3, all9},
        // Only the part on the grid is covered.
        {"half off the grid", Triangle(-1, -1, 2, -1, -1, 2), free2, {{0, 0}, {1, 0}, {0, 1}}},
        {"corners in either order", Triangle(0, 1, 1, 0, 0, 0), free3, lowerLeft},
    };
    for (const auto& c : cases) EXPECT_EQ(Covered(c.triangle, c.frame), c.cells) << c.what;
}

TEST(UvTriangleRasterTest, TrianglesThatCoverNothing) {
    const UvRasterFrame frame{100.0, 100.0, 101, 101, false};
    const struct {
        const char* what;
        UvTriangle triangle;
    } cases[] = {
        {"a line", Triangle(0, 0, 0.5, 0.5, 1, 1)},
        {"a point", Triangle(0.3, 0.3, 0.3, 0.3, 0.3, 0.3)},
        {"a corner not a number", Triangle(kNaN, 0, 1, 0, 0, 1)},
        {"an infinite corner", Triangle(0, 0, kInf, 0, 0, 1)},
        {"an overflowing corner", Triangle(0, 0, 1e307, 0, 0, 1)},
        // Boxes beyond the int range on every side: the box is refused
        // before it becomes loop bounds.
        {"far left", Triangle(-1e12, 0, -1e12 + 1, 0, -1e12, 1)},
        {"far right", Triangle(3e9, 0, 3e9 + 1, 0, 3e9, 1)},
        {"far above", Triangle(0, -5e9, 1, -5e9, 0, -5e9 + 1)},
        {"far below", Triangle(0, 1e15, 1, 1e15, 0, 1e15 + 1)},
        {"just past the last column", Triangle(1.02, 0, 1.5, 0, 1.02, 1)},
    };
    for (const auto& c : cases) EXPECT_TRUE(Covered(c.triangle, frame).empty()) << c.what;

    // Held to 0..1, a far-off corner lands on the border instead.
    const UvRasterFrame held{100.0, 100.0, 101, 101, true};
    EXPECT_FALSE(Covered(Triangle(-1e12, 0, 3e9, 0, 0, 1e15), held).empty());
}

TEST(UvTriangleRasterTest, WeightsInterpolateTheCornersAtEveryCell) {
    const UvRasterFrame frame{20.0, 10.0, 21, 11, false};
    const UvTriangle t = Triangle(0.05, 0.1, 0.9, 0.3, 0.4, 0.95);
    int cells = 0;
    RasterUvTriangle(t, frame, [&](size_t cell, double a, double b, double g) {
        ++cells;
        const double col = double(cell % 21), row = double(cell / 21);
        EXPECT_NEAR(a + b + g, 1.0, kWeightTol);
        EXPECT_GE(std::min({a, b, g}), -texmap::kUvRasterSlack);
        EXPECT_NEAR(20.0 * (a * t.rasterU[0] + b * t.rasterU[1] + g * t.rasterU[2]), col, 1e-6);
        EXPECT_NEAR(10.0 * (a * t.rasterV[0] + b * t.rasterV[1] + g * t.rasterV[2]), row, 1e-6);
    });
    EXPECT_GT(cells, 40);  // about half the triangle's box
}

TEST(UvTriangleRasterTest, StoreKeepsTheHigherSurfaceAndCountsDistantOverwrites) {
    const struct {
        const char* what;
        float height, x;  // what the cell holds; height EmptyHeight: nothing
        float z, newX;    // the new sample
        bool takes;
        int conflicts;
    } cases[] = {
        {"empty cell", EmptyHeight, 0, -5, 9, true, 0},
        {"higher and near", 1, 0, 2, 1.5f, true, 0},
        {"higher and 3 mm away", 1, 0, 2, 3, true, 1},
        {"lower and 3 mm away", 1, 0, 0.5f, 3, false, 1},
        {"equal height", 1, 0, 1, 0, false, 0},
    };
    for (const auto& c : cases) {
        DepthGrid grid;
        ASSERT_TRUE(grid.Resize(1, 1));
        grid.heights[0] = c.height;
        grid.posX[0] = c.x;
        UvTriangle t;
        for (int k = 0; k < 3; ++k) {
            t.x[k] = c.newX;
            t.y[k] = 0;
            t.z[k] = c.z;
        }
        EXPECT_EQ(texmap::StoreUvSample(grid, 0, t, 0.2, 0.3, 0.5), c.takes) << c.what;
        EXPECT_EQ(grid.uvConflictCells, c.conflicts) << c.what;
        EXPECT_EQ(grid.heights[0], c.takes ? c.z : c.height) << c.what;
        EXPECT_EQ(grid.posX[0], c.takes ? c.newX : c.x) << c.what;
    }
}

}  // namespace
