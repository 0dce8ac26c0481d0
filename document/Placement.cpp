/*
 * Puts a placement onto a shape and decides whether the placed part still fits the scene.
 * ApplyPlacement tries the cheapest way first: a shared move for a rigid placement, then rewritten
 * triangulations for a mesh, then a transformed copy for CAD geometry. The limit checks work on
 * bounding boxes alone, so an edit can be refused before any geometry is built.
 */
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

#include "document/ShapeBoxCache.h"
#include "log/ResString.h"
#include "platform/Number.h"
#include "platform/WinFormat.h"

bool PlacementIsRigid(const gp_Trsf& placement) {
    // The scale is compared by magnitude, so a mirror with scale -1 passes this test and needs the
    // IsNegative test to be refused.
    return std::abs(std::abs(placement.ScaleFactor()) - 1.0) <= TopLoc_Location::ScalePrec() &&
           !placement.IsNegative();
}

bool IsMeshShape(const TopoDS_Shape& shape) {
    for (TopExp_Explorer ex(shape, TopAbs_FACE); ex.More(); ex.Next()) {
        TopLoc_Location loc;
        // One face with a surface is enough to make the whole shape count as CAD, even when its
        // other faces are bare meshes.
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
        // The right-hand factor acts first, so nodes go from face coordinates to shape coordinates
        // and then to placed ones.
        if (!loc.IsIdentity()) t = placement * loc.Transformation();  // face location first
        // A new triangulation is filled because the source is held by handle: moving its nodes in
        // place would also move every other shape sharing it.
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
    // This comes before copyGeom is looked at, so an identity placement returns shared geometry
    // even when a copy was asked for.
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

bool PlacementIsFinite(const gp_Trsf& placement) {
    for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 4; ++c)
            if (!std::isfinite(placement.Value(r, c))) return false;
    return true;
}

bool BoxWithinSceneLimit(const Bnd_Box& box) {
    // Bnd_Box::Get throws on a void box, so this must come first.
    if (box.IsVoid()) return true;
    double lo[3], hi[3];
    box.Get(lo[0], lo[1], lo[2], hi[0], hi[1], hi[2]);
    for (int a = 0; a < 3; ++a)
        if (!plat::WithinSceneLimit(lo[a]) || !plat::WithinSceneLimit(hi[a]) ||
            !plat::WithinSceneLimit(hi[a] - lo[a]))
            return false;
    return true;
}

bool PlacedWithinSceneLimit(const TopoDS_Shape& shape, const gp_Trsf& placement) {
    if (!PlacementIsFinite(placement)) return false;
    if (shape.IsNull()) return true;
    Bnd_Box box;
    ShapeBoundingBoxCached(shape, box);
    return BoxWithinSceneLimit(TransformBox(box, placement));
}

std::wstring SceneLimitRefusal() {
    // The temporary string behind c_str() lives until FormatWin has returned.
    return plat::FormatWin(LoadResString(43299),
                           plat::FormatReadableW(plat::kMaxSceneLengthMm).c_str());
}
