#include "app/Seams.h"

#include <wx/filedlg.h>

#include "app/AboutDlg.h"
#include "app/ChildFrame.h"
#include "app/CleanTempDlg.h"
#include "app/MainFrame.h"
#include "log/JsonText.h"
#include "log/ResString.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "platform/WinFormat.h"

namespace {

// The filter text "name|pattern||" of a string-table entry as wx wants it.
wxString FileFilter(uint32_t id) {
    std::wstring filter = LoadResString(id);
    while (!filter.empty() && filter.back() == L'|') filter.pop_back();
    return wxString(filter);
}

}  // namespace

AppSeams DefaultAppSeams() {
    AppSeams seams;
    seams.installCrashHandlers = [](const std::wstring&) { InstallCrashHandlers(); };
    seams.crashRecovery = [](CMainFrame& frame) {
        const std::wstring folder = plat::FromPath(plat::LocalDataDir() / "OrvoVuveza" / "crash");
        RecoverCrashRecord(folder, frame.Seams().buildCrashPackage);
    };
    seams.openPackage = [](CMainFrame& frame, const std::wstring& path) {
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
        wxFileDialog dialog(&frame, wxEmptyString, wxEmptyString, wxEmptyString, FileFilter(44199),
                            wxFD_OPEN | wxFD_FILE_MUST_EXIST);
        if (dialog.ShowModal() != wxID_OK) return;
        frame.Seams().openPackage(frame, dialog.GetPath().ToStdWstring());
    };
    seams.runCommandLineReplay = [](CMainFrame& frame) {
        const ProgramCommandLine& cl = frame.CommandLine();
        CommandLineReplayOptions options;
        options.logPath = cl.replayLogPath;
        options.sessionIndex = cl.replaySessionNumber - 1;
        options.sendMode = ReplaySendModeFromText(cl.replayMode);
        options.unattended = true;
        options.loadDocument = !cl.replayNoDoc;
        options.resumeAfterLine = -1;
        options.remaps = cl.replayRemaps;
        options.reportPath = cl.replayReportPath;
        const int code = RunCommandLineReplay(options, frame.Seams().commandLineReplayRunner);
        if (frame.Seams().setReplayExitCode) frame.Seams().setReplayExitCode(code);
        frame.CallAfter([&frame] { frame.Close(); });
    };
    seams.cleanTemp = [](CMainFrame& frame) {
        const std::wstring last =
            frame.Seams().lastAnalysisOutputFolder ? frame.Seams().lastAnalysisOutputFolder() : L"";
        CCleanTempDlg dialog(&frame, CleanTempFolder(last));
        dialog.ShowModal();
        if (CChildFrame* child = frame.ActiveChild()) child->View()->MarkOutputFolderStale();
    };
    seams.about = [](CMainFrame& frame) {
        CAboutDlg dialog(&frame);
        dialog.ShowModal();
    };
    // Filled when their parts land: replayDialog, buildDebugPackage,
    // buildCrashPackage, runPackageDialog, lastAnalysisOutputFolder. The
    // replay engine's seams come from InstallReplaySeams (AppReplay.h).
    return seams;
}
