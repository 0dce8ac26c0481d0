// The run dialog's custom-painted buttons under Xvfb: they click like
// buttons (not when disabled), START switches its picture, and a screenshot
// shows all of them, EXPORT also disabled.
#include "job/ui/RunButtons.h"

#include <wx/panel.h>

#include "JobUiTestSupport.h"
#include "job/RunButtonArt.h"

namespace {

class RunButtonsUi : public jobuitest::HostTest {};

TEST_F(RunButtonsUi, ClickSwitchAndScreenshot) {
    auto* panel = new wxPanel(host);
    panel->SetSize(host->GetClientSize());
    const wxSize size(152, 52);
    auto* start = new CPictureButton(panel, 1403, kPictureStart, "START", wxPoint(10, 10), size);
    auto* stop = new CPictureButton(panel, 1404, kPictureStop, "STOP", wxPoint(170, 10), size);
    auto* exitButton = new CPictureButton(panel, 2, kPictureExit, "EXIT", wxPoint(330, 10), size);
    auto* exportButton =
        new CPictureButton(panel, 1347, kPictureExport, "EXPORT", wxPoint(490, 10), size);
    auto* exportOff =
        new CPictureButton(panel, 1348, kPictureExport, "EXPORT", wxPoint(490, 70), size);
    exportOff->Disable();
    auto* big = new CPictureButton(panel, 1349, kPictureStart, "START", wxPoint(10, 130),
                                   wxSize(kButtonPictureWidth, kButtonPictureHeight));
    auto* play =
        new CColourButton(panel, 1341, wxString(L"▶ 播放"), wxPoint(10, 70), wxSize(100, 30));
    auto* playOff =
        new CColourButton(panel, 1350, wxString(L"▶ 播放"), wxPoint(120, 70), wxSize(100, 30));
    playOff->Disable();

    std::vector<int> clicked;
    panel->Bind(wxEVT_BUTTON, [&](wxCommandEvent& e) { clicked.push_back(e.GetId()); });
    // Pressed with the mouse and released inside: a click; released outside: none.
    auto press = [](CRunButtonBase* b, wxPoint up) {
        wxMouseEvent down(wxEVT_LEFT_DOWN);
        down.SetPosition(wxPoint(5, 5));
        b->GetEventHandler()->ProcessEvent(down);
        const bool pressed = b->Pressed();
        wxMouseEvent release(wxEVT_LEFT_UP);
        release.SetPosition(up);
        b->GetEventHandler()->ProcessEvent(release);
        return pressed;
    };
    EXPECT_TRUE(press(start, wxPoint(20, 20)));
    EXPECT_TRUE(press(exitButton, wxPoint(-30, 20)));  // released off it: no click
    EXPECT_TRUE(press(play, wxPoint(5, 5)));
    EXPECT_FALSE(press(exportOff, wxPoint(5, 5)));  // disabled: not even pressed
    EXPECT_FALSE(press(playOff, wxPoint(5, 5)));
    wxKeyEvent space(wxEVT_KEY_DOWN);
    space.m_keyCode = WXK_SPACE;
    exportButton->GetEventHandler()->ProcessEvent(space);
    EXPECT_EQ(clicked, (std::vector<int>{1403, 1341, 1347}));

    start->SetPicture(kPictureStop);  // a run goes
    EXPECT_EQ(start->Picture(), kPictureStop);
    start->SetPicture(kPictureStart);
    (void)stop;
    (void)big;
    testsupport::PumpUntil([] { return false; }, std::chrono::milliseconds(300));
    jobuitest::Screenshot(host, "run_buttons.png");
}

}  // namespace
