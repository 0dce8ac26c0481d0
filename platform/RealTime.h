#pragma once
// A thread that must act on an event the moment it comes, ahead of the
// computer's other work.

namespace plat {

// Best effort: the calling thread is run before every ordinary thread, at
// the lowest real-time priority (SCHED_FIFO 1), where the system allows it
// (privilege or a real-time limit). A thread that does little between its
// sleeps then neither waits for a CPU when it wakes nor loses its CPU before
// it sleeps again, however busy the computer is. False where it is not
// allowed (the errno in `error` when given); nothing is changed then.
bool PreferRealTime(int* error = nullptr);

// Returns the calling thread to the ordinary class, asking for a prompt
// wake-up there (PreferPromptWakeUp, platform/System.h) where it is offered.
void LeaveRealTime();

}  // namespace plat
