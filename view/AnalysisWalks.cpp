/*
 * Turns the scene's selection into part lists, yes/no answers and message text. The collectors
 * share one pattern: a loop over the scene's nodes hands a selected part to a small take-function
 * and a selected group to WalkGroup, which feeds the same function. Nothing is kept between calls,
 * so a result reflects selection and visibility at the moment of the call. The batch texts work on
 * an already collected BatchPartCollector and look its ids up again in the scene.
 */
#include "view/AnalysisWalks.h"

#include "document/SceneModel.h"
#include "log/ResString.h"
#include "platform/WinFormat.h"

namespace viewcmd {

namespace {

// Visits the parts below a selected group. `firstToLast` pushes the
// children in reverse, so that they come off the stack in order; otherwise
// they come off last to first. A group reached twice (a damaged scene) is
// not walked again.
template <typename Visit>
void WalkGroup(const SceneModel& scene, const SceneNode& group, bool firstToLast, Visit&& visit) {
    // An explicit stack instead of recursion, so deeply nested groups cost no call depth.
    std::vector<int32_t> stack;
    // Seeded with the group itself, so a cycle that leads back to it is not expanded a second
    // time.
    std::set<int32_t> groupsSeen{group.id};
    // With children 4, 5, 6 the reversed push leaves 4 on top and visits 4, 5, 6; the plain push
    // visits 6, 5, 4. A nested group's children land above its remaining siblings, which makes the
    // walk depth first.
    auto push = [&](const SceneNode& g) {
        if (firstToLast)
            stack.insert(stack.end(), g.children.rbegin(), g.children.rend());
        else
            stack.insert(stack.end(), g.children.begin(), g.children.end());
    };
    push(group);
    while (!stack.empty()) {
        const int32_t id = stack.back();
        stack.pop_back();
        const SceneNode* n = scene.FindNode(id);
        // A child id without a node is skipped.
        if (!n) continue;
        if (n->IsGroup()) {
            if (groupsSeen.insert(n->id).second) push(*n);
        } else {
            // Parts are not checked for repeats here: one listed under two groups is visited
            // twice, and the visitor decides whether that matters.
            visit(*n);
        }
    }
}

// Every part the selection reaches (children order of no concern).
template <typename Pred>
bool AnySelectedPart(const SceneModel& scene, Pred&& pred) {
    bool found = false;
    for (const SceneNode& n : scene.nodes) {
        if (found) break;
        if (!n.selected) continue;
        if (n.IsPart()) {
            found = pred(n);
        } else if (n.IsGroup()) {
            WalkGroup(scene, n, true, [&](const SceneNode& p) {
                // The walk cannot be stopped early, so once a part matches, the flag only spares
                // the remaining calls of pred.
                if (!found && pred(p)) found = true;
            });
        }
    }
    return found;
}

}  // namespace

bool IsTexturedPart(const SceneNode& node) {
    return node.texture.enabled && !node.texture.texturePath.empty();
}

TextureAnalysisTargets CollectTextureAnalysisTargets(const SceneModel& scene) {
    TextureAnalysisTargets t;
    auto take = [&](const SceneNode& p) {
        // The set absorbs a part that is selected itself and also lies below a selected group.
        if (p.visible && IsTexturedPart(p)) t.ids.insert(p.id);
    };
    for (const SceneNode& n : scene.nodes) {
        if (!n.selected) continue;
        if (n.IsPart()) {
            take(n);
        } else if (n.IsGroup()) {
            // Set before the walk, so it holds even for a group that is empty or has no qualifying
            // part.
            t.groupSelected = true;
            WalkGroup(scene, n, false, take);
        }
    }
    return t;
}

std::vector<int32_t> CollectFormingTargets(const SceneModel& scene) {
    std::vector<int32_t> list;
    auto take = [&](const SceneNode& p) {
        if (p.visible) list.push_back(p.id);
    };
    for (const SceneNode& n : scene.nodes) {
        if (!n.selected) continue;
        if (n.IsPart())
            take(n);
        else if (n.IsGroup())
            WalkGroup(scene, n, false, take);
    }
    return list;
}

int32_t FirstVisibleSelectedPart(const SceneModel& scene) {
    // Going through the full list keeps this choice in step with the forming order: for a lone
    // selected group with visible children 4, 5, 6 the result is 6.
    const std::vector<int32_t> list = CollectFormingTargets(scene);
    return list.empty() ? -1 : list.front();
}

void BatchPartCollector::Add(const SceneNode& node) {
    // The id is recorded before visibility is looked at, so a hidden part reached twice is counted
    // once.
    if (node.IsGroup() || !seen.insert(node.id).second) return;
    if (!node.visible)
        ++hiddenCount;
    else if (!node.texture.texturePath.empty())
        parts.push_back(node.id);
    else
        missingNames.push_back(node.name);
}

BatchPartCollector CollectBatchParts(const SceneModel& scene) {
    BatchPartCollector c;
    for (const SceneNode& n : scene.nodes) {
        if (!n.selected) continue;
        if (n.IsPart())
            c.Add(n);
        else if (n.IsGroup())
            WalkGroup(scene, n, true, [&](const SceneNode& p) { c.Add(p); });
    }
    return c;
}

std::vector<int32_t> SelectedPartIds(const SceneModel& scene) {
    std::vector<int32_t> ids;
    for (const SceneNode& n : scene.nodes)
        if (n.selected && n.IsPart()) ids.push_back(n.id);
    return ids;
}

bool AnyVisibleSelectedPart(const SceneModel& scene) {
    return AnySelectedPart(scene, [](const SceneNode& p) { return p.visible; });
}

bool AnyVisibleTexturedSelectedPart(const SceneModel& scene) {
    return AnySelectedPart(scene,
                           [](const SceneNode& p) { return p.visible && IsTexturedPart(p); });
}

bool AnyVisibleSelectedPartWithPicture(const SceneModel& scene) {
    return AnySelectedPart(
        scene, [](const SceneNode& p) { return p.visible && !p.texture.texturePath.empty(); });
}

bool WarrantsOverlapWarning(const DepthGrid& grid) {
    // Widened to 64 bits before multiplying, so large counts cannot overflow. With 1000 filled
    // cells, 50 conflicts give 1000 < 1000 and no warning; 51 give 1020 and a warning.
    return grid.filledCells > 0 &&
           static_cast<int64_t>(grid.filledCells) < 20 * static_cast<int64_t>(grid.uvConflictCells);
}

std::wstring BatchPartLine(int32_t position, const SceneNode& node) {
    return plat::FormatWin(L"  %d. %s  [%s]  @(%.1f, %.1f)\n", position, node.name.c_str(),
                           node.mfgRecipeId.c_str(), node.transform.TranslationPart().X(),
                           node.transform.TranslationPart().Y());
}

std::wstring MissingPartsText(const std::vector<std::wstring>& names) {
    std::wstring text;
    for (const std::wstring& name : names) text += L"  · " + name + L"\n";
    return text;
}

std::wstring BatchNotesText(const SceneModel& scene, const BatchPartCollector& batch) {
    std::wstring notes;
    if (batch.hiddenCount > 0) notes += plat::FormatWin(LoadResString(44162), batch.hiddenCount);
    const int32_t count = static_cast<int32_t>(batch.parts.size());
    // 16 parts add no note; 17 do.
    if (count > 16) notes += plat::FormatWin(LoadResString(44163), count);
    for (int32_t id : batch.parts) {
        const SceneNode* n = scene.FindNode(id);
        // An id that no longer resolves to a node is passed over.
        if (n && WarrantsOverlapWarning(n->depthGrid))
            notes += plat::FormatWin(LoadResString(44170), n->name.c_str()) + L"\n";
    }
    return notes;
}

uint32_t AnalysisDialogCommand(int32_t analysisMode) {
    return analysisMode != 0 ? 32852u : 32841u;
}

}  // namespace viewcmd
