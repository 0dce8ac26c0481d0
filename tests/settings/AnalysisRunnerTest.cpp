// The analysis runner: the outcome of a run (messages, records, what the
// pane remembers, the run dialog's hand-over), the worker's own mapping of
// exceptions and polish, the folder clean, and the guards against a second
// run or a refused parameter collection.
#include <malloc.h>
#include <omp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <BRepPrimAPI_MakeSphere.hxx>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "document/ShapeBoxCache.h"
#include "engraving/geomcore/GeomCoreDriver.h"
#include "engraving/geomcore/LeftSetUpJobs.h"
#include "engraving/geomcore/RunEstimate.h"
#include "engraving/geomcore/bench/FreeFormSlab.h"
#include "engraving/toolkit/EngravingParams.h"
#include "platform/Number.h"
#include "tests/settings/RunnerFixture.h"

namespace {

using namespace settings;
using settingstest::Fmt;
using settingstest::Res;
using settingstest::ScriptedPrompts;
using testsupport::ParseLogRecord;

class Runner : public settingstest::RunnerFixture {};

struct OutcomeCase {
    const char* what;
    int mode;
    settingstest::FakeStep step;
    uint32_t box;       // 0: none
    const char* opAct;  // the task's OP record
    const char* opOk;
    uint32_t opMessage;  // 0: not checked
    bool preview;
};

TEST_F(Runner, OutcomeTable) {
    const OutcomeCase cases[] = {
        {"cancelled", 1, {-4}, 0, "RunAnalysis.Cancelled", "1", 41053, false},
        {"bad_alloc", 1, {1, 1}, 43168, "RunAnalysis.Exception", "0", 44191, false},
        {"runtime_error", 1, {1, 2}, 43168, "RunAnalysis.Exception", "0", 41054, false},
        {"unknown", 0, {1, 3}, 43168, "RunAnalysis.Exception", "0", 41055, false},
        {"no layers", 1, {-3}, 43169, "RunAnalysis.Done", "0", 0, false},
        {"failed 3D", 1, {-1}, 43171, "RunAnalysis.Done", "0", 0, false},
        {"failed texture", 0, {-1}, 43170, "RunAnalysis.Done", "0", 0, false},
        {"nothing produced", 1, {0}, 0, "RunAnalysis.Done", "0", 0, true},
        {"layers", 0, {4}, 0, "RunAnalysis.Done", "1", 0, true},
    };
    for (const OutcomeCase& c : cases) {
        SCOPED_TRACE(c.what);
        Show(c.mode);
        runner.outputDir.clear();
        host.previews.clear();
        driver.script = {c.step};
        testsupport::LogLineCapture log;
        ScriptedPrompts prompts;
        if (c.box) prompts.Expect(Res(c.box));
        runner.RunAnalysis(c.mode);

        EXPECT_FALSE(pane.run.analysisRunning);
        const int wantResult = c.step.throwKind ? -2 : c.step.result;
        EXPECT_EQ(runner.lastResultCode, wantResult);
        ASSERT_EQ(host.firstPhases.size() > 0, true);
        EXPECT_EQ(host.firstPhases.back(), Res(c.mode == 0 ? 43176 : 43177));
        EXPECT_EQ(driver.modes.back(), c.mode);

        int found = 0;
        for (const std::string& rec : log.Tagged("[OP |")) {
            const testsupport::LogRecord r = ParseLogRecord(rec);
            if (r.act != c.opAct) continue;
            ++found;
            EXPECT_EQ(r.ok, c.opOk);
            if (c.opMessage) {
                EXPECT_EQ(r.msg, plat::WideToUtf8(Res(c.opMessage)));
            }
        }
        EXPECT_EQ(found, 1);
        EXPECT_EQ(log.Count({"Finalize.Exception"}), wantResult == -2 ? 1 : 0);
        if (c.step.throwKind == 2) {
            EXPECT_EQ(log.Count({"runtime_error: boom", "RunAnalysis.lambda"}), 1);
        }
        if (c.step.throwKind == 3) {
            EXPECT_EQ(log.Count({"RunAnalysis.lambda"}), 1);
        }

        ASSERT_EQ(host.previews.size(), c.preview ? 1u : 0u);
        if (c.preview) {
            const LayerPreviewRequest& r = host.previews[0];
            EXPECT_EQ(r.layerCount, c.step.result);
            EXPECT_EQ(pane.run.lastLayers, c.step.result);
            EXPECT_EQ(plat::ToPath(r.folder), Temp() / "");
            EXPECT_EQ(r.start.slotType, "main");
            EXPECT_TRUE(std::filesystem::exists(Temp() / "engraving_meta.json"));
        }
    }
}

TEST_F(Runner, ARunPastTheMachineDoesNotStart) {
    // A 5 km part with the default recipe: the estimate, worked out under
    // the box, refuses it in the operator's words before the driver runs
    // and before the old output is touched.
    Show(1);
    Part().shape = settingstest::Box(0, 0, 0, 5e6, 5e6, 2);
    testsupport::WriteBytes(Temp() / "layer_001.dxf", "0\nEOF\n");
    ScriptedPrompts prompts;
    prompts.Expect(L"3D成型未開始");
    testsupport::LogLineCapture log;
    runner.RunAnalysis(1);
    EXPECT_TRUE(driver.modes.empty());
    EXPECT_EQ(driver.estimates, 1);
    EXPECT_EQ(host.firstPhases.size(), 1u);
    EXPECT_FALSE(pane.run.analysisRunning);
    EXPECT_EQ(runner.lastResultCode, kAnalysisRefused);
    EXPECT_EQ(log.Count({"RunAnalysis.BudgetRefused"}), 1);
    EXPECT_EQ(log.Count({"RunAnalysis.Done"}), 0);
    EXPECT_TRUE(std::filesystem::exists(Temp() / "layer_001.dxf"));
    EXPECT_FALSE(runner.progress.EstimateReady());
    EXPECT_TRUE(host.previews.empty());
    ASSERT_EQ(prompts.shown.size(), 1u);
    EXPECT_NE(prompts.shown[0].text.find(L"5 km × 5 km"), std::wstring::npos)
        << plat::WideToUtf8(prompts.shown[0].text);
}

// A click asks for the part's box up to twice (the position question, then
// the bottom one) before the estimate refuses a part this size. A free-form
// face's tight box takes the kernel seconds, so the part is boxed once, when
// it comes into the scene (or at its first click), and every later question
// takes that box from the cache.
TEST_F(Runner, AClickTakesThePartsBoxFromTheCache) {
    struct Case {
        const char* what;
        TopoDS_Shape shape;
        bool added;   // came in as a new part (boxed then), else put into a part's node
        double lift;  // mm, moved up after it came in
        int questions;
        uint64_t firstBoxes, laterBoxes;  // tight boxes measured by each click
    };
    const Case cases[] = {
        // Its bottom 10 m under the table: the bottom question.
        {"slab as it came in", benchshapes::FreeFormSlab(1e5, 12), true, 0.0, 1, 0, 0},
        // The stored range is stale: the position question, then the bottom one.
        {"slab moved after it came in", benchshapes::FreeFormSlab(1e5, 12), true, 1000.0, 2, 0, 0},
        {"slab never boxed", benchshapes::FreeFormSlab(1e5, 12), false, 0.0, 2, 1, 0},
        {"sphere moved after it came in", BRepPrimAPI_MakeSphere(2.5e6).Shape(), true, 1000.0, 2, 0,
         0},
    };
    Recipe().slicing.zByLayer = true;  // the Z stage: the galvo's travel asks nothing
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int32_t id = part;
        if (c.added)
            id = Scene().AddPartNode(c.shape, L"Part", SceneColour{});
        else
            Part().shape = c.shape;
        gp_Trsf lift;
        lift.SetTranslation(gp_Vec(0, 0, c.lift));
        Scene().FindNode(id)->transform = lift;
        std::vector<plat::PromptRequest> shown;
        plat::SetPromptAnswerer([&shown](const plat::PromptRequest& q) {
            shown.push_back(q);
            return (q.flags & plat::MB_TYPEMASK) == plat::MB_OK ? plat::IDOK : plat::IDYES;
        });
        for (const bool first : {true, false}) {
            SCOPED_TRACE(first ? "first click" : "later click");
            shown.clear();
            const uint64_t before = TightShapeBoxesComputed();
            runner.Run3DForming(doc.get(), id);
            EXPECT_EQ(TightShapeBoxesComputed() - before, first ? c.firstBoxes : c.laterBoxes);
            EXPECT_EQ(runner.lastResultCode, kAnalysisRefused);
            const auto questions = std::count_if(shown.begin(), shown.end(), [](const auto& q) {
                return (q.flags & plat::MB_TYPEMASK) == plat::MB_YESNOCANCEL;
            });
            EXPECT_EQ(questions, first ? c.questions : 0);
        }
        plat::SetPromptAnswerer(nullptr);
        // The part now stands on the table at the box's height.
        const Bnd_Box world = PartBoundingBox(*Scene().FindNode(id));
        double x0, y0, z0, x1, y1, z1;
        world.Get(x0, y0, z0, x1, y1, z1);
        EXPECT_NEAR(z0, 0.0, 1e-6);
        EXPECT_NEAR(Scene().FindNode(id)->zTop, z1, 1e-6);
    }
}

TEST_F(Runner, TheEstimateIsWorkedOutUnderTheBox) {
    // The estimate is the task's first stage: while it is worked out the box
    // is up and says so, with no estimate yet; then it arrives, refuses the
    // run, or a Cancel meanwhile ends the task. Only a run that goes on
    // touches the old output.
    struct Case {
        const char* what;
        bool cancel;             // Cancel pressed while the estimate is worked out
        const wchar_t* refusal;  // the estimate's refusal; null: fits
        int wantResult;
        const char* record;  // the task's last OP record
    } cases[] = {
        {"arrives", false, nullptr, 2, "RunAnalysis.Done"},
        {"cancelled", true, nullptr, -4, "RunAnalysis.Cancelled"},
        {"refused", false, L"3D成型未開始：約 9,211 個分區／層", kAnalysisRefused,
         "RunAnalysis.BudgetRefused"},
        {"cancelled before a refusal", true, L"3D成型未開始", -4, "RunAnalysis.Cancelled"},
    };
    Show(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        driver.modes.clear();
        std::filesystem::remove(Temp() / "layer_002.dxf");
        testsupport::WriteBytes(Temp() / "layer_001.dxf", "0\nEOF\n");
        std::atomic<bool> release{false};
        driver.estimate = [&] {
            // Bounded by the host below, which releases it at its first look.
            for (int i = 0; i < 60000 && !release.load(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            GeomRunCheck check;
            check.summary = L"預估：2 層";
            check.seconds = 3.0;
            check.shares = {1.0, 0.5, 0.5, 2};
            if (c.refusal) check.refusal = c.refusal;
            return check;
        };
        std::vector<std::wstring> phases;
        bool readyBeforeRelease = true;
        host.during = [&](AnalysisProgress& p, std::atomic<bool>& cancel) {
            if (release.load()) return;
            const ProgressDisplay shown = PolledDisplay(p.Load());
            phases.push_back(shown.phase);
            EXPECT_TRUE(shown.busy);
            readyBeforeRelease = p.EstimateReady();
            if (c.cancel) cancel = true;  // what the box's Cancel does
            release = true;
        };
        driver.script = {{2}};
        ScriptedPrompts prompts;
        if (c.refusal && !c.cancel) prompts.Expect(c.refusal);
        testsupport::LogLineCapture log;
        runner.RunAnalysis(1);
        host.during = nullptr;

        ASSERT_EQ(phases.size(), 1u);
        EXPECT_EQ(phases[0], Res(46400));
        EXPECT_FALSE(readyBeforeRelease);
        EXPECT_EQ(runner.lastResultCode, c.wantResult);
        EXPECT_EQ(log.Count({c.record}), 1);
        const bool runs = c.wantResult > 0;
        EXPECT_EQ(driver.modes.size(), runs ? 1u : 0u);
        EXPECT_EQ(runner.progress.EstimateReady(), runs);
        if (runs) {
            EXPECT_EQ(runner.progress.estimate, L"預估：2 層");
            EXPECT_DOUBLE_EQ(runner.progress.estimateShares.setUpSeconds, 1.0);
        } else {
            // Nothing cleared, nothing written.
            EXPECT_TRUE(std::filesystem::exists(Temp() / "layer_001.dxf"));
            EXPECT_FALSE(std::filesystem::exists(Temp() / "layer_002.dxf"));
        }
        EXPECT_EQ(prompts.shown.size(), c.refusal && !c.cancel ? 1u : 0u);
        EXPECT_FALSE(pane.run.analysisRunning);
    }
    // A texture run has no estimate stage.
    driver.estimates = 0;
    Show(0);
    driver.script = {{1}};
    runner.RunAnalysis(0);
    EXPECT_EQ(driver.estimates, 0);
    EXPECT_EQ(runner.lastResultCode, 1);
}

TEST_F(Runner, EstimateReachesTheProgressBoxAndARefusalItsText) {
    Show(1);
    driver.script = {{-5, 0, false, L"3D成型在「第 2 層填充」時記憶體不足"}};
    ScriptedPrompts prompts;
    prompts.Expect(L"3D成型在「第 2 層填充」時記憶體不足");
    runner.RunAnalysis(1);
    EXPECT_EQ(runner.lastResultCode, kAnalysisRefused);
    EXPECT_EQ(runner.progress.estimate.rfind(L"預估：16 層", 0), 0u)
        << plat::WideToUtf8(runner.progress.estimate);
    EXPECT_GT(runner.progress.estimateSeconds, 0.0);
    EXPECT_TRUE(host.previews.empty());
}

// The next estimate is handed what the machine gave this runner's last
// ones (the real estimate reads it), aged to the next task's start.
TEST_F(Runner, TheNextEstimateCountsWhatTheMachineGaveTheLastOnes) {
    Show(1);
    driver.script = {{2}, {2}};
    runner.RunAnalysis(1);
    ASSERT_EQ(runner.lastResultCode, 2);
    EXPECT_TRUE(driver.recentSeen.empty());
    runner.RunAnalysis(1);
    ASSERT_EQ(runner.lastResultCode, 2);
    // The scripted run is too short to tell: the estimate's reading alone.
    ASSERT_EQ(driver.recentSeen.size(), 1u);
    EXPECT_GT(driver.recentSeen[0].processors, 0.0);
    EXPECT_GE(driver.recentSeen[0].ageSeconds, 0.0);
    EXPECT_LT(driver.recentSeen[0].ageSeconds, 60.0);
}

// What the runner keeps between runs: the readings of a task's outcome that
// were read (the estimate's as of the task's start, the run's as of its
// end), for a quarter hour, a few dozen at most, newest last.
TEST(GivenShares, KeptForAQuarterHour) {
    constexpr int64_t kMinute = 60 * 1000;
    std::vector<GivenShare> given;
    EngPaneAsyncOutcome outcome;
    outcome.estimateProcessors = 0.6;
    outcome.runProcessors = 0.4;
    NoteGivenShares(given, outcome, 0, 2 * kMinute);
    ASSERT_EQ(given.size(), 2u);
    // Nothing read (a refusal, a short run) and what is no number add nothing.
    outcome.estimateProcessors = 0.0;
    outcome.runProcessors = NAN;
    NoteGivenShares(given, outcome, 5 * kMinute, 5 * kMinute);
    EXPECT_EQ(given.size(), 2u);
    const std::vector<ShareReading> recent = RecentShares(given, 10 * kMinute);
    ASSERT_EQ(recent.size(), 2u);
    EXPECT_DOUBLE_EQ(recent[0].processors, 0.6);
    EXPECT_DOUBLE_EQ(recent[0].ageSeconds, 600.0);
    EXPECT_DOUBLE_EQ(recent[1].processors, 0.4);
    EXPECT_DOUBLE_EQ(recent[1].ageSeconds, 480.0);
    // Past a quarter hour they are forgotten; so is the estimate of a run
    // that lasted longer than that.
    outcome.estimateProcessors = 0.7;
    outcome.runProcessors = 0.3;
    NoteGivenShares(given, outcome, 16 * kMinute, 34 * kMinute);
    ASSERT_EQ(given.size(), 1u);
    EXPECT_DOUBLE_EQ(given[0].processors, 0.3);
    // A batch of many short parts keeps the newest few dozen.
    outcome.runProcessors = 0.0;
    for (int i = 0; i < 200; ++i) {
        outcome.estimateProcessors = 0.5 + i / 1000.0;
        NoteGivenShares(given, outcome, 34 * kMinute + i, 34 * kMinute + i);
    }
    EXPECT_LE(given.size(), 100u);
    EXPECT_GE(given.size(), 8u);
    EXPECT_DOUBLE_EQ(given.back().processors, 0.5 + 199 / 1000.0);
}

TEST_F(Runner, ARunIsEstimatedOnceAndRefusedByTheFiguresShown) {
    // The real estimate under the box, then the real driver on a machine
    // with less memory than the figures shown: handed the runner's
    // estimate, it refuses by those figures without working them out again;
    // handed nothing, it estimates itself.
    struct HandingDriver : settingstest::FakeDriver {
        bool hand = true;
        PartRunEstimate seen;
        int32_t RunGeomReport(SceneNode* node, const EngravingParams& params, DxfTextBuffer* dxf,
                              const EngraveProgressFn& fn, std::atomic<bool>* cancel,
                              std::wstring& refusal, const PartRunEstimate* made) override {
            if (made != nullptr) seen = *made;
            GeomCoreOptions options;
            options.memoryBytes = 1 << 20;
            options.checkDisk = false;
            options.refusal = &refusal;
            options.madeEstimate = hand ? made : nullptr;
            return RunGeomCoreWith(node, params, dxf, fn, cancel, nullptr, options);
        }
    };
    HandingDriver handing;
    runner.SetDriver(&handing);
    Show(1);
    Part().shape = settingstest::Box(0, 0, 0, 20, 20, 2);
    for (const bool hand : {true, false}) {
        SCOPED_TRACE(hand);
        handing.hand = hand;
        ScriptedPrompts prompts;
        prompts.Expect(L"3D成型未開始");
        const uint64_t before = PartRunEstimatesMade();
        runner.RunAnalysis(1);
        EXPECT_EQ(PartRunEstimatesMade() - before, hand ? 1u : 2u);
        EXPECT_EQ(runner.lastResultCode, kAnalysisRefused);
        ASSERT_EQ(prompts.shown.size(), 1u);
        EXPECT_EQ(runner.progress.estimate, RunEstimateSummary(handing.seen.estimate));
        if (hand) {
            RunLimits limits;
            limits.memoryBytes = 1 << 20;
            EXPECT_EQ(prompts.shown[0].text, RunEstimateRefusal(handing.seen.estimate, limits))
                << plat::WideToUtf8(prompts.shown[0].text);
        }
    }
    // A cancel raised before the estimate leaves no figures to hand over.
    const std::atomic<bool> cancel{true};
    const GeomRunCheck check = CheckGeomRun(Part(), EngravingParams{}, L"", &cancel);
    EXPECT_FALSE(check.made.has_value());
    EXPECT_TRUE(check.summary.empty());
    runner.SetDriver(&driver);
}

TEST_F(Runner, FailedOrCancelledRunKeepsThePreviousResult) {
    Show(1);
    driver.script = {{3}};
    runner.RunAnalysis(1);
    ASSERT_EQ(pane.run.lastLayers, 3);
    const std::wstring dir = runner.outputDir;
    for (settingstest::FakeStep step : {settingstest::FakeStep{-4}, settingstest::FakeStep{-1}}) {
        driver.script = {step};
        ScriptedPrompts prompts;
        if (step.result == -1) prompts.Expect(Res(43171));
        runner.RunAnalysis(1);
        EXPECT_EQ(pane.run.lastLayers, 3);
        EXPECT_EQ(runner.outputDir, dir);
    }
    EXPECT_EQ(host.previews.size(), 1u);
}

// A cancelled run takes nothing of its output's room with it: what it wrote
// before the cancel goes, as the next run would clear it. A finished run's
// output stays, so does a file of the operator's beside it, and so does the
// old output when the cancel comes before the run cleared it.
// A driver that writes the given files into the run's folder, reports its
// first layer, then runs until it is cancelled.
struct CancelledAfterWriting : settingstest::FakeDriver {
    std::vector<std::pair<std::string, std::string>> files;  // name, bytes
    explicit CancelledAfterWriting(std::vector<std::pair<std::string, std::string>> written)
        : files(std::move(written)) {}
    int32_t Partly(const EngravingParams& params, const EngraveProgressFn& progress,
                   std::atomic<bool>* cancel) {
        const std::filesystem::path folder = plat::ToPath(params.folder);
        for (const auto& [name, bytes] : files) testsupport::WriteBytes(folder / name, bytes);
        progress(1, 3, 1, 1, 40, 0, 0);
        while (!cancel->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return -4;
    }
    int32_t RunGeomReport(SceneNode*, const EngravingParams& params, DxfTextBuffer*,
                          const EngraveProgressFn& progress, std::atomic<bool>* cancel,
                          std::wstring&, const PartRunEstimate*) override {
        return Partly(params, progress, cancel);
    }
    int32_t RunTex(SceneNode*, const EngravingParams& params, DxfTextBuffer*, std::vector<uint8_t>&,
                   std::vector<float>&, const EngraveProgressFn& progress, std::wstring&,
                   std::atomic<bool>* cancel) override {
        return Partly(params, progress, cancel);
    }
};

TEST_F(Runner, ACancelledRunLeavesNothingOfItsOutput) {
    auto outputIn = [](const std::filesystem::path& dir) {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    const std::vector<std::string> finished = {"engraving_meta.json", "layer_001.dxf",
                                               "layer_002.dxf", "notes.txt"};
    for (int mode : {1, 0}) {
        SCOPED_TRACE(mode);
        Show(mode);
        TempWithOperatorsNotes();
        driver.script = {{2}};
        runner.RunAnalysis(mode);
        ASSERT_EQ(runner.lastResultCode, 2);
        EXPECT_EQ(outputIn(Temp()), finished) << "a finished run's output is kept";

        // Two layers' files, one of them still a spool.
        CancelledAfterWriting partly({{"layer_001_pass_1.dxf", std::string(4096, 'x')},
                                      {"layer_002_pass_1_region_001.spool.dxf", "x"}});
        runner.SetDriver(&partly);
        host.during = [](AnalysisProgress& p, std::atomic<bool>& cancel) {
            if (p.layer.load() >= 1) cancel = true;
        };
        runner.RunAnalysis(mode);
        host.during = nullptr;
        EXPECT_EQ(runner.lastResultCode, -4);
        EXPECT_EQ(partly.modes.size(), 0u);  // its own writing, not the fake's
        EXPECT_EQ(outputIn(Temp()), std::vector<std::string>{"notes.txt"})
            << "the cancelled run's files are gone, the operator's file stays";

        // Cancelled while it is estimated, before anything is cleared: the
        // finished run's output stays.
        if (mode == 1) {
            runner.SetDriver(&driver);
            driver.script = {{2}};
            runner.RunAnalysis(mode);
            ASSERT_EQ(outputIn(Temp()), finished);
            driver.estimate = [this] {
                runner.cancelFlag = true;
                return GeomRunCheck{};
            };
            driver.modes.clear();
            runner.RunAnalysis(mode);
            driver.estimate = nullptr;
            EXPECT_EQ(runner.lastResultCode, -4);
            EXPECT_TRUE(driver.modes.empty());
            EXPECT_EQ(outputIn(Temp()), finished);
        }
        runner.SetDriver(&driver);
    }
}

// A run whose files stop being written (a full disk) ends with the
// driver's words and what became of its files: what it wrote goes, spool
// files with it, as a cancelled run's does; the operator's file stays.
struct FailedAfterWriting : settingstest::FakeDriver {
    static constexpr const wchar_t* kText = L"3D成型：第 2 層 pass 1的 DXF 檔案寫入失敗";
    int32_t Partly(const EngravingParams& params, std::wstring& text) {
        const std::filesystem::path folder = plat::ToPath(params.folder);
        for (const char* name : {"layer_001_pass_1.dxf", "layer_002_pass_1_region_001.dxf",
                                 "layer_002_pass_1_region_002.dxf.spool.dxf"})
            testsupport::WriteBytes(folder / name, std::string(4096, 'x'));
        text = kText;
        return kGeomCoreFailed;
    }
    int32_t RunGeomReport(SceneNode*, const EngravingParams& params, DxfTextBuffer*,
                          const EngraveProgressFn&, std::atomic<bool>*, std::wstring& text,
                          const PartRunEstimate*) override {
        return Partly(params, text);
    }
    int32_t RunTex(SceneNode*, const EngravingParams& params, DxfTextBuffer*, std::vector<uint8_t>&,
                   std::vector<float>&, const EngraveProgressFn&, std::wstring& warning,
                   std::atomic<bool>*) override {
        return Partly(params, warning);
    }
};

TEST_F(Runner, AFailedRunLeavesNothingOfItsOutputAndSaysWhy) {
    for (int mode : {1, 0}) {
        SCOPED_TRACE(mode);
        Show(mode);
        TempWithOperatorsNotes();
        FailedAfterWriting failing;
        runner.SetDriver(&failing);
        ScriptedPrompts prompts;
        prompts.Expect(mode == 1 ? std::wstring(FailedAfterWriting::kText) + Res(46967)
                                 : Res(43170));
        runner.RunAnalysis(mode);
        runner.SetDriver(&driver);
        EXPECT_EQ(runner.lastResultCode, kGeomCoreFailed);
        EXPECT_TRUE(host.previews.empty());
        ASSERT_EQ(prompts.shown.size(), 1u);
        if (mode == 1) {
            EXPECT_EQ(prompts.shown[0].text, std::wstring(FailedAfterWriting::kText) + Res(46967));
        }
        std::vector<std::string> left;
        for (const auto& e : std::filesystem::directory_iterator(Temp()))
            left.push_back(e.path().filename().string());
        EXPECT_EQ(left, std::vector<std::string>{"notes.txt"});
    }
}

// A cancelled run's files take seconds to go when they are gigabytes: the
// box says so at once, then counts them from none to all, and the task ends
// only once they are gone. An earlier run's files left before the run
// without being counted.
TEST_F(Runner, TheBoxCountsACancelledRunsFilesAsTheyGo) {
    struct Writing : CancelledAfterWriting {
        AnalysisProgress* box = nullptr;
        // Each clearing's box phases: before its first report, then at each.
        std::vector<std::vector<std::wstring>> shown;
        std::vector<bool> runOver;  // the box's last reading of each clearing
        Writing()
            : CancelledAfterWriting({{"layer_001_pass_1.dxf", std::string(4096, 'x')},
                                     {"layer_002_pass_1_region_001.dxf", std::string(4096, 'x')},
                                     {"layer_003.dxf", std::string(4096, 'x')}}) {}
        bool ClearOutput(const std::wstring& folder, const ClearProgressFn& progress,
                         const std::atomic<bool>* cancel) override {
            shown.emplace_back(1, PolledDisplay(box->Load()).phase);
            const bool cleared = IAnalysisDriver::ClearOutput(
                folder,
                [&](int64_t done, int64_t total) {
                    if (progress) progress(done, total);
                    shown.back().push_back(PolledDisplay(box->Load()).phase);
                },
                cancel);
            runOver.push_back(PolledDisplay(box->Load()).runOver);
            return cleared;
        }
    };
    for (int mode : {1, 0}) {
        SCOPED_TRACE(mode);
        Show(mode);
        TempWithOperatorsNotes();
        for (const char* name : {"layer_008.dxf", "layer_009.dxf"})
            testsupport::WriteBytes(Temp() / name, "an earlier run's");
        Writing writing;
        writing.box = &runner.progress;
        runner.SetDriver(&writing);
        host.during = [](AnalysisProgress& p, std::atomic<bool>& cancel) {
            if (p.layer.load() >= 1) cancel = true;
        };
        runner.RunAnalysis(mode);
        host.during = nullptr;
        runner.SetDriver(&driver);
        EXPECT_EQ(runner.lastResultCode, -4);
        // An earlier run's files were set aside before the run, not counted
        // (ASingleRunsOldOutputIsDeletedBehindTheRun): the one clearing is
        // the cancelled run's.
        ASSERT_EQ(writing.shown.size(), 1u);
        EXPECT_EQ(writing.shown[0],
                  (std::vector<std::wstring>{Res(46900), Fmt(46901, 0, 3), Fmt(46901, 3, 3)}));
        EXPECT_EQ(writing.runOver, (std::vector<bool>{true}));
        EXPECT_TRUE(std::filesystem::exists(Temp() / "notes.txt"));
        EXPECT_FALSE(std::filesystem::exists(Temp() / "layer_003.dxf"));
        EXPECT_FALSE(std::filesystem::exists(Temp() / "layer_008.dxf"));
    }
}

TEST_F(Runner, CancelReachesTheDriver) {
    Show(1);
    driver.script = {{1, 0, true}};
    host.during = [](AnalysisProgress& p, std::atomic<bool>& cancel) {
        if (p.layer.load() >= 1) cancel = true;  // what the dialog's Cancel does
    };
    testsupport::LogLineCapture log;
    runner.RunAnalysis(1);
    EXPECT_EQ(runner.lastResultCode, -4);
    EXPECT_EQ(log.Count({"RunAnalysis.Cancelled", "ok=1"}), 1);
    EXPECT_TRUE(host.previews.empty());
    // The next run starts with the flag down.
    driver.script = {{2}};
    runner.RunAnalysis(1);
    EXPECT_EQ(runner.lastResultCode, 2);
}

TEST_F(Runner, WarningIsShownAfterSuccess) {
    Show(0);
    driver.script = {{2, 0, false, L"some layers are empty"}};
    ScriptedPrompts prompts;
    prompts.Expect(L"some layers are empty");
    runner.RunAnalysis(0);
    EXPECT_EQ(host.previews.size(), 1u);
}

TEST_F(Runner, PolishZOfTheOutcome) {
    struct Case {
        int zMode;
        bool zByLayer, enabled;
        int passes, result;
        double wantZ;
        int wantPasses;
    } cases[] = {
        {1, true, true, 2, 4, 1.25, 2},           // fixed Z
        {0, true, true, 2, 4, 2.0 - 0.5 * 4, 2},  // below the last layer
        {0, false, true, 2, 4, 0.0, 2},          {1, true, false, 2, 4, 0.0, 0},  // polish off
        {1, true, true, 0, 4, 0.0, 0},                                            // no passes
        {1, true, true, 2, 0, 0.0, 0},  // nothing produced
    };
    for (const Case& c : cases) {
        AnalysisTask t;
        t.params.polishEnabled = c.enabled;
        t.params.polishPasses = c.passes;
        t.params.polishZModeInt = c.zMode;
        t.params.polishZ = 1.25;
        t.params.zByLayer = c.zByLayer;
        t.params.zTop = 2.0;
        t.params.layerH = 0.5f;
        t.params.hatchCount = 3;
        t.params.dotEnabled = true;
        t.params.dotLayers = 5;
        t.params.folder = plat::FromPath(Temp());
        t.mode = 1;
        AnalysisProgress progress;
        std::atomic<bool> cancel{false};
        t.progress = &progress;
        t.cancel = &cancel;
        t.outcome = std::make_shared<EngPaneAsyncOutcome>();
        t.driver = &driver;
        driver.script = {{c.result}};
        auto outcome = t.outcome;
        EXPECT_EQ(AnalysisTaskBody(std::move(t)), c.result);
        EXPECT_DOUBLE_EQ(outcome->polishZFinal, c.wantZ);
        EXPECT_EQ(outcome->polishPasses, c.wantPasses);
        EXPECT_EQ(outcome->passesPerLayer, 3);
        EXPECT_EQ(outcome->dotLayers, 5);
    }
}

TEST_F(Runner, MetaOfAnotherDocumentAsks) {
    Show(1);
    SourceIdentity now = BuildSourceIdentity(*doc->Scene(), doc->GetPathName(), doc->GetTitle());
    struct Case {
        const char* what;
        std::string geom, pathNorm, nowPath;
        int nodes;
        std::string name;
        int answer;  // 0: not asked
        bool opens;
    } cases[] = {
        {"same geometry, no paths", now.geom_hash, "", "", now.node_count, "A", 0, true},
        {"other geometry", "ffffffffffffffff", "", "", now.node_count, "A", plat::IDNO, false},
        {"other node count", now.geom_hash, "", "", now.node_count + 1, "", plat::IDYES, true},
        {"other path", now.geom_hash, "/x/a.vvz", "/x/b.vvz", now.node_count, "A", plat::IDNO,
         false},
        {"same path", now.geom_hash, "/x/a.vvz", "/x/a.vvz", now.node_count, "A", 0, true},
    };
    host.active = doc.get();
    runner.outputDir = plat::FromPath(Temp()) + L"/";
    runner.lastPassCount = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host.previews.clear();
        pane.run.lastLayers = 2;
        SourceIdentity meta;
        meta.kind = "native";
        meta.geom_hash = c.geom;
        meta.doc_path_norm = c.pathNorm;
        meta.display_name = c.name;
        meta.node_count = c.nodes;
        settingstest::FakeDriver::WriteMeta(Temp(), meta);
        // The open document's path decides the current doc_path_norm.
        doc->SetPathName(plat::Utf8ToWide(c.nowPath), false);
        const SourceIdentity cur =
            BuildSourceIdentity(*doc->Scene(), doc->GetPathName(), doc->GetTitle());
        if (!c.nowPath.empty()) {
            meta.doc_path_norm = c.pathNorm == c.nowPath ? cur.doc_path_norm : c.pathNorm;
            settingstest::FakeDriver::WriteMeta(Temp(), meta);
        }
        ScriptedPrompts prompts;
        if (c.answer) {
            const std::wstring shown = c.name.empty() ? Res(45086) : plat::Utf8ToWide(c.name);
            prompts.Expect(Fmt(45087, shown.c_str()), c.answer);
        }
        runner.OpenAnalysisPreview();
        EXPECT_EQ(host.previews.size(), c.opens ? 1u : 0u);
        if (c.answer) {
            ASSERT_EQ(prompts.shown.size(), 1u);
            EXPECT_EQ(prompts.shown[0].flags,
                      plat::MB_YESNO | plat::MB_ICONWARNING | plat::MB_DEFBUTTON2);
        }
    }
}

TEST_F(Runner, RunOptionsAndCleanLayers) {
    runner.outputDir = plat::FromPath(Temp()) + L"/";
    pane.run.lastLayers = 10;
    runner.lastDotLayers = 2;
    runner.lastPassCount = 3;
    runner.lastPolishPasses = 2;
    runner.lastPolishZ = -1.5;
    PlanParams& p = runner.previewPlan;
    p.cleanEnabled = true;
    p.cleanInterval = 4;
    p.cleanLastLayer = true;
    p.cleanZOffset = 0.2;
    p.strCleanPenNo = "7,8";
    p.strFinishPenNo = "9";
    // Clean layers 4, 8 and the last (10); 8 has no file.
    for (int i : {4, 10, 3})
        testsupport::WriteBytes(Temp() / plat::FormatWin(L"layer_%03d_clean_region_001.dxf", i),
                                "x");

    struct Case {
        std::string mainPens;
        int finishMode;
        int wantPen;
        bool polish;
    } cases[] = {
        {"300", 1, 256, true}, {"0", 0, 1, false}, {"", 1, 1, true}, {"12 13", 2, 12, false}};
    for (const Case& c : cases) {
        host.previews.clear();
        p.strMainPenNo = c.mainPens;
        p.finishMode = c.finishMode;
        runner.OpenAnalysisPreview();
        ASSERT_EQ(host.previews.size(), 1u);
        const LayerPreviewRequest& r = host.previews[0];
        EXPECT_EQ(r.layerCount, 12);
        EXPECT_EQ(r.passCount, 3);
        EXPECT_EQ(r.totalLayers, 10);
        EXPECT_EQ(r.mainPen, c.wantPen) << c.mainPens;
        EXPECT_EQ(r.cleanLayers, (std::vector<int32_t>{4, 10}));
        EXPECT_EQ(r.cleanPen, 7);
        EXPECT_DOUBLE_EQ(r.cleanZOffset, 0.2);
        EXPECT_EQ(r.finishPen, 9);
        EXPECT_EQ(r.polish, c.polish);
        if (c.polish) {
            EXPECT_EQ(r.polishPasses, 2);
            EXPECT_DOUBLE_EQ(r.polishZ, -1.5);
            EXPECT_EQ(r.polishPen, 9);
        }
    }
    // No analysis: nothing; no folder: 43159.
    host.previews.clear();
    pane.run.lastLayers = -1;
    runner.OpenAnalysisPreview();
    pane.run.lastLayers = 1;
    runner.outputDir.clear();
    {
        ScriptedPrompts prompts;
        prompts.Expect(Res(43159));
        runner.OpenAnalysisPreview();
    }
    EXPECT_TRUE(host.previews.empty());
}

TEST_F(Runner, ASecondRunWhileOneRunsDoesNothing) {
    Show(1);
    int nested = 0;
    host.onOpen = [&] {
        EXPECT_TRUE(pane.run.analysisRunning);
        runner.RunAnalysis(1);
        runner.Run3DForming(doc.get(), part);
        runner.RunTextureAnalysis(doc.get(), part);
        runner.RunPartsBatch({part, part}, doc.get());
        ++nested;
    };
    runner.RunAnalysis(1);
    EXPECT_EQ(nested, 1);
    EXPECT_EQ(driver.seen.size(), 1u);
}

TEST_F(Runner, RefusedCollectionLeavesTheStateAlone) {
    Show(0);
    driver.script = {{2}};
    runner.RunAnalysis(0);
    ASSERT_EQ(pane.run.lastLayers, 2);
    testsupport::WriteBytes(Temp() / "layer_001.dxf", "kept");
    profile.Set(L"GalvoSpec", L"GalvoRangeZMin", L"-0.7");  // texture run goes below the travel
    testsupport::LogLineCapture log;
    ScriptedPrompts prompts;
    prompts.Expect(plat::FormatWin(Res(43328).c_str(), -0.8, 2.0, -0.7, 5.0));
    runner.RunAnalysis(0);
    EXPECT_EQ(driver.seen.size(), 1u);
    EXPECT_FALSE(pane.run.analysisRunning);
    EXPECT_EQ(pane.run.lastLayers, 2);
    EXPECT_EQ(testsupport::ReadBytes(Temp() / "layer_001.dxf"), "kept");
    // The refusal explained itself: no second, unrelated failure line.
    EXPECT_EQ(log.Count({"GalvoZAbsRefuse", "ok=0"}), 1);
    EXPECT_EQ(log.Count({"RunAnalysis.CollectParams"}), 0);
    // A declined memory precheck stops the same way.
    profile.Set(L"GalvoSpec", L"GalvoRangeZMin", L"-5");
    driver.memOk = false;
    runner.RunAnalysis(0);
    EXPECT_EQ(driver.seen.size(), 1u);
    EXPECT_EQ(log.Count({"RunAnalysis.MemPrecheck", "ok=0"}), 1);
}

TEST_F(Runner, RunCommandsWithoutANode) {
    ScriptedPrompts prompts;
    prompts.Expect(Res(43157));
    prompts.Expect(Res(43158));
    prompts.Expect(Res(43160));
    runner.RunTextureAnalysis(doc.get(), 9999);
    runner.Run3DForming(nullptr, part);
    pane.ClearSelection();
    runner.RunAnalysis(1);
    EXPECT_TRUE(driver.seen.empty());
}

TEST_F(Runner, RecordCarriesTheSourceAndFingerprint) {
    driver.script = {{1}};
    runner.Run3DForming(doc.get(), part);
    ASSERT_EQ(driver.seen.size(), 1u);
    const EngravingParams& p = driver.seen[0];
    EXPECT_EQ(pane.sliceMode, 1);
    EXPECT_FALSE(p.source.geom_hash.empty());
    EXPECT_EQ(p.source.params_hash, p.MakeKey());
}

// 1090 layer files and 10 polish files, a part folder with a sub-folder and
// one without.
void MakeClearFixture(const std::filesystem::path& dir) {
    for (int i = 1; i <= 1090; ++i)
        testsupport::WriteBytes(dir / plat::FormatWin(L"layer_%04d.dxf", i), "x");
    std::filesystem::rename(dir / "layer_0001.dxf", dir / "LAYER_001.DXF");
    for (int i = 1; i <= 10; ++i)
        testsupport::WriteBytes(dir / plat::FormatWin(L"polish_%02d.dxf", i), "x");
    for (const char* f : {"engraving_meta.json", "mfg_resume.json", "parts_manifest.json",
                          "parts_progress.json", "notes.txt"})
        testsupport::WriteBytes(dir / f, "x");
    testsupport::WriteBytes(dir / "part_001" / "layer_001.dxf", "x");
    testsupport::WriteBytes(dir / "part_001" / "sub" / "keep.txt", "x");
    testsupport::WriteBytes(dir / "part_002" / "engraving_meta.json", "x");
}

std::vector<std::string> FolderTree(const std::filesystem::path& dir) {
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
        left.push_back(std::filesystem::relative(e.path(), dir).string());
    std::sort(left.begin(), left.end());
    return left;
}

// Every file to delete is counted before the first goes, the part folders'
// files with the others, so 100 % comes only when all are gone; each folder
// is listed once. The count moves after the first few files (files just
// written can be slow to go), the blocks doubling from there.
TEST(ClearOutputFolder, DeletesInBlocksWithProgress) {
    testsupport::TempDir tmp;
    for (int threads : {1, 8}) {
        SCOPED_TRACE(threads);
        const std::filesystem::path dir = tmp.path() / std::to_string(threads);
        MakeClearFixture(dir);
        omp_set_num_threads(threads);
        std::vector<std::pair<int64_t, int64_t>> calls;
        ClearOutputStats stats;
        EXPECT_TRUE(ClearOutputFolder(
            plat::FromPath(dir) + L"/",
            [&](int64_t done, int64_t total) { calls.emplace_back(done, total); }, nullptr,
            &stats));
        omp_set_num_threads(omp_get_num_procs());
        EXPECT_EQ(calls, (std::vector<std::pair<int64_t, int64_t>>{{0, 1102},
                                                                   {8, 1102},
                                                                   {24, 1102},
                                                                   {56, 1102},
                                                                   {120, 1102},
                                                                   {248, 1102},
                                                                   {504, 1102},
                                                                   {1016, 1102},
                                                                   {1102, 1102}}));
        EXPECT_EQ(FolderTree(dir),
                  (std::vector<std::string>{"notes.txt", "part_001", "part_001/sub",
                                            "part_001/sub/keep.txt"}));
        // The folder and the two part folders, each once; every entry read once.
        EXPECT_EQ(stats.folderListings, 3);
        EXPECT_EQ(stats.entriesExamined, 1100 + 1 + 2 + 2 + 1);
        EXPECT_EQ(stats.filesRemoved, 1102);
    }
    // An empty list makes no progress call.
    int calls = 0;
    EXPECT_TRUE(
        ClearOutputFolder(plat::FromPath(tmp.path()) + L"/", [&](int64_t, int64_t) { ++calls; }));
    EXPECT_EQ(calls, 0);
}

// Large files go in blocks of a bounded size, so the count moves while a
// run's few big layer files go rather than only at the end; a file larger
// than the bound is a block of its own. Sparse files: the sizes take no disk.
TEST(ClearOutputFolder, LargeFilesGoInSmallerBlocks) {
    const struct {
        int files;
        uintmax_t bytes;  // each
        std::vector<std::pair<int64_t, int64_t>> calls;
    } cases[] = {
        {10, uintmax_t{100} << 20, {{0, 10}, {3, 10}, {6, 10}, {9, 10}, {10, 10}}},
        {3, uintmax_t{1} << 30, {{0, 3}, {1, 3}, {2, 3}, {3, 3}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.files);
        testsupport::TempDir tmp;
        for (int i = 1; i <= c.files; ++i) {
            const std::filesystem::path file =
                tmp.path() / plat::FormatWin(L"layer_%03d_pass_1.dxf", i);
            testsupport::WriteBytes(file, "x");
            std::filesystem::resize_file(file, c.bytes);
        }
        std::vector<std::pair<int64_t, int64_t>> calls;
        EXPECT_TRUE(ClearOutputFolder(
            plat::FromPath(tmp.path()) + L"/",
            [&](int64_t done, int64_t total) { calls.emplace_back(done, total); }));
        EXPECT_EQ(calls, c.calls);
        EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
    }
}

// What the clearing holds for each file it lists, read when it first gives
// the count (everything listed, nothing deleted yet): a run leaves millions
// of region files, and held as paths (about 520 bytes each) two million of
// them took the program past its limit on their own.
TEST(ClearOutputFolder, HoldsLittleForEachFileItLists) {
    testsupport::TempDir tmp;
    const std::filesystem::path dir = tmp.path() / "output of the third part";
    const std::filesystem::path part = dir / "part_001";
    std::filesystem::create_directories(part);
    constexpr int kFiles = 20000;
    for (int i = 1; i <= kFiles; ++i)
        std::ofstream((i % 2 == 0 ? dir : part) /
                      plat::CFormat("layer_%03d_pass_1_region_%06d.dxf", i % 16 + 1, i));
    const auto inUse = [] {
        const struct mallinfo2 m = mallinfo2();
        return static_cast<double>(m.uordblks + m.hblkhd);
    };
    const double before = inUse();
    double listed = -1.0;
    EXPECT_TRUE(ClearOutputFolder(plat::FromPath(dir) + L"/", [&](int64_t done, int64_t total) {
        if (done != 0) return;
        EXPECT_EQ(total, kFiles);
        listed = inUse() - before;
    }));
    EXPECT_GE(listed, 0.0);
    EXPECT_LT(listed / kFiles, 120.0) << listed / kFiles << " bytes a file";
    EXPECT_TRUE(std::filesystem::is_empty(dir));
}

// A run cancelled after it made and freed many small blocks (a layer's
// names, texts, records) hands them back to the system when its task ends,
// though a block it took last still pins its thread's pool: the program
// stood at 556 MB after a run cancelled in its seventh layer where it had
// stood at 200 MB before it.
TEST_F(Runner, ACancelledRunLeavesWhatItFreedToTheSystem) {
    struct ManyBlocksDriver : settingstest::FakeDriver {
        std::string keptLast;
        int32_t RunGeomReport(SceneNode*, const EngravingParams&, DxfTextBuffer*,
                              const EngraveProgressFn&, std::atomic<bool>* cancel, std::wstring&,
                              const PartRunEstimate*) override {
            std::vector<std::string> names(1000000);
            for (size_t i = 0; i < names.size(); ++i)
                names[i] = plat::CFormat("/a/folder/layer_%03d_pass_1_region_%06zu.dxf.and.more",
                                         static_cast<int>(i % 16), i);
            keptLast.assign(200, 'x');
            *cancel = true;
            return -4;
        }
    };
    const auto resident = [] { return ResidentBytes() / (1024.0 * 1024.0); };
    ManyBlocksDriver driver;
    AnalysisProgress progress;
    std::atomic<bool> cancel{false};
    AnalysisTask t;
    t.mode = 1;
    t.progress = &progress;
    t.cancel = &cancel;
    t.outcome = std::make_shared<EngPaneAsyncOutcome>();
    t.driver = &driver;
    const double before = resident();
    // On a thread of its own, as the program runs it.
    int result = 0;
    std::thread task([&] { result = AnalysisTaskBody(std::move(t)); });
    task.join();
    EXPECT_EQ(result, -4);
    EXPECT_EQ(driver.keptLast.size(), 200u);
    EXPECT_LT(resident() - before, 32.0) << before << " MB before";
}

// A link named like a part folder may lead anywhere: the files it leads to
// are the operator's and stay, as does the link.
TEST(ClearOutputFolder, APartFolderLinkIsNotFollowed) {
    testsupport::TempDir tmp;
    const std::filesystem::path dir = tmp.path() / "out";
    const std::filesystem::path elsewhere = tmp.path() / "elsewhere";
    testsupport::WriteBytes(elsewhere / "drawing.dxf", "x");
    testsupport::WriteBytes(dir / "layer_001.dxf", "x");
    std::filesystem::create_directory_symlink(elsewhere, dir / "part_009");
    EXPECT_TRUE(ClearOutputFolder(plat::FromPath(dir) + L"/", {}));
    EXPECT_TRUE(std::filesystem::exists(elsewhere / "drawing.dxf"));
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "part_009"));
    EXPECT_FALSE(std::filesystem::exists(dir / "layer_001.dxf"));
}

// A cancel stops the deletion at the next block and leaves the rest; the
// records are gone first, so no record speaks for the files left.
TEST(ClearOutputFolder, CancelStopsBetweenBlocks) {
    testsupport::TempDir tmp;
    MakeClearFixture(tmp.path());
    std::atomic<bool> cancel{false};
    std::vector<int64_t> done;
    ClearOutputStats stats;
    EXPECT_FALSE(ClearOutputFolder(
        plat::FromPath(tmp.path()) + L"/",
        [&](int64_t d, int64_t) {
            done.push_back(d);
            if (d >= 100) cancel = true;
        },
        &cancel, &stats));
    EXPECT_EQ(done, (std::vector<int64_t>{0, 8, 24, 56, 120}));
    EXPECT_EQ(stats.filesRemoved, 120);
    const std::vector<std::string> left = FolderTree(tmp.path());
    EXPECT_EQ(left.size(), 1102u - 120u + 1u /*notes*/ + 3u /*part folders, sub*/ + 1u /*keep*/);
    for (const char* record :
         {"engraving_meta.json", "mfg_resume.json", "parts_manifest.json", "parts_progress.json"})
        EXPECT_FALSE(std::filesystem::exists(tmp.path() / record)) << record;
    EXPECT_TRUE(std::filesystem::exists(tmp.path() / "notes.txt"));
}

// The task: a cancel during the clearing ends it as cancelled before the
// driver runs; after the clearing the box shows the set-up, not the
// clearing at 100 %.
TEST_F(Runner, TaskClearingTakesCancelAndHandsOverToTheSetUp) {
    struct SeeingDriver : settingstest::FakeDriver {
        AnalysisProgress* progress = nullptr;
        std::vector<std::wstring> phases;
        int32_t RunGeomReport(SceneNode* node, const EngravingParams& params, DxfTextBuffer* dxf,
                              const EngraveProgressFn& fn, std::atomic<bool>* cancel,
                              std::wstring& refusal, const PartRunEstimate* made) override {
            phases.push_back(PolledDisplay(progress->Load()).phase);
            return FakeDriver::RunGeomReport(node, params, dxf, fn, cancel, refusal, made);
        }
    };
    for (bool cancelled : {true, false}) {
        SCOPED_TRACE(cancelled);
        testsupport::TempDir tmp;
        MakeClearFixture(tmp.path());
        SeeingDriver seeing;
        AnalysisProgress progress;
        seeing.progress = &progress;
        std::atomic<bool> cancel{cancelled};
        AnalysisTask t;
        t.params.folder = plat::FromPath(tmp.path()) + L"/";
        t.mode = 1;
        t.progress = &progress;
        t.cancel = &cancel;
        t.outcome = std::make_shared<EngPaneAsyncOutcome>();
        t.driver = &seeing;
        t.clearFolder = true;
        t.folderToClear = t.params.folder;
        auto outcome = t.outcome;
        EXPECT_EQ(AnalysisTaskBody(std::move(t)), cancelled ? -4 : 1);
        EXPECT_EQ(outcome->result, cancelled ? -4 : 1);
        if (cancelled) {
            EXPECT_TRUE(seeing.phases.empty());
            EXPECT_TRUE(std::filesystem::exists(tmp.path() / "layer_0002.dxf"));
        } else {
            EXPECT_EQ(seeing.phases, std::vector<std::wstring>{LoadResString(45070)});
        }
    }
}

// The free space judged before a run counts what the clearing of the old
// output gives back: re-running a large job into its own folder is not
// refused on space the clearing frees. Only files the clearing really
// removes count: a link, or a file with another name, frees nothing. A
// refusal names the space it judged and the share the clearing gives.
TEST_F(Runner, TheSpaceTheClearingFreesCountsForTheRun) {
    Show(1);
    Part().shape = settingstest::Box(0, 0, 0, 4, 4, 2);
    // The run's output as estimated, from a first run with the disk's own space.
    driver.script = {{1}};
    runner.RunAnalysis(1);
    ASSERT_EQ(driver.seen.size(), 1u);
    const GeomRunCheck first = CheckGeomRun(Part(), driver.seen[0], OutputSpace{}, nullptr);
    ASSERT_TRUE(first.made.has_value());
    const double output = first.made->estimate.outputBytes;
    ASSERT_GT(output, 1024.0 * 1024.0);                   // a block's rounding is small beside it
    ASSERT_LT(output, 64.0 * 1024.0 * 1024.0);            // the fixture writes about this much
    const uint64_t free = static_cast<uint64_t>(output);  // 90 % of it is short of the output

    testsupport::TempDir elsewhere;
    struct Case {
        const char* what;
        double oldShare;  // the old output's size, of the run's
        bool linked;      // the old output is a link and a second name of files kept elsewhere
        bool runs;
    } cases[] = {
        {"the clearing frees enough", 0.5, false, true},
        {"the clearing frees too little", 0.05, false, false},
        {"links free nothing", 0.5, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EmptyTemp();
        const std::string bytes(static_cast<size_t>(c.oldShare * output), 'x');
        if (c.linked) {
            testsupport::WriteBytes(elsewhere.path() / "kept.dxf", bytes);
            testsupport::WriteBytes(elsewhere.path() / "pointed.dxf", bytes);
            std::filesystem::create_hard_link(elsewhere.path() / "kept.dxf",
                                              Temp() / "layer_001.dxf");
            std::filesystem::create_symlink(elsewhere.path() / "pointed.dxf",
                                            Temp() / "layer_002.dxf");
        } else {
            testsupport::WriteBytes(Temp() / "layer_001.dxf", bytes);
        }
        const uint64_t cleared = ClearOutputFreedBytes(GetTempOutputDir(), GetTempOutputDir());
        EXPECT_EQ(cleared == 0, c.linked);
        if (!c.linked) {
            EXPECT_GE(cleared, bytes.size());
        }

        driver.freeBytes = free;
        driver.modes.clear();
        driver.script = {{1}};
        ScriptedPrompts prompts;
        if (!c.runs) prompts.Expect(L"3D成型未開始");
        runner.RunAnalysis(1);
        EXPECT_EQ(driver.clearedSeen, cleared);
        EXPECT_EQ(driver.modes.size(), c.runs ? 1u : 0u);
        EXPECT_EQ(runner.lastResultCode, c.runs ? 1 : kAnalysisRefused);
        if (c.runs) {
            // The old output went; the run wrote its own.
            EXPECT_LT(std::filesystem::file_size(Temp() / "layer_001.dxf"), bytes.size());
            continue;
        }
        ASSERT_EQ(prompts.shown.size(), 1u);
        const std::wstring& text = prompts.shown[0].text;
        const std::wstring room =
            cleared > 0 ? Fmt(46550, FormatBytes(0.9 * static_cast<double>(free + cleared)).c_str(),
                              FormatBytes(static_cast<double>(cleared)).c_str())
                        : Fmt(45942, FormatBytes(0.9 * static_cast<double>(free)).c_str());
        EXPECT_NE(text.find(room), std::wstring::npos) << plat::WideToUtf8(text);
        // Nothing cleared: the old output and what its links lead to stay.
        EXPECT_TRUE(std::filesystem::exists(Temp() / "layer_001.dxf"));
        if (c.linked) {
            EXPECT_TRUE(std::filesystem::is_symlink(Temp() / "layer_002.dxf"));
            EXPECT_EQ(std::filesystem::file_size(elsewhere.path() / "pointed.dxf"), bytes.size());
        }
    }
    driver.freeBytes.reset();
}

// A single run's old output leaves the output folder before the set-up
// without the set-up waiting for its files to be deleted (the 17,000 files
// of 15 GB a run had just written took 23 s to delete, all of it before the
// next run's set-up): they are moved beside the folder and deleted behind
// the run, not cleared file by file. What the clearing keeps stays; once
// the deletion is over nothing of the old output is left beside the
// folder. A batch's clearing is still counted file by file.
TEST_F(Runner, ASingleRunsOldOutputIsDeletedBehindTheRun) {
    struct Watching : settingstest::FakeDriver {
        int clearedBeforeTheRun = 0;
        bool ran = false;
        std::vector<std::string> atTheRun;
        std::filesystem::path folder;
        bool ClearOutput(const std::wstring& f, const ClearProgressFn& progress,
                         const std::atomic<bool>* cancel) override {
            if (!ran) ++clearedBeforeTheRun;
            return IAnalysisDriver::ClearOutput(f, progress, cancel);
        }
        int32_t RunGeomReport(SceneNode* node, const EngravingParams& params, DxfTextBuffer* dxf,
                              const EngraveProgressFn& fn, std::atomic<bool>* cancel,
                              std::wstring& refusal, const PartRunEstimate* made) override {
            ran = true;
            atTheRun = FolderTree(folder);
            return FakeDriver::RunGeomReport(node, params, dxf, fn, cancel, refusal, made);
        }
    };
    Show(1);
    std::filesystem::remove_all(Temp());
    std::filesystem::create_directories(Temp());
    MakeClearFixture(Temp());
    Watching watching;
    watching.folder = Temp();
    watching.script = {{1}};
    runner.SetDriver(&watching);
    runner.RunAnalysis(1);
    runner.SetDriver(&driver);
    EXPECT_EQ(runner.lastResultCode, 1);
    EXPECT_EQ(watching.clearedBeforeTheRun, 0);
    EXPECT_EQ(watching.atTheRun, (std::vector<std::string>{"notes.txt", "part_001", "part_001/sub",
                                                           "part_001/sub/keep.txt"}));
    AwaitOutputsSetAside();
    for (const auto& e : std::filesystem::directory_iterator(Temp().parent_path()))
        EXPECT_EQ(e.path().filename().string().find(".superseded"), std::string::npos) << e.path();
}

// A program that ended while its old output was still being deleted left
// that output beside the folder: the next run sweeps it, but never one a
// running program (this one, or another) is deleting.
TEST_F(Runner, OldOutputAProgramLeftBehindGoesWithTheNextRun) {
    Show(1);
    EmptyTemp();
    MakeClearFixture(Temp());
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ASSERT_GT(child, 0);
    ::waitpid(child, nullptr, 0);  // a process that is gone
    const std::string prefix = "." + Temp().filename().string() + ".superseded-";
    const std::filesystem::path beside = Temp().parent_path();
    const struct {
        long long pid;
        bool swept;
    } asides[] = {{child, true}, {::getpid(), false}, {1, false}};
    for (const auto& a : asides)
        testsupport::WriteBytes(beside / (prefix + std::to_string(a.pid) + "-7") / "layer_001.dxf",
                                "old");
    driver.script = {{1}};
    runner.RunAnalysis(1);
    EXPECT_EQ(runner.lastResultCode, 1);
    AwaitOutputsSetAside();
    for (const auto& a : asides) {
        const std::filesystem::path aside = beside / (prefix + std::to_string(a.pid) + "-7");
        EXPECT_EQ(std::filesystem::exists(aside), !a.swept) << aside;
        std::filesystem::remove_all(aside);
    }
}

// What the clearing frees is counted on the output's own disk, and a
// folder with nothing of the old output frees nothing.
TEST(ClearOutputFreedBytes, CountsOnlyWhatTheClearingRemoves) {
    testsupport::TempDir tmp;
    const std::filesystem::path dir = tmp.path() / "out";
    const std::string kib(4096, 'x');
    testsupport::WriteBytes(dir / "layer_001.dxf", kib);
    testsupport::WriteBytes(dir / "engraving_meta.json", kib);
    testsupport::WriteBytes(dir / "part_001" / "layer_001.dxf", kib);
    testsupport::WriteBytes(dir / "notes.txt", kib + kib);                // the operator's
    testsupport::WriteBytes(dir / "part_001" / "sub" / "keep.txt", kib);  // not cleared
    const std::wstring folder = plat::FromPath(dir) + L"/";
    const uint64_t freed = ClearOutputFreedBytes(folder, folder);
    EXPECT_GE(freed, 3u * 4096u);
    EXPECT_LT(freed, 5u * 4096u);
    // The output going elsewhere on the same disk: the same; a folder not
    // there yet is judged by its nearest parent.
    EXPECT_EQ(ClearOutputFreedBytes(folder, plat::FromPath(tmp.path() / "new" / "deeper")), freed);
    EXPECT_EQ(ClearOutputFreedBytes(plat::FromPath(tmp.path() / "none") + L"/", folder), 0u);
    // Once cleared, nothing is left to free.
    std::filesystem::remove(dir / "notes.txt");
    EXPECT_TRUE(ClearOutputFolder(folder, {}));
    EXPECT_EQ(ClearOutputFreedBytes(folder, folder), 0u);
}

// A run started while the mesh work of a run cancelled a moment ago still
// ends waits for it with a word in the box, so the memory that work gives
// back is not judged as the new run's; a Cancel ends the wait.
TEST_F(Runner, ARunWaitsForTheMeshACancelledRunLeft) {
    Show(1);
    for (const bool cancelWaiting : {false, true}) {
        SCOPED_TRACE(cancelWaiting);
        auto release = std::make_shared<std::atomic<bool>>(false);
        auto ended = std::make_shared<std::atomic<bool>>(false);
        // Bounded: the host below releases it at its first look at the wait.
        LeaveSetUpJob(std::thread([release, ended] {
                          for (int i = 0; i < 60000 && !release->load(); ++i)
                              std::this_thread::sleep_for(std::chrono::milliseconds(1));
                          ended->store(true);
                      }),
                      ended);
        ASSERT_TRUE(SetUpJobsLeftRunning());
        bool estimatedAfterTheJob = false;
        driver.estimates = 0;
        driver.estimate = [&] {
            estimatedAfterTheJob = ended->load();
            GeomRunCheck check;
            check.summary = L"預估：2 層";
            return check;
        };
        bool sawTheWait = false;
        host.during = [&](AnalysisProgress& p, std::atomic<bool>& cancel) {
            if (release->load() || PolledDisplay(p.Load()).phase != Res(46551)) return;
            sawTheWait = true;
            EXPECT_TRUE(PolledDisplay(p.Load()).busy);
            if (cancelWaiting) {
                cancel = true;
                return;
            }
            release->store(true);
        };
        driver.modes.clear();
        driver.script = {{2}};
        testsupport::LogLineCapture log;
        runner.RunAnalysis(1);
        host.during = nullptr;
        release->store(true);
        EXPECT_TRUE(sawTheWait);
        EXPECT_EQ(log.Count({"RunAnalysis.AwaitLeftWork"}), 1);
        if (cancelWaiting) {
            EXPECT_EQ(runner.lastResultCode, -4);
            EXPECT_EQ(driver.estimates, 0);
            EXPECT_TRUE(driver.modes.empty());
        } else {
            EXPECT_TRUE(estimatedAfterTheJob);
            EXPECT_EQ(runner.lastResultCode, 2);
            EXPECT_FALSE(SetUpJobsLeftRunning());
        }
        EXPECT_TRUE(AwaitSetUpJobsLeft({}, nullptr));
    }
    driver.estimate = nullptr;
    // With nothing left running a run does not wait.
    testsupport::LogLineCapture log;
    driver.script = {{1}};
    runner.RunAnalysis(1);
    EXPECT_EQ(log.Count({"RunAnalysis.AwaitLeftWork"}), 0);
    EXPECT_EQ(runner.lastResultCode, 1);
}

}  // namespace
