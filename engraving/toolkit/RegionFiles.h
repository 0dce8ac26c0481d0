#pragma once
// Region files of a partitioned pass: the key of one file, the maps keyed by
// it, the travel order of region centres, and the compaction that turns the
// written slots 1..count (many of them missing or empty) into consecutive
// files 1..n.
//
// In: the files of one layer pass (or clean layer, dot layer, polish pass) as
// written, one per cell slot. Out: the non-empty files renamed to 1..n in
// travel order, every other file of the pattern removed, and the map from the
// written slot number to the final number.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "engraving/toolkit/Polygon2D.h"

// Key of one region file. pass: 1-based hatch pass; 1 for a dot layer; 0 for
// a clean layer; the 0-based polish pass for a polish file. layer: 1-based;
// 0 for a polish pass. region: the slot number the file was written with.
struct RegionKey {
    int32_t region = 0;
    int32_t pass = 0;
    int32_t layer = 0;

    friend bool operator==(const RegionKey& a, const RegionKey& b) {
        return a.region == b.region && a.pass == b.pass && a.layer == b.layer;
    }
};

struct RegionKeyHash {
    // layer XOR (pass × 1000003) XOR (region × 1000033), in 64 bits.
    size_t operator()(const RegionKey& k) const {
        int64_t h = static_cast<int64_t>(k.layer) ^ (static_cast<int64_t>(k.pass) * 1000003) ^
                    (static_cast<int64_t>(k.region) * 1000033);
        return static_cast<size_t>(h);
    }
};

// Written slot number -> final region number after compaction. Filled by the
// compaction, read by the drivers and the meta writer. Not thread-safe.
class RegionRenumberMap {
public:
    const int32_t* Find(const RegionKey& key) const {
        auto it = map_.find(key);
        return it == map_.end() ? nullptr : &it->second;
    }
    // The existing entry, or a new one holding 0.
    int32_t& TryEmplace(const RegionKey& key) { return map_.try_emplace(key, 0).first->second; }
    size_t size() const { return map_.size(); }
    bool empty() const { return map_.empty(); }
    void clear() { map_.clear(); }

private:
    std::unordered_map<RegionKey, int32_t, RegionKeyHash> map_;
};

// Written slot number -> effective world centre (mm) of the file's content.
// Filled by the texture writers, read by the meta writer. Not thread-safe.
class RegionCentreMap {
public:
    const Point2D* Find(const RegionKey& key) const {
        auto it = map_.find(key);
        return it == map_.end() ? nullptr : &it->second;
    }
    // The existing entry, or a new one at (0, 0); the caller assigns it.
    Point2D& FindOrInsert(const RegionKey& key) { return map_.try_emplace(key).first->second; }
    size_t size() const { return map_.size(); }
    bool empty() const { return map_.empty(); }
    void clear() { map_.clear(); }

private:
    std::unordered_map<RegionKey, Point2D, RegionKeyHash> map_;
};

// Travel order of region centres: `order` becomes a permutation of 0..n-1.
// mode 1: serpentine row bands; any other value: nearest neighbour from the
// smallest x + y, then open-path 2-opt. The callers pass voronoiSort.
void OrderRegionCentroids(const std::vector<Point2D>& centroids, int32_t mode,
                          std::vector<int32_t>& order);

// Compaction of the slots 1..count of one pattern. A slot is kept when its
// file exists and is not empty. With `centroids` (indexed by slot - 1) the
// kept files are put into travel order by their centres, otherwise they keep
// ascending order. Kept files are renamed to 1..n (through ".tmp" names, so
// none overwrites another), the remaining slots and any run of left-overs
// above count are removed, and renumber[(slot, pass, layer)] = final number is
// recorded for every file that reached its final name. Returns n.
int32_t CompactLayerPassRegionFiles(const std::wstring& folder, int32_t layer, int32_t pass,
                                    int32_t count, RegionRenumberMap* renumber,
                                    const std::vector<Point2D>* centroids, int32_t mode);
// "layer_%03d_clean_region_%03d.dxf"; keys (slot, 0, layer).
int32_t CompactCleanRegionFiles(const std::wstring& folder, int32_t layer, int32_t count,
                                RegionRenumberMap* renumber, const std::vector<Point2D>* centroids,
                                int32_t mode);
// "layer_%03d_pass_1_region_%03d.dxf"; keys (slot, 1, layer).
int32_t CompactDotRegionFiles(const std::wstring& folder, int32_t layer, int32_t count,
                              RegionRenumberMap* renumber, const std::vector<Point2D>* centroids,
                              int32_t mode);
// "polish_pass_%02d_region_%03d.dxf" (0-based pass); keys (slot, polishPass, 0).
int32_t CompactPolishRegionFiles(const std::wstring& folder, int32_t polishPass, int32_t count,
                                 RegionRenumberMap* renumber, const std::vector<Point2D>* centroids,
                                 int32_t mode);
