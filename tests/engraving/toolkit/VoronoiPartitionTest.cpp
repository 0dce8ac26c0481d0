// Voronoi partition of a layer: Setup's region counts and refusals, tiling of
// convex and L-shaped domains, the small-cell merge, travel order, the
// fallback tessellation, and thread-count independence.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <limits>

#include "engraving/toolkit/PolygonClip.h"
#include "engraving/toolkit/VoronoiPartition.h"
#include "support/PolygonFixtures.h"
#include "support/TestSupport.h"

namespace {

constexpr double kRelAreaTol = 1e-6;  // relative, sum of cell areas vs the domain
constexpr double kOverlapTol = 1e-6;  // mm², overlap of two cells (shared borders only)
constexpr uint32_t kSeed = 42;

using testsupport::Rect;

// The sign of PolygonSignedArea tells the winding. Dropping it lets outlines of either winding
// count alike, so areas added up in the tests cannot cancel each other.
double Area(const Polygon2D& p) {
    return std::fabs(PolygonSignedArea(p));
}

// Overlap of two simple polygons: the sum over their triangle pairs of the
// convex clip of one triangle by the other.
double OverlapArea(const Polygon2D& a, const Polygon2D& b) {
    // A cell of the L-shaped domain may be concave, which a convex clip cannot take whole, so both
    // outlines are split into triangles first. The triangles of one simple polygon share borders
    // at most, so adding up the pairs counts no area twice.
    double sum = 0.0;
    const auto ta = TriangulatePolygon(a);
    const auto tb = TriangulatePolygon(b);
    auto flat = [](const Triangle2D& t) { return Area(Polygon2D(t.begin(), t.end())) < 1e-7; };
    for (const Triangle2D& s : ta) {
        for (const Triangle2D& t : tb) {
            // A flat triangle (collinear outline points) has no inside to clip by;
            // skipping one of under 1e-7 mm² hides less than the tolerance.
            if (flat(s) || flat(t)) continue;
            // The mean of the corners lies strictly inside a triangle that is not flat, whichever
            // way it winds, so it can serve the clip as its inside point.
            const Point2D c{(t[0].x + t[1].x + t[2].x) / 3, (t[0].y + t[1].y + t[2].y) / 3};
            sum +=
                Area(ClipConvex(Polygon2D(s.begin(), s.end()), Polygon2D(t.begin(), t.end()), c));
        }
    }
    return sum;
}

// Takes each unordered pair once, so five cells make ten comparisons. The area sum needs this
// check beside it: a gap in the tiling could be hidden by an overlap of the same size elsewhere.
void ExpectDisjoint(const std::vector<VoronoiCell>& cells) {
    for (size_t i = 0; i < cells.size(); ++i) {
        for (size_t j = i + 1; j < cells.size(); ++j) {
            EXPECT_LT(OverlapArea(cells[i].outline, cells[j].outline), kOverlapTol)
                << "cells " << i << " and " << j;
        }
    }
}

// Indices are positions, targets valid, merged counts and boxes consistent.
void ExpectConsistent(const std::vector<VoronoiCell>& cells) {
    // Tallies the merges from the small cells' side, to be held against the count each target
    // reports. The tally is complete only after the whole loop, hence the second pass at the end,
    // where a cell nothing merged into must report 0.
    std::vector<int32_t> incoming(cells.size(), 0);
    for (size_t i = 0; i < cells.size(); ++i) {
        const VoronoiCell& c = cells[i];
        EXPECT_EQ(c.index, static_cast<int32_t>(i));
        EXPECT_GE(c.outline.size(), 3u);
        if (c.mergeTarget < 0) continue;
        // A failed ASSERT leaves this helper before the target is used as an index; the calling
        // test goes on.
        ASSERT_LT(c.mergeTarget, static_cast<int32_t>(cells.size()));
        EXPECT_NE(c.mergeTarget, static_cast<int32_t>(i));
        const VoronoiCell& u = cells[static_cast<size_t>(c.mergeTarget)];
        // Merges are one level deep: following a single target reaches the final cell, with no
        // chains or cycles to handle.
        EXPECT_EQ(u.mergeTarget, -1) << "a target is never itself merged";
        EXPECT_LE(u.mergedBounds.minX, c.bounds.minX);
        EXPECT_GE(u.mergedBounds.maxX, c.bounds.maxX);
        ++incoming[static_cast<size_t>(c.mergeTarget)];
    }
    for (size_t i = 0; i < cells.size(); ++i) EXPECT_EQ(cells[i].mergedCount, incoming[i]);
}

double SumArea(const std::vector<VoronoiCell>& cells) {
    double sum = 0.0;
    for (const VoronoiCell& c : cells) sum += Area(c.outline);
    return sum;
}

// Compares coordinates exactly, so a result that changes in its last bit counts as different. That
// is what repeatability and thread-count independence ask for; a tolerance would hide a changed
// order of operations. The boxes are not compared.
bool SameCells(const std::vector<VoronoiCell>& a, const std::vector<VoronoiCell>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const VoronoiCell& p = a[i];
        const VoronoiCell& q = b[i];
        // The outline sizes must match before the vertex loop runs, because it indexes both
        // outlines by the size of the first.
        if (p.index != q.index || p.cx != q.cx || p.cy != q.cy || p.mergeTarget != q.mergeTarget ||
            p.mergedCount != q.mergedCount || p.seed.x != q.seed.x || p.seed.y != q.seed.y ||
            p.outline.size() != q.outline.size()) {
            return false;
        }
        for (size_t k = 0; k < p.outline.size(); ++k) {
            if (p.outline[k].x != q.outline[k].x || p.outline[k].y != q.outline[k].y) return false;
        }
    }
    return true;
}

// The standalone area is compared exactly too. A floating-point sum can change in its last bits
// with the order of its terms, so equality here asks for a total that does not vary with the
// threads' timing.
bool SameStats(const PartitionStats& a, const PartitionStats& b) {
    return a.phases == b.phases && a.small == b.small && a.merged == b.merged &&
           a.standalone == b.standalone && a.standaloneArea_mm2 == b.standaloneArea_mm2 &&
           a.smallPerPhaseMax == b.smallPerPhaseMax;
}

}  // namespace

TEST(VoronoiPartitionTest, SetupRegionCountsAndRefusals) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        // A positive request is an explicit count, capped at 64. With 0 the count comes from the
        // area and the scan field, rounded up per axis: 250 / 100 gives 3 columns and 120 / 100
        // gives 2 rows, so 6 regions.
        int32_t request;
        double areaW, areaH, scanW, scanH;
        // Too many regions or an invalid area leave 0 here, while TooManySeeds keeps the count
        // that was reached: 12,800 / 100 is 128 per side, and 128 × 128 = 16,384 is still reported
        // with the refusal.
        int32_t nRegions;
        bool autoCount;
        PartitionStatus status;
        const char* what;
    };
    const Case cases[] = {
        {100, 250, 120, 100, 100, 64, false, PartitionStatus::Ok, "request capped at 64"},
        {7, 250, 120, 100, 100, 7, false, PartitionStatus::Ok, "request kept"},
        {0, 250, 120, 100, 100, 6, true, PartitionStatus::Ok, "automatic: 3 columns × 2 rows"},
        {-3, 250, 120, 0, 0, 1, false, PartitionStatus::Ok, "no scan field: one region"},
        {0, 100000, 100000, 10, 10, 0, true, PartitionStatus::TooManyRegions,
         "1e8 automatic regions are refused, not clamped"},
        {0, 1e12, 1e12, 1e-5, 1e-5, 0, true, PartitionStatus::TooManyRegions,
         "ceilings beyond 32 bits do not overflow"},
        {0, 12800, 12800, 100, 100, 16384, true, PartitionStatus::TooManySeeds,
         "16,384 regions pass the count cap, but the seeds would not fit"},
        {4, 3000, 3000, 10, 10, 4, false, PartitionStatus::TooManySeeds,
         "an explicit count does not hide a seed count past the cap"},
        {4, nan, 100, 10, 10, 0, false, PartitionStatus::InvalidArea, "NaN area"},
    };
    for (const Case& c : cases) {
        PartitionContext ctx;
        const PartitionStatus status =
            ctx.Setup(c.areaW, c.areaH, 0, 0, c.scanW, c.scanH, 30, c.request, 0.15, 0, nullptr);
        EXPECT_EQ(status, c.status) << c.what;
        EXPECT_EQ(ctx.setupStatus, c.status) << c.what;
        EXPECT_EQ(ctx.nRegions, c.nRegions) << c.what;
        EXPECT_EQ(ctx.autoCount, c.autoCount) << c.what;
        EXPECT_EQ(ctx.IsValid(), c.status == PartitionStatus::Ok) << c.what;
        // An Ok status does not imply a ready partitioner: without a scan field the context is
        // valid but has to use the fallback. The row with a 1e-5 field passes this width limit and
        // is not ready because of its status alone.
        EXPECT_EQ(ctx.partitionerReady, c.status == PartitionStatus::Ok && c.scanW > 1e-6)
            << c.what;
    }
}

TEST(VoronoiPartitionTest, RefusedContextYieldsNoCellsAtOnce) {
    PartitionContext ctx;
    ASSERT_EQ(ctx.Setup(3000, 3000, 0, 0, 10, 10, 30, 4, 0.15, 0, nullptr),
              PartitionStatus::TooManySeeds);
    EXPECT_GT(ctx.partitioner.seedBound, kMaxPartitionSeeds);
    // The list starts with three cells so that finding it empty proves the refused call clears it,
    // rather than leaving a previous layer's cells to the caller.
    std::vector<VoronoiCell> cells(3);
    EXPECT_EQ(ctx.VoronoiPhase(0, kSeed, cells), PartitionStatus::TooManySeeds);
    EXPECT_TRUE(cells.empty());
    // The partitioner itself refuses too, so nothing can bypass the cap.
    RegionPartitioner direct;
    EXPECT_FALSE(direct.Configure(Rect(0, 0, 1e6, 1e6), 1, 1, PartitionOptions{}));
    EXPECT_TRUE(direct.Partition(0, kSeed, false).empty());
}

TEST(VoronoiPartitionTest, ClipAndThinMergeSettings) {
    PartitionContext ctx;
    const Polygon2D twoPoints{{0, 0}, {10, 10}};
    ctx.Setup(100, 80, 5, 5, 50, 50, 30, 0, 0.15, 0, &twoPoints);
    EXPECT_TRUE(ctx.clip.empty());
    // The domain is the area rectangle centred on (5, 5).
    EXPECT_DOUBLE_EQ(ctx.partitioner.bounds[0], -45.0);
    // The area is 100 × 80 around (5, 5): the left side is 5 - 50 = -45 and the top is 5 + 40 =
    // 45.
    EXPECT_DOUBLE_EQ(ctx.partitioner.bounds[3], 45.0);

    struct Case {
        double ratio, stored;
    };
    for (const Case& c : {Case{1.5, 0.35}, Case{0.0, 0.35}, Case{-1.0, 0.35}, Case{0.2, 0.2}}) {
        ctx.EnableThinMerge(c.ratio);
        EXPECT_TRUE(ctx.thinMerge);
        EXPECT_DOUBLE_EQ(ctx.thinRatio, c.stored) << c.ratio;
        // The ratio is held twice, in the context and in the partitioner's options. A call after
        // Setup has to update both, and a later call replaces the earlier value: 0.2 takes over
        // from the 0.35 of the rows before it.
        EXPECT_DOUBLE_EQ(ctx.partitioner.options.thinRatio, c.stored) << c.ratio;
    }

    // Turned on before Setup: the partitioner gets the ratio at configuration.
    PartitionContext early;
    early.EnableThinMerge(0.2);
    ASSERT_EQ(early.Setup(100, 80, 0, 0, 50, 50, 30, 0, 0.15, 0, nullptr), PartitionStatus::Ok);
    EXPECT_DOUBLE_EQ(early.partitioner.options.thinRatio, 0.2);
}

TEST(VoronoiPartitionTest, ConvexDomainsAreTiled) {
    const Polygon2D rect = Rect(-115, -65, 135, 55);
    // Reaches from -80 to 90 in y, past the area's -65 to 55. A given clip polygon therefore
    // replaces the area rectangle as the domain instead of being cut down to it, and the expected
    // area below is the polygon's own.
    const Polygon2D hull = {{0, -80}, {90, -40}, {120, 30}, {60, 90}, {-50, 85}, {-110, 10}};
    for (const Polygon2D* clip : {static_cast<const Polygon2D*>(nullptr), &hull}) {
        PartitionContext ctx;
        ASSERT_EQ(ctx.Setup(250, 120, 10, -5, 50, 50, 30, 0, 0.15, 0, clip), PartitionStatus::Ok);
        // A merge is recorded as a target index while the small cell stays in the list with its
        // outline, so the cells must still add up to the full domain with merging on.
        ctx.EnableThinMerge(0.35);
        const double domainArea = Area(clip ? *clip : rect);
        for (int32_t gpi : {0, 7}) {
            std::vector<VoronoiCell> cells;
            ASSERT_EQ(ctx.VoronoiPhase(gpi, kSeed, cells), PartitionStatus::Ok);
            ASSERT_GE(cells.size(), 4u);
            EXPECT_NEAR(SumArea(cells), domainArea, kRelAreaTol * domainArea);
            ExpectDisjoint(cells);
            ExpectConsistent(cells);
        }
        EXPECT_EQ(ctx.Stats().phases, 2);
    }
}

TEST(VoronoiPartitionTest, LShapedDomainIsCutAlongTheL) {
    // Its area is 300 × 100 + 100 × 200 = 50,000 mm², so the lower limit below is 40,000 mm². The
    // inner corner at (100, 100) makes it concave, and the area passed to Setup is its bounding
    // box.
    const Polygon2D L = {{0, 0}, {300, 0}, {300, 100}, {100, 100}, {100, 300}, {0, 300}};
    PartitionContext ctx;
    ASSERT_EQ(ctx.Setup(300, 300, 150, 150, 60, 60, 30, 0, 0.15, 0, &L), PartitionStatus::Ok);
    for (int32_t gpi : {0, 1, 2}) {
        std::vector<VoronoiCell> cells;
        ASSERT_EQ(ctx.VoronoiPhase(gpi, kSeed, cells), PartitionStatus::Ok);
        ASSERT_GE(cells.size(), 5u);
        // Pieces a cell loses to the dominant-group rule are not engraved by
        // any cell: the total may fall short of the L, never exceed it.
        EXPECT_LE(SumArea(cells), Area(L) * (1 + kRelAreaTol));
        EXPECT_GT(SumArea(cells), 0.8 * Area(L));
        ExpectDisjoint(cells);
        ExpectConsistent(cells);
        for (const VoronoiCell& c : cells) {
            for (const Point2D& p : c.outline) {
                // A vertex on the border itself may be judged inside or outside by PointInPolygon,
                // so one within 1e-6 mm of the border is accepted as well.
                EXPECT_TRUE(PointInPolygon(p.x, p.y, L) || DistanceToBoundary(p.x, p.y, L) < 1e-6)
                    << "vertex (" << p.x << ", " << p.y << ") outside the L";
            }
        }
    }
}

TEST(VoronoiPartitionTest, TinyDomainBecomesOneCell) {
    PartitionContext ctx;
    ASSERT_EQ(ctx.Setup(5, 5, 0, 0, 100, 100, 30, 0, 0.15, 0, nullptr), PartitionStatus::Ok);
    std::vector<VoronoiCell> cells;
    ctx.VoronoiPhase(3, kSeed, cells);
    ASSERT_EQ(cells.size(), 1u);
    EXPECT_NEAR(Area(cells[0].outline), 25.0, 1e-9);
}

TEST(VoronoiPartitionTest, PassesAreRepeatableAndDiffer) {
    PartitionContext ctx;
    ctx.Setup(400, 300, 0, 0, 80, 80, 30, 0, 0.15, 0, nullptr);
    std::vector<VoronoiCell> a, b, c, d;
    // The same context runs pass 5 twice, so state carried over from one call to the next would
    // show as a difference. The other two calls change one input each: the pass number, then the
    // seed.
    ctx.VoronoiPhase(5, kSeed, a);
    ctx.VoronoiPhase(5, kSeed, b);
    ctx.VoronoiPhase(6, kSeed, c);
    ctx.VoronoiPhase(5, kSeed + 1, d);
    EXPECT_TRUE(SameCells(a, b));
    EXPECT_FALSE(SameCells(a, c));
    EXPECT_FALSE(SameCells(a, d));
}

TEST(VoronoiPartitionTest, SameCellsAndStatsForAnyThreadCount) {
    PartitionContext ctx;
    const Polygon2D hull = {{-300, -150}, {250, -200}, {320, 120}, {-100, 210}, {-320, 60}};
    ASSERT_EQ(ctx.Setup(640, 410, 0, 0, 70, 70, 30, 0, 0.15, 0, &hull), PartitionStatus::Ok);
    ctx.EnableThinMerge(0.35);
    // Key 2 twice, as a precompute window with a clean layer lists it.
    const std::vector<int32_t> keys = {0, 1, 2, 2, 3, 5, 8, 13, 21, 34, 55, 89};

    const int saved = omp_get_max_threads();
    std::vector<std::vector<VoronoiCell>> one, eight;
    // Each run gets its own copy because a context adds up statistics over its calls. The original
    // partitions nothing itself, so the copies made further down start from zero counts as well.
    PartitionContext c1 = ctx, c8 = ctx;
    omp_set_num_threads(1);
    ASSERT_EQ(c1.VoronoiPhaseBatch(keys, kSeed, one), PartitionStatus::Ok);
    omp_set_num_threads(8);
    ASSERT_EQ(c8.VoronoiPhaseBatch(keys, kSeed, eight), PartitionStatus::Ok);
    omp_set_num_threads(saved);

    ASSERT_EQ(one.size(), keys.size());
    for (size_t i = 0; i < keys.size(); ++i) EXPECT_TRUE(SameCells(one[i], eight[i])) << i;
    EXPECT_TRUE(SameStats(c1.Stats(), c8.Stats()));
    // The repeated key counts as a phase of its own: 12 keys give 12 phases, though only 11 of
    // them differ.
    EXPECT_EQ(c1.Stats().phases, static_cast<int32_t>(keys.size()));
    EXPECT_GT(c1.Stats().small, 0) << "the fixture should exercise the small-cell merge";

    // Key by key on one thread: the same cells and the same totals.
    PartitionContext serial = ctx;
    for (size_t i = 0; i < keys.size(); ++i) {
        std::vector<VoronoiCell> cells;
        serial.VoronoiPhase(keys[i], kSeed, cells);
        EXPECT_TRUE(SameCells(cells, one[i])) << i;
    }
    EXPECT_TRUE(SameStats(serial.Stats(), c1.Stats()));

    // The adding form called from many threads at once loses no count.
    PartitionContext shared = ctx;
    omp_set_num_threads(8);
#pragma omp parallel for schedule(dynamic, 1)
    // Each iteration has its own cell list; the context is what the threads share, and its
    // statistics are what they could lose counts in.
    for (long i = 0; i < static_cast<long>(keys.size()); ++i) {
        std::vector<VoronoiCell> cells;
        shared.VoronoiPhase(keys[static_cast<size_t>(i)], kSeed, cells);
    }
    omp_set_num_threads(saved);
    // Integer sums and a maximum come out the same in whatever order the threads finish. SameStats
    // would also demand an exactly equal floating-point area, which may depend on that order.
    EXPECT_EQ(shared.Stats().phases, c1.Stats().phases);
    EXPECT_EQ(shared.Stats().small, c1.Stats().small);
    EXPECT_EQ(shared.Stats().merged, c1.Stats().merged);
    EXPECT_EQ(shared.Stats().smallPerPhaseMax, c1.Stats().smallPerPhaseMax);
}

TEST(VoronoiPartitionTest, SmallCellGoesToItsAdjacentNeighbour) {
    PartitionContext ctx;  // no scan field: only the partitioner's targets mark cells small
    ctx.thinMerge = true;
    auto cell = [](Polygon2D outline, double cx, double cy, int32_t target) {
        VoronoiCell c;
        c.outline = std::move(outline);
        c.cx = cx;
        c.cy = cy;
        // An inside-out box: the first outline point replaces all four limits, and later points
        // can only widen it.
        c.bounds = {1e9, -1e9, 1e9, -1e9};
        for (const Point2D& p : c.outline) {
            c.bounds = {std::min(c.bounds.minX, p.x), std::max(c.bounds.maxX, p.x),
                        std::min(c.bounds.minY, p.y), std::max(c.bounds.maxY, p.y)};
        }
        c.mergeTarget = target;
        return c;
    };
    // S at (11, 7) is 6.3 mm from A's centre and 3.5 mm from B's, so choosing A shows that a
    // shared edge outranks distance. T at (14, -5) is 12.0 mm from B and 13.4 mm from A. S and T
    // start with the opposite targets, 2 and 0, so the merge must replace both.
    std::vector<VoronoiCell> cells = {
        // A: shares the edge (10,4)-(10,10) with S but its centre is farther.
        cell({{0, 0}, {10, 0}, {10, 4}, {10, 10}, {0, 10}}, 5, 5, -1),
        // S: small (the partitioner gave it a target), centre (11, 7).
        cell(Rect(10, 4, 12, 10), 11, 7, 2),
        // B: nearer to S (3.5 mm) but touches no vertex of it.
        cell(Rect(12.5, 4, 16.5, 10), 14.5, 7, -1),
        // T: small, adjacent to nobody: goes to the nearest centre (B).
        cell(Rect(13, -6, 15, -4), 14, -5, 0),
        // C: far away, widens the largest box so that every pair qualifies.
        cell(Rect(100, 100, 140, 140), 120, 120, -1),
    };
    PartitionStats stats;
    ctx.SmallCellMerge(cells, stats);
    EXPECT_EQ(cells[1].mergeTarget, 0);
    EXPECT_EQ(cells[3].mergeTarget, 2);
    EXPECT_EQ(cells[0].mergeTarget, -1);
    EXPECT_EQ(cells[0].mergedCount, 1);
    // A ends at x = 10 and S at x = 12, so the merged box reaches 12. Likewise B starts at y = 4
    // and takes in T down to -6.
    EXPECT_DOUBLE_EQ(cells[0].mergedBounds.maxX, 12.0);
    EXPECT_DOUBLE_EQ(cells[2].mergedBounds.minY, -6.0);
    EXPECT_EQ(stats.phases, 1);
    EXPECT_EQ(stats.small, 2);
    EXPECT_EQ(stats.merged, 2);
    EXPECT_EQ(stats.standalone, 0);
    EXPECT_EQ(stats.smallPerPhaseMax, 2);

    // Every cell small: the largest is kept and all others look to it alone.
    for (VoronoiCell& c : cells) c.mergeTarget = 1;
    PartitionStats all;
    ctx.SmallCellMerge(cells, all);
    // Five cells are marked small, but C with its 1,600 mm² is kept as the one possible target,
    // which leaves four.
    EXPECT_EQ(all.small, 4);
    EXPECT_EQ(cells[4].mergeTarget, -1);
    // Only C is a target now, and its box (40 mm) cannot span A, S, B or T with it.
    EXPECT_EQ(all.merged, 0);
    EXPECT_EQ(all.standalone, 4);
    // The areas of A, S, B and T, 140 mm² together; the kept cell C is not part of the sum.
    EXPECT_NEAR(all.standaloneArea_mm2, 100 + 12 + 24 + 4, 1e-9);
}

TEST(VoronoiPartitionTest, RowBandOrderIsSerpentine) {
    PartitionContext ctx;
    ctx.Setup(600, 600, 0, 0, 60, 60, 30, 0, 0.15, 1, nullptr);
    std::vector<VoronoiCell> cells;
    ctx.VoronoiPhase(4, kSeed, cells);
    ASSERT_GE(cells.size(), 16u);
    // The band height follows from the number of cells: 16 cells would give 600 / 4 = 150 mm, so
    // four bands.
    const double bh = 600 / std::sqrt(static_cast<double>(cells.size()));
    for (size_t i = 1; i < cells.size(); ++i) {
        // Adding 300 moves the domain from -300..300 to 0..600, so the cast rounds down as needed.
        // With 150 mm bands a centre at y = -200 gives 100 / 150, band 0.
        const int b0 = static_cast<int>((cells[i - 1].cy + 300) / bh);
        const int b1 = static_cast<int>((cells[i].cy + 300) / bh);
        ASSERT_LE(b0, b1);
        if (b0 == b1) {
            // Even bands run towards larger x and odd bands back, so the end of one band lies near
            // the start of the next. Equal x is allowed in both directions.
            if (b0 % 2 == 0) {
                EXPECT_LE(cells[i - 1].cx, cells[i].cx);
            } else {
                EXPECT_GE(cells[i - 1].cx, cells[i].cx);
            }
        }
    }
    // Cells put into travel order must have indices and merge targets that refer to their new
    // positions.
    ExpectConsistent(cells);
}

TEST(VoronoiPartitionTest, FallbackTessellatesWithoutScanField) {
    const Polygon2D hull = {{-50, -40}, {50, -40}, {60, 30}, {-40, 40}};
    for (const Polygon2D* clip : {static_cast<const Polygon2D*>(nullptr), &hull}) {
        PartitionContext ctx;
        ASSERT_EQ(ctx.Setup(120, 80, 0, 0, 0, 0, 30, 4, 0.15, 0, clip), PartitionStatus::Ok);
        ASSERT_FALSE(ctx.partitionerReady);
        const double domainArea = Area(clip ? *clip : Rect(-60, -40, 60, 40));
        // Whether a pass gets the fifth cell depends on its random stream, so both counts are
        // looked for over twelve passes, not in a single one.
        bool saw4 = false, saw5 = false;
        for (int32_t gpi = 0; gpi < 12; ++gpi) {
            std::vector<VoronoiCell> cells;
            ASSERT_EQ(ctx.VoronoiPhase(gpi, kSeed, cells), PartitionStatus::Ok);
            ASSERT_TRUE(cells.size() == 4 || cells.size() == 5) << cells.size();
            saw4 = saw4 || cells.size() == 4;
            saw5 = saw5 || cells.size() == 5;
            EXPECT_NEAR(SumArea(cells), domainArea, kRelAreaTol * domainArea);
            ExpectDisjoint(cells);
            ExpectConsistent(cells);
        }
        EXPECT_TRUE(saw4 && saw5) << "the low bit of the stream adds a seed on some passes";
        EXPECT_EQ(ctx.Stats().phases, 0) << "the fallback counts nothing";
    }
}

// The fallback notes its settings once per run, on pass 0 only; the normal
// path writes nothing.
TEST(VoronoiPartitionTest, FallbackDebugLineOnlyForPassZero) {
    testsupport::ScopedEnv debug("ORVOVUVEZA_DEBUG", "1");
    PartitionContext fallback;
    ASSERT_EQ(fallback.Setup(120, 80, 0, 0, 0, 0, 30, 4, 0.15, 0, nullptr), PartitionStatus::Ok);
    PartitionContext normal;
    ASSERT_EQ(normal.Setup(120, 80, 0, 0, 50, 50, 30, 0, 0.15, 0, nullptr), PartitionStatus::Ok);
    std::vector<VoronoiCell> cells;

    ::testing::internal::CaptureStderr();
    // Pass 1 comes first and must stay silent, which ties the line to the pass number and not to
    // the first call. Both Setup calls lie before the capture, so their output would not be in it.
    fallback.VoronoiPhase(1, kSeed, cells);
    fallback.VoronoiPhase(0, kSeed, cells);
    fallback.VoronoiPhase(4, kSeed, cells);
    normal.VoronoiPhase(0, kSeed, cells);
    const std::string out = ::testing::internal::GetCapturedStderr();
    // One exact comparison covers all four calls: a line from pass 1, pass 4 or the normal context
    // would make the text longer.
    EXPECT_EQ(out,
              "[VoronoiPhase] gpi=0 thinMerge=0 scanW=0.00 scanH=0.00 clipPolyN=0 worldW=120.0 "
              "worldH=80.0\n");
}
