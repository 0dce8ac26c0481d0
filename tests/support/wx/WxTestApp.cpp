#include "support/wx/WxTestApp.h"

#include <cstdlib>
#include <thread>

#include <wx/app.h>
#include <wx/init.h>

#include "platform/ui/WxPlatform.h"

namespace testsupport {

namespace {
class TestApp : public wxApp {
public:
    bool OnInit() override { return true; }
};
}  // namespace

bool StartWx() {
    static const bool started = [] {
        if (!std::getenv("DISPLAY")) return false;
        setenv("GDK_BACKEND", "x11", 0);
        wxApp::SetInstance(new TestApp());
        static int argc = 1;
        static char name[] = "tests";
        static char* argv[] = {name, nullptr};
        if (!wxEntryStart(argc, argv)) return false;
        if (!wxTheApp->CallOnInit()) return false;
        plat::InstallWxPlatform();
        return true;
    }();
    return started;
}

bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        wxTheApp->ProcessPendingEvents();
        wxTheApp->Yield(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace testsupport
