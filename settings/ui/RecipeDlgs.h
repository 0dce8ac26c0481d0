#pragma once
// The two recipe dialogs of the engraving pane: picking system recipes to
// import, and naming the recipe to export. Their decisions are in
// settings/RecipeDialogs.h; the dialogs only show and collect.
#include <wx/dialog.h>

#include <string>
#include <vector>

#include "settings/RecipeDialogs.h"

class wxListBox;
class wxTextCtrl;

namespace settings::ui {

class CSystemRecipePickDlg : public wxDialog {
public:
    CSystemRecipePickDlg(wxWindow* parent, std::vector<std::wstring> names, bool single);
    std::vector<RecipePick> picks;  // the result after OK

    wxListBox* list = nullptr;            // 1708
    wxTextCtrl* localNameEdit = nullptr;  // 1710

private:
    std::vector<std::wstring> Selected() const;
    void UpdateLocalName();
    void OnOk(wxCommandEvent& e);
    bool single_;
};

class CExportRecipeDlg : public wxDialog {
public:
    CExportRecipeDlg(wxWindow* parent, const std::wstring& defaultName,
                     const std::vector<std::wstring>& names);
    std::wstring exportName;  // the result after OK

    wxTextCtrl* nameEdit = nullptr;  // 1711
    wxListBox* list = nullptr;       // 1712

private:
    void OnOk(wxCommandEvent& e);
};

}  // namespace settings::ui
