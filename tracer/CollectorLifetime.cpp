/*
 * Counts the live tracing handles of all processes in a shared table, and starts or stops the
 * collector when that count leaves or reaches 0. CollectorAddRef and CollectorRelease both take
 * the in-process mutex first and the named mutex second, then prune before they read the count.
 * The hooks run inside the in-process lock, which is not recursive, so a hook must not call back
 * into these functions.
 */
#include "tracer/CollectorLifetime.h"

#include <unistd.h>

#include <mutex>

#include "platform/InstanceLock.h"
#include "platform/ProcessMessages.h"
#include "platform/SharedMemory.h"
#include "platform/System.h"
#include "tracer/ChannelRing.h"

namespace tracer {

namespace {

struct Lifetime {
    std::mutex mutex;
    CollectorHooks hooks = DefaultCollectorHooks();
    plat::SharedMemory block;
    plat::NamedMutex named;
    bool opened = false;

    // Opened on first use and kept for the life of the process.
    bool Open() {
        if (opened) return true;
        if (!named.Open(kRefCountMutex)) return false;
        // If this fails after the mutex was opened, `opened` stays false and the next call tries
        // both again.
        if (!block.Open(kRefCountBlock, sizeof(CollectorRefTable))) return false;
        opened = true;
        return true;
    }
    CollectorRefTable& Table() { return *static_cast<CollectorRefTable*>(block.View()); }

    // Drops the entries of dead processes and recounts; bytes from the
    // block are not trusted.
    void Prune() {
        CollectorRefTable& t = Table();
        // Summed in 64 bits because 62 entries of up to 0x7FFFFFFF overflow 32; the stored count
        // is capped instead.
        int64_t total = 0;
        for (auto& e : t.entries) {
            // isAlive is asked only about entries with a pid and a positive count. A cleared entry
            // then adds 0 to the total.
            if (e.pid == 0 || e.count <= 0 || !hooks.isAlive(e.pid)) e = {0, 0};
            total += e.count;
        }
        t.count = static_cast<int32_t>(total > 0x7FFFFFFF ? 0x7FFFFFFF : total);
    }
    CollectorRefTable::Entry* Own(bool create) {
        const int self = hooks.selfPid();
        for (auto& e : Table().entries)
            if (e.pid == self) return &e;
        if (!create) return nullptr;
        // A free entry is claimed only after the whole table was searched for this pid, so a
        // process does not get a second one. It starts at 0, and the next Prune frees it unless
        // the caller raises it.
        for (auto& e : Table().entries)
            if (e.pid == 0) {
                e = {self, 0};
                return &e;
            }
        return nullptr;
    }
};

Lifetime& State() {
    static Lifetime s;
    return s;
}

}  // namespace

CollectorHooks DefaultCollectorHooks() {
    CollectorHooks h;
    h.isRunning = [] { return plat::InstanceLock::IsHeld(kCollectorInstance); };
    h.start = [](const std::string& program) { plat::SpawnDetached(program, {"/a"}); };
    h.postQuit = [] { plat::PostProcessMessage(kCollectorClass, WM_COLLECTOR_QUIT); };
    h.selfPid = [] { return static_cast<int>(getpid()); };
    h.isAlive = [](int pid) { return plat::ProcessAlive(pid); };
    return h;
}

void SetCollectorHooks(CollectorHooks hooks) {
    const CollectorHooks d = DefaultCollectorHooks();
    if (!hooks.isRunning) hooks.isRunning = d.isRunning;
    if (!hooks.start) hooks.start = d.start;
    if (!hooks.postQuit) hooks.postQuit = d.postQuit;
    if (!hooks.selfPid) hooks.selfPid = d.selfPid;
    if (!hooks.isAlive) hooks.isAlive = d.isAlive;
    Lifetime& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.hooks = std::move(hooks);
    // The shared count is opened again on next use (tests switch the
    // names of the shared objects in between).
    s.block.Close();
    s.named.Close();
    s.opened = false;
}

std::string CollectorProgramPath() {
    const std::string folder =
        plat::ModuleFolderOf(reinterpret_cast<const void*>(&CollectorAddRef));
    return (folder.empty() ? std::string(".") : folder) + "/KVLogHarbor_x64";
}

void CollectorAddRef() {
    Lifetime& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.Open()) return;
    plat::NamedLock named(s.named);
    s.Prune();
    // Read after Prune, so references left by a crashed process do not hide that this is the first
    // live one.
    const int32_t before = s.Table().count;
    CollectorRefTable::Entry* own = s.Own(true);
    if (!own) return;  // the table is full of live processes
    ++own->count;
    ++s.Table().count;
    if (before == 0 && !s.hooks.isRunning()) s.hooks.start(CollectorProgramPath());
}

void CollectorRelease() {
    Lifetime& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.Open()) return;
    plat::NamedLock named(s.named);
    s.Prune();
    CollectorRefTable::Entry* own = s.Own(false);
    // A process that found the table full in CollectorAddRef has no entry, so its release changes
    // nothing.
    if (!own || own->count <= 0) return;
    --own->count;
    // With two handles here, the first release leaves 1 and the entry stays; the second clears it
    // for reuse by another process.
    if (own->count == 0) *own = {0, 0};
    --s.Table().count;
    if (s.Table().count == 0) s.hooks.postQuit();
}

}  // namespace tracer
