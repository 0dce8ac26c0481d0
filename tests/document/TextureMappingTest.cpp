// Mapping-mode detection and dispatch on real shapes, thread-count
// independence of every mapping, and the project loader rebuilding grids.
#include "document/TextureMapping.h"

#include <BRepMesh_IncrementalMesh.hxx>
#include <BRepPrimAPI_MakeBox.hxx>
#include <BRepPrimAPI_MakeCylinder.hxx>
#include <BRepPrimAPI_MakeSphere.hxx>
#include <BRepTools.hxx>
#include <BRep_Builder.hxx>
#include <BRep_Tool.hxx>
#include <RWStl.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Compound.hxx>

#include <gtest/gtest.h>
#include <omp.h>

#include "TexturePictureFixtures.h"
#include "support/TestSupport.h"

namespace {

using namespace textest;
using testsupport::TempDir;

// Part order matters to the callers: the detection cases below expect the first part of a compound
// to decide the mode, so the list is added front to back.
TopoDS_Shape Compound(std::initializer_list<TopoDS_Shape> parts) {
    TopoDS_Compound c;
    BRep_Builder b;
    b.MakeCompound(c);
    for (const TopoDS_Shape& s : parts) b.Add(c, s);
    return c;
}

// A file that cannot be read gives a null triangulation, so the returned face stays null and the
// caller can tell by IsNull.
TopoDS_Shape StlSample(const char* name) {
    Handle(Poly_Triangulation) t =
        RWStl::ReadFile(testsupport::OcctDataPath(std::string("stl/") + name).c_str());
    TopoDS_Face f;
    // The face gets a triangulation and no surface, as an imported mesh has, so detection has only
    // nodes and triangles to go by.
    if (!t.IsNull()) BRep_Builder().MakeFace(f, t);
    return f;
}

// The result of Read is not looked at here; a file that cannot be opened leaves the shape null,
// which the tests check before they use it.
TopoDS_Shape BrepSample(const char* name) {
    TopoDS_Shape s;
    BRep_Builder b;
    BRepTools::Read(s, testsupport::OcctDataPath(std::string("occ/") + name).c_str(), b);
    return s;
}

// One right triangle in the plane z = 0 with legs of 9, whose UV runs from 0 to 1 along each leg.
// It has UV nodes but no surface, so only a mapping by mesh UV can serve it.
const TopoDS_Shape kUvTriangle =
    UvMeshShape({{0, 0, 0, 0, 0}, {9, 0, 0, 1, 0}, {0, 9, 0, 0, 1}}, {0, 1, 2});

TEST(TextureMappingDetect, ModeOfEachKindOfShape) {
    const TopoDS_Shape stl = StlSample("bearing.stl");
    ASSERT_FALSE(stl.IsNull()) << "occt-misc sample models missing";
    const TopoDS_Shape bareMesh = StlSample("shape.stl");
    // The side's share of a closed cylinder's area is h / (h + r): 30 / 40 = 0.75 for the first
    // cylinder and 9 / 39 = 0.23 for the second, so the two rows lie on either side of a quarter.
    const struct {
        const char* what;
        TopoDS_Shape shape;
        int mode;
    } cases[] = {
        {"no face", TopoDS_Shape(), 2},
        {"box", BRepPrimAPI_MakeBox(10, 20, 30).Shape(), 2},
        {"cylinder r 10, h 30: the side is over a quarter",
         BRepPrimAPI_MakeCylinder(10, 30).Shape(), 3},
        {"cylinder r 30, h 9: the side is under a quarter", BRepPrimAPI_MakeCylinder(30, 9).Shape(),
         4},
        {"sphere", BRepPrimAPI_MakeSphere(5).Shape(), 4},
        {"STL mesh without UV", stl, 2},
        {"OBJ mesh with UV", kUvTriangle, 1},
        {"a mesh without UV first decides", Compound({bareMesh, kUvTriangle}), 2},
        {"a mesh with UV first decides", Compound({kUvTriangle, BRepPrimAPI_MakeSphere(5).Shape()}),
         1},
        {"a box first: solid, with a curved part",
         Compound({BRepPrimAPI_MakeBox(1, 1, 1).Shape(), BRepPrimAPI_MakeSphere(5).Shape()}), 4},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DetectTextureMappingMode(c.shape, gp_Trsf()), c.mode) << c.what;

    // The placement's scale changes nothing.
    gp_Trsf scaled;
    // A scale of 3 multiplies the side and the caps alike by 9, so the side keeps its share of
    // 0.75 and the mode stays 3.
    scaled.SetScale(gp_Pnt(0, 0, 0), 3);
    EXPECT_EQ(DetectTextureMappingMode(BRepPrimAPI_MakeCylinder(10, 30).Shape(), scaled), 3);
    // The two caps are planes, so only the side counts.
    EXPECT_EQ(CountNonPlanarFaces(BRepPrimAPI_MakeCylinder(10, 30).Shape()), 1);
    EXPECT_FALSE(HasNonPlanarFace(BRepPrimAPI_MakeBox(1, 1, 1).Shape()));
    // The box comes first and has no UV, yet the triangle behind it must be found: this query
    // searches the whole shape, unlike detection, where the first part decides.
    EXPECT_TRUE(HasMeshUvFace(Compound({BRepPrimAPI_MakeBox(1, 1, 1).Shape(), kUvTriangle})));
    EXPECT_FALSE(HasMeshUvFace(stl));
}

// GoogleTest builds a new fixture for each test, so every test starts with its own directory and
// no picture carries over.
class TextureMappingDispatch : public ::testing::Test {
protected:
    TempDir dir;
    // The file name holds the width alone, so within one test a given width must go with a single
    // height; a second call with the same width returns the picture already written.
    TextureMappingParams Picture(int w, int h) {
        const fs::path p = dir / ("p" + std::to_string(w) + ".png");
        if (!fs::exists(p)) WritePng(p, Ramp(w, h));
        return Params(p);
    }
};

TEST_F(TextureMappingDispatch, ModesFallThroughToWhatTheShapeOffers) {
    // Modes 1 and 2 belong to the callers: the grid stays as it was.
    DepthGrid g;
    // A marker width: a grid that was cleared or resized by a refused mode would no longer show 7.
    g.width = 7;
    TextureMappingParams params = Picture(20, 10);
    for (int mode : {1, 2, 5})
        EXPECT_FALSE(ApplyTextureMapping(g, BRepPrimAPI_MakeCylinder(10, 30).Shape(), gp_Trsf(),
                                         params, mode));
    EXPECT_EQ(g.width, 7);

    // Mode 3 without a cylinder acts as mode 4 (a sphere: its own surface).
    const TopoDS_Shape sphere = BRepPrimAPI_MakeSphere(5).Shape();
    // Separate grids, so that equal heights prove both modes took the same route and not that one
    // result was left over from the other.
    DepthGrid three, four;
    ASSERT_TRUE(ApplyTextureMapping(three, sphere, gp_Trsf(), params, 3));
    ASSERT_TRUE(ApplyTextureMapping(four, sphere, gp_Trsf(), params, 4));
    EXPECT_TRUE(three.mapped);
    EXPECT_FALSE(three.cylinderWrap);
    EXPECT_EQ(three.heights, four.heights);

    // Mode 3 on a cylinder wraps it; mode 0 detects 3.
    DepthGrid wrap, automatic;
    ASSERT_TRUE(
        ApplyTextureMapping(wrap, BRepPrimAPI_MakeCylinder(10, 30).Shape(), gp_Trsf(), params, 3));
    EXPECT_TRUE(wrap.cylinderWrap);
    ASSERT_TRUE(ApplyTextureMapping(automatic, BRepPrimAPI_MakeCylinder(10, 30).Shape(), gp_Trsf(),
                                    params, 0));
    // Equal positions show that mode 0 ended in the same wrap as the explicit mode 3.
    EXPECT_EQ(automatic.posX, wrap.posX);

    // Mode 4 with one curved face: the largest face is a plane, refused,
    // so the mesh's own UV serves.
    const TopoDS_Shape mixed = Compound({BRepPrimAPI_MakeBox(100, 100, 1).Shape(),
                                         BRepPrimAPI_MakeCylinder(1, 1).Shape(), kUvTriangle});
    // The box's 100 x 100 face outweighs the cylinder's side of about 6.3, and with a single
    // curved face there is no case for an atlas. The direct call gives the result the dispatcher
    // must fall back to.
    DepthGrid viaDispatch, direct;
    ASSERT_TRUE(ApplyTextureMapping(viaDispatch, mixed, gp_Trsf(), params, 4));
    ASSERT_TRUE(MapTextureByMeshUv(direct, mixed, gp_Trsf(), params));
    EXPECT_EQ(viaDispatch.posX, direct.posX);
    // The grid takes its width from the 20 pixel wide picture.
    EXPECT_EQ(viaDispatch.width, 20);
    // Nothing serves a box in mode 4.
    EXPECT_FALSE(
        ApplyTextureMapping(g, BRepPrimAPI_MakeBox(1, 1, 1).Shape(), gp_Trsf(), params, 4));
}

TEST_F(TextureMappingDispatch, AtlasMeshingKeepsAMeshPartsOwnTriangulation) {
    // Two spheres give two curved faces, which sends mode 4 to the atlas, while the triangle
    // brings a mesh that has no surface to be meshed again from.
    const TopoDS_Shape mixed =
        Compound({BRepPrimAPI_MakeSphere(5).Shape(),
                  BRepPrimAPI_MakeSphere(gp_Pnt(20, 0, 0), 4).Shape(), kUvTriangle});
    TextureMappingParams params = Picture(20, 10);
    DepthGrid g;
    ASSERT_TRUE(ApplyTextureMapping(g, mixed, gp_Trsf(), params, 4));
    // The compound and kUvTriangle share the same underlying face, so a triangulation replaced or
    // dropped during the atlas meshing would show in both of these checks.
    EXPECT_TRUE(HasMeshUvFace(mixed));
    EXPECT_EQ(DetectTextureMappingMode(kUvTriangle, gp_Trsf()), 1);
}

TEST_F(TextureMappingDispatch, SampleWithSeveralCurvedFacesMapsThroughAnAtlas) {
    const TopoDS_Shape bottle = BrepSample("bottle.brep");
    ASSERT_FALSE(bottle.IsNull()) << "occt-misc sample models missing";
    // Guards the premise: with one curved face or none, mode 4 would take another route and the
    // test would say nothing about the atlas.
    ASSERT_GT(CountNonPlanarFaces(bottle), 1);
    TextureMappingParams params = Picture(200, 100);
    params.scaleAnchor = 1;
    params.fitMode = 1;
    DepthGrid g;
    ASSERT_TRUE(ApplyTextureMapping(g, bottle, gp_Trsf(), params, 4));
    EXPECT_TRUE(g.mapped);
    // At least a quarter of the cells must be filled, so a grid that is mapped in name but nearly
    // empty fails.
    EXPECT_GT(g.filledCells, g.width * g.height / 4);
    UvMesh atlas;
    ASSERT_TRUE(GenerateUvAtlas(bottle, gp_Trsf(), params, atlas));
    EXPECT_GE(atlas.chartCount, 1);
    EXPECT_FALSE(atlas.shape.IsNull());
}

TEST_F(TextureMappingDispatch, EveryMappingGivesTheSameGridWithOneAndEightThreads) {
    const TopoDS_Shape bottle = BrepSample("bottle.brep");
    const TopoDS_Shape cylinder = BRepPrimAPI_MakeCylinder(10, 30).Shape();
    const TopoDS_Shape sphere = BRepPrimAPI_MakeSphere(8).Shape();
    const TopoDS_Shape box = BRepPrimAPI_MakeBox(30, 20, 5).Shape();
    // A primitive box carries no triangulation, and the triangulation mapping below needs one. The
    // last argument keeps the meshing itself serial.
    BRepMesh_IncrementalMesh(box, 0.1, Standard_False, 0.5, Standard_False);
    TopoDS_Face top;
    for (TopExp_Explorer ex(box, TopAbs_FACE); ex.More(); ex.Next()) {
        TopLoc_Location loc;
        const Handle(Poly_Triangulation) t =
            BRep_Tool::Triangulation(TopoDS::Face(ex.Current()), loc);
        if (!t.IsNull() && t->Node(1).Z() == 5) top = TopoDS::Face(ex.Current());
    }
    ASSERT_FALSE(top.IsNull());
    // The OpenMP setting outlives this test, so it is kept and put back after both rounds for the
    // tests that follow in the process.
    const int before = omp_get_max_threads();
    std::vector<DepthGrid> runs[2];
    // Round 0 runs on one thread and round 1 on eight, each pushing five grids in the same order:
    // bottle, cylinder, sphere, UV triangle, box.
    for (int r = 0; r < 2; ++r) {
        omp_set_num_threads(r == 0 ? 1 : 8);
        TextureMappingParams params = Picture(160, 90);
        // One grid serves all mappings of a round; push_back stores a copy, so the next mapping
        // cannot change a stored result.
        DepthGrid g;
        ASSERT_TRUE(ApplyTextureMapping(g, bottle, gp_Trsf(), params, 4));
        runs[r].push_back(g);
        ASSERT_TRUE(ApplyTextureMapping(g, cylinder, gp_Trsf(), params, 3));
        runs[r].push_back(g);
        ASSERT_TRUE(ApplyTextureMapping(g, sphere, gp_Trsf(), params, 4));
        runs[r].push_back(g);
        ASSERT_TRUE(MapTextureByMeshUv(g, kUvTriangle, gp_Trsf(), params));
        runs[r].push_back(g);
        TopLoc_Location loc;
        // Nothing is stored between these two calls: the fifth grid is whatever the mapping on the
        // face and the height pass leave in g together.
        ASSERT_TRUE(MapTextureOnTriangulation(g, BRep_Tool::Triangulation(top, loc), loc, top,
                                              gp_Trsf(), params));
        ASSERT_TRUE(RasterizeShapeHeights(g, box, top, gp_Trsf()));
        runs[r].push_back(g);
    }
    omp_set_num_threads(before);
    for (size_t i = 0; i < runs[0].size(); ++i) {
        // The vectors are compared exactly, without a tolerance, so even a sum taken in another
        // order by the threads would fail. The index in the message follows the order of the
        // pushes.
        EXPECT_EQ(runs[0][i].grey, runs[1][i].grey) << "mapping " << i;
        EXPECT_EQ(runs[0][i].heights, runs[1][i].heights) << "mapping " << i;
        EXPECT_EQ(runs[0][i].posX, runs[1][i].posX) << "mapping " << i;
        EXPECT_EQ(runs[0][i].posY, runs[1][i].posY) << "mapping " << i;
    }
}

}  // namespace
