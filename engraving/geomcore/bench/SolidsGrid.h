// Compounds of many small separate solids, whose run is mostly its set-up:
// one definition for the budget probe and the estimate's tests, so a
// recorded time or peak and the part it was measured on stay the same part.
#pragma once

#include <BRepPrimAPI_MakeBox.hxx>
#include <BRepPrimAPI_MakeCylinder.hxx>
#include <BRepPrimAPI_MakeSphere.hxx>
#include <BRep_Builder.hxx>
#include <TopoDS_Compound.hxx>
#include <gp.hxx>
#include <gp_Ax2.hxx>
#include <gp_Pnt.hxx>
#include <gp_Vec.hxx>

#include <algorithm>
#include <cmath>
#include <string>

namespace benchshapes {

// A compound of `count` separate solids ("box", "sphere" or "cylinder",
// `size` mm across) on a cubic grid `pitch` mm apart, filled row by row,
// column by column, then level by level, the middle of its middle level at
// z = 0 so that the run's first layers cut it (the probe's
// solids:N[:KIND[:SIZE[:PITCH]]], 10 mm and twice the size by default).
inline TopoDS_Shape SolidsGrid(int count, const std::string& kind, double size, double pitch) {
    const int side = std::max(1, static_cast<int>(std::ceil(std::cbrt(count) - 1e-9)));
    const int levels = (count + side * side - 1) / (side * side);
    const double z0 = -(levels / 2) * pitch - 0.5 * size;
    BRep_Builder builder;
    TopoDS_Compound compound;
    builder.MakeCompound(compound);
    for (int k = 0; k < count; ++k) {
        const gp_Pnt corner((k % side) * pitch, ((k / side) % side) * pitch,
                            z0 + (k / (side * side)) * pitch);
        const double r = size / 2.0;
        const gp_Pnt centre = corner.Translated(gp_Vec(r, r, r));
        TopoDS_Shape solid;
        if (kind == "sphere")
            solid = BRepPrimAPI_MakeSphere(centre, r).Shape();
        else if (kind == "cylinder")
            solid = BRepPrimAPI_MakeCylinder(gp_Ax2(corner.Translated(gp_Vec(r, r, 0)), gp::DZ()),
                                             r, size)
                        .Shape();
        else
            solid = BRepPrimAPI_MakeBox(corner, size, size, size).Shape();
        builder.Add(compound, solid);
    }
    return compound;
}

}  // namespace benchshapes
