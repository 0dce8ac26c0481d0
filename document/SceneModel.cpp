#include "document/SceneModel.h"

#include <algorithm>
#include <utility>
#include <unordered_set>

#include "document/ShapeBoxCache.h"

SceneModel::SceneModel() = default;

SceneNode* SceneModel::FindNode(int32_t id) {
    auto it = idIndex.find(id);
    if (it == idIndex.end() || it->second >= nodes.size()) return nullptr;
    SceneNode& node = nodes[it->second];
    return node.id == id ? &node : nullptr;
}

const SceneNode* SceneModel::FindNode(int32_t id) const {
    return const_cast<SceneModel*>(this)->FindNode(id);
}

namespace {

// Links a new node under an existing parent, or at the top level, appends it
// to the node table and indexes it; returns its id. A parent id that names no
// node puts the node at the top level with parentId -1: a top-level node that
// claimed a missing parent would stay in rootIds when it is deleted later,
// leaving an id there that names nothing.
int32_t AppendLinkedNode(SceneModel& scene, SceneNode&& node, int32_t parentId) {
    SceneNode* parent = parentId != -1 ? scene.FindNode(parentId) : nullptr;
    node.parentId = parent ? parentId : -1;
    if (parent)
        parent->children.push_back(node.id);
    else
        scene.rootIds.push_back(node.id);
    const int32_t id = node.id;
    scene.nodes.push_back(std::move(node));
    scene.idIndex[id] = scene.nodes.size() - 1;
    ++scene.revision;
    return id;
}

}  // namespace

int32_t SceneModel::AddPartNode(const TopoDS_Shape& shape, const std::wstring& name,
                                const SceneColour& colour, int32_t parentId) {
    SceneNode node;
    node.id = nextId++;
    node.type = SceneNodeType::Primitive;
    node.name = name;
    node.colour = colour;
    node.shape = shape;
    if (!shape.IsNull()) {
        Bnd_Box box;
        ShapeBoundingBoxCached(shape, box);
        if (!box.IsVoid()) {
            double x0, y0, z0, x1, y1, z1;
            box.Get(x0, y0, z0, x1, y1, z1);
            if (z1 > z0) {
                node.zTop = z1;
                node.zBottom = z0;
            }
        }
    }
    return AppendLinkedNode(*this, std::move(node), parentId);
}

int32_t SceneModel::AddGroupNode(const std::wstring& name, int32_t parentId) {
    SceneNode node;
    node.id = nextId++;
    node.type = SceneNodeType::Group;
    node.name = name;
    return AppendLinkedNode(*this, std::move(node), parentId);
}

void SceneModel::Clear() {
    nodes.clear();
    rootIds.clear();
    idIndex.clear();
    ++revision;
    nextId = 1;
}

void SceneModel::RebuildIdIndex() {
    idIndex.clear();
    for (size_t i = 0; i < nodes.size(); ++i) idIndex[nodes[i].id] = i;
}

std::vector<SceneNode*> SceneModel::SelectedNodes() {
    std::vector<SceneNode*> out;
    for (SceneNode& n : nodes)
        if (n.selected) out.push_back(&n);
    return out;
}

std::vector<const SceneNode*> SceneModel::SelectedNodes() const {
    std::vector<const SceneNode*> out;
    for (const SceneNode& n : nodes)
        if (n.selected) out.push_back(&n);
    return out;
}

std::vector<int32_t> SceneModel::CollectSelectedPartIds() const {
    std::vector<int32_t> ids;
    std::unordered_set<int32_t> seen;
    // Groups are expanded at most once per walk, so a damaged tree (a group
    // listed below itself) cannot make the walk go on without end; the
    // stack is the walk's own, however deep the tree.
    std::unordered_set<int32_t> expanded;
    std::vector<int32_t> stack;
    for (const SceneNode& n : nodes) {
        if (!n.selected) continue;
        stack.assign(1, n.id);
        while (!stack.empty()) {
            const SceneNode* node = FindNode(stack.back());
            stack.pop_back();
            if (!node) continue;
            if (node->IsPart()) {
                if (seen.insert(node->id).second) ids.push_back(node->id);
            } else if (expanded.insert(node->id).second) {
                stack.insert(stack.end(), node->children.rbegin(), node->children.rend());
            }
        }
    }
    return ids;
}

int32_t SceneModel::DepthOf(int32_t id) const {
    const SceneNode* node = FindNode(id);
    int32_t depth = 0;
    // At most one step per node: a damaged parent chain cannot loop.
    for (size_t steps = 0; node && steps <= nodes.size(); ++steps) {
        ++depth;
        node = node->parentId != -1 ? FindNode(node->parentId) : nullptr;
    }
    return depth;
}

int32_t SceneModel::SubtreeHeight(int32_t id) const {
    if (!FindNode(id)) return 0;
    int32_t height = 0;
    std::unordered_set<int32_t> seen;
    std::vector<std::pair<int32_t, int32_t>> stack{{id, 1}};  // id, level below `id`
    while (!stack.empty()) {
        const auto [at, level] = stack.back();
        stack.pop_back();
        const SceneNode* node = FindNode(at);
        if (!node || !seen.insert(at).second) continue;
        height = std::max(height, level);
        for (int32_t child : node->children) stack.emplace_back(child, level + 1);
    }
    return height;
}

std::vector<int32_t> SceneModel::SubtreeIds(int32_t id) const {
    std::vector<int32_t> out;
    std::unordered_set<int32_t> seen;
    std::vector<int32_t> stack{id};
    while (!stack.empty()) {
        const int32_t at = stack.back();
        stack.pop_back();
        const SceneNode* node = FindNode(at);
        if (!node || !seen.insert(at).second) continue;
        out.push_back(at);
        stack.insert(stack.end(), node->children.rbegin(), node->children.rend());
    }
    return out;
}
