/*
 * Keeps the percent, status text and cancel flag of a running load and shows them through a view
 * built by an installed factory. RunWhilePumping puts the work on a second thread while the
 * calling thread pumps the view; setters called by the worker only store their values, and the
 * next pump draws them. A confirmed cancel travels back as the false result of PumpMessages.
 */
#include "document/LoadProgress.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <system_error>
#include <utility>

#include "log/ResString.h"
#include "platform/Prompt.h"
#include "platform/WinFormat.h"

namespace {

// Built on first use, so a factory can be installed even during static initialisation.
LoadProgressViewFactory& LoadProgressFactorySlot() {
    static LoadProgressViewFactory factory;
    return factory;
}

}  // namespace

void SetLoadProgressViewFactory(LoadProgressViewFactory factory) {
    LoadProgressFactorySlot() = std::move(factory);
}

LoadProgress::LoadProgress(std::wstring fileName, std::wstring cancelText)
    : fileName_(std::move(fileName)),
      cancelText_(std::move(cancelText)),
      owner_(std::this_thread::get_id()) {}

LoadProgress::~LoadProgress() {
    Close();
}

void LoadProgress::Open() {
    if (open_.load()) return;
    // The opening thread becomes the owner, even if another one constructed the object; only the
    // owner touches the view.
    owner_ = std::this_thread::get_id();
    {
        std::lock_guard<std::mutex> lock(statusMutex_);
        status_ = LoadResString(45493);
    }
    percent_.store(0);
    // Set before the view is made, because the setters ignore calls while this is false.
    open_.store(true);
    if (const LoadProgressViewFactory& factory = LoadProgressFactorySlot()) view_ = factory(*this);
    RefreshView();
}

void LoadProgress::Close() {
    open_.store(false);
    view_.reset();
}

std::wstring LoadProgress::Title() const {
    if (!title_.empty()) return title_;
    if (fileName_.empty()) return LoadResString(45491);
    return plat::FormatWin(LoadResString(45492), fileName_.c_str());
}

std::wstring LoadProgress::Status() const {
    std::lock_guard<std::mutex> lock(statusMutex_);
    return status_;
}

std::wstring LoadProgress::CancelButtonText() {
    return LoadResString(44158);
}

void LoadProgress::SetProgress(int32_t percent) {
    if (!open_.load()) return;
    percent_.store(std::clamp(percent, 0, 100));
    if (OnOwnerThread()) RefreshView();
}

void LoadProgress::SetStatus(const std::wstring& text) {
    if (!open_.load()) return;
    {
        // The lock ends before the refresh: a view that reads Status() while painting would
        // otherwise lock the same mutex twice.
        std::lock_guard<std::mutex> lock(statusMutex_);
        status_ = text;
    }
    if (OnOwnerThread()) RefreshView();
}

void LoadProgress::SetStatus(uint32_t stringId) {
    SetStatus(std::wstring(LoadResString(stringId)));
}

bool LoadProgress::PumpMessages() {
    if (view_ && OnOwnerThread()) {
        view_->Refresh();
        view_->Pump();
    }
    return !cancelled_.load();
}

bool LoadProgress::OnCancel() {
    // Once confirmed, a further cancel is accepted without asking again.
    if (cancelled_.load()) return true;
    const std::wstring question = cancelText_.empty() ? LoadResString(45494) : cancelText_;
    if (plat::MessageBox(question, plat::MB_YESNO | plat::MB_ICONQUESTION) != plat::IDYES)
        return false;
    cancelled_.store(true);
    if (open_.load()) {
        std::lock_guard<std::mutex> lock(statusMutex_);
        status_ = LoadResString(45495);
    }
    RefreshView();
    return true;
}

void LoadProgress::RefreshView() {
    if (view_ && OnOwnerThread()) view_->Refresh();
}

void RunWhilePumping(LoadProgress& progress, const std::function<void()>& work) {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    std::thread worker;
    try {
        worker = std::thread([&] {
            work();
            // Changing done under the mutex keeps the wake-up from falling between the waiter's
            // check and its sleep.
            std::lock_guard<std::mutex> lock(mutex);
            done = true;
            ended.notify_one();
        });
    } catch (const std::system_error&) {
        work();  // no thread to be had: run here, without pumping
        return;
    }
    // Joined on every way out, also when a message handler throws.
    struct JoinOnExit {
        std::thread& thread;
        // Destroying a joinable std::thread ends the program, and the worker still uses this
        // function's locals.
        ~JoinOnExit() {
            if (thread.joinable()) thread.join();
        }
    } joinOnExit{worker};
    for (;;) {
        // The result is not used: a cancel doesn't end this loop, the work has to notice it and
        // return.
        progress.PumpMessages();
        std::unique_lock<std::mutex> lock(mutex);
        // True as soon as done is set, even before the wait began; after 25 ms without it, the
        // loop pumps again.
        if (ended.wait_for(lock, std::chrono::milliseconds(25), [&] { return done; })) break;
    }
    worker.join();
    progress.PumpMessages();  // paint what the worker left
}
