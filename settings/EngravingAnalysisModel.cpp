/*
 * Holds the settings of an engraving run, turns them into driver parameters and carries one run
 * from its checks to its result. Init reads the profile first and then lets the part's recipe
 * overwrite the same fields. Generate checks the part and the layers, records the start, and calls
 * the driver for the texture or the 3D forming mode, chosen by analysisMode. The outcome travels
 * in a DriverRun from RunDriver to EndUnfinishedRun and, if the run got through, to FinishRun. A
 * run that wrote layers into a folder is remembered in hasResult, dirty and the last* fields, so a
 * later press can reopen it without cutting again. The free functions parse field text and draw
 * the depth preview.
 */
#include "settings/EngravingAnalysisModel.h"

#include <Bnd_Box.hxx>
#include <Standard_Failure.hxx>
#include <omp.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cwctype>
#include <filesystem>
#include <new>
#include <stdexcept>
#include <system_error>

#include "document/DepthGrid.h"
#include "document/OrvoVuvezaDoc.h"
#include "document/SceneModel.h"
#include "document/SceneNode.h"
#include "document/ShapeBoxCache.h"
#include "engraving/toolkit/BandLayout.h"
#include "engraving/toolkit/DxfTextBuffer.h"
#include "engraving/toolkit/LayerCount.h"
#include "log/OrvoLogService.h"
#include "log/ResString.h"
#include "platform/Number.h"
#include "platform/Paths.h"
#include "platform/Profile.h"
#include "platform/Prompt.h"
#include "platform/WinFormat.h"
#include "settings/EngravingDefaults.h"
#include "settings/EngravingRows.h"
#include "settings/FormingDepth.h"

namespace settings {

namespace {

constexpr const wchar_t* kSection = L"EngravingSettings";

plat::Profile& AnalysisProfile() {
    return plat::Profile::Instance();
}

// The arguments must match the placeholders of the resource text in order and type, so callers
// cast counts to int32_t and pass strings as c_str(). A c_str() of a temporary is good here, as
// the temporary lives until the whole call has ended.
template <typename... A>
std::wstring AnalysisFmt(uint32_t id, A... args) {
    return plat::FormatWin(LoadResString(id), args...);
}

void Op(bool ok, const std::wstring& msg, const std::string& params = "{}") {
    OrvoLogService::Instance().Op("Engraving", "Generate", ok, msg.c_str(), params.c_str());
}

double Num(const wchar_t* key, double def) {
    return ReadProfileNumber(kSection, key, def);
}

// Ten significant digits: 0.05 is stored as "0.05", without the tail of its binary form, and a
// value with more digits is rounded when saved.
void WriteNum(const wchar_t* key, double v) {
    AnalysisProfile().WriteString(kSection, key, FormatG("%.10g", v));
}

// A double to int, clamped to the int range (NaN gives 0).
int32_t ClampToInt(double v) {
    // NaN is the one value not equal to itself. It has to be caught first, because both range
    // tests below are false for it and the cast would then be undefined.
    if (!(v == v)) return 0;
    if (v >= static_cast<double>(INT32_MAX)) return INT32_MAX;
    if (v <= static_cast<double>(INT32_MIN)) return INT32_MIN;
    return static_cast<int32_t>(v);
}

bool AnalysisEndsWithSeparator(const std::wstring& s) {
    return !s.empty() && (s.back() == L'\\' || s.back() == L'/');
}

// The folder must already end in a separator, since the file name is simply appended. An empty
// folder is skipped, or the file would be looked for in the current directory. The error code
// keeps a failed removal from throwing in the middle of error handling.
void RemoveMeta(const std::wstring& folder) {
    if (folder.empty()) return;
    std::error_code ec;
    std::filesystem::remove(plat::ToPath(folder + L"engraving_meta.json"), ec);
}

// "%d" of a translated format as "%.0f", for counts kept in double.
std::wstring CountsAsDouble(std::wstring fmt) {
    // The search goes on 4 characters later, the length of "%.0f", so it resumes behind the text
    // just put in. "%d x %d" becomes "%.0f x %.0f"; a form with a width such as "%3d" is not
    // matched.
    for (size_t at = fmt.find(L"%d"); at != std::wstring::npos; at = fmt.find(L"%d", at + 4))
        fmt.replace(at, 2, L"%.0f");
    return fmt;
}

}  // namespace

// Both arrays must hold exactly width times height cells, because BuildDepthPreview indexes them
// with no further check. The product is formed in size_t so that two large int sizes do not
// overflow.
bool DepthGridUsable(const DepthGrid& g) {
    if (g.width < 1 || g.height < 1) return false;
    const size_t cells = static_cast<size_t>(g.width) * static_cast<size_t>(g.height);
    return g.grey.size() == cells && g.heights.size() == cells;
}

// An unusable grid gives the default image. Otherwise every step-th cell of every step-th row
// becomes one pixel, with no averaging, so detail finer than the step can vanish from the picture.
DepthPreviewImage BuildDepthPreview(const DepthGrid& g, int darkMode) {
    DepthPreviewImage img;
    if (!DepthGridUsable(g)) return img;
    // Sampled so that the picture stays within kMaxPreviewPixels; sizes and
    // the row stride in 64-bit.
    int64_t step = 1;
    // The divisions round up. A width of 1000 at step 3 gives (1000 + 2) / 3 = 334 samples, the
    // last at column 333 * 3 = 999, which is still inside the grid.
    while ((int64_t(g.width) + step - 1) / step * ((int64_t(g.height) + step - 1) / step) >
           DepthPreviewImage::kMaxPreviewPixels)
        ++step;
    const int64_t w = (int64_t(g.width) + step - 1) / step;
    const int64_t h = (int64_t(g.height) + step - 1) / step;
    // Each row is padded to a multiple of 4 bytes: 5 pixels take 15 bytes, and (15 + 3) & ~3 gives
    // a stride of 16. Rows must therefore be reached through the stride and not through 3 * width.
    const size_t stride = static_cast<size_t>((3 * w + 3) & ~int64_t(3));
    img.bgr.assign(stride * static_cast<size_t>(h), 0);
    img.width = static_cast<int32_t>(w);
    img.height = static_cast<int32_t>(h);
    img.stride = stride;
    img.step = static_cast<int32_t>(step);
    for (int64_t y = 0; y < h; ++y) {
        uint8_t* row = img.bgr.data() + static_cast<size_t>(y) * stride;
        const size_t srcRow = static_cast<size_t>(y * step) * static_cast<size_t>(g.width);
        for (int64_t x = 0; x < w; ++x) {
            const size_t i = srcRow + static_cast<size_t>(x * step);
            uint8_t* px = row + 3 * x;
            // Cells without a height get a fixed reddish colour, in blue, green, red order, so
            // they can't be mistaken for a grey level.
            if (g.heights[i] == EmptyHeight) {
                px[0] = 60;
                px[1] = 80;
                px[2] = 200;
            } else {
                // Only darkMode 1 shows the stored grey as it is; other values show its inverse,
                // so 200 is drawn as 55.
                const uint8_t grey = darkMode == 1 ? g.grey[i] : uint8_t(255 - g.grey[i]);
                px[0] = px[1] = px[2] = grey;
            }
        }
    }
    return img;
}

// Takes a whole field: spaces around the number are ignored, but an empty text, a lone sign or any
// other character gives false and leaves out untouched.
bool ParseIntField(const std::wstring& text, int32_t& out) {
    size_t i = 0, n = text.size();
    while (i < n && std::iswspace(text[i])) ++i;
    while (n > i && std::iswspace(text[n - 1])) --n;
    bool negative = false;
    if (i < n && (text[i] == L'+' || text[i] == L'-')) negative = text[i++] == L'-';
    if (i >= n) return false;
    int64_t v = 0;
    for (; i < n; ++i) {
        if (text[i] < L'0' || text[i] > L'9') return false;
        // Digits stop being added once v reaches 2^40, yet are still checked. That is far past the
        // int range, so the clamp below gives the right limit, and v can't overflow 64 bits
        // however long the text is: "99999999999999" ends as 2147483647.
        if (v < int64_t(1) << 40) v = v * 10 + (text[i] - L'0');
    }
    out = ClampToInt(static_cast<double>(negative ? -v : v));
    return true;
}

bool ParseNumberField(const std::wstring& text, double& out) {
    size_t i = 0, n = text.size();
    while (i < n && std::iswspace(text[i])) ++i;
    while (n > i && std::iswspace(text[n - 1])) --n;
    if (i >= n) return false;
    const std::wstring core = text.substr(i, n - i);
    // The whole text must be the number ("1e" or "2mm" are refused).
    size_t used = 0;
    const double v = plat::ParseDouble(std::wstring_view(core), &used);
    // Infinity and NaN are refused as well, so a caller that gets true has a finite number. On
    // false, out keeps its old value.
    if (used != core.size() || !std::isfinite(v)) return false;
    out = v;
    return true;
}

// Unlike ParseIntField this one can't fail: it reads as far as the digits go and ignores the rest.
// "12 mm" gives 12 and "abc" gives 0, which suits text that is still being typed.
int32_t LeadingInt(const std::wstring& text) {
    size_t i = 0;
    while (i < text.size() && std::iswspace(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) negative = text[i++] == L'-';
    int64_t v = 0;
    for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i)
        if (v < int64_t(1) << 40) v = v * 10 + (text[i] - L'0');
    return ClampToInt(static_cast<double>(negative ? -v : v));
}

EngravingAnalysisModel::EngravingAnalysisModel() : dxf_(std::make_unique<DxfTextBuffer>()) {}
EngravingAnalysisModel::~EngravingAnalysisModel() = default;

// The order matters: the recipe overwrites what the profile gave, and a forced mode has the last
// word on analysisMode. If the node's Z values are both 0, TakeZRangeFromBox may fill them later.
void EngravingAnalysisModel::Init() {
    LoadSettings();
    PresetFromRecipe();
    if (node) {
        zTop = node->zTop;
        zBottom = node->zBottom;
    }
    if (modeForced) analysisMode = forcedMode;
    DefaultFolderFromNode();
}

// A key missing from the profile gets the default given here. Values out of range are then
// replaced; the band shifts, overlap and jitter are also corrected in the profile at once, the
// others only in memory until SaveSettings runs.
void EngravingAnalysisModel::LoadSettings() {
    const plat::Profile::WriteBatch batch(AnalysisProfile());
    layers = AnalysisProfile().GetInt(kSection, L"Layers", 16);
    layerH = Num(L"LayerH", 0.05);
    darkMode = AnalysisProfile().GetInt(kSection, L"DarkMode", 0);
    zMode = AnalysisProfile().GetInt(kSection, L"ZMode", 0);
    hatchCount = AnalysisProfile().GetInt(kSection, L"HatchCount", 1);
    hatchAngle = Num(L"HatchAngle", 0);
    hatchSpacing = Num(L"HatchSpacing", 0.02);
    hatchIncAng = Num(L"HatchIncAng", 33);
    hatchMinLen = Num(L"HatchMinLen", 0.1);
    hatchStep = Num(L"HatchStep", 0.3);
    bandScanW = Num(L"BandScanW", 100);
    bandScanH = Num(L"BandScanH", 100);
    bandShiftX = Num(L"BandShiftX", 0.35);
    bandShiftY = Num(L"BandShiftY", 0.35);
    bandOverlap = Num(L"BandOverlap", 0.04);
    bandJitter = Num(L"BandJitter", 5.0);
    bandEdge = AnalysisProfile().GetInt(kSection, L"BandEdge", 0);
    partMode = AnalysisProfile().GetInt(kSection, L"PartMode", 0);
    voronoiN = AnalysisProfile().GetInt(kSection, L"VoronoiN", 0);
    lloydIter = AnalysisProfile().GetInt(kSection, L"LloydIter", 30);
    voronoiSort = AnalysisProfile().GetInt(kSection, L"VoronoiSort", 0);
    dotEnable = AnalysisProfile().GetInt(kSection, L"DotEnable", 0);
    dotLayers = AnalysisProfile().GetInt(kSection, L"DotLayers", 16);
    dotCount = AnalysisProfile().GetInt(kSection, L"DotCount", 10000);
    dotRmin = Num(L"DotRmin", 0);
    dotRminAuto = AnalysisProfile().GetInt(kSection, L"DotRminAuto", 1);

    if (bandShiftX < 0 || bandShiftX > 0.5) {
        bandShiftX = 0.35;
        AnalysisProfile().WriteString(kSection, L"BandShiftX", L"0.35");
    }
    if (bandShiftY < 0 || bandShiftY > 0.5) {
        bandShiftY = 0.35;
        AnalysisProfile().WriteString(kSection, L"BandShiftY", L"0.35");
    }
    // The operator is told of this change, and the default is written back so that the same stored
    // value does not bring up the message at the next load.
    if (bandOverlap < 0 || bandOverlap > 100) {
        plat::MessageBox(Str(45066), plat::MB_ICONWARNING);
        bandOverlap = 0.04;
        AnalysisProfile().WriteString(kSection, L"BandOverlap", L"0.04");
    }
    if (bandJitter > 100) {
        plat::MessageBox(Str(45067), plat::MB_ICONWARNING);
        bandJitter = 5.0;
        AnalysisProfile().WriteString(kSection, L"BandJitter", L"5.0");
    } else if (bandJitter < 0.1) {
        bandJitter = 5.0;
        AnalysisProfile().WriteString(kSection, L"BandJitter", L"5.0");
    }
    if (partMode != 0 && partMode != 1) partMode = 0;
    if (voronoiN < 0 || voronoiN > 64) voronoiN = 0;
    if (lloydIter < 5 || lloydIter > 100) lloydIter = 30;
    if (voronoiSort != 0 && voronoiSort != 1) voronoiSort = 0;
    if (dotLayers < 1) dotLayers = 1;
    if (dotCount < 1) dotCount = 1;
    if (dotRmin < 0) dotRmin = 0;
}

// Keys and value kinds mirror LoadSettings one for one, so a new setting has to be added in both.
// The fields are written as they stand; the limits that CollectParams applies do not show up in
// the profile.
void EngravingAnalysisModel::SaveSettings() const {
    const plat::Profile::WriteBatch batch(AnalysisProfile());
    AnalysisProfile().WriteInt(kSection, L"Layers", layers);
    WriteNum(L"LayerH", layerH);
    AnalysisProfile().WriteInt(kSection, L"DarkMode", darkMode);
    AnalysisProfile().WriteInt(kSection, L"ZMode", zMode);
    AnalysisProfile().WriteInt(kSection, L"HatchCount", hatchCount);
    WriteNum(L"HatchAngle", hatchAngle);
    WriteNum(L"HatchSpacing", hatchSpacing);
    WriteNum(L"HatchIncAng", hatchIncAng);
    WriteNum(L"HatchMinLen", hatchMinLen);
    WriteNum(L"HatchStep", hatchStep);
    WriteNum(L"BandScanW", bandScanW);
    WriteNum(L"BandScanH", bandScanH);
    WriteNum(L"BandShiftX", bandShiftX);
    WriteNum(L"BandShiftY", bandShiftY);
    WriteNum(L"BandOverlap", bandOverlap);
    WriteNum(L"BandJitter", bandJitter);
    AnalysisProfile().WriteInt(kSection, L"BandEdge", bandEdge);
    AnalysisProfile().WriteInt(kSection, L"PartMode", partMode);
    AnalysisProfile().WriteInt(kSection, L"VoronoiN", voronoiN);
    AnalysisProfile().WriteInt(kSection, L"LloydIter", lloydIter);
    AnalysisProfile().WriteInt(kSection, L"VoronoiSort", voronoiSort);
    AnalysisProfile().WriteInt(kSection, L"DotEnable", dotEnable);
    AnalysisProfile().WriteInt(kSection, L"DotLayers", dotLayers);
    AnalysisProfile().WriteInt(kSection, L"DotCount", dotCount);
    WriteNum(L"DotRmin", dotRmin);
    AnalysisProfile().WriteInt(kSection, L"DotRminAuto", dotRminAuto);
}

// A part without a recipe id keeps the profile's values. An id that is not found falls back to the
// recipe "default", and if that is missing too, nothing changes. Only the fields are set here; the
// profile follows when SaveSettings runs.
void EngravingAnalysisModel::PresetFromRecipe() {
    if (!scene || !node || node->mfgRecipeId.empty()) return;
    const RecipeRecord* r = scene->recipes.Find(node->mfgRecipeId);
    if (!r) r = scene->recipes.Find(L"default");
    if (!r) return;
    const SlicingParams& s = r->slicing;
    const PlanParams& p = r->plan;
    layers = s.layers;
    // The recipe keeps a float: its shortest decimal form, so the field shows
    // 0.05 and not 0.0500000007.
    layerH = std::strtod(plat::CFormat("%.7g", static_cast<double>(s.layerH)).c_str(), nullptr);
    darkMode = s.darkModeAdditive ? 0 : 1;
    zMode = s.zByLayer ? 1 : 0;
    hatchCount = s.hatchCount;
    hatchAngle = s.hatchAngle;
    hatchSpacing = s.hatchSpacing;
    // Index 0 stands for back and forth; CollectParams turns it into the driver's 1.
    hatchDirIndex = s.hatchBidirectional ? 0 : 1;
    hatchIncAng = s.hatchIncAng;
    hatchMinLen = s.hatchMinLen;
    hatchStep = s.hatchStep;
    dotEnable = p.finishMode == 2 ? 1 : 0;
    dotLayers = dotEnable ? p.finishCount : 1;
    // The recipe holds a density and the field a count, so the density is multiplied by a 100 by
    // 100 area, the same size UpdateDotRmin assumes without a grid. A density of 0.5 gives 5000
    // dots; one of practically zero gives 10000.
    dotCount = s.dotDensity > 1e-9 ? ClampToInt(s.dotDensity * 100 * 100) : 10000;
    dotRmin = 0;
    dotRminAuto = 1;
    bandScanW = s.bandScanW;
    bandScanH = s.bandScanH;
    partMode = s.voronoiEnabled ? 1 : 0;
    voronoiN = 0;
    lloydIter = 30;
    voronoiSort = s.voronoiSort;
    bandShiftX = s.bandShiftX;
    bandShiftY = s.bandShiftY;
    bandOverlap = s.bandOverlap;
    bandJitter = s.bandJitter;
    bandEdge = s.bandEdge;

    // Recipe values have not been through the checks of LoadSettings, so the ones below are put
    // right again here.
    if (layers <= 0) layers = 1;
    if (layerH <= 0) layerH = 0.05;
    if (bandShiftX < 0 || bandShiftX > 0.5) bandShiftX = 0.35;
    if (bandShiftY < 0 || bandShiftY > 0.5) bandShiftY = 0.35;
    if (dotLayers <= 0) dotLayers = 1;
    if (dotCount <= 0) dotCount = 1;
}

void EngravingAnalysisModel::DefaultFolderFromNode() {
    if (!node) return;
    // The object's own texture path goes before the general one.
    const std::wstring& path = !node->texture.objTexturePath.empty() ? node->texture.objTexturePath
                                                                     : node->texture.texturePath;
    if (path.empty()) return;
    const size_t sep = path.find_last_of(L"\\/");
    // The separator is kept: "D:/parts/a.png" gives "D:/parts/". A bare file name has no folder to
    // offer and leaves outputFolder as it was.
    if (sep != std::wstring::npos) outputFolder = path.substr(0, sep + 1);
}

// The count stays a double so that one past the int range can still be shown and refused with its
// true size. A layer height of practically zero is replaced by 0.05, since the count depends on
// dividing by it.
double EngravingAnalysisModel::FormingLayerCount() const {
    return LayersCoveringRange(zTop - zBottom, layerH <= 1e-6 ? 0.05 : layerH);
}

// Brings the fields into the form the driver gets without changing them, so the dialog and the
// profile keep what was entered.
EngravingParams EngravingAnalysisModel::CollectParams() const {
    EngravingParams p;
    // In 3D forming the layer field is disabled and 1464 shows the count of
    // the Z range; the driver cuts exactly the count it is given, so it gets
    // that one (a stale field value would cut past the bottom or stop short).
    // A count past 32 bits is not handed on clamped: Generate refuses it.
    const double forming = FormingLayerCount();
    p.layers = analysisMode != 1              ? layers
               : forming <= double(INT32_MAX) ? static_cast<int32_t>(forming)
                                              : 0;
    p.layerH = static_cast<float>(layerH);
    p.machineMode = darkMode != 0 ? 1 : 0;
    p.zByLayer = zMode != 0;
    p.hatchCount = std::max(1, hatchCount);
    p.hatchAngle = hatchAngle;
    p.hatchSpacing = hatchSpacing <= 1e-6 ? 0.1 : hatchSpacing;
    p.hatchMinLen = hatchMinLen <= 0 ? 0.0 : hatchMinLen;
    p.hatchStep = hatchStep <= 1e-6 ? 0.5 : hatchStep;
    p.hatchIncAng = hatchIncAng;
    p.folder = outputFolder;
    p.bandScanW = bandScanW;
    p.bandScanH = bandScanH;
    p.bandShiftX = bandShiftX;
    p.bandShiftY = bandShiftY;
    p.bandOverlap = bandOverlap;
    p.bandJitter = bandJitter;
    p.bandEdge = bandEdge;
    p.voronoiEnabled = partMode == 1;
    // A count below 1 is passed as 0, meaning that no fixed number was chosen; BandSummary
    // estimates one itself in that case.
    p.voronoiNRegions = voronoiN < 1 ? 0 : std::min(voronoiN, 64);
    // Keeps the value within 5 to 100: 3 becomes 5 and 250 becomes 100.
    p.voronoiLloydIter = lloydIter < 6 ? 5 : std::min(lloydIter, 100);
    // With a constant seed, two runs with the same fields do not differ through the seed.
    p.voronoiSeed = 42;
    p.voronoiSort = voronoiSort == 1 ? 1 : 0;
    p.dotEnabled = dotEnable != 0;
    p.dotLayers = dotLayers < 2 ? 1 : dotLayers;
    // The density is left at 0 and the count is at least 1, so the count alone describes the dots.
    p.dotDensity = 0;
    p.dotCount = dotCount < 2 ? 1 : dotCount;
    // In automatic mode the driver gets 0 and not the figure UpdateDotRmin puts into dotRmin,
    // which serves the display.
    p.dotRmin = dotRminAuto ? 0.0 : (dotRmin > 0 ? dotRmin : 0.0);
    p.sliceMode = analysisMode == 1 ? 1 : 0;
    p.hatchDir = hatchDirIndex == 1 ? 0 : 1;  // the driver's 1 is back and forth
    p.zTop = zTop;
    p.zBottom = zBottom;
    return p;
}

// A count past the int range can't go through an integer placeholder, so it uses a second text
// that takes the digits as a string.
std::wstring EngravingAnalysisModel::LayerCountText() const {
    const double n = FormingLayerCount();
    if (n <= double(INT32_MAX)) return AnalysisFmt(45035, zTop - zBottom, static_cast<int32_t>(n));
    return AnalysisFmt(46920, zTop - zBottom, LayerCountDigits(n).c_str());
}

// Works on the raw field text, so it can follow the typing: "16" and "0.05" give 0.8. As long as
// either value is not positive, a dash is returned.
std::wstring EngravingAnalysisModel::DepthText(const std::wstring& layersText,
                                               const std::wstring& layerHText) {
    const int32_t n = LeadingInt(layersText);
    double h = 0;
    if (!ParseLeadingDouble(layerHText, h)) h = 0;
    if (n > 0 && h > 0) return AnalysisFmt(45065, n * h, n, h);
    return L"—";
}

std::wstring EngravingAnalysisModel::BandSummary() const {
    if (!node || !DepthGridUsable(node->depthGrid)) return Str(45025);
    const double W = node->depthGrid.sizeX, H = node->depthGrid.sizeY;
    const bool noShape = node->shape.IsNull();
    if (partMode == 1) {
        double n = voronoiN;
        if (n < 1) {
            // The estimate is the part's area over the area of one scan field, rounded up: 250 by
            // 120 with fields of 100 by 100 gives 30000 / 10000 = 3 regions. A scan size near zero
            // would blow up the division, so the plain area is used then.
            n = (bandScanW <= 1e-6 || bandScanH <= 1e-6)
                    ? W * H
                    : std::ceil(W * H / (bandScanW * bandScanH));
            if (!(n <= 16384)) n = 16384;  // NaN too
            if (n < 1) n = 1;
        }
        const int32_t regions = static_cast<int32_t>(n);
        const std::wstring warn = regions > 2000 ? Str(45027) : std::wstring();
        return noShape ? AnalysisFmt(45028, regions, lloydIter, warn.c_str())
                       : AnalysisFmt(45026, regions, warn.c_str());
    }
    // This layout only serves to count: the grid, the cell sizes and the refusal are all that is
    // read back, so overlap and jitter are set to constants and not to the fields.
    BandLayout layout;
    layout.enabled = true;
    layout.overlap = 0.04;
    layout.jitter = 5;
    layout.scanW = bandScanW;
    layout.scanH = bandScanH;
    // The shift is held between 0 and 0.5 for the layout, so 0.7 counts as 0.5. The raw field is
    // tested again further down, so that the operator is still warned about it.
    layout.shiftXRatio = std::min(bandShiftX, 0.5) > 0 ? std::min(bandShiftX, 0.5) : 0.0;
    layout.shiftYRatio = std::min(bandShiftY, 0.5) > 0 ? std::min(bandShiftY, 0.5) : 0.0;
    layout.SetArea(W, H);
    // A layout past the tiling caps has no grid: its counts are worked out
    // here in double, as SetArea does, so the operator sees how far off it is.
    double cols = layout.cols, rows = layout.rows;
    double cellW = layout.cellW, cellH = layout.cellH;
    if (layout.refused) {
        // A width of 250 with scan fields of 100 gives 3 columns of 83.33 each: the cells shrink
        // to fit the part evenly, and there is at least one.
        cols = std::max(1.0, std::ceil(W / bandScanW));
        rows = std::max(1.0, std::ceil(H / bandScanH));
        cellW = W / cols;
        cellH = H / rows;
    }
    if (!layout.refused && layout.cols == 1 && layout.rows == 1)
        return Str(noShape ? 45030 : 45029);
    const bool badShift = bandShiftX < 0 || bandShiftX > 0.5 || bandShiftY < 0 || bandShiftY > 0.5;
    const std::wstring shiftWarn = badShift ? Str(45032) : std::wstring();
    const std::wstring countWarn =
        layout.refused || cols * rows > 400 ? Str(45033) : std::wstring();
    if (layout.refused) {
        // The counts are doubles on this path, so the integer placeholders of the text must be
        // converted first; a double passed to "%d" would not be read correctly.
        if (noShape)
            return plat::FormatWin(CountsAsDouble(Str(45034)).c_str(), cols, rows, cellW, cellH,
                                   shiftWarn.c_str(), countWarn.c_str());
        return plat::FormatWin(CountsAsDouble(Str(45031)).c_str(), cols, rows, cols * rows,
                               shiftWarn.c_str(), countWarn.c_str());
    }
    if (noShape)
        return AnalysisFmt(45034, layout.cols, layout.rows, cellW, cellH, shiftWarn.c_str(),
                           countWarn.c_str());
    const int64_t total = int64_t(layout.cols) * int64_t(layout.rows);  // <= kMaxCells
    return AnalysisFmt(45031, layout.cols, layout.rows, static_cast<int32_t>(total),
                       shiftWarn.c_str(), countWarn.c_str());
}

// Gives the text for the field, or an empty string when the operator sets the value by hand and
// nothing is to be replaced.
std::wstring EngravingAnalysisModel::UpdateDotRmin() {
    if (!dotRminAuto) return {};
    double W = 100, H = 100;
    if (node && DepthGridUsable(node->depthGrid)) {
        W = node->depthGrid.sizeX;
        H = node->depthGrid.sizeY;
    }
    // The spacing follows from the area per dot: 100 by 100 with 10000 dots gives sqrt(2), about
    // 1.414. The lower limit of 1 keeps a count of 0 from dividing by zero.
    dotRmin = std::sqrt(2 * W * H / std::max(1, dotCount));
    return plat::FormatWin(L"%.3f", dotRmin);
}

// Fills the Z range from the part's box only in 3D forming and only while both values are 0, which
// counts as not set, so an entered range is not overwritten. True means that the fields have
// changed.
bool EngravingAnalysisModel::TakeZRangeFromBox() {
    if (analysisMode != 1 || !node || node->shape.IsNull() || zTop != 0 || zBottom != 0)
        return false;
    try {
        const Bnd_Box world = PartBoundingBox(*node);
        // Reading the limits of a void box throws in Open CASCADE, so this is tested first.
        if (world.IsVoid()) return false;
        double x0, y0, z0, x1, y1, z1;
        world.Get(x0, y0, z0, x1, y1, z1);
        zTop = z1;
        zBottom = z0;
        return true;
    } catch (const Standard_Failure&) {
        return false;
    }
}

DepthPreviewImage EngravingAnalysisModel::Preview() const {
    if (!node) return {};
    return BuildDepthPreview(node->depthGrid, darkMode);
}

void EngravingAnalysisModel::OpenRunDialog(IAnalysisRunnerHost& host, const std::wstring& folder,
                                           int32_t layerCount, int32_t passes) const {
    LayerPreviewRequest r;
    r.folder = folder;
    r.layerCount = layerCount;
    r.passCount = passes;
    host.OpenLayerPreview(r);
}

// One driver call: the slice mode it ran in, its result (layers written;
// -4 cancelled), its warning and the exception it ended with, if any.
struct EngravingAnalysisModel::DriverRun {
    bool forming = false;
    std::atomic<bool> cancel{false};  // raised by the progress window's Cancel
    double start = 0;                 // seconds, omp_get_wtime
    // Stays at -1 when the driver throws before it returns, which is why failure has to be looked
    // at before this value.
    int32_t result = -1;
    std::wstring warning;
    enum { kNone, kMemory, kError, kUnknown } failure = kNone;
    std::string what;
};

GenerateEnd EngravingAnalysisModel::Generate(IGenerateWindows& windows, IAnalysisDriver& driver,
                                             IAnalysisRunnerHost& host) {
    if (!windows.ReadControls() || !PartCanGenerate()) return GenerateEnd::Refused;
    DriverRun run;  // here, so its cancel flag outlives the progress window
    run.forming = analysisMode == 1;
    // An unchanged result is only shown again. The dot layers are added to the count because the
    // preview covers both: 100 layers and 16 dot layers open as 116.
    if (hasResult && !dirty) {
        if (lastLayers > 0 && !lastFolder.empty())
            OpenRunDialog(host, lastFolder, lastLayers + lastDotLayers, lastPassCount);
        return GenerateEnd::Reopened;
    }
    if (!windows.ReadControls()) return GenerateEnd::Refused;
    EngravingParams params = CollectParams();
    if (!LayersCanGenerate(params, run.forming)) return GenerateEnd::Refused;
    if (run.forming && !FormingLayersCanBeCut()) return GenerateEnd::Refused;
    if (run.forming && !FormingLayersStayInPart(params)) return GenerateEnd::Declined;
    // From here on the settings are saved and the start is in the journal, so the checks that end
    // in Refused all stand above.
    PrepareRecord(params, host);
    if (!run.forming && !driver.MemPrecheck(node, params)) return GenerateEnd::Declined;
    RunDriver(windows, driver, params, run);
    // This must come before FinishRun, which would otherwise report a cancelled or failed run as
    // finished.
    if (const std::optional<GenerateEnd> end = EndUnfinishedRun(windows, run, params.folder))
        return *end;
    return FinishRun(windows, host, params, run);
}

// A part, and the data its mode cuts: a depth grid or a picture on a shape
// (texture), a shape (3D forming).
bool EngravingAnalysisModel::PartCanGenerate() const {
    // The steps after this one, such as PrepareRecord, use node without testing it, so they rely
    // on this check.
    if (!node) {
        Op(false, Str(41032));
        plat::MessageBox(Str(45055), plat::MB_ICONWARNING);
        return false;
    }
    if (analysisMode != 1) {
        const bool textured =
            !node->shape.IsNull() && node->texture.enabled && !node->texture.texturePath.empty();
        if (!DepthGridUsable(node->depthGrid) && !textured) {
            Op(false, Str(41033));
            plat::MessageBox(Str(45056), plat::MB_ICONWARNING);
            return false;
        }
    } else if (node->shape.IsNull()) {
        Op(false, Str(41034));
        plat::MessageBox(Str(45057), plat::MB_ICONWARNING);
        return false;
    }
    return true;
}

bool EngravingAnalysisModel::LayersCanGenerate(const EngravingParams& params, bool forming) {
    // The layer count is not tested in forming: CollectParams sets it to 0 when the range needs
    // more layers than an int holds, and FormingLayersCanBeCut then reports that with its own
    // message.
    if (forming) {
        if (params.layerH <= 0) {
            plat::MessageBox(Str(45059), plat::MB_ICONWARNING);
            return false;
        }
        if (params.zBottom >= params.zTop) {
            plat::MessageBox(Str(45060), plat::MB_ICONWARNING);
            return false;
        }
    } else if (params.layers <= 0 || params.layerH <= 0) {
        plat::MessageBox(Str(45058), plat::MB_ICONWARNING);
        return false;
    }
    return true;
}

// A Z range whose layers a run cannot count is refused with the whole
// count, before any record or output: handed on clamped, the run would cut,
// estimate and name a count that is not the range's.
bool EngravingAnalysisModel::FormingLayersCanBeCut() const {
    const double n = FormingLayerCount();
    if (n <= double(INT32_MAX)) return true;
    // Names the same replacement height of 0.05 that FormingLayerCount uses, so that the range,
    // height and count in the message agree.
    plat::MessageBox(AnalysisFmt(46922, zTop - zBottom, layerH <= 1e-6 ? 0.05 : layerH,
                                 LayerCountDigits(n).c_str()),
                     plat::MB_ICONWARNING);
    return false;
}

// A removal run whose layers go on under the part's bottom (or the Z
// bottom) clears the whole stock there: the operator goes on or stops.
bool EngravingAnalysisModel::FormingLayersStayInPart(const EngravingParams& params) const {
    PartZExtent part;
    if (node && !node->shape.IsNull()) {
        try {
            Bnd_Box box;
            // The box is taken in the shape's own coordinates and then moved by the part's
            // transform, because the Z range is compared with where the part stands in the scene.
            ShapeBoundingBoxCached(node->shape, box);
            const Bnd_Box world = TransformBox(box, node->transform);
            if (!world.IsVoid()) {
                double x0, y0, x1, y1;
                world.Get(x0, y0, part.bottom, x1, y1, part.top);
                part.known = true;
            }
        } catch (const Standard_Failure&) {
            // Drops anything filled in halfway. The extent then counts as unknown, just as for a
            // part with no shape or a void box.
            part = PartZExtent{};
        }
    }
    return ConfirmFormingDepth(FormingDepthOf(params, part));
}

// The folder as a directory, the record's source and fingerprint; the start
// is journalled and the settings saved before the run.
void EngravingAnalysisModel::PrepareRecord(EngravingParams& params, IAnalysisRunnerHost& host) {
    // RemoveMeta appends the file name directly and depends on this separator. Only the parameters
    // are changed; outputFolder stays as entered.
    if (!params.folder.empty() && !AnalysisEndsWithSeparator(params.folder)) params.folder += L'/';
    if (scene) {
        COrvoVuvezaDoc* doc = host.ActiveDocument();
        params.source = BuildSourceIdentity(*scene, doc ? doc->GetPathName() : std::wstring(),
                                            doc ? doc->GetTitle() : std::wstring());
    }
    // Set after the block above, which replaces the whole source and would wipe out a hash stored
    // earlier.
    params.source.params_hash = params.MakeKey();
    Op(true,
       AnalysisFmt(41030, node->name.c_str(), params.layers, static_cast<double>(params.layerH)),
       params.ToJson(node->name));
    SaveSettings();
}

// The driver of the mode on this thread, behind the progress window. A
// driver error must not leave this handler: the progress window would stay
// up over a half-written folder and the program would end from an event
// handler. Every exception is mapped to an outcome here.
void EngravingAnalysisModel::RunDriver(IGenerateWindows& windows, IAnalysisDriver& driver,
                                       const EngravingParams& params, DriverRun& run) {
    windows.SetStatus(L"");
    // The button stays off until EndUnfinishedRun or FinishRun turns it on again, which they do on
    // each of their paths.
    windows.SetGenerateEnabled(false);
    const EngraveProgressFn progress = windows.OpenProgress(Str(45061), &run.cancel);
    run.start = omp_get_wtime();
    // Reset before each run, or FinishRun could announce a base plate layer left over from the run
    // before.
    basePlateLayer = -1;
    try {
        if (run.forming)
            run.result = driver.RunGeomBasePlate(node, params, dxf_.get(), progress, &run.cancel,
                                                 &basePlateLayer);
        else
            run.result = driver.RunTex(node, params, dxf_.get(), levelMask, cellBuffer, progress,
                                       run.warning, &run.cancel);
    } catch (const std::bad_alloc&) {
        run.failure = DriverRun::kMemory;
    } catch (const std::exception& e) {
        run.failure = DriverRun::kError;
        run.what = e.what();
    } catch (...) {
        run.failure = DriverRun::kUnknown;
    }
    windows.CloseProgress();
}

// A run that ran out of memory, failed or was cancelled leaves no meta file
// behind; nothing for a run that finished.
std::optional<GenerateEnd> EngravingAnalysisModel::EndUnfinishedRun(IGenerateWindows& windows,
                                                                    const DriverRun& run,
                                                                    const std::wstring& folder) {
    // The paths below leave hasResult and dirty alone. They are reached only when there was no
    // current result, so the next press runs the driver again instead of reopening old output.
    if (run.failure == DriverRun::kMemory) {
        RemoveMeta(folder);
        windows.SetGenerateEnabled(true);
        Op(false, Str(44191));
        plat::MessageBox(Str(44190), plat::MB_ICONERROR);
        return GenerateEnd::OutOfMemory;
    }
    if (run.failure != DriverRun::kNone) {
        const bool error = run.failure == DriverRun::kError;
        RemoveMeta(folder);
        windows.SetGenerateEnabled(true);
        Op(false, Str(error ? 41054 : 41055));
        // what() is narrow text, hence the "%S" in a wide format.
        const std::wstring dbg =
            error ? plat::FormatWin(L"runtime_error: %S", run.what.c_str()) : Str(45092);
        OrvoLogService::Instance().Debug("Engraving", "Exception", dbg.c_str(),
                                         "{\"loc\":\"EngravingAnalysisDlg.Generate\"}");
        plat::MessageBox(Str(run.forming ? 43168 : 43170), plat::MB_ICONERROR);
        return GenerateEnd::Exception;
    }
    // Only -4 is handled as an unfinished run. Other values, 0 and negative ones included, go on
    // to FinishRun, which keeps no result for them.
    if (run.result == -4) {
        RemoveMeta(folder);
        windows.SetGenerateEnabled(true);
        Op(false, Str(41053));
        return GenerateEnd::Cancelled;
    }
    return std::nullopt;
}

// The driver's notes, the result kept for a later press, the time taken,
// and the run dialog over the layers written.
GenerateEnd EngravingAnalysisModel::FinishRun(IGenerateWindows& windows, IAnalysisRunnerHost& host,
                                              const EngravingParams& params, const DriverRun& run) {
    // The layer is shown counted from 1 together with the one after it: 4 is announced as 5 and 6.
    // A value of -1 means that the driver named none.
    if (run.forming && basePlateLayer >= 0)
        plat::MessageBox(AnalysisFmt(45062, basePlateLayer + 1, basePlateLayer + 2),
                         plat::MB_ICONINFORMATION);
    if (run.result > 0 && !run.warning.empty()) plat::MessageBox(run.warning, plat::MB_ICONWARNING);
    windows.SetGenerateEnabled(true);
    const std::wstring& folder = params.folder;
    const int32_t passes = std::max(1, params.hatchCount);
    // Without a folder or a written layer there is nothing to reopen, so the earlier result fields
    // are left as they are.
    if (!folder.empty() && run.result > 0) {
        hasResult = true;
        dirty = false;
        lastFolder = folder;
        lastLayers = run.result;
        lastPassCount = passes;
        lastDotLayers = params.dotEnabled && (params.dotDensity > 1e-9 || params.dotCount > 0)
                            ? params.dotLayers
                            : 0;
    }
    windows.SetStatus(AnalysisFmt(45063, omp_get_wtime() - run.start, run.result, passes));
    // The condition is the same as above, so lastDotLayers and lastPassCount belong to this run
    // and not to an older one.
    if (!folder.empty() && run.result > 0)
        OpenRunDialog(host, folder, run.result + lastDotLayers, lastPassCount);
    return GenerateEnd::Finished;
}

}  // namespace settings
