// What the timing programs need to drive the run model without a window:
// settings that name the controller, a sleeper that takes the fixed pauses
// out, and a loop that stands in for the run's UI thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "job/Clock.h"
#include "job/RunServices.h"
#include "platform/Messages.h"

namespace bench {

struct Settings : IRunSettings {
    RunConnectionSettings c;
    RunConnectionSettings Connection() override { return c; }
    double PartSafeZmm() override { return 0; }
};

struct NoSleep : ISleeper {
    void SleepMs(int) override {}
};

// The run's UI thread: posted messages run here.
struct Loop {
    std::mutex m;
    std::condition_variable cv;
    std::deque<std::function<void()>> q;
    Loop() {
        plat::SetDispatcher([this](std::function<void()> f) {
            {
                std::lock_guard<std::mutex> l(m);
                q.push_back(std::move(f));
            }
            cv.notify_one();
        });
    }
    ~Loop() { plat::SetDispatcher(nullptr); }
    void RunUntil(const std::function<bool()>& done) {
        while (!done()) {
            std::function<void()> f;
            {
                std::unique_lock<std::mutex> l(m);
                cv.wait_for(l, std::chrono::milliseconds(100), [&] { return !q.empty(); });
                if (q.empty()) continue;
                f = std::move(q.front());
                q.pop_front();
            }
            f();
        }
    }
};

}  // namespace bench
