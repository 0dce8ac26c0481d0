/*
 * Builds the set-up controls once and keeps them in step with a SetupModel. The handlers for the
 * channel, the boxes and the path pass the change to the model and then call ShowModel, which
 * rewrites the controls from it, so the model and not the widgets holds the state. The keep days
 * text is read when another channel is chosen or OK is pressed. OK closes the dialog only after
 * the model has accepted that text.
 */
#include "tracer/ui/SetupDialog.h"

#include <wx/statline.h>

#include "platform/Prompt.h"

namespace tracer {

namespace {
// Indexed like levels_ and the consecutive ids from ID_L1 to ID_L3; the three orders must stay the
// same.
constexpr int32_t kLevelBits[3] = {kLevelLow, kLevelMedium, kLevelHigh};
}

SetupDialog::SetupDialog(wxWindow* parent, HarborModel& harbor)
    : wxDialog(parent, wxID_ANY, " Setup"), model_(harbor) {
    auto* top = new wxBoxSizer(wxVERTICAL);
    channels_ = new wxChoice(this, ID_CHANNELS);
    top->Add(channels_, 0, wxEXPAND | wxALL, 8);

    auto* group = new wxStaticBoxSizer(new wxStaticBox(this, ID_GROUP, ""), wxVERTICAL);
    enable_ = new wxCheckBox(group->GetStaticBox(), ID_ENABLE, "Enable");
    group->Add(enable_, 0, wxALL, 4);
    auto* pathRow = new wxBoxSizer(wxHORIZONTAL);
    pathRow->Add(new wxStaticText(group->GetStaticBox(), ID_PATH_LABEL, "Log path :"), 0,
                 wxALIGN_CENTER_VERTICAL | wxRIGHT, 4);
    // Read-only, so a new path comes in through OnBrowse.
    path_ = new wxTextCtrl(group->GetStaticBox(), ID_PATH, "", wxDefaultPosition,
                           ConvertDialogToPixels(wxSize(160, -1)), wxTE_READONLY);
    pathRow->Add(path_, 1, wxEXPAND | wxRIGHT, 4);
    pathRow->Add(new wxButton(group->GetStaticBox(), ID_BROWSE, wxString::FromUTF8("…"),
                              wxDefaultPosition, wxDefaultSize, wxBU_EXACTFIT));
    group->Add(pathRow, 0, wxEXPAND | wxALL, 4);
    auto* keepRow = new wxBoxSizer(wxHORIZONTAL);
    keepRow->Add(new wxStaticText(group->GetStaticBox(), ID_KEEP_LABEL, "Keep Days:"), 0,
                 wxALIGN_CENTER_VERTICAL | wxRIGHT, 4);
    keepDays_ = new wxTextCtrl(group->GetStaticBox(), ID_KEEP, "");
    keepRow->Add(keepDays_, 0);
    group->Add(keepRow, 0, wxALL, 4);

    // levelGroup_ is assigned inside the call because the three check boxes below need it as their
    // parent.
    auto* levelSizer = new wxStaticBoxSizer(
        levelGroup_ = new wxStaticBox(group->GetStaticBox(), ID_LEVEL_GROUP, "Level"),
        wxHORIZONTAL);
    const char* labels[3] = {"L1 : Low", "L2 : Medium", "L3 : High"};
    for (int i = 0; i < 3; ++i) {
        levels_[i] = new wxCheckBox(levelGroup_, ID_L1 + i, labels[i]);
        levelSizer->Add(levels_[i], 0, wxALL, 4);
    }
    group->Add(levelSizer, 0, wxEXPAND | wxALL, 4);
    top->Add(group, 1, wxEXPAND | wxLEFT | wxRIGHT, 8);

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->AddStretchSpacer();
    buttons->Add(new wxButton(this, wxID_OK, wxString::FromUTF8("確定")), 0, wxALL, 8);
    auto* leave = new wxButton(this, wxID_CANCEL, wxString::FromUTF8("離開"));
    leave->Hide();  // reachable only through Esc or the close box
    buttons->Add(leave, 0, wxALL, 8);
    top->Add(buttons, 0, wxEXPAND);
    SetSizerAndFit(top);

    Bind(wxEVT_CHOICE, &SetupDialog::OnChoose, this, ID_CHANNELS);
    Bind(wxEVT_CHECKBOX, &SetupDialog::OnEnable, this, ID_ENABLE);
    Bind(wxEVT_CHECKBOX, &SetupDialog::OnLevel, this, ID_L1, ID_L3);
    Bind(wxEVT_BUTTON, &SetupDialog::OnBrowse, this, ID_BROWSE);
    Bind(wxEVT_BUTTON, &SetupDialog::OnOk, this, wxID_OK);

    // The model must be opened before its names are read. SetSelection sends no choice event, so
    // ShowModel is called directly to fill the controls.
    model_.Open(harbor.RegisteredNames());
    for (const std::wstring& n : model_.Names()) channels_->Append(wxString(n));
    if (!model_.Names().empty()) channels_->SetSelection(0);
    ShowModel();
    // Fitted again before centring, since ShowModel may have hidden the level group after the
    // first fit.
    Layout();
    Fit();
    CentreOnParent();
}

// A negative Selected() means no channel: Enable is cleared and the path left empty. Setting the
// controls here sends no events, so the handlers that call this are not entered again.
void SetupDialog::ShowModel() {
    const bool loaded = model_.Selected() >= 0;
    enable_->SetValue(loaded && model_.Enable());
    path_->ChangeValue(loaded ? wxString(model_.LogPath()) : wxString());
    keepDays_->ChangeValue(wxString::Format("%d", model_.KeepDays()));
    const bool levels = model_.ShowsLevels();
    levelGroup_->Show(levels);
    for (int i = 0; i < 3; ++i) {
        levels_[i]->Show(levels);
        levels_[i]->SetValue(levels && model_.Level(kLevelBits[i]));
    }
    // Recomputes the smallest size, as showing or hiding the level group changes the room needed.
    if (GetSizer()) GetSizer()->SetSizeHints(this);
    Layout();
}

// The keep days field still belongs to the channel being left, so its text goes along with the new
// name before ShowModel overwrites it.
void SetupDialog::OnChoose(wxCommandEvent&) {
    model_.Choose(channels_->GetStringSelection().ToStdWstring(),
                  keepDays_->GetValue().ToStdWstring());
    ShowModel();
}

void SetupDialog::OnEnable(wxCommandEvent&) {
    model_.SetEnable(enable_->GetValue());
    ShowModel();
}

// The id gives the index: ID_L2 is 1029, and 1029 - 1028 = 1 picks kLevelMedium and levels_[1].
void SetupDialog::OnLevel(wxCommandEvent& e) {
    const int i = e.GetId() - ID_L1;
    model_.SetLevel(kLevelBits[i], levels_[i]->GetValue());
    ShowModel();
}

void SetupDialog::OnBrowse(wxCommandEvent&) {
    if (model_.Selected() < 0) return;
    plat::FileDialogRequest req;
    req.title = L"Log path";  // as the row it fills is named
    req.filter = L"txt Files(*.txt)|*.TXT|All Files (*.*) |*.*||";
    req.defaultPath = model_.LogPath();
    if (const auto chosen = plat::ShowFileDialog(req)) {
        std::wstring p = *chosen;
        // The search for a dot starts at the last slash, so one in a folder name does not count:
        // "/var/log.d/trace" becomes "/var/log.d/trace.txt", while "trace.log", with no slash, is
        // searched from 0 and stays.
        if (p.find(L'.',
                   p.find_last_of(L"/\\") == std::wstring::npos ? 0 : p.find_last_of(L"/\\")) ==
            std::wstring::npos)
            p += L".txt";  // the default extension
        model_.SetLogPath(p);
        ShowModel();
    }
}

// A refused number keeps the dialog open with the focus on the field. The wxID_OK result is what
// makes HarborFrame::OpenSetup save.
void SetupDialog::OnOk(wxCommandEvent&) {
    if (!model_.Accept(keepDays_->GetValue().ToStdWstring())) {
        plat::MessageBox(L"Please enter an integer between 1 and 365.",
                         plat::MB_OK | plat::MB_ICONWARNING, L" Setup");
        keepDays_->SetFocus();
        return;
    }
    EndModal(wxID_OK);
}

}  // namespace tracer
