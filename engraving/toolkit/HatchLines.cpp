/*
 * Cuts one hatch line into pieces owned by regions, then shifts the inner borders with the hash
 * from HatchFrame. For Voronoi cells in mm, BuildCellHatchSegments selects nearby cells, breaks
 * the line at centroid bisectors, assigns each interval to the nearest centroid and passes the
 * joined intervals to ShiftedBorders. The two texture builders instead share SplitOverGrid, which
 * walks depth-grid cells and asks a callback for the region at each world position;
 * ShiftGridBorders then moves the borders. Both routes leave the far end of the line in place and
 * drop pieces that the shifts have emptied.
 */
#include "engraving/toolkit/HatchLines.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <set>
#include <tuple>

namespace {

// Scales a hash read as a signed 32-bit integer to [-1, 1).
constexpr double kTwoPowMinus31 = 1.0 / 2147483648.0;

// Removes pieces that the border shifts left empty, so every piece keeps
// t0 < t1 and the pieces stay in line order.
void DropEmptyPieces(std::vector<LinePiece>& out) {
    // The negated comparison also removes a piece whose parameters are NaN.
    out.erase(std::remove_if(out.begin(), out.end(),
                             [](const LinePiece& p) { return !(p.t1 > p.t0 + 1e-12); }),
              out.end());
}

// Grid cell walk from (c0, r0) to (c1, r1), end included (Bresenham).
template <typename Visit>
void WalkCells(int64_t c0, int64_t r0, int64_t c1, int64_t r1, Visit&& visit) {
    // dr is kept negative so that one error term serves both axes.
    const int64_t dc = std::llabs(c1 - c0), dr = -std::llabs(r1 - r0);
    const int64_t sc = c0 < c1 ? 1 : -1, sr = r0 < r1 ? 1 : -1;
    int64_t err = dc + dr;
    int64_t c = c0, r = r0;
    for (;;) {
        // Checked before stepping, so a line that starts and ends in one cell still gets a single
        // visit.
        const bool last = c == c1 && r == r1;
        visit(c, r, last);
        if (last) break;
        // Both tests use the same e2, so a pass may step diagonally, and cells the line merely
        // clips can be left out. From (0, 0) to (4, 2) the visits are (0, 0), (1, 1), (2, 1), (3,
        // 2) and (4, 2).
        const int64_t e2 = 2 * err;
        if (e2 >= dr) {
            err += dr;
            c += sc;
        }
        if (e2 <= dc) {
            err += dc;
            r += sr;
        }
    }
}

// Border shift of the grid splits. A border is never moved past the end
// of the line, nor across a gap.
std::vector<LinePiece> ShiftGridBorders(const std::vector<LinePiece>& pieces,
                                        const LineJitter& jitter,
                                        const std::function<Point2D(int32_t)>& centreOf) {
    std::vector<LinePiece> out;
    out.reserve(pieces.size());
    // s is where the next piece will start and u the last accepted border. The list must not be
    // empty, which SplitOverGrid ensures by calling only with two or more pieces.
    double s = pieces.front().t0, u = s;
    const double tEnd = pieces.back().t1;
    for (size_t k = 0; k < pieces.size(); ++k) {
        const LinePiece& p = pieces[k];
        if (k + 1 == pieces.size()) {
            // The last piece keeps its own end. If an earlier border was capped at tEnd, this
            // piece has no length and DropEmptyPieces removes it.
            out.push_back({p.region, s, p.t1, p.gap});
            break;
        }
        double b = p.t1;
        if (!p.gap) {
            // The two region centres name the border. EdgeJitter ignores their order, so lines
            // crossing it in opposite directions use the same key.
            const Point2D a = centreOf(p.region), n = centreOf(pieces[k + 1].region);
            b += EdgeJitter(a.x, a.y, n.x, n.y, jitter.length, jitter.amplitude, jitter.lineNo,
                            jitter.seed);
        }
        b = std::min(b, tEnd);
        // A border that does not get past the previous one is skipped and its piece goes to the
        // next region. With borders 0.50 and 0.51 shifted to 0.52 and 0.49, the middle piece
        // vanishes and the following one starts at 0.52.
        if (b > u + 1e-12) {
            out.push_back({p.region, s, b, p.gap});
            s = u = b;
        }
    }
    DropEmptyPieces(out);
    return out;
}

// The texture splits: runs of grid cells of one region along the line, then
// the border shift. `regionOf` maps a world position to a region index and
// `centreOf` gives the point pair that names a border.
std::vector<LinePiece> SplitOverGrid(double ox, double oy, double dx, double dy, double t0,
                                     double t1, const DepthGrid& grid, double gapDist,
                                     const LineJitter& jitter,
                                     const std::function<int32_t(double, double)>& regionOf,
                                     const std::function<Point2D(int32_t)>& centreOf) {
    std::vector<LinePiece> pieces;
    // Squared length of the direction in grid cells, the divisor when cell centres are projected
    // below; a near-zero direction is therefore rejected first.
    const double dd = dx * dx + dy * dy;
    if (!(t1 - t0 >= 1e-12) || !(dd >= 1e-18)) return pieces;
    if (grid.heights.empty() || grid.posX.empty() || grid.posY.empty()) return pieces;
    if (grid.width <= 0 || grid.height <= 0) return pieces;
    const size_t cellCount = static_cast<size_t>(grid.width) * static_cast<size_t>(grid.height);
    if (grid.heights.size() < cellCount || grid.posX.size() < cellCount ||
        grid.posY.size() < cellCount)
        return pieces;  // inconsistent grid: never read past its layers

    // Cell c is centred on the integer c, so adding 0.5 and taking the floor picks the nearest
    // centre: column position 2.7 becomes 3.2 and lands in cell 3.
    const double ax = ox + t0 * dx + 0.5, ay = oy + t0 * dy + 0.5;
    const double bx = ox + t1 * dx + 0.5, by = oy + t1 * dy + 0.5;
    // Casting a non-finite or huge double to an integer is undefined, so such lines give no
    // pieces.
    for (double v : {ax, ay, bx, by})
        if (!std::isfinite(v) || std::fabs(v) > 1e9) return pieces;
    const int64_t c0 = static_cast<int64_t>(std::floor(ax)),
                  r0 = static_cast<int64_t>(std::floor(ay));
    const int64_t c1 = static_cast<int64_t>(std::floor(bx)),
                  r1 = static_cast<int64_t>(std::floor(by));

    // Compared with squared distances to avoid a root: gapDist 0.05 gives a limit of 0.2 mm,
    // stored as 0.04. The value -1 switches the gap test off.
    const double gap2 = gapDist > 1e-9 ? (4.0 * gapDist) * (4.0 * gapDist) : -1.0;
    bool havePrev = false, haveRun = false;
    double prevX = 0, prevY = 0;
    int32_t runRegion = 0;
    double runStart = 0;
    WalkCells(c0, r0, c1, r1, [&](int64_t c, int64_t r, bool) {
        if (c < 0 || r < 0 || c >= grid.width || r >= grid.height) return;
        const size_t idx =
            static_cast<size_t>(r) * static_cast<size_t>(grid.width) + static_cast<size_t>(c);
        // Empty cells neither end the run nor reset the previous position. A run therefore
        // continues across a hole, and the jump is measured between the filled cells on either
        // side of it.
        if (grid.heights[idx] == EmptyHeight) return;
        const double X = grid.posX[idx], Y = grid.posY[idx];
        const int32_t region = regionOf(X, Y);
        bool acrossGap = false;
        if (gap2 > 0 && havePrev) {
            const double ddx = X - prevX, ddy = Y - prevY;
            acrossGap = ddx * ddx + ddy * ddy > gap2;
        }
        havePrev = true;
        prevX = X;
        prevY = Y;
        // Projects the cell centre onto the line to get its t. With origin (0, 0) and direction
        // (10, 0), column 3 gives 30 / 100 = 0.3. The clamp is needed because the centre of an end
        // cell can project just outside [t0, t1].
        double tc = ((static_cast<double>(c) - ox) * dx + (static_cast<double>(r) - oy) * dy) / dd;
        tc = std::clamp(tc, t0, t1);
        if (!haveRun) {
            haveRun = true;
            runRegion = region;
            runStart = tc;
        } else if (region != runRegion) {
            // The old run ends where the first cell of the new region projects, and the new run
            // starts at that same t, so no space opens between them. The gap flag describes this
            // border only; a jump inside one region leaves no mark.
            if (tc > runStart + 1e-12) pieces.push_back({runRegion, runStart, tc, acrossGap});
            runRegion = region;
            runStart = tc;
        }
    });
    // The final run is extended to t1, even over empty cells at the end, and has no border after
    // it that could be a gap.
    if (haveRun && t1 > runStart + 1e-12) pieces.push_back({runRegion, runStart, t1, false});

    if (!(jitter.amplitude > 1e-9) || !(jitter.length > 1e-12) || pieces.size() < 2) return pieces;
    return ShiftGridBorders(pieces, jitter, centreOf);
}

}  // namespace

int32_t NearestCentroidCell(double x, double y, const std::vector<VoronoiCell>& cells) {
    double best = 1e300;
    int32_t index = 0;
    for (size_t i = 0; i < cells.size(); ++i) {
        const double ddx = cells[i].cx - x, ddy = cells[i].cy - y;
        const double d = ddx * ddx + ddy * ddy;
        // On a near tie the lower index wins, so a position midway between two centroids gets the
        // same owner on every call. OwnedPieces applies the same rule.
        if (best - 1e-9 > d) {
            best = d;
            index = static_cast<int32_t>(i);
        }
    }
    return index;
}

CellAdjacency BuildCellAdjacency(const std::vector<VoronoiCell>& cells) {
    CellAdjacency adj(cells.size());
    if (cells.size() < 2) return adj;
    // Records are (x, y, cell) in units of 0.0001 mm, so that sorting brings together the cells
    // that touch one vertex. 1.23456 and 1.23461 mm both become 12346 and count as the same point.
    std::vector<std::tuple<long long, long long, int32_t>> recs;
    for (size_t i = 0; i < cells.size(); ++i) {
        bool havePrev = false;
        long long px = 0, py = 0;
        for (const Point2D& p : cells[i].outline) {
            if (!std::isfinite(p.x) || !std::isfinite(p.y)) continue;
            const long long X = std::llround(p.x * 10000.0), Y = std::llround(p.y * 10000.0);
            if (havePrev && X == px && Y == py) continue;
            recs.emplace_back(X, Y, static_cast<int32_t>(i));
            havePrev = true;
            px = X;
            py = Y;
        }
    }
    std::sort(recs.begin(), recs.end());
    std::vector<std::set<int32_t>> sets(cells.size());
    for (size_t a = 0; a < recs.size();) {
        size_t b = a;
        std::vector<int32_t> run;
        while (b < recs.size() && std::get<0>(recs[b]) == std::get<0>(recs[a]) &&
               std::get<1>(recs[b]) == std::get<1>(recs[a])) {
            const int32_t c = std::get<2>(recs[b]);
            // Sorting also puts repeats of a cell side by side, so comparing with the last entry
            // catches an outline that returns to its first vertex.
            if (run.empty() || run.back() != c) run.push_back(c);  // sorted by cell within a run
            ++b;
        }
        // Every pair meeting at the vertex is linked in both directions, including cells that
        // touch only at a corner. BisectorBreaks relies on this symmetry when it looks at a pair
        // from the lower index alone.
        for (size_t i = 0; i < run.size(); ++i)
            for (size_t j = i + 1; j < run.size(); ++j) {
                sets[static_cast<size_t>(run[i])].insert(run[j]);
                sets[static_cast<size_t>(run[j])].insert(run[i]);
            }
        a = b;
    }
    // The sets drop neighbours found through several shared vertices and hand them over in
    // ascending order.
    for (size_t i = 0; i < cells.size(); ++i) adj[i].assign(sets[i].begin(), sets[i].end());
    return adj;
}

namespace {

// The line P0 + t·(dx, dy), t in [0, 1], of length L (mm).
struct CellLine {
    double x0 = 0.0, y0 = 0.0, x1 = 0.0, y1 = 0.0;
    // (dx, dy) is the full vector P1 - P0, not a unit vector, so distances computed with it must
    // be divided by L.
    double dx = 0.0, dy = 0.0, L = 0.0;
};

// Cells whose centroid lies within R of the line can own a part of it; R is
// 1.5 times the largest half-diagonal (all cells when that is 0). Fills
// each cell's distance to the line and the candidates. Returns whether
// every cell counts.
bool CandidateCells(const CellLine& g, const std::vector<VoronoiCell>& cells, double& R,
                    std::vector<double>& distances, std::vector<int32_t>& candidates) {
    const size_t n = cells.size();
    R = 0.0;
    for (const VoronoiCell& c : cells)
        R = std::max(R, std::sqrt(c.halfW * c.halfW + c.halfH * c.halfH));
    // Half sizes of 3 and 4 mm give a half-diagonal of 5 and so R = 7.5 mm.
    R *= 1.5;
    const bool all = R <= 1e-9;
    distances.assign(n, 0.0);
    candidates.clear();
    for (size_t i = 0; i < n; ++i) {
        // This is the distance to the endless line through the segment, so cells beyond its ends
        // can qualify too. For a line of no length the distances stay 0 and every cell is a
        // candidate.
        if (!all && g.L > 1e-12)
            distances[i] =
                std::fabs((cells[i].cx - g.x0) * g.dy - (cells[i].cy - g.y0) * g.dx) / g.L;
        if (all || distances[i] <= R) candidates.push_back(static_cast<int32_t>(i));
    }
    return all;
}

// Break parameters: 0, 1 and where the line crosses the bisector of two
// candidate cells (neighbours only, when an adjacency is given), sorted,
// nearly equal ones merged.
void BisectorBreaks(const CellLine& g, const std::vector<VoronoiCell>& cells, bool all, double R,
                    const std::vector<double>& distances, const std::vector<int32_t>& candidates,
                    const CellAdjacency& adjacency, std::vector<double>& breaks) {
    const size_t n = cells.size();
    breaks.clear();
    breaks.push_back(0.0);
    breaks.push_back(1.0);
    auto addBisector = [&](size_t i, size_t j) {
        const double t = BisectorParam(g.x0, g.y0, g.dx, g.dy, cells[i].cx, cells[i].cy,
                                       cells[j].cx, cells[j].cy);
        // Ends are already in the list, and the -1.0 that BisectorParam returns for a parallel
        // line is filtered out here as well.
        if (t > 1e-12 && t < 0.999999999999) breaks.push_back(t);
    };
    // An adjacency whose size does not match the cells is ignored in favour of comparing all
    // pairs, since its indices would not correspond.
    const bool useAdjacency = !adjacency.empty() && adjacency.size() == n;
    for (int32_t ci : candidates) {
        const size_t i = static_cast<size_t>(ci);
        if (!useAdjacency) {
            for (size_t j = i + 1; j < n; ++j)
                if (all || distances[j] <= R) addBisector(i, j);
        } else {
            for (int32_t cj : adjacency[i]) {
                if (cj < 0 || static_cast<size_t>(cj) >= n) continue;
                const size_t j = static_cast<size_t>(cj);
                // Taking only j > i adds each pair once.
                if (j > i && (all || distances[j] <= R)) addBisector(i, j);
            }
        }
    }
    std::sort(breaks.begin(), breaks.end());
    size_t kept = 1;
    // Compacts the sorted list in place, keeping the first of each close group: 0, 0.4,
    // 0.40000000005, 1 becomes 0, 0.4, 1. Where several cells meet at a point, their bisectors
    // cross the line at almost the same t.
    for (size_t k = 1; k < breaks.size(); ++k)
        if (breaks[k] > breaks[kept - 1] + 1e-10) breaks[kept++] = breaks[k];
    breaks.resize(kept);
}

// Owner of each interval between breaks: the candidate nearest to its
// midpoint (any cell when there is no candidate); neighbouring intervals of
// one owner are joined.
void OwnedPieces(const CellLine& g, const std::vector<VoronoiCell>& cells,
                 const std::vector<int32_t>& candidates, const std::vector<double>& breaks,
                 std::vector<RawLinePiece>& rawPieces) {
    for (size_t k = 0; k + 1 < breaks.size(); ++k) {
        const double ta = breaks[k], tb = breaks[k + 1];
        if (tb - ta < 1e-12) continue;
        // At a break two centroids are equally far away, so ownership is decided at the midpoint.
        // This works only if no change of owner lies inside the interval, which is why
        // BisectorBreaks must not miss a relevant bisector.
        const double tm = (ta + tb) * 0.5;
        const double mx = g.x0 + tm * g.dx, my = g.y0 + tm * g.dy;
        int32_t owner = 0;
        if (candidates.empty()) {
            owner = NearestCentroidCell(mx, my, cells);
        } else {
            double best = 1e300;
            for (int32_t ci : candidates) {
                const double ddx = cells[ci].cx - mx, ddy = cells[ci].cy - my;
                const double d = ddx * ddx + ddy * ddy;
                if (best - 1e-9 > d) {
                    best = d;
                    owner = ci;
                }
            }
        }
        // Many breaks belong to bisectors of cells that are not nearest there, so the owner stays
        // the same on both sides. Joining leaves neighbouring raw pieces with different owners, as
        // ShiftedBorders needs to name a border by two centroids.
        if (!rawPieces.empty() && rawPieces.back().region == owner)
            rawPieces.back().t1 = tb;
        else
            rawPieces.push_back({owner, ta, tb, -1, -1});
    }
}

// Border shift. Short inner pieces are shared out between their
// neighbours; no border moves past the end of the line.
std::vector<LinePiece> ShiftedBorders(const CellLine& g, const std::vector<VoronoiCell>& cells,
                                      double amplitude, int32_t lineNo, int32_t seed,
                                      const std::vector<RawLinePiece>& rawPieces) {
    std::vector<LinePiece> out;
    const double L = g.L;
    // Unsigned arithmetic lets a negative seed or line number wrap in a defined way.
    const uint32_t mix =
        static_cast<uint32_t>(seed) * 7919u + static_cast<uint32_t>(lineNo) * 31337u;
    // Twice the amplitude, expressed in t. With amplitude 0 this is 0, the shifts are 0 too, and
    // the raw borders pass through unchanged.
    const double shortT = L > 1e-12 ? 2.0 * amplitude / L : 0.0;
    const double tEnd = rawPieces.back().t1;
    double s = rawPieces.front().t0, u = s;
    for (size_t k = 0; k < rawPieces.size(); ++k) {
        const RawLinePiece& p = rawPieces[k];
        if (k + 1 == rawPieces.size()) {
            out.push_back({p.region, s, p.t1, false});
            break;
        }
        const VoronoiCell& a = cells[static_cast<size_t>(p.region)];
        const VoronoiCell& b2 = cells[static_cast<size_t>(rawPieces[k + 1].region)];
        double b = p.t1 + EdgeJitter(a.cx, a.cy, b2.cx, b2.cy, L, amplitude, lineNo, seed);
        b = std::min(b, tEnd);
        // The border did not get past the last accepted one. s stays put, so the next piece also
        // takes this stretch.
        if (!(b > u + 1e-12)) continue;
        if (k > 0 && !out.empty() && p.t1 - p.t0 < shortT) {
            // Adding 1 lets region 0 contribute to the hash as well.
            uint32_t h = (static_cast<uint32_t>(p.region) + 1u) * 0x9E3779B1u ^ mix;
            h = HatchMix32(h);
            h ^= h >> 15;
            // Midpoint plus up to half the piece's length either way, so the point stays inside
            // the raw piece. For [0.40, 0.42] and a scaled hash of -0.5 it is 0.41 - 0.005 =
            // 0.405: the last piece written now ends there and the next one starts there.
            s = (p.t0 + p.t1) * 0.5 +
                static_cast<double>(static_cast<int32_t>(h)) * kTwoPowMinus31 * (p.t1 - p.t0) * 0.5;
            out.back().t1 = s;
        } else {
            out.push_back({p.region, s, b, false});
            s = b;
        }
        u = b;
    }
    DropEmptyPieces(out);
    return out;
}

}  // namespace

std::vector<LinePiece> BuildCellHatchSegments(
    double x0, double y0, double x1, double y1, const std::vector<VoronoiCell>& cells,
    double amplitude, int32_t lineNo, int32_t seed, std::vector<RawLinePiece>& rawPieces,
    std::vector<double>& breaks, std::vector<double>& distances, std::vector<int32_t>& candidates,
    const CellAdjacency& adjacency) {
    // OwnedPieces joins onto the last entry, so leftovers from the previous line must be cleared
    // first.
    rawPieces.clear();
    if (cells.empty()) return {};
    CellLine g{x0, y0, x1, y1, x1 - x0, y1 - y0, 0.0};
    g.L = std::hypot(g.dx, g.dy);

    double R = 0.0;
    // These steps depend on each other's output: the candidates and R limit the bisectors, and the
    // breaks bound the intervals that get owners. A line of zero length passes through as one
    // piece [0, 1].
    const bool all = CandidateCells(g, cells, R, distances, candidates);
    BisectorBreaks(g, cells, all, R, distances, candidates, adjacency, breaks);
    OwnedPieces(g, cells, candidates, breaks, rawPieces);
    if (rawPieces.empty()) return {};

    if (amplitude > 1e-9) {
        for (RawLinePiece& p : rawPieces) {
            double te = 0, tx = 1;
            int32_t ee = -1, xe = -1;
            // Clips the whole line, not just the piece, against the owner's outline. The edges are
            // recorded in rawPieces for the caller; ShiftedBorders does not read them, and they
            // stay -1 if the line misses the outline.
            if (ClipSegmentConvex(x0, y0, x1, y1, cells[static_cast<size_t>(p.region)].outline, te,
                                  tx, ee, xe)) {
                p.enterEdge = ee;
                p.exitEdge = xe;
            }
        }
    }
    return ShiftedBorders(g, cells, amplitude, lineNo, seed, rawPieces);
}

std::vector<LinePiece> BuildRegionLineSegments(double ox, double oy, double dx, double dy,
                                               double t0, double t1, const DepthGrid& grid,
                                               const std::vector<VoronoiCell>& cells,
                                               double gapDist, const LineJitter& jitter) {
    // NearestCentroidCell returns 0 for an empty list, which the centroid lookup below would then
    // use as an index.
    if (cells.empty()) return {};
    return SplitOverGrid(
        ox, oy, dx, dy, t0, t1, grid, gapDist, jitter,
        [&](double X, double Y) { return NearestCentroidCell(X, Y, cells); },
        [&](int32_t r) {
            return Point2D{cells[static_cast<size_t>(r)].cx, cells[static_cast<size_t>(r)].cy};
        });
}

std::vector<LinePiece> BuildBandLineSegments(double ox, double oy, double dx, double dy, double t0,
                                             double t1, const DepthGrid& grid, double areaCx,
                                             double areaCy, const std::vector<BandCell>& bands,
                                             double gapDist, const LineJitter& jitter) {
    if (bands.empty()) return {};
    auto regionOf = [&](double X, double Y) {
        // Band centres are relative to the work-area centre, so the world position is moved into
        // that frame before comparing.
        const double qx = X - areaCx, qy = Y - areaCy;
        for (size_t i = 0; i < bands.size(); ++i) {
            const BandCell& b = bands[i];
            // The tolerance makes a shared edge belong to both cells, and the lower index wins.
            if (std::fabs(qx - b.cx) - b.halfW <= 1e-9 && std::fabs(qy - b.cy) - b.halfH <= 1e-9)
                return static_cast<int32_t>(i);
        }
        double best = 0;
        int32_t index = 0;
        for (size_t i = 0; i < bands.size(); ++i) {
            const BandCell& b = bands[i];
            // Distance to the rectangle rather than to its centre, zero along an axis where the
            // point is within the half size. For half sizes 5 and 2 about the origin, the point
            // (8, 6) gives 3 and 4, so d = 25.
            const double ex = std::max(0.0, std::fabs(qx - b.cx) - b.halfW);
            const double ey = std::max(0.0, std::fabs(qy - b.cy) - b.halfH);
            const double d = ex * ex + ey * ey;
            if (i == 0 || d < best - 1e-12) {
                best = d;
                index = static_cast<int32_t>(i);
            }
        }
        return index;
    };
    return SplitOverGrid(ox, oy, dx, dy, t0, t1, grid, gapDist, jitter, regionOf, [&](int32_t r) {
        return Point2D{bands[static_cast<size_t>(r)].cx, bands[static_cast<size_t>(r)].cy};
    });
}
