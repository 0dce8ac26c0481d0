#pragma once
// The application object: start-up and shutdown.
#include <wx/app.h>

class CMainFrame;

class COrvoVuvezaApp : public wxApp {
public:
    bool OnInit() override;
    int OnExit() override;

private:
    CMainFrame* frame_ = nullptr;
};
