#pragma once
// 3D forming analyses one part at a time. With several visible parts
// selected the run takes one of them; the operator is told which, and which
// are left out, before the analysis clears the output folder.
#if defined(wxVERSION_NUMBER) && defined(ORVO_CORE_BUILD)
#error "settings is a core library: no wx here"
#endif

#include <cstdint>
#include <string>
#include <vector>

class SceneModel;

namespace settings {

// The visible parts of the selection (a selected group gives its parts), in
// the scene's order, each once.
std::vector<int32_t> VisibleSelectedParts(const SceneModel& scene);

// The question shown before a 3D forming of `analysedId`: it names that part
// and the other visible selected parts, which are not analysed (at most
// kFormingLeftOutNamed of them by name, then how many more). Empty when no
// other visible part is selected.
inline constexpr int kFormingLeftOutNamed = 8;
std::wstring FormingLeftOutQuestion(const SceneModel& scene, int32_t analysedId);

}  // namespace settings
