// The program's frame with its real panes and 3D view: after any command,
// undo, redo or replayed step every pane shows the document as it now is —
// the properties pane's box, the engraving pane's Z rows, the view's rulers
// and origin axes, the file view's nodes and its root's name.
#include <AIS_TextLabel.hxx>
#include <BRepPrimAPI_MakeBox.hxx>
#include <BRep_Tool.hxx>
#include <TopExp.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Vertex.hxx>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/aui/auibook.h>
#include <wx/image.h>
#include <wx/propgrid/propgrid.h>
#include <wx/textctrl.h>
#include <wx/treectrl.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <limits>

#include "app/AppReplay.h"
#include "app/AppStartup.h"
#include "app/ChildFrame.h"
#include "app/CommandTable.h"
#include "app/FileView.h"
#include "app/MainFrame.h"
#include "app/Panes.h"
#include "app/PropertiesWnd.h"
#include "document/DocEditCommands.h"
#include "document/DocumentHost.h"
#include "document/OrvoVuvezaDoc.h"
#include "document/ui/CreateShapeDlg.h"
#include "log/OrvoLogService.h"
#include "platform/Number.h"
#include "platform/Paths.h"
#include "platform/Profile.h"
#include "platform/Prompt.h"
#include "platform/Text.h"
#include "replay/ReplayActions.h"
#include "replay/ReplayRun.h"
#include "replay/ReplayRunner.h"
#include "settings/EngravingRows.h"
#include "settings/GridRow.h"
#include "settings/ui/EngravingPropPane.h"
#include "support/TestSupport.h"
#include "support/wx/GrabScreen.h"
#include "support/wx/WhenModal.h"
#include "support/wx/WxClick.h"
#include "support/wx/MainFrameFixture.h"
#include "support/wx/WxTestApp.h"
#include "view/DocView3D.h"
#include "view/OrvoVuvezaView.h"
#include "view/ViewPresets.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr double kMm = 1e-3;

fs::path ScreenshotDir() {
    const char* dir = std::getenv("ORVO_SCREENSHOT_DIR");
    fs::path p = dir && *dir ? dir : "screenshots";
    fs::create_directories(p);
    return p;
}

class PanesFollowDocument : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testsupport::StartWx()) ORVO_SKIP_UNLESS_REQUIRED("no display");
        testsupport::UseHomeProfile();
        plat::SetPromptAnswerer([](const plat::PromptRequest& r) {
            const uint32_t type = r.flags & plat::MB_TYPEMASK;
            return type == plat::MB_YESNO || type == plat::MB_YESNOCANCEL ? plat::IDNO : plat::IDOK;
        });
        frame = testsupport::ShowFrame(testsupport::TestFrameOptions(home.root()));
        doc = frame->Docs().NewDocument();
        ASSERT_NE(doc, nullptr);
        ASSERT_TRUE(testsupport::WaitForView(*frame));
    }
    void TearDown() override {
        plat::SetPromptAnswerer(nullptr);
        plat::SetFileDialogAnswerer(nullptr);
        testsupport::DestroyFrame(frame);
    }

    COrvoVuvezaView* View() const { return testsupport::View(*frame); }
    settings::EngravingPaneModel& Engraving() const {
        auto* pane =
            dynamic_cast<settings::ui::CEngravingPropPane*>(frame->PaneWindow(cmd::PaneEngraving));
        EXPECT_NE(pane, nullptr);
        return pane->Model();
    }
    wxTreeCtrl* FileTree() const {
        auto* view = dynamic_cast<CFileView*>(frame->PaneWindow(cmd::PaneFileView));
        EXPECT_NE(view, nullptr);
        return view->Tree();
    }

    // The properties pane's row `label` ("Z min", ...) as a number (NaN: none).
    double Property(const char* label) const {
        auto* props = dynamic_cast<CPropertiesWnd*>(frame->PaneWindow(cmd::PaneProperties));
        if (!props) return std::numeric_limits<double>::quiet_NaN();
        for (wxPropertyGridIterator it = props->Grid()->GetIterator(); !it.AtEnd(); ++it)
            if ((*it)->GetLabel() == label)
                return plat::ParseDouble((*it)->GetValueAsString().ToStdWstring());
        return std::numeric_limits<double>::quiet_NaN();
    }
    // The engraving pane's Z start and Z end rows.
    double EngravingRow(int id) const {
        const settings::GridRow* row = Engraving().grid.Find(id);
        return row ? settings::GetPropDouble(row, std::numeric_limits<double>::quiet_NaN())
                   : std::numeric_limits<double>::quiet_NaN();
    }
    // The lowest Z of the rulers' labels: the bottom of the selection's box.
    double LowestRulerLabelZ() const {
        double lowest = std::numeric_limits<double>::quiet_NaN();
        for (const auto& object : View()->Controller()->annotations)
            if (const auto label = Handle(AIS_TextLabel)::DownCast(object); !label.IsNull())
                lowest = std::isnan(lowest) ? label->Position().Z()
                                            : std::min(lowest, label->Position().Z());
        return lowest;
    }
    // The length of the shown X origin axis (0 when hidden).
    double OriginAxisShown() const {
        const auto axis = Handle(AIS_Shape)::DownCast(View()->Controller()->originAxes[0]);
        if (axis.IsNull()) return 0.0;
        TopoDS_Vertex a, b;
        TopExp::Vertices(TopoDS::Edge(axis->Shape()), a, b);
        return BRep_Tool::Pnt(a).Distance(BRep_Tool::Pnt(b));
    }
    std::vector<std::wstring> FileViewTexts() const {
        std::vector<std::wstring> texts;
        wxTreeCtrl* tree = FileTree();
        std::function<void(const wxTreeItemId&)> walk = [&](const wxTreeItemId& item) {
            texts.push_back(tree->GetItemText(item).ToStdWstring());
            wxTreeItemIdValue cookie;
            for (wxTreeItemId c = tree->GetFirstChild(item, cookie); c.IsOk();
                 c = tree->GetNextChild(item, cookie))
                walk(c);
        };
        if (tree->GetRootItem().IsOk()) walk(tree->GetRootItem());
        return texts;
    }
    std::wstring FileViewRoot() const {
        wxTreeCtrl* tree = FileTree();
        return tree->GetRootItem().IsOk() ? tree->GetItemText(tree->GetRootItem()).ToStdWstring()
                                          : std::wstring();
    }

    // A box of 40 x 30 x 20 mm whose bottom lies at `z`, the only selected
    // node; the panes show it.
    int32_t AddBox(double x, double z, double size = 20) {
        doc->PushUndo();
        doc->AddShapeNode(BRepPrimAPI_MakeBox(gp_Pnt(x, 0, z), 2 * size, 1.5 * size, size).Shape(),
                          0, L"box");
        return doc->Scene()->nodes.back().id;
    }
    // Pumps until every pane shows the selected box with its bottom at
    // `bottom` and its top at `top` (the engraving pane's rows in its mode).
    ::testing::AssertionResult PanesShowZ(double bottom, double top) {
        const auto near = [](double a, double b) { return std::abs(a - b) < kMm; };
        const bool ok = testsupport::PumpUntil(
            [&] {
                return near(Property("Z min"), bottom) && near(Property("Z max"), top) &&
                       near(LowestRulerLabelZ(), bottom) &&
                       near(EngravingRow(settings::kZStart), top) &&
                       near(EngravingRow(settings::kZEnd), bottom);
            },
            60s);
        if (ok) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << "want Z " << bottom << ".." << top << "; properties pane " << Property("Z min")
               << ".." << Property("Z max") << ", rulers from " << LowestRulerLabelZ()
               << ", engraving pane " << EngravingRow(settings::kZEnd) << ".."
               << EngravingRow(settings::kZStart);
    }
    void Screenshot(const std::string& name) {
        // The engraving pane in front of the file view, and time to paint:
        // the picture is for the eye, no check depends on it.
        frame->ShowPane(cmd::PaneEngraving);
        frame->Refresh();
        frame->Update();
        testsupport::PumpUntil([] { return false; }, 500ms);
        if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
        EXPECT_TRUE(testsupport::GrabScreen().SaveFile((ScreenshotDir() / name).string(),
                                                       wxBITMAP_TYPE_PNG));
    }

    testsupport::IsolatedHome home;
    CMainFrame* frame = nullptr;
    COrvoVuvezaDoc* doc = nullptr;
};

// In both analysis modes, by the engraving pane's button and as a replayed
// step does it: the texture mode's Z rows are the part's measured box, the
// 3D-forming rows the range stored on the part (which the alignment sets and
// an undo brings back).
TEST_F(PanesFollowDocument, AlignBottomUndoAndRedoReachEveryPane) {
    const struct {
        const char* what;
        int mode;
        bool replayed;
    } cases[] = {{"texture, pane button", 0, false},
                 {"3D forming, pane button", 1, false},
                 {"3D forming, replayed step", 1, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (&c != &cases[0]) {
            doc = frame->Docs().NewDocument();
            ASSERT_TRUE(
                testsupport::PumpUntil([this] { return View() && View()->IsReady(); }, 60s));
        }
        frame->SetSliceMode(c.mode, false);
        const int32_t box = AddBox(0, 5);
        ASSERT_TRUE(PanesShowZ(5, 25));

        if (c.replayed)
            ASSERT_TRUE(ModelAlignBottom(*doc, box));  // what the replay's step runs
        else
            Engraving().OnAlignBottom();  // what the button runs
        EXPECT_TRUE(PanesShowZ(0, 20));
        if (&c == &cases[0]) Screenshot("panes_after_align_bottom.png");
        ASSERT_TRUE(frame->Execute(cmd::EditUndo));
        EXPECT_TRUE(PanesShowZ(5, 25));
        ASSERT_TRUE(frame->Execute(cmd::EditRedo));
        EXPECT_TRUE(PanesShowZ(0, 20));
    }
}

// A move through the transform command's number dialog; the origin axes,
// sized from the shown parts, follow the new extent of the two boxes.
TEST_F(PanesFollowDocument, MoveUndoAndRedoReachEveryPaneAndTheOriginAxes) {
    AddBox(0, 0, 5);  // a small box at the origin, which stays
    AddBox(0, 5);
    ASSERT_TRUE(frame->Execute(kCmdOriginAxes));
    ASSERT_TRUE(PanesShowZ(5, 25));
    const double before = OriginAxisShown();
    EXPECT_NEAR(before, OriginAxisLength(View()->Controller()->DisplayedPartsBox()), kMm);

    {
        // 200 mm along X, 10 mm up.
        testsupport::WhenModal<CCreateShapeDlg> when([](CCreateShapeDlg& d) {
            d.edits.at(0)->SetValue("200");
            d.edits.at(2)->SetValue("10");
            testsupport::ClickButton(&d, wxID_OK);
        });
        ASSERT_TRUE(frame->Execute(DocCommandIds::Transform));
    }
    EXPECT_TRUE(PanesShowZ(15, 35));
    Screenshot("panes_after_move.png");
    const double wide = OriginAxisLength(View()->Controller()->DisplayedPartsBox());
    EXPECT_GT(wide, before + 100);
    EXPECT_TRUE(
        testsupport::PumpUntil([&] { return std::abs(OriginAxisShown() - wide) < kMm; }, 60s))
        << "axis " << OriginAxisShown() << ", want " << wide;

    ASSERT_TRUE(frame->Execute(cmd::EditUndo));
    EXPECT_TRUE(PanesShowZ(5, 25));
    EXPECT_TRUE(
        testsupport::PumpUntil([&] { return std::abs(OriginAxisShown() - before) < kMm; }, 60s));
    ASSERT_TRUE(frame->Execute(cmd::EditRedo));
    EXPECT_TRUE(PanesShowZ(15, 35));
    EXPECT_TRUE(
        testsupport::PumpUntil([&] { return std::abs(OriginAxisShown() - wide) < kMm; }, 60s));
}

// The transform dialog of the program: OK with a field that holds no number
// names that field and keeps the dialog open with every typed text; nothing
// moves and no transform is recorded until the numbers are right.
TEST_F(PanesFollowDocument, TransformDialogRefusesAFieldWithoutANumberAndKeepsTheTexts) {
    const int32_t id = AddBox(0, 5);
    ASSERT_TRUE(PanesShowZ(5, 25));
    const gp_Trsf before = doc->Scene()->FindNode(id)->transform;
    std::vector<std::wstring> shown;
    plat::SetPromptAnswerer([&](const plat::PromptRequest& r) {
        shown.push_back(r.text);
        return plat::IDOK;
    });
    const struct {
        size_t field;  // 0..2 moves, 3..5 turns, 6 the scale
        const char* text;
    } cases[] = {
        {6, "abc"},  // closed the dialog, then refused the scale as 0
        {0, "abc"},  // applied a move of nothing, without a word
        {5, "x"},    // the same for a turn
        {2, ""},     // an emptied field
        {6, "0"},    // a scale of nothing, refused before the dialog closes
    };
    bool stayedOpen = true;
    std::vector<std::wstring> labels;
    {
        testsupport::WhenModal<CCreateShapeDlg> when([&](CCreateShapeDlg& d) {
            for (const auto& c : cases) {
                const char* typed[7] = {"12", "0", "3", "0", "0", "30", "2"};
                typed[c.field] = c.text;
                for (size_t k = 0; k < 7; ++k) d.edits.at(k)->SetValue(typed[k]);
                testsupport::ClickButton(&d, wxID_OK);
                stayedOpen = stayedOpen && d.IsModal();
                labels.push_back(d.fields.at(c.field).label);
                for (size_t k = 0; k < 7; ++k)
                    EXPECT_EQ(d.edits.at(k)->GetValue(), wxString(typed[k])) << c.text << " " << k;
            }
            testsupport::ClickButton(&d, wxID_CANCEL);
        });
        ASSERT_TRUE(frame->Execute(DocCommandIds::Transform));
    }
    EXPECT_TRUE(stayedOpen);
    ASSERT_EQ(shown.size(), std::size(cases));
    for (size_t i = 0; i < shown.size(); ++i)
        EXPECT_NE(shown[i].find(L"「" + labels[i] + L"」"), std::wstring::npos)
            << plat::WideToUtf8(shown[i]);
    const gp_Trsf after = doc->Scene()->FindNode(id)->transform;
    EXPECT_EQ(after.Form(), before.Form());
    EXPECT_TRUE(after.TranslationPart().IsEqual(before.TranslationPart(), kMm));
    EXPECT_TRUE(PanesShowZ(5, 25));
}

// An attended replay through the program's replay host imports a model: the
// file view lists the new part as the view shows it.
TEST_F(PanesFollowDocument, AReplayedImportReachesTheFileView) {
    const fs::path root = home.root();
    const fs::path model = root / "tetra.stl";
    std::string stl = "solid t\n";
    const char* facets[4][3] = {{"0 0 0", "0 10 0", "10 0 0"},
                                {"0 0 0", "10 0 0", "0 0 10"},
                                {"0 0 0", "0 0 10", "0 10 0"},
                                {"10 0 0", "0 10 0", "0 0 10"}};
    for (const auto& f : facets)
        stl += std::string(" facet normal 0 0 0\n  outer loop\n   vertex ") + f[0] +
               "\n   vertex " + f[1] + "\n   vertex " + f[2] + "\n  endloop\n endfacet\n";
    testsupport::WriteBytes(model, stl + "endsolid t\n");

    // Recording: the import of a document of its own, away from the frame.
    const fs::path journal = root / "rec.rlog";
    OrvoLogService& log = OrvoLogService::Instance();
    log.SetJournalOverridePath(plat::FromPath(journal));
    log.BindTracer(L"");
    {
        IDocumentHost& frameHost = GetDocumentHost();
        IDocumentHost quiet;
        SetDocumentHost(&quiet);
        COrvoVuvezaDoc recorded;
        recorded.OnNewDocument();
        const bool imported = recorded.ImportModel(plat::FromPath(model));
        SetDocumentHost(&frameHost);
        ASSERT_TRUE(imported);
    }
    log.Shutdown();

    // The replay, attended, into the frame's document.
    RegisterReplayActions(ReplayRunner::Instance(), AppReplayHost());
    ReplayRunOptions options;
    options.logPath = plat::FromPath(journal);
    options.loadDocument = false;
    ReplayRunResult result;
    RunReplaySession(ReplayRunner::Instance(), AppReplayHost(), options, result, nullptr);
    EXPECT_EQ(result.stepsDone, result.stepsTotal);
    ASSERT_EQ(doc->Scene()->nodes.size(), 1u) << "the replayed import";
    const std::wstring part = doc->Scene()->nodes.front().name;
    ASSERT_FALSE(part.empty());
    EXPECT_EQ(View()->Controller()->nodeObjects.size(), 1u) << "the view shows it";
    EXPECT_TRUE(testsupport::PumpUntil(
        [&] {
            // The part's row: its name, then its recipe.
            const auto texts = FileViewTexts();
            return std::any_of(texts.begin(), texts.end(),
                               [&](const std::wstring& t) { return t.rfind(part, 0) == 0; });
        },
        60s))
        << "the file view lacks " << plat::WideToUtf8(part);
}

// The analysis mode on the ribbon is the active document's: a new document
// starts in the mode in use and keeps the one chosen for it, a tab made
// active brings its document's own mode back, and a project opened shows
// the mode it records without changing another document's.
TEST_F(PanesFollowDocument, TheRibbonShowsTheActiveDocumentsAnalysisMode) {
    wxAuiNotebook* tabs = frame->DocumentTabs();
    const auto ribbonShows = [&](int mode) {
        const bool shown = testsupport::PumpUntil(
            [&] {
                return frame->Query(cmd::AnalysisTexture).checked == (mode == 0) &&
                       frame->Query(cmd::Analysis3D).checked == (mode == 1);
            },
            60s);
        frame->UpdateRibbonState();
        return shown;
    };
    const auto activate = [&](COrvoVuvezaDoc* d) {
        tabs->SetSelection(tabs->GetPageIndex(frame->ChildOf(*d)));
        return testsupport::PumpUntil([&] { return frame->ActiveDocument() == d; }, 60s);
    };
    COrvoVuvezaDoc* first = doc;
    // A project that records the texture mode (a project holds a part), then
    // 3D forming for the first.
    AddBox(0, 0);
    ASSERT_TRUE(frame->Execute(cmd::AnalysisTexture));
    const fs::path textured = home.root() / "textured.slc";
    ASSERT_TRUE(first->OnSaveDocument(plat::FromPath(textured)));
    ASSERT_TRUE(frame->Execute(cmd::Analysis3D));
    ASSERT_TRUE(ribbonShows(1));
    ASSERT_EQ(first->Scene()->analysisMode, 1);

    ASSERT_TRUE(frame->Execute(cmd::FileNew));
    COrvoVuvezaDoc* fresh = frame->ActiveDocument();
    ASSERT_NE(fresh, first);
    ASSERT_TRUE(testsupport::WaitForView(*frame));
    EXPECT_TRUE(ribbonShows(1)) << "a new document starts in the mode in use";
    Screenshot("ribbon_after_new_document.png");
    ASSERT_TRUE(frame->Execute(cmd::AnalysisTexture));  // chosen with no part shown
    EXPECT_TRUE(ribbonShows(0));
    EXPECT_EQ(fresh->Scene()->analysisMode, 0);
    EXPECT_EQ(first->Scene()->analysisMode, 1);

    ASSERT_TRUE(activate(first));
    EXPECT_TRUE(ribbonShows(1));
    ASSERT_TRUE(activate(fresh));
    EXPECT_TRUE(ribbonShows(0));

    // Opened with the first document's part shown.
    ASSERT_TRUE(activate(first));
    AddBox(0, 0);
    ASSERT_TRUE(PanesShowZ(0, 20));
    ASSERT_TRUE(ribbonShows(1));
    COrvoVuvezaDoc* opened = frame->Docs().OpenDocument(plat::FromPath(textured));
    ASSERT_NE(opened, nullptr);
    EXPECT_TRUE(ribbonShows(0));
    EXPECT_EQ(first->Scene()->analysisMode, 1);
    ASSERT_TRUE(activate(first));
    EXPECT_TRUE(ribbonShows(1));
    EXPECT_EQ(opened->Scene()->analysisMode, 0);
}

// A copy left by an unclean exit, brought back and saved under a name of its
// own: the file view's root names the document, never the copy.
TEST_F(PanesFollowDocument, FileViewRootFollowsARestoredCopyAndItsSaveAs) {
    const fs::path project = home.root() / "part.slc";
    for (const bool savedBefore : {false, true}) {
        SCOPED_TRACE(savedBefore ? "saved before" : "never saved");
        COrvoVuvezaDoc* d = frame->Docs().NewDocument();
        ASSERT_NE(d, nullptr);
        if (savedBefore) {
            ASSERT_TRUE(d->OnSaveDocument(plat::FromPath(project)));
            d->SetPathName(plat::FromPath(project), false);
        }
        doc = d;
        AddBox(0, 0);
        ASSERT_EQ(frame->AutosaveNow(), 1);
        // A kill leaves the copy and its index as they are; a close removes them.
        const fs::path copy = plat::ToPath(frame->Autosave().CopyPathOf(*d));
        const fs::path index = plat::LocalDataDir() / "OrvoVuveza" / "autosave.ini";
        const std::string copyBytes = testsupport::ReadBytes(copy);
        const std::string indexBytes = testsupport::ReadBytes(index);
        frame->Docs().CloseDocument(*d, false);
        testsupport::WriteBytes(copy, copyBytes);
        testsupport::WriteBytes(index, indexBytes);

        plat::SetPromptAnswerer([](const plat::PromptRequest&) { return plat::IDYES; });
        frame->OfferAutosaveRecovery();
        COrvoVuvezaDoc* restored = frame->ActiveDocument();
        ASSERT_NE(restored, nullptr);
        ASSERT_EQ(restored->Scene()->nodes.size(), 1u);
        const std::wstring shown = savedBefore ? L"part.slc" : L"OrvoVuveza";
        EXPECT_TRUE(testsupport::PumpUntil([&] { return FileViewRoot() == shown; }, 60s))
            << "root " << plat::WideToUtf8(FileViewRoot());

        const fs::path chosen = home.root() / (savedBefore ? "again.slc" : "first.slc");
        plat::SetFileDialogAnswerer(
            [&](const plat::FileDialogRequest&) -> std::optional<std::wstring> {
                return plat::FromPath(chosen);
            });
        ASSERT_TRUE(frame->Execute(cmd::FileSaveAs));
        plat::SetFileDialogAnswerer(nullptr);
        ASSERT_EQ(restored->GetPathName(), plat::FromPath(chosen));
        EXPECT_TRUE(testsupport::PumpUntil(
            [&] { return FileViewRoot() == plat::FromPath(chosen.filename()); }, 60s))
            << "root " << plat::WideToUtf8(FileViewRoot());
        frame->Docs().CloseDocument(*restored, false);
    }
}

}  // namespace
