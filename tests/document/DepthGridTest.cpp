// DepthGrid operations: grey to depth, cell to output position in the three
// layouts, the polish copy, the XY lookup and the size limits.
#include "document/DepthGrid.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

constexpr double kTol = 1e-9;

// Resize has to come first, as it gives the vectors the length that the fills run over. The check
// is an EXPECT because gtest's ASSERT macros can't be used in a function that returns a value.
DepthGrid Flat(int w, int h, float height, uint8_t grey) {
    DepthGrid g;
    EXPECT_TRUE(g.Resize(w, h));
    std::fill(g.heights.begin(), g.heights.end(), height);
    std::fill(g.grey.begin(), g.grey.end(), grey);
    return g;
}

// The expected levels equal grey * (layers - 1) / 255 rounded down. With 5 layers, grey 63 gives
// 252 / 255, level 0, and grey 64 gives 256 / 255, level 1; the deepest level needs the full 255.
// Inverting replaces grey by 255 - grey first. Level 0 already lies one layer below the surface,
// hence the level + 1 in the depth.
TEST(DepthGridGrayToDepth, LevelsFromGrey) {
    const struct {
        int layers;
        bool invert;
        uint8_t grey;
        int level;  // depth = 10 - (level + 1) * 0.5
    } cases[] = {
        {5, false, 0, 0},   {5, false, 63, 0},  {5, false, 64, 1},
        {5, false, 127, 1}, {5, false, 128, 2}, {5, false, 255, 4},
        {5, true, 255, 0},  {5, true, 0, 4},    {5, true, 191, 1},  // 255 - 191 = 64
        {1, false, 255, 0}, {1, false, 0, 0},  // one layer: one layer deep whatever the grey
        {2, false, 254, 0}, {2, false, 255, 1},
    };
    for (const auto& c : cases) {
        const DepthGrid g = Flat(2, 1, 10.0f, c.grey);
        std::vector<float> out;
        g.GrayToDepth(c.layers, 0.5f, c.invert, out);
        ASSERT_EQ(out.size(), 2u);
        // Exact comparison works here because multiples of 0.5 of this size have no rounding error
        // in float.
        EXPECT_EQ(out[0], 10.0f - float((c.level + 1) * 0.5))
            << c.layers << " layers, grey " << int(c.grey) << (c.invert ? " inverted" : "");
    }
}

TEST(DepthGridGrayToDepth, EmptyCellsAndUnusableInputsGiveEmptyHeight) {
    DepthGrid g = Flat(3, 2, 1.0f, 200);
    g.heights[4] = EmptyHeight;
    std::vector<float> out;
    g.GrayToDepth(5, 0.1f, false, out);
    EXPECT_EQ(out[4], EmptyHeight);
    EXPECT_NE(out[0], EmptyHeight);

    DepthGrid mismatched = g;
    mismatched.grey.pop_back();
    DepthGrid zeroLayers = g;
    // One unusable input per row: a grey vector one entry short, zero layers, and a zero layer
    // height.
    for (const auto& [grid, layers, lh] :
         {std::tuple{&mismatched, 5, 0.1f}, std::tuple{&zeroLayers, 0, 0.1f},
          std::tuple{&zeroLayers, 5, 0.0f}}) {
        // The vector still holds depths from the earlier valid call, so a refusal must overwrite
        // it at full length, not just return early.
        grid->GrayToDepth(layers, lh, false, out);
        ASSERT_EQ(out.size(), 6u);
        for (float v : out) EXPECT_EQ(v, EmptyHeight);
    }
}

// Columns spread over width - 1 gaps, so the first and last cells lie on the edges: column 10 of
// 11 is at -10 + 10 / 10 * 20 = 10. Rows run downwards from +sizeY / 2. The offset is subtracted,
// and column 15 simply extrapolates to 20.
TEST(DepthGridGridToWorld, PlainLayoutCentredWithOffset) {
    DepthGrid g = Flat(11, 5, 0, 0);
    g.sizeX = 20;
    g.sizeY = 8;
    const GridPoint a = g.GridToWorld(0, 0, -1.5, 1.0, 2.0);
    EXPECT_NEAR(a.x, -10 - 1.0, kTol);
    EXPECT_NEAR(a.y, 4 - 2.0, kTol);
    EXPECT_EQ(a.z, -1.5);
    const GridPoint b = g.GridToWorld(10, 4, 0, 0, 0);
    EXPECT_NEAR(b.x, 10, kTol);
    EXPECT_NEAR(b.y, -4, kTol);
    const GridPoint beyond = g.GridToWorld(15, 0, 0, 0, 0);  // not clamped
    EXPECT_NEAR(beyond.x, 20, kTol);
}

// With one column or row the width - 1 divisor is zero; the fraction then counts as 0, which puts
// the cell on the left edge at -sizeX / 2.
TEST(DepthGridGridToWorld, OneCellWideGridsGiveFiniteNumbers) {
    for (const bool wrapped : {false, true}) {
        DepthGrid g = Flat(1, 1, 0, 0);
        g.sizeX = 3;
        g.sizeY = 4;
        g.cylinderWrap = wrapped;
        g.cylinder.radius = 5;
        const GridPoint p = g.GridToWorld(0, 0, 0, 0, 0);
        EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z)) << wrapped;
    }
    DepthGrid g = Flat(1, 3, 0, 0);
    g.sizeX = 3;
    g.sizeY = 4;
    const GridPoint p = g.GridToWorld(0, 2, 0, 0, 0);
    EXPECT_NEAR(p.x, -1.5, kTol);  // fraction 0
    EXPECT_NEAR(p.y, -2.0, kTol);
}

TEST(DepthGridGridToWorld, MappedLayoutClampsAndSkipsEmptyCorners) {
    DepthGrid g = Flat(3, 2, 1.0f, 0);
    g.mapped = true;
    // Columns are 10 apart in x and rows 1 apart in y, starting at 100, so a result tells which
    // cell it came from.
    for (int i = 0; i < 6; ++i) {
        g.posX[i] = float(10 * (i % 3));
        g.posY[i] = float(100 + i / 3);
    }
    g.centreX = 1;
    g.centreY = 2;
    // Beyond the last column: the last column.
    GridPoint p = g.GridToWorld(7, 0, 0.25, 0.5, 0.5);
    EXPECT_NEAR(p.x, 20 - 1 - 0.5, 1e-6);
    EXPECT_NEAR(p.y, 100 - 2 - 0.5, 1e-6);
    EXPECT_EQ(p.z, 0.25);
    // Half-way to an empty corner whose stored position is 0: not pulled.
    g.heights[2] = EmptyHeight;
    // Averaging both corners would give x = 5, or 4 after the centre is subtracted. Leaving out
    // the empty one keeps x = 10, or 9.
    g.posX[2] = 0;
    p = g.GridToWorld(1.5, 0, 0, 0, 0);
    EXPECT_NEAR(p.x, 10 - 1, 1e-6);
    // Wrapped and mapped: absolute positions, no offset.
    g.cylinderWrap = true;
    // Applying centre and offset here would give -51 and 49 in place of 0 and 101.
    p = g.GridToWorld(0, 1, 0, 50, 50);
    EXPECT_NEAR(p.x, 0, 1e-6);
    EXPECT_NEAR(p.y, 101, 1e-6);
}

TEST(DepthGridGridToWorld, CylinderLayoutFollowsTheFrame) {
    DepthGrid g = Flat(5, 3, 0, 0);
    g.cylinderWrap = true;
    g.cylinder.radius = 10;
    g.cylinder.origin[2] = 5;
    // sizeX is an arc length, so the angle is the column fraction times sizeX / radius. The z
    // argument adds to the radius: at angle pi and z = -1 the point lies at x = -(10 - 1) = -9.
    // Height along the axis counts up from the bottom row, so the top row is at 5 + 30 = 35. The
    // offset of 99 has no effect on the first point.
    g.sizeX = M_PI * 10;  // half a turn over the columns
    g.sizeY = 30;
    const GridPoint first = g.GridToWorld(0, 2, 0, 99, 99);  // bottom row, angle 0
    EXPECT_NEAR(first.x, 10, kTol);
    EXPECT_NEAR(first.y, 0, kTol);
    EXPECT_NEAR(first.z, 5, kTol);
    const GridPoint last = g.GridToWorld(4, 0, -1, 0, 0);  // top row, angle pi, 1 mm deep
    EXPECT_NEAR(last.x, -9, kTol);
    EXPECT_NEAR(last.y, 0, 1e-9);
    EXPECT_NEAR(last.z, 35, kTol);
}

TEST(DepthGridCopyFrom, RefusesInvalidSourcesAndCopiesTheSurfaceAtWhite) {
    DepthGrid dest = Flat(2, 2, 3.0f, 7);
    dest.hasFootprint = true;
    const DepthGrid before = dest;
    DepthGrid bad = Flat(4, 4, 1.0f, 9);
    bad.heights.pop_back();
    // Covers a height vector that is one short and a default-constructed grid. The second is
    // allocated in the list and freed by the loop itself.
    for (const DepthGrid* src : {&bad, new DepthGrid()}) {
        EXPECT_FALSE(dest.CopyFrom(*src));
        EXPECT_EQ(dest.grey, before.grey);
        EXPECT_EQ(dest.width, 2);
        if (src != &bad) delete src;
    }

    DepthGrid src = Flat(3, 2, 5.0f, 9);
    src.mapped = true;
    src.cylinderWrap = true;
    src.sizeX = 7;
    src.posX[1] = 42;
    ASSERT_TRUE(dest.CopyFrom(src));
    EXPECT_EQ(dest.width, 3);
    EXPECT_EQ(dest.sizeX, 7);
    EXPECT_FALSE(dest.cylinderWrap);
    EXPECT_TRUE(dest.hasFootprint) << "left as it was";
    EXPECT_EQ(dest.heights, src.heights);
    EXPECT_EQ(dest.posX[1], 42);
    // White throughout, whatever the source's grey of 9: the copy starts from the surface with no
    // grey pattern carried over.
    EXPECT_EQ(dest.grey, std::vector<uint8_t>(6, 255));
    src.mapped = false;
    ASSERT_TRUE(dest.CopyFrom(src));
    // The source still has its position vectors; with mapped off they are not taken over, and
    // those from the previous copy are dropped.
    EXPECT_TRUE(dest.posX.empty());
}

// A mapped grid, as the lookup requires, with positions growing by `step` along both columns and
// rows.
DepthGrid Spread(int w, int h, double step) {
    DepthGrid g = Flat(w, h, 0, 0);
    g.mapped = true;
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) {
            g.posX[size_t(r) * w + c] = float(c * step);
            g.posY[size_t(r) * w + c] = float(r * step);
        }
    return g;
}

TEST(DepthGridBuildXYLookup, NeedsSixteenCellsWithExtent) {
    DepthGrid g = Spread(4, 4, 1.0);
    std::vector<float> depths(16, -1.0f);
    XYDepthLookup lookup;
    ASSERT_TRUE(g.BuildXYLookup(lookup, depths));
    EXPECT_NEAR(lookup.cellSize, 0.75, kTol);  // max(3 / 4, 3 / 4)
    // The extent of 3 needs 3 / 0.75 = 4 buckets, and 3 more are added as margin. The origin lies
    // one bucket before the smallest position, so a cell's neighbours stay inside the table.
    EXPECT_EQ(lookup.cols, 4 + 3);
    EXPECT_EQ(lookup.rows, 7);
    EXPECT_NEAR(lookup.originX, -0.75, kTol);
    EXPECT_EQ(lookup.maxX, 3);
    // Every bucket around a cell holds its depth; a deeper one keeps the higher value.
    depths[5] = 2.0f;
    ASSERT_TRUE(g.BuildXYLookup(lookup, depths));
    // Cell 5 lies at (1, 1), and 1.75 / 0.75 = 2.33 puts it in bucket (2, 2). Its value also
    // reaches (3, 3), where it beats the -1 of the cell at (2, 2), but not bucket (0, 0).
    const int i = int((1 - lookup.originX) / lookup.cellSize),
              j = int((1 - lookup.originY) / lookup.cellSize);
    EXPECT_EQ(lookup.values[size_t(j) * lookup.cols + i], 2.0f);
    EXPECT_EQ(lookup.values[size_t(j + 1) * lookup.cols + i + 1], 2.0f);
    EXPECT_EQ(lookup.values[0], -1.0f);

    depths[15] = EmptyHeight;  // 15 cells left
    EXPECT_FALSE(g.BuildXYLookup(lookup, depths));
    // The lookup was filled by the call before, so a refusal has to reset it as well.
    EXPECT_EQ(lookup.cols, 0);
    DepthGrid line = Spread(16, 1, 1.0);
    EXPECT_FALSE(line.BuildXYLookup(lookup, std::vector<float>(16, 0.0f)));  // height 1
    DepthGrid tiny = Spread(4, 4, 1e-7);
    EXPECT_FALSE(tiny.BuildXYLookup(lookup, std::vector<float>(16, 0.0f)));  // no extent
    DepthGrid plain = g;
    plain.mapped = false;
    EXPECT_FALSE(plain.BuildXYLookup(lookup, std::vector<float>(16, 0.0f)));
}

TEST(DepthGridBuildXYLookup, BucketCountIsCapped) {
    // 4001 x 4001 cells over 4000 mm: a bucket per cell would make 4005 x
    // 4005 buckets, just above the cap, so the edge grows once by 1.5.
    const int n = 4001;
    DepthGrid g = Spread(n, n, 1.0);
    std::vector<float> depths(size_t(n) * n, EmptyHeight);
    // Sixteen cells at (266k, 266k) just meet the minimum count; the last of them is at 3990. The
    // far corner set afterwards stretches the extent to the full 4000.
    for (int k = 0; k < 16; ++k)
        depths[size_t(k) * n * 266 + size_t(k) * 266] = 1.0f;  // the diagonal
    depths.back() = 1.0f;
    XYDepthLookup lookup;
    ASSERT_TRUE(g.BuildXYLookup(lookup, depths));
    // The edge depends on the grid's cell count, not on the 17 filled cells. After one growth step
    // it is about 1.4996, giving 2668 + 3 = 2671 buckets a side, roughly 7.1 million in total.
    EXPECT_NEAR(lookup.cellSize, 1.5 * 4000.0 / n, 1e-9);
    EXPECT_LE(int64_t(lookup.cols) * lookup.rows, 16000000);
    EXPECT_EQ(lookup.cols, int(std::ceil(4000 / lookup.cellSize)) + 3);
}

TEST(DepthGridResize, KeepsValuesAndRefusesHugeSizes) {
    DepthGrid g = Flat(2, 2, 4.0f, 8);
    ASSERT_TRUE(g.Resize(3, 2));
    EXPECT_EQ(g.grey[0], 8);
    EXPECT_EQ(g.grey[5], 0);
    EXPECT_EQ(g.heights[5], EmptyHeight);
    EXPECT_EQ(g.posX.size(), 6u);
    // 2^15 * (2^13 + 1) is 2^28 + 2^15 cells. A refused size leaves the 3 x 2 grid and its vectors
    // as they were.
    EXPECT_FALSE(g.Resize(1 << 15, (1 << 13) + 1));  // just above 2^28 cells
    EXPECT_FALSE(g.Resize(-1, 4));
    EXPECT_EQ(g.width, 3);
    EXPECT_EQ(g.grey.size(), 6u);
}

}  // namespace
