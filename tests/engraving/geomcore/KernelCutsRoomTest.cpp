// The room the look-ahead's kernel cuts share bounds how many of them run
// side by side: a free-form part whose every layer is the kernel's, cut
// with rooms of one and two cuts and with the standing room. The cuts in
// flight are counted (never timed), the layers come out the same whatever
// the room, and a cancel still stops the work.
#include <gtest/gtest.h>
#include <omp.h>

#include <BRepBuilderAPI_MakeEdge.hxx>
#include <BRepBuilderAPI_NurbsConvert.hxx>
#include <BRep_Builder.hxx>
#include <TopoDS_Compound.hxx>

#include <algorithm>
#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "DriverTestSupport.h"
#include "engraving/geomcore/GeomCoreDriver.h"
#include "engraving/geomcore/GeomVuvezaProvider.h"
#include "engraving/geomcore/SectionKernel.h"
#include "engraving/geomcore/SectionLookAhead.h"
#include "support/TestSupport.h"

using namespace drivertest;

namespace {

constexpr int kThreads = 4;

struct ThreadsBack {
    int threads = omp_get_max_threads();
    ~ThreadsBack() { omp_set_num_threads(threads); }
};

// A box of free-form faces (each costs the kernel's cut) beside an upright
// edge of no face: the faces' mesh cannot vouch for a plane the loose edge
// crosses, so every layer of the box's height is the kernel's cut.
TopoDS_Shape KernelCutPart() {
    const TopoDS_Shape box = BRepBuilderAPI_NurbsConvert(MakeBoxShape(0, 0, 0, 10, 8, 4)).Shape();
    BRep_Builder builder;
    TopoDS_Compound part;
    builder.MakeCompound(part);
    builder.Add(part, box);
    builder.Add(part, BRepBuilderAPI_MakeEdge(gp_Pnt(14, 4, -1), gp_Pnt(14, 4, 5)).Edge());
    return part;
}

// Every layer's set as the driver takes it from the look-ahead (or cuts it
// itself where the look-ahead left it).
std::vector<std::vector<Polygon2D>> Layers(GeomVuvezaProvider& provider, SectionLookAhead& ahead) {
    std::vector<std::vector<Polygon2D>> out;
    for (int32_t li = 0; li < provider.LayerCount(); ++li)
        out.push_back(DriverLayer(provider, ahead, li));
    return out;
}

bool SameLayers(const std::vector<std::vector<Polygon2D>>& a,
                const std::vector<std::vector<Polygon2D>>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].size() != b[i].size()) return false;
        for (size_t k = 0; k < a[i].size(); ++k) {
            if (a[i][k].size() != b[i][k].size()) return false;
            for (size_t m = 0; m < a[i][k].size(); ++m)
                if (a[i][k][m].x != b[i][k][m].x || a[i][k][m].y != b[i][k][m].y) return false;
        }
    }
    return true;
}

}  // namespace

// With four workers the standing room takes all four cuts of this part side
// by side; a room of one cut (or of two) lets no more than that many hold a
// kernel copy, let alone cut, at once, and the layers are the same.
TEST(KernelCutsRoom, NoMoreCutsInFlightThanTheRoomHolds) {
    ThreadsBack back;
    omp_set_num_threads(kThreads);
    const TopoDS_Shape part = KernelCutPart();
    std::vector<std::vector<Polygon2D>> standing;
    for (const double cuts : {0.0, 1.0, 2.0}) {
        SCOPED_TRACE(cuts == 0.0 ? std::string("standing room") : std::to_string(cuts) + " cuts");
        GeomVuvezaProvider provider(part, TopoDS_Shape(), 0, 4.0, 0.0, 0.25f, 0, 5.0, 0.0, 0.01,
                                    5.0, {});
        ASSERT_FALSE(provider.IsMeshOnly());
        const double cost = provider.KernelCutCost();
        ASSERT_GT(cost, 0.0);
        // Half a cut's worth to spare: the room holds `cuts` whole ones.
        const double room = cuts == 0.0 ? kKernelCutsRoom : (cuts + 0.5) * cost;
        const int allowed = KernelCutsSideBySide(cost, kThreads, room);
        EXPECT_EQ(allowed, cuts == 0.0 ? kThreads : static_cast<int>(cuts));
        SectionLookAhead ahead(provider, provider.LayerCount(), nullptr, HatchAheadPlan{});
        if (cuts != 0.0) ahead.SetKernelCutsRoom(room);
        const auto layers = Layers(provider, ahead);
        ASSERT_EQ(layers.size(), static_cast<size_t>(provider.LayerCount()));
        int boxLayers = 0;
        for (int32_t li = 0; li < provider.LayerCount(); ++li) {
            const double z = provider.SectionZ(li);
            const bool inBox = z > 0.0 && z < 4.0;
            boxLayers += inBox;
            // The box's outline; the loose edge adds none.
            EXPECT_EQ(layers[static_cast<size_t>(li)].size(), inBox ? 1u : 0u) << "Z " << z;
        }
        EXPECT_GE(boxLayers, 12);
        EXPECT_GE(ahead.KernelCuts(), 1);
        EXPECT_GE(ahead.MostCutsInFlight(), 1);
        EXPECT_LE(ahead.MostCutsInFlight(), allowed);
        EXPECT_LE(ahead.CopiesMade(), allowed);
        if (cuts == 0.0)
            standing = layers;
        else
            EXPECT_TRUE(SameLayers(layers, standing));
    }
}

// Under a room of one cut the other workers' drafts are left to the caller:
// the batch says only its leading layers that it kept are drafted, never a
// layer the caller must still cut (counted as done, such layers showed a
// run whose sections are nearly all its work as finished from its second
// layer on).
TEST(KernelCutsRoom, TheBatchCountsOnlyTheDraftsItKept) {
    ThreadsBack back;
    omp_set_num_threads(kThreads);
    const TopoDS_Shape part = KernelCutPart();
    GeomVuvezaProvider provider(part, TopoDS_Shape(), 0, 4.0, 0.0, 0.25f, 0, 5.0, 0.0, 0.01, 5.0,
                                {});
    SectionLookAhead ahead(provider, provider.LayerCount(), nullptr, HatchAheadPlan{});
    ahead.SetKernelCutsRoom(1.5 * provider.KernelCutCost());
    int32_t told = -1, count = 0;
    ahead.SetDraftedHook([&](int32_t first, int32_t done, int32_t n) {
        if (first != 0) return;
        EXPECT_GE(done, told);  // only grows
        told = done;
        count = n;
    });
    std::vector<bool> had;
    for (int32_t li = 0; li == 0 || li < count; ++li) {
        BoundarySet set;
        std::vector<std::wstring> warnings;
        SectionDraft draft;
        had.push_back(ahead.TakeFinished(li, 0, set, warnings) || ahead.Take(li, 0, draft));
    }
    ASSERT_GT(count, 0);
    ASSERT_GE(told, 0);
    // Some layers of the box were left to the caller.
    EXPECT_LT(std::count(had.begin(), had.end(), true), count);
    for (int32_t li = 0; li < told; ++li) EXPECT_TRUE(had[static_cast<size_t>(li)]) << li;
    if (told < count) {
        EXPECT_FALSE(had[static_cast<size_t>(told)]) << told;
    }
}

// A batch tells the driver's progress how many of its layers it drafted
// for the driver to take: under a room of one cut the layers of workers
// without a copy are left to the driver, which cuts each again, and are not
// told (a 10 mm slab of many knot spans told all 16 layers drafted where
// it kept one, and the box then showed no time left for two minutes).
TEST(KernelCutsRoom, ABatchTellsOnlyTheLayersItKeeps) {
    ThreadsBack back;
    omp_set_num_threads(kThreads);
    const TopoDS_Shape part = KernelCutPart();
    for (const bool oneCut : {false, true}) {
        SCOPED_TRACE(oneCut ? "room of one cut" : "standing room");
        GeomVuvezaProvider provider(part, TopoDS_Shape(), 0, 4.0, 0.0, 0.25f, 0, 5.0, 0.0, 0.01,
                                    5.0, {});
        SectionLookAhead ahead(provider, provider.LayerCount(), nullptr, HatchAheadPlan{});
        if (oneCut) ahead.SetKernelCutsRoom(1.5 * provider.KernelCutCost());
        std::map<int32_t, int32_t> told;  // batch's first layer: the last count told
        ahead.SetDraftedHook([&told](int32_t first, int32_t done, int32_t count) {
            EXPECT_LE(done, count);
            EXPECT_GE(done, told[first]);
            told[first] = done;
        });
        int taken = 0;
        for (int32_t li = 0; li < provider.LayerCount(); ++li) {
            BoundarySet set;
            SectionDraft draft;
            std::vector<std::wstring> messages;
            if (ahead.TakeFinished(li, 0, set, messages)) {
                ++taken;
            } else if (ahead.Take(li, 0, draft)) {
                ++taken;
                provider.ContourOffsetDraft(set, li, std::move(draft), {});
            } else {
                provider.ContourOffset(set, li, {});
            }
        }
        int toldKept = 0;
        for (const auto& [first, done] : told) toldKept += done;
        // Only each batch's leading kept layers are told: never more than
        // the layers taken, all of them when every layer is kept.
        EXPECT_LE(toldKept, taken);
        if (oneCut) {
            EXPECT_LT(taken, provider.LayerCount()) << "every layer kept: the case shows nothing";
        } else {
            EXPECT_EQ(taken, provider.LayerCount());
            EXPECT_EQ(toldKept, taken);
        }
    }
}

// The first copy under a room of one cut raises the cancel: no layer is cut
// by the look-ahead, and the driver's run under that room ends cancelled
// with no layer done.
TEST(KernelCutsRoom, ACancelStillStopsTheBoundCuts) {
    ThreadsBack back;
    omp_set_num_threads(kThreads);
    const TopoDS_Shape part = KernelCutPart();
    {
        GeomVuvezaProvider provider(part, TopoDS_Shape(), 0, 4.0, 0.0, 0.25f, 0, 5.0, 0.0, 0.01,
                                    5.0, {});
        std::atomic<bool> cancel{false};
        SectionLookAhead ahead(provider, provider.LayerCount(), &cancel, HatchAheadPlan{});
        ahead.SetKernelCutsRoom(1.0);
        ahead.SetCopyHook([&cancel] { cancel = true; });
        SectionDraft draft;
        EXPECT_FALSE(ahead.Take(0, 0, draft));
        EXPECT_EQ(ahead.CopiesMade(), 1);
        EXPECT_EQ(ahead.KernelCuts(), 0);
        EXPECT_EQ(ahead.MostCutsInFlight(), 0);
    }
    testsupport::TempDir dir;
    SceneNode node = MakeNode(part, L"part");
    const EngravingParams p = SmallParams(node, dir.path(), 8);
    std::atomic<bool> cancel{false};
    const EngraveProgressFn progress = [&](int layer, int, int pass, int, int, int, int) {
        if (layer == 1 && pass == 0) cancel = true;
    };
    GeomCoreOptions options;
    options.kernelCutsRoom = 1.0;
    LogCapture log;
    EXPECT_EQ(RunGeomCoreWith(&node, p, nullptr, progress, &cancel, nullptr, options),
              kGeomCoreCancelled);
    EXPECT_TRUE(log.Find("GeomCore.Layer").empty());
}

// The driver's files under a room of one cut are the bytes of the run under
// the standing room.
TEST(KernelCutsRoom, TheWrittenLayersDoNotDependOnTheRoom) {
    ThreadsBack back;
    omp_set_num_threads(kThreads);
    SceneNode node = MakeNode(KernelCutPart(), L"part");
    std::map<std::string, std::string> files[2];
    for (const int bound : {0, 1}) {
        testsupport::TempDir dir;
        EngravingParams p = SmallParams(node, dir.path(), 8);
        p.voronoiSeed = 7;
        GeomCoreOptions options;
        options.kernelCutsRoom = bound ? 1.0 : 0.0;
        ASSERT_GT(RunGeomCoreWith(&node, p, nullptr, {}, nullptr, nullptr, options), 0);
        files[bound] = ReadFolder(dir.path());
    }
    EXPECT_GT(files[0].size(), 8u);
    EXPECT_EQ(files[0], files[1]);
}
