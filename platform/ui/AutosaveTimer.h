#pragma once
// The timed autosave's clock: calls back on the UI thread at a fixed
// interval while started. What is saved, and where, is the caller's.
#include <functional>
#include <memory>

namespace plat {

class AutosaveTimer {
public:
    explicit AutosaveTimer(std::function<void()> onTick);
    ~AutosaveTimer();
    AutosaveTimer(const AutosaveTimer&) = delete;
    AutosaveTimer& operator=(const AutosaveTimer&) = delete;

    void Start(int intervalMs);
    void Stop();
    bool IsRunning() const;
    int IntervalMs() const;

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace plat
