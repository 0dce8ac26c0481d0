#include "settings/ui/EngravingProgressDlg.h"

#include <algorithm>

#include <wx/app.h>
#include <wx/apptrait.h>
#include <wx/evtloop.h>
#include <wx/button.h>
#include <wx/gauge.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/utils.h>

#include "log/ResString.h"
#include "platform/WinFormat.h"
#include "platform/ui/DisplayTime.h"
#include "settings/ui/TextBreak.h"

namespace settings::ui {

CEngravingProgressDlg::CEngravingProgressDlg(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, L"深雕 DXF 產生中...", wxDefaultPosition, wxDefaultSize,
               wxCAPTION),
      timer_(this, kTimerId) {
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    phase_ = new wxStaticText(this, ID_PHASE, L"", wxDefaultPosition, wxSize(420, -1),
                              wxST_NO_AUTORESIZE);
    estimate_ = new wxStaticText(this, ID_ESTIMATE, L"", wxDefaultPosition, wxSize(420, -1));
    // Two lines of the estimate's own script: the height its summary takes.
    estimate_->SetLabel(L"預估\n預估");
    estimateRoomHeight_ = estimate_->GetBestSize().y;
    estimate_->SetLabel(L"");
    estimate_->Hide();
    bar_ = new wxGauge(this, ID_BAR, 100, wxDefaultPosition, wxSize(420, -1));
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    // Room for "100%": the label does not grow with its text.
    percent_ = new wxStaticText(this, ID_PERCENT, L"0%", wxDefaultPosition,
                                ConvertDialogToPixels(wxSize(24, -1)));
    elapsed_ = new wxStaticText(this, ID_ELAPSED, L"", wxDefaultPosition, wxSize(320, -1),
                                wxST_NO_AUTORESIZE);
    row->Add(percent_, 0, wxRIGHT, 12);
    row->Add(elapsed_, 1);
    cancelButton_ = new wxButton(this, ID_CANCEL_BUTTON, L"取消");
    sizer->Add(phase_, 0, wxEXPAND | wxALL, 10);
    sizer->Add(estimate_, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 10);
    estimateRoom_ = sizer->Add(0, estimateRoomHeight_, 0, wxBOTTOM, 10);
    estimateRoom_->Show(false);
    sizer->Add(bar_, 0, wxEXPAND | wxLEFT | wxRIGHT, 10);
    sizer->Add(row, 0, wxEXPAND | wxALL, 10);
    sizer->Add(cancelButton_, 0, wxALIGN_RIGHT | wxRIGHT | wxBOTTOM, 10);
    SetSizerAndFit(sizer);
    CentreOnParent();
    cancelButton_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        RequestCancel();
        cancelButton_->Disable();
    });
    Bind(wxEVT_TIMER, &CEngravingProgressDlg::OnTimer, this, kTimerId);
    Bind(wxEVT_CHAR_HOOK, &CEngravingProgressDlg::OnCharHook, this);
    Bind(wxEVT_CLOSE_WINDOW, &CEngravingProgressDlg::OnClose, this);
}

CEngravingProgressDlg::~CEngravingProgressDlg() {
    timer_.Stop();
}

void CEngravingProgressDlg::SetPolled(std::future<int>* future, std::atomic<bool>* cancel,
                                      AnalysisProgress* progress,
                                      std::shared_ptr<EngPaneAsyncOutcome> outcome,
                                      const std::wstring& firstPhase) {
    future_ = future;
    cancel_ = cancel;
    progress_ = progress;
    outcome_ = std::move(outcome);
    firstPhase_ = firstPhase;
    // A run that is estimated first shows its estimate once worked out: its
    // lines are kept from the start, so the box does not grow under the
    // operator's pointer (the cancel button stays where it first appeared).
    const int pass = progress_ != nullptr ? progress_->Load().pass : 0;
    const bool estimated =
        progress_ != nullptr && (progress_->EstimateReady() || pass == kAnalysisEstimatePass ||
                                 pass == kAnalysisAwaitLeftPass);
    bool refit = false;
    // A long run's percent has places: its label has room for the widest
    // from the start, so the texts beside it never move.
    const int widest = percent_->GetTextExtent(L"100.00%").x;
    if (progress_ != nullptr && percent_->GetMinSize().x < widest) {
        percent_->SetMinSize(wxSize(widest, percent_->GetMinSize().y));
        refit = true;
    }
    if (estimated && !estimateShown_ && !estimateRoom_->IsShown()) {
        estimateRoom_->Show(true);
        refit = true;
    }
    if (refit) {
        GetSizer()->Fit(this);
        if (!IsShown()) CentreOnParent();
    }
}

void CEngravingProgressDlg::Start() {
    startTick_ = TickMs();
    bar_->SetRange(100);
    if (hideCancel_) cancelButton_->Hide();
    if (!future_) return;  // pushed mode
    timer_.Start(kPollMs);
    if (progress_ != nullptr && progress_->EstimateReady()) ShowEstimate();
    if (!firstPhase_.empty()) {
        phase_->SetLabel(firstPhase_);
        Update();
    }
}

void CEngravingProgressDlg::ShowEstimate() {
    estimateShown_ = true;
    estimateSeconds_ = progress_->estimateSeconds;
    NoteRunSeconds(estimateSeconds_);
    remaining_.emplace(progress_->estimateShares);
    shownPercent_.emplace(progress_->estimateShares);
    if (progress_->estimate.empty() && !estimateRoom_->IsShown()) return;
    // The estimate takes the room kept for it (never less, so the box does
    // not shrink under the pointer either); a longer one, or none, changes
    // the box's height above the bar: its bottom edge and the cancel button
    // stay where they are.
    const wxRect before = GetRect();
    if (!progress_->estimate.empty()) {
        // Broken after the list's commas, so no figure is parted from its
        // unit.
        estimate_->SetLabel(BreakToWidth(estimate_, progress_->estimate, FromDIP(420), L"、，"));
        const int reserved = estimateRoom_->IsShown() ? estimateRoomHeight_ : 0;
        estimate_->SetMinSize(wxSize(-1, std::max(reserved, estimate_->GetBestSize().y)));
        estimate_->Show();
    }
    estimateRoom_->Show(false);
    GetSizer()->Fit(this);
    Layout();
    if (!IsShown()) {
        CentreOnParent();
    } else if (GetSize().y != before.height) {
        Move(before.x, before.y + before.height - GetSize().y);
    }
}

int CEngravingProgressDlg::ShowModal() {
    Start();
    // The first poll shows the start state; a task that is already done ends
    // the dialog before it opens.
    if (future_ && PollProgressAndMaybeClose()) return 1;
    // A hidden box is noted by the Show the modal loop starts with; one
    // already up as a modeless box is noted now that it takes the keys.
    if (IsShown()) NoteShown();
    return wxDialog::ShowModal();
}

bool CEngravingProgressDlg::Show(bool show) {
    if (show && !IsShown() && !IsModal() && startTick_ == 0) Start();
    if (show && !IsShown()) NoteShown();
    return wxDialog::Show(show);
}

void CEngravingProgressDlg::NoteShown() {
    shownNoted_ = true;
    shownAt_ = plat::DisplayTimeNow();
}

bool CEngravingProgressDlg::MeantForWhatCameBefore(const wxKeyEvent& e) const {
    if (!shownNoted_) return true;
    const auto stamp = static_cast<uint32_t>(e.GetTimestamp());
    if (!shownAt_ || stamp == 0) return false;
    // Unsigned arithmetic wraps with the server's clock.
    return plat::DisplayTimeBefore(stamp, *shownAt_ + static_cast<uint32_t>(kReactionMs));
}

void CEngravingProgressDlg::ShowPercent(int percent) {
    percent_->SetLabel(plat::FormatWin(L"%d%%", percent));
    bar_->SetValue(std::clamp(percent, 0, 100));
}

void CEngravingProgressDlg::NoteRunSeconds(double seconds) {
    if (!(seconds > runSeconds_)) return;
    runSeconds_ = seconds;
    percentDecimals_ = std::max(percentDecimals_, ShownPercentDecimals(runSeconds_));
}

void CEngravingProgressDlg::ShowRunPercent(double percent) {
    percent_->SetLabel(ShownPercentText(percent, percentDecimals_));
    bar_->SetValue(std::clamp(static_cast<int>(percent), 0, 100));
}

void CEngravingProgressDlg::UpdateProgress(int layer, int layerCount, int pass, int passCount,
                                           int percent, int region, int regionCount) {
    phase_->SetLabel(ProgressPhaseText(layer, layerCount, pass, passCount, region, regionCount));
    ShowPercent(percent);
    UpdateElapsedText(percent, pass >= 0 && layer > 0);
    Update();
}

void CEngravingProgressDlg::UpdateElapsedText(int percent, bool showRemaining) {
    if (startTick_ == 0) return;
    const int64_t now = TickMs();
    if (progress_ == nullptr) {
        elapsed_->SetLabel(ElapsedText(now - startTick_, percent, showRemaining));
        return;
    }
    // A run with an estimate by stage: the estimate corrected by the run.
    if (remaining_) {
        const double left = remaining_->Observe(progress_->Load(), now);
        if (left >= 0.0) {
            NoteRunSeconds(static_cast<double>(now - startTick_) / 1000.0 + left / 1000.0);
            elapsed_->SetLabel(ElapsedWithRemaining(now - startTick_, left));
            return;
        }
    }
    // Else the remaining time follows the layers' work from the first layer on.
    const double work = LayersWorkDone(progress_->Load());
    if (work >= 0.0 && layersTick_ == 0) layersTick_ = now;
    const int64_t workMs = work >= 0.0 ? now - layersTick_ : -1;
    elapsed_->SetLabel(
        ElapsedText(now - startTick_, percent, showRemaining, estimateSeconds_, work, workMs));
}

bool CEngravingProgressDlg::PollProgressAndMaybeClose() {
    if (!future_ || !future_->valid()) return false;
    if (progress_) {
        // The task publishes the run's estimate once it is worked out.
        if (!estimateShown_ && progress_->EstimateReady()) ShowEstimate();
        const ProgressValues v = progress_->Load();
        const ProgressDisplay d = PolledDisplay(v);
        phase_->SetLabel(d.phase);
        if (d.busy) {
            percent_->SetLabel(L"");
            bar_->Pulse();
        } else if (shownPercent_) {
            ShowRunPercent(shownPercent_->ShowExact(v));
        } else {
            ShowPercent(d.percent);
        }
        if (d.runOver && startTick_ != 0)
            elapsed_->SetLabel(ElapsedWithRemaining(TickMs() - startTick_, -1.0));
        else
            UpdateElapsedText(d.percent, d.showRemaining);
    }
    if (!PollAnalysisFuture(*future_, outcome_, result_)) return false;
    timer_.Stop();
    if (IsModal()) EndModal(1);
    return true;
}

void CEngravingProgressDlg::RequestCancel() {
    cancelRequested_ = true;
    if (cancel_) cancel_->store(true);
}

void CEngravingProgressDlg::OnTimer(wxTimerEvent& e) {
    PollProgressAndMaybeClose();
    e.Skip();
}

void CEngravingProgressDlg::OnCharHook(wxKeyEvent& e) {
    // The box comes up under the question that started the run. A second
    // Enter on that question either waits while the window thread is busy
    // and is handed to the box once it is modal, or, the question being
    // quick, comes a moment after the box is up: either way it would press
    // the box's focused Cancel. A key pressed before the box was on screen,
    // or too soon after for anyone to have read it, was meant for what came
    // before. Clicks and the close request are not keys: they count at once.
    if (MeantForWhatCameBefore(e)) return;
    if (e.GetKeyCode() == WXK_ESCAPE) {
        // Polled: Esc asks the driver to stop and never closes the dialog.
        if (future_ && cancel_) cancel_->store(true);
        if (future_) return;
    }
    e.Skip();
}

void CEngravingProgressDlg::OnClose(wxCloseEvent& e) {
    // A close request only asks the driver to stop.
    RequestCancel();
    if (e.CanVeto()) e.Veto();
}

void CEngravingProgressDlg::OnGenerateProgress(int layer, int layerCount, int pass, int passCount,
                                               int percent, int region, int regionCount,
                                               std::atomic<bool>* generationCancel) {
    // Sections drafted ahead are no step to show; the window still answers.
    if (pass != kEngraveSectionsAheadPass) {
        const bool regions = regionCount > 1;
        UpdateProgress(layer, layerCount, pass, passCount, percent, regions ? region : 0,
                       regions ? regionCount : 0);
    }
    {
        wxWindowDisabler others(this);
        // Outside a running loop (start-up, tests) a loop of our own does it.
        wxEventLoopBase* loop = wxEventLoopBase::GetActive();
        std::unique_ptr<wxEventLoopBase> own;
        if (!loop && wxTheApp && wxTheApp->GetTraits()) {
            own.reset(wxTheApp->GetTraits()->CreateEventLoop());
            loop = own.get();
        }
        if (loop) loop->YieldFor(wxEVT_CATEGORY_UI | wxEVT_CATEGORY_USER_INPUT);
    }
    if (cancelRequested_ && generationCancel) generationCancel->store(true);
}

EngraveProgressFn CEngravingProgressDlg::PushedCallback(std::atomic<bool>* generationCancel) {
    return [this, generationCancel](int layer, int layerCount, int pass, int passCount, int percent,
                                    int region, int regionCount) {
        OnGenerateProgress(layer, layerCount, pass, passCount, percent, region, regionCount,
                           generationCancel);
    };
}

EngPaneAsyncOutcome WxAnalysisRunnerHost::RunProgressDialog(
    std::future<int>& future, AnalysisProgress& progress, std::atomic<bool>& cancel,
    const std::shared_ptr<EngPaneAsyncOutcome>& outcome, const std::wstring& firstPhase) {
    CEngravingProgressDlg dlg(parent_);
    dlg.SetPolled(&future, &cancel, &progress, outcome, firstPhase);
    if (onShown) dlg.CallAfter([this, &dlg] { onShown(dlg); });
    dlg.ShowModal();
    return dlg.Result();
}

}  // namespace settings::ui
