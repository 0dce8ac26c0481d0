#pragma once
// Dot layers: single laser points scattered evenly but without a regular
// pattern over a part's top surface.
//
// In: a rectangle to fill (mm), a minimum spacing or a wanted count, a seed,
// and optionally a height grid of the top surface. Out: Poisson-disk dots
// (no two closer than rMin) carrying the surface height, ordered along a
// Hilbert curve for short galvo travel, written as POINT files, one per
// region (Voronoi cell, band cell, or the whole layer).
//
// Sizes and counts are computed in 64 bits and capped: a layer of more than
// kMaxDotsPerLayer dots or a background grid of more than kMaxPoissonCells
// cells is refused (no dots, a DBG record), never allocated or overflowed.
#include <cstdint>
#include <string>
#include <vector>

#include "document/DepthGrid.h"
#include "engraving/toolkit/BandLayout.h"
#include "engraving/toolkit/DxfPointFile.h"
#include "engraving/toolkit/RegionFiles.h"
#include "engraving/toolkit/VoronoiPartition.h"

class TopoDS_Shape;

inline constexpr int64_t kMaxDotsPerLayer = 16000000;
inline constexpr int64_t kMaxPoissonCells = 16000000;

// Top height raster of a part: row-major (row × gridW + column), row 0 at the
// high-Y edge, column 0 at the low-X edge, covering sizeX × sizeY mm centred
// at (centreX, centreY); the outermost cell centres lie on the edges. The
// heights belong to the caller; this is a view.
struct HeightGrid {
    static constexpr int32_t kSize = 512;    // cells per side built by the drivers
    static constexpr float kEmpty = -1e38f;  // a cell without surface

    const float* heights = nullptr;
    int32_t gridW = 0, gridH = 0;         // cells
    double sizeX = 0.0, sizeY = 0.0;      // mm, world size
    double centreX = 0.0, centreY = 0.0;  // mm, world centre

    // Height (mm) of the cell nearest to (x, y); 0.0 outside the grid, over
    // an empty cell, or for an unusable grid.
    double Sample(double x, double y) const;
};

// Rasterises the top surface of the shape's existing triangulations (the
// caller meshes first) into `grid` (resized to gridW × gridH, empty cells
// kEmpty): per cell the highest point of the part above its centre. Faces
// carry their full location as the face explorer composes it. Returns false
// for an unusable rectangle or grid size (grid left all empty).
bool BuildTopHeightGrid(const TopoDS_Shape& shape, double cx, double cy, double W, double H,
                        int32_t gridW, int32_t gridH, std::vector<float>& grid);

// The driver's dot count: max(1, trunc(density × W × H)) when density > 1e-9,
// else `count`; 0 unless enabled. Computed in 64 bits; -1 when the result is
// above kMaxDotsPerLayer or not a finite number (the caller refuses the run).
int64_t DotCountFor(bool enabled, double density, double areaW, double areaH, int32_t count);

// Bridson's Poisson-disk sampling of the rectangle (areaW × areaH centred at
// (areaCx, areaCy), mm) up to `count` dots no closer than rMin (mm; <= 1e-9:
// sqrt(2·W·H / count)). z of each dot from the height grid (taken to be
// centred at the area centre; heights may be null). Deterministic for the
// same inputs; seed 0 acts as 0x12345678. Returns the number of dots; 0 for
// an empty area, count < 1, or a refused size (logged).
int32_t GeneratePoissonDots(double areaW, double areaH, double areaCx, double areaCy, double rMin,
                            int32_t count, uint32_t seed, const float* heights, int32_t gridW,
                            int32_t gridH, double gridSizeX, double gridSizeY,
                            std::vector<DotPoint>& dots);

// Reorders the dots along a 65536 × 65536 Hilbert curve laid over the
// rectangle (x0, y0, w, h); equal indices keep their order. Fewer than two
// dots or a rectangle thinner than 1e-12 mm leave the order unchanged.
void SortDotsHilbert(std::vector<DotPoint>& dots, double x0, double y0, double w, double h);

// "layer_%03d_pass_1_region_%03d.dxf" of one dot layer.
std::wstring DotRegionFileName(const std::wstring& folder, int32_t layer, int32_t region);

// Writes one dot layer (layer number `layer`, always pass 1) into region
// files: by Voronoi cells of pass gpi (thin cells' dots go to their merge
// target), by band cells (a dot within the overlap goes into every cell it
// reaches), or, with neither, as the whole-layer file plus its region-001
// copy. Region files are compacted (RegionFiles.h) with their keys in
// `renumber`. With no dots at all the whole-layer branch removes the old
// whole file and every region file of the layer. centreOut (two doubles, or
// null) receives the centre of the dots' box in the whole-layer branch.
// Returns Ok, NothingToWrite when no dot was written, or the first failure to
// write a file (the others are still written).
DxfWriteResult WriteDotLayerRegions(const std::vector<DotPoint>& dots, const std::wstring& folder,
                                    DxfTextBuffer& buffer, int32_t layer, int32_t gpi,
                                    const DepthGrid& grid, bool voronoi, bool band,
                                    PartitionContext& partition, uint32_t seed,
                                    const BandLayout& bands, int32_t sortMode,
                                    std::vector<VoronoiCell>& cells,
                                    std::vector<BandCell>& bandCells, RegionRenumberMap& renumber,
                                    double* centreOut);

// The work-area centre of a depth grid (mm): its centre, or, when it carries
// mapped per-cell world positions, the centre of their extent over the
// non-empty cells.
Point2D DepthGridWorkCentre(const DepthGrid& grid);
