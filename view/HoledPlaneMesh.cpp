#include "view/HoledPlaneMesh.h"

#include <BRepAdaptor_Surface.hxx>
#include <BRepMesh_IncrementalMesh.hxx>
#include <BRepTools.hxx>
#include <IMeshTools_Parameters.hxx>
#include <Prs3d_Drawer.hxx>
#include <Standard_ErrorHandler.hxx>
#include <Standard_Failure.hxx>
#include <StdPrs_ToolTriangulatedShape.hxx>
#include <TopExp.hxx>
#include <TopTools_IndexedMapOfShape.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Face.hxx>
#include <TopoDS_Iterator.hxx>

bool IsManyHoledPlane(const TopoDS_Face& face) {
    int wires = 0;
    for (TopoDS_Iterator it(face); it.More() && wires <= kHoledPlaneApartHoles; it.Next())
        if (it.Value().ShapeType() == TopAbs_WIRE) ++wires;
    // One wire is the outline, the rest are holes.
    if (wires <= kHoledPlaneApartHoles) return false;
    return BRepAdaptor_Surface(face, Standard_False).GetType() == GeomAbs_Plane;
}

namespace {

// One face, the kernel guarded (its own function: a signal caught inside
// returns through a long jump).
bool MeshPlaneApart(const TopoDS_Face& face, const IMeshTools_Parameters& parameters) {
    try {
        OCC_CATCH_SIGNALS
        BRepMesh_IncrementalMesh mesher(face, parameters);
        return BRepTools::Triangulation(face, parameters.Deflection);
    } catch (const Standard_Failure&) {
    }
    return false;
}

}  // namespace

int MeshHoledPlanesApart(const TopoDS_Shape& shape, const Handle(Prs3d_Drawer) & drawer) {
    if (shape.IsNull() || drawer.IsNull()) return 0;
    TopTools_IndexedMapOfShape faces;
    TopExp::MapShapes(shape, TopAbs_FACE, faces);
    double deflection = -1.0;
    int meshed = 0;
    for (int i = 1; i <= faces.Extent(); ++i) {
        const TopoDS_Face& face = TopoDS::Face(faces(i));
        if (!IsManyHoledPlane(face)) continue;
        // The deflection the shading takes for the whole shape.
        if (deflection < 0.0)
            deflection = StdPrs_ToolTriangulatedShape::GetDeflection(shape, drawer);
        if (BRepTools::Triangulation(face, deflection)) continue;
        IMeshTools_Parameters parameters;
        parameters.Deflection = deflection;
        parameters.Angle = drawer->DeviationAngle();
        parameters.Relative = Standard_False;
        parameters.InParallel = Standard_True;
        parameters.AllowQualityDecrease = Standard_True;
        parameters.MeshAlgo = IMeshTools_MeshAlgoType_Delabella;
        if (MeshPlaneApart(face, parameters)) ++meshed;
    }
    return meshed;
}
