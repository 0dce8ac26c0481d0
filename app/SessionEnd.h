#pragma once
// The end of the session from outside the program: SIGTERM (a logout, a
// system shutdown, a plain `kill`) and SIGHUP (the terminal or the session
// gone). Their default is to end the process at once, losing every edit
// since the last autosave tick.
//
// The signal handler only writes the signal's number into a pipe, the one
// thing it may safely do. A watcher thread reads it and hands `onEnd` to the
// UI thread through `post`; there the modified documents' copies are written
// and the program ends. Should the UI thread not get to it within `grace`
// (a computation that holds it, a hang), the watcher ends the process all the
// same: a session manager would kill it a little later anyway. Once the UI
// thread has taken the end up, its copies are waited for however long they
// take, and the ordinary close after them has `grace` again.
#include <chrono>
#include <functional>

// Runs a function on the UI thread; called from the watcher thread.
using UiPost = std::function<void(std::function<void()>)>;

// Installs the handlers of SIGTERM and SIGHUP and starts the watcher, once
// per process. False when the pipe, the handlers or the thread could not be
// set up (the signals then keep their default).
bool WatchSessionEnd(UiPost post, std::function<void(int signal)> onEnd,
                     std::chrono::milliseconds grace);

// True while a modal dialog or message box runs its own loop: nobody will
// answer it once the session ends, and the frame must not go from under it.
bool ModalDialogShown();

class CMainFrame;

// The end of the session on the UI thread (`signal` 0: the session manager
// said so): the frame's modified documents' copies are written and kept
// (CMainFrame::EndSession), then the frame closes without asking and the
// program ends the usual way; while a dialog or an import holds the program
// (or there is no frame any more) the process ends here at once.
void EndProgramSession(CMainFrame* frame, int signal);

// The end of the session while the process is a replay run from the command
// line: nothing of the operator's is open, and a replayed step may be running
// on the UI thread's stack with the frame's document, so the process ends at
// once; its code is never that of a replay that passed (128 + the signal, as
// the signal's default would give; 3 when the session manager ended it).
void EndReplayRunSession(int signal);
int ReplayRunSessionEndCode(int signal);

// The display is gone (the X server ended or the connection broke): the
// session is over as surely as at a logout. The frame's modified documents'
// copies are written and kept, as by EndProgramSession; no window can be
// closed any more, so the caller ends the process right after.
void EndProgramWithoutDisplay(CMainFrame* frame);
