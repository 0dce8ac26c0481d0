/*
 * Decisions on plain values: the one state touched is the selected flags of the scene passed in,
 * and acting on each result is left to the caller.
 */
#include "view/ViewInput.h"

#include "document/SceneModel.h"

bool ApplyClickSelection(SceneModel& scene, int32_t pickedId, bool ctrl) {
    bool changed = false;
    if (!ctrl) {
        for (SceneNode& node : scene.nodes) {
            changed = changed || node.selected;
            node.selected = false;
        }
    }
    if (SceneNode* node = pickedId >= 0 ? scene.FindNode(pickedId) : nullptr) {
        // A plain click on the only selected node still returns true, because the loop above has
        // already cleared its flag.
        const bool now = ctrl ? !node->selected : true;
        changed = changed || now != node->selected;
        node->selected = now;
    }
    return changed;
}

V3d_TypeOfOrientation ViewCycleOrientation(int32_t index) {
    // The second modulo folds negative indices into 0..2: -1 gives -1, then 2, so V3d_Xpos.
    switch (((index % kViewCycleLength) + kViewCycleLength) % kViewCycleLength) {
        case 1:
            return V3d_Zpos;
        case 2:
            return V3d_Xpos;
        default:
            return V3d_XposYnegZpos;
    }
}

int32_t NextViewCycle(int32_t index) {
    return (index + 1) % kViewCycleLength;
}

RightRelease DecideRightRelease(bool ready, bool hasController, bool moved, bool hasView) {
    return ready && hasController && !moved && hasView ? RightRelease::CycleView
                                                       : RightRelease::ContextMenu;
}

int DragThreshold(int systemValue) {
    return systemValue > 0 ? systemValue : 4;
}
