#pragma once
// The replay's place in the program: the host that lets the replay actions
// reach the main frame, its documents and its commands, and the start-up and
// frame seams of the replay (registration, OP hook, command-line run).
#include <functional>
#include <string>

#include "app/Seams.h"
#include "replay/ReplayRun.h"
#include "replay/ui/ReplayWxHost.h"

struct ProgramCommandLine;

// The main frame as the replay sees it. The frame is looked up on every call
// (it is the application's top window), so the host can exist before it.
class FrameReplayHost : public ReplayWxHost {
public:
    bool HasMainFrame() override;
    COrvoVuvezaDoc* ActiveDocument() override;
    void SendCommand(uint32_t id) override;
    bool IsDocumentOpen(const std::wstring& path) override;
    void CloseAllDocuments() override;
    bool OpenDocumentFile(const std::wstring& path) override;
    COrvoVuvezaDoc* NewDocument() override;
    // The active document window's 3D view and its texture application.
    bool HasActiveView() override;
    bool ApplyNodeTexture(int32_t nodeId, const TextureMappingParams& params) override;
    void OpenRunDialog(const std::wstring& folder, int32_t layers, int32_t hatches,
                       const ReplayStepContext& context) override;
    bool OpenExecutionPackage(const std::wstring& path, const ReplayStepContext& context) override;
};

// The process's replay host (lives as long as the process).
FrameReplayHost& AppReplayHost();

// The replay options of a command line that asks for a replay run.
ReplayRunOptions ReplayOptionsFromCommandLine(const ProgramCommandLine& commandLine);

// Fills the replay's seams: registration (step 23), the OP hook (step 24)
// and the command-line replay run, which writes the report, hands the exit
// code (0, 2 or 3) to `setExitCode` and closes the frame.
void InstallReplaySeams(AppSeams& seams, std::function<void(int)> setExitCode);
