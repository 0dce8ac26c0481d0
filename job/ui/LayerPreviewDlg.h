#pragma once
// The run dialog: a window over the run model. It shows the slots of an
// output folder or a slice package, steps through them and their regions,
// plays the range back region by region, and starts, follows and stops the
// run on the marking controller. Every decision lives in the model and in
// job/RunDialogLogic.h; this class moves values between them and the
// controls and hands the model its posted messages.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <wx/dialog.h>
#include <wx/timer.h>

#include "job/PreviewLoader.h"
#include "job/RunDialogLogic.h"
#include "job/RunModel.h"
#include "platform/ui/WxPlatform.h"

class wxButton;
class wxCheckBox;
class wxChoice;
class wxRadioButton;
class wxSlider;
class wxSpinButton;
class wxSpinEvent;
class wxStaticText;
class wxTextCtrl;
class RunStatusLine;
class CLayerPreviewView;
class CPictureButton;
class CColourButton;

// Control ids of the dialog.
enum RunDialogId : int {
    IDC_PREVIEW = 1318,
    IDC_START_SLOT = 1310,
    IDC_START_TYPE = 1311,
    IDC_START_REGION = 1312,
    IDC_START_SLOT_SPIN = 1313,
    IDC_END_SLOT_SPIN = 1314,
    IDC_START_REGION_SPIN = 1315,
    IDC_END_REGION_SPIN = 1317,
    IDC_END_SLOT = 1320,
    IDC_STATUS = 1321,
    IDC_START_COUNT = 1323,
    IDC_END_COUNT = 1327,
    IDC_END_TYPE = 1333,
    IDC_END_REGION = 1336,
    IDC_PREV = 1340,
    IDC_PLAY = 1341,
    IDC_NEXT = 1342,
    IDC_DWELL = 1343,
    IDC_DWELL_LABEL = 1332,
    IDC_PART = 1344,
    IDC_CONTINUE_PARTS = 1346,
    IDC_EXPORT = 1347,
    IDC_START_REGION_COUNT = 1348,
    IDC_END_REGION_COUNT = 1349,
    IDC_RUN = 1403,
    IDC_RANGE = 1614,
    IDC_ALL = 1615,
};

class CLayerPreviewDlg : public wxDialog, public plat::WindowMessageTarget {
public:
    // What an opener may set besides the folder and counts (package source,
    // run plan, parts, services). `init.window` and `init.loader` are the
    // dialog's own.
    CLayerPreviewDlg(wxWindow* parent, RunModelInit init);
    CLayerPreviewDlg(const std::wstring& folder, int32_t layerCount, int32_t passCount,
                     wxWindow* parent, const ReplayStepContext& replay,
                     const ResumeCheckpoint& checkpoint);
    ~CLayerPreviewDlg() override;

    // The model's posted messages (and the dialog's deferred ones).
    void OnMessage(uint32_t msg, uintptr_t wParam,
                   std::unique_ptr<plat::MessagePayload> payload) override;

    RunModel& Model() { return *model_; }
    const PlaybackState& Playback() const { return play_; }
    // The status line's text, the region the view shows as current (1-based,
    // 0 none) and the regions of the shown slot.
    std::wstring StatusText() const;
    int32_t ShownRegion() const;
    size_t ShownRegionCount() const;
    // The 3D preview (its viewer may be missing: the dialog works on).
    CLayerPreviewView* View() const { return view_; }

    // The range edits as the model has them.
    void LoadControls();
    // The range edits into the model.
    void SaveControls();

    // Operations of the controls (public for tests and keyboard routing).
    void SelectSlot(int32_t number);
    void CommitStartSlot();
    void CommitEndSlot();
    void CommitStartRegion();
    void CommitEndRegion();
    // Commits the range edit `edit` as leaving it does; false for any other window.
    bool CommitEdit(wxWindow* edit);
    // Commits each range edit typed in and not yet committed, before a
    // control rewrites the edits from the model.
    void CommitTypedEdits();
    void OnPrevSlot();
    void OnNextSlot();
    void OnPlayPause();
    void StopPlayback();
    void OnStartButton();
    void OnExport();
    void OnCancelRequest();
    void UpdateControlStates();
    bool CloseAllowed() const;

private:
    void Build();
    void Setup();
    void BindEvents();
    void OnLayerReady(int32_t slot, int32_t generation);
    void AfterModelMessage(uint32_t msg);
    void ApplyPlayStep(const PlayStep& step);
    void OnPlayTimer();
    void OnBlinkTimer();
    void OnClockTimer();
    void UpdateStatusText();
    void UpdateDwellLabel();
    void UpdateEditFont(wxTextCtrl* edit);
    void UpdateSlotRanges();
    void ShowRegionColours(int32_t number);
    void BlinkRegion(int32_t number);
    void StopBlink();
    void ArmPlayTimer(int32_t ms);
    int32_t DwellMs() const;
    void StartLoadOfCurrent();
    void SetTitleTexts();
    void WritePreviewOpenRecord();
    void SpinChanged(int id, wxSpinEvent& e);
    int32_t ReadInt(wxTextCtrl* edit, int32_t fallback) const;

    // The loader outlives the model: the model's destruction waits for it.
    ThreadedPreviewLoader loader_;
    std::unique_ptr<RunModel> model_;
    PlaybackState play_;
    int32_t shownRegions_ = 0;
    int32_t fittedPart_ = -1;  // the batch part the view was last fitted to
    int32_t highlightIndex_ = -1, highlightNumber_ = 0;
    int32_t endRegionSlot_ = 0;  // the end slot the end region was derived for
    int32_t blinkRegion_ = 0;
    bool blinkOn_ = false;
    int32_t slotVertices_ = 0, slotDots_ = 0;
    bool slotThinned_ = false;  // the slot shown is thinned to the preview's budget
    bool missingWarned_ = false;
    bool initialising_ = true;
    bool closing_ = false;
    bool stepGuard_ = false;
    bool wasRunning_ = false;
    std::chrono::steady_clock::time_point runStart_, layerStart_;
    int32_t runLayer_ = 0;
    std::wstring baseTitle_;

    // Controls.
    CLayerPreviewView* view_ = nullptr;
    RunStatusLine* status_ = nullptr;
    wxTextCtrl *startSlot_ = nullptr, *startType_ = nullptr, *startRegion_ = nullptr;
    wxTextCtrl *endSlot_ = nullptr, *endType_ = nullptr, *endRegion_ = nullptr;
    wxSpinButton *startSlotSpin_ = nullptr, *endSlotSpin_ = nullptr;
    wxSpinButton *startRegionSpin_ = nullptr, *endRegionSpin_ = nullptr;
    wxStaticText *startCount_ = nullptr, *endCount_ = nullptr;
    wxStaticText *startRegionCount_ = nullptr, *endRegionCount_ = nullptr;
    wxStaticText *partLabel_ = nullptr, *dwellLabel_ = nullptr;
    wxChoice* part_ = nullptr;
    wxCheckBox* continueParts_ = nullptr;
    wxButton *prev_ = nullptr, *next_ = nullptr;
    CColourButton* play_button_ = nullptr;
    CPictureButton *run_ = nullptr, *export_ = nullptr, *exit_ = nullptr;
    wxSlider* dwell_ = nullptr;
    wxRadioButton *rangeRadio_ = nullptr, *allRadio_ = nullptr;
    wxFont normalFont_, boldFont_;
    wxTimer playTimer_, blinkTimer_, clockTimer_;
};

// Opens the dialog modally on a request and returns when it closed.
int RunLayerPreviewDialog(wxWindow* parent, RunModelInit init);
