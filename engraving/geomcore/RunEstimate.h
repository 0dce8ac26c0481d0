#pragma once
// What one 3D-forming run will cost, worked out before it starts from the
// part's box and outline and the recipe, and whether this machine can take it.
//
// In:  the part's world box (mm) and the analysis record.
// Out: layers, regions per layer, hatch length, output bytes, peak memory and
//      time of the run (RunEstimate), and, against the machine's limits
//      (RunLimits: the program's memory budget and the free space of the
//      output folder), the operator's refusal text or nothing.
//
// The figures are upper bounds of the same order as a real run: the hatch
// stays inside the part's convex hull in XY (grown by the stock pad when
// subtractive), crossed at the run's own angles, so a part costs less than
// estimated, never more. With the part at hand the output follows its cut
// at the run's heights (RunEstimateCut.h): a stretch per pair of outline
// crossings, and region borders only where the pass hatches (the ring
// between stock and part when subtractive). The memory figure assumes the
// driver's bounds: region texts are written out once a layer's texts hold
// kRegionTextHoldBytes, and texts made ahead are held only while small.
#if defined(wxVERSION_NUMBER) && defined(ORVO_CORE_BUILD)
#error "engraving/geomcore is a core library: no wx here"
#endif

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engraving/toolkit/EngravingParams.h"
#include "engraving/toolkit/Polygon2D.h"

struct SceneNode;
class TopoDS_Shape;
class gp_Trsf;

// The program's memory budget for an analysis.
inline constexpr uint64_t kProgramMemoryBytes = 1ull << 30;  // 1 GiB
// The records of the run's files the driver reserves room for at its
// start; a run of more grows the list by doubling.
inline constexpr int64_t kFileRecordsReserved = 1 << 20;
// The region texts of one pass held before they are written out.
inline constexpr uint64_t kRegionTextHoldBytes = 48ull << 20;
// Whole-layer texts are made ahead of the driver (a window of up to 32
// layers) only while the window's texts stay below this.
inline constexpr uint64_t kAheadHoldBytes = 192ull << 20;
inline constexpr double kAheadWindowLayers = 32.0;
// True when the texts of a window of layers ahead stay within kAheadHoldBytes.
inline bool AheadTextsFit(double passTextBytes, int32_t passCount) {
    return kAheadWindowLayers * static_cast<double>(passCount < 1 ? 1 : passCount) *
               passTextBytes <=
           static_cast<double>(kAheadHoldBytes);
}

struct RunLimits {
    uint64_t memoryBytes = kProgramMemoryBytes;
    uint64_t diskFreeBytes = UINT64_MAX;  // of the output folder; UINT64_MAX: not known
    // The share of diskFreeBytes that the old output's clearing gives back
    // before the run writes (0: none is cleared).
    uint64_t diskClearedBytes = 0;
};

struct RunEstimate {
    double partW = 0.0, partH = 0.0, partD = 0.0;  // mm, the part's box
    double areaW = 0.0, areaH = 0.0;               // mm, the hatched area of a layer
    double layers = 0.0;                           // layers of the run
    double passesPerLayer = 1.0;                   // main passes plus the clean layers' share
    double regionsPerLayer = 1.0;                  // region files of one pass
    double hatchMm = 0.0;                          // mm, hatch length of the whole run
    double polylines = 0.0;                        // of the whole run
    double files = 0.0;                            // output files
    double outputBytes = 0.0;                      // of the whole run
    double passTextBytes = 0.0;                    // text of one pass of one layer
    double peakBytes = 0.0;                        // the program's peak while it runs
    double seconds = 0.0;                          // of the whole run
    // The run's time by stage: the set-up before the first layer, and one
    // layer's section and passes (seconds = setUp + layers × (section + passes)).
    double setUpSeconds = 0.0;
    double sectionSeconds = 0.0;
    double passSeconds = 0.0;
    // Of passSeconds, the part its files take one by one (made, their
    // records kept, the run's catalogue written at its end): it goes no
    // faster on more than one processor.
    double passFileSeconds = 0.0;
    // A layer's section against the mean (sectionSeconds), at layers spread
    // evenly from the run's first to its last; empty: every layer alike.
    std::vector<double> sectionShape;
    double stockPoints = 0.0;  // points of the stock outline
};

// Stock outline points are kept to about this many by lengthening the
// densify step on large parts (StockOutline.cpp).
inline constexpr double kStockOutlinePoints = 20000.0;

// What the estimate knows of the part and the program besides the box.
struct EstimateContext {
    bool curved = true;  // some face is not a plane: the set-up meshes it
    // The densest face to mesh: a free-form face (B-spline, Bézier, swept)
    // is sampled most densely, a torus more than a sphere, cylinder or cone.
    enum class Mesh { Plain, Torus, FreeForm };
    Mesh mesh = Mesh::FreeForm;
    double baselineBytes = -1.0;  // the program's resident size now; < 0: read it
    // The part itself (world size), when known: a curved part's set-up is
    // then costed by its face mesh's own plan. Null: from the box alone.
    const TopoDS_Shape* shape = nullptr;
    // The part's convex hull in XY (mm, world, counter-clockwise); empty:
    // the box stands for it.
    Polygon2D outline;
    // Raised: the face mesh's plan stops at its next step (the figures are
    // then not to be used).
    const std::atomic<bool>* cancel = nullptr;
    // The machine's limits, when the caller judges the run by them: a run
    // its size alone already takes past them is costed by its box, without
    // the part's cut and face mesh plan (seconds on a huge part), and is
    // refused all the same. Null: the part is always costed.
    const RunLimits* limits = nullptr;
    // The processors' worth of time the machine gives the run's threads
    // beside its other work (RunProcessorsNow): the run's time follows it.
    // <= 0: not known, the time as its terms were measured.
    double processors = 0.0;
};

// The estimate's time as a run given `processors` takes it, its other
// figures unchanged; <= 0: as the terms have it.
RunEstimate RunEstimateAtProcessors(RunEstimate e, double processors);

// The processors' worth of time this process was given over a stretch of
// wall time: its threads' processor seconds and the wall seconds.
struct ProcessorSample {
    double busySeconds = 0.0;
    double wallSeconds = 0.0;
};

// Reads what this process is given from its making on: made just before
// the estimate, read just after it, it samples the machine with the run's
// own kind of work at no cost.
class ProcessorWatch {
public:
    ProcessorWatch();
    ProcessorSample Sample() const;

private:
    double busy0_ = 0.0, wall0_ = 0.0;
};

// How long a probe must spin after an estimate that sampled `estimate`
// (ms): none after an estimate that lasted long enough to tell, up to a
// quarter second after a short one.
int RunProbeMs(const ProcessorSample& estimate);

// The processors' worth a run started now can expect from what its process
// was given over its estimate and the probe after it: their processor
// seconds over their wall seconds together, up to the most a run on a busy
// machine is expected to keep; 0 when neither measured.
double RunProcessorsFrom(const ProcessorSample& estimate, const ProcessorSample& probe);

// What a run started now can expect, after an estimate that sampled
// `estimate` (nothing: a quarter second's probe alone); 0 when unknown.
double RunProcessorsNow(const ProcessorSample& estimate = {});

// A share this program was given a while before the estimate at hand: what
// an earlier estimate read (RunProcessorsFrom) or a whole run was given
// (its processor seconds over its wall seconds).
struct ShareReading {
    double processors = 0.0;  // <= 0: not known
    double ageSeconds = 0.0;  // s before the estimate at hand
};
// The machine's load averages (plat::LoadAverages; < 0: not known) and the
// processors this process may run on (0: not known).
struct LoadAverage {
    double one = -1.0, five = -1.0, fifteen = -1.0;
    int processors = 0;
};

// What a run started now can expect over its length, from a reading of now
// (RunProcessorsFrom; <= 0: none), this program's recent readings and the
// machine's load averages: the readings of the last quarter hour together,
// the newer weighing more, each by the time it makes a run take (a low one
// weighs more than a high one), no more than the busiest of the load
// averages leaves a run, and never past the most a run on a busy machine
// is expected to keep. With no earlier reading (the first click after the
// program starts) on a busy machine, what the load averages leave a run
// counts as one beside the moment's. Where the busiest load average leaves
// processors idle and no reading fell short of that most, a run is
// expected to get the processors its layers keep busy, up to those idle
// ones. 0 when nothing was read.
double RunProcessorsExpected(double now, const std::vector<ShareReading>& recent,
                             const LoadAverage& load);

// The estimate of a run over a part whose world box is given (mm).
RunEstimate EstimateGeomRun(double xMin, double xMax, double yMin, double yMax, double zMin,
                            double zMax, const EngravingParams& params,
                            const EstimateContext& context = {});

// The resident size of this process, bytes (0 when it cannot be read).
double ResidentBytes();

// What a run writing `files` output files holds for them until its end, bytes:
// their records (the list as grown, and the copy its sort in file order takes
// at the end) and the meta writer's buffer they are formatted through.
double RunFileCatalogueBytes(double files);

// The same for a part of the scene, from its cached world box. False when the
// part has no box (no shape).
bool EstimatePartRun(const SceneNode& node, const EngravingParams& params, RunEstimate& out);

// What the caller of a part's estimate may follow. On a large curved part
// the estimate takes seconds on a busy machine (most of it its face mesh's
// plan), so the operator's Cancel is looked at between its steps.
struct PartEstimateWatch {
    // Raised: the estimate stops at its next step and returns false, `out`
    // untouched.
    const std::atomic<bool>* cancel = nullptr;
    // Called on the estimating thread after each step (1: the box, 2: the
    // faces' kinds and the placed part, 3: the outline, 4: the figures
    // with the face mesh's plan).
    std::function<void(int step)> stepped;
    // The limits the run is judged by (EstimateContext::limits); null:
    // none.
    const RunLimits* limits = nullptr;
    // EstimateContext::processors.
    double processors = 0.0;
};
// The same, followed by `watch`: false also when its cancel stopped it.
bool EstimatePartRun(const SceneNode& node, const EngravingParams& params, RunEstimate& out,
                     const PartEstimateWatch& watch);

// A part's estimate with what it was made for: a run handed it checks these
// figures (the ones the operator was shown) instead of working them out
// again, when it runs the same part with the same record.
struct PartRunEstimate {
    RunEstimate estimate;
    std::string madeFor;  // PartRunEstimateKey of the part and record
};
// The part (its shape and placement) and the record an estimate was made for.
std::string PartRunEstimateKey(const SceneNode& node, const EngravingParams& params);
// EstimatePartRun's calls in this process so far.
uint64_t PartRunEstimatesMade();
// The faces and solids an estimate's counts have looked at in this process
// so far (each boxed and sorted by kind).
uint64_t EstimatePartsLookedAt();
// The faces an estimate's outline has sampled in this process so far.
uint64_t EstimateOutlineFacesSampled();

// The part's convex hull in XY, world mm, from a grid of samples over every
// face's parameter box (a trimmed face's box holds the face, so the hull
// holds it too) or a mesh face's nodes, grown a little about its centre for
// the chords between samples. Empty when nothing could be sampled, or when
// `cancel` (may be null) rose: it is looked at before each face, as a
// compound of thousands takes a good part of a second.
Polygon2D EstimatePartOutline(const TopoDS_Shape& shape, const gp_Trsf& placement,
                              const std::atomic<bool>* cancel = nullptr);

// Which limit a run passes first, if any.
enum class RunLimit { None, Memory, Disk };
RunLimit RunEstimateLimit(const RunEstimate& e, const RunLimits& limits);

// The operator's words: what the run would take and why it does not start;
// empty when it fits.
std::wstring RunEstimateRefusal(const RunEstimate& e, const RunLimits& limits);
// One line for the progress box: layers, regions, output, memory, time.
std::wstring RunEstimateSummary(const RunEstimate& e);
// The size of the part as the operator reads it ("12.5 m × 12.5 m × 5 m").
std::wstring RunEstimatePartSize(const RunEstimate& e);

// Free bytes for the output folder (its nearest existing parent);
// UINT64_MAX when it cannot be told.
uint64_t FreeDiskBytes(const std::wstring& folder);

// Numbers in the operator's words: "10,000", "40 GB", "3.9 km", "約 2 小時".
std::wstring FormatCount(double n);
std::wstring FormatBytes(double bytes);
// A figure past a limit and the limit, told apart where the usual rounding
// would print them alike.
std::pair<std::wstring, std::wstring> FormatBytesPastLimit(double bytes, double limit);
std::wstring FormatLength(double mm);
std::wstring FormatSeconds(double s);
