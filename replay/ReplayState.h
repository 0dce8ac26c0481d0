#pragma once
// Process-wide replay state that code outside the replay engine reads.
#include <atomic>

// True while a replay session is executing steps (set and cleared by the
// replay engine). The model import skips its large-file question then.
extern std::atomic<bool> g_replaySessionRunning;

#include <string>
#include <vector>

// True while an unattended replay run (from the command line) executes its
// session; every message box then answers itself and is recorded.
extern std::atomic<bool> g_unattendedReplay;
// The prompt list of that run's result, where intercepted prompts are
// appended (null when no run result is active). UI thread only.
extern std::vector<std::wstring>* g_activeReplayPrompts;
