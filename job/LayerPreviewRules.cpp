/*
 * Decides colours, thinning, presets, wheel steps and label places for the preview from the
 * arguments alone, keeping no state between calls. CurrentRegionState prepares the state that
 * RegionColour reads. PointThinningStep and ThinnedPointCount have to agree, so the count calls
 * the step. The geometry functions work on flat lists of X, Y, Z floats, so three floats make one
 * point.
 */
#include "job/LayerPreviewRules.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

PreviewColour RegionColour(int32_t index, const RegionColourState& state) {
    static constexpr PreviewColour kCycle[8] = {
        PreviewColour::Cyan,           PreviewColour::Green3, PreviewColour::Yellow,
        PreviewColour::Orange,         PreviewColour::Red,    PreviewColour::Violet,
        PreviewColour::CornflowerBlue, PreviewColour::Pink};
    const int64_t number = int64_t(index) + 1;
    // Tested first, so the white phase covers the done, current and pending colours; in the off
    // phase the region shows its normal colour.
    if (state.blinkNumber > 0 && number == state.blinkNumber && state.blinkOn)
        return PreviewColour::White;
    if (state.currentIndex < 0) return kCycle[((index % 8) + 8) % 8];
    // With region 4 current, currentIndex is 3: numbers 1 to 3 are done, 4 is current and 5 is
    // pending.
    if (number <= state.currentIndex) return PreviewColour::Green3;
    if (number == state.currentNumber) return PreviewColour::Yellow;
    return PreviewColour::Gray50;
}

RegionColourState CurrentRegionState(RegionColourState state, int32_t number, int32_t regionCount) {
    if (number <= 0) {
        state.currentIndex = -1;
        state.currentNumber = 0;
        return state;
    }
    state.currentIndex = number - 1;
    // Region 6 of 5 gives index 5 and number 0, so all five show as done and none as current.
    state.currentNumber = number > regionCount ? 0 : number;
    return state;
}

size_t PointThinningStep(size_t pointFloats) {
    return std::max<size_t>(1, pointFloats / 600000);
}

size_t ThinnedPointCount(size_t pointFloats) {
    const size_t n = pointFloats / 3;
    const size_t step = PointThinningStep(pointFloats);
    // Rounded up because the first point is drawn too: 1,800,003 floats are 600,001 points at step
    // 3, giving 200,001.
    return (n + step - 1) / step;
}

PreviewPreset PresetAt(int32_t index) {
    return static_cast<PreviewPreset>(((index % kPreviewPresetCount) + kPreviewPresetCount) %
                                      kPreviewPresetCount);
}

int32_t NextPresetIndex(int32_t index) {
    return (static_cast<int32_t>(PresetAt(index)) + 1) % kPreviewPresetCount;
}

int32_t WheelSteps(int32_t delta) {
    if (delta == 0) return 0;
    const int32_t steps = delta / 120;
    if (steps != 0) return steps;
    // A part of a notch still moves one step: 40 gives 1 and -40 gives -1, while 300 returned 2
    // above.
    return delta > 0 ? 1 : -1;
}

int32_t WheelSpinPosition(int32_t position, int32_t delta, int32_t minimum, int32_t maximum) {
    if (minimum > maximum) std::swap(minimum, maximum);
    const int64_t next = int64_t(position) + WheelSteps(delta);
    return static_cast<int32_t>(std::clamp<int64_t>(next, minimum, maximum));
}

double WheelZoomFactor(int32_t delta) {
    return delta > 0 ? 1.1 : 1.0 / 1.1;
}

int32_t PreviewDragThreshold(int32_t systemValue) {
    return systemValue > 0 ? systemValue : 8;
}

bool IsDragAway(int32_t pressX, int32_t pressY, int32_t x, int32_t y, int32_t thresholdX,
                int32_t thresholdY) {
    // Subtracted in 64 bits, so coordinates far apart cannot overflow; reaching the threshold on
    // one axis is enough.
    return std::abs(int64_t(x) - pressX) >= thresholdX ||
           std::abs(int64_t(y) - pressY) >= thresholdY;
}

bool RegionHasGeometry(const RegionGeometry& region) {
    return region.vertices.size() >= 3 || region.points.size() >= 3;
}

bool RegionLabelAnchor(const RegionGeometry& region, double& x, double& y, double& z) {
    x = y = z = 0;
    const std::vector<float>& list = region.vertices.size() >= 3 ? region.vertices : region.points;
    if (list.size() < 3) return false;
    float minX = std::numeric_limits<float>::max(), maxX = std::numeric_limits<float>::lowest();
    float minY = minX, maxY = maxX;
    for (size_t i = 0; i + 2 < list.size(); i += 3) {
        minX = std::min(minX, list[i]);
        maxX = std::max(maxX, list[i]);
        minY = std::min(minY, list[i + 1]);
        maxY = std::max(maxY, list[i + 1]);
    }
    // Middle of the extent, not the mean: X values 0, 1 and 10 give 5.
    x = (double(minX) + maxX) / 2;
    y = (double(minY) + maxY) / 2;
    z = list[2];
    return true;
}

PreviewTotals SlotGeometryTotals(const std::vector<RegionGeometry>& regions) {
    PreviewTotals t;
    for (const RegionGeometry& r : regions) {
        t.vertices += int64_t(r.vertices.size() / 3);
        t.points += int64_t(r.points.size() / 3);
        if (RegionHasGeometry(r)) ++t.filledRegions;
    }
    return t;
}
