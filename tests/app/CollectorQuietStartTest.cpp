// The collector the program starts quietly ("/a") as its window comes up,
// on a bare X server of the test's own: the collector maps no window (none
// can be minimised without a window manager) and so never covers the 3D view
// nor takes the keys that the pointer over it would give it; Ctrl+S typed
// right after the start, with the pointer in the middle of the main window,
// reaches the main window (its save dialog opens).
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <wx/uiaction.h>

#include "PrivateDisplay.h"
#include "StartProgram.h"
#include "platform/SharedMemory.h"
#include "support/TestSupport.h"
#include "support/wx/WxTestApp.h"

// After gtest and wx: Xlib's macros would break their headers.
#include "support/XWindows.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using apptest::kHangGuard;

// The collector this test's program started (our tag in its environment), or 0.
pid_t CollectorOf(const std::string& shmTag) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        if (testsupport::ReadBytes(e.path() / "cmdline").find("KVLogHarbor_x64") ==
            std::string::npos)
            continue;
        if (testsupport::ReadBytes(e.path() / "environ").find("ORVO_SHM_TAG=" + shmTag + '\0') !=
            std::string::npos)
            return static_cast<pid_t>(std::stoi(name));
    }
    return 0;
}

// A trace file (UTF-16LE) under `root` that holds `ascii`: the collector has
// drained the program's channel, so its window and its loop are up.
bool TraceHolds(const fs::path& root, const std::string& ascii) {
    std::string wide;
    for (char c : ascii) wide += {c, '\0'};
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(root, ec))
        if (e.path().extension() == ".kvlog" &&
            testsupport::ReadBytes(e.path()).find(wide) != std::string::npos)
            return true;
    return false;
}

template <typename F>
bool WaitFor(F done, std::chrono::seconds timeout) {
    const auto end = Clock::now() + timeout;
    while (!done()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

class CollectorQuietStart : public ::testing::Test {
protected:
    void SetUp() override {
        // Real keys: a display of this test alone, with no window manager,
        // which the toolkit can be given only before it starts.
        if (wxTheApp) GTEST_SKIP() << "needs a process of its own, as ctest runs it";
        if (!apptest::UsePrivateDisplay()) ORVO_SKIP_UNLESS_REQUIRED("no display of its own");
        if (!testsupport::StartWx()) ORVO_SKIP_UNLESS_REQUIRED("no display");
        display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
    }
    void TearDown() override {
        if (program > 0) {
            kill(program, SIGKILL);
            waitpid(program, nullptr, 0);
        }
        apptest::EndCollectorsTagged(shmTagValue);
        plat::UnlinkTaggedSharedObjects();
        if (display) XCloseDisplay(display);
    }
    // The mapped windows of `pid` (tips and menus left out), bottom first.
    std::vector<testsupport::XTopWindow> Shown(pid_t pid) {
        std::vector<testsupport::XTopWindow> shown;
        for (const testsupport::XTopWindow& w : testsupport::XTopWindowsOf(display, pid))
            if (w.viewable && !w.popup) shown.push_back(w);
        return shown;
    }
    // Closes the program's windows as an operator would (a box it raises
    // first) until it has ended; its exit code, or -1 when it has not ended
    // by the hang guard.
    int Close() {
        const auto end = Clock::now() + kHangGuard;
        while (Clock::now() < end) {
            int status = 0;
            if (waitpid(program, &status, WNOHANG) == program) {
                program = 0;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            const std::vector<testsupport::XTopWindow> shown = Shown(program);
            if (!shown.empty()) testsupport::XSendDeleteWindow(display, shown.back().id);
            std::this_thread::sleep_for(300ms);
        }
        return -1;
    }

    testsupport::IsolatedHome home;
    testsupport::ScopedEnv lang{"LANG", "en_US.UTF-8"};
    // The program's trace channel and its collector apart from other runs.
    const std::string shmTagValue = "q" + std::to_string(getpid());
    testsupport::ScopedEnv shmTag{"ORVO_SHM_TAG", shmTagValue};
    Display* display = nullptr;
    pid_t program = 0;
};

TEST_F(CollectorQuietStart, MapsNoWindowAndLeavesTheKeysToTheMainWindow) {
    program = apptest::StartProgram({});
    ASSERT_GT(program, 0);
    testsupport::XTopWindow frame;
    ASSERT_TRUE(WaitFor(
        [&] {
            for (const testsupport::XTopWindow& w : Shown(program))
                if (w.width > 200) frame = w;
            return frame.id != 0;
        },
        kHangGuard))
        << "the main window was never mapped";
    pid_t collector = 0;
    ASSERT_TRUE(WaitFor([&] { return (collector = CollectorOf(shmTagValue)) > 0; }, kHangGuard))
        << "the program started no collector";
    ASSERT_TRUE(WaitFor([&] { return TraceHolds(home.root(), "act=AppStart"); }, kHangGuard))
        << "the collector never drained the program's start";

    const std::vector<testsupport::XTopWindow> collectorWindows = Shown(collector);
    EXPECT_TRUE(collectorWindows.empty())
        << "the collector mapped \"" << collectorWindows.front().name << "\" at "
        << collectorWindows.front().x << "," << collectorWindows.front().y << " "
        << collectorWindows.front().width << "x" << collectorWindows.front().height;
    if (const char* dir = std::getenv("ORVO_SCREENSHOT_DIR"))
        testsupport::RunCommand(std::string("import -window root ") + dir +
                                "/program_after_start.png");

    // The pointer where the collector's window would sit, Ctrl+S typed.
    wxUIActionSimulator sim;
    sim.MouseMove(frame.x + frame.width / 2, frame.y + frame.height / 2);
    sim.Char('s', wxMOD_CONTROL);
    EXPECT_TRUE(WaitFor([&] { return Shown(program).size() > 1; }, kHangGuard))
        << "Ctrl+S did not reach the main window: no save dialog";
    EXPECT_TRUE(Shown(collector).empty());
    EXPECT_EQ(Close(), 0);
}

}  // namespace
