// The deep-engraving dialog's model: stored settings and their repairs, the
// recipe preset and the analysis record, the summary texts (layer count,
// depth, band partition, dot spacing), the grey preview buffer, and the
// decisions of Generate over a scripted driver and a recording host.
#include "settings/EngravingAnalysisModel.h"

#include <climits>
#include <cmath>
#include <functional>

#include "document/SceneModel.h"
#include "document/SlcFile.h"
#include "engraving/toolkit/BandLayout.h"
#include "engraving/geomcore/RunEstimate.h"
#include "engraving/toolkit/EngravingMeta.h"
#include "job/ResumeCheckpoint.h"
#include "job/RunSlots.h"
#include "job/StartRecord.h"
#include "log/StoredZip.h"
#include "platform/Number.h"
#include "settings/RecipeRanges.h"
#include "tests/settings/RunnerFixture.h"

namespace {

using namespace settings;
using settingstest::Fmt;
using settingstest::Res;
using settingstest::ScriptedPrompts;
using testsupport::ParseLogRecord;

// Profile section that the settings tests write to and read from directly, so it has to match the
// section LoadSettings and SaveSettings use.
constexpr const wchar_t* kSec = L"EngravingSettings";

// ---------------------------------------------------------------------------
// Stored settings

struct RepairCase {
    // Label given to SCOPED_TRACE, so a failing row can be told from the others in the test
    // output.
    const char* what;
    const wchar_t* key;
    const wchar_t* stored;
    // Reads one field back as a double, which lets integer fields such as lloydIter and floating
    // ones such as bandJitter share a single table and a single comparison.
    std::function<double(const EngravingAnalysisModel&)> member;
    double want;
    const wchar_t* storedAfter;  // what the profile holds after loading
    uint32_t box;                // 0: silent
};

// Stores one raw text per row, loads a model from it, and checks three things: the value the model
// ended up with, the text left in the profile, and the warning shown to the operator.
TEST(EngravingAnalysisSettings, LoadRepairsTable) {
    const auto jitter = [](const EngravingAnalysisModel& m) { return m.bandJitter; };
    const auto overlap = [](const EngravingAnalysisModel& m) { return m.bandOverlap; };
    const auto shiftX = [](const EngravingAnalysisModel& m) { return m.bandShiftX; };
    const auto lloyd = [](const EngravingAnalysisModel& m) { return double(m.lloydIter); };
    const auto voronoi = [](const EngravingAnalysisModel& m) { return double(m.voronoiN); };
    const auto part = [](const EngravingAnalysisModel& m) { return double(m.partMode); };
    const auto dots = [](const EngravingAnalysisModel& m) { return double(m.dotCount); };
    const auto layerH = [](const EngravingAnalysisModel& m) { return m.layerH; };
    // Repaired jitter, overlap and shift are written back to the profile, while the Lloyd,
    // Voronoi, partition and dot count repairs stay in the model and leave the stored text alone.
    // A repair need not pick the nearest limit: a Lloyd count of 101 becomes 30, not 100. Empty
    // text and text without a number also differ, since the first gives the default 0.05 and the
    // second gives 0.
    const RepairCase cases[] = {
        {"jitter too small: silent", L"BandJitter", L"0.05", jitter, 5.0, L"5.0", 0},
        {"jitter too large: told", L"BandJitter", L"150", jitter, 5.0, L"5.0", 45067},
        {"jitter in range kept", L"BandJitter", L"2.5", jitter, 2.5, L"2.5", 0},
        {"negative overlap: told", L"BandOverlap", L"-1", overlap, 0.04, L"0.04", 45066},
        {"shift past 0.5", L"BandShiftX", L"0.7", shiftX, 0.35, L"0.35", 0},
        {"lloyd below 5, not written back", L"LloydIter", L"4", lloyd, 30, L"4", 0},
        {"lloyd above 100", L"LloydIter", L"101", lloyd, 30, L"101", 0},
        {"voronoi 65 is automatic", L"VoronoiN", L"65", voronoi, 0, L"65", 0},
        {"unknown partition mode", L"PartMode", L"2", part, 0, L"2", 0},
        {"dot count 0", L"DotCount", L"0", dots, 1, L"0", 0},
        {"empty text is the default", L"LayerH", L"", layerH, 0.05, L"", 0},
        {"text without a number reads 0", L"LayerH", L"abc", layerH, 0.0, L"abc", 0},
    };
    for (const RepairCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Built inside the loop so that a key stored or repaired for one row cannot reach the
        // next.
        settingstest::IsolatedProfile profile;
        profile.Set(kSec, c.key, c.stored);
        ScriptedPrompts prompts;
        // The expected prompt has to be queued before LoadSettings, because the warning comes up
        // during the load.
        if (c.box) prompts.Expect(Res(c.box));
        EngravingAnalysisModel m;
        m.LoadSettings();
        EXPECT_DOUBLE_EQ(c.member(m), c.want);
        // Tells a repair made just in memory from one written back. For a stored shift of 0.7 the
        // profile must now hold 0.35, while a stored Lloyd count of 4 must still read 4.
        EXPECT_EQ(profile.Get(kSec, c.key), c.storedAfter);
        if (c.box) {
            // The size is asserted rather than expected, because the next check indexes the first
            // prompt.
            ASSERT_EQ(prompts.shown.size(), 1u);
            // The mask isolates the icon bits, so the button flags carried in the same value do
            // not affect the comparison.
            EXPECT_EQ(prompts.shown[0].flags & plat::MB_ICONMASK, unsigned(plat::MB_ICONWARNING));
        }
    }
}

TEST(EngravingAnalysisSettings, SaveWritesEveryKeyAndReadsBack) {
    settingstest::IsolatedProfile profile;
    EngravingAnalysisModel m;
    m.layers = 40;
    // Carries more digits than the stored text keeps. Ten significant digits give 0.01234567890,
    // and %g drops the trailing zero, so the profile holds 0.0123456789.
    m.layerH = 0.0123456789012;
    m.hatchIncAng = 12.5;
    m.bandJitter = 7;
    m.partMode = 1;
    m.dotRminAuto = 0;
    m.dotRmin = 0.25;
    m.SaveSettings();
    EXPECT_EQ(profile.Get(kSec, L"LayerH"), L"0.0123456789");  // "%.10g"
    EXPECT_EQ(profile.Get(kSec, L"Layers"), L"40");
    EXPECT_EQ(profile.Get(kSec, L"DotRminAuto"), L"0");
    // These keys belong to fields the test leaves untouched, which shows that saving is not
    // limited to changed values. The text <missing> is what the fixture's Get returns for an
    // absent key.
    for (const wchar_t* key :
         {L"DarkMode", L"ZMode", L"HatchCount", L"HatchAngle", L"HatchSpacing", L"HatchMinLen",
          L"HatchStep", L"BandScanW", L"BandScanH", L"BandShiftX", L"BandShiftY", L"BandOverlap",
          L"BandEdge", L"VoronoiN", L"LloydIter", L"VoronoiSort", L"DotEnable", L"DotLayers",
          L"DotCount"})
        EXPECT_NE(profile.Get(kSec, key), L"<missing>") << plat::WideToUtf8(key);
    // Mode, Z range, hatch direction and folder are not stored.
    for (const wchar_t* key : {L"AnalysisMode", L"ZTop", L"HatchDirIndex", L"OutputFolder"})
        EXPECT_EQ(profile.Get(kSec, key), L"<missing>");

    // A second model is used so that the values can come from nowhere but the profile or the
    // defaults.
    EngravingAnalysisModel back;
    back.LoadSettings();
    EXPECT_EQ(back.layers, 40);
    // The expected value is the rounded stored text, not the number assigned before saving: the
    // digits past the tenth are lost in the round trip.
    EXPECT_DOUBLE_EQ(back.layerH, 0.0123456789);
    EXPECT_DOUBLE_EQ(back.hatchIncAng, 12.5);
    EXPECT_DOUBLE_EQ(back.bandJitter, 7);
    EXPECT_EQ(back.partMode, 1);
    EXPECT_DOUBLE_EQ(back.dotRmin, 0.25);
}

// ---------------------------------------------------------------------------
// Preset and record

class AnalysisModel : public settingstest::RunnerFixture {
protected:
    // The model under test, shared with the Generate fixture derived from this class. It starts
    // unbound, so a test that needs the part or the scene calls Bind first.
    EngravingAnalysisModel m;
    // Gives the model raw pointers to the fixture's own part and scene. The model is used through
    // them afterwards, so edits made through Part() are seen without binding again.
    void Bind() {
        m.node = &Part();
        m.scene = &Scene();
    }
    // A 4 x 3 grid of 250 x 150 mm, one empty cell.
    void GiveGrid(double w = 250, double h = 150) {
        // Fills the grid in place. A failed ASSERT in this helper leaves the helper alone, not the
        // test that called it.
        DepthGrid& g = Part().depthGrid;
        ASSERT_TRUE(g.Resize(4, 3));
        g.sizeX = w;
        g.sizeY = h;
        for (size_t i = 0; i < g.CellCount(); ++i) {
            // Twelve cells give greys from 0 to 220, which stays within a byte.
            g.grey[i] = static_cast<uint8_t>(i * 20);
            g.heights[i] = 1.0f;
        }
        // Index 5 is row 1, column 1 of the four-column grid, an inner cell rather than one on the
        // border.
        g.heights[5] = EmptyHeight;
    }
};

// Follows values from recipe to model to run record, then feeds the model bad numbers to see what
// the record makes of them.
TEST_F(AnalysisModel, RecipePresetAndCollectParams) {
    RecipeRecord& r = Recipe();
    r.slicing.dotDensity = 1.5;
    r.slicing.hatchBidirectional = true;
    r.slicing.layers = 22;
    // Widened directly, 0.05f would be about 0.05000000075 and fail the exact comparison with 0.05
    // below, so the preset has to go through the short decimal form.
    r.slicing.layerH = 0.05f;
    r.slicing.darkModeAdditive = false;
    r.slicing.zByLayer = true;
    r.slicing.voronoiEnabled = true;
    r.plan.finishMode = 2;
    r.plan.finishCount = 5;
    Part().mfgRecipeId = L"missing";  // falls back to "default"
    Bind();
    m.Init();
    // The recipe holds a density but the dialog holds a count: 1.5 becomes 15000. A density of 0
    // gives 10000, as checked further down.
    EXPECT_EQ(m.dotCount, 15000);
    EXPECT_EQ(m.hatchDirIndex, 0);  // 往復, as the pane reads the same recipe
    EXPECT_EQ(m.layers, 22);
    EXPECT_EQ(m.layerH, 0.05);  // the float's short form
    EXPECT_EQ(m.darkMode, 1);
    EXPECT_EQ(m.zMode, 1);
    EXPECT_EQ(m.partMode, 1);
    EXPECT_EQ(m.dotEnable, 1);
    EXPECT_EQ(m.dotLayers, 5);
    EXPECT_EQ(m.zTop, Part().zTop);
    EXPECT_EQ(m.zBottom, Part().zBottom);

    EngravingParams p = m.CollectParams();
    // The button index and the record run in opposite directions: index 0 gives hatchDir 1 and
    // index 1 gives hatchDir 0. Passing the index straight through would swap the two hatch modes.
    EXPECT_EQ(p.hatchDir, 1);
    EXPECT_EQ(p.machineMode, 1);
    EXPECT_TRUE(p.zByLayer);
    EXPECT_TRUE(p.voronoiEnabled);
    EXPECT_EQ(p.dotCount, 15000);
    // The density was already turned into a count by the preset, so the record leaves it at zero
    // and carries the amount in dotCount alone.
    EXPECT_EQ(p.dotDensity, 0.0);
    EXPECT_EQ(p.dotRmin, 0.0);  // automatic

    // A unidirectional recipe presets 單向 (index 1), and the run gets what
    // is ticked: 往復 (index 0) back and forth, 單向 one way.
    r.slicing.hatchBidirectional = false;
    r.slicing.dotDensity = 0;
    // The model holds copies of the recipe's values, so a changed recipe reaches it when the
    // preset is applied again.
    m.PresetFromRecipe();
    EXPECT_EQ(m.hatchDirIndex, 1);
    EXPECT_EQ(m.dotCount, 10000);
    EXPECT_EQ(m.CollectParams().hatchDir, 0);
    m.hatchDirIndex = 0;  // button 1465, 往復
    EXPECT_EQ(m.CollectParams().hatchDir, 1);

    // Out-of-range values are bounded in the record.
    m.hatchSpacing = 0;
    m.hatchStep = 0;
    m.hatchMinLen = -1;
    m.hatchCount = 0;
    // The record bounds a value to the nearest limit, unlike loading. Here 70 regions become 64
    // and 3 Lloyd rounds become 5, whereas a stored 65 loads as 0 and a stored Lloyd count of 4
    // loads as 30.
    m.voronoiN = 70;
    m.lloydIter = 3;
    // Automatic spacing has to be off for the negative radius to be looked at as a typed value; it
    // is then raised to 0.
    m.dotRminAuto = 0;
    m.dotRmin = -2;
    m.analysisMode = 1;
    p = m.CollectParams();
    EXPECT_EQ(p.hatchSpacing, 0.1);
    EXPECT_EQ(p.hatchStep, 0.5);
    EXPECT_EQ(p.hatchMinLen, 0.0);
    EXPECT_EQ(p.hatchCount, 1);
    EXPECT_EQ(p.voronoiNRegions, 64);
    EXPECT_EQ(p.voronoiLloydIter, 5);
    EXPECT_EQ(p.dotRmin, 0.0);
    EXPECT_EQ(p.sliceMode, 1);
    // 3D forming cuts the count the dialog shows for its Z range (the layer
    // field is disabled then), not the field's stale value.
    m.layers = 16;
    m.zTop = 10;
    m.zBottom = 0;
    m.layerH = 0.3;
    // A range of 10 mm at 0.3 mm is 33.3 layers, rounded up to 34 so that the last partial layer
    // is still cut. The field's 16 is ignored in this mode and used again once the mode returns to
    // 0.
    EXPECT_EQ(m.CollectParams().layers, 34);
    m.analysisMode = 0;
    EXPECT_EQ(m.CollectParams().layers, 16);
    // No clean, polish or pen settings come from this dialog.
    EXPECT_EQ(p.cleanEnabled, EngravingParams().cleanEnabled);
    // Both comparisons are made against a default-constructed record, so the test keeps holding if
    // those defaults change.
    EXPECT_EQ(p.strMainPenNo, EngravingParams().strMainPenNo);
}

// The forced mode has to be set before Init, which applies it. The default folder is the directory
// part of a texture path with its trailing separator kept, taken from texturePath while
// objTexturePath is empty.
TEST_F(AnalysisModel, ForcedModeAndDefaultFolder) {
    Part().texture.texturePath = L"/pics/wood.png";
    Part().texture.objTexturePath = L"";
    Bind();
    m.modeForced = true;
    m.forcedMode = 1;
    m.Init();
    EXPECT_EQ(m.analysisMode, 1);
    EXPECT_EQ(m.outputFolder, L"/pics/");
    // Once objTexturePath is filled it wins over texturePath, and a backslash counts as a
    // separator just as a slash does.
    Part().texture.objTexturePath = L"C:\\models\\part.mtl";
    m.DefaultFolderFromNode();
    EXPECT_EQ(m.outputFolder, L"C:\\models\\");
    // A bare file name has no directory part to take, so the folder already set stays as it is.
    Part().texture.objTexturePath = L"noseparator.mtl";
    m.DefaultFolderFromNode();
    EXPECT_EQ(m.outputFolder, L"C:\\models\\");  // unchanged
}

TEST_F(AnalysisModel, ZRangeFromTheBoxOnlyWhenBothAreZero) {
    Bind();
    m.analysisMode = 1;
    // Init is not called, so the range still has its zero defaults and the fixture's box, 2 mm
    // high, supplies it. The return value says whether the range was replaced.
    ASSERT_TRUE(m.TakeZRangeFromBox());
    EXPECT_NEAR(m.zTop, 2.0, 1e-6);
    EXPECT_NEAR(m.zBottom, 0.0, 1e-6);
    // One zero end is not enough to count as unset: a range of 5 to 0 is a real one and must
    // survive.
    m.zTop = 5;
    m.zBottom = 0;
    EXPECT_FALSE(m.TakeZRangeFromBox());
    EXPECT_EQ(m.zTop, 5);
}

// ---------------------------------------------------------------------------
// Texts

TEST_F(AnalysisModel, LayerCountAndDepthTexts) {
    // The last column is the count expected in the text, and the depth beside it is the plain
    // difference of top and bottom.
    struct Row {
        double top, bottom, h;
        int32_t n;
    } rows[] = {
        {10, 0, 0.3, 34},  // ceil(33.3)
        {0, 0, 0.3, 0},    // empty range
        {1, 0, 0, 20},     // layer height 0 counted as 0.05
    };
    for (const Row& r : rows) {
        m.zTop = r.top;
        m.zBottom = r.bottom;
        m.layerH = r.h;
        EXPECT_EQ(m.LayerCountText(), Fmt(45035, r.top - r.bottom, r.n));
    }
    // Past 32 bits the whole count, neither clamped nor wrapped.
    m.zTop = 1e12;
    // The range is 2e12 mm. At 0.05 mm that makes 4e13 layers, far past int32_t, which is why the
    // expected count is passed as text with its own message.
    m.zBottom = -1e12;
    m.layerH = 1e-6;  // counted as 0.05
    EXPECT_EQ(m.LayerCountText(), Fmt(46920, 2e12, L"40000000000000"));
    EXPECT_EQ(EngravingAnalysisModel::DepthText(L"16", L"0.05"), Fmt(45065, 0.8, 16, 0.05));
    // A count of 0 or a height that is not a number gives a dash instead of a depth.
    EXPECT_EQ(EngravingAnalysisModel::DepthText(L"0", L"0.05"), L"—");
    EXPECT_EQ(EngravingAnalysisModel::DepthText(L"4", L"x"), L"—");
    // In contrast to the layer count text, this one does clamp: the typed count is held at
    // INT32_MAX before it is multiplied by the 1 mm height.
    EXPECT_EQ(EngravingAnalysisModel::DepthText(L"99999999999", L"1"),
              Fmt(45065, double(INT32_MAX), INT32_MAX, 1.0));
}

// Covers the summary for both partition modes, with and without a shape, and on both sides of its
// warning thresholds.
TEST_F(AnalysisModel, BandSummaryTable) {
    Bind();
    EXPECT_EQ(m.BandSummary(), Res(45025));  // no grid yet
    GiveGrid();                              // 250 x 150 mm
    // Keeps a second handle to the shape. Nullify clears just the part's handle, so rows that need
    // the shape can have it put back from here.
    const TopoDS_Shape shape = Part().shape;
    struct Row {
        const char* what;
        int partMode;
        double scan;
        bool noShape;
        std::wstring want;
    };
    // Grid mode divides each side by the scan size and rounds up: 250/100 gives 3 and 150/100
    // gives 2, so the cells measure 83.3 x 75 mm. Smart mode rounds up the ratio of areas:
    // 37500/10000 gives 4. With a 1 mm scan that ratio is 37500, which is cut to 16384 regions.
    const Row rows[] = {
        {"3 x 2 cells", 0, 100, false, Fmt(45031, 3, 2, 6, L"", L"")},
        {"3 x 2 cells, no shape", 0, 100, true, Fmt(45034, 3, 2, 250.0 / 3, 75.0, L"", L"")},
        {"one cell", 0, 300, false, Res(45029)},
        {"one cell, no shape", 0, 300, true, Res(45030)},
        {"count warning past 400", 0, 5, false, Fmt(45031, 50, 30, 1500, L"", Res(45033).c_str())},
        // Past the tiling caps: the counts in double with the warning, never 0 x 0.
        {"refused layout", 0, 0.01, false,
         Fmt(45031, 25000, 15000, 375000000, L"", Res(45033).c_str())},
        {"smart", 1, 100, false, Fmt(45026, 4, L"")},
        {"smart, no shape", 1, 100, true, Fmt(45028, 4, 30, L"")},
        {"smart, capped", 1, 1, false, Fmt(45026, 16384, Res(45027).c_str())},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        m.partMode = r.partMode;
        m.bandScanW = m.bandScanH = r.scan;
        // The shape is set or cleared for each row, so no row depends on what the previous one
        // left behind.
        if (r.noShape)
            Part().shape.Nullify();
        else
            Part().shape = shape;
        EXPECT_EQ(m.BandSummary(), r.want);
    }
    // The two warning thresholds: more than 400 cells, more than 2000 regions.
    GiveGrid(200, 200);
    // On 200 x 200 mm, a 10 mm scan gives exactly 20 x 20 = 400 cells and no warning, while 9.99
    // mm rounds up to 21 rows and 420 cells. In smart mode 40000/20 is exactly 2000 regions, and
    // 40000/19.99 is just over 2001 and rounds up to 2002.
    Part().shape = shape;
    struct Edge {
        int partMode;
        double scanW, scanH;
        std::wstring want;
    } edges[] = {
        {0, 10, 10, Fmt(45031, 20, 20, 400, L"", L"")},
        {0, 10, 9.99, Fmt(45031, 20, 21, 420, L"", Res(45033).c_str())},
        {1, 20, 1, Fmt(45026, 2000, L"")},
        {1, 19.99, 1, Fmt(45026, 2002, Res(45027).c_str())},
    };
    for (const Edge& e : edges) {
        m.partMode = e.partMode;
        m.bandScanW = e.scanW;
        m.bandScanH = e.scanH;
        EXPECT_EQ(m.BandSummary(), e.want);
    }
    // Brings back the 250 x 150 mm grid, so the counts match the first table again and the shift
    // note is the one difference.
    GiveGrid();
    m.partMode = 0;
    m.bandScanW = m.bandScanH = 100;
    // Assigned directly, so the repair done on loading does not run and the summary itself has to
    // point out a shift past 0.5.
    m.bandShiftX = 0.7;
    EXPECT_EQ(m.BandSummary(), Fmt(45031, 3, 2, 6, Res(45032).c_str(), L""));
}

// The expected numbers follow the square root of twice the area per dot: 2 x 10000 / 10000 gives
// 1.414, and 2 x 10000 / 1 gives 141.421.
TEST_F(AnalysisModel, AutomaticDotSpacing) {
    Bind();
    m.dotCount = 10000;
    EXPECT_EQ(m.UpdateDotRmin(), L"1.414");  // 100 x 100 mm without a grid
    GiveGrid(200, 50);
    // Without the lower bound of 1 the area would be divided by zero.
    m.dotCount = 0;  // counted as 1
    EXPECT_EQ(m.UpdateDotRmin(), L"141.421");
    // With automatic spacing off there is no text to show, and the typed value must not be
    // overwritten.
    m.dotRminAuto = 0;
    m.dotRmin = 0.5;
    EXPECT_EQ(m.UpdateDotRmin(), L"");
    EXPECT_EQ(m.dotRmin, 0.5);
}

// ---------------------------------------------------------------------------
// Preview

TEST(DepthPreview, StrideEmptyCellsAndPolarity) {
    // The widths cover different row paddings. Three bytes per pixel rounded up to a multiple of
    // four give strides of 4, 12, 12 and 16, so 1, 3, 0 and 1 padding bytes.
    for (int w : {1, 3, 4, 5}) {
        DepthGrid g;
        ASSERT_TRUE(g.Resize(w, 2));
        for (size_t i = 0; i < g.CellCount(); ++i) {
            g.grey[i] = 10;
            g.heights[i] = 0.5f;
        }
        // The cell keeps its grey of 10, so the colour checks below also show that emptiness takes
        // precedence over the grey value.
        g.heights[0] = EmptyHeight;
        const DepthPreviewImage dark0 = BuildDepthPreview(g, 0);
        ASSERT_EQ(dark0.width, w);
        ASSERT_EQ(dark0.height, 2);
        EXPECT_EQ(dark0.stride, size_t((3 * w + 3) & ~3));
        EXPECT_EQ(dark0.bgr.size(), dark0.stride * 2);
        // Empty cell: red 200, green 80, blue 60 (stored blue first).
        EXPECT_EQ(dark0.bgr[0], 60);
        EXPECT_EQ(dark0.bgr[1], 80);
        EXPECT_EQ(dark0.bgr[2], 200);
        // Second row, first cell: grey 10 inverted with darkMode 0, as is with 1.
        EXPECT_EQ(dark0.bgr[dark0.stride], 245);
        // Offset 1 is the green byte of the same pixel. Together with the blue byte checked above,
        // it shows the grey going to more than one channel.
        EXPECT_EQ(BuildDepthPreview(g, 1).bgr[dark0.stride + 1], 10);
    }
    // The fields are filled by hand because Resize would keep the layers consistent. With 9 greys
    // but 8 heights for a 3 x 3 grid, the builder must return an empty image rather than read past
    // the shorter array.
    DepthGrid bad;
    bad.width = 3;
    bad.height = 3;
    bad.grey.resize(9);
    bad.heights.resize(8);  // layers do not match the size
    EXPECT_TRUE(BuildDepthPreview(bad, 0).Empty());
}

// A grid of 2100 x 2100 has 4,410,000 cells. Taking every second column and row leaves 1050 x
// 1050, or 1,102,500 pixels, which the test compares with the cap.
TEST(DepthPreview, LargeGridIsSampledWithinTheCap) {
    DepthGrid g;
    g.width = 2100;
    g.height = 2100;
    g.grey.assign(size_t(2100) * 2100, 0);
    g.heights.assign(size_t(2100) * 2100, 0.0f);
    g.grey[2] = 200;  // column 2 of row 0 lands on pixel 1
    const DepthPreviewImage img = BuildDepthPreview(g, 1);
    EXPECT_EQ(img.step, 2);
    EXPECT_EQ(img.width, 1050);
    EXPECT_EQ(img.height, 1050);
    EXPECT_LE(int64_t(img.width) * img.height, DepthPreviewImage::kMaxPreviewPixels);
    // Byte 3 is the blue byte of pixel 1 in the first row. Dark mode 1 passes the grey through, so
    // the 200 written to column 2 arrives unchanged.
    EXPECT_EQ(img.bgr[3], 200);
}

// The field parsers accept a text whole or not at all and leave the output alone on refusal, so a
// caller can keep its previous value.
TEST(AnalysisFields, ParseRules) {
    int32_t i = 7;
    EXPECT_TRUE(ParseIntField(L" -12 ", i));
    EXPECT_EQ(i, -12);
    // A well-formed number that is too large is accepted and held at the limit, not refused.
    EXPECT_TRUE(ParseIntField(L"99999999999999", i));
    EXPECT_EQ(i, INT32_MAX);
    for (const wchar_t* bad : {L"", L"+", L"1.5", L"12a", L"a"}) {
        // Put back before each parse, since the check after it relies on 7 being the value a
        // refusal leaves in place.
        i = 7;
        EXPECT_FALSE(ParseIntField(bad, i)) << plat::WideToUtf8(bad);
        EXPECT_EQ(i, 7);
    }
    double d = 3;
    EXPECT_TRUE(ParseNumberField(L"1e-3", d));
    EXPECT_EQ(d, 1e-3);
    // The words inf and nan are refused although the C library's strtod accepts them, so they
    // cannot get into the geometry through a field.
    for (const wchar_t* bad : {L"", L"-", L"2mm", L"inf", L"nan"}) {
        d = 3;
        EXPECT_FALSE(ParseNumberField(bad, d)) << plat::WideToUtf8(bad);
        EXPECT_EQ(d, 3);
    }
    // The lenient counterpart of ParseIntField: it takes the leading digits and ignores the rest,
    // and gives 0 when there are none.
    EXPECT_EQ(LeadingInt(L"12abc"), 12);
    EXPECT_EQ(LeadingInt(L"abc"), 0);
}

// ---------------------------------------------------------------------------
// Generate

// The dialog's windows as Generate drives them.
struct RecordingWindows : IGenerateWindows {
    // Names of the calls in the order they arrive, which lets a test check the sequence as well as
    // the presence of each step. Status texts are kept apart and do not appear here.
    std::vector<std::string> calls;
    std::wstring status;
    bool enabled = true;
    // Makes the progress callback raise the cancel flag, standing in for the operator pressing
    // Cancel during a run.
    bool cancelOnProgress = false;
    bool readOk = true;
    bool ReadControls() override {
        calls.push_back("read");
        return readOk;
    }
    void SetGenerateEnabled(bool e) override {
        enabled = e;
        calls.push_back(e ? "enable" : "disable");
    }
    void SetStatus(const std::wstring& t) override { status = t; }
    // Returns a callback that ignores its progress numbers and holds on to this object and the
    // cancel flag. Both therefore have to outlive the run that calls it.
    EngraveProgressFn OpenProgress(const std::wstring& first, std::atomic<bool>* cancel) override {
        calls.push_back("open");
        EXPECT_EQ(first, Res(45061));
        return [this, cancel](int, int, int, int, int, int, int) {
            if (cancelOnProgress) cancel->store(true);
        };
    }
    void CloseProgress() override { calls.push_back("close"); }
};

// Starts from a model that is ready to run, with a real output directory under the isolated
// profile, so a test changes just what it is about.
class Generate : public AnalysisModel {
protected:
    RecordingWindows windows;
    std::filesystem::path out;
    void SetUp() override {
        AnalysisModel::SetUp();
        out = profile.Root() / "out";
        std::filesystem::create_directories(out);
        // Binding comes before Init because Init takes the preset from the bound part's recipe.
        // The folder, layer count and height are set after it, or Init's own values would replace
        // them.
        Bind();
        m.Init();
        m.outputFolder = out.wstring();  // no trailing separator: Generate adds one
        m.layers = 4;
        m.layerH = 0.1;
    }
    GenerateEnd Press() { return m.Generate(windows, driver, host); }
    // Picks the Generate records out of the operation log by category and action, so that records
    // from other operations do not disturb the counts. The local list hides the fixture's output
    // path of the same name.
    std::vector<testsupport::LogRecord> GenerateRecords(const testsupport::LogLineCapture& log) {
        std::vector<testsupport::LogRecord> out;
        for (const std::string& rec : log.Tagged("[OP |")) {
            testsupport::LogRecord r = ParseLogRecord(rec);
            if (r.cat == "Engraving" && r.act == "Generate") out.push_back(r);
        }
        return out;
    }
};

// Each row breaks one precondition and expects its message box, no driver call and a Refused
// result. The first three also leave a failed record in the log; the parameter errors leave none.
TEST_F(Generate, RefusalsBeforeTheDriver) {
    struct Row {
        const char* what;
        std::function<void()> arrange;
        uint32_t box;
        uint32_t op;  // 0: no record
    };
    const Row rows[] = {
        {"no node", [this] { m.node = nullptr; }, 45055, 41032},
        {"texture without data", [this] { m.analysisMode = 0; }, 45056, 41033},
        {"3D without shape",
         [this] {
             m.analysisMode = 1;
             Part().shape.Nullify();
         },
         45057, 41034},
        {"3D layer height",
         [this] {
             m.analysisMode = 1;
             m.zTop = 2;
             m.zBottom = 0;
             // Generate refuses a zero layer height, whereas the layer count text quietly counts
             // it as 0.05.
             m.layerH = 0;
         },
         45059, 0},
        {"3D Z order",
         [this] {
             m.analysisMode = 1;
             // An empty range is refused like a reversed one, even though two zeros are what
             // TakeZRangeFromBox would replace.
             m.zTop = 0;
             m.zBottom = 0;
         },
         45060, 0},
        {"texture layers",
         [this] {
             // The grid is needed here so that the missing-data refusal does not come first and
             // hide the layer check.
             GiveGrid();
             m.analysisMode = 0;
             m.layers = 0;
         },
         45058, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // Undoes what earlier rows changed. Without this the null node of the first row would
        // decide all the rows after it.
        m.node = &Part();
        Part().shape = settingstest::Box(0, 0, 0, 10, 10, 2);
        Part().depthGrid = DepthGrid();
        m.layers = 4;
        m.layerH = 0.1;
        r.arrange();
        testsupport::LogLineCapture log;
        ScriptedPrompts prompts;
        prompts.Expect(Res(r.box));
        EXPECT_EQ(Press(), GenerateEnd::Refused);
        const auto recs = GenerateRecords(log);
        ASSERT_EQ(recs.size(), r.op ? 1u : 0u);
        if (r.op) {
            EXPECT_EQ(recs[0].ok, "0");
            EXPECT_EQ(recs[0].msg, plat::WideToUtf8(Res(r.op)));
        }
    }
    // Checked once after the loop, this covers all the rows: no refusal may reach the driver or
    // leave the button disabled.
    EXPECT_TRUE(driver.seen.empty());
    EXPECT_TRUE(windows.enabled);
}

// Every layer count the operator reads before a run (the pane's estimated
// layers, the layer-height question, the dialog's Z range text) is the count
// the run is estimated and cut with, whole at any height of part: never a
// clamped 2147483647, never negative. A count the layer count row cannot
// take is named, not offered; one past 32 bits is refused by the dialog.
TEST_F(Generate, LayerCountsAgreeWithTheRunAtAnySize) {
    const double sizes[] = {
        1.0,       // 1 mm
        1.0e3,     // 1 m
        5.0e3,     // 5 m: the most layers the count row takes
        5.0001e3,  // just past that
        5.0e6,     // 5 km
        1.0737e8,  // just under a 32-bit count
        1.0738e8,  // just over it
        5.0e8,     // 500 km
    };
    constexpr double kH = 0.05;      // mm, the default recipe's
    constexpr int32_t kRecipe = 16;  // layers, the default recipe's
    // Taken from the range table rather than written out, so the test follows the row's limit if
    // it changes.
    const double rowMax = FindRowRange(kLayers, 1)->max;
    std::vector<std::wstring> shown;  // every text the operator would read
    // Prints all the digits of a double, which a conversion to int32_t could not do for counts
    // such as 10,000,000,000 at 500 km.
    const auto whole = [](double n) { return plat::Utf8ToWide(plat::CFormat("%.0f", n)); };
    // Estimates a 10 x 10 mm part of the given height, keeps the summary for the scan at the end,
    // and returns the layer count for comparison with the other places that show one.
    const auto estimate = [&](double mm, const EngravingParams& p) {
        EstimateContext context;
        context.baselineBytes = 0.0;
        const RunEstimate e = EstimateGeomRun(0, 10, 0, 10, 0, mm, p, context);
        shown.push_back(RunEstimateSummary(e));
        return e.layers;
    };
    for (const double mm : sizes) {
        SCOPED_TRACE(mm);
        Part().shape = settingstest::Box(0, 0, 0, 10, 10, mm);
        Part().zTop = mm;
        Part().zBottom = 0;
        // Puts the recipe back to its defaults, because the height question further down may have
        // changed the layer count in the previous round.
        Recipe().slicing = SlicingParams();
        Recipe().slicing.zByLayer = true;  // no galvo travel to check

        // The dialog: its text names the count its run is handed.
        m.analysisMode = 1;
        m.zTop = mm;
        m.zBottom = 0;
        m.layerH = kH;
        // A remembered result could let Press reopen the run dialog instead of reaching the check
        // on the count.
        m.hasResult = false;
        const double n = m.FormingLayerCount();
        // One layer of slack, because 0.05 has no exact binary form and the rounded-up quotient
        // may land on either side of a whole number.
        EXPECT_NEAR(n, mm / kH, 1.0);
        shown.push_back(m.LayerCountText());
        // Up to INT32_MAX the ordinary text and an estimate must both give this count. Past it the
        // text switches to the message that takes the count as a string, and Generate refuses.
        if (n <= double(INT32_MAX)) {
            EXPECT_EQ(shown.back(), Fmt(45035, mm, static_cast<int32_t>(n)));
            EXPECT_EQ(estimate(mm, m.CollectParams()), n);
        } else {
            EXPECT_EQ(shown.back(), Fmt(46920, mm, whole(n).c_str()));
            // Counted before the press, so the check does not depend on what earlier sizes did.
            const size_t runs = driver.seen.size();
            ScriptedPrompts prompts;
            prompts.Expect(Fmt(46922, mm, kH, whole(n).c_str()));
            EXPECT_EQ(Press(), GenerateEnd::Refused);
            EXPECT_EQ(driver.seen.size(), runs);
        }

        // The pane in 3D forming: the run cuts the layer count row's count.
        Show(1);
        EngravingParams p;
        ASSERT_TRUE(pane.CollectParams(p, 1, true));
        EXPECT_EQ(p.layers, kRecipe);
        EXPECT_EQ(Text(kEstimatedLayers), whole(estimate(mm, p)));
        // A layer height asks for the range's count, named whole.
        {
            ScriptedPrompts prompts;
            // If the row can hold the count, the question offers it and is answered with OK.
            // Otherwise the message names the count, the row's limit and the 16 layers that stay
            // in force.
            if (n <= rowMax)
                prompts.Expect(Fmt(43166, kH, mm, static_cast<int>(n)), plat::IDOK);
            else
                prompts.Expect(
                    Fmt(46921, kH, mm, whole(n).c_str(), whole(rowMax).c_str(), kRecipe));
            Type(kLayerHeight, L"0.05");
            for (const plat::PromptRequest& r : prompts.shown) shown.push_back(r.text);
        }
        // The count expected from here on: the offered one if it fitted, else the recipe's 16. The
        // row, the collected parameters and the estimate all have to agree on it.
        const int32_t cut = n <= rowMax ? static_cast<int32_t>(n) : kRecipe;
        EXPECT_EQ(Text(kLayers), whole(cut));
        ASSERT_TRUE(pane.CollectParams(p, 1, true));
        EXPECT_EQ(p.layers, cut);
        EXPECT_EQ(Text(kEstimatedLayers), whole(estimate(mm, p)));
        shown.push_back(Text(kEstimatedLayers));

        // Texture mode has no estimated row; its run takes the count row's.
        Recipe().slicing = SlicingParams();
        // The reset just before this matters, since an accepted count would otherwise still be in
        // the recipe instead of the expected 16.
        Recipe().slicing.zByLayer = true;
        Show(0);
        EXPECT_EQ(pane.grid.Find(kEstimatedLayers), nullptr);
        ASSERT_TRUE(pane.CollectParams(p, 0, true));
        EXPECT_EQ(p.layers, kRecipe);
    }
    // The sizes next to the limit give about 2,147,400,000 and 2,147,600,000 layers, so the number
    // searched for can come from a clamp but not from a real count. A minus sign would point to a
    // wrapped one.
    for (const std::wstring& t : shown) {
        SCOPED_TRACE(plat::WideToUtf8(t));
        EXPECT_EQ(t.find(L"2147483647"), std::wstring::npos);
        EXPECT_EQ(t.find(L"2,147,483,647"), std::wstring::npos);
        EXPECT_EQ(t.find(L'-'), std::wstring::npos);
    }
}

TEST_F(Generate, SuccessOpensTheRunDialogAndASecondPressReopensIt) {
    m.analysisMode = 1;
    m.zTop = 2;
    m.zBottom = 0;
    m.hatchCount = 2;
    m.dotEnable = 1;
    m.dotLayers = 3;
    // The scripted result of 5 differs on purpose from the 20 layers of the Z range, which shows
    // where each number ends up: the log record names 20, the status and the preview use 5.
    driver.script = {{5}};
    testsupport::LogLineCapture log;
    EXPECT_EQ(Press(), GenerateEnd::Finished);
    ASSERT_EQ(driver.seen.size(), 1u);
    const EngravingParams& p = driver.seen[0];
    EXPECT_EQ(p.folder, out.wstring() + L"/");
    // The stored hash must equal a key computed after it was filled in, so the key may not depend
    // on the hash field itself.
    EXPECT_EQ(p.source.params_hash, p.MakeKey());
    EXPECT_FALSE(p.source.geom_hash.empty());
    const auto recs = GenerateRecords(log);
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].ok, "1");
    EXPECT_EQ(recs[0].msg, plat::WideToUtf8(Fmt(41030, L"Box", 20, 0.1)));  // 2 mm / 0.1 mm
    EXPECT_NE(recs[0].params.find("\"node_name\":\"Box\""), std::string::npos);
    // The button is disabled before the progress window opens and enabled again after it closes,
    // so a second run cannot be started in between.
    EXPECT_EQ(windows.calls,
              (std::vector<std::string>{"read", "read", "disable", "open", "close", "enable"}));
    // An rfind limited to position 0 is a prefix test; the time that follows the prefix varies
    // from run to run.
    EXPECT_EQ(windows.status.rfind(L"耗時：", 0), 0u);
    EXPECT_NE(windows.status.find(L"（5 層，每層 2 次加工）"), std::wstring::npos);
    // The saved value is the layer field's 4, not the 20 layers that 3D forming derived from the
    // range.
    EXPECT_EQ(profile.Get(kSec, L"Layers"), L"4");  // saved before the run
    ASSERT_EQ(host.previews.size(), 1u);
    EXPECT_EQ(host.previews[0].folder, out.wstring() + L"/");
    EXPECT_EQ(host.previews[0].layerCount, 5 + 3);  // result + dot layers
    EXPECT_EQ(host.previews[0].passCount, 2);
    EXPECT_TRUE(m.hasResult);
    EXPECT_FALSE(m.dirty);

    // Nothing changed: the run dialog reopens without a generation.
    EXPECT_EQ(Press(), GenerateEnd::Reopened);
    EXPECT_EQ(driver.seen.size(), 1u);
    ASSERT_EQ(host.previews.size(), 2u);
    // The total of 5 result layers and 3 dot layers is remembered from the first run, as no driver
    // call was made to supply it again.
    EXPECT_EQ(host.previews[1].layerCount, 8);
    // An edit generates again.
    m.dirty = true;
    driver.script = {{2}};
    EXPECT_EQ(Press(), GenerateEnd::Finished);
    EXPECT_EQ(driver.seen.size(), 2u);
}

TEST_F(Generate, NoPreviewWithoutFolderOrLayers) {
    m.analysisMode = 1;
    m.zTop = 2;
    m.zBottom = 0;
    // A run that yields no layers, or a negative result, still ends as Finished but opens no
    // preview. No result is kept either, so the next press generates again.
    for (int result : {0, -1}) {
        driver.script = {{result}};
        EXPECT_EQ(Press(), GenerateEnd::Finished);
    }
    // This time there are layers to show but no folder to show them from, which suppresses the
    // preview just the same.
    m.outputFolder.clear();
    driver.script = {{4}};
    EXPECT_EQ(Press(), GenerateEnd::Finished);
    EXPECT_TRUE(host.previews.empty());
    EXPECT_FALSE(m.hasResult);
}

TEST_F(Generate, BasePlateIsReported) {
    // A 3D-forming driver that stopped at a base plate after layer index 4.
    struct PlateDriver : settingstest::FakeDriver {
        int32_t RunGeomBasePlate(SceneNode* n, const EngravingParams& p, DxfTextBuffer* d,
                                 const EngraveProgressFn& f, std::atomic<bool>* c,
                                 int32_t* plate) override {
            *plate = 4;
            // Apart from the reported plate, the run behaves as an ordinary scripted one.
            return RunGeom(n, p, d, f, c);
        }
    } plateDriver;
    m.analysisMode = 1;
    m.zTop = 2;
    m.zBottom = 0;
    plateDriver.script = {{5}};
    ScriptedPrompts prompts;
    // The plate index counts from 0, so index 4 is named as layer 5, and the 6 is the layer after
    // it. The model keeps the raw index.
    prompts.Expect(Fmt(45062, 5, 6));
    // Called directly because Press would hand over the fixture's own driver instead of this one.
    EXPECT_EQ(m.Generate(windows, plateDriver, host), GenerateEnd::Finished);
    ASSERT_EQ(prompts.shown.size(), 1u);
    EXPECT_EQ(prompts.shown[0].flags & plat::MB_ICONMASK, unsigned(plat::MB_ICONINFORMATION));
    EXPECT_EQ(m.basePlateLayer, 4);
    EXPECT_EQ(host.previews.size(), 1u);
}

// A removal run from a Z range deeper than the part (kept from before the
// part was made thinner) cuts its last layers under the part's bottom, each
// clearing the whole stock: asked before the run, with the numbers; Cancel
// leaves no record and no run.
TEST_F(Generate, LayersUnderThePartsBottomAreAskedAbout) {
    m.analysisMode = 1;
    m.darkMode = 1;  // removal
    Part().shape = settingstest::Box(0, 0, 0, 10, 10, 0.3);
    // From 0.3 down to -0.5 is 0.8 mm, or 8 layers of 0.1 mm. The part is 0.3 mm high, so 3 layers
    // lie within it and 5 below its bottom.
    const std::wstring question =
        Fmt(46930, L"8", 0.1, 0.8, 0.3, -0.5, 0.3, 0.3, 0.0, L"5", L"3", L"3", L"8");
    // Cancel is tried first. After a finished run the unchanged model would reopen its result, and
    // the question would not be asked again.
    for (const int answer : {plat::IDCANCEL, plat::IDOK}) {
        m.zTop = 0.3;
        m.zBottom = -0.5;  // 8 layers of 0.1 mm
        driver.script = {{8}};
        testsupport::LogLineCapture log;
        ScriptedPrompts prompts;
        prompts.Expect(question, answer);
        EXPECT_EQ(Press(), answer == plat::IDOK ? GenerateEnd::Finished : GenerateEnd::Declined);
        EXPECT_EQ(GenerateRecords(log).size(), answer == plat::IDOK ? 1u : 0u);
    }
    // One driver call for two presses confirms that the declined round never started a run, and
    // the accepted one keeps all 8 layers.
    ASSERT_EQ(driver.seen.size(), 1u);
    EXPECT_EQ(driver.seen[0].layers, 8);
}

TEST_F(Generate, TextureModeAsksTheMemoryPrecheck) {
    GiveGrid();
    m.analysisMode = 0;
    // A failed memory check ends the press as Declined, after one check and before the driver is
    // called.
    driver.memOk = false;
    EXPECT_EQ(Press(), GenerateEnd::Declined);
    EXPECT_EQ(driver.memChecks, 1);
    EXPECT_TRUE(driver.seen.empty());
    driver.memOk = true;
    // Three layers, no exception, no cancel and a warning text. The warning goes to the operator
    // after the run without changing its Finished result.
    driver.script = {{3, 0, false, L"careful"}};
    ScriptedPrompts prompts;
    prompts.Expect(L"careful");  // the driver's warning after success
    EXPECT_EQ(Press(), GenerateEnd::Finished);
    EXPECT_EQ(driver.modes.back(), 0);
}

TEST_F(Generate, CancelRemovesTheMetaAndWritesOkZero) {
    m.analysisMode = 1;
    m.zTop = 2;
    m.zBottom = 0;
    // Puts a meta file in the folder beforehand, so the test can see that cancelling removes it
    // and leaves nothing that describes an incomplete run.
    settingstest::FakeDriver::WriteMeta(out, SourceIdentity());
    driver.script = {{1, 0, true}};
    windows.cancelOnProgress = true;  // the progress dialog's Cancel
    testsupport::LogLineCapture log;
    EXPECT_EQ(Press(), GenerateEnd::Cancelled);
    EXPECT_FALSE(std::filesystem::exists(out / "engraving_meta.json"));
    const auto recs = GenerateRecords(log);
    // A finished run leaves one record. A cancelled one adds a second with ok 0, and that is the
    // one checked here.
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[1].ok, "0");
    EXPECT_EQ(recs[1].msg, plat::WideToUtf8(Res(41053)));
    EXPECT_TRUE(windows.enabled);
    EXPECT_TRUE(host.previews.empty());
    EXPECT_FALSE(m.hasResult);
}

// Whatever the driver throws must end in the same cleanup: the meta file removed, the progress
// window closed, the button enabled again, and an error box with a matching log record.
TEST_F(Generate, DriverExceptionsAreCaught) {
    struct Row {
        const char* what;
        int mode;
        // Selects what the fake driver throws: 1 for bad_alloc, 2 for a runtime_error, 3 for
        // something not derived from std::exception.
        int throwKind;
        GenerateEnd end;
        uint32_t op, box;
        const char* dbg;  // null: no DBG record
    };
    const Row rows[] = {
        {"bad_alloc", 1, 1, GenerateEnd::OutOfMemory, 44191, 44190, nullptr},
        {"runtime_error, 3D", 1, 2, GenerateEnd::Exception, 41054, 43168, "runtime_error: boom"},
        {"runtime_error, texture", 0, 2, GenerateEnd::Exception, 41054, 43170,
         "runtime_error: boom"},
        {"not an exception class", 1, 3, GenerateEnd::Exception, 41055, 43168, "RunAnalysis"},
    };
    // The texture row needs depth data to get past the refusals and reach the driver; the 3D rows
    // are unaffected.
    GiveGrid();
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        m.analysisMode = r.mode;
        m.zTop = 2;
        m.zBottom = 0;
        m.dirty = true;
        // Written again for each row, because the previous row's failure has just deleted it.
        settingstest::FakeDriver::WriteMeta(out, SourceIdentity());
        driver.script = {{1, r.throwKind}};
        // Cleared so that the close and enable found below belong to this press and not to an
        // earlier row.
        windows.calls.clear();
        testsupport::LogLineCapture log;
        ScriptedPrompts prompts;
        prompts.Expect(Res(r.box));
        EXPECT_EQ(Press(), r.end);
        EXPECT_EQ(prompts.shown.at(0).flags & plat::MB_ICONMASK, unsigned(plat::MB_ICONERROR));
        EXPECT_FALSE(std::filesystem::exists(out / "engraving_meta.json"));
        EXPECT_EQ(windows.calls.back(), "enable");
        EXPECT_NE(std::find(windows.calls.begin(), windows.calls.end(), "close"),
                  windows.calls.end());
        const auto recs = GenerateRecords(log);
        ASSERT_EQ(recs.size(), 2u);
        EXPECT_EQ(recs[1].ok, "0");
        EXPECT_EQ(recs[1].msg, plat::WideToUtf8(Res(r.op)));
        if (r.dbg) {
            // The debug record has to carry the exception's own text, or the name RunAnalysis when
            // there is no text to take. Running out of memory leaves no debug record at all.
            EXPECT_EQ(log.Count({"[DBG|", "Engraving", "Exception", r.dbg}), 1);
        } else {
            EXPECT_EQ(log.Count({"[DBG|"}), 0);
        }
    }
    EXPECT_TRUE(host.previews.empty());
}

// A session whose part, recipe, project and folder names hold quotes,
// backslashes, tabs and other control characters: every record's parameter
// object and every file the run keeps beside it stays JSON that an outside
// reader takes, and our own readers give the names back.
TEST_F(Generate, HostileNamesLeaveEveryRecordAndFileReadableAsJson) {
    // Quotes, backslashes and control characters need escaping in JSON, and the last two
    // characters test the text outside ASCII. The space after \x7F also ends the hex escape, which
    // would otherwise take in any hex digits that followed.
    const std::wstring name = L"Q\"uote \\back\tTab\x01\x1F\x7F \u96F6\u4EF6";
    const std::wstring recipe = L"R\"ecipe\\\t\x02";
    // A directory name like this works on POSIX file systems; Windows does not allow quotes or
    // control characters in names.
    const std::filesystem::path folder = profile.Root() / "out \" \\ \t \x01 x";
    std::filesystem::create_directories(folder);
    const std::wstring project = plat::FromPath(folder / "p\"\t\\.slc");
    testsupport::LogLineCapture log;

    // The recipe is added under the same name the part refers to, as an unknown name would fall
    // back to the default and the hostile one would drop out of the test.
    AddRecipe(recipe.c_str());
    Part().name = name;
    Part().mfgRecipeId = recipe;
    ASSERT_TRUE(SaveSlcFile(*doc, project));  // File/Save with the path
    doc->SetPathName(project, false);
    m.analysisMode = 1;
    m.zTop = 2;
    m.zBottom = 0;
    m.outputFolder = plat::FromPath(folder);
    driver.script = {{3}};
    ASSERT_EQ(Press(), GenerateEnd::Finished);  // the Generate record
    ASSERT_EQ(driver.seen.size(), 1u);
    // Refers into the driver's list, and the meta arguments below keep pointers to it, so no
    // further run may be started while they are in use.
    const EngravingParams& params = driver.seen[0];

    std::vector<std::string> texts;
    std::vector<testsupport::LogRecord> records;
    for (const char* tag : {"[OP |", "[DBG|"})
        for (const std::string& rec : log.Tagged(tag)) records.push_back(ParseLogRecord(rec));
    for (const testsupport::LogRecord& r : records) texts.push_back(r.params);
    const auto generate = GenerateRecords(log);
    ASSERT_EQ(generate.size(), 1u);

    // The files: the project's manifest and recipes, the engraving meta file,
    // the batch manifest, the resume checkpoint and the batch progress.
    ZipReader zip;
    ASSERT_TRUE(zip.Open(project));
    for (const char* entry : {"manifest.json", "recipes.mfg"}) {
        const auto bytes = zip.Read(entry);
        ASSERT_TRUE(bytes.has_value()) << entry;
        texts.emplace_back(bytes->begin(), bytes->end());
    }
    EngravingMetaArgs meta;
    meta.folder = plat::FromPath(folder) + L"/";
    meta.shapeName = name;
    meta.nLayers = 3;
    meta.layerH = 0.1f;
    meta.params = &params;
    meta.source = &params.source;
    // The scripted driver stands in for the real run, so the real meta writer is called here to
    // produce the file that is then read back.
    ASSERT_TRUE(WriteEngravingMeta(meta));
    texts.push_back(testsupport::ReadBytes(folder / "engraving_meta.json"));
    PartsBatchRecord batchPart;
    batchPart.name = name;
    batchPart.dir = L"part_001";
    batchPart.recipe = recipe;
    batchPart.layers = 3;
    texts.push_back(
        FormatPartsManifest(params.source, {batchPart, batchPart}, "2026-01-01T00:00:00"));
    StartParams start;
    start.ip = "127.0.0.1";
    start.folder = plat::WideToUtf8(plat::FromPath(folder));
    start.kqmPath = plat::WideToUtf8(project);
    // This JSON text is itself stored as a string inside the checkpoint, so the names in it get
    // escaped a second time there.
    const std::string startRecord = BuildStartRecord(start);
    texts.push_back(startRecord);
    const std::string checkpoint =
        WriteResumeCheckpoint("main", 2, 1, 0, 3, startRecord, plat::WideToUtf8(project));
    texts.push_back(checkpoint);
    texts.push_back(PartsProgressText(2, 1));

    for (const std::string& refused : testsupport::JsonObjectRefusals(texts))
        ADD_FAILURE() << refused;

    // Our readers give the names back from what the writers made.
    EngravingParams back;
    // Goes through the text that was actually logged, so the log's own escaping is tested along
    // with the parameter writer and reader.
    ASSERT_TRUE(back.FromJson(generate[0].params));
    EXPECT_EQ(back.folder, plat::FromPath(folder) + L"/");
    ResumeCheckpoint resumed;
    ASSERT_TRUE(ParseResumeCheckpoint(checkpoint, resumed));
    EXPECT_EQ(resumed.docPath, plat::WideToUtf8(project));
    // Comparing the whole embedded record shows that both layers of escaping were undone exactly.
    EXPECT_EQ(resumed.machineStartJson, startRecord);
    EXPECT_EQ(ReadJsonStringField(startRecord, "folder"), start.folder);
    // A new document is loaded from the saved file, so the names compared here come from disk and
    // not from the objects that were saved.
    COrvoVuvezaDoc reopened;
    ASSERT_TRUE(LoadSlcFile(reopened, project));
    ASSERT_NE(reopened.Scene()->FindNode(part), nullptr);
    EXPECT_EQ(reopened.Scene()->FindNode(part)->name, name);
    EXPECT_EQ(reopened.Scene()->FindNode(part)->mfgRecipeId, recipe);
    EXPECT_NE(reopened.Scene()->recipes.Find(recipe), nullptr);
}

}  // namespace
