#pragma once
// The writers that turn one hatch angle over a depth grid into DXF R12 files:
// one file for the whole grid or one band cell (WriteGridHatchLayer), one
// file per band cell (WriteGridHatchBands) and one file per Voronoi region
// (WriteGridHatchRegions), the last two through WriteGridHatchRegion.
//
// Lines come from one hatch frame over the whole grid (centred frame, X from
// −sizeX/2 to +sizeX/2, Y likewise), so lines of one angle and spacing lie
// on the same positions in every file. Region and band pieces meet without a
// gap; neighbours overlap by `overlap` and their shared seams are moved by a
// hashed jitter per line, the same for both sides.
//
// Every open, write, close and removal is checked: a writer that cannot
// complete a file removes the partial file, names it in `failedFile` and
// returns kTexWriteFailed. Segments are computed in parallel over lines and
// files are written in fixed order, so the output does not depend on the
// number of threads.
#include <cstdint>
#include <string>
#include <vector>

#include "document/DepthGrid.h"
#include "engraving/texcore/TexHatchLines.h"
#include "engraving/toolkit/BandLayout.h"
#include "engraving/toolkit/DxfTextBuffer.h"
#include "engraving/toolkit/HatchLines.h"
#include "engraving/toolkit/VoronoiPartition.h"

inline constexpr int64_t kTexWriteFailed = -1;

// One hatch of one layer: angle (degrees), spacing, shortest span and hatch
// step (mm), every second line reversed, seam overlap and jitter (mm) and the
// seam seed.
struct GridHatchSettings {
    double angle = 0.0;
    double spacing = 0.1;
    double minLen = 0.0;
    double step = 0.5;
    bool bidirectional = false;
    double overlap = 0.0;
    double jitter = 0.0;
    int32_t seed = 0;
};

// The layer being hatched: the grid with its mask and depth buffers (at
// least width × height entries each, else nothing is written).
struct GridHatchLayer {
    const DepthGrid* grid = nullptr;
    const std::vector<uint8_t>* mask = nullptr;
    const std::vector<float>* depth = nullptr;
};

// What a single-file write reports besides its polyline count.
struct HatchFileOutput {
    bool hasBox = false;
    Point2D boxCentre;        // centre of the written vertices' box
    std::wstring failedFile;  // set when the write failed
};

// What a region write reports: per region the box centre ((0, 0) when
// nothing was written) and the polyline count, and the file that failed.
struct HatchRegionsOutput {
    std::vector<Point2D> boxCentres;
    std::vector<int64_t> counts;
    std::wstring failedFile;
};

// One piece of one line for one region: the line in cell coordinates, the
// parameter range and the direction.
struct GridLineSegment {
    int32_t region = 0;
    double x0 = 0.0, y0 = 0.0, dx = 0.0, dy = 0.0;
    double t0 = 0.0, t1 = 0.0;
    bool reverse = false;
};

// Whole grid (cell null) or one band cell into `path` through the shared
// buffer. Vertices are relative to the cell's centre, or in the grid's
// centred frame. Returns the polylines written (the file is removed when
// there are none) or kTexWriteFailed.
int64_t WriteGridHatchLayer(const GridHatchLayer& layer, const std::wstring& path,
                            DxfTextBuffer& buffer, const GridHatchSettings& hatch,
                            const BandCell* cell, HatchFileOutput& out);

// One file per band cell (paths[k] for cells[k]).
int64_t WriteGridHatchBands(const GridHatchLayer& layer, const std::vector<std::wstring>& paths,
                            const std::vector<BandCell>& cells, const GridHatchSettings& hatch,
                            HatchRegionsOutput& out);

// One file per Voronoi region (paths[k] for regions[k]); regions in world
// coordinates. Lines of a region merged into another go to that one.
int64_t WriteGridHatchRegions(const GridHatchLayer& layer, const std::vector<std::wstring>& paths,
                              const std::vector<VoronoiCell>& regions,
                              const GridHatchSettings& hatch, HatchRegionsOutput& out);

// Writes the segments (one list per line, in line order) into one file per
// region, vertices relative to the region's centre; regions without a
// polyline lose any file of their name.
int64_t WriteGridHatchRegion(const GridHatchLayer& layer, const std::vector<Point2D>& centres,
                             const std::vector<std::vector<GridLineSegment>>& lines,
                             const std::vector<std::wstring>& paths, const GridHatchSettings& hatch,
                             HatchRegionsOutput& out);

// The seam shift of one edge on one line: in [−jitter, +jitter).
double GridSeamJitter(uint32_t lineKey, uint32_t edgeKey, double jitter);

// A piece of one line for one band cell (index into the cell list).
struct BandLinePiece {
    int32_t cell = 0;
    double t0 = 0.0, t1 = 0.0;
};

// The pieces of the line P→Q (centred frame, mm) over plain band cells: each
// cell's rectangle with jittered inner edges (line key lineKey), pieces in
// line order meeting without gap, inner boundaries widened by the overlap
// (each side by at most half its neighbour), outer ends run on over marked
// cells of the layer.
void PlainBandLinePieces(const GridHatchLayer& layer, const std::vector<BandCell>& cells, double px,
                         double py, double qx, double qy, uint32_t lineKey,
                         const GridHatchSettings& hatch, std::vector<BandLinePiece>& pieces);

// Overlap between the split pieces of one line (t units, line length L mm):
// every boundary between piece j and j + 1 whose piece j is not marked as a
// gap is widened by overlap / 2 on each side. The line's outer ends stay.
void WidenSplitSeams(std::vector<LinePiece>& pieces, double overlap, double L);
