#pragma once
// Convex hull of a point cloud in XY (monotone chain), shared by the stock
// outlines of both analysis drivers.
#include "engraving/toolkit/Polygon2D.h"

// Counter-clockwise hull without the closing point: points sorted by X then
// Y, exact duplicates dropped, collinear points left out. Fewer than three
// distinct points, or all of them on one line, give fewer than three points
// back (the callers treat that as no outline).
Polygon2D ConvexHullOfPoints(const Polygon2D& points);
