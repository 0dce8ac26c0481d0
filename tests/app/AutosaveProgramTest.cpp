// The real program and a copy an unclean exit left: Yes to the offer
// restores it, and a kill before the save leaves it to be offered again at
// the next start. A logout (SIGTERM, SIGHUP) writes the copy of the work
// since the last autosave before the program ends. The restored document
// goes on being autosaved into its copy, also when an unfinished job was
// offered after it. A second program of the same session leaves the first
// one's live copy alone; the loss of the display writes the copies as a
// logout does; an autosave folder that takes no copy is told once, the
// autosave goes on under the notice, and a logout is not held by it. A damaged or foreign
// checkpoint left beside the analysis is named at start, never offered as the job's first region.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <BRepPrimAPI_MakeBox.hxx>
#include <BRepPrimAPI_MakeSphere.hxx>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "JobTestSupport.h"
#include "PrivateDisplay.h"
#include "ReadOnlyFolder.h"
#include "StartProgram.h"
#include "document/OrvoVuvezaDoc.h"
#include "job/ResumeCheckpoint.h"
#include "log/ResString.h"
#include "platform/Paths.h"
#include "platform/SharedMemory.h"
#include "platform/Text.h"
#include "support/TestSupport.h"

// After gtest: Xlib's macros (None, Bool, Status) would break its headers.
#include "support/XWindows.h"

namespace fs = std::filesystem;

namespace {

using apptest::Journal;
using apptest::kHangGuard;
using apptest::Occurrences;

using Clock = std::chrono::steady_clock;

class AutosaveProgram : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) ORVO_SKIP_UNLESS_REQUIRED("no display");
        display = XOpenDisplay(nullptr);
        if (!display) ORVO_SKIP_UNLESS_REQUIRED("cannot open the display");
        XSetErrorHandler(testsupport::XIgnoreErrors);
    }
    void TearDown() override {
        for (const pid_t pid : started) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (display) XCloseDisplay(display);
        apptest::EndCollectorsTagged(shmTagValue);
        plat::UnlinkTaggedSharedObjects();
    }
    pid_t Start() {
        const pid_t pid = apptest::StartProgram({});
        if (pid > 0) started.push_back(pid);
        return pid;
    }
    void Kill(pid_t pid) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        started.erase(std::find(started.begin(), started.end(), pid));
    }
    // The program's main window, once mapped; 0 after `timeout`.
    Window MainWindow(pid_t pid, std::chrono::seconds timeout = kHangGuard) {
        const auto end = Clock::now() + timeout;
        while (Clock::now() < end) {
            for (const testsupport::XTopWindow& t : testsupport::XTopWindowsOf(display, pid))
                if (t.viewable && !t.popup && t.width > 200) return t.id;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return 0;
    }
    // A box of the program (a viewable window other than `frame`) once the
    // start-up has run; 0 when none came within `timeout`.
    Window Box(pid_t pid, Window frame, std::chrono::seconds timeout) {
        const auto end = Clock::now() + timeout;
        while (Clock::now() < end) {
            for (const testsupport::XTopWindow& t : testsupport::XTopWindowsOf(display, pid))
                if (t.id != frame && t.viewable && !t.popup) return t.id;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return 0;
    }
    bool Shown(pid_t pid, Window w) {
        for (const testsupport::XTopWindow& t : testsupport::XTopWindowsOf(display, pid))
            if (t.id == w) return t.viewable;
        return false;
    }
    // Starts the program on a copy left as `name` of a project with one box
    // and answers Yes to the offer; the main window, or 0 (the step that
    // never came is reported). A document never saved leaves its copy
    // without a path.
    Window StartRestored(pid_t& pid, const std::string& name, bool everSaved = true) {
        const fs::path project = home.root() / (name + ".slc");
        COrvoVuvezaDoc doc;
        EXPECT_TRUE(doc.OnNewDocument());
        doc.AddShapeNode(BRepPrimAPI_MakeBox(10, 20, 30).Shape(), 0, L"box");
        EXPECT_TRUE(doc.OnSaveDocument(plat::FromPath(project)));
        const fs::path state = plat::LocalDataDir();
        fs::create_directories(state);
        fs::copy_file(project, state / CopyName(name));
        testsupport::WriteBytes(state / "OrvoVuveza" / "autosave.ini",
                                "[" + CopyName(name) + "]\npath==" +
                                    (everSaved ? project.string() : std::string()) + "\n");
        const size_t opened = Occurrences(Journal(home.root()), "|cat=Model|act=OpenModel|ok=1|");
        pid = Start();
        if (pid <= 0) {
            ADD_FAILURE() << "the program did not start";
            return 0;
        }
        const Window frame = MainWindow(pid);
        if (!frame) {
            ADD_FAILURE() << "the main window was never mapped";
            return 0;
        }
        const Window box = Box(pid, frame, kHangGuard);
        if (!box) {
            ADD_FAILURE() << "no offer of the copy";
            return 0;
        }
        auto nextReturn = Clock::now() + std::chrono::milliseconds(500);
        const bool restored = WaitFor(
            [&] {
                if (Occurrences(Journal(home.root()), "|cat=Model|act=OpenModel|ok=1|") > opened)
                    return true;
                if (Clock::now() >= nextReturn && Shown(pid, box)) {
                    testsupport::XSendReturn(display, box);
                    nextReturn = Clock::now() + std::chrono::seconds(2);
                }
                return false;
            },
            kHangGuard);
        if (!restored) {
            ADD_FAILURE() << "Yes to the offer opened no document";
            return 0;
        }
        if (!WaitFor([&] { return !Shown(pid, box); }, kHangGuard)) {
            ADD_FAILURE() << "the offer stays up after the copy was opened";
            return 0;
        }
        return frame;
    }
    static std::string CopyName(const std::string& name) {
        std::string hex;
        for (char c : name) hex += "0123456789abcdef"[static_cast<unsigned char>(c) % 16];
        return (hex + std::string(32, 'd')).substr(0, 32) + ".slc";
    }
    // The parts of the document in `file`; -1 while it cannot be read (the
    // program may be writing it).
    static int PartsIn(const fs::path& file) {
        COrvoVuvezaDoc doc;
        if (!doc.OnOpenDocument(plat::FromPath(file)) || !doc.Scene()) return -1;
        return static_cast<int>(doc.Scene()->nodes.size());
    }
    // Adds `boxes` copies of the box part: the part copied from the file
    // view's last row, pasted once more than that and the last paste undone.
    // Once the undo is in the journal, every key before it has been handled.
    bool AddBoxes(Window frame, int boxes) {
        XSetInputFocus(display, frame, RevertToParent, CurrentTime);
        const size_t undone = Occurrences(Journal(home.root()), "|cat=Model|act=Undo|ok=1|");
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        testsupport::XSendKey(display, frame, XK_F6);
        testsupport::XSendKey(display, frame, XK_End);
        testsupport::XSendKey(display, frame, XK_c, ControlMask);
        for (int i = 0; i <= boxes; ++i) testsupport::XSendKey(display, frame, XK_v, ControlMask);
        testsupport::XSendKey(display, frame, XK_z, ControlMask);
        return WaitFor(
            [&] { return Occurrences(Journal(home.root()), "|cat=Model|act=Undo|ok=1|") > undone; },
            kHangGuard);
    }
    // Waits for `what`, at most `timeout`.
    template <typename F>
    static bool WaitFor(F what, std::chrono::seconds timeout) {
        const auto end = Clock::now() + timeout;
        while (!what()) {
            if (Clock::now() >= end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return true;
    }
    // Waits for a started program to end, at most `timeout`; once ended it
    // is no longer the fixture's to kill.
    bool Reaped(pid_t pid, int& status, std::chrono::seconds timeout) {
        if (!WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, timeout)) return false;
        started.erase(std::find(started.begin(), started.end(), pid));
        return true;
    }
    static std::string EndOf(int status) {
        return WIFSIGNALED(status) ? "killed by signal " + std::to_string(WTERMSIG(status))
                                   : "exit code " + std::to_string(WEXITSTATUS(status));
    }

    testsupport::IsolatedHome home;
    testsupport::ScopedEnv lang{"LANG", "en_US.UTF-8"};
    // Core X input: the test's typed key reaches the box without XTEST.
    testsupport::ScopedEnv coreEvents{"GDK_CORE_DEVICE_EVENTS", "1"};
    const std::string shmTagValue = "a" + std::to_string(getpid());
    testsupport::ScopedEnv shmTag{"ORVO_SHM_TAG", shmTagValue};
    Display* display = nullptr;
    std::vector<pid_t> started;
};

TEST_F(AutosaveProgram, RestoredWorkIsOfferedAgainAfterAKillBeforeTheSave) {
    // job1.slc with one part, and the copy a crash left of it with a sphere
    // more.
    const fs::path project = home.root() / "job1.slc";
    const fs::path scratch = home.root() / "scratch" / "copy.slc";
    {
        COrvoVuvezaDoc doc;
        ASSERT_TRUE(doc.OnNewDocument());
        doc.AddShapeNode(BRepPrimAPI_MakeBox(10, 20, 30).Shape(), 0, L"box");
        ASSERT_TRUE(doc.OnSaveDocument(plat::FromPath(project)));
        doc.AddShapeNode(BRepPrimAPI_MakeSphere(10).Shape(), 0, L"sphere");
        fs::create_directories(scratch.parent_path());
        ASSERT_TRUE(doc.OnSaveDocument(plat::FromPath(scratch)));
    }
    const fs::path state = plat::LocalDataDir();
    const std::string name = std::string(32, 'c') + ".slc";
    fs::create_directories(state);
    fs::copy_file(scratch, state / name);
    const fs::path index = state / "OrvoVuveza" / "autosave.ini";
    testsupport::WriteBytes(index, "[" + name + "]\npath==" + project.string() + "\n");

    // Offered, and Yes restores the copy; then a kill before any save.
    pid_t pid = Start();
    ASSERT_GT(pid, 0);
    Window frame = MainWindow(pid);
    ASSERT_NE(frame, 0u) << "the main window was never mapped";
    Window box = Box(pid, frame, kHangGuard);
    ASSERT_NE(box, 0u) << "no offer";
    // Return, again while the box stays up (a key typed before the box
    // is ready for it is lost).
    auto nextReturn = Clock::now() + std::chrono::milliseconds(500);
    ASSERT_TRUE(WaitFor(
        [&] {
            if (Occurrences(Journal(home.root()), "|cat=Model|act=OpenModel|ok=1|") == 1)
                return true;
            if (Clock::now() >= nextReturn && Shown(pid, box)) {
                testsupport::XSendReturn(display, box);
                nextReturn = Clock::now() + std::chrono::seconds(2);
            }
            return false;
        },
        kHangGuard))
        << "the copy was not restored";
    EXPECT_TRUE(WaitFor([&] { return !Shown(pid, box); }, kHangGuard));
    // The rest of the answer (the restored document's path and its copy)
    // follows the open at once.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    Kill(pid);
    EXPECT_TRUE(fs::exists(state / name)) << "the restored copy stays until the document is saved";

    // The next start offers it again; closing the box is a No.
    pid = Start();
    ASSERT_GT(pid, 0);
    frame = MainWindow(pid);
    ASSERT_NE(frame, 0u) << "the main window was never mapped";
    box = Box(pid, frame, kHangGuard);
    EXPECT_NE(box, 0u) << "the restored work was not offered again";
    if (box) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        testsupport::XSendDeleteWindow(display, box);
        EXPECT_TRUE(WaitFor([&] { return !fs::exists(state / name); }, kHangGuard))
            << "a No discards the copy";
    }
    testsupport::XSendDeleteWindow(display, frame);
    int status = 0;
    ASSERT_TRUE(WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, kHangGuard));
    started.clear();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// A logout ends the program with SIGTERM (SIGHUP when its terminal goes):
// the box added after the last autosave is in the copy the next start
// offers, and the program ends by itself.
class AutosaveProgramOwnDisplay : public AutosaveProgram {
protected:
    void RestoredAfterUnfinishedJobQuestion(bool everSaved);
    void SetUp() override {
        // Real key presses and the input focus: on a display of its own.
        if (!std::getenv("DISPLAY")) ORVO_SKIP_UNLESS_REQUIRED("no display");
        const char* shared = std::getenv("DISPLAY");
        sharedDisplay = shared ? shared : "";
        if (!apptest::UsePrivateDisplay()) GTEST_SKIP() << "no display of its own";
        AutosaveProgram::SetUp();
    }
    void TearDown() override {
        AutosaveProgram::TearDown();
        if (!sharedDisplay.empty()) setenv("DISPLAY", sharedDisplay.c_str(), 1);
    }
    std::string sharedDisplay;
};

TEST_F(AutosaveProgramOwnDisplay, ALogoutWritesTheCopyOfTheWorkSinceTheLastTick) {
    for (const auto& [signal, name] : {std::pair{SIGTERM, "term"}, {SIGHUP, "hangup"}}) {
        SCOPED_TRACE(name);
        pid_t pid = 0;
        const Window frame = StartRestored(pid, name);
        ASSERT_NE(frame, 0u) << "the copy was not restored";
        ASSERT_TRUE(AddBoxes(frame, 1)) << "the keys were not handled";

        kill(pid, signal);
        int status = 0;
        ASSERT_TRUE(Reaped(pid, status, kHangGuard)) << "the program did not end";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << EndOf(status);
        const fs::path copy = plat::LocalDataDir() / CopyName(name);
        ASSERT_TRUE(fs::exists(copy)) << "the copy is kept";
        {
            COrvoVuvezaDoc doc;
            ASSERT_TRUE(doc.OnOpenDocument(plat::FromPath(copy)));
            ASSERT_NE(doc.Scene(), nullptr);
            EXPECT_EQ(doc.Scene()->nodes.size(), 2u) << "the pasted box is in the copy";
        }

        // The next start offers it; closing the box is a No.
        pid = Start();
        ASSERT_GT(pid, 0);
        const Window next = MainWindow(pid);
        ASSERT_NE(next, 0u) << "the main window was never mapped";
        const Window box = Box(pid, next, kHangGuard);
        EXPECT_NE(box, 0u) << "the copy was not offered";
        if (box) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            testsupport::XSendDeleteWindow(display, box);
            EXPECT_TRUE(WaitFor([&] { return !fs::exists(copy); }, kHangGuard));
        }
        testsupport::XSendDeleteWindow(display, next);
        ASSERT_TRUE(WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, kHangGuard));
        started.erase(std::find(started.begin(), started.end(), pid));
    }
}

void AutosaveProgramOwnDisplay::RestoredAfterUnfinishedJobQuestion(bool everSaved) {
    testsupport::ScopedEnv interval{"ORVO_AUTOSAVE_INTERVAL_MS", "1000"};
    // The analysis of a box and the checkpoint of a run killed after its
    // first region, in the folder the view looks at: the run of the project
    // that is restored, else of a saved project (the restored document has
    // no path then).
    const fs::path temp = plat::LocalDataDir() / "OrvoVuveza" / "temp";
    fs::create_directories(temp);
    ASSERT_FALSE(jobtest::ProcessBoxFolder().empty());
    for (const auto& e : fs::directory_iterator(jobtest::ProcessBoxFolder()))
        if (e.is_regular_file()) fs::copy_file(e.path(), temp / e.path().filename());
    const fs::path job = home.root() / (everSaved ? "unfinished.slc" : "job.slc");
    testsupport::WriteBytes(temp / "mfg_resume.json",
                            WriteResumeCheckpoint("main", 1, 1, -1, 2, "{}", job.string()));

    pid_t pid = 0;
    const Window frame = StartRestored(pid, "unfinished", everSaved);
    ASSERT_NE(frame, 0u) << "the copy was not restored";
    // The next box of the program, titled as its message boxes are.
    Window question = 0;
    ASSERT_TRUE(WaitFor(
        [&] {
            for (const testsupport::XTopWindow& t : testsupport::XTopWindowsOf(display, pid))
                if (t.id != frame && t.viewable && !t.popup && t.name == "OrvoVuveza")
                    question = t.id;
            return question != 0;
        },
        kHangGuard))
        << "the unfinished job was not offered";
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    testsupport::XSendDeleteWindow(display, question);  // No
    ASSERT_TRUE(WaitFor([&] { return !Shown(pid, question); }, kHangGuard));

    ASSERT_TRUE(AddBoxes(frame, 2)) << "the keys were not handled";
    const fs::path copy = plat::LocalDataDir() / CopyName("unfinished");
    EXPECT_TRUE(WaitFor([&] { return PartsIn(copy) == 3; }, kHangGuard))
        << "the ticks did not write the restored document's copy; it holds " << PartsIn(copy)
        << " parts";

    kill(pid, SIGTERM);
    int status = 0;
    ASSERT_TRUE(Reaped(pid, status, kHangGuard)) << "the program did not end";
    EXPECT_EQ(PartsIn(copy), 3) << "the copy the next start offers";
}

// A kill during a job leaves the job's checkpoint besides the autosave
// copy: the next start offers the copy, then the unfinished job. Yes to the
// first, No to the second, and the restored document is autosaved into its
// copy on the ticks that follow, like any other: the copy of a document
// never saved, and that of a saved project.
TEST_F(AutosaveProgramOwnDisplay, ARestoredDocumentIsAutosavedAfterTheUnfinishedJobQuestion) {
    RestoredAfterUnfinishedJobQuestion(false);
}

TEST_F(AutosaveProgramOwnDisplay, ARestoredProjectIsAutosavedAfterTheUnfinishedJobQuestion) {
    RestoredAfterUnfinishedJobQuestion(true);
}

// Program 1 works on a restored document, autosaved on every tick; program 2
// started in the same session offers nothing (the copy is program 1's, live).
// Once program 1 is killed, the next program offers its copy.
TEST_F(AutosaveProgram, ASecondProgramLeavesTheFirstOnesLiveCopyAlone) {
    testsupport::ScopedEnv interval{"ORVO_AUTOSAVE_INTERVAL_MS", "500"};
    const std::string noOffer = "act=AutosaveOffer|msg=|p={\"offered\":0}";
    const std::string oneOffer = "act=AutosaveOffer|msg=|p={\"offered\":1}";
    pid_t first = 0;
    const Window firstFrame = StartRestored(first, "first");
    ASSERT_NE(firstFrame, 0u) << "the copy was not restored";
    const fs::path copy = plat::LocalDataDir() / CopyName("first");
    // Program 1's ticks write its copy.
    const auto written = fs::last_write_time(copy);
    ASSERT_TRUE(WaitFor([&] { return fs::last_write_time(copy) != written; }, kHangGuard))
        << "program 1 never wrote its copy";

    const size_t before = Occurrences(Journal(home.root()), noOffer);
    const pid_t second = Start();
    ASSERT_GT(second, 0);
    const Window secondFrame = MainWindow(second);
    ASSERT_NE(secondFrame, 0u) << "the main window was never mapped";
    ASSERT_TRUE(
        WaitFor([&] { return Occurrences(Journal(home.root()), noOffer) > before; }, kHangGuard))
        << "program 2 offered program 1's live copy";
    EXPECT_EQ(Box(second, secondFrame, std::chrono::seconds(1)), 0u);
    EXPECT_TRUE(fs::exists(copy));
    EXPECT_EQ(PartsIn(copy), 1);

    // Program 1 is gone: its work is offered by the next program.
    Kill(first);
    const size_t offered = Occurrences(Journal(home.root()), oneOffer);
    const pid_t third = Start();
    ASSERT_GT(third, 0);
    const Window thirdFrame = MainWindow(third);
    ASSERT_NE(thirdFrame, 0u);
    EXPECT_TRUE(
        WaitFor([&] { return Occurrences(Journal(home.root()), oneOffer) > offered; }, kHangGuard))
        << "the copy of the killed program was not offered";
    EXPECT_NE(Box(third, thirdFrame, kHangGuard), 0u);
}

// The display goes (the X server is killed 0.1 s after an edit): the
// program writes the copies as at a logout and ends with exit code 0; the
// next start would offer the edit.
class AutosaveProgramLostDisplay : public AutosaveProgram {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) ORVO_SKIP_UNLESS_REQUIRED("no display");
        const char* shared = std::getenv("DISPLAY");
        sharedDisplay = shared ? shared : "";
        const std::string own = apptest::StartOwnDisplay(server);
        if (own.empty()) GTEST_SKIP() << "no X server of its own";
        setenv("DISPLAY", own.c_str(), 1);
        AutosaveProgram::SetUp();
    }
    void TearDown() override {
        AutosaveProgram::TearDown();
        EndServer();
        if (!sharedDisplay.empty()) setenv("DISPLAY", sharedDisplay.c_str(), 1);
    }
    void EndServer() {
        if (server <= 0) return;
        kill(server, SIGKILL);
        waitpid(server, nullptr, 0);
        server = 0;
    }
    std::string sharedDisplay;
    pid_t server = 0;
};

TEST_F(AutosaveProgramLostDisplay, TheLastEditIsInTheCopyWhenTheDisplayGoes) {
    pid_t pid = 0;
    const Window frame = StartRestored(pid, "lost");
    ASSERT_NE(frame, 0u) << "the copy was not restored";
    ASSERT_TRUE(AddBoxes(frame, 1)) << "the keys were not handled";
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    XCloseDisplay(display);
    display = nullptr;
    EndServer();

    int status = 0;
    ASSERT_TRUE(Reaped(pid, status, kHangGuard)) << "the program did not end";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << EndOf(status);
    EXPECT_EQ(PartsIn(plat::LocalDataDir() / CopyName("lost")), 2)
        << "the pasted box is in the copy";
    EXPECT_EQ(Occurrences(Journal(home.root()), "|cat=App|act=DisplayLost|"), 1u);
}

// The autosave folder turns read-only under a running program with a
// modified document: one notice names the folder and the cause, and no box
// holds the program; the ticks go on failing without a word. Once the
// folder takes copies again the next tick writes the work done meanwhile,
// with no click. A logout while the notice is shown ends the program
// normally, its copy written.
TEST_F(AutosaveProgramOwnDisplay, AnAutosaveFolderThatTakesNoCopyIsToldOnce) {
    testsupport::ScopedEnv interval{"ORVO_AUTOSAVE_INTERVAL_MS", "500"};
    const auto told = [&](const std::string& what) {
        return Occurrences(Journal(home.root()), what);
    };
    pid_t pid = 0;
    const Window frame = StartRestored(pid, "shown");
    ASSERT_NE(frame, 0u) << "the copy was not restored";
    const fs::path copy = plat::LocalDataDir() / CopyName("shown");
    const size_t notices = told("\"notice\":true}");
    const size_t quiet = told("\"notice\":false}");
    {
        apptest::ReadOnlyFolder readOnly(plat::LocalDataDir());
        if (!readOnly.Able()) GTEST_SKIP() << "this file system cannot make a folder read-only";
        ASSERT_TRUE(WaitFor([&] { return told("\"notice\":true}") > notices; }, kHangGuard));
        const std::string journal = Journal(home.root());
        EXPECT_NE(journal.find(plat::LocalDataDir().string()), std::string::npos)
            << "the notice names the folder";
        EXPECT_NE(journal.find("act=AutosaveFailed|"), std::string::npos);
        ASSERT_TRUE(AddBoxes(frame, 1)) << "the keys were not handled under the notice";
        // Later ticks fail too, and tell nothing more.
        ASSERT_TRUE(WaitFor([&] { return told("\"notice\":false}") >= quiet + 3; }, kHangGuard))
            << "the ticks stopped";
        EXPECT_EQ(told("\"notice\":true}"), notices + 1);
        EXPECT_EQ(Box(pid, frame, std::chrono::seconds(1)), 0u) << "a box holds the program";
        EXPECT_EQ(PartsIn(copy), 1) << "the copy as it was";
    }
    EXPECT_TRUE(WaitFor([&] { return PartsIn(copy) == 2; }, kHangGuard))
        << "the folder takes copies again, and the pasted box is not in the copy";

    // Failing anew is told again; a logout does not wait for the notice.
    apptest::ReadOnlyFolder again(plat::LocalDataDir());
    ASSERT_TRUE(again.Able());
    ASSERT_TRUE(WaitFor([&] { return told("\"notice\":true}") > notices + 1; }, kHangGuard));
    kill(pid, SIGTERM);
    int status = 0;
    ASSERT_TRUE(Reaped(pid, status, kHangGuard)) << "the program did not end";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << EndOf(status);
    again.Release();
    // The copy is still there for the next start.
    EXPECT_EQ(PartsIn(copy), 2);
}

// A job's folder whose checkpoint cannot be used (damaged, beyond the job,
// or another job's, linked or copied from an analysis of the model with
// other parameters): the start names what it found (a pipe is never waited
// on, a 1.5 GB file never read) and never offers its place, and the
// program goes on and ends normally. The other kinds of damage are the
// model's cases (RunCommandsTest).
TEST_F(AutosaveProgram, ADamagedCheckpointIsNamedAtStart) {
    const fs::path temp = plat::LocalDataDir() / "OrvoVuveza" / "temp";
    fs::create_directories(temp);
    ASSERT_FALSE(jobtest::ProcessBoxFolder().empty());
    for (const auto& e : fs::directory_iterator(jobtest::ProcessBoxFolder()))
        if (e.is_regular_file()) fs::copy_file(e.path(), temp / e.path().filename());
    const fs::path file = temp / "mfg_resume.json";
    auto utf8 = [](uint32_t id) { return plat::WideToUtf8(LoadResString(id)); };
    // The analysis records its parameters' key, as the program's analyses do.
    const fs::path meta = temp / "engraving_meta.json";
    const std::string metaText = std::regex_replace(testsupport::ReadBytes(meta),
                                                    std::regex("\"params_hash\":( *)\"[^\"]*\""),
                                                    "\"params_hash\":$1\"5e1f00d2a9c4b7e3\"");
    ASSERT_NE(metaText.find("5e1f00d2a9c4b7e3"), std::string::npos);
    testsupport::WriteBytes(meta, metaText);
    // Another job folder of the model, paused at a place of its own.
    const fs::path otherJob = home.root() / "other job";
    testsupport::WriteBytes(otherJob / "mfg_resume.json",
                            WriteResumeCheckpoint("main", 2, 1, -1, 3, "{}", ""));
    struct Case {
        const char* what;
        std::function<void()> make;
        std::string said;  // in what the start tells
    };
    const Case cases[] = {
        {"a pipe", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, utf8(45981)},
        {"a 1.5 GB sparse file",
         [&] {
             testsupport::WriteBytes(file, "{");
             fs::resize_file(file, 1536ull * 1024 * 1024);
         },
         "1024 KB"},
        {"beyond the job",
         [&] {
             testsupport::WriteBytes(
                 file, WriteResumeCheckpoint("main", 9999, 77, -1, 2, "{}", "job.slc"));
         },
         "9999"},
        // Valid JSON, but no whole number: never read as its leading digit.
        {"a region written with an exponent",
         [&] {
             testsupport::WriteBytes(file,
                                     "{\n  \"slotType\": \"main\",\n  \"layer1\": 1,\n"
                                     "  \"pass1\": 1,\n  \"nextRegion\": 1e3\n}\n");
         },
         utf8(45984)},
        // Another job's, linked or copied: never offered at its place.
        {"a link to another job's checkpoint",
         [&] { fs::create_symlink(otherJob / "mfg_resume.json", file); }, utf8(46201)},
        {"copied from an analysis of the model with other parameters",
         [&] {
             testsupport::WriteBytes(file, WriteResumeCheckpoint("main", 2, 1, -1, 3, "{}", "", "",
                                                                 "", "0123456789abcdef"));
         },
         "0123456789abcdef"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ec;
        fs::remove_all(file, ec);
        c.make();
        if (HasFatalFailure()) return;
        const size_t told = Occurrences(Journal(home.root()), "|act=CheckpointUnusable|");
        const pid_t pid = Start();
        ASSERT_GT(pid, 0);
        const Window frame = MainWindow(pid);
        ASSERT_NE(frame, 0u) << "the main window was never mapped";
        ASSERT_TRUE(WaitFor(
            [&] { return Occurrences(Journal(home.root()), "|act=CheckpointUnusable|") > told; },
            kHangGuard))
            << "nothing was said about the checkpoint";
        const std::string journal = Journal(home.root());
        const size_t at = journal.rfind("|act=CheckpointUnusable|");
        const std::string record = journal.substr(at, journal.find('\n', at) - at);
        EXPECT_NE(record.find(c.said), std::string::npos) << record;
        EXPECT_EQ(record.find("層 1 / Pass 1 / 分區 1"), std::string::npos) << record;
        EXPECT_NE(Box(pid, frame, kHangGuard), 0u) << "no box";
        kill(pid, SIGTERM);
        int status = 0;
        ASSERT_TRUE(Reaped(pid, status, kHangGuard)) << "the program did not end";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::error_code ec;
    fs::remove_all(file, ec);
}

}  // namespace
