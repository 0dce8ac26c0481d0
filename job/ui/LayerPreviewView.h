#pragma once
// The run dialog's 3D preview: a child window (on the one OCCT viewer host)
// that shows the regions of one loaded slot, coloured by their run state,
// with region-number labels. The operator rotates (left drag), pans (Shift +
// left drag), zooms at the cursor (wheel) and cycles three fixed views
// (right click: axonometric, top, +X side).
//
// The viewer is made once the native window exists (GTK realises it after
// the dialog is shown). When it cannot be made, a message box says why and
// the owner works on without a preview: every call below is then harmless.
// Every OCCT call is guarded; a failure writes a DBG "OCC"/"Exception"
// record with the place in "loc".
//
// The run dialog places it over the preview rectangle, hands it every
// accepted load (ShowSlot with the loader's regions, viewer or not), moves
// the current region as playback or the run goes on (SetCurrentRegion),
// flips the blink from its blink timer (SetBlink) and registers its four
// range edit/spin pairs for the wheel (AddWheelSpin, SetWheelHandler).
//
// UI thread only.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <wx/spinbutt.h>

#include "job/PreviewLoader.h"
#include "platform/ui/OcctViewHost.h"

class AISLayerDisplay;

class CLayerPreviewView : public plat::OcctViewHost {
public:
    CLayerPreviewView(wxWindow* parent, wxWindowID id = wxID_ANY,
                      const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize);
    ~CLayerPreviewView() override;

    // The viewer is made by itself once GTK has realised and shown the
    // window; this makes it now when the window is ready already. Does
    // nothing once a viewer exists or its creation failed.
    void InitViewer();
    // True while a viewer exists (false before the window is realised and
    // after a failed creation).
    bool HasViewer() const;
    // True when the creation was tried and failed: no viewer will come.
    bool ViewerFailed() const { return failed_; }

    // What a shown slot holds (for the status line).
    struct SlotTotals {
        int64_t vertices = 0;  // polyline vertices of all regions
        int64_t points = 0;    // points of all regions
        int32_t regions = 0;   // regions, empty ones included
    };
    // Shows a loaded slot in place of the one before: the regions (region
    // number = index + 1) and the current region (1-based; 0 none: the
    // regions take the colour cycle). Labels every non-empty region when
    // there are at most 500 of them. The view is fitted once, on the first
    // slot with geometry. Without a viewer yet the slot is kept and shown
    // when the viewer comes.
    SlotTotals ShowSlot(std::vector<RegionGeometry> regions, int32_t currentRegion);
    // Regions before `number` are done, `number` is current, the rest
    // pending; a number beyond the region count shows them all done; 0 or
    // less goes back to the colour cycle.
    void SetCurrentRegion(int32_t number);
    // The blink: `region` (1-based; 0 none) is drawn in the blink colour
    // while `on`, else in its state colour. Kept over slot changes.
    void SetBlink(int32_t region, bool on);
    // The blink phase shown now (the owner's blink timer flips it).
    bool BlinkOn() const;
    // True while a slot is shown.
    bool HasSlot() const;

    // Axonometric view fitted to the slot; the next right click starts the
    // preset cycle again.
    void ResetView();
    // The next slot with geometry is fitted again, seen from where the view
    // looks now: the run has moved on to another part, which lies elsewhere.
    void FitNextSlot() { refitPending_ = true; }
    // Index (0..2) of the preset the next right click applies.
    int32_t NextPreset() const { return nextPreset_; }

    // Wheel turns over the range edits and their spins step the spin, one
    // step per notch, clamped to its range (nothing over a disabled edit);
    // the edit shows the new value. `argument` >= 0 marks a slot pair: the
    // wheel handler is told it when the position changed (the dialog then
    // commits the slot later). Region pairs pass -1. The controls may go
    // before or after this window.
    void AddWheelSpin(wxWindow* edit, wxSpinButton* spin, int32_t argument);
    void SetWheelHandler(std::function<void(int32_t argument)> handler);

    // Renders the view off screen and copies its pixels (tests). False
    // without a viewer.
    bool DumpPixels(plat::ViewPixels& out);
    // Number of region labels shown.
    int32_t LabelCount() const;
    // The display object of the shown slot (null before the first slot).
    const AISLayerDisplay* LayerDisplay() const;

    // Test hook: the next viewer creations fail, with an OCCT failure (the
    // operator sees string 45121) or with another exception (string 45122
    // is logged).
    enum class ForcedFailure { None, Occt, Other };
    static void ForceViewerFailure(ForcedFailure failure);

    // The preview never takes the focus: a click in it leaves the range
    // edits as they are (their focus-lost commit does not run).
    bool AcceptsFocus() const override { return false; }
    bool AcceptsFocusFromKeyboard() const override { return false; }

protected:
    void OnHostRealised() override;
    void RedrawView() override;

private:
    struct Viewer;
    struct Mouse;

    void OnLeftDown(wxMouseEvent& e);
    void OnLeftUp(wxMouseEvent& e);
    void OnRightDown(wxMouseEvent& e);
    void OnRightUp(wxMouseEvent& e);
    void OnMotion(wxMouseEvent& e);
    void OnWheel(wxMouseEvent& e);
    void OnCaptureLost(wxMouseCaptureLostEvent& e);
    void OnSpinWheel(wxMouseEvent& e);
    void OnSpinDestroyed(wxWindowDestroyEvent& e);

    void DestroyViewer();
    void UpdateRegionDisplay(std::vector<RegionGeometry> regions, int32_t currentRegion);
    void ApplyPreset(int32_t preset, const char* loc);
    void ZoomAtCursor(int delta, int x, int y);
    void EndDrag();
    void Redraw();

    std::unique_ptr<Viewer> viewer_;
    std::unique_ptr<Mouse> mouse_;
    bool failed_ = false;
    bool initPending_ = false;
    bool viewFitted_ = false;
    bool refitPending_ = false;
    int32_t nextPreset_ = 0;

    // The slot waiting for the viewer.
    std::vector<RegionGeometry> pendingRegions_;
    int32_t pendingCurrent_ = 0;
    bool pendingSlot_ = false;

    struct WheelSpin {
        wxWindow* edit = nullptr;
        wxSpinButton* spin = nullptr;
        int32_t argument = -1;
    };
    std::vector<WheelSpin> wheelSpins_;
    std::function<void(int32_t)> wheelHandler_;
};
