// The load dialog as a real window (run under Xvfb with GDK_BACKEND=x11):
// its texts and layout, the bar, the Cancel confirmation, and that no other
// window takes input while it is up. Without a display the tests are skipped.
#include "document/ui/LoadProgressDlg.h"

#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/frame.h>
#include <wx/settings.h>
#include <wx/stattext.h>

#include <vector>

#include "log/ResString.h"
#include "platform/Prompt.h"
#include "support/wx/GrabScreen.h"
#include "support/wx/HostFrameFixture.h"
#include "support/wx/WxClick.h"
#include "support/wx/WxTestApp.h"
#include "support/TestSupport.h"

namespace {

// Drives LoadProgress through its own calls and checks what the real dialog shows. Each test opens
// its dialog through OpenWith, which installs a view factory that builds the view over the host
// frame and gives back a bare pointer to the window. Questions are answered at once from `answer`
// and their texts gathered in `questions`, so a click on Cancel runs to its result before the next
// check. Both hooks outlive a single call, so TearDown takes them out before the frame goes.
class LoadProgressDlgTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testsupport::StartWx()) ORVO_SKIP_UNLESS_REQUIRED("no X display (run under xvfb-run)");
        frame = testsupport::ShowHostFrame("main");
        // The lambda reads `answer` when a question comes, not when it is installed, so a test can
        // change the reply between two clicks.
        plat::SetPromptAnswerer([this](const plat::PromptRequest& r) {
            questions.push_back(r.text);
            return answer;
        });
    }
    // GoogleTest runs this even when SetUp ended early; `frame` is then still null.
    void TearDown() override {
        plat::SetPromptAnswerer(nullptr);
        SetLoadProgressViewFactory(nullptr);
        testsupport::DestroyHostFrame(frame);
    }
    // The factory runs inside Open and writes to this call's local variable, so it serves only the
    // Open made here; a further dialog needs a further OpenWith. The result is null when no view
    // was made. The view owns the window, so the pointer is good only until the progress closes.
    CLoadProgressDlg* OpenWith(LoadProgress& progress) {
        CLoadProgressDlg* dialog = nullptr;
        SetLoadProgressViewFactory([&](LoadProgress& p) -> std::unique_ptr<ILoadProgressView> {
            auto view = CreateLoadProgressView(frame, p);
            dialog = view ? view->Dialog() : nullptr;
            return view;
        });
        progress.Open();
        return dialog;
    }

    wxFrame* frame = nullptr;
    std::vector<std::wstring> questions;
    // No by default: a click on Cancel cancels nothing unless the test chooses Yes.
    int answer = plat::IDNO;
};

TEST_F(LoadProgressDlgTest, ShowsItsTextsInTheTemplateLayout) {
    LoadProgress progress(L"/models/part.stp");
    CLoadProgressDlg* dlg = OpenWith(progress);
    ASSERT_NE(dlg, nullptr);
    EXPECT_TRUE(dlg->IsShown());
    EXPECT_EQ(dlg->GetTitle(), wxString(L"讀取檔案 — /models/part.stp"));
    ASSERT_NE(dlg->FindWindow(kLoadDlgStatusId), nullptr);
    EXPECT_EQ(dlg->statusText->GetLabel(), wxString(LoadResString(45493)));
    EXPECT_EQ(dlg->cancelButton->GetId(), kLoadDlgCancelId);
    EXPECT_EQ(dlg->cancelButton->GetLabel(), wxString(LoadResString(44158)));
    EXPECT_EQ(dlg->progressBar->GetId(), kLoadDlgProgressId);
    // The layout is stated in dialog units, which follow the dialog's font, so the expected pixels
    // are converted by the same window instead of being written as fixed numbers.
    EXPECT_EQ(dlg->GetClientSize(), dlg->ConvertDialogToPixels(wxSize(270, 84)));
    EXPECT_EQ(dlg->progressBar->GetPosition(), dlg->ConvertDialogToPixels(wxPoint(14, 27)));
    EXPECT_EQ(dlg->cancelButton->GetPosition(), dlg->ConvertDialogToPixels(wxPoint(105, 57)));

    // Opened while the first dialog is still up; OpenWith replaces the factory, so this title owes
    // nothing to the first path.
    LoadProgress untitled;
    CLoadProgressDlg* plain = OpenWith(untitled);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->GetTitle(), wxString(LoadResString(45491))) << "no dash without a file";
}

TEST_F(LoadProgressDlgTest, BarClampsAndPrintsItsPercent) {
    LoadProgress progress(L"a.stl");
    CLoadProgressDlg* dlg = OpenWith(progress);
    ASSERT_NE(dlg, nullptr);
    // 150 is held at 100 and -5 at 0, in the position and the text alike, while 37 passes
    // unchanged. The order also makes the bar fall from 100 to 0 and rise again.
    const struct {
        int in, pos;
        const char* text;
    } cases[] = {{150, 100, "100%"}, {-5, 0, "0%"}, {37, 37, "37%"}};
    for (const auto& c : cases) {
        progress.SetProgress(c.in);
        EXPECT_EQ(dlg->progressBar->GetPos(), c.pos);
        EXPECT_EQ(dlg->progressBar->PercentText(), c.text);
    }
    progress.SetStatus(L"reading");
    EXPECT_EQ(dlg->statusText->GetLabel(), "reading");
}

TEST_F(LoadProgressDlgTest, OtherWindowsTakeNoInputWhileItIsUp) {
    EXPECT_TRUE(frame->IsEnabled());
    {
        // The inner scope destroys the progress after its explicit Close, so the last check also
        // covers the destructor of one already closed. `dlg` must not be used after Close.
        LoadProgress progress(L"a.obj");
        CLoadProgressDlg* dlg = OpenWith(progress);
        ASSERT_NE(dlg, nullptr);
        EXPECT_FALSE(frame->IsEnabled());
        EXPECT_TRUE(dlg->IsEnabled());
        progress.Close();
        EXPECT_TRUE(frame->IsEnabled()) << "input comes back once the dialog is gone";
        // The window is gone: the state no longer changes.
        progress.SetStatus(L"late");
        progress.SetProgress(80);
        // No percent was set while the dialog was up, so 0 is the starting value and shows that
        // the late 80 was dropped.
        EXPECT_EQ(progress.Percent(), 0);
    }
    EXPECT_TRUE(frame->IsEnabled());
}

TEST_F(LoadProgressDlgTest, CancelAsksFirstThenDisablesItself) {
    LoadProgress progress(L"a.step");
    CLoadProgressDlg* dlg = OpenWith(progress);
    ASSERT_NE(dlg, nullptr);

    answer = plat::IDNO;
    testsupport::ClickButton(dlg->cancelButton);
    // Stops the test here if nothing was asked, since the next line reads the first question.
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0], LoadResString(45494));
    EXPECT_FALSE(progress.Cancelled());
    EXPECT_TRUE(dlg->cancelButton->IsEnabled()) << "No leaves the work running";

    answer = plat::IDYES;
    testsupport::ClickButton(dlg->cancelButton);
    EXPECT_TRUE(progress.Cancelled());
    EXPECT_FALSE(dlg->cancelButton->IsEnabled());
    EXPECT_EQ(dlg->statusText->GetLabel(), wxString(LoadResString(45495)));
    EXPECT_TRUE(dlg->IsShown()) << "the owner closes it, not Cancel";
    // False tells the working loop that the load was cancelled, though the window is still there.
    EXPECT_FALSE(progress.PumpMessages());
}

// The owner of the dialog goes to its work as soon as Open returns (a short
// picture load is over in a few milliseconds): by then the window has
// painted its status, bar and Cancel, its body is not left showing what lay
// behind it.
TEST_F(LoadProgressDlgTest, IsPaintedWhenOpenReturns) {
    // A strong magenta, so that pixels of the frame can be told from the dialog's own.
    const wxColour behind(255, 0, 255);
    frame->SetSize(0, 0, 900, 700);
    frame->SetBackgroundColour(behind);
    frame->Refresh();
    // The frame has painted its new colour before the dialog opens over it.
    ASSERT_TRUE(testsupport::ShowDrawn(frame)) << "the frame never painted";

    LoadProgress progress(L"picture.png");
    CLoadProgressDlg* dlg = OpenWith(progress);
    ASSERT_NE(dlg, nullptr);
    for (wxWindow* child :
         std::initializer_list<wxWindow*>{dlg->statusText, dlg->progressBar, dlg->cancelButton}) {
        EXPECT_TRUE(child->IsShownOnScreen());
        EXPECT_GT(child->GetSize().x, 0);
        EXPECT_GT(child->GetSize().y, 0);
    }
    // The body in screen coordinates, to cut the dialog out of a picture of the whole screen. The
    // test runs no events of its own between Open and the grab, so it judges the painting Open has
    // done.
    const wxRect body(dlg->ClientToScreen(wxPoint(0, 0)), dlg->GetClientSize());
    const wxImage screen = testsupport::GrabScreen();
    // GetSubImage needs a rectangle wholly inside the image.
    ASSERT_TRUE(wxRect(screen.GetSize()).Contains(body));
    const wxImage shown = screen.GetSubImage(body);
    int seeThrough = 0;
    for (int y = 0; y < shown.GetHeight(); ++y)
        for (int x = 0; x < shown.GetWidth(); ++x)
            seeThrough += shown.GetRed(x, y) == behind.Red() &&
                          shown.GetGreen(x, y) == behind.Green() &&
                          shown.GetBlue(x, y) == behind.Blue();
    // Less than one pixel in a hundred may still be magenta: of a body of 400 x 200, fewer than
    // 800.
    EXPECT_LT(seeThrough, shown.GetWidth() * shown.GetHeight() / 100)
        << seeThrough << " of " << shown.GetWidth() * shown.GetHeight()
        << " pixels show the window behind";
    // The bar's middle is the bar (window colour at 0%), not the dialog's face.
    const wxPoint bar =
        dlg->progressBar->GetPosition() + wxPoint(4, dlg->progressBar->GetSize().y / 2);
    const wxColour empty = wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW);
    // The bar's position counts from the client area's corner, where the picture was cut, so it
    // indexes the picture directly.
    const wxColour at(shown.GetRed(bar.x, bar.y), shown.GetGreen(bar.x, bar.y),
                      shown.GetBlue(bar.x, bar.y));
    EXPECT_EQ(at.GetAsString(wxC2S_HTML_SYNTAX), empty.GetAsString(wxC2S_HTML_SYNTAX));
    progress.Close();
}

}  // namespace
