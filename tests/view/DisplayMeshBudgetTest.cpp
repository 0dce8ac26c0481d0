#include "view/DisplayMeshBudget.h"

#include <gtest/gtest.h>

#include <BRepAdaptor_Surface.hxx>
#include <BRepBuilderAPI_MakeFace.hxx>
#include <BRepMesh_IncrementalMesh.hxx>
#include <BRepPrimAPI_MakeSphere.hxx>
#include <BRepPrimAPI_MakeTorus.hxx>
#include <BRep_Builder.hxx>
#include <BRep_Tool.hxx>
#include <Geom_CylindricalSurface.hxx>
#include <Geom_OffsetSurface.hxx>
#include <Poly_Triangulation.hxx>
#include <Prs3d_Drawer.hxx>
#include <StdPrs_ToolTriangulatedShape.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Compound.hxx>
#include <gp_Ax3.hxx>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "engraving/geomcore/bench/DenseParts.h"
#include "view/bench/CurvedParts.h"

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
        [] { return curvedparts::Part("offset", 1.0); },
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
        // A child that cannot end reports nothing, and the case fails.
        alarm(120);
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

// A part of every curved face type a STEP file can carry, 500 km across:
// each is shown within 256 MB more than this process holds. An offset face's mesher grid widened
// with its size as a torus's did: 414 triangles took 131 MB at 50 km and 460 MB at 500 km.
TEST(DisplayMeshBudget, CurvedFacesOfAnySizeAreMeshedInLittleMemory) {
    constexpr rlim_t kRoom = rlim_t(256) << 20;
    for (const std::string& kind : curvedparts::Kinds()) {
        SCOPED_TRACE(kind);
        const int64_t triangles =
            ShadedTrianglesWithin([&] { return curvedparts::Part(kind, 1e6); }, kRoom);
        EXPECT_GT(triangles, 0);
        EXPECT_LE(double(triangles), kDisplayTriangleBudget);
    }
    // Past a metre an offset face is meshed at one size, whatever its own.
    const int64_t offset5m =
        ShadedTrianglesWithin([] { return curvedparts::Part("offset", 10.0); }, kRoom);
    EXPECT_GT(offset5m, 0);
    for (const double scale : {1e3, 1e6})
        EXPECT_EQ(ShadedTrianglesWithin([&] { return curvedparts::Part("offset", scale); }, kRoom),
                  offset5m)
            << scale;
}

// A part of many knot spans is meshed in rounds that clean the part's mesh
// between them; its large torus face, cleaned with the rest, is meshed
// shrunk again, not where it is.
TEST(DisplayMeshBudget, ManySpanPartsKeepTheirLargeToriShrunk) {
    constexpr rlim_t kRoom = rlim_t(256) << 20;
    const int64_t triangles = ShadedTrianglesWithin(
        [] {
            TopoDS_Compound both;
            BRep_Builder builder;
            builder.MakeCompound(both);
            builder.Add(both, benchshapes::KnottedSlab(1000, 100));
            builder.Add(both, BRepPrimAPI_MakeTorus(187.5e6, 62.5e6).Shape());
            EXPECT_GE(LargestFaceSpans(both), kDisplayManySpans);
            return both;
        },
        kRoom);
    EXPECT_GT(triangles, 0);
    EXPECT_LE(double(triangles), kDisplayTriangleBudget);
}

// The mesh grown back lies on the face at its nodes' parameters, which the
// shading maps a picture by: the same on the copy for a torus and a
// spline, shrunk with it where a parameter is a length (along an offset
// cylinder).
TEST(DisplayMeshBudget, ShrunkMeshesKeepTheFacesParameters) {
    const double pi = std::numbers::pi;
    const Handle(Geom_Surface) offsetCylinder =
        new Geom_OffsetSurface(new Geom_CylindricalSurface(gp_Ax3(gp::XOY()), 2.5e6), 2e5);
    const std::vector<TopoDS_Shape> parts = {
        BRepBuilderAPI_MakeFace(offsetCylinder, 0.0, pi / 2, 0.0, 3e6, 1e-6).Shape(),
        curvedparts::Part("offset", 1e4),
        BRepPrimAPI_MakeTorus(187.5e4, 62.5e4, pi / 2).Shape(),
    };
    for (size_t i = 0; i < parts.size(); ++i) {
        SCOPED_TRACE(i);
        double deflection = 0.0;
        ASSERT_GT(ShadedTriangles(parts[i], deflection), 0);
        int shrunk = 0;
        for (TopExp_Explorer ex(parts[i], TopAbs_FACE); ex.More(); ex.Next()) {
            const TopoDS_Face& face = TopoDS::Face(ex.Current());
            const GeomAbs_SurfaceType type = BRepAdaptor_Surface(face).GetType();
            if (type != GeomAbs_OffsetSurface && type != GeomAbs_Torus) continue;
            ++shrunk;
            TopLoc_Location where;
            const Handle(Poly_Triangulation) mesh = BRep_Tool::Triangulation(face, where);
            ASSERT_FALSE(mesh.IsNull());
            ASSERT_TRUE(mesh->HasUVNodes());
            const Handle(Geom_Surface) surface = BRep_Tool::Surface(face);
            double worst = 0.0;
            for (int n = 1; n <= mesh->NbNodes(); ++n) {
                const gp_Pnt2d uv = mesh->UVNode(n);
                worst = std::max(worst, surface->Value(uv.X(), uv.Y()).Distance(mesh->Node(n)));
            }
            EXPECT_LE(worst, 1e-6 * deflection);
        }
        EXPECT_EQ(shrunk, 1);
    }
}

}  // namespace
