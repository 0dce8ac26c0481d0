#pragma once
// Geometry-mode hatch writers: one layer of the 3D-forming pipeline, one hatch
// pass (or clean layer), as DXF R12 toolpath files.
//
// In: the layer's BoundarySet, the pass's hatch angle, spacing, shortest
// segment, direction, and the way the layer is divided for the galvo field.
// Out: parallel straight hatch lines clipped by ClipScanLine, each kept
// stretch written as one two-vertex polyline, into
//  - one file for the whole layer (WriteHatchLayer), world coordinates;
//  - one file per Voronoi region (WriteVoronoiRegionHatch), coordinates
//    relative to the region centre, thin regions redirected into their merge
//    target, optionally renumbered into travel order;
//  - one file per band cell (WriteBandHatch), coordinates relative to the
//    cell centre, the seams between cells moved per line by a hash.
//
// Lines for a hatch angle θ run along (cos θ, sin θ) on the grid of normal
// offsets u = offMin + g·spacing of the layer's HatchFrame (margin = spacing).
//
// Results: the number of polylines written, 0 when there is nothing to do,
// kHatchWriteFailed when the names do not match the cells or a file could not
// be created or fully written. On that failure every file the call wrote is
// removed again, so a failed pass leaves no partial output behind.
//
// Threads: the region writers compute lines and region texts in OpenMP loops
// into per-line and per-region slots and assemble them in line order, so the
// files are byte-identical at any thread count. Progress is reported on the
// calling thread only. An allocation failure inside a parallel loop is
// carried out of the loop and rethrown to the caller after it.
#if defined(wxVERSION_NUMBER) && defined(ORVO_CORE_BUILD)
#error "engraving/geomcore is a core library: no wx here"
#endif

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engraving/geomcore/BoundaryProvider.h"
#include "engraving/toolkit/BandLayout.h"
#include "engraving/toolkit/DxfTextBuffer.h"
#include "engraving/toolkit/Polygon2D.h"
#include "engraving/toolkit/VoronoiPartition.h"

// Fraction 0.0 .. 1.0 of one writer call; may be empty.
using HatchProgressFn = std::function<void(double fraction)>;

// A names list that does not fit the cells, or a file that could not be
// created or fully written.
inline constexpr int32_t kHatchWriteFailed = -1;

// Milliseconds spent by one Voronoi writer call, added to the caller's totals.
struct VoronoiHatchTiming {
    uint64_t collectMs = 0;  // line pieces (split among cells, clip)
    uint64_t emitMs = 0;     // gathering per region and building the texts
    uint64_t writeMs = 0;    // writing the files
};

// How the lines of one hatch pass are laid and written; shared by every writer.
struct HatchPass {
    bool subtractive = false;  // machine mode 1: ClipScanLine's inside rule
    double z = 0.0;            // mm, the Z of every vertex
    double angle = 0.0;        // degrees, counter-clockwise from +X
    double spacing = 0.0;      // mm between lines
    double minLen = 0.0;       // mm, shorter stretches are not written
    bool serpentine = false;   // every other line runs backwards
    // The run's cancel flag (may be null): a writer looks at it between
    // chunks of lines and ends the pass early, with what it wrote so far.
    const std::atomic<bool>* cancel = nullptr;
    bool Cancelled() const { return cancel != nullptr && cancel->load(); }
};

// How a region writer shares a line among neighbouring regions.
struct RegionSeams {
    double jitter = 0.0;   // mm, border shift amplitude
    double overlap = 0.0;  // mm between neighbouring pieces (negative: a gap)
};

// Everything a Voronoi region writer call needs besides the layer, the cells
// and the names.
struct VoronoiHatchJob {
    HatchPass pass;
    RegionSeams seams;
    int32_t seed = 1;  // the pass's seed (first pass of the run is 1)
    int32_t sortMode =
        0;  // travel order of renumbered regions: 1 row bands, else nearest neighbour
    HatchProgressFn progress;
};

// Optional outputs of the Voronoi writer (each may be null).
struct VoronoiHatchResults {
    std::vector<Point2D>* centres = nullptr;   // per cell, see WriteVoronoiRegionHatch
    VoronoiHatchTiming* timing = nullptr;      // added to
    std::vector<int32_t>* renumber = nullptr;  // per cell, its region number or 0
};

// Everything a band writer call needs besides the layer, the cells and the names.
struct BandHatchJob {
    HatchPass pass;
    RegionSeams seams;
    HatchProgressFn progress;
};

// The whole layer into one file at `path` through the caller's textBuffer
// (flushed to disk whenever it holds kDxfFlushBytes). No file is left when
// nothing was written. outCx/outCy (may be null) receive the centre of the
// written coordinates (mm, world) when something was written.
int32_t WriteHatchLayer(const BoundarySet& set, const HatchPass& pass, const std::wstring& path,
                        DxfTextBuffer& textBuffer, const HatchProgressFn& progress, double* outCx,
                        double* outCy);

// The whole layer's text as WriteHatchLayer would write it (header,
// polylines, end), built in memory for a caller that writes it later; text
// is empty when no polyline results. `out` is overwritten, its buffer kept.
// Safe on any thread with its own `out`.
struct HatchLayerText {
    std::string text;
    int64_t polylines = 0;
    size_t skipped = 0;  // polylines the number format refused
    double minX = 1e30, maxX = -1e30, minY = 1e30, maxY = -1e30;  // mm, written coordinates
};
void BuildHatchLayerText(const BoundarySet& set, const HatchPass& pass, HatchLayerText& out);
// Writes a built text with polylines to `path` exactly as WriteHatchLayer
// would have: the same result and centre. A text without polylines writes
// nothing and returns 0 (WriteHatchLayer itself then handles the name).
int32_t WriteHatchLayerText(const HatchLayerText& layer, const std::wstring& path, double* outCx,
                            double* outCy);

// One file per Voronoi cell; names[k] is the file of cell k (or, with
// renumber, of the k-th written region in travel order). Stretches of a cell
// whose mergeTarget is a valid index go to that cell's file. centres receives
// per cell the centre of its written coordinates relative to the cell centre
// ((0, 0) when none). renumber receives per cell its 1-based region number in
// travel order, 0 when it wrote nothing; without renumber cell k is written
// to names[k] and the file of a cell without polylines is deleted.
int32_t WriteVoronoiRegionHatch(const BoundarySet& set, const std::vector<VoronoiCell>& cells,
                                const std::vector<std::wstring>& names, const VoronoiHatchJob& job,
                                const VoronoiHatchResults& results = {});

// One file per band cell (names[k] for cell k; the file of a cell without
// polylines is deleted). Cell rectangles are centred at the set's bounds
// centre + the cell centre. The seams between cells move per line by a hash
// of the line's number and the side (outer sides never move), so they need
// no seed. centres (may be null) as above, relative to the cell's world centre.
int32_t WriteBandHatch(const BoundarySet& set, const std::vector<BandCell>& cells,
                       const std::vector<std::wstring>& names, const BandHatchJob& job,
                       std::vector<Point2D>* centres);

// How many of the band cells (placed as WriteBandHatch places them) the
// set's hatch reaches: those whose rectangle, grown by `reach` mm on every
// side (the seams' jitter and half their overlap), meets the area inside
// the set's polygons by the even-odd rule. These are the cells a pass
// writes files for, bar a cell that only the moved seams would reach on
// lines that happen not to move them that far; the others of the grid
// cover the bounding square's corners and the part's holes.
int32_t BandCellsReached(const BoundarySet& set, const std::vector<BandCell>& cells, double reach);
