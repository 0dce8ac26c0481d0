#pragma once
// Planar points and closed polygons in millimetres, with the small free
// functions the layer partition, the dot writer and the 3D-forming driver are
// built from: area, the two inside tests, distance to the boundary, the
// half-plane and convex clips, and the Lloyd relaxation of partition seeds. Piece operations
// (triangulation, clip to an arbitrary polygon, union, dominant group) live in PolygonClip.h.
//
// Every function is pure: inputs by const reference, result by value, no state.
#include <cstddef>
#include <cstdint>
#include <vector>

// One point of the plane, millimetres.
struct Point2D {
    double x = 0.0;  // mm
    double y = 0.0;  // mm
};

// A closed polygon: the last vertex joins the first, which is not repeated.
// Counter-clockwise (positive signed area) is what the partition produces and
// what the convex clip and the convex inside test expect. No holes.
using Polygon2D = std::vector<Point2D>;

// Half the shoelace sum; positive when counter-clockwise, 0 when empty. mm².
double PolygonSignedArea(const Polygon2D& poly);

// One edge's vote in the even-odd test: the edge a->b straddles height y
// (half-open: y < a.y and y < b.y differ) and crosses it to the right of x.
// Shared by PointInPolygon and the scan-line edge tables, so both always agree.
inline bool EdgeCrossesRightOf(double x, double y, const Point2D& a, const Point2D& b) {
    if ((y < a.y) == (y < b.y)) return false;
    return x < (b.x - a.x) * (y - a.y) / (b.y - a.y) + a.x;
}

// Even-odd crossing test (EdgeCrossesRightOf over every edge). A point on a
// left vertical edge counts inside, on a right one outside; horizontal edges
// follow the half-open rule. A polygon without vertices contains nothing.
bool PointInPolygon(double x, double y, const Polygon2D& poly);

// Inside or within 1e-9 of the boundary of a counter-clockwise convex polygon
// (true for an empty polygon).
bool PointInConvexPolygon(double x, double y, const Polygon2D& ccwConvex);

// Index of the point of `points` nearest to (x, y), the first one on a tie;
// 0 when there is none.
size_t NearestPointIndex(const std::vector<Point2D>& points, double x, double y);

// Lloyd relaxation over a fixed set of sample points: each iteration gives
// every sample to its nearest seed and moves each seed that got samples to
// their mean (summed in sample order, so the result repeats exactly).
std::vector<Point2D> LloydRelaxed(std::vector<Point2D> seeds, const std::vector<Point2D>& samples,
                                  int32_t iterations);

// Distance (mm) to the nearest edge; +infinity for an empty polygon.
double DistanceToBoundary(double x, double y, const Polygon2D& poly);

// One Sutherland-Hodgman step: the part of `poly` where (p - o)·n <= tolerance.
Polygon2D ClipHalfPlane(const Polygon2D& poly, const Point2D& o, const Point2D& n,
                        double tolerance);

// The part of `poly` inside the convex polygon `convex`, either orientation;
// `reference` (a point inside `convex`) decides the inner side of each edge.
Polygon2D ClipConvex(const Polygon2D& poly, const Polygon2D& convex, const Point2D& reference);
