#include "engraving/toolkit/DotLayers.h"

#include <gtest/gtest.h>

#include <BRepMesh_IncrementalMesh.hxx>
#include <BRepPrimAPI_MakeBox.hxx>
#include <TopoDS_Shape.hxx>
#include <TopLoc_Location.hxx>
#include <gp_Trsf.hxx>
#include <gp_Vec.hxx>

#include <cmath>
#include <fstream>
#include <sstream>

#include "DxfCheck.h"
#include "engraving/toolkit/DxfFileNames.h"
#include "platform/Paths.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

constexpr double kDxfTol = 6e-4;  // three decimals in POINT files

// Smallest distance between any two dots (brute force; the tests keep n small).
double MinSpacing(const std::vector<DotPoint>& d) {
    double best = 1e300;
    for (size_t i = 0; i < d.size(); ++i)
        for (size_t j = i + 1; j < d.size(); ++j)
            best = std::min(best, std::hypot(d[i].x - d[j].x, d[i].y - d[j].y));
    return best;
}

bool Exists(const std::wstring& p) {
    return fs::exists(plat::ToPath(p));
}

void Put(const std::wstring& p, const char* text) {
    std::ofstream(plat::ToPath(p)) << text;
}

std::string Slurp(const std::wstring& p) {
    std::ifstream in(plat::ToPath(p), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

TEST(GeneratePoissonDots, SpacingBoundsAndDeterminism) {
    std::vector<DotPoint> a, b;
    const double W = 40, H = 20, cx = 5, cy = -3, rMin = 0.8;
    const int32_t n = GeneratePoissonDots(W, H, cx, cy, rMin, 800, 77, nullptr, 0, 0, 0, 0, a);
    ASSERT_EQ(n, static_cast<int32_t>(a.size()));
    EXPECT_GT(n, 400);
    EXPECT_LE(n, 800);
    EXPECT_GE(MinSpacing(a), rMin);
    for (const DotPoint& d : a) {
        EXPECT_GE(d.x, cx - W / 2);
        EXPECT_LT(d.x, cx + W / 2);
        EXPECT_GE(d.y, cy - H / 2);
        EXPECT_LT(d.y, cy + H / 2);
        EXPECT_EQ(d.z, 0.0);  // no height grid
    }
    // Same inputs, same dots in the same order; seed 0 acts as 0x12345678.
    GeneratePoissonDots(W, H, cx, cy, rMin, 800, 77, nullptr, 0, 0, 0, 0, b);
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].x, b[i].x);
        EXPECT_EQ(a[i].y, b[i].y);
    }
    GeneratePoissonDots(W, H, cx, cy, rMin, 300, 0, nullptr, 0, 0, 0, 0, a);
    GeneratePoissonDots(W, H, cx, cy, rMin, 300, 0x12345678u, nullptr, 0, 0, 0, 0, b);
    ASSERT_EQ(a.size(), b.size());
    EXPECT_EQ(a.back().x, b.back().x);
    // Automatic radius: sqrt(2 W H / count) (which packs fewer dots than asked).
    const int32_t autoN = GeneratePoissonDots(W, H, cx, cy, 0.0, 200, 5, nullptr, 0, 0, 0, 0, a);
    EXPECT_GE(MinSpacing(a), std::sqrt(2 * W * H / 200));
    EXPECT_GT(autoN, 30);
}

TEST(GeneratePoissonDots, RefusedSizesGiveNoDots) {
    std::vector<DotPoint> d(3);
    struct Case {
        const char* what;
        double W, H, rMin;
        int32_t count;
    } cases[] = {
        {"count 0", 10, 10, 1, 0},
        {"zero width", 0, 10, 1, 10},
        {"background grid over 16,000,000 cells", 10000, 10000, 0.001, 10},
        {"more than 16,000,000 dots", 100000, 100000, 0, 20000000},
        {"non-finite area", INFINITY, 10, 1, 10},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GeneratePoissonDots(c.W, c.H, 0, 0, c.rMin, c.count, 1, nullptr, 0, 0, 0, 0, d),
                  0)
            << c.what;
        EXPECT_TRUE(d.empty()) << c.what;
    }
    EXPECT_EQ(DotCountFor(true, 0.5, 10, 20, 7), 100);
    EXPECT_EQ(DotCountFor(true, 0.0, 10, 20, 7), 7);
    EXPECT_EQ(DotCountFor(false, 0.5, 10, 20, 7), 0);
    EXPECT_EQ(DotCountFor(true, 1e-6, 1, 1, 7), 1);        // at least one
    EXPECT_EQ(DotCountFor(true, 100.0, 1e6, 1e6, 7), -1);  // 1e14 dots: refused
    EXPECT_EQ(DotCountFor(true, 1.0, -1e300, 1e6, 7), 1);  // far below the int64 range
}

// Heights come from the grid centred on the area; a dot over an empty cell
// gets z = 0.
TEST(GeneratePoissonDots, HeightsFromTheGrid) {
    // 4 × 4 cells over 30 × 30 mm: the left half (columns 0, 1) has no surface.
    std::vector<float> h(16, 2.5f);
    for (int r = 0; r < 4; ++r) h[r * 4] = h[r * 4 + 1] = HeightGrid::kEmpty;
    std::vector<DotPoint> dots;
    ASSERT_GT(GeneratePoissonDots(30, 30, 7, 3, 1.0, 400, 9, h.data(), 4, 4, 30, 30, dots), 100);
    const HeightGrid g{h.data(), 4, 4, 30, 30, 7, 3};
    int high = 0;
    for (const DotPoint& d : dots) {
        EXPECT_EQ(d.z, g.Sample(d.x, d.y));
        EXPECT_TRUE(d.z == 0.0 || d.z == 2.5) << d.z;
        high += d.z == 2.5;
    }
    EXPECT_GT(high, 0);
    EXPECT_LT(high, static_cast<int>(dots.size()));
}

TEST(HeightGrid, SampleNearestCellEmptyAndOutside) {
    // 3 × 3 grid over 2 × 2 mm centred at (10, 20): cell centres at x 9, 10, 11
    // (columns) and y 21, 20, 19 (rows, row 0 at high Y).
    std::vector<float> h = {1, 2, 3, 4, 5, 6, 7, HeightGrid::kEmpty, 9};
    HeightGrid g{h.data(), 3, 3, 2.0, 2.0, 10.0, 20.0};
    EXPECT_EQ(g.Sample(9.0, 21.0), 1.0);
    EXPECT_EQ(g.Sample(11.0, 19.0), 9.0);
    EXPECT_EQ(g.Sample(10.4, 20.4), 5.0);  // nearest cell
    EXPECT_EQ(g.Sample(10.0, 19.0), 0.0);  // empty cell
    EXPECT_EQ(g.Sample(13.0, 20.0), 0.0);  // outside
    HeightGrid none;
    EXPECT_EQ(none.Sample(0, 0), 0.0);
}

TEST(SortDotsHilbert, QuadrantOrderAndStableTies) {
    // The curve visits the quadrants low-left, high-left, high-right, low-right.
    std::vector<DotPoint> d = {{0.75, 0.25, 4}, {0.25, 0.75, 2}, {0.25, 0.25, 1}, {0.75, 0.75, 3}};
    SortDotsHilbert(d, 0, 0, 1, 1);
    for (size_t i = 0; i < d.size(); ++i) EXPECT_EQ(d[i].z, static_cast<double>(i + 1));
    // Equal keys keep their order; a zero-width rectangle changes nothing.
    std::vector<DotPoint> ties = {{0.5, 0.5, 1}, {0.5, 0.5, 2}, {0.5, 0.5, 3}};
    SortDotsHilbert(ties, 0, 0, 1, 1);
    EXPECT_EQ(ties[0].z, 1.0);
    EXPECT_EQ(ties[2].z, 3.0);
    std::vector<DotPoint> keep = {{0.75, 0.25, 1}, {0.25, 0.25, 2}};
    SortDotsHilbert(keep, 0, 0, 0.0, 1);
    EXPECT_EQ(keep[0].z, 1.0);
}

TEST(BuildTopHeightGrid, TopOfABoxAndItsLocation) {
    TopoDS_Shape box = BRepPrimAPI_MakeBox(gp_Pnt(-5, -5, 0), 10, 10, 3).Shape();
    BRepMesh_IncrementalMesh(box, 0.5);
    std::vector<float> grid;
    ASSERT_TRUE(BuildTopHeightGrid(box, 0, 0, 20, 20, 64, 64, grid));
    HeightGrid g{grid.data(), 64, 64, 20, 20, 0, 0};
    EXPECT_NEAR(g.Sample(0, 0), 3.0, 1e-5);
    EXPECT_NEAR(g.Sample(4, -4), 3.0, 1e-5);
    EXPECT_EQ(g.Sample(8, 8), 0.0);  // no surface there

    // A located shape is rasterised where it stands, once (not twice) moved.
    gp_Trsf t;
    t.SetTranslation(gp_Vec(3, 0, 2));
    TopoDS_Shape moved = box.Moved(TopLoc_Location(t));
    ASSERT_TRUE(BuildTopHeightGrid(moved, 0, 0, 20, 20, 64, 64, grid));
    EXPECT_NEAR(g.Sample(7, 0), 5.0, 1e-5);
    EXPECT_EQ(g.Sample(-4, 0), 0.0);
    EXPECT_EQ(g.Sample(9.5, 0), 0.0);  // a double shift would put the top here
}

namespace {

struct DotFolder {
    testsupport::TempDir dir;
    std::wstring path = plat::FromPath(dir.path()) + L"/";
    DxfTextBuffer buffer;
    PartitionContext partition;
    BandLayout bands;
    std::vector<VoronoiCell> cells;
    std::vector<BandCell> bandCells;
    RegionRenumberMap renumber;
    DepthGrid grid;
    DotFolder() {
        grid.centreX = 100;
        grid.centreY = 50;
        grid.sizeX = 200;
        grid.sizeY = 100;
    }
    DxfWriteResult Write(const std::vector<DotPoint>& dots, bool voronoi, bool band,
                         double* centre = nullptr) {
        return WriteDotLayerRegions(dots, path, buffer, 9, 0, grid, voronoi, band, partition, 42,
                                    bands, 0, cells, bandCells, renumber, centre);
    }
};

}  // namespace

TEST(WriteDotLayerRegions, WholeLayerCopyAndNoDots) {
    DotFolder f;
    Put(DotRegionFileName(f.path, 9, 2), "stale");
    std::vector<DotPoint> dots = {{10, 20, -0.5}, {30, 60, -0.25}};
    double centre[2] = {0, 0};
    ASSERT_EQ(f.Write(dots, false, false, centre), DxfWriteResult::Ok);
    EXPECT_EQ(centre[0], 20.0);
    EXPECT_EQ(centre[1], 40.0);
    ASSERT_TRUE(Exists(DxfDotLayerFileName(f.path, 9)));
    ASSERT_TRUE(Exists(DotRegionFileName(f.path, 9, 1)));
    EXPECT_EQ(Slurp(DotRegionFileName(f.path, 9, 1)), Slurp(DxfDotLayerFileName(f.path, 9)));
    EXPECT_FALSE(Exists(DotRegionFileName(f.path, 9, 2)));
    dxfcheck::Result r = dxfcheck::Read(plat::ToPath(DotRegionFileName(f.path, 9, 1)));
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.points.size(), 2u);
    // Written relative to the grid centre (100, 50).
    double sx = r.points[0][0] + r.points[1][0], sz = r.points[0][2] + r.points[1][2];
    EXPECT_NEAR(sx, (10 - 100) + (30 - 100), kDxfTol);
    EXPECT_NEAR(sz, -0.75, kDxfTol);

    // A later run without dots leaves neither the old whole file nor its copy.
    Put(DotRegionFileName(f.path, 9, 3), "stale");
    EXPECT_EQ(f.Write({}, false, false), DxfWriteResult::NothingToWrite);
    EXPECT_FALSE(Exists(DxfDotLayerFileName(f.path, 9)));
    EXPECT_FALSE(Exists(DotRegionFileName(f.path, 9, 1)));
    EXPECT_FALSE(Exists(DotRegionFileName(f.path, 9, 3)));
}

TEST(WriteDotLayerRegions, BandCellsShareTheOverlap) {
    DotFolder f;
    f.bands.enabled = true;
    f.bands.overlap = 0.5;
    f.bands.SetArea(200, 100);  // two 100 × 100 cells, centres x -50 and 50 (area centre 100)
    // One dot deep in each cell, one within the overlap of their border (x = 100).
    std::vector<DotPoint> dots = {{40, 50, 0}, {160, 50, 0}, {100.3, 50, 0}};
    Put(DotRegionFileName(f.path, 9, 3), "stale");
    ASSERT_EQ(f.Write(dots, false, true), DxfWriteResult::Ok);
    size_t total = 0;
    for (int r = 1; r <= 2; ++r) {
        dxfcheck::Result res = dxfcheck::Read(plat::ToPath(DotRegionFileName(f.path, 9, r)));
        ASSERT_TRUE(res.ok) << res.error;
        EXPECT_EQ(res.points.size(), 2u) << r;
        total += res.points.size();
    }
    EXPECT_EQ(total, 4u);  // the overlap dot is in both files
    EXPECT_FALSE(Exists(DotRegionFileName(f.path, 9, 3)));
    ASSERT_NE(f.renumber.Find({1, 1, 9}), nullptr);
    ASSERT_NE(f.renumber.Find({2, 1, 9}), nullptr);
}

TEST(WriteDotLayerRegions, VoronoiCellsHoldEveryDot) {
    DotFolder f;
    ASSERT_EQ(f.partition.Setup(200, 100, 100, 50, 60, 60, 30, 0, 0.15, 0, nullptr),
              PartitionStatus::Ok);
    std::vector<DotPoint> dots;
    GeneratePoissonDots(200, 100, 100, 50, 4.0, 500, 3, nullptr, 0, 0, 0, 0, dots);
    ASSERT_EQ(f.Write(dots, true, false), DxfWriteResult::Ok);
    size_t total = 0;
    int files = 0;
    for (int r = 1; Exists(DotRegionFileName(f.path, 9, r)); ++r, ++files) {
        dxfcheck::Result res = dxfcheck::Read(plat::ToPath(DotRegionFileName(f.path, 9, r)));
        ASSERT_TRUE(res.ok) << res.error;
        EXPECT_EQ(res.counts["POINT"], static_cast<int>(res.points.size()));
        total += res.points.size();
    }
    EXPECT_GT(files, 1);
    EXPECT_GE(total, dots.size());  // border dots may be in two files, none is lost
    EXPECT_EQ(f.renumber.size(), static_cast<size_t>(files));
}

TEST(WriteDotLayerRegions, WriteFailureIsReported) {
    DotFolder f;
    std::ofstream(f.dir / "plain") << "x";
    f.path = plat::FromPath(f.dir / "plain") + L"/";  // a folder below a regular file
    EXPECT_EQ(f.Write({{1, 1, 0}}, false, false), DxfWriteResult::OpenFailed);
}

// Region files that cannot be written completely are errors and leave no
// partial file; the files that were written stay whole and numbered 1..n.
TEST(WriteDotLayerRegions, ShortWritesLeaveOnlyWholeFiles) {
    DotFolder f;
    ASSERT_EQ(f.partition.Setup(200, 100, 100, 50, 60, 60, 30, 0, 0.15, 0, nullptr),
              PartitionStatus::Ok);
    // A dense cluster (its cell's file is too long) and single dots spread
    // over the area (their files are short).
    std::vector<DotPoint> dots;
    for (int i = 0; i < 100; ++i) dots.push_back({20 + (i % 10) * 0.2, 20 + (i / 10) * 0.2, 0});
    for (double x = 45; x < 200; x += 30)
        for (double y : {15.0, 85.0}) dots.push_back({x, y, 0});
    // Room for the header, the end and about six points per file.
    const long long limit =
        static_cast<long long>(DxfHeaderText().size() + DxfEndText().size()) + 6 * 45;
    DxfTextBuffer::SetWriteLimitForTest(limit);
    const DxfWriteResult r = f.Write(dots, true, false);
    DxfTextBuffer::SetWriteLimitForTest(-1);
    EXPECT_EQ(r, DxfWriteResult::WriteFailed);
    int files = 0;
    for (int n = 1; Exists(DotRegionFileName(f.path, 9, n)); ++n, ++files) {
        dxfcheck::Result res = dxfcheck::Read(plat::ToPath(DotRegionFileName(f.path, 9, n)));
        ASSERT_TRUE(res.ok) << res.error;
        EXPECT_GE(res.points.size(), 1u);
    }
    EXPECT_GE(files, 1);
    EXPECT_EQ(f.renumber.size(), static_cast<size_t>(files));
    for (const auto& e : fs::directory_iterator(f.dir.path()))
        EXPECT_EQ(e.path().extension(), ".dxf") << e.path();  // no ".tmp" left behind
}

// The work-area centre of a depth grid: its own centre, or, with mapped
// world positions, the middle of the extent of its non-empty cells.
TEST(DepthGridWorkCentre, MappedCellsWithoutTheEmptyOnes) {
    DepthGrid g;
    g.width = 3;
    g.height = 1;
    g.centreX = 50;
    g.centreY = 60;
    g.heights = {0.0f, 1.0f, EmptyHeight};
    g.posX = {10.0f, 14.0f, 900.0f};  // the empty cell's position must not count
    g.posY = {-2.0f, 6.0f, 900.0f};
    EXPECT_EQ(DepthGridWorkCentre(g).x, 50.0);  // not mapped: the grid centre
    g.mapped = true;
    const Point2D c = DepthGridWorkCentre(g);
    EXPECT_EQ(c.x, 12.0);
    EXPECT_EQ(c.y, 2.0);
    g.heights.assign(3, EmptyHeight);  // nothing mapped to measure: the grid centre
    EXPECT_EQ(DepthGridWorkCentre(g).y, 60.0);
}

// A dot inside a thin cell is written into the file of the cell that absorbs
// it; the thin cell and the cells without dots leave no file.
TEST(WriteDotLayerRegions, ThinCellDotsGoToTheMergeTarget) {
    DotFolder f;
    // The first pass with a small cell that has an absorbing neighbour.
    int32_t gpi = -1;
    size_t thin = 0;
    std::vector<VoronoiCell> cells;
    f.partition.EnableThinMerge(0.9);  // border cells below 0.9 of the usual size are thin
    for (double scan : {57.0, 43.0, 71.0}) {
        ASSERT_EQ(f.partition.Setup(200, 100, 100, 50, scan, scan, 30, 0, 0.15, 0, nullptr),
                  PartitionStatus::Ok);
        for (int32_t g = 0; g < 32 && gpi < 0; ++g) {
            ASSERT_EQ(f.partition.VoronoiPhase(g, 42, cells), PartitionStatus::Ok);
            for (size_t i = 0; i < cells.size() && gpi < 0; ++i) {
                const int32_t t = cells[i].mergeTarget;
                if (t >= 0 && static_cast<size_t>(t) < cells.size() &&
                    static_cast<size_t>(t) != i && cells[i].outline.size() >= 3) {
                    gpi = g;
                    thin = i;
                }
            }
        }
        if (gpi >= 0) break;
    }
    ASSERT_GE(gpi, 0) << "no small cell in the passes tried";
    const VoronoiCell& t = cells[thin];
    const VoronoiCell& target = cells[static_cast<size_t>(t.mergeTarget)];
    // A point well inside the thin cell: the mean of its outline.
    DotPoint dot{0, 0, -0.5};
    for (const Point2D& p : t.outline) {
        dot.x += p.x / t.outline.size();
        dot.y += p.y / t.outline.size();
    }
    ASSERT_TRUE(PointInConvexPolygon(dot.x, dot.y, t.outline));

    ASSERT_EQ(
        WriteDotLayerRegions({dot}, f.path, f.buffer, 9, gpi, f.grid, true, false, f.partition, 42,
                             f.bands, 0, f.cells, f.bandCells, f.renumber, nullptr),
        DxfWriteResult::Ok);
    EXPECT_TRUE(Exists(DotRegionFileName(f.path, 9, 1)));
    EXPECT_FALSE(Exists(DotRegionFileName(f.path, 9, 2)));
    ASSERT_EQ(f.renumber.size(), 1u);
    ASSERT_NE(f.renumber.Find({t.mergeTarget + 1, 1, 9}), nullptr);
    EXPECT_EQ(*f.renumber.Find({t.mergeTarget + 1, 1, 9}), 1);
    dxfcheck::Result r = dxfcheck::Read(plat::ToPath(DotRegionFileName(f.path, 9, 1)));
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.points.size(), 1u);
    // Written relative to the target cell's centre.
    EXPECT_NEAR(r.points[0][0], dot.x - target.cx, kDxfTol);
    EXPECT_NEAR(r.points[0][1], dot.y - target.cy, kDxfTol);
    EXPECT_NEAR(r.points[0][2], -0.5, kDxfTol);
}
