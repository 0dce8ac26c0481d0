// Galvo range checks and polish passes of the 3D-forming driver.
//
// The checks compare the run's Z and XY extents with the galvo's field and
// Z stroke and only log warnings. The polish passes sweep the part's top
// surface once more (PolishPasses.h): one file per pass, or one file per
// Voronoi or band region of the pass, renumbered without gaps.
#include <algorithm>
#include <cmath>
#include <filesystem>

#include "engraving/geomcore/GeomCoreRun.h"
#include "engraving/geomcore/PolishPasses.h"
#include "engraving/toolkit/DxfFileNames.h"
#include "engraving/toolkit/GalvoChecks.h"
#include "log/OrvoLogService.h"
#include "log/ResString.h"
#include "platform/Files.h"
#include "platform/Number.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "platform/WinFormat.h"

namespace {

void PolishDriverRemove(const std::wstring& name) {
    std::error_code ec;
    std::filesystem::remove(plat::ToPath(name), ec);
}

int32_t PolishPen(const std::vector<int32_t>& pens, int32_t pp) {
    if (pens.empty()) return 1;
    return pens[static_cast<size_t>(pp) % pens.size()];
}

}  // namespace

void RunGalvoChecks(GeomCoreRun& run) {
    const EngravingParams& P = run.p;
    const double layerH = static_cast<double>(P.layerH);
    if (P.polishZModeInt == 1)
        run.polishZFinal = P.polishZ;
    else if (P.zByLayer)
        run.polishZFinal = P.zTop - layerH * run.layerCount;
    else
        run.polishZFinal = 0.0;

    bool any = false;
    auto widen = [&](double lo, double hi) {
        if (!any) {
            run.dxfZMin = lo;
            run.dxfZMax = hi;
            any = true;
        } else {
            run.dxfZMin = std::min(run.dxfZMin, lo);
            run.dxfZMax = std::max(run.dxfZMax, hi);
        }
    };
    if (run.layerCount > 0) {
        if (P.zByLayer) {
            widen(0.0, 0.0);
        } else {
            const double a = run.provider->LayerZ(0), b = run.provider->LayerZ(run.layerCount - 1);
            widen(std::min(a, b), std::max(a, b));
        }
    }
    if (P.polishEnabled && P.polishPasses > 0)
        widen(P.zBottom - run.polishZFinal, P.zTop - run.polishZFinal);
    if (P.dotEnabled && P.dotLayers > 0) widen(P.zBottom, P.zTop);

    // The warnings both drivers log: the part's height against the Z stroke,
    // the DXF Z range (Z stage mode writes no absolute Z), the scan field.
    GalvoCheckInput in;
    in.stackDepth = P.zTop - P.zBottom > 0 ? P.zTop - P.zBottom : 0.0;
    in.checkZAbs = !P.zByLayer;
    in.dxfZMin = run.dxfZMin;
    in.dxfZMax = run.dxfZMax;
    LogGalvoRangeWarnings(P, in);
}

namespace {

// The part's triangles for the polish passes, with its log records. False
// when the part gives no triangles (logged; the run goes on without polish).
bool PolishMesh(const GeomCoreRun& run, WorldTriangleSet& mesh) {
    const EngravingParams& P = run.p;
    OrvoLogService& log = OrvoLogService::Instance();
    {
        const std::wstring msg = plat::FormatWin(
            LoadResString(41126), LoadResString(P.polishZModeInt == 1 ? 43078 : 43077),
            run.polishZFinal, P.polishPasses, P.polishSpacing, P.polishStep, P.polishAngle,
            P.polishJitter);
        log.Op("Polish", "Geom.AnalysisStart", true, msg.c_str(), "{}");
    }
    if (!CollectWorldTriangles(run.worldShape, mesh)) {
        log.Op("Polish", "Geom.BuildMesh", false, LoadResString(41162), "{}");
        return false;
    }
    const std::wstring msg = plat::FormatWin(LoadResString(41127), mesh.triangles.size(), mesh.minX,
                                             mesh.maxX, mesh.minY, mesh.maxY, mesh.minZ, mesh.maxZ);
    log.Op("Polish", "Geom.BuildMesh", true, msg.c_str(), "{}");
    const double g = P.galvoRangeZMax - P.galvoRangeZMin;
    if (g > 0 && mesh.maxZ - mesh.minZ > 0.85 * g) {
        const std::wstring warn = plat::FormatWin(LoadResString(41125), mesh.maxZ - mesh.minZ, g);
        log.Op("Polish", "Geom.GalvoZWarn", false, warn.c_str(), "{}");
    }
    return true;
}

// The polish regions of the run: the Voronoi cells of phase 0, the band
// cells of the world layout, or none (one file per pass). False on a
// reported partition failure.
bool PolishRegionsOfRun(GeomCoreRun& run, PolishRegionSet& regions, int32_t& voronoiCells,
                        int32_t& bandCells) {
    voronoiCells = bandCells = 0;
    if (run.voronoiActive) {
        std::vector<VoronoiCell> voro;
        const PartitionStatus st = run.partition.VoronoiPhase(0, run.baseSeed, voro);
        if (st != PartitionStatus::Ok) {
            ReportPartitionFailure("polish", st);
            return false;
        }
        for (size_t k = 0; k < voro.size(); ++k) {
            const VoronoiCell& c = voro[k];
            regions.polygons.push_back(c.outline);
            regions.cx.push_back(c.cx);
            regions.cy.push_back(c.cy);
            regions.regionNumbers.push_back(static_cast<int32_t>(k) + 1);
            regions.remap.push_back(c.mergeTarget);
        }
        voronoiCells = static_cast<int32_t>(voro.size());
    } else if (run.bandActive) {
        std::vector<BandCell> bands;
        run.metaLayout.BuildCells(0, bands);
        run.metaLayout.OrderCells(bands, run.p.voronoiSort);
        for (size_t k = 0; k < bands.size(); ++k) {
            // Band cells are relative to the work-area centre; the mesh is in world mm.
            Polygon2D rect;
            BandCellRectangle(bands[k], rect, run.worldCx, run.worldCy);
            regions.polygons.push_back(rect);
            regions.cx.push_back(run.worldCx + bands[k].cx);
            regions.cy.push_back(run.worldCy + bands[k].cy);
            regions.regionNumbers.push_back(static_cast<int32_t>(k) + 1);
        }
        bandCells = static_cast<int32_t>(bands.size());
    }
    return true;
}

// Polish pass pp of the run.
struct PolishPassStep {
    int32_t pp = 0;
    PolishLines lines;
    int32_t pen = 1;
};

// The pass as one file, copied to its "_region_001" name when it holds
// polylines. False on a reported write failure.
bool PolishWholePass(GeomCoreRun& run, const WorldTriangleSet& mesh, const Polygon2D& outline,
                     const PolishPassStep& step) {
    const int32_t pp = step.pp, passes = run.p.polishPasses;
    DeleteStalePolishRegionFiles(run.folder, pp);
    const std::wstring name = DxfPolishFileName(run.folder, pp);
    std::function<void(double)> fraction;
    if (run.progress != nullptr && *run.progress) {
        const EngraveProgressFn* fn = run.progress;
        fraction = [=](double f) {
            const int pct = static_cast<int>((pp + std::clamp(f, 0.0, 1.0)) * 100.0 / passes);
            (*fn)(pp + 1, passes, -2, passes, pct, 0, 1);
        };
    }
    double effCx = 0.0, effCy = 0.0;
    const int32_t w = WritePolishPass(mesh, outline, step.lines, Point2D{0.0, 0.0}, name, *run.dxf,
                                      fraction, &effCx, &effCy);
    if (w < 0) {
        ReportWriteFailure(run, 0, pp, name);
        return false;
    }
    std::wstring status = L"OK";
    if (w >= 1) {
        const std::wstring copy = DxfPolishRegionFileName(run.folder, pp, 1);
        if (!plat::CopyFileOverwrite(plat::ToPath(name), plat::ToPath(copy))) {
            PolishDriverRemove(copy);
            ReportWriteFailure(run, 0, pp, copy);
            return false;
        }
        run.polishRecords.push_back({pp, 1, 0.0, 0.0, effCx, effCy, step.pen});
    } else {
        status = LoadResString(45047);
    }
    const std::wstring msg =
        plat::FormatWin(LoadResString(41130), pp, step.lines.angle, w, status.c_str());
    OrvoLogService::Instance().Op("Polish", "Geom.DxfGen", w > 0, msg.c_str(), "{}");
    return true;
}

enum class PolishPassEnd { Failed, Next, Cancelled };

// The pass as one file per region, renumbered without gaps. Failed on a
// reported write failure; Cancelled (nothing renumbered) when the cancel
// flag is up after the writer, which ends the polish phase.
PolishPassEnd PolishRegionPass(GeomCoreRun& run, const WorldTriangleSet& mesh,
                               const Polygon2D& outline, const PolishRegionSet& regions,
                               const PolishPassStep& step) {
    const int32_t pp = step.pp;
    const int32_t n = static_cast<int32_t>(regions.polygons.size());
    PolishDriverRemove(DxfPolishFileName(run.folder, pp));
    PolishLineIndex index;
    BuildPolishLineIndexForOutline(mesh, outline, step.lines.angle, step.lines.spacing, index);
    PolishRegionsJob job;
    job.lines = step.lines;
    job.folder = run.folder;
    job.pass = pp;
    job.passCount = run.p.polishPasses;
    job.jitter = run.p.polishJitter;
    job.pen = step.pen;
    job.progress = *run.progress;
    job.cancel = run.cancel;
    std::vector<MetaSideRecord> recs;
    const int32_t w = WritePolishRegions(mesh, outline, regions, index, job, recs);
    if (w < 0) {
        ReportWriteFailure(
            run, 0, pp,
            run.folder + plat::Utf8ToWide(plat::CFormat("polish_pass_%02d_region_*.dxf", pp)));
        return PolishPassEnd::Failed;
    }
    if (run.Cancelled()) return PolishPassEnd::Cancelled;
    std::vector<Point2D> centres;
    for (int32_t k = 0; k < n; ++k)
        centres.push_back({regions.cx[static_cast<size_t>(k)], regions.cy[static_cast<size_t>(k)]});
    RegionRenumberMap renumber;
    CompactPolishRegionFiles(run.folder, pp, n, &renumber, &centres, run.p.voronoiSort);
    for (MetaSideRecord rec : recs) {
        const int32_t* number = renumber.Find(RegionKey{rec.region, pp, 0});
        if (number == nullptr) continue;
        rec.region = *number;
        run.polishRecords.push_back(rec);
    }
    const std::wstring msg = plat::FormatWin(LoadResString(run.voronoiActive ? 41129 : 41128), pp,
                                             n, step.lines.angle, w);
    OrvoLogService::Instance().Op("Polish", "Geom.DxfGen", w > 0, msg.c_str(), "{}");
    return PolishPassEnd::Next;
}

}  // namespace

bool RunPolishPasses(GeomCoreRun& run) {
    const EngravingParams& P = run.p;
    if (!run.writeDxf || run.layersDone <= 0 || !P.polishEnabled || P.polishPasses <= 0 ||
        !(P.polishSpacing > 1e-9))
        return true;
    WorldTriangleSet mesh;
    if (!PolishMesh(run, mesh)) return true;

    const Polygon2D& outline = run.provider->StockOutline();
    PolishRegionSet regions;
    int32_t voronoiCells = 0, bandCells = 0;
    if (!PolishRegionsOfRun(run, regions, voronoiCells, bandCells)) return false;
    {
        const std::wstring msg = plat::FormatWin(
            LoadResString(41123), mesh.triangles.size(), mesh.minX, mesh.maxX, mesh.minY, mesh.maxY,
            mesh.minZ, mesh.maxZ, static_cast<int>(outline.size()), voronoiCells, bandCells);
        OrvoLogService::Instance().Op("Polish", "Diag.Setup", true, msg.c_str(), "{}");
    }

    const int32_t passes = P.polishPasses;
    for (int32_t pp = 0; pp < passes; ++pp) {
        run.Progress(pp + 1, passes, -2, passes,
                     passes < 2 ? 50 : static_cast<int>(pp * 100LL / passes), 0, 1);
        PolishPassStep step;
        step.pp = pp;
        step.lines.angle = pp * P.polishAngleStep + P.polishAngle;
        step.lines.spacing = P.polishSpacing;
        step.lines.step = P.polishStep;
        step.lines.serpentine = P.polishBidirectional && (pp % 2) == 1;
        step.lines.zRef = run.polishZFinal;
        step.pen = PolishPen(run.finishPens, pp);
        if (regions.polygons.empty()) {
            if (!PolishWholePass(run, mesh, outline, step)) return false;
            continue;
        }
        const PolishPassEnd end = PolishRegionPass(run, mesh, outline, regions, step);
        if (end == PolishPassEnd::Failed) return false;
        if (end == PolishPassEnd::Cancelled) return true;
    }
    return true;
}
