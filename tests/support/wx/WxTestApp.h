#pragma once
// A wx application for widget tests: created once per test executable, with
// the platform's wx side installed. Tests run on the UI thread.
//
// No test waits for an operator. A modal dialog that comes up without an
// answer the test armed for it (WhenModal, ModalEndsByItself, a scripted
// click within the limit below) fails the running test, naming the dialog's
// class, title and text, and is ended with Cancel so that the test goes on.
// Message boxes and file dialogs reach wx only when no prompt or file-dialog
// answerer took them (platform/Prompt.h): they fail at once, unshown.
#include <chrono>
#include <functional>

class wxWindow;

namespace testsupport {

// How long a modal dialog may stay up with no armed answer covering it: a
// cap that turns a forgotten answer into a failure instead of a hang, long
// enough for the work a test drives under a modal on a machine whose every
// core is busy.
constexpr std::chrono::seconds kUnansweredModalLimit{60};

// Starts wx (once). False when no display is available.
bool StartWx();
// Runs the event loop until `done` returns true or `timeout` passes. The
// default only turns a hang into a failure: an awaited event may come late
// on a busy machine.
bool PumpUntil(const std::function<bool()>& done,
               std::chrono::milliseconds timeout = std::chrono::seconds(60));

// Shows the window and runs the event loop until the window has been drawn
// (its first paint comes once the X server shows it), or `timeout` passes:
// false then. What a test reads from the screen or clicks there is there.
bool ShowDrawn(wxWindow* window, std::chrono::milliseconds timeout = std::chrono::seconds(60));

}  // namespace testsupport
