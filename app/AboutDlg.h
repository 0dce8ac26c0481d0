#pragma once
// The about box (command 57664): version and build date, the rights notice,
// requirements and features, five pages of built-in documentation and the
// open-source notices. Its texts are compiled into the program.
#include <string>

#include <wx/dialog.h>

class wxTextCtrl;
class wxNotebook;

// "Orvo Zezidi <version>\r\nBuild <date>".
std::wstring GetVersionText();
// The build date as "%04d-%02d-%02d".
std::wstring BuildDateText();
// The same from a compiler date text such as "Oct  6 2026" (month 0 when
// the abbreviation is unknown).
std::wstring BuildDateFromCompilerDate(const std::string& date);
// Text resource 500..507; empty when there is none.
std::wstring AboutText(int id);

class CAboutDlg : public wxDialog {
public:
    explicit CAboutDlg(wxWindow* parent);
    wxNotebook* Tabs() const { return tabs_; }

private:
    void OnThirdPartyNotices(wxCommandEvent& event);
    wxNotebook* tabs_ = nullptr;
};
