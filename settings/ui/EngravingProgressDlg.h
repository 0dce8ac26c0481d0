#pragma once
// The progress dialog of an analysis, in two modes.
//
// Polled (the analysis runner): modal; the driver runs on a worker task and
// the dialog reads the eight progress integers and tests the task's future
// every 200 ms, ending itself once the task is done. Cancel, Esc and a close
// request only raise the cancel flag; the driver then finishes with -4. A
// key pressed before the dialog came on screen, or in the reaction time
// after, is none of its keys.
//
// Pushed (a generation on the UI thread): modeless; the driver's progress
// callback updates the dialog and lets wx handle pending input, so the
// Cancel button can be pressed while the driver runs.
#include <wx/dialog.h>
#include <wx/timer.h>

#include <atomic>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>

#include "engraving/toolkit/EngraveProgress.h"
#include "settings/AnalysisProgress.h"
#include "settings/AnalysisRunner.h"

class wxGauge;
class wxStaticText;
class wxButton;
class wxSizerItem;

namespace settings::ui {

class CEngravingProgressDlg : public wxDialog {
public:
    enum : int {
        ID_PHASE = 1230,
        ID_BAR = 1231,
        ID_PERCENT = 1232,
        ID_CANCEL_BUTTON = 1233,
        ID_ELAPSED = 1234,
        ID_ESTIMATE = 1235,
    };
    static constexpr int kTimerId = 1;
    static constexpr int kPollMs = 200;
    // ms on the display's clock: a key pressed this soon after the box came
    // up was not a decision about the box (nobody reads a new box and
    // chooses to cancel that fast) but the tail of what came before, such
    // as the second press of a quick double Enter on the question.
    static constexpr int kReactionMs = 450;

    explicit CEngravingProgressDlg(wxWindow* parent);
    ~CEngravingProgressDlg() override;

    // Polled mode: what the dialog polls, before ShowModal.
    void SetPolled(std::future<int>* future, std::atomic<bool>* cancel, AnalysisProgress* progress,
                   std::shared_ptr<EngPaneAsyncOutcome> outcome, const std::wstring& firstPhase);
    // Pushed mode: the flag the callback raises when Cancel was pressed (null:
    // the owner reads CancelRequested itself).
    void SetPushed(std::atomic<bool>* cancel) { cancel_ = cancel; }
    void HideCancel(bool hide) { hideCancel_ = hide; }

    int ShowModal() override;
    bool Show(bool show = true) override;

    // One progress report (pushed mode and the normal phases of polled mode).
    void UpdateProgress(int layer, int layerCount, int pass, int passCount, int percent, int region,
                        int regionCount);
    void UpdateElapsedText(int percent, bool showRemaining);

    bool CancelRequested() const { return cancelRequested_; }
    const EngPaneAsyncOutcome& Result() const { return result_; }
    wxButton* CancelButton() const { return cancelButton_; }
    wxStaticText* PhaseText() const { return phase_; }
    wxStaticText* PercentLabel() const { return percent_; }
    wxStaticText* ElapsedLabel() const { return elapsed_; }
    wxStaticText* EstimateText() const { return estimate_; }
    // The display's time as the box came on screen; none before, or where
    // the display keeps no such clock.
    std::optional<uint32_t> ShownAt() const { return shownAt_; }

    // Pushed mode's callback target: shows the report, lets pending input
    // through (only this dialog takes clicks meanwhile) and passes a
    // pressed Cancel on to the generation's flag.
    void OnGenerateProgress(int layer, int layerCount, int pass, int passCount, int percent,
                            int region, int regionCount, std::atomic<bool>* generationCancel);
    // A callback bound to OnGenerateProgress.
    EngraveProgressFn PushedCallback(std::atomic<bool>* generationCancel);

private:
    void Start();
    // The run's estimate once the task has published it: the line under the
    // phase and the remaining time's stages.
    void ShowEstimate();
    // True when the task is done (the result is taken, the dialog ends).
    bool PollProgressAndMaybeClose();
    void RequestCancel();
    void ShowPercent(int percent);
    // The percent of a run with an estimate by stage, to the run's places.
    void ShowRunPercent(double percent);
    void NoteRunSeconds(double seconds);
    void OnTimer(wxTimerEvent& e);
    void OnCharHook(wxKeyEvent& e);
    void OnClose(wxCloseEvent& e);
    // Notes when the box comes on screen; keys pressed before, or within
    // the reaction time after, were not meant for it.
    void NoteShown();
    bool MeantForWhatCameBefore(const wxKeyEvent& e) const;

    int64_t startTick_ = 0;   // ms, 0 until shown
    int64_t layersTick_ = 0;  // ms, when the first layer's work was seen; 0 before
    // The remaining time of a run with an estimate by stage; empty otherwise.
    std::optional<RemainingTimeModel> remaining_;
    // The percent of a run with an estimate by stage; empty otherwise.
    std::optional<ShownPercent> shownPercent_;
    bool estimateShown_ = false;
    double estimateSeconds_ = 0.0;  // s, the run's estimate once shown
    // s, the longest the run was yet expected to take (the estimate, or the
    // time spent with the remaining time): a long run shows the percent to
    // the places that keep it moving.
    double runSeconds_ = 0.0;
    int percentDecimals_ = 0;  // never fewer once more were shown
    wxGauge* bar_ = nullptr;
    wxStaticText* phase_ = nullptr;
    wxStaticText* percent_ = nullptr;
    wxStaticText* elapsed_ = nullptr;
    wxStaticText* estimate_ = nullptr;  // the run's estimate, polled mode
    wxButton* cancelButton_ = nullptr;
    std::future<int>* future_ = nullptr;
    std::atomic<bool>* cancel_ = nullptr;
    AnalysisProgress* progress_ = nullptr;
    std::shared_ptr<EngPaneAsyncOutcome> outcome_;
    EngPaneAsyncOutcome result_;
    std::wstring firstPhase_;
    bool hideCancel_ = false;
    bool cancelRequested_ = false;
    bool shownNoted_ = false;
    // The display's time as the box came on screen (none where the display
    // has no clock to ask: keys then count from the box's showing on).
    std::optional<uint32_t> shownAt_;
    wxTimer timer_;
    // The room the estimate's lines take, kept from the start in polled
    // mode (a spacer while the estimate is worked out).
    wxSizerItem* estimateRoom_ = nullptr;
    int estimateRoomHeight_ = 0;  // px
};

// The runner's windows: the modal polled dialog over `parent`; the run
// dialog is handed on to `openPreview` (nothing while it is unset).
class WxAnalysisRunnerHost : public IAnalysisRunnerHost {
public:
    explicit WxAnalysisRunnerHost(wxWindow* parent) : parent_(parent) {}
    EngPaneAsyncOutcome RunProgressDialog(std::future<int>& future, AnalysisProgress& progress,
                                          std::atomic<bool>& cancel,
                                          const std::shared_ptr<EngPaneAsyncOutcome>& outcome,
                                          const std::wstring& firstPhase) override;
    void OpenLayerPreview(const LayerPreviewRequest& r) override {
        if (openPreview) openPreview(r);
    }
    COrvoVuvezaDoc* ActiveDocument() override {
        return activeDocument ? activeDocument() : nullptr;
    }

    std::function<void(const LayerPreviewRequest&)> openPreview;
    std::function<COrvoVuvezaDoc*()> activeDocument;
    // Tests: called with the dialog once it is up.
    std::function<void(CEngravingProgressDlg&)> onShown;

private:
    wxWindow* parent_;
};

}  // namespace settings::ui
