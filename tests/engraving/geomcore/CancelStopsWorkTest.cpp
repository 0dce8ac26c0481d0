// A cancel starts no further work: the look-ahead's kernel copies and cuts,
// the layer the driver would cut itself, the stock outline's sampling. The
// work is counted, so the checks hold however fast the machine is.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "DriverTestSupport.h"
#include "engraving/geomcore/GeomCoreDriver.h"
#include "engraving/geomcore/GeomVuvezaProvider.h"
#include "engraving/geomcore/SectionFaceMesh.h"
#include "engraving/geomcore/SectionFaceMeshDetail.h"
#include "engraving/geomcore/SectionLookAhead.h"
#include "engraving/geomcore/StockOutline.h"
#include "engraving/geomcore/bench/HoledPlate.h"
#include "support/TestSupport.h"

using namespace drivertest;

namespace {

struct CancelThreadsBack {
    int threads = omp_get_max_threads();
    ~CancelThreadsBack() { omp_set_num_threads(threads); }
};

// A plate drilled with `holes` round holes 10 mm apart, 5 mm thick: its
// layers are cut over its face mesh.
TopoDS_Shape DrilledPlate(int holes) {
    return benchshapes::HoledPlate(holes, 10.0, 5.0, false);
}

// Raises the cancel at the first look of any cut once that cut has done
// `after` units of work, and counts the looks that come later (each a cut
// that had not yet seen the cancel).
struct RaiseInACut {
    explicit RaiseInACut(int64_t after) : after(after) {}
    int64_t after;
    std::atomic<bool> cancel{false};
    std::atomic<int64_t> raisedAt{-1};
    std::atomic<int> looks{0}, looksAfter{0};
    std::function<void(int64_t)> Look() {
        return [this](int64_t done) {
            ++looks;
            if (cancel.load()) {
                ++looksAfter;
                return;
            }
            if (done < after) return;
            raisedAt = done;
            cancel = true;
        };
    }
};

}  // namespace

// Every layer of a plane above the box goes to the kernel (the face mesh
// has nothing there), so each worker asks for a copy of its own. The first
// copy raises the cancel: the workers queued behind it on the copy lock
// make none, and no layer is cut, not even by the worker that made it.
// Uncancelled, every layer of the batch is cut.
TEST(CancelStopsWork, NoKernelCopyOrCutOnceCancelled) {
    const TopoDS_Shape box = MakeBoxShape(0, 0, 0, 10, 10, 10);
    CancelThreadsBack back;
    for (const int threads : {1, 4}) {
        for (const bool cancelAtCopy : {false, true}) {
            SCOPED_TRACE(std::to_string(threads) + (cancelAtCopy ? " cancelled" : " whole"));
            omp_set_num_threads(threads);
            // Top-down from z 30 to 20, ten layers, all above the box.
            GeomVuvezaProvider provider(box, TopoDS_Shape(), 1, 30.0, 20.0, 1.0f, 10, 5.0, 0.0,
                                        0.01, 5.0, {});
            ASSERT_FALSE(provider.IsMeshOnly());
            std::atomic<bool> cancel{false};
            SectionLookAhead ahead(provider, provider.LayerCount(), &cancel, HatchAheadPlan{});
            if (cancelAtCopy) ahead.SetCopyHook([&cancel] { cancel = true; });
            SectionDraft draft;
            const bool taken = ahead.Take(0, 0, draft);
            const int32_t batch = std::min(10, 3 * threads);
            if (cancelAtCopy) {
                EXPECT_FALSE(taken);
                EXPECT_EQ(ahead.CopiesMade(), 1);
                EXPECT_EQ(ahead.KernelCuts(), 0);
            } else {
                EXPECT_TRUE(taken);
                EXPECT_GE(ahead.CopiesMade(), 1);
                EXPECT_LE(ahead.CopiesMade(), threads);
                EXPECT_EQ(ahead.KernelCuts(), batch);
            }
        }
    }
}

// A cancel raised as layer 1 begins, before its batch is cut: the driver
// neither cuts the layer itself nor records it, and the run ends cancelled
// with no layer done. A cancel as layer 2 begins lets that layer, cut ahead
// by the batch, finish.
TEST(CancelStopsWork, TheDriverCutsNoLayerAfterACancel) {
    struct Case {
        int cancelAtLayer;
        size_t layerRecords;
        const char* done;
    };
    const Case cases[] = {{1, 0, "{\"layersDone\":0,\"total\":6}"},
                          {2, 2, "{\"layersDone\":2,\"total\":6}"}};
    CancelThreadsBack back;
    for (const int threads : {1, 4})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(threads) + " threads, cancel at layer " +
                         std::to_string(c.cancelAtLayer));
            omp_set_num_threads(threads);
            testsupport::TempDir dir;
            SceneNode node = MakeNode(MakeBoxShape(0, 0, 0, 10, 10, 3), L"box");
            EngravingParams p = SmallParams(node, dir.path(), 6);
            std::atomic<bool> cancel{false};
            const EngraveProgressFn progress = [&](int layer, int, int pass, int, int, int, int) {
                if (layer == c.cancelAtLayer && pass == 0) cancel = true;
            };
            LogCapture log;
            EXPECT_EQ(RunGeomCore(&node, p, nullptr, progress, &cancel, nullptr),
                      kGeomCoreCancelled);
            EXPECT_EQ(log.Find("GeomCore.Layer").size(), c.layerRecords);
            const auto cancelled = log.Find("GeomCore.Cancelled");
            ASSERT_EQ(cancelled.size(), 1u);
            EXPECT_EQ(cancelled[0].params, c.done);
        }
}

// The stock outline's sampling of a part's faces stops at a raised cancel
// and gives nothing; the same part uncancelled is sampled.
TEST(CancelStopsWork, TheStockSamplingStopsAtACancel) {
    const TopoDS_Shape box = MakeBoxShape(0, 0, 0, 10, 10, 10);
    std::atomic<bool> cancel{false};
    EXPECT_FALSE(FaceSamplesXY(box, 32, 16, 1e-12, &cancel).empty());
    cancel = true;
    EXPECT_TRUE(FaceSamplesXY(box, 32, 16, 1e-12, &cancel).empty());
}

// One layer's cut over the face mesh of a plate of 1,000 holes, cancelled
// from its own look once k units of its work are done, for k from its start
// to its last units (so every step of the cut is met): it gives nothing,
// looks no more, and the look that saw the cancel came within a look's
// units (and the largest step counted at once) of k. Uncancelled, the same
// cut gives every hole and looks all along.
TEST(CancelStopsWork, ALayersCutStopsAtItsNextLookAtTheCancel) {
    // The sanitizer's shadow and quarantine raise what is resident past the
    // face mesh's ceiling on the larger plate; 300 holes still take the cut
    // through hundreds of looks.
    constexpr int kHoles = testsupport::kAddressSanitizer ? 300 : 1000;
    const auto mesh =
        SectionFaceMesh::Build(DrilledPlate(kHoles), FaceMeshFineness(0.05), 0.05, true);
    ASSERT_NE(mesh, nullptr);
    constexpr double z = 2.5;
    std::vector<Polygon2D> loops;
    RaiseInACut whole(INT64_MAX);
    int64_t units = 0;
    SectionCutWatch watch;
    watch.cancel = &whole.cancel;
    watch.look = [&units, look = whole.Look()](int64_t done) {
        units = done;
        look(done);
    };
    ASSERT_TRUE(mesh->CutAtZ(z, loops, watch));
    ASSERT_EQ(loops.size(), static_cast<size_t>(kHoles) + 1);
    EXPECT_GE(units, 100 * facemesh::kCutLookEvery);
    EXPECT_GE(whole.looks.load(), units / (2 * facemesh::kCutLookEvery));
    for (const double share : {0.0, 0.02, 0.2, 0.4, 0.6, 0.8, 0.95, 0.999}) {
        const int64_t k = static_cast<int64_t>(share * static_cast<double>(units));
        SCOPED_TRACE(k);
        RaiseInACut raise(k);
        SectionCutWatch cancelled;
        cancelled.cancel = &raise.cancel;
        cancelled.look = raise.Look();
        EXPECT_FALSE(mesh->CutAtZ(z, loops, cancelled));
        EXPECT_TRUE(loops.empty());
        ASSERT_GE(raise.raisedAt.load(), k);
        EXPECT_LE(raise.raisedAt.load() - k, 2 * facemesh::kCutLookEvery);
        EXPECT_EQ(raise.looksAfter.load(), 0);
    }
}

// A look-ahead batch of a drilled plate's layers, cancelled inside the
// first cut to reach a few thousand units of work: no draft begins after
// the cancel (at most the one each worker was already in), every cut
// already running stops at its next look, and no layer is handed over.
// Uncancelled, every layer of the batch is drafted.
TEST(CancelStopsWork, ABatchCancelledInACutBeginsNoFurtherDraft) {
    const TopoDS_Shape plate = DrilledPlate(100);
    CancelThreadsBack back;
    for (const int threads : {1, 4}) {
        for (const bool cancelInCut : {false, true}) {
            SCOPED_TRACE(std::to_string(threads) + (cancelInCut ? " cancelled" : " whole"));
            omp_set_num_threads(threads);
            RaiseInACut raise(cancelInCut ? 4 * facemesh::kCutLookEvery : INT64_MAX);
            // Top-down through the plate, twelve layers.
            ProviderSetUpWatch setUp;
            setUp.cancel = &raise.cancel;
            GeomVuvezaProvider provider(plate, TopoDS_Shape(), 1, 4.9, 0.1, 0.4f, 12, 5.0, 0.0,
                                        0.05, 5.0, {}, setUp);
            ASSERT_FALSE(provider.IsMeshOnly());
            provider.SetCutLook(raise.Look());
            SectionLookAhead ahead(provider, provider.LayerCount(), &raise.cancel,
                                   HatchAheadPlan{});
            // Drafted and finished ahead, or drafted only.
            BoundarySet set;
            std::vector<std::wstring> messages;
            SectionDraft draft;
            const bool taken = ahead.TakeFinished(0, 0, set, messages) || ahead.Take(0, 0, draft);
            const int32_t batch = std::min(provider.LayerCount(), 3 * threads);
            if (cancelInCut) {
                EXPECT_FALSE(taken);
                EXPECT_GE(raise.raisedAt.load(), 4 * facemesh::kCutLookEvery);
                EXPECT_LE(ahead.DraftsBegun(), threads);
                EXPECT_LE(raise.looksAfter.load(), threads - 1);
                EXPECT_EQ(ahead.KernelCuts(), 0);
            } else {
                EXPECT_TRUE(taken);
                EXPECT_EQ(ahead.DraftsBegun(), batch);
                EXPECT_GE(raise.looks.load(), batch);
            }
        }
    }
}

// The driver cancelled inside its first layer's cut (a drilled plate, the
// batch of layers cut ahead): it returns cancelled with no layer recorded
// or written, and the cuts the batch was running stop at their next look.
TEST(CancelStopsWork, TheDriverLeavesItsBatchWhenCancelledInACut) {
    CancelThreadsBack back;
    for (const int threads : {1, 4}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        omp_set_num_threads(threads);
        testsupport::TempDir dir;
        SceneNode node = MakeNode(DrilledPlate(100), L"plate");
        EngravingParams p = SmallParams(node, dir.path(), 5);
        RaiseInACut raise(4 * facemesh::kCutLookEvery);
        GeomCoreOptions options;
        options.sectionCutLook = raise.Look();
        LogCapture log;
        EXPECT_EQ(RunGeomCoreWith(&node, p, nullptr, {}, &raise.cancel, nullptr, options),
                  kGeomCoreCancelled);
        EXPECT_GE(raise.raisedAt.load(), 4 * facemesh::kCutLookEvery);
        EXPECT_LE(raise.looksAfter.load(), threads - 1);
        EXPECT_TRUE(log.Find("GeomCore.Layer").empty());
        const auto cancelled = log.Find("GeomCore.Cancelled");
        ASSERT_EQ(cancelled.size(), 1u);
        EXPECT_EQ(cancelled[0].params, "{\"layersDone\":0,\"total\":5}");
        int files = 0;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
            (void)entry;
            ++files;
        }
        EXPECT_EQ(files, 0);
    }
}
