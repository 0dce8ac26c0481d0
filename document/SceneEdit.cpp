// Tree edits of the scene (delete, group, ungroup, paste), the selection
// queries of the edit commands and the scene clipboard.
//
// A project file can describe a damaged tree (a node listed below itself);
// the recursive walks here remember the ids on their path and never enter
// one twice, so such a tree cannot make them recurse without end.
#include "document/SceneEdit.h"

#include <BRepBuilderAPI_Copy.hxx>
#include <Standard_ErrorHandler.hxx>
#include <Standard_Failure.hxx>

#include <algorithm>
#include <new>
#include <unordered_set>

#include "log/ResString.h"
#include "platform/WinFormat.h"

namespace {

void EraseAll(std::vector<int32_t>& list, int32_t id) {
    list.erase(std::remove(list.begin(), list.end(), id), list.end());
}

// The children list of the first node in the table with that id, or null.
std::vector<int32_t>* ChildrenOf(SceneModel& scene, int32_t id) {
    for (SceneNode& n : scene.nodes)
        if (n.id == id) return &n.children;
    return nullptr;
}

void DeleteSubtree(SceneModel& scene, int32_t id, std::unordered_set<int32_t>& onPath) {
    const SceneNode* node = scene.FindNode(id);
    if (!node || !onPath.insert(id).second) return;
    const std::vector<int32_t> children = node->children;  // the walk below edits the table
    for (int32_t child : children) DeleteSubtree(scene, child, onPath);

    node = scene.FindNode(id);
    if (!node) return;
    const int32_t parentId = node->parentId;
    if (parentId == -1) {
        EraseAll(scene.rootIds, id);
    } else if (std::vector<int32_t>* siblings = ChildrenOf(scene, parentId)) {
        EraseAll(*siblings, id);
    }
    scene.nodes.erase(std::remove_if(scene.nodes.begin(), scene.nodes.end(),
                                     [id](const SceneNode& n) { return n.id == id; }),
                      scene.nodes.end());
    scene.RebuildIdIndex();
    ++scene.revision;
}

void BuildClipboardSubtree(const SceneModel& scene, int32_t id, ClipboardNode& out,
                           std::unordered_set<int32_t>& onPath) {
    const SceneNode* node = scene.FindNode(id);
    if (!node) return;
    onPath.insert(id);
    out.node = *node;
    out.node.id = -1;
    out.node.parentId = -1;
    out.node.selected = false;
    out.node.children.clear();
    out.node.shape = CopyShapeDeep(node->shape);
    if (!node->baseShape.IsNull()) out.node.baseShape = CopyShapeDeep(node->baseShape);
    for (int32_t childId : node->children) {
        if (!scene.FindNode(childId) || onPath.count(childId)) continue;
        ClipboardNode child;
        BuildClipboardSubtree(scene, childId, child, onPath);
        out.children.push_back(std::move(child));
    }
    onPath.erase(id);
}

}  // namespace

void SceneModel::DeleteNode(int32_t id) {
    std::unordered_set<int32_t> onPath;
    DeleteSubtree(*this, id, onPath);
}

void SceneModel::GroupSelected() {
    std::vector<int32_t> picked;
    size_t firstPos = 0;
    for (size_t i = 0; i < rootIds.size(); ++i) {
        const SceneNode* n = FindNode(rootIds[i]);
        if (!n || !n->selected) continue;
        if (picked.empty()) firstPos = i;
        picked.push_back(rootIds[i]);
    }
    if (picked.size() < 2) return;
    for (int32_t id : picked) EraseAll(rootIds, id);

    SceneNode group;
    group.id = nextId++;
    group.type = SceneNodeType::Group;
    group.name = plat::FormatWin(LoadResString(45292), static_cast<int>(group.id));
    group.parentId = -1;
    group.children = picked;
    for (int32_t id : picked)
        if (SceneNode* n = FindNode(id)) n->parentId = group.id;
    rootIds.insert(
        rootIds.begin() + static_cast<std::ptrdiff_t>(std::min(firstPos, rootIds.size())),
        group.id);
    const int32_t groupId = group.id;
    nodes.push_back(std::move(group));
    idIndex[groupId] = nodes.size() - 1;
    ++revision;
}

void SceneModel::Ungroup(int32_t id) {
    const SceneNode* group = FindNode(id);
    if (!group || !group->IsGroup()) return;
    const std::vector<int32_t> children = group->children;
    int32_t newParent = group->parentId;

    std::vector<int32_t>* list = nullptr;
    if (newParent == -1)
        list = &rootIds;
    else if (newParent != id)
        list = ChildrenOf(*this, newParent);
    if (!list) {
        // The parent is missing: the children move to the top level rather
        // than into no list at all.
        list = &rootIds;
        newParent = -1;
    }
    const auto first = std::find(list->begin(), list->end(), id);
    size_t pos = first == list->end() ? list->size() : static_cast<size_t>(first - list->begin());
    EraseAll(*list, id);
    pos = std::min(pos, list->size());
    list->insert(list->begin() + static_cast<std::ptrdiff_t>(pos), children.begin(),
                 children.end());
    for (int32_t childId : children)
        if (SceneNode* child = FindNode(childId)) child->parentId = newParent;

    nodes.erase(
        std::remove_if(nodes.begin(), nodes.end(), [id](const SceneNode& n) { return n.id == id; }),
        nodes.end());
    RebuildIdIndex();
    ++revision;
}

std::vector<SceneNode*> SceneModel::SelectedSolids() {
    std::vector<SceneNode*> out;
    for (SceneNode& n : nodes)
        if (n.selected && n.IsPart() && !n.shape.IsNull()) out.push_back(&n);
    return out;
}

std::vector<const SceneNode*> SceneModel::SelectedSolids() const {
    std::vector<const SceneNode*> out;
    for (const SceneNode& n : nodes)
        if (n.selected && n.IsPart() && !n.shape.IsNull()) out.push_back(&n);
    return out;
}

std::vector<int32_t> SceneModel::SelectedTopLevelIds() const {
    // A node below a selected ancestor at any depth is copied with that
    // ancestor's subtree, so only nodes without one count.
    std::vector<int32_t> out;
    for (const SceneNode& n : nodes) {
        if (!n.selected) continue;
        bool ancestorSelected = false;
        const SceneNode* p = n.parentId != -1 ? FindNode(n.parentId) : nullptr;
        for (size_t steps = 0; p && steps < nodes.size(); ++steps) {
            if (p->selected && p->id != n.id) {
                ancestorSelected = true;
                break;
            }
            p = p->parentId != -1 ? FindNode(p->parentId) : nullptr;
        }
        if (!ancestorSelected) out.push_back(n.id);
    }
    return out;
}

int32_t SceneModel::PasteClipboardNode(const ClipboardNode& clip, int32_t parentId) {
    SceneNode node = clip.node;
    node.id = nextId++;
    node.selected = false;
    node.children.clear();
    SceneNode* parent = parentId != -1 ? FindNode(parentId) : nullptr;
    node.parentId = parent ? parentId : -1;
    const int32_t id = node.id;
    if (parent)
        parent->children.push_back(id);
    else
        rootIds.push_back(id);
    nodes.push_back(std::move(node));  // `parent` is not used past this point
    idIndex[id] = nodes.size() - 1;
    for (const ClipboardNode& child : clip.children) PasteClipboardNode(child, id);
    ++revision;
    return id;
}

std::vector<ClipboardNode>& SceneClipboard() {
    static std::vector<ClipboardNode> clipboard;
    return clipboard;
}

TopoDS_Shape CopyShapeDeep(const TopoDS_Shape& shape) {
    if (shape.IsNull()) return shape;
    try {
        OCC_CATCH_SIGNALS
        BRepBuilderAPI_Copy copier(shape, /*copyGeom=*/true, /*copyMesh=*/true);
        if (copier.IsDone() && !copier.Shape().IsNull()) return copier.Shape();
    } catch (const Standard_Failure&) {
    } catch (const std::bad_alloc&) {
    }
    return shape;
}

ClipboardNode BuildClipboardNode(const SceneModel& scene, int32_t id) {
    ClipboardNode out;
    std::unordered_set<int32_t> onPath;
    BuildClipboardSubtree(scene, id, out, onPath);
    return out;
}

bool CopySelectionToClipboard(const SceneModel& scene) {
    const std::vector<int32_t> ids = scene.SelectedTopLevelIds();
    if (ids.empty()) return false;
    std::vector<ClipboardNode> copied;
    for (int32_t id : ids) copied.push_back(BuildClipboardNode(scene, id));
    SceneClipboard() = std::move(copied);
    return !SceneClipboard().empty();
}
