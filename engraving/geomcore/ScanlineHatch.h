#pragma once
// Which stretches of one hatch line are engraved in one layer.
//
// In: a hatch line P0->P1 (mm), its normal offset u, the layer's BoundarySet
// and the machine mode. Out: the parameter intervals (t0, t1) of the line,
// t in [0, 1], that lie inside the engraving area, in increasing order.
//
// Two readings of the polygons:
//  - plain (additive mode, or a subtractive layer with a section): a point is
//    engraved when it lies inside an odd number of polygons, so with the stock
//    outline first and the section contours after it the stock minus the part
//    is engraved (and holes of the part again);
//  - stock (subtractive layer without a section): the line is clipped to the
//    convex stock outline (polygon 0) and any further polygons are islands cut
//    out of that clip.
//
// The primitives below (segment crossings, the even-odd inside test, a
// per-polygon edge table that makes both proportional to the edges that can
// matter, and the even-odd merge) are shared with the polish writers.
//
// Threads: everything mutable is in the caller's work lists (one set per
// thread, reused from line to line so that no allocation happens per line);
// polygons, edge tables and offset ranges are read-only once built.
#if defined(wxVERSION_NUMBER) && defined(ORVO_CORE_BUILD)
#error "engraving/geomcore is a core library: no wx here"
#endif

#include <cstdint>
#include <vector>

#include "engraving/geomcore/BoundaryProvider.h"
#include "engraving/toolkit/Polygon2D.h"

// One engraved stretch of a line, t0 < t1 (parameters along P0->P1).
struct ScanInterval {
    double t0 = 0.0;
    double t1 = 0.0;
};

// One end of an interval for the even-odd merge: +1 at a start, -1 at an end.
struct ParityEvent {
    double t = 0.0;
    int32_t step = 0;
};

// One polygon edge with the range of a key over its two end points.
// Edge i joins vertex i to vertex (i + 1) mod n.
struct EdgeSpan {
    int32_t edge = 0;
    double lo = 0.0;  // smaller key of the two ends
    double hi = 0.0;  // larger key of the two ends
};

// Edges of one polygon sorted twice: by their normal offset range for one
// hatch angle (which edges can a line at offset u meet) and by their y range
// (which edges matter to an inside test at height y). Built once per polygon
// set and angle, read-only afterwards.
struct EdgeTable {
    const Polygon2D* polygon = nullptr;  // null: no table, use the brute-force primitives
    int32_t n = 0;                       // vertex count
    std::vector<EdgeSpan> offsetSpans;   // key a·x + b·y (the normal offset), by lo ascending
    std::vector<EdgeSpan> ySpans;        // key y, by lo ascending
    // The edges by horizontal band of y, so the inside test visits only the
    // edges near its point: band k covers [yBandLo + k·yBandStep, + yBandStep]
    // and lists (from yBandStart[k] to yBandStart[k + 1] in yBandEdges)
    // every edge whose y range meets it.
    double yBandLo = 0.0, yBandHi = 0.0, yBandStep = 1.0;  // mm
    std::vector<int32_t> yBandStart, yBandEdges;

    // (a, b) = (-sin θ, cos θ) of the hatch angle θ, so the key of a point is
    // its normal offset (mm). The table keeps a pointer to `poly`.
    void Build(const Polygon2D& poly, double a, double b);

    // Appends to `out` the parameters at which the line P0 + t·D, whose normal
    // offset is u (mm), crosses the polygon; the same values as
    // SegmentPolygonCrossings, visiting only the edges whose offset range
    // reaches u. Nothing without a polygon or with fewer than 3 vertices.
    void Crossings(const Point2D& p0, const Point2D& d, double u, std::vector<double>& out) const;

    // Even-odd inside test over the edges whose y range holds y; the same
    // answer as PointInPolygon. False without a polygon or with fewer
    // than 3 vertices.
    bool Contains(double x, double y) const;

private:
    void BuildYBands();
};

// Parameters (clamped to [0, 1]) at which the segment P0->P1 crosses the
// polygon's edges, appended to `out`. Edges parallel to the segment
// (|cross| < 1e-12) give none; both ends of an edge count (with a 1e-9
// tolerance), so a line through a vertex reports it once per edge.
void SegmentPolygonCrossings(const Point2D& p0, const Point2D& p1, const Polygon2D& polygon,
                             std::vector<double>& out);

// Replaces `intervals` by the parts covered an odd number of times, in
// increasing order; pieces not longer than 1e-12 are dropped. Fewer than two
// intervals are left as they are. `events` is the caller's work list.
void MergeIntervalsEvenOdd(std::vector<ScanInterval>& intervals, std::vector<ParityEvent>& events);

// Per-polygon range of the normal offset a·x + b·y over its vertices (mm),
// for the quick rejection of polygons a line cannot meet. A polygon without
// vertices gets an empty range (min > max).
void ComputeOffsetRanges(const BoundarySet& set, double a, double b, std::vector<double>& minOffset,
                         std::vector<double>& maxOffset);

// One EdgeTable per polygon of the set, in polygon order.
void BuildEdgeTables(const BoundarySet& set, double a, double b, std::vector<EdgeTable>& tables);

// Fills `out` with the engraved intervals of the line P0->P1 whose normal
// offset is u (mm). `subtractive` is machine mode 1; it selects the stock
// reading when the set is not flagged evenOdd. minOffset/maxOffset come from
// ComputeOffsetRanges for the line's angle. `tables` may be null, shorter
// than the polygon list or hold entries without a polygon; such polygons are
// served by the brute-force primitives. islandWork, crossWork and eventWork
// are the caller's reusable work lists.
void ClipScanLine(const Point2D& p0, const Point2D& p1, const BoundarySet& set, bool subtractive,
                  const std::vector<double>& minOffset, const std::vector<double>& maxOffset,
                  double u, std::vector<ScanInterval>& out, std::vector<ScanInterval>& islandWork,
                  std::vector<double>& crossWork, std::vector<ParityEvent>& eventWork,
                  const std::vector<EdgeTable>* tables);
