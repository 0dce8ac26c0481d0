// The rows of the slicing and plan tabs: how they are built from a recipe's
// SlicingParams and PlanParams, which plan rows are enabled, and how the rows
// are read back. A row that is missing (the other tab, the other mode) keeps
// the field as it was, or gives the field's default where noted.
#include "settings/EngravingRows.h"

#include <cmath>

#include "document/OrvoVuvezaDoc.h"
#include "log/ResString.h"
#include "platform/Text.h"
#include "settings/EngravingPaneModel.h"

namespace settings {

std::wstring Str(uint32_t id) {
    return LoadResString(id);
}

// A group row carries no description or value; the other rows attach to it by passing its id as
// their `parent`.
GridRow MakeGroup(int id, uint32_t label) {
    GridRow r;
    r.id = id;
    r.kind = RowKind::Group;
    r.label = Str(label);
    return r;
}

// Base of the other row makers: MakeChoice and MakeBool start from this row and then change its
// kind and, for a bool, its value.
GridRow MakeText(int id, int parent, uint32_t label, std::wstring value, uint32_t desc) {
    GridRow r;
    r.id = id;
    r.parent = parent;
    r.kind = RowKind::Text;
    r.label = Str(label);
    r.description = Str(desc);
    r.value = GridValue::Text(std::move(value));
    return r;
}

// `chosen` is a string id like those in `options`, and the row keeps its text rather than an
// index, so `chosen` has to be one of `options`. The order of `options` is a contract with the
// code that reads the row, which compares GetPropOptionIndex with 0, 1 or 2; reordering a list
// here changes what a choice means there.
GridRow MakeChoice(int id, int parent, uint32_t label, uint32_t chosen,
                   std::initializer_list<uint32_t> options, uint32_t desc) {
    GridRow r = MakeText(id, parent, label, Str(chosen), desc);
    r.kind = RowKind::Choice;
    for (uint32_t o : options) r.options.push_back(Str(o));
    return r;
}

GridRow MakeBool(int id, int parent, uint32_t label, bool value, uint32_t desc) {
    GridRow r = MakeText(id, parent, label, L"", desc);
    r.kind = RowKind::Bool;
    // Replaces the empty text that MakeText put in, because BoolOf accepts a value only when its
    // isBool is set.
    r.value = GridValue::Bool(value);
    return r;
}

namespace {

std::wstring Int(int v) {
    return plat::Utf8ToWide(std::to_string(v));
}

// A missing row and a row that holds text both give `def`.
bool BoolOf(const GridRow* r, bool def) {
    if (!r || !r->value.isBool) return def;
    return r->value.boolValue;
}

// A missing row or a bool value gives an empty string, so unlike BoolOf the caller cannot name a
// fallback of its own.
std::string TextOf(const GridRow* r) {
    if (!r || r->value.isBool) return std::string();
    return plat::WideToUtf8(r->value.text);
}

}  // namespace

// Rebuilds the whole slicing tab. Only the hatch and partition rows come from `s`; BuildLayerRows
// fetches its own record with GetCurrentSlicing. The view is told once, at the end, when the layer
// rows are in place too.
void EngravingPaneModel::BuildSlicingGrid(const SlicingParams& s) {
    grid.Clear();
    const SceneNode* node = ShownNode();
    grid.Add(MakeGroup(kGroupShape, 43000));
    // With no shown node, or one whose name is empty, a fixed text from the string table stands in
    // for the name.
    GridRow name = MakeText(kShapeName, kGroupShape, 43010,
                            node && !node->name.empty() ? node->name : Str(43141), 43080);
    name.readOnly = true;
    grid.Add(name);

    grid.Add(MakeGroup(kGroupLayers, 43001));
    // Shows the pane's own slice mode, not a field of `s`; ReadSlicingGrid does not read this row
    // back.
    grid.Add(MakeChoice(kAnalysisMode, kGroupLayers, 43179, sliceMode == 0 ? 43180 : 43181,
                        {43180, 43181}, 43182));

    grid.Add(MakeGroup(kGroupHatch, 43002));
    grid.Add(MakeText(kHatchAngle, kGroupHatch, 43019, FormatStored(s.hatchAngle, 1), 43089));
    grid.Add(MakeText(kHatchCount, kGroupHatch, 43020, Int(s.hatchCount), 43090));
    grid.Add(MakeText(kHatchSpacing, kGroupHatch, 43021, FormatStored(s.hatchSpacing, 3), 43091));
    grid.Add(MakeChoice(kHatchDirection, kGroupHatch, 43022, s.hatchBidirectional ? 43066 : 43067,
                        {43066, 43067}, 43092));
    grid.Add(MakeText(kHatchIncAngle, kGroupHatch, 43023, FormatStored(s.hatchIncAng, 1), 43093));
    grid.Add(MakeText(kHatchMinLen, kGroupHatch, 43024, FormatStored(s.hatchMinLen, 3), 43094));
    grid.Add(MakeText(kHatchStep, kGroupHatch, 43025, FormatStored(s.hatchStep, 3), 43095));

    grid.Add(MakeGroup(kGroupPartition, 43003));
    grid.Add(MakeText(kScanWidth, kGroupPartition, 43026, FormatStored(s.bandScanW, 1), 43096));
    grid.Add(MakeText(kScanHeight, kGroupPartition, 43027, FormatStored(s.bandScanH, 1), 43097));
    grid.Add(MakeChoice(kPartition, kGroupPartition, 43028, s.voronoiEnabled ? 43069 : 43068,
                        {43068, 43069}, 43098));
    // Only the value 1 selects the second option, so a stored 2 would show as the first one and be
    // read back as 0. The edge policy below works the other way round: anything but 0 shows as the
    // second option, so a stored 2 is read back as 1.
    grid.Add(MakeChoice(kSort, kGroupPartition, 43029, s.voronoiSort == 1 ? 43071 : 43070,
                        {43070, 43071}, 43099));
    grid.Add(MakeText(kShiftX, kGroupPartition, 43030, FormatStored(s.bandShiftX, 2), 43100));
    grid.Add(MakeText(kShiftY, kGroupPartition, 43031, FormatStored(s.bandShiftY, 2), 43101));
    grid.Add(MakeText(kOverlap, kGroupPartition, 43032, FormatStored(s.bandOverlap, 3), 43102));
    grid.Add(MakeText(kJitter, kGroupPartition, 43033, FormatStored(s.bandJitter, 1), 43103));
    grid.Add(MakeChoice(kEdgePolicy, kGroupPartition, 43034, s.bandEdge == 0 ? 43072 : 43073,
                        {43072, 43073}, 43104));

    // Has to come after the layer group and the mode row are added, since BuildLayerRows returns
    // at once without them.
    BuildLayerRows();
    grid.View().GridRebuilt();
}

// Replaces just the rows that depend on the slice mode and leaves the rest of the tab alone. On
// the plan tab it does nothing, as the layer group is not there. It does not notify the view;
// BuildSlicingGrid does that after the call.
void EngravingPaneModel::BuildLayerRows() {
    if (!grid.Find(kGroupLayers) || !grid.Find(kAnalysisMode)) return;
    // Lists the rows of both modes, because the ones present may belong to the mode just left. A
    // row added below must also be listed here, or a second call would add it again.
    for (int id : {kLayers, kLayerHeight, kZMode, kOrder, kGrayMode, kZStart, kZEnd,
                   kEstimatedLayers, kMachiningMode, kStockPad, kContourOffset})
        grid.RemoveRow(id);

    SlicingParams s;
    GetCurrentSlicing(s);
    // These values stand only if MeasurePartZRange leaves its arguments unset.
    double zTop = 0, zBottom = -5;
    MeasurePartZRange(zTop, zBottom);

    auto add = [this](GridRow r) { grid.InsertInGroup(kGroupLayers, std::move(r)); };
    // These four rows appear in both modes, but layers come before height in texture mode and
    // after it in 3D forming, so they are made first and added in each branch's own order.
    GridRow layers = MakeText(kLayers, kGroupLayers, 43011, Int(s.layers), 43081);
    GridRow height = MakeText(kLayerHeight, kGroupLayers, 43013, FormatStored(s.layerH, 3), 43083);
    GridRow zMode =
        MakeChoice(kZMode, kGroupLayers, 43012, s.zByLayer ? 43061 : 43060, {43060, 43061}, 43082);
    GridRow order = MakeChoice(kOrder, kGroupLayers, 43320, s.reverseOrder ? 43322 : 43321,
                               {43321, 43322}, 43323);
    if (sliceMode == 0) {
        add(layers);
        add(height);
        add(zMode);
        add(order);
        // Here the additive choice is option 0, while in the machining mode row of the other
        // branch it is option 1. ReadSlicingGrid tests for 0 and 1 to match.
        add(MakeChoice(kGrayMode, kGroupLayers, 43014, s.darkModeAdditive ? 43062 : 43063,
                       {43062, 43063}, 43084));
        // Texture mode measures the range, so both Z rows are read-only; in 3D forming they can be
        // edited and ReadSlicingGrid writes them to the node.
        GridRow zs = MakeText(kZStart, kGroupLayers, 43015, FormatFixed(zTop, 3), 43339);
        zs.readOnly = true;
        add(zs);
        GridRow ze = MakeText(kZEnd, kGroupLayers, 43016, FormatFixed(zBottom, 3), 43340);
        ze.readOnly = true;
        add(ze);
    } else {
        add(height);
        add(layers);
        add(zMode);
        add(order);
        add(MakeText(kZStart, kGroupLayers, 43015, FormatFixed(zTop, 3), 43085));
        add(MakeText(kZEnd, kGroupLayers, 43016, FormatFixed(zBottom, 3), 43086));
        // The absolute difference makes the estimate independent of which end is higher: a top of
        // 0 and a bottom of -5 give a range of 5.
        GridRow est =
            MakeText(kEstimatedLayers, kGroupLayers, 43183,
                     EstimatedLayersText(s.layers, std::fabs(zTop - zBottom), s.layerH), 43184);
        est.readOnly = true;
        add(est);
        add(MakeChoice(kMachiningMode, kGroupLayers, 43017, s.machAdditive ? 43065 : 43064,
                       {43064, 43065}, 43087));
        add(MakeText(kStockPad, kGroupLayers, 43018, FormatStored(s.stockPadMm, 2), 43088));
        add(MakeText(kContourOffset, kGroupLayers, 43058, FormatStored(s.contourOffsetMm, 3),
                     43178));
    }
}

// Reads the slicing tab into `s`. The layers row exists in both modes but not on the plan tab, so
// it serves as the sign that this tab is shown; without it neither `s` nor the node is touched. In
// 3D forming the call also changes the scene node, so it is more than a plain read.
void EngravingPaneModel::ReadSlicingGrid(SlicingParams& s) {
    if (!grid.Find(kLayers)) return;
    auto row = [this](int id) { return grid.Find(id); };
    auto opt = [&](int id) { return GetPropOptionIndex(row(id)); };
    s.layers = GetPropInt(row(kLayers), 16);
    if (row(kLayerHeight)) s.layerH = static_cast<float>(GetPropDouble(row(kLayerHeight), 0.05));
    // The gray row exists only in texture mode, and the machining, stock and contour rows only in
    // 3D forming. The checks keep the fields of the mode not shown; without them, reading in one
    // mode would overwrite the other mode's settings with fallbacks.
    if (row(kGrayMode)) s.darkModeAdditive = opt(kGrayMode) == 0;
    if (row(kMachiningMode)) s.machAdditive = opt(kMachiningMode) == 1;
    if (row(kStockPad)) s.stockPadMm = GetPropDouble(row(kStockPad), 5);
    if (row(kContourOffset)) s.contourOffsetMm = GetPropDouble(row(kContourOffset), 0);
    s.zByLayer = opt(kZMode) == 1;
    if (row(kOrder)) s.reverseOrder = opt(kOrder) == 1;
    s.hatchAngle = GetPropDouble(row(kHatchAngle), 0);
    s.hatchCount = GetPropInt(row(kHatchCount), 1);
    s.hatchSpacing = GetPropDouble(row(kHatchSpacing), 0.02);
    // Tested against 1 rather than for 0, so an index that is neither counts as bidirectional. The
    // other choices on this tab that compare with 1 fall to their first option through `== 1`.
    s.hatchBidirectional = opt(kHatchDirection) != 1;
    s.hatchIncAng = GetPropDouble(row(kHatchIncAngle), 1.8);
    s.hatchMinLen = GetPropDouble(row(kHatchMinLen), 0.1);
    s.hatchStep = GetPropDouble(row(kHatchStep), 0.3);
    if (row(kDotDensity)) s.dotDensity = GetPropDouble(row(kDotDensity), 1);
    s.bandScanW = GetPropDouble(row(kScanWidth), 100);
    s.bandScanH = GetPropDouble(row(kScanHeight), 100);
    s.bandShiftX = GetPropDouble(row(kShiftX), 0.35);
    s.bandShiftY = GetPropDouble(row(kShiftY), 0.35);
    s.bandOverlap = GetPropDouble(row(kOverlap), 0.04);
    s.bandJitter = GetPropDouble(row(kJitter), 5);
    s.bandEdge = opt(kEdgePolicy) == 1 ? 1 : 0;
    s.voronoiEnabled = opt(kPartition) == 1;
    s.voronoiSort = opt(kSort) == 1 ? 1 : 0;

    // The Z range belongs to the part, not to the recipe, so it goes into the node instead of `s`.
    // In texture mode these rows hold measured values and must not be written back. The node's
    // present value is the fallback for each row.
    SceneNode* node = ShownNode();
    if (sliceMode == 1 && node && row(kZStart) && row(kZEnd)) {
        node->zTop = GetPropDouble(row(kZStart), node->zTop);
        node->zBottom = GetPropDouble(row(kZEnd), node->zBottom);
    }
}

// Rebuilds the whole plan tab. `s` is needed only for the dot density, which is shown here but is
// a field of SlicingParams.
void EngravingPaneModel::BuildPlanGrid(const PlanParams& p, const SlicingParams& s) {
    grid.Clear();
    grid.Add(MakeGroup(kGroupMain, 43004));
    // Pen numbers stay text all the way: they are converted between UTF-8 and wide but never
    // parsed, so an entry such as "03" keeps its zero.
    grid.Add(MakeText(kMainPen, kGroupMain, 43035, plat::Utf8ToWide(p.strMainPenNo), 43105));
    grid.Add(MakeGroup(kGroupClean, 43005));
    grid.Add(MakeBool(kCleanEnabled, kGroupClean, 43036, p.cleanEnabled, 43106));
    grid.Add(MakeText(kCleanInterval, kGroupClean, 43037, Int(p.cleanInterval), 43107));
    grid.Add(MakeText(kCleanZOffset, kGroupClean, 43038, FormatStored(p.cleanZOffset, 3), 43108));
    grid.Add(MakeBool(kCleanLastLayer, kGroupClean, 43039, p.cleanLastLayer, 43109));
    grid.Add(MakeText(kCleanPen, kGroupClean, 43040, plat::Utf8ToWide(p.strCleanPenNo), 43110));
    grid.Add(MakeGroup(kGroupFinish, 43006));
    // Any value other than 1 or 2 shows as the first option, and ReadPlanGrid then stores it as 0.
    const uint32_t finish = p.finishMode == 1 ? 43075 : p.finishMode == 2 ? 43076 : 43074;
    grid.Add(MakeChoice(kFinishMode, kGroupFinish, 43006, finish, {43074, 43075, 43076}, 43111));
    grid.Add(MakeChoice(kPolishZMode, kGroupFinish, 43041, p.polishZMode == 1 ? 43078 : 43077,
                        {43077, 43078}, 43112));
    grid.Add(MakeText(kPolishZ, kGroupFinish, 43042, FormatStored(p.polishZ, 3), 43113));
    grid.Add(MakeText(kFinishPen, kGroupFinish, 43043, plat::Utf8ToWide(p.strFinishPenNo), 43114));
    grid.Add(MakeText(kFinishCount, kGroupFinish, 43044, Int(p.finishCount), 43115));
    grid.Add(MakeText(kDotDensity, kGroupFinish, 43045, FormatStored(s.dotDensity, 3), 43116));
    grid.Add(
        MakeText(kPolishSpacing, kGroupFinish, 43021, FormatStored(p.polishSpacing, 4), 43117));
    grid.Add(MakeText(kPolishAngle, kGroupFinish, 43019, FormatStored(p.polishAngle, 1), 43118));
    grid.Add(
        MakeText(kPolishAngleStep, kGroupFinish, 43046, FormatStored(p.polishAngleStep, 1), 43119));
    grid.Add(MakeBool(kPolishBidirectional, kGroupFinish, 43047, p.polishBidirectional, 43120));
    grid.Add(MakeText(kPolishStep, kGroupFinish, 43048, FormatStored(p.polishStep, 4), 43121));
    if (sliceMode == 1)
        grid.Add(
            MakeText(kPolishJitter, kGroupFinish, 43049, FormatStored(p.polishJitter, 4), 43122));
    // Enabled states are set before the view is told, so it finds them already right.
    UpdatePlanEnables();
    grid.View().GridRebuilt();
}

// Derives the enabled state from the clean switch and the finish mode alone, so it can be called
// again after either changes. Only `enabled` is touched: a disabled row keeps its value and
// ReadPlanGrid still reads it, so switching an option off and on loses nothing. Without the plan
// rows it does nothing.
void EngravingPaneModel::UpdatePlanEnables() {
    if (GridRow* c = grid.Find(kCleanEnabled)) {
        const bool on = c->value.isBool && c->value.boolValue;
        for (int id : {kCleanInterval, kCleanZOffset, kCleanLastLayer, kCleanPen})
            if (GridRow* r = grid.Find(id)) r->enabled = on;
    }
    GridRow* fm = grid.Find(kFinishMode);
    if (!fm) return;
    const int f = GetPropOptionIndex(fm);
    // Mode 1 enables the polish rows, mode 2 the dot density, both of them the pen and count, and
    // mode 0 none. The polish Z value also needs the second Z mode: with finish mode 1 and Z mode
    // 0, spacing is enabled but polish Z is not.
    auto set = [this](int id, bool on) {
        if (GridRow* r = grid.Find(id)) r->enabled = on;
    };
    set(kPolishZMode, f == 1);
    set(kPolishZ, f == 1 && GetPropOptionIndex(grid.Find(kPolishZMode)) == 1);
    set(kFinishPen, f == 1 || f == 2);
    set(kFinishCount, f == 1 || f == 2);
    // The jitter row is absent in texture mode; `set` passes over a row it cannot find.
    for (int id : {kPolishSpacing, kPolishAngle, kPolishAngleStep, kPolishBidirectional,
                   kPolishStep, kPolishJitter})
        set(id, f == 1);
    set(kDotDensity, f == 2);
}

// Counterpart of BuildPlanGrid, with the main pen row as the sign that the plan tab is shown;
// otherwise `p` stays as it was. Disabled rows are read like the others.
void EngravingPaneModel::ReadPlanGrid(PlanParams& p) const {
    if (!grid.Find(kMainPen)) return;
    auto row = [this](int id) { return grid.Find(id); };
    p.strMainPenNo = TextOf(row(kMainPen));
    p.cleanEnabled = BoolOf(row(kCleanEnabled), false);
    p.cleanInterval = GetPropInt(row(kCleanInterval), 5);
    p.cleanZOffset = GetPropDouble(row(kCleanZOffset), 0);
    p.cleanLastLayer = BoolOf(row(kCleanLastLayer), true);
    p.strCleanPenNo = TextOf(row(kCleanPen));
    if (row(kFinishMode)) {
        const int f = GetPropOptionIndex(row(kFinishMode));
        // Limits the stored mode to 0, 1 or 2, whatever index comes back for the row's text.
        p.finishMode = (f == 1 || f == 2) ? f : 0;
    }
    p.strFinishPenNo = TextOf(row(kFinishPen));
    p.finishCount = GetPropInt(row(kFinishCount), 1);
    if (row(kPolishZMode)) p.polishZMode = GetPropOptionIndex(row(kPolishZMode)) == 1 ? 1 : 0;
    p.polishZ = GetPropDouble(row(kPolishZ), 0);
    p.polishSpacing = GetPropDouble(row(kPolishSpacing), 0.005);
    p.polishAngle = GetPropDouble(row(kPolishAngle), 45);
    p.polishAngleStep = GetPropDouble(row(kPolishAngleStep), 90);
    p.polishBidirectional = BoolOf(row(kPolishBidirectional), true);
    p.polishStep = GetPropDouble(row(kPolishStep), 0.5);
    // Read even without its row (texture mode): a plan commit then stores 0.
    p.polishJitter = GetPropDouble(row(kPolishJitter), 0);
}

}  // namespace settings
