#pragma once
// Small outlines and cells for the polygon, partition and hatch tests
// (millimetres). Header-only: orvo_testsupport does not link the toolkit.
#include "engraving/toolkit/Polygon2D.h"
#include "engraving/toolkit/VoronoiPartition.h"

namespace testsupport {

// The axis-aligned rectangle [x0, x1] × [y0, y1], counter-clockwise.
inline Polygon2D Rect(double x0, double y0, double x1, double y1) {
    return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
}

// A cell whose outline is that rectangle, its seed at the centre.
inline VoronoiCell BoxCell(double x0, double y0, double x1, double y1) {
    VoronoiCell c;
    c.outline = Rect(x0, y0, x1, y1);
    c.cx = (x0 + x1) / 2;
    c.cy = (y0 + y1) / 2;
    c.halfW = (x1 - x0) / 2;
    c.halfH = (y1 - y0) / 2;
    c.bounds = {x0, x1, y0, y1};
    c.seed = {c.cx, c.cy};
    return c;
}

}  // namespace testsupport
