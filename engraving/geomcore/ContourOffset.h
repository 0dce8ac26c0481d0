#pragma once
// The per-layer boundary of the boundary provider (its ContourOffset, in
// ContourOffset.cpp): the cut at mid-layer, a guard against cuts that lose
// most of their inner contours from one layer to the next, the subtractive
// assembly (stock outline, outer contour, islands; the islands offset) or the
// additive one (every contour counter-clockwise and offset).
#if defined(wxVERSION_NUMBER) && defined(ORVO_CORE_BUILD)
#error "engraving/geomcore is a core library: no wx here"
#endif

#include <vector>

#include "engraving/toolkit/Polygon2D.h"

// mm²: the summed |area| of every contour strictly smaller than the largest
// (the largest, and any tied with it, does not count); 0 when empty.
double InnerContourArea(const std::vector<Polygon2D>& contours);
