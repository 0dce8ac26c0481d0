// Hull, densify, simplify and both polygon offsets.
#include <gtest/gtest.h>

#include <cmath>

#include "engraving/geomcore/PolygonOffset.h"

namespace {

constexpr double kEps = 1e-9;
constexpr double kPi = 3.14159265358979323846;

const Polygon2D kSquare10 = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};  // counter-clockwise

Polygon2D Reversed(Polygon2D p) {
    std::reverse(p.begin(), p.end());
    return p;
}

void ExpectPoints(const Polygon2D& got, const Polygon2D& want, double tol) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_NEAR(got[i].x, want[i].x, tol) << "point " << i;
        EXPECT_NEAR(got[i].y, want[i].y, tol) << "point " << i;
    }
}

TEST(PolygonOffset, DensifySplitsLongEdgesEvenly) {
    const Polygon2D dense = DensifyPolygon(kSquare10, 0.5);
    ASSERT_EQ(dense.size(), 80u);  // 20 per side, corners once
    for (size_t i = 0; i < dense.size(); ++i) {
        const Point2D& a = dense[i];
        const Point2D& b = dense[(i + 1) % dense.size()];
        EXPECT_NEAR(std::hypot(b.x - a.x, b.y - a.y), 0.5, 1e-12);
    }
    EXPECT_EQ(DensifyPolygon(kSquare10, 0.0).size(), 4u);
    EXPECT_EQ(DensifyPolygon(kSquare10, 20.0).size(), 4u);
}

TEST(PolygonOffset, SimplifyDropsNearPointsButNeverDegenerates) {
    const Polygon2D noisy = {{0, 0}, {0.0005, 0}, {10, 0}, {10, 10}, {0, 10}, {0.0002, 0.0003}};
    ExpectPoints(SimplifyPolygon(noisy, 0.001), kSquare10, 0.0);
    const Polygon2D tiny = {{0, 0}, {0.0004, 0}, {0, 0.0004}};
    ExpectPoints(SimplifyPolygon(tiny, 0.001), tiny, 0.0);  // would leave 1 point: unchanged
}

TEST(PolygonOffset, PerimeterIncludesClosingEdge) {
    EXPECT_NEAR(PolygonPerimeter(kSquare10), 40.0, kEps);
    EXPECT_EQ(PolygonPerimeter({}), 0.0);
}

TEST(PolygonOffset, GeometricOffsetIsMitredAndSignedByOrientation) {
    ExpectPoints(OffsetPolygonGeo(kSquare10, 5.0), {{-5, -5}, {15, -5}, {15, 15}, {-5, 15}}, kEps);
    ExpectPoints(OffsetPolygonGeo(kSquare10, -5.0), {{5, 5}, {5, 5}, {5, 5}, {5, 5}}, kEps);
    // Clockwise: the right-hand side is inside, so a positive distance shrinks.
    EXPECT_NEAR(std::abs(PolygonSignedArea(OffsetPolygonGeo(Reversed(kSquare10), 1.0))), 64.0,
                kEps);
    ExpectPoints(OffsetPolygonGeo(kSquare10, 1e-12), kSquare10, 0.0);
}

TEST(PolygonOffset, KernelOffsetRoundsConvexCornersBothOrientations) {
    // Grown by 1 with arcs: 100 + perimeter + pi (within the sampling deflection).
    const double grown = 100.0 + 40.0 + kPi;
    const struct {
        const char* name;
        Polygon2D poly;
        double d;
        double area;  // signed, mm²
    } cases[] = {
        {"ccw grows", kSquare10, 1.0, grown},
        {"ccw shrinks", kSquare10, -1.0, 64.0},
        {"cw shrinks for +d", Reversed(kSquare10), 1.0, -64.0},
        {"cw grows for -d", Reversed(kSquare10), -1.0, -grown},
    };
    for (const auto& c : cases) {
        const Polygon2D r = OffsetWireOcc(c.poly, c.d, 0.01);
        ASSERT_FALSE(r.empty()) << c.name;
        EXPECT_NEAR(PolygonSignedArea(r), c.area, 0.05) << c.name;  // keeps its orientation
    }
}

TEST(PolygonOffset, KernelOffsetGivesNothingBelowMinimumAreaAndOneWireOnly) {
    // A 1 x 1 square shrunk by 0.495 leaves 0.0001 mm²: empty, not tiny.
    const Polygon2D unit = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    EXPECT_TRUE(OffsetWireOcc(unit, -0.495, 0.01).empty());
    // A dumbbell (two 10 x 10 squares joined by a 0.4 wide neck) shrunk by
    // 0.3 splits in two; only the larger lobe comes back.
    const Polygon2D dumbbell = {{0, 0},   {10, 0},  {10, 4.8}, {20, 4.8}, {20, 0},  {32, 0},
                                {32, 12}, {20, 12}, {20, 5.2}, {10, 5.2}, {10, 10}, {0, 10}};
    const Polygon2D lobe = OffsetWireOcc(dumbbell, -0.3, 0.01);
    ASSERT_FALSE(lobe.empty());
    EXPECT_NEAR(PolygonSignedArea(lobe), 11.4 * 11.4, 0.05);
    for (const Point2D& p : lobe) EXPECT_GT(p.x, 19.0);
}

TEST(PolygonOffset, KernelOffsetLeavesDegenerateInputUnchanged) {
    const Polygon2D two = {{0, 0}, {1, 0}};
    ExpectPoints(OffsetWireOcc(two, 1.0, 0.01), two, 0.0);
    ExpectPoints(OffsetWireOcc(kSquare10, 0.0, 0.01), kSquare10, 0.0);
}

}  // namespace
