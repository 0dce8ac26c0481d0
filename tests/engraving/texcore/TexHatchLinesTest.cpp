// Hatch lines over a depth grid: clip, cell walk, spans, vertices and the
// DXF text of both emitters.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "TexTestGrids.h"
#include "engraving/texcore/TexHatchLines.h"

using textest::Layer;
using textest::PlainGrid;

TEST(TexHatchLines, ClipLineToGridTable) {
    struct Case {
        const char* name;
        double x0, y0, dx, dy;
        bool ok;
        double t0, t1;
    };
    // A 11 × 6 grid: cell centres 0..10 by 0..5.
    const Case cases[] = {
        {"horizontal through", -5, 2, 20, 0, true, 0.25, 0.75},
        {"horizontal above", -5, 7, 20, 0, false, 0, 0},
        {"vertical through", 3, -1, 0, 10, true, 0.1, 0.6},
        {"vertical left of grid", -0.5, -1, 0, 10, false, 0, 0},
        {"diagonal", -2, -2, 20, 20, true, 0.1, 0.35},
        {"misses the corner", 8, -10, 10, 10, false, 0, 0},
    };
    for (const Case& c : cases) {
        double t0 = 0, t1 = 1;
        const bool ok = ClipLineToGrid(c.x0, c.y0, c.dx, c.dy, 11, 6, t0, t1);
        EXPECT_EQ(ok, c.ok) << c.name;
        if (ok && c.ok) {
            EXPECT_NEAR(t0, c.t0, 1e-12) << c.name;
            EXPECT_NEAR(t1, c.t1, 1e-12) << c.name;
        }
    }
}

TEST(TexHatchLines, SpansFollowTheMaskAndJoinOneCellGaps) {
    const DepthGrid g = PlainGrid(20, 3, 19, 2);
    struct Case {
        const char* name;
        std::vector<int> unmarked;  // columns of row 1 left out
        size_t spans;
    };
    const Case cases[] = {
        {"all marked", {}, 1},
        {"one-cell gap", {9}, 1},
        {"two-cell gap", {9, 10}, 2},
        {"short run before a gap", {2, 4}, 3},  // run 3..3 is one cell: not joined
    };
    for (const Case& c : cases) {
        Layer L(g);
        for (int col : c.unmarked) L.mask[20 + col] = 0;
        std::vector<DepthSpan> spans;
        CollectDepthSpans(0, 1, 19, 0, 0, 1, 20, 3, L.mask.data(), L.depth.data(), spans);
        EXPECT_EQ(spans.size(), c.spans) << c.name;
    }
    // Depths that differ by more than 0.005 across a one-cell gap stay apart,
    // 0.004 still joins.
    for (float step : {0.004f, 0.02f}) {
        Layer L(g);
        L.mask[20 + 9] = 0;
        for (int col = 10; col < 20; ++col) L.depth[20 + col] = -1.0f - step;
        std::vector<DepthSpan> spans;
        CollectDepthSpans(0, 1, 19, 0, 0, 1, 20, 3, L.mask.data(), L.depth.data(), spans);
        EXPECT_EQ(spans.size(), step < 0.005f ? 1u : 2u) << step;
        EXPECT_FLOAT_EQ(spans.front().zStart, -1.0f);
        EXPECT_FLOAT_EQ(spans.back().zEnd, -1.0f - step);
    }
}

TEST(TexHatchLines, WalkStepsInXOnTiesAndEndsAtTheGridBorder) {
    // A diagonal through cell corners: the walk visits (0,0), (1,0), (1,1) ...
    // so a mask holding only those cells gives one span; the cells below the
    // diagonal ((0,1), (1,2)...) would be reached only by stepping in y first.
    const DepthGrid g = PlainGrid(4, 4, 3, 3);
    Layer L(g, 0);
    for (int k = 0; k < 4; ++k) {
        L.mask[k * 4 + k] = 1;
        if (k + 1 < 4) L.mask[k * 4 + k + 1] = 1;
    }
    std::vector<DepthSpan> spans;
    CollectDepthSpans(-0.5, -0.5, 4, 4, 0.125, 0.875, 4, 4, L.mask.data(), L.depth.data(), spans);
    ASSERT_EQ(spans.size(), 1u);
    EXPECT_NEAR(spans[0].tStart, 0.125, 1e-12);
    EXPECT_NEAR(spans[0].tEnd, 0.875, 1e-12);
    // A line leaving the grid with a span open closes it at the last boundary.
    Layer all(g);
    CollectDepthSpans(0, 1, 10, 0, 0, 1, 4, 4, all.mask.data(), all.depth.data(), spans);
    ASSERT_EQ(spans.size(), 1u);
    EXPECT_NEAR(spans[0].tEnd, 0.35, 1e-12);
}

namespace {

int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// One whole-row span of the grid through the stream emitter; the DXF text.
std::string EmitRow(const DepthGrid& g, const Layer& L, double step, double minLen = 0.0) {
    DxfTextBuffer buf;
    int64_t count = 0;
    VertexBox box;
    const GridLayerView view = L.View(g);
    std::vector<DepthSpan> spans;
    const double row = (g.height - 1) / 2.0;
    CollectDepthSpans(0, row, g.width - 1, 0, 0, 1, g.width, g.height, L.mask.data(),
                      L.depth.data(), spans);
    for (const DepthSpan& s : spans)
        EmitGridHatchLine(view, 0, row, g.width - 1, 0, s.tStart, s.tEnd, false, s.zStart, 0, 0,
                          SpanRules{minLen, step}, buf, count, box);
    return buf.text();
}

}  // namespace

TEST(TexHatchLines, VertexCountsFollowDepthChanges) {
    // 10 mm of 101 cells at 0.1 mm.
    DepthGrid g = PlainGrid(101, 3, 10, 0.2);
    Layer flat(g);
    EXPECT_EQ(Count(EmitRow(g, flat, 0.3), "VERTEX"), 2);
    EXPECT_EQ(Count(EmitRow(g, flat, 0.3, 10.5), "VERTEX"), 0);  // shorter than the minimum

    Layer sloped(g);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 101; ++c)
            sloped.depth[r * 101 + c] = -1.0f - 0.5f * std::sin(c * 3.14159f / 100);
    EXPECT_EQ(Count(EmitRow(g, sloped, 0.3), "VERTEX"), 35);  // ceil(10 / 0.3) + 1

    // A mapped grid writes every span in at least two pieces.
    DepthGrid m = PlainGrid(5, 3, 4, 2);
    m.mapped = true;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 5; ++c) {
            m.posX[r * 5 + c] = static_cast<float>(c);
            m.posY[r * 5 + c] = static_cast<float>(1 - r);
        }
    Layer ml(m);
    EXPECT_GE(Count(EmitRow(m, ml, 10.0), "VERTEX"), 3);
}

TEST(TexHatchLines, UnmarkedDepthCellTakesAnInnerDepthOrTheLastOne) {
    DepthGrid g = PlainGrid(11, 1, 10, 0);
    g.sizeY = 1;
    Layer L(g);
    for (int c = 0; c < 11; ++c) L.depth[c] = -2.0f;
    L.depth[1] = -3.0f;
    std::string text;
    {
        DxfTextBuffer buf;
        int64_t n = 0;
        VertexBox box;
        // The start's depth cell (0) is unmarked: the next marked cell inward (1) gives it.
        L.mask[0] = 0;
        EmitGridHatchLine(L.View(g), 0, 0, 10, 0, 0.0, 1.0, false, -9.0f, 0, 0, SpanRules{0, 100},
                          buf, n, box);
        text = buf.text();
    }
    EXPECT_NE(text.find("30\n-3.000\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("-9.000"), std::string::npos);
}

TEST(TexHatchLines, MappedJumpsBreakPolylinesAndTheRegionEmitterDropsSingleVertices) {
    // 4 × 3 mapped grid whose column 0 lies 50 mm away from the others.
    DepthGrid g = PlainGrid(4, 3, 3, 2);
    g.mapped = true;
    const float xs[4] = {0, 50, 51, 52};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) {
            g.posX[r * 4 + c] = xs[c];
            g.posY[r * 4 + c] = static_cast<float>(1 - r);
        }
    Layer L(g);
    for (int k = 0; k < 12; ++k) L.depth[k] = -0.5f - 0.25f * (k % 4);

    DxfTextBuffer buf;
    int64_t streamCount = 0;
    VertexBox box;
    EmitGridHatchLine(L.View(g), 0, 1, 3, 0, 0, 1, false, L.depth[4], 0, 0, SpanRules{0, 1}, buf,
                      streamCount, box);
    const std::string stream = buf.text();
    EXPECT_EQ(streamCount, 2);
    EXPECT_EQ(stream,
              "0\nPOLYLINE\n8\n0\n66\n1\n70\n8\n"
              "0\nVERTEX\n8\n0\n10\n0.000000\n20\n0.000000\n30\n-0.500\n70\n32\n"
              "0\nSEQEND\n8\n0\n"
              "0\nPOLYLINE\n8\n0\n66\n1\n70\n8\n"
              "0\nVERTEX\n8\n0\n10\n50.000000\n20\n0.000000\n30\n-0.750\n70\n32\n"
              "0\nVERTEX\n8\n0\n10\n51.000000\n20\n0.000000\n30\n-1.000\n70\n32\n"
              "0\nVERTEX\n8\n0\n10\n52.000000\n20\n0.000000\n30\n-1.250\n70\n32\n"
              "0\nSEQEND\n8\n0\n");

    const std::vector<Point2D> offsets = {{0, 0}};
    RegionLineEmitter region(L.View(g), SpanRules{0, 1}, 0.1, offsets);
    region.HatchLine(0, 0, 1, 3, 0, 0, 1, false);
    EXPECT_EQ(region.Counts()[0], 1);
    const size_t second = stream.find("0\nPOLYLINE", 1);
    EXPECT_EQ(region.Texts()[0], stream.substr(second));

    // Reversed, the region emitter writes the same line from its far end.
    RegionLineEmitter back(L.View(g), SpanRules{0, 1}, 0.1, offsets);
    back.HatchLine(0, 0, 1, 3, 0, 0, 1, true);
    const std::string& r = back.Texts()[0];
    EXPECT_LT(r.find("52.000000"), r.find("50.000000"));
}

TEST(TexHatchLines, RegionEmitterSnapsSpanEndsToTheLineEnds) {
    // Mapped lines are not clipped: a line running on past the grid ends its
    // span where it leaves the grid, and when that is within the spacing plus
    // five cells of the line's end (its end cell being marked) the span is
    // carried to the end. Each extra millimetre shows as one more vertex.
    DepthGrid g = PlainGrid(21, 1, 20, 0);
    g.sizeY = 1;
    g.mapped = true;
    for (int c = 0; c < 21; ++c) g.posX[c] = static_cast<float>(c);
    Layer L(g);
    const std::vector<Point2D> offsets = {{0, 0}};
    struct Case {
        double lineEnd;  // column of the line's end
        int vertices;
    };
    for (const Case& c : {Case{25, 26}, Case{30, 22}}) {
        RegionLineEmitter e(L.View(g), SpanRules{0, 1}, 0.1, offsets);
        e.HatchLine(0, 0, 0, c.lineEnd, 0, 0, 1, false);
        EXPECT_EQ(Count(e.Texts()[0], "VERTEX"), c.vertices) << c.lineEnd;
    }
}

TEST(TexHatchLines, OnlyTheRegionEmitterBreaksAModerateFirstJump) {
    // Column 0 lies 3 mm from column 1 at a step of 1 mm: more than 2.5 steps
    // (the region emitter's rule for a first step) but not more than 4.
    DepthGrid g = PlainGrid(4, 3, 3, 2);
    g.mapped = true;
    const float xs[4] = {0, 3, 4, 5};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) {
            g.posX[r * 4 + c] = xs[c];
            g.posY[r * 4 + c] = static_cast<float>(1 - r);
        }
    Layer L(g);
    DxfTextBuffer buf;
    int64_t streamCount = 0;
    VertexBox box;
    EmitGridHatchLine(L.View(g), 0, 1, 3, 0, 0, 1, false, -1.0f, 0, 0, SpanRules{0, 1}, buf,
                      streamCount, box);
    EXPECT_EQ(streamCount, 1);
    EXPECT_EQ(Count(buf.text(), "VERTEX"), 4);
    const std::vector<Point2D> offsets = {{0, 0}};
    RegionLineEmitter region(L.View(g), SpanRules{0, 1}, 0.1, offsets);
    region.HatchLine(0, 0, 1, 3, 0, 0, 1, false);
    EXPECT_EQ(region.Counts()[0], 1);
    EXPECT_EQ(Count(region.Texts()[0], "VERTEX"), 3);  // the lone first vertex is gone
}
