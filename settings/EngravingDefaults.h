#pragma once
// The engraving pane's stored defaults in the profile: one SlicingParams in
// the section EngravingSettings (with EngravingPane/Mode beside it) and one
// PlanParams in EngravingPlan. Reading checks every number (below) and
// fills pen texts from their legacy integer keys; every load writes the
// values straight back, so after one start the profile holds every key in
// its canonical form.
//
// Number texts are written "%.6g" (slicing) and "%.10g" (plan; a shorter
// form would change values such as a polish Z of 12.345 on every save). They
// are read with the check the pane gives a typed value, against the pane
// row's range: only a text that is wholly a number of the row's kind within
// the range counts ("0x10", "inf", "5,5", "12abc" and "５" do not); an empty
// text, or one that fails, is the built-in default, and a failed one is kept
// for the start-up notice (StoredDefaultsProblems) before the load writes
// the default over it.
#if defined(wxVERSION_NUMBER) && defined(ORVO_CORE_BUILD)
#error "settings is a core library: no wx here"
#endif

#include <cstdint>
#include <string>
#include <vector>

#include "document/RecipeRecord.h"
#include "job/SystemSettings.h"

namespace settings {

// A profile text read as a number: empty gives `def`, no leading number 0.
double ReadProfileNumber(const wchar_t* section, const wchar_t* key, double def);
// printf of one double in the "C" locale, as wide text.
std::wstring FormatG(const char* fmt, double v);

// Reads EngravingSettings and EngravingPane/Mode (repairs included) into a
// fresh SlicingParams; `analysisMode` receives Mode (0 or 1). Then writes
// them back with SaveSlicingDefaults.
SlicingParams LoadSlicingDefaults(int32_t& analysisMode);
void SaveSlicingDefaults(const SlicingParams& s, int32_t analysisMode);

PlanParams LoadPlanDefaults();
void SavePlanDefaults(const PlanParams& p);

// The stored numbers the last loads of the slicing and plan defaults did not
// use (each with its text as stored), to be named in the start-up notice of
// the system settings' stored problems.
std::vector<syscfg::StoredProblem> StoredDefaultsProblems();

// EngravingSettings/DotDensity alone ("%.6g"), written by plan-tab commits.
void SaveDotDensity(double dotDensity);

}  // namespace settings
