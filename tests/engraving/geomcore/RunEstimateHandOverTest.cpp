// One estimate serves a run: a run handed the estimate its caller made (and
// showed) of the same part and record checks those figures instead of working
// them out again, and refuses with them; handed another part's or record's, it
// estimates itself. The estimate stops at its next step when the run's cancel
// rises.
#include <gtest/gtest.h>

#include <BRepPrimAPI_MakeSphere.hxx>
#include <gp_Trsf.hxx>

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "DriverTestSupport.h"
#include "GeomTestShapes.h"
#include "document/SceneNode.h"
#include "engraving/geomcore/GeomCoreDriver.h"
#include "engraving/geomcore/RunEstimate.h"
#include "engraving/geomcore/RunEstimateCut.h"
#include "engraving/geomcore/SectionFaceMesh.h"
#include "engraving/geomcore/bench/SolidsGrid.h"
#include "platform/Text.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using drivertest::MakeBoxShape;
using drivertest::MakeNode;
using drivertest::RunObserver;
using drivertest::SmallParams;

// The part as the estimates below see it: its shape, unplaced.
SceneNode Part(const wchar_t* name, const TopoDS_Shape& shape) {
    SceneNode node;
    node.name = name;
    node.shape = shape;
    return node;
}

// A run of `layers` layers 0.05 mm apart, hatched every `spacing` mm, in
// machine mode 1.
EngravingParams EstimateParams(int layers, double spacing) {
    EngravingParams p;
    p.machineMode = 1;
    p.layers = layers;
    p.layerH = 0.05f;
    p.hatchSpacing = spacing;
    return p;
}

// What one estimate of a part started: kernel cuts, and faces and solids
// looked at to count them.
struct EstimateCounts {
    uint64_t cuts = 0, looked = 0;
};

// Estimates the part twice: as it runs ([0]), then with its cancel raised
// once the outline is done, at step 3 ([1]). Each estimate succeeds exactly
// when it was not cancelled.
std::array<EstimateCounts, 2> CountsWithCancelAfterTheOutline(const SceneNode& node,
                                                              const EngravingParams& p) {
    std::array<EstimateCounts, 2> counts;
    for (const bool cancelled : {false, true}) {
        SCOPED_TRACE(cancelled);
        std::atomic<bool> cancel{false};
        PartEstimateWatch watch;
        watch.cancel = &cancel;
        watch.stepped = [&](int step) {
            if (step == 3 && cancelled) cancel = true;
        };
        RunEstimate out;
        const uint64_t cuts = EstimateCutsStarted(), looked = EstimatePartsLookedAt();
        EXPECT_EQ(EstimatePartRun(node, p, out, watch), !cancelled);
        counts[cancelled] = {EstimateCutsStarted() - cuts, EstimatePartsLookedAt() - looked};
    }
    return counts;
}

TEST(RunEstimateHandOver, ARunChecksTheEstimateItWasHandedForItsPartAndRecord) {
    // The handed figures are made far past the machine, so a run that
    // checks them refuses, and one that estimates again (the part is small)
    // runs. What differs between the estimate's part and record and the
    // run's decides which.
    enum class Change { None, Spacing, Moved, OtherShape, NotHanded };
    struct Case {
        const char* what;
        Change change;
        int machineMode;
        uint64_t wantEstimates;
    } cases[] = {
        {"the same part and record", Change::None, 0, 0},
        {"the same, mode 2 (run as subtractive)", Change::None, 2, 0},
        {"another spacing", Change::Spacing, 0, 1},
        {"the part moved", Change::Moved, 0, 1},
        {"another shape of the same size", Change::OtherShape, 0, 1},
        {"nothing handed", Change::NotHanded, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TempDir dir;
        SceneNode node = MakeNode(MakeBoxShape(0, 0, 0, 20, 20, 2), L"plate");
        EngravingParams p = SmallParams(node, dir.path(), 2);
        p.machineMode = c.machineMode;
        PartRunEstimate made;
        ASSERT_TRUE(EstimatePartRun(node, p, made.estimate));
        made.estimate.peakBytes = 3.0 * (1ull << 30);  // past the 1 GiB budget
        made.madeFor = PartRunEstimateKey(node, p);
        if (c.change == Change::Spacing) p.hatchSpacing *= 1.5;
        if (c.change == Change::Moved) {
            gp_Trsf moved;
            moved.SetTranslation(gp_Vec(0.001, 0, 0));
            node.transform = moved * node.transform;
        }
        if (c.change == Change::OtherShape) node.shape = MakeBoxShape(0, 0, 0, 20, 20, 2);

        GeomCoreOptions options;
        options.checkDisk = false;
        std::wstring refusal, summary;
        options.refusal = &refusal;
        options.estimate = &summary;
        if (c.change != Change::NotHanded) options.madeEstimate = &made;
        RunObserver observer;
        const uint64_t before = PartRunEstimatesMade();
        const int32_t result = RunGeomCoreWith(&node, p, nullptr, {}, nullptr, nullptr, options);
        EXPECT_EQ(PartRunEstimatesMade() - before, c.wantEstimates);
        if (c.wantEstimates == 0) {
            // The figures shown are the ones checked, and refused by.
            EXPECT_EQ(result, kGeomCoreRefused);
            EXPECT_EQ(refusal, RunEstimateRefusal(made.estimate, RunLimits{}))
                << plat::WideToUtf8(refusal);
            EXPECT_EQ(summary, RunEstimateSummary(made.estimate));
            EXPECT_EQ(RunObserver::OpCount("GeomCore.BudgetRefused"), 1);
            EXPECT_TRUE(fs::is_empty(dir.path()));
        } else {
            EXPECT_GT(result, 0);
            EXPECT_TRUE(refusal.empty()) << plat::WideToUtf8(refusal);
        }
    }
}

TEST(RunEstimateHandOver, ARealEstimateRefusesWithTheSameNumbersWhenHanded) {
    // The runner's own figures, handed to a run on a machine with less
    // memory than they need: the run refuses by them without estimating.
    testsupport::TempDir dir;
    SceneNode node = MakeNode(MakeBoxShape(0, 0, 0, 20, 20, 2), L"plate");
    const EngravingParams p = SmallParams(node, dir.path(), 2);
    PartRunEstimate made;
    ASSERT_TRUE(EstimatePartRun(node, p, made.estimate));
    made.madeFor = PartRunEstimateKey(node, p);
    GeomCoreOptions options;
    options.checkDisk = false;
    options.memoryBytes = 1 << 20;
    std::wstring refusal;
    options.refusal = &refusal;
    options.madeEstimate = &made;
    const uint64_t before = PartRunEstimatesMade();
    EXPECT_EQ(RunGeomCoreWith(&node, p, nullptr, {}, nullptr, nullptr, options), kGeomCoreRefused);
    EXPECT_EQ(PartRunEstimatesMade(), before);
    RunLimits limits;
    limits.memoryBytes = 1 << 20;
    EXPECT_EQ(refusal, RunEstimateRefusal(made.estimate, limits)) << plat::WideToUtf8(refusal);
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(RunEstimateHandOver, CancelStopsTheEstimateAtItsNextStep) {
    // A large free-form slab, whose face mesh plan is most of the estimate.
    // The cancel raised at a step (0: before the call) is taken at the next
    // look: no later step runs and the figures are left as they were.
    const SceneNode node = Part(L"slab", geomtest::FreeFormSlab(25000.0, 25));
    const EngravingParams p = EstimateParams(16, 0.02);
    for (int raiseAt : {0, 1, 2, 3, 4, -1}) {
        SCOPED_TRACE(raiseAt);
        std::atomic<bool> cancel{raiseAt == 0};
        std::vector<int> steps;
        PartEstimateWatch watch;
        watch.cancel = &cancel;
        watch.stepped = [&](int step) {
            steps.push_back(step);
            if (step == raiseAt) cancel = true;
        };
        RunEstimate out;
        out.layers = -7.0;  // untouched by a stopped estimate
        const bool done = EstimatePartRun(node, p, out, watch);
        if (raiseAt < 0) {
            EXPECT_TRUE(done);
            EXPECT_EQ(steps, (std::vector<int>{1, 2, 3, 4}));
            EXPECT_EQ(out.layers, 16.0);
            continue;
        }
        EXPECT_FALSE(done);
        EXPECT_EQ(out.layers, -7.0);
        std::vector<int> upTo;
        for (int s = 1; s <= raiseAt; ++s) upTo.push_back(s);
        EXPECT_EQ(steps, upTo);
    }
}

TEST(RunEstimateHandOver, CancelStopsTheEstimatesCuts) {
    // The estimate cuts the part at the run's heights with the kernel, a
    // cut of a large free-form face taking a second or more: a raised
    // cancel reaches into the kernel's cut, which stops at its first break
    // with the cut unknown, and no later cut starts.
    const TopoDS_Shape sphere = BRepPrimAPI_MakeSphere(10.0).Shape();
    const EstimateCutter cutter(sphere);
    const std::atomic<bool> raised{true};
    EXPECT_TRUE(cutter.At(0.0).known);
    EXPECT_FALSE(cutter.At(0.0, &raised).known);

    const SceneNode node = Part(L"sphere", sphere);
    const EngravingParams p = EstimateParams(16, 0.02);
    // Raised once the outline is done: the cuts come next.
    const auto counts = CountsWithCancelAfterTheOutline(node, p);
    EXPECT_GE(counts[0].cuts, 2u);
    EXPECT_EQ(counts[1].cuts, 0u);
}

TEST(RunEstimateHandOver, CancelBeforeTheFiguresLooksAtNoFaceOrSolid) {
    // The figures box every face and solid of the part to count them, which
    // takes a second or more on a compound of a thousand: a cancel raised
    // once the outline is done leaves every one of them unlooked at and no
    // cut started.
    const SceneNode node = Part(L"solids", benchshapes::SolidsGrid(1000, "sphere", 10.0, 20.0));
    const EngravingParams p = EstimateParams(4, 0.5);
    const auto counts = CountsWithCancelAfterTheOutline(node, p);
    EXPECT_GE(counts[0].looked, 2000u);  // its faces and solids
    EXPECT_EQ(counts[1].looked, 0u);
    EXPECT_EQ(counts[1].cuts, 0u);
}

TEST(RunEstimateHandOver, CancelDuringTheOutlineSamplesNoFurtherFace) {
    // The outline samples every face of the part: on a compound of a
    // thousand that is the estimate's last fraction of a second before its
    // figures. A cancel raised meanwhile leaves at most the face being
    // sampled; one raised before it, none.
    const TopoDS_Shape solids = benchshapes::SolidsGrid(1000, "sphere", 10.0, 20.0);
    const gp_Trsf placed;
    const std::atomic<bool> lowered{false}, raised{true};
    uint64_t looked = EstimateOutlineFacesSampled();
    EXPECT_GE(EstimatePartOutline(solids, placed, &lowered).size(), 3u);
    EXPECT_EQ(EstimateOutlineFacesSampled() - looked, 1000u);  // each sphere's one face
    looked = EstimateOutlineFacesSampled();
    EXPECT_TRUE(EstimatePartOutline(solids, placed, &raised).empty());
    EXPECT_EQ(EstimateOutlineFacesSampled() - looked, 0u);

    // Raised from another thread once a tenth of the faces are sampled:
    // whenever the flag lands, at most one more face is sampled after it.
    const SceneNode node = Part(L"solids", solids);
    const EngravingParams p = EstimateParams(4, 0.5);
    std::atomic<bool> cancel{false}, returned{false};
    std::atomic<uint64_t> lookedAtCancel{0};
    std::thread canceller;
    PartEstimateWatch watch;
    watch.cancel = &cancel;
    watch.stepped = [&](int step) {
        if (step != 2) return;  // the outline comes next
        const uint64_t start = EstimateOutlineFacesSampled();
        canceller = std::thread([&, start] {
            while (!returned && EstimateOutlineFacesSampled() - start < 100)
                std::this_thread::yield();
            cancel = true;
            lookedAtCancel = EstimateOutlineFacesSampled();
        });
    };
    RunEstimate out;
    // On a starved machine the flag may land later in the estimate, or
    // after its end: the bound holds all the same.
    EstimatePartRun(node, p, out, watch);
    returned = true;
    ASSERT_TRUE(canceller.joinable());
    canceller.join();
    EXPECT_LE(EstimateOutlineFacesSampled() - lookedAtCancel, 1u);
}

TEST(RunEstimateHandOver, CancelStopsTheFaceMeshPlan) {
    // The plan is the estimate's longest step and the set-up's first: a
    // raised cancel ends it at its first look, with no mesh planned.
    const TopoDS_Shape slab = geomtest::FreeFormSlab(25000.0, 25);
    const SectionFaceMesh::Fineness fine{0.005, 0.1, 0.005, 0.1};
    const SectionFaceMesh::MesherPlan full = SectionFaceMesh::PlanMesher(slab, fine, 512e6);
    EXPECT_TRUE(full.meshed);
    EXPECT_FALSE(full.cancelled);
    const std::atomic<bool> cancel{true};
    const SectionFaceMesh::MesherPlan stopped =
        SectionFaceMesh::PlanMesher(slab, fine, 512e6, &cancel);
    EXPECT_FALSE(stopped.meshed);
    EXPECT_TRUE(stopped.cancelled);
    SectionFaceMesh::Fineness fit = fine;
    EXPECT_FALSE(SectionFaceMesh::FitBudget(slab, 1.0, 1.0, fit, &cancel));
    EXPECT_EQ(fit.deflection, fine.deflection);  // not a round made
}

TEST(RunEstimateHandOver, CancelDuringTheDriversOwnEstimateEndsTheRun) {
    // Batch, replay and headless runs estimate in the driver: a cancel there
    // ends the run as cancelled before the set-up, with nothing written.
    testsupport::TempDir dir;
    SceneNode node = MakeNode(MakeBoxShape(0, 0, 0, 20, 20, 2), L"plate");
    const EngravingParams p = SmallParams(node, dir.path(), 2);
    std::atomic<bool> cancel{true};
    RunObserver observer;
    EXPECT_EQ(RunGeomCore(&node, p, nullptr, {}, &cancel, nullptr), kGeomCoreCancelled);
    EXPECT_EQ(RunObserver::OpCount("GeomCore.Cancelled"), 1);
    EXPECT_EQ(RunObserver::OpCount("GeomCore.Ready"), 0);
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

}  // namespace
