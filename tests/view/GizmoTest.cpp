// The gizmo without a viewer: sizes, drag steps, mode keys, the commit.
#include "view/Gizmo.h"

#include <gtest/gtest.h>

#include <gp_Ax1.hxx>
#include <gp_Quaternion.hxx>
#include <gp_Vec.hxx>

#include <cmath>

#include "tests/document/DocTestSupport.h"
#include "tests/view/ViewTestSupport.h"

namespace {

// Checks the gizmo's functions on plain numbers first, and then a commit on a real document. The
// drag tests fill a GizmoDragInput with a press and a pointer position and look at the transform
// and the changed flag that come back. The commit tests set the transform at the press against the
// one the drag left, and expect the difference as a signed delta, a JSON record and one undo step.
// Posted work is drained before the captured records are read.
constexpr double kTol = 1e-12;
constexpr double kPi = 3.14159265358979323846;

TEST(GizmoSize, SmallSelectionsGetTheMinimumArrow) {
    const GizmoSize g = ComputeGizmoSize(0.5);
    EXPECT_NEAR(g.arrowLength, 0.45, kTol);
    EXPECT_NEAR(g.headLength, 0.081, kTol);
    EXPECT_NEAR(g.headRadius, 0.027, kTol);
    EXPECT_NEAR(g.shaftLength, 0.369, kTol);

    const GizmoSize big = ComputeGizmoSize(1000);
    EXPECT_NEAR(big.arrowLength, 450, 1e-9);
    EXPECT_NEAR(big.headRadius, 27, 1e-9);
    EXPECT_NEAR(ComputeGizmoSize(0.1).headRadius, 0.027, kTol);  // max(0.01, ..) never below
}

// 640 - 100 = 540 pixels make 180 degrees, 3 pixels a degree. The point at height 7 above the
// centre lies on the axis and stays; (12, 5, 0) goes from 2 right of it to 2 left. A half turn
// ends in the same place either way round, so the sign of the rotation is not settled here.
TEST(GizmoDrag, RotationOf540PixelsIsHalfATurnAboutTheCentreLine) {
    GizmoDragInput in;
    in.mode = kGizmoRotate;
    in.axis = 2;
    in.centre = gp_Pnt(10, 5, 0);
    in.pressX = 100;
    in.pointX = 640;
    bool changed = false;
    const gp_Trsf t = GizmoDragTransform(in, changed);
    EXPECT_TRUE(changed);
    EXPECT_NEAR(gp_Pnt(10, 5, 7).Transformed(t).Distance(gp_Pnt(10, 5, 7)), 0.0,
                1e-9);  // on the line
    EXPECT_NEAR(gp_Pnt(12, 5, 0).Transformed(t).Distance(gp_Pnt(8, 5, 0)), 0.0, 1e-9);
}

// The factor follows 1 + dx / 200: +100 gives 1.5, and -190 gives 0.05, exactly the floor. -400
// would give -1, which mirrors the part, and is held at 0.05.
TEST(GizmoDrag, ScaleStopsAtFivePercent) {
    GizmoDragInput in;
    in.mode = kGizmoScale;
    in.axis = 0;
    in.centre = gp_Pnt(1, 1, 1);
    in.pressX = 300;
    bool changed = false;
    for (int dx : {-190, -400}) {
        in.pointX = 300 + dx;
        const gp_Trsf t = GizmoDragTransform(in, changed);
        EXPECT_NEAR(t.ScaleFactor(), 0.05, kTol) << dx;
        EXPECT_NEAR(gp_Pnt(1, 1, 1).Transformed(t).Distance(gp_Pnt(1, 1, 1)), 0.0, 1e-12);
    }
    in.pointX = 300 + 100;
    EXPECT_NEAR(GizmoDragTransform(in, changed).ScaleFactor(), 1.5, kTol);
    // With the pointer back on the press the factor is 1, and the call has to report no change
    // whatever the shared flag held before.
    in.pointX = 300;
    GizmoDragTransform(in, changed);
    EXPECT_FALSE(changed);
}

// Only the part of the displacement along the axis counts: (3, 4, 12) against Y gives 4, and the 3
// and the 12 are dropped.
TEST(GizmoDrag, MoveProjectsTheViewPlaneDisplacementOnTheAxis) {
    GizmoDragInput in;
    in.mode = kGizmoMove;
    in.axis = 1;
    in.pressPlane = gp_Pnt(0, 0, 0);
    in.pointPlane = gp_Pnt(3, 4, 12);
    bool changed = false;
    const gp_Trsf t = GizmoDragTransform(in, changed);
    EXPECT_TRUE(changed);
    const gp_XYZ v = t.TranslationPart();
    EXPECT_NEAR(v.X(), 0, kTol);
    EXPECT_NEAR(v.Y(), 4, kTol);
    EXPECT_NEAR(v.Z(), 0, kTol);

    in.pointPlane = gp_Pnt(5, 0, 0);  // across the axis: nothing moves
    GizmoDragTransform(in, changed);
    EXPECT_FALSE(changed);
    // This displacement has 9 along the axis, so it is the mode alone that keeps the flag false.
    in.mode = kGizmoNone;
    in.pointPlane = gp_Pnt(0, 9, 0);
    GizmoDragTransform(in, changed);
    EXPECT_FALSE(changed);
}

// A key going down picks its mode, and the gizmo hides only on the release of the key that belongs
// to the current mode. Hiding on W's release as well would make it vanish when the user presses E
// before letting go of W.
TEST(GizmoKeys, HoldReleaseAndSwitch) {
    struct Step {
        bool down;
        int key;
        bool changed;
        int32_t mode;
    };
    // W, E while W is held, W up (nothing), E up (hidden); a repeat; R; others.
    const Step steps[] = {
        {true, 'W', true, kGizmoMove},   {true, 'W', false, kGizmoMove},  // repeat
        {true, 'E', true, kGizmoRotate}, {false, 'W', false, kGizmoRotate},
        {false, 'E', true, kGizmoNone},  {true, 'R', true, kGizmoScale},
        {true, 'Q', false, kGizmoScale}, {false, 'Q', false, kGizmoScale},
        {false, 'R', true, kGizmoNone},  {false, 'R', false, kGizmoNone},
    };
    int32_t mode = kGizmoNone;
    int i = 0;
    for (const Step& s : steps) {
        const GizmoKeyChange c = s.down ? GizmoKeyDown(mode, s.key) : GizmoKeyUp(mode, s.key);
        EXPECT_EQ(c.changed, s.changed) << "step " << i;
        EXPECT_EQ(c.mode, s.mode) << "step " << i;
        // The mode returned feeds the next step, so the rows depend on their order.
        mode = c.mode;
        ++i;
    }
}

// move * start applies start first, so the part stands at 5 + 12.5 = 17.5 and the delta must have
// the start taken out again. The 3 along Y is ignored because the axis is X.
TEST(GizmoCommit, DeltaByMode) {
    gp_Trsf start;
    start.SetTranslation(gp_Vec(5, 0, 0));
    gp_Trsf move;
    move.SetTranslation(gp_Vec(12.5, 3, 0));
    EXPECT_NEAR(GizmoCommitDelta(kGizmoMove, 0, start, move * start), 12.5, kTol);

    // The angle comes back signed, so -150 is not reported as 210. The axis line misses the
    // origin, which gives the transform a translation part that must not disturb the angle.
    for (double degrees : {30.0, -150.0, 179.0}) {
        gp_Trsf turn;
        turn.SetRotation(gp_Ax1(gp_Pnt(1, 2, 3), gp_Dir(0, 1, 0)), degrees * kPi / 180);
        EXPECT_NEAR(GizmoCommitDelta(kGizmoRotate, 1, start, turn * start), degrees, 1e-9);
    }
    gp_Trsf scale;
    scale.SetScale(gp_Pnt(4, 4, 4), 0.25);
    EXPECT_NEAR(GizmoCommitDelta(kGizmoScale, 2, start, scale * start), 0.25, kTol);
}

// Numbers carry six decimals. Move leaves the pivot out of its record although a point is passed
// in, while Rotate and Scale write it.
TEST(GizmoCommit, RecordParameters) {
    EXPECT_EQ(GizmoRecordParams(kGizmoMove, 0, {4, 7, 9}, 12.5, gp_Pnt(1, 2, 3)),
              "{\"mode\":\"Move\",\"axis\":\"X\",\"nodes\":3,\"delta\":12.500000,\"ids\":[4,7,9]}");
    EXPECT_EQ(GizmoRecordParams(kGizmoRotate, 2, {4}, -90, gp_Pnt(1.5, -2, 0)),
              "{\"mode\":\"Rotate\",\"axis\":\"Z\",\"nodes\":1,\"delta\":-90.000000,\"ids\":[4],"
              "\"pivot\":[1.500000,-2.000000,0.000000]}");
    EXPECT_EQ(GizmoRecordParams(kGizmoScale, 1, {}, 2, gp_Pnt()),
              "{\"mode\":\"Scale\",\"axis\":\"Y\",\"nodes\":0,\"delta\":2.000000,\"ids\":[],"
              "\"pivot\":[0.000000,0.000000,0.000000]}");
}

// Parts 4, 7 and 9 dragged 12.5 mm along X: one undo step back to the
// press, one record, and the textured part's grid must be rebuilt.
TEST(GizmoCommit, CommitsOneUndoStepAndOneRecord) {
    auto doc = doctest::NewDoc();
    SceneModel& scene = *doc->Scene();
    // Setting nextId before each call gives the parts the ids the expected record names; the
    // asserts below stop the test if it did not.
    scene.nextId = 4;
    const int32_t a = scene.AddPartNode(doctest::Box(0, 0, 0, 1, 1, 1), L"a", SceneColour{});
    scene.nextId = 7;
    const int32_t b = scene.AddPartNode(doctest::Box(5, 0, 0, 1, 1, 1), L"b", SceneColour{});
    scene.nextId = 9;
    const int32_t c = scene.AddPartNode(doctest::Box(9, 0, 0, 1, 1, 1), L"c", SceneColour{});
    ASSERT_EQ(a, 4);
    ASSERT_EQ(b, 7);
    ASSERT_EQ(c, 9);
    scene.FindNode(b)->texture.texturePath = L"/pictures/logo.png";
    scene.FindNode(b)->texture.enabled = true;
    // A part that is already turned shows that undo brings back the rotation too, not just the
    // offset.
    gp_Trsf rotated;
    rotated.SetRotation(gp_Ax1(gp_Pnt(), gp_Dir(0, 0, 1)), 0.3);
    scene.FindNode(c)->transform = rotated;

    GizmoDrag drag;
    drag.mode = kGizmoMove;
    drag.axis = 0;
    drag.ids = {4, 7, 9};
    gp_Trsf t;
    t.SetTranslation(gp_Vec(12.5, 0, 0));
    for (int32_t id : drag.ids) {
        SceneNode& n = *scene.FindNode(id);
        // The start must be stored before the node is overwritten. Multiplying on the left moves
        // each part along the world's X, the turned one included.
        drag.startTrsf[id] = n.transform;
        n.transform = t * n.transform;  // where the drag left it
    }
    doctest::OpCapture ops;
    ASSERT_TRUE(CommitGizmoDrag(*doc, drag));
    viewtest::DrainPosts();
    const auto records = ops.Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].cat, "Gizmo");
    EXPECT_EQ(records[0].act, "Transform");
    EXPECT_EQ(records[0].params,
              "{\"mode\":\"Move\",\"axis\":\"X\",\"nodes\":3,\"delta\":12.500000,\"ids\":[4,7,9]}");
    EXPECT_TRUE(doc->IsModified());
    EXPECT_TRUE(scene.FindNode(b)->texture.gridDirty);
    EXPECT_FALSE(scene.FindNode(a)->texture.gridDirty);  // no picture, no grid

    doc->OnEditUndo();
    // The nodes are looked up through the document again, so nothing relies on references taken
    // before the undo. The fourth column of the matrix is the translation.
    for (int32_t id : drag.ids) {
        const gp_Trsf& now = doc->Scene()->FindNode(id)->transform;
        for (int r = 1; r <= 3; ++r)
            for (int k = 1; k <= 4; ++k)
                EXPECT_NEAR(now.Value(r, k), drag.startTrsf[id].Value(r, k), kTol) << id;
    }
    // A step for each part would still leave two here.
    EXPECT_FALSE(doc->CanUndo());
}

// The drag has a mode and an id, yet the commit has to return false without leaving a record or an
// undo step behind.
TEST(GizmoCommit, NothingWithoutAScene) {
    COrvoVuvezaDoc empty;
    GizmoDrag drag;
    drag.mode = kGizmoMove;
    drag.ids = {1};
    doctest::OpCapture ops;
    EXPECT_FALSE(CommitGizmoDrag(empty, drag));
    viewtest::DrainPosts();
    EXPECT_TRUE(ops.Records().empty());
    EXPECT_FALSE(empty.CanUndo());
}

}  // namespace
