#pragma once
// The accepted range of every value a recipe holds, by the pane row that
// shows it: one table that the pane's edit checks, the recipe import and the
// analysis parameters all read, so a value the pane refuses cannot come in
// through a file instead.
#if defined(wxVERSION_NUMBER) && defined(ORVO_CORE_BUILD)
#error "settings is a core library: no wx here"
#endif

#include <optional>
#include <string>
#include <vector>

#include "document/RecipeRecord.h"
#include "job/SystemSettings.h"

namespace settings {

// The lower end of a row's range. The first three have messages of their
// own; UpperOnly rows (layer count and height) leave their lower end to the
// pane's layer questions, which refuse 0 and below; Signed rows go down to
// -max.
enum class RangeRule { NotNegative, Positive, AtLeastOne, UpperOnly, Signed };

struct RowRange {
    int row = 0;
    RangeRule rule = RangeRule::NotNegative;
    double max = 0;            // largest value accepted
    bool needsNumber = false;  // a typed text without a leading number is refused
    bool whole = false;        // a count: an integer
};

// The numeric range of a typed row, or nothing for a row without one. The
// layer count's upper end follows the slice mode (0 texture: grey levels,
// 1 3D forming).
std::optional<RowRange> FindRowRange(int row, int sliceMode);
// The smallest value of the range (Positive: 0, itself excluded).
double RangeLow(const RowRange& r);
// Within the range; UpperOnly rows must also be above 0.
bool InRange(const RowRange& r, double v);
// The range as a rule of the one number check that the system settings use
// (the whole text a number of the row's kind within the range); `def` is
// what an empty text stands for, `unit` what the range is told in.
syscfg::SettingRule RowRule(const RowRange& r, double def, const wchar_t* unit);

// Copies the field that a numeric row shows from one recipe's values to
// another's; false (nothing copied) for a row without a recipe field.
bool CopyRowValue(int row, const SlicingParams& fromS, const PlanParams& fromP, SlicingParams& toS,
                  PlanParams& toP);

// One recipe value outside its row's range: the row, the value as it was
// and, when it was replaced, the value now held, all as the pane shows them.
struct RecipeValueIssue {
    int row = 0;
    std::wstring label;  // "group / row"
    std::wstring was;
    std::wstring low, high;  // the range; empty for choices and pen texts
    std::wstring now;
    // Where a number or choice sits in the recipe's JSON ("slicing" or
    // "plan", and its key), so a message can quote the file's own text
    // rather than the number it was read as; empty for pen texts.
    const char* part = nullptr;
    const char* key = nullptr;
};

// Every recipe value outside its row's range (numbers, choices and pen
// texts), in row order.
std::vector<RecipeValueIssue> RecipeValuesOutOfRange(const SlicingParams& s, const PlanParams& p,
                                                     int sliceMode);
// Replaces each value outside its row's range by the value a new recipe
// has, and lists what was replaced.
std::vector<RecipeValueIssue> BringRecipeIntoRange(RecipeRecord& r, int sliceMode);

}  // namespace settings
