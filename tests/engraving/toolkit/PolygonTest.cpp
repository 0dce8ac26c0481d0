// Planar polygon toolkit: area, inside tests, distance, clips, triangulation,
// union of pieces and dominant group.
#include <gtest/gtest.h>

#include <cmath>

#include "engraving/toolkit/ConvexHull.h"
#include "engraving/toolkit/Polygon2D.h"
#include "engraving/toolkit/PolygonClip.h"

namespace {

constexpr double kTol = 1e-12;

Polygon2D Square(double x0, double y0, double side) {
    return {{x0, y0}, {x0 + side, y0}, {x0 + side, y0 + side}, {x0, y0 + side}};
}

Polygon2D Reversed(Polygon2D p) {
    std::reverse(p.begin(), p.end());
    return p;
}

// L-shaped hexagon: a 2 × 2 square without its upper right quarter.
const Polygon2D kL = {{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}};

// True when b is a cyclic rotation of a (same orientation), within tolerance.
bool SameCycle(const Polygon2D& a, const Polygon2D& b, double tol = 1e-12) {
    if (a.size() != b.size()) return false;
    const size_t n = a.size();
    for (size_t shift = 0; shift < n; ++shift) {
        bool all = true;
        for (size_t i = 0; i < n && all; ++i) {
            const Point2D& p = a[i];
            const Point2D& q = b[(i + shift) % n];
            all = std::fabs(p.x - q.x) <= tol && std::fabs(p.y - q.y) <= tol;
        }
        if (all) return true;
    }
    return false;
}

double TotalArea(const std::vector<Triangle2D>& tris) {
    double sum = 0.0;
    for (const Triangle2D& t : tris) sum += PolygonSignedArea(Polygon2D(t.begin(), t.end()));
    return sum;
}

}  // namespace

TEST(PolygonTest, SignedAreaFollowsOrientation) {
    EXPECT_NEAR(PolygonSignedArea(Square(0, 0, 1)), 1.0, kTol);
    EXPECT_NEAR(PolygonSignedArea(Reversed(Square(0, 0, 1))), -1.0, kTol);
    EXPECT_NEAR(PolygonSignedArea(kL), 3.0, kTol);
    EXPECT_EQ(PolygonSignedArea({}), 0.0);
}

TEST(PolygonTest, InsideTests) {
    const Polygon2D sq = Square(0, 0, 1);
    struct Case {
        double x, y;
        bool parity, convex;
        const char* what;
    };
    const Case cases[] = {
        {0.5, 0.5, true, true, "centre"},
        {0.0, 0.5, true, true, "on the left edge: parity counts it inside"},
        {1.0, 0.5, false, true, "on the right edge: parity strict, convex within 1e-9"},
        {0.5, 0.0, true, true, "on the bottom edge: half-open y rule keeps it"},
        {0.5, 1.0, false, true, "on the top edge: half-open y rule drops it"},
        {0.5, -1e-10, false, true, "1e-10 below: convex test tolerates it"},
        {0.5, -1e-8, false, false, "1e-8 below: rejected"},
        {1.0 + 1e-10, 0.5, false, true, "1e-10 right: tolerated"},
        {1.0 + 1e-8, 0.5, false, false, "1e-8 right: rejected"},
        {2.0, 2.0, false, false, "far outside"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PointInPolygon(c.x, c.y, sq), c.parity) << c.what;
        EXPECT_EQ(PointInConvexPolygon(c.x, c.y, sq), c.convex) << c.what;
    }
    // The parity test handles non-convex outlines: the L's missing corner is outside.
    EXPECT_FALSE(PointInPolygon(1.5, 1.5, kL));
    EXPECT_TRUE(PointInPolygon(0.5, 1.5, kL));
    EXPECT_FALSE(PointInPolygon(0.5, 0.5, {}));
    EXPECT_TRUE(PointInConvexPolygon(5.0, 5.0, {}));
}

TEST(PolygonTest, DistanceToBoundary) {
    const Polygon2D sq = Square(0, 0, 1);
    EXPECT_NEAR(DistanceToBoundary(0.5, 0.5, sq), 0.5, kTol);
    EXPECT_NEAR(DistanceToBoundary(2.0, 0.5, sq), 1.0, kTol);
    EXPECT_NEAR(DistanceToBoundary(2.0, 2.0, sq), std::sqrt(2.0), kTol);
    // A repeated vertex (zero-length edge) must not divide by zero.
    const Polygon2D dup = {{0, 0}, {0, 0}, {1, 0}, {1, 1}, {0, 1}};
    EXPECT_NEAR(DistanceToBoundary(0.5, 0.25, dup), 0.25, kTol);
    EXPECT_TRUE(std::isinf(DistanceToBoundary(0.0, 0.0, {})));
}

TEST(PolygonTest, ClipHalfPlaneKeepsTheNegativeSide) {
    const Polygon2D left = ClipHalfPlane(Square(0, 0, 1), {0.5, 0}, {1, 0}, 1e-9);
    EXPECT_TRUE(SameCycle(left, {{0, 0}, {0.5, 0}, {0.5, 1}, {0, 1}}));
    // Whole polygon kept, whole polygon dropped, empty input.
    EXPECT_EQ(ClipHalfPlane(Square(0, 0, 1), {2, 0}, {1, 0}, 0.0).size(), 4u);
    EXPECT_TRUE(ClipHalfPlane(Square(0, 0, 1), {-1, 0}, {1, 0}, 0.0).empty());
    EXPECT_TRUE(ClipHalfPlane({}, {0, 0}, {1, 0}, 0.0).empty());
}

TEST(PolygonTest, ClipConvexIgnoresClipOrientation) {
    const Polygon2D subject = Square(0, 0, 2);
    const Polygon2D window = Square(1, 1, 2);
    const Point2D ref{2, 2};
    const Polygon2D ccw = ClipConvex(subject, window, ref);
    const Polygon2D cw = ClipConvex(subject, Reversed(window), ref);
    EXPECT_NEAR(PolygonSignedArea(ccw), 1.0, kTol);
    EXPECT_TRUE(SameCycle(ccw, cw));
    EXPECT_TRUE(ClipConvex(subject, Square(5, 5, 1), {5.5, 5.5}).empty());
}

TEST(PolygonTest, TriangulateLShapeEitherOrientation) {
    for (const Polygon2D& poly : {kL, Reversed(kL)}) {
        const auto tris = TriangulatePolygon(poly);
        ASSERT_EQ(tris.size(), 4u);
        EXPECT_NEAR(TotalArea(tris), 3.0, kTol);  // every triangle counter-clockwise
        for (const Triangle2D& t : tris) {
            const Point2D c{(t[0].x + t[1].x + t[2].x) / 3, (t[0].y + t[1].y + t[2].y) / 3};
            EXPECT_TRUE(PointInPolygon(c.x, c.y, kL));
        }
    }
    EXPECT_TRUE(TriangulatePolygon({{0, 0}, {1, 0}}).empty());
    EXPECT_EQ(TriangulatePolygon(Square(0, 0, 1)).size(), 2u);
}

TEST(PolygonTest, ClipToPolygonCutsAlongTheL) {
    // The square over the L's missing corner keeps only the three L quarters.
    const auto pieces = ClipToPolygon(Square(0.5, 0.5, 1), kL);
    double area = 0.0;
    for (const Polygon2D& p : pieces) {
        EXPECT_GE(p.size(), 3u);
        area += std::fabs(PolygonSignedArea(p));
    }
    EXPECT_NEAR(area, 0.75, 1e-12);
    EXPECT_TRUE(ClipToPolygon(Square(5, 5, 1), kL).empty());
    EXPECT_TRUE(ClipToPolygon(Square(0, 0, 1), {{0, 0}, {1, 1}}).empty());
}

TEST(PolygonTest, UnionOutlinesMergesAlongSharedEdges) {
    // Two squares sharing an edge: one outline of six points (collinear ones stay).
    const auto shared = UnionOutlines({Square(0, 0, 1), Square(1, 0, 1)}, 1e-4);
    ASSERT_EQ(shared.size(), 1u);
    EXPECT_EQ(shared[0].size(), 6u);
    EXPECT_NEAR(PolygonSignedArea(shared[0]), 2.0, kTol);
    // Touching at a corner only: two outlines.
    EXPECT_EQ(UnionOutlines({Square(0, 0, 1), Square(1, 1, 1)}, 1e-4).size(), 2u);
    // Vertices within the quantum weld: a 2e-5 mm gap is closed.
    const auto welded = UnionOutlines({Square(0, 0, 1), Square(1.00002, 0, 1)}, 1e-4);
    EXPECT_EQ(welded.size(), 1u);
    // The pieces of a clip put back together give the clipped area back.
    const auto pieces = ClipToPolygon(Square(-1, -1, 4), kL);
    const auto outlines = UnionOutlines(pieces, 1e-4);
    ASSERT_EQ(outlines.size(), 1u);
    EXPECT_NEAR(PolygonSignedArea(outlines[0]), 3.0, 1e-12);
    // Fewer than two pieces come back unchanged.
    const auto single = UnionOutlines({kL}, 1e-4);
    ASSERT_EQ(single.size(), 1u);
    EXPECT_EQ(single[0].size(), kL.size());
}

TEST(PolygonTest, KeepDominantGroup) {
    const auto far = KeepDominantGroup({Square(100, 100, 1), Square(0, 0, 10)});
    ASSERT_EQ(far.size(), 1u);
    EXPECT_NEAR(PolygonSignedArea(far[0]), 100.0, kTol);
    // Centres 1.5 apart with sizes 1 + 1: 1.5 < 1.8, one group, both kept in order.
    const auto near = KeepDominantGroup({Square(0, 0, 1), Square(1.5, 0, 1)});
    ASSERT_EQ(near.size(), 2u);
    EXPECT_EQ(near[0][0].x, 0.0);
    // Two far groups: the one with the larger total wins even if its pieces are smaller.
    const auto groups = KeepDominantGroup(
        {Square(0, 0, 2), Square(50, 0, 1.5), Square(51.2, 0, 1.5), Square(50.6, 1.2, 1.5)});
    EXPECT_EQ(groups.size(), 3u);
    EXPECT_EQ(KeepDominantGroup({}).size(), 0u);
}

TEST(ConvexHull, InnerCollinearAndDuplicatePointsAreLeftOut) {
    struct Case {
        const char* name;
        Polygon2D points;
        Polygon2D hull;
    };
    const Case cases[] = {
        {"square with inner and edge points",
         {{0, 0}, {10, 10}, {10, 0}, {5, 5}, {0, 10}, {5, 0}, {0, 0}},
         {{0, 0}, {10, 0}, {10, 10}, {0, 10}}},
        {"collinear", {{0, 0}, {1, 1}, {2, 2}}, {{0, 0}, {2, 2}}},
        {"duplicates of two points", {{1, 1}, {1, 1}, {3, 1}}, {{1, 1}, {3, 1}}},
        {"triangle, any order", {{5, 9}, {0, 0}, {10, 0}}, {{0, 0}, {10, 0}, {5, 9}}},
    };
    for (const Case& c : cases) {
        const Polygon2D h = ConvexHullOfPoints(c.points);
        ASSERT_EQ(h.size(), c.hull.size()) << c.name;
        for (size_t k = 0; k < h.size(); ++k) {
            EXPECT_EQ(h[k].x, c.hull[k].x) << c.name;
            EXPECT_EQ(h[k].y, c.hull[k].y) << c.name;
        }
    }
}
