// The drilled plate the budget probe runs and the face mesh's tests plan:
// one definition, so a recorded peak and the part it was measured on stay
// the same part.
#pragma once

#include <BRepBuilderAPI_MakeEdge.hxx>
#include <BRepBuilderAPI_MakeFace.hxx>
#include <BRepBuilderAPI_MakePolygon.hxx>
#include <BRepBuilderAPI_MakeWire.hxx>
#include <BRepPrimAPI_MakePrism.hxx>
#include <TopoDS_Shape.hxx>
#include <TopoDS_Wire.hxx>
#include <gp_Ax2.hxx>
#include <gp_Circ.hxx>
#include <gp_Pln.hxx>
#include <gp_Vec.hxx>

#include <algorithm>
#include <cmath>

namespace benchshapes {

// holes:N[:PITCH[:THICK[:square]]]: a plate of a square grid of N through-
// holes (the last row part-filled), made as one holed face swept up, as a
// box less its drilled holes is: two holed planes, the four sides and one
// wall per hole.
inline TopoDS_Shape HoledPlate(int holes, double pitch, double thick, bool square) {
    const int columns = std::max(1, static_cast<int>(std::ceil(std::sqrt(holes))));
    const int rows = (holes + columns - 1) / columns;
    const double width = columns * pitch, depth = std::max(1, rows) * pitch;
    BRepBuilderAPI_MakePolygon outer(gp_Pnt(0, 0, 0), gp_Pnt(width, 0, 0), gp_Pnt(width, depth, 0),
                                     gp_Pnt(0, depth, 0), Standard_True);
    BRepBuilderAPI_MakeFace face(gp_Pln(gp_Pnt(0, 0, 0), gp_Dir(0, 0, 1)), outer.Wire());
    const double r = pitch / 4.0;
    for (int k = 0; k < holes; ++k) {
        const double x = (k % columns + 0.5) * pitch, y = (k / columns + 0.5) * pitch;
        TopoDS_Wire hole;
        if (square) {
            // Clockwise seen from +Z: a hole in the face.
            hole = BRepBuilderAPI_MakePolygon(gp_Pnt(x - r, y - r, 0), gp_Pnt(x - r, y + r, 0),
                                              gp_Pnt(x + r, y + r, 0), gp_Pnt(x + r, y - r, 0),
                                              Standard_True)
                       .Wire();
        } else {
            const gp_Circ circle(gp_Ax2(gp_Pnt(x, y, 0), gp_Dir(0, 0, -1)), r);
            hole = BRepBuilderAPI_MakeWire(BRepBuilderAPI_MakeEdge(circle).Edge()).Wire();
        }
        face.Add(hole);
    }
    if (!face.IsDone()) return {};
    return BRepPrimAPI_MakePrism(face.Face(), gp_Vec(0, 0, thick)).Shape();
}

}  // namespace benchshapes
