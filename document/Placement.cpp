#include "document/Placement.h"

#include <BRepBuilderAPI_Transform.hxx>
#include <BRep_Builder.hxx>
#include <BRep_Tool.hxx>
#include <Poly_Triangulation.hxx>
#include <Standard_ErrorHandler.hxx>
#include <Standard_Failure.hxx>
#include <TopExp_Explorer.hxx>
#include <TopLoc_Location.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Compound.hxx>
#include <TopoDS_Face.hxx>

#include <cmath>
#include <new>

bool PlacementIsRigid(const gp_Trsf& placement) {
    return std::abs(std::abs(placement.ScaleFactor()) - 1.0) <= TopLoc_Location::ScalePrec() &&
           !placement.IsNegative();
}

bool IsMeshShape(const TopoDS_Shape& shape) {
    for (TopExp_Explorer ex(shape, TopAbs_FACE); ex.More(); ex.Next()) {
        TopLoc_Location loc;
        if (!BRep_Tool::Surface(TopoDS::Face(ex.Current()), loc).IsNull()) return false;
    }
    return true;
}

TopoDS_Shape PlaceTriangulations(const TopoDS_Shape& shape, const gp_Trsf& placement) {
    BRep_Builder builder;
    TopoDS_Compound compound;
    builder.MakeCompound(compound);
    int added = 0;
    for (TopExp_Explorer ex(shape, TopAbs_FACE); ex.More(); ex.Next()) {
        const TopoDS_Face& face = TopoDS::Face(ex.Current());
        TopLoc_Location loc;
        const Handle(Poly_Triangulation)& src = BRep_Tool::Triangulation(face, loc);
        if (src.IsNull() || src->NbNodes() == 0) continue;
        gp_Trsf t = placement;
        if (!loc.IsIdentity()) t = placement * loc.Transformation();  // face location first
        Handle(Poly_Triangulation) dst =
            new Poly_Triangulation(src->NbNodes(), src->NbTriangles(), Standard_False);
        for (Standard_Integer i = 1; i <= src->NbNodes(); ++i)
            dst->SetNode(i, src->Node(i).Transformed(t));
        for (Standard_Integer i = 1; i <= src->NbTriangles(); ++i)
            dst->SetTriangle(i, src->Triangle(i));
        TopoDS_Face newFace;
        builder.MakeFace(newFace, dst);
        newFace.Orientation(TopAbs_FORWARD);
        builder.Add(compound, newFace);
        ++added;
    }
    return added > 0 ? TopoDS_Shape(compound) : TopoDS_Shape();
}

TopoDS_Shape ApplyPlacement(const TopoDS_Shape& shape, const gp_Trsf& placement, bool copyGeom) {
    if (shape.IsNull()) return shape;
    if (placement.Form() == gp_Identity) return shape;
    try {
        OCC_CATCH_SIGNALS
        if (!copyGeom && PlacementIsRigid(placement))
            return shape.Moved(TopLoc_Location(placement));
        if (IsMeshShape(shape)) return PlaceTriangulations(shape, placement);
        BRepBuilderAPI_Transform transform(shape, placement, Standard_True);
        if (!transform.IsDone()) return TopoDS_Shape();
        return transform.Shape();
    } catch (const Standard_Failure&) {
        return TopoDS_Shape();
    } catch (const std::bad_alloc&) {
        return TopoDS_Shape();
    }
}
