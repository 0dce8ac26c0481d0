#pragma once
// Process-wide replay state that code outside the replay engine reads.
#include <atomic>

// True while a replay session is executing steps (set and cleared by the
// replay engine). The model import skips its large-file question then.
extern std::atomic<bool> g_replaySessionRunning;
