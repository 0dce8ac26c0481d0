// The texture preview's geometry and masks.
#include <BRepMesh_IncrementalMesh.hxx>
#include <BRepPrimAPI_MakeBox.hxx>
#include <BRep_Builder.hxx>
#include <Poly_Triangulation.hxx>
#include <TopoDS_Compound.hxx>
#include <TopoDS_Face.hxx>
#include <gtest/gtest.h>

#include "document/DepthGrid.h"
#include "document/SceneNode.h"
#include "settings/TexturePreview.h"

namespace {

using namespace settings;

std::string Picture(const std::vector<uint8_t>& c, int w) {
    std::string s;
    for (size_t i = 0; i < c.size(); ++i) {
        s += c[i] ? 'X' : '.';
        if ((i + 1) % w == 0) s += '\n';
    }
    return s;
}
// A mask pixel of 0 is one the part covers, so this turns it round: X marks the part and a dot the
// masked surroundings.
std::string Picture(const TexMask& m) {
    std::vector<uint8_t> c;
    for (uint32_t p : m.argb) c.push_back(p == 0 ? 1 : 0);
    return Picture(c, m.width);
}

bool InTriangle(double px, double py, const std::vector<double>& t) {
    // side is the cross product of edge a-b with the line from a to the point, so its sign tells
    // the side. All three must agree, which works for either orientation; a zero, a point on an
    // edge line, counts as outside.
    auto side = [&](int a, int b) {
        return (t[2 * b] - t[2 * a]) * (py - t[2 * a + 1]) -
               (t[2 * b + 1] - t[2 * a + 1]) * (px - t[2 * a]);
    };
    const double s0 = side(0, 1), s1 = side(1, 2), s2 = side(2, 0);
    return (s0 > 0 && s1 > 0 && s2 > 0) || (s0 < 0 && s1 < 0 && s2 < 0);
}

TEST(TextureRaster, OverlappingPairUnderBothFillRules) {
    // Same orientation, overlapping; no pixel centre on an edge. The reference
    // is an independent point-in-triangle test at each centre.
    const std::vector<double> a = {0.25, 0.25, 6.25, 0.25, 0.25, 6.25};
    const std::vector<double> b = {2.25, 2.25, 8.25, 2.25, 2.25, 8.25};
    for (FillRule rule : {FillRule::EvenOdd, FillRule::NonZero}) {
        const auto c = RasterPath({a, b}, 9, 9, rule);
        std::vector<uint8_t> ref(81);
        for (int y = 0; y < 9; ++y)
            for (int x = 0; x < 9; ++x) {
                const int n = InTriangle(x + 0.5, y + 0.5, a) + InTriangle(x + 0.5, y + 0.5, b);
                // Counting triangles is enough for non-zero only because a and b turn the same
                // way, so their windings cannot cancel.
                ref[y * 9 + x] = rule == FillRule::EvenOdd ? (n == 1) : (n > 0);
            }
        EXPECT_EQ(Picture(c, 9), Picture(ref, 9));
    }
    // The same as written pictures (rows from the top).
    EXPECT_EQ(Picture(RasterPath({a, b}, 9, 9, FillRule::EvenOdd), 9),
              "XXXXXX...\n"
              "XXXXX....\n"
              "XX..XXXX.\n"
              "XX.XXXX..\n"
              "XXXXXX...\n"
              "X.XXX....\n"
              "..XX.....\n"
              "..X......\n"
              ".........\n");
    EXPECT_EQ(Picture(RasterPath({a, b}, 9, 9, FillRule::NonZero), 9),
              "XXXXXX...\n"
              "XXXXX....\n"
              "XXXXXXXX.\n"
              "XXXXXXX..\n"
              "XXXXXX...\n"
              "X.XXX....\n"
              "..XX.....\n"
              "..X......\n"
              ".........\n");
    // The overlap is what tells the rules apart.
    EXPECT_EQ(RasterPath({a, b}, 9, 9, FillRule::EvenOdd)[2 * 9 + 2], 0);
    // Pixel 2, 2 has its centre at 2.5, 2.5, inside both triangles: two layers are even, but a
    // winding of 2 is not zero.
    EXPECT_EQ(RasterPath({a, b}, 9, 9, FillRule::NonZero)[2 * 9 + 2], 1);
    // Opposite orientation cancels under non-zero only where the windings meet.
    const std::vector<double> rev = {2.25, 2.25, 2.25, 8.25, 8.25, 2.25};
    // rev has b's corners in the other order, so here the windings are +1 and -1 and the sum is 0.
    EXPECT_EQ(RasterPath({a, rev}, 9, 9, FillRule::NonZero)[2 * 9 + 2], 0);
}

SceneNode MeshedBox(double dx, double dy, double dz) {
    SceneNode n;
    n.shape = BRepPrimAPI_MakeBox(dx, dy, dz).Shape();
    // The triangle lists are read from the triangulation stored in the shape, so the box has to be
    // meshed first. Constructing the object does the meshing.
    BRepMesh_IncrementalMesh(n.shape, 0.1);
    return n;
}

TEST(TexturePreview, PlanarMaskOfAUnitSquarePart) {
    SceneNode n = MeshedBox(1, 1, 1);
    TextureDlgModel m;
    m.pictureWidth = m.pictureHeight = 5;
    m.Init(&n, 1, TextureMappingParams{});
    m.dpi = L"63.5";  // 5 px = 2 mm: the part covers the middle half
    const TexTriangles t = BuildTriangleLists(&n);
    const TexMask mask = BuildPlanarMask(m, t);
    EXPECT_EQ(Picture(mask),
              ".....\n"
              ".XX..\n"
              ".XX..\n"
              ".....\n"
              ".....\n");
    EXPECT_EQ(mask.argb[0], kMaskOutside);
    // Shifted one millimetre right: the part lands in the left half.
    m.offsetX = L"1";
    // 25.4 / 63.5 is 0.4 mm a pixel, so 1 mm is a shift of 2.5 pixels. A row of Picture is five
    // letters and a newline, so position 6 starts the second row.
    EXPECT_EQ(Picture(BuildPlanarMask(m, t)).substr(6, 5), "X....");
    // Planar is the mode a box gets, and the mode mask follows it.
    EXPECT_EQ(Picture(BuildModeMask(m, t)), Picture(BuildPlanarMask(m, t)));
}

// Two placements must both reach the result: the location inside the shape moves the box 5 in y,
// the node's transform 10 in x. The unit box therefore spans 10 to 11 and 5 to 6.
TEST(TexturePreview, TriangleListsPlacedAndLocated) {
    SceneNode n = MeshedBox(1, 1, 1);
    gp_Trsf faceShift;
    faceShift.SetTranslation(gp_Vec(0, 5, 0));
    n.shape = n.shape.Moved(TopLoc_Location(faceShift));
    n.transform.SetTranslation(gp_Vec(10, 0, 0));
    const TexTriangles t = BuildTriangleLists(&n);
    // Each triangle takes six floats, x0 x1 x2 and then y0 y1 y2, which is how the loop below
    // reads them; z is not kept.
    ASSERT_EQ(t.xy.size() % 6, 0u);
    ASSERT_EQ(t.xy.size(), 6u * 12);  // 6 faces, 2 triangles each
    float minX = 1e9f, maxX = -1e9f, minY = 1e9f, maxY = -1e9f;
    for (size_t i = 0; i < t.xy.size(); i += 6)
        for (int k = 0; k < 3; ++k) {
            minX = std::min(minX, t.xy[i + k]);
            maxX = std::max(maxX, t.xy[i + k]);
            minY = std::min(minY, t.xy[i + 3 + k]);
            maxY = std::max(maxY, t.xy[i + 3 + k]);
        }
    EXPECT_FLOAT_EQ(minX, 10);
    EXPECT_FLOAT_EQ(maxX, 11);
    EXPECT_FLOAT_EQ(minY, 5);
    EXPECT_FLOAT_EQ(maxY, 6);
}

TEST(TexturePreview, UvOnlyWhenEveryTriangleHasIt) {
    // Builds a face that has a triangulation but no surface, so UV can come from the mesh nodes
    // alone. The Open CASCADE arrays are numbered from 1 here, as are the corners in
    // Poly_Triangle.
    auto face = [](bool uv) {
        TColgp_Array1OfPnt nodes(1, 3);
        nodes(1) = gp_Pnt(0, 0, 0);
        nodes(2) = gp_Pnt(4, 0, 0);
        nodes(3) = gp_Pnt(0, 4, 0);
        Poly_Array1OfTriangle tris(1, 1);
        tris(1) = Poly_Triangle(1, 2, 3);
        Handle(Poly_Triangulation) t;
        if (uv) {
            TColgp_Array1OfPnt2d uvs(1, 3);
            uvs(1) = gp_Pnt2d(0, 0);
            uvs(2) = gp_Pnt2d(1, 0);
            uvs(3) = gp_Pnt2d(0, 1);
            t = new Poly_Triangulation(nodes, uvs, tris);
        } else {
            t = new Poly_Triangulation(nodes, tris);
        }
        TopoDS_Face f;
        BRep_Builder().MakeFace(f, t);
        return f;
    };
    SceneNode n;
    TopoDS_Compound c;
    BRep_Builder b;
    b.MakeCompound(c);
    b.Add(c, face(true));
    n.shape = c;
    TexTriangles t = BuildTriangleLists(&n);
    EXPECT_TRUE(t.allHaveUv);
    EXPECT_EQ(t.uv, (std::vector<float>{0, 1, 0, 0, 0, 1}));

    TextureDlgModel m;
    m.pictureWidth = m.pictureHeight = 3;
    m.hasNode = true;
    m.hasMeshUvFace = true;
    m.modes = OfferedTextureModes(true, true, false);
    m.selectedMode = 1;  // native UV
    // The corner at 0, 0 lands in the top left pixel, so v runs down the mask.
    EXPECT_EQ(Picture(BuildModeMask(m, t)),
              "X..\n"
              "...\n"
              "...\n");

    b.Add(c, face(false));
    n.shape = c;
    t = BuildTriangleLists(&n);
    EXPECT_FALSE(t.allHaveUv);
    // The triangle without UV is filled with zeros, which keeps uv in step with xy, six floats for
    // each triangle.
    EXPECT_EQ(std::vector<float>(t.uv.begin() + 6, t.uv.end()), std::vector<float>(6, 0.0f));
    // One triangle without UV empties the whole mask instead of leaving a part of it out.
    EXPECT_TRUE(BuildUvMask(m, t).Empty());
    EXPECT_FALSE(BuildTriangleLists(nullptr).allHaveUv);
}

TEST(TexturePreview, AppliedGridMaskOnlyForTheAppliedSettings) {
    TextureDlgModel m;
    m.pictureWidth = 3;
    m.pictureHeight = 2;
    m.modes = OfferedTextureModes(false, false, false);
    m.selectedMode = 2;  // planar
    m.params.mappingSource = 2;
    m.params.dpi = 200;
    m.dpi = L"200.1";  // within 0.1 %
    DepthGrid g;
    ASSERT_TRUE(g.Resize(3, 2));
    // The heights run row by row from the top. -2e30 counts as unmapped just like EmptyHeight, so
    // the check is not for one exact value.
    g.heights = {1, EmptyHeight, 2, -2e30f, 3, 4};
    const TexMask mask = BuildAppliedGridMask(m, g);
    EXPECT_EQ(Picture(mask), "X.X\n.XX\n");

    m.dpi = L"201";  // another DPI: the grid is not what the preview shows
    EXPECT_TRUE(BuildAppliedGridMask(m, g).Empty());
    m.dpi = L"200";
    m.selectedMode = 1;  // another mode
    EXPECT_TRUE(BuildAppliedGridMask(m, g).Empty());
    // Mode and DPI match again, so the empty heights alone cause the empty mask.
    m.selectedMode = 2;
    g.heights.assign(6, EmptyHeight);  // nothing mapped: no mask
    EXPECT_TRUE(BuildAppliedGridMask(m, g).Empty());
}

}  // namespace
