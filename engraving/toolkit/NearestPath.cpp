// Nearest-neighbour travel order with a bucket grid, and its 2-opt.
#include "engraving/toolkit/NearestPath.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "engraving/toolkit/PointTree.h"

namespace {

constexpr double kMinGain = 1e-9;             // mm; 2-opt improvements below this are ignored
constexpr size_t kGridFrom = 64;              // fewer points: a plain scan is cheaper
constexpr size_t kCheckEvery = 1024;          // steps between looks at the cancel flag
constexpr size_t kNeighbours = 8;             // 2-opt candidates per point above the full sweep
constexpr int64_t kTwoOptWorkPerPoint = 200;  // 2-opt budget (distances + moves) per point
constexpr double kRingSlack = 1.0 - 1e-9;     // keeps the ring bound below the true distance
// Points a point's own bucket holds, on average over the points, past which
// the grid is left for the k-d tree: a dense cluster beside a far outlier
// fills one bucket and every step would scan it.
constexpr double kEvenBucketLoad = 64.0;

struct Ctx {
    const std::vector<Point2D>& p;
    const std::atomic<bool>* cancel;
    NearestPathWork& work;

    bool Stop() {
        if (!work.cancelled && cancel != nullptr && cancel->load(std::memory_order_relaxed))
            work.cancelled = true;
        return work.cancelled;
    }
    double D2(size_t a, size_t b) {
        ++work.distances;
        const double dx = p[a].x - p[b].x;
        const double dy = p[a].y - p[b].y;
        return dx * dx + dy * dy;
    }
    double D(size_t a, size_t b) { return std::sqrt(D2(a, b)); }
};

// Puts the points not yet in `order` after it, in index order.
void AppendRest(size_t n, std::vector<int32_t>& order) {
    std::vector<char> placed(n, 0);
    for (int32_t i : order) placed[static_cast<size_t>(i)] = 1;
    for (size_t i = 0; i < n; ++i)
        if (!placed[i]) order.push_back(static_cast<int32_t>(i));
}

size_t StartPoint(const std::vector<Point2D>& p) {
    size_t start = 0;
    for (size_t i = 1; i < p.size(); ++i)
        if (p[i].x + p[i].y < p[start].x + p[start].y) start = i;
    return start;
}

// The scan of all unvisited points; also the answer for non-finite input.
void GreedyScan(Ctx& c, std::vector<int32_t>& order) {
    const size_t n = c.p.size();
    std::vector<char> visited(n, 0);
    size_t cur = StartPoint(c.p);
    for (size_t placed = 0; placed < n; ++placed) {
        order.push_back(static_cast<int32_t>(cur));
        visited[cur] = 1;
        if (placed % kCheckEvery == 0 && c.Stop()) return;
        size_t next = n;
        double best = 0.0;
        for (size_t i = 0; i < n; ++i) {
            if (visited[i]) continue;
            const double d2 = c.D2(cur, i);
            if (next == n || d2 < best) {
                next = i;
                best = d2;
            }
        }
        if (next == n) break;
        cur = next;
    }
}

// Points bucketed by position; removal keeps every bucket's live entries
// packed at its front.
class Grid {
public:
    explicit Grid(const std::vector<Point2D>& p) {
        const size_t n = p.size();
        double minX = p[0].x, maxX = p[0].x, minY = p[0].y, maxY = p[0].y;
        for (const Point2D& q : p) {
            minX = std::min(minX, q.x);
            maxX = std::max(maxX, q.x);
            minY = std::min(minY, q.y);
            maxY = std::max(maxY, q.y);
        }
        minX_ = minX;
        minY_ = minY;
        const double w = maxX - minX, h = maxY - minY;
        const int64_t target = std::max<int64_t>(1, static_cast<int64_t>(n / 2));
        int64_t gx = 1, gy = 1;
        if (w > 0.0 && h > 0.0) {
            // Rounded only once within the target: a long thin spread gives
            // a ratio past what an integer holds.
            const double g = std::sqrt(static_cast<double>(target) * (w / h));
            gx = std::clamp<int64_t>(std::llround(std::min(g, static_cast<double>(target))), 1,
                                     target);
            gy = std::clamp<int64_t>(target / gx, 1, target);
        } else if (w > 0.0) {
            gx = target;
        } else if (h > 0.0) {
            gy = target;
        }
        // A spread too small to split (a bucket's side would round to zero,
        // and a point's column be 0 / 0) is taken as flat.
        if (!(w / static_cast<double>(gx) > 0.0)) gx = 1;
        if (!(h / static_cast<double>(gy) > 0.0)) gy = 1;
        gx_ = static_cast<int32_t>(gx);
        gy_ = static_cast<int32_t>(gy);
        hx_ = gx_ > 1 ? w / gx_ : 1.0;
        hy_ = gy_ > 1 ? h / gy_ : 1.0;
        if (gx_ > 1 && gy_ > 1)
            hmin_ = std::min(hx_, hy_);
        else
            hmin_ = gx_ > 1 ? hx_ : hy_;

        const size_t buckets = static_cast<size_t>(gx_) * static_cast<size_t>(gy_);
        bucketOf_.resize(n);
        start_.assign(buckets + 1, 0);
        for (size_t i = 0; i < n; ++i) {
            bucketOf_[i] = Bucket(Col(p[i].x), Row(p[i].y));
            ++start_[static_cast<size_t>(bucketOf_[i]) + 1];
        }
        for (size_t b = 0; b < buckets; ++b) start_[b + 1] += start_[b];
        live_.resize(buckets);
        double load = 0.0;
        for (size_t b = 0; b < buckets; ++b) {
            live_[b] = start_[b + 1] - start_[b];
            load += static_cast<double>(live_[b]) * static_cast<double>(live_[b]);
        }
        even_ = load <= kEvenBucketLoad * static_cast<double>(n);
        items_.resize(n);
        slot_.resize(n);
        std::vector<int32_t> fill(start_.begin(), start_.end() - 1);
        for (size_t i = 0; i < n; ++i) {
            const int32_t s = fill[static_cast<size_t>(bucketOf_[i])]++;
            items_[static_cast<size_t>(s)] = static_cast<int32_t>(i);
            slot_[i] = s;
        }
    }

    // True when the points spread over the buckets evenly enough for the
    // ring searches to stay local.
    bool Even() const { return even_; }

    void Remove(size_t i) {
        const size_t b = static_cast<size_t>(bucketOf_[i]);
        const int32_t last = start_[b] + live_[b] - 1;
        const int32_t s = slot_[i];
        const int32_t moved = items_[static_cast<size_t>(last)];
        items_[static_cast<size_t>(s)] = moved;
        slot_[static_cast<size_t>(moved)] = s;
        items_[static_cast<size_t>(last)] = static_cast<int32_t>(i);
        slot_[i] = last;
        --live_[b];
    }

    // Visits the live points of the buckets at Chebyshev ring r around point
    // i's bucket; false when the ring lies wholly outside the grid.
    template <class F>
    bool Ring(size_t i, int32_t r, int64_t& buckets, F&& f) const {
        const int32_t b = bucketOf_[i];
        const int32_t cx = b % gx_, cy = b / gx_;
        if (cx - r < 0 && cy - r < 0 && cx + r >= gx_ && cy + r >= gy_) return false;
        auto visit = [&](int32_t x, int32_t y) {
            const size_t k = static_cast<size_t>(Bucket(x, y));
            ++buckets;
            for (int32_t s = start_[k]; s < start_[k] + live_[k]; ++s)
                f(static_cast<size_t>(items_[static_cast<size_t>(s)]));
        };
        const int32_t x0 = std::max(cx - r, 0), x1 = std::min(cx + r, gx_ - 1);
        for (int32_t y = std::max(cy - r, 0); y <= std::min(cy + r, gy_ - 1); ++y) {
            if (r == 0 || y == cy - r || y == cy + r) {
                for (int32_t x = x0; x <= x1; ++x) visit(x, y);
            } else {
                if (cx - r >= 0) visit(cx - r, y);
                if (cx + r < gx_) visit(cx + r, y);
            }
        }
        return true;
    }

    // Squared lower bound of the distance to any point in ring r or beyond.
    double RingBound2(int32_t r) const {
        if (r < 2) return 0.0;
        const double d = (r - 1) * hmin_ * kRingSlack;
        return d * d;
    }

private:
    int32_t Col(double x) const {
        if (gx_ == 1) return 0;
        return static_cast<int32_t>(
            std::clamp(std::floor((x - minX_) / hx_), 0.0, static_cast<double>(gx_ - 1)));
    }
    int32_t Row(double y) const {
        if (gy_ == 1) return 0;
        return static_cast<int32_t>(
            std::clamp(std::floor((y - minY_) / hy_), 0.0, static_cast<double>(gy_ - 1)));
    }
    int32_t Bucket(int32_t x, int32_t y) const { return y * gx_ + x; }

    double minX_ = 0.0, minY_ = 0.0, hx_ = 1.0, hy_ = 1.0, hmin_ = 1.0;
    int32_t gx_ = 1, gy_ = 1;
    bool even_ = true;
    std::vector<int32_t> bucketOf_, start_, live_, items_, slot_;
};

// The first index at the smallest squared distance wins, as in the scan.
struct Best {
    size_t index = std::numeric_limits<size_t>::max();
    double d2 = 0.0;
    bool Offer(size_t i, double d) {
        if (index == std::numeric_limits<size_t>::max() || d < d2 || (d == d2 && i < index)) {
            index = i;
            d2 = d;
            return true;
        }
        return false;
    }
};

void GreedyGrid(Ctx& c, Grid& grid, std::vector<int32_t>& order) {
    const size_t n = c.p.size();
    // Unvisited points, for the steps where the rings would cover more buckets
    // than there are points left.
    std::vector<int32_t> alive(n), alivePos(n);
    for (size_t i = 0; i < n; ++i) alive[i] = alivePos[i] = static_cast<int32_t>(i);
    size_t cur = StartPoint(c.p);
    for (size_t placed = 0; placed < n; ++placed) {
        order.push_back(static_cast<int32_t>(cur));
        grid.Remove(cur);
        const int32_t last = alive.back();
        alive[static_cast<size_t>(alivePos[cur])] = last;
        alivePos[static_cast<size_t>(last)] = alivePos[cur];
        alive.pop_back();
        if (alive.empty()) break;
        if (placed % kCheckEvery == 0 && c.Stop()) return;

        Best best;
        int64_t buckets = 0;
        bool scanAll = false;
        for (int32_t r = 0;; ++r) {
            if (best.index != std::numeric_limits<size_t>::max() && grid.RingBound2(r) > best.d2)
                break;
            if (buckets + 8 * static_cast<int64_t>(r) + 1 > static_cast<int64_t>(alive.size())) {
                scanAll = true;
                break;
            }
            if (!grid.Ring(cur, r, buckets, [&](size_t i) { best.Offer(i, c.D2(cur, i)); })) break;
        }
        if (scanAll) {
            best = Best{};
            for (int32_t i : alive)
                best.Offer(static_cast<size_t>(i), c.D2(cur, static_cast<size_t>(i)));
        }
        cur = best.index;
    }
}

// The greedy step on the k-d tree, for points the grid cannot spread.
void GreedyTree(Ctx& c, std::vector<int32_t>& order) {
    const size_t n = c.p.size();
    PointTree tree(c.p);
    size_t cur = StartPoint(c.p);
    for (size_t placed = 0; placed < n; ++placed) {
        order.push_back(static_cast<int32_t>(cur));
        tree.Remove(cur);
        if (placed + 1 == n) break;
        if (placed % kCheckEvery == 0 && c.Stop()) return;
        const size_t from = cur;
        cur = tree.Nearest(from, [&](size_t i) { return c.D2(from, i); });
    }
}

// Full 2-opt: every pair of positions, whole sweeps until one changes nothing.
void TwoOptFull(Ctx& c, std::vector<int32_t>& a) {
    const size_t n = a.size();
    auto d = [&](size_t i, size_t j) {
        return c.D(static_cast<size_t>(a[i]), static_cast<size_t>(a[j]));
    };
    bool improved = true;
    while (improved) {
        improved = false;
        for (size_t m = 0; m + 2 < n; ++m) {
            if (m % 64 == 0 && c.Stop()) return;
            for (size_t f = m + 2; f < n; ++f) {
                double gain = d(m, m + 1) - d(m, f);
                if (f + 1 < n) gain += d(f, f + 1) - d(m + 1, f + 1);
                if (gain > kMinGain) {
                    std::reverse(a.begin() + static_cast<std::ptrdiff_t>(m + 1),
                                 a.begin() + static_cast<std::ptrdiff_t>(f + 1));
                    c.work.moved += static_cast<int64_t>(f - m);
                    improved = true;
                }
            }
        }
    }
}

// 2-opt whose new edge joins a point to one of its nearest neighbours, within
// a work budget: each move shortens the path, and the budget bounds the time.
using NeighbourLists = std::vector<std::array<int32_t, kNeighbours>>;

// The nearest neighbours of every point (first index among equal distances)
// and how many each has. False when cancelled.
bool FindNeighbours(Ctx& c, NeighbourLists& near, std::vector<uint8_t>& nearCount) {
    const size_t n = c.p.size();
    near.assign(n, {});
    nearCount.assign(n, 0);
    std::vector<std::pair<double, int32_t>> found;
    auto keep = [&](size_t i) {
        nearCount[i] = static_cast<uint8_t>(std::min(found.size(), kNeighbours));
        for (size_t k = 0; k < nearCount[i]; ++k) near[i][k] = found[k].second;
    };
    Grid grid(c.p);
    if (!grid.Even()) {
        PointTree tree(c.p);
        for (size_t i = 0; i < n; ++i) {
            if (i % kCheckEvery == 0 && c.Stop()) return false;
            tree.NearestK(
                i, kNeighbours, [&](size_t j) { return c.D2(i, j); }, found);
            keep(i);
        }
        return true;
    }
    for (size_t i = 0; i < n; ++i) {
        if (i % kCheckEvery == 0 && c.Stop()) return false;
        found.clear();
        int64_t buckets = 0;
        for (int32_t r = 0;; ++r) {
            if (found.size() >= kNeighbours) {
                std::nth_element(found.begin(), found.begin() + kNeighbours - 1, found.end());
                found.resize(kNeighbours);
                if (grid.RingBound2(r) > found.back().first) break;
            }
            if (!grid.Ring(i, r, buckets, [&](size_t j) {
                    if (j != i) found.emplace_back(c.D2(i, j), static_cast<int32_t>(j));
                }))
                break;
        }
        std::sort(found.begin(), found.end());
        keep(i);
    }
    return true;
}

void TwoOptNeighbours(Ctx& c, std::vector<int32_t>& a) {
    const size_t n = a.size();
    const int64_t budget = c.work.distances + c.work.moved + kTwoOptWorkPerPoint * int64_t(n);
    auto spent = [&] { return c.work.distances + c.work.moved >= budget; };

    NeighbourLists near;
    std::vector<uint8_t> nearCount;
    if (!FindNeighbours(c, near, nearCount)) return;

    std::vector<int32_t> pos(n);
    for (size_t j = 0; j < n; ++j) pos[static_cast<size_t>(a[j])] = static_cast<int32_t>(j);
    bool improved = true;
    while (improved && !spent()) {
        improved = false;
        for (size_t m = 0; m + 2 < n && !spent(); ++m) {
            if (m % kCheckEvery == 0 && c.Stop()) return;
            const size_t pa = static_cast<size_t>(a[m]);
            const double dab = c.D(pa, static_cast<size_t>(a[m + 1]));
            for (size_t k = 0; k < nearCount[pa]; ++k) {
                const size_t pc = static_cast<size_t>(near[pa][k]);
                const size_t f = static_cast<size_t>(pos[pc]);
                if (f < m + 2) continue;
                double gain = dab - c.D(pa, pc);
                if (f + 1 < n) {
                    const size_t pd = static_cast<size_t>(a[f + 1]);
                    gain += c.D(pc, pd) - c.D(static_cast<size_t>(a[m + 1]), pd);
                }
                if (gain > kMinGain) {
                    std::reverse(a.begin() + static_cast<std::ptrdiff_t>(m + 1),
                                 a.begin() + static_cast<std::ptrdiff_t>(f + 1));
                    for (size_t j = m + 1; j <= f; ++j)
                        pos[static_cast<size_t>(a[j])] = static_cast<int32_t>(j);
                    c.work.moved += static_cast<int64_t>(f - m);
                    improved = true;
                    break;
                }
            }
        }
    }
}

bool AllFinite(const std::vector<Point2D>& p) {
    double minX = 0.0, maxX = 0.0, minY = 0.0, maxY = 0.0;
    for (const Point2D& q : p) {
        if (!std::isfinite(q.x) || !std::isfinite(q.y)) return false;
        minX = std::min(minX, q.x);
        maxX = std::max(maxX, q.x);
        minY = std::min(minY, q.y);
        maxY = std::max(maxY, q.y);
    }
    return std::isfinite(maxX - minX) && std::isfinite(maxY - minY);
}

}  // namespace

void NearestNeighbourPath(const std::vector<Point2D>& pts, std::vector<int32_t>& order,
                          const std::atomic<bool>* cancel, NearestPathWork* work) {
    NearestPathWork local;
    Ctx c{pts, cancel, work != nullptr ? *work : local};
    const size_t n = pts.size();
    order.clear();
    if (n == 0) return;
    order.reserve(n);
    if (n < kGridFrom || !AllFinite(pts)) {
        GreedyScan(c, order);
    } else {
        Grid grid(pts);
        if (grid.Even())
            GreedyGrid(c, grid, order);
        else
            GreedyTree(c, order);
    }
    if (c.Stop()) AppendRest(n, order);
}

void OrderNearestPath(const std::vector<Point2D>& pts, std::vector<int32_t>& order,
                      const std::atomic<bool>* cancel, NearestPathWork* work) {
    NearestPathWork local;
    Ctx c{pts, cancel, work != nullptr ? *work : local};
    NearestNeighbourPath(pts, order, cancel, &c.work);
    const size_t n = pts.size();
    if (n < 3 || c.Stop()) return;
    if (n <= kFullTwoOptPoints) {
        TwoOptFull(c, order);
        return;
    }
    // Non-finite centres have no length to shorten: past the full sweep's
    // size they keep the greedy order.
    if (!AllFinite(pts)) return;
    TwoOptNeighbours(c, order);
}
