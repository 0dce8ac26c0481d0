/*
 * Lets the user edit the settings for engraving a scene node in depth, with a live preview, and
 * starts the generation. The main dialog keeps its state in model_: ToControls writes it into the
 * widgets, FromControls reads them back, and edit handlers push single values so that the derived
 * texts follow the typing. Two smaller dialogs edit further values on copies, which are taken over
 * on OK. filling_ mutes the text handlers while code writes fields, and a non-null progress_
 * blocks a second run and closing. Build must come before ShowModel, which fills the widgets it
 * creates.
 */
#include "settings/ui/EngravingAnalysisDlg.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/dcbuffer.h>
#include <wx/panel.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/spinctrl.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <cmath>

#include "document/OrvoVuvezaDoc.h"
#include "document/SceneModel.h"
#include "document/SceneNode.h"
#include "log/ResString.h"
#include "platform/Prompt.h"
#include "platform/WinFormat.h"
#include "settings/EngravingDefaults.h"
#include "settings/ui/EngravingProgressDlg.h"
#include "settings/ui/TextBreak.h"

namespace settings::ui {

namespace {

// Goes through c_str(), so the text ends at the first NUL character.
wxString W(const std::wstring& s) {
    return wxString(s.c_str());
}
std::wstring S(const wxString& s) {
    return s.ToStdWstring();
}
// Ten significant digits: 0.1 shows as 0.1, but a third shows as 0.3333333333, and reading the
// field back stores that shorter number.
std::wstring Num(double v) {
    return FormatG("%.10g", v);
}
std::wstring Int(int32_t v) {
    return plat::FormatWin(L"%d", v);
}

// The label in front of a field, for the refusal message.
std::wstring LabelOf(wxWindow* field) {
    // Siblings are walked in creation order and the last static text before the field wins. Row
    // creates label, field, unit, so the unit of the row above is passed over in favour of the
    // field's own label. Creating a label after its field would put the wrong name into the
    // message.
    wxWindow* parent = field->GetParent();
    wxWindowList& kids = parent->GetChildren();
    wxWindow* before = nullptr;
    for (wxWindow* w : kids) {
        if (w == field) break;
        if (dynamic_cast<wxStaticText*>(w)) before = w;
    }
    // A field with no static text before it gives an empty label. Trailing colons go, full-width
    // or ASCII, so "分層數：" is reported as "分層數".
    std::wstring label = before ? S(before->GetLabel()) : std::wstring();
    while (!label.empty() && (label.back() == L'：' || label.back() == L':')) label.pop_back();
    return label;
}

// One field read as the dialog's data exchange does: refused texts are
// reported with their label (message `refusal`), put back and focused.
template <typename T>
bool ReadField(wxTextCtrl* c, T& v, bool quiet, bool (*parse)(const std::wstring&, T&),
               std::wstring (*format)(T), uint32_t refusal) {
    // Parsed into a local first, so refused text leaves v at its last accepted value, which is
    // also what gets put back below.
    T parsed{};
    if (parse(S(c->GetValue()), parsed)) {
        v = parsed;
        return true;
    }
    // In quiet mode refused text counts as read: v keeps its old value, the field keeps its text,
    // and a chain of reads goes on to the next field.
    if (quiet) return true;
    plat::MessageBox(plat::FormatWin(LoadResString(refusal), LabelOf(c).c_str()),
                     plat::MB_ICONWARNING);
    // ChangeValue sends no text event, so putting the old value back does not run the edit
    // handlers.
    c->ChangeValue(W(format(v)));
    c->SetFocus();
    return false;
}

// Integer form of ReadField. The parser and formatter must belong together, as the formatter's
// text is what a refused field shows next.
bool ReadInt(wxTextCtrl* c, int32_t& v, bool quiet) {
    return ReadField(c, v, quiet, ParseIntField, Int, 43335);
}

// As ReadInt, for real numbers, with its own refusal message.
bool ReadNum(wxTextCtrl* c, double& v, bool quiet) {
    return ReadField(c, v, quiet, ParseNumberField, Num, 43336);
}

// While typing: a field's text that reads as a number goes into the model
// at once; any other text leaves the model's value alone.
void TakeNumber(wxTextCtrl* c, double& target) {
    double v = 0;
    if (ParseNumberField(S(c->GetValue()), v)) target = v;
}

// The width is in dialog units, so it scales with the font. The height of -1 passes through the
// conversion and leaves the control its default height.
wxTextCtrl* Edit(wxWindow* parent, int id, int widthDu = 40) {
    return new wxTextCtrl(parent, id, "", wxDefaultPosition,
                          parent->ConvertDialogToPixels(wxSize(widthDu, -1)));
}

// A row "label [field] unit" into a flex grid of three columns.
wxTextCtrl* Row(wxWindow* parent, wxFlexGridSizer* grid, const wchar_t* label, int id,
                const wchar_t* unit = L"", int labelId = wxID_ANY,
                wxStaticText** labelOut = nullptr, wxStaticText** unitOut = nullptr) {
    // Label, field, unit: LabelOf relies on this creation order, and it is the tab order too.
    auto* l = new wxStaticText(parent, labelId, label);
    if (labelOut) *labelOut = l;
    grid->Add(l, 0, wxALIGN_CENTER_VERTICAL);
    wxTextCtrl* c = Edit(parent, id);
    grid->Add(c);
    // The unit text is added even when empty. Without it the grid's third cell would be taken by
    // the next row's label and later rows would shift.
    auto* u = new wxStaticText(parent, wxID_ANY, unit);
    if (unitOut) *unitOut = u;
    grid->Add(u, 0, wxALIGN_CENTER_VERTICAL);
    return c;
}

}  // namespace

// ---------------------------------------------------------------------------
// Hatch advanced

CEngHatchAdvDlg::CEngHatchAdvDlg(wxWindow* parent, double a, double m, double s)
    : wxDialog(parent, wxID_ANY, L"深雕進階設定"), incAng(a), minLen(m), step(s) {
    auto* top = new wxBoxSizer(wxVERTICAL);
    auto* grid = new wxFlexGridSizer(3, wxSize(6, 6));
    incAng_ = Row(this, grid, L"累進角度：", ID_INC_ANG, L"°/pass");
    minLen_ = Row(this, grid, L"最小段長：", ID_MIN_LEN, L"mm");
    step_ = Row(this, grid, L"節點間距：", ID_STEP, L"mm");
    // Shown rounded to ten digits, while incAng, minLen and step hold the exact arguments until OK
    // reads the fields back.
    incAng_->ChangeValue(W(Num(a)));
    minLen_->ChangeValue(W(Num(m)));
    step_->ChangeValue(W(Num(s)));
    top->Add(grid, 0, wxALL, 10);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    auto* ok = new wxButton(this, wxID_OK, L"確定");
    ok->SetDefault();
    buttons->Add(ok);
    buttons->Add(new wxButton(this, wxID_CANCEL, L"取消"), 0, wxLEFT, 6);
    top->Add(buttons, 0, wxALIGN_RIGHT | wxALL, 10);
    SetSizerAndFit(top);
    SetMinClientSize(ConvertDialogToPixels(wxSize(230, 125)));
    Fit();
    CentreOnParent();
}

// wxDialog calls this on OK and stays open when it returns false. The && chain stops at the first
// refused field, so there is one message at a time. Fields before it are already stored in the
// members, so a caller must ignore them unless the dialog ended with OK.
bool CEngHatchAdvDlg::TransferDataFromWindow() {
    return ReadNum(incAng_, incAng, false) && ReadNum(minLen_, minLen, false) &&
           ReadNum(step_, step, false);
}

// ---------------------------------------------------------------------------
// Band advanced

CEngBandAdvDlg::CEngBandAdvDlg(wxWindow* parent, const BandAdvValues& v)
    : wxDialog(parent, wxID_ANY, L"分區進階設定"), values(v) {
    auto* top = new wxBoxSizer(wxVERTICAL);
    auto* grid = new wxFlexGridSizer(3, wxSize(6, 6));
    shiftX_ = Row(this, grid, L"偏移比例 X：", ID_SHIFT_X, L"(0~0.5)");
    shiftY_ = Row(this, grid, L"偏移比例 Y：", ID_SHIFT_Y, L"(0~0.5)");
    overlap_ = Row(this, grid, L"邊緣重疊：", ID_OVERLAP, L"mm");
    jitter_ = Row(this, grid, L"邊界抖動：", ID_JITTER, L"mm");
    top->Add(grid, 0, wxALL, 10);

    // Takes the two member pointers by reference and fills them in, so both pairs below are built
    // the same way. The buttons are children of the static box, not of the dialog.
    auto radioPair = [&](const wchar_t* title, int id0, const wchar_t* t0, int id1,
                         const wchar_t* t1, wxRadioButton*& r0, wxRadioButton*& r1) {
        auto* box = new wxStaticBoxSizer(wxHORIZONTAL, this, title);
        // wxRB_GROUP starts a new group at the first button, and the second joins it, so choosing
        // one clears the other and nothing else.
        r0 = new wxRadioButton(box->GetStaticBox(), id0, t0, wxDefaultPosition, wxDefaultSize,
                               wxRB_GROUP);
        r1 = new wxRadioButton(box->GetStaticBox(), id1, t1);
        box->Add(r0, 0, wxALL, 4);
        box->Add(r1, 0, wxALL, 4);
        top->Add(box, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 10);
        return box;
    };
    radioPair(L"邊界處理", ID_EDGE_EXPAND, L"擴大邊界", ID_EDGE_EXTRA, L"補邊分區", expand_,
              extra_);
    radioPair(L"分區方式", ID_RECT, L"矩形分區", ID_SMART, L"智能分區", rect_, smart_);

    auto* smartBox = new wxStaticBoxSizer(wxVERTICAL, this, L"智能分區");
    wxWindow* sb = smartBox->GetStaticBox();
    auto* sg = new wxFlexGridSizer(3, wxSize(6, 6));
    sg->Add(new wxStaticText(sb, wxID_ANY, L"分區數："), 0, wxALIGN_CENTER_VERTICAL);
    // The spin controls carry their own limits, 0 to 64 here and 5 to 100 for the one below. That
    // is why TransferDataFromWindow copies both without a parse or a refusal.
    voronoiN_ = new wxSpinCtrl(sb, ID_VORONOI_N, "", wxDefaultPosition, wxDefaultSize,
                               wxSP_ARROW_KEYS, 0, 64, v.voronoiN);
    sg->Add(voronoiN_);
    sg->Add(new wxStaticText(sb, wxID_ANY, L"（0=自動）"), 0, wxALIGN_CENTER_VERTICAL);
    sg->Add(new wxStaticText(sb, wxID_ANY, L"分區精度："), 0, wxALIGN_CENTER_VERTICAL);
    lloyd_ = new wxSpinCtrl(sb, ID_LLOYD, "", wxDefaultPosition, wxDefaultSize, wxSP_ARROW_KEYS, 5,
                            100, v.lloydIter);
    sg->Add(lloyd_);
    sg->Add(new wxStaticText(sb, wxID_ANY, L"（5~100）"), 0, wxALIGN_CENTER_VERTICAL);
    smartBox->Add(sg, 0, wxALL, 4);
    auto* sortRow = new wxBoxSizer(wxHORIZONTAL);
    // A new group again, so the sort order is chosen independently of the other radio pairs.
    shortest_ = new wxRadioButton(sb, ID_SORT_SHORTEST, L"最短路徑", wxDefaultPosition,
                                  wxDefaultSize, wxRB_GROUP);
    zigzag_ = new wxRadioButton(sb, ID_SORT_ZIGZAG, L"往復掃描");
    sortRow->Add(shortest_, 0, wxALL, 4);
    sortRow->Add(zigzag_, 0, wxALL, 4);
    smartBox->Add(sortRow);
    top->Add(smartBox, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 10);

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    auto* ok = new wxButton(this, wxID_OK, L"確定");
    ok->SetDefault();
    buttons->Add(ok);
    buttons->Add(new wxButton(this, wxID_CANCEL, L"取消"), 0, wxLEFT, 6);
    top->Add(buttons, 0, wxALIGN_RIGHT | wxALL, 10);
    SetSizer(top);
    SetMinClientSize(ConvertDialogToPixels(wxSize(250, 258)));
    Fit();
    CentreOnParent();

    // The fields are filled after the layout is done. For the radio pairs below, edge 0 picks the
    // first button and any other value the second, while partMode and voronoiSort pick the second
    // on exactly 1.
    shiftX_->ChangeValue(W(Num(v.shiftX)));
    shiftY_->ChangeValue(W(Num(v.shiftY)));
    overlap_->ChangeValue(W(Num(v.overlap)));
    jitter_->ChangeValue(W(Num(v.jitter)));
    (v.edge == 0 ? expand_ : extra_)->SetValue(true);
    (v.partMode == 1 ? smart_ : rect_)->SetValue(true);
    (v.voronoiSort == 1 ? zigzag_ : shortest_)->SetValue(true);
    // Must follow the radio buttons being set, because it reads smart_ back. Setting a radio
    // button from code sends no event that would do it.
    UpdateEnabling();
    // Radio events are command events, so they climb from the static box to the dialog and can be
    // bound here by id.
    auto modeClicked = [this](wxCommandEvent&) { UpdateEnabling(); };
    Bind(wxEVT_RADIOBUTTON, modeClicked, ID_RECT);
    Bind(wxEVT_RADIOBUTTON, modeClicked, ID_SMART);
}

// The smart partition's four controls and the rectangular one's four are enabled in turn. Overlap
// and jitter are in neither list and stay editable in both modes.
void CEngBandAdvDlg::UpdateEnabling() {
    const bool smart = smart_->GetValue();
    for (wxWindow* w : {static_cast<wxWindow*>(voronoiN_), static_cast<wxWindow*>(lloyd_),
                        static_cast<wxWindow*>(shortest_), static_cast<wxWindow*>(zigzag_)})
        w->Enable(smart);
    for (wxWindow* w : {static_cast<wxWindow*>(shiftX_), static_cast<wxWindow*>(shiftY_),
                        static_cast<wxWindow*>(expand_), static_cast<wxWindow*>(extra_)})
        w->Enable(!smart);
}

bool CEngBandAdvDlg::TransferDataFromWindow() {
    // Everything is read into a copy and stored at the end, so a refused field leaves values
    // wholly as it was. Disabled fields are read too, so the settings of the mode not chosen are
    // kept.
    BandAdvValues v = values;
    if (!ReadNum(shiftX_, v.shiftX, false) || !ReadNum(shiftY_, v.shiftY, false) ||
        !ReadNum(overlap_, v.overlap, false) || !ReadNum(jitter_, v.jitter, false))
        return false;
    v.edge = extra_->GetValue() ? 1 : 0;
    v.partMode = smart_->GetValue() ? 1 : 0;
    v.voronoiN = voronoiN_->GetValue();
    v.lloydIter = lloyd_->GetValue();
    v.voronoiSort = zigzag_->GetValue() ? 1 : 0;
    values = v;
    return true;
}

// ---------------------------------------------------------------------------
// The analysis dialog

CEngravingAnalysisDlg::CEngravingAnalysisDlg(wxWindow* parent, SceneNode* node, SceneModel* scene,
                                             IAnalysisRunnerHost& host, IAnalysisDriver& driver,
                                             bool modeForced, int32_t forcedMode)
    : wxDialog(parent, wxID_ANY, L"深雕設定...", wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE),
      host_(host),
      driver_(driver) {
    // node and scene may be null, as ShowEngravingAnalysisDlg passes on a failed lookup. All four
    // inputs are set before Init runs.
    model_.node = node;
    model_.scene = scene;
    model_.modeForced = modeForced;
    model_.forcedMode = forcedMode;
    model_.Init();
    Build();
    ShowModel();
    BindEvents();
}

// The controls are created in tab order: the left column, the right
// column, the folder row, the status and the buttons.
void CEngravingAnalysisDlg::Build() {
    auto* top = new wxBoxSizer(wxVERTICAL);
    auto* columns = new wxBoxSizer(wxHORIZONTAL);
    // The left column is kept in a member because UpdateLayerCountText needs its laid-out width to
    // break the count text.
    wxSizer* left = leftColumn_ = BuildLeftColumn();
    wxSizer* right = BuildRightColumn();
    // Proportion 0 on the left and 1 on the right: extra width goes to the preview's side, and the
    // left column stays as wide as its controls ask.
    columns->Add(left, 0, wxALL, 8);
    columns->Add(right, 1, wxEXPAND | wxALL, 8);
    top->Add(columns, 1, wxEXPAND);
    top->Add(BuildFolderRow(), 0, wxEXPAND | wxLEFT | wxRIGHT, 8);
    top->Add(BuildStatusRow(), 0, wxEXPAND | wxALL, 8);
    SetSizer(top);
    SetMinClientSize(ConvertDialogToPixels(wxSize(527, 313)));
    Fit();
    CentreOnParent();
}

// The part's name, the slice mode, the layer fields, grey and Z modes, hatch.
wxSizer* CEngravingAnalysisDlg::BuildLeftColumn() {
    auto* left = new wxBoxSizer(wxVERTICAL);
    auto* nameRow = new wxBoxSizer(wxHORIZONTAL);
    nameRow->Add(new wxStaticText(this, wxID_ANY, L"形狀："), 0, wxALIGN_CENTER_VERTICAL);
    name_ = new wxStaticText(this, ID_NAME, "");
    nameRow->Add(name_, 1, wxALIGN_CENTER_VERTICAL);
    left->Add(nameRow, 0, wxEXPAND | wxBOTTOM, 6);

    auto* modeRow = new wxBoxSizer(wxHORIZONTAL);
    // The radio pairs of this dialog share one parent, so each pair has to open with wxRB_GROUP.
    // Without it on the next pair, a click there could clear the choice made here.
    texture_ = new wxRadioButton(this, ID_TEXTURE, L"紋理深雕", wxDefaultPosition, wxDefaultSize,
                                 wxRB_GROUP);
    forming_ = new wxRadioButton(this, ID_FORMING, L"3D 成型");
    modeRow->Add(texture_);
    modeRow->Add(forming_, 0, wxLEFT, 12);
    left->Add(modeRow, 0, wxBOTTOM, 6);

    BuildLayerFields(left);
    BuildGreyAndZModes(left);
    left->Add(BuildHatchBox(), 0, wxEXPAND | wxTOP, 8);
    return left;
}

// Layers, layer height and the Z range, with the total depth and the
// 3D-forming layer count below them.
void CEngravingAnalysisDlg::BuildLayerFields(wxSizer* left) {
    auto* layerGrid = new wxFlexGridSizer(3, wxSize(6, 4));
    // The second argument list of Row is left at its defaults here. The Z rows below also hand out
    // their label and unit, because UpdateModeControls hides those together with the fields.
    layers_ = Row(this, layerGrid, L"分層數：", ID_LAYERS);
    layerH_ = Row(this, layerGrid, L"分層高度：", ID_LAYER_H, L"mm");
    zTop_ = Row(this, layerGrid, L"Z 起始（頂部）：", ID_Z_TOP, L"mm", ID_Z_TOP_LABEL, &zTopLabel_,
                &zTopUnit_);
    zBottom_ = Row(this, layerGrid, L"Z 終止（底部）：", ID_Z_BOTTOM, L"mm", ID_Z_BOTTOM_LABEL,
                   &zBottomLabel_, &zBottomUnit_);
    // The width at creation is the floor for FitZFields, so widened fields can shrink back to it
    // once the numbers are short again.
    zFieldWidth_ = zTop_->GetMinSize().x;
    left->Add(layerGrid);
    auto* depthRow = new wxBoxSizer(wxHORIZONTAL);
    depthRow->Add(new wxStaticText(this, wxID_ANY, L"總深度："), 0, wxALIGN_CENTER_VERTICAL);
    // A starting text; ShowModel replaces it through UpdateDepthText.
    depth_ = new wxStaticText(this, ID_DEPTH, L"0.80 mm");
    depthRow->Add(depth_, 1);
    left->Add(depthRow, 0, wxEXPAND | wxTOP, 4);
    // The count takes the column's width, which the other controls decide,
    // and two lines of its height: a range of hundreds of kilometres counts
    // more digits than fit on one line beside them.
    layerCount_ = new wxStaticText(this, ID_LAYER_COUNT, L"Z 範圍\nZ 範圍", wxDefaultPosition,
                                   wxDefaultSize, wxST_NO_AUTORESIZE);
    // Measured while the two-line sample is still the label, hence before it is cleared. The width
    // of 1 keeps the count from widening the column whose width it is broken to.
    layerCountRoom_ = wxSize(1, layerCount_->GetBestSize().y);
    layerCount_->SetLabel("");
    layerCount_->SetMinSize(layerCountRoom_);
    left->Add(layerCount_, 0, wxEXPAND | wxTOP, 4);
}

void CEngravingAnalysisDlg::BuildGreyAndZModes(wxSizer* left) {
    dark0_ = new wxRadioButton(this, ID_DARK0, L"灰度 0 最深（黑=深）", wxDefaultPosition,
                               wxDefaultSize, wxRB_GROUP);
    dark1_ = new wxRadioButton(this, ID_DARK1, L"灰度 255 最深（白=深）");
    left->Add(dark0_, 0, wxTOP, 6);
    left->Add(dark1_, 0, wxTOP, 2);
    zMode0_ = new wxRadioButton(this, ID_ZMODE0, L"振鏡（每層統一 Z）", wxDefaultPosition,
                                wxDefaultSize, wxRB_GROUP);
    zMode1_ = new wxRadioButton(this, ID_ZMODE1, L"Z 滑台（累積切割）");
    left->Add(zMode0_, 0, wxTOP, 6);
    left->Add(zMode1_, 0, wxTOP, 2);
}

wxSizer* CEngravingAnalysisDlg::BuildHatchBox() {
    auto* hatchBox = new wxStaticBoxSizer(wxVERTICAL, this, L"填充");
    auto* hatchGrid = new wxFlexGridSizer(3, wxSize(6, 4));
    // These controls are children of the dialog, not of the static box, so they come in one
    // creation order with the other rows, which LabelOf walks.
    hatchCount_ = Row(this, hatchGrid, L"加工次數：", ID_HATCH_COUNT);
    hatchAngle_ = Row(this, hatchGrid, L"填充角度：", ID_HATCH_ANGLE, L"°");
    hatchSpacing_ = Row(this, hatchGrid, L"填充間距：", ID_HATCH_SPACING, L"mm");
    hatchBox->Add(hatchGrid, 0, wxALL, 4);
    auto* dirRow = new wxBoxSizer(wxHORIZONTAL);
    // The pane's own words for the two directions.
    dir0_ = new wxRadioButton(this, ID_DIR0, LoadResString(43066), wxDefaultPosition, wxDefaultSize,
                              wxRB_GROUP);
    dir1_ = new wxRadioButton(this, ID_DIR1, LoadResString(43067));
    dirRow->Add(dir0_, 0, wxALIGN_CENTER_VERTICAL);
    dirRow->Add(dir1_, 0, wxLEFT | wxALIGN_CENTER_VERTICAL, 8);
    dirRow->AddStretchSpacer();
    dirRow->Add(new wxButton(this, ID_HATCH_ADV, L"進階設定..."), 0, wxLEFT, 8);
    hatchBox->Add(dirRow, 0, wxEXPAND | wxALL, 4);
    return hatchBox;
}

// The depth preview, the band partition and the dot layers.
wxSizer* CEngravingAnalysisDlg::BuildRightColumn() {
    auto* right = new wxBoxSizer(wxVERTICAL);
    preview_ =
        new wxPanel(this, ID_PREVIEW, wxDefaultPosition, ConvertDialogToPixels(wxSize(250, 120)));
    // Turns off the separate background erase. PaintPreview therefore has to cover the whole
    // client area itself, and does so through a buffer.
    preview_->SetBackgroundStyle(wxBG_STYLE_PAINT);
    right->Add(preview_, 0, wxEXPAND | wxBOTTOM, 6);
    right->Add(BuildBandBox(), 0, wxEXPAND | wxBOTTOM, 6);
    right->Add(BuildDotBox(), 0, wxEXPAND);
    return right;
}

wxSizer* CEngravingAnalysisDlg::BuildBandBox() {
    auto* bandBox = new wxStaticBoxSizer(wxVERTICAL, this, L"分區");
    auto* bandGrid = new wxFlexGridSizer(3, wxSize(6, 4));
    scanW_ = Row(this, bandGrid, L"掃描幅寬：", ID_SCAN_W, L"mm");
    scanH_ = Row(this, bandGrid, L"掃描幅高：", ID_SCAN_H, L"mm");
    auto* bandRow = new wxBoxSizer(wxHORIZONTAL);
    bandRow->Add(bandGrid);
    bandRow->AddStretchSpacer();
    bandRow->Add(new wxButton(this, ID_BAND_ADV, L"進階設定..."), 0, wxALIGN_BOTTOM);
    bandBox->Add(bandRow, 0, wxEXPAND | wxALL, 4);
    // A fixed size without auto-resize: new text does not change the label's size, and
    // UpdateBandSummary wraps to the width it has.
    bandSummary_ = new wxStaticText(this, ID_BAND_SUMMARY, "", wxDefaultPosition,
                                    ConvertDialogToPixels(wxSize(250, 18)), wxST_NO_AUTORESIZE);
    bandBox->Add(bandSummary_, 0, wxEXPAND | wxALL, 4);
    return bandBox;
}

wxSizer* CEngravingAnalysisDlg::BuildDotBox() {
    auto* dotBox = new wxStaticBoxSizer(wxVERTICAL, this, L"噴砂層");
    dotEnable_ = new wxCheckBox(this, ID_DOT_ENABLE, L"啟用噴砂層");
    dotBox->Add(dotEnable_, 0, wxALL, 4);
    auto* dotGrid = new wxFlexGridSizer(3, wxSize(6, 4));
    dotLayers_ = Row(this, dotGrid, L"噴砂層數：", ID_DOT_LAYERS);
    dotCount_ = Row(this, dotGrid, L"每層點數：", ID_DOT_COUNT);
    dotRmin_ = Row(this, dotGrid, L"最小點距：", ID_DOT_RMIN, L"mm");
    auto* dotRow = new wxBoxSizer(wxHORIZONTAL);
    dotRow->Add(dotGrid);
    dotAuto_ = new wxCheckBox(this, ID_DOT_AUTO, L"自動計算");
    dotRow->Add(dotAuto_, 0, wxALIGN_BOTTOM | wxLEFT, 8);
    dotBox->Add(dotRow, 0, wxALL, 4);
    return dotBox;
}

wxSizer* CEngravingAnalysisDlg::BuildFolderRow() {
    auto* folderRow = new wxBoxSizer(wxHORIZONTAL);
    folderRow->Add(new wxStaticText(this, wxID_ANY, L"輸出目錄："), 0, wxALIGN_CENTER_VERTICAL);
    folder_ = new wxTextCtrl(this, ID_FOLDER);
    folderRow->Add(folder_, 1, wxLEFT, 4);
    folderRow->Add(new wxButton(this, ID_BROWSE, L"瀏覽..."), 0, wxLEFT, 4);
    return folderRow;
}

wxSizer* CEngravingAnalysisDlg::BuildStatusRow() {
    auto* bottom = new wxBoxSizer(wxHORIZONTAL);
    status_ =
        new wxStaticText(this, ID_STATUS, "", wxDefaultPosition, wxDefaultSize, wxST_NO_AUTORESIZE);
    bottom->Add(status_, 1, wxALIGN_CENTER_VERTICAL);
    generate_ = new wxButton(this, ID_GENERATE, L"執行");
    // Enter starts the generation, as this is the default button.
    generate_->SetDefault();
    bottom->Add(generate_, 0, wxLEFT, 6);
    bottom->Add(new wxButton(this, wxID_CANCEL, L"關閉"), 0, wxLEFT, 6);
    return bottom;
}

// Controls from the members, then the derived texts and the preview.
void CEngravingAnalysisDlg::ShowModel() {
    // The node may be null, in which case the name stays empty. ToControls goes first because
    // UpdateDepthText reads the field texts, not the model. UpdateModeControls goes last: it does
    // the layout, and then the layer count is broken to the finished column width.
    name_->SetLabel(W(model_.node ? model_.node->name : std::wstring()));
    ToControls();
    UpdateDepthText();
    BuildDepthPreview();
    UpdateBandSummary();
    UpdateDotControls();
    UpdateDotRmin();
    UpdateModeControls();
}

void CEngravingAnalysisDlg::BindEvents() {
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { OnGenerate(); }, ID_GENERATE);
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { OnCancel(); }, wxID_CANCEL);
    // Closing the window takes the same path as the Close button, so settings are saved, and the
    // request is ignored while a generation runs. The event is not skipped, so wxWidgets' own
    // close handling does not follow.
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { OnCancel(); });
    Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& e) { OnCharHook(e); });
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { OnHatchAdvanced(); }, ID_HATCH_ADV);
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { OnBandAdvanced(); }, ID_BAND_ADV);
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { OnBrowseFolder(); }, ID_BROWSE);
    for (int id : {ID_TEXTURE, ID_FORMING})
        Bind(
            wxEVT_RADIOBUTTON, [this](wxCommandEvent&) { OnModeChanged(); }, id);
    for (int id : {ID_DARK0, ID_DARK1})
        Bind(
            wxEVT_RADIOBUTTON, [this](wxCommandEvent&) { OnGreyModeChanged(); }, id);
    // No text or preview shown here is derived from these settings, so they just mark the state
    // dirty. Their values reach the model at the next FromControls.
    for (int id : {ID_ZMODE0, ID_ZMODE1, ID_DIR0, ID_DIR1})
        Bind(
            wxEVT_RADIOBUTTON, [this](wxCommandEvent&) { OnFieldChanged(); }, id);
    for (int id :
         {ID_FOLDER, ID_HATCH_COUNT, ID_HATCH_ANGLE, ID_HATCH_SPACING, ID_DOT_LAYERS, ID_DOT_RMIN})
        Bind(
            wxEVT_TEXT, [this](wxCommandEvent&) { OnFieldChanged(); }, id);
    // These three pairs of fields feed derived texts while typing, so they have handlers of their
    // own that also update the model or the labels.
    for (int id : {ID_LAYERS, ID_LAYER_H})
        Bind(
            wxEVT_TEXT, [this](wxCommandEvent&) { OnLayerFieldChanged(); }, id);
    for (int id : {ID_Z_TOP, ID_Z_BOTTOM})
        Bind(
            wxEVT_TEXT, [this](wxCommandEvent&) { OnZRangeChanged(); }, id);
    for (int id : {ID_SCAN_W, ID_SCAN_H})
        Bind(
            wxEVT_TEXT, [this](wxCommandEvent&) { OnScanSizeChanged(); }, id);
    Bind(
        wxEVT_CHECKBOX, [this](wxCommandEvent&) { OnDotOptionChanged(); }, ID_DOT_ENABLE);
    Bind(
        wxEVT_TEXT, [this](wxCommandEvent&) { OnDotCountChanged(); }, ID_DOT_COUNT);
    Bind(
        wxEVT_CHECKBOX, [this](wxCommandEvent&) { OnDotOptionChanged(); }, ID_DOT_AUTO);
    // Paint and size events do not climb to the parent as command events do, so they are bound on
    // the panel itself.
    preview_->Bind(wxEVT_PAINT, [this](wxPaintEvent&) { PaintPreview(); });
    preview_->Bind(wxEVT_SIZE, [this](wxSizeEvent& e) { OnPreviewResized(e); });
}

// Esc closes as the Close button does, except while a generation runs.
void CEngravingAnalysisDlg::OnCharHook(wxKeyEvent& e) {
    // While progress_ is set, Escape is passed on instead. Should it still arrive as a cancel,
    // OnCancel returns early for the same reason.
    if (e.GetKeyCode() == WXK_ESCAPE && !progress_) {
        OnCancel();
        return;
    }
    e.Skip();
}

void CEngravingAnalysisDlg::OnGreyModeChanged() {
    MarkDirty();
    // The new grey mode has to be in the model before the preview is built from it. The read is
    // quiet, so half-typed text in some other field raises no message.
    FromControls(true);
    BuildDepthPreview();
}

void CEngravingAnalysisDlg::OnFieldChanged() {
    if (!filling_) MarkDirty();
}

void CEngravingAnalysisDlg::OnLayerFieldChanged() {
    if (filling_) return;
    MarkDirty();
    UpdateDepthText();
    // The depth above comes straight from the field texts, but the layer count comes from the
    // model, so the height is stored first. The count is refreshed in 3D forming alone, since its
    // label is hidden otherwise.
    TakeNumber(layerH_, model_.layerH);
    if (model_.analysisMode == 1) UpdateLayerCountText();
}

void CEngravingAnalysisDlg::OnZRangeChanged() {
    if (filling_) return;
    MarkDirty();
    TakeNumber(zTop_, model_.zTop);
    TakeNumber(zBottom_, model_.zBottom);
    // Before the count text: widening the fields can widen the left column, and the count is
    // broken to that column's width.
    FitZFields();
    UpdateLayerCountText();
}

void CEngravingAnalysisDlg::OnScanSizeChanged() {
    if (filling_) return;
    MarkDirty();
    TakeNumber(scanW_, model_.bandScanW);
    TakeNumber(scanH_, model_.bandScanH);
    UpdateBandSummary();
}

// The dot layers switched on or off, or their spacing to automatic or not.
void CEngravingAnalysisDlg::OnDotOptionChanged() {
    MarkDirty();
    // Reads all the controls, quietly, because both updates below look at dotEnable and
    // dotRminAuto in the model and not at the check boxes.
    FromControls(true);
    UpdateDotControls();
    UpdateDotRmin();
}

void CEngravingAnalysisDlg::OnDotCountChanged() {
    if (filling_) return;
    MarkDirty();
    // Unlike TakeNumber, this replaces the model's count on every edit. With automatic spacing on,
    // the spacing is then worked out anew.
    model_.dotCount = LeadingInt(S(dotCount_->GetValue()));
    if (model_.dotRminAuto) UpdateDotRmin();
}

void CEngravingAnalysisDlg::OnPreviewResized(wxSizeEvent& e) {
    // Dropping the scaled copy makes the next paint scale the source image to the new size.
    // Skipping the event leaves wxWidgets its own size handling.
    scaledPreview_ = wxImage();
    preview_->Refresh(false);
    e.Skip();
}

CEngravingAnalysisDlg::~CEngravingAnalysisDlg() {
    // Destroy, not delete: wxWidgets puts off deleting a top-level window until its pending events
    // are done.
    if (progress_) progress_->Destroy();
}

void CEngravingAnalysisDlg::ToControls() {
    // While this is set the text handlers return at once, so a half-filled dialog is not read back
    // into the model. Nothing up to the reset may return early, or typing would stop reaching the
    // model.
    filling_ = true;
    const EngravingAnalysisModel& m = model_;
    layers_->ChangeValue(W(Int(m.layers)));
    layerH_->ChangeValue(W(Num(m.layerH)));
    (m.darkMode == 1 ? dark1_ : dark0_)->SetValue(true);
    (m.zMode == 1 ? zMode1_ : zMode0_)->SetValue(true);
    hatchCount_->ChangeValue(W(Int(m.hatchCount)));
    hatchAngle_->ChangeValue(W(Num(m.hatchAngle)));
    hatchSpacing_->ChangeValue(W(Num(m.hatchSpacing)));
    folder_->ChangeValue(W(m.outputFolder));
    scanW_->ChangeValue(W(Num(m.bandScanW)));
    scanH_->ChangeValue(W(Num(m.bandScanH)));
    (m.analysisMode == 1 ? forming_ : texture_)->SetValue(true);
    zTop_->ChangeValue(W(Num(m.zTop)));
    zBottom_->ChangeValue(W(Num(m.zBottom)));
    // Needs both Z texts in place, as the two fields get one common width.
    FitZFields();
    (m.hatchDirIndex == 1 ? dir1_ : dir0_)->SetValue(true);
    dotEnable_->SetValue(m.dotEnable != 0);
    dotLayers_->ChangeValue(W(Int(m.dotLayers)));
    dotCount_->ChangeValue(W(Int(m.dotCount)));
    dotRmin_->ChangeValue(W(Num(m.dotRmin)));
    dotAuto_->SetValue(m.dotRminAuto != 0);
    filling_ = false;
}

// Quiet reads return true and leave refused fields at their old model value. Loud reads stop at
// the first refusal: if the layer count is accepted and the height refused, layers is already
// stored, the height field shows its old value with the focus, and nothing from darkMode on is
// read. A false result thus means a partly updated model.
bool CEngravingAnalysisDlg::FromControls(bool quiet) {
    EngravingAnalysisModel& m = model_;
    if (!ReadInt(layers_, m.layers, quiet) || !ReadNum(layerH_, m.layerH, quiet)) return false;
    m.darkMode = dark1_->GetValue() ? 1 : 0;
    m.zMode = zMode1_->GetValue() ? 1 : 0;
    if (!ReadInt(hatchCount_, m.hatchCount, quiet) || !ReadNum(hatchAngle_, m.hatchAngle, quiet) ||
        !ReadNum(hatchSpacing_, m.hatchSpacing, quiet))
        return false;
    // Taken exactly as typed; no check is made here that the folder exists.
    m.outputFolder = S(folder_->GetValue());
    if (!ReadNum(scanW_, m.bandScanW, quiet) || !ReadNum(scanH_, m.bandScanH, quiet)) return false;
    m.analysisMode = forming_->GetValue() ? 1 : 0;
    if (!ReadNum(zTop_, m.zTop, quiet) || !ReadNum(zBottom_, m.zBottom, quiet)) return false;
    m.hatchDirIndex = dir1_->GetValue() ? 1 : 0;
    m.dotEnable = dotEnable_->GetValue() ? 1 : 0;
    if (!ReadInt(dotLayers_, m.dotLayers, quiet) || !ReadInt(dotCount_, m.dotCount, quiet) ||
        !ReadNum(dotRmin_, m.dotRmin, quiet))
        return false;
    m.dotRminAuto = dotAuto_->GetValue() ? 1 : 0;
    return true;
}

// The loud form: a refused field gets its message and the focus, and a false result tells the
// caller not to go on.
bool CEngravingAnalysisDlg::ReadControls() {
    return FromControls(false);
}

void CEngravingAnalysisDlg::OnModeChanged() {
    // The mode just clicked must be in the model before the Z range is asked for. A true result
    // means the model changed its range, so the two fields are rewritten under filling_ and
    // refitted.
    FromControls(true);
    if (model_.TakeZRangeFromBox()) {
        filling_ = true;
        zTop_->ChangeValue(W(Num(model_.zTop)));
        zBottom_->ChangeValue(W(Num(model_.zBottom)));
        filling_ = false;
        FitZFields();
    }
    UpdateModeControls();
    preview_->Refresh(false);
}

void CEngravingAnalysisDlg::UpdateModeControls() {
    const bool forming = model_.analysisMode == 1;
    // The grey modes and the preview belong to texture engraving; the Z range and the layer count
    // below belong to 3D forming. Hidden windows take no room in the sizers, so the column closes
    // up at the next Layout.
    for (wxWindow* w : {static_cast<wxWindow*>(dark0_), static_cast<wxWindow*>(dark1_),
                        static_cast<wxWindow*>(preview_)})
        w->Show(!forming);
    for (wxWindow* w : {static_cast<wxWindow*>(zTopLabel_), static_cast<wxWindow*>(zBottomLabel_),
                        static_cast<wxWindow*>(zTop_), static_cast<wxWindow*>(zBottom_),
                        static_cast<wxWindow*>(zTopUnit_), static_cast<wxWindow*>(zBottomUnit_),
                        static_cast<wxWindow*>(layerCount_)})
        w->Show(forming);
    // In 3D forming the layer count is shown as a derived text and its field is locked. The layer
    // height stays editable in both modes.
    layers_->Enable(!forming);
    layerH_->Enable(true);
    // The count's lines follow the column's width in this mode.
    Layout();
    // After Layout, since the text is broken to the column's current width.
    if (forming) UpdateLayerCountText();
    MarkDirty();
}

void CEngravingAnalysisDlg::UpdateDotControls() {
    const bool on = model_.dotEnable != 0;
    dotLayers_->Enable(on);
    dotCount_->Enable(on);
    dotAuto_->Enable(on);
    // The spacing can be typed when the dot layers are on and it is not computed. The check box
    // that switches the layers on is left out here, so it stays usable.
    dotRmin_->Enable(on && !model_.dotRminAuto);
}

void CEngravingAnalysisDlg::UpdateDotRmin() {
    if (model_.dotRminAuto) {
        // The model computes the spacing and returns the text to show. The field's text event is
        // bound to OnFieldChanged, hence filling_ around the write.
        const std::wstring text = model_.UpdateDotRmin();
        dotRmin_->Enable(false);
        filling_ = true;
        dotRmin_->ChangeValue(W(text));
        filling_ = false;
    } else {
        // Automatic is off: the text is left alone, so the last computed spacing is the starting
        // point for typing.
        dotRmin_->Enable(model_.dotEnable != 0);
    }
}

void CEngravingAnalysisDlg::UpdateDepthText() {
    // Works from the raw texts because OnLayerFieldChanged does not store the layer count in the
    // model; the depth still follows each keystroke.
    depth_->SetLabel(
        W(EngravingAnalysisModel::DepthText(S(layers_->GetValue()), S(layerH_->GetValue()))));
}

void CEngravingAnalysisDlg::UpdateLayerCountText() {
    const wxString shown =
        BreakToWidth(layerCount_, W(model_.LayerCountText()), leftColumn_->GetSize().x);
    // The same text needs no new label and no new layout.
    if (layerCount_->GetLabel() == shown) return;
    layerCount_->SetLabel(shown);
    // More lines than kept for (a range typed past any part) make room, the
    // dialog growing when its controls need more than it has. (The label's
    // own best size stays that of its first text here.)
    const int lines = 1 + static_cast<int>(shown.Freq('\n'));
    // The kept height is that of two lines, so a line is half of it, rounded up. With 32 pixels
    // kept, three lines need (3 * 32 + 1) / 2 = 48, while one or two lines stay at 32.
    const wxSize room(1, std::max(layerCountRoom_.y, (lines * layerCountRoom_.y + 1) / 2));
    if (room == layerCount_->GetMinSize()) return;
    // The room can shrink again when the text gets shorter, but the dialog itself keeps the size
    // it has grown to.
    layerCount_->SetMinSize(room);
    GrowToItsControls();
}

void CEngravingAnalysisDlg::FitZFields() {
    // Starting from the creation width keeps short numbers from making the fields narrower than
    // the other rows.
    int width = zFieldWidth_;
    for (wxTextCtrl* f : {zTop_, zBottom_}) {
        // A digit more than the text: the caret after the last one.
        const int text = f->GetTextExtent(f->GetValue() + L"0").x;
        // Adds the control's own borders and margins to the bare text width.
        width = std::max(width, f->GetSizeFromTextSize(text).x);
    }
    // Most edits change no width, so the layout is skipped unless a field really needs another
    // one.
    if (width == zTop_->GetMinSize().x && width == zBottom_->GetMinSize().x) return;
    // Both fields take the wider of the two widths and stay aligned.
    for (wxTextCtrl* f : {zTop_, zBottom_}) f->SetMinSize(wxSize(width, f->GetMinSize().y));
    GrowToItsControls();
}

void CEngravingAnalysisDlg::GrowToItsControls() {
    // The sizer's minimum is a client size, so it is converted to a window size with frame and
    // title before it is compared with GetSize.
    const wxSize need = ClientToWindowSize(GetSizer()->GetMinSize());
    const wxSize has = GetSize();
    // Either axis grows on its own and neither shrinks: needing 900 x 600 with 850 x 640 at hand
    // gives 900 x 640. Layout runs in any case, because a control's minimum may have changed
    // within the same window size.
    if (need.x > has.x || need.y > has.y)
        SetSize(wxSize(std::max(need.x, has.x), std::max(need.y, has.y)));
    Layout();
}

void CEngravingAnalysisDlg::UpdateBandSummary() {
    // Wrap puts line breaks into the label it finds, so the full text is set afresh before
    // wrapping.
    bandSummary_->SetLabel(W(model_.BandSummary()));
    bandSummary_->Wrap(bandSummary_->GetSize().x);
}

void CEngravingAnalysisDlg::BuildDepthPreview() {
    // Both images are cleared first. If the model gives no preview they stay invalid, and
    // PaintPreview shows its notice instead.
    previewImage_ = wxImage();
    scaledPreview_ = wxImage();
    const DepthPreviewImage img = model_.Preview();
    if (!img.Empty()) {
        // The false skips clearing the pixels, as the loop below writes them all.
        previewImage_.Create(img.width, img.height, false);
        unsigned char* rgb = previewImage_.GetData();
        for (int32_t y = 0; y < img.height; ++y) {
            // Source rows are stride bytes apart and may be padded, while wxImage packs its rows.
            // At width 4, the pixel x = 1, y = 2 goes to byte (2 * 4 + 1) * 3 = 27.
            const uint8_t* row = img.bgr.data() + static_cast<size_t>(y) * img.stride;
            for (int32_t x = 0; x < img.width; ++x) {
                unsigned char* out = rgb + (static_cast<size_t>(y) * img.width + x) * 3;
                // wxImage wants red first and the source has blue first, so bytes 10, 20, 30
                // become 30, 20, 10.
                out[0] = row[3 * x + 2];
                out[1] = row[3 * x + 1];
                out[2] = row[3 * x];
            }
        }
    }
    preview_->Refresh(false);
}

void CEngravingAnalysisDlg::PaintPreview() {
    wxBufferedPaintDC dc(preview_);
    const wxSize size = preview_->GetClientSize();
    dc.SetPen(*wxGREY_PEN);
    dc.SetBrush(*wxTRANSPARENT_BRUSH);
    dc.DrawRectangle(0, 0, size.x, size.y);
    // One pixel inside the grey frame on all sides. A panel smaller than the frame gives an empty
    // target, not a negative size.
    const wxRect target(1, 1, std::max(0, size.x - 2), std::max(0, size.y - 2));
    if (previewImage_.IsOk() && target.width > 0 && target.height > 0) {
        dc.SetBrush(*wxBLACK_BRUSH);
        dc.SetPen(*wxTRANSPARENT_PEN);
        dc.DrawRectangle(target);
        const double iw = previewImage_.GetWidth(), ih = previewImage_.GetHeight();
        int w, h;
        // Fits the picture with its proportions kept. A 400 x 200 picture in a 300 x 200 target is
        // the wider one (2 against 1.5) and becomes 300 x 150; in a 300 x 100 target it becomes
        // 200 x 100, with 50 pixels free on either side.
        if (iw / ih > static_cast<double>(target.width) / target.height) {
            w = target.width;
            h = static_cast<int>(target.width * ih / iw + 0.5);
        } else {
            h = target.height;
            w = static_cast<int>(target.height * iw / ih + 0.5);
        }
        // Very long pictures can round to nothing: 5000 x 1 in a width of 300 gives a height of 0,
        // which Scale cannot take.
        w = std::max(1, w);
        h = std::max(1, h);
        // High-quality scaling is slow, so the result is kept and reused while the size stays the
        // same. BuildDepthPreview must clear it, since a new picture of equal size would not be
        // noticed here.
        if (!scaledPreview_.IsOk() || scaledPreview_.GetWidth() != w ||
            scaledPreview_.GetHeight() != h)
            scaledPreview_ = previewImage_.Scale(w, h, wxIMAGE_QUALITY_HIGH);
        dc.DrawBitmap(wxBitmap(scaledPreview_), target.x + (target.width - w) / 2,
                      target.y + (target.height - h) / 2);
        return;
    }
    // Without a picture, the area is filled with dark grey and a notice is centred on it.
    dc.SetBrush(wxBrush(wxColour(60, 60, 60)));
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.DrawRectangle(target);
    dc.SetTextForeground(wxColour(180, 180, 180));
    dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
    const wxString text = LoadResString(45064);
    const wxSize ts = dc.GetTextExtent(text);
    dc.DrawText(text, target.x + (target.width - ts.x) / 2, target.y + (target.height - ts.y) / 2);
}

void CEngravingAnalysisDlg::OnGenerate() {
    if (progress_) return;  // a generation is running
    // The model runs the generation and gets this dialog along with the driver and the host.
    // progress_ is set by OpenProgress, so the check above takes effect from that point until
    // CloseProgress.
    model_.Generate(*this, driver_, host_);
}

void CEngravingAnalysisDlg::OnHatchAdvanced() {
    FromControls(true);
    CEngHatchAdvDlg dlg(this, model_.hatchIncAng, model_.hatchMinLen, model_.hatchStep);
    // A refused or cancelled dialog leaves the model's hatch values as they were. The members are
    // copied on OK alone, since a refused field may have left some of them changed.
    if (plat::RefuseModalDialog(L"CEngHatchAdvDlg") || dlg.ShowModal() != wxID_OK) return;
    model_.hatchIncAng = dlg.incAng;
    model_.hatchMinLen = dlg.minLen;
    model_.hatchStep = dlg.step;
    MarkDirty();
}

void CEngravingAnalysisDlg::OnBandAdvanced() {
    FromControls(true);
    EngravingAnalysisModel& m = model_;
    // Filled by position, so this list must keep the member order of BandAdvValues: shifts,
    // overlap, jitter, edge, mode, then the smart partition's values. Swapping two of the same
    // type would still compile.
    BandAdvValues v{m.bandShiftX, m.bandShiftY, m.bandOverlap, m.bandJitter, m.bandEdge,
                    m.partMode,   m.voronoiN,   m.lloydIter,   m.voronoiSort};
    CEngBandAdvDlg dlg(this, v);
    if (plat::RefuseModalDialog(L"CEngBandAdvDlg") || dlg.ShowModal() != wxID_OK) return;
    v = dlg.values;
    m.bandShiftX = v.shiftX;
    m.bandShiftY = v.shiftY;
    m.bandOverlap = v.overlap;
    m.bandJitter = v.jitter;
    m.bandEdge = v.edge;
    m.partMode = v.partMode;
    m.voronoiN = v.voronoiN;
    m.lloydIter = v.lloydIter;
    m.voronoiSort = v.voronoiSort;
    MarkDirty();
    // The band summary comes from the model, so it is refreshed once the new values are in.
    UpdateBandSummary();
}

void CEngravingAnalysisDlg::OnBrowseFolder() {
    plat::FileDialogRequest r;
    r.folder = true;
    r.title = LoadResString(45036);
    r.defaultPath = S(folder_->GetValue());
    // SetValue, unlike ChangeValue, sends a text event, so a chosen folder marks the state dirty
    // just as typing does. With no folder chosen, the field stays untouched.
    if (const auto chosen = plat::ShowFileDialog(r)) folder_->SetValue(W(*chosen));
}

void CEngravingAnalysisDlg::OnCancel() {
    if (progress_) return;  // the progress dialog's Cancel stops a generation
    // The quiet read lets the dialog close even with refused text in a field; that setting is
    // saved with its last accepted value.
    FromControls(true);
    model_.SaveSettings();
    // EndModal is valid for a modal dialog alone; one shown otherwise is hidden and keeps its
    // state.
    if (IsModal())
        EndModal(wxID_CANCEL);
    else
        Hide();
}

void CEngravingAnalysisDlg::SetGenerateEnabled(bool enabled) {
    generate_->Enable(enabled);
}

void CEngravingAnalysisDlg::SetStatus(const std::wstring& text) {
    status_->SetLabel(W(text));
}

EngraveProgressFn CEngravingAnalysisDlg::OpenProgress(const std::wstring& firstPhase,
                                                      std::atomic<bool>* cancel) {
    // At most one progress window at a time: a leftover one goes before the new one is stored.
    if (progress_) progress_->Destroy();
    progress_ = new CEngravingProgressDlg(this);
    progress_->Show();
    progress_->PhaseText()->SetLabel(W(firstPhase));
    // Let the window appear before the driver takes the thread.
    progress_->OnGenerateProgress(0, 1, 0, 1, 0, 0, 0, nullptr);
    // Set again so that the first phase is what shows, whatever the call above wrote. Update then
    // paints at once, without waiting for the event loop.
    progress_->PhaseText()->SetLabel(W(firstPhase));
    progress_->Update();
    // The cancel flag is handed on and not kept by this dialog; its owner is the caller.
    return progress_->PushedCallback(cancel);
}

void CEngravingAnalysisDlg::CloseProgress() {
    if (!progress_) return;
    progress_->Destroy();
    // Destroy may delete later, but the pointer is cleared at once. That is what allows closing,
    // Escape and a new run again.
    progress_ = nullptr;
}

void ShowEngravingAnalysisDlg(wxWindow* parent, COrvoVuvezaDoc* doc, int32_t nodeId,
                              bool modeForced, int32_t forcedMode, IAnalysisRunnerHost& host,
                              IAnalysisDriver* driver) {
    if (plat::RefuseModalDialog(L"CEngravingAnalysisDlg")) return;
    // A null document or an unknown id gives a null node, and the dialog opens all the same. The
    // host and driver are held by reference, so they must live until ShowModal returns; a null
    // driver stands for the default one.
    SceneModel* scene = doc ? doc->Scene() : nullptr;
    SceneNode* node = scene ? scene->FindNode(nodeId) : nullptr;
    CEngravingAnalysisDlg dlg(parent, node, scene, host, driver ? *driver : DefaultAnalysisDriver(),
                              modeForced, forcedMode);
    dlg.ShowModal();
}

}  // namespace settings::ui
