// RunGeomCore: set-up, the layer loop, then the closing steps in order
// (phase timing, empty output diagnosis, dots, galvo checks, polish, meta
// file, log records). The passes of a layer are in LayerPasses.cpp, dots in
// DriverDots.cpp, galvo checks and polish in DriverPolish.cpp, the other
// closing steps in DriverClose.cpp.
#include "engraving/geomcore/GeomCoreDriver.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <filesystem>

#include <Standard_OutOfMemory.hxx>

#include <new>

#include "document/RecipeRecord.h"
#include "document/SceneNode.h"
#include "engraving/geomcore/GeomCoreRun.h"
#include "engraving/geomcore/SectionLookAhead.h"
#include "engraving/toolkit/DotLayers.h"
#include "engraving/toolkit/DxfFileNames.h"
#include "log/JsonText.h"
#include "log/OrvoLogService.h"
#include "log/ResString.h"
#include "platform/Number.h"
#include "platform/Paths.h"
#include "platform/Prompt.h"
#include "platform/System.h"
#include "platform/Text.h"
#include "platform/WinFormat.h"

namespace {

using DriverClock = std::chrono::steady_clock;

bool DriverSetArea(BandLayout& layout, double w, double h, bool limitJitter) {
    if (!layout.SetArea(w, h)) return false;
    if (limitJitter) LimitJitterToCell(layout);
    return true;
}

void DriverLogAreaRefused(const GeomCoreRun& run, double w, double h, int32_t layer) {
    const std::string params =
        plat::CFormat("{\"layer\":%d,\"areaW\":%.4f,\"areaH\":%.4f,\"scanW\":%.4f,\"scanH\":%.4f}",
                      layer, w, h, run.workLayout.scanW, run.workLayout.scanH);
    OrvoLogService::Instance().Op("Engraving", "GeomCore.BandRefused", false, nullptr,
                                  params.c_str());
}

// Removes the files of layer `layer` left by an earlier run (empty section).
void DriverRemoveLayerFiles(const GeomCoreRun& run, int32_t layer) {
    std::error_code ec;
    for (int32_t p = 1; p <= run.passCount; ++p) {
        std::filesystem::remove(plat::ToPath(DxfLayerPassFileName(run.folder, layer, p)), ec);
        for (int32_t r = 1; r <= 1023; ++r) {
            const auto path = plat::ToPath(DxfLayerPassRegionFileName(run.folder, layer, p, r));
            if (!std::filesystem::exists(path, ec)) break;
            std::filesystem::remove(path, ec);
        }
    }
}

}  // namespace

// --- GeomCoreRun helpers ---------------------------------------------------

std::string GeomJson(const std::wstring& text) {
    return JsonEscapeText(plat::WideToUtf8(text), JsonEscapeRule::Strict);
}

void GeomOp(const char* act, bool ok, const std::wstring& msg, const std::string& params) {
    OrvoLogService::Instance().Op("Engraving", act, ok, msg.c_str(), params.c_str());
}

// The layout of the world area and its refusal.

int GeomCoreRun::Pct(int64_t li, int64_t x, int64_t q) const {
    const int64_t total = static_cast<int64_t>(passCount + 1) * layerCount;
    if (total <= 0) return 0;
    const int64_t drafted = std::min<int64_t>(sectionsAhead, layerCount);
    const int64_t ahead = std::max<int64_t>(0, drafted - li - x);
    return static_cast<int>((li * (passCount + 1) + x + q + ahead) * 100 / total);
}

int GeomCoreRun::SectionPct(int64_t li, double f) const {
    if (li < sectionsAhead) return Pct(li, 0, 0);
    const int64_t total = static_cast<int64_t>(passCount + 1) * layerCount;
    if (total <= 0) return 0;
    const double cf = std::clamp(f, 0.0, 1.0);
    return static_cast<int>(((passCount + 1) * static_cast<double>(li) + cf) * 100.0 /
                            static_cast<double>(total));
}

void GeomCoreRun::Progress(int layer, int count, int pass, int passes, int percent, int region,
                           int regions) const {
    CallEngraveProgress(progress, layer, count, pass, passes, percent, region, regions);
}

uint64_t GeomElapsedMs(std::chrono::steady_clock::time_point since) {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(DriverClock::now() - since).count());
}

namespace {

// Whether the disk of `folder` is the likely cause of a failed write: the
// write said so, or what is left there is less than the rest of the run's
// output needs. `free` receives the bytes left (UINT64_MAX: not known).
bool WriteFailedForSpace(const GeomCoreRun& run, const std::wstring& folder, uint64_t& free) {
    free = FreeDiskBytes(folder);
    const int err = LastDxfWriteError();
    if (err == ENOSPC || err == EDQUOT) return true;
    if (free == UINT64_MAX) return false;
    // Even a layer's files hardly fit in less than this.
    constexpr uint64_t kHardlyAnyRoom = uint64_t{16} << 20;
    if (free < kHardlyAnyRoom) return true;
    const double left = run.layerCount > 0
                            ? run.estimate.outputBytes *
                                  (1.0 - static_cast<double>(run.layersDone) / run.layerCount)
                            : 0.0;
    return std::isfinite(left) && static_cast<double>(free) < left;
}

// The stage of the failed file as the operator knows it: a layer's pass, a
// layer's clean pass (pass 0) or a polish pass (layer 0, passes from 0).
std::wstring WriteFailureStage(int32_t layer, int32_t pass) {
    if (layer <= 0) return plat::FormatWin(LoadResString(46963), pass + 1);
    if (pass <= 0) return plat::FormatWin(LoadResString(46962), layer);
    return plat::FormatWin(LoadResString(46961), layer, pass);
}

}  // namespace

void ReportWriteFailure(GeomCoreRun& run, int32_t layer, int32_t pass, const std::wstring& file) {
    const std::wstring folder =
        run.folder.empty() ? plat::ToPath(file).parent_path().wstring() : run.folder;
    std::wstring text = plat::FormatWin(LoadResString(46960),
                                        WriteFailureStage(layer, pass).c_str(), folder.c_str());
    uint64_t free = UINT64_MAX;
    if (WriteFailedForSpace(run, folder, free))
        text += free == UINT64_MAX ? std::wstring(LoadResString(46965))
                                   : plat::FormatWin(LoadResString(46964),
                                                     static_cast<double>(free) / (1024.0 * 1024.0));
    else
        text += LoadResString(46966);
    // A caller that takes the text shows it once the run is over, beside
    // what became of the output; else the box is the driver's.
    if (run.failureToCaller)
        run.refusal = text;
    else
        plat::MessageBox(text, plat::MB_OK | plat::MB_ICONERROR);
    const std::string params =
        plat::CFormat("{\"file\":\"%s\",\"layer\":%d,\"pass\":%d,\"errno\":%d}",
                      GeomJson(file).c_str(), layer, pass, LastDxfWriteError());
    GeomOp("GeomCore.WriteFailed", false, text, params);
}

void ReportPartitionFailure(const char* where, PartitionStatus status) {
    const std::string params =
        plat::CFormat("{\"phase\":\"%s\",\"status\":\"%s\"}", where, PartitionStatusName(status));
    OrvoLogService::Instance().Op("Engraving", "GeomCore.PartitionRefused", false, nullptr,
                                  params.c_str());
}

// --- Set-up ------------------------------------------------------------------

namespace {

// Reverse order is not offered for this pipeline (logged).
bool DriverReverseRefused(const EngravingParams& params) {
    if (!params.reverseOrder || (params.sliceMode != 1 && !params.zByLayer)) return false;
    OrvoLogService::Instance().Op("Analysis", "ReverseGate", false,
                                  LoadResString(params.sliceMode == 1 ? 43325 : 43324), "{}");
    return true;
}

// The run's inputs and the working values of the record.
void DriverWorkingValues(GeomCoreRun& run, const SceneNode* node, const EngravingParams& params) {
    run.node = node;
    run.p = params;
    // Every consumer (provider, writers, meta) sees one mode: 0 or 1.
    if (run.p.machineMode != 0 && run.p.machineMode != 1) run.p.machineMode = 1;
    const EngravingParams& P = run.p;
    run.passCount = std::max(1, P.hatchCount);
    run.baseAngle = P.hatchAngle;
    run.spacing = P.hatchSpacing > 1e-6 ? P.hatchSpacing : 0.02;
    run.minLen = P.hatchMinLen > 0 ? P.hatchMinLen : 0.0;
    run.step = P.hatchStep > 1e-6 ? P.hatchStep : 0.5;
    run.incAngle = P.hatchIncAng;
    run.folder = P.folder;
    if (!run.folder.empty() && run.folder.back() != L'\\' && run.folder.back() != L'/')
        run.folder += L'/';
    run.writeDxf = !run.folder.empty();
    run.subtractive = P.machineMode == 1;
    run.bidirectional = P.hatchDir == 1;
    // One seed for every partition of the run (passes, dots, polish), so the
    // meta's base_seed describes them all.
    run.baseSeed = P.voronoiSeed != 0 ? P.voronoiSeed : plat::TickCount();
}

// The analysis' own copy of the part (so meshing it never touches the shape
// the UI draws), its section provider, the layer count and the world area.
// kGeomCoreNoLayers (logged) when the Z range holds no layer, else 0.
int32_t DriverGeometry(GeomCoreRun& run) {
    const EngravingParams& P = run.p;
    run.EnterStage(45950);
    run.worldShape = BuildAnalysisWorldShape(*run.node);
    if (const int32_t r = CheckRunBudget(run, run.refusal); r != 0) return r;
    const double tol = std::max(0.002, std::min(run.spacing / 4, 0.05));
    // A long set-up (the part's face mesh, seconds on a large part) shows
    // as the initialising phase with its own percent, and stops at a
    // cancel.
    ProviderSetUpWatch setUp;
    setUp.cancel = run.cancel;
    if (run.progress != nullptr && *run.progress)
        setUp.progress = [&run](double f) {
            run.Progress(0, 1, kEngraveSetUpPass, run.passCount,
                         static_cast<int>(std::clamp(f, 0.0, 1.0) * 100.0), 0, 1);
        };
    run.provider = std::make_unique<GeomVuvezaProvider>(
        run.worldShape, TopoDS_Shape(), P.machineMode, P.zTop, P.zBottom, P.layerH,
        std::max(0, P.layers), P.stockPadMm, P.contourOffsetMm, tol, 5.0,
        [&run](const std::wstring& text) { run.warnings.push_back(text); }, setUp);
    if (run.sectionCutLook) run.provider->SetCutLook(run.sectionCutLook);
    if (run.Cancelled()) {
        // Recorded as a cancel at the layer loop is, so the log (and a
        // replay of it) shows the run ended by the operator.
        const int32_t total = run.provider->LayerCount();
        GeomOp("GeomCore.Cancelled", false, plat::FormatWin(LoadResString(45048), 0, total),
               plat::CFormat("{\"layersDone\":0,\"total\":%d}", total));
        return kGeomCoreCancelled;
    }
    GeomVuvezaProvider& provider = *run.provider;
    run.layerCount = provider.LayerCount();
    if (run.layerCount == 0) {
        OrvoLogService::Instance().Op("Engraving", "GeomCore.Error", false, LoadResString(41037),
                                      "{}");
        return kGeomCoreNoLayers;
    }
    const double h = static_cast<double>(P.layerH);
    const double z0 = run.subtractive ? P.zTop : P.zBottom;
    const double z1 =
        run.subtractive ? z0 - (run.layerCount - 1) * h : P.zBottom + (run.layerCount - 1) * h;
    GeomOp("GeomCore.Ready", true, plat::FormatWin(LoadResString(41036), run.layerCount, z0, z1, h),
           "{}");
    run.worldW = provider.WorldWidth();
    run.worldH = provider.WorldHeight();
    run.originX = provider.OriginX();
    run.originY = provider.OriginY();
    run.worldCx = run.originX + run.worldW / 2;
    run.worldCy = run.originY + run.worldH / 2;
    return 0;
}

// Band tiling of the world area. False (logged) when the tiling is refused.
bool DriverBandTiling(GeomCoreRun& run) {
    const EngravingParams& P = run.p;
    BandLayout& wl = run.workLayout;
    wl = BandLayoutFromParams(P);
    if (!wl.SetArea(run.worldW, run.worldH)) {
        DriverLogAreaRefused(run, run.worldW, run.worldH, 0);
        return false;
    }
    run.metaLayout = wl;
    DriverSetArea(wl, run.worldW, run.worldH, run.subtractive || P.voronoiEnabled);
    return true;
}

// Voronoi partition of the world area, clipped to the part's hull
// (additive) or the stock outline (subtractive). False on a reported refusal.
bool DriverVoronoi(GeomCoreRun& run) {
    const EngravingParams& P = run.p;
    if (P.voronoiEnabled) {
        GeomVuvezaProvider& provider = *run.provider;
        Polygon2D clip;
        if (!run.subtractive) {
            clip = provider.PartHullXY();
            if (clip.size() < 3)
                clip = {{run.worldCx - run.worldW / 2, run.worldCy - run.worldH / 2},
                        {run.worldCx + run.worldW / 2, run.worldCy - run.worldH / 2},
                        {run.worldCx + run.worldW / 2, run.worldCy + run.worldH / 2},
                        {run.worldCx - run.worldW / 2, run.worldCy + run.worldH / 2}};
        } else if (provider.StockOutline().size() > 2) {
            clip = provider.StockOutline();
        }
        const PartitionStatus st =
            run.partition.Setup(run.worldW, run.worldH, run.worldCx, run.worldCy, P.bandScanW,
                                P.bandScanH, P.voronoiLloydIter, P.voronoiNRegions, 0.15,
                                P.voronoiSort, clip.size() >= 3 ? &clip : nullptr);
        if (st != PartitionStatus::Ok) {
            ReportPartitionFailure("setup", st);
            return false;
        }
        if (P.bandEdge == 0) run.partition.EnableThinMerge(0.35);
        run.voronoiActive = run.partition.IsValid();
    }
    run.bandActive = !run.voronoiActive && (run.metaLayout.cols > 1 || run.metaLayout.rows > 1);
    if (run.voronoiActive) run.dotPartition = run.partition;
    return true;
}

// A dot count beyond what a layer can hold refuses the run before any file
// is written (logged). Also sizes the record lists and reads the pens.
bool DriverDotsAndLists(GeomCoreRun& run) {
    const EngravingParams& P = run.p;
    run.dotCount = DotCountFor(P.dotEnabled, P.dotDensity, run.worldW, run.worldH, P.dotCount);
    if (run.dotCount < 0) {
        const std::string prm =
            plat::CFormat("{\"dotDensity\":%.6f,\"dotCount\":%d,\"wW\":%.4f,\"wH\":%.4f}",
                          P.dotDensity, P.dotCount, run.worldW, run.worldH);
        OrvoLogService::Instance().Op("Engraving", "GeomCore.DotCountRefused", false, nullptr,
                                      prm.c_str());
        return false;
    }
    run.layerInfo.assign(static_cast<size_t>(run.layerCount), MetaLayerInfo{});
    const int64_t cells =
        std::max<int64_t>(1, static_cast<int64_t>(run.metaLayout.cols) * run.metaLayout.rows);
    const int64_t want = static_cast<int64_t>(run.layerCount) * cells * run.passCount;
    run.mainRecords.reserve(static_cast<size_t>(std::min<int64_t>(want, kFileRecordsReserved)));
    run.mainPens = ParsePenNumberList(P.strMainPenNo, 1);
    run.cleanPens = ParsePenNumberList(P.strCleanPenNo, 2);
    run.finishPens = ParsePenNumberList(P.strFinishPenNo, 3);
    run.cleanPen = run.cleanPens.empty() ? 2 : run.cleanPens[0];
    return true;
}

// DBG "GeomCore.Start" with the working values.
void DriverLogStart(const GeomCoreRun& run) {
    const EngravingParams& P = run.p;
    const std::wstring modeLabel = LoadResString(run.subtractive ? 43064 : 43065);
    const std::wstring msg = plat::FormatWin(LoadResString(45042), run.node->name.c_str(),
                                             run.layerCount, modeLabel.c_str());
    const std::wstring folderText =
        run.folder.empty() ? std::wstring(LoadResString(45041)) : run.folder;
    const std::string prm = plat::CFormat(
        "{\"node\":\"%s\",\"isMesh\":%d,\"writeDXF\":%d,\"folder\":\"%s\",\"zTop\":%.4f,"
        "\"zBot\":%.4f,\"layerH\":%.4f,\"totalLayers\":%d,\"machMode\":\"%s\",\"hatchAng\":%."
        "3f,"
        "\"hatchSpc\":%.4f,\"hatchCnt\":%d,\"hatchInc\":%.2f,\"hatchMin\":%.4f,"
        "\"hatchStep\":%.4f,\"hatchDir\":\"%s\",\"bandW\":%.2f,\"bandH\":%.2f,\"nCols\":%d,"
        "\"nRows\":%d,\"shiftX\":%.3f,\"shiftY\":%.3f,\"overlap\":%.4f,\"jitter\":%.2f,"
        "\"edge\":%d,\"voronoi\":%d,\"voronoiN\":%d}",
        GeomJson(run.node->name).c_str(), run.provider->IsMeshOnly() ? 1 : 0, run.writeDxf ? 1 : 0,
        GeomJson(folderText).c_str(), P.zTop, P.zBottom, static_cast<double>(P.layerH),
        run.layerCount, run.subtractive ? "Sub" : "Add", run.baseAngle, run.spacing, run.passCount,
        run.incAngle, run.minLen, run.step, run.bidirectional ? "Bi" : "Uni", P.bandScanW,
        P.bandScanH, run.metaLayout.cols, run.metaLayout.rows, P.bandShiftX, P.bandShiftY,
        P.bandOverlap, P.bandJitter, P.bandEdge, run.voronoiActive ? 1 : 0, P.voronoiNRegions);
    OrvoLogService::Instance().Debug("Engraving", "GeomCore.Start", msg.c_str(), prm.c_str());
}

// The partition cache that computes the Voronoi cells of the coming layers.
void DriverPartitionCache(GeomCoreRun& run) {
    if (!run.voronoiActive) return;
    PartitionCache::Setup cs;
    cs.passCount = run.passCount;
    cs.cleanBase = 0;
    cs.layerCount = run.layerCount;
    cs.writeDxf = run.writeDxf;
    cs.cleanEnabled = run.p.cleanEnabled;
    cs.cleanInterval = run.p.cleanInterval;
    cs.cancel = run.cancel;
    cs.partition = &run.partition;
    cs.baseSeed = run.baseSeed;
    cs.progress = run.progress;
    run.cache = std::make_unique<PartitionCache>(cs);
}

// Every set-up step; 0 when the layer loop may start, else the run's result.
int32_t DriverSetUp(GeomCoreRun& run) {
    OrvoLogService::Instance().Op("Engraving", "GeomCore.Init", true, LoadResString(41035), "{}");
    if (const int32_t r = DriverGeometry(run); r != 0) return r;
    SetUpLayerCheck(run);
    if (!DriverBandTiling(run) || !DriverVoronoi(run) || !DriverDotsAndLists(run))
        return kGeomCoreFailed;
    DriverLogStart(run);
    DriverPartitionCache(run);
    return 0;
}

// --- The layer loop ----------------------------------------------------------

// The Voronoi cells of the next window of layers, computed ahead when layer
// li opens it (windows of 4, 8, 16, 32 layers). False on a reported refusal.
bool DriverPrecompute(GeomCoreRun& run, int32_t li, int32_t& nextPrecompute, int32_t& window) {
    if (!run.voronoiActive || li != nextPrecompute) return true;
    const auto t0 = DriverClock::now();
    const PartitionStatus st = run.cache->RunKeyedWorkBatches(li, window, run.Pct(li, 0, 0));
    run.voroPhaseMs += GeomElapsedMs(t0);
    if (st != PartitionStatus::Ok) {
        ReportPartitionFailure("precompute", st);
        return false;
    }
    nextPrecompute += window;
    window = std::min(2 * window, 32);
    return true;
}

// The section of layer li into `set`, reporting progress within the layer.
// The cut itself normally comes ready from the look-ahead; what remains runs
// here, in layer order. False when a cancel came before a layer the
// look-ahead left uncut, or during the cut here: the set is then no layer's.
bool DriverSection(GeomCoreRun& run, SectionLookAhead& ahead, BoundarySet& set, int32_t li) {
    const auto s0 = DriverClock::now();
    SectionProgressFn sectionProgress;
    if (run.progress != nullptr && *run.progress) {
        sectionProgress = [&run, li](double f) {
            run.Progress(li + 1, run.layerCount, 0, run.passCount, run.SectionPct(li, f), 0, 1);
        };
    }
    std::vector<std::wstring> messages;
    SectionDraft draft;
    bool whole = true;
    if (ahead.TakeFinished(li, run.globalStep, set, messages)) {
        run.provider->SendWarnings(messages);
        if (sectionProgress) sectionProgress(1.0);
    } else if (ahead.Take(li, run.globalStep, draft)) {
        run.provider->ContourOffsetDraft(set, li, std::move(draft), sectionProgress);
    } else if (run.Cancelled()) {
        whole = false;
    } else {
        run.provider->ContourOffset(set, li, sectionProgress);
        whole = !run.Cancelled();
    }
    run.sectionUs += static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(DriverClock::now() - s0).count());
    run.sectionMs = run.sectionUs / 1000;
    return whole;
}

// The layer's meta row, and its "GeomCore.Layer" record (OP for the first ten
// layers and empty ones, DBG with the figures otherwise).
void DriverLayerInfo(GeomCoreRun& run, const BoundarySet& set, int32_t li, bool hasSection) {
    MetaLayerInfo& info = run.layerInfo[static_cast<size_t>(li)];
    info.zCut = set.z;
    if (run.subtractive) {
        info.sectionXLen = run.worldW;
        info.sectionYLen = run.worldH;
    } else if (hasSection) {
        info.sectionXLen = set.maxX - set.minX;
        info.sectionYLen = set.maxY - set.minY;
    }
    info.nCols = run.workLayout.cols;
    info.nRows = run.workLayout.rows;
    info.nRegions = 0;

    const int polys = static_cast<int>(set.polygons.size());
    const std::wstring msg =
        plat::FormatWin(LoadResString(41039), li + 1, set.z, polys, run.worldW, run.originX);
    OrvoLogService& log = OrvoLogService::Instance();
    if (li < 10 || !hasSection) {
        log.Op("Engraving", "GeomCore.Layer", hasSection, msg.c_str(), "{}");
        return;
    }
    const std::string prm = plat::CFormat(
        "{\"li\":%d,\"zCut\":%.4f,\"polys\":%d,\"wW\":%.2f,\"wH\":%.2f,\"ox\":%.2f,"
        "\"oy\":%.2f}",
        li + 1, set.z, polys, run.worldW, run.worldH, run.originX, run.originY);
    log.Debug("Engraving", "GeomCore.Layer", msg.c_str(), prm.c_str());
}

// OP "GeomCore.PerfSample" with the timers so far, after layer li.
void DriverLogPerfSample(const GeomCoreRun& run, int32_t li, DriverClock::time_point loopStart) {
    const std::string prm = plat::CFormat(
        "{\"layer\":%d,\"elapsedMs\":%llu,\"sectionMs\":%llu,\"voroPhaseMs\":%llu,"
        "\"voroCollectMs\":%llu,\"voroEmitMs\":%llu,\"voroWriteMs\":%llu,\"voroCompactMs\":"
        "%llu}",
        li + 1, static_cast<unsigned long long>(GeomElapsedMs(loopStart)),
        static_cast<unsigned long long>(run.sectionMs),
        static_cast<unsigned long long>(run.voroPhaseMs),
        static_cast<unsigned long long>(run.voroCollectMs),
        static_cast<unsigned long long>(run.voroEmitMs),
        static_cast<unsigned long long>(run.voroWriteMs),
        static_cast<unsigned long long>(run.compactMs));
    GeomOp("GeomCore.PerfSample", true, plat::FormatWin(LoadResString(45045), li + 1), prm);
}

// The hatch passes of layer li; a subtractive pass set that writes nothing
// marks the stop layer (a base plate was reached). False on a reported
// failure. A pass that a cancel cut short writes nothing: `cutShort` is then
// set and the layer is neither whole nor a stop layer.
bool DriverLayerPasses(GeomCoreRun& run, const BoundarySet& set, int32_t li, double dxfZ,
                       int32_t* stopLayerOut, bool& cutShort) {
    const int L = run.layerCount, PC = run.passCount;
    int64_t layerPolylines = 0;
    cutShort = false;
    for (int32_t p = 0; p < PC; ++p) {
        if (!run.voronoiActive && !run.bandActive)
            run.Progress(li + 1, L, p + 1, PC, run.Pct(li, 1, p), 0, 1);
        if (!run.writeDxf) continue;
        const int64_t n = RunLayerPass(run, set, li, p, set.z, dxfZ);
        if (n < 0) return false;
        if (n == 0 && run.Cancelled()) {
            cutShort = true;
            return true;
        }
        layerPolylines += n;
        run.totalPolylines += n;
        run.globalStep += 1;
    }
    if (run.subtractive && run.writeDxf && layerPolylines == 0 && run.stopLayer < 0) {
        run.stopLayer = li;
        if (stopLayerOut != nullptr) *stopLayerOut = li;
    }
    return true;
}

enum class LayerEnd { Failed, Next, Stop, CutShort };

// A layer of at least this many region files hands back the memory its
// passes freed (see DriverLayer).
constexpr int32_t kReturnMemoryRegions = 1024;

// Layer li: its section, meta row and records, its passes and clean layer.
LayerEnd DriverLayer(GeomCoreRun& run, SectionLookAhead& ahead, BoundarySet& set, int32_t li,
                     int32_t* stopLayerOut, DriverClock::time_point loopStart) {
    const int L = run.layerCount, PC = run.passCount;
    OrvoLogService::Instance().Debug("Engraving", "GeomCore.Slice",
                                     plat::FormatWin(LoadResString(41038), li + 1, L).c_str(),
                                     "{}");
    run.Progress(li + 1, L, 0, PC, run.Pct(li, 0, 0), 0, 1);
    run.EnterStage(45951, li + 1);
    // A layer a cancel cut short is not done: it counts for nothing.
    if (!DriverSection(run, ahead, set, li)) return LayerEnd::CutShort;
    CheckLayer(run, set, li);
    if (set.unsound) run.unsoundLayers.push_back(li + 1);
    const double dxfZ = run.p.zByLayer ? 0.0 : set.z;
    const bool hasSection = !set.polygons.empty();
    if (hasSection) set.UpdateBounds();

    if (!run.subtractive && hasSection) {
        const double w = std::max(0.0, set.maxX - set.minX), h = std::max(0.0, set.maxY - set.minY);
        if (!DriverSetArea(run.workLayout, w, h, true)) {
            DriverLogAreaRefused(run, w, h, li + 1);
            return LayerEnd::Failed;
        }
    }
    DriverLayerInfo(run, set, li, hasSection);
    if (!hasSection) {
        if (run.writeDxf) DriverRemoveLayerFiles(run, li + 1);
        run.Progress(li + 1, L, 0, PC, run.Pct(li + 1, 0, 0), 0, 1);
        run.layersDone = li + 1;
        return LayerEnd::Next;
    }
    run.EnterStage(45952, li + 1);
    bool cutShort = false;
    if (!DriverLayerPasses(run, set, li, dxfZ, stopLayerOut, cutShort)) return LayerEnd::Failed;
    // A layer a cancel cut short is not done: it counts for nothing.
    if (cutShort) return LayerEnd::CutShort;
    run.layersWithSlice += 1;
    if (!RunCleanLayer(run, set, li, set.z, dxfZ)) return LayerEnd::Failed;
    // The texts, names and cells of a layer's many region files are freed
    // across the workers' pools, and the next layer takes its blocks from
    // other places in them: every layer made more of those pages resident
    // again, so a run climbed by about 360 bytes a file each layer (45 MB
    // a layer of 126,000 files) while it held a third of that. Handed back
    // here, the next layer starts from what the run really holds.
    if (run.layerInfo[static_cast<size_t>(li)].nRegions >= kReturnMemoryRegions)
        plat::ReturnFreedMemory();
    if ((li + 1) % 50 == 0) DriverLogPerfSample(run, li, loopStart);
    run.layersDone = li + 1;
    return run.stopLayer >= 0 && li == run.stopLayer ? LayerEnd::Stop : LayerEnd::Next;
}

// Every layer until the last, the stop layer or a cancel (checked at each
// layer's head). False on a reported failure.
bool DriverLayers(GeomCoreRun& run, int32_t* stopLayerOut, DriverClock::time_point loopStart) {
    run.Progress(0, run.layerCount, 0, run.passCount, 0, 0, 1);
    int32_t nextPrecompute = 0, window = 4;
    BoundarySet set;
    HatchAheadPlan plan;
    // Texts made ahead are held for a window of layers: only while small.
    plan.enabled = run.writeDxf && !run.voronoiActive && !run.bandActive &&
                   AheadTextsFit(run.estimate.passTextBytes, run.passCount);
    plan.passCount = run.passCount;
    plan.baseAngle = run.baseAngle;
    plan.incAngle = run.incAngle;
    plan.cleanEnabled = run.p.cleanEnabled;
    plan.cleanInterval = run.p.cleanInterval;
    plan.cleanLastLayer = run.p.cleanLastLayer;
    plan.zByLayer = run.p.zByLayer;
    plan.pass.subtractive = run.subtractive;
    plan.pass.spacing = run.spacing;
    plan.pass.minLen = run.minLen;
    plan.pass.serpentine = run.bidirectional;
    SectionLookAhead ahead(*run.provider, run.layerCount, run.cancel, plan);
    if (run.kernelCutsRoom > 0.0) ahead.SetKernelCutsRoom(run.kernelCutsRoom);
    // The batch runs inside its first layer's section: that step's percent
    // moves as the batch's layers are drafted, told again after the batch's
    // own report for those that show only the step at hand.
    ahead.SetDraftedHook([&run](int32_t first, int32_t done, int32_t count) {
        run.sectionsAhead = std::max(run.sectionsAhead, first + done);
        const int percent = run.Pct(first, 0, 0);
        run.Progress(first + 1, run.layerCount, kEngraveSectionsAheadPass, run.passCount, percent,
                     done, count);
        if (done > 0) run.Progress(first + 1, run.layerCount, 0, run.passCount, percent, 0, 1);
    });
    run.ahead = &ahead;
    struct AheadGone {
        GeomCoreRun& run;
        ~AheadGone() { run.ahead = nullptr; }
    } aheadGone{run};
    for (int32_t li = 0; li < run.layerCount; ++li) {
        if (run.Cancelled()) break;
        if (!DriverPrecompute(run, li, nextPrecompute, window)) return false;
        const LayerEnd end = DriverLayer(run, ahead, set, li, stopLayerOut, loopStart);
        if (end == LayerEnd::Failed) return false;
        if (end == LayerEnd::Stop || end == LayerEnd::CutShort) break;
    }
    return true;
}

}  // namespace

// --- RunGeomCore -------------------------------------------------------------

namespace {

int32_t DriverRun(GeomCoreRun& run, const EngravingParams& params, int32_t* stopLayerOut) {
    if (const int32_t r = DriverSetUp(run); r != 0) return r;

    const auto wallStart = DriverClock::now();
    const auto loopStart = DriverClock::now();
    if (!DriverLayers(run, stopLayerOut, loopStart)) return kGeomCoreFailed;
    run.EnterStage(45953);
    LogPhaseTiming(run, loopStart);
    ReportUnsoundLayers(run);
    ReportMismatchedLayers(run);

    const bool dotsDue = run.p.dotEnabled && run.p.dotLayers > 0 && run.dotCount > 0;
    // A cancelled run's output is unfinished: an empty one says nothing
    // about the part or the recipe.
    if (!run.Cancelled()) DiagnoseEmptyOutput(run, dotsDue);
    if (!RunDotLayers(run)) return kGeomCoreFailed;
    RunGalvoChecks(run);
    if (!RunPolishPasses(run)) return kGeomCoreFailed;

    if (run.Cancelled()) {
        GeomOp("GeomCore.Cancelled", false,
               plat::FormatWin(LoadResString(45048), run.layersDone, run.layerCount),
               plat::CFormat("{\"layersDone\":%d,\"total\":%d}", run.layersDone, run.layerCount));
        return kGeomCoreCancelled;
    }
    if (run.writeDxf && run.layersDone > 0) {
        // A run of millions of files takes a while over its catalogue.
        run.Progress(run.layerCount, run.layerCount, kEngraveClosingPass, run.passCount, 100, 0, 1);
        if (!WriteRunMeta(run, params.source, dotsDue)) return kGeomCoreFailed;
    }
    CloseRunRecords(run, wallStart, dotsDue);
    return run.layersDone;
}

}  // namespace

int32_t RunGeomCore(SceneNode* node, const EngravingParams& params, DxfTextBuffer* dxfBuffer,
                    const EngraveProgressFn& progress, std::atomic<bool>* cancel,
                    int32_t* stopLayerOut) {
    return RunGeomCoreWith(node, params, dxfBuffer, progress, cancel, stopLayerOut, {});
}

int32_t RunGeomCoreWith(SceneNode* node, const EngravingParams& params, DxfTextBuffer* dxfBuffer,
                        const EngraveProgressFn& progress, std::atomic<bool>* cancel,
                        int32_t* stopLayerOut, const GeomCoreOptions& options) {
    // -1 from the very start, so a caller never reads a stale value after a refusal.
    if (stopLayerOut != nullptr) *stopLayerOut = -1;
    if (node == nullptr || DriverReverseRefused(params)) return kGeomCoreFailed;

    // Kept outside the run, whose memory an allocation failure gives back
    // before the failure is reported.
    GeomCoreRun::Stage stage;
    RunEstimate estimate;
    RunLimits limits;
    limits.memoryBytes = options.memoryBytes;
    try {
        GeomCoreRun run;
        DxfTextBuffer ownBuffer;
        run.dxf = dxfBuffer != nullptr ? dxfBuffer : &ownBuffer;
        run.progress = &progress;
        run.cancel = cancel;
        run.stage = &stage;
        DriverWorkingValues(run, node, params);
        if (options.checkDisk && run.writeDxf)
            run.limits.diskFreeBytes =
                options.diskFreeBytes > 0 ? options.diskFreeBytes : FreeDiskBytes(run.folder);
        run.limits.memoryBytes = options.memoryBytes;
        limits = run.limits;
        run.handed = HandedEstimate(options.madeEstimate, *node, params);
        run.kernelCutsRoom = options.kernelCutsRoom;
        run.sectionCutLook = options.sectionCutLook;
        struct KeepEstimate {
            const GeomCoreRun& run;
            RunEstimate& out;
            ~KeepEstimate() { out = run.estimate; }
        } keep{run, estimate};
        run.failureToCaller = options.refusal != nullptr;
        ClearLastDxfWriteError();
        const int32_t result = DriverRun(run, params, stopLayerOut);
        if (options.estimate != nullptr) *options.estimate = RunEstimateSummary(run.estimate);
        if (result < 0 && options.refusal != nullptr) *options.refusal = run.refusal;
        return result;
    } catch (const std::bad_alloc&) {
    } catch (const Standard_OutOfMemory&) {
    }
    const std::wstring text = ReportOutOfMemory(stage, estimate, limits);
    if (options.refusal != nullptr) *options.refusal = text;
    return kGeomCoreRefused;
}
