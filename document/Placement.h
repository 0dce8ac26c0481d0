#pragma once
// The one place a placement (gp_Trsf) is applied to a shape. A placement may
// carry a scale or a mirror, which OCCT refuses as a shape location, so such
// placements are applied by transforming the geometry instead.
#include <TopoDS_Shape.hxx>
#include <gp_Trsf.hxx>

// True when the placement can be a shape location (no scale, no mirror).
bool PlacementIsRigid(const gp_Trsf& placement);

// True when no face of the shape has a surface (a triangle mesh, or no faces).
bool IsMeshShape(const TopoDS_Shape& shape);

// Every face triangulation of the shape carried into placed coordinates (each
// face's own location applied first) as a new triangulation-only face without
// UV or normals; a null shape when no face carries nodes. OCCT errors reach the
// caller.
TopoDS_Shape PlaceTriangulations(const TopoDS_Shape& shape, const gp_Trsf& placement);

// The shape with the placement applied, or a null shape on failure (OCCT
// errors are caught here). Identity: the shape itself. A rigid placement
// without copyGeom moves the shape (geometry shared). Otherwise a mesh shape
// becomes a compound of triangulation-only faces in placed coordinates, and a
// CAD shape is transformed with copied geometry (BRepBuilderAPI_Transform).
TopoDS_Shape ApplyPlacement(const TopoDS_Shape& shape, const gp_Trsf& placement,
                            bool copyGeom = false);
