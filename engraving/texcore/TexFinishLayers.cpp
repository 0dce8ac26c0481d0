// The phases after the layers: dot layers of Poisson-disk points over the
// textured surface, and polish passes over the surface the deepest layers
// leave.
#include <algorithm>
#include <cmath>
#include <functional>
#include <filesystem>
#include <system_error>

#include "document/SceneNode.h"
#include "engraving/texcore/TexCoreRun.h"
#include "engraving/toolkit/DotLayers.h"
#include "engraving/toolkit/DxfFileNames.h"
#include "log/OrvoLogService.h"
#include "log/ResString.h"
#include "platform/Paths.h"
#include "platform/WinFormat.h"

namespace {

// Adds the finishing work to a run whose layers are already cut. Dot layers turn the grey image
// into depths, choose a domain for the dots, scatter seeded points in it, keep those that land on
// the surface and write them under layer numbers after the cut ones. Polishing rebases a copy of
// the grid to the polish plane, samples it once, picks one set of regions and hatches it pass by
// pass. It needs polishZ and layersDone to be set beforehand. Both phases stop between rounds on a
// cancel, and a failed write marks the run as failed for the caller to test.
int32_t PenAt(const std::vector<int32_t>& pens, int64_t k) {
    if (pens.empty()) return 1;
    return pens[static_cast<size_t>(k % static_cast<int64_t>(pens.size()))];
}

// Turns a computed dot count into a whole number by cutting off the fraction, so 12.9 becomes 12.
// The negated test also sends NaN to 0, and the cap is applied before the cast because converting
// a double beyond the int32 range is undefined.
int32_t ClampCount(double v) {
    if (!(v > 0.0)) return 0;
    return v >= static_cast<double>(kMaxDotsPerLayer) ? static_cast<int32_t>(kMaxDotsPerLayer)
                                                      : static_cast<int32_t>(v);
}

// One hook for the whole process, created on first use and returned by reference so that the
// setter can replace it. An empty function means the normal copy.
std::function<bool(DepthGrid&, const DepthGrid&)>& PolishCopyHook() {
    static std::function<bool(DepthGrid&, const DepthGrid&)> hook;
    return hook;
}

}  // namespace

void SetPolishGridCopyForTest(std::function<bool(DepthGrid&, const DepthGrid&)> copy) {
    PolishCopyHook() = std::move(copy);
}

bool IsBelowDepthThreshold(const DepthGrid& g, const std::vector<float>* depth, double threshold,
                           double x, double y) {
    // A grid without extent has no cell to look up, and the divisions below would be by zero.
    if (!(g.sizeX != 0.0) || !(g.sizeY != 0.0)) return true;
    // Samples sit on the borders, so width - 1 steps span sizeX, and the added 0.5 makes the later
    // truncation pick the nearest sample. With 11 columns over 10 mm around 0, x = -5 gives 0.5
    // and column 0, x = 5 gives 10.5 and column 10, and x = 5.6 gives 11.1, which is outside.
    const double cf = ((x - g.centreX) / g.sizeX + 0.5) * (g.width - 1) + 0.5;
    if (!(cf >= 0.0) || cf >= g.width) return true;
    // Rows count downwards from the largest y, hence the reversed sign. The negated comparison
    // also rejects NaN.
    const double rf = (0.5 - (y - g.centreY) / g.sizeY) * (g.height - 1) + 0.5;
    if (!(rf >= 0.0) || rf >= g.height) return true;
    // Without depths, being inside the grid is enough.
    if (depth == nullptr || depth->empty()) return false;
    const size_t k = static_cast<size_t>(static_cast<int32_t>(rf)) * g.width +
                     static_cast<size_t>(static_cast<int32_t>(cf));
    if (k >= depth->size()) return true;
    // A cell exactly at the threshold is not below it.
    return threshold > (*depth)[k];
}

TexDotDomain ComputeTexDotDomain(const TexRunContext& run, const std::vector<float>& depth) {
    const EngravingParams& P = *run.params;
    const DepthGrid& g = run.Grid();
    TexDotDomain d;
    // First estimate from the flat working area: 0.5 dots per mm² on 40 by 20 mm gives 400. A
    // density always yields at least one dot. The surface and lookup domains replace this figure
    // by one for their own area.
    d.count = P.dotDensity > 1e-9 ? std::max(1, ClampCount(P.dotDensity * run.effW * run.effH))
                                  : P.dotCount;
    // The surface domain needs a position for the cells in both axes and no cylinder wrap. Other
    // mapped grids need the XY lookup, and if that cannot be built the mode stays plain.
    if (g.mapped && !g.cylinderWrap && !g.posX.empty() && !g.posY.empty()) {
        d.mode = TexDotDomain::Surface;
    } else if (g.mapped) {
        if (!depth.empty() && g.BuildXYLookup(d.lookup, depth)) {
            d.mode = TexDotDomain::Lookup;
        } else {
            OrvoLogService::Instance().Op("Engraving", "DotDomain", false, LoadResString(45053),
                                          "{}");
        }
    }
    const int32_t W = g.width, H = g.height;
    if (d.mode == TexDotDomain::Surface) {
        // The spacing between samples: 101 columns over 50 mm are 0.5 mm apart. A single column or
        // row would divide by zero, so it is given the full extent instead.
        const double cellX = g.sizeX / std::max(W - 1, 1);
        const double cellY = H > 1 ? g.sizeY / (H - 1) : g.sizeY;
        int64_t covered = 0;
        // Counts the cells that have a depth; the marker for empty cells lies below this limit.
        for (float v : depth) covered += v > -1e37f ? 1 : 0;
        const double coveredArea = static_cast<double>(covered) * cellX * cellY;
        double S = 0.0;
        auto idx = [W](int32_t c, int32_t r) { return static_cast<size_t>(r) * W + c; };
        // Sums the true surface area. Only inner cells with four filled neighbours count, because
        // the slope is taken from the neighbours on both sides.
        for (int32_t r = 1; r + 1 < H; ++r)
            for (int32_t c = 1; c + 1 < W; ++c) {
                const size_t k = idx(c, r), kl = idx(c - 1, r), kr = idx(c + 1, r),
                             ku = idx(c, r - 1), kd = idx(c, r + 1);
                if (g.heights[k] == EmptyHeight || g.heights[kl] == EmptyHeight ||
                    g.heights[kr] == EmptyHeight || g.heights[ku] == EmptyHeight ||
                    g.heights[kd] == EmptyHeight)
                    continue;
                // Half the difference between the right and left neighbours is the surface step
                // across one cell, and b below is the same down the rows. The length of their
                // cross product is the cell's area. On 0.5 mm cells that climb 0.5 mm per column,
                // a is (0.5, 0, 0.5) and b is (0, -0.5, 0), which gives about 0.354 mm² against
                // 0.25 for a flat cell.
                const double ax = (g.posX[kr] - g.posX[kl]) / 2, ay = (g.posY[kr] - g.posY[kl]) / 2,
                             az = (double(g.heights[kr]) - g.heights[kl]) / 2;
                const double bx = (g.posX[kd] - g.posX[ku]) / 2, by = (g.posY[kd] - g.posY[ku]) / 2,
                             bz = (double(g.heights[kd]) - g.heights[ku]) / 2;
                const double cx = ay * bz - az * by, cy = az * bx - ax * bz, cz = ax * by - ay * bx;
                S += std::sqrt(cx * cx + cy * cy + cz * cz);
            }
        d.w = g.sizeX;
        d.h = g.sizeY;
        d.cx = g.centreX;
        d.cy = g.centreY;
        // The number of dots follows the real surface, so slopes get their share, while the
        // spacing below uses the flat covered area, because the points are scattered in the grid's
        // flat frame.
        if (P.dotDensity > 1e-9) d.count = std::max(1, ClampCount(P.dotDensity * S));
        d.area = coveredArea > 1e-9 ? coveredArea : g.sizeX * g.sizeY;
    } else if (d.mode == TexDotDomain::Lookup) {
        d.w = d.lookup.maxX - d.lookup.minX;
        d.h = d.lookup.maxY - d.lookup.minY;
        d.cx = (d.lookup.minX + d.lookup.maxX) / 2;
        d.cy = (d.lookup.minY + d.lookup.maxY) / 2;
        if (P.dotDensity > 1e-9) d.count = std::max(1, ClampCount(P.dotDensity * d.w * d.h));
        d.area = d.w * d.h;
    } else {
        d.w = run.effW;
        d.h = run.effH;
        d.cx = g.centreX;
        d.cy = g.centreY;
        d.area = run.effW * run.effH;
    }
    // For 800 mm² and 400 dots the radius is the square root of 4, i.e. 2 mm. The lower limit of 1
    // protects the division when the count is 0.
    d.radius = std::sqrt(2 * d.area / std::max(d.count, 1));
    return d;
}

void RunTexDotLayers(TexRunContext& run) {
    const EngravingParams& P = *run.params;
    if (!P.dotEnabled) return;
    const DepthGrid& g = run.Grid();
    // A cheap estimate that serves only to leave before the depths are computed; the count in use
    // comes from the domain.
    const int32_t first = P.dotDensity > 1e-9
                              ? std::max(1, ClampCount(P.dotDensity * run.effW * run.effH))
                              : P.dotCount;
    if (P.dotLayers <= 0 || first <= 0 || !run.writeDxf) return;
    std::vector<float> depth;
    g.GrayToDepth(run.layers, run.layerH, run.invert, depth);
    // A null pointer stands for "no depths" in the tests below.
    const std::vector<float>* depthPtr = depth.empty() ? nullptr : &depth;
    TexDotDomain d = ComputeTexDotDomain(run, depth);
    const XYDepthLookup& lookup = d.lookup;
    const int32_t count = d.count;
    const int32_t W = g.width, H = g.height;
    const double radius = d.radius;
    const int32_t layers = run.layers, hc = run.hatchCount;
    std::vector<DotPoint> dots, kept;
    for (int32_t k = 0; k < P.dotLayers; ++k) {
        if (run.Cancelled()) break;
        // Progress continues after the hatch passes. With 2 passes on 10 layers and 5 dot layers
        // the total is 25, so the first dot layer reports 80 percent and the last one 96.
        const int64_t divisor =
            static_cast<int64_t>(P.dotLayers) + static_cast<int64_t>(hc) * layers;
        const int64_t pct =
            divisor < 1 ? 99 : (static_cast<int64_t>(hc) * layers + k) * 100 / divisor;
        run.Progress(layers + k + 1, layers + P.dotLayers, 1, 1, pct, 0, 1);
        // The point seed depends on k alone, not on the run's seed, and differs from one dot layer
        // to the next; for k = 0 it comes out as 8. The run's seed is used further down, when the
        // dots are split into regions.
        const uint32_t seed = (static_cast<uint32_t>(k + 1) * 0x9E3779B1u) ^ 0x9E3779B9u;
        dots.clear();
        // In lookup mode the points lie in world XY, where the depth array with its W by H layout
        // does not apply. The depths are left out there and the height is fetched from the lookup
        // afterwards.
        GeneratePoissonDots(
            d.w, d.h, d.cx, d.cy, radius, count, seed,
            d.mode == TexDotDomain::Lookup || depthPtr == nullptr ? nullptr : depth.data(), W, H,
            g.sizeX, g.sizeY, dots);
        kept.clear();
        for (const DotPoint& p : dots) {
            if (d.mode == TexDotDomain::Surface) {
                // Surface points are still in the grid's flat frame. They are turned back into a
                // column and row, checked against the nearest cell and then placed on the mapped
                // surface.
                const double col = ((p.x - g.centreX) / g.sizeX + 0.5) * (W - 1);
                const double row = (0.5 - (p.y - g.centreY) / g.sizeY) * (H - 1);
                const int32_t ci = static_cast<int32_t>(col + 0.5),
                              ri = static_cast<int32_t>(row + 0.5);
                // The lower limit is tested before truncation, since a cast would turn -0.3 into
                // cell 0.
                if (!(col + 0.5 >= 0.0) || !(row + 0.5 >= 0.0) || ci >= W || ri >= H) continue;
                if (depthPtr == nullptr || depth[static_cast<size_t>(ri) * W + ci] < -1e37f)
                    continue;
                // The unrounded column and row are passed on, so a dot keeps its place between
                // samples. The grid centre is added to the result.
                const GridPoint wp = g.GridToWorld(col, row, p.z, 0.0, 0.0);
                kept.push_back({wp.x + g.centreX, wp.y + g.centreY, wp.z});
            } else if (d.mode == TexDotDomain::Lookup) {
                if (!(lookup.cellSize > 0.0)) continue;
                // Here the position is cut down to the containing cell, not rounded: with an
                // origin of 10 and cells of 0.5 mm, x = 11.2 gives 2.4 and thus column 2.
                const double bi = (p.x - lookup.originX) / lookup.cellSize;
                const double bj = (p.y - lookup.originY) / lookup.cellSize;
                if (!(bi >= 0.0) || !(bj >= 0.0) || bi >= lookup.cols || bj >= lookup.rows)
                    continue;
                const float v =
                    lookup.values[static_cast<size_t>(static_cast<int32_t>(bj)) * lookup.cols +
                                  static_cast<size_t>(static_cast<int32_t>(bi))];
                if (v == EmptyHeight) continue;
                kept.push_back({p.x, p.y, static_cast<double>(v)});
            } else {
                // The threshold lies far below real depths, so this drops only dots outside the
                // grid or on empty cells.
                if (IsBelowDepthThreshold(g, depthPtr, -1e37, p.x, p.y)) continue;
                kept.push_back(p);
            }
        }
        // A layer that lost all its dots writes nothing, yet its number stays used, because
        // numbers follow from k.
        if (kept.empty()) continue;
        // A start value no real centre reaches; it shows below whether the writer has set one.
        double centre[2] = {1e30, 1e30};
        const int32_t dotLayer = layers + k + 1;
        // The dot layers continue both counts of the cut layers: with 10 layers of 2 passes the
        // first one is layer 11 and step 20.
        const DxfWriteResult res = WriteDotLayerRegions(
            kept, run.folder, *run.dxf, dotLayer, hc * layers + k, g, run.useVoronoi, run.useBands,
            run.partition, run.seed, run.layout, P.voronoiSort, run.voronoiCells, run.bandCells,
            run.renumber, centre);
        if (static_cast<int32_t>(res) < 0) {
            // The result code carries no file name, so a failure in region mode is reported under
            // the name of the first region.
            ReportTexWriteFailure(run, run.useVoronoi || run.useBands
                                           ? DxfDotRegionFileName(run.folder, dotLayer, 1)
                                           : DxfDotLayerFileName(run.folder, dotLayer));
            return;
        }
        // A whole-layer dot file is recorded as region 1 of its layer, provided the writer
        // returned a centre.
        if (!run.useVoronoi && !run.useBands && centre[0] < 1e29)
            run.centres.FindOrInsert({1, 1, dotLayer}) = {centre[0], centre[1]};
    }
    run.Progress(layers + P.dotLayers, layers + P.dotLayers, 1, 1, 100, 0, 1);
}

namespace {

// The polish surface: a copy of the run's grid whose heights are measured
// from the polish plane, with the mask and depth of its sampling. Filled in
// place, since the hatch layer points into it.
struct PolishSurface {
    DepthGrid grid;
    std::vector<uint8_t> mask;
    std::vector<float> depth;

    GridHatchLayer Layer() const { return {&grid, &mask, &depth}; }
};

// The regions the passes are cut into: Voronoi regions of phase 0, or the
// unshifted band grid; both empty for whole-layer files.
struct PolishRegions {
    std::vector<VoronoiCell> voronoi;
    std::vector<BandCell> bands;

    bool Any(const TexRunContext& run) const {
        return (run.useBands && !bands.empty()) || (run.useVoronoi && !voronoi.empty());
    }
};

// What one pass wrote over the regions, per region in writing order: the
// region's centre, its polyline count and the centre of its written box
// relative to the region's centre.
struct PolishRegionsWritten {
    // The three lists run in parallel: each region adds one entry to each, even when it has no
    // lines, so an index means the same region in all of them.
    std::vector<Point2D> centres;
    std::vector<int64_t> counts;
    std::vector<Point2D> offsets;
    int64_t total = 0;
};

// Polishing needs files to write and at least one finished layer. Unlike the step, a spacing near
// zero gets no default but switches polishing off.
bool PolishWanted(const TexRunContext& run) {
    const EngravingParams& P = *run.params;
    return run.writeDxf && run.layersDone > 0 && P.polishEnabled && P.polishPasses > 0 &&
           P.polishSpacing > 1e-9;
}

// A polish step of 0 would divide span lengths by zero: clamp it as the
// hatch step is clamped.
double PolishStepOf(const EngravingParams& P) {
    return P.polishStep > 1e-6 ? P.polishStep : 0.5;
}

void LogPolishStart(const TexRunContext& run, double polishStep) {
    const EngravingParams& P = *run.params;
    const std::wstring label = LoadResString(P.polishZModeInt == 1 ? 43078 : 43077);
    const std::wstring msg =
        plat::FormatWin(LoadResString(41131), label.c_str(), run.polishZ, P.polishPasses,
                        P.polishSpacing, P.polishAngle, polishStep);
    OrvoLogService::Instance().Op("Polish", "Tex.AnalysisStart", true, msg.c_str(), "{}");
}

// Copies the run's grid into `pg` (logged either way); false when the copy
// failed.
bool CopyPolishGrid(const TexRunContext& run, DepthGrid& pg) {
    const DepthGrid& src = run.Grid();
    const bool copied = PolishCopyHook() ? PolishCopyHook()(pg, src) : pg.CopyFrom(src);
    // Pixel size for the log only, with width - 1 steps across the grid; a grid of a single column
    // reports 0.
    const double mmPerPx = pg.width < 2 ? 0.0 : pg.sizeX / (pg.width - 1);
    const std::wstring status = copied ? std::wstring(L"OK") : std::wstring(LoadResString(45054));
    const std::wstring msg =
        plat::FormatWin(LoadResString(41132), pg.width, pg.height, mmPerPx, pg.sizeX, pg.sizeY,
                        pg.centreX, pg.centreY, status.c_str());
    OrvoLogService::Instance().Op("Polish", "Tex.BuildEM", copied, msg.c_str(), "{}");
    return copied;
}

// Heights of the copy become the depth measured from the polish plane; a cell
// that is empty in the source or the copy stays empty.
void SetPolishHeights(const TexRunContext& run, DepthGrid& pg) {
    std::vector<float> depth;
    // These are the depths for the full number of layers, so polishing follows the floor that the
    // complete stack leaves.
    run.Grid().GrayToDepth(run.layers, run.layerH, run.invert, depth);
    const size_t n = std::min(depth.size(), pg.heights.size());
    for (size_t k = 0; k < n; ++k) {
        // Empty cells are recognised by range instead of equality, and they must be kept apart:
        // subtracting the plane from a marker would turn it into a false height.
        if (depth[k] <= -1.7014117e38f || pg.heights[k] <= -1.7014117e38f)
            pg.heights[k] = EmptyHeight;
        else
            pg.heights[k] = static_cast<float>(depth[k] - run.polishZ);
    }
}

void SamplePolishSurface(PolishSurface& s) {
    const int64_t pts = RunSurfaceSampling(s.grid, s.mask, s.depth);
    OrvoLogService::Instance().Op(
        "Polish", "Tex.SurfacePts", pts > 0,
        plat::FormatWin(LoadResString(41133), static_cast<size_t>(pts)).c_str(), "{}");
}

// False when the grid could not be copied (logged): no pass is written.
bool BuildPolishSurface(const TexRunContext& run, PolishSurface& s) {
    if (!CopyPolishGrid(run, s.grid)) return false;
    // The order matters: sampling takes its depths from the grid's heights, so these must already
    // be measured from the polish plane.
    SetPolishHeights(run, s.grid);
    SamplePolishSurface(s);
    return true;
}

// The band grid without a pass shift, in travel order; one cell over the
// whole area when the layout has no usable grid.
std::vector<BandCell> UnshiftedBandCells(const BandLayout& L, int32_t sortMode) {
    std::vector<BandCell> cells;
    if (!L.enabled || L.cols < 1 || L.rows < 1 || L.cellW <= 1e-6 || L.cellH <= 1e-6) {
        BandCell c;
        c.halfW = L.areaW / 2;
        c.halfH = L.areaH / 2;
        cells.push_back(c);
        return cells;
    }
    int32_t idx = 0;
    for (int32_t r = 0; r < L.rows; ++r)
        for (int32_t c = 0; c < L.cols; ++c) {
            BandCell b;
            // Numbers count along the rows before the cells are put in travel order: with 3
            // columns, the first cell of the second row gets 3.
            b.index = idx++;
            b.row = r;
            b.col = c;
            // Centres are relative to the middle of the area. Four columns of 10 mm on 40 mm give
            // -15, -5, 5 and 15.
            b.cx = (c + 0.5) * L.cellW - L.areaW / 2;
            b.cy = (r + 0.5) * L.cellH - L.areaH / 2;
            b.halfW = L.cellW / 2;
            b.halfH = L.cellH / 2;
            cells.push_back(b);
        }
    L.OrderCells(cells, sortMode);
    return cells;
}

// One set of regions for every pass; a Voronoi phase that fails leaves
// none, so the passes fall back to whole-layer files.
PolishRegions PolishRegionsOf(TexRunContext& run) {
    PolishRegions r;
    if (run.useVoronoi) {
        // Partly filled results are dropped. There is no change to bands here, since the two modes
        // exclude each other.
        if (run.partition.VoronoiPhase(0, run.seed, r.voronoi) != PartitionStatus::Ok)
            r.voronoi.clear();
    } else if (run.useBands) {
        r.bands = UnshiftedBandCells(run.layout, run.params->voronoiSort);
    }
    return r;
}

void ReportPolishProgress(const TexRunContext& run, int32_t k) {
    const int32_t passes = run.params->polishPasses;
    // A single pass would otherwise show 0 percent until it is finished, so it reports 50. Four
    // passes report 0, 25, 50 and 75.
    const int64_t pct = passes < 2 ? 50 : static_cast<int64_t>(k) * 100 / passes;
    run.Progress(k + 1, passes, -2, passes, pct, 0, 1);
}

// Pass k's hatch: its own angle, and every second pass reversed when the
// recipe asks for bidirectional polishing.
GridHatchSettings PolishHatch(const EngravingParams& P, int32_t k, double polishStep) {
    GridHatchSettings hatch;
    // With a start angle of 45 and a step of 90 degrees, pass 1 runs at 135.
    hatch.angle = P.polishAngle + k * P.polishAngleStep;
    hatch.spacing = P.polishSpacing;
    // The minimum line length of the layers is not applied to polishing.
    hatch.minLen = 0.0;
    hatch.step = polishStep;
    // Passes count from 0, so passes 1, 3 and so on are the reversed ones and the first never is.
    hatch.bidirectional = P.polishBidirectional && (k % 2) == 1;
    return hatch;
}

// One file per band cell, through the run's text buffer. False after a
// reported write failure.
bool WritePolishBands(TexRunContext& run, const GridHatchLayer& layer,
                      const std::vector<BandCell>& cells, int32_t k, GridHatchSettings hatch,
                      PolishRegionsWritten& written) {
    // The settings arrive by value, so these changes do not reach the next pass. Bands take
    // overlap and jitter from the layout, whose jitter was limited to the cell at set-up.
    hatch.overlap = run.layout.overlap;
    hatch.jitter = run.layout.jitter;
    for (const BandCell& c : cells) {
        const std::wstring path = DxfPolishRegionFileName(run.folder, k, c.index + 1);
        HatchFileOutput out;
        const int64_t n = WriteGridHatchLayer(layer, path, *run.dxf, hatch, &c, out);
        // A negative count means a failed write and ends the pass at once; files of earlier cells
        // stay on disk. Zero is a valid, empty cell.
        if (n < 0) {
            ReportTexWriteFailure(run, out.failedFile);
            return false;
        }
        written.total += n;
        written.centres.push_back({c.cx, c.cy});
        written.counts.push_back(n);
        // Without lines there is no box, and a zero offset makes the effective centre equal to the
        // cell's own.
        written.offsets.push_back(n > 0 && out.hasBox ? out.boxCentre : Point2D{});
    }
    return true;
}

// One file per Voronoi region, the borders jittered with the pass's own
// seed. False after a reported write failure.
bool WritePolishVoronoi(TexRunContext& run, const GridHatchLayer& layer,
                        const std::vector<VoronoiCell>& regions, int32_t k, GridHatchSettings hatch,
                        PolishRegionsWritten& written) {
    const EngravingParams& P = *run.params;
    std::vector<std::wstring> paths;
    for (const VoronoiCell& c : regions)
        paths.push_back(DxfPolishRegionFileName(run.folder, k, c.index + 1));
    // Voronoi regions use the recipe's overlap and jitter directly, not the limited values of the
    // band layout.
    hatch.overlap = P.bandOverlap;
    hatch.jitter = P.bandJitter;
    hatch.seed = k + 1;
    HatchRegionsOutput out;
    written.total = WriteGridHatchRegions(layer, paths, regions, hatch, out);
    if (written.total < 0) {
        ReportTexWriteFailure(run, out.failedFile);
        return false;
    }
    for (size_t r = 0; r < regions.size(); ++r) {
        written.centres.push_back({regions[r].cx, regions[r].cy});
        // The output lists may be shorter than the list of regions. What they lack counts as
        // empty, which keeps the parallel lists equally long.
        written.counts.push_back(r < out.counts.size() ? out.counts[r] : 0);
        written.offsets.push_back(r < out.boxCentres.size() ? out.boxCentres[r] : Point2D{});
    }
    return true;
}

// Closes the gaps left by empty region files and lists each remaining
// region of pass k in the meta; returns the count of regions written.
int32_t ListPolishRegions(TexRunContext& run, int32_t k, int32_t pen,
                          PolishRegionsWritten& written) {
    const int32_t n = static_cast<int32_t>(written.centres.size());
    // This has to come before the loop, which looks up the final region numbers in the renumber
    // map.
    CompactPolishRegionFiles(run.folder, k, n, &run.renumber, &written.centres,
                             run.params->voronoiSort);
    for (int32_t r = 0; r < n; ++r) {
        // Keys use the region number from 1, the pass and 0. A region that has no entry is left
        // out of the meta.
        const int32_t* fin = run.renumber.Find({r + 1, k, 0});
        if (fin == nullptr) continue;
        const size_t i = static_cast<size_t>(r);
        const Point2D& c = written.centres[i];
        const bool has = written.counts[i] > 0;
        MetaSideRecord e;
        e.key = k;
        e.region = *fin;
        e.cx = c.x;
        e.cy = c.y;
        // The effective centre is where the lines really lie: a region at (10, 0) with an offset
        // of (1.5, -0.5) gives (11.5, -0.5).
        e.effCx = c.x + (has ? written.offsets[i].x : 0.0);
        e.effCy = c.y + (has ? written.offsets[i].y : 0.0);
        e.pen = pen;
        run.polishEntries.push_back(e);
    }
    return n;
}

// Pass k over the regions; false after a reported write failure.
bool WritePolishPassRegions(TexRunContext& run, const GridHatchLayer& layer,
                            const PolishRegions& regions, int32_t k,
                            const GridHatchSettings& hatch) {
    std::error_code ec;
    // A whole-layer file left by an earlier run would otherwise stand beside the region files of
    // the same pass. The error code keeps remove from throwing, and a file that does not exist is
    // no error.
    std::filesystem::remove(plat::ToPath(DxfPolishFileName(run.folder, k)), ec);
    PolishRegionsWritten written;
    const bool ok = run.useBands
                        ? WritePolishBands(run, layer, regions.bands, k, hatch, written)
                        : WritePolishVoronoi(run, layer, regions.voronoi, k, hatch, written);
    if (!ok) return false;
    // Finish pens are used in turn: with pens 3 and 4, pass 2 is back at pen 3, and an empty list
    // gives pen 1.
    const int32_t n = ListPolishRegions(run, k, PenAt(run.finishPens, k), written);
    const std::wstring msg = plat::FormatWin(LoadResString(run.useBands ? 41134 : 41135), k, n,
                                             hatch.angle, static_cast<int>(written.total));
    // A pass without a single line is logged as unsuccessful but does not stop the run.
    OrvoLogService::Instance().Op("Polish", "Tex.DxfGen", written.total > 0, msg.c_str(), "{}");
    return true;
}

// Pass k as one whole-layer file, copied as its region 1 when it holds
// lines; false after a reported failure.
bool WritePolishPassWhole(TexRunContext& run, const GridHatchLayer& layer, int32_t k,
                          const GridHatchSettings& hatch) {
    // The counterpart of the removal in region mode: region files of an earlier run must not
    // remain beside the new whole-layer file.
    DeleteStalePolishRegionFiles(run.folder, k);
    const std::wstring path = DxfPolishFileName(run.folder, k);
    HatchFileOutput out;
    const int64_t n = WriteGridHatchLayer(layer, path, *run.dxf, hatch, nullptr, out);
    if (n < 0) {
        ReportTexWriteFailure(run, out.failedFile);
        return false;
    }
    std::wstring status;
    // An empty pass gets neither a region copy nor a meta entry, only a different status in the
    // log.
    if (n >= 1) {
        if (!CopyRegionOne(run, path, DxfPolishRegionFileName(run.folder, k, 1))) return false;
        MetaSideRecord e;
        e.key = k;
        e.region = 1;
        // There is no region centre to add to here, so the centre of the written box is used as it
        // is.
        e.effCx = out.hasBox ? out.boxCentre.x : 0.0;
        e.effCy = out.hasBox ? out.boxCentre.y : 0.0;
        e.pen = PenAt(run.finishPens, k);
        run.polishEntries.push_back(e);
        status = L"OK";
    } else {
        status = LoadResString(45047);
    }
    const std::wstring msg =
        plat::FormatWin(LoadResString(41136), k, hatch.angle, static_cast<int>(n), status.c_str());
    OrvoLogService::Instance().Op("Polish", "Tex.DxfGen", n > 0, msg.c_str(), "{}");
    return true;
}

// Pass k over the regions when there are any, else as one whole-layer
// file; false after a reported failure.
bool WritePolishPass(TexRunContext& run, const GridHatchLayer& layer, const PolishRegions& regions,
                     int32_t k, double polishStep) {
    const GridHatchSettings hatch = PolishHatch(*run.params, k, polishStep);
    // Also takes the whole-layer route when the run has a region mode but its list of polish
    // regions came out empty.
    if (regions.Any(run)) return WritePolishPassRegions(run, layer, regions, k, hatch);
    return WritePolishPassWhole(run, layer, k, hatch);
}

}  // namespace

void RunTexPolishPasses(TexRunContext& run) {
    if (!PolishWanted(run)) return;
    const double polishStep = PolishStepOf(*run.params);
    LogPolishStart(run, polishStep);
    PolishSurface surface;
    // A grid that cannot be copied costs only the polishing: the run is not marked as failed, so
    // the caller goes on to write the meta without polish records.
    if (!BuildPolishSurface(run, surface)) return;
    const PolishRegions regions = PolishRegionsOf(run);
    for (int32_t k = 0; k < run.params->polishPasses; ++k) {
        // Leaves quietly; RunTexCore tests the cancel flag itself once this returns.
        if (run.Cancelled()) break;
        ReportPolishProgress(run, k);
        // The failure has been reported and has marked the run by now, so returning is enough.
        if (!WritePolishPass(run, surface.Layer(), regions, k, polishStep)) return;
    }
}
