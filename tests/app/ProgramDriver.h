#pragma once
// Drives the built program from outside as an operator would: real clicks
// and keys (xdotool) on an X server of the test's own, where the program's
// map of its screen (ORVO_CONTROL_MAP) says its tabs, buttons, fields, rows
// and boxes are. The ribbon, the pane tabs and the property grids draw
// their items themselves, so the window system knows nothing of them; the
// map names them. Every wait is bounded, and all of them end before the
// test's own deadline, so a test ends its programs before CTest would kill
// it.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "StartProgram.h"
#include "log/ResString.h"
#include "platform/Paths.h"
#include "platform/SharedMemory.h"
#include "platform/Text.h"
#include "support/TestSupport.h"

// After gtest: Xlib's macros (None, Bool, Status) would break its headers.
#include "support/XWindows.h"

extern char** environ;

namespace apptest {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A string's text up to its first field, as UTF-8.
inline std::string Lead(uint32_t id) {
    const std::wstring text = LoadResString(id);
    return plat::WideToUtf8(text.substr(0, text.find(L'%')));
}

// One item of the program's map of its screen.
struct ScreenItem {
    std::string kind, window, name, value;
    int x = 0, y = 0, width = 0, height = 0;
    bool On() const { return value.rfind("on", 0) == 0; }
};

inline std::string UnescapeMapText(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size() && (s[i + 1] == 'n' || s[i + 1] == 't')) {
            out += s[i + 1] == 'n' ? '\n' : '\t';
            ++i;
        } else {
            out += s[i];
        }
    }
    return out;
}

inline std::vector<ScreenItem> ParseScreenMap(const std::string& text) {
    std::vector<ScreenItem> items;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> f;
        size_t from = 0;
        for (size_t tab; (tab = line.find('\t', from)) != std::string::npos; from = tab + 1)
            f.push_back(line.substr(from, tab - from));
        f.push_back(line.substr(from));
        if (f.size() != 8) continue;
        ScreenItem it{f[0], UnescapeMapText(f[1]), UnescapeMapText(f[2]), UnescapeMapText(f[3])};
        it.x = std::atoi(f[4].c_str());
        it.y = std::atoi(f[5].c_str());
        it.width = std::atoi(f[6].c_str());
        it.height = std::atoi(f[7].c_str());
        items.push_back(it);
    }
    return items;
}

// Starts a command with the test's environment and waits for it, at most
// `timeout` (then it is killed); its exit code, or -1.
inline int RunTool(const std::vector<std::string>& args, std::chrono::seconds timeout = 30s) {
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&files, 3);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &files, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    if (rc != 0) return -1;
    const auto end = Clock::now() + timeout;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) != pid) {
        if (Clock::now() >= end) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            return -1;
        }
        std::this_thread::sleep_for(10ms);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A test that drives the program: its own display and home, the program
// started and ended, and the waits, clicks and keys of an operator.
class ProgramDriver : public ::testing::Test {
protected:
    void SetUp() override {
        display_ = StartOwnDisplay(server_);
        if (display_.empty()) ORVO_SKIP_UNLESS_REQUIRED("no X server (Xvfb) to start");
        displayEnv_.emplace("DISPLAY", display_);
        x_ = XOpenDisplay(display_.c_str());
        ASSERT_NE(x_, nullptr) << "cannot open " << display_;
        XSetErrorHandler(testsupport::XIgnoreErrors);
        // The program answers a ping to the root window (ProgramAnswered).
        XSelectInput(x_, DefaultRootWindow(x_), SubstructureNotifyMask);
        if (RunTool({"xdotool", "version"}) != 0)
            ORVO_SKIP_UNLESS_REQUIRED("no xdotool to type and click with");
        Prepare();
    }
    // A test's own set-up before its program starts (the program's stored
    // settings, a peer it talks to), once its display and tools are there.
    virtual void Prepare() {}
    // The program's stored settings, as it reads them when it starts.
    void WriteProfile(const std::string& text) const {
        testsupport::WriteBytes(plat::ConfigDir() / "OrvoVuveza" / "profile.ini", text);
    }
    void TearDown() override {
        if (HasFailure()) std::cerr << "screen map at the end:\n" << ReadScreenMap() << "\n";
        EndProgram();
        plat::UnlinkTaggedSharedObjects();
        if (x_) XCloseDisplay(x_);
        x_ = nullptr;
        if (server_ > 0) {
            kill(server_, SIGTERM);
            if (!WaitFor([&] { return waitpid(server_, nullptr, WNOHANG) == server_; }, 10s)) {
                kill(server_, SIGKILL);
                waitpid(server_, nullptr, 0);
            }
            server_ = 0;
        }
    }

    // The program on `args`, its main window up.
    void StartTheProgram(const std::vector<std::string>& args = {}) {
        std::error_code ec;
        std::filesystem::remove(mapPath_, ec);
        program_ = StartProgram(args);
        ASSERT_GT(program_, 0);
        ASSERT_TRUE(WaitForItem("tab", "檔案")) << "the main window never showed";
        frameTitle_ = Find("tab", "檔案").value_or(ScreenItem{}).window;
    }
    // Ends the program at once (SIGKILL), as a crash or a pulled plug would,
    // and the collectors it started.
    void EndProgram() {
        if (program_ > 0) {
            kill(program_, SIGKILL);
            waitpid(program_, nullptr, 0);
            program_ = 0;
        }
        EndCollectorsTagged(shmTagValue_);
    }

    // The program's map of its screen; empty before the first.
    std::string ReadScreenMap() const { return testsupport::ReadBytes(mapPath_); }
    std::vector<ScreenItem> Screen() const { return ParseScreenMap(ReadScreenMap()); }

    // The shown item of `kind` whose name starts with `name` (in `window`,
    // when given).
    std::optional<ScreenItem> Find(const std::string& kind, const std::string& name,
                                   const std::string& window = "") const {
        for (const ScreenItem& it : Screen())
            if (it.kind == kind && it.name.rfind(name, 0) == 0 &&
                (window.empty() || it.window == window))
                return it;
        return std::nullopt;
    }
    std::optional<ScreenItem> Box() const { return Find("box", ""); }
    // The value of the shown item, or "" while there is none.
    std::string ValueOf(const std::string& kind, const std::string& name) const {
        const auto it = Find(kind, name);
        return it ? it->value : std::string();
    }
    bool IsChecked(const std::string& name) const {
        return ValueOf("button", name).find("checked") != std::string::npos;
    }

    bool ProgramRuns() {
        if (program_ <= 0) return false;
        int status = 0;
        if (waitpid(program_, &status, WNOHANG) == program_) {
            program_ = 0;
            return false;
        }
        return true;
    }

    // Waits for `what`; false after `timeout`, when the program ended, or
    // when a message box came that nobody waits for (it is noted in
    // `unexpected_`).
    template <typename F>
    bool WaitFor(F what, std::chrono::seconds timeout, bool boxesExpected = true) {
        const auto end = std::min(Clock::now() + timeout, deadline_);
        while (!what()) {
            if (Clock::now() >= end) return false;
            if (program_ > 0 && !ProgramRuns()) {
                unexpected_ = "the program ended";
                return false;
            }
            if (!boxesExpected)
                if (const auto box = Box()) {
                    unexpected_ = "a question nobody expected: " + box->name;
                    asked_.push_back(box->name);
                    return false;
                }
            std::this_thread::sleep_for(100ms);
        }
        return true;
    }
    bool WaitForItem(const std::string& kind, const std::string& name,
                     std::chrono::seconds timeout = kHangGuard, const std::string& window = "") {
        return WaitFor([&] { return Find(kind, name, window).has_value(); }, timeout, false);
    }

    // The top-level X window of the program titled `title`, the topmost
    // (a box above its owner); 0 when none is shown.
    // A window without a title (GTK's chooser may have none): the topmost.
    Window XWindowTitled(const std::string& title) {
        Window found = 0;
        for (const testsupport::XTopWindow& t : testsupport::XTopWindowsOf(x_, program_))
            if (t.viewable && !t.popup && (title.empty() || t.name == title)) found = t.id;
        return found;
    }
    // A message box titled `caption`, shown over its owner; 0 once gone.
    Window XBoxWindow(const std::string& caption) {
        Window found = 0;
        for (const testsupport::XTopWindow& t : testsupport::XTopWindowsOf(x_, program_))
            if (t.viewable && !t.popup && t.transientFor && t.name == caption) found = t.id;
        return found;
    }
    // Keys go to the window that has the focus: with no window manager on
    // this display, the test gives it, as a click into the window would.
    void FocusWindow(const std::string& title) {
        if (const Window w = XWindowTitled(title)) {
            XRaiseWindow(x_, w);
            XSetInputFocus(x_, w, RevertToParent, CurrentTime);
            XSync(x_, False);
        }
    }

    // True once the program's window thread has taken every event sent to
    // it before the call: two pings in turn to its main window, each
    // answered by the toolkit only when the events queued before it were
    // handed to their windows (a click's selection then made). False when
    // the program ended, has no window up, or gave no answer before the
    // hang guard.
    bool ProgramAnswered(std::chrono::seconds guard = kHangGuard) {
        const Window w = XWindowTitled(frameTitle_);
        if (!w) return false;
        const Atom protocols = XInternAtom(x_, "WM_PROTOCOLS", False);
        const Atom ping = XInternAtom(x_, "_NET_WM_PING", False);
        const auto end = std::min(Clock::now() + guard, deadline_);
        for (int round = 0; round < 2; ++round) {
            const long token = ++pings_;
            XEvent ev{};
            ev.xclient.type = ClientMessage;
            ev.xclient.window = w;
            ev.xclient.message_type = protocols;
            ev.xclient.format = 32;
            ev.xclient.data.l[0] = static_cast<long>(ping);
            ev.xclient.data.l[1] = token;
            ev.xclient.data.l[2] = static_cast<long>(w);
            XSendEvent(x_, w, False, NoEventMask, &ev);
            XFlush(x_);
            for (bool answered = false; !answered;) {
                while (!answered && XPending(x_) > 0) {
                    XEvent in;
                    XNextEvent(x_, &in);
                    answered = in.type == ClientMessage && in.xclient.message_type == protocols &&
                               static_cast<Atom>(in.xclient.data.l[0]) == ping &&
                               in.xclient.data.l[1] == token;
                }
                if (answered) break;
                if (Clock::now() >= end || !ProgramRuns()) return false;
                std::this_thread::sleep_for(20ms);
            }
        }
        return true;
    }

    // A list (a popup window of the program: a choice's list, a button's
    // menu) is up.
    bool ListShown() {
        const auto windows = testsupport::XTopWindowsOf(x_, program_);
        return std::any_of(windows.begin(), windows.end(),
                           [](const testsupport::XTopWindow& t) { return t.viewable && t.popup; });
    }

    // An item taken from the list just opened: `key` moves to it and Return
    // chooses it. Keys sent before the list is up would go elsewhere: they
    // wait until it is shown and the program has taken what came before.
    // False when no list came.
    bool TakeFromOpenedList(const std::string& key) {
        if (!WaitFor([&] { return ListShown(); }, 60s, false) || !ProgramAnswered()) return false;
        std::this_thread::sleep_for(300ms);
        Keys(key);
        std::this_thread::sleep_for(300ms);
        Keys("Return");
        return true;
    }

    // The pointer rests at (x, y) of the screen.
    bool PointerAt(int x, int y) const {
        Window root = 0, child = 0;
        int rootX = -1, rootY = -1, winX = 0, winY = 0;
        unsigned int mask = 0;
        return XQueryPointer(x_, DefaultRootWindow(x_), &root, &child, &rootX, &rootY, &winX, &winY,
                             &mask) &&
               rootX == x && rootY == y;
    }
    // A click at (x, y), the pointer resting there first as a hand's does
    // (a tab ignored a click that came with the pointer's arrival); `held`
    // held down during the click ("ctrl" for a Ctrl-click).
    void ClickAt(const std::string& window, int x, int y, const char* button = "1",
                 const std::string& held = "") {
        FocusWindow(window);
        // xdotool's --sync waits for the pointer to leave the place it rests
        // at: a move to where it already is (a click again on the same item)
        // would wait until the tool is killed.
        if (!PointerAt(x, y)) {
            EXPECT_EQ(
                RunTool({"xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y)}),
                0);
        }
        std::this_thread::sleep_for(300ms);
        if (!held.empty()) {
            EXPECT_EQ(RunTool({"xdotool", "keydown", held}), 0);
        }
        EXPECT_EQ(RunTool({"xdotool", "click", button}), 0);
        if (!held.empty()) {
            EXPECT_EQ(RunTool({"xdotool", "keyup", held}), 0);
        }
    }
    // A button in its upper part: the ribbon's 執行 button is split, its
    // lower part opens its list.
    void ClickAt(const ScreenItem& it) {
        ClickAt(it.window, it.x + it.width / 2,
                it.y + (it.kind == "button" ? it.height / 4 : it.height / 2));
    }

    void Keys(const std::string& keys) { EXPECT_EQ(RunTool({"xdotool", "key", keys}), 0); }
    void Type(const std::string& text) {
        EXPECT_EQ(RunTool({"xdotool", "type", "--delay", "40", "--", text}, 120s), 0);
    }

    // Scrolls the grid holding row `name` until the row is in sight; the
    // row, or nothing.
    std::optional<ScreenItem> RowInSight(const std::string& name) {
        for (int turn = 0; turn < 30; ++turn) {
            const auto row = Find("row", name);
            if (!row) return std::nullopt;
            std::optional<ScreenItem> grid;
            for (const ScreenItem& g : Screen())
                if (g.kind == "grid" && g.window == row->window && row->x >= g.x &&
                    row->x < g.x + g.width)
                    grid = g;
            if (!grid || (row->y >= grid->y && row->y + row->height <= grid->y + grid->height))
                return row;
            // The wheel: up (4) for a row above the grid, down (5) below it.
            ClickAt(grid->window, grid->x + grid->width / 2, grid->y + grid->height / 2,
                    row->y < grid->y ? "4" : "5");
            std::this_thread::sleep_for(300ms);
        }
        return std::nullopt;
    }

    // Clicks the shown item `name` of `kind` once it is there and enabled.
    ::testing::AssertionResult Click(const std::string& kind, const std::string& name,
                                     std::chrono::seconds timeout = kHangGuard,
                                     const std::string& window = "") {
        std::optional<ScreenItem> it;
        if (!WaitFor(
                [&] {
                    it = Find(kind, name, window);
                    return it && (kind != "button" || it->On());
                },
                timeout, false))
            return ::testing::AssertionFailure()
                   << "no " << kind << " \"" << name << "\" to click " << unexpected_;
        if (kind == "row" && !(it = RowInSight(name)))
            return ::testing::AssertionFailure() << "the row " << name << " is out of sight";
        ClickAt(*it);
        return ::testing::AssertionSuccess();
    }

    // Clicks until `effect` shows: a click that comes while the program
    // still settles from the step before (a box just closed, a pane just
    // shown) may be lost, as an operator's would. A click counts as lost
    // once the program has taken it (ProgramAnswered) and the map still
    // shows no effect after a generous while; then it is clicked again.
    ::testing::AssertionResult ClickUntil(const std::string& kind, const std::string& name,
                                          const std::function<bool()>& effect,
                                          const std::string& window = "") {
        for (int attempt = 0; attempt < 6; ++attempt) {
            if (auto r = Click(kind, name, kHangGuard, window); !r) return r;
            if (WaitFor([&] { return effect() || ProgramAnswered(); }, kHangGuard, true) &&
                WaitFor(effect, 20s, true))
                return ::testing::AssertionSuccess();
            if (!unexpected_.empty() || !ProgramRuns()) break;
        }
        return ::testing::AssertionFailure()
               << "clicking " << kind << " \"" << name << "\" did nothing " << unexpected_;
    }
    bool WindowGone(const std::string& title) const { return !Find("window", title); }

    // A ribbon tab or a pane tab, clicked until it is the one shown.
    ::testing::AssertionResult ShowTab(const std::string& name) {
        for (int attempt = 0; attempt < 5; ++attempt) {
            if (auto r = Click("tab", name); !r) return r;
            if (WaitFor(
                    [&] {
                        const auto t = Find("tab", name);
                        return t && t->value == "active";
                    },
                    10s, false))
                return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << "the tab " << name << " did not open";
    }

    // A text typed into a field or a grid row's value (what was there
    // selected first and replaced), then `confirm` (Return, Tab).
    ::testing::AssertionResult Enter(const std::string& kind, const std::string& name,
                                     const std::string& text, const std::string& confirm,
                                     const std::string& window = "") {
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (auto r = Click(kind, name, kHangGuard, window); !r) return r;
            std::this_thread::sleep_for(500ms);
            Keys("ctrl+a");
            Type(text);
            Keys(confirm);
            if (WaitFor(
                    [&] {
                        const auto it = Find(kind, name, window);
                        return Box() || (it && it->value == text);
                    },
                    10s, true))
                return ::testing::AssertionSuccess();
            if (!unexpected_.empty()) break;
        }
        return ::testing::AssertionFailure()
               << kind << " \"" << name << "\" does not take \"" << text << "\" " << unexpected_;
    }

    // The box `box` answered with Enter, its default button (Yes, OK),
    // again while it stays up (a key typed before the box is ready for it
    // is lost); false when it stays.
    bool AnswerShown(const ScreenItem& box) {
        auto nextKey = Clock::now();
        return WaitFor(
            [&] {
                const auto now = Box();
                if (!now || now->name != box.name) return true;
                // Only into the box itself: the map may lag behind a box
                // already closed, and a Return for the window under it
                // (the analysis's progress box) would answer that one.
                if (Clock::now() >= nextKey) {
                    if (const Window w = XBoxWindow(box.window)) {
                        XRaiseWindow(x_, w);
                        XSetInputFocus(x_, w, RevertToParent, CurrentTime);
                        XSync(x_, False);
                        Keys("Return");
                    }
                    nextKey = Clock::now() + 5s;
                }
                return false;
            },
            kHangGuard, true);
    }

    // The next question: it must be `expected`; answered with its default
    // button until it is gone.
    ::testing::AssertionResult Answer(uint32_t expected,
                                      std::chrono::seconds timeout = kHangGuard) {
        std::optional<ScreenItem> box;
        if (!WaitFor([&] { return (box = Box()).has_value(); }, timeout, true))
            return ::testing::AssertionFailure()
                   << "no question; expected \"" << Lead(expected) << "\" " << unexpected_;
        asked_.push_back(box->name);
        if (box->name.rfind(Lead(expected), 0) != 0)
            return ::testing::AssertionFailure()
                   << "asked \"" << box->name << "\"; expected \"" << Lead(expected) << "\"";
        if (!AnswerShown(*box))
            return ::testing::AssertionFailure() << "the question stays: " << box->name;
        return ::testing::AssertionSuccess();
    }

    // The questions asked so far, one after the other.
    std::string Asked() const {
        std::string all;
        for (const std::string& q : asked_) all += "\n---\n" + q;
        return all;
    }
    bool WasAsked(uint32_t id) const {
        return std::any_of(asked_.begin(), asked_.end(),
                           [&](const std::string& q) { return q.rfind(Lead(id), 0) == 0; });
    }

    // Well within CTest's limit for these tests (tests/app/CMakeLists.txt).
    const Clock::time_point deadline_ = Clock::now() + 1000s;
    testsupport::IsolatedHome home_;
    testsupport::ScopedEnv homeEnv_{"HOME", home_.root().string()};
    // A locale other than the program's: its boxes still read 確定, 取消,
    // 是, 否.
    testsupport::ScopedEnv lang_{"LANG", "C.UTF-8"};
    testsupport::ScopedEnv lcAll_{"LC_ALL", "C.UTF-8"};
    testsupport::ScopedEnv backend_{"GDK_BACKEND", "x11"};
    testsupport::ScopedEnv noBridge_{"NO_AT_BRIDGE", "1"};
    const std::filesystem::path mapPath_ = home_.root() / "screen.map";
    testsupport::ScopedEnv map_{"ORVO_CONTROL_MAP", mapPath_.string()};
    const std::string shmTagValue_ = "p" + std::to_string(getpid());
    testsupport::ScopedEnv shmTag_{"ORVO_SHM_TAG", shmTagValue_};
    std::string display_;
    std::optional<testsupport::ScopedEnv> displayEnv_;
    pid_t server_ = 0, program_ = 0;
    Display* x_ = nullptr;
    std::string frameTitle_;
    std::string unexpected_;
    std::vector<std::string> asked_;
    long pings_ = 0;
};

}  // namespace apptest
