#pragma once
// Voronoi partition of a layer's work area into regions whose borders move
// from pass to pass.
//
// In: once per layer the work area (size and world centre, mm), the scan field
// size, the requested region count and an optional clip outline (Setup); per
// pass the global pass index gpi and the base seed.
// Out: the pass's VoronoiCells in travel order, small cells pointing at the
// neighbour that absorbs them, and running PartitionStats.
//
// With a valid scan field the region partitioner (RegionPartitioner.h) does
// the work; otherwise a simpler Voronoi tessellation of random seeds, relaxed
// by Lloyd steps on a 128 × 128 mask, stands in.
//
// Threads: after Setup and EnableThinMerge the context is read-only. The
// const VoronoiPhase overload may run on many threads at once; it returns the
// pass's statistics instead of adding them, and the caller adds them with
// AddStats on its own thread in batch order, so the totals (including the
// floating-point area) do not depend on the thread count. VoronoiPhaseBatch
// does exactly that for a list of keys.
#include <cstdint>
#include <vector>

#include "engraving/toolkit/Polygon2D.h"
#include "engraving/toolkit/RegionPartitioner.h"

// Most regions a request may ask for; larger requests are reduced to this.
inline constexpr int32_t kMaxRequestedRegions = 64;
// Most regions the automatic count (area / scan field) may come to; an area
// that needs more is refused (PartitionStatus::TooManyRegions).
inline constexpr int32_t kMaxAutoRegions = 16384;

// Outcome of Setup and of a phase. Anything but Ok means no partition: the
// drivers report it as an error rather than engrave without regions.
enum class PartitionStatus : int32_t {
    Ok = 0,
    TooManyRegions = 1,  // the automatic region count passes kMaxAutoRegions
    TooManySeeds = 2,    // the domain could need more than kMaxPartitionSeeds seeds
    InvalidArea = 3,     // area, centre or clip outline not finite
    OutOfMemory = 4,     // a phase could not allocate its cells
};
const char* PartitionStatusName(PartitionStatus status);  // "Ok", "TooManyRegions" ...

// Counters of the small-cell step; also the keys of the "Partition.SmallCells" log entry.
struct PartitionStats {
    int32_t phases = 0;               // phases that ran the small-cell step
    int32_t small = 0;                // small cells found
    int32_t merged = 0;               // small cells given a merge target
    int32_t standalone = 0;           // small cells left alone
    double standaloneArea_mm2 = 0.0;  // mm², total area of the standalone cells
    int32_t smallPerPhaseMax = 0;     // most small cells in one phase

    // Sums the counts and the area; keeps the larger smallPerPhaseMax.
    void Add(const PartitionStats& other);
};

struct CellBounds {
    double minX = 0.0, maxX = 0.0, minY = 0.0, maxY = 0.0;  // mm, world
};

// One region of one pass.
struct VoronoiCell {
    int32_t index = 0;          // position in travel order, 0-based
    double cx = 0.0, cy = 0.0;  // mm, world centre
    double halfW = 0.0;         // mm, half the outline's box width
    double halfH = 0.0;         // mm, half the outline's box height
    CellBounds bounds;          // box of the outline
    Polygon2D outline;          // the region's outline (counter-clockwise)
    int32_t mergeTarget = -1;   // index of the cell that absorbs this small cell, or -1
    CellBounds mergedBounds;  // box grown by every cell merged into this one (zero on the fallback)
    int32_t mergedCount = 0;  // cells merged into this one
    Point2D seed;             // generator; geometry goes to the cell of the nearest seed
};

class PartitionContext {
public:
    double areaW = 0.0, areaH = 0.0;      // mm, work area size
    double centreX = 0.0, centreY = 0.0;  // mm, world centre of the work area
    double scanW = 0.0, scanH = 0.0;      // mm, scan field size
    bool autoCount = false;               // nRegions was derived from the area
    int32_t nRegions = 4;                 // region count (fallback seeds; "n_regions" of the meta)
    int32_t lloydIter = 30;               // most Lloyd iterations of the fallback
    double seedJitter = 0.35;  // fallback seed jitter, fraction of half the mean seed spacing
    int32_t sortMode = 0;      // 1 row-band order, any other value nearest neighbour
    bool thinMerge = false;    // thin border cells are merged
    double thinRatio = 0.35;   // area ratio of a thin cell
    PartitionStats stats;
    Polygon2D clip;  // the clip outline given to Setup (empty unless it had >= 3 points)
    RegionPartitioner partitioner;
    bool partitionerReady = false;
    PartitionStatus setupStatus = PartitionStatus::Ok;  // what the last Setup found

    PartitionContext() = default;

    // Fills the context for one layer area. `clip` may be null or hold fewer
    // than 3 points (then the area rectangle is the domain). Returns Ok, or
    // why the area cannot be partitioned; a refused context is not valid and
    // its phases yield no cells.
    PartitionStatus Setup(double areaWidth, double areaHeight, double centreXmm, double centreYmm,
                          double scanWidth, double scanHeight, int32_t lloydIterations,
                          int32_t nRegionsRequest, double seedJitterFraction, int32_t sort,
                          const Polygon2D* clipOutline);

    // Area > 0, at least one region, and Setup did not refuse the area.
    bool IsValid() const;

    // Turns on the merging of thin border cells; a ratio outside (0, 1) stores 0.35.
    void EnableThinMerge(double ratio);

    // Replaces `cells` with the ordered cells of pass gpi and adds the pass's
    // statistics to `stats` under a lock, so concurrent calls on one context
    // are safe; for totals that do not depend on the thread count use the
    // const overload or VoronoiPhaseBatch.
    PartitionStatus VoronoiPhase(int32_t gpi, uint32_t seed, std::vector<VoronoiCell>& cells);

    // Thread-safe form: reads the context only and writes the pass's own
    // statistics to `phaseStats` (zeroed first). Never throws; an allocation
    // failure gives OutOfMemory and no cells.
    PartitionStatus VoronoiPhase(int32_t gpi, uint32_t seed, std::vector<VoronoiCell>& cells,
                                 PartitionStats& phaseStats) const;

    // Adds one pass's statistics (calling thread, in the order of the passes).
    // Locked, so a stray concurrent caller cannot lose counts.
    void AddStats(const PartitionStats& phaseStats);

    // Computes the passes of `keys` in one OpenMP loop (dynamic schedule, one
    // key per iteration) into results[i], then adds their statistics in key
    // order. A key listed twice is computed and counted twice. Returns the
    // first failure in key order, else Ok.
    PartitionStatus VoronoiPhaseBatch(const std::vector<int32_t>& keys, uint32_t seed,
                                      std::vector<std::vector<VoronoiCell>>& results);

    PartitionStats& Stats() { return stats; }
    const PartitionStats& Stats() const { return stats; }

    // Small-cell step of the normal path: flags small cells, picks their merge
    // targets and counts into `phaseStats`.
    void SmallCellMerge(std::vector<VoronoiCell>& cells, PartitionStats& phaseStats) const;

private:
    void NormalPhase(int32_t gpi, uint32_t seed, std::vector<VoronoiCell>& cells,
                     PartitionStats& phaseStats) const;
    void FallbackPhase(int32_t gpi, uint32_t seed, std::vector<VoronoiCell>& cells) const;
    // Travel order; M is the count the row bands are derived from.
    void OrderCells(std::vector<VoronoiCell>& cells, double M) const;
};
