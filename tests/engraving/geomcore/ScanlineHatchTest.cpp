#include "engraving/geomcore/ScanlineHatch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>

#include "support/PolygonFixtures.h"

namespace {

constexpr double kTol = 1e-12;
constexpr double kPi = 3.14159265358979323846;

using testsupport::Rect;

BoundarySet MakeSet(std::vector<Polygon2D> polys, bool evenOdd) {
    BoundarySet s;
    s.polygons = std::move(polys);
    s.evenOdd = evenOdd;
    s.UpdateBounds();
    return s;
}

// Runs ClipScanLine on P0->P1 for the hatch angle `angleDeg`, with or
// without edge tables.
std::vector<ScanInterval> Clip(const BoundarySet& set, bool subtractive, Point2D p0, Point2D p1,
                               double angleDeg, bool withTables) {
    const double a = -std::sin(angleDeg * kPi / 180.0), b = std::cos(angleDeg * kPi / 180.0);
    std::vector<double> minOff, maxOff;
    ComputeOffsetRanges(set, a, b, minOff, maxOff);
    std::vector<EdgeTable> tables;
    BuildEdgeTables(set, a, b, tables);
    const double u = a * p0.x + b * p0.y;
    std::vector<ScanInterval> out, islands;
    std::vector<double> cross;
    std::vector<ParityEvent> events;
    ClipScanLine(p0, p1, set, subtractive, minOff, maxOff, u, out, islands, cross, events,
                 withTables ? &tables : nullptr);
    return out;
}

// Horizontal line y from x = -10 to x = 10: t = (x + 10) / 20.
double T(double x) {
    return (x + 10.0) / 20.0;
}

struct ScanCase {
    const char* name;
    std::vector<Polygon2D> polys;
    bool evenOdd;
    bool subtractive;
    double y;                            // the horizontal line's height
    std::vector<ScanInterval> expected;  // in t
};

const Polygon2D kDiamond = {{0, -2}, {2, 0}, {0, 2}, {-2, 0}};

std::vector<ScanCase> ScanCases() {
    return {
        // Nothing to clip against.
        {"empty set", {}, false, false, 0.0, {}},
        // The line misses the square's offset range by far more than 1e-9.
        {"outside offset range", {Rect(0, 0, 4, 4)}, false, false, 5.0, {}},
        // One way in, one way out: one interval, no merge needed.
        {"square crossed", {Rect(0, 0, 4, 4)}, false, false, 2.0, {{T(0), T(4)}}},
        // Through two vertices: each is reported twice, the zero-length pieces
        // are dropped by the merge.
        {"through vertices", {kDiamond}, false, false, 0.0, {{T(-2), T(2)}}},
        // Along the bottom edge (parallel, no crossing of its own): the
        // half-open inside rule keeps the bottom edge ...
        {"along bottom edge", {Rect(0, 0, 4, 4)}, false, false, 0.0, {{T(0), T(4)}}},
        // ... and drops the top edge.
        {"along top edge", {Rect(0, 0, 4, 4)}, false, false, 4.0, {}},
        // A degenerate polygon contributes nothing.
        {"two-vertex polygon", {{{-5, -1}, {5, 1}}}, false, false, 0.0, {}},
        // A hole inside an outer polygon, read even-odd.
        {"hole, plain",
         {Rect(0, 0, 10, 10), Rect(3, 3, 7, 7)},
         false,
         false,
         5.0,
         {{T(0), T(3)}, {T(7), T(10)}}},
        // Subtractive layer with a section: stock minus part, even-odd.
        {"stock minus section (evenOdd)",
         {Rect(-8, -8, 8, 8), Rect(-2, -2, 2, 2)},
         true,
         true,
         0.0,
         {{T(-8), T(-2)}, {T(2), T(8)}}},
        // Stock reading: clip of polygon 0 minus the island.
        {"hole, stock",
         {Rect(0, 0, 10, 10), Rect(3, 3, 7, 7)},
         false,
         true,
         5.0,
         {{T(0), T(3)}, {T(7), T(10)}}},
        // Stock reading: the line only touches the stock outline at a vertex.
        {"stock touched at a vertex", {kDiamond}, false, true, 2.0, {}},
        // Stock reading: an island reaching past the end of the clip leaves no sliver.
        {"island past the clip end",
         {Rect(0, 0, 10, 10), Rect(7, 3, 12, 7)},
         false,
         true,
         5.0,
         {{T(0), T(7)}}},
        // Stock reading: overlapping islands are merged before the subtraction.
        {"overlapping islands",
         {Rect(-8, -8, 8, 8), Rect(-4, -1, 1, 1), Rect(0, -1, 3, 1)},
         false,
         true,
         0.0,
         {{T(-8), T(-4)}, {T(3), T(8)}}},
        // Stock reading: an island covering the whole clip.
        {"island covers the clip", {Rect(0, 0, 4, 4), Rect(-1, -1, 5, 5)}, false, true, 2.0, {}},
    };
}

TEST(ScanlineHatch, EdgeCaseTableWithAndWithoutEdgeTables) {
    for (const ScanCase& c : ScanCases()) {
        const BoundarySet set = MakeSet(c.polys, c.evenOdd);
        for (bool withTables : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (withTables ? " (tables)" : " (brute force)"));
            const auto got = Clip(set, c.subtractive, {-10, c.y}, {10, c.y}, 0.0, withTables);
            ASSERT_EQ(got.size(), c.expected.size());
            for (size_t k = 0; k < got.size(); ++k) {
                EXPECT_NEAR(got[k].t0, c.expected[k].t0, kTol);
                EXPECT_NEAR(got[k].t1, c.expected[k].t1, kTol);
            }
        }
    }
}

TEST(ScanlineHatch, VertexHitMatchesLineJustBeside) {
    // A tilted polygon whose vertices a 30° line passes exactly.
    const BoundarySet set = MakeSet({{{0, 0}, {4, 1}, {6, 5}, {1, 4}}}, false);
    const double a = 30.0 * kPi / 180.0;
    const Point2D d{std::cos(a), std::sin(a)};
    for (const Point2D& v : set.polygons[0]) {
        const Point2D p0{v.x - 20 * d.x, v.y - 20 * d.y}, p1{v.x + 20 * d.x, v.y + 20 * d.y};
        const Point2D n{-d.y, d.x};
        const double eps = 1e-7;
        const Point2D q0{p0.x + eps * n.x, p0.y + eps * n.y},
            q1{p1.x + eps * n.x, p1.y + eps * n.y};
        const Point2D r0{p0.x - eps * n.x, p0.y - eps * n.y},
            r1{p1.x - eps * n.x, p1.y - eps * n.y};
        const auto on = Clip(set, false, p0, p1, 30.0, true);
        const auto above = Clip(set, false, q0, q1, 30.0, true);
        const auto below = Clip(set, false, r0, r1, 30.0, true);
        // The line through the vertex agrees with one of its neighbours
        // (which one depends on the side the polygon lies on).
        // Zero-length pieces (a vertex touched from outside) and slivers
        // narrower than the offset are ignored.
        auto drop = [](std::vector<ScanInterval> v) {
            std::erase_if(v, [](const ScanInterval& s) { return s.t1 - s.t0 < 1e-6; });
            return v;
        };
        auto same = [&](const std::vector<ScanInterval>& xa, const std::vector<ScanInterval>& ya) {
            const auto x = drop(xa), y = drop(ya);
            if (x.size() != y.size()) return false;
            for (size_t k = 0; k < x.size(); ++k)
                if (std::fabs(x[k].t0 - y[k].t0) > 1e-6 || std::fabs(x[k].t1 - y[k].t1) > 1e-6)
                    return false;
            return true;
        };
        EXPECT_TRUE(same(on, above) || same(on, below)) << "vertex " << v.x << "," << v.y;
    }
}

TEST(ScanlineHatch, ParallelEdgeGivesNoCrossing) {
    const Polygon2D tri = {{0, 0}, {4, 0}, {2, 3}};
    std::vector<double> out;
    // Along the base: only the two slanted edges meet the line (at its ends).
    SegmentPolygonCrossings({-1, 0}, {5, 0}, tri, out);
    ASSERT_EQ(out.size(), 2u);
    // Parallel to the base, below it: nothing at all.
    out.clear();
    SegmentPolygonCrossings({-1, -1}, {5, -1}, tri, out);
    EXPECT_TRUE(out.empty());
    // The table gives the same as brute force, also on the parallel line.
    EdgeTable table;
    table.Build(tri, 0.0, 1.0);
    std::vector<double> viaTable;
    table.Crossings({-1, 0}, {6, 0}, 0.0, viaTable);
    std::sort(viaTable.begin(), viaTable.end());
    out.clear();
    SegmentPolygonCrossings({-1, 0}, {5, 0}, tri, out);
    std::sort(out.begin(), out.end());
    EXPECT_EQ(viaTable, out);
}

TEST(ScanlineHatch, MergeKeepsOddCover) {
    struct Row {
        const char* name;
        std::vector<ScanInterval> in, expected;
    } rows[] = {
        {"single interval untouched", {{0.2, 0.4}}, {{0.2, 0.4}}},
        {"nested: the inner part drops out", {{0.1, 0.9}, {0.3, 0.5}}, {{0.1, 0.3}, {0.5, 0.9}}},
        {"abutting pieces stay apart", {{0.1, 0.3}, {0.3, 0.5}}, {{0.1, 0.3}, {0.3, 0.5}}},
        {"zero-length piece dropped", {{0.4, 0.4}, {0.4, 0.6}}, {{0.4, 0.6}}},
        {"triple cover is odd",
         {{0.0, 1.0}, {0.2, 0.8}, {0.4, 0.6}},
         {{0.0, 0.2}, {0.4, 0.6}, {0.8, 1.0}}},
    };
    for (auto& r : rows) {
        SCOPED_TRACE(r.name);
        std::vector<ParityEvent> events;
        MergeIntervalsEvenOdd(r.in, events);
        ASSERT_EQ(r.in.size(), r.expected.size());
        for (size_t k = 0; k < r.in.size(); ++k) {
            EXPECT_DOUBLE_EQ(r.in[k].t0, r.expected[k].t0);
            EXPECT_DOUBLE_EQ(r.in[k].t1, r.expected[k].t1);
        }
    }
}

// A random simple star-shaped polygon around (cx, cy), counter-clockwise.
Polygon2D RandomStar(std::mt19937& rng, double cx, double cy, double rMin, double rMax, int n) {
    std::uniform_real_distribution<double> r(rMin, rMax), jitter(-0.4, 0.4);
    Polygon2D p;
    for (int k = 0; k < n; ++k) {
        const double a = 2 * kPi * (k + 0.5 + jitter(rng)) / n;
        const double rr = r(rng);
        p.push_back({cx + rr * std::cos(a), cy + rr * std::sin(a)});
    }
    return p;
}

// A regular convex polygon, counter-clockwise, for the stock outline.
Polygon2D RegularPolygon(double cx, double cy, double r, int n, double phase) {
    Polygon2D p;
    for (int k = 0; k < n; ++k) {
        const double a = phase + 2 * kPi * k / n;
        p.push_back({cx + r * std::cos(a), cy + r * std::sin(a)});
    }
    return p;
}

TEST(ScanlineHatch, RandomPolygonsSameWithAndWithoutTables) {
    std::mt19937 rng(20240517u);
    std::uniform_real_distribution<double> angleDist(0.0, 360.0), unit(0.0, 1.0);
    int compared = 0, nonEmpty = 0;
    for (int trial = 0; trial < 60; ++trial) {
        std::vector<Polygon2D> polys;
        const bool stock = trial % 3 == 2;  // every third set in the stock reading
        if (stock) polys.push_back(RegularPolygon(0, 0, 30, 7 + trial % 5, unit(rng)));
        const int count = 1 + trial % 4;
        for (int k = 0; k < count; ++k)
            polys.push_back(RandomStar(rng, -10 + 20 * unit(rng), -10 + 20 * unit(rng), 2, 12,
                                       5 + static_cast<int>(unit(rng) * 40)));
        const BoundarySet set = MakeSet(polys, trial % 3 == 1);
        const bool subtractive = trial % 3 != 0;
        const double angle = angleDist(rng);
        const double a = angle * kPi / 180.0;
        const Point2D d{std::cos(a), std::sin(a)}, n{-std::sin(a), std::cos(a)};
        for (int line = 0; line < 40; ++line) {
            const double u = -35 + 70 * unit(rng);
            const Point2D p0{u * n.x - 40 * d.x, u * n.y - 40 * d.y};
            const Point2D p1{u * n.x + 40 * d.x, u * n.y + 40 * d.y};
            const auto brute = Clip(set, subtractive, p0, p1, angle, false);
            const auto fast = Clip(set, subtractive, p0, p1, angle, true);
            ASSERT_EQ(brute.size(), fast.size()) << "trial " << trial << " line " << line;
            for (size_t k = 0; k < brute.size(); ++k) {
                EXPECT_EQ(brute[k].t0, fast[k].t0);
                EXPECT_EQ(brute[k].t1, fast[k].t1);
            }
            ++compared;
            nonEmpty += !brute.empty();

            // Independent check of the plain reading: a sample point is inside
            // an odd number of polygons exactly when it lies in an interval.
            if (!subtractive || set.evenOdd) {
                for (int s = 0; s < 25; ++s) {
                    const double t = unit(rng);
                    bool near = false, inInterval = false;
                    for (const ScanInterval& iv : fast) {
                        near |= std::fabs(t - iv.t0) < 1e-6 || std::fabs(t - iv.t1) < 1e-6;
                        inInterval |= t > iv.t0 && t < iv.t1;
                    }
                    if (near) continue;
                    int inside = 0;
                    for (const Polygon2D& p : set.polygons)
                        inside +=
                            PointInPolygon(p0.x + t * (p1.x - p0.x), p0.y + t * (p1.y - p0.y), p);
                    EXPECT_EQ(inInterval, inside % 2 == 1) << "trial " << trial << " t " << t;
                }
            }
        }
    }
    EXPECT_EQ(compared, 60 * 40);
    EXPECT_GT(nonEmpty, 600);  // the sets are not trivially missed
}

TEST(ScanlineHatch, ContainsMatchesBruteForce) {
    std::mt19937 rng(7u);
    std::uniform_real_distribution<double> coord(-15, 15);
    for (int trial = 0; trial < 20; ++trial) {
        const Polygon2D p = RandomStar(rng, 0, 0, 1, 12, 6 + trial * 3);
        EdgeTable table;
        table.Build(p, 0.6, 0.8);
        for (int k = 0; k < 500; ++k) {
            const double x = coord(rng), y = coord(rng);
            ASSERT_EQ(table.Contains(x, y), PointInPolygon(x, y, p));
        }
        // Exactly at vertex heights too (the half-open rule).
        for (const Point2D& v : p) ASSERT_EQ(table.Contains(0, v.y), PointInPolygon(0, v.y, p));
    }
    EdgeTable none;
    EXPECT_FALSE(none.Contains(0, 0));
    EXPECT_FALSE(PointInPolygon(0, 0, Polygon2D{}));
}

}  // namespace
