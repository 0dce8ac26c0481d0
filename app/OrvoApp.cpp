// Start-up and shutdown of the program, step by step. Steps whose parts are
// delivered elsewhere (crash capture, tracing, replay) run through the seams
// of app/Seams.h and are skipped while those are empty.
#include "app/OrvoApp.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <OSD.hxx>
#include <wx/log.h>

#include "app/AppReplay.h"
#include "app/AppStartup.h"
#include "app/CommandLine.h"
#include "app/CrashCapture.h"
#include "app/MainFrame.h"
#include "app/ControlMap.h"
#include "app/MessageBoxOverride.h"
#include "app/Panes.h"
#include "app/SessionEnd.h"
#include "document/OrvoVuvezaDoc.h"
#include "document/ui/LoadProgressDlg.h"
#include "job/SlcxPathSource.h"
#include "job/SystemSettings.h"
#include "log/OrvoLogService.h"
#include "log/ResString.h"
#include "platform/Number.h"
#include "platform/Paths.h"
#include "platform/Profile.h"
#include "platform/Prompt.h"
#include "platform/System.h"
#include "platform/Text.h"
#include "platform/ui/DisplayLoss.h"
#include "platform/ui/WxPlatform.h"
#include "settings/EngravingDefaults.h"
#include "settings/RunCommands.h"

extern char** environ;

namespace {

// The arguments as the system gave them: the framework drops one that is not
// valid UTF-8 with only a line on standard error, and the operator is told.
std::vector<std::string> g_rawArguments;

}  // namespace

int main(int argc, char** argv) {
    plat::RestartWithSleepingWorkers(argv);
    for (int i = 0; i < argc; ++i) g_rawArguments.emplace_back(argv[i] ? argv[i] : "");
    wxDISABLE_DEBUG_SUPPORT();
    return wxEntry(argc, argv);
}

wxIMPLEMENT_APP_NO_MAIN(COrvoVuvezaApp);

namespace {

// wx's own messages and failed assertions go to the session log: no wx
// dialog may stall an unattended run.
class SessionLogTarget : public wxLog {
protected:
    void DoLogTextAtLevel(wxLogLevel level, const wxString& msg) override {
        OrvoLogService::Instance().Debug("App", level <= wxLOG_Warning ? "WxWarning" : "WxLog",
                                         msg.ToStdWstring().c_str(), "{}");
    }
};

void LogWxAssert(const wxString& file, int line, const wxString& func, const wxString& cond,
                 const wxString& msg) {
    const wxString text = wxString::Format("%s:%d %s: %s %s", file, line, func, cond, msg);
    OrvoLogService::Instance().Debug("App", "WxAssert", text.ToStdWstring().c_str(), "{}");
}

// Starts the program anew (language switch): this very executable, no
// arguments, its own process group so it outlives us; reaped at once.
bool RestartProgram() {
    char exe[] = "/proc/self/exe";
    char* argv[] = {exe, nullptr};
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, exe, nullptr, &attr, argv, environ);
    posix_spawnattr_destroy(&attr);
    return rc == 0;
}

// 64 KiB of stack the signal handlers run on, so the crash capture still
// runs after a stack overflow.
void ReserveHandlerStack() {
    static std::vector<char> stack(65536);
    stack_t ss{};
    ss.ss_sp = stack.data();
    ss.ss_size = stack.size();
    sigaltstack(&ss, nullptr);
}

int AutosaveIntervalFromEnvironment() {
    // Tests shorten the interval; the program saves every five minutes.
    const std::string v = plat::GetEnv("ORVO_AUTOSAVE_INTERVAL_MS");
    size_t used = 0;
    const long long ms = v.empty() ? 0 : plat::ParseInt64(v, &used);
    return used > 0 && ms > 0 ? plat::ClampToInt32(ms) : kAutosaveIntervalMs;
}

// How long the UI thread has to write the copies once the session ends
// before the process ends without them.
constexpr std::chrono::seconds kSessionEndGrace{20};

}  // namespace

bool COrvoVuvezaApp::OnInit() {
    // GTK has set the C library's locale from the environment; numbers in
    // files and records must stay in the "C" form.
    plat::ResetNumericLocale();
    plat::KeepFreedMemoryReturnable();
    // Geometry-kernel failures become exceptions the operations catch.
    OSD::SetSignal(Standard_False);
    plat::InstallWxPlatform();
    plat::SetPromptButtonLabels(ProgramPromptButtons());
    InstallLogTargets();

    std::vector<std::wstring> args;
    for (int i = 0; i < argc; ++i) args.push_back(argv[i].ToStdWstring());
    commandLine = ParseProgramCommandLine(args);
    // A replay never offers the operator's unfinished job: it is not its
    // own, and the question, answered for it, would fail the replay beside
    // a job paused in the program's output folder.
    if (commandLine.replayRunRequested) settings::TakeUnfinishedCheckTurn();

    // Every message box passes the unattended check first; a replay run
    // from the command line also gets no file dialog.
    const bool unattended = commandLine.replayRunRequested;
    plat::SetPromptAnswerer([unattended](const plat::PromptRequest& req) {
        return DoMessageBox(req, unattended, plat::ShowPromptBackend);
    });
    if (unattended) {
        plat::SetFileDialogAnswerer([](const plat::FileDialogRequest&) { return std::nullopt; });
        // Modal dialogs (a project's missing picture) cancel without a
        // window; during the run's session they are listed as prompts.
        plat::SetUnattendedPromptHook([](const std::wstring& text) { RecordReplayPrompt(text); });
    }

    // Room for many open files.
    RaiseOpenFileLimit();
    // The package player's leftover DXF files.
    CleanPlayerTemp(plat::ToPath(LocalAppDataSubfolder(L"player_temp")));
    // Temporary scene copies 14 days old or more.
    CleanOldSceneCopies(plat::LocalDataDir(), std::time(nullptr));
    // The profile, the recent-file list and the managers come with the
    // frame; so does the document manager.
    AppSeams seams = DefaultAppSeams();
    InstallReplaySeams(seams, [this](int code) { replayExitCode = code; });
    // Stack for the crash handlers and the crash capture, before any
    // window or document exists: a crash while the frame is built or the
    // command line's file opens leaves its record like any later one.
    ReserveHandlerStack();
    const std::wstring crashFolder = plat::FromPath(plat::LocalDataDir() / "OrvoVuveza" / "crash");
    FillCrashBuffer(g_crashFolder, plat::WideToUtf8(crashFolder));
    if (seams.installCrashHandlers) seams.installCrashHandlers(crashFolder);

    // The user-interface language.
    plat::Profile& profile = plat::Profile::Instance();
    const LanguageChoice lang =
        ChooseLanguage(profile.GetString(L"Settings", L"Language"),
                       profile.GetString(L"Settings", L"LayoutLang"), UserUiLocale());
    if (lang.writeLanguage) profile.WriteString(L"Settings", L"Language", lang.language);
    if (lang.resetLayout) {
        profile.DeleteKey(L"Workspace", L"Perspective");
        profile.DeleteKey(L"Workspace", L"LeftPages");
    }
    if (lang.writeLayoutLang) profile.WriteString(L"Settings", L"LayoutLang", lang.language);
    OrvoLogService::Instance().SetSimplifiedChinese(lang.simplifiedChinese);
    languageModule_ =
        lang.libraryName.empty() ? nullptr : LoadLanguageLibrary(plat::WideToUtf8(lang.language));
    ResStringCache::Instance().SetResourceModule(languageModule_);

    // The frame (title fixed, files may be dropped on it).
    FrameOptions options;
    options.panes = DefaultPaneFactories();
    options.view = DefaultViewFactory();
    options.seams = seams;
    options.commandLine = commandLine;
    options.autosaveIntervalMs = AutosaveIntervalFromEnvironment();
    options.restartProgram = RestartProgram;
    options.languageModule = languageModule_;
    frame_ = new CMainFrame(std::move(options));
    SetTopWindow(frame_);
    InstallLoadProgressDialog([this]() -> wxWindow* { return frame_; });

    // The command line: a journal beside the replay run's report.
    if (!commandLine.journalOverridePath.empty())
        OrvoLogService::Instance().SetJournalOverridePath(commandLine.journalOverridePath);
    // The desktop learns the document types.
    RegisterShellFileTypes(plat::RoamingDataDir(), plat::ProgramDir() / "OrvoVuveza");
    // The shell command: a new document, or the file named.
    COrvoVuvezaDoc* doc = nullptr;
    if (commandLine.shell == ShellRequest::FileOpen)
        doc = frame_->App().OpenDocumentFile(commandLine.fileName);
    else
        doc = frame_->Docs().NewDocument();
    if (!doc) {
        frame_->Destroy();
        OrvoLogService::Instance().Shutdown();
        return false;
    }
    // From here on a logout or a `kill` writes the modified documents'
    // copies before the program ends.
    WatchSessionEnd(
        [](std::function<void()> run) {
            if (wxTheApp) wxTheApp->CallAfter(std::move(run));
        },
        [this](int signal) { EndSession(signal); }, kSessionEndGrace);
    Bind(wxEVT_QUERY_END_SESSION, [this](wxCloseEvent&) {
        // Never refused: the copies are written, and the end may come.
        if (auto* frame = dynamic_cast<CMainFrame*>(GetTopWindow());
            frame && !frame->IsBeingDeleted())
            frame->EndSession();
    });
    Bind(wxEVT_END_SESSION, [this](wxCloseEvent&) { EndSession(0); });
    // So does the loss of the display, which the toolkit would answer by
    // ending the process at once.
    plat::OnDisplayLost(
        [this] { EndProgramWithoutDisplay(dynamic_cast<CMainFrame*>(GetTopWindow())); });
    // Automation's map of the screen, when one is asked for.
    if (const char* map = std::getenv("ORVO_CONTROL_MAP")) StartControlMap(map);
    // Shown and painted at once.
    frame_->Show();
    frame_->Update();
    // Deferred requests, in this order.
    for (const DeferredPost& post :
         DeferredFramePosts(commandLine.aboutRequested, !commandLine.pendingPackagePath.empty(),
                            commandLine.replayRunRequested)) {
        // The about box waits for the start-up's questions like a package
        // named on the command line (queued when its message arrives).
        if (post.command)
            frame_->AskAtStart(CMainFrame::StartQuestion::About,
                               [f = frame_, id = post.id] { f->Execute(id); });
        else
            plat::PostMessageTo(frame_->MessageHandle(), post.id, 0);
    }
    // An argument the framework dropped is named before any other question.
    if (const std::wstring dropped = UndecodableArgumentsText(UndecodableArguments(g_rawArguments));
        !dropped.empty())
        frame_->AskAtStart(CMainFrame::StartQuestion::DroppedArgument, [dropped] {
            plat::MessageBox(dropped, plat::MB_OK | plat::MB_ICONWARNING);
        });
    // The session log's journal and the tracing library.
    OrvoLogService& log = OrvoLogService::Instance();
    log.BindTracer(plat::FromPath(plat::ProgramDir()));
    // The record the crash recovery cuts a crashed session's trace at.
    log.Op("App", "AppStart", true, LoadResString(41001), "{}");
    // Machine settings and the engraving pane's stored defaults whose stored
    // text failed its check (a safe height of 1e308, a time-out "1e308", a
    // hatch spacing "0x10"): their defaults are in use, said once. The pane
    // read its defaults when the frame was made, before writing them back.
    std::vector<syscfg::StoredProblem> storedProblems = syscfg::StoredProblems();
    for (syscfg::StoredProblem& p : settings::StoredDefaultsProblems())
        storedProblems.push_back(std::move(p));
    if (const std::wstring notice = syscfg::StoredProblemsNotice(storedProblems); !notice.empty()) {
        log.Debug("App", "StoredSettingsRefused", notice.c_str(), "{}");
        if (!commandLine.replayRunRequested)
            frame_->AskAtStart(CMainFrame::StartQuestion::DroppedArgument, [notice] {
                plat::MessageBox(notice, plat::MB_OK | plat::MB_ICONWARNING);
            });
    }
    // The trace file the crash capture packs.
    const std::wstring kvlog = log.CurrentKvlogPath(false);
    if (!kvlog.empty()) SetCrashKvlogPath(kvlog);
    // The replay engine, its actions and its OP hook.
    if (frame_->Seams().registerReplayActions) frame_->Seams().registerReplayActions();
    if (frame_->Seams().replayOpHook) log.SetOpHook(frame_->Seams().replayOpHook);
    // A crash record of the previous run.
    std::error_code ec;
    // Queued here rather than posted: a posted request could arrive while the
    // autosave offer below is already being asked, and come after it.
    if (std::filesystem::exists(plat::ToPath(crashFolder) / "crash_info.txt", ec))
        frame_->AskAtStart(CMainFrame::StartQuestion::CrashRecord, [f = frame_] {
            if (f->Seams().crashRecovery) f->Seams().crashRecovery(*f);
        });
    // The copies an unclean exit left are offered once the frame is up, after
    // the crash record's question; replay runs never stop for them.
    if (!commandLine.replayRunRequested)
        frame_->AskAtStart(CMainFrame::StartQuestion::AutosaveCopies,
                           [f = frame_] { f->OfferAutosaveRecovery(); });
    // The message loop runs.
    return true;
}

void COrvoVuvezaApp::EndSession(int signal) {
    if (commandLine.replayRunRequested) {
        // Not the frame's close: the replayed step under way would lose its
        // document, and the code would read as a replay that passed.
        EndReplayRunSession(signal);
        return;
    }
    EndProgramSession(dynamic_cast<CMainFrame*>(GetTopWindow()), signal);
}

void COrvoVuvezaApp::InstallLogTargets() {
    delete wxLog::SetActiveTarget(new SessionLogTarget);
    wxSetAssertHandler(LogWxAssert);
}

int COrvoVuvezaApp::OnRun() {
    const int frameworkCode = wxApp::OnRun();
    return ProcessExitCode(replayExitCode, frameworkCode);
}

int COrvoVuvezaApp::OnExit() {
    // App/AppExit, the tracing library's last line, the journal closed.
    OrvoLogService::Instance().Shutdown();
    // The language library stays mapped (pinned).
    plat::SetPromptAnswerer(nullptr);
    return wxApp::OnExit();
}
