// Replay runs end to end over log files, and their report: infrastructure
// errors, NoTape, prompts and unregistered steps give the right exit code;
// the report is fixed text that jq reads.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "ReplayTestHost.h"
#include "platform/Paths.h"
#include "platform/Prompt.h"
#include "platform/Text.h"
#include "replay/ReplayActions.h"
#include "replay/ReplayReport.h"
#include "replay/ReplayRun.h"
#include "replay/state/ReplayLog.h"
#include "replay/state/ReplayState.h"
#include "support/TestSupport.h"

namespace {

// Small journals are run through RunReplayFromCommandLine or RunReplaySession, and the exit code,
// the result and the files left behind are checked. The fixture's Log writes the records and
// points the options at them, so it comes before RunIt, which runs the shared runner, host and
// options and fills the shared result. The golden report and command line tests run no journal:
// they call the report writer and the argument parser directly. The unattended flag and the
// pointers to the active result and its prompts are globals, so several tests check that a
// finished run has cleared them.
struct TestEngine : ReplayEngine {};

// Builds an OP record with ok=1. The text in p goes in unchanged, so backslashes in it must
// already be escaped for JSON. Op("Model", "Ok") gives [OP
// |t|seq=1|cat=Model|act=Ok|ok=1|msg=m|p={}].
std::string Op(const std::string& cat, const std::string& act, const std::string& p = "{}") {
    return "[OP |t|seq=1|cat=" + cat + "|act=" + act + "|ok=1|msg=m|p=" + p + "]";
}

class ReplayRunTest : public ::testing::Test {
protected:
    testsupport::IsolatedHome home;
    TestEngine state;
    // Built from state, which must stay declared above it because members are initialised in the
    // order of their declaration.
    ReplayRunner runner{state};
    replaytest::TestHost host;
    ReplayRunOptions options;
    ReplayRunResult result;

    // The base case is an unattended run without a document, with one action that succeeds. Tests
    // that need a document or an operator change the options after this.
    void SetUp() override {
        runner.RegisterAction("Model::Ok", [](const std::string&) { return true; });
        options.unattended = true;
        options.loadDocument = false;
    }
    // Writes a journal of the records and points the options at it.
    void Log(const std::vector<std::string>& records) {
        std::string text = "\xEF\xBB\xBF";
        for (const std::string& r : records) text += r + "\r\n";
        // The logs folder matters to the callers: run logs are expected in a folder inside it, and
        // one test blocks that folder with a file.
        const std::filesystem::path p = home.root() / "logs" / "s.rlog";
        testsupport::WriteBytes(p, text);
        options.logPath = plat::FromPath(p);
    }
    // The same result object is passed each time, so tests that run several cases depend on the
    // run replacing what the case before left in it.
    int RunIt() { return RunReplayFromCommandLine(runner, host, options, result); }
};

TEST_F(ReplayRunTest, InfrastructureErrors) {
    const std::filesystem::path doc = home.root() / "doc.slc";
    // The file exists, so the last case gets past the check for a missing document and fails on
    // opening it.
    testsupport::WriteBytes(doc, "x");
    // A session of -1 leaves the choice to the run. The messages count from one: index 1 in a log
    // with one session reads 2 / 1, and when no session has steps the -1 reads 0 / 1. Modes 2 and
    // 3 are the ones the messages call synth and real.
    struct Case {
        const char* name;
        std::vector<std::string> records;
        int32_t session, mode;
        bool loadDoc, opens;
        std::wstring error;
    } cases[] = {
        {"no record", {"just text"}, -1, 0, false, true, L"KvlogLoadFailed: "},
        {"session index = count",
         {"[SES|t|doc=|docPath=]", Op("Model", "Ok")},
         1,
         0,
         false,
         true,
         L"SessionOutOfRange: 2 / 1"},
        {"no session with steps",
         {"[SES|t|doc=|docPath=]", Op("App", "AppStart")},
         -1,
         0,
         false,
         true,
         L"SessionOutOfRange: 0 / 1"},
        {"synth",
         {"[SES|t|doc=|docPath=]", "[DBG|t|cat=Tape|act=Tx|msg=|p={}]"},
         0,
         2,
         false,
         true,
         L"ModeNotImplemented: synth"},
        {"real",
         {"[SES|t|doc=|docPath=]", Op("Model", "Ok")},
         0,
         3,
         false,
         true,
         L"ModeNotImplemented: real"},
        {"document missing",
         {"[SES|t|doc=a|docPath=/gone/a.slc]", Op("Model", "Ok")},
         0,
         0,
         true,
         true,
         L"DocMissing: /gone/a.slc"},
        {"document does not open",
         {"[SES|t|doc=a|docPath=" + doc.string() + "]", Op("Model", "Ok")},
         0,
         0,
         true,
         false,
         L"DocOpenFailed: " + plat::FromPath(doc)},
    };
    for (const Case& c : cases) {
        Log(c.records);
        options.sessionIndex = c.session;
        options.mode = c.mode;
        options.loadDocument = c.loadDoc;
        host.openAnswer = c.opens;
        EXPECT_EQ(RunIt(), 3) << c.name;
        // Finding the text at position 0 makes this a prefix test, so a case may give just the
        // start of a message, such as KvlogLoadFailed without what follows it.
        EXPECT_EQ(result.infraError.rfind(c.error, 0), 0u) << c.name;
        // These errors come before the first step, so no step is counted and no run log is opened.
        EXPECT_EQ(result.stepsTotal, 0) << c.name;
        EXPECT_TRUE(result.runLog.empty()) << c.name;
        EXPECT_FALSE(result.success) << c.name;
        EXPECT_FALSE(g_unattendedReplay) << c.name;
    }
}

TEST_F(ReplayRunTest, NoTapeGivesTwo) {
    Log({"[SES|t|doc=|docPath=]", Op("Model", "Ok")});
    // The journal has no Tape record, which ends a sim run with ReplayNoTape. That is an outcome
    // of the replay and not an infrastructure error, hence exit code 2 with an empty infraError.
    options.mode = ReplaySendSim;
    EXPECT_EQ(RunIt(), 2);
    EXPECT_EQ(result.result, ReplayNoTape);
    EXPECT_TRUE(result.infraError.empty());
}

TEST_F(ReplayRunTest, APromptAloneGivesTwoAndNeverWaits) {
    // The step succeeds just when the box is answered with No, which is what an unattended run
    // must return without showing it. No step fails, so the exit code 2 comes from the recorded
    // prompt alone.
    runner.RegisterAction("Model::Ask", [](const std::string&) {
        return plat::MessageBox(L"Really?", plat::MB_YESNO) == plat::IDNO;
    });
    // Reached only if a box is really shown. The Yes it returns would also make the step fail.
    plat::SetPromptBackend([](const plat::PromptRequest&) -> int {
        ADD_FAILURE() << "the unattended run showed a box";
        return plat::IDYES;
    });
    Log({"[SES|t|doc=|docPath=]", Op("Model", "Ask")});
    EXPECT_EQ(RunIt(), 2);
    // The backend is global, so it is removed before the checks to keep it from reaching later
    // tests.
    plat::SetPromptBackend(nullptr);
    EXPECT_EQ(result.result, ReplayCompleted);
    EXPECT_TRUE(result.failedSteps.empty());
    EXPECT_EQ(result.prompts, std::vector<std::wstring>{L"Really?"});
    // Outside a run dialogs are allowed again, so the refusal must have ended with the run.
    EXPECT_FALSE(plat::RefuseModalDialog(L"after the run"));
}

TEST_F(ReplayRunTest, UnregisteredAloneIsStillOk) {
    Log({"[SES|t|doc=|docPath=]", Op("Model", "Ok"), Op("Model", "Unknown")});
    options.reportPath = plat::FromPath(home.root() / "r.json");
    EXPECT_EQ(RunIt(), 0);
    EXPECT_TRUE(result.success);
    EXPECT_EQ(result.unregisteredSteps, std::vector<std::string>{"Model::Unknown"});
    // A step without a handler still counts as done: one executed and one unregistered give 2 of
    // 2.
    EXPECT_EQ(result.stepsDone, 2);
    const std::string report = testsupport::ReadBytes(home.root() / "r.json");
    EXPECT_NE(report.find("  \"ok\": true,\n"), std::string::npos);
    EXPECT_NE(report.find("\"unregistered\": [\"Model::Unknown\"]"), std::string::npos);
    // No temporary file may remain beside the finished report.
    EXPECT_FALSE(std::filesystem::exists(home.root() / "r.json.tmp"));

    // The run log beside the replayed log, closed with its result; no marker left.
    ASSERT_FALSE(result.runLog.empty());
    const std::string runLog = testsupport::ReadBytes(plat::ToPath(result.runLog));
    EXPECT_EQ(runLog.rfind("\xEF\xBB\xBF# Orvo Zezidi", 0), 0u);
    EXPECT_NE(runLog.find("(unattended)\r\n"), std::string::npos);
    EXPECT_NE(runLog.find("result   = Completed  steps 2/2 failed=0 unregistered=1 prompts=0"),
              std::string::npos);
    // Two levels up from the run log is the folder of the journal, so the run log lies in a
    // subfolder and not among the journals themselves.
    EXPECT_EQ(plat::FromPath(plat::ToPath(result.runLog).parent_path().parent_path()),
              plat::FromPath(home.root() / "logs"));
    EXPECT_FALSE(std::filesystem::exists(plat::LocalDataDir() / "OrvoVuveza" / "crash" /
                                         ReplayMarkerName(::getpid())));
}

// A journal kept where no run log can be written beside it (here the run
// log folder's name is taken by a file, which stops root as well as anyone)
// keeps its run log in the program's data folder.
TEST_F(ReplayRunTest, ARunLogThatCannotGoBesideTheJournalGoesToTheDataFolder) {
    Log({"[SES|t|doc=|docPath=]", Op("Model", "Ok")});
    // A plain file under this name keeps the folder from being created, whatever rights the user
    // has.
    testsupport::WriteBytes(home.root() / "logs" / "replay", "not a folder");
    EXPECT_EQ(RunIt(), 0);
    ASSERT_FALSE(result.runLog.empty()) << "the replay ran without a run log";
    EXPECT_EQ(plat::ToPath(result.runLog).parent_path(),
              plat::LocalDataDir() / "OrvoVuveza" / "replay");
    EXPECT_NE(testsupport::ReadBytes(plat::ToPath(result.runLog)).find("result   = Completed"),
              std::string::npos);
}

// Each replay process has a marker of its own, noted for the crash handler
// while its run log is open; the marker of a replay whose process is gone
// is swept, a live one's is left alone.
TEST_F(ReplayRunTest, TheCrashMarkerNamesTheOpenRunLog) {
    const std::filesystem::path crash = plat::LocalDataDir() / "OrvoVuveza" / "crash";
    const std::filesystem::path own = crash / ReplayMarkerName(::getpid());
    // A live process's (the parent's) and a gone one's (beyond the largest
    // process id the system gives).
    const std::filesystem::path live = crash / ReplayMarkerName(::getppid());
    const long pidMax = std::atol(testsupport::ReadBytes("/proc/sys/kernel/pid_max").c_str());
    // atol gives 0 for text without a number. Without this check the id below would become 1,
    // which belongs to a live process.
    ASSERT_GT(pidMax, 0);
    const std::filesystem::path gone = crash / ReplayMarkerName(pidMax + 1);
    testsupport::WriteBytes(live, "other");
    testsupport::WriteBytes(gone, "old");
    std::string marker, noted;
    // The marker and the noted path exist only while the run log is open, so they are copied from
    // inside a step and compared after the run.
    runner.RegisterAction("Model::Peek", [&](const std::string&) {
        marker = testsupport::ReadBytes(own);
        noted = g_crashReplayMarkerPath;
        return true;
    });
    Log({"[SES|t|doc=|docPath=]", Op("Model", "Peek")});
    EXPECT_EQ(RunIt(), 0);
    // The marker holds the run log's path as UTF-16, low byte first, behind an FF FE mark. It is
    // built here because the name of the run log is known only once the run has set it.
    std::string expected = "\xFF\xFE";
    for (const char16_t c : plat::WideToUtf16(result.runLog)) {
        expected += static_cast<char>(c & 0xFF);
        expected += static_cast<char>(c >> 8);
    }
    EXPECT_EQ(marker, expected);
    EXPECT_EQ(noted, own.string());
    // The noted path is emptied when the run ends, so a later crash is not tied to a run log that
    // is already closed.
    EXPECT_STREQ(g_crashReplayMarkerPath, "");
    EXPECT_FALSE(std::filesystem::exists(own));
    EXPECT_FALSE(std::filesystem::exists(gone));
    // The content is compared too: the marker of a live process must be neither removed nor
    // overwritten.
    EXPECT_EQ(testsupport::ReadBytes(live), "other");
}

TEST_F(ReplayRunTest, DocumentResumesAfterItsLastSave) {
    const std::filesystem::path doc = home.root() / "A.slc";
    testsupport::WriteBytes(doc, "x");
    int executed = 0;
    runner.RegisterAction("Model::Count", [&](const std::string&) { return ++executed > 0; });
    Log({"[SES|t|doc=A.slc|docPath=C:\\p\\A.slc]", Op("Model", "Count"),
         Op("File", "Save", R"({"path":"c:\\p\\a.slc"})"), Op("Model", "Count")});
    runner.RegisterAction("File::Save", [](const std::string&) { return true; });
    options.loadDocument = true;
    // The recorded Windows path is mapped to the local file, which is what the run opens and
    // reports as its docPath.
    options.remapPairs = {{L"C:\\p\\A.slc", plat::FromPath(doc)}};
    EXPECT_EQ(RunIt(), 0);
    EXPECT_TRUE(result.docLoaded);
    EXPECT_EQ(result.docPath, plat::FromPath(doc));
    EXPECT_EQ(result.resumeAfterLine, 2);
    EXPECT_EQ(executed, 1);
    EXPECT_EQ(result.stepsDone, 3);
}

TEST_F(ReplayRunTest, GoldenReport) {
    // Fields not set here keep their defaults, and the expected text fixes those as well: loaded
    // is false, resume_after_line is -1 and unregistered is empty.
    ReplayRunResult r;
    r.runId = L"R20261208_230433_071";
    r.kvlogPath = L"/l/a \"b\".rlog";
    r.session = 0;
    r.mode = ReplaySendSim;
    r.result = ReplayDiverged;
    r.stepsTotal = 5;
    r.stepsDone = 3;
    r.failedSteps = {"Model::BoolOp"};
    r.outputFolders = {L"/o/1", L"/o/2"};
    r.prompts = {L"路徑\t?"};
    r.opsSeen = {"Replay::Step"};
    r.runLog = L"/l/replay/x.log";
    r.docPath = L"C:\\d\\a.slc";
    r.divergence = L"tx 3";
    r.started = L"2026-12-08T23:04:33";
    r.ended = L"2026-12-08T23:05:00";
    // Sessions count from 0 in the result and from 1 in the report. Quotes, backslashes and the
    // tab are escaped, while the Chinese characters stay as UTF-8 bytes. The order of the keys and
    // the spacing are part of the comparison.
    const std::string expected =
        "{\n"
        "  \"schema\": 1,\n"
        "  \"run_id\": \"R20261208_230433_071\",\n"
        "  \"app_version\": \"Beta 1.0.13\",\n"
        "  \"kvlog\": \"/l/a \\\"b\\\".rlog\",\n"
        "  \"session\": 1,\n"
        "  \"mode\": \"sim\",\n"
        "  \"replay_status\": \"Diverged\",\n"
        "  \"ok\": false,\n"
        "  \"exit_code\": 2,\n"
        "  \"infra_error\": null,\n"
        "  \"steps\": { \"total\": 5, \"done\": 3, \"failed\": [\"Model::BoolOp\"], "
        "\"unregistered\": [] },\n"
        "  \"output_folders\": [\"/o/1\",\"/o/2\"],\n"
        "  \"prompts\": [\"\xE8\xB7\xAF\xE5\xBE\x91\\t?\"],\n"
        "  \"ops_seen\": [\"Replay::Step\"],\n"
        "  \"divergence\": \"tx 3\",\n"
        "  \"doc\": { \"path\": \"C:\\\\d\\\\a.slc\", \"loaded\": false, \"resume_after_line\": -1 "
        "},\n"
        "  \"run_log\": \"/l/replay/x.log\",\n"
        "  \"started\": \"2026-12-08T23:04:33\",\n"
        "  \"ended\": \"2026-12-08T23:05:00\"\n"
        "}\n";
    const std::string report = WriteRunSummaryJson(r);
    EXPECT_EQ(report, expected);

    // An independent reader agrees.
    testsupport::TempDir dir;
    testsupport::WriteBytes(dir.path() / "r.json", report);
    // With -r jq prints the decoded string, so the tab and the single backslashes come out as real
    // characters, followed by a newline. The test needs jq on the search path.
    const std::string cmd =
        "jq -r '.doc.path + \"|\" + .prompts[0] + \"|\" + (.exit_code|tostring)' " +
        (dir.path() / "r.json").string() + " > " + (dir.path() / "out").string();
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    EXPECT_EQ(testsupport::ReadBytes(dir.path() / "out"),
              "C:\\d\\a.slc|\xE8\xB7\xAF\xE5\xBE\x91\t?|2\n");

    // An infrastructure error outranks the replay's own outcome: the same diverged result now
    // gives 3 instead of 2.
    r.infraError = L"PathMissing: /x";
    EXPECT_NE(WriteRunSummaryJson(r).find(
                  "  \"exit_code\": 3,\n  \"infra_error\": \"PathMissing: /x\",\n"),
              std::string::npos);
}

TEST_F(ReplayRunTest, CommandLine) {
    ReplayRunOptions o;
    std::wstring error;
    // Without the replay switch the arguments are not a replay command line, and the parser
    // returns false.
    EXPECT_FALSE(ParseReplayRunArgs({L"a.slc"}, o, error));
    // The session given as 2 becomes index 1, and the mode is read without regard to letter case.
    // A remap pair is split at its first =, so x=y=z maps x to y=z.
    ASSERT_TRUE(ParseReplayRunArgs(
        {L"--replay-run", L"/l/s.kvlog", L"--session", L"2", L"--mode", L"SIM", L"--report",
         L"/r.json", L"--no-doc", L"--remap", L"C:\\a=/b", L"--remap", L"x=y=z"},
        o, error));
    EXPECT_EQ(o.logPath, L"/l/s.kvlog");
    EXPECT_EQ(o.sessionIndex, 1);
    EXPECT_EQ(o.mode, ReplaySendSim);
    EXPECT_EQ(o.reportPath, L"/r.json");
    EXPECT_FALSE(o.loadDocument);
    EXPECT_TRUE(o.unattended);
    ASSERT_EQ(o.remapPairs.size(), 2u);
    EXPECT_EQ(o.remapPairs[0].first, L"C:\\a");
    EXPECT_EQ(o.remapPairs[1].second, L"y=z");
    EXPECT_TRUE(error.empty());

    // The options are reused on purpose: loadDocument is true again although --no-doc had cleared
    // it, so parsing starts from defaults. An unknown mode falls back to nav and bad values fill
    // the error text, yet the call returns true because this is a replay command line.
    ASSERT_TRUE(ParseReplayRunArgs({L"/replay-run", L"x", L"--mode", L"odd", L"--session", L"abc"},
                                   o, error));
    EXPECT_EQ(o.mode, ReplaySendNav);
    EXPECT_TRUE(o.loadDocument);
    EXPECT_FALSE(error.empty());
    EXPECT_GT(o.sessionIndex, 1000000);  // no session: SessionOutOfRange, not another session
}

// What is active while the document opens: the host raises a dialog then.
struct PromptingHost : replaytest::TestHost {
    ReplayRunResult* active = nullptr;
    std::vector<std::wstring>* prompts = nullptr;
    bool unattended = false;
    // Copies the globals as they stand while the document opens, records a dialog, then lets the
    // base class answer with openAnswer. A run that set the globals only after opening would lose
    // that dialog.
    bool OpenDocumentFile(const std::wstring& path) override {
        active = g_activeReplayRunResult;
        prompts = g_activeReplayPrompts;
        unattended = g_unattendedReplay;
        RecordReplayPrompt(L"Picture missing");
        return TestHost::OpenDocumentFile(path);
    }
};

TEST_F(ReplayRunTest, TheRunIsActiveWhileItsDocumentOpensAndItsStepsRun) {
    // The result takes the dialogs of the document opening and of the steps;
    // after the run nothing is left active, whether the document opened or not.
    const std::filesystem::path doc = home.root() / "A.slc";
    testsupport::WriteBytes(doc, "x");
    ReplayRunResult* activeInStep = nullptr;
    std::vector<std::wstring>* promptsInStep = nullptr;
    bool unattendedInStep = false;
    runner.RegisterAction("Model::Peek", [&](const std::string&) {
        activeInStep = g_activeReplayRunResult;
        promptsInStep = g_activeReplayPrompts;
        unattendedInStep = g_unattendedReplay;
        return true;
    });
    struct Case {
        const char* name;
        bool unattended, opens;
    } cases[] = {
        {"unattended, opens", true, true},
        {"operator present, opens", false, true},
        {"unattended, does not open", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PromptingHost opener;
        opener.openAnswer = c.opens;
        activeInStep = nullptr;
        promptsInStep = nullptr;
        // Set to the opposite of the expected value, so the check below fails if the step never
        // wrote it.
        unattendedInStep = !c.unattended;
        Log({"[SES|t|doc=A.slc|docPath=" + doc.string() + "]", Op("Model", "Peek")});
        options.loadDocument = true;
        options.unattended = c.unattended;

        // False is expected in all three cases, even where the document opens and the step returns
        // true. The checks that follow tell the cases apart.
        EXPECT_FALSE(RunReplaySession(runner, opener, options, result, nullptr));

        EXPECT_EQ(opener.active, &result);
        EXPECT_EQ(opener.prompts, &result.prompts);
        EXPECT_EQ(opener.unattended, c.unattended);
        // Exactly one entry, although result is shared by the cases: each run must start with an
        // empty list. The dialog is recorded with an operator present as well.
        EXPECT_EQ(result.prompts, std::vector<std::wstring>{L"Picture missing"});
        if (c.opens) {
            EXPECT_EQ(activeInStep, &result);
            EXPECT_EQ(promptsInStep, &result.prompts);
            EXPECT_EQ(unattendedInStep, c.unattended);
        } else {
            // The session must not start when its document does not open, so the pointer is still
            // the null set before the run.
            EXPECT_EQ(activeInStep, nullptr);
            EXPECT_EQ(result.infraError.rfind(L"DocOpenFailed: ", 0), 0u);
        }
        EXPECT_EQ(g_activeReplayRunResult.load(), nullptr);
        EXPECT_EQ(g_activeReplayPrompts, nullptr);
        EXPECT_FALSE(g_unattendedReplay);
    }
}

}  // namespace
