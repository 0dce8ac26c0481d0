#pragma once
// The deep-engraving dialog without windows: its stored settings (section
// EngravingSettings, shared with the engraving pane), the preset from the
// part's recipe, the analysis record it builds, the texts of its summary
// fields, the grey preview of the part's depth grid, and Generate, which runs
// a driver on the calling (UI) thread and hands the result to the run dialog.
// The wx dialog holds one of these, mirrors its members into the controls and
// reaches its own windows through IGenerateWindows.
#if defined(wxVERSION_NUMBER) && defined(ORVO_CORE_BUILD)
#error "settings is a core library: no wx here"
#endif

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engraving/toolkit/EngraveProgress.h"
#include "engraving/toolkit/EngravingParams.h"
#include "settings/AnalysisRunner.h"

class SceneModel;
class DxfTextBuffer;
struct DepthGrid;
struct SceneNode;

namespace settings {

// A depth grid the preview and the texture generation can use: at least one
// cell and both its grey and height layers of width x height entries.
bool DepthGridUsable(const DepthGrid& g);

// The grey picture of a depth grid: top-down rows of 3 bytes per pixel (blue,
// green, red), each row padded to 4 bytes. Grids past kMaxPreviewPixels are
// sampled every `step` cells in both directions.
struct DepthPreviewImage {
    static constexpr int64_t kMaxPreviewPixels = int64_t(1) << 22;
    int32_t width = 0, height = 0;  // pixels
    size_t stride = 0;              // bytes per row
    int32_t step = 1;               // cells per pixel along each axis
    std::vector<uint8_t> bgr;       // stride * height bytes
    bool Empty() const { return width <= 0 || height <= 0; }
};
// Empty cells show brick red (200, 80, 60); the deep end is always bright:
// the grey as it is with darkMode 1, inverted with darkMode 0.
DepthPreviewImage BuildDepthPreview(const DepthGrid& g, int darkMode);

// An edit's text as the dialog reads it: an integer (optional sign, digits,
// surrounding blanks; clamped to the int range) or a number. False for
// anything else, the output then untouched.
bool ParseIntField(const std::wstring& text, int32_t& out);
bool ParseNumberField(const std::wstring& text, double& out);
// The leading integer of a text, 0 without one, clamped to the int range.
int32_t LeadingInt(const std::wstring& text);

// The windows Generate talks to; the defaults do nothing (no windows).
class IGenerateWindows {
public:
    virtual ~IGenerateWindows() = default;
    // Controls into the model; false (after telling the operator) stops.
    virtual bool ReadControls() { return true; }
    virtual void SetGenerateEnabled(bool /*enabled*/) {}
    virtual void SetStatus(const std::wstring& /*text*/) {}
    // Creates and shows the modeless progress dialog with its first phase
    // text and returns the driver's callback, which raises `cancel` once the
    // operator pressed Cancel.
    virtual EngraveProgressFn OpenProgress(const std::wstring& /*firstPhase*/,
                                           std::atomic<bool>* /*cancel*/) {
        return {};
    }
    virtual void CloseProgress() {}
};

// What one press of Generate ended with (for the dialog and the tests).
enum class GenerateEnd {
    Refused,    // a check failed before the driver ran
    Reopened,   // nothing changed since the last result: the run dialog reopened
    Declined,   // the operator declined: the memory precheck, or layers under the part
    Finished,   // the driver returned (any result but -4)
    Cancelled,  // the driver returned -4
    OutOfMemory,
    Exception,  // any other exception from the driver
};

class EngravingAnalysisModel {
public:
    // Parameters (the controls' values).
    int32_t layers = 16;
    double layerH = 0.05;  // mm
    int32_t darkMode = 0;  // 0 grey 0 deepest, 1 grey 255 deepest
    int32_t zMode = 0;     // 0 galvo, 1 Z stage
    int32_t hatchCount = 1;
    double hatchAngle = 0;       // degrees
    double hatchSpacing = 0.02;  // mm
    double hatchIncAng = 33;     // degrees per pass
    double hatchMinLen = 0.1;    // mm
    double hatchStep = 0.3;      // mm
    std::wstring outputFolder;
    double bandScanW = 100, bandScanH = 100;      // mm
    double bandShiftX = 0.35, bandShiftY = 0.35;  // fraction of a cell
    double bandOverlap = 0.04, bandJitter = 5.0;  // mm
    int32_t bandEdge = 0;
    int32_t partMode = 0;  // 0 rectangular, 1 smart partition
    int32_t voronoiN = 0;  // 0 automatic
    int32_t lloydIter = 30;
    int32_t voronoiSort = 0;
    int32_t analysisMode = 0;      // 0 texture, 1 3D forming
    double zTop = 0, zBottom = 0;  // mm
    // The radio index: 0 back and forth (往復), 1 one way (單向), as the
    // dialog's buttons are ordered.
    int32_t hatchDirIndex = 0;
    bool modeForced = false;
    int32_t forcedMode = 0;
    int32_t dotEnable = 0;
    int32_t dotLayers = 16;
    int32_t dotCount = 10000;
    double dotRmin = 0;  // mm
    int32_t dotRminAuto = 1;

    SceneNode* node = nullptr;
    SceneModel* scene = nullptr;

    // The last successful generation.
    bool hasResult = false;
    bool dirty = true;
    std::wstring lastFolder;
    int32_t lastLayers = 0, lastPassCount = 1, lastDotLayers = 0;
    int32_t basePlateLayer = -1;

    // The drivers' scratch, kept between generations.
    std::vector<uint8_t> levelMask;
    std::vector<float> cellBuffer;

    EngravingAnalysisModel();
    ~EngravingAnalysisModel();
    EngravingAnalysisModel(const EngravingAnalysisModel&) = delete;
    EngravingAnalysisModel& operator=(const EngravingAnalysisModel&) = delete;

    // Everything before the controls are filled: stored settings (repairs
    // shown and written back), the recipe preset, the node's Z range and the
    // forced mode, the default folder.
    void Init();
    void LoadSettings();
    void SaveSettings() const;
    void PresetFromRecipe();
    void DefaultFolderFromNode();

    EngravingParams CollectParams() const;

    // Static 1464 (3D forming): the Z range and its layer count, every digit
    // of it however large.
    std::wstring LayerCountText() const;
    // The layers a 3D-forming run from this dialog cuts: those covering the
    // Z range, ceil(range / layerH) (layerH 0.05 when <= 1e-6); 0 for an
    // empty range. A double: a range past about 107 km at 0.05 mm takes more
    // layers than a run can count, and such a run is refused by its count.
    double FormingLayerCount() const;
    // Static 1206 from the texts of 1204 and 1205.
    static std::wstring DepthText(const std::wstring& layersText, const std::wstring& layerHText);
    // Static 1429.
    std::wstring BandSummary() const;
    // Automatic dot spacing: sets dotRmin and returns its "%.3f" text (empty
    // when dotRminAuto is off).
    std::wstring UpdateDotRmin();
    // Switching to 3D forming with both Z values exactly 0: the Z range of
    // the part's tight box. True when zTop and zBottom were set.
    bool TakeZRangeFromBox();

    // The preview of the node's grid (empty without a usable grid).
    DepthPreviewImage Preview() const;

    GenerateEnd Generate(IGenerateWindows& windows, IAnalysisDriver& driver,
                         IAnalysisRunnerHost& host);

private:
    struct DriverRun;  // one driver call and what it ended with
    bool PartCanGenerate() const;
    static bool LayersCanGenerate(const EngravingParams& params, bool forming);
    bool FormingLayersCanBeCut() const;
    bool FormingLayersStayInPart(const EngravingParams& params) const;
    void PrepareRecord(EngravingParams& params, IAnalysisRunnerHost& host);
    void RunDriver(IGenerateWindows& windows, IAnalysisDriver& driver,
                   const EngravingParams& params, DriverRun& run);
    static std::optional<GenerateEnd> EndUnfinishedRun(IGenerateWindows& windows,
                                                       const DriverRun& run,
                                                       const std::wstring& folder);
    GenerateEnd FinishRun(IGenerateWindows& windows, IAnalysisRunnerHost& host,
                          const EngravingParams& params, const DriverRun& run);
    void OpenRunDialog(IAnalysisRunnerHost& host, const std::wstring& folder, int32_t layers,
                       int32_t passes) const;

    std::unique_ptr<DxfTextBuffer> dxf_;
};

}  // namespace settings
