// holed_mesh_bench: what the code that meshes a whole part takes on a plate
// drilled with many holes, one user per process (its peak is then that
// user's): the peak resident size, the seconds and the triangles made.
//
//   holed_mesh_bench --holes N [--square] --user U
//
// U: identity (the part's identity), atlas (the atlas mapping's input),
// polish (the polish passes' mesh), kernel (the kernel's default mesh at
// 0.1 mm / 0.5 rad, as the texture and file loaders ran it), apart (the
// same with the many-holed planes apart), stock (the stock outline's 2 mm
// mesh, planes apart), delabella (the forming's holed planes alone, at
// its finest chords for --tolerance MM, 0.05), forming (the forming's face
// mesh set-up at those chords), cut (that face mesh, then one layer's cut
// of it at mid-height, --cuts times: cut_seconds is the fastest, beside
// the cut's units of work and the loops it gave). The forming users print
// the plan's bytes beside the growth of the peak.
//
// The cut's time against the holes, e.g. for N in 100 300 1000 3000:
//   holed_mesh_bench --holes N --user cut --tolerance 0.005
#include <BRep_Tool.hxx>
#include <BRepBuilderAPI_Copy.hxx>
#include <BRepMesh_IncrementalMesh.hxx>
#include <IMeshTools_Parameters.hxx>
#include <Message_ProgressRange.hxx>
#include <Poly_Triangulation.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Face.hxx>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "document/HoledPlaneMesher.h"
#include "document/SceneModel.h"
#include "document/UvAtlasMappingDetail.h"
#include "engraving/geomcore/PolishPasses.h"
#include "engraving/geomcore/RunEstimate.h"
#include "engraving/geomcore/SectionFaceMesh.h"
#include "engraving/geomcore/SectionFaceMeshDetail.h"
#include "engraving/geomcore/bench/HoledPlate.h"
#include "engraving/geomcore/bench/PeakResident.h"
#include "engraving/toolkit/SourceIdentity.h"
#include "platform/System.h"

namespace {

long HoledBenchTriangles(const TopoDS_Shape& shape) {
    long triangles = 0;
    for (TopExp_Explorer ex(shape, TopAbs_FACE); ex.More(); ex.Next()) {
        TopLoc_Location where;
        const Handle(Poly_Triangulation) mesh =
            BRep_Tool::Triangulation(TopoDS::Face(ex.Current()), where);
        if (!mesh.IsNull()) triangles += mesh->NbTriangles();
    }
    return triangles;
}

}  // namespace

int main(int argc, char** argv) {
    // Idle workers sleep as they do in the program, so the figures are its own.
    plat::RestartWithSleepingWorkers(argv);
    int holes = 1000;
    double tolerance = 0.05;
    bool square = false;
    int cuts = 3;
    std::string user = "apart";
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--holes") == 0 && i + 1 < argc)
            holes = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--square") == 0)
            square = true;
        else if (std::strcmp(argv[i], "--user") == 0 && i + 1 < argc)
            user = argv[++i];
        else if (std::strcmp(argv[i], "--tolerance") == 0 && i + 1 < argc)
            tolerance = std::atof(argv[++i]);
        else if (std::strcmp(argv[i], "--cuts") == 0 && i + 1 < argc)
            cuts = std::max(1, std::atoi(argv[++i]));
    }
    const TopoDS_Shape plate = benchshapes::HoledPlate(holes, 10.0, 5.0, square);
    if (plate.IsNull()) return 2;
    const double mb = 1024.0 * 1024.0;
    plat::KeepFreedMemoryReturnable();
    SectionFaceMesh::MesherPlan plan;
    if (user == "delabella" || user == "forming" || user == "cut") {
        plan = SectionFaceMesh::PlanMesher(plate, FaceMeshFineness(tolerance),
                                           facemesh::kResidentCeiling - ResidentBytes());
        if (!plan.meshed) {
            std::printf("holes=%d%s user=%s not planned\n", holes, square ? " square" : "",
                        user.c_str());
            return 1;
        }
    }
    const double before = ResidentBytes();
    const auto t0 = std::chrono::steady_clock::now();
    std::string extra;
    if (user == "identity") {
        SceneModel scene;
        SceneNode node;
        node.shape = plate;
        scene.nodes.push_back(node);
        const SourceIdentity id = BuildSourceIdentity(scene, L"", L"plate");
        extra = " hash=" + id.geom_hash + " nodes=" + std::to_string(id.vertex_count_total);
    } else if (user == "atlas") {
        texmap::AtlasInput input;
        const bool ok = texmap::GatherAtlasInput(plate, gp_Trsf(), input);
        extra = ok ? " gathered=1" : " gathered=0";
    } else if (user == "polish") {
        extra = EnsureShapeTriangulated(plate) ? " meshed=1" : " meshed=0";
    } else if (user == "kernel") {
        BRepMesh_IncrementalMesh mesher(plate, 0.1, Standard_False, 0.5, Standard_False);
    } else if (user == "apart") {
        MeshShapeWithHoledPlanesApart(plate, 0.1, 0.5);
    } else if (user == "delabella") {
        const IMeshTools_Parameters params = facemesh::MesherParameters(plan.fit, true);
        const int apart = MeshHoledPlanesApart(plate, params);
        extra = " apart=" + std::to_string(apart) + " plan_holed_mb=" +
                std::to_string(SectionFaceMesh::HoledPlaneBytes(plate, plan.fit) / mb);
    } else if (user == "forming") {
        auto mesh = SectionFaceMesh::Build(plate, FaceMeshFineness(tolerance), tolerance, true);
        extra = std::string(" built=") + (mesh != nullptr ? "1" : "0") +
                " mesh_triangles=" + std::to_string(mesh != nullptr ? mesh->TriangleCount() : 0) +
                " plan_mb=" + std::to_string(plan.bytes / mb) + " plan_holed_mb=" +
                std::to_string(SectionFaceMesh::HoledPlaneBytes(plate, plan.fit) / mb) +
                " plan_triangles=" + std::to_string(plan.triangles);
    } else if (user == "cut") {
        auto mesh = SectionFaceMesh::Build(plate, FaceMeshFineness(tolerance), tolerance, true);
        if (mesh == nullptr) {
            std::printf("holes=%d%s user=cut not built\n", holes, square ? " square" : "");
            return 1;
        }
        const double built =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        double fastest = 0.0;
        int64_t units = 0;
        std::vector<Polygon2D> loops;
        bool cut = false;
        for (int k = 0; k < cuts; ++k) {
            SectionCutWatch watch;
            watch.look = [&units](int64_t done) { units = done; };
            const auto c0 = std::chrono::steady_clock::now();
            // Off the nodes' heights: the plate's walls are meshed in
            // whole-height strips.
            cut = mesh->CutAtZ(2.5 + 1e-3, loops, watch);
            const double s =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - c0).count();
            fastest = k == 0 ? s : std::min(fastest, s);
        }
        size_t points = 0;
        for (const Polygon2D& loop : loops) points += loop.size();
        char text[256];
        std::snprintf(text, sizeof text,
                      " built_seconds=%.2f mesh_triangles=%zu cut=%d loops=%zu points=%zu "
                      "cut_units=%lld cut_seconds=%.4f",
                      built, mesh->TriangleCount(), cut ? 1 : 0, loops.size(), points,
                      static_cast<long long>(units), fastest);
        extra = text;
    } else if (user == "stock") {
        MeshShapeWithHoledPlanesApart(plate, 2.0, 0.5);
    } else {
        std::fprintf(stderr, "unknown user %s\n", user.c_str());
        return 2;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf(
        "holes=%d%s user=%s triangles=%ld seconds=%.2f before_mb=%.0f peak_mb=%.0f "
        "growth_mb=%.0f%s\n",
        holes, square ? " square" : "", user.c_str(), HoledBenchTriangles(plate), seconds,
        before / mb, PeakResidentBytes() / mb, (PeakResidentBytes() - before) / mb, extra.c_str());
    return 0;
}
