#include "view/DisplayMeshBudget.h"

#include <Aspect_TypeOfDeflection.hxx>
#include <BRepTools.hxx>
#include <BRep_Tool.hxx>
#include <Geom_BSplineSurface.hxx>
#include <Geom_BezierSurface.hxx>
#include <Geom_OffsetSurface.hxx>
#include <Geom_RectangularTrimmedSurface.hxx>
#include <Poly_Triangulation.hxx>
#include <Standard_ErrorHandler.hxx>
#include <Standard_Failure.hxx>
#include <StdPrs_ToolTriangulatedShape.hxx>
#include <TopExp.hxx>
#include <TopTools_IndexedMapOfShape.hxx>
#include <TopoDS.hxx>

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

}  // namespace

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
