#pragma once
// The analysis runner of the engraving pane: checks the parameters, runs
// the 3D-forming or texture driver on a worker task while the UI thread
// shows the progress dialog, maps the outcome to messages and hands the
// output folder to the run dialog; and the multi-part batch, which runs one
// analysis per part into part_NNN folders and writes parts_manifest.json.
//
// The worker touches no window: it writes the progress integers and the
// outcome, reads the cancel flag and writes log records. Everything else,
// message boxes included, runs on the UI thread. The part is kept by id in
// the pane and looked up for each run; the task holds the node while the
// modal progress dialog keeps the operator from changing it.
#if defined(wxVERSION_NUMBER) && defined(ORVO_CORE_BUILD)
#error "settings is a core library: no wx here"
#endif

#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "document/RecipeRecord.h"
#include "engraving/geomcore/RunEstimate.h"
#include "engraving/toolkit/EngraveProgress.h"
#include "engraving/toolkit/EngravingParams.h"
#include "job/ResumeCheckpoint.h"
#include "settings/AnalysisProgress.h"

class COrvoVuvezaDoc;
class DxfTextBuffer;
struct SceneNode;

namespace settings {

class EngravingPaneModel;

// The 3D-forming estimate of a part with a record, before the run starts:
// the summary line and time for the progress box, or the refusal text
// (non-empty) when the program's memory or the free space of `folder`
// cannot take it. A raised `cancel` stops it between its steps (nothing
// then: the caller ends the task).
struct GeomRunCheck {
    std::wstring summary;
    double seconds = 0.0;
    RunTimeShares shares;  // the same time by stage
    std::wstring refusal;
    // The figures themselves, handed to the run so that it checks the ones
    // shown instead of working them out again; empty when the part has no
    // box (the driver then says what is wrong).
    std::optional<PartRunEstimate> made;
    // The processors' worth the machine gave the estimate itself
    // (RunProcessorsNow); 0: not read (no box, or refused).
    double processorsRead = 0.0;
};
GeomRunCheck CheckGeomRun(const SceneNode& node, const EngravingParams& params,
                          const std::wstring& folder, const std::atomic<bool>* cancel = nullptr);
// The output's room: the free bytes of its disk (UINT64_MAX: not known) and
// those the old output's clearing gives back there before the run writes.
struct OutputSpace {
    uint64_t freeBytes = UINT64_MAX;
    uint64_t clearedBytes = 0;
};
// `recent`: what this program's earlier estimates and runs were given
// (null: none), which the run's time is costed with beside the reading of
// now (RunProcessorsExpected).
GeomRunCheck CheckGeomRun(const SceneNode& node, const EngravingParams& params,
                          const OutputSpace& space, const std::atomic<bool>* cancel,
                          const std::vector<ShareReading>* recent = nullptr);

// The clearing's progress: done of total files deleted.
using ClearProgressFn = std::function<void(int64_t done, int64_t total)>;

// The two drivers, the texture memory precheck and the clearing of the old
// output, as the runner calls them.
class IAnalysisDriver {
public:
    virtual ~IAnalysisDriver() = default;
    virtual int32_t RunGeom(SceneNode* node, const EngravingParams& params, DxfTextBuffer* dxf,
                            const EngraveProgressFn& progress, std::atomic<bool>* cancel) = 0;
    virtual int32_t RunTex(SceneNode* node, const EngravingParams& params, DxfTextBuffer* dxf,
                           std::vector<uint8_t>& levelMask, std::vector<float>& cellDepth,
                           const EngraveProgressFn& progress, std::wstring& warning,
                           std::atomic<bool>* cancel) = 0;
    // UI thread; false when the operator declined.
    virtual bool MemPrecheck(SceneNode* node, const EngravingParams& params) = 0;
    // The 3D-forming driver with its refusal text: a run past the machine
    // returns -5 and `refusal` says why in the operator's words. `made`: the
    // estimate CheckGeom made of this part and record (null: none), which
    // the run checks instead of estimating again.
    virtual int32_t RunGeomReport(SceneNode* node, const EngravingParams& params,
                                  DxfTextBuffer* dxf, const EngraveProgressFn& progress,
                                  std::atomic<bool>* cancel, std::wstring& /*refusal*/,
                                  const PartRunEstimate* /*made*/) {
        return RunGeom(node, params, dxf, progress, cancel);
    }
    // The 3D-forming driver with its base-plate output: the layer after which
    // the main passes were left out, -1 when no base plate was found.
    virtual int32_t RunGeomBasePlate(SceneNode* node, const EngravingParams& params,
                                     DxfTextBuffer* dxf, const EngraveProgressFn& progress,
                                     std::atomic<bool>* cancel, int32_t* basePlateLayer) {
        if (basePlateLayer) *basePlateLayer = -1;
        return RunGeom(node, params, dxf, progress, cancel);
    }
    // Worker thread: the 3D-forming estimate before the run (CheckGeomRun
    // above) for output into `folder`, where the old output's clearing frees
    // `clearedBytes` first. Seconds on a large curved part, so never on the
    // UI thread; `cancel` stops it. `recent`: as CheckGeomRun takes it.
    virtual GeomRunCheck CheckGeom(const SceneNode& node, const EngravingParams& params,
                                   const std::wstring& folder, uint64_t clearedBytes,
                                   const std::atomic<bool>* cancel,
                                   const std::vector<ShareReading>* recent);
    // The free bytes of the disk `folder` is on (FreeDiskBytes).
    virtual uint64_t FreeBytes(const std::wstring& folder);
    // Worker thread: the old output's removal before a run (ClearOutputFolder
    // below); false when a cancel stopped it.
    virtual bool ClearOutput(const std::wstring& folder, const ClearProgressFn& progress,
                             const std::atomic<bool>* cancel);
    // Worker thread: a single run's old output moved aside and deleted
    // behind the run (SetOutputAside below); false when it could not be.
    virtual bool SetOutputAside(const std::wstring& folder);
};
// The process's drivers: RunGeomCore, RunTexCore and its memory precheck.
IAnalysisDriver& DefaultAnalysisDriver();

// One part of a multi-part run.
struct RunPartEntry {
    std::wstring folder;  // with trailing separator
    std::wstring name;
};

// What the run dialog is opened with.
struct LayerPreviewRequest {
    std::wstring folder;
    int32_t layerCount = 0;
    int32_t passCount = 1;
    ResumeCheckpoint start;  // slot "main" by default
    // Run options (single analysis).
    bool hasRunOptions = false;
    int32_t mainPen = 1;
    bool cleanEnabled = false;
    int32_t cleanInterval = 0;
    double cleanZOffset = 0.0;
    bool cleanLastLayer = false;
    int32_t cleanPen = 2;
    std::vector<int32_t> cleanLayers;
    int32_t finishPen = 3;
    int32_t totalLayers = 0;
    bool polish = false;
    int32_t polishPasses = 0;
    double polishZ = 0.0;
    int32_t polishPen = 3;
    // Multi-part run.
    std::vector<RunPartEntry> parts;
    int32_t startPart = -1;  // >= 0 with resume: the part to start at, with `start`
};

// What the runner needs of windows. Defaults work without any: the progress
// step waits for the task, the run dialog does nothing.
class IAnalysisRunnerHost {
public:
    virtual ~IAnalysisRunnerHost() = default;
    // The modal progress dialog: returns when the task is done, with the
    // outcome's copy. Cancel requests only set `cancel`.
    virtual EngPaneAsyncOutcome RunProgressDialog(
        std::future<int>& future, AnalysisProgress& progress, std::atomic<bool>& cancel,
        const std::shared_ptr<EngPaneAsyncOutcome>& outcome, const std::wstring& firstPhase);
    // The run dialog (modal).
    virtual void OpenLayerPreview(const LayerPreviewRequest& /*request*/) {}
    // The main frame's active document (the preview's meta check); null: none.
    virtual COrvoVuvezaDoc* ActiveDocument() { return nullptr; }
};

// What the worker task owns.
struct AnalysisTask {
    SceneNode* node = nullptr;
    EngravingParams params;
    int mode = 0;  // 0 texture, 1 3D forming
    int64_t startTickMs = 0;
    AnalysisProgress* progress = nullptr;
    std::atomic<bool>* cancel = nullptr;
    std::shared_ptr<EngPaneAsyncOutcome> outcome;
    // The old output's removal, the task's first stage: the output folder of
    // a single run; in a batch the batch's folder, by the first part's task
    // (the part folders go with it, and the part's own folder is made again).
    bool clearFolder = false;
    std::wstring folderToClear;  // with trailing separator
    // A single run's output is of no use once the operator cancels it: what
    // it wrote goes the way the next run would clear it. Only after this
    // task's own clearing, so a cancel before it (during the estimate or
    // the clearing) leaves the old output as it is; never in a batch, whose
    // finished parts are kept.
    bool clearWhenCancelled = false;
    IAnalysisDriver* driver = nullptr;
    // The 3D-forming estimate, the task's very first stage: a run past the
    // machine ends there (-5, the refusal in the outcome's message) before
    // anything is cleared or written; else the estimate is published to
    // `progress` for the box. `estimateFolder`: where the output goes (its
    // free space).
    bool estimateFirst = false;
    std::wstring estimateFolder;
    // The estimate made there, handed to the driver.
    std::optional<PartRunEstimate> estimate;
    // What this program's earlier estimates and runs were given, aged to
    // the task's start: the estimate costs the run's time with them.
    std::vector<ShareReading> recentShares;
};
// The worker body; returns the result code (exceptions become -2).
int AnalysisTaskBody(AnalysisTask task);

// A share of the machine this program was given (an estimate's reading or
// a run's), and when (TickMs).
struct GivenShare {
    double processors = 0.0;
    int64_t atMs = 0;
};
// The shares as an estimate at nowMs takes them (aged).
std::vector<ShareReading> RecentShares(const std::vector<GivenShare>& given, int64_t nowMs);
// Keeps what a task's outcome read of the machine (its estimate at the
// task's start, startMs; its run up to nowMs), and forgets what no estimate
// counts any more.
void NoteGivenShares(std::vector<GivenShare>& given, const EngPaneAsyncOutcome& outcome,
                     int64_t startMs, int64_t nowMs);

// A 3D-forming run refused past the machine (outcome -5).
inline constexpr int32_t kAnalysisRefused = -5;

// Deletes the previous analysis output in `folder`: the four record files,
// layer_*.dxf and polish_*.dxf and the files of the part_* folders (in
// parallel blocks after one listing of each folder, of 8 files doubling up
// to 512, each also ending at 256 MB; progress with the count before the
// first block and after each one), then the part_*
// folders when they are left empty. A cancel is taken between blocks: false
// then, with the rest left in place. `stats` (optional) counts the work.
struct ClearOutputStats {
    int folderListings = 0;       // folders listed
    int64_t entriesExamined = 0;  // entries read from those listings
    int64_t filesRemoved = 0;     // files handed to the deletion
};
bool ClearOutputFolder(const std::wstring& folder, const ClearProgressFn& progress,
                       const std::atomic<bool>* cancel = nullptr,
                       ClearOutputStats* stats = nullptr);
// Moves what ClearOutputFolder(folder) would delete out of `folder` (the
// records deleted, the rest renamed into a hidden folder beside it) and
// deletes it on a thread of its own, so a run need not wait for gigabytes
// of its forerunner's files to go. False, with nothing moved, when the
// folder beside cannot be made.
bool SetOutputAside(const std::wstring& folder);
// Returns once every output set aside by this program is deleted.
void AwaitOutputsSetAside();
// The disk space ClearOutputFolder(folder) gives back on the disk of
// `outputFolder` (its nearest existing parent): the blocks of the files it
// removes, save links and files with other names, whose data stays. 0 when
// `cancel` rose meanwhile.
uint64_t ClearOutputFreedBytes(const std::wstring& folder, const std::wstring& outputFolder,
                               const std::atomic<bool>* cancel = nullptr);

// The steady clock in ms.
int64_t TickMs();

// One successful part of a batch.
struct PartsBatchRecord {
    int32_t nodeId = 0;
    int32_t layers = 0;
    std::wstring name;
    std::wstring dir;  // "part_NNN"
    std::wstring recipe;
    double originX = 0.0, originY = 0.0;  // mm
};
// The text of parts_manifest.json.
std::string FormatPartsManifest(const SourceIdentity& source,
                                const std::vector<PartsBatchRecord>& parts,
                                std::string_view generatedAt);
// The entries of a manifest: "dir" and "name" (UTF-8, unescaped), and the
// part's "node_id" and "recipe" when the entry holds them after its "dir"; a
// dir that is not "part_" and digits gives no entry.
struct ManifestPart {
    std::string dir, name;
    std::string recipe;  // UTF-8
    int32_t nodeId = -1;
    bool hasNodeId = false, hasRecipe = false;
};
std::vector<ManifestPart> ScanManifestParts(std::string_view text);
// "last_done_part" of parts_progress.json; 0 when absent, nothing when the
// value is no whole number within 32 bits (a damaged file).
std::optional<int32_t> ReadLastDonePart(std::string_view text);
// The same of the progress file at `path`, read whole as a checkpoint is
// (a small regular file, never a link): 0 when there is none; nothing when
// it cannot be read or holds no count, `read` then saying why; the bytes
// read go to `text` when given.
std::optional<int32_t> ReadPartsProgressFile(const std::wstring& path, CheckpointRead& read,
                                             std::string* text = nullptr);
// The progress of a run that finished all `parts` parts of its batch: its
// "last_done_part" equals its "parts_total" and the batch's part count. A
// file without "parts_total", or counting fewer parts done, is no such end.
bool ProgressSaysFinished(std::string_view text, int32_t parts);

class AnalysisRunner {
public:
    explicit AnalysisRunner(EngravingPaneModel& pane);

    void SetHost(IAnalysisRunnerHost* host) { host_ = host ? host : &noHost_; }
    void SetDriver(IAnalysisDriver* driver) {
        driver_ = driver ? driver : &DefaultAnalysisDriver();
    }

    void RunTextureAnalysis(COrvoVuvezaDoc* doc, int32_t nodeId);
    void Run3DForming(COrvoVuvezaDoc* doc, int32_t nodeId);
    void RunAnalysis(int mode);
    void FinalizeAnalysis(const EngPaneAsyncOutcome& outcome);
    void OpenAnalysisPreview();
    void RunPartsBatch(const std::vector<int32_t>& ids, COrvoVuvezaDoc* doc);
    void OpenMultiPartRun(bool resume);

    // Runner state besides the pane's (EngravingPaneModel::run).
    std::atomic<bool> cancelFlag{false};
    AnalysisProgress progress;
    int32_t lastResultCode = 0;
    int32_t lastPassCount = 1;
    int32_t lastDotLayers = 0;
    double lastPolishZ = 0.0;
    int32_t lastPolishPasses = 0;
    std::wstring outputDir;  // with trailing separator
    PlanParams previewPlan;

private:
    void RefreshControls();

    EngravingPaneModel& pane_;
    IAnalysisRunnerHost noHost_;
    IAnalysisRunnerHost* host_ = &noHost_;
    IAnalysisDriver* driver_;
    // A batch's folder still to be cleared: the next part's task clears it
    // first (the first part's), so the clearing runs on the worker with the
    // progress box and Cancel like a single run's.
    std::wstring batchFolderToClear_;
    // What the machine gave this runner's recent estimates and runs.
    std::vector<GivenShare> givenShares_;
    std::future<int> analysisFuture_;
};

}  // namespace settings
