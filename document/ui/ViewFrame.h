#pragma once
// The seam between a document window's view and the main frame.
//
// The 3D view lives in a library below the application, so it never sees the
// frame class: it reaches the frame through IViewFrame (implemented by the
// main frame; the do-nothing defaults serve tests and a view without a
// frame), and the frame reaches the view through IDocView. A view is made by
// a ViewFactory, which the application installs; until the 3D view exists
// the application's placeholder view shows the document's name.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "document/ui/FramePanes.h"
#include "platform/ui/CommandRouter.h"

class wxWindow;
class COrvoVuvezaDoc;
class IEngravingPane;
struct EngravingParams;
struct ResumeCheckpoint;
struct TextureMappingParams;

// What the run dialog is opened with from the view (besides the start
// checkpoint).
struct ViewRunRequest {
    std::wstring folder;     // output folder, with a trailing separator
    int32_t layerCount = 0;  // main and dot layers
    int32_t passCount = 1;
    int32_t dotLayerStart = 0;         // > 0: layers above it are dot layers
    std::vector<int32_t> cleanLayers;  // ascending; empty: no clean slots
    bool cleanEnabled = false;
    double cleanZOffset = 0.0;  // mm
    int32_t polishPasses = 0;   // > 0: polish on
    double polishZ = 0.0;       // mm
    // The document whose job the folder holds, as the run records it (UTF-8,
    // backslashes doubled); empty: the run names the open document.
    std::string jobDocument;
};

// What the view needs of the main frame.
class IViewFrame {
public:
    virtual ~IViewFrame() = default;
    // Status pane 1: the selected-node count of `doc` (null: the active one).
    virtual void UpdateSelectionStatus(COrvoVuvezaDoc* /*doc*/) {}
    // The active document's selection to the engraving pane.
    virtual void OnSelectionChanged() {}
    // The selected node to the properties pane (null: the active document).
    virtual void RefreshPropertiesPane(COrvoVuvezaDoc* /*doc*/) {}
    // The file view rebuilds its tree from `doc`'s scene.
    virtual void RefreshFileView(COrvoVuvezaDoc* /*doc*/) {}
    // Text of a status-bar pane (0 prompt, 1 selection, 2 and 3 free).
    virtual void SetStatusText(int /*pane*/, const std::wstring& /*text*/) {}
    // Pops up a registered context menu (119 edit, 174 explorer) over
    // `window` at its client point (x, y); the chosen item goes through the
    // command route as if sent to the main window.
    virtual void ShowContextMenu(uint32_t /*menuId*/, wxWindow* /*window*/, int /*x*/, int /*y*/) {}
    // A command sent to the main window (it skips the focused pane). True
    // when some target ran it.
    virtual bool SendCommand(uint32_t /*id*/) { return false; }
    // The engraving settings pane, or null while none exists.
    virtual IEngravingPane* EngravingPane() { return nullptr; }
    // The active document window's document, or null.
    virtual COrvoVuvezaDoc* ActiveDocument() { return nullptr; }

    // --- Output folder and run dialog (the view's run commands) -------------
    // The engraving pane's output folder with a trailing separator; empty
    // when the pane has none.
    virtual std::wstring EngravingOutputFolder() { return {}; }
    // The pane's slice mode: 0 texture, 1 3D forming.
    virtual int32_t EngravingSliceMode() { return 0; }
    // The mode of the last analysis run (profile EngravingPane/Mode).
    virtual int32_t EngravingAnalysisMode() { return 0; }
    virtual EngravingLastResult EngravingLastAnalysis() { return {}; }
    // The pane's current parameters for `sliceMode` (quiet: no question or
    // message); false when they cannot be collected.
    virtual bool CollectParams(EngravingParams& /*out*/, int32_t /*sliceMode*/, bool /*quiet*/) {
        return false;
    }
    // The multi-part run of the batch folder (resumed at its progress).
    virtual void OpenMultiPartRun(bool /*resume*/) {}
    // The run dialog, modal; returns when it is closed.
    virtual void OpenRunDialog(const ViewRunRequest& /*request*/,
                               const ResumeCheckpoint& /*start*/) {}
    // --- Dialogs and analyses the view starts --------------------------------
    // The texture mapping dialog of one part of `doc`, modal over `parent`;
    // it applies through the document's view. False when none was opened.
    virtual bool OpenTextureMappingDialog(wxWindow* /*parent*/, COrvoVuvezaDoc& /*doc*/,
                                          int32_t /*nodeId*/) {
        return false;
    }
    // The deep-engraving analysis dialog of one part, modal over `parent`;
    // with `presetSwitch` it opens in `presetMode` (1: 3D forming). False
    // when none was opened.
    virtual bool OpenEngravingAnalysisDialog(wxWindow* /*parent*/, COrvoVuvezaDoc& /*doc*/,
                                             int32_t /*nodeId*/, bool /*presetSwitch*/,
                                             int32_t /*presetMode*/) {
        return false;
    }
    // The engraving pane's slice mode (0 texture, 1 3D forming); `notify`
    // marks the document modified.
    virtual void SetSliceMode(int32_t /*mode*/, bool /*notify*/) {}
    // The engraving pane forgets its part.
    virtual void ClearSelection() {}
    // The analysis runner of the engraving pane: one part in texture mode or
    // in 3D forming, or a texture batch over several parts.
    virtual void RunTextureAnalysis(COrvoVuvezaDoc* /*doc*/, int32_t /*nodeId*/) {}
    virtual void Run3DForming(COrvoVuvezaDoc* /*doc*/, int32_t /*nodeId*/) {}
    virtual void RunPartsBatch(const std::vector<int32_t>& /*partIds*/, COrvoVuvezaDoc* /*doc*/) {}
    // The properties pane shows nothing.
    virtual void ClearProperties() {}
    // The file view shows only its "no document" item (the last document
    // window has closed).
    virtual void ShowFileViewNoDocument() {}
    // The start-up's unfinished-job question: true when the frame has queued
    // it behind its other start-up questions (it then asks it through
    // IDocView::CheckUnfinishedJob of the view active at that time); false
    // when the view asks it itself.
    virtual bool QueueUnfinishedJobCheck() { return false; }
};

// What the main frame needs of a view. Commands reach the active view
// through the command route (ICommandTarget).
class IDocView : public plat::ICommandTarget {
public:
    ~IDocView() override = default;
    // The view's window, a child of the document window.
    virtual wxWindow* Window() = 0;
    // The document changed: rebuild the display from the scene.
    virtual void OnUpdate() {}
    // The document's title or modified state changed. A view that shows
    // neither does nothing: rebuilding the scene here would display every
    // part again whenever a document first becomes modified.
    virtual void OnTitleChanged() {}
    // Recreate one node's display object (nothing when the node is gone).
    virtual void RedisplayNode(int32_t /*nodeId*/) {}
    // Highlight the selected nodes, un-highlight the rest.
    virtual void UpdateSelectionHighlight() {}
    // The document changed after any command (an edit, undo, redo, a
    // replayed step): the aids drawn from the parts' extents (rulers,
    // gizmo, origin axes) are built again; the camera stays.
    virtual void OnDocumentChanged() {}
    // Texture of one node (see the 3D view); false without a display object.
    virtual bool ApplyNodeTexture(int32_t /*nodeId*/, const TextureMappingParams& /*params*/,
                                  bool /*redisplay*/) {
        return false;
    }
    // The output folder was changed behind the view: re-read it at the next
    // poll.
    virtual void MarkOutputFolderStale() {}
    // The document window became active (true) or inactive (false).
    virtual void OnActivateView(bool /*active*/) {}
    // Offers to resume an unfinished job (the start-up's question). False
    // while the view cannot tell yet (its viewer is still starting): ask
    // again a moment later.
    virtual bool CheckUnfinishedJob() { return true; }
};

// Creates the view of `doc` as a child of `parent` (the document window).
using ViewFactory = std::function<std::unique_ptr<IDocView>(wxWindow* parent, COrvoVuvezaDoc& doc,
                                                            IViewFrame& frame)>;
