#include "replay/state/ReplayEngine.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/Paths.h"
#include "support/TestSupport.h"

namespace {

struct TestEngine : ReplayEngine {};

TEST(ReplayEngine, RemapsOnlyTheExactRecordedPath) {
    TestEngine engine;
    engine.AddPathRemap(L"C:\\jobs\\Ring.slc", L"/home/op/jobs/Ring.slc");

    EXPECT_EQ(engine.RemapPath(L"C:\\jobs\\Ring.slc"), L"/home/op/jobs/Ring.slc");
    // Letter case counts: a path that differs only in case is not remapped.
    EXPECT_EQ(engine.RemapPath(L"c:\\jobs\\ring.slc"), L"c:\\jobs\\ring.slc");
    EXPECT_EQ(engine.RemapPath(L"C:\\jobs"), L"C:\\jobs");
    EXPECT_EQ(engine.RemapPath(L""), L"");
}

TEST(ReplayEngine, ALaterPairReplacesTheEarlierOne) {
    TestEngine engine;
    engine.AddPathRemap(L"D:\\out", L"/tmp/a");
    engine.AddPathRemap(L"D:\\out", L"/tmp/b");
    engine.AddPathRemap(L"D:\\kqm\\base.kqm", L"/srv/base.kqm");

    EXPECT_EQ(engine.RemapPath(L"D:\\out"), L"/tmp/b");
    const auto table = engine.PathRemaps();
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(table.at(L"D:\\out"), L"/tmp/b");
}

TEST(ReplayEngine, TheProcessEngineStartsWithNoStop) {
    ReplayEngine& engine = ReplayEngine::Instance();
    EXPECT_EQ(&engine, &ReplayEngine::Instance());
    EXPECT_EQ(engine.stopReason.load(), ReplayNone);
    EXPECT_FALSE(engine.stopRequested.load());
    EXPECT_FALSE(engine.unattended);
}

// A replay killed half-way leaves its work folder behind with part of an
// analysis in it; the next replay removes it. A folder a live replay holds,
// one whose run ended (its report names it) and anything that is no work
// folder of ours stay.
TEST(ReplayEngine, AWorkFolderThatAKilledReplayLeftIsRemovedAndNoOther) {
    namespace fs = std::filesystem;
    testsupport::IsolatedHome home;
    const fs::path base = fs::temp_directory_path();
    const fs::path killed = base / "orvo-replay-killed", ended = base / "orvo-replay-ended",
                   live = base / "orvo-replay-live", link = base / "orvo-replay-link",
                   target = base / "target", other = base / "orvo-other";
    testsupport::WriteBytes(killed / "01-job" / "layer_001_pass_1_region_001.dxf", "0\nEOF\n");
    testsupport::WriteBytes(ended / "01-job" / "engraving_meta.json", "{}");
    testsupport::WriteBytes(ended / ".ended", "");
    testsupport::WriteBytes(live / "01-job" / "engraving_meta.json", "{}");
    testsupport::WriteBytes(target / "kept.txt", "kept");
    testsupport::WriteBytes(other / "kept.txt", "kept");
    fs::create_directory_symlink(target, link);
    // Another process's live run: its lock is held.
    const int held = ::open(live.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);

    fs::path first;
    {
        TestEngine engine;
        first = plat::ToPath(engine.WorkFolder());
        ASSERT_FALSE(first.empty());
        EXPECT_TRUE(fs::is_directory(first));
        EXPECT_FALSE(fs::exists(killed));
        EXPECT_TRUE(fs::exists(ended / "01-job" / "engraving_meta.json"));
        EXPECT_TRUE(fs::exists(live / "01-job" / "engraving_meta.json"));
        EXPECT_TRUE(fs::is_symlink(link));
        EXPECT_TRUE(fs::exists(target / "kept.txt"));
        EXPECT_TRUE(fs::exists(other / "kept.txt"));

        // A second replay beside it leaves its folder alone while it runs,
        // and so does one started after it ended.
        TestEngine beside;
        const fs::path second = plat::ToPath(beside.WorkFolder());
        EXPECT_NE(second, first);
        EXPECT_TRUE(fs::is_directory(first));
        engine.ResetWorkFolders();
        // `beside` goes without ending its run, as a killed replay does.
    }
    ::close(held);
    TestEngine next;
    EXPECT_FALSE(next.WorkFolder().empty());
    EXPECT_TRUE(fs::is_directory(first)) << "an ended run's output went";
    EXPECT_FALSE(fs::exists(live)) << "nobody holds it any more and it never ended";
    EXPECT_TRUE(fs::exists(ended / "01-job" / "engraving_meta.json"));
    size_t workFolders = 0;
    for (const auto& entry : fs::directory_iterator(base))
        workFolders += entry.path().filename().string().rfind("orvo-replay-", 0) == 0;
    // The ended ones, the link, and the new run's own.
    EXPECT_EQ(workFolders, 4u);
}

// Every replay used to leave its work folder (tens of megabytes of
// analysis) in the temporary folder for good. A passed run's goes when its
// process says so; of the ended runs' folders nobody holds (a report's, a
// failed run's), only the newest few stay, by the time their runs ended.
TEST(ReplayEngine, PassedRunsLeaveNoWorkFolderAndEndedOnesAreBounded) {
    namespace fs = std::filesystem;
    testsupport::IsolatedHome home;
    const fs::path base = fs::temp_directory_path();
    const auto sorted = [](std::vector<std::string> names) {
        std::sort(names.begin(), names.end());
        return names;
    };
    const auto workFolders = [&] {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(base))
            if (entry.path().filename().string().rfind("orvo-replay-", 0) == 0)
                names.push_back(entry.path().filename().string());
        return sorted(names);
    };
    // Ended runs, the oldest first (their marks' times say so).
    const std::vector<std::string> ended = {"orvo-replay-e1", "orvo-replay-e2", "orvo-replay-e3",
                                            "orvo-replay-e4", "orvo-replay-e5", "orvo-replay-e6"};
    const auto now = fs::file_time_type::clock::now();
    for (size_t i = 0; i < ended.size(); ++i) {
        testsupport::WriteBytes(base / ended[i] / "01-job" / "engraving_meta.json", "{}");
        testsupport::WriteBytes(base / ended[i] / ".ended", "");
        fs::last_write_time(base / ended[i] / ".ended",
                            now - std::chrono::hours(24 * (ended.size() - i)));
    }
    // A mark that is a link: the run ended (nothing is followed), at the
    // folder's own time, the newest.
    const fs::path elsewhere = base / "elsewhere";
    testsupport::WriteBytes(elsewhere / "mark", "");
    testsupport::WriteBytes(base / "orvo-replay-linked" / "01-job" / "x", "x");
    fs::create_symlink(elsewhere / "mark", base / "orvo-replay-linked" / ".ended");

    fs::path passed, failed;
    {
        TestEngine engine;
        passed = plat::ToPath(engine.JobFolderFor(L"D:\\jobs\\ring")).parent_path();
        fs::create_directories(passed / "01-ring");
        EXPECT_EQ(workFolders(), sorted({"orvo-replay-e4", "orvo-replay-e5", "orvo-replay-e6",
                                         "orvo-replay-linked", passed.filename().string()}));
        engine.ResetWorkFolders(true);
        // The process's next run fails.
        failed = plat::ToPath(engine.WorkFolder());
        ASSERT_NE(failed, passed);
        engine.ResetWorkFolders(false);
        EXPECT_TRUE(fs::is_directory(passed / "01-ring")) << "removed before it was asked";
        engine.RemovePassedWorkFolders();
        EXPECT_FALSE(fs::exists(passed));
        EXPECT_TRUE(fs::is_directory(failed));
        engine.RemovePassedWorkFolders();  // twice is harmless
    }
    EXPECT_TRUE(fs::exists(elsewhere / "mark"));

    // A passed run whose report was asked for (never removed by its
    // process) stays as an ended run; one killed half-way goes.
    fs::path reported, killed;
    {
        TestEngine engine;
        reported = plat::ToPath(engine.WorkFolder());
        engine.ResetWorkFolders(true);
        TestEngine beside;
        killed = plat::ToPath(beside.WorkFolder());
        EXPECT_TRUE(fs::is_directory(reported)) << "its process still holds it";
    }
    TestEngine last;
    const fs::path lastFolder = plat::ToPath(last.WorkFolder());
    EXPECT_EQ(workFolders(),
              sorted({"orvo-replay-e6", "orvo-replay-linked", failed.filename().string(),
                      reported.filename().string(), lastFolder.filename().string()}));
    EXPECT_FALSE(fs::exists(killed));
}

}  // namespace
