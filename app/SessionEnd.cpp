#include "app/SessionEnd.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <optional>
#include <thread>
#include <utility>

#include <wx/modalhook.h>

#include "app/MainFrame.h"
#include "log/OrvoLogService.h"
#include "platform/Number.h"
#include "replay/state/ReplayState.h"

namespace {

// Written once before the handlers are installed, read by them afterwards.
int g_pipe[2] = {-1, -1};

void OnEndSignal(int signal) {
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    // A full pipe already holds a signal: nothing is lost by dropping this one.
    [[maybe_unused]] const ssize_t n = write(g_pipe[1], &number, 1);
    errno = saved;
}

// What the watcher thread needs; never freed, so a thread that is still
// waiting while the process exits never reads a destroyed object.
struct Watch {
    UiPost post;
    std::function<void(int)> onEnd;
    std::chrono::milliseconds grace;
    // How far the UI thread has got with the end (EndStage).
    std::atomic<int> stage{0};
};

enum EndStage : int { kNotTaken = 0, kTaken = 1, kHandled = 2, kNeverReached = 3 };

// Waits until the UI thread has got as far as `want`; false once `limit`
// has passed (none: no limit).
bool AwaitStage(const Watch& watch, int want, std::optional<std::chrono::milliseconds> limit) {
    const auto end = std::chrono::steady_clock::now() + limit.value_or(std::chrono::milliseconds{});
    while (watch.stage.load() < want) {
        if (limit && std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

void WatchLoop(Watch* watch) {
    unsigned char number = 0;
    for (;;) {
        const ssize_t n = read(g_pipe[0], &number, 1);
        if (n == 1) break;
        if (n < 0 && errno == EINTR) continue;
        return;  // the pipe is gone: nothing more to watch
    }
    const int signal = number;
    watch->post([watch, signal] {
        watch->stage = kTaken;
        watch->onEnd(signal);
        watch->stage = kHandled;
    });
    // The UI thread ends the process well before this; a later signal
    // changes nothing (the copies are being written). A UI thread that does
    // not take the end up within the grace never will (a computation holds
    // it, or a hang). One that has taken it up writes the copies at the pace
    // the machine gives it, which on a loaded machine can be longer than
    // the grace: cut short, they would be lost, so they are waited for. The
    // ordinary close after them (the layout, the journal) has the grace
    // again.
    if (AwaitStage(*watch, kTaken, watch->grace) && AwaitStage(*watch, kHandled, std::nullopt))
        AwaitStage(*watch, kNeverReached, watch->grace);
    _exit(128 + signal);
}

class ModalCount : public wxModalDialogHook {
public:
    int open = 0;

protected:
    int Enter(wxDialog*) override {
        ++open;
        return wxID_NONE;
    }
    void Exit(wxDialog*) override { --open; }
};

ModalCount* g_modals = nullptr;  // UI thread only

}  // namespace

bool WatchSessionEnd(UiPost post, std::function<void(int signal)> onEnd,
                     std::chrono::milliseconds grace) {
    if (g_pipe[0] >= 0) return false;  // once per process
    if (pipe2(g_pipe, O_CLOEXEC) != 0) return false;
    // A handler never blocks on a pipe nobody reads.
    fcntl(g_pipe[1], F_SETFL, fcntl(g_pipe[1], F_GETFL) | O_NONBLOCK);
    if (!g_modals) {
        g_modals = new ModalCount;
        g_modals->Register();
    }
    auto* watch = new Watch{std::move(post), std::move(onEnd), grace};
    try {
        std::thread(WatchLoop, watch).detach();
    } catch (const std::system_error&) {
        return false;
    }
    struct sigaction action {};
    action.sa_handler = OnEndSignal;
    sigemptyset(&action.sa_mask);
    // Interrupted system calls of the toolkit and the kernel resume.
    action.sa_flags = SA_RESTART;
    return sigaction(SIGTERM, &action, nullptr) == 0 && sigaction(SIGHUP, &action, nullptr) == 0;
}

bool ModalDialogShown() {
    return g_modals && g_modals->open > 0;
}

void EndProgramSession(CMainFrame* frame, int signal) {
    OrvoLogService::Instance().Debug("App", "SessionEnd", L"工作階段結束",
                                     plat::CFormat("{\"signal\":%d}", signal).c_str());
    if (frame && !frame->IsBeingDeleted()) {
        frame->EndSession();
        // The usual way out (the layout kept, the journal closed), unless a
        // dialog, an import or a replayed step holds the program: that would
        // wait for an answer nobody gives, and the frame must not go from
        // under it.
        if (!ModalDialogShown() && frame->IsEnabled() && !g_replaySessionRunning.load()) {
            frame->Close(true);
            return;
        }
    }
    OrvoLogService::Instance().Shutdown();
    _exit(0);
}

int ReplayRunSessionEndCode(int signal) {
    return signal > 0 ? 128 + signal : 3;
}

void EndReplayRunSession(int signal) {
    OrvoLogService::Instance().Debug("App", "SessionEnd", L"工作階段結束",
                                     plat::CFormat("{\"signal\":%d,\"replay\":1}", signal).c_str());
    OrvoLogService::Instance().Shutdown();
    _exit(ReplayRunSessionEndCode(signal));
}

void EndProgramWithoutDisplay(CMainFrame* frame) {
    OrvoLogService::Instance().Debug("App", "DisplayLost", L"顯示器連線中斷，工作階段結束", "{}");
    if (frame && !frame->IsBeingDeleted()) frame->EndSession();
    OrvoLogService::Instance().Shutdown();
}
