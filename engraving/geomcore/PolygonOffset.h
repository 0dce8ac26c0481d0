#pragma once
// Free functions over closed XY polygons that the boundary provider builds its
// contour offset and stock outline from: perimeter, convex hull of a point
// cloud, densify, simplify, and two offsets of a closed polygon: one through
// the geometry kernel (arcs at convex corners, sampled back into points) and a
// purely geometric mitred one that serves as its fallback.
//
// Millimetres. Sign of an offset distance: positive moves every edge to its
// right-hand side, so a counter-clockwise polygon grows and a clockwise one
// shrinks. No function keeps state or reports an error: degenerate input
// comes back unchanged, a kernel failure gives an empty polygon.
#if defined(wxVERSION_NUMBER) && defined(ORVO_CORE_BUILD)
#error "engraving/geomcore is a core library: no wx here"
#endif

#include "engraving/toolkit/Polygon2D.h"

// Sum of the edge lengths, closing edge included; 0 when empty. mm.
double PolygonPerimeter(const Polygon2D& poly);

// In place: by x ascending, then y ascending.
void SortPoints2D(Polygon2D& points);

// The convex hull of a point cloud is the toolkit's ConvexHullOfPoints
// (engraving/toolkit/ConvexHull.h), shared with the texture pipeline.

// Extra points on every edge longer than maxLength (mm), evenly spaced, so no
// edge is longer. maxLength <= 0 or fewer than 2 points: a copy.
Polygon2D DensifyPolygon(const Polygon2D& poly, double maxLength);

// Drops points closer than tol (mm) to the last kept point, and trailing
// points closer than tol to the first. Fewer than 3 left: the input unchanged.
Polygon2D SimplifyPolygon(const Polygon2D& poly, double tol);

// Mitred vertex shift by d (mm); same point count and order. Fewer than 3
// points or |d| < 1e-9: a copy.
Polygon2D OffsetPolygonGeo(const Polygon2D& poly, double d);

// Kernel offset by d (mm) with arc joins, sampled at 0.01 mm deflection. Of
// the wires the offset gives, the one with the largest |area| is returned;
// empty when there is none, when it is smaller than minArea (mm²), or when the
// kernel fails. Fewer than 3 points or |d| < 1e-9: a copy.
Polygon2D OffsetWireOcc(const Polygon2D& poly, double d, double minArea);
