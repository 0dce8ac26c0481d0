// The view's run panel and output-folder commands: resume (32860), run from
// the start (32854), Run with its caption (32865), the slice-mode check boxes
// (32866, 32867), re-analyse (32868) and discard progress (32869), and the
// unfinished-job prompt after start-up. The decisions are in
// settings::RunCommands; this file answers its questions through the frame.
#include <wx/utils.h>

#include "document/OrvoVuvezaDoc.h"
#include "document/SceneModel.h"
#include "view/AnalysisWalks.h"
#include "view/OrvoVuvezaView.h"
#include "view/ViewRunHost.h"

namespace {

// kCmdFormingRun is not dispatched in OnRunCommand. Its id is passed to RuleEnabled, so that Run
// and re-analyse follow the same enable rule as that command.
enum : uint32_t {
    kCmdRunFromStart = 32854,
    kCmdBatchAnalysis = 32858,
    kCmdFormingRun = 32859,
    kCmdResume = 32860,
    kCmdRun = 32865,
    kCmdTextureMode = 32866,
    kCmdFormingMode = 32867,
    kCmdReanalyse = 32868,
    kCmdDiscard = 32869,
};

}  // namespace

// --- The host --------------------------------------------------------------------

bool COrvoVuvezaView::RunHost::HasMainWindow() {
    return v_.HasMainFrame();
}

bool COrvoVuvezaView::RunHost::ViewReady() {
    return v_.ready_;
}

COrvoVuvezaDoc* COrvoVuvezaView::RunHost::ViewDocument() {
    return v_.doc_;
}

std::wstring COrvoVuvezaView::RunHost::ActiveDocumentPath() {
    // frame_ is used without a check here and in the host methods below that go through it, so
    // HasMainWindow has to be true before they are called. With no active document the path is
    // empty.
    const COrvoVuvezaDoc* active = v_.frame_->ActiveDocument();
    return active ? active->GetPathName() : std::wstring();
}

std::wstring COrvoVuvezaView::RunHost::PaneOutputFolder() {
    return v_.frame_->EngravingOutputFolder();
}

int32_t COrvoVuvezaView::RunHost::SliceMode() {
    return v_.frame_->EngravingSliceMode();
}

settings::PaneAnalysis COrvoVuvezaView::RunHost::LastAnalysis() {
    const EngravingLastResult r = v_.frame_->EngravingLastAnalysis();
    // The values are matched by position, so their order has to follow the fields of
    // settings::PaneAnalysis.
    return {r.mainLayers, r.passes, r.dotLayers};
}

bool COrvoVuvezaView::RunHost::CollectParams(EngravingParams& out, int32_t sliceMode) {
    return v_.frame_->CollectParams(out, sliceMode, /*quiet=*/true);
}

void COrvoVuvezaView::RunHost::OpenMultiPartRun(bool resume) {
    v_.frame_->OpenMultiPartRun(resume);
}

void COrvoVuvezaView::RunHost::OpenRunDialog(const settings::RunDialogArgs& a,
                                             const ResumeCheckpoint& start) {
    // Copied field by field, since the two structs are separate types: a field added to
    // RunDialogArgs reaches the dialog only when it is also copied here. The checkpoint travels
    // beside the request, not in it.
    ViewRunRequest r;
    r.folder = a.folder;
    r.layerCount = a.layerCount;
    r.passCount = a.passCount;
    r.dotLayerStart = a.dotLayerStart;
    r.cleanLayers = a.cleanLayers;
    r.cleanEnabled = a.cleanEnabled;
    r.cleanZOffset = a.cleanZOffset;
    r.polishPasses = a.polishPasses;
    r.polishZ = a.polishZ;
    r.jobDocument = a.jobDocument;
    v_.frame_->OpenRunDialog(r, start);
}

void COrvoVuvezaView::RunHost::BatchTextureAnalysis() {
    v_.OnBatchTextureAnalysis();
}

void COrvoVuvezaView::RunHost::FormingRun() {
    v_.On3DFormingRun();
}

// --- Commands ------------------------------------------------------------------------

bool COrvoVuvezaView::OnRunCommand(uint32_t id) {
    // True means that the id belongs to this group, not that something happened: a slice-mode
    // command without a main frame does nothing and still returns true.
    switch (id) {
        case kCmdResume:
            OnResumeEngraving();
            return true;
        case kCmdRunFromStart:
            OnRunFromStart();
            return true;
        case kCmdRun:
            OnRun();
            return true;
        case kCmdTextureMode:
        case kCmdFormingMode:
            if (HasMainFrame()) frame_->SetSliceMode(id == kCmdFormingMode ? 1 : 0, true);
            return true;
        case kCmdReanalyse:
            OnReanalyse();
            return true;
        case kCmdDiscard:
            OnDiscardProgress();
            return true;
        default:
            return false;
    }
}

bool COrvoVuvezaView::OnUpdateRunCommand(uint32_t id, plat::CommandState& state) {
    // Several cases refresh after this line and then read s, so State has to hand out a reference
    // to the state that Refresh updates; with a copy they would show the values from before the
    // refresh.
    const settings::OutputFolderState& s = runCommands_->State();
    switch (id) {
        case kCmdResume:
            RefreshOutputState();
            state.enabled = s.canResume;
            return true;
        case kCmdRunFromStart:
            RefreshOutputState();
            state.enabled = s.canRunFromStart;
            return true;
        case kCmdRun:
            state.label = runCommands_->RunCaption();
            // One of the three is enough: with nothing to resume or start over, Run is still
            // enabled while the forming rule holds.
            state.enabled = s.canResume || s.canRunFromStart || RuleEnabled(kCmdFormingRun);
            return true;
        case kCmdTextureMode:
        case kCmdFormingMode:
            state.enabled = HasMainFrame();
            // The two boxes exclude each other: mode 1 checks forming, mode 0 checks texture, and
            // another value would check neither.
            state.checked =
                HasMainFrame() && frame_->EngravingSliceMode() == (id == kCmdFormingMode ? 1 : 0);
            return true;
        case kCmdReanalyse:
            state.enabled = RuleEnabled(kCmdFormingRun);  // the visible-part rule
            return true;
        case kCmdDiscard:
            RefreshOutputState();
            // Either kind of run being possible is enough to enable discarding.
            state.enabled = s.canResume || s.canRunFromStart;
            return true;
        default:
            return false;
    }
}

void COrvoVuvezaView::RefreshOutputState() {
    runCommands_->Refresh();
}

void COrvoVuvezaView::MarkOutputFolderStale() {
    runCommands_->Force();
}

void COrvoVuvezaView::OnResumeEngraving() {
    runCommands_->OnResumeEngraving();
}

void COrvoVuvezaView::OnRunFromStart() {
    runCommands_->OnRunFromStart();
}

void COrvoVuvezaView::OnRun() {
    runCommands_->OnRun();
}

void COrvoVuvezaView::OnDiscardProgress() {
    runCommands_->OnDiscardProgress();
}

void COrvoVuvezaView::OnReanalyse() {
    // Every mode other than 0 counts as forming here, while the check box above compares with
    // exactly 1. Without a main frame the mode cannot be read and the texture analysis is taken.
    if (HasMainFrame() && frame_->EngravingSliceMode() != 0)
        On3DFormingRun();
    else
        OnBatchTextureAnalysis();
}

void COrvoVuvezaView::OnCheckUnfinishedJob() {
    // The timer is started for one shot, so each further try needs a new start from here; once the
    // check returns true it is not started again.
    if (!CheckUnfinishedJob()) unfinishedTimer_.StartOnce(settings::kUnfinishedCheckIntervalMs);
}

bool COrvoVuvezaView::CheckUnfinishedJob() {
    // The result tells whether waiting is over: true after the prompt's check has run and also
    // after giving up, false only for Retry, which makes the caller start the timer again.
    switch (settings::NextUnfinishedCheckStep(ready_, unfinishedTries_)) {
        case settings::UnfinishedCheckStep::Run:
            runCommands_->OnCheckUnfinishedJob();
            return true;
        case settings::UnfinishedCheckStep::Retry:
            return false;
        case settings::UnfinishedCheckStep::GiveUp:
            return true;
    }
    // Reached only by a value outside the three enumerators; it ends the waiting instead of
    // retrying without limit.
    return true;
}
