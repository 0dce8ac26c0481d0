/*
 * Checks the edits a property pane makes on a scene node (size, position, texture) and the figures
 * it shows (topology counts, group summary). The geometry tests build a box node, apply edits to
 * it in sequence and measure the result through its world bounding box, so shape and placement are
 * judged together. The order of edits matters there, because later steps start from what earlier
 * ones left in the node. Refused or failed edits are checked from the other side: the node or
 * parameters must still hold their former values. The texture test writes real picture files into
 * a temporary folder and reads their sizes back.
 */
#include "app/PropertyEdits.h"

#include <BRepPrimAPI_MakeBox.hxx>
#include <Standard_Failure.hxx>
#include <gp_Ax1.hxx>

#include <gtest/gtest.h>

#include "document/SceneModel.h"
#include "platform/Picture.h"
#include "support/TestSupport.h"
#include "../document/TexturePictureFixtures.h"

namespace {

// Indexed by axis, 0 = X to 2 = Z, the same numbering the size and position edits take.
struct Box3 {
    double lo[3], hi[3];
};
Box3 WorldBox(const SceneNode& n) {
    Box3 b{};
    const Bnd_Box box = NodeWorldBox(n);
    EXPECT_FALSE(box.IsVoid());
    // EXPECT_FALSE above only records a failure and carries on; Get itself throws on a void box.
    box.Get(b.lo[0], b.lo[1], b.lo[2], b.hi[0], b.hi[1], b.hi[2]);
    return b;
}

// The box has one corner at the origin and extends along the positive axes, so the expected
// positions below follow from the sizes alone.
SceneNode BoxNode(double dx, double dy, double dz) {
    SceneNode n;
    n.id = 1;
    n.name = L"\u5BE6\u9AD4";  // "實體"
    n.shape = BRepPrimAPI_MakeBox(dx, dy, dz).Shape();
    return n;
}

constexpr double kTol = 1e-6;

TEST(PropertyEditsTest, BoxTopologyAndTypeName) {
    const SceneNode n = BoxNode(10, 20, 30);
    const TopologyCounts c = CountTopology(n.shape);
    EXPECT_EQ(c.faces, 6);
    // Shared parts count once per use: 6 faces with 4 edges each give 24, not 12, and 24 edge uses
    // with 2 ends each give 48 vertices, not 8.
    EXPECT_EQ(c.edges, 24);
    EXPECT_EQ(c.vertices, 48);
    EXPECT_EQ(ShapeTypeStringId(n.shape), 43219u);  // "實體"
    EXPECT_EQ(ShapeTypeStringId(TopoDS_Shape()), 43216u);
}

TEST(PropertyEditsTest, SizeEditsAreRelativeToTheBaseAndKeepLaterMoves) {
    SceneNode n = BoxNode(10, 10, 10);
    ASSERT_EQ(ApplySizeEdit(n, 0, 20), SizeEditResult::Done);
    Box3 b = WorldBox(n);
    EXPECT_NEAR(b.hi[0] - b.lo[0], 20, kTol);
    EXPECT_NEAR(b.lo[0], 0, kTol);  // the minimum corner stays
    ASSERT_EQ(ApplySizeEdit(n, 0, 10), SizeEditResult::Done);
    b = WorldBox(n);
    EXPECT_NEAR(b.hi[0] - b.lo[0], 10, kTol) << "back to the first width exactly";

    // Size, move X by +10, size again: the move stays.
    ASSERT_EQ(ApplySizeEdit(n, 1, 30), SizeEditResult::Done);
    // The value is the wanted centre of the world box, not an offset. X runs from 0 to 10 here, so
    // centre 15 puts it at 10 to 20, and the Z edit that follows must not undo this.
    ASSERT_TRUE(ApplyPositionEdit(n, 0, 15));  // centre 5 -> 15
    ASSERT_EQ(ApplySizeEdit(n, 2, 40), SizeEditResult::Done);
    b = WorldBox(n);
    EXPECT_NEAR(b.lo[0], 10, kTol);
    EXPECT_NEAR(b.hi[0], 20, kTol);
    EXPECT_NEAR(b.hi[1] - b.lo[1], 30, kTol);
    EXPECT_NEAR(b.hi[2] - b.lo[2], 40, kTol);
}

TEST(PropertyEditsTest, ZeroAndNegativeSizesChangeNothing) {
    // 1e-12 is positive but still too small to be accepted as a size.
    for (double v : {0.0, -5.0, 1e-12}) {
        SceneNode n = BoxNode(10, 10, 10);
        const TopoDS_Shape before = n.shape;
        EXPECT_EQ(ApplySizeEdit(n, 0, v), SizeEditResult::Ignored) << v;
        EXPECT_TRUE(n.shape.IsSame(before));
        // An ignored edit must not even record a base shape.
        EXPECT_TRUE(n.baseShape.IsNull());
    }
}

TEST(PropertyEditsTest, RotatedPlacementIsFoldedForSizeAndKeptForPosition) {
    SceneNode n = BoxNode(10, 20, 5);
    gp_Trsf rot;
    rot.SetRotation(gp_Ax1(gp_Pnt(0, 0, 0), gp_Dir(0, 0, 1)), M_PI / 2);
    gp_Trsf shift;
    shift.SetTranslation(gp_Vec(100, 0, 0));
    // The right-hand factor acts first: the quarter turn maps the box to X -20..0, Y 0..10, then
    // the shift brings X to 80..100.
    n.transform = shift * rot;
    const Box3 before = WorldBox(n);
    EXPECT_NEAR(before.hi[0] - before.lo[0], 20, kTol);  // rotated: X extent is 20

    // X = 0 keeps the rotation and the extents; Y and Z centres stay.
    SceneNode moved = n;
    // Done on a copy, so the size edit further down still starts from the rotated, shifted node.
    ASSERT_TRUE(ApplyPositionEdit(moved, 0, 0));
    const Box3 m = WorldBox(moved);
    EXPECT_NEAR((m.lo[0] + m.hi[0]) / 2, 0, kTol);
    EXPECT_NEAR(m.hi[0] - m.lo[0], 20, kTol);
    EXPECT_NEAR(m.hi[1] - m.lo[1], 10, kTol);
    EXPECT_NEAR((m.lo[1] + m.hi[1]) / 2, (before.lo[1] + before.hi[1]) / 2, kTol);
    EXPECT_NEAR((m.lo[2] + m.hi[2]) / 2, (before.lo[2] + before.hi[2]) / 2, kTol);

    // W on the rotated part scales along world X; the minimum corner stays.
    ASSERT_EQ(ApplySizeEdit(n, 0, 40), SizeEditResult::Done);
    // The rotation and shift now live in the shape itself, leaving an identity placement; X goes
    // from 80..100 to 80..120 while Y keeps its 10.
    EXPECT_TRUE(IsIdentityPlacement(n.transform));
    const Box3 s = WorldBox(n);
    EXPECT_NEAR(s.hi[0] - s.lo[0], 40, kTol);
    EXPECT_NEAR(s.lo[0], before.lo[0], kTol);
    EXPECT_NEAR(s.hi[1] - s.lo[1], 10, kTol);
}

TEST(PropertyEditsTest, FailedTransformationLeavesTheNodeAsItWas) {
    SceneNode n = BoxNode(10, 10, 10);
    gp_Trsf shift;
    shift.SetTranslation(gp_Vec(5, 0, 0));
    n.transform = shift;
    const TopoDS_Shape shape = n.shape;
    std::wstring failure;
    // The last argument stands in for the geometry kernel's transformation, so a failure can be
    // forced at that point.
    EXPECT_EQ(ApplySizeEdit(n, 0, 20, &failure,
                            [](const TopoDS_Shape&, const gp_GTrsf&) -> TopoDS_Shape {
                                throw Standard_Failure("kernel says no");
                            }),
              SizeEditResult::KernelFailure);
    EXPECT_EQ(failure, L"kernel says no");
    EXPECT_TRUE(n.shape.IsSame(shape));
    EXPECT_TRUE(n.baseShape.IsNull());
    EXPECT_EQ(n.scaleXYZ[0], 1.0);
    // The shift is still in the placement, so nothing was folded into the shape before the
    // failure.
    EXPECT_NEAR(n.transform.TranslationPart().X(), 5, kTol);
    // An exception that is not a Standard_Failure gets its own result, and the failure text may be
    // null.
    EXPECT_EQ(ApplySizeEdit(n, 0, 20, nullptr,
                            [](const TopoDS_Shape&, const gp_GTrsf&) -> TopoDS_Shape { throw 1; }),
              SizeEditResult::OtherFailure);
    EXPECT_TRUE(n.shape.IsSame(shape));
}

TEST(PropertyEditsTest, GroupSummaryCountsVisibleParts) {
    SceneModel scene;
    const int32_t group = scene.AddGroupNode(L"g");
    const int32_t hidden = scene.AddPartNode(BRepPrimAPI_MakeBox(1, 1, 1).Shape(), L"h", {}, group);
    const int32_t sub = scene.AddGroupNode(L"sub", group);
    scene.AddPartNode(BRepPrimAPI_MakeBox(2, 3, 4).Shape(), L"v", {}, sub);
    scene.FindNode(sub)->visible = false;  // group visibility does not count
    scene.FindNode(hidden)->visible = false;
    const GroupSummary s = SummariseGroup(scene, *scene.FindNode(group));
    // Only direct children count: the hidden part and the subgroup, not the part inside the
    // subgroup.
    EXPECT_EQ(s.children, 2);
    // The count goes down into the subgroup and finds its part there.
    EXPECT_EQ(s.visibleParts, 1);
    ASSERT_FALSE(s.unionBox.IsVoid());
    double x0, y0, z0, x1, y1, z1;
    s.unionBox.Get(x0, y0, z0, x1, y1, z1);
    EXPECT_NEAR(x1 - x0, 2, kTol);
    EXPECT_NEAR(z1 - z0, 4, kTol);
}

TEST(PropertyEditsTest, TextureDpiAndPictureSize) {
    TextureMappingParams t;
    t.dpi = 300;
    EXPECT_FALSE(ApplyTextureDpi(t, L"10000"));
    EXPECT_FALSE(ApplyTextureDpi(t, L"0.5"));
    EXPECT_FALSE(ApplyTextureDpi(t, L"abc"));
    // Each refused text leaves the old value; 9999 is accepted and 10000 is not.
    EXPECT_EQ(t.dpi, 300.0f);
    EXPECT_TRUE(ApplyTextureDpi(t, L"9999"));
    EXPECT_EQ(t.dpi, 9999.0f);

    // Pictures of every format give their own pixel size.
    testsupport::TempDir dir;
    textest::WritePng(dir / "p.png", textest::Solid(17, 9, {1, 2, 3}));
    textest::WriteJpeg(dir / "p.jpg", textest::Solid(23, 11, {1, 2, 3}));
    textest::WriteTiff(dir / "p.tif", textest::Solid(31, 7, {1, 2, 3}));
    const struct {
        const char* file;
        int w, h;
    } cases[] = {{"p.png", 17, 9}, {"p.jpg", 23, 11}, {"p.tif", 31, 7}};
    for (const auto& c : cases) {
        TextureMappingParams p;
        // The starting size 1 x 2 matches none of the pictures, so a size that was never updated
        // shows up.
        p.imageWidthPx = 1;
        p.imageHeightPx = 2;
        ApplyTexturePath(p, (dir / c.file).wstring());
        EXPECT_TRUE(p.enabled);
        EXPECT_EQ(p.imageWidthPx, c.w) << c.file;
        EXPECT_EQ(p.imageHeightPx, c.h) << c.file;
    }
    // An unreadable file keeps the old size.
    testsupport::WriteBytes(dir / "bad.png", "not a picture");
    TextureMappingParams p;
    p.imageWidthPx = 5;
    p.imageHeightPx = 6;
    ApplyTexturePath(p, (dir / "bad.png").wstring());
    // The new path is taken even though no size could be read from the file.
    EXPECT_EQ(p.texturePath, (dir / "bad.png").wstring());
    EXPECT_EQ(p.imageWidthPx, 5);
    EXPECT_EQ(p.imageHeightPx, 6);
}

}  // namespace
