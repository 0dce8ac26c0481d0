#include "view/DisplayMeshBudget.h"

#include <gtest/gtest.h>

#include <BRepMesh_IncrementalMesh.hxx>
#include <BRepPrimAPI_MakeSphere.hxx>
#include <BRepPrimAPI_MakeTorus.hxx>
#include <Bnd_Box.hxx>
#include <BRepBndLib.hxx>
#include <Prs3d_Drawer.hxx>
#include <StdPrs_ToolTriangulatedShape.hxx>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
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
        [] { return BRepPrimAPI_MakeTorus(187.5, 62.5).Shape(); },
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

// The address space this process holds (bytes).
rlim_t AddressSpace() {
    std::ifstream statm("/proc/self/statm");
    rlim_t pages = 0;
    statm >> pages;
    return pages * rlim_t(sysconf(_SC_PAGESIZE));
}

// The triangles the view's shading leaves on `make()`'s part, meshed on one
// thread in a child allowed `room` bytes of address space beyond what this
// process holds: -1 when the mesh did not fit in it, -2 when the child
// failed otherwise.
int64_t ShadedTrianglesWithin(const std::function<TopoDS_Shape()>& make, rlim_t room) {
    int fds[2];
    if (pipe(fds) != 0) return -2;
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        const rlimit limit{AddressSpace() + room, AddressSpace() + room};
        int64_t n = -1;
        if (setrlimit(RLIMIT_AS, &limit) == 0) {
            try {
                const TopoDS_Shape part = make();
                const Handle(Prs3d_Drawer) drawer = new Prs3d_Drawer();
                const double deflection = FitDisplayMeshBudget(part, drawer);
                BRepMesh_IncrementalMesh(part, deflection, Standard_False, drawer->DeviationAngle(),
                                         Standard_False);
                n = ShapeTriangles(part);
            } catch (...) {
                n = -1;
            }
        } else {
            n = -2;
        }
        if (write(fds[1], &n, sizeof n) != sizeof n) _exit(1);
        _exit(0);
    }
    close(fds[1]);
    int64_t n = -2;
    if (child < 0 || read(fds[0], &n, sizeof n) != sizeof n) n = -2;
    close(fds[0]);
    if (child > 0) waitpid(child, nullptr, 0);
    return n;
}

// A torus's mesh took the same triangles at every size but working memory
// that grew with it: 218 MB at 5 km across, 786 MB at 50 km, past 2.6 GB at
// 500 km without an end. Every size is shown with the small torus's
// triangles within 256 MB more than this process holds.
TEST(DisplayMeshBudget, ToriOfAnySizeAreMeshedInLittleMemory) {
    const int64_t small = PlainTriangles(BRepPrimAPI_MakeTorus(187.5, 62.5).Shape());
    ASSERT_GT(small, 0);
    constexpr rlim_t kRoom = rlim_t(256) << 20;
    // 500 mm, 10 m, 500 m, 100 km and 500 km across.
    for (const double scale : {1.0, 20.0, 1e3, 2e5, 1e6}) {
        SCOPED_TRACE(scale);
        const int64_t triangles = ShadedTrianglesWithin(
            [scale] { return BRepPrimAPI_MakeTorus(187.5 * scale, 62.5 * scale).Shape(); }, kRoom);
        EXPECT_EQ(triangles, small);
    }
    // A quarter ring closed by two flat caps: the caps are meshed by the
    // shading, the torus face keeps its mesh.
    const int64_t quarter = ShadedTrianglesWithin(
        [] { return BRepPrimAPI_MakeTorus(187.5e6, 62.5e6, M_PI / 2).Shape(); }, kRoom);
    EXPECT_GT(quarter, 0);
    EXPECT_LE(double(quarter), kDisplayTriangleBudget);
}

}  // namespace
