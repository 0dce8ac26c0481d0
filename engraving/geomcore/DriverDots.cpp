// Dot layers of the 3D-forming driver: Poisson-disk dots over the part's top
// surface, written as extra layers after the main layers (pass 1), one file
// per Voronoi cell, per band cell, or for the whole layer.
//
// In: the run's world shape, extent and centre, the dot partition or the
// world-area tiling, the dot count. Out: the dot files, their main records.
#include <algorithm>
#include <cmath>
#include <filesystem>

#include "engraving/geomcore/GeomCoreRun.h"
#include "engraving/geomcore/PolishPasses.h"
#include "engraving/toolkit/DotLayers.h"
#include "engraving/toolkit/DxfFileNames.h"
#include "log/OrvoLogService.h"
#include "log/ResString.h"
#include "platform/Files.h"
#include "platform/Number.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "platform/WinFormat.h"

namespace {

// Errors are dropped on purpose: the file is often not there, and a failed removal must not stop
// the dot layers.
void DotRemoveQuietly(const std::wstring& name) {
    std::error_code ec;
    std::filesystem::remove(plat::ToPath(name), ec);
}

// Writes one region's dots; false (reported) when the file fails.
bool DotWriteRegion(GeomCoreRun& run, std::vector<DotPoint>& dots, const std::wstring& name,
                    double x0, double y0, double w, double h, double ox, double oy, int32_t layer) {
    // A file left under this name by an earlier run would otherwise stand for a region that now
    // has no dots.
    if (dots.empty()) {
        DotRemoveQuietly(name);
        return true;
    }
    // Reorders the caller's vector in place, along a Hilbert curve over the given box, so that
    // dots written one after another lie close together.
    SortDotsHilbert(dots, x0, y0, w, h);
    const DxfWriteResult r = WriteDotsDxf(dots, name, *run.dxf, ox, oy);
    // NothingToWrite is accepted here, since a region without dots is normal; DotLayerWhole treats
    // the same result as a failure.
    if (r == DxfWriteResult::Ok || r == DxfWriteResult::NothingToWrite) return true;
    ReportWriteFailure(run, layer, 1, name);
    return false;
}

// Compacts the written dot region files and keeps the records that reached a file.
void DotKeepCompacted(GeomCoreRun& run, int32_t dotLayer, const std::vector<MetaFileRecord>& recs,
                      const std::vector<Point2D>& centres) {
    // Compaction closes gaps in the region numbers, so the numbers given while writing are not
    // final. The map leads from the old key to the new number.
    RegionRenumberMap renumber;
    CompactDotRegionFiles(run.folder, dotLayer, static_cast<int32_t>(centres.size()), &renumber,
                          &centres, run.p.voronoiSort);
    for (MetaFileRecord rec : recs) {
        // The key uses pass 1, the pass the dot records carry. A region missing from the map has
        // no file, and its record is dropped.
        const int32_t* number = renumber.Find(RegionKey{rec.region, 1, dotLayer});
        if (number == nullptr) continue;
        rec.region = *number;
        run.mainRecords.push_back(rec);
    }
}

// Dot layer dotLayer (1-based, after the main layers) with partition key gpi.
struct DotLayerStep {
    // This number is used in file names and records; gpi selects the cell pattern.
    int32_t dotLayer = 0;
    int32_t gpi = 0;
};

// The scan size of a Voronoi cell's record: twice its half sizes, or for a
// cell that absorbed thin cells twice the larger reach to mergedBounds.
void DotCellScanSize(const VoronoiCell& c, double& w, double& h) {
    // The size must stay symmetric about the cell centre, so the larger reach counts twice. With
    // cx at 10 and merged bounds from 4 to 18 the reaches are 6 and 8, and the width is 16, not
    // 14.
    if (c.mergedCount > 0) {
        const CellBounds& mb = c.mergedBounds;
        w = 2.0 * std::max(std::fabs(c.cx - mb.minX), std::fabs(mb.maxX - c.cx));
        h = 2.0 * std::max(std::fabs(c.cy - mb.minY), std::fabs(mb.maxY - c.cy));
    } else {
        w = 2.0 * c.halfW;
        h = 2.0 * c.halfH;
    }
}

// The dots of each cell; a thin cell's dots go to its merge target.
std::vector<std::vector<DotPoint>> DotsPerCell(const std::vector<DotPoint>& kept,
                                               const std::vector<VoronoiCell>& cells) {
    // Each dot is tested against each outline without stopping at the first hit, so a dot inside
    // two outlines goes to both cells, and one outside them all is left out.
    const size_t n = cells.size();
    std::vector<std::vector<DotPoint>> per(n);
    for (const DotPoint& d : kept)
        for (size_t k = 0; k < n; ++k)
            if (PointInPolygon(d.x, d.y, cells[k].outline)) per[k].push_back(d);
    for (size_t l = 0; l < n; ++l) {
        // A target that is negative, out of range or the cell itself means no move. The source
        // list is cleared after the move so the dots are not written twice; the thin cell then has
        // no file and its record falls out at compaction.
        const int32_t t = cells[l].mergeTarget;
        if (t >= 0 && t < static_cast<int32_t>(n) && t != static_cast<int32_t>(l) &&
            !per[l].empty()) {
            auto& dst = per[static_cast<size_t>(t)];
            dst.insert(dst.end(), per[l].begin(), per[l].end());
            per[l].clear();
        }
    }
    return per;
}

// Builds the cells, shares out the dots, writes the files, and adds the records last. A failure
// returns before DotKeepCompacted, so this layer then adds no records, though some files may
// already be written.
bool DotLayerVoronoi(GeomCoreRun& run, const std::vector<DotPoint>& kept, const DotLayerStep& s) {
    std::vector<VoronoiCell> cells;
    const PartitionStatus st = run.dotPartition.VoronoiPhase(s.gpi, run.baseSeed, cells);
    if (st != PartitionStatus::Ok) {
        ReportPartitionFailure("dots", st);
        return false;
    }
    std::vector<std::vector<DotPoint>> per = DotsPerCell(kept, cells);
    // Both lists get one entry per cell, empty cells included, so index k stands for region k + 1.
    // Compaction relies on that for the region count and the centres.
    std::vector<MetaFileRecord> recs;
    std::vector<Point2D> centres;
    for (size_t k = 0; k < cells.size(); ++k) {
        const VoronoiCell& c = cells[k];
        CellBounds b = c.mergedBounds;
        // The box feeds the Hilbert sort and needs a real extent. The negated comparisons also
        // catch NaN, and the cell's own bounds are used instead.
        if (!(b.maxX - b.minX > 1e-12) || !(b.maxY - b.minY > 1e-12)) b = c.bounds;
        const int32_t region = static_cast<int32_t>(k) + 1;
        if (!DotWriteRegion(run, per[k], DxfDotRegionFileName(run.folder, s.dotLayer, region),
                            b.minX, b.minY, b.maxX - b.minX, b.maxY - b.minY, c.cx, c.cy,
                            s.dotLayer))
            return false;
        MetaFileRecord rec;
        rec.layer = s.dotLayer;
        rec.pass = 1;
        rec.region = region;
        rec.gpi = s.gpi;
        // Voronoi cells have no band phase; band records carry 0 to 3 here.
        rec.phase = -1;
        rec.cx = rec.effCx = c.cx;
        rec.cy = rec.effCy = c.cy;
        DotCellScanSize(c, rec.scanW, rec.scanH);
        rec.isDot = true;
        rec.isVoronoi = true;
        recs.push_back(rec);
        centres.push_back({c.cx, c.cy});
    }
    DotKeepCompacted(run, s.dotLayer, recs, centres);
    return true;
}

// Takes the same route as DotLayerVoronoi, but over rectangular cells that overlap.
bool DotLayerBand(GeomCoreRun& run, const std::vector<DotPoint>& kept, const DotLayerStep& s) {
    std::vector<BandCell> cells;
    run.metaLayout.BuildCells(static_cast<uint32_t>(s.gpi), cells);
    // Region numbers follow this order, so the cells must be sorted before the loop numbers them.
    run.metaLayout.OrderCells(cells, run.p.voronoiSort);
    const double ov = run.workLayout.overlap;
    std::vector<MetaFileRecord> recs;
    std::vector<Point2D> centres;
    std::vector<DotPoint> mine;
    for (size_t k = 0; k < cells.size(); ++k) {
        const BandCell& c = cells[k];
        // The layout's cell centres are relative to the part's centre, while the dots are in world
        // coordinates.
        const double ccx = run.worldCx + c.cx, ccy = run.worldCy + c.cy;
        // The window is widened by the overlap on each side, so a dot near a border can go to
        // several cells. With halfW 50 and overlap 0.5, a dot 50.3 from the centre in x is still
        // taken.
        mine.clear();
        for (const DotPoint& d : kept)
            if (std::fabs(d.x - ccx) <= ov + c.halfW && std::fabs(d.y - ccy) <= ov + c.halfH)
                mine.push_back(d);
        const int32_t region = static_cast<int32_t>(k) + 1;
        if (!DotWriteRegion(run, mine, DxfDotRegionFileName(run.folder, s.dotLayer, region),
                            ccx - c.halfW - ov, ccy - c.halfH - ov, 2 * (c.halfW + ov),
                            2 * (c.halfH + ov), ccx, ccy, s.dotLayer))
            return false;
        MetaFileRecord rec;
        rec.layer = s.dotLayer;
        rec.pass = 1;
        rec.region = region;
        rec.gpi = s.gpi;
        // The phase repeats every four keys: gpi 10 gives phase 2.
        rec.phase = s.gpi % 4;
        rec.cx = rec.effCx = ccx;
        rec.cy = rec.effCy = ccy;
        // The recorded scan size is the bare cell, without the overlap included in the box used
        // for writing.
        rec.scanW = 2.0 * c.halfW;
        rec.scanH = 2.0 * c.halfH;
        rec.isEdge = c.filler;
        rec.isDot = true;
        recs.push_back(rec);
        centres.push_back({ccx, ccy});
    }
    DotKeepCompacted(run, s.dotLayer, recs, centres);
    return true;
}

// The whole dot layer as one file, copied to its "_region_001" name.
bool DotLayerWhole(GeomCoreRun& run, std::vector<DotPoint>& kept, const DotLayerStep& s) {
    SortDotsHilbert(kept, run.originX, run.originY, run.worldW, run.worldH);
    const std::wstring name = DxfDotLayerFileName(run.folder, s.dotLayer);
    const DxfWriteResult r = WriteDotsDxf(kept, name, *run.dxf, 0.0, 0.0);
    // The caller passes at least one dot, so even NothingToWrite counts as a failure here.
    if (r != DxfWriteResult::Ok) {
        ReportWriteFailure(run, s.dotLayer, 1, name);
        return false;
    }
    // Runs before the copy is made, so the clean-up cannot take away the new region file.
    DeleteStaleRegionFiles(run.folder, s.dotLayer, 1, false);
    const std::wstring copy = DxfDotRegionFileName(run.folder, s.dotLayer, 1);
    if (!plat::CopyFileOverwrite(plat::ToPath(name), plat::ToPath(copy))) {
        // A failed copy may leave a partial file; it is removed before the failure is reported.
        DotRemoveQuietly(copy);
        ReportWriteFailure(run, s.dotLayer, 1, copy);
        return false;
    }
    // The effective centre is the middle of the dots' own extent, not the part's centre: dots from
    // x 10 to 30 give 20. The start values are replaced by the first dot, which requires a
    // non-empty list.
    double minX = 1e30, maxX = -1e30, minY = 1e30, maxY = -1e30;
    for (const DotPoint& d : kept) {
        minX = std::min(minX, d.x);
        maxX = std::max(maxX, d.x);
        minY = std::min(minY, d.y);
        maxY = std::max(maxY, d.y);
    }
    MetaFileRecord rec;
    rec.layer = s.dotLayer;
    rec.pass = 1;
    rec.region = 1;
    rec.gpi = s.gpi;
    rec.phase = 0;
    rec.effCx = (minX + maxX) / 2;
    rec.effCy = (minY + maxY) / 2;
    rec.scanW = run.worldW;
    rec.scanH = run.worldH;
    rec.isDot = true;
    run.mainRecords.push_back(rec);
    return true;
}

// The dots that land on the part: inside the grid and over a surface height.
void DotsOnSurface(const GeomCoreRun& run, const std::vector<float>& grid, int32_t G,
                   const std::vector<DotPoint>& dots, std::vector<DotPoint>& kept) {
    const double W = run.worldW, H = run.worldH, cx = run.worldCx, cy = run.worldCy;
    kept.clear();
    for (const DotPoint& d : dots) {
        // Adding 0.5 before truncating picks the nearest grid column. With G at 101 and W at 100,
        // a dot 25 right of the centre gives 75.5 and so column 75. Rows count downwards from the
        // top edge, hence the reversed sign for y.
        const double col = std::trunc(((d.x - cx) / W + 0.5) * (G - 1) + 0.5);
        const double row = std::trunc((0.5 - (d.y - cy) / H) * (G - 1) + 0.5);
        // The negated test also rejects NaN, and it has to pass before the values are turned into
        // an index. Without a grid no dot is kept.
        if (!(col >= 0 && col < G && row >= 0 && row < G) || grid.empty()) continue;
        const float h = grid[static_cast<size_t>(row) * G + static_cast<size_t>(col)];
        // Such a low height marks a grid point with no surface under it.
        if (h < -1e37f) continue;
        kept.push_back(d);
    }
}

}  // namespace

bool RunDotLayers(GeomCoreRun& run) {
    const EngravingParams& P = run.p;
    // Having no dots to make is a success. The check also ensures a positive dot count for the
    // division in rMin.
    if (!P.dotEnabled || P.dotLayers <= 0 || run.dotCount <= 0 || !run.writeDxf) return true;
    const double W = run.worldW, H = run.worldH, cx = run.worldCx, cy = run.worldCy;
    const int32_t G = HeightGrid::kSize;
    OrvoLogService& log = OrvoLogService::Instance();

    // The height grid reads existing triangulations: a B-Rep part that was
    // only cut (never meshed) would otherwise have no surface under any dot.
    EnsureShapeTriangulated(run.worldShape);
    std::vector<float> grid;
    BuildTopHeightGrid(run.worldShape, cx, cy, W, H, G, G, grid);
    {
        const std::wstring msg = plat::FormatWin(LoadResString(41045), G, G, W, H);
        log.Op("Engraving", "GeomDot.ZMap", true, msg.c_str(), "{}");
    }
    const int32_t dotCount = static_cast<int32_t>(run.dotCount);
    // The minimum spacing follows from the area per dot: 100 by 50 mm with 10000 dots gives sqrt(2
    // * 5000 / 10000), which is 1 mm.
    const double rMin = std::sqrt(2.0 * W * H / static_cast<double>(dotCount));
    const int32_t L = run.layerCount, D = P.dotLayers;
    // Counts main passes and dot layers together, in 64 bits so that many layers times passes
    // cannot overflow.
    const int64_t total = static_cast<int64_t>(D) + static_cast<int64_t>(L) * run.passCount;

    std::vector<DotPoint> dots, kept;
    for (int32_t di = 0; di < D; ++di) {
        // With 10 main layers and 3 passes, the first dot layer is number 11 with key 30, the
        // second number 12 with key 31.
        const DotLayerStep step{L + di + 1, di + L * run.passCount};
        // Depends on the dot layer's index alone, so equal inputs repeat the same pattern while
        // successive layers differ. The unsigned product wraps by definition; index 0 gives seed
        // 8.
        const uint32_t seed = (static_cast<uint32_t>(di + 1) * 0x9E3779B1u) ^ 0x9E3779B9u;
        // Continues from the main passes instead of restarting at zero: with 10 layers, 3 passes
        // and 2 dot layers the total is 32, so the two dot layers report 93 and 96.
        const int percent =
            total < 1
                ? 99
                : static_cast<int>((di + static_cast<int64_t>(L) * run.passCount) * 100 / total);
        run.Progress(step.dotLayer, L + D, 1, 1, percent, 0, 1);

        GeneratePoissonDots(W, H, cx, cy, rMin, dotCount, seed,
                            grid.empty() ? nullptr : grid.data(), G, G, W, H, dots);
        DotsOnSurface(run, grid, G, dots, kept);
        bool ok = true;
        // The Voronoi partition takes precedence over the band tiling, and a single file is the
        // fallback. An empty layer skips all three but still goes on to the log and the next
        // layer.
        if (kept.empty())
            ;  // nothing lands on the part: no file, no record
        else if (run.voronoiActive)
            ok = DotLayerVoronoi(run, kept, step);
        else if (run.bandActive)
            ok = DotLayerBand(run, kept, step);
        else
            ok = DotLayerWhole(run, kept, step);
        // Stops at the first failed layer; records of earlier dot layers stay in mainRecords.
        if (!ok) return false;
        const std::string text = plat::CFormat(
            "GeomDot di=%d dotLi=%d seed=%u rMin=%.4f count=%d generated=%d wW=%.2f wH=%.2f "
            "anchorX=%.2f anchorY=%.2f\n",
            di, step.dotLayer, seed, rMin, dotCount, static_cast<int>(kept.size()), W, H, cx, cy);
        // The "generated" figure in this text is the number of dots kept on the part, after the
        // surface test.
        log.Debug("Engraving", "GeomDot.Layer", plat::Utf8ToWide(text).c_str(), "{}");
    }
    run.Progress(L + D, L + D, 1, 1, 100, 0, 1);
    return true;
}
