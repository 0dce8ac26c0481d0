#pragma once
// What the start-up and the frame reach through functions rather than links:
// crash capture, replay engine and runs, package playback, the replay
// dialog, temporary-file cleaning, the about box and the debug package.
// Tests swap single entries for fakes. Each may stay empty: an empty
// start-up entry is skipped, and the command of an empty frame entry is
// disabled. DefaultAppSeams() fills the program's own.
#include <functional>
#include <string>

#include "app/CrashCapture.h"
#include "app/PackagePlayback.h"
#include "log/OrvoLogService.h"

class CMainFrame;
class COrvoVuvezaDoc;
class LoadProgress;

struct AppSeams {
    // --- Start-up steps ------------------------------------------------------
    // Installs the crash handlers (the crash folder is passed in).
    std::function<void(const std::wstring& crashFolder)> installCrashHandlers;
    // Creates the replay engine and registers its actions.
    std::function<void()> registerReplayActions;
    // The log service's OP hook for the replay engine.
    OpHook replayOpHook = nullptr;

    // --- Frame messages and commands -----------------------------------------
    // WM_USER+100: a crash record was found at start-up.
    std::function<void(CMainFrame&)> crashRecovery;
    // WM_USER+101, command 32878 and every ".slcx" opened: package playback.
    std::function<void(CMainFrame&, const std::wstring& packagePath)> openPackage;
    // Command 32878 itself (choose a package, then play it back).
    std::function<void(CMainFrame&)> openPackageCommand;
    // WM_USER+103: the replay run asked for on the command line.
    std::function<void(CMainFrame&)> runCommandLineReplay;
    // Command 32842: the replay dialog.
    std::function<void(CMainFrame&)> replayDialog;
    // Command 32843: temporary-file cleaning.
    std::function<void(CMainFrame&)> cleanTemp;
    // Command 57664: the about box.
    std::function<void(CMainFrame&)> about;
    // Command 32864: builds the debug package of `doc` (may be null) behind
    // `progress` and answers its path, or empty on failure or a cancel.
    std::function<std::wstring(COrvoVuvezaDoc* doc, LoadProgress& progress)> buildDebugPackage;

    // --- What the entries above use -------------------------------------------
    // The debug package of a crash record (dump, trace, journal); empty
    // path on failure. Empty: the recovery names the folder to send.
    CrashPackageBuilder buildCrashPackage;
    // The run dialog on a verified package. Empty: the package is only noted.
    std::function<void(CMainFrame&, PackageRunRequest&)> runPackageDialog;
    // The replay engine's command-line run. Empty: the run fails as an
    // infrastructure error (exit code 3).
    CommandLineReplayRunner commandLineReplayRunner;
    // Where the process exit code of a command-line replay goes.
    std::function<void(int)> setReplayExitCode;
    // The output folder of the engraving pane's last analysis (empty: none).
    std::function<std::wstring()> lastAnalysisOutputFolder;
};

AppSeams DefaultAppSeams();
