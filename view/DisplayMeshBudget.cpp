#include "view/DisplayMeshBudget.h"

#include <Aspect_TypeOfDeflection.hxx>
#include <BRepAdaptor_Surface.hxx>
#include <BRepBuilderAPI_Transform.hxx>
#include <BRepMesh_IncrementalMesh.hxx>
#include <BRepTools.hxx>
#include <BRep_Builder.hxx>
#include <BRep_Tool.hxx>
#include <Geom_BSplineSurface.hxx>
#include <Geom_BezierSurface.hxx>
#include <Geom_OffsetSurface.hxx>
#include <Geom_RectangularTrimmedSurface.hxx>
#include <IMeshTools_Parameters.hxx>
#include <Poly_Triangulation.hxx>
#include <Standard_ErrorHandler.hxx>
#include <Standard_Failure.hxx>
#include <StdPrs_ToolTriangulatedShape.hxx>
#include <TopExp.hxx>
#include <TopTools_IndexedMapOfShape.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Face.hxx>
#include <gp_Torus.hxx>
#include <gp_Trsf.hxx>

#include <algorithm>
#include <cmath>

namespace {

// Each round meshes four times finer than the one before; the first is
// this many rounds coarser than the drawer's deflection.
constexpr double kRoundStep = 4.0;
constexpr int kCoarseRounds = 4;
// How much more a round four times finer may take than the one before:
// on the slab of 200 x 200 spans the count grew 18 times from 256 to 64 mm
// (4,788 to 87,708 triangles), once the ripples of the spans began to show.
constexpr double kRoundGrowth = 16.0;

int64_t FaceSpans(const TopoDS_Face& face) {
    TopLoc_Location where;
    Handle(Geom_Surface) surface = BRep_Tool::Surface(face, where);
    for (int unwrap = 0; unwrap < 8 && !surface.IsNull(); ++unwrap) {
        if (auto trimmed = Handle(Geom_RectangularTrimmedSurface)::DownCast(surface))
            surface = trimmed->BasisSurface();
        else if (auto offset = Handle(Geom_OffsetSurface)::DownCast(surface))
            surface = offset->BasisSurface();
        else
            break;
    }
    if (auto spline = Handle(Geom_BSplineSurface)::DownCast(surface))
        return int64_t(std::max(1, spline->NbUKnots() - 1)) *
               int64_t(std::max(1, spline->NbVKnots() - 1));
    if (!Handle(Geom_BezierSurface)::DownCast(surface).IsNull()) return 1;
    return 0;
}

// Whether every face of `shape` has a mesh; `deflection` the coarsest
// they were made with.
bool MeshedDeflection(const TopoDS_Shape& shape, double& deflection) {
    TopTools_IndexedMapOfShape faces;
    TopExp::MapShapes(shape, TopAbs_FACE, faces);
    deflection = 0.0;
    for (int i = 1; i <= faces.Extent(); ++i) {
        TopLoc_Location where;
        const Handle(Poly_Triangulation)& mesh =
            BRep_Tool::Triangulation(TopoDS::Face(faces(i)), where);
        if (mesh.IsNull()) return false;
        deflection = std::max(deflection, mesh->Deflection());
    }
    return faces.Extent() > 0;
}

// A fresh mesh at `deflection`: the kernel keeps a mesh whose recorded
// deflection is below the one asked for, and a coarse round's mesh records
// the deviation it reached, often far below its own deflection (the slab's
// 400 triangles of the first round passed for every round after it).
void MeshAt(const TopoDS_Shape& shape, const Handle(Prs3d_Drawer) & drawer, double deflection) {
    BRepTools::Clean(shape);
    drawer->SetTypeOfDeflection(Aspect_TOD_ABSOLUTE);
    drawer->SetMaximalChordialDeviation(deflection);
    StdPrs_ToolTriangulatedShape::Tessellate(shape, drawer);
}

// Coarse to fine, within the budget (see the header): `deflection` starts
// coarse and is left at the deflection the drawer holds.
void MeshRounds(const TopoDS_Shape& shape, const Handle(Prs3d_Drawer) & drawer, double wanted,
                double& deflection) {
    for (;;) {
        if (deflection <= wanted) {
            // The drawer's own mesh fits: the shading makes it, afresh.
            BRepTools::Clean(shape);
            drawer->SetTypeOfDeflection(Aspect_TOD_ABSOLUTE);
            drawer->SetMaximalChordialDeviation(wanted);
            deflection = wanted;
            return;
        }
        MeshAt(shape, drawer, deflection);
        if (double(ShapeTriangles(shape)) * kRoundGrowth > kDisplayTriangleBudget) return;
        deflection = std::max(wanted, deflection / kRoundStep);
    }
}

double MeshWithinBudget(const TopoDS_Shape& shape, const Handle(Prs3d_Drawer) & drawer,
                        double wanted) {
    double deflection = wanted * std::pow(kRoundStep, kCoarseRounds);
    try {
        OCC_CATCH_SIGNALS
        MeshRounds(shape, drawer, wanted, deflection);
    } catch (const Standard_Failure&) {
        // The shading meshes it again at the deflection set, or shows its edges.
    }
    return deflection;
}

// A torus face of this size (major plus minor radius, mm) or less is meshed
// where it is; a larger one on a copy shrunk to this size.
constexpr double kTorusMeshSize = 1000.0;

// The face's torus (in its own frame) when it is one.
bool TorusOf(const TopoDS_Face& face, gp_Torus& torus) {
    try {
        OCC_CATCH_SIGNALS
        const BRepAdaptor_Surface surface(face, Standard_False);
        if (surface.GetType() != GeomAbs_Torus) return false;
        torus = surface.Torus();
        return true;
    } catch (const Standard_Failure&) {
        return false;
    }
}

// Meshes `face` (no location of its own) on a copy shrunk by `shrink` at a
// deflection shrunk alike, and puts that mesh, grown back, on the face.
// Returns whether the face got a mesh.
bool MeshShrunk(const TopoDS_Face& face, double shrink, double deflection, double angle) {
    gp_Trsf toSmall;
    toSmall.SetScale(gp::Origin(), shrink);
    BRepBuilderAPI_Transform copy(face, toSmall, Standard_True);
    if (!copy.IsDone() || copy.Shape().ShapeType() != TopAbs_FACE) return false;
    const TopoDS_Face small = TopoDS::Face(copy.Shape());
    // One face: on this thread.
    IMeshTools_Parameters parameters;
    parameters.Deflection = deflection * shrink;
    parameters.Angle = angle;
    parameters.Relative = Standard_False;
    parameters.InParallel = Standard_False;
    parameters.AllowQualityDecrease = Standard_True;
    BRepMesh_IncrementalMesh(small, parameters);
    TopLoc_Location where;
    const Handle(Poly_Triangulation)& made = BRep_Tool::Triangulation(small, where);
    if (made.IsNull() || made->NbTriangles() == 0) return false;
    // The parameters of a torus are its two angles: the same on the copy.
    const gp_Trsf back = toSmall.Inverted() * where.Transformation();
    const Handle(Poly_Triangulation) mesh = made->Copy();
    for (int i = 1; i <= mesh->NbNodes(); ++i) mesh->SetNode(i, made->Node(i).Transformed(back));
    if (mesh->HasNormals()) mesh->ComputeNormals();
    mesh->Deflection(made->Deflection() / shrink);
    BRep_Builder().UpdateFace(face, mesh);
    return true;
}

// MeshShrunk, a face the kernel fails on left to the shading.
bool MeshShrunkGuarded(const TopoDS_Face& face, double shrink, double deflection, double angle) {
    try {
        OCC_CATCH_SIGNALS
        return MeshShrunk(face, shrink, deflection, angle);
    } catch (const Standard_Failure&) {
        return false;
    }
}

}  // namespace

int MeshLargeToriShrunk(const TopoDS_Shape& shape, const Handle(Prs3d_Drawer) & drawer,
                        double deflection) {
    if (shape.IsNull() || drawer.IsNull() || !(deflection > 0.0)) return 0;
    TopTools_IndexedMapOfShape faces;
    TopExp::MapShapes(shape, TopAbs_FACE, faces);
    int meshed = 0;
    for (int i = 1; i <= faces.Extent(); ++i) {
        // The mesh belongs to the face's own frame, whatever its placement.
        const TopoDS_Face face = TopoDS::Face(faces(i).Located(TopLoc_Location()));
        gp_Torus torus;
        if (!TorusOf(face, torus)) continue;
        const double size = torus.MajorRadius() + torus.MinorRadius();
        if (!(size > kTorusMeshSize) || BRepTools::Triangulation(face, deflection)) continue;
        if (MeshShrunkGuarded(face, kTorusMeshSize / size, deflection, drawer->DeviationAngle()))
            ++meshed;
    }
    return meshed;
}

int64_t LargestFaceSpans(const TopoDS_Shape& shape) {
    if (shape.IsNull()) return 0;
    TopTools_IndexedMapOfShape faces;
    TopExp::MapShapes(shape, TopAbs_FACE, faces);
    int64_t most = 0;
    for (int i = 1; i <= faces.Extent(); ++i)
        most = std::max(most, FaceSpans(TopoDS::Face(faces(i))));
    return most;
}

int64_t ShapeTriangles(const TopoDS_Shape& shape) {
    if (shape.IsNull()) return 0;
    TopTools_IndexedMapOfShape faces;
    TopExp::MapShapes(shape, TopAbs_FACE, faces);
    int64_t n = 0;
    for (int i = 1; i <= faces.Extent(); ++i) {
        TopLoc_Location where;
        const Handle(Poly_Triangulation)& mesh =
            BRep_Tool::Triangulation(TopoDS::Face(faces(i)), where);
        if (!mesh.IsNull()) n += mesh->NbTriangles();
    }
    return n;
}

double FitDisplayMeshBudget(const TopoDS_Shape& shape, const Handle(Prs3d_Drawer) & drawer) {
    if (shape.IsNull() || drawer.IsNull()) return 0.0;
    const double wanted = StdPrs_ToolTriangulatedShape::GetDeflection(shape, drawer);
    MeshLargeToriShrunk(shape, drawer, wanted);
    if (!(wanted > 0.0) || LargestFaceSpans(shape) < kDisplayManySpans) return wanted;
    // A part meshed already (by an earlier display of it) keeps its mesh:
    // the drawer takes the coarsest deflection its faces were meshed with.
    double meshed = 0.0;
    if (MeshedDeflection(shape, meshed)) {
        const double kept = std::max(wanted, meshed);
        drawer->SetTypeOfDeflection(Aspect_TOD_ABSOLUTE);
        drawer->SetMaximalChordialDeviation(kept);
        return kept;
    }
    return MeshWithinBudget(shape, drawer, wanted);
}
