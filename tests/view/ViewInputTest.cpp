/*
 * Checks how mouse input in the 3D view becomes a new selection, a new view direction or a context
 * menu, with no window or viewer involved. The click tests build two boxes in a scene held in
 * memory, set their selected flags, call ApplyClickSelection and read the flags back. The
 * remaining tests pass plain values to small decision functions, so the cycle index and the
 * threshold are handed in by the caller.
 */
#include "view/ViewInput.h"

#include <gtest/gtest.h>

#include <ostream>

#include "tests/document/DocTestSupport.h"

namespace {

struct ClickCase {
    const char* name;
    bool ctrl;
    bool hit;  // the click lands on part b
    bool aBefore, bBefore;
    bool aAfter, bAfter;
};
// Test names show the case's name, not its bytes.
inline void PrintTo(const ClickCase& c, std::ostream* os) {
    *os << c.name;
}

class ClickSelection : public ::testing::TestWithParam<ClickCase> {};

TEST_P(ClickSelection, SelectsTogglesOrClears) {
    const ClickCase& c = GetParam();
    auto doc = doctest::NewDoc();
    SceneModel& scene = *doc->Scene();
    const int32_t a = scene.AddPartNode(doctest::Box(0, 0, 0, 1, 1, 1), L"a", SceneColour{});
    const int32_t b = scene.AddPartNode(doctest::Box(2, 0, 0, 1, 1, 1), L"b", SceneColour{});
    scene.FindNode(a)->selected = c.aBefore;
    scene.FindNode(b)->selected = c.bBefore;
    // A click on empty space is passed as id -1. In CtrlHitToggles both parts start selected and
    // the click hits b, so b is switched off while a keeps its flag.
    ApplyClickSelection(scene, c.hit ? b : -1, c.ctrl);
    EXPECT_EQ(scene.FindNode(a)->selected, c.aAfter);
    EXPECT_EQ(scene.FindNode(b)->selected, c.bAfter);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ClickSelection,
    ::testing::Values(ClickCase{"HitSelectsAlone", false, true, true, false, false, true},
                      ClickCase{"HitKeepsSelected", false, true, false, true, false, true},
                      ClickCase{"CtrlHitAdds", true, true, true, false, true, true},
                      ClickCase{"CtrlHitToggles", true, true, true, true, true, false},
                      ClickCase{"EmptyClears", false, false, true, true, false, false},
                      ClickCase{"CtrlEmptyKeeps", true, false, true, true, true, true}),
    [](const ::testing::TestParamInfo<ClickCase>& info) { return std::string(info.param.name); });

// The return value tells whether the selection changed: the first call clears a and gives true,
// the second finds nothing left to clear and gives false.
TEST(ClickSelection, UnknownIdCountsAsEmptySpace) {
    auto doc = doctest::NewDoc();
    SceneModel& scene = *doc->Scene();
    const int32_t a = scene.AddPartNode(doctest::Box(0, 0, 0, 1, 1, 1), L"a", SceneColour{});
    scene.FindNode(a)->selected = true;
    EXPECT_TRUE(ApplyClickSelection(scene, 999, false));
    EXPECT_FALSE(scene.FindNode(a)->selected);
    EXPECT_FALSE(ApplyClickSelection(scene, 999, false));
}

TEST(ViewCycle, IsometricTopRightAndAgain) {
    int32_t i = 0;
    // The last entry repeats the first to cover the wrap: after four steps from 0 the index is 1,
    // not 4.
    const V3d_TypeOfOrientation expected[] = {V3d_XposYnegZpos, V3d_Zpos, V3d_Xpos,
                                              V3d_XposYnegZpos};
    for (V3d_TypeOfOrientation o : expected) {
        EXPECT_EQ(ViewCycleOrientation(i), o);
        i = NextViewCycle(i);
    }
    EXPECT_EQ(i, 1);
}

TEST(RightRelease, OnlyAStillClickOnAReadyViewCyclesTheView) {
    EXPECT_EQ(DecideRightRelease(true, true, false, true), RightRelease::CycleView);
    // The ContextMenu rows differ from the CycleView row in one argument apiece, so one failed
    // condition is enough to bring up the menu.
    EXPECT_EQ(DecideRightRelease(true, true, true, true), RightRelease::ContextMenu);  // moved
    EXPECT_EQ(DecideRightRelease(false, true, false, true), RightRelease::ContextMenu);
    EXPECT_EQ(DecideRightRelease(true, false, false, true), RightRelease::ContextMenu);
    EXPECT_EQ(DecideRightRelease(true, true, false, false), RightRelease::ContextMenu);
}

TEST(DragThreshold, SystemValueOrAFallback) {
    EXPECT_EQ(DragThreshold(8), 8);
    EXPECT_EQ(DragThreshold(-1), 4);
    EXPECT_EQ(DragThreshold(0), 4);
}

}  // namespace
