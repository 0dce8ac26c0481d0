// Nearest-neighbour travel order: the bucket search gives the path of a scan
// over all points (ties included), the full 2-opt is unchanged below its size
// limit, the work on large layouts stays near linear, and a cancel stops it.
#include "engraving/toolkit/NearestPath.h"

#include "engraving/toolkit/BandLayout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

// The plain quadratic order: scan every unvisited point, then 2-opt sweeps
// over every pair of positions until one changes nothing.
std::vector<int32_t> ScanGreedy(const std::vector<Point2D>& p) {
    const size_t n = p.size();
    size_t cur = 0;
    for (size_t i = 1; i < n; ++i)
        if (p[i].x + p[i].y < p[cur].x + p[cur].y) cur = i;
    std::vector<char> visited(n, 0);
    std::vector<int32_t> order;
    for (size_t placed = 0; placed < n; ++placed) {
        order.push_back(static_cast<int32_t>(cur));
        visited[cur] = 1;
        size_t next = n;
        double best = 0.0;
        for (size_t i = 0; i < n; ++i) {
            if (visited[i]) continue;
            const double dx = p[cur].x - p[i].x, dy = p[cur].y - p[i].y;
            const double d2 = dx * dx + dy * dy;
            if (next == n || d2 < best) {
                next = i;
                best = d2;
            }
        }
        if (next == n) break;
        cur = next;
    }
    return order;
}

std::vector<int32_t> ScanOrder(const std::vector<Point2D>& p) {
    std::vector<int32_t> a = ScanGreedy(p);
    const size_t n = a.size();
    auto d = [&](size_t i, size_t j) {
        const Point2D &u = p[static_cast<size_t>(a[i])], &v = p[static_cast<size_t>(a[j])];
        const double dx = u.x - v.x, dy = u.y - v.y;
        return std::sqrt(dx * dx + dy * dy);
    };
    bool improved = true;
    while (improved) {
        improved = false;
        for (size_t m = 0; m + 2 < n; ++m)
            for (size_t f = m + 2; f < n; ++f) {
                double gain = d(m, m + 1) - d(m, f);
                if (f + 1 < n) gain += d(f, f + 1) - d(m + 1, f + 1);
                if (gain > 1e-9) {
                    std::reverse(a.begin() + static_cast<std::ptrdiff_t>(m + 1),
                                 a.begin() + static_cast<std::ptrdiff_t>(f + 1));
                    improved = true;
                }
            }
    }
    return a;
}

enum class Shape {
    Uniform,
    Lattice,
    Repeats,
    Line,
    Column,
    Clusters,
    Strip,
    Outlier,
    OutlierCopies
};

std::vector<Point2D> MakePoints(Shape shape, size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-500.0, 500.0);
    std::uniform_int_distribution<int> k(0, 40);
    std::vector<Point2D> p(n);
    for (size_t i = 0; i < n; ++i) {
        switch (shape) {
            case Shape::Uniform:
                p[i] = {u(rng), u(rng)};
                break;
            case Shape::Lattice:  // many equal distances: the tie-break decides
                p[i] = {k(rng) * 25.0, k(rng) * 12.5};
                break;
            case Shape::Repeats:  // the same centre several times
                p[i] = {(k(rng) % 7) * 100.0, (k(rng) % 5) * 100.0};
                break;
            case Shape::Line:
                p[i] = {u(rng), 3.0};
                break;
            case Shape::Column:
                p[i] = {-2.0, k(rng) * 10.0};
                break;
            case Shape::Clusters:  // two groups far apart
                p[i] = {u(rng) * 0.01 + (i % 2 ? 1e5 : 0.0), u(rng) * 0.01};
                break;
            case Shape::Strip:  // 10,000 : 1 aspect
                p[i] = {u(rng) * 1e4, u(rng)};
                break;
            case Shape::Outlier:  // a cluster 1 mm across, one point 1 km away
                p[i] = {u(rng) * 1e-3, u(rng) * 1e-3};
                break;
            case Shape::OutlierCopies:  // one point many times over, and one far away
                p[i] = {7.0, 7.0};
                break;
        }
    }
    if ((shape == Shape::Outlier || shape == Shape::OutlierCopies) && n > 0) p[n / 2] = {1e6, -2e5};
    return p;
}

double PathLength(const std::vector<Point2D>& p, const std::vector<int32_t>& order) {
    double len = 0.0;
    for (size_t i = 1; i < order.size(); ++i) {
        const Point2D &a = p[static_cast<size_t>(order[i - 1])],
                      &b = p[static_cast<size_t>(order[i])];
        len += std::hypot(a.x - b.x, a.y - b.y);
    }
    return len;
}

bool IsPermutation(std::vector<int32_t> order, size_t n) {
    if (order.size() != n) return false;
    std::sort(order.begin(), order.end());
    for (size_t i = 0; i < n; ++i)
        if (order[i] != static_cast<int32_t>(i)) return false;
    return true;
}

struct Case {
    const char* name;
    Shape shape;
    size_t n;
};

}  // namespace

TEST(NearestPath, SameOrderAsTheFullScanUpToTheFullTwoOptSize) {
    const Case cases[] = {
        {"uniform 64", Shape::Uniform, 64},     {"uniform 700", Shape::Uniform, 700},
        {"uniform 2000", Shape::Uniform, 2000}, {"lattice 900", Shape::Lattice, 900},
        {"repeats 300", Shape::Repeats, 300},   {"line 500", Shape::Line, 500},
        {"column 400", Shape::Column, 400},     {"clusters 600", Shape::Clusters, 600},
        {"strip 800", Shape::Strip, 800},       {"few 5", Shape::Uniform, 5},
        {"outlier 1500", Shape::Outlier, 1500}, {"outlier copies 700", Shape::OutlierCopies, 700},
    };
    for (const Case& c : cases) {
        for (uint32_t seed : {1u, 2u}) {
            SCOPED_TRACE(testing::Message() << c.name << " seed " << seed);
            const std::vector<Point2D> p = MakePoints(c.shape, c.n, seed);
            std::vector<int32_t> order;
            OrderNearestPath(p, order);
            EXPECT_EQ(order, ScanOrder(p));
        }
    }
}

TEST(NearestPath, GreedyPathOfLargeLayoutsIsTheFullScansPath) {
    const Case cases[] = {
        {"uniform 20000", Shape::Uniform, 20000},
        {"lattice 20000", Shape::Lattice, 20000},
        {"clusters 8000", Shape::Clusters, 8000},
        {"strip 8000", Shape::Strip, 8000},
        {"outlier 8000", Shape::Outlier, 8000},
        {"outlier copies 5000", Shape::OutlierCopies, 5000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Point2D> p = MakePoints(c.shape, c.n, 7);
        std::vector<int32_t> order;
        NearestNeighbourPath(p, order);
        EXPECT_EQ(order, ScanGreedy(p));
    }
}

// Spreads the bucket grid cannot split the usual way: so small that a
// bucket's side rounds to zero (a point's column came from 0 / 0 and its
// bucket lay far outside the grid), and a strip so thin that its aspect
// passes what an integer holds (its buckets became rows across it, two of
// them holding every point). The path stays the full scan's; the strip's in
// linear work (points all at distance zero of each other leave nothing to
// prune, so the others are not bounded).
TEST(NearestPath, SpreadsTooSmallOrTooThinToSplit) {
    const double tiny = std::numeric_limits<double>::denorm_min();
    // Point i is ((i % xRepeat) * xStep, (i % yRepeat) * yStep).
    struct Spread {
        const char* name;
        size_t n;
        double xStep;
        size_t xRepeat;
        double yStep;
        size_t yRepeat;
        int64_t workPerPoint;  // 0: not bounded
    };
    const Spread spreads[] = {
        {"tiny square", 300, tiny, 3, tiny, 5, 0},
        {"tiny line", 4000, tiny, 3, 0.0, 1, 0},
        {"thin strip", 8000, 1.0, 8000, 1e-300, 2, 100},
    };
    for (const Spread& s : spreads) {
        SCOPED_TRACE(s.name);
        std::vector<Point2D> p(s.n);
        for (size_t i = 0; i < s.n; ++i)
            p[i] = {static_cast<double>(i % s.xRepeat) * s.xStep,
                    static_cast<double>(i % s.yRepeat) * s.yStep};
        NearestPathWork work;
        std::vector<int32_t> greedy, order;
        NearestNeighbourPath(p, greedy, nullptr, &work);
        EXPECT_EQ(greedy, ScanGreedy(p));
        if (s.workPerPoint > 0) {
            EXPECT_LE(work.distances, s.workPerPoint * static_cast<int64_t>(s.n));
        }
        OrderNearestPath(p, order);
        if (s.n <= kFullTwoOptPoints) {
            EXPECT_EQ(order, ScanOrder(p));
        } else {
            EXPECT_TRUE(IsPermutation(order, s.n));
        }
    }
}

TEST(NearestPath, BandCellsKeepTheirOrder) {
    // A grid with filler cells (the usual band layout) through OrderCells.
    BandLayout b;
    b.enabled = true;
    b.edgeExpand = false;
    b.SetArea(2950.0, 1730.0);
    std::vector<BandCell> created;
    b.BuildCells(2, created);
    ASSERT_GT(created.size(), 500u);
    std::vector<Point2D> p;
    for (const BandCell& c : created) p.push_back({c.cx, c.cy});
    const std::vector<int32_t> want = ScanOrder(p);
    std::vector<BandCell> cells = created;
    b.OrderCells(cells, 0);
    ASSERT_EQ(cells.size(), want.size());
    for (size_t i = 0; i < cells.size(); ++i) {
        const BandCell& w = created[static_cast<size_t>(want[i])];
        EXPECT_EQ(cells[i].cx, w.cx) << i;
        EXPECT_EQ(cells[i].cy, w.cy) << i;
        EXPECT_EQ(cells[i].index, static_cast<int32_t>(i));
    }
}

TEST(NearestPath, WorkOnLargeLayoutsStaysNearLinear) {
    // 63,000 band cells, and as many scattered points: the full scan and the
    // full sweeps would compute about n * n / 2 = 2e9 distances.
    BandLayout b;
    b.enabled = true;
    b.SetArea(25200.0, 25000.0);
    std::vector<BandCell> cells;
    b.BuildCells(2, cells);
    std::vector<Point2D> grid;
    for (const BandCell& c : cells) grid.push_back({c.cx, c.cy});
    ASSERT_EQ(grid.size(), 63000u);
    const std::vector<Point2D> scattered = MakePoints(Shape::Uniform, 63000, 3);
    for (const std::vector<Point2D>* p : {&std::as_const(grid), &scattered}) {
        const size_t n = p->size();
        NearestPathWork greedyWork, work;
        std::vector<int32_t> greedy, order;
        NearestNeighbourPath(*p, greedy, nullptr, &greedyWork);
        OrderNearestPath(*p, order, nullptr, &work);
        ASSERT_TRUE(IsPermutation(order, n));
        EXPECT_FALSE(work.cancelled);
        EXPECT_LE(greedyWork.distances, 100 * static_cast<int64_t>(n));
        EXPECT_LE(work.distances + work.moved, 400 * static_cast<int64_t>(n));
        EXPECT_EQ(order[0], greedy[0]);
        EXPECT_LE(PathLength(*p, order), PathLength(*p, greedy));
    }
}

// A dense cluster beside one far point put the whole cluster in one bucket
// of the grid, so every greedy step and every neighbour search scanned it:
// about n * n / 2 distances for the greedy path and n * n for the 2-opt's
// neighbours.
TEST(NearestPath, ClusterBesideAFarPointTakesNearLinearWork) {
    const Case cases[] = {
        {"cluster and outlier", Shape::Outlier, 6000},
        {"copies and outlier", Shape::OutlierCopies, 6000},
        {"two clusters far apart", Shape::Clusters, 6000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Point2D> p = MakePoints(c.shape, c.n, 11);
        const int64_t n = static_cast<int64_t>(c.n);
        NearestPathWork greedyWork, work;
        std::vector<int32_t> greedy, order;
        NearestNeighbourPath(p, greedy, nullptr, &greedyWork);
        OrderNearestPath(p, order, nullptr, &work);
        ASSERT_TRUE(IsPermutation(order, c.n));
        EXPECT_LE(greedyWork.distances, 100 * n);
        EXPECT_LE(work.distances + work.moved, 600 * n);
        EXPECT_EQ(order[0], greedy[0]);
        EXPECT_LE(PathLength(p, order), PathLength(p, greedy));
    }
}

TEST(NearestPath, CancelStopsAtOnceAndLeavesAPermutation) {
    std::atomic<bool> cancel{true};
    for (size_t n : {size_t{40}, size_t{2500}, size_t{63000}}) {
        SCOPED_TRACE(n);
        const std::vector<Point2D> p = MakePoints(Shape::Uniform, n, 5);
        NearestPathWork work;
        std::vector<int32_t> order;
        OrderNearestPath(p, order, &cancel, &work);
        EXPECT_TRUE(work.cancelled);
        EXPECT_TRUE(IsPermutation(order, n));
        EXPECT_LE(work.distances + work.moved, static_cast<int64_t>(n));
    }

    BandLayout b;
    b.enabled = true;
    b.SetArea(25200.0, 25000.0);
    std::vector<BandCell> cells;
    b.BuildCells(0, cells);
    b.OrderCells(cells, 0, &cancel);
    ASSERT_EQ(cells.size(), 63000u);
    for (size_t i = 0; i < cells.size(); ++i) ASSERT_EQ(cells[i].index, static_cast<int32_t>(i));
}
