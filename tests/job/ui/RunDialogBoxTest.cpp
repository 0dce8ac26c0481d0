// A message box raised while the run dialog is up belongs to the dialog, as
// the X server sees it: the box is transient for the run dialog, and once it
// closes the run dialog is still stacked over the main window, so START and
// STOP stay in sight. The box here is the real START confirmation of a run
// dialog shown modally over a main window, as the program opens it.
#include <gtest/gtest.h>

#include <memory>

#include <wx/dialog.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>

#include "FakeController.h"
#include "JobTestSupport.h"
#include "JobUiTestSupport.h"
#include "job/ui/LayerPreviewDlg.h"
#include "platform/Paths.h"
#include "support/TestSupport.h"
#include "support/wx/ModalAnswers.h"

// After gtest and wx: Xlib's macros would break their headers.
#include "support/XWindows.h"

namespace {

using namespace std::chrono_literals;
using testsupport::XIndexOfShown;
using testsupport::XTopWindow;

const char kMainTitle[] = "main window";
const char kRunTitle[] = "加工執行";  // the run dialog's title starts so
const char kBoxTitle[] = "OrvoVuveza";

// The parent of every box (a dialog other than the run dialog) shown modally.
class BoxParents : public wxModalDialogHook {
public:
    BoxParents() { Register(); }
    ~BoxParents() override { Unregister(); }
    std::vector<wxWindow*> parents;

protected:
    int Enter(wxDialog* d) override {
        if (!dynamic_cast<CLayerPreviewDlg*>(d)) parents.push_back(d->GetParent());
        return wxID_NONE;
    }
    void Exit(wxDialog*) override {}
};

class RunDialogBoxes : public jobuitest::HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        if (IsSkipped()) return;
        host->SetTitle(kMainTitle);
        display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
    }
    void TearDown() override {
        if (display) XCloseDisplay(display);
        HostTest::TearDown();
    }
    std::vector<XTopWindow> Windows() { return testsupport::XTopWindowsOf(display, getpid()); }

    testsupport::IsolatedHome home;
    Display* display = nullptr;
};

TEST_F(RunDialogBoxes, TheStartQuestionBelongsToTheRunDialogWhichStaysOverTheMainWindow) {
    // The controller is never reached (the question is answered No), but
    // should the answer go wrong the run talks to this one.
    jobtest::FakeController fake;
    jobuitest::FixedRunSettings settings;
    settings.c.port = fake.Port();
    RunModelInit init;
    init.folder = plat::FromPath(jobtest::ProcessBoxFolder()) + L"/";
    init.layerCount = 5;
    init.passCount = 1;
    init.settings = &settings;
    CLayerPreviewDlg dlg(host, std::move(init));
    BoxParents boxes;
    // The box is shown for real and closed below through the X server.
    testsupport::ClosedByTheTest<wxMessageDialog> closedHere;

    std::vector<XTopWindow> withBox, afterBox;
    int boxIndex = -1;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    auto late = [&] { return std::chrono::steady_clock::now() > deadline; };
    // While the question is up (its own modal loop): look at the screen, then
    // close the box as its close button would (the answer is then "No").
    std::unique_ptr<jobuitest::Poll> answer;
    auto answerTheBox = [&] {
        answer = std::make_unique<jobuitest::Poll>([&, seen = 0]() mutable {
            const std::vector<XTopWindow> now = Windows();
            const int box = XIndexOfShown(now, kBoxTitle);
            if (box < 0) return late();
            if (++seen == 5) {  // shown a few ticks: painted for the picture
                jobuitest::Screenshot(&dlg, "run_dialog_with_box.png");
                withBox = now;
                boxIndex = box;
                testsupport::XSendDeleteWindow(display, now[box].id);
                return true;
            }
            return false;
        });
    };
    // The dialog up and loaded: START, which asks first; once the box has
    // gone from the screen, the stacking it left; then the dialog closes.
    int step = 0;
    jobuitest::Poll drive([&] {
        if (late()) {
            dlg.EndModal(wxID_ABORT);
            return true;
        }
        const std::vector<XTopWindow> now = Windows();
        if (step == 0) {
            if (!dlg.IsModal() || dlg.ShownRegionCount() == 0 || XIndexOfShown(now, kRunTitle) < 0)
                return false;
            step = 1;
            answerTheBox();
            dlg.OnStartButton();  // returns once the box is answered
            return false;
        }
        if (XIndexOfShown(now, kBoxTitle) >= 0) return false;
        afterBox = now;
        dlg.OnCancelRequest();
        return true;
    });
    dlg.ShowModal();

    EXPECT_FALSE(dlg.Model().Running()) << "the question was answered No";
    ASSERT_EQ(boxes.parents.size(), 1u) << "one box: the START question";
    EXPECT_EQ(boxes.parents[0], &dlg) << "the box's parent is the run dialog";
    ASSERT_GE(boxIndex, 0) << "the box never showed";
    const int run = XIndexOfShown(withBox, kRunTitle);
    ASSERT_GE(run, 0);
    EXPECT_EQ(withBox[boxIndex].transientFor, withBox[run].id)
        << "the X server has the box belong to the run dialog";
    EXPECT_GT(boxIndex, run) << "the box is over the run dialog";

    const int runAfter = XIndexOfShown(afterBox, kRunTitle);
    const int mainAfter = XIndexOfShown(afterBox, kMainTitle);
    ASSERT_GE(runAfter, 0);
    ASSERT_GE(mainAfter, 0);
    EXPECT_GT(runAfter, mainAfter) << "after the box, the run dialog is still over the main window";
}

}  // namespace
