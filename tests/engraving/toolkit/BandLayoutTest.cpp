// BandLayout: grid sizes, shifted cells of the four phases under both edge
// policies, degenerate areas, refused grids and both travel orders; the
// layout a recipe gives and its jitter limit.
#include "engraving/toolkit/BandLayout.h"

#include "engraving/toolkit/EngravingParams.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

constexpr double kTol = 1e-9;  // mm

struct Want {
    int32_t row, col;
    double cx, cy, halfW, halfH;
    bool filler;
};

BandLayout Layout(double w, double h, bool expand) {
    BandLayout b;
    b.enabled = true;
    b.edgeExpand = expand;
    EXPECT_TRUE(b.SetArea(w, h));
    return b;
}

void ExpectCells(const std::vector<BandCell>& got, const std::vector<Want>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "cell " << i);
        EXPECT_EQ(got[i].index, static_cast<int32_t>(i));
        EXPECT_EQ(got[i].row, want[i].row);
        EXPECT_EQ(got[i].col, want[i].col);
        EXPECT_NEAR(got[i].cx, want[i].cx, kTol);
        EXPECT_NEAR(got[i].cy, want[i].cy, kTol);
        EXPECT_NEAR(got[i].halfW, want[i].halfW, kTol);
        EXPECT_NEAR(got[i].halfH, want[i].halfH, kTol);
        EXPECT_EQ(got[i].filler, want[i].filler);
    }
}

std::vector<int32_t> CreationOrder(const std::vector<BandCell>& ordered,
                                   const std::vector<BandCell>& created) {
    std::vector<int32_t> out;
    for (const BandCell& c : ordered) {
        for (const BandCell& k : created)
            if (k.cx == c.cx && k.cy == c.cy) out.push_back(k.index);
    }
    return out;
}

}  // namespace

TEST(BandLayoutArea, GridSizes) {
    struct Case {
        const char* what;
        double w, h;
        int32_t cols, rows;
        double cellW, cellH;
    };
    const Case cases[] = {
        {"exact multiple", 300, 200, 3, 2, 100, 100},
        {"cells shrink to fit", 250, 120, 3, 2, 250.0 / 3.0, 60},
        {"smaller than the field", 40, 30, 1, 1, 40, 30},
        {"zero width", 0, 50, 1, 1, 0, 50},
        {"tiny height", 50, 1e-7, 1, 1, 50, 1e-7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BandLayout b = Layout(c.w, c.h, true);
        EXPECT_EQ(b.cols, c.cols);
        EXPECT_EQ(b.rows, c.rows);
        EXPECT_NEAR(b.CellWidth(), c.cellW, kTol);
        EXPECT_NEAR(b.CellHeight(), c.cellH, kTol);
        EXPECT_FALSE(b.refused);
    }

    BandLayout off;  // disabled: one cell, whatever the field
    EXPECT_TRUE(off.SetArea(300, 200));
    EXPECT_EQ(off.cols, 1);
    EXPECT_EQ(off.rows, 1);

    BandLayout badField;  // invalid scan sizes give a 1 x 1 grid
    badField.enabled = true;
    badField.scanW = 0;
    EXPECT_TRUE(badField.SetArea(300, 200));
    EXPECT_EQ(badField.cols, 1);
    EXPECT_EQ(badField.rows, 1);
}

// A tiny field over a large area must be refused, not clamped, overflowed
// or allocated; a refused layout builds no cells.
TEST(BandLayoutArea, RefusesGridsPastTheCaps) {
    struct Case {
        const char* what;
        double scanW, scanH, w, h;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {"too many columns", 0.01, 100, 100, 100}, {"too many rows", 100, 0.01, 100, 100},
        {"too many cells", 1, 1, 2000, 2000},      {"would overflow int32", 1e-5, 1e-5, 1e9, 1e9},
        {"infinite area", 100, 100, inf, 100},     {"NaN area", 100, 100, 100, std::nan("")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BandLayout b;
        b.enabled = true;
        b.scanW = c.scanW;
        b.scanH = c.scanH;
        EXPECT_FALSE(b.SetArea(c.w, c.h));
        EXPECT_TRUE(b.refused);
        std::vector<BandCell> cells(3);
        for (uint32_t phase = 0; phase < 4; ++phase) {
            b.BuildCells(phase, cells);
            EXPECT_TRUE(cells.empty());
        }
        // A later, sensible area is accepted again.
        b.scanW = b.scanH = 100;
        EXPECT_TRUE(b.SetArea(300, 200));
        EXPECT_FALSE(b.refused);
        EXPECT_EQ(b.cols * b.rows, 6);
    }

    BandLayout atCap;  // exactly at the caps is still a grid
    atCap.enabled = true;
    atCap.scanW = 1;
    atCap.scanH = 1;
    EXPECT_TRUE(atCap.SetArea(4096, 244));
    EXPECT_EQ(atCap.cols, 4096);
    EXPECT_EQ(atCap.rows, 244);
}

TEST(BandLayoutCells, PhasesAndEdgePolicies) {
    struct Case {
        const char* what;
        uint32_t gpi;
        bool expand;
        std::vector<Want> cells;
    };
    const std::vector<Case> cases = {
        {"phase 0",
         0,
         true,
         {{0, 0, -100, -50, 50, 50, false},
          {0, 1, 0, -50, 50, 50, false},
          {0, 2, 100, -50, 50, 50, false},
          {1, 0, -100, 50, 50, 50, false},
          {1, 1, 0, 50, 50, 50, false},
          {1, 2, 100, 50, 50, 50, false}}},
        {"phase 0 EXTRA adds nothing",
         4,
         false,
         {{0, 0, -100, -50, 50, 50, false},
          {0, 1, 0, -50, 50, 50, false},
          {0, 2, 100, -50, 50, 50, false},
          {1, 0, -100, 50, 50, 50, false},
          {1, 1, 0, 50, 50, 50, false},
          {1, 2, 100, 50, 50, 50, false}}},
        {"phase 1 EXPAND: column 0 reaches the low X edge",
         1,
         true,
         {{0, 0, -82.5, -50, 67.5, 50, false},
          {0, 1, 35, -50, 50, 50, false},
          {0, 2, 135, -50, 50, 50, false},
          {1, 0, -82.5, 50, 67.5, 50, false},
          {1, 1, 35, 50, 50, 50, false},
          {1, 2, 135, 50, 50, 50, false}}},
        {"phase 1 EXTRA: a filler column",
         1,
         false,
         {{0, 0, -65, -50, 50, 50, false},
          {0, 1, 35, -50, 50, 50, false},
          {0, 2, 135, -50, 50, 50, false},
          {1, 0, -65, 50, 50, 50, false},
          {1, 1, 35, 50, 50, 50, false},
          {1, 2, 135, 50, 50, 50, false},
          {0, -1, -132.5, -50, 17.5, 50, true},
          {1, -1, -132.5, 50, 17.5, 50, true}}},
        {"phase 2 EXPAND: first column and row widened",
         2,
         true,
         {{0, 0, -82.5, -32.5, 67.5, 67.5, false},
          {0, 1, 35, -32.5, 50, 67.5, false},
          {0, 2, 135, -32.5, 50, 67.5, false},
          {1, 0, -82.5, 85, 67.5, 50, false},
          {1, 1, 35, 85, 50, 50, false},
          {1, 2, 135, 85, 50, 50, false}}},
        {"phase 2 EXTRA: column, row and corner",
         2,
         false,
         {{0, 0, -65, -15, 50, 50, false},
          {0, 1, 35, -15, 50, 50, false},
          {0, 2, 135, -15, 50, 50, false},
          {1, 0, -65, 85, 50, 50, false},
          {1, 1, 35, 85, 50, 50, false},
          {1, 2, 135, 85, 50, 50, false},
          {0, -1, -132.5, -15, 17.5, 50, true},
          {1, -1, -132.5, 85, 17.5, 50, true},
          {-1, 0, -65, -82.5, 50, 17.5, true},
          {-1, 1, 35, -82.5, 50, 17.5, true},
          {-1, 2, 135, -82.5, 50, 17.5, true},
          {-1, -1, -132.5, -82.5, 17.5, 17.5, true}}},
        {"phase 3 EXPAND: row 0 reaches the low Y edge",
         3,
         true,
         {{0, 0, -100, -32.5, 50, 67.5, false},
          {0, 1, 0, -32.5, 50, 67.5, false},
          {0, 2, 100, -32.5, 50, 67.5, false},
          {1, 0, -100, 85, 50, 50, false},
          {1, 1, 0, 85, 50, 50, false},
          {1, 2, 100, 85, 50, 50, false}}},
        {"phase 3 EXTRA: a filler row only (gpi 7)",
         7,
         false,
         {{0, 0, -100, -15, 50, 50, false},
          {0, 1, 0, -15, 50, 50, false},
          {0, 2, 100, -15, 50, 50, false},
          {1, 0, -100, 85, 50, 50, false},
          {1, 1, 0, 85, 50, 50, false},
          {1, 2, 100, 85, 50, 50, false},
          {-1, 0, -100, -82.5, 50, 17.5, true},
          {-1, 1, 0, -82.5, 50, 17.5, true},
          {-1, 2, 100, -82.5, 50, 17.5, true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const BandLayout b = Layout(300, 200, c.expand);
        std::vector<BandCell> cells;
        b.BuildCells(c.gpi, cells);
        ExpectCells(cells, c.cells);
    }
}

TEST(BandLayoutCells, SmallAndDegenerateAreas) {
    // An area inside the field is one cell, still shifted per phase.
    BandLayout small = Layout(40, 30, true);
    std::vector<BandCell> cells;
    small.BuildCells(1, cells);
    ASSERT_EQ(cells.size(), 1u);
    EXPECT_NEAR(cells[0].cx - cells[0].halfW, -20, kTol);
    EXPECT_NEAR(cells[0].cx + cells[0].halfW, 20 + 0.35 * 40, kTol);

    // Disabled, or too thin in either direction: one unshifted cell.
    struct Case {
        const char* what;
        bool enabled;
        double w, h;
    };
    const Case cases[] = {
        {"disabled", false, 300, 200},
        {"zero width", true, 0, 200},
        {"height 1e-6", true, 300, 1e-6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BandLayout b;
        b.enabled = c.enabled;
        b.edgeExpand = false;
        ASSERT_TRUE(b.SetArea(c.w, c.h));
        for (uint32_t gpi = 0; gpi < 4; ++gpi) {
            b.BuildCells(gpi, cells);
            ExpectCells(cells, {{0, 0, 0, 0, c.w / 2, c.h / 2, false}});
        }
    }
}

TEST(BandLayoutOrder, BothModesOnTheSixCellGrid) {
    const BandLayout b = Layout(300, 200, true);
    std::vector<BandCell> created;
    b.BuildCells(0, created);
    for (int32_t mode : {1, 0, 2}) {
        SCOPED_TRACE(testing::Message() << "mode " << mode);
        std::vector<BandCell> cells = created;
        b.OrderCells(cells, mode);
        EXPECT_EQ(CreationOrder(cells, created), (std::vector<int32_t>{0, 1, 2, 5, 4, 3}));
        for (size_t i = 0; i < cells.size(); ++i)
            EXPECT_EQ(cells[i].index, static_cast<int32_t>(i));
    }
}

TEST(BandLayoutOrder, NearestNeighbourDetails) {
    BandLayout b = Layout(300, 200, true);
    auto cell = [](int32_t index, double cx, double cy) {
        BandCell c;
        c.index = index;
        c.cx = cx;
        c.cy = cy;
        return c;
    };

    // Equal smallest cx + cy: the earlier cell in the current order starts.
    std::vector<BandCell> tie = {cell(0, 10, 0), cell(1, 0, 10), cell(2, 50, 50)};
    b.OrderCells(tie, 0);
    EXPECT_EQ(tie[0].cx, 10);
    EXPECT_EQ(tie[0].index, 0);

    // Greedy runs (0,0) (3,6) (4,9) (1,9) (8,0), 24.27 mm with a long way
    // back; 2-opt on the open path (first cell fixed) finds
    // (0,0) (8,0) (3,6) (4,9) (1,9), 21.97 mm.
    std::vector<BandCell> cross = {cell(0, 0, 0), cell(1, 1, 9), cell(2, 8, 0), cell(3, 3, 6),
                                   cell(4, 4, 9)};
    b.OrderCells(cross, 0);
    const double wantX[] = {0, 8, 3, 4, 1};
    const double wantY[] = {0, 0, 6, 9, 9};
    ASSERT_EQ(cross.size(), 5u);
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(cross[i].cx, wantX[i]) << i;
        EXPECT_EQ(cross[i].cy, wantY[i]) << i;
        EXPECT_EQ(cross[i].index, static_cast<int32_t>(i));
    }

    // A flat area keeps the order; one cell gets index 0; none is fine.
    BandLayout flat = Layout(300, 0, true);
    std::vector<BandCell> keep = {cell(5, 100, 0), cell(6, -100, 0)};
    flat.OrderCells(keep, 0);
    EXPECT_EQ(keep[0].cx, 100);
    EXPECT_EQ(keep[0].index, 0);
    EXPECT_EQ(keep[1].index, 1);
    std::vector<BandCell> one = {cell(9, 1, 1)};
    b.OrderCells(one, 1);
    EXPECT_EQ(one[0].index, 0);
    std::vector<BandCell> none;
    b.OrderCells(none, 0);
    EXPECT_TRUE(none.empty());
}

TEST(BandLayoutFromParams, MapsTheRecipeBandSettings) {
    constexpr double kUnbounded = 1000000.0;  // mm, the field of a recipe without one
    struct Case {
        const char* what;
        double scanW, scanH, shiftX, shiftY;
        int32_t edge;
        double wantScanW, wantScanH, wantShiftX, wantShiftY;
        bool wantExpand;
    } cases[] = {
        // A field of its own and shifts in range are taken as they are.
        {"plain", 60, 40, 0.25, 0.1, 0, 60, 40, 0.25, 0.1, true},
        // No field (0, negative, below a nanometre): one field over any area.
        {"no field", 0, -5, 0.35, 0.35, 0, kUnbounded, kUnbounded, 0.35, 0.35, true},
        {"tiny field", 1e-7, 30, 0.35, 0.35, 0, kUnbounded, 30, 0.35, 0.35, true},
        // Shifts are clamped to half a cell and never go negative.
        {"shifts clamped", 100, 100, 0.9, -0.2, 0, 100, 100, 0.5, 0.0, true},
        // Every edge value other than 0 is the EXTRA policy.
        {"extra", 100, 100, 0.35, 0.35, 1, 100, 100, 0.35, 0.35, false},
        {"odd edge", 100, 100, 0.35, 0.35, -3, 100, 100, 0.35, 0.35, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EngravingParams p;
        p.bandScanW = c.scanW;
        p.bandScanH = c.scanH;
        p.bandShiftX = c.shiftX;
        p.bandShiftY = c.shiftY;
        p.bandEdge = c.edge;
        p.bandOverlap = 0.25;
        p.bandJitter = 7.5;

        const BandLayout b = BandLayoutFromParams(p);

        EXPECT_TRUE(b.enabled);
        EXPECT_EQ(b.scanW, c.wantScanW);
        EXPECT_EQ(b.scanH, c.wantScanH);
        EXPECT_EQ(b.shiftXRatio, c.wantShiftX);
        EXPECT_EQ(b.shiftYRatio, c.wantShiftY);
        EXPECT_EQ(b.edgeExpand, c.wantExpand);
        EXPECT_EQ(b.overlap, 0.25);
        EXPECT_EQ(b.jitter, 7.5);
        EXPECT_EQ(b.areaW, 0.0);  // the caller sets the area
        EXPECT_FALSE(b.refused);
    }

    // A recipe without a field tiles even a large area as one cell.
    EngravingParams none;
    none.bandScanW = none.bandScanH = 0.0;
    BandLayout big = BandLayoutFromParams(none);
    ASSERT_TRUE(big.SetArea(5000, 3000));
    EXPECT_EQ(big.cols, 1);
    EXPECT_EQ(big.rows, 1);
}

TEST(BandLayoutFromParams, JitterStaysInsideACell) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* what;
        double areaW, areaH, jitter, wantJitter;
    } cases[] = {
        // One cell has no inner border: its jitter stays.
        {"one cell", 80, 60, 90, 90},
        // Two 75 × 50 mm cells: the jitter is held below the shorter side.
        {"two columns", 150, 50, 90, 0.99 * 50},
        // Two rows of 60 mm over a 30 mm wide area: the width limits.
        {"narrow rows", 30, 120, 90, 0.99 * 30},
        // A jitter already inside a cell is left alone.
        {"small jitter", 150, 50, 3, 3},
        // A refused tiling has no cells to limit against.
        {"refused", kInf, 50, 90, 90},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EngravingParams p;
        p.bandScanW = 100;
        p.bandScanH = 60;
        p.bandJitter = c.jitter;
        BandLayout b = BandLayoutFromParams(p);
        b.SetArea(c.areaW, c.areaH);

        LimitJitterToCell(b);

        EXPECT_NEAR(b.jitter, c.wantJitter, kTol);
        if (b.cols * b.rows > 1) {
            EXPECT_LT(b.jitter, b.CellWidth());
            EXPECT_LT(b.jitter, b.CellHeight());
        }
    }
}
