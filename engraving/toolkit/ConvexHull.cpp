/*
 * Sorts a copy of the points, walks it left to right for the lower chain and back for the upper
 * one, and keeps both on one stack that only turns left.
 */
#include "engraving/toolkit/ConvexHull.h"

#include <algorithm>

Polygon2D ConvexHullOfPoints(const Polygon2D& input) {
    Polygon2D pts = input;
    std::sort(pts.begin(), pts.end(), [](const Point2D& a, const Point2D& b) {
        return a.x != b.x ? a.x < b.x : a.y < b.y;
    });
    pts.erase(
        std::unique(pts.begin(), pts.end(),
                    [](const Point2D& a, const Point2D& b) { return a.x == b.x && a.y == b.y; }),
        pts.end());
    // One or two points leave no turn to test, and an empty list has no last point for the return
    // walk.
    if (pts.size() <= 2) return pts;
    auto cross = [](const Point2D& o, const Point2D& a, const Point2D& b) {
        return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
    };
    Polygon2D chain;
    chain.reserve(pts.size() * 2);
    for (const Point2D& p : pts) {
        while (chain.size() >= 2 && cross(chain[chain.size() - 2], chain.back(), p) <= 0.0)
            chain.pop_back();
        chain.push_back(p);
    }
    // The return walk never pops below this mark, so the rightmost point stays.
    const size_t lower = chain.size();
    for (size_t k = pts.size() - 1; k-- > 0;) {
        const Point2D& p = pts[k];
        while (chain.size() >= lower + 1 && cross(chain[chain.size() - 2], chain.back(), p) <= 0.0)
            chain.pop_back();
        chain.push_back(p);
    }
    chain.pop_back();  // repeats the first point
    return chain;
}
