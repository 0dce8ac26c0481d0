#pragma once
// Whether the coordinates a shape or a mesh carries are all finite numbers.
// A NaN or infinite corner gives the part a box that no view, placement or
// analysis can use, so a file that holds one is refused where it is read
// (model import, project geometry) instead of reaching the scene.
#if defined(wxVERSION_NUMBER) && defined(ORVO_CORE_BUILD)
#error "document is a core library: no wx headers"
#endif

#include <Poly_Triangulation.hxx>
#include <TopoDS_Shape.hxx>

// Every node of the mesh; true for a null mesh.
bool TriangulationFinite(const opencascade::handle<Poly_Triangulation>& mesh);

// Every vertex, every node of the faces' triangulations and the edges' 3D
// polygons, every location, and the shape's box (which also sees the poles
// of its curves and surfaces). True for a null shape. A kernel failure on
// the way counts as not finite.
bool ShapeCoordinatesFinite(const TopoDS_Shape& shape);
