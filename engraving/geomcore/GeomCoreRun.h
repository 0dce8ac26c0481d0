#pragma once
// The run state of one RunGeomCore call, shared by the driver's steps:
// the layer passes and clean layers (LayerPasses.cpp), the dot layers
// (DriverDots.cpp), the galvo range checks and polish passes
// (DriverPolish.cpp) and the driver itself (GeomCoreDriver.cpp).
// Internal to engraving/geomcore.
#include <TopoDS_Shape.hxx>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <unordered_map>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engraving/toolkit/EngraveProgress.h"
#include "engraving/geomcore/GeomVuvezaProvider.h"
#include "engraving/geomcore/LayerCheck.h"
#include "engraving/geomcore/PartitionCache.h"
#include "engraving/geomcore/RunEstimate.h"
#include "engraving/toolkit/BandLayout.h"
#include "engraving/toolkit/DxfTextBuffer.h"
#include "engraving/toolkit/EngravingMeta.h"
#include "engraving/toolkit/EngravingParams.h"
#include "engraving/toolkit/RegionFiles.h"
#include "engraving/toolkit/VoronoiPartition.h"

struct SceneNode;
class SectionLookAhead;

struct GeomCoreRun {
    // Inputs (the caller's).
    const SceneNode* node = nullptr;
    EngravingParams p;  // working copy: machineMode limited to 0 or 1
    DxfTextBuffer* dxf = nullptr;
    const EngraveProgressFn* progress = nullptr;
    const std::atomic<bool>* cancel = nullptr;

    // Working values fixed at set-up.
    int32_t passCount = 1;
    double baseAngle = 0.0;  // degrees
    double spacing = 0.02;   // mm
    double minLen = 0.0;     // mm
    double step = 0.5;       // mm
    double incAngle = 0.0;   // degrees
    std::wstring folder;     // ends with a separator when not empty
    bool writeDxf = false;
    bool subtractive = false;
    bool bidirectional = false;
    uint32_t baseSeed = 0;  // one value for every partition of the run
    std::vector<int32_t> mainPens, cleanPens, finishPens;
    int32_t cleanPen = 2;

    // Geometry.
    TopoDS_Shape worldShape;  // the analysis' own copy of the part
    std::unique_ptr<GeomVuvezaProvider> provider;
    double worldW = 0.0, worldH = 0.0;    // mm
    double originX = 0.0, originY = 0.0;  // mm
    double worldCx = 0.0, worldCy = 0.0;  // mm

    // Run state.
    int32_t layerCount = 0;
    int32_t layersDone = 0;
    int32_t layersWithSlice = 0;
    int64_t totalPolylines = 0;
    int32_t globalStep = 0;
    int32_t stopLayer = -1;
    // Leading layers whose sections a batch drafted ahead and kept: their
    // section share counts as done from then on (never lowered).
    int32_t sectionsAhead = 0;
    uint64_t sectionMs = 0, voroPhaseMs = 0, compactMs = 0;
    // The sections' time summed in microseconds (sectionMs is its whole ms):
    // a layer's section takes a few ms, so whole ms per layer lose a fifth.
    uint64_t sectionUs = 0;
    uint64_t voroCollectMs = 0, voroEmitMs = 0, voroWriteMs = 0;
    std::vector<std::wstring> warnings;
    // 1-based numbers of the layers no route cut soundly, in layer order.
    std::vector<int32_t> unsoundLayers;
    // The check of every layer against the part's exact solid (null when
    // switched off or the part has no surface faces), and the 1-based
    // numbers of the layers it found wrong that no other route mended.
    std::unique_ptr<LayerCheck> check;
    std::vector<int32_t> mismatchedLayers;
    std::vector<MetaLayerInfo> layerInfo;
    std::vector<MetaFileRecord> mainRecords;
    std::vector<MetaSideRecord> cleanRecords, polishRecords;
    BandLayout workLayout, metaLayout;
    PartitionContext partition, dotPartition;
    bool voronoiActive = false;
    bool bandActive = false;
    std::unique_ptr<PartitionCache> cache;
    SectionLookAhead* ahead = nullptr;  // the layer loop's look-ahead, while it runs
    double kernelCutsRoom = 0.0;        // bytes its kernel cuts share; 0: the standing room
    std::function<void(int64_t)> sectionCutLook;  // GeomCoreOptions::sectionCutLook
    // Region files of whole-layer passes that were in the folder when the
    // layer loop first looked (an earlier run's), by their name up to
    // "_region_" in lower case; listed once instead of once per pass.
    bool staleListed = false;
    std::unordered_map<std::string, std::vector<std::filesystem::path>> staleRegions;
    int64_t dotCount = 0;
    double polishZFinal = 0.0;
    double dxfZMin = 0.0, dxfZMax = 0.0;

    // What the run was estimated to cost before it started, the machine's
    // limits, and the stage it is in (named by an allocation failure).
    RunEstimate estimate;
    RunLimits limits;
    // The caller's estimate of this part and record, checked instead of a
    // new one (null: the run estimates).
    const RunEstimate* handed = nullptr;
    struct Stage {
        uint32_t nameId = 45954;  // string id of the stage's name
        int32_t layer = 0;        // 1-based, for the layer stages
    };
    Stage* stage = nullptr;  // the caller's, outlives the run
    std::wstring refusal;    // the operator's text of a refused run
    // The caller shows the text of a failed write itself (no box here).
    bool failureToCaller = false;

    void EnterStage(uint32_t nameId, int32_t layer = 0) const {
        if (stage != nullptr) *stage = {nameId, layer};
    }

    // Percent of layer li, part x, pass q: (li·(P+1) + x + q + a)·100 /
    // ((P+1)·L), where a counts the sections drafted ahead beyond the ones
    // li and x already count (each layer's section is counted once: when
    // drafted ahead, or else when its own section is cut).
    int Pct(int64_t li, int64_t x, int64_t q) const;
    // Percent within layer li's section at fraction f of its cut; the
    // section's share already counted when it was drafted ahead.
    int SectionPct(int64_t li, double f) const;
    void Progress(int layer, int layerCount, int pass, int passCount, int percent, int region,
                  int regionCount) const;
    bool Cancelled() const { return cancel != nullptr && cancel->load(); }
};

// Result of a step that wrote files: the polylines written, or a failure
// that ends the run with -1 (already reported by ReportWriteFailure or
// ReportPartitionFailure).
inline constexpr int64_t kGeomStepFailed = -1;

// The operator's text of a file that could not be written, the same for
// every writer: the stage (layer and pass, a layer's clean pass when `pass`
// is 0, a polish pass when `layer` is 0), the output folder, and whether the
// disk is full (the write's errno, or less room left than the rest of the
// run needs) or the folder may not be writable. The text goes to the caller
// (run.refusal) when it takes it, else into a message box; and OP
// "Engraving"/"GeomCore.WriteFailed" names the file (a pattern with '*' when
// a region writer failed).
void ReportWriteFailure(GeomCoreRun& run, int32_t layer, int32_t pass, const std::wstring& file);
// OP "Engraving"/"GeomCore.PartitionRefused" with the status's name.
void ReportPartitionFailure(const char* where, PartitionStatus status);

// A text between the quotes of the driver's log parameters (the meta file's
// rule), and an OP record of category "Engraving".
std::string GeomJson(const std::wstring& text);
void GeomOp(const char* act, bool ok, const std::wstring& msg, const std::string& params);

// Milliseconds since `since`.
uint64_t GeomElapsedMs(std::chrono::steady_clock::time_point since);

// One hatch pass p of layer li in the run's mode (LayerPasses.cpp).
int64_t RunLayerPass(GeomCoreRun& run, const BoundarySet& set, int32_t li, int32_t p, double zCut,
                     double dxfZ);
// The clean layer after layer li, when one is due (LayerPasses.cpp). False
// when a file could not be written (reported).
bool RunCleanLayer(GeomCoreRun& run, const BoundarySet& set, int32_t li, double zCut, double dxfZ);
// Dot layers after the main layers (DriverDots.cpp). False on a reported failure.
bool RunDotLayers(GeomCoreRun& run);
// Galvo range checks (DriverPolish.cpp): polish Z, DXF Z range, warnings.
void RunGalvoChecks(GeomCoreRun& run);
// Polish passes (DriverPolish.cpp). False on a reported failure.
bool RunPolishPasses(GeomCoreRun& run);

// The caller's estimate when it was made for this part and record, else
// null (DriverBudget.cpp).
const RunEstimate* HandedEstimate(const PartRunEstimate* made, const SceneNode& node,
                                  const EngravingParams& params);
// The run's estimate (the handed one, else worked out from the part's box and
// the recipe), checked against the machine's limits before the set-up takes
// anything (DriverBudget.cpp). 0 when the run may go on; kGeomCoreRefused
// with the OP record "GeomCore.BudgetRefused", or kGeomCoreFailed with
// "GeomCore.BandRefused" for a field grid past its caps; `refusal` then holds
// the operator's text. kGeomCoreCancelled (OP "GeomCore.Cancelled") when the
// cancel stopped the estimate.
int32_t CheckRunBudget(GeomCoreRun& run, std::wstring& refusal);
// The text and OP record "GeomCore.OutOfMemory" of an allocation failure in
// `stage` (DriverBudget.cpp).
std::wstring ReportOutOfMemory(const GeomCoreRun::Stage& stage, const RunEstimate& estimate,
                               const RunLimits& limits);

// Closing steps (DriverClose.cpp). OP "GeomCore.Perf" with where the layer
// loop's time went.
void LogPhaseTiming(const GeomCoreRun& run, std::chrono::steady_clock::time_point loopStart);
// Why a run that was to write files wrote no hatch (or only dots).
void DiagnoseEmptyOutput(const GeomCoreRun& run, bool dotsDue);
// OP "GeomCore.LayersUnsound" (ok=0) naming every layer no route cut
// soundly; nothing when there is none.
void ReportUnsoundLayers(const GeomCoreRun& run);

// The layer check (DriverLayerCheck.cpp). Set-up: the solid's columns, cast
// on the run's threads. Per layer: the written outlines against them; a
// wrong layer is cut again by the kernel alone and taken when that passes,
// else it is named (DBG "GeomCore.LayerCheck" with what was found). After
// the loop: OP "GeomCore.LayersMismatch" (ok=0) naming every such layer.
void SetUpLayerCheck(GeomCoreRun& run);
void CheckLayer(GeomCoreRun& run, BoundarySet& set, int32_t li);
void ReportMismatchedLayers(const GeomCoreRun& run);
// engraving_meta.json of the run. False (logged) when it cannot be written.
bool WriteRunMeta(GeomCoreRun& run, const SourceIdentity& source, bool dotsDue);
// The provider's warnings, OP "GeomCore.Done" and the partition's small-cell summary.
void CloseRunRecords(const GeomCoreRun& run, std::chrono::steady_clock::time_point wallStart,
                     bool dotsDue);
