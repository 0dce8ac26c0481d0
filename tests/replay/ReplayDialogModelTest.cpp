// What the replay dialog decides without a window: the send modes it offers,
// the outcome texts of a run, the row texts of its lists, and the failures
// of a debug package made ready for replay.
#include "replay/ReplayDialogModel.h"

#include <gtest/gtest.h>

#include "log/ResString.h"
#include "log/StoredZip.h"
#include "platform/Paths.h"
#include "platform/WinFormat.h"
#include "support/TestSupport.h"

namespace {

// Nav is offered whenever a session is selected, sim only when that session also has a tape. A
// wish for sim with tape 0 comes back as nav, while with tape 3 it stays sim.
TEST(ReplayDialogModel, ModeRadiosFallBackToNavWithoutATape) {
    struct Case {
        const char* name;
        int32_t mode;
        bool selected;
        int32_t tape;
        bool nav, sim;
        int32_t expect;
    } cases[] = {
        {"no session", ReplaySendSim, false, 0, false, false, ReplaySendNav},
        {"sim without tape", ReplaySendSim, true, 0, true, false, ReplaySendNav},
        {"sim with tape", ReplaySendSim, true, 3, true, true, ReplaySendSim},
        {"nav with tape stays", ReplaySendNav, true, 3, true, true, ReplaySendNav},
        {"synth never", ReplaySendSynth, true, 3, true, true, ReplaySendNav},
        {"real never", ReplaySendReal, true, 3, true, true, ReplaySendNav},
        {"unknown value", 9, true, 0, true, false, ReplaySendNav},
    };
    for (const Case& c : cases) {
        const ReplayModeRadios r = UpdateReplayModeRadios(c.mode, c.selected, c.tape);
        EXPECT_EQ(r.nav, c.nav) << c.name;
        EXPECT_EQ(r.sim, c.sim) << c.name;
        // Both are expected off in every row, even in those that ask for synth or real with tape 3
        // present.
        EXPECT_FALSE(r.synth) << c.name;
        EXPECT_FALSE(r.real) << c.name;
        // The mode falls back to nav even with no session, when the nav flag itself is false, so
        // the mode alone does not tell that nav can be chosen.
        EXPECT_EQ(r.mode, c.expect) << c.name;
    }
}

// An infrastructure error is tested ahead of the result: the first row carries ReplayCompleted,
// yet expects only the 45534 prefix and the error text. A refused real start and an abort share
// text 45543.
TEST(ReplayDialogModel, OutcomeTexts) {
    struct Case {
        const char* name;
        int32_t result;
        std::wstring infra;
        int failed;
        bool fromPackage;
        std::wstring expect;
        bool offersLog;
    } cases[] = {
        {"infrastructure error wins", ReplayCompleted, L"KvlogLoadFailed: 2", 0, false,
         std::wstring(LoadResString(45534)) + L"KvlogLoadFailed: 2", false},
        {"completed", ReplayCompleted, L"", 0, false, LoadResString(45536), false},
        {"completed from a package", ReplayCompleted, L"", 0, true, LoadResString(45535), false},
        {"completed with failed steps", ReplayCompleted, L"", 2, false,
         std::wstring(LoadResString(45536)) + plat::FormatWin(LoadResString(45537), 2), false},
        {"diverged", ReplayDiverged, L"", 0, false, LoadResString(45538), true},
        {"tape exhausted", ReplayTapeExhausted, L"", 0, false, LoadResString(45539), true},
        {"stream left out of the journal", ReplayStreamOmitted, L"", 0, false, LoadResString(45883),
         true},
        {"manual start", ReplayEndedByManualStart, L"", 0, false, LoadResString(45540), false},
        {"cancelled", ReplayCancelledByEngineer, L"", 0, false, LoadResString(45541), false},
        {"no tape", ReplayNoTape, L"", 0, false, LoadResString(45542), false},
        {"refused real start", ReplayRealStartRefused, L"", 0, false, LoadResString(45543), false},
        {"aborted", ReplayAborted, L"", 0, false, LoadResString(45543), false},
    };
    for (const Case& c : cases) {
        ReplayRunResult r;
        r.result = c.result;
        r.infraError = c.infra;
        // Makes a list of that many equal names. Two entries append text 45537 formatted with the
        // number 2, without the names; zero leaves the list empty and the text bare.
        r.failedSteps.assign(c.failed, "Model::X");
        // Every row names a run log, so within the table the offer depends on the result alone.
        r.runLog = L"/logs/run.log";
        EXPECT_EQ(ReplayOutcomeText(r, c.fromPackage), c.expect) << c.name;
        EXPECT_EQ(OffersRunLog(r), c.offersLog) << c.name;
    }
    ReplayRunResult diverged;
    diverged.result = ReplayDiverged;
    EXPECT_FALSE(OffersRunLog(diverged));  // no run log named: nothing to ask
}

TEST(ReplayDialogModel, RowTexts) {
    ReplaySession s;
    s.ts = L"2026-03-05T07:08:09.045";
    s.opCount = 0;
    // Indexes count from 0 and are shown from 1. The time loses its "T" and its fraction, an empty
    // document name gets text 45528, and zero operations show as "-".
    EXPECT_EQ(ReplaySessionRowTexts(s, 0, 0, false),
              (std::vector<std::wstring>{L"1", L"2026-03-05 07:08:09", LoadResString(45528), L"-",
                                         LoadResString(45529)}));
    s.doc = L"part.slc";
    s.opCount = 4;
    // Shorter than a full date and time, so it must come back unchanged.
    s.ts = L"short";
    // The last argument picks the text around the 7: 45530 when true, 45531 when false.
    EXPECT_EQ(ReplaySessionRowTexts(s, 2, 7, true)[4], plat::FormatWin(LoadResString(45530), 7));
    EXPECT_EQ(ReplaySessionRowTexts(s, 2, 7, false),
              (std::vector<std::wstring>{L"3", L"short", L"part.slc", L"4",
                                         plat::FormatWin(LoadResString(45531), 7)}));
    // With the second flag set, a false first flag reads "NG". The row below clears the second
    // flag and gets "--" although its first is true.
    ReplayStepRow row{L"Model", L"Import", false, true, L"{}"};
    EXPECT_EQ(ReplayStepRowTexts(row, 0),
              (std::vector<std::wstring>{L"1", L"Model::Import", L"NG", L"{}"}));
    // An empty category drops the "::" as well, leaving just "Tape".
    row = {L"", L"Tape", true, false, L"x"};
    EXPECT_EQ(ReplayStepRowTexts(row, 4), (std::vector<std::wstring>{L"5", L"Tape", L"--", L"x"}));
    // The session with 4 operations sits at index 1; the empty one after it is skipped. Without a
    // match the result is -1.
    EXPECT_EQ(LastSessionWithOps({ReplaySession{}, s, ReplaySession{}}), 1);
    EXPECT_EQ(LastSessionWithOps({ReplaySession{}}), -1);
}

struct TestEngine : ReplayEngine {};

TEST(ReplayDialogModel, PreparingAPackageReportsEachFailure) {
    testsupport::IsolatedHome home;
    const auto zip = [&](const std::string& name,
                         std::vector<std::pair<std::string, std::string>> e) {
        // Runs while the case table below is being initialised, so each archive is on disk before
        // the loop starts.
        ZipWriter w;
        for (const auto& [n, d] : e) w.AddText(n, d);
        const std::wstring p = plat::FromPath(home.root() / name);
        EXPECT_TRUE(w.Write(p));
        return p;
    };
    testsupport::WriteBytes(home.root() / "garbage.zip", "nope");
    struct Case {
        const char* name;
        std::wstring package;
        // Zero in both means success; a zero text also serves as the expected return value.
        uint32_t text, status;
    } cases[] = {
        {"not a package", plat::FromPath(home.root() / "garbage.zip"), 45547, 45548},
        {"no log", zip("nolog.zip", {{"meta.json", "{}"}}), 45549, 45550},
        {"no session", zip("empty.zip", {{"logs/session.rlog", "no records here"}}), 45551, 45552},
        {"ready",
         zip("ok.zip",
             {{"logs/session.rlog",
               "[SES|t|seq=00000|ver=1|host=h|doc=|docPath=]\n"
               "[OP "
               "|t|seq=00001|cat=Model|act=Import|ok=1|msg=m|p={\"path\":\"C:\\\\m\\\\a.obj\"}]\n"},
              {"geometry/a.obj", "v"},
              {"meta.json",
               "{\n  \"path_remap\": {\n    \"C:\\\\m\\\\a.obj\": \"geometry/a.obj\"\n  }\n}\n"}}),
         0, 0},
    };
    for (const Case& c : cases) {
        // A new engine for each case keeps path mappings from carrying over. The runner is built
        // on it, so it has to be declared first.
        TestEngine state;
        ReplayRunner runner{state};
        PreparedDebugPackage out;
        EXPECT_EQ(
            PrepareDebugPackage(c.package, plat::FromPath(home.root() / "dbgpkg"), runner, out),
            c.text == 0)
            << c.name;
        EXPECT_EQ(out.errorText, c.text) << c.name;
        EXPECT_EQ(out.errorStatus, c.status) << c.name;
        if (c.text == 0) {
            ASSERT_EQ(out.sessions.size(), 1u);
            // The mapping from meta.json must have reached the engine through the runner: the
            // recorded C:\m\a.obj now leads to geometry/a.obj below the package's folder.
            EXPECT_EQ(state.RemapPath(L"C:\\m\\a.obj"), out.folder + L"/geometry/a.obj");
        }
    }
}

}  // namespace
