#pragma once
// The replay dialog (template 320, "重播操作日誌"): pick a session log, see
// its sessions and the steps of the selected one, choose how machine traffic
// is handled, and replay the session into the running program; or unpack a
// debug package and replay its last session. The decisions live in
// replay/ReplayDialogModel.h; the run is RunReplaySession.
#include <wx/dialog.h>

#include <cstdint>
#include <string>
#include <vector>

#include "replay/ReplayDialogModel.h"

class IReplayHost;
class wxButton;
class wxCommandEvent;
class wxGauge;
class wxListCtrl;
class wxListEvent;
class wxRadioButton;
class wxTextCtrl;

// Control ids of template 320.
inline constexpr int kReplayLogPathId = 1510;
inline constexpr int kReplayBrowseId = 1511;
inline constexpr int kReplaySessionListId = 1512;
inline constexpr int kReplayStartId = 1513;
inline constexpr int kReplayProgressId = 1514;
inline constexpr int kReplayStatusId = 1515;
inline constexpr int kReplayStepListId = 1516;
inline constexpr int kReplayDebugPackageId = 1517;
inline constexpr int kReplayModeFirstId = 1518;  // nav, sim, synth, real: 1518..1521

// Pixels a list column needs to show `text` whole, margins included.
int ReplayColumnWidth(const wxListCtrl& list, const std::wstring& text);
// Widens each column of `list` to its header and its widest cell.
void FitReplayColumns(wxListCtrl& list);

class CReplayDlg : public wxDialog {
public:
    CReplayDlg(wxWindow* parent, ReplayRunner& runner, IReplayHost& host);

    // Creates the window and runs it modally.
    int DoModal();
    // Creates the window and its controls and runs A1 (the preselected log),
    // without showing it. False when the window could not be created.
    bool CreateControls();

    // Loads a log into the dialog (path field, lists, selection, status).
    void LoadLog(const std::wstring& path);
    // Selects a session as the list's selection would.
    void SelectSession(int32_t index);
    // A1..A9 handlers.
    void OnBrowse(wxCommandEvent& event);
    void OnSessionChanged(wxListEvent& event);
    void OnStart(wxCommandEvent& event);
    void OnModeRadio(wxCommandEvent& event);
    void OnReproduceDebugPackage(wxCommandEvent& event);
    // Unpacks and loads the package, then asks whether to replay at once.
    void ReproduceDebugPackage(const std::wstring& package);
    // Runs the session; RunReplaySession's answer.
    bool RunSession(int32_t session, int32_t resumeLine, bool fromDebugPackage);

    std::wstring Status() const;
    int32_t Mode() const { return mode_; }
    int32_t SelectedSession() const { return selected_; }
    const std::vector<ReplaySession>& Sessions() const { return sessions_; }
    const ReplayRunResult& LastResult() const { return lastResult_; }

    wxListCtrl* sessionList = nullptr;
    wxListCtrl* stepList = nullptr;
    wxGauge* progress = nullptr;
    wxTextCtrl* pathEdit = nullptr;
    wxTextCtrl* statusText = nullptr;  // read-only, wrapped
    wxButton* browseButton = nullptr;
    wxButton* startButton = nullptr;
    wxButton* closeButton = nullptr;
    wxRadioButton* modeRadios[4] = {};

private:
    void SetStatus(const std::wstring& text);
    void UpdateModeRadios();
    void ReadModeRadios();
    void FillSteps();
    // A7: "go on" (true) or "cancel"; `loaded` is the document opened.
    // `kept` is set when the operator chose not to load an existing one.
    bool AskSessionDocument(const ReplaySession& session, std::wstring& loaded, bool& kept);
    // The document the replay runs in when it loaded none: a new, empty one.
    // False (with the reason in the status line) when the replay must not run.
    bool UseNewDocument();
    void EnableForRun(bool enable);

    wxWindow* parent_;
    ReplayRunner& runner_;
    IReplayHost& host_;
    bool created_ = false;
    std::wstring logPath_;
    std::vector<ReplaySession> sessions_;
    int32_t selected_ = -1;
    int32_t mode_ = ReplaySendNav;
    ReplayRunResult lastResult_;
    std::vector<std::string> packageLeftOut_;  // of the last debug package unpacked
    // What the next run names in its status line, and where its analyses go.
    ReplayDocument document_ = ReplayDocument::None;
    std::wstring documentPath_;
    std::wstring outputBase_;
};
