#pragma once
// The deep-engraving dialog of one part and its two advanced dialogs (hatch,
// band and partition): thin windows over EngravingAnalysisModel. Generate
// runs the driver inside the button's handler with a modeless progress
// dialog whose callback keeps the windows alive; the Generate button stays
// disabled meanwhile, so a second generation cannot start.
#include <wx/dialog.h>
#include <wx/image.h>

#include <atomic>
#include <cstdint>

#include "settings/EngravingAnalysisModel.h"

class wxButton;
class wxCheckBox;
class wxKeyEvent;
class wxPanel;
class wxRadioButton;
class wxSizeEvent;
class wxSizer;
class wxSpinCtrl;
class wxStaticText;
class wxTextCtrl;
class COrvoVuvezaDoc;

namespace settings::ui {

class CEngravingProgressDlg;

class CEngHatchAdvDlg : public wxDialog {
public:
    enum : int { ID_INC_ANG = 1221, ID_MIN_LEN = 1220, ID_STEP = 1223 };
    CEngHatchAdvDlg(wxWindow* parent, double incAng, double minLen, double step);
    // OK: the fields as numbers; a field that is not one is refused (the
    // dialog stays open).
    bool TransferDataFromWindow() override;
    double incAng, minLen, step;

private:
    wxTextCtrl *incAng_, *minLen_, *step_;
};

// The band and partition values the advanced band dialog edits.
struct BandAdvValues {
    double shiftX = 0.35, shiftY = 0.35, overlap = 0.04, jitter = 5.0;  // ratio, ratio, mm, mm
    int32_t edge = 0, partMode = 0, voronoiN = 0, lloydIter = 30, voronoiSort = 0;
};

class CEngBandAdvDlg : public wxDialog {
public:
    enum : int {
        ID_SHIFT_X = 1423,
        ID_SHIFT_Y = 1424,
        ID_OVERLAP = 1425,
        ID_JITTER = 1426,
        ID_EDGE_EXPAND = 1427,
        ID_EDGE_EXTRA = 1428,
        ID_RECT = 1450,
        ID_SMART = 1451,
        ID_VORONOI_N = 1454,
        ID_LLOYD = 1452,
        ID_SORT_SHORTEST = 1456,
        ID_SORT_ZIGZAG = 1457,
    };
    CEngBandAdvDlg(wxWindow* parent, const BandAdvValues& v);
    bool TransferDataFromWindow() override;
    BandAdvValues values;

private:
    void UpdateEnabling();
    wxTextCtrl *shiftX_, *shiftY_, *overlap_, *jitter_;
    wxRadioButton *expand_, *extra_, *rect_, *smart_, *shortest_, *zigzag_;
    wxSpinCtrl *voronoiN_, *lloyd_;
};

class CEngravingAnalysisDlg : public wxDialog, public IGenerateWindows {
public:
    enum : int {
        ID_NAME = 1200,
        ID_DARK0 = 1201,
        ID_DARK1 = 1202,
        ID_PREVIEW = 1203,
        ID_LAYERS = 1204,
        ID_LAYER_H = 1205,
        ID_DEPTH = 1206,
        ID_ZMODE0 = 1207,
        ID_ZMODE1 = 1208,
        ID_FOLDER = 1209,
        ID_BROWSE = 1210,
        ID_GENERATE = 1212,
        ID_STATUS = 1213,
        ID_HATCH_ANGLE = 1218,
        ID_HATCH_SPACING = 1219,
        ID_HATCH_COUNT = 1222,
        ID_SCAN_W = 1421,
        ID_SCAN_H = 1422,
        ID_BAND_SUMMARY = 1429,
        ID_DOT_ENABLE = 1440,
        ID_DOT_LAYERS = 1441,
        ID_DOT_COUNT = 1442,
        ID_DOT_RMIN = 1443,
        ID_DOT_AUTO = 1444,
        ID_HATCH_ADV = 1445,
        ID_BAND_ADV = 1446,
        ID_TEXTURE = 1460,
        ID_FORMING = 1461,
        ID_Z_TOP = 1462,
        ID_Z_BOTTOM = 1463,
        ID_LAYER_COUNT = 1464,
        ID_DIR0 = 1465,
        ID_DIR1 = 1466,
        ID_Z_TOP_LABEL = 1467,
        ID_Z_BOTTOM_LABEL = 1468,
    };

    // `node` and `scene` may be null. `host` opens the run dialog and names
    // the active document; `driver` runs the generation.
    CEngravingAnalysisDlg(wxWindow* parent, SceneNode* node, SceneModel* scene,
                          IAnalysisRunnerHost& host, IAnalysisDriver& driver,
                          bool modeForced = false, int32_t forcedMode = 0);
    ~CEngravingAnalysisDlg() override;

    EngravingAnalysisModel& Model() { return model_; }
    CEngravingProgressDlg* Progress() const { return progress_; }
    wxPanel* PreviewPanel() const { return preview_; }

    void OnGenerate();
    void OnHatchAdvanced();
    void OnBandAdvanced();
    void OnBrowseFolder();
    // Close: the controls are read (quietly) and the settings saved.
    void OnCancel();

    // IGenerateWindows
    bool ReadControls() override;
    void SetGenerateEnabled(bool enabled) override;
    void SetStatus(const std::wstring& text) override;
    EngraveProgressFn OpenProgress(const std::wstring& firstPhase,
                                   std::atomic<bool>* cancel) override;
    void CloseProgress() override;

private:
    void Build();
    wxSizer* BuildLeftColumn();
    void BuildLayerFields(wxSizer* left);
    void BuildGreyAndZModes(wxSizer* left);
    wxSizer* BuildHatchBox();
    wxSizer* BuildRightColumn();
    wxSizer* BuildBandBox();
    wxSizer* BuildDotBox();
    wxSizer* BuildFolderRow();
    wxSizer* BuildStatusRow();
    void ShowModel();
    void BindEvents();
    void OnCharHook(wxKeyEvent& e);
    void OnGreyModeChanged();
    void OnFieldChanged();
    void OnLayerFieldChanged();
    void OnZRangeChanged();
    void OnScanSizeChanged();
    void OnDotOptionChanged();
    void OnDotCountChanged();
    void OnPreviewResized(wxSizeEvent& e);
    // Controls from the members; without events.
    void ToControls();
    // Members from the controls. quiet: fields that are not numbers are left
    // as they were; otherwise the first one is refused with a message, put
    // back and focused, and the result is false.
    bool FromControls(bool quiet);
    void OnModeChanged();
    void UpdateModeControls();
    void UpdateDotControls();
    void UpdateDotRmin();
    void UpdateDepthText();
    void UpdateLayerCountText();
    // The Z fields as wide as the wider of their numbers, and never narrower
    // than the other fields: a part of a hundred kilometres has nine digits
    // before the point.
    void FitZFields();
    // The dialog grown when its controls need more room than it has.
    void GrowToItsControls();
    void UpdateBandSummary();
    void BuildDepthPreview();
    void PaintPreview();
    void MarkDirty() { model_.dirty = true; }

    EngravingAnalysisModel model_;
    IAnalysisRunnerHost& host_;
    IAnalysisDriver& driver_;
    CEngravingProgressDlg* progress_ = nullptr;
    bool filling_ = false;
    wxImage previewImage_;
    wxImage scaledPreview_;

    wxSizer* leftColumn_ = nullptr;
    wxSize layerCountRoom_;  // the count's least size: two lines
    int zFieldWidth_ = 0;    // px, the Z fields' least width: the other fields'
    wxStaticText *name_ = nullptr, *depth_ = nullptr, *layerCount_ = nullptr,
                 *bandSummary_ = nullptr, *status_ = nullptr, *zTopLabel_ = nullptr,
                 *zBottomLabel_ = nullptr, *zTopUnit_ = nullptr, *zBottomUnit_ = nullptr;
    wxTextCtrl *layers_ = nullptr, *layerH_ = nullptr, *zTop_ = nullptr, *zBottom_ = nullptr,
               *hatchCount_ = nullptr, *hatchAngle_ = nullptr, *hatchSpacing_ = nullptr,
               *scanW_ = nullptr, *scanH_ = nullptr, *dotLayers_ = nullptr, *dotCount_ = nullptr,
               *dotRmin_ = nullptr, *folder_ = nullptr;
    wxRadioButton *texture_ = nullptr, *forming_ = nullptr, *dark0_ = nullptr, *dark1_ = nullptr,
                  *zMode0_ = nullptr, *zMode1_ = nullptr, *dir0_ = nullptr, *dir1_ = nullptr;
    wxCheckBox *dotEnable_ = nullptr, *dotAuto_ = nullptr;
    wxButton* generate_ = nullptr;
    wxPanel* preview_ = nullptr;
};

// Opens the dialog modally for one part of `doc` (a missing part opens it
// without one) and returns when the operator closes it. modeForced with
// forcedMode 1 opens it in 3D forming (the forced-forming command). Refused
// without a window during an unattended replay.
void ShowEngravingAnalysisDlg(wxWindow* parent, COrvoVuvezaDoc* doc, int32_t nodeId,
                              bool modeForced, int32_t forcedMode, IAnalysisRunnerHost& host,
                              IAnalysisDriver* driver = nullptr);

}  // namespace settings::ui
