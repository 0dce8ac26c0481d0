#pragma once
// The run's private window messages (WM_USER + n) and their payloads. The
// run model receives them through plat::PostMessageTo; the run dialog shows
// what they carry.
#if defined(wxVERSION_NUMBER) && defined(ORVO_CORE_BUILD)
#error "job is a core library: no wx here"
#endif

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/Messages.h"

constexpr uint32_t kWmUser = 1024;
constexpr uint32_t WM_PREVIEW_LAYER_READY = kWmUser + 100;    // slot, payload generation
constexpr uint32_t WM_PREVIEW_LOAD_PROGRESS = kWmUser + 101;  // percent
constexpr uint32_t WM_RUN_PROGRESS = kWmUser + 102;           // finished slot + 1, payload count
constexpr uint32_t WM_RUN_DONE = kWmUser + 103;
constexpr uint32_t WM_RUN_CURRENT_SLOT = kWmUser + 104;   // slot index
constexpr uint32_t WM_RUN_TIMEOUT = kWmUser + 105;        // layer, payload EchoTimeoutPayload
constexpr uint32_t WM_RUN_PROMPT = kWmUser + 107;         // payload MachinePromptPayload
constexpr uint32_t WM_REPLAY_LAYER_STEP = kWmUser + 110;  // slot index
constexpr uint32_t WM_REPLAY_DRY_RUN = kWmUser + 111;
constexpr uint32_t WM_REPLAY_TAPE_DIVERGED = kWmUser + 112;
constexpr uint32_t WM_RUN_WORKER_END = kWmUser + 120;  // 0 finished, 1 error, 2 cancelled
constexpr uint32_t WM_PREVIEW_REGION_DEFERRED = kWmUser + 131;
constexpr uint32_t WM_PREVIEW_PASS_DEFERRED = kWmUser + 132;

// The second message argument where a message has one.
struct LParamPayload : plat::MessagePayload {
    explicit LParamPayload(intptr_t v) : lParam(v) {}
    intptr_t lParam;
};

// An operator question about one controller command. The worker posts an
// owned copy with WM_RUN_PROMPT and waits on a decision cell.
struct MachinePrompt {
    std::wstring command;  // shortened command line
    std::wstring reply;    // the controller's reply, or "TIMEOUT"
    std::wstring detail;   // the error's text, or the command's display name
    std::wstring tag;      // "TIMEOUT" for a command time-out, else empty
    std::wstring other;    // what the controller answered instead (shown form), or empty
    int32_t layer = 0, pass = 0, region = 0;
    std::atomic<int32_t>* cell = nullptr;  // the time-out cell for a time-out, else null
};

struct MachinePromptPayload : plat::MessagePayload {
    explicit MachinePromptPayload(MachinePrompt p) : prompt(std::move(p)) {}
    MachinePrompt prompt;
};

// What an echo wait hands to its time-out question.
struct EchoTimeoutState {
    int32_t kind = 0;   // 0 move, 1 mark
    std::string label;  // the command as shown (UTF-8)
    uint32_t startTick = 0;
    std::string other;  // the line the controller answered instead, as received; or empty
};

struct EchoTimeoutPayload : plat::MessagePayload {
    EchoTimeoutPayload(intptr_t lp, EchoTimeoutState s) : lParam(lp), state(std::move(s)) {}
    intptr_t lParam;  // region << 16 | pass
    EchoTimeoutState state;
};
