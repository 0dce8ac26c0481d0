// The driver's budget step: the run's estimate from the part's fast box and
// the recipe, refused before the set-up when it passes the machine; and the
// report of an allocation failure in a stage.
#include <Bnd_Box.hxx>

#include <cmath>
#include <string>

#include "document/ShapeBoxCache.h"
#include "engraving/geomcore/GeomCoreDriver.h"
#include "engraving/geomcore/GeomCoreRun.h"
#include "engraving/toolkit/BandLayout.h"
#include "log/OrvoLogService.h"
#include "log/ResString.h"
#include "platform/Number.h"
#include "platform/WinFormat.h"

namespace {

std::string BudgetParams(const RunEstimate& e, const RunLimits& limits) {
    return plat::CFormat(
        "{\"partW\":%.3f,\"partH\":%.3f,\"partD\":%.3f,\"layers\":%.0f,\"regions\":%.0f,"
        "\"hatchMm\":%.0f,\"outputBytes\":%.0f,\"peakBytes\":%.0f,\"seconds\":%.0f,"
        "\"memoryLimit\":%llu,\"diskFree\":%llu}",
        e.partW, e.partH, e.partD, e.layers, e.regionsPerLayer, e.hatchMm, e.outputBytes,
        e.peakBytes, e.seconds, static_cast<unsigned long long>(limits.memoryBytes),
        static_cast<unsigned long long>(limits.diskFreeBytes));
}

// The text of a scan-field grid past BandLayout's caps: the part, the
// scan field and the grid it would take, against the caps.
std::wstring BandGridRefusal(const RunEstimate& e, const BandLayout& tiling) {
    const double cols = tiling.scanW > 0 ? std::ceil(e.areaW / tiling.scanW) : 0.0;
    const double rows = tiling.scanH > 0 ? std::ceil(e.areaH / tiling.scanH) : 0.0;
    return plat::FormatWin(LoadResString(46420), RunEstimatePartSize(e).c_str(),
                           FormatLength(tiling.scanW).c_str(), FormatLength(tiling.scanH).c_str(),
                           FormatCount(cols).c_str(), FormatCount(rows).c_str(),
                           FormatCount(static_cast<double>(BandLayout::kMaxColsOrRows)).c_str(),
                           FormatCount(static_cast<double>(BandLayout::kMaxCells)).c_str());
}

}  // namespace

const RunEstimate* HandedEstimate(const PartRunEstimate* made, const SceneNode& node,
                                  const EngravingParams& params) {
    if (made == nullptr || made->madeFor != PartRunEstimateKey(node, params)) return nullptr;
    return &made->estimate;
}

int32_t CheckRunBudget(GeomCoreRun& run, std::wstring& refusal) {
    // The caller's estimate of this part and record (the figures its
    // operator was shown); else the part's cached box, as the runner
    // estimates it; else the fast box of the analysis' own copy.
    PartEstimateWatch watch;
    watch.cancel = run.cancel;
    watch.limits = &run.limits;
    if (run.handed != nullptr) {
        run.estimate = *run.handed;
    } else if (!EstimatePartRun(*run.node, run.p, run.estimate, watch)) {
        if (run.Cancelled()) {
            GeomOp("GeomCore.Cancelled", false, plat::FormatWin(LoadResString(45048), 0, 0),
                   "{\"layersDone\":0,\"total\":0}");
            return kGeomCoreCancelled;
        }
        double x0 = 0, y0 = 0, z0 = 0, x1 = 0, y1 = 0, z1 = 0;
        const Bnd_Box box = ShapeFastBox(run.worldShape);
        if (!box.IsVoid()) box.Get(x0, y0, z0, x1, y1, z1);
        run.estimate = EstimateGeomRun(x0, x1, y0, y1, z0, z1, run.p);
    }
    refusal = RunEstimateRefusal(run.estimate, run.limits);
    // A tiling past its caps keeps its own record and result, now before
    // the set-up instead of after it, with the estimate's text.
    BandLayout tiling = BandLayoutFromParams(run.p);
    if (!tiling.SetArea(run.estimate.areaW, run.estimate.areaH)) {
        // Within the budget but past the grid's caps: the operator still
        // reads which size and scan field made the grid, not a bare failure.
        if (refusal.empty()) refusal = BandGridRefusal(run.estimate, tiling);
        const std::string params = plat::CFormat(
            "{\"layer\":0,\"areaW\":%.4f,\"areaH\":%.4f,\"scanW\":%.4f,\"scanH\":%.4f}",
            run.estimate.areaW, run.estimate.areaH, tiling.scanW, tiling.scanH);
        OrvoLogService::Instance().Op("Engraving", "GeomCore.BandRefused", false,
                                      refusal.empty() ? nullptr : refusal.c_str(), params.c_str());
        return kGeomCoreFailed;
    }
    if (refusal.empty()) return 0;
    OrvoLogService::Instance().Op("Engraving", "GeomCore.BudgetRefused", false, refusal.c_str(),
                                  BudgetParams(run.estimate, run.limits).c_str());
    return kGeomCoreRefused;
}

std::wstring ReportOutOfMemory(const GeomCoreRun::Stage& stage, const RunEstimate& e,
                               const RunLimits& limits) {
    const std::wstring where = stage.layer > 0
                                   ? plat::FormatWin(LoadResString(stage.nameId), stage.layer)
                                   : std::wstring(LoadResString(stage.nameId));
    const auto [peak, most] =
        FormatBytesPastLimit(e.peakBytes, static_cast<double>(limits.memoryBytes));
    const std::wstring text =
        plat::FormatWin(LoadResString(45949), where.c_str(), RunEstimatePartSize(e).c_str(),
                        FormatCount(e.layers).c_str(), FormatCount(e.regionsPerLayer).c_str(),
                        peak.c_str(), most.c_str());
    OrvoLogService::Instance().Op("Engraving", "GeomCore.OutOfMemory", false, text.c_str(),
                                  BudgetParams(e, limits).c_str());
    return text;
}
