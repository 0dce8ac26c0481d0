#pragma once
// Clocks, local time, host name, debug output and dynamic libraries.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace plat {

// Milliseconds since an arbitrary start (steady clock).
uint64_t TickCount64();
uint32_t TickCount();  // wraps like the 32-bit Windows counter

struct LocalTime {
    int year = 1970, month = 1, day = 1;  // month 1..12
    int hour = 0, minute = 0, second = 0, millisecond = 0;
    int dayOfWeek = 4;  // 0 = Sunday
    int Ymd() const { return year * 10000 + month * 100 + day; }
};
LocalTime NowLocal();
// Converts seconds since the epoch (+ milliseconds) to local time.
LocalTime ToLocal(int64_t epochSeconds, int millisecond = 0);

// The computer's name as gethostname reports it.
std::string HostName();

// Written to standard error only when ORVOVUVEZA_DEBUG is set.
void DebugOutput(const std::string& text);

// Bounds the freed memory the C library's allocator holds per thread. By
// default every free of a large block (a model file's buffer, say) raises,
// for the whole process, the size below which blocks come from the threads'
// own pools and the amount of free space each pool keeps, up to 32 and
// 64 MiB: the 3D-forming workers then each sit on memory they no longer use.
// The size is fixed at 1 MiB, above the blocks the mesher allocates per face,
// and a pool keeps up to 4 MiB of free space at its top, so the next face
// reuses those pages instead of faulting fresh ones in. A program calls this
// once at start, before its threads exist.
void KeepFreedMemoryReturnable();

// Between two parallel loops the OpenMP runtime's idle workers by default
// keep spinning on their processor for a while before they sleep. Beside
// other busy programs those spinning workers take the processors that the
// working ones need: one layer of big scan bands took three times as long
// and five times the processor time at a load of 30 on eight processors.
// The runtime reads its wait policy once, as it is loaded, so a program
// started without one starts itself again, in the same process, with the
// passive policy; a policy set by whoever started it is kept. Call it first
// in main, before any thread exists. Returns only when nothing was
// restarted: the policy was set already, or the restart failed (the program
// then runs with the runtime's default, which is only slower under load).
void RestartWithSleepingWorkers(char** argv);

// Hands the free pages the allocator's pools hold back to the system, from
// the middle of every pool as well as its top. A large piece of work that
// freed its working memory in many small blocks (the kernel's mesher)
// leaves its pools full of free pages that only a later allocation of the
// same pool would reuse: the program's resident size would stay at the
// work's peak, and be taken for the next run's own.
void ReturnFreedMemory();

// Lowers the process's address-space limit to `bytes`, so that a runaway
// allocation fails instead of taking the machine's memory. Every malloc
// arena reserves 64 MiB of address space of which it may use little, and how
// many arenas the threads open depends on their timing (a run holding 180 MB
// had 1.2 GB reserved in 19 arenas): bounded first to `arenas`, the limit
// stands for memory rather than for reservations. Call it before the
// process's threads exist. False when the limit could not be set.
bool CapAddressSpace(uint64_t bytes, int arenas);

// Asks the scheduler to run the calling thread as soon as it wakes, ahead of
// threads that are busy computing: a short time slice (0.1 ms), which needs
// no privilege and changes neither its priority nor its share of the CPU. For
// a thread that sleeps until an event and must act on it at once. False when
// the system does not offer it (the thread then runs as before).
bool PreferPromptWakeUp();

// OCCT defines a function-like macro Handle(); keep it away from the member
// below when this header is included after OCCT headers.
#pragma push_macro("Handle")
#undef Handle
// dlopen/dlsym with RAII.
class DynLib {
public:
    DynLib() = default;
    ~DynLib();
    DynLib(const DynLib&) = delete;
    DynLib& operator=(const DynLib&) = delete;
    DynLib(DynLib&& o) noexcept : handle_(o.handle_) { o.handle_ = nullptr; }
    bool Open(const std::string& path);
    // Opens the library so that it stays mapped even after it is closed
    // (pointers into it remain valid for the life of the process).
    bool OpenPinned(const std::string& path);
    void* Symbol(const char* name) const;
    void Close();
    bool IsOpen() const { return handle_ != nullptr; }
    void* NativeHandle() const { return handle_; }  // not "Handle": OCCT defines that as a macro
    // Keeps the library loaded for the rest of the process.
    void* Release() {
        void* h = handle_;
        handle_ = nullptr;
        return h;
    }

private:
    void* handle_ = nullptr;
};
#pragma pop_macro("Handle")
void* DynSymbol(void* handle, const char* name);

// Reads an environment variable ("" when unset).
std::string GetEnv(const char* name);

}  // namespace plat

namespace plat {

// Starts `program` with `args` in a session of its own (POSIX_SPAWN_SETSID),
// not waiting for it. An intermediate child that exits at once is reaped
// here, so the started program belongs to init and never becomes our zombie.
// Returns its process id, or 0 when it could not be started.
int SpawnDetached(const std::string& program, const std::vector<std::string>& args);

// Starts `program` with `args` as our child, its standard streams on
// /dev/null and our other descriptors closed, except the write end of a new
// pipe, which the child finds as descriptor `childFd` (3 or above).
// readFd receives the pipe's read end (close-on-exec; the caller closes it).
// Returns the child's process id, or 0 when it could not be started.
int SpawnWithPipe(const std::string& program, const std::vector<std::string>& args, int childFd,
                  int& readFd);

// A child started by SpawnWithPipe: true when it has ended (reaped), with
// how in `waitStatus` (as waitpid reports it; -1 when it cannot be known);
// false while it runs.
bool ChildEnded(int pid, int& waitStatus);
// Ends a child at once (SIGKILL) and reaps it.
void KillChild(int pid);

// True when the process `pid` exists (kill(pid, 0)); false for pid <= 0.
bool ProcessAlive(int pid);

// The time the threads of process `pid` have run plus the time they waited
// for a processor (run queue), summed over its threads, in milliseconds, from
// /proc/<pid>/task/*/schedstat. What is left of the wall clock is time the
// process stood still (blocked or sleeping). False when it cannot be read.
bool ProcessScheduledMs(int pid, uint64_t& runAndWaitMs);

// The processors this process may run on (its affinity), at least 1.
int UsableProcessors();

// The processors' worth of time `threads` threads of this process get now
// beside the machine's other work (0: one per processor it may run on): each
// spins for `spinMs` and the processor time they were given, over the wall
// time, is the answer. It counts what the number of runnable tasks alone
// does not: their nice levels and the scheduler's grouping (the tasks of
// one session share one group's time, so forty busy tasks of a few other
// sessions leave a program more than forty runnable tasks would say, and
// one thread gets less beside busy threads of its own session). From 0 to
// the threads; 0 when it could not be measured.
double ProcessorShareNow(int threads, int spinMs);

// The machine's load averages: runnable (and uninterruptible) tasks over
// the last 1, 5 and 15 minutes, as /proc/loadavg has them. False when it
// cannot be read (outputs untouched).
bool LoadAverages(double& one, double& five, double& fifteen);

// Processor seconds of every thread of this process so far (0 when they
// cannot be read): over a stretch of wall time, the processors' worth its
// work was given beside the machine's other work.
double ProcessProcessorSeconds();

// Folder of the shared object (or program) that holds `address`, e.g. a
// library's own function; empty when unknown.
std::string ModuleFolderOf(const void* address);

// Resident set and private bytes of this process, in bytes. False when
// /proc cannot be read (outputs untouched).
bool ProcessMemoryCounters(uint64_t& workingSetBytes, uint64_t& privateBytes);

// Physical memory available to this process, in bytes: MemAvailable of
// /proc/meminfo, or, under a cgroup v2 memory limit, the smaller of that and
// memory.max − memory.current. False when /proc/meminfo cannot be read.
bool AvailablePhysicalMemory(uint64_t& bytes);
// The same from the texts of those files (cgroup texts empty when there is
// no limit or they cannot be read); "max" means no limit.
bool AvailablePhysicalMemoryFrom(const std::string& meminfo, const std::string& cgroupMax,
                                 const std::string& cgroupCurrent, uint64_t& bytes);

}  // namespace plat
