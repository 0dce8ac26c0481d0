/*
 * Turns the kept regions of a preview slot into OCCT primitives and records what was drawn. For a
 * region with geometry, Compute asks for the colour of its run state, builds a polyline array and
 * a thinned point array from the flat coordinate lists, and adds each as a group of its own.
 * Inconsistent counts are raised as Standard_Failure before any vertex is added; Compute catches
 * and logs that, so a failed draw ends early without reaching its caller.
 */
#include "job/ui/AISLayerDisplay.h"

#include <Graphic3d_ArrayOfPoints.hxx>
#include <Graphic3d_ArrayOfPolylines.hxx>
#include <Graphic3d_Aspects.hxx>
#include <Prs3d_Presentation.hxx>
#include <Standard_ErrorHandler.hxx>
#include <Standard_Failure.hxx>

#include <exception>

#include "log/OrvoLogService.h"
#include "log/ResString.h"

// The switch has no default case, so a compiler can warn when a new preview colour is not mapped.
// A value outside the enumeration falls through to white.
Quantity_NameOfColor OcctColourName(PreviewColour colour) {
    switch (colour) {
        case PreviewColour::Cyan:
            return Quantity_NOC_CYAN;
        case PreviewColour::Green3:
            return Quantity_NOC_GREEN3;
        case PreviewColour::Yellow:
            return Quantity_NOC_YELLOW;
        case PreviewColour::Orange:
            return Quantity_NOC_ORANGE;
        case PreviewColour::Red:
            return Quantity_NOC_RED;
        case PreviewColour::Violet:
            return Quantity_NOC_VIOLET;
        case PreviewColour::CornflowerBlue:
            return Quantity_NOC_CORNFLOWERBLUE;
        case PreviewColour::Pink:
            return Quantity_NOC_PINK;
        case PreviewColour::Gray50:
            return Quantity_NOC_GRAY50;
        case PreviewColour::White:
            return Quantity_NOC_WHITE;
        case PreviewColour::Gray15:
            return Quantity_NOC_GRAY15;
    }
    return Quantity_NOC_WHITE;
}

namespace {

// One region's polylines: a bound per count, then its vertices. A count
// asking for more vertices than the region holds is refused before OCCT sees
// it (OCCT would throw "BAD VERTEX index" half-way through the array).
Handle(Graphic3d_ArrayOfPolylines) PolylineArray(const RegionGeometry& region) {
    // The division drops an incomplete last triple: 8 floats make 2 vertices, so counts {2, 1},
    // which need 3, are refused.
    const size_t vertexCount = region.vertices.size() / 3;
    size_t needed = 0;
    for (int32_t n : region.counts) {
        // Tested before the cast, because a negative count turned into size_t would become a huge
        // number and spoil the sum.
        if (n < 0) throw Standard_Failure("negative polyline count");
        needed += size_t(n);
    }
    if (needed > vertexCount) throw Standard_Failure("BAD VERTEX index");
    // The array has room for every vertex held, which may be more than the counts use; surplus
    // vertices are not added.
    Handle(Graphic3d_ArrayOfPolylines) array = new Graphic3d_ArrayOfPolylines(
        Standard_Integer(vertexCount), Standard_Integer(region.counts.size()));
    const float* v = region.vertices.data();
    for (int32_t n : region.counts) {
        array->AddBound(n);
        for (int32_t i = 0; i < n; ++i, v += 3) array->AddVertex(v[0], v[1], v[2]);
    }
    return array;
}

Handle(Graphic3d_ArrayOfPoints) PointArray(const RegionGeometry& region) {
    // Rounded down to whole points, so 10 floats are treated as 9 and no read goes past the list's
    // end.
    const size_t floats = region.points.size() - region.points.size() % 3;
    const size_t step = PointThinningStep(floats);
    const size_t count = ThinnedPointCount(floats);
    Handle(Graphic3d_ArrayOfPoints) array = new Graphic3d_ArrayOfPoints(Standard_Integer(count));
    const float* p = region.points.data();
    for (size_t i = 0; i < count; ++i) {
        // The step counts points, not floats: with a step of 2, i = 3 reads from float 18, the
        // seventh point.
        const float* q = p + i * step * 3;
        array->AddVertex(q[0], q[1], q[2]);
    }
    return array;
}

}  // namespace

void AISLayerDisplay::Compute(const Handle(PrsMgr_PresentationManager) &,
                              const Handle(Prs3d_Presentation) & presentation,
                              const Standard_Integer mode) {
    presentation->Clear();
    // Reset before the mode test, so LastDrawn has one entry per region and shows nothing from an
    // earlier draw, even when this call draws nothing.
    drawn_.assign(regions_.size(), DrawnRegion());
    if (mode != 0) return;
    bool failed = false;
    try {
        OCC_CATCH_SIGNALS
        for (size_t c = 0; c < regions_.size(); ++c) {
            const RegionGeometry& region = regions_[c];
            if (!RegionHasGeometry(region)) continue;
            const PreviewColour colour = RegionColour(int32_t(c), state_);
            const Quantity_Color rgb(OcctColourName(colour));
            DrawnRegion& drawn = drawn_[c];
            // Recorded before the arrays are built: a region that fails keeps its colour here
            // while its drawn flag stays false.
            drawn.colour = colour;
            if (region.vertices.size() >= 3 && !region.counts.empty()) {
                // Built before the group is created, so refused counts leave no empty group in the
                // presentation.
                Handle(Graphic3d_ArrayOfPolylines) lines = PolylineArray(region);
                Handle(Graphic3d_Aspects) aspect = new Graphic3d_Aspects();
                aspect->SetColor(rgb);
                aspect->SetLineWidth(1.0f);
                Handle(Graphic3d_Group) group = presentation->NewGroup();
                group->SetGroupPrimitivesAspect(aspect);
                group->AddPrimitiveArray(lines);
                drawn.polylines = region.counts.size();
            }
            if (region.points.size() >= 3) {
                Handle(Graphic3d_ArrayOfPoints) points = PointArray(region);
                Handle(Graphic3d_Aspects) aspect = new Graphic3d_Aspects();
                aspect->SetColor(rgb);
                aspect->SetMarkerType(Aspect_TOM_POINT);
                aspect->SetMarkerScale(2.0f);
                Handle(Graphic3d_Group) group = presentation->NewGroup();
                group->SetGroupPrimitivesAspect(aspect);
                group->AddPrimitiveArray(points);
                // The number after thinning, which can be lower than the number of points the
                // region holds.
                drawn.points = size_t(points->VertexNumber());
            }
            drawn.drawn = true;
        }
    } catch (const Standard_Failure&) {
        // The loop is left at the first failure. Groups added before it stay in the presentation,
        // and the regions after it are not drawn.
        failed = true;
    } catch (const std::exception&) {
        failed = true;
    }
    if (failed)
        OrvoLogService::Instance().Debug("OCC", "Exception", LoadResString(45115),
                                         "{\"loc\":\"AisLayerDisplay::Compute\"}");
}

void AISLayerDisplay::ComputeSelection(const Handle(SelectMgr_Selection) &,
                                       const Standard_Integer) {}
