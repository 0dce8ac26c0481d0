/*
 * Builds the system settings pane: a property grid stretched over a panel, showing the pane's own
 * model. The model builds its grid content last, once the control that displays it exists.
 */
#include "settings/ui/SystemPane.h"

#include <wx/sizer.h>

#include "settings/ui/EngravingPropGrid.h"

namespace settings::ui {

CSystemPane::CSystemPane(wxWindow* parent, wxWindowID id)
    : wxPanel(parent, id, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL, "SystemPane") {
    grid_ = new CEngravingPropGrid(this, 1, model_.grid,
                                   [this](int row) { model_.OnPropertyChanged(row); });
    auto* top = new wxBoxSizer(wxVERTICAL);
    top->Add(grid_, 1, wxEXPAND);
    SetSizer(top);
    model_.BuildGrid();
}

CSystemPane::~CSystemPane() {
    // Left to the base class, the child window would be destroyed only after model_ is gone.
    delete grid_;  // before the model it shows goes
    grid_ = nullptr;
}

CSystemPane* CreateSystemPane(wxWindow* parent) {
    return new CSystemPane(parent);
}

FramePaneParts<ISystemPane> MakeSystemPane(wxWindow* parent, IViewFrame& /*frame*/) {
    CSystemPane* pane = CreateSystemPane(parent);
    return {pane, pane, nullptr};
}

}  // namespace settings::ui
