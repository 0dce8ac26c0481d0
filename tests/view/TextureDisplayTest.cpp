// The texture display builders without a viewer.
#include "view/TextureDisplay.h"

#include <gtest/gtest.h>

#include <ostream>

#include <BRepMesh_IncrementalMesh.hxx>
#include <BRepTools.hxx>
#include <Geom_CylindricalSurface.hxx>
#include <BRepPrimAPI_MakeBox.hxx>
#include <BRepPrimAPI_MakeCylinder.hxx>
#include <BRep_Builder.hxx>
#include <BRep_Tool.hxx>
#include <Poly_Triangulation.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Compound.hxx>
#include <gp_Vec.hxx>

#include <cmath>
#include <fstream>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

#include "support/TestSupport.h"

namespace {

constexpr double kTol = 1e-9;

TopoDS_Face TriangleFace(const gp_Pnt& a, const gp_Pnt& b, const gp_Pnt& c, bool reversed = false) {
    Handle(Poly_Triangulation) tri = new Poly_Triangulation(3, 1, false);
    tri->SetNode(1, a);
    tri->SetNode(2, b);
    tri->SetNode(3, c);
    tri->SetTriangle(1, Poly_Triangle(1, 2, 3));
    TopoDS_Face face;
    BRep_Builder().MakeFace(face, tri);
    if (reversed) face.Reverse();
    return face;
}

TopoDS_Shape Compound(std::initializer_list<TopoDS_Shape> parts) {
    BRep_Builder b;
    TopoDS_Compound c;
    b.MakeCompound(c);
    for (const TopoDS_Shape& s : parts) b.Add(c, s);
    return c;
}

TextureMappingParams Record(int source, const std::wstring& path = L"/nowhere/picture.png") {
    TextureMappingParams r;
    r.enabled = true;
    r.texturePath = path;
    r.mappingSource = source;
    return r;
}

struct RectCase {
    const char* name;
    int anchor, fit;
    double offX, offY;
    int wPx, hPx;
    double tx;  // placement along X
    double W, H, cx, cy;
    float dpi = 254.0f;
};
// Test names show the case's name, not its bytes.
inline void PrintTo(const RectCase& c, std::ostream* os) {
    *os << c.name;
}

class PictureRectTest : public ::testing::TestWithParam<RectCase> {};

// A 20 x 10 mm box from the origin; pictures at 254 dpi (10 px per mm).
TEST_P(PictureRectTest, SizeAndCentre) {
    const RectCase& c = GetParam();
    TextureMappingParams r = Record(2);
    r.dpi = c.dpi;
    r.scaleAnchor = c.anchor;
    r.fitMode = c.fit;
    r.offsetXmm = float(c.offX);
    r.offsetYmm = float(c.offY);
    gp_Trsf placement;
    if (c.tx != 0) placement.SetTranslation(gp_Vec(c.tx, 0, 0));
    const PictureRect rect =
        ComputePictureRect(BRepPrimAPI_MakeBox(20, 10, 5).Shape(), placement, r, c.wPx, c.hPx);
    EXPECT_NEAR(rect.W, c.W, 1e-6);
    EXPECT_NEAR(rect.H, c.H, 1e-6);
    EXPECT_NEAR(rect.cx, c.cx, 1e-6);
    EXPECT_NEAR(rect.cy, c.cy, 1e-6);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PictureRectTest,
    ::testing::Values(RectCase{"PrintedSizeWithOffsets", 0, 0, 2, 3, 300, 100, 0, 30, 10, 12, 8},
                      RectCase{"PlacementMovesTheCentre", 0, 0, 0, 0, 300, 100, 100, 30, 10, 110,
                               5},
                      RectCase{"StretchIgnoresOffsets", 1, 1, 2, 3, 300, 100, 0, 20, 10, 10, 5},
                      // Cover keeps the aspect 3 : 1: at least 20 wide and 10 high.
                      RectCase{"CoverWide", 1, 0, 2, 3, 300, 100, 0, 30, 10, 12, 8},
                      RectCase{"CoverTall", 1, 0, 0, 0, 100, 100, 0, 20, 20, 10, 5},
                      RectCase{"CoverWithoutHeight", 1, 0, 0, 0, 100, 0, 0, 20, 20, 10, 5},
                      // An unset resolution is 96 dpi: 96 px are 25.4 mm.
                      RectCase{"UnsetDpi", 0, 0, 0, 0, 96, 192, 0, 25.4, 50.8, 10, 5, 0.0f}),
    [](const ::testing::TestParamInfo<RectCase>& info) { return std::string(info.param.name); });

// The normals of the built mesh's triangles, placed.
std::vector<gp_Vec> MeshNormals(const TopoDS_Face& face) {
    std::vector<gp_Vec> out;
    TopLoc_Location loc;
    const Handle(Poly_Triangulation) tri = BRep_Tool::Triangulation(face, loc);
    for (int k = 1; k <= tri->NbTriangles(); ++k) {
        int a, b, c;
        tri->Triangle(k).Get(a, b, c);
        out.push_back(
            gp_Vec(tri->Node(a), tri->Node(b)).Crossed(gp_Vec(tri->Node(a), tri->Node(c))));
    }
    return out;
}

TEST(PlanarTexturedMesh, KeepsUpwardTrianglesFacingPlusZ) {
    TextureMappingParams r = Record(2);
    r.imageWidthPx = r.imageHeightPx = 100;
    const double h20 = std::sqrt(24.0);  // |n.z| / |n| = 0.2 exactly: dropped
    const TopoDS_Shape shape = Compound({
        TriangleFace(gp_Pnt(0, 0, 0), gp_Pnt(1, 0, 0), gp_Pnt(0, 1, 0)),        // up
        TriangleFace(gp_Pnt(0, 0, 0), gp_Pnt(0, 1, 0), gp_Pnt(1, 0, 0)),        // down: turned
        TriangleFace(gp_Pnt(0, 0, 0), gp_Pnt(1, 0, 0), gp_Pnt(0, 1, 0), true),  // reversed
        TriangleFace(gp_Pnt(0, 0, 0), gp_Pnt(1, 0, 0), gp_Pnt(0, 1, h20)),      // 0.2
        TriangleFace(gp_Pnt(0, 0, 0), gp_Pnt(1, 0, 0), gp_Pnt(0, 1, 4.6)),      // 0.212: kept
        TriangleFace(gp_Pnt(0, 0, 0), gp_Pnt(1, 0, 0), gp_Pnt(0, 0, 1)),        // vertical
        TriangleFace(gp_Pnt(0, 0, 0), gp_Pnt(1, 0, 0), gp_Pnt(2, 0, 0)),        // degenerate
    });
    const TopoDS_Face mesh = BuildPlanarTexturedMesh(shape, gp_Trsf(), r);
    ASSERT_FALSE(mesh.IsNull());
    const std::vector<gp_Vec> normals = MeshNormals(mesh);
    ASSERT_EQ(normals.size(), 4u);
    for (const gp_Vec& n : normals) EXPECT_GT(n.Z(), 0.0);
    TopLoc_Location loc;
    EXPECT_EQ(BRep_Tool::Triangulation(mesh, loc)->NbNodes(), 21);  // every face's nodes
    EXPECT_TRUE(BRep_Tool::Triangulation(mesh, loc)->HasUVNodes());
}

TEST(PlanarTexturedMesh, NullForASteepPartOrAnUnknownPicture) {
    TextureMappingParams r = Record(2);
    r.imageWidthPx = r.imageHeightPx = 100;
    // A plate standing on edge: every triangle is vertical.
    TopoDS_Shape wall = BRepPrimAPI_MakeBox(gp_Pnt(0, 0, 0), 10, 0.001, 10).Shape();
    TopExp_Explorer ex(wall, TopAbs_FACE);
    TopoDS_Shape side;
    for (; ex.More(); ex.Next()) {
        const Handle(Geom_Surface) s = BRep_Tool::Surface(TopoDS::Face(ex.Current()));
        BRepMesh_IncrementalMesh(ex.Current(), 0.1);
        side = ex.Current();
        gp_Pnt p;
        gp_Vec du, dv;
        s->D1(0, 0, p, du, dv);
        if (std::abs(du.Crossed(dv).Z()) < 1e-9) break;  // a vertical face
    }
    EXPECT_TRUE(BuildPlanarTexturedMesh(side, gp_Trsf(), r).IsNull());
    TextureMappingParams unknown = Record(2);
    EXPECT_TRUE(
        BuildPlanarTexturedMesh(BRepPrimAPI_MakeBox(1, 1, 1).Shape(), gp_Trsf(), unknown).IsNull());
}

// The fitted wrap follows the mesher's own parameter across the seam: no
// triangle spans the picture from one edge to the other.
TEST(CylindricalUv, ContinuousAcrossTheSeam) {
    const TopoDS_Shape cyl = BRepPrimAPI_MakeCylinder(10, 30).Shape();
    BRepMesh_IncrementalMesh(cyl, 0.1, false, 0.5, false);
    TextureMappingParams r = Record(3);
    r.scaleAnchor = 1;
    r.fitMode = 0;
    ApplyCylindricalUv(cyl, r, 200, 100);
    int side = 0;
    for (TopExp_Explorer ex(cyl, TopAbs_FACE); ex.More(); ex.Next()) {
        const TopoDS_Face face = TopoDS::Face(ex.Current());
        if (BRep_Tool::Surface(face)->DynamicType() != STANDARD_TYPE(Geom_CylindricalSurface))
            continue;
        ++side;
        TopLoc_Location loc;
        const Handle(Poly_Triangulation) tri = BRep_Tool::Triangulation(face, loc);
        double u0, u1, v0, v1;
        BRepTools::UVBounds(face, u0, u1, v0, v1);
        double sMin = 1e9, sMax = -1e9;
        for (int k = 1; k <= tri->NbTriangles(); ++k) {
            int n[3];
            tri->Triangle(k).Get(n[0], n[1], n[2]);
            double lo = 1e9, hi = -1e9;
            for (int i : n) {
                const double s = (tri->UVNode(i).X() - u0) / (u1 - u0);
                lo = std::min(lo, s);
                hi = std::max(hi, s);
            }
            EXPECT_LT(hi - lo, 0.25) << "triangle " << k;
            sMin = std::min(sMin, lo);
            sMax = std::max(sMax, hi);
        }
        // 200 x 100 px on a 62.8 x 30 mm side: the picture's full width
        // is drawn around it (its height is cut to the aspect).
        EXPECT_NEAR(sMin, 0.0, 1e-6);
        EXPECT_NEAR(sMax, 1.0, 1e-6);
    }
    EXPECT_EQ(side, 1);
}

// UV nodes of every face of the shape, in explorer order.
std::vector<gp_Pnt2d> AllUv(const TopoDS_Shape& shape) {
    std::vector<gp_Pnt2d> out;
    for (TopExp_Explorer ex(shape, TopAbs_FACE); ex.More(); ex.Next()) {
        TopLoc_Location loc;
        const Handle(Poly_Triangulation) tri =
            BRep_Tool::Triangulation(TopoDS::Face(ex.Current()), loc);
        if (tri.IsNull() || !tri->HasUVNodes()) continue;
        for (int i = 1; i <= tri->NbNodes(); ++i) out.push_back(tri->UVNode(i));
    }
    return out;
}

TEST(SetupTexturedShape, UnreadablePicture) {
    testsupport::TempDir dir;
    const std::wstring broken = (dir / "broken.png").wstring();
    std::ofstream(dir / "broken.png") << "not a picture";

    // Planar: without a size nothing can be laid out, the object stays plain.
    Handle(CAisTexCulled) plate = new CAisTexCulled(BRepPrimAPI_MakeBox(10, 10, 1).Shape());
    SetupTexturedShape(plate, Record(2, broken), false);
    EXPECT_TRUE(plate->TexturePixMap().IsNull());
    EXPECT_TRUE(plate->Attributes()->IsAutoTriangulation());
    EXPECT_TRUE(AllUv(plate->Shape()).empty());

    // Surface: laid out as 1000 x 1000 pixels.
    const TopoDS_Shape a = BRepPrimAPI_MakeCylinder(10, 30).Shape();
    const TopoDS_Shape b = BRepPrimAPI_MakeCylinder(10, 30).Shape();
    Handle(CAisTexCulled) wrapped = new CAisTexCulled(a);
    SetupTexturedShape(wrapped, Record(3, broken), false);
    EXPECT_FALSE(wrapped->Attributes()->IsAutoTriangulation());
    BRepMesh_IncrementalMesh(b, 0.1, false, 0.5, false);
    ApplyCylindricalUv(b, Record(3, broken), 1000, 1000);
    const std::vector<gp_Pnt2d> ua = AllUv(a), ub = AllUv(b);
    ASSERT_EQ(ua.size(), ub.size());
    ASSERT_FALSE(ua.empty());
    for (size_t i = 0; i < ua.size(); ++i) EXPECT_NEAR(ua[i].Distance(ub[i]), 0.0, kTol) << i;
}

// The view's texture is RGB laid on white whatever the picture's layout: a
// grey picture is loaded as it is stored, not widened first.
TEST(LoadTexturePixMap, EveryLayoutIsRgbOnWhite) {
    testsupport::TempDir dir;
    const struct {
        const char* name;
        int channels;
        std::vector<uint8_t> pixels;  // 2 x 1
        uint8_t rgb[2][3];
    } cases[] = {
        {"grey.png", 1, {100, 200}, {{100, 100, 100}, {200, 200, 200}}},
        {"grey alpha.png", 2, {100, 255, 100, 0}, {{100, 100, 100}, {255, 255, 255}}},
        {"rgb.png", 3, {10, 20, 30, 40, 50, 60}, {{10, 20, 30}, {40, 50, 60}}},
        {"rgba.png", 4, {10, 20, 30, 255, 40, 50, 60, 0}, {{10, 20, 30}, {255, 255, 255}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (dir / c.name).string();
        ASSERT_TRUE(
            stbi_write_png(path.c_str(), 2, 1, c.channels, c.pixels.data(), 2 * c.channels));
        const Handle(Image_PixMap) image = LoadTexturePixMap((dir / c.name).wstring());
        ASSERT_FALSE(image.IsNull());
        ASSERT_EQ(image->SizeX(), 2u);
        const uint8_t* row = image->Row(0);
        for (int x = 0; x < 2; ++x)
            for (int k = 0; k < 3; ++k) EXPECT_EQ(row[3 * x + k], c.rgb[x][k]) << x << " " << k;
    }
}

// A picture wider than the view shows is averaged down by the smallest
// whole factor that fits, here 3: each block the rounded mean of its
// pixels, the last column block and the last band of rows (one row of 4)
// averaging what they hold.
TEST(LoadTexturePixMap, LargePictureIsAveragedDownByAWholeFactor) {
    testsupport::TempDir dir;
    const int w = 2 * kShownPictureMaxSide + 2, h = 4;
    std::vector<uint8_t> grey(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) grey[size_t(y) * w + x] = uint8_t(x % 3 == 0 ? 30 : 90 + y);
    const std::string path = (dir / "wide.png").string();
    ASSERT_TRUE(stbi_write_png(path.c_str(), w, h, 1, grey.data(), w));
    const Handle(Image_PixMap) image = LoadTexturePixMap((dir / "wide.png").wstring());
    ASSERT_FALSE(image.IsNull());
    const int outW = (w + 2) / 3, lastCols = w - 3 * (outW - 1);
    ASSERT_EQ(image->SizeX(), size_t(outW));
    ASSERT_EQ(image->SizeY(), 2u);
    const uint8_t* top = image->Row(0);
    const uint8_t* bottom = image->Row(1);
    const size_t last = 3 * size_t(outW - 1);
    const int nTop = 3 * lastCols, nBottom = lastCols;
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(top[c], (3 * 30 + 2 * (90 + 91 + 92) + 4) / 9);
        EXPECT_EQ(bottom[c], (30 + 2 * 93 + 1) / 3);
        EXPECT_EQ(top[last + c], (3 * 30 + (lastCols - 1) * (90 + 91 + 92) + nTop / 2) / nTop);
        EXPECT_EQ(bottom[last + c], (30 + (lastCols - 1) * 93 + nBottom / 2) / nBottom);
    }
}

// Surface mode meshes the faces again, but a mesh face's triangulation is
// its only geometry (and is saved with the project): it stays.
TEST(SetupTexturedShape, SurfaceModeKeepsTriangulationOnlyFaces) {
    const TopoDS_Face meshFace = TriangleFace(gp_Pnt(0, 0, 5), gp_Pnt(1, 0, 5), gp_Pnt(0, 1, 5));
    const TopoDS_Shape shape = Compound({BRepPrimAPI_MakeBox(1, 1, 1).Shape(), meshFace});
    TopLoc_Location loc;
    const Handle(Poly_Triangulation) before = BRep_Tool::Triangulation(meshFace, loc);
    Handle(CAisTexCulled) object = new CAisTexCulled(shape);
    SetupTexturedShape(object, Record(4), false);
    const Handle(Poly_Triangulation) after = BRep_Tool::Triangulation(meshFace, loc);
    ASSERT_FALSE(after.IsNull());
    EXPECT_EQ(after, before);
    EXPECT_EQ(after->NbTriangles(), 1);
    int meshed = 0;
    for (TopExp_Explorer ex(shape, TopAbs_FACE); ex.More(); ex.Next())
        meshed += !BRep_Tool::Triangulation(TopoDS::Face(ex.Current()), loc).IsNull();
    EXPECT_EQ(meshed, 7);  // six box faces meshed again, the mesh face kept
}

TEST(SharedHighlightDrawer, OneDrawerForEveryCall) {
    EXPECT_EQ(SharedHighlightDrawer(), SharedHighlightDrawer());
    EXPECT_EQ(SharedHighlightDrawer()->DisplayMode(), -1);
}

}  // namespace
