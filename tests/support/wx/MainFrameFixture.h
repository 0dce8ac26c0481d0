#pragma once
// The program's main frame in a window test, made one way everywhere: the
// program's own seams, and its panes and 3D view unless the test leaves them
// out; autosave without a timer, into the test's isolated home; the
// application's top window (dialogs and message boxes find their owner
// through it); shown at the screen's top left. For the app tests, which link
// the app library.
//
//   if (!testsupport::StartWx()) ORVO_SKIP_UNLESS_REQUIRED("no display");
//   testsupport::UseHomeProfile();
//   frame = testsupport::ShowFrame(testsupport::TestFrameOptions(home.root()));
//   ...
//   testsupport::DestroyFrame(frame);
#include <wx/app.h>
#include <wx/gdicmn.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <utility>

#include "app/ChildFrame.h"
#include "app/MainFrame.h"
#include "app/Panes.h"
#include "app/Seams.h"
#include "document/OrvoVuvezaDoc.h"
#include "platform/Profile.h"
#include "support/wx/WxTestApp.h"
#include "view/DocView3D.h"
#include "view/OrvoVuvezaView.h"

namespace testsupport {

// Which of the program's windows the frame gets; a part left out is the
// frame's placeholder.
struct TestFrameParts {
    bool panes = true;  // the program's panes (file view, settings, output)
    bool view = true;   // the program's 3D view in each document's tab
};

// The options the program starts its frame with, for a test: autosave only
// when the test asks for it, into `home`/autosave.
inline FrameOptions TestFrameOptions(const std::filesystem::path& home, TestFrameParts parts = {}) {
    FrameOptions o;
    if (parts.panes) o.panes = DefaultPaneFactories();
    if (parts.view) o.view = DefaultViewFactory();
    o.seams = DefaultAppSeams();
    o.autosaveIntervalMs = 0;
    o.autosaveFolder = home / "autosave";
    return o;
}

// Points the program's profile at its default path, which lies under the
// test's IsolatedHome (its XDG_CONFIG_HOME): the frame reads and writes its
// settings there, never in a folder an earlier test left behind.
inline void UseHomeProfile() {
    plat::Profile::Instance().SetPath(plat::Profile::DefaultPath());
}

// The size most window tests give the frame: room for the panes and a view
// of a useful size on the 1600 x 1000 test screen.
inline wxSize TestFrameSize() {
    return {1400, 900};
}

// The frame, made and made the top window, not shown yet (for tests that
// open documents before it shows, as the program does). At the screen's top
// left at `size`; std::nullopt keeps the size the program starts with.
inline CMainFrame* MakeFrame(FrameOptions options, std::optional<wxSize> size = TestFrameSize()) {
    auto* frame = new CMainFrame(std::move(options));
    if (size)
        frame->SetSize(0, 0, size->x, size->y);
    else
        frame->SetPosition(wxPoint(0, 0));
    wxTheApp->SetTopWindow(frame);
    return frame;
}

// MakeFrame, then shown.
inline CMainFrame* ShowFrame(FrameOptions options, std::optional<wxSize> size = TestFrameSize()) {
    CMainFrame* frame = MakeFrame(std::move(options), size);
    frame->Show();
    return frame;
}

// The 3D view of the document's tab, or null (no tab, or a placeholder view).
inline COrvoVuvezaView* ViewOf(const CMainFrame& frame, const COrvoVuvezaDoc& doc) {
    CChildFrame* child = frame.ChildOf(doc);
    auto* view = child ? dynamic_cast<DocView3D*>(child->View()) : nullptr;
    return view ? view->View() : nullptr;
}

// The 3D view of the active tab, or null.
inline COrvoVuvezaView* View(const CMainFrame& frame) {
    CChildFrame* child = frame.ActiveChild();
    auto* view = child ? dynamic_cast<DocView3D*>(child->View()) : nullptr;
    return view ? view->View() : nullptr;
}

// Runs the event loop until the active tab's 3D view has drawn its first
// frame; false when it has not within `timeout`.
inline bool WaitForView(const CMainFrame& frame,
                        std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    return PumpUntil(
        [&frame] {
            COrvoVuvezaView* view = View(frame);
            return view && view->IsReady();
        },
        timeout);
}

// Destroys the frame (when there is one) with its documents closed unasked,
// lets the deferred deletions run and sets `frame` to null.
inline void DestroyFrame(CMainFrame*& frame,
                         std::chrono::milliseconds pump = std::chrono::milliseconds(50)) {
    if (!frame) return;
    for (const auto& doc : frame->Docs().Documents()) doc->SetModifiedFlag(false);
    frame->Docs().CloseAll();
    frame->Destroy();
    frame = nullptr;
    PumpUntil([] { return false; }, pump);
}

}  // namespace testsupport
