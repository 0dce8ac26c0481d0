// The layer phase of the texture analysis: grey-level layers cut from the
// depth grid, their hatch passes, clean layers and bookkeeping for the meta.
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "document/SceneNode.h"
#include "engraving/texcore/TexCoreRun.h"
#include "engraving/toolkit/DxfFileNames.h"
#include "log/JsonText.h"
#include "log/OrvoLogService.h"
#include "log/ResString.h"
#include "platform/Number.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "platform/WinFormat.h"

namespace {

// Cycles through the pens by remainder: with pens {3, 5} and k = 4 the result is 3. An empty list
// gives pen 1 and so avoids a division by zero. k must not be negative, since the remainder is
// cast to size_t.
int32_t PenOf(const std::vector<int32_t>& pens, int64_t k) {
    if (pens.empty()) return 1;
    return pens[static_cast<size_t>(k % static_cast<int64_t>(pens.size()))];
}

// Leaves overlap, jitter and seed at their defaults. The region branches set them afterwards;
// whole-layer writes use the result as it is.
GridHatchSettings PassHatch(const TexRunContext& run, double angle) {
    GridHatchSettings h;
    h.angle = angle;
    h.spacing = run.spacing;
    h.minLen = run.minLen;
    h.step = run.step;
    h.bidirectional = run.bidirectional;
    return h;
}

// Hands over the addresses of the grid, mask and depth buffers, so the buffers must be filled for
// the current layer before a writer gets this.
GridHatchLayer LayerOf(const TexRunContext& run) {
    return {&run.Grid(), run.levelMask, run.cellDepth};
}

// Sorts the centres by cell index, so entry k belongs to slot k + 1 whatever order the list is in:
// a cell with index 2 at the head of the list lands in c[2]. An index outside the list falls back
// to the list position, which keeps the write in bounds.
std::vector<Point2D> BandCentres(const std::vector<BandCell>& cells) {
    std::vector<Point2D> c(cells.size());
    for (size_t k = 0; k < cells.size(); ++k) {
        const size_t slot = static_cast<size_t>(cells[k].index);
        c[slot < c.size() ? slot : k] = {cells[k].cx, cells[k].cy};
    }
    return c;
}

// Same placement by index as BandCentres, for Voronoi cells.
std::vector<Point2D> RegionCentres(const std::vector<VoronoiCell>& cells) {
    std::vector<Point2D> c(cells.size());
    for (size_t k = 0; k < cells.size(); ++k) {
        const size_t slot = static_cast<size_t>(cells[k].index);
        c[slot < c.size() ? slot : k] = {cells[k].cx, cells[k].cy};
    }
    return c;
}

// Refills run.voronoiCells for partition step gpi from the run's one seed. Any status but Ok is
// logged and sets run.failed, and the false return makes the calling pass or clean layer stop
// before it writes with these cells.
bool VoronoiCellsOf(TexRunContext& run, int32_t gpi) {
    const PartitionStatus st = run.partition.VoronoiPhase(gpi, run.seed, run.voronoiCells);
    if (st == PartitionStatus::Ok) return true;
    const std::string prm =
        plat::CFormat("{\"gpi\":%d,\"status\":\"%s\"}", gpi, PartitionStatusName(st));
    OrvoLogService::Instance().Op("Engraving", "TexCore.PartitionRefused", false, nullptr,
                                  prm.c_str());
    run.failed = true;
    return false;
}

// One band or Voronoi write of layer `layer` (1-based) into files named by
// `name(slot)`; records the effective centres under (slot, pass, layer).
template <class Cells, class NameFn>
int64_t WriteRegionsOf(TexRunContext& run, const Cells& cells, const GridHatchSettings& hatch,
                       NameFn name, HatchRegionsOutput& out) {
    // Paths run parallel to the cell list, but each name comes from the cell's own index, so
    // reordering the list does not change which file a cell goes to.
    std::vector<std::wstring> paths;
    paths.reserve(cells.size());
    for (const auto& c : cells) paths.push_back(name(c.index + 1));
    int64_t n;
    // Chosen at compile time, because each writer takes only its own cell type and the other call
    // need not compile.
    if constexpr (std::is_same_v<Cells, std::vector<BandCell>>)
        n = WriteGridHatchBands(LayerOf(run), paths, cells, hatch, out);
    else
        n = WriteGridHatchRegions(LayerOf(run), paths, cells, hatch, out);
    // A negative count means failure. It is reported here and still returned, so callers only have
    // to stop; they also store the centres from `out` themselves.
    if (n < 0) ReportTexWriteFailure(run, out.failedFile);
    return n;
}

}  // namespace

// Counts pass p as finished. With 2 layers, 2 passes and c = 4, layer i = 1 and pass p = 0 give (2
// + 0 + 1) × 4 × 100 / 16 = 75, and p = 1 gives 100. A positive c cancels out. The casts widen to
// 64 bits before multiplying.
int64_t RegionPassPercent(int32_t layers, int32_t hatchCount, int32_t i, int32_t p, int64_t c) {
    const int64_t divisor = static_cast<int64_t>(layers) * hatchCount * c;
    // Catches zero layers, passes or cells before the division.
    if (divisor < 1) return 0;
    return (static_cast<int64_t>(hatchCount) * i + p + 1) * c * 100 / divisor;
}

// Reads through node without a test, so node must be set before the run starts.
const DepthGrid& TexRunContext::Grid() const {
    return node->depthGrid;
}

// Layer and pass are 1-based here. A clean layer passes -1 as its pass, and whole-layer work
// reports region 0 of 1.
void TexRunContext::Progress(int layer, int layerCount, int pass, int passCount, int64_t percent,
                             int region, int regionCount) const {
    CallEngraveProgress(progress, layer, layerCount, pass, passCount, percent, region, regionCount);
}

// Both arrays must hold exactly one value per cell, because MarkGreyLevelCells indexes them by row
// and column without checking bounds.
bool TexGridValid(const DepthGrid& g) {
    if (g.width < 1 || g.height < 1) return false;
    const size_t n = g.CellCount();
    return g.grey.size() == n && g.heights.size() == n;
}

void ReportTexWriteFailure(TexRunContext& run, const std::wstring& file) {
    const std::wstring text = plat::FormatWin(LoadResString(45612), file.c_str());
    const std::string prm = "{\"file\":\"" + JsonEscapeText(plat::WideToUtf8(file)) + "\"}";
    OrvoLogService::Instance().Op("Engraving", "TexCore.WriteFailed", false, text.c_str(),
                                  prm.c_str());
    run.failed = true;
}

// A copy counts as done only when source and target have the same size. Otherwise the target is
// removed, so no partial region file stays behind, and the failure is reported under the target's
// name.
bool CopyRegionOne(TexRunContext& run, const std::wstring& from, const std::wstring& to) {
    std::error_code ec;
    const auto src = plat::ToPath(from), dst = plat::ToPath(to);
    std::filesystem::copy_file(src, dst, std::filesystem::copy_options::overwrite_existing, ec);
    if (!ec) {
        // Two error codes, because a successful second call would clear an error left by the first
        // in a shared one.
        std::error_code e1, e2;
        const auto a = std::filesystem::file_size(src, e1);
        const auto b = std::filesystem::file_size(dst, e2);
        if (!e1 && !e2 && a == b) return true;
    }
    // An error from the removal is dropped: the failed copy is what gets reported.
    std::error_code ignore;
    std::filesystem::remove(dst, ignore);
    ReportTexWriteFailure(run, to);
    return false;
}

// Marks the cells at or above the cut's threshold that have a height, stores their depth and
// returns how many there were. It only sets entries and never clears them, so callers must zero
// both buffers first and size them for the whole grid.
int64_t MarkGreyLevelCells(const DepthGrid& g, const GreyLevelCut& c, std::vector<uint8_t>& mask,
                           std::vector<float>& depth) {
    const int32_t w = g.width, h = g.height;
    int64_t count = 0;
#pragma omp parallel for schedule(static) reduction(+ : count)
    // Rows can run in parallel without locks: each cell belongs to one row, so no two threads
    // write the same entry, and the reduction adds up the counts.
    for (int32_t r = 0; r < h; ++r) {
        const size_t row = static_cast<size_t>(r) * w;
        for (int32_t col = 0; col < w; ++col) {
            const size_t k = row + col;
            const uint8_t grey = g.grey[k];
            // With a threshold of 127.5, grey 100 is skipped as it stands but passes when
            // inverted, as 155. A value equal to the threshold passes, so pure white still gets
            // the layer at 255.
            const double v = c.invert ? 255.0 - grey : static_cast<double>(grey);
            if (c.threshold > v) continue;
            const float hgt = g.heights[k];
            // Cells without a height stay unmarked with depth 0, whatever their grey.
            if (hgt == EmptyHeight) continue;
            int32_t L = c.layerIndex;
            // In reverse, L counts down from the cell's own top level. With 5 layers the step is
            // 63.75, so v = 200 reaches level 3: layer 0 uses L = 3 and layer 3 uses L = 0. The
            // 1e-9 keeps a value on a step boundary from truncating to the level below, and the
            // clamps keep L from going negative.
            if (c.reverse) {
                const int32_t lvl =
                    c.levelStep > 0.0 ? static_cast<int32_t>(v / c.levelStep + 1e-9) : 0;
                L = std::max(std::min(lvl, c.layers - 1), c.layerIndex) - c.layerIndex;
            }
            const double hd = hgt, lh = c.layerH;
            double z;
            switch (c.depthMode) {
                // Absolute depth below the surface: height 10, layer height 0.05 and L = 2 give 10
                // - 0.15 = 9.85.
                case 1:
                    z = hd - lh * (L + 1);
                    break;
                // The same depth relative to the layer's own plane. When L equals layerIndex the
                // layer terms cancel and leave height minus modelTopZ: 9.5 under a top of 10 gives
                // -0.5.
                case 2:
                    z = hd - lh * (L + 1) - (c.modelTopZ - lh * (c.layerIndex + 1));
                    break;
                default:
                    z = hd;
                    break;
            }
            mask[k] = 1;
            depth[k] = static_cast<float>(z);
            ++count;
        }
    }
    return count;
}

// A single cut in depth mode 0, so each marked cell keeps its surface height as its depth. An
// invalid grid returns 0 and leaves the buffers untouched.
int64_t RunSurfaceSampling(const DepthGrid& g, std::vector<uint8_t>& mask,
                           std::vector<float>& depth) {
    if (!TexGridValid(g)) return 0;
    const size_t n = g.CellCount();
    // Buffers only grow, and only the first n entries are cleared. After a smaller grid the rest
    // may hold old values, so go by the cell count and not by the vector's size.
    if (mask.size() < n) mask.resize(n, 0);
    if (depth.size() < n) depth.resize(n, 0.0f);
    std::fill_n(mask.begin(), n, uint8_t(0));
    std::fill_n(depth.begin(), n, 0.0f);
    GreyLevelCut cut;
    cut.layers = 1;
    cut.layerH = 1.0f;
    cut.depthMode = 0;
    return MarkGreyLevelCells(g, cut, mask, depth);
}

// Returns without an error when there is nothing to cut; the negated comparison also turns away a
// NaN layer height. Cancelling or a failure ends the loop early, and run.layersDone tells how far
// it got.
void RunTexLayerLoop(TexRunContext& run, bool reverse) {
    const DepthGrid& g = run.Grid();
    if (!TexGridValid(g) || run.layers < 1 || !(run.layerH > 0.0f)) return;
    const size_t n = g.CellCount();
    std::vector<uint8_t>& mask = *run.levelMask;
    std::vector<float>& depth = *run.cellDepth;
    if (mask.size() < n) mask.resize(n, 0);
    if (depth.size() < n) depth.resize(n, 0.0f);
    // 16 layers give a step of 17 grey levels. A single layer has step 0 and threshold 0, so it
    // takes every cell that has a height.
    const double levelStep = run.layers < 2 ? 0.0 : 255.0 / (run.layers - 1);
    for (int32_t i = 0; i < run.layers; ++i) {
        if (run.Cancelled()) break;
        // Thresholds rise from layer to layer, so without clearing, cells that drop out would
        // still be hatched.
        std::fill_n(mask.begin(), n, uint8_t(0));
        std::fill_n(depth.begin(), n, 0.0f);
        // Three layers cut at 0, 127.5 and 255, so grey 130 is in the first two layers and only
        // white is in the third.
        GreyLevelCut cut;
        // i × 255 / (layers − 1) rather than i × levelStep: the product can
        // round above 255 and lose the white cells' last layer.
        cut.threshold = run.layers < 2 ? 0.0 : (i * 255.0) / (run.layers - 1);
        cut.layerIndex = i;
        cut.layerH = run.layerH;
        cut.levelStep = levelStep;
        cut.layers = run.layers;
        cut.invert = run.invert;
        cut.depthMode = run.depthMode;
        cut.modelTopZ = run.modelTopZ;
        cut.reverse = reverse;
        MarkGreyLevelCells(g, cut, mask, depth);
        WriteTexLayer(run, i);
        if (run.failed) return;
    }
}

namespace {

// The passes of layer i; false after a reported failure.
bool WriteLayerPasses(TexRunContext& run, int32_t i, int64_t& polylines) {
    const EngravingParams& P = *run.params;
    const int32_t hc = run.hatchCount, layer = i + 1;
    for (int32_t p = 0; p < hc; ++p) {
        // Leaves the loop but still returns true below, so WriteTexLayer has to ask about
        // cancelling again.
        if (run.Cancelled()) break;
        const bool whole = !run.useBands && !run.useVoronoi;
        if (whole) {
            // Sent before the pass is written, so it counts only earlier passes: i = 3, hc = 2, p
            // = 1 and 20 passes in total give 7 × 100 / 20 = 35.
            const int64_t pct = run.totalPasses <= 0
                                    ? 0
                                    : (static_cast<int64_t>(hc) * i + p) * 100 / run.totalPasses;
            run.Progress(layer, run.layers, p + 1, hc, pct, 0, 1);
        }
        if (run.writeDxf) {
            // The angle follows globalStep, which clean layers advance too: base 0 and increment
            // 67 give 134 at step 2.
            const double angle = run.globalStep * run.incAngle + run.baseAngle;
            GridHatchSettings hatch = PassHatch(run, angle);
            // Unlike globalStep, this number skips clean layers, so the tiling and seed of a pass
            // do not depend on how often cleaning happens.
            const int32_t gpi = i * hc + p;
            if (whole) {
                const std::wstring a = DxfLayerPassFileName(run.folder, layer, p + 1);
                HatchFileOutput out;
                const int64_t n =
                    WriteGridHatchLayer(LayerOf(run), a, *run.dxf, hatch, nullptr, out);
                if (n < 0) {
                    ReportTexWriteFailure(run, out.failedFile);
                    return false;
                }
                polylines += n;
                if (n > 0) {
                    // Filed under region 1, the number under which the whole-layer file is copied
                    // just below.
                    if (out.hasBox) run.centres.FindOrInsert({1, p + 1, layer}) = out.boxCentre;
                    if (!CopyRegionOne(run, a,
                                       DxfLayerPassRegionFileName(run.folder, layer, p + 1, 1)))
                        return false;
                }
                // Also called for an empty pass; the flag says whether this pass has just made a
                // region 1 file.
                DeleteStaleRegionFiles(run.folder, layer, p + 1, n > 0);
            } else {
                HatchRegionsOutput out;
                auto name = [&](int32_t slot) {
                    return DxfLayerPassRegionFileName(run.folder, layer, p + 1, slot);
                };
                int64_t n;
                int64_t c;
                std::vector<Point2D> centres;
                if (run.useBands) {
                    // The cells must be built and ordered before writing, as paths, files and
                    // centres are all derived from this list.
                    run.layout.BuildCells(static_cast<uint32_t>(gpi), run.bandCells);
                    run.layout.OrderCells(run.bandCells, P.voronoiSort);
                    hatch.overlap = run.layout.overlap;
                    hatch.jitter = run.layout.jitter;
                    hatch.seed = gpi + 1;
                    n = WriteRegionsOf(run, run.bandCells, hatch, name, out);
                    if (n < 0) return false;
                    centres = BandCentres(run.bandCells);
                    c = static_cast<int64_t>(run.layout.cols) * run.layout.rows;
                } else {
                    if (!VoronoiCellsOf(run, gpi)) return false;
                    hatch.overlap = P.bandOverlap;
                    hatch.jitter = P.bandJitter;
                    hatch.seed = gpi + 1;
                    n = WriteRegionsOf(run, run.voronoiCells, hatch, name, out);
                    if (n < 0) return false;
                    centres = RegionCentres(run.voronoiCells);
                    c = run.partition.nRegions;
                }
                polylines += n;
                const size_t cellCount =
                    run.useBands ? run.bandCells.size() : run.voronoiCells.size();
                // Bounded by both the writer's counts and the cell list. Slots without polylines
                // get no centre entry.
                for (size_t k = 0; k < out.counts.size() && k < cellCount; ++k) {
                    if (out.counts[k] <= 0) continue;
                    const int32_t slot = static_cast<int32_t>(k) + 1;
                    const Point2D& cc = centres[k];
                    // The box centre is an offset from the cell centre: cell (10, 5) and box (0.5,
                    // -0.2) give (10.5, 4.8).
                    run.centres.FindOrInsert({slot, p + 1, layer}) = {cc.x + out.boxCentres[k].x,
                                                                      cc.y + out.boxCentres[k].y};
                }
                const int64_t pct = RegionPassPercent(run.layers, hc, i, p, c);
                const int regions = static_cast<int>(cellCount);
                if (run.useVoronoi)
                    run.Progress(layer, run.layers, p + 1, hc, pct, regions, regions);
                // The centres above are stored under the slot numbers used before this call;
                // run.renumber is passed along so old numbers can be matched to final ones.
                CompactLayerPassRegionFiles(run.folder, layer, p + 1,
                                            static_cast<int32_t>(cellCount), &run.renumber,
                                            &centres, P.voronoiSort);
                if (run.useBands) run.Progress(layer, run.layers, p + 1, hc, pct, regions, regions);
            }
        }
        // Advances even when no DXF is written.
        run.globalStep += 1;
    }
    return true;
}

// The clean layer after layer i when one is due; false after a reported failure.
bool WriteCleanLayer(TexRunContext& run, int32_t i) {
    const EngravingParams& P = *run.params;
    // An interval of 0 or less must leave here, before the remainder below divides by it.
    if (!run.writeDxf || !P.cleanEnabled || P.cleanInterval <= 0) return true;
    // With interval 3 and 7 layers, cleaning follows layers 3 and 6, and also layer 7 if
    // cleanLastLayer is set.
    const int32_t r = (i + 1) % P.cleanInterval;
    const bool last = i == run.layers - 1;
    if (!(r == 0 || (P.cleanLastLayer && last))) return true;
    const int32_t layer = i + 1;
    // The layer's passes have already advanced globalStep, so this is the next angle in the
    // sequence.
    const double cleanAngle = run.globalStep * run.incAngle + run.baseAngle;
    {
        const std::wstring reason = LoadResString(r == 0 ? 41102 : 41101);
        const std::wstring msg =
            plat::FormatWin(LoadResString(41047), layer, run.layers, run.globalStep, cleanAngle,
                            P.cleanZOffset, reason.c_str());
        const std::string prm = plat::CFormat(
            "{\"layer\":%d,\"totalLayers\":%d,\"cleanAngle\":%.4f,\"globalStep\":%d,\"zOffset\":%."
            "4f}",
            layer, run.layers, cleanAngle, run.globalStep, P.cleanZOffset);
        OrvoLogService::Instance().Op("Engraving", "CleanLayer.Gen", true, msg.c_str(),
                                      prm.c_str());
    }
    run.Progress(layer, run.layers, -1, run.hatchCount,
                 static_cast<int64_t>(i) * 100 / std::max(run.layers, 1), 0, 1);
    // Pens rotate per clean layer, not per hatch pass.
    const int32_t pen = PenOf(run.cleanPens, run.cleanCounter);
    GridHatchSettings hatch = PassHatch(run, cleanAngle);
    if (!run.useBands && !run.useVoronoi) {
        HatchFileOutput out;
        const std::wstring path = DxfCleanRegionFileName(run.folder, layer, 1);
        const int64_t n = WriteGridHatchLayer(LayerOf(run), path, *run.dxf, hatch, nullptr, out);
        if (n < 0) {
            ReportTexWriteFailure(run, out.failedFile);
            return false;
        }
        // Listed only when the file is there: an empty clean layer leaves none.
        if (n > 0) {
            MetaSideRecord e;
            e.key = layer;
            e.region = 1;
            e.effCx = out.hasBox ? out.boxCentre.x : 0.0;
            e.effCy = out.hasBox ? out.boxCentre.y : 0.0;
            e.pen = pen;
            run.cleanEntries.push_back(e);
        }
    } else {
        HatchRegionsOutput out;
        auto name = [&](int32_t slot) { return DxfCleanRegionFileName(run.folder, layer, slot); };
        std::vector<Point2D> centres;
        // Seeded from globalStep rather than a pass number, since a clean layer has no pass number
        // of its own.
        hatch.seed = run.globalStep + 1;
        if (run.useBands) {
            run.layout.BuildCells(static_cast<uint32_t>(run.globalStep), run.bandCells);
            run.layout.OrderCells(run.bandCells, P.voronoiSort);
            hatch.overlap = run.layout.overlap;
            hatch.jitter = run.layout.jitter;
            if (WriteRegionsOf(run, run.bandCells, hatch, name, out) < 0) return false;
            centres = BandCentres(run.bandCells);
        } else {
            if (!VoronoiCellsOf(run, run.globalStep)) return false;
            hatch.overlap = P.bandOverlap;
            hatch.jitter = P.bandJitter;
            if (WriteRegionsOf(run, run.voronoiCells, hatch, name, out) < 0) return false;
            centres = RegionCentres(run.voronoiCells);
        }
        // A local map, so clean renumbering stays out of run.renumber; its keys use pass 0.
        RegionRenumberMap cleanMap;
        const int32_t count = static_cast<int32_t>(centres.size());
        CompactCleanRegionFiles(run.folder, layer, count, &cleanMap, &centres, P.voronoiSort);
        for (int32_t k = 0; k < count; ++k) {
            // A slot missing from the map has no final region number, so it gets no record.
            const int32_t* fin = cleanMap.Find({k + 1, 0, layer});
            if (fin == nullptr) continue;
            const Point2D& c = centres[static_cast<size_t>(k)];
            MetaSideRecord e;
            e.key = layer;
            e.region = *fin;
            e.cx = c.x;
            e.cy = c.y;
            // Without polylines in the slot there is no box to use, and the effective centre falls
            // back to the cell centre.
            const bool has = static_cast<size_t>(k) < out.counts.size() &&
                             out.counts[static_cast<size_t>(k)] > 0;
            e.effCx = c.x + (has ? out.boxCentres[static_cast<size_t>(k)].x : 0.0);
            e.effCy = c.y + (has ? out.boxCentres[static_cast<size_t>(k)].y : 0.0);
            e.pen = pen;
            run.cleanEntries.push_back(e);
        }
    }
    // Both advance even if the clean layer came out empty, so the next hatch pass is turned by one
    // more increment. A layer with no clean layer due leaves them alone.
    run.globalStep += 1;
    run.cleanCounter += 1;
    return true;
}

}  // namespace

// Passes first, then the clean layer, then the bookkeeping. A layer that fails or is cancelled
// during its passes is not counted in layersDone.
void WriteTexLayer(TexRunContext& run, int32_t i) {
    if (run.Cancelled()) return;
    int64_t polylines = 0;
    if (!WriteLayerPasses(run, i, polylines)) return;
    if (run.Cancelled()) return;
    if (!WriteCleanLayer(run, i)) return;
    // Only hatch passes count here; a clean layer with lines does not make the layer non-empty.
    if (run.writeDxf && polylines == 0) run.emptyLayers.push_back(i + 1);
    run.layersDone = i + 1;
}

// Joins consecutive numbers: {1, 2, 3, 7} becomes 1~3 and 7 with the separator between them. The
// list must be ascending, as run.emptyLayers is when layers are written in order. An empty list
// gives empty text.
std::wstring FormatLayerRuns(const std::vector<int32_t>& layers) {
    std::wstring out;
    const std::wstring sep = LoadResString(45593);
    for (size_t k = 0; k < layers.size();) {
        size_t e = k;
        while (e + 1 < layers.size() && layers[e + 1] == layers[e] + 1) ++e;
        if (!out.empty()) out += sep;
        out += e == k ? std::to_wstring(layers[k])
                      : std::to_wstring(layers[k]) + L"~" + std::to_wstring(layers[e]);
        k = e + 1;
    }
    return out;
}

std::wstring FormatEmptyLayersWarning(const std::wstring& runs, double minLen) {
    return plat::FormatWin(LoadResString(44193), runs.c_str(), minLen);
}

// Swapping with empty temporaries releases the memory at once, whereas clear() would keep the
// capacity.
void ResetTexCoreBuffers(DxfTextBuffer& dxf, std::vector<uint8_t>& mask,
                         std::vector<float>& depth) {
    std::string().swap(dxf.text());
    std::vector<uint8_t>().swap(mask);
    std::vector<float>().swap(depth);
}

// Logs the progress, then frees the buffers, so the caller must not read mask or depth afterwards.
// The return value can be passed straight on as the run's result.
int32_t ReportTexCoreCancelled(int32_t layersDone, int32_t layers, DxfTextBuffer& dxf,
                               std::vector<uint8_t>& mask, std::vector<float>& depth) {
    const std::wstring msg = plat::FormatWin(LoadResString(45052), layersDone, layers);
    const std::string prm = plat::CFormat("{\"layersDone\":%d,\"total\":%d}", layersDone, layers);
    OrvoLogService::Instance().Op("Engraving", "TexCore.Cancelled", false, msg.c_str(),
                                  prm.c_str());
    ResetTexCoreBuffers(dxf, mask, depth);
    return kEngraveCancelled;
}
