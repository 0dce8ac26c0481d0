#pragma once
// The system settings pane (pane id 32861): the machine connection and the
// galvo field in one property grid over a SystemPaneModel.
#include <wx/panel.h>

#include "document/ui/FramePanes.h"
#include "settings/SystemPaneModel.h"

namespace settings::ui {

class CEngravingPropGrid;

class CSystemPane : public wxPanel, public ISystemPane {
public:
    static constexpr int kPaneId = 32861;  // see CEngravingPropPane::kPaneId
    explicit CSystemPane(wxWindow* parent, wxWindowID id = wxID_ANY);
    ~CSystemPane() override;
    SystemPaneModel& Model() { return model_; }
    CEngravingPropGrid* Grid() const { return grid_; }

private:
    SystemPaneModel model_;
    CEngravingPropGrid* grid_ = nullptr;
};

CSystemPane* CreateSystemPane(wxWindow* parent);
// The frame's factory: the pane in its left notebook.
FramePaneParts<ISystemPane> MakeSystemPane(wxWindow* parent, IViewFrame& frame);

}  // namespace settings::ui
