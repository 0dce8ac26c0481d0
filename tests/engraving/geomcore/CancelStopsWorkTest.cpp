// A cancel starts no further work: the look-ahead's kernel copies and cuts,
// the layer the driver would cut itself, the stock outline's sampling. The
// work is counted, so the checks hold however fast the machine is.
#include <gtest/gtest.h>
#include <omp.h>

#include <atomic>
#include <string>

#include "DriverTestSupport.h"
#include "engraving/geomcore/GeomCoreDriver.h"
#include "engraving/geomcore/GeomVuvezaProvider.h"
#include "engraving/geomcore/SectionLookAhead.h"
#include "engraving/geomcore/StockOutline.h"
#include "support/TestSupport.h"

using namespace drivertest;

namespace {

struct CancelThreadsBack {
    int threads = omp_get_max_threads();
    ~CancelThreadsBack() { omp_set_num_threads(threads); }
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
