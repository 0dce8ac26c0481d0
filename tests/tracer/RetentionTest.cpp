// Deleting past log files and archives, and the daily zipping, on an
// injected "today".
#include "tracer/Retention.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <set>

#include "TracerTestSupport.h"
#include "tracer/KVTracer.h"

namespace fs = std::filesystem;
using namespace tracer;

namespace {

// Reducing the folder to a set of bare names makes the later comparisons exact: a file wrongly
// left behind fails as surely as one wrongly removed, and the unspecified order of
// directory_iterator plays no part.
std::set<std::string> Names(const fs::path& dir) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
    return out;
}

void Touch(const fs::path& p) {
    testsupport::WriteBytes(p, "x");
}

// Gives the entry names in archive order. An archive that can't be opened yields an empty list, so
// the caller's comparison fails with a readable difference instead of a crash.
std::vector<std::string> Entries(const fs::path& zipPath) {
    std::vector<std::string> out;
    int err = 0;
    zip_t* za = zip_open(zipPath.c_str(), ZIP_RDONLY, &err);
    if (!za) return out;
    for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i)
        out.push_back(zip_get_name(za, i, 0));
    // Closes the handle without writing anything back, which suits an archive opened read-only.
    zip_discard(za);
    return out;
}

}  // namespace

TEST(Retention, DeletesLogsOlderThanTheKeepDays) {
    tracertest::TracerWorld world;
    const fs::path dir = world.root() / "logs";
    // The names sit on the edges of the rule. With today at 20 December and 14 keep days the
    // cut-off is 6 December: 20261205 goes, while 20261206 and its -1 part stay. The .TXT file
    // goes too, so the extension is matched without regard to case. app-1.txt is removed although
    // its digits are no full date, whereas app-notes.txt has no digits and stays.
    for (const char* n : {"app-20261205.txt", "app-20261206.txt", "app-20261206-1.txt",
                          "app-20261120.TXT", "app-1.txt", "app-notes.txt", "other-20200101.txt",
                          "app-20261101.kvlog", "app-20261101.zip"})
        Touch(dir / n);
    TracingProcess& p = TracingProcess::Get();
    // Retention reads the day through this hook, so the result doesn't depend on when the test
    // runs.
    p.wallMs = [] { return tracertest::LocalMs(2026, 12, 20); };
    const std::wstring folder = dir.wstring() + L"/";

    p.TracerDeleteOldFile(folder, L"app-", 14);
    EXPECT_EQ(Names(dir), (std::set<std::string>{"app-20261206.txt", "app-20261206-1.txt",
                                                 "app-notes.txt", "other-20200101.txt",
                                                 "app-20261101.kvlog", "app-20261101.zip"}));
    // Remembered cut-off: a file that turns up the same day waits for tomorrow.
    Touch(dir / "app-20261201.txt");
    // 1 December is well before the cut-off, yet the file survives because the pass for this
    // cut-off has already run. Moving the clock to 21 December shifts the cut-off to 7 December
    // and lets the next call delete again.
    p.TracerDeleteOldFile(folder, L"app-", 14);
    EXPECT_TRUE(fs::exists(dir / "app-20261201.txt"));
    p.wallMs = [] { return tracertest::LocalMs(2026, 12, 21); };
    p.TracerDeleteOldFile(folder, L"app-", 14);
    EXPECT_FALSE(fs::exists(dir / "app-20261201.txt"));

    // Archives have their own keep period. Thirty days back from 21 December is 21 November, so
    // the archive of 1 November is past it.
    p.SetArchiveKeepDays(30);
    p.DeleteOldZipFiles(folder, L"app-");
    EXPECT_FALSE(fs::exists(dir / "app-20261101.zip"));
    EXPECT_TRUE(fs::exists(dir / "app-20261101.kvlog")) << "only .txt and .zip are ever removed";

    // Keep days 0: the tracer never deletes.
    Touch(dir / "app-20000101.txt");
    // This tracer has had no Init, so it still carries its initial keep days and even a file from
    // the year 2000 stays.
    CKVTracer keepAll;
    keepAll.DeleteOldFile(folder, L"app-");
    EXPECT_TRUE(fs::exists(dir / "app-20000101.txt"));
}

TEST(Retention, ZipsEachPastDayIntoItsOwnArchiveOncePerDay) {
    tracertest::TracerWorld world;
    const fs::path dir = world.root() / "logs";
    fs::create_directories(dir);
    // Only 20261220 is the injected today and must stay a text file. The -1 part belongs to a past
    // day and gets an archive of its own rather than joining that of 20261218.
    for (const char* n :
         {"app-20261217.txt", "app-20261218.txt", "app-20261218-1.txt", "app-20261220.txt"})
        testsupport::WriteBytes(dir / n, std::string("trace lines of ") + n + "\n");
    // An archive of that name exists already: it keeps its entry.
    ASSERT_EQ(testsupport::RunCommand("cd " + dir.string() +
                                      " && echo earlier > app-20261217.txt.old && zip -q "
                                      "app-20261217.zip app-20261217.txt.old && rm "
                                      "app-20261217.txt.old"),
              0);
    // Keep days of 0 switch deletion off, so a text file that disappears can only have gone into
    // an archive.
    testsupport::WriteBytes(world.ConfigPath(),
                            "[ZIPPED]\nENABLE=1\nZIP=1\nLOG_KEEP_DAYS=0\n"
                            "LOG_PATH=" +
                                (dir / "app.txt").string() + "\n");
    TracingProcess& p = TracingProcess::Get();
    p.wallMs = [] { return tracertest::LocalMs(2026, 12, 20, 8); };
    CKVTracer t;
    ASSERT_EQ(t.Init(L"ZIPPED"), 1);
    // Trace returns 1 only while a collector is there to take the line, and the reader plays that
    // part.
    tracertest::RingReader reader(L"ZIPPED");
    EXPECT_EQ(t.Trace(L"first line of the day"), 1);  // dates the path: the zip starts
    // Zipping runs on background threads. Without this wait the folder could be inspected halfway
    // through.
    p.WaitForZipThreads();

    EXPECT_EQ(Names(dir), (std::set<std::string>{"app-20261217.zip", "app-20261218.zip",
                                                 "app-20261218-1.zip", "app-20261220.txt"}));
    EXPECT_EQ(Entries(dir / "app-20261218.zip"), (std::vector<std::string>{"app-20261218.txt"}));
    // The entry that was there before comes first and the new log is appended, which shows that
    // the archive was extended and not replaced.
    EXPECT_EQ(Entries(dir / "app-20261217.zip"),
              (std::vector<std::string>{"app-20261217.txt.old", "app-20261217.txt"}));
    // A separate program tests the stored data, so the check doesn't lean on the library that also
    // lists the entries.
    for (const char* z : {"app-20261217.zip", "app-20261218.zip", "app-20261218-1.zip"}) {
        std::string out;
        EXPECT_EQ(testsupport::RunCommand("unzip -t " + (dir / z).string(), &out), 0) << out;
    }
    std::string content;
    ASSERT_EQ(
        testsupport::RunCommand("unzip -p " + (dir / "app-20261218-1.zip").string(), &content), 0);
    EXPECT_EQ(content, "trace lines of app-20261218-1.txt\n");

    // A second tracer the same day starts no second pass.
    testsupport::WriteBytes(dir / "app-20261219.txt", "late\n");
    CKVTracer second;
    ASSERT_EQ(second.Init(L"ZIPPED"), 1);
    second.Trace(L"another line");
    EXPECT_EQ(p.RunningZipThreads(), 0);
    EXPECT_TRUE(fs::exists(dir / "app-20261219.txt"));
    // The next day it is zipped.
    p.wallMs = [] { return tracertest::LocalMs(2026, 12, 21, 8); };
    // Now both 20261219 and 20261220 lie in the past. The file that was today's log in the first
    // pass therefore goes as well.
    second.Trace(L"next day");
    p.WaitForZipThreads();
    EXPECT_TRUE(fs::exists(dir / "app-20261219.zip"));
    EXPECT_FALSE(fs::exists(dir / "app-20261219.txt"));
    EXPECT_FALSE(fs::exists(dir / "app-20261220.txt"));
}
