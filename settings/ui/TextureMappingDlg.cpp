/*
 * Edits how a picture is laid on a scene node and previews it over the node's triangles. The state
 * lives in model_: handlers copy the controls into it, let it recompute the dependent values and
 * write those back, with model_.updating raised during the write. LoadPicture supplies the image,
 * RebuildMask the shading, and PaintPreview draws both from the model's current values. Typing in
 * a number field restarts a timer, so the shading is rebuilt only after a pause. Applying and
 * removing both go through model_.Commit, the one place the applier is handed over.
 */
#include "settings/ui/TextureMappingDlg.h"

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/dcbuffer.h>
#include <wx/display.h>
#include <wx/graphics.h>
#include <wx/panel.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <cstring>
#include <cmath>

#include "document/LoadProgress.h"
#include "document/SceneNode.h"
#include "document/TexturePicture.h"
#include "log/OrvoLogService.h"
#include "log/ResString.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/Picture.h"
#include "platform/Prompt.h"
#include "platform/Text.h"
#include "platform/WinFormat.h"

namespace settings::ui {

namespace {
// BindEvents picks the handlers by these ids, so a control and its binding must keep using the
// same one.
enum {
    ID_TARGET = 1102,
    ID_PATH = 1100,
    ID_BROWSE = 1101,
    ID_MODE = 1113,
    ID_DESC = 1114,
    ID_PREVIEW = 1110,
    ID_INFO = 1104,
    ID_DPI = 1103,
    ID_WIDTH = 1117,
    ID_HEIGHT = 1118,
    ID_SCALE = 1116,
    ID_BASIS = 1115,
    ID_ALIGN = 1122,
    ID_UNIFORM = 1123,
    ID_NONUNIFORM = 1124,
    ID_OFFX = 1119,
    ID_OFFY = 1120,
    ID_STATUS = 1121,
    ID_APPLY = 1108,
    ID_REMOVE = 1109,
};
// Room kept free above the dialog for its title bar and below it, away from
// the screen's edge.
constexpr int kFrameRoom = 40;
wxString TextureW(const std::wstring& s) {
    return wxString(s.c_str());
}
std::wstring TextureS(const wxString& s) {
    return s.ToStdWstring();
}
// `text` in lines no wider than `width` pixels in `w`'s font. A line breaks
// after a blank or beside a CJK character (such text has no blanks between
// its words), else inside a word longer than a line: the toolkit's own
// wrapping breaks at blanks only, and a description in Chinese stayed one
// line that widened the dialog.
wxString WrapToWidth(const wxWindow& w, const wxString& text, int width) {
    if (width <= 0) return text;
    // A plain threshold: every code point from 0x2E80 up counts as CJK.
    const auto cjk = [](wxUniChar c) { return c.GetValue() >= 0x2E80; };
    // Where a new line may start in `line`: the last such place, or 0.
    const auto lastBreak = [&](const wxString& line) {
        // Searching from the end gives the longest head. In "ab cd" the result is 3, just after
        // the blank. Index 0 is left out because a break there would give an empty line.
        for (size_t i = line.length() - 1; i > 0; --i)
            if (line[i - 1] == ' ' || cjk(line[i]) || cjk(line[i - 1])) return i;
        return size_t{0};
    };
    wxString out, line;
    for (const wxUniChar c : text) {
        if (c == '\n') {
            out += line + '\n';
            line.clear();
            continue;
        }
        line += c;
        // A single character stays on its line even when it is wider than the width, so each cut
        // leaves something on both sides.
        if (line.length() < 2 || w.GetTextExtent(line).x <= width) continue;
        size_t at = lastBreak(line);
        // No place to break: all but the character that overflowed stays on this line.
        if (at == 0) at = line.length() - 1;
        // Blanks at the break are dropped on both sides, at the end of the head here and at the
        // start of the rest below.
        wxString head = line.Left(at);
        out += head.Trim() + '\n';
        line = line.Mid(at);
        line.Trim(false);
    }
    return out + line;
}

void Warn(uint32_t id, const std::wstring& arg = L"") {
    std::wstring text = LoadResString(id);
    // The text is used as a format only when there is an argument; otherwise it is shown as
    // loaded.
    if (!arg.empty()) text = plat::FormatWin(text.c_str(), arg.c_str());
    plat::MessageBox(text, plat::MB_ICONWARNING, LoadResString(45583));
}
}  // namespace

// The order matters: LoadModel appends to controls that Build creates, and ShowModel needs the
// filled model. Events are bound last, so no handler runs on a half-filled dialog.
CTextureMappingDlg::CTextureMappingDlg(wxWindow* parent, ITextureApplier& applier, int32_t nodeId,
                                       const SceneNode* node, const std::wstring& nodeName,
                                       const TextureMappingParams& params)
    : wxDialog(parent, wxID_ANY, TextureW(L"貼圖設定..."), wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      applier_(applier),
      node_(node),
      timer_(this, 1) {
    Build(nodeName);
    LoadModel(nodeId, params);
    ShowModel();
    BindEvents();
}

// The controls are created in tab order: part, picture and mode, the
// description, the preview, the picture's facts, the size fields, the
// status and the buttons.
void CTextureMappingDlg::Build(const std::wstring& nodeName) {
    auto* top = new wxBoxSizer(wxVERTICAL);
    top->Add(BuildSourceRows(nodeName), 0, wxEXPAND | wxALL, 8);
    desc_ = new wxStaticText(this, ID_DESC, "");
    top->Add(desc_, 0, wxEXPAND | wxLEFT | wxRIGHT, 8);
    preview_ =
        new wxPanel(this, ID_PREVIEW, wxDefaultPosition, ConvertDialogToPixels(wxSize(260, 170)));
    // wxAutoBufferedPaintDC in PaintPreview requires this style. It also stops the background from
    // being erased before each paint, which would flicker.
    preview_->SetBackgroundStyle(wxBG_STYLE_PAINT);
    // A fixed least size: without one the preview's least size is whatever
    // size it last had, and the dialog only ever grew.
    preview_->SetMinSize(preview_->GetSize());
    top->Add(preview_, 1, wxEXPAND | wxALL, 8);
    info_ = new wxStaticText(this, ID_INFO, "");
    top->Add(info_, 0, wxEXPAND | wxLEFT | wxRIGHT, 8);
    top->Add(BuildSizeFields(), 0, wxALL, 8);
    status_ = new wxStaticText(this, ID_STATUS, "");
    top->Add(status_, 0, wxEXPAND | wxLEFT | wxRIGHT, 8);
    top->Add(BuildButtons(), 0, wxALIGN_RIGHT | wxALL, 8);
    // This also sets the dialog's least size; FitContentHeight later changes only the height of it
    // and keeps this width.
    SetSizerAndFit(top);
}

// The target part, the picture file and the mapping mode.
wxSizer* CTextureMappingDlg::BuildSourceRows(const std::wstring& nodeName) {
    auto* grid = new wxFlexGridSizer(2, wxSize(6, 4));
    grid->AddGrowableCol(1);
    auto label = [&](const wchar_t* t) {
        grid->Add(new wxStaticText(this, wxID_ANY, TextureW(t)), 0, wxALIGN_CENTER_VERTICAL);
    };
    label(L"目標物件：");
    grid->Add(new wxTextCtrl(this, ID_TARGET, TextureW(nodeName), wxDefaultPosition, wxDefaultSize,
                             wxTE_READONLY),
              1, wxEXPAND);
    label(L"影像檔：");
    auto* pathRow = new wxBoxSizer(wxHORIZONTAL);
    path_ = new wxTextCtrl(this, ID_PATH);
    pathRow->Add(path_, 1, wxEXPAND);
    pathRow->Add(new wxButton(this, ID_BROWSE, TextureW(L"瀏覽...")), 0, wxLEFT, 4);
    grid->Add(pathRow, 1, wxEXPAND);
    label(L"映射方式：");
    mode_ = new wxChoice(this, ID_MODE);
    grid->Add(mode_, 1, wxEXPAND);
    return grid;
}

// DPI, scale, width and height, the scale basis, the alignment and the offsets.
wxSizer* CTextureMappingDlg::BuildSizeFields() {
    auto* sizes = new wxFlexGridSizer(4, wxSize(6, 4));
    // Each call fills two of the four columns, a label and its field, so two pairs make a row. The
    // order of the calls below is therefore the layout: DPI beside scale, width beside height.
    auto edit = [&](const wchar_t* t, int id) {
        sizes->Add(new wxStaticText(this, wxID_ANY, TextureW(t)), 0, wxALIGN_CENTER_VERTICAL);
        auto* c =
            new wxTextCtrl(this, id, "", wxDefaultPosition, ConvertDialogToPixels(wxSize(50, -1)));
        sizes->Add(c);
        return c;
    };
    dpi_ = edit(L"DPI：", ID_DPI);
    scale_ = edit(L"縮放%：", ID_SCALE);
    width_ = edit(L"寬(mm)：", ID_WIDTH);
    height_ = edit(L"高(mm)：", ID_HEIGHT);
    sizes->Add(new wxStaticText(this, wxID_ANY, TextureW(L"縮放基準：")), 0,
               wxALIGN_CENTER_VERTICAL);
    basis_ = new wxChoice(this, ID_BASIS);
    // The positions carry meaning: index 1 is read as fillBasis in OnBasisChanged and
    // FromControls, and ToControls selects by the same rule.
    basis_->Append(TextureW(L"影像 DPI"));
    basis_->Append(TextureW(LoadResString(45580)));
    sizes->Add(basis_);
    alignLabel_ = new wxStaticText(this, ID_ALIGN, TextureW(L"影像對位："));
    sizes->Add(alignLabel_, 0, wxALIGN_CENTER_VERTICAL);
    auto* radios = new wxBoxSizer(wxHORIZONTAL);
    // wxRB_GROUP starts the group, and the button created next joins it, so the two exclude each
    // other.
    uniform_ = new wxRadioButton(this, ID_UNIFORM, TextureW(L"等比"), wxDefaultPosition,
                                 wxDefaultSize, wxRB_GROUP);
    nonUniform_ = new wxRadioButton(this, ID_NONUNIFORM, TextureW(L"非等比"));
    radios->Add(uniform_);
    radios->Add(nonUniform_, 0, wxLEFT, 6);
    sizes->Add(radios);
    offX_ = edit(L"位移X(mm)：", ID_OFFX);
    offY_ = edit(L"位移Y(mm)：", ID_OFFY);
    return sizes;
}

wxSizer* CTextureMappingDlg::BuildButtons() {
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    auto* apply = new wxButton(this, ID_APPLY, TextureW(L"立即套用"));
    // Enter applies. The close button needs no binding, since wxDialog handles wxID_CANCEL itself.
    apply->SetDefault();
    buttons->Add(apply);
    buttons->Add(new wxButton(this, ID_REMOVE, TextureW(L"移除貼圖")), 0, wxLEFT, 6);
    buttons->Add(new wxButton(this, wxID_CANCEL, TextureW(L"關閉")), 0, wxLEFT, 6);
    return buttons;
}

// Part facts and fields from the model, then the picture, then the part's
// triangles (whose extent stands in for bounds the part did not give).
void CTextureMappingDlg::LoadModel(int32_t nodeId, const TextureMappingParams& params) {
    model_.Init(node_, nodeId, params);
    // The choice takes the modes in the model's order, because its selection index is stored
    // directly as selectedMode.
    for (const TexModeItem& m : model_.modes) mode_->Append(TextureW(m.text));
    if (!params.texturePath.empty()) {
        LoadPicture(params.texturePath);
        // When the file could not be read, the pixel size recorded in the parameters stands in, so
        // the physical size can still be worked out without an image.
        if (model_.pictureWidth == 0 && params.imageWidthPx > 0)
            model_.pictureWidth = params.imageWidthPx;
        if (model_.pictureHeight == 0 && params.imageHeightPx > 0)
            model_.pictureHeight = params.imageHeightPx;
        model_.Init(node_, nodeId, params);  // size fields with the picture known
    }
    tris_ = BuildTriangleLists(node_);
    if (!model_.boundsValid && !tris_.xy.empty()) TakeBoundsFromTriangles();
}

void CTextureMappingDlg::TakeBoundsFromTriangles() {
    float x0 = 1e30f, x1 = -1e30f, y0 = 1e30f, y1 = -1e30f;
    // Each triangle takes six floats, three x and then three y. The corners (0,0), (10,0), (0,5)
    // are stored as 0, 10, 0, 0, 0, 5 and give bounds of 0 to 10 and 0 to 5.
    for (size_t i = 0; i < tris_.xy.size(); i += 6)
        for (int k = 0; k < 3; ++k) {
            x0 = std::min(x0, tris_.xy[i + k]);
            x1 = std::max(x1, tris_.xy[i + k]);
            y0 = std::min(y0, tris_.xy[i + 3 + k]);
            y1 = std::max(y1, tris_.xy[i + 3 + k]);
        }
    model_.xMin = x0;
    model_.xMax = x1;
    model_.yMin = y0;
    model_.yMax = y1;
    // An extent in one direction is enough, so a part seen edge-on still has bounds; one that
    // shrinks to a point has none.
    model_.boundsValid = x0 < x1 || y0 < y1;
}

// ToControls comes first because UpdateModeControls and SetStatus lay the dialog out around what
// the controls then hold.
void CTextureMappingDlg::ShowModel() {
    ToControls();
    UpdateModeControls();
    SetStatus(model_.status);
    RebuildMask();
}

void CTextureMappingDlg::BindEvents() {
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { OnOK(); }, ID_APPLY);
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { OnRemove(); }, ID_REMOVE);
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { OnBrowse(); }, ID_BROWSE);
    Bind(
        wxEVT_CHOICE, [this](wxCommandEvent&) { OnModeChosen(); }, ID_MODE);
    Bind(
        wxEVT_CHOICE, [this](wxCommandEvent&) { OnBasisChanged(); }, ID_BASIS);
    for (int id : {ID_UNIFORM, ID_NONUNIFORM})
        Bind(
            wxEVT_RADIOBUTTON, [this](wxCommandEvent&) { OnBasisChanged(); }, id);
    Bind(
        wxEVT_TEXT, [this](wxCommandEvent&) { OnSizeText(TexField::Dpi, dpi_); }, ID_DPI);
    Bind(
        wxEVT_TEXT, [this](wxCommandEvent&) { OnSizeText(TexField::Width, width_); }, ID_WIDTH);
    Bind(
        wxEVT_TEXT, [this](wxCommandEvent&) { OnSizeText(TexField::Height, height_); }, ID_HEIGHT);
    Bind(
        wxEVT_TEXT, [this](wxCommandEvent&) { OnSizeText(TexField::Scale, scale_); }, ID_SCALE);
    for (int id : {ID_OFFX, ID_OFFY})
        Bind(
            wxEVT_TEXT, [this](wxCommandEvent&) { OnOffsetText(); }, id);
    // Bound without an id: timer_ is the only timer this dialog owns.
    Bind(wxEVT_TIMER, [this](wxTimerEvent&) { OnTimer(); });

    preview_->Bind(wxEVT_PAINT, [this](wxPaintEvent&) { PaintPreview(); });
    preview_->Bind(wxEVT_MOUSEWHEEL, [this](wxMouseEvent& e) { OnPreviewWheel(e); });
    preview_->Bind(wxEVT_LEFT_DOWN, [this](wxMouseEvent& e) { OnPreviewLeftDown(e); });
    preview_->Bind(wxEVT_MOTION, [this](wxMouseEvent& e) { OnPreviewMotion(e); });
    preview_->Bind(wxEVT_LEFT_UP, [this](wxMouseEvent&) { OnPreviewLeftUp(); });
    // The capture is already gone when this arrives, so only the flag is cleared. wxWidgets
    // expects a window that captures the mouse to handle this event.
    preview_->Bind(wxEVT_MOUSE_CAPTURE_LOST,
                   [this](wxMouseCaptureLostEvent&) { dragging_ = false; });
    preview_->Bind(wxEVT_LEFT_DCLICK, [this](wxMouseEvent&) { ResetZoom(); });
}

void CTextureMappingDlg::OnModeChosen() {
    model_.selectedMode = mode_->GetSelection();
    UpdateModeControls();
    mask_ = {};
    RebuildMask();
    SetStatus(2);
    Refresh();
}

// The scale basis or the alignment changed: the size fields follow.
void CTextureMappingDlg::OnBasisChanged() {
    // ToControls raises this flag while it sets the choice and the radio buttons; a change
    // reported from there must not start another round.
    if (model_.updating) return;
    model_.fillBasis = basis_->GetSelection() == 1;
    model_.nonUniform = nonUniform_->GetValue();
    SetStatus(2);
    UpdateModeControls();
    // Both flags have to be in the model before this call. The number texts need no reading here,
    // as OnSizeText and OnOffsetText stored them while they were typed.
    model_.UpdateSizeFieldsForBasis();
    ToControls();
    mask_ = {};
    RebuildMask();
    Refresh();
}

void CTextureMappingDlg::OnOffsetText() {
    if (model_.updating) return;
    model_.offsetX = TextureS(offX_->GetValue());
    model_.offsetY = TextureS(offY_->GetValue());
    SetStatus(2);
    // The old mask belongs to the old offset. Until the timer rebuilds it, a repaint falls back to
    // the path shading in PaintPreview where the mapping is planar and the part has bounds.
    mask_ = {};
    RestartTimer();
}

// Typing settled: the picture's facts and the shading follow.
void CTextureMappingDlg::OnTimer() {
    timer_.Stop();
    info_->SetLabel(TextureW(model_.ImageInfo()));
    RebuildMask();
    preview_->Refresh(false);
}

// The wheel zooms about the cursor.
void CTextureMappingDlg::OnPreviewWheel(const wxMouseEvent& e) {
    const wxSize sz = preview_->GetClientSize();
    // The cursor is passed relative to the preview's centre: at (300, 100) in a 400 x 300 preview
    // it is (100, -50). A repaint follows only when the call returns true.
    if (TexWheelZoom(zoom_, e.GetWheelRotation() > 0, e.GetX() - sz.x / 2.0, e.GetY() - sz.y / 2.0))
        preview_->Refresh(false);
}

void CTextureMappingDlg::OnPreviewLeftDown(wxMouseEvent& e) {
    dragging_ = true;
    last_ = e.GetPosition();
    // With the mouse captured, a drag goes on when the cursor leaves the preview, and the button's
    // release still arrives here.
    if (!preview_->HasCapture()) preview_->CaptureMouse();
    // Skipping lets the default handling of the click run too, such as taking the focus.
    e.Skip();
}

void CTextureMappingDlg::OnPreviewMotion(const wxMouseEvent& e) {
    if (!dragging_) return;
    // The pan takes steps, not the whole distance from the start, which is why last_ moves along
    // with every event.
    TexPan(zoom_, e.GetX() - last_.x, e.GetY() - last_.y);
    last_ = e.GetPosition();
    preview_->Refresh(false);
}

void CTextureMappingDlg::OnPreviewLeftUp() {
    dragging_ = false;
    // The capture may have been lost during the drag, and releasing one that is not held trips a
    // wxWidgets assertion.
    if (preview_->HasCapture()) preview_->ReleaseMouse();
}

void CTextureMappingDlg::ResetZoom() {
    // fitScale is left alone, since PaintPreview works it out anew on each paint.
    zoom_.zoom = 1.0;
    zoom_.panX = zoom_.panY = 0.0;
    preview_->Refresh(false);
}

void CTextureMappingDlg::ToControls() {
    model_.updating = true;
    // ChangeValue, unlike SetValue, sends no text event, so filling the fields does not set off
    // OnSizeText or OnOffsetText.
    path_->ChangeValue(TextureW(model_.path));
    if (model_.selectedMode >= 0) mode_->SetSelection(model_.selectedMode);
    basis_->SetSelection(model_.fillBasis ? 1 : 0);
    uniform_->SetValue(!model_.nonUniform);
    nonUniform_->SetValue(model_.nonUniform);
    dpi_->ChangeValue(TextureW(model_.dpi));
    width_->ChangeValue(TextureW(model_.width));
    height_->ChangeValue(TextureW(model_.height));
    scale_->ChangeValue(TextureW(model_.scale));
    offX_->ChangeValue(TextureW(model_.offsetX));
    offY_->ChangeValue(TextureW(model_.offsetY));
    // On the fill basis the sizes are results, not input, so these fields can be read but not
    // typed into.
    for (wxTextCtrl* c : {dpi_, width_, height_, scale_}) c->SetEditable(!model_.fillBasis);
    info_->SetLabel(TextureW(model_.ImageInfo()));
    model_.updating = false;
}

// The texts are taken over as typed, without parsing or checking. Handlers that later call
// ToControls run this first, or the model's older values would overwrite what the operator typed.
void CTextureMappingDlg::FromControls() {
    model_.path = TextureS(path_->GetValue());
    model_.selectedMode = mode_->GetSelection();
    model_.fillBasis = basis_->GetSelection() == 1;
    model_.nonUniform = nonUniform_->GetValue();
    model_.dpi = TextureS(dpi_->GetValue());
    model_.width = TextureS(width_->GetValue());
    model_.height = TextureS(height_->GetValue());
    model_.scale = TextureS(scale_->GetValue());
    model_.offsetX = TextureS(offX_->GetValue());
    model_.offsetY = TextureS(offY_->GetValue());
}

void CTextureMappingDlg::OnSizeText(TexField f, wxTextCtrl* c) {
    if (!model_.updating) {
        FromControls();
        (void)c;
        // The field typed in is the input and the others follow from it: after a change of width,
        // the DPI, height and scale fields are rewritten below.
        model_.SyncSizeFields(f);
        // Only the other fields change; the typed one keeps its caret.
        model_.updating = true;
        if (f != TexField::Dpi) dpi_->ChangeValue(TextureW(model_.dpi));
        if (f != TexField::Width) width_->ChangeValue(TextureW(model_.width));
        if (f != TexField::Height) height_->ChangeValue(TextureW(model_.height));
        if (f != TexField::Scale) scale_->ChangeValue(TextureW(model_.scale));
        model_.updating = false;
        SetStatus(2);
    }
    RestartTimer();
}

void CTextureMappingDlg::UpdateModeControls() {
    const bool sizes = model_.SizesShown();
    // Hidden controls take no room in the sizer, hence the new fit at the end of this method.
    for (wxWindow* w : std::initializer_list<wxWindow*>{dpi_, width_, height_, scale_, basis_})
        w->Show(sizes);
    const bool align = sizes && model_.fillBasis;
    alignLabel_->Show(align);
    uniform_->Show(align);
    nonUniform_->Show(align);
    // A non-uniform fill has no offsets. They show with the DPI basis and with a uniform fill, and
    // go when the mode has no size fields at all.
    const bool offsets = sizes && !(align && model_.nonUniform);
    offX_->Show(offsets);
    offY_->Show(offsets);
    desc_->SetLabel(WrapToWidth(*desc_, TextureW(model_.ModeDescription()), preview_->GetSize().x));
    FitContentHeight();
}

void CTextureMappingDlg::FitContentHeight() {
    // The width stays as the operator has it; rows that came into view (or a
    // longer description) get the height they need instead of being laid
    // over one another. The height is bounded by the screen: a small screen
    // takes it from the preview, down to a least height, so that the
    // buttons stay on it below the title bar the window manager adds.
    const wxSize full = ConvertDialogToPixels(wxSize(260, 170));
    const int least = ConvertDialogToPixels(wxSize(0, 80)).y;
    const wxRect area = wxDisplay(static_cast<const wxWindow*>(this)).GetClientArea();
    const int room = area.height - 2 * kFrameRoom;  // client height
    // The full preview size is restored first, so a preview squeezed by an earlier call gets its
    // height back once there is room.
    preview_->SetMinSize(full);
    int rows = GetSizer()->CalcMin().y;
    if (rows > room) {
        // The preview gives up just the excess. With 688 pixels of room, rows needing 760 and a
        // full preview height of 340, its least height becomes 268 and the rows then need 688.
        preview_->SetMinSize(wxSize(full.x, std::max(least, full.y - (rows - room))));
        rows = GetSizer()->CalcMin().y;
    }
    const wxSize need = ClientToWindowSize(wxSize(0, rows));
    // When even the least preview does not fit, the needed height exceeds the room. Taking the
    // larger of the two keeps the bounds of std::clamp below in order, which it requires.
    const int most = std::max(need.y, ClientToWindowSize(wxSize(0, room)).y);
    SetMinSize(wxSize(GetMinSize().x, need.y));
    if (GetSize().y < need.y || GetSize().y > most)
        SetSize(wxSize(GetSize().x, std::clamp(GetSize().y, need.y, most)));
    // Grown where it stands, it may reach past the screen's lower edge.
    if (IsShown()) {
        const wxRect r = GetScreenRect();
        if (r.GetBottom() > area.GetBottom())
            Move(r.x, std::max(area.y, area.GetBottom() + 1 - r.height));
    }
    Layout();
}

void CTextureMappingDlg::SetStatus(int s) {
    model_.status = s;
    static const uint32_t ids[] = {0, 44285, 44286, 44287, 44288};
    // Zero hides the row. Only 1 to 4 have a text, and a higher number would show the row with
    // whatever label it had.
    status_->Show(s > 0);
    if (s > 0 && s <= 4)
        status_->SetLabel(
            WrapToWidth(*status_, TextureW(LoadResString(ids[s])), preview_->GetSize().x));
    FitContentHeight();  // shown, it takes its own row
}

// Every call pushes the deadline back, so OnTimer runs once, half a second after the last
// keystroke.
void CTextureMappingDlg::RestartTimer() {
    timer_.Stop();
    timer_.StartOnce(500);
}

void CTextureMappingDlg::RebuildMask() {
    // The node's own depth grid comes first; the mask for the selected mode is used only when that
    // gives nothing. Both may be empty, and PaintPreview then shades by paths where it can.
    mask_ = node_ ? BuildAppliedGridMask(model_, node_->depthGrid) : TexMask{};
    if (mask_.Empty()) mask_ = BuildModeMask(model_, tris_);
}

// Returns 0 or the resource id of the warning already shown, so callers need not report again.
// Zero does not prove that a picture is there: a cancelled load returns it as well. A path that is
// already loaded is not read a second time.
uint32_t CTextureMappingDlg::LoadPicture(const std::wstring& path) {
    if (path == loadedPath_) return 0;
    // Everything about the old picture goes before the new one is read. After a failure
    // loadedPath_ stays empty, so choosing the same file again makes a new attempt.
    picture_ = wxImage();
    loadedPath_.clear();
    model_.pictureWidth = model_.pictureHeight = 0;
    model_.pictureFileDpi = 0;
    if (path.empty()) return 0;
    // Read on a worker behind the load dialog, so the window keeps
    // answering, and kept at most kShownPictureMaxSide a side: the preview
    // needs no more. Transparent pixels are on white, as the picture will be
    // engraved.
    ShownTexturePicture shown;
    bool loaded = false;
    LoadProgress progress(plat::FromPath(std::filesystem::path(path).filename()));
    progress.Open();
    progress.SetStatus(45720);
    RunWhilePumping(progress, [&] {
        try {
            TexturePictureWatch watch(progress, 0, 100);
            loaded = LoadShownTexturePicture(path, kShownPictureMaxSide, shown);
        } catch (...) {
            loaded = false;
        }
    });
    // Checked ahead of loaded, because a load that was broken off has usually failed as well and
    // would otherwise bring up a warning.
    const bool cancelled = progress.Cancelled();
    progress.Close();
    if (cancelled) return 0;  // the operator's choice: no picture, nothing to say
    if (!loaded) {
        Warn(45588, path);
        return 45588;
    }
    if (shown.width < 1 || shown.height < 1) {
        Warn(45589);
        return 45589;
    }
    // The false skips clearing the pixels, which are all overwritten below.
    wxImage img(shown.width, shown.height, false);
    if (!img.IsOk()) {
        Warn(45590);
        return 45590;
    }
    // wxImage keeps three bytes a pixel without padding, so 1000 x 500 takes 1,500,000 bytes;
    // shown.rgb must have exactly the size that its width and height give.
    std::memcpy(img.GetData(), shown.rgb.data(), shown.rgb.size());
    picture_ = img;
    loadedPath_ = path;
    // These are separate from the size of the shown image, which may have been reduced. Physical
    // sizes are counted from these, so the reduction does not change them.
    model_.pictureWidth = shown.pictureWidth;
    model_.pictureHeight = shown.pictureHeight;
    if (shown.dpiX > 0) model_.pictureFileDpi = shown.dpiX;
    return 0;
}

void CTextureMappingDlg::OnBrowse() {
    plat::FileDialogRequest req;
    req.title = LoadResString(45825);
    req.filter = plat::PictureFileFilter();
    req.defaultPath = TextureS(path_->GetValue());
    auto chosen = plat::ShowFileDialog(req);
    if (!chosen) return;
    // Saves what is typed in the other fields before ToControls rewrites them all; the chosen path
    // then replaces the typed one.
    FromControls();
    model_.path = *chosen;
    // A DPI found in the file replaces the one in the field, and the sizes follow from it. After a
    // cancelled load pictureFileDpi is 0, so the typed DPI stays.
    if (LoadPicture(*chosen) == 0 && model_.pictureFileDpi > 0 && !model_.fillBasis) {
        model_.dpi = FormatSig(model_.pictureFileDpi, 5);
        model_.SyncSizeFields(TexField::Dpi);
    } else if (model_.fillBasis) {
        model_.UpdateSizeFieldsForBasis();
    }
    ToControls();
    mask_ = {};
    RebuildMask();
    SetStatus(2);
    Refresh();
}

void CTextureMappingDlg::OnOK() {
    FromControls();
    uint32_t refusal = 0;
    std::wstring refusalText;
    auto rec = model_.Commit(applier_, false, &refusal, &refusalText);
    if (refusal) plat::MessageBox(refusalText, plat::MB_ICONWARNING, LoadResString(45583));
    // Without a record nothing was carried out: there is nothing to log, and the status stays as
    // it was. With one, success and failure are both logged, and the dialog remains open.
    if (!rec) return;
    OrvoLogService::Instance().Op("Texture", rec->act.c_str(), rec->ok, rec->message.c_str(),
                                  rec->params.c_str());
    SetStatus(model_.status);
    RebuildMask();
    Refresh();
}

void CTextureMappingDlg::OnRemove() {
    path_->ChangeValue("");
    FromControls();
    if (auto rec = model_.Commit(applier_, true))
        OrvoLogService::Instance().Op("Texture", rec->act.c_str(), rec->ok, rec->message.c_str(),
                                      rec->params.c_str());
    // From here on the dialog is reset whether or not Commit returned a record.
    SetStatus(model_.status);
    LoadPicture(L"");
    info_->SetLabel(TextureW(model_.ImageInfo()));
    RebuildMask();
    Refresh();
}

// Paints back to front: the picture, the shading, the tinted part, then the bounds, axes and zoom
// figure. Model coordinates are in millimetres with y upward, and the picture is centred on the
// part's centre before any offset.
void CTextureMappingDlg::PaintPreview() {
    // Created before the early returns, since a paint handler has to make a paint DC even when it
    // draws nothing.
    wxAutoBufferedPaintDC dc(preview_);
    const wxSize sz = preview_->GetClientSize();
    const int Wc = sz.x, Hc = sz.y;
    if (Wc <= 0 || Hc <= 0) return;
    dc.SetBackground(wxBrush(wxColour(60, 60, 60)));
    dc.Clear();
    // The model can know a pixel size from the parameters while no image is loaded, so both are
    // tested.
    if (!picture_.IsOk() || model_.pictureWidth <= 0 || model_.pictureHeight <= 0) {
        dc.SetTextForeground(wxColour(200, 200, 200));
        dc.DrawLabel(TextureW(LoadResString(45591)), wxRect(0, 0, Wc, Hc), wxALIGN_CENTER);
        return;
    }
    double e, d;
    if (auto f = model_.FillModelSize()) {
        e = f->width;
        d = f->height;
    } else {
        // DPI over 25.4 is pixels per millimetre: 1000 pixels at 254 DPI are 10 a millimetre, so
        // 100 mm. The lower limit of 1 keeps a zero or negative entry out of the division.
        const double dpi = std::max(1.0, static_cast<double>(ReadFieldFloat(model_.dpi, 96.0f)));
        e = model_.pictureWidth / (dpi / 25.4);
        d = model_.pictureHeight / (dpi / 25.4);
    }
    const int32_t E = model_.EffectiveMode();
    // Planar means the picture lies flat over the part in XY and the offsets count. Mode 2 always
    // is; modes 1, 3 and 4 become so when the node lacks the faces they need. In other cases the
    // offsets are taken as 0.
    const bool planar =
        E == 2 || (model_.hasNode && ((E == 1 && !model_.hasMeshUvFace) ||
                                      ((E == 3 || E == 4) && !model_.hasNonPlanarFace)));
    const double ox = planar ? ReadFieldFloat(model_.offsetX, 0.0f) : 0.0;
    const double oy = planar ? ReadFieldFloat(model_.offsetY, 0.0f) : 0.0;
    double halfW = e / 2, halfH = d / 2;
    const bool box = model_.boundsValid && !tris_.xy.empty();
    if (box) {
        // Half the width that must be in view around the part's centre. For a part 200 mm wide and
        // a picture 100 mm wide moved by 80, the candidates are 50, 105 and 130, so 130 is taken
        // and the moved picture stays visible.
        halfW = std::max(
            {halfW, 1.05 * (model_.xMax - model_.xMin) / 2, planar ? std::fabs(ox) + e / 2 : 0.0});
        halfH = std::max(
            {halfH, 1.05 * (model_.yMax - model_.yMin) / 2, planar ? std::fabs(oy) + d / 2 : 0.0});
    }
    // Pixels per millimetre, the tighter direction deciding: 520 x 340 pixels for half sizes 130
    // and 50 give 2 and 3.4, so 2. The 0.1 guards against dividing by zero. It is kept in zoom_,
    // which the wheel and drag handlers pass on.
    zoom_.fitScale = std::min(Hc / std::max(0.1, 2 * halfH), Wc / std::max(0.1, 2 * halfW));
    const double s = zoom_.fitScale * zoom_.zoom;
    // The pan is in millimetres, so it holds its place in the model when the zoom changes. A
    // positive panX moves the content left, and the signs differ because screen y grows downward.
    const int cx = Wc / 2 - static_cast<int>(std::lround(zoom_.panX * s));
    const int cy = Hc / 2 + static_cast<int>(std::lround(zoom_.panY * s));
    const double mx = model_.boundsValid ? (model_.xMin + model_.xMax) / 2 : 0.0;
    const double my = model_.boundsValid ? (model_.yMin + model_.yMax) / 2 : 0.0;
    auto sx = [&](double x) { return cx + (x - mx) * s; };
    auto sy = [&](double y) { return cy - (y - my) * s; };
    // At least 4 pixels, which keeps a tiny picture visible and the divisions by pw and ph in
    // drawScaled valid.
    const int pw = std::max(4, static_cast<int>(s * e)), ph = std::max(4, static_cast<int>(s * d));
    int left = cx - pw / 2, top = cy - ph / 2;
    if (planar) {
        left += static_cast<int>(std::lround(ox * s));
        top -= static_cast<int>(std::lround(oy * s));
    }
    // Only the visible part of a deep zoom is stretched.
    auto drawScaled = [&](const wxImage& img) {
        const wxRect dst = wxRect(left, top, pw, ph).Intersect(wxRect(0, 0, Wc, Hc));
        if (dst.IsEmpty()) return;
        const int iw = img.GetWidth(), ih = img.GetHeight();
        // Screen columns are turned back into image columns. With left -1000, pw 4000, a 500 pixel
        // preview and an image 2000 wide, columns 500 to 749 are cut out and stretched. The
        // product is formed in 64 bits, as a deep zoom can exceed 32.
        const int sx0 = static_cast<int>(static_cast<int64_t>(dst.x - left) * iw / pw);
        const int sy0 = static_cast<int>(static_cast<int64_t>(dst.y - top) * ih / ph);
        // At least one source pixel is taken, even when a whole image pixel covers more than the
        // preview.
        const int sx1 = std::max(
            sx0 + 1, static_cast<int>(static_cast<int64_t>(dst.GetRight() + 1 - left) * iw / pw));
        const int sy1 = std::max(
            sy0 + 1, static_cast<int>(static_cast<int64_t>(dst.GetBottom() + 1 - top) * ih / ph));
        wxImage part =
            img.GetSubImage(wxRect(sx0, sy0, std::min(sx1, iw) - sx0, std::min(sy1, ih) - sy0));
        dc.DrawBitmap(wxBitmap(part.Scale(dst.width, dst.height, wxIMAGE_QUALITY_HIGH)), dst.x,
                      dst.y, true);
    };
    drawScaled(picture_);
    // Create may return null, so every use below tests gc; the picture and mask, drawn through dc,
    // do not depend on it.
    std::unique_ptr<wxGraphicsContext> gc(wxGraphicsContext::Create(dc));
    if (!mask_.Empty()) {
        wxImage m(mask_.width, mask_.height);
        m.InitAlpha();
        for (size_t i = 0; i < mask_.argb.size(); ++i) {
            m.GetData()[3 * i] = m.GetData()[3 * i + 1] = m.GetData()[3 * i + 2] = 0;
            // Only the top byte of each mask value is used, as the alpha of a black pixel:
            // 0xB4000000 gives 180. Going through drawScaled, the mask covers the same rectangle
            // as the picture at every zoom.
            m.GetAlpha()[i] = static_cast<unsigned char>(mask_.argb[i] >> 24);
        }
        drawScaled(m);
    } else if (gc && box && planar) {
        wxGraphicsPath outside = gc->CreatePath();
        outside.AddRectangle(left, top, pw, ph);
        wxGraphicsPath inner = gc->CreatePath();
        for (size_t i = 0; i < tris_.xy.size(); i += 6) {
            inner.MoveToPoint(sx(tris_.xy[i]), sy(tris_.xy[i + 3]));
            inner.AddLineToPoint(sx(tris_.xy[i + 1]), sy(tris_.xy[i + 4]));
            inner.AddLineToPoint(sx(tris_.xy[i + 2]), sy(tris_.xy[i + 5]));
            inner.CloseSubpath();
        }
        // Picture minus the part: the part's path drawn over in transparent
        // would not clear, so the shading goes through an odd-even path.
        outside.AddPath(inner);
        gc->SetBrush(wxBrush(wxColour(0, 0, 0, 180)));
        gc->FillPath(outside, wxODDEVEN_RULE);
    }
    if (gc && !tris_.xy.empty()) {
        // The part is tinted once, as one shape: filled triangle by triangle
        // the tint added up wherever triangles lie over one another (a
        // mesh's top over its bottom, many layers of a fine mesh) until it
        // hid the picture. Every triangle goes in turning the same way, so
        // that the non-zero rule fills their union and opposite ones do not
        // cancel.
        const bool uvView =
            E == 1 && !model_.Fallback() && tris_.allHaveUv && tris_.uv.size() == tris_.xy.size();
        const std::vector<float>& a = uvView ? tris_.uv : tris_.xy;
        wxGraphicsPath part = gc->CreatePath();
        double area = 0.0, perimeter = 0.0;
        for (size_t i = 0; i + 6 <= a.size(); i += 6) {
            double x[3], y[3];
            for (int k = 0; k < 3; ++k) {
                // A UV runs from 0 to 1 across the picture's rectangle, so u = 0.5 falls on its
                // middle column. The v value is not flipped, whereas sy turns the model's y over.
                x[k] = uvView ? left + a[i + k] * pw : sx(a[i + k]);
                y[k] = uvView ? top + a[i + 3 + k] * ph : sy(a[i + 3 + k]);
            }
            // Twice the signed area: (0,0), (10,0), (0,10) give 100, the reverse order -100.
            // Swapping two corners turns a negative triangle round without changing its shape.
            const double twice = (x[1] - x[0]) * (y[2] - y[0]) - (x[2] - x[0]) * (y[1] - y[0]);
            if (twice < 0) {
                std::swap(x[1], x[2]);
                std::swap(y[1], y[2]);
            }
            area += std::fabs(twice) / 2;
            for (int k = 0; k < 3; ++k)
                perimeter += std::hypot(x[(k + 1) % 3] - x[k], y[(k + 1) % 3] - y[k]);
            part.MoveToPoint(x[0], y[0]);
            part.AddLineToPoint(x[1], y[1]);
            part.AddLineToPoint(x[2], y[2]);
            part.CloseSubpath();
        }
        gc->SetBrush(wxBrush(wxColour(255, 230, 80, 45)));
        gc->FillPath(part, wxWINDING_RULE);
        // The edges only where the triangles are large enough on screen for
        // the picture to show between them: the edges of a fine mesh would
        // cover it (their ink against the area they lie on).
        constexpr double kPenWidth = 1.2;
        // Halved because neighbouring triangles share their edges. A right triangle with legs of
        // 10 pixels has about 20.5 of ink against a limit of 12.5, so no edges; with legs of 100
        // it is about 205 against 1250, and they are drawn.
        if (perimeter / 2 * kPenWidth <= area / 4) {
            gc->SetPen(
                gc->CreatePen(wxGraphicsPenInfo(wxColour(255, 160, 30, 200)).Width(kPenWidth)));
            gc->StrokePath(part);
        }
    }
    if (planar) {
        if (model_.boundsValid) {
            dc.SetPen(wxPen(wxColour(255, 200, 50), 1, wxPENSTYLE_SHORT_DASH));
            dc.SetBrush(*wxTRANSPARENT_BRUSH);
            const wxPoint pts[4] = {{int(sx(model_.xMin)), int(sy(model_.yMax))},
                                    {int(sx(model_.xMax)), int(sy(model_.yMax))},
                                    {int(sx(model_.xMax)), int(sy(model_.yMin))},
                                    {int(sx(model_.xMin)), int(sy(model_.yMin))}};
            dc.DrawPolygon(4, pts);
        }
        // The axes cross at the part's centre, where the picture's centre lies when both offsets
        // are 0. They span the whole preview and move with the pan.
        dc.SetPen(wxPen(wxColour(255, 80, 80)));
        dc.DrawLine(0, cy, Wc, cy);
        dc.SetPen(wxPen(wxColour(80, 220, 80)));
        dc.DrawLine(cx, 0, cx, Hc);
    }
    // The figure shows only while the view differs from the fitted one; ResetZoom removes it. A
    // zoom of 1.5 is passed on as 150.
    if (zoom_.zoom != 1.0 || zoom_.panX != 0.0 || zoom_.panY != 0.0) {
        dc.SetTextForeground(wxColour(255, 220, 120));
        dc.DrawLabel(TextureW(plat::FormatWin(LoadResString(45592), zoom_.zoom * 100.0)),
                     wxRect(0, Hc - 20, Wc - 6, 18), wxALIGN_RIGHT | wxALIGN_BOTTOM);
    }
}

}  // namespace settings::ui
