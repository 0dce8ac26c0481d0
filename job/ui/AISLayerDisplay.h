#pragma once
// The display object of the run dialog's preview: the polylines and points
// of every region of one slot, each region in the colour of its run state
// (job/LayerPreviewRules.h). Colour changes only set the state and ask the
// context to redisplay; the arrays are rebuilt from the kept regions then.
// Display only: it offers nothing to select.
#include <AIS_InteractiveObject.hxx>
#include <Quantity_NameOfColor.hxx>

#include <vector>

#include "job/LayerPreviewRules.h"
#include "job/PreviewLoader.h"

// OCCT's named colour of a preview colour.
Quantity_NameOfColor OcctColourName(PreviewColour colour);

class AISLayerDisplay : public AIS_InteractiveObject {
    DEFINE_STANDARD_RTTI_INLINE(AISLayerDisplay, AIS_InteractiveObject)
public:
    AISLayerDisplay() = default;
    explicit AISLayerDisplay(std::vector<RegionGeometry> regions) : regions_(std::move(regions)) {}

    const std::vector<RegionGeometry>& Regions() const { return regions_; }
    int32_t RegionCount() const { return static_cast<int32_t>(regions_.size()); }

    RegionColourState& State() { return state_; }
    const RegionColourState& State() const { return state_; }

    // What the last Compute drew, per region: its colour and the points
    // drawn (tests and the status of a failed draw).
    struct DrawnRegion {
        bool drawn = false;
        PreviewColour colour = PreviewColour::Cyan;
        size_t polylines = 0;
        size_t points = 0;
    };
    const std::vector<DrawnRegion>& LastDrawn() const { return drawn_; }

protected:
    void Compute(const Handle(PrsMgr_PresentationManager) & manager,
                 const Handle(Prs3d_Presentation) & presentation,
                 const Standard_Integer mode) override;
    void ComputeSelection(const Handle(SelectMgr_Selection) & selection,
                          const Standard_Integer mode) override;

private:
    std::vector<RegionGeometry> regions_;
    RegionColourState state_;
    std::vector<DrawnRegion> drawn_;
};

DEFINE_STANDARD_HANDLE(AISLayerDisplay, AIS_InteractiveObject)
