// The estimate's cut of a part at a layer's height: the kernel's section
// edges sampled into XY polylines, their area by the even-odd rule.
#include "engraving/geomcore/RunEstimateCut.h"
#include "engraving/geomcore/KernelCancelBreak.h"

#include <BRepAdaptor_Surface.hxx>
#include <BRepAlgoAPI_Section.hxx>
#include <BRepBndLib.hxx>
#include <BRepBuilderAPI_MakeFace.hxx>
#include <BRep_Builder.hxx>
#include <BRep_Tool.hxx>
#include <Bnd_Box.hxx>
#include <GCPnts_QuasiUniformDeflection.hxx>
#include <GeomAdaptor_Curve.hxx>
#include <Geom_BSplineSurface.hxx>
#include <Geom_Curve.hxx>
#include <Geom_RectangularTrimmedSurface.hxx>
#include <Standard_ErrorHandler.hxx>
#include <Standard_Failure.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Compound.hxx>
#include <TopoDS_Edge.hxx>
#include <TopoDS_Face.hxx>
#include <gp_Pln.hxx>

#include <algorithm>
#include <cmath>
#include <new>

namespace {

std::atomic<uint64_t> gEstimateCutsStarted{0};

// Scan lines of the even-odd area of one cut.
constexpr int kEstimateCutAreaLines = 1024;
// The chords of a section edge sag at most this share of the part's span.
constexpr double kEstimateCutSag = 2e-4;

// An edge's XY points along its curve, both ends kept.
bool EstimateCutEdgePoints(const TopoDS_Edge& edge, double deflection, Polygon2D& out) {
    Standard_Real first = 0.0, last = 0.0;
    const Handle(Geom_Curve) curve = BRep_Tool::Curve(edge, first, last);
    if (curve.IsNull()) return false;
    GeomAdaptor_Curve adaptor(curve, first, last);
    GCPnts_QuasiUniformDeflection sampler(adaptor, deflection, first, last);
    out.clear();
    if (sampler.IsDone() && sampler.NbPoints() >= 2) {
        for (int k = 1; k <= sampler.NbPoints(); ++k) {
            const gp_Pnt p = sampler.Value(k);
            out.push_back({p.X(), p.Y()});
        }
    } else {
        const gp_Pnt a = curve->Value(first), b = curve->Value(last);
        out = {{a.X(), a.Y()}, {b.X(), b.Y()}};
    }
    return true;
}

// How many times a line may cross a face's cut by a plane for every time
// it crosses the face's box: 0 when the face's kind gives no bound.
double EstimateCutTimes(const TopoDS_Face& face) {
    try {
        OCC_CATCH_SIGNALS
        switch (BRepAdaptor_Surface(face, Standard_False).GetType()) {
            case GeomAbs_Plane:
                return 1.0;
            case GeomAbs_Cylinder:
            case GeomAbs_Cone:
            case GeomAbs_Sphere:
                return 2.0;
            case GeomAbs_Torus:
                return 4.0;
            default:
                return 0.0;
        }
    } catch (const Standard_Failure&) {
        return 0.0;
    }
}

// A face of many knot spans, whose kernel cut costs by its spans.
bool EstimateCutDense(const TopoDS_Face& face) {
    try {
        OCC_CATCH_SIGNALS
        TopLoc_Location loc;
        Handle(Geom_Surface) surface = BRep_Tool::Surface(face, loc);
        if (auto trimmed = Handle(Geom_RectangularTrimmedSurface)::DownCast(surface))
            surface = trimmed->BasisSurface();
        const auto spline = Handle(Geom_BSplineSurface)::DownCast(surface);
        return !spline.IsNull() &&
               (spline->NbUKnots() - 1.0) * (spline->NbVKnots() - 1.0) >= kKernelManySpans;
    } catch (const Standard_Failure&) {
        return false;
    }
}

}  // namespace

double EstimateLayerCut::Across(double angle) const {
    const double nx = -std::sin(angle), ny = std::cos(angle);
    double sum = 0.0;
    for (const Polygon2D& c : chains)
        for (size_t i = 1; i < c.size(); ++i)
            sum += std::fabs((c[i].x - c[i - 1].x) * nx + (c[i].y - c[i - 1].y) * ny);
    return sum;
}

double EstimateCutArea(const std::vector<Polygon2D>& chains, int lines) {
    double y0 = 1e300, y1 = -1e300;
    for (const Polygon2D& c : chains)
        for (const Point2D& p : c) {
            y0 = std::min(y0, p.y);
            y1 = std::max(y1, p.y);
        }
    if (!(y1 > y0) || lines < 1) return 0.0;
    const double dy = (y1 - y0) / lines;
    std::vector<std::vector<double>> xs(static_cast<size_t>(lines));
    for (const Polygon2D& c : chains)
        for (size_t i = 1; i < c.size(); ++i) {
            const Point2D& a = c[i - 1];
            const Point2D& b = c[i];
            if (a.y == b.y) continue;
            // Scan line k lies at y0 + (k + ½) dy; half-open in y as the
            // even-odd test is, so a shared vertex counts once.
            const double lo = std::min(a.y, b.y), hi = std::max(a.y, b.y);
            const int k0 = std::max(0, static_cast<int>(std::ceil((lo - y0) / dy - 0.5)));
            const int k1 =
                std::min(lines - 1, static_cast<int>(std::ceil((hi - y0) / dy - 0.5)) - 1);
            for (int k = k0; k <= k1; ++k) {
                const double y = y0 + (k + 0.5) * dy;
                if (y < lo || y >= hi) continue;
                xs[static_cast<size_t>(k)].push_back(a.x + (b.x - a.x) * (y - a.y) / (b.y - a.y));
            }
        }
    double area = 0.0;
    for (std::vector<double>& row : xs) {
        std::sort(row.begin(), row.end());
        for (size_t i = 1; i < row.size(); i += 2) area += (row[i] - row[i - 1]) * dy;
    }
    return area;
}

EstimateCutter::EstimateCutter(const TopoDS_Shape& shape, const std::atomic<bool>* cancel) {
    if (shape.IsNull()) return;
    try {
        OCC_CATCH_SIGNALS
        Bnd_Box box;
        BRepBndLib::Add(shape, box, Standard_False);
        if (box.IsVoid()) return;
        box.Get(xMin_, yMin_, zMin_, xMax_, yMax_, zMax_);
        const double span = std::max(xMax_ - xMin_, yMax_ - yMin_);
        if (!std::isfinite(span) || !(span > 0.0)) return;
        deflection_ = std::max(1e-4, span * kEstimateCutSag);
        for (TopExp_Explorer ex(shape, TopAbs_FACE); ex.More(); ex.Next()) {
            if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) return;
            const TopoDS_Face& face = TopoDS::Face(ex.Current());
            // A face of triangles alone is not cut by the kernel: such a
            // part is costed without its cut.
            TopLoc_Location loc;
            if (BRep_Tool::Surface(face, loc).IsNull()) return;
            Bnd_Box faceBox;
            BRepBndLib::Add(face, faceBox, Standard_False);
            if (faceBox.IsVoid()) continue;
            double x0 = 0, y0 = 0, z0 = 0, x1 = 0, y1 = 0, z1 = 0;
            faceBox.Get(x0, y0, z0, x1, y1, z1);
            faces_.push_back(face);
            faceZMin_.push_back(z0);
            faceZMax_.push_back(z1);
            faceW_.push_back(x1 - x0);
            faceH_.push_back(y1 - y0);
            faceTimes_.push_back(EstimateCutTimes(face));
            faceDense_.push_back(EstimateCutDense(face) ? 1 : 0);
        }
        spans_ = KernelSpanHeights(shape, kKernelManySpans, cancel);
        usable_ = !faces_.empty();
    } catch (const Standard_Failure&) {
        usable_ = false;
    } catch (const std::bad_alloc&) {
        usable_ = false;
    }
}

EstimateCutter::~EstimateCutter() = default;

int EstimateCutter::FacesAt(double z) const {
    int faces = 0;
    for (size_t i = 0; i < faces_.size(); ++i)
        if (faceZMin_[i] <= z && z <= faceZMax_[i]) ++faces;
    return faces;
}

double EstimateCutter::AcrossBound(double z, double angle) const {
    if (!usable_) return -1.0;
    const double nx = std::fabs(std::sin(angle)), ny = std::fabs(std::cos(angle));
    double sum = 0.0;
    for (size_t i = 0; i < faces_.size(); ++i) {
        if (faceZMin_[i] > z || faceZMax_[i] < z) continue;
        if (!(faceTimes_[i] > 0.0)) return -1.0;
        sum += faceTimes_[i] * (faceW_[i] * nx + faceH_[i] * ny);
    }
    return sum;
}

int64_t EstimateCutter::WorkAt(double z) const {
    int64_t work = 0, dense = 0;
    for (size_t i = 0; i < faces_.size(); ++i) {
        if (faceZMin_[i] > z || z > faceZMax_[i]) continue;
        if (faceDense_[i] != 0)
            ++dense;
        else
            work += faceTimes_[i] > 0.0 ? 1 : kFreeFormCutWork;
    }
    // A free-form face's work is about a quarter of a second of a
    // processor's kernel time (the spans' figures are processor seconds).
    if (dense > 0)
        work += std::max(dense * kFreeFormCutWork,
                         static_cast<int64_t>(std::min(spans_.SecondsAt(z), 1e12) * 4.0 *
                                              static_cast<double>(kFreeFormCutWork)));
    return work;
}

uint64_t EstimateCutsStarted() {
    return gEstimateCutsStarted.load();
}

EstimateLayerCut EstimateCutter::At(double z, const std::atomic<bool>* cancel) const {
    EstimateLayerCut cut;
    if (!usable_) return cut;
    // A plane that misses the part's box cuts nothing.
    if (z < zMin_ || z > zMax_) {
        cut.known = true;
        return cut;
    }
    try {
        OCC_CATCH_SIGNALS
        BRep_Builder builder;
        TopoDS_Compound meeting;
        builder.MakeCompound(meeting);
        int faces = 0;
        for (size_t i = 0; i < faces_.size(); ++i) {
            if (faceZMin_[i] > z || faceZMax_[i] < z) continue;
            ++faces;
            builder.Add(meeting, faces_[i]);
        }
        if (faces == 0) {
            cut.known = true;
            return cut;
        }
        const double grow = 0.01 * std::max(xMax_ - xMin_, yMax_ - yMin_) + 1.0;
        const gp_Pln plane(
            gp_Ax3(gp_Pnt(0.0, 0.0, z), gp_Dir(0.0, 0.0, 1.0), gp_Dir(1.0, 0.0, 0.0)));
        BRepBuilderAPI_MakeFace makeFace(plane, xMin_ - grow, xMax_ + grow, yMin_ - grow,
                                         yMax_ + grow);
        if (!makeFace.IsDone()) return cut;
        const TopoDS_Face face = makeFace.Face();
        Polygon2D points;
        BRepAlgoAPI_Section section(meeting, face, Standard_False);
        section.SetNonDestructive(Standard_True);
        section.Approximation(Standard_False);
        ++gEstimateCutsStarted;
        const Handle(KernelCancelBreak) progress = new KernelCancelBreak(cancel);
        section.Build(progress->Start());
        if (!section.IsDone() || progress->UserBreak()) return cut;
        for (TopExp_Explorer ex(section.Shape(), TopAbs_EDGE); ex.More(); ex.Next()) {
            if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) return {};
            if (!EstimateCutEdgePoints(TopoDS::Edge(ex.Current()), deflection_, points)) continue;
            if (points.size() >= 2) cut.chains.push_back(points);
        }
        // Nothing cut well inside the part's height: the kernel failed
        // quietly, not a layer between the part's pieces to rely on.
        const double margin = 1e-3 * (zMax_ - zMin_);
        if (cut.chains.empty() && z > zMin_ + margin && z < zMax_ - margin) return {};
        cut.area = EstimateCutArea(cut.chains, kEstimateCutAreaLines);
        cut.known = true;
    } catch (const Standard_Failure&) {
        cut = {};
    } catch (const std::bad_alloc&) {
        cut = {};
    }
    return cut;
}
