#pragma once
// Planar points and closed polygons in millimetres, with the small free
// functions the layer partition, the dot writer and the 3D-forming driver are
// built from: area, the two inside tests, distance to the boundary and the
// half-plane and convex clips. Piece operations (triangulation, clip to an
// arbitrary polygon, union, dominant group) live in PolygonClip.h.
//
// Every function is pure: inputs by const reference, result by value, no state.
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

// Even-odd crossing test. A point on a left vertical edge counts inside, on a
// right one outside; horizontal edges follow the half-open rule (y < yi).
bool PointInPolygon(double x, double y, const Polygon2D& poly);

// Inside or within 1e-9 of the boundary of a counter-clockwise convex polygon
// (true for an empty polygon).
bool PointInConvexPolygon(double x, double y, const Polygon2D& ccwConvex);

// Distance (mm) to the nearest edge; +infinity for an empty polygon.
double DistanceToBoundary(double x, double y, const Polygon2D& poly);

// One Sutherland-Hodgman step: the part of `poly` where (p - o)·n <= tolerance.
Polygon2D ClipHalfPlane(const Polygon2D& poly, const Point2D& o, const Point2D& n,
                        double tolerance);

// The part of `poly` inside the convex polygon `convex`, either orientation;
// `reference` (a point inside `convex`) decides the inner side of each edge.
Polygon2D ClipConvex(const Polygon2D& poly, const Polygon2D& convex, const Point2D& reference);
