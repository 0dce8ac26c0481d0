/*
 * Tests the polishing passes from triangles to region files: meshing a shape, sampling its top
 * surface along a line, thinning the samples, indexing lines and writing one DXF file per region.
 * Hand-made plates give heights that can be worked out on paper, while the sphere and box go
 * through the real mesher. The file tests follow the order the writer needs: triangles first, then
 * the line index built from them, then the regions, and last the bytes or log entries that came
 * out.
 */
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "DriverTestSupport.h"
#include "engraving/geomcore/PolishPasses.h"
#include "engraving/toolkit/DxfFileNames.h"
#include "platform/Paths.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

// A region writer job without progress or cancel flag.
PolishRegionsJob RegionsJob(const PolishLines& lines, const std::wstring& folder, int32_t pass,
                            int32_t passCount, double jitter, int32_t pen) {
    PolishRegionsJob job;
    job.lines = lines;
    job.folder = folder;
    job.pass = pass;
    job.passCount = passCount;
    job.jitter = jitter;
    job.pen = pen;
    return job;
}

constexpr double kPolishTestEps = 1e-9;

// A flat square plate at height z over [x0, x1] × [y0, y1], two triangles.
void AddPlate(WorldTriangleSet& set, double x0, double x1, double y0, double y1, double z) {
    auto add = [&](Point3D a, Point3D b, Point3D c) {
        // The braces set only the corners here; the triangle's own box is filled in by the lines
        // below.
        WorldTriangle t{a, b, c};
        t.minX = std::min({a.x, b.x, c.x});
        t.maxX = std::max({a.x, b.x, c.x});
        t.minY = std::min({a.y, b.y, c.y});
        t.maxY = std::max({a.y, b.y, c.y});
        t.minZ = std::min({a.z, b.z, c.z});
        t.maxZ = std::max({a.z, b.z, c.z});
        set.triangles.push_back(t);
        // The set's box only widens, so several plates added to one set end up inside a common
        // box.
        set.minX = std::min(set.minX, t.minX);
        set.maxX = std::max(set.maxX, t.maxX);
        set.minY = std::min(set.minY, t.minY);
        set.maxY = std::max(set.maxY, t.maxY);
        set.minZ = std::min(set.minZ, t.minZ);
        set.maxZ = std::max(set.maxZ, t.maxZ);
    };
    add({x0, y0, z}, {x1, y0, z}, {x1, y1, z});
    add({x0, y0, z}, {x1, y1, z}, {x0, y1, z});
}

// Binary mode keeps line ends as written, which a byte comparison needs. A file that cannot be
// opened reads as an empty string, so callers check for that.
std::string PolishReadBytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(PolishPasses, ProfileFollowsTheTopSurfaceAndBreaksAtGaps) {
    WorldTriangleSet set;
    AddPlate(set, 0, 4, -1, 1, 1.0);
    AddPlate(set, 0, 4, -1, 1, 0.5);  // lower copy: the profile keeps the top
    AddPlate(set, 6, 10, -1, 1, 2.0);
    std::vector<Point3D> points;
    std::vector<double> heights;
    // The line is 12 long and starts at x = -1, so distance s lies at x = s - 1: the plates cover
    // s = 1..5 and 7..11. Both runs end before s = 12, hence two breaks; the empty stretch ahead
    // of the first plate adds none.
    ProfileAlongLine(set, {-1, 0}, {11, 0}, 0.0, 12.0, 0.5, points, heights, nullptr);
    ASSERT_FALSE(points.empty());
    int breaks = 0;
    for (const Point3D& p : points) {
        // Markers sit in the same list as real points, so they have to be skipped before any
        // height is checked.
        if (IsBreakMarker(p)) {
            ++breaks;
            continue;
        }
        EXPECT_TRUE(std::fabs(p.z - 1.0) < kPolishTestEps || std::fabs(p.z - 2.0) < kPolishTestEps)
            << p.z;
        // x = 5 lies in the gap between the plates, so this picks out the samples of the first
        // one.
        if (p.x < 5) {
            EXPECT_NEAR(p.z, 1.0, kPolishTestEps);
        }
    }
    EXPECT_EQ(breaks, 2);  // a run that ends before the last sample is followed by a break

    // A line beside every triangle gives nothing.
    ProfileAlongLine(set, {-1, 5}, {11, 5}, 0.0, 12.0, 0.5, points, heights, nullptr);
    // points still held the first profile, so this also shows that the call clears its output.
    EXPECT_TRUE(points.empty());
}

TEST(PolishPasses, ThinningKeepsEndsAndTurns) {
    struct Case {
        const char* what;
        std::vector<Point3D> points;
        // Indices into points, not coordinates. In the corner case 1 and 3 lie on straight
        // stretches and go, leaving the ends and the turn at 2.
        std::vector<size_t> kept;
    } cases[] = {
        {"straight run: its ends", {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}}, {0, 3}},
        {"one point", {{1, 1, 1}}, {0}},
        {"a corner is kept", {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {2, 1, 0}, {2, 2, 0}}, {0, 2, 4}},
        {"a slope change in z is a turn", {{0, 0, 0}, {1, 0, 0}, {2, 0, 0.5}}, {0, 1, 2}},
        {"a repeated point is dropped", {{0, 0, 0}, {0, 0, 0}, {1, 0, 0}}, {0, 2}},
    };
    for (const Case& c : cases) {
        std::vector<size_t> kept;
        // The range is half open: the second bound is one past the last point.
        KeepTurningPoints(c.points, 0, c.points.size(), kept);
        EXPECT_EQ(kept, c.kept) << c.what;
    }
}

TEST(PolishPasses, CollectMeshesAShapeWithoutTriangles) {
    const TopoDS_Shape box = drivertest::MakeBoxShape(1, 2, 3, 4, 5, 6);
    WorldTriangleSet set;
    ASSERT_TRUE(CollectWorldTriangles(box, set));
    // Six faces of at least two triangles each. The box starts at (1, 2, 3) with sides 4, 5 and 6,
    // so its top is at 3 + 6 = 9.
    EXPECT_GE(set.triangles.size(), 12u);
    EXPECT_NEAR(set.minX, 1, 1e-6);
    EXPECT_NEAR(set.maxZ, 9, 1e-6);
}

TEST(PolishPasses, LineIndexBucketCounts) {
    WorldTriangleSet set;
    AddPlate(set, 0, 1, 0, 1, 0);
    struct Case {
        double a0, a1, spacing;
        int32_t count;
    } cases[] = {
        {0, 1, 0.005, 202},   // ceil(1.01 / 0.005)
        {0, 1, 1.0, 64},      // raised to 64
        {0, 1e6, 1.0, 2000},  // capped
    };
    for (const Case& c : cases) {
        PolishLineIndex index;
        // The count comes from the span a0..a1 widened by 0.01 in all, divided by the spacing and
        // held within 64..2000. For 0..1 at spacing 1.0 that is ceil(1.01) = 2, raised to 64.
        BuildPolishLineIndex(set, c.a0, c.a1, 0.0, c.spacing, index);
        EXPECT_EQ(index.count, c.count);
    }
}

// Region files come out in line order: the same bytes at any thread count.
TEST(PolishPasses, RegionFilesIndependentOfThreadCount) {
    WorldTriangleSet set;
    ASSERT_TRUE(CollectWorldTriangles(drivertest::MakeSphereShape(5.0), set));
    const Polygon2D outline = {{-6, -6}, {6, -6}, {6, 6}, {-6, 6}};
    PolishRegionSet regions;
    for (int k = 0; k < 4; ++k) {
        // k % 2 picks the half in x and k / 2 the half in y, so the four 6 x 6 squares tile the
        // outline: k = 3 starts at (0, 0), has its centre at (3, 3) and is region 4.
        const double x0 = (k % 2) ? 0 : -6, y0 = (k / 2) ? 0 : -6;
        regions.polygons.push_back({{x0, y0}, {x0 + 6, y0}, {x0 + 6, y0 + 6}, {x0, y0 + 6}});
        regions.cx.push_back(x0 + 3);
        regions.cy.push_back(y0 + 3);
        regions.regionNumbers.push_back(k + 1);
    }
    std::string files[2][4];
    int32_t counts[2] = {0, 0};
    const int threads[2] = {1, 8};
    for (int t = 0; t < 2; ++t) {
        testsupport::TempDir dir;
        const std::wstring folder = plat::FromPath(dir.path()) + L"/";
        PolishLineIndex index;
        BuildPolishLineIndexForOutline(set, outline, 30.0, 0.1, index);
        std::vector<MetaSideRecord> records;
        // The OpenMP thread count outlives this test, so it is saved here and put back after the
        // write.
        const int before = omp_get_max_threads();
        omp_set_num_threads(threads[t]);
        counts[t] = WritePolishRegions(
            set, outline, regions, index,
            RegionsJob({30.0, 0.1, 0.2, true, 0.0}, folder, 0, 1, 0.4, 3), records);
        omp_set_num_threads(before);
        EXPECT_EQ(records.size(), 4u);
        // The files are read while dir is still in scope; the next turn writes the same names into
        // another folder.
        for (int k = 0; k < 4; ++k)
            files[t][k] = PolishReadBytes(plat::ToPath(DxfPolishRegionFileName(folder, 0, k + 1)));
    }
    // Without this, two runs that wrote nothing would agree and pass.
    EXPECT_GT(counts[0], 0);
    EXPECT_EQ(counts[0], counts[1]);
    for (int k = 0; k < 4; ++k) {
        EXPECT_FALSE(files[0][k].empty()) << k;
        EXPECT_TRUE(files[0][k] == files[1][k]) << "region " << k + 1;
    }
}

// Band cells are placed around the work area's centre: a part far from the
// origin still gets its polish regions.
TEST(PolishPasses, BandRegionsOfAnOffsetPartAreInWorldCoordinates) {
    testsupport::TempDir dir;
    SceneNode node = drivertest::MakeNode(drivertest::MakeBoxShape(100, 50, 0, 10, 10, 2), L"far");
    EngravingParams p = drivertest::SmallParams(node, dir.path());
    // Cells of 4 x 4 over a 10 x 10 part give several regions. Placed around the origin instead,
    // they would miss a part lying at 100..110 by 50..60.
    p.bandScanW = p.bandScanH = 4.0;
    p.polishEnabled = true;
    ASSERT_GT(RunGeomCore(&node, p, nullptr, {}, nullptr, nullptr), 0);
    const drivertest::FolderReport r = drivertest::CheckFolder(dir.path());
    EXPECT_TRUE(r.errors.empty()) << r.raw;
    EXPECT_GE(r.V("polish"), 4) << r.raw;
}

// A polyline whose coordinates the DXF number format cannot hold is left
// out of its region file, and the written file's refused polylines are logged.
TEST(PolishPasses, RegionWriterLogsRefusedPolylines) {
    WorldTriangleSet set;
    AddPlate(set, 0, 4, -1, 1, 1.0);
    AddPlate(set, 6, 10, -1, 1, 2e16);  // z beyond the 3-decimal format's range
    const Polygon2D outline = {{-1, -1}, {11, -1}, {11, 1}, {-1, 1}};
    PolishRegionSet regions;
    regions.polygons.push_back(outline);
    regions.cx.push_back(5.0);
    regions.cy.push_back(0.0);
    regions.regionNumbers.push_back(1);
    testsupport::TempDir dir;
    const std::wstring folder = plat::FromPath(dir.path()) + L"/";
    PolishLineIndex index;
    BuildPolishLineIndexForOutline(set, outline, 0.0, 0.5, index);
    std::vector<MetaSideRecord> records;
    // The capture has to exist before the write, or the entry would be logged unseen.
    drivertest::LogCapture log;
    const int32_t n =
        WritePolishRegions(set, outline, regions, index,
                           RegionsJob({0.0, 0.5, 0.5, false, 0.0}, folder, 0, 1, 0.0, 3), records);
    ASSERT_GT(n, 0);
    const std::string text = PolishReadBytes(plat::ToPath(DxfPolishRegionFileName(folder, 0, 1)));
    // In fixed notation 2e16 is a 2 followed by sixteen zeros, so this short run of digits would
    // turn up if a vertex of that height had been written.
    EXPECT_EQ(text.find("2000000"), std::string::npos);  // no vertex of the high plate
    const auto skips = log.Find("DxfSkipInvalid");
    // One entry covers the whole file, however many polylines were refused. ASSERT stops the test
    // here, since skips[0] is read next.
    ASSERT_EQ(skips.size(), 1u);
    EXPECT_NE(skips[0].params.find("\"skipped\":" + std::to_string(n)), std::string::npos)
        << skips[0].params;
}
