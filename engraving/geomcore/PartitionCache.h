#pragma once
// Voronoi partitions of upcoming passes, computed ahead in parallel batches.
//
// In the Voronoi mode the 3D-forming driver needs, for every main pass and
// every clean layer, the cells of one partition key (main pass: gpi = layer ×
// passCount + pass; clean layer: the driver's global step). One partition
// costs far more than the hatching of a region and keys are independent, so
// the driver asks for a window of layers at a time (RunKeyedWorkBatches) and
// each pass then takes its ready cells (TakeCachedPartition), which are the
// same as a direct computation: a partition depends only on the context, the
// key and the seed.
//
// Threads: only the OpenMP loop of a batch (PartitionContext::VoronoiPhaseBatch)
// runs in parallel; the map, the progress calls and the cancel checks stay on
// the calling thread.
#if defined(wxVERSION_NUMBER) && defined(ORVO_CORE_BUILD)
#error "engraving/geomcore is a core library: no wx here"
#endif

#include <atomic>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "engraving/toolkit/EngraveProgress.h"
#include "engraving/toolkit/VoronoiPartition.h"

// 64-bit FNV-1a over the four bytes of a key, low byte first.
struct PartitionKeyHash {
    size_t operator()(int32_t key) const;
};

class PartitionCache {
public:
    // Everything is the driver's and must outlive the cache.
    struct Setup {
        int32_t passCount = 1;
        int32_t cleanBase = 0;  // start of the predicted clean-key counter
        int32_t layerCount = 0;
        bool writeDxf = true;
        bool cleanEnabled = false;
        int32_t cleanInterval = 0;
        const std::atomic<bool>* cancel = nullptr;  // may be null
        PartitionContext* partition = nullptr;
        uint32_t baseSeed = 0;
        const EngraveProgressFn* progress = nullptr;  // may be null or empty
    };

    explicit PartitionCache(const Setup& setup) : s_(setup) {}

    // The keys of the main passes of layers start .. min(start + count,
    // layerCount) - 1 and of the interval clean layers after them, skipping
    // keys already held, computed in batches as wide as the OpenMP thread
    // count. The cancel flag is read before each batch. Each batch reports
    // `percent` (-1: the start layer's, (P+1)·start·100 / ((P+1)·L)).
    // Returns Ok or the first failure of a batch (the batch's results are
    // then dropped).
    PartitionStatus RunKeyedWorkBatches(int32_t startLayer, int32_t count, int percent = -1);

    // Moves the cells of key out of the cache, or computes them now.
    PartitionStatus TakeCachedPartition(int32_t key, std::vector<VoronoiCell>& out);

    // The keys RunKeyedWorkBatches would list (in order, duplicates kept).
    std::vector<int32_t> ListKeys(int32_t startLayer, int32_t count) const;

    size_t size() const { return results_.size(); }
    bool Contains(int32_t key) const { return results_.count(key) != 0; }

private:
    Setup s_;
    std::unordered_map<int32_t, std::vector<VoronoiCell>, PartitionKeyHash> results_;
};
