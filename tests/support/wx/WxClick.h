#pragma once
// Button clicks for widget tests, sent as a user's click would arrive.
// Header-only: usable whichever way the test executable starts wx.
#include <gtest/gtest.h>
#include <wx/event.h>
#include <wx/window.h>

namespace testsupport {

inline void ClickButton(wxWindow* button) {
    wxCommandEvent click(wxEVT_BUTTON, button->GetId());
    click.SetEventObject(button);
    button->GetEventHandler()->ProcessEvent(click);
}

// The button `id` among the window's children; a test failure when there is none.
inline void ClickButton(wxWindow* window, int id) {
    wxWindow* button = window->FindWindow(id);
    ASSERT_NE(button, nullptr);
    wxCommandEvent click(wxEVT_BUTTON, id);
    click.SetEventObject(button);
    button->GetEventHandler()->ProcessEvent(click);
}

}  // namespace testsupport
