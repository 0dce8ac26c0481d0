#pragma once
// A k-d tree over a fixed point set, for the travel order's nearest-point
// searches where a bucket grid cannot split the points evenly (a dense
// cluster with a far outlier puts the whole cluster in one bucket).
//
// In: the points (mm), all finite. Out: the nearest live point(s) to one of
// them, by squared distance with the lowest index among equals, exactly the
// answer of a scan over every live point. Points can be removed.
//
// Each node keeps the box of its points, how many of them are live and the
// lowest live index, so a search skips empty subtrees and subtrees that
// cannot beat the best found, ties included. The box bound is computed with
// the same floating-point steps as a distance, so it never exceeds one.
// A search uses the tree's own work list: one search at a time.
#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "engraving/toolkit/Polygon2D.h"

class PointTree {
public:
    static constexpr size_t kNone = static_cast<size_t>(-1);

    explicit PointTree(const std::vector<Point2D>& p);

    void Remove(size_t i);

    // The live point nearest to point `from` (itself excluded), or kNone
    // when no other point is live. `d2(i)` gives the squared distance from
    // `from` to point i; the caller counts it.
    template <class D2>
    size_t Nearest(size_t from, D2&& d2) const;

    // The k live points nearest to point `from` (itself excluded) into
    // `out` as (squared distance, index), ascending by distance, then index.
    template <class D2>
    void NearestK(size_t from, size_t k, D2&& d2,
                  std::vector<std::pair<double, int32_t>>& out) const;

private:
    struct Node {
        double minX = 0.0, maxX = 0.0, minY = 0.0, maxY = 0.0;
        int32_t begin = 0, end = 0;     // range in items_
        int32_t left = -1, right = -1;  // children; -1 on a leaf
        int32_t parent = -1;
        int32_t live = 0;
        int32_t minLive = INT32_MAX;  // lowest live index below, INT32_MAX when none
    };

    int32_t Build(int32_t begin, int32_t end, int32_t parent);
    // Squared distance from q to the node's box (0 inside), never above the
    // squared distance to any point in it.
    double Bound2(const Node& nd, const Point2D& q) const;
    // True when no point of the node can come before (d2, index).
    static bool Behind(double bound2, int32_t minLive, double d2, int32_t index) {
        return bound2 > d2 || (bound2 == d2 && minLive > index);
    }
    // Visits the nodes in near-first order, calling leaf(node) on each leaf
    // that `keep(bound2, node)` does not rule out.
    template <class Keep, class Leaf>
    void Search(const Point2D& q, Keep&& keep, Leaf&& leaf) const;

    const std::vector<Point2D>& p_;
    std::vector<Node> nodes_;
    std::vector<int32_t> items_;   // point indices, grouped by leaf
    std::vector<int32_t> leafOf_;  // point -> its leaf
    std::vector<char> dead_;
    mutable std::vector<std::pair<double, int32_t>> stack_;  // (bound², node) of a search
};

template <class Keep, class Leaf>
void PointTree::Search(const Point2D& q, Keep&& keep, Leaf&& leaf) const {
    stack_.clear();
    if (nodes_.empty()) return;
    stack_.emplace_back(Bound2(nodes_[0], q), 0);
    while (!stack_.empty()) {
        const auto [b2, at] = stack_.back();
        stack_.pop_back();
        const Node& nd = nodes_[static_cast<size_t>(at)];
        if (nd.live == 0 || !keep(b2, nd.minLive)) continue;
        if (nd.left < 0) {
            leaf(nd);
            continue;
        }
        const Node& l = nodes_[static_cast<size_t>(nd.left)];
        const Node& r = nodes_[static_cast<size_t>(nd.right)];
        const double bl = Bound2(l, q), br = Bound2(r, q);
        // The nearer child is searched first (pushed last); on equal bounds
        // the one holding the lower live index.
        const bool leftFirst = bl < br || (bl == br && l.minLive <= r.minLive);
        if (leftFirst) {
            stack_.emplace_back(br, nd.right);
            stack_.emplace_back(bl, nd.left);
        } else {
            stack_.emplace_back(bl, nd.left);
            stack_.emplace_back(br, nd.right);
        }
    }
}

template <class D2>
size_t PointTree::Nearest(size_t from, D2&& d2) const {
    size_t best = kNone;
    double bestD2 = 0.0;
    Search(
        p_[from],
        [&](double b2, int32_t minLive) {
            return best == kNone || !Behind(b2, minLive, bestD2, static_cast<int32_t>(best));
        },
        [&](const Node& nd) {
            for (int32_t s = nd.begin; s < nd.end; ++s) {
                const size_t i = static_cast<size_t>(items_[static_cast<size_t>(s)]);
                if (dead_[i] || i == from) continue;
                const double d = d2(i);
                if (best == kNone || d < bestD2 || (d == bestD2 && i < best)) {
                    best = i;
                    bestD2 = d;
                }
            }
        });
    return best;
}

template <class D2>
void PointTree::NearestK(size_t from, size_t k, D2&& d2,
                         std::vector<std::pair<double, int32_t>>& out) const {
    out.clear();
    if (k == 0) return;
    // `out` is a max-heap on (distance, index) while the search runs.
    Search(
        p_[from],
        [&](double b2, int32_t minLive) {
            return out.size() < k || !Behind(b2, minLive, out.front().first, out.front().second);
        },
        [&](const Node& nd) {
            for (int32_t s = nd.begin; s < nd.end; ++s) {
                const size_t i = static_cast<size_t>(items_[static_cast<size_t>(s)]);
                if (dead_[i] || i == from) continue;
                const std::pair<double, int32_t> cand{d2(i), static_cast<int32_t>(i)};
                if (out.size() < k) {
                    out.push_back(cand);
                    std::push_heap(out.begin(), out.end());
                } else if (cand < out.front()) {
                    std::pop_heap(out.begin(), out.end());
                    out.back() = cand;
                    std::push_heap(out.begin(), out.end());
                }
            }
        });
    std::sort_heap(out.begin(), out.end());
}
