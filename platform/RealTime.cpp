#include "platform/RealTime.h"

#include <sched.h>

#include <cerrno>

#include "platform/System.h"

namespace plat {

bool PreferRealTime(int* error) {
    sched_param param{};
    param.sched_priority = ::sched_get_priority_min(SCHED_FIFO);
    // Linux takes 0 as the calling thread alone, not its whole process.
    const bool ok = ::sched_setscheduler(0, SCHED_FIFO, &param) == 0;
    if (error) *error = ok ? 0 : errno;
    return ok;
}

void LeaveRealTime() {
    if (PreferPromptWakeUp()) return;
    sched_param param{};
    ::sched_setscheduler(0, SCHED_OTHER, &param);
}

}  // namespace plat
