#pragma once
// The run's Cancel as the kernel's break. Included only by the files that
// hand a progress range to a kernel algorithm: it brings in the kernel's
// progress headers.

#include <Message_ProgressIndicator.hxx>
#include <Message_ProgressScope.hxx>

#include <atomic>

// Shows nothing; the kernel asks it between its steps whether to stop, so a
// section of a large free-form part cancelled meanwhile stops at the next
// step instead of running to its end.
class KernelCancelBreak : public Message_ProgressIndicator {
public:
    explicit KernelCancelBreak(const std::atomic<bool>* cancel) : cancel_(cancel) {}
    Standard_Boolean UserBreak() override {
        return cancel_ != nullptr && cancel_->load(std::memory_order_relaxed);
    }
    void Show(const Message_ProgressScope&, const Standard_Boolean) override {}

private:
    const std::atomic<bool>* cancel_;
};
