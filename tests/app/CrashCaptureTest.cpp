// The crash record, written by forked children that really crash, and the
// recovery at the next start.
#define OCC_CONVERT_SIGNALS 1
#include "app/CrashCapture.h"

#include <OSD.hxx>
#include <Standard_ErrorHandler.hxx>
#include <Standard_Failure.hxx>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include <gtest/gtest.h>

#include "log/OrvoLogService.h"
#include "log/ResString.h"
#include "platform/Paths.h"
#include "platform/Prompt.h"
#include "platform/Text.h"
#include "replay/state/ReplayLog.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

// Outside the unnamed namespace, so the optimiser cannot know every class
// that overrides Pure.
struct CrashTestBase;
// Volatile, so the compiler has to reload the pointer and can't trace it back to the object whose
// constructor stored it.
CrashTestBase* volatile g_crashTestBuilding = nullptr;
void CrashTestCallPure();
struct CrashTestBase {
    // Declaring a CrashTestDerived runs this constructor before the derived part exists, so the
    // call through the global pointer finds no override to run. The helper is declared above but
    // defined below, because its body needs the complete class.
    CrashTestBase() {
        g_crashTestBuilding = this;
        CrashTestCallPure();
    }
    virtual void Pure() = 0;
    virtual ~CrashTestBase() = default;
};
// While the base is being built its table holds the pure-call entry; the
// volatile hides the type from the optimiser.
__attribute__((noinline)) void CrashTestCallPure() {
    g_crashTestBuilding->Pure();
}

struct CrashTestDerived : CrashTestBase {
    // Needed only to make the class concrete, so that a child can declare one. The crash comes in
    // the base's constructor, before this override could be reached.
    void Pure() override { asm volatile(""); }
};

namespace {

// Overflows the stack on purpose.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winfinite-recursion"
__attribute__((noinline)) int Recurse(int depth) {
    // At least 1 KiB of each frame goes to this array, so a stack of 8 MiB is used up in fewer
    // than 8192 calls. Volatile keeps the array from being optimised away.
    volatile char pad[1024];
    pad[0] = static_cast<char>(depth);
    // Reading pad[0] after the inner call returns keeps the frame alive across that call. Without
    // the addition, the compiler could turn the recursion into a loop that never uses up the
    // stack.
    return Recurse(depth + 1) + pad[0];
}
#pragma GCC diagnostic pop

// The ways a child may fail. The last one is a fault that the caller catches, so it must leave no
// record.
enum class Crash {
    Segv,
    StackOverflow,
    WorkerStackOverflow,
    Terminate,
    PureVirtual,
    Abort,
    GuardedOcctFault
};

// What the child notes in the crash globals before it fails. An empty journal path means that
// there is no such file to copy.
struct ChildSetup {
    fs::path folder;
    std::string kvlog;  // empty: not noted yet
    std::string rlog;
    std::string prevRlog;
};

// Runs the crash in a child; answers its wait status.
int RunCrash(Crash crash, const ChildSetup& setup) {
    // The crash happens in a forked child, so the handlers and crash globals set there never touch
    // the test process. The reverse doesn't hold: the child starts with whatever the parent's
    // globals contain at this moment.
    const pid_t pid = fork();
    if (pid == 0) {
        // OCCT's signal handlers go in before the program's own, so that InstallCrashHandlers has
        // the last word on what a signal does. Standard_False leaves floating-point exceptions
        // untrapped.
        OSD::SetSignal(Standard_False);
        FillCrashBuffer(g_crashFolder, setup.folder.string());
        // With no trace path given, the inherited value stays in place. Tests that set this path
        // in the parent therefore clear it again before they end.
        if (!setup.kvlog.empty()) SetCrashKvlogPath(plat::Utf8ToWide(setup.kvlog));
        // strncpy fills the rest of its range with zeros, so an empty path wipes any inherited
        // one. The last byte of the buffer is left untouched as the terminator.
        std::strncpy(g_crashRlogPath, setup.rlog.c_str(), kCrashPathBytes - 1);
        std::strncpy(g_crashPrevRlogPath, setup.prevRlog.c_str(), kCrashPathBytes - 1);
        InstallCrashHandlers();
        switch (crash) {
            case Crash::Segv: {
                // The pointer itself isn't volatile but what it points to is, which keeps the
                // write to null from being dropped.
                volatile int* p = nullptr;
                *p = 1;
                break;
            }
            case Crash::StackOverflow:
                Recurse(0);
                break;
            case Crash::WorkerStackOverflow: {
                // A thread started after the capture was installed, as the
                // program's workers are.
                std::thread worker([] { Recurse(0); });
                // The join is not expected to return, since the overflow in the worker ends the
                // whole process.
                worker.join();
                break;
            }
            case Crash::Terminate:
                std::terminate();
            case Crash::PureVirtual: {
                // The declaration alone is the crash; the break after it is reached only if the
                // pure call somehow returned.
                CrashTestDerived d;
                break;
            }
            case Crash::Abort:
                abort();
            case Crash::GuardedOcctFault:
                try {
                    // With OCC_CONVERT_SIGNALS defined, this marks the point to which OCCT jumps
                    // back on a signal, and there it throws the signal as a Standard_Failure. The
                    // fault below thus ends in the catch block, with exit code 42.
                    OCC_CATCH_SIGNALS
                    volatile int* p = nullptr;
                    *p = 1;
                } catch (const Standard_Failure&) {
                    _exit(42);
                }
                // Exit code 1 means that the write raised nothing. Code 2 below means that the
                // chosen crash let the child carry on past the switch. _exit skips the exit
                // handlers and static destructors copied from the test process.
                _exit(1);
        }
        _exit(2);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

TEST(CrashCaptureTest, EveryKindOfCrashLeavesTheRecord) {
    // Two endings are expected. The SIGSEGV cases must still be seen by the parent as killed by
    // that signal, although the record has been written, while the other three must exit with
    // kCrashExitCode, so even abort doesn't show up as SIGABRT.
    const struct {
        Crash crash;
        const char* name;
        int signal;  // 0: exits with kCrashExitCode
    } cases[] = {
        {Crash::Segv, "segv", SIGSEGV},
        {Crash::StackOverflow, "stack overflow", SIGSEGV},
        {Crash::WorkerStackOverflow, "stack overflow on a worker thread", SIGSEGV},
        {Crash::Terminate, "terminate", 0},
        {Crash::PureVirtual, "pure virtual", 0},
        {Crash::Abort, "abort", 0},
    };
    for (const auto& c : cases) {
        testsupport::TempDir dir;
        const fs::path folder = dir / "crash";
        fs::create_directories(folder);
        // A stale copy of an earlier crash must not survive.
        testsupport::WriteBytes(folder / "session_prev.rlog", "old");
        testsupport::WriteBytes(dir / "live.kvlog", "trace");
        testsupport::WriteBytes(dir / "j.rlog", "journal");
        // The last path is empty: this run has no previous journal, so the "old" copy planted
        // above has nothing to replace it and must be gone afterwards.
        const int status = RunCrash(
            c.crash, {folder, (dir / "live.kvlog").string(), (dir / "j.rlog").string(), ""});
        if (c.signal) {
            ASSERT_TRUE(WIFSIGNALED(status)) << c.name << " status " << status;
            EXPECT_EQ(WTERMSIG(status), c.signal) << c.name;
        } else {
            ASSERT_TRUE(WIFEXITED(status)) << c.name << " status " << status;
            EXPECT_EQ(WEXITSTATUS(status), kCrashExitCode) << c.name;
        }
        const std::string info = testsupport::ReadBytes(folder / "crash_info.txt");
        // The first line has 17 characters and the second 15, each with a two-byte line end: 19 +
        // 17 = 36.
        EXPECT_EQ(info.size(), 36u) << c.name;
        EXPECT_EQ(info, "Orvo Zezidi crash\r\nver=Beta 1.0.13\r\n") << c.name;
        const std::string path = testsupport::ReadBytes(folder / "kvlog_path.txt");
        ASSERT_GE(path.size(), 2u) << c.name;
        // 0xFF 0xFE is the UTF-16LE byte order mark. After it come two-byte units, so the whole
        // size must be even.
        EXPECT_EQ(static_cast<unsigned char>(path[0]), 0xFF);
        EXPECT_EQ(static_cast<unsigned char>(path[1]), 0xFE);
        EXPECT_EQ(path.size() % 2, 0u);
        EXPECT_EQ(DecodeKvlogPathFile(path), (dir / "live.kvlog").wstring()) << c.name;
        EXPECT_EQ(testsupport::ReadBytes(folder / "session.kvlog"), "trace") << c.name;
        EXPECT_EQ(testsupport::ReadBytes(folder / "session.rlog"), "journal") << c.name;
        EXPECT_FALSE(fs::exists(folder / "session_prev.rlog")) << c.name;
        const std::string dump = testsupport::ReadBytes(folder / "crash.dmp");
        EXPECT_NE(dump.find("backtrace:"), std::string::npos) << c.name;
        EXPECT_NE(dump.find("maps:"), std::string::npos) << c.name;
    }
}

// Every thread started after the capture is installed has a signal stack of
// its own while it runs, and gives it back when it ends.
TEST(CrashCaptureTest, ThreadsGetASignalStackForTheirLifetime) {
    // The sanitizer gives every thread a signal stack of its own, so the
    // program's guard is not built in there.
    if (testsupport::kAddressSanitizer) GTEST_SKIP() << "the sanitizer keeps its own signal stacks";
    testsupport::TempDir dir;
    // In a child, so that the handlers and the thread guard stay out of the test process.
    const pid_t pid = fork();
    if (pid == 0) {
        FillCrashBuffer(g_crashFolder, (dir / "crash").string());
        InstallCrashHandlers();
        const auto mappings = [] {
            return std::count(
                std::istreambuf_iterator<char>(std::ifstream("/proc/self/maps").rdbuf()),
                std::istreambuf_iterator<char>(), '\n');
        };
        // Each line of /proc/self/maps is one mapping, so comparing line counts shows whether
        // signal stacks stay mapped after their threads end.
        const auto before = mappings();
        bool allHadOne = true;
        for (int k = 0; k < 200; ++k) {
            std::thread t([&allHadOne] {
                stack_t current{};
                // With a null first argument, sigaltstack only reports the current stack. The flag
                // stays false once a thread has failed, and it needs no lock because each thread
                // is joined before the next one starts.
                allHadOne = allHadOne && sigaltstack(nullptr, &current) == 0 &&
                            !(current.ss_flags & SS_DISABLE) && current.ss_size >= 64 * 1024;
            });
            t.join();
        }
        // 1 means that some thread had no signal stack of at least 64 KiB; 2 means that mappings
        // piled up. The margin of four leaves room for what the runtime keeps after the first
        // threads, but not for a growth with each of the 200.
        _exit(!allHadOne ? 1 : mappings() > before + 4 ? 2 : 0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(CrashCaptureTest, BeforeTheTraceFileIsNotedNoTraceFilesAreWritten) {
    testsupport::TempDir dir;
    // Unlike the test above, this one doesn't create the folder, so the record can be found below
    // only if the child made it.
    const fs::path folder = dir / "crash";
    testsupport::WriteBytes(dir / "prev.rlog", "previous");
    const int status = RunCrash(Crash::Segv, {folder, "", "", (dir / "prev.rlog").string()});
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(testsupport::ReadBytes(folder / "crash_info.txt").size(), 36u);
    EXPECT_FALSE(fs::exists(folder / "kvlog_path.txt"));
    EXPECT_FALSE(fs::exists(folder / "session.kvlog"));
    EXPECT_FALSE(fs::exists(folder / "session.rlog"));
    EXPECT_EQ(testsupport::ReadBytes(folder / "session_prev.rlog"), "previous");
}

// The crashed process's own replay marker becomes the record's
// replay_path.txt; other replays' markers stay theirs, and a crash outside a
// replay leaves no older record's marker to name a run log.
TEST(CrashCaptureTest, TheRecordNamesTheCrashedProcesssOwnReplay) {
    // Both rounds plant the same three markers; only the note inherited by the child differs, so
    // that note alone must decide the outcome.
    for (const bool replaying : {true, false}) {
        SCOPED_TRACE(replaying ? "replaying" : "no replay");
        testsupport::TempDir dir;
        const fs::path folder = dir / "crash";
        fs::create_directories(folder);
        testsupport::WriteBytes(folder / "replay_path.txt", "an older record's");
        testsupport::WriteBytes(folder / "replay_path_1.txt", "another replay's");
        const fs::path own = folder / "replay_path_2.txt";
        testsupport::WriteBytes(own, "this one's");
        // The child inherits the note.
        std::strcpy(g_crashReplayMarkerPath, replaying ? own.c_str() : "");
        const int status = RunCrash(Crash::Abort, {folder, "", "", ""});
        // Cleared at once, because children forked by later tests would inherit it as well.
        g_crashReplayMarkerPath[0] = '\0';
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(fs::exists(folder / "replay_path.txt"), replaying);
        if (replaying) {
            EXPECT_EQ(testsupport::ReadBytes(folder / "replay_path.txt"), "this one's");
        }
        // The marker is moved, not copied: when it becomes replay_path.txt its own file is gone,
        // and without a note it stays where it was.
        EXPECT_EQ(fs::exists(own), !replaying);
        EXPECT_EQ(testsupport::ReadBytes(folder / "replay_path_1.txt"), "another replay's");
    }
}

TEST(CrashCaptureTest, AFaultInAGuardedKernelCallIsTheCallersFailure) {
    testsupport::TempDir dir;
    const fs::path folder = dir / "crash";
    const int status = RunCrash(Crash::GuardedOcctFault, {folder, "", "", ""});
    // A normal exit with 42 shows that the exception reached the caller's catch block. The missing
    // files below show that the capture didn't step in first.
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 42);
    EXPECT_FALSE(fs::exists(folder / "crash_info.txt"));
    EXPECT_FALSE(fs::exists(folder / "crash.dmp"));
}

TEST(CrashCaptureTest, KvlogPathFileReaderTakesCutAndOversizedInput) {
    EXPECT_EQ(DecodeKvlogPathFile(""), L"");
    EXPECT_EQ(DecodeKvlogPathFile("\xFF"), L"");
    EXPECT_EQ(DecodeKvlogPathFile(std::string("\xFF\xFE", 2)), L"");
    EXPECT_EQ(DecodeKvlogPathFile(std::string("\xFF\xFE/\0a", 5)),
              L"/");  // odd length: last byte dropped
    EXPECT_EQ(DecodeKvlogPathFile(std::string("/\0x\0", 4)), L"/x");  // no mark
    // The units are '/', zero and 'z'. Reading stops at the zero, so the 'z' is lost.
    EXPECT_EQ(DecodeKvlogPathFile(std::string("\xFF\xFE/\0\0\0z\0", 8)), L"/");
    std::string huge("\xFF\xFE", 2);
    for (int i = 0; i < 10000; ++i) huge += std::string("a\0", 2);
    // 10000 units go in, and the result is cut to kCrashBufferBytes characters, so a damaged file
    // can't yield a path of unbounded length.
    EXPECT_EQ(DecodeKvlogPathFile(huge).size(), kCrashBufferBytes);
    // A non-BMP character survives the round trip.
    SetCrashKvlogPath(L"/t/\U0001F600.kvlog");
    EXPECT_EQ(std::string(g_crashKvlogPath), "/t/\xF0\x9F\x98\x80.kvlog");
    SetCrashKvlogPath(L"");
}

TEST(CrashCaptureTest, RefreshNamesTheTraceFileInUse) {
    testsupport::IsolatedHome home;
    SetCrashKvlogPath(L"/old/yesterday.kvlog");
    const std::wstring today = OrvoLogService::Instance().CurrentKvlogPath(false);
    // The file is created before the refresh, so that the log service has a trace file in use to
    // name in place of the stale path.
    testsupport::WriteBytes(plat::ToPath(today), "x");
    RefreshCrashKvlogPath();
    EXPECT_EQ(plat::Utf8ToWide(g_crashKvlogPath),
              OrvoLogService::Instance().CurrentKvlogPath(true));
    EXPECT_NE(std::string(g_crashKvlogPath), "/old/yesterday.kvlog");
    SetCrashKvlogPath(L"");
}

// --- Recovery ---------------------------------------------------------------------

class RecoveryTest : public ::testing::Test {
protected:
    // The record is planted without session.kvlog or kvlog_path.txt, which is why the builder is
    // later handed an empty trace path.
    void SetUp() override {
        folder = home.root() / "crash";
        testsupport::WriteBytes(folder / "crash_info.txt",
                                "Orvo Zezidi crash\r\nver=Beta 1.0.13\r\n");
        testsupport::WriteBytes(folder / "crash.dmp", "dump");
        testsupport::WriteBytes(folder / "session.rlog", "journal");
        testsupport::WriteBytes(folder / "replay_path.txt", "x");
        // The first box is the recovery question and gets the case's answer; later boxes are
        // messages and get OK. The lambda holds this fixture's address, so TearDown must take it
        // out before the fixture goes.
        plat::SetPromptAnswerer([this](const plat::PromptRequest& r) {
            prompts.push_back(r);
            return prompts.size() == 1 ? answer : plat::IDOK;
        });
    }
    void TearDown() override { plat::SetPromptAnswerer(nullptr); }
    testsupport::IsolatedHome home;
    fs::path folder;
    std::vector<plat::PromptRequest> prompts;
    int answer = plat::IDYES;
};

TEST_F(RecoveryTest, Matrix) {
    const struct {
        int answer;
        const wchar_t* package;  // what the fake builder answers
        bool handled;
        uint32_t message;  // the last box; 0 = the question only
    } cases[] = {
        {plat::IDNO, L"", false, 0},
        {plat::IDCANCEL, L"", false, 0},
        {plat::IDYES, L"/desk/pkg.zip", true, 45482},
        {plat::IDYES, L"", true, 45481},
    };
    for (const auto& c : cases) {
        // Called again for every case, because a handled one deletes crash_info.txt and
        // replay_path.txt. The prompts are cleared too, or the answerer would no longer see the
        // question as the first box.
        SetUp();
        prompts.clear();
        answer = c.answer;
        std::vector<std::wstring> built;
        RecoverCrashRecord(
            folder.wstring(),
            [&](const std::wstring& dump, const std::wstring& kvlog, const std::wstring& rlog) {
                built = {dump, kvlog, rlog};
                return std::wstring(c.package);
            });
        ASSERT_FALSE(prompts.empty());
        EXPECT_EQ(prompts[0].text, LoadResString(45480));
        // Only a yes uses up the record, even when no package could be built. After a no or a
        // cancel both files stay, while the dump is kept in every case.
        EXPECT_EQ(fs::exists(folder / "crash_info.txt"), !c.handled);
        EXPECT_EQ(fs::exists(folder / "replay_path.txt"), !c.handled);
        EXPECT_TRUE(fs::exists(folder / "crash.dmp"));
        if (!c.handled) {
            EXPECT_EQ(prompts.size(), 1u);
            EXPECT_TRUE(built.empty());
            continue;
        }
        ASSERT_EQ(built.size(), 3u);
        EXPECT_EQ(built[0], (folder / "crash.dmp").wstring());
        EXPECT_EQ(built[1], L"");  // no copy, no live file
        EXPECT_EQ(built[2], (folder / "session.rlog").wstring());
        ASSERT_EQ(prompts.size(), 2u);
        // rfind with position 0 can match only at the start, so this checks that the box begins
        // with the resource text; the path is looked for separately.
        EXPECT_EQ(prompts[1].text.rfind(LoadResString(c.message), 0), 0u);
        if (c.message == 45482) {
            EXPECT_NE(prompts[1].text.find(L"/desk/pkg.zip"), std::wstring::npos);
        }
        if (c.message == 45481) {
            EXPECT_NE(prompts[1].text.find(folder.wstring()), std::wstring::npos);
        }
    }
}

// --- RecoverCrashKvlog ---------------------------------------------------------------

std::string Utf16Le(const std::u16string& text) {
    // The mark comes first, then each unit with its low byte in front: 'A' (0x0041) becomes 41 00.
    std::string out("\xFF\xFE", 2);
    for (char16_t c : text) {
        out += static_cast<char>(c & 0xFF);
        out += static_cast<char>(c >> 8);
    }
    return out;
}

// Gives each test a log service object of its own in place of the shared Instance().
struct TestLog : OrvoLogService {};

TEST(RecoverCrashKvlogTest, LiveFileIsCutAtTheNextRunsStart) {
    testsupport::IsolatedHome home;
    TestLog log;
    const std::wstring live = log.CurrentKvlogPath(false);
    ASSERT_FALSE(live.empty());
    // Each run is 48 characters long, so the whole file has 2 + 192 = 194 bytes and the first run
    // with its mark 98. The cut must fall at the start of the 11:00 line, not at the marker inside
    // it, and the AppStart on the very first line must not count as the next run.
    const std::u16string first = u"10:00 |cat=App|act=AppStart| start\r\n10:01 work\r\n";
    const std::u16string second = u"11:00 |cat=App|act=AppStart| again\r\n11:01 more\r\n";
    const std::string bytes = Utf16Le(first + second);
    testsupport::WriteBytes(plat::ToPath(live), bytes);
    const fs::path dest = home.root() / "crash" / "session.kvlog";
    fs::create_directories(dest.parent_path());
    EXPECT_EQ(log.RecoverCrashKvlog(live, dest.wstring()), dest.wstring());
    EXPECT_EQ(testsupport::ReadBytes(dest), Utf16Le(first));

    // A larger copy of the crash handler is the fuller one: kept.
    testsupport::WriteBytes(dest, std::string(bytes.size(), 'x'));
    // The copy in place now has 194 bytes against the 98 that the cut would give, so it must come
    // back unchanged.
    EXPECT_EQ(log.RecoverCrashKvlog(live, dest.wstring()), dest.wstring());
    EXPECT_EQ(testsupport::ReadBytes(dest), std::string(bytes.size(), 'x'));
}

TEST(RecoverCrashKvlogTest, TinyAndHugeFilesAreNotCopied) {
    testsupport::IsolatedHome home;
    TestLog log;
    const fs::path src = home.root() / "other" / "x.kvlog";
    const fs::path dest = home.root() / "crash" / "session.kvlog";
    fs::create_directories(dest.parent_path());
    // Three bytes hold no more than a mark and half a character.
    testsupport::WriteBytes(src, "abc");
    EXPECT_EQ(log.RecoverCrashKvlog(src.wstring(), dest.wstring()), L"");
    EXPECT_FALSE(fs::exists(dest));
    // One byte over 256 MiB (0x10000000). Growing the file this way takes next to no disk space.
    fs::resize_file(src, 0x10000000ULL + 1);  // sparse
    EXPECT_EQ(log.RecoverCrashKvlog(src.wstring(), dest.wstring()), L"");
    EXPECT_FALSE(fs::exists(dest));
    // Not the live file: copied whole.
    fs::resize_file(src, 0);
    testsupport::WriteBytes(src, Utf16Le(u"|cat=App|act=AppStart| not cut here"));
    EXPECT_EQ(log.RecoverCrashKvlog(src.wstring(), dest.wstring()), dest.wstring());
    EXPECT_EQ(testsupport::ReadBytes(dest), testsupport::ReadBytes(src));
    // With no source path, the copy left by the step before is still there and is the answer.
    EXPECT_EQ(log.RecoverCrashKvlog(L"", dest.wstring()), dest.wstring());
}

}  // namespace
