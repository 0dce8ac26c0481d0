/*
 * Builds the rotated frame in which hatch lines are laid out, clips a line against convex polygons
 * and moves the cut points by a repeatable hash. The initialisers all end in InitRadians, whose
 * ranges LineEnds then uses to place a line. ClipHatchToCellJittered joins the other half:
 * ClipSegmentConvex reports which edges were crossed, and EdgeJitter turns an edge's end points,
 * the line number and the seed into a shift. Positions pass between them as the parameter t of the
 * segment, so a shift in mm is divided by the segment's length.
 */
#include "engraving/toolkit/HatchFrame.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kPi = 3.14159265358979323846;

// round(v × 1000), half away from zero, as the 32-bit integer the hash works
// on (wrapping like the 32-bit arithmetic it feeds).
uint32_t QuantiseMicron(double v) {
    // Going through a signed 64-bit value keeps the reduction to 32 bits defined for negatives:
    // -0.002 mm becomes -2, stored as 4294967294, which EdgeJitter casts back to -2 when it orders
    // the points.
    return static_cast<uint32_t>(static_cast<uint64_t>(std::llround(v * 1000.0)));
}

}  // namespace

HatchFrame& HatchFrame::Init(double angleDeg, double margin, double minX, double maxX, double minY,
                             double maxY) {
    return InitRadians(angleDeg * kPi / 180.0, margin, minX, maxX, minY, maxY);
}

HatchFrame& HatchFrame::InitOver(double angleRad, double margin, const Polygon2D& outline) {
    double minX = 1e30, maxX = -1e30, minY = 1e30, maxY = -1e30;
    for (const Point2D& p : outline) {
        minX = std::min(minX, p.x);
        maxX = std::max(maxX, p.x);
        minY = std::min(minY, p.y);
        maxY = std::max(maxY, p.y);
    }
    return InitRadians(angleRad, margin, minX, maxX, minY, maxY);
}

void HatchFrame::LineEnds(double u, Point2D& p0, Point2D& p1) const {
    // Both axes are unit vectors, so the two ends lie exactly alongMax - alongMin mm apart
    // whatever the angle.
    p0 = {u * nrmX + alongMin * dirX, u * nrmY + alongMin * dirY};
    p1 = {u * nrmX + alongMax * dirX, u * nrmY + alongMax * dirY};
}

HatchFrame& HatchFrame::InitRadians(double a, double margin, double minX, double maxX, double minY,
                                    double maxY) {
    dirX = std::cos(a);
    dirY = std::sin(a);
    nrmX = -std::sin(a);
    nrmY = std::cos(a);
    // A projection onto a fixed axis reaches its extremes at corners, so four points suffice. At
    // 90 degrees, [0, 10] × [0, 4] with margin 1 gives offsets -10 to 0 and an along range of -1
    // to 5; the margin does not widen the offsets.
    const double cx[4] = {minX, minX, maxX, maxX};
    const double cy[4] = {minY, maxY, maxY, minY};
    offMin = 1e30;
    offMax = -1e30;
    alongMin = 1e30;
    alongMax = -1e30;
    for (int i = 0; i < 4; ++i) {
        double off = cx[i] * nrmX + cy[i] * nrmY;
        double along = cx[i] * dirX + cy[i] * dirY;
        offMin = std::min(offMin, off);
        offMax = std::max(offMax, off);
        alongMin = std::min(alongMin, along);
        alongMax = std::max(alongMax, along);
    }
    alongMin -= margin;
    alongMax += margin;
    return *this;
}

bool ClipSegmentConvex(double x0, double y0, double x1, double y1, const Polygon2D& polygon,
                       double& tEnter, double& tExit, int32_t& enterEdge, int32_t& exitEdge) {
    tEnter = 0.0;
    tExit = 1.0;
    enterEdge = -1;
    exitEdge = -1;
    const size_t n = polygon.size();
    if (n < 3) return false;
    const double dx = x1 - x0, dy = y1 - y0;
    for (size_t i = 0; i < n; ++i) {
        const Point2D& p = polygon[i];
        const Point2D& q = polygon[(i + 1) % n];
        const double ex = q.x - p.x, ey = q.y - p.y;
        // The signed side of P(t) relative to this edge is f + t·h, positive on the left, which is
        // inside. So h > 0 means the line is coming in through the edge and h < 0 that it is going
        // out.
        const double h = ex * dy - ey * dx;
        const double f = ex * (y0 - p.y) - ey * (x0 - p.x);
        // A repeated vertex gives an edge of zero length with h = f = 0, which passes here and
        // constrains nothing.
        if (std::fabs(h) < kHatchParallelEps) {
            if (f < -kHatchParamEps) return false;  // parallel and outside
        } else {
            // For the unit square and the segment (-1, 0.5) to (2, 0.5), the left edge has f = -1,
            // h = 3 and gives tEnter = 1/3; the right edge has f = 2, h = -3 and gives tExit =
            // 2/3.
            const double t = -f / h;
            if (h > 0) {
                if (t > tEnter) {
                    tEnter = t;
                    enterEdge = static_cast<int32_t>(i);
                }
            } else if (t < tExit) {
                tExit = t;
                exitEdge = static_cast<int32_t>(i);
            }
        }
        if (tEnter >= tExit - kHatchParallelEps) return false;
    }
    return tEnter < tExit;
}

double BisectorParam(double x0, double y0, double dx, double dy, double c1x, double c1y, double c2x,
                     double c2y) {
    // The t² terms of the two squared distances cancel, leaving a linear equation. From (0, 0)
    // along (10, 0) with centroids (2, 0) and (6, 0), k is 80 and the numerator 36 - 4 = 32, so t
    // = 0.4, or x = 4.
    const double k = 2.0 * ((c2x - c1x) * dx + (c2y - c1y) * dy);
    if (std::fabs(k) < kHatchParallelEps) return -1.0;
    return (c2x * c2x + c2y * c2y - c1x * c1x - c1y * c1y - 2.0 * x0 * (c2x - c1x) -
            2.0 * y0 * (c2y - c1y)) /
           k;
}

uint32_t HatchMix32(uint32_t v) {
    // Each step can be undone modulo 2^32, so different inputs never give the same result; the
    // unsigned type is needed for the wrapping.
    v = (v ^ 61u) ^ (v >> 16);
    v *= 9u;
    v ^= v >> 4;
    v *= 0x27D4EB2Du;
    return v;
}

double EdgeJitter(double ax, double ay, double bx, double by, double length, double amplitude,
                  int32_t lineNo, int32_t seed) {
    // Written as negated comparisons so that a NaN amplitude or length also returns 0.
    if (!(amplitude > 1e-9) || !(length >= 1e-12)) return 0.0;
    // Quantising a non-finite or enormous coordinate would be undefined.
    for (double v : {ax, ay, bx, by})
        if (!std::isfinite(v) || std::fabs(v) > 1e12) return 0.0;
    uint32_t Ax = QuantiseMicron(ax), Ay = QuantiseMicron(ay);
    uint32_t Bx = QuantiseMicron(bx), By = QuantiseMicron(by);
    // The same key whichever way round the border is given.
    const bool aFirst = static_cast<int32_t>(Ax) < static_cast<int32_t>(Bx) ||
                        (Ax == Bx && static_cast<int32_t>(Ay) <= static_cast<int32_t>(By));
    const uint32_t Fx = aFirst ? Ax : Bx, Fy = aFirst ? Ay : By;
    const uint32_t Sx = aFirst ? Bx : Ax, Sy = aFirst ? By : Ay;
    uint32_t k = (Fx * 1000003u) ^ (Fy * 15485863u) ^ (Sx * 32452843u) ^ (Sy * 49979687u);
    k ^= static_cast<uint32_t>(seed);
    // Widened before negation because the lowest 32-bit line number has no positive 32-bit
    // counterpart.
    const int64_t absLine = lineNo < 0 ? -static_cast<int64_t>(lineNo) : lineNo;
    const uint32_t m = static_cast<uint32_t>(absLine) + 1u;
    uint32_t x = HatchMix32(k) ^ HatchMix32(m);
    x ^= x >> 15;
    // Read as signed, x scales to [-1, 1). If that is 0.5, an amplitude of 0.2 mm on a 50 mm line
    // gives 0.002 in t, which is 0.1 mm.
    return static_cast<double>(static_cast<int32_t>(x)) * (1.0 / 2147483648.0) * amplitude / length;
}

bool ClipHatchToCellJittered(double x0, double y0, double x1, double y1, const Polygon2D& cell,
                             double& tEnter, double& tExit, double amplitude, int32_t lineNo,
                             int32_t seed, const Polygon2D* keyPolygon, const Polygon2D* outer) {
    tEnter = 0.0;
    tExit = 1.0;
    if (cell.size() < 3) return false;
    int32_t enterEdge = -1, exitEdge = -1;
    if (!ClipSegmentConvex(x0, y0, x1, y1, cell, tEnter, tExit, enterEdge, exitEdge)) return false;
    if (tEnter >= tExit - 1e-15) return false;
    const double len = std::hypot(x1 - x0, y1 - y0);
    if (amplitude <= 1e-9 || len < 1e-12) return true;

    bool enterOnOuter = false, exitOnOuter = false;
    if (outer != nullptr && !outer->empty()) {
        double oEnter = 0, oExit = 1;
        int32_t e1 = -1, e2 = -1;
        // The same segment is clipped, so both results share one parameter and can be compared
        // directly. If it misses the outer polygon, neither end counts as lying on it.
        if (ClipSegmentConvex(x0, y0, x1, y1, *outer, oEnter, oExit, e1, e2)) {
            enterOnOuter = std::fabs(tEnter - oEnter) < 1e-6;
            exitOnOuter = std::fabs(tExit - oExit) < 1e-6;
        }
    }
    const Polygon2D& key = keyPolygon != nullptr ? *keyPolygon : cell;
    const int32_t nk = static_cast<int32_t>(key.size());
    auto shiftOf = [&](int32_t edge, bool onOuter) {
        // The edge index comes from the clip against the cell but is looked up in the key polygon,
        // so that polygon must number its edges as the cell does. Indices past its end get no
        // shift.
        if (edge < 0 || onOuter || edge >= nk) return 0.0;
        const Point2D& a = key[static_cast<size_t>(edge)];
        const Point2D& b = key[static_cast<size_t>((edge + 1) % nk)];
        return EdgeJitter(a.x, a.y, b.x, b.y, len, amplitude, lineNo, seed);
    };
    const double vE = shiftOf(enterEdge, enterOnOuter);
    const double vX = shiftOf(exitEdge, exitOnOuter);
    // Tested before clamping: ends that the shifts have pushed past each other mean the piece is
    // gone.
    if (!(tExit + vX - 1e-12 > tEnter + vE)) return false;
    tEnter = std::clamp(tEnter + vE, 0.0, 1.0);
    tExit = std::clamp(tExit + vX, 0.0, 1.0);
    return tEnter < tExit - 1e-12;
}
