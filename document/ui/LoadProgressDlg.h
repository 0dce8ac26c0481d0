#pragma once
// The load dialog: a small modeless window with a status line, a bar that
// prints its percent over itself and a Cancel button. It only shows a
// LoadProgress (document/LoadProgress.h), which holds the state, the cancel
// confirmation and the flag; the import and the export drive that object.
//
// While the dialog is up every other window of the program takes no input
// (a wxWindowDisabler), so nothing the operation works on can be deleted or
// replaced under it while it pumps the UI thread's messages.
//
// The application installs it once: InstallLoadProgressDialog(main window).
#include <wx/control.h>
#include <wx/dialog.h>

#include <functional>
#include <memory>

#include "document/LoadProgress.h"

class wxButton;
class wxStaticText;
class wxWindowDisabler;
class wxPaintEvent;
class wxCommandEvent;
class wxCloseEvent;

// Control ids of the dialog.
inline constexpr int kLoadDlgStatusId = 1401;
inline constexpr int kLoadDlgProgressId = 1400;
inline constexpr int kLoadDlgCancelId = 2;

// A progress bar (range 0..100) that draws its percent, "%d%%", centred over
// itself in black with its dialog's font. Owner-drawn, so the text shows on
// every theme.
class CProgressCtrlEx : public wxControl {
public:
    CProgressCtrlEx(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size);

    // Position and printed percent together, clamped to 0..100; repainted at once.
    void SetPercent(int percent);
    int GetPos() const { return pos_; }
    // Whether the window system has had it painted yet.
    bool Painted() const { return painted_; }
    int percent = 0;  // the value printed over the bar
    wxString PercentText() const;

protected:
    wxSize DoGetBestSize() const override;

private:
    void OnPaint(wxPaintEvent& event);
    int pos_ = 0;
    bool painted_ = false;
};

class CLoadProgressDlg : public wxDialog {
public:
    // The window is created by Create; `progress` outlives the dialog.
    CLoadProgressDlg(wxWindow* parent, LoadProgress& progress);
    ~CLoadProgressDlg() override;

    // Creates the window (270 x 84 dialog units) with its texts from the
    // string table, centres it over its parent, shows and paints it, and
    // disables every other top-level window. False when it cannot be created.
    bool CreateModeless();
    // Enables the other windows again, hides the window and destroys it
    // (deferred, as wx destroys top-level windows).
    void DestroyWindowNow();

    // Shows the LoadProgress state: title, status, bar, Cancel enabled.
    void ShowState();
    // Removes and dispatches every waiting message of the UI thread.
    void PumpMessages();

    CProgressCtrlEx* progressBar = nullptr;
    wxStaticText* statusText = nullptr;
    wxButton* cancelButton = nullptr;

private:
    void WaitForFirstPaint();
    void OnCancelButton(wxCommandEvent& event);
    void OnClose(wxCloseEvent& event);

    wxWindow* parent_;
    LoadProgress& progress_;
    std::unique_ptr<wxWindowDisabler> disabler_;
};

// The ILoadProgressView of a CLoadProgressDlg: destroying it destroys the window.
class CLoadProgressDlgView : public ILoadProgressView {
public:
    explicit CLoadProgressDlgView(CLoadProgressDlg* dialog) : dialog_(dialog) {}
    ~CLoadProgressDlgView() override;
    void Refresh() override;
    void Pump() override;
    CLoadProgressDlg* Dialog() const { return dialog_; }

private:
    CLoadProgressDlg* dialog_;
};

// A load dialog for `progress` over `parent` (may be null), created and
// shown; null when the window cannot be created.
std::unique_ptr<CLoadProgressDlgView> CreateLoadProgressView(wxWindow* parent,
                                                             LoadProgress& progress);

// Installs the load dialog as the window of every LoadProgress; mainWindow
// gives the parent at the time a dialog opens (may return null).
void InstallLoadProgressDialog(std::function<wxWindow*()> mainWindow);
