// Planar projection and native-UV raster over triangulations.
#include "document/TriangulationMapping.h"

#include <BRepMesh_IncrementalMesh.hxx>
#include <BRepPrimAPI_MakeBox.hxx>
#include <BRep_Builder.hxx>
#include <BRep_Tool.hxx>
#include <RWStl.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Compound.hxx>
#include <TopoDS_Face.hxx>
#include <gp.hxx>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "TexturePictureFixtures.h"
#include "support/TestSupport.h"

namespace {

using namespace textest;
using testsupport::TempDir;

// A triangulation-only face from corner triples (x, y, z), in stored order.
TopoDS_Face Triangles(const std::vector<std::array<double, 9>>& tris) {
    // Each triangle gets three nodes of its own, so corners shared between triangles are stored
    // twice. Poly_Triangulation counts nodes and triangles from 1: triangle i = 1 takes nodes 4, 5
    // and 6. The False flag leaves out UV nodes.
    Handle(Poly_Triangulation) t =
        new Poly_Triangulation(int(3 * tris.size()), int(tris.size()), Standard_False);
    for (size_t i = 0; i < tris.size(); ++i) {
        for (int k = 0; k < 3; ++k)
            t->SetNode(int(3 * i + k) + 1,
                       gp_Pnt(tris[i][3 * k], tris[i][3 * k + 1], tris[i][3 * k + 2]));
        t->SetTriangle(int(i) + 1, Poly_Triangle(int(3 * i) + 1, int(3 * i) + 2, int(3 * i) + 3));
    }
    TopoDS_Face f;
    // The face carries only the mesh and no geometric surface, so whatever maps it has to work
    // from the triangles alone.
    BRep_Builder().MakeFace(f, t);
    return f;
}

// An upward square [x0, x0 + s] x [y0, y0 + s] at height z.
std::vector<std::array<double, 9>> Square(double x0, double y0, double s, double z) {
    // Both halves share the diagonal from (x0, y0) and run counter-clockwise seen from above,
    // which is what makes them face up.
    return {{x0, y0, z, x0 + s, y0, z, x0 + s, y0 + s, z},
            {x0, y0, z, x0 + s, y0 + s, z, x0, y0 + s, z}};
}

// `loc` is an output: BRep_Tool fills it with the face's location, which has to go along with the
// triangulation because the nodes are stored without it.
Handle(Poly_Triangulation) TriOf(const TopoDS_Face& f, TopLoc_Location& loc) {
    return BRep_Tool::Triangulation(f, loc);
}

// Holds the picture folder of one test and runs the mapping with no face and an identity
// transform, so these calls exercise the planar projection and not a face's UVs.
class PlanarMapping : public ::testing::Test {
protected:
    TempDir dir;
    // The file name holds the size, so a table case with a size already used takes the existing
    // file instead of writing it again.
    fs::path Picture(int w, int h) {
        const fs::path p = dir / ("p" + std::to_string(w) + "x" + std::to_string(h) + ".png");
        if (!fs::exists(p)) WritePng(p, Ramp(w, h));
        return p;
    }
    // `params` is not const because the mapping writes the picture's pixel size back into it.
    bool Map(DepthGrid& g, const TopoDS_Face& f, TextureMappingParams& params,
             const RasterWorkers& workers = {}) {
        TopLoc_Location loc;
        return MapTextureOnTriangulation(g, TriOf(f, loc), loc, TopoDS_Face(), gp_Trsf(), params,
                                         workers);
    }
};

TEST_F(PlanarMapping, GridSizeFromDpiOrFittedToTheFootprint) {
    const TopoDS_Face plate = Triangles(Square(0, 0, 10, 2));  // footprint centre (5, 5)
    // One grid cell per picture pixel in every case; only the grid's size in mm and its centre
    // change. By DPI the size is pixels * 25.4 / dpi: 200 * 25.4 / 254 = 20 mm, and 2 * 25.4 / 0.5
    // = 101.6 mm. Cover scales the picture until it spans the 10 x 10 footprint in both
    // directions: at 2:1, a height of 10 gives a width of 20.
    const struct {
        const char* what;
        int w, h;
        float dpi;
        // Anchor 1 fits the grid to the footprint, with fit 0 for cover and 1 for stretch. With
        // anchor 0 the DPI decides and the fit has no effect, as the case with fit 1 at 254 dpi
        // shows.
        int anchor, fit;
        float offX, offY;
        double sizeX, sizeY, centreX, centreY;
    } cases[] = {
        {"cover keeps the aspect", 200, 100, 96, 1, 0, 0, 0, 20, 10, 5, 5},
        {"cover, tall picture", 100, 200, 96, 1, 0, 0, 0, 10, 20, 5, 5},
        {"stretch ignores the offsets", 200, 100, 96, 1, 1, 3, 4, 10, 10, 5, 5},
        {"cover keeps the offsets", 200, 100, 96, 1, 0, 3, 4, 20, 10, 8, 9},
        {"254 dpi: 10 pixels per mm", 200, 100, 254, 0, 0, 0, 0, 20, 10, 5, 5},
        {"offsets move the DPI grid", 200, 100, 254, 0, 1, -1, 2, 20, 10, 4, 7},
        {"unset DPI counts as 96", 96, 48, 0.0005f, 0, 0, 0, 0, 25.4, 12.7, 5, 5},
        {"a set low DPI is used as it is", 2, 2, 0.5f, 0, 0, 0, 0, 101.6, 101.6, 5, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Built afresh for each case, since the mapping changes it and one case's picture size
        // must not reach the next.
        TextureMappingParams params = Params(Picture(c.w, c.h), c.dpi);
        params.scaleAnchor = c.anchor;
        params.fitMode = c.fit;
        params.offsetXmm = c.offX;
        params.offsetYmm = c.offY;
        DepthGrid g;
        ASSERT_TRUE(Map(g, plate, params));
        EXPECT_EQ(g.width, c.w);
        EXPECT_EQ(g.height, c.h);
        EXPECT_NEAR(g.sizeX, c.sizeX, 1e-6);
        EXPECT_NEAR(g.sizeY, c.sizeY, 1e-6);
        EXPECT_NEAR(g.centreX, c.centreX, 1e-6);
        EXPECT_NEAR(g.centreY, c.centreY, 1e-6);
        EXPECT_TRUE(g.hasFootprint);
        // The footprint describes the mesh, so it stays 10 however large the picture's grid
        // becomes.
        EXPECT_NEAR(g.footprintSizeX, 10, 1e-9);
        EXPECT_FALSE(g.mapped);
        EXPECT_EQ(params.imageWidthPx, c.w);
        EXPECT_EQ(params.imageHeightPx, c.h);
        EXPECT_EQ(g.grey[size_t(c.w - 1)], 255) << "the ramp's right end";
    }
}

TEST_F(PlanarMapping, HighestUpwardSurfaceWinsAndEdgesTouchCells) {
    auto tris = Square(0, 0, 10, 1);
    const auto upper = Square(0, 0, 5, 3);
    tris.insert(tris.end(), upper.begin(), upper.end());
    // Facing down at 9 over the whole plate: skipped by the projection.
    tris.push_back({0, 0, 9, 10, 10, 9, 10, 0, 9});
    // The downward triangle covers the half where x >= y, and (1, 1) lies on its edge. Had it not
    // been skipped, that cell would read 9 instead of 3.
    const TopoDS_Face f = Triangles(tris);
    // Stretched over 10 mm, 11 columns lie 10 / (11 - 1) = 1 mm apart, the first and last on the
    // plate's borders.
    TextureMappingParams params = Params(Picture(11, 11), 25.4f);  // 1 mm cells
    params.scaleAnchor = 1;
    params.fitMode = 1;
    DepthGrid g;
    ASSERT_TRUE(Map(g, f, params));
    // Row 0 is the top (largest Y); (col 1, row 9) lies at (1, 1).
    EXPECT_EQ(g.heights[9 * 11 + 1], 3.0f);
    // Column 8, row 1 lies at (8, 9), outside the 5 mm upper square, so the lower plate at 1
    // shows.
    EXPECT_EQ(g.heights[1 * 11 + 8], 1.0f);

    // The shape's heights add every face, side and bottom included.
    TopoDS_Compound c;
    BRep_Builder().MakeCompound(c);
    BRep_Builder().Add(c, f);
    // The result tells whether any height was added; here the downward triangle, ignored before,
    // raises its cells to 9.
    EXPECT_TRUE(RasterizeShapeHeights(g, c, TopoDS_Face(), gp_Trsf()));
    EXPECT_EQ(g.heights[9 * 11 + 1], 9.0f);
    // Skipping the face itself leaves the grid as it was.
    DepthGrid h;
    ASSERT_TRUE(Map(h, f, params));
    // The compound holds nothing but `f`, so skipping it leaves nothing to raster and the call
    // returns false.
    EXPECT_FALSE(RasterizeShapeHeights(h, c, f, gp_Trsf()));
    EXPECT_EQ(h.heights[9 * 11 + 1], 3.0f);

    // A sliver along y = 2.9 (between cell rows) still marks the cells it
    // passes within half a cell of.
    DepthGrid s;
    // The first triangle sets the 10 x 10 footprint at height 0. The sliver lies at most 0.1 mm
    // from the row at y = 3 and runs from x = 1 to 9, past nine cell centres, so asking for seven
    // leaves room at its ends.
    ASSERT_TRUE(Map(s,
                    Triangles({{0, 0, 0, 10, 10, 0, 0, 10, 0}, {1, 2.9, 5, 9, 2.9, 5, 9, 2.95, 5}}),
                    params));
    int touched = 0;
    for (float v : s.heights) touched += v == 5.0f;
    EXPECT_GE(touched, 7);
}

TEST_F(PlanarMapping, DownwardOrMissingPicturesAndTrianglesFail) {
    TextureMappingParams params = Params(Picture(4, 4));
    DepthGrid g;
    // Marks the grid as if an earlier mapping had filled it: a failed call has to clear `mapped`
    // but leave the rest. Callers therefore can't take a plausible width as a sign of success.
    g.mapped = true;
    g.width = 3;
    TextureMappingParams missing = Params(dir / "none.png");
    EXPECT_FALSE(Map(g, Triangles(Square(0, 0, 1, 0)), missing));
    EXPECT_FALSE(g.mapped);
    EXPECT_EQ(g.width, 3) << "the grid keeps its content";
    TopLoc_Location loc;
    // A null triangulation has to come back as a plain failure.
    EXPECT_FALSE(MapTextureOnTriangulation(g, Handle(Poly_Triangulation)(), loc, TopoDS_Face(),
                                           gp_Trsf(), params));
    // Only downward triangles: a grid without heights.
    ASSERT_TRUE(Map(g, Triangles({{0, 0, 1, 1, 1, 1, 1, 0, 1}}), params));
    // The mapping still succeeds, so true does not promise a surface: cells nothing covers hold
    // EmptyHeight and have to be tested for it.
    for (float v : g.heights) EXPECT_EQ(v, EmptyHeight);
}

TEST_F(PlanarMapping, PrivateBuffersAndTheSharedLayerGiveTheSameGrid) {
    const fs::path stl = testsupport::OcctDataPath("stl/bearing.stl");
    if (!fs::exists(stl)) ORVO_SKIP_UNLESS_REQUIRED("occt-misc not installed");
    Handle(Poly_Triangulation) tri = RWStl::ReadFile(stl.c_str());
    ASSERT_FALSE(tri.IsNull());
    TopoDS_Face mesh;
    BRep_Builder().MakeFace(mesh, tri);
    TextureMappingParams params = Params(Picture(300, 200));
    // Fitting to the footprint keeps the mesh on the grid whatever its size in mm.
    params.scaleAnchor = 1;
    params.fitMode = 0;
    DepthGrid first;
    // One thread gives the reference that the threaded runs below are compared with.
    ASSERT_TRUE(Map(first, mesh, params, {1, kPrivateRasterBytes}));
    ASSERT_TRUE(
        RasterizeShapeHeights(first, mesh, TopoDS_Face(), gp_Trsf(), {1, kPrivateRasterBytes}));
    int filled = 0;
    for (float v : first.heights) filled += v != EmptyHeight;
    // Without this check, grids left entirely empty would compare equal and the test would prove
    // nothing.
    EXPECT_GT(filled, 1000);
    // The bounds cover ample private memory, none at all, and 480000 bytes, which is two layers of
    // 4-byte heights at 300 x 200 for three threads.
    for (const RasterWorkers w : {RasterWorkers{8, kPrivateRasterBytes}, RasterWorkers{8, 0},
                                  RasterWorkers{3, 300 * 200 * 4 * 2}}) {
        DepthGrid g;
        ASSERT_TRUE(Map(g, mesh, params, w));
        ASSERT_TRUE(RasterizeShapeHeights(g, mesh, TopoDS_Face(), gp_Trsf(), w));
        // Compared without tolerance: the highest surface wins a cell, so the result must not
        // depend on which thread reaches it first.
        EXPECT_EQ(g.heights, first.heights)
            << w.threads << " threads, bound " << w.privateBufferBytes;
        EXPECT_EQ(g.grey, first.grey);
    }
}

TEST_F(PlanarMapping, NativeUvGreyComesThroughTheFaceUv) {
    // useNativeUV with UV nodes and a face: grey sampled per triangle.
    const TopoDS_Shape shape =
        UvMeshShape({{0, 0, 0, 0, 0}, {10, 0, 0, 1, 0}, {10, 10, 0, 1, 1}, {0, 10, 0, 0, 1}},
                    {0, 1, 2, 0, 2, 3});
    const TopoDS_Face face = TopoDS::Face(shape);
    TextureMappingParams params = Params(Picture(11, 11), 25.4f);
    params.useNativeUV = true;
    TopLoc_Location loc;
    DepthGrid g;
    ASSERT_TRUE(MapTextureOnTriangulation(g, TriOf(face, loc), loc, face, gp_Trsf(), params));
    // The ramp runs with U, and U with X: the grey grows to the right.
    EXPECT_LT(g.grey[5 * 11 + 1], g.grey[5 * 11 + 9]);
    // Column 9 of 11 lies near U 0.9, about 230 on a ramp from 0 to 255; 180 leaves room for the
    // sampling.
    EXPECT_GT(g.grey[5 * 11 + 9], 180);
    // Without UV nodes the picture is taken one pixel per cell.
    const TopoDS_Face bare = Triangles(Square(0, 0, 10, 0));
    DepthGrid b;
    ASSERT_TRUE(MapTextureOnTriangulation(b, TriOf(bare, loc), loc, bare, gp_Trsf(), params));
    EXPECT_EQ(b.grey[10], 255);
    EXPECT_EQ(b.grey[0], 0);
}

// Reuses the picture folder and helpers for the raster laid out in UV space instead of in plan.
class MeshUvMapping : public PlanarMapping {};

TEST_F(MeshUvMapping, TopRowIsVZeroAndUvIsClamped) {
    // One triangle covering the upper-left half of UV space (V = 0 at the top).
    TextureMappingParams params = Params(Picture(11, 11));
    // Each vertex is x, y, z, u, v, followed by triangle corners counted from 0. The three heights
    // differ, so the surface is not level.
    const TopoDS_Shape shape =
        UvMeshShape({{0, 0, 1, 0, 0}, {10, 0, 2, 1, 0}, {0, 10, 3, 0, 1}}, {0, 1, 2});
    DepthGrid g;
    ASSERT_TRUE(MapTextureByMeshUv(g, shape, gp_Trsf(), params));
    EXPECT_TRUE(g.mapped);
    EXPECT_EQ(g.width, 11);
    EXPECT_NE(g.heights[0], EmptyHeight);  // top-left texel: U 0, V 0
    EXPECT_EQ(g.posX[10], 10.0f);          // top-right: the second corner
    EXPECT_EQ(g.heights[10 * 11 + 10], EmptyHeight);
    EXPECT_EQ(g.grey[10 * 11 + 10], 0) << "cells without surface are black";
    // Texels with column + row <= 10 are covered, the slanted edge included: 11 + 10 + ... + 1 =
    // 66.
    EXPECT_EQ(g.filledCells, 66);
    // Size and footprint come from the shape's X and Y in mm, not from its extent in UV.
    EXPECT_NEAR(g.sizeX, 10, 1e-9);
    EXPECT_NEAR(g.footprintCentreX, 5, 1e-9);

    // UVs beyond 0..1 stick to the border.
    const TopoDS_Shape out =
        UvMeshShape({{0, 0, 0, -1, -1}, {1, 0, 0, 2, -1}, {0, 1, 0, -1, 0.5}}, {0, 1, 2});
    // Clamped, the corners become (0, 0), (1, 0) and (0, 0.5). The top-right texel shows the
    // clamping: the unclamped triangle would miss U 1, V 0. The bottom-left texel at V 1 stays
    // empty, below the lowest corner.
    ASSERT_TRUE(MapTextureByMeshUv(g, out, gp_Trsf(), params));
    EXPECT_NE(g.heights[0], EmptyHeight);
    EXPECT_NE(g.heights[10], EmptyHeight);
    EXPECT_EQ(g.heights[10 * 11], EmptyHeight);
}

TEST_F(MeshUvMapping, IslandsSharingTexelsCountConflictsAndKeepTheHigherSurface) {
    TextureMappingParams params = Params(Picture(8, 8));
    // Two islands on the same UV square, 20 mm apart, the second higher.
    const TopoDS_Shape shape = UvMeshShape({{0, 0, 1, 0, 0},
                                            {4, 0, 1, 1, 0},
                                            {4, 4, 1, 1, 1},
                                            {0, 4, 1, 0, 1},
                                            {20, 0, 5, 0, 0},
                                            {24, 0, 5, 1, 0},
                                            {24, 4, 5, 1, 1},
                                            {20, 4, 5, 0, 1}},
                                           {0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7});
    DepthGrid g;
    ASSERT_TRUE(MapTextureByMeshUv(g, shape, gp_Trsf(), params));
    // All 8 x 8 = 64 texels are covered by both islands. The count may be higher, so only the
    // lower limit is checked.
    EXPECT_GE(g.uvConflictCells, 64);
    for (float h : g.heights) EXPECT_EQ(h, 5.0f);
    // The position has to come from the same surface as the height: the higher island starts at X
    // = 20, the lower one ends at 4.
    EXPECT_GE(g.posX[0], 20.0f);
    // A picture one pixel high cannot carry a raster.
    WritePng(dir / "thin.png", Solid(8, 1, {0, 0, 0}));
    TextureMappingParams thin = Params(dir / "thin.png");
    EXPECT_FALSE(MapTextureByMeshUv(g, shape, gp_Trsf(), thin));
    // A B-Rep box has no UV-carrying mesh face.
    TopoDS_Shape box = BRepPrimAPI_MakeBox(1, 1, 1).Shape();
    EXPECT_FALSE(MapTextureByMeshUv(g, box, gp_Trsf(), params));
}

}  // namespace

namespace {

// The largest picture the loader takes (2^26 pixels, a grey PNG) laid flat:
// the grid's own layers (grey and height, 5 bytes a cell) and little more,
// with no colour copy of the picture beside them.
TEST_F(PlanarMapping, LargestPictureMapsWithoutAColourCopy) {
    const fs::path picture =
        testsupport::SourcePath("tests/document/fuzz/corpus/texture_picture/png_grey_8192.png");
    const TopoDS_Face plate = Triangles(Square(0, 0, 100, 2));
    // Run in a child so that the peak memory is this mapping's own and not that of earlier tests.
    // The lambda reports through its result: 0 for success, 1 for a failed mapping, 2 for a grid
    // of the wrong size.
    const testsupport::ChildCost cost = testsupport::CostInChild([&] {
        DepthGrid g;
        TextureMappingParams params = Params(picture, 96.0f);
        if (!Map(g, plate, params)) return 1;
        return g.width == 8192 && g.height == 8192 && g.grey.size() == g.CellCount() ? 0 : 2;
    });
    ASSERT_EQ(cost.result, 0);
    // 5 bytes * 2^26 cells = 327680 kB, or 320 MiB.
    const long gridKb = 5L * 8192 * 8192 / 1024;
    std::printf("2^26-pixel planar mapping: %.2f s of processor time, %ld MiB above the grid\n",
                cost.cpuSeconds, (cost.peakKb - gridKb) / 1024);
    // AddressSanitizer's own bookkeeping raises the peak, so only the mapping's result counts in
    // such a build.
    if (testsupport::kAddressSanitizer) return;
    // A colour copy at 3 bytes a pixel would take 192 MiB, twice the 96 MiB allowed on top of the
    // grid.
    EXPECT_LT(cost.peakKb, gridKb + 96 * 1024) << "kB at the peak";
    EXPECT_LT(cost.peakKb, 512 * 1024);
}

// Triangles given by their corners (x, y, z), counter-clockwise seen from
// their front.
Handle(Poly_Triangulation) TriangleSoup(const std::vector<std::array<gp_Pnt, 3>>& triangles) {
    // Nodes are not shared between triangles, so each one's area and direction depend on its own
    // corners alone.
    Handle(Poly_Triangulation) tri =
        new Poly_Triangulation(int(3 * triangles.size()), int(triangles.size()), Standard_False);
    for (size_t t = 0; t < triangles.size(); ++t) {
        for (int k = 0; k < 3; ++k) tri->SetNode(int(3 * t) + k + 1, triangles[t][size_t(k)]);
        tri->SetTriangle(int(t) + 1, Poly_Triangle(int(3 * t) + 1, int(3 * t) + 2, int(3 * t) + 3));
    }
    return tri;
}

// The expected score is the sum of area * max(0, normal Z) over the total area. Downward triangles
// count as zero instead of subtracting: one up and one down of 2 mm² each give (2 + 0) / 4 = 0.5.
TEST(UpwardScore, AreaWeightedUpwardComponentWithTransformAndReversal) {
    constexpr double kTol = 1e-12;
    const std::array<gp_Pnt, 3> up = {gp_Pnt(0, 0, 0), gp_Pnt(2, 0, 0), gp_Pnt(0, 2, 0)};
    const std::array<gp_Pnt, 3> down = {gp_Pnt(0, 0, 1), gp_Pnt(0, 2, 1), gp_Pnt(2, 0, 1)};
    // 45 degrees about X: the normal's Z is cos 45.
    const std::array<gp_Pnt, 3> tilted = {gp_Pnt(0, 0, 0), gp_Pnt(2, 0, 0), gp_Pnt(0, 2, 2)};
    // Collinear corners make the total area zero; the score has to be 0 there, not the NaN of 0 /
    // 0.
    const std::array<gp_Pnt, 3> line = {gp_Pnt(0, 0, 0), gp_Pnt(1, 0, 0), gp_Pnt(2, 0, 0)};
    gp_Trsf flip;  // half a turn about X: up becomes down
    flip.SetRotation(gp::OX(), M_PI);
    const struct {
        const char* what;
        std::vector<std::array<gp_Pnt, 3>> triangles;
        // Null means that no transform is applied. The transform and the reversal each turn a
        // triangle over, so both together cancel out and `down` stays down.
        const gp_Trsf* transform;
        bool reversed;
        double score;
    } cases[] = {
        {"facing up", {up}, nullptr, false, 1.0},
        {"facing down", {down}, nullptr, false, 0.0},
        {"tilted", {tilted}, nullptr, false, std::sqrt(0.5)},
        {"one up, one down of the same area", {up, down}, nullptr, false, 0.5},
        {"up, turned over by a reversed face", {up}, nullptr, true, 0.0},
        {"down, turned over by a reversed face", {down}, nullptr, true, 1.0},
        {"up, turned upside down by the transform", {up}, &flip, false, 0.0},
        {"down, reversed and turned upside down", {down}, &flip, true, 0.0},
        {"no area", {line}, nullptr, false, 0.0},
    };
    for (const auto& c : cases) {
        const Handle(Poly_Triangulation) tri = TriangleSoup(c.triangles);
        EXPECT_NEAR(TriangulationUpwardScore(*tri, c.transform, c.reversed), c.score, kTol)
            << c.what;
    }
}

}  // namespace
