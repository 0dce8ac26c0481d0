#pragma once
// The engraving pane's stored defaults in the profile: one SlicingParams in
// the section EngravingSettings (with EngravingPane/Mode beside it) and one
// PlanParams in EngravingPlan. Reading repairs out-of-range band values and
// fills pen texts from their legacy integer keys; every load writes the
// values straight back, so after one start the profile holds every key in
// its canonical form.
//
// Number texts are written "%.6g" (slicing) and "%.10g" (plan; a shorter
// form would change values such as a polish Z of 12.345 on every save) and
// read by their leading number: an empty text is the built-in default, a
// text without a leading (finite) number reads as 0.
#if defined(wxVERSION_NUMBER) && defined(ORVO_CORE_BUILD)
#error "settings is a core library: no wx here"
#endif

#include <cstdint>
#include <string>

#include "document/RecipeRecord.h"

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

// EngravingSettings/DotDensity alone ("%.6g"), written by plan-tab commits.
void SaveDotDensity(double dotDensity);

}  // namespace settings
