#pragma once
// The replay engine's run state as the code below the engine sees it: why a
// replay stopped, the request to stop it, whether it may ask the operator,
// the divergence text and the path remap table. The engine that loads logs
// and executes steps sits above every pipeline and drives this state; the
// run code reads and writes it without linking the engine.
#if defined(wxVERSION_NUMBER) && defined(ORVO_CORE_BUILD)
#error "replay/state is a core library: no wx headers"
#endif

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

// Why a replay run stopped.
enum ReplayResult : int {
    ReplayNone = 0,
    ReplayCompleted = 1,
    ReplayDiverged = 2,
    ReplayTapeExhausted = 3,
    ReplayEndedByManualStart = 4,
    ReplayCancelledByEngineer = 5,
    ReplayRealStartRefused = 6,
    ReplayNoTape = 7,
    ReplayAborted = 8,
    ReplayStreamOmitted = 9,  // the journal left part of the controller's stream out
};

class ReplayEngine {
public:
    // The one engine of the process, created on first use.
    static ReplayEngine& Instance();

    ReplayEngine(const ReplayEngine&) = delete;
    ReplayEngine& operator=(const ReplayEngine&) = delete;

    // Stores or replaces the replacement of a recorded path. Entries live
    // as long as the process.
    void AddPathRemap(const std::wstring& recorded, const std::wstring& replacement);
    // The replacement of exactly this path (letter case included), else the
    // path itself.
    std::wstring RemapPath(const std::wstring& path) const;
    // A copy of the table (recorded path -> replacement).
    std::map<std::wstring, std::wstring> PathRemaps() const;

    // The replay's own job folders. A replayed step never writes into a job
    // folder that the journal names (a paused job may wait there, and other
    // replays of the same journal may run beside this one): each such folder
    // stands for a folder of its own under the run's work folder, the same
    // one every time for the same recorded path. The folder itself is made
    // by the caller. Empty when the work folder cannot be made.
    std::wstring JobFolderFor(const std::wstring& recorded, bool* fresh = nullptr);
    // A copy of the job folders given out so far (recorded folder, without
    // its trailing separators -> the replay's own).
    std::map<std::wstring, std::wstring> JobFolders() const;
    // The run's work folder (made afresh, of this process alone, on first
    // use after ResetWorkFolders); empty when it cannot be made. The process
    // holds a lock on it while it lives. Making one also removes the work
    // folders that replays left in the same place without ending (killed
    // half-way): nobody holds them and no report names them.
    std::wstring WorkFolder();
    // The run has ended; the next run gets a new work folder. The folder
    // stays on disk with the replay's output (a report names it) until
    // RemovePassedWorkFolders takes it, when `passed`; of the ended runs'
    // folders that no live process holds, a new work folder's sweep keeps
    // only the newest few.
    void ResetWorkFolders(bool passed = false);
    // Removes the work folders of this process's passed runs (a replay run
    // from the command line that nobody asked a report of, once it ended).
    void RemovePassedWorkFolders();

    // Run state, written and read directly by the session runner and the run
    // code (the UI thread, except stopRequested).
    std::atomic<int> stopReason{ReplayNone};  // a ReplayResult; 0 while none
    std::atomic<bool> stopRequested{false};   // end the session after the current step
    bool unattended = false;                  // the run may not ask the operator anything
    std::wstring divergence;                  // what left the tape, when it diverged or ran out

protected:
    // Tests build their own instances; the program uses Instance().
    ReplayEngine() = default;
    ~ReplayEngine();

private:
    std::wstring WorkFolderLocked();

    mutable std::mutex mutex_;  // remap table and job folders
    std::map<std::wstring, std::wstring> remap_;
    std::wstring workFolder_;
    std::map<std::wstring, std::wstring> jobFolders_;  // recorded -> the replay's own
    std::vector<int> workFolderLocks_;                 // open, locked, until the engine goes
    int workFolderLock_ = -1;                          // the current work folder's, in the above
    std::vector<std::pair<std::string, int>> passedFolders_;  // folder, its lock
};
