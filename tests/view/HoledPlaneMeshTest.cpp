#include "view/HoledPlaneMesh.h"

#include <gtest/gtest.h>

#include <BRepAdaptor_Surface.hxx>
#include <BRep_Tool.hxx>
#include <Poly_Triangulation.hxx>
#include <Prs3d_Drawer.hxx>
#include <StdPrs_ToolTriangulatedShape.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS.hxx>

#include <cstdlib>
#include <string>
#include <vector>

#include "engraving/geomcore/bench/HoledPlate.h"
#include "support/TestSupport.h"

namespace {

struct ShadingMesh {
    long triangles = 0;
    long untriangulatedFaces = 0;
    double planeArea = 0.0;  // the planar faces' triangles
};

// What the view's shading does with a part: the many-holed planes apart,
// then the kernel's shading mesh of the rest.
ShadingMesh MeshForShading(const TopoDS_Shape& shape, bool holedPlanesApart) {
    const Handle(Prs3d_Drawer) drawer = new Prs3d_Drawer();
    if (holedPlanesApart) MeshHoledPlanesApart(shape, drawer);
    StdPrs_ToolTriangulatedShape::Tessellate(shape, drawer);
    ShadingMesh out;
    for (TopExp_Explorer ex(shape, TopAbs_FACE); ex.More(); ex.Next()) {
        const TopoDS_Face& face = TopoDS::Face(ex.Current());
        TopLoc_Location where;
        const Handle(Poly_Triangulation) mesh = BRep_Tool::Triangulation(face, where);
        if (mesh.IsNull()) {
            ++out.untriangulatedFaces;
            continue;
        }
        out.triangles += mesh->NbTriangles();
        if (BRepAdaptor_Surface(face, Standard_False).GetType() != GeomAbs_Plane) continue;
        for (int i = 1; i <= mesh->NbTriangles(); ++i) {
            int a = 0, b = 0, c = 0;
            mesh->Triangle(i).Get(a, b, c);
            const gp_Vec u(mesh->Node(a), mesh->Node(b)), v(mesh->Node(a), mesh->Node(c));
            out.planeArea += u.Crossed(v).Magnitude() / 2.0;
        }
    }
    return out;
}

// The same points make the same triangles over the same area: the shown
// part does not change, round or square holes.
TEST(HoledPlaneMesh, TheShownMeshIsTheOneTheShadingMade) {
    for (const bool square : {false, true}) {
        SCOPED_TRACE(square ? "square holes" : "round holes");
        const ShadingMesh plain =
            MeshForShading(benchshapes::HoledPlate(100, 10, 5, square), false);
        const ShadingMesh apart = MeshForShading(benchshapes::HoledPlate(100, 10, 5, square), true);
        EXPECT_EQ(apart.untriangulatedFaces, 0);
        EXPECT_EQ(apart.triangles, plain.triangles);
        EXPECT_NEAR(apart.planeArea, plain.planeArea, plain.planeArea * 1e-9);
    }
}

// Which faces are meshed apart: the holed plane of a drilled plate once (its
// top is the same face moved, so one mesh serves both),
// no face of a plate with few holes, nothing meshed fine enough already.
TEST(HoledPlaneMesh, OnlyManyHoledPlanesWithoutAFineMeshAreMeshedApart) {
    const Handle(Prs3d_Drawer) drawer = new Prs3d_Drawer();
    const TopoDS_Shape few = benchshapes::HoledPlate(kHoledPlaneApartHoles - 1, 10, 5, false);
    EXPECT_EQ(MeshHoledPlanesApart(few, drawer), 0);
    const TopoDS_Shape many = benchshapes::HoledPlate(kHoledPlaneApartHoles, 10, 5, false);
    EXPECT_EQ(MeshHoledPlanesApart(many, drawer), 1);
    EXPECT_EQ(MeshHoledPlanesApart(many, drawer), 0);
    EXPECT_EQ(MeshHoledPlanesApart(TopoDS_Shape(), drawer), 0);
}

// A plate of 1,000 round holes shown in the view: the default triangulation
// of its two holed planes took 646 MB (and 21 s of the window's thread).
// Its own process, so the peak is this part's.
TEST(HoledPlaneMesh, ADrilledPlateIsShownWithinAFewHundredMegabytes) {
    constexpr long kGrowthKb = 300L << 10;
    if (std::getenv("ORVO_HOLED_PLANE_CHILD") != nullptr) {
        const TopoDS_Shape plate = benchshapes::HoledPlate(1000, 10, 5, false);
        const long before = testsupport::ProcStatusKb("VmHWM:");
        const ShadingMesh mesh = MeshForShading(plate, true);
        const long after = testsupport::ProcStatusKb("VmHWM:");
        EXPECT_EQ(mesh.untriangulatedFaces, 0);
        EXPECT_GT(mesh.triangles, 100000);
        if (!testsupport::kAddressSanitizer) {
            EXPECT_LT(after - before, kGrowthKb);
        }
        return;
    }
    EXPECT_EQ(testsupport::RunThisTestInOwnProcess(
                  "HoledPlaneMesh.ADrilledPlateIsShownWithinAFewHundredMegabytes",
                  "ORVO_HOLED_PLANE_CHILD=1"),
              0);
}

}  // namespace
