#include "app/Seams.h"

#include "app/MainFrame.h"
#include "log/JsonText.h"
#include "log/ResString.h"
#include "platform/Text.h"
#include "platform/WinFormat.h"

AppSeams DefaultAppSeams() {
    AppSeams seams;
    // Package playback is not there yet: a package named on the command line,
    // dropped or opened is noted in the log and on the status bar.
    seams.openPackage = [](CMainFrame& frame, const std::wstring& path) {
        const std::string params =
            "{\"path\":\"" + JsonEscapeText(plat::WideToUtf8(path)) +
            "\",\"documents\":" + std::to_string(frame.Docs().Documents().size()) + "}";
        OrvoLogService::Instance().Debug("App", "OpenPackage", nullptr, params.c_str());
        frame.SetStatusText(0, plat::FormatWin(LoadResString(61703), path.c_str()));
    };
    // Filled when their parts land: installCrashHandlers, crashRecovery,
    // openPackageCommand, replayDialog, cleanTemp, about, buildDebugPackage.
    // The replay engine's seams come from InstallReplaySeams (AppReplay.h).
    return seams;
}
