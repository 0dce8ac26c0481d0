/*
 * Runs the clean-up on a std::async task while a 250 ms timer on the window's own thread polls it
 * and paints the progress. The two sides meet in three atomics: cancel_ goes to the worker,
 * deleted_ and total_ come back. Once the future is ready, Poll takes its result, and from then on
 * the button closes the dialog instead of asking the worker to stop.
 */
#include "app/CleanTempDlg.h"

#include <wx/button.h>
#include <wx/gauge.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "log/ResString.h"
#include "platform/Paths.h"
#include "platform/WinFormat.h"

CCleanTempDlg::CCleanTempDlg(wxWindow* parent, std::wstring folder, DeleteFileFn deleteFile)
    : wxDialog(parent, 336, wxString(L"清空暫存目錄")), folder_(std::move(folder)), timer_(this) {
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    const wxSize line = ConvertDialogToPixels(wxSize(280, 12));
    status_ = new wxStaticText(this, 1716, wxString(LoadResString(44154)), wxDefaultPosition, line,
                               wxST_NO_AUTORESIZE);
    // The file count is not known yet, so the gauge starts with a placeholder range of 1.
    progress_ = new wxGauge(this, 1715, 1, wxDefaultPosition,
                            ConvertDialogToPixels(wxSize(280, 14)), wxGA_HORIZONTAL | wxGA_SMOOTH);
    count_ =
        new wxStaticText(this, 1717, wxEmptyString, wxDefaultPosition, line, wxST_NO_AUTORESIZE);
    button_ = new wxButton(this, 1718, wxString(LoadResString(44158)));
    sizer->Add(status_, 0, wxALL, 8);
    sizer->Add(progress_, 0, wxLEFT | wxRIGHT, 8);
    sizer->Add(count_, 0, wxALL, 8);
    sizer->Add(button_, 0, wxALIGN_CENTER | wxALL, 8);
    SetSizerAndFit(sizer);
    progress_->SetValue(0);
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { OnCancelOrClose(); }, 1718);
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { OnCancelOrClose(); }, wxID_CANCEL);
    // The event is neither skipped nor passed on, so closing the window during a run only requests
    // the cancel.
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { OnCancelOrClose(); });
    Bind(wxEVT_TIMER, [this](wxTimerEvent&) { Poll(); });
    // The worker gets its own copy of the folder.
    future_ = std::async(std::launch::async, [folder = folder_, this, del = std::move(deleteFile)] {
        return CleanTempWork(folder, cancel_, deleted_, total_, del);
    });
    // A task that ends before the first tick loses nothing: its future stays ready until Poll
    // takes it.
    timer_.Start(250);
}

CCleanTempDlg::~CCleanTempDlg() {
    timer_.Stop();
    // The worker touches this dialog's counters: it must be over first.
    cancel_.store(true);
    // After Poll has called get() the future is no longer valid, and waiting on it would be
    // undefined.
    if (future_.valid()) future_.wait();
}

void CCleanTempDlg::Poll() {
    if (finished_) return;
    // The zero timeout asks for the state without blocking the window.
    if (future_.valid() && future_.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
        timer_.Stop();
        const CleanTempResult r = future_.get();
        deleted_.store(r.deleted);
        // For example, 7 deleted and 3 skipped make a total of 10.
        total_.store(r.deleted + r.skipped);
        finished_ = true;
        cancelled_ = cancel_.load();
        ShowFinal();
        button_->SetLabel(wxString(LoadResString(44159)));
        return;
    }
    ShowProgress();
}

void CCleanTempDlg::ShowProgress() {
    const int total = total_.load();
    const int deleted = deleted_.load();
    if (total < 1) {
        status_->SetLabel(wxString(LoadResString(44154)));
        return;
    }
    count_->SetLabel(wxString(plat::FormatWin(LoadResString(44155), deleted, total)));
    progress_->SetRange(total);
    // The counters are loaded one after the other, so the value is capped to stay inside the
    // gauge's range.
    progress_->SetValue(std::min(deleted, total));
}

void CCleanTempDlg::ShowFinal() {
    const int total = total_.load();
    const int deleted = deleted_.load();
    status_->SetLabel(wxString(CleanTempFinalText(cancelled_, deleted, total)));
    // With nothing to delete, 1 of 1 draws a full bar.
    if (total < 1) {
        progress_->SetRange(1);
        progress_->SetValue(1);
    } else {
        progress_->SetRange(total);
        progress_->SetValue(std::min(deleted, total));
    }
    count_->SetLabel(wxEmptyString);
}

void CCleanTempDlg::OnCancelOrClose() {
    if (!finished_) {
        cancel_.store(true);
        return;
    }
    // EndModal is only valid for a dialog shown modally.
    if (IsModal())
        EndModal(wxID_CANCEL);
    else
        Hide();
}

std::wstring CleanTempFolder(const std::wstring& lastOutputFolder) {
    std::wstring folder = lastOutputFolder;
    if (folder.empty()) folder = plat::FromPath(plat::LocalDataDir() / "OrvoVuveza" / "temp");
    // back() needs a non-empty string, so the fallback folder comes first.
    if (folder.back() != L'/') folder += L'/';
    return folder;
}
