#pragma once
// A plain frame that stands in for the program's main frame in dialog and
// progress window tests: the window under test is its child or owned by it.
// Shown at the screen's top left and made the application's top window, as
// the main frame is in the program, so that windows which look their owner
// up find it.
//
//   if (!testsupport::StartWx()) ORVO_SKIP_UNLESS_REQUIRED("no display");
//   host = testsupport::ShowHostFrame("host", wxSize(420, 600));
//   ...
//   testsupport::DestroyHostFrame(host);
#include <wx/app.h>
#include <wx/frame.h>

#include <chrono>

#include "support/wx/WxTestApp.h"

namespace testsupport {

inline wxFrame* ShowHostFrame(const wxString& title, wxSize size = wxDefaultSize) {
    auto* frame = new wxFrame(nullptr, wxID_ANY, title, wxPoint(0, 0), size);
    frame->Show();
    wxTheApp->SetTopWindow(frame);
    return frame;
}

// Destroys the frame (when there is one) and its children, lets the
// deferred deletions run and sets `frame` to null.
inline void DestroyHostFrame(wxFrame*& frame,
                             std::chrono::milliseconds pump = std::chrono::milliseconds(100)) {
    if (!frame) return;
    frame->Destroy();
    frame = nullptr;
    PumpUntil([] { return false; }, pump);
}

}  // namespace testsupport
