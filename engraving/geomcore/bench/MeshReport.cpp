// geomcore_budget_bench --mesh-report: the set-up's face-mesh plan of one
// part beside what the kernel mesher makes of it, face by face: the
// estimated triangles against the triangles made, the largest faces first,
// and the resident size the mesher took. Where the estimate misses, the
// face's kind and its surface's spans show why.
#include <BRepAdaptor_Surface.hxx>
#include <BRepBndLib.hxx>
#include <BRepBuilderAPI_Copy.hxx>
#include <BRepTools.hxx>
#include <BRep_Tool.hxx>
#include <Bnd_Box.hxx>
#include <Geom_BSplineSurface.hxx>
#include <IMeshTools_Parameters.hxx>
#include <Message_ProgressRange.hxx>
#include <Poly_Triangulation.hxx>
#include <TopExp.hxx>
#include <TopTools_IndexedMapOfShape.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Face.hxx>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "engraving/geomcore/RunEstimate.h"
#include "engraving/geomcore/SectionFaceMesh.h"
#include "engraving/geomcore/SectionFaceMeshDetail.h"
#include "engraving/geomcore/bench/PeakResident.h"

namespace {

// Meshes a copy of the part and prints estimated triangles beside those made. MeshReport settles
// on one fit, from the plan or from the given chords, and uses it for both the estimates and the
// mesher, so the ratios compare like with like. Each face becomes a row; the rows feed the totals,
// then the sums per kind, and are sorted last for the face list. The names returned here are both
// the printed label and the key that groups the kinds.
const char* MeshReportKind(GeomAbs_SurfaceType type) {
    switch (type) {
        case GeomAbs_Plane:
            return "plane";
        case GeomAbs_Cylinder:
            return "cylinder";
        case GeomAbs_Cone:
            return "cone";
        case GeomAbs_Sphere:
            return "sphere";
        case GeomAbs_Torus:
            return "torus";
        case GeomAbs_BezierSurface:
            return "bezier";
        case GeomAbs_BSplineSurface:
            return "bspline";
        case GeomAbs_SurfaceOfRevolution:
            return "revolution";
        case GeomAbs_SurfaceOfExtrusion:
            return "extrusion";
        case GeomAbs_OffsetSurface:
            return "offset";
        default:
            return "other";
    }
}

// One face of the meshed copy. The number is its 1-based place in the face map and still
// identifies it after the rows are sorted. Spans and degrees stay 0 for a surface that is not a
// B-spline, which keeps them off its printed line.
struct MeshReportFace {
    int number = 0;
    const char* kind = "";
    double estimated = 0.0;
    double made = 0.0;
    double span = 0.0;  // mm, the face's box diagonal
    int uSpans = 0, vSpans = 0, uDegree = 0, vDegree = 0;
};

}  // namespace

// Prints the plan and the faces; 0 when the part was meshed.
// `chords` > 0: the mesher is run with chords of that deflection (mm),
// turning by up to a radian, instead of the plan's.
int MeshReport(const TopoDS_Shape& shape, double sectionTolerance, int faceLines, double chords) {
    const double mb = 1024.0 * 1024.0;
    const SectionFaceMesh::Fineness fineness = FaceMeshFineness(sectionTolerance);
    // Clamped so that a process already past the ceiling passes 0 on to PlanningRoom, not a
    // negative size.
    const double room =
        facemesh::PlanningRoom(std::max(0.0, facemesh::kResidentCeiling - ResidentBytes()));
    SectionFaceMesh::MesherPlan plan = SectionFaceMesh::PlanMesher(shape, fineness, room);
    // Given chords force the meshing even where the plan declined it. Triangles and bytes depend
    // on the fit, so they are worked out again; chords of 0.05 give the fit {0.05, 1.0, 0.2, 1.0}.
    if (chords > 0.0) {
        plan.meshed = true;
        plan.fit = {chords, 1.0, 4.0 * chords, 1.0};
        plan.triangles = SectionFaceMesh::MeshTriangles(shape, plan.fit);
        plan.bytes = SectionFaceMesh::PlannedBytes(shape, plan.fit);
    }
    std::printf(
        "tolerance=%.4f room_mb=%.0f meshed=%d fit_deflection=%.4f fit_angle=%.3f "
        "plan_triangles=%.0f plan_freeform=%.0f plan_mb=%.1f plan_torus_mb=%.1f\n",
        sectionTolerance, room / mb, plan.meshed ? 1 : 0, plan.fit.deflection, plan.fit.angle,
        plan.triangles, plan.freeFormTriangles, plan.bytes / mb,
        SectionFaceMesh::TorusBytes(shape, plan.fit) / mb);
    if (!plan.meshed) return 1;

    // Geometry is copied but any existing triangulation is left behind, so the caller's shape is
    // not meshed and the triangles counted below come from this run.
    BRepBuilderAPI_Copy copy(shape, Standard_True, Standard_False);
    const TopoDS_Shape meshed = copy.Shape();
    const IMeshTools_Parameters params = facemesh::MesherParameters(plan.fit, true);
    // Read after the copy is made, so that the copy's memory is not put down to the mesher.
    const double before = ResidentBytes();
    const auto t0 = std::chrono::steady_clock::now();
    facemesh::RunFaceMesher(meshed, params, Message_ProgressRange());
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

    // The map holds a face shared by two solids once, so its triangles are not counted twice.
    TopTools_IndexedMapOfShape faces;
    TopExp::MapShapes(meshed, TopAbs_FACE, faces);
    std::vector<MeshReportFace> rows;
    double estimated = 0.0, made = 0.0;
    for (int i = 1; i <= faces.Extent(); ++i) {
        const TopoDS_Face& face = TopoDS::Face(faces(i));
        MeshReportFace row;
        row.number = i;
        BRepAdaptor_Surface s(face, Standard_False);
        row.kind = MeshReportKind(s.GetType());
        row.estimated = SectionFaceMesh::MeshTriangles(face, plan.fit);
        TopLoc_Location loc;
        const Handle(Poly_Triangulation)& tri = BRep_Tool::Triangulation(face, loc);
        // A face left without a triangulation counts as 0 made but keeps its row, so its estimate
        // still enters the totals.
        row.made = tri.IsNull() ? 0.0 : tri->NbTriangles();
        Bnd_Box box;
        BRepBndLib::Add(face, box, Standard_False);
        row.span = box.IsVoid() ? 0.0 : std::sqrt(box.SquareExtent());
        if (s.GetType() == GeomAbs_BSplineSurface) {
            const Handle(Geom_BSplineSurface) b = s.BSpline();
            // Distinct knots are counted, so 11 knots bound 10 spans. They are those of the whole
            // underlying surface, even where the face covers only part of it.
            row.uSpans = b->NbUKnots() - 1;
            row.vSpans = b->NbVKnots() - 1;
            row.uDegree = b->UDegree();
            row.vDegree = b->VDegree();
        }
        estimated += row.estimated;
        made += row.made;
        rows.push_back(row);
    }
    // 1200 estimated for 1000 made prints a ratio of 1.20; a ratio of 0 also stands for no
    // triangles made. The peak is the whole process's, so it can date from before the mesher ran.
    std::printf(
        "faces=%d estimated_face_triangles=%.0f made_triangles=%.0f ratio=%.2f "
        "mesher_s=%.2f resident_before_mb=%.0f resident_after_mb=%.0f peak_mb=%.0f\n",
        faces.Extent(), estimated, made, made > 0.0 ? estimated / made : 0.0, seconds, before / mb,
        ResidentBytes() / mb, PeakResidentBytes() / mb);
    // Per kind, then the faces with the most triangles made.
    struct Kind {
        const char* kind;
        int faces = 0;
        double estimated = 0.0, made = 0.0;
    };
    std::vector<Kind> kinds;
    for (const MeshReportFace& r : rows) {
        auto it = std::find_if(kinds.begin(), kinds.end(),
                               [&](const Kind& k) { return std::strcmp(k.kind, r.kind) == 0; });
        // Inserting may move the vector's storage, so the iterator is taken anew from insert
        // before the sums are added.
        if (it == kinds.end()) it = kinds.insert(kinds.end(), Kind{r.kind});
        ++it->faces;
        it->estimated += r.estimated;
        it->made += r.made;
    }
    for (const Kind& k : kinds)
        std::printf("kind=%-10s faces=%5d estimated=%10.0f made=%10.0f ratio=%6.2f\n", k.kind,
                    k.faces, k.estimated, k.made, k.made > 0.0 ? k.estimated / k.made : 0.0);
    std::sort(rows.begin(), rows.end(),
              [](const MeshReportFace& a, const MeshReportFace& b) { return a.made > b.made; });
    // Stops at the shorter of the two, so a faceLines of 0 or less prints no faces.
    for (int i = 0; i < faceLines && i < static_cast<int>(rows.size()); ++i) {
        const MeshReportFace& r = rows[static_cast<size_t>(i)];
        std::printf("face=%5d %-10s span=%10.1f estimated=%9.0f made=%9.0f ratio=%6.2f", r.number,
                    r.kind, r.span, r.estimated, r.made, r.made > 0.0 ? r.estimated / r.made : 0.0);
        if (r.uSpans > 0)
            std::printf(" spans=%dx%d degree=%dx%d", r.uSpans, r.vSpans, r.uDegree, r.vDegree);
        std::printf("\n");
    }
    return 0;
}
