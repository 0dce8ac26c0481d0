// Hatch passes of one layer and the clean layer after it, in the run's mode:
// the whole layer as one file, one file per Voronoi cell, or one file per
// band (galvo-field) cell. Each step writes its files through the hatch
// writers (HatchWriters.h), renumbers the region files without gaps and
// appends the meta records of the files it wrote.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>

#include "engraving/geomcore/GeomCoreRun.h"
#include "engraving/geomcore/HatchWriters.h"
#include "engraving/geomcore/SectionLookAhead.h"
#include "engraving/toolkit/DxfFileNames.h"
#include "log/OrvoLogService.h"
#include "log/ResString.h"
#include "platform/Files.h"
#include "platform/Number.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "platform/WinFormat.h"

namespace {

using LayerClock = std::chrono::steady_clock;

double LayerPassReduceAngle(double a) {
    double r = std::fmod(a, 180.0);
    if (r < 0) r += 180.0;
    if (r >= 180.0) r -= 180.0;
    return r;
}

bool LayerPassRemove(const std::wstring& name) {
    std::error_code ec;
    return std::filesystem::remove(plat::ToPath(name), ec);
}

// Removes the region files m+1 .. n, then n+1, n+2 ... until one is missing.
template <class NameFn>
void LayerPassRemoveLeftovers(int32_t m, int32_t n, NameFn nameOf) {
    for (int32_t r = m + 1; r <= n; ++r) LayerPassRemove(nameOf(r));
    for (int32_t r = n + 1; r < 100000; ++r)
        if (!LayerPassRemove(nameOf(r))) break;
}

// Scan size of a Voronoi cell: twice its half sizes, or for a cell that
// absorbed thin cells twice the larger reach from its centre to mergedBounds.
void LayerPassScanSize(const VoronoiCell& c, double& w, double& h) {
    if (c.mergedCount > 0) {
        const CellBounds& b = c.mergedBounds;
        w = 2.0 * std::max(std::fabs(c.cx - b.minX), std::fabs(b.maxX - c.cx));
        h = 2.0 * std::max(std::fabs(c.cy - b.minY), std::fabs(b.maxY - c.cy));
    } else {
        w = 2.0 * c.halfW;
        h = 2.0 * c.halfH;
    }
}

// The writer progress of pass p of layer li: lo + (hi - lo)·f. A pass of
// several regions also counts through them as its lines go (the writers
// sweep the layer's lines once for all its regions), so a long pass of a
// large part visibly moves between two whole percents.
HatchProgressFn LayerPassProgress(const GeomCoreRun& run, int32_t li, int32_t p, int regions) {
    if (run.progress == nullptr || !*run.progress) return {};
    const int lo = run.Pct(li, 1, p), hi = run.Pct(li, 1, p + 1);
    const int layer = li + 1, count = run.layerCount, pass = p + 1, passes = run.passCount;
    const EngraveProgressFn* fn = run.progress;
    return [=](double f) {
        const double cf = std::clamp(f, 0.0, 1.0);
        const int region =
            regions > 1 ? std::clamp(static_cast<int>(std::ceil(cf * regions)), 1, regions) : 0;
        (*fn)(layer, count, pass, passes, lo + static_cast<int>((hi - lo) * cf), region, regions);
    };
}

std::wstring LayerPassRegionPattern(const std::wstring& folder, int32_t layer, int32_t pass) {
    return folder + plat::Utf8ToWide(plat::CFormat("layer_%03d_pass_%d_region_*.dxf", layer, pass));
}
std::wstring LayerCleanPattern(const std::wstring& folder, int32_t layer) {
    return folder + plat::Utf8ToWide(plat::CFormat("layer_%03d_clean_region_*.dxf", layer));
}

// The writers' settings of a pass (or clean layer) at `angle` written at dxfZ.
HatchPass LayerHatchPass(const GeomCoreRun& run, double dxfZ, double angle) {
    HatchPass pass;
    pass.subtractive = run.subtractive;
    pass.z = dxfZ;
    pass.angle = angle;
    pass.spacing = run.spacing;
    pass.minLen = run.minLen;
    pass.serpentine = run.bidirectional;
    pass.cancel = run.cancel;
    return pass;
}

RegionSeams LayerSeams(const GeomCoreRun& run) {
    return {run.workLayout.jitter, run.workLayout.overlap};
}

// Cells of a partition key from the cache (or computed now), timed.
bool LayerPassCells(GeomCoreRun& run, int32_t key, std::vector<VoronoiCell>& cells) {
    const auto t0 = LayerClock::now();
    const PartitionStatus status = run.cache->TakeCachedPartition(key, cells);
    run.voroPhaseMs += GeomElapsedMs(t0);
    if (status != PartitionStatus::Ok) {
        ReportPartitionFailure("pass", status);
        return false;
    }
    return true;
}

// Removes the region files of a whole-layer pass left by an earlier run
// ("layer_%03d_pass_%d_region_*.dxf", case-insensitive). The folder is
// listed once: only this run writes into it, and it writes none of a
// pass's region files before this step of that pass.
void RemoveStaleLayerPassRegions(GeomCoreRun& run, int32_t layer, int32_t pass) {
    static const std::string kRegion = "_region_";
    auto groupOf = [](const std::string& lowerName) {
        const size_t at = lowerName.find(kRegion);
        return at == std::string::npos ? std::string() : lowerName.substr(0, at + kRegion.size());
    };
    if (!run.staleListed) {
        run.staleListed = true;
        std::error_code ec;
        const std::filesystem::path dir = plat::ToPath(run.folder);
        if (!run.folder.empty() && std::filesystem::is_directory(dir, ec))
            for (const std::filesystem::path& f :
                 plat::ListWildcard(dir, "layer_*_pass_*_region_*.dxf"))
                run.staleRegions[groupOf(plat::AsciiLower(f.filename().string()))].push_back(f);
    }
    if (run.staleRegions.empty()) return;
    const std::string pattern = plat::CFormat("layer_%03d_pass_%d_region_*.dxf", layer, pass);
    const auto it = run.staleRegions.find(groupOf(pattern));
    if (it == run.staleRegions.end()) return;
    std::error_code ec;
    for (const std::filesystem::path& f : it->second) {
        const std::string name = plat::AsciiLower(f.filename().string());
        if (name.size() >= 4 && name.compare(name.size() - 4, 4, ".dxf") == 0)
            std::filesystem::remove(f, ec);
    }
    run.staleRegions.erase(it);
}

int64_t WholeLayerPass(GeomCoreRun& run, const BoundarySet& set, int32_t li, int32_t p, double zCut,
                       double dxfZ, double angle) {
    const int32_t layer = li + 1, pass = p + 1;
    const int32_t gpi = li * run.passCount + p;
    const std::wstring name = DxfLayerPassFileName(run.folder, layer, pass);
    RemoveStaleLayerPassRegions(run, layer, pass);
    double effCx = 0.0, effCy = 0.0;
    const HatchProgressFn progress = LayerPassProgress(run, li, p, 1);
    // The text built ahead for this angle and Z, else the layer hatched now.
    const HatchLayerText* ahead =
        run.ahead != nullptr ? run.ahead->TakeHatch(li, p, angle, dxfZ) : nullptr;
    const bool fromAhead = ahead != nullptr && ahead->polylines > 0;
    int32_t n = 0;
    if (fromAhead) {
        n = WriteHatchLayerText(*ahead, name, &effCx, &effCy);
        if (progress) progress(1.0);
    } else {
        n = WriteHatchLayer(set, LayerHatchPass(run, dxfZ, angle), name, *run.dxf, progress, &effCx,
                            &effCy);
    }
    if (n < 0) {
        ReportWriteFailure(run, layer, pass, name);
        return kGeomStepFailed;
    }
    if (n > 0) {
        const std::wstring copy = DxfLayerPassRegionFileName(run.folder, layer, pass, 1);
        // The copy's bytes are the text just written, when it is at hand.
        const bool copied =
            fromAhead ? WriteDxfTextFile(plat::ToPath(copy), ahead->text) == DxfWriteResult::Ok
                      : plat::CopyFileOverwrite(plat::ToPath(name), plat::ToPath(copy));
        if (!copied) {
            LayerPassRemove(copy);
            ReportWriteFailure(run, layer, pass, copy);
            return kGeomStepFailed;
        }
    }
    MetaFileRecord r;
    r.layer = layer;
    r.pass = pass;
    r.region = 1;
    r.depth = run.p.zByLayer ? zCut : 0.0;
    r.angle = LayerPassReduceAngle(angle);
    r.gpi = gpi;
    r.phase = gpi % 4;
    r.effCx = effCx;
    r.effCy = effCy;
    r.scanW = run.layerInfo[static_cast<size_t>(li)].sectionXLen;
    r.scanH = run.layerInfo[static_cast<size_t>(li)].sectionYLen;
    run.mainRecords.push_back(r);
    if (p == 0) run.layerInfo[static_cast<size_t>(li)].nRegions = 1;
    return n;
}

int64_t VoronoiPass(GeomCoreRun& run, const BoundarySet& set, int32_t li, int32_t p, double zCut,
                    double dxfZ, double angle) {
    const int32_t layer = li + 1, pass = p + 1;
    const int32_t gpi = li * run.passCount + p;
    std::vector<VoronoiCell> cells;
    if (!LayerPassCells(run, gpi, cells)) return kGeomStepFailed;
    const int32_t n = static_cast<int32_t>(cells.size());
    std::vector<std::wstring> names;
    names.reserve(cells.size());
    for (int32_t k = 0; k < n; ++k)
        names.push_back(DxfLayerPassRegionFileName(run.folder, layer, pass, k + 1));
    std::vector<Point2D> centres;
    std::vector<int32_t> numbers;
    VoronoiHatchTiming timing;
    const VoronoiHatchJob job{LayerHatchPass(run, dxfZ, angle), LayerSeams(run), gpi + 1,
                              run.p.voronoiSort, LayerPassProgress(run, li, p, n)};
    const int32_t r =
        WriteVoronoiRegionHatch(set, cells, names, job, {&centres, &timing, &numbers});
    run.voroCollectMs += timing.collectMs;
    run.voroEmitMs += timing.emitMs;
    run.voroWriteMs += timing.writeMs;
    if (r < 0) {
        ReportWriteFailure(run, layer, pass, LayerPassRegionPattern(run.folder, layer, pass));
        return kGeomStepFailed;
    }
    if (r == 0 && run.Cancelled()) return 0;  // cut short: nothing written, nothing to record
    run.Progress(layer, run.layerCount, pass, run.passCount, run.Pct(li, 1, p + 1), 0, n);
    int32_t m = 0;
    for (int32_t v : numbers) m = std::max(m, v);
    const auto t0 = LayerClock::now();
    LayerPassRemoveLeftovers(m, n, [&](int32_t reg) {
        return DxfLayerPassRegionFileName(run.folder, layer, pass, reg);
    });
    run.compactMs += GeomElapsedMs(t0);

    int32_t appended = 0;
    for (int32_t k = 0; k < n; ++k) {
        const int32_t number =
            k < static_cast<int32_t>(numbers.size()) ? numbers[static_cast<size_t>(k)] : 0;
        if (number <= 0) continue;
        const VoronoiCell& c = cells[static_cast<size_t>(k)];
        MetaFileRecord rec;
        rec.layer = layer;
        rec.pass = pass;
        rec.region = number;
        rec.depth = run.p.zByLayer ? zCut : 0.0;
        rec.angle = LayerPassReduceAngle(angle);
        rec.gpi = gpi;
        rec.phase = -1;
        rec.cx = c.cx;
        rec.cy = c.cy;
        const Point2D off =
            k < static_cast<int32_t>(centres.size()) ? centres[static_cast<size_t>(k)] : Point2D{};
        rec.effCx = c.cx + off.x;
        rec.effCy = c.cy + off.y;
        LayerPassScanSize(c, rec.scanW, rec.scanH);
        rec.isVoronoi = true;
        run.mainRecords.push_back(rec);
        ++appended;
    }
    if (p == 0) run.layerInfo[static_cast<size_t>(li)].nRegions = appended;
    return r;
}

int64_t BandPass(GeomCoreRun& run, const BoundarySet& set, int32_t li, int32_t p, double zCut,
                 double dxfZ, double angle) {
    const int32_t layer = li + 1, pass = p + 1;
    const int32_t gpi = li * run.passCount + p;
    std::vector<BandCell> cells;
    run.workLayout.BuildCells(static_cast<uint32_t>(gpi), cells);
    run.workLayout.OrderCells(cells, run.p.voronoiSort, run.cancel);
    const int32_t n = static_cast<int32_t>(cells.size());
    std::vector<std::wstring> names;
    for (int32_t k = 0; k < n; ++k)
        names.push_back(DxfLayerPassRegionFileName(run.folder, layer, pass, k + 1));
    std::vector<Point2D> centres;
    // The progress counts the cells the hatch reaches, of which the pass
    // writes files, not the whole grid over the bounding square: a cell
    // reaches as far as its moved seams and half the overlap past them.
    const RegionSeams seams = LayerSeams(run);
    const int reached = BandCellsReached(
        set, cells, std::max(0.0, seams.jitter) + std::max(0.0, seams.overlap) / 2.0);
    const BandHatchJob job{LayerHatchPass(run, dxfZ, angle), seams,
                           LayerPassProgress(run, li, p, reached)};
    const int32_t r = WriteBandHatch(set, cells, names, job, &centres);
    if (r < 0) {
        ReportWriteFailure(run, layer, pass, LayerPassRegionPattern(run.folder, layer, pass));
        return kGeomStepFailed;
    }
    if (r == 0 && run.Cancelled()) return 0;  // cut short: nothing written, nothing to record
    const double scx = (set.minX + set.maxX) / 2, scy = (set.minY + set.maxY) / 2;
    std::vector<Point2D> centroids;
    for (const BandCell& c : cells) centroids.push_back({scx + c.cx, scy + c.cy});
    const auto t0 = LayerClock::now();
    // The final numbers are read back here only: a map kept for the run
    // would hold an entry for every file of every layer.
    RegionRenumberMap renumber;
    CompactLayerPassRegionFiles(run.folder, layer, pass, n, &renumber, &centroids,
                                run.p.voronoiSort);
    run.compactMs += GeomElapsedMs(t0);
    int32_t appended = 0;
    for (int32_t k = 0; k < n; ++k) {
        const int32_t* number = renumber.Find(RegionKey{k + 1, pass, layer});
        if (number == nullptr) continue;
        const BandCell& c = cells[static_cast<size_t>(k)];
        MetaFileRecord rec;
        rec.layer = layer;
        rec.pass = pass;
        rec.region = *number;
        rec.depth = run.p.zByLayer ? zCut : 0.0;
        rec.angle = LayerPassReduceAngle(angle);
        rec.gpi = gpi;
        rec.phase = gpi % 4;
        rec.cx = scx + c.cx;
        rec.cy = scy + c.cy;
        const Point2D off =
            k < static_cast<int32_t>(centres.size()) ? centres[static_cast<size_t>(k)] : Point2D{};
        rec.effCx = rec.cx + off.x;
        rec.effCy = rec.cy + off.y;
        rec.scanW = 2.0 * c.halfW;
        rec.scanH = 2.0 * c.halfH;
        rec.isEdge = c.filler;
        run.mainRecords.push_back(rec);
        ++appended;
    }
    if (p == 0) run.layerInfo[static_cast<size_t>(li)].nRegions = appended;
    return r;
}

// One clean layer: layer li + 1 at `angle`, partition key `key`, written at dxfZ.
struct CleanLayerStep {
    int32_t layer = 0;
    int32_t key = 0;
    double angle = 0.0;  // degrees
    double dxfZ = 0.0;   // mm
};

bool CleanVoronoi(GeomCoreRun& run, const BoundarySet& set, const CleanLayerStep& c) {
    const int32_t layer = c.layer;
    std::vector<VoronoiCell> cells;
    if (!LayerPassCells(run, c.key, cells)) return false;
    const int32_t n = static_cast<int32_t>(cells.size());
    std::vector<std::wstring> names;
    for (int32_t k = 0; k < n; ++k)
        names.push_back(DxfCleanRegionFileName(run.folder, layer, k + 1));
    std::vector<Point2D> centres;
    std::vector<int32_t> numbers;
    VoronoiHatchTiming timing;
    const VoronoiHatchJob job{
        LayerHatchPass(run, c.dxfZ, c.angle), LayerSeams(run), c.key + 1, run.p.voronoiSort, {}};
    const int32_t w =
        WriteVoronoiRegionHatch(set, cells, names, job, {&centres, &timing, &numbers});
    run.voroCollectMs += timing.collectMs;
    run.voroEmitMs += timing.emitMs;
    run.voroWriteMs += timing.writeMs;
    if (w < 0) {
        ReportWriteFailure(run, layer, 0, LayerCleanPattern(run.folder, layer));
        return false;
    }
    int32_t m = 0;
    for (int32_t v : numbers) m = std::max(m, v);
    const auto t0 = LayerClock::now();
    LayerPassRemoveLeftovers(
        m, n, [&](int32_t reg) { return DxfCleanRegionFileName(run.folder, layer, reg); });
    run.compactMs += GeomElapsedMs(t0);
    for (int32_t k = 0; k < n; ++k) {
        const int32_t number =
            k < static_cast<int32_t>(numbers.size()) ? numbers[static_cast<size_t>(k)] : 0;
        if (number <= 0) continue;
        const VoronoiCell& cell = cells[static_cast<size_t>(k)];
        const Point2D off =
            k < static_cast<int32_t>(centres.size()) ? centres[static_cast<size_t>(k)] : Point2D{};
        run.cleanRecords.push_back(
            {layer, number, cell.cx, cell.cy, cell.cx + off.x, cell.cy + off.y, run.cleanPen});
    }
    return true;
}

bool CleanBand(GeomCoreRun& run, const BoundarySet& set, const CleanLayerStep& c) {
    const int32_t layer = c.layer;
    std::vector<BandCell> cells;
    run.workLayout.BuildCells(static_cast<uint32_t>(c.key), cells);
    run.workLayout.OrderCells(cells, run.p.voronoiSort, run.cancel);
    const int32_t n = static_cast<int32_t>(cells.size());
    std::vector<std::wstring> names;
    for (int32_t k = 0; k < n; ++k)
        names.push_back(DxfCleanRegionFileName(run.folder, layer, k + 1));
    std::vector<Point2D> centres;
    const BandHatchJob job{LayerHatchPass(run, c.dxfZ, c.angle), LayerSeams(run), {}};
    const int32_t w = WriteBandHatch(set, cells, names, job, &centres);
    if (w < 0) {
        ReportWriteFailure(run, layer, 0, LayerCleanPattern(run.folder, layer));
        return false;
    }
    const double scx = (set.minX + set.maxX) / 2, scy = (set.minY + set.maxY) / 2;
    std::vector<Point2D> centroids;
    for (const BandCell& cell : cells) centroids.push_back({scx + cell.cx, scy + cell.cy});
    RegionRenumberMap renumber;
    CompactCleanRegionFiles(run.folder, layer, n, &renumber, &centroids, run.p.voronoiSort);
    for (int32_t k = 0; k < n; ++k) {
        const int32_t* number = renumber.Find(RegionKey{k + 1, 0, layer});
        if (number == nullptr) continue;
        const BandCell& cell = cells[static_cast<size_t>(k)];
        const Point2D off =
            k < static_cast<int32_t>(centres.size()) ? centres[static_cast<size_t>(k)] : Point2D{};
        const double cx = scx + cell.cx, cy = scy + cell.cy;
        run.cleanRecords.push_back({layer, *number, cx, cy, cx + off.x, cy + off.y, run.cleanPen});
    }
    return true;
}

bool CleanWhole(GeomCoreRun& run, const BoundarySet& set, const CleanLayerStep& c) {
    const int32_t layer = c.layer;
    const std::wstring name = DxfCleanRegionFileName(run.folder, layer, 1);
    double effCx = 0.0, effCy = 0.0;
    const int32_t w = WriteHatchLayer(set, LayerHatchPass(run, c.dxfZ, c.angle), name, *run.dxf, {},
                                      &effCx, &effCy);
    if (w < 0) {
        ReportWriteFailure(run, layer, 0, name);
        return false;
    }
    // Listed only when the file exists: a clean layer without hatch leaves none.
    if (w > 0) run.cleanRecords.push_back({layer, 1, 0.0, 0.0, effCx, effCy, run.cleanPen});
    // Region files 2, 3 ... of an earlier partitioned run would lie beside
    // this layer's only clean file unlisted: remove them up to the first gap.
    const auto t0 = LayerClock::now();
    LayerPassRemoveLeftovers(
        1, 1, [&](int32_t reg) { return DxfCleanRegionFileName(run.folder, layer, reg); });
    run.compactMs += GeomElapsedMs(t0);
    return true;
}

// The label of the clean layer due after layer li (41102 interval, 41101
// last layer), or 0 when none is due.
uint32_t CleanLayerLabel(const GeomCoreRun& run, int32_t li) {
    const EngravingParams& P = run.p;
    const bool last = li == run.layerCount - 1 || li == run.stopLayer;
    if ((li + 1) % P.cleanInterval == 0) return 41102;
    if (P.cleanLastLayer && last) return 41101;
    return 0;
}

void LogCleanLayer(const GeomCoreRun& run, int32_t layer, double cleanAngle, double zCut,
                   uint32_t label) {
    const EngravingParams& P = run.p;
    const double layerZ = P.zByLayer ? 0.0 : zCut;
    const double cleanZ = P.zByLayer ? P.cleanZOffset + zCut : P.cleanZOffset;
    const std::wstring msg =
        plat::FormatWin(LoadResString(41046), layer, run.layerCount, run.globalStep, cleanAngle,
                        cleanZ, layerZ, P.cleanZOffset, LoadResString(label));
    const std::string params = plat::CFormat(
        "{\"layer\":%d,\"totalLayers\":%d,\"cleanAngle\":%.4f,\"globalStep\":%d,"
        "\"cleanZ\":%.4f,\"zOffset\":%.4f}",
        layer, run.layerCount, cleanAngle, run.globalStep, cleanZ, P.cleanZOffset);
    OrvoLogService::Instance().Op("Engraving", "CleanLayer.Gen", true, msg.c_str(), params.c_str());
}

}  // namespace

int64_t RunLayerPass(GeomCoreRun& run, const BoundarySet& set, int32_t li, int32_t p, double zCut,
                     double dxfZ) {
    const double angle = run.globalStep * run.incAngle + run.baseAngle;
    if (run.voronoiActive) return VoronoiPass(run, set, li, p, zCut, dxfZ, angle);
    if (run.bandActive) return BandPass(run, set, li, p, zCut, dxfZ, angle);
    return WholeLayerPass(run, set, li, p, zCut, dxfZ, angle);
}

bool RunCleanLayer(GeomCoreRun& run, const BoundarySet& set, int32_t li, double zCut, double dxfZ) {
    const EngravingParams& P = run.p;
    if (!run.writeDxf || !P.cleanEnabled || P.cleanInterval <= 0 || set.polygons.empty())
        return true;
    const uint32_t label = CleanLayerLabel(run, li);
    if (label == 0) return true;

    CleanLayerStep c;
    c.layer = li + 1;
    c.key = run.globalStep;
    c.angle = run.globalStep * run.incAngle + run.baseAngle;
    c.dxfZ = dxfZ;
    LogCleanLayer(run, c.layer, c.angle, zCut, label);
    run.Progress(c.layer, run.layerCount, -1, run.passCount,
                 static_cast<int>(static_cast<int64_t>(li) * 100 / std::max(1, run.layerCount)), 0,
                 1);
    bool ok;
    if (run.voronoiActive)
        ok = CleanVoronoi(run, set, c);
    else if (run.bandActive)
        ok = CleanBand(run, set, c);
    else
        ok = CleanWhole(run, set, c);
    if (!ok) return false;
    run.globalStep += 1;
    return true;
}
