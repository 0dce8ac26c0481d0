#pragma once
// The machine alert (template 318, "警告"): a controller command answered
// with an error, or one that did not answer in time. The operator skips the
// region or command (1436) or aborts the run (1437); Escape and the close
// box abort too, Enter asks to try again (1). In the time-out variant a
// 200 ms timer shows the waited seconds and closes the alert with 4 once the
// worker stored 4 into its cell (the controller answered late), or with 5
// once the run ended (the link dropped).
//
// The run model reaches it through its alert answerer:
//     init.answerer = MakeRemoteAlertAnswerer(runDialog);
#include <wx/dialog.h>
#include <wx/timer.h>
#include <wx/weakref.h>

#include <memory>

#include "job/Clock.h"
#include "job/RemoteAlert.h"
#include "job/RunServices.h"

class wxStaticText;
class wxButton;
class wxStaticBitmap;
class wxCommandEvent;
class wxKeyEvent;
class wxCloseEvent;
class wxTimerEvent;

class CRemoteAlertDlg : public wxDialog {
public:
    // clock: the tick source of the waited seconds; null = the real one.
    CRemoteAlertDlg(wxWindow* parent, const RemoteAlert& alert, IClock* clock = nullptr);
    ~CRemoteAlertDlg() override;

    // Creates the window with its texts, without showing it.
    bool CreateControls();
    // Creates and runs it modally: 1, 2, 3 or 4. An unattended run gets 3
    // without a window (stored into the cell like the abort button).
    int DoModal();

    const RemoteAlert& Alert() const { return alert_; }
    bool TimerRunning() const { return timer_.IsRunning(); }

private:
    void Finish(int result);
    void OnSkip(wxCommandEvent& event);
    void OnAbort(wxCommandEvent& event);
    void OnCharHook(wxKeyEvent& event);
    void OnClose(wxCloseEvent& event);
    void OnTimer(wxTimerEvent& event);

    wxWindow* parent_;
    RemoteAlert alert_;
    IClock* clock_;
    std::unique_ptr<RemoteAlertState> state_;
    wxTimer timer_;
    wxStaticText* code_ = nullptr;
    bool created_ = false;
};

// Shows the alert modally over `parent` (may be null) on the UI thread and
// returns its result; called from another thread it waits for the UI thread.
int ShowRemoteAlert(wxWindow* parent, const RemoteAlert& alert);

// The run model's answerer: the alert over `parent` (held weakly; a parent
// destroyed meanwhile gives an alert without owner).
AlertAnswerer MakeRemoteAlertAnswerer(wxWindow* parent);
