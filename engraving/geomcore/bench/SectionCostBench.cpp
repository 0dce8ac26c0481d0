// section_cost_bench: what one layer's kernel section of a free-form part
// costs, and what that cost follows.
//
//   section_cost_bench --part knots:10:200 [--z Z1,Z2,...] [--layers N]
//                      [--layer-h H] [--parallel 0|1] [--whole 1] [--alone 1]
//                      [--estimate 1] [--repeat N]
//
// Parts as BenchParts.h reads them, as geomcore_budget_bench takes them
// (knots:SIZE:SPANS, bspline:..., step:FILE ...). Heights: --z, else N
// layers (16) of H mm (0.05) down from the top of the part's box. Per
// height, the kernel's section as a layer's cut makes it (the faces the
// plane meets, the same flags), and beside it, when asked, the whole solid
// (--whole 1) and each face met on its own (--alone 1); printed with the
// faces' knot spans, the spans the plane meets (by their poles' heights),
// the section's edges and length.
// --estimate 1 also times the part's run estimate (default recipe).
#include <BRepAlgoAPI_Section.hxx>
#include <BRepBndLib.hxx>
#include <BRepBuilderAPI_MakeFace.hxx>
#include <BRepGProp.hxx>
#include <BRep_Builder.hxx>
#include <BRep_Tool.hxx>
#include <Bnd_Box.hxx>
#include <GProp_GProps.hxx>
#include <Geom_BSplineSurface.hxx>
#include <Geom_RectangularTrimmedSurface.hxx>
#include <TopExp.hxx>
#include <TopExp_Explorer.hxx>
#include <TopTools_IndexedMapOfShape.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Compound.hxx>
#include <gp_Pln.hxx>
#include <omp.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "document/SceneNode.h"
#include "engraving/geomcore/RunEstimate.h"
#include "engraving/geomcore/RunEstimateCut.h"
#include "engraving/geomcore/SectionKernel.h"
#include "engraving/geomcore/bench/BenchParts.h"
#include "platform/Text.h"

namespace {

using benchshapes::MakePart;
using benchshapes::Split;

double Seconds(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The section as a layer's cut makes it: seconds, edges and their length.
struct Cut {
    double seconds = 0.0, length = 0.0;
    int edges = 0;
    bool done = false;
};
Cut SectionOf(const TopoDS_Shape& shape, const TopoDS_Face& plane, bool parallel) {
    Cut cut;
    const auto t0 = std::chrono::steady_clock::now();
    BRepAlgoAPI_Section section(shape, plane, Standard_False);
    section.SetNonDestructive(Standard_True);
    section.ComputePCurveOn1(Standard_True);
    section.ComputePCurveOn2(Standard_False);
    section.Approximation(Standard_False);
    section.SetRunParallel(parallel);
    section.Build();
    cut.seconds = Seconds(t0);
    cut.done = section.IsDone();
    if (!cut.done) return cut;
    GProp_GProps props;
    BRepGProp::LinearProperties(section.Shape(), props);
    cut.length = props.Mass();
    for (TopExp_Explorer ex(section.Shape(), TopAbs_EDGE); ex.More(); ex.Next()) ++cut.edges;
    return cut;
}

// Knot spans of a B-spline face, and those whose poles reach height z.
void SpansOf(const TopoDS_Face& face, double z, double& spans, double& met) {
    TopLoc_Location loc;
    Handle(Geom_Surface) surface = BRep_Tool::Surface(face, loc);
    if (auto trimmed = Handle(Geom_RectangularTrimmedSurface)::DownCast(surface))
        surface = trimmed->BasisSurface();
    auto spline = Handle(Geom_BSplineSurface)::DownCast(surface);
    if (spline.IsNull()) return;
    const gp_Trsf t = loc.Transformation();
    const int pu = spline->UDegree(), pv = spline->VDegree();
    const int nu = spline->NbUKnots(), nv = spline->NbVKnots();
    spans += (nu - 1.0) * (nv - 1.0);
    if (spline->IsUPeriodic() || spline->IsVPeriodic()) return;
    // Span (a, b) between knots a, a+1 and b, b+1: its poles are those of
    // the flat knots' indices s - degree .. s, s the last flat index of
    // knot a.
    std::vector<int> su(static_cast<size_t>(nu)), sv(static_cast<size_t>(nv));
    int s = 0;
    for (int a = 1; a <= nu; ++a) su[static_cast<size_t>(a - 1)] = (s += spline->UMultiplicity(a));
    s = 0;
    for (int b = 1; b <= nv; ++b) sv[static_cast<size_t>(b - 1)] = (s += spline->VMultiplicity(b));
    for (int a = 1; a < nu; ++a)
        for (int b = 1; b < nv; ++b) {
            double lo = 1e300, hi = -1e300;
            const int u1 = su[static_cast<size_t>(a - 1)], v1 = sv[static_cast<size_t>(b - 1)];
            for (int i = u1 - pu; i <= u1; ++i)
                for (int j = v1 - pv; j <= v1; ++j) {
                    const double pz = spline->Pole(i, j).Transformed(t).Z();
                    lo = std::min(lo, pz);
                    hi = std::max(hi, pz);
                }
            if (lo <= z && z <= hi) met += 1.0;
        }
}

}  // namespace

int main(int argc, char** argv) {
    std::string part = "knots:10:200", zs;
    int layers = 16, repeat = 1;
    double layerH = 0.05, zTop = NAN;
    bool parallel = false, whole = false, alone = false, estimate = false;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i], value = argv[i + 1];
        if (key == "--part") part = value;
        if (key == "--z") zs = value;
        if (key == "--layers") layers = std::atoi(value.c_str());
        if (key == "--layer-h") layerH = std::atof(value.c_str());
        if (key == "--parallel") parallel = value == "1";
        if (key == "--whole") whole = value == "1";
        if (key == "--alone") alone = value == "1";
        if (key == "--estimate") estimate = value == "1";
        if (key == "--z-top") zTop = std::atof(value.c_str());
        if (key == "--repeat") repeat = std::max(1, std::atoi(value.c_str()));
    }
    const auto made = std::chrono::steady_clock::now();
    const TopoDS_Shape shape = MakePart(part);
    if (shape.IsNull()) {
        std::fprintf(stderr, "no part from %s\n", part.c_str());
        return 2;
    }
    std::printf("part=%s made_s=%.2f threads=%d\n", part.c_str(), Seconds(made),
                omp_get_max_threads());
    Bnd_Box box;
    BRepBndLib::Add(shape, box, Standard_False);
    double x0 = 0, y0 = 0, z0 = 0, x1 = 0, y1 = 0, z1 = 0;
    box.Get(x0, y0, z0, x1, y1, z1);
    std::printf("box=%.3f..%.3f %.3f..%.3f %.3f..%.3f kernel_cut_mb=%.0f\n", x0, x1, y0, y1, z0, z1,
                KernelCutBytes(shape) / 1048576.0);
    if (estimate) {
        SceneNode node;
        node.shape = shape;
        EngravingParams p;
        p.machineMode = 1;
        p.layers = layers;
        p.layerH = static_cast<float>(layerH);
        p.hatchSpacing = 0.02;
        p.hatchIncAng = 1.8;
        p.zTop = std::isnan(zTop) ? z1 : zTop;
        p.folder = plat::Utf8ToWide(std::filesystem::temp_directory_path().string());
        RunLimits limits;
        PartEstimateWatch watch;
        watch.limits = &limits;
        std::string steps;
        const auto t0 = std::chrono::steady_clock::now();
        watch.stepped = [&](int step) {
            steps += std::to_string(step) + "@" + std::to_string(Seconds(t0)) + " ";
        };
        RunEstimate e;
        EstimatePartRun(node, p, e, watch);
        std::printf(
            "estimate_s=%.2f cuts=%llu steps=%s\nest_seconds=%.1f est_setup=%.2f est_section=%.3f "
            "est_pass=%.3f est_peak_mb=%.0f est_out_mb=%.1f\n",
            Seconds(t0), static_cast<unsigned long long>(EstimateCutsStarted()), steps.c_str(),
            e.seconds, e.setUpSeconds, e.sectionSeconds, e.passSeconds, e.peakBytes / 1048576.0,
            e.outputBytes / 1048576.0);
    }
    std::vector<double> heights;
    if (!zs.empty()) {
        for (const std::string& z : Split(zs, ',')) heights.push_back(std::atof(z.c_str()));
    } else {
        for (int k = 0; k < layers; ++k) heights.push_back(z1 - layerH * (k + 1));
    }
    const SectionKernel kernel(shape, kSectionChildLimit);
    TopTools_IndexedMapOfShape faces;
    TopExp::MapShapes(shape, TopAbs_FACE, faces);
    std::printf("%9s %6s %9s %9s %6s %9s %8s %8s %8s\n", "z", "faces", "spans", "spansMet", "edges",
                "lengthMm", "cutS", "wholeS", "aloneS");
    double sum = 0.0;
    for (const double z : heights) {
        const double margin = 0.1 * std::max(x1 - x0, y1 - y0) + 10.0;
        const TopoDS_Face plane =
            BRepBuilderAPI_MakeFace(gp_Pln(gp_Pnt(0, 0, z), gp_Dir(0, 0, 1)), x0 - margin,
                                    x1 + margin, y0 - margin, y1 + margin)
                .Face();
        const std::vector<TopoDS_Shape> met = kernel.ShapesAt(z);
        double spans = 0.0, spansMet = 0.0;
        int metFaces = 0;
        for (const TopoDS_Shape& m : met)
            for (TopExp_Explorer ex(m, TopAbs_FACE); ex.More(); ex.Next()) {
                ++metFaces;
                SpansOf(TopoDS::Face(ex.Current()), z, spans, spansMet);
            }
        Cut cut;
        for (int r = 0; r < repeat; ++r) {
            Cut one;
            for (const TopoDS_Shape& m : met) {
                const Cut c = SectionOf(m, plane, parallel);
                one.seconds += c.seconds;
                one.edges += c.edges;
                one.length += c.length;
            }
            if (r == 0 || one.seconds < cut.seconds) cut = one;
        }
        sum += cut.seconds;
        double wholeS = -1.0, aloneS = -1.0;
        if (whole) wholeS = SectionOf(shape, plane, parallel).seconds;
        if (alone) {
            aloneS = 0.0;
            for (const TopoDS_Shape& m : met)
                for (TopExp_Explorer ex(m, TopAbs_FACE); ex.More(); ex.Next())
                    aloneS += SectionOf(ex.Current(), plane, parallel).seconds;
        }
        std::printf("%9.4f %6d %9.0f %9.0f %6d %9.2f %8.3f %8.3f %8.3f\n", z, metFaces, spans,
                    spansMet, cut.edges, cut.length, cut.seconds, wholeS, aloneS);
        std::fflush(stdout);
    }
    std::printf("sections_s=%.2f mean_s=%.3f\n", sum, sum / std::max<size_t>(1, heights.size()));
    (void)faces;
    return 0;
}
