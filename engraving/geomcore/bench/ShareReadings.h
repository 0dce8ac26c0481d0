// What a bench run can read, just before it starts, of the processor time
// the machine will give it: several measures side by side, so that the one
// that follows what runs get can be chosen from recorded rows.
#pragma once

#include <string>

namespace sharebench {

// /proc/stat's processor ticks so far: busy and idle (iowait counted idle).
struct ProcessorTicks {
    double busy = 0.0, idle = 0.0;
};
ProcessorTicks ReadProcessorTicks();

// The processors' worth left idle between two readings.
double IdleProcessorsBetween(const ProcessorTicks& a, const ProcessorTicks& b, int processors);

// What one more thread of this process would get now, were the processors
// shared out evenly between the sessions with runnable threads (each
// session's tasks one scheduling group), from one look at every thread's
// state in /proc.
double SessionShareNow();

// The 1-minute load average.
double LoadAverage();

// Processor seconds of the calling thread so far.
double ThreadSeconds();

}  // namespace sharebench
