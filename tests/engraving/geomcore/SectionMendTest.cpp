// Layers whose B-Rep section loses a wire: the mesh cut takes over when it
// closes, checked on a synthetic part and on the sample bearing against an
// area measured here from the part's own mesh, independently of the
// pipeline's section code.
#include <gtest/gtest.h>

#include <BRepBuilderAPI_MakeEdge.hxx>
#include <BRepBuilderAPI_MakeWire.hxx>
#include <BRepMesh_IncrementalMesh.hxx>
#include <BRepPrimAPI_MakeCylinder.hxx>
#include <BRepPrimAPI_MakeSphere.hxx>
#include <Interface_Static.hxx>
#include <STEPControl_Writer.hxx>
#include <BRep_Builder.hxx>
#include <BRep_Tool.hxx>
#include <Poly_Triangulation.hxx>
#include <TopExp.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Compound.hxx>
#include <gp_Circ.hxx>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "DriverTestSupport.h"
#include "GeomTestShapes.h"
#include "document/ModelImport.h"
#include "document/SceneModel.h"
#include "document/SceneNode.h"
#include "engraving/geomcore/GeomCoreDriver.h"
#include "engraving/geomcore/GeomVuvezaProvider.h"
#include "engraving/geomcore/SectionAtZ.h"
#include "platform/Number.h"
#include "platform/Paths.h"
#include "platform/System.h"
#include "platform/Prompt.h"
#include "platform/WinFormat.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using namespace geomtest;

namespace {

constexpr double kAreaRatioTol = 0.005;  // hatch area against the mesh's section area

// A 20 × 10 × 4 box whose wall at x = 0 is a bare triangulation (a face the
// kernel cannot cut), its other faces meshed, beside a closed 4 × 4 × 4 box.
TopoDS_Shape BoxWithABareWallBesideACube() {
    BRep_Builder b;
    TopoDS_Compound all;
    b.MakeCompound(all);
    const TopoDS_Shape box = BoxSolid(0, 0, 0, 20, 10, 4);
    BRepMesh_IncrementalMesh(box, 0.1);
    for (TopExp_Explorer ex(box, TopAbs_FACE); ex.More(); ex.Next()) {
        const TopoDS_Face& f = TopoDS::Face(ex.Current());
        TopLoc_Location loc;
        bool wall = true;
        const Handle(Poly_Triangulation) tri = BRep_Tool::Triangulation(f, loc);
        for (Standard_Integer i = 1; i <= tri->NbNodes(); ++i)
            if (std::abs(tri->Node(i).X()) > 1e-9) wall = false;
        if (wall) {
            TopoDS_Face bare;  // the wall's triangles without its surface
            b.MakeFace(bare, tri);
            b.Add(all, bare);
        } else {
            b.Add(all, f);
        }
    }
    const TopoDS_Shape cube = BoxSolid(30, 0, 0, 4, 4, 4);
    BRepMesh_IncrementalMesh(cube, 0.1);
    b.Add(all, cube);
    return all;
}

}  // namespace

TEST(SectionMend, AnOutlineTheKernelLeavesOpenComesFromTheMesh) {
    WarningLog log;
    GeomVuvezaProvider provider(BoxWithABareWallBesideACube(), TopoDS_Shape(), 0, 4.0, 0.0, 1.0f, 4,
                                5.0, 0.0, 0.01, 5.0, log.Sink());
    ASSERT_FALSE(provider.IsMeshOnly());
    const std::vector<Polygon2D> cut = provider.SliceAtZ(2.0, {});
    // The box's outline and the cube's, not the cube's alone.
    EXPECT_NEAR(EvenOddArea(cut), 20 * 10 + 4 * 4, 1e-6);
    // Both texts open with the same words: told apart by their ends.
    EXPECT_EQ(log.Count(L"網格輪廓皆已閉合"), 1);
    EXPECT_EQ(log.Count(L"沿用 B-Rep 輪廓"), 0);
}

TEST(SectionMend, AnOpenWireTheMeshCannotCloseKeepsTheKernelsContoursAndIsReported) {
    // The same part with its wall missing altogether: neither cut closes the box.
    BRep_Builder b;
    TopoDS_Compound all;
    b.MakeCompound(all);
    const TopoDS_Shape box = BoxSolid(0, 0, 0, 20, 10, 4);
    BRepMesh_IncrementalMesh(box, 0.1);
    for (TopExp_Explorer ex(box, TopAbs_FACE); ex.More(); ex.Next()) {
        TopLoc_Location loc;
        const auto tri = BRep_Tool::Triangulation(TopoDS::Face(ex.Current()), loc);
        bool wall = true;
        for (Standard_Integer i = 1; i <= tri->NbNodes(); ++i)
            if (std::abs(tri->Node(i).X()) > 1e-9) wall = false;
        if (!wall) b.Add(all, ex.Current());
    }
    const TopoDS_Shape cube = BoxSolid(30, 0, 0, 4, 4, 4);
    BRepMesh_IncrementalMesh(cube, 0.1);
    b.Add(all, cube);
    WarningLog log;
    GeomVuvezaProvider provider(all, TopoDS_Shape(), 0, 4.0, 0.0, 1.0f, 4, 5.0, 0.0, 0.01, 5.0,
                                log.Sink());
    const std::vector<Polygon2D> cut = provider.SliceAtZ(2.0, {});
    EXPECT_NEAR(EvenOddArea(cut), 16.0, 1e-6);
    EXPECT_EQ(log.Count(L"沿用 B-Rep 輪廓"), 1);
    EXPECT_EQ(log.Count(L"網格輪廓皆已閉合"), 0);
}

// The piece of an outline the kernel missed, taken from the face's own
// intersection with the plane: a straight wall, and the far side of a
// cylinder (a closed curve: the piece is the part of the round the chain
// does not already cover). A gap that no single face spans stays open.
TEST(SectionMend, OpenChainsAreClosedByTheFacesIntersectionCurves) {
    const double z = 2.0;
    {
        const TopoDS_Shape box = BoxSolid(0, 0, 0, 20, 10, 4);
        // The rectangle without its side at y = 10.
        const std::vector<Polygon2D> chains = {{{0, 10}, {0, 0}, {20, 0}, {20, 10}}};
        std::vector<Polygon2D> loops;
        int32_t bridges = 0;
        ASSERT_TRUE(BridgeOpenChains(box, z, chains, 0.01, loops, bridges));
        EXPECT_EQ(bridges, 1);
        EXPECT_NEAR(EvenOddArea(loops), 200.0, 1e-6);
        // Two sides missing: no face holds the gap from (0, 0) to (20, 10).
        const std::vector<Polygon2D> twoMissing = {{{0, 0}, {20, 0}, {20, 10}}};
        EXPECT_FALSE(BridgeOpenChains(box, z, twoMissing, 0.01, loops, bridges));
        EXPECT_TRUE(loops.empty());
    }
    {
        const TopoDS_Shape cylinder =
            BRepPrimAPI_MakeCylinder(gp_Ax2(gp_Pnt(5, 5, 0), gp_Dir(0, 0, 1)), 5.0, 4.0).Shape();
        Polygon2D quarter;  // a quarter of the round, counter-clockwise
        for (int k = 0; k <= 90; ++k)
            quarter.push_back({5 + 5 * std::cos(k * M_PI / 180), 5 + 5 * std::sin(k * M_PI / 180)});
        std::vector<Polygon2D> loops;
        int32_t bridges = 0;
        ASSERT_TRUE(BridgeOpenChains(cylinder, z, {quarter}, 0.001, loops, bridges));
        ASSERT_EQ(loops.size(), 1u);
        EXPECT_NEAR(EvenOddArea(loops), M_PI * 25, 0.05);
    }
}

// A layer whose kernel cut gave nothing but open chains (the kernel missed
// a piece of every outline, as on a large free-form slab just under a wall's
// top) is closed by the faces' own intersection curves when each gap lies on
// one face: the exact round of a cylinder and the exact rectangle of a box,
// told as mended. It went straight to the part's mesh, whose chords at the
// fallback's 0.5 rad leave the round 4 % small. A gap no face holds still
// falls back to the mesh.
TEST(SectionMend, ALayerOfOnlyOpenChainsIsClosedByTheFacesIntersectionCurves) {
    struct Case {
        const char* name;
        TopoDS_Shape part;
        Polygon2D chain;  // what the kernel kept of the outline
        double area;      // mm², of the exact section
        bool bridged;     // closed by the faces' curves, else by the mesh
    };
    Polygon2D quarter;  // a quarter of the round, counter-clockwise
    for (int k = 0; k <= 90; ++k)
        quarter.push_back({5 + 5 * std::cos(k * M_PI / 180), 5 + 5 * std::sin(k * M_PI / 180)});
    const Case cases[] = {
        {"a cylinder's round from a quarter of it",
         BRepPrimAPI_MakeCylinder(gp_Ax2(gp_Pnt(5, 5, 0), gp_Dir(0, 0, 1)), 5.0, 4.0).Shape(),
         quarter, M_PI * 25, true},
        {"a box's rectangle without its side at y = 10",
         BoxSolid(0, 0, 0, 20, 10, 4),
         {{0, 10}, {0, 0}, {20, 0}, {20, 10}},
         200.0,
         true},
        {"a box's rectangle with two sides missing",
         BoxSolid(0, 0, 0, 20, 10, 4),
         {{0, 0}, {20, 0}, {20, 10}},
         200.0,
         false},
    };
    // mm²: the round drawn to 0.01 mm over its 31 mm (the mesh fallback
    // misses it by 0.8 mm²)
    constexpr double kAreaTol = 0.35;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WarningLog log;
        GeomVuvezaProvider provider(c.part, TopoDS_Shape(), 0, 4.0, 0.0, 1.0f, 4, 5.0, 0.0, 0.01,
                                    5.0, log.Sink());
        ASSERT_FALSE(provider.IsMeshOnly());
        const int32_t layer = 1;
        SectionDraft draft;
        draft.asked = draft.z = provider.SectionZ(layer);
        ASSERT_GT(draft.z, 0.5);
        ASSERT_LT(draft.z, 3.5);
        draft.openWires = 1;
        draft.openChains = {c.chain};
        BoundarySet set;
        provider.ContourOffsetDraft(set, layer, std::move(draft), {});
        // The box's mesh is exact too: the fallback is told apart by its text.
        EXPECT_NEAR(EvenOddArea(set.polygons), c.area, kAreaTol);
        EXPECT_FALSE(set.unsound);
        EXPECT_EQ(log.Count(L"已以各面與截平面的交線補上"), c.bridged ? 1 : 0);
        EXPECT_EQ(log.Count(L"已改以三角網格求交"), c.bridged ? 0 : 1);
    }
}

// A section edge the kernel places only loosely (its tolerance far above the
// outlines' chord tolerance) makes the layer suspect: it is cut from a fine
// mesh of the part when every chain of that cut closes, and otherwise keeps
// the kernel's contours; either way the layer is reported. The loose edges
// here are a closed wire at the cut's height beside a box (the kernel hatches
// it as a hole, the mesh knows nothing of it). The box's own loose top edges
// asked in their plane are a level feature: the layer is cut just below
// them, where nothing is loose and the box's section is whole.
TEST(SectionMend, ALayerWithLooseSectionEdgesIsCutFromAFineMeshOrKeptAndReported) {
    struct Case {
        const char* name;
        bool strayWire;  // else the top edges are loose
        double z;
        int mended;  // the record's "mended"; -1: no record
    };
    const Case cases[] = {{"loose wire inside the box", true, 2.0, 1},
                          {"loose top edges asked in their plane", false, 4.0, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BRep_Builder b;
        TopoDS_Compound all;
        b.MakeCompound(all);
        const TopoDS_Shape box = BoxSolid(0, 0, 0, 20, 10, 4);
        b.Add(all, box);
        if (c.strayWire) {
            TopoDS_Edge circle =
                BRepBuilderAPI_MakeEdge(gp_Circ(gp_Ax2(gp_Pnt(10, 5, c.z), gp_Dir(0, 0, 1)), 2.0));
            b.UpdateEdge(circle, 0.3);
            b.Add(all, BRepBuilderAPI_MakeWire(circle).Wire());
        } else {
            for (TopExp_Explorer ex(box, TopAbs_EDGE); ex.More(); ex.Next()) {
                const TopoDS_Edge& e = TopoDS::Edge(ex.Current());
                TopoDS_Vertex v1, v2;
                TopExp::Vertices(e, v1, v2);
                if (BRep_Tool::Pnt(v1).Z() > 3.9 && BRep_Tool::Pnt(v2).Z() > 3.9)
                    b.UpdateEdge(e, 0.3);
            }
        }
        WarningLog log;
        drivertest::LogCapture records;
        GeomVuvezaProvider provider(all, TopoDS_Shape(), 0, 4.0, 0.0, 1.0f, 4, 5.0, 0.0, 0.01, 5.0,
                                    log.Sink());
        const std::vector<Polygon2D> cut = provider.SliceAtZ(c.z, {});
        // The box's outline, without the wire's hole.
        EXPECT_NEAR(EvenOddArea(cut), 200.0, 0.01);
        if (c.mended < 0) {
            EXPECT_TRUE(records.Find("GeomCore.SectionLoose").empty());
            continue;
        }
        EXPECT_EQ(log.Count(L"細分三角網格截面（網格輪廓皆已閉合）"), c.mended);
        EXPECT_EQ(log.Count(L"細分三角網格截面亦未能全部閉合"), 1 - c.mended);
        const auto loose = records.Find("GeomCore.SectionLoose");
        ASSERT_EQ(loose.size(), 1u);
        EXPECT_NE(loose[0].params.find(c.mended ? "\"mended\":1" : "\"mended\":0"),
                  std::string::npos)
            << loose[0].params;
        EXPECT_NE(loose[0].params.find("\"tolerance\":0.3000"), std::string::npos)
            << loose[0].params;
    }
}

// A sphere 100 m across with a loose wire in the plane of its first layer:
// the kernel's section is suspect there, and the layer is mended from a
// mesh of the whole part, at fine chords that would take millions of
// triangles and gigabytes of the mesher's memory on a part this large. The
// mesh keeps the face mesh's bounds: the provider stays under 1 GiB
// resident (in a process of its own, its address space capped well above
// that), and the layer is never taken as mended from a mesh coarser than
// asked: it is reported for the check against the solid. A loose circle
// goes to the fine loose-edge mesh (the layer keeps the kernel's contours);
// an open arc, at a tolerance below that mesh's chords, to the part's own
// mesh (the layer keeps that mesh's outline, which has the body).
// The child is a new image of this test program (exec, never a bare fork
// of a process whose OpenMP threads may run).
TEST(SectionMend, MeshesOfALargePartStayWithinTheMemoryBoundAndAreJudged) {
    constexpr long long kAddressSpace = 3LL << 30;            // bytes
    constexpr long long kResident = 1LL << 30;                // bytes
    constexpr double kR = 5.0e4, kZ = 0.25, kWireR = 1000.0;  // mm
    const double kPi = std::acos(-1.0);
    struct Case {
        const char* name;
        bool openArc;
        double tolerance;  // mm, the section's
    };
    const Case cases[] = {{"loose circle", false, 0.05}, {"open arc", true, 0.01}};
    const char* child = std::getenv("ORVO_LARGE_MEND_CHILD");
    if (child != nullptr) {
        const Case& c = cases[std::atoi(child)];
        // AddressSanitizer's shadow alone takes terabytes of address space.
        if (!testsupport::kAddressSanitizer) {
            ASSERT_TRUE(plat::CapAddressSpace(kAddressSpace, 8));
        }
        BRep_Builder b;
        TopoDS_Compound all;
        b.MakeCompound(all);
        b.Add(all, BRepPrimAPI_MakeSphere(kR).Shape());
        const gp_Circ circle(gp_Ax2(gp_Pnt(0, 0, kZ), gp_Dir(0, 0, 1)), kWireR);
        TopoDS_Edge wire = c.openArc ? BRepBuilderAPI_MakeEdge(circle, 0.0, 3.0).Edge()
                                     : BRepBuilderAPI_MakeEdge(circle).Edge();
        b.UpdateEdge(wire, 0.3);
        b.Add(all, BRepBuilderAPI_MakeWire(wire).Wire());
        WarningLog log;
        drivertest::LogCapture records;
        GeomVuvezaProvider provider(all, TopoDS_Shape(), 0, 4 * 0.5, 0.0, 0.5f, 4, 5.0, 0.0,
                                    c.tolerance, 5.0, log.Sink());
        ASSERT_NEAR(provider.SectionZ(0), kZ, 1e-9);
        BoundarySet set;
        provider.ContourOffset(set, 0, {});
        EXPECT_TRUE(set.unsound);
        const double sphere = kPi * (kR * kR - kZ * kZ);
        if (c.openArc) {
            // The mesh's outline, coarser than asked but whole.
            EXPECT_NEAR(EvenOddArea(set.polygons), sphere, sphere * 0.01);
        } else {
            // The kernel's: the sphere's outline and the wire as a hole,
            // their chords within the section's tolerance.
            EXPECT_NEAR(EvenOddArea(set.polygons), sphere - kPi * kWireR * kWireR,
                        2.0 * kPi * (kR + kWireR) * c.tolerance);
            const auto loose = records.Find("GeomCore.SectionLoose");
            ASSERT_EQ(loose.size(), 1u);
            EXPECT_NE(loose[0].params.find("\"mended\":0"), std::string::npos) << loose[0].params;
        }
        const long long peakKiB = testsupport::ProcStatusKb("VmHWM:");
        EXPECT_GT(peakKiB, 0);
        if (!testsupport::kAddressSanitizer) {
            EXPECT_LE(peakKiB * 1024, kResident);
        }
        return;
    }
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(testsupport::RunThisTestInOwnProcess(
                      "SectionMend.MeshesOfALargePartStayWithinTheMemoryBoundAndAreJudged",
                      "ORVO_LARGE_MEND_CHILD=" + std::to_string(i)),
                  0);
    }
}

// The meshes a layer falls back on take the run's cancel: raised after the
// set-up, the part's own fallback mesh is given up at the mesher's next
// break and leaves no triangles (no cut reads half a mesh), and the
// operator's cancel is not reported as a part too large to mesh. The same
// part uncancelled is meshed.
TEST(SectionMend, TheFallbackMeshTakesTheRunsCancel) {
    for (const bool cancelled : {false, true}) {
        SCOPED_TRACE(cancelled ? "cancelled" : "not cancelled");
        // Hand-built faces without the kernel's triangles: the first layer
        // that needs the mesh makes it.
        const TopoDS_Shape part = BRepPrimAPI_MakeSphere(40.0).Shape();
        ASSERT_FALSE(ShapeHasTriangulation(part));
        std::atomic<bool> cancel{false};
        ProviderSetUpWatch setUp;
        setUp.cancel = &cancel;
        WarningLog log;
        drivertest::LogCapture records;
        GeomVuvezaProvider provider(part, TopoDS_Shape(), 0, 40.0, -40.0, 1.0f, 80, 5.0, 0.0, 0.01,
                                    5.0, log.Sink(), setUp);
        cancel = cancelled;
        provider.EnsureTriangulation();
        EXPECT_EQ(ShapeHasTriangulation(part), !cancelled);
        EXPECT_EQ(log.CountId(46160), 0);
        const auto made = records.Find("GeomCore.CutMesh");
        ASSERT_EQ(made.size(), 1u);
        EXPECT_NE(made[0].params.find(cancelled ? "\"meshed\":0" : "\"meshed\":1"),
                  std::string::npos)
            << made[0].params;
        EXPECT_NE(made[0].params.find(cancelled ? "\"cancelled\":1" : "\"cancelled\":0"),
                  std::string::npos)
            << made[0].params;
    }
}

namespace {

// Total length of the polylines of an R12 DXF file, mm.
double DxfHatchLength(const fs::path& file) {
    double total = 0.0;
    for (const drivertest::LayerLine& l : drivertest::ReadLayerLines(file))
        total += std::hypot(l.x2 - l.x1, l.y2 - l.y1);
    return total;
}

// Area inside the plane cut of a closed triangle mesh at z by the even-odd
// rule over the loose crossing segments (no chaining): scan lines every
// `dy` mm, intervals between sorted crossings.
double MeshSectionArea(const TopoDS_Shape& meshed, double z, double dy) {
    struct Seg {
        double x1, y1, x2, y2;
    };
    std::vector<Seg> segs;
    double yMin = 1e300, yMax = -1e300;
    for (TopExp_Explorer ex(meshed, TopAbs_FACE); ex.More(); ex.Next()) {
        TopLoc_Location loc;
        const auto tri = BRep_Tool::Triangulation(TopoDS::Face(ex.Current()), loc);
        if (tri.IsNull()) continue;
        for (Standard_Integer k = 1; k <= tri->NbTriangles(); ++k) {
            Standard_Integer n[3];
            tri->Triangle(k).Get(n[0], n[1], n[2]);
            gp_Pnt p[3];
            for (int i = 0; i < 3; ++i) p[i] = tri->Node(n[i]).Transformed(loc.Transformation());
            std::vector<std::pair<double, double>> hits;
            for (int i = 0; i < 3; ++i) {
                const gp_Pnt& a = p[i];
                const gp_Pnt& c = p[(i + 1) % 3];
                if ((a.Z() < z) != (c.Z() < z)) {
                    const double t = (z - a.Z()) / (c.Z() - a.Z());
                    hits.emplace_back(a.X() + t * (c.X() - a.X()), a.Y() + t * (c.Y() - a.Y()));
                }
            }
            if (hits.size() != 2) continue;
            segs.push_back({hits[0].first, hits[0].second, hits[1].first, hits[1].second});
            yMin = std::min({yMin, hits[0].second, hits[1].second});
            yMax = std::max({yMax, hits[0].second, hits[1].second});
        }
    }
    double area = 0.0;
    std::vector<double> xs;
    for (double y = yMin + dy / 2; y < yMax; y += dy) {
        xs.clear();
        for (const Seg& s : segs)
            if ((s.y1 < y) != (s.y2 < y))
                xs.push_back(s.x1 + (y - s.y1) / (s.y2 - s.y1) * (s.x2 - s.x1));
        std::sort(xs.begin(), xs.end());
        for (size_t i = 0; i + 1 < xs.size(); i += 2) area += (xs[i + 1] - xs[i]) * dy;
    }
    return area;
}

// Forms the part with 0.5 mm layers, 0.45 mm hatch, additive, whole layer,
// and compares every layer's hatch area with the section area of the same
// world shape's fine mesh: within 0.5 % but for the layers in `skip`
// (1-based). Returns the number of layers formed.
int32_t ExpectLayersMatchTheMeshSectionArea(SceneNode& part, const std::vector<int32_t>& skip) {
    testsupport::TempDir dir;
    EngravingParams p;
    p.folder = plat::FromPath(dir.path());
    p.layerH = 0.5f;
    p.layers = 0;
    p.zTop = 1e6;  // the provider takes the part's own Z range
    p.zBottom = -1e6;
    p.machineMode = 0;
    p.hatchSpacing = 0.45;
    p.hatchCount = 1;
    p.bandScanW = p.bandScanH = 0.0;
    p.voronoiSeed = 7;
    const int32_t layers = RunGeomCore(&part, p, nullptr, {}, nullptr, nullptr);
    if (layers <= 20) {
        ADD_FAILURE() << "formed " << layers << " layers";
        return layers;
    }
    // The independent reference: the same world shape, meshed finely.
    const TopoDS_Shape world = BuildAnalysisWorldShape(part);
    BRepMesh_IncrementalMesh(world, 0.01, Standard_False, 0.1);
    GeomVuvezaProvider provider(world, TopoDS_Shape(), 0, 1e6, -1e6, 0.5f, 0, 5.0, 0.0, 0.05, 5.0,
                                {});
    EXPECT_EQ(provider.LayerCount(), layers);
    int compared = 0;
    for (int32_t li = 0; li < layers; ++li) {
        const fs::path file =
            dir.path() / plat::ToPath(plat::CFormatW(L"layer_%03d_pass_1.dxf", li + 1));
        const double expected = MeshSectionArea(world, provider.SectionZ(li), 0.02);
        if (expected < 1.0) continue;
        if (std::find(skip.begin(), skip.end(), li + 1) != skip.end()) continue;
        if (!fs::exists(file)) {
            ADD_FAILURE() << "layer " << li + 1 << " has no file";
            continue;
        }
        const double hatch = DxfHatchLength(file) * p.hatchSpacing;
        EXPECT_NEAR(hatch / expected, 1.0, kAreaRatioTol)
            << "layer " << li + 1 << " at Z " << provider.SectionZ(li) << ": hatch " << hatch
            << " mm², mesh " << expected << " mm²";
        ++compared;
    }
    EXPECT_GT(compared, 20);
    return layers;
}

// Layer 1 (Z 0.25) is not compared: the section's points lie on the faces,
// but the fine mesh's own cut there leaves four chains open (even at 5 mm),
// so the scan-line reference misses a part of the outline: the reference is
// wrong here, not the layer. Nor is layer 30 (Z 14.75): a face there rises
// only 1 in 20 and tops out 0.06 mm above the plane, so the 0.01 mm chords
// of the reference mesh stand up to 0.2 mm off its section along the plane
// and the reference comes out 0.7 % small (2,234 mm²); vertical rays through
// the exact faces, counted on a 0.2 mm grid, give 2,250 mm², as the layer.
const std::vector<int32_t> kBearingLayersLeftOut = {1, 30};

// The Z of a GeomCore.SectionOpen or .SectionLoose record.
double RecordZ(const std::string& params) {
    return std::stod(params.substr(params.find("\"z\":") + 4));
}

}  // namespace

// The layers are cut over the faces' fine mesh, except where that cut cannot
// vouch for the layer. The kernel's section lost the outline at Z 9.25,
// 11.25 and 13.25 and placed section edges only loosely at Z 11.75, 12.25
// and 14.75 (tolerances up to 1.16 mm, its outline enclosing 0.9 to 1.4 %
// too much); none of these is left to the kernel, so nothing is mended or
// reported. Every layer covers the part's section.
TEST(SectionMend, BearingLayersMatchTheMeshSectionArea) {
    SceneModel scene;
    SceneNode* part = ImportScaledBearing(scene);
    if (part == nullptr) GTEST_SKIP() << "no sample bearing";
    drivertest::LogCapture log;
    ExpectLayersMatchTheMeshSectionArea(*part, kBearingLayersLeftOut);
    EXPECT_TRUE(log.Find("GeomCore.SectionOpen").empty());
    const auto loose = log.Find("GeomCore.SectionLoose");
    for (double z : {11.75, 12.25, 14.75})
        EXPECT_FALSE(
            std::any_of(loose.begin(), loose.end(),
                        [z](const auto& r) { return std::abs(RecordZ(r.params) - z) < 1e-3; }))
            << "a loose-edge record at Z " << z;
    for (const auto& r : loose)
        EXPECT_NE(r.params.find("\"mended\":1"), std::string::npos) << r.params;
}

// The same part saved as a millimetre STEP and imported again: its layer at
// Z 14.75 lost its outline the same way.
TEST(SectionMend, BearingAsAMillimetreStepMatchesTheMeshSectionArea) {
    SceneModel scene;
    SceneNode* bearing = ImportScaledBearing(scene);
    if (bearing == nullptr) GTEST_SKIP() << "no sample bearing";
    testsupport::TempDir dir;
    const fs::path step = dir.path() / "bearing_mm.step";
    {
        STEPControl_Writer writer;
        Interface_Static::SetCVal("write.step.unit", "MM");
        ASSERT_EQ(writer.Transfer(BuildAnalysisWorldShape(*bearing), STEPControl_AsIs),
                  IFSelect_RetDone);
        ASSERT_EQ(writer.Write(step.string().c_str()), IFSelect_RetDone);
    }
    SceneModel stepScene;
    plat::SetPromptAnswerer([](const plat::PromptRequest&) { return plat::IDYES; });
    const bool imported = ImportModelIntoScene(stepScene, plat::FromPath(step));
    plat::SetPromptAnswerer({});
    ASSERT_TRUE(imported);
    SceneNode* part = nullptr;
    for (SceneNode& n : stepScene.nodes)
        if (n.IsPart()) part = &n;
    ASSERT_NE(part, nullptr);
    drivertest::LogCapture log;
    // Layer 1 comes out 2 % larger than the reference with no wire dropped,
    // as the first layer of the IGES part does (see kBearingLayersLeftOut).
    ExpectLayersMatchTheMeshSectionArea(*part, {1});
    const auto mended = log.Find("GeomCore.SectionOpen");
    ASSERT_EQ(mended.size(), 1u);
    EXPECT_NEAR(RecordZ(mended[0].params), 14.75, 0.01);
    EXPECT_NE(mended[0].params.find("\"mended\":1"), std::string::npos) << mended[0].params;
    EXPECT_NE(mended[0].params.find("\"by\":\"intersection\""), std::string::npos)
        << mended[0].params;
}
