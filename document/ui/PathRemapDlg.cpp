/*
 * Asks for an existing path to stand in for a recorded one and hands it back only after OK.
 * RunPathRemapDialog fills both path members before DoModal, because CreateControls copies them
 * into the text boxes as it builds the window. Browsing writes its choice to the member and the
 * box, while OK reads the box again, so the text shown there decides the result. A refused modal
 * dialog or a failed window creation ends as Cancel.
 */
#include "document/ui/PathRemapDlg.h"

#include <wx/button.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <cwctype>
#include <filesystem>
#include <system_error>

#include "log/ResString.h"
#include "platform/Paths.h"
#include "platform/Picture.h"
#include "platform/Prompt.h"

uint32_t PathRemapFilterId(const std::wstring& recordedPath) {
    // The file name's own extension: a dot in a folder name does not count.
    const std::wstring ext = plat::ExtensionOf(recordedPath);
    if (ext == L"obj") return 45487;
    if (ext == L"png" || ext == L"jpg" || ext == L"bmp") return kPathRemapPictureFilterId;
    return 45489;
}

std::wstring PathRemapFilter(const std::wstring& recordedPath) {
    const uint32_t id = PathRemapFilterId(recordedPath);
    return id == kPathRemapPictureFilterId ? plat::PictureFileFilter() : LoadResString(id);
}

bool PathRemapAccepts(const std::wstring& typed, std::wstring& trimmed) {
    // The kept text is the half-open range [begin, end). For two blanks begin stops at 2, which
    // equals end, so the second loop does not run and the result is empty.
    size_t begin = 0, end = typed.size();
    while (begin < end && std::iswspace(typed[begin])) ++begin;
    while (end > begin && std::iswspace(typed[end - 1])) --end;
    trimmed = typed.substr(begin, end - begin);
    if (trimmed.empty()) return false;
    // With an error code, a lookup that fails returns false instead of throwing, so such a path
    // counts as not existing.
    std::error_code ec;
    return std::filesystem::exists(plat::ToPath(trimmed), ec);
}

CPathRemapDlg::CPathRemapDlg(wxWindow* parentWindow) : parent(parentWindow) {}

bool CPathRemapDlg::CreateControls() {
    // A repeated call keeps the existing window, so controls and handlers are not added twice.
    if (created_) return true;
    if (!Create(parent, 319, wxString(L"路徑替換"), wxDefaultPosition, wxDefaultSize,
                wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX))
        return false;
    created_ = true;

    // Dialog units depend on the dialog's font, which exists now.
    const auto px = [this](int x, int y) { return ConvertDialogToPixels(wxPoint(x, y)); };
    const auto sz = [this](int w, int h) { return ConvertDialogToPixels(wxSize(w, h)); };

    new wxStaticText(this, wxID_ANY, wxString(L"重播時找不到原始檔案，請指定新路徑"), px(7, 7),
                     sz(326, 10));
    new wxStaticText(this, wxID_ANY, wxString(L"原始路徑"), px(7, 26), sz(48, 10));
    recordedEdit = new wxTextCtrl(this, kPathRemapRecordedId, wxString(recordedPath), px(58, 24),
                                  sz(275, 14), wxTE_READONLY);
    new wxStaticText(this, wxID_ANY, wxString(L"替換路徑"), px(7, 50), sz(48, 10));
    replacementEdit = new wxTextCtrl(this, kPathRemapReplacementId, wxString(replacementPath),
                                     px(58, 48), sz(220, 14));
    new wxButton(this, kPathRemapBrowseId, wxString(L"瀏覽…"), px(283, 47), sz(50, 16));
    auto* ok = new wxButton(this, wxID_OK, wxString(L"確定"), px(223, 94), sz(52, 14));
    ok->SetDefault();
    new wxButton(this, wxID_CANCEL, wxString(L"取消"), px(281, 94), sz(52, 14));

    // Sizing the client area keeps the caption and borders from taking room from the controls.
    SetClientSize(sz(kPathRemapWidth, kPathRemapHeight));
    Bind(wxEVT_BUTTON, &CPathRemapDlg::OnBrowse, this, kPathRemapBrowseId);
    Bind(wxEVT_BUTTON, &CPathRemapDlg::OnOK, this, wxID_OK);
    replacementEdit->SetFocus();
    CentreOnParent();
    return true;
}

void CPathRemapDlg::OnBrowse(wxCommandEvent&) {
    plat::FileDialogRequest request;
    request.title = LoadResString(45826);
    request.filter = PathRemapFilter(recordedPath);
    request.defaultPath = replacementPath;
    const std::optional<std::wstring> chosen = plat::ShowFileDialog(request);
    if (!chosen) return;
    replacementPath = *chosen;
    // The box is null until CreateControls has run; the member alone then carries the choice.
    if (replacementEdit) replacementEdit->SetValue(wxString(replacementPath));
}

void CPathRemapDlg::OnOK(wxCommandEvent&) {
    std::wstring trimmed;
    const bool accepted = PathRemapAccepts(
        replacementEdit ? replacementEdit->GetValue().ToStdWstring() : L"", trimmed);
    // Stored even when refused, so the member may hold a path that does not exist until a later OK
    // succeeds; callers must check the result first.
    replacementPath = trimmed;
    if (!accepted) {
        plat::MessageBox(LoadResString(45490), plat::MB_OK | plat::MB_ICONWARNING);
        return;
    }
    // EndModal is valid only inside a modal loop, and CreateControls allows the window to exist
    // without one.
    if (IsModal()) {
        EndModal(wxID_OK);
    } else {
        SetReturnCode(wxID_OK);
        Hide();
    }
}

int CPathRemapDlg::DoModal() {
    // An unattended run must never wait for the operator: Cancel, listed.
    if (plat::RefuseModalDialog(std::wstring(L"路徑替換：") + recordedPath)) return plat::IDCANCEL;
    if (!CreateControls()) return plat::IDCANCEL;
    return ShowModal() == wxID_OK ? plat::IDOK : plat::IDCANCEL;
}

bool RunPathRemapDialog(wxWindow* parent, const std::wstring& recorded, std::wstring& replacement) {
    CPathRemapDlg dlg(parent);
    dlg.recordedPath = recorded;
    // Starts from the recorded path so that a small correction is enough. The caller's string
    // stays unchanged on Cancel.
    dlg.replacementPath = recorded;
    if (dlg.DoModal() != plat::IDOK) return false;
    replacement = dlg.replacementPath;
    return true;
}
