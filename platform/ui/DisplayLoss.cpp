#include "platform/ui/DisplayLoss.h"

#include <pthread.h>
#include <unistd.h>

#include <X11/Xlib.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace plat {

namespace {

// Set on the UI thread before the handler is installed; never freed (the
// handler may run while the process exits).
std::function<void()>* g_onLost = nullptr;
pthread_t g_uiThread;
std::atomic<bool> g_lost{false};

// Xlib calls this when a connection breaks and ends the process when it
// returns, so it never returns while the loss is being handled.
int OnIoError(Display*) {
    if (!pthread_equal(pthread_self(), g_uiThread)) {
        // The UI thread meets the same loss on its own connection and
        // handles it; should it not come to that, the process ends all the
        // same.
        std::this_thread::sleep_for(std::chrono::seconds(30));
        _exit(1);
    }
    // A second broken connection met while the first loss is handled (the
    // handling itself made a window call): nothing more can be done.
    if (g_lost.exchange(true)) return 0;
    if (g_onLost && *g_onLost) (*g_onLost)();
    _exit(0);
}

}  // namespace

void OnDisplayLost(std::function<void()> onLost) {
    if (!g_onLost) g_onLost = new std::function<void()>;
    *g_onLost = std::move(onLost);
    g_uiThread = pthread_self();
    XSetIOErrorHandler(OnIoError);
}

}  // namespace plat
