#pragma once
// The 3D view of a document window: one OCCT viewer, view and interactive
// context (in its ViewController) showing every visible part of the
// document's scene, with the selection highlighted and, while W, E or R is
// held, the move/rotate/scale gizmo and the rulers of the selection. Mouse
// and keyboard: rotate (left drag), pan (Shift+left or middle drag), zoom
// about the cursor (wheel), fit (double click), the right-click cycle of
// standard views, picking (Ctrl toggles), gizmo drags committed as one undo
// step and one Gizmo/Transform record, the frame's context menu 119, Delete
// and Ctrl+Y to the main frame. The view group's commands: the eight
// direction presets (32820 to 32827) and the origin axes (32828). A label
// beside the cursor shows its position while no navigation runs.
//
// The viewer is created after the first update, once GTK has realised and
// shown the window; every handler does nothing until it is `ready`. The
// frame is reached through IViewFrame only. UI thread only.
#include <memory>
#include <string>

#include <wx/timer.h>

#include "platform/ui/CommandRouter.h"
#include "platform/ui/OcctViewHost.h"
#include "document/ui/ViewFrame.h"
#include "view/ViewController.h"

class COrvoVuvezaDoc;
class CoordLabel;
namespace settings {
class RunCommands;
}
class SceneModel;
struct TextureMappingParams;
namespace plat {
struct CommandState;
}

class COrvoVuvezaView : public plat::OcctViewHost {
public:
    // Makes the graphic driver of a new viewer (plat::CreateOcctGraphicDriver
    // unless replaced); tests put a failing one in to see the failure path.
    using DriverFactory = Handle(OpenGl_GraphicDriver) (*)(std::string* error);
    static void SetDriverFactory(DriverFactory factory);

    // `doc` may be null (nothing is shown); `frame` null means no main frame.
    COrvoVuvezaView(wxWindow* parent, COrvoVuvezaDoc* doc, IViewFrame* frame = nullptr);
    ~COrvoVuvezaView() override;

    COrvoVuvezaDoc* GetDocument() const { return doc_; }
    ViewController* Controller() const { return controller_.get(); }
    bool IsReady() const { return ready_; }
    void SetFrame(IViewFrame* frame);

    // --- The framework's calls ------------------------------------------------
    // Queues the viewer's creation (it waits for the realised window).
    void OnInitialUpdate();
    // The document changed: display it again and refresh the highlight.
    void OnUpdate();
    // The document changed (any command, undo, redo, replayed step): the
    // rulers, the gizmo and the origin axes follow the parts' extents; the
    // display objects and the camera stay.
    void OnDocumentChanged();
    void OnActivateView(bool activate);

    // --- Display -------------------------------------------------------------
    // Creates viewer, view, context and controller; a failure is shown to
    // the operator and leaves no viewer behind.
    void InitViewer();
    void SyncScene();
    void UpdateSelectionHighlight();
    void RedisplayNode(int32_t id);
    void ReleaseViewer();
    void FitAllView();

    // --- Texture ---------------------------------------------------------------
    // Applies a texture record to a part: stored on the node, shown in the
    // view and turned into the node's depth grid (see NodeTextureApply.h).
    // With `refresh` the view redraws and the frame's file view and
    // selection status follow.
    bool ApplyNodeTexture(int32_t nodeId, const TextureMappingParams& params, bool refresh = true);

    // --- The view's commands -----------------------------------------------------
    // 32840 texture mapping dialog; 32841 and 32851 deep-engraving dialogs of
    // the selected textured parts; 32852 the same dialogs in 3D forming;
    // 32853 one of those by the last analysis's mode; 32858 texture batch
    // analysis; 32859 3D-forming run; then the display commands below.
    // Every handler does nothing until the view is ready.
    bool OnViewCommand(uint32_t id);
    bool OnUpdateViewCommand(uint32_t id, plat::CommandState& state);
    void OnTextureMapping();
    void OnTextureAnalysis();
    void On3DFormingAnalysis();
    void OnAnalysisDialog();
    void OnBatchTextureAnalysis();
    void On3DFormingRun();

    // The presets and the origin axes: true for their ids (whether or not
    // anything was done), false for others.
    bool OnDisplayCommand(uint32_t id);
    bool OnUpdateDisplayCommand(uint32_t id, plat::CommandState& state);
    // Direction preset 32820..32827 (fit, direction, one View/SetView record);
    // nothing until the view is ready.
    void OnViewPreset(uint32_t id);
    bool OnUpdateViewPreset() const { return ready_; }
    // Origin axes on or off (32828).
    void OnToggleOriginAxes();

    // --- Output folder and run panel ---------------------------------------------
    // 32860 resume, 32854 run from the start, 32865 Run (its caption from
    // the output folder's state), 32866/32867 slice mode, 32868 re-analyse,
    // 32869 discard progress: true for their ids, false for others.
    bool OnRunCommand(uint32_t id);
    bool OnUpdateRunCommand(uint32_t id, plat::CommandState& state);
    // Recomputes the output folder's flags (at most every 100 ms).
    void RefreshOutputState();
    // The folder changed behind the view: the next refresh reads it again.
    void MarkOutputFolderStale();
    void OnResumeEngraving();
    void OnRunFromStart();
    void OnRun();
    void OnDiscardProgress();
    void OnReanalyse();
    // Offers to resume an unfinished job; while the viewer is not ready it
    // tries again every 200 ms, at most 50 times. Queued by the first view
    // of the process.
    void OnCheckUnfinishedJob();
    // One try of it: false while the viewer is not ready (and the tries are
    // not used up), so that the caller asks again later.
    bool CheckUnfinishedJob();
    settings::RunCommands& RunState() { return *runCommands_; }

    // The coordinate label (null when it could not be made).
    CoordLabel* Label() const { return label_; }

protected:
    void OnHostRealised() override;
    // A paint after a resize draws the ruler labels that have room at the
    // new size.
    void RedrawView() override;

private:
    SceneModel* Scene() const;
    bool HasMainFrame() const;
    // The common start of the commands: false (after message 45391 when the
    // view is ready) without a document and scene.
    bool CommandScene(SceneModel*& scene);
    bool TextureMappingEnabled() const;
    bool RuleEnabled(uint32_t id) const;
    void OnLeftDown(wxMouseEvent& e);
    void OnLeftUp(wxMouseEvent& e);
    void OnLeftDClick(wxMouseEvent& e);
    void OnMiddleDown(wxMouseEvent& e);
    void OnMiddleUp(wxMouseEvent& e);
    void OnRightDown(wxMouseEvent& e);
    void OnRightUp(wxMouseEvent& e);
    void OnMotion(wxMouseEvent& e);
    void OnLeave(wxMouseEvent& e);
    void OnWheel(wxMouseEvent& e);
    void OnCaptureLost(wxMouseCaptureLostEvent& e);
    void OnKeyDown(wxKeyEvent& e);
    void OnKeyUp(wxKeyEvent& e);
    void OnContextMenu(wxContextMenuEvent& e);
    void OnShow(wxShowEvent& e);

    void EndLeftButton(int x, int y, bool ctrl);
    void CommitDrag();
    void ShowContextMenu(const wxPoint& clientPoint);
    void ReleaseCapture();
    void PlaceLabel(int x, int y, double px, double py, double pz);
    void HideLabel();

    COrvoVuvezaDoc* doc_ = nullptr;
    IViewFrame* frame_ = nullptr;
    std::unique_ptr<ViewController> controller_;
    bool ready_ = false;
    bool initPending_ = false;
    bool leaveTracking_ = false;
    CoordLabel* label_ = nullptr;  // a child window: wx destroys it with the view
    class RunHost;
    std::unique_ptr<RunHost> runHost_;
    std::unique_ptr<settings::RunCommands> runCommands_;
    wxTimer unfinishedTimer_;
    int unfinishedTries_ = 0;
};
