#pragma once
// Which parts the view's analysis commands act on. Every walk visits the
// scene's nodes in scene order and looks only at selected ones: a selected
// part is taken itself, a selected group is expanded depth first to the
// parts below it. The walks differ in what qualifies and in which order a
// group's children come out; each is written down with its command.
//
// Also the texts of the batch question and the checks that decide the
// analysis commands' enabled state. Pure functions over the scene: no
// window, no message box.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

class SceneModel;
struct SceneNode;
struct DepthGrid;

namespace viewcmd {

// A part whose texture is on with a picture.
bool IsTexturedPart(const SceneNode& node);

// Texture analysis (32841, 32851): visible textured parts, each once,
// ascending id order; `groupSelected` tells whether some selected node was a
// group (the message for "nothing found" depends on it).
struct TextureAnalysisTargets {
    std::set<int32_t> ids;
    bool groupSelected = false;
};
TextureAnalysisTargets CollectTextureAnalysisTargets(const SceneModel& scene);

// 3D forming (32852): visible parts in walk order, a group's children last
// to first; a part reached twice is listed twice.
std::vector<int32_t> CollectFormingTargets(const SceneModel& scene);

// The 3D-forming run (32859): the first visible part of the walk (a group's
// children last to first), or -1.
int32_t FirstVisibleSelectedPart(const SceneModel& scene);

// The batch analysis's collection (32858): each part once; hidden parts are
// only counted; visible parts with a picture path (whether or not the
// texture is on) are analysed; visible parts without one are named.
struct BatchPartCollector {
    std::set<int32_t> seen;
    int32_t hiddenCount = 0;
    std::vector<std::wstring> missingNames;
    std::vector<int32_t> parts;

    void Add(const SceneNode& node);
};
// Selected parts, and a selected group's parts first to last.
BatchPartCollector CollectBatchParts(const SceneModel& scene);

// Selected parts in scene order (groups not expanded, visibility ignored):
// the texture dialog (32840) needs exactly one.
std::vector<int32_t> SelectedPartIds(const SceneModel& scene);

// The enable rules of the analysis commands: some selected part, or part
// below a selected group, is visible (and textured, or has a picture path).
bool AnyVisibleSelectedPart(const SceneModel& scene);
bool AnyVisibleTexturedSelectedPart(const SceneModel& scene);
bool AnyVisibleSelectedPartWithPicture(const SceneModel& scene);

// The UV overlap warning: more than one part of the mapped cells were
// written twice from surfaces over 2 mm apart (conflicts above a twentieth
// of the filled cells).
bool WarrantsOverlapWarning(const DepthGrid& grid);

// One line of the batch question's part list (position from 1).
std::wstring BatchPartLine(int32_t position, const SceneNode& node);
// The list of parts without a picture, one "  · name" line each.
std::wstring MissingPartsText(const std::vector<std::wstring>& names);
// The notes under the part list: hidden parts left out, a long batch, and
// each part that warrants the overlap warning.
std::wstring BatchNotesText(const SceneModel& scene, const BatchPartCollector& batch);

// The command the analysis-dialog dispatch (32853) runs for the mode of the
// last analysis (0 texture: 32841; else 32852).
uint32_t AnalysisDialogCommand(int32_t analysisMode);

}  // namespace viewcmd
