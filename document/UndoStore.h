#pragma once
// Whole-scene undo: each edit stores a copy of the scene as it was before,
// undo and redo exchange the whole scene with a stored copy. Copies share the
// OCCT geometry (nobody modifies a shape in place) and leave out the texture
// depth grids, the largest per-node data; a restored textured node is marked
// for its grid to be rebuilt when it is next shown or analysed.
#include <cstddef>
#include <deque>

#include "document/SceneModel.h"

class UndoStore {
public:
    static constexpr size_t kLimit = 20;  // snapshots kept each way

    std::deque<SceneModel> undo;  // newest at the back
    std::deque<SceneModel> redo;  // newest at the back

    // Appends to a queue and drops its oldest snapshot beyond kLimit.
    static void Append(std::deque<SceneModel>& queue, SceneModel snapshot);
    void Clear();
};

// A copy of the scene in which every depth grid is empty and every node with
// an enabled texture that names a picture has gridDirty set.
SceneModel MakeUndoSnapshot(const SceneModel& scene);
