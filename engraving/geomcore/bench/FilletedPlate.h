// A part of many small torus fillets, as a machined part has them: the
// drilled plate (HoledPlate.h) with the top rim of every hole rounded. One
// definition for the budget probe and the estimate's tests, so a recorded
// peak and the part it was measured on stay the same part.
#pragma once

#include <BRepAdaptor_Curve.hxx>
#include <BRepBndLib.hxx>
#include <BRepFilletAPI_MakeFillet.hxx>
#include <Bnd_Box.hxx>
#include <Standard_ErrorHandler.hxx>
#include <Standard_Failure.hxx>
#include <TopExp.hxx>
#include <TopTools_IndexedMapOfShape.hxx>
#include <TopoDS.hxx>

#include "engraving/geomcore/bench/HoledPlate.h"

namespace benchshapes {

// fillets:N[:PITCH]: a plate PITCH / 2 thick with a square grid of N round
// holes PITCH mm apart (10), each hole's top rim rounded with a fillet of a
// tenth of the pitch: N torus faces. Null when the kernel cannot round them.
inline TopoDS_Shape FilletedPlate(int holes, double pitch) {
    const double thick = pitch / 2.0;
    const TopoDS_Shape plate = HoledPlate(holes, pitch, thick, false);
    if (plate.IsNull()) return {};
    try {
        OCC_CATCH_SIGNALS
        BRepFilletAPI_MakeFillet fillet(plate);
        TopTools_IndexedMapOfShape edges;
        TopExp::MapShapes(plate, TopAbs_EDGE, edges);
        for (int i = 1; i <= edges.Extent(); ++i) {
            const TopoDS_Edge& edge = TopoDS::Edge(edges(i));
            if (BRepAdaptor_Curve(edge).GetType() != GeomAbs_Circle) continue;
            Bnd_Box box;
            BRepBndLib::Add(edge, box, Standard_False);
            double x0 = 0, y0 = 0, z0 = 0, x1 = 0, y1 = 0, z1 = 0;
            box.Get(x0, y0, z0, x1, y1, z1);
            if (z0 > thick - 1e-3 * thick) fillet.Add(pitch / 10.0, edge);
        }
        fillet.Build();
        return fillet.IsDone() ? fillet.Shape() : TopoDS_Shape();
    } catch (const Standard_Failure&) {
        return {};
    }
}

}  // namespace benchshapes
