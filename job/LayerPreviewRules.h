#pragma once
// The decisions of the run dialog's 3D preview that need no viewer: the
// colour of each region, how many points of a region are drawn, the view
// preset cycle, the wheel's spin steps, the drag distance and the label
// anchors. The viewer side (job/ui) only applies them.
#if defined(wxVERSION_NUMBER) && defined(ORVO_CORE_BUILD)
#error "job is a core library: no wx here"
#endif

#include <cstddef>
#include <cstdint>
#include <vector>

#include "job/PreviewLoader.h"

// The colours of the preview; the viewer maps them to OCCT's named colours.
enum class PreviewColour : int32_t {
    Cyan,
    Green3,  // done regions
    Yellow,  // the current region
    Orange,
    Red,
    Violet,
    CornflowerBlue,
    Pink,
    Gray50,  // pending regions
    White,   // the blink and the region labels
    Gray15,  // the background
};

// The region state the display draws.
struct RegionColourState {
    int32_t currentIndex = -1;  // 0-based current region; regions before it are done; -1 no state
    int32_t currentNumber = 0;  // 1-based current region; 0 none
    int32_t blinkNumber = 0;    // 1-based region taking part in the blink; 0 none
    bool blinkOn = false;       // blink phase
};

// Colour of region `index` (0-based): the blink colour while it blinks, the
// cycle of eight without a current region, else done / current / pending.
PreviewColour RegionColour(int32_t index, const RegionColourState& state);

// The state for a current region `number` among `regionCount` regions, the
// blink kept: index number - 1, number (0 when beyond the count).
RegionColourState CurrentRegionState(RegionColourState state, int32_t number, int32_t regionCount);

// Points drawn of a region with `pointFloats` floats (three per point): every
// step-th point from the first, step = max(1, floats / 600,000), so a region
// draws at most about 200,000 to 400,000 points.
size_t PointThinningStep(size_t pointFloats);
size_t ThinnedPointCount(size_t pointFloats);

// The right click's view presets, in cycle order.
enum class PreviewPreset : int32_t {
    Axonometric,  // Z up, seen from +X, -Y, +Z
    Top,          // from +Z
    SideX,        // from +X
};
constexpr int32_t kPreviewPresetCount = 3;
PreviewPreset PresetAt(int32_t index);  // index taken modulo 3
int32_t NextPresetIndex(int32_t index);

// Wheel over a spin pair: the steps of one wheel event (delta / 120, at
// least one notch either way; 0 for 0) and the clamped new position.
int32_t WheelSteps(int32_t delta);
int32_t WheelSpinPosition(int32_t position, int32_t delta, int32_t minimum, int32_t maximum);

// The zoom factor of one wheel event: 1.1 forward, 1 / 1.1 back.
double WheelZoomFactor(int32_t delta);

// The drag distance in pixels from the system's value (-1 when the system
// does not know it: 8 then).
int32_t PreviewDragThreshold(int32_t systemValue);
// A right-button press at (pressX, pressY) became a drag at (x, y).
bool IsDragAway(int32_t pressX, int32_t pressY, int32_t x, int32_t y, int32_t thresholdX,
                int32_t thresholdY);

// Regions are labelled only while at most this many have geometry.
constexpr int32_t kMaxLabelledRegions = 500;

// Where a region's number stands: the middle of its polyline vertices in X
// and Y (of its points when it has no vertices), at the first vertex's Z;
// all 0 for an empty region. False for an empty region.
bool RegionLabelAnchor(const RegionGeometry& region, double& x, double& y, double& z);
bool RegionHasGeometry(const RegionGeometry& region);

// Totals of a slot for the status line.
struct PreviewTotals {
    int64_t vertices = 0;       // polyline vertices
    int64_t points = 0;         // points
    int32_t filledRegions = 0;  // regions with vertices or points
};
PreviewTotals SlotGeometryTotals(const std::vector<RegionGeometry>& regions);
