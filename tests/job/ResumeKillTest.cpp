// A run killed (SIGKILL) at many moments around the controller's reply to a
// region's END, then resumed from its checkpoint by a new process: the
// controller's log is the judge. A region the run had recorded done is
// never marked again, every other region is marked by the resume, and no
// region is recorded done before the controller confirmed it.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "FakeController.h"
#include "HeadlessRunProgram.h"
#include "JobTestSupport.h"
#include "RegionRun.h"
#include "job/ResumeCheckpoint.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr int kRegions = 6;
constexpr int kKilled = 3;          // the region whose END reply comes late
constexpr int kReplyDelayMs = 500;  // of that reply
// Of the next region's, so kills after the late reply hit a wait: far past
// the latest kill, since a loaded machine wakes the killing thread late and
// a run that finished meanwhile was never killed. The kill ends that wait,
// and the resume's replies come at once, so it costs no time.
constexpr int kNextDelayMs = 8000;
constexpr int kSettledMs = 1000;  // a kill this long after the reply finds it recorded

}  // namespace

TEST(ResumeAfterKill, NoConfirmedRegionIsMarkedTwiceAndNoneIsSkipped) {
    // ms after the late reply left the controller (negative: before it).
    const int offsets[] = {-300, -40, -5, 0,  1,   2,   3,   5,   8,    12,  17,
                           25,   35,  50, 70, 100, 150, 250, 400, 1000, 1500};
    int inWindow = 0;  // kills after the reply, before the checkpoint was in place
    for (int offset : offsets) {
        SCOPED_TRACE("kill at " + std::to_string(offset) + " ms after the reply");
        const fs::path folder = jobtest::ScratchRoot() / "resume_kill";
        jobtest::MakeRegionFolder(folder, kRegions);
        jobtest::FakeController fake(false);
        fake.Script("END", kKilled, {jobtest::FakeReply::Late, kReplyDelayMs});
        fake.Script("END", kKilled + 1, {jobtest::FakeReply::Late, kNextDelayMs});

        const pid_t first = jobtest::StartHeadlessRun(folder, fake.Port(), false);
        ASSERT_GT(first, 0);
        // The moment of the kill, from the late END's arrival or its reply.
        Clock::time_point killAt{};
        for (auto end = Clock::now() + 60s; killAt == Clock::time_point{};) {
            ASSERT_LT(Clock::now(), end) << "the run never reached the late reply";
            ASSERT_EQ(waitpid(first, nullptr, WNOHANG), 0) << "the run ended early";
            const std::vector<std::string> lines = fake.Lines();
            const std::vector<Clock::time_point> times = fake.LineTimes();
            const std::vector<Clock::time_point> late = fake.LateReplyTimes();
            if (offset >= 0 && !late.empty()) killAt = late[0] + std::chrono::milliseconds(offset);
            if (offset < 0 && jobtest::CountLines(lines, "END[]") >= kKilled) {
                size_t k = lines.size();
                while (lines[k - 1] != "END[]") --k;
                killAt = times[k - 1] + std::chrono::milliseconds(kReplyDelayMs + offset);
            }
            if (killAt == Clock::time_point{}) std::this_thread::sleep_for(1ms);
        }
        std::this_thread::sleep_until(killAt);
        kill(first, SIGKILL);
        // The kill landed no later than this: a test thread that woke late
        // for its planned moment kills late, and a reply that left
        // meanwhile may be recorded.
        const Clock::time_point killedBy = Clock::now();
        const int status = jobtest::ReapHeadlessRun(first);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the first run was not killed";
        const std::vector<std::string> firstLines = fake.Lines();
        // Regions whose END the controller answered before the kill.
        const std::vector<Clock::time_point> late = fake.LateReplyTimes();
        int replied = kKilled - 1;
        for (const Clock::time_point& t : late) replied += t <= killedBy;

        ResumeCheckpoint cp;
        const int recorded = ReadResumeCheckpoint(folder.wstring(), cp) ? cp.nextRegion - 1 : 0;
        // Recorded only what the controller confirmed, and everything it
        // confirmed well before the kill.
        EXPECT_LE(recorded, replied);
        EXPECT_GE(recorded, kKilled - 1);
        if (offset >= kSettledMs) {
            EXPECT_GE(recorded, kKilled);
        }
        if (recorded < replied) ++inWindow;

        // The resume's own END replies come at once.
        const jobtest::ResumeMarks marks =
            jobtest::ResumeAndCountMarks(fake, folder, firstLines, kKilled + 1);
        ASSERT_TRUE(marks.finished) << "the resume did not finish: " << marks.status;
        for (int r = 1; r <= kRegions; ++r) {
            SCOPED_TRACE("region " + std::to_string(r));
            const int b = marks.Before(r);
            const int a = marks.After(r);
            EXPECT_LE(b, 1);
            // Recorded regions are not marked again; the others are, once.
            EXPECT_EQ(a, r <= recorded ? 0 : 1);
            EXPECT_GE(a + b, 1) << "skipped";
        }
        EXPECT_FALSE(fs::exists(folder / "mfg_resume.json")) << "the resumed run finished";
    }
    GTEST_LOG_(INFO) << inWindow << " of " << std::size(offsets)
                     << " kills fell after the reply and before its checkpoint was in place";
}
