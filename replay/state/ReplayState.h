#pragma once
// Process-wide replay flags that code outside the replay engine reads (the
// model import, the edit commands, the run code and its transport).
#if defined(wxVERSION_NUMBER) && defined(ORVO_CORE_BUILD)
#error "replay/state is a core library: no wx headers"
#endif

#include <atomic>

// True while a replay session is executing steps (set by the replay engine;
// the run code clears it when it ends a replay). The model import skips its
// large-file question then.
extern std::atomic<bool> g_replaySessionRunning;

// True while a replay session runs against a simulated machine (recorded
// tape or synthesised replies); real controller connections are refused then.
extern std::atomic<bool> g_replaySimulatedMachine;

#include <string>
#include <vector>

// True while an unattended replay run (from the command line) executes its
// session; every message box then answers itself and is recorded.
extern std::atomic<bool> g_unattendedReplay;
// The prompt list of that run's result, where intercepted prompts are
// appended (null when no run result is active). UI thread only.
extern std::vector<std::wstring>* g_activeReplayPrompts;
