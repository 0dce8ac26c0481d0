#pragma once
// A replay run: one session of a session log replayed from beginning to end,
// with its run log and its result. The replay dialog runs it with a progress
// callback; the command line runs it unattended and writes the report
// (ReplayReport.h).
#if defined(wxVERSION_NUMBER) && defined(ORVO_CORE_BUILD)
#error "replay is a core library: no wx headers"
#endif

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "replay/ReplayRunner.h"

class IReplayHost;

struct ReplayRunOptions {
    std::wstring logPath;       // .kvlog or .rlog
    int32_t sessionIndex = -1;  // 0-based; negative: the last session with steps
    int32_t mode = ReplaySendNav;
    bool unattended = false;  // nothing may be asked of the operator
    bool fromDebugPackage = false;
    bool loadDocument = true;  // open the session's document and resume after its last save
    int32_t resumeAfterLine = -1;
    std::vector<std::pair<std::wstring, std::wstring>> remapPairs;  // recorded -> replacement
    std::wstring reportPath;                                        // written by the caller
    std::wstring logNote;  // one line for the run log below its header (what a package left out)
};

struct ReplayRunResult {
    std::wstring runId;  // "RYYYYMMDD_hhmmss_mmm"
    std::wstring kvlogPath;
    int32_t session = -1;
    int32_t mode = 0;
    int32_t result = ReplayNone;
    bool success = false;
    std::wstring infraError;
    int32_t stepsTotal = 0;
    int32_t stepsDone = 0;
    std::vector<std::string> failedSteps;
    std::vector<std::string> unregisteredSteps;
    std::vector<std::wstring> outputFolders;
    std::vector<std::wstring> prompts;  // dialogs that came up during an unattended run
    std::vector<std::string> opsSeen;
    std::wstring runLog;
    std::wstring docPath;
    bool docLoaded = false;
    int32_t resumeAfterLine = -1;
    std::wstring divergence;
    std::wstring started;  // "YYYY-MM-DDThh:mm:ss", local
    std::wstring ended;

    // Ends the run with an infrastructure error: stores it with the end
    // time and writes Replay/InfraError. Always false.
    bool SetInfraError(const std::wstring& text);
};

// The result being filled while a session runs; null otherwise.
extern std::atomic<ReplayRunResult*> g_activeReplayRunResult;

// Makes `result` the active run: g_activeReplayRunResult, its prompt list
// (g_activeReplayPrompts) and g_unattendedReplay change together. Null
// clears all three.
void SetActiveReplay(ReplayRunResult* result, bool unattended);

// Lists a dialog that came up during an unattended run in its prompts
// (g_activeReplayPrompts) with the record Replay/UnattendedPrompt; nothing
// without an active run.
void RecordReplayPrompt(const std::wstring& text);

// The command-line word and the mode text of a ReplaySendMode.
const char* ReplayModeWord(int32_t mode);

// Runs one session; true when it succeeded (Completed, no failed step, no
// prompt, no infrastructure error).
bool RunReplaySession(ReplayRunner& runner, IReplayHost& host, const ReplayRunOptions& options,
                      ReplayRunResult& result, ReplayProgressFn progress);

// The name of the crash marker of the replay run by process `pid`, in the
// crash folder (the crash handler renames the crashed process's own to
// "replay_path.txt").
std::string ReplayMarkerName(long pid);

// Opens the run log beside the replayed log (or in the program's data
// folder) with its header, and the crash marker that names it.
bool OpenReplayRunLog(const std::wstring& logPath, int32_t sessionIndex,
                      const std::wstring& modeText, const std::wstring& docText,
                      const std::wstring& remapText);
