#pragma once
// Travel order of points: greedy nearest neighbour from the point of smallest
// x + y, then 2-opt on the open path (the first point stays first).
//
// The greedy step picks the unvisited point at the smallest squared distance,
// the lowest index among equals; a bucket grid finds it without looking at
// every point, so its path is the one a scan of all points would give. Points
// the grid cannot spread evenly (a dense cluster beside a far outlier would
// fill one bucket) are searched with a k-d tree instead, with the same
// answers. Up to
// kFullTwoOptPoints points the 2-opt sweeps every pair of path positions until
// a sweep changes nothing; above that it tries only each point's nearest
// neighbours and stops after a work budget proportional to the point count.
#include <atomic>
#include <cstdint>
#include <vector>

#include "engraving/toolkit/Polygon2D.h"

// Counters of one ordering (what it cost, not how long it took).
struct NearestPathWork {
    int64_t distances = 0;  // point pairs whose distance was computed
    int64_t moved = 0;      // path entries moved by 2-opt reversals
    bool cancelled = false;
};

inline constexpr size_t kFullTwoOptPoints = 3000;

// Fills `order` with a permutation of 0 .. n-1. When `cancel` becomes true
// the work stops early; `order` is then still a permutation (the untouched
// tail in index order) and work->cancelled is set.
void OrderNearestPath(const std::vector<Point2D>& pts, std::vector<int32_t>& order,
                      const std::atomic<bool>* cancel = nullptr, NearestPathWork* work = nullptr);

// The greedy step alone: the path before any 2-opt.
void NearestNeighbourPath(const std::vector<Point2D>& pts, std::vector<int32_t>& order,
                          const std::atomic<bool>* cancel = nullptr,
                          NearestPathWork* work = nullptr);
