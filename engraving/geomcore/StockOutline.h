#pragma once
// The point clouds the stock outline and the part hull are made from. The
// provider's BuildStockOutline and PartHullXY (StockOutline.cpp) take either
// the triangulation nodes of a mesh part or a grid of samples over every
// surface face of a B-Rep part, hull them in XY and, for the stock outline,
// grow the hull by the stock pad.
#if defined(wxVERSION_NUMBER) && defined(ORVO_CORE_BUILD)
#error "engraving/geomcore is a core library: no wx here"
#endif

#include <TopoDS_Shape.hxx>

#include <atomic>

#include "engraving/toolkit/Polygon2D.h"

// XY of (uSteps + 1) x (vSteps + 1) samples over the parameter bounds of
// the faces with a surface, in world coordinates (mm), for a convex hull: a
// face whose surface bound lies strictly inside the hull of faces sampled
// first is left out, so the hull is that of every face's samples. A face
// whose bounds span no more than minSpan in u or in v, or whose sampling
// fails, is skipped. A raised `cancel` (may be null) stops the sampling of
// a large part between faces: nothing is returned then.
Polygon2D FaceSamplesXY(const TopoDS_Shape& shape, int uSteps, int vSteps, double minSpan,
                        const std::atomic<bool>* cancel = nullptr);
