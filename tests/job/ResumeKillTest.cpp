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
#include <fstream>
#include <map>
#include <thread>

#include "FakeController.h"
#include "HeadlessRunProgram.h"
#include "JobTestSupport.h"
#include "job/ResumeCheckpoint.h"
#include "platform/Number.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr int kRegions = 6;
constexpr int kKilled = 3;          // the region whose END reply comes late
constexpr int kReplyDelayMs = 500;  // of that reply
constexpr int kNextDelayMs = 2000;  // of the next region's, so kills after it hit a wait
constexpr int kSettledMs = 1000;    // a kill this long after the reply finds it recorded

void Write(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}

// One main layer of kRegions small regions.
void MakeFolder(const fs::path& folder) {
    fs::remove_all(folder);
    fs::create_directories(folder);
    std::string files;
    for (int r = 1; r <= kRegions; ++r) {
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

int Count(const std::vector<std::string>& lines, const std::string& line) {
    int n = 0;
    for (const std::string& l : lines) n += l == line;
    return n;
}

}  // namespace

TEST(ResumeAfterKill, NoConfirmedRegionIsMarkedTwiceAndNoneIsSkipped) {
    // ms after the late reply left the controller (negative: before it).
    const int offsets[] = {-300, -40, -5, 0,  1,   2,   3,   5,   8,    12,  17,
                           25,   35,  50, 70, 100, 150, 250, 400, 1000, 1500};
    int inWindow = 0;  // kills after the reply, before the checkpoint was in place
    for (int offset : offsets) {
        SCOPED_TRACE("kill at " + std::to_string(offset) + " ms after the reply");
        const fs::path folder = jobtest::ScratchRoot() / "resume_kill";
        MakeFolder(folder);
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
            if (offset < 0 && Count(lines, "END[]") >= kKilled) {
                size_t k = lines.size();
                while (lines[k - 1] != "END[]") --k;
                killAt = times[k - 1] + std::chrono::milliseconds(kReplyDelayMs + offset);
            }
            if (killAt == Clock::time_point{}) std::this_thread::sleep_for(1ms);
        }
        std::this_thread::sleep_until(killAt);
        kill(first, SIGKILL);
        // A busy machine wakes this thread late: what the run may have seen
        // confirmed is judged at the kill that happened, not the one planned.
        const Clock::time_point killedAt = Clock::now();
        const int status = jobtest::ReapHeadlessRun(first);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the first run was not killed";
        const std::vector<std::string> firstLines = fake.Lines();
        // Regions whose END the controller answered before the kill.
        const std::vector<Clock::time_point> late = fake.LateReplyTimes();
        int replied = kKilled - 1;
        for (const Clock::time_point& t : late) replied += t <= killedAt;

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
        const int sent = Count(firstLines, "END[]");
        for (int n = sent + 1; n <= kKilled + 1; ++n) fake.Script("END", n, {});
        const pid_t second = jobtest::StartHeadlessRun(folder, fake.Port(), true);
        ASSERT_GT(second, 0);
        const int resumed = jobtest::ReapHeadlessRun(second);
        ASSERT_TRUE(WIFEXITED(resumed) && WEXITSTATUS(resumed) == 0) << "the resume did not finish";

        const std::vector<std::string> lines = fake.Lines();
        const std::map<int, int> before = Marks(lines, 0, firstLines.size());
        const std::map<int, int> after = Marks(lines, firstLines.size(), lines.size());
        for (int r = 1; r <= kRegions; ++r) {
            SCOPED_TRACE("region " + std::to_string(r));
            const int b = before.count(r) ? before.at(r) : 0;
            const int a = after.count(r) ? after.at(r) : 0;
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
