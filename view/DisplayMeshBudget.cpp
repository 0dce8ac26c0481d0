#include "view/DisplayMeshBudget.h"

#include <Aspect_TypeOfDeflection.hxx>
#include <BRepAdaptor_Surface.hxx>
#include <BRepBndLib.hxx>
#include <BRepBuilderAPI_Transform.hxx>
#include <BRepMesh_IncrementalMesh.hxx>
#include <BRepTools.hxx>
#include <BRep_Builder.hxx>
#include <BRep_Tool.hxx>
#include <Bnd_Box.hxx>
#include <Geom_BSplineSurface.hxx>
#include <Geom_BezierSurface.hxx>
#include <Geom_OffsetSurface.hxx>
#include <Geom_RectangularTrimmedSurface.hxx>
#include <IMeshTools_Parameters.hxx>
#include <Poly_Triangulation.hxx>
#include <Poly_TriangulationParameters.hxx>
#include <Standard_ErrorHandler.hxx>
#include <Standard_Failure.hxx>
#include <StdPrs_ToolTriangulatedShape.hxx>
#include <TopExp.hxx>
#include <TopTools_IndexedMapOfShape.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Face.hxx>
#include <gp_Pnt2d.hxx>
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
// 400 triangles of the first round passed for every round after it). The
// large faces cleaned with the rest are meshed shrunk again first.
void MeshAt(const TopoDS_Shape& shape, const Handle(Prs3d_Drawer) & drawer, double deflection) {
    BRepTools::Clean(shape);
    drawer->SetTypeOfDeflection(Aspect_TOD_ABSOLUTE);
    drawer->SetMaximalChordialDeviation(deflection);
    MeshLargeFacesShrunk(shape, drawer, deflection);
    StdPrs_ToolTriangulatedShape::Tessellate(shape, drawer);
}

// Coarse to fine, within the budget (see the header): `deflection` starts
// coarse and is left at the deflection the drawer holds.
void MeshRounds(const TopoDS_Shape& shape, const Handle(Prs3d_Drawer) & drawer, double wanted,
                double& deflection) {
    for (;;) {
        if (deflection <= wanted) {
            // The drawer's own mesh fits: the shading makes it, afresh,
            // but for the large faces meshed shrunk here.
            BRepTools::Clean(shape);
            drawer->SetTypeOfDeflection(Aspect_TOD_ABSOLUTE);
            drawer->SetMaximalChordialDeviation(wanted);
            MeshLargeFacesShrunk(shape, drawer, wanted);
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

// A face of this size (mm) or less is meshed where it is; a larger one
// whose mesher's search grid widens with its size, on a copy shrunk to this
// size.
constexpr double kShrunkMeshSize = 1000.0;

// The size (mm) by which `face` is shrunk for its mesh: the radii added up
// of a torus, the largest side of the box of an offset face; 0 for a face
// of another type. The mesher sizes its search grid from the face's length
// in millimetres for these two types alone (for every other type the length
// is divided by the deflection, which the drawer takes from the part's
// size): the working memory of an offset face of 414 triangles grew from
// 25 MB at 500 m across to 131 MB at 50 km and 460 MB and 24 s at 500 km,
// and a face of more triangles takes more in proportion. Every other type
// of face (sphere, cone, cylinder, plane, B-spline, Bezier, surfaces of
// revolution and extrusion) kept a working memory under 21 MB up to 500 km.
double ShrinkSize(const TopoDS_Face& face) {
    try {
        OCC_CATCH_SIGNALS
        const BRepAdaptor_Surface surface(face, Standard_False);
        if (surface.GetType() == GeomAbs_Torus) {
            const gp_Torus torus = surface.Torus();
            return torus.MajorRadius() + torus.MinorRadius();
        }
        if (surface.GetType() != GeomAbs_OffsetSurface) return 0.0;
        Bnd_Box box;
        BRepBndLib::Add(face, box, Standard_False);
        if (box.IsVoid()) return 0.0;
        double x0, y0, z0, x1, y1, z1;
        box.Get(x0, y0, z0, x1, y1, z1);
        return std::max({x1 - x0, y1 - y0, z1 - z0});
    } catch (const Standard_Failure&) {
        return 0.0;
    }
}

// The deflection (mm) `face`'s mesh was made for; 0 without a mesh.
double MadeForDeflection(const TopoDS_Face& face) {
    TopLoc_Location where;
    const Handle(Poly_Triangulation)& mesh = BRep_Tool::Triangulation(face, where);
    if (mesh.IsNull()) return 0.0;
    const Handle(Poly_TriangulationParameters)& madeWith = mesh->Parameters();
    return !madeWith.IsNull() && madeWith->HasDeflection() ? madeWith->Deflection()
                                                           : mesh->Deflection();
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
    const gp_Trsf back = toSmall.Inverted() * where.Transformation();
    const Handle(Poly_Triangulation) mesh = made->Copy();
    for (int i = 1; i <= mesh->NbNodes(); ++i) mesh->SetNode(i, made->Node(i).Transformed(back));
    // The copy's parameters are those of the face for most surfaces (the
    // angles of a torus, the knots of a spline); where a parameter is a
    // length (along an offset plane or cylinder) it shrank with the copy.
    if (mesh->HasUVNodes()) {
        TopLoc_Location surfaceWhere;
        const Handle(Geom_Surface) copySurface = BRep_Tool::Surface(small, surfaceWhere);
        const gp_Trsf surfaceBack = toSmall.Inverted() * surfaceWhere.Transformation();
        for (int i = 1; i <= mesh->NbNodes(); ++i) {
            double u = 0.0, v = 0.0;
            made->UVNode(i).Coord(u, v);
            copySurface->TransformParameters(u, v, surfaceBack);
            mesh->SetUVNode(i, gp_Pnt2d(u, v));
        }
    }
    if (mesh->HasNormals()) mesh->ComputeNormals();
    mesh->Deflection(made->Deflection() / shrink);
    // The deviation the mesh reached may pass the deflection asked for (on
    // an offset face four times); the kernel keeps a mesh by the
    // deflection it was made for, which the copy does not carry over.
    mesh->Parameters(new Poly_TriangulationParameters(deflection, angle));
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

int MeshLargeFacesShrunk(const TopoDS_Shape& shape, const Handle(Prs3d_Drawer) & drawer,
                         double deflection) {
    if (shape.IsNull() || drawer.IsNull() || !(deflection > 0.0)) return 0;
    TopTools_IndexedMapOfShape faces;
    TopExp::MapShapes(shape, TopAbs_FACE, faces);
    int meshed = 0;
    for (int i = 1; i <= faces.Extent(); ++i) {
        // The mesh belongs to the face's own frame, whatever its placement.
        const TopoDS_Face face = TopoDS::Face(faces(i).Located(TopLoc_Location()));
        const double size = ShrinkSize(face);
        if (!(size > kShrunkMeshSize)) continue;
        // A mesh as fine is kept (its edges have no polygons on a mesh made
        // shrunk, so the kernel's own test would always make it again).
        const double made = MadeForDeflection(face);
        if (made > 0.0 && made <= deflection) continue;
        if (MeshShrunkGuarded(face, kShrunkMeshSize / size, deflection, drawer->DeviationAngle()))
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
    MeshLargeFacesShrunk(shape, drawer, wanted);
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
