#include "view/HoledPlaneMesh.h"

#include <IMeshTools_Parameters.hxx>
#include <Prs3d_Drawer.hxx>
#include <StdPrs_ToolTriangulatedShape.hxx>
#include <TopExp.hxx>
#include <TopTools_IndexedMapOfShape.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Face.hxx>

int MeshHoledPlanesApart(const TopoDS_Shape& shape, const Handle(Prs3d_Drawer) & drawer) {
    if (shape.IsNull() || drawer.IsNull()) return 0;
    // The shading's deflection is taken for the whole shape, from its box:
    // looked up only when the part has a face to mesh apart.
    TopTools_IndexedMapOfShape faces;
    TopExp::MapShapes(shape, TopAbs_FACE, faces);
    bool any = false;
    for (int i = 1; i <= faces.Extent() && !any; ++i)
        any = IsManyHoledPlane(TopoDS::Face(faces(i)));
    if (!any) return 0;
    IMeshTools_Parameters parameters;
    parameters.Deflection = StdPrs_ToolTriangulatedShape::GetDeflection(shape, drawer);
    parameters.Angle = drawer->DeviationAngle();
    parameters.Relative = Standard_False;
    parameters.InParallel = Standard_True;
    parameters.AllowQualityDecrease = Standard_True;
    return MeshHoledPlanesApart(shape, parameters);
}
