#pragma once
// What a replayed step hands to the run code when it opens a run: the
// recorded slot selection, the recorded machine start, the controller
// traffic and the operator's decisions of that run.
#if defined(wxVERSION_NUMBER) && defined(ORVO_CORE_BUILD)
#error "replay/state is a core library: no wx headers"
#endif

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// How a replayed run talks to the machine.
enum ReplaySendMode : int32_t {
    ReplaySendNav = 0,    // no machine traffic (also every unknown value)
    ReplaySendSim = 1,    // strict simulation from the recorded tape
    ReplaySendSynth = 2,  // simulation with synthesised replies
    ReplaySendReal = 3,   // re-run on the real machine
};

// All empty (mode 0, empty lists and text) for an ordinary open.
struct ReplayStepContext {
    int32_t mode = 0;                     // a ReplaySendMode
    std::vector<int32_t> selectedLayers;  // slot indices, loaded one after the other
    std::string machineStartParams;       // UTF-8 JSON of the recorded Machine/Start record
    std::vector<std::pair<std::string, int32_t>>
        tapeRecords;  // UTF-8 "Tape" record, log line number
    std::vector<std::pair<std::string, std::string>>
        decisions;  // "Machine::…" key, UTF-8 JSON parameters
};
