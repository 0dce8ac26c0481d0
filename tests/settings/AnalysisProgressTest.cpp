// What the progress dialog shows: the phase texts, the polled display of the
// eight integers, durations and remaining time, the worker's progress target
// and the poll step over the task's future.
#include <gtest/gtest.h>

#include <BRepPrimAPI_MakeSphere.hxx>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "engraving/geomcore/RunEstimate.h"
#include "engraving/geomcore/bench/DenseParts.h"
#include "engraving/toolkit/EngraveProgress.h"
#include "log/ResString.h"
#include "platform/WinFormat.h"
#include "settings/AnalysisProgress.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PartAtHand.h"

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
        {9, 9, kEngraveClosingPass, 3, 0, 1, Res(46950)},  // the catalogue after the layers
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
        {EstimatingValues(), Res(46400), false},                // the run's estimate
        {AwaitingLeftWorkValues(), Res(46551), false},          // a cancelled run's mesh
        {{3, 12, 0, 1, 25, 0, 1, 3}, Fmt(45077, 3, 12), true},  // clean layer 3
        {{2, 0, 0, 1, 90, 0, 1, -2}, Fmt(45072, 2, 1), true},   // polish pass 2, no count yet
        {{5, 12, 2, 3, 50, 4, 6, 0}, Fmt(45075, 5, 12, 2, 3, 4, 6), true},
        {{5, 12, 2, 3, 50, 4, 1, 0}, Fmt(45076, 5, 12, 2, 3), true},  // one region: none shown
        // A cancelled run's files going: before they are counted, then by count.
        {ClearingCancelledValues(), Res(46900), false},
        {{0, 1, kAnalysisClearCancelledPass, 1, 40, 120, 300, 0}, Fmt(46901, 120, 300), false},
        // The layers done, the run's file catalogue written: no count, no time.
        {{12, 12, kEngraveClosingPass, 3, 100, 0, 1, 0}, Res(46950), false},
    };
    for (const Case& c : cases) {
        const ProgressDisplay d = PolledDisplay(c.v);
        EXPECT_EQ(d.phase, c.phase);
        EXPECT_EQ(d.percent, c.v.percent);
        EXPECT_EQ(d.showRemaining, c.remaining);
        // No percent of its own that the run's bar could show (the old
        // output's removal would run it to the end and back).
        const bool clearingOld = c.phase == Res(45078);
        EXPECT_EQ(d.busy, c.v.pass == kAnalysisEstimatePass || c.v.pass == kAnalysisAwaitLeftPass ||
                              c.v.pass == kEngraveClosingPass || clearingOld);
        // Nothing is left of the run to time.
        EXPECT_EQ(d.runOver, c.v.pass == kAnalysisClearCancelledPass);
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
// (or, in one region, by where the percent stands in the pass's span, the
// sections drafted ahead counted in it); a layer's section counts for
// nothing.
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
        // Every section drafted ahead and counted by the percent: layer 1's
        // pass runs 50..62, layer 3's 75..87 (one section still ahead).
        {{1, 4, 1, 1, 56, 0, 1, 0, 4}, 0.5 / 4},
        {{3, 4, 1, 1, 81, 0, 1, 0, 4}, 2.5 / 4},
        // Two of four drafted: layer 1's pass counts layer 2's section.
        {{1, 4, 1, 1, 31, 0, 1, 0, 2}, 0.5 / 4},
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

// A forming run as the driver reports it, on a clock the test moves: the old
// output cleared, the set-up (its percent slow at first, as the mesh's is),
// then each layer's section and its passes region by region (or by the
// pass's percent when a pass is one region). `slowdown`: each layer's
// passes take that many times the one before's (a disk whose cache is
// full, a machine that gets busier). `uneven`: a pass's first and last
// regions go 1.6 times as fast as the mean, its middle ones 0.4 times (a
// round part's edge lines are short), as a large torus' did.
struct FakeRun {
    double clearS, setUpS, sectionS, passS;  // true seconds; passS: the first layer's passes
    int layers, passes, regions;
    double slowdown = 1.0;
    bool uneven = false;
    // The share of the set-up's time its percent stands at 0 (one large
    // face's mesh reports nothing until it is done).
    double setUpStill = 0.0;
    // The percent the set-up reaches before it ends (its last step, the
    // mesh's index, reports nothing), and how it gets there: as the square
    // of the time since it began to move (2), or with the clock (1).
    double setUpReaches = 1.0;
    double setUpCurve = 2.0;
    // The first layer's section drafts every layer's section in one batch,
    // telling how many are drafted; the later layers' sections come ready.
    bool ahead = false;
    // Each layer's own section (s), when they differ; empty: sectionS each.
    std::vector<double> sections{};
    // How much slower each layer's passes go than the first's (the machine
    // busier or quieter as the run goes); empty, or past its end: as the
    // first's.
    std::vector<double> machine{};
    double MachineOf(int li) const {
        return static_cast<size_t>(li) < machine.size() ? machine[static_cast<size_t>(li)] : 1.0;
    }
    double SectionOf(int li) const {
        if (!sections.empty()) return sections[static_cast<size_t>(li) % sections.size()];
        if (!ahead) return sectionS;
        return li == 0 ? sectionS * layers : 0.0;
    }
    double LayerS(int li) const {
        return SectionOf(li) + passS * std::pow(slowdown, li) * MachineOf(li);
    }
    double Total() const {
        double sum = clearS + setUpS;
        for (int li = 0; li < layers; ++li) sum += LayerS(li);
        return sum;
    }
    ProgressValues At(double t) const {
        if (t < clearS)
            return {0, 1, 0, 1, std::max(1, static_cast<int>(t / clearS * 100)), 0, 1, 0};
        t -= clearS;
        if (t < setUpS) {
            const double still = setUpStill * setUpS;
            const double g = t < still ? 0.0 : (t - still) / (setUpS - still);
            const double f = std::pow(g, setUpCurve) * setUpReaches;
            return {0, 1, kEngraveSetUpPass, 1, static_cast<int>(f * 100), 0, 1, 0};
        }
        t -= setUpS;
        int li = 0;
        while (li < layers - 1 && t >= LayerS(li)) t -= LayerS(li++);
        const double w = t;
        const double layerPassS = LayerS(li) - SectionOf(li);
        const int total = (passes + 1) * layers;
        // The driver's percent counts the sections drafted ahead as done,
        // each once.
        if (w < SectionOf(li)) {
            ProgressValues v{li + 1, layers, 0, passes, li * (passes + 1) * 100 / total, 0, 1, 0};
            if (ahead) {
                v.sectionsAhead = static_cast<int>(w / sectionS);
                v.percent = (li * (passes + 1) + std::max(0, v.sectionsAhead - li)) * 100 / total;
            }
            return v;
        }
        const int drafted = ahead ? layers : 0;
        const double q = std::min(passes - 1e-9, (w - SectionOf(li)) / layerPassS * passes);
        const int p = static_cast<int>(q);
        double f = q - p;
        if (uneven) f += 0.6 * std::sin(2.0 * std::numbers::pi * f) / (2.0 * std::numbers::pi);
        if (regions > 1)
            return {li + 1,  layers, p + 1,  passes, 0, static_cast<int>(f * regions),
                    regions, 0,      drafted};
        const int percent = static_cast<int>(
            (li * (passes + 1) + 1 + p + f + std::max(0, drafted - li - 1)) * 100 / total);
        return {li + 1, layers, p + 1, passes, percent, 0, 1, 0, drafted};
    }
};

// The figure the model shows every half second of a fake run, beside the
// truth; `ErrorAt` is the error at a share of the run, over what is left.
struct RemainingTrace {
    std::vector<double> shown, truth;
    RemainingTrace(const RunTimeShares& estimate, const FakeRun& run) {
        RemainingTimeModel model(estimate);
        const double T = run.Total();
        for (double t = 0.0; t < T - 0.01; t += 0.5) {
            shown.push_back(model.Observe(run.At(t), static_cast<int64_t>(t * 1000)) / 1000.0);
            truth.push_back(T - t);
        }
    }
    double ErrorAt(double share) const {
        const size_t i = std::min(shown.size() - 1, static_cast<size_t>(share * shown.size()));
        return std::fabs(shown[i] - truth[i]) / truth[i];
    }
    // Never below zero, and never leaps up: half a second later, at most a
    // tenth of what is left (and a second) more.
    ::testing::AssertionResult NeverLeapsUp() const {
        for (size_t i = 1; i < shown.size(); ++i) {
            if (shown[i] < 0.0)
                return ::testing::AssertionFailure() << "at " << i * 0.5 << " s: " << shown[i];
            if (shown[i] - shown[i - 1] > 0.1 * truth[i] + 1.0)
                return ::testing::AssertionFailure()
                       << "at " << i * 0.5 << " s: " << shown[i - 1] << " -> " << shown[i];
        }
        return ::testing::AssertionSuccess();
    }
};

// A run of the fake machine and the estimate made for it.
struct TraceCase {
    const char* name;
    RunTimeShares estimate;
    FakeRun run;
};

// The remaining time shown every half second of a run against the truth:
// it starts from the estimate, follows the run's own pace as the work goes,
// whether the run is slower or faster than estimated or its set-up alone
// is, and never leaps up.
TEST(AnalysisProgress, RemainingTimeConvergesOnTheRunsOwnPace) {
    const TraceCase cases[] = {
        {"as estimated", {10, 0.5, 20, 4}, {1, 10, 0.5, 20, 4, 1, 25}},
        {"three times slower", {10, 0.5, 20, 4}, {1, 30, 1.5, 60, 4, 1, 25}},
        {"faster", {10, 0.5, 20, 4}, {1, 4, 0.2, 8, 4, 1, 25}},
        {"long set-up, layers as estimated", {5, 0.5, 20, 4}, {1, 40, 0.5, 20, 4, 1, 25}},
        // The large torus: the header promised five minutes of a 92 s run.
        {"layers a third of the estimate", {20, 0.1, 70, 4}, {1, 3, 0.1, 22, 4, 1, 25}},
        {"whole-layer passes twice slower", {2, 0.1, 5, 8}, {0, 2, 0.1, 10, 8, 2, 1}},
    };
    for (const TraceCase& c : cases) {
        SCOPED_TRACE(c.name);
        const RemainingTrace trace(c.estimate, c.run);
        const std::vector<double>&shown = trace.shown, &truth = trace.truth;
        const size_t n = shown.size();
        auto errorAt = [&](double share) { return trace.ErrorAt(share); };
        // Converges: within a third of the truth from half the run on,
        // within a fifth from 90 %.
        for (size_t i = n / 2; i < n; ++i)
            EXPECT_LE(std::fabs(shown[i] - truth[i]), 0.34 * truth[i] + 1.0)
                << "at " << i * 0.5 << " s: " << shown[i] << " s shown, " << truth[i] << " left";
        EXPECT_LE(errorAt(0.9), 0.2);
        EXPECT_LE(errorAt(0.75), std::max(errorAt(0.1), 0.1));
        EXPECT_TRUE(trace.NeverLeapsUp());
    }
}

// A run whose layers slow as it goes, or whose regions take uneven time (a
// 500 m torus in the program stayed a fifth low through its second half;
// its regions went as `uneven` has them): the figure follows the last
// layer's pace, so it is within a quarter of the truth at three quarters
// of the run and within a seventh at 90 %, and never leaps up. Counting
// every layer alike, the slowing run was shown half of what was left.
TEST(AnalysisProgress, RemainingTimeFollowsARunThatSlows) {
    const TraceCase cases[] = {
        {"each layer a quarter slower than the one before",
         {10, 0.5, 20, 6},
         {1, 10, 0.5, 20, 6, 1, 25, 1.25}},
        {"regions of uneven time", {2, 0.1, 20, 4}, {0, 2, 0.1, 20, 4, 1, 36, 1.0, true}},
        {"both", {2, 0.1, 20, 6}, {0, 2, 0.1, 20, 6, 1, 36, 1.2, true}},
    };
    for (const TraceCase& c : cases) {
        SCOPED_TRACE(c.name);
        const RemainingTrace trace(c.estimate, c.run);
        EXPECT_LE(trace.ErrorAt(0.6), 0.3);
        EXPECT_LE(trace.ErrorAt(0.75), 0.25);
        EXPECT_LE(trace.ErrorAt(0.9), 0.15);
        EXPECT_TRUE(trace.NeverLeapsUp());
    }
}

// The machine's load comes or goes in the middle of a run (busy threads
// started or stopped beside it): from two layers after each change the
// figure is within twice the truth (the change's own layers cannot be
// foreseen), and it turns from falling to rising no more than the machine
// slows (once) instead of swinging back and forth. Before, two and a half
// times slower passes were taken for slow planes until half the windows
// were slow (the figure at half the truth for three layers), then carried
// on as a trend to twice the truth, then fell back by a third at once.
TEST(AnalysisProgress, RemainingTimeFollowsTheMachineAsItsLoadChanges) {
    struct Case {
        const char* name;
        std::vector<double> machine;  // each layer's passes against the first's
        int slows;                    // changes that slow the run
        // Layers [from, to) judged (from 0), two after each change.
        std::vector<std::pair<int, int>> settled;
    };
    const std::vector<double> before(4, 1.0);
    auto then = [&before](double pace, size_t n) {
        std::vector<double> m = before;
        m.insert(m.end(), n, pace);
        return m;
    };
    std::vector<double> comesAndGoes = then(2.5, 6);
    comesAndGoes.insert(comesAndGoes.end(), 6, 1.0);
    const Case cases[] = {
        {"two and a half times slower from the fifth layer", then(2.5, 12), 1, {{6, 16}}},
        {"two and a half times quicker from the fifth layer", then(0.4, 12), 0, {{6, 16}}},
        {"slower over layers 5-10 only", comesAndGoes, 1, {{6, 10}, {12, 16}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeRun run{1, 10, 0.5, 20, 16, 1, 25};
        run.machine = c.machine;
        const RemainingTrace trace({10, 0.5, 20, 16}, run);
        EXPECT_TRUE(trace.NeverLeapsUp());
        auto startOf = [&run](int layer) {
            double t = run.clearS + run.setUpS;
            for (int li = 0; li < layer; ++li) t += run.LayerS(li);
            return t;
        };
        for (const auto& [from, to] : c.settled) {
            const double end = startOf(to);
            for (size_t i = static_cast<size_t>(startOf(from) / 0.5) + 1;
                 i < trace.shown.size() && i * 0.5 < end; ++i) {
                // Never under half; and where the machine stays so to the
                // end, never over twice (a machine that gets quicker later
                // cannot be foreseen).
                const double truth = trace.truth[i];
                EXPECT_GE(trace.shown[i], truth / 2.0) << "at " << i * 0.5 << " s";
                if (to == run.layers) {
                    EXPECT_LE(trace.shown[i], truth * 2.0) << "at " << i * 0.5 << " s";
                }
            }
        }
        // Turns from falling to rising by more than a tenth of what is left
        // (the figure counts down between advances and grows through a step
        // that overruns; small turns of a layer's regions are not swings).
        int turns = 0;
        bool rising = false;
        double low = trace.shown.empty() ? 0.0 : trace.shown[0], high = low;
        for (size_t i = 1; i < trace.shown.size(); ++i) {
            const double v = trace.shown[i], band = 0.1 * trace.truth[i] + 1.0;
            if (!rising && v > low + band) {
                rising = true;
                ++turns;
                high = v;
            } else if (rising && v < high - band) {
                rising = false;
                low = v;
            }
            low = std::min(low, v);
            high = std::max(high, v);
        }
        EXPECT_LE(turns, c.slows);
    }
}

// A long set-up whose percent stands still for most of its time, on a
// machine as quick as estimated and on one three times slower (a busy
// one: the box promised 23 s of a 75 s run). The figure moves at every
// reading of the set-up (it held still at the rest of the run while the
// percent did), never leaps up, and once the set-up overruns its share the
// layers are taken to be slower too: at the first layer the figure is
// within a third of the truth (the estimate alone: two thirds low on the
// busy machine).
TEST(AnalysisProgress, RemainingTimeMovesThroughAStillSetUp) {
    const TraceCase cases[] = {
        {"as estimated", {20, 0.5, 10, 4}, {1, 20, 0.5, 10, 4, 1, 25, 1.0, false, 0.7}},
        {"three times slower", {20, 0.5, 10, 4}, {1, 60, 1.5, 30, 4, 1, 25, 1.0, false, 0.7}},
    };
    for (const TraceCase& c : cases) {
        SCOPED_TRACE(c.name);
        const RemainingTrace trace(c.estimate, c.run);
        const std::vector<double>&shown = trace.shown, &truth = trace.truth;
        const size_t setUpFrom = static_cast<size_t>(c.run.clearS / 0.5) + 1;
        const size_t setUpTo = static_cast<size_t>((c.run.clearS + c.run.setUpS) / 0.5);
        ASSERT_LT(setUpTo, shown.size());
        for (size_t i = setUpFrom + 1; i < setUpTo; ++i)
            EXPECT_NE(shown[i], shown[i - 1]) << "at " << i * 0.5 << " s: " << shown[i];
        EXPECT_TRUE(trace.NeverLeapsUp());
        // At the first layer: within a fifth of the truth on the machine as
        // quick as estimated; on the busy one, half again the estimate's
        // rest (its layers' 41 s), nearer the truth.
        const size_t first = setUpTo + 1;  // the first layer's section
        const double rest =
            c.estimate.layers * (c.estimate.sectionSeconds + c.estimate.passSeconds);
        if (c.run.setUpS <= c.estimate.setUpSeconds)
            EXPECT_LE(std::fabs(shown[first] - truth[first]), truth[first] / 5.0)
                << shown[first] << " s shown, " << truth[first] << " left";
        else
            EXPECT_GE(shown[first], 1.4 * rest)
                << shown[first] << " s shown, " << truth[first] << " left";
        EXPECT_LE(trace.ErrorAt(0.9), 0.2);
    }
}

// Drilled plates whose layers take as long as their set-up or longer (the
// bench's 300 round holes and 100 filleted ones, default recipe, 16 layers,
// on a busy machine and on a quieter one whose set-up ran four times
// faster), fed the estimate's split for them: a few readings into the
// layers the figure is within twice the truth either way. With the layers
// costed a tenth of the set-up, the box showed seven seconds of eighty.
TEST(AnalysisProgress, RemainingTimeEarlyInADrilledPlatesLayers) {
    const TraceCase cases[] = {
        {"300 holes, busy", {27.4, 0.1, 1.57, 16}, {1, 27.9, 0.15, 1.6, 16, 1, 4}},
        {"300 holes, quieter", {27.4, 0.1, 1.57, 16}, {1, 7.7, 0.1, 0.9, 16, 1, 4}},
        {"100 filleted holes, busy", {37.1, 0.1, 0.85, 16}, {1, 28.5, 0.15, 1.0, 16, 1, 4}},
        {"100 filleted holes, quieter", {37.1, 0.1, 0.85, 16}, {1, 8.5, 0.1, 0.4, 16, 1, 4}},
    };
    for (const TraceCase& c : cases) {
        SCOPED_TRACE(c.name);
        const RemainingTrace trace(c.estimate, c.run);
        // From the first layer's section through the first three layers.
        const size_t from = static_cast<size_t>((c.run.clearS + c.run.setUpS) / 0.5) + 1;
        const size_t to = static_cast<size_t>(
            (c.run.clearS + c.run.setUpS + 3.0 * (c.run.sectionS + c.run.passS)) / 0.5);
        ASSERT_LT(to, trace.shown.size());
        for (size_t i = from; i <= to; ++i) {
            EXPECT_GE(trace.shown[i], trace.truth[i] / 2.0) << "at " << i * 0.5 << " s";
            EXPECT_LE(trace.shown[i], trace.truth[i] * 2.0) << "at " << i * 0.5 << " s";
        }
    }
}

// Runs slower than their estimate, in the set-up and the layers alike (a
// busy machine), or in the layers alone (a cube of ten thousand small
// regions a layer, each slower than its terms): once the first layer is
// done, its pace is measured, and the figure is within twice the truth at
// every reading after it, up to the last layer. Rising no faster than the clock, the cube showed
// five minutes of thirty-one after a whole layer.
TEST(AnalysisProgress, RemainingTimeAfterTheFirstLayerOfASlowRun) {
    const TraceCase cases[] = {
        {"three times slower", {2, 0.5, 8, 16}, {0.5, 6, 1.5, 24, 16, 1, 25}},
        {"three times slower, whole-layer passes", {2, 0.5, 8, 16}, {0.5, 6, 1.5, 24, 16, 2, 1}},
        {"layers sixteen times slower", {1, 0.1, 8, 16}, {0, 1, 0.1, 128, 16, 1, 400}},
        {"set-up as estimated, layers three times slower",
         {20, 0.5, 8, 16},
         {1, 20, 1.5, 24, 16, 1, 25}},
    };
    for (const TraceCase& c : cases) {
        SCOPED_TRACE(c.name);
        const RemainingTrace trace(c.estimate, c.run);
        const size_t from =
            static_cast<size_t>((c.run.clearS + c.run.setUpS + c.run.sectionS + c.run.passS) /
                                0.5) +
            1;
        ASSERT_LT(from, trace.shown.size());
        // Up to the last layer, whose last step counts down with the clock.
        const double last = c.run.LayerS(c.run.layers - 1);
        for (size_t i = from; i < trace.shown.size() && trace.truth[i] > last; ++i) {
            EXPECT_GE(trace.shown[i], trace.truth[i] / 2.0) << "at " << i * 0.5 << " s";
            EXPECT_LE(trace.shown[i], trace.truth[i] * 2.0) << "at " << i * 0.5 << " s";
        }
        EXPECT_TRUE(trace.NeverLeapsUp());
    }
}

// A part whose first layer's section drafts every layer's section in one
// batch (a plate of a thousand holes: 17-27 s before its first pass, then
// a second or so a layer): the batch tells how many it has drafted, and the
// figure counts through it and on into the passes within twice the truth,
// never leaping up. Counting the batch as one layer's section, the figure
// stood still through it and then nearly doubled (3:29 shown, 74 s left).
TEST(AnalysisProgress, RemainingTimeThroughABatchOfSectionsDraftedAhead) {
    const TraceCase cases[] = {
        {"1,000 holes as estimated", {20, 1, 5, 16}, {1, 20, 1, 5, 16, 1, 16}},
        {"1,000 holes, busy", {20, 1, 5, 16}, {1, 30, 1.7, 5.5, 16, 1, 16}},
        {"sections twice their estimate", {20, 1, 5, 16}, {1, 20, 2, 5, 16, 1, 16}},
        {"whole-layer passes", {4, 0.5, 2, 16}, {0.5, 5, 0.8, 2, 16, 2, 1}},
        // The batch's pace is the sections' own: the estimate can split a
        // layer's time between section and passes far from how the run does.
        // Read as the pace of all the layers' work, the plate's figure (its
        // sections drafted in 16.5 s against 1.8 s estimated, its passes a
        // third faster than estimated) climbed to 3-5 times the truth through
        // the batch, and the filleted plate's (its batch twice as fast as its
        // sections' estimate) fell to 0.4 times it as the batch ended.
        {"1,000 holes, sections under", {18, 0.11, 6.0, 16}, {1, 15, 1.03, 4.4, 16, 1, 4}},
        {"100 filleted holes, sections over",
         {20, 0.24, 2.1, 16},
         {1.9, 12.6, 0.11, 1.44, 16, 1, 4}},
    };
    for (TraceCase c : cases) {
        SCOPED_TRACE(c.name);
        c.run.ahead = true;
        const RemainingTrace trace(c.estimate, c.run);
        const size_t from = static_cast<size_t>((c.run.clearS + c.run.setUpS) / 0.5) + 1;
        const double last = c.run.LayerS(c.run.layers - 1);
        ASSERT_LT(from, trace.shown.size());
        for (size_t i = from; i < trace.shown.size() && trace.truth[i] > last; ++i) {
            EXPECT_GE(trace.shown[i], trace.truth[i] / 2.0) << "at " << i * 0.5 << " s";
            EXPECT_LE(trace.shown[i], trace.truth[i] * 2.0) << "at " << i * 0.5 << " s";
        }
        EXPECT_TRUE(trace.NeverLeapsUp());
    }
}

// The same plates on a busy machine, as the program ran them beside the
// machine's other work and beside eight busy threads of its own session,
// fed the estimate's split at the share of a processor the run was given
// (its processor seconds over its seconds): from the estimate on, the first
// layer included, the figure is within twice the truth. Fed the terms alone,
// the busier run of 300 holes was shown 54 s of 125 at its start.
TEST(AnalysisProgress, RemainingTimeOfARunOnABusyMachine) {
    // The estimate's terms for the plates (set-up, section, passes, layers).
    const RunTimeShares holes300{27.4, 0.1, 1.575, 16}, fillets100{37.1, 0.1, 0.85, 16};
    auto at = [](const RunTimeShares& terms, double processors) {
        RunEstimate e;
        e.setUpSeconds = terms.setUpSeconds;
        e.sectionSeconds = terms.sectionSeconds;
        e.passSeconds = terms.passSeconds;
        e.layers = terms.layers;
        e = RunEstimateAtProcessors(e, processors);
        return RunTimeShares{e.setUpSeconds, e.sectionSeconds, e.passSeconds, terms.layers};
    };
    struct Case {
        const char* name;
        RunTimeShares terms;
        double processors;
        FakeRun run;
    } cases[] = {
        {"300 holes", holes300, 0.80, {0.5, 5.9, 0.19, 1.59, 16, 1, 4}},
        {"300 holes, eight busy threads beside", holes300, 0.25, {0.5, 20.4, 0.54, 6.0, 16, 1, 4}},
        {"100 filleted holes", fillets100, 0.61, {0.5, 15.9, 0.11, 0.93, 16, 1, 4}},
        {"100 filleted holes, eight busy threads beside",
         fillets100,
         0.36,
         {0.5, 18.3, 0.09, 2.28, 16, 1, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RemainingTrace trace(at(c.terms, c.processors), c.run);
        // From the estimate to the last few seconds.
        for (size_t i = 0; i < trace.shown.size() && trace.truth[i] > 3.0; ++i) {
            EXPECT_GE(trace.shown[i], trace.truth[i] / 2.0) << "at " << i * 0.5 << " s";
            EXPECT_LE(trace.shown[i], trace.truth[i] * 2.0) << "at " << i * 0.5 << " s";
        }
    }
}

// A set-up costed at a fraction of a second that takes two (the many-span
// slab's, beside eight busy threads: 0.3 s estimated, 1.5 to 2.1 s taken)
// before two minutes of layers that go as estimated or slower. The figure
// is within twice the truth from the estimate to the last seconds and never
// leaps up. Leaning the layers on the set-up's pace at full weight, the box
// climbed from 3:48 to 8:19 through the set-up with 133 s left.
TEST(AnalysisProgress, RemainingTimeAfterAShortSetUpThatOverruns) {
    const RunTimeShares estimate{0.3, 8.0, 0.4, 16};
    const TraceCase cases[] = {
        {"layers as estimated", estimate, {0.2, 2.0, 8.0, 0.4, 16, 1, 1}},
        {"set-up still, then at once", estimate, {0.2, 2.1, 8.0, 0.4, 16, 1, 1, 1.0, false, 0.8}},
        {"layers faster", estimate, {0.2, 1.5, 5.5, 0.3, 16, 1, 1}},
        {"layers half again slower", estimate, {0.2, 2.0, 12.0, 0.6, 16, 1, 1}},
    };
    for (const TraceCase& c : cases) {
        SCOPED_TRACE(c.name);
        const RemainingTrace trace(c.estimate, c.run);
        for (size_t i = 0; i < trace.shown.size() && trace.truth[i] > 3.0; ++i) {
            EXPECT_GE(trace.shown[i], trace.truth[i] / 2.0) << "at " << i * 0.5 << " s";
            EXPECT_LE(trace.shown[i], trace.truth[i] * 2.0) << "at " << i * 0.5 << " s";
        }
        EXPECT_TRUE(trace.NeverLeapsUp());
    }
}

using testsupport::PartAtHand;

// The run's time terms as the estimate gives them for `recipe` over the
// part's box, with the probe's share of a processor.
RunTimeShares EstimatedShares(const PartAtHand& part, const EngravingParams& recipe,
                              double processors) {
    EstimateContext context = part.context;
    context.processors = processors;
    const RunEstimate e = part.Estimate(recipe, context);
    return {e.setUpSeconds, e.sectionSeconds, e.passSeconds, static_cast<int>(e.layers)};
}

// A part whose layers are the kernel's sections of a face of many knot
// spans: the bench's 10 mm slab of 200 x 200 spans, default recipe (layers
// of 0.05 mm). Each plane meets its own share of the spans, and the
// estimate hands on their shape over the layers: from the part's top, as
// the program runs it, they rise from a quarter of the mean to 1.6 times
// it in the middle of the slab; from z = 0, as the bench's recipe runs it,
// they fall from 1.6 times the mean to 0.85. The bench's runs' measured
// sections (each layer's start to its first pass; the passes take a tenth
// of a second), each fed the estimate made for its heights at the share of
// a processor the probe gave before it, shape and all. The plane just
// under z = 0 meets the wave's saddles, where the section's curves cross,
// and takes the kernel three to four times what its spans say (the 13th
// layer from the top, the first from z = 0, the 5th from z = 0.2): the
// shape does not tell it.
// From the first layer's end to the last ten seconds the figure is within
// twice the truth (through a slow layer's own section, which nothing
// before it foretold, not under 0.45 of it), never leaps up, and never
// stands at one whole second for 8 s: a layer that runs long is taken to
// run on, where the figure stood 20 to 49 s at the rest of the run's share
// while the truth fell by as much.
// The shape is the estimate's guess, judged by the run's own sections: a
// run whose sections are alike in every layer, fed the shape from the top,
// was shown up to 3.2 times the truth through its first layers (and, with
// the shape judged, over twice while its set-up of 3 s against 0.4 s
// estimated leaned the layers' pace on it). After the slowest layers,
// among the last few, the figure was up to 5.5 times the truth.
// The layers just above the saddle plane run long too (measured by layer,
// 1.1 to 1.5 times their spans' share, where the others keep within a
// quarter of it): carrying their rise on, and counting the saddle plane
// among the last few windows, showed the last layers 2.1 to 2.7 times the
// truth. Before them the layers between run short of their share, and the
// figure fell to 0.56 of the truth within the first layers: the end it
// foretold (the time gone and the figure) moved twofold while the
// machine's pace held; it keeps within 2x through the first half.
TEST(AnalysisProgress, RemainingTimeOfASlabWhoseLayersDiffer) {
    const PartAtHand part(benchshapes::KnottedSlab(10.0, 200), 40.0);
    struct Case {
        const char* name;
        double zTop;  // where the layers start; NAN: the part's top
        double processors;
        FakeRun run;
        int slowLayer;  // from 0, the layer whose section is far past its share; -1: none
        // Past the slow layer the figure is within twice the truth, or
        // within `pastSlow` times where it comes among the last few layers
        // (its pace is then still a good part of the last layers' worths).
        double pastSlow = 2.0;
    };
    const auto measured = [](double setUpS, double passS, std::vector<double> sections) {
        FakeRun run{0.5, setUpS, 0.0, passS, static_cast<int>(sections.size()), 1, 1};
        run.sections = std::move(sections);
        return run;
    };
    const double top = std::numeric_limits<double>::quiet_NaN();
    const FakeRun slab078 = measured(0.05, 0.04,
                                     {2.19, 3.44, 5.40, 5.78, 5.92, 5.24, 5.58, 6.61, 8.74, 12.50,
                                      13.74, 19.63, 40.87, 9.17, 7.95, 6.20});
    std::vector<double> quieter = slab078.sections;
    for (double& section : quieter) section *= 0.62;
    const Case cases[] = {
        // An earlier run with the bench's recipe: 157 s of sections in all,
        // told as the same in every layer.
        {"sections alike, fed the shape from the top",
         top,
         0.58,
         {0.5, 3.1, 9.8, 0.07, 16, 1, 1},
         -1},
        {"sections alike, fed the shape from z = 0",
         0.0,
         0.58,
         {0.5, 3.1, 9.8, 0.07, 16, 1, 1},
         -1},
        // The probe read 1.24; the estimate of that day costed no share
        // past one processor, and the run is held against it so (a machine
        // with processors to spare is now costed by what its layers keep
        // busy, RunProcessorsExpected).
        {"from the top, 1.24 processors", top, 1.0,
         measured(1.9, 0.07,
                  {5.56, 0.07, 4.89, 4.55, 4.39, 7.36, 9.00, 7.98, 6.72, 8.86, 10.49, 12.57, 40.02,
                   12.46, 7.68, 7.34}),
         12},
        {"from the top, 0.23 processors", top, 0.23,
         measured(4.9, 0.1,
                  {7.02, 12.92, 26.56, 17.47, 15.83, 17.82, 19.71, 21.18, 22.43, 19.65, 28.40,
                   35.26, 114.02, 20.41, 17.81, 10.39}),
         12, 3.5},
        {"from z = 0, 0.32 processors", 0.0, 0.32,
         measured(6.3, 0.13,
                  {50.32, 31.35, 28.93, 26.41, 19.53, 16.76, 14.35, 14.51, 17.00, 21.21, 18.40,
                   18.06, 16.53, 17.94, 15.38, 15.95}),
         0},
        {"8 layers from z = 0.2, 0.80 processors", 0.2, 0.80,
         measured(2.4, 0.06, {7.62, 10.37, 15.87, 13.92, 42.73, 12.29, 8.00, 6.99}), 4},
        // The bench's run as the program runs it, each layer's section from
        // its trace: the layers rise toward the saddle plane (10 to 13 run
        // 1.1 to 3.2 times their spans' share) and fall past it.
        {"from the top, 0.78 processors", top, 0.78, slab078, 12},
        // The same sections on a quieter machine than the probe read (the
        // program's runs of 94 to 106 s against 2:18 estimated).
        {"from the top, 0.78 processors, run 0.62 times as long", top, 0.78,
         measured(0.05, 0.03, quieter), 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngravingParams p = testsupport::DefaultRecipe();
        p.zTop = std::isnan(c.zTop) ? part.z1 : c.zTop;
        p.layers = c.run.layers;
        EstimateContext context = part.context;
        context.processors = c.processors;
        const RunEstimate e = part.Estimate(p, context);
        ASSERT_EQ(e.sectionShape.size(), static_cast<size_t>(c.run.layers));
        RunTimeShares shares{e.setUpSeconds, e.sectionSeconds, e.passSeconds,
                             static_cast<int>(e.layers)};
        shares.sectionShape = e.sectionShape;
        const FakeRun& run = c.run;
        const RemainingTrace trace(shares, run);
        double slowFrom = run.clearS + run.setUpS, slowTo = -1.0;
        if (c.slowLayer >= 0) {
            for (int li = 0; li < c.slowLayer; ++li) slowFrom += run.LayerS(li);
            slowTo = slowFrom + run.SectionOf(c.slowLayer);
        }
        const size_t from =
            static_cast<size_t>((run.clearS + run.setUpS + run.LayerS(0)) / 0.5) + 1;
        // The figure as the box shows it, in whole seconds: how long it
        // stood at one value at most, and where.
        int64_t standing = -1;
        double standFrom = 0.0, longest = 0.0, longestFrom = 0.0;
        for (size_t i = from; i < trace.shown.size() && trace.truth[i] > 10.0; ++i) {
            const double t = i * 0.5;
            if (static_cast<int64_t>(trace.shown[i]) != standing) {
                standing = static_cast<int64_t>(trace.shown[i]);
                standFrom = t;
            } else if (t - standFrom > longest) {
                longest = t - standFrom;
                longestFrom = standFrom;
            }
            const bool slow = t >= slowFrom && t < slowTo;
            const double over = slowTo >= 0.0 && t >= slowTo ? c.pastSlow : 2.0;
            EXPECT_GE(trace.shown[i], trace.truth[i] / (slow ? 2.2 : 2.0)) << "at " << t << " s";
            EXPECT_LE(trace.shown[i], trace.truth[i] * over) << "at " << t << " s";
            if (i > from) {
                EXPECT_LE(trace.shown[i] - trace.shown[i - 1], 0.1 * trace.truth[i] + 1.0)
                    << "leaps up at " << t << " s";
            }
        }
        EXPECT_LT(longest, 8.0) << "stood " << longest << " s from " << longestFrom << " s";
        // Early in the run, on a machine whose pace holds, the end the
        // figure foretells (the time gone and the figure) moves within 2x:
        // the first layers say little of the ones near the saddles.
        double lowest = trace.shown[0], highest = trace.shown[0];
        for (size_t i = 0; i < trace.shown.size() && i * 0.5 <= run.Total() / 2; ++i) {
            lowest = std::min(lowest, i * 0.5 + trace.shown[i]);
            highest = std::max(highest, i * 0.5 + trace.shown[i]);
        }
        EXPECT_LE(highest, 2.0 * lowest)
            << "the end foretold early: " << lowest << " to " << highest << " s";
    }
    // The estimate's shape itself: deeper planes meet more spans, to the
    // middle of the slab and less past it.
    EngravingParams p = testsupport::DefaultRecipe();
    p.zTop = part.z1;
    const RunEstimate e = part.Estimate(p);
    ASSERT_EQ(e.sectionShape.size(), 16u);
    EXPECT_GT(e.sectionShape[11], 3.0 * e.sectionShape[0]);
    EXPECT_LT(e.sectionShape[15], e.sectionShape[11]);
}

// One layer of the slab that runs three times as long as its neighbours
// (its saddle plane, 100 s, on a machine whose load rose from 40 to 60 as
// the run went; the run had 0.36 of a processor): through it the figure
// never stands at one whole second for 8 s and never leaps up. Held at the
// rest of the run's share, it stood for a minute while the truth fell.
TEST(AnalysisProgress, RemainingTimeMovesThroughALayerThatRunsLong) {
    const PartAtHand part(benchshapes::KnottedSlab(10.0, 200), 40.0);
    EngravingParams p = testsupport::DefaultRecipe();
    p.zTop = part.z1;
    EstimateContext context = part.context;
    context.processors = 0.36;
    const RunEstimate e = part.Estimate(p, context);
    RunTimeShares shares{e.setUpSeconds, e.sectionSeconds, e.passSeconds,
                         static_cast<int>(e.layers)};
    shares.sectionShape = e.sectionShape;
    FakeRun run{0.5, 1.9, 0.0, 0.07, 16, 1, 1};
    run.sections = {2.44,  4.62,  11.76, 4.36,  14.16,  9.93,  10.33, 6.87,
                    21.29, 26.92, 36.25, 32.12, 100.89, 15.98, 11.23, 8.61};
    const RemainingTrace trace(shares, run);
    EXPECT_TRUE(trace.NeverLeapsUp());
    double from = 0.0, longest = 0.0, longestFrom = 0.0;
    int64_t standing = -1;
    for (size_t i = 0; i < trace.shown.size() && trace.truth[i] > 10.0; ++i) {
        if (static_cast<int64_t>(trace.shown[i]) != standing) {
            standing = static_cast<int64_t>(trace.shown[i]);
            from = i * 0.5;
        } else if (i * 0.5 - from > longest) {
            longest = i * 0.5 - from;
            longestFrom = from;
        }
    }
    EXPECT_LT(longest, 8.0) << "stood " << longest << " s from " << longestFrom << " s";
}

// A part that is one large sphere, run with a coarse recipe: its set-up (the
// kernel's mesh of its one face) is most of the run. The bench's 5 m sphere
// (coarse recipe, 4 layers from its top, the probe reading 0.39 of a
// processor) stood at 0 % for 3 s, then rose with the clock as the mesh
// went, 19.6 s after its start its layers 0.7 s. The mesher reports only
// four fifths of its range; mapped onto the mesh's share, the percent
// reaches 80 % as the mesh ends. Fed the estimate made for it at that
// share, the figure is within twice the truth until eight seconds are left
// (then a few seconds over) and never leaps up; where the percent stood at
// 64 % for the mesh's end, it was over twice the truth from 12 s left.
TEST(AnalysisProgress, RemainingTimeThroughTheSetUpOfALargeSphere) {
    const PartAtHand part(BRepPrimAPI_MakeSphere(2500.0).Shape(), 30.0);
    EngravingParams p = testsupport::DefaultRecipe();
    p.layers = 4;
    p.hatchSpacing = 0.5;
    p.bandScanW = p.bandScanH = 0.0;
    p.zTop = part.z1;
    p.zBottom = part.z0;
    FakeRun run{0.5, 19.6, 0.1, 0.07, 4, 1, 1};
    run.setUpStill = 0.15;
    run.setUpReaches = 0.8;
    run.setUpCurve = 1.0;
    const RemainingTrace trace(EstimatedShares(part, p, 0.39), run);
    // From the set-up's first reading until eight seconds are left.
    const size_t from = static_cast<size_t>(run.clearS / 0.5) + 1;
    const size_t to = static_cast<size_t>((run.Total() - 8.0) / 0.5);
    ASSERT_LT(to, trace.shown.size());
    for (size_t i = from; i <= to; ++i) {
        EXPECT_GE(trace.shown[i], trace.truth[i] / 2.0) << "at " << i * 0.5 << " s";
        EXPECT_LE(trace.shown[i], trace.truth[i] * 2.0) << "at " << i * 0.5 << " s";
    }
    EXPECT_TRUE(trace.NeverLeapsUp());
}

// Each reading's place in the estimate: the old output's clearing is outside
// it; the set-up counts by its percent; a layer's section is its own share;
// a clean layer closes its layer's passes; polish is past the estimate; and
// the run's own layer count replaces the estimate's. No estimate, no figure.
TEST(AnalysisProgress, RemainingTimeOfEachStage) {
    const RunTimeShares shares{10, 1, 9, 4};  // 50 s
    struct Case {
        ProgressValues v;
        double wantS;
    } cases[] = {
        {{0, 1, 0, 1, 40, 12, 30, 0}, 50},                // clearing: the whole run
        {{0, 1, kEngraveSetUpPass, 1, 50, 0, 1, 0}, 45},  // half the set-up
        {{2, 4, 0, 1, 25, 0, 1, 0}, 30},                  // layer 2's section
        {{2, 4, 1, 1, 30, 9, 18, 0}, 24.5},               // half its passes
        {{3, 4, 0, 1, 50, 0, 1, 2}, 20},                  // clean layer after layer 2
        {{1, 2, 0, 1, 0, 0, 1, 0}, 20},                   // the run has 2 layers
    };
    for (const Case& c : cases) {
        RemainingTimeModel model(shares);
        // The first reading of a stage starts its clock: at the estimate's pace.
        EXPECT_NEAR(model.Observe(c.v, 5000) / 1000.0, c.wantS, 1e-9)
            << c.v.layer << "/" << c.v.layerCount << " pass " << c.v.pass << " marker "
            << c.v.phaseMarker;
    }
    RemainingTimeModel polish(shares);
    EXPECT_LT(polish.Observe({1, 1, 0, 1, 50, 0, 1, -1}, 1000), 0.0);
    RemainingTimeModel none(RunTimeShares{});
    EXPECT_LT(none.Observe({1, 2, 1, 1, 30, 0, 1, 0}, 1000), 0.0);
    EXPECT_EQ(ElapsedWithRemaining(61000, 45500), Fmt(45068, L"1:01") + Fmt(45069, L"0:45"));
    EXPECT_EQ(ElapsedWithRemaining(61000, -1), Fmt(45068, L"1:01"));
}

// Between two advances the figure counts down with the clock, but not below
// what the steps after the one at hand still need: a section that takes
// long keeps the figure at the rest of the run's share and more, not at
// zero.
TEST(AnalysisProgress, RemainingTimeCountsDownBetweenAdvances) {
    RemainingTimeModel model(RunTimeShares{0, 10, 10, 2});  // 40 s of layers
    const ProgressValues section{1, 2, 0, 1, 0, 0, 1, 0};
    EXPECT_NEAR(model.Observe(section, 0), 40000, 1e-6);
    EXPECT_NEAR(model.Observe(section, 4000), 36000, 1e-6);
    // Past the section's share the rest of the run (30 s) holds, and the
    // section, which has run long, is taken to need a fifth of the time it
    // has taken more: the figure grows from 8.3 s on instead of standing.
    EXPECT_NEAR(model.Observe(section, 8000), 32000, 1e-6);
    EXPECT_NEAR(model.Observe(section, 15000), 33000, 1e-6);
    EXPECT_NEAR(model.Observe(section, 25000), 35000, 1e-6);
    // The passes start 25 s in: the section took 2.5 times its share, and
    // the sections' pace moves toward that (prior of 1 s at 1): the other
    // section at (25 + 1) / (10 + 1); the passes, not yet measured, at the
    // estimate's.
    const double left = model.Observe({1, 2, 1, 1, 25, 0, 10, 0}, 25000) / 1000.0;
    EXPECT_NEAR(left, 10.0 * 26.0 / 11.0 + 20.0, 1e-6);
}

// After the last layer's last region the run writes its file catalogue,
// which the estimate does not time: the figure is no longer shown, where
// the last region's reading would have it grow with the clock, and the
// percent stays at the layers' end.
TEST(AnalysisProgress, TheClosingStepNeitherCountsUpNorGoesBack) {
    const RunTimeShares shares{10, 1, 9, 4};  // 50 s
    const ProgressValues lastRegion{4, 4, 1, 1, 100, 18, 18, 0};
    const ProgressValues closing{4, 4, kEngraveClosingPass, 1, 100, 0, 1, 0};
    RemainingTimeModel model(shares), withoutClosing(shares);
    ShownPercent percent(shares);
    EXPECT_GE(model.Observe(lastRegion, 50000), 0.0);
    EXPECT_EQ(percent.Show(lastRegion), 100);
    for (const int64_t at : {51000, 60000, 180000}) {
        SCOPED_TRACE(at);
        EXPECT_LT(model.Observe(closing, at), 0.0);
        EXPECT_EQ(percent.Show(closing), 100);
        EXPECT_EQ(ElapsedText(at, 100, PolledDisplay(closing).showRemaining, 50.0,
                              LayersWorkDone(closing), at - 10000),
                  Fmt(45068, FormatDuration(at).c_str()));
    }
    // What the closing report ends: the last region's reading, standing,
    // takes the run to need more and more.
    const double early = withoutClosing.Observe(lastRegion, 50000);
    EXPECT_GT(withoutClosing.Observe(lastRegion, 180000), early);
}

// The old output's files go before the run starts: the time shown is the
// run's and what the removal still needs at the rate it goes, and the run's
// percent does not follow the removal's.
TEST(AnalysisProgress, ClearingTheOldOutputIsInTheTimeLeft) {
    const RunTimeShares shares{10, 1, 9, 4};  // 50 s
    RemainingTimeModel model(shares);
    ShownPercent percent(shares);
    AnalysisProgress p;
    const struct {
        int64_t done, atMs;
        double leftMs;  // the run's 50 s and the files still to go
    } readings[] = {
        {0, 0, 50000.0},         // the rate is not known yet
        {250, 10000, 80000.0},   // a quarter in 10 s: 30 s more
        {500, 20000, 70000.0},   // half in 20 s: 20 s more
        {1000, 40000, 50000.0},  // all gone
    };
    for (const auto& r : readings) {
        SCOPED_TRACE(r.done);
        OnPercentProgress(p, r.done, 1000);
        const ProgressValues v = p.Load();
        EXPECT_NEAR(model.Observe(v, r.atMs), r.leftMs, 1.0);
        EXPECT_TRUE(PolledDisplay(v).busy);
    }
    // The set-up that follows starts the run's own count from its estimate.
    AnalysisProgress setUp;
    OnAnalysisStepProgress(setUp, 0, 1, kEngraveSetUpPass, 1, 0, 0, 1);
    EXPECT_NEAR(model.Observe(setUp.Load(), 40500), 50000.0, 1000.0);
    EXPECT_LT(percent.ShowExact(setUp.Load()), 1.0);
}

TEST(AnalysisProgress, StepProgressMapsThePhases) {
    struct Case {
        int in[7];
        ProgressValues want;
    } cases[] = {
        {{4, 10, 2, 3, 40, 5, 6}, {4, 10, 2, 3, 40, 5, 6, 0}},
        {{5, 10, -1, 3, 50, 9, 9}, {5, 10, 0, 3, 50, 0, 1, 5}},
        {{2, 4, -2, 3, 95, 9, 9}, {2, 4, 0, 3, 95, 0, 1, -2}},
        // Sections drafted ahead (layers 3..8 of 10, 4 done) leave the step
        // shown as it was and count layers 1..6 drafted.
        {{3, 10, kEngraveSectionsAheadPass, 2, 20, 4, 6}, {3, 10, 0, 2, 20, 0, 1, 0, 6}},
    };
    for (const Case& c : cases) {
        AnalysisProgress p;
        p.phaseMarker = 77;
        if (c.in[2] == kEngraveSectionsAheadPass) {
            p.Store({3, 10, 0, 2, 20, 0, 1, 0});
            OnAnalysisStepProgress(p, 3, 10, kEngraveSectionsAheadPass, 2, 20, 2, 6);
        }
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
        EXPECT_EQ(v.sectionsAhead, c.want.sectionsAhead);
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
    // A cancelled run's files: the same counts, none done at the first.
    const struct {
        int64_t done, total;
        int percent;
    } going[] = {{0, 300, 0}, {64, 300, 21}, {300, 300, 100}};
    for (const auto& g : going) {
        p.Store({7, 16, 2, 2, 45, 3, 9, 0});  // the reading the run left
        OnCancelledClearProgress(p, g.done, g.total);
        const ProgressValues v = p.Load();
        EXPECT_EQ(v.layer, 0);
        EXPECT_EQ(v.pass, kAnalysisClearCancelledPass);
        EXPECT_EQ(v.percent, g.percent) << g.done;
        EXPECT_EQ(PolledDisplay(v).phase, Fmt(46901, static_cast<int>(g.done), 300));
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

// A forming run's reports as the driver sends them, through the worker's
// progress target, each with the estimated seconds of work done when it is
// sent: the set-up's own percent, the layer loop's start, the sections
// (drafted in one batch at the first layer, or each at its layer), then the
// passes, region by region as each region starts and at the pass's end (or,
// for a pass of one region, at its quarters), the driver's percent counting steps: each
// layer's section and each pass alike, drafted sections once.
struct DriverRun {
    double setUpS, sectionS, passS;  // estimated seconds; passS: a layer's passes
    int layers, passes, regions;
    bool batch = false;
    struct Reading {
        ProgressValues v;
        double at;  // estimated seconds done
    };
    std::vector<Reading> Readings() const {
        std::vector<Reading> out;
        AnalysisProgress p;
        double at = 0.0;
        const auto report = [&](int layer, int count, int pass, int percent, int region,
                                int regionCount) {
            OnAnalysisStepProgress(p, layer, count, pass, passes, percent, region, regionCount);
            out.push_back({p.Load(), at});
        };
        const int64_t total = static_cast<int64_t>(passes + 1) * layers;
        int drafted = 0;
        const auto pct = [&](int64_t li, int64_t x, double q) {
            const double ahead = std::max<int64_t>(0, drafted - li - x);
            return static_cast<int>((li * (passes + 1) + x + q + ahead) * 100 / total);
        };
        for (int k = 0; k <= 5; ++k) {
            at = setUpS * k / 6.0;
            report(0, 1, kEngraveSetUpPass, k * 10, 0, 1);  // the mesh's share: about half
        }
        at = setUpS;
        report(0, layers, 0, 0, 0, 1);
        for (int li = 0; li < layers; ++li) {
            report(li + 1, layers, 0, pct(li, 0, 0), 0, 1);
            if (batch && li == 0) {
                for (int d = 1; d <= layers; ++d) {
                    at += sectionS;
                    drafted = d;
                    report(1, layers, kEngraveSectionsAheadPass, pct(0, 0, 0), d, layers);
                    report(1, layers, 0, pct(0, 0, 0), 0, 1);
                }
            } else if (li >= drafted) {
                at += sectionS;
            }
            for (int q = 0; q < passes; ++q) {
                const double step = passS / passes / std::max(regions, 4);
                if (regions > 1) {
                    for (int r = 1; r <= regions; ++r) {
                        const double f = (r - 1.0) / regions;
                        const int lo = pct(li, 1, q), hi = pct(li, 1, q + 1);
                        report(li + 1, layers, q + 1, lo + static_cast<int>((hi - lo) * f), r,
                               regions);
                        at += step;
                    }
                    report(li + 1, layers, q + 1, pct(li, 1, q + 1), regions, regions);
                } else {
                    report(li + 1, layers, q + 1, pct(li, 1, q), 0, 1);
                    for (int k = 1; k <= 4; ++k) {
                        at += step;
                        report(li + 1, layers, q + 1, pct(li, 1, q + k / 4.0), 0, 1);
                    }
                }
            }
        }
        return out;
    }
};

// The box's percent over a run's reports, each against the share of the
// estimated work done when it came.
struct PercentTrace {
    std::vector<int> shown;
    std::vector<double> truth;   // percent of the estimated work done
    std::vector<bool> inLayers;  // the reading is past the set-up
    PercentTrace(const RunTimeShares& shares, const DriverRun& run) {
        ShownPercent percent(shares);
        const std::vector<DriverRun::Reading> readings = run.Readings();
        const double total = readings.back().at;
        for (const DriverRun::Reading& r : readings) {
            shown.push_back(percent.Show(r.v));
            truth.push_back(100.0 * r.at / total);
            inLayers.push_back(r.v.pass != kEngraveSetUpPass);
        }
    }
    // The longest stretch of the estimated work (percent of it) over which
    // the shown percent stood at one figure.
    double LongestStand() const {
        double longest = 0.0, since = 0.0;
        for (size_t i = 1; i < shown.size(); ++i) {
            if (shown[i] == shown[i - 1]) continue;
            longest = std::max(longest, truth[i] - since);
            since = truth[i];
        }
        return std::max(longest, truth.back() - since);
    }
};

// The box's percent is the share of the run's estimated time done: a batch
// of sections drafted in seconds is a sliver of a run whose 10 m scan bands
// take minutes a layer (it stood at half, then at one figure for a quarter
// of an hour while the region counter moved), the set-up's own percent is
// its share, and a drilled plate's long set-up is most of its percent. It
// never goes back, stands at most about a percent of the work, and reads
// 100 only at the end of the layers.
TEST(AnalysisProgress, ShownPercentFollowsTheEstimatedTimeOfEachStage) {
    struct Case {
        const char* name;
        RunTimeShares shares;
        DriverRun run;
        double within;  // points off the estimated work's share at most
        // The longest stand, percent of the work: a point, and the work
        // between two readings (a region, a quarter of a pass of one).
        double stand;
    } cases[] = {
        {"10 m scan bands, 36 regions a layer",
         {5, 0.05, 80, 16},
         {5, 0.05, 80, 16, 1, 36, true},
         1.5,
         1.3},
        // A pass of one region is told by where the driver's percent stands
        // in its span of three points: by thirds.
        {"slab, whole-layer passes",
         {1.8, 0.4, 5.5, 16},
         {1.8, 0.4, 5.5, 16, 1, 1, true},
         2.5,
         3.5},
        {"drilled plate, two passes", {38, 0.2, 3.5, 16}, {38, 0.2, 3.5, 16, 2, 1}, 1.5, 8.0},
        // The run has more layers than the estimate counted: its own count
        // weighs them.
        {"more layers than estimated", {5, 0.5, 20, 12}, {5, 0.5, 20, 16, 2, 9, true}, 1.5, 1.6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PercentTrace trace(c.shares, c.run);
        const size_t n = trace.shown.size();
        ASSERT_GT(n, 2u);
        for (size_t i = 0; i < n; ++i) {
            if (i > 0) {
                EXPECT_GE(trace.shown[i], trace.shown[i - 1]) << "reading " << i;
            }
            if (i + 1 < n) {
                EXPECT_LE(trace.shown[i], 99) << "reading " << i;
            }
            // The set-up's own percent moves unevenly (its mesh's share
            // first); from the layers' start on, the percent is the work's.
            if (trace.inLayers[i]) {
                EXPECT_NEAR(trace.shown[i], trace.truth[i], c.within)
                    << "reading " << i << " of " << n;
            }
        }
        EXPECT_EQ(trace.shown.back(), 100);
        EXPECT_LE(trace.LongestStand(), c.stand);
    }
}

// Readings outside the estimate's stages: before the set-up the driver's
// own percent (the old output's removal counts its files), without an
// estimate the driver's percent throughout; the dot layers and polish
// passes after the layers hold at 99 until the driver says the end.
TEST(AnalysisProgress, ShownPercentOutsideTheEstimate) {
    ShownPercent none(RunTimeShares{});
    for (const ProgressValues& v :
         {ProgressValues{0, 1, 0, 1, 37, 3, 8, 0},
          ProgressValues{0, 1, kEngraveSetUpPass, 1, 40, 0, 1, 0},
          ProgressValues{2, 4, 1, 1, 50, 0, 1, 0}, ProgressValues{1, 4, 0, 1, 25, 0, 1, 0}})
        EXPECT_EQ(none.Show(v), v.percent);

    ShownPercent percent(RunTimeShares{10, 1, 9, 4});
    EXPECT_EQ(percent.Show(EstimatingValues()), 0);
    EXPECT_EQ(percent.Show({0, 1, 0, 1, 37, 3, 8, 0}), 37);  // the old output's removal
    EXPECT_EQ(percent.Show({0, 1, kEngraveSetUpPass, 1, 100, 0, 1, 0}), 20);
    EXPECT_EQ(percent.Show({4, 4, 1, 1, 95, 0, 1, 0}), 93);    // last layer's pass, 8 of 13
    EXPECT_EQ(percent.Show({5, 5, 1, 1, 80, 0, 1, 0}), 99);    // a dot layer
    EXPECT_EQ(percent.Show({1, 1, 0, 1, 50, 0, 1, -1}), 99);   // a polish pass
    EXPECT_EQ(percent.Show({3, 4, 1, 1, 70, 0, 1, 0}), 99);    // never back
    EXPECT_EQ(percent.Show({5, 5, 1, 1, 100, 0, 1, 0}), 100);  // the driver's end

    // Cancelled halfway: the removal of its files counts them from none.
    ShownPercent cancelled(RunTimeShares{10, 1, 9, 4});
    EXPECT_EQ(cancelled.Show({2, 4, 1, 1, 50, 0, 1, 0}), 60);
    EXPECT_EQ(cancelled.Show(ClearingCancelledValues()), 0);
    EXPECT_EQ(cancelled.Show({0, 1, kAnalysisClearCancelledPass, 1, 40, 120, 300, 0}), 40);
}

// The places of a long run's percent: enough that the last one steps within
// a few seconds of the run (up to two), none for a run that moves a whole
// percent that quickly; the figure is cut, never rounded up to 100.
TEST(AnalysisProgress, ShownPercentPlacesAndText) {
    const struct {
        double runSeconds;
        int decimals;
    } places[] = {
        {0.0, 0},     // no estimate
        {500.0, 0},   // 5 s a percent
        {501.0, 1},   // a little slower: tenths
        {5000.0, 1},  // 5 s a tenth
        {6660.0, 2},  // the 111 s a percent seen: hundredths, 0.7 s each
        {1e9, 2},     // never more than two
        {std::numeric_limits<double>::quiet_NaN(), 0},
    };
    for (const auto& c : places)
        EXPECT_EQ(ShownPercentDecimals(c.runSeconds), c.decimals) << c.runSeconds;

    const double below100 = std::nextafter(100.0, 0.0);
    const struct {
        double percent;
        int decimals;
        const wchar_t* text;
    } texts[] = {
        {12.3456, 0, L"12%"},     {12.3456, 1, L"12.3%"}, {12.3456, 2, L"12.34%"},
        {0.0, 2, L"0.00%"},       {7.0, 1, L"7.0%"},      {99.96, 1, L"99.9%"},
        {below100, 2, L"99.99%"}, {100.0, 1, L"100.0%"},  {100.0, 0, L"100%"},
        {-3.0, 1, L"0.0%"},       {250.0, 2, L"100.00%"},
    };
    for (const auto& c : texts)
        EXPECT_EQ(ShownPercentText(c.percent, c.decimals), c.text) << c.percent;
}

// A long run's percent with its places moves at every region, where the
// whole figure stands for minutes of the run: 16 layers of 10 m scan bands
// taking three hours, 36 regions a layer.
TEST(AnalysisProgress, ALongRunsPercentMovesWithItsRegions) {
    const RunTimeShares shares{60, 0.5, 670, 16};
    const DriverRun run{60, 0.5, 670, 16, 1, 36, true};
    const double runSeconds = 60 + 16 * (0.5 + 670);
    const int decimals = ShownPercentDecimals(runSeconds);
    ASSERT_GT(decimals, 0);
    ShownPercent percent(shares);
    // The longest stretch of the run (s) over which each text stood.
    double standWhole = 0, standPlaces = 0, sinceWhole = 0, sincePlaces = 0;
    std::wstring whole, places;
    double lastExact = -1;
    for (const DriverRun::Reading& r : run.Readings()) {
        const double exact = percent.ShowExact(r.v);
        EXPECT_GE(exact, lastExact) << "never back";
        lastExact = exact;
        if (r.v.pass == kEngraveSetUpPass) continue;  // the set-up's own percent
        const std::wstring w = ShownPercentText(exact, 0), p = ShownPercentText(exact, decimals);
        if (w != whole) {
            if (!whole.empty()) standWhole = std::max(standWhole, r.at - sinceWhole);
            sinceWhole = r.at;
            whole = w;
        }
        if (p != places) {
            if (!places.empty()) standPlaces = std::max(standPlaces, r.at - sincePlaces);
            sincePlaces = r.at;
            places = p;
        }
        // The same figure as the whole percent, to its places.
        EXPECT_EQ(static_cast<int>(exact), percent.Show(r.v));
    }
    EXPECT_EQ(places, ShownPercentText(100.0, decimals));
    // A region's work: 670 s / 36.
    EXPECT_LE(standPlaces, 670.0 / 36 * 1.01);
    EXPECT_GT(standWhole, 4 * standPlaces);
}

}  // namespace
