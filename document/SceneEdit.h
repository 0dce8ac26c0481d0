#pragma once
// The scene clipboard and the deep shape copy behind it. The tree edits
// themselves (delete, group, ungroup, paste) are SceneModel members,
// implemented in SceneEdit.cpp. Model only: undo, views and messages belong
// to the document commands.
#include <TopoDS_Shape.hxx>

#include <cstdint>
#include <vector>

#include "document/SceneModel.h"

// One copied subtree: the node (id, parentId -1, not selected, no child ids)
// and its copied children in order.
struct ClipboardNode {
    SceneNode node;
    std::vector<ClipboardNode> children;

    ClipboardNode() = default;
    ClipboardNode(const ClipboardNode&) = default;
    ClipboardNode(ClipboardNode&&) noexcept = default;
    ClipboardNode& operator=(const ClipboardNode&) = default;
    ClipboardNode& operator=(ClipboardNode&&) noexcept = default;
    // Releases the subtree level by level, not one call per level.
    ~ClipboardNode();
};

// The process-wide scene clipboard, shared by all documents, empty at start.
// Its geometry is its own (deep copies), so it outlives edits and closes of
// the document it came from. UI thread only.
std::vector<ClipboardNode>& SceneClipboard();

// An independent copy of the shape (geometry and triangulations copied). A
// null shape comes back as it is; a copy the kernel refuses gives the shape
// itself (shapes are never modified in place, so sharing is safe).
TopoDS_Shape CopyShapeDeep(const TopoDS_Shape& shape);

// The clipboard form of the subtree below `id`; a node with initial values
// when the id names nothing.
ClipboardNode BuildClipboardNode(const SceneModel& scene, int32_t id);

// Replaces the clipboard with the selected top-level subtrees. False, and
// the clipboard kept, when nothing is selected.
bool CopySelectionToClipboard(const SceneModel& scene);
