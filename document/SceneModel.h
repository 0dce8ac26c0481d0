#pragma once
// The scene of one document: a flat table of nodes (parts and groups), a tree
// over them expressed by ids, the document's recipes and a change stamp.
// Edited on the UI thread only; no locks.
//
// Invariants kept by every operation on the tree:
//  - every id in rootIds and in any children list names an existing node, and
//    every node is listed exactly once (in rootIds with parentId -1, or in the
//    children of its parent);
//  - ids are unique and never reused until Clear(); nextId is greater than
//    every id in the scene;
//  - idIndex maps every node's id to its position in `nodes` (code that
//    removes nodes calls RebuildIdIndex()).
//
// Change stamp: `revision` grows by 1 with every change (adding nodes,
// Clear, tree edits, the project loader, marking the document modified).
// Undo and redo assign a whole snapshot and go on from the revision the
// scene had (+2 with marking the document modified), so a revision value
// never comes back within one scene.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "document/RecipeCollection.h"
#include "document/SceneNode.h"

struct ClipboardNode;  // SceneEdit.h

// The deepest nesting a scene holds, in levels: a top-level node is on level
// 1, its children on level 2. The project reader refuses a deeper file,
// grouping refuses to go deeper and a model import keeps a compound that
// would go deeper as one part, so no walk over a scene meets a deeper tree.
// The walks themselves keep their own stacks all the same.
inline constexpr int32_t kMaxSceneDepth = 1000;

class SceneModel {
public:
    std::vector<SceneNode> nodes;  // insertion order; removals keep the order of the rest
    std::vector<int32_t> rootIds;  // top-level ids in display order
    int32_t nextId = 1;            // id of the next new node
    std::unordered_map<int32_t, size_t> idIndex;  // id -> position in nodes
    RecipeCollection recipes;                     // the document's recipes
    std::wstring lastImportPath;                  // last imported model file
    int32_t analysisMode = -1;                    // set by the engraving pane; -1 = not chosen
    int64_t revision = 1;                         // change stamp

    SceneModel();

    // The node with that id, or null. Valid until the next insertion into or
    // removal from the node table.
    SceneNode* FindNode(int32_t id);
    const SceneNode* FindNode(int32_t id) const;

    // Adds a part under parentId (an existing group) or at the top level
    // (-1, or an id that names no node); zTop/zBottom come from the shape's
    // cached box when it has a height. Returns the new id.
    int32_t AddPartNode(const TopoDS_Shape& shape, const std::wstring& name,
                        const SceneColour& colour, int32_t parentId = -1);
    int32_t AddGroupNode(const std::wstring& name, int32_t parentId = -1);

    // Removes every node and restarts ids at 1. Recipes, lastImportPath and
    // analysisMode are kept.
    void Clear();
    void RebuildIdIndex();

    // Nodes whose selected flag is set, in node-table order.
    std::vector<SceneNode*> SelectedNodes();
    std::vector<const SceneNode*> SelectedNodes() const;
    // Ids of the parts the selection covers: a selected part itself, a
    // selected group every part below it (recursively, in children order).
    // Each part once, in order of first encounter.
    std::vector<int32_t> CollectSelectedPartIds() const;

    // The node's level (1 at the top level); 0 for an id that names no node.
    int32_t DepthOf(int32_t id) const;
    // The levels of the subtree of `id` (1 for a part or an empty group); 0
    // for an id that names no node.
    int32_t SubtreeHeight(int32_t id) const;
    // The ids of the subtree of `id`: the node, then each child's subtree in
    // children order; each id once, ids that name no node left out.
    std::vector<int32_t> SubtreeIds(int32_t id) const;

    // Tree edits and selection queries of the edit commands (SceneEdit.cpp).
    // Removes the node and its whole subtree; an unknown id changes nothing.
    void DeleteNode(int32_t id);
    // Groups the selected top-level nodes (at least two) into a new group
    // that takes the place of the first of them. False, and nothing changed,
    // when fewer than two are selected or the group would nest deeper than
    // kMaxSceneDepth.
    bool GroupSelected();
    // Whether grouping the selected top-level nodes keeps the scene within
    // kMaxSceneDepth.
    bool GroupingKeepsDepthLimit() const;
    // Puts the group's children in its place in its parent's list.
    void Ungroup(int32_t id);
    // Selected parts that have a shape, in node-table order.
    std::vector<SceneNode*> SelectedSolids();
    std::vector<const SceneNode*> SelectedSolids() const;
    // Selected nodes without a selected ancestor, in node-table order.
    std::vector<int32_t> SelectedTopLevelIds() const;
    // Inserts a copy of a clipboard subtree under parentId (-1: top level)
    // with fresh ids; returns the id of its root.
    int32_t PasteClipboardNode(const ClipboardNode& clip, int32_t parentId);
};
