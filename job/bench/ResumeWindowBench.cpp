// resume_window_bench: how long a finished region stays unrecorded. Runs a
// folder of one layer of small regions headless through the run model
// against an in-process fake controller, with the run's journal written as
// the program writes it, and measures for every region the time from the
// controller's END reply to the moment the new resume checkpoint is in
// place (renamed over the old one, seen through inotify). A kill inside
// that window sends the finished region again on resume.
//
//   resume_window_bench [--regions N] [--folder SCRATCH]
//
// Run it once on a quiet machine and once with every core busy (for
// example under `stress-ng --cpu $(nproc)`); it prints the median and the
// worst window.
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
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "FakeController.h"
#include "HeadlessRun.h"
#include "job/PathDataSource.h"
#include "job/RunModel.h"
#include "log/OrvoLogService.h"
#include "platform/Messages.h"
#include "platform/Number.h"
#include "platform/Paths.h"
#include "platform/Prompt.h"
#include "platform/System.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

using bench::Loop;
using bench::NoSleep;
using bench::Settings;

void Write(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}

// One main layer of `regions` regions, each a small DXF file.
void MakeFolder(const fs::path& folder, int regions) {
    fs::remove_all(folder);
    fs::create_directories(folder);
    std::string files;
    for (int r = 1; r <= regions; ++r) {
        const std::string name = plat::CFormat("layer_001_pass_1_region_%03d.dxf", r);
        files += plat::CFormat(
            "%s    {\"filename\": \"%s\", \"layer\": 1, \"pass\": 1, \"region\": %d, "
            "\"depth_mm\": -0.1, \"cx_world_mm\": %d.0, \"cy_world_mm\": 0.0, "
            "\"eff_cx_world_mm\": %d.0, \"eff_cy_world_mm\": 0.0, \"scan_w_mm\": 5.0, "
            "\"scan_h_mm\": 5.0, \"pen_no\": 1}",
            r > 1 ? ",\n" : "", name.c_str(), r, r, r);
        Write(folder / name,
              "0\nSECTION\n2\nENTITIES\n0\nLINE\n8\n0\n10\n0.0\n20\n0.0\n11\n1.0\n21\n1.0\n"
              "0\nENDSEC\n0\nEOF\n");
    }
    Write(folder / "engraving_meta.json",
          "{\n  \"engraving\": {\n    \"z_mode\": \"Z_STAGE\",\n    \"layer_order\": "
          "\"top_down\",\n    \"n_layers\": 1,\n    \"hatch_count\": 1\n  },\n  \"files\": [\n" +
              files + "\n  ]\n}\n");
}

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
    int regions = 16;
    fs::path scratch = fs::temp_directory_path() / "resume_window_bench";
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--regions") && i + 1 < argc)
            regions = std::max(1, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--folder") && i + 1 < argc)
            scratch = argv[++i];
    }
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
    MakeFolder(folder, regions);
    Loop loop;
    NoSleep sleep;
    Settings settings;
    jobtest::FakeController fake(false);
    settings.c.port = fake.Port();
    RunModelInit init;
    init.folder = WithTrailingSeparator(folder.wstring());
    init.layerCount = 1;
    init.passCount = 1;
    init.settings = &settings;
    init.sleeper = &sleep;
    init.drainWindowMs = 5;
    RunModel m(std::move(init));
    m.Setup();
    m.markMode = 1;
    CheckpointWatch watch(folder);
    m.OnStart();
    loop.RunUntil([&] { return m.RunsDone() + m.RunsEnded() > 0; });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));

    std::vector<Clock::time_point> ends;
    const std::vector<std::string> lines = fake.Lines();
    const std::vector<Clock::time_point> times = fake.LineTimes();
    for (size_t k = 0; k < lines.size() && k < times.size(); ++k)
        if (lines[k] == "END[]") ends.push_back(times[k]);
    const std::vector<Clock::time_point> written = watch.Times();
    std::vector<double> ms;
    for (size_t k = 0; k < ends.size() && k < written.size(); ++k)
        ms.push_back(std::chrono::duration<double, std::milli>(written[k] - ends[k]).count());
    OrvoLogService::Instance().Shutdown();
    if (ms.empty() || ends.size() != written.size()) {
        std::printf("regions confirmed %zu, checkpoints seen %zu: no measurement\n", ends.size(),
                    written.size());
        return 1;
    }
    std::vector<double> sorted = ms;
    std::sort(sorted.begin(), sorted.end());
    std::printf("END reply -> checkpoint in place, %zu regions: median %.1f ms, worst %.1f ms\n",
                sorted.size(), sorted[sorted.size() / 2], sorted.back());
    std::printf("per region (ms):");
    for (double v : ms) std::printf(" %.1f", v);
    std::printf("\n");
    return 0;
}
