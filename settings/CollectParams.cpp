// The analysis parameters: the shown part's recipe (or the working defaults)
// with the grid's current values over it, checked, with the operator's
// answers about the part's position and the galvo's Z travel.
//
// The view fingerprints the settings with a quiet collection up to ten times
// a second; a quiet refusal is journalled only when it differs from the
// previous quiet refusal, so an unchanged bad value writes one record.
#include <cmath>
#include <type_traits>

#include <Bnd_Box.hxx>

#include "document/OrvoVuvezaDoc.h"
#include "document/ShapeBoxCache.h"
#include "engraving/toolkit/EngravingParams.h"
#include "job/SystemSettings.h"
#include "log/OrvoLogService.h"
#include "platform/Number.h"
#include "platform/Prompt.h"
#include "platform/Text.h"
#include "platform/WinFormat.h"
#include "settings/EngravingDefaults.h"
#include "settings/EngravingPaneModel.h"
#include "settings/FormingDepth.h"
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

bool SameZ(double a, double b) {
    return std::fabs(a - b) <= 0.001;
}

// A new part takes its range from the cached box, which is the looser fast
// box when the exact one ran past its time (a face of many spans on a busy
// machine). A range that is that box where the part stands now is the part's
// own position, only looser: nothing was moved or scaled.
bool RangeIsTheFastBoxHere(const SceneNode& node, double zTop, double zBottom) {
    Bnd_Box box;
    bool optimal = true;
    if (node.shape.IsNull() || !ShapeBoxCache::Lookup(node.shape, box, optimal) || optimal)
        return false;
    double top = 0, bottom = 0;
    return BoxZ(TransformBox(box, node.transform), top, bottom) && SameZ(zTop, top) &&
           SameZ(zBottom, bottom);
}

}  // namespace

// The slicing and plan values the grid's rows are read over. A member type
// of ParamCollection, so not file-local (a unity build includes this file
// into another, where a member of file-local type warns).
struct CollectedBaseValues {
    SlicingParams s;
    PlanParams p;
};

namespace {

using BaseValues = CollectedBaseValues;

// The slicing or the plan field that `Field` names.
template <auto Field>
auto& FieldIn(BaseValues& v) {
    if constexpr (std::is_invocable_v<decltype(Field), SlicingParams&>)
        return v.s.*Field;
    else
        return v.p.*Field;
}

// A typed number; a text that reads as none keeps the field's value.
template <auto Field>
void TypedNumber(const GridRow& row, BaseValues& v) {
    auto& field = FieldIn<Field>(v);
    using T = std::remove_reference_t<decltype(field)>;
    if constexpr (std::is_integral_v<T>)
        field = GetPropInt(&row, field);
    else
        field = static_cast<T>(GetPropDouble(&row, field));
}

// A choice: whether option `Option` is the chosen one.
template <auto Field, int Option>
void Chosen(const GridRow& row, BaseValues& v) {
    FieldIn<Field>(v) = GetPropOptionIndex(&row) == Option;
}

// A choice: whether option `Option` is not the chosen one.
template <auto Field, int Option>
void NotChosen(const GridRow& row, BaseValues& v) {
    FieldIn<Field>(v) = GetPropOptionIndex(&row) != Option;
}

// A tick box; a row that holds a text keeps the field's value.
template <auto Field>
void Ticked(const GridRow& row, BaseValues& v) {
    if (row.value.isBool) FieldIn<Field>(v) = row.value.boolValue;
}

// A pen list as typed; a row that holds a tick keeps the field's value.
template <auto Field>
void PenText(const GridRow& row, BaseValues& v) {
    if (!row.value.isBool) FieldIn<Field>(v) = plat::WideToUtf8(row.value.text);
}

// The finish: 1 polish, 2 dots, anything else none.
template <auto Field>
void FinishMode(const GridRow& row, BaseValues& v) {
    const int f = GetPropOptionIndex(&row);
    FieldIn<Field>(v) = (f == 1 || f == 2) ? f : 0;
}

// A row of either tab and how its value reaches its field.
struct GridField {
    int row;
    void (*read)(const GridRow& row, BaseValues& v);
};

// Every row whose value overrides the recipe's, in row order; a row the grid
// does not show leaves its field as the recipe has it.
const GridField kGridFields[] = {
    {kLayers, TypedNumber<&SlicingParams::layers>},
    {kLayerHeight, TypedNumber<&SlicingParams::layerH>},
    {kGrayMode, Chosen<&SlicingParams::darkModeAdditive, 0>},
    {kMachiningMode, Chosen<&SlicingParams::machAdditive, 1>},
    {kStockPad, TypedNumber<&SlicingParams::stockPadMm>},
    {kContourOffset, TypedNumber<&SlicingParams::contourOffsetMm>},
    {kZMode, Chosen<&SlicingParams::zByLayer, 1>},
    {kOrder, Chosen<&SlicingParams::reverseOrder, 1>},
    {kHatchAngle, TypedNumber<&SlicingParams::hatchAngle>},
    {kHatchCount, TypedNumber<&SlicingParams::hatchCount>},
    {kHatchSpacing, TypedNumber<&SlicingParams::hatchSpacing>},
    {kHatchDirection, NotChosen<&SlicingParams::hatchBidirectional, 1>},
    {kHatchIncAngle, TypedNumber<&SlicingParams::hatchIncAng>},
    {kHatchMinLen, TypedNumber<&SlicingParams::hatchMinLen>},
    {kHatchStep, TypedNumber<&SlicingParams::hatchStep>},
    {kScanWidth, TypedNumber<&SlicingParams::bandScanW>},
    {kScanHeight, TypedNumber<&SlicingParams::bandScanH>},
    {kPartition, Chosen<&SlicingParams::voronoiEnabled, 1>},
    {kSort, Chosen<&SlicingParams::voronoiSort, 1>},
    {kShiftX, TypedNumber<&SlicingParams::bandShiftX>},
    {kShiftY, TypedNumber<&SlicingParams::bandShiftY>},
    {kOverlap, TypedNumber<&SlicingParams::bandOverlap>},
    {kJitter, TypedNumber<&SlicingParams::bandJitter>},
    {kEdgePolicy, Chosen<&SlicingParams::bandEdge, 1>},
    {kDotDensity, TypedNumber<&SlicingParams::dotDensity>},
    {kFinishMode, FinishMode<&PlanParams::finishMode>},
    {kFinishPen, PenText<&PlanParams::strFinishPenNo>},
    {kFinishCount, TypedNumber<&PlanParams::finishCount>},
    {kPolishZMode, Chosen<&PlanParams::polishZMode, 1>},
    {kPolishZ, TypedNumber<&PlanParams::polishZ>},
    {kPolishSpacing, TypedNumber<&PlanParams::polishSpacing>},
    {kPolishAngle, TypedNumber<&PlanParams::polishAngle>},
    {kPolishAngleStep, TypedNumber<&PlanParams::polishAngleStep>},
    {kPolishBidirectional, Ticked<&PlanParams::polishBidirectional>},
    {kPolishStep, TypedNumber<&PlanParams::polishStep>},
    {kPolishJitter, TypedNumber<&PlanParams::polishJitter>},
};

}  // namespace

// One collection: the values as they build up, and how it stops. A stop the
// operator saw (a message shown or a question answered) sets `explained`.
class EngravingPaneModel::ParamCollection {
public:
    ParamCollection(EngravingPaneModel& pane, int mode, bool quiet, bool* explained)
        : pane_(pane), mode_(mode), quiet_(quiet), explained_(explained), node_(pane.ShownNode()) {
        if (explained_) *explained_ = false;
    }

    void TakeBaseValues();
    void ApplyGridRows();
    bool TextureZRange();
    bool FormingZRange();
    void TakeRecipeFields();
    void ReadGalvoSpec();
    bool CheckNumbers();
    bool CheckRecipeRanges();
    int GalvoLayerCount() const;
    bool AskBottomAlignment();
    bool CheckGalvoTravel(int layers);
    bool AskForLayersUnderPart();
    bool ChooseOutputFolder();
    const EngravingParams& Record() const { return e_; }

private:
    bool AskForPartPosition();
    void TakePartPosition(double top, double bottom);
    void TakeRangeAsShown();
    GridRow* Row(int id) { return pane_.grid.Find(id); }
    bool Seen();
    bool Refuse(uint32_t id);
    bool RefuseOp(const char* act, const std::wstring& text, unsigned icon);

    EngravingPaneModel& pane_;
    const int mode_;
    const bool quiet_;
    bool* const explained_;
    SceneNode* node_;
    const RecipeRecord* recipe_ = nullptr;
    BaseValues v_;
    EngravingParams e_;
    PartZExtent part_;  // the part's world box as the position question measured it
};

bool EngravingPaneModel::CollectParams(EngravingParams& out, int mode, bool quiet,
                                       bool* explained) {
    ParamCollection c(*this, mode, quiet, explained);
    c.TakeBaseValues();
    c.ApplyGridRows();
    if (!(mode == 0 ? c.TextureZRange() : c.FormingZRange())) return false;
    c.TakeRecipeFields();
    c.ReadGalvoSpec();
    if (!c.CheckNumbers() || !c.CheckRecipeRanges()) return false;
    const int layers = c.GalvoLayerCount();  // before the bottom question moves the range
    if (!c.AskBottomAlignment() || !c.CheckGalvoTravel(layers) || !c.AskForLayersUnderPart() ||
        !c.ChooseOutputFolder())
        return false;
    if (quiet) lastQuietRefusal_.clear();
    out = c.Record();
    return true;
}

bool EngravingPaneModel::ParamCollection::Seen() {
    if (explained_) *explained_ = !quiet_;
    return false;
}

bool EngravingPaneModel::ParamCollection::Refuse(uint32_t id) {
    if (!quiet_) plat::MessageBox(Str(id), plat::MB_ICONWARNING);
    return Seen();
}

// A refusal with its OP record; in quiet mode only a new text is journalled.
bool EngravingPaneModel::ParamCollection::RefuseOp(const char* act, const std::wstring& text,
                                                   unsigned icon) {
    if (!quiet_ || text != pane_.lastQuietRefusal_)
        OrvoLogService::Instance().Op("Analysis", act, false, text.c_str(), "{}");
    if (quiet_) pane_.lastQuietRefusal_ = text;
    if (!quiet_) plat::MessageBox(text, icon);
    return Seen();
}

// The recipe (edit mode: the named one), else the working copies.
void EngravingPaneModel::ParamCollection::TakeBaseValues() {
    v_.s = pane_.workingSlicing;
    v_.p = pane_.workingPlan;
    if (pane_.recipeEditMode && pane_.recipeEditDoc && pane_.recipeEditDoc->Scene())
        recipe_ = pane_.recipeEditDoc->Scene()->recipes.Find(pane_.recipeEditName);
    else
        recipe_ = pane_.FindCurrentRecipe();
    if (recipe_) {
        v_.s = recipe_->slicing;
        v_.p = recipe_->plan;
    }
    if (quiet_) return;
    const std::wstring m = plat::FormatWin(
        L"CollectParams Step1: view=%d defaultPlan.fc=%d pp.finishMode=%d pp.finishCount=%d "
        L"propFinishCount_isNull=%d",
        pane_.currentTab, pane_.workingPlan.finishCount, v_.p.finishMode, v_.p.finishCount,
        Row(kFinishCount) ? 0 : 1);
    OrvoLogService::Instance().Debug("Engraving", "CollectParams.Step1", m.c_str(),
                                     "{\"loc\":\"CollectParams\"}");
}

// Every row the grid has now, over the base values.
void EngravingPaneModel::ParamCollection::ApplyGridRows() {
    for (const GridField& f : kGridFields)
        if (const GridRow* r = Row(f.row)) f.read(*r, v_);
    if (quiet_) return;
    const std::wstring m = plat::FormatWin(
        L"CollectParams Step2 (after PropGrid override): pp.finishMode=%d pp.finishCount=%d",
        v_.p.finishMode, v_.p.finishCount);
    OrvoLogService::Instance().Debug("Engraving", "CollectParams.Step2", m.c_str(),
                                     "{\"loc\":\"CollectParams\"}");
}

// Texture: the Z range is the part's world box.
bool EngravingPaneModel::ParamCollection::TextureZRange() {
    const SlicingParams& s = v_.s;
    e_.sliceMode = 0;
    e_.layers = s.layers;
    e_.layerH = s.layerH;
    e_.machineMode = s.darkModeAdditive ? 0 : 1;
    if (node_) {
        double top = 0, bottom = 0;
        if (WorldZ(*node_, quiet_, top, bottom)) {
            e_.zTop = top;
            e_.zBottom = bottom;
        }
    }
    if (s.layers < 1 || !(s.layerH > 0)) return Refuse(43172);
    if (s.reverseOrder && s.zByLayer) return Refuse(43324);
    return true;
}

// 3D forming: the Z rows, else the part's stored range.
bool EngravingPaneModel::ParamCollection::FormingZRange() {
    const SlicingParams& s = v_.s;
    e_.sliceMode = 1;
    if (s.reverseOrder) return Refuse(43325);
    e_.zTop = Row(kZStart) ? GetPropDouble(Row(kZStart), 0) : node_ ? node_->zTop : 0;
    e_.zBottom = Row(kZEnd) ? GetPropDouble(Row(kZEnd), -5) : node_ ? node_->zBottom : -5;
    if (!AskForPartPosition()) return false;
    e_.layers = s.layers;
    e_.layerH = s.layerH;
    e_.machineMode = s.machAdditive ? 0 : 1;
    e_.stockPadMm = s.stockPadMm < 0 ? 0 : s.stockPadMm;
    e_.contourOffsetMm = s.contourOffsetMm;
    if (!(s.layerH > 0)) return Refuse(43173);
    if (e_.zBottom >= e_.zTop) return Refuse(43174);
    return true;
}

// The Z range differs from the part's world box: the operator takes the box,
// keeps the range or stops.
bool EngravingPaneModel::ParamCollection::AskForPartPosition() {
    if (quiet_ || pane_.multiSelection || !node_) return true;
    // Asked before the exact box below replaces the cached one.
    const bool fastBoxHere = RangeIsTheFastBoxHere(*node_, e_.zTop, e_.zBottom);
    double top = 0, bottom = 0;
    part_.known = WorldZ(*node_, false, top, bottom);
    part_.top = top;
    part_.bottom = bottom;
    const bool differs = part_.known && !(SameZ(e_.zTop, top) && SameZ(e_.zBottom, bottom));
    if (!differs) return true;
    if (fastBoxHere) {
        TakePartPosition(top, bottom);
        return true;
    }
    const std::wstring q = plat::FormatWin(Str(43332).c_str(), e_.zTop, e_.zBottom, top, bottom);
    const int a = plat::MessageBox(q, plat::MB_YESNOCANCEL | plat::MB_ICONQUESTION);
    if (a == plat::IDCANCEL) return Seen();
    if (a == plat::IDYES) TakePartPosition(top, bottom);
    return true;
}

// The part's box becomes its range and the Z rows show and accept it.
void EngravingPaneModel::ParamCollection::TakePartPosition(double top, double bottom) {
    e_.zTop = top;
    e_.zBottom = bottom;
    node_ = pane_.ShownNode();
    node_->zTop = top;
    node_->zBottom = bottom;
    SetPropDouble(Row(kZStart), top, 3);
    SetPropDouble(Row(kZEnd), bottom, 3);
    if (GridRow* r = Row(kZStart)) r->accepted = r->value;
    if (GridRow* r = Row(kZEnd)) r->accepted = r->value;
    pane_.grid.View().Redraw();
    TakeRangeAsShown();
}

// The Z rows hold a range to three decimals, and the next analysis reads it
// from there: a run that cut the exact box would cut other planes than the
// same run again, and write other files. Where the rows show this run's
// range, the run takes it as they show it.
void EngravingPaneModel::ParamCollection::TakeRangeAsShown() {
    GridRow* zs = Row(kZStart);
    GridRow* ze = Row(kZEnd);
    if (!zs || !ze) return;
    const double top = GetPropDouble(zs, e_.zTop);
    const double bottom = GetPropDouble(ze, e_.zBottom);
    if (!SameZ(top, e_.zTop) || !SameZ(bottom, e_.zBottom)) return;
    e_.zTop = top;
    e_.zBottom = bottom;
}

// The rest of the record, from the recipe's values as the grid left them.
void EngravingPaneModel::ParamCollection::TakeRecipeFields() {
    const SlicingParams& s = v_.s;
    const PlanParams& p = v_.p;
    EngravingParams& e = e_;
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
}

void EngravingPaneModel::ParamCollection::ReadGalvoSpec() {
    // Checked as the system pane checks an edit: a stored value beyond its
    // range (1e308 would switch the layer check off) counts as its default.
    const syscfg::GalvoField field = syscfg::ReadGalvoField();
    e_.galvoRangeX = field.x;
    e_.galvoRangeY = field.y;
    e_.galvoRangeZMin = field.zMin;
    e_.galvoRangeZMax = field.zMax;
}

// Spacings, steps and sizes above zero; lengths and overlaps not below it.
bool EngravingPaneModel::ParamCollection::CheckNumbers() {
    struct Check {
        double value;
        bool positive;  // > 0, else >= 0
        int row;
    };
    const Check checks[] = {
        {e_.hatchSpacing, true, kHatchSpacing}, {e_.hatchStep, true, kHatchStep},
        {e_.hatchMinLen, false, kHatchMinLen},  {e_.bandScanW, true, kScanWidth},
        {e_.bandScanH, true, kScanHeight},      {e_.bandOverlap, false, kOverlap},
        {e_.bandJitter, false, kJitter},
    };
    for (const Check& c : checks) {
        const bool ok = c.positive ? c.value > 0 : c.value >= 0;
        if (ok) continue;
        const GridRow* r = Row(c.row);
        const std::wstring name = r ? r->label : L"?";
        const std::wstring text =
            plat::FormatWin(Str(c.positive ? 43334 : 43333).c_str(), name.c_str());
        return RefuseOp("InvalidNumeric", text, plat::MB_ICONWARNING);
    }
    return true;
}

// Every value within its row's range: a recipe read from a project or
// written in the other slice mode may hold what the pane would refuse.
bool EngravingPaneModel::ParamCollection::CheckRecipeRanges() {
    const auto issues = RecipeValuesOutOfRange(v_.s, v_.p, mode_);
    if (issues.empty()) return true;
    const RecipeValueIssue& f = issues.front();
    const std::wstring name = recipe_ ? recipe_->name : node_ ? node_->mfgRecipeId : L"";
    std::wstring text;
    if (!f.low.empty())
        text = plat::FormatWin(Str(45789).c_str(), name.c_str(), f.label.c_str(), f.was.c_str(),
                               f.low.c_str(), f.high.c_str());
    else if (f.row == kMainPen || f.row == kCleanPen || f.row == kFinishPen)
        text = plat::FormatWin(Str(45791).c_str(), name.c_str(), f.label.c_str(), f.was.c_str());
    else
        text = plat::FormatWin(Str(45790).c_str(), name.c_str(), f.label.c_str(), f.was.c_str());
    return RefuseOp("OutOfRange", text, plat::MB_ICONWARNING);
}

// The layers the galvo's Z travel has to cover.
int EngravingPaneModel::ParamCollection::GalvoLayerCount() const {
    if (mode_ != 1) return e_.layers;
    return e_.zBottom >= e_.zTop ? 0 : CeilLayerCount(e_.zTop - e_.zBottom, e_.layerH);
}

// A part far off the worktable: the operator may align its bottom first.
bool EngravingPaneModel::ParamCollection::AskBottomAlignment() {
    if (quiet_ || pane_.multiSelection || !(std::fabs(e_.zBottom) > 0.5)) return true;
    const std::wstring q = plat::FormatWin(Str(43327).c_str(), e_.zBottom);
    const int a = plat::MessageBox(q, plat::MB_YESNOCANCEL | plat::MB_ICONQUESTION);
    if (a == plat::IDCANCEL) return Seen();
    if (a == plat::IDYES) {
        double shift = 0;
        if (pane_.AlignBottomToWorktable(&shift)) {
            e_.zTop += shift;
            e_.zBottom += shift;
            part_.top += shift;
            part_.bottom += shift;
            TakeRangeAsShown();
        }
    }
    return true;
}

// The galvo's Z travel, only when the galvo moves Z: beyond it refuses,
// beyond 85 % of it asks.
bool EngravingPaneModel::ParamCollection::CheckGalvoTravel(int layers) {
    if (e_.zByLayer || layers <= 0 || !(e_.galvoRangeZMin < e_.galvoRangeZMax)) return true;
    const double low = mode_ == 1 ? e_.zBottom : e_.zBottom - double(e_.layerH) * layers;
    const double high = e_.zTop;
    if (low < e_.galvoRangeZMin || high > e_.galvoRangeZMax) {
        const std::wstring text =
            plat::FormatWin(Str(43328).c_str(), low, high, e_.galvoRangeZMin, e_.galvoRangeZMax);
        return RefuseOp("GalvoZAbsRefuse", text, plat::MB_ICONERROR);
    }
    if (!quiet_ && (low < 0.85 * e_.galvoRangeZMin || high > 0.85 * e_.galvoRangeZMax)) {
        const std::wstring q =
            plat::FormatWin(Str(43329).c_str(), low, high, e_.galvoRangeZMin, e_.galvoRangeZMax);
        if (plat::MessageBox(q, plat::MB_YESNO | plat::MB_ICONWARNING) != plat::IDYES)
            return Seen();
    }
    return true;
}

// A removal run whose layer count goes on under the part's bottom (or its
// Z bottom): the operator hears how many layers clear the whole stock there
// and goes on or stops. Asked where the position question was.
bool EngravingPaneModel::ParamCollection::AskForLayersUnderPart() {
    if (quiet_ || mode_ != 1 || pane_.multiSelection || !node_) return true;
    if (!ConfirmFormingDepth(FormingDepthOf(e_, part_))) return Seen();
    return true;
}

// The batch's part folder, else the temporary output folder.
bool EngravingPaneModel::ParamCollection::ChooseOutputFolder() {
    e_.folder = !pane_.run.batchPartFolder.empty() ? pane_.run.batchPartFolder : GetTempOutputDir();
    if (!e_.folder.empty()) return true;
    // The text holds "%LOCALAPPDATA%": shown as it stands, never formatted.
    if (!quiet_) plat::MessageBox(Str(43175), plat::MB_ICONWARNING);
    return Seen();
}

}  // namespace settings
