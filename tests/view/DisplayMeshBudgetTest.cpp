#include "view/DisplayMeshBudget.h"

#include <gtest/gtest.h>

#include <BRepPrimAPI_MakeSphere.hxx>
#include <Bnd_Box.hxx>
#include <BRepBndLib.hxx>
#include <Prs3d_Drawer.hxx>
#include <StdPrs_ToolTriangulatedShape.hxx>

#include <functional>
#include <vector>

#include "engraving/geomcore/bench/DenseParts.h"

namespace {

// What the view's shading leaves on the part: the budget's mesh, then the
// kernel's shading mesh at the deflection the drawer holds (nothing new
// when the budget's mesh already serves).
int64_t ShadedTriangles(const TopoDS_Shape& shape, double& deflection) {
    const Handle(Prs3d_Drawer) drawer = new Prs3d_Drawer();
    deflection = FitDisplayMeshBudget(shape, drawer);
    StdPrs_ToolTriangulatedShape::Tessellate(shape, drawer);
    return ShapeTriangles(shape);
}

int64_t PlainTriangles(const TopoDS_Shape& shape) {
    const Handle(Prs3d_Drawer) drawer = new Prs3d_Drawer();
    StdPrs_ToolTriangulatedShape::Tessellate(shape, drawer);
    return ShapeTriangles(shape);
}

// A slab of 200 x 200 knot spans took half a million triangles (and three
// minutes and 700 MB of the mesher) at the drawer's deflection; within the
// budget it keeps enough of them to show its waves, at whatever size.
TEST(DisplayMeshBudget, ManySpanFacesAreShownWithinTheBudget) {
    for (const double size : {1000.0, 100000.0}) {
        SCOPED_TRACE(size);
        const TopoDS_Shape slab = benchshapes::KnottedSlab(size, 200);
        ASSERT_GE(LargestFaceSpans(slab), kDisplayManySpans);
        double deflection = 0.0;
        const int64_t triangles = ShadedTriangles(slab, deflection);
        EXPECT_LE(double(triangles), kDisplayTriangleBudget);
        EXPECT_GE(triangles, 1000);
        // Never coarser than a tenth of the part's size: its shape shows.
        EXPECT_LE(deflection, 0.1 * size);
        // A second display of the same part keeps its mesh.
        const Handle(Prs3d_Drawer) again = new Prs3d_Drawer();
        FitDisplayMeshBudget(slab, again);
        EXPECT_FALSE(StdPrs_ToolTriangulatedShape::Tessellate(slab, again));
        EXPECT_EQ(ShapeTriangles(slab), triangles);
    }
}

// Parts without such faces get the drawer's mesh as before, triangle for
// triangle.
TEST(DisplayMeshBudget, OtherPartsKeepTheDrawersMesh) {
    const std::vector<std::function<TopoDS_Shape()>> parts = {
        [] { return benchshapes::KnottedSlab(1000, 50); },
        [] { return BRepPrimAPI_MakeSphere(50).Shape(); },
    };
    for (size_t i = 0; i < parts.size(); ++i) {
        SCOPED_TRACE(i);
        const TopoDS_Shape a = parts[i](), b = parts[i]();
        EXPECT_LT(LargestFaceSpans(a), kDisplayManySpans);
        const Handle(Prs3d_Drawer) drawer = new Prs3d_Drawer();
        const double wanted = StdPrs_ToolTriangulatedShape::GetDeflection(a, drawer);
        double deflection = 0.0;
        EXPECT_EQ(ShadedTriangles(a, deflection), PlainTriangles(b));
        EXPECT_EQ(deflection, wanted);
    }
    EXPECT_EQ(FitDisplayMeshBudget(TopoDS_Shape(), new Prs3d_Drawer()), 0.0);
}

}  // namespace
