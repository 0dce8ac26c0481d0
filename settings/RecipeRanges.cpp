/*
 * Ties pane rows to accepted values through three constant tables: typed numbers, choices and pen
 * texts. ForEachIssue walks them in that order and hands each refused value to a visitor, together
 * with a callback that can write the replacement. RecipeValuesOutOfRange ignores the callback and
 * only lists; BringRecipeIntoRange calls it and records the new value. FindRowRange and
 * CopyRowValue search the number table alone, so choice and pen rows are unknown to them.
 */
#include "settings/RecipeRanges.h"

#include <algorithm>
#include <cmath>

#include "platform/Number.h"
#include "platform/Text.h"
#include "settings/EngravingRows.h"

namespace settings {

namespace {

// Shared by the length rows, signed offsets included, so changing it moves all their limits
// together.
constexpr double kLen = plat::kMaxSceneLengthMm;
constexpr double kAngle = 360.0;       // degrees
constexpr double kCount = 1000.0;      // passes of a hatch, a polish or a sandblast
constexpr double kRatio = 1.0;         // a share of the region size
constexpr double kDensity = 10000.0;   // dots per mm2
constexpr double kGrayLayers = 255.0;  // grey levels of a picture
// Upper end of the layer count outside slice mode 0. It also bounds the cleaning interval, so a
// change here affects both rows.
constexpr double kFormLayers = 100000.0;

using Get = double (*)(const SlicingParams&, const PlanParams&);
using Set = void (*)(SlicingParams&, PlanParams&, double);

// One typed row: its range, its labels (group and row) and the recipe field
// it shows with that field's place in the recipe JSON, whose keys are the
// field names (none for the part's Z rows).
struct RangeEntry {
    // For kLayers the `max` stored here holds for slice mode 0 only. Read the range through
    // FindRowRange, which adjusts it.
    RowRange range;
    uint32_t group, label;
    // Null for the two part Z rows, which have no recipe field. Test it before calling `get` or
    // `set`, as ForEachIssue and CopyRowValue do.
    Get get;
    Set set;
    const char* part;
    const char* key;
};

// Expands to the last four members of an entry: get, set, part and key. The lambdas capture
// nothing, so they convert to the plain function pointers Get and Set. The setter casts to the
// field's own type, so 3.7 written to an integer field becomes 3. The key is the member's name as
// text: renaming the member also changes the key used to look the value up in the recipe file.
#define ORVO_S(field)                                                                    \
    [](const SlicingParams& s, const PlanParams&) { return double(s.field); },           \
        [](SlicingParams& s, PlanParams&, double v) { s.field = decltype(s.field)(v); }, \
        "slicing", #field
// The same four members for a PlanParams field. The unused SlicingParams argument keeps the
// signature equal, so one table can mix both kinds.
#define ORVO_P(field)                                                                            \
    [](const SlicingParams&, const PlanParams& p) { return double(p.field); },                   \
        [](SlicingParams&, PlanParams& p, double v) { p.field = decltype(p.field)(v); }, "plan", \
        #field

// Every typed number of both tabs, in row order. The layer count's upper end
// is set by the slice mode (FindRowRange).
const RangeEntry kEntries[] = {
    {{kLayers, RangeRule::UpperOnly, kGrayLayers, false, true}, 43001, 43011, ORVO_S(layers)},
    {{kLayerHeight, RangeRule::UpperOnly, kLen, false}, 43001, 43013, ORVO_S(layerH)},
    {{kZStart, RangeRule::Signed, kLen, true}, 43001, 43015, nullptr, nullptr, nullptr, nullptr},
    {{kZEnd, RangeRule::Signed, kLen, true}, 43001, 43016, nullptr, nullptr, nullptr, nullptr},
    {{kStockPad, RangeRule::NotNegative, kLen, true}, 43001, 43018, ORVO_S(stockPadMm)},
    {{kContourOffset, RangeRule::Signed, kLen, false}, 43001, 43058, ORVO_S(contourOffsetMm)},
    {{kHatchAngle, RangeRule::Signed, kAngle, false}, 43002, 43019, ORVO_S(hatchAngle)},
    {{kHatchCount, RangeRule::AtLeastOne, kCount, true, true}, 43002, 43020, ORVO_S(hatchCount)},
    {{kHatchSpacing, RangeRule::Positive, kLen, true}, 43002, 43021, ORVO_S(hatchSpacing)},
    {{kHatchIncAngle, RangeRule::Signed, kAngle, false}, 43002, 43023, ORVO_S(hatchIncAng)},
    {{kHatchMinLen, RangeRule::NotNegative, kLen, true}, 43002, 43024, ORVO_S(hatchMinLen)},
    {{kHatchStep, RangeRule::Positive, kLen, true}, 43002, 43025, ORVO_S(hatchStep)},
    {{kScanWidth, RangeRule::Positive, kLen, true}, 43003, 43026, ORVO_S(bandScanW)},
    {{kScanHeight, RangeRule::Positive, kLen, true}, 43003, 43027, ORVO_S(bandScanH)},
    {{kShiftX, RangeRule::NotNegative, kRatio, true}, 43003, 43030, ORVO_S(bandShiftX)},
    {{kShiftY, RangeRule::NotNegative, kRatio, true}, 43003, 43031, ORVO_S(bandShiftY)},
    {{kOverlap, RangeRule::NotNegative, kLen, true}, 43003, 43032, ORVO_S(bandOverlap)},
    {{kJitter, RangeRule::NotNegative, kLen, true}, 43003, 43033, ORVO_S(bandJitter)},
    {{kCleanInterval, RangeRule::AtLeastOne, kFormLayers, true, true},
     43005,
     43037,
     ORVO_P(cleanInterval)},
    {{kCleanZOffset, RangeRule::Signed, kLen, false}, 43005, 43038, ORVO_P(cleanZOffset)},
    {{kPolishZ, RangeRule::Signed, kLen, false}, 43006, 43042, ORVO_P(polishZ)},
    {{kFinishCount, RangeRule::AtLeastOne, kCount, true, true}, 43006, 43044, ORVO_P(finishCount)},
    {{kDotDensity, RangeRule::Positive, kDensity, true}, 43006, 43045, ORVO_S(dotDensity)},
    {{kPolishSpacing, RangeRule::Positive, kLen, true}, 43006, 43021, ORVO_P(polishSpacing)},
    {{kPolishAngle, RangeRule::Signed, kAngle, false}, 43006, 43019, ORVO_P(polishAngle)},
    {{kPolishAngleStep, RangeRule::NotNegative, kAngle, true},
     43006,
     43046,
     ORVO_P(polishAngleStep)},
    {{kPolishStep, RangeRule::Positive, kLen, true}, 43006, 43048, ORVO_P(polishStep)},
    {{kPolishJitter, RangeRule::NotNegative, kLen, true}, 43006, 43049, ORVO_P(polishJitter)},
};

// The choice rows: the option count and the option shown for an unknown value.
struct ChoiceEntry {
    int row;
    uint32_t group, label;
    // Accepted values run from 0 to options - 1: with 3 options, 2 passes and 3 is reported.
    int options;
    uint32_t first;  // string of option 0
    Get get;
    Set set;
    const char* part;
    const char* key;
};

// These rows have no RowRange. Their check is the option count, made directly in ForEachIssue.
const ChoiceEntry kChoices[] = {
    {kSort, 43003, 43029, 2, 43070, ORVO_S(voronoiSort)},
    {kEdgePolicy, 43003, 43034, 2, 43072, ORVO_S(bandEdge)},
    {kFinishMode, 43006, 43006, 3, 43074, ORVO_P(finishMode)},
    {kPolishZMode, 43006, 43041, 2, 43077, ORVO_P(polishZMode)},
};

#undef ORVO_S
#undef ORVO_P

// The pen rows: a text the pane refuses (no number, or bytes the recipe
// file cannot hold) is replaced by the new recipe's pen.
struct PenEntry {
    int row;
    uint32_t group, label;
    // A pointer to member, so the same entry can read the text from one PlanParams and write it to
    // another.
    std::string PlanParams::*text;
};

const PenEntry kPens[] = {
    {kMainPen, 43004, 43035, &PlanParams::strMainPenNo},
    {kCleanPen, 43005, 43040, &PlanParams::strCleanPenNo},
    {kFinishPen, 43006, 43043, &PlanParams::strFinishPenNo},
};

// True as soon as a digit is found, with or without a sign. Other characters do not end the
// search: "pen 3" passes, while an empty text or a lone "-" fails.
bool PenTextHasNumber(const std::string& t) {
    for (size_t i = 0; i < t.size(); ++i) {
        if (t[i] == '\t' || t[i] == ' ' || t[i] == ',' || t[i] == ';') continue;
        size_t j = i;
        if (t[j] == '+' || t[j] == '-') ++j;
        if (j < t.size() && t[j] >= '0' && t[j] <= '9') return true;
    }
    return false;
}

std::wstring Label(uint32_t group, uint32_t label) {
    return Str(group) + L" / " + Str(label);
}

// Whole numbers (counts) in full, others with the recipe file's six
// significant digits.
std::wstring Number(double v) {
    // Below 1e15 a double holds whole numbers exactly, so "%.0f" prints each digit: 1234567 stays
    // "1234567", where "%.6g" would give "1.23457e+06". The isfinite test is needed because
    // infinity equals its own floor.
    if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 1e15)
        return plat::Utf8ToWide(plat::CFormat("%.0f", v));
    if (!std::isfinite(v)) return plat::FormatReadableW(v);
    return plat::Utf8ToWide(plat::CFormat("%.6g", v));
}

// The lower end as the message shows it: "> 0" where 0 itself is refused.
std::wstring LowText(const RowRange& r) {
    // The row's rule is UpperOnly, which would read "> 0". For a whole count the smallest value
    // above 0 is 1, so that is shown.
    if (r.row == kLayers) return L"1";
    // RangeLow gives 0 for both rules. Without this branch the message would show 0 as an allowed
    // value.
    if (r.rule == RangeRule::Positive || r.rule == RangeRule::UpperOnly) return L"> 0";
    return Number(RangeLow(r));
}

// Calls `visit(issue, replace)` once for each refused value. `replace` writes the substitute into
// the structs it is given and returns its text for `now`; nothing changes unless the visitor calls
// it. The issue is passed as a local that the visitor may move from.
template <class Visit>
void ForEachIssue(const SlicingParams& s, const PlanParams& p, int sliceMode, Visit visit) {
    for (const RangeEntry& e : kEntries) {
        if (!e.get) continue;
        // Looked up again rather than taken from the entry because the layer limit depends on the
        // slice mode. The row comes from the same table, so the optional is never empty here.
        const RowRange r = *FindRowRange(e.range.row, sliceMode);
        const double v = e.get(s, p);
        if (InRange(r, v)) continue;
        RecipeValueIssue issue;
        issue.row = r.row;
        issue.label = Label(e.group, e.label);
        issue.was = Number(v);
        issue.low = LowText(r);
        issue.high = Number(r.max);
        // Both point to string literals made by the macros, so they stay valid after the issue has
        // been moved or copied.
        issue.part = e.part;
        issue.key = e.key;
        visit(issue, [&e](SlicingParams& ts, PlanParams& tp) {
            // Freshly built structs supply the default, so a changed default in SlicingParams or
            // PlanParams is followed here without touching the table.
            e.set(ts, tp, e.get(SlicingParams{}, PlanParams{}));
            return Number(e.get(SlicingParams{}, PlanParams{}));
        });
    }
    for (const ChoiceEntry& c : kChoices) {
        const double v = c.get(s, p);
        if (v >= 0 && v < c.options) continue;
        // `low` and `high` stay empty for choices and pens. DescribeFixes relies on this to pick a
        // message without a range.
        RecipeValueIssue issue;
        issue.row = c.row;
        issue.label = Label(c.group, c.label);
        issue.was = Number(v);
        issue.part = c.part;
        issue.key = c.key;
        visit(issue, [&c](SlicingParams& ts, PlanParams& tp) {
            // A refused choice goes to option 0, not to the struct's default as numbers and pens
            // do, so that the string `first` names the value now held.
            c.set(ts, tp, 0);
            return Str(c.first);
        });
    }
    for (const PenEntry& pen : kPens) {
        const std::string& t = p.*pen.text;
        // Both conditions must hold: a text with a digit is still replaced if the recipe file
        // cannot hold it.
        if (PenTextHasNumber(t) && RecipeTextIsStorable(t)) continue;
        // `part` and `key` stay null for pens, which tells the import to keep `was` as it is.
        RecipeValueIssue issue;
        issue.row = pen.row;
        issue.label = Label(pen.group, pen.label);
        issue.was = plat::Utf8ToWide(t);
        visit(issue, [&pen](SlicingParams&, PlanParams& tp) {
            tp.*pen.text = PlanParams{}.*pen.text;
            return plat::Utf8ToWide(tp.*pen.text);
        });
    }
}

}  // namespace

std::optional<RowRange> FindRowRange(int row, int sliceMode) {
    const auto* it = std::find_if(std::begin(kEntries), std::end(kEntries),
                                  [&](const RangeEntry& e) { return e.range.row == row; });
    if (it == std::end(kEntries)) return std::nullopt;
    RowRange r = it->range;
    // Mode 0 allows 255 layers and any other mode 100000, so a recipe with 300 layers passes for
    // forming and is reported for texture.
    if (row == kLayers) r.max = sliceMode == 0 ? kGrayLayers : kFormLayers;
    return r;
}

bool CopyRowValue(int row, const SlicingParams& fromS, const PlanParams& fromP, SlicingParams& toS,
                  PlanParams& toP) {
    const auto* it = std::find_if(std::begin(kEntries), std::end(kEntries),
                                  [&](const RangeEntry& e) { return e.range.row == row; });
    // The Z rows are in the table but have no accessors, so they end here just like an unknown
    // row.
    if (it == std::end(kEntries) || !it->get) return false;
    // No range test is made: a refused value is copied as it stands.
    it->set(toS, toP, it->get(fromS, fromP));
    return true;
}

double RangeLow(const RowRange& r) {
    switch (r.rule) {
        case RangeRule::AtLeastOne:
            return 1;
        case RangeRule::Signed:
            // The range is symmetric: an angle limit of 360 accepts -360 to 360.
            return -r.max;
        default:
            return 0;
    }
}

// The upper end is included and NaN or infinity is refused. `whole` is not looked at, so 2.5 lies
// within the range of a count; RowRule passes that demand on to the number check.
bool InRange(const RowRange& r, double v) {
    if (!std::isfinite(v) || v > r.max) return false;
    switch (r.rule) {
        case RangeRule::Positive:
        case RangeRule::UpperOnly:
            return v > 0;
        default:
            return v >= RangeLow(r);
    }
}

syscfg::SettingRule RowRule(const RowRange& r, double def, const wchar_t* unit) {
    syscfg::SettingRule rule{};
    rule.id = syscfg::SettingId::Other;
    rule.section = L"";
    rule.key = L"";
    rule.whole = r.whole;
    rule.def = def;
    rule.lo = RangeLow(r);
    rule.hi = r.max;
    // For these two rules `lo` is 0, and 0 itself must be refused. This has to agree with the `v >
    // 0` branch of InRange, or typed and imported values would be judged differently.
    rule.loExcluded = r.rule == RangeRule::Positive || r.rule == RangeRule::UpperOnly;
    rule.unit = unit;
    return rule;
}

// Leaves `now` empty in each issue, since nothing is replaced.
std::vector<RecipeValueIssue> RecipeValuesOutOfRange(const SlicingParams& s, const PlanParams& p,
                                                     int sliceMode) {
    std::vector<RecipeValueIssue> out;
    ForEachIssue(s, p, sliceMode,
                 [&](RecipeValueIssue& issue, auto&&) { out.push_back(std::move(issue)); });
    return out;
}

std::vector<RecipeValueIssue> BringRecipeIntoRange(RecipeRecord& r, int sliceMode) {
    std::vector<RecipeValueIssue> out;
    // The walk reads these copies while the callbacks write to `r`, so no check depends on a value
    // replaced earlier in the same pass.
    const SlicingParams s = r.slicing;
    const PlanParams p = r.plan;
    ForEachIssue(s, p, sliceMode, [&](RecipeValueIssue& issue, auto&& replace) {
        // Must come before the move below, which hands the issue's strings to the list.
        issue.now = replace(r.slicing, r.plan);
        out.push_back(std::move(issue));
    });
    return out;
}

}  // namespace settings
