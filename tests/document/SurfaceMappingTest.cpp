// Cylinder wrap and face-surface mapping on real B-Rep faces.
#include "document/SurfaceMapping.h"

#include <BRepAlgoAPI_Cut.hxx>
#include <BRepPrimAPI_MakeBox.hxx>
#include <BRepPrimAPI_MakeCylinder.hxx>
#include <BRepPrimAPI_MakeSphere.hxx>
#include <BRepGProp.hxx>
#include <BRep_Tool.hxx>
#include <GProp_GProps.hxx>
#include <Geom_SphericalSurface.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS.hxx>

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>

#include "TexturePictureFixtures.h"
#include "support/TestSupport.h"

namespace {

using namespace textest;
using testsupport::TempDir;

// Checks how a picture becomes a DepthGrid on curved faces, using solids built on the spot with
// known dimensions. The cylinder tests mostly follow one path: FindLargestCylinderFace yields arc,
// height and frame, which go into MapTextureCylindrical together with the picture's parameters.
// MapTextureOnFace takes the face itself and follows its trimmed boundary. In mapped grids posX,
// posY and heights together give a point in space, row 0 is the top, and EmptyHeight marks a cell
// without surface.
class SurfaceMapping : public ::testing::Test {
protected:
    TempDir dir;
    // The file name holds only the pixel size, so calls that differ just in DPI share one PNG, and
    // the DPI travels in the returned parameters.
    TextureMappingParams Picture(int w, int h, float dpi = 96) {
        const fs::path p = dir / ("p" + std::to_string(w) + "x" + std::to_string(h) + ".png");
        if (!fs::exists(p)) WritePng(p, Ramp(w, h));
        return Params(p, dpi);
    }
    // An exact comparison is right here because EmptyHeight is a marker that is stored, not a
    // computed height.
    static int Empty(const DepthGrid& g) {
        int n = 0;
        for (float h : g.heights) n += h == EmptyHeight;
        return n;
    }
};

TEST_F(SurfaceMapping, FindsTheLargestCylinderWithItsFrame) {
    gp_Trsf move;
    // The shift must show up in the frame's origin but leave its radius and axis direction alone.
    move.SetTranslation(gp_Vec(100, 0, 5));
    const TopoDS_Shape cyl = BRepPrimAPI_MakeCylinder(10, 30).Shape();
    double arc = 0, height = 0;
    CylinderFrame f;
    const TopoDS_Face face = FindLargestCylinderFace(cyl, move, arc, height, &f);
    ASSERT_FALSE(face.IsNull());
    EXPECT_NEAR(arc, 2 * M_PI * 10, 1e-6);
    EXPECT_NEAR(height, 30, 1e-9);
    EXPECT_NEAR(f.radius, 10, 1e-9);
    EXPECT_NEAR(f.origin[0], 100, 1e-9);
    EXPECT_NEAR(f.origin[2], 5, 1e-9);
    EXPECT_NEAR(f.axis[2], 1, 1e-12);
    const TopoDS_Shape box = BRepPrimAPI_MakeBox(1, 1, 1).Shape();
    EXPECT_TRUE(FindLargestCylinderFace(box, gp_Trsf(), arc, height).IsNull());
    // Both variables still hold 62.83 and 30 from the first search, so a zero sum shows that a
    // search without a result resets them.
    EXPECT_EQ(arc + height, 0);
    // The largest face of a flat box is its top or bottom.
    const TopoDS_Face big = FindLargestFace(BRepPrimAPI_MakeBox(10, 10, 1).Shape());
    GProp_GProps props;
    BRepGProp::SurfaceProperties(big, props);
    // Mass of surface properties is the area: 10 x 10 = 100 for top or bottom, against 10 x 1 = 10
    // for a side.
    EXPECT_NEAR(props.Mass(), 100, 1e-6);
    EXPECT_TRUE(FindLargestFace(TopoDS_Shape()).IsNull());
}

TEST_F(SurfaceMapping, StretchSpansTheWholeTurnFromTheSeam) {
    const TopoDS_Shape cyl = BRepPrimAPI_MakeCylinder(10, 30).Shape();
    double arc, height;
    CylinderFrame f;
    FindLargestCylinderFace(cyl, gp_Trsf(), arc, height, &f);
    TextureMappingParams params = Picture(64, 16);
    params.scaleAnchor = 1;
    // With these two settings the grid takes the full arc and height, whatever the picture's own
    // 4:1 shape.
    params.fitMode = 1;
    DepthGrid g;
    ASSERT_TRUE(MapTextureCylindrical(g, arc, height, params, &f));
    EXPECT_NEAR(g.sizeX, 62.83, 0.01);
    EXPECT_NEAR(g.sizeY, 30, 1e-9);
    EXPECT_TRUE(g.mapped);
    EXPECT_TRUE(g.cylinderWrap);
    EXPECT_EQ(Empty(g), 0);
    // Column 0 at the seam (angle 0), the bottom row at z 0, the top at 30.
    EXPECT_NEAR(g.posX[15 * 64], 10, 1e-5);
    // Index 15 * 64 is the first cell of the last of 16 rows.
    EXPECT_NEAR(g.posY[15 * 64], 0, 1e-5);
    EXPECT_NEAR(g.heights[15 * 64], 0, 1e-5);
    EXPECT_NEAR(g.heights[0], 30, 1e-5);
    // Column 63 lands on the seam again, like column 0, because a stretched picture places column
    // k at fraction k / 63 of the arc.
    EXPECT_NEAR(g.posX[63], 10, 1e-4) << "a full turn later";
    EXPECT_EQ(params.imageWidthPx, 64);
}

TEST_F(SurfaceMapping, NaturalSizeCentresThePictureAndBlanksWhatHangsOver) {
    const TopoDS_Shape cyl = BRepPrimAPI_MakeCylinder(10, 30).Shape();
    double arc, height;
    CylinderFrame f;
    FindLargestCylinderFace(cyl, gp_Trsf(), arc, height, &f);
    DepthGrid g;
    TextureMappingParams small = Picture(100, 100, 254);  // 10 x 10 mm
    ASSERT_TRUE(MapTextureCylindrical(g, arc, height, small, &f));
    EXPECT_EQ(Empty(g), 0);
    EXPECT_NEAR(g.sizeX, 10, 1e-9);
    // A full turn centres at angle 0: the middle cell lies along xDir at mid height.
    const size_t mid = 50 * 100 + 50;
    // Natural size uses cell centres: column 50 of 100 sits (50.5 - 50) * 0.1 = 0.05 mm along the
    // arc. That is an angle of 0.005 on radius 10, so x stays almost 10 and y is 0.05. Rows run
    // downwards, which puts the cell 0.05 below mid height.
    EXPECT_NEAR(g.posX[mid], 10, 1e-3);
    EXPECT_NEAR(g.posY[mid], 0.05, 1e-3);
    EXPECT_NEAR(g.heights[mid], 15 - 0.05, 1e-4);

    // An unset DPI counts as 96, not as the 1 DPI floor of a set value.
    TextureMappingParams unset = Picture(100, 100, 0.0f);
    ASSERT_TRUE(MapTextureCylindrical(g, arc, height, unset, &f));
    EXPECT_NEAR(g.sizeX, 100 * 25.4 / 96, 1e-9);
    TextureMappingParams low = Picture(100, 100, 0.5f);
    ASSERT_TRUE(MapTextureCylindrical(g, arc, height, low, &f));
    // 0.5 DPI is raised to 1, giving 2540 mm. The size reported is that of the whole picture,
    // although it is far longer than the arc.
    EXPECT_NEAR(g.sizeX, 100 * 25.4, 1e-9);

    TextureMappingParams wide = Picture(1000, 100, 254);  // 100 mm long, the arc is 62.8
    ASSERT_TRUE(MapTextureCylindrical(g, arc, height, wide, &f));
    for (int k = 0; k < 1000; ++k) {
        // Distance of the column's centre from the picture's middle. Half the arc is 31.416 mm, so
        // column 813 at 31.35 keeps its surface and column 814 at 31.45 is blank; on the left the
        // change falls between 185 and 186.
        const double e = std::fabs((k + 0.5 - 500) * 0.1);
        const bool empty = g.heights[size_t(50) * 1000 + k] == EmptyHeight;
        EXPECT_EQ(empty, e > M_PI * 10) << "column " << k;
    }
}

TEST_F(SurfaceMapping, WithoutFrameTheGridIsFlat) {
    TextureMappingParams params = Picture(5, 4);
    DepthGrid g;
    // A null frame is valid input and selects the flat grid, so the zero arc and height do no
    // harm.
    ASSERT_TRUE(MapTextureCylindrical(g, 0, 0, params, nullptr));
    EXPECT_FALSE(g.mapped);
    EXPECT_FALSE(g.cylinderWrap);
    EXPECT_EQ(g.sizeX, 1.0);
    for (float h : g.heights) EXPECT_EQ(h, 0.0f);
    // One pixel wide: accepted, positions from fraction 0.
    WritePng(dir / "one.png", Solid(1, 4, {1, 1, 1}));
    TextureMappingParams one = Params(dir / "one.png");
    one.scaleAnchor = 1;
    one.fitMode = 1;
    CylinderFrame f;
    f.radius = 5;
    ASSERT_TRUE(MapTextureCylindrical(g, 10, 10, one, &f));
    // With a single column k / (width - 1) would be 0 / 0; at fraction 0 each cell sits at angle
    // 0, where x equals the radius.
    for (float x : g.posX) EXPECT_NEAR(x, 5, 1e-6);
    TextureMappingParams none = Params(dir / "missing.png");
    EXPECT_FALSE(MapTextureCylindrical(g, 10, 10, none, &f));
}

TEST_F(SurfaceMapping, CoverCropsThePictureToTheArc) {
    // A 64 x 16 ramp on an arc of 10 x 10 mm: the middle 16 columns are used.
    CylinderFrame f;
    f.radius = 10;
    TextureMappingParams params = Picture(64, 16);
    params.scaleAnchor = 1;
    params.fitMode = 0;
    DepthGrid g;
    ASSERT_TRUE(MapTextureCylindrical(g, 10, 10, params, &f));
    // A square target needs 16 of the 64 columns, leaving (64 - 16) / 2 = 24 on each side, so
    // columns 24 to 39 remain. On the ramp their greys are 97 and 157, and they are spread over
    // all 64 grid columns.
    const int first = 24 * 255 / 63, last = 39 * 255 / 63;
    EXPECT_NEAR(g.grey[0], first, 1);
    EXPECT_NEAR(g.grey[63], last, 1);
}

TEST_F(SurfaceMapping, FaceMappingFollowsTheFaceBoundary) {
    TextureMappingParams params = Picture(40, 30);
    DepthGrid g;
    // A plane is refused.
    const TopoDS_Shape box = BRepPrimAPI_MakeBox(10, 10, 10).Shape();
    EXPECT_FALSE(MapTextureOnFace(g, FindLargestFace(box), gp_Trsf(), params));
    EXPECT_FALSE(MapTextureOnFace(g, TopoDS_Face(), gp_Trsf(), params));

    // A cylinder side: every cell off the UV boundary has a surface (its
    // wire holds reversed edges, which must not fold the polygon).
    const TopoDS_Shape cyl = BRepPrimAPI_MakeCylinder(10, 30).Shape();
    double arc, height;
    const TopoDS_Face side = FindLargestCylinderFace(cyl, gp_Trsf(), arc, height);
    ASSERT_TRUE(MapTextureOnFace(g, side, gp_Trsf(), params));
    EXPECT_TRUE(g.mapped);
    EXPECT_FALSE(g.cylinderWrap);
    // The outermost rows and columns lie on the UV boundary itself, where inside or outside is a
    // matter of rounding, so they are left out.
    for (int r = 1; r < 29; ++r)
        for (int k = 1; k < 39; ++k)
            ASSERT_NE(g.heights[size_t(r) * 40 + k], EmptyHeight) << k << "," << r;
    // The width is the cylinder's diameter, neither the 62.83 arc nor the picture's 10.58 mm at 96
    // DPI.
    EXPECT_NEAR(g.sizeX, 20, 1e-6);

    // A sphere with a slice cut away at x > 5: the cells beyond the cut are blank.
    const TopoDS_Shape cut =
        BRepAlgoAPI_Cut(BRepPrimAPI_MakeSphere(10).Shape(),
                        BRepPrimAPI_MakeBox(gp_Pnt(5, -20, -20), 30, 40, 40).Shape())
            .Shape();
    TopoDS_Face cap;
    // The cut solid also has a flat face where the slice was removed, so the spherical one is
    // picked by its surface type.
    for (TopExp_Explorer ex(cut, TopAbs_FACE); ex.More(); ex.Next())
        if (BRep_Tool::Surface(TopoDS::Face(ex.Current()))
                ->IsKind(STANDARD_TYPE(Geom_SphericalSurface)))
            cap = TopoDS::Face(ex.Current());
    ASSERT_FALSE(cap.IsNull());
    ASSERT_TRUE(MapTextureOnFace(g, cap, gp_Trsf(), params));
    const int empty = Empty(g);
    // The blank area must exceed one row of 40 cells yet stay under half of the 1200, which rules
    // out both an ignored cut and an inverted inside test.
    EXPECT_GT(empty, 40);
    EXPECT_LT(empty, 40 * 30 / 2);
    for (size_t i = 0; i < g.heights.size(); ++i) {
        if (g.heights[i] == EmptyHeight) {
            EXPECT_EQ(g.grey[i], 0);
            continue;
        }
        // The slack lets cells right at the cut edge lie slightly past x = 5.
        EXPECT_LE(g.posX[i], 5.0f + 0.2f);
    }
    // A picture one pixel wide is refused.
    WritePng(dir / "one.png", Solid(1, 4, {1, 1, 1}));
    TextureMappingParams one = Params(dir / "one.png");
    // The same face accepted a 40 x 30 picture above, so the refusal is due to the width.
    // MapTextureCylindrical, by contrast, accepts one pixel.
    EXPECT_FALSE(MapTextureOnFace(g, cap, gp_Trsf(), one));
}

TEST_F(SurfaceMapping, SameGridsWithOneAndEightThreads) {
    const TopoDS_Shape cyl = BRepPrimAPI_MakeCylinder(10, 30).Shape();
    double arc, height;
    CylinderFrame f;
    const TopoDS_Face side = FindLargestCylinderFace(cyl, gp_Trsf(), arc, height, &f);
    DepthGrid wrap[2], face[2];
    // The OpenMP thread count outlives this test, so it is saved here and put back after the loop.
    const int before = omp_get_max_threads();
    for (int i = 0; i < 2; ++i) {
        omp_set_num_threads(i == 0 ? 1 : 8);
        TextureMappingParams a = Picture(90, 70, 254), b = Picture(90, 70);
        // The offset moves the picture off centre, so the comparison covers shifted positions too.
        a.offsetXmm = 2;
        ASSERT_TRUE(MapTextureCylindrical(wrap[i], arc, height, a, &f));
        ASSERT_TRUE(MapTextureOnFace(face[i], side, gp_Trsf(), b));
    }
    omp_set_num_threads(before);
    // Compared without tolerance: each cell's result must not depend on how the work is split
    // between threads.
    EXPECT_EQ(wrap[0].heights, wrap[1].heights);
    EXPECT_EQ(wrap[0].posX, wrap[1].posX);
    EXPECT_EQ(wrap[0].grey, wrap[1].grey);
    EXPECT_EQ(face[0].heights, face[1].heights);
    EXPECT_EQ(face[0].posY, face[1].posY);
}

}  // namespace
