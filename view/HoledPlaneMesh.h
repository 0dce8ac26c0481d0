#pragma once
// The view's shading meshes the many-holed planar faces of a part apart (see
// document/HoledPlaneMesher.h), at the deflection the shading asks for, and
// keeps their mesh: the default triangulation of a plate of 1,000 round
// holes took 663 MB and 25 s of the window's thread as it was shown after
// its import, one of 3,000 holes went past 2.9 GB.
#include <Standard_Handle.hxx>

#include "document/HoledPlaneMesher.h"

class Prs3d_Drawer;
class TopoDS_Shape;

// Meshes the many-holed planar faces of `shape` that have no mesh as fine as
// the shading asks for (the drawer's deflection and angle), so the shading
// keeps theirs; returns how many it meshed. Faces the kernel fails on are
// left to the shading.
int MeshHoledPlanesApart(const TopoDS_Shape& shape,
                         const opencascade::handle<Prs3d_Drawer>& drawer);
