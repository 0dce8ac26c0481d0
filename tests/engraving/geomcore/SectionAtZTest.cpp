// The cut of a part at one Z: B-Rep section and its joining, the mesh cut with
// its chaining, the fallbacks and their messages, and section areas of real
// models against independent references.
#include <gtest/gtest.h>

#include <BRepAlgoAPI_Common.hxx>
#include <BRepAlgoAPI_Cut.hxx>
#include <BRepBuilderAPI_MakeSolid.hxx>
#include <BRepBuilderAPI_Sewing.hxx>
#include <BRepLib.hxx>
#include <TopoDS_Solid.hxx>
#include <BRepBuilderAPI_MakeEdge.hxx>
#include <BRepBuilderAPI_MakeFace.hxx>
#include <BRepBuilderAPI_MakeWire.hxx>
#include <BRepBuilderAPI_Transform.hxx>
#include <BRepBndLib.hxx>
#include <BRepOffsetAPI_ThruSections.hxx>
#include <BRepPrimAPI_MakeCone.hxx>
#include <BRepPrimAPI_MakeCylinder.hxx>
#include <BRepPrimAPI_MakeSphere.hxx>
#include <BRepPrimAPI_MakeTorus.hxx>
#include <Bnd_Box.hxx>
#include <BRepGProp.hxx>
#include <BRepMesh_IncrementalMesh.hxx>
#include <BRep_Builder.hxx>
#include <BRep_Tool.hxx>
#include <GProp_GProps.hxx>
#include <Poly_Triangulation.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Compound.hxx>
#include <gp_Ax3.hxx>
#include <gp_Circ.hxx>
#include <gp_Pln.hxx>

#include <bit>
#include <cmath>
#include <cstdint>
#include <filesystem>

#include "GeomTestShapes.h"
#include "document/SceneModel.h"
#include "document/SceneNode.h"
#include "engraving/geomcore/GeomVuvezaProvider.h"
#include "engraving/geomcore/PolygonOffset.h"
#include "engraving/geomcore/SectionAtZ.h"
#include "engraving/geomcore/ShapeOptimalBox.h"
#include "support/TestSupport.h"

using namespace geomtest;

namespace {

constexpr double kAreaEps = 1e-6;  // mm², exact straight-edged sections

// A provider with one requested layer, additive, default tolerances.
struct Cutter {
    WarningLog log;
    GeomVuvezaProvider provider;
    explicit Cutter(const TopoDS_Shape& shape, double deflection = 0.01)
        : provider(shape, TopoDS_Shape(), 0, 1.0, 0.0, 0.05f, 1, 5.0, 0.0, deflection, 5.0,
                   log.Sink()) {}
};

void ExpectOneRectangle(const std::vector<Polygon2D>& cut, double x0, double y0, double dx,
                        double dy) {
    ASSERT_EQ(cut.size(), 1u);
    EXPECT_NEAR(std::abs(PolygonSignedArea(cut[0])), dx * dy, kAreaEps);
    for (const Point2D& p : cut[0]) {
        EXPECT_GE(p.x, x0 - 1e-9);
        EXPECT_LE(p.x, x0 + dx + 1e-9);
        EXPECT_GE(p.y, y0 - 1e-9);
        EXPECT_LE(p.y, y0 + dy + 1e-9);
    }
}

TEST(SectionAtZ, BoxCutInTheMiddleGivesOneExactRectangleFromBRepAndFromMesh) {
    Cutter brep(BoxSolid(1, 2, -3, 10, 6, 3));
    ExpectOneRectangle(brep.provider.SliceAtZ(-1.5, {}), 1, 2, 10, 6);
    EXPECT_EQ(brep.provider.SliceAtZ(-1.5, {})[0].size(), 4u);  // straight edges, no repeat
    EXPECT_EQ(brep.log.CountId(45106), 0);                      // neither meshed
    EXPECT_EQ(brep.log.CountId(45112), 0);                      // nor cut through the mesh

    Cutter mesh(MeshBox(1, 2, -3, 10, 6, 3));
    EXPECT_TRUE(mesh.provider.IsMeshOnly());
    const std::vector<Polygon2D> cut = mesh.provider.SliceMeshAtZ(-1.5, {});
    ExpectOneRectangle(cut, 1, 2, 10, 6);
    // A mesh contour repeats its first point at its end.
    EXPECT_NEAR(cut[0].front().x, cut[0].back().x, 1e-12);
    EXPECT_NEAR(cut[0].front().y, cut[0].back().y, 1e-12);
    EXPECT_EQ(mesh.log.CountId(45097), 1);  // at construction, once
}

// On a level face the cut is the material just below the plane, for a mesh
// and a B-Rep part alike: nothing at the bottom face, the whole box at the
// top face (the kernel alone would return the face's outline at both).
TEST(SectionAtZ, CutOnALevelFaceIsTheMaterialJustBelowIt) {
    constexpr double kBelowAreaEps = 1e-3;  // mm², the cut is 1e-5 mm below the face
    Cutter mesh(MeshBox(0, 0, 0, 4, 5, 2));
    EXPECT_TRUE(mesh.provider.SliceAtZ(0.0, {}).empty());
    const std::vector<Polygon2D> meshTop = mesh.provider.SliceAtZ(2.0, {});
    ASSERT_EQ(meshTop.size(), 1u);
    EXPECT_NEAR(std::abs(PolygonSignedArea(meshTop[0])), 20.0, kBelowAreaEps);

    Cutter brep(BoxSolid(0, 0, 0, 4, 5, 2));
    EXPECT_TRUE(brep.provider.SliceAtZ(0.0, {}).empty());
    const std::vector<Polygon2D> brepTop = brep.provider.SliceAtZ(2.0, {});
    ASSERT_EQ(brepTop.size(), 1u);
    EXPECT_NEAR(std::abs(PolygonSignedArea(brepTop[0])), 20.0, kBelowAreaEps);
}

TEST(SectionAtZ, LoopsSmallerThanTheJoinToleranceStayApart) {
    // A 3 x 3 plate with two 0.5 x 0.5 square holes: every loop is far smaller
    // than the 5 mm join tolerance, and none may swallow another.
    TopoDS_Shape plate = BoxSolid(0, 0, 0, 3, 3, 1);
    plate = BRepAlgoAPI_Cut(plate, BoxSolid(0.5, 0.5, -1, 0.5, 0.5, 3)).Shape();
    plate = BRepAlgoAPI_Cut(plate, BoxSolid(2.0, 2.0, -1, 0.5, 0.5, 3)).Shape();
    Cutter c(plate);
    const std::vector<Polygon2D> cut = c.provider.SliceAtZ(0.5, {});
    ASSERT_EQ(cut.size(), 3u);
    for (const Polygon2D& p : cut) EXPECT_EQ(p.size(), 4u);
    EXPECT_NEAR(EvenOddArea(cut), 9.0 - 2 * 0.25, kAreaEps);
}

TEST(SectionAtZ, SmallPartFarFromOriginIsCutFromTheBRep) {
    // A 5 mm part at x = 120: a cutting face centred on the origin would miss
    // it and every layer would take the coarser mesh cut.
    Cutter far(BoxSolid(120, -80, 0, 5, 5, 5));
    const std::vector<Polygon2D> cut = far.provider.SliceAtZ(2.5, {});
    ExpectOneRectangle(cut, 120, -80, 5, 5);
    EXPECT_EQ(cut[0].size(), 4u);          // a B-Rep contour, not a closed mesh chain
    EXPECT_EQ(far.log.CountId(45112), 0);  // no mesh fallback
    EXPECT_EQ(far.log.CountId(45106), 0);  // never meshed
}

// Planes over the part: empty, and its face mesh shows it, so the part is
// not meshed again and nothing is reported.
TEST(SectionAtZ, BRepWithoutSectionAboveThePartReportsNothing) {
    Cutter c(BoxSolid(0, 0, 0, 4, 4, 4));
    EXPECT_TRUE(c.provider.SliceAtZ(10.0, {}).empty());
    EXPECT_TRUE(c.provider.SliceAtZ(11.0, {}).empty());
    EXPECT_EQ(c.log.CountId(45106), 0);  // never meshed
    EXPECT_EQ(c.log.CountId(45112), 0);  // no mesh cut
}

TEST(SectionAtZ, PartMixingSurfaceAndMeshFaces) {
    // A B-Rep block (Z 0..1) beside a bare triangle mesh (Z 0..5). The
    // kernel's section crashes on a face without a surface, so it only ever
    // sees the block; the mesh is cut beside it.
    BRep_Builder builder;
    TopoDS_Compound part;
    builder.MakeCompound(part);
    builder.Add(part, BoxSolid(0, 0, 0, 4, 4, 1));
    builder.Add(part, MeshBox(10, 0, 0, 4, 3, 5));
    Cutter c(part);
    ASSERT_FALSE(c.provider.IsMeshOnly());

    // Through both: the block from the B-Rep, the mesh from its triangles.
    const std::vector<Polygon2D> both = c.provider.SliceAtZ(0.5, {});
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(both[0].size(), 4u);  // a B-Rep contour
    EXPECT_NEAR(std::abs(PolygonSignedArea(both[0])), 16.0, kAreaEps);
    EXPECT_NEAR(std::abs(PolygonSignedArea(both[1])), 12.0, kAreaEps);
    EXPECT_EQ(c.log.CountId(45112), 0);

    // Above the block the kernel has nothing: the whole cut comes from the
    // mesh, reported for the first such cut only.
    for (double z : {3.0, 4.0}) ExpectOneRectangle(c.provider.SliceAtZ(z, {}), 10, 0, 4, 3);
    EXPECT_EQ(c.log.CountId(45112), 1);
    EXPECT_EQ(c.log.CountId(45106), 0);  // the part already had triangles
}

TEST(SectionAtZ, SplitMeshFacesKeepsTheStructureAndPlacement) {
    BRep_Builder builder;
    TopoDS_Compound part;
    builder.MakeCompound(part);
    builder.Add(part, BoxSolid(0, 0, 0, 4, 4, 1));
    builder.Add(part, MeshBox(10, 0, 0, 4, 3, 5));
    // The whole compound placed elsewhere: the location must be kept once.
    gp_Trsf shift;
    shift.SetTranslation(gp_Vec(100, 0, 0));
    const TopoDS_Shape moved = part.Moved(TopLoc_Location(shift));
    TopoDS_Shape surfaces, meshes;
    ASSERT_TRUE(SplitMeshFaces(moved, surfaces, meshes));
    EXPECT_EQ(surfaces.ShapeType(), TopAbs_COMPOUND);
    EXPECT_TRUE(TopExp_Explorer(surfaces, TopAbs_SOLID).More());
    const ShapeBounds3D b = ShapeBoundsOrMesh(surfaces);
    EXPECT_NEAR(b.xMin, 100.0, 1e-6);
    EXPECT_NEAR(b.xMax, 104.0, 1e-6);
    ShapeBounds3D m;
    ASSERT_TRUE(ShapeTriangulationBounds(meshes, m));
    EXPECT_NEAR(m.xMin, 110.0, 1e-9);
    // A part of one kind only is not split.
    EXPECT_FALSE(SplitMeshFaces(BoxSolid(0, 0, 0, 1, 1, 1), surfaces, meshes));
    EXPECT_TRUE(surfaces.IsNull() && meshes.IsNull());
    EXPECT_FALSE(SplitMeshFaces(MeshBox(0, 0, 0, 1, 1, 1), surfaces, meshes));
}

TEST(SectionAtZ, ProgressOfTheMeshCutRunsFromZeroToOne) {
    Cutter mesh(MeshBox(0, 0, 0, 4, 4, 4));
    std::vector<double> seen;
    mesh.provider.SliceAtZ(1.0, [&](double f) { seen.push_back(f); });
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen.front(), 0.0);
    EXPECT_EQ(seen.back(), 1.0);
}

TEST(SectionAtZ, TriangleWithAVertexOnThePlaneStartsItsSegmentThere) {
    MeshSegment seg;
    ASSERT_TRUE(CutTriangleAtZ(gp_Pnt(1, 1, 0), gp_Pnt(3, 0, -1), gp_Pnt(3, 2, 1), 0.0, seg));
    EXPECT_EQ(seg.x1, 1.0);
    EXPECT_EQ(seg.y1, 1.0);
    EXPECT_NEAR(seg.x2, 3.0, 1e-12);
    EXPECT_NEAR(seg.y2, 1.0, 1e-12);
    // Touching from one side, or lying in the plane: nothing.
    EXPECT_FALSE(CutTriangleAtZ(gp_Pnt(0, 0, 0), gp_Pnt(1, 0, 0), gp_Pnt(0, 1, 1), 0.0, seg));
    EXPECT_FALSE(CutTriangleAtZ(gp_Pnt(0, 0, 0), gp_Pnt(1, 0, 0), gp_Pnt(0, 1, 0), 0.0, seg));
}

// Segments of an open U of width `gap` (ends at (0,0) and (0,gap)), in an order
// where the first segment sits in the middle of the U.
std::vector<MeshSegment> OpenU(double gap) {
    return {{10, 0, 10, gap}, {0, 0, 5, 0}, {5, 0, 10, 0}, {10, gap, 0, gap}};
}

TEST(SectionAtZ, ChainsCloseWithinTheJoinToleranceAndAreDroppedBeyondIt) {
    const struct {
        const char* name;
        double gap;  // mm between the chain's ends
        size_t contours;
        int open;
    } cases[] = {
        {"just under the join tolerance", 4.9, 1, 0},
        {"just over the join tolerance", 5.1, 0, 1},
    };
    for (const auto& c : cases) {
        int32_t open = -1;
        const std::vector<Polygon2D> chains = ChainMeshSegments(OpenU(c.gap), 5.0, &open);
        ASSERT_EQ(chains.size(), c.contours) << c.name;
        EXPECT_EQ(open, c.open) << c.name;
        if (chains.empty()) continue;
        // The whole U, although its first segment came up in its middle:
        // 5 points and the repeated first one.
        EXPECT_EQ(chains[0].size(), 6u) << c.name;
        EXPECT_NEAR(std::abs(PolygonSignedArea(chains[0])), 10.0 * c.gap, kAreaEps) << c.name;
    }
}

TEST(SectionAtZ, OpenMeshChainsAreReportedOncePerCut) {
    const struct {
        double width;  // mm, distance between the open chain's ends
        size_t contours;
        int reports;
    } cases[] = {{4.9, 1, 0}, {5.1, 0, 1}};
    for (const auto& c : cases) {
        Cutter mesh(MeshBox(0, 0, 0, 20, c.width, 2, /*withoutWallXMin=*/true));
        EXPECT_EQ(mesh.provider.SliceAtZ(1.0, {}).size(), c.contours) << c.width;
        EXPECT_EQ(mesh.log.Count(L" mm（網格）：有 1 條開放輪廓"), c.reports) << c.width;
    }
}

TEST(SectionAtZ, CompoundOfManySolidsIsCutChildByChildAndJoined) {
    BRep_Builder builder;
    TopoDS_Compound compound;
    builder.MakeCompound(compound);
    for (int i = 0; i < 12; ++i) builder.Add(compound, BoxSolid(i * 10.0, 0, 0, 5, 3, 2));
    // A loose circle in the plane, beside the boxes: the faces' mesh knows
    // nothing of it, so the layer is the kernel's, cut child by child.
    builder.Add(compound,
                BRepBuilderAPI_MakeWire(BRepBuilderAPI_MakeEdge(gp_Circ(
                                            gp_Ax2(gp_Pnt(20, 10, 1.0), gp_Dir(0, 0, 1)), 1.0)))
                    .Wire());
    Cutter c(compound);
    std::vector<double> seen;
    const std::vector<Polygon2D> cut =
        c.provider.SliceAtZ(1.0, [&](double f) { seen.push_back(f); });
    ASSERT_EQ(cut.size(), 13u);  // one rectangle per box and the circle, from the B-Rep
    int rectangles = 0;
    for (const Polygon2D& p : cut)
        if (std::abs(std::abs(PolygonSignedArea(p)) - 15.0) <= kAreaEps) ++rectangles;
    EXPECT_EQ(rectangles, 12);
    EXPECT_EQ(c.log.CountId(45112), 0);
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen.front(), 0.0);
    EXPECT_EQ(seen[seen.size() - 2], 0.9);
    EXPECT_EQ(seen.back(), 1.0);
}

TEST(SectionAtZ, AnalysisCopySharesNothingWithTheScenePart) {
    // The analysis meshes its shape when a section needs triangles; the part
    // the UI thread shows must stay untouched.
    SceneNode node;
    node.shape = BoxSolid(0, 0, 0, 4, 4, 4);
    const TopoDS_Shape world = BuildAnalysisWorldShape(node);
    ASSERT_FALSE(world.IsNull());
    EXPECT_NE(world.TShape(), node.shape.TShape());
    Cutter c(world);
    c.provider.EnsureTriangulation();
    EXPECT_TRUE(ShapeHasTriangulation(world));
    EXPECT_FALSE(ShapeHasTriangulation(node.shape));

    // A CAD part the view has already meshed: the triangulations come along
    // as copies.
    SceneNode shown;
    shown.shape = BoxSolid(0, 0, 0, 4, 4, 4);
    BRepMesh_IncrementalMesh(shown.shape, 0.1);
    const TopoDS_Shape shownWorld = BuildAnalysisWorldShape(shown);
    ASSERT_TRUE(ShapeHasTriangulation(shownWorld));
    for (TopExp_Explorer a(shown.shape, TopAbs_FACE), b(shownWorld, TopAbs_FACE);
         a.More() && b.More(); a.Next(), b.Next()) {
        TopLoc_Location la, lb;
        EXPECT_NE(BRep_Tool::Triangulation(TopoDS::Face(a.Current()), la).get(),
                  BRep_Tool::Triangulation(TopoDS::Face(b.Current()), lb).get());
    }

    // A mesh part: its triangulation is copied, not shared.
    SceneNode meshNode;
    meshNode.shape = MeshBox(0, 0, 0, 4, 4, 4);
    const TopoDS_Shape meshWorld = BuildAnalysisWorldShape(meshNode);
    TopLoc_Location l1, l2;
    const TopoDS_Face f1 = TopoDS::Face(TopExp_Explorer(meshNode.shape, TopAbs_FACE).Current());
    const TopoDS_Face f2 = TopoDS::Face(TopExp_Explorer(meshWorld, TopAbs_FACE).Current());
    EXPECT_NE(BRep_Tool::Triangulation(f1, l1).get(), BRep_Tool::Triangulation(f2, l2).get());
    ExpectOneRectangle(Cutter(meshWorld).provider.SliceAtZ(2.0, {}), 0, 0, 4, 4);

    // A placed part is cut where it is placed.
    SceneNode placed;
    placed.shape = BoxSolid(0, 0, 0, 4, 4, 4);
    placed.transform.SetTranslation(gp_Vec(50, 60, -4));
    ExpectOneRectangle(Cutter(BuildAnalysisWorldShape(placed)).provider.SliceAtZ(-2.0, {}), 50, 60,
                       4, 4);

    // A placed part the view has already meshed: its triangulations are not
    // shared either.
    SceneNode placedShown;
    placedShown.shape = BoxSolid(0, 0, 0, 4, 4, 4);
    BRepMesh_IncrementalMesh(placedShown.shape, 0.1);
    placedShown.transform.SetTranslation(gp_Vec(50, 60, -4));
    const TopoDS_Shape placedWorld = BuildAnalysisWorldShape(placedShown);
    for (TopExp_Explorer a(placedShown.shape, TopAbs_FACE), b(placedWorld, TopAbs_FACE);
         a.More() && b.More(); a.Next(), b.Next()) {
        TopLoc_Location la, lb;
        const auto ta = BRep_Tool::Triangulation(TopoDS::Face(a.Current()), la);
        const auto tb = BRep_Tool::Triangulation(TopoDS::Face(b.Current()), lb);
        EXPECT_TRUE(tb.IsNull() || tb.get() != ta.get());
        EXPECT_NE(a.Current().TShape(), b.Current().TShape());
    }
}

// --- Real models against independent references -----------------------------

// The kernel's own section area: the common of the part and a large planar
// face at z, measured by its surface properties. A part made of loose faces
// (IGES) is sewn into solids first.
double KernelSectionArea(const TopoDS_Shape& shape, double z) {
    TopoDS_Shape solids = shape;
    if (!TopExp_Explorer(shape, TopAbs_SOLID).More()) {
        BRepBuilderAPI_Sewing sewing(1e-3);
        sewing.Add(shape);
        sewing.Perform();
        BRep_Builder builder;
        TopoDS_Compound compound;
        builder.MakeCompound(compound);
        for (TopExp_Explorer ex(sewing.SewedShape(), TopAbs_SHELL); ex.More(); ex.Next()) {
            TopoDS_Solid solid = BRepBuilderAPI_MakeSolid(TopoDS::Shell(ex.Current())).Solid();
            BRepLib::OrientClosedSolid(solid);
            builder.Add(compound, solid);
        }
        solids = compound;
    }
    const gp_Pln plane(gp_Ax3(gp_Pnt(0, 0, z), gp_Dir(0, 0, 1), gp_Dir(1, 0, 0)));
    const TopoDS_Face face = BRepBuilderAPI_MakeFace(plane, -1e6, 1e6, -1e6, 1e6).Face();
    BRepAlgoAPI_Common common(solids, face);
    if (!common.IsDone()) return -1.0;
    GProp_GProps props;
    BRepGProp::SurfaceProperties(common.Shape(), props);
    return std::abs(props.Mass());
}

// The cut area of a closed, outward-wound triangle mesh, straight from the
// triangles: every crossing segment oriented by its triangle's normal, summed
// by Green's theorem. Shares nothing with the chaining of the provider.
double TriangleSectionArea(const TopoDS_Face& face, double z) {
    TopLoc_Location loc;
    const Handle(Poly_Triangulation)& tri = BRep_Tool::Triangulation(face, loc);
    double twice = 0.0;
    for (int k = 1; k <= tri->NbTriangles(); ++k) {
        int n[3];
        tri->Triangle(k).Get(n[0], n[1], n[2]);
        gp_Pnt p[3] = {tri->Node(n[0]), tri->Node(n[1]), tri->Node(n[2])};
        gp_Pnt hits[2];
        int count = 0;
        for (int e = 0; e < 3 && count < 2; ++e) {
            const gp_Pnt& a = p[e];
            const gp_Pnt& b = p[(e + 1) % 3];
            const double da = a.Z() - z, db = b.Z() - z;
            if ((da < 0) != (db < 0)) {
                const double t = da / (da - db);
                hits[count++] = gp_Pnt(a.XYZ() + (b.XYZ() - a.XYZ()) * t);
            }
        }
        if (count < 2) continue;
        const gp_Vec normal = gp_Vec(p[0], p[1]).Crossed(gp_Vec(p[0], p[2]));
        // Material on the left: the direction along the cut is Z x normal.
        const gp_Vec along = gp_Vec(0, 0, 1).Crossed(normal);
        if (gp_Vec(hits[0], hits[1]).Dot(along) < 0) std::swap(hits[0], hits[1]);
        twice += hits[0].X() * hits[1].Y() - hits[1].X() * hits[0].Y();
    }
    return std::abs(twice / 2.0);
}

TEST(SectionAtZ, SampleModelSectionsAgreeWithTheKernelWithinPerimeterTimesDeflection) {
    const double deflection = 0.01;  // mm
    // Single parts (assemblies with overlapping solids have no even-odd area);
    // hammer.iges is a compound of loose faces, cut child by child.
    const char* models[] = {"step/screw.step", "step/linkrods.step", "iges/hammer.iges",
                            "occ/bottle.brep", "occ/Pump_Nut.brep",  "occ/CrankArm.brep"};
    for (const char* model : models) {
        if (!std::filesystem::exists(testsupport::OcctDataPath(model)))
            ORVO_SKIP_UNLESS_REQUIRED(model);
        const TopoDS_Shape shape = ReadSampleShape(model);
        ASSERT_FALSE(shape.IsNull()) << model;
        Cutter c(shape, deflection);
        const ShapeBounds3D b = ShapeBoundsOrMesh(shape);
        for (double f : {0.37, 0.61}) {
            const double z = b.zMin + (b.zMax - b.zMin) * f;
            const std::vector<Polygon2D> cut = c.provider.SliceAtZ(z, {});
            const double ref = KernelSectionArea(shape, z);
            EXPECT_GT(ref, 0.0) << model << " z=" << z;
            const double tol = TotalPerimeter(cut) * deflection + 1e-6 * ref;
            EXPECT_NEAR(EvenOddArea(cut), ref, tol) << model << " z=" << z;
        }
        EXPECT_EQ(c.log.CountId(45112), 0) << model;  // cut from the B-Rep
    }
}

TEST(SectionAtZ, SampleMeshSectionsAgreeWithATrianglePlaneComputation) {
    const char* models[] = {"stl/shape.stl", "stl/sh1.stl", "stl/propeller.stl"};
    for (const char* model : models) {
        if (!std::filesystem::exists(testsupport::OcctDataPath(model)))
            ORVO_SKIP_UNLESS_REQUIRED(model);
        const TopoDS_Face face = ReadSampleStl(model);
        ASSERT_FALSE(face.IsNull()) << model;
        Cutter c(face);
        ASSERT_TRUE(c.provider.IsMeshOnly());
        const ShapeBounds3D b = ShapeBoundsOrMesh(face);
        for (double f : {0.23, 0.5, 0.71}) {
            const double z = b.zMin + (b.zMax - b.zMin) * f;
            const std::vector<Polygon2D> cut = c.provider.SliceAtZ(z, {});
            const double ref = TriangleSectionArea(face, z);
            ASSERT_GT(ref, 0.0) << model << " z=" << z;
            // Both exact up to the 0.0001 mm grid of the chaining.
            EXPECT_NEAR(EvenOddArea(cut), ref, TotalPerimeter(cut) * 1e-4 + 1e-9 * ref)
                << model << " z=" << z;
        }
    }
}

// A tube through circles of changing radius: its B-spline wall bulges out
// between the sections, so its extremes lie inside the face.
TopoDS_Shape BulgingTube() {
    BRepOffsetAPI_ThruSections loft(Standard_True, Standard_False);
    const double radius[] = {8.0, 15.0, 6.0, 11.0};
    for (int i = 0; i < 4; ++i) {
        const gp_Circ c(gp_Ax2(gp_Pnt(0.3 * i, 0.0, 7.0 * i), gp_Dir(0.1 * i, 0.0, 1.0)),
                        radius[i]);
        loft.AddWire(BRepBuilderAPI_MakeWire(BRepBuilderAPI_MakeEdge(c)).Wire());
    }
    loft.Build();
    return loft.Shape();
}

// A box's six numbers as their bits (empty for a void box): equal only when
// every side is the same double, down to the sign of a zero.
std::vector<uint64_t> BoxBits(const Bnd_Box& box) {
    if (box.IsVoid()) return {};
    double v[6];
    box.Get(v[0], v[1], v[2], v[3], v[4], v[5]);
    std::vector<uint64_t> bits;
    for (double x : v) bits.push_back(std::bit_cast<uint64_t>(x));
    return bits;
}

void ExpectTheKernelsWholeShapeBox(const TopoDS_Shape& shape, const std::string& name) {
    Bnd_Box whole;
    BRepBndLib::AddOptimal(shape, whole, Standard_False, Standard_False);
    ASSERT_FALSE(whole.IsVoid()) << name;
    for (bool parallel : {false, true}) {
        Bnd_Box box;
        AddShapeOptimalBox(shape, box, parallel);
        EXPECT_EQ(BoxBits(box), BoxBits(whole)) << name << (parallel ? " in parallel" : "");
    }
    const ShapeBounds3D b = ShapeBoundsOrMesh(shape);
    std::vector<uint64_t> bits;
    for (double x : {b.xMin, b.yMin, b.zMin, b.xMax, b.yMax, b.zMax})
        bits.push_back(std::bit_cast<uint64_t>(x));
    EXPECT_EQ(bits, BoxBits(whole)) << name << " by ShapeBoundsOrMesh";
}

TEST(SectionAtZ, TightBoxIsTheKernelsWholeShapeBoxBitForBit) {
    gp_Trsf turn;
    turn.SetRotation(gp_Ax1(gp_Pnt(3.0, -2.0, 1.0), gp_Dir(1.0, 2.0, 3.0)), 0.7);
    turn.SetTranslationPart(gp_Vec(120.0, -45.0, 33.0));
    gp_Trsf scaled = turn;
    scaled.SetScaleFactor(1000.0);
    const TopoDS_Shape tube = BulgingTube();
    BRep_Builder builder;
    TopoDS_Compound withFreeEdge;
    builder.MakeCompound(withFreeEdge);
    builder.Add(withFreeEdge, BoxSolid(0.0, 0.0, 0.0, 10.0, 10.0, 10.0));
    builder.Add(withFreeEdge,
                BRepBuilderAPI_MakeEdge(gp_Pnt(5.0, 5.0, 5.0), gp_Pnt(40.0, -3.0, 12.0)).Edge());
    // A box beyond the tube's edges on every side, which the tube's wall
    // still crosses between its sections.
    TopoDS_Compound tubeInBox;
    builder.MakeCompound(tubeInBox);
    builder.Add(tubeInBox, tube);
    builder.Add(tubeInBox, BoxSolid(-15.0, -15.2, -1.0, 47.0, 30.4, 27.0));
    const std::pair<std::string, TopoDS_Shape> shapes[] = {
        {"box at the origin", BoxSolid(0.0, 0.0, 0.0, 10.0, 20.0, 30.0)},
        {"turned box", BoxSolid(-5.0, 2.0, 1.0, 10.0, 20.0, 30.0).Moved(TopLoc_Location(turn))},
        {"cylinder",
         BRepPrimAPI_MakeCylinder(gp_Ax2(gp_Pnt(1, 2, 3), gp_Dir(1, 1, 2)), 7.0, 20.0, 4.0)
             .Shape()
             .Moved(TopLoc_Location(turn))},
        {"cone", BRepPrimAPI_MakeCone(gp_Ax2(gp_Pnt(0, 0, 0), gp_Dir(0, 1, 1)), 9.0, 2.0, 14.0)
                     .Shape()
                     .Moved(TopLoc_Location(turn))},
        {"sphere", BRepPrimAPI_MakeSphere(gp_Pnt(4, 5, 6), 12.0, -0.4, 1.1, 5.0).Shape()},
        {"torus", BRepPrimAPI_MakeTorus(gp_Ax2(gp_Pnt(0, 0, 0), gp_Dir(1, 0, 1)), 20.0, 5.0, 4.0)
                      .Shape()
                      .Moved(TopLoc_Location(turn))},
        {"B-spline tube", tube},
        {"turned B-spline tube", tube.Moved(TopLoc_Location(turn))},
        {"B-spline tube placed x1000",
         BRepBuilderAPI_Transform(tube, scaled, Standard_True).Shape()},
        {"B-spline tube bulging out of a box", tubeInBox},
        {"box with a free edge", withFreeEdge},
    };
    for (const auto& [name, shape] : shapes) ExpectTheKernelsWholeShapeBox(shape, name);

    const char* screw = "step/screw.step";
    SceneModel scene;
    SceneNode* bearing = ImportScaledBearing(scene);
    if (!std::filesystem::exists(testsupport::OcctDataPath(screw)) || bearing == nullptr)
        ORVO_SKIP_UNLESS_REQUIRED("sample models");
    ExpectTheKernelsWholeShapeBox(ReadSampleShape(screw), screw);
    ExpectTheKernelsWholeShapeBox(BuildAnalysisWorldShape(*bearing), "bearing placed x1000");
}

}  // namespace
