#pragma once
// Operations on lists of polygon pieces that the layer partition needs to cut
// a convex Voronoi cell by an arbitrary (non-convex, hole-free) outline and to
// put the pieces back together:
//  - ear-clipping triangulation of a simple polygon,
//  - clip of a convex polygon by a simple polygon (one convex piece per
//    triangle of the polygon that the convex one touches),
//  - union of pieces along shared edges into outlines,
//  - the dominant group of pieces (the cluster with the largest area).
// Millimetres throughout; pure functions.
#include <array>
#include <vector>

#include "engraving/toolkit/Polygon2D.h"

using Triangle2D = std::array<Point2D, 3>;

// Ear clipping. The polygon is made counter-clockwise first, so every triangle
// is counter-clockwise. Fewer than 3 points give none; a polygon the scan
// cannot finish (self-intersecting input) leaves its rest untriangulated.
std::vector<Triangle2D> TriangulatePolygon(const Polygon2D& simple);

// The intersection of a convex polygon with a simple polygon as convex pieces,
// one per triangle of the simple polygon that the convex one touches; pieces
// of 1e-6 mm² or less are dropped. Either polygon under 3 points gives none.
std::vector<Polygon2D> ClipToPolygon(const Polygon2D& convex, const Polygon2D& simple);

// ClipToPolygon with the triangulation done beforehand (a partition clips many
// cells by the same outline).
std::vector<Polygon2D> ClipToTriangles(const Polygon2D& convex,
                                       const std::vector<Triangle2D>& triangles);

// Merges pieces that share edges into outlines. Vertices are compared after
// rounding to multiples of `quantum` (mm); an edge met in both directions is
// inner and dropped. Collinear vertices stay. With fewer than two pieces, or
// when no outline can be traced, the pieces come back unchanged.
std::vector<Polygon2D> UnionOutlines(const std::vector<Polygon2D>& pieces, double quantum);

// Groups polygons whose vertex centres are closer than 0.9 × the sum of their
// sizes (square roots of their areas) and keeps the group with the largest
// total area, in input order. Equal totals: the group whose first member comes
// first wins.
std::vector<Polygon2D> KeepDominantGroup(const std::vector<Polygon2D>& polys);
