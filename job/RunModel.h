#pragma once
// The engraving run without a window: the run state of the run dialog, its
// START (range, settings, start record, checks, transport, connect, base
// document, launch), the region worker thread with the command sequence of
// one region, the advance from region to region, slot to slot and part to
// part, the completion, the operator prompts and the replay hooks. The model
// is driven by posted messages (plat::PostMessageTo to its window handle)
// and asks through plat::MessageBox and an alert answerer; the run dialog
// puts a window on it.
//
// The members live in four files:
//   RunModel.cpp   set-up, slots and parts, selection, messages, preview loads;
//   RunStart.cpp   START, step by step, up to the first slot's load;
//   RunRegions.cpp the region worker, one region's controller commands, the
//                  advance from region to region and the run's end;
//   RunPrompts.cpp the operator's prompts and the replay hooks.
#if defined(wxVERSION_NUMBER) && defined(ORVO_CORE_BUILD)
#error "job is a core library: no wx here"
#endif

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "job/Clock.h"
#include "job/ControllerCommands.h"
#include "job/MachinePolicy.h"
#include "job/MetaCatalog.h"
#include "job/PathDataSource.h"
#include "job/RemoteChannel.h"
#include "job/ResumeCheckpoint.h"
#include "job/RunMessages.h"
#include "job/RunServices.h"
#include "job/RunSlots.h"
#include "job/TapeTransport.h"
#include "platform/Messages.h"
#include "replay/state/ReplayStepContext.h"

struct RunModelInit {
    std::wstring folder;  // output folder (empty for a package)
    int32_t layerCount = 0, passCount = 1;
    ReplayStepContext replay;
    ResumeCheckpoint resume;  // pending checkpoint; default = none
    int32_t resumePart = -1;  // part of the checkpoint in a multi-part run
    // Multi-part run: one (folder, name) per part.
    std::vector<std::pair<std::wstring, std::wstring>> parts;
    // A package: installed as the external path source.
    std::unique_ptr<IPathDataSource> externalSource;
    std::string documentPath;  // UTF-8, backslashes doubled; empty = no document
    // Run plan values the opener sets.
    std::vector<int32_t> cleanLayers;
    double cleanZOffset = 0.0, polishFinalZ = 0.0;  // mm
    bool polishEnabled = false;
    int32_t polishPassCount = 1;
    int32_t dotLayerStart = 0;
    int32_t mainPen = 1;
    // Services; null = the defaults.
    IRunSettings* settings = nullptr;
    ISleeper* sleeper = nullptr;
    IPreviewLoader* loader = nullptr;
    // The most vertices and points the dialog's preview holds; 0 = the
    // loader's own.
    size_t previewBudget = 0;
    AlertAnswerer answerer;
    int32_t drainWindowMs = 50;  // stale-reply drain before each command, ms
    TapeRecordSink tapeSink;     // also gets the live run's tape records
    // The live run's transport; null = a CWinSockTransport (tests wrap it).
    std::function<std::unique_ptr<IRemoteTransport>()> makeTransport;
    // The window the model's messages go to (a dialog that hands them on to
    // OnMessage); 0 = the model registers a receiver of its own.
    plat::WindowHandle window = 0;
};

// True while a replayed step of an unattended replay run executes: a run
// dialog opened now belongs to the replay, even when the session recorded
// nothing inside it (navigation mode, no layer choice, no machine start), and
// must end by itself because nobody is there to close it.
bool RunDialogOpenedByUnattendedReplay();

class RunModel : public plat::IMessageSink {
public:
    explicit RunModel(RunModelInit init);
    ~RunModel() override;
    RunModel(const RunModel&) = delete;
    RunModel& operator=(const RunModel&) = delete;

    // The set-up: path source, catalog or parts, slot list, start position
    // from the pending checkpoint.
    void Setup();

    plat::WindowHandle Window() const { return window_; }
    void OnMessage(uint32_t msg, uintptr_t wParam,
                   std::unique_ptr<plat::MessagePayload> payload) override;

    // START (also the stop of a running run).
    void OnStart();
    // The run dialog's close: stops a run the same way its destruction does.
    bool Running() const { return running_; }

    // ---- selection (1-based slot numbers over all parts) ----
    int32_t startSlot = 1, startRegion = 1, endSlot = 1, endRegion = 1;
    int32_t selectedPart = 0;
    bool continueParts = true;
    int32_t markMode = 0;  // 1 = everything from the first slot

    // ---- slots and parts ----
    const std::vector<PreviewSlot>& Slots() const { return slots_; }
    bool IsMultiPart() const { return parts_.size() >= 2; }
    int32_t SlotCountOfPart(int32_t part) const;
    int32_t PartIndexForSlot(int32_t slotNumber) const;
    int32_t LocalSlotNumber(int32_t slotNumber) const;
    int32_t RegionCountForSlot(int32_t part, int32_t slotIndex) const;
    int32_t RegionCountInFolder(int32_t slotIndex) const;
    int32_t RegionCountOfSlot(int32_t slotNumber) const;
    std::wstring SlotLabel(int32_t slotNumber) const;
    const std::vector<int32_t>& PartFirstSlots() const { return partFirstSlot_; }
    const std::vector<PartRecord>& Parts() const { return parts_; }
    // False when the progress of a finished part could not be written.
    bool WritePartsProgress(int32_t index);
    void SwitchPart(int32_t index);
    int32_t LoadedPart() const { return loadedPart_; }
    // Shows another slot (0-based): its region count is forgotten until its
    // load arrives.
    void SelectSlotIndex(int32_t index);
    // The replay's scripted stepping after the set-up: the first step of the
    // layer script, or the dry run of a replay without one.
    void BeginReplayScript();
    // Moves the start of the range to the shown slot.
    void SyncStartToCurrentSlot();
    int32_t RegionCount() const { return regionCount_; }
    int32_t DotLayerStart() const { return dotLayerStart_; }
    int32_t PolishPassCount() const { return polishPassCount_; }
    int32_t LayerCount() const { return layerCount_; }
    int32_t PassCount() const { return passCount_; }
    bool ReplayActive() const { return replayActive_; }
    int32_t ReplayMode() const { return replayMode_; }

    // What the dialog's spins and labels show (refresher values).
    struct SpinRanges {
        int32_t startMin = 1, startMax = 1, startPos = 1;
        int32_t endMin = 1, endMax = 1, endPos = 1;
        int32_t endRegionMax = 1;  // "/ %d" of the end slot
        std::wstring startLabel, endLabel;
    };
    SpinRanges Refresh();

    // ---- run state read by the dialog and tests ----
    int32_t CurrentSlot() const { return currentSlot_; }
    int32_t PlayRegion() const { return playRegion_; }
    int32_t LoadProgress() const { return loadProgress_; }
    std::wstring RunNotes() const;
    std::wstring RunError() const;
    // Set when the last run stopped because the controller's connection was
    // lost: where, and how to go on (the status line shows it until the
    // next START or another slot is shown).
    const std::wstring& StopNotice() const { return stopNotice_; }
    bool KeepAwakeHeld() const { return keepAwake_.Held(); }
    std::atomic<bool>& CancelFlag() { return runCancel_; }
    std::atomic<int32_t>& NgCell() { return ngDecision_; }
    std::atomic<int32_t>& TimeoutCell() { return timeoutDecision_; }
    const MetaCatalog& Catalog() const { return catalog_; }
    // What the preview loader reads through.
    IPathDataSource* PathSource() const { return source_.get(); }
    std::mutex& SourceMutex() const { return sourceMutex_; }
    const std::wstring& Folder() const { return folder_; }
    bool ExternalSource() const { return externalSource_; }
    TapeDivergence Divergence();
    // How many WM_RUN_WORKER_END, WM_RUN_DONE were handled (tests, status).
    int32_t RunsDone() const { return runsDone_; }
    int32_t RunsEnded() const { return runsEnded_; }  // error or cancel
    // The replay ended the dialog's work: the window closes (WM_CLOSE).
    bool CloseRequested() const { return closeRequested_; }
    // Per confirmed mark of this model's runs: when its END reply was read
    // and when its checkpoint was in place (steady clock; timing programs).
    struct ReplyCheckpointTiming {
        std::chrono::steady_clock::time_point replyRead, checkpointPlaced;
    };
    std::vector<ReplyCheckpointTiming> ReplyCheckpointTimings() const;

    // The loader's report (WM_PREVIEW_LAYER_READY payload).
    struct LayerReady : plat::MessagePayload {
        LayerReady(int32_t g, int32_t n) : generation(g), regionCount(n) {}
        int32_t generation, regionCount;
    };
    int32_t LoaderGeneration() const { return loaderGeneration_.load(); }
    void StartPreviewLoad(int32_t slotIndex);

    // Recorded decision of a prompt in a simulated replay; false when it
    // diverged.
    bool RecordAutoDecision(bool timeoutKind, const std::wstring& command,
                            const std::wstring& reply, int32_t layer, int32_t pass, int32_t region,
                            int32_t& decision);

private:
    // The catalog entry of a main region: the last one filed under it, or
    // null.
    const MetaCatalogEntry* FindMainEntry(int32_t layer, int32_t pass, int32_t region) const;

    void BindFolderSource();
    void BuildSlotListSingle();
    void LoadParts();
    void ApplyResumeStart();
    void BuildMetaIndex();
    bool IsSim() const { return replayMode_ == ReplaySendSim || replayMode_ == ReplaySendSynth; }

    // START (RunStart.cpp), step by step.
    struct StartPlan;
    bool ReplayAllowsStart();
    void StopRunningRun();
    void ApplyRecordedSelection();
    void ApplyRecordedResume();
    // The region count of the end slot (at least 1; 1 without slots).
    int32_t LastSlotRegionCount(int32_t slotCount) const;
    void SettleRunScope(const StartPlan& plan);
    void PlanResume(StartPlan& plan) const;
    void ReadConnection(StartPlan& plan) const;
    void SettleRange(StartPlan& plan);
    void BeginRun();
    void RecordStart(StartPlan& plan);
    void PrepareRun(StartPlan& plan);
    bool PartsAllowStart();
    void Refuse(bool dropChannel);
    bool ConfirmStart(int32_t layerStart, int32_t layerEnd, int32_t runStartRegion,
                      int32_t regionEndRun);
    bool ConnectController(const StartPlan& plan);
    bool MakeChannel();
    bool OpenBaseDocument(const StartPlan& plan);
    bool SendBaseDocument(const std::wstring& path);
    void Launch(const StartPlan& plan);
    // Stop reason, stop request, session flag; close = also close the dialog.
    void EndReplay(int32_t result, bool close = true);

    // Worker (RunRegions.cpp): one region per worker thread.
    struct RegionJob;
    enum class RegionOutcome { Finished, Error, Cancelled };
    // How a step of the region sequence leaves it: on to the next step, the
    // sequence again from the start, the region done (skipped by the
    // operator), or stopped.
    enum class RegionStep { Next, Retry, Finished, Aborted };
    bool StartRegionWorker();
    void RegionWorkerThread();
    void PostWorkerEnd(int32_t code);  // 0 on to the next region, 1 error, 2 cancelled
    bool SlotIsLoaded(int32_t slotIndex) const;
    RegionJob DescribeRegion(int32_t slotIndex, int32_t region) const;
    void DescribeCleanRegion(RegionJob& job) const;
    void DescribePolishRegion(RegionJob& job) const;
    void DescribeMainRegion(RegionJob& job) const;
    bool ResolveRegionFile(RegionJob& job);
    void ReleaseRegionFile(const RegionJob& job);
    void NoteMissingRegionFile(const RegionJob& job);
    void ReportMissingMeta(const RegionJob& job);
    MachineContext MakeMachineContext(const RegionJob& job);
    int32_t EngraveRegion(const RegionJob& job);  // the worker's end code
    // The calling thread ahead of ordinary ones until plat::LeaveRealTime;
    // false where the system refuses (the outcome is logged once).
    bool RaiseForEndReply();
    // The checkpoint of a finished region: put in place from `staged` when
    // it holds it, else written now.
    // `replyRead`: when the reply that confirmed the mark was read, if one did.
    void WriteRegionCheckpoint(const RegionJob& job, StagedCheckpoint* staged = nullptr,
                               std::chrono::steady_clock::time_point replyRead = {});
    std::string RegionCheckpointText(const RegionJob& job) const;
    RegionOutcome RunRegionSequence(MachineContext& c, const RegionJob& job);
    RegionStep LoadGraphic(MachineContext& c, const RegionJob& job);
    bool MoveToRegion(MachineContext& c, const RegionJob& job);
    bool OffsetGraphic(MachineContext& c, const RegionJob& job);
    RegionStep ConvertGraphic(MachineContext& c, const RegionJob& job);
    bool AwaitConversion(MachineContext& c);
    // True when the controller confirmed the mark (the checkpoint is then
    // written), also when a stop came meanwhile.
    bool MarkAndAwaitEnd(MachineContext& c, const RegionJob& job);
    int32_t SendRegionCommand(MachineContext& c, ControllerCommandId id, std::string_view param);
    void NoteLinkLostOnSend(const MachineContext& c, const ControllerCommand& command,
                            const std::string& shown);
    // A failed reply wait that the dropped link ended: it neither timed out
    // nor failed at the controller. A cancel or a broken protocol is not one.
    bool WaitEndedByLostLink(const MachineContext& c, bool ok) const;
    // The line after a reply wait: `done` or `failed`, or, when the link was
    // lost, `waitedFor` with the lost link.
    void NoteWaitResult(const MachineContext& c, bool ok, const std::wstring& done,
                        const std::wstring& failed, const std::wstring& waitedFor);
    bool MoveTo(MachineContext& c, double x, double y, double z);
    void AppendNotes(const std::wstring& s);
    void JoinWorker();

    // Handlers.
    void OnWorkerFinished(int32_t code);
    // The region in flight, as the status line names it.
    std::wstring RegionPlaceText() const;
    // The box and the notice of a run stopped by a lost connection; `note`
    // (when not empty) follows the box's text.
    void ReportLostConnection(const std::wstring& note);
    void AdvanceRun();
    void FinishRunOnDisk();
    void SettleProgressAtStart();
    void OnRunDone();
    void OnLayerReady(int32_t slot, int32_t generation, int32_t regionCount);
    void OnMachineTimeout(int32_t layer, intptr_t lParam, const EchoTimeoutState& st);
    void OnMachinePrompt(const MachinePrompt& p);
    // Shows the alert; kAnswerRunOver when the run ended while it was open.
    int RunAlert(const RemoteAlert& a);
    void NoteRunOverPrompt(int32_t layer, int32_t pass, int32_t region);
    void EndRunResources();
    void ReleaseKeepAwake();

    // Replay hooks.
    void OnLayerStep(int32_t slot);
    void OnMachineDryRun();
    bool OnTapeDivergence();  // false when already reported
    void FinishReplayRun(int32_t code);
    void OnDiverged(const TapeDivergence& d);

    plat::WindowHandle window_ = 0;
    bool ownWindow_ = false;
    RunModelInit init_;
    IRunSettings* settings_;
    ISleeper* sleeper_;
    ImmediatePreviewLoader immediateLoader_;
    IPreviewLoader* loader_;

    // Folder, source and catalog.
    std::wstring folder_;
    int32_t layerCount_, passCount_;
    std::unique_ptr<IPathDataSource> source_;
    bool externalSource_ = false;
    mutable std::mutex sourceMutex_;
    MetaCatalog catalog_;
    std::vector<int32_t> cleanLayers_;
    std::vector<PreviewSlot> slots_;
    std::vector<PartRecord> parts_;
    std::vector<int32_t> partFirstSlot_;
    int32_t loadedPart_ = 0;
    double partSafeZ_ = 0.0;
    ResumeCheckpoint resume_;
    // Positions in catalog_.main by (layer, pass, region), entries filed
    // under one region in catalog order.
    std::vector<uint32_t> metaIndex_;

    // Run plan.
    int32_t mainPen_ = 1, cleanPen_ = 2, polishPen_ = 3, dotPen_ = 4;
    double cleanZOffset_ = 0.0, polishFinalZ_ = 0.0;
    bool polishEnabled_ = false;
    int32_t polishPassCount_ = 1;
    int32_t dotLayerStart_ = 0;
    std::atomic<bool> approachPending_{false};
    double lastRegionX_ = 0, lastRegionY_ = 0;
    bool lastRegionValid_ = false;
    std::atomic<bool> partEngraved_{false};  // this run finished a region of the loaded part
    // END was sent and its confirmation not yet read: the machine may be
    // marking (worker thread writes, UI thread reads after the worker ended).
    std::atomic<bool> markInFlight_{false};
    mutable std::mutex timingMutex_;
    std::vector<ReplyCheckpointTiming> replyTimings_;

    // Replay.
    int32_t replayMode_ = 0;
    bool replayActive_ = false;
    size_t scriptCursor_ = 0;
    size_t decisionCursor_ = 0;
    bool autoStart_ = false;
    std::mutex divergenceMutex_;
    TapeDivergence divergence_;
    bool divergencePending_ = false;
    bool divergenceReported_ = false;  // the pending divergence has ended the replay
    std::unique_ptr<IClock> runClock_;

    // Run state.
    int32_t currentSlot_ = 0;
    int32_t regionCount_ = 0;
    int32_t playRegion_ = 0;
    int32_t playStartSlot_ = 0, playStartRegion_ = 1, playEndRegion_ = 0;
    int32_t runEndRegion_ = 0;
    int32_t loadProgress_ = -1;
    std::atomic<int32_t> loaderGeneration_{0};
    bool loaderWaiting_ = false;  // a load start waits for the previous loader
    int32_t pendingSlot_ = -1;    // the newest slot asked for meanwhile
    std::unique_ptr<RemoteChannel> channel_;
    CTapeTransport* tape_ = nullptr;  // the channel's transport in a simulated replay
    std::thread worker_;
    std::atomic<bool> workerBusy_{false};
    std::atomic<bool> runCancel_{false};
    bool running_ = false;
    int32_t followRun_ = 0;
    bool runContinuesParts_ = false;
    KeepAwake keepAwake_;
    mutable std::mutex textMutex_;
    std::wstring runError_, runNotes_;
    std::wstring stopNotice_;  // UI thread
    std::atomic<int32_t> ngDecision_{0}, timeoutDecision_{0};
    EchoTimeoutState echoState_;
    int32_t markTimeoutMs_ = 0, moveTimeoutMs_ = 30000;
    std::string machineStartJson_, documentPath_;
    // The model the bound folder's analysis names; every checkpoint records
    // it, so a meta replaced after the run began is told from its own.
    std::string modelHash_, modelName_, analysisKey_, partKey_;
    int32_t runsDone_ = 0, runsEnded_ = 0;
    int32_t runSerial_ = 0;  // + 1 at each run's end (UI thread)
    bool closeRequested_ = false;
};
