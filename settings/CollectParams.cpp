// The analysis parameters: the shown part's recipe (or the working defaults)
// with the grid's current values over it, checked, with the operator's
// answers about the part's position and the galvo's Z travel.
//
// The view fingerprints the settings with a quiet collection up to ten times
// a second; a quiet refusal is journalled only when it differs from the
// previous quiet refusal, so an unchanged bad value writes one record.
#include <cmath>

#include <Bnd_Box.hxx>

#include "document/OrvoVuvezaDoc.h"
#include "document/ShapeBoxCache.h"
#include "engraving/toolkit/EngravingParams.h"
#include "log/OrvoLogService.h"
#include "platform/Number.h"
#include "platform/Prompt.h"
#include "platform/Text.h"
#include "platform/WinFormat.h"
#include "settings/EngravingDefaults.h"
#include "settings/EngravingPaneModel.h"
#include "settings/RecipeRanges.h"

namespace settings {

namespace {

bool BoxZ(const Bnd_Box& box, double& top, double& bottom) {
    if (box.IsVoid()) return false;
    double x0, y0, z0, x1, y1, z1;
    box.Get(x0, y0, z0, x1, y1, z1);
    top = z1;
    bottom = z0;
    return true;
}

bool WorldZ(const SceneNode& node, bool quiet, double& top, double& bottom) {
    try {
        if (!quiet) return BoxZ(PartBoundingBox(node), top, bottom);
        if (node.shape.IsNull()) return false;
        Bnd_Box box;
        ShapeBoundingBoxCached(node.shape, box);
        return BoxZ(TransformBox(box, node.transform), top, bottom);
    } catch (const Standard_Failure&) {
        return false;
    }
}

}  // namespace

bool EngravingPaneModel::CollectParams(EngravingParams& out, int mode, bool quiet,
                                       bool* explained) {
    auto& log = OrvoLogService::Instance();
    if (explained) *explained = false;
    // A stop the operator saw: a message shown or a question answered.
    auto seen = [&] {
        if (explained) *explained = !quiet;
        return false;
    };
    // A refusal with its OP record; in quiet mode only a new text is journalled.
    auto refuseOp = [&](const char* act, const std::wstring& text, unsigned icon) {
        if (!quiet || text != lastQuietRefusal_) log.Op("Analysis", act, false, text.c_str(), "{}");
        if (quiet) lastQuietRefusal_ = text;
        if (!quiet) plat::MessageBox(text, icon);
        return seen();
    };
    auto refuse = [&](uint32_t id) {
        if (!quiet) plat::MessageBox(Str(id), plat::MB_ICONWARNING);
        return seen();
    };

    // Base values: the recipe (edit mode: the named one), else the working copies.
    SlicingParams s = workingSlicing;
    PlanParams p = workingPlan;
    const RecipeRecord* recipe = nullptr;
    if (recipeEditMode && recipeEditDoc && recipeEditDoc->Scene())
        recipe = recipeEditDoc->Scene()->recipes.Find(recipeEditName);
    else
        recipe = FindCurrentRecipe();
    if (recipe) {
        s = recipe->slicing;
        p = recipe->plan;
    }
    if (!quiet) {
        const std::wstring m = plat::FormatWin(
            L"CollectParams Step1: view=%d defaultPlan.fc=%d pp.finishMode=%d pp.finishCount=%d "
            L"propFinishCount_isNull=%d",
            currentTab, workingPlan.finishCount, p.finishMode, p.finishCount,
            grid.Find(kFinishCount) ? 0 : 1);
        log.Debug("Engraving", "CollectParams.Step1", m.c_str(), "{\"loc\":\"CollectParams\"}");
    }

    // Grid overrides: every row the grid has now.
    auto row = [this](int id) { return grid.Find(id); };
    auto opt = [&](int id) { return GetPropOptionIndex(row(id)); };
    if (row(kLayers)) s.layers = GetPropInt(row(kLayers), s.layers);
    if (row(kLayerHeight))
        s.layerH = static_cast<float>(GetPropDouble(row(kLayerHeight), s.layerH));
    if (row(kGrayMode)) s.darkModeAdditive = opt(kGrayMode) == 0;
    if (row(kMachiningMode)) s.machAdditive = opt(kMachiningMode) == 1;
    if (row(kStockPad)) s.stockPadMm = GetPropDouble(row(kStockPad), s.stockPadMm);
    if (row(kContourOffset))
        s.contourOffsetMm = GetPropDouble(row(kContourOffset), s.contourOffsetMm);
    if (row(kZMode)) s.zByLayer = opt(kZMode) == 1;
    if (row(kOrder)) s.reverseOrder = opt(kOrder) == 1;
    if (row(kHatchAngle)) s.hatchAngle = GetPropDouble(row(kHatchAngle), s.hatchAngle);
    if (row(kHatchCount)) s.hatchCount = GetPropInt(row(kHatchCount), s.hatchCount);
    if (row(kHatchSpacing)) s.hatchSpacing = GetPropDouble(row(kHatchSpacing), s.hatchSpacing);
    if (row(kHatchDirection)) s.hatchBidirectional = opt(kHatchDirection) != 1;
    if (row(kHatchIncAngle)) s.hatchIncAng = GetPropDouble(row(kHatchIncAngle), s.hatchIncAng);
    if (row(kHatchMinLen)) s.hatchMinLen = GetPropDouble(row(kHatchMinLen), s.hatchMinLen);
    if (row(kHatchStep)) s.hatchStep = GetPropDouble(row(kHatchStep), s.hatchStep);
    if (row(kScanWidth)) s.bandScanW = GetPropDouble(row(kScanWidth), s.bandScanW);
    if (row(kScanHeight)) s.bandScanH = GetPropDouble(row(kScanHeight), s.bandScanH);
    if (row(kPartition)) s.voronoiEnabled = opt(kPartition) == 1;
    if (row(kSort)) s.voronoiSort = opt(kSort) == 1 ? 1 : 0;
    if (row(kShiftX)) s.bandShiftX = GetPropDouble(row(kShiftX), s.bandShiftX);
    if (row(kShiftY)) s.bandShiftY = GetPropDouble(row(kShiftY), s.bandShiftY);
    if (row(kOverlap)) s.bandOverlap = GetPropDouble(row(kOverlap), s.bandOverlap);
    if (row(kJitter)) s.bandJitter = GetPropDouble(row(kJitter), s.bandJitter);
    if (row(kEdgePolicy)) s.bandEdge = opt(kEdgePolicy) == 1 ? 1 : 0;
    if (row(kDotDensity)) s.dotDensity = GetPropDouble(row(kDotDensity), s.dotDensity);
    if (row(kFinishMode)) {
        const int f = opt(kFinishMode);
        p.finishMode = (f == 1 || f == 2) ? f : 0;
    }
    if (const GridRow* r = row(kFinishPen); r && !r->value.isBool)
        p.strFinishPenNo = plat::WideToUtf8(r->value.text);
    if (row(kFinishCount)) p.finishCount = GetPropInt(row(kFinishCount), p.finishCount);
    if (row(kPolishZMode)) p.polishZMode = opt(kPolishZMode) == 1 ? 1 : 0;
    if (row(kPolishZ)) p.polishZ = GetPropDouble(row(kPolishZ), p.polishZ);
    if (row(kPolishSpacing)) p.polishSpacing = GetPropDouble(row(kPolishSpacing), p.polishSpacing);
    if (row(kPolishAngle)) p.polishAngle = GetPropDouble(row(kPolishAngle), p.polishAngle);
    if (row(kPolishAngleStep))
        p.polishAngleStep = GetPropDouble(row(kPolishAngleStep), p.polishAngleStep);
    if (const GridRow* r = row(kPolishBidirectional); r && r->value.isBool)
        p.polishBidirectional = r->value.boolValue;
    if (row(kPolishStep)) p.polishStep = GetPropDouble(row(kPolishStep), p.polishStep);
    if (row(kPolishJitter)) p.polishJitter = GetPropDouble(row(kPolishJitter), p.polishJitter);
    if (!quiet) {
        const std::wstring m = plat::FormatWin(
            L"CollectParams Step2 (after PropGrid override): pp.finishMode=%d pp.finishCount=%d",
            p.finishMode, p.finishCount);
        log.Debug("Engraving", "CollectParams.Step2", m.c_str(), "{\"loc\":\"CollectParams\"}");
    }

    EngravingParams e;
    SceneNode* node = ShownNode();
    if (mode == 0) {
        // Texture: the Z range is the part's world box.
        e.sliceMode = 0;
        e.layers = s.layers;
        e.layerH = s.layerH;
        e.machineMode = s.darkModeAdditive ? 0 : 1;
        if (node) {
            double top = 0, bottom = 0;
            if (WorldZ(*node, quiet, top, bottom)) {
                e.zTop = top;
                e.zBottom = bottom;
            }
        }
        if (s.layers < 1 || !(s.layerH > 0)) return refuse(43172);
        if (s.reverseOrder && s.zByLayer) return refuse(43324);
    } else {
        // 3D forming: the Z rows, else the part's stored range.
        e.sliceMode = 1;
        if (s.reverseOrder) return refuse(43325);
        e.zTop = row(kZStart) ? GetPropDouble(row(kZStart), 0) : node ? node->zTop : 0;
        e.zBottom = row(kZEnd) ? GetPropDouble(row(kZEnd), -5) : node ? node->zBottom : -5;
        if (!quiet && !multiSelection && node) {
            double top = 0, bottom = 0;
            if (WorldZ(*node, false, top, bottom) &&
                (std::fabs(e.zTop - top) > 0.001 || std::fabs(e.zBottom - bottom) > 0.001)) {
                const std::wstring q =
                    plat::FormatWin(Str(43332).c_str(), e.zTop, e.zBottom, top, bottom);
                const int a = plat::MessageBox(q, plat::MB_YESNOCANCEL | plat::MB_ICONQUESTION);
                if (a == plat::IDCANCEL) return seen();
                if (a == plat::IDYES) {
                    e.zTop = top;
                    e.zBottom = bottom;
                    node = ShownNode();
                    node->zTop = top;
                    node->zBottom = bottom;
                    SetPropDouble(row(kZStart), top, 3);
                    SetPropDouble(row(kZEnd), bottom, 3);
                    if (GridRow* r = row(kZStart)) r->accepted = r->value;
                    if (GridRow* r = row(kZEnd)) r->accepted = r->value;
                    grid.View().Redraw();
                }
            }
        }
        e.layers = s.layers;
        e.layerH = s.layerH;
        e.machineMode = s.machAdditive ? 0 : 1;
        e.stockPadMm = s.stockPadMm < 0 ? 0 : s.stockPadMm;
        e.contourOffsetMm = s.contourOffsetMm;
        if (!(s.layerH > 0)) return refuse(43173);
        if (e.zBottom >= e.zTop) return refuse(43174);
    }

    // The rest of the record.
    e.zByLayer = s.zByLayer;
    e.reverseOrder = s.reverseOrder;
    e.hatchAngle = s.hatchAngle;
    e.hatchCount = s.hatchCount;
    e.hatchSpacing = s.hatchSpacing;
    e.hatchIncAng = s.hatchIncAng;
    e.hatchMinLen = s.hatchMinLen;
    e.hatchStep = s.hatchStep;
    e.hatchDir = s.hatchBidirectional ? 1 : 0;
    e.bandScanW = s.bandScanW;
    e.bandScanH = s.bandScanH;
    e.bandShiftX = s.bandShiftX;
    e.bandShiftY = s.bandShiftY;
    e.bandOverlap = s.bandOverlap;
    e.bandJitter = s.bandJitter;
    e.bandEdge = s.bandEdge;
    e.voronoiEnabled = s.voronoiEnabled;
    e.voronoiNRegions = 0;
    e.voronoiLloydIter = 30;
    e.voronoiSort = s.voronoiSort;
    e.dotEnabled = p.finishMode == 2;
    e.dotLayers = e.dotEnabled ? p.finishCount : 0;
    e.dotDensity = s.dotDensity;
    e.dotCount = 0;
    e.dotRmin = 0;
    e.cleanEnabled = p.cleanEnabled;
    e.cleanInterval = p.cleanInterval < 1 ? 1 : p.cleanInterval;
    e.cleanZOffset = p.cleanZOffset;
    e.cleanLastLayer = p.cleanLastLayer;
    e.strMainPenNo = p.strMainPenNo;
    e.strCleanPenNo = p.strCleanPenNo;
    e.strFinishPenNo = p.strFinishPenNo;
    e.polishEnabled = p.finishMode == 1;
    e.polishZModeInt = p.polishZMode;
    e.polishZ = p.polishZ;
    e.polishPasses = e.polishEnabled ? p.finishCount : 0;
    e.polishSpacing = p.polishSpacing;
    e.polishAngle = p.polishAngle;
    e.polishAngleStep = p.polishAngleStep;
    e.polishBidirectional = p.polishBidirectional;
    e.polishStep = p.polishStep;
    e.polishJitter = p.polishJitter;
    e.galvoRangeX = ReadProfileNumber(L"GalvoSpec", L"GalvoRangeX", 150);
    e.galvoRangeY = ReadProfileNumber(L"GalvoSpec", L"GalvoRangeY", 150);
    e.galvoRangeZMin = ReadProfileNumber(L"GalvoSpec", L"GalvoRangeZMin", -5);
    e.galvoRangeZMax = ReadProfileNumber(L"GalvoSpec", L"GalvoRangeZMax", 5);

    // Numeric checks.
    struct Check {
        double value;
        bool positive;  // > 0, else >= 0
        int row;
    };
    const Check checks[] = {
        {e.hatchSpacing, true, kHatchSpacing}, {e.hatchStep, true, kHatchStep},
        {e.hatchMinLen, false, kHatchMinLen},  {e.bandScanW, true, kScanWidth},
        {e.bandScanH, true, kScanHeight},      {e.bandOverlap, false, kOverlap},
        {e.bandJitter, false, kJitter},
    };
    for (const Check& c : checks) {
        const bool ok = c.positive ? c.value > 0 : c.value >= 0;
        if (ok) continue;
        const GridRow* r = row(c.row);
        const std::wstring name = r ? r->label : L"?";
        const std::wstring text =
            plat::FormatWin(Str(c.positive ? 43334 : 43333).c_str(), name.c_str());
        return refuseOp("InvalidNumeric", text, plat::MB_ICONWARNING);
    }

    // Every value within its row's range: a recipe read from a project or
    // written in the other slice mode may hold what the pane would refuse.
    if (const auto issues = RecipeValuesOutOfRange(s, p, mode); !issues.empty()) {
        const RecipeValueIssue& f = issues.front();
        const std::wstring name = recipe ? recipe->name : node ? node->mfgRecipeId : L"";
        std::wstring text;
        if (!f.low.empty())
            text = plat::FormatWin(Str(45789).c_str(), name.c_str(), f.label.c_str(), f.was.c_str(),
                                   f.low.c_str(), f.high.c_str());
        else if (f.row == kMainPen || f.row == kCleanPen || f.row == kFinishPen)
            text =
                plat::FormatWin(Str(45791).c_str(), name.c_str(), f.label.c_str(), f.was.c_str());
        else
            text =
                plat::FormatWin(Str(45790).c_str(), name.c_str(), f.label.c_str(), f.was.c_str());
        return refuseOp("OutOfRange", text, plat::MB_ICONWARNING);
    }

    // Layer count for the galvo check.
    const int n = mode == 1
                      ? (e.zBottom >= e.zTop ? 0 : CeilLayerCount(e.zTop - e.zBottom, e.layerH))
                      : e.layers;

    // Bottom question.
    if (!quiet && !multiSelection && std::fabs(e.zBottom) > 0.5) {
        const std::wstring q = plat::FormatWin(Str(43327).c_str(), e.zBottom);
        const int a = plat::MessageBox(q, plat::MB_YESNOCANCEL | plat::MB_ICONQUESTION);
        if (a == plat::IDCANCEL) return seen();
        if (a == plat::IDYES) {
            double shift = 0;
            if (AlignBottomToWorktable(&shift)) {
                e.zTop += shift;
                e.zBottom += shift;
            }
        }
    }

    // Galvo Z travel (only when the galvo moves Z).
    if (!e.zByLayer && n > 0 && e.galvoRangeZMin < e.galvoRangeZMax) {
        const double low = mode == 1 ? e.zBottom : e.zBottom - double(e.layerH) * n;
        const double high = e.zTop;
        if (low < e.galvoRangeZMin || high > e.galvoRangeZMax) {
            const std::wstring text =
                plat::FormatWin(Str(43328).c_str(), low, high, e.galvoRangeZMin, e.galvoRangeZMax);
            return refuseOp("GalvoZAbsRefuse", text, plat::MB_ICONERROR);
        }
        if (!quiet && (low < 0.85 * e.galvoRangeZMin || high > 0.85 * e.galvoRangeZMax)) {
            const std::wstring q =
                plat::FormatWin(Str(43329).c_str(), low, high, e.galvoRangeZMin, e.galvoRangeZMax);
            if (plat::MessageBox(q, plat::MB_YESNO | plat::MB_ICONWARNING) != plat::IDYES)
                return seen();
        }
    }

    // Output folder.
    e.folder = !run.batchPartFolder.empty() ? run.batchPartFolder : GetTempOutputDir();
    if (e.folder.empty()) {
        // The text holds "%LOCALAPPDATA%": shown as it stands, never formatted.
        if (!quiet) plat::MessageBox(Str(43175), plat::MB_ICONWARNING);
        return seen();
    }
    if (quiet) lastQuietRefusal_.clear();
    out = e;
    return true;
}

}  // namespace settings
