// The progress dialog as a real window (under Xvfb with GDK_BACKEND=x11):
// the polled dialog over a 3D-forming run started from the engraving pane,
// cancelled with a real click; Esc and a close request in polled mode; the
// pushed dialog driven by a generation's callback.
#include "settings/ui/EngravingProgressDlg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include <wx/button.h>
#include <wx/frame.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/uiaction.h>
#include <wx/utils.h>

#include "settings/PartZRange.h"
#include "settings/ui/EngravingPropPane.h"
#include "support/wx/HostFrameFixture.h"
#include "support/wx/StampedKey.h"
#include "support/wx/WhenModal.h"
#include "support/wx/WxTestApp.h"
#include "tests/settings/RunnerFixture.h"
#include "tests/settings/SettingsTestSupport.h"

// After gtest and wx: Xlib's macros (None, Bool, Status) would break their
// headers.
#include "support/XWindows.h"

namespace {

using namespace settings;
using settings::ui::CEngravingProgressDlg;
using settings::ui::CEngravingPropPane;
using settingstest::Res;

template <typename... A>
std::wstring Fmt(uint32_t id, A... a) {
    return plat::FormatWin(LoadResString(id), a...);
}

// ms after the box came up on the display's clock: a key pressed this late
// is the operator's answer to the box.
constexpr uint32_t kLater = CEngravingProgressDlg::kReactionMs + 50;

void Screenshot(const char* name) {
    if (const char* dir = std::getenv("ORVO_SCREENSHOT_DIR")) {
        testsupport::PumpUntil([] { return false; }, std::chrono::milliseconds(300));
        testsupport::RunCommand(std::string("import -window root ") + dir + "/" + name);
    }
}

// A real click in the middle of the button, once the pointer is there.
void RealClick(wxWindow* button) {
    wxUIActionSimulator sim;
    const wxRect r = button->GetScreenRect();
    const wxPoint middle(r.GetLeft() + r.GetWidth() / 2, r.GetTop() + r.GetHeight() / 2);
    sim.MouseMove(middle);
    testsupport::PumpUntil([&] { return wxGetMousePosition() == middle; });
    sim.MouseClick();
}

class ProgressUi : public ::testing::Test {
protected:
    settingstest::IsolatedProfile profile;
    std::unique_ptr<COrvoVuvezaDoc> doc;  // outlives the frame's panes
    wxFrame* frame = nullptr;

    void SetUp() override {
        if (!testsupport::StartWx()) ORVO_SKIP_UNLESS_REQUIRED("no X display (run under xvfb-run)");
        frame = testsupport::ShowHostFrame("host", wxSize(420, 600));
    }
    void TearDown() override {
        plat::SetPromptAnswerer(nullptr);
        testsupport::DestroyHostFrame(frame);
    }
};

// A polled box over a task the test itself ends (task.set_value), with the
// progress the box reads.
struct PolledBox {
    std::promise<int> task;
    std::future<int> future = task.get_future();
    std::atomic<bool> cancel{false};
    AnalysisProgress progress;
    CEngravingProgressDlg dlg;
    explicit PolledBox(wxWindow* parent, std::shared_ptr<EngPaneAsyncOutcome> outcome = nullptr)
        : dlg(parent) {
        dlg.SetPolled(&future, &cancel, &progress, std::move(outcome), Res(43177));
    }
};

TEST_F(ProgressUi, PolledDialogOverA3DFormingRunCancelledByClick) {
    const auto path = testsupport::OcctDataPath("step/screw.step");
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "occt-misc not installed";
    doc = std::make_unique<COrvoVuvezaDoc>();
    doc->OnNewDocument();
    ASSERT_TRUE(doc->ImportModel(path.wstring()));
    const int32_t screw = doc->Scene()->nodes.back().id;
    SceneNode& n = *doc->Scene()->FindNode(screw);
    PartZRangeCache cache;
    double top = 0, bottom = 0;
    ASSERT_TRUE(cache.Measure(n, top, bottom));
    n.zTop = top;
    n.zBottom = top - 12.0;
    RecipeRecord& r = *doc->Scene()->recipes.Find(L"default");
    r.slicing.layerH = 0.003f;  // thin layers: the run lasts long enough to be cancelled
    r.slicing.layers = 4000;
    r.slicing.hatchSpacing = 0.5;
    r.slicing.zByLayer = true;
    plat::SetPromptAnswerer([](const plat::PromptRequest& q) {
        return (q.flags & plat::MB_TYPEMASK) == plat::MB_OK ? plat::IDOK : plat::IDNO;
    });

    CEngravingPropPane* pane = settings::ui::CreateEngravingPropPane(frame);
    frame->Layout();
    std::vector<LayerPreviewRequest> previews;
    pane->RunnerHost().openPreview = [&](const LayerPreviewRequest& q) { previews.push_back(q); };
    bool clicked = false;
    std::wstring phaseSeen;
    // Armed as the box's answer for the modal watch: the run may take more
    // than its limit to reach the first layer on a busy machine.
    testsupport::WhenModal<CEngravingProgressDlg> press([&](CEngravingProgressDlg& dlg) {
        EXPECT_TRUE(dlg.IsModal());
        EXPECT_TRUE(pane->Model().run.analysisRunning);
        // Wait for the first layer, then press Cancel as an operator would.
        // The estimate, the clearing and the set-up come first: on a busy
        // machine they take longer than the default wait.
        testsupport::PumpUntil([&] { return pane->Runner().progress.layer.load() >= 1; },
                               std::chrono::minutes(2));
        // The box shows the layer at its next poll.
        testsupport::PumpUntil(
            [&] { return dlg.PhaseText()->GetLabel().Find('/') != wxNOT_FOUND; });
        phaseSeen = dlg.PhaseText()->GetLabel().ToStdWstring();
        Screenshot("progress_polled.png");
        RealClick(dlg.CancelButton());
        clicked = testsupport::PumpUntil([&] { return !dlg.CancelButton()->IsEnabled(); });
    });
    testsupport::LogLineCapture log;
    pane->Run3DForming(doc.get(), screw);
    EXPECT_TRUE(clicked);
    EXPECT_EQ(pane->Runner().lastResultCode, -4);
    EXPECT_FALSE(pane->Model().run.analysisRunning);
    // The worker's record reaches the log window as a posted message, which
    // the dialog's modal loop may have ended before delivering.
    testsupport::PumpUntil([&] { return log.Count({"RunAnalysis.Cancelled"}) > 0; });
    EXPECT_EQ(log.Count({"RunAnalysis.Cancelled", "ok=1"}), 1);
    EXPECT_TRUE(previews.empty());
    EXPECT_NE(phaseSeen.find(L"/"), std::wstring::npos) << plat::WideToUtf8(phaseSeen);
}

// The run's estimate is worked out under the real box: the box is up at
// once and says so; Cancel clicked meanwhile ends the task before the driver
// runs and before the old output is touched; an estimate that arrives shows
// its line, the cancel button staying in place, and the run goes on; a
// refusal closes the box and is told in its own words. The estimate here waits for the test (or a
// cancel), so the box is always caught in the stage.
TEST_F(ProgressUi, TheEstimateIsWorkedOutUnderTheBox) {
    int32_t part = -1;
    doc = settingstest::DocWithPart(part);
    CEngravingPropPane* pane = settings::ui::CreateEngravingPropPane(frame);
    frame->Layout();
    settingstest::FakeDriver driver;
    pane->Runner().SetDriver(&driver);
    const std::wstring summary =
        L"預估：2 層、約 1 個分區／層、輸出約 1 KB、記憶體約 80 MB、約 3 秒";
    const std::wstring refusal =
        L"3D成型未開始：約 9,211 個分區／層、輸出約 111 GB，超出可用空間。";
    std::atomic<bool> release{false}, refuse{false};
    driver.estimate = [&] {
        // Bounded: the box's own test below releases it or presses Cancel.
        for (int i = 0; i < 120000 && !release.load() && !pane->Runner().cancelFlag.load(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        GeomRunCheck check;
        check.summary = summary;
        check.seconds = 3.0;
        check.shares = {1.0, 0.5, 0.5, 2};
        if (refuse.load()) check.refusal = refusal;
        return check;
    };
    std::vector<std::wstring> prompts;
    plat::SetPromptAnswerer([&](const plat::PromptRequest& q) {
        prompts.push_back(q.text);
        return (q.flags & plat::MB_TYPEMASK) == plat::MB_OK ? plat::IDOK : plat::IDNO;
    });
    const std::filesystem::path out = plat::ToPath(GetTempOutputDir());
    std::filesystem::create_directories(out);

    struct Case {
        const char* what;
        bool arrives;  // the estimate arrives (else Cancel is clicked before it does)
        bool refused;
        int wantResult;
        const char* screenshot;
    } cases[] = {
        {"cancelled while estimating", false, false, -4, "progress_estimating.png"},
        {"arrives, then cancelled", true, false, -4, "progress_estimated.png"},
        {"refused", true, true, kAnalysisRefused, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::WriteBytes(out / "layer_001.dxf", "0\nEOF\n");
        driver.modes.clear();
        driver.script = {{1, 0, true}};  // a run goes on until Cancel
        prompts.clear();
        release = false;
        refuse = c.refused;
        bool shown = false, estimateLine = false, clicked = false;
        std::wstring phase;
        std::optional<testsupport::WhenModal<CEngravingProgressDlg>> act;
        act.emplace([&](CEngravingProgressDlg& dlg) {
            shown = dlg.IsModal() && pane->Model().run.analysisRunning;
            phase = dlg.PhaseText()->GetLabel().ToStdWstring();
            EXPECT_FALSE(dlg.EstimateText()->IsShown());
            if (c.screenshot && !c.arrives) Screenshot(c.screenshot);
            if (c.arrives) {
                // The cancel button stays where it first appeared when the
                // estimate's lines arrive: a pointer already on it stays on it.
                const wxRect cancelAt = dlg.CancelButton()->GetScreenRect();
                release = true;
                if (c.refused) return;  // the box closes by itself
                estimateLine = testsupport::PumpUntil(
                    [&] {
                        return dlg.EstimateText()->IsShown() &&
                               dlg.EstimateText()->GetLabel().ToStdWstring().find(L"預估：2 層") ==
                                   0;
                    },
                    std::chrono::minutes(2));
                testsupport::PumpUntil([&] { return pane->Runner().progress.layer.load() >= 1; },
                                       std::chrono::minutes(2));
                if (c.screenshot) Screenshot(c.screenshot);
                EXPECT_EQ(dlg.CancelButton()->GetScreenRect(), cancelAt);
            }
            RealClick(dlg.CancelButton());
            clicked = testsupport::PumpUntil([&] { return !dlg.CancelButton()->IsEnabled(); },
                                             std::chrono::minutes(1));
        });
        testsupport::LogLineCapture log;
        pane->Run3DForming(doc.get(), part);
        act.reset();

        EXPECT_TRUE(shown);
        EXPECT_EQ(phase, Res(46400));
        EXPECT_EQ(pane->Runner().lastResultCode, c.wantResult);
        EXPECT_FALSE(pane->Model().run.analysisRunning);
        EXPECT_EQ(driver.modes.size(), c.arrives && !c.refused ? 1u : 0u);
        if (!c.arrives || c.refused) {
            // Nothing cleared, nothing written.
            EXPECT_TRUE(std::filesystem::exists(out / "layer_001.dxf"));
        }
        if (c.refused) {
            ASSERT_EQ(prompts.size(), 1u);
            EXPECT_EQ(prompts[0], refusal);
        } else {
            EXPECT_TRUE(clicked);
            EXPECT_TRUE(prompts.empty());
            EXPECT_EQ(estimateLine, c.arrives);
        }
    }
    // The flag is down for the next run: it goes to its end.
    release = true;
    refuse = false;
    driver.script = {{1}};
    pane->Run3DForming(doc.get(), part);
    EXPECT_EQ(pane->Runner().lastResultCode, 1);
    testsupport::PumpUntil([] { return false; }, std::chrono::milliseconds(100));
}

// A run estimated at three hours shows its percent with places, so it moves
// while a layer's regions go; once Cancel is clicked, the box says the
// run's files are being removed and counts them, with no time left to
// estimate, and closes once they are gone. The removal here waits for the
// test, so the box is always caught in it.
TEST_F(ProgressUi, ALongRunsPercentAndItsCancelledFilesGoing) {
    int32_t part = -1;
    doc = settingstest::DocWithPart(part);
    CEngravingPropPane* pane = settings::ui::CreateEngravingPropPane(frame);
    frame->Layout();
    struct HeldRemoval : settingstest::FakeDriver {
        std::atomic<bool> release{false};
        bool ClearOutput(const std::wstring& folder, const ClearProgressFn& progress,
                         const std::atomic<bool>* cancel) override {
            // The cancelled run's removal is the one no cancel can stop.
            if (cancel == nullptr && progress) {
                progress(0, 3);
                for (int i = 0; i < 120000 && !release.load(); ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                progress(3, 3);
            }
            return IAnalysisDriver::ClearOutput(folder, progress, cancel);
        }
    } driver;
    pane->Runner().SetDriver(&driver);
    driver.estimate = [] {
        GeomRunCheck check;
        check.summary = L"預估：16 層、約 36 個分區／層、約 3 小時";
        check.seconds = 3 * 3600.0;
        check.shares = {60.0, 0.5, 670.0, 16};
        return check;
    };
    driver.script = {{1, 0, true}};  // runs until Cancel
    plat::SetPromptAnswerer([](const plat::PromptRequest& q) {
        return (q.flags & plat::MB_TYPEMASK) == plat::MB_OK ? plat::IDOK : plat::IDNO;
    });
    std::wstring percent, removing, elapsed;
    bool clicked = false, stillUp = false;
    testsupport::WhenModal<CEngravingProgressDlg> act([&](CEngravingProgressDlg& dlg) {
        testsupport::PumpUntil([&] { return pane->Runner().progress.layer.load() >= 1; },
                               std::chrono::minutes(2));
        testsupport::PumpUntil(
            [&] { return dlg.PhaseText()->GetLabel().Find('/') != wxNOT_FOUND; });
        percent = dlg.PercentLabel()->GetLabel().ToStdWstring();
        Screenshot("progress_long_run.png");
        RealClick(dlg.CancelButton());
        clicked = testsupport::PumpUntil([&] { return !dlg.CancelButton()->IsEnabled(); });
        testsupport::PumpUntil(
            [&] { return dlg.PhaseText()->GetLabel().ToStdWstring() == Fmt(46901, 0, 3); },
            std::chrono::minutes(1));
        removing = dlg.PhaseText()->GetLabel().ToStdWstring();
        elapsed = dlg.ElapsedLabel()->GetLabel().ToStdWstring();
        stillUp = dlg.IsModal();
        Screenshot("progress_cancelled_removal.png");
        driver.release = true;
    });
    pane->Run3DForming(doc.get(), part);
    driver.release = true;

    EXPECT_TRUE(clicked);
    EXPECT_EQ(pane->Runner().lastResultCode, -4);
    // "35.26%": the run's share done, to two places.
    ASSERT_GE(percent.size(), 5u) << plat::WideToUtf8(percent);
    EXPECT_EQ(percent[percent.size() - 4], L'.') << plat::WideToUtf8(percent);
    EXPECT_EQ(removing, Fmt(46901, 0, 3));
    EXPECT_TRUE(stillUp) << "the box stays while the files go";
    EXPECT_EQ(elapsed.find(plat::FormatWin(Res(45069).c_str(), L"")), std::wstring::npos)
        << plat::WideToUtf8(elapsed);
    EXPECT_EQ(elapsed.rfind(plat::FormatWin(Res(45068).c_str(), L""), 0), 0u)
        << plat::WideToUtf8(elapsed);
}

TEST_F(ProgressUi, PolledEscAndCloseOnlyRequestCancel) {
    auto outcome = std::make_shared<EngPaneAsyncOutcome>();
    outcome->result = 5;
    PolledBox box(frame, outcome);
    CEngravingProgressDlg& dlg = box.dlg;
    std::atomic<bool>& cancel = box.cancel;
    bool escKept = false, closeKept = false;
    dlg.CallAfter([&] {
        EXPECT_EQ(dlg.PhaseText()->GetLabel().ToStdWstring(), Res(45070));  // first poll
        dlg.Raise();
        dlg.CancelButton()->SetFocus();
        testsupport::PumpUntil([&] { return wxWindow::FindFocus() == dlg.CancelButton(); });
        // Pressed once the box could have been read. (No assertion that
        // returns here: the task must still end, or the box stays up.)
        const std::optional<uint32_t> shown = dlg.ShownAt();
        const bool put = shown && testsupport::PutStampedKey(&dlg, "Escape", *shown + kLater);
        EXPECT_TRUE(put);
        if (put) testsupport::PumpUntil([&] { return cancel.load(); });
        escKept = cancel.load() && dlg.IsShown() && dlg.CancelButton()->IsEnabled();
        cancel = false;
        dlg.Close();  // what Alt+F4 or the window manager asks
        testsupport::PumpUntil([&] { return cancel.load(); });
        closeKept = cancel.load() && dlg.IsShown() && dlg.CancelRequested();
        box.task.set_value(1);  // the task ends: the dialog closes itself
    });
    EXPECT_EQ(dlg.ShowModal(), 1);
    EXPECT_TRUE(escKept);
    EXPECT_TRUE(closeKept);
    EXPECT_EQ(dlg.Result().result, 5);  // the outcome's result wins
}

// A double Enter on the question that started the run: the first press
// answers it, the second reaches the box with its Cancel focused. It comes
// either while the window thread is still busy (queued until the box is up
// and modal) or, the question being quick, a moment after the box is up. It
// presses nothing, nor does any key so soon after the box came up; a key
// pressed once the box could have been read (Enter on the focused Cancel)
// presses it.
TEST_F(ProgressUi, AQuickSecondEnterDoesNotCancelTheNewBox) {
    if (testsupport::RunCommand("xdotool version > /dev/null 2>&1") != 0)
        ORVO_SKIP_UNLESS_REQUIRED("no xdotool to press a key with");
    ASSERT_TRUE(testsupport::ShowDrawn(frame));
    Display* x = XOpenDisplay(nullptr);
    ASSERT_NE(x, nullptr);
    const std::vector<testsupport::XTopWindow> windows = testsupport::XTopWindowsOf(x, getpid());
    XCloseDisplay(x);
    const int host = testsupport::XIndexOfShown(windows, "host");
    ASSERT_GE(host, 0);
    // The window thread is busy (here: waiting for xdotool) while the key
    // goes to the frame, as it would to the question's owner.
    const std::string press = "timeout 60 xdotool windowfocus --sync " +
                              std::to_string(windows[static_cast<size_t>(host)].id) + " key Return";
    ASSERT_EQ(testsupport::RunCommand(press), 0) << press;

    PolledBox box(frame);
    CEngravingProgressDlg& dlg = box.dlg;
    std::atomic<bool>& cancel = box.cancel;
    // Bound after the box's own handler, so called before it: each key the
    // box is handed, by its time.
    int enters = 0;
    std::vector<long> pressedAt;
    dlg.Bind(wxEVT_CHAR_HOOK, [&](wxKeyEvent& e) {
        if (e.GetKeyCode() == WXK_RETURN) ++enters;
        pressedAt.push_back(e.GetTimestamp());
        e.Skip();
    });
    // The releases reach the focused Cancel, where a pressed one ends its
    // press: once a key's release is seen, all it set off has been done.
    std::vector<long> releasedAt;
    dlg.CancelButton()->Bind(wxEVT_KEY_UP, [&](wxKeyEvent& e) {
        releasedAt.push_back(e.GetTimestamp());
        e.Skip();
    });
    const auto pressed = [&] {
        return dlg.CancelRequested() || cancel.load() || !dlg.CancelButton()->IsEnabled();
    };
    // Keys on the box with its Cancel focused, in this order (ms after the
    // box came up on the display's clock).
    struct Key {
        const char* name;
        uint32_t after;  // ms
        bool presses;
    };
    const Key keys[] = {
        {"Return", 60, false},   // the second press of a quick double Enter
        {"Return", 250, false},  // a slower double press
        {"space", 120, false},   // the other key a focused button takes
        {"Escape", 300, false},  // the box's own cancel key, as soon
        {"Return", static_cast<uint32_t>(CEngravingProgressDlg::kReactionMs) - 20, false},
        {"Return", kLater, true},  // pressed once the box could have been read
    };
    bool strayReached = false, strayPressed = true;
    std::vector<std::string> wrong;
    dlg.CallAfter([&] {
        strayReached = testsupport::PumpUntil([&] { return enters >= 1; });
        // Whatever the key set off has been handled too.
        bool after = false;
        dlg.CallAfter([&] { after = true; });
        testsupport::PumpUntil([&] { return after; });
        strayPressed = pressed();
        Screenshot("progress_after_stray_enter.png");
        dlg.Raise();
        dlg.CancelButton()->SetFocus();
        testsupport::PumpUntil([&] { return wxWindow::FindFocus() == dlg.CancelButton(); });
        const std::optional<uint32_t> shown = dlg.ShownAt();
        if (!shown) wrong.emplace_back("no time the box came up");
        for (const Key& k : keys) {
            if (!shown || !wrong.empty()) break;
            const uint32_t at = *shown + k.after;
            const auto seen = [&](const std::vector<long>& times) {
                return std::count(times.begin(), times.end(), static_cast<long>(at)) > 0;
            };
            const std::string row = std::string(k.name) + " at +" + std::to_string(k.after);
            if (!testsupport::PutStampedKey(&dlg, k.name, at)) {
                wrong.push_back(row + ": not put");
            } else if (!testsupport::PumpUntil(
                           [&] { return seen(pressedAt) && seen(releasedAt); })) {
                wrong.push_back(row + ": never reached the box");
            } else if (k.presses) {
                if (!testsupport::PumpUntil([&] { return dlg.CancelRequested(); }))
                    wrong.push_back(row + ": did not cancel");
            } else if (pressed()) {
                wrong.push_back(row + ": cancelled");
            }
        }
        box.task.set_value(kEngraveCancelled);  // the task ends: the box closes itself
    });
    EXPECT_EQ(dlg.ShowModal(), 1);
    EXPECT_TRUE(strayReached);
    EXPECT_FALSE(strayPressed);
    EXPECT_TRUE(wrong.empty()) << ::testing::PrintToString(wrong);
    EXPECT_TRUE(cancel.load());
    EXPECT_TRUE(dlg.CancelRequested());
}

// After the last region the run writes its file catalogue, which its
// estimate does not time: the box says so, its bar pulses without a
// percent, and no remaining time stands or counts up meanwhile.
TEST_F(ProgressUi, TheClosingStepIsToldWithoutARemainingTime) {
    PolledBox box(frame);
    box.progress.PublishEstimate(L"預估：4 層", 50.0, RunTimeShares{10, 1, 9, 4});
    std::wstring lastRegion, closing, percent, elapsed;
    box.dlg.CallAfter([&] {
        const auto phase = [&] { return box.dlg.PhaseText()->GetLabel().ToStdWstring(); };
        OnAnalysisStepProgress(box.progress, 4, 4, 1, 1, 100, 18, 18);
        testsupport::PumpUntil([&] { return phase() == Fmt(45075, 4, 4, 1, 1, 18, 18); });
        lastRegion = phase();
        OnAnalysisStepProgress(box.progress, 4, 4, kEngraveClosingPass, 1, 100, 0, 1);
        testsupport::PumpUntil([&] { return phase() == Res(46950); });
        // Two polls more: the figure would have moved by now.
        testsupport::PumpUntil([] { return false; }, std::chrono::milliseconds(500));
        closing = phase();
        percent = box.dlg.PercentLabel()->GetLabel().ToStdWstring();
        elapsed = box.dlg.ElapsedLabel()->GetLabel().ToStdWstring();
        Screenshot("progress_closing_step.png");
        box.task.set_value(4);  // the task ends: the box closes itself
    });
    EXPECT_EQ(box.dlg.ShowModal(), 1);
    EXPECT_EQ(lastRegion, Fmt(45075, 4, 4, 1, 1, 18, 18));
    EXPECT_EQ(closing, Res(46950));
    EXPECT_EQ(percent, L"");
    EXPECT_EQ(elapsed.find(plat::FormatWin(Res(45069).c_str(), L"")), std::wstring::npos)
        << plat::WideToUtf8(elapsed);
    EXPECT_EQ(elapsed.rfind(plat::FormatWin(Res(45068).c_str(), L""), 0), 0u)
        << plat::WideToUtf8(elapsed);
}

// A long estimate takes lines within the box, each broken after one of
// its list's commas: "14 GB" split over two lines read as 14 of something
// and a stray unit.
TEST_F(ProgressUi, TheEstimatesLinesBreakBetweenItsFigures) {
    const std::wstring estimate =
        L"預估：16 層、約 98,149 個分區／層、填充 7,767 km、輸出約 14 GB、記憶體約 1,017 "
        L"MB、約 4 分鐘";
    PolledBox box(frame);
    box.progress.PublishEstimate(estimate, 240.0, RunTimeShares{10, 1, 9, 16});
    std::vector<std::wstring> lines;
    int widest = 0, room = 0;
    box.dlg.CallAfter([&] {
        wxStaticText* text = box.dlg.EstimateText();
        testsupport::PumpUntil([&] { return text->IsShown(); });
        Screenshot("progress_estimate_lines.png");
        const wxString shown = text->GetLabel();
        room = box.dlg.FromDIP(420);
        for (const wxString& line : wxSplit(shown, L'\n', L'\0')) {
            lines.push_back(line.ToStdWstring());
            widest = std::max(widest, text->GetTextExtent(line).x);
        }
        box.task.set_value(1);
    });
    EXPECT_EQ(box.dlg.ShowModal(), 1);
    ASSERT_GE(lines.size(), 2u);
    std::wstring joined;
    for (size_t i = 0; i < lines.size(); ++i) {
        joined += lines[i];
        if (i + 1 < lines.size()) {
            EXPECT_EQ(lines[i].back(), L'、') << plat::WideToUtf8(lines[i]);
        }
    }
    EXPECT_EQ(joined, estimate);
    EXPECT_LE(widest, room);
}

TEST_F(ProgressUi, PushedDialogFollowsTheCallbackAndPassesCancelOn) {
    auto* dlg = new CEngravingProgressDlg(frame);
    std::atomic<bool> generationCancel{false};
    dlg->Show();
    const EngraveProgressFn report = dlg->PushedCallback(&generationCancel);
    report(0, 6, 0, 2, 0, 0, 0);
    EXPECT_EQ(dlg->PhaseText()->GetLabel().ToStdWstring(), Res(45070));
    report(3, 6, 2, 2, 45, 4, 9);
    EXPECT_EQ(dlg->PhaseText()->GetLabel().ToStdWstring(),
              plat::FormatWin(LoadResString(45075), 3, 6, 2, 2, 4, 9));
    Screenshot("progress_pushed.png");
    RealClick(dlg->CancelButton());
    // The click is handled inside a later report, which passes it on.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!generationCancel.load() && std::chrono::steady_clock::now() < giveUp) {
        report(4, 6, 1, 2, 60, 0, 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(generationCancel.load());
    EXPECT_TRUE(dlg->CancelRequested());
    dlg->Destroy();
}

}  // namespace
