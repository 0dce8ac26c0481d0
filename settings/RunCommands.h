#pragma once
// The view's run commands without a window: which of "resume" and "run from
// the start" the output folder offers for the open document (the cached
// OutputFolderState), the resume, run-from-start, discard and Run commands
// with their messages and confirmations, the Run caption, and the prompt
// offering an unfinished job once after start-up.
//
// The view, the frame and the engraving pane are reached through
// IRunCommandHost; prompts go through plat::MessageBox. UI thread only.
#if defined(wxVERSION_NUMBER) && defined(ORVO_CORE_BUILD)
#error "settings is a core library: no wx here"
#endif

#include <cstdint>
#include <string>
#include <vector>

#include "engraving/toolkit/SourceIdentity.h"
#include "job/ResumeCheckpoint.h"

class COrvoVuvezaDoc;
class SceneModel;
struct EngravingParams;

namespace settings {

// What the flags were computed from, and the flags.
struct OutputFolderState {
    std::wstring cachedFolder;
    bool canResume = false;        // command 32860
    bool canRunFromStart = false;  // command 32854
    bool paramsChanged = false;    // an analysis of this document with other parameters
    bool manifestMatches = false;  // a multi-part batch of this document
    bool dirty = true;             // the next refresh recomputes at once
    uint32_t lastTick = 0;         // ms, the 32-bit system tick of the last refresh
    int64_t cachedRevision = 0;    // scene revision the identity was built for
    SourceIdentity cachedIdentity;
    // The document's path and title the identity was built with: a Save As
    // changes them without a new revision.
    std::wstring cachedPath, cachedTitle;
};

// The engraving pane's last analysis.
struct PaneAnalysis {
    int32_t mainLayers = -1;
    int32_t passes = 1;
    int32_t dotLayers = 0;
    bool Held() const { return mainLayers >= 1 && passes >= 1; }
};

// What the run dialog is opened with (besides the start checkpoint).
struct RunDialogArgs {
    std::wstring folder;
    int32_t layerCount = 0;
    int32_t passCount = 1;
    int32_t dotLayerStart = 0;  // > 0: layers above it are dot layers
    std::vector<int32_t> cleanLayers;
    bool cleanEnabled = false;
    double cleanZOffset = 0.0;  // mm
    int32_t polishPasses = 0;   // > 0: polish on
    double polishZ = 0.0;       // mm
    // The document whose job is resumed (see JobDocumentPath); empty: the
    // run names the open document.
    std::string jobDocument;
};

class IRunCommandHost {
public:
    virtual ~IRunCommandHost() = default;
    virtual bool HasMainWindow() { return false; }
    virtual bool ViewReady() { return false; }
    // The view's document (null: none).
    virtual COrvoVuvezaDoc* ViewDocument() { return nullptr; }
    // The path of the main window's active document (empty: none or never
    // saved).
    virtual std::wstring ActiveDocumentPath() { return {}; }
    virtual std::wstring PaneOutputFolder() { return {}; }
    virtual std::wstring TempOutputFolder();  // GetTempOutputDirSlash()
    virtual int32_t SliceMode() { return 0; }
    virtual PaneAnalysis LastAnalysis() { return {}; }
    // The pane's parameters for `sliceMode`, without any message.
    virtual bool CollectParams(EngravingParams& /*out*/, int32_t /*sliceMode*/) { return false; }
    virtual void OpenMultiPartRun(bool /*resume*/) {}
    // Modal; returns when the dialog is closed.
    virtual void OpenRunDialog(const RunDialogArgs& /*args*/, const ResumeCheckpoint& /*start*/) {}
    // Commands 32858 and 32859 of the view.
    virtual void BatchTextureAnalysis() {}
    virtual void FormingRun() {}
    virtual uint32_t Tick();  // plat::TickCount()
};

// What a checkpoint found in a job folder is to that job. The start-up
// question and the resume command ask this one check, so that what the one
// offers the other resumes.
enum class CheckpointFit {
    Resumes,       // the run begins from it, at `place`
    AnotherModel,  // its run engraved another document than the job's analysis or the open one
    BeyondJob,     // past the job's layers, passes or regions: the run would begin at the first
};
struct CheckpointVerdict {
    CheckpointFit fit = CheckpointFit::Resumes;
    // The run dialog over the folder; for another model's checkpoint its
    // counts are those of no checkpoint.
    RunDialogArgs args;
    ResumeCheckpoint place;             // Resumes: where the run begins
    bool countsFromCheckpoint = false;  // neither the pane nor the meta gave the counts
    std::wstring text;                  // what the operator is told (empty for Resumes)
    // Resumes, and the place lies behind the last region of the job's last
    // slot: every region was marked, nothing is left to resume.
    bool finished = false;
};

// What a multi-part batch found in a folder is to the open document and to
// the part it resumes with.
struct BatchVerdict {
    bool resumes = true;
    int32_t parts = 0;           // the part folders its manifest names
    int32_t part = 0;            // 0-based: the part the run resumes with
    bool hasCheckpoint = false;  // that part holds a checkpoint the run begins from
    ResumeCheckpoint place;      // where in that part the run begins
    std::wstring text;           // what the operator is told (empty when it resumes)
};

class RunCommands {
public:
    explicit RunCommands(IRunCommandHost& host) : host_(host) {}

    OutputFolderState& State() { return state_; }
    const OutputFolderState& State() const { return state_; }

    // The pane's output folder, else the temporary one (may be empty).
    std::wstring OutputFolder();
    // Recomputes the flags (at most every 100 ms for an unchanged folder).
    void Refresh();
    // The next refresh recomputes at once.
    void Force() {
        state_.dirty = true;
        state_.lastTick = 0;
    }

    void OnResumeEngraving();  // 32860
    void OnRunFromStart();     // 32854
    void OnRun();              // 32865
    void OnDiscardProgress();  // 32869
    // The unfinished-job prompt (the view is ready).
    void OnCheckUnfinishedJob();

    // The Run button's caption (already split) after a refresh.
    std::wstring RunCaption();

    // Checks checkpoint `cp` read from `folder` against the job there: the
    // document its run engraved against the one the folder's analysis was
    // made of and the open one, then its place against the analysis.
    CheckpointVerdict CheckCheckpointAgainstJob(const std::wstring& folder,
                                                const ResumeCheckpoint& cp);
    // Checks the multi-part batch in `folder` before it is offered or
    // resumed: its parts against the open document (a part removed, a
    // part's recipe changed, the model changed or another document open;
    // an empty document cannot be told apart), then the checkpoint of the
    // part the run resumes with against that part's job, as for one job.
    BatchVerdict CheckBatchAgainstModel(const std::wstring& folder);

private:
    // The one check, with the counts of `pane`'s analysis (none: the meta's).
    CheckpointVerdict CheckCheckpoint(const std::wstring& folder, const ResumeCheckpoint& cp,
                                      const PaneAnalysis& pane);
    void OpenRunDialog(const RunDialogArgs& args, const ResumeCheckpoint& start);
    // The unfinished-job prompt of a multi-part batch in `folder`.
    void OfferUnfinishedBatch(const std::wstring& folder);

    IRunCommandHost& host_;
    OutputFolderState state_;
};

// "<local application data>/OrvoVuveza/temp/" (not created); empty when the
// local application-data folder is unknown.
std::wstring GetTempOutputDirSlash();

// The batch a part folder ("…/part_NNN/") belongs to: its parent, with a
// trailing separator, when the parent holds a parts_manifest.json; any
// other folder is returned as it is.
std::wstring BatchFolderOf(const std::wstring& folder);

// A caption without a blank and longer than 3 characters goes on two lines:
// before its first "(" or "（" (not at the start), else at half its length.
std::wstring SplitRunCaption(const std::wstring& caption);

// What Run does with the folder's state.
enum class RunAction { Resume, RunFromStart, BatchTexture, FormingRun };
RunAction DecideRunAction(bool canResume, bool canRunFromStart, int32_t sliceMode);

// Why a checkpoint that is there cannot be used, in the operator's words
// (empty for Ok and Missing).
std::wstring CheckpointReadText(CheckpointRead read);

// The checkpoint's position as the resume confirmation shows it.
std::wstring CheckpointProgressText(const ResumeCheckpoint& cp);

// Where the run dialog opened with `args` and checkpoint `cp` starts: the
// checkpoint stores the region after the last one done, which may lie past
// its slot's last region; the run then begins at the next slot. True when
// the run resumes from the checkpoint, `place` naming the slot and region;
// false when it starts from the first slot (no usable checkpoint, or one the
// analysis has no slot for), `place` then naming that slot.
bool ResumePlace(const RunDialogArgs& args, const ResumeCheckpoint& cp, ResumeCheckpoint& place);

// The document the job in `folder` belongs to, as the run records it (UTF-8,
// backslashes doubled): the one the stopped run recorded in `cp`, else the
// one the folder's analysis was made of; empty when neither names one. A
// resume after a restart opens over an untitled document, yet its run must
// name, and go on recording, the job's own document.
std::string JobDocumentPath(const std::wstring& folder, const ResumeCheckpoint& cp);

// True when the checkpoint's document path names the same file as
// `documentPath` ("\" read as "/", both made canonical as far as they
// exist; case matters).
bool SameDocumentPath(const std::string& checkpointPathUtf8, const std::wstring& documentPath);

// Some selected part, or some part below a selected group, is visible.
bool AnyVisibleSelectedPart(const SceneModel& scene);

// The unfinished-job check waits for the viewer: every 200 ms, at most 50
// times, then gives up with a DBG record.
inline constexpr int kUnfinishedCheckIntervalMs = 200;
inline constexpr int kUnfinishedCheckMaxTries = 50;
enum class UnfinishedCheckStep { Run, Retry, GiveUp };
// `tries` counts the checks made so far (including this one).
UnfinishedCheckStep NextUnfinishedCheckStep(bool ready, int& tries);
// True for the first caller in the process: the unfinished-job prompt is
// offered once, by the first view.
bool TakeUnfinishedCheckTurn();
void ResetUnfinishedCheckTurnForTests();

}  // namespace settings
