// Depth-grid hatch writers: seams between band cells, stale and refused
// outputs, and the direction of bidirectional lines.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <random>

#include "TexTestGrids.h"
#include "engraving/texcore/TexHatchWriters.h"
#include "toolkit/DxfCheck.h"
#include "platform/Paths.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using textest::PlainGrid;

namespace {

// Runs the hatch writers on small uniform grids and checks both the line pieces in memory and the
// DXF files left on disk. GridLayer supplies grid, mask and depth, Cells splits the same area into
// band cells, and TempDir gives a test its own output folder. The piece tests compare line
// parameters directly, while the file tests call WriteGridHatchLayer or WriteGridHatchBands and
// then look at the returned count, the output record and the folder.
struct TempDir {
    fs::path path;
    TempDir() {
        // The process id separates test processes running at once, and the counter separates two
        // folders alive in one test.
        path = fs::temp_directory_path() /
               ("texwriters_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
        // A folder left by an earlier process with the same id would otherwise bring old files
        // into the existence checks.
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~TempDir() {
        // The error_code overload keeps a failed removal from throwing out of the destructor,
        // which would end the program.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    std::wstring File(const std::string& name) const { return plat::FromPath(path / name); }
    static inline int counter = 0;
};

struct GridLayer {
    // Must stay declared before mask and depth: members are initialised in declaration order, and
    // both take their size from grid.
    DepthGrid grid;
    std::vector<uint8_t> mask;
    std::vector<float> depth;
    GridLayer(int w, int h, double sx, double sy, uint8_t m = 1)
        : grid(PlainGrid(w, h, sx, sy)),
          mask(grid.CellCount(), m),
          depth(grid.CellCount(), -1.0f) {}
    // Hands out pointers to the members, so the GridLayer has to outlive the returned view.
    GridHatchLayer Layer() const { return {&grid, &mask, &depth}; }
};

// Cuts a w × h area centred on the origin into unshifted cells; 60 × 40 with a scan of 20 gives 3
// columns and 2 rows.
std::vector<BandCell> Cells(double w, double h, double scan, double jitter) {
    BandLayout L;
    L.enabled = true;
    L.scanW = L.scanH = scan;
    L.shiftXRatio = L.shiftYRatio = 0.0;
    L.jitter = jitter;
    L.SetArea(w, h);
    std::vector<BandCell> cells;
    L.BuildCells(0, cells);
    return cells;
}

}  // namespace

TEST(TexHatchWriters, BandPiecesMeetExactlyAndKeepStraightOuterEdges) {
    GridLayer g(61, 41, 60, 40, 0);  // nothing marked: the ends do not run on
    const std::vector<BandCell> cells = Cells(60, 40, 20, 3.0);
    ASSERT_EQ(cells.size(), 6u);
    std::mt19937 rng(7);
    // Offsets up to 15 stay below the half height of 20, so each line crosses the rectangle at any
    // angle and must yield pieces.
    std::uniform_real_distribution<double> ang(0, 3.14159), off(-15, 15);
    GridHatchSettings hatch;
    hatch.jitter = 3.0;
    std::vector<BandLinePiece> pieces;
    for (int k = 0; k < 200; ++k) {
        const double a = ang(rng), s = off(rng);
        const double dx = std::cos(a), dy = std::sin(a);
        // The foot point s * (-dy, dx) is moved 100 mm both ways along the line. The half diagonal
        // of 60 × 40 is about 36 mm, so both ends lie outside the rectangle.
        const double px = -s * dy - 100 * dx, py = s * dx - 100 * dy;
        const double qx = -s * dy + 100 * dx, qy = s * dx + 100 * dy;
        const uint32_t key = static_cast<uint32_t>(k + 1);
        hatch.overlap = 0.0;
        PlainBandLinePieces(g.Layer(), cells, px, py, qx, qy, key, hatch, pieces);
        ASSERT_FALSE(pieces.empty()) << k;
        // The comparison is exact on purpose: neighbours have to share one border value, since two
        // separately rounded ones could differ in the last bit.
        for (size_t j = 0; j + 1 < pieces.size(); ++j)
            EXPECT_EQ(pieces[j].t1, pieces[j + 1].t0) << k;  // no gap, no overlap
        // The outer ends lie on the 60 × 40 rectangle: no jitter there.
        for (double t : {pieces.front().t0, pieces.back().t1}) {
            const double x = px + t * (qx - px), y = py + t * (qy - py);
            const double edge =
                std::min(std::fabs(std::fabs(x) - 30), std::fabs(std::fabs(y) - 20));
            EXPECT_LT(edge, 1e-9) << k;
        }
        // Widening: neighbours overlap symmetrically by the overlap (h on each
        // side), less only where a piece is too short to give that much.
        hatch.overlap = 0.4;
        PlainBandLinePieces(g.Layer(), cells, px, py, qx, qy, key, hatch, pieces);
        // t is a fraction of the 200 mm line, so half the 0.4 mm overlap becomes 0.2 / 200 =
        // 0.001.
        const double L = std::hypot(qx - px, qy - py), h = 0.2 / L;
        for (size_t j = 0; j + 1 < pieces.size(); ++j) {
            const double shared = pieces[j].t1 - pieces[j + 1].t0;
            EXPECT_GE(shared, -1e-12) << k;
            EXPECT_LE(shared, 2 * h + 1e-12) << k;
            const double a0 = pieces[j].t1 - pieces[j].t0, a1 = pieces[j + 1].t1 - pieces[j + 1].t0;
            // 8 * h is 1.6 mm here. Only when both widened pieces are longer than that is the full
            // overlap of 0.002 in t demanded.
            if (a0 > 8 * h && a1 > 8 * h) {
                EXPECT_NEAR(shared, 2 * h, 1e-12) << k;
            }
        }
    }
}

TEST(TexHatchWriters, SplitSeamsWidenOnlyInnerBoundaries) {
    // The flag on the middle piece holds the border at 0.6 in place on both sides, while the one
    // at 0.3 still moves 0.1 each way.
    std::vector<LinePiece> p = {{0, 0.0, 0.3, false}, {1, 0.3, 0.6, true}, {2, 0.6, 1.0, false}};
    WidenSplitSeams(p, 2.0, 10.0);  // h = 0.1
    EXPECT_DOUBLE_EQ(p[0].t1, 0.4);
    EXPECT_DOUBLE_EQ(p[1].t0, 0.2);
    EXPECT_DOUBLE_EQ(p[1].t1, 0.6);  // a gap border is not widened
    EXPECT_DOUBLE_EQ(p[2].t0, 0.6);
    EXPECT_DOUBLE_EQ(p[2].t1, 1.0);  // the line's end stays
    EXPECT_DOUBLE_EQ(p[0].t0, 0.0);
}

TEST(TexHatchWriters, EmptyRegionRemovesItsStaleFileAndMismatchWritesNothing) {
    TempDir dir;
    // The cleared columns reach slightly past the cell border at x = -10, so no marked grid cell
    // touches the left band cells.
    GridLayer g(61, 41, 60, 40);
    // Leave the left third unmarked: the left cells get no line.
    for (int r = 0; r < 41; ++r)
        for (int c = 0; c < 22; ++c) g.mask[r * 61 + c] = 0;
    const std::vector<BandCell> cells = Cells(60, 40, 20, 0.0);
    std::vector<std::wstring> paths;
    for (size_t k = 0; k < cells.size(); ++k) {
        paths.push_back(dir.File("r" + std::to_string(k) + ".dxf"));
        // Every output exists beforehand, so a missing file after the run proves a removal and not
        // just a skipped write.
        testsupport::WriteBytes(plat::ToPath(paths.back()), "stale");
    }
    GridHatchSettings hatch;
    hatch.spacing = 1.0;
    HatchRegionsOutput out;
    const int64_t total = WriteGridHatchBands(g.Layer(), paths, cells, hatch, out);
    EXPECT_GT(total, 0);
    for (size_t k = 0; k < cells.size(); ++k) {
        const bool left = cells[k].col == 0;
        EXPECT_EQ(fs::exists(plat::ToPath(paths[k])), !left) << k;
        EXPECT_EQ(out.counts[k] == 0, left) << k;
        if (!left) {
            EXPECT_TRUE(dxfcheck::Read(plat::ToPath(paths[k])).ok);
        }
    }
    // One path short: nothing written, nothing removed.
    TempDir other;
    // Five paths for six cells.
    std::vector<std::wstring> few(cells.size() - 1);
    for (size_t k = 0; k < few.size(); ++k) few[k] = other.File("x" + std::to_string(k) + ".dxf");
    EXPECT_EQ(WriteGridHatchBands(g.Layer(), few, cells, hatch, out), 0);
    EXPECT_TRUE(fs::is_empty(other.path));
}

TEST(TexHatchWriters, BidirectionalParityCountsLinesWithinAFile) {
    TempDir dir;
    GridLayer g(41, 41, 40, 40);
    GridHatchSettings hatch;
    hatch.spacing = 2.0;
    hatch.bidirectional = true;
    DxfTextBuffer buf;
    // A band cell in the upper half: its first line is not the grid's first.
    BandCell cell;
    cell.cx = 0;
    cell.cy = 10;
    cell.halfW = 20;
    cell.halfH = 10;
    // A null cell asks for the whole layer, the other for y from 0 to 20 at full width.
    const BandCell* const which[2] = {nullptr, &cell};
    for (const BandCell* c : which) {
        const std::wstring path = dir.File(c ? "cell.dxf" : "whole.dxf");
        HatchFileOutput out;
        const int64_t n = WriteGridHatchLayer(g.Layer(), path, buf, hatch, c, out);
        ASSERT_GT(n, 3);
        const dxfcheck::Result r = dxfcheck::Read(plat::ToPath(path));
        ASSERT_TRUE(r.ok) << r.error;
        // One polyline per counted line is what lets the loop below treat neighbouring polylines
        // as neighbouring lines.
        ASSERT_EQ(static_cast<int64_t>(r.polylines.size()), n);
        // Every line crosses the whole width in one polyline: directions alternate.
        for (size_t k = 0; k + 1 < r.polylines.size(); ++k) {
            const auto& a = r.polylines[k];
            const auto& b = r.polylines[k + 1];
            // Each side is true when its line runs towards larger x, so unequal values mean
            // opposite directions.
            EXPECT_NE(a.back()[0] > a.front()[0], b.back()[0] > b.front()[0])
                << (c ? "cell " : "whole ") << k;
        }
        if (c == nullptr) {
            EXPECT_GT(r.polylines[0].back()[0], r.polylines[0].front()[0]);
        }
    }
}

TEST(TexHatchWriters, UnwritableFileIsReportedAndLeavesNothing) {
    TempDir dir;
    GridLayer g(21, 21, 20, 20);
    GridHatchSettings hatch;
    hatch.spacing = 1.0;
    DxfTextBuffer buf;
    HatchFileOutput out;
    // A folder below a file cannot be created.
    testsupport::WriteBytes(dir.path / "file", "x");
    const std::wstring bad = dir.File("file/layer.dxf");
    EXPECT_EQ(WriteGridHatchLayer(g.Layer(), bad, buf, hatch, nullptr, out), kTexWriteFailed);
    EXPECT_EQ(out.failedFile, bad);
    // A short write stops the region writer and removes the partial file.
    const std::vector<BandCell> cells = Cells(20, 20, 10, 0.0);
    std::vector<std::wstring> paths;
    for (size_t k = 0; k < cells.size(); ++k)
        paths.push_back(dir.File("b" + std::to_string(k) + ".dxf"));
    // The limit is static because WriteGridHatchBands takes no buffer that a test could set up. It
    // has to be lifted again right after the call, or later writes in this process would fail too.
    DxfTextBuffer::SetWriteLimitForTest(100);
    HatchRegionsOutput rout;
    const int64_t n = WriteGridHatchBands(g.Layer(), paths, cells, hatch, rout);
    DxfTextBuffer::SetWriteLimitForTest(-1);
    EXPECT_EQ(n, kTexWriteFailed);
    EXPECT_EQ(rout.failedFile, paths[0]);
    EXPECT_FALSE(fs::exists(plat::ToPath(paths[0])));
}
