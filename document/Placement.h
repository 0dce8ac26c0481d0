#pragma once
// The one place a placement (gp_Trsf) is applied to a shape. A placement may
// carry a scale or a mirror, which OCCT refuses as a shape location, so such
// placements are applied by transforming the geometry instead.
#include <Bnd_Box.hxx>
#include <TopoDS_Shape.hxx>
#include <gp_Trsf.hxx>

#include <string>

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

// Every number of the placement is finite.
bool PlacementIsFinite(const gp_Trsf& placement);

// A void box, or one whose corners and extents are all finite and within
// plat::kMaxSceneLengthMm. Beyond that the kernel and the view can no longer
// mesh or show a part in bounded time, so no edit may place a part there.
bool BoxWithinSceneLimit(const Bnd_Box& box);

// The shape placed by `placement` stays within the scene limit: the
// placement is finite and the shape's world box (its cached box carried by
// the placement) lies within. A null shape only needs a finite placement.
bool PlacedWithinSceneLimit(const TopoDS_Shape& shape, const gp_Trsf& placement);

// What the operator is told when an edit is refused for the scene limit: the
// limit in millimetres.
std::wstring SceneLimitRefusal();
