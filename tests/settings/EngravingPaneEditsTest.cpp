// Edits of the slicing and plan rows: what is accepted, refused, put back,
// suggested and committed.
#include <algorithm>
#include <cmath>
#include <iterator>

#include "platform/Number.h"
#include "platform/Text.h"
#include "tests/settings/PaneFixture.h"

namespace {

using namespace settings;
using settingstest::Res;
using settingstest::ScriptedPrompts;

class PaneEdits : public settingstest::PaneFixture {};

struct TextEditCase {
    int mode;  // slice mode the tab is built in
    int row;
    const wchar_t* text;
    uint32_t refusal;  // 0 = accepted
    const char* what;
};

// One typed text confirmed with Enter per row; refusals put the old text back.
const TextEditCase kTextEdits[] = {
    {0, kHatchCount, L"3", 0, "an integer count"},
    {0, kHatchCount, L"0", 43335, "below 1"},
    {0, kHatchCount, L"0.5", 45960, "not whole"},
    {0, kHatchCount, L"1.5", 45960, "a count is whole"},
    {1, kStockPad, L"-1", 43333, "negative stock"},
    {0, kScanWidth, L"0", 43334, "zero scan width"},
    {0, kHatchSpacing, L"abc", 43336, "no leading number"},
    {0, kHatchSpacing, L"nan", 43336, "not a number either"},
    {0, kHatchMinLen, L"0", 0, "zero is not negative"},
    {0, kHatchAngle, L"abc", 43336, "the angle is a number too"},
};

TEST_F(PaneEdits, TypedTextsAreCheckedWhenConfirmed) {
    for (const TextEditCase& c : kTextEdits) {
        SCOPED_TRACE(c.what);
        Show(c.mode);
        const std::wstring before = Text(c.row);
        const std::string jsonBefore = RecipeToJson(Recipe());
        const int nextBefore = view.nextRow;
        {
            ScriptedPrompts prompts;
            if (c.refusal)
                prompts.Expect(plat::FormatWin(Res(c.refusal).c_str(), Row(c.row).label.c_str()));
            Type(c.row, c.text);
        }
        if (c.refusal) {
            EXPECT_EQ(Text(c.row), before);
            EXPECT_FALSE(Row(c.row).marked);
            EXPECT_EQ(view.selected.back(), c.row);
            EXPECT_EQ(RecipeToJson(Recipe()), jsonBefore);
        } else {
            EXPECT_EQ(GetPropDouble(&Row(c.row), -1), std::stod(plat::WideToUtf8(c.text)));
            EXPECT_EQ(Row(c.row).accepted, Row(c.row).value);
            EXPECT_TRUE(Row(c.row).marked);
            EXPECT_EQ(view.nextRow, nextBefore + 1);
        }
    }
    EXPECT_EQ(Recipe().slicing.hatchCount, 3);
    EXPECT_EQ(Recipe().slicing.hatchAngle, 0);
}

TEST_F(PaneEdits, TextLeftWithoutEnterIsPutBack) {
    Show();
    ScriptedPrompts none;
    Type(kHatchCount, L"3", /*enter=*/false);
    EXPECT_EQ(Text(kHatchCount), L"1");
    EXPECT_FALSE(Row(kHatchCount).marked);
    EXPECT_EQ(Recipe().slicing.hatchCount, 1);
    EXPECT_FALSE(doc->IsModified());
}

TEST_F(PaneEdits, ChoicesAndBooleansCountWithoutEnterAndStayPlain) {
    Show(0, 0);
    Choose(kHatchDirection, 1);
    EXPECT_FALSE(Row(kHatchDirection).marked);
    EXPECT_FALSE(Recipe().slicing.hatchBidirectional);
    pane.OnTabPlan();
    Tick(kCleanEnabled, true);
    EXPECT_FALSE(Row(kCleanEnabled).marked);
    EXPECT_TRUE(Recipe().plan.cleanEnabled);
}

struct LayerCase {
    int row;
    const wchar_t* text;
    double zStart, zEnd;
    uint32_t refusal;
};

// Layer count and height against the Z range (3D forming, editable Z rows).
const LayerCase kLayerRefusals[] = {
    {kLayers, L"0", 2, 0, 43162},        {kLayerHeight, L"0", 2, 0, 43163},
    {kLayerHeight, L"2", 2, 0, 43164},  // equal to the range
    {kLayers, L"5", 1, 1, 43161},       // zero range refuses any count
    {kLayerHeight, L"0.1", 1, 1, 43161},
};

TEST_F(PaneEdits, LayerRowsAreRefusedAgainstTheZRange) {
    for (const LayerCase& c : kLayerRefusals) {
        Part().zTop = c.zStart;
        Part().zBottom = c.zEnd;
        Show(1);
        const std::wstring before = Text(c.row);
        ScriptedPrompts prompts;
        const std::wstring msg =
            c.refusal == 43164 ? plat::FormatWin(Res(43164).c_str(), 2.0, 2.0) : Res(c.refusal);
        prompts.Expect(msg);
        Type(c.row, c.text);
        EXPECT_EQ(Text(c.row), before);
    }
}

TEST_F(PaneEdits, LayerCountSuggestsAHeight) {
    Show(1);  // zTop 2, zBottom 0
    {
        ScriptedPrompts prompts;
        prompts.Expect(plat::FormatWin(Res(43165).c_str(), 10, 2.0, 0.2), plat::IDOK);
        Type(kLayers, L"10");
    }
    EXPECT_EQ(Text(kLayerHeight), L"0.2000");
    EXPECT_EQ(Text(kEstimatedLayers), L"10");
    EXPECT_TRUE(Row(kLayerHeight).marked);
    EXPECT_FLOAT_EQ(Recipe().slicing.layerH, 0.2f);
    EXPECT_EQ(Recipe().slicing.layers, 10);
    EXPECT_EQ(view.nextRow, 1);
    {
        ScriptedPrompts prompts;
        prompts.Expect(plat::FormatWin(Res(43165).c_str(), 4, 2.0, 0.5), plat::IDCANCEL);
        Type(kLayers, L"4");
    }
    EXPECT_EQ(Text(kLayerHeight), L"0.2000");
    EXPECT_EQ(Text(kEstimatedLayers), L"4");  // the run cuts the count, whatever the height
    EXPECT_EQ(view.nextRow, 2);
}

TEST_F(PaneEdits, LayerHeightSuggestsACountAndUpdatesTheEstimate) {
    for (int answer : {plat::IDOK, plat::IDCANCEL}) {
        Recipe().slicing = SlicingParams();
        Show(1);
        ScriptedPrompts prompts;
        prompts.Expect(plat::FormatWin(Res(43166).c_str(), 0.3, 2.0, 7), answer);
        Type(kLayerHeight, L"0.3");
        // The estimate is what the run cuts: the count row's, taken or kept.
        EXPECT_EQ(Text(kLayers), answer == plat::IDOK ? L"7" : L"16");
        EXPECT_EQ(Text(kEstimatedLayers), Text(kLayers));
    }
}

// A run given a layer count cuts that many whatever the Z range, so a new
// range leaves the estimate at the count; without a count the estimate
// follows the range.
TEST_F(PaneEdits, ZStartIsStoredAndTheEstimateFollowsTheRunsCount) {
    Show(1);
    ScriptedPrompts none;
    Type(kZStart, L"1.000");
    EXPECT_EQ(Text(kEstimatedLayers), L"16");
    EXPECT_DOUBLE_EQ(Part().zTop, 1.0);
    EXPECT_TRUE(doc->IsModified());
    Recipe().slicing.layers = 0;
    Show(1);
    EXPECT_EQ(Text(kEstimatedLayers), L"20");  // 1 mm / 0.05 mm
    Type(kZStart, L"100000.000");
    EXPECT_EQ(Text(kEstimatedLayers), L"2000000");
}

TEST_F(PaneEdits, PenTextsNeedANumberAndAStorableText) {
    Show(0, 1);
    const std::pair<const wchar_t*, uint32_t> cases[] = {
        {L"", 43167}, {L" ,; ", 43167}, {L"1,2;3", 0},
        {L"x9", 0},   {L"1\"2", 45651}, {L"{3}", 45651},
    };
    for (const auto& [text, refusal] : cases) {
        ScriptedPrompts prompts;
        if (refusal) prompts.Expect(Res(refusal));
        Type(kMainPen, text);
        if (!refusal) {
            EXPECT_EQ(Recipe().plan.strMainPenNo, plat::WideToUtf8(text));
        }
    }
    EXPECT_EQ(Recipe().plan.strMainPenNo, "x9");
}

TEST_F(PaneEdits, ReadBackKeepsTheOtherModesFields) {
    Recipe().slicing.machAdditive = true;
    Recipe().slicing.stockPadMm = 7;
    Recipe().slicing.darkModeAdditive = false;
    Show(0);  // texture: no machining or stock rows
    Type(kHatchCount, L"2");
    EXPECT_TRUE(Recipe().slicing.machAdditive);
    EXPECT_EQ(Recipe().slicing.stockPadMm, 7);
    Show(1);  // 3D forming: no grey-level row
    Type(kHatchCount, L"3");
    EXPECT_FALSE(Recipe().slicing.darkModeAdditive);
    EXPECT_EQ(Recipe().slicing.hatchCount, 3);
}

TEST_F(PaneEdits, PlanRowsAreEnabledByCleaningAndFinishing) {
    Show(1, 1);
    auto enabled = [&](int id) { return Row(id).enabled; };
    EXPECT_FALSE(enabled(kCleanInterval));
    Tick(kCleanEnabled, true);
    for (int id : {kCleanInterval, kCleanZOffset, kCleanLastLayer, kCleanPen})
        EXPECT_TRUE(enabled(id));

    struct FinishCase {
        int option;
        bool polish, pen, dots;
    } const finishes[] = {{0, false, false, false}, {1, true, true, false}, {2, false, true, true}};
    for (const FinishCase& f : finishes) {
        Choose(kFinishMode, f.option);
        for (int id : {kPolishZMode, kPolishSpacing, kPolishAngle, kPolishAngleStep,
                       kPolishBidirectional, kPolishStep, kPolishJitter})
            EXPECT_EQ(enabled(id), f.polish) << f.option << " row " << id;
        EXPECT_EQ(enabled(kFinishPen), f.pen);
        EXPECT_EQ(enabled(kFinishCount), f.pen);
        EXPECT_EQ(enabled(kDotDensity), f.dots);
        EXPECT_FALSE(enabled(kPolishZ));
    }
    Choose(kFinishMode, 1);
    Choose(kPolishZMode, 1);
    EXPECT_TRUE(enabled(kPolishZ));
    EXPECT_EQ(Recipe().plan.finishMode, 1);
}

// The texture-mode plan tab has no jitter row; its commit stores 0.
TEST_F(PaneEdits, TexturePlanCommitStoresZeroJitter) {
    Recipe().plan.polishJitter = 0.3;
    Show(1, 1);
    Type(kMainPen, L"2");
    EXPECT_DOUBLE_EQ(Recipe().plan.polishJitter, 0.3);
    Show(0, 1);
    EXPECT_EQ(pane.grid.Find(kPolishJitter), nullptr);
    Type(kMainPen, L"4");
    EXPECT_DOUBLE_EQ(Recipe().plan.polishJitter, 0);
}

TEST_F(PaneEdits, DotDensityGoesIntoTheRecipesSlicingAndTheProfile) {
    Show(0, 1);
    Choose(kFinishMode, 2);
    Type(kDotDensity, L"2.5");
    EXPECT_DOUBLE_EQ(Recipe().slicing.dotDensity, 2.5);
    EXPECT_EQ(profile.Get(L"EngravingSettings", L"DotDensity"), L"2.5");
}

}  // namespace

// Every typed number of both tabs against the same set of texts. The
// expectation holds one letter per text of kBadTexts plus the row's own
// in-range text: R refused (text put back, a message shown), A accepted.
const wchar_t* const kBadTexts[] = {L"abc", L"", L"-1", L"0", L"1e308", L"-1e308", L"nan", L"inf"};

struct FieldCase {
    int mode, tab, row;
    const wchar_t* inRange;
    const char* expect;  // abc, empty, -1, 0, 1e308, -1e308, nan, inf, in range
};

const FieldCase kFieldCases[] = {
    // Slicing tab, texture mode (the part spans z = 0 .. 2).
    {0, 0, kLayers, L"10", "RRRRRRRRA"},
    {0, 0, kLayerHeight, L"0.1", "RRRRRRRRA"},
    {0, 0, kHatchAngle, L"45", "RRAARRRRA"},
    {0, 0, kHatchCount, L"3", "RRRRRRRRA"},
    {0, 0, kHatchSpacing, L"0.05", "RRRRRRRRA"},
    {0, 0, kHatchIncAngle, L"90", "RRAARRRRA"},
    {0, 0, kHatchMinLen, L"0.2", "RRRARRRRA"},
    {0, 0, kHatchStep, L"0.2", "RRRRRRRRA"},
    {0, 0, kScanWidth, L"50", "RRRRRRRRA"},
    {0, 0, kScanHeight, L"50", "RRRRRRRRA"},
    {0, 0, kShiftX, L"0.5", "RRRARRRRA"},
    {0, 0, kShiftY, L"0.5", "RRRARRRRA"},
    {0, 0, kOverlap, L"0.1", "RRRARRRRA"},
    {0, 0, kJitter, L"2", "RRRARRRRA"},
    // Slicing tab, 3D forming: Z start must stay above Z end (0).
    {1, 0, kZStart, L"5", "RRRRRRRRA"},
    {1, 0, kZEnd, L"-2", "RRAARRRRA"},
    {1, 0, kLayers, L"300", "RRRRRRRRA"},
    {1, 0, kStockPad, L"2", "RRRARRRRA"},
    {1, 0, kContourOffset, L"-0.5", "RRAARRRRA"},
    // Plan tab.
    {0, 1, kCleanInterval, L"2", "RRRRRRRRA"},
    {0, 1, kCleanZOffset, L"0.1", "RRAARRRRA"},
    {0, 1, kFinishCount, L"2", "RRRRRRRRA"},
    {0, 1, kPolishZ, L"-1", "RRAARRRRA"},
    {0, 1, kDotDensity, L"5", "RRRRRRRRA"},
    {0, 1, kPolishSpacing, L"0.01", "RRRRRRRRA"},
    {0, 1, kPolishAngle, L"30", "RRAARRRRA"},
    {0, 1, kPolishAngleStep, L"90", "RRRARRRRA"},
    {0, 1, kPolishStep, L"0.1", "RRRRRRRRA"},
    {1, 1, kPolishJitter, L"0.01", "RRRARRRRA"},
};

bool HoldsNonFinite(const std::string& text) {
    for (const char* word : {"inf", "nan", "INF", "NAN"})
        if (text.find(word) != std::string::npos) return true;
    return false;
}

TEST_F(PaneEdits, EveryNumberRowRefusesWhatItCannotUse) {
    std::vector<std::wstring> shown;
    plat::SetPromptAnswerer([&](const plat::PromptRequest& r) {
        shown.push_back(r.text);
        return plat::IDOK;  // the layer rows' suggestions are taken
    });
    for (const FieldCase& c : kFieldCases) {
        Show(c.mode, c.tab);
        for (size_t k = 0; k <= std::size(kBadTexts); ++k) {
            const std::wstring text = k < std::size(kBadTexts) ? kBadTexts[k] : c.inRange;
            SCOPED_TRACE(plat::WideToUtf8(Row(c.row).label + L" = \"" + text + L"\""));
            const std::wstring before = Text(c.row);
            shown.clear();
            Type(c.row, text);
            if (c.expect[k] == 'R') {
                EXPECT_EQ(Text(c.row), before);
                ASSERT_FALSE(shown.empty());
                // The message names what is wrong in a readable line.
                EXPECT_LT(shown.front().size(), 120u) << plat::WideToUtf8(shown.front());
            } else {
                // The row shows the number taken, in the row's own form.
                EXPECT_EQ(Row(c.row).accepted, Row(c.row).value);
                EXPECT_EQ(GetPropDouble(&Row(c.row), NAN), std::stod(plat::WideToUtf8(text)));
            }
            EXPECT_FALSE(HoldsNonFinite(RecipeToJson(Recipe())));
            EXPECT_TRUE(std::isfinite(Part().zTop) && std::isfinite(Part().zBottom));
        }
    }
    plat::SetPromptAnswerer(nullptr);
}

// Texts that only begin with a number, or are one in another notation, were
// taken by their leading number ("5,5" as 5, "12abc" as 12) while the row kept
// the typed text, or read back as the row's default. Every one is refused
// with the text put back and the recipe untouched; the row's own number with
// blanks around it is taken and then shown as the number stored.
TEST_F(PaneEdits, EveryNumberRowTakesOnlyAWholeNumberAndShowsWhatItStored) {
    const std::wstring hostile[] = {L"0x10",
                                    L"-inf",
                                    L"1e-400",
                                    L"\uFF15",  // a full-width 5
                                    L"5,5",
                                    L"12abc",
                                    L"3xxxxxxxxxxxxxxxxxxxxxxxxxxxxxx",
                                    L"1" + std::wstring(299, L'0'),
                                    std::wstring(1 << 20, L'7')};
    std::vector<std::wstring> shown;
    plat::SetPromptAnswerer([&](const plat::PromptRequest& r) {
        shown.push_back(r.text);
        return plat::IDOK;
    });
    for (const FieldCase& c : kFieldCases) {
        Show(c.mode, c.tab);
        for (const std::wstring& text : hostile) {
            SCOPED_TRACE(
                plat::WideToUtf8(Row(c.row).label + L" = \"" + text.substr(0, 40) + L"\""));
            const std::wstring before = Text(c.row);
            const std::string jsonBefore = RecipeToJson(Recipe());
            shown.clear();
            Type(c.row, text);
            EXPECT_EQ(Text(c.row), before);
            EXPECT_EQ(Row(c.row).accepted.text, before);
            EXPECT_EQ(RecipeToJson(Recipe()), jsonBefore);
            ASSERT_EQ(shown.size(), 1u);
            EXPECT_LT(shown.front().size(), 120u) << plat::WideToUtf8(shown.front());
        }
        const std::wstring padded = L" " + std::wstring(c.inRange) + L" ";
        SCOPED_TRACE(plat::WideToUtf8(Row(c.row).label + L" = \"" + padded + L"\""));
        Type(c.row, padded);
        const std::wstring now = Text(c.row);
        EXPECT_EQ(Row(c.row).accepted.text, now);
        EXPECT_EQ(now.find(L' '), std::wstring::npos);
        EXPECT_EQ(GetPropDouble(&Row(c.row), NAN), std::stod(plat::WideToUtf8(c.inRange)));
        // What the recipe holds is what the row shows.
        pane.RebuildGrid();
        EXPECT_EQ(GetPropDouble(&Row(c.row), NAN), std::stod(plat::WideToUtf8(c.inRange)));
    }
    plat::SetPromptAnswerer(nullptr);
}

// Numbers the row's usual decimals would round are shown with more, so the
// row never shows a number other than the one stored.
TEST_F(PaneEdits, AnAcceptedNumberIsShownAsStored) {
    Show();
    ScriptedPrompts none;
    Type(kHatchSpacing, L"1e-3");
    EXPECT_EQ(Text(kHatchSpacing), L"0.001");
    Type(kHatchSpacing, L"0.00012345");
    EXPECT_EQ(Text(kHatchSpacing), L"0.00012345");
    EXPECT_DOUBLE_EQ(Recipe().slicing.hatchSpacing, 0.00012345);
    // Built again from the recipe, the row shows the same (it showed "0.000").
    pane.RebuildGrid();
    EXPECT_EQ(Text(kHatchSpacing), L"0.00012345");
    EXPECT_EQ(Text(kLayerHeight), L"0.050");  // a float's digits, not 0.0500000007
    Type(kHatchCount, L"+7");
    EXPECT_EQ(Text(kHatchCount), L"7");
    EXPECT_EQ(Recipe().slicing.hatchCount, 7);
    Type(kScanWidth, L"2.5E1");
    EXPECT_EQ(Text(kScanWidth), L"25.0");
    EXPECT_EQ(Recipe().slicing.bandScanW, 25);
}

TEST_F(PaneEdits, RefusalsNameTheRangeAndTheValueReadably) {
    struct Case {
        int mode, row;
        const wchar_t* text;
        std::wstring message;
    };
    Show(1);
    const std::wstring layers = Row(kLayers).label, height = Row(kLayerHeight).label;
    const std::wstring zEnd = Row(kZEnd).label, jitter = Row(kJitter).label;
    const Case cases[] = {
        // The help of the grey layers says 1~255.
        {0, kLayers, L"300",
         plat::FormatWin(Res(45670).c_str(), layers.c_str(), L"300", L"1", L"255")},
        // Printed with eight significant digits at most, never 300 of them.
        {0, kLayerHeight, L"1e308",
         plat::FormatWin(Res(45670).c_str(), height.c_str(), L"1e+308", L"0", L"100000")},
        // Beyond the double range: too large, not "not a number".
        {0, kJitter, L"1e999",
         plat::FormatWin(Res(45670).c_str(), jitter.c_str(), L"inf", L"0", L"100000")},
        {1, kZStart, L"-1", plat::FormatWin(Res(45673).c_str(), L"-1", L"0")},
        {1, kZEnd, L"abc", plat::FormatWin(Res(43336).c_str(), zEnd.c_str())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(plat::WideToUtf8(c.text));
        Show(c.mode);
        const std::wstring before = Text(c.row);
        {
            ScriptedPrompts prompts;
            prompts.Expect(c.message);
            Type(c.row, c.text);
        }
        EXPECT_EQ(Text(c.row), before);
    }
}
