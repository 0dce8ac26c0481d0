/*
 * Draws one slot's regions in an OCCT view inside a wx window, with number labels, a current
 * region and a blinking region. A slot that arrives before the viewer exists is held as pending
 * and displayed once InitViewer succeeds; after a failed set-up the window stays usable but draws
 * nothing. Left drags rotate or pan, a right click steps through the view presets and the wheel
 * zooms at the cursor, sharing the preset position in nextPreset_. The window also handles the
 * wheel over registered edit and spin pairs outside it. Drawing errors are caught here and logged,
 * so they do not reach the owner.
 */
#include "job/ui/LayerPreviewView.h"

#include <AIS_InteractiveContext.hxx>
#include <AIS_TextLabel.hxx>
#include <Graphic3d_Camera.hxx>
#include <Graphic3d_ZLayerId.hxx>
#include <Standard_ErrorHandler.hxx>
#include <Standard_Failure.hxx>
#include <TCollection_ExtendedString.hxx>
#include <V3d_TypeOfOrientation.hxx>

#include <wx/settings.h>
#include <wx/textctrl.h>

#include <cstdio>
#include <exception>
#include <stdexcept>

#include "job/ui/AISLayerDisplay.h"
#include "log/OrvoLogService.h"
#include "log/ResString.h"
#include "platform/Prompt.h"
#include "platform/WinFormat.h"

namespace {

// Process-wide and read by InitViewer when it builds a viewer. The value stays set until
// ForceViewerFailure changes it, and a viewer already built is not affected.
CLayerPreviewView::ForcedFailure g_forcedFailure = CLayerPreviewView::ForcedFailure::None;

// A DBG record of a failed viewer operation: `loc` names the place.
void LogOcctException(uint32_t stringId, const char* loc) {
    // Builds the parameters as JSON, for example {"loc":"ResetView"}. The text goes in unescaped,
    // so loc must hold no quotes or backslashes.
    std::string params = "{\"loc\":\"";
    params += loc;
    params += "\"}";
    OrvoLogService::Instance().Debug("OCC", "Exception", LoadResString(stringId), params.c_str());
}

// Axonometric leaves the switch and takes the final return, which also serves as the answer for a
// value outside the enum.
V3d_TypeOfOrientation PresetOrientation(PreviewPreset preset) {
    switch (preset) {
        case PreviewPreset::Top:
            return V3d_Zpos;
        case PreviewPreset::SideX:
            return V3d_Xpos;
        case PreviewPreset::Axonometric:
            break;
    }
    return V3d_XposYnegZpos;
}

// Both the first fit of a slot and the presets use this pair, so the two frame the geometry alike.
constexpr double kFitMargin = 0.01;
constexpr double kZFitScale = 1.0;
constexpr double kLabelHeight = 14.0;  // pixels

// A right-button press has its own mode although it does not move the view: it lets OnMotion tell
// a click from a drag.
enum DragMode : int32_t { kDragNone = 0, kDragRotate = 1, kDragPan = 2, kDragRight = 3 };

}  // namespace

// InitViewer fills this completely before moving it into viewer_, so a non-null viewer_ means that
// viewer, view, context and layer are set. Other methods test viewer_ alone and rely on that.
struct CLayerPreviewView::Viewer {
    Handle(V3d_Viewer) viewer;
    Handle(V3d_View) view;
    Handle(AIS_InteractiveContext) context;
    Handle(AISLayerDisplay) layer;  // empty and not displayed until the first slot
    std::vector<Handle(AIS_TextLabel)> labels;
    bool hasSlot = false;
};

// Survives from press to release. lastX and lastY advance with each handled motion, while pressX
// and pressY stay put so that the distance from the press can be measured.
struct CLayerPreviewView::Mouse {
    int32_t mode = kDragNone;
    int32_t lastX = 0, lastY = 0;    // pixels of this window
    int32_t pressX = 0, pressY = 0;  // where the right button went down
    bool moved = false;              // the right-button press became a drag
};

CLayerPreviewView::CLayerPreviewView(wxWindow* parent, wxWindowID id, const wxPoint& pos,
                                     const wxSize& size)
    : plat::OcctViewHost(parent, id, pos, size, wxWANTS_CHARS), mouse_(std::make_unique<Mouse>()) {
    Bind(wxEVT_LEFT_DOWN, &CLayerPreviewView::OnLeftDown, this);
    Bind(wxEVT_LEFT_UP, &CLayerPreviewView::OnLeftUp, this);
    Bind(wxEVT_RIGHT_DOWN, &CLayerPreviewView::OnRightDown, this);
    Bind(wxEVT_RIGHT_UP, &CLayerPreviewView::OnRightUp, this);
    Bind(wxEVT_MOTION, &CLayerPreviewView::OnMotion, this);
    Bind(wxEVT_MOUSEWHEEL, &CLayerPreviewView::OnWheel, this);
    Bind(wxEVT_MOUSE_CAPTURE_LOST, &CLayerPreviewView::OnCaptureLost, this);
}

// The edits and spins belong to other windows and may outlive this view, so its handlers are taken
// off them first. Controls that died earlier were set to null by OnSpinDestroyed and are passed
// over.
CLayerPreviewView::~CLayerPreviewView() {
    for (const WheelSpin& w : wheelSpins_)
        for (wxWindow* control : {w.edit, static_cast<wxWindow*>(w.spin)}) {
            if (!control) continue;
            control->Unbind(wxEVT_MOUSEWHEEL, &CLayerPreviewView::OnSpinWheel, this);
            control->Unbind(wxEVT_DESTROY, &CLayerPreviewView::OnSpinDestroyed, this);
        }
    if (HasCapture()) ReleaseMouse();
    DestroyViewer();
}

void CLayerPreviewView::ForceViewerFailure(ForcedFailure failure) {
    g_forcedFailure = failure;
}

// --- The viewer ------------------------------------------------------------------------

void CLayerPreviewView::OnHostRealised() {
    InitViewer();
}

void CLayerPreviewView::InitViewer() {
    // Makes repeated calls harmless and a failure final: once failed_ is set, no second attempt is
    // made for this window.
    if (viewer_ || failed_) return;
    if (!NativeWindowReady()) {
        initPending_ = true;  // made by OnHostRealised once GTK shows the window
        return;
    }
    initPending_ = false;
    std::wstring failure;
    bool unknown = false;
    try {
        // Must stand first inside the try block: where OCCT is built to convert signals, it turns
        // a signal raised in the block into an exception the catch clauses can take.
        OCC_CATCH_SIGNALS
        if (g_forcedFailure == ForcedFailure::Occt) throw Standard_Failure("forced viewer failure");
        if (g_forcedFailure == ForcedFailure::Other)
            throw std::runtime_error("forced viewer failure");
        // Built in a local and handed to viewer_ last, so an exception at any step destroys the
        // partial viewer and leaves viewer_ null, which is the test for failure below.
        auto v = std::make_unique<Viewer>();
        std::string error;
        Handle(OpenGl_GraphicDriver) driver = plat::CreateOcctGraphicDriver(&error);
        if (driver.IsNull()) throw Standard_Failure(error.c_str());
        v->viewer = plat::CreateOcctViewer(driver);
        v->view = v->viewer->CreateView();
        SetView(v->view);
        // SetView reports nothing here, so the binding is checked afterwards; without it there
        // would be a view with no window to draw in.
        if (!IsBound()) throw Standard_Failure("the preview window cannot take the view");
        v->view->SetBackgroundColor(Quantity_Color(OcctColourName(PreviewColour::Gray15)));
        v->view->MustBeResized();
        v->view->Camera()->SetProjectionType(Graphic3d_Camera::Projection_Orthographic);
        v->context = new AIS_InteractiveContext(v->viewer);
        // Turns off the context's own highlighting under the mouse; region colours come from the
        // layer's State instead.
        v->context->SetAutomaticHilight(false);
        v->layer = new AISLayerDisplay();
        viewer_ = std::move(v);
    } catch (const Standard_Failure& e) {
        // An OCCT failure carries a message, which is formatted for the user. Any other exception
        // falls to the next clause and is only logged.
        failure = plat::FormatWin(LoadResString(45121), e.GetMessageString());
    } catch (...) {
        unknown = true;
    }
    if (!viewer_) {
        // Nothing half-built stays: the host forgets the view and the owner
        // works on without a preview.
        ReleaseView();
        // From here on ShowSlot stops storing slots, since no viewer will come to display them.
        // The pending one is dropped for the same reason.
        failed_ = true;
        pendingRegions_.clear();
        pendingSlot_ = false;
        if (unknown) {
            OrvoLogService::Instance().Debug("OCC", "Exception", LoadResString(45122),
                                             "{\"loc\":\"InitOccViewer\"}");
        } else {
            // Shown after the size or paint event that made the viewer.
            CallAfter([failure] { plat::MessageBox(failure, plat::MB_OK | plat::MB_ICONERROR); });
        }
        return;
    }
    // Displays the slot kept by ShowSlot, with the latest current region set meanwhile. The flag
    // is cleared and the regions are moved to a local first, so nothing pending remains once the
    // display starts.
    if (pendingSlot_) {
        pendingSlot_ = false;
        std::vector<RegionGeometry> regions = std::move(pendingRegions_);
        pendingRegions_.clear();
        UpdateRegionDisplay(std::move(regions), pendingCurrent_);
    } else {
        Redraw();
    }
}

bool CLayerPreviewView::HasViewer() const {
    return viewer_ != nullptr;
}

// Takes things down from the inside out: labels and layer leave the context, then the context
// goes, then the window lets go of the view, and the view and viewer come last. If a step throws,
// the window is still released and viewer_ is still reset.
void CLayerPreviewView::DestroyViewer() {
    if (!viewer_) return;
    try {
        OCC_CATCH_SIGNALS
        Viewer& v = *viewer_;
        for (Handle(AIS_TextLabel) & label : v.labels) v.context->Remove(label, Standard_False);
        v.labels.clear();
        if (!v.layer.IsNull()) v.context->Remove(v.layer, Standard_False);
        v.layer.Nullify();
        v.context->RemoveAll(Standard_False);
        v.context.Nullify();
        ReleaseView();  // unmaps the window before the view goes
        v.view->Remove();
        v.view.Nullify();
        v.viewer.Nullify();
    } catch (...) {
        LogOcctException(45123, "DestroyOccViewer");
        ReleaseView();
    }
    viewer_.reset();
}

void CLayerPreviewView::RedrawView() {
    if (!viewer_ || !IsBound()) return;
    try {
        OCC_CATCH_SIGNALS
        viewer_->view->Redraw();
    } catch (...) {
        LogOcctException(45124, "RedrawOcc");
    }
}

void CLayerPreviewView::Redraw() {
    RedrawView();
}

// --- The slot ---------------------------------------------------------------------------

CLayerPreviewView::SlotTotals CLayerPreviewView::ShowSlot(std::vector<RegionGeometry> regions,
                                                          int32_t currentRegion) {
    // Counted before the regions are moved away. The totals are returned even without a viewer, so
    // the caller can report on a slot that is not drawn.
    const PreviewTotals totals = SlotGeometryTotals(regions);
    SlotTotals out;
    out.vertices = totals.vertices;
    out.points = totals.points;
    out.regions = static_cast<int32_t>(regions.size());
    if (!viewer_) {
        // Only the latest slot is kept: a second call before the viewer exists replaces the first.
        if (!failed_) {
            pendingRegions_ = std::move(regions);
            pendingCurrent_ = currentRegion;
            pendingSlot_ = true;
        }
        return out;
    }
    UpdateRegionDisplay(std::move(regions), currentRegion);
    return out;
}

// Replaces the layer and its labels as a whole; nothing is reused but the blink state. The caller
// must have checked viewer_, which is dereferenced at once.
void CLayerPreviewView::UpdateRegionDisplay(std::vector<RegionGeometry> regions,
                                            int32_t currentRegion) {
    Viewer& v = *viewer_;
    try {
        OCC_CATCH_SIGNALS
        for (Handle(AIS_TextLabel) & label : v.labels) v.context->Remove(label, Standard_False);
        v.labels.clear();
        if (!v.layer.IsNull()) v.context->Remove(v.layer, Standard_False);
        // Read before the move into the new layer below, after which regions can no longer be
        // relied on. Later steps go through v.layer->Regions().
        const int32_t count = static_cast<int32_t>(regions.size());
        // The blink goes on over a slot change (the owner's timer keeps it).
        RegionColourState state;
        if (!v.layer.IsNull()) {
            state.blinkNumber = v.layer->State().blinkNumber;
            state.blinkOn = v.layer->State().blinkOn;
        }
        v.layer = new AISLayerDisplay(std::move(regions));
        v.layer->State() = CurrentRegionState(state, currentRegion, count);
        v.hasSlot = true;

        const PreviewTotals totals = SlotGeometryTotals(v.layer->Regions());
        // Display mode 0 with selection mode -1 shows the object without making it selectable. The
        // False defers drawing, so layer, labels and fit appear together in the one Redraw at the
        // end.
        v.context->Display(v.layer, 0, -1, Standard_False);
        // With more filled regions than the limit, no labels are made at all, rather than the
        // first few.
        if (totals.filledRegions <= kMaxLabelledRegions) {
            for (int32_t i = 0; i < count; ++i) {
                double x, y, z;
                // A region without an anchor gets no label, but the numbers still follow the
                // index: if the second of three has none, the labels read 1 and 3.
                if (!RegionLabelAnchor(v.layer->Regions()[size_t(i)], x, y, z)) continue;
                Handle(AIS_TextLabel) label = new AIS_TextLabel();
                label->SetText(TCollection_ExtendedString(i + 1));
                label->SetPosition(gp_Pnt(x, y, z));
                label->SetColor(Quantity_Color(OcctColourName(PreviewColour::White)));
                label->SetHeight(kLabelHeight);
                label->SetZLayer(Graphic3d_ZLayerId_Topmost);
                v.context->Display(label, 0, -1, Standard_False);
                v.labels.push_back(label);
            }
        }
        // An empty slot does not use up the fit; it waits for the first slot with geometry. The
        // first fit also sets the axonometric direction, while a requested refit keeps the
        // direction the user has turned to.
        if ((totals.vertices > 0 || totals.points > 0) && (!viewFitted_ || refitPending_)) {
            // Has its own try so that a failed fit still reaches the Redraw below. The flags are
            // set last, so after a failure the next slot with geometry tries the fit again.
            try {
                OCC_CATCH_SIGNALS
                v.view->SetImmediateUpdate(Standard_False);
                if (!viewFitted_) v.view->SetProj(PresetOrientation(PreviewPreset::Axonometric));
                v.view->FitAll(kFitMargin, Standard_False);
                v.view->ZFitAll(kZFitScale);
                v.view->SetImmediateUpdate(Standard_True);
                viewFitted_ = true;
                refitPending_ = false;
            } catch (...) {
                LogOcctException(45138, "UpdateRegionDisplay.FitAll");
            }
        }
        if (IsBound()) v.view->Redraw();
    } catch (...) {
        LogOcctException(45139, "UpdateRegionDisplay.Redraw");
    }
}

void CLayerPreviewView::SetCurrentRegion(int32_t number) {
    if (!viewer_) {
        // Without a viewer the number is kept for the pending slot alone; with no slot pending it
        // is dropped, as ShowSlot brings its own.
        if (pendingSlot_) pendingCurrent_ = number;
        return;
    }
    Viewer& v = *viewer_;
    if (v.layer.IsNull() || v.layer->RegionCount() == 0) return;
    try {
        // The new state is derived from the old one, and Redisplay makes the layer rebuild its
        // presentation with it. The geometry, labels and camera stay as they are.
        OCC_CATCH_SIGNALS
        v.layer->State() = CurrentRegionState(v.layer->State(), number, v.layer->RegionCount());
        v.context->Redisplay(v.layer, Standard_False);
        if (IsBound()) v.view->Redraw();
    } catch (...) {
        LogOcctException(45141, "UpdateRegionColors");
    }
}

void CLayerPreviewView::SetBlink(int32_t region, bool on) {
    if (!viewer_ || viewer_->layer.IsNull()) return;
    Viewer& v = *viewer_;
    try {
        OCC_CATCH_SIGNALS
        v.layer->State().blinkNumber = region;
        v.layer->State().blinkOn = on;
        // Before the first slot the layer is empty and not displayed, so the state is just stored;
        // UpdateRegionDisplay carries it over to the first real layer.
        if (v.hasSlot) {
            v.context->Redisplay(v.layer, Standard_False);
            if (IsBound()) v.view->Redraw();
        }
    } catch (...) {
        LogOcctException(45142, "ApplyBlinkState");
    }
}

bool CLayerPreviewView::BlinkOn() const {
    return viewer_ && !viewer_->layer.IsNull() && viewer_->layer->State().blinkOn;
}

bool CLayerPreviewView::HasSlot() const {
    // A slot still waiting for the viewer counts as present.
    return viewer_ ? viewer_->hasSlot : pendingSlot_;
}

int32_t CLayerPreviewView::LabelCount() const {
    return viewer_ ? static_cast<int32_t>(viewer_->labels.size()) : 0;
}

const AISLayerDisplay* CLayerPreviewView::LayerDisplay() const {
    // The pointer is borrowed from the viewer's handle. The next slot replaces that layer, so
    // callers should not keep the pointer across ShowSlot.
    return viewer_ && viewer_->hasSlot ? viewer_->layer.get() : nullptr;
}

bool CLayerPreviewView::DumpPixels(plat::ViewPixels& out) {
    // Cleared first, so a false return for a missing viewer or window does not leave old pixels in
    // out.
    out = plat::ViewPixels();
    if (!viewer_ || !IsBound()) return false;
    return plat::GrabViewPixels(viewer_->view, out);
}

// --- View presets ----------------------------------------------------------------------

void CLayerPreviewView::ApplyPreset(int32_t preset, const char* loc) {
    if (!viewer_) return;
    Handle(V3d_View) view = viewer_->view;
    try {
        OCC_CATCH_SIGNALS
        view->SetImmediateUpdate(Standard_False);
        view->SetProj(PresetOrientation(PresetAt(preset)));
        view->FitAll(kFitMargin, Standard_False);
        view->ZFitAll(kZFitScale);
        view->SetImmediateUpdate(Standard_True);
        if (IsBound()) view->Redraw();
    } catch (...) {
        LogOcctException(45126, loc);
    }
}

void CLayerPreviewView::ResetView() {
    ApplyPreset(0, "ResetView");
    // The next right click starts the preset cycle from its beginning.
    nextPreset_ = 0;
}

// --- Mouse --------------------------------------------------------------------------------

void CLayerPreviewView::EndDrag() {
    mouse_->mode = kDragNone;
    if (HasCapture()) ReleaseMouse();
}

void CLayerPreviewView::OnLeftDown(wxMouseEvent& e) {
    if (!viewer_) return e.Skip();
    Mouse& m = *mouse_;
    // Shift is read at the press, so pressing or releasing it later does not switch a running drag
    // between pan and rotate.
    m.mode = e.ShiftDown() ? kDragPan : kDragRotate;
    m.lastX = e.GetX();
    m.lastY = e.GetY();
    m.moved = false;
    if (!HasCapture()) CaptureMouse();
}

void CLayerPreviewView::OnLeftUp(wxMouseEvent& e) {
    if (mouse_->mode == kDragRotate || mouse_->mode == kDragPan) return EndDrag();
    e.Skip();
}

void CLayerPreviewView::OnRightDown(wxMouseEvent& e) {
    if (!viewer_) return e.Skip();
    Mouse& m = *mouse_;
    m.mode = kDragRight;
    m.moved = false;
    m.lastX = m.pressX = e.GetX();
    m.lastY = m.pressY = e.GetY();
    if (!HasCapture()) CaptureMouse();
}

void CLayerPreviewView::OnRightUp(wxMouseEvent& e) {
    if (mouse_->mode != kDragRight) return e.Skip();
    EndDrag();
    // EndDrag clears the mode but not moved, which is why it can still be read here.
    if (mouse_->moved) return;
    // A click: the next preset, even when applying it failed.
    ApplyPreset(nextPreset_, "OnRButtonUp.SetViewPreset");
    nextPreset_ = NextPresetIndex(nextPreset_);
}

void CLayerPreviewView::OnMotion(wxMouseEvent& e) {
    Mouse& m = *mouse_;
    if (m.mode == kDragNone) return e.Skip();
    // A release that never reached us (another window took the button).
    if (((m.mode == kDragRotate || m.mode == kDragPan) && !e.LeftIsDown()) ||
        (m.mode == kDragRight && !e.RightIsDown()))
        return EndDrag();
    const int32_t x = e.GetX(), y = e.GetY();
    // A motion event at the same position is ignored, so it causes no needless redraw.
    if (x == m.lastX && y == m.lastY) return;
    if (m.mode == kDragRight) {
        // Measured from the press, not from the last event: with a threshold of 4, ten steps of 1
        // pixel end 10 pixels away and count as a drag. Once set, moved stays true even if the
        // pointer returns.
        if (IsDragAway(m.pressX, m.pressY, x, y,
                       PreviewDragThreshold(wxSystemSettings::GetMetric(wxSYS_DRAG_X, this)),
                       PreviewDragThreshold(wxSystemSettings::GetMetric(wxSYS_DRAG_Y, this))))
            m.moved = true;
    } else {
        m.moved = true;
    }
    if (viewer_ && (m.mode == kDragRotate || m.mode == kDragPan)) {
        try {
            OCC_CATCH_SIGNALS
            Handle(V3d_View) view = viewer_->view;
            if (m.mode == kDragRotate) {
                // Each event is a small rotation of its own from the last position to the current
                // one, so lastX and lastY must be updated after every step.
                view->StartRotation(m.lastX, m.lastY);
                view->Rotation(x, y);
                nextPreset_ = 0;
            } else {
                // Window y grows downwards but Pan counts upwards, so y is subtracted the other
                // way round: from 100 to 90 gives +10, a move up.
                view->Pan(x - m.lastX, m.lastY - y);
            }
            if (IsBound()) view->Redraw();
        } catch (...) {
            LogOcctException(45125, "OnMouseMove");
        }
    }
    m.lastX = x;
    m.lastY = y;
}

void CLayerPreviewView::OnCaptureLost(wxMouseCaptureLostEvent&) {
    // The capture is already gone, so there is nothing to release. With the mode cleared, a
    // right-button release that still arrives is not taken for a click.
    mouse_->mode = kDragNone;
}

void CLayerPreviewView::OnWheel(wxMouseEvent& e) {
    if (e.GetWheelAxis() != wxMOUSE_WHEEL_VERTICAL || !viewer_) return e.Skip();
    // Scales the rotation to 120 units per notch. Multiplying first keeps small steps: rotation 1
    // with a wheel delta of 4 gives 30, where dividing first would give 0.
    const int delta = e.GetWheelDelta() > 0 ? e.GetWheelRotation() * 120 / e.GetWheelDelta() : 0;
    if (delta == 0) return;
    ZoomAtCursor(delta, e.GetX(), e.GetY());
}

void CLayerPreviewView::ZoomAtCursor(int delta, int x, int y) {
    if (!viewer_) return;
    Handle(V3d_View) view = viewer_->view;
    try {
        OCC_CATCH_SIGNALS
        Standard_Real px = 0, py = 0, pz = 0;
        // Remembers the view point under the cursor before the zoom. After it, the point is
        // converted back to pixels, and the difference is what the pan must undo: cursor at x 100
        // and point now at 120 gives a pan of -20.
        view->Convert(x, y, px, py, pz);
        nextPreset_ = 0;
        view->SetImmediateUpdate(Standard_False);
        view->SetZoom(WheelZoomFactor(delta), Standard_True);
        Standard_Integer nx = 0, ny = 0;
        view->Convert(px, py, pz, nx, ny);
        // The point under the cursor stays there.
        view->Pan(x - nx, ny - y);
        view->SetImmediateUpdate(Standard_True);
        if (IsBound()) view->Redraw();
    } catch (...) {
        LogOcctException(45127, "ZoomOccAtCursor");
    }
}

// --- Wheel over the range spins ----------------------------------------------------

void CLayerPreviewView::AddWheelSpin(wxWindow* edit, wxSpinButton* spin, int32_t argument) {
    // Both controls get the handlers, so the wheel works over either. A negative argument means
    // that the wheel handler is not called for this pair.
    if (!edit || !spin) return;
    wheelSpins_.push_back({edit, spin, argument});
    for (wxWindow* control : {edit, static_cast<wxWindow*>(spin)}) {
        control->Bind(wxEVT_MOUSEWHEEL, &CLayerPreviewView::OnSpinWheel, this);
        control->Bind(wxEVT_DESTROY, &CLayerPreviewView::OnSpinDestroyed, this);
    }
}

void CLayerPreviewView::OnSpinDestroyed(wxWindowDestroyEvent& e) {
    // Skipped so that other handlers see the destruction too. The entry stays in the list with a
    // null pointer, which OnSpinWheel and the destructor check.
    e.Skip();
    for (WheelSpin& w : wheelSpins_) {
        if (e.GetEventObject() == w.edit) w.edit = nullptr;
        if (e.GetEventObject() == w.spin) w.spin = nullptr;
    }
}

void CLayerPreviewView::SetWheelHandler(std::function<void(int32_t)> handler) {
    wheelHandler_ = std::move(handler);
}

void CLayerPreviewView::OnSpinWheel(wxMouseEvent& e) {
    const WheelSpin* pair = nullptr;
    for (const WheelSpin& w : wheelSpins_)
        if (e.GetEventObject() == w.edit || e.GetEventObject() == w.spin) {
            pair = &w;
            break;
        }
    if (!pair || !pair->edit || !pair->spin || e.GetWheelAxis() != wxMOUSE_WHEEL_VERTICAL)
        return e.Skip();
    // The wheel never scrolls the dialog from here, also over a disabled edit.
    if (!pair->edit->IsEnabled()) return;
    const int delta = e.GetWheelDelta() > 0 ? e.GetWheelRotation() * 120 / e.GetWheelDelta() : 0;
    const int32_t position = pair->spin->GetValue();
    const int32_t next =
        WheelSpinPosition(position, delta, pair->spin->GetMin(), pair->spin->GetMax());
    // At the end of the range, or for a delta too small to move the spin, neither the edit nor the
    // handler is touched.
    if (next == position) return;
    pair->spin->SetValue(next);
    // The edit shows the spin's value, as a buddy would.
    if (auto* text = dynamic_cast<wxTextCtrl*>(pair->edit))
        text->SetValue(wxString::Format("%d", next));
    // Copied out of the entry before the handler runs, as the handler is the owner's code and pair
    // points into wheelSpins_.
    const int32_t argument = pair->argument;
    if (argument >= 0 && wheelHandler_) wheelHandler_(argument);
}
