#include "document/UndoStore.h"

#include <utility>

void UndoStore::Append(std::deque<SceneModel>& queue, SceneModel snapshot) {
    queue.push_back(std::move(snapshot));
    while (queue.size() > kLimit) queue.pop_front();
}

void UndoStore::Clear() {
    undo.clear();
    redo.clear();
}

SceneModel MakeUndoSnapshot(const SceneModel& scene) {
    // Node by node, so at most one depth grid is copied (and dropped) at a
    // time: copying the whole scene first would briefly double every grid.
    SceneModel copy;
    copy.nodes.reserve(scene.nodes.size());
    for (const SceneNode& node : scene.nodes) {
        SceneNode c = node;
        c.depthGrid = DepthGrid();
        if (c.texture.enabled && !c.texture.texturePath.empty()) c.texture.gridDirty = true;
        copy.nodes.push_back(std::move(c));
    }
    copy.rootIds = scene.rootIds;
    copy.nextId = scene.nextId;
    copy.idIndex = scene.idIndex;
    copy.recipes = scene.recipes;
    copy.lastImportPath = scene.lastImportPath;
    copy.analysisMode = scene.analysisMode;
    copy.revision = scene.revision;
    return copy;
}
