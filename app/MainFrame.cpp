#include "app/MainFrame.h"

#include <wx/panel.h>

#include "app/OutputWnd.h"
#include "log/OrvoLogService.h"

CMainFrame::CMainFrame()
    : wxFrame(nullptr, wxID_ANY, "OrvoVuveza", wxDefaultPosition, wxSize(1280, 800)) {
    aui_.SetManagedWindow(this);
    auto* viewArea = new wxPanel(this, wxID_ANY);
    viewArea->SetBackgroundColour(wxColour(64, 64, 72));
    aui_.AddPane(viewArea, wxAuiPaneInfo().Name("view").CenterPane());
    output_ = new COutputWnd(this);
    aui_.AddPane(output_, wxAuiPaneInfo()
                              .Name("output")
                              .Caption(wxString::FromUTF8("輸出"))
                              .Bottom()
                              .BestSize(800, 200)
                              .CloseButton(false));
    aui_.Update();
    // The log shows its lines in the output pane from now on.
    OrvoLogService::Instance().SetOutputWindow(output_->MessageHandle());
}

CMainFrame::~CMainFrame() {
    OrvoLogService::Instance().SetOutputWindow(0);
    aui_.UnInit();
}
