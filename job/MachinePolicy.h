#pragma once
// The command policy between the region worker and the channel: send a
// command and wait for "OK" or its echo, wait for an echo after a raw send,
// and ask the operator (through the run's window and a decision cell) when
// the controller answers with an error or not in time. The policy never
// gives up on its own: while a question is open it keeps listening, so a
// late reply settles it with 4.
//
// Answers: 0 done, 1 retry, 2 skip, 3 abort, 4 resolved by a late reply,
// 5 the run ended while the question was open (no decision).
#if defined(wxVERSION_NUMBER) && defined(ORVO_CORE_BUILD)
#error "job is a core library: no wx here"
#endif

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "job/Clock.h"
#include "job/RemoteChannel.h"
#include "job/RunMessages.h"
#include "platform/Messages.h"

enum PromptAnswer : int32_t {
    kAnswerDone = 0,
    kAnswerRetry = 1,
    kAnswerSkip = 2,
    kAnswerAbort = 3,
    kAnswerLate = 4,
    kAnswerRunOver = 5
};

// Everything one command of the worker needs besides the command itself.
struct MachineContext {
    RemoteChannel* channel = nullptr;
    int32_t layer = 0, pass = 0, region = 0;
    plat::WindowHandle window = 0;
    std::atomic<int32_t>* timeoutCell = nullptr;
    std::atomic<int32_t>* ngCell = nullptr;
    const std::atomic<bool>* cancel = nullptr;
    ISleeper* sleeper = nullptr;
    EchoTimeoutState* echo = nullptr;  // written by WaitMachineEcho
    // Told by WaitMachineEcho the moment the awaited reply is read.
    IReplyConfirmation* onConfirmed = nullptr;
    std::wstring label;  // opens every log message (string 45158)
};

int32_t SendMachineCommand(MachineContext& c, std::string_view name, std::string_view param,
                           int timeoutMs);
bool WaitMachineEcho(MachineContext& c, std::string_view expected, int timeoutMs, int waitKind,
                     std::string_view label);
int32_t MachineNgPrompt(MachineContext& c, std::string_view label, std::string_view reply);

std::wstring CommandDisplayName(std::wstring_view command);
std::wstring ShortenCommandPath(std::wstring_view command);
