/*
 * Connects the replay engine to the running program. The host's methods find the main frame, then
 * pass the request to its documents, its commands or the active 3D view; the host itself holds no
 * state. InstallReplaySeams stores callbacks that use this one host together with the shared
 * ReplayRunner. In a command-line run, the options come from the frame's command line, the session
 * runs to its end, and its result becomes the summary, success flag and error text handed back to
 * the caller.
 */
#include "app/AppReplay.h"

#include <wx/app.h>

#include "app/ChildFrame.h"
#include "app/CommandLine.h"
#include "app/MainFrame.h"
#include "app/RunDialogOpeners.h"
#include "document/OrvoVuvezaDoc.h"
#include "platform/Text.h"
#include "replay/ReplayActions.h"
#include "replay/ReplayReport.h"
#include "replay/ReplayRunner.h"
#include "replay/ui/ReplayDlg.h"
#include "view/DocView3D.h"

namespace {

// Null when there is no application object yet or its top window is of another type, so callers
// must test the result.
CMainFrame* Frame() {
    return wxTheApp ? dynamic_cast<CMainFrame*>(wxTheApp->GetTopWindow()) : nullptr;
}

}  // namespace

bool FrameReplayHost::HasMainFrame() {
    return Frame() != nullptr;
}

COrvoVuvezaDoc* FrameReplayHost::ActiveDocument() {
    CMainFrame* f = Frame();
    return f ? f->ActiveDocument() : nullptr;
}

void FrameReplayHost::SendCommand(uint32_t id) {
    if (CMainFrame* f = Frame()) f->Execute(id);
}

// Compares path text with ASCII letters lowered: "/jobs/Part.SLC" matches "/jobs/part.slc". Paths
// are not resolved, so a relative path does not match the absolute form of the same file.
bool FrameReplayHost::IsDocumentOpen(const std::wstring& path) {
    CMainFrame* f = Frame();
    if (!f) return false;
    const std::wstring want = plat::AsciiLower(std::wstring_view(path));
    for (const auto& doc : f->Docs().Documents())
        if (plat::AsciiLower(std::wstring_view(doc->GetPathName())) == want) return true;
    return false;
}

void FrameReplayHost::CloseAllDocuments() {
    if (CMainFrame* f = Frame()) f->Docs().CloseAll();
}

// Goes through the application's own open routine, so a ".slcx" package returns false here even
// when its playback was started: that routine yields no document for packages.
bool FrameReplayHost::OpenDocumentFile(const std::wstring& path) {
    CMainFrame* f = Frame();
    return f && f->App().OpenDocumentFile(path) != nullptr;
}

COrvoVuvezaDoc* FrameReplayHost::NewDocument() {
    CMainFrame* f = Frame();
    return f ? f->Docs().NewDocument() : nullptr;
}

namespace {

// Null when the frame, the active child window or a view of this type is missing; HasActiveView
// and ApplyNodeTexture both turn that into false.
DocView3D* ActiveView3D() {
    CMainFrame* f = Frame();
    CChildFrame* child = f ? f->ActiveChild() : nullptr;
    return child ? dynamic_cast<DocView3D*>(child->View()) : nullptr;
}

}  // namespace

bool FrameReplayHost::HasActiveView() {
    return ActiveView3D() != nullptr;
}

bool FrameReplayHost::ApplyNodeTexture(int32_t nodeId, const TextureMappingParams& params) {
    DocView3D* view = ActiveView3D();
    return view && view->ApplyNodeTexture(nodeId, params, true);
}

// A missing frame does not end the call: null is passed on as both the parent and the document.
void FrameReplayHost::OpenRunDialog(const std::wstring& folder, int32_t layers, int32_t hatches,
                                    const ReplayStepContext& context) {
    CMainFrame* f = Frame();
    OpenRunDialogOnFolder(f, folder, layers, hatches, context, f ? f->ActiveDocument() : nullptr);
}

bool FrameReplayHost::OpenExecutionPackage(const std::wstring& path,
                                           const ReplayStepContext& context) {
    CMainFrame* f = Frame();
    // The leading :: is needed because the member functions of the same names hide the free ones.
    // The callback keeps the frame found above but asks for the active document when it runs, so
    // it sees a document that became active in the meantime.
    return ::OpenExecutionPackage(path, context, [f](PackageRunRequest& request) {
        ::OpenRunDialog(f, RunInitFromPackage(request), f ? f->ActiveDocument() : nullptr);
    });
}

// Built on the first call and kept until the process ends, so callbacks can use the reference at
// any later time.
FrameReplayHost& AppReplayHost() {
    static FrameReplayHost host;
    return host;
}

ReplayRunOptions ReplayOptionsFromCommandLine(const ProgramCommandLine& c) {
    ReplayRunOptions o;
    o.logPath = c.replayLogPath;
    // The command line counts sessions from 1 and the runner from 0: 3 becomes 2, while 0 or a
    // negative number becomes -1.
    o.sessionIndex = c.replaySessionNumber > 0 ? c.replaySessionNumber - 1 : -1;
    // The mode is matched without regard to ASCII case, so "SIM" equals "sim". An empty or unknown
    // word falls through to ReplaySendNav, so a mistyped mode does not select real sending.
    const std::wstring mode = plat::AsciiLower(std::wstring_view(c.replayMode));
    o.mode = mode == L"sim"     ? ReplaySendSim
             : mode == L"synth" ? ReplaySendSynth
             : mode == L"real"  ? ReplaySendReal
                                : ReplaySendNav;
    o.unattended = true;
    o.loadDocument = !c.replayNoDoc;
    o.remapPairs = c.replayRemaps;
    o.reportPath = c.replayReportPath;
    return o;
}

void InstallReplaySeams(AppSeams& seams, std::function<void(int)> setExitCode) {
    seams.registerReplayActions = [] {
        RegisterReplayActions(ReplayRunner::Instance(), AppReplayHost());
    };
    seams.replayOpHook = &ReplayOpHook;
    // The dialog lives on the stack and runs modally, so it is gone by the time the callback
    // returns.
    seams.replayDialog = [](CMainFrame& frame) {
        CReplayDlg dlg(&frame, ReplayRunner::Instance(), AppReplayHost());
        dlg.DoModal();
    };
    // The frame's side of the run (report through ".tmp", exit code) is
    // DefaultAppSeams' runCommandLineReplay; the engine runs the session.
    seams.setReplayExitCode = std::move(setExitCode);
    seams.commandLineReplayRunner = [](const CommandLineReplayOptions&) {
        CommandLineReplayOutcome outcome;
        auto* frame = dynamic_cast<CMainFrame*>(wxTheApp ? wxTheApp->GetTopWindow() : nullptr);
        // Without a frame there is no command line to read, so the run ends here with an error
        // text and no summary.
        if (!frame) {
            outcome.infrastructureError = "no main frame";
            return outcome;
        }
        ReplayRunOptions options = ReplayOptionsFromCommandLine(frame->CommandLine());
        // Cleared so that the session does not write the report as well. The work folder test
        // further down therefore asks the command line for the path, since this copy is now empty.
        options.reportPath.clear();  // written by the frame
        ReplayRunResult result;
        RunReplaySession(ReplayRunner::Instance(), AppReplayHost(), options, result, nullptr);
        outcome.summaryJson = WriteRunSummaryJson(result);
        const int code = ReplayExitCode(result);
        outcome.successful = code == 0;
        // A passed replay's output has served its purpose unless a report,
        // which names it, was asked for; a failed one's stays for the
        // operator to look into.
        if (frame->CommandLine().replayReportPath.empty())
            ReplayRunner::Instance().State().RemovePassedWorkFolders();
        // Code 3 carries an error text, with a fixed one standing in when the run gave none. Other
        // nonzero codes leave the text unset, which lets the caller tell a failed replay from one
        // that could not be carried out.
        if (code == 3)
            outcome.infrastructureError = result.infraError.empty()
                                              ? "infrastructure error"
                                              : plat::WideToUtf8(result.infraError);
        return outcome;
    };
}
