#pragma once
// The frame's side of slice-package playback and of the replay run asked
// for on the command line. The run dialog and the replay engine are reached
// through the functions the caller hands in.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "job/PathDataSource.h"
#include "job/ResumeCheckpoint.h"
#include "replay/state/ReplayStepContext.h"

struct PackageMetaScan;

// Summary values of a package's engraving_meta.json (plain text scans).
struct PackageSummary {
    int layerCount = 0;    // "n_layers"
    int hatchCount = 1;    // "hatch_count"
    int highestLayer = 0;  // largest "layer" anywhere
    std::vector<int> cleanLayers;
    int polishPasses = 0;
    std::string displayName;  // UTF-8; empty when absent
    bool hasCleanZOffset = false;
    double cleanZOffsetMm = 0.0;
    double polishZFinalMm = 0.0;

    int LayerTotal() const { return layerCount > highestLayer ? layerCount : highestLayer; }
};
PackageSummary ReadPackageSummary(std::string_view meta);
// The same from a package's description as ScanPackageMeta read it: the
// keys from its head, the layers and passes from its entries.
PackageSummary SummarizePackageMeta(const PackageMetaScan& scan);

// Beyond these a package is refused as "n_layers/hatch_count": no real job
// comes near them, and the run dialog sizes its tables by them.
inline constexpr int kMaxPackageLayers = 100000;
inline constexpr int kMaxPackageHatches = 10000;
// Layer count and hatch count at least 1, layer total and hatch count
// within the limits.
bool PackageSummaryUsable(const PackageSummary& summary);

// The parameters of an Slcx/Open record: whole JSON within 1,200 bytes (a
// long path is shortened at a character boundary).
inline constexpr size_t kPackageLogParamsMaxBytes = 1200;
std::string PackageLogParams(const std::wstring& path, unsigned long long size,
                             const std::string& fileId);

// What the run dialog is opened with.
struct PackageRunRequest {
    int layerTotal = 0;
    int hatchCount = 1;
    ReplayStepContext context;
    ResumeCheckpoint checkpoint;
    std::vector<int> cleanLayers;  // layers that get a clean pass
    // Clean pass: on, passes, Z offset (mm), on, 1, pen.
    bool cleanPassSet = false;
    double cleanZOffsetMm = 0.0;
    int cleanPen = 2;
    // Polish pass: on, count, final Z (mm), pen.
    bool polishSet = false;
    int polishPasses = 0;
    double polishZFinalMm = 0.0;
    int polishPen = 3;
    // Dot layers: those above `dotLayerFrom` (the layer count), with pen 4.
    int dotLayerFrom = 0;
    int dotPen = 4;
    std::unique_ptr<IPathDataSource> source;  // the dialog owns it from now on
    std::wstring displayName;
};
// Runs the run dialog modally on the request.
using PackageRunDialog = std::function<void(PackageRunRequest& request)>;
// Opens a package source (the real one is SlcxPathSource). Null with a
// status when it does not open; `fileId` and `releaseMode` from its header.
struct OpenedPackage {
    std::unique_ptr<IPathDataSource> source;
    int status = 0;
    std::string fileId;
    std::string releaseMode;
};
using PackageOpener = std::function<OpenedPackage(const std::wstring& path)>;
OpenedPackage OpenSlcxPackage(const std::wstring& path);

// What the operator is told when the package at `path` did not open with
// `status`: a file that is not there, not a file or not readable says so,
// any other status what it means in words (its internal name only goes to
// the journal).
std::wstring PackageOpenFailureText(int status, const std::wstring& path);

// Verifies, summarises, asks (unless a replay step opens it) and plays back
// one package. False when it stopped before the dialog.
bool OpenExecutionPackage(const std::wstring& path, const ReplayStepContext& context,
                          const PackageRunDialog& runDialog,
                          const PackageOpener& opener = OpenSlcxPackage);

// --- The command-line replay run -------------------------------------------------

struct CommandLineReplayOptions {
    std::wstring logPath;
    int sessionIndex = -1;  // 0-based; negative = the last session with steps
    int sendMode = 0;       // 0 nav, 1 sim, 2 synth, 3 real
    bool unattended = true;
    bool loadDocument = true;
    int resumeAfterLine = -1;
    std::vector<std::pair<std::wstring, std::wstring>> remaps;
    std::wstring reportPath;
};
// "sim" 1, "synth" 2, "real" 3 (any case), anything else 0.
int ReplaySendModeFromText(const std::wstring& mode);

struct CommandLineReplayOutcome {
    std::string summaryJson;          // the report's text
    bool successful = false;          // the run counts as successful
    std::string infrastructureError;  // not empty: the run could not be carried out
};
using CommandLineReplayRunner =
    std::function<CommandLineReplayOutcome(const CommandLineReplayOptions& options)>;

// Writes the report through "<path>.tmp" (flushed), renamed over the path,
// the folder flushed. False on any failure (a created ".tmp" stays).
bool WriteReplayReport(const std::wstring& path, const std::string& json);
// Runs the replay and writes the report; answers the exit code: 3 for an
// infrastructure error or a report that could not be written, else 0 for a
// successful run, else 2.
int RunCommandLineReplay(const CommandLineReplayOptions& options,
                         const CommandLineReplayRunner& runner);
