#include "app/CrashCapture.h"

#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <Standard_ErrorHandler.hxx>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <filesystem>
#include <vector>

#include "log/OrvoLogService.h"
#include "log/ResString.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/Prompt.h"
#include "platform/Text.h"
#include "replay/state/ReplayLog.h"

namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr size_t kAltStackBytes = 64 * 1024;

struct sigaction g_previous[NSIG];
// The UTF-16LE image of kvlog_path.txt; its length is published last, so a
// handler sees either the old whole image or none.
unsigned char g_kvlogImage[kKvlogPathFileMaxBytes];
std::atomic<size_t> g_kvlogImageBytes{0};
std::atomic<bool> g_inCapture{false};

size_t Append(char* out, size_t at, size_t cap, const char* text) {
    while (*text && at + 1 < cap) out[at++] = *text++;
    out[at] = 0;
    return at;
}

// folder + "/" + name into `out`; false when it does not fit.
bool JoinCrashPath(char* out, size_t cap, const char* name) {
    const size_t folder = strnlen(g_crashFolder, kCrashBufferBytes);
    if (folder == 0 || folder + 1 + strlen(name) + 1 > cap) return false;
    size_t at = Append(out, 0, cap, g_crashFolder);
    if (out[at - 1] != '/') at = Append(out, at, cap, "/");
    Append(out, at, cap, name);
    return true;
}

void WriteAll(int fd, const void* data, size_t bytes) {
    const char* p = static_cast<const char*>(data);
    while (bytes > 0) {
        const ssize_t n = write(fd, p, bytes);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        p += n;
        bytes -= static_cast<size_t>(n);
    }
}

int CreateAlways(const char* path) {
    return open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
}

void CopyInto(int out, int in) {
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        WriteAll(out, buffer, static_cast<size_t>(n));
    }
}

void CopyFileTo(const char* source, const char* name) {
    if (!source[0]) return;
    char target[kCrashBufferBytes + 32];
    if (!JoinCrashPath(target, sizeof target, name)) return;
    const int in = open(source, O_RDONLY | O_CLOEXEC);
    if (in < 0) return;
    const int out = CreateAlways(target);
    if (out >= 0) {
        CopyInto(out, in);
        close(out);
    }
    close(in);
}

void WriteDecimal(int fd, long value) {
    char digits[24];
    size_t n = 0;
    const bool negative = value < 0;
    unsigned long v =
        negative ? 0UL - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v && n < sizeof digits);
    if (negative) WriteAll(fd, "-", 1);
    while (n) WriteAll(fd, &digits[--n], 1);
}

void WriteDump(int signal) {
    char path[kCrashBufferBytes + 32];
    if (!JoinCrashPath(path, sizeof path, "crash.dmp")) return;
    const int fd = CreateAlways(path);
    if (fd < 0) return;
    const char* what = signal == 0 ? "terminate" : "signal ";
    WriteAll(fd, what, strlen(what));
    if (signal != 0) WriteDecimal(fd, signal);
    WriteAll(fd, "\npid ", 5);
    WriteDecimal(fd, getpid());
    WriteAll(fd, "\n\nbacktrace:\n", 13);
    void* frames[64];
    const int count = backtrace(frames, 64);
    backtrace_symbols_fd(frames, count, fd);
    WriteAll(fd, "\nmaps:\n", 7);
    const int maps = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (maps >= 0) {
        CopyInto(fd, maps);
        close(maps);
    }
    close(fd);
}

void OnTerminate() {
    WriteCrashArtifacts(0);
    _exit(kCrashExitCode);
}

void OnSignal(int signal, siginfo_t* info, void* context) {
    // A fault in a guarded kernel call belongs to OCCT's handler, which
    // jumps back to the call's error handler.
    const struct sigaction& previous = g_previous[signal];
    if (signal != SIGABRT && Standard_ErrorHandler::IsInTryBlock()) {
        if (previous.sa_flags & SA_SIGINFO) {
            if (previous.sa_sigaction) {
                previous.sa_sigaction(signal, info, context);
                return;
            }
        } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN &&
                   previous.sa_handler != nullptr) {
            previous.sa_handler(signal);
            return;
        }
    }
    WriteCrashArtifacts(signal);
    if (signal == SIGABRT) _exit(kCrashExitCode);
    // The default action then ends the process (a re-executed faulting
    // instruction faults again; a raised signal is delivered on return).
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(signal, &dfl, nullptr);
    raise(signal);
}

}  // namespace

void SetCrashKvlogPath(const std::wstring& path) {
    FillCrashBuffer(g_crashKvlogPath, plat::WideToUtf8(path));
    g_kvlogImageBytes.store(0);
    const std::u16string units = plat::WideToUtf16(path);
    if (!g_crashKvlogPath[0] || units.size() > kCrashBufferBytes) return;
    g_kvlogImage[0] = 0xFF;
    g_kvlogImage[1] = 0xFE;
    for (size_t i = 0; i < units.size(); ++i) {
        g_kvlogImage[2 + 2 * i] = static_cast<unsigned char>(units[i] & 0xFF);
        g_kvlogImage[3 + 2 * i] = static_cast<unsigned char>(units[i] >> 8);
    }
    g_kvlogImageBytes.store(2 + 2 * units.size());
}

void RefreshCrashKvlogPath() {
    const std::wstring live = OrvoLogService::Instance().CurrentKvlogPath(true);
    if (!live.empty()) SetCrashKvlogPath(live);
}

void EnsureCrashAltStack() {
    stack_t current{};
    if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE) &&
        current.ss_size >= kAltStackBytes)
        return;
    // One per thread for the life of the process (a thread's stack must
    // outlive any signal it takes).
    stack_t ss{};
    ss.ss_sp = new char[kAltStackBytes];
    ss.ss_size = kAltStackBytes;
    sigaltstack(&ss, nullptr);
}

namespace {

// Once the handlers are installed, every thread the process starts gets an
// alternate signal stack of its own for its lifetime, so that a stack
// overflow on any thread (the program's workers, the kernel's and the
// libraries' thread pools) still runs the handler. Threads are started
// through pthread_create below, which the program's own definition
// interposes for every library; sanitizer builds keep their own interceptor
// (and their own signal stacks) and leave it out.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ORVO_CRASH_NO_THREAD_GUARD 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ORVO_CRASH_NO_THREAD_GUARD 1
#endif

#ifndef ORVO_CRASH_NO_THREAD_GUARD

std::atomic<bool> g_guardNewThreads{false};

// The signal stack of one thread, from its start to its end (also when it
// ends through pthread_exit, which unwinds).
class ThreadSignalStack {
public:
    ThreadSignalStack() {
        void* p = mmap(nullptr, kAltStackBytes, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
        if (p == MAP_FAILED) return;
        stack_t ss{};
        ss.ss_sp = p;
        ss.ss_size = kAltStackBytes;
        if (sigaltstack(&ss, nullptr) == 0)
            memory_ = p;
        else
            munmap(p, kAltStackBytes);
    }
    ~ThreadSignalStack() {
        if (!memory_) return;
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        sigaltstack(&off, nullptr);
        munmap(memory_, kAltStackBytes);
    }
    ThreadSignalStack(const ThreadSignalStack&) = delete;
    ThreadSignalStack& operator=(const ThreadSignalStack&) = delete;

private:
    void* memory_ = nullptr;
};

struct ThreadStart {
    void* (*routine)(void*);
    void* arg;
};

void* GuardedThreadStart(void* p) {
    const ThreadStart start = *static_cast<ThreadStart*>(p);
    delete static_cast<ThreadStart*>(p);
    ThreadSignalStack stack;
    return start.routine(start.arg);
}

using PthreadCreateFn = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

PthreadCreateFn RealPthreadCreate() {
    static const PthreadCreateFn real =
        reinterpret_cast<PthreadCreateFn>(dlsym(RTLD_NEXT, "pthread_create"));
    return real;
}

#endif

}  // namespace

#ifndef ORVO_CRASH_NO_THREAD_GUARD
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr,
                              void* (*routine)(void*), void* arg) {
    const PthreadCreateFn real = RealPthreadCreate();
    if (!real) return EAGAIN;
    if (!g_guardNewThreads.load(std::memory_order_relaxed)) return real(thread, attr, routine, arg);
    auto* start = new (std::nothrow) ThreadStart{routine, arg};
    if (!start) return real(thread, attr, routine, arg);
    const int rc = real(thread, attr, GuardedThreadStart, start);
    if (rc != 0) delete start;
    return rc;
}
#endif

void InstallCrashHandlers() {
    // The first back-trace loads libgcc; later ones in a handler must not.
    void* warm[4];
    backtrace(warm, 4);
    EnsureCrashAltStack();
#ifndef ORVO_CRASH_NO_THREAD_GUARD
    RealPthreadCreate();  // looked up now, not on a thread's first start
    g_guardNewThreads.store(true);
#endif
    for (int signal : kSignals) {
        struct sigaction action {};
        action.sa_sigaction = OnSignal;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        struct sigaction previous {};
        sigaction(signal, &action, &previous);
        if (previous.sa_sigaction != OnSignal) g_previous[signal] = previous;
    }
    std::set_terminate(OnTerminate);
}

void WriteCrashArtifacts(int signal) {
    // A second fault while writing (or on another thread) adds nothing.
    if (g_inCapture.exchange(true)) return;
    if (!g_crashFolder[0]) return;
    mkdir(g_crashFolder, 0755);
    WriteDump(signal);
    CopyFileTo(g_crashKvlogPath, "session.kvlog");
    CopyFileTo(g_crashRlogPath, "session.rlog");
    if (g_crashPrevRlogPath[0]) {
        CopyFileTo(g_crashPrevRlogPath, "session_prev.rlog");
    } else {
        char stale[kCrashBufferBytes + 32];
        if (JoinCrashPath(stale, sizeof stale, "session_prev.rlog")) unlink(stale);
    }
    // The open replay's marker, this process's own, becomes the record's;
    // without one, an older record's marker must not name another's run log.
    char replayMarker[kCrashBufferBytes + 32];
    if (JoinCrashPath(replayMarker, sizeof replayMarker, "replay_path.txt") &&
        (!g_crashReplayMarkerPath[0] || rename(g_crashReplayMarkerPath, replayMarker) != 0))
        unlink(replayMarker);
    const size_t imageBytes = g_kvlogImageBytes.load();
    char path[kCrashBufferBytes + 32];
    if (g_crashKvlogPath[0] && imageBytes > 2 &&
        JoinCrashPath(path, sizeof path, "kvlog_path.txt")) {
        const int fd = CreateAlways(path);
        if (fd >= 0) {
            WriteAll(fd, g_kvlogImage, imageBytes);
            close(fd);
        }
    }
    if (!JoinCrashPath(path, sizeof path, "crash_info.txt")) return;
    const int fd = CreateAlways(path);
    if (fd < 0) return;
    WriteAll(fd, kCrashInfoText, kCrashInfoBytes);
    fsync(fd);
    close(fd);
}

std::wstring DecodeKvlogPathFile(const std::string& bytes) {
    const size_t total = std::min(bytes.size(), kKvlogPathFileMaxBytes);
    if (total <= 1) return {};
    size_t at = 0;
    if (static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xFE)
        at = 2;
    std::u16string units;
    for (; at + 1 < total; at += 2)
        units.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[at]) |
                                              (static_cast<unsigned char>(bytes[at + 1]) << 8)));
    // A cut or bad file must not carry a terminator into the path.
    const size_t nul = units.find(u'\0');
    if (nul != std::u16string::npos) units.resize(nul);
    return plat::Utf16ToWide(units);
}

namespace {

std::string ReadHead(const std::filesystem::path& file, size_t limit) {
    std::string bytes;
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return bytes;
    bytes.resize(limit);
    size_t got = 0;
    while (got < limit) {
        const ssize_t n = read(fd, bytes.data() + got, limit - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    close(fd);
    bytes.resize(got);
    return bytes;
}

}  // namespace

void RecoverCrashRecord(const std::wstring& crashFolder, const CrashPackageBuilder& buildPackage) {
    if (plat::MessageBox(LoadResString(45480), plat::MB_YESNO | plat::MB_ICONWARNING) !=
        plat::IDYES)
        return;
    namespace fs = std::filesystem;
    const fs::path folder = plat::ToPath(crashFolder);
    std::error_code ec;
    const fs::path dump = folder / "crash.dmp";
    const std::wstring dumpPath = fs::exists(dump, ec) ? plat::FromPath(dump) : std::wstring();
    const std::wstring kvlogCopy = plat::FromPath(folder / "session.kvlog");
    const std::wstring live =
        DecodeKvlogPathFile(ReadHead(folder / "kvlog_path.txt", kKvlogPathFileMaxBytes));
    const std::wstring kvlogPath = OrvoLogService::Instance().RecoverCrashKvlog(live, kvlogCopy);
    // From here on the record counts as handled, whatever the package does.
    fs::remove(folder / "crash_info.txt", ec);
    fs::remove(folder / "kvlog_path.txt", ec);
    const fs::path rlog = folder / "session.rlog";
    const std::wstring rlogPath = fs::exists(rlog, ec) ? plat::FromPath(rlog) : std::wstring();
    const std::wstring package = buildPackage ? buildPackage(dumpPath, kvlogPath, rlogPath) : L"";
    fs::remove(folder / "replay_path.txt", ec);
    if (!package.empty())
        plat::MessageBox(LoadResString(45482) + package + LoadResString(45483),
                         plat::MB_OK | plat::MB_ICONINFORMATION);
    else
        plat::MessageBox(LoadResString(45481) + crashFolder, plat::MB_OK | plat::MB_ICONERROR);
}
