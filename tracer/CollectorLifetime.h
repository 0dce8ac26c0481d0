#pragma once
// Who starts the collector and who tells it to quit. Every tracing handle
// that takes a collector reference is counted in the shared block
// KVLogHarbor_RefCnt, per process, under KVLogHarbor_Mutex: the first
// reference of the session starts the collector (unless one runs), the last
// release posts it WM_COLLECTOR_QUIT. Entries of processes that died are
// pruned first, so a crashed tracing process never keeps the collector alive
// and never keeps it from being told to quit.
#if defined(wxVERSION_NUMBER) && defined(ORVO_CORE_BUILD)
#error "tracer is a core library: no wx headers"
#endif

#include <cstdint>
#include <functional>
#include <string>

namespace tracer {

constexpr int kRefTableEntries = 62;

struct CollectorRefTable {
    int32_t count;  // live references of all processes
    int32_t reserved;
    struct Entry {
        int32_t pid;    // 0 = free
        int32_t count;  // references this process holds
    } entries[kRefTableEntries];
};
static_assert(sizeof(CollectorRefTable) == 504);

// What the lifetime does to the world; tests replace it.
struct CollectorHooks {
    std::function<bool()> isRunning;                // a collector holds its instance lock
    std::function<void(const std::string&)> start;  // start the program at this path with "/a"
    std::function<void()> postQuit;                 // WM_COLLECTOR_QUIT to the collector
    std::function<int()> selfPid;
    std::function<bool(int)> isAlive;
};
CollectorHooks DefaultCollectorHooks();
// Empty members take the defaults; the shared count is re-opened on next use.
void SetCollectorHooks(CollectorHooks hooks);

// The collector program beside the library (the folder of this code).
std::string CollectorProgramPath();

// One more live handle; starts the collector when it is the first.
void CollectorAddRef();
// One live handle less; posts the quit message when it was the last.
void CollectorRelease();

}  // namespace tracer
