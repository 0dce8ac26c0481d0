// The run estimate of the 3D forming and its refusal, and runs of parts of
// every size in a process of their own under a lowered address-space limit:
// each ends with a result or a refusal that names the part's size, never an
// abort; the estimate is held against what real runs took.
#include <gtest/gtest.h>

#include <BRepPrimAPI_MakeCone.hxx>
#include <BRepPrimAPI_MakeCylinder.hxx>
#include <BRepPrimAPI_MakeSphere.hxx>
#include <BRepPrimAPI_MakeTorus.hxx>
#include <gp_Ax2.hxx>

#include <malloc.h>
#include <omp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <numbers>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <BRepPrimAPI_MakeBox.hxx>
#include <BRepPrimAPI_MakeSphere.hxx>
#include <BRepPrimAPI_MakeTorus.hxx>
#include <gp_Ax1.hxx>

#include "document/SceneNode.h"
#include "engraving/geomcore/GeomCoreDriver.h"
#include "engraving/geomcore/GeomVuvezaProvider.h"
#include "engraving/geomcore/HatchWritersDetail.h"
#include "engraving/geomcore/RunEstimate.h"
#include "engraving/geomcore/RunEstimateCut.h"
#include "engraving/toolkit/EngravingMeta.h"
#include "engraving/toolkit/RegionFiles.h"
#include "engraving/toolkit/RegionPartitioner.h"
#include "log/ResString.h"
#include "platform/Number.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "support/PartAtHand.h"
#include "support/TestSupport.h"
#include "DriverTestSupport.h"
#include "GeomTestShapes.h"
#include "engraving/geomcore/bench/DenseParts.h"
#include "engraving/geomcore/bench/FilletedPlate.h"
#include "engraving/geomcore/bench/FreeFormSlab.h"
#include "engraving/geomcore/bench/HoledPlate.h"
#include "engraving/geomcore/bench/SolidsGrid.h"

namespace {

using testsupport::TempDir;

using testsupport::DefaultRecipe;
using testsupport::PartAtHand;

// An estimate held against what runs measured: no less than `measured`
// divided by `under`, no more than `measured` times `over`.
::testing::AssertionResult Within(double estimated, double measured, double under, double over) {
    const double low = measured / under, high = measured * over;
    if (estimated >= low && estimated <= high) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << estimated << " is outside " << low << " .. " << high
                                         << " (measured " << measured << ")";
}

// The seconds of a run's layers: their sections and their passes.
double LayersSeconds(const RunEstimate& e) {
    return e.layers * (e.sectionSeconds + e.passSeconds);
}

// An estimate's terms as recorded (seconds: the set-up and one layer's
// section and passes at the terms' own share, see RunEstimateAtProcessors),
// for runs of a program whose cost they matched: the share a run is
// given is held against those runs whatever the terms are now.
RunEstimate RecordedTerms(double setUp, double section, double pass, double layers) {
    RunEstimate e;
    e.setUpSeconds = setUp;
    e.sectionSeconds = section;
    e.passSeconds = pass;
    e.layers = layers;
    return RunEstimateAtProcessors(e, 0.0);
}
// The drilled plates' terms when the recorded runs of the share were taken
// (before the plates' passes became quicker; the estimate then costed the
// 300-hole plate 33.9 processor-seconds).
RunEstimate PlateTermsThen(int holes) {
    return holes == 300    ? RecordedTerms(25.06, 0.2269, 1.743, 16)
           : holes == 1000 ? RecordedTerms(81.26, 0.5083, 3.1226, 16)
                           : RecordedTerms(36.6, 0.148, 0.9387, 16);  // 100 filleted holes
}

// The default recipe over the part's own Z range, as the program runs it.
EngravingParams OverItsHeight(const PartAtHand& part) {
    EngravingParams p = DefaultRecipe();
    p.zTop = part.z1;
    p.zBottom = part.z0;
    return p;
}

// `recipe` with its layers started at the middle of the part's height.
EngravingParams FromItsMiddle(const PartAtHand& part, EngravingParams recipe = DefaultRecipe()) {
    recipe.zTop = recipe.zBottom = 0.5 * (part.z0 + part.z1);
    return recipe;
}

TEST(RunEstimate, FiguresOfABoxFollowTheRecipe) {
    // A 100 mm box, pad 5: the hatched area is 110 x 110 mm, 2 x 2 fields.
    const EngravingParams p = DefaultRecipe();
    const RunEstimate e = EstimateGeomRun(0, 100, 0, 100, 0, 100, p);
    EXPECT_DOUBLE_EQ(e.areaW, 110.0);
    EXPECT_DOUBLE_EQ(e.layers, 16.0);
    EXPECT_DOUBLE_EQ(e.regionsPerLayer, 4.0);
    EXPECT_NEAR(e.hatchMm, 16.0 * 110.0 * 110.0 / 0.02, 1.0);
    // Every line crosses the part (two stretches) and about one field border.
    const double lines = 110.0 / 0.02;
    EXPECT_GT(e.polylines, 16.0 * 2.0 * lines);
    EXPECT_LT(e.polylines, 16.0 * 6.0 * lines);
    EXPECT_GT(e.outputBytes, e.polylines * 100.0);
    EXPECT_LT(e.peakBytes, static_cast<double>(kProgramMemoryBytes));
    EXPECT_TRUE(RunEstimateRefusal(e, RunLimits{}).empty());

    // Twice the spacing halves the hatch; a whole-layer recipe writes one
    // region and each pass twice (the layer's file and its copy).
    EngravingParams coarse = p;
    coarse.hatchSpacing = 0.04;
    EXPECT_NEAR(EstimateGeomRun(0, 100, 0, 100, 0, 100, coarse).hatchMm, e.hatchMm / 2, 1.0);
    EngravingParams whole = p;
    whole.bandScanW = whole.bandScanH = 0.0;
    const RunEstimate w = EstimateGeomRun(0, 100, 0, 100, 0, 100, whole);
    EXPECT_DOUBLE_EQ(w.regionsPerLayer, 1.0);
    EXPECT_DOUBLE_EQ(w.files, 32.0);
}

TEST(RunEstimate, LayersFollowThePartWhenNoneAreAsked) {
    EngravingParams p = DefaultRecipe();
    p.layers = 0;
    p.layerH = 0.5f;
    EXPECT_DOUBLE_EQ(EstimateGeomRun(0, 10, 0, 10, -20, 0, p).layers, 40.0);
}

TEST(RunEstimate, RefusalNamesTheSizesInTheOperatorsWords) {
    // A sphere of 5 m radius with the default recipe: about 10,000 fields
    // a layer and far more output than a disk of 50 GB holds.
    const EngravingParams p = DefaultRecipe();
    EstimateContext sphere;
    sphere.mesh = EstimateContext::Mesh::Plain;
    const RunEstimate e = EstimateGeomRun(-5000, 5000, -5000, 5000, -5000, 5000, p, sphere);
    EXPECT_NEAR(e.regionsPerLayer, 101.0 * 101.0, 1.0);
    RunLimits limits;
    limits.diskFreeBytes = 50ull << 30;
    EXPECT_EQ(RunEstimateLimit(e, limits), RunLimit::Disk);
    const std::wstring text = RunEstimateRefusal(e, limits);
    ASSERT_FALSE(text.empty());
    // The disk's figure is the share the output may take, 45 GB of the 50.
    for (const wchar_t* part : {L"10 m × 10 m × 10 m", L"10,201 個分區／層", L"16 層", L"45 GB"})
        EXPECT_NE(text.find(part), std::wstring::npos)
            << plat::WideToUtf8(text) << " lacks " << plat::WideToUtf8(part);

    // Output a little short of the free space is refused by the room kept
    // free; the figure named is then below the output, never above it.
    RunLimits nearly;
    nearly.diskFreeBytes = static_cast<uint64_t>(e.outputBytes / 0.95);
    EXPECT_EQ(RunEstimateLimit(e, nearly), RunLimit::Disk);
    const std::wstring nearlyText = RunEstimateRefusal(e, nearly);
    EXPECT_NE(nearlyText.find(FormatBytes(0.9 * static_cast<double>(nearly.diskFreeBytes))),
              std::wstring::npos)
        << plat::WideToUtf8(nearlyText);
    EXPECT_EQ(nearlyText.find(FormatBytes(static_cast<double>(nearly.diskFreeBytes))),
              std::wstring::npos)
        << plat::WideToUtf8(nearlyText);

    // Past the memory budget: a million fields a layer.
    EngravingParams fine = p;
    fine.bandScanW = fine.bandScanH = 10.0;
    const RunEstimate m = EstimateGeomRun(-5000, 5000, -5000, 5000, 0, 1, fine);
    EXPECT_EQ(RunEstimateLimit(m, RunLimits{}), RunLimit::Memory);
    EXPECT_NE(RunEstimateRefusal(m, RunLimits{}).find(L"1.0 GB"), std::wstring::npos);

    // Just past the limits, the figure and the limit must not read alike
    // ("1.0 GB, past the limit of 1.0 GB"): both go in whole megabytes.
    RunLimits roomy;
    roomy.diskFreeBytes = 100ull << 40;
    RunEstimate justOver = m;
    justOver.peakBytes = 1.03 * (1ull << 30);
    justOver.outputBytes = 1ull << 20;
    ASSERT_EQ(RunEstimateLimit(justOver, roomy), RunLimit::Memory);
    const std::wstring overText = RunEstimateRefusal(justOver, roomy);
    for (const wchar_t* part : {L"1,055 MB", L"1,024 MB"})
        EXPECT_NE(overText.find(part), std::wstring::npos) << plat::WideToUtf8(overText);
    EXPECT_EQ(overText.find(L"1.0 GB"), std::wstring::npos) << plat::WideToUtf8(overText);
}

// The time of a large curved part's run on a coarse recipe is much of it its
// set-up, which meshes the part before the first layer: measured about 8 s
// for a 100 m sphere, where a 2 s set-up made the estimate 2-3 times low (a
// 500 m torus, whose faces get fewer triangles past 100 m, sets up in 2-3 s).
// A banded pass appends its region texts on one thread and takes longer per
// byte than a whole-layer pass.
TEST(RunEstimate, TimeCountsTheSetUpOfALargeCurvedPart) {
    EngravingParams coarse = DefaultRecipe();
    coarse.layers = 4;
    coarse.hatchSpacing = 0.5;
    coarse.bandScanW = coarse.bandScanH = 0.0;
    struct Row {
        const char* part;
        double halfW, halfD;  // mm
        double setUpAtLeast;  // s, the measured set-up, rounded down
    } const rows[] = {
        {"100 m sphere", 50000.0, 50000.0, 7.0},
        {"500 m torus", 250000.0, 62500.0, 2.0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.part);
        EstimateContext curved, planar;
        curved.baselineBytes = planar.baselineBytes = 0.0;
        curved.curved = true;
        planar.curved = false;
        const RunEstimate c = EstimateGeomRun(-r.halfW, r.halfW, -r.halfW, r.halfW, -r.halfD,
                                              r.halfD, coarse, curved);
        const RunEstimate p = EstimateGeomRun(-r.halfW, r.halfW, -r.halfW, r.halfW, -r.halfD,
                                              r.halfD, coarse, planar);
        EXPECT_GE(c.seconds - p.seconds, r.setUpAtLeast);
    }
    // A small curved part sets up in about a second or two.
    EstimateContext small;
    small.baselineBytes = 0.0;
    EngravingParams whole = DefaultRecipe();
    whole.bandScanW = whole.bandScanH = 0.0;
    const RunEstimate s = EstimateGeomRun(-60, 60, -60, 60, -60, 60, whole, small);
    EXPECT_LT(s.seconds, 15.0);

    EngravingParams banded = coarse;
    banded.bandScanW = banded.bandScanH = 100000.0;
    EstimateContext flat;
    flat.curved = false;
    flat.baselineBytes = 0.0;
    const RunEstimate w = EstimateGeomRun(-50000, 50000, -50000, 50000, 0, 1, coarse, flat);
    const RunEstimate b = EstimateGeomRun(-50000, 50000, -50000, 50000, 0, 1, banded, flat);
    ASSERT_GT(b.regionsPerLayer, 1.0);
    EXPECT_GT(b.seconds / b.outputBytes, w.seconds / w.outputBytes);
}

// Big scan bands: the band writer formats each stretch beside its line's
// clip, so 10 m cells are written on several workers. Measured one layer
// from the top: a 10 m sphere in 10 m bands (4 cells, 161 MB) 3.4 s on a
// quiet machine; a 50 m sphere in 10 m bands (36 cells, the program's own
// hatch angles) 20-25 s a layer in the program. Costed at 50 MB/s, with
// its grid's sides spread evenly over its outline, the 50 m sphere read
// 67-80 s a layer.
TEST(RunEstimate, BigScanBandsWriteAtTheBandWritersPace) {
    struct Row {
        const char* part;
        double radius;      // mm
        double angleStep;   // degrees from one pass to the next
        double processors;  // the share given
        double layer;       // s, one layer measured
    } const rows[] = {
        {"10 m sphere", 5000.0, DefaultRecipe().hatchIncAng, 0.8, 3.4},
        {"50 m sphere", 25000.0, EngravingParams{}.hatchIncAng, 0.8, 23.0},
    };
    // Measured with 8 workers: the writer's pace follows them.
    struct Workers {
        const int saved = omp_get_max_threads();
        explicit Workers(int n) { omp_set_num_threads(n); }
        ~Workers() { omp_set_num_threads(saved); }
    } const eight(8);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.part);
        const PartAtHand part(BRepPrimAPI_MakeSphere(r.radius).Shape(), 40.0);
        EngravingParams p = DefaultRecipe();
        p.bandScanW = p.bandScanH = 10000.0;
        p.hatchIncAng = r.angleStep;
        p.zTop = part.z1;
        EstimateContext context = part.context;
        context.processors = r.processors;
        context.outline = EstimatePartOutline(part.shape, gp_Trsf());  // as the program has it
        const RunEstimate e = part.Estimate(p, context);
        ASSERT_GT(e.layers, 0.0);
        EXPECT_TRUE(Within(LayersSeconds(e) / e.layers, r.layer, 2.0, 2.0));
    }
}

// A band grid's pass writes a stretch per line and one more at every cell
// side a line crosses inside the stock: on a round part the middle sides
// are the longest, and big cells have few of them. Written by one layer from
// the part's top at the first pass's angle (the bench's recipe, 10 m, 1 m
// and 100 mm bands); the grid's sides spread evenly over the outline and
// then grown by a quarter costed these 12-15 % over.
TEST(RunEstimate, BandBytesFollowTheGridsSidesInsideTheOutline) {
    struct Row {
        const char* part;
        double radius;    // mm
        double band;      // mm, the scan band's side
        double angle;     // degrees, the layer's hatch angle
        double measured;  // bytes written
    } const rows[] = {
        {"10 m sphere in 10 m bands", 5000.0, 10000.0, 0.0, 161019068},
        {"10 m sphere in 10 m bands at 30 degrees", 5000.0, 10000.0, 30.0, 190335498},
        {"50 m sphere in 10 m bands", 25000.0, 10000.0, 0.0, 2189273438},
        {"50 m sphere in 10 m bands at 60 degrees", 25000.0, 10000.0, 60.0, 2840338532},
        {"5 m sphere in 1 m bands", 2500.0, 1000.0, 0.0, 211310293},
        {"5 m sphere in 1 m bands at 45 degrees", 2500.0, 1000.0, 45.0, 282439427},
        {"500 mm sphere in 100 mm bands", 250.0, 100.0, 0.0, 20748540},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.part);
        SceneNode node;
        node.shape = BRepPrimAPI_MakeSphere(r.radius).Shape();
        EngravingParams p = DefaultRecipe();
        p.layers = 1;
        p.zByLayer = false;
        p.sliceMode = 1;
        p.bandScanW = p.bandScanH = r.band;
        p.hatchAngle = r.angle;
        p.zTop = r.radius;
        p.zBottom = -r.radius;
        RunEstimate e;
        ASSERT_TRUE(EstimatePartRun(node, p, e));
        EXPECT_TRUE(Within(e.outputBytes, r.measured, 1.0, 1.08));
    }
}

// A part of many small solids is mostly its set-up: each solid is copied,
// sampled and indexed, and the face mesh's triangles made and indexed,
// before the first layer. Measured with the budget probe (coarse recipe,
// load 35-40 on 8 threads, the estimate's own time taken off): 1,000 boxes
// 15-31 s, 1,000 spheres 33-41 s, 1,000 cylinders 22-27 s, 300 spheres
// 23 s, 100 spheres 12 s, 100 boxes 6 s, where the part's box alone gave
// 0.5-1.6 s. The estimate is held within a factor of two of the middle of
// what was measured; a layer meeting 100 of the solids costs more than one
// meeting none.
TEST(RunEstimate, SetUpTimeFollowsTheSolidsAndTheirMesh) {
    EngravingParams coarse = DefaultRecipe();
    coarse.layers = 4;
    coarse.hatchSpacing = 0.5;
    coarse.bandScanW = coarse.bandScanH = 0.0;
    struct Row {
        int count;
        const char* kind;
        double measured;  // s, the set-up measured (middle of the runs)
    } const rows[] = {
        {1000, "box", 24.0},   {1000, "sphere", 37.0}, {1000, "cylinder", 24.0},
        {300, "sphere", 23.0}, {100, "sphere", 12.0},  {100, "box", 6.0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.count) + " " + r.kind);
        const PartAtHand part(benchshapes::SolidsGrid(r.count, r.kind, 10.0, 20.0), 27.0);
        const RunEstimate e = part.Estimate(coarse);
        EXPECT_TRUE(Within(e.setUpSeconds, r.measured, 2.0, 2.0));
        // The first layers cut the middle level's solids.
        EstimateContext boxOnly = part.context;
        boxOnly.shape = nullptr;
        const RunEstimate b = part.Estimate(coarse, boxOnly);
        EXPECT_GT(e.sectionSeconds, b.sectionSeconds);
    }
}

// Plates drilled with many holes spend their set-up on the kernel's exact
// box of every torus fillet and on meshing the drilled planes, which the
// solids and triangles alone left out (costed at a quarter of what was
// measured, or less). Measured with the budget probe at load 30-40: the
// seconds before the first layer of one sparse layer (300 round holes:
// 26 s, 25 filleted: 14.5 s), and the whole run of 4 coarse layers (100
// filleted: 39 s). Held within a factor of two.
TEST(RunEstimate, SetUpTimeFollowsTheFilletsAndTheDrilledPlanes) {
    struct Row {
        const char* part;
        std::function<TopoDS_Shape()> make;
        int layers;
        double spacing;
        bool wholeRun;    // measured: the whole run, else the set-up
        double measured;  // s
    };
    const std::vector<Row> rows = {
        {"300 round holes", [] { return benchshapes::HoledPlate(300, 10.0, 5.0, false); }, 1, 50.0,
         false, 26.4},
        {"25 filleted holes", [] { return benchshapes::FilletedPlate(25, 10.0); }, 1, 50.0, false,
         14.5},
        {"100 filleted holes", [] { return benchshapes::FilletedPlate(100, 10.0); }, 4, 0.5, true,
         38.7},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.part);
        const PartAtHand part(r.make(), 30.0);
        ASSERT_FALSE(part.shape.IsNull());
        EngravingParams p = DefaultRecipe();
        p.layers = r.layers;
        p.hatchSpacing = r.spacing;
        p.bandScanW = p.bandScanH = 0.0;
        const RunEstimate e = part.Estimate(p);
        const double s = r.wholeRun ? e.seconds : e.setUpSeconds;
        EXPECT_TRUE(Within(s, r.measured, 2.0, 2.0));
    }
}

// A drilled plate's layers hatch around every hole's contour: with the
// whole-layer recipe over the plate's own height the bench's 300-hole plate
// spent 2.6 processor-seconds in its 16 layers and the 100-hole plate 1.2
// (load 33 on 8 processors), their set-ups 2.6 and 1.6. The layers' share
// grows with layers and with the holes (by what they write); the set-up
// does not grow with the layers.
TEST(RunEstimate, DrilledPlateLayersGrowWithLayersTimesHoles) {
    auto estimate = [](int holes, int layers) {
        const PartAtHand part(benchshapes::HoledPlate(holes, 10.0, 5.0, false), 30.0);
        EngravingParams p = OverItsHeight(part);
        p.layers = layers;
        p.bandScanW = p.bandScanH = 0.0;
        return RunEstimateAtProcessors(part.Estimate(p), 1.0);
    };
    const RunEstimate few = estimate(100, 4), more = estimate(100, 16), drilled = estimate(300, 16);
    // Four times the layers: about four times the layers' share, the set-up alike.
    EXPECT_GT(LayersSeconds(more), 3.5 * LayersSeconds(few));
    EXPECT_NEAR(more.setUpSeconds, few.setUpSeconds, 1e-9);
    // Three times the holes in as many layers: the layers' share grows with
    // them as the runs' did.
    EXPECT_TRUE(Within(LayersSeconds(drilled) / LayersSeconds(more), 2.6 / 1.2, 1.25, 1.5));
    // The run's layers are at least half the set-up, as measured.
    EXPECT_GT(LayersSeconds(drilled), 0.5 * drilled.setUpSeconds);
}

// What each stage of a drilled plate's run takes, in processor-seconds
// (the stage's seconds at one processor), against runs of the budget probe
// (default recipe, the part's own Z range, load 30-40 on 8 processors, the
// process's processor time read at the first layer and at the end): the
// set-up before the first layer and the layers (their sections and
// passes); and the seconds of layer 1's batch, which drafts every layer's
// section on all threads, at the share the probe read before the run. The
// terms fitted to an earlier program, whose passes did more per hole,
// costed these layers 4 to 17 times what they took (the 1,000-hole plate's
// run shown at 102 s, 30 s taken). The 10 mm slab's two faces of 200 x 200
// spans are gone over before its first layer: 0.2 costed, 1.3 taken.
TEST(RunEstimate, StagesOfADrilledPlateFollowItsRuns) {
    struct Row {
        const char* part;
        std::function<TopoDS_Shape()> make;
        double setUp, layers;  // processor-seconds measured; 0: not measured
        // The probe's processors and the batch's seconds; 0: not measured.
        double probe = 0.0, batch = 0.0;
    };
    const std::vector<Row> rows = {
        // The smaller plates' layers are mostly their bytes, which the band
        // writer's rate costs two to three times what they take now: their
        // set-up is held (the 100-hole plate's of two runs, 1.2 and 1.6).
        {"100 holes", [] { return benchshapes::HoledPlate(100, 10.0, 5.0, false); }, 1.4, 0.0},
        {"300 holes", [] { return benchshapes::HoledPlate(300, 10.0, 5.0, false); }, 3.7, 0.0},
        {"1,000 holes", [] { return benchshapes::HoledPlate(1000, 10.0, 5.0, false); }, 15.5, 14.4,
         0.67, 5.65},
        {"2,000 holes", [] { return benchshapes::HoledPlate(2000, 10.0, 5.0, false); }, 39.1, 27.0,
         0.62, 8.61},
        {"100 filleted holes", [] { return benchshapes::FilletedPlate(100, 10.0); }, 8.2, 0.0},
        {"10 mm slab of 200 x 200 spans", [] { return benchshapes::KnottedSlab(10.0, 200); }, 1.3,
         0.0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.part);
        const PartAtHand part(r.make(), 40.0);
        ASSERT_FALSE(part.shape.IsNull());
        const RunEstimate terms = part.Estimate(OverItsHeight(part));
        const RunEstimate one = RunEstimateAtProcessors(terms, 1.0);
        EXPECT_TRUE(Within(one.setUpSeconds, r.setUp, 1.5, 1.5));
        if (r.batch > 0.0) {
            const RunEstimate given = RunEstimateAtProcessors(terms, r.probe);
            EXPECT_TRUE(Within(given.layers * given.sectionSeconds, r.batch, 1.5, 2.0));
        }
        if (r.layers > 0.0) {
            EXPECT_TRUE(Within(LayersSeconds(one), r.layers, 1.5, 1.5));
        }
    }
    // The 1,000-hole plate's whole run at the share its probe read: 20.7 s
    // of set-up and 41.2 s in all.
    const PartAtHand plate(benchshapes::HoledPlate(1000, 10.0, 5.0, false), 200.0);
    const RunEstimate shown = RunEstimateAtProcessors(plate.Estimate(OverItsHeight(plate)), 0.67);
    EXPECT_TRUE(Within(shown.setUpSeconds, 20.7, 1.5, 1.5));
    EXPECT_TRUE(Within(shown.seconds, 41.2, 1.5, 1.5));
}

// The run's time follows what the machine gives its threads: a busier
// machine never gives a shorter time, and the memory and bytes, which do not
// depend on it, stay as they are. Against runs in the program (default
// recipe, the part's own Z range, so that every layer cuts the drilled
// plate), beside the machine's other work and beside eight busy threads of
// the program's own session: at the share of a processor each stage was
// given (its processor seconds over its seconds), the set-up and the layers
// each take no less than two thirds and no more than twice what they took,
// costed by the terms of the program the runs were taken on.
TEST(RunEstimate, TimeFollowsWhatTheMachineGives) {
    struct Run {
        const char* what;
        double setUpGiven, layersGiven;  // processors, the program's own share
        double setUp, layers;            // s, measured
    };
    struct Part {
        const char* part;
        std::function<TopoDS_Shape()> make;
        std::vector<Run> runs;
        // The terms when the runs were taken (their layers have become
        // quicker since).
        RunEstimate then;
    };
    const std::vector<Part> parts = {
        {"300 round holes",
         [] { return benchshapes::HoledPlate(300, 10.0, 5.0, false); },
         {{"load 43", 0.82, 0.79, 5.9, 28.6},
          {"stress-ng --cpu 8 in its session, load 57", 0.28, 0.24, 20.4, 104.7}},
         PlateTermsThen(300)},
        {"1,000 round holes",
         [] { return benchshapes::HoledPlate(1000, 10.0, 5.0, false); },
         {{"load 31", 0.88, 0.73, 20.6, 85.0}, {"load 35-47", 0.53, 0.65, 31.6, 93.8}},
         PlateTermsThen(1000)},
        {"100 filleted holes",
         [] { return benchshapes::FilletedPlate(100, 10.0); },
         {{"load 50-61", 0.60, 0.65, 15.9, 16.5},
          {"stress-ng --cpu 8 in its session, load 53", 0.52, 0.29, 18.3, 38.0}},
         PlateTermsThen(100)},
    };
    for (const Part& part : parts) {
        SCOPED_TRACE(part.part);
        const PartAtHand atHand(part.make(), 200.0);
        ASSERT_FALSE(atHand.shape.IsNull());
        const EngravingParams p = OverItsHeight(atHand);
        const RunEstimate terms = atHand.Estimate(p);
        auto at = [&](double processors) {
            EstimateContext c = atHand.context;
            c.processors = processors;
            return atHand.Estimate(p, c);
        };
        // Not known: as the terms have it.
        EXPECT_EQ(at(0.0).seconds, terms.seconds);
        EXPECT_EQ(RunEstimateAtProcessors(terms, -1.0).seconds, terms.seconds);
        // From an idle machine to one that gives the run next to nothing.
        RunEstimate before;
        for (double processors : {64.0, 8.0, 2.0, 1.0, 0.7, 0.3, 0.1, 0.01, 1e-6}) {
            SCOPED_TRACE(processors);
            const RunEstimate e = RunEstimateAtProcessors(terms, processors);
            EXPECT_EQ(e.peakBytes, terms.peakBytes);
            EXPECT_EQ(e.outputBytes, terms.outputBytes);
            EXPECT_EQ(e.layers, terms.layers);
            EXPECT_GT(e.seconds, 0.0);
            EXPECT_TRUE(std::isfinite(e.seconds));
            EXPECT_NEAR(e.seconds, e.setUpSeconds + LayersSeconds(e), 1e-9 * e.seconds);
            if (before.seconds > 0.0) {
                EXPECT_GE(e.setUpSeconds, before.setUpSeconds);
                EXPECT_GE(LayersSeconds(e), LayersSeconds(before));
                EXPECT_GE(e.seconds, before.seconds);
            }
            before = e;
        }
        EXPECT_GT(before.seconds, 50.0 * RunEstimateAtProcessors(terms, 8.0).seconds);
        for (const Run& r : part.runs) {
            SCOPED_TRACE(r.what);
            const double setUp = RunEstimateAtProcessors(part.then, r.setUpGiven).setUpSeconds;
            const double layers = LayersSeconds(RunEstimateAtProcessors(part.then, r.layersGiven));
            EXPECT_TRUE(Within(setUp, r.setUp, 1.5, 2.0));
            EXPECT_TRUE(Within(layers, r.layers, 1.5, 2.0));
        }
    }
}

// What the run will be given is read from what the program's own process
// was given over the estimate just before it (its processor seconds over
// the estimate's seconds), a short probe making up an estimate too short to
// tell. Runs of the 300-hole plate (default recipe, its own Z range) on a
// machine of 8 processors whose load swung between 30 and 90: other
// sessions' builds, eight busy threads started and stopped every 15-60 s in
// another session and in the run's own, eight kept busy in its own. Each
// row: the share the estimate was given and its seconds, what a quarter
// second's probe of two threads read alone just before the run, and the
// run's seconds. At the estimate's share the time shown is within twice the
// run's, also where busy threads of its own session came or went after the
// estimate; the probe alone was up to five times over.
TEST(RunEstimate, RunTimeFollowsWhatTheEstimateWasGiven) {
    struct Row {
        const char* what;
        double share, wall;  // the estimate's: processors, s
        double probe;        // processors
        double seconds;      // the run's
    };
    const Row rows[] = {
        {"load 33, 8 busy elsewhere: on at the estimate, on 100% of the run", 0.65, 1.27, 0.41,
         34.6},
        {"load 32, 8 busy elsewhere: on at the estimate, on 100% of the run", 0.83, 0.72, 0.64,
         41.4},
        {"load 41, other sessions only", 1.01, 0.65, 0.44, 38.0},
        {"load 38, 8 busy elsewhere: on at the estimate, on 89% of the run", 0.69, 1.09, 0.60,
         43.6},
        {"load 41, 8 busy elsewhere: on at the estimate, on 88% of the run", 1.07, 0.63, 0.82,
         43.1},
        {"load 39, 8 busy elsewhere: on at the estimate, on 91% of the run", 1.10, 0.62, 0.54,
         43.9},
        {"load 43, 8 busy elsewhere: on at the estimate, on 100% of the run", 1.04, 0.64, 0.34,
         48.0},
        {"load 46, 8 busy elsewhere: on at the estimate, on 100% of the run", 1.07, 0.60, 0.93,
         46.1},
        {"load 51, 8 busy elsewhere: on at the estimate, on 46% of the run", 0.97, 0.64, 0.84,
         42.6},
        {"load 42, 8 busy elsewhere: on at the estimate, on 100% of the run", 0.94, 0.68, 0.50,
         51.0},
        {"load 46, 8 busy elsewhere: on at the estimate, on 41% of the run", 0.85, 0.71, 0.54,
         52.2},
        {"load 48, 8 busy elsewhere: on at the estimate, on 74% of the run", 0.37, 2.13, 0.40,
         50.0},
        {"load 51, 8 busy elsewhere: on at the estimate, on 94% of the run", 0.76, 0.85, 0.54,
         51.4},
        {"load 51, 8 busy elsewhere: on at the estimate, on 53% of the run", 0.72, 0.92, 0.41,
         54.3},
        {"load 53, 8 busy elsewhere: off at the estimate, on 100% of the run", 1.01, 0.69, 0.36,
         49.8},
        {"load 56, 8 busy elsewhere: on at the estimate, on 100% of the run", 0.97, 0.61, 0.23,
         51.3},
        {"load 60, 8 busy elsewhere: on at the estimate, on 100% of the run", 0.83, 0.74, 0.37,
         47.0},
        {"load 61, 8 busy elsewhere: on at the estimate, on 100% of the run", 0.79, 0.87, 0.38,
         45.4},
        {"load 64, 8 busy elsewhere: on at the estimate, on 100% of the run", 0.88, 0.73, 0.34,
         47.4},
        {"load 67, 8 busy elsewhere: on at the estimate, on 100% of the run", 0.86, 0.78, 0.63,
         48.7},
        {"load 68, 8 busy elsewhere: on at the estimate, on 100% of the run", 0.67, 0.97, 0.47,
         48.0},
        {"load 66, 8 busy elsewhere: on at the estimate, on 100% of the run", 0.67, 0.93, 0.23,
         52.9},
        {"load 70, 8 busy elsewhere: on at the estimate, on 100% of the run", 0.87, 0.60, 0.74,
         51.8},
        {"load 68, 8 busy elsewhere: on at the estimate, on 100% of the run", 0.79, 0.90, 0.55,
         49.1},
        {"load 69, 8 busy elsewhere: on at the estimate, on 100% of the run", 0.81, 1.01, 0.23,
         51.1},
        {"load 65, other sessions only", 0.70, 1.13, 0.28, 48.8},
        {"load 55, other sessions only", 0.83, 0.86, 0.63, 49.1},
        {"load 55, other sessions only", 0.94, 0.69, 0.78, 47.5},
        {"load 63, other sessions only", 0.82, 0.71, 0.27, 48.0},
        {"load 70, other sessions only", 0.90, 0.69, 0.43, 49.2},
        {"load 82, other sessions only", 0.53, 1.36, 0.28, 54.3},
        {"load 87, other sessions only", 0.75, 0.86, 0.41, 55.3},
        {"load 85, other sessions only", 0.71, 0.88, 0.32, 60.7},
        {"load 84, other sessions only", 0.60, 1.29, 0.59, 61.9},
        {"load 86, other sessions only", 1.00, 0.70, 0.15, 58.9},
        {"load 74, other sessions only", 0.62, 0.98, 0.37, 59.9},
        {"load 33, 8 busy in its session: on at the estimate, on 63% of the run", 0.50, 1.23, 0.19,
         50.8},
        {"load 33, 8 busy in its session: off at the estimate, on 33% of the run", 1.06, 0.55, 0.52,
         54.4},
        {"load 38, 8 busy in its session: off at the estimate, on 34% of the run", 1.24, 0.50, 0.28,
         56.4},
        {"load 40, 8 busy in its session: off at the estimate, on 61% of the run", 0.93, 0.73, 0.42,
         74.9},
        {"load 40, 8 busy in its session: off at the estimate, on 35% of the run", 0.91, 0.68, 0.82,
         65.7},
        {"load 45, 8 busy in its session: off at the estimate, on 59% of the run", 0.97, 0.68, 0.38,
         76.0},
        {"load 43, 8 busy in its session: off at the estimate, on 63% of the run", 1.04, 0.63, 0.48,
         82.8},
        {"load 45, 8 busy in its session: off at the estimate, on 25% of the run", 1.09, 0.54, 0.30,
         60.1},
        {"load 48, 8 busy in its session: off at the estimate, on 52% of the run", 0.93, 0.64, 0.53,
         83.5},
        {"load 54, 8 busy in its session: on at the estimate, on 9% of the run", 0.32, 2.10, 0.12,
         56.1},
        {"load 57, 8 busy threads in its session", 0.26, 2.61, 0.20, 148.9},
        {"load 66, 8 busy threads in its session", 0.25, 2.62, 0.15, 146.6},
        {"load 67, 8 busy threads in its session", 0.21, 3.05, 0.12, 150.5},
    };
    const RunEstimate terms = PlateTermsThen(300);
    // Each row is a first click (no earlier reading): the time so shown
    // over the run's, for their spread.
    std::vector<double> firstClicks;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        const ProcessorSample estimate{r.share * r.wall, r.wall};
        ProcessorSample probe;
        if (const int ms = RunProbeMs(estimate); ms > 0)
            probe = {r.probe * ms / 1000.0, ms / 1000.0};
        const double shown =
            RunEstimateAtProcessors(terms, RunProcessorsFrom(estimate, probe)).seconds;
        EXPECT_TRUE(Within(shown, r.seconds, 2.0, 2.0));
        // The load averages' bound leaves it so at every load (the row's
        // load, steady over the quarter hour).
        const double load = std::atof(r.what + std::strlen("load "));
        ASSERT_GT(load, 0.0);
        const double expected =
            RunProcessorsExpected(RunProcessorsFrom(estimate, probe), {}, {load, load, load, 8});
        EXPECT_TRUE(Within(RunEstimateAtProcessors(terms, expected).seconds, r.seconds, 2.0, 2.0));
        firstClicks.push_back(RunEstimateAtProcessors(terms, expected).seconds / r.seconds);
    }
    // A first click has only its moment's reading: on these busy machines
    // the load averages steady it, so the times shown stray less from their
    // middle. With the moment's reading alone (bound by the load) one was
    // shown 1.75 times the middle's share of its run.
    double logSum = 0.0;
    for (const double f : firstClicks) logSum += std::log(f);
    const double middle = std::exp(logSum / static_cast<double>(firstClicks.size()));
    for (const double f : firstClicks) {
        EXPECT_LT(f / middle, 1.45);
        EXPECT_GT(f / middle, 0.55);
    }
}

// The probe spins only for what the estimate's own sample lacks, and the
// share is what both were given over the time they took together.
TEST(RunEstimate, ProbeMakesUpAShortEstimate) {
    EXPECT_EQ(RunProbeMs({}), 250);
    EXPECT_EQ(RunProbeMs({0.05, 0.1}), 250);
    EXPECT_EQ(RunProbeMs({0.3, 0.4}), 100);
    EXPECT_EQ(RunProbeMs({0.2, 0.5}), 0);
    EXPECT_EQ(RunProbeMs({4.0, 3.0}), 0);
    EXPECT_EQ(RunProbeMs({0.0, -1.0}), 250);
    EXPECT_EQ(RunProbeMs({0.0, NAN}), 250);

    EXPECT_DOUBLE_EQ(RunProcessorsFrom({0.6, 1.0}, {}), 0.6);
    EXPECT_DOUBLE_EQ(RunProcessorsFrom({0.1, 0.1}, {0.05, 0.25}), 0.15 / 0.35);
    EXPECT_DOUBLE_EQ(RunProcessorsFrom({}, {0.1, 0.25}), 0.4);
    // A moment of a whole processor or more is not expected to last a run.
    const double most = RunProcessorsFrom({1.2, 1.0}, {});
    EXPECT_GE(most, 0.6);
    EXPECT_LT(most, 1.0);
    EXPECT_DOUBLE_EQ(RunProcessorsFrom({8.0, 1.0}, {}), most);
    EXPECT_DOUBLE_EQ(RunProcessorsFrom({1.0, 1.0}, {1.0, 0.25}), most);
    // A sample that could not be read is left out; nothing read: unknown.
    EXPECT_DOUBLE_EQ(RunProcessorsFrom({NAN, 1.0}, {0.1, 0.25}), 0.4);
    EXPECT_DOUBLE_EQ(RunProcessorsFrom({0.5, INFINITY}, {0.1, 0.25}), 0.4);
    EXPECT_EQ(RunProcessorsFrom({}, {}), 0.0);
    EXPECT_EQ(RunProcessorsFrom({0.5, 0.0}, {0.2, -1.0}), 0.0);

    // An estimate that lasted long enough is the whole sample: no probe.
    EXPECT_DOUBLE_EQ(RunProcessorsNow({0.35, 0.7}), 0.5);
}

// What a run is costed at from the program's readings of the machine: two
// clicks a few minutes apart whose moments read 0.8 and 0.31 of a processor
// (a 20 m torus shown 18 and 47 minutes, the run took 30) are costed less
// than twice apart once the first counts in the second; a reading
// within a run's quarter hour counts the more the newer, and a low one
// more than a high one; the busiest of the load averages bounds the share.
TEST(RunEstimate, RunProcessorsExpectedFromRecentReadings) {
    const LoadAverage quiet{0.5, 0.4, 0.3, 8};
    struct Row {
        const char* what;
        double now;
        std::vector<ShareReading> recent;
        LoadAverage load;
        double low, high;  // the share expected lies within
    };
    const Row rows[] = {
        {"a reading alone on a quiet machine", 0.5, {}, quiet, 0.5, 0.5},
        // A machine with no processor to spare: a moment of a whole
        // processor is not expected to last a run.
        {"a whole processor is not expected to last", 1.2, {}, {7.5, 7.5, 7.5, 8}, 0.6, 0.8},
        {"nothing read", 0.0, {}, quiet, 0.0, 0.0},
        {"an earlier reading alone", 0.0, {{0.4, 60.0}}, quiet, 0.4, 0.4},
        {"the second click, two minutes after the first", 0.31, {{0.8, 120.0}}, quiet, 0.38, 0.44},
        {"the same two clicks, the earlier a quarter hour back: the newer alone",
         0.31,
         {{0.8, 901.0}},
         quiet,
         0.31,
         0.31},
        {"a run of 0.45 that just ended, a moment's 0.8 now", 0.8, {{0.45, 0.0}}, quiet, 0.55, 0.6},
        {"readings of a clock that went back are left out", 0.5, {{0.1, -5.0}}, quiet, 0.5, 0.5},
        {"a reading that is no number is left out", 0.5, {{NAN, 5.0}}, quiet, 0.5, 0.5},
        {"load 32 on 8 processors", 0.8, {}, {32.0, 30.0, 28.0, 8}, 0.69, 0.71},
        {"the busiest average counts: 38 a quarter hour back",
         0.8,
         {},
         {20.0, 30.0, 38.0, 8},
         0.66,
         0.68},
        {"load 86: a run of other sessions' load still gets half",
         0.8,
         {},
         {86, 86, 86, 8},
         0.54,
         0.56},
        {"processors not known: no bound", 0.8, {}, {86, 86, 86, 0}, 0.8, 0.8},
        // The first click after the program starts, on a busy machine: one
        // moment's low reading is steadied by the load averages (0.70 at
        // load 32), each counted by the time it makes a run take.
        {"the first click, a busy moment at load 32", 0.17, {}, {32.0, 30.0, 28.0, 8}, 0.27, 0.28},
        {"the first click, a busy moment at load 86", 0.17, {}, {86, 86, 86, 8}, 0.25, 0.26},
        // Not once the program has its own earlier readings: they steady it.
        {"a later click, a busy moment after another",
         0.17,
         {{0.17, 60.0}},
         {32.0, 30.0, 28.0, 8},
         0.17,
         0.17},
        // Nor on a quiet machine, where the moment's reading is what a run gets.
        {"the first click on a quiet machine", 0.3, {}, {4.0, 4.0, 4.0, 8}, 0.3, 0.3},
        {"load not known: no bound", 0.8, {}, {-1, -1, -1, 8}, 0.8, 0.8},
        // A machine with processors to spare gives a run what its layers
        // keep busy (three processors), no more than the busiest average
        // leaves idle, as long as no reading saw the program short of its
        // share.
        {"a quiet machine: what the layers keep busy", 1.2, {}, quiet, 3.0, 3.0},
        {"load 4.6: three of the 3.4 left", 0.8, {}, {4.6, 3.0, 2.0, 8}, 3.0, 3.0},
        {"load 6 a quarter hour back: the two it left", 0.8, {}, {1.0, 3.0, 6.0, 8}, 2.0, 2.0},
        {"load 7.5: none to spare", 0.8, {}, {7.5, 7.0, 6.0, 8}, 0.8, 0.8},
        {"two processors, quiet", 0.8, {}, {0.2, 0.2, 0.2, 2}, 1.8, 1.8},
        {"a quiet machine after a run of 3.1", 0.8, {{3.1, 60.0}}, quiet, 3.0, 3.0},
        {"a quiet machine after a run short of its share", 0.8, {{0.45, 60.0}}, quiet, 0.55, 0.65},
        {"a quiet machine, the moment short of its share", 0.5, {}, quiet, 0.5, 0.5},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        const double share = RunProcessorsExpected(r.now, r.recent, r.load);
        EXPECT_GE(share, r.low - 0.005);
        EXPECT_LE(share, r.high + 0.005);
    }
    // The two clicks at the loads they met (32, then 38 two minutes later):
    // the figures 18 and 47 minutes came from the moments' 0.8 and 0.31;
    // the first is bound by the load, the second counts the first.
    const double first = RunProcessorsExpected(0.8, {}, {32.0, 30.0, 28.0, 8});
    const double second = RunProcessorsExpected(0.31, {{first, 120.0}}, {38.0, 33.0, 29.0, 8});
    EXPECT_LT(first / second, 2.0);
    EXPECT_GT(first / second, 1.0);
    // Costed at them, a 30-minute run at the first click's share is shown
    // within a half of its time either way.
    const double atFirst = 18.0 * 0.8 / first, atSecond = 18.0 * 0.8 / second;
    EXPECT_TRUE(Within(atFirst, 30.0, 1.5, 1.5));
    EXPECT_TRUE(Within(atSecond, 30.0, 1.5, 1.5));
}

// A run's time at the share expected from the load averages and the
// moment's reading, against runs of a 2 m B-spline slab of degree 7
// (default recipe, 16 layers from its top): in the program on a quiet
// machine (load 4.6 on 8 processors, 20.3 s on 3.5 processors, shown 92 s
// at the busy machine's cap) and in the budget probe at load 25 (80.1 s on
// 0.95 processors). Held within a half either way.
TEST(RunEstimate, AMachineWithProcessorsToSpareShortensTheTimeShown) {
    struct Row {
        const char* what;
        double now;  // the moment's reading
        LoadAverage load;
        double seconds;  // the run's
    } const rows[] = {
        {"quiet, load 4.6", 0.8, {4.6, 4.6, 4.6, 8}, 20.3},
        {"busy, load 25", 0.73, {24.6, 21.0, 13.2, 8}, 80.1},
    };
    const PartAtHand slab(benchshapes::FreeFormSlab(2000.0, 7), 200.0);
    ASSERT_FALSE(slab.shape.IsNull());
    EngravingParams p = DefaultRecipe();
    p.zTop = slab.z1;
    const RunEstimate terms = slab.Estimate(p);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        const double share = RunProcessorsExpected(r.now, {}, r.load);
        EXPECT_TRUE(Within(RunEstimateAtProcessors(terms, share).seconds, r.seconds, 1.5, 1.5));
    }
}

// One large sphere or torus face is mostly its set-up: the kernel's
// Delaunay of that face, on one thread, slows per node once the face holds
// more than about 10,000 triangles, whatever the part's size. Measured the
// program's way (default recipe, the part's own Z range, the seconds before
// the first layer and the processors the run was given: its processor
// seconds over them; load 20-80 on 8 threads), where the set-up was costed
// at a fifth of it or less. Held within 1.5 times under (a torus 2 times)
// and 2 times over;
// faces under the knee (a small sphere, a compound of small ones) are
// costed as before.
TEST(RunEstimate, SetUpFollowsTheMeshOfALargeRoundFace) {
    struct Run {
        double given;    // processors
        double seconds;  // to the first layer
    };
    struct Part {
        const char* part;
        std::function<TopoDS_Shape()> make;
        std::vector<Run> runs;
        // How far under the measured the estimate may be: a torus face is
        // meshed into a third more triangles than planned, and its runs
        // varied twice as much.
        double under = 1.5;
        // The mesh of a large torus is planned within the room the set-up
        // has, which under the address sanitizer is its allowed growth, not
        // the ceiling: a coarser mesh there, costed less than these runs
        // took.
        bool plannedInTheRoom = false;
    };
    const std::vector<Part> parts = {
        {"0.5 m sphere",
         [] { return BRepPrimAPI_MakeSphere(250.0).Shape(); },
         {{0.70, 16.7}, {0.90, 8.9}}},
        {"5 m sphere",
         [] { return BRepPrimAPI_MakeSphere(2500.0).Shape(); },
         {{0.76, 11.8}, {0.39, 24.6}, {0.82, 11.0}}},
        {"50 m sphere",
         [] { return BRepPrimAPI_MakeSphere(25000.0).Shape(); },
         {{0.73, 12.5}, {0.85, 11.8}}},
        {"80 mm sphere",
         [] { return BRepPrimAPI_MakeSphere(40.0).Shape(); },
         {{0.72, 3.2}, {0.44, 4.5}}},
        {"160 mm sphere", [] { return BRepPrimAPI_MakeSphere(80.0).Shape(); }, {{0.72, 8.0}}},
        {"5 m torus",
         [] { return BRepPrimAPI_MakeTorus(2000.0, 500.0).Shape(); },
         {{0.73, 22.5}, {0.47, 27.7}, {0.91, 11.6}},
         2.0,
         true},
        {"0.5 m torus",
         [] { return BRepPrimAPI_MakeTorus(200.0, 50.0).Shape(); },
         {{0.75, 12.3}},
         2.0},
    };
    for (const Part& part : parts) {
        SCOPED_TRACE(part.part);
        if (testsupport::kAddressSanitizer && part.plannedInTheRoom) continue;
        const PartAtHand atHand(part.make(), 30.0);
        ASSERT_FALSE(atHand.shape.IsNull());
        const RunEstimate terms = atHand.Estimate(OverItsHeight(atHand));
        for (const Run& r : part.runs) {
            SCOPED_TRACE(r.given);
            const double setUp = RunEstimateAtProcessors(terms, r.given).setUpSeconds;
            EXPECT_TRUE(Within(setUp, r.seconds, part.under, 2.0));
        }
    }
    // The knee: a small sphere's face and a compound of them add nothing;
    // a large one adds what its face holds past 10,000 triangles.
    const double tolerance = 0.005;  // the default recipe's
    const double room = 700.0 * 1024 * 1024;
    double triangles = 0.0, past = -1.0;
    const TopoDS_Shape small = BRepPrimAPI_MakeSphere(10.0).Shape();
    ASSERT_GT(
        GeomVuvezaProvider::FaceMeshSetUpBytes(small, tolerance, room, &triangles, nullptr, &past),
        0.0);
    EXPECT_GT(triangles, 1000.0);
    EXPECT_EQ(past, 0.0);
    const TopoDS_Shape many = benchshapes::SolidsGrid(100, "sphere", 10.0, 20.0);
    ASSERT_GT(
        GeomVuvezaProvider::FaceMeshSetUpBytes(many, tolerance, room, &triangles, nullptr, &past),
        0.0);
    EXPECT_GT(triangles, 100000.0);
    EXPECT_EQ(past, 0.0);
    const TopoDS_Shape large = BRepPrimAPI_MakeSphere(2500.0).Shape();
    ASSERT_GT(
        GeomVuvezaProvider::FaceMeshSetUpBytes(large, tolerance, room, &triangles, nullptr, &past),
        0.0);
    EXPECT_GT(past, 0.5 * triangles);
    EXPECT_LT(past, triangles);
}

// A free-form face of many knot spans is cut by the kernel at every layer,
// and that cut costs by the face's spans, not the part's size: a cubic slab
// of 200 x 200 spans 10 mm across spent 9-10 s a layer in its sections
// where the estimate gave its layers a tenth of a second (1 s for a run of
// 161 s), and at 1 m, cut near its top, half a second a layer. Runs of the
// budget probe (default recipe, 16 layers from the part's top, load 40-55
// on 8 processors), with the share the probe was given just before: the
// sections (a layer's start to its first pass, summed), and the whole run
// where its layers are the sections. Held within a factor of two; a slab
// of few spans is costed as before.
TEST(RunEstimate, LayersCountTheKernelSectionOfAManySpanFace) {
    struct Row {
        const char* part;
        double size;
        int spans;
        double processors;  // the probe's, just before the run
        double sections;    // s, measured
        double run;         // s, the whole run measured; 0: its passes dominate
    } const rows[] = {
        {"10 mm slab of 200 x 200 spans", 10.0, 200, 0.58, 157.0, 161.2},
        {"1 m slab of 200 x 200 spans", 1000.0, 200, 0.91, 12.9, 0.0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.part);
        const PartAtHand part(benchshapes::KnottedSlab(r.size, r.spans), 40.0);
        EngravingParams p = DefaultRecipe();
        p.zTop = part.z1;
        EstimateContext context = part.context;
        context.processors = r.processors;
        const RunEstimate e = part.Estimate(p, context);
        const double sections = e.layers * e.sectionSeconds;
        EXPECT_TRUE(Within(sections, r.sections, 2.0, 2.0));
        if (r.run > 0.0) {
            EXPECT_TRUE(Within(e.seconds, r.run, 2.0, 2.0));
        }
    }
    // A face of few spans gets no such term: its layers are the face mesh's.
    const PartAtHand few(benchshapes::KnottedSlab(10.0, 20), 40.0);
    EngravingParams p = DefaultRecipe();
    p.zTop = few.z1;
    EXPECT_LT(few.Estimate(p).sectionSeconds, 0.5);
}

// The estimate's own look at a face of many knot spans: the kernel's cut of
// such a face takes seconds to a minute on a busy machine, so the estimate
// does not cut it (the 1 m slab, cut near its top, was cut twice) and
// costs its output from the part's outline instead, still at or above what
// the runs wrote and within a quarter of it. A face of few spans is still
// cut.
TEST(RunEstimate, AManySpanFaceIsNotCutByTheEstimate) {
    struct Row {
        const char* part;
        double size;
        int spans;
        double measuredBytes;  // written by the runs above
        bool cut;              // the estimate cuts the part
    } const rows[] = {
        {"10 mm slab of 200 x 200 spans", 10.0, 200, 10387343.0, false},
        {"1 m slab of 200 x 200 spans", 1000.0, 200, 1587543752.0, false},
        {"1 m slab of 20 x 20 spans", 1000.0, 20, 0.0, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.part);
        const PartAtHand part(benchshapes::KnottedSlab(r.size, r.spans), 0.0);
        // The recipe as the probe ran it.
        EngravingParams p = DefaultRecipe();
        p.zTop = part.z1;
        p.zByLayer = false;
        p.sliceMode = 1;
        // As the program asks for it.
        SceneNode node;
        node.shape = part.shape;
        const uint64_t cuts = EstimateCutsStarted();
        RunEstimate e;
        ASSERT_TRUE(EstimatePartRun(node, p, e));
        EXPECT_EQ(EstimateCutsStarted() > cuts, r.cut);
        if (r.measuredBytes > 0.0) {
            EXPECT_TRUE(Within(e.outputBytes, r.measuredBytes, 1.0, 1.25));
        }
    }
}

// The peak memory against runs of the program (its resident size before the
// run as the baseline, its peak while it ran, recipe of 4 layers at 0.5 mm in
// 100 m scan bands): never under the measured peak, which the refusal stands
// on, and not more than about twice it. The B-spline slab was under by 10-13 %
// when every curved part was costed alike; the 500 m torus over by 2.8 times.
TEST(RunEstimate, PeakHoldsAgainstTheProgramsRuns) {
    EngravingParams banded = DefaultRecipe();
    banded.layers = 4;
    banded.hatchSpacing = 0.5;
    banded.bandScanW = banded.bandScanH = 100000.0;
    using Mesh = EstimateContext::Mesh;
    struct Row {
        const char* part;
        double x0, x1, z0, z1;  // mm (square in X and Y)
        Mesh mesh;
        double baselineMb, peakMb;
    } const rows[] = {
        {"25 m degree-25 B-spline slab", 0, 25000, 0, 4698, Mesh::FreeForm, 190, 530},
        // The same part in a program that already holds far more: the set-up
        // has less room under the resident ceiling, and the part still runs.
        {"25 m degree-25 B-spline slab, program at 400 MB", 0, 25000, 0, 4698, Mesh::FreeForm, 400,
         530},
        {"500 m torus", -250000, 250000, 0, 125000, Mesh::Torus, 189, 270},
        {"500 m torus, main's build", -250000, 250000, 0, 125000, Mesh::Torus, 196, 306},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.part);
        EstimateContext context;
        context.mesh = r.mesh;
        context.baselineBytes = r.baselineMb * 1024 * 1024;
        const RunEstimate e = EstimateGeomRun(r.x0, r.x1, r.x0, r.x1, r.z0, r.z1, banded, context);
        const double mb = e.peakBytes / (1024.0 * 1024.0);
        EXPECT_TRUE(Within(mb, r.peakMb, 1.0, 2.0));
        // Both ran in the program: neither is refused.
        EXPECT_EQ(RunEstimateLimit(e, RunLimits{}), RunLimit::None) << mb << " MB";
    }
}

// The layers of runs of many region files of a few lines each (2 mm spacing
// in 20 mm scan fields), spheres as the budget probe ran them over the
// part's height (baseline: the probe's resident size before the run, held
// memory included; peak: its resident peak): never under the peak, and not
// more than about twice it (the set-up's face mesh and the layers are costed
// side by side). A band pass keeps 3.5-5.5 kB for every cell of its grid
// while it runs, more in later layers; costed at 400 bytes a cell the
// outline reaches, the 7 m sphere's 968,819 files were shown at 969 MB and
// reached 1,055 MB.
TEST(RunEstimate, PeakHoldsOverLayersOfManyRegionFiles) {
    struct Row {
        double radius;  // mm
        int32_t layers;
        double baselineMb, peakMb;
    } const rows[] = {
        {2000, 8, 28, 297},
        {3500, 10, 388, 1055},
        // 1,085,964 files, shown at 966 MB.
        {2000, 34, 158, 618},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.radius);
        const PartAtHand atHand(BRepPrimAPI_MakeSphere(r.radius).Shape(), r.baselineMb);
        EngravingParams p = DefaultRecipe();
        p.hatchSpacing = 2.0;
        p.bandScanW = p.bandScanH = 20.0;
        p.layers = r.layers;
        p.zTop = atHand.z1;
        p.zBottom = atHand.z0;
        // As the program estimates a sphere: curved, meshed plainly, over
        // its outline.
        EstimateContext context = atHand.context;
        context.curved = true;
        context.mesh = EstimateContext::Mesh::Plain;
        context.outline = EstimatePartOutline(atHand.shape, gp_Trsf(), nullptr);
        const RunEstimate e = atHand.Estimate(p, context);
        EXPECT_TRUE(Within(e.peakBytes / (1024.0 * 1024.0), r.peakMb, 1.0, 2.1));
    }
}

// This process's resident size and its peak since the peak was last set
// back (bytes; 0 when they cannot be read).
struct ResidentReading {
    double now = 0.0, peak = 0.0;
};
ResidentReading ReadResident() {
    ResidentReading r;
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        const auto kb = [&line] { return std::atof(line.c_str() + line.find(':') + 1) * 1024.0; };
        if (line.rfind("VmRSS:", 0) == 0) r.now = kb();
        if (line.rfind("VmHWM:", 0) == 0) r.peak = kb();
    }
    return r;
}

// What a run holds for the files it writes, against what the records, the
// sort in file order at the end and the meta writer formatting them really
// take in this process (its resident peak over the resident size before):
// never under it, and not more than about twice it. Costed at 160 bytes a
// file, a run of 300,000 region files was under by a third; the 40 m sphere
// at 2 mm spacing in 100 mm bands (2,020,588 files) was accepted at 921 MB
// and its layers alone took 1.6 GB. The map of the files' final numbers is
// no longer kept for the run (64 bytes a file were costed for it), and the
// meta writer's buffer, reached by a run of a few thousand files, was not
// costed (a run of 8,000 files held 2.6 times what it was costed at).
TEST(RunEstimate, PeakCountsWhatTheRunHoldsForItsFiles) {
    struct Row {
        int32_t layers, regions;  // files: layers x regions, one pass
        bool onDisk;              // the files are there, so the meta lists them
    } const rows[] = {{3, 100000, false}, {16, 20000, false}, {1, 8000, true}};
    for (const Row& r : rows) {
        const int64_t files = static_cast<int64_t>(r.layers) * r.regions;
        SCOPED_TRACE(files);
        TempDir dir;
        const std::wstring folder = plat::FromPath(dir.path()) + L"/";
        if (r.onDisk)
            for (int32_t k = 1; k <= r.regions; ++k)
                std::ofstream(dir.path() / plat::CFormat("layer_001_pass_1_region_%03d.dxf", k));
        // What earlier rows freed goes back first: reused, it would hide
        // part of what this row takes.
        malloc_trim(0);
        {
            std::ofstream clear("/proc/self/clear_refs");
            clear << "5";
        }
        const ResidentReading before = ReadResident();
        if (before.now <= 0.0 || before.peak > before.now * 1.01 + (1 << 20))
            GTEST_SKIP() << "the resident peak cannot be set back here";
        double peak = 0.0;
        {
            // As the driver keeps them: regions of a layer in the order the
            // workers finish them, sorted in file order at the end, then
            // formatted into the meta.
            std::vector<MetaFileRecord> records;
            records.reserve(static_cast<size_t>(std::min<int64_t>(files, kFileRecordsReserved)));
            for (int32_t layer = 1; layer <= r.layers; ++layer)
                for (int32_t k = 0; k < r.regions; ++k) {
                    MetaFileRecord rec;
                    rec.layer = layer;
                    rec.region = (k * 7919) % r.regions + 1;
                    rec.cx = rec.effCx = k;
                    records.push_back(rec);
                }
            std::stable_sort(records.begin(), records.end(),
                             [](const MetaFileRecord& a, const MetaFileRecord& b) {
                                 if (a.layer != b.layer) return a.layer < b.layer;
                                 return a.region < b.region;
                             });
            // Files not on disk would not be listed (their texts are made
            // all the same, a few seconds for the larger rows).
            if (r.onDisk) {
                std::vector<MetaLayerInfo> layers(static_cast<size_t>(r.layers));
                EngravingMetaArgs meta;
                meta.folder = folder;
                meta.shapeName = L"probe";
                meta.nLayers = meta.layersDone = r.layers;
                meta.layerH = 0.05f;
                meta.layerInfos = &layers;
                meta.fileRecords = &records;
                ASSERT_TRUE(WriteEngravingMeta(meta));
            }
            peak = ReadResident().peak;
        }
        const double held = peak - before.now;
        const double costed = RunFileCatalogueBytes(static_cast<double>(files));
        EXPECT_GE(costed, held) << held / static_cast<double>(files) << " bytes a file";
        EXPECT_LE(costed, 2.0 * held) << held / static_cast<double>(files) << " bytes a file";
    }

    // The 40 m sphere at 2 mm spacing: refused by memory, the figure named.
    EngravingParams coarse = DefaultRecipe();
    coarse.hatchSpacing = 2.0;
    EstimateContext sphere;
    sphere.mesh = EstimateContext::Mesh::Plain;
    sphere.curved = true;
    const RunEstimate e = EstimateGeomRun(-20000, 20000, -20000, 20000, 0, 40000, coarse, sphere);
    EXPECT_GT(e.files, 2.0e6);
    EXPECT_GE(e.peakBytes, RunFileCatalogueBytes(e.files));
    EXPECT_EQ(RunEstimateLimit(e, RunLimits{}), RunLimit::Memory)
        << e.peakBytes / (1 << 20) << " MB";
    EXPECT_NE(RunEstimateRefusal(e, RunLimits{}).find(FormatBytes(e.peakBytes)), std::wstring::npos)
        << plat::WideToUtf8(RunEstimateRefusal(e, RunLimits{}));
}

// Every output file costs its making besides its bytes, on one processor
// at a time. A 15 m sphere at a 2 mm spacing, two layers from its top, in
// scan bands of 1 m, 100 mm and 50 mm (449, 36,176 and 142,613 files) spent
// 0.3, 7.6 and 28.1 processor-seconds in its layers (budget probe, load 24
// on 8 processors), where their bytes alone costed 0.5, 3.4 and 6.5: each
// layer's processor-seconds within a half. And the trial's 40 m sphere in
// 100 mm bands (2,020,588 files in 16 layers) took 586 processor-seconds
// in the program where 5 minutes were shown: costed at one processor, its
// layers' files alone are most of its time.
TEST(RunEstimate, PassesCountTheFilesTheyMake) {
    struct Row {
        double scan;     // mm, the bands' side
        double files;    // written
        double seconds;  // processor-seconds of the layers
    } const rows[] = {{1000.0, 449, 0.3}, {100.0, 36176, 7.6}, {50.0, 142613, 28.1}};
    // The outline as the program has it: the band cells it reaches are the
    // files written.
    const auto estimate = [](const PartAtHand& part, const EngravingParams& p) {
        EstimateContext context = part.context;
        context.outline = EstimatePartOutline(part.shape, gp_Trsf());
        return RunEstimateAtProcessors(part.Estimate(p, context), 1.0);
    };
    const PartAtHand sphere(BRepPrimAPI_MakeSphere(7500.0).Shape(), 200.0);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.scan);
        EngravingParams p = DefaultRecipe();
        p.zTop = sphere.z1;
        p.layers = 2;
        p.hatchSpacing = 2.0;
        p.bandScanW = p.bandScanH = r.scan;
        const RunEstimate e = estimate(sphere, p);
        EXPECT_TRUE(Within(e.files, r.files, 1.25, 1.25));
        EXPECT_TRUE(Within(LayersSeconds(e), r.seconds, 1.5, 2.0));
    }
    const PartAtHand large(BRepPrimAPI_MakeSphere(20000.0).Shape(), 200.0);
    EngravingParams p = DefaultRecipe();
    p.zTop = large.z1;
    p.hatchSpacing = 2.0;
    const RunEstimate e = estimate(large, p);
    EXPECT_TRUE(Within(e.files, 2020588.0, 1.25, 1.25));
    EXPECT_TRUE(Within(e.seconds, 586.0, 1.5, 1.5));
    EXPECT_GT(e.layers * e.passFileSeconds, 0.5 * e.seconds);
}

// The estimate of `part` over its own bounding box under `recipe`, the
// program holding `baselineMb` before the run; `fromMiddle` starts the
// recipe's layers at the middle of the box's height.
RunEstimate EstimatePart(const TopoDS_Shape& part, double baselineMb, EngravingParams recipe,
                         bool fromMiddle = false) {
    const PartAtHand atHand(part, baselineMb);
    return atHand.Estimate(fromMiddle ? FromItsMiddle(atHand, recipe) : recipe);
}

// The same with the part at hand: its set-up is costed by the face mesh's
// own plan (one triangle estimate and one plan for the set-up and the
// estimate), against runs of the budget probe (geomcore_budget_bench, its
// resident size before the run as the baseline, its peak while it ran) on
// the recipe whose run is its set-up (one layer, 50 mm spacing). Costed by
// the face kind alone, the 2.5 m slab of degree 3 was 14 times over and the
// 0.5 m slabs 3-4 times.
TEST(RunEstimate, PeakFollowsTheFaceMeshsPlan) {
    EngravingParams setup = DefaultRecipe();
    setup.layers = 1;
    setup.hatchSpacing = 50.0;
    setup.bandScanW = setup.bandScanH = 0.0;
    struct Row {
        const char* part;
        std::function<TopoDS_Shape()> make;
        double baselineMb, peakMb;
        double most = 2.0;  // times the peak the estimate may reach
    };
    using geomtest::FreeFormSlab;
    const std::vector<Row> rows = {
        {"0.5 m degree-3 B-spline slab", [] { return FreeFormSlab(500, 3); }, 27, 40},
        {"0.5 m degree-25 B-spline slab", [] { return FreeFormSlab(500, 25); }, 27, 58},
        {"2.5 m degree-3 B-spline slab", [] { return FreeFormSlab(2500, 3); }, 27, 52},
        {"2.5 m degree-25 B-spline slab", [] { return FreeFormSlab(2500, 25); }, 27, 190},
        // Measured again once the mesh was planned in one room below a
        // program's usual size (545 MB in the whole room under the ceiling).
        {"25 m degree-3 B-spline slab", [] { return FreeFormSlab(25000, 3); }, 27, 338},
        {"25 m degree-25 B-spline slab", [] { return FreeFormSlab(25000, 25); }, 27, 368},
        {"250 m degree-3 B-spline slab", [] { return FreeFormSlab(250000, 3); }, 27, 129},
        {"250 m degree-25 B-spline slab", [] { return FreeFormSlab(250000, 25); }, 27, 110},
        {"torus 6 m", [] { return BRepPrimAPI_MakeTorus(2500, 500).Shape(); }, 27, 240},
        // Meshed coarser, its mesher within its share of the room, since
        // the torus' mesher is costed by its rows (515 MB before), and again
        // once planned in one room below a program's usual size (359 MB).
        {"torus 60 m", [] { return BRepPrimAPI_MakeTorus(25000, 5000).Shape(); }, 27, 270},
        {"torus 500 m", [] { return BRepPrimAPI_MakeTorus(187500, 62500).Shape(); }, 27, 69},
        {"sphere 5 m", [] { return BRepPrimAPI_MakeSphere(2500).Shape(); }, 27, 286},
        {"sphere 50 m", [] { return BRepPrimAPI_MakeSphere(25000).Shape(); }, 27, 287},
        {"cone 5 m", [] { return BRepPrimAPI_MakeCone(2500, 0, 5000).Shape(); }, 27, 182},
        {"cone 50 m", [] { return BRepPrimAPI_MakeCone(25000, 0, 50000).Shape(); }, 27, 181},
        // Sample models of many small faces. Their cylinders' triangles are
        // their edges' (the crank arm was costed 4 times its peak when they
        // were counted over their area); the small tori of their fillets
        // are costed by their rows, and only the faces meshed side by side
        // hold their mesher's memory together (every face's summed, the
        // bottle, the motor and the cooker were costed 6 to 11 times their
        // peaks).
        {"sample bottle", [] { return geomtest::ReadSampleShape("occ/bottle.brep"); }, 27, 50},
        {"sample motor", [] { return geomtest::ReadSampleShape("occ/Motor-c.brep"); }, 27, 91},
        {"sample cooker", [] { return geomtest::ReadSampleShape("occ/MODERN_Cooker_1.brep"); }, 27,
         68},
        {"sample crank arm", [] { return geomtest::ReadSampleShape("occ/CrankArm.brep"); }, 27, 46},
        // Small B-spline faces curved sharply one way only, costed by their
        // rows (by their sharpest curvature both ways: 3.5 and 4.2 times).
        {"sample sink", [] { return geomtest::ReadSampleShape("occ/MODERN_Sink_1.brep"); }, 27, 65},
        {"sample pump cover", [] { return geomtest::ReadSampleShape("occ/Pump_TopCover.brep"); },
         27, 55},
        // Mostly cylinders: costed 15 and 20 times their peaks before.
        {"sample chair", [] { return geomtest::ReadSampleShape("occ/MODERN_Chair_1.brep"); }, 27,
         55},
        {"sample table", [] { return geomtest::ReadSampleShape("occ/MODERN_Table_1.brep"); }, 27,
         40},
        // One B-spline face of 309 x 320 knot spans: its mesher makes two
        // triangles a span at any chords worth making within the room, so
        // it is not meshed and its layers are the kernel's. Costed by its
        // curvature alone it was planned at 37,000 triangles (556 MB), and
        // its mesher was stopped at the resident ceiling (768 MiB).
        {"sample terrain", [] { return geomtest::ReadSampleShape("occ/terrain.brep"); }, 27, 57,
         2.0},
        // Many separate solids: the set-up's memory per face besides the
        // face mesh (costed at 320 MB for a 380 MB peak when only plates had
        // measured it), and the triangles of 1,000 small spheres.
        {"1,000 boxes", [] { return benchshapes::SolidsGrid(1000, "box", 10.0, 20.0); }, 27, 367},
        {"1,000 spheres", [] { return benchshapes::SolidsGrid(1000, "sphere", 10.0, 20.0); }, 27,
         288},
        // A plate of 100 holes, each rim rounded: 100 small torus fillets
        // (more times its peak on a machine of more threads, where more
        // faces are meshed at once). Its two holed planes are meshed apart
        // by Delabella: 124-129 MB measured (209-229 MB by the default
        // triangulation).
        {"100 filleted holes", [] { return benchshapes::FilletedPlate(100, 10.0); }, 27, 129, 2.5},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.part);
        const TopoDS_Shape part = r.make();
        ASSERT_FALSE(part.IsNull());
        const RunEstimate e = EstimatePart(part, r.baselineMb, setup);
        const double mb = e.peakBytes / (1024.0 * 1024.0);
        EXPECT_EQ(RunEstimateLimit(e, RunLimits{}), RunLimit::None) << mb << " MB";
        // Under the address sanitizer the set-up is planned within its
        // allowed growth, not the ceiling, and the peaks are not these.
        if (testsupport::kAddressSanitizer) continue;
        EXPECT_TRUE(Within(mb, r.peakMb, 1.0, r.most));
    }
}

// One solid of a 20 m shaft, a cylinder 4 m across and 2.5 m long lying
// along X, in the default recipe's scan bands (1,066 a layer, about 1 GB
// of text a pass), against whole runs of the budget probe in a program
// holding 207 MiB (2026-12-17, load 20-27): the band writer's texts are its
// peak, the regions' within their hold in buffers kept at up to twice it
// and the chunk of lines being formatted beside them. Costed at the hold
// alone the figure was 299 MiB where the runs peaked at 376 and 390 (the
// program's trial: 292-315 MB shown, 374-380 MB real).
TEST(RunEstimate, PeakHoldsOverTheBandWritersTexts) {
    struct Row {
        int layers;
        double peakMib;
    } const rows[] = {{2, 376.5}, {16, 389.5}};
    const PartAtHand atHand(
        BRepPrimAPI_MakeCylinder(gp_Ax2(gp_Pnt(5000, 0, 0), gp_Dir(1, 0, 0)), 2000, 2500).Shape(),
        207.3);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.layers);
        EngravingParams p = OverItsHeight(atHand);
        p.layers = r.layers;
        const RunEstimate e = atHand.Estimate(p);
        const double mib = e.peakBytes / (1024.0 * 1024.0);
        EXPECT_EQ(RunEstimateLimit(e, RunLimits{}), RunLimit::None) << mib << " MiB";
        if (testsupport::kAddressSanitizer) continue;
        EXPECT_TRUE(Within(mib, r.peakMib, 1.0, 1.4)) << mib << " MiB";
    }
}

// Tori against whole runs of the budget probe in a program holding 198 MB
// (170 MiB held), the recipe over the part's height, stopped as the second
// layer began (the set-up's face mesh is the peak; 2026-12-16, load 30-45):
// never under the measured peak, at most 1.4 times it. The torus mesher is
// planned within its share of the room under the resident ceiling, so
// the tori of 3 m and more are meshed coarser than the face budget. The
// 2 m torus also ran in the program, from 193 MB: by the face estimate
// alone it was costed at 511 MB and peaked at 564 MB (those of 3 to 10 m
// at up to 1.45 times their estimate, held only by the ceiling).
TEST(RunEstimate, PeakHoldsOverATorusMeshOfAnySize) {
    enum class Recipe { Default, Coarse, Voronoi, Additive };
    struct Row {
        const char* part;
        double width, tube;  // mm, outer; the tube's radius over the width
        Recipe recipe;
        double baselineMb, peakMb;
    } const rows[] = {
        {"2 m", 2000, 0.125, Recipe::Default, 198, 495},
        {"2 m in the program", 2000, 0.125, Recipe::Default, 193, 564},
        {"3 m", 3000, 0.125, Recipe::Default, 198, 467},
        {"3 m, Voronoi regions", 3000, 0.125, Recipe::Voronoi, 198, 467},
        {"3 m, tube 20 %", 3000, 0.2, Recipe::Default, 198, 467},
        {"3 m, tube 5 %", 3000, 0.05, Recipe::Default, 198, 381},
        {"4.5 m", 4500, 0.125, Recipe::Default, 198, 449},
        {"4.5 m, additive", 4500, 0.125, Recipe::Additive, 198, 449},
        {"7 m, 0.5 mm spacing", 7000, 0.125, Recipe::Coarse, 198, 454},
        {"10 m, 0.5 mm spacing", 10000, 0.125, Recipe::Coarse, 198, 450},
        {"14 m, 0.5 mm spacing", 14000, 0.125, Recipe::Coarse, 198, 455},
        {"20 m, 0.5 mm spacing", 20000, 0.125, Recipe::Coarse, 198, 466},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.part);
        const PartAtHand atHand(
            BRepPrimAPI_MakeTorus(r.width * (0.5 - r.tube), r.width * r.tube).Shape(),
            r.baselineMb);
        EngravingParams p = OverItsHeight(atHand);
        if (r.recipe == Recipe::Coarse) {
            p.bandScanW = p.bandScanH = 0.0;
            p.hatchSpacing = 0.5;
            p.layers = 4;
        }
        p.voronoiEnabled = r.recipe == Recipe::Voronoi;
        if (r.recipe == Recipe::Additive) p.machineMode = 0;
        const RunEstimate e = atHand.Estimate(p);
        const double mb = e.peakBytes / (1024.0 * 1024.0);
        EXPECT_EQ(RunEstimateLimit(e, RunLimits{}), RunLimit::None) << mb << " MB";
        if (testsupport::kAddressSanitizer) continue;
        EXPECT_TRUE(Within(mb, r.peakMb, 1.0, 1.4));
    }
}

// Parts whose memory is held outside the face mesh's plan, against runs of
// the budget probe with the default recipe, its 16 layers from the middle
// of the part's box (baseline: the probe's resident size before the run;
// measured 2026-12-15 at load 30): the kernel's cuts of a free-form face of
// many knot spans, which the look-ahead made side by side (one such slab,
// costed at 128 MB, went past 1.3 GB before its cuts were bounded), a curved
// face's mesher over its holes (the drilled arch costed at 182 MB for
// 427 MB), and the per-solid set-up of 5,000 small spheres, which was
// costed only within the room the face mesh left: in the program, holding
// 525 MB, it was costed at 816 MB and peaked at 1,257 MB.
TEST(RunEstimate, PeakCountsWhatTheSetUpAndTheCutsHoldBesideTheMesh) {
    struct Row {
        const char* part;
        std::function<TopoDS_Shape()> make;
        double baselineMb, peakMb;
        bool refused;  // past the program's budget
    };
    const std::vector<Row> rows = {
        {"1 m slab of 200 x 200 knot spans", [] { return benchshapes::KnottedSlab(1000, 200); }, 34,
         300, false},
        {"arch drilled with 300 holes", [] { return benchshapes::HoledShell(300, 100.0); }, 34, 427,
         false},
        {"arch drilled with 30 holes", [] { return benchshapes::HoledShell(30, 100.0); }, 34, 71,
         false},
        // Runs in 650-675 MB: not refused (at 128 KB a solid, fitted on
        // compounds of 1,000 alone, it was costed at 1.7 GB and refused);
        // 5,000 boxes, six faces each, peak at 1.8 GB: refused.
        {"5,000 spheres", [] { return benchshapes::SolidsGrid(5000, "sphere", 1.0, 2.0); }, 44, 675,
         false},
        {"3,000 spheres", [] { return benchshapes::SolidsGrid(3000, "sphere", 1.0, 2.0); }, 36, 466,
         false},
        {"5,000 boxes", [] { return benchshapes::SolidsGrid(5000, "box", 1.0, 2.0); }, 98, 1796,
         true},
        {"arch drilled with 300 holes, program at 512 MB",
         [] { return benchshapes::HoledShell(300, 100.0); }, 512, 932, false},
        {"5,000 spheres, program at 525 MB",
         [] { return benchshapes::SolidsGrid(5000, "sphere", 1.0, 2.0); }, 525, 1257, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.part);
        const TopoDS_Shape part = r.make();
        ASSERT_FALSE(part.IsNull());
        const RunEstimate e = EstimatePart(part, r.baselineMb, DefaultRecipe(), true);
        const double mb = e.peakBytes / (1024.0 * 1024.0);
        // Under the address sanitizer the set-up is planned within its
        // allowed growth, not the ceiling, and the peaks are not these.
        if (testsupport::kAddressSanitizer) continue;
        EXPECT_EQ(RunEstimateLimit(e, RunLimits{}), r.refused ? RunLimit::Memory : RunLimit::None)
            << mb << " MB";
        EXPECT_TRUE(Within(mb, r.peakMb, 1.0, 2.2));
    }
}

// A part whose size alone takes the run past the machine is refused from
// that, before its cut and face mesh plan: a ring a kilometre across of a
// 1 mm tube spent 12 s in the estimate's cut before a refusal its size had
// already decided. A part that fits is costed as it was, cut included.
TEST(RunEstimate, ARunItsSizeAlonePassesIsRefusedBeforeItsCut) {
    struct Row {
        const char* part;
        std::function<TopoDS_Shape()> make;
        uint64_t memoryBytes, diskFreeBytes;
        RunLimit refused;
    };
    const std::vector<Row> rows = {
        {"1 km ring of a 1 mm tube", [] { return BRepPrimAPI_MakeTorus(500000, 0.5).Shape(); },
         kProgramMemoryBytes, UINT64_MAX, RunLimit::Memory},
        {"the ring, memory not judged", [] { return BRepPrimAPI_MakeTorus(500000, 0.5).Shape(); },
         UINT64_MAX, 200ull << 30, RunLimit::Disk},
        {"100 mm sphere", [] { return BRepPrimAPI_MakeSphere(50).Shape(); }, kProgramMemoryBytes,
         200ull << 30, RunLimit::None},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.part);
        const PartAtHand part(r.make(), 40.0);
        const EngravingParams p = FromItsMiddle(part);
        RunLimits limits;
        limits.memoryBytes = r.memoryBytes;
        limits.diskFreeBytes = r.diskFreeBytes;
        EstimateContext context = part.context;
        context.limits = &limits;
        const uint64_t cuts = EstimateCutsStarted(), looked = EstimatePartsLookedAt();
        const RunEstimate e = part.Estimate(p, context);
        EXPECT_EQ(RunEstimateLimit(e, limits), r.refused);
        if (r.refused != RunLimit::None) {
            EXPECT_EQ(EstimateCutsStarted() - cuts, 0u);
            EXPECT_EQ(EstimatePartsLookedAt() - looked, 0u);
            continue;
        }
        EXPECT_GT(EstimateCutsStarted() - cuts, 0u);
        // Judged by the limits or not, a part that fits gets the same figures.
        context.limits = nullptr;
        const RunEstimate unjudged = part.Estimate(p, context);
        EXPECT_EQ(e.peakBytes, unjudged.peakBytes);
        EXPECT_EQ(e.outputBytes, unjudged.outputBytes);
        EXPECT_EQ(e.seconds, unjudged.seconds);
    }
}

// What the kernel cuts of a face of many knot spans hold is known from its
// spans in a moment, where its cut and face mesh plan took minutes (a slab of
// 200 x 200 spans, refused after 217 s in a program already holding
// 872 MB): a program holding that much refuses it before any cut, and the
// refusal names no less than that floor. A slab of fewer spans still passes
// the floor and is costed with its part at hand.
TEST(RunEstimate, APartWhoseKernelCutsCannotFitIsRefusedBeforeItsCut) {
    struct Row {
        const char* part;
        int spans;
        double heldMb;
        bool refusedByTheFloor;
    };
    const std::vector<Row> rows = {
        {"200 x 200 spans, program at 900 MB", 200, 900, true},
        {"100 x 100 spans, program at 500 MB", 100, 500, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.part);
        const PartAtHand part(benchshapes::KnottedSlab(1000, r.spans), r.heldMb);
        const EngravingParams p = FromItsMiddle(part);
        RunLimits limits;
        limits.memoryBytes = kProgramMemoryBytes;
        EstimateContext context = part.context;
        context.limits = &limits;
        context.curved = true;
        context.mesh = EstimateContext::Mesh::FreeForm;
        const uint64_t cuts = EstimateCutsStarted(), looked = EstimatePartsLookedAt();
        const RunEstimate e = part.Estimate(p, context);
        if (r.refusedByTheFloor) {
            EXPECT_EQ(RunEstimateLimit(e, limits), RunLimit::Memory);
            EXPECT_EQ(EstimateCutsStarted() - cuts, 0u);
            EXPECT_EQ(EstimatePartsLookedAt() - looked, 0u);
        } else {
            EXPECT_GT(EstimatePartsLookedAt() - looked, 0u);  // its faces and solids
        }
    }
}

// The output bytes against runs of the geomcore bench on this machine
// (measured 2026-12-15; the run's z top at 0, so a part centred there is
// cut through its middle and a part above it not at all): never under what
// the run wrote, which the refusal for the disk stands on, and not far
// over it. The estimate hatched the part's box at 64 angles whatever the
// run's own: the thin bar was costed 100 times what it wrote, and the
// turned bar as the 866 m x 500 m box it spans.
TEST(RunEstimate, BytesHoldAgainstMeasuredRuns) {
    auto recipe = [](const std::string& name) {
        EngravingParams p = DefaultRecipe();
        p.zByLayer = false;
        p.sliceMode = 1;
        if (name.rfind("coarse", 0) == 0) {
            p.layers = 4;
            p.hatchSpacing = 0.5;
            p.bandScanW = p.bandScanH = name.rfind("coarseband", 0) == 0 ? 100000.0 : 0.0;
        }
        if (name.rfind("whole", 0) == 0) p.bandScanW = p.bandScanH = 0.0;
        if (name.rfind("voronoi", 0) == 0) p.voronoiEnabled = true;
        if (name.size() > 4 && name.compare(name.size() - 4, 4, "+add") == 0) p.machineMode = 0;
        return p;
    };
    struct Row {
        const char* part;
        TopoDS_Shape shape;
        double turnDeg;
        const char* recipe;
        double measuredBytes;
        double over;  // the estimate's allowed factor over the measured
    } const rows[] = {
        {"1 km x 5 mm bar", geomtest::BoxSolid(0, 0, 0, 1e6, 5, 5), 0, "coarse", 58821440, 2.5},
        {"the bar in 100 m bands", geomtest::BoxSolid(0, 0, 0, 1e6, 5, 5), 0, "coarseband",
         58379139, 2.0},
        {"the bar turned 30 degrees", geomtest::BoxSolid(0, 0, 0, 1e6, 5, 5), 30, "coarse",
         1197664202, 2.0},
        {"200 m x 1 mm plate", geomtest::BoxSolid(0, 0, 0, 2e5, 2e5, 1), 0, "coarseband", 809887181,
         2.0},
        {"10 m box", geomtest::BoxSolid(0, 0, 0, 1e4, 1e4, 1e4), 0, "coarseband", 25920104, 2.0},
        {"10 m box, additive", geomtest::BoxSolid(0, 0, 0, 1e4, 1e4, 1e4), 0, "coarse+add",
         25409496, 2.5},
        {"5 m sphere", BRepPrimAPI_MakeSphere(2500).Shape(), 0, "coarseband", 24905935, 2.0},
        {"5 m sphere, additive", BRepPrimAPI_MakeSphere(2500).Shape(), 0, "coarse+add", 12401748,
         2.5},
        {"50 m sphere", BRepPrimAPI_MakeSphere(25000).Shape(), 0, "coarseband", 257138670, 2.0},
        {"50 m torus", BRepPrimAPI_MakeTorus(18750, 6250).Shape(), 0, "coarseband", 320900200, 2.0},
        {"500 m torus", BRepPrimAPI_MakeTorus(187500, 62500).Shape(), 0, "coarseband", 2431436253,
         2.5},
        {"200 mm sphere", BRepPrimAPI_MakeSphere(100).Shape(), 0, "default", 51845065, 3.0},
        {"100 mm box", BRepPrimAPI_MakeBox(100, 100, 100).Shape(), 0, "default", 31367683, 2.0},
        {"120 mm sphere", BRepPrimAPI_MakeSphere(60).Shape(), 0, "whole", 59829522, 2.0},
        {"200 mm torus", BRepPrimAPI_MakeTorus(80, 20).Shape(), 0, "voronoi", 87725752, 2.0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.part) + ", " + r.recipe);
        SceneNode node;
        node.shape = r.shape;
        node.transform.SetRotation(gp_Ax1(gp_Pnt(0, 0, 0), gp_Dir(0, 0, 1)),
                                   r.turnDeg * std::numbers::pi / 180.0);
        RunEstimate e;
        ASSERT_TRUE(EstimatePartRun(node, recipe(r.recipe), e));
        EXPECT_TRUE(Within(e.outputBytes, r.measuredBytes, 1.0, r.over));
    }
}

// Voronoi regions are seeded a fixed distance apart over the partition's
// domain (the stock outline when subtractive, the part's hull when
// additive), not one to each scan field of the box: the estimate's regions
// a layer stay within a sixth of the partitioner's own cells over the same
// domain (a 3 m torus was shown 961 regions a layer where its runs made
// 650-670). Its bytes and its layers' processor-seconds are held against
// runs of the budget probe (default recipe in Voronoi regions, the layers
// from the part's top, load 25-40 on 8 processors): costed by its bytes
// alone, on borders counted from the box's fields, the 3 m torus was shown
// twice its bytes and its run 2.6 times its length.
TEST(RunEstimate, VoronoiRegionsBytesAndTimeFollowThePartitionersCells) {
    constexpr double kRegionsWithin = 1.15;
    struct Row {
        const char* part;
        TopoDS_Shape shape;
        bool additive;
        int layers;
        double bytes;         // written by the run
        double layerSeconds;  // processor-seconds of its layers
    };
    const Row rows[] = {
        {"3 m torus", BRepPrimAPI_MakeTorus(1125, 375).Shape(), false, 1, 631360806, 11.1},
        {"3 m torus, three layers", BRepPrimAPI_MakeTorus(1125, 375).Shape(), false, 3, 1907352019,
         33.3},
        {"6 m torus", BRepPrimAPI_MakeTorus(2250, 750).Shape(), false, 1, 2442665445, 86.0},
        {"1.5 m sphere", BRepPrimAPI_MakeSphere(750).Shape(), false, 3, 499065684, 6.7},
        {"1.5 m cube, additive", BRepPrimAPI_MakeBox(1500, 1500, 1500).Shape(), true, 3, 576886753,
         8.8},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.part);
        Bnd_Box box;
        BRepBndLib::Add(r.shape, box, Standard_False);
        double x0 = 0, y0 = 0, z0 = 0, x1 = 0, y1 = 0, z1 = 0;
        box.Get(x0, y0, z0, x1, y1, z1);
        EngravingParams p = DefaultRecipe();
        p.voronoiEnabled = true;
        p.machineMode = r.additive ? 0 : 1;
        p.layers = r.layers;
        p.zTop = z1;
        p.zBottom = z0;
        SceneNode node;
        node.shape = r.shape;
        RunEstimate e;
        ASSERT_TRUE(EstimatePartRun(node, p, e));
        // The partition's domain: the cube's square, or the round part's
        // disc (its exact width: the kernel's quick box is looser) grown by
        // the stock pad.
        Polygon2D domain;
        if (r.additive) {
            domain = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
        } else {
            const double radius = 0.5 * e.partW + p.stockPadMm;
            for (int i = 0; i < 256; ++i) {
                const double a = 2.0 * std::numbers::pi * i / 256;
                domain.push_back({radius * std::cos(a), radius * std::sin(a)});
            }
        }
        RegionPartitioner partitioner;
        ASSERT_TRUE(partitioner.Configure(domain, p.bandScanW, p.bandScanH, PartitionOptions{}));
        double cells = 0.0;
        for (int pass = 0; pass < 4; ++pass)
            cells += static_cast<double>(partitioner.Partition(pass, 42, true).size()) / 4.0;
        EXPECT_TRUE(Within(e.regionsPerLayer, cells, kRegionsWithin, kRegionsWithin));
        EXPECT_TRUE(Within(e.outputBytes, r.bytes, 1.0, 1.5));
        EXPECT_TRUE(
            Within(LayersSeconds(RunEstimateAtProcessors(e, 1.0)), r.layerSeconds, 1.5, 1.5));
    }
}

// The hatch of a pass runs at that pass's angle: a bar along X hatched along
// X has a line for every spacing across its width, hatched across it one
// for every spacing along its length. A part's outline, not its box: a bar
// turned about Z costs what it costs along X, and a sphere's hatch is its
// disc's, not its square's.
TEST(RunEstimate, HatchFollowsThePartsOutlineAtTheRunsAngles) {
    EngravingParams p = DefaultRecipe();
    p.machineMode = 0;
    p.layers = 1;
    p.hatchSpacing = 0.5;
    p.bandScanW = p.bandScanH = 0.0;
    p.hatchIncAng = 0.0;
    SceneNode bar;
    bar.shape = geomtest::BoxSolid(0, 0, 0, 100000, 5, 5);
    p.zBottom = 0.0;  // the one layer cuts the bar
    RunEstimate along, across, turned;
    p.hatchAngle = 0.0;
    ASSERT_TRUE(EstimatePartRun(bar, p, along));
    p.hatchAngle = 90.0;
    ASSERT_TRUE(EstimatePartRun(bar, p, across));
    EXPECT_LT(along.polylines, 100.0);
    EXPECT_GT(across.polylines, 100000.0 / 0.5);
    EXPECT_LT(across.polylines, 3.0 * 100000.0 / 0.5);

    bar.transform.SetRotation(gp_Ax1(gp_Pnt(0, 0, 0), gp_Dir(0, 0, 1)), std::numbers::pi / 4);
    p.hatchAngle = 45.0;  // along the turned bar
    ASSERT_TRUE(EstimatePartRun(bar, p, turned));
    EXPECT_LT(turned.polylines, 100.0);
    EXPECT_LT(turned.hatchMm, 1.1 * along.hatchMm);

    SceneNode ball;
    ball.shape = BRepPrimAPI_MakeSphere(1000).Shape();
    RunEstimate round;
    ASSERT_TRUE(EstimatePartRun(ball, p, round));
    const double disc = std::numbers::pi * 1000.0 * 1000.0 / 0.5;
    EXPECT_GE(round.hatchMm, disc);
    EXPECT_LT(round.hatchMm, 1.1 * disc);
}

// An additive run hatches the part's cut alone, and only in the layers that
// meet the part; its fill length is not a removal's, whose stock covers the
// part's whole outline in every layer. Held against the hatch real additive
// runs wrote (each layer's file once, whole-layer runs at 0.5 mm): the three
// first rows were costed 1.6 to 13 times what they wrote when every layer
// was costed the part's whole outline.
TEST(RunEstimate, AdditiveFillLengthFollowsWhatTheRunHatches) {
    const struct Row {
        const char* what;
        TopoDS_Shape shape;
        double zBottom;  // mm, the first layer is a layer's height above it
    } rows[] = {
        {"a 50 mm sphere from its bottom (caps 10-40 mm across)",
         BRepPrimAPI_MakeSphere(50).Shape(), -50.0},
        {"a torus across its middle (a ring inside its outline)",
         BRepPrimAPI_MakeTorus(80, 20).Shape(), -2.0},
        {"a 2.6 mm box: three of eight layers above it", geomtest::BoxSolid(0, 0, 0, 60, 40, 2.6),
         0.0},
        {"a 50 mm sphere across its middle", BRepPrimAPI_MakeSphere(50).Shape(), -2.0},
    };
    constexpr int kLayers = 8;
    constexpr float kLayerH = 0.5f;
    constexpr double kSpacing = 0.5;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        TempDir dir;
        SceneNode node;
        node.shape = r.shape;
        const EngravingParams p = drivertest::LevelHatchParams(
            dir.path(), r.zBottom, r.zBottom + kLayers * kLayerH, kLayers, kLayerH, 0, kSpacing);
        RunEstimate e;
        ASSERT_TRUE(EstimatePartRun(node, p, e));
        ASSERT_EQ(RunGeomCore(&node, p, nullptr, {}, nullptr, nullptr), kLayers);
        double written = 0.0;
        for (int layer = 1; layer <= kLayers; ++layer)
            for (const drivertest::LayerLine& l : drivertest::ReadLayerLines(
                     dir.path() / plat::CFormat("layer_%03d_pass_1.dxf", layer)))
                written += std::hypot(l.x2 - l.x1, l.y2 - l.y1);
        ASSERT_GT(written, 0.0);
        // An upper bound, and a close one: the estimate cuts a layer at its
        // far side where the run cuts its middle (a bottom cap a tenth
        // larger), and its cut's area is grown by a hundredth.
        EXPECT_TRUE(Within(e.hatchMm, written, 1.02, 1.2));
    }
}

TEST(RunEstimate, NumbersInTheOperatorsWords) {
    EXPECT_EQ(FormatCount(10000.4), L"10,000");
    EXPECT_EQ(FormatCount(999), L"999");
    EXPECT_EQ(FormatBytes(40.0 * (1ull << 30)), L"40 GB");
    EXPECT_EQ(FormatBytes(1.5 * (1ull << 30)), L"1.5 GB");
    EXPECT_EQ(FormatBytes(300.0 * (1 << 20)), L"300 MB");
    EXPECT_EQ(FormatLength(5e6), L"5 km");
    EXPECT_EQ(FormatLength(1.5e6), L"1.5 km");
    EXPECT_EQ(FormatLength(1.22e8), L"122 km");
    EXPECT_EQ(FormatLength(1.2345e10), L"12,345 km");
    EXPECT_EQ(FormatLength(12500), L"12.5 m");
    EXPECT_EQ(FormatLength(40), L"40 mm");
    // Infinite or absurd figures never print garbage.
    EXPECT_EQ(FormatCount(INFINITY), L"∞");
    EXPECT_FALSE(FormatSeconds(1e30).empty());
}

// A time is said in the largest unit of which it makes at least two, so
// the figure said is never further than a fifth from the time (2.5 units
// read 2 or 3); "about a minute" for 87 s was a third short.
TEST(RunEstimate, TimesInTheOperatorsWords) {
    const struct {
        double seconds;
        std::wstring said;
    } cases[] = {
        {0.2, L"約 1 秒"},
        {45, L"約 45 秒"},
        {87, L"約 87 秒"},
        {119, L"約 119 秒"},
        {120, L"約 2 分鐘"},
        {150, L"約 3 分鐘"},
        {89 * 60, L"約 89 分鐘"},
        {2 * 3600, L"約 2 小時"},
        {47 * 3600, L"約 47 小時"},
        {48 * 3600, L"約 2 天"},
        {400 * 86400.0, LoadResString(45946)},
    };
    for (const auto& c : cases) EXPECT_EQ(FormatSeconds(c.seconds), c.said) << c.seconds;

    const struct {
        const wchar_t* unit;
        double seconds;
    } units[] = {{L" 秒", 1}, {L" 分鐘", 60}, {L" 小時", 3600}, {L" 天", 86400}};
    for (double s = 1.0; s < 3e7; s *= 1.013) {
        const std::wstring text = FormatSeconds(s);
        double unit = 0.0;
        for (const auto& u : units)
            if (text.ends_with(u.unit)) unit = u.seconds;
        ASSERT_GT(unit, 0.0) << plat::WideToUtf8(text);
        std::wstring digits;
        for (wchar_t ch : text)
            if (ch >= L'0' && ch <= L'9') digits += ch;
        const double said = std::stod(digits) * unit;
        EXPECT_GE(said, 0.8 * s - 0.5) << s << " s: " << plat::WideToUtf8(text);
        EXPECT_LE(said, 1.2 * s + 0.5) << s << " s: " << plat::WideToUtf8(text);
    }
}

TEST(StockOutlineBudget, AHugePartKeepsItsOutlineSmall) {
    // A 5 km box: densified at 0.5 mm its outline would take 40 million
    // points; the step grows with the hull instead.
    geomtest::WarningLog log;
    GeomVuvezaProvider provider(geomtest::BoxSolid(0, 0, 0, 5e6, 5e6, 10), TopoDS_Shape(), 1, 10, 0,
                                0.05f, 1, 5.0, 0.0, 0.005, 5.0, log.Sink());
    const Polygon2D& outline = provider.StockOutline();
    EXPECT_GE(outline.size(), 4u);
    EXPECT_LE(static_cast<double>(outline.size()), kStockOutlinePoints + 8.0);
    EXPECT_NEAR(provider.WorldWidth(), 5e6 + 10.0, 1e-3);
}

// --- Runs in a process of their own ----------------------------------------

struct ProbeRun {
    int status = -1;  // waitpid status
    std::map<std::string, std::string> values;
    std::string output;
    double Num(const std::string& key) const {
        auto it = values.find(key);
        return it == values.end() ? NAN : std::atof(it->second.c_str());
    }
    std::string Text(const std::string& key) const {
        auto it = values.find(key);
        return it == values.end() ? std::string() : it->second;
    }
};

// Starts the probe (which lowers its own address-space limit first) and
// waits for it; a probe still running after ten minutes is killed. The
// output folder's disk counts as holding kDiskFreeMb, whatever this
// machine's holds.
constexpr double kDiskFreeMb = 50.0 * 1024;
// `residentMb`: the probe holds this much before the run, as the program
// holds its own (the window, the scene, the part's display).
ProbeRun RunProbe(const std::string& part, const std::string& recipe, double asMb,
                  double residentMb = 0.0, const std::vector<std::string>& extra = {}) {
    TempDir dir;
    const auto log = dir / "probe.txt";
    std::vector<std::string> args = {"--part",        part,
                                     "--recipe",      recipe,
                                     "--as-mb",       std::to_string(asMb),
                                     "--disk-mb",     std::to_string(kDiskFreeMb),
                                     "--resident-mb", std::to_string(residentMb),
                                     "--out",         (dir / "out").string()};
    args.insert(args.end(), extra.begin(), extra.end());
    ProbeRun run;
    const int pid = testsupport::SpawnWithOutput(ORVO_BUDGET_PROBE_PATH, args, log);
    if (pid < 0) return run;
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        const pid_t got = waitpid(pid, &run.status, WNOHANG);
        if (got == pid) break;
        // A guard against a hung probe, not a bound on its time: the
        // sanitizer's build runs the larger parts several times slower.
        const auto guard = std::chrono::minutes(testsupport::kAddressSanitizer ? 40 : 10);
        if (std::chrono::steady_clock::now() - start > guard) {
            kill(pid, SIGKILL);
            waitpid(pid, &run.status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    run.output = testsupport::ReadBytes(log);
    std::istringstream in(run.output);
    for (std::string line; std::getline(in, line);) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos) run.values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return run;
}

// The probe exited by itself, with status 0.
::testing::AssertionResult EndedOnItsOwn(const ProbeRun& run) {
    if (!WIFEXITED(run.status))
        return ::testing::AssertionFailure()
               << "ended by signal " << (WIFSIGNALED(run.status) ? WTERMSIG(run.status) : 0) << "\n"
               << run.output;
    if (WEXITSTATUS(run.status) != 0)
        return ::testing::AssertionFailure() << "exit status " << WEXITSTATUS(run.status) << "\n"
                                             << run.output;
    return ::testing::AssertionSuccess();
}

// The run was refused past the machine, or (a field grid past its caps) by
// the tiling, before the set-up: both with the estimate's text, which names
// the part's `size`.
void ExpectRefusalNaming(const ProbeRun& run, const char* size) {
    const double result = run.Num("result");
    EXPECT_TRUE(result == -5 || result == -1) << run.output;
    EXPECT_NE(run.Text("refusal").find(size), std::string::npos) << run.output;
}

struct SizeCase {
    const char* part;
    const char* recipe;
    const char* size;  // how the refusal names the part's size; null: the run completes
    // MiB of address space the run may take: far more than the program's
    // budget, so that an allocation failure cannot hide a run past it.
    double asMb = 1536;
    // MiB the probe holds before the run, as the program holds its own.
    double residentMb = 0;
    // MiB the run's peak stays within; 0: the program's budget.
    double peakMb = 0;
    // MiB free on the output folder's disk; 0: kDiskFreeMb.
    double diskMb = 0;
};

class RunBudgetSizes : public ::testing::TestWithParam<SizeCase> {};

TEST_P(RunBudgetSizes, EndsWithAResultOrARefusalNamingTheSize) {
    const SizeCase& c = GetParam();
    std::string part = c.part;
    if (part.rfind("step:", 0) == 0) part = "step:" ORVO_BUDGET_DATA_DIR "/" + part.substr(5);
    testsupport::IsolatedHome home;
    std::vector<std::string> disk;
    if (c.diskMb > 0) disk = {"--disk-mb", std::to_string(c.diskMb)};
    const ProbeRun run = RunProbe(part, c.recipe, c.asMb, c.residentMb, disk);
    ASSERT_TRUE(EndedOnItsOwn(run));
    // Whatever the part, the program stays within its memory.
    EXPECT_LE(run.Num("peak_rss"), static_cast<double>(kProgramMemoryBytes)) << run.output;
    if (c.peakMb > 0 && !testsupport::kAddressSanitizer) {
        EXPECT_LE(run.Num("peak_rss"), c.peakMb * 1024 * 1024) << run.output;
    }
    if (c.size == nullptr) {
        EXPECT_GE(run.Num("result"), 1) << run.output;
        return;
    }
    ExpectRefusalNaming(run, c.size);
}

// The 10 m sphere on the default recipe hatches only the stock's ring: about
// 4 GB, past a disk with 2 GB free (where it fits it writes for 10 minutes
// and more).
const SizeCase kTenMetreSphereSmallDisk{"sphere:5000", "default", "10 m × 10 m × 10 m", 1536, 0, 0,
                                        2048};

INSTANTIATE_TEST_SUITE_P(Parts, RunBudgetSizes,
                         ::testing::Values(
                             // The reproducers.
                             SizeCase{"step:sphere_5km.step", "default", "5 km × 5 km × 5 km"},
                             SizeCase{"step:torus_500m.step", "default", "500 m × 500 m × 125 m"},
                             // Spheres, tori and boxes of 5 m to 5 km with the default recipe
                             // (100 mm scan fields), in one field and in Voronoi regions.
                             SizeCase{kTenMetreSphereSmallDisk},
                             SizeCase{"sphere:50000", "default", "100 m × 100 m × 100 m"},
                             SizeCase{"sphere:500000", "whole", "1 km × 1 km × 1 km"},
                             SizeCase{"sphere:5000000", "default", "10 km × 10 km × 10 km"},
                             SizeCase{"torus:25000:5000", "default", "60 m × 60 m × 10 m"},
                             SizeCase{"torus:250000:50000", "voronoi", "600 m × 600 m × 100 m"},
                             SizeCase{"box:50000", "voronoi", "50 m × 50 m × 50 m"},
                             SizeCase{"box:5000000", "whole", "5 km × 5 km × 5 km"},
                             // A free-form part of degree 25, 25 m across.
                             SizeCase{"bspline:25000:25", "default", "25 m × 25 m"},
                             // Parts of metres with a recipe the machine can take: they run.
                             SizeCase{"sphere:5000", "coarse", nullptr},
                             SizeCase{"torus:2500:500", "coarse", nullptr},
                             SizeCase{"bspline:2500:25", "coarse", nullptr},
                             // The free-form part of 25 m in 100 m scan bands, started with
                             // 300 MiB held, more than the program holds with that part open:
                             // the set-up's mesher is planned within its share of what is left
                             // under one ceiling (300 + 0.6 · 468 MiB and the index), never a
                             // growth from wherever the program stood (0.7 GiB, and the mesh
                             // was then given up).
                             SizeCase{"bspline:25000:25", "coarseband", nullptr, 1536, 300, 640},
                             // Large parts whose recipe the machine can take: the set-up's
                             // face mesh stays within its memory (a torus' mesher needs more
                             // the larger the part, at the same triangles).
                             SizeCase{"step:torus_500m.step", "setup", nullptr, 4096},
                             SizeCase{"torus:25000:5000", "setup", nullptr, 4096},
                             SizeCase{"sphere:50000", "setup", nullptr, 4096},
                             // Plates drilled with 1,024 holes: a plane's mesher works over
                             // its holes' nodes (the round holes' plate took 4.6 GB).
                             SizeCase{"holes:1024", "coarse", nullptr, 4096},
                             SizeCase{"holes:1024:10:5:square", "coarse", nullptr, 4096},
                             // Parts whose run is mostly the set-up: 1,000 separate boxes
                             // (380-420 MB measured) and a plate of 100 filleted holes (about
                             // 230 MB): their memory per face and per triangle stays bounded.
                             SizeCase{"solids:1000:box:10", "coarse", nullptr, 1536, 0, 512},
                             SizeCase{"fillets:100", "coarse", nullptr, 1536, 0, 320}),
                         // Named by part and recipe: the default name would print the
                         // case's pointers, a new test name at every listing.
                         [](const ::testing::TestParamInfo<SizeCase>& info) {
                             std::string name =
                                 std::string(info.param.part) + "_" + info.param.recipe;
                             for (char& ch : name) {
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             }
                             return name;
                         });

// Large parts under a lowered address-space limit, each run in the probe (a
// program of its own, started by exec: it lowers its own limit before
// anything runs). Every run ends in a result or a refusal that names the
// part's size, never in an allocation failure: the kernel's cuts side by
// side are held within their room, the set-up and the hatch within their
// budgets. The work is bounded: a refusal comes before the hatch (no file
// written), a run that goes ahead forms a few layers.
TEST(AddressSpaceLimit, LargePartsEndInAResultOrARefusalNamingTheirSize) {
    if (testsupport::kAddressSanitizer) {
        GTEST_SKIP() << "the address sanitizer reserves terabytes of address space for its "
                        "shadow at start: under a lowered limit every allocation of its own fails";
    }
    struct Row {
        const char* part;
        const char* recipe;
        const char* size;  // the refusal names it; null: the run forms its layers
        std::vector<std::string> extra;
    };
    const std::vector<Row> rows = {
        // A 5 km sphere and a torus of 500 m across, 125 m high: their
        // stock outline once took the program past the limit.
        {"sphere:2500000", "default", "5 km × 5 km × 5 km", {}},
        {"torus:187500:62500", "default", "500 m × 500 m × 125 m", {}},
        // A 5 m sphere on the default recipe, about 10,000 regions a layer:
        // its hatch once grew past the limit; here refused for a disk of
        // 512 MB, after the set-up's estimate.
        {"sphere:2500", "default", "5 m × 5 m × 5 m", {"--disk-mb", "512"}},
        // A free-form slab of 200 × 200 knot spans whose face mesh is given
        // up, every layer the kernel's cut of about 190 MB: side by side on
        // every thread they took 1.3 GB; within their room (two of them)
        // its layers form.
        {"knots:1000:200", "coarse@4x0.05", nullptr, {"--z-mid", "1"}},
        // A free-form part of degree 25, 25 m across: it ended inside the
        // hatch writer's threads.
        {"bspline:25000:25", "default", "25 m × 25 m", {}},
    };
    testsupport::IsolatedHome home;
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.part) + " " + r.recipe);
        const ProbeRun run = RunProbe(r.part, r.recipe, 1536, 0.0, r.extra);
        ASSERT_TRUE(EndedOnItsOwn(run));
        if (r.size == nullptr) {
            EXPECT_GE(run.Num("result"), 1) << run.output;
            EXPECT_LE(run.Num("result"), 4) << run.output;
            continue;
        }
        ExpectRefusalNaming(run, r.size);
        EXPECT_EQ(run.Num("files"), 0) << run.output;
    }
}

// Real runs against their estimate: the estimate is never below what the
// run took, and never more than kFactor times it.
TEST(RunBudgetMeasured, EstimateHoldsAgainstRealRuns) {
    constexpr double kBytesFactor = 3.0;
    constexpr double kPeakFactor = 6.0;
    testsupport::IsolatedHome home;
    for (const auto& [part, recipe] :
         std::vector<std::pair<std::string, std::string>>{{"box:100", "default"},
                                                          {"sphere:100", "default"},
                                                          {"sphere:60", "whole"},
                                                          {"torus:80:20", "voronoi"}}) {
        SCOPED_TRACE(part + " " + recipe);
        const ProbeRun run = RunProbe(part, recipe, 3072);
        ASSERT_TRUE(WIFEXITED(run.status)) << run.output;
        ASSERT_GE(run.Num("result"), 1) << run.output;
        const double bytes = run.Num("bytes"), estBytes = run.Num("est_bytes");
        EXPECT_TRUE(Within(estBytes, bytes, 1.0, kBytesFactor)) << run.output;
        if (testsupport::kAddressSanitizer) continue;
        const double peak = run.Num("peak_rss"), estPeak = run.Num("est_peak");
        EXPECT_TRUE(Within(estPeak, peak, 1.0, kPeakFactor)) << run.output;
    }
}

// What a pass writes is one stretch per interval a hatch line keeps, cut
// again at every region border inside it: the output follows the area the
// recipe hatches and how often the lines cross the cut's outline. The
// subtractive recipe hatches only the ring between the stock outline and
// the part (costed as the whole stock, a part in scan fields was estimated
// at ten times what it wrote and a run that fits the disk refused), and a
// plate's holes add a stretch per hole a line crosses (costed as two per
// line, below what was written). Small runs from each part's middle.
TEST(RunBudgetMeasured, BytesFollowTheHatchedAreaAndTheCutsOutline) {
    constexpr double kOver = 2.0;
    testsupport::IsolatedHome home;
    struct Row {
        const char* part;
        const char* recipe;
        const char* layers;
    } const rows[] = {
        {"box:2000", "default", "1"},        // subtractive in 100 mm fields: the ring only
        {"box:2000", "default+add", "1"},    // additive: the part's section
        {"holes:100", "default", "1"},       // a line crosses up to ten holes
        {"holes:100", "coarse+add", "1"},    // the plate between its holes
        {"grid:64:10", "default", "1"},      // many parts under one stock
        {"sphere:100", "voronoi", "1"},      // Voronoi regions of the ring
        {"sphere:5", "default+add", "150"},  // cut at sampled heights, past its top
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.part) + " " + r.recipe);
        const ProbeRun run =
            RunProbe(r.part, r.recipe, 3072, 0.0, {"--layers", r.layers, "--z-mid", "1"});
        ASSERT_TRUE(WIFEXITED(run.status)) << run.output;
        ASSERT_GE(run.Num("result"), 1) << run.output;
        const double bytes = run.Num("bytes"), estBytes = run.Num("est_bytes");
        EXPECT_TRUE(Within(estBytes, bytes, 1.0, kOver)) << run.output;
    }
}

}  // namespace

// --- Region texts written out part by part ---------------------------------

namespace {

// Region r's text: header and `lines` polylines, as a writer builds it.
void FillRegion(hatchwriters_detail::RegionText& text, int r, int lines) {
    for (int k = 0; k < lines; ++k)
        text.AppendSegment({0.0, r + k * 0.1}, {10.0, r + k * 0.1}, 10.0, 0.0, 1.0, k % 2 != 0, 0.0,
                           0.0, -0.05, 0.0);
}

// The same region texts twice: one set held whole, the other written out
// through a spool, each with its own file names.
struct TwinRegionTexts {
    std::vector<std::wstring> names, wholeNames;
    std::vector<hatchwriters_detail::RegionText> whole, spooled;

    TwinRegionTexts(const TempDir& dir, int n) : whole(n), spooled(n) {
        for (int r = 0; r < n; ++r) {
            names.push_back(
                plat::Utf8ToWide((dir / ("spool_" + std::to_string(r) + ".dxf")).string()));
            wholeNames.push_back(
                plat::Utf8ToWide((dir / ("whole_" + std::to_string(r) + ".dxf")).string()));
        }
        for (hatchwriters_detail::RegionText& t : whole) t.Start();
        for (hatchwriters_detail::RegionText& t : spooled) t.Start();
    }

    // Writes both sets' files, all regions but `dropped` (given up through
    // the spool).
    void WriteFiles(hatchwriters_detail::RegionSpool& spool, int dropped = -1) {
        using namespace hatchwriters_detail;
        std::vector<RegionFileJob> wholeJobs, spoolJobs;
        for (int r = 0; r < static_cast<int>(whole.size()); ++r) {
            if (r == dropped) {
                spool.Drop(r);
                continue;
            }
            wholeJobs.push_back({&whole[r], &wholeNames[r], static_cast<size_t>(r)});
            spoolJobs.push_back({&spooled[r], &names[r], static_cast<size_t>(r)});
        }
        ASSERT_TRUE(WriteRegionFiles(wholeJobs));
        ASSERT_TRUE(WriteRegionFiles(spoolJobs, &spool));
    }
};

}  // namespace

TEST(RegionSpool, SpooledRegionsEndAsTheTextsHeldWhole) {
    using namespace hatchwriters_detail;
    TempDir dir;
    const int n = 4;
    // The same texts twice: once held whole, once written out after every
    // chunk of lines (a bound of one byte), region 2 left without lines.
    TwinRegionTexts texts(dir, n);
    std::vector<RegionText>&whole = texts.whole, &spooled = texts.spooled;
    const std::vector<std::wstring>&names = texts.names, &wholeNames = texts.wholeNames;
    RegionSpool spool(spooled, names, 1);
    for (int chunk = 0; chunk < 3; ++chunk)
        for (int r = 0; r < n; ++r) {
            if (r == 2) continue;
            FillRegion(whole[r], r + 10 * chunk, 5);
            const size_t before = spooled[r].text.size();
            FillRegion(spooled[r], r + 10 * chunk, 5);
            ASSERT_TRUE(spool.Grew(static_cast<int64_t>(spooled[r].text.size() - before)));
        }
    EXPECT_EQ(spool.SpoolCount(), 3u);
    ASSERT_NO_FATAL_FAILURE(texts.WriteFiles(spool, 2));
    for (int r = 0; r < n; ++r) {
        if (r == 2) continue;
        const std::string a = testsupport::ReadBytes(plat::ToPath(wholeNames[r]));
        EXPECT_FALSE(a.empty());
        EXPECT_EQ(testsupport::ReadBytes(plat::ToPath(names[r])), a) << "region " << r;
        EXPECT_EQ(spooled[r].polylines, whole[r].polylines);
    }
    // Nothing but the region files is left: no spool of any region.
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        EXPECT_EQ(entry.path().string().find(".spool"), std::string::npos) << entry.path();
        ++files;
    }
    EXPECT_EQ(files, 6);
}

namespace {

// In a child: spools region 0 of a text past a file size limit of 4 KiB and
// ends with 0 when the spool reported the failed write.
[[noreturn]] void SpoolPastTheSizeLimit(const TempDir& dir) {
    using namespace hatchwriters_detail;
    rlimit small{};
    small.rlim_cur = small.rlim_max = 4096;
    ::signal(SIGXFSZ, SIG_IGN);
    bool grew = true;
    if (::setrlimit(RLIMIT_FSIZE, &small) == 0) {
        TwinRegionTexts texts(dir, 2);
        RegionSpool spool(texts.spooled, texts.names, 1);
        FillRegion(texts.spooled[0], 0, 400);
        grew = spool.Grew(static_cast<int64_t>(texts.spooled[0].text.size()));
    }
    ::_exit(grew ? 1 : 0);
}

}  // namespace

// A spool whose first write fails part-way (the disk fills; here the file
// size limit of a child process) leaves no file: a spool file is of no use
// to anyone, and on a full disk it holds the very room that ran out.
TEST(RegionSpool, AFirstWriteThatFailsLeavesNoSpool) {
    TempDir dir;
    EXPECT_EXIT(SpoolPastTheSizeLimit(dir), ::testing::ExitedWithCode(0), "");
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        ADD_FAILURE() << "left: " << entry.path();
}

// Regions 0-2 take lines in every chunk, regions 3-5 in the first chunks
// only. A region still taking lines refills the buffer it had before its
// text was written out (it used to start from nothing and grow by copies
// again); the buffers with lines stay within twice the bound; the files are
// still the texts held whole.
TEST(RegionSpool, WrittenOutTextsKeepTheirBuffersWithinTheBound) {
    using namespace hatchwriters_detail;
    TempDir dir;
    const int n = 6, chunks = 40, busyChunks = 6;
    const uint64_t hold = 64u << 10;  // bytes
    TwinRegionTexts texts(dir, n);
    std::vector<RegionText>&whole = texts.whole, &spooled = texts.spooled;
    RegionSpool spool(spooled, texts.names, hold);
    ASSERT_EQ(spool.KeepBytes(), 2 * hold);
    int keptAfterSpill = 0;
    for (int chunk = 0; chunk < chunks; ++chunk) {
        int64_t grew = 0;
        for (int r = 0; r < n; ++r) {
            if (r >= 3 && chunk >= busyChunks) continue;
            FillRegion(whole[r], r + 10 * chunk, 40);
            const size_t before = spooled[r].text.size();
            FillRegion(spooled[r], r + 10 * chunk, 40);
            grew += static_cast<int64_t>(spooled[r].text.size() - before);
        }
        const char* buffer[3];
        size_t capacity[3];
        for (int r = 0; r < 3; ++r) {
            buffer[r] = spooled[r].text.data();
            capacity[r] = spooled[r].text.capacity();
        }
        ASSERT_TRUE(spool.Grew(grew));
        for (int r = 0; r < 3; ++r) {
            if (!spooled[r].text.empty()) continue;  // not written out in this call
            EXPECT_EQ(spooled[r].text.data(), buffer[r]) << "chunk " << chunk << " region " << r;
            EXPECT_EQ(spooled[r].text.capacity(), capacity[r]);
            ++keptAfterSpill;
        }
        uint64_t reserved = 0;
        for (const RegionText& t : spooled)
            if (t.polylines > 0) reserved += t.text.capacity();
        EXPECT_LE(reserved, spool.KeepBytes()) << "chunk " << chunk;
    }
    EXPECT_GT(keptAfterSpill, 10);

    ASSERT_NO_FATAL_FAILURE(texts.WriteFiles(spool));
    for (int r = 0; r < n; ++r) {
        const std::string a = testsupport::ReadBytes(plat::ToPath(texts.wholeNames[r]));
        EXPECT_EQ(testsupport::ReadBytes(plat::ToPath(texts.names[r])), a) << "region " << r;
    }
}
