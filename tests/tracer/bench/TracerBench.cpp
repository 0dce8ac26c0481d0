// Lines per second and lines dropped for one and four writer threads over
// 10 seconds, with the collector's engine draining in this process every
// 16 ms as the collector does. A benchmark program, not a test:
//   tracer_bench [seconds]
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "platform/SharedMemory.h"
#include "tracer/KVTracer.h"
#include "tracer/TraceChannel.h"
#include "tracer/TracingProcess.h"

namespace {

// Every writer thread has its own tracer, but all tracers log to one file and a single channel is
// drained for them. A line counts as written when Trace returns nonzero and as dropped otherwise;
// nothing is retried, so the printed rate covers accepted lines only.
void Run(int writers, double seconds, const std::filesystem::path& dir) {
    const std::wstring log = (dir / ("bench" + std::to_string(writers) + ".txt")).wstring();
    std::vector<CKVTracer*> tracers;
    for (int i = 0; i < writers; ++i) {
        auto* t = new CKVTracer();
        t->Init(log.c_str(), 1);
        tracers.push_back(t);
    }
    tracer::TraceChannel ch;
    ch.Attach(log, static_cast<uint64_t>(getpid()), L"KVTDATA_TRACER");
    ch.active = true;
    std::atomic<bool> stop{false};
    std::atomic<long> written{0}, dropped{0};
    std::thread drain([&] {
        while (!stop) {
            ch.Drain();
            std::this_thread::sleep_for(std::chrono::milliseconds(16));
        }
        // Takes what was written during the last sleep; the writers have already ended when stop
        // is set.
        ch.Drain();
    });
    // One start time serves all writers, so they share a deadline and thread start-up counts in
    // the elapsed time.
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    // w is captured by value because the loop goes on changing it while the threads run.
    for (int w = 0; w < writers; ++w)
        threads.emplace_back([&, w] {
            long n = 0;
            while (std::chrono::steady_clock::now() - start <
                   std::chrono::duration<double>(seconds)) {
                const std::wstring text =
                    L"writer " + std::to_wstring(w) + L" line " + std::to_wstring(n++) + L"\n";
                if (tracers[w]->Trace(text.c_str()))
                    ++written;
                else
                    ++dropped;
            }
        });
    for (auto& t : threads) t.join();
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The drain thread must end before Detach, since it uses ch until it is joined.
    stop = true;
    drain.join();
    std::printf("%d writer(s): %.0f lines/s written, %ld dropped (%.1f s)\n", writers,
                static_cast<double>(written) / elapsed, dropped.load(), elapsed);
    ch.Detach();
    for (auto* t : tracers) delete t;
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
    const std::string tag = "bench" + std::to_string(getpid());
    // Set before Reopen so that the tracing state opens under this run's tag; the process id in
    // it, as in bench1234, keeps simultaneous runs apart.
    setenv("ORVO_SHM_TAG", tag.c_str(), 1);
    const auto dir = std::filesystem::temp_directory_path() / tag;
    std::filesystem::create_directories(dir);
    tracer::TracingProcess::Get().Reopen();
    Run(1, seconds, dir);
    Run(4, seconds, dir);
    plat::UnlinkTaggedSharedObjects();
    std::filesystem::remove_all(dir);
    return 0;
}
