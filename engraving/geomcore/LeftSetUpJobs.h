#pragma once
// The face-mesh jobs of set-ups cancelled while the kernel meshed: the
// set-up stops waiting for a job at once, and the job ends by itself at the
// kernel's next break, seconds later on a large face, giving its memory
// back. Until then that memory is the program's: a run started meanwhile
// waits for them before it judges what the machine has left.
#if defined(wxVERSION_NUMBER) && defined(ORVO_CORE_BUILD)
#error "engraving/geomcore is a core library: no wx here"
#endif

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

// True while a job left by a cancelled set-up still runs.
bool SetUpJobsLeftRunning();
// Waits until every left job has ended, calling `tick` (may be empty) every
// tenth of a second meanwhile; false when `stop` (may be null) rose first.
bool AwaitSetUpJobsLeft(const std::function<void()>& tick, const std::atomic<bool>* stop);
// Hands over a job's thread, which ends by itself; `done` rises when it has.
void LeaveSetUpJob(std::thread thread, std::shared_ptr<const std::atomic<bool>> done);
