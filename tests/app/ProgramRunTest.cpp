// The real program under the test's X server: it maps its window, closes on
// WM_DELETE_WINDOW with exit code 0, and leaves its journal and profile.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "StartProgram.h"
#include "log/OrvoLogService.h"
#include "platform/InstanceLock.h"
#include "platform/Paths.h"
#include "platform/SharedMemory.h"
#include "platform/Text.h"
#include "support/TestSupport.h"

// After gtest: Xlib's macros (None, Bool, Status) would break its headers.
#include "support/XWindows.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

using apptest::Journal;
using apptest::kHangGuard;
using apptest::Occurrences;

using Clock = std::chrono::steady_clock;

pid_t Start(const std::vector<std::string>& args) {
    return apptest::StartProgram(args);
}

long WindowPid(Display* d, Window w) {
    Atom pidAtom = XInternAtom(d, "_NET_WM_PID", True);
    if (pidAtom == 0) return -1;
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    long pid = -1;
    if (XGetWindowProperty(d, w, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
                           &data) == Success &&
        data && count == 1)
        pid = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
    if (data) XFree(data);
    return pid;
}

// A viewable top-level window of process `pid`, or 0: with a window manager
// as without one (the manager's frames around it carry no pid).
Window FindMappedWindow(Display* d, pid_t pid) {
    for (const testsupport::XTopWindow& t : testsupport::XTopWindowsOf(d, pid))
        if (t.viewable && !t.popup && t.width > 200) return t.id;
    return 0;
}

// The viewable top-level windows of process `pid` other than `except`.
std::vector<Window> OtherMappedWindows(Display* d, pid_t pid, Window except) {
    Window root = DefaultRootWindow(d), parent, *children = nullptr;
    unsigned int n = 0;
    std::vector<Window> found;
    if (!XQueryTree(d, root, &root, &parent, &children, &n)) return found;
    for (unsigned int i = 0; i < n; ++i) {
        XWindowAttributes attr;
        if (children[i] != except && WindowPid(d, children[i]) == pid &&
            XGetWindowAttributes(d, children[i], &attr) && attr.map_state == IsViewable)
            found.push_back(children[i]);
    }
    if (children) XFree(children);
    return found;
}

// The process has ended (it is left to be waited for): a wait for one of
// its states is over.
bool Ended(pid_t pid) {
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid;
}

// Waits for the process; its exit code, or -1 when it did not end within
// `timeout` (it is killed then).
int WaitExit(pid_t pid, std::chrono::seconds timeout) {
    const auto end = Clock::now() + timeout;
    while (Clock::now() < end) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

class ProgramRun : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) ORVO_SKIP_UNLESS_REQUIRED("no display");
        display = XOpenDisplay(nullptr);
        if (!display) ORVO_SKIP_UNLESS_REQUIRED("cannot open the display");
        XSetErrorHandler(testsupport::XIgnoreErrors);
    }
    void TearDown() override {
        if (display) XCloseDisplay(display);
        EndOurCollectors();
        plat::UnlinkTaggedSharedObjects();
    }
    // Collectors the program started for this test (our tag in their
    // environment): never leave one behind.
    void EndOurCollectors() { apptest::EndCollectorsTagged(shmTagValue); }
    // Starts the program, waits for its window, closes it; the exit code.
    // With `record`, the main window is closed only once that text is in the
    // journal (a request that comes after the start-up's questions; the boxes
    // it raises are closed meanwhile).
    int RunAndClose(const std::vector<std::string>& args, const std::string& record = "") {
        const pid_t pid = Start(args);
        if (pid <= 0) return -3;
        Window w = 0;
        const auto end = Clock::now() + kHangGuard;
        while (!w && !Ended(pid) && Clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            w = FindMappedWindow(display, pid);
        }
        EXPECT_NE(w, 0u) << "the main window was never mapped";
        // The window shows before the start-up has finished (the log binds
        // after it); close once the start record is written.
        const auto written = [&](const std::string& text) {
            return text.empty() || Journal(home.root()).find(text) != std::string::npos;
        };
        while (w && !written("act=AppStart") && !Ended(pid) && Clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_TRUE(!w || written("act=AppStart")) << "the start was never recorded";
        if (!w) return WaitExit(pid, std::chrono::seconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));  // posted requests run
        // A message box the posted requests raise (it may come late on a busy
        // machine) is answered by closing it, as an operator would; the main
        // window is asked again until the program has ended.
        const auto closeBy = Clock::now() + kHangGuard;
        auto nextClose = Clock::now();
        while (Clock::now() < closeBy) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid)
                return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
            const std::vector<Window> others = OtherMappedWindows(display, pid, w);
            for (Window other : others) testsupport::XSendDeleteWindow(display, other);
            if (others.empty() && Clock::now() >= nextClose && written(record)) {
                testsupport::XSendDeleteWindow(display, w);
                nextClose = Clock::now() + std::chrono::seconds(3);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        ADD_FAILURE() << "the program did not end once asked to close"
                      << (written(record) ? "" : ", nor recorded " + record);
        return WaitExit(pid, std::chrono::seconds(1));
    }
    testsupport::IsolatedHome home;
    testsupport::ScopedEnv lang{"LANG", "en_US.UTF-8"};
    // Shared-memory names of the test's own and the private runtime folder of
    // `home` keep the program's trace channel, and the collector it starts,
    // apart from other runs of this user.
    const std::string shmTagValue = "p" + std::to_string(getpid());
    testsupport::ScopedEnv shmTag{"ORVO_SHM_TAG", shmTagValue};
    Display* display = nullptr;
};

TEST_F(ProgramRun, MapsItsWindowAndClosesCleanly) {
    ASSERT_EQ(RunAndClose({}), 0);

    const std::string journal = Journal(home.root());
    const size_t start = journal.find("|cat=App|act=AppStart|ok=1|");
    const size_t exit = journal.find("|cat=App|act=AppExit|ok=1|");
    ASSERT_NE(start, std::string::npos);
    ASSERT_NE(exit, std::string::npos);
    EXPECT_LT(start, exit);

    std::string profile;
    for (const auto& e : fs::recursive_directory_iterator(home.root()))
        if (e.path().filename() == "profile.ini") profile = testsupport::ReadBytes(e.path());
    EXPECT_NE(profile.find("Language=ENU"), std::string::npos) << profile;
    EXPECT_NE(profile.find("LayoutLang=ENU"), std::string::npos);
    EXPECT_NE(profile.find("Perspective="), std::string::npos);
}

// GTK reports a widget laid out at an impossible size (a negative width, a
// page taller than its notebook) as a critical on standard error; a start
// and a close of the program must give none.
TEST_F(ProgramRun, StartsAndClosesWithoutGtkCriticals) {
    ASSERT_EQ(RunAndClose({}), 0);
    const std::string output =
        testsupport::ReadBytes(fs::temp_directory_path() / "program_output.txt");
    EXPECT_EQ(output.find("-CRITICAL"), std::string::npos) << output;
}

TEST_F(ProgramRun, APackageArgumentReachesPlaybackOnce) {
    const fs::path package = home.root() / "Run.SLCX";
    testsupport::WriteBytes(package, "not opened as a document");
    ASSERT_EQ(RunAndClose({package.string()}, "|cat=Slcx|act=Open|"), 0);
    const std::string journal = Journal(home.root());
    // Not a package: refused once, with its path in the record.
    EXPECT_EQ(Occurrences(journal, "|cat=Slcx|act=Open|ok=0|"), 1u) << journal;
    EXPECT_NE(journal.find("Run.SLCX"), std::string::npos) << journal;
}

// The record from its kind ("[SES|", or the part after the sequence number
// of an OP record) up to its closing bracket; empty when missing.
std::string RecordTail(const std::string& text, const std::string& needle) {
    const size_t at = text.find(needle);
    if (at == std::string::npos) return "";
    const size_t end = text.find(']', at);
    return text.substr(at, end == std::string::npos ? std::string::npos : end - at + 1);
}

// The program's collector traces what its journal holds; the fixture keeps
// the collectors of other runs of this user off the program's channel.
TEST_F(ProgramRun, TheCollectorsTraceFileHoldsTheSessionsStart) {
    ASSERT_EQ(RunAndClose({}), 0);
    // The program's last release tells its collector to quit once drained.
    bool collectorGone = false;
    for (const auto end = Clock::now() + kHangGuard; !collectorGone && Clock::now() < end;) {
        collectorGone = !plat::InstanceLock::IsHeld("KVLogHarbor_SingleInst");
        if (!collectorGone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(collectorGone) << "the collector did not quit";

    const fs::path kvlog = plat::WideToUtf8(OrvoLogService::Instance().CurrentKvlogPath(true));
    // The collector's name: the configured path and the day (direct trace
    // mode would write "Orvo_<day>.kvlog").
    EXPECT_TRUE(
        std::regex_match(kvlog.filename().string(), std::regex("Orvo_[0-9]{8}-[0-9]{8}\\.kvlog")))
        << kvlog;
    ASSERT_TRUE(fs::exists(kvlog)) << kvlog;
    std::string text;
    ASSERT_EQ(testsupport::RunCommand("iconv -f UTF-16LE -t UTF-8 '" + kvlog.string() + "'", &text),
              0);
    const std::string journal = Journal(home.root());
    for (const char* needle : {"[SES|", "|cat=App|act=AppStart|"}) {
        const std::string inKv = RecordTail(text, needle);
        EXPECT_FALSE(inKv.empty()) << needle << " missing from " << text;
        EXPECT_NE(journal.find(inKv), std::string::npos) << inKv;
    }
    EXPECT_NE(text.find("(Sys0) [SES|"), std::string::npos) << "behind the tracer's header";
}

// Waits for the main window of `pid`, then for each box the program raises:
// notes how many were up at once and where each sat, and closes it as an
// operator's close button would (a question so answered is a No). Ends with
// the main window closed; the program's exit code.
struct BoxesSeen {
    int mostAtOnce = 0;
    std::vector<testsupport::XTopWindow> boxes;  // as each was first measured
    testsupport::XTopWindow frame;
    int exitCode = -3;
};

BoxesSeen AnswerBoxesThenClose(Display* d, pid_t pid, const fs::path& dataHome, size_t expected) {
    BoxesSeen seen;
    Window w = 0;
    auto end = Clock::now() + kHangGuard;
    while (!w && !Ended(pid) && Clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        w = FindMappedWindow(d, pid);
    }
    if (!w) {
        ADD_FAILURE() << "the main window was never mapped";
        seen.exitCode = WaitExit(pid, std::chrono::seconds(1));
        return seen;
    }
    std::vector<Window> closed;
    auto quietSince = Clock::now();
    // Until the start is recorded and the boxes expected have come, then a
    // quiet while in which no other may come.
    end = Clock::now() + kHangGuard;
    while (Clock::now() < end) {
        std::vector<testsupport::XTopWindow> up;
        for (const testsupport::XTopWindow& t : testsupport::XTopWindowsOf(d, pid)) {
            if (t.id == w)
                seen.frame = t;
            else if (t.viewable && !t.popup)
                up.push_back(t);
        }
        seen.mostAtOnce = std::max(seen.mostAtOnce, static_cast<int>(up.size()));
        for (const testsupport::XTopWindow& box : up) {
            if (std::find(closed.begin(), closed.end(), box.id) != closed.end()) continue;
            // Measured once it has settled where the toolkit puts it.
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            for (const testsupport::XTopWindow& t : testsupport::XTopWindowsOf(d, pid))
                if (t.id == box.id) seen.boxes.push_back(t);
            closed.push_back(box.id);
            testsupport::XSendDeleteWindow(d, box.id);
        }
        if (!up.empty()) quietSince = Clock::now();
        const bool startDone = Journal(dataHome).find("act=AppStart") != std::string::npos;
        if (startDone && seen.boxes.size() >= expected &&
            Clock::now() - quietSince > std::chrono::seconds(2))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    testsupport::XSendDeleteWindow(d, w);
    seen.exitCode = WaitExit(pid, kHangGuard);
    if (seen.exitCode == -1) ADD_FAILURE() << "the program did not end once its window was closed";
    return seen;
}

// After a crash the start asks about the crash record, then offers the
// autosaved copy, then shows what the command line asked for (the about box,
// a package, here one that is refused with a box): one box at a time, each
// centred on the main window, and no GTK critical or warning on the way.
TEST_F(ProgramRun, AfterACrashTheStartQuestionsComeOneAtATimeOnTheFrame) {
    const fs::path package = home.root() / "Run.slcx";
    testsupport::WriteBytes(package, "not a package");
    const struct {
        std::vector<std::string> args;
        size_t boxes;  // crash record, autosave offer, then one per request
    } cases[] = {
        {{}, 2},
        {{"/about", package.string()}, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.empty() ? "no arguments" : "/about and a package");
        const fs::path state = plat::LocalDataDir();
        testsupport::WriteBytes(state / "OrvoVuveza" / "crash" / "crash_info.txt", "signal 11\n");
        const std::string copy = std::string(32, 'a') + ".slc";
        testsupport::WriteBytes(state / copy, "an autosaved copy");
        testsupport::WriteBytes(state / "OrvoVuveza" / "autosave.ini", "[" + copy + "]\npath==\n");

        const pid_t pid = Start(c.args);
        ASSERT_GT(pid, 0);
        const BoxesSeen seen = AnswerBoxesThenClose(display, pid, home.root(), c.boxes);
        EXPECT_EQ(seen.exitCode, 0);
        EXPECT_EQ(seen.mostAtOnce, 1) << "questions up at once";
        EXPECT_EQ(seen.boxes.size(), c.boxes);
        const int frameX = seen.frame.x + seen.frame.width / 2;
        const int frameY = seen.frame.y + seen.frame.height / 2;
        for (const testsupport::XTopWindow& box : seen.boxes) {
            const int x = box.x + box.width / 2, y = box.y + box.height / 2;
            EXPECT_LE(std::abs(x - frameX), 40)
                << box.width << "x" << box.height << " at " << box.x << "," << box.y
                << "; frame centre " << frameX << "," << frameY;
            EXPECT_LE(std::abs(y - frameY), 60)
                << box.width << "x" << box.height << " at " << box.x << "," << box.y
                << "; frame centre " << frameX << "," << frameY;
            EXPECT_EQ(box.transientFor, seen.frame.id);
        }
        const std::string output =
            testsupport::ReadBytes(fs::temp_directory_path() / "program_output.txt");
        EXPECT_EQ(output.find("-CRITICAL"), std::string::npos) << output;
        EXPECT_EQ(output.find("Gtk-WARNING"), std::string::npos) << output;
        EndOurCollectors();
    }
}

// An argument that is not UTF-8 cannot name a file here (the toolkit drops
// it): a box says so, instead of only a line on standard error.
TEST_F(ProgramRun, AnArgumentThatIsNoUtf8IsNamedInABox) {
    const pid_t pid = Start({"caf\xE9.slc"});
    ASSERT_GT(pid, 0);
    const BoxesSeen seen = AnswerBoxesThenClose(display, pid, home.root(), 1);
    EXPECT_EQ(seen.exitCode, 0);
    EXPECT_EQ(seen.boxes.size(), 1u) << "no box named the dropped argument";
    EXPECT_EQ(seen.mostAtOnce, 1);
}

// The largest viewable child window of `w`, as the X server has it: the 3D
// view is the one child of the main window with an X window of its own.
std::pair<int, int> LargestViewableChild(Display* d, Window w) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    std::pair<int, int> largest{0, 0};
    if (!XQueryTree(d, w, &root, &parent, &children, &n)) return largest;
    for (unsigned int i = 0; i < n; ++i) {
        XWindowAttributes attr;
        if (XGetWindowAttributes(d, children[i], &attr) && attr.map_state == IsViewable &&
            attr.width * attr.height > largest.first * largest.second)
            largest = {attr.width, attr.height};
    }
    if (children) XFree(children);
    return largest;
}

// The top-level windows the window manager of `d` manages.
std::vector<Window> ManagedWindows(Display* d) {
    std::vector<Window> ids;
    const Atom list = XInternAtom(d, "_NET_CLIENT_LIST", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, DefaultRootWindow(d), list, 0, 1 << 16, False, XA_WINDOW, &type,
                           &format, &count, &after, &data) == Success &&
        data && format == 32) {
        const auto* w = reinterpret_cast<const unsigned long*>(data);
        ids.assign(w, w + count);
    }
    if (data) XFree(data);
    return ids;
}

// Starts openbox on the display and waits until it manages windows: it names
// itself early in its start, and a window mapped before it has finished
// starting may never be managed. Its pid, or -1 when it is not installed or
// did not take the display.
pid_t StartOpenbox(Display* d) {
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
    char name[] = "openbox";
    char* argv[] = {name, nullptr};
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, name, &files, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&files);
    if (rc != 0) return -1;
    // A window of the test's own, mapped and managed.
    const Window probe = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 10, 10, 0, 0, 0);
    XMapWindow(d, probe);
    XFlush(d);
    bool managed = false;
    // A busy machine starts it slowly.
    for (const auto end = Clock::now() + kHangGuard; !managed && Clock::now() < end;) {
        const std::vector<Window> ids = ManagedWindows(d);
        managed = std::find(ids.begin(), ids.end(), probe) != ids.end();
        if (!managed) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    XDestroyWindow(d, probe);
    XSync(d, False);
    if (managed) return pid;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

// An X server of this test alone (Xvfb -displayfd), for a window manager that
// manages nothing else, or one of several programs side by side: its pid and display name; pid -1
// when none started.
struct XServer {
    pid_t pid = -1;
    std::string name;
};

XServer StartXServer() {
    XServer server;
    int fds[2];
    if (pipe(fds) != 0) return server;
    const std::string fd = std::to_string(fds[1]);
    const char* argv[] = {"Xvfb",        "-displayfd", fd.c_str(), "-screen",    "0",
                          "1280x800x24", "-nolisten",  "tcp",      "-terminate", nullptr};
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
    const int rc =
        posix_spawnp(&server.pid, "Xvfb", &files, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&files);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        server.pid = -1;
        return server;
    }
    std::string number;
    char c = 0;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (number.empty()) {
        kill(server.pid, SIGKILL);
        waitpid(server.pid, nullptr, 0);
        server.pid = -1;
        return server;
    }
    server.name = ":" + number;
    return server;
}

// Yes to the offer of an autosaved copy closes the untitled document and
// opens the copy: its document window shows with its 3D view at full size,
// with a window manager as without one. (Under a window manager the view's
// X window stayed at 1 x 1 pixel and the tab area empty.) On a display of
// its own, so that the window manager started here manages nothing else.
TEST_F(ProgramRun, ARestoredAutosaveCopyShowsItsDocumentWindow) {
    const XServer server = StartXServer();
    if (server.pid <= 0) ORVO_SKIP_UNLESS_REQUIRED("no X server of its own (Xvfb)");
    const std::shared_ptr<void> endServer(nullptr, [&](void*) {
        kill(server.pid, SIGKILL);
        waitpid(server.pid, nullptr, 0);
    });
    testsupport::ScopedEnv display("DISPLAY", server.name);
    Display* own = XOpenDisplay(nullptr);
    ASSERT_NE(own, nullptr);
    const fs::path project = testsupport::SourcePath("tests/document/fuzz/corpus/slc/project.slc");
    ASSERT_TRUE(fs::exists(project)) << project;
    const std::string opened = "|cat=Model|act=OpenModel|ok=1|";
    // Keys sent by the test reach the program as core events (the toolkit
    // takes none sent by another client through its input extension).
    testsupport::ScopedEnv coreEvents{"GDK_CORE_DEVICE_EVENTS", "1"};
    // Under the window manager the view stayed small in some starts only:
    // a few starts, each with its own copy.
    constexpr int kStartsManaged = 5;
    pid_t openbox = -1;
    for (int start = 0; start <= kStartsManaged; ++start) {
        const bool managed = start > 0;
        SCOPED_TRACE(managed ? "under openbox, start " + std::to_string(start)
                             : std::string("without a window manager"));
        if (managed && openbox <= 0 && (openbox = StartOpenbox(own)) <= 0) {
            XCloseDisplay(own);
            ORVO_SKIP_UNLESS_REQUIRED("openbox did not start (packages.txt)");
        }
        const fs::path state = plat::LocalDataDir();
        const std::string copy = std::string(32, 'b') + ".slc";
        fs::create_directories(state);
        fs::copy_file(project, state / copy, fs::copy_options::overwrite_existing);
        testsupport::WriteBytes(state / "OrvoVuveza" / "autosave.ini", "[" + copy + "]\npath==\n");
        const size_t openedBefore = Occurrences(Journal(home.root()), opened);

        const pid_t pid = Start({});
        ASSERT_GT(pid, 0);
        // The frame, and the offer on it; on a busy machine both may take
        // their time.
        Window frame = 0, box = 0;
        const auto shown = [&](Window w) {
            for (const testsupport::XTopWindow& t : testsupport::XTopWindowsOf(own, pid))
                if (t.id == w) return t.viewable;
            return false;
        };
        for (auto end = Clock::now() + kHangGuard; (!box || !frame) && Clock::now() < end;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            for (const testsupport::XTopWindow& t : testsupport::XTopWindowsOf(own, pid)) {
                if (!t.viewable || t.popup) continue;
                if (t.width > 600)
                    frame = t.id;
                else if (t.transientFor)
                    box = t.id;
            }
        }
        ASSERT_NE(frame, 0u) << "the frame was never shown at its size";
        ASSERT_NE(box, 0u) << "no offer";
        // Yes by the box's default button: Return, again while the box stays
        // up (a key typed before the box is ready for it is lost).
        bool restored = false;
        auto nextReturn = Clock::now() + std::chrono::milliseconds(500);
        for (auto end = Clock::now() + kHangGuard; !restored && Clock::now() < end;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            restored = Occurrences(Journal(home.root()), opened) > openedBefore;
            if (!restored && Clock::now() >= nextReturn && shown(box)) {
                testsupport::XSendReturn(own, box);
                nextReturn = Clock::now() + std::chrono::seconds(2);
            }
        }
        EXPECT_TRUE(restored) << "the copy was not opened";
        std::pair<int, int> view{0, 0};
        for (auto end = Clock::now() + kHangGuard;
             restored && (view.first < 200 || view.second < 200) && Clock::now() < end;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            view = LargestViewableChild(own, frame);
        }
        EXPECT_GE(view.first, 200) << view.first << " x " << view.second;
        EXPECT_GE(view.second, 200) << view.first << " x " << view.second;
        // The restored document is modified: the program is ended, not asked.
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        EndOurCollectors();
    }
    if (openbox > 0) {
        kill(openbox, SIGTERM);
        waitpid(openbox, nullptr, 0);
    }
    XCloseDisplay(own);
}

// Every core kept busy while it lives, as the other builds on a shared
// machine keep it.
class BusyCores {
public:
    BusyCores() {
        const unsigned n = std::max(2u, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < n; ++i)
            threads_.emplace_back([this] {
                volatile uint64_t x = 0;
                while (!stop_.load(std::memory_order_relaxed)) x = x * 6364136223846793005u + 1;
            });
    }
    ~BusyCores() { Stop(); }
    void Stop() {
        stop_ = true;
        for (std::thread& t : threads_)
            if (t.joinable()) t.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

// One program on an X server of its own under openbox, with a home of its
// own; everything it started ends with it.
struct Seat {
    XServer server;
    Display* x = nullptr;
    pid_t wm = -1;
    pid_t program = -1;
    fs::path home;
    std::chrono::seconds wmLate{0};  // the manager resumes this long after the frame shows
    Clock::time_point started, shown;
    bool wmStopped = false;
    double mappedAfter = -1;  // seconds from the start to the frame at its size
    // The crash question, as it came up on the frame, and the program's end.
    Window frame = 0;
    testsupport::XTopWindow frameSeen;
    std::vector<testsupport::XTopWindow> boxes;
    std::vector<Window> answered;  // a slow program closes a box late: it counts once
    Window boxUp = 0;
    Clock::time_point boxSince, quietSince;
    bool closing = false;
    int exitCode = -3;

    bool Running() const { return program > 0 && exitCode == -3; }
    ~Seat() {
        if (x) XCloseDisplay(x);  // before its server goes
        for (pid_t* pid : {&program, &wm, &server.pid}) {
            if (*pid <= 0 || (pid == &program && exitCode != -3)) continue;
            kill(*pid, SIGKILL);
            waitpid(*pid, nullptr, 0);
        }
    }
};

// One look at a seat whose frame shows: the crash question is measured once
// it has settled and closed (a No); once it is answered and all is quiet,
// the frame is closed; the exit is noted.
void StepSeat(Seat& seat) {
    int status = 0;
    if (waitpid(seat.program, &status, WNOHANG) == seat.program) {
        seat.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -2;
        return;
    }
    const auto now = Clock::now();
    Window up = 0;
    for (const testsupport::XTopWindow& t : testsupport::XTopWindowsOf(seat.x, seat.program)) {
        if (t.id == seat.frame)
            seat.frameSeen = t;
        else if (t.viewable && !t.popup)
            up = t.id;
    }
    if (up && up != seat.boxUp) seat.boxUp = up, seat.boxSince = now;
    if (!up) seat.boxUp = 0;
    if (seat.boxUp && now - seat.boxSince >= std::chrono::milliseconds(500)) {
        if (std::find(seat.answered.begin(), seat.answered.end(), seat.boxUp) ==
            seat.answered.end()) {
            for (const testsupport::XTopWindow& t :
                 testsupport::XTopWindowsOf(seat.x, seat.program))
                if (t.id == seat.boxUp) seat.boxes.push_back(t);
            seat.answered.push_back(seat.boxUp);
        }
        testsupport::XSendDeleteWindow(seat.x, seat.boxUp);
        seat.boxUp = 0;
    }
    if (up) seat.quietSince = now;
    if (!seat.closing && !seat.boxes.empty() && !up &&
        now - seat.quietSince >= std::chrono::seconds(2)) {
        testsupport::XSendDeleteWindow(seat.x, seat.frame);
        seat.closing = true;
    }
}

// Several starts side by side, each under a window manager of its own, on a
// machine kept busy, each with a crash record to ask about: every frame is
// mapped at its size, and the crash question comes up centred on it. The
// window managers place the frames late (each is stopped until a moment after
// its frame shows, as a busy machine stops it): until then GTK knows a frame
// only at the 2 x 1 pixels it made it at, which the start's relayout made
// the frame's size for good, and the question came up in the screen's
// corner over nothing.
TEST_F(ProgramRun, StartsSideBySideOnABusyMachineShowTheirFramesAndAskOnThem) {
    using namespace std::chrono_literals;
    const std::chrono::seconds lateness[] = {0s, 1s, 3s, 6s};
    std::vector<std::unique_ptr<Seat>> seats;
    BusyCores busy;
    for (const std::chrono::seconds late : lateness) {
        auto seat = std::make_unique<Seat>();
        seat->server = StartXServer();
        if (seat->server.pid <= 0) ORVO_SKIP_UNLESS_REQUIRED("no X server of its own (Xvfb)");
        seat->x = XOpenDisplay(seat->server.name.c_str());
        ASSERT_NE(seat->x, nullptr) << seat->server.name;
        {
            testsupport::ScopedEnv display("DISPLAY", seat->server.name);
            seat->wm = StartOpenbox(seat->x);
        }
        if (seat->wm <= 0) ORVO_SKIP_UNLESS_REQUIRED("openbox did not start (packages.txt)");
        seat->home = home.root() / ("seat" + std::to_string(seats.size()));
        testsupport::WriteBytes(seat->home / "state" / "OrvoVuveza" / "crash" / "crash_info.txt",
                                "signal 11\n");
        {
            const auto sub = [&](const char* name) {
                fs::create_directories(seat->home / name);
                return (seat->home / name).string();
            };
            testsupport::ScopedEnv display("DISPLAY", seat->server.name),
                data("XDG_DATA_HOME", sub("data")), state("XDG_STATE_HOME", sub("state")),
                config("XDG_CONFIG_HOME", sub("config")),
                runtime("XDG_RUNTIME_DIR", sub("runtime")), tmp("TMPDIR", sub("tmp"));
            seat->program = testsupport::SpawnWithOutput(ORVO_PROGRAM_PATH, {},
                                                         seat->home / "program_output.txt");
        }
        ASSERT_GT(seat->program, 0);
        seat->started = Clock::now();
        seat->wmLate = late;
        if (late > 0s) seat->wmStopped = kill(seat->wm, SIGSTOP) == 0;
        seats.push_back(std::move(seat));
    }
    // Each frame, mapped at its size as the X server has it. The program
    // journals its start right after it shows the frame.
    for (auto end = Clock::now() + kHangGuard; Clock::now() < end;) {
        bool all = true;
        for (const auto& seat : seats) {
            const auto now = Clock::now();
            if (seat->shown == Clock::time_point{} &&
                Journal(seat->home).find("act=AppStart") != std::string::npos)
                seat->shown = now;
            if (seat->wmStopped && seat->shown != Clock::time_point{} &&
                now - seat->shown >= seat->wmLate) {
                kill(seat->wm, SIGCONT);
                seat->wmStopped = false;
            }
            if (seat->mappedAfter < 0)
                for (const testsupport::XTopWindow& t :
                     testsupport::XTopWindowsOf(seat->x, seat->program))
                    if (t.viewable && !t.popup && t.width >= 800 && t.height >= 600) {
                        seat->mappedAfter =
                            std::chrono::duration<double>(now - seat->started).count();
                        seat->frame = t.id;
                    }
            all = all && seat->mappedAfter >= 0;
        }
        if (all) break;
        std::this_thread::sleep_for(100ms);
    }
    busy.Stop();
    for (const auto& seat : seats)
        if (seat->wmStopped) kill(seat->wm, SIGCONT), seat->wmStopped = false;
    // The crash question on each frame, all side by side.
    for (auto end = Clock::now() + kHangGuard; Clock::now() < end;) {
        bool running = false;
        for (const auto& seat : seats)
            if (seat->frame && seat->Running()) {
                StepSeat(*seat);
                running = running || seat->Running();
            }
        if (!running) break;
        std::this_thread::sleep_for(100ms);
    }
    for (const auto& seat : seats) {
        SCOPED_TRACE("window manager " + std::to_string(seat->wmLate.count()) + " s late");
        if (!seat->frame) {
            ADD_FAILURE() << "the frame was not shown at 800 x 600 or more";
            for (const testsupport::XTopWindow& t :
                 testsupport::XTopWindowsOf(seat->x, seat->program))
                if (t.viewable && !t.popup)
                    ADD_FAILURE() << "shown: " << t.name << " " << t.width << " x " << t.height;
            continue;
        }
        EXPECT_EQ(seat->exitCode, 0);
        ASSERT_EQ(seat->boxes.size(), 1u) << "the crash question, once";
        const testsupport::XTopWindow& box = seat->boxes[0];
        const testsupport::XTopWindow& frame = seat->frameSeen;
        EXPECT_EQ(box.transientFor, frame.id);
        const int frameX = frame.x + frame.width / 2, frameY = frame.y + frame.height / 2;
        EXPECT_LE(std::abs(box.x + box.width / 2 - frameX), 40)
            << box.width << "x" << box.height << " at " << box.x << "," << box.y
            << "; frame centre " << frameX << "," << frameY;
        EXPECT_LE(std::abs(box.y + box.height / 2 - frameY), 60)
            << box.width << "x" << box.height << " at " << box.x << "," << box.y
            << "; frame centre " << frameX << "," << frameY;
    }
}

}  // namespace
