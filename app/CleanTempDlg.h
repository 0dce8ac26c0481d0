#pragma once
// The temporary-file cleaning dialog (command 32843): deletes every file
// under the output folder on a worker task, shows the running count, can be
// cancelled and reports how many files went and how many could not.
#include <atomic>
#include <future>
#include <string>

#include <wx/dialog.h>
#include <wx/timer.h>

#include "app/CleanTemp.h"

class wxGauge;
class wxStaticText;
class wxButton;

class CCleanTempDlg : public wxDialog {
public:
    CCleanTempDlg(wxWindow* parent, std::wstring folder,
                  DeleteFileFn deleteFile = DeleteFileDefault);
    ~CCleanTempDlg() override;

    bool Finished() const { return finished_; }
    bool Cancelled() const { return cancelled_; }
    wxStaticText* Status() const { return status_; }
    wxGauge* Progress() const { return progress_; }
    wxButton* Button() const { return button_; }
    // The timer's work (also run by tests).
    void Poll();
    void OnCancelOrClose();

private:
    void ShowProgress();
    void ShowFinal();

    std::wstring folder_;
    std::atomic<bool> cancel_{false};
    std::atomic<int> deleted_{0};
    std::atomic<int> total_{0};
    std::future<CleanTempResult> future_;
    bool finished_ = false;
    bool cancelled_ = false;
    wxGauge* progress_ = nullptr;
    wxStaticText* status_ = nullptr;
    wxStaticText* count_ = nullptr;
    wxButton* button_ = nullptr;
    wxTimer timer_;
};

// The folder command 32843 cleans: the engraving pane's last output folder,
// else <local data>/OrvoVuveza/temp/, ending with a separator.
std::wstring CleanTempFolder(const std::wstring& lastOutputFolder);
