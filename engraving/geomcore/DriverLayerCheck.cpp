// The driver's layer check step: every layer's outlines, as the hatch reads
// them, against the part's exact solid (LayerCheck.h); a layer found wrong
// is cut again by the kernel alone, and named to the operator when that
// does not mend it.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "engraving/geomcore/GeomCoreRun.h"
#include "engraving/geomcore/SectionLookAhead.h"
#include "log/OrvoLogService.h"
#include "log/ResString.h"
#include "platform/Number.h"
#include "platform/WinFormat.h"

namespace {

using CheckClock = std::chrono::steady_clock;

constexpr int64_t kLeastCastBudget = 600;  // free-form line-face cuts
constexpr int64_t kCastsPerLayer = 6;

// Timing runs of the bench may switch the check off to measure its cost;
// the program itself always checks.
bool LayerCheckSwitchedOff() {
    const char* v = std::getenv("ORVO_GEOMCORE_LAYER_CHECK");
    return v != nullptr && std::strcmp(v, "0") == 0;
}

// How the hatch reads the set; false when it removes nothing a column could
// judge (a subtractive layer without a stock outline).
bool ReadOutlines(const GeomCoreRun& run, const BoundarySet& set, LayerOutlines& out) {
    out.polygons = &set.polygons;
    if (!run.subtractive) {
        out.hatchIsMaterial = true;
        out.clipToFirst = false;
        return true;
    }
    if (run.provider->StockOutline().size() < 3) return false;
    out.hatchIsMaterial = false;
    out.clipToFirst = !set.evenOdd;
    out.firstIsStock = true;
    return true;
}

LayerCheckVerdict JudgeSet(GeomCoreRun& run, const BoundarySet& set, int32_t li) {
    LayerOutlines outlines;
    if (!ReadOutlines(run, set, outlines)) return {};
    return run.check->Judge(run.provider->SectionZ(li), outlines);
}

void LogCaught(const GeomCoreRun& run, const BoundarySet& set, int32_t li,
               const LayerCheckVerdict& v, bool mended) {
    const LayerCheckFinding& f = v.first;
    const std::wstring what = LoadResString(f.solidMaterial ? 45167 : 45168);
    const std::wstring end = LoadResString(mended ? 45177 : 45178);
    const std::wstring msg = plat::FormatWin(LoadResString(45166), li + 1, set.z, f.x, f.y,
                                             what.c_str(), v.wrong, v.judged, end.c_str());
    const std::string prm = plat::CFormat(
        "{\"layer\":%d,\"z\":%.4f,\"plane\":%.4f,\"x\":%.4f,\"y\":%.4f,\"solid\":\"%s\","
        "\"wrong\":%d,\"judged\":%d,\"recut\":\"%s\"}",
        li + 1, set.z, run.provider->SectionZ(li), f.x, f.y, f.solidMaterial ? "material" : "none",
        v.wrong, v.judged, mended ? "sound" : "wrong");
    OrvoLogService::Instance().Debug("Engraving", "GeomCore.LayerCheck", msg.c_str(), prm.c_str());
}

}  // namespace

void SetUpLayerCheck(GeomCoreRun& run) {
    run.check.reset();
    if (LayerCheckSwitchedOff() || run.provider == nullptr || run.provider->IsMeshOnly()) return;
    const auto t0 = CheckClock::now();
    // The cut's bound (the section tolerance), its allowance for the mesh
    // routes, the files' 0.01 mm rounding and an outline moved on purpose.
    const double tol = std::max(0.002, std::min(run.spacing / 4, 0.05));
    LayerCheckSettings settings;
    settings.bound = 1.5 * tol + 0.01 + std::abs(run.p.contourOffsetMm);
    // The set-up's cuts in proportion to the run's layers, so the check
    // stays a small share of the forming (a few layers of a large
    // free-form part check coarsely, many thin layers finely).
    settings.castBudget = std::max<int64_t>(kLeastCastBudget, kCastsPerLayer * run.layerCount);
    run.check = std::make_unique<LayerCheck>(run.worldShape, settings, run.cancel);
    const std::string prm =
        plat::CFormat("{\"columns\":%llu,\"pitch\":%.4f,\"bound\":%.4f,\"setUpMs\":%llu}",
                      static_cast<unsigned long long>(run.check->ColumnCount()), run.check->Pitch(),
                      settings.bound, static_cast<unsigned long long>(GeomElapsedMs(t0)));
    OrvoLogService::Instance().Debug("Engraving", "GeomCore.LayerCheckSetUp", nullptr, prm.c_str());
    if (!run.check->Active()) run.check.reset();
}

void CheckLayer(GeomCoreRun& run, BoundarySet& set, int32_t li) {
    if (run.check == nullptr || run.Cancelled()) return;
    const LayerCheckVerdict first = JudgeSet(run, set, li);
    if (first.Sound()) return;
    // Another route: the kernel's section alone. Taken only when it passes.
    BoundarySet again;
    run.provider->ContourOffsetByKernel(again, li);
    const LayerCheckVerdict second = JudgeSet(run, again, li);
    const bool mended = second.Sound() && !again.unsound;
    LogCaught(run, set, li, first, mended);
    if (mended) {
        set = std::move(again);
        if (run.ahead != nullptr) run.ahead->DropHatch(li);
        return;
    }
    run.mismatchedLayers.push_back(li + 1);
}
