// resume_window_bench: how long a finished region stays unrecorded. Runs a
// folder of one layer of small regions headless through the run model
// against an in-process fake controller that answers every command at once,
// with the run's journal written as the program writes it, and times three
// instants of every region's END reply on one steady clock:
//
//   sent    the fake controller took the END line and sends its reply
//           (stamped just before its send: the reply leaves right after);
//   read    the run's receive that brought the reply returned (the run's
//           own stamp, RunModel::ReplyCheckpointTimings);
//   placed  the rename that put the new checkpoint in place returned (ditto).
//
// "read -> placed" is the run's own work after the reply; "sent -> placed"
// adds the run's wait for a CPU to wake up to the reply and is the window in
// which a kill sends a confirmed region again on resume. With --watch, a
// third thread sees the rename through inotify ("sent -> seen", what earlier
// versions of this program printed, with its own wake-up on top); off by
// default, as its wake-up is done inside the run's rename and lengthens
// "read -> placed" by as much, a cost the program does not have.
//
// The run waits for each END reply at real-time priority where the system
// allows it; the first line printed says whether it does.
//
//   resume_window_bench [--regions N] [--folder SCRATCH] [--watch]
//
// Run it on a quiet machine and with every core busy (for example beside
// `stress-ng --cpu $(nproc)`, at the same priority), several times each; it
// prints the median, the 99th percentile and the worst of each span.
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "FakeController.h"
#include "HeadlessRun.h"
#include "RegionRun.h"
#include "job/PathDataSource.h"
#include "job/RunModel.h"
#include "log/OrvoLogService.h"
#include "platform/Messages.h"
#include "platform/Paths.h"
#include "platform/Prompt.h"
#include "platform/RealTime.h"
#include "platform/System.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

using bench::Loop;
using bench::NoSleep;
using bench::Settings;

// Times at which a new checkpoint was renamed into `folder`.
class CheckpointWatch {
public:
    explicit CheckpointWatch(const fs::path& folder) {
        fd_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        if (fd_ >= 0) ::inotify_add_watch(fd_, folder.c_str(), IN_MOVED_TO);
        thread_ = std::thread([this] { Watch(); });
    }
    ~CheckpointWatch() {
        stop_ = true;
        thread_.join();
        if (fd_ >= 0) ::close(fd_);
    }
    std::vector<Clock::time_point> Times() {
        std::lock_guard<std::mutex> lock(mutex_);
        return times_;
    }

private:
    void Watch() {
        // The watch wakes on the event and asks to be run at once, as the
        // run's worker does: what it measures is the run's delay, not its own.
        plat::PreferPromptWakeUp();
        alignas(inotify_event) char buffer[4096];
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (fd_ < 0 || ::poll(&p, 1, 50) <= 0) continue;
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            const Clock::time_point now = Clock::now();
            if (n <= 0) continue;
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
                if (e->len > 0 && std::strcmp(e->name, "mfg_resume.json") == 0) {
                    std::lock_guard<std::mutex> lock(mutex_);
                    times_.push_back(now);
                }
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            }
        }
    }

    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<Clock::time_point> times_;
    std::thread thread_;
};

}  // namespace

int main(int argc, char** argv) {
    int regions = 100;
    bool watchRenames = false;
    fs::path scratch = fs::temp_directory_path() / "resume_window_bench";
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--regions") && i + 1 < argc)
            regions = std::max(1, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--folder") && i + 1 < argc)
            scratch = argv[++i];
        else if (!std::strcmp(argv[i], "--watch"))
            watchRenames = true;
    }
    bool realTime = false;
    std::thread([&] { realTime = plat::PreferRealTime(); }).join();
    std::printf("END reply awaited at %s priority\n", realTime ? "real-time" : "normal");
    fs::create_directories(scratch);
    // The journal as the program keeps it: every run and tape record is
    // appended and flushed.
    ::setenv("XDG_DATA_HOME", (scratch / "data").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (scratch / "state").c_str(), 1);
    OrvoLogService::Instance().SetJournalOverridePath(plat::FromPath(scratch / "bench.rlog"));
    OrvoLogService::Instance().BindTracer(plat::FromPath(scratch / "no-tracer"));
    plat::SetPromptAnswerer([](const plat::PromptRequest& r) {
        return (r.flags & plat::MB_TYPEMASK) == plat::MB_YESNO ? plat::IDYES : plat::IDOK;
    });

    const fs::path folder = scratch / "job";
    jobtest::MakeRegionFolder(folder, regions, jobtest::RegionDrawing::Line);
    Loop loop;
    NoSleep sleep;
    Settings settings;
    jobtest::FakeController fake(false);
    settings.c.port = fake.Port();
    RunModel m(jobtest::RegionRunInit(folder, &settings, &sleep, 5));
    m.Setup();
    m.markMode = 1;
    std::optional<CheckpointWatch> watch;
    if (watchRenames) watch.emplace(folder);
    m.OnStart();
    loop.RunUntil([&] { return m.RunsDone() + m.RunsEnded() > 0; });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));

    std::vector<Clock::time_point> sent;
    const std::vector<std::string> lines = fake.Lines();
    const std::vector<Clock::time_point> times = fake.LineTimes();
    for (size_t k = 0; k < lines.size() && k < times.size(); ++k)
        if (lines[k] == "END[]") sent.push_back(times[k]);
    const std::vector<Clock::time_point> seen =
        watch ? watch->Times() : std::vector<Clock::time_point>();
    const std::vector<RunModel::ReplyCheckpointTiming> run = m.ReplyCheckpointTimings();
    OrvoLogService::Instance().Shutdown();
    if (run.empty() || sent.size() != run.size() || (watch && seen.size() != run.size())) {
        std::printf("replies sent %zu, read and placed %zu, seen %zu: no measurement\n",
                    sent.size(), run.size(), seen.size());
        return 1;
    }
    auto ms = [](Clock::time_point from, Clock::time_point to) {
        return std::chrono::duration<double, std::milli>(to - from).count();
    };
    std::vector<double> readToPlaced, sentToRead, sentToPlaced, sentToSeen;
    for (size_t k = 0; k < run.size(); ++k) {
        readToPlaced.push_back(ms(run[k].replyRead, run[k].checkpointPlaced));
        sentToRead.push_back(ms(sent[k], run[k].replyRead));
        sentToPlaced.push_back(ms(sent[k], run[k].checkpointPlaced));
        if (watch) sentToSeen.push_back(ms(sent[k], seen[k]));
    }
    auto report = [](const char* what, std::vector<double> v) {
        std::sort(v.begin(), v.end());
        const size_t p99 = std::min(v.size() - 1, (v.size() * 99 + 99) / 100 - 1);
        std::printf("  %-16s median %7.3f ms   p99 %7.3f ms   worst %7.3f ms\n", what,
                    v[v.size() / 2], v[p99], v.back());
    };
    std::printf("END reply -> checkpoint in place, %zu regions:\n", run.size());
    report("read -> placed", readToPlaced);
    report("sent -> read", sentToRead);
    report("sent -> placed", sentToPlaced);
    if (watch) report("sent -> seen", sentToSeen);
    return 0;
}
