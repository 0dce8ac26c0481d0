/*
 * Checks how the trace log's file is found: by rollover number, by last write time, and from the
 * LOG_PATH of the tracer's configuration. Touch makes files of a chosen age and WriteConfig makes
 * a configuration, in temporary or isolated folders, and the tests compare the path the service
 * answers with the expected one. The LogFixture tests run at the fixed date 5 March 2024, which
 * gives the 20240305 in the names.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <fstream>

#include "LogTestSupport.h"
#include "log/OrvoLogService.h"
#include "platform/Paths.h"

using namespace logtest;
namespace fs = std::filesystem;

namespace {

void Touch(const fs::path& p, int ageSeconds = 0) {
    fs::create_directories(p.parent_path());
    { std::ofstream(p) << "x"; }
    // The stream above is closed by its own braces first; a write flushed after this line would
    // replace the back-dated time with the present one.
    fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::seconds(ageSeconds));
}

std::wstring Wp(const fs::path& p) {
    return W(p.string());
}

// logPath goes into the file as it is, so a caller that wants its backslashes escaped has to
// double them itself.
void WriteConfig(const fs::path& file, const std::string& logPath) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "[KVTDATA_ORVO_VUVEZA]\nENABLE=1\nLOG_PATH=" << logPath
                        << "\nLOG_KEEP_DAYS=30\n";
}

}  // namespace

TEST(FindHighestRolloverKvlog, PrefersTheHighestNumberAndFallsBackToThePath) {
    testsupport::TempDir dir;
    const fs::path base = dir / "trace.kvlog";
    EXPECT_EQ(OrvoLogService::FindHighestRolloverKvlog(Wp(base)), Wp(base));

    Touch(dir / "trace-2.kvlog");
    EXPECT_EQ(OrvoLogService::FindHighestRolloverKvlog(Wp(base)), Wp(dir / "trace-2.kvlog"));
    // Numbers 3 to 98 are missing here, so a search that stopped at the first gap would still
    // answer trace-2.
    Touch(dir / "trace-99.kvlog");
    Touch(dir / "trace-100.kvlog");  // beyond the range looked at
    EXPECT_EQ(OrvoLogService::FindHighestRolloverKvlog(Wp(base)), Wp(dir / "trace-99.kvlog"));
    // The extension is stripped whatever its case.
    EXPECT_EQ(OrvoLogService::FindHighestRolloverKvlog(Wp(dir / "trace.KVLOG")),
              Wp(dir / "trace-99.kvlog"));
}

TEST(FindNewestKvlog, TakesTheFileLastWrittenTo) {
    testsupport::TempDir dir;
    EXPECT_EQ(OrvoLogService::FindNewestKvlog(L""), L"");
    EXPECT_EQ(OrvoLogService::FindNewestKvlog(Wp(dir.path())), L"");

    Touch(dir / "a.kvlog", 300);
    Touch(dir / "b.KVLOG", 100);  // matched without case
    Touch(dir / "c.kvlog", 200);
    Touch(dir / "d.txt", 0);                  // other extension
    fs::create_directories(dir / "e.kvlog");  // a folder, however new
    EXPECT_EQ(OrvoLogService::FindNewestKvlog(Wp(dir.path())), Wp(dir / "b.KVLOG"));
}

TEST_F(LogFixture, CurrentKvlogPathWithoutConfigurationDerivesFromTheDefaultPath) {
    const std::wstring def = log->DefaultKvlogPath();
    EXPECT_EQ(U(def), (LogsDir() / "Orvo_20240305.kvlog").string());
    EXPECT_TRUE(fs::is_directory(LogsDir()));
    // The default name already carries the date, and the derivation adds it once more before the
    // extension: Orvo_20240305 becomes Orvo_20240305-20240305.
    EXPECT_EQ(U(log->CurrentKvlogPath(false)),
              (LogsDir() / "Orvo_20240305-20240305.kvlog").string());
}

TEST_F(LogFixture, CurrentKvlogPathFollowsTheConfiguredLogPath) {
    const fs::path traces = home.root() / "traces";
    WriteConfig(plat::TracerConfigPath(), (traces / "orvo.kvlog").string());
    const fs::path dated = traces / "orvo-20240305.kvlog";

    EXPECT_EQ(U(log->CurrentKvlogPath(false)), dated.string());
    EXPECT_EQ(U(log->CurrentKvlogPath(true)), dated.string());  // nothing exists yet

    Touch(traces / "older.kvlog", 50);
    EXPECT_EQ(U(log->CurrentKvlogPath(true)), (traces / "older.kvlog").string());
    // This file is 100 seconds old against 50 for older.kvlog and still wins: the configured name
    // goes before the newest file of the folder.
    Touch(traces / "orvo.kvlog", 100);
    EXPECT_EQ(U(log->CurrentKvlogPath(true)), (traces / "orvo.kvlog").string());
    Touch(dated);
    EXPECT_EQ(U(log->CurrentKvlogPath(true)), dated.string());
    Touch(traces / "orvo-20240305-3.kvlog");
    EXPECT_EQ(U(log->CurrentKvlogPath(true)), (traces / "orvo-20240305-3.kvlog").string());

    // The journal sits beside the trace logs.
    log->BindTracer(L"");
    EXPECT_EQ(U(log->JournalPath()), (traces / "Orvo_20240305.rlog").string());
}

// A Windows path, or one longer than the system opens (a run of millions of
// doubled backslashes never finished its unescaping once), leaves the logs
// in the default folder.
TEST_F(LogFixture, AWindowsOrOverlongLogPathCountsAsNotConfigured) {
    std::string doubled = "/";
    for (int i = 0; i < 3000000; ++i) doubled += "\\\\";
    for (const std::string& configured :
         {std::string("C:\\\\Users\\\\op\\\\logs\\\\orvo.kvlog"),
          "/" + std::string(PATH_MAX, 'd') + "/orvo.kvlog", doubled}) {
        // The cut keeps a failure message readable, as the last text is six million characters
        // long.
        SCOPED_TRACE(configured.substr(0, 40));
        WriteConfig(plat::TracerConfigPath(), configured);
        EXPECT_EQ(U(log->CurrentKvlogPath(false)),
                  (LogsDir() / "Orvo_20240305-20240305.kvlog").string());
        log->BindTracer(L"");
        EXPECT_EQ(U(log->JournalPath()), (LogsDir() / "Orvo_20240305.rlog").string());
    }
}
