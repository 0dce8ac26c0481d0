// The trace collector. One runs per user session (an flock instance lock);
// it drains every enabled channel's ring into the channel's dated file until
// the tracing library tells it to quit (WM_COLLECTOR_QUIT on its message
// port) or the user closes it. With a display it shows its window (and a
// tray icon where there is a tray); without one it runs the same engine in
// a plain loop, so tracing never depends on a desktop.
#include <signal.h>
#include <unistd.h>

#include <wx/wx.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/InstanceLock.h"
#include "platform/Number.h"
#include "platform/ProcessMessages.h"
#include "platform/Prompt.h"
#include "platform/Text.h"
#include "platform/ui/WxPlatform.h"
#include "tracer/ChannelRing.h"
#include "tracer/HarborModel.h"
#include "tracer/ui/HarborFrame.h"

namespace {

const wchar_t* const kOneInstance = L"KVLogHarbor can only run one instance at time.";

struct Startup {
    bool quiet = false;
    plat::InstanceLock instance;
    plat::MessagePort port;
    tracer::HarborModel model;
    std::string mappingError;
};
Startup* g_startup = nullptr;

class HarborApp : public wxApp {
public:
    bool OnInit() override {
        plat::InstallWxPlatform();
        plat::ResetNumericLocale();
        Startup& s = *g_startup;
        if (!s.instance.Held()) {
            if (!s.quiet)
                plat::MessageBox(kOneInstance, plat::MB_OK | plat::MB_ICONWARNING, L"KVLogHarbor");
            return false;
        }
        if (!s.mappingError.empty())
            plat::MessageBox(plat::Utf8ToWide(s.mappingError), plat::MB_OK, L"CShareMem::Open");
        s.model.Start(static_cast<uint64_t>(getpid()));
        new tracer::HarborFrame(s.model, &s.port, s.quiet);
        return true;
    }
};

std::atomic<bool> g_stop{false};
void OnSignal(int) {
    g_stop = true;
}

// The engine without a window: same ticks, same exit.
int RunHeadless(Startup& s) {
    if (!s.instance.Held()) {
        if (!s.quiet) std::fprintf(stderr, "%ls\n", kOneInstance);
        return 0;
    }
    if (!s.mappingError.empty()) std::fprintf(stderr, "%s\n", s.mappingError.c_str());
    signal(SIGTERM, OnSignal);
    signal(SIGINT, OnSignal);
    s.model.Start(static_cast<uint64_t>(getpid()));
    int interval = 2000;
    uint64_t next = 0, now = 0;
    while (!g_stop) {
        plat::ProcessMessage m;
        if (s.port.Receive(m, 16)) {
            if (m.msg == tracer::WM_COLLECTOR_FLUSH) s.model.DrainAll();
            if (m.msg == tracer::WM_COLLECTOR_QUIT) break;
            continue;
        }
        now += 16;
        if (now >= next) {
            const auto r = s.model.Tick();
            if (r.nextIntervalMs > 0) interval = r.nextIntervalMs;
            next = now + static_cast<uint64_t>(interval);
        }
    }
    s.model.DrainAll();
    s.model.Save(nullptr);
    s.model.DetachAll();
    return 0;
}

}  // namespace

wxIMPLEMENT_APP_NO_MAIN(HarborApp);

int main(int argc, char** argv) {
    Startup s;
    g_startup = &s;
    s.quiet = tracer::IsQuietCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    if (s.instance.TryAcquire(tracer::kCollectorInstance)) {
        s.port.Open(tracer::kCollectorClass);
        s.model.OpenNameTable([&](const std::string& m) { s.mappingError = m; });
    }
    if (!s.instance.Held() && s.quiet) return 0;  // a second quiet start ends silently
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const bool hasDisplay = (display && *display) || (wayland && *wayland);
    if (!hasDisplay) return RunHeadless(s);
    return wxEntry(argc, argv);
}
