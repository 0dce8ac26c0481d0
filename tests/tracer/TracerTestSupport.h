#pragma once
// A private world for each tracing test: its own XDG folders, its own
// configuration file and its own names of shared objects (removed at the
// end), and the process's tracing state opened afresh on them.
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "support/TestSupport.h"
#include "platform/SharedMemory.h"
#include "platform/Text.h"
#include "tracer/ChannelRing.h"
#include "tracer/CollectorLifetime.h"
#include "tracer/TraceChannel.h"
#include "tracer/TracingProcess.h"

namespace tracertest {

inline std::string UniqueTag() {
    static std::atomic<int> n{0};
    return "t" + std::to_string(getpid()) + "x" + std::to_string(n++);
}

class TracerWorld {
public:
    TracerWorld()
        : tag_("ORVO_SHM_TAG", UniqueTag()),
          config_("KVLOGHARBOR_CONFIG", (home_.root() / "KVLogHarbor.config").string()) {
        tracer::TracingProcess::Get().wallMs = nullptr;
        tracer::TracingProcess::Get().tickMs = nullptr;
        tracer::TracingProcess::Get().Reopen();
        tracer::SetCollectorHooks({});
    }
    ~TracerWorld() {
        tracer::TracingProcess::Get().wallMs = nullptr;
        tracer::TracingProcess::Get().tickMs = nullptr;
        plat::UnlinkTaggedSharedObjects();
    }
    const std::filesystem::path& root() const { return home_.root(); }
    std::filesystem::path ConfigPath() const { return home_.root() / "KVLogHarbor.config"; }

private:
    testsupport::IsolatedHome home_;
    testsupport::ScopedEnv tag_;
    testsupport::ScopedEnv config_;
};

// Milliseconds since the epoch of a local date and time.
inline int64_t LocalMs(int y, int mo, int d, int h = 12, int mi = 0, int s = 0, int ms = 0) {
    struct tm t {};
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_sec = s;
    t.tm_isdst = -1;
    return static_cast<int64_t>(mktime(&t)) * 1000 + ms;
}

// Stands in for the collector: attached to the channel as this (live)
// process, and reads the lines straight out of the ring.
class RingReader {
public:
    explicit RingReader(const std::wstring& channel, const std::wstring& logPath = L"") {
        ch_.Attach(logPath, static_cast<uint64_t>(getpid()), channel);
    }
    ~RingReader() { ch_.Detach(); }
    std::vector<std::wstring> Take() {
        std::vector<std::wstring> out;
        std::u16string line;
        while (ch_.Ring() && tracer::RingTakeOne(*ch_.Ring(), line))
            out.push_back(plat::Utf16ToWide(line));
        return out;
    }
    std::wstring Path() const {
        return ch_.Ring() ? plat::Utf16ToWide(tracer::SlotText(ch_.Ring()->currentPath))
                          : std::wstring();
    }
    tracer::TraceChannel& Channel() { return ch_; }

private:
    tracer::TraceChannel ch_;
};

// Runs `fn` in a child process; its result is the child's exit status.
inline int InChild(const std::function<int()>& fn) {
    const pid_t pid = fork();
    if (pid == 0) _exit(fn());
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

}  // namespace tracertest
