/*
 * Shows a modal window in which the operator picks a recorded session and replays it. Loading a
 * log fills the session table and preselects the last session that has operations; the selection
 * in turn fills the step table and decides which machine modes can be chosen. The start button and
 * the debug package path each settle which document the replay runs in and then meet in
 * RunSession, which reports progress and outcome. They share the selected index, the mode and the
 * document fields, and CreateControls has to succeed first, because loading a log writes straight
 * into the controls.
 */
#include "replay/ui/ReplayDlg.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/display.h>
#include <wx/gauge.h>
#include <wx/listctrl.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "document/LoadProgress.h"
#include "log/OrvoLogService.h"
#include "log/ResString.h"
#include "platform/Paths.h"
#include "platform/Prompt.h"
#include "platform/System.h"
#include "platform/Text.h"
#include "platform/WinFormat.h"
#include "replay/DebugPackageUnpack.h"
#include "replay/ReplayHost.h"
#include "settings/EngravingPaneModel.h"

namespace {

constexpr size_t kLeftOutShown = 3;  // names of left-out entries the status line shows

// The error_code overload makes a failed file system query count as "not there" instead of
// throwing. An empty path and a directory give false as well.
bool FileExists(const std::wstring& path) {
    std::error_code ec;
    return !path.empty() && std::filesystem::is_regular_file(plat::ToPath(path), ec);
}

// The columns start as wide as their header or their widest expected text,
// whichever is wider; FitReplayColumns widens them to the rows later.
void AddColumns(wxListCtrl* list,
                std::initializer_list<std::tuple<std::wstring, int, std::wstring>> cols) {
    int i = 0;
    for (const auto& [header, format, sample] : cols) {
        list->InsertColumn(i, wxString(header), format);
        list->SetColumnWidth(
            i, std::max(ReplayColumnWidth(*list, header), ReplayColumnWidth(*list, sample)));
        ++i;
    }
}

}  // namespace

int ReplayColumnWidth(const wxListCtrl& list, const std::wstring& text) {
    // The cell's margins on both sides and the header's sort arrow room.
    return list.GetTextExtent(wxString(text)).x + list.GetCharWidth() * 3;
}

void FitReplayColumns(wxListCtrl& list) {
    for (int c = 0; c < list.GetColumnCount(); ++c) {
        wxListItem header;
        header.SetMask(wxLIST_MASK_TEXT);
        list.GetColumn(c, header);
        int width = ReplayColumnWidth(list, header.GetText().ToStdWstring());
        for (long row = 0; row < list.GetItemCount(); ++row)
            width =
                std::max(width, ReplayColumnWidth(list, list.GetItemText(row, c).ToStdWstring()));
        // Columns only grow here. A width that came from the sample text or from an earlier log
        // with longer rows stays when the new rows are shorter.
        if (width > list.GetColumnWidth(c)) list.SetColumnWidth(c, width);
    }
}

CReplayDlg::CReplayDlg(wxWindow* parent, ReplayRunner& runner, IReplayHost& host)
    : parent_(parent), runner_(runner), host_(host) {}

bool CReplayDlg::CreateControls() {
    // A second call keeps the existing window and controls, so DoModal may follow a direct call of
    // CreateControls.
    if (created_) return true;
    if (!Create(parent_, 320, wxString(L"重播操作日誌"), wxDefaultPosition, wxDefaultSize,
                wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxRESIZE_BORDER))
        return false;
    created_ = true;
    // Sizers size every control from its text, so nothing is cut whatever
    // the font; the two lists take what height the screen leaves.
    const int gap = ConvertDialogToPixels(wxSize(4, 4)).x;
    auto* top = new wxBoxSizer(wxVERTICAL);
    auto label = [&](const wchar_t* text) {
        top->Add(new wxStaticText(this, wxID_ANY, wxString(text)), 0, wxLEFT | wxRIGHT | wxTOP,
                 gap);
    };
    label(L"日誌檔路徑：");
    auto* pathRow = new wxBoxSizer(wxHORIZONTAL);
    pathEdit = new wxTextCtrl(this, kReplayLogPathId, wxEmptyString, wxDefaultPosition,
                              wxDefaultSize, wxTE_READONLY);
    browseButton = new wxButton(this, kReplayBrowseId, wxString(L"瀏覽…"));
    pathRow->Add(pathEdit, 1, wxALIGN_CENTER_VERTICAL | wxRIGHT, gap);
    pathRow->Add(browseButton, 0, wxALIGN_CENTER_VERTICAL);
    top->Add(pathRow, 0, wxEXPAND | wxALL, gap);
    label(L"工作階段清單：");
    const int listHeight = GetCharHeight() * 8;
    sessionList =
        new wxListCtrl(this, kReplaySessionListId, wxDefaultPosition, wxSize(-1, listHeight),
                       wxLC_REPORT | wxLC_SINGLE_SEL | wxLC_HRULES | wxLC_VRULES);
    top->Add(sessionList, 1, wxEXPAND | wxALL, gap);
    label(L"選取階段的動作：");
    stepList = new wxListCtrl(this, kReplayStepListId, wxDefaultPosition, wxSize(-1, listHeight),
                              wxLC_REPORT | wxLC_SINGLE_SEL | wxLC_HRULES | wxLC_VRULES);
    top->Add(stepList, 1, wxEXPAND | wxALL, gap);
    auto* modes = new wxStaticBoxSizer(wxVERTICAL, this, wxString(L"送機方式"));
    const wchar_t* radioTexts[4] = {
        L"只導覽，不送機（開執行盒、走到記錄的分層後停住）",
        L"嚴格模擬（用記錄的機台回話重播，不連線、不開雷射）",
        L"推定模擬（舊記錄無錄音帶，成功回應為合成）",
        L"真機重跑 ⚠（雷射會真的開，需再次確認）",
    };
    for (int i = 0; i < 4; ++i) {
        // wxRB_GROUP on the first button opens the group, so the four exclude one another. They
        // are created in the order of ReplaySendMode, which is why the loop index can serve
        // directly as the mode value and as the offset from the first control id.
        modeRadios[i] = new wxRadioButton(modes->GetStaticBox(), kReplayModeFirstId + i,
                                          wxString(radioTexts[i]), wxDefaultPosition, wxDefaultSize,
                                          i == 0 ? wxRB_GROUP : 0);
        modes->Add(modeRadios[i], 0, wxALL, gap / 2);
    }
    top->Add(modes, 0, wxEXPAND | wxALL, gap);
    progress = new wxGauge(this, kReplayProgressId, 100);
    top->Add(progress, 0, wxEXPAND | wxLEFT | wxRIGHT, gap);
    // The status wraps within the dialog's width (between any two characters
    // when a name has no blanks) and scrolls past four lines: a long
    // document path or entry name is read whole, never cut at the edge.
    statusText = new wxTextCtrl(this, kReplayStatusId, wxString(L"請選擇工作階段後開始重播"),
                                wxDefaultPosition, wxDefaultSize,
                                wxTE_MULTILINE | wxTE_READONLY | wxTE_BESTWRAP | wxBORDER_NONE);
    // A text control has a field colour of its own; with the dialog's background and no border it
    // looks like a plain label.
    statusText->SetBackgroundColour(GetBackgroundColour());
    statusText->SetMinSize(wxSize(-1, statusText->GetCharHeight() * 4 + gap));
    top->Add(statusText, 0, wxEXPAND | wxALL, gap);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->Add(new wxButton(this, kReplayDebugPackageId, wxString(L"偵錯包重現...")));
    buttons->AddStretchSpacer();
    startButton = new wxButton(this, kReplayStartId, wxString(L"開始重播"));
    // The wxID_CANCEL id gets wxDialog's built-in handling, so this button ends the modal loop
    // without a Bind below.
    closeButton = new wxButton(this, wxID_CANCEL, wxString(L"關閉"));
    buttons->Add(startButton, 0, wxRIGHT, gap);
    buttons->Add(closeButton);
    top->Add(buttons, 0, wxEXPAND | wxALL, gap);

    Bind(wxEVT_BUTTON, &CReplayDlg::OnBrowse, this, kReplayBrowseId);
    Bind(wxEVT_BUTTON, &CReplayDlg::OnStart, this, kReplayStartId);
    Bind(wxEVT_BUTTON, &CReplayDlg::OnReproduceDebugPackage, this, kReplayDebugPackageId);
    // One binding covers the whole id range 1518 to 1521.
    Bind(wxEVT_RADIOBUTTON, &CReplayDlg::OnModeRadio, this, kReplayModeFirstId,
         kReplayModeFirstId + 3);
    Bind(wxEVT_LIST_ITEM_SELECTED, &CReplayDlg::OnSessionChanged, this, kReplaySessionListId);

    // A1.
    AddColumns(sessionList, {{L"#", wxLIST_FORMAT_RIGHT, L"999"},
                             {LoadResString(45512), wxLIST_FORMAT_LEFT, L"2026-12-31 23:59:59"},
                             {LoadResString(45513), wxLIST_FORMAT_LEFT, L"OrvoVuveza1.ovs"},
                             {LoadResString(45514), wxLIST_FORMAT_RIGHT, L"99999"},
                             {LoadResString(45515), wxLIST_FORMAT_LEFT, LoadResString(45529)}});
    AddColumns(stepList, {{L"#", wxLIST_FORMAT_RIGHT, L"9999"},
                          {LoadResString(45516), wxLIST_FORMAT_LEFT, L"Engraving::AnalysisRun"},
                          {LoadResString(45329), wxLIST_FORMAT_CENTRE, L"NG"},
                          {LoadResString(45517), wxLIST_FORMAT_LEFT, L"{\"node\":12,\"mode\":1}"}});
    // As wide as the columns, and at most as large as the screen's work area.
    // Both lists get a fixed minimum width: a list's own best width follows
    // its columns, which widen to long rows later, and would then widen the
    // shown dialog past the screen's edge (the list scrolls instead).
    auto columnsWidth = [](const wxListCtrl& list) {
        int width = 0;
        for (int c = 0; c < list.GetColumnCount(); ++c) width += list.GetColumnWidth(c);
        return width;
    };
    const int columns = std::max(columnsWidth(*sessionList), columnsWidth(*stepList));
    sessionList->SetMinSize(wxSize(columns + gap * 4, listHeight));
    stepList->SetMinSize(wxSize(columns + gap * 4, listHeight));
    SetSizerAndFit(top);
    // GetFromWindow gives wxNOT_FOUND for a window that lies on no display; display 0 supplies the
    // work area then.
    const int display = wxDisplay::GetFromWindow(parent_ ? parent_ : this);
    const wxRect area =
        wxDisplay(display == wxNOT_FOUND ? 0u : static_cast<unsigned>(display)).GetClientArea();
    const wxSize fitted(std::min(GetSize().x, area.width), std::min(GetSize().y, area.height));
    // SetSizerAndFit has made the full fitted size the window's minimum. The minimum is therefore
    // lowered first; otherwise SetSize could not shrink a dialog 1200 pixels tall to a work area
    // of 1040.
    SetMinSize(fitted);
    SetSize(fitted);
    progress->SetRange(100);
    progress->SetValue(0);
    startButton->Disable();
    UpdateModeRadios();
    SetStatus(LoadResString(45518));
    OrvoLogService& log = OrvoLogService::Instance();
    std::wstring path = log.JournalPath();
    // The journal is preferred and the current kvlog is the fallback. With neither on disk the
    // dialog opens with empty lists and waits for the operator to browse. This step needs the
    // controls and columns from above, since LoadLog fills them.
    if (!FileExists(path)) path = log.CurrentKvlogPath(true);
    if (FileExists(path)) LoadLog(path);
    CentreOnParent();
    return true;
}

// A refused dialog and a window that could not be created both read as a cancel, so the caller has
// just two answers to handle.
int CReplayDlg::DoModal() {
    if (plat::RefuseModalDialog(L"重播操作日誌")) return plat::IDCANCEL;
    if (!CreateControls()) return plat::IDCANCEL;
    return ShowModal() == wxID_OK ? plat::IDOK : plat::IDCANCEL;
}

void CReplayDlg::SetStatus(const std::wstring& text) {
    // ChangeValue replaces the text without sending a text event, as SetValue would. The null
    // check lets a status be set before the controls exist; it is dropped then.
    if (statusText) statusText->ChangeValue(wxString(text));
}

std::wstring CReplayDlg::Status() const {
    return statusText ? statusText->GetValue().ToStdWstring() : std::wstring();
}

// Everything taken from the previous log is reset before the new one is read. A log that cannot be
// loaded thus leaves empty lists, no selection and a disabled start button, not rows of the old
// log under the new path.
void CReplayDlg::LoadLog(const std::wstring& path) {
    logPath_ = path;
    pathEdit->SetValue(wxString(path));
    sessions_.clear();
    sessionList->DeleteAllItems();
    stepList->DeleteAllItems();
    // SelectSession refills the steps only when the index changes. Without this reset, a new log
    // that preselects session 2 after an old one with session 2 selected would keep an empty step
    // list and a disabled start button.
    selected_ = -1;
    startButton->Disable();
    if (!runner_.LoadLogFile(path, sessions_)) {
        SetStatus(LoadResString(45525));
        UpdateModeRadios();
        return;
    }
    for (size_t i = 0; i < sessions_.size(); ++i) {
        int32_t tape = 0;
        bool cut = false;
        runner_.CountTapeRecords(static_cast<int32_t>(i), tape, cut);
        const auto texts = ReplaySessionRowTexts(sessions_[i], static_cast<int32_t>(i), tape, cut);
        // Row number, position in sessions_ and the index given to the runner are one and the
        // same, so the list events can index sessions_ directly. Sorting the rows would break
        // that.
        const long row = sessionList->InsertItem(static_cast<long>(i), wxString(texts[0]));
        for (int c = 1; c < 5; ++c) sessionList->SetItem(row, c, wxString(texts[c]));
        // Sessions without operations are drawn dimmed.
        if (sessions_[i].opCount <= 0) sessionList->SetItemTextColour(row, *wxLIGHT_GREY);
    }
    FitReplayColumns(*sessionList);
    // A negative index means that no session has operations; nothing is selected then and the
    // start button stays off. The status shows sessions counted from one, so index 4 appears as 5.
    const int32_t last = LastSessionWithOps(sessions_);
    if (last >= 0) {
        SelectSession(last);
        SetStatus(
            plat::FormatWin(LoadResString(45526), static_cast<int>(sessions_.size()), last + 1));
    } else {
        UpdateModeRadios();
        SetStatus(plat::FormatWin(LoadResString(45527), static_cast<int>(sessions_.size())));
    }
}

void CReplayDlg::SelectSession(int32_t index) {
    // An index outside the loaded sessions is ignored and the present selection stays.
    if (index < 0 || static_cast<size_t>(index) >= sessions_.size()) return;
    sessionList->SetItemState(index, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                              wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
    sessionList->EnsureVisible(index);
    // GTK sends the selection event only for the operator's clicks.
    if (selected_ != index) {
        // Where the platform does send the event, OnSessionChanged has already run inside
        // SetItemState and stored the index, so this branch is skipped and the steps are not
        // filled twice.
        selected_ = index;
        startButton->Enable(sessions_[index].opCount >= 1);
        UpdateModeRadios();
        FillSteps();
    }
}

void CReplayDlg::OnSessionChanged(wxListEvent& event) {
    const long index = event.GetIndex();
    if (index < 0 || static_cast<size_t>(index) >= sessions_.size()) return;
    // The index is stored first because UpdateModeRadios and FillSteps both read it. A session
    // without operations can be selected and looked at, but not started from here.
    selected_ = static_cast<int32_t>(index);
    startButton->Enable(sessions_[index].opCount >= 1);
    UpdateModeRadios();
    FillSteps();
}

void CReplayDlg::FillSteps() {
    stepList->DeleteAllItems();
    if (selected_ < 0) return;
    std::vector<ReplayStepRow> rows;
    runner_.ListSessionSteps(selected_, rows);
    for (size_t i = 0; i < rows.size(); ++i) {
        const auto texts = ReplayStepRowTexts(rows[i], static_cast<int32_t>(i));
        const long row = stepList->InsertItem(static_cast<long>(i), wxString(texts[0]));
        for (int c = 1; c < 4; ++c) stepList->SetItem(row, c, wxString(texts[c]));
    }
    FitReplayColumns(*stepList);
}

void CReplayDlg::ReadModeRadios() {
    // With no button checked, mode_ keeps its former value.
    for (int i = 0; i < 4; ++i)
        if (modeRadios[i] && modeRadios[i]->GetValue()) mode_ = i;
}

// Takes the operator's choice from the buttons, lets UpdateReplayModeRadios decide from the
// selection and its tape count which modes are open and which one applies, and writes the answer
// back to the buttons. Call it after each change of selected_ or sessions_; without a valid
// selection the tape count passed is 0.
void CReplayDlg::UpdateModeRadios() {
    const bool valid = selected_ >= 0 && static_cast<size_t>(selected_) < sessions_.size();
    int32_t tape = 0;
    bool cut = false;
    if (valid) runner_.CountTapeRecords(selected_, tape, cut);
    ReadModeRadios();
    const ReplayModeRadios r = UpdateReplayModeRadios(mode_, valid, tape);
    modeRadios[0]->Enable(r.nav);
    modeRadios[1]->Enable(r.sim);
    modeRadios[2]->Enable(r.synth);
    modeRadios[3]->Enable(r.real);
    mode_ = r.mode;
    // The mode may differ from the one read above. Setting it clears the other buttons of the
    // group and sends no radio event, so OnModeRadio is not entered from here.
    modeRadios[mode_]->SetValue(true);
}

void CReplayDlg::OnModeRadio(wxCommandEvent&) {
    ReadModeRadios();
}

void CReplayDlg::OnBrowse(wxCommandEvent&) {
    plat::FileDialogRequest request;
    request.title = LoadResString(45827);
    request.filter = LoadResString(45519);
    request.defaultPath = plat::FromPath(plat::RoamingDataDir() / "OrvoVuveza" / "logs");
    const std::optional<std::wstring> chosen = plat::ShowFileDialog(request);
    // A dismissed file dialog leaves the loaded log and the selection as they are.
    if (chosen && !chosen->empty()) LoadLog(*chosen);
}

// Only a cancel gives false. A session without a document path passes without a question. When the
// file is missing, Yes lets the operator choose a replacement; a No, a dismissed file dialog or a
// failed opening still gives true with `loaded` empty, and OnStart then goes on with a new
// document.
bool CReplayDlg::AskSessionDocument(const ReplaySession& session, std::wstring& loaded,
                                    bool& kept) {
    loaded.clear();
    kept = false;
    if (session.docPath.empty()) return true;
    if (!FileExists(session.docPath)) {
        const int answer =
            plat::MessageBox(plat::FormatWin(LoadResString(45522), session.docPath.c_str()),
                             plat::MB_YESNOCANCEL | plat::MB_ICONWARNING, LoadResString(45523));
        if (answer == plat::IDCANCEL) return false;
        if (answer == plat::IDYES) {
            plat::FileDialogRequest request;
            request.title = LoadResString(45828);
            request.filter = LoadResString(45524);
            const std::optional<std::wstring> chosen = plat::ShowFileDialog(request);
            if (chosen && !chosen->empty()) {
                // The remap is registered before the opening and stays even if the opening fails.
                // It is keyed by the recorded path, which is the one the log contains.
                runner_.State().AddPathRemap(session.docPath, *chosen);
                if (host_.OpenDocumentFile(*chosen)) loaded = *chosen;
            }
        }
        return true;
    }
    const int answer =
        plat::MessageBox(plat::FormatWin(LoadResString(45520), session.docPath.c_str()),
                         plat::MB_YESNOCANCEL | plat::MB_ICONQUESTION, LoadResString(45521));
    if (answer == plat::IDCANCEL) return false;
    if (answer == plat::IDYES && host_.OpenDocumentFile(session.docPath)) loaded = session.docPath;
    // This tells a deliberate No from a Yes whose opening failed: `loaded` is empty in both cases,
    // but only the No lets the replay use the document already open.
    kept = answer == plat::IDNO;
    return true;
}

// Callers have to stop on false, so that a replay does not run in a document the operator has
// open.
bool CReplayDlg::UseNewDocument() {
    documentPath_.clear();
    if (GiveReplayNewDocument(host_, document_)) return true;
    SetStatus(LoadResString(45534) + std::wstring(L"無法建立新文件，不在已開啟的文件中重播"));
    return false;
}

void CReplayDlg::OnStart(wxCommandEvent&) {
    if (selected_ < 0 || static_cast<size_t>(selected_) >= sessions_.size()) return;
    // A copy stays valid even if sessions_ is refilled while the questions or the opening of the
    // document are in progress.
    const ReplaySession session = sessions_[selected_];
    std::wstring loaded;
    bool kept = false;
    if (!AskSessionDocument(session, loaded, kept)) return;
    // A session that began without a saved document, or whose document is
    // gone, starts from an empty document of its own.
    if (!loaded.empty()) {
        document_ = ReplayDocument::Recorded;
        documentPath_ = loaded;
    } else if (kept) {
        document_ = ReplayDocument::Active;
        documentPath_.clear();
    } else if (!UseNewDocument()) {
        return;
    }
    // A resume line is looked up only when a document was loaded, since only that can already hold
    // the work up to a recorded save; a kept or new document passes -1. The search takes the
    // recorded path even if a replacement file was chosen, because the log does not know the
    // replacement.
    const int32_t resume =
        loaded.empty() ? -1 : runner_.FindLastSaveLine(selected_, session.docPath);
    RunSession(selected_, resume, false);
}

// The two directions differ: disabling also switches off the start button and the modes, while
// enabling leaves these to the caller, because their state depends on the selection.
void CReplayDlg::EnableForRun(bool enable) {
    browseButton->Enable(enable);
    closeButton->Enable(enable);
    sessionList->Enable(enable);
    if (!enable) {
        startButton->Disable();
        for (wxRadioButton* r : modeRadios) r->Disable();
    }
}

bool CReplayDlg::RunSession(int32_t session, int32_t resumeLine, bool fromDebugPackage) {
    if (session < 0 || static_cast<size_t>(session) >= sessions_.size()) return false;
    ReadModeRadios();
    ReplayRunOptions options =
        DialogRunOptions(logPath_, session, mode_, resumeLine, fromDebugPackage);
    // The run log's note gets the full count as its limit and so names every left-out entry, while
    // the status line after the run stops at kLeftOutShown.
    if (fromDebugPackage)
        options.logNote = DebugPackageLeftOutNote(packageLeftOut_, packageLeftOut_.size());
    // The progress callback below handles pending events during the run, so the browse button and
    // the session list go off first; either could otherwise change sessions_ or selected_ under
    // the running replay.
    EnableForRun(false);
    progress->SetValue(0);
    SetStatus(plat::FormatWin(LoadResString(fromDebugPackage ? 45532 : 45533), session + 1,
                              sessions_[session].opCount, ReplayModeText(mode_).c_str()));
    lastResult_ = ReplayRunResult{};
    // The replay's analyses go to a folder of their own: below the package's
    // folder for a package, else below the program's data folder.
    if (outputBase_.empty())
        outputBase_ = plat::FromPath(plat::LocalDataDir() / "OrvoVuveza" / "replay");
    // The redirection has to be in the runner's state before the first step executes.
    RedirectReplayOutput(runner_.State(), settings::GetTempOutputDir(), outputBase_);
    const bool ok =
        RunReplaySession(runner_, host_, options, lastResult_, [this](int32_t done, int32_t total) {
            // The range is at least 1 and the position is held within it: a total of 0 with 1 done
            // shows a full bar, and 7 done of 5 is shown as 5.
            progress->SetRange(total < 2 ? 1 : total);
            progress->SetValue(std::min(done, total < 2 ? 1 : total));
            // The run occupies the UI thread, so pending events are handled here to keep the
            // window painted. The argument true makes a nested call return quietly instead of
            // raising an assertion.
            if (wxTheApp) wxTheApp->Yield(true);
            return true;
        });
    const std::wstring outcome = ReplayOutcomeText(lastResult_, fromDebugPackage);
    SetStatus(outcome + ReplayDocumentNote(document_, documentPath_) +
              (fromDebugPackage ? DebugPackageLeftOutNote(packageLeftOut_, kLeftOutShown)
                                : std::wstring()));
    // These three describe a single run. They are cleared only after the status text above has
    // used them, and clearing keeps a package's folder or document name from carrying over to the
    // next run.
    document_ = ReplayDocument::None;
    documentPath_.clear();
    outputBase_.clear();
    EnableForRun(true);
    startButton->Enable(selected_ >= 0);
    UpdateModeRadios();
    // The offer comes after the controls are restored, and its answer does not affect the value
    // returned.
    if (OffersRunLog(lastResult_) &&
        plat::MessageBox(
            plat::FormatWin(LoadResString(45544), outcome.c_str(), lastResult_.runLog.c_str()),
            plat::MB_YESNO | plat::MB_ICONINFORMATION) == plat::IDYES)
        plat::SpawnDetached("xdg-open", {plat::WideToUtf8(lastResult_.runLog)});
    return ok;
}

void CReplayDlg::OnReproduceDebugPackage(wxCommandEvent&) {
    plat::FileDialogRequest request;
    request.title = LoadResString(45829);
    request.filter = LoadResString(45545);
    const std::optional<std::wstring> chosen = plat::ShowFileDialog(request);
    if (chosen && !chosen->empty()) ReproduceDebugPackage(*chosen);
}

// Unpacks the package, loads its log, asks for consent, settles the document and runs the last
// session with operations. Each early return leaves its reason in the status line, and once the
// log is loaded it stays in the dialog, so the operator can still look through it.
void CReplayDlg::ReproduceDebugPackage(const std::wstring& package) {
    SetStatus(LoadResString(45546));
    PreparedDebugPackage prepared;
    bool ready = false;
    {
        // A large package takes seconds to unpack: the load dialog shows the
        // entries done, and a cancel removes what was written so far.
        LoadProgress shown({}, L"要取消解壓縮偵錯包嗎？\n已解壓縮的檔案將被刪除。");
        shown.SetTitle(
            plat::FormatWin(L"%s — %s", LoadResString(45546), plat::FileNameOf(package).c_str()));
        // The busy cursor and the load dialog both end with this block, so neither is left over
        // when the message boxes below appear.
        wxBusyCursor busy;
        shown.Open();
        shown.SetStatus(45546);
        ready = PrepareDebugPackage(
            package, DebugPackageRoot(), runner_, prepared, [&shown](size_t done, size_t total) {
                // The percentage is whole: 45 of 180 entries give 25. A total of 0 gives 0 instead
                // of a division by zero.
                shown.SetProgress(static_cast<int32_t>(total ? done * 100 / total : 0));
                return shown.PumpMessages();
            });
    }
    if (!ready) {
        // A cancel is the operator's own choice and gets just a status line, while a failure also
        // brings up a message box. The lists keep the log shown before.
        if (prepared.cancelled) {
            SetStatus(L"已取消解壓縮偵錯包");
            return;
        }
        plat::MessageBox(LoadResString(prepared.errorText), plat::MB_OK | plat::MB_ICONERROR);
        SetStatus(LoadResString(prepared.errorStatus));
        return;
    }
    LoadLog(prepared.logPath);
    // Kept in a member because RunSession needs the names for the run log and the final status.
    packageLeftOut_ = prepared.leftOut;
    const std::wstring leftOut = DebugPackageLeftOutNote(packageLeftOut_, kLeftOutShown);
    // After a No the package's log stays loaded. Pressing the start button later goes through
    // OnStart, which asks about the document and runs it as an ordinary session, not as a package.
    if (plat::MessageBox(LoadResString(45553), plat::MB_YESNO | plat::MB_ICONQUESTION) !=
        plat::IDYES) {
        SetStatus(LoadResString(45554) + leftOut);
        return;
    }
    const int32_t last = LastSessionWithOps(sessions_);
    if (last < 0) {
        plat::MessageBox(LoadResString(45555), plat::MB_OK | plat::MB_ICONINFORMATION);
        SetStatus(LoadResString(45556) + leftOut);
        return;
    }
    const ReplaySession& session = sessions_[last];
    progress->SetRange(session.opCount < 2 ? 1 : session.opCount);
    progress->SetValue(0);
    int32_t resume = -1;
    // The package's scene when the recorded document maps to it, else a new,
    // empty document: never the operator's own.
    bool sceneLoaded = false;
    // Without a recorded path there is nothing to map. A mapped file that is missing or cannot be
    // opened leaves sceneLoaded false too, and the replay then gets an empty document with resume
    // at -1.
    if (!session.docPath.empty()) {
        const std::wstring mapped = runner_.State().RemapPath(session.docPath);
        if (FileExists(mapped) && host_.OpenDocumentFile(mapped)) {
            sceneLoaded = true;
            document_ = ReplayDocument::Recorded;
            documentPath_ = mapped;
            // The log is searched for the recorded path, not for the unpacked file's path.
            resume = runner_.FindLastSaveLine(last, session.docPath);
            OrvoLogService::Instance().Debug("Replay", "PkgSceneLoaded", LoadResString(45557),
                                             "{}");
        }
    }
    // UseNewDocument has already put the reason in the status line.
    if (!sceneLoaded && !UseNewDocument()) return;
    // The package's own folder takes the replay's analyses.
    outputBase_ = prepared.folder;
    // Keeps the highlighted row and selected_ on the session about to run. LoadLog preselects by
    // the same rule, so the steps are normally listed already.
    SelectSession(last);
    UpdateModeRadios();
    RunSession(last, resume, true);
}
