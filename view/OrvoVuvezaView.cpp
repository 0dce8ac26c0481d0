/*
 * Turns the events of one wx window into calls on a ViewController, which holds the OCCT viewer,
 * view and context together with the state of navigation, gizmo and origin axes. The controller
 * exists only between a successful InitViewer and ReleaseViewer, so handlers test ready_ or
 * controller_ before they use it. A button press starts a gizmo drag or picks a navigation mode,
 * motion feeds it, and the release or a lost capture ends it; a left press without movement
 * becomes a selection. Selections and finished drags go into the document's scene first, and the
 * highlight and the frame's panes are refreshed from there.
 */
#include "view/OrvoVuvezaView.h"

#include <Standard_Failure.hxx>

#include <wx/settings.h>

#include <cstdlib>
#include <new>

#include "document/OrvoVuvezaDoc.h"
#include "log/OrvoLogService.h"
#include "log/ResString.h"
#include "platform/Number.h"
#include "platform/Prompt.h"
#include "platform/Text.h"
#include "platform/WinFormat.h"
#include "platform/ui/CommandRouter.h"
#include "view/CoordLabel.h"
#include "view/GizmoCursor.h"
#include "view/ViewInput.h"
#include "view/ViewPresets.h"
#include "view/ViewRunHost.h"

namespace {

// Sent through the frame's command route by OnKeyDown, so these keys change nothing in the
// document directly.
constexpr uint32_t kCmdDelete = 32812;
constexpr uint32_t kCmdRedo = 57644;

// Shared by all views of the process and read once per InitViewer, so a new factory affects only
// viewers built after the change.
COrvoVuvezaView::DriverFactory g_driverFactory = &plat::CreateOcctGraphicDriver;

// The frame of a view that was given none: no status bar, panes or menus.
IViewFrame& NoFrame() {
    // A single shared object whose address stands for "no frame"; HasMainFrame compares against
    // it, so it must never be handed in as a real frame.
    static IViewFrame none;
    return none;
}

}  // namespace

void COrvoVuvezaView::SetDriverFactory(DriverFactory factory) {
    // A null factory brings the platform's driver back, so InitViewer can call the pointer without
    // testing it.
    g_driverFactory = factory ? factory : &plat::CreateOcctGraphicDriver;
}

// Only wires events and helpers; the viewer comes later, once there is a realised window to bind
// it to. frame_ is never null because NoFrame fills in, so the handlers call it without a test.
// wxWANTS_CHARS lets keys that wx would use for dialog navigation reach OnKeyDown.
COrvoVuvezaView::COrvoVuvezaView(wxWindow* parent, COrvoVuvezaDoc* doc, IViewFrame* frame)
    : plat::OcctViewHost(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxWANTS_CHARS),
      doc_(doc),
      frame_(frame ? frame : &NoFrame()) {
    Bind(wxEVT_LEFT_DOWN, &COrvoVuvezaView::OnLeftDown, this);
    Bind(wxEVT_LEFT_UP, &COrvoVuvezaView::OnLeftUp, this);
    Bind(wxEVT_LEFT_DCLICK, &COrvoVuvezaView::OnLeftDClick, this);
    Bind(wxEVT_MIDDLE_DOWN, &COrvoVuvezaView::OnMiddleDown, this);
    Bind(wxEVT_MIDDLE_UP, &COrvoVuvezaView::OnMiddleUp, this);
    Bind(wxEVT_RIGHT_DOWN, &COrvoVuvezaView::OnRightDown, this);
    Bind(wxEVT_RIGHT_UP, &COrvoVuvezaView::OnRightUp, this);
    Bind(wxEVT_MOTION, &COrvoVuvezaView::OnMotion, this);
    Bind(wxEVT_LEAVE_WINDOW, &COrvoVuvezaView::OnLeave, this);
    Bind(wxEVT_MOUSEWHEEL, &COrvoVuvezaView::OnWheel, this);
    Bind(wxEVT_MOUSE_CAPTURE_LOST, &COrvoVuvezaView::OnCaptureLost, this);
    Bind(wxEVT_KEY_DOWN, &COrvoVuvezaView::OnKeyDown, this);
    Bind(wxEVT_KEY_UP, &COrvoVuvezaView::OnKeyUp, this);
    Bind(wxEVT_CONTEXT_MENU, &COrvoVuvezaView::OnContextMenu, this);
    Bind(wxEVT_SHOW, &COrvoVuvezaView::OnShow, this);
    // Without the label the view works as before (it is simply absent).
    label_ = new CoordLabel(this);
    // The host comes first because the run commands are constructed on a reference to it.
    runHost_ = std::make_unique<RunHost>(*this);
    runCommands_ = std::make_unique<settings::RunCommands>(*runHost_);
    // SetOwner gives the timer its id, so it has to run before GetId is used to bind the handler.
    // Binding by that id keeps ticks of other timers out of OnCheckUnfinishedJob.
    unfinishedTimer_.SetOwner(this);
    Bind(
        wxEVT_TIMER, [this](wxTimerEvent&) { OnCheckUnfinishedJob(); }, unfinishedTimer_.GetId());
}

COrvoVuvezaView::~COrvoVuvezaView() {
    // Stopped first so that no tick asks about a job while the view is being taken down. The
    // viewer is then released here, while the native window still exists.
    unfinishedTimer_.Stop();
    ReleaseViewer();
}

SceneModel* COrvoVuvezaView::Scene() const {
    return doc_ ? doc_->Scene() : nullptr;
}

bool COrvoVuvezaView::HasMainFrame() const {
    return frame_ != &NoFrame();
}

// --- The framework's calls -------------------------------------------------------

void COrvoVuvezaView::OnInitialUpdate() {
    // The viewer is built from the event loop, not inside this call. ready_ is tested again when
    // the deferred call runs, because OnHostRealised may have built the viewer in between.
    if (!ready_)
        CallAfter([this] {
            if (!ready_) InitViewer();
        });
    // The first view of the process offers an unfinished job, once: in the
    // frame's turn after its other start-up questions when it has a queue.
    if (settings::TakeUnfinishedCheckTurn() && !frame_->QueueUnfinishedJobCheck())
        CallAfter([this] { OnCheckUnfinishedJob(); });
}

void COrvoVuvezaView::OnUpdate() {
    // The display objects are matched to the scene before the highlight is applied, so newly added
    // parts can be highlighted too.
    SyncScene();
    UpdateSelectionHighlight();
}

void COrvoVuvezaView::OnDocumentChanged() {
    if (!ready_ || !controller_ || controller_->view.IsNull()) return;
    ViewController& c = *controller_;
    // A drag in progress owns the gizmo and has put the rulers away.
    if (c.dragging) return;
    // Only axes that are shown get a new length; without a scene an empty box is passed, so the
    // length does not depend on any part.
    if (c.axesShown)
        c.ShowOriginAxes(OriginAxisLength(Scene() ? c.DisplayedPartsBox() : Bnd_Box()));
    c.UpdateSelectionHighlight(Scene());  // rulers and gizmo; redraws
}

void COrvoVuvezaView::OnActivateView(bool activate) {
    if (activate) frame_->OnSelectionChanged();
    // Another document window came to the front (perhaps by the keyboard,
    // with the pointer still above): the label must not float over it.
    if (!activate) HideLabel();
}

void COrvoVuvezaView::OnShow(wxShowEvent& e) {
    e.Skip();
    // A notebook page shown again (perhaps in another place) draws again.
    if (e.IsShown() && ready_) {
        EnsureBound();
        Refresh(false);
    }
}

void COrvoVuvezaView::OnHostRealised() {
    // Completes an InitViewer that came too early: it set initPending_ and returned because the
    // window was not there yet.
    if (initPending_) InitViewer();
}

void COrvoVuvezaView::RedrawView() {
    // The labels are fitted before the base class draws, so the picture drawn already contains
    // them.
    if (controller_) controller_->FitRulerLabels();
    plat::OcctViewHost::RedrawView();
}

// --- Display ---------------------------------------------------------------------------

void COrvoVuvezaView::InitViewer() {
    // Both OnInitialUpdate and OnHostRealised lead here, so a second call must leave an existing
    // viewer alone.
    if (controller_) return;
    if (!IsShownOnScreen() || GetXWindow() == 0) {
        initPending_ = true;  // GTK has not realised the window yet
        return;
    }
    // Cleared before the attempt, so a failed start is not repeated each time the host is
    // realised.
    initPending_ = false;
    std::wstring failure;
    bool unknown = false;
    try {
        // Has to stand inside the try block: where OCCT needs it, this is what turns signals
        // raised below into Standard_Failure exceptions.
        OCC_CATCH_SIGNALS
        auto controller = std::make_unique<ViewController>();
        std::string error;
        Handle(OpenGl_GraphicDriver) driver = g_driverFactory(&error);
        if (driver.IsNull()) throw Standard_Failure(error.c_str());
        controller->viewer = plat::CreateOcctViewer(driver);
        controller->view = controller->viewer->CreateView();
        // The window must be bound before MustBeResized, which takes the view's size from it.
        SetView(controller->view);
        if (!IsBound()) throw Standard_Failure("the window cannot take the view");
        controller->view->MustBeResized();
        controller->SetUpView();
        // Until here the controller is a local, so an exception destroys it and no handler ever
        // sees it half set up. SyncScene below works on controller_ and would do nothing before
        // this handover.
        controller_ = std::move(controller);
        ready_ = true;
        controller_->Redraw();
        SyncScene();
    } catch (const Standard_Failure& e) {
        failure = plat::FormatWin(LoadResString(45389), e.GetMessageString());
    } catch (...) {
        unknown = true;
    }
    if (!failure.empty() || unknown) {
        // Nothing half-built stays behind: `ready` false means no viewer.
        ReleaseViewer();
        // Shown after the release, so events handled while the box is up find ready_ false and no
        // controller.
        plat::MessageBox(unknown ? std::wstring(LoadResString(45390)) : failure,
                         plat::MB_OK | plat::MB_ICONERROR);
    }
}

void COrvoVuvezaView::SyncScene() {
    // A change that arrives before the viewer exists is not lost: InitViewer syncs the scene
    // itself once the controller is in place.
    if (!doc_ || !controller_) return;
    controller_->SyncScene(Scene());
}

void COrvoVuvezaView::UpdateSelectionHighlight() {
    if (controller_) controller_->UpdateSelectionHighlight(Scene());
}

void COrvoVuvezaView::RedisplayNode(int32_t id) {
    if (controller_ && doc_) controller_->RedisplayNode(Scene(), id);
}

void COrvoVuvezaView::ReleaseViewer() {
    // Falls first, so a handler reached during the teardown turns away. The function also serves a
    // failed InitViewer, where controller_ may still be empty and only the window binding has to
    // go.
    ready_ = false;
    ReleaseView();  // unmaps the OCCT window before the view goes
    if (controller_) {
        try {
            OCC_CATCH_SIGNALS
            controller_->Release();
        } catch (const Standard_Failure&) {
        }
        // Reached after a failure in Release as well, so the controller is gone in either case.
        controller_.reset();
    }
}

void COrvoVuvezaView::FitAllView() {
    if (!controller_ || controller_->view.IsNull()) return;
    controller_->FitAll();
    controller_->Redraw();
}

// --- Mouse ---------------------------------------------------------------------------------

void COrvoVuvezaView::ReleaseCapture() {
    // wx asserts when the mouse is released without being captured, and some paths come here
    // without a capture.
    if (HasCapture()) wxWindow::ReleaseMouse();
}

void COrvoVuvezaView::OnLeftDown(wxMouseEvent& e) {
    SetFocus();
    if (!ready_ || !controller_) return e.Skip();
    ViewController& c = *controller_;
    const int x = e.GetX(), y = e.GetY();
    // The gizmo gets the press first, and only a press it does not take starts navigation. Alt
    // passes it by: Alt alone and Alt+Shift rotate, Shift alone pans, and no modifier rotates
    // unless the gizmo is hit.
    if (!e.AltDown() && c.gizmoMode != kGizmoNone && c.BeginGizmoDrag(Scene(), x, y)) {
        if (!HasCapture()) CaptureMouse();
        return;
    }
    if (!HasCapture()) CaptureMouse();
    c.moved = false;
    c.lastX = x;
    c.lastY = y;
    if (e.ShiftDown() && !e.AltDown()) {
        c.navMode = kNavPan;
    } else {
        c.navMode = kNavLeft;
        // Fixes the reference point for the Rotation calls in OnMotion. The threshold of 0 leaves
        // out the turning about the view axis that OCCT offers near the window's edge.
        c.view->StartRotation(x, y, 0.0);
    }
}

void COrvoVuvezaView::OnMotion(wxMouseEvent& e) {
    if (!ready_ || !controller_) return e.Skip();
    ViewController& c = *controller_;
    const int x = e.GetX(), y = e.GetY();
    if (c.dragging || c.navMode != kNavNone) HideLabel();
    // Tested before navMode, because OnLeftDown returns without setting a navigation mode when a
    // gizmo drag begins.
    if (c.dragging) {
        c.DragGizmo(Scene(), x, y);
        c.Redraw();
        c.lastX = x;
        c.lastY = y;
        SetCursor(GizmoCursor(c.dragMode));
        return;
    }
    switch (c.navMode) {
        case kNavLeft:
            if (!c.moved && (std::abs(x - c.lastX) >=
                                 DragThreshold(wxSystemSettings::GetMetric(wxSYS_DRAG_X, this)) ||
                             std::abs(y - c.lastY) >=
                                 DragThreshold(wxSystemSettings::GetMetric(wxSYS_DRAG_Y, this))))
                c.moved = true;
            // The view turns from the first motion on; the moved flag only decides whether
            // EndLeftButton treats the release as a click.
            c.view->Rotation(x, y);
            c.Redraw();
            // A free rotation leaves the cycle of fixed directions, so the next right click starts
            // it from the beginning.
            c.viewCycle = 0;
            break;
        case kNavPan:
            // Window y grows downwards while Pan counts upwards, hence the swapped difference:
            // from (100, 100) to (110, 130) the pan is 10 and -30. The last argument makes each
            // step start from the current camera, so the steps add up.
            c.view->Pan(x - c.lastX, c.lastY - y, 1.0, true);
            c.Redraw();
            break;
        case kNavRight:
            // Unlike the left button there is no threshold: one motion event is enough for
            // OnRightUp to see the press as moved.
            c.moved = true;
            break;
        default:
            c.context->MoveTo(x, y, c.view, true);
            if (c.gizmoMode != kGizmoNone && !c.gizmoParts.empty()) {
                const int32_t axis = c.UpdateGizmoHover();
                // A negative axis means that the pointer is over no part of the gizmo.
                SetCursor(axis < 0 ? GizmoCursor(kGizmoNone) : GizmoCursor(c.gizmoMode));
            }
            break;
    }
    c.lastX = x;
    c.lastY = y;
    {
        double px, py, pz;
        // The point lies on the view's projection plane, not on the surface of a part under the
        // pointer.
        c.view->Convert(x, y, px, py, pz);
        frame_->SetStatusText(
            2, plat::Utf8ToWide(plat::CFormat("X: %.3f  Y: %.3f  Z: %.3f  mm", px, py, pz)));
        if (c.navMode == kNavNone) PlaceLabel(x, y, px, py, pz);
    }
    leaveTracking_ = true;
}

void COrvoVuvezaView::OnLeave(wxMouseEvent& e) {
    e.Skip();
    leaveTracking_ = false;
    HideLabel();
    frame_->SetStatusText(2, L"");
    // No motion event follows to update the hover, so an axis lit when the pointer leaves has to
    // be cleared here.
    if (controller_ && controller_->hoverAxis >= 0) controller_->ClearGizmoHover();
}

// Callers must have checked that controller_ exists and that a drag is running.
void COrvoVuvezaView::CommitDrag() {
    ViewController& c = *controller_;
    // Read before EndGizmoDrag, so the decision below does not depend on what that call leaves
    // behind.
    const bool moved = c.dragMoved;
    const GizmoDrag drag = c.EndGizmoDrag();
    ReleaseCapture();
    // A drag that moved goes into the document. Without movement the gizmo is put back if its key
    // is still held; if OnKeyUp has cleared gizmoMode during the drag, it left the arrows standing
    // and they are removed here.
    if (moved && doc_ && doc_->Scene()) {
        CommitGizmoDrag(*doc_, drag);
        UpdateSelectionHighlight();  // rulers and gizmo at the new place
        frame_->RefreshPropertiesPane(doc_);
    } else if (c.gizmoMode != kGizmoNone) {
        c.ResetGizmoParts();
        c.Redraw();
    } else {
        c.RemoveGizmo();
        c.Redraw();
    }
}

void COrvoVuvezaView::EndLeftButton(int x, int y, bool ctrl) {
    if (!ready_ || !controller_) {
        ReleaseCapture();
        return;
    }
    ViewController& c = *controller_;
    if (c.dragging) {
        CommitDrag();
        return;
    }
    // The mode test matters: panning never sets moved, so without it a Shift+drag would end as a
    // click and change the selection.
    if (!c.moved && c.navMode == kNavLeft) {
        const int32_t picked = c.PickNode(x, y);
        // The scene's selection changes before the highlight and the frame's panes are refreshed,
        // since they are refreshed from it.
        if (SceneModel* scene = Scene()) ApplyClickSelection(*scene, picked, ctrl);
        UpdateSelectionHighlight();
        frame_->RefreshPropertiesPane(doc_);
        frame_->RefreshFileView(doc_);
        frame_->UpdateSelectionStatus(doc_);
        frame_->OnSelectionChanged();
    }
    c.navMode = kNavNone;
    ReleaseCapture();
}

void COrvoVuvezaView::OnLeftUp(wxMouseEvent& e) {
    EndLeftButton(e.GetX(), e.GetY(), e.ControlDown());
}

void COrvoVuvezaView::OnCaptureLost(wxMouseCaptureLostEvent&) {
    // Another window took the mouse: the drag or navigation ends as a
    // release would end it (a click does not count: the pointer left).
    if (!controller_) return;
    if (controller_->dragging) {
        CommitDrag();
        return;
    }
    // Without this the next motion would go on rotating or panning with no button held. The
    // capture is already gone, so there is nothing to release.
    controller_->navMode = kNavNone;
}

void COrvoVuvezaView::OnLeftDClick(wxMouseEvent& e) {
    if (!ready_) return e.Skip();
    // The fit runs after the current mouse event is done. No navigation mode is set here, so the
    // release that follows the double click selects nothing.
    CallAfter([this] { FitAllView(); });
}

void COrvoVuvezaView::OnMiddleDown(wxMouseEvent& e) {
    if (!ready_ || !controller_) return e.Skip();
    if (!HasCapture()) CaptureMouse();
    controller_->navMode = kNavPan;
    controller_->lastX = e.GetX();
    controller_->lastY = e.GetY();
}

void COrvoVuvezaView::OnMiddleUp(wxMouseEvent& e) {
    if (!controller_) return e.Skip();
    controller_->navMode = kNavNone;
    ReleaseCapture();
}

void COrvoVuvezaView::OnRightDown(wxMouseEvent& e) {
    SetFocus();
    if (!ready_ || !controller_) return;
    if (!HasCapture()) CaptureMouse();
    controller_->navMode = kNavRight;
    controller_->lastX = e.GetX();
    controller_->lastY = e.GetY();
    controller_->moved = false;
}

void COrvoVuvezaView::OnRightUp(wxMouseEvent& e) {
    // Without a usable viewer there is no recorded press to judge, so the release counts as moved.
    bool moved = true;
    if (ready_ && controller_) {
        moved = controller_->moved;
        controller_->navMode = kNavNone;
        ReleaseCapture();
    }
    const bool hasView = controller_ && !controller_->view.IsNull();
    if (DecideRightRelease(ready_, controller_ != nullptr, moved, hasView) ==
        RightRelease::CycleView) {
        ViewController& c = *controller_;
        try {
            // Immediate updates are held back so that turning and fitting appear as one redraw.
            // The direction is set before FitAll because the fit depends on it.
            OCC_CATCH_SIGNALS
            c.view->SetImmediateUpdate(false);
            c.view->SetProj(ViewCycleOrientation(c.viewCycle));
            c.view->FitAll(0.01, false);
            c.view->ZFitAll(1.0);
            c.view->SetImmediateUpdate(true);
            c.Redraw();
        } catch (const Standard_Failure&) {
        }
        // The index is used first and advanced afterwards: after a rotation or a zoom it is 0, so
        // the first right click shows direction 0 and the next one shows NextViewCycle(0).
        c.viewCycle = NextViewCycle(c.viewCycle);
        return;
    }
    ShowContextMenu(e.GetPosition());
}

void COrvoVuvezaView::OnContextMenu(wxContextMenuEvent& e) {
    // The event carries screen coordinates, or wxDefaultPosition when the menu was not asked for
    // with the pointer. The menu then opens in the middle: (400, 300) in a client area of 800 by
    // 600.
    wxPoint p = e.GetPosition();
    p = p == wxDefaultPosition ? wxPoint(GetClientSize().x / 2, GetClientSize().y / 2)
                               : ScreenToClient(p);
    ShowContextMenu(p);
}

void COrvoVuvezaView::ShowContextMenu(const wxPoint& clientPoint) {
    // Menu 119 belongs to the frame; what is chosen goes through the
    // command route to the document.
    frame_->ShowContextMenu(119, this, clientPoint.x, clientPoint.y);
}

void COrvoVuvezaView::OnWheel(wxMouseEvent& e) {
    if (!ready_ || !controller_ || controller_->view.IsNull()) return;
    ViewController& c = *controller_;
    const int x = e.GetX(), y = e.GetY();
    try {
        OCC_CATCH_SIGNALS
        double px, py, pz;
        // Remembers the model point under the pointer; after the zoom it is projected back and the
        // view is panned by the difference. With the pointer at (300, 200) in a view of 800 by
        // 600, zooming by 1.5 about the centre moves that point to (250, 150), so the pan is 50
        // and -50.
        c.view->Convert(x, y, px, py, pz);
        c.viewCycle = 0;
        c.view->SetImmediateUpdate(false);
        // Only the sign of the wheel rotation counts. The two factors are reciprocal, so one step
        // in and one step out give the old scale again.
        c.view->SetZoom(e.GetWheelRotation() > 0 ? 1.5 : 2.0 / 3.0, true);
        int xp = 0, yp = 0;
        c.view->Convert(px, py, pz, xp, yp);
        c.view->Pan(x - xp, yp - y, 1.0, true);  // the point under the cursor stays there
        c.view->SetImmediateUpdate(true);
        c.Redraw();
    } catch (const Standard_Failure&) {
        // A failure may have come while updates were held back; they must be on again or later
        // changes would not show by themselves.
        c.view->SetImmediateUpdate(true);
    }
}

// --- Keys -------------------------------------------------------------------------------------

void COrvoVuvezaView::OnKeyDown(wxKeyEvent& e) {
    const int key = e.GetKeyCode();
    // The gizmo shows while its key is held: this sets gizmoMode and OnKeyUp clears it. The key is
    // consumed even when nothing changes, so auto-repeat does not reach other handlers.
    if (ready_ && controller_ && GizmoModeForKey(key) != kGizmoNone) {
        ViewController& c = *controller_;
        const GizmoKeyChange change = GizmoKeyDown(c.gizmoMode, key);
        if (change.changed) {  // a repeated key-down changes nothing
            c.gizmoMode = change.mode;
            const std::wstring modeText = LoadResString(GizmoModeTextId(c.gizmoMode));
            const std::wstring message = plat::FormatWin(LoadResString(45387), modeText.c_str());
            const std::string params =
                plat::CFormat("{\"mode\":\"%s\"}", GizmoModeKey(c.gizmoMode));
            OrvoLogService::Instance().Debug("Gizmo", "Show", message.c_str(), params.c_str());
            if (doc_ && doc_->Scene())
                c.UpdateGizmo(doc_->Scene());
            else
                c.RemoveGizmo();
            c.Redraw();
        }
        return;
    }
    if (key == WXK_DELETE) {
        frame_->SendCommand(kCmdDelete);
        return;
    }
    if ((key == 'Y' || key == 'y') && e.ControlDown()) {
        frame_->SendCommand(kCmdRedo);
        return;
    }
    // Keys not used here must be passed on, or wx would produce no character event for them.
    e.Skip();
}

void COrvoVuvezaView::OnKeyUp(wxKeyEvent& e) {
    if (!ready_ || !controller_) return e.Skip();
    ViewController& c = *controller_;
    const GizmoKeyChange change = GizmoKeyUp(c.gizmoMode, e.GetKeyCode());
    if (!change.changed) return e.Skip();
    // Cleared even while a drag is running; CommitDrag reads it at the release to decide whether
    // the gizmo goes away.
    c.gizmoMode = kGizmoNone;
    OrvoLogService::Instance().Debug("Gizmo", "Hide", LoadResString(45388), "{}");
    if (!c.dragging) c.RemoveGizmo();  // a running drag keeps its arrows to the release
    c.Redraw();
}

// --- Coordinate label ---------------------------------------------------------------------

void COrvoVuvezaView::PlaceLabel(int x, int y, double px, double py, double pz) {
    // The label is placed in screen coordinates, so the client point is converted first.
    if (label_) label_->Place(CoordLabelText(px, py, pz), ClientToScreen(wxPoint(x, y)));
}

void COrvoVuvezaView::HideLabel() {
    if (label_) label_->HideLabel();
}

// --- The view group's commands --------------------------------------------------------------

bool COrvoVuvezaView::OnUpdateDisplayCommand(uint32_t id, plat::CommandState& state) {
    // True means that the id belongs to this group, even if the command is disabled; false leaves
    // it to another handler. OnDisplayCommand answers for the same ids and has to be kept in step.
    if (FindViewPreset(id)) {
        state.enabled = OnUpdateViewPreset();
        return true;
    }
    if (id == kCmdOriginAxes) {
        state.enabled = ready_;
        // Without a controller the check mark keeps the value the caller passed in.
        if (controller_) state.checked = controller_->axesShown;
        return true;
    }
    return false;
}

bool COrvoVuvezaView::OnDisplayCommand(uint32_t id) {
    if (FindViewPreset(id)) {
        OnViewPreset(id);
        return true;
    }
    if (id == kCmdOriginAxes) {
        OnToggleOriginAxes();
        return true;
    }
    return false;
}

// A preset with setsProjection turns the camera before the fit, which depends on the direction;
// one without it keeps the current direction and only fits.
void COrvoVuvezaView::OnViewPreset(uint32_t id) {
    const ViewPreset* preset = FindViewPreset(id);
    if (!preset || !ready_ || !controller_ || controller_->view.IsNull()) return;
    ViewController& c = *controller_;
    try {
        OCC_CATCH_SIGNALS
        if (preset->setsProjection) c.view->SetProj(preset->projection);
        c.view->FitAll(0.01, true);
        c.view->ZFitAll(1.0);
        c.Redraw();
    } catch (const Standard_Failure&) {
    }
    const std::wstring name = plat::Utf8ToWide(preset->logName);
    OrvoLogService::Instance().Op("View", "SetView", true,
                                  plat::FormatWin(LoadResString(41013), name.c_str()).c_str(),
                                  plat::CFormat("{\"view\":\"%s\"}", preset->logName).c_str());
}

void COrvoVuvezaView::OnToggleOriginAxes() {
    if (!ready_ || !controller_ || controller_->view.IsNull()) return;
    ViewController& c = *controller_;
    // The flag lives in the controller, where OnDocumentChanged reads it to resize the axes and
    // OnUpdateDisplayCommand reads it for the check mark.
    c.axesShown = !c.axesShown;
    if (!c.axesShown) {
        c.HideOriginAxes();
    } else {
        // Sized from the parts shown now; a change of the document sizes
        // them again (OnDocumentChanged).
        c.ShowOriginAxes(OriginAxisLength(Scene() ? c.DisplayedPartsBox() : Bnd_Box()));
    }
    c.Redraw();
}
