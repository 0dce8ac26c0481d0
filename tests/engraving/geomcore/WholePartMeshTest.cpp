// The code that meshes a whole part for the texture, the atlas, the polish
// passes and the part's identity, on plates drilled with many holes: the
// kernel's default triangulation of a holed plane took hundreds of
// megabytes (a plate of 1,000 round holes 0.6 GB, one of 3,000 holes
// 2.9 GB), the planes are now meshed apart into the same triangles.
#include <gtest/gtest.h>

#include <BRepBuilderAPI_Copy.hxx>
#include <BRepMesh_IncrementalMesh.hxx>
#include <BRep_Tool.hxx>
#include <IMeshTools_Parameters.hxx>
#include <Message_ProgressIndicator.hxx>
#include <Message_ProgressRange.hxx>
#include <Message_ProgressScope.hxx>
#include <Poly_Triangulation.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Face.hxx>
#include <gp_Trsf.hxx>
#include <gp_Vec.hxx>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "document/HoledPlaneMesher.h"
#include "document/SceneModel.h"
#include "document/UvAtlasMappingDetail.h"
#include "engraving/geomcore/PolishPasses.h"
#include "engraving/geomcore/SectionFaceMesh.h"
#include "engraving/geomcore/SectionFaceMeshDetail.h"
#include "engraving/geomcore/bench/HoledPlate.h"
#include "engraving/toolkit/SourceIdentity.h"
#include "platform/System.h"
#include "support/TestSupport.h"

namespace {

struct WholePartMesh {
    long triangles = 0;
    long nodes = 0;
    double area = 0.0;  // mm², all faces' triangles
};

WholePartMesh WholePartMeshOf(const TopoDS_Shape& shape) {
    WholePartMesh out;
    for (TopExp_Explorer ex(shape, TopAbs_FACE); ex.More(); ex.Next()) {
        TopLoc_Location where;
        const Handle(Poly_Triangulation) mesh =
            BRep_Tool::Triangulation(TopoDS::Face(ex.Current()), where);
        if (mesh.IsNull()) continue;
        out.triangles += mesh->NbTriangles();
        out.nodes += mesh->NbNodes();
        for (int i = 1; i <= mesh->NbTriangles(); ++i) {
            int a = 0, b = 0, c = 0;
            mesh->Triangle(i).Get(a, b, c);
            const gp_Vec u(mesh->Node(a), mesh->Node(b)), v(mesh->Node(a), mesh->Node(c));
            out.area += u.Crossed(v).Magnitude() / 2.0;
        }
    }
    return out;
}

SceneModel PlateScene(const TopoDS_Shape& plate) {
    SceneModel scene;
    SceneNode node;
    node.id = 1;
    node.type = SceneNodeType::Primitive;
    node.shape = plate;
    scene.nodes.push_back(node);
    return scene;
}

}  // namespace

// The same points make the same triangles over the same area, and the
// part's identity (its mesh's node count and box) is the one the default
// triangulation gives: projects and batches stored before still match.
TEST(WholePartMesh, HoledPlanesApartMakeTheDefaultMeshesTriangles) {
    for (const bool square : {false, true}) {
        SCOPED_TRACE(square ? "square holes" : "round holes");
        const TopoDS_Shape kernel =
            benchshapes::HoledPlate(kHoledPlaneApartHoles + 36, 10, 5, square);
        BRepMesh_IncrementalMesh mesher(kernel, 0.1, Standard_False, 0.5, Standard_False);
        const TopoDS_Shape apart =
            benchshapes::HoledPlate(kHoledPlaneApartHoles + 36, 10, 5, square);
        MeshShapeWithHoledPlanesApart(apart, 0.1, 0.5);
        const WholePartMesh a = WholePartMeshOf(apart), k = WholePartMeshOf(kernel);
        EXPECT_EQ(a.triangles, k.triangles);
        EXPECT_EQ(a.nodes, k.nodes);
        EXPECT_NEAR(a.area, k.area, k.area * 1e-9);

        const TopoDS_Shape bare =
            benchshapes::HoledPlate(kHoledPlaneApartHoles + 36, 10, 5, square);
        const SourceIdentity fromBare = BuildSourceIdentity(PlateScene(bare), L"", L"");
        const SourceIdentity fromKernel = BuildSourceIdentity(PlateScene(kernel), L"", L"");
        EXPECT_EQ(fromBare.geom_hash, fromKernel.geom_hash);
        EXPECT_EQ(fromBare.vertex_count_total, fromKernel.vertex_count_total);
    }
}

// Each whole-part user on a plate of 1,000 round holes, in a process of its
// own under an address-space cap: it finishes, and its peak grows by tens
// of megabytes (the default triangulation took 430 MB, and 63 s).
TEST(WholePartMesh, APlateOfAThousandHolesIsMeshedWithinTensOfMegabytes) {
    constexpr long long kAddressSpace = 2LL << 30;  // bytes
    constexpr long kGrowthKb = 200L << 10;
    constexpr int kHoles = 1000;
    const char* user = std::getenv("ORVO_WHOLE_PART_MESH_CHILD");
    if (user != nullptr) {
        if (!testsupport::kAddressSanitizer) {
            ASSERT_TRUE(plat::CapAddressSpace(kAddressSpace, 8));
        }
        const TopoDS_Shape plate = benchshapes::HoledPlate(kHoles, 10, 5, false);
        ASSERT_FALSE(plate.IsNull());
        const long before = testsupport::ProcStatusKb("VmHWM:");
        if (std::strcmp(user, "identity") == 0) {
            const SourceIdentity id = BuildSourceIdentity(PlateScene(plate), L"", L"");
            // The planes' nodes and the hole walls' at least.
            EXPECT_GT(id.vertex_count_total, 4L * kHoles);
        } else if (std::strcmp(user, "atlas") == 0) {
            texmap::AtlasInput input;
            EXPECT_TRUE(texmap::GatherAtlasInput(plate, gp_Trsf(), input));
        } else {
            EXPECT_TRUE(EnsureShapeTriangulated(plate));
        }
        const long after = testsupport::ProcStatusKb("VmHWM:");
        if (!testsupport::kAddressSanitizer) {
            EXPECT_LT(after - before, kGrowthKb);
        }
        return;
    }
    for (const char* user : {"identity", "atlas", "polish"}) {
        SCOPED_TRACE(user);
        EXPECT_EQ(testsupport::RunThisTestInOwnProcess(
                      "WholePartMesh.APlateOfAThousandHolesIsMeshedWithinTensOfMegabytes",
                      std::string("ORVO_WHOLE_PART_MESH_CHILD=") + user),
                  0);
    }
}

namespace {

// Every face's triangulation, node by node and triangle by triangle.
std::vector<double> MeshListing(const TopoDS_Shape& shape) {
    std::vector<double> out;
    for (TopExp_Explorer ex(shape, TopAbs_FACE); ex.More(); ex.Next()) {
        TopLoc_Location where;
        const Handle(Poly_Triangulation) mesh =
            BRep_Tool::Triangulation(TopoDS::Face(ex.Current()), where);
        if (mesh.IsNull()) {
            out.push_back(-1.0);
            continue;
        }
        for (int i = 1; i <= mesh->NbNodes(); ++i) {
            const gp_Pnt p = mesh->Node(i);
            out.insert(out.end(), {p.X(), p.Y(), p.Z()});
        }
        for (int i = 1; i <= mesh->NbTriangles(); ++i) {
            int a = 0, b = 0, c = 0;
            mesh->Triangle(i).Get(a, b, c);
            out.insert(out.end(), {double(a), double(b), double(c)});
        }
    }
    return out;
}

// Asks to break once the kernel's mesh has started `steps` more steps: the
// cancel rises while that step runs.
class BreakAfterSteps : public Message_ProgressIndicator {
public:
    explicit BreakAfterSteps(uint64_t steps) : until_(MeshStepsStarted() + steps) {}
    Standard_Boolean UserBreak() override { return MeshStepsStarted() >= until_; }
    void Show(const Message_ProgressScope&, const Standard_Boolean) override {}

private:
    uint64_t until_;
};

IMeshTools_Parameters HoledPlaneParameters() {
    IMeshTools_Parameters p;
    p.Deflection = 0.05;
    p.Angle = 0.1;
    p.DeflectionInterior = 0.05;
    p.AngleInterior = 0.1;
    p.InParallel = Standard_False;
    return p;
}

bool AnyFaceMeshed(const TopoDS_Shape& shape) {
    for (TopExp_Explorer ex(shape, TopAbs_FACE); ex.More(); ex.Next()) {
        TopLoc_Location where;
        if (!BRep_Tool::Triangulation(TopoDS::Face(ex.Current()), where).IsNull()) return true;
    }
    return false;
}

}  // namespace

// The mesh that looks at the cancel between the kernel's steps is the
// kernel's own, on a holed plane by Delabella and on the whole plate.
TEST(WholePartMesh, StepBreaksLeaveTheKernelsMeshAsItIs) {
    IMeshTools_Parameters delabella = HoledPlaneParameters();
    delabella.MeshAlgo = IMeshTools_MeshAlgoType_Delabella;
    for (const bool apart : {true, false}) {
        SCOPED_TRACE(apart ? "holed plane by Delabella" : "whole plate");
        // The kernel's default triangulation of a plane of many holes takes
        // long: the whole plate has a few.
        const int holes = apart ? kHoledPlaneApartHoles + 36 : 9;
        const TopoDS_Shape kernel = benchshapes::HoledPlate(holes, 10, 5, false);
        const TopoDS_Shape stepped = benchshapes::HoledPlate(holes, 10, 5, false);
        const IMeshTools_Parameters p = apart ? delabella : HoledPlaneParameters();
        if (apart) {
            EXPECT_EQ(MeshHoledPlanesApart(stepped, p), 1);
            TopExp_Explorer ex(kernel, TopAbs_FACE);
            for (; ex.More() && !IsManyHoledPlane(TopoDS::Face(ex.Current())); ex.Next()) {
            }
            ASSERT_TRUE(ex.More());
            BRepMesh_IncrementalMesh mesher(ex.Current(), p);
        } else {
            BRepMesh_IncrementalMesh mesher(kernel, p);
            const uint64_t before = MeshStepsStarted();
            MeshWithStepBreaks(stepped, p, Message_ProgressRange());
            EXPECT_EQ(MeshStepsStarted() - before, 6u);  // model, edges, check, pre, faces, store
        }
        const std::vector<double> a = MeshListing(stepped), k = MeshListing(kernel);
        EXPECT_GT(a.size(), 1000u);
        EXPECT_TRUE(a == k);
    }
}

// A cancel raised while the kernel meshes a holed plane lets the step under
// way end and starts no other: not the rest of that face, not another face.
TEST(WholePartMesh, ACancelStopsTheHoledPlaneBetweenTheKernelsSteps) {
    IMeshTools_Parameters p = HoledPlaneParameters();
    for (uint64_t steps = 1; steps <= 5; ++steps) {
        SCOPED_TRACE(steps);
        const TopoDS_Shape plate =
            benchshapes::HoledPlate(kHoledPlaneApartHoles + 36, 10, 5, false);
        const uint64_t before = MeshStepsStarted();
        Handle(BreakAfterSteps) cancel = new BreakAfterSteps(steps);
        EXPECT_EQ(MeshHoledPlanesApart(plate, p, cancel->Start()), 0);
        EXPECT_EQ(MeshStepsStarted() - before, steps);
        EXPECT_FALSE(AnyFaceMeshed(plate));
    }
    // Not cancelled: one face meshed in six steps, its moved copy shares it.
    const TopoDS_Shape plate = benchshapes::HoledPlate(kHoledPlaneApartHoles + 36, 10, 5, false);
    const uint64_t before = MeshStepsStarted();
    Handle(BreakAfterSteps) never = new BreakAfterSteps(1000);
    EXPECT_EQ(MeshHoledPlanesApart(plate, p, never->Start()), 1);
    EXPECT_EQ(MeshStepsStarted() - before, 6u);
}

// Where the progress stands as each of the kernel's steps starts.
class PositionAtSteps : public Message_ProgressIndicator {
public:
    PositionAtSteps() : first_(MeshStepsStarted()) {}
    Standard_Boolean UserBreak() override {
        const uint64_t step = MeshStepsStarted() - first_;
        if (step >= atStep.size()) atStep.resize(step + 1, -1.0);
        atStep[step] = GetPosition();
        return Standard_False;
    }
    void Show(const Message_ProgressScope&, const Standard_Boolean) override {}
    std::vector<double> atStep;  // [i]: the position once i steps had started

private:
    uint64_t first_;
};

// A holed plane is a single face, and the kernel's steps before its faces
// (edges, model check) take most of its mesh: the progress moves with each
// step done, not only once the face is meshed, and ends whole. The same
// for the whole plate, whose holed plane is meshed first.
TEST(WholePartMesh, TheProgressMovesWithEachOfTheKernelsSteps) {
    for (const bool whole : {false, true}) {
        SCOPED_TRACE(whole ? "whole plate" : "holed plane");
        const TopoDS_Shape plate =
            benchshapes::HoledPlate(kHoledPlaneApartHoles + 36, 10, 5, false);
        Handle(PositionAtSteps) watch = new PositionAtSteps();
        if (whole) {
            facemesh::RunFaceMesher(plate, HoledPlaneParameters(), watch->Start());
        } else {
            EXPECT_EQ(MeshHoledPlanesApart(plate, HoledPlaneParameters(), watch->Start()), 1);
        }
        const std::vector<double>& at = watch->atStep;
        ASSERT_GE(at.size(), 6u);
        // Steps 1..4 are done before the faces' step (the fifth) starts.
        for (size_t i = 1; i < 5; ++i) EXPECT_GT(at[i], at[i - 1]) << "step " << i;
        EXPECT_GE(at[4], 0.05);  // before the faces are meshed
        for (size_t i = 1; i < at.size(); ++i) EXPECT_GE(at[i], at[i - 1]) << "step " << i;
        EXPECT_NEAR(watch->GetPosition(), 1.0, 1e-9);
    }
}

// The forming's face mesh of a drilled plate, cancelled from another thread
// while the kernel meshes (its holed plane, then the rest, six steps each):
// at most the step under way when the flag landed runs on, and no mesh is
// made.
TEST(WholePartMesh, ACancelledFaceMeshOfADrilledPlateStartsNoFurtherStep) {
    constexpr uint64_t kSteps = 12;
    const TopoDS_Shape plate = benchshapes::HoledPlate(kHoledPlaneApartHoles + 36, 10, 5, false);
    for (const uint64_t steps : {1u, 3u, 8u}) {
        SCOPED_TRACE(steps);
        std::atomic<bool> cancel{false}, built{false};
        std::atomic<uint64_t> atCancel{0};
        SectionFaceMesh::Watch watch;
        watch.cancel = &cancel;
        const uint64_t start = MeshStepsStarted();
        std::thread canceller([&] {
            while (!built && MeshStepsStarted() - start < steps) std::this_thread::yield();
            cancel = true;
            atCancel = MeshStepsStarted();
        });
        const auto mesh =
            SectionFaceMesh::Build(plate, FaceMeshFineness(0.05), 0.05, false, 0.0, watch);
        built = true;
        canceller.join();
        EXPECT_GE(MeshStepsStarted() - start, steps);  // the kernel did mesh
        EXPECT_LE(MeshStepsStarted() - atCancel, 1u);
        // On a starved machine the flag may land once the last step ran.
        if (atCancel - start < kSteps) {
            EXPECT_EQ(mesh, nullptr);
        }
    }
}
