#include "platform/System.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <malloc.h>
#include <spawn.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <iterator>
#include <chrono>
#include <fstream>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/Number.h"

namespace plat {

uint64_t TickCount64() {
    using namespace std::chrono;
    return static_cast<uint64_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

uint32_t TickCount() {
    return static_cast<uint32_t>(TickCount64());
}

LocalTime ToLocal(int64_t epochSeconds, int millisecond) {
    const time_t t = static_cast<time_t>(epochSeconds);
    struct tm tmv {};
    LocalTime out;
    if (!localtime_r(&t, &tmv)) return out;
    out.year = tmv.tm_year + 1900;
    out.month = tmv.tm_mon + 1;
    out.day = tmv.tm_mday;
    out.hour = tmv.tm_hour;
    out.minute = tmv.tm_min;
    out.second = tmv.tm_sec > 59 ? 59 : tmv.tm_sec;  // a leap second reads as :59
    out.millisecond = millisecond < 0 ? 0 : (millisecond > 999 ? 999 : millisecond);
    out.dayOfWeek = tmv.tm_wday;
    return out;
}

LocalTime NowLocal() {
    struct timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    return ToLocal(static_cast<int64_t>(ts.tv_sec), static_cast<int>(ts.tv_nsec / 1000000));
}

std::string HostName() {
    char buf[HOST_NAME_MAX + 1] = {};
    if (gethostname(buf, sizeof buf - 1) != 0) return std::string();
    buf[sizeof buf - 1] = '\0';
    return buf;
}

bool PreferPromptWakeUp() {
    // The kernel's sched_attr, as far as SCHED_OTHER uses it.
    struct SchedAttr {
        uint32_t size;
        uint32_t sched_policy;
        uint64_t sched_flags;
        int32_t sched_nice;
        uint32_t sched_priority;
        uint64_t sched_runtime, sched_deadline, sched_period;
    } attr{};
    attr.size = sizeof attr;
    attr.sched_policy = SCHED_OTHER;
    // Keep the thread's own nice value.
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
    if (errno != 0) return false;
    attr.sched_nice = nice;
    // A slice this short gives the thread an early deadline: on its wake-up
    // it takes a CPU from a thread that has used up more of its own slice.
    attr.sched_runtime = 100 * 1000;  // ns
    return ::syscall(SYS_sched_setattr, 0, &attr, 0) == 0;
}

void RestartWithSleepingWorkers(char** argv) {
    static constexpr const char* kPolicy = "OMP_WAIT_POLICY";
    if (argv == nullptr || argv[0] == nullptr || std::getenv(kPolicy) != nullptr) return;
    if (::setenv(kPolicy, "PASSIVE", 1) != 0) return;
    ::execv("/proc/self/exe", argv);
    // Still here: the restart failed. The variable stays set, which the
    // programs this one starts may use; it no longer changes this process.
}

void KeepFreedMemoryReturnable() {
    // Fixing the threshold turns off its growth. It stands above the half-
    // megabyte blocks the kernel's mesher takes for every face: at the
    // default 128 KiB each such block was a mapping of its own, made and
    // unmade per face, and the mesher's threads spent their time faulting in
    // fresh pages under one address-space lock (a part meshed on 8 threads
    // took four times as long as with the blocks from the threads' pools).
    ::mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
    // Fixing it also fixes the free space a pool's top keeps before it is
    // handed back, at 128 KiB, below those blocks: each face's free then
    // gave its pages back and the next face faulted them in again (a fifth
    // of a B-Rep part's forming time at one thread went to the system). At
    // 4 MiB a pool keeps what the next face takes.
    ::mallopt(M_TRIM_THRESHOLD, 4 * 1024 * 1024);
}

void ReturnFreedMemory() {
    ::malloc_trim(0);
}

bool CapAddressSpace(uint64_t bytes, int arenas) {
    ::mallopt(M_ARENA_MAX, std::max(1, arenas));
    const rlimit limit{static_cast<rlim_t>(bytes), static_cast<rlim_t>(bytes)};
    return ::setrlimit(RLIMIT_AS, &limit) == 0;
}

void DebugOutput(const std::string& text) {
    const char* flag = std::getenv("ORVOVUVEZA_DEBUG");
    if (!flag || !*flag) return;
    std::string line = text;
    if (line.empty() || line.back() != '\n') line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

DynLib::~DynLib() {
    Close();
}

bool DynLib::Open(const std::string& path) {
    Close();
    handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    return handle_ != nullptr;
}

bool DynLib::OpenPinned(const std::string& path) {
    Close();
    handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    return handle_ != nullptr;
}

void* DynLib::Symbol(const char* name) const {
    return DynSymbol(handle_, name);
}

void DynLib::Close() {
    if (handle_) ::dlclose(handle_);
    handle_ = nullptr;
}

void* DynSymbol(void* handle, const char* name) {
    if (!handle || !name) return nullptr;
    return ::dlsym(handle, name);
}

std::string GetEnv(const char* name) {
    const char* v = name ? std::getenv(name) : nullptr;
    return v ? std::string(v) : std::string();
}

}  // namespace plat

// ---------------------------------------------------------------------------
// Processes

extern char** environ;

namespace {

// The program and its arguments as posix_spawn takes them; the pointers
// point into `all`, which the caller keeps alive.
std::vector<char*> SpawnArgv(std::vector<std::string>& all, const std::string& program,
                             const std::vector<std::string>& args) {
    all.clear();
    all.push_back(program);
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    return argv;
}

// Standard input, output and error of the child on /dev/null.
void AddNullStreams(posix_spawn_file_actions_t& files) {
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
}

}  // namespace

namespace plat {

int SpawnDetached(const std::string& program, const std::vector<std::string>& args) {
    // Everything the child needs is built before fork: after fork in a
    // threaded process only async-signal-safe work is allowed.
    std::vector<std::string> all;
    std::vector<char*> argv = SpawnArgv(all, program, args);
    posix_spawnattr_t attr;
    if (posix_spawnattr_init(&attr) != 0) return 0;
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    // A program that outlives us must not hold our standard streams (a
    // caller reading them to their end would wait for it).
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    AddNullStreams(files);
    // A program that outlives us must not hold our pipes or files open (a
    // test runner waits for its output pipe to close).
    posix_spawn_file_actions_addclosefrom_np(&files, 3);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        posix_spawn_file_actions_destroy(&files);
        posix_spawnattr_destroy(&attr);
        return 0;
    }
    const pid_t mid = fork();
    if (mid == 0) {
        pid_t pid = 0;
        if (posix_spawn(&pid, argv[0], &files, &attr, argv.data(), environ) != 0) pid = 0;
        (void)!write(fds[1], &pid, sizeof pid);
        _exit(0);
    }
    close(fds[1]);
    pid_t pid = 0;
    if (mid > 0) {
        if (read(fds[0], &pid, sizeof pid) != static_cast<ssize_t>(sizeof pid)) pid = 0;
        int status = 0;
        while (waitpid(mid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    close(fds[0]);
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attr);
    return static_cast<int>(pid);
}

int SpawnWithPipe(const std::string& program, const std::vector<std::string>& args, int childFd,
                  int& readFd) {
    readFd = -1;
    if (childFd < 3) return 0;
    std::vector<std::string> all;
    std::vector<char*> argv = SpawnArgv(all, program, args);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return 0;
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // The child starts with no signal blocked and every signal at its
    // default action, whatever handlers this process has installed.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    sigset_t none, all_signals;
    sigemptyset(&none);
    sigfillset(&all_signals);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all_signals);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    AddNullStreams(files);
    // dup2 clears close-on-exec on the copy (also when the numbers match).
    posix_spawn_file_actions_adddup2(&files, fds[1], childFd);
    posix_spawn_file_actions_addclosefrom_np(&files, childFd + 1);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &files, &attr, argv.data(), environ) != 0) pid = 0;
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attr);
    close(fds[1]);
    if (pid == 0) {
        close(fds[0]);
        return 0;
    }
    readFd = fds[0];
    return static_cast<int>(pid);
}

bool ChildEnded(int pid, int& waitStatus) {
    for (;;) {
        const pid_t got = waitpid(pid, &waitStatus, WNOHANG);
        if (got == pid) return true;
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            waitStatus = -1;  // not our child (any more): no exit to trust
            return true;
        }
        return false;
    }
}

void KillChild(int pid) {
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

bool ProcessAlive(int pid) {
    if (pid <= 0) return false;
    return kill(pid, 0) == 0 || errno == EPERM;
}

bool ProcessScheduledMs(int pid, uint64_t& runAndWaitMs) {
    if (pid <= 0) return false;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(tasks.c_str());
    if (!dir) return false;
    uint64_t totalNs = 0;
    bool any = false;
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        std::ifstream in(tasks + "/" + entry->d_name + "/schedstat");
        unsigned long long runNs = 0, waitNs = 0;
        if (!(in >> runNs >> waitNs)) continue;  // a thread that ended meanwhile
        totalNs += runNs + waitNs;
        any = true;
    }
    closedir(dir);
    if (!any) return false;
    runAndWaitMs = totalNs / 1000000;
    return true;
}

int UsableProcessors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) return std::max(1, CPU_COUNT(&set));
    return static_cast<int>(std::max(1L, sysconf(_SC_NPROCESSORS_ONLN)));
}

double ProcessorShareNow(int threads, int spinMs) {
    if (spinMs <= 0 || threads < 0) return 0.0;
    if (threads == 0) threads = UsableProcessors();
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    const Clock::time_point end = start + std::chrono::milliseconds(spinMs);
    std::vector<double> given(static_cast<size_t>(threads), 0.0);
    auto threadSeconds = [] {
        timespec ts{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
    };
    std::vector<std::thread> spinners;
    spinners.reserve(given.size());
    try {
        for (double& g : given) {
            spinners.emplace_back([&g, end, &threadSeconds] {
                const double t0 = threadSeconds();
                volatile uint64_t sink = 0;
                while (Clock::now() < end)
                    for (int i = 0; i < 4096; ++i) sink = sink + static_cast<uint64_t>(i);
                g = threadSeconds() - t0;
            });
        }
    } catch (const std::system_error&) {
        // Fewer threads than processors: the share is measured with those.
    }
    for (std::thread& t : spinners) t.join();
    if (spinners.empty()) return 0.0;
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    if (!(wall > 0.0)) return 0.0;
    double sum = 0.0;
    for (double g : given) sum += std::max(0.0, g);
    return std::clamp(sum / wall, 0.0, static_cast<double>(threads));
}

bool LoadAverages(double& one, double& five, double& fifteen) {
    std::ifstream in("/proc/loadavg");
    std::string line;
    if (!std::getline(in, line)) return false;
    double v[3] = {};
    size_t at = 0;
    for (double& x : v) {
        size_t used = 0;
        x = ParseDouble(std::string_view(line).substr(at), &used);
        if (used == 0 || !std::isfinite(x) || x < 0.0) return false;
        at += used;
    }
    one = v[0];
    five = v[1];
    fifteen = v[2];
    return true;
}

double ProcessProcessorSeconds() {
    timespec ts{};
    if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts) != 0) return 0.0;
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

std::string ModuleFolderOf(const void* address) {
    Dl_info info{};
    if (!dladdr(address, &info) || !info.dli_fname) return std::string();
    std::string path = info.dli_fname;
    if (!path.empty() && path[0] != '/' && path.find('/') != std::string::npos) {
        char* real = realpath(path.c_str(), nullptr);
        path = real ? std::string(real) : std::string();
        std::free(real);
    }
    if (path.find('/') == std::string::npos) {
        // The program itself is named without a folder: use /proc.
        char buf[PATH_MAX + 1] = {};
        const ssize_t n = readlink("/proc/self/exe", buf, PATH_MAX);
        if (n <= 0) return std::string();
        path.assign(buf, static_cast<size_t>(n));
    }
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

namespace {

// "Key:   1234 kB" → bytes; false when the key is missing.
bool ReadKbField(const char* file, const std::string& key, uint64_t& out) {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, key.size(), key) != 0 || line.size() <= key.size() ||
            line[key.size()] != ':')
            continue;
        uint64_t kb = 0;
        for (size_t i = key.size() + 1; i < line.size(); ++i) {
            if (line[i] >= '0' && line[i] <= '9')
                kb = kb * 10 + static_cast<uint64_t>(line[i] - '0');
            else if (kb)
                break;
        }
        out = kb * 1024;
        return true;
    }
    return false;
}

}  // namespace

bool ProcessMemoryCounters(uint64_t& workingSetBytes, uint64_t& privateBytes) {
    uint64_t rss = 0, clean = 0, dirty = 0;
    if (!ReadKbField("/proc/self/status", "VmRSS", rss)) return false;
    if (!ReadKbField("/proc/self/smaps_rollup", "Private_Clean", clean) ||
        !ReadKbField("/proc/self/smaps_rollup", "Private_Dirty", dirty)) {
        // Older kernels: the data segment stands in for the private bytes.
        if (!ReadKbField("/proc/self/status", "VmData", clean)) return false;
        dirty = 0;
    }
    workingSetBytes = rss;
    privateBytes = clean + dirty;
    return true;
}

}  // namespace plat

// ---------------------------------------------------------------------------
// Physical memory

namespace plat {

namespace {

std::string ReadSmallFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return text;
}

bool ParseDecimal(const std::string& text, uint64_t& out) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    if (i >= text.size() || text[i] < '0' || text[i] > '9') return false;
    uint64_t v = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        if (v > (UINT64_MAX - 9) / 10) return false;
        v = v * 10 + static_cast<uint64_t>(text[i] - '0');
    }
    out = v;
    return true;
}

}  // namespace

bool AvailablePhysicalMemoryFrom(const std::string& meminfo, const std::string& cgroupMax,
                                 const std::string& cgroupCurrent, uint64_t& bytes) {
    const std::string key = "MemAvailable:";
    size_t at = 0;
    while (true) {
        at = meminfo.find(key, at);
        if (at == std::string::npos) return false;
        if (at == 0 || meminfo[at - 1] == '\n') break;
        at += key.size();
    }
    uint64_t kb = 0;
    if (!ParseDecimal(meminfo.substr(at + key.size(), 32), kb) || kb > UINT64_MAX / 1024)
        return false;
    uint64_t avail = kb * 1024;
    uint64_t limit = 0, used = 0;
    if (ParseDecimal(cgroupMax, limit) && ParseDecimal(cgroupCurrent, used))
        avail = std::min(avail, limit > used ? limit - used : 0);
    bytes = avail;
    return true;
}

bool AvailablePhysicalMemory(uint64_t& bytes) {
    const std::string meminfo = ReadSmallFile("/proc/meminfo");
    if (meminfo.empty()) return false;
    std::string cgMax, cgCur;
    // cgroup v2: the one line "0::/path" of /proc/self/cgroup.
    const std::string self = ReadSmallFile("/proc/self/cgroup");
    size_t pos = self.find("0::");
    if (pos != std::string::npos && (pos == 0 || self[pos - 1] == '\n')) {
        std::string rel = self.substr(pos + 3);
        rel = rel.substr(0, rel.find('\n'));
        const std::string base = "/sys/fs/cgroup" + (rel == "/" ? std::string() : rel);
        cgMax = ReadSmallFile(base + "/memory.max");
        cgCur = ReadSmallFile(base + "/memory.current");
    }
    return AvailablePhysicalMemoryFrom(meminfo, cgMax, cgCur, bytes);
}

}  // namespace plat
