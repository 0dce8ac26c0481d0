#pragma once
// The collector's set-up dialog (" Setup"): per registered channel the
// Enable box, the log path with its "…" button and the keep days; for
// KVTDATA_TRACER also the three level groups. A thin window over
// tracer::SetupModel, which edits the collector's tables.
#include <wx/wx.h>

#include "tracer/SetupModel.h"

namespace tracer {

class SetupDialog : public wxDialog {
public:
    SetupDialog(wxWindow* parent, HarborModel& harbor);

    enum {
        ID_CHANNELS = 1027,
        ID_GROUP = 1036,
        ID_ENABLE = 1014,
        ID_PATH_LABEL = 1025,
        ID_PATH = 1019,
        ID_BROWSE = 1026,
        ID_KEEP_LABEL = 1037,
        ID_KEEP = 1038,
        ID_LEVEL_GROUP = 1031,
        ID_L1 = 1028,
        ID_L2 = 1029,
        ID_L3 = 1030,
    };

    SetupModel& Model() { return model_; }
    // Shows the model's state in the controls.
    void ShowModel();

private:
    void OnChoose(wxCommandEvent&);
    void OnEnable(wxCommandEvent&);
    void OnLevel(wxCommandEvent&);
    void OnBrowse(wxCommandEvent&);
    void OnOk(wxCommandEvent&);

    SetupModel model_;
    wxChoice* channels_ = nullptr;
    wxCheckBox* enable_ = nullptr;
    wxTextCtrl* path_ = nullptr;
    wxTextCtrl* keepDays_ = nullptr;
    wxStaticBox* levelGroup_ = nullptr;
    wxCheckBox* levels_[3] = {};
};

}  // namespace tracer
