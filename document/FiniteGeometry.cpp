/*
 * Tests the numbers of a shape in turn: its location, vertex points, face meshes, edge polygons
 * and last its bounding box, stopping at the first NaN or infinite value. Mesh and polygon nodes
 * are tested as stored, before placement, so locations need a test of their own. The public entry
 * for shapes runs this walk inside a guard that turns kernel exceptions and exhausted memory into
 * false.
 */
#include "document/FiniteGeometry.h"

#include <BRepBndLib.hxx>
#include <BRep_Tool.hxx>
#include <Bnd_Box.hxx>
#include <Poly_Polygon3D.hxx>
#include <Standard_ErrorHandler.hxx>
#include <Standard_Failure.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Edge.hxx>
#include <TopoDS_Face.hxx>
#include <TopoDS_Vertex.hxx>
#include <gp_Trsf.hxx>

#include <cmath>
#include <new>

namespace {

bool Finite(const gp_XYZ& p) {
    return std::isfinite(p.X()) && std::isfinite(p.Y()) && std::isfinite(p.Z());
}

bool LocationFinite(const TopLoc_Location& location) {
    if (location.IsIdentity()) return true;
    const gp_Trsf trsf = location.Transformation();
    // Columns 1 to 3 hold the scaled rotation, column 4 the translation.
    for (int row = 1; row <= 3; ++row)
        for (int col = 1; col <= 4; ++col)
            if (!std::isfinite(trsf.Value(row, col))) return false;
    return true;
}

bool Walk(const TopoDS_Shape& shape) {
    if (!LocationFinite(shape.Location())) return false;
    for (TopExp_Explorer ex(shape, TopAbs_VERTEX); ex.More(); ex.Next())
        if (!Finite(BRep_Tool::Pnt(TopoDS::Vertex(ex.Current())).XYZ())) return false;
    for (TopExp_Explorer ex(shape, TopAbs_FACE); ex.More(); ex.Next()) {
        TopLoc_Location location;
        const TopoDS_Face& face = TopoDS::Face(ex.Current());
        if (!LocationFinite(face.Location())) return false;
        if (!TriangulationFinite(BRep_Tool::Triangulation(face, location))) return false;
    }
    for (TopExp_Explorer ex(shape, TopAbs_EDGE); ex.More(); ex.Next()) {
        TopLoc_Location location;
        const opencascade::handle<Poly_Polygon3D> polygon =
            BRep_Tool::Polygon3D(TopoDS::Edge(ex.Current()), location);
        if (polygon.IsNull()) continue;
        for (int i = 1; i <= polygon->NbNodes(); ++i)
            if (!Finite(polygon->Nodes().Value(i).XYZ())) return false;
    }
    // The box sees what no vertex carries, such as the poles of a surface.
    Bnd_Box box;
    BRepBndLib::Add(shape, box, Standard_True);
    // Must come before Get, which throws on a void box; a shape without geometry, such as an empty
    // compound, holds no bad number.
    if (box.IsVoid()) return true;
    // Get gives an unbounded side as a huge but finite number (1e100), which the test below would
    // accept.
    if (box.IsOpen()) return false;
    double xmin, ymin, zmin, xmax, ymax, zmax;
    box.Get(xmin, ymin, zmin, xmax, ymax, zmax);
    return Finite(gp_XYZ(xmin, ymin, zmin)) && Finite(gp_XYZ(xmax, ymax, zmax));
}

}  // namespace

bool TriangulationFinite(const opencascade::handle<Poly_Triangulation>& mesh) {
    if (mesh.IsNull()) return true;
    for (int i = 1; i <= mesh->NbNodes(); ++i)
        if (!Finite(mesh->Node(i).XYZ())) return false;
    return true;
}

bool ShapeCoordinatesFinite(const TopoDS_Shape& shape) {
    if (shape.IsNull()) return true;
    try {
        // Lets a signal raised inside the kernel arrive as a Standard_Failure where OCCT's signal
        // handling is set up.
        OCC_CATCH_SIGNALS
        return Walk(shape);
    } catch (const Standard_Failure&) {
    } catch (const std::bad_alloc&) {
    }
    return false;
}
