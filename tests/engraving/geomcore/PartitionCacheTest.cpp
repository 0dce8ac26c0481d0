/*
 * Tests that a partition cache lists its work keys, fills itself in batches and hands back the
 * cells a direct computation gives. The fixture owns the partition, cancel flag and progress
 * callback; the cache's set-up takes pointers to them, so the fixture has to outlive the cache.
 * Taking a key removes it, and a later request computes it again.
 */
#include <gtest/gtest.h>

#include "engraving/geomcore/PartitionCache.h"

namespace {

struct CacheFixture {
    PartitionContext partition;
    std::atomic<bool> cancel{false};
    int progressCalls = 0;
    // The callback captures this, so a copied fixture would still count into the first one's
    // progressCalls.
    EngraveProgressFn progress = [this](int, int, int, int, int, int, int) { ++progressCalls; };

    CacheFixture() {
        EXPECT_EQ(partition.Setup(40.0, 30.0, 5.0, -3.0, 15.0, 15.0, 5, 4, 0.15, 0, nullptr),
                  PartitionStatus::Ok);
    }
    PartitionCache::Setup Make(int32_t passCount, int32_t layerCount, int32_t cleanInterval) {
        PartitionCache::Setup s;
        s.passCount = passCount;
        s.layerCount = layerCount;
        s.cleanEnabled = cleanInterval > 0;
        s.cleanInterval = cleanInterval;
        s.cancel = &cancel;
        s.partition = &partition;
        s.baseSeed = 7;
        s.progress = &progress;
        return s;
    }
};

// Centres are compared with no tolerance and cells by index, so both the arithmetic and the order
// of cells have to repeat.
bool SameCells(const std::vector<VoronoiCell>& a, const std::vector<VoronoiCell>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].cx != b[i].cx || a[i].cy != b[i].cy ||
            a[i].outline.size() != b[i].outline.size() || a[i].mergeTarget != b[i].mergeTarget)
            return false;
    return true;
}

}  // namespace

TEST(PartitionCache, KeyWindows) {
    CacheFixture f;
    struct Case {
        const char* what;
        // start and count are in layers, while keys advance by passCount per layer: start 4 with 2
        // passes begins at key 4 * 2 = 8, and the 8 layers asked for are cut to 4..9, ending at
        // key 19.
        int32_t passCount, layerCount, cleanInterval, start, count;
        std::vector<int32_t> keys;
    } cases[] = {
        {"first window, two passes", 2, 10, 0, 0, 4, {0, 1, 2, 3, 4, 5, 6, 7}},
        {"window cut at the last layer",
         2,
         10,
         0,
         4,
         8,
         {8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19}},
        {"nothing after the last layer", 2, 10, 0, 10, 16, {}},
        // Clean key after layer index 1 collides with main key 2; the list keeps both.
        {"clean keys every second layer", 1, 10, 2, 0, 4, {0, 1, 2, 2, 3, 5}},
    };
    for (const Case& c : cases) {
        PartitionCache cache(f.Make(c.passCount, c.layerCount, c.cleanInterval));
        EXPECT_EQ(cache.ListKeys(c.start, c.count), c.keys) << c.what;
    }
}

TEST(PartitionCache, BatchesMatchDirectPhasesAndSkipHeldKeys) {
    CacheFixture f;
    PartitionCache cache(f.Make(1, 10, 2));
    ASSERT_EQ(cache.RunKeyedWorkBatches(0, 4), PartitionStatus::Ok);
    EXPECT_EQ(cache.size(), 5u);  // 0, 1, 2, 3, 5: the duplicate 2 is dropped
    EXPECT_GT(f.progressCalls, 0);
    EXPECT_EQ(cache.ListKeys(0, 4), std::vector<int32_t>{});  // all held now

    PartitionContext direct = f.partition;
    for (int32_t key : {0, 2, 5}) {
        std::vector<VoronoiCell> fromCache, now;
        ASSERT_EQ(cache.TakeCachedPartition(key, fromCache), PartitionStatus::Ok);
        // 7 repeats the baseSeed set in Make; the comparison holds only while the two agree.
        ASSERT_EQ(direct.VoronoiPhase(key, 7, now), PartitionStatus::Ok);
        EXPECT_TRUE(SameCells(fromCache, now)) << key;
        EXPECT_FALSE(cache.Contains(key));
        // Asked again: computed on the spot, still the same cells.
        std::vector<VoronoiCell> again;
        ASSERT_EQ(cache.TakeCachedPartition(key, again), PartitionStatus::Ok);
        EXPECT_TRUE(SameCells(again, now)) << key;
    }
}

TEST(PartitionCache, CancelBeforeTheFirstBatchComputesNothing) {
    CacheFixture f;
    f.cancel = true;
    PartitionCache cache(f.Make(2, 10, 0));
    // A cancelled run still returns Ok, so the status alone does not tell that work was left
    // undone.
    EXPECT_EQ(cache.RunKeyedWorkBatches(0, 4), PartitionStatus::Ok);
    EXPECT_EQ(cache.size(), 0u);
    EXPECT_EQ(f.progressCalls, 0);
}

TEST(PartitionCache, KeyHashIsFnv1aOverFourBytes) {
    // FNV-1a 64 of the bytes 01 00 00 00.
    uint64_t h = 0xcbf29ce484222325ull;
    // The XOR comes before the multiply, as FNV-1a requires. Zero bytes change nothing in the XOR
    // but still cost a multiply, so all four rounds count.
    for (uint8_t b : {1, 0, 0, 0}) {
        h ^= b;
        h *= 0x100000001b3ull;
    }
    EXPECT_EQ(PartitionKeyHash{}(1), static_cast<size_t>(h));
}
