// The k-d tree's answers are those of a scan over the live points, ties
// going to the lowest index, on spreads with many equal distances and after
// points are removed.
#include "engraving/toolkit/PointTree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <utility>
#include <vector>

namespace {

using Found = std::vector<std::pair<double, int32_t>>;

double D2(const std::vector<Point2D>& p, size_t a, size_t b) {
    const double dx = p[a].x - p[b].x, dy = p[a].y - p[b].y;
    return dx * dx + dy * dy;
}

// Every live point but `from`, by (squared distance, index).
Found ScanNearest(const std::vector<Point2D>& p, const std::vector<char>& dead, size_t from) {
    Found all;
    for (size_t i = 0; i < p.size(); ++i)
        if (!dead[i] && i != from) all.emplace_back(D2(p, from, i), static_cast<int32_t>(i));
    std::sort(all.begin(), all.end());
    return all;
}

struct Spread {
    const char* name;
    size_t n;
    // Point i of the spread, from a random draw in [0, 1) for each axis.
    Point2D (*at)(size_t i, double u, double v);
};

}  // namespace

TEST(PointTree, AnswersAsAScanOverTheLivePoints) {
    const Spread spreads[] = {
        // scattered, no ties
        {"uniform", 700,
         [](size_t, double u, double v) {
             return Point2D{u * 100.0, v * 100.0};
         }},
        // a coarse lattice: many points at equal distances
        {"lattice", 900,
         [](size_t, double u, double v) {
             return Point2D{static_cast<int>(u * 9) * 2.0, static_cast<int>(v * 9) * 2.0};
         }},
        // one point many times over, one far away
        {"copies", 500,
         [](size_t i, double, double) {
             return i == 250 ? Point2D{1e6, 3.0} : Point2D{-4.0, 5.0};
         }},
        // a cluster a micrometre across, one point a kilometre away
        {"cluster", 600,
         [](size_t i, double u, double v) {
             return i == 0 ? Point2D{1e6, 1e6} : Point2D{u * 1e-3, v * 1e-3};
         }},
        // all on one vertical line
        {"line", 400,
         [](size_t, double u, double) {
             return Point2D{3.0, u * 50.0};
         }},
    };
    for (const Spread& s : spreads) {
        SCOPED_TRACE(s.name);
        std::mt19937 rng(17);
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        std::vector<Point2D> p(s.n);
        for (size_t i = 0; i < s.n; ++i) {
            const double u = unit(rng), v = unit(rng);
            p[i] = s.at(i, u, v);
        }
        PointTree tree(p);
        std::vector<char> dead(s.n, 0);
        // Queries from every tenth point, then a third of the points go;
        // again until few are left.
        for (int round = 0; round < 4; ++round) {
            for (size_t from = 0; from < s.n; from += 10) {
                const Found want = ScanNearest(p, dead, from);
                auto d2 = [&](size_t i) { return D2(p, from, i); };
                const size_t got = tree.Nearest(from, d2);
                if (want.empty()) {
                    EXPECT_EQ(got, PointTree::kNone);
                } else {
                    EXPECT_EQ(got, static_cast<size_t>(want[0].second)) << "from " << from;
                }
                Found k;
                tree.NearestK(from, 8, d2, k);
                const Found wantK(want.begin(), want.begin() + std::min<size_t>(8, want.size()));
                EXPECT_EQ(k, wantK) << "from " << from;
            }
            for (size_t i = 0; i < s.n; ++i)
                if (!dead[i] && unit(rng) < 0.34) {
                    dead[i] = 1;
                    tree.Remove(i);
                }
        }
    }
}

TEST(PointTree, EmptyAndSinglePoint) {
    const std::vector<Point2D> none;
    PointTree empty(none);
    const std::vector<Point2D> one{{1.0, 2.0}};
    PointTree single(one);
    auto d2 = [](size_t) { return 0.0; };
    EXPECT_EQ(single.Nearest(0, d2), PointTree::kNone);
    Found k;
    single.NearestK(0, 8, d2, k);
    EXPECT_TRUE(k.empty());
}
