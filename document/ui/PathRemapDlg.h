#pragma once
// The path remap dialog (template 319, "路徑替換"): asks for a replacement of
// one recorded file that no longer exists. The dialog only collects a path
// that exists; what is done with it is the caller's business (the replay
// stores a remap pair, the project loader uses it for a missing picture).
//
// The project loader reaches it through IDocumentHost::AskPathRemap; the
// application's host forwards that call to RunPathRemapDialog below.
#include <wx/dialog.h>

#include <cstdint>
#include <string>

class wxCommandEvent;
class wxTextCtrl;

// Control ids of template 319.
inline constexpr int kPathRemapRecordedId = 1500;     // read-only recorded path
inline constexpr int kPathRemapReplacementId = 1501;  // replacement path
inline constexpr int kPathRemapBrowseId = 1502;       // "瀏覽…"
inline constexpr int kPathRemapWidth = 340;           // dialog units
inline constexpr int kPathRemapHeight = 115;          // dialog units

// The open-file filter offered for a recorded path, by the extension of its
// file name (lower case): string 45487 for "obj", 45488 for "png", "jpg" and
// "bmp", 45489 for anything else. 45488 stands for the picture filter,
// which is built from the loader's formats rather than read from the table.
uint32_t PathRemapFilterId(const std::wstring& recordedPath);
inline constexpr uint32_t kPathRemapPictureFilterId = 45488;

// The filter text itself: every picture format the loader reads for a
// picture, else the table text of PathRemapFilterId.
std::wstring PathRemapFilter(const std::wstring& recordedPath);

// The replacement as OK takes it: `typed` with blanks trimmed at both ends.
// True when that is not empty and names something that exists (a file or a
// folder: only existence counts).
bool PathRemapAccepts(const std::wstring& typed, std::wstring& trimmed);

class CPathRemapDlg : public wxDialog {
public:
    // The window is created by DoModal (or CreateControls), once both paths
    // are set.
    explicit CPathRemapDlg(wxWindow* parent);

    wxWindow* parent = nullptr;
    std::wstring recordedPath;     // shown read-only
    std::wstring replacementPath;  // proposed on entry; the chosen existing path after OK
    wxTextCtrl* recordedEdit = nullptr;
    wxTextCtrl* replacementEdit = nullptr;

    // Creates the window and runs it modally: plat::IDOK (1) with an existing
    // replacementPath, or plat::IDCANCEL (2).
    int DoModal();
    // Creates the window and its controls with both paths shown, without
    // showing it. Returns false when the window could not be created.
    bool CreateControls();

    // Offers an open-file dialog (the file must exist) starting at the
    // replacement; a chosen file becomes the replacement.
    void OnBrowse(wxCommandEvent& event);
    // Takes the trimmed replacement when it exists and ends with OK;
    // otherwise shows string 45490 and stays open.
    void OnOK(wxCommandEvent& event);

private:
    bool created_ = false;
};

// Runs the dialog for a file found nowhere, owned by `parent` (may be null),
// with `recorded` as both paths. True with the chosen path in `replacement`.
bool RunPathRemapDialog(wxWindow* parent, const std::wstring& recorded, std::wstring& replacement);
