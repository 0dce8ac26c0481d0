#pragma once
// The wx side of the platform layer: posted messages reach the UI thread
// through the application's event queue, and message boxes and file dialogs
// become wx dialogs, marshalled to the UI thread when asked from a worker.
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <vector>

#include <wx/string.h>

#include "platform/Messages.h"
#include "platform/Prompt.h"

class wxDialog;
class wxTopLevelWindow;

namespace plat {

// The GTK file and folder choosers size themselves from the font, whatever
// the screen: 822 px tall here, so on a 1280 x 800 screen their top and
// their buttons were off it. Their wx classes ignore SetSize, but a maximum
// size reaches GTK as a window hint, which GTK holds the chooser's own sizes
// to; wx passes size hints only for a resizable window (which the chooser
// is), so the style says so. Call before the chooser is shown.
void KeepWithinWorkArea(wxDialog& chooser);

// The title a file or folder chooser is shown with: the request's own, which
// says what the chooser is for; the toolkit's general words when it has none
// (a window without a title is listed by the window manager as nothing).
wxString ChooserTitle(const FileDialogRequest& request);

// True once the window system shows `window` at a real size: mapped, and
// larger than the placeholder GTK makes a window at before it hears of the
// size the window manager gave (1 or 2 pixels a side; a manager on a busy
// machine may take seconds to place a window, and may map it small first).
// Until then the window has no place or size that a box could be centred on.
bool IsPlacedOnScreen(wxTopLevelWindow& window);
// True once GTK has also laid the placed window out at a real size. A box is
// centred on its parent's layout, not on the window system's idea of it: one
// asked before this came up in the screen's corner. A window placed but not
// laid out may wait for RelayoutAtPresentSize.
bool IsLaidOutOnScreen(wxTopLevelWindow& window);

// Makes GTK lay a shown window out again at the size it has now. Under a
// window manager GTK may keep asking for the size the window was created
// with (given before the manager's borders were known) while the manager
// keeps the one it chose, and meanwhile gives no place and size to
// children added later: a document window opened after the start kept its
// tab and its 3D view at 1 x 1 pixel until the window was resized. Stating
// the present size as the wanted one ends that without a request to the
// manager. Does nothing for a hidden, maximised or full-screen window, and
// nothing before IsPlacedOnScreen: the present size is then the placeholder,
// and stated as the wanted one it would keep the window at 2 x 1 pixels.
void RelayoutAtPresentSize(wxTopLevelWindow& window);

// The message boxes up now, the innermost last: what the box reads, for a
// map of the screen (GTK draws a box's text; the window system knows only
// its title).
std::vector<PromptRequest> PromptsOnScreen();
// The titles of the file and folder choosers up now (GTK's own windows).
std::vector<std::wstring> ChoosersOnScreen();

// Installs the dispatcher and the prompt and file-dialog backends. Call once
// from wxApp::OnInit.
void InstallWxPlatform();

// Runs `fn` on the UI thread and returns its result; a worker waits for it.
// On the UI thread itself (or before wx runs) `fn` runs at once.
bool IsUiThread();
void QueueOnUiThread(std::function<void()> fn);
template <typename R>
R CallOnUiThread(std::function<R()> fn) {
    if (IsUiThread()) return fn();
    auto task = std::make_shared<std::packaged_task<R()>>(std::move(fn));
    std::future<R> result = task->get_future();
    QueueOnUiThread([task] { (*task)(); });
    return result.get();
}

// Keeps the UI thread's events flowing until `done` holds, looking again
// every `stepMs` ms: a wait for a worker that must not freeze the windows.
// Runs nested inside the current event loop; without one it only sleeps.
void PumpUntil(const std::function<bool()>& done, int stepMs = 50);

// A receiver of posted messages that belongs to a window: registered on
// construction, unregistered on destruction, so posts to a destroyed window
// fail cleanly and queued payloads are freed.
class WindowMessageTarget : public IMessageSink {
public:
    WindowMessageTarget() : handle_(RegisterWindow(this)) {}
    ~WindowMessageTarget() override { UnregisterWindow(handle_); }
    WindowMessageTarget(const WindowMessageTarget&) = delete;
    WindowMessageTarget& operator=(const WindowMessageTarget&) = delete;
    WindowHandle MessageHandle() const { return handle_; }

private:
    WindowHandle handle_;
};

}  // namespace plat
