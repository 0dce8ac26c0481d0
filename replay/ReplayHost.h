#pragma once
// What the replay actions reach outside the engine: the main frame and its
// active document and view, the application's document opening, the
// generation progress dialog, message pumping, the texture analysis, the run
// dialog and package playback. The engine library has no window code; the
// application implements this interface over its frame. The defaults do
// nothing: no frame, no document, no view, every dialog cancelled, and the
// 3D-forming and texture analyses run through the real drivers.
//
// UI thread only.
#if defined(wxVERSION_NUMBER) && defined(ORVO_CORE_BUILD)
#error "replay is a core library: no wx headers"
#endif

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "engraving/toolkit/EngraveProgress.h"
#include "engraving/toolkit/DxfTextBuffer.h"
#include "engraving/toolkit/EngravingParams.h"
#include "replay/state/ReplayStepContext.h"

class COrvoVuvezaDoc;
struct SceneNode;
struct TextureMappingParams;

// The modeless generation progress dialog of a replayed analysis. Destroying
// the object destroys the window.
class IReplayProgressDialog {
public:
    virtual ~IReplayProgressDialog() = default;
    // The status line (control 1230).
    virtual void SetStatus(const std::wstring& /*text*/) {}
    virtual void UpdateProgress(int /*layer*/, int /*layerCount*/, int /*pass*/, int /*passCount*/,
                                int /*percent*/, int /*region*/, int /*regionCount*/) {}
    // The operator pressed the dialog's cancel button.
    virtual bool Cancelled() const { return false; }
};

class IReplayHost {
public:
    virtual ~IReplayHost() = default;

    // --- Main frame ---------------------------------------------------------
    // True when the main window is the main frame.
    virtual bool HasMainFrame() { return false; }
    // The main frame's active child's document when it is a slicer document.
    virtual COrvoVuvezaDoc* ActiveDocument() { return nullptr; }
    // Sends a command to the main window synchronously (undo, redo, views).
    virtual void SendCommand(uint32_t /*id*/) {}

    // --- Documents ----------------------------------------------------------
    // Some open document has this path name (letter case ignored).
    virtual bool IsDocumentOpen(const std::wstring& /*path*/) { return false; }
    // Closes every open document without asking to save.
    virtual void CloseAllDocuments() {}
    // The application's document opening (".slcx" goes to package playback);
    // true when a document came back.
    virtual bool OpenDocumentFile(const std::wstring& /*path*/) { return false; }
    // A new, empty document of its own, made the active one; null when none
    // could be made.
    virtual COrvoVuvezaDoc* NewDocument() { return nullptr; }

    // --- Active 3D view -----------------------------------------------------
    // The active view is a 3D view of a slicer document.
    virtual bool HasActiveView() { return false; }
    // The view's texture application; its answer (false without a view).
    virtual bool ApplyNodeTexture(int32_t /*nodeId*/, const TextureMappingParams& /*params*/) {
        return false;
    }

    // --- Prompts ------------------------------------------------------------
    // The application's message box (answered by itself during an unattended
    // run). The default goes through plat::MessageBox.
    virtual int MessageBox(const std::wstring& text, unsigned flags);
    // The path remap dialog for a recorded file that is missing; true with an
    // existing path in `replacement` on OK. The default answers Cancel.
    virtual bool AskPathRemap(const std::wstring& /*recorded*/, std::wstring& /*replacement*/) {
        return false;
    }

    // --- Analysis -----------------------------------------------------------
    // Creates and shows the progress dialog; null when there is none.
    virtual std::unique_ptr<IReplayProgressDialog> CreateProgressDialog() { return nullptr; }
    // Dispatches the thread's pending messages, so that the dialog and the
    // main window stay responsive while an analysis runs on the UI thread.
    virtual void PumpMessages() {}
    // The 3D-forming driver; the default calls RunGeomCore.
    virtual int32_t RunGeomCore(SceneNode& node, const EngravingParams& params,
                                DxfTextBuffer& buffer, const EngraveProgressFn& progress,
                                std::atomic<bool>& cancel);
    // The texture driver; the default calls RunTexCore (no message text).
    virtual int32_t RunTexCore(SceneNode& node, const EngravingParams& params,
                               DxfTextBuffer& buffer, const EngraveProgressFn& progress,
                               std::atomic<bool>& cancel);

    // --- Run dialog and packages -------------------------------------------
    // Opens the run dialog modally on an output folder with the step context;
    // returns when it closes.
    virtual void OpenRunDialog(const std::wstring& /*folder*/, int32_t /*layers*/,
                               int32_t /*hatches*/, const ReplayStepContext& /*context*/) {}
    // Package playback with a step context (no confirmation, modal run dialog).
    virtual bool OpenExecutionPackage(const std::wstring& /*path*/,
                                      const ReplayStepContext& /*context*/) {
        return false;
    }
};
