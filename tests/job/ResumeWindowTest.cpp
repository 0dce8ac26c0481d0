// The place of a run after the controller confirmed a region's mark: the
// region's checkpoint is in place before anything else happens, the reply's
// own journal record included, and a run killed 0-30 ms after a reply, once
// it has read it, never marks that region again when it resumes. The
// controller's log is the judge; each killed run is a program of its own.
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DriverTestSupport.h"
#include "FakeController.h"
#include "HeadlessRunProgram.h"
#include "JobTestSupport.h"
#include "RegionRun.h"
#include "UiLoop.h"
#include "job/PathDataSource.h"
#include "job/ResumeCheckpoint.h"
#include "job/RunModel.h"
#include "platform/Number.h"
#include "platform/RealTime.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// The next region the folder's checkpoint names; 0 without one.
int CheckpointNext(const fs::path& folder) {
    ResumeCheckpoint cp;
    return ReadResumeCheckpoint(folder.wstring(), cp) ? cp.nextRegion : 0;
}

// END[] as the journal's tape records hold it, sent or replied.
constexpr std::string_view kEndReply = R"(END\u005B\u005D)";

TEST(ResumeWindow, EachConfirmedMarkIsCheckpointedBeforeItsReplyIsJournalled) {
    constexpr int kRegions = 4;
    drivertest::LogCapture log;
    const fs::path folder = jobtest::ScratchRoot() / plat::CFormat("resume_order_%d", ::getpid());
    jobtest::MakeRegionFolder(folder, kRegions);
    jobtest::UiLoop ui;
    jobtest::YesToAll yes;
    InstantSleeper sleeper;
    jobtest::FixedRunSettings settings;
    jobtest::FakeController fake(false);
    // One reply comes while the run waits in its receive, the others at once.
    fake.Script("END", 2, {jobtest::FakeReply::Late, 50});
    settings.c.port = fake.Port();

    // The tape sink sees each journal record of the link as it is written,
    // on the thread that writes it.
    std::mutex mutex;
    int replies = 0;
    std::vector<std::string> early;
    RunModelInit init = jobtest::RegionRunInit(folder, &settings, &sleeper, 1);
    init.answerer = [](const RemoteAlert&) { return 3; };
    init.tapeSink = [&](const char* act, const std::string& params) {
        if (std::string(act) != "Rx" || params.find(kEndReply) == std::string::npos) return;
        std::lock_guard<std::mutex> lock(mutex);
        ++replies;
        const int next = CheckpointNext(folder);
        if (next != replies + 1)
            early.push_back(plat::CFormat("reply %d journalled with the checkpoint at region %d",
                                          replies, next));
    };
    const jobtest::MarkRunEnd run = jobtest::MarkRegionsToTheEnd(std::move(init), ui);
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.done, 1);
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(replies, kRegions);
    EXPECT_TRUE(early.empty()) << testing::PrintToString(early);
    // Each checkpoint went in place as its reply was recognised, on the
    // thread that read it: the record names the time between the two, and
    // the model kept it in order.
    int timed = 0;
    for (const auto& r : log.Find("Write"))
        if (r.cat == "Resume") {
            EXPECT_NE(r.params.find("\"replyToCheckpointUs\":"), std::string::npos) << r.params;
            ++timed;
        }
    EXPECT_EQ(timed, kRegions);
    const std::vector<RunModel::ReplyCheckpointTiming>& timings = run.replyCheckpoints;
    ASSERT_EQ(timings.size(), static_cast<size_t>(kRegions));
    for (size_t k = 0; k < timings.size(); ++k) {
        EXPECT_LE(timings[k].replyRead, timings[k].checkpointPlaced);
        if (k > 0) {
            EXPECT_LT(timings[k - 1].checkpointPlaced, timings[k].replyRead);
        }
    }
}

// The run waits for the reply that confirms a mark ahead of the computer's
// ordinary threads where the system allows it (on a busy computer an
// ordinary thread may wait milliseconds for a CPU after the reply came, or
// lose its CPU before the checkpoint is in place), and for nothing else: the
// link's records are written on the thread that sends and reads, each
// under the class that thread had then.
TEST(ResumeWindow, OnlyTheWaitForAnEndReplyRunsAheadOfOrdinaryThreads) {
    // What the system allows, tried on a thread of the test's own.
    bool allowed = false;
    std::thread([&] { allowed = plat::PreferRealTime(); }).join();
    constexpr int kRegions = 3;
    const fs::path folder = jobtest::ScratchRoot() / plat::CFormat("resume_class_%d", ::getpid());
    jobtest::MakeRegionFolder(folder, kRegions);
    jobtest::UiLoop ui;
    jobtest::YesToAll yes;
    InstantSleeper sleeper;
    jobtest::FixedRunSettings settings;
    jobtest::FakeController fake(false);
    settings.c.port = fake.Port();
    std::mutex mutex;
    int endSends = 0, otherSends = 0, endReplies = 0;
    std::vector<std::string> wrong;
    RunModelInit init = jobtest::RegionRunInit(folder, &settings, &sleeper, 1);
    init.answerer = [](const RemoteAlert&) { return 3; };
    init.tapeSink = [&](const char* act, const std::string& params) {
        const std::string a = act;
        if (a != "Tx" && a != "Rx") return;
        const int policy = ::sched_getscheduler(0) & ~SCHED_RESET_ON_FORK;
        const bool end = params.find(kEndReply) != std::string::npos;
        std::lock_guard<std::mutex> lock(mutex);
        if (a == "Tx")
            ++(end ? endSends : otherSends);
        else if (end)
            ++endReplies;
        const int expected = a == "Tx" && end && allowed ? SCHED_FIFO : SCHED_OTHER;
        if (policy != expected)
            wrong.push_back(
                plat::CFormat("%s %s under class %d", act, params.substr(0, 80).c_str(), policy));
    };
    const jobtest::MarkRunEnd run = jobtest::MarkRegionsToTheEnd(std::move(init), ui);
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.done, 1);
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(endSends, kRegions);
    EXPECT_EQ(endReplies, kRegions);
    EXPECT_GT(otherSends, kRegions);
    EXPECT_TRUE(wrong.empty()) << (allowed ? "real-time allowed: " : "real-time refused: ")
                               << testing::PrintToString(wrong);
}

// The bytes the run behind the controller on `port` has received and not
// yet read: the receive queue of the established loopback connection whose
// remote port is `port`, from the system's table of TCP sockets; -1 when
// the table holds no such connection.
long UnreadByTheRun(int port) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
        char local[64] = {}, remote[64] = {};
        unsigned state = 0;
        unsigned long send = 0, receive = 0;
        if (std::sscanf(line.c_str(), " %*d: %63s %63s %x %lx:%lx", local, remote, &state, &send,
                        &receive) != 5 ||
            state != 1)  // established
            continue;
        const char* at = std::strchr(remote, ':');
        if (at && std::strtol(at + 1, nullptr, 16) == port) return static_cast<long>(receive);
    }
    return -1;
}

// A run the test started: killed and reaped when the test leaves it, frozen
// or not, unless it was reaped already.
struct KilledOnExit {
    pid_t pid = -1;
    ~KilledOnExit() {
        if (pid <= 0) return;
        ::kill(pid, SIGKILL);
        ::kill(pid, SIGCONT);
        ::waitpid(pid, nullptr, 0);
    }
};

// Stops the run (SIGSTOP) and waits until it is stopped; false when it
// ended instead (its status in `ended`; reaped, so no longer the guard's).
bool FreezeRun(KilledOnExit& run, int& ended) {
    const pid_t pid = run.pid;
    ::kill(pid, SIGSTOP);
    for (auto end = Clock::now() + 60s; Clock::now() < end;) {
        int status = 0;
        const pid_t got = ::waitpid(pid, &status, WUNTRACED | WNOHANG);
        if (got == pid && WIFSTOPPED(status)) return true;
        if (got == pid || got < 0) {
            if (got == pid) run.pid = -1;
            ended = status;
            return false;
        }
        std::this_thread::sleep_for(50us);
    }
    ended = -1;
    return false;
}

// Lets a frozen run go on for a moment and freezes it again.
bool StepRun(KilledOnExit& run, int& ended) {
    ::kill(run.pid, SIGCONT);
    std::this_thread::sleep_for(200us);
    return FreezeRun(run, ended);
}

// A kill at 0-30 ms after the reply left the controller. What the run has
// not read cannot be recorded, and a run that waits for a processor reads
// late; so the run is frozen (SIGSTOP) at the planned moment, and the kill
// comes once it has read the reply: while its checkpoint is not in place the
// run goes on a step at a time, frozen again after each. Until the
// checkpoint is in place the run must do nothing else: a frozen run without
// it has sent the controller nothing since the END. The socket table tells
// for the record whether the reply was still unread at the planned moment.
// Every kill is judged; none depends on the machine's speed.
TEST(ResumeWindow, AKillWithin30MsOfAReplyNeverMarksItsRegionAgain) {
    constexpr int kRegions = 4;
    constexpr int kKilled = 2;          // the region whose END reply the kill follows
    constexpr int kReplyDelayMs = 200;  // of that reply: the run waits in its receive
    constexpr int kNextDelayMs = 1000;  // of the next one, so the kill finds the run waiting
    constexpr int kMaxSteps = 100000;   // a run that never places the checkpoint
    testsupport::IsolatedHome home;
    const int offsets[] = {0, 1, 2, 3, 5, 8, 12, 17, 23, 30};
    int unreadAtOffset = 0;  // runs frozen with the reply still in their receive queue
    int readNotPlaced = 0;   // ... with the reply read or on its way, the checkpoint not placed
    for (int offset : offsets) {
        SCOPED_TRACE("kill " + std::to_string(offset) + " ms after the reply");
        const fs::path folder = home.root() / "job";
        const fs::path journal = home.root() / plat::CFormat("run_%d.rlog", offset);
        jobtest::MakeRegionFolder(folder, kRegions);
        jobtest::FakeController fake(false);
        fake.Script("END", kKilled, {jobtest::FakeReply::Late, kReplyDelayMs});
        fake.Script("END", kKilled + 1, {jobtest::FakeReply::Late, kNextDelayMs});

        const pid_t first = jobtest::StartHeadlessRun(folder, fake.Port(), false, journal);
        ASSERT_GT(first, 0);
        KilledOnExit run{first};
        Clock::time_point replied{};
        for (auto end = Clock::now() + 120s; replied == Clock::time_point{};) {
            ASSERT_LT(Clock::now(), end) << "the run never reached the late reply";
            ASSERT_EQ(waitpid(first, nullptr, WNOHANG), 0) << "the run ended early";
            const std::vector<Clock::time_point> late = fake.LateReplyTimes();
            if (!late.empty())
                replied = late[0];
            else
                std::this_thread::sleep_for(100us);
        }
        // The controller's lines up to the END that the reply answers: the
        // run sends nothing while it waits for the reply.
        size_t linesAtReply = 0;
        {
            const std::vector<std::string> lines = fake.Lines();
            for (int ends = 0; linesAtReply < lines.size() && ends < kKilled; ++linesAtReply)
                ends += lines[linesAtReply] == "END[]";
            ASSERT_EQ(lines[linesAtReply - 1], "END[]");
        }
        std::this_thread::sleep_until(replied + std::chrono::milliseconds(offset));
        int ended = 0;
        ASSERT_TRUE(FreezeRun(run, ended)) << "the run ended: " << ended;
        if (CheckpointNext(folder) <= kKilled) {
            ++(UnreadByTheRun(fake.Port()) > 0 ? unreadAtOffset : readNotPlaced);
            for (int steps = 0; CheckpointNext(folder) <= kKilled; ++steps) {
                ASSERT_EQ(fake.Lines().size(), linesAtReply)
                    << "the run went on before the region's checkpoint was in place";
                ASSERT_LT(steps, kMaxSteps) << "the reply's checkpoint never came";
                ASSERT_TRUE(StepRun(run, ended)) << "the run ended: " << ended;
            }
        }
        ::kill(first, SIGKILL);
        ::kill(first, SIGCONT);
        const int status = jobtest::ReapHeadlessRun(first);
        run.pid = -1;
        ASSERT_TRUE(WIFSIGNALED(status)) << "the first run was not killed";
        const std::vector<std::string> firstLines = fake.Lines();
        ASSERT_GE(jobtest::CountLines(firstLines, "END[]"), kKilled);

        // The resume's own replies come at once.
        const jobtest::ResumeMarks marks =
            jobtest::ResumeAndCountMarks(fake, folder, firstLines, kKilled + 1, journal);
        ASSERT_TRUE(marks.finished) << "the resume did not finish: " << marks.status;
        for (int r = 1; r <= kRegions; ++r) {
            SCOPED_TRACE("region " + std::to_string(r));
            // Confirmed and read before the kill: never again. The rest (a
            // mark sent but not confirmed among them) by the resume, once.
            EXPECT_EQ(marks.After(r), r <= kKilled ? 0 : 1);
            EXPECT_LE(marks.Before(r), 1);
        }
        EXPECT_FALSE(fs::exists(folder / "mfg_resume.json")) << "the resumed run finished";
    }
    GTEST_LOG_(INFO) << "of " << std::size(offsets) << " runs frozen at their moment, "
                     << unreadAtOffset << " had not read the reply and " << readNotPlaced
                     << " had no checkpoint though their receive queue was empty; each was "
                        "stepped on until its checkpoint was in place";
}

}  // namespace
