// What the kernel is handed for a layer's cut: only the pieces whose bounds
// reach the plane (faces touching it and free edges in it included), child
// by child for large compounds, and the same from a worker's copy; the cut
// of such parts is the cut of the whole shape.
#include <gtest/gtest.h>

#include <BRepAlgoAPI_Section.hxx>
#include <BRepBndLib.hxx>
#include <BRepBuilderAPI_MakeEdge.hxx>
#include <BRepBuilderAPI_MakeWire.hxx>
#include <BRep_Builder.hxx>
#include <Bnd_Box.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS_Compound.hxx>
#include <gp_Circ.hxx>
#include <gp_Pln.hxx>

#include <vector>

#include "GeomTestShapes.h"
#include "engraving/geomcore/GeomVuvezaProvider.h"
#include "engraving/geomcore/PolygonOffset.h"
#include "engraving/geomcore/SectionKernel.h"

using namespace geomtest;

namespace {

int Count(const TopoDS_Shape& s, TopAbs_ShapeEnum type) {
    int n = 0;
    for (TopExp_Explorer ex(s, type); ex.More(); ex.Next()) ++n;
    return n;
}

// Boxes 4 × 4 × 4 mm, box k at x = 10k and z = 5k, in one compound, plus a
// circle of radius 1 at z = 2 beside the first box.
TopoDS_Shape StairOfBoxes(int boxes) {
    BRep_Builder b;
    TopoDS_Compound all;
    b.MakeCompound(all);
    for (int k = 0; k < boxes; ++k) b.Add(all, BoxSolid(10.0 * k, 0, 5.0 * k, 4, 4, 4));
    b.Add(all, BRepBuilderAPI_MakeWire(
                   BRepBuilderAPI_MakeEdge(gp_Circ(gp_Ax2(gp_Pnt(2, 8, 2), gp_Dir(0, 0, 1)), 1.0)))
                   .Wire());
    return all;
}

}  // namespace

TEST(SectionKernel, OnlyThePiecesThePlaneMeetsAreCut) {
    struct Case {
        const char* name;
        int boxes;  // 3: cut whole; 12: child by child
        double z;
        size_t shapes;  // handed to the kernel
        int faces;      // among them
        int freeEdges;  // the circle
    };
    const Case cases[] = {
        {"the first box's sides and the circle", 3, 2.0, 1, 4, 1},
        {"the first box's sides without the circle", 3, 3.0, 1, 4, 0},
        {"a face in the plane is met: the first box's top", 3, 4.0, 1, 5, 0},
        {"between two boxes: the top of one, the bottom of the next", 3, 4.5, 0, 0, 0},
        {"above everything", 3, 100.0, 0, 0, 0},
        {"child by child: the second box alone", 12, 7.0, 1, 4, 0},
        {"child by child: the first box and the circle apart", 12, 2.0, 2, 4, 1},
        {"child by child: the second box's bottom in the plane", 12, 5.0, 1, 5, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TopoDS_Shape part = StairOfBoxes(c.boxes);
        const SectionKernel kernel(part, kSectionChildLimit);
        EXPECT_EQ(kernel.ChildByChild(), c.boxes + 1 >= kSectionChildLimit);
        for (const SectionKernel& k : {kernel, kernel.Copy()}) {
            ASSERT_FALSE(k.IsNull());
            const std::vector<TopoDS_Shape> shapes = k.ShapesAt(c.z);
            ASSERT_EQ(shapes.size(), c.shapes);
            int faces = 0, edges = 0;
            for (const TopoDS_Shape& s : shapes) {
                faces += Count(s, TopAbs_FACE);
                edges += Count(s, TopAbs_EDGE);
                EXPECT_FALSE(s.IsSame(part));
            }
            EXPECT_EQ(faces, c.faces);
            // A box face has 4 edges (shared ones counted per face).
            EXPECT_EQ(edges - 4 * faces, c.freeEdges);
        }
    }
}

TEST(SectionKernel, APlaneMeetingEveryPieceCutsTheShapeItselfAndACopySharesNothing) {
    const TopoDS_Shape box = BoxSolid(0, 0, 0, 4, 4, 4);
    const SectionKernel kernel(box, kSectionChildLimit);
    // A box's top and bottom lie 4 mm apart: no plane meets all six faces
    // but a box flatter than the margin.
    const TopoDS_Shape flat = BoxSolid(0, 0, 0, 4, 4, 0.005);
    const SectionKernel flatKernel(flat, kSectionChildLimit);
    const std::vector<TopoDS_Shape> whole = flatKernel.ShapesAt(0.0025);
    ASSERT_EQ(whole.size(), 1u);
    EXPECT_TRUE(whole[0].IsSame(flat));
    const SectionKernel copy = kernel.Copy();
    ASSERT_FALSE(copy.IsNull());
    const std::vector<TopoDS_Shape> mine = kernel.ShapesAt(2.0), theirs = copy.ShapesAt(2.0);
    ASSERT_EQ(mine.size(), 1u);
    ASSERT_EQ(theirs.size(), 1u);
    for (TopExp_Explorer a(mine[0], TopAbs_FACE); a.More(); a.Next())
        for (TopExp_Explorer b(theirs[0], TopAbs_FACE); b.More(); b.Next())
            EXPECT_FALSE(a.Current().IsSame(b.Current()));
}

// The provider's cut of the stair at the height of a box and of the circle
// beside it: the box's square and the circle's hole, whether the compound
// is cut whole or child by child.
TEST(SectionKernel, TheProvidersCutOfAStairOfBoxesIsThatOfTheBoxesThePlaneMeets) {
    for (int boxes : {3, 12}) {
        SCOPED_TRACE(boxes);
        WarningLog log;
        GeomVuvezaProvider provider(StairOfBoxes(boxes), TopoDS_Shape(), 0, 1.0, 0.0, 0.05f, 1, 5.0,
                                    0.0, 0.001, 5.0, log.Sink());
        EXPECT_NEAR(EvenOddArea(provider.SliceAtZ(7.0, {})), 16.0, 1e-6);
        const std::vector<Polygon2D> low = provider.SliceAtZ(2.0, {});
        ASSERT_EQ(low.size(), 2u);
        double areas = 0.0;
        for (const Polygon2D& c : low) areas += std::abs(PolygonSignedArea(c));
        EXPECT_NEAR(areas, 16.0 + M_PI, 0.01);
    }
}

// A free-form slab's highest point lies on a side wall, a plane bounded by
// a high-degree edge. The kernel's plain box of that wall, taken from its
// parameter range, stops short of the edge's peak (0.016 mm at 250 mm
// across, 0.16 mm at 2.5 m); a plane just under the peak then missed the
// wall, and the layer's outline there came out open. Every face must be
// handed to the kernel at every plane inside its exact Z extent.
TEST(SectionKernel, EveryFaceIsMetInsideItsExactHeight) {
    struct Case {
        const char* name;
        double size;
        int degree;
    };
    const Case cases[] = {
        {"250 mm degree-9 slab", 250.0, 9},
        {"2.5 m degree-9 slab", 2500.0, 9},
        {"2.5 m degree-25 slab", 2500.0, 25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TopoDS_Shape part = FreeFormSlab(c.size, c.degree);
        const SectionKernel kernel(part, kSectionChildLimit);
        for (TopExp_Explorer ex(part, TopAbs_FACE); ex.More(); ex.Next()) {
            Bnd_Box exact;
            BRepBndLib::AddOptimal(ex.Current(), exact, Standard_False, Standard_False);
            double x0, y0, z0, x1, y1, z1;
            exact.Get(x0, y0, z0, x1, y1, z1);
            double lo = 0.0, hi = 0.0;
            ASSERT_TRUE(PieceZExtent(ex.Current(), lo, hi));
            EXPECT_LE(lo, z0);
            EXPECT_GE(hi, z1);
            // 2 µm inside the face's exact extent, at its top and its bottom.
            for (const double z : {z1 - 0.002, z0 + 0.002}) {
                bool met = false;
                for (const TopoDS_Shape& s : kernel.ShapesAt(z))
                    for (TopExp_Explorer f(s, TopAbs_FACE); f.More() && !met; f.Next())
                        met = f.Current().IsSame(ex.Current());
                EXPECT_TRUE(met) << "face of Z " << z0 << " .. " << z1 << " not cut at " << z;
            }
        }
    }
}

// The same slabs cut by the kernel alone just under their peak, as a large
// part's layers are when its face mesh cannot vouch for them: the layer is
// the thin loop the wall closes, as wide as the exact section, and sound.
// The wall was missed: the loop came out open and the layer was cut from
// the part's mesh, 10 mm wide where the exact loop is 81 mm on the 25 m
// slab.
TEST(SectionKernel, ALayerJustUnderAPeakOnAWallIsTheExactLoop) {
    struct Case {
        const char* name;
        double size;
        int degree;
        double depth;  // mm, the plane under the peak
    };
    const Case cases[] = {
        {"250 mm degree-9 slab", 250.0, 9, 0.005},
        {"2.5 m degree-9 slab", 2500.0, 9, 0.05},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TopoDS_Shape part = FreeFormSlab(c.size, c.degree);
        Bnd_Box box;
        BRepBndLib::AddOptimal(part, box, Standard_False, Standard_False);
        double x0, y0, z0, x1, y1, top;
        box.Get(x0, y0, z0, x1, y1, top);
        const double z = top - c.depth;
        // The exact loop: the whole part cut by the unbounded plane.
        BRepAlgoAPI_Section exact(part, gp_Pln(gp_Pnt(0, 0, z), gp_Dir(0, 0, 1)), Standard_False);
        exact.Build();
        ASSERT_TRUE(exact.IsDone());
        Bnd_Box loop;
        BRepBndLib::AddOptimal(exact.Shape(), loop, Standard_False, Standard_False);
        double lx0, ly0, lz0, lx1, ly1, lz1;
        loop.Get(lx0, ly0, lz0, lx1, ly1, lz1);
        ASSERT_GT(lx1 - lx0, 1.0);

        WarningLog log;
        GeomVuvezaProvider provider(part, TopoDS_Shape(), 0, z + 0.05, z - 0.05, 0.1f, 1, 5.0, 0.0,
                                    0.05, 5.0, log.Sink());
        ASSERT_NEAR(provider.SectionZ(0), z, 1e-9);
        BoundarySet set;
        provider.ContourOffsetByKernel(set, 0);
        EXPECT_FALSE(set.unsound);
        ASSERT_EQ(set.polygons.size(), 1u);
        set.UpdateBounds();
        EXPECT_NEAR(set.minX, lx0, 0.05);
        EXPECT_NEAR(set.maxX, lx1, 0.05);
        EXPECT_NEAR(set.minY, ly0, 0.05);
        EXPECT_NEAR(set.maxY, ly1, 0.05);
    }
}
