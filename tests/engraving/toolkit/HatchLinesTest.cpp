#include "engraving/toolkit/HatchLines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "support/PolygonFixtures.h"

namespace {

constexpr double kTol = 1e-9;

using testsupport::BoxCell;

struct Scratch {
    std::vector<RawLinePiece> raw;
    std::vector<double> breaks, distances;
    std::vector<int32_t> candidates;
};

std::vector<LinePiece> Split(double x0, double y0, double x1, double y1,
                             const std::vector<VoronoiCell>& cells, double amplitude, int lineNo,
                             const CellAdjacency& adj = {}) {
    Scratch s;
    return BuildCellHatchSegments(x0, y0, x1, y1, cells, amplitude, lineNo, 7, s.raw, s.breaks,
                                  s.distances, s.candidates, adj);
}

// Pieces cover [0, 1] without gap or overlap, in line order.
void ExpectCoversUnit(const std::vector<LinePiece>& pieces) {
    ASSERT_FALSE(pieces.empty());
    EXPECT_NEAR(pieces.front().t0, 0.0, kTol);
    EXPECT_NEAR(pieces.back().t1, 1.0, kTol);
    for (size_t i = 0; i < pieces.size(); ++i) {
        EXPECT_LT(pieces[i].t0, pieces[i].t1) << i;
        if (i > 0) {
            EXPECT_DOUBLE_EQ(pieces[i].t0, pieces[i - 1].t1) << i;
        }
    }
}

}  // namespace

TEST(HatchFrame, AxesAndRanges) {
    HatchFrame f;
    f.Init(90.0, 2.0, -10, 10, -5, 5);
    EXPECT_NEAR(f.dirX, 0.0, kTol);
    EXPECT_NEAR(f.dirY, 1.0, kTol);
    EXPECT_NEAR(f.nrmX, -1.0, kTol);
    EXPECT_NEAR(f.nrmY, 0.0, kTol);
    EXPECT_NEAR(f.offMin, -10.0, kTol);  // offsets across the lines span x
    EXPECT_NEAR(f.offMax, 10.0, kTol);
    EXPECT_NEAR(f.alongMin, -7.0, kTol);  // along y, widened by the margin
    EXPECT_NEAR(f.alongMax, 7.0, kTol);
}

TEST(ClipSegmentConvex, EntryExitAndEdges) {
    const Polygon2D sq = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    double te, tx;
    int32_t ee, xe;
    // Left to right through the square: enters by edge 3 (x = 0), leaves by edge 1.
    ASSERT_TRUE(ClipSegmentConvex(-1, 0.5, 2, 0.5, sq, te, tx, ee, xe));
    EXPECT_NEAR(te, 1.0 / 3, kTol);
    EXPECT_NEAR(tx, 2.0 / 3, kTol);
    EXPECT_EQ(ee, 3);
    EXPECT_EQ(xe, 1);
    // Starting inside: no entry edge, tEnter 0.
    ASSERT_TRUE(ClipSegmentConvex(0.5, 0.5, 2, 0.5, sq, te, tx, ee, xe));
    EXPECT_EQ(ee, -1);
    EXPECT_EQ(te, 0.0);
    // Parallel to an edge and outside, or missing entirely.
    EXPECT_FALSE(ClipSegmentConvex(-1, 2, 2, 2, sq, te, tx, ee, xe));
    EXPECT_FALSE(ClipSegmentConvex(2, -1, 3, 5, sq, te, tx, ee, xe));
    EXPECT_FALSE(ClipSegmentConvex(0, 0, 1, 1, Polygon2D{{0, 0}, {1, 0}}, te, tx, ee, xe));
}

TEST(BisectorParam, MidpointAndParallel) {
    EXPECT_NEAR(BisectorParam(0, 0, 10, 0, 2, 0, 6, 0), 0.4, kTol);
    // Line parallel to the bisector of the two centroids.
    EXPECT_EQ(BisectorParam(0, 0, 0, 1, 2, 0, 6, 0), -1.0);
}

TEST(EdgeJitter, SymmetryTable) {
    const double L = 50.0, amp = 0.5;
    const double base = EdgeJitter(1.0, 2.0, 3.0, -4.0, L, amp, 5, 99);
    struct Case {
        const char* what;
        double value;
    } same[] = {
        {"points swapped", EdgeJitter(3.0, -4.0, 1.0, 2.0, L, amp, 5, 99)},
        {"same 0.001 mm", EdgeJitter(1.0002, 2.0004, 2.9996, -4.0003, L, amp, 5, 99)},
        {"line -5 like 5", EdgeJitter(1.0, 2.0, 3.0, -4.0, L, amp, -5, 99)},
    };
    for (const Case& c : same) EXPECT_EQ(c.value, base) << c.what;
    EXPECT_LT(std::fabs(base), amp / L + 1e-15);
    EXPECT_NE(EdgeJitter(1.0, 2.0, 3.0, -4.0, L, amp, 6, 99), base);
    EXPECT_NE(EdgeJitter(1.0, 2.0, 3.0, -4.0, L, amp, 5, 98), base);
    // No shift at all:
    EXPECT_EQ(EdgeJitter(1.0, 2.0, 3.0, -4.0, L, 1e-9, 5, 99), 0.0);   // amplitude 1e-9
    EXPECT_EQ(EdgeJitter(1.0, 2.0, 3.0, -4.0, 0.0, amp, 5, 99), 0.0);  // zero length
    EXPECT_EQ(EdgeJitter(NAN, 2.0, 3.0, -4.0, L, amp, 5, 99), 0.0);    // not a number
    // Over many lines the shift stays within ±amplitude (mm) and uses both signs.
    int neg = 0;
    for (int line = 0; line < 500; ++line) {
        double v = EdgeJitter(0.5, 0.5, 7.25, 3.0, L, amp, line, 1) * L;
        EXPECT_GE(v, -amp);
        EXPECT_LT(v, amp);
        neg += v < 0;
    }
    EXPECT_GT(neg, 150);
    EXPECT_LT(neg, 350);
}

TEST(ClipHatchToCellJittered, NeighboursMeetAndOuterEndsStay) {
    // Two cells sharing the edge x = 1; the outer boundary is their union.
    const Polygon2D a = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    const Polygon2D b = {{1, 0}, {2, 0}, {2, 1}, {1, 1}};
    const Polygon2D outer = {{0, 0}, {2, 0}, {2, 1}, {0, 1}};
    for (int line = 0; line < 20; ++line) {
        const double y = 0.05 + line * 0.045;
        double ae, ax, be, bx;
        ASSERT_TRUE(ClipHatchToCellJittered(0, y, 2, y, a, ae, ax, 0.1, line, 3, nullptr, &outer));
        ASSERT_TRUE(ClipHatchToCellJittered(0, y, 2, y, b, be, bx, 0.1, line, 3, nullptr, &outer));
        EXPECT_EQ(ae, 0.0);  // on the outer boundary: not moved
        EXPECT_EQ(bx, 1.0);
        EXPECT_DOUBLE_EQ(ax, be);  // the shared border moves alike for both cells
        EXPECT_LE(std::fabs(ax - 0.5), 0.1 / 2 + kTol);
    }
    // Without amplitude the clip is exact.
    double e, x;
    ASSERT_TRUE(ClipHatchToCellJittered(-1, 0.5, 3, 0.5, a, e, x, 0.0, 1, 1, nullptr, nullptr));
    EXPECT_NEAR(e, 0.25, kTol);
    EXPECT_NEAR(x, 0.5, kTol);
}

TEST(BuildCellAdjacency, SharedEdgesAndCorners) {
    // 2 × 2 squares: diagonal cells share only the centre vertex.
    std::vector<VoronoiCell> cells = {BoxCell(0, 0, 1, 1), BoxCell(1, 0, 2, 1), BoxCell(0, 1, 1, 2),
                                      BoxCell(1, 1, 2, 2), BoxCell(5, 5, 6, 6)};
    CellAdjacency adj = BuildCellAdjacency(cells);
    ASSERT_EQ(adj.size(), 5u);
    EXPECT_EQ(adj[0], (std::vector<int32_t>{1, 2, 3}));
    EXPECT_EQ(adj[3], (std::vector<int32_t>{0, 1, 2}));
    EXPECT_TRUE(adj[4].empty());
    EXPECT_TRUE(BuildCellAdjacency({BoxCell(0, 0, 1, 1)})[0].empty());
}

TEST(BuildCellHatchSegments, PiecesCoverTheLineInOrder) {
    // Three cells in a row, the line running across all of them.
    std::vector<VoronoiCell> cells = {BoxCell(0, 0, 1, 1), BoxCell(1, 0, 2, 1),
                                      BoxCell(2, 0, 3, 1)};
    const CellAdjacency adj = BuildCellAdjacency(cells);

    // Without shift the borders are the bisectors: t = 1/3 and 2/3.
    auto exact = Split(0, 0.5, 3, 0.5, cells, 0.0, 4);
    ASSERT_EQ(exact.size(), 3u);
    ExpectCoversUnit(exact);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(exact[i].region, i);
    EXPECT_NEAR(exact[0].t1, 1.0 / 3, kTol);
    EXPECT_NEAR(exact[1].t1, 2.0 / 3, kTol);

    // With a shift every line still covers [0, 1]; the borders move by at
    // most the amplitude; the adjacency gives the same pieces as the full search.
    for (int line = 0; line < 30; ++line) {
        const double y = 0.02 + line * 0.03;
        auto pieces = Split(0, y, 3, y, cells, 0.1, line, adj);
        ASSERT_EQ(pieces.size(), 3u) << line;
        ExpectCoversUnit(pieces);
        EXPECT_LE(std::fabs(pieces[0].t1 - 1.0 / 3), 0.1 / 3 + kTol);
        auto full = Split(0, y, 3, y, cells, 0.1, line);
        ASSERT_EQ(full.size(), pieces.size());
        for (size_t i = 0; i < full.size(); ++i) EXPECT_EQ(full[i].t1, pieces[i].t1);
    }

    // A line inside one cell: one piece [0, 1], never shifted.
    auto one = Split(0.2, 0.5, 0.8, 0.5, cells, 0.1, 1);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].t0, 0.0);
    EXPECT_EQ(one[0].t1, 1.0);
    EXPECT_TRUE(Split(0, 0, 1, 1, {}, 0.1, 1).empty());
}

TEST(BuildCellHatchSegments, ShortInnerPieceIsShared) {
    // Centroids at x 4.2, 5.0, 5.8: the middle cell owns [4.6, 5.4] of the
    // 10 mm line, 0.8 mm, less than twice the amplitude (1 mm), so its
    // neighbours share it out.
    std::vector<VoronoiCell> cells = {BoxCell(0, 0, 4.6, 1), BoxCell(4.6, 0, 5.4, 1),
                                      BoxCell(5.4, 0, 10, 1)};
    cells[0].cx = 4.2;
    cells[1].cx = 5.0;
    cells[2].cx = 5.8;
    for (int line = 0; line < 10; ++line) {
        auto pieces = Split(0, 0.5, 10, 0.5, cells, 0.5, line);
        ExpectCoversUnit(pieces);
        ASSERT_EQ(pieces.size(), 2u) << line;
        EXPECT_EQ(pieces[0].region, 0);
        EXPECT_EQ(pieces[1].region, 2);
        // The split lies inside the short stretch, or at the shifted border
        // before it when the next border would not lie beyond it.
        EXPECT_GT(pieces[0].t1, 0.41 - kTol);
        EXPECT_LT(pieces[0].t1, 0.54 + kTol);
    }
}

namespace {

// A 10 × 1 depth grid whose cell c lies at world x = c, y = 0.
DepthGrid Row(int width) {
    DepthGrid g;
    g.width = width;
    g.height = 1;
    g.heights.assign(width, 0.0f);
    g.posX.resize(width);
    g.posY.assign(width, 0.0f);
    for (int c = 0; c < width; ++c) g.posX[c] = static_cast<float>(c);
    return g;
}

}  // namespace

TEST(TextureSplits, RunsOfRegionsGapsAndEmptyCells) {
    DepthGrid g = Row(10);
    std::vector<VoronoiCell> cells = {BoxCell(-1, -1, 4.5, 1), BoxCell(4.5, -1, 11, 1)};
    cells[0].cx = 2;
    cells[1].cx = 7;
    const LineJitter none{};
    // Line from cell 0 to cell 9: t is the column / 9.
    auto p = BuildRegionLineSegments(0, 0, 9, 0, 0, 1, g, cells, 0.0, none);
    ASSERT_EQ(p.size(), 2u);
    EXPECT_EQ(p[0].region, 0);
    EXPECT_EQ(p[1].region, 1);
    EXPECT_NEAR(p[0].t1, 5.0 / 9, kTol);  // first cell of region 1 is column 5
    EXPECT_EQ(p[1].t1, 1.0);

    // With a shift the border moves but the pieces still meet.
    auto j = BuildRegionLineSegments(0, 0, 9, 0, 0, 1, g, cells, 0.0, LineJitter{9.0, 1.0, 3, 1});
    ASSERT_EQ(j.size(), 2u);
    EXPECT_EQ(j[0].t1, j[1].t0);
    EXPECT_LE(std::fabs(j[0].t1 - 5.0 / 9), 1.0 / 9 + kTol);

    // A jump in world position at the border is a gap: not shifted.
    DepthGrid jump = g;
    for (int c = 5; c < 10; ++c) jump.posX[c] += 100.0f;
    cells[1].cx = 107;
    auto gp = BuildRegionLineSegments(0, 0, 9, 0, 0, 1, jump, cells, 1.0, LineJitter{9, 1, 3, 1});
    ASSERT_EQ(gp.size(), 2u);
    EXPECT_TRUE(gp[0].gap);
    EXPECT_NEAR(gp[0].t1, 5.0 / 9, kTol);

    // All cells empty: no pieces.
    DepthGrid empty = g;
    empty.heights.assign(10, EmptyHeight);
    EXPECT_TRUE(BuildRegionLineSegments(0, 0, 9, 0, 0, 1, empty, cells, 0.0, none).empty());

    // Band cells relative to an area centre at x = 4.5.
    std::vector<BandCell> bands(2);
    bands[0].cx = -2.5;
    bands[0].halfW = 2.5;
    bands[0].halfH = 1;
    bands[1].cx = 2.5;
    bands[1].halfW = 2.5;
    bands[1].halfH = 1;
    auto b = BuildBandLineSegments(0, 0, 9, 0, 0, 1, g, 4.5, 0.0, bands, 0.0, none);
    ASSERT_EQ(b.size(), 2u);
    EXPECT_EQ(b[0].region, 0);
    EXPECT_NEAR(b[0].t1, 5.0 / 9, kTol);  // columns 0..4 lie in the first band cell
}

namespace {

// Deterministic pseudo-random numbers in [0, 1) for the line sweeps below.
struct HatchTestRng {
    uint32_t s = 2463534242u;
    double Next() {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return (s & 0xFFFFFFu) / 16777216.0;
    }
};

// Index of the cell nearest to (px, py) among those whose centroid lies
// within 1.5 of the largest half diagonal from the line P0->P1: the cells
// that can own a part of it.
int32_t NearestReaching(double px, double py, double x0, double y0, double x1, double y1,
                        const std::vector<VoronoiCell>& cells) {
    double R = 0;
    for (const VoronoiCell& c : cells) R = std::max(R, std::hypot(c.halfW, c.halfH));
    R *= 1.5;
    const double L = std::hypot(x1 - x0, y1 - y0);
    int32_t best = -1;
    double bestD = 0;
    for (size_t i = 0; i < cells.size(); ++i) {
        const double off =
            std::fabs((cells[i].cx - x0) * (y1 - y0) - (cells[i].cy - y0) * (x1 - x0)) / L;
        if (off > R) continue;
        const double d = std::hypot(cells[i].cx - px, cells[i].cy - py);
        if (best < 0 || d < bestD) {
            best = static_cast<int32_t>(i);
            bestD = d;
        }
    }
    return best < 0 ? NearestCentroidCell(px, py, cells) : best;
}

}  // namespace

// Lines at many angles and offsets over a real Voronoi partition, with ends
// anywhere (deep inside a cell or just beside a border, where a shift could
// push a cut past the end): the pieces always start at 0, end at 1, follow
// each other without gap or overlap and never run backwards. Without shift
// each piece belongs to the centroid nearest to its middle.
TEST(BuildCellHatchSegments, VoronoiLinesCoverTheUnitIntervalInOrder) {
    PartitionContext ctx;
    ASSERT_EQ(ctx.Setup(200, 100, 10, -5, 40, 40, 30, 0, 0.15, 0, nullptr), PartitionStatus::Ok);
    std::vector<VoronoiCell> cells;
    ASSERT_EQ(ctx.VoronoiPhase(3, 11, cells), PartitionStatus::Ok);
    ASSERT_GT(cells.size(), 4u);
    const CellAdjacency adj = BuildCellAdjacency(cells);
    Scratch s;
    HatchTestRng rng;
    const double kAmplitudes[] = {0.0, 0.5, 4.0, 15.0};  // mm; 15 mm makes many short pieces
    int multiPiece = 0;
    for (double amp : kAmplitudes) {
        for (int line = 0; line < 300; ++line) {
            const double a = rng.Next() * 3.14159265358979;
            const double mx = 10 + (rng.Next() - 0.5) * 200, my = -5 + (rng.Next() - 0.5) * 100;
            const double h0 = (rng.Next() - 0.5) * 240, h1 = (rng.Next() - 0.5) * 240;
            const double x0 = mx + std::cos(a) * h0, y0 = my + std::sin(a) * h0;
            const double x1 = mx + std::cos(a) * h1, y1 = my + std::sin(a) * h1;
            if (std::hypot(x1 - x0, y1 - y0) < 1e-3) continue;
            const CellAdjacency& useAdj = (line % 2 == 0) ? adj : CellAdjacency{};
            auto pieces = BuildCellHatchSegments(x0, y0, x1, y1, cells, amp, line, 7, s.raw,
                                                 s.breaks, s.distances, s.candidates, useAdj);
            ASSERT_FALSE(pieces.empty()) << amp << " " << line;
            EXPECT_EQ(pieces.front().t0, 0.0) << amp << " " << line;  // ends never move
            EXPECT_EQ(pieces.back().t1, 1.0) << amp << " " << line;
            multiPiece += pieces.size() > 1;
            for (size_t i = 0; i < pieces.size(); ++i) {
                const LinePiece& p = pieces[i];
                ASSERT_GE(p.region, 0);
                ASSERT_LT(p.region, static_cast<int32_t>(cells.size()));
                EXPECT_FALSE(p.gap);
                EXPECT_LT(p.t0, p.t1) << amp << " " << line << " piece " << i;
                if (i > 0) {
                    EXPECT_EQ(p.t0, pieces[i - 1].t1) << amp << " " << line << " " << i;
                }
                if (amp == 0.0 && useAdj.empty()) {
                    // Owner: the nearest of the cells that can reach the line.
                    const double tm = (p.t0 + p.t1) / 2;
                    const double px = x0 + tm * (x1 - x0), py = y0 + tm * (y1 - y0);
                    EXPECT_EQ(p.region, NearestReaching(px, py, x0, y0, x1, y1, cells))
                        << line << " " << i;
                }
            }
        }
    }
    EXPECT_GT(multiPiece, 500);  // the sweep does cross borders
}

// A line starting inside a cell keeps its start even with a large shift.
TEST(ClipHatchToCellJittered, StartInsideIsNeverShifted) {
    const Polygon2D a = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (int line = 0; line < 20; ++line) {
        double e = -1, x = -1;
        ASSERT_TRUE(
            ClipHatchToCellJittered(0.5, 0.5, 3, 0.5, a, e, x, 0.2, line, 9, nullptr, nullptr));
        EXPECT_EQ(e, 0.0);
        EXPECT_LE(std::fabs(x - 0.2), 0.2 / 2.5 + kTol);  // exit at x = 1 (t 0.2), shifted
    }
}
