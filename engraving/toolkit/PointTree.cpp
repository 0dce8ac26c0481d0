// k-d tree of the travel order's nearest-point searches.
#include "engraving/toolkit/PointTree.h"

namespace {

constexpr int32_t kLeafPoints = 8;  // points of a leaf, at most

}  // namespace

PointTree::PointTree(const std::vector<Point2D>& p) : p_(p) {
    const size_t n = p.size();
    items_.resize(n);
    for (size_t i = 0; i < n; ++i) items_[i] = static_cast<int32_t>(i);
    leafOf_.assign(n, -1);
    dead_.assign(n, 0);
    if (n == 0) return;
    nodes_.reserve(2 * (n / static_cast<size_t>(kLeafPoints)) + 2);
    Build(0, static_cast<int32_t>(n), -1);
}

int32_t PointTree::Build(int32_t begin, int32_t end, int32_t parent) {
    const int32_t at = static_cast<int32_t>(nodes_.size());
    nodes_.emplace_back();
    {
        Node& nd = nodes_.back();
        nd.begin = begin;
        nd.end = end;
        nd.parent = parent;
        nd.live = end - begin;
        const Point2D& f = p_[static_cast<size_t>(items_[static_cast<size_t>(begin)])];
        nd.minX = nd.maxX = f.x;
        nd.minY = nd.maxY = f.y;
        for (int32_t s = begin; s < end; ++s) {
            const int32_t i = items_[static_cast<size_t>(s)];
            const Point2D& q = p_[static_cast<size_t>(i)];
            nd.minX = std::min(nd.minX, q.x);
            nd.maxX = std::max(nd.maxX, q.x);
            nd.minY = std::min(nd.minY, q.y);
            nd.maxY = std::max(nd.maxY, q.y);
            nd.minLive = std::min(nd.minLive, i);
        }
    }
    if (end - begin <= kLeafPoints) {
        for (int32_t s = begin; s < end; ++s)
            leafOf_[static_cast<size_t>(items_[static_cast<size_t>(s)])] = at;
        return at;
    }
    // Halves across the wider side of the box; equal coordinates are split
    // by index, so even many copies of one point make a balanced tree.
    const Node& nd = nodes_[static_cast<size_t>(at)];
    const bool byX = nd.maxX - nd.minX >= nd.maxY - nd.minY;
    const int32_t mid = begin + (end - begin) / 2;
    std::nth_element(items_.begin() + begin, items_.begin() + mid, items_.begin() + end,
                     [this, byX](int32_t a, int32_t b) {
                         const Point2D& u = p_[static_cast<size_t>(a)];
                         const Point2D& v = p_[static_cast<size_t>(b)];
                         const double ua = byX ? u.x : u.y, vb = byX ? v.x : v.y;
                         return ua < vb || (ua == vb && a < b);
                     });
    const int32_t left = Build(begin, mid, at);
    const int32_t right = Build(mid, end, at);
    nodes_[static_cast<size_t>(at)].left = left;
    nodes_[static_cast<size_t>(at)].right = right;
    return at;
}

void PointTree::Remove(size_t i) {
    if (i >= dead_.size() || dead_[i]) return;
    dead_[i] = 1;
    int32_t at = leafOf_[i];
    Node* leaf = &nodes_[static_cast<size_t>(at)];
    --leaf->live;
    leaf->minLive = INT32_MAX;
    for (int32_t s = leaf->begin; s < leaf->end; ++s) {
        const int32_t j = items_[static_cast<size_t>(s)];
        if (!dead_[static_cast<size_t>(j)]) leaf->minLive = std::min(leaf->minLive, j);
    }
    for (at = leaf->parent; at >= 0; at = nodes_[static_cast<size_t>(at)].parent) {
        Node& nd = nodes_[static_cast<size_t>(at)];
        --nd.live;
        nd.minLive = std::min(nodes_[static_cast<size_t>(nd.left)].minLive,
                              nodes_[static_cast<size_t>(nd.right)].minLive);
    }
}

double PointTree::Bound2(const Node& nd, const Point2D& q) const {
    // Each gap is a difference of two coordinates, as in a distance, and no
    // larger than the difference to any point of the box (rounding keeps
    // order), so neither is its square nor the sum.
    const double dx = q.x < nd.minX ? nd.minX - q.x : (q.x > nd.maxX ? q.x - nd.maxX : 0.0);
    const double dy = q.y < nd.minY ? nd.minY - q.y : (q.y > nd.maxY ? q.y - nd.maxY : 0.0);
    return dx * dx + dy * dy;
}
