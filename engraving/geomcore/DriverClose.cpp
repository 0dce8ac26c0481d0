// The closing steps of RunGeomCore: the loop's phase timing, the diagnosis
// of a run that wrote no hatch, the meta file with its record lists in file
// order, and the closing log records.
#include <algorithm>
#include <chrono>
#include <filesystem>

#include "document/SceneNode.h"
#include "engraving/geomcore/GeomCoreRun.h"
#include "engraving/toolkit/DxfFileNames.h"
#include "log/OrvoLogService.h"
#include "log/ResString.h"
#include "platform/Number.h"
#include "platform/Paths.h"
#include "platform/System.h"
#include "platform/WinFormat.h"

namespace {

// Uses the error_code overload, so a path that cannot be queried counts as absent instead of
// throwing out of the closing steps.
bool DriverFileExists(const std::wstring& name) {
    std::error_code ec;
    return std::filesystem::exists(plat::ToPath(name), ec);
}

// The record lists in file order; the side lists name only files on disk
// (the meta writer does not filter them); the layer rows end at the stop layer.
void DriverSortRecords(GeomCoreRun& run) {
    // Dot records are appended with layer numbers above layerCount, so sorting by layer first puts
    // them after the main layers' records. The stable sort leaves records with the same layer,
    // pass and region in the order they were appended.
    std::stable_sort(run.mainRecords.begin(), run.mainRecords.end(),
                     [](const MetaFileRecord& a, const MetaFileRecord& b) {
                         if (a.layer != b.layer) return a.layer < b.layer;
                         if (a.pass != b.pass) return a.pass < b.pass;
                         return a.region < b.region;
                     });
    // Side records have no pass to compare: they go by key, then by region within the key.
    auto sideLess = [](const MetaSideRecord& a, const MetaSideRecord& b) {
        return a.key != b.key ? a.key < b.key : a.region < b.region;
    };
    std::stable_sort(run.cleanRecords.begin(), run.cleanRecords.end(), sideLess);
    std::stable_sort(run.polishRecords.begin(), run.polishRecords.end(), sideLess);
    // The file name is rebuilt from key and region, so both must already hold the final numbers
    // used on disk. Erasing keeps the sorted order of the records that stay.
    std::erase_if(run.cleanRecords, [&](const MetaSideRecord& r) {
        return !DriverFileExists(DxfCleanRegionFileName(run.folder, r.key, r.region));
    });
    std::erase_if(run.polishRecords, [&](const MetaSideRecord& r) {
        return !DriverFileExists(DxfPolishRegionFileName(run.folder, r.key, r.region));
    });
    // stopLayer is a zero-based index and a negative value means no stop. With stopLayer 4, rows 0
    // to 4 stay, which is five rows and matches the nLayers that WriteRunMeta passes. The size
    // test makes this a pure shrink: a shorter list is never padded with empty rows.
    if (run.stopLayer >= 0 && static_cast<int32_t>(run.layerInfo.size()) > run.stopLayer + 1)
        run.layerInfo.resize(static_cast<size_t>(run.stopLayer + 1));
}

}  // namespace

// OP "GeomCore.Perf": where the layer loop's time went.
void LogPhaseTiming(const GeomCoreRun& run, std::chrono::steady_clock::time_point loopStart) {
    // The total runs up to this call, so it has to be made right after the loop; work done in
    // between would be counted as fill time.
    const uint64_t totalMs = GeomElapsedMs(loopStart);
    // The counters are unsigned, so a plain subtraction would wrap to a huge number if the section
    // time came out above the total. The same guard protects the residue below. Example: total
    // 10000 and section 4000 give fill 6000; with parts of 5500 the residue is 500.
    const uint64_t fill = totalMs > run.sectionMs ? totalMs - run.sectionMs : 0;
    const uint64_t parts =
        run.voroCollectMs + run.voroEmitMs + run.voroWriteMs + run.compactMs + run.voroPhaseMs;
    const uint64_t resid = fill > parts ? fill - parts : 0;
    // The JSON record keeps whole milliseconds, while the operator's message gets the same figures
    // in seconds.
    auto sec = [](uint64_t ms) { return static_cast<double>(ms) / 1000.0; };
    auto ull = [](uint64_t v) { return static_cast<unsigned long long>(v); };
    const std::string prm = plat::CFormat(
        "{\"layers\":%d,\"hatch\":%d,\"totalMs\":%llu,\"sectionMs\":%llu,\"fillDxfMs\":%llu,"
        "\"voroPhaseMs\":%llu,\"voroCollectMs\":%llu,\"voroEmitMs\":%llu,\"voroWriteMs\":%llu,"
        "\"voroCompactMs\":%llu,\"residMs\":%llu}",
        run.layerCount, run.passCount, ull(totalMs), ull(run.sectionMs), ull(fill),
        ull(run.voroPhaseMs), ull(run.voroCollectMs), ull(run.voroEmitMs), ull(run.voroWriteMs),
        ull(run.compactMs), ull(resid));
    const std::wstring msg =
        plat::FormatWin(LoadResString(45046), run.layerCount, sec(totalMs), sec(run.sectionMs),
                        sec(fill), sec(run.voroPhaseMs), sec(run.voroCollectMs),
                        sec(run.voroEmitMs), sec(run.voroWriteMs), sec(run.compactMs), sec(resid));
    GeomOp("GeomCore.Perf", true, msg, prm);
    plat::DebugOutput(prm + "\n");
}

// Why a run that was to write files wrote no hatch (or only dots).
void DiagnoseEmptyOutput(const GeomCoreRun& run, bool dotsDue) {
    const int L = run.layerCount;
    // A run that writes no files, or has no hatch passes, is expected to have no hatch, so there
    // is nothing to diagnose.
    if (!run.writeDxf || run.passCount <= 0) return;
    const std::wstring modeLabel = LoadResString(run.subtractive ? 43064 : 43065);
    const char* mode = run.subtractive ? "subtractive" : "additive";
    // The order of the cases matters. A run without a single sliced layer is a failure even when
    // dots are due, so it is tested before the dot case can report success.
    if (run.layersWithSlice == 0) {
        GeomOp("GeomCore.NoHatchOutput", false, plat::FormatWin(LoadResString(41042), L),
               plat::CFormat("{\"totalLayers\":%d,\"layersWithSlice\":0,\"machineMode\":\"%s\"}", L,
                             mode));
    } else if (run.totalPolylines == 0 && dotsDue) {
        // Logged as a success because the dot layers still have output to give; the same zero
        // without dots is the failure below.
        GeomOp("GeomCore.HatchEmpty", true,
               plat::FormatWin(LoadResString(41044), modeLabel.c_str(), run.layersWithSlice),
               plat::CFormat("{\"totalLayers\":%d,\"layersWithSlice\":%d,\"hatchPolylines\":0,"
                             "\"dotPending\":1}",
                             L, run.layersWithSlice));
    } else if (run.totalPolylines == 0) {
        GeomOp("GeomCore.NoHatchOutput", false,
               plat::FormatWin(LoadResString(41043), modeLabel.c_str(), run.layersWithSlice),
               plat::CFormat("{\"totalLayers\":%d,\"layersWithSlice\":%d,\"hatchPolylines\":0,"
                             "\"machineMode\":\"%s\"}",
                             L, run.layersWithSlice, mode));
    }
}

namespace {

// "3-5, 9, 12-13": runs of consecutive layer numbers.
std::wstring DriverLayerRuns(const std::vector<int32_t>& layers) {
    std::wstring text;
    // Each turn takes one run and continues after it. For 3, 4, 5, 9 the first turn has i at 0 and
    // j stopping at 2, giving "3-5"; the next starts at index 3, finds no successor and gives "9".
    // The list must be ascising without repeats to give the shortest text: 4, 4 would come out as
    // two entries. An empty list gives an empty text.
    for (size_t i = 0; i < layers.size();) {
        size_t j = i;
        while (j + 1 < layers.size() && layers[j + 1] == layers[j] + 1) ++j;
        if (!text.empty()) text += L", ";
        text += std::to_wstring(layers[i]);
        // A run of one layer gets no dash; a run of two is still written as a range, such as
        // "12-13".
        if (j > i) text += L"-" + std::to_wstring(layers[j]);
        i = j + 1;
    }
    return text;
}

}  // namespace

// Logs nothing when the list is empty, so a record here means at least one layer is affected. The
// count is of layers, not of the runs in the text: "3-5, 9" goes with a count of 4.
void ReportUnsoundLayers(const GeomCoreRun& run) {
    if (run.unsoundLayers.empty()) return;
    const std::wstring runs = DriverLayerRuns(run.unsoundLayers);
    const std::string params = plat::CFormat("{\"count\":%d,\"total\":%d,\"layers\":\"%s\"}",
                                             static_cast<int>(run.unsoundLayers.size()),
                                             run.layerCount, GeomJson(runs).c_str());
    GeomOp("GeomCore.LayersUnsound", false,
           plat::FormatWin(LoadResString(45153), runs.c_str(), run.layerCount), params);
}

// Works like ReportUnsoundLayers, on the mismatched list and with its own message and operation
// name.
void ReportMismatchedLayers(const GeomCoreRun& run) {
    if (run.mismatchedLayers.empty()) return;
    const std::wstring runs = DriverLayerRuns(run.mismatchedLayers);
    const std::string params = plat::CFormat("{\"count\":%d,\"total\":%d,\"layers\":\"%s\"}",
                                             static_cast<int>(run.mismatchedLayers.size()),
                                             run.layerCount, GeomJson(runs).c_str());
    GeomOp("GeomCore.LayersMismatch", false,
           plat::FormatWin(LoadResString(45164), runs.c_str(), run.layerCount), params);
}

// engraving_meta.json of the run. False (logged) when it cannot be written.
bool WriteRunMeta(GeomCoreRun& run, const SourceIdentity& source, bool dotsDue) {
    // Must come before the arguments are filled and written: it sorts the lists, drops side
    // records without a file and cuts layerInfo, and the writer is handed pointers to those same
    // lists.
    DriverSortRecords(run);
    const EngravingParams& P = run.p;
    // Many fields are pointers into run or to source, not copies. Both must stay alive and
    // unchanged until WriteEngravingMeta returns.
    EngravingMetaArgs a;
    a.folder = run.folder;
    a.shapeName = run.node->name;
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
    // A stopped run reports the layers up to and including the stop layer, so this count agrees
    // with the trimmed layerInfo. A stopLayer of 4 gives 5.
    a.nLayers = run.stopLayer >= 0 ? run.stopLayer + 1 : run.layerCount;
    a.layerH = P.layerH;
    a.hatchCount = run.passCount;
    a.hatchBaseAngle = run.baseAngle;
    a.hatchIncAngle = run.incAngle;
    a.hatchSpacing = run.spacing;
    a.hatchMinLen = run.minLen;
    a.hatchStep = run.step;
    a.bandLayout = &run.metaLayout;
    // Zero when no dots are due, even if the parameters ask for some, so the meta does not
    // announce dot layers the run will not have.
    a.dotLayers = dotsDue ? P.dotLayers : 0;
    a.worldCentreX = run.worldCx;
    a.worldCentreY = run.worldCy;
    // Null tells the writer that no Voronoi partition was in use.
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
    a.source = &source;
    a.mainPens = &run.mainPens;
    a.finishPens = &run.finishPens;
    if (WriteEngravingMeta(a)) return true;
    // The name is appended directly, so run.folder must already end with a separator.
    const std::wstring meta = run.folder + L"engraving_meta.json";
    GeomOp("GeomCore.WriteFailed", false, L"",
           plat::CFormat("{\"file\":\"%s\",\"layer\":0,\"pass\":0}", GeomJson(meta).c_str()));
    return false;
}

// The provider's warnings, OP "GeomCore.Done" and the partition's small-cell summary.
void CloseRunRecords(const GeomCoreRun& run, std::chrono::steady_clock::time_point wallStart,
                     bool dotsDue) {
    OrvoLogService& log = OrvoLogService::Instance();
    for (const std::wstring& w : run.warnings)
        log.Debug("Engraving", "GeomCore.Warn", w.c_str(), "{}");
    const int L = run.layerCount;
    // Measured on the steady clock from wallStart, so a change of the system time during the run
    // cannot distort it.
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    // Agrees with the failure cases of DiagnoseEmptyOutput: no sliced layer is bad in either case,
    // while zero polylines are bad only when no dots are due. A run without file output or passes
    // is not marked bad.
    const bool bad = run.writeDxf && run.passCount > 0 &&
                     (run.layersWithSlice == 0 || (run.totalPolylines == 0 && !dotsDue));
    const std::wstring msg =
        plat::FormatWin(LoadResString(41040), run.layersDone, L, elapsed, run.layersWithSlice,
                        static_cast<long long>(run.totalPolylines));
    GeomOp("GeomCore.Done", !bad, msg,
           plat::CFormat("{\"layersDone\":%d,\"totalLayers\":%d,\"elapsed_s\":%.3f,"
                         "\"layersWithSlice\":%d,\"hatchPolylines\":%lld}",
                         run.layersDone, L, elapsed, run.layersWithSlice,
                         static_cast<long long>(run.totalPolylines)));
    if (!run.voronoiActive) return;
    // The main and dot partitions are separate objects, so their figures are added together to
    // give one summary for the run.
    PartitionStats s = run.partition.Stats();
    s.Add(run.dotPartition.Stats());
    GeomOp("Partition.SmallCells", true,
           plat::FormatWin(LoadResString(45049), s.small, s.merged, s.standalone,
                           s.standaloneArea_mm2),
           plat::CFormat("{\"phases\":%d,\"small\":%d,\"merged\":%d,\"standalone\":%d,"
                         "\"standaloneArea_mm2\":%.2f,\"smallPerPhaseMax\":%d}",
                         s.phases, s.small, s.merged, s.standalone, s.standaloneArea_mm2,
                         s.smallPerPhaseMax));
}
