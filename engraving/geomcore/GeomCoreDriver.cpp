// RunGeomCore: set-up, the layer loop, and the closing of the run (empty
// output diagnosis, dots, galvo checks, polish, meta file, log records).
// The passes of a layer are in LayerPasses.cpp, dots in DriverDots.cpp,
// galvo checks and polish in DriverPolish.cpp.
#include "engraving/geomcore/GeomCoreDriver.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>

#include "document/RecipeRecord.h"
#include "document/SceneNode.h"
#include "engraving/geomcore/GeomCoreRun.h"
#include "engraving/toolkit/DotLayers.h"
#include "engraving/toolkit/DxfFileNames.h"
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

std::string DriverJson(const std::wstring& text) {
    return MetaJsonEscape(plat::WideToUtf8(text));
}

void DriverOp(const char* act, bool ok, const std::wstring& msg, const std::string& params) {
    OrvoLogService::Instance().Op("Engraving", act, ok, msg.c_str(), params.c_str());
}

// The layout of the world area and its refusal.
bool DriverSetArea(BandLayout& layout, double w, double h, bool limitJitter) {
    if (!layout.SetArea(w, h)) return false;
    if (limitJitter && (layout.cols > 1 || layout.rows > 1))
        layout.jitter =
            std::min(layout.jitter, 0.99 * std::min(layout.CellWidth(), layout.CellHeight()));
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

bool DriverFileExists(const std::wstring& name) {
    std::error_code ec;
    return std::filesystem::exists(plat::ToPath(name), ec);
}

}  // namespace

// --- GeomCoreRun helpers ---------------------------------------------------

int GeomCoreRun::Pct(int64_t li, int64_t x, int64_t q) const {
    const int64_t total = static_cast<int64_t>(passCount + 1) * layerCount;
    if (total <= 0) return 0;
    return static_cast<int>((li * (passCount + 1) + x + q) * 100 / total);
}

void GeomCoreRun::Progress(int layer, int count, int pass, int passes, int percent, int region,
                           int regions) const {
    if (progress != nullptr && *progress)
        (*progress)(layer, count, pass, passes, percent, region, regions);
}

uint64_t GeomElapsedMs(std::chrono::steady_clock::time_point since) {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(DriverClock::now() - since).count());
}

void ReportWriteFailure(GeomCoreRun& run, uint32_t boxId, int32_t layer, int32_t pass,
                        const std::wstring& file) {
    const std::wstring text = boxId == 45044 ? plat::FormatWin(LoadResString(45044), layer, pass)
                                             : std::wstring(LoadResString(boxId));
    plat::MessageBox(text, plat::MB_OK | plat::MB_ICONERROR);
    const std::string params = plat::CFormat("{\"file\":\"%s\",\"layer\":%d,\"pass\":%d}",
                                             DriverJson(file).c_str(), layer, pass);
    DriverOp("GeomCore.WriteFailed", false, text, params);
}

void ReportPartitionFailure(GeomCoreRun& run, const char* where, PartitionStatus status) {
    (void)run;
    const std::string params =
        plat::CFormat("{\"phase\":\"%s\",\"status\":\"%s\"}", where, PartitionStatusName(status));
    OrvoLogService::Instance().Op("Engraving", "GeomCore.PartitionRefused", false, nullptr,
                                  params.c_str());
}

// --- RunGeomCore -------------------------------------------------------------

int32_t RunGeomCore(SceneNode* node, const EngravingParams& params, DxfTextBuffer* dxfBuffer,
                    const EngraveProgressFn& progress, std::atomic<bool>* cancel,
                    int32_t* stopLayerOut) {
    // -1 from the very start, so a caller never reads a stale value after a refusal.
    if (stopLayerOut != nullptr) *stopLayerOut = -1;
    if (node == nullptr) return kGeomCoreFailed;
    OrvoLogService& log = OrvoLogService::Instance();

    // Reverse order is not offered for this pipeline.
    if (params.reverseOrder && (params.sliceMode == 1 || params.zByLayer)) {
        log.Op("Analysis", "ReverseGate", false,
               LoadResString(params.sliceMode == 1 ? 43325 : 43324), "{}");
        return kGeomCoreFailed;
    }

    GeomCoreRun run;
    run.node = node;
    run.p = params;
    // Every consumer (provider, writers, meta) sees one mode: 0 or 1.
    if (run.p.machineMode != 0 && run.p.machineMode != 1) run.p.machineMode = 1;
    const EngravingParams& P = run.p;
    DxfTextBuffer ownBuffer;
    run.dxf = dxfBuffer != nullptr ? dxfBuffer : &ownBuffer;
    run.progress = &progress;
    run.cancel = cancel;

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
    log.Op("Engraving", "GeomCore.Init", true, LoadResString(41035), "{}");

    // Geometry: the analysis' own copy of the part, so meshing it never
    // touches the shape the UI draws.
    run.worldShape = BuildAnalysisWorldShape(*node);
    const double tol = std::max(0.002, std::min(run.spacing / 4, 0.05));
    run.provider = std::make_unique<GeomVuvezaProvider>(
        run.worldShape, TopoDS_Shape(), P.machineMode, P.zTop, P.zBottom, P.layerH,
        std::max(0, P.layers), P.stockPadMm, P.contourOffsetMm, tol, 5.0,
        [&run](const std::wstring& text) { run.warnings.push_back(text); });
    GeomVuvezaProvider& provider = *run.provider;
    run.layerCount = provider.LayerCount();
    if (run.layerCount == 0) {
        log.Op("Engraving", "GeomCore.Error", false, LoadResString(41037), "{}");
        return kGeomCoreNoLayers;
    }
    {
        const double h = static_cast<double>(P.layerH);
        const double z0 = run.subtractive ? P.zTop : P.zBottom;
        const double z1 =
            run.subtractive ? z0 - (run.layerCount - 1) * h : P.zBottom + (run.layerCount - 1) * h;
        DriverOp("GeomCore.Ready", true,
                 plat::FormatWin(LoadResString(41036), run.layerCount, z0, z1, h), "{}");
    }
    run.worldW = provider.WorldWidth();
    run.worldH = provider.WorldHeight();
    run.originX = provider.OriginX();
    run.originY = provider.OriginY();
    run.worldCx = run.originX + run.worldW / 2;
    run.worldCy = run.originY + run.worldH / 2;

    // Band tiling of the world area.
    BandLayout& wl = run.workLayout;
    wl.enabled = true;
    wl.scanW = P.bandScanW > 1e-6 ? P.bandScanW : 1000000.0;
    wl.scanH = P.bandScanH > 1e-6 ? P.bandScanH : 1000000.0;
    wl.shiftXRatio = std::clamp(P.bandShiftX, 0.0, 0.5);
    wl.shiftYRatio = std::clamp(P.bandShiftY, 0.0, 0.5);
    wl.overlap = P.bandOverlap;
    wl.jitter = P.bandJitter;
    wl.edgeExpand = P.bandEdge == 0;
    if (!wl.SetArea(run.worldW, run.worldH)) {
        DriverLogAreaRefused(run, run.worldW, run.worldH, 0);
        return kGeomCoreFailed;
    }
    run.metaLayout = wl;
    DriverSetArea(wl, run.worldW, run.worldH, run.subtractive || P.voronoiEnabled);

    // Voronoi partition of the world area.
    if (P.voronoiEnabled) {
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
            ReportPartitionFailure(run, "setup", st);
            return kGeomCoreFailed;
        }
        if (P.bandEdge == 0) run.partition.EnableThinMerge(0.35);
        run.voronoiActive = run.partition.IsValid();
    }
    run.bandActive = !run.voronoiActive && (run.metaLayout.cols > 1 || run.metaLayout.rows > 1);
    if (run.voronoiActive) run.dotPartition = run.partition;

    // A dot count beyond what a layer can hold refuses the run before any file is written.
    run.dotCount = DotCountFor(P.dotEnabled, P.dotDensity, run.worldW, run.worldH, P.dotCount);
    if (run.dotCount < 0) {
        const std::string prm =
            plat::CFormat("{\"dotDensity\":%.6f,\"dotCount\":%d,\"wW\":%.4f,\"wH\":%.4f}",
                          P.dotDensity, P.dotCount, run.worldW, run.worldH);
        log.Op("Engraving", "GeomCore.DotCountRefused", false, nullptr, prm.c_str());
        return kGeomCoreFailed;
    }

    run.layerInfo.assign(static_cast<size_t>(run.layerCount), MetaLayerInfo{});
    {
        const int64_t cells =
            std::max<int64_t>(1, static_cast<int64_t>(run.metaLayout.cols) * run.metaLayout.rows);
        const int64_t want = static_cast<int64_t>(run.layerCount) * cells * run.passCount;
        run.mainRecords.reserve(static_cast<size_t>(std::min<int64_t>(want, 1 << 20)));
    }
    run.mainPens = ParsePenNumberList(P.strMainPenNo, 1);
    run.cleanPens = ParsePenNumberList(P.strCleanPenNo, 2);
    run.finishPens = ParsePenNumberList(P.strFinishPenNo, 3);
    run.cleanPen = run.cleanPens.empty() ? 2 : run.cleanPens[0];

    {
        const std::wstring modeLabel = LoadResString(run.subtractive ? 43064 : 43065);
        const std::wstring msg = plat::FormatWin(LoadResString(45042), node->name.c_str(),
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
            DriverJson(node->name).c_str(), provider.IsMeshOnly() ? 1 : 0, run.writeDxf ? 1 : 0,
            DriverJson(folderText).c_str(), P.zTop, P.zBottom, static_cast<double>(P.layerH),
            run.layerCount, run.subtractive ? "Sub" : "Add", run.baseAngle, run.spacing,
            run.passCount, run.incAngle, run.minLen, run.step, run.bidirectional ? "Bi" : "Uni",
            P.bandScanW, P.bandScanH, run.metaLayout.cols, run.metaLayout.rows, P.bandShiftX,
            P.bandShiftY, P.bandOverlap, P.bandJitter, P.bandEdge, run.voronoiActive ? 1 : 0,
            P.voronoiNRegions);
        log.Debug("Engraving", "GeomCore.Start", msg.c_str(), prm.c_str());
    }

    if (run.voronoiActive) {
        PartitionCache::Setup cs;
        cs.passCount = run.passCount;
        cs.cleanBase = 0;
        cs.layerCount = run.layerCount;
        cs.writeDxf = run.writeDxf;
        cs.cleanEnabled = P.cleanEnabled;
        cs.cleanInterval = P.cleanInterval;
        cs.cancel = cancel;
        cs.partition = &run.partition;
        cs.baseSeed = run.baseSeed;
        cs.progress = &progress;
        run.cache = std::make_unique<PartitionCache>(cs);
    }

    const auto wallStart = DriverClock::now();
    const auto loopStart = DriverClock::now();
    const int L = run.layerCount, PC = run.passCount;
    const int64_t total = static_cast<int64_t>(PC + 1) * L;
    run.Progress(0, L, 0, PC, 0, 0, 1);

    int32_t nextPrecompute = 0, window = 4;
    BoundarySet set;
    for (int32_t li = 0; li < L; ++li) {
        if (run.Cancelled()) break;
        if (run.voronoiActive && li == nextPrecompute) {
            const auto t0 = DriverClock::now();
            const PartitionStatus st = run.cache->RunKeyedWorkBatches(li, window);
            run.voroPhaseMs += GeomElapsedMs(t0);
            if (st != PartitionStatus::Ok) {
                ReportPartitionFailure(run, "precompute", st);
                return kGeomCoreFailed;
            }
            nextPrecompute += window;
            window = std::min(2 * window, 32);
        }
        log.Debug("Engraving", "GeomCore.Slice",
                  plat::FormatWin(LoadResString(41038), li + 1, L).c_str(), "{}");
        run.Progress(li + 1, L, 0, PC, run.Pct(li, 0, 0), 0, 1);

        const auto s0 = DriverClock::now();
        SectionProgressFn sectionProgress;
        if (progress) {
            sectionProgress = [&run, li, L, PC, total](double f) {
                const double cf = std::clamp(f, 0.0, 1.0);
                run.Progress(
                    li + 1, L, 0, PC,
                    static_cast<int>(((PC + 1) * static_cast<double>(li) + cf) * 100.0 / total), 0,
                    1);
            };
        }
        provider.ContourOffset(set, li, sectionProgress);
        run.sectionMs += GeomElapsedMs(s0);
        const double zCut = set.z;
        const double dxfZ = P.zByLayer ? 0.0 : zCut;
        const bool hasSection = !set.polygons.empty();
        if (hasSection) set.UpdateBounds();

        if (!run.subtractive && hasSection) {
            const double w = std::max(0.0, set.maxX - set.minX),
                         h = std::max(0.0, set.maxY - set.minY);
            if (!DriverSetArea(run.workLayout, w, h, true)) {
                DriverLogAreaRefused(run, w, h, li + 1);
                return kGeomCoreFailed;
            }
        }
        MetaLayerInfo& info = run.layerInfo[static_cast<size_t>(li)];
        info.zCut = zCut;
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

        {
            const std::wstring msg =
                plat::FormatWin(LoadResString(41039), li + 1, zCut,
                                static_cast<int>(set.polygons.size()), run.worldW, run.originX);
            if (li < 10 || !hasSection) {
                log.Op("Engraving", "GeomCore.Layer", hasSection, msg.c_str(), "{}");
            } else {
                const std::string prm = plat::CFormat(
                    "{\"li\":%d,\"zCut\":%.4f,\"polys\":%d,\"wW\":%.2f,\"wH\":%.2f,\"ox\":%.2f,"
                    "\"oy\":%.2f}",
                    li + 1, zCut, static_cast<int>(set.polygons.size()), run.worldW, run.worldH,
                    run.originX, run.originY);
                log.Debug("Engraving", "GeomCore.Layer", msg.c_str(), prm.c_str());
            }
        }

        if (!hasSection) {
            if (run.writeDxf) DriverRemoveLayerFiles(run, li + 1);
            run.Progress(li + 1, L, 0, PC, run.Pct(li + 1, 0, 0), 0, 1);
            run.layersDone = li + 1;
            continue;
        }

        run.layersWithSlice += 1;
        int64_t layerPolylines = 0;
        for (int32_t p = 0; p < PC; ++p) {
            if (!run.voronoiActive && !run.bandActive)
                run.Progress(li + 1, L, p + 1, PC, run.Pct(li, 1, p), 0, 1);
            if (!run.writeDxf) continue;
            const int64_t n = RunLayerPass(run, set, li, p, zCut, dxfZ);
            if (n < 0) return kGeomCoreFailed;
            layerPolylines += n;
            run.totalPolylines += n;
            run.globalStep += 1;
        }
        if (run.subtractive && run.writeDxf && layerPolylines == 0 && run.stopLayer < 0) {
            run.stopLayer = li;
            if (stopLayerOut != nullptr) *stopLayerOut = li;
        }
        if (!RunCleanLayer(run, set, li, zCut, dxfZ)) return kGeomCoreFailed;

        if ((li + 1) % 50 == 0) {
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
            DriverOp("GeomCore.PerfSample", true, plat::FormatWin(LoadResString(45045), li + 1),
                     prm);
        }
        run.layersDone = li + 1;
        if (run.stopLayer >= 0 && li == run.stopLayer) break;
    }

    // Phase timing.
    {
        const uint64_t totalMs = GeomElapsedMs(loopStart);
        const uint64_t fill = totalMs > run.sectionMs ? totalMs - run.sectionMs : 0;
        const uint64_t parts =
            run.voroCollectMs + run.voroEmitMs + run.voroWriteMs + run.compactMs + run.voroPhaseMs;
        const uint64_t resid = fill > parts ? fill - parts : 0;
        auto sec = [](uint64_t ms) { return static_cast<double>(ms) / 1000.0; };
        const std::string prm = plat::CFormat(
            "{\"layers\":%d,\"hatch\":%d,\"totalMs\":%llu,\"sectionMs\":%llu,\"fillDxfMs\":%llu,"
            "\"voroPhaseMs\":%llu,\"voroCollectMs\":%llu,\"voroEmitMs\":%llu,\"voroWriteMs\":%llu,"
            "\"voroCompactMs\":%llu,\"residMs\":%llu}",
            L, PC, static_cast<unsigned long long>(totalMs),
            static_cast<unsigned long long>(run.sectionMs), static_cast<unsigned long long>(fill),
            static_cast<unsigned long long>(run.voroPhaseMs),
            static_cast<unsigned long long>(run.voroCollectMs),
            static_cast<unsigned long long>(run.voroEmitMs),
            static_cast<unsigned long long>(run.voroWriteMs),
            static_cast<unsigned long long>(run.compactMs), static_cast<unsigned long long>(resid));
        const std::wstring msg =
            plat::FormatWin(LoadResString(45046), L, sec(totalMs), sec(run.sectionMs), sec(fill),
                            sec(run.voroPhaseMs), sec(run.voroCollectMs), sec(run.voroEmitMs),
                            sec(run.voroWriteMs), sec(run.compactMs), sec(resid));
        DriverOp("GeomCore.Perf", true, msg, prm);
        plat::DebugOutput(prm + "\n");
    }

    // Empty output diagnosis.
    const bool dotsDue = P.dotEnabled && P.dotLayers > 0 && run.dotCount > 0;
    const std::wstring modeLabel = LoadResString(run.subtractive ? 43064 : 43065);
    if (run.writeDxf && PC > 0) {
        if (run.layersWithSlice == 0) {
            DriverOp(
                "GeomCore.NoHatchOutput", false, plat::FormatWin(LoadResString(41042), L),
                plat::CFormat("{\"totalLayers\":%d,\"layersWithSlice\":0,\"machineMode\":\"%s\"}",
                              L, run.subtractive ? "subtractive" : "additive"));
        } else if (run.totalPolylines == 0 && dotsDue) {
            DriverOp(
                "GeomCore.HatchEmpty", true,
                plat::FormatWin(LoadResString(41044), modeLabel.c_str(), run.layersWithSlice),
                plat::CFormat("{\"totalLayers\":%d,\"layersWithSlice\":%d,\"hatchPolylines\":0,"
                              "\"dotPending\":1}",
                              L, run.layersWithSlice));
        } else if (run.totalPolylines == 0) {
            DriverOp("GeomCore.NoHatchOutput", false,
                     plat::FormatWin(LoadResString(41043), modeLabel.c_str(), run.layersWithSlice),
                     plat::CFormat(
                         "{\"totalLayers\":%d,\"layersWithSlice\":%d,\"hatchPolylines\":0,"
                         "\"machineMode\":\"%s\"}",
                         L, run.layersWithSlice, run.subtractive ? "subtractive" : "additive"));
        }
    }

    if (!RunDotLayers(run)) return kGeomCoreFailed;
    RunGalvoChecks(run);
    if (!RunPolishPasses(run)) return kGeomCoreFailed;

    if (run.Cancelled()) {
        DriverOp("GeomCore.Cancelled", false,
                 plat::FormatWin(LoadResString(45048), run.layersDone, L),
                 plat::CFormat("{\"layersDone\":%d,\"total\":%d}", run.layersDone, L));
        return kGeomCoreCancelled;
    }

    if (run.writeDxf && run.layersDone > 0) {
        std::stable_sort(run.mainRecords.begin(), run.mainRecords.end(),
                         [](const MetaFileRecord& a, const MetaFileRecord& b) {
                             if (a.layer != b.layer) return a.layer < b.layer;
                             if (a.pass != b.pass) return a.pass < b.pass;
                             return a.region < b.region;
                         });
        auto sideLess = [](const MetaSideRecord& a, const MetaSideRecord& b) {
            return a.key != b.key ? a.key < b.key : a.region < b.region;
        };
        std::stable_sort(run.cleanRecords.begin(), run.cleanRecords.end(), sideLess);
        std::stable_sort(run.polishRecords.begin(), run.polishRecords.end(), sideLess);
        // The side lists are not filtered by the meta writer: list only files on disk.
        std::erase_if(run.cleanRecords, [&](const MetaSideRecord& r) {
            return !DriverFileExists(DxfCleanRegionFileName(run.folder, r.key, r.region));
        });
        std::erase_if(run.polishRecords, [&](const MetaSideRecord& r) {
            return !DriverFileExists(DxfPolishRegionFileName(run.folder, r.key, r.region));
        });
        int32_t metaLayers = L;
        if (run.stopLayer >= 0) {
            metaLayers = run.stopLayer + 1;
            if (static_cast<int32_t>(run.layerInfo.size()) > metaLayers)
                run.layerInfo.resize(static_cast<size_t>(metaLayers));
        }
        EngravingMetaArgs a;
        a.folder = run.folder;
        a.shapeName = node->name;
        a.worldWidth = run.worldW;
        a.worldHeight = run.worldH;
        a.modelTopZ = P.zTop;
        a.darkZero = run.subtractive;
        a.zByLayer = P.zByLayer;
        a.reverseOrder = P.reverseOrder;
        a.dxfZMin = run.dxfZMin;
        a.dxfZMax = run.dxfZMax;
        a.polishZFinal = run.polishZFinal;
        a.cleanZOffset = P.cleanZOffset;
        a.nLayers = metaLayers;
        a.layerH = P.layerH;
        a.hatchCount = PC;
        a.hatchBaseAngle = run.baseAngle;
        a.hatchIncAngle = run.incAngle;
        a.hatchSpacing = run.spacing;
        a.hatchMinLen = run.minLen;
        a.hatchStep = run.step;
        a.bandLayout = &run.metaLayout;
        a.dotLayers = dotsDue ? P.dotLayers : 0;
        a.worldCentreX = run.worldCx;
        a.worldCentreY = run.worldCy;
        a.partition = run.voronoiActive ? &run.partition : nullptr;
        a.baseSeed = run.baseSeed;
        a.geometryMode = true;
        a.params = &run.p;
        a.layersDone = run.layersDone;
        a.layerInfos = &run.layerInfo;
        a.fileRecords = &run.mainRecords;
        a.cleanRecords = &run.cleanRecords;
        a.polishRecords = &run.polishRecords;
        a.orderMode = P.voronoiSort;
        a.source = &params.source;
        a.mainPens = &run.mainPens;
        a.finishPens = &run.finishPens;
        if (!WriteEngravingMeta(a)) {
            const std::wstring meta = run.folder + L"engraving_meta.json";
            DriverOp("GeomCore.WriteFailed", false, L"",
                     plat::CFormat("{\"file\":\"%s\",\"layer\":0,\"pass\":0}",
                                   DriverJson(meta).c_str()));
            return kGeomCoreFailed;
        }
    }

    for (const std::wstring& w : run.warnings)
        log.Debug("Engraving", "GeomCore.Warn", w.c_str(), "{}");

    {
        const double elapsed =
            std::chrono::duration<double>(DriverClock::now() - wallStart).count();
        const bool bad = run.writeDxf && PC > 0 &&
                         (run.layersWithSlice == 0 || (run.totalPolylines == 0 && !dotsDue));
        const std::wstring msg =
            plat::FormatWin(LoadResString(41040), run.layersDone, L, elapsed, run.layersWithSlice,
                            static_cast<long long>(run.totalPolylines));
        DriverOp("GeomCore.Done", !bad, msg,
                 plat::CFormat("{\"layersDone\":%d,\"totalLayers\":%d,\"elapsed_s\":%.3f,"
                               "\"layersWithSlice\":%d,\"hatchPolylines\":%lld}",
                               run.layersDone, L, elapsed, run.layersWithSlice,
                               static_cast<long long>(run.totalPolylines)));
    }

    if (run.voronoiActive) {
        PartitionStats s = run.partition.Stats();
        s.Add(run.dotPartition.Stats());
        DriverOp("Partition.SmallCells", true,
                 plat::FormatWin(LoadResString(45049), s.small, s.merged, s.standalone,
                                 s.standaloneArea_mm2),
                 plat::CFormat("{\"phases\":%d,\"small\":%d,\"merged\":%d,\"standalone\":%d,"
                               "\"standaloneArea_mm2\":%.2f,\"smallPerPhaseMax\":%d}",
                               s.phases, s.small, s.merged, s.standalone, s.standaloneArea_mm2,
                               s.smallPerPhaseMax));
    }
    return run.layersDone;
}
