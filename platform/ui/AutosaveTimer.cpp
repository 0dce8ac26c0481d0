/*
 * Hides a wxTimer behind Impl so that the header needs no wx: each tick runs the caller's
 * callback, and the other calls go straight to the timer.
 */
#include "platform/ui/AutosaveTimer.h"

#include <wx/timer.h>

namespace plat {

class AutosaveTimer::Impl : public wxTimer {
public:
    explicit Impl(std::function<void()> fn) : fn_(std::move(fn)) {}
    void Notify() override {
        // Calling an empty std::function would throw, so without a callback a tick does nothing.
        if (fn_) fn_();
    }

private:
    std::function<void()> fn_;
};

AutosaveTimer::AutosaveTimer(std::function<void()> onTick)
    : impl_(std::make_unique<Impl>(std::move(onTick))) {}

AutosaveTimer::~AutosaveTimer() {
    impl_->Stop();
}

void AutosaveTimer::Start(int intervalMs) {
    impl_->Start(intervalMs);
}

void AutosaveTimer::Stop() {
    impl_->Stop();
}

bool AutosaveTimer::IsRunning() const {
    return impl_->IsRunning();
}

int AutosaveTimer::IntervalMs() const {
    return impl_->GetInterval();
}

}  // namespace plat
