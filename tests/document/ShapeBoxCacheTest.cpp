/*
 * Checks how bounding boxes of shapes are measured, cached and carried along by placements. A box
 * enters the cache with a flag telling a tight box from a rough one, either by a direct Store or
 * through ShapeBoundingBoxCached and PartBoundingBox, and Lookup hands back both box and flag. The
 * cache is reached through static functions and outlives a test, so the fixture clears it before
 * and after, and the entry counts rest on that. The last tests compare TransformBox,
 * BuildWorldShape and ApplyPlacement with extents worked out by hand.
 */
#include "document/ShapeBoxCache.h"

#include <gtest/gtest.h>

#include <BRepBndLib.hxx>
#include <BRepPrimAPI_MakeBox.hxx>
#include <BRep_Builder.hxx>
#include <BRep_Tool.hxx>
#include <Poly_Triangulation.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Compound.hxx>
#include <TopoDS_Face.hxx>
#include <gp_Ax1.hxx>
#include <gp_Vec.hxx>

#include <cmath>
#include <vector>

#include "document/Placement.h"
#include "document/SceneNode.h"
#include "tests/document/DocTestSupport.h"

namespace {

// Absolute, in model units. It is ten times OpenCASCADE's usual tolerance of 1e-7, so a box
// widened by that much still passes.
constexpr double kTol = 1e-6;

TopoDS_Shape Box(double dx, double dy, double dz, double x = 0, double y = 0, double z = 0) {
    return BRepPrimAPI_MakeBox(gp_Pnt(x, y, z), dx, dy, dz).Shape();
}

struct Extent {
    double x0, y0, z0, x1, y1, z1;
};
// The limits include the box's gap, and Bnd_Box::Get throws on a void box, so a test that may meet
// one asks IsVoid instead.
Extent Get(const Bnd_Box& b) {
    Extent e{};
    b.Get(e.x0, e.y0, e.z0, e.x1, e.y1, e.z1);
    return e;
}

class ShapeBoxCacheTest : public ::testing::Test {
protected:
    // Entries of shapes other tests have released are pruned away.
    void SetUp() override { ClearShapeBoxCache(); }
    // Runs after the test body, when its local shapes are gone. Clearing keeps the entries of
    // shapes still held, so a shape stored in a static would survive into the next test's counts.
    void TearDown() override { ClearShapeBoxCache(); }
};

TEST_F(ShapeBoxCacheTest, RoughNeverReplacesTight) {
    const TopoDS_Shape shape = Box(10, 20, 30);
    Bnd_Box rough;
    // A budget below zero runs out after the first face: the fast box is taken.
    EXPECT_FALSE(ShapeBoundingBoxTimed(shape, -1.0, rough));
    // Faces always measured exactly are not cut short by the budget: a box's
    // six faces give the tight box even with none.
    Bnd_Box exact;
    EXPECT_TRUE(ShapeBoundingBoxTimed(shape, -1.0, exact, 6));
    EXPECT_NEAR(Get(exact).x1, 10.0, kTol);
    // Five faces are exempt from the budget but a box has six, so the spent budget still stops the
    // exact measurement.
    EXPECT_FALSE(ShapeBoundingBoxTimed(shape, -1.0, rough, 5));
    Bnd_Box tight;
    EXPECT_TRUE(ShapeBoundingBoxTimed(shape, 1e9, tight));
    EXPECT_NEAR(Get(tight).x1, 10.0, kTol);
    EXPECT_NEAR(Get(tight).z1, 30.0, kTol);

    Bnd_Box got;
    bool optimal = true;
    // The lookup below reports a rough entry, so the timed calls above stored no tight box: this
    // store could not have replaced one.
    ShapeBoxCache::Store(shape, rough, false);
    ASSERT_TRUE(ShapeBoxCache::Lookup(shape, got, optimal));
    EXPECT_FALSE(optimal);
    ShapeBoxCache::Store(shape, tight, true);  // tight replaces rough
    ShapeBoxCache::Lookup(shape, got, optimal);
    EXPECT_TRUE(optimal);
    ShapeBoxCache::Store(shape, rough, false);  // rough does not replace tight
    ShapeBoxCache::Lookup(shape, got, optimal);
    EXPECT_TRUE(optimal);
    EXPECT_NEAR(Get(got).x1, 10.0, kTol);
    // Served from the entry already there, so the size stays at 1.
    EXPECT_TRUE(ShapeBoundingBoxCached(shape, got));
    EXPECT_EQ(ShapeBoxCache::Size(), 1u);

    // Cached getter on a new shape computes and stores a tight box.
    const TopoDS_Shape other = Box(1, 2, 3);
    EXPECT_TRUE(ShapeBoundingBoxCached(other, got));
    EXPECT_NEAR(Get(got).z1, 3.0, kTol);
    ASSERT_TRUE(ShapeBoxCache::Lookup(other, got, optimal));
    EXPECT_TRUE(optimal);

    // PartBoundingBox refreshes a rough entry with the tight box.
    const TopoDS_Shape third = Box(4, 4, 4);
    // The rough box stored here belongs to the 10 x 20 x 30 shape, so an extent of 4 below can
    // only come from a new measurement.
    ShapeBoxCache::Store(third, rough, false);
    SceneNode node;
    node.shape = third;
    const Bnd_Box world = PartBoundingBox(node);
    EXPECT_NEAR(Get(world).x1, 4.0, kTol);
    ShapeBoxCache::Lookup(third, got, optimal);
    EXPECT_TRUE(optimal);
    EXPECT_NEAR(Get(got).x1, 4.0, kTol);
}

// A part's tight box is measured once per shape: asked again, wherever the
// part was moved meanwhile, the cached box is carried by the placement; a
// rough entry or a new shape is measured.
TEST_F(ShapeBoxCacheTest, PartBoxIsMeasuredOncePerShape) {
    SceneNode node;
    node.shape = Box(4, 4, 4);
    // The counter runs on across tests, so only differences from this start value are compared.
    const uint64_t start = TightShapeBoxesComputed();
    EXPECT_NEAR(Get(PartBoundingBox(node)).z1, 4.0, kTol);
    // The shape is untouched: its cached z range 0 to 4 is shifted by 10 to give 10 to 14 with no
    // second measurement.
    node.transform.SetTranslation(gp_Vec(0, 0, 10));
    const Extent moved = Get(PartBoundingBox(node));
    EXPECT_NEAR(moved.z0, 10.0, kTol);
    EXPECT_NEAR(moved.z1, 14.0, kTol);
    EXPECT_EQ(TightShapeBoxesComputed() - start, 1u);

    node.shape = Box(5, 5, 5);
    // The first request below finds this rough entry and measures, the second reads the tight one.
    // The node is still shifted by 10, so the top is 10 + 5 = 15, and the total rises from 1 to 2.
    ShapeBoxCache::Store(node.shape, ShapeFastBox(node.shape), false);
    EXPECT_NEAR(Get(PartBoundingBox(node)).z1, 15.0, kTol);
    EXPECT_NEAR(Get(PartBoundingBox(node)).z1, 15.0, kTol);
    EXPECT_EQ(TightShapeBoxesComputed() - start, 2u);
}

TEST_F(ShapeBoxCacheTest, NullShapesAreNoError) {
    Bnd_Box box;
    EXPECT_TRUE(ShapeBoundingBoxCached(TopoDS_Shape(), box));
    EXPECT_TRUE(box.IsVoid());
    // A null shape makes no entry, even when stored directly.
    ShapeBoxCache::Store(TopoDS_Shape(), box, true);
    EXPECT_EQ(ShapeBoxCache::Size(), 0u);
    EXPECT_TRUE(PartBoundingBox(SceneNode{}).IsVoid());
}

TEST_F(ShapeBoxCacheTest, KeyIsTShapeAndLocation) {
    const TopoDS_Shape shape = Box(1, 1, 1);
    gp_Trsf move;
    move.SetTranslation(gp_Vec(5, 0, 0));
    // Moved shares the TShape and changes just the location, while Reversed changes just the
    // orientation, which is not part of the key.
    const TopoDS_Shape moved = shape.Moved(TopLoc_Location(move));
    const TopoDS_Shape reversed = shape.Reversed();
    Bnd_Box box;
    ShapeBoundingBoxCached(shape, box);
    ShapeBoundingBoxCached(reversed, box);  // same entry
    EXPECT_EQ(ShapeBoxCache::Size(), 1u);
    ShapeBoundingBoxCached(moved, box);  // another entry
    EXPECT_EQ(ShapeBoxCache::Size(), 2u);
    EXPECT_NEAR(Get(box).x0, 5.0, kTol) << "the box is in the shape's own location";
}

TEST_F(ShapeBoxCacheTest, EvictsOldestAndPrunesReleasedShapes) {
    std::vector<TopoDS_Shape> shapes;
    for (int i = 0; i < 66; ++i) shapes.push_back(Box(1 + i, 1, 1));
    // A box of a single point will do, because this test looks at which entries exist and not at
    // their extents.
    Bnd_Box box;
    box.Add(gp_Pnt(0, 0, 0));
    for (int i = 0; i < 64; ++i) ShapeBoxCache::Store(shapes[i], box, true);
    EXPECT_EQ(ShapeBoxCache::Size(), 64u);

    ShapeBoxCache::Store(shapes[0], box, true);  // refresh: keeps its place, no new entry
    EXPECT_EQ(ShapeBoxCache::Size(), 64u);
    bool optimal = false;
    ShapeBoxCache::Store(shapes[64], box, true);  // the 65th evicts the first stored
    EXPECT_EQ(ShapeBoxCache::Size(), 64u);
    EXPECT_FALSE(ShapeBoxCache::Lookup(shapes[0], box, optimal));
    EXPECT_TRUE(ShapeBoxCache::Lookup(shapes[1], box, optimal));
    EXPECT_TRUE(ShapeBoxCache::Lookup(shapes[64], box, optimal));

    // Released shapes leave at the next prune; held ones stay.
    const TopoDS_Shape keep = shapes[10];
    // The copy in keep shares the TShape of shapes[10], so emptying the vector releases the other
    // shapes and leaves that one with an owner.
    shapes.clear();
    ClearShapeBoxCache();
    EXPECT_EQ(ShapeBoxCache::Size(), 1u);
    EXPECT_TRUE(ShapeBoxCache::Lookup(keep, box, optimal));
}

TEST_F(ShapeBoxCacheTest, TransformBox) {
    Bnd_Box box;
    box.Update(-5, -5, -5, 5, 5, 5);
    box.SetGap(0.5);
    // The limits are 5 plus the gap of 0.5.
    const Extent same = Get(TransformBox(box, gp_Trsf()));
    EXPECT_NEAR(same.x1, 5.5, kTol) << "identity keeps the box, gap included";

    gp_Trsf rot;
    // Turned by 45 degrees about z, the 10 x 10 square spans its diagonal, 10 times the root of 2
    // or about 14.14, in x and y. The height stays 10.
    rot.SetRotation(gp_Ax1(gp_Pnt(0, 0, 0), gp_Dir(0, 0, 1)), M_PI / 4);
    box.SetGap(0.0);
    const Extent r = Get(TransformBox(box, rot));
    EXPECT_NEAR(r.x1 - r.x0, 10.0 * std::sqrt(2.0), 1e-6);
    EXPECT_NEAR(r.y1 - r.y0, 10.0 * std::sqrt(2.0), 1e-6);
    EXPECT_NEAR(r.z1 - r.z0, 10.0, 1e-9);

    Bnd_Box empty;
    EXPECT_TRUE(TransformBox(empty, rot).IsVoid());
}

TEST_F(ShapeBoxCacheTest, BuildWorldShapeOfScaledCadPart) {
    SceneNode node;
    node.shape = Box(10, 10, 10);
    node.transform.SetScale(gp_Pnt(0, 0, 0), 2.0);
    gp_Trsf shift;
    shift.SetTranslation(gp_Vec(100, 0, 0));
    // The right factor acts first: x from 0 to 10 is scaled to 0 to 20, then shifted to 100 to
    // 120. In the other order the shift would be doubled too.
    node.transform = shift * node.transform;

    const TopoDS_Shape world = BuildWorldShape(node);
    ASSERT_FALSE(world.IsNull());
    EXPECT_NE(world.TShape(), node.shape.TShape());
    EXPECT_TRUE(world.Location().IsIdentity()) << "scale is in the geometry, not a location";
    Bnd_Box box;
    // Both flags are off, so neither a triangulation nor the shape tolerances widen the extents
    // compared below.
    BRepBndLib::AddOptimal(world, box, Standard_False, Standard_False);
    const Extent e = Get(box);
    EXPECT_NEAR(e.x0, 100.0, 1e-6);
    EXPECT_NEAR(e.x1, 120.0, 1e-6);
    EXPECT_NEAR(e.z1, 20.0, 1e-6);

    // The part box of the same node agrees.
    const Extent pb = Get(PartBoundingBox(node));
    EXPECT_NEAR(pb.x1, 120.0, 1e-6);
    EXPECT_NEAR(pb.z1, 20.0, 1e-6);

    SceneNode unplaced;
    unplaced.shape = node.shape;
    // A node with the identity placement gets its own shape back, not a copy.
    EXPECT_TRUE(BuildWorldShape(unplaced).IsSame(node.shape));
}

TEST_F(ShapeBoxCacheTest, BuildWorldShapeOfScaledMeshPart) {
    SceneNode node;
    node.shape = doctest::MeshTetra(5.0);
    node.transform.SetScale(gp_Pnt(0, 0, 0), 2.0);
    const TopoDS_Shape world = BuildWorldShape(node);
    ASSERT_FALSE(world.IsNull());
    EXPECT_TRUE(IsMeshShape(world)) << "still a mesh part for every later test";
    int faces = 0;
    for (TopExp_Explorer ex(world, TopAbs_FACE); ex.More(); ex.Next()) {
        ++faces;
        TopLoc_Location loc;
        EXPECT_FALSE(BRep_Tool::Triangulation(TopoDS::Face(ex.Current()), loc).IsNull());
        EXPECT_TRUE(loc.IsIdentity());
    }
    EXPECT_EQ(faces, 4);
    Bnd_Box box;
    // These faces have no surface, so the box must be taken from the triangulation. Setting the
    // gap to 0 then drops any widening by tolerance.
    BRepBndLib::Add(world, box, Standard_True);
    box.SetGap(0);
    const Extent e = Get(box);
    EXPECT_NEAR(e.x1, 10.0, 1e-6);
    EXPECT_NEAR(e.z1, 10.0, 1e-6);

    // Faces with neither surface nor triangulation come back unchanged.
    BRep_Builder b;
    TopoDS_Face bare;
    b.MakeFace(bare);
    node.shape = bare;
    EXPECT_TRUE(BuildWorldShape(node).IsSame(bare));
}

TEST_F(ShapeBoxCacheTest, ApplyPlacementRigidMovesAndShares) {
    const TopoDS_Shape shape = Box(1, 1, 1);
    gp_Trsf move;
    move.SetTranslation(gp_Vec(0, 0, 7));
    const TopoDS_Shape placed = ApplyPlacement(shape, move);
    EXPECT_EQ(placed.TShape(), shape.TShape()) << "a rigid placement shares the geometry";
    Bnd_Box box;
    BRepBndLib::AddOptimal(placed, box, Standard_False, Standard_False);
    EXPECT_NEAR(Get(box).z0, 7.0, 1e-6);

    gp_Trsf mirror;
    // Reflects in the plane through the origin with normal x, so x from 0 to 1 becomes -1 to 0. A
    // reflection keeps lengths but reverses handedness, and so does not count as rigid.
    mirror.SetMirror(gp_Ax2(gp_Pnt(0, 0, 0), gp_Dir(1, 0, 0)));
    EXPECT_FALSE(PlacementIsRigid(mirror));
    const TopoDS_Shape mirrored = ApplyPlacement(shape, mirror);
    ASSERT_FALSE(mirrored.IsNull());
    Bnd_Box mb;
    BRepBndLib::AddOptimal(mirrored, mb, Standard_False, Standard_False);
    EXPECT_NEAR(Get(mb).x0, -1.0, 1e-6);
}

}  // namespace
