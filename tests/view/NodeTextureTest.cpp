// The depth-grid half of the texture application: the most upward face,
// the mode a record comes to on a CAD part, an STL and a UV-carrying OBJ
// read by our importer, and a mapping that fails. No display.
#include "view/NodeTexture.h"

#include <gtest/gtest.h>

#include <BRepAdaptor_Surface.hxx>
#include <BRepBuilderAPI_MakeFace.hxx>
#include <BRepBuilderAPI_MakePolygon.hxx>
#include <BRepPrimAPI_MakeBox.hxx>
#include <BRepPrimAPI_MakeCylinder.hxx>
#include <BRepPrimAPI_MakePrism.hxx>
#include <BRep_Builder.hxx>
#include <Poly_Triangulation.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Compound.hxx>

#include <filesystem>

#include "document/ModelImport.h"
#include "document/SceneModel.h"
#include "document/UvAtlasMapping.h"
#include "platform/Paths.h"
#include "support/TestSupport.h"
#include "tests/document/TexturePictureFixtures.h"

namespace fs = std::filesystem;

namespace {

// Tests how a texture finds its face, its mode and its depth grid, working on shapes and nodes
// alone. FindMostUpwardFace is given small shapes whose scores can be worked out by hand,
// ResolveAppliedMappingMode a table of requests for three kinds of part, and PrepareNodeDepthGrid
// a box whose picture is present, missing or switched off. The grid tests turn on the node's dirty
// flag: a successful computation clears it, and a failure leaves it set so that the next call
// tries again.
TopoDS_Face TriangleFace(const gp_Pnt& a, const gp_Pnt& b, const gp_Pnt& c) {
    Handle(Poly_Triangulation) tri = new Poly_Triangulation(3, 1, false);
    tri->SetNode(1, a);
    tri->SetNode(2, b);
    tri->SetNode(3, c);
    tri->SetTriangle(1, Poly_Triangle(1, 2, 3));
    TopoDS_Face face;
    // A face made from a triangulation alone has no surface, so its direction can only come from
    // its triangles.
    BRep_Builder().MakeFace(face, tri);
    return face;
}

// Faces are explored in the order they were added, so the indices expected below follow the order
// of the list. An empty list gives a valid compound without faces.
TopoDS_Shape Compound(std::initializer_list<TopoDS_Shape> parts) {
    BRep_Builder b;
    TopoDS_Compound c;
    b.MakeCompound(c);
    for (const TopoDS_Shape& s : parts) b.Add(c, s);
    return c;
}

// For planar faces only. The plane's axis ignores how the face is used in the solid, so it is
// turned round for a reversed face. The result is in the shape's own coordinates, before any node
// transform.
double OutwardNormalZ(const TopoDS_Face& face) {
    BRepAdaptor_Surface s(face, false);
    gp_Dir n = s.Plane().Axis().Direction();
    if (face.Orientation() == TopAbs_REVERSED) n.Reverse();
    return n.Z();
}

TEST(MostUpwardFace, BoxTopAndTurnedOver) {
    const TopoDS_Shape box = BRepPrimAPI_MakeBox(10, 20, 5).Shape();
    int index = -1;
    double score = 0;
    const TopoDS_Face top = FindMostUpwardFace(box, gp_Trsf(), &index, &score);
    EXPECT_DOUBLE_EQ(score, 1.0);
    EXPECT_DOUBLE_EQ(OutwardNormalZ(top), 1.0);
    // Half a turn about X takes the bottom's outward normal from -Z to +Z. The face comes back in
    // the shape's own coordinates, which is why its normal still reads -1 while its score is 1.
    gp_Trsf over;
    over.SetRotation(gp_Ax1(gp_Pnt(0, 0, 0), gp_Dir(1, 0, 0)), M_PI);
    int overIndex = -1;
    const TopoDS_Face bottom = FindMostUpwardFace(box, over, &overIndex, &score);
    EXPECT_NEAR(score, 1.0, 1e-12);
    EXPECT_NE(overIndex, index);
    EXPECT_DOUBLE_EQ(OutwardNormalZ(bottom), -1.0);  // the bottom looks up once turned over
}

// Sweeping a wire instead of a face gives four walls without top or bottom. Their normals have no
// Z part, so all score 0 and the first one wins.
TEST(MostUpwardFace, VerticalPlanesAndTiesGiveTheFirstFace) {
    BRepBuilderAPI_MakePolygon square(gp_Pnt(0, 0, 0), gp_Pnt(10, 0, 0), gp_Pnt(10, 10, 0),
                                      gp_Pnt(0, 10, 0), true);
    const TopoDS_Shape walls = BRepPrimAPI_MakePrism(square.Wire(), gp_Vec(0, 0, 5)).Shape();
    int index = -1;
    double score = -1;
    const TopoDS_Face first = FindMostUpwardFace(walls, gp_Trsf(), &index, &score);
    EXPECT_EQ(index, 0);
    EXPECT_NEAR(score, 0.0, 1e-12);
    EXPECT_TRUE(first.IsSame(TopExp_Explorer(walls, TopAbs_FACE).Current()));

    // Height plays no part: the planes at 1 and 9 both score 1, and the first is kept because a
    // later face must score higher to replace it.
    const TopoDS_Shape twins = Compound(
        {BRepBuilderAPI_MakeFace(gp_Pln(gp_Pnt(0, 0, 1), gp_Dir(0, 0, 1)), 0, 5, 0, 5).Face(),
         BRepBuilderAPI_MakeFace(gp_Pln(gp_Pnt(0, 0, 9), gp_Dir(0, 0, 1)), 0, 5, 0, 5).Face()});
    FindMostUpwardFace(twins, gp_Trsf(), &index, &score);
    EXPECT_EQ(index, 0);
    EXPECT_DOUBLE_EQ(score, 1.0);
}

// A mesh face scores the area of its upward triangles divided by its whole area. The order of the
// corners decides the side: the same three points give a downward triangle in one order and an
// upward one in the other.
TEST(MostUpwardFace, MeshFacesScoreTheirUpwardArea) {
    const TopoDS_Face down = TriangleFace(gp_Pnt(0, 0, 0), gp_Pnt(0, 1, 0), gp_Pnt(1, 0, 0));
    const TopoDS_Face up = TriangleFace(gp_Pnt(0, 0, 0), gp_Pnt(1, 0, 0), gp_Pnt(0, 1, 0));
    int index = -1;
    double score = -1;
    FindMostUpwardFace(Compound({down, up}), gp_Trsf(), &index, &score);
    EXPECT_EQ(index, 1);
    EXPECT_DOUBLE_EQ(score, 1.0);
    // The score is 0 / 0.5 = 0 and not -1, so a mesh face that looks down ties with a vertical
    // plane.
    FindMostUpwardFace(Compound({down}), gp_Trsf(), &index, &score);
    EXPECT_EQ(index, 0);
    EXPECT_DOUBLE_EQ(score, 0.0);  // a downward triangle adds area only

    // Half the area up, half down; a degenerate triangle counts for nothing.
    Handle(Poly_Triangulation) tri = new Poly_Triangulation(7, 3, false);
    const gp_Pnt p[7] = {gp_Pnt(0, 0, 0), gp_Pnt(1, 0, 0), gp_Pnt(0, 1, 0), gp_Pnt(5, 0, 0),
                         gp_Pnt(5, 1, 0), gp_Pnt(6, 0, 0), gp_Pnt(7, 0, 0)};
    for (int i = 0; i < 7; ++i) tri->SetNode(i + 1, p[i]);
    // The first triangle runs anticlockwise seen from above and has 0.5 upward, the second runs
    // clockwise and has 0.5 downward. The third uses node 6 twice and has no area, so the score is
    // 0.5 / (0.5 + 0.5).
    tri->SetTriangle(1, Poly_Triangle(1, 2, 3));
    tri->SetTriangle(2, Poly_Triangle(4, 5, 6));
    tri->SetTriangle(3, Poly_Triangle(6, 7, 6));
    TopoDS_Face mixed;
    BRep_Builder().MakeFace(mixed, tri);
    FindMostUpwardFace(mixed, gp_Trsf(), &index, &score);
    EXPECT_DOUBLE_EQ(score, 0.5);
}

TEST(MostUpwardFace, NothingToScore) {
    // Starts at a value no result here could have, to show that the index is written even when no
    // face is found.
    int index = 7;
    double score = 0;
    EXPECT_TRUE(FindMostUpwardFace(Compound({}), gp_Trsf(), &index, &score).IsNull());
    EXPECT_EQ(index, -1);
    // -2 lies below -1, the lowest score a plane's normal can give, so it marks that nothing was
    // scored.
    EXPECT_DOUBLE_EQ(score, -2.0);
    // A curved face that was never meshed is skipped, and yet comes back
    // as the shape's first face.
    const TopoDS_Shape cylinder = BRepPrimAPI_MakeCylinder(5, 10).Shape();
    TopoDS_Face lateral;
    for (TopExp_Explorer ex(cylinder, TopAbs_FACE); ex.More(); ex.Next())
        if (BRepAdaptor_Surface(TopoDS::Face(ex.Current())).GetType() == GeomAbs_Cylinder)
            lateral = TopoDS::Face(ex.Current());
    ASSERT_FALSE(lateral.IsNull());
    const TopoDS_Face chosen = FindMostUpwardFace(lateral, gp_Trsf(), &index, &score);
    // A face can come back although none was scored, so a caller has to look at the index and not
    // just test the face for null.
    EXPECT_EQ(index, -1);
    EXPECT_TRUE(chosen.IsSame(lateral));
}

// One part of each kind, read the way the operator's files are read.
class ModeTable : public ::testing::Test {
protected:
    // Returns a copy of the node, since the scene it was read into ends with this function. The
    // shape's data is reference counted and lives on in the copy.
    static SceneNode Imported(const fs::path& file) {
        SceneModel scene;
        EXPECT_TRUE(ImportModelIntoScene(scene, plat::FromPath(file)));
        for (const SceneNode& n : scene.nodes)
            if (n.IsPart()) return n;
        // The fatal asserts cannot be used in a function that returns a value, so this records the
        // failure and hands back an empty node.
        ADD_FAILURE() << "nothing imported from " << file;
        return SceneNode{};
    }
    testsupport::TempDir tmp;
    fs::path UvObj() {
        const fs::path dir = tmp.path();
        std::string obj;
        for (int j = 0; j < 3; ++j)
            for (int i = 0; i < 3; ++i) {
                obj += "v " + std::to_string(i * 5) + " " + std::to_string(j * 5) + " 0\n";
                obj += "vt " + std::to_string(i / 2.0) + " " + std::to_string(j / 2.0) + "\n";
            }
        for (int j = 0; j < 2; ++j)
            for (int i = 0; i < 2; ++i) {
                // Corners a, b, c, d run anticlockwise from the lower left, and the square is cut
                // along a to c. For i = 1, j = 0 that is 2, 3, 6, 5, giving the triangles 2 3 6
                // and 2 6 5.
                const int a = j * 3 + i + 1, b = a + 1, c = a + 4, d = a + 3;
                auto v = [](int k) { return std::to_string(k) + "/" + std::to_string(k); };
                obj += "f " + v(a) + " " + v(b) + " " + v(c) + "\n";
                obj += "f " + v(a) + " " + v(c) + " " + v(d) + "\n";
            }
        testsupport::WriteBytes(dir / "uv.obj", obj);
        return dir / "uv.obj";
    }
};

// Requests 1 and 2 are taken as they are on each part, even 1 on a cylinder that brings no texture
// coordinates of its own. The kind of part decides the rest: 0, 3 and 4 become 2 on the plain mesh
// and 1 on the mesh with coordinates, while on the cylinder just 0 is replaced, by 3.
TEST_F(ModeTable, RequestedModeOnEachKindOfPart) {
    SceneNode cad;
    cad.shape = BRepPrimAPI_MakeCylinder(10, 20).Shape();
    const SceneNode stl = Imported("/usr/share/opencascade/data/stl/sh1.stl");
    const SceneNode obj = Imported(UvObj());
    struct Row {
        const char* part;
        const SceneNode* node;
        // The place in the row is the requested mode, so the order of the numbers matters.
        int32_t expected[5];  // for requested 0 .. 4
    };
    const Row rows[] = {
        {"CAD cylinder", &cad, {3, 1, 2, 3, 4}},
        {"STL mesh", &stl, {2, 1, 2, 2, 2}},
        {"OBJ with vt", &obj, {1, 1, 2, 1, 1}},
    };
    for (const Row& row : rows)
        for (int32_t requested = 0; requested <= 4; ++requested)
            EXPECT_EQ(ResolveAppliedMappingMode(requested, row.node->shape, row.node->transform),
                      row.expected[requested])
                << row.part << ", requested " << requested;
}

class GridFill : public ::testing::Test {
protected:
    // The node belongs to no scene, as the functions tested here work on the node alone. The box
    // has not been meshed; its flat faces can be scored without triangles.
    void SetUp() override {
        node.shape = BRepPrimAPI_MakeBox(10, 10, 5).Shape();
        node.texture.enabled = true;
        node.texture.mappingSource = 2;
        dir = tmp.path();
        textest::WritePng(dir / "ramp.png", textest::Ramp(40, 40));
    }
    testsupport::TempDir tmp;
    SceneNode node;
    fs::path dir;
};

// The missing picture has to stop all three ways to the grid. The dirty flag must still be set
// afterwards, or a later call would take the grid for current and not try again.
TEST_F(GridFill, UnreadablePictureIsAFailureAndLeavesTheGridDirty) {
    node.texture.texturePath = plat::FromPath(dir / "missing.png");
    EXPECT_FALSE(MapTextureOnTopFace(node));
    EXPECT_FALSE(FillNodeDepthGridForMode(node, 2, false, UvMesh{}));
    EXPECT_FALSE(PrepareNodeDepthGrid(&node));
    EXPECT_TRUE(node.texture.gridDirty);
}

TEST_F(GridFill, PrepareComputesOnceUntilDirty) {
    node.texture.texturePath = plat::FromPath(dir / "ramp.png");
    node.texture.gridDirty = true;
    ASSERT_TRUE(PrepareNodeDepthGrid(&node));
    EXPECT_FALSE(node.texture.gridDirty);
    EXPECT_FALSE(node.depthGrid.mapped);
    ASSERT_TRUE(DepthGridHasCells(node));
    const uint8_t original = node.depthGrid.grey[0];
    // Flipping bits gives a different byte whatever the old value was, 0x00 becoming 0x55 for
    // example. The altered cell then tells a grid that was kept from one that was computed again.
    node.depthGrid.grey[0] = static_cast<uint8_t>(original ^ 0x55);
    ASSERT_TRUE(PrepareNodeDepthGrid(&node));  // current: kept as it is
    EXPECT_NE(node.depthGrid.grey[0], original);
    node.texture.gridDirty = true;
    ASSERT_TRUE(PrepareNodeDepthGrid(&node));  // dirty: computed again
    EXPECT_EQ(node.depthGrid.grey[0], original);

    // The picture went away: the cells of the old one are not taken.
    node.texture.texturePath = plat::FromPath(dir / "gone.png");
    // The old cells stay in the node after this failure, so DepthGridHasCells alone does not say
    // that the grid fits the present picture; the return value and the dirty flag do.
    node.texture.gridDirty = true;
    EXPECT_FALSE(PrepareNodeDepthGrid(&node));
    EXPECT_TRUE(DepthGridHasCells(node));
    EXPECT_TRUE(node.texture.gridDirty);

    // Off, or no picture: nothing to prepare.
    node.texture.enabled = false;
    // The grid is still dirty and still has cells at this point, but a texture that is off is
    // turned down regardless. A null node gives false as well.
    EXPECT_FALSE(PrepareNodeDepthGrid(&node));
    EXPECT_FALSE(PrepareNodeDepthGrid(nullptr));
}

}  // namespace
