#pragma once
// The UI thread of a job test: messages the run model posts queue here and
// run when the test pumps them.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "platform/Messages.h"

namespace jobtest {

class UiLoop {
public:
    UiLoop() {
        plat::SetDispatcher([this](std::function<void()> f) {
            if (onPost) onPost();
            {
                std::lock_guard<std::mutex> lock(m_);
                q_.push_back(std::move(f));
            }
            cv_.notify_one();
        });
    }
    ~UiLoop() {
        Drain();
        plat::SetDispatcher(nullptr);
    }
    // Runs posted messages until `done` holds; false after two minutes. A
    // bound in time, not in wake-ups: a busy run posts many messages, and
    // each wakes the loop early.
    bool PumpUntil(const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (std::chrono::steady_clock::now() < end) {
            Drain();
            if (done()) return true;
            std::unique_lock<std::mutex> lock(m_);
            cv_.wait_for(lock, std::chrono::milliseconds(50), [&] { return !q_.empty(); });
        }
        Drain();
        return done();
    }
    // Runs on the posting thread as each message is posted, before it
    // queues: what the disk holds at that instant. Set it before the run.
    std::function<void()> onPost;

    void Drain() {
        for (;;) {
            std::function<void()> f;
            {
                std::lock_guard<std::mutex> lock(m_);
                if (q_.empty()) return;
                f = std::move(q_.front());
                q_.pop_front();
            }
            f();
        }
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> q_;
};

}  // namespace jobtest
