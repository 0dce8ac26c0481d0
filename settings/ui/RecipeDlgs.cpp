/*
 * Provides two modal dialogs, one for picking system recipes to import and one for naming an
 * export. Each fills a list from the names it is given and keeps a text field in step with the
 * list selection. On OK the input goes through a checking function: a refusal shows its message
 * and leaves the dialog open, while success stores the result in a public member before the dialog
 * closes. Callers should read that member only after ShowModal returns wxID_OK.
 */
#include "settings/ui/RecipeDlgs.h"

#include <wx/button.h>
#include <wx/listbox.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "platform/Prompt.h"
#include "settings/EngravingRows.h"

namespace settings::ui {

CSystemRecipePickDlg::CSystemRecipePickDlg(wxWindow* parent, std::vector<std::wstring> names,
                                           bool single)
    : wxDialog(parent, 330, wxString::FromUTF8("系統配方選擇"), wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      single_(single) {
    auto* top = new wxBoxSizer(wxVERTICAL);
    top->Add(new wxStaticText(this, 1709, wxString::FromUTF8("請選擇配方：")), 0, wxALL, 6);
    wxArrayString items;
    for (const std::wstring& n : names) items.Add(wxString(n));
    list = new wxListBox(this, 1708, wxDefaultPosition, wxSize(320, 200), items,
                         single ? wxLB_SINGLE : wxLB_EXTENDED);
    top->Add(list, 1, wxEXPAND | wxLEFT | wxRIGHT, 6);
    auto* hint = new wxStaticText(this, 1714, wxString(Str(single ? 45576 : 45577)));
    hint->Wrap(320);
    top->Add(hint, 0, wxALL, 6);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(new wxStaticText(this, wxID_ANY, wxString::FromUTF8("彙入為本地名稱:")), 0,
             wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
    localNameEdit = new wxTextCtrl(this, 1710);
    row->Add(localNameEdit, 1);
    top->Add(row, 0, wxEXPAND | wxALL, 6);
    auto* buttons = new wxStdDialogButtonSizer();
    buttons->AddButton(new wxButton(this, wxID_OK, wxString::FromUTF8("確認")));
    buttons->AddButton(new wxButton(this, wxID_CANCEL, wxString::FromUTF8("取消")));
    buttons->Realize();
    top->Add(buttons, 0, wxEXPAND | wxALL, 6);
    SetSizerAndFit(top);

    if (!names.empty()) {
        list->SetSelection(0);
        localNameEdit->ChangeValue(wxString(names[0]));
    }
    // Setting the selection from code sends no list event, so the name field is brought in step by
    // hand. With no names, this runs on an empty selection.
    UpdateLocalName();
    list->Bind(wxEVT_LISTBOX, [this](wxCommandEvent&) { UpdateLocalName(); });
    // OnOk does not skip the event, so wxDialog's own OK handling never runs and a refused input
    // cannot close the dialog.
    Bind(wxEVT_BUTTON, &CSystemRecipePickDlg::OnOk, this, wxID_OK);
}

std::vector<std::wstring> CSystemRecipePickDlg::Selected() const {
    // GetSelections serves both list styles; in a single-selection list it yields at most one
    // index.
    wxArrayInt sel;
    list->GetSelections(sel);
    std::vector<std::wstring> out;
    for (int i : sel) out.push_back(list->GetString(i).ToStdWstring());
    return out;
}

void CSystemRecipePickDlg::UpdateLocalName() {
    const LocalNameField f = LocalNameFor(Selected());
    localNameEdit->Enable(f.enabled);
    // Each selection change overwrites a typed local name while the field is enabled. A disabled
    // field keeps its old text.
    if (f.enabled) localNameEdit->ChangeValue(wxString(f.text));
}

void CSystemRecipePickDlg::OnOk(wxCommandEvent&) {
    std::wstring message;
    auto result =
        PicksForOk(Selected(), localNameEdit->GetValue().ToStdWstring(), single_, message);
    if (!result) {
        plat::MessageBox(message, plat::MB_ICONWARNING);
        return;
    }
    picks = *result;
    EndModal(wxID_OK);
}

CExportRecipeDlg::CExportRecipeDlg(wxWindow* parent, const std::wstring& defaultName,
                                   const std::vector<std::wstring>& names)
    : wxDialog(parent, 331, wxString::FromUTF8("存出配方"), wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER) {
    auto* top = new wxBoxSizer(wxVERTICAL);
    top->Add(new wxStaticText(this, wxID_ANY, wxString::FromUTF8("存出名稱:")), 0, wxALL, 6);
    nameEdit = new wxTextCtrl(this, 1711, wxString(defaultName));
    top->Add(nameEdit, 0, wxEXPAND | wxLEFT | wxRIGHT, 6);
    top->Add(new wxStaticText(this, wxID_ANY, wxString::FromUTF8("系統現有配方:")), 0, wxALL, 6);
    wxArrayString items;
    for (const std::wstring& n : names) items.Add(wxString(n));
    list = new wxListBox(this, 1712, wxDefaultPosition, wxSize(320, 180), items, wxLB_SINGLE);
    top->Add(list, 1, wxEXPAND | wxLEFT | wxRIGHT, 6);
    auto* buttons = new wxStdDialogButtonSizer();
    buttons->AddButton(new wxButton(this, wxID_OK));
    buttons->AddButton(new wxButton(this, wxID_CANCEL));
    buttons->Realize();
    top->Add(buttons, 0, wxEXPAND | wxALL, 6);
    SetSizerAndFit(top);

    nameEdit->SelectAll();
    if (!defaultName.empty()) {
        // The match ignores case and leaves the field alone: a default of "Abc" selects a listed
        // "abc", but the field still reads "Abc" because selecting from code sends no event.
        const int at = list->FindString(wxString(defaultName), /*caseSensitive=*/false);
        if (at != wxNOT_FOUND) list->SetSelection(at);
    }
    list->Bind(wxEVT_LISTBOX, [this](wxCommandEvent&) {
        // A click on a listed name replaces whatever was typed, and selecting all of it lets the
        // next keystroke start a new name.
        nameEdit->ChangeValue(list->GetStringSelection());
        nameEdit->SelectAll();
    });
    Bind(wxEVT_BUTTON, &CExportRecipeDlg::OnOk, this, wxID_OK);
}

void CExportRecipeDlg::OnOk(wxCommandEvent&) {
    std::wstring message;
    auto name = ExportNameForOk(nameEdit->GetValue().ToStdWstring(), message);
    if (!name) {
        plat::MessageBox(message, plat::MB_ICONWARNING);
        // The focus returns to the name so it can be corrected at once; the dialog is still open.
        nameEdit->SetFocus();
        return;
    }
    // The stored name is the one ExportNameForOk returned, not the raw field text.
    exportName = *name;
    EndModal(wxID_OK);
}

}  // namespace settings::ui
