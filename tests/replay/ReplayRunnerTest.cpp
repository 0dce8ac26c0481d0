// The engine proper over records in memory: sessions, step contexts, the
// skip table and dispatch, resume numbering, stops, path resolution and the
// OP hook's accounting.
#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>

#include "support/LogCapture.h"
#include "support/TestSupport.h"
#include "platform/Paths.h"
#include "replay/ReplayRunner.h"
#include "replay/state/ReplayState.h"

namespace {

std::string Op(const std::string& cat, const std::string& act, const std::string& p = "{}",
               int ok = 1) {
    return "[OP |t|seq=1|cat=" + cat + "|act=" + act + "|ok=" + std::to_string(ok) +
           "|msg=m|p=" + p + "]";
}
// DBG records have no ok field, unlike those of Op.
std::string Dbg(const std::string& cat, const std::string& act, const std::string& p = "{}") {
    return "[DBG|t|seq=1|cat=" + cat + "|act=" + act + "|msg=m|p=" + p + "]";
}
// The time stamp is fixed, and the sessions test compares it with the parsed one. With the default
// arguments both document fields are present but empty.
std::string Ses(const std::string& doc = "", const std::string& path = "") {
    return "[SES|2026-12-08T10:00:00.000|seq=0|ver=1.0|host=h|doc=" + doc + "|docPath=" + path +
           "]";
}

struct TestEngine : ReplayEngine {};

class ReplayRunnerTest : public ::testing::Test {
protected:
    TestEngine state;
    // Takes state when built, so state must stay declared above it.
    ReplayRunner runner{state};
    std::vector<std::string> calls;

    // Registers a handler that records its key and parameters.
    void Track(const std::string& key, bool answer = true) {
        // The key and the answer are copied into the handler because it runs after Track has
        // returned. The list of calls belongs to the fixture and is reached through this.
        runner.RegisterAction(key, [this, key, answer](const std::string& p) {
            calls.push_back(key + " " + p);
            return answer;
        });
    }
    // The replay flags are global, so they are cleared here even when a failed check has ended the
    // test early.
    void TearDown() override { ClearReplayFlags(); }
};

TEST_F(ReplayRunnerTest, SessionsAndPlaceholder) {
    runner.LoadRecords({Op("Model", "A"), Ses("d1", "/p1"), Op("Model", "A"), Op("App", "AppStart"),
                        Op("Engraving", "RunAnalysis.Done"), Ses("d2", "/p2"), Op("Model", "B")});
    ASSERT_EQ(runner.sessions.size(), 2u);
    EXPECT_EQ(runner.sessions[0].firstLine, 1);
    EXPECT_EQ(runner.sessions[0].doc, L"d1");
    EXPECT_EQ(runner.sessions[0].ts, L"2026-12-08T10:00:00.000");
    EXPECT_EQ(runner.sessions[0].opCount, 1);  // App and ".": informational
    EXPECT_EQ(runner.sessions[1].opCount, 1);

    runner.LoadRecords({Op("Model", "A"), Op("Model", "B")});
    ASSERT_EQ(runner.sessions.size(), 1u);
    EXPECT_EQ(runner.sessions[0].firstLine, 0);
    EXPECT_EQ(runner.sessions[0].opCount, 1);  // line 0 is the header line
}

TEST_F(ReplayRunnerTest, SkipTable) {
    // The category alone does not always decide: Machine::Start is replayed and Machine::NgAbort
    // is not. An empty category is allowed and leaves a bare act such as Undo replayable.
    struct Case {
        const char* cat;
        const char* act;
        bool skipped;
    } cases[] = {
        {"Machine", "Start", false},
        {"Machine", "NgAbort", true},
        {"Model", "SplitIslands", true},
        {"Engraving", "GeomCore.Cancelled", true},
        {"Tape", "Tx", true},
        {"Replay", "Step", true},
        {"Model", "Import", false},
        {"Engraving", "MemPrecheck", true},
        {"", "Undo", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsNonReplayableOp(c.cat, c.act), c.skipped) << c.cat << "::" << c.act;
}

TEST_F(ReplayRunnerTest, DispatchWithBareActFallbackAndUnknownKeys) {
    Track("Undo");
    Track("Model::Box");
    runner.RegisterAction("", [](const std::string&) { return true; });  // ignored
    // Six operations, of which the last two are passed over as not replayable, leave four steps.
    // Model::Undo has no handler of its own and falls back to the bare Undo. The empty parameters
    // of Model::Box reach its handler as {}.
    runner.LoadRecords({Ses(), Op("", "Undo"), Op("Model", "Undo"), Op("Model", "Box", ""),
                        Op("Model", "Nope"), Op("Machine", "NgAbort"), Op("Engraving", "X.Done")});
    testsupport::LogLineCapture log;
    // A step without a handler is listed and logged but does not fail the run.
    EXPECT_TRUE(runner.RunSession(0, nullptr, -1));
    EXPECT_EQ(calls, (std::vector<std::string>{"Undo {}", "Undo {}", "Model::Box {}"}));
    EXPECT_EQ(runner.unregisteredSteps, std::vector<std::string>{"Model::Nope"});
    EXPECT_EQ(runner.stepsTotal, 4);
    EXPECT_EQ(runner.stepsDone, 4);
    EXPECT_EQ(state.stopReason, ReplayCompleted);
    EXPECT_EQ(log.Count({"act=UnknownAction", "\"act\":\"Model::Nope\""}), 1);
    // The unknown step still gets its number and its own Step line, marked ok=0.
    EXPECT_EQ(log.Count({"act=Step", "ok=0", "(4/4) Model::Nope"}), 1);
    EXPECT_FALSE(g_replaySessionRunning);
}

TEST_F(ReplayRunnerTest, ThrowingOrFailingHandlersAreCountedAndTheRunGoesOn) {
    // The exception must not leave RunSession. It is counted as a failed step, just like a handler
    // that returns false.
    runner.RegisterAction("A::Throw",
                          [](const std::string&) -> bool { throw std::runtime_error("x"); });
    Track("A::False", false);
    Track("A::Ok");
    runner.LoadRecords({Ses(), Op("A", "Throw"), Op("A", "False"), Op("A", "Ok")});
    EXPECT_TRUE(runner.RunSession(0, nullptr, -1));
    EXPECT_EQ(runner.failedSteps, (std::vector<std::string>{"A::Throw", "A::False"}));
    // The throwing handler is not tracked, so the two calls are A::False and A::Ok, which shows
    // that the run went on after both failures.
    EXPECT_EQ(calls.size(), 2u);
}

TEST_F(ReplayRunnerTest, ResumeNumberingAndStopLeaveTheRightCounts) {
    std::vector<std::string> recs = {Ses()};
    for (int k = 0; k < 10; ++k)
        recs.push_back(Op("S", "Step", "{\"k\":" + std::to_string(k) + "}"));
    runner.LoadRecords(recs);
    int executed = 0;
    // The fifth call asks for a stop through the shared state while its own step is still running.
    // The reason is set together with the request.
    runner.RegisterAction("S::Step", [&](const std::string&) {
        if (++executed == 5) {
            state.stopReason = ReplayDiverged;
            state.stopRequested = true;
        }
        return true;
    });
    EXPECT_FALSE(runner.RunSession(0, nullptr, -1));
    EXPECT_EQ(runner.stepsDone, 4);  // the step during which the stop came is not in it
    EXPECT_TRUE(runner.stepIndex.empty());
    EXPECT_FALSE(g_replaySessionRunning);

    // Resume after line 3 (the third step): numbered, not executed.
    executed = 100;
    testsupport::LogLineCapture log;
    EXPECT_TRUE(runner.RunSession(0, nullptr, 3));
    EXPECT_EQ(runner.stepsDone, 10);
    EXPECT_EQ(log.Count({"act=Step", "(4/10) S::Step"}), 1);
    EXPECT_EQ(log.Count({"act=Step", "(3/10)"}), 0);

    // Progress false aborts after the executed step.
    EXPECT_FALSE(runner.RunSession(
        0, [](int32_t done, int32_t) { return done < 2; }, -1));
    EXPECT_EQ(runner.stepsDone, 2);
    // An abort through the progress callback leaves no stop reason, unlike the stop above, which
    // brought its own.
    EXPECT_EQ(state.stopReason, ReplayNone);
}

TEST_F(ReplayRunnerTest, StepContextCollectsWhatFollowsTheStep) {
    runner.LoadRecords({
        Ses(),
        Op("Slcx", "Open", R"({"path":"/a.slcx"})"),
        Op("Engraving", "PreviewOpen", R"({"source":"slcx"})"),  // the package's own: passed over
        Op("Engraving", "PreviewSelectLayer", R"({"pass":2})"),
        Op("Engraving", "PreviewSelectLayer", R"({"slot":0})"),  // below 1: nothing
        Op("Engraving", "PreviewSelectLayer", R"({"slot":4})"),
        Op("Machine", "Start", R"({"a":1})"),
        Op("Machine", "Start", R"({"a":2})"),
        Dbg("Tape", "Tx"),
        Op("Machine", "NgAbort", R"({"r":3})"),
        Op("Engraving", "PreviewOpen", R"({"source":"slcx"})"),  // a second one ends it
        Op("Machine", "NgForceSkip"),
    });
    runner.mode = ReplaySendSim;
    runner.stepIndex = {1};
    runner.currentStep = 0;
    ReplayStepContext ctx;
    runner.BuildStepContext(ctx);
    EXPECT_EQ(ctx.mode, ReplaySendSim);
    EXPECT_EQ(ctx.selectedLayers, (std::vector<int32_t>{2, 3}));
    EXPECT_EQ(ctx.machineStartParams, R"({"a":2})");
    ASSERT_EQ(ctx.tapeRecords.size(), 1u);
    EXPECT_EQ(ctx.tapeRecords[0].second, 8);
    ASSERT_EQ(ctx.decisions.size(), 1u);
    EXPECT_EQ(ctx.decisions[0].first, "Machine::NgAbort");

    // The context still holds the values from above, so this also shows that building it empties
    // it first.
    runner.currentStep = 5;  // outside stepIndex: empty
    runner.BuildStepContext(ctx);
    EXPECT_TRUE(ctx.selectedLayers.empty());
}

TEST_F(ReplayRunnerTest, TapeCountsAndFollowingParams) {
    // Each Tape record counts, Gap included, so both sessions give 2. The first one ends on an
    // RxBegin with nothing after it and is reported as truncated.
    runner.LoadRecords({Ses(), Dbg("Tape", "Tx"), Dbg("Tape", "RxBegin"), Ses(), Dbg("Tape", "Gap"),
                        Dbg("Tape", "Rx")});
    int32_t count = 0;
    bool truncated = false;
    runner.CountTapeRecords(0, count, truncated);
    EXPECT_EQ(count, 2);
    EXPECT_TRUE(truncated);
    runner.CountTapeRecords(1, count, truncated);
    EXPECT_EQ(count, 2);
    EXPECT_FALSE(truncated);
    // There is no session 7. The count must be set to 0 and not keep the 2 from the call before.
    runner.CountTapeRecords(7, count, truncated);
    EXPECT_EQ(count, 0);

    // Each Generate is followed by its own Cancelled record. The search starts after the current
    // step and stops at the next Generate, so step 0 collects just the 3 and step 2 just the 9.
    runner.LoadRecords({Ses(), Op("Engraving", "Generate"),
                        Op("Engraving", "GeomCore.Cancelled", "{\"layersDone\":3}"),
                        Op("Engraving", "Generate"),
                        Op("Engraving", "GeomCore.Cancelled", "{\"layersDone\":9}")});
    runner.stepIndex = {1, 2, 3, 4};
    runner.currentStep = 0;
    EXPECT_EQ(
        runner.CollectFollowingOpParams("Engraving::GeomCore.Cancelled", {"Engraving::Generate"}),
        std::vector<std::string>{"{\"layersDone\":3}"});
    runner.currentStep = 2;
    EXPECT_EQ(
        runner.CollectFollowingOpParams("Engraving::GeomCore.Cancelled", {"Engraving::Generate"}),
        std::vector<std::string>{"{\"layersDone\":9}"});
}

TEST_F(ReplayRunnerTest, ResolveStepPath) {
    testsupport::TempDir dir;
    const std::filesystem::path real = dir.path() / "part.stl";
    std::ofstream(real) << "x";
    const std::wstring realPath = plat::FromPath(real);
    bool abort = false;

    // A step without a path gives an empty result and does not stop the run.
    EXPECT_EQ(runner.ResolveStepPath("{}", abort), L"");
    EXPECT_FALSE(abort);

    // Unattended: a missing path ends the run with PathMissing.
    state.unattended = true;
    // The recorded path is returned even when the run is to be aborted, so the caller must look at
    // the flag and not at the text.
    EXPECT_EQ(runner.ResolveStepPath(R"({"path":"/nowhere/a.stl"})", abort), L"/nowhere/a.stl");
    EXPECT_TRUE(abort);
    EXPECT_EQ(runner.infraError, L"PathMissing: /nowhere/a.stl");

    // A Windows path is missing here even when a file of that name exists in
    // the working folder.
    runner.infraError.clear();
    EXPECT_EQ(runner.ResolveStepPath(R"({"path":"C:\\parts\\a.stl"})", abort), L"C:\\parts\\a.stl");
    EXPECT_TRUE(abort);

    // Remapped: the decoded recorded path is looked up.
    state.AddPathRemap(L"C:\\parts\\a.stl", realPath);
    // The flag was left true by the call before, so this also checks that a successful call sets
    // it back to false.
    EXPECT_EQ(runner.ResolveStepPath(R"({"path":"C:\\parts\\a.stl"})", abort), realPath);
    EXPECT_FALSE(abort);

    // Attended: the prompt's answer is stored as a remap pair; Cancel aborts.
    state.unattended = false;
    // The prompt fills in a valid path each time, but returns true only for b.stl. For c.stl it
    // returns false, which means Cancel, and the path it filled in must not be used.
    runner.SetPathPrompt([&](const std::wstring& recorded, std::wstring& out) {
        out = realPath;
        return recorded == L"/gone/b.stl";
    });
    EXPECT_EQ(runner.ResolveStepPath(R"({"path":"/gone/b.stl"})", abort), realPath);
    EXPECT_FALSE(abort);
    // The answer is kept as a remap pair, so a later step with the same recorded path need not ask
    // again.
    EXPECT_EQ(state.RemapPath(L"/gone/b.stl"), realPath);
    runner.ResolveStepPath(R"({"path":"/gone/c.stl"})", abort);
    EXPECT_TRUE(abort);
}

TEST(ReplayPaths, ForeignAbsolutePaths) {
    const std::pair<const wchar_t*, bool> cases[] = {
        {L"C:\\parts\\a.stl", true},  // a drive
        {L"c:a.stl", true},           // drive-relative
        {L"\\\\server\\share\\a", true},
        {L"\\parts\\a.stl", true},  // the root of the current drive
        {L"/home/a.stl", false},
        {L"parts/a.stl", false},
        {L"", false},
    };
    // A drive letter or a leading backslash makes a path foreign. A leading slash is the local
    // form, and relative or empty paths are not absolute at all.
    for (const auto& [path, foreign] : cases) EXPECT_EQ(IsForeignAbsolutePath(path), foreign);
    EXPECT_FALSE(ReplayPathExists(L""));
}

TEST_F(ReplayRunnerTest, RemappedPathReachesTheHandlerEscaped) {
    state.AddPathRemap(L"C:\\in\\a.step", L"/tmp");  // an existing folder counts
    Track("Model::Import");
    // Just the path value is replaced. The other parameters must reach the handler unchanged, here
    // the n of 2.
    runner.LoadRecords({Ses(), Op("Model", "Import", R"({"path":"C:\\in\\a.step","n":2})")});
    EXPECT_TRUE(runner.RunSession(0, nullptr, -1));
    EXPECT_EQ(calls, std::vector<std::string>{R"(Model::Import {"path":"/tmp","n":2})"});

    state.AddPathRemap(L"C:\\in\\b.step", L"/tmp/");
    calls.clear();
    // The first import resolves through its remap and runs. The second has none, and in an
    // unattended run its missing path ends the session before its handler is called, which leaves
    // one call.
    runner.LoadRecords({Ses(), Op("Model", "Import", R"({"path":"C:\\in\\b.step"})"),
                        Op("Model", "Import", R"({"path":"C:\\in\\gone.step"})")});
    state.unattended = true;
    testsupport::LogLineCapture log;
    EXPECT_FALSE(runner.RunSession(0, nullptr, -1));
    EXPECT_EQ(calls.size(), 1u);
    EXPECT_EQ(runner.infraError, L"PathMissing: C:\\in\\gone.step");
    EXPECT_EQ(log.Count({"act=Aborted", "ok=0"}), 1);
}

TEST_F(ReplayRunnerTest, FindLastSaveLine) {
    runner.LoadRecords({Ses(), Op("File", "Save", R"({"path":"/D/A.slc"})"),
                        Op("File", "Save", R"({"path":"/d/b.slc"})"),
                        Op("File", "Save", R"({"path":"/d/a.slc"})", 0), Op("Model", "X")});
    EXPECT_EQ(runner.FindLastSaveLine(0, L"/d/a.slc"), 1);  // letter case ignored, ok=0 not
    EXPECT_EQ(runner.FindLastSaveLine(0, L""), 2);
    EXPECT_EQ(runner.FindLastSaveLine(0, L"/d/c.slc"), -1);
    // The log has one session, so index 3 gives -1, the same as a path that was never saved.
    EXPECT_EQ(runner.FindLastSaveLine(3, L""), -1);
}

TEST_F(ReplayRunnerTest, OpHookReportsOnceOutsideARunAndListsDuringOne) {
    Track("Model::Known");
    testsupport::LogLineCapture log;
    // The same unknown key is logged twice and must be reported once.
    runner.OnOpLogged("Model", "Strange");
    runner.OnOpLogged("Model", "Strange");
    runner.OnOpLogged("Model", "Known");
    runner.OnOpLogged("App", "AppStart");
    // A null category leaves the bare key Known, which is not the registered Model::Known and is
    // therefore reported.
    runner.OnOpLogged(nullptr, "Known");  // bare act: not registered as such
    // A null act is ignored, which keeps the total at two reports.
    runner.OnOpLogged("Model", nullptr);
    EXPECT_EQ(log.Count({"act=UnregisteredOp", "\"act\":\"Model::Strange\""}), 1);
    EXPECT_EQ(log.Count({"act=UnregisteredOp", "\"act\":\"Known\""}), 1);
    EXPECT_EQ(log.Count({"act=UnregisteredOp"}), 2);

    // With the flag set as during a run, the operation goes into the OpsSeen list instead of being
    // reported. The flag is global and is set back at once.
    g_replaySessionRunning = true;
    runner.OnOpLogged("Model", "Other");
    g_replaySessionRunning = false;
    EXPECT_EQ(log.Count({"act=UnregisteredOp"}), 2);
    EXPECT_EQ(runner.OpsSeen(), std::vector<std::string>{"Model::Other"});
}

TEST_F(ReplayRunnerTest, LoadLogFileReportsFailures) {
    std::vector<ReplaySession> sessions;
    testsupport::LogLineCapture log;
    EXPECT_FALSE(runner.LoadLogFile(L"/nonexistent/x.rlog", sessions));
    // A failed read leaves two log lines, one for reading the entries and one for the load as a
    // whole.
    EXPECT_EQ(log.Count({"act=ReadKvlogEntries"}), 1);
    EXPECT_EQ(log.Count({"act=LoadLogFile"}), 1);
    EXPECT_TRUE(sessions.empty());
}

TEST_F(ReplayRunnerTest, OutOfRangeSessionTouchesNothing) {
    runner.LoadRecords({Ses()});
    // Session 0 is the only one, so the call must return false without leaving the running flag
    // set.
    EXPECT_FALSE(runner.RunSession(3, nullptr, -1));
    EXPECT_FALSE(g_replaySessionRunning);
}

}  // namespace
