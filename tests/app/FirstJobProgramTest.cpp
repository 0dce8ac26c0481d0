// The README's first job in the built program, driven from outside as an
// operator would: real clicks and keys (xdotool) on a display of the test's
// own, from a fresh home to 加工完成 on the fake marking controller program,
// for a model without a picture in 3D 成型 (stl/head.stl) and a box with a
// picture in 曬紋深雕. Every step is the README's, in its order; every
// question the program asks must be the README's next one, and is answered
// as the README says. A step or a question that changes fails here.
//
// The ribbon, the pane tabs and the property grids draw their items
// themselves, so the window system knows nothing of them: the program, asked
// through ORVO_CONTROL_MAP, writes a map of its screen (each tab, button,
// field and row by the name the operator reads, and the text of the box that
// is up), and the test clicks where the map says. File choosers are GTK's
// own and are answered by keyboard (Ctrl+L, the path, Enter); the boxes by
// Enter, their default button (Yes, OK), which is the README's answer.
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
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "StartProgram.h"
#include "log/ResString.h"
#include "platform/SharedMemory.h"
#include "platform/Text.h"
#include "support/TestSupport.h"

// After gtest: Xlib's macros (None, Bool, Status) would break its headers.
#include "support/XWindows.h"

extern char** environ;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

// The questions of the first job, by their string: the README names each.
constexpr uint32_t kLayerSuggestion = 43166;  // 建議切層數 … 確認：套用建議切層數
constexpr uint32_t kBottomOnTable = 43327;    // 模型底面 … 不在工作台平面
constexpr uint32_t kStartQuestion = 45157;    // 即將開始雕刻 零件: … 確定開始？
constexpr uint32_t kNoBaseDocument = 44023;   // 基底圖檔路徑未指定 … 確定繼續？
constexpr uint32_t kCompleted = 44047;        // 加工完成！

const char kRunDialog[] = "加工執行...";

// A string's text up to its first field, as UTF-8.
std::string Lead(uint32_t id) {
    const std::wstring text = LoadResString(id);
    return plat::WideToUtf8(text.substr(0, text.find(L'%')));
}

// One item of the program's map of its screen.
struct ScreenItem {
    std::string kind, window, name, value;
    int x = 0, y = 0, width = 0, height = 0;
    bool On() const { return value.rfind("on", 0) == 0; }
};

std::string Unescape(const std::string& s) {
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

std::vector<ScreenItem> ParseScreenMap(const std::string& text) {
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
        ScreenItem it{f[0], Unescape(f[1]), Unescape(f[2]), Unescape(f[3])};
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
int RunTool(const std::vector<std::string>& args, std::chrono::seconds timeout = 30s) {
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

// An X server of the test's own: the clicks and keys of copies of this test
// running at once (or of other tests) never reach each other's windows.
// Its display name, empty when none could be started.
std::string StartOwnDisplay(pid_t& server) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return "";
    fcntl(fds[1], F_SETFD, 0);  // the server writes its number here
    const std::string fd = std::to_string(fds[1]);
    const char* argv[] = {"Xvfb",         "-displayfd", fd.c_str(), "-screen", "0",
                          "1600x1000x24", "-nolisten",  "tcp",      nullptr};
    const int rc =
        posix_spawnp(&server, "Xvfb", nullptr, nullptr, const_cast<char**>(argv), environ);
    close(fds[1]);
    std::string number;
    if (rc == 0) {
        const auto end = Clock::now() + 60s;
        pollfd p{fds[0], POLLIN, 0};
        char c = 0;
        while (Clock::now() < end && poll(&p, 1, 1000) >= 0) {
            if (!(p.revents & (POLLIN | POLLHUP))) continue;
            if (read(fds[0], &c, 1) != 1 || c == '\n') break;
            number += c;
        }
    } else {
        server = 0;
    }
    close(fds[0]);
    return number.empty() ? "" : ":" + number;
}

class FirstJobProgram : public ::testing::Test {
protected:
    void SetUp() override {
        display_ = StartOwnDisplay(server_);
        if (display_.empty()) ORVO_SKIP_UNLESS_REQUIRED("no X server (Xvfb) to start");
        displayEnv_.emplace("DISPLAY", display_);
        x_ = XOpenDisplay(display_.c_str());
        ASSERT_NE(x_, nullptr) << "cannot open " << display_;
        XSetErrorHandler(testsupport::XIgnoreErrors);
        if (RunTool({"xdotool", "version"}) != 0)
            ORVO_SKIP_UNLESS_REQUIRED("no xdotool to type and click with");
        // The fake controller program, as the README starts it.
        fakeOutput_ = home_.root() / "fake_controller.txt";
        fake_ = testsupport::SpawnWithOutput(ORVO_BINARY_DIR "/tests/job/fake_marking_controller",
                                             {"--port", "0"}, fakeOutput_);
        ASSERT_GT(fake_, 0) << "the fake controller did not start";
        ASSERT_TRUE(WaitFor([&] { return FakePort() > 0; }, 60s)) << FakeOutput();
    }
    void TearDown() override {
        if (HasFailure()) std::cerr << "screen map at the end:\n" << ReadScreenMap() << "\n";
        if (program_ > 0) {
            kill(program_, SIGKILL);
            waitpid(program_, nullptr, 0);
        }
        if (fake_ > 0) {
            kill(fake_, SIGTERM);
            if (!WaitFor([&] { return waitpid(fake_, nullptr, WNOHANG) == fake_; }, 10s)) {
                kill(fake_, SIGKILL);
                waitpid(fake_, nullptr, 0);
            }
        }
        apptest::EndCollectorsTagged(shmTagValue_);
        plat::UnlinkTaggedSharedObjects();
        if (x_) XCloseDisplay(x_);
        if (server_ > 0) {
            kill(server_, SIGTERM);
            if (!WaitFor([&] { return waitpid(server_, nullptr, WNOHANG) == server_; }, 10s)) {
                kill(server_, SIGKILL);
                waitpid(server_, nullptr, 0);
            }
        }
    }

    std::string FakeOutput() const { return testsupport::ReadBytes(fakeOutput_); }
    int FakePort() const {
        const std::string out = FakeOutput();
        const size_t at = out.find("port ");
        return at == std::string::npos ? 0 : std::atoi(out.c_str() + at + 5);
    }

    // ./run.sh: the program on an empty document, its main window up.
    void StartTheProgram() {
        program_ = apptest::StartProgram({});
        ASSERT_GT(program_, 0);
        ASSERT_TRUE(WaitForItem("tab", "檔案", 180s)) << "the main window never showed";
        frameTitle_ = Find("tab", "檔案").value_or(ScreenItem{}).window;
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
        // Every wait ends before the whole test's deadline, so the test
        // itself ends its programs before CTest would kill it.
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
                     std::chrono::seconds timeout = 60s, const std::string& window = "") {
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

    // A click at (x, y), the pointer resting there first as a hand's does
    // (a tab ignored a click that came with the pointer's arrival).
    void ClickAt(const std::string& window, int x, int y, const char* button = "1") {
        FocusWindow(window);
        EXPECT_EQ(RunTool({"xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y)}),
                  0);
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(RunTool({"xdotool", "click", button}), 0);
    }
    // A button in its upper part: the ribbon's 執行 button is split, its
    // lower part opens its list.
    void ClickAt(const ScreenItem& it) {
        ClickAt(it.window, it.x + it.width / 2,
                it.y + (it.kind == "button" ? it.height / 4 : it.height / 2));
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

    // A choice row: its list opened by the arrow at the cell's right end,
    // the next option (Down) taken with Return, until the row reads `option`.
    ::testing::AssertionResult Choose(const std::string& name, const std::string& option) {
        for (int attempt = 0; attempt < 4; ++attempt) {
            const auto row = RowInSight(name);
            if (!row) return ::testing::AssertionFailure() << "no row " << name;
            if (row->value == option) return ::testing::AssertionSuccess();
            ClickAt(row->window, row->x + row->width - 8, row->y + row->height / 2);
            std::this_thread::sleep_for(1s);
            Keys("Down");
            std::this_thread::sleep_for(300ms);
            Keys("Return");
            WaitFor([&] { return ValueOf("row", name) == option; }, 10s, false);
        }
        return ValueOf("row", name) == option
                   ? ::testing::AssertionSuccess()
                   : ::testing::AssertionFailure() << name << " reads " << ValueOf("row", name);
    }
    void Keys(const std::string& keys) { EXPECT_EQ(RunTool({"xdotool", "key", keys}), 0); }
    void Type(const std::string& text) {
        EXPECT_EQ(RunTool({"xdotool", "type", "--delay", "40", "--", text}, 120s), 0);
    }

    // Clicks the shown item `name` of `kind` once it is there and enabled.
    ::testing::AssertionResult Click(const std::string& kind, const std::string& name,
                                     std::chrono::seconds timeout = 60s,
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
    // still settles from the step before (a box just closed, an editor
    // losing its focus) may be lost, as an operator's would.
    ::testing::AssertionResult ClickUntil(const std::string& kind, const std::string& name,
                                          const std::function<bool()>& effect,
                                          const std::string& window = "") {
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (auto r = Click(kind, name, 60s, window); !r) return r;
            if (WaitFor(effect, 20s, true)) return ::testing::AssertionSuccess();
            if (!unexpected_.empty()) break;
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
            if (auto r = Click(kind, name, 60s, window); !r) return r;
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

    // A file chosen in GTK's chooser that `opener` brought up: Ctrl+L, the
    // path, Enter. The path is typed name first, then the folder before it:
    // the chooser completes a text typed at its end from the folder's
    // entries as they load, which mixes with the keys still coming on a busy
    // machine ("/usr/share/opencascade/pencascade/…"); nothing in the
    // test's fresh home completes the file's name.
    ::testing::AssertionResult ChooseFile(const std::function<void()>& opener,
                                          const fs::path& file) {
        opener();
        std::optional<ScreenItem> chooser;
        if (!WaitFor(
                [&] {
                    chooser = Find("chooser", "");
                    return chooser && XWindowTitled(chooser->window);
                },
                60s, false))
            return ::testing::AssertionFailure() << "no file chooser came " << unexpected_;
        // The chooser takes keys once it is drawn and focused; keys that
        // come while a busy machine still draws it are lost, and the path
        // is typed again while the chooser stays.
        for (int attempt = 0; attempt < 3; ++attempt) {
            std::this_thread::sleep_for(1s);
            FocusWindow(chooser->window);
            Keys("ctrl+l");
            std::this_thread::sleep_for(500ms);
            Keys("ctrl+a");
            Keys("BackSpace");
            Type(file.filename().string());
            Keys("Home");
            Type(file.parent_path().string() + "/");
            std::this_thread::sleep_for(500ms);
            Keys("Return");
            if (WaitFor([&] { return !Find("chooser", ""); }, 30s, false))
                return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure()
               << "the chooser \"" << chooser->window << "\" did not take " << file << unexpected_;
    }

    // The next question: it must be `expected`; answered with Enter, its
    // default button (Yes, OK), until it is gone.
    ::testing::AssertionResult Answer(uint32_t expected, std::chrono::seconds timeout = 120s) {
        std::optional<ScreenItem> box;
        if (!WaitFor([&] { return (box = Box()).has_value(); }, timeout, true))
            return ::testing::AssertionFailure()
                   << "no question; expected \"" << Lead(expected) << "\" " << unexpected_;
        asked_.push_back(box->name);
        if (box->name.rfind(Lead(expected), 0) != 0)
            return ::testing::AssertionFailure()
                   << "asked \"" << box->name << "\"; the README says \"" << Lead(expected) << "\"";
        auto nextKey = Clock::now();
        const bool gone = WaitFor(
            [&] {
                const auto now = Box();
                if (!now || now->name != box->name) return true;
                // Again while the box stays up: a key typed before the box
                // is ready for it is lost.
                // Only into the box itself: the map may lag behind a box
                // already closed, and a Return for the window under it
                // (the analysis's progress box) would answer that one.
                if (Clock::now() >= nextKey) {
                    if (const Window w = XBoxWindow(box->window)) {
                        XRaiseWindow(x_, w);
                        XSetInputFocus(x_, w, RevertToParent, CurrentTime);
                        XSync(x_, False);
                        Keys("Return");
                    }
                    nextKey = Clock::now() + 5s;
                }
                return false;
            },
            60s, true);
        if (!gone) return ::testing::AssertionFailure() << "the question stays: " << box->name;
        return ::testing::AssertionSuccess();
    }

    // 系統設定 → 機台連線: IP 位址 stays 127.0.0.1; Port: the fake's, Enter.
    void SetPort() {
        ASSERT_TRUE(ShowTab("系統設定"));
        const auto ip = Find("row", "IP 位址");
        ASSERT_TRUE(ip.has_value()) << ReadScreenMap();
        EXPECT_EQ(ip->value, "127.0.0.1");
        ASSERT_TRUE(Enter("row", "Port", std::to_string(FakePort()), "Return"));
    }

    // The status bar reads "已選 1 項" once the new part is selected.
    bool OnePartSelected(std::chrono::seconds timeout) {
        return WaitForItem("status", "已選 1 項", timeout);
    }

    // The run dialog once the analysis is done; START, the two questions,
    // the run to 加工完成, and EXIT.
    void StartAndRun() {
        ASSERT_TRUE(ClickUntil(
            "button", "START", [&] { return Box().has_value(); }, kRunDialog));
        ASSERT_TRUE(Answer(kStartQuestion));
        ASSERT_TRUE(Answer(kNoBaseDocument));
        ASSERT_TRUE(Answer(kCompleted, 600s));
        ASSERT_TRUE(ClickUntil(
            "button", "EXIT", [&] { return WindowGone(kRunDialog); }, kRunDialog));
        EXPECT_NE(FakeOutput().find("rx "), std::string::npos) << "the controller got nothing";
    }

    // The questions asked, by the strings they were made from (0: another).
    std::vector<uint32_t> Questions() const {
        std::vector<uint32_t> out;
        for (const std::string& q : asked_) {
            uint32_t id = 0;
            for (uint32_t k :
                 {kLayerSuggestion, kBottomOnTable, kStartQuestion, kNoBaseDocument, kCompleted})
                if (q.rfind(Lead(k), 0) == 0) id = k;
            out.push_back(id);
        }
        return out;
    }
    std::string Asked() const {
        std::string all;
        for (const std::string& q : asked_) all += "\n---\n" + q;
        return all;
    }

    // Well within CTest's limit for these tests (tests/app/CMakeLists.txt).
    const Clock::time_point deadline_ = Clock::now() + 1000s;
    testsupport::IsolatedHome home_;
    testsupport::ScopedEnv homeEnv_{"HOME", home_.root().string()};
    // The first job in a locale other than the program's: its boxes still
    // read 確定, 取消, 是, 否.
    testsupport::ScopedEnv lang_{"LANG", "C.UTF-8"};
    testsupport::ScopedEnv lcAll_{"LC_ALL", "C.UTF-8"};
    testsupport::ScopedEnv backend_{"GDK_BACKEND", "x11"};
    testsupport::ScopedEnv noBridge_{"NO_AT_BRIDGE", "1"};
    const fs::path mapPath_ = home_.root() / "screen.map";
    testsupport::ScopedEnv map_{"ORVO_CONTROL_MAP", mapPath_.string()};
    const std::string shmTagValue_ = "f" + std::to_string(getpid());
    testsupport::ScopedEnv shmTag_{"ORVO_SHM_TAG", shmTagValue_};
    std::string display_;
    std::optional<testsupport::ScopedEnv> displayEnv_;
    pid_t server_ = 0, fake_ = 0, program_ = 0;
    Display* x_ = nullptr;
    fs::path fakeOutput_;
    std::string frameTitle_;
    std::string unexpected_;
    std::vector<std::string> asked_;
};

// README "First job" A: 匯入 stl/head.stl, Port, 3D 成型, Z軸模式 Z滑台, 切層高度
// 5 with the suggested layer count, 分析並執行 with the bottom moved onto the
// table, 加工結束 工序 1, START.
TEST_F(FirstJobProgram, AModelWithoutAPictureIn3DForming) {
    const fs::path model = testsupport::OcctDataPath("stl/head.stl");
    if (!fs::exists(model)) ORVO_SKIP_UNLESS_REQUIRED("no OCCT sample models");
    StartTheProgram();
    // 1. 匯入 (the 檔案 tab) → the model → Open.
    ASSERT_TRUE(ShowTab("檔案"));
    ASSERT_TRUE(ChooseFile(
        [&] { ASSERT_TRUE(ClickUntil("button", "匯入", [&] { return !!Find("chooser", ""); })); },
        model));
    ASSERT_TRUE(OnePartSelected(300s)) << "the head was not imported " << unexpected_;
    // 2. 系統設定: Port.
    SetPort();
    // 3. 加工 → 分析模式: 3D 成型.
    ASSERT_TRUE(ShowTab("加工"));
    ASSERT_TRUE(ClickUntil("button", "3D 成型", [&] { return IsChecked("3D 成型"); }));
    // 4. 加工設定: Z軸模式 Z滑台; 切層高度(mm) 5, Enter, and OK to the suggestion.
    ASSERT_TRUE(ShowTab("加工設定"));
    ASSERT_TRUE(Choose("Z軸模式", "Z滑台"));
    ASSERT_TRUE(Enter("row", "切層高度(mm)", "5", "Return"));
    ASSERT_TRUE(Answer(kLayerSuggestion));
    // 5. 加工 → 執行: 分析並執行, Yes to the bottom question; the run dialog.
    ASSERT_TRUE(ClickUntil("button", "分析並執行", [&] { return Box().has_value(); }));
    ASSERT_TRUE(Answer(kBottomOnTable));
    ASSERT_TRUE(WaitForItem("window", kRunDialog, 600s)) << "no run dialog " << unexpected_;
    // 6. 加工結束 工序 1, START, Yes, Yes, 加工完成！ OK, EXIT.
    // The range takes a value once the preview is loaded and START is on.
    ASSERT_TRUE(WaitFor(
        [&] {
            const auto start = Find("button", "START", kRunDialog);
            return start && start->On();
        },
        300s, false))
        << unexpected_;
    ASSERT_TRUE(Enter("field", "加工結束 工序", "1", "Return", kRunDialog));
    StartAndRun();

    EXPECT_EQ(Questions(), (std::vector<uint32_t>{kLayerSuggestion, kBottomOnTable, kStartQuestion,
                                                  kNoBaseDocument, kCompleted}))
        << Asked();
    EXPECT_NE(asked_.at(2).find("零件: head.stl"), std::string::npos) << asked_.at(2);
}

// README "First job" B: 建模 → 方塊 60 x 60 x 2, 貼圖設定 with a picture (瀏覽…,
// 立即套用, 關閉), Port, 曬紋深雕, 分析並執行 with the bottom moved onto the
// table, START.
TEST_F(FirstJobProgram, APartWithAPictureInTextureEngraving) {
    const fs::path picture = testsupport::OcctDataPath("images/hatch_1.png");
    if (!fs::exists(picture)) ORVO_SKIP_UNLESS_REQUIRED("no OCCT sample pictures");
    StartTheProgram();
    // 1. A fresh start has a new document: 建模 → 3D 建立 → 方塊.
    ASSERT_TRUE(ShowTab("建模"));
    ASSERT_TRUE(ClickUntil("button", "方塊", [&] { return !!Find("field", "寬度 X"); }));
    const std::string boxDialog = Find("field", "寬度 X").value_or(ScreenItem{}).window;
    ASSERT_TRUE(Enter("field", "寬度 X", "60", "Tab", boxDialog));
    ASSERT_TRUE(Enter("field", "高度 Y", "60", "Tab", boxDialog));
    ASSERT_TRUE(Enter("field", "深度 Z", "2", "Tab", boxDialog));
    ASSERT_TRUE(ClickUntil(
        "button", "確定", [&] { return WindowGone(boxDialog); }, boxDialog));
    ASSERT_TRUE(OnePartSelected(60s)) << unexpected_;
    // 2. 加工 → 貼圖設定: 瀏覽... → the picture, 立即套用, 關閉.
    ASSERT_TRUE(ShowTab("加工"));
    ASSERT_TRUE(ClickUntil("button", "貼圖設定", [&] { return !!Find("button", "瀏覽..."); }));
    const std::string textureDialog = Find("button", "瀏覽...").value_or(ScreenItem{}).window;
    ASSERT_TRUE(ChooseFile(
        [&] {
            ASSERT_TRUE(ClickUntil(
                "button", "瀏覽...", [&] { return !!Find("chooser", ""); }, textureDialog));
        },
        picture));
    ASSERT_TRUE(Click("button", "立即套用", 60s, textureDialog));
    std::this_thread::sleep_for(2s);
    ASSERT_TRUE(ClickUntil(
        "button", "關閉", [&] { return WindowGone(textureDialog); }, textureDialog));
    // 3. Port as in A.
    SetPort();
    // 4. 加工 → 分析模式: 曬紋深雕.
    ASSERT_TRUE(ShowTab("加工"));
    ASSERT_TRUE(ClickUntil("button", "曬紋深雕", [&] { return IsChecked("曬紋深雕"); }));
    // 5. 分析並執行, Yes to the bottom question; the run dialog.
    ASSERT_TRUE(ClickUntil("button", "分析並執行", [&] { return Box().has_value(); }));
    ASSERT_TRUE(Answer(kBottomOnTable));
    ASSERT_TRUE(WaitForItem("window", kRunDialog, 600s)) << "no run dialog " << unexpected_;
    // 6. START, Yes, Yes, 加工完成！ OK.
    StartAndRun();

    EXPECT_EQ(Questions(),
              (std::vector<uint32_t>{kBottomOnTable, kStartQuestion, kNoBaseDocument, kCompleted}))
        << Asked();
    EXPECT_NE(asked_.at(1).find("零件: 方塊 60x60x2"), std::string::npos) << asked_.at(1);
}

}  // namespace
