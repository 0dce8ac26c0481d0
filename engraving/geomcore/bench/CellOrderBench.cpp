// Time of the nearest-neighbour travel order of many band cells (a layer of a
// very large part under 100 mm scan fields), of as many scattered centres and
// of as many in a dense cluster beside one far point, with the work counters.
// Usage: cell_order_bench [cols rows]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "engraving/toolkit/BandLayout.h"
#include "engraving/toolkit/NearestPath.h"

namespace {

double Seconds(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void Report(const char* what, const std::vector<Point2D>& p) {
    NearestPathWork greedyWork, work;
    std::vector<int32_t> order;
    auto t0 = std::chrono::steady_clock::now();
    NearestNeighbourPath(p, order, nullptr, &greedyWork);
    const double greedy = Seconds(t0);
    t0 = std::chrono::steady_clock::now();
    OrderNearestPath(p, order, nullptr, &work);
    const double all = Seconds(t0);
    std::printf(
        "%-10s n=%zu  greedy %.3f s (%lld distances)  greedy+2-opt %.3f s (%lld distances, "
        "%lld moved)\n",
        what, p.size(), greedy, static_cast<long long>(greedyWork.distances), all,
        static_cast<long long>(work.distances), static_cast<long long>(work.moved));
}

}  // namespace

int main(int argc, char** argv) {
    const int cols = argc > 2 ? std::atoi(argv[1]) : 252;
    const int rows = argc > 2 ? std::atoi(argv[2]) : 250;
    BandLayout layout;
    layout.enabled = true;
    layout.SetArea(cols * 100.0, rows * 100.0);
    std::vector<BandCell> cells;
    layout.BuildCells(2, cells);
    std::vector<Point2D> grid;
    for (const BandCell& c : cells) grid.push_back({c.cx, c.cy});
    Report("band grid", grid);

    std::mt19937 rng(3);
    std::uniform_real_distribution<double> u(-cols * 50.0, cols * 50.0);
    std::vector<Point2D> scattered(grid.size());
    for (Point2D& q : scattered) q = {u(rng), u(rng)};
    Report("scattered", scattered);

    std::vector<Point2D> cluster(grid.size());
    for (Point2D& q : cluster) q = {u(rng) * 1e-4, u(rng) * 1e-4};
    if (!cluster.empty()) cluster[cluster.size() / 2] = {cols * 100.0, rows * 100.0};
    Report("cluster", cluster);

    const auto t0 = std::chrono::steady_clock::now();
    layout.OrderCells(cells, 0);
    std::printf("OrderCells of the band grid: %.3f s\n", Seconds(t0));
    return 0;
}
