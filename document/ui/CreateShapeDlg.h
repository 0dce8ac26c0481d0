#pragma once
// The create-shape dialog: one labelled number field per parameter, then OK
// and Cancel. It has no resource of its own; its controls are laid out each
// time from the field list (LayoutCreateShapeDialog, in dialog units).
//
// The document reaches it through IDocumentHost::RunNumberDialog; the
// application's host forwards that call to RunCreateShapeDialog below.
#include <wx/dialog.h>

#include <string>
#include <vector>

#include "document/DocumentHost.h"

class wxTextCtrl;
class wxCommandEvent;

class CCreateShapeDlg : public wxDialog {
public:
    // The window itself is created by DoModal (or CreateControls), once
    // title and fields are set. The title starts as string 45023.
    explicit CCreateShapeDlg(wxWindow* parent);

    wxWindow* parent = nullptr;       // owner of the modal dialog
    std::wstring title;               // caption
    std::vector<NumberField> fields;  // in display order
    std::vector<double> values;       // filled when OK is pressed, one per field
    std::vector<wxTextCtrl*> edits;   // edit of field i has id 2000 + i

    // Creates the window and its controls from title and fields (once), runs
    // it modally and returns plat::IDOK (1) when OK was pressed, else
    // plat::IDCANCEL (2).
    int DoModal();

    // Creates the window and its controls without showing it. Called by
    // DoModal; callers that drive the dialog themselves may call it first.
    // Returns false when the window could not be created.
    bool CreateControls();

    // OK: values = the edits' texts read as numbers (ParseFieldText); a
    // value outside its field's range is refused with a message and the
    // dialog stays open on that field; otherwise the dialog ends with OK.
    void OnOK(wxCommandEvent& event);

private:
    // values from the edits, in field order.
    void ReadValues();
    bool created_ = false;
};

// Runs the create-shape dialog for a request of the document, owned by
// `parent` (the main window; may be null).
NumberDialogResult RunCreateShapeDialog(wxWindow* parent, const NumberDialogRequest& request);
