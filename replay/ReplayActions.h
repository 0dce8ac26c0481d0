#pragma once
// The replay actions: one handler per replayable operation, registered under
// its action key ("Model::Create3DBox", or a bare legacy name such as
// "Undo"). Each takes the recorded parameter object and answers whether the
// step was reproduced; none shows a message box except where the analysis
// steps say so. They work on the host's active document and view exactly
// as the operator's own command would.
#if defined(wxVERSION_NUMBER) && defined(ORVO_CORE_BUILD)
#error "replay is a core library: no wx headers"
#endif

#include <string>
#include <vector>

class IReplayHost;
class ReplayRunner;

// The 56 action keys in registration order.
const std::vector<std::string>& ReplayActionKeys();

// Registers every action into the runner; the handlers keep references to
// both, which must outlive the registration.
void RegisterReplayActions(ReplayRunner& runner, IReplayHost& host);

// The start-up's part of the replay: registers every action into the
// process's runner over `host` (which must live as long as the process), then
// installs ReplayOpHook into the session log, in that order, so the hook
// never sees a registry that is still being filled.
void StartReplayServices(IReplayHost& host);

// The three analysis and run steps (ReplayAnalysisActions.cpp).
bool ReplayEngravingGenerate(ReplayRunner& runner, IReplayHost& host, const std::string& params);
bool ReplayPreviewOpen(ReplayRunner& runner, IReplayHost& host, const std::string& params);
bool ReplaySlcxOpen(ReplayRunner& runner, IReplayHost& host, const std::string& params);
