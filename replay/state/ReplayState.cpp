#include "replay/state/ReplayState.h"

std::atomic<bool> g_replaySessionRunning{false};
std::atomic<bool> g_replaySimulatedMachine{false};
