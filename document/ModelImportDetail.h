#pragma once
// Shared by the model import's source files only: the state of one import
// run and the helpers that keep kernel failures and the worker thread in one
// place. Not for other callers; use ModelImport.h.
#if defined(wxVERSION_NUMBER) && defined(ORVO_CORE_BUILD)
#error "document is a core library: no wx headers"
#endif

#include <cstdint>
#include <functional>
#include <string>

#include "document/LoadProgress.h"
#include "document/ModelImport.h"

class SceneModel;

// The message of a model whose coordinates are not all finite numbers (NaN
// or infinite): refused whatever its format.
inline constexpr uint32_t kModelNotFiniteMessage = 45640;

// One call of ImportModelIntoScene.
struct ModelImportRun {
    ModelImportRun(SceneModel& sceneRef, const std::wstring& pathRef);

    SceneModel& scene;
    std::wstring path;      // as given (UTF-16)
    std::string utf8Path;   // used for all reading
    std::wstring fileName;  // lower-cased file name: the name of the new nodes
    ModelFormat format;
    LoadProgress dialog;  // the load dialog, titled with the path
    size_t rootsBefore;   // top-level nodes before the import; the import appends
};

// Runs `fn` with the kernel's signal handling; a Standard_Failure, exhausted
// memory or any other exception returns false with a short reason in `why`.
bool ImportGuarded(const std::function<void()>& fn, std::string* why = nullptr);

// Runs `work` on one worker thread while this (the UI) thread pumps the
// dialog every 25 ms until it ends. `work` must not throw (wrap it in
// ImportGuarded). When no thread can be started, `work` runs here.
void RunImportStepOnWorker(LoadProgress& dialog, const std::function<void()>& work);

// A DBG record Model/ImportFailed naming the step and the reason.
void LogImportFailure(const char* step, const std::string& why);

// Closes the dialog, then shows the string-table message (0: none).
// Always returns false.
bool FailModelImport(ModelImportRun& run, uint32_t messageId);

// The OBJ branch: true when the nodes have been added (the caller finishes
// the import), false when it failed or was cancelled (dialog closed, message
// shown, scene unchanged).
bool ImportObjNodes(ModelImportRun& run);
