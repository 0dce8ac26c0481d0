// The place of a run after the controller confirmed a region's mark: the
// region's checkpoint is in place before anything else happens, the reply's
// own journal record included, and a run killed within 30 ms of a reply
// never marks that region again when it resumes. The controller's log is
// the judge; each killed run is a program of its own.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "DriverTestSupport.h"
#include "FakeController.h"
#include "HeadlessRunProgram.h"
#include "JobTestSupport.h"
#include "UiLoop.h"
#include "job/PathDataSource.h"
#include "job/ResumeCheckpoint.h"
#include "job/RunModel.h"
#include "platform/Number.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

void Write(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}

// One main layer of `regions` small regions.
void MakeFolder(const fs::path& folder, int regions) {
    fs::remove_all(folder);
    fs::create_directories(folder);
    std::string files;
    for (int r = 1; r <= regions; ++r) {
        const std::string name = plat::CFormat("layer_001_pass_1_region_%03d.dxf", r);
        files += plat::CFormat(
            "%s    {\"filename\": \"%s\", \"layer\": 1, \"pass\": 1, \"region\": %d, "
            "\"depth_mm\": -0.1, \"cx_world_mm\": %d.0, \"cy_world_mm\": 0.0, "
            "\"eff_cx_world_mm\": %d.0, \"eff_cy_world_mm\": 0.0, \"pen_no\": 1}",
            r > 1 ? ",\n" : "", name.c_str(), r, r, r);
        Write(folder / name, "0\nSECTION\n2\nENTITIES\n0\nENDSEC\n0\nEOF\n");
    }
    Write(folder / "engraving_meta.json",
          "{\n  \"engraving\": {\n    \"layer_order\": \"top_down\",\n    \"n_layers\": 1,\n"
          "    \"hatch_count\": 1\n  },\n  \"files\": [\n" +
              files + "\n  ]\n}\n");
}

// The next region the folder's checkpoint names; 0 without one.
int CheckpointNext(const fs::path& folder) {
    ResumeCheckpoint cp;
    return ReadResumeCheckpoint(folder.wstring(), cp) ? cp.nextRegion : 0;
}

// END lines per region (1-based) in lines [from, to).
std::map<int, int> Marks(const std::vector<std::string>& lines, size_t from, size_t to) {
    std::map<int, int> marks;
    int region = 0;
    for (size_t k = from; k < to && k < lines.size(); ++k) {
        const std::string& l = lines[k];
        const size_t at = l.find("_region_");
        if (l.rfind("ADD_LOGO_BYNAME[", 0) == 0 && at != std::string::npos)
            region = std::atoi(l.c_str() + at + 8);
        else if (l == "END[]")
            ++marks[region];
    }
    return marks;
}

// The controller's reply to END[] as the journal's tape records hold it.
constexpr std::string_view kEndReply = R"(END\u005B\u005D)";

int Count(const std::vector<std::string>& lines, const std::string& line) {
    int n = 0;
    for (const std::string& l : lines) n += l == line;
    return n;
}

TEST(ResumeWindow, EachConfirmedMarkIsCheckpointedBeforeItsReplyIsJournalled) {
    constexpr int kRegions = 4;
    drivertest::LogCapture log;
    const fs::path folder = jobtest::ScratchRoot() / plat::CFormat("resume_order_%d", ::getpid());
    MakeFolder(folder, kRegions);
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
    RunModelInit init;
    init.folder = WithTrailingSeparator(folder.wstring());
    init.layerCount = 1;
    init.passCount = 1;
    init.settings = &settings;
    init.sleeper = &sleeper;
    init.drainWindowMs = 1;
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
    RunModel m(std::move(init));
    m.Setup();
    m.markMode = 1;
    m.OnStart();
    ASSERT_TRUE(ui.PumpUntil([&] { return m.RunsDone() + m.RunsEnded() > 0; }));
    EXPECT_EQ(m.RunsDone(), 1);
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
    const std::vector<RunModel::ReplyCheckpointTiming> timings = m.ReplyCheckpointTimings();
    ASSERT_EQ(timings.size(), static_cast<size_t>(kRegions));
    for (size_t k = 0; k < timings.size(); ++k) {
        EXPECT_LE(timings[k].replyRead, timings[k].checkpointPlaced);
        if (k > 0) {
            EXPECT_LT(timings[k - 1].checkpointPlaced, timings[k].replyRead);
        }
    }
}

TEST(ResumeWindow, AKillWithin30MsOfAReplyNeverMarksItsRegionAgain) {
    constexpr int kRegions = 4;
    constexpr int kKilled = 2;          // the region whose END reply the kill follows
    constexpr int kReplyDelayMs = 200;  // of that reply: the run waits in its receive
    constexpr int kNextDelayMs = 1000;  // of the next one, so the kill finds the run waiting
    testsupport::IsolatedHome home;
    // From 5 ms: a kill at the very moment the reply leaves the controller
    // may come before the run has read it, and what was not read cannot be
    // recorded; on a machine whose every core is busy the run may wait a few
    // milliseconds for a core before it reads (resume_window_bench measures
    // that time).
    const int offsets[] = {5, 8, 12, 17, 23, 30};
    for (int offset : offsets) {
        SCOPED_TRACE("kill " + std::to_string(offset) + " ms after the reply");
        const fs::path folder = home.root() / "job";
        const fs::path journal = home.root() / plat::CFormat("run_%d.rlog", offset);
        MakeFolder(folder, kRegions);
        jobtest::FakeController fake(false);
        fake.Script("END", kKilled, {jobtest::FakeReply::Late, kReplyDelayMs});
        fake.Script("END", kKilled + 1, {jobtest::FakeReply::Late, kNextDelayMs});

        const pid_t first = jobtest::StartHeadlessRun(folder, fake.Port(), false, journal);
        ASSERT_GT(first, 0);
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
        std::this_thread::sleep_until(replied + std::chrono::milliseconds(offset));
        kill(first, SIGKILL);
        const int status = jobtest::ReapHeadlessRun(first);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the first run was not killed";
        const std::vector<std::string> firstLines = fake.Lines();
        ASSERT_GE(Count(firstLines, "END[]"), kKilled);

        // The resume's own replies come at once.
        for (int n = Count(firstLines, "END[]") + 1; n <= kKilled + 1; ++n)
            fake.Script("END", n, {});
        const pid_t second = jobtest::StartHeadlessRun(folder, fake.Port(), true, journal);
        ASSERT_GT(second, 0);
        const int resumed = jobtest::ReapHeadlessRun(second);
        ASSERT_TRUE(WIFEXITED(resumed) && WEXITSTATUS(resumed) == 0)
            << "the resume did not finish: " << resumed;

        const std::vector<std::string> lines = fake.Lines();
        const std::map<int, int> before = Marks(lines, 0, firstLines.size());
        const std::map<int, int> after = Marks(lines, firstLines.size(), lines.size());
        for (int r = 1; r <= kRegions; ++r) {
            SCOPED_TRACE("region " + std::to_string(r));
            const int b = before.count(r) ? before.at(r) : 0;
            const int a = after.count(r) ? after.at(r) : 0;
            // Confirmed before the kill: never again. The rest (a mark sent
            // but not confirmed among them) by the resume, once.
            EXPECT_EQ(a, r <= kKilled ? 0 : 1);
            EXPECT_LE(b, 1);
        }
        EXPECT_FALSE(fs::exists(folder / "mfg_resume.json")) << "the resumed run finished";
    }
}

}  // namespace
