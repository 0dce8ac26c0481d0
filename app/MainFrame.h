#pragma once
// The main window: a 3D-view area with the docking panes around it.
#include <wx/aui/aui.h>
#include <wx/frame.h>

class COutputWnd;

class CMainFrame : public wxFrame {
public:
    CMainFrame();
    ~CMainFrame() override;

    COutputWnd* OutputPane() const { return output_; }

private:
    wxAuiManager aui_;
    COutputWnd* output_ = nullptr;
};
