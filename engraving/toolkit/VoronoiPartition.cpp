/*
 * Divides a work area into cells for one numbered pass, puts them in travel order and points small
 * cells at larger ones that absorb them. Setup comes first: it stores the layer's geometry,
 * settles the region count and, given a usable scan field, configures the partitioner; its status
 * then gates the phases. A phase either takes the partitioner's cells, orders them, renumbers
 * their merge targets and runs the small-cell step, or cuts cells from relaxed random seeds and
 * stops after ordering. Phases leave the context unchanged; their statistics join the shared
 * totals separately, under a lock.
 */
#include "engraving/toolkit/VoronoiPartition.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

#include "engraving/toolkit/NearestPath.h"
#include "platform/Number.h"
#include "platform/System.h"

namespace voronoi_detail {

constexpr double kTwoPi = 6.283185307179586;
constexpr int kMaskGrid = 128;  // fallback Lloyd mask, samples per side

// 32-bit integer hash; wraps modulo 2³².
inline uint32_t Wang(uint32_t a) {
    // Each step can be undone (an xor with the value's own right shift, a product with an odd
    // number), so different inputs give different results. FallbackPhase leans on this: its two
    // hashes cancel out exactly when seed and gpi are equal.
    a = (a ^ 61u) ^ (a >> 16);
    a *= 9u;
    a ^= a >> 4;
    a *= 0x27D4EB2Du;
    a ^= a >> 15;
    return a;
}

// The whole state is one 32-bit word, so a given start repeats the same sequence. The start must
// not be zero, because shifts and xors of zero stay zero; from any other start the state never
// becomes zero.
class XorShift32 {
public:
    explicit XorShift32(uint32_t s) : s_(s) {}
    uint32_t State() const { return s_; }
    double Next() {  // [0, 1), 24 bits
        s_ ^= s_ << 13;
        s_ ^= s_ >> 17;
        s_ ^= s_ << 5;
        // The largest result is 16777215 / 16777216, so 1 is not reached. From state 1 the three
        // shifts give 270369, which returns about 0.0161.
        return static_cast<double>(s_ & 0xFFFFFFu) * (1.0 / 16777216.0);
    }

private:
    uint32_t s_;
};

// An empty polygon passes, which lets Setup accept a layer without a clip.
inline bool IsFinite(const Polygon2D& poly) {
    for (const Point2D& p : poly) {
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) return false;
    }
    return true;
}

CellBounds BoundsOf(const Polygon2D& poly) {
    CellBounds b;
    if (poly.empty()) return b;
    // Starting from a real vertex instead of the zero defaults keeps the origin out of the box. An
    // empty polygon has returned the zero box by now.
    b.minX = b.maxX = poly[0].x;
    b.minY = b.maxY = poly[0].y;
    for (const Point2D& p : poly) {
        b.minX = std::min(b.minX, p.x);
        b.maxX = std::max(b.maxX, p.x);
        b.minY = std::min(b.minY, p.y);
        b.maxY = std::max(b.maxY, p.y);
    }
    return b;
}

inline double CentreDist(const VoronoiCell& a, const VoronoiCell& b) {
    const double dx = a.cx - b.cx, dy = a.cy - b.cy;
    return std::sqrt(dx * dx + dy * dy);
}

// At least two vertices of a lie on vertices of b (1e-4 mm in x and in y).
bool SharesEdge(const Polygon2D& a, const Polygon2D& b) {
    int hits = 0;
    for (const Point2D& p : a) {
        for (const Point2D& q : b) {
            if (std::fabs(p.x - q.x) <= 1e-4 && std::fabs(p.y - q.y) <= 1e-4) {
                if (++hits >= 2) return true;
                // A vertex of a counts once even if several vertices of b lie within the
                // tolerance. Cells that meet at a single corner score 1 and are not adjacent; nor
                // are borders that overlap without two common corners.
                break;
            }
        }
    }
    return false;
}

// Truncation toward zero, clamped so that a degenerate area cannot overflow.
inline int64_t BandOf(double v) {
    // Casting a non-finite or out-of-range double to an integer is undefined, so both cases are
    // dealt with before the cast. Truncation makes band 0 reach from just above -1 to just below
    // 1: -0.4 and 0.4 both land in it.
    if (!std::isfinite(v)) return 0;
    v = std::clamp(v, -9.0e15, 9.0e15);
    return static_cast<int64_t>(v);
}

// The cell of every seed: the box cut by the half-planes between the seed and
// every other seed, then by the counter-clockwise convex clip (when given).
// Seeds whose cell vanishes get none. Cells keep their seed's index.
void FallbackCells(const std::vector<Point2D>& seeds, const Polygon2D& box, const Polygon2D& clip,
                   std::vector<VoronoiCell>& cells) {
    for (size_t i = 0; i < seeds.size(); ++i) {
        Polygon2D poly = box;
        for (size_t j = 0; j < seeds.size() && !poly.empty(); ++j) {
            if (j == i) continue;
            const Point2D mid{0.5 * (seeds[i].x + seeds[j].x), 0.5 * (seeds[i].y + seeds[j].y)};
            const Point2D normal{seeds[j].x - seeds[i].x, seeds[j].y - seeds[i].y};
            // The normal points from this seed to the other one and the side behind it is kept, so
            // what remains is nearer to seed i. Cutting against every other seed makes the total
            // work grow with the square of the seed count.
            poly = ClipHalfPlane(poly, mid, normal, 0.0);
        }
        // The clip is taken as counter-clockwise and convex: keep the left of every edge.
        for (size_t e = 0; e < clip.size() && !poly.empty(); ++e) {
            const Point2D& a = clip[e];
            const Point2D& b = clip[(e + 1) % clip.size()];
            // The normal is the edge turned to its right, which is outward for a counter-clockwise
            // clip. The edge (0,0) to (1,0) gives (0,-1), so the part above it stays; a clockwise
            // clip would keep the wrong side.
            poly = ClipHalfPlane(poly, a, Point2D{b.y - a.y, -(b.x - a.x)}, 0.0);
        }
        if (poly.empty()) continue;
        VoronoiCell c;
        c.index = static_cast<int32_t>(i);
        double mx = 0.0, my = 0.0;
        for (const Point2D& p : poly) {
            mx += p.x;
            my += p.y;
        }
        // The centre is the mean of the corners, not the centroid of the area, so closely spaced
        // corners on one side pull it that way. It is used for ordering; the generator is kept
        // apart in seed.
        c.cx = mx / static_cast<double>(poly.size());
        c.cy = my / static_cast<double>(poly.size());
        c.bounds = BoundsOf(poly);
        c.halfW = 0.5 * (c.bounds.maxX - c.bounds.minX);
        c.halfH = 0.5 * (c.bounds.maxY - c.bounds.minY);
        c.outline = std::move(poly);
        c.seed = seeds[i];
        cells.push_back(std::move(c));
    }
}

// The cell a small cell i merges into: among the cells that are not small
// and whose merged bounds, grown by cell i, stay within the largest cell
// size (maxW × maxH), an adjacent one (sharing an edge) before any other,
// then the smallest grown span (adjacent) or centre distance (not adjacent);
// the first one on a tie. -1 when none qualifies.
long MergeTargetOf(const std::vector<VoronoiCell>& cells, const std::vector<char>& small, size_t i,
                   double maxW, double maxH) {
    const size_t n = cells.size();
    const CellBounds& bi = cells[i].bounds;
    long best = -1;
    bool bestAdjacent = false;
    double bestKey = std::numeric_limits<double>::infinity();
    for (size_t j = 0; j < n; ++j) {
        // Small cells cannot be targets, so an absorbing cell is never absorbed itself and merge
        // targets form no chains.
        if (j == i || small[j]) continue;
        const CellBounds& bj = cells[j].mergedBounds;
        const double spanW = std::max(bi.maxX, bj.maxX) - std::min(bi.minX, bj.minX);
        const double spanH = std::max(bi.maxY, bj.maxY) - std::min(bi.minY, bj.minY);
        // The target's box already includes cells merged earlier, so room shrinks as merging goes
        // on. With maxW = 10, a target spanning 0 to 8 in x refuses a small cell at 7 to 11, as
        // the span would be 11. The negated test also refuses a NaN span.
        if (!(spanW <= maxW + 1e-9 && spanH <= maxH + 1e-9)) continue;
        const bool adjacent = SharesEdge(cells[i].outline, cells[j].outline);
        // The two kinds of key, a span and a distance, are never compared with each other: the
        // adjacency test below decides first whenever the kinds differ.
        const double key = adjacent ? std::max(spanW, spanH) : CentreDist(cells[i], cells[j]);
        bool better = false;
        if (best < 0) {
            better = true;
        } else if (adjacent != bestAdjacent) {
            better = adjacent;
        } else {
            better = key < bestKey;
        }
        if (better) {
            best = static_cast<long>(j);
            bestAdjacent = adjacent;
            bestKey = key;
        }
    }
    return best;
}

// Serpentine row bands of height bh from `base` (mm): bands bottom to top,
// even bands by rising cx, odd ones by falling cx; ties by the position
// before sorting.
void OrderRowBands(std::vector<VoronoiCell>& cells, double base, double bh) {
    const size_t n = cells.size();
    std::vector<int64_t> band(n);
    std::vector<size_t> pos(n);
    for (size_t i = 0; i < n; ++i) {
        // Bands are worked out once, before sorting. With base 0 and bh 25, a centre at cy = 30
        // gives 1.2 and so band 1, which runs by falling cx. Without a positive height all cells
        // share band 0 and run by rising cx.
        band[i] = bh > 0.0 ? BandOf((cells[i].cy - base) / bh) : 0;
        pos[i] = i;
    }
    std::sort(pos.begin(), pos.end(), [&](size_t a, size_t b) {
        if (band[a] != band[b]) return band[a] < band[b];
        const double ca = cells[a].cx, cb = cells[b].cx;
        if (ca != cb) return (band[a] & 1) == 0 ? ca < cb : ca > cb;
        // std::sort is not stable, so the original position has to settle equal centres for the
        // order to be repeatable.
        return a < b;
    });
    std::vector<VoronoiCell> sorted;
    sorted.reserve(n);
    // Cells are moved only after the sort, because the comparison reads their centres in place.
    for (size_t i : pos) sorted.push_back(std::move(cells[i]));
    cells = std::move(sorted);
}

// Nearest-neighbour path from the cell of lowest cx + cy, shortened by
// 2-opt on the open path (full sweeps while the cells are few, near-linear
// work past that).
void OrderNearestTwoOpt(std::vector<VoronoiCell>& cells) {
    std::vector<Point2D> centres;
    centres.reserve(cells.size());
    for (const VoronoiCell& c : cells) centres.push_back({c.cx, c.cy});
    std::vector<int32_t> order;
    OrderNearestPath(centres, order);
    std::vector<VoronoiCell> ordered;
    ordered.reserve(cells.size());
    // Needs order to hold each index exactly once: a repeated index would move from an emptied
    // cell, and an absent one would lose its cell.
    for (int32_t i : order) ordered.push_back(std::move(cells[static_cast<size_t>(i)]));
    cells = std::move(ordered);
}

}  // namespace voronoi_detail

const char* PartitionStatusName(PartitionStatus status) {
    switch (status) {
        case PartitionStatus::Ok:
            return "Ok";
        case PartitionStatus::TooManyRegions:
            return "TooManyRegions";
        case PartitionStatus::TooManySeeds:
            return "TooManySeeds";
        case PartitionStatus::InvalidArea:
            return "InvalidArea";
        case PartitionStatus::OutOfMemory:
            return "OutOfMemory";
    }
    // Reached only by a value outside the enumerators, such as one cast from an integer.
    return "Unknown";
}

void PartitionStats::Add(const PartitionStats& o) {
    phases += o.phases;
    small += o.small;
    merged += o.merged;
    standalone += o.standalone;
    standaloneArea_mm2 += o.standaloneArea_mm2;
    smallPerPhaseMax = std::max(smallPerPhaseMax, o.smallPerPhaseMax);
}

PartitionStatus PartitionContext::Setup(double areaWidth, double areaHeight, double centreXmm,
                                        double centreYmm, double scanWidth, double scanHeight,
                                        int32_t lloydIterations, int32_t nRegionsRequest,
                                        double seedJitterFraction, int32_t sort,
                                        const Polygon2D* clipOutline) {
    areaW = areaWidth;
    areaH = areaHeight;
    centreX = centreXmm;
    centreY = centreYmm;
    scanW = scanWidth;
    scanH = scanHeight;
    lloydIter = lloydIterations;
    seedJitter = seedJitterFraction;
    sortMode = sort;
    // The totals restart with each Setup, but thinMerge and thinRatio are kept, so EnableThinMerge
    // may be called before or after it.
    stats = PartitionStats{};
    clip.clear();
    if (clipOutline && clipOutline->size() >= 3) clip = *clipOutline;
    partitionerReady = false;
    partitioner = RegionPartitioner{};
    setupStatus = PartitionStatus::Ok;

    // A zero, negative or NaN scan size fails this test and leads to the fallback, not to a
    // refusal. An infinite one passes it and is refused by the check below.
    const bool scanValid = scanW > 1e-6 && scanH > 1e-6;
    if (!std::isfinite(areaW) || !std::isfinite(areaH) || !std::isfinite(centreX) ||
        !std::isfinite(centreY) || !voronoi_detail::IsFinite(clip) ||
        (scanValid && (!std::isfinite(scanW) || !std::isfinite(scanH)))) {
        nRegions = 0;
        autoCount = false;
        setupStatus = PartitionStatus::InvalidArea;
        return setupStatus;
    }

    if (nRegionsRequest >= 1) {
        // An explicit request is capped rather than refused: 100 becomes 64. A request of zero or
        // less selects the automatic count.
        nRegions = std::min(nRegionsRequest, kMaxRequestedRegions);
        autoCount = false;
    } else if (scanValid) {
        // In double: the ceilings and their product overflow 32 bits long
        // before the area stops being a plausible input.
        const double rows = std::max(std::ceil(areaH / scanH), 1.0);
        // Partial fields count as whole ones: a 50 × 100 mm area with a 30 × 30 mm field gives 2
        // columns and 4 rows, so 8 regions.
        const double cols = std::max(std::ceil(areaW / scanW), 1.0);
        const double count = rows * cols;
        autoCount = true;
        // Checked before the cast to int32_t, which is undefined for a value out of range. An
        // infinite count is refused here too.
        if (!(count <= static_cast<double>(kMaxAutoRegions))) {
            nRegions = 0;
            setupStatus = PartitionStatus::TooManyRegions;
            return setupStatus;
        }
        nRegions = std::max(static_cast<int32_t>(count), 1);
    } else {
        nRegions = 1;
        autoCount = false;
    }

    // The partitioner gets the domain and the scan size but not nRegions, so on this route the
    // region count does not set the number of cells.
    if (scanValid) {
        Polygon2D domain = clip;
        if (domain.empty()) {
            const double x0 = centreX - areaW / 2, x1 = centreX + areaW / 2;
            const double y0 = centreY - areaH / 2, y1 = centreY + areaH / 2;
            // Corners run counter-clockwise.
            domain = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
        }
        PartitionOptions options;
        options.thinRatio = thinRatio;
        if (!partitioner.Configure(domain, scanW, scanH, options)) {
            // nRegions keeps its value here, so the refusal shows only in setupStatus; IsValid
            // tests both.
            setupStatus = PartitionStatus::TooManySeeds;
            return setupStatus;
        }
        partitionerReady = true;
    }
    return setupStatus;
}

bool PartitionContext::IsValid() const {
    return areaW > 0.0 && areaH > 0.0 && nRegions > 0 && setupStatus == PartitionStatus::Ok;
}

void PartitionContext::EnableThinMerge(double ratio) {
    thinMerge = true;
    // NaN fails both comparisons and also stores 0.35. Before Setup the ratio waits in thinRatio
    // and reaches the partitioner through the options; afterwards it has to be written into the
    // configured partitioner.
    thinRatio = (ratio > 0.0 && ratio < 1.0) ? ratio : 0.35;
    if (partitionerReady) partitioner.options.thinRatio = thinRatio;
}

namespace voronoi_detail {
// One lock for the statistics of every context: additions are rare (once per
// phase) and a member mutex would make contexts impossible to copy.
std::mutex& StatsMutex() {
    static std::mutex m;
    return m;
}
}  // namespace voronoi_detail

void PartitionContext::AddStats(const PartitionStats& phaseStats) {
    // The lock covers additions only. Setup's reset and reads through Stats() do not take it, so
    // they belong outside running phases.
    std::lock_guard<std::mutex> lock(voronoi_detail::StatsMutex());
    stats.Add(phaseStats);
}

PartitionStatus PartitionContext::VoronoiPhase(int32_t gpi, uint32_t seed,
                                               std::vector<VoronoiCell>& cells) {
    PartitionStats phase;
    const PartitionStatus status = VoronoiPhase(gpi, seed, cells, phase);
    // A failed phase has zeroed statistics, so adding them changes nothing.
    AddStats(phase);
    return status;
}

PartitionStatus PartitionContext::VoronoiPhase(int32_t gpi, uint32_t seed,
                                               std::vector<VoronoiCell>& cells,
                                               PartitionStats& phaseStats) const {
    phaseStats = PartitionStats{};
    cells.clear();
    if (setupStatus != PartitionStatus::Ok) return setupStatus;
    // Phases run inside OpenMP loops: nothing may be thrown out of here.
    try {
        if (partitionerReady) {
            NormalPhase(gpi, seed, cells, phaseStats);
        } else {
            FallbackPhase(gpi, seed, cells);
        }
    } catch (...) {
        cells.clear();
        cells.shrink_to_fit();
        phaseStats = PartitionStats{};
        return PartitionStatus::OutOfMemory;
    }
    return PartitionStatus::Ok;
}

PartitionStatus PartitionContext::VoronoiPhaseBatch(
    const std::vector<int32_t>& keys, uint32_t seed,
    std::vector<std::vector<VoronoiCell>>& results) {
    const long n = static_cast<long>(keys.size());
    // All slots exist before the loop starts, so each iteration writes to its own elements and no
    // vector is resized while threads run.
    results.assign(keys.size(), {});
    std::vector<PartitionStats> phase(keys.size());
    std::vector<PartitionStatus> status(keys.size(), PartitionStatus::Ok);
    const PartitionContext& self = *this;
#pragma omp parallel for schedule(dynamic, 1)
    for (long i = 0; i < n; ++i) {
        status[i] = self.VoronoiPhase(keys[i], seed, results[i], phase[i]);
    }
    PartitionStatus first = PartitionStatus::Ok;
    for (size_t i = 0; i < keys.size(); ++i) {
        // Added one after another in key order, since a floating-point sum can change with the
        // order of its terms.
        AddStats(phase[i]);
        if (first == PartitionStatus::Ok) first = status[i];
    }
    return first;
}

void PartitionContext::NormalPhase(int32_t gpi, uint32_t seed, std::vector<VoronoiCell>& cells,
                                   PartitionStats& phaseStats) const {
    const std::vector<PartitionerCell> parts = partitioner.Partition(gpi, seed, thinMerge);
    cells.reserve(parts.size());
    for (size_t k = 0; k < parts.size(); ++k) {
        const PartitionerCell& p = parts[k];
        if (p.outline.size() < 3) continue;
        VoronoiCell c;
        // For now index is the position in parts, which merge targets refer to. Skipped outlines
        // leave gaps, so it can differ from the position in cells.
        c.index = static_cast<int32_t>(k);
        c.cx = p.centre.x;
        c.cy = p.centre.y;
        c.outline = p.outline;
        c.bounds = voronoi_detail::BoundsOf(c.outline);
        c.halfW = 0.5 * (c.bounds.maxX - c.bounds.minX);
        c.halfH = 0.5 * (c.bounds.maxY - c.bounds.minY);
        c.mergeTarget = p.mergeTarget;
        c.seed = p.seed;
        cells.push_back(std::move(c));
    }
    OrderCells(cells, static_cast<double>(cells.size()));

    // Targets name partitioner positions; make them name travel positions.
    std::vector<int32_t> newPos(parts.size(), -1);
    for (size_t pos = 0; pos < cells.size(); ++pos) {
        // This loop must finish before the next one overwrites index. If parts 0, 1, 2 are
        // travelled as 2, 0, 1, newPos becomes {1, 2, 0} and a target of 2 turns into 0.
        newPos[static_cast<size_t>(cells[pos].index)] = static_cast<int32_t>(pos);
    }
    for (size_t pos = 0; pos < cells.size(); ++pos) {
        VoronoiCell& c = cells[pos];
        const int32_t t = c.mergeTarget;
        if (t >= 0) {
            // A target whose outline was skipped maps to -1, so its cell no longer counts as thin
            // in SmallCellMerge.
            int32_t mapped = static_cast<size_t>(t) < newPos.size() ? newPos[t] : -1;
            if (mapped == static_cast<int32_t>(pos)) mapped = -1;
            c.mergeTarget = mapped;
        }
        c.index = static_cast<int32_t>(pos);
    }
    SmallCellMerge(cells, phaseStats);
}

void PartitionContext::SmallCellMerge(std::vector<VoronoiCell>& cells,
                                      PartitionStats& phaseStats) const {
    const size_t n = cells.size();
    // An empty phase is not counted in phases.
    if (n == 0) return;
    std::vector<double> area(n);
    for (size_t i = 0; i < n; ++i) {
        cells[i].mergedBounds = cells[i].bounds;
        cells[i].mergedCount = 0;
        area[i] = std::fabs(PolygonSignedArea(cells[i].outline));
    }
    // A 10 × 10 mm scan field makes cells under 15 mm² small. Without a valid field the limit is 0
    // and no cell is small by area.
    const double minArea = (scanW > 1e-6 && scanH > 1e-6) ? 0.15 * scanW * scanH : 0.0;
    std::vector<char> small(n, 0);
    size_t smallCount = 0;
    for (size_t i = 0; i < n; ++i) {
        // The incoming mergeTarget serves only as a thin flag. It must be read before the reset to
        // -1 below; the final target is chosen afresh by MergeTargetOf.
        small[i] = area[i] < minArea || (thinMerge && cells[i].mergeTarget >= 0);
        smallCount += small[i] ? 1 : 0;
    }
    // If every cell is small, the largest (the first on a tie) is promoted, so there is something
    // to merge into and the size limits below are not zero for want of a cell.
    if (smallCount == n) {
        size_t largest = 0;
        for (size_t i = 1; i < n; ++i) {
            if (area[i] > area[largest]) largest = i;
        }
        small[largest] = 0;
        --smallCount;
    }
    for (VoronoiCell& c : cells) c.mergeTarget = -1;

    double maxW = 0.0, maxH = 0.0;
    for (size_t i = 0; i < n; ++i) {
        if (small[i]) continue;
        // Width and height are maximised separately, so the limits may come from two different
        // cells.
        maxW = std::max(maxW, cells[i].bounds.maxX - cells[i].bounds.minX);
        maxH = std::max(maxH, cells[i].bounds.maxY - cells[i].bounds.minY);
    }

    // Smallest first; equal areas by position, so the result is one order only.
    std::vector<size_t> order;
    for (size_t i = 0; i < n; ++i) {
        if (small[i]) order.push_back(i);
    }
    std::stable_sort(order.begin(), order.end(),
                     [&area](size_t a, size_t b) { return area[a] < area[b]; });

    int32_t merged = 0, standalone = 0;
    double standaloneArea = 0.0;
    for (size_t i : order) {
        const CellBounds& bi = cells[i].bounds;
        const long best = voronoi_detail::MergeTargetOf(cells, small, i, maxW, maxH);
        if (best >= 0) {
            VoronoiCell& u = cells[static_cast<size_t>(best)];
            // Only the target's merged box and count grow. The small cell stays in the list, and
            // outlines, centres and bounds remain unchanged.
            cells[i].mergeTarget = static_cast<int32_t>(best);
            u.mergedBounds.minX = std::min(u.mergedBounds.minX, bi.minX);
            u.mergedBounds.maxX = std::max(u.mergedBounds.maxX, bi.maxX);
            u.mergedBounds.minY = std::min(u.mergedBounds.minY, bi.minY);
            u.mergedBounds.maxY = std::max(u.mergedBounds.maxY, bi.maxY);
            ++u.mergedCount;
            ++merged;
        } else {
            ++standalone;
            standaloneArea += area[i];
        }
    }

    PartitionStats phase;
    phase.phases = 1;
    // Each small cell was either merged or left alone, so small equals merged plus standalone, in
    // one phase and in the sums.
    phase.small = static_cast<int32_t>(smallCount);
    phase.merged = merged;
    phase.standalone = standalone;
    phase.standaloneArea_mm2 = standaloneArea;
    phase.smallPerPhaseMax = static_cast<int32_t>(smallCount);
    phaseStats.Add(phase);
}

void PartitionContext::FallbackPhase(int32_t gpi, uint32_t seed,
                                     std::vector<VoronoiCell>& cells) const {
    using namespace voronoi_detail;
    uint32_t state = Wang(seed + 1u) ^ Wang(static_cast<uint32_t>(gpi) + 1u);
    // Happens when seed equals gpi: with both at 5, each side hashes 6 and the xor is 0.
    if (state == 0u) state = 1u;  // xorshift would stay at zero forever
    XorShift32 rng(state);

    if (gpi == 0) {
        plat::DebugOutput(plat::CFormat(
            "[VoronoiPhase] gpi=0 thinMerge=%d scanW=%.2f scanH=%.2f clipPolyN=%d worldW=%.1f "
            "worldH=%.1f\n",
            thinMerge ? 1 : 0, scanW, scanH, static_cast<int>(clip.size()), areaW, areaH));
    }

    const double minX = centreX - areaW / 2, maxX = centreX + areaW / 2;
    const double minY = centreY - areaH / 2, maxY = centreY + areaH / 2;
    // The state's lowest bit adds a seed in some passes: 4 regions give 4 or 5 seeds. The sum is
    // taken in 64 bits so that the largest int32_t plus one does not overflow before the range
    // test.
    const int64_t seedCount = static_cast<int64_t>(nRegions) + ((state & 1u) ? 1 : 0);
    // An invalid context has no regions (and no division by zero below).
    if (seedCount <= 0 || seedCount > kMaxPartitionSeeds) return;
    const int32_t n = static_cast<int32_t>(seedCount);

    std::vector<Point2D> seeds(static_cast<size_t>(n));
    for (Point2D& s : seeds) {
        s.x = minX + rng.Next() * areaW;
        s.y = minY + rng.Next() * areaH;
    }

    // Lloyd on a fixed mask; the iteration cap keeps mask × seeds × iterations bounded.
    std::vector<Point2D> mask;
    mask.reserve(kMaskGrid * kMaskGrid);
    for (int r = 0; r < kMaskGrid; ++r) {
        for (int c = 0; c < kMaskGrid; ++c) {
            // Samples sit at the middle of the mask squares: on a 128 mm wide area they lie 0.5,
            // 1.5, 2.5 mm and so on from the left edge.
            const Point2D p{(c + 0.5) * areaW / kMaskGrid + minX,
                            (r + 0.5) * areaH / kMaskGrid + minY};
            if (clip.empty() || PointInConvexPolygon(p.x, p.y, clip)) mask.push_back(p);
        }
    }
    // The cap falls as seeds increase, down to a floor of 3: 65 seeds allow at most 469
    // iterations. n is at least 1 here, so the division is defined.
    const int32_t iterations = std::min(lloydIter, std::max(30517 / n, 3));
    seeds = LloydRelaxed(std::move(seeds), mask, iterations);

    const double spacing = std::sqrt(areaW * areaH / n);
    for (Point2D& s : seeds) {
        // Separate statements fix the order of the two draws, which keeps a pass repeatable.
        const double u1 = rng.Next();
        const double u2 = rng.Next();
        // The square root spreads the shifts evenly over a disc instead of crowding its middle. On
        // 100 × 100 mm with 4 seeds the spacing is 50 mm, so a jitter of 0.35 moves a seed by less
        // than 8.75 mm. The clamps then hold it inside the area.
        const double r = spacing * 0.5 * seedJitter * std::sqrt(u1);
        s.x = std::clamp(s.x + r * std::cos(kTwoPi * u2), minX, maxX);
        s.y = std::clamp(s.y + r * std::sin(kTwoPi * u2), minY, maxY);
    }

    const Polygon2D box{{minX, minY}, {maxX, minY}, {maxX, maxY}, {minX, maxY}};
    FallbackCells(seeds, box, clip, cells);
    // Band height follows the number of seeds, not of cells, so seeds without a cell do not alter
    // it.
    OrderCells(cells, static_cast<double>(n));
    for (size_t pos = 0; pos < cells.size(); ++pos) cells[pos].index = static_cast<int32_t>(pos);
}

void PartitionContext::OrderCells(std::vector<VoronoiCell>& cells, double M) const {
    using namespace voronoi_detail;
    if (cells.size() < 2) return;
    if (sortMode == 1) {
        // Roughly as many bands as the square root of M: 100 mm with M = 16 gives bands of 25 mm.
        // The floor of 1 keeps a band from exceeding the area's height.
        const double bh = areaH / std::max(std::sqrt(M), 1.0);
        OrderRowBands(cells, centreY - areaH / 2, bh);
        return;
    }
    OrderNearestTwoOpt(cells);
}
