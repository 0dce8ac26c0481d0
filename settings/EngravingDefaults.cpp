#include "settings/EngravingDefaults.h"

#include <algorithm>

#include "platform/Number.h"
#include "platform/Profile.h"
#include "platform/Text.h"
#include "settings/GridRow.h"

namespace settings {

namespace {

constexpr const wchar_t* kSlicing = L"EngravingSettings";
constexpr const wchar_t* kPlan = L"EngravingPlan";
constexpr const wchar_t* kPane = L"EngravingPane";

plat::Profile& P() {
    return plat::Profile::Instance();
}

void WriteNumber(const wchar_t* section, const wchar_t* key, const char* fmt, double v) {
    P().WriteString(section, key, FormatG(fmt, v));
}

// A range repair: outside lo..hi (inclusive) the fixed text is written at
// once and its value used.
double ReadRepaired(const wchar_t* key, double def, double lo, double hi, const wchar_t* fixText,
                    double fixValue) {
    const double v = ReadProfileNumber(kSlicing, key, def);
    if (v < lo || v > hi) {
        P().WriteString(kSlicing, key, fixText);
        return fixValue;
    }
    return v;
}

// A pen text, or its legacy integer key (clamped to 1..256) when missing.
std::string ReadPen(const wchar_t* textKey, const wchar_t* legacyKey, int legacyDefault) {
    const std::wstring text = P().GetString(kPlan, textKey, L"");
    if (!text.empty()) return plat::WideToUtf8(text);
    int n = P().GetInt(kPlan, legacyKey, legacyDefault);
    if (n > 256) n = 256;
    if (n < 2) n = 1;
    return plat::CFormat("%d", n);
}

}  // namespace

std::wstring FormatG(const char* fmt, double v) {
    return plat::Utf8ToWide(plat::CFormat(fmt, v));
}

double ReadProfileNumber(const wchar_t* section, const wchar_t* key, double def) {
    const std::wstring text = P().GetString(section, key, L"");
    if (text.empty()) return def;
    double v = 0;
    return ParseLeadingDouble(text, v) ? v : 0.0;
}

SlicingParams LoadSlicingDefaults(int32_t& analysisMode) {
    SlicingParams s;
    s.layers = P().GetInt(kSlicing, L"Layers", 16);
    s.layerH = static_cast<float>(ReadProfileNumber(kSlicing, L"LayerH", 0.05));
    s.darkModeAdditive = P().GetInt(kSlicing, L"DarkMode", 0) == 0;
    s.machAdditive = P().GetInt(kSlicing, L"MachMode", 0) != 0;
    s.stockPadMm = ReadProfileNumber(kSlicing, L"StockPadMm", 5);
    s.contourOffsetMm = ReadProfileNumber(kSlicing, L"ContourOffsetMm", 0);
    s.zByLayer = P().GetInt(kSlicing, L"ZMode", 0) != 0;
    s.reverseOrder = P().GetInt(kSlicing, L"LayerOrder", 0) != 0;
    s.hatchAngle = ReadProfileNumber(kSlicing, L"HatchAngle", 0);
    s.hatchCount = P().GetInt(kSlicing, L"HatchCount", 1);
    s.hatchSpacing = ReadProfileNumber(kSlicing, L"HatchSpacing", 0.02);
    s.hatchBidirectional = P().GetInt(kSlicing, L"HatchDir", 0) == 0;
    s.hatchIncAng = ReadProfileNumber(kSlicing, L"HatchIncAng", 1.8);
    s.hatchMinLen = ReadProfileNumber(kSlicing, L"HatchMinLen", 0.1);
    s.hatchStep = ReadProfileNumber(kSlicing, L"HatchStep", 0.3);
    s.dotDensity = ReadProfileNumber(kSlicing, L"DotDensity", 1);
    if (s.dotDensity < 1e-6) s.dotDensity = 1;
    s.bandScanW = ReadProfileNumber(kSlicing, L"BandScanW", 100);
    s.bandScanH = ReadProfileNumber(kSlicing, L"BandScanH", 100);
    s.voronoiEnabled = P().GetInt(kSlicing, L"PartMode", 0) == 1;
    s.voronoiSort = P().GetInt(kSlicing, L"VoronoiSort", 0);
    if (s.voronoiSort != 0 && s.voronoiSort != 1) s.voronoiSort = 0;
    s.bandShiftX = ReadRepaired(L"BandShiftX", 0.35, 0, 0.5, L"0.35", 0.35);
    s.bandShiftY = ReadRepaired(L"BandShiftY", 0.35, 0, 0.5, L"0.35", 0.35);
    s.bandOverlap = ReadRepaired(L"BandOverlap", 0.04, 0, 100, L"0.04", 0.04);
    s.bandJitter = ReadRepaired(L"BandJitter", 5, 0.1, 100, L"5.0", 5);
    s.bandEdge = P().GetInt(kSlicing, L"BandEdge", 0);

    analysisMode = P().GetInt(kPane, L"Mode", 0);
    if (analysisMode != 0 && analysisMode != 1) analysisMode = 0;
    SaveSlicingDefaults(s, analysisMode);
    return s;
}

void SaveSlicingDefaults(const SlicingParams& s, int32_t analysisMode) {
    P().WriteInt(kSlicing, L"Layers", s.layers);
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
    PlanParams p;
    p.strMainPenNo = ReadPen(L"strMainPenNo", L"MainPenNo", 1);
    p.cleanEnabled = P().GetInt(kPlan, L"CleanEnabled", 0) != 0;
    p.cleanInterval = P().GetInt(kPlan, L"CleanInterval", 5);
    p.cleanZOffset = ReadProfileNumber(kPlan, L"CleanZOffset", 0);
    p.cleanLastLayer = P().GetInt(kPlan, L"CleanLastLayer", 1) != 0;
    p.strCleanPenNo = ReadPen(L"strCleanPenNo", L"CleanPenNo", 2);
    p.finishMode = P().GetInt(kPlan, L"FinishMode", 0);
    p.strFinishPenNo = ReadPen(L"strFinishPenNo", L"FinishPenNo", 3);
    p.finishCount = P().GetInt(kPlan, L"FinishCount", 1);
    p.polishZMode = P().GetInt(kPlan, L"PolishZMode", 0);
    p.polishZ = ReadProfileNumber(kPlan, L"PolishZ", 0);
    p.polishSpacing = ReadProfileNumber(kPlan, L"PolishSpacing", 0.005);
    p.polishAngle = ReadProfileNumber(kPlan, L"PolishAngle", 45);
    p.polishAngleStep = ReadProfileNumber(kPlan, L"PolishAngleStep", 90);
    p.polishBidirectional = P().GetInt(kPlan, L"PolishBidir", 1) != 0;
    p.polishStep = ReadProfileNumber(kPlan, L"PolishStep", 0.5);
    p.polishJitter = ReadProfileNumber(kPlan, L"PolishJitter", 0);
    SavePlanDefaults(p);
    return p;
}

void SavePlanDefaults(const PlanParams& p) {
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

void SaveDotDensity(double dotDensity) {
    WriteNumber(kSlicing, L"DotDensity", "%.6g", dotDensity);
}

}  // namespace settings
