#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <numeric>
#include <string>
#include <unistd.h>
#include <vector>

#include "engraving/toolkit/DxfTextBuffer.h"
#include "job/PathKey.h"
#include "job/PreviewLoader.h"
#include "job/RunMessages.h"
#include "job/RunModel.h"
#include "platform/Text.h"
#include "platform/WinFormat.h"

namespace fs = std::filesystem;

namespace {

// A folder with region files; `polylines` polylines of two vertices each.
class LoaderFolder : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("orvo_previewload_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    void Write(const std::string& name, int polylines, bool empty = false) {
        std::string t;
        if (!empty) {
            AppendDxfHeader(t);
            for (int j = 0; j < polylines; ++j) {
                AppendDxfPolylineStart(t);
                AppendDxfVertex(t, 0, 0, 0);
                AppendDxfVertex(t, 1, 1, 0);
                AppendDxfSeqend(t);
            }
            AppendDxfEnd(t);
        }
        std::ofstream(dir_ / name, std::ios::binary) << t;
    }
    std::wstring Folder() const { return plat::Utf8ToWide((dir_ / "").string()); }

    fs::path dir_;
};

// Resolves through a folder and counts what it hands out; `external`
// behaves like a package (temporary paths, no folder text).
class CountingSource : public FolderPathSource {
public:
    using FolderPathSource::FolderPathSource;
    SlcxStatus ResolvePath(const PathKey& key, std::wstring& path, bool& isTemp) override {
        SlcxStatus s = FolderPathSource::ResolvePath(key, path, isTemp);
        if (s == 0) {
            ++resolved;
            isTemp = true;
        }
        return s;
    }
    void ReleasePath(const std::wstring&, bool isTemp) override {
        if (isTemp) ++released;
    }
    int resolved = 0, released = 0;
};

std::vector<size_t> VertexCounts(const std::vector<RegionGeometry>& regions) {
    std::vector<size_t> out;
    for (const RegionGeometry& r : regions) {
        out.push_back(r.vertices.size() / 3);
        EXPECT_EQ(std::accumulate(r.counts.begin(), r.counts.end(), size_t{0}) * 3,
                  r.vertices.size());
    }
    return out;
}

PreviewSlot CleanSlot(int32_t layer) {
    PreviewSlot s;
    s.clean = true;
    s.layer = layer;
    return s;
}
PreviewSlot PolishSlot(int32_t pass) {
    PreviewSlot s;
    s.polish = true;
    s.polishPass = pass;
    return s;
}

}  // namespace

TEST_F(LoaderFolder, SlotKindsTable) {
    Write("layer_002_clean_region_001.dxf", 1);
    Write("layer_002_clean_region_002.dxf", 2);
    Write("layer_002_clean_region_003.dxf", 0, true);  // size 0: missing
    Write("layer_002_clean_region_004.dxf", 1);
    Write("polish_pass_00_region_001.dxf", 1);
    Write("polish_pass_00_region_002.dxf", 3);
    Write("polish_pass_00_region_004.dxf", 1);
    Write("polish_pass_01.dxf", 2);  // whole-pass file only
    Write("layer_001_pass_1_region_001.dxf", 2);

    MetaCatalog withClean;
    for (int r = 1; r <= 4; ++r) withClean.clean.push_back({2, r, 10.0 * r, 0, 0, 0, 0});
    MetaCatalog withPolishCentre;
    withPolishCentre.polish.push_back({1, 1, 5.0, 6.0, 0, 0, 0});
    MetaCatalog mainCat;
    mainCat.valid = true;
    MetaCatalogEntry e;
    e.layer = 1, e.pass = 1, e.region = 1;
    e.cx_world_mm = 3.0;
    mainCat.AddMain(e, L"layer_001_pass_1_region_001.dxf");
    e.region = 3;
    mainCat.AddMain(e, L"renamed_but_missing.dxf");  // falls back to the standard name: missing
    PreviewSlot mainSlot;

    struct Case {
        const char* name;
        const MetaCatalog* catalog;
        PreviewSlot slot;
        std::vector<size_t> vertices;  // per region
        float firstX;                  // X of the first vertex, offsets applied
    };
    const std::vector<Case> cases = {
        {"clean 1..4 with 3 empty", &withClean, CleanSlot(2), {2, 4, 0, 2}, 10.0f},
        {"clean without catalog stops at the gap", nullptr, CleanSlot(2), {2, 4}, 0.0f},
        // 512 probed regions keep every second polyline.
        {"polish without catalog stops at region 3", nullptr, PolishSlot(0), {2, 4}, 0.0f},
        {"polish whole-pass file with region 1's centre",
         &withPolishCentre,
         PolishSlot(1),
         {0, 4},
         5.0f},
        {"main: every region number gets a region", &mainCat, mainSlot, {4, 0, 0}, 3.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CountingSource source(Folder());
        std::mutex m;
        PreviewLoadSource src{&source, &m, Folder(), false, c.catalog};
        std::atomic<bool> cancel{false};
        PreviewScratch scratch;
        std::vector<int32_t> progress;
        PreviewLoadOutcome r = LoadPreviewSlot(src, c.slot, cancel, scratch,
                                               [&](int32_t p) { progress.push_back(p); });
        EXPECT_FALSE(r.cancelled);
        EXPECT_EQ(VertexCounts(r.regions), c.vertices);
        for (const RegionGeometry& g : r.regions)
            if (!g.vertices.empty()) {
                EXPECT_FLOAT_EQ(g.vertices[0], c.firstX);
                break;
            }
        EXPECT_EQ(source.resolved, source.released);  // every resolved path handed back
        ASSERT_FALSE(progress.empty());
        EXPECT_EQ(progress.front(), 0);
        EXPECT_EQ(progress.back(), 100);
        EXPECT_EQ(r.missingMainFiles, 0);
    }
}

// The polish whole-pass file: the pass with a catalog centre for region 1
// but no region files takes that centre.
TEST_F(LoaderFolder, WholePassFileTakesRegionOneCentre) {
    Write("polish_pass_01.dxf", 1);
    MetaCatalog cat;
    cat.polish.push_back({1, 1, 5.0, 6.0, 0, 0, 0});
    cat.polish.push_back({1, 2, 9.0, 9.0, 0, 0, 0});
    FolderPathSource source(Folder());
    PreviewLoadSource src{&source, nullptr, Folder(), false, &cat};
    std::atomic<bool> cancel{false};
    PreviewScratch scratch;
    PreviewLoadOutcome r = LoadPreviewSlot(src, PolishSlot(1), cancel, scratch, {});
    // Regions 1 and 2 named but missing, then the whole-pass region.
    ASSERT_EQ(VertexCounts(r.regions), (std::vector<size_t>{0, 0, 2}));
    EXPECT_FLOAT_EQ(r.regions[2].vertices[0], 5.0f);
    EXPECT_FLOAT_EQ(r.regions[2].vertices[1], 6.0f);
}

// A package whose main files are all missing: as many empty regions as the
// highest region number, and the entry count as missing files.
TEST_F(LoaderFolder, PackageWithMissingMainFiles) {
    MetaCatalog cat;
    cat.valid = true;
    for (int r : {2, 5}) {
        MetaCatalogEntry e;
        e.layer = 1, e.pass = 1, e.region = r;
        cat.AddMain(e, plat::Utf8ToWide(PathKeyToFileName(PathKey{kPathKindMain, 1, 1, r})));
    }
    CountingSource source(Folder());
    std::mutex m;
    PreviewLoadSource src{&source, &m, L"", true, &cat};
    std::atomic<bool> cancel{false};
    PreviewScratch scratch;
    PreviewLoadOutcome r = LoadPreviewSlot(src, PreviewSlot{}, cancel, scratch, {});
    EXPECT_EQ(VertexCounts(r.regions), (std::vector<size_t>(5, 0)));
    EXPECT_EQ(r.missingMainFiles, 2);
    // A name that is no toolpath name never reaches the folder for a package.
    std::wstring path;
    bool temp = true;
    Write("other.dxf", 1);
    EXPECT_FALSE(ResolvePreviewDxfPath(src, L"other.dxf", path, temp));
    EXPECT_TRUE(path.empty());
    EXPECT_FALSE(temp);
}

TEST_F(LoaderFolder, ReadWholeFileBytes) {
    Write("a.dxf", 1);
    Write("empty.dxf", 0, true);
    fs::create_directories(dir_ / "dir.dxf");
    std::vector<char> bytes;
    size_t size = 0;
    ASSERT_TRUE(ReadWholeFileBytes(Folder() + L"a.dxf", bytes, size));
    EXPECT_EQ(size, fs::file_size(dir_ / "a.dxf"));
    ASSERT_EQ(bytes.size(), size + 1);
    EXPECT_EQ(bytes.back(), '\0');
    for (const wchar_t* bad : {L"empty.dxf", L"dir.dxf", L"none.dxf"}) {
        SCOPED_TRACE(plat::WideToUtf8(bad));
        EXPECT_FALSE(ReadWholeFileBytes(Folder() + bad, bytes, size));
        EXPECT_EQ(size, 0u);
    }
}

namespace {

struct Recorder : plat::IMessageSink {
    void OnMessage(uint32_t msg, uintptr_t w, std::unique_ptr<plat::MessagePayload> p) override {
        std::lock_guard<std::mutex> lock(m);
        if (msg == WM_PREVIEW_LAYER_READY) {
            auto* r = static_cast<RunModel::LayerReady*>(p.get());
            ready.push_back({static_cast<int32_t>(w), r->generation, r->regionCount});
        }
        ++all;
    }
    struct Ready {
        int32_t slot, generation, regions;
    };
    std::mutex m;
    std::vector<Ready> ready;
    int all = 0;
};

}  // namespace

// Quick successive loads: each start cancels and joins the one before, so
// the last hand-over and the last report are the last request's; a cancel
// posts nothing further.
TEST_F(LoaderFolder, ThreadedLoadsLastWinsAndCancelIsSilent) {
    for (int r = 1; r <= 40; ++r)
        Write(plat::WideToUtf8(plat::FormatWin(L"layer_001_clean_region_%03d.dxf", r)), 200);
    Write("layer_002_clean_region_001.dxf", 1);
    Recorder rec;
    plat::WindowHandle h = plat::RegisterWindow(&rec);
    FolderPathSource source(Folder());
    std::mutex m;
    PreviewLoadSource src{&source, &m, Folder(), false, nullptr};
    {
        ThreadedPreviewLoader loader;
        loader.Start(src, CleanSlot(1), 0, 1, h);
        loader.Start(src, CleanSlot(1), 0, 2, h);
        loader.Start(src, CleanSlot(2), 1, 3, h);
        // Wait for the last load's report (bounded), then join.
        for (int i = 0; i < 10000; ++i) {
            {
                std::lock_guard<std::mutex> lock(rec.m);
                if (!rec.ready.empty() && rec.ready.back().generation == 3) break;
            }
            ::usleep(1000);
        }
        loader.Cancel();
        int32_t gen = 0;
        EXPECT_EQ(loader.TakeRegions(&gen).size(), 1u);
        EXPECT_EQ(gen, 3);
        EXPECT_TRUE(loader.TakeRegions().empty());  // taken once
        std::lock_guard<std::mutex> lock(rec.m);
        ASSERT_FALSE(rec.ready.empty());
        EXPECT_EQ(rec.ready.back().generation, 3);
        EXPECT_EQ(rec.ready.back().slot, 1);
        EXPECT_EQ(rec.ready.back().regions, 1);
        for (const auto& r : rec.ready) EXPECT_TRUE(r.generation == 3 || r.regions == 40);
    }
    {
        // A load cancelled at once either handed over and reported, or did
        // neither: never a report without its regions or the reverse.
        ThreadedPreviewLoader loader;
        loader.Start(src, CleanSlot(1), 0, 7, h);
        loader.Cancel();
        int32_t gen = 0;
        std::vector<RegionGeometry> got = loader.TakeRegions(&gen);
        std::lock_guard<std::mutex> lock(rec.m);
        const bool reported = !rec.ready.empty() && rec.ready.back().generation == 7;
        EXPECT_EQ(reported, !got.empty());
        if (reported) {
            EXPECT_EQ(gen, 7);
        }
    }
    // A cancel set before the load: no progress, no regions.
    PreviewScratch scratch;
    std::atomic<bool> cancel{true};
    int calls = 0;
    PreviewLoadOutcome r =
        LoadPreviewSlot(src, CleanSlot(1), cancel, scratch, [&](int32_t) { ++calls; });
    EXPECT_TRUE(r.cancelled);
    EXPECT_TRUE(r.regions.empty());
    EXPECT_EQ(calls, 0);
    plat::UnregisterWindow(h);
}

// A slot past the budget: the loader never holds more than the budget, thins
// every region alike (the same lines of each), and says so; a slot under the
// budget loads in full, as with the default budget.
TEST_F(LoaderFolder, LargeSlotIsThinnedToTheBudget) {
    constexpr int kRegions = 40, kLines = 50, kDots = 30;
    MetaCatalog cat;
    cat.valid = true;
    for (int r = 1; r <= kRegions; ++r) {
        std::string t;
        AppendDxfHeader(t);
        for (int j = 0; j < kLines; ++j) {
            AppendDxfPolylineStart(t);
            AppendDxfVertex(t, j, 0, 0);  // X tells which line was kept
            AppendDxfVertex(t, j, 1, 0);
            AppendDxfSeqend(t);
        }
        for (int d = 0; d < kDots; ++d) AppendDxfPoint(t, d, 2, 0);
        AppendDxfEnd(t);
        const std::string name = PathKeyToFileName(PathKey{kPathKindMain, 1, 1, r});
        std::ofstream(dir_ / name, std::ios::binary) << t;
        MetaCatalogEntry e;
        e.layer = 1, e.pass = 1, e.region = r;
        cat.AddMain(e, plat::Utf8ToWide(name));
    }
    const size_t full = size_t{kRegions} * (kLines * 2 + kDots);  // 5200

    struct Case {
        const char* name;
        size_t budget;
        bool thinned;
        size_t linesPerRegion;  // of every region; 0: the later regions are empty
    };
    const std::vector<Case> cases = {
        {"default budget: in full", PreviewLoadSource::kDefaultBudget, false, kLines},
        {"budget exactly the slot: in full", full, false, kLines},
        {"budget of a tenth: every 16th line and dot", full / 10, true, 4},
        {"budget below one line a region", 60, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FolderPathSource source(Folder());
        std::mutex m;
        PreviewLoadSource src{&source, &m, Folder(), false, &cat};
        src.budget = c.budget;
        std::atomic<bool> cancel{false};
        PreviewScratch scratch;
        PreviewLoadOutcome r = LoadPreviewSlot(src, PreviewSlot{}, cancel, scratch, {});
        ASSERT_EQ(r.regions.size(), size_t{kRegions});
        EXPECT_EQ(r.thinned, c.thinned);
        size_t held = 0;
        for (size_t n : VertexCounts(r.regions)) held += n;
        for (const RegionGeometry& g : r.regions) held += g.points.size() / 3;
        EXPECT_LE(held, c.budget);
        if (c.linesPerRegion > 0) {
            for (const RegionGeometry& g : r.regions) {
                ASSERT_EQ(g.counts.size(), c.linesPerRegion);
                // The kept lines are spread over the region, the first one first.
                EXPECT_FLOAT_EQ(g.vertices[0], 0.0f);
                if (c.thinned) {
                    EXPECT_FLOAT_EQ(g.vertices[6], 16.0f);
                    EXPECT_EQ(g.points.size() / 3, size_t{2});  // dots 0 and 16
                } else {
                    EXPECT_EQ(g.points.size() / 3, size_t{kDots});
                }
            }
        } else {
            // One line a region is past the budget: the first regions keep
            // their first line and dot, the later ones show nothing.
            EXPECT_GT(r.regions.front().counts.size(), 0u);
            EXPECT_TRUE(r.regions.back().counts.empty());
            EXPECT_TRUE(r.regions.back().points.empty());
        }
        EXPECT_EQ(scratch.vertices.capacity(), PreviewScratch().vertices.capacity())
            << "what the load grew to goes back";
    }
}
