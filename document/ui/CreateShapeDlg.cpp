/*
 * Builds a number-entry dialog at run time from a list of fields and returns the typed values.
 * RunCreateShapeDialog copies the request's title and fields into the dialog before DoModal,
 * because CreateControls lays out the window from them. Pressing OK reads the edits into values
 * and checks each against its field; the first refusal keeps the dialog open. The values, edits
 * and fields are matched by index.
 */
#include "document/ui/CreateShapeDlg.h"

#include <wx/button.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "document/CreateShapeLayout.h"
#include "log/ResString.h"
#include "platform/Prompt.h"

CCreateShapeDlg::CCreateShapeDlg(wxWindow* parentWindow)
    : parent(parentWindow), title(LoadResString(45023)) {}

bool CCreateShapeDlg::CreateControls() {
    // Later calls keep the existing window, so changes to title or fields after the first success
    // have no effect on it.
    if (created_) return true;
    const CreateShapeLayout layout = LayoutCreateShapeDialog(title, fields);
    if (!Create(parent, wxID_ANY, wxString(layout.title), wxDefaultPosition, wxDefaultSize,
                wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX))
        return false;
    created_ = true;

    // Dialog units depend on the dialog's font, which exists now.
    const auto px = [this](int x, int y) { return ConvertDialogToPixels(wxPoint(x, y)); };
    const auto sz = [this](int w, int h) { return ConvertDialogToPixels(wxSize(w, h)); };

    // These pointers do not own the controls: the dialog, as their parent window, deletes them.
    edits.clear();
    for (const CreateShapeItem& item : layout.items) {
        const wxPoint pos = px(item.x, item.y);
        const wxSize size = sz(item.width, item.height);
        switch (item.kind) {
            case CreateShapeItem::Kind::Label:
                new wxStaticText(this, wxID_ANY, wxString(item.text), pos, size);
                break;
            case CreateShapeItem::Kind::Edit:
                edits.push_back(new wxTextCtrl(this, item.id, wxString(item.text), pos, size));
                break;
            case CreateShapeItem::Kind::OkButton: {
                auto* ok = new wxButton(this, wxID_OK, wxString(item.text), pos, size);
                ok->SetDefault();
                break;
            }
            case CreateShapeItem::Kind::CancelButton:
                new wxButton(this, wxID_CANCEL, wxString(item.text), pos, size);
                break;
        }
    }
    SetClientSize(sz(layout.width, layout.height));
    // This handler runs ahead of wxDialog's own OK handling and does not skip the event, so a
    // refused value can leave the dialog open. Cancel is left to wxDialog.
    Bind(wxEVT_BUTTON, &CCreateShapeDlg::OnOK, this, wxID_OK);
    if (!edits.empty()) edits.front()->SetFocus();
    CentreOnParent();
    return true;
}

void CCreateShapeDlg::ReadValues() {
    values.clear();
    for (wxTextCtrl* edit : edits)
        values.push_back(ParseFieldText(edit->GetValue().ToStdWstring()));
}

void CCreateShapeDlg::OnOK(wxCommandEvent&) {
    ReadValues();
    // A value the field cannot take keeps the dialog open on that field, so
    // that the other typed values are not lost.
    for (size_t k = 0; k < values.size() && k < fields.size(); ++k) {
        // ReadValues makes one value per edit, so an index within values is also valid for edits.
        const std::wstring refusal = FieldValueRefusal(fields[k], values[k]);
        if (refusal.empty()) continue;
        plat::MessageBox(refusal, plat::MB_ICONWARNING);
        edits[k]->SetFocus();
        edits[k]->SelectAll();
        return;
    }
    // EndModal may only be called during ShowModal; a dialog shown modeless after CreateControls
    // is hidden instead.
    if (IsModal())
        EndModal(wxID_OK);
    else
        Hide();
}

int CCreateShapeDlg::DoModal() {
    // An unattended run must never wait for the operator: Cancel, listed.
    if (plat::RefuseModalDialog(title)) return plat::IDCANCEL;
    if (!CreateControls()) return plat::IDCANCEL;
    return ShowModal() == wxID_OK ? plat::IDOK : plat::IDCANCEL;
}

NumberDialogResult RunCreateShapeDialog(wxWindow* parent, const NumberDialogRequest& request) {
    CCreateShapeDlg dlg(parent);
    dlg.title = request.title;
    dlg.fields = request.fields;
    NumberDialogResult result;
    result.modalResult = dlg.DoModal();
    // A refused OK followed by Cancel leaves numbers in dlg.values, so they are copied only on
    // IDOK.
    if (result.modalResult == plat::IDOK) result.values = dlg.values;
    return result;
}
