#pragma once
// The package export of the run dialog: CSlcxExportDlg (template 337,
// "匯出執行包 (.slcx)") asks for the output path of the package, and
// ExportRunPackage is the EXPORT button's whole action (job/SlcxExport.h
// holds its steps; this adds the windows).
#include <wx/dialog.h>

#include <string>

#include "job/SlcxExport.h"

class wxStaticText;
class wxTextCtrl;
class wxCommandEvent;

inline constexpr int kSlcxExportSummaryId = 1714;
inline constexpr int kSlcxExportPathId = 1715;
inline constexpr int kSlcxExportBrowseId = 1716;

class CSlcxExportDlg : public wxDialog {
public:
    explicit CSlcxExportDlg(wxWindow* parent);

    std::wstring summary;  // shown in 1714
    std::wstring path;     // exchanged with 1715

    bool CreateControls();
    // plat::IDOK with `path` taken from the edit, or plat::IDCANCEL.
    int DoModal();
    // Save-file dialog (filter 45575, extension "slcx", starting at the
    // path); a chosen file becomes the path.
    void OnBrowse(wxCommandEvent& event);

private:
    void OnOK(wxCommandEvent& event);
    wxWindow* parent_;
    wxTextCtrl* pathEdit_ = nullptr;
    bool created_ = false;
};

// The EXPORT button: the whole export over `runDialog`, which is disabled
// while the package is written.
SlcxExportRun ExportRunPackage(wxWindow* runDialog, const SlcxExportSource& source);
