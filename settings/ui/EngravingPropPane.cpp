/*
 * Builds the engraving pane out of a recipe combo, a wrapping button bar and a property grid, and
 * wires them to one EngravingPaneModel. User input flows down into the model as calls. The model
 * answers through the view and services interfaces that the pane implements, which rewrite the
 * controls from model state, open the recipe dialogs or pass on to the frame's hooks. Button
 * enabling is not pushed but read from the model in update-UI events. Since the pane's own writes
 * and its modal questions can set off further control events, two flags keep those from
 * re-entering the model.
 */
#include "settings/ui/EngravingPropPane.h"

#include <wx/button.h>
#include <wx/combobox.h>
#include <wx/sizer.h>
#include <wx/tglbtn.h>
#include <wx/utils.h>
#include <wx/wrapsizer.h>

#include <algorithm>

#include "document/OrvoVuvezaDoc.h"
#include "document/ui/ViewFrame.h"
#include "log/ResString.h"
#include "settings/ui/EngravingPropGrid.h"
#include "settings/ui/RecipeDlgs.h"

namespace settings::ui {

wxSize LabelButtonSize(const wxButton& button) {
    // GTK's exact fit leaves the label touching the button's edges, where it
    // reads as cut: a character's width of room on each side of the text.
    const wxSize best = button.GetBestSize();
    // With a best width of 40, a text width of 36 and a character width of 8, the result is
    // max(40, 36 + 16) = 52. The height stays the best one.
    const int width = button.GetTextExtent(button.GetLabel()).x + 2 * button.GetCharWidth();
    return wxSize(std::max(best.x, width), best.y);
}

CEngravingPropPane::CEngravingPropPane(wxWindow* parent, wxWindowID id)
    : wxPanel(parent, id, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL, "EngravingPropPane"),
      runnerHost_(wxGetTopLevelParent(parent)) {
    model_.SetView(this);
    model_.SetServices(this);
    model_.Create();

    auto* top = new wxBoxSizer(wxVERTICAL);
    combo_ = new wxComboBox(this, ID_COMBO, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0,
                            nullptr, wxCB_DROPDOWN | wxTE_PROCESS_ENTER);
    top->Add(combo_, 0, wxEXPAND);

    // The buttons wrap onto a second line in a narrow pane.
    auto* bar = new wxWrapSizer(wxHORIZONTAL);
    auto text = [](uint32_t id) { return wxString(LoadResString(id)); };
    tabSlicing_ = new wxToggleButton(this, ID_TAB_SLICING, text(43132), wxDefaultPosition,
                                     wxDefaultSize, wxBU_EXACTFIT);
    tabPlan_ = new wxToggleButton(this, ID_TAB_PLAN, text(43133), wxDefaultPosition, wxDefaultSize,
                                  wxBU_EXACTFIT);
    bar->Add(tabSlicing_);
    bar->Add(tabPlan_);
    bar->AddSpacer(8);
    struct Button {
        int id;
        uint32_t text;
    };
    const Button buttons[] = {{ID_IMPORT, 43134},
                              {ID_EXPORT, 43135},
                              {0, 0},  // 0: separator
                              {ID_SET_DEFAULT, 43136},
                              {ID_ALIGN_BOTTOM, 43326}};
    for (const auto [bid, sid] : buttons) {
        if (bid == 0) {
            bar->AddSpacer(8);
            continue;
        }
        auto* button =
            new wxButton(this, bid, text(sid), wxDefaultPosition, wxDefaultSize, wxBU_EXACTFIT);
        // The size is measured only now because it needs the button's final label and font; as a
        // minimum size it keeps the sizer from falling back to the exact fit.
        button->SetMinSize(LabelButtonSize(*button));
        bar->Add(button);
    }
    top->Add(bar, 0, wxEXPAND | wxTOP | wxBOTTOM, 2);

    // The grid attaches itself to model_.grid and builds its rows in its constructor. Its callback
    // runs after the row has taken the new value, so the model can read the row by id.
    grid_ = new CEngravingPropGrid(this, 1, model_.grid,
                                   [this](int row) { model_.OnPropertyChanged(row); });
    top->Add(grid_, 1, wxEXPAND);
    SetSizer(top);

    // The handlers are bound by id range, 1610 to 1611 and 1618 to 1621, so a new button needs an
    // id inside a bound range and a case in OnCommand and OnUpdateUi.
    Bind(wxEVT_TOGGLEBUTTON, &CEngravingPropPane::OnCommand, this, ID_TAB_SLICING, ID_TAB_PLAN);
    Bind(wxEVT_BUTTON, &CEngravingPropPane::OnCommand, this, ID_IMPORT, ID_ALIGN_BOTTOM);
    Bind(wxEVT_UPDATE_UI, &CEngravingPropPane::OnUpdateUi, this, ID_TAB_SLICING, ID_ALIGN_BOTTOM);
    // ComboChanged sets the flag while it rewrites the combo, so its own selection change is not
    // taken for a user's choice.
    combo_->Bind(wxEVT_COMBOBOX, [this](wxCommandEvent& e) {
        if (!syncingCombo_) model_.OnRecipeComboSelChange(e.GetSelection());
    });
    combo_->Bind(wxEVT_KILL_FOCUS, [this](wxFocusEvent& e) {
        e.Skip();
        // Questions are not asked from inside the focus change itself.
        CallAfter([this] { AcceptComboText(); });
    });
    combo_->Bind(wxEVT_TEXT_ENTER, [this](wxCommandEvent&) { AcceptComboText(true); });
    Bind(wxEVT_SET_FOCUS, [this](wxFocusEvent& e) {
        e.Skip();
        if (grid_) grid_->SetFocus();
    });
    zRangeTimer_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { model_.RefreshMeasuredZRange(); });
    zRangeTimer_.Start(200);
    runner_.SetHost(&runnerHost_);
    TabButtonsChanged();
}

CEngravingPropPane::~CEngravingPropPane() {
    // The timer stops first so that no tick reaches a model being torn down. Destroy runs while
    // view and services are still attached; they are detached last.
    zRangeTimer_.Stop();
    model_.Destroy();
    // Left to wxPanel's destructor, the grid would go after the members, and its own destructor
    // still calls SetView on model_.grid.
    delete grid_;  // before the model it shows goes
    grid_ = nullptr;
    model_.SetView(nullptr);
    model_.SetServices(nullptr);
}

void CEngravingPropPane::OnCommand(wxCommandEvent& e) {
    switch (e.GetId()) {
        case ID_TAB_SLICING:
            model_.OnTabSlicing();
            break;
        case ID_TAB_PLAN:
            model_.OnTabPlan();
            break;
        case ID_IMPORT:
            model_.OnImportRecipes();
            break;
        case ID_EXPORT:
            model_.OnExportRecipe();
            break;
        case ID_SET_DEFAULT:
            model_.OnSetAsDefault();
            break;
        case ID_ALIGN_BOTTOM:
            model_.OnAlignBottom();
            break;
        default:
            break;
    }
    // A toggle button flips itself when clicked, so clicking the tab already shown would release
    // it. Setting both again from currentTab keeps exactly the current one pressed.
    TabButtonsChanged();
}

void CEngravingPropPane::AcceptComboText(bool enter) {
    // The question about a new name takes the focus from the combo after an
    // Enter: that focus change must not ask a second time.
    if (acceptingComboText_) return;
    // The flag stays set through the model call, because a modal question there runs an event loop
    // in which the deferred focus-loss call can arrive. That call is dropped, not queued.
    acceptingComboText_ = true;
    const std::wstring text = combo_->GetValue().ToStdWstring();
    if (enter)
        model_.OnRecipeComboEnter(text);
    else
        model_.OnRecipeComboKillFocus(text);
    acceptingComboText_ = false;
}

void CEngravingPropPane::OnUpdateUi(wxUpdateUIEvent& e) {
    switch (e.GetId()) {
        case ID_TAB_SLICING:
            e.Check(model_.currentTab == 0);
            break;
        case ID_TAB_PLAN:
            e.Check(model_.currentTab == 1);
            break;
        case ID_IMPORT:
            e.Enable(model_.CanImport());
            break;
        case ID_EXPORT:
            e.Enable(model_.CanExport());
            break;
        case ID_SET_DEFAULT:
            e.Enable(model_.CanSetAsDefault());
            break;
        case ID_ALIGN_BOTTOM:
            e.Enable(model_.CanAlignBottom());
            break;
        default:
            break;
    }
}

void CEngravingPropPane::ComboChanged() {
    syncingCombo_ = true;
    wxArrayString items;
    for (const std::wstring& s : model_.comboItems) items.Add(wxString(s));
    // The list is replaced only when it differs, so an unchanged list is not rebuilt.
    if (combo_->GetStrings() != items) combo_->Set(items);
    // A selection outside the list clears the combo's selection: with two items, 2 fails the test
    // just as -1 does.
    if (model_.comboSel >= 0 && model_.comboSel < static_cast<int>(items.size()))
        combo_->SetSelection(model_.comboSel);
    else
        combo_->SetSelection(wxNOT_FOUND);
    // This comes last because SetSelection also changes the text field, while the model's text may
    // differ from the selected item. ChangeValue sends no text event.
    combo_->ChangeValue(wxString(model_.comboText));
    syncingCombo_ = false;
}

// SetValue sends no toggle event, so this can be called from OnCommand without looping back into
// it.
void CEngravingPropPane::TabButtonsChanged() {
    tabSlicing_->SetValue(model_.currentTab == 0);
    tabPlan_->SetValue(model_.currentTab == 1);
}

void CEngravingPropPane::RefreshFileView(COrvoVuvezaDoc& doc) {
    if (hooks_.refreshFileView) hooks_.refreshFileView(doc);
}

void CEngravingPropPane::UpdateSelectionStatus() {
    if (hooks_.updateSelectionStatus) hooks_.updateSelectionStatus();
}

bool CEngravingPropPane::LeftMouseDown() {
    return wxGetMouseState().LeftIsDown();
}

// Cancelling gives nullopt, which the caller can tell apart from a returned list.
std::optional<std::vector<RecipePick>> CEngravingPropPane::PickSystemRecipes(
    const std::vector<std::wstring>& names, bool single) {
    CSystemRecipePickDlg dlg(wxGetTopLevelParent(this), names, single);
    if (dlg.ShowModal() != wxID_OK) return std::nullopt;
    return dlg.picks;
}

std::optional<std::wstring> CEngravingPropPane::AskExportName(
    const std::wstring& defaultName, const std::vector<std::wstring>& names) {
    CExportRecipeDlg dlg(wxGetTopLevelParent(this), defaultName, names);
    if (dlg.ShowModal() != wxID_OK) return std::nullopt;
    return dlg.exportName;
}

void CEngravingPropPane::SetSelectedPart(bool hasTexture, bool refresh, COrvoVuvezaDoc& doc,
                                         SceneNode& node) {
    // A running batch shows the part it analyses; the frame's refreshes in
    // the batch's message boxes must not put another one in its place.
    if (model_.run.batchActive) return;
    model_.SetSelectedPart(hasTexture, refresh, &doc, node.id);
}

// The shown document takes precedence over the one whose recipe is being edited; the result is
// null when neither is set.
const COrvoVuvezaDoc* CEngravingPropPane::SliceModeDocument() {
    return model_.shownDoc ? model_.shownDoc : model_.recipeEditDoc;
}

CEngravingPropPane* CreateEngravingPropPane(wxWindow* parent) {
    return new CEngravingPropPane(parent);
}

FramePaneParts<IEngravingPane> MakeEngravingPane(wxWindow* parent, IViewFrame& frame) {
    CEngravingPropPane* pane = CreateEngravingPropPane(parent);
    // The hooks hold the frame by reference, so it must outlive their use. shownDoc is read when
    // the hook runs, not when it is made.
    pane->SetFrameHooks({[&frame](COrvoVuvezaDoc& doc) { frame.RefreshFileView(&doc); },
                         [&frame, pane] { frame.UpdateSelectionStatus(pane->Model().shownDoc); }});
    pane->RunnerHost().activeDocument = [&frame] { return frame.ActiveDocument(); };
    return {pane, pane, nullptr};
}

}  // namespace settings::ui
