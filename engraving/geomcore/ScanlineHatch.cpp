/*
 * Clips a hatch line to the part of a layer it may run through, giving the kept stretches as
 * parameter intervals with t = 0 at P0 and t = 1 at P1. Offset ranges and edge tables are prepared
 * for one direction (a, b); ClipScanLine then takes lines whose offset u is measured along that
 * same (a, b). It cuts the line at polygon crossings, tests the middle of each piece for
 * containment, and combines the pieces by odd cover or as stock minus islands. Where a range or
 * table is missing, the plain loops over the edges serve instead.
 */
#include "engraving/geomcore/ScanlineHatch.h"

#include <algorithm>
#include <cmath>

#include "engraving/toolkit/HatchFrame.h"

namespace {

// Used both for t and s, which are fractions of a length, and for offsets, which are in coordinate
// units.
constexpr double kScanTEps = 1e-9;         // parameter and range tolerance
constexpr double kScanTMax = 1.000000001;  // upper end of the parameter tolerance
constexpr double kScanParallel = 1e-12;    // |cross| below this: edge parallel to the line
constexpr double kScanMinLength = 1e-12;   // shortest interval kept by merges and clips

// Crossing of the line P0 + t·(dx, dy) with the edge Pi->Pj; appends t
// clamped to [0, 1] when both parameters lie within their tolerances.
inline void ScanEdgeCrossing(const Point2D& p0, double dx, double dy, const Point2D& pi,
                             const Point2D& pj, std::vector<double>& out) {
    const double ex = pj.x - pi.x, ey = pj.y - pi.y;
    // Cross product of the two directions, not normalised, so it grows with both lengths. Line
    // (0,0) to (10,0) against edge (4,-1) to (4,3): den = 40, t = 16 / 40 = 0.4 and s = 10 / 40 =
    // 0.25.
    const double den = ey * dx - ex * dy;
    if (std::fabs(den) < kScanParallel) return;
    const double rx = pi.x - p0.x, ry = pi.y - p0.y;
    const double t = (rx * ey - ry * ex) / den;  // along the line
    const double s = (rx * dy - ry * dx) / den;  // along the edge
    // The slack at both ends of the edge lets a line through a corner hit both edges there, so the
    // same t can appear twice. Callers test the middle of each piece rather than pairing
    // crossings, so a repeat only adds a piece of no length.
    if (t >= -kScanTEps && t <= kScanTMax && s >= -kScanTEps && s <= kScanTMax)
        out.push_back(std::clamp(t, 0.0, 1.0));
}

// Ties fall back to the edge index, so equal spans sort the same way each time although std::sort
// is not stable.
inline bool SpanLoLess(const EdgeSpan& a, const EdgeSpan& b) {
    return a.lo < b.lo || (a.lo == b.lo && a.edge < b.edge);
}

// The table of polygon i when it can stand in for the brute-force primitives.
inline const EdgeTable* UsableTable(const std::vector<EdgeTable>* tables, size_t i) {
    if (tables == nullptr || i >= tables->size()) return nullptr;
    const EdgeTable& t = (*tables)[i];
    return t.polygon != nullptr ? &t : nullptr;
}

inline void PolygonCrossings(const Point2D& p0, const Point2D& p1, const Point2D& d, double u,
                             const Polygon2D& poly, const EdgeTable* table,
                             std::vector<double>& out) {
    if (table != nullptr)
        table->Crossings(p0, d, u, out);
    else
        SegmentPolygonCrossings(p0, p1, poly, out);
}

inline bool PolygonContains(double x, double y, const Polygon2D& poly, const EdgeTable* table) {
    return table != nullptr ? table->Contains(x, y) : PointInPolygon(x, y, poly);
}

// True when the line at offset u may meet polygon i (missing ranges never reject).
inline bool OffsetInRange(const std::vector<double>& minOffset,
                          const std::vector<double>& maxOffset, size_t i, double u) {
    // An empty polygon keeps the range 1e30 to -1e30 from ComputeOffsetRanges, so it is rejected
    // for ordinary offsets.
    if (i >= minOffset.size() || i >= maxOffset.size()) return true;
    return minOffset[i] - kScanTEps <= u && u <= maxOffset[i] + kScanTEps;
}

}  // namespace

// Keeps a pointer to the polygon, not a copy: poly must stay in place and unchanged for as long as
// the table is used. Edge i runs from vertex i to the next, the last one closing the ring. The
// spans must be sorted before BuildYBands, which reads the lowest y from the first of them.
void EdgeTable::Build(const Polygon2D& poly, double a, double b) {
    polygon = &poly;
    n = static_cast<int32_t>(poly.size());
    offsetSpans.resize(poly.size());
    ySpans.resize(poly.size());
    for (int32_t i = 0; i < n; ++i) {
        const Point2D& p = poly[static_cast<size_t>(i)];
        const Point2D& q = poly[static_cast<size_t>((i + 1) % n)];
        const double kp = a * p.x + b * p.y, kq = a * q.x + b * q.y;
        offsetSpans[static_cast<size_t>(i)] = {i, std::min(kp, kq), std::max(kp, kq)};
        ySpans[static_cast<size_t>(i)] = {i, std::min(p.y, q.y), std::max(p.y, q.y)};
    }
    std::sort(offsetSpans.begin(), offsetSpans.end(), SpanLoLess);
    std::sort(ySpans.begin(), ySpans.end(), SpanLoLess);
    BuildYBands();
}

// Lists the edges of each y band in one flat array: band b owns yBandEdges from yBandStart[b] up
// to yBandStart[b + 1]. If it returns early, yBandStart stays empty, which tells Contains to
// search the sorted spans instead.
void EdgeTable::BuildYBands() {
    yBandStart.clear();
    yBandEdges.clear();
    if (n < 3) return;
    double lo = ySpans.front().lo, hi = lo;
    for (const EdgeSpan& s : ySpans) hi = std::max(hi, s.hi);
    if (!std::isfinite(lo) || !std::isfinite(hi)) return;
    // About two edges per band.
    const int32_t bands = std::clamp(n / 2, 1, 1 << 16);
    yBandLo = lo;
    yBandHi = hi;
    // A flat polygon has no height, and a step of 1 avoids dividing by zero in bandsOf.
    yBandStep = hi > lo ? (hi - lo) / bands : 1.0;
    // One band to spare on either side, so rounding never leaves an edge out.
    auto bandsOf = [&](const EdgeSpan& s, int32_t& b0, int32_t& b1) {
        // With 5 bands over y 0 to 10 the step is 2, and an edge from 3 to 5 falls in bands 1 to
        // 2, widened to 0 to 3.
        b0 =
            std::clamp(static_cast<int32_t>(std::floor((s.lo - lo) / yBandStep)) - 1, 0, bands - 1);
        b1 =
            std::clamp(static_cast<int32_t>(std::floor((s.hi - lo) / yBandStep)) + 1, 0, bands - 1);
    };
    // First pass: band b's count goes into slot b + 1, so that the running sum below turns counts
    // into starts. Counts 2, 1, 3 are held as 0, 2, 1, 3 and become 0, 2, 3, 6.
    yBandStart.assign(static_cast<size_t>(bands) + 1, 0);
    for (const EdgeSpan& s : ySpans) {
        int32_t b0 = 0, b1 = 0;
        bandsOf(s, b0, b1);
        for (int32_t b = b0; b <= b1; ++b) ++yBandStart[static_cast<size_t>(b) + 1];
    }
    for (int32_t b = 0; b < bands; ++b)
        yBandStart[static_cast<size_t>(b) + 1] += yBandStart[static_cast<size_t>(b)];
    yBandEdges.resize(static_cast<size_t>(yBandStart.back()));
    // Next free slot of each band. The second pass must use the same bandsOf as the count, or a
    // band would write into its neighbour's slots.
    std::vector<int32_t> fill(yBandStart.begin(), yBandStart.end() - 1);
    for (const EdgeSpan& s : ySpans) {
        int32_t b0 = 0, b1 = 0;
        bandsOf(s, b0, b1);
        for (int32_t b = b0; b <= b1; ++b)
            yBandEdges[static_cast<size_t>(fill[static_cast<size_t>(b)]++)] = s.edge;
    }
}

// Appends to out without clearing or sorting it, in order of the spans' lowest offset rather than
// of t. The offset u must be measured with the a and b given to Build, or edges that meet the line
// are skipped.
void EdgeTable::Crossings(const Point2D& p0, const Point2D& d, double u,
                          std::vector<double>& out) const {
    if (polygon == nullptr || n < 3) return;
    const Polygon2D& poly = *polygon;
    // Spans starting beyond u (with the range tolerance) cannot reach the line.
    const double cut = u + kScanTEps;
    auto end = std::upper_bound(offsetSpans.begin(), offsetSpans.end(), cut,
                                [](double v, const EdgeSpan& s) { return v < s.lo; });
    for (auto it = offsetSpans.begin(); it != end; ++it) {
        if (u - kScanTEps > it->hi) continue;
        const int32_t i = it->edge;
        ScanEdgeCrossing(p0, d.x, d.y, poly[static_cast<size_t>(i)],
                         poly[static_cast<size_t>((i + 1) % n)], out);
    }
}

bool EdgeTable::Contains(double x, double y) const {
    if (polygon == nullptr || n < 3) return false;
    const Polygon2D& poly = *polygon;
    if (!yBandStart.empty()) {
        // Only an edge with lo <= y < hi can cross, and each lies in y's band;
        // the others in the band the crossing rule itself passes over.
        if (!(y >= yBandLo && y < yBandHi)) return false;
        const int32_t bands = static_cast<int32_t>(yBandStart.size()) - 1;
        const int32_t b =
            std::clamp(static_cast<int32_t>(std::floor((y - yBandLo) / yBandStep)), 0, bands - 1);
        bool inside = false;
        // Each edge is listed at most once per band, and flipping a parity does not depend on the
        // order of the edges.
        for (int32_t k = yBandStart[static_cast<size_t>(b)];
             k < yBandStart[static_cast<size_t>(b) + 1]; ++k) {
            const int32_t i = yBandEdges[static_cast<size_t>(k)];
            if (EdgeCrossesRightOf(x, y, poly[static_cast<size_t>(i)],
                                   poly[static_cast<size_t>((i + 1) % n)]))
                inside = !inside;
        }
        return inside;
    }
    // Without bands, the spans sorted by lower end give a prefix with lo <= y; those with hi <= y
    // are skipped, which also drops horizontal edges.
    auto end = std::upper_bound(ySpans.begin(), ySpans.end(), y,
                                [](double v, const EdgeSpan& s) { return v < s.lo; });
    bool inside = false;
    for (auto it = ySpans.begin(); it != end; ++it) {
        if (y >= it->hi) continue;
        const int32_t i = it->edge;
        if (EdgeCrossesRightOf(x, y, poly[static_cast<size_t>(i)],
                               poly[static_cast<size_t>((i + 1) % n)]))
            inside = !inside;
    }
    return inside;
}

void SegmentPolygonCrossings(const Point2D& p0, const Point2D& p1, const Polygon2D& polygon,
                             std::vector<double>& out) {
    const size_t n = polygon.size();
    const double dx = p1.x - p0.x, dy = p1.y - p0.y;
    for (size_t i = 0; i < n; ++i)
        ScanEdgeCrossing(p0, dx, dy, polygon[i], polygon[(i + 1) % n], out);
}

void MergeIntervalsEvenOdd(std::vector<ScanInterval>& intervals, std::vector<ParityEvent>& events) {
    if (intervals.size() < 2) return;
    events.clear();
    events.reserve(intervals.size() * 2);
    for (const ScanInterval& iv : intervals) {
        events.push_back({iv.t0, +1});
        events.push_back({iv.t1, -1});
    }
    // At equal t, ends come before starts, so stretches that abut stay separate: 0 to 0.4 and 0.4
    // to 1 come out as two. An interval of no length takes the count down before up, which is why
    // the count is signed.
    std::sort(events.begin(), events.end(), [](const ParityEvent& a, const ParityEvent& b) {
        return a.t < b.t || (a.t == b.t && a.step < b.step);
    });
    intervals.clear();
    int64_t count = 0;
    double start = 0.0;
    for (const ParityEvent& e : events) {
        const bool wasOdd = (count & 1) != 0;
        count += e.step;
        const bool isOdd = (count & 1) != 0;
        if (!wasOdd && isOdd) {
            start = e.t;
        } else if (wasOdd && !isOdd) {
            if (start < e.t - kScanMinLength) intervals.push_back({start, e.t});
        }
    }
}

void ComputeOffsetRanges(const BoundarySet& set, double a, double b, std::vector<double>& minOffset,
                         std::vector<double>& maxOffset) {
    const size_t n = set.polygons.size();
    minOffset.assign(n, 1e30);
    maxOffset.assign(n, -1e30);
    for (size_t i = 0; i < n; ++i)
        for (const Point2D& p : set.polygons[i]) {
            const double u = a * p.x + b * p.y;
            minOffset[i] = std::min(minOffset[i], u);
            maxOffset[i] = std::max(maxOffset[i], u);
        }
}

// The tables point into set.polygons, so the set must outlive them, and they must be rebuilt when
// its polygons or the direction change.
void BuildEdgeTables(const BoundarySet& set, double a, double b, std::vector<EdgeTable>& tables) {
    tables.resize(set.polygons.size());
    for (size_t i = 0; i < set.polygons.size(); ++i) tables[i].Build(set.polygons[i], a, b);
}

namespace {

// One scan line P0->P1 (d = P1 - P0, normal offset u) against a layer.
struct ScanLine {
    const Point2D& p0;
    const Point2D& p1;
    Point2D d;
    double u;
    const BoundarySet& set;
    const std::vector<double>& minOffset;
    const std::vector<double>& maxOffset;
    const std::vector<EdgeTable>* tables;
};

// Plain reading: each polygon's inside stretches, then the odd cover.
void ClipPlain(const ScanLine& l, std::vector<ScanInterval>& out, std::vector<double>& crossWork,
               std::vector<ParityEvent>& eventWork) {
    const std::vector<Polygon2D>& polys = l.set.polygons;
    for (size_t i = 0; i < polys.size(); ++i) {
        if (!OffsetInRange(l.minOffset, l.maxOffset, i, l.u)) continue;
        const EdgeTable* table = UsableTable(l.tables, i);
        crossWork.clear();
        // The line's own ends join the crossings so that the pieces cover all of it. Crossings at
        // 0.2 and 0.7 give three pieces with middles 0.1, 0.45 and 0.85; if only 0.45 is inside,
        // 0.2 to 0.7 is kept.
        crossWork.push_back(0.0);
        crossWork.push_back(1.0);
        PolygonCrossings(l.p0, l.p1, l.d, l.u, polys[i], table, crossWork);
        std::sort(crossWork.begin(), crossWork.end());
        for (size_t k = 0; k + 1 < crossWork.size(); ++k) {
            const double ta = crossWork[k], tb = crossWork[k + 1];
            const double m = (ta + tb) * 0.5;
            if (PolygonContains(l.p0.x + m * l.d.x, l.p0.y + m * l.d.y, polys[i], table))
                out.push_back({ta, tb});
        }
    }
    MergeIntervalsEvenOdd(out, eventWork);
}

// The stretches of [tIn, tOut] inside the islands (polygons 1 ...), sorted
// and joined where they touch.
void IslandStretches(const ScanLine& l, double tIn, double tOut, std::vector<ScanInterval>& islands,
                     std::vector<double>& crossWork) {
    const std::vector<Polygon2D>& polys = l.set.polygons;
    islands.clear();
    for (size_t k0 = 1; k0 < polys.size(); ++k0) {
        if (!OffsetInRange(l.minOffset, l.maxOffset, k0, l.u)) continue;
        const EdgeTable* table = UsableTable(l.tables, k0);
        crossWork.clear();
        crossWork.push_back(tIn);
        crossWork.push_back(tOut);
        PolygonCrossings(l.p0, l.p1, l.d, l.u, polys[k0], table, crossWork);
        std::sort(crossWork.begin(), crossWork.end());
        for (size_t k = 0; k + 1 < crossWork.size(); ++k) {
            const double ta = crossWork[k], tb = crossWork[k + 1];
            const double m = (ta + tb) * 0.5;
            // Crossings are found along the whole line, so some lie outside tIn to tOut. As both
            // limits are cut points themselves, the middle tells which side a piece is on.
            if (m < tIn || m > tOut) continue;
            if (!PolygonContains(l.p0.x + m * l.d.x, l.p0.y + m * l.d.y, polys[k0], table))
                continue;
            const double s = std::max(tIn, ta), e = std::min(tOut, tb);
            if (e > s + kScanMinLength) islands.push_back({s, e});
        }
    }
    if (islands.size() < 2) return;
    std::sort(islands.begin(), islands.end(), [](const ScanInterval& a, const ScanInterval& b) {
        return a.t0 < b.t0 || (a.t0 == b.t0 && a.t1 < b.t1);
    });
    // Joins in place: merged never passes k, so no unread entry is overwritten. Overlaps are
    // united, not cancelled as in the odd cover: 0.1 to 0.3, 0.2 to 0.5 and 0.7 to 0.8 become 0.1
    // to 0.5 and 0.7 to 0.8.
    size_t merged = 0;
    for (size_t k = 1; k < islands.size(); ++k) {
        ScanInterval& cur = islands[merged];
        if (islands[k].t0 <= cur.t1 + kScanMinLength)
            cur.t1 = std::max(cur.t1, islands[k].t1);
        else
            islands[++merged] = islands[k];
    }
    islands.resize(merged + 1);
}

// Stock reading: the clip of the convex stock outline minus the islands.
void ClipStock(const ScanLine& l, std::vector<ScanInterval>& out,
               std::vector<ScanInterval>& islandWork, std::vector<double>& crossWork) {
    double tIn = 0.0, tOut = 0.0;
    int32_t enterEdge = -1, exitEdge = -1;
    if (!ClipSegmentConvex(l.p0.x, l.p0.y, l.p1.x, l.p1.y, l.set.polygons[0], tIn, tOut, enterEdge,
                           exitEdge))
        return;
    if (tIn >= tOut - kScanMinLength) return;
    IslandStretches(l, tIn, tOut, islandWork, crossWork);
    // g is where the uncovered part begins. With the stock at 0 to 1 and islands at 0.2 to 0.4 and
    // 0.6 to 1, the loop keeps 0 to 0.2 and 0.4 to 0.6, then g = 1 leaves no tail.
    double g = tIn;
    for (const ScanInterval& island : islandWork) {
        if (island.t1 <= g + kScanMinLength) continue;
        // The islands are sorted, so none after this one can start before tOut either.
        if (island.t0 >= tOut - kScanMinLength) break;
        if (island.t0 > g + kScanMinLength) out.push_back({g, island.t0});
        g = island.t1;
    }
    if (tOut - kScanMinLength > g) out.push_back({g, tOut});
}

}  // namespace

// Clears out first, so a line that misses everything leaves it empty. The work vectors are scratch
// whose contents are overwritten, letting a caller reuse their storage from line to line; out and
// islandWork must be different vectors.
void ClipScanLine(const Point2D& p0, const Point2D& p1, const BoundarySet& set, bool subtractive,
                  const std::vector<double>& minOffset, const std::vector<double>& maxOffset,
                  double u, std::vector<ScanInterval>& out, std::vector<ScanInterval>& islandWork,
                  std::vector<double>& crossWork, std::vector<ParityEvent>& eventWork,
                  const std::vector<EdgeTable>* tables) {
    out.clear();
    if (set.polygons.empty()) return;
    const ScanLine line{p0, p1, {p1.x - p0.x, p1.y - p0.y}, u, set, minOffset, maxOffset, tables};
    // An even-odd set takes the plain reading even when subtractive is asked for; only the stock
    // reading gives polygon 0 a special role.
    if (!subtractive || set.evenOdd)
        ClipPlain(line, out, crossWork, eventWork);
    else
        ClipStock(line, out, islandWork, crossWork);
}
