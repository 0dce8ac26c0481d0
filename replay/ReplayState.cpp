/*
 * Defines the process-wide session flag, false until a run starts.
 */
#include "replay/ReplayState.h"

std::atomic<bool> g_replaySessionRunning{false};
