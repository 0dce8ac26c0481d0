#pragma once
// The replay engine proper: the action registry, the loaded session log cut
// into sessions, the step index of the session being run and the books of
// that run. The state that the run code below the engine reads (stop request
// and reason, divergence, unattended, path remaps) lives in ReplayEngine
// (replay/state); the runner works on that object.
//
// One runner serves the process (Instance); tests build their own. Everything
// runs on the UI thread except OnOpLogged, which runs on whatever thread
// wrote the OP record and takes the runner's lock.
#if defined(wxVERSION_NUMBER) && defined(ORVO_CORE_BUILD)
#error "replay is a core library: no wx headers"
#endif

#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "replay/state/ReplayEngine.h"
#include "replay/state/ReplayStepContext.h"

// Takes the step's parameter object (UTF-8 JSON, "{}" when none); true when
// the step was reproduced. May throw: the runner counts it as failed.
using ReplayActionHandler = std::function<bool(const std::string& params)>;
// (stepsDone, stepsTotal) after each executed step; false aborts the run.
using ReplayProgressFn = std::function<bool(int32_t done, int32_t total)>;
// Asked when a recorded file is missing and the run may ask the operator:
// true with the replacement.
using ReplayPathPrompt =
    std::function<bool(const std::wstring& recorded, std::wstring& replacement)>;

struct ReplaySession {
    int32_t firstLine = 0;  // the header's line; the session's records follow it
    std::wstring ts;        // timestamp of the header
    std::wstring doc;       // document name
    std::wstring docPath;   // document path
    int32_t opCount = 0;    // replayable OP records
};

// One row of the replay dialog's step list.
struct ReplayStepRow {
    std::wstring category, action;
    bool ok = false;
    bool isOp = false;
    std::wstring parameters;  // cut to 117 bytes and "..." beyond 120
};

// True for the records a session run leaves out: informational categories,
// the run dialog's machine records, actions with ".", and a fixed key list.
bool IsNonReplayableOp(std::string_view cat, std::string_view act);

// "cat::act", or the bare act when the category is empty.
std::string ReplayActionKey(std::string_view cat, std::string_view act);

// The name of a ReplayResult code; "None" for anything unknown.
const char* ReplayResultName(int32_t code);

// A recorded path counts as present when it exists here; a foreign absolute
// path (a drive letter, a "\\" share or a "\" root, recorded on Windows) never does, so
// it is not taken for a relative name in the working folder.
bool ReplayPathExists(const std::wstring& path);
bool IsForeignAbsolutePath(const std::wstring& path);

class ReplayRunner {
public:
    explicit ReplayRunner(ReplayEngine& state) : state_(state) {}
    ReplayRunner(const ReplayRunner&) = delete;
    ReplayRunner& operator=(const ReplayRunner&) = delete;

    // The process's runner, over ReplayEngine::Instance().
    static ReplayRunner& Instance();

    ReplayEngine& State() { return state_; }

    // Inserts or replaces; an empty key is ignored.
    void RegisterAction(const std::string& key, ReplayActionHandler handler);
    bool HasAction(const std::string& key) const;
    // The handler of `key`, else of the bare `act`; null when neither is
    // registered. The registry is complete before the runner is used, so the
    // pointer stays valid.
    const ReplayActionHandler* FindHandler(const std::string& key, const std::string& act) const;

    // Replaces lines and sessions with those of the file. False (after a DBG
    // record) when the file gives no record.
    bool LoadLogFile(const std::wstring& path, std::vector<ReplaySession>& sessionsOut);
    // The same from records already in memory (tests, debug packages).
    void LoadRecords(std::vector<std::string> records);

    void BuildStepContext(ReplayStepContext& context) const;
    void CountTapeRecords(int32_t session, int32_t& count, bool& endsInReceive) const;
    void ListSessionSteps(int32_t session, std::vector<ReplayStepRow>& rows) const;
    std::vector<std::string> CollectFollowingOpParams(
        const std::string& target, const std::vector<std::string>& stopKeys) const;

    // Runs one session; true when every step was walked without a stop or
    // an abort.
    bool RunSession(int32_t sessionIndex, ReplayProgressFn progress, int32_t resumeAfterLine);
    int32_t FindLastSaveLine(int32_t sessionIndex, const std::wstring& docPath) const;
    // The path to use for the step's "path" member; empty when it has none.
    std::wstring ResolveStepPath(const std::string& params, bool& abort);
    // The OP hook's accounting.
    void OnOpLogged(const char* cat, const char* act);

    // The operator's answer to a missing recorded file (attended runs); none
    // answers Cancel.
    void SetPathPrompt(ReplayPathPrompt prompt) { pathPrompt_ = std::move(prompt); }

    // Loaded log.
    std::wstring logPath;
    std::vector<ReplaySession> sessions;
    std::vector<std::string> lines;

    // Session run.
    std::vector<int32_t> stepIndex;
    int32_t currentStep = 0;
    int32_t mode = ReplaySendNav;  // a ReplaySendMode

    // Run books, emptied when a run starts.
    int32_t stepsTotal = 0;
    int32_t stepsDone = 0;
    std::vector<std::string> failedSteps;
    std::vector<std::string> unregisteredSteps;
    std::vector<std::wstring> outputFolders;
    std::wstring infraError;
    std::vector<std::string> opsSeen;  // guarded by the lock

    // Copies of what the hook guards.
    std::vector<std::string> OpsSeen() const;
    std::set<std::string> ReportedUnregistered() const;

private:
    // The session's line range [first, last).
    void SessionRange(int32_t session, size_t& first, size_t& last) const;

    ReplayEngine& state_;
    mutable std::mutex lock_;  // registry lookups from the hook, reportedUnregistered, opsSeen
    std::unordered_map<std::string, ReplayActionHandler> registry_;
    std::set<std::string> reportedUnregistered_;
    ReplayPathPrompt pathPrompt_;
};

// The OP hook that the start-up installs into the session log.
void ReplayOpHook(const char* cat, const char* act);

// Clears g_replaySessionRunning and g_replaySimulatedMachine.
void ClearReplayFlags();
