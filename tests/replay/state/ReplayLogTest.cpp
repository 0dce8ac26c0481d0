/*
 * Checks the run log by comparing the file's exact bytes, on real files in temporary folders. A
 * fixed clock makes the closing time predictable, so whole files can be compared as text. The
 * cases cover a log's life from open to close, a failed reopening, and two threads writing at
 * once.
 */
#include "replay/state/ReplayLog.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "support/TestSupport.h"
#include "platform/Text.h"

namespace {

plat::LocalTime FixedTime() {
    plat::LocalTime t;
    t.year = 2024;
    t.month = 3;
    t.day = 5;
    t.hour = 7;
    t.minute = 8;
    t.second = 9;
    return t;
}

// Hands the fixed clock to the base class, which is why the expected "ended" lines can spell out a
// full date and time.
struct TestLog : ReplayLog {
    TestLog() : ReplayLog(&FixedTime) {}
};

std::wstring Wide(const std::filesystem::path& p) {
    return plat::Utf8ToWide(p.string());
}

TEST(ReplayLog, AppendsLinesAndClosesWithTheResult) {
    testsupport::TempDir dir;
    const auto file = dir / "replay_run.log";
    TestLog log;
    log.WriteLine("before any open");  // dropped: no run log yet
    ASSERT_TRUE(log.OpenFile(Wide(file)));
    log.WriteLine("[回放] step 1");
    // An empty text still produces a line, seen as the second CRLF in the expected bytes.
    log.WriteLine("");
    // Each line is on disk at once, before the close.
    EXPECT_EQ(testsupport::ReadBytes(file), "[回放] step 1\r\n\r\n");

    log.Close(L"Completed", L"steps 3/3 failed=0");
    EXPECT_FALSE(log.IsOpen());
    EXPECT_EQ(testsupport::ReadBytes(file),
              "[回放] step 1\r\n\r\n"
              "\r\nresult   = Completed  steps 3/3 failed=0\r\nended    = 2024-03-05 07:08:09\r\n");
    // The path outlives the close; later lines and closes change nothing.
    EXPECT_EQ(log.Path(), Wide(file));
    log.WriteLine("after the close");
    log.Close(L"Aborted", L"");
    EXPECT_EQ(testsupport::ReadBytes(file).find("after"), std::string::npos);
}

TEST(ReplayLog, AnEmptySummaryDropsItsSeparator) {
    testsupport::TempDir dir;
    TestLog log;
    ASSERT_TRUE(log.OpenFile(Wide(dir / "r.log")));
    // With a summary, two spaces stand between it and the result; here the line must end straight
    // after the result's name.
    log.Close(L"Diverged", L"");
    EXPECT_EQ(testsupport::ReadBytes(dir / "r.log"),
              "\r\nresult   = Diverged\r\nended    = 2024-03-05 07:08:09\r\n");
}

TEST(ReplayLog, AFailedOpenLeavesNoLogAndNoPath) {
    testsupport::TempDir dir;
    TestLog log;
    ASSERT_TRUE(log.OpenFile(Wide(dir / "first.log")));
    // The folder "missing" was never created, so the file cannot be opened.
    EXPECT_FALSE(log.OpenFile(Wide(dir / "missing" / "second.log")));
    EXPECT_FALSE(log.IsOpen());
    EXPECT_TRUE(log.Path().empty());
    log.WriteLine("lost");
    // The earlier log was closed as it was, without result lines.
    EXPECT_EQ(testsupport::ReadBytes(dir / "first.log"), "");
}

TEST(ReplayLog, LinesFromSeveralThreadsNeverInterleave) {
    testsupport::TempDir dir;
    TestLog log;
    ASSERT_TRUE(log.OpenFile(Wide(dir / "r.log")));
    // Each line holds one repeated letter, so a line broken into by the other thread matches
    // neither string.
    const std::string lineA(300, 'a'), lineB(300, 'b');
    constexpr int kLines = 200;
    std::thread a([&] {
        for (int i = 0; i < kLines; ++i) log.WriteLine(lineA);
    });
    std::thread b([&] {
        for (int i = 0; i < kLines; ++i) log.WriteLine(lineB);
    });
    // Both writers must finish before the close, because lines written after it are dropped and
    // the counts would fall short.
    a.join();
    b.join();
    log.Close(L"Completed", L"");

    const std::string text = testsupport::ReadBytes(dir / "r.log");
    // Close starts with its own CRLF, so the cut falls after the last line's terminator. The body
    // keeps 400 complete lines of 302 bytes, and the loop below, which needs a CRLF after each
    // line, also counts the last.
    const std::string body = text.substr(0, text.find("\r\nresult"));
    int as = 0, bs = 0;
    for (size_t pos = 0, end; (end = body.find("\r\n", pos)) != std::string::npos; pos = end + 2) {
        const std::string line = body.substr(pos, end - pos);
        if (line == lineA)
            ++as;
        else if (line == lineB)
            ++bs;
        else
            ADD_FAILURE() << "mixed line at byte " << pos;
    }
    EXPECT_EQ(as, kLines);
    EXPECT_EQ(bs, kLines);
}

}  // namespace
