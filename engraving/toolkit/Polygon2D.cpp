/*
 * Computes areas, inside tests, distances, half-plane clips and seed relaxation on plain vectors
 * of points. The edge loops join vertex i to (i + 1) % n, so the closing edge needs no special
 * case and an empty polygon skips the loop. ClipConvex is built from repeated ClipHalfPlane calls,
 * each cutting the result of the one before, and LloydRelaxed leans on NearestPointIndex for its
 * assignment step. Nothing is kept between calls.
 */
#include "engraving/toolkit/Polygon2D.h"

#include <algorithm>
#include <cmath>
#include <limits>

double PolygonSignedArea(const Polygon2D& poly) {
    const size_t n = poly.size();
    if (n == 0) return 0.0;
    double sum = 0.0;
    for (size_t i = 0; i < n; ++i) {
        const Point2D& a = poly[i];
        const Point2D& b = poly[(i + 1) % n];
        // Cross product of neighbouring vertices: the unit square (0,0), (1,0), (1,1), (0,1) gives
        // 0 + 1 + 1 + 0 = 2, halved to an area of 1.
        sum += a.x * b.y - b.x * a.y;
    }
    return 0.5 * sum;
}

bool PointInPolygon(double x, double y, const Polygon2D& poly) {
    const size_t n = poly.size();
    bool inside = false;
    for (size_t i = 0; i < n; ++i)
        if (EdgeCrossesRightOf(x, y, poly[i], poly[(i + 1) % n])) inside = !inside;
    return inside;
}

size_t NearestPointIndex(const std::vector<Point2D>& points, double x, double y) {
    size_t best = 0;
    double bestD = std::numeric_limits<double>::infinity();
    for (size_t s = 0; s < points.size(); ++s) {
        const double dx = x - points[s].x, dy = y - points[s].y;
        const double d = dx * dx + dy * dy;
        // Squared distances order the points just as distances do, so no root is needed. The
        // strict comparison keeps the first point on a tie.
        if (d < bestD) {
            bestD = d;
            best = s;
        }
    }
    return best;
}

std::vector<Point2D> LloydRelaxed(std::vector<Point2D> seeds, const std::vector<Point2D>& samples,
                                  int32_t iterations) {
    if (seeds.empty()) return seeds;
    std::vector<double> sx(seeds.size()), sy(seeds.size());
    std::vector<int32_t> count(seeds.size());
    for (int32_t it = 0; it < iterations; ++it) {
        std::fill(sx.begin(), sx.end(), 0.0);
        std::fill(sy.begin(), sy.end(), 0.0);
        std::fill(count.begin(), count.end(), 0);
        for (const Point2D& p : samples) {
            const size_t s = NearestPointIndex(seeds, p.x, p.y);
            sx[s] += p.x;
            sy[s] += p.y;
            ++count[s];
        }
        // Seeds move only after the whole sample set is assigned, so one iteration measures
        // against one fixed set of positions.
        for (size_t s = 0; s < seeds.size(); ++s) {
            // A seed without samples stays where it is, which also avoids dividing by zero.
            if (count[s] > 0) seeds[s] = {sx[s] / count[s], sy[s] / count[s]};
        }
    }
    return seeds;
}

bool PointInConvexPolygon(double x, double y, const Polygon2D& ccwConvex) {
    const size_t n = ccwConvex.size();
    for (size_t i = 0; i < n; ++i) {
        const Point2D& a = ccwConvex[i];
        const Point2D& b = ccwConvex[(i + 1) % n];
        // The cross product is negative to the right of a->b, the outer side in counter-clockwise
        // order. A repeated vertex gives 0 and rejects nothing.
        if ((b.x - a.x) * (y - a.y) - (b.y - a.y) * (x - a.x) < -1e-9) return false;
    }
    return true;
}

double DistanceToBoundary(double x, double y, const Polygon2D& poly) {
    const size_t n = poly.size();
    double best = std::numeric_limits<double>::infinity();
    for (size_t i = 0; i < n; ++i) {
        const Point2D& a = poly[i];
        const Point2D& b = poly[(i + 1) % n];
        const double ex = b.x - a.x, ey = b.y - a.y;
        const double len2 = ex * ex + ey * ey;
        double t = 0.0;
        // Clamping keeps the foot point on the segment: for the edge (0,0)-(10,0) and the point
        // (13,4), t = 1.3 becomes 1 and the distance to (10,0) is 5. A nearly zero-length edge
        // keeps t = 0 and is measured as the point a.
        if (len2 > 1e-12) t = std::clamp(((x - a.x) * ex + (y - a.y) * ey) / len2, 0.0, 1.0);
        const double dx = x - (a.x + t * ex), dy = y - (a.y + t * ey);
        best = std::min(best, std::sqrt(dx * dx + dy * dy));
    }
    return best;
}

Polygon2D ClipHalfPlane(const Polygon2D& poly, const Point2D& o, const Point2D& n,
                        double tolerance) {
    Polygon2D out;
    const size_t count = poly.size();
    if (count == 0) return out;
    out.reserve(count + 2);
    auto side = [&](const Point2D& p) { return (p.x - o.x) * n.x + (p.y - o.y) * n.y; };
    // Starting from the last vertex handles the closing edge first.
    const Point2D* prev = &poly[count - 1];
    double sPrev = side(*prev);
    for (size_t i = 0; i < count; ++i) {
        const Point2D& cur = poly[i];
        const double sCur = side(cur);
        const bool curIn = sCur <= tolerance;
        const bool prevIn = sPrev <= tolerance;
        if (curIn != prevIn) {
            // The two sides differ here, so the divisor is not zero. With sPrev = -2 and sCur = 6,
            // t = -2 / -8 = 0.25, a quarter of the way from prev to cur.
            const double t = sPrev / (sPrev - sCur);
            out.push_back({prev->x + t * (cur.x - prev->x), prev->y + t * (cur.y - prev->y)});
        }
        // The crossing goes in before the vertex, which keeps the output in boundary order.
        if (curIn) out.push_back(cur);
        prev = &cur;
        sPrev = sCur;
    }
    return out;
}

Polygon2D ClipConvex(const Polygon2D& poly, const Polygon2D& convex, const Point2D& reference) {
    Polygon2D result = poly;
    const size_t n = convex.size();
    for (size_t i = 0; i < n && !result.empty(); ++i) {
        const Point2D& a = convex[i];
        const Point2D& b = convex[(i + 1) % n];
        // Left-hand normal of a->b, with the length of the edge. That length cancels in the
        // crossing ratio of ClipHalfPlane and scales only its tolerance.
        Point2D normal{-(b.y - a.y), b.x - a.x};
        // The normal must point away from the reference so that the kept side
        // (s <= tolerance) is the reference's side, whatever the orientation.
        if ((reference.x - a.x) * normal.x + (reference.y - a.y) * normal.y > 0.0) {
            normal = {-normal.x, -normal.y};
        }
        result = ClipHalfPlane(result, a, normal, 1e-9);
    }
    return result;
}
