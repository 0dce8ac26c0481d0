// The real program under the test's X server: it maps its window, closes on
// WM_DELETE_WINDOW with exit code 0, and leaves its journal and profile.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "PrivateDisplay.h"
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

// A viewable top-level window of process `pid`, or 0.
Window FindMappedWindow(Display* d, pid_t pid) {
    Window root = DefaultRootWindow(d), parent, *children = nullptr;
    unsigned int n = 0;
    Window found = 0;
    if (!XQueryTree(d, root, &root, &parent, &children, &n)) return 0;
    for (unsigned int i = 0; i < n && !found; ++i) {
        XWindowAttributes attr;
        if (WindowPid(d, children[i]) == pid && XGetWindowAttributes(d, children[i], &attr) &&
            attr.map_state == IsViewable && attr.width > 200)
            found = children[i];
    }
    if (children) XFree(children);
    return found;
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

// Waits for the process; its exit code, or -1 when it did not end in time
// (it is killed then).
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
        const auto end = Clock::now() + std::chrono::seconds(60);
        while (!w && Clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            w = FindMappedWindow(display, pid);
        }
        EXPECT_NE(w, 0u) << "the main window was never mapped";
        // The window shows before the start-up has finished (the log binds
        // after it); close once the start record is written.
        const auto written = [&](const std::string& text) {
            return text.empty() || Journal(home.root()).find(text) != std::string::npos;
        };
        while (w && !written("act=AppStart") && Clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (!w) return WaitExit(pid, std::chrono::seconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));  // posted requests run
        // A message box the posted requests raise (it may come late on a busy
        // machine) is answered by closing it, as an operator would; the main
        // window is asked again until the program has ended.
        const auto closeBy = Clock::now() + std::chrono::seconds(30);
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
    for (int i = 0; i < 1000 && !collectorGone; ++i) {
        collectorGone = !plat::InstanceLock::IsHeld("KVLogHarbor_SingleInst");
        if (!collectorGone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(collectorGone);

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
    auto end = Clock::now() + std::chrono::seconds(60);
    while (!w && Clock::now() < end) {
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
    end = Clock::now() + std::chrono::seconds(60);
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
    seen.exitCode = WaitExit(pid, std::chrono::seconds(20));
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

// Starts openbox on the display and waits until it manages it; its pid, or
// -1 when it is not installed or did not take the display.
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
    const Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
    for (int i = 0; i < 100; ++i) {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        const bool managed =
            XGetWindowProperty(d, DefaultRootWindow(d), check, 0, 1, False, XA_WINDOW, &type,
                               &format, &count, &after, &data) == Success &&
            count == 1;
        if (data) XFree(data);
        if (managed) return pid;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

// Yes to the offer of an autosaved copy closes the untitled document and
// opens the copy: its document window shows with its 3D view at full size,
// with a window manager as without one. (Under a window manager the view's
// X window stayed at 1 x 1 pixel and the tab area empty.) On a display of
// its own, so that the window manager started here manages nothing else.
TEST_F(ProgramRun, ARestoredAutosaveCopyShowsItsDocumentWindow) {
    if (!apptest::UsePrivateDisplay()) ORVO_SKIP_UNLESS_REQUIRED("no display of its own");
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
        // The offer, answered Yes by its default button.
        Window frame = 0, box = 0;
        for (auto end = Clock::now() + std::chrono::seconds(60); !box && Clock::now() < end;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            for (const testsupport::XTopWindow& t : testsupport::XTopWindowsOf(own, pid)) {
                if (!t.viewable || t.popup) continue;
                if (t.width > 600)
                    frame = t.id;
                else if (t.transientFor)
                    box = t.id;
            }
        }
        ASSERT_NE(box, 0u) << "no offer";
        std::this_thread::sleep_for(std::chrono::milliseconds(500));  // settled and focused
        testsupport::XSendReturn(own, box);
        bool restored = false;
        for (auto end = Clock::now() + std::chrono::seconds(30); !restored && Clock::now() < end;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            restored = Occurrences(Journal(home.root()), opened) > openedBefore;
        }
        EXPECT_TRUE(restored) << "the copy was not opened";
        std::pair<int, int> view{0, 0};
        for (auto end = Clock::now() + std::chrono::seconds(10);
             restored && view.first < 200 && Clock::now() < end;) {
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

}  // namespace
