// The code that meshes a whole part for the texture, the atlas, the polish
// passes and the part's identity, on plates drilled with many holes: the
// kernel's default triangulation of a holed plane took hundreds of
// megabytes (a plate of 1,000 round holes 0.6 GB, one of 3,000 holes
// 2.9 GB), the planes are now meshed apart into the same triangles.
#include <gtest/gtest.h>

#include <BRepBuilderAPI_Copy.hxx>
#include <BRepMesh_IncrementalMesh.hxx>
#include <BRep_Tool.hxx>
#include <Poly_Triangulation.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Face.hxx>
#include <gp_Trsf.hxx>
#include <gp_Vec.hxx>

#include <cstdlib>
#include <cstring>
#include <string>

#include "document/HoledPlaneMesher.h"
#include "document/SceneModel.h"
#include "document/UvAtlasMappingDetail.h"
#include "engraving/geomcore/PolishPasses.h"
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
