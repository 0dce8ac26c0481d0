#include "engraving/toolkit/RegionFiles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <sstream>

#include "DxfCheck.h"
#include "support/TestSupport.h"
#include "engraving/toolkit/DxfFileNames.h"
#include "engraving/toolkit/DxfTextBuffer.h"
#include "platform/Paths.h"

namespace fs = std::filesystem;

namespace {

std::string Slurp(const std::wstring& p) {
    std::ifstream in(plat::ToPath(p), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void Put(const std::wstring& p, const std::string& text) {
    std::ofstream(plat::ToPath(p), std::ios::binary) << text;
}

// A complete one-point DXF file whose point carries `marker` as its x, so a
// file can be recognised after it has been renamed.
std::string Doc(int marker) {
    std::string t;
    AppendDxfHeader(t);
    AppendDxfPoint(t, marker, 0, 0);
    AppendDxfEnd(t);
    return t;
}

bool Exists(const std::wstring& p) {
    return fs::exists(plat::ToPath(p));
}

struct Folder {
    testsupport::TempDir dir;
    std::wstring path = plat::FromPath(dir.path()) + L"/";
    std::wstring Pass(int region) const { return DxfLayerPassRegionFileName(path, 3, 2, region); }
};

}  // namespace

TEST(RegionKey, HashAndEquality) {
    RegionKeyHash h;
    EXPECT_EQ(h(RegionKey{5, 2, 7}),
              static_cast<size_t>(int64_t{7} ^ (int64_t{2} * 1000003) ^ (int64_t{5} * 1000033)));
    EXPECT_EQ(RegionKey({1, 2, 3}), RegionKey({1, 2, 3}));
    EXPECT_FALSE(RegionKey({1, 2, 3}) == RegionKey({3, 2, 1}));

    RegionRenumberMap map;
    EXPECT_EQ(map.Find({1, 1, 1}), nullptr);
    EXPECT_EQ(map.TryEmplace({1, 1, 1}), 0);
    map.TryEmplace({1, 1, 1}) = 4;
    map.TryEmplace({1, 0, 1}) = 9;  // clean layer key: pass 0
    map.TryEmplace({1, 1, 0}) = 8;  // polish key: layer 0
    ASSERT_NE(map.Find({1, 1, 1}), nullptr);
    EXPECT_EQ(*map.Find({1, 1, 1}), 4);
    EXPECT_EQ(*map.Find({1, 0, 1}), 9);
    EXPECT_EQ(*map.Find({1, 1, 0}), 8);

    RegionCentreMap centres;
    Point2D& c = centres.FindOrInsert({2, 1, 1});
    EXPECT_EQ(c.x, 0.0);
    c = {3.5, -1.0};
    EXPECT_EQ(centres.Find({2, 1, 1})->x, 3.5);
    EXPECT_EQ(centres.Find({2, 1, 2}), nullptr);
}

// Slots 1 and 3 written, slot 2 empty (zero bytes), slot 4 missing; stale
// files 5 and 6 of an earlier run, 8 beyond a gap.
TEST(CompactRegionFiles, EmptySlotsGapsAndStaleHighNumbers) {
    Folder f;
    Put(f.Pass(1), Doc(1));
    Put(f.Pass(2), "");
    Put(f.Pass(3), Doc(3));
    Put(f.Pass(5), Doc(5));
    Put(f.Pass(6), Doc(6));
    Put(f.Pass(8), Doc(8));
    RegionRenumberMap map;
    EXPECT_EQ(CompactLayerPassRegionFiles(f.path, 3, 2, 4, &map, nullptr, 0), 2);
    EXPECT_EQ(Slurp(f.Pass(1)), Doc(1));
    EXPECT_EQ(Slurp(f.Pass(2)), Doc(3));  // replaced the empty slot
    for (int r : {3, 4, 5, 6}) EXPECT_FALSE(Exists(f.Pass(r))) << r;
    EXPECT_TRUE(Exists(f.Pass(8)));  // the missing 7 stops the removal
    EXPECT_FALSE(Exists(f.Pass(1) + L".tmp"));
    ASSERT_NE(map.Find({1, 2, 3}), nullptr);
    EXPECT_EQ(*map.Find({1, 2, 3}), 1);
    EXPECT_EQ(*map.Find({3, 2, 3}), 2);
    EXPECT_EQ(map.Find({2, 2, 3}), nullptr);
    EXPECT_EQ(map.size(), 2u);

    // The renamed file is still a whole DXF file for an independent reader.
    dxfcheck::Result r = dxfcheck::Read(plat::ToPath(f.Pass(2)));
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.points.size(), 1u);
    EXPECT_EQ(r.points[0][0], 3.0);
}

TEST(CompactRegionFiles, NothingKept) {
    {  // count 0: runs of old files are removed from 1 up to the first gap
        Folder f;
        Put(f.Pass(1), Doc(1));
        Put(f.Pass(2), Doc(2));
        Put(f.Pass(4), Doc(4));
        EXPECT_EQ(CompactLayerPassRegionFiles(f.path, 3, 2, 0, nullptr, nullptr, 0), 0);
        EXPECT_FALSE(Exists(f.Pass(1)));
        EXPECT_FALSE(Exists(f.Pass(2)));
        EXPECT_TRUE(Exists(f.Pass(4)));
    }
    {  // every slot empty
        Folder f;
        for (int r = 1; r <= 3; ++r) Put(f.Pass(r), "");
        RegionRenumberMap map;
        EXPECT_EQ(CompactLayerPassRegionFiles(f.path, 3, 2, 3, &map, nullptr, 0), 0);
        for (int r = 1; r <= 3; ++r) EXPECT_FALSE(Exists(f.Pass(r)));
        EXPECT_TRUE(map.empty());
    }
}

// With centres the kept files are renumbered in travel order; every variant
// writes its own pattern and key.
TEST(CompactRegionFiles, TravelOrderAndVariants) {
    Folder f;
    // Slot centres along x in reverse slot order; slot 2 stays empty.
    std::vector<Point2D> centres = {{30, 0}, {20, 0}, {10, 0}, {0, 0}};
    struct Variant {
        std::function<std::wstring(int)> name;
        std::function<int32_t(RegionRenumberMap*)> compact;
        RegionKey keyOfSlot4;
    } variants[] = {
        {[&](int r) { return DxfLayerPassRegionFileName(f.path, 3, 2, r); },
         [&](RegionRenumberMap* m) {
             return CompactLayerPassRegionFiles(f.path, 3, 2, 4, m, &centres, 0);
         },
         {4, 2, 3}},
        {[&](int r) { return DxfCleanRegionFileName(f.path, 3, r); },
         [&](RegionRenumberMap* m) {
             return CompactCleanRegionFiles(f.path, 3, 4, m, &centres, 0);
         },
         {4, 0, 3}},
        {[&](int r) { return DxfDotRegionFileName(f.path, 3, r); },
         [&](RegionRenumberMap* m) { return CompactDotRegionFiles(f.path, 3, 4, m, &centres, 0); },
         {4, 1, 3}},
        {[&](int r) { return DxfPolishRegionFileName(f.path, 2, r); },
         [&](RegionRenumberMap* m) {
             return CompactPolishRegionFiles(f.path, 2, 4, m, &centres, 0);
         },
         {4, 2, 0}},
    };
    for (const Variant& v : variants) {
        for (int r : {1, 3, 4}) Put(v.name(r), Doc(r));
        Put(v.name(2), "");
        RegionRenumberMap map;
        ASSERT_EQ(v.compact(&map), 3);
        // Nearest neighbour from the smallest x + y: slot 4 (x 0), 3, 1.
        EXPECT_EQ(Slurp(v.name(1)), Doc(4));
        EXPECT_EQ(Slurp(v.name(2)), Doc(3));
        EXPECT_EQ(Slurp(v.name(3)), Doc(1));
        EXPECT_FALSE(Exists(v.name(4)));
        ASSERT_NE(map.Find(v.keyOfSlot4), nullptr);
        EXPECT_EQ(*map.Find(v.keyOfSlot4), 1);
    }
}

TEST(OrderRegionCentroids, RowBandsAndNearestNeighbour) {
    std::vector<int32_t> order;
    // Row bands: 5 centres, band height 10 / √5 ≈ 4.47: rows 0, 0, 0, 2, 2;
    // serpentine: even rows ascending x; equal x keeps input order.
    std::vector<Point2D> c = {{5, 0}, {1, 0}, {5, 0}, {3, 10}, {9, 10}};
    OrderRegionCentroids(c, 1, order);
    EXPECT_EQ(order, (std::vector<int32_t>{1, 0, 2, 3, 4}));
    // Odd row descends.
    std::vector<Point2D> odd = {{0, 0}, {1, 6}, {4, 6}, {2, 12}};  // bandH 6: rows 0, 1, 1, 2
    OrderRegionCentroids(odd, 1, order);
    EXPECT_EQ(order, (std::vector<int32_t>{0, 2, 1, 3}));

    // Nearest neighbour starts at the smallest x + y; 2-opt removes a crossing.
    std::vector<Point2D> sq = {{10, 10}, {0, 0}, {10, 0}, {0, 10}};
    OrderRegionCentroids(sq, 0, order);
    ASSERT_EQ(order.size(), 4u);
    EXPECT_EQ(order[0], 1);
    double len = 0;
    for (size_t i = 1; i < order.size(); ++i)
        len += std::hypot(sq[order[i]].x - sq[order[i - 1]].x, sq[order[i]].y - sq[order[i - 1]].y);
    EXPECT_NEAR(len, 30.0, 1e-9);

    OrderRegionCentroids({}, 0, order);
    EXPECT_TRUE(order.empty());
    OrderRegionCentroids({{1, 1}}, 1, order);
    EXPECT_EQ(order, (std::vector<int32_t>{0}));
}
