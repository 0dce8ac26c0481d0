/*
 * Lists the visible parts of a selection and, from that list, words the question about the parts a
 * 3D forming leaves out.
 */
#include "settings/FormingSelection.h"

#include "document/SceneModel.h"
#include "log/ResString.h"
#include "platform/WinFormat.h"

namespace settings {

std::vector<int32_t> VisibleSelectedParts(const SceneModel& scene) {
    std::vector<int32_t> ids;
    for (int32_t id : scene.CollectSelectedPartIds())
        if (const SceneNode* node = scene.FindNode(id); node && node->visible) ids.push_back(id);
    return ids;
}

std::wstring FormingLeftOutQuestion(const SceneModel& scene, int32_t analysedId) {
    const SceneNode* analysed = scene.FindNode(analysedId);
    if (!analysed) return {};
    std::wstring names;
    int others = 0;
    for (int32_t id : VisibleSelectedParts(scene)) {
        if (id == analysedId) continue;
        // Counting goes on after the naming stops: with 11 others, 8 are named and the last line
        // gives the remaining 3.
        if (++others > kFormingLeftOutNamed) continue;
        // FindNode needs no null check here, because VisibleSelectedParts keeps only ids whose
        // node was found.
        names += L"\n  · " + scene.FindNode(id)->name;
    }
    if (others == 0) return {};
    if (others > kFormingLeftOutNamed)
        names += L"\n  " + plat::FormatWin(LoadResString(45792), others - kFormingLeftOutNamed);
    return plat::FormatWin(LoadResString(45970), analysed->name.c_str(), others, names.c_str());
}

}  // namespace settings
