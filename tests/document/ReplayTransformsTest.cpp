// Replayed transform-dialog edits and gizmo steps.
#include "document/ReplayTransforms.h"

#include <gtest/gtest.h>

#include <gp_Vec.hxx>

#include <cmath>
#include <optional>

#include "tests/document/DocTestSupport.h"

using namespace doctest;

namespace {

constexpr double kTol = 1e-9;

// One gizmo step and its outcome. A refused row gives (10, 0, 0) as its origin, because a refusal
// has to leave the placement as it was.
struct GizmoCase {
    const char* name;
    const char* mode;
    const char* axis;
    double delta;
    bool accepted;
    gp_Pnt origin;  // where the node's origin, first at (10, 0, 0), ends up
    // Left empty, the step turns or scales about the world origin, so RotateZ carries (10, 0, 0)
    // to (0, 10, 0). With the pivot at (10, 0, 0) the same turn leaves the point in place.
    std::optional<gp_Pnt> pivot = std::nullopt;
};

class GizmoTest : public ::testing::TestWithParam<GizmoCase> {};

// The part starts away from the world origin, so a step composed about the wrong centre shows in
// where its own origin lands. ScaleAboutPivot, for example, scales (10, 0, 0) by 2 about (11, 1,
// 0): the offset (-1, -1, 0) doubles to (-2, -2, 0), which gives (9, -1, 0).
TEST_P(GizmoTest, ComposesOntoThePlacement) {
    const GizmoCase& c = GetParam();
    auto doc = NewDoc();
    const int32_t id = doc->Scene()->AddPartNode(Box(0, 0, 0, 1, 1, 1), L"A", SceneColour{});
    gp_Trsf start;
    start.SetTranslation(gp_Vec(10, 0, 0));
    // Set directly on the node, which pushes no undo step, so CanUndo below answers for the gizmo
    // call alone.
    doc->Scene()->FindNode(id)->transform = start;

    // Id 404 names no node; its presence in the list must not turn an accepted step into a
    // refusal.
    EXPECT_EQ(GizmoApplyTransform(*doc, {id, 404}, c.mode, c.axis, c.delta, c.pivot), c.accepted);
    EXPECT_EQ(doc->CanUndo(), c.accepted);
    const gp_Pnt o = gp_Pnt(0, 0, 0).Transformed(doc->Scene()->FindNode(id)->transform);
    EXPECT_NEAR(o.Distance(c.origin), 0.0, kTol) << o.X() << " " << o.Y() << " " << o.Z();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GizmoTest,
    ::testing::Values(
        GizmoCase{"MoveY", "Move", "Y", 3, true, gp_Pnt(10, 3, 0)},
        GizmoCase{"RotateZ", "Rotate", "Z", 90, true, gp_Pnt(0, 10, 0)},  // about the origin
        GizmoCase{"ScaleAnyAxis", "Scale", "whatever", 2, true, gp_Pnt(20, 0, 0)},
        GizmoCase{"LowerCaseMode", "move", "Y", 3, false, gp_Pnt(10, 0, 0)},  // case matters
        GizmoCase{"LowerCaseAxis", "Move", "x", 3, false, gp_Pnt(10, 0, 0)},
        GizmoCase{"UnknownAxis", "Rotate", "W", 3, false, gp_Pnt(10, 0, 0)},
        GizmoCase{"ScaleZero", "Scale", "X", 0, false, gp_Pnt(10, 0, 0)},
        GizmoCase{"ScaleNegative", "Scale", "X", -1, false, gp_Pnt(10, 0, 0)},
        GizmoCase{"NullAxis", "Move", nullptr, 3, false, gp_Pnt(10, 0, 0)},
        // Records that carry the gizmo centre turn and scale about it.
        GizmoCase{"RotateAboutPivot", "Rotate", "Z", 90, true, gp_Pnt(10, 0, 0), gp_Pnt(10, 0, 0)},
        GizmoCase{"ScaleAboutPivot", "Scale", "X", 2, true, gp_Pnt(9, -1, 0), gp_Pnt(11, 1, 0)},
        GizmoCase{"MoveIgnoresPivot", "Move", "X", 2, true, gp_Pnt(12, 0, 0), gp_Pnt(5, 5, 5)},
        GizmoCase{"PivotNotANumber", "Rotate", "Z", 90, false, gp_Pnt(10, 0, 0),
                  gp_Pnt(std::nan(""), 0, 0)},
        // A step that would carry the part beyond the scene limit.
        GizmoCase{"MoveBeyondTheLimit", "Move", "X", 1e308, false, gp_Pnt(10, 0, 0)},
        GizmoCase{"ScaleBeyondTheLimit", "Scale", "X", 1e9, false, gp_Pnt(10, 0, 0)}),
    [](const ::testing::TestParamInfo<GizmoCase>& info) { return std::string(info.param.name); });

// The origin moves to (10, 0, 0) first and then turns 90 degrees to (0, 10, 0). The other order
// would leave it at (10, 0, 0).
TEST(ModelApplyTransform, TranslatesBeforeRotatingAboutWorldZ) {
    auto doc = NewDoc();
    const int32_t id = doc->Scene()->AddPartNode(Box(0, 0, 0, 1, 1, 1), L"A", SceneColour{});
    ASSERT_TRUE(ModelApplyTransform(*doc, {id}, 10, 0, 0, 0, 0, 90, 1));
    const gp_Pnt o = gp_Pnt(0, 0, 0).Transformed(doc->Scene()->FindNode(id)->transform);
    EXPECT_NEAR(o.X(), 0.0, kTol);
    EXPECT_NEAR(o.Y(), 10.0, kTol);
    EXPECT_NEAR(o.Z(), 0.0, kTol);
    EXPECT_TRUE(doc->IsModified());
}

TEST(ModelApplyTransform, ZeroScaleCountsAsOneAndStillPushesUndo) {
    auto doc = NewDoc();
    const int32_t id = doc->Scene()->AddPartNode(Box(0, 0, 0, 1, 1, 1), L"A", SceneColour{});
    // A scale of 0 taken literally would collapse the part to a point; (1, 2, 3) staying put below
    // shows that the factor was read as 1.
    EXPECT_TRUE(ModelApplyTransform(*doc, {id, 77}, 0, 0, 0, 0, 0, 0, 0));
    EXPECT_TRUE(doc->CanUndo());
    const gp_Pnt p = gp_Pnt(1, 2, 3).Transformed(doc->Scene()->FindNode(id)->transform);
    EXPECT_NEAR(p.Distance(gp_Pnt(1, 2, 3)), 0.0, kTol);
    EXPECT_TRUE(ModelApplyTransform(*doc, {77}, 1, 0, 0, 0, 0, 0, 1));  // no such node: still true

    EXPECT_FALSE(ModelApplyTransform(*doc, {}, 1, 0, 0, 0, 0, 0, 1));
    COrvoVuvezaDoc empty;
    EXPECT_FALSE(ModelApplyTransform(empty, {1}, 1, 0, 0, 0, 0, 0, 1));
    EXPECT_FALSE(GizmoApplyTransform(empty, {1}, "Move", "X", 1));
    EXPECT_FALSE(empty.CanUndo());
}

// A replayed transform that would carry a part beyond the scene limit fails
// and changes nothing, for every part listed; no undo step either.
TEST(ModelApplyTransform, ResultsBeyondTheSceneLimitAreRefused) {
    auto doc = NewDoc();
    SceneModel& scene = *doc->Scene();
    const int32_t near = scene.AddPartNode(Box(0, 0, 0, 50, 50, 50), L"A", SceneColour{});
    const int32_t far = scene.AddPartNode(Box(90000, 0, 0, 50, 50, 50), L"B", SceneColour{});
    // The far box spans X 90000 to 90050. Moved by 9900 it ends at 99950 and is accepted; moved by
    // 9990 it ends at 100040 and is refused, although the near box would end at only 10040. The
    // accepted row has to come last, because the refused rows expect the near part to be still
    // unmoved.
    const struct {
        const char* what;
        double tx, sc;
        bool accepted;
    } cases[] = {
        {"translation 1e308", 1e308, 1, false},
        {"scale 1e308", 0, 1e308, false},
        {"the far part leaves the limit", 9990, 1, false},
        {"both stay within", 9900, 1, true},
    };
    for (const auto& c : cases) {
        // Clears what earlier rows may have left, so that CanUndo speaks for this row alone.
        doc->ClearUndoHistory();
        const gp_Trsf before = scene.FindNode(far)->transform;
        EXPECT_EQ(ModelApplyTransform(*doc, {near, far}, c.tx, 0, 0, 0, 0, 0, c.sc), c.accepted)
            << c.what;
        EXPECT_EQ(doc->CanUndo(), c.accepted) << c.what;
        if (!c.accepted) {
            EXPECT_NEAR(scene.FindNode(far)->transform.TranslationPart().X(),
                        before.TranslationPart().X(), kTol)
                << c.what;
            // The near part is first in the list, so a call that checked and moved part by part
            // would already have shifted it by the time the far one is refused.
            EXPECT_EQ(scene.FindNode(near)->transform.Form(), gp_Identity) << c.what;
        }
    }
}

}  // namespace
