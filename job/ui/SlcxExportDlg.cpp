/*
 * Asks where to write the package and runs the export with that answer. ExportRunPackage gives
 * RunSlcxExport two callbacks: one opens a CSlcxExportDlg for the path, the other enables or
 * disables the run dialog. The member path carries the value through the dialog: it fills the
 * edit, and Browse and OK read it back.
 */
#include "job/ui/SlcxExportDlg.h"

#include <wx/button.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/weakref.h>

#include "log/ResString.h"
#include "platform/Paths.h"
#include "platform/Prompt.h"

CSlcxExportDlg::CSlcxExportDlg(wxWindow* parent) : parent_(parent) {}

// summary and path must be set before this call, because the controls copy their text here.
bool CSlcxExportDlg::CreateControls() {
    if (created_) return true;
    if (!Create(parent_, 337, wxString(L"匯出執行包 (.slcx)"), wxDefaultPosition, wxDefaultSize,
                wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX))
        return false;
    created_ = true;
    const auto px = [this](int x, int y) { return ConvertDialogToPixels(wxPoint(x, y)); };
    const auto sz = [this](int w, int h) { return ConvertDialogToPixels(wxSize(w, h)); };

    new wxStaticText(this, wxID_ANY, wxString(L"來源："), px(7, 10), sz(42, 10));
    new wxStaticText(this, kSlcxExportSummaryId, wxString(summary), px(52, 10), sz(241, 10),
                     wxST_NO_AUTORESIZE | wxST_ELLIPSIZE_END);
    new wxStaticText(this, wxID_ANY, wxString(L"輸出位置："), px(7, 31), sz(42, 10));
    pathEdit_ = new wxTextCtrl(this, kSlcxExportPathId, wxString(path), px(52, 29), sz(185, 14));
    new wxButton(this, kSlcxExportBrowseId, wxString(L"瀏覽..."), px(243, 28), sz(50, 16));
    new wxStaticText(this, wxID_ANY, wxString(L"發行模式：廠內自用（universal，免連線）。"),
                     px(7, 52), sz(286, 10));
    auto* ok = new wxButton(this, wxID_OK, wxString(L"產生執行包"), px(163, 78), sz(70, 16));
    ok->SetDefault();
    new wxButton(this, wxID_CANCEL, wxString(L"取消"), px(239, 78), sz(54, 16));

    // Sized before CentreOnParent, which needs the final size to find the middle.
    SetClientSize(sz(300, 102));
    Bind(wxEVT_BUTTON, &CSlcxExportDlg::OnBrowse, this, kSlcxExportBrowseId);
    Bind(wxEVT_BUTTON, &CSlcxExportDlg::OnOK, this, wxID_OK);
    pathEdit_->SetFocus();
    CentreOnParent();
    return true;
}

int CSlcxExportDlg::DoModal() {
    // A refused or failed window looks like a cancel to the caller, and path keeps its value.
    if (plat::RefuseModalDialog(std::wstring(L"匯出執行包：") + summary)) return plat::IDCANCEL;
    if (!CreateControls()) return plat::IDCANCEL;
    return ShowModal() == wxID_OK ? plat::IDOK : plat::IDCANCEL;
}

void CSlcxExportDlg::OnBrowse(wxCommandEvent&) {
    // Typed text is taken over first, so the save dialog starts from it rather than from an older
    // path.
    if (pathEdit_) path = pathEdit_->GetValue().ToStdWstring();
    plat::FileDialogRequest request;
    request.save = true;
    request.title = LoadResString(45824);
    request.filter = LoadResString(45575);
    request.defaultPath = path;
    std::optional<std::wstring> chosen = plat::ShowFileDialog(request);
    // On cancel the edit stays as typed.
    if (!chosen || chosen->empty()) return;
    // The save dialog's default extension.
    if (plat::ExtensionOf(*chosen).empty()) *chosen += L".slcx";
    path = *chosen;
    if (pathEdit_) pathEdit_->SetValue(wxString(path));
}

void CSlcxExportDlg::OnOK(wxCommandEvent&) {
    if (pathEdit_) path = pathEdit_->GetValue().ToStdWstring();
    if (IsModal()) {
        EndModal(wxID_OK);
    } else {
        SetReturnCode(wxID_OK);
        Hide();
    }
}

SlcxExportRun ExportRunPackage(wxWindow* runDialog, const SlcxExportSource& source) {
    // The run dialog may be destroyed while a window is open. The reference then reads null: the
    // path dialog gets no parent and enabling does nothing.
    wxWeakRef<wxWindow> owner(runDialog);
    // Both callbacks refer to the local owner, so they are valid only until this function returns.
    const SlcxExportAskPath ask = [&owner](const std::wstring& summary, std::wstring& path) {
        CSlcxExportDlg dlg(owner.get());
        dlg.summary = summary;
        dlg.path = path;
        // On cancel the caller's path is left untouched.
        if (dlg.DoModal() != plat::IDOK) return false;
        path = dlg.path;
        return true;
    };
    const auto enable = [&owner](bool on) {
        if (owner) owner->Enable(on);
    };
    return RunSlcxExport(source, ask, enable);
}
