#pragma once
// The decisions of the view's mouse handlers that need no viewer: what a
// click does to the selection, the right-click cycle of standard views and
// what a right-button release means.
#include <V3d_TypeOfOrientation.hxx>

#include <cstdint>

class SceneModel;

// A left click: without Ctrl every node is deselected first; a picked node
// (an id of the scene, -1 for empty space) is then selected, or with Ctrl
// toggled. Ctrl on empty space changes nothing. True when a flag changed.
bool ApplyClickSelection(SceneModel& scene, int32_t pickedId, bool ctrl);

// The right-click cycle: isometric, top, right, then again.
inline constexpr int kViewCycleLength = 3;
V3d_TypeOfOrientation ViewCycleOrientation(int32_t index);
int32_t NextViewCycle(int32_t index);

// A right-button release: the next standard view when the view is ready
// and the pointer did not move while the button was down; the context menu
// otherwise.
enum class RightRelease { CycleView, ContextMenu };
RightRelease DecideRightRelease(bool ready, bool hasController, bool moved, bool hasView);

// The pixel distance that makes a left press a drag instead of a click:
// the system's value, or 4 px when the system gives none.
int DragThreshold(int systemValue);
