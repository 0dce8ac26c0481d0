#pragma once
// Geometry of one hatch line: the rotated frame of a hatch angle, the clip of
// a segment against a convex polygon, the point of a line equidistant from two
// centroids, and the hashed shift of a region border along a line.
//
// Hatch lines for an angle a (degrees) run along (cos a, sin a); a point's
// offset across the lines is -sin a·x + cos a·y. A position on a segment
// P0->P1 is its parameter t, P(t) = P0 + t·(P1 - P0).
//
// Border shift: where a line crosses an inner region border, the cut point is
// moved along the line by a pseudo-random amount keyed by the border (its two
// end points, in either order), the line number and a seed, so that the cut
// points of neighbouring lines do not line up into a visible seam while both
// regions sharing the border still compute the same cut and their pieces meet.
//
// All functions are pure; no state, safe from any thread.
#include <cstdint>

#include "engraving/toolkit/Polygon2D.h"

// Parameter and range tolerance, and the parallel-edge tolerance.
inline constexpr double kHatchParamEps = 1e-9;
inline constexpr double kHatchParallelEps = 1e-12;

struct HatchFrame {
    double dirX = 1.0, dirY = 0.0;          // unit direction of the lines: cos a, sin a
    double nrmX = 0.0, nrmY = 1.0;          // unit normal: -sin a, cos a
    double offMin = 0.0, offMax = 0.0;      // mm, normal offsets of the rectangle's corners
    double alongMin = 0.0, alongMax = 0.0;  // mm, along-line range of the corners ± margin

    // Frame of hatch angle `angleDeg` (degrees) over the rectangle
    // [minX, maxX] × [minY, maxY] (mm); the along range is widened by
    // `margin` (mm) on both sides. Returns *this.
    HatchFrame& Init(double angleDeg, double margin, double minX, double maxX, double minY,
                     double maxY);
    // The same for an angle already in radians.
    HatchFrame& InitRadians(double angleRad, double margin, double minX, double maxX, double minY,
                            double maxY);
    // The same over the bounding rectangle of `outline` (angle in radians).
    HatchFrame& InitOver(double angleRad, double margin, const Polygon2D& outline);
    // The ends of the line at normal offset `u` (mm), over the along range.
    void LineEnds(double u, Point2D& p0, Point2D& p1) const;
};

// Cyrus-Beck clip of P0->P1 against a counter-clockwise convex polygon
// (inside is left of every edge). True when a part lies inside, as
// [tEnter, tExit]; enterEdge/exitEdge are the edges crossed (edge i runs from
// vertex i to vertex i+1), -1 where the segment starts or ends inside.
bool ClipSegmentConvex(double x0, double y0, double x1, double y1, const Polygon2D& polygon,
                       double& tEnter, double& tExit, int32_t& enterEdge, int32_t& exitEdge);

// t at which O + t·D is equidistant from C1 and C2; -1.0 when the line is
// parallel to their bisector.
double BisectorParam(double x0, double y0, double dx, double dy, double c1x, double c1y, double c2x,
                     double c2y);

// Shift (in units of t) of the crossing of the border named by the points A
// and B (mm; order does not matter, quantised to 0.001 mm) on line `lineNo`
// (its sign does not matter) of length `length` mm. In [-amplitude,
// +amplitude) mm along the line; 0 when amplitude <= 1e-9, length < 1e-12 or
// a point is not finite.
double EdgeJitter(double ax, double ay, double bx, double by, double length, double amplitude,
                  int32_t lineNo, int32_t seed);

// Clip of P0->P1 to one convex cell with both ends moved by EdgeJitter of the
// edge they cross. Edges are named by `keyPolygon` when given (else by the
// cell outline) so that two cells sharing a border shift alike. Crossings
// within 1e-6 of the `outer` polygon's clip (when given and not empty), and
// ends inside the cell, are never moved. True when a piece remains, as
// [tEnter, tExit] within [0, 1].
bool ClipHatchToCellJittered(double x0, double y0, double x1, double y1, const Polygon2D& cell,
                             double& tEnter, double& tExit, double amplitude, int32_t lineNo,
                             int32_t seed, const Polygon2D* keyPolygon, const Polygon2D* outer);

// The integer mix both the border shift and the split of short pieces use:
// v = (v ^ 61) ^ (v >> 16); v *= 9; v ^= v >> 4; v *= 0x27D4EB2D (32-bit).
uint32_t HatchMix32(uint32_t v);
