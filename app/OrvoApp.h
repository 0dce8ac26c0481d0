#pragma once
// The application object: the start-up in its fixed order of steps, the
// shutdown, and the process exit code.
#include <wx/app.h>

#include "app/CommandLine.h"

class CMainFrame;

class COrvoVuvezaApp : public wxApp {
public:
    bool OnInit() override;  // the start-up (InitInstance)
    int OnRun() override;    // the message loop; its result is the exit code
    int OnExit() override;   // the shutdown (ExitInstance)

    ProgramCommandLine commandLine;
    int replayExitCode = -1;  // set by a replay run (0, 2 or 3); negative = not set
    bool hiColorIcons = true;

private:
    void InstallLogTargets();
    // The session ends (SIGTERM, SIGHUP or the session manager): the
    // modified documents' copies are written and kept, then the program
    // ends without asking anything.
    void EndSession(int signal);
    CMainFrame* frame_ = nullptr;
    void* languageModule_ = nullptr;
};
