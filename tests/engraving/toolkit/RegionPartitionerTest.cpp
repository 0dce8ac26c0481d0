// Region partitioner: thin marking along the domain border and the push-in of
// seeds that jitter out of the domain box.
#include "engraving/toolkit/RegionPartitioner.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "support/PolygonFixtures.h"

namespace {

constexpr double kTol = 1e-9;  // mm
constexpr uint32_t kSeed = 42;

using testsupport::Rect;

PartitionerCell Cell(const Polygon2D& outline) {
    PartitionerCell c;
    c.outline = outline;
    c.pieces = {outline};
    c.area = std::fabs(PolygonSignedArea(outline));
    double x = 0, y = 0;
    for (const Point2D& p : outline) {
        x += p.x;
        y += p.y;
    }
    c.centre = {x / outline.size(), y / outline.size()};
    return c;
}

}  // namespace

TEST(RegionPartitionerTest, ThinCellsTouchTheBorderAndNameTheirNearestNeighbour) {
    RegionPartitioner rp;
    // Spacing 10 mm: the touch distance is max(10 × 0.003, 0.05) = 0.05 mm.
    ASSERT_TRUE(rp.Configure(Rect(0, 0, 100, 100), 10, 10, PartitionOptions{}));

    std::vector<PartitionerCell> cells = {
        Cell(Rect(0, 0, 50, 100)),    // 0: large, on the border
        Cell(Rect(50, 0, 99, 100)),   // 1: large, on the border
        Cell(Rect(99, 0, 100, 100)),  // 2: sliver on the border: thin
        Cell(Rect(40, 40, 41, 41)),   // 3: tiny but inside: not thin
        Cell(Rect(10, 0.04, 12, 2)),  // 4: 0.04 mm from the border: touches, thin
        Cell(Rect(20, 0.06, 22, 2)),  // 5: 0.06 mm from the border: does not touch
    };
    rp.MarkThinCells(cells);
    const bool thin[] = {false, false, true, false, true, false};
    const int32_t target[] = {-1, -1, 1, -1, 5, -1};
    for (size_t i = 0; i < cells.size(); ++i) {
        EXPECT_EQ(cells[i].thin, thin[i]) << i;
        EXPECT_EQ(cells[i].mergeTarget, target[i]) << i;
    }

    // When every cell counts as thin, the largest stays and takes the others.
    rp.options.thinRatio = 5.0;
    std::vector<PartitionerCell> all = {Cell(Rect(0, 0, 50, 100)), Cell(Rect(50, 0, 99, 100)),
                                        Cell(Rect(99, 0, 100, 100))};
    rp.MarkThinCells(all);
    EXPECT_FALSE(all[0].thin);
    EXPECT_EQ(all[0].mergeTarget, -1);
    EXPECT_TRUE(all[1].thin);
    EXPECT_EQ(all[1].mergeTarget, 0);
    EXPECT_TRUE(all[2].thin);
    EXPECT_EQ(all[2].mergeTarget, 0);
}

// A 5 × 5 mm domain under a 100 mm field has one seed, relaxed to the centre
// (0, 0) and then jittered by up to 8.66 mm: mostly out of the box. Such a
// seed comes back 0.5 mm inside the nearest box edge.
TEST(RegionPartitionerTest, SeedJitteredOutOfTheBoxIsPushedBackIn) {
    RegionPartitioner rp;
    ASSERT_TRUE(rp.Configure(Rect(-2.5, -2.5, 2.5, 2.5), 100, 100, PartitionOptions{}));
    const double radius = 100 * 0.8660254037844386;
    int pushed = 0;
    for (int32_t gpi = 0; gpi < 64; ++gpi) {
        // The jitter stream: its first value sets the Lloyd count, the next two the jitter.
        Mulberry32 rng(7u + static_cast<uint32_t>(gpi) * 104729u + kSeed);
        rng.Next();
        const double u1 = rng.Next(), u2 = rng.Next();
        const double r = std::sqrt(u1) * 0.1 * radius;
        const double jx = r * std::cos(6.283185307179586 * u2);
        const double jy = r * std::sin(6.283185307179586 * u2);
        const bool outX = jx < -2.5 || jx >= 2.5, outY = jy < -2.5 || jy >= 2.5;
        if (outX && outY) continue;  // a corner is the nearest point: left aside here

        const std::vector<PartitionerCell> cells = rp.Partition(gpi, kSeed, false);
        ASSERT_EQ(cells.size(), 1u) << gpi;
        EXPECT_NEAR(cells[0].area, 25.0, 1e-9);
        double wantX = jx, wantY = jy;
        if (outX) wantX = jx < 0 ? -2.0 : 2.0;
        if (outY) wantY = jy < 0 ? -2.0 : 2.0;
        pushed += (outX || outY) ? 1 : 0;
        EXPECT_NEAR(cells[0].seed.x, wantX, kTol) << gpi;
        EXPECT_NEAR(cells[0].seed.y, wantY, kTol) << gpi;
    }
    EXPECT_GE(pushed, 3) << "the fixture should push seeds back in";
}
