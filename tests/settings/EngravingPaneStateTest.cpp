// What the engraving pane shows and where its commits go: the store cycle,
// commit targets, the recipe combo's decisions, selections, recipe edit mode,
// the slice mode and set-as-default.
#include "tests/settings/PaneFixture.h"

namespace {

using namespace settings;
using settingstest::Res;
using settingstest::ScriptedPrompts;

class PaneState : public settingstest::PaneFixture {};

TEST_F(PaneState, ChangedRecipeTextMarksModifiedAndAddsTwoRevisions) {
    Show();
    const int64_t rev = Scene().revision;
    Type(kHatchCount, L"1");  // the same value: equal JSON
    EXPECT_FALSE(doc->IsModified());
    EXPECT_EQ(Scene().revision, rev);
    Type(kHatchCount, L"2");
    EXPECT_TRUE(doc->IsModified());
    EXPECT_EQ(Scene().revision, rev + 2);
}

TEST_F(PaneState, UnknownRecipeShowsTheFirstButEditsTheWorkingDefaults) {
    AddRecipe(L"A", 4);
    Part().mfgRecipeId = L"gone";
    Show();
    EXPECT_EQ(Text(kHatchCount), L"4");  // "A" sorts before "default"
    Type(kHatchCount, L"6");
    EXPECT_EQ(Recipe(L"A").slicing.hatchCount, 4);
    EXPECT_EQ(pane.workingSlicing.hatchCount, 6);
    EXPECT_FALSE(doc->IsModified());
}

TEST_F(PaneState, RecipeEditModeUpdatesWorkingDefaultsOnlyForDefault) {
    AddRecipe(L"A", 4);
    pane.SetActiveRecipe(L"A", doc.get(), 0);
    Type(kHatchCount, L"5");
    EXPECT_EQ(Recipe(L"A").slicing.hatchCount, 5);
    EXPECT_EQ(pane.workingSlicing.hatchCount, 1);
    pane.SetActiveRecipe(L"default", doc.get(), 0);
    Type(kHatchCount, L"3");
    EXPECT_EQ(Recipe().slicing.hatchCount, 3);
    EXPECT_EQ(pane.workingSlicing.hatchCount, 3);
}

// Showing a recipe is no edit of it: the working defaults (whatever was
// edited last, in any recipe) are never copied into "default".
TEST_F(PaneState, ShowingTheDefaultRecipeChangesNoRecipe) {
    pane.SetActiveRecipe(L"default", doc.get(), 1);
    EXPECT_FALSE(doc->IsModified());
    EXPECT_EQ(pane.currentTab, 1);
    pane.SetActiveRecipe(L"", nullptr, 1);
    EXPECT_EQ(pane.currentTab, 0);
    pane.workingSlicing.hatchCount = 9;
    pane.SetActiveRecipe(L"default", doc.get(), 0);
    EXPECT_FALSE(doc->IsModified());
    EXPECT_EQ(Recipe().slicing.hatchCount, 1);
    EXPECT_EQ(Text(kHatchCount), L"1");
}

// The file view's clicks around two parts, one on a recipe of its own: the
// other part's "default" never takes the edited recipe's values.
TEST_F(PaneState, ClicksBetweenPartsNeverCopyOneRecipeIntoAnother) {
    const int32_t second =
        Scene().AddPartNode(settingstest::Box(20, 0, 0, 10, 10, 2), L"Box 2", SceneColour{});
    // A click on a part's row (or its plan row, tab 1) in the file view.
    auto select = [&](int32_t id, int tab) {
        pane.SetSelectedPart(false, true, doc.get(), id);
        pane.SetActiveRecipe(Scene().FindNode(id)->mfgRecipeId, doc.get(), tab);
    };
    select(part, 0);
    {
        ScriptedPrompts prompts;
        prompts.Expect(plat::FormatWin(Res(43156).c_str(), L"r1", L"default"), plat::IDYES);
        pane.OnRecipeComboKillFocus(L"r1");
    }
    pane.SetActiveRecipe(L"r1", doc.get(), 0);
    {
        ScriptedPrompts prompts;
        prompts.Expect(L"", plat::IDCANCEL);  // keep the layer height
        Type(kLayers, L"7");
    }
    EXPECT_EQ(Recipe(L"r1").slicing.layers, 7);
    select(second, 0);
    EXPECT_EQ(Text(kLayers), L"16");
    select(part, 1);
    {
        ScriptedPrompts prompts;
        prompts.Expect(plat::FormatWin(Res(43156).c_str(), L"x2", L"r1"), plat::IDNO);
        pane.OnRecipeComboKillFocus(L"x2");
    }
    select(second, 0);
    EXPECT_EQ(Text(kLayers), L"16");
    EXPECT_EQ(Recipe().slicing.layers, 16);
    EXPECT_EQ(Recipe(L"r1").slicing.layers, 7);
    EXPECT_EQ(Scene().recipes.recipes.size(), 2u);
}

// Each accepted edit of a recipe is one undo step; after the undo the grid
// shows the recipe as it was again, and nothing writes the undone value back.
TEST_F(PaneState, EachRecipeEditIsOneUndoStep) {
    Show();
    ASSERT_FALSE(doc->CanUndo());
    {
        ScriptedPrompts prompts;
        prompts.Expect(L"", plat::IDOK);  // take the suggested layer height too
        Type(kLayers, L"4");
    }
    EXPECT_EQ(Recipe().slicing.layers, 4);
    EXPECT_NE(Recipe().slicing.layerH, 0.05f);
    Type(kHatchCount, L"3");
    doc->OnEditUndo();
    EXPECT_EQ(Recipe().slicing.hatchCount, 1);
    EXPECT_EQ(Recipe().slicing.layers, 4);
    pane.OnDocumentChanged(doc.get());
    EXPECT_EQ(Text(kHatchCount), L"1");
    doc->OnEditUndo();  // the layer count and the height it suggested, at once
    EXPECT_EQ(Recipe().slicing.layers, 16);
    EXPECT_EQ(Recipe().slicing.layerH, 0.05f);
    EXPECT_FALSE(doc->CanUndo());

    // The grid still shows the undone count: its commit writes nothing.
    EXPECT_EQ(Text(kLayers), L"4");
    pane.OnTabPlan();
    EXPECT_EQ(Recipe().slicing.layers, 16);
    pane.OnTabSlicing();
    EXPECT_EQ(Text(kLayers), L"16");
}

// The grid shows a recipe's value with more than its usual decimals where
// it has more (it showed 0.0125 as 0.013); a row left alone keeps the
// recipe's value.
TEST_F(PaneState, RowsLeftAloneKeepTheRecipesOwnValues) {
    Recipe().slicing.hatchSpacing = 0.0125;
    Recipe().plan.polishSpacing = 0.00123;
    Recipe().slicing.dotDensity = 2.00049;
    Show();
    EXPECT_EQ(Text(kHatchSpacing), L"0.0125");
    EXPECT_EQ(Text(kHatchAngle), L"0.0");
    pane.OnTabPlan();
    pane.OnTabSlicing();
    pane.SetActiveRecipe(L"default", doc.get(), 1);
    pane.SetActiveRecipe(L"default", doc.get(), 0);
    EXPECT_DOUBLE_EQ(Recipe().slicing.hatchSpacing, 0.0125);
    EXPECT_DOUBLE_EQ(Recipe().plan.polishSpacing, 0.00123);
    EXPECT_DOUBLE_EQ(Recipe().slicing.dotDensity, 2.00049);
    EXPECT_FALSE(doc->IsModified());
    Type(kHatchSpacing, L"0.02");
    EXPECT_DOUBLE_EQ(Recipe().slicing.hatchSpacing, 0.02);
}

// In 3D forming the Z rows show the part's range to 3 decimals. Clicks on
// the part's rows leave an imported part's exact range alone (no edit, no
// undo step that restores nothing); a typed Z start moves it, one step.
TEST_F(PaneState, ZRowsLeftAloneKeepThePartsExactRange) {
    Part().zTop = 83.24817;
    Part().zBottom = -0.00049;
    Show(1);
    EXPECT_EQ(Text(kZStart), L"83.248");
    for (int tab : {0, 1, 0}) pane.SetActiveRecipe(L"default", doc.get(), tab);
    pane.SetSelectedPart(false, true, doc.get(), part);
    pane.SetActiveRecipe(L"default", doc.get(), 0);
    EXPECT_DOUBLE_EQ(Part().zTop, 83.24817);
    EXPECT_DOUBLE_EQ(Part().zBottom, -0.00049);
    EXPECT_FALSE(doc->CanUndo());
    EXPECT_FALSE(doc->IsModified());

    Row(kZStart).value = GridValue::Text(L"80");
    pane.SetActiveRecipe(L"default", doc.get(), 0);
    EXPECT_DOUBLE_EQ(Part().zTop, 80.0);
    EXPECT_DOUBLE_EQ(Part().zBottom, -0.00049);
    EXPECT_TRUE(doc->IsModified());
    doc->OnEditUndo();
    EXPECT_DOUBLE_EQ(Part().zTop, 83.24817);
    EXPECT_FALSE(doc->CanUndo());
}

TEST_F(PaneState, ComboSelectionAssignsEvenTheCurrentRecipe) {
    AddRecipe(L"A", 4);
    Show();
    const auto items = pane.comboItems;
    ASSERT_EQ(items, (std::vector<std::wstring>{L"A", L"default", Res(43139)}));
    EXPECT_EQ(pane.comboSel, 1);
    const int64_t rev = Scene().revision;
    pane.OnRecipeComboSelChange(1);  // the part's own recipe again
    EXPECT_TRUE(doc->IsModified());
    EXPECT_EQ(Scene().revision, rev + 2);
    pane.OnRecipeComboSelChange(0);
    EXPECT_EQ(Part().mfgRecipeId, L"A");
    EXPECT_EQ(Text(kHatchCount), L"4");
}

TEST_F(PaneState, ComboFocusLossAssignsCreatesOrRestores) {
    AddRecipe(L"A", 4);
    Show();
    {
        ScriptedPrompts none;
        pane.OnRecipeComboKillFocus(L"  A ");  // an existing name: no question
    }
    EXPECT_EQ(Part().mfgRecipeId, L"A");
    EXPECT_EQ(pane.comboText, L"A");
    {
        ScriptedPrompts none;
        pane.OnRecipeComboKillFocus(L"\uFF0Bxyz");
    }
    EXPECT_EQ(pane.comboText, L"A");
    {
        ScriptedPrompts prompts;
        prompts.Expect(plat::FormatWin(Res(43156).c_str(), L"B", L"A"), plat::IDNO);
        pane.OnRecipeComboKillFocus(L"B");
    }
    EXPECT_EQ(Scene().recipes.Find(L"B"), nullptr);
    EXPECT_EQ(pane.comboText, L"A");
    {
        ScriptedPrompts prompts;
        prompts.Expect(plat::FormatWin(Res(43156).c_str(), L"B", L"A"), plat::IDYES);
        pane.OnRecipeComboKillFocus(L"B");
    }
    ASSERT_NE(Scene().recipes.Find(L"B"), nullptr);
    EXPECT_EQ(Recipe(L"B").slicing.hatchCount, 4);  // a copy of "A"
    EXPECT_EQ(Part().mfgRecipeId, L"B");
    EXPECT_EQ(pane.comboText, L"B");
    {
        ScriptedPrompts prompts;
        prompts.Expect(Res(45651));
        pane.OnRecipeComboKillFocus(L"bad\"name");
    }
    EXPECT_EQ(Scene().recipes.recipes.size(), 3u);
}

TEST_F(PaneState, NewRecipeOfAMissingCurrentOneHasTheDefaults) {
    Recipe().slicing.hatchCount = 8;
    Part().mfgRecipeId = L"gone";
    Show();
    ScriptedPrompts prompts;
    prompts.Expect(plat::FormatWin(Res(43156).c_str(), L"N", L"gone"), plat::IDYES);
    pane.OnRecipeComboKillFocus(L"N");
    EXPECT_EQ(Recipe(L"N").slicing.hatchCount, 1);
}

TEST_F(PaneState, ImportEntryWithoutSystemFileSaysSo) {
    Show();
    ScriptedPrompts prompts;
    prompts.Expect(Res(43146));
    pane.OnRecipeComboSelChange(static_cast<int>(pane.comboItems.size()) - 1);
    EXPECT_EQ(pane.comboText, L"default");
}

TEST_F(PaneState, SeveralPartsShowTheMixedUsageAndTakeOneRecipe) {
    AddRecipe(L"A", 4);
    const int32_t p2 =
        Scene().AddPartNode(settingstest::Box(20, 0, 0, 5, 5, 5), L"P2", SceneColour{});
    const int32_t p3 =
        Scene().AddPartNode(settingstest::Box(40, 0, 0, 5, 5, 5), L"P3", SceneColour{});
    Part().mfgRecipeId = L"A";
    Scene().FindNode(p2)->mfgRecipeId = L"A";
    Scene().FindNode(p3)->mfgRecipeId = L"";
    Scene().FindNode(p3)->visible = false;
    pane.RefreshRecipeSelection({part, p2, p3}, doc.get());
    ASSERT_FALSE(pane.comboItems.empty());
    EXPECT_EQ(pane.comboItems[0], L"（混淆 ⚠）A×2、default×1");
    EXPECT_EQ(pane.comboSel, 0);
    EXPECT_FALSE(pane.grid.enabled);
    EXPECT_TRUE(pane.multiSelection);

    const int defaultItem = 2;  // mixed text, "A", "default", import entry
    ASSERT_EQ(pane.comboItems[defaultItem], L"default");
    {
        ScriptedPrompts prompts;
        const std::wstring hidden = plat::FormatWin(Res(44175).c_str(), 1);
        prompts.Expect(plat::FormatWin(Res(44174).c_str(), L"default", 3, hidden.c_str()),
                       plat::IDYES);
        pane.OnRecipeComboSelChange(defaultItem);
    }
    for (int32_t id : {part, p2, p3}) EXPECT_EQ(Scene().FindNode(id)->mfgRecipeId, L"default");
    EXPECT_TRUE(doc->CanUndo());
    EXPECT_EQ(pane.comboText, L"default");  // one recipe now: its own item

    Scene().FindNode(p3)->mfgRecipeId = L"A";
    pane.RefreshRecipeSelection({part, p2, p3}, doc.get());
    ScriptedPrompts prompts;
    Scene().FindNode(p3)->visible = true;
    prompts.Expect(plat::FormatWin(Res(44174).c_str(), L"A", 3, L""), plat::IDNO);
    pane.OnRecipeComboSelChange(1);
    EXPECT_EQ(Scene().FindNode(part)->mfgRecipeId, L"default");
}

TEST_F(PaneState, SelectionsOfGroupsOrNothingClearThePane) {
    const int32_t group = Scene().AddGroupNode(L"G");
    Show();
    pane.RefreshRecipeSelection({group, 999}, doc.get());
    EXPECT_FALSE(pane.hasPart);
    EXPECT_TRUE(pane.grid.Empty());
    EXPECT_TRUE(pane.comboItems.empty());
    pane.RefreshRecipeSelection({part}, doc.get());
    EXPECT_TRUE(pane.hasPart);
    EXPECT_TRUE(pane.grid.enabled);
    auto other = std::make_unique<COrvoVuvezaDoc>();
    pane.OnDocumentClosed(other.get());
    EXPECT_TRUE(pane.hasPart);
    pane.OnDocumentClosed(doc.get());
    EXPECT_FALSE(pane.hasPart);
}

TEST_F(PaneState, RemovedPartIsNeverReached) {
    Show();
    Scene().DeleteNode(part);
    Type(kHatchCount, L"5");  // the commit finds no part: the working defaults take it
    EXPECT_EQ(pane.workingSlicing.hatchCount, 5);
    EXPECT_EQ(pane.ShownNode(), nullptr);
}

TEST_F(PaneState, SliceModeSwitchesAreLogged) {
    testsupport::LogLineCapture log;
    Show(0, 0);
    ScriptedPrompts none;
    Choose(kAnalysisMode, 0);  // the mode in use: nothing
    Choose(kAnalysisMode, 1);
    EXPECT_EQ(pane.sliceMode, 1);
    EXPECT_NE(pane.grid.Find(kStockPad), nullptr);
    EXPECT_EQ(Scene().analysisMode, 1);
    EXPECT_TRUE(doc->IsModified());
    EXPECT_EQ(profile.Get(L"EngravingPropPane", L"SliceMode"), L"1");

    pane.OnTabPlan();
    pane.SetSliceMode(1, false);      // unchanged mode on the plan tab still logs
    pane.ApplySliceModeFromFile(1);   // recorded mode already in use
    pane.ApplySliceModeFromFile(-1);  // unset
    pane.run.analysisRunning = true;
    pane.ApplySliceModeFromFile(0);  // ignored while an analysis runs
    pane.run.analysisRunning = false;
    pane.ApplySliceModeFromFile(0);
    EXPECT_EQ(pane.sliceMode, 0);

    std::vector<std::string> records;
    for (const std::string& r : log.Tagged("[OP |")) {
        const auto rec = testsupport::ParseLogRecord(r);
        records.push_back(rec.act + " " + rec.params);
    }
    EXPECT_EQ(records, (std::vector<std::string>{"SliceMode {\"mode\":1}", "SliceMode {\"mode\":1}",
                                                 "SliceModeFromFile {\"fileMode\":0}",
                                                 "SliceMode {\"mode\":0}"}));
}

// The mode shown is the active document's: a document made active brings
// its own recorded mode back, a new one takes the mode in use as its own, a
// mode chosen with no part shown stays with the active document, and no
// document's record is changed by another one's activation or opening.
TEST_F(PaneState, SliceModeFollowsTheActiveDocument) {
    Show(0, 0);
    pane.FollowDocument(doc.get());
    Choose(kAnalysisMode, 1);  // the operator's choice on the shown part
    ASSERT_EQ(Scene().analysisMode, 1);
    doc->SetModifiedFlag(false);

    int32_t newPart = -1;
    const std::unique_ptr<COrvoVuvezaDoc> fresh = settingstest::DocWithPart(newPart);
    ASSERT_EQ(fresh->Scene()->analysisMode, -1);
    pane.FollowDocument(fresh.get());  // a new document: the mode in use
    EXPECT_EQ(pane.sliceMode, 1);
    EXPECT_EQ(fresh->Scene()->analysisMode, 1);
    EXPECT_FALSE(fresh->IsModified());
    pane.ClearSelection();       // its selection is empty
    pane.SetSliceMode(1, true);  // the mode it holds: no change
    EXPECT_FALSE(fresh->IsModified());
    pane.SetSliceMode(0, true);
    EXPECT_EQ(fresh->Scene()->analysisMode, 0);
    EXPECT_TRUE(fresh->IsModified());
    EXPECT_EQ(Scene().analysisMode, 1) << "the other document keeps its mode";

    pane.FollowDocument(doc.get());
    EXPECT_EQ(pane.sliceMode, 1);
    pane.FollowDocument(fresh.get());
    EXPECT_EQ(pane.sliceMode, 0);
    EXPECT_FALSE(doc->IsModified());

    // A project opened while another document's part is shown: the mode
    // shown is the project's; the shown document's record stays.
    pane.FollowDocument(doc.get());
    Show(1, 0);
    pane.ApplySliceModeFromFile(0);
    EXPECT_EQ(pane.sliceMode, 0);
    EXPECT_EQ(Scene().analysisMode, 1);

    // A running analysis keeps its mode; a closed document is no longer the
    // one a choice goes to.
    pane.run.analysisRunning = true;
    pane.FollowDocument(doc.get());
    EXPECT_EQ(pane.sliceMode, 0);
    pane.run.analysisRunning = false;
    pane.FollowDocument(fresh.get());
    pane.OnDocumentClosed(fresh.get());
    EXPECT_EQ(pane.activeDoc, nullptr);
    pane.ClearSelection();
    pane.SetSliceMode(1, true);
    EXPECT_EQ(fresh->Scene()->analysisMode, 0);
    EXPECT_EQ(Scene().analysisMode, 1);
}

TEST_F(PaneState, SetAsDefaultWritesTheProfile) {
    Recipe().slicing.hatchStep = 0.7;
    Show();
    Type(kHatchCount, L"3");
    {
        ScriptedPrompts prompts;
        prompts.Expect(Res(43144));
        pane.OnSetAsDefault();
    }
    EXPECT_EQ(profile.Get(L"EngravingSettings", L"HatchCount"), L"3");
    // The grid's values over the working defaults, not the part's recipe.
    EXPECT_EQ(profile.Get(L"EngravingSettings", L"HatchStep"), L"0.7");

    pane.OnTabPlan();
    Type(kMainPen, L"5");
    const PlanParams before = pane.workingPlan;
    {
        ScriptedPrompts prompts;
        prompts.Expect(Res(43145));
        pane.OnSetAsDefault();
    }
    EXPECT_EQ(profile.Get(L"EngravingPlan", L"strMainPenNo"), L"5");
    EXPECT_EQ(PlanParamsToJson(pane.workingPlan), PlanParamsToJson(before));
}

TEST_F(PaneState, CommandStatesFollowTheDisplayState) {
    EXPECT_FALSE(pane.CanImport());
    EXPECT_FALSE(pane.CanExport());
    Show();
    EXPECT_TRUE(pane.CanAlignBottom());
    pane.OnTabPlan();
    EXPECT_FALSE(pane.CanAlignBottom());
    pane.ClearSelection();
    pane.SetActiveRecipe(L"default", doc.get(), 0);
    EXPECT_TRUE(pane.CanExport());
    EXPECT_FALSE(pane.CanImport());
    EXPECT_FALSE(pane.CanAlignBottom());
}

}  // namespace
