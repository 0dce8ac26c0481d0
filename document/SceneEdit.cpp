// Tree edits of the scene (delete, group, ungroup, paste), the selection
// queries of the edit commands and the scene clipboard.
//
// A project file can describe a damaged tree (a node listed below itself);
// the walks here visit each id once, so such a tree cannot make them go on
// without end. They keep their own stacks: a scene may nest deeper than a
// thread's stack would take one call per level.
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

// Fills `out` with the clipboard form of the subtree of `id`, one node at a
// time. Every children list is sized before pointers into it are kept.
void BuildClipboardSubtree(const SceneModel& scene, int32_t id, ClipboardNode& out) {
    std::unordered_set<int32_t> seen;
    std::vector<std::pair<const SceneNode*, ClipboardNode*>> stack;
    if (const SceneNode* root = scene.FindNode(id)) stack.emplace_back(root, &out);
    seen.insert(id);
    while (!stack.empty()) {
        const auto [node, target] = stack.back();
        stack.pop_back();
        target->node = *node;
        target->node.id = -1;
        target->node.parentId = -1;
        target->node.selected = false;
        target->node.children.clear();
        target->node.shape = CopyShapeDeep(node->shape);
        if (!node->baseShape.IsNull()) target->node.baseShape = CopyShapeDeep(node->baseShape);
        std::vector<const SceneNode*> kids;
        for (int32_t childId : node->children) {
            const SceneNode* child = scene.FindNode(childId);
            if (child && seen.insert(childId).second) kids.push_back(child);
        }
        target->children.resize(kids.size());
        for (size_t k = kids.size(); k-- > 0;) stack.emplace_back(kids[k], &target->children[k]);
    }
}

}  // namespace

void SceneModel::DeleteNode(int32_t id) {
    if (!FindNode(id)) return;
    const std::vector<int32_t> doomed = SubtreeIds(id);
    const std::unordered_set<int32_t> gone(doomed.begin(), doomed.end());
    // Whatever lists still name a removed node lose it, so no id is left
    // that names nothing, whatever shape the tree had.
    const auto dropGone = [&gone](std::vector<int32_t>& list) {
        list.erase(std::remove_if(list.begin(), list.end(),
                                  [&gone](int32_t x) { return gone.count(x) != 0; }),
                   list.end());
    };
    dropGone(rootIds);
    nodes.erase(std::remove_if(nodes.begin(), nodes.end(),
                               [&gone](const SceneNode& n) { return gone.count(n.id) != 0; }),
                nodes.end());
    for (SceneNode& n : nodes) dropGone(n.children);
    RebuildIdIndex();
    revision += static_cast<int64_t>(doomed.size());
}

bool SceneModel::GroupingKeepsDepthLimit() const {
    for (int32_t id : rootIds) {
        const SceneNode* n = FindNode(id);
        if (n && n->selected && SubtreeHeight(id) + 1 > kMaxSceneDepth) return false;
    }
    return true;
}

bool SceneModel::GroupSelected() {
    if (!GroupingKeepsDepthLimit()) return false;
    std::vector<int32_t> picked;
    size_t firstPos = 0;
    for (size_t i = 0; i < rootIds.size(); ++i) {
        const SceneNode* n = FindNode(rootIds[i]);
        if (!n || !n->selected) continue;
        if (picked.empty()) firstPos = i;
        picked.push_back(rootIds[i]);
    }
    if (picked.size() < 2) return false;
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
    return true;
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
    int32_t rootId = -1;
    std::vector<std::pair<const ClipboardNode*, int32_t>> stack{{&clip, parentId}};
    while (!stack.empty()) {
        const auto [entry, under] = stack.back();
        stack.pop_back();
        SceneNode node = entry->node;
        node.id = nextId++;
        node.selected = false;
        node.children.clear();
        SceneNode* parent = under != -1 ? FindNode(under) : nullptr;
        node.parentId = parent ? under : -1;
        const int32_t id = node.id;
        if (parent)
            parent->children.push_back(id);
        else
            rootIds.push_back(id);
        nodes.push_back(std::move(node));  // `parent` is not used past this point
        idIndex[id] = nodes.size() - 1;
        ++revision;
        if (rootId == -1) rootId = id;
        for (auto it = entry->children.rbegin(); it != entry->children.rend(); ++it)
            stack.emplace_back(&*it, id);
    }
    return rootId;
}

ClipboardNode::~ClipboardNode() {
    std::vector<ClipboardNode> pending = std::move(children);
    while (!pending.empty()) {
        ClipboardNode last = std::move(pending.back());
        pending.pop_back();
        for (ClipboardNode& child : last.children) pending.push_back(std::move(child));
        last.children.clear();
    }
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
    BuildClipboardSubtree(scene, id, out);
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
