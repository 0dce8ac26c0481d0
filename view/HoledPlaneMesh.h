#pragma once
// Planar faces drilled with many holes are meshed for the view on their own,
// by the kernel's Delabella triangulation, before the shading meshes the
// rest of the part. The kernel's default triangulation keeps every circle it
// made in a grid that grows far faster than the face's points: a plate of
// 1,000 round holes took 663 MB and 25 s of the window's thread as it was
// shown after its import, one of 3,000 holes went past 2.9 GB. Delabella
// makes the same points into as many triangles in memory that grows with
// them (1,000 holes 100 MB, 3,000 holes 260 MB).
#include <Standard_Handle.hxx>

class Prs3d_Drawer;
class TopoDS_Face;
class TopoDS_Shape;

// A face is meshed apart from this many holes on: below it the default
// triangulation costs little.
inline constexpr int kHoledPlaneApartHoles = 64;

// True for a planar face with at least kHoledPlaneApartHoles holes.
bool IsManyHoledPlane(const TopoDS_Face& face);

// Meshes the many-holed planar faces of `shape` that have no mesh as fine as
// the shading asks for (the drawer's deflection and angle), so the shading
// keeps theirs; returns how many it meshed. Faces the kernel fails on are
// left to the shading.
int MeshHoledPlanesApart(const TopoDS_Shape& shape,
                         const opencascade::handle<Prs3d_Drawer>& drawer);
