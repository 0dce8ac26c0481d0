#pragma once
// What the 3D-forming driver asks of a part, layer by layer: how many layers
// the Z range holds, the Z of each, the world extent of the engraving area,
// and the closed polygons that bound one layer's material (a BoundarySet).
// Plain millimetre types; no OCCT here.
#if defined(wxVERSION_NUMBER) && defined(ORVO_CORE_BUILD)
#error "engraving/geomcore is a core library: no wx here"
#endif

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engraving/toolkit/Polygon2D.h"

// Fraction 0.0 .. 1.0 of one section; may be empty.
using SectionProgressFn = std::function<void(double fraction)>;
// Receives every message of a boundary provider; may be empty (messages dropped).
using BoundaryWarningSink = std::function<void(const std::wstring& text)>;

// The boundary of one layer, owned by the caller and filled by ContourOffset.
struct BoundarySet {
    int32_t layer = 0;                // layer index, 0-based
    double z = 0.0;                   // mm, LayerZ of the layer (its far face)
    std::vector<Polygon2D> polygons;  // closed boundary polygons
    double minX = 0.0, maxX = 0.0;    // mm, bounds over every point of every polygon
    double minY = 0.0, maxY = 0.0;    // mm
    // Subtractive layer with a section: the polygons (stock outline first,
    // then the section contours) are read together by the even-odd rule.
    bool evenOdd = false;
    // No route gave this layer's section soundly (an outline left open, or
    // no section where a solid has material): the polygons are the best
    // there is, and the run names the layer to the operator.
    bool unsound = false;

    // Inverted bounds (1e30 / -1e30) widened over every point; an empty set
    // ends with inverted bounds.
    void UpdateBounds();
};

class IBoundaryProvider {
public:
    virtual ~IBoundaryProvider() = default;
    virtual int32_t LayerCount() = 0;
    // mm: the layer's far face (lower face going down, upper face going up).
    virtual double LayerZ(int32_t layer) = 0;
    // Fills `out` for the layer (section at mid-layer) and returns it.
    virtual BoundarySet& ContourOffset(BoundarySet& out, int32_t layer,
                                       const SectionProgressFn& progress) = 0;
    virtual double WorldWidth() = 0;   // mm
    virtual double WorldHeight() = 0;  // mm
    virtual double OriginX() = 0;      // mm, minimum X of the engraving area
    virtual double OriginY() = 0;      // mm, minimum Y of the engraving area
};
