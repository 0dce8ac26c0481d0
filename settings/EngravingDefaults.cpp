/*
 * Loads and saves the engraving pane's slicing and plan defaults as text and integers in the
 * profile. A load forgets its section's old problem notes, reads each table number through a rule
 * made from the pane's own ranges, puts the default over a text that fails, and writes the whole
 * set back. Failed texts collect in one mutex-guarded list, which StoredDefaultsProblems copies
 * out. Switches and modes bypass the table and are read as plain integers. The saves check no
 * range, so a bad number they store is caught by the next load.
 */
#include "settings/EngravingDefaults.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "platform/Number.h"
#include "platform/Profile.h"
#include "platform/Text.h"
#include "settings/EngravingRows.h"
#include "settings/GridRow.h"
#include "settings/RecipeRanges.h"

namespace settings {

namespace {

constexpr const wchar_t* kSlicing = L"EngravingSettings";
constexpr const wchar_t* kPlan = L"EngravingPlan";
// Only the slice mode is kept in this section here; a slicing load or save touches it along with
// kSlicing.
constexpr const wchar_t* kPane = L"EngravingPane";

plat::Profile& P() {
    return plat::Profile::Instance();
}

void WriteNumber(const wchar_t* section, const wchar_t* key, const char* fmt, double v) {
    P().WriteString(section, key, FormatG(fmt, v));
}

// One stored number of the pane's defaults: the pane row whose range it
// takes, its built-in default, and where the stored defaults have always
// been narrower than the row (the band shifts, overlap and jitter, the dot
// density) the narrower end.
struct StoredDefaultKey {
    const wchar_t* section;
    const wchar_t* key;
    int row;
    double def;
    uint32_t label;
    const wchar_t* unit;
    double lo = NAN, hi = NAN;  // NAN: the row's own end
};

constexpr const wchar_t* kDefaultsMm = L"mm";
constexpr const wchar_t* kDefaultsDeg = L"°";

// A numeric key must stand here before a loader may ask for it, because ReadStoredDefault finds
// its rule by section and key. Each row named must also have an entry in the pane's range table,
// since the result of that lookup is dereferenced unchecked. Label numbers may repeat:
// HatchSpacing and PolishSpacing share 43021 and are told apart by section and key.
const StoredDefaultKey kStoredDefaultKeys[] = {
    {kSlicing, L"Layers", kLayers, 16, 43011, L""},
    {kSlicing, L"LayerH", kLayerHeight, 0.05, 43013, kDefaultsMm},
    {kSlicing, L"StockPadMm", kStockPad, 5, 43018, kDefaultsMm},
    {kSlicing, L"ContourOffsetMm", kContourOffset, 0, 43058, kDefaultsMm},
    {kSlicing, L"HatchAngle", kHatchAngle, 0, 43019, kDefaultsDeg},
    {kSlicing, L"HatchCount", kHatchCount, 1, 43020, L""},
    {kSlicing, L"HatchSpacing", kHatchSpacing, 0.02, 43021, kDefaultsMm},
    {kSlicing, L"HatchIncAng", kHatchIncAngle, 1.8, 43023, kDefaultsDeg},
    {kSlicing, L"HatchMinLen", kHatchMinLen, 0.1, 43024, kDefaultsMm},
    {kSlicing, L"HatchStep", kHatchStep, 0.3, 43025, kDefaultsMm},
    {kSlicing, L"DotDensity", kDotDensity, 1, 43045, L"", 1e-6},
    {kSlicing, L"BandScanW", kScanWidth, 100, 43026, kDefaultsMm},
    {kSlicing, L"BandScanH", kScanHeight, 100, 43027, kDefaultsMm},
    {kSlicing, L"BandShiftX", kShiftX, 0.35, 43030, L"", NAN, 0.5},
    {kSlicing, L"BandShiftY", kShiftY, 0.35, 43031, L"", NAN, 0.5},
    {kSlicing, L"BandOverlap", kOverlap, 0.04, 43032, kDefaultsMm, NAN, 100},
    {kSlicing, L"BandJitter", kJitter, 5, 43033, kDefaultsMm, 0.1, 100},
    {kPlan, L"CleanInterval", kCleanInterval, 5, 43037, L""},
    {kPlan, L"CleanZOffset", kCleanZOffset, 0, 43038, kDefaultsMm},
    {kPlan, L"FinishCount", kFinishCount, 1, 43044, L""},
    {kPlan, L"PolishZ", kPolishZ, 0, 43042, kDefaultsMm},
    {kPlan, L"PolishSpacing", kPolishSpacing, 0.005, 43021, kDefaultsMm},
    {kPlan, L"PolishAngle", kPolishAngle, 45, 43019, kDefaultsDeg},
    {kPlan, L"PolishAngleStep", kPolishAngleStep, 90, 43046, kDefaultsDeg},
    {kPlan, L"PolishStep", kPolishStep, 0.5, 43048, kDefaultsMm},
    {kPlan, L"PolishJitter", kPolishJitter, 0, 43049, kDefaultsMm},
};

// The rules of the keys above, made once from the pane's range table. The
// layer count takes the larger, 3D forming range: the defaults serve both
// slice modes, and the pane checks the texture mode's own when it is typed.
const std::vector<syscfg::SettingRule>& StoredDefaultRules() {
    // Built on first use and constant afterwards. The recorded problems hold pointers to these
    // elements, so the vector must not grow or be rebuilt once a load has run.
    static const std::vector<syscfg::SettingRule> rules = [] {
        std::vector<syscfg::SettingRule> out;
        for (const StoredDefaultKey& k : kStoredDefaultKeys) {
            syscfg::SettingRule r = RowRule(*FindRowRange(k.row, 1), k.def, k.unit);
            r.section = k.section;
            r.key = k.key;
            r.label = k.label;
            // A narrower lower end replaces the row's and is itself allowed, hence the cleared
            // flag: DotDensity accepts exactly 1e-6, whether or not the row excludes its own lower
            // end. NAN compares unequal to everything, itself included, so isnan is the test for
            // "not given".
            if (!std::isnan(k.lo)) {
                r.lo = k.lo;
                r.loExcluded = false;
            }
            if (!std::isnan(k.hi)) r.hi = k.hi;
            out.push_back(r);
        }
        return out;
    }();
    return rules;
}

// Guards the list from StoredDefaultsFound. Every access to that list takes this lock first; the
// accessor does not take it itself.
std::mutex& StoredDefaultsMutex() {
    static std::mutex m;
    return m;
}

// The stored values the last loads did not use, for the start-up notice.
std::vector<syscfg::StoredProblem>& StoredDefaultsFound() {
    static std::vector<syscfg::StoredProblem> found;
    return found;
}

// A load names afresh what it finds in its section.
void ForgetStoredDefaultsProblems(const wchar_t* section) {
    // Only the given section's entries go, so loading the plan keeps what the slicing load found.
    // The wstring_view makes the comparison one of text instead of pointer addresses.
    std::lock_guard<std::mutex> lock(StoredDefaultsMutex());
    auto& found = StoredDefaultsFound();
    std::erase_if(found, [section](const syscfg::StoredProblem& p) {
        return std::wstring_view(p.rule->section) == section;
    });
}

// The stored number of a key of the table, checked as the pane checks a
// typed one: its default when the text is empty or fails; a failed text is
// noted and its default written in its place.
double ReadStoredDefault(const wchar_t* section, const wchar_t* key) {
    for (const syscfg::SettingRule& rule : StoredDefaultRules()) {
        if (std::wstring_view(rule.section) != section || std::wstring_view(rule.key) != key)
            continue;
        // A missing key reads as empty text, so it takes the default without being noted as a
        // problem.
        const std::wstring text = P().GetString(section, key, L"");
        double v = rule.def;
        const syscfg::TextCheck check = syscfg::CheckText(rule, text, v);
        if (check == syscfg::TextCheck::Ok) return v;
        if (check != syscfg::TextCheck::Empty) {
            {
                // The inner block releases the lock before the profile is written, so the mutex is
                // held just for the append. The entry points at the static rule and keeps its own
                // copy of the rejected text.
                std::lock_guard<std::mutex> lock(StoredDefaultsMutex());
                StoredDefaultsFound().push_back({&rule, text, {}, check});
            }
            // Replaced at once: a pasted megabyte is never carried along
            // (the load's writes are saved together at its end).
            WriteNumber(section, key, "%.10g", rule.def);
        }
        return rule.def;
    }
    return 0;  // not reached: every caller names a key of the table
}

int32_t ReadStoredCount(const wchar_t* section, const wchar_t* key) {
    return static_cast<int32_t>(ReadStoredDefault(section, key));  // whole and within 1..100000
}

// A pen text, or its legacy integer key (clamped to 1..256) when missing.
std::string ReadPen(const wchar_t* textKey, const wchar_t* legacyKey, int legacyDefault) {
    // The text is returned as stored, with no check. Only when it is empty does the legacy integer
    // count: 300 becomes "256", and 0 or -3 becomes "1".
    const std::wstring text = P().GetString(kPlan, textKey, L"");
    if (!text.empty()) return plat::WideToUtf8(text);
    int n = P().GetInt(kPlan, legacyKey, legacyDefault);
    if (n > 256) n = 256;
    if (n < 2) n = 1;
    return plat::CFormat("%d", n);
}

}  // namespace

// The format must take exactly one double, as "%.6g" does.
std::wstring FormatG(const char* fmt, double v) {
    return plat::Utf8ToWide(plat::CFormat(fmt, v));
}

// The default stands in only for a missing or empty text. A text that ParseLeadingDouble rejects
// gives 0, not the default, and no range is checked or problem noted.
double ReadProfileNumber(const wchar_t* section, const wchar_t* key, double def) {
    const std::wstring text = P().GetString(section, key, L"");
    if (text.empty()) return def;
    double v = 0;
    return ParseLeadingDouble(text, v) ? v : 0.0;
}

SlicingParams LoadSlicingDefaults(int32_t& analysisMode) {
    // The defaults put over damaged values and the values written back
    // replace the file once.
    const plat::Profile::WriteBatch batch(P());
    // Must come before the first read below: run later, it would erase the problems this same load
    // has just noted.
    ForgetStoredDefaultsProblems(kSlicing);
    auto num = [](const wchar_t* key) { return ReadStoredDefault(kSlicing, key); };
    SlicingParams s;
    s.layers = ReadStoredCount(kSlicing, L"Layers");
    s.layerH = static_cast<float>(num(L"LayerH"));
    // Stored the other way round: DarkMode 0 means additive, and a missing key therefore gives
    // true. HatchDir below is inverted likewise, 0 being bidirectional. SaveSlicingDefaults
    // mirrors both, and the two sides have to change together.
    s.darkModeAdditive = P().GetInt(kSlicing, L"DarkMode", 0) == 0;
    s.machAdditive = P().GetInt(kSlicing, L"MachMode", 0) != 0;
    s.stockPadMm = num(L"StockPadMm");
    s.contourOffsetMm = num(L"ContourOffsetMm");
    s.zByLayer = P().GetInt(kSlicing, L"ZMode", 0) != 0;
    s.reverseOrder = P().GetInt(kSlicing, L"LayerOrder", 0) != 0;
    s.hatchAngle = num(L"HatchAngle");
    s.hatchCount = ReadStoredCount(kSlicing, L"HatchCount");
    s.hatchSpacing = num(L"HatchSpacing");
    s.hatchBidirectional = P().GetInt(kSlicing, L"HatchDir", 0) == 0;
    s.hatchIncAng = num(L"HatchIncAng");
    s.hatchMinLen = num(L"HatchMinLen");
    s.hatchStep = num(L"HatchStep");
    s.dotDensity = num(L"DotDensity");
    s.bandScanW = num(L"BandScanW");
    s.bandScanH = num(L"BandScanH");
    // Only 1 switches this on. Any other stored number reads as off and is written back as 0.
    s.voronoiEnabled = P().GetInt(kSlicing, L"PartMode", 0) == 1;
    s.voronoiSort = P().GetInt(kSlicing, L"VoronoiSort", 0);
    if (s.voronoiSort != 0 && s.voronoiSort != 1) s.voronoiSort = 0;
    s.bandShiftX = num(L"BandShiftX");
    s.bandShiftY = num(L"BandShiftY");
    s.bandOverlap = num(L"BandOverlap");
    s.bandJitter = num(L"BandJitter");
    s.bandEdge = P().GetInt(kSlicing, L"BandEdge", 0);

    analysisMode = P().GetInt(kPane, L"Mode", 0);
    if (analysisMode != 0 && analysisMode != 1) analysisMode = 0;
    // Writing everything back fills in missing keys with their defaults and stores the corrected
    // sort and mode. It runs inside the batch opened above, which has to outlive it for the file
    // to be replaced once.
    SaveSlicingDefaults(s, analysisMode);
    return s;
}

void SaveSlicingDefaults(const SlicingParams& s, int32_t analysisMode) {
    const plat::Profile::WriteBatch batch(P());
    P().WriteInt(kSlicing, L"Layers", s.layers);
    // layerH is a float, so six digits also hide its conversion error: 0.05 is stored as "0.05",
    // where "%.10g" would give "0.05000000075".
    WriteNumber(kSlicing, L"LayerH", "%.6g", s.layerH);
    P().WriteInt(kSlicing, L"DarkMode", s.darkModeAdditive ? 0 : 1);
    P().WriteInt(kSlicing, L"MachMode", s.machAdditive ? 1 : 0);
    WriteNumber(kSlicing, L"StockPadMm", "%.6g", s.stockPadMm);
    WriteNumber(kSlicing, L"ContourOffsetMm", "%.6g", s.contourOffsetMm);
    P().WriteInt(kSlicing, L"ZMode", s.zByLayer ? 1 : 0);
    P().WriteInt(kSlicing, L"LayerOrder", s.reverseOrder ? 1 : 0);
    WriteNumber(kSlicing, L"HatchAngle", "%.6g", s.hatchAngle);
    P().WriteInt(kSlicing, L"HatchCount", s.hatchCount);
    WriteNumber(kSlicing, L"HatchSpacing", "%.6g", s.hatchSpacing);
    P().WriteInt(kSlicing, L"HatchDir", s.hatchBidirectional ? 0 : 1);
    WriteNumber(kSlicing, L"HatchIncAng", "%.6g", s.hatchIncAng);
    WriteNumber(kSlicing, L"HatchMinLen", "%.6g", s.hatchMinLen);
    WriteNumber(kSlicing, L"HatchStep", "%.6g", s.hatchStep);
    WriteNumber(kSlicing, L"DotDensity", "%.6g", s.dotDensity);
    WriteNumber(kSlicing, L"BandScanW", "%.6g", s.bandScanW);
    WriteNumber(kSlicing, L"BandScanH", "%.6g", s.bandScanH);
    P().WriteInt(kSlicing, L"PartMode", s.voronoiEnabled ? 1 : 0);
    P().WriteInt(kSlicing, L"VoronoiSort", s.voronoiSort);
    WriteNumber(kSlicing, L"BandShiftX", "%.6g", s.bandShiftX);
    WriteNumber(kSlicing, L"BandShiftY", "%.6g", s.bandShiftY);
    WriteNumber(kSlicing, L"BandOverlap", "%.6g", s.bandOverlap);
    WriteNumber(kSlicing, L"BandJitter", "%.6g", s.bandJitter);
    P().WriteInt(kSlicing, L"BandEdge", s.bandEdge);
    P().WriteInt(kPane, L"Mode", analysisMode);
}

PlanParams LoadPlanDefaults() {
    const plat::Profile::WriteBatch batch(P());
    ForgetStoredDefaultsProblems(kPlan);
    auto num = [](const wchar_t* key) { return ReadStoredDefault(kPlan, key); };
    PlanParams p;
    // The built-in pens differ, 1 for main, 2 for cleaning and 3 for finishing, and apply when
    // neither the text key nor the legacy key is present.
    p.strMainPenNo = ReadPen(L"strMainPenNo", L"MainPenNo", 1);
    p.cleanEnabled = P().GetInt(kPlan, L"CleanEnabled", 0) != 0;
    p.cleanInterval = ReadStoredCount(kPlan, L"CleanInterval");
    p.cleanZOffset = num(L"CleanZOffset");
    // On unless stored as 0, as is PolishBidir below; CleanEnabled is off when its key is missing.
    p.cleanLastLayer = P().GetInt(kPlan, L"CleanLastLayer", 1) != 0;
    p.strCleanPenNo = ReadPen(L"strCleanPenNo", L"CleanPenNo", 2);
    p.finishMode = P().GetInt(kPlan, L"FinishMode", 0);
    p.strFinishPenNo = ReadPen(L"strFinishPenNo", L"FinishPenNo", 3);
    p.finishCount = ReadStoredCount(kPlan, L"FinishCount");
    p.polishZMode = P().GetInt(kPlan, L"PolishZMode", 0);
    p.polishZ = num(L"PolishZ");
    p.polishSpacing = num(L"PolishSpacing");
    p.polishAngle = num(L"PolishAngle");
    p.polishAngleStep = num(L"PolishAngleStep");
    p.polishBidirectional = P().GetInt(kPlan, L"PolishBidir", 1) != 0;
    p.polishStep = num(L"PolishStep");
    p.polishJitter = num(L"PolishJitter");
    // Also carries legacy pens over: a MainPenNo of 7 with no text key is written as strMainPenNo
    // "7", and from then on the text is what ReadPen returns.
    SavePlanDefaults(p);
    return p;
}

// Writes plan numbers with ten significant digits where the slicing section keeps six. The legacy
// pen keys are left as they are.
void SavePlanDefaults(const PlanParams& p) {
    const plat::Profile::WriteBatch batch(P());
    P().WriteString(kPlan, L"strMainPenNo", plat::Utf8ToWide(p.strMainPenNo));
    P().WriteInt(kPlan, L"CleanEnabled", p.cleanEnabled ? 1 : 0);
    P().WriteInt(kPlan, L"CleanInterval", p.cleanInterval);
    WriteNumber(kPlan, L"CleanZOffset", "%.10g", p.cleanZOffset);
    P().WriteInt(kPlan, L"CleanLastLayer", p.cleanLastLayer ? 1 : 0);
    P().WriteString(kPlan, L"strCleanPenNo", plat::Utf8ToWide(p.strCleanPenNo));
    P().WriteInt(kPlan, L"FinishMode", p.finishMode);
    P().WriteString(kPlan, L"strFinishPenNo", plat::Utf8ToWide(p.strFinishPenNo));
    P().WriteInt(kPlan, L"FinishCount", p.finishCount);
    P().WriteInt(kPlan, L"PolishZMode", p.polishZMode);
    WriteNumber(kPlan, L"PolishZ", "%.10g", p.polishZ);
    WriteNumber(kPlan, L"PolishSpacing", "%.10g", p.polishSpacing);
    WriteNumber(kPlan, L"PolishAngle", "%.10g", p.polishAngle);
    WriteNumber(kPlan, L"PolishAngleStep", "%.10g", p.polishAngleStep);
    P().WriteInt(kPlan, L"PolishBidir", p.polishBidirectional ? 1 : 0);
    WriteNumber(kPlan, L"PolishStep", "%.10g", p.polishStep);
    WriteNumber(kPlan, L"PolishJitter", "%.10g", p.polishJitter);
}

// The copy is made while the lock is held, so a later load cannot change it under the caller. The
// rule pointers inside stay valid because the rules are static.
std::vector<syscfg::StoredProblem> StoredDefaultsProblems() {
    std::lock_guard<std::mutex> lock(StoredDefaultsMutex());
    return StoredDefaultsFound();
}

// Updates this one key in the format SaveSlicingDefaults uses and leaves the other slicing
// defaults alone. The value is not checked here; the next slicing load compares it with the 1e-6
// lower end.
void SaveDotDensity(double dotDensity) {
    WriteNumber(kSlicing, L"DotDensity", "%.6g", dotDensity);
}

}  // namespace settings
