// The analysis parameter record: questions, refusals, the galvo check and
// the quiet collection of the view's fingerprint.
#include <Bnd_Box.hxx>
#include <gp_Trsf.hxx>
#include <gp_Vec.hxx>

#include "document/ShapeBoxCache.h"
#include "engraving/toolkit/EngravingParams.h"
#include "tests/settings/PaneFixture.h"

namespace {

using namespace settings;
using settingstest::Res;
using settingstest::ScriptedPrompts;

class Collect : public settingstest::PaneFixture {
protected:
    // A 3D-forming part from zBottom to zTop (its world box matches).
    void Part3D(double zBottom, double zTop) {
        SceneNode& n = Part();
        n.shape = settingstest::Box(0, 0, zBottom, 10, 10, zTop - zBottom);
        n.zTop = zTop;
        n.zBottom = zBottom;
        Show(1);
    }
    std::wstring Galvo(uint32_t id, double low, double high) {
        return plat::FormatWin(Res(id).c_str(), low, high, -5.0, 5.0);
    }
};

struct GalvoCase {
    double zBottom, zTop;
    uint32_t message;  // 0 silent, 43329 question, 43328 refusal
    const char* what;
};

const GalvoCase kGalvoCases[] = {
    {0, 4.2, 0, "4.2 is below 85 % of 5"},
    {0, 4.3, 43329, "beyond 85 % asks"},
    {0, 5.1, 43328, "beyond the travel refuses"},
    {-4.4, 0, 43329, "low end likewise"},
};

TEST_F(Collect, GalvoTravelIn3DForming) {
    for (const GalvoCase& c : kGalvoCases) {
        SCOPED_TRACE(c.what);
        Part3D(c.zBottom, c.zTop);
        testsupport::LogLineCapture log;
        ScriptedPrompts prompts;
        if (std::fabs(c.zBottom) > 0.5)
            prompts.Expect(plat::FormatWin(Res(43327).c_str(), c.zBottom), plat::IDNO);
        if (c.message) prompts.Expect(Galvo(c.message, c.zBottom, c.zTop), plat::IDYES);
        EngravingParams e;
        const bool ok = pane.CollectParams(e, 1, false);
        EXPECT_EQ(ok, c.message != 43328);
        EXPECT_EQ(log.Count({"GalvoZAbsRefuse"}), c.message == 43328 ? 1 : 0);
        if (ok) {
            EXPECT_DOUBLE_EQ(e.zTop, c.zTop);
            EXPECT_EQ(e.sliceMode, 1);
            EXPECT_FALSE(e.folder.empty());
        }
    }
}

TEST_F(Collect, NoToTheGalvoQuestionStops) {
    Part3D(0, 4.3);
    ScriptedPrompts prompts;
    prompts.Expect(Galvo(43329, 0, 4.3), plat::IDNO);
    EngravingParams e;
    EXPECT_FALSE(pane.CollectParams(e, 1, false));
}

TEST_F(Collect, ZStageSkipsTheGalvoCheck) {
    Part3D(0, 9);
    Recipe().slicing.zByLayer = true;
    Show(1);
    ScriptedPrompts none;
    EngravingParams e;
    EXPECT_TRUE(pane.CollectParams(e, 1, false));
}

// A galvo field written by hand that the system pane would refuse does not
// switch the layer check off: its default applies (the start-up names it).
TEST_F(Collect, StoredGalvoFieldBeyondItsRangeKeepsTheCheck) {
    const struct {
        const wchar_t* key;
        const wchar_t* text;
    } kStored[] = {
        {L"GalvoRangeZMax", L"1e308"},  {L"GalvoRangeZMax", L"100001"}, {L"GalvoRangeZMax", L"inf"},
        {L"GalvoRangeZMax", L"12abc"},  {L"GalvoRangeZMin", L"5"},  // an empty travel
        {L"GalvoRangeZMin", L"-1e308"},
    };
    for (const auto& c : kStored) {
        SCOPED_TRACE(plat::WideToUtf8(std::wstring(c.key) + L"=" + c.text));
        profile.Set(L"GalvoSpec", c.key, c.text);
        Part3D(0, 5.1);
        ScriptedPrompts prompts;
        prompts.Expect(Galvo(43328, 0, 5.1));
        EngravingParams e;
        EXPECT_FALSE(pane.CollectParams(e, 1, false));
        plat::Profile::Instance().DeleteKey(L"GalvoSpec", c.key);
    }
}

TEST_F(Collect, TextureModeGoesDownByTheLayers) {
    Show(0);  // box 0..2, 16 layers of 0.05: low = -0.8
    profile.Set(L"GalvoSpec", L"GalvoRangeZMin", L"-0.7");
    ScriptedPrompts prompts;
    prompts.Expect(plat::FormatWin(Res(43328).c_str(), -0.8, 2.0, -0.7, 5.0));
    EngravingParams e;
    EXPECT_FALSE(pane.CollectParams(e, 0, false));
}

TEST_F(Collect, BottomQuestionOnlyBeyondHalfAMillimetre) {
    for (double bottom : {0.5, 0.51}) {
        Part3D(bottom, bottom + 1);
        ScriptedPrompts prompts;
        if (bottom > 0.5) prompts.Expect(plat::FormatWin(Res(43327).c_str(), bottom), plat::IDNO);
        EngravingParams e;
        EXPECT_TRUE(pane.CollectParams(e, 1, false));
    }
}

TEST_F(Collect, BottomQuestionYesAlignsThePart) {
    Part3D(2, 3);
    ScriptedPrompts prompts;
    prompts.Expect(plat::FormatWin(Res(43327).c_str(), 2.0), plat::IDYES);
    EngravingParams e;
    ASSERT_TRUE(pane.CollectParams(e, 1, false));
    EXPECT_NEAR(e.zBottom, 0, 1e-9);
    EXPECT_NEAR(e.zTop, 1, 1e-9);
    EXPECT_NEAR(Part().zBottom, 0, 1e-9);
}

TEST_F(Collect, PositionQuestionTakesThePartsBox) {
    Part3D(0, 2);
    Row(kZStart).value = GridValue::Text(L"1.5");
    ScriptedPrompts prompts;
    prompts.Expect(plat::FormatWin(Res(43332).c_str(), 1.5, 0.0, 2.0, 0.0), plat::IDYES);
    EngravingParams e;
    ASSERT_TRUE(pane.CollectParams(e, 1, false));
    EXPECT_DOUBLE_EQ(e.zTop, 2);
    EXPECT_EQ(Text(kZStart), L"2.000");
    Row(kZStart).value = GridValue::Text(L"1.5");
    prompts.Expect(plat::FormatWin(Res(43332).c_str(), 1.5, 0.0, 2.0, 0.0), plat::IDCANCEL);
    EXPECT_FALSE(pane.CollectParams(e, 1, false));
}

// A part whose exact box ran past its time at import took its range from
// the looser fast box. Where it still stands, that range is its own
// position: the exact box is taken without the question (it asked about a
// move nobody made). Moved since, the question still comes.
TEST_F(Collect, ARangeFromTheFastBoxIsNoMove) {
    for (const double moved : {0.0, 1.0}) {
        SCOPED_TRACE(moved);
        SceneNode& n = Part();
        n.shape = settingstest::Box(0, 0, 0, 10, 10, 2);
        Bnd_Box fast;
        fast.Update(-0.02, -0.02, -0.02, 10.02, 10.02, 2.02);
        ShapeBoxCache::Store(n.shape, fast, false);
        n.zTop = 2.02;
        n.zBottom = -0.02;
        n.transform = gp_Trsf();
        if (moved > 0) n.transform.SetTranslation(gp_Vec(0, 0, moved));
        Show(1);
        ScriptedPrompts prompts;
        if (moved > 0) {
            prompts.Expect(plat::FormatWin(Res(43332).c_str(), 2.02, -0.02, 2.0 + moved, moved),
                           plat::IDNO);
        }
        EngravingParams e;
        ASSERT_TRUE(pane.CollectParams(e, 1, false));
        EXPECT_NEAR(e.zTop, moved > 0 ? 2.02 : 2.0, 1e-9);
        EXPECT_NEAR(e.zBottom, moved > 0 ? -0.02 : 0.0, 1e-9);
        if (moved == 0) {
            EXPECT_EQ(Text(kZStart), L"2.000");
        }
    }
}

struct RefusalCase {
    int mode;
    void (*setUp)(SlicingParams&);
    uint32_t message;
    int row;  // the row the message names; 0 for none
};

const RefusalCase kRefusals[] = {
    {0, [](SlicingParams& s) { s.layers = 0; }, 43172, 0},
    {0, [](SlicingParams& s) { s.reverseOrder = s.zByLayer = true; }, 43324, 0},
    {1, [](SlicingParams& s) { s.reverseOrder = true; }, 43325, 0},
    {1, [](SlicingParams& s) { s.layerH = 0; }, 43173, 0},
    {0, [](SlicingParams& s) { s.hatchSpacing = 0; }, 43334, kHatchSpacing},
    {0, [](SlicingParams& s) { s.bandJitter = -1; }, 43333, kJitter},
};

TEST_F(Collect, InvalidRecordsAreRefused) {
    for (const RefusalCase& c : kRefusals) {
        Recipe().slicing = SlicingParams();
        c.setUp(Recipe().slicing);
        Show(c.mode);
        ScriptedPrompts prompts;
        if (c.row)
            prompts.Expect(plat::FormatWin(Res(c.message).c_str(), Row(c.row).label.c_str()));
        else
            prompts.Expect(Res(c.message));
        EngravingParams e;
        EXPECT_FALSE(pane.CollectParams(e, c.mode, false)) << c.message;
    }
}

// A recipe from a project file or the other slice mode may hold values the
// pane refuses: the analysis names the recipe, the row and the value.
TEST_F(Collect, ValuesBeyondTheirRowsRangeNeverReachAnAnalysis) {
    struct Case {
        int mode;
        void (*setUp)(RecipeRecord&);
        uint32_t message;
        uint32_t label;
        const wchar_t* value;
    } const cases[] = {
        {0, [](RecipeRecord& r) { r.slicing.layers = 300; }, 45789, 43011, L"300"},
        {0, [](RecipeRecord& r) { r.slicing.hatchCount = 5000; }, 45789, 43020, L"5000"},
        {0, [](RecipeRecord& r) { r.plan.finishMode = 7; }, 45790, 43006, L"7"},
        {0, [](RecipeRecord& r) { r.plan.strCleanPenNo = "pen"; }, 45791, 43040, L"pen"},
        {0, [](RecipeRecord& r) { r.slicing.bandShiftX = 1.5; }, 45789, 43030, L"1.5"},
    };
    for (const Case& c : cases) {
        Recipe() = RecipeRecord{};
        Recipe().name = L"default";
        c.setUp(Recipe());
        Show(c.mode);
        testsupport::LogLineCapture log;
        ScriptedPrompts prompts;
        // "配方「default」的「…」": the message of its kind, naming the recipe.
        const std::wstring msg = Res(c.message);
        prompts.Expect(msg.substr(0, msg.find(L"%s")) + L"default");
        EngravingParams e;
        EXPECT_FALSE(pane.CollectParams(e, c.mode, false)) << c.value;
        ASSERT_EQ(prompts.shown.size(), 1u) << c.value;
        const std::wstring& text = prompts.shown[0].text;
        EXPECT_NE(text.find(Res(c.label)), std::wstring::npos) << plat::WideToUtf8(text);
        EXPECT_NE(text.find(c.value), std::wstring::npos) << plat::WideToUtf8(text);
        EXPECT_EQ(log.Count({"OutOfRange"}), 1);
        EXPECT_FALSE(pane.CollectParams(e, c.mode, true)) << "quiet: refused without a box";
    }
}

TEST_F(Collect, AMissingRowIsNamedQuestionMark) {
    pane.workingSlicing.hatchStep = 0;
    testsupport::LogLineCapture log;
    ScriptedPrompts prompts;
    prompts.Expect(plat::FormatWin(Res(43334).c_str(), L"?"));
    EngravingParams e;
    EXPECT_FALSE(pane.CollectParams(e, 0, false));
    EXPECT_EQ(log.Count({"InvalidNumeric"}), 1);
}

TEST_F(Collect, FinishModeMakesDotsOrPolish) {
    Show(0, 1);
    for (int mode : {1, 2}) {
        Choose(kFinishMode, mode);
        Type(kFinishCount, L"3");
        EngravingParams e;
        ASSERT_TRUE(pane.CollectParams(e, 0, true));
        EXPECT_EQ(e.dotEnabled, mode == 2);
        EXPECT_EQ(e.dotLayers, mode == 2 ? 3 : 0);
        EXPECT_EQ(e.polishEnabled, mode == 1);
        EXPECT_EQ(e.polishPasses, mode == 1 ? 3 : 0);
    }
}

// A row's value in the grid, not yet committed into the recipe, is what the
// analysis takes: each row reaches its own field of the record.
struct GridRowCase {
    int mode, tab, row;
    const wchar_t* text;  // typed; nullptr: the second option chosen, or a tick removed
    bool (*took)(const EngravingParams&);
};

const GridRowCase kGridRows[] = {
    {0, 0, kLayers, L"20", [](const EngravingParams& e) { return e.layers == 20; }},
    {0, 0, kLayerHeight, L"0.1", [](const EngravingParams& e) { return e.layerH == 0.1f; }},
    {0, 0, kGrayMode, nullptr, [](const EngravingParams& e) { return e.machineMode == 1; }},
    {1, 0, kMachiningMode, nullptr, [](const EngravingParams& e) { return e.machineMode == 0; }},
    {1, 0, kStockPad, L"2.5", [](const EngravingParams& e) { return e.stockPadMm == 2.5; }},
    {1, 0, kContourOffset, L"0.25",
     [](const EngravingParams& e) { return e.contourOffsetMm == 0.25; }},
    {0, 0, kZMode, nullptr, [](const EngravingParams& e) { return e.zByLayer; }},
    {0, 0, kOrder, nullptr, [](const EngravingParams& e) { return e.reverseOrder; }},
    {0, 0, kHatchAngle, L"30", [](const EngravingParams& e) { return e.hatchAngle == 30; }},
    {0, 0, kHatchCount, L"3", [](const EngravingParams& e) { return e.hatchCount == 3; }},
    {0, 0, kHatchSpacing, L"0.05", [](const EngravingParams& e) { return e.hatchSpacing == 0.05; }},
    {0, 0, kHatchDirection, nullptr, [](const EngravingParams& e) { return e.hatchDir == 0; }},
    {0, 0, kHatchIncAngle, L"20", [](const EngravingParams& e) { return e.hatchIncAng == 20; }},
    {0, 0, kHatchMinLen, L"0.25", [](const EngravingParams& e) { return e.hatchMinLen == 0.25; }},
    {0, 0, kHatchStep, L"0.4", [](const EngravingParams& e) { return e.hatchStep == 0.4; }},
    {0, 0, kScanWidth, L"80", [](const EngravingParams& e) { return e.bandScanW == 80; }},
    {0, 0, kScanHeight, L"70", [](const EngravingParams& e) { return e.bandScanH == 70; }},
    {0, 0, kPartition, nullptr, [](const EngravingParams& e) { return e.voronoiEnabled; }},
    {0, 0, kSort, nullptr, [](const EngravingParams& e) { return e.voronoiSort == 1; }},
    {0, 0, kShiftX, L"0.2", [](const EngravingParams& e) { return e.bandShiftX == 0.2; }},
    {0, 0, kShiftY, L"0.3", [](const EngravingParams& e) { return e.bandShiftY == 0.3; }},
    {0, 0, kOverlap, L"0.5", [](const EngravingParams& e) { return e.bandOverlap == 0.5; }},
    {0, 0, kJitter, L"4", [](const EngravingParams& e) { return e.bandJitter == 4; }},
    {0, 0, kEdgePolicy, nullptr, [](const EngravingParams& e) { return e.bandEdge == 1; }},
    {0, 1, kDotDensity, L"2.5", [](const EngravingParams& e) { return e.dotDensity == 2.5; }},
    {0, 1, kFinishPen, L"7", [](const EngravingParams& e) { return e.strFinishPenNo == "7"; }},
    {0, 1, kPolishZMode, nullptr, [](const EngravingParams& e) { return e.polishZModeInt == 1; }},
    {0, 1, kPolishZ, L"0.5", [](const EngravingParams& e) { return e.polishZ == 0.5; }},
    {0, 1, kPolishSpacing, L"0.01",
     [](const EngravingParams& e) { return e.polishSpacing == 0.01; }},
    {0, 1, kPolishAngle, L"30", [](const EngravingParams& e) { return e.polishAngle == 30; }},
    {0, 1, kPolishAngleStep, L"45",
     [](const EngravingParams& e) { return e.polishAngleStep == 45; }},
    {0, 1, kPolishBidirectional, nullptr,
     [](const EngravingParams& e) { return !e.polishBidirectional; }},
    {0, 1, kPolishStep, L"0.25", [](const EngravingParams& e) { return e.polishStep == 0.25; }},
    {1, 1, kPolishJitter, L"0.125",
     [](const EngravingParams& e) { return e.polishJitter == 0.125; }},
};

TEST_F(Collect, EachGridRowReachesItsField) {
    Part().zTop = 2;  // the 3D-forming range of the 0..2 box
    Part().zBottom = 0;
    for (const GridRowCase& c : kGridRows) {
        Show(c.mode, c.tab);
        SCOPED_TRACE(plat::WideToUtf8(Row(c.row).label));
        ScriptedPrompts none;
        EngravingParams before, after;
        ASSERT_TRUE(pane.CollectParams(before, c.mode, true));
        ASSERT_FALSE(c.took(before)) << "the default already holds the case's value";
        GridRow& r = Row(c.row);
        if (c.text)
            r.value = GridValue::Text(c.text);
        else if (!r.options.empty())
            r.value = GridValue::Text(r.options.at(1));
        else
            r.value = GridValue::Bool(false);
        ASSERT_TRUE(pane.CollectParams(after, c.mode, true));
        EXPECT_TRUE(c.took(after));
        EXPECT_NE(before.MakeKey(), after.MakeKey());
        r.value = r.accepted;  // the next case starts from the recipe as it is
    }
}

TEST_F(Collect, QuietAndInteractiveGiveTheSameKey) {
    Show(0);
    Type(kHatchCount, L"3");
    ScriptedPrompts none;  // quiet asks nothing; this part needs no question
    EngravingParams quiet, loud;
    ASSERT_TRUE(pane.CollectParams(quiet, 0, true));
    ASSERT_TRUE(pane.CollectParams(loud, 0, false));
    EXPECT_EQ(quiet.MakeKey(), loud.MakeKey());
    EXPECT_EQ(quiet.hatchCount, 3);
    EXPECT_DOUBLE_EQ(quiet.zTop, 2);
}

TEST_F(Collect, QuietNeverPromptsAndJournalsARepeatedRefusalOnce) {
    Part3D(0, 5.1);
    Part().zBottom = 0.9;  // would ask the bottom and position questions
    Show(1);
    testsupport::LogLineCapture log;
    ScriptedPrompts none;
    EngravingParams e;
    for (int i = 0; i < 50; ++i) EXPECT_FALSE(pane.CollectParams(e, 1, true));
    EXPECT_EQ(log.Count({"GalvoZAbsRefuse"}), 1);
    Row(kZStart).value = GridValue::Text(L"5.2");  // a different refusal text
    EXPECT_FALSE(pane.CollectParams(e, 1, true));
    EXPECT_EQ(log.Count({"GalvoZAbsRefuse"}), 2);
}

TEST_F(Collect, GalvoTextsCountOnlyAsWholeNumbers) {
    Show(0);
    profile.Set(L"GalvoSpec", L"GalvoRangeX", L"150.25");
    profile.Set(L"GalvoSpec", L"GalvoRangeZMax", L"0abc");  // not a number: 5
    profile.Set(L"GalvoSpec", L"GalvoRangeZMin", L" -0.7 ");
    EngravingParams e;
    ScriptedPrompts prompts;
    prompts.Expect(plat::FormatWin(Res(43328).c_str(), -0.8, 2.0, -0.7, 5.0));
    EXPECT_FALSE(pane.CollectParams(e, 0, false));
}

// A removal run whose layers go on under a thin part's bottom clears the
// whole stock there: the operator hears the numbers and goes on or stops
// (stopping is the default button). The quiet collection, a multi-selection
// and an additive run ask nothing.
TEST_F(Collect, LayersUnderAThinPartsBottomAreAskedAbout) {
    // The recipe's 16 layers of 0.05 mm over a 0.3 mm plate on the table.
    const std::wstring question = plat::FormatWin(Res(46930).c_str(), L"16", 0.05, 0.8, 0.3, -0.5,
                                                  0.3, 0.3, 0.0, L"10", L"6", L"6", L"16");
    for (const int answer : {plat::IDCANCEL, plat::IDOK}) {
        Part3D(0, 0.3);
        ScriptedPrompts prompts;
        prompts.Expect(question, answer);
        EngravingParams e;
        bool explained = false;
        EXPECT_EQ(pane.CollectParams(e, 1, false, &explained), answer == plat::IDOK);
        EXPECT_EQ(explained, answer != plat::IDOK);
        ASSERT_EQ(prompts.shown.size(), 1u);
        EXPECT_EQ(prompts.shown[0].flags,
                  unsigned(plat::MB_OKCANCEL | plat::MB_ICONWARNING | plat::MB_DEFBUTTON2));
        if (answer == plat::IDOK) {
            EXPECT_EQ(e.layers, 16);  // the count goes to the run as it was asked
        }
    }
    {
        ScriptedPrompts none;
        EngravingParams e;
        EXPECT_TRUE(pane.CollectParams(e, 1, true));
        pane.multiSelection = true;
        EXPECT_TRUE(pane.CollectParams(e, 1, false));
        pane.multiSelection = false;
        Choose(kMachiningMode, 1);  // additive
        EXPECT_TRUE(pane.CollectParams(e, 1, false));
    }
}

// The bottom question moves the part onto the table, and its layers with
// it: the question after it counts from where the part now stands.
TEST_F(Collect, LayersUnderThePartCountFromWhereTheBottomQuestionPutIt) {
    Part3D(2, 2.3);
    ScriptedPrompts prompts;
    prompts.Expect(plat::FormatWin(Res(43327).c_str(), 2.0), plat::IDYES);
    prompts.Expect(plat::FormatWin(Res(46930).c_str(), L"16", 0.05, 0.8, 0.3, -0.5, 0.3, 0.3, 0.0,
                                   L"10", L"6", L"6", L"16"),
                   plat::IDOK);
    EngravingParams e;
    ASSERT_TRUE(pane.CollectParams(e, 1, false));
    EXPECT_NEAR(e.zBottom, 0, 1e-9);
}

// A part's box rarely ends on a thousandth. The run a question set up cuts
// the range the Z rows show, so running the part again, which reads the
// rows, cuts the same planes and writes the same files.
TEST_F(Collect, ARunAgainCutsTheRangeTheFirstRunCut) {
    struct Case {
        const char* what;
        double zBottom, zTop;
        const wchar_t* shownTop;  // the Z row's text before the first run
        int position, bottom;     // the answers, 0 when not asked
    } const cases[] = {
        {"position question", 0.0, 2.0004567, L"1.5", plat::IDYES, 0},
        {"bottom question", 2.0004321, 3.6543219, nullptr, 0, plat::IDYES},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Part3D(c.zBottom, c.zTop);
        if (c.shownTop) Row(kZStart).value = GridValue::Text(c.shownTop);
        ScriptedPrompts prompts;
        if (c.position) {
            prompts.Expect(plat::FormatWin(Res(43332).c_str(), 1.5, c.zBottom, c.zTop, c.zBottom),
                           c.position);
        }
        if (c.bottom) prompts.Expect(plat::FormatWin(Res(43327).c_str(), c.zBottom), c.bottom);
        EngravingParams first;
        ASSERT_TRUE(pane.CollectParams(first, 1, false));
        EngravingParams again;
        ASSERT_TRUE(pane.CollectParams(again, 1, false));
        EXPECT_EQ(first.zTop, again.zTop);
        EXPECT_EQ(first.zBottom, again.zBottom);
        EXPECT_NEAR(first.zTop, c.zTop - c.zBottom * (c.bottom == plat::IDYES), 0.0005);
    }
}

}  // namespace
