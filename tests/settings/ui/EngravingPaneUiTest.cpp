// The panes as real windows (under Xvfb with GDK_BACKEND=x11): keys and
// clicks sent as a user's would arrive, checked against the models.
#include "settings/ui/EngravingPropPane.h"

#include <gtest/gtest.h>

#include <deque>

#include <wx/button.h>
#include <wx/combobox.h>
#include <wx/frame.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/tglbtn.h>
#include <wx/uiaction.h>

#include "settings/ui/EngravingPropGrid.h"
#include "settings/ui/SystemPane.h"
#include "support/wx/WxClick.h"
#include "support/wx/WxTestApp.h"
#include "tests/settings/SettingsTestSupport.h"
#include "support/TestSupport.h"

namespace {

using namespace settings;
using settings::ui::CEngravingPropPane;
using settingstest::Res;
using settingstest::ScriptedPrompts;

// Takes the test's prompt answerer away when the test ends.
struct ClearAnswerer {
    ~ClearAnswerer() { plat::SetPromptAnswerer(nullptr); }
};

class PaneUi : public ::testing::Test {
protected:
    settingstest::IsolatedProfile profile;
    int32_t part = -1;
    std::unique_ptr<COrvoVuvezaDoc> doc = settingstest::DocWithPart(part);
    wxFrame* frame = nullptr;
    CEngravingPropPane* pane = nullptr;

    void SetUp() override {
        if (!testsupport::StartWx()) ORVO_SKIP_UNLESS_REQUIRED("no X display (run under xvfb-run)");
        frame = new wxFrame(nullptr, wxID_ANY, "pane", wxPoint(0, 0), wxSize(420, 760));
        pane = settings::ui::CreateEngravingPropPane(frame);
        auto* s = new wxBoxSizer(wxVERTICAL);
        s->Add(pane, 1, wxEXPAND);
        frame->SetSizer(s);
        frame->Show();
        frame->Raise();
        pane->SetSelectedPart(false, true, *doc, *doc->Scene()->FindNode(part));
        frame->Layout();
        Settle();
    }
    void TearDown() override {
        if (frame) {
            frame->Destroy();
            Settle();
        }
    }
    static void Settle(int ms = 150) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        testsupport::PumpUntil([&] { return std::chrono::steady_clock::now() > until; });
    }
    wxPropertyGrid* Pg() { return pane->Grid()->GetGrid(); }
    GridRow& Row(int id) { return *pane->Model().grid.Find(id); }
    // Selects the row's editor with the keyboard focus and replaces its text.
    void TypeInto(int id, const wxString& text) {
        wxPGProperty* p = pane->Grid()->PropertyOf(id);
        ASSERT_NE(p, nullptr);
        Pg()->SelectProperty(p, true);
        Settle();
        wxUIActionSimulator sim;
        sim.Char('a', wxMOD_CONTROL);
        sim.Text(text.utf8_str());
        Settle();
    }
    // Replaces the recipe combo's text and types Enter.
    void TypeInComboAndEnter(const char* text) {
        pane->Combo()->SetFocus();
        Settle();
        wxUIActionSimulator sim;
        sim.Char('a', wxMOD_CONTROL);
        sim.Text(text);
        Settle();
        sim.Char(WXK_RETURN);
    }
    // Yes to every question, each kept in `asked`; the answer takes the
    // focus from the combo as a real message box does.
    void AnswerYes(std::vector<std::wstring>& asked) {
        plat::SetPromptAnswerer([this, &asked](const plat::PromptRequest& r) {
            asked.push_back(r.text);
            Pg()->SetFocus();
            Settle();
            return plat::IDYES;
        });
    }
    void ClickOnRow(int id) {
        wxPGProperty* p = pane->Grid()->PropertyOf(id);
        const wxRect r = Pg()->GetPropertyRect(p, p);
        const wxPoint at = Pg()->ClientToScreen(wxPoint(r.x + 20, r.y + r.height / 2));
        wxUIActionSimulator sim;
        sim.MouseMove(at);
        Settle(50);
        sim.MouseClick();
        Settle();
    }
};

TEST_F(PaneUi, PaneShowsThePartsRecipe) {
    EXPECT_EQ(pane->GetName(), wxString("EngravingPropPane"));
    EXPECT_EQ(pane->Combo()->GetValue(), wxString("default"));
    EXPECT_EQ(pane->Combo()->GetCount(), 2u);  // "default" and the import entry
    EXPECT_TRUE(static_cast<wxToggleButton*>(pane->FindWindow(1610))->GetValue());
    wxPGProperty* count = pane->Grid()->PropertyOf(kHatchCount);
    ASSERT_NE(count, nullptr);
    EXPECT_EQ(count->GetValueAsString(), wxString("1"));
    EXPECT_TRUE(pane->Grid()->PropertyOf(kZStart)->HasFlag(wxPG_PROP_READONLY));
    EXPECT_EQ(pane->Grid()->PropertyOf(kZStart)->GetValueAsString(), wxString("2.000"));

    wxWindow* planTab = pane->FindWindow(1611);
    wxCommandEvent toggle(wxEVT_TOGGLEBUTTON, 1611);
    toggle.SetEventObject(planTab);
    planTab->GetEventHandler()->ProcessEvent(toggle);
    Settle();
    EXPECT_EQ(pane->Model().currentTab, 1);
    EXPECT_NE(pane->Grid()->PropertyOf(kMainPen), nullptr);
    EXPECT_FALSE(static_cast<wxToggleButton*>(pane->FindWindow(1610))->GetValue());
}

// The command buttons show their labels whole, with room on both sides: an
// exactly fitted GTK button leaves the text touching its edges, read as cut.
TEST_F(PaneUi, CommandButtonsShowTheirLabelsWhole) {
    for (const int id : {CEngravingPropPane::ID_IMPORT, CEngravingPropPane::ID_EXPORT,
                         CEngravingPropPane::ID_SET_DEFAULT, CEngravingPropPane::ID_ALIGN_BOTTOM}) {
        auto* button = dynamic_cast<wxButton*>(pane->FindWindow(id));
        ASSERT_NE(button, nullptr) << id;
        const wxSize text = button->GetTextExtent(button->GetLabel());
        const int room = button->GetCharWidth();  // at least half a character each side
        for (const wxSize size : {button->GetEffectiveMinSize(), button->GetSize()}) {
            EXPECT_GE(size.x, text.x + room)
                << button->GetLabel() << " is " << size.x << " px wide";
            EXPECT_GE(size.y, text.y) << button->GetLabel();
        }
    }
}

TEST_F(PaneUi, ValueWithEnterIsAcceptedBoldAndMovesOn) {
    TypeInto(kHatchCount, "3");
    wxUIActionSimulator().Char(WXK_RETURN);
    ASSERT_TRUE(testsupport::PumpUntil([&] { return Row(kHatchCount).accepted.text == L"3"; }));
    Settle();
    EXPECT_TRUE(Row(kHatchCount).marked);
    EXPECT_EQ(doc->Scene()->recipes.Find(L"default")->slicing.hatchCount, 3);
    EXPECT_TRUE(pane->Grid()->PropertyOf(kHatchCount)->GetCell(0).GetFont().GetWeight() ==
                wxFONTWEIGHT_BOLD);
    EXPECT_EQ(Pg()->GetSelection(), pane->Grid()->PropertyOf(kHatchSpacing));
}

// Typed as an operator types them: a text that only begins with a number is
// refused and the row shows the value it had; the row's number with blanks
// around it is taken and shown as stored.
TEST_F(PaneUi, NumberRowsShowTheValueStoredAfterEachEdit) {
    std::vector<std::wstring> asked;
    ClearAnswerer clear;
    plat::SetPromptAnswerer([&](const plat::PromptRequest& r) {
        asked.push_back(r.text);
        return plat::IDOK;
    });
    const RecipeRecord& recipe = *doc->Scene()->recipes.Find(L"default");
    struct Case {
        int row;
        const char* text;
        const char* shown;  // what the row shows afterwards
    };
    const Case cases[] = {
        {kHatchSpacing, "5,5", "0.020"},  {kHatchSpacing, "12abc", "0.020"},
        {kHatchSpacing, "0x10", "0.020"}, {kHatchSpacing, "inf", "0.020"},
        {kHatchSpacing, " 5 ", "5.000"},  {kHatchCount, "3xxxxxxx", "1"},
        {kHatchCount, "2.0", "1"},        {kHatchCount, " 4 ", "4"},
        {kScanWidth, "1e-400", "100.0"},  {kScanWidth, "2.5e1", "25.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        asked.clear();
        TypeInto(c.row, c.text);
        wxUIActionSimulator().Char(WXK_RETURN);
        const wxString shown = wxString::FromUTF8(c.shown);
        ASSERT_TRUE(testsupport::PumpUntil([&] {
            return pane->Grid()->PropertyOf(c.row)->GetValueAsString() == shown;
        })) << pane->Grid()->PropertyOf(c.row)->GetValueAsString();
        Settle();
        EXPECT_EQ(pane->Grid()->PropertyOf(c.row)->GetValueAsString(), shown);
        EXPECT_EQ(Row(c.row).value.text, shown.ToStdWstring());
        const bool refused = c.text[0] != ' ' && std::string(c.text) != "2.5e1";
        EXPECT_EQ(asked.size(), refused ? 1u : 0u);
    }
    EXPECT_DOUBLE_EQ(recipe.slicing.hatchSpacing, 5);
    EXPECT_EQ(recipe.slicing.hatchCount, 4);
    EXPECT_DOUBLE_EQ(recipe.slicing.bandScanW, 25);
}

TEST_F(PaneUi, ValueLeftByAClickIsPutBack) {
    TypeInto(kHatchCount, "5");
    ClickOnRow(kHatchStep);
    Settle(300);
    EXPECT_EQ(pane->Grid()->PropertyOf(kHatchCount)->GetValueAsString(), wxString("1"));
    EXPECT_FALSE(Row(kHatchCount).marked);
    EXPECT_EQ(doc->Scene()->recipes.Find(L"default")->slicing.hatchCount, 1);
}

TEST_F(PaneUi, NewComboNameAsksOnFocusLoss) {
    ScriptedPrompts prompts;
    prompts.Expect(plat::FormatWin(Res(43156).c_str(), L"Fresh", L"default"), plat::IDNO);
    pane->Combo()->SetFocus();
    Settle();
    wxUIActionSimulator sim;
    sim.Char('a', wxMOD_CONTROL);
    sim.Text("Fresh");
    Settle();
    Pg()->SetFocus();
    ASSERT_TRUE(testsupport::PumpUntil([&] { return !prompts.shown.empty(); }));
    Settle();
    EXPECT_EQ(pane->Combo()->GetValue(), wxString("default"));
    EXPECT_EQ(doc->Scene()->recipes.Find(L"Fresh"), nullptr);
}

// Enter in the combo does what leaving it does: a new name is asked about
// once and becomes the part's recipe, a known name is picked. The answerer
// takes the focus from the combo as a real message box does.
TEST_F(PaneUi, EnterInTheComboCreatesOrPicksTheTypedRecipe) {
    const ClearAnswerer clear;
    std::vector<std::wstring> asked;
    AnswerYes(asked);
    const SceneNode& node = *doc->Scene()->FindNode(part);
    TypeInComboAndEnter("Fresh");
    ASSERT_TRUE(testsupport::PumpUntil([&] { return node.mfgRecipeId == L"Fresh"; }));
    Settle();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], plat::FormatWin(Res(43156).c_str(), L"Fresh", L"default"));
    EXPECT_NE(doc->Scene()->recipes.Find(L"Fresh"), nullptr);
    EXPECT_EQ(pane->Combo()->GetValue(), wxString("Fresh"));

    TypeInComboAndEnter("default");
    ASSERT_TRUE(testsupport::PumpUntil([&] { return node.mfgRecipeId == L"default"; }));
    Settle();
    EXPECT_EQ(asked.size(), 1u);
    EXPECT_EQ(pane->Combo()->GetValue(), wxString("default"));
}

// Over several parts, a known recipe name typed with Enter is assigned like
// the same name picked from the list: one question, one undo step. Nothing
// is asked when every part has it already; a new name is not created for a
// whole selection.
TEST_F(PaneUi, EnterInTheComboOverSeveralPartsAssignsTheTypedRecipe) {
    const ClearAnswerer clear;
    std::vector<std::wstring> asked;
    AnswerYes(asked);
    SceneModel& scene = *doc->Scene();
    const std::vector<int32_t> parts = {
        part, scene.AddPartNode(settingstest::Box(20, 0, 0, 10, 10, 2), L"Box 2", SceneColour{}),
        scene.AddPartNode(settingstest::Box(40, 0, 0, 10, 10, 2), L"Box 3", SceneColour{})};
    RecipeRecord fine = *scene.recipes.Find(L"default");
    fine.name = L"fine";
    scene.recipes.Store(fine, false);
    pane->RefreshRecipeSelection(parts, *doc);
    Settle();
    ASSERT_TRUE(pane->Model().multiSelection);
    auto recipes = [&] {
        std::vector<std::wstring> r;
        for (int32_t id : parts) r.push_back(scene.FindNode(id)->mfgRecipeId);
        return r;
    };
    using Names = std::vector<std::wstring>;
    auto typeAndEnter = [&](const char* text) {
        TypeInComboAndEnter(text);
        Settle(300);
    };

    typeAndEnter("default");  // every part has it
    typeAndEnter("brand new");
    EXPECT_TRUE(asked.empty());
    EXPECT_EQ(scene.recipes.Find(L"brand new"), nullptr);
    EXPECT_EQ(recipes(), Names(3, L"default"));
    EXPECT_EQ(pane->Combo()->GetValue(), wxString("default"));
    EXPECT_FALSE(doc->CanUndo());

    typeAndEnter("fine");
    ASSERT_TRUE(testsupport::PumpUntil([&] { return recipes() == Names(3, L"fine"); }));
    Settle();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], plat::FormatWin(Res(44174).c_str(), L"fine", 3, L""));
    EXPECT_TRUE(pane->Model().multiSelection);
    EXPECT_EQ(pane->Combo()->GetValue(), wxString("fine"));
    doc->OnEditUndo();
    EXPECT_EQ(recipes(), Names(3, L"default"));
    EXPECT_FALSE(doc->CanUndo());
}

// The job that saw one recipe take another's values: two parts on
// "default", the first given a recipe "r1" of its own with 7 layers, then
// the file view's clicks between the parts (the plan row of the first) and
// a declined new name. "default" keeps its values, in the grid and in the
// document, and every recipe change was one undo step.
TEST_F(PaneUi, ARecipeNeverTakesAnotherRecipesValues) {
    const ClearAnswerer clear;
    std::vector<std::wstring> asked;
    std::deque<int> answers;
    plat::SetPromptAnswerer([&](const plat::PromptRequest& r) {
        asked.push_back(r.text);
        Pg()->SetFocus();  // a real message box takes the focus
        Settle();
        const int a = answers.empty() ? plat::IDCANCEL : answers.front();
        if (!answers.empty()) answers.pop_front();
        return a;
    });
    SceneModel& scene = *doc->Scene();
    const int32_t second =
        scene.AddPartNode(settingstest::Box(20, 0, 0, 10, 10, 2), L"Box 2", SceneColour{});
    // A click on a row of the part in the file view: the selection, then the
    // part's recipe on the tab of the row.
    auto clickPart = [&](int32_t id, int tab) {
        pane->SetSelectedPart(false, true, *doc, *scene.FindNode(id));
        pane->SetActiveRecipe(scene.FindNode(id)->mfgRecipeId, doc.get(), tab);
        Settle();
    };
    auto layersShown = [&] { return pane->Grid()->PropertyOf(kLayers)->GetValueAsString(); };

    clickPart(part, 0);
    answers = {plat::IDYES};
    TypeInComboAndEnter("r1");
    ASSERT_TRUE(testsupport::PumpUntil([&] { return scene.FindNode(part)->mfgRecipeId == L"r1"; }));
    Settle();
    answers = {plat::IDCANCEL};  // keep the layer height
    TypeInto(kLayers, "7");
    wxUIActionSimulator().Char(WXK_RETURN);
    ASSERT_TRUE(testsupport::PumpUntil([&] { return asked.size() == 2; }));
    Settle();
    ASSERT_EQ(scene.recipes.Find(L"r1")->slicing.layers, 7);

    clickPart(second, 0);
    EXPECT_EQ(layersShown(), wxString("16"));
    clickPart(part, 1);
    answers = {plat::IDNO};
    TypeInComboAndEnter("x2");
    ASSERT_TRUE(testsupport::PumpUntil([&] { return asked.size() == 3; }));
    Settle();
    EXPECT_EQ(asked[2], plat::FormatWin(Res(43156).c_str(), L"x2", L"r1"));
    clickPart(second, 0);

    EXPECT_EQ(layersShown(), wxString("16"));
    EXPECT_EQ(scene.recipes.Find(L"default")->slicing.layers, 16);
    EXPECT_EQ(scene.recipes.Find(L"r1")->slicing.layers, 7);
    EXPECT_EQ(scene.recipes.Find(L"x2"), nullptr);
    EXPECT_EQ(asked.size(), 3u);
    // Two changes, two undo steps: the layer count, then the new recipe.
    doc->OnEditUndo();
    EXPECT_EQ(scene.recipes.Find(L"r1")->slicing.layers, 16);
    doc->OnEditUndo();
    EXPECT_EQ(scene.recipes.Find(L"r1"), nullptr);
    EXPECT_EQ(scene.FindNode(part)->mfgRecipeId, L"default");
    EXPECT_FALSE(doc->CanUndo());
}

// Each row's description shows in the description box as the string table
// writes it, "&" included: the box is a label, where a lone "&" would mark a
// mnemonic and vanish. Goes over every row of both panes, in both analysis
// modes and on both tabs.
TEST_F(PaneUi, DescriptionBoxShowsEveryCharacter) {
    auto* sys = settings::ui::CreateSystemPane(frame);
    frame->GetSizer()->Add(sys, 1, wxEXPAND);
    frame->Layout();
    Settle();
    auto checkRows = [&](settings::ui::CEngravingPropGrid& grid, const std::string& where) {
        std::vector<wxStaticText*> box;  // its caption, then its text
        for (wxWindow* w : grid.GetChildren())
            if (auto* t = dynamic_cast<wxStaticText*>(w)) box.push_back(t);
        ASSERT_EQ(box.size(), 2u) << where;
        int checked = 0;
        for (const GridRow& r : grid.Model().Rows()) {
            if (r.kind == RowKind::Group || r.description.empty()) continue;
            // Picked as a click picks it: the grid tells the manager.
            grid.GetGrid()->DoSelectProperty(grid.PropertyOf(r.id));
            Settle(20);
            // What GTK draws of the label, read without the line breaks and
            // spaces that its wrapping moves.
            auto bare = [](wxString text) {
                text.Replace("\n", "");
                text.Replace(" ", "");
                return text;
            };
            EXPECT_EQ(bare(box[1]->GetLabelText()), bare(r.description))
                << where << ", row " << r.id;
            EXPECT_EQ(bare(box[0]->GetLabelText()), bare(r.label)) << where << ", row " << r.id;
            ++checked;
        }
        EXPECT_GT(checked, 5) << where;
    };
    checkRows(*pane->Grid(), "slicing tab");
    Pg()->ChangePropertyValue(pane->Grid()->PropertyOf(kAnalysisMode), 1);
    ASSERT_TRUE(
        testsupport::PumpUntil([&] { return pane->Grid()->PropertyOf(kStockPad) != nullptr; }));
    checkRows(*pane->Grid(), "slicing tab, 3D forming");
    wxWindow* planTab = pane->FindWindow(CEngravingPropPane::ID_TAB_PLAN);
    wxCommandEvent toggle(wxEVT_TOGGLEBUTTON, CEngravingPropPane::ID_TAB_PLAN);
    toggle.SetEventObject(planTab);
    planTab->GetEventHandler()->ProcessEvent(toggle);
    Settle();
    checkRows(*pane->Grid(), "plan tab");
    checkRows(*sys->Grid(), "system pane");
}

// The mode row rebuilds the layer rows while the grid delivers its change.
TEST_F(PaneUi, ModeChoiceRebuildsTheLayerRows) {
    wxPGProperty* mode = pane->Grid()->PropertyOf(kAnalysisMode);
    ASSERT_NE(mode, nullptr);
    Pg()->ChangePropertyValue(mode, 1);
    ASSERT_TRUE(
        testsupport::PumpUntil([&] { return pane->Grid()->PropertyOf(kStockPad) != nullptr; }));
    EXPECT_EQ(pane->Model().sliceMode, 1);
    EXPECT_FALSE(pane->Grid()->PropertyOf(kZStart)->HasFlag(wxPG_PROP_READONLY));
    // The run's count: the layer count row's, not the Z range's 40.
    EXPECT_EQ(pane->Grid()->PropertyOf(kEstimatedLayers)->GetValueAsString(), wxString("16"));
    EXPECT_EQ(pane->Grid()->PropertyOf(kGrayMode), nullptr);
}

// Every row's name shows whole in both panes, in a pane as narrow as the
// frame docks them: the name column is as wide as its longest name.
TEST_F(PaneUi, GridRowNamesShowWhole) {
    frame->SetSize(240, 760);
    auto* sys = settings::ui::CreateSystemPane(frame);
    frame->GetSizer()->Add(sys, 1, wxEXPAND);
    frame->Layout();
    Settle();
    for (wxPropertyGrid* pg : {Pg(), sys->Grid()->GetGrid()}) {
        const int splitter = pg->GetSplitterPosition();
        for (wxPropertyGridIterator it = pg->GetIterator(wxPG_ITERATE_NORMAL); !it.AtEnd(); ++it) {
            wxPGProperty* p = *it;
            if (p->IsCategory()) continue;
            // The name starts after the margin and one indent per level.
            const int start = pg->GetMarginWidth() * static_cast<int>(p->GetDepth());
            EXPECT_LE(start + pg->GetTextExtent(p->GetLabel()).x, splitter)
                << p->GetLabel() << " is cut at " << splitter << " px";
        }
    }
}

TEST_F(PaneUi, SystemPaneSavesAConfirmedPort) {
    auto* sys = settings::ui::CreateSystemPane(frame);
    frame->GetSizer()->Add(sys, 1, wxEXPAND);
    frame->Layout();
    Settle();
    EXPECT_EQ(sys->GetName(), wxString("SystemPane"));
    wxPGProperty* port = sys->Grid()->PropertyOf(kPort);
    ASSERT_NE(port, nullptr);
    sys->Grid()->GetGrid()->SelectProperty(port, true);
    Settle();
    wxUIActionSimulator sim;
    sim.Char('a', wxMOD_CONTROL);
    sim.Text("8080");
    sim.Char(WXK_RETURN);
    ASSERT_TRUE(
        testsupport::PumpUntil([&] { return profile.Get(L"RemoteOrvo", L"Port") == L"8080"; }));
}

}  // namespace
