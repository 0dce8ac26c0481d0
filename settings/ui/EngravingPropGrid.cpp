#include "settings/ui/EngravingPropGrid.h"

#include <algorithm>

#include <wx/control.h>
#include <wx/propgrid/advprops.h>

#include "platform/Prompt.h"

namespace settings::ui {

namespace {

wxString Name(int id) {
    return wxString::Format("r%d", id);
}

}  // namespace

CFilePickerProp::CFilePickerProp(const wxString& label, const wxString& name, const wxString& value,
                                 const std::wstring& filter)
    : wxFileProperty(label, name, value), filter_(filter) {}

bool CFilePickerProp::DisplayEditorDialog(wxPropertyGrid* /*pg*/, wxVariant& value) {
    plat::FileDialogRequest req;
    req.title = GetLabel().ToStdWstring();  // the row's name says what the file is for
    req.filter = filter_;
    req.defaultPath = value.GetString().ToStdWstring();
    const std::optional<std::wstring> chosen = plat::ShowFileDialog(req);
    if (!chosen) return false;
    picked = true;
    value = wxString(*chosen);
    return true;
}

CEngravingPropGrid::CEngravingPropGrid(wxWindow* parent, wxWindowID id, PropGridModel& model,
                                       std::function<void(int)> onChanged)
    : wxPropertyGridManager(parent, id, wxDefaultPosition, wxDefaultSize,
                            static_cast<long>(wxPG_TOOLTIPS) | wxBORDER_SIMPLE | wxTAB_TRAVERSAL),
      model_(model),
      onChanged_(std::move(onChanged)) {
    // The description box comes once the grid has a size: created with it,
    // the manager lays the box out at its first resize over a width it has
    // not measured yet, and GTK is asked for a negative width.
    SetWindowStyleFlag(GetWindowStyleFlag() | wxPG_DESCRIPTION);
    AddPage();
    model_.SetView(this);
    Bind(wxEVT_PG_CHANGED, &CEngravingPropGrid::OnChanged, this);
    Bind(wxEVT_CHAR_HOOK, &CEngravingPropGrid::OnCharHook, this);
    Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
        e.Skip();
        CallAfter([this] { FitNameColumn(); });  // once the grid has taken the new size
    });
    Bind(wxEVT_PG_COL_END_DRAG, [this](wxPropertyGridEvent& e) {
        e.Skip();
        splitterDragged_ = true;
    });
    Rebuild();
}

CEngravingPropGrid::~CEngravingPropGrid() {
    model_.SetView(nullptr);
}

int CEngravingPropGrid::RowIdOf(wxPGProperty* p) {
    return p ? static_cast<int>(reinterpret_cast<intptr_t>(p->GetClientData())) : 0;
}

wxPGProperty* CEngravingPropGrid::PropertyOf(int rowId) const {
    return GetPage(0)->GetPropertyByName(Name(rowId));
}

void CEngravingPropGrid::OnCharHook(wxKeyEvent& e) {
    const int k = e.GetKeyCode();
    if (k == WXK_RETURN || k == WXK_NUMPAD_ENTER)
        model_.enterPressed = true;
    else if (k != WXK_SHIFT && k != WXK_CONTROL && k != WXK_ALT)
        model_.enterPressed = false;  // a later commit is not this Enter's
    e.Skip();
}

void CEngravingPropGrid::OnChanged(wxPropertyGridEvent& e) {
    wxPGProperty* p = e.GetProperty();
    const int id = RowIdOf(p);
    GridRow* row = model_.Find(id);
    if (!row) return;
    switch (row->kind) {
        case RowKind::Choice: {
            const int sel = p->GetChoiceSelection();
            if (sel >= 0 && sel < static_cast<int>(row->options.size()))
                row->value = GridValue::Text(row->options[sel]);
            break;
        }
        case RowKind::Bool:
            row->value = GridValue::Bool(p->GetValue().GetBool());
            break;
        case RowKind::File:
            if (auto* f = dynamic_cast<CFilePickerProp*>(p)) {
                row->picked = row->picked || f->picked;
                f->picked = false;
            }
            row->value = GridValue::Text(p->GetValueAsString().ToStdWstring());
            break;
        default:
            row->value = GridValue::Text(p->GetValueAsString().ToStdWstring());
            break;
    }
    inEvent_ = true;
    onChanged_(id);
    inEvent_ = false;
    // The editor may still show the text the model put back.
    CallAfter([this] {
        if (!rebuildPending_) SyncValues();
    });
}

void CEngravingPropGrid::GridRebuilt() {
    if (inEvent_) {
        // Properties cannot go while the grid delivers their change.
        if (!rebuildPending_) {
            rebuildPending_ = true;
            CallAfter([this] {
                rebuildPending_ = false;
                Rebuild();
            });
        }
        return;
    }
    Rebuild();
}

bool CEngravingPropGrid::ProcessEvent(wxEvent& e) {
    const bool processed = wxPropertyGridManager::ProcessEvent(e);
    // The manager puts a picked row's name and help into the description
    // box as labels, where a lone "&" marks a mnemonic and is not drawn
    // ("曬紋 & 3D成型共用" read "曬紋 3D成型共用"). The texts are put again,
    // escaped, once the manager is done; the status bar keeps the plain help.
    if (e.GetEventType() == wxEVT_PG_SELECTED)
        if (wxPGProperty* p = static_cast<wxPropertyGridEvent&>(e).GetProperty())
            SetDescription(wxControl::EscapeMnemonics(p->GetLabel()),
                           wxControl::EscapeMnemonics(p->GetHelpString()));
    return processed;
}

void CEngravingPropGrid::Rebuild() {
    wxPropertyGridPage* page = GetPage(0);
    page->Clear();
    SetDescription(wxEmptyString, wxEmptyString);  // the old rows' text goes with them
    for (const GridRow& r : model_.Rows()) {
        wxPGProperty* p = nullptr;
        const wxString label(r.label);
        switch (r.kind) {
            case RowKind::Group:
                p = new wxPropertyCategory(label, Name(r.id));
                break;
            case RowKind::Choice: {
                wxPGChoices choices;
                for (const std::wstring& o : r.options) choices.Add(wxString(o));
                p = new wxEnumProperty(label, Name(r.id), choices, 0);
                break;
            }
            case RowKind::Bool:
                p = new wxBoolProperty(label, Name(r.id), r.value.boolValue);
                break;
            case RowKind::File:
                p = new CFilePickerProp(label, Name(r.id), wxString(r.value.text), r.filter);
                break;
            default:
                p = new wxStringProperty(label, Name(r.id), wxString(r.value.text));
                break;
        }
        p->SetClientData(reinterpret_cast<void*>(static_cast<intptr_t>(r.id)));
        p->SetHelpString(wxString(r.description));
        wxPGProperty* parent = r.parent >= 0 ? PropertyOf(r.parent) : nullptr;
        if (parent)
            page->AppendIn(parent, p);
        else
            page->Append(p);
    }
    page->ExpandAll();
    FitNameColumn();
    SyncValues();
}

void CEngravingPropGrid::FitNameColumn() {
    // Half the pane, as the grid would give, cuts the longer names
    // ("振鏡X軸範圍(mm)") in a narrow pane.
    wxPropertyGrid* pg = GetGrid();
    const int width = pg->GetClientSize().x;
    if (splitterDragged_ || width <= 0) return;
    int names = 0;
    for (wxPropertyGridIterator it = pg->GetIterator(wxPG_ITERATE_NORMAL); !it.AtEnd(); ++it) {
        const wxPGProperty* p = *it;
        if (p->IsCategory()) continue;
        // The name starts after the margin, one indent per level.
        names = std::max(names, pg->GetMarginWidth() * static_cast<int>(p->GetDepth()) +
                                    pg->GetTextExtent(p->GetLabel()).x);
    }
    pg->SetSplitterPosition(std::min(names + pg->GetCharWidth(), width * 2 / 3));
}

void CEngravingPropGrid::SyncValues() {
    wxPropertyGridPage* page = GetPage(0);
    const wxFont normal = GetGrid()->GetFont();
    const wxFont bold = normal.Bold();
    for (const GridRow& r : model_.Rows()) {
        wxPGProperty* p = PropertyOf(r.id);
        if (!p || r.kind == RowKind::Group) continue;
        switch (r.kind) {
            case RowKind::Choice: {
                int sel = 0;
                for (size_t i = 0; i < r.options.size(); ++i)
                    if (r.options[i] == r.value.text) sel = static_cast<int>(i);
                if (p->GetChoiceSelection() != sel) page->SetPropertyValue(p, sel);
                break;
            }
            case RowKind::Bool:
                if (p->GetValue().GetBool() != r.value.boolValue)
                    page->SetPropertyValue(p, r.value.boolValue);
                break;
            default:
                if (p->GetValueAsString() != wxString(r.value.text))
                    page->SetPropertyValue(p, wxString(r.value.text));
                break;
        }
        page->SetPropertyReadOnly(p, r.readOnly);
        page->EnableProperty(p, r.enabled);
        wxPGCell& cell = p->GetCell(0);
        cell.SetFont(r.marked ? bold : normal);
    }
    Enable(model_.enabled);
    GetGrid()->RefreshEditor();
    GetGrid()->Refresh();
    GetGrid()->Update();
}

void CEngravingPropGrid::Redraw() {
    if (rebuildPending_) return;
    SyncValues();
}

void CEngravingPropGrid::SelectRow(int rowId) {
    if (wxPGProperty* p = PropertyOf(rowId)) GetGrid()->SelectProperty(p, false);
}

void CEngravingPropGrid::SelectNextRow() {
    CallAfter([this] {
        wxPropertyGrid* g = GetGrid();
        wxPGProperty* sel = g->GetSelection();
        if (!sel) return;
        wxPropertyGridIterator it = g->GetIterator(wxPG_ITERATE_VISIBLE, sel);
        ++it;
        while (!it.AtEnd() && (*it)->IsCategory()) ++it;
        if (!it.AtEnd()) g->SelectProperty(*it, false);
    });
}

}  // namespace settings::ui
