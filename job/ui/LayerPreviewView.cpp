#include "job/ui/LayerPreviewView.h"

#include "job/ui/AISLayerDisplay.h"

// First cut: the public surface compiles and does nothing yet.

struct CLayerPreviewView::Viewer {};
struct CLayerPreviewView::Mouse {};

CLayerPreviewView::CLayerPreviewView(wxWindow* parent, wxWindowID id, const wxPoint& pos,
                                     const wxSize& size)
    : plat::OcctViewHost(parent, id, pos, size), mouse_(std::make_unique<Mouse>()) {}

CLayerPreviewView::~CLayerPreviewView() = default;

void CLayerPreviewView::InitViewer() {}
bool CLayerPreviewView::HasViewer() const { return viewer_ != nullptr; }
CLayerPreviewView::SlotTotals CLayerPreviewView::ShowSlot(std::vector<RegionGeometry> regions,
                                                          int32_t) {
    SlotTotals t;
    const PreviewTotals p = SlotGeometryTotals(regions);
    t.vertices = p.vertices;
    t.points = p.points;
    t.regions = int32_t(regions.size());
    return t;
}
void CLayerPreviewView::SetCurrentRegion(int32_t) {}
void CLayerPreviewView::SetBlink(int32_t, bool) {}
bool CLayerPreviewView::BlinkOn() const { return false; }
bool CLayerPreviewView::HasSlot() const { return false; }
void CLayerPreviewView::ResetView() {}
void CLayerPreviewView::AddWheelSpin(wxWindow* edit, wxSpinButton* spin, int32_t argument) {
    wheelSpins_.push_back({edit, spin, argument});
}
void CLayerPreviewView::SetWheelHandler(std::function<void(int32_t)> handler) {
    wheelHandler_ = std::move(handler);
}
bool CLayerPreviewView::DumpPixels(plat::ViewPixels& out) {
    out = plat::ViewPixels();
    return false;
}
int32_t CLayerPreviewView::LabelCount() const { return 0; }
const AISLayerDisplay* CLayerPreviewView::LayerDisplay() const { return nullptr; }
void CLayerPreviewView::ForceViewerFailure(ForcedFailure) {}
void CLayerPreviewView::OnHostRealised() {}
void CLayerPreviewView::RedrawView() { plat::OcctViewHost::RedrawView(); }
