// What the progress dialog shows: the phase texts, the polled display of the
// eight integers, durations and remaining time, the worker's progress target
// and the poll step over the task's future.
#include <gtest/gtest.h>

#include "log/ResString.h"
#include "platform/WinFormat.h"
#include "settings/AnalysisProgress.h"
#include "tests/support/LogCapture.h"

namespace {

using namespace settings;

std::wstring Res(uint32_t id) {
    return LoadResString(id);
}
template <typename... A>
std::wstring Fmt(uint32_t id, A... a) {
    return plat::FormatWin(LoadResString(id), a...);
}

TEST(AnalysisProgress, PhaseTextOfEachReport) {
    struct Case {
        int layer, layerCount, pass, passCount, region, regionCount;
        std::wstring want;
    } cases[] = {
        {0, 1, 0, 1, 0, 0, Res(45070)},
        {2, 9, -1, 1, 0, 0, Fmt(45077, 2, 9)},
        {1, 3, -2, 1, 4, 7, Fmt(45071, 1, 3, 4, 7)},
        {1, 3, -2, 1, 0, 1, Fmt(45072, 1, 3)},
        {4, 9, 2, 3, 5, 6, Fmt(45075, 4, 9, 2, 3, 5, 6)},
        {4, 9, 2, 3, 0, 1, Fmt(45076, 4, 9, 2, 3)},
        {4, 9, 0, 3, 2, 5, Fmt(45073, 4, 9, 2, 5)},
        {4, 9, 0, 3, 0, 1, Fmt(45074, 4, 9)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(
            ProgressPhaseText(c.layer, c.layerCount, c.pass, c.passCount, c.region, c.regionCount),
            c.want)
            << c.layer << "/" << c.pass;
}

TEST(AnalysisProgress, PolledDisplayByPhaseMarker) {
    struct Case {
        ProgressValues v;
        std::wstring phase;
        bool remaining;
    } cases[] = {
        {{0, 1, 0, 1, 0, 0, 0, 0}, Res(45070), false},          // first poll
        {{0, 1, 0, 1, 37, 0, 1, 0}, Res(45078), false},         // folder clean
        {{3, 12, 0, 1, 25, 0, 1, 3}, Fmt(45077, 3, 12), true},  // clean layer 3
        {{2, 0, 0, 1, 90, 0, 1, -2}, Fmt(45072, 2, 1), true},   // polish pass 2, no count yet
        {{5, 12, 2, 3, 50, 4, 6, 0}, Fmt(45075, 5, 12, 2, 3, 4, 6), true},
        {{5, 12, 2, 3, 50, 4, 1, 0}, Fmt(45076, 5, 12, 2, 3), true},  // one region: none shown
    };
    for (const Case& c : cases) {
        const ProgressDisplay d = PolledDisplay(c.v);
        EXPECT_EQ(d.phase, c.phase);
        EXPECT_EQ(d.percent, c.v.percent);
        EXPECT_EQ(d.showRemaining, c.remaining);
    }
}

TEST(AnalysisProgress, DurationsAndRemainingTime) {
    EXPECT_EQ(FormatDuration(3600000), L"1:00:00");
    EXPECT_EQ(FormatDuration(59999), L"0:59");
    EXPECT_EQ(FormatDuration(194000), L"3:14");
    EXPECT_EQ(FormatDuration(0), L"0:00");
    EXPECT_EQ(FormatDuration(int64_t{100} * 3600000 + 61000), L"100:01:01");  // beyond 32-bit ms

    const std::wstring elapsed = Fmt(45068, L"0:06");
    EXPECT_EQ(ElapsedText(6000, 3, true), elapsed + Fmt(45069, L"3:14"));
    EXPECT_EQ(ElapsedText(6000, 2, true), elapsed);
    EXPECT_EQ(ElapsedText(6000, 99, true), elapsed);
    EXPECT_EQ(ElapsedText(6000, 50, false), elapsed);
    // Before the run's own rate tells, the estimate does (never below zero);
    // from 3 % on the measured rate takes over.
    EXPECT_EQ(ElapsedText(6000, 1, true, 66.0), elapsed + Fmt(45069, L"1:00"));
    EXPECT_EQ(ElapsedText(6000, 0, false, 2.0), elapsed + Fmt(45069, L"0:00"));
    EXPECT_EQ(ElapsedText(6000, 3, true, 66.0), elapsed + Fmt(45069, L"3:14"));
}

// The share of the layers' work a reading tells: passes by their regions
// (or, in one region, by where the percent stands in the pass's span); a
// layer's section counts for nothing.
TEST(AnalysisProgress, LayersWorkDoneOfAReading) {
    struct Case {
        ProgressValues v;
        double want;
    } cases[] = {
        {{0, 1, 0, 1, 0, 0, 0, 0}, -1.0},    // before the first layer
        {{0, 1, -3, 1, 40, 0, 1, 0}, -1.0},  // the set-up
        {{3, 9, 0, 1, 40, 0, 1, 3}, -1.0},   // a clean layer
        {{1, 2, 0, 1, 0, 0, 1, 0}, 0.0},     // the first section
        {{1, 2, 1, 1, 37, 5101, 10201, 0}, 5101.0 / 20402},
        {{2, 2, 0, 1, 75, 0, 1, 0}, 0.5},  // the second section: half done
        {{2, 2, 1, 1, 100, 10201, 10201, 0}, 1.0},
        {{2, 4, 2, 2, 40, 3, 4, 0}, (2 + 1 + 0.75) / 8},  // two passes a layer
        // One region: layer 1 of 4, one pass, its percent runs 12..25.
        {{1, 4, 1, 1, 18, 0, 1, 0}, 6.0 / 13 / 4},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(LayersWorkDone(c.v), c.want, 1e-9)
            << c.v.layer << "/" << c.v.layerCount << " pass " << c.v.pass;
}

// A 10 m part in two layers of 10,201 regions: the set-up took 13 s, each
// layer's section a moment and its hatch minutes. The percent jumps to 25 at
// the first section, which made the box promise two minutes left of a
// quarter-hour run; the layers' own pace does not.
TEST(AnalysisProgress, RemainingTimeFollowsTheLayersWork) {
    const double estimate = 660.0;  // s
    ProgressValues first{1, 2, 1, 1, 25, 1, 10201, 0};
    EXPECT_EQ(ElapsedText(42000, 25, true), Fmt(45068, L"0:42") + Fmt(45069, L"2:06"));
    EXPECT_EQ(ElapsedText(42000, 25, true, estimate, LayersWorkDone(first), 29000),
              Fmt(45068, L"0:42") + Fmt(45069, L"10:18"));
    // A quarter of the work in 90 s of layers: 270 s more, whatever the
    // set-up took.
    ProgressValues quarter{1, 2, 1, 1, 37, 5101, 10201, 0};
    EXPECT_EQ(ElapsedText(103000, 37, true, estimate, LayersWorkDone(quarter), 90000),
              Fmt(45068, L"1:43") + Fmt(45069, L"4:29"));
    // Done or not shown: no remaining time.
    EXPECT_EQ(ElapsedText(103000, 99, true, estimate, 0.99, 90000), Fmt(45068, L"1:43"));
    EXPECT_EQ(ElapsedText(103000, 37, false, estimate, 0.25, 90000), Fmt(45068, L"1:43"));
}

TEST(AnalysisProgress, StepProgressMapsThePhases) {
    struct Case {
        int in[7];
        ProgressValues want;
    } cases[] = {
        {{4, 10, 2, 3, 40, 5, 6}, {4, 10, 2, 3, 40, 5, 6, 0}},
        {{5, 10, -1, 3, 50, 9, 9}, {5, 10, 0, 3, 50, 0, 1, 5}},
        {{2, 4, -2, 3, 95, 9, 9}, {2, 4, 0, 3, 95, 0, 1, -2}},
    };
    for (const Case& c : cases) {
        AnalysisProgress p;
        p.phaseMarker = 77;
        OnAnalysisStepProgress(p, c.in[0], c.in[1], c.in[2], c.in[3], c.in[4], c.in[5], c.in[6]);
        const ProgressValues v = p.Load();
        EXPECT_EQ(v.layer, c.want.layer);
        EXPECT_EQ(v.layerCount, c.want.layerCount);
        EXPECT_EQ(v.pass, c.want.pass);
        EXPECT_EQ(v.passCount, c.want.passCount);
        EXPECT_EQ(v.percent, c.want.percent);
        EXPECT_EQ(v.region, c.want.region);
        EXPECT_EQ(v.regionCount, c.want.regionCount);
        EXPECT_EQ(v.phaseMarker, c.want.phaseMarker);
    }
    AnalysisProgress p;
    OnPercentProgress(p, 512, 1100);
    EXPECT_EQ(p.Load().percent, 46);
    OnPercentProgress(p, 1, 100000);
    EXPECT_EQ(p.Load().percent, 1);
    OnPercentProgress(p, 0, 0);
    EXPECT_EQ(p.Load().percent, 100);
    EXPECT_EQ(PolledDisplay(p.Load()).phase, Res(45078));
    // The box counts the files: at the start and at the end of 16,000.
    for (int64_t done : {int64_t{0}, int64_t{16000}}) {
        OnPercentProgress(p, done, 16000);
        EXPECT_EQ(PolledDisplay(p.Load()).phase,
                  plat::FormatWin(Res(46230).c_str(), static_cast<int>(done), 16000));
    }
}

TEST(AnalysisProgress, PollStepTakesTheOutcome) {
    {  // not ready yet
        std::promise<int> pr;
        std::future<int> f = pr.get_future();
        EngPaneAsyncOutcome copy;
        EXPECT_FALSE(PollAnalysisFuture(f, nullptr, copy));
        pr.set_value(3);
        ASSERT_TRUE(PollAnalysisFuture(f, nullptr, copy));
        EXPECT_EQ(copy.result, 3);
        EXPECT_FALSE(PollAnalysisFuture(f, nullptr, copy));  // value already taken
    }
    {  // the outcome's result wins over the future's value
        auto outcome = std::make_shared<EngPaneAsyncOutcome>();
        outcome->result = 7;
        outcome->passesPerLayer = 3;
        outcome->message = L"w";
        std::future<int> f = std::async(std::launch::deferred, [] { return 1; });
        EngPaneAsyncOutcome copy;
        ASSERT_TRUE(PollAnalysisFuture(f, outcome, copy));
        EXPECT_EQ(copy.result, 7);
        EXPECT_EQ(copy.passesPerLayer, 3);
        EXPECT_EQ(copy.message, L"w");
    }
    {  // a throwing future: -2 and a DBG record
        testsupport::LogLineCapture log;
        std::future<int> f =
            std::async(std::launch::async, []() -> int { throw std::logic_error("x"); });
        f.wait();
        EngPaneAsyncOutcome copy;
        ASSERT_TRUE(PollAnalysisFuture(f, nullptr, copy));
        EXPECT_EQ(copy.result, -2);
        EXPECT_EQ(copy.passesPerLayer, 1);
        EXPECT_EQ(log.Count({"Analysis", "Exception", "PollProgressAndMaybeClose.fut.get"}), 1);
    }
}

}  // namespace
