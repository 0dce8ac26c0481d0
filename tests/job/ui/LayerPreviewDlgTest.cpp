// The run dialog's own keys and closing, on a real box analysis folder.
#include "job/ui/LayerPreviewDlg.h"

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <sstream>

#include <wx/choice.h>
#include <wx/slider.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include "JobTestSupport.h"
#include "JobUiTestSupport.h"
#include "platform/Number.h"
#include "platform/Paths.h"
#include "platform/WinFormat.h"
#include "platform/ui/OcctViewHost.h"
#include "job/ui/LayerPreviewView.h"
#include "platform/Prompt.h"
#include "platform/Text.h"
#include "support/LogCapture.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const fs::path& BoxFolder() {
    return jobtest::ProcessBoxFolder();
}

class RunDialogKeys : public jobuitest::HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        if (IsSkipped()) return;
        RunModelInit init;
        init.folder = plat::FromPath(BoxFolder()) + L"/";
        init.layerCount = 5;
        init.passCount = 1;
        dlg = new CLayerPreviewDlg(host, std::move(init));
        dlg->Show();
        ASSERT_TRUE(testsupport::PumpUntil([&] { return dlg->ShownRegionCount() > 0; }, 20s));
    }
    void TearDown() override {
        delete dlg;
        HostTest::TearDown();
    }
    void Key(int code) {
        wxKeyEvent e(wxEVT_CHAR_HOOK);
        e.m_keyCode = code;
        e.SetEventObject(dlg);
        dlg->GetEventHandler()->ProcessEvent(e);
    }
    CLayerPreviewDlg* dlg = nullptr;
};

TEST_F(RunDialogKeys, EscClosesOnlyWhenNeitherPlayingNorRunning) {
    static_cast<wxSlider*>(dlg->FindWindow(IDC_DWELL))->SetValue(50);  // a long dwell
    dlg->OnPlayPause();
    ASSERT_EQ(dlg->Playback().state, kPlayPlaying);
    Key(WXK_ESCAPE);
    EXPECT_TRUE(dlg->IsShown()) << "Esc is refused while playing";
    EXPECT_FALSE(dlg->Close()) << "so is the close box";
    dlg->OnPlayPause();
    ASSERT_EQ(dlg->Playback().state, kPlayPaused);
    Key(WXK_ESCAPE);
    EXPECT_FALSE(dlg->IsShown()) << "Esc closes a paused dialog";
    EXPECT_EQ(dlg->Playback().state, kPlayStopped);
}

// A dialog that closes itself the moment it is shown (a replayed run that
// fails at its first region) stays closed. When the display's word that the
// window was mapped comes after it was hidden, the toolkit marks the window
// shown again and says so with a show event (on a busy machine the replay's
// dialog then stayed open for good); that is done here as the toolkit does.
TEST_F(RunDialogKeys, ADialogClosedAsItIsShownStaysClosed) {
    RunModelInit init;
    init.folder = plat::FromPath(BoxFolder()) + L"/";
    init.layerCount = 5;
    init.passCount = 1;
    CLayerPreviewDlg quick(host, std::move(init));
    quick.Show();
    quick.OnCancelRequest();
    ASSERT_FALSE(quick.IsShown());
    quick.wxWindowBase::Show(true);
    wxShowEvent late(quick.GetId(), true);
    late.SetEventObject(&quick);
    quick.HandleWindowEvent(late);
    EXPECT_FALSE(quick.IsShown()) << "shown again by the display's late word";
}

TEST_F(RunDialogKeys, EnterCommitsTheEditAndNeverPressesAButton) {
    auto* start = static_cast<wxTextCtrl*>(dlg->FindWindow(IDC_START_SLOT));
    start->SetFocus();
    start->ChangeValue("3");
    start->MarkDirty();
    Key(WXK_RETURN);
    EXPECT_EQ(dlg->Model().startSlot, 3) << "the typed slot is taken";
    ASSERT_TRUE(testsupport::PumpUntil([&] { return dlg->Playback().currentSlot == 2; }, 60s));
    EXPECT_FALSE(start->IsModified());
    EXPECT_EQ(start->GetFont().GetWeight(), wxFONTWEIGHT_NORMAL);
    // Enter on START does not start a run.
    dlg->FindWindow(IDC_RUN)->SetFocus();
    Key(WXK_RETURN);
    EXPECT_FALSE(dlg->Model().Running());
    // A start slot of 0 becomes 1; one past the end slot becomes the end slot.
    start->ChangeValue("0");
    dlg->CommitStartSlot();
    EXPECT_EQ(dlg->Model().startSlot, 1);
    dlg->Model().endSlot = 2;
    dlg->LoadControls();
    start->ChangeValue("4");
    dlg->CommitStartSlot();
    EXPECT_EQ(dlg->Model().startSlot, 2);
}

// An end slot typed in and not committed (no Enter) is kept when the preview
// is stepped: the step rewrites the edits from the model, and the edit's own
// commit, when the click took its focus, comes only after the step. Neither
// the typed value nor where the step put the preview may be undone by it.
TEST_F(RunDialogKeys, ATypedEndSlotOutlivesAPreviewStep) {
    RunModel& m = dlg->Model();
    auto* end = static_cast<wxTextCtrl*>(dlg->FindWindow(IDC_END_SLOT));
    const struct {
        const char* name;
        std::function<void()> step;
        int32_t shownSlot;  // the preview's slot afterwards (0-based)
        int32_t startSlot;
    } steps[] = {
        {"next", [&] { dlg->OnNextSlot(); }, 2, 3},
        {"previous", [&] { dlg->OnPrevSlot(); }, 0, 1},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        // The preview on slot 2 of 5, the range 2..5.
        m.startSlot = 2, m.endSlot = 5;
        dlg->LoadControls();
        dlg->SelectSlot(2);
        ASSERT_EQ(dlg->Playback().currentSlot, 1);
        // 2 typed into the end edit; the click on the step button takes the
        // focus first (its commit is deferred), then the step runs.
        end->ChangeValue("2");
        end->MarkDirty();
        wxFocusEvent lost(wxEVT_KILL_FOCUS, end->GetId());
        lost.SetEventObject(end);
        end->HandleWindowEvent(lost);
        s.step();
        bool drained = false;
        dlg->CallAfter([&] { drained = true; });
        ASSERT_TRUE(testsupport::PumpUntil([&] { return drained; }));
        EXPECT_EQ(m.endSlot, 2) << "the typed end slot is lost";
        EXPECT_EQ(end->GetValue().ToStdString(), "2");
        EXPECT_FALSE(end->IsModified());
        EXPECT_EQ(dlg->Playback().currentSlot, s.shownSlot) << "the step was undone";
        EXPECT_EQ(m.startSlot, s.startSlot);
    }
}

// START takes the typed slots as the run clamps them and shows them: a start
// of -3 and an end past the last slot become 1 and the last slot, even when
// the run then stops (here: no controller answers on the port).
class RunDialogStart : public jobuitest::HostTest {};

TEST_F(RunDialogStart, StartShowsTheSlotsItUses) {
    jobuitest::FixedRunSettings settings;
    settings.c.ip = "127.0.0.1";
    settings.c.port = 1;
    RunModelInit init;
    init.folder = plat::FromPath(BoxFolder()) + L"/";
    init.layerCount = 5;
    init.passCount = 1;
    init.settings = &settings;
    CLayerPreviewDlg own(host, std::move(init));
    own.Show();
    ASSERT_TRUE(testsupport::PumpUntil([&] { return own.ShownRegionCount() > 0; }, 20s));
    auto* start = static_cast<wxTextCtrl*>(own.FindWindow(IDC_START_SLOT));
    auto* end = static_cast<wxTextCtrl*>(own.FindWindow(IDC_END_SLOT));
    const int32_t slots = static_cast<int32_t>(own.Model().Slots().size());
    ASSERT_GT(slots, 1);
    start->ChangeValue("-3");
    end->ChangeValue("999");
    std::vector<std::wstring> shown;
    plat::SetPromptAnswerer([&](const plat::PromptRequest& r) {
        shown.push_back(r.text);
        return plat::IDOK;
    });
    own.OnStartButton();
    plat::SetPromptAnswerer(nullptr);
    EXPECT_FALSE(own.Model().Running());
    EXPECT_EQ(start->GetValue(), "1");
    EXPECT_EQ(end->GetValue(), std::to_string(slots));
    EXPECT_EQ(own.Model().startSlot, 1);
    EXPECT_EQ(own.Model().endSlot, slots);
}

// Real keys through the display: a value typed into a range edit and Enter
// is committed as leaving the edit would commit it (clamped, shown, the
// slot's preview loaded, the edit no longer marked as typed in), and the
// focus moves on.
TEST_F(RunDialogKeys, TypedValueAndEnterCommitEachRangeEdit) {
    RunModel& m = dlg->Model();
    auto shows = [&](int id, int32_t value) {
        return static_cast<wxTextCtrl*>(dlg->FindWindow(id))->GetValue() == std::to_string(value);
    };
    const struct {
        int id;
        const char* typed;
        std::function<bool()> committed;  // as the focus-lost path leaves it
    } rows[] = {
        // Past the slot's regions: clamped to its last region.
        {IDC_START_REGION, "999",
         [&] {
             return m.startRegion >= 1 && m.startRegion < 999 &&
                    shows(IDC_START_REGION, m.startRegion);
         }},
        {IDC_END_REGION, "999",
         [&] {
             return m.endRegion >= 1 && m.endRegion < 999 && shows(IDC_END_REGION, m.endRegion);
         }},
        // A slot: the preview moves to it.
        {IDC_START_SLOT, "3", [&] { return m.startSlot == 3 && dlg->Playback().currentSlot == 2; }},
        {IDC_END_SLOT, "4", [&] { return m.endSlot == 4 && dlg->Playback().currentSlot == 3; }},
    };
    // The keys go where the pointer is (no window manager gives the focus):
    // over the dialog, until the dialog knows it has the keyboard.
    wxUIActionSimulator sim;
    const wxRect r = dlg->FindWindow(IDC_START_TYPE)->GetScreenRect();
    sim.MouseMove(r.GetLeft() + r.GetWidth() / 2, r.GetTop() + r.GetHeight() / 2);
    ASSERT_TRUE(testsupport::PumpUntil([&] { return dlg->IsActive(); }))
        << "no keyboard for the dialog on this display";
    for (const auto& row : rows) {
        auto* edit = static_cast<wxTextCtrl*>(dlg->FindWindow(row.id));
        SCOPED_TRACE(row.id);
        edit->SetFocus();
        ASSERT_TRUE(testsupport::PumpUntil([&] { return wxWindow::FindFocus() == edit; }));
        edit->SelectAll();
        sim.Text(row.typed);
        ASSERT_TRUE(testsupport::PumpUntil([&] { return edit->GetValue() == row.typed; }))
            << edit->GetValue();
        EXPECT_TRUE(edit->IsModified());
        sim.Char(WXK_RETURN);
        EXPECT_TRUE(
            testsupport::PumpUntil([&] { return !edit->IsModified() && row.committed(); }, 60s))
            << "after Enter the edit reads " << edit->GetValue();
        EXPECT_EQ(edit->GetFont().GetWeight(), wxFONTWEIGHT_NORMAL);
        EXPECT_TRUE(testsupport::PumpUntil([&] { return wxWindow::FindFocus() != edit; }))
            << "Enter moves on";
    }
}

TEST(RunDialogRecord, OpeningAFolderWritesItsRecord) {
    if (!testsupport::StartWx()) ORVO_SKIP_UNLESS_REQUIRED("no X display (run under xvfb-run)");
    testsupport::LogLineCapture log;
    RunModelInit init;
    init.folder = plat::FromPath(BoxFolder()) + L"/";
    init.layerCount = 5;
    init.passCount = 2;
    {
        CLayerPreviewDlg dlg(nullptr, std::move(init));
        EXPECT_TRUE(dlg.FindWindow(IDC_EXPORT)->IsShown()) << "a folder can be exported";
        testsupport::PumpUntil([&] { return dlg.ShownRegionCount() > 0; }, 20s);
    }
    testsupport::PumpUntil([&] { return log.Count({"act=PreviewOpen"}) > 0; });
    const std::vector<std::string> records = log.Tagged("[OP |");
    std::string params;
    for (const std::string& r : records)
        if (r.find("act=PreviewOpen") != std::string::npos)
            params = testsupport::ParseLogRecord(r).params;
    EXPECT_NE(params.find("\"layers\":5,\"hatches\":2,\"source\":\"folder\""), std::string::npos)
        << params;
}

// A slot past the preview's budget is shown thinned and the status line
// says so; with the default budget the same slot shows in full, no note.
TEST(RunDialogPreviewBudget, ThinnedSlotSaysSo) {
    if (!testsupport::StartWx()) ORVO_SKIP_UNLESS_REQUIRED("no X display (run under xvfb-run)");
    for (size_t budget : {size_t{0}, size_t{40}}) {
        SCOPED_TRACE(budget);
        RunModelInit init;
        init.folder = plat::FromPath(BoxFolder()) + L"/";
        init.layerCount = 5;
        init.passCount = 1;
        init.previewBudget = budget;
        CLayerPreviewDlg dlg(nullptr, std::move(init));
        dlg.Show();
        ASSERT_TRUE(testsupport::PumpUntil([&] { return dlg.ShownRegionCount() > 0; }, 20s));
        const bool noted = dlg.StatusText().find(L"預覽已精簡") != std::wstring::npos;
        EXPECT_EQ(noted, budget > 0) << plat::WideToUtf8(dlg.StatusText());
    }
}

}  // namespace

namespace {

// Two parts of the same analysis: the edits count the slots of the chosen part.
TEST(RunDialogParts, EditsShowSlotsOfTheChosenPart) {
    if (!testsupport::StartWx()) ORVO_SKIP_UNLESS_REQUIRED("no X display (run under xvfb-run)");
    const fs::path second = BoxFolder().parent_path() / "box2";
    fs::create_directories(second);
    fs::copy(BoxFolder(), second,
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    RunModelInit init;
    init.layerCount = 1;
    init.parts = {{plat::FromPath(BoxFolder()), L"A"}, {plat::FromPath(second), L"B"}};
    CLayerPreviewDlg dlg(nullptr, std::move(init));
    dlg.Show();
    RunModel& m = dlg.Model();
    ASSERT_EQ(m.PartFirstSlots().size(), 2u);
    const int32_t perPart = m.PartFirstSlots()[1] - 1;
    ASSERT_GE(perPart, 2);
    auto* part = static_cast<wxChoice*>(dlg.FindWindow(IDC_PART));
    ASSERT_EQ(part->GetCount(), 2u);
    EXPECT_TRUE(part->IsShown());
    auto* start = static_cast<wxTextCtrl*>(dlg.FindWindow(IDC_START_SLOT));
    auto* end = static_cast<wxTextCtrl*>(dlg.FindWindow(IDC_END_SLOT));
    EXPECT_FALSE(end->IsEnabled()) << "a continued batch runs to the end of all parts";

    // Part 2, its second slot: globally the slot after part 1's slots.
    part->SetSelection(1);
    wxCommandEvent choose(wxEVT_CHOICE, IDC_PART);
    choose.SetInt(1);
    choose.SetEventObject(part);
    part->GetEventHandler()->ProcessEvent(choose);
    start->ChangeValue("2");
    dlg.CommitStartSlot();
    EXPECT_EQ(m.startSlot, perPart + 2);
    EXPECT_EQ(m.endSlot, 2 * perPart);
    EXPECT_EQ(start->GetValue(), "2");
    EXPECT_EQ(end->GetValue(), std::to_string(perPart)) << "the part's own count";
    ASSERT_TRUE(
        testsupport::PumpUntil([&] { return dlg.Playback().currentSlot == perPart + 1; }, 60s));
    ASSERT_TRUE(testsupport::PumpUntil([&] { return dlg.ShownRegionCount() > 0; }, 20s));
    EXPECT_EQ(m.LoadedPart(), 1);
    EXPECT_NE(dlg.StatusText().find(L"零件 2/2"), std::wstring::npos) << dlg.StatusText();
}

// The analysis of `folder` moved `dx` mm along X, as a part standing
// elsewhere in the scene would be: every X coordinate of its DXF files.
void ShiftDxfAlongX(const fs::path& folder, double dx) {
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        if (e.path().extension() != ".dxf") continue;
        std::istringstream in(testsupport::ReadBytes(e.path()));
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        for (size_t i = 0; i + 1 < lines.size(); i += 2) {
            std::string code = lines[i];
            code.erase(0, code.find_first_not_of(" "));
            if (!code.empty() && code.back() == '\r') code.pop_back();
            if (code != "10" && code != "11") continue;
            std::string value = lines[i + 1];
            const bool cr = !value.empty() && value.back() == '\r';
            if (cr) value.pop_back();
            value.erase(0, value.find_first_not_of(" "));
            lines[i + 1] = plat::CFormat("%.6f", plat::ParseDouble(value) + dx) + (cr ? "\r" : "");
        }
        std::string out;
        for (const std::string& line : lines) out += line + "\n";
        testsupport::WriteBytes(e.path(), out);
    }
}

// The centre of what the preview draws over its background, as fractions of
// the view's width and height; false when nothing is drawn.
bool DrawnCentre(CLayerPreviewDlg& dlg, double& x, double& y) {
    plat::ViewPixels pixels;
    if (!dlg.View()->DumpPixels(pixels) || pixels.width < 10) return false;
    const uint8_t* bg = pixels.At(0, 0);
    double sx = 0, sy = 0;
    long count = 0;
    for (int py = 0; py < pixels.height; ++py)
        for (int px = 0; px < pixels.width; ++px) {
            const uint8_t* p = pixels.At(px, py);
            if (std::abs(p[0] - bg[0]) + std::abs(p[1] - bg[1]) + std::abs(p[2] - bg[2]) < 30)
                continue;
            sx += px;
            sy += py;
            ++count;
        }
    if (count < 20) return false;
    x = sx / count / pixels.width;
    y = sy / count / pixels.height;
    return true;
}

// A batch's parts stand apart in the scene: the view is fitted to each part
// the run reaches, so the second part is drawn in the middle too, not off
// the edge of the view fitted to the first.
TEST(RunDialogParts, EachPartIsDrawnInTheMiddleOfTheView) {
    if (!testsupport::StartWx()) ORVO_SKIP_UNLESS_REQUIRED("no X display (run under xvfb-run)");
    const fs::path second = BoxFolder().parent_path() / "box_far";
    fs::remove_all(second);
    fs::create_directories(second);
    fs::copy(BoxFolder(), second,
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    ShiftDxfAlongX(second, 300.0);
    RunModelInit init;
    init.layerCount = 1;
    init.parts = {{plat::FromPath(BoxFolder()), L"A"}, {plat::FromPath(second), L"B"}};
    CLayerPreviewDlg dlg(nullptr, std::move(init));
    dlg.Show();
    RunModel& m = dlg.Model();
    ASSERT_EQ(m.PartFirstSlots().size(), 2u);
    const int32_t perPart = m.PartFirstSlots()[1] - 1;
    ASSERT_TRUE(testsupport::PumpUntil([&] { return dlg.ShownRegionCount() > 0; }, 20s));
    double x = 0, y = 0;
    ASSERT_TRUE(testsupport::PumpUntil([&] { return DrawnCentre(dlg, x, y); }, 60s));
    EXPECT_NEAR(x, 0.5, 0.1) << "part 1";
    EXPECT_NEAR(y, 0.5, 0.15) << "part 1";

    auto* part = static_cast<wxChoice*>(dlg.FindWindow(IDC_PART));
    part->SetSelection(1);
    wxCommandEvent choose(wxEVT_CHOICE, IDC_PART);
    choose.SetInt(1);
    choose.SetEventObject(part);
    part->GetEventHandler()->ProcessEvent(choose);
    static_cast<wxTextCtrl*>(dlg.FindWindow(IDC_START_SLOT))->ChangeValue("1");
    dlg.CommitStartSlot();  // part 2's first slot
    ASSERT_TRUE(testsupport::PumpUntil([&] { return dlg.Playback().currentSlot == perPart; }, 60s));
    ASSERT_TRUE(testsupport::PumpUntil(
        [&] { return m.LoadedPart() == 1 && dlg.ShownRegionCount() > 0; }, 20s));
    ASSERT_TRUE(testsupport::PumpUntil([&] { return DrawnCentre(dlg, x, y); }, 60s))
        << "part 2 is not drawn at all";
    jobuitest::Screenshot(&dlg, "run_dialog_second_part.png");
    EXPECT_NEAR(x, 0.5, 0.1) << "part 2";
    EXPECT_NEAR(y, 0.5, 0.15) << "part 2";
}

}  // namespace
