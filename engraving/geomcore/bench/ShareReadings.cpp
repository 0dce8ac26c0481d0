/*
 * Reads processor time and load from /proc and the thread clock. ReadProcessorTicks is called
 * twice and IdleProcessorsBetween takes the difference, while SessionShareNow works from a single
 * pass over the threads. No state is kept between calls, and a /proc source that cannot be opened
 * yields zeros.
 */
#include "engraving/geomcore/bench/ShareReadings.h"

#include <dirent.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

namespace sharebench {

ProcessorTicks ReadProcessorTicks() {
    ProcessorTicks t;
    std::ifstream in("/proc/stat");
    std::string cpu;
    // The fields run user, nice, system, idle, iowait, irq, softirq, steal. The guest fields after
    // them are not read, since user and nice already include them.
    double v[8] = {};
    if (!(in >> cpu) || cpu != "cpu") return t;
    for (double& x : v) in >> x;
    t.idle = v[3] + v[4];
    t.busy = v[0] + v[1] + v[2] + v[5] + v[6] + v[7];
    return t;
}

// With 8 processors, 300 idle ticks and 100 busy ones between the readings give 8 * 300 / 400 = 6.
// Reading a must be the earlier.
double IdleProcessorsBetween(const ProcessorTicks& a, const ProcessorTicks& b, int processors) {
    const double idle = b.idle - a.idle, all = idle + (b.busy - a.busy);
    return all > 0.0 ? processors * idle / all : 0.0;
}

namespace {

// State and session of a thread from its stat line; false when unreadable.
bool ThreadState(const std::string& path, char& state, long& session) {
    std::ifstream in(path);
    std::string line;
    if (!std::getline(in, line)) return false;
    // The thread's name stands in parentheses and may itself hold spaces or a ')', so fields are
    // counted from the last one.
    const size_t close = line.rfind(')');
    if (close == std::string::npos) return false;
    std::istringstream rest(line.substr(close + 1));
    long ppid = 0, pgrp = 0;
    return static_cast<bool>(rest >> state >> ppid >> pgrp >> session);
}

}  // namespace

double SessionShareNow() {
    const long self = getpid();
    const long ownSession = getsid(0);
    std::map<long, int> runnable;  // session -> runnable threads
    DIR* proc = opendir("/proc");
    if (!proc) return 0.0;
    while (const dirent* p = readdir(proc)) {
        if (p->d_name[0] < '0' || p->d_name[0] > '9') continue;
        if (std::atol(p->d_name) == self) continue;
        const std::string tasks = std::string("/proc/") + p->d_name + "/task";
        DIR* dir = opendir(tasks.c_str());
        if (!dir) continue;
        while (const dirent* t = readdir(dir)) {
            if (t->d_name[0] < '0' || t->d_name[0] > '9') continue;
            char state = 0;
            long session = 0;
            if (ThreadState(tasks + "/" + t->d_name + "/stat", state, session) && state == 'R')
                ++runnable[session];
        }
        closedir(dir);
    }
    closedir(proc);
    // This process was skipped above, so one thread stands for it. The entry also ensures that the
    // loop below meets this session, with n at least 1.
    ++runnable[ownSession];  // the run's own thread
    // Evenly between the groups, none given more than its threads can use.
    double left = static_cast<double>(sysconf(_SC_NPROCESSORS_ONLN));
    std::vector<std::pair<int, long>> groups;
    for (const auto& [session, n] : runnable) groups.emplace_back(n, session);
    std::sort(groups.begin(), groups.end());
    size_t open = groups.size();
    for (const auto& [n, session] : groups) {
        // Smallest groups come first, so what they cannot use passes to the larger. With 4
        // processors and groups of 1 and 6 threads, the first gets 1 of its even 2, the second the
        // remaining 3, or 0.5 a thread.
        const double even = left / static_cast<double>(open);
        const double given = std::min(static_cast<double>(n), even);
        if (session == ownSession) return given / n;
        left -= given;
        --open;
    }
    return 0.0;
}

double LoadAverage() {
    std::ifstream in("/proc/loadavg");
    double one = 0.0;
    in >> one;
    return one;
}

double ThreadSeconds() {
    // Time spent waiting is not counted, so two readings can be compared only when the same thread
    // took both.
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

}  // namespace sharebench
