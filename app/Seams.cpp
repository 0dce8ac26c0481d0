/*
 * Builds the program's own table of functions for start-up, frame commands and packages. Entries
 * that depend on one another look each other up through frame.Seams() when they run, so replacing
 * one entry also changes what the others call. A chosen package passes from openPackageCommand to
 * openPackage, and from there to runPackageDialog, which opens the run dialog. The replay entries
 * are not set here.
 */
#include "app/Seams.h"

#include "app/AboutDlg.h"
#include "app/ChildFrame.h"
#include "app/CleanTempDlg.h"
#include "app/MainFrame.h"
#include "app/RunDialogOpeners.h"
#include "document/OrvoVuvezaDoc.h"
#include "log/JsonText.h"
#include "log/ResString.h"
#include "platform/Paths.h"
#include "platform/Prompt.h"
#include "platform/Text.h"
#include "platform/WinFormat.h"
#include "replay/DebugPackage.h"

AppSeams DefaultAppSeams() {
    AppSeams seams;
    seams.installCrashHandlers = [](const std::wstring&) { InstallCrashHandlers(); };
    seams.crashRecovery = [](CMainFrame& frame) {
        const std::wstring folder = plat::FromPath(plat::LocalDataDir() / "OrvoVuveza" / "crash");
        RecoverCrashRecord(folder, frame.Seams().buildCrashPackage);
    };
    seams.openPackage = [](CMainFrame& frame, const std::wstring& path) {
        // The path is captured by value for the status text, while the frame is captured by
        // reference and must outlive the callback.
        OpenExecutionPackage(path, ReplayStepContext(), [&frame, path](PackageRunRequest& request) {
            if (frame.Seams().runPackageDialog) {
                frame.Seams().runPackageDialog(frame, request);
                return;
            }
            // No run dialog yet: the verified package is only noted.
            frame.SetStatusText(0, plat::FormatWin(LoadResString(61703), path.c_str()));
        });
    };
    seams.openPackageCommand = [](CMainFrame& frame) {
        plat::FileDialogRequest request;
        request.title = LoadResString(45823);
        request.filter = LoadResString(44199);
        if (COrvoVuvezaDoc* doc = frame.ActiveDocument())
            request.defaultPath = plat::FolderOf(doc->GetPathName());
        const std::optional<std::wstring> path = plat::ShowFileDialog(request);
        // A cancelled file dialog ends the command without opening anything.
        if (!path) return;
        frame.Seams().openPackage(frame, *path);
    };
    seams.runPackageDialog = [](CMainFrame& frame, PackageRunRequest& request) {
        // The request's source is moved out here, so the caller must not use it afterwards.
        OpenRunDialog(&frame, RunInitFromPackage(request), frame.ActiveDocument());
    };
    seams.runCommandLineReplay = [](CMainFrame& frame) {
        const ProgramCommandLine& cl = frame.CommandLine();
        CommandLineReplayOptions options;
        options.logPath = cl.replayLogPath;
        // The command line counts sessions from 1 and the options from 0: session 1 becomes index
        // 0.
        options.sessionIndex = cl.replaySessionNumber - 1;
        options.sendMode = ReplaySendModeFromText(cl.replayMode);
        options.unattended = true;
        options.loadDocument = !cl.replayNoDoc;
        options.resumeAfterLine = -1;
        options.remaps = cl.replayRemaps;
        options.reportPath = cl.replayReportPath;
        const int code = RunCommandLineReplay(options, frame.Seams().commandLineReplayRunner);
        // The code is handed over before the close is queued, so it is already set when the frame
        // goes; without a receiver it is dropped.
        if (frame.Seams().setReplayExitCode) frame.Seams().setReplayExitCode(code);
        // CallAfter puts the close off until the event loop runs again, so the frame is not closed
        // from inside this call.
        frame.CallAfter([&frame] { frame.Close(); });
    };
    seams.cleanTemp = [](CMainFrame& frame) {
        const std::wstring last =
            frame.Seams().lastAnalysisOutputFolder ? frame.Seams().lastAnalysisOutputFolder() : L"";
        CCleanTempDlg dialog(&frame, CleanTempFolder(last));
        dialog.ShowModal();
        // Runs however the dialog was left, since its result is not looked at; the view may be
        // showing a folder that has just been emptied.
        if (CChildFrame* child = frame.ActiveChild()) child->View()->MarkOutputFolderStale();
    };
    seams.about = [](CMainFrame& frame) {
        CAboutDlg dialog(&frame);
        dialog.ShowModal();
    };
    // On demand: the running session's logs, the Desktop default name.
    seams.buildDebugPackage = [](COrvoVuvezaDoc* doc, LoadProgress& progress) {
        return BuildDebugPackage(doc, L"", false, L"", L"", L"", {}, &progress);
    };
    // After a crash: the dump, the copied trace log and the journal.
    seams.buildCrashPackage = [](const std::wstring& dumpPath, const std::wstring& kvlogPath,
                                 const std::wstring& rlogPath) {
        return BuildDebugPackage(nullptr, L"", true, dumpPath, kvlogPath, rlogPath);
    };
    // lastAnalysisOutputFolder stays empty: 清空暫存 cleans the temp folder as a whole. The
    // replay engine's entries and the replay dialog come from InstallReplaySeams (AppReplay.h).
    return seams;
}
