/*
 * Gathers the partition keys that a window of layers will need, computes the missing ones in
 * batches into a map, and hands each result out once. The map is filled and emptied by plain calls
 * without a lock, so one thread has to make them all. A pass whose key was never computed ahead
 * still gets its cells, at the cost of a direct computation.
 */
#include "engraving/geomcore/PartitionCache.h"

#include <omp.h>

#include <algorithm>

size_t PartitionKeyHash::operator()(int32_t key) const {
    uint64_t h = 0xcbf29ce484222325ull;
    const uint32_t v = static_cast<uint32_t>(key);
    for (int i = 0; i < 4; ++i) {
        h ^= (v >> (8 * i)) & 0xFFu;
        h *= 0x100000001b3ull;
    }
    return static_cast<size_t>(h);
}

std::vector<int32_t> PartitionCache::ListKeys(int32_t startLayer, int32_t count) const {
    std::vector<int32_t> keys;
    if (count <= 0) return keys;
    keys.reserve(static_cast<size_t>(s_.passCount + 1) * static_cast<size_t>(count));
    // The sum is taken in 64 bits, so a large count cannot overflow before it is cut to
    // layerCount.
    const int32_t stop = static_cast<int32_t>(
        std::min<int64_t>(static_cast<int64_t>(startLayer) + count, s_.layerCount));
    int32_t k = s_.cleanBase;
    for (int32_t a = startLayer; a < stop; ++a) {
        for (int32_t i = 0; i < s_.passCount; ++i) {
            const int32_t key = a * s_.passCount + i;
            if (!Contains(key)) keys.push_back(key);
        }
        if (s_.writeDxf && s_.cleanEnabled && s_.cleanInterval > 0 &&
            (a + 1) % s_.cleanInterval == 0) {
            // A clean key can equal a main key: with 2 passes, interval 3 and cleanBase 0, layer 2
            // adds 3*2+0 = 6, which is also pass 0 of layer 3.
            const int32_t key = (a + 1) * s_.passCount + k;
            ++k;
            if (!Contains(key)) keys.push_back(key);
        }
    }
    return keys;
}

PartitionStatus PartitionCache::RunKeyedWorkBatches(int32_t startLayer, int32_t count,
                                                    int percent) {
    std::vector<int32_t> keys = ListKeys(startLayer, count);
    if (keys.empty() || s_.partition == nullptr) return PartitionStatus::Ok;
    const size_t B = static_cast<size_t>(std::max(1, omp_get_max_threads()));
    const int total = (s_.passCount + 1) * s_.layerCount;
    if (percent < 0)
        percent = total > 0 ? static_cast<int>(static_cast<int64_t>(startLayer) *
                                               (s_.passCount + 1) * 100 / total)
                            : 0;
    std::vector<int32_t> batch;
    std::vector<std::vector<VoronoiCell>> cells;
    for (size_t first = 0; first < keys.size(); first += B) {
        // A cancel still ends in Ok with the remaining keys not computed, so Ok does not prove
        // that each listed key is held.
        if (s_.cancel != nullptr && s_.cancel->load()) break;
        const size_t last = std::min(keys.size(), first + B);
        batch.assign(keys.begin() + static_cast<std::ptrdiff_t>(first),
                     keys.begin() + static_cast<std::ptrdiff_t>(last));
        const PartitionStatus status = s_.partition->VoronoiPhaseBatch(batch, s_.baseSeed, cells);
        if (status != PartitionStatus::Ok) return status;
        for (size_t i = 0; i < batch.size(); ++i)
            results_.try_emplace(batch[i], std::move(cells[i]));  // first value wins
        if (s_.progress != nullptr && *s_.progress)
            (*s_.progress)(startLayer + 1, s_.layerCount, 0, s_.passCount, percent, 0, 1);
    }
    return PartitionStatus::Ok;
}

// The entry is erased as it is moved out, so a second call for the same key computes it again.
PartitionStatus PartitionCache::TakeCachedPartition(int32_t key, std::vector<VoronoiCell>& out) {
    auto it = results_.find(key);
    if (it != results_.end()) {
        out = std::move(it->second);
        results_.erase(it);
        return PartitionStatus::Ok;
    }
    out.clear();
    if (s_.partition == nullptr) return PartitionStatus::InvalidArea;
    return s_.partition->VoronoiPhase(key, s_.baseSeed, out);
}
