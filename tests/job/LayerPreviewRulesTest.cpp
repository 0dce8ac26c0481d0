/*
 * Checks the layer preview's rules as plain functions, without opening a window. Region colours
 * are tested in two steps: CurrentRegionState turns a region number into state, and RegionColour
 * reads that state for each index. The other tests cover point thinning, the view presets, wheel
 * and drag input, and label anchors with their totals. Most expectations sit in tables whose rows
 * include the values on either side of a limit.
 */
#include <gtest/gtest.h>

#include <vector>

#include "job/LayerPreviewRules.h"

namespace {

using C = PreviewColour;

// Indices passed to RegionColour start at 0, while current and blink numbers in the tables start
// at 1. Blink number 2 therefore whitens the second colour in the returned list.
std::vector<C> ColoursOf(int32_t regions, const RegionColourState& state) {
    std::vector<C> out;
    for (int32_t i = 0; i < regions; ++i) out.push_back(RegionColour(i, state));
    return out;
}

// Vertices and points are flat x, y, z triples, and counts gives the number of vertices in each
// polyline: nine floats with a count of 3 make one polyline.
RegionGeometry Region(std::vector<float> vertices, std::vector<int32_t> counts,
                      std::vector<float> points) {
    RegionGeometry r;
    r.vertices = std::move(vertices);
    r.counts = std::move(counts);
    r.points = std::move(points);
    return r;
}

}  // namespace

TEST(LayerPreviewRules, RegionColours) {
    struct Case {
        const char* name;
        int32_t regions;
        int32_t current;  // applied through CurrentRegionState; 0 none
        int32_t blink;
        bool blinkOn;
        std::vector<C> colours;
    };
    const std::vector<Case> cases = {
        {"no current region: the cycle of eight repeats (1 and 9 share)",
         10,
         0,
         0,
         false,
         {C::Cyan, C::Green3, C::Yellow, C::Orange, C::Red, C::Violet, C::CornflowerBlue, C::Pink,
          C::Cyan, C::Green3}},
        {"current 3 of 5: done, current, pending",
         5,
         3,
         0,
         false,
         {C::Green3, C::Green3, C::Yellow, C::Gray50, C::Gray50}},
        {"current 1 of 3: nothing done yet", 3, 1, 0, false, {C::Yellow, C::Gray50, C::Gray50}},
        {"beyond the last region (6 of 5): all done",
         5,
         6,
         0,
         false,
         {C::Green3, C::Green3, C::Green3, C::Green3, C::Green3}},
        {"blink on: region 2 white whatever its state",
         5,
         3,
         2,
         true,
         {C::Green3, C::White, C::Yellow, C::Gray50, C::Gray50}},
        {"blink off: region 2 in its state colour",
         5,
         3,
         2,
         false,
         {C::Green3, C::Green3, C::Yellow, C::Gray50, C::Gray50}},
        {"blink over the cycle colours", 3, 0, 3, true, {C::Cyan, C::Green3, C::White}},
        {"blink number 0 never blinks", 2, 0, 0, true, {C::Cyan, C::Green3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RegionColourState state;
        state.blinkNumber = c.blink;
        state.blinkOn = c.blinkOn;
        // Current 3 of 5 becomes index 2, so indices 0 and 1 are done, 2 is current, and 3 and 4
        // are pending. The blink fields are set beforehand because this call has to carry them
        // through.
        state = CurrentRegionState(state, c.current, c.regions);
        EXPECT_EQ(ColoursOf(c.regions, state), c.colours);
        EXPECT_EQ(state.blinkNumber, c.blink) << "the blink survives a change of current region";
    }
}

TEST(LayerPreviewRules, CurrentRegionStateFields) {
    const RegionColourState three = CurrentRegionState({}, 3, 5);
    EXPECT_EQ(three.currentIndex, 2);
    EXPECT_EQ(three.currentNumber, 3);
    // Starting from a state that already has a current region shows that old fields are replaced.
    // Number 6 of 5 gives index 5, one past the end, which makes every region done.
    const RegionColourState past = CurrentRegionState(three, 6, 5);
    EXPECT_EQ(past.currentIndex, 5);
    EXPECT_EQ(past.currentNumber, 0);
    // Both this state and the one past the end have number 0. Only the index tells them apart: -1
    // means no current region and selects the cycle colours.
    const RegionColourState none = CurrentRegionState(three, 0, 5);
    EXPECT_EQ(none.currentIndex, -1);
    EXPECT_EQ(none.currentNumber, 0);
}

// The rows fit a step of points / 200,000 rounded down, but at least 1. For 1,199,999 points that
// gives 5, and 1,199,999 / 5 rounds up to 240,000 drawn.
TEST(LayerPreviewRules, PointThinning) {
    struct Case {
        size_t points;
        size_t step;
        size_t drawn;
    };
    const std::vector<Case> cases = {
        {0, 1, 0},
        {1, 1, 1},
        {199'999, 1, 199'999},
        {399'999, 1, 399'999},  // 1,199,997 floats: still every point
        {400'000, 2, 200'000},  // 1,200,000 floats: every second
        {400'001, 2, 200'001},  // the last odd point rounds up
        {1'000'000, 5, 200'000},
        {1'199'999, 5, 240'000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.points);
        // Both functions take the length of the float array, not the number of points, hence the
        // factor of three.
        EXPECT_EQ(PointThinningStep(c.points * 3), c.step);
        EXPECT_EQ(ThinnedPointCount(c.points * 3), c.drawn);
        // Never more than about 400,000, whatever the region holds.
        EXPECT_LE(ThinnedPointCount(c.points * 3), 400'000u);
    }
}

TEST(LayerPreviewRules, PresetCycle) {
    // A right click applies the preset at the index and moves on:
    // axonometric, top, +X side, axonometric, ...
    int32_t index = 0;
    std::vector<PreviewPreset> applied;
    // Three presets need a fourth turn to show that the index wraps back to the first.
    for (int i = 0; i < 4; ++i) {
        applied.push_back(PresetAt(index));
        index = NextPresetIndex(index);
    }
    EXPECT_EQ(applied,
              (std::vector<PreviewPreset>{PreviewPreset::Axonometric, PreviewPreset::Top,
                                          PreviewPreset::SideX, PreviewPreset::Axonometric}));
    // Indices outside 0 to 2 wrap around in both directions: -1 lands on the last preset, and 7
    // counts as 1, so its successor is 2.
    EXPECT_EQ(PresetAt(-1), PreviewPreset::SideX);
    EXPECT_EQ(NextPresetIndex(7), 2);
}

// A notch is 120 units. The delta is divided by that, but any nonzero turn moves at least one step
// in its direction, and the result is clamped to the range. In the reversed row, 480 is four
// steps, so 5 becomes 9 within 1 to 10.
TEST(LayerPreviewRules, WheelOverSpins) {
    struct Case {
        const char* name;
        int32_t position, delta, minimum, maximum, expected;
    };
    const std::vector<Case> cases = {
        {"one notch forward", 3, 120, 1, 10, 4},
        {"one notch back", 3, -120, 1, 10, 2},
        {"two notches at once", 3, 240, 1, 10, 5},
        {"a fine wheel's small step still moves one", 3, 30, 1, 10, 4},
        {"a fine wheel's small step back", 3, -1, 1, 10, 2},
        {"at the top it stays", 10, 120, 1, 10, 10},
        {"at the bottom it stays", 1, -360, 1, 10, 1},
        {"no turn, no step", 5, 0, 1, 10, 5},
        {"a reversed range is still a range", 5, 480, 10, 1, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(WheelSpinPosition(c.position, c.delta, c.minimum, c.maximum), c.expected);
    }
    EXPECT_DOUBLE_EQ(WheelZoomFactor(120), 1.1);
    // Zooming back uses the reciprocal rather than 0.9, so one notch in and one notch out restore
    // the scale.
    EXPECT_DOUBLE_EQ(WheelZoomFactor(-120), 1.0 / 1.1);
}

TEST(LayerPreviewRules, DragDistance) {
    EXPECT_EQ(PreviewDragThreshold(-1), 8) << "GTK does not know it";
    EXPECT_EQ(PreviewDragThreshold(0), 8);
    EXPECT_EQ(PreviewDragThreshold(4), 4);
    // Each axis is compared with its own threshold: offsets of 3 and 4 stay below 4 and 5,
    // although the straight-line distance is 5. Reaching a threshold on one axis is enough, as the
    // next two checks show.
    EXPECT_FALSE(IsDragAway(100, 100, 103, 96, 4, 5));
    EXPECT_TRUE(IsDragAway(100, 100, 104, 100, 4, 5));
    EXPECT_TRUE(IsDragAway(100, 100, 100, 95, 4, 5));
}

TEST(LayerPreviewRules, LabelAnchorsAndTotals) {
    const std::vector<RegionGeometry> regions = {
        // Polylines: the middle of their box, at the first vertex's Z.
        Region({0, 0, 2, 10, 4, 2, -2, 8, 3}, {3}, {50, 50, 9}),
        // Points only.
        Region({}, {}, {1, 1, 5, 3, 7, 6}),
        // Empty: no label.
        Region({}, {}, {}),
    };
    double x, y, z;
    ASSERT_TRUE(RegionLabelAnchor(regions[0], x, y, z));
    // The box spans -2 to 10 in x and 0 to 8 in y, so its middle is (4, 4). The far point at (50,
    // 50, 9) has no effect because polylines take precedence.
    EXPECT_DOUBLE_EQ(x, 4.0);
    EXPECT_DOUBLE_EQ(y, 4.0);
    EXPECT_DOUBLE_EQ(z, 2.0);
    ASSERT_TRUE(RegionLabelAnchor(regions[1], x, y, z));
    EXPECT_DOUBLE_EQ(x, 2.0);
    EXPECT_DOUBLE_EQ(y, 4.0);
    EXPECT_DOUBLE_EQ(z, 5.0);
    EXPECT_FALSE(RegionLabelAnchor(regions[2], x, y, z));
    // The variables still held 2, 4 and 5 from the previous region, so a zero sum shows that a
    // refused anchor clears its outputs.
    EXPECT_EQ(x + y + z, 0.0);

    const PreviewTotals totals = SlotGeometryTotals(regions);
    // Totals count triples, not floats: nine vertex floats make 3 vertices, and the points add up
    // as 1 + 2. The empty region is left out of filledRegions.
    EXPECT_EQ(totals.vertices, 3);
    EXPECT_EQ(totals.points, 3);
    EXPECT_EQ(totals.filledRegions, 2);
}
