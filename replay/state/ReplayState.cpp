/*
 * Defines the replay flags, which start out as no replay running.
 */
#include "replay/state/ReplayState.h"

std::atomic<bool> g_replaySessionRunning{false};
std::atomic<bool> g_replaySimulatedMachine{false};
std::atomic<bool> g_unattendedReplay{false};
std::vector<std::wstring>* g_activeReplayPrompts = nullptr;
