// The columns of the layer check and the verdict on one layer; see
// LayerCheck.h.
#include "engraving/geomcore/LayerCheck.h"
#include "engraving/geomcore/SectionKernel.h"

#include <BRepAdaptor_Curve.hxx>
#include <BRepAdaptor_Surface.hxx>
#include <BRepBndLib.hxx>
#include <BRep_Tool.hxx>
#include <Bnd_Box.hxx>
#include <IntCurveSurface_TransitionOnCurve.hxx>
#include <IntCurvesFace_Intersector.hxx>
#include <Standard_ErrorHandler.hxx>
#include <Standard_Failure.hxx>
#include <TopAbs_State.hxx>
#include <TopExp.hxx>
#include <TopExp_Explorer.hxx>
#include <TopTools_IndexedDataMapOfShapeListOfShape.hxx>
#include <TopTools_IndexedMapOfShape.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Edge.hxx>
#include <TopoDS_Face.hxx>
#include <TopoDS_Vertex.hxx>
#include <gp_Cone.hxx>
#include <gp_Cylinder.hxx>
#include <gp_Lin.hxx>
#include <gp_Sphere.hxx>
#include <gp_Torus.hxx>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <mutex>

// A face the check cuts, held by LayerCheck::Impl. In a named namespace: a
// unity build includes this file into another, where a member of Impl whose
// type lies in an anonymous namespace is a warning (-Wsubobject-linkage).
namespace layercheck_detail {
struct FaceEntry {
    TopoDS_Face face;
    double cost = 1.0;                                      // of one cut, in free-form cuts
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0, z0 = 0, z1 = 0;  // mm, box
    double tolerance = 1e-7;
};
}  // namespace layercheck_detail
using layercheck_detail::FaceEntry;

namespace {

constexpr double kPi = 3.14159265358979323846;
// mm below the plane where "the material just below it" is read.
constexpr double kJustBelow = 1e-7;
// mm: a column whose material changes between kJustBelow and this far below
// the plane (at least) meets a level feature the cut may step under: it
// takes either answer.
constexpr double kLeastStepWindow = 2e-5;
// mm: the largest feature tolerance the cut steps under by four times.
constexpr double kMostFeatureTolerance = 1e-4;
constexpr int kProbes = 8;            // lines around a disagreeing column
constexpr double kProbeReach = 1.25;  // probe radius in bounds
// Rings of columns around a face's level point: radii in probe radii, and
// columns on each.
constexpr double kRingRadii[] = {1.5, 3.0, 6.0};
constexpr int kRingColumns = 6;
constexpr size_t kMostLevelColumns = 60000;
// Edge tops and bottoms ringed whatever the budget, as on a large part the
// grid is metres apart. Their columns cost the faces around them: on the
// sample bearing (sewn free-form faces) 64 points took 0.9 processor
// seconds more at the budget of a run of 16 layers, half as many half that.
constexpr size_t kLeastEdgeLevelPoints = 32;
// Samples along an edge where its tops and bottoms are looked for: at least
// this many, and a few per pole of a spline edge.
constexpr int kEdgeSamples = 64;
constexpr int kMostEdgeSamples = 256;
constexpr int kEdgeSamplesPerPole = 4;
// mm: an edge whose height changes less than this along it is level.
constexpr double kLevelEdgeRise = 1e-6;
// Disagreeing columns examined by probes per layer, and confirmed faults
// after which a layer's verdict is settled.
constexpr int kMostExamined = 96;
constexpr int kEnoughWrong = 3;
// Offsets of the grid inside its cells (irrational, so the columns miss the
// round coordinates where edges and vertices lie).
constexpr double kGridPhaseX = 0.3819660112501051;
constexpr double kGridPhaseY = 0.6180339887498949;

// Runs a kernel call with its signals turned into exceptions; false when the
// kernel failed. (A function of its own, so the caller's locals are never
// live across the kernel's jump.)
template <class Call>
bool KernelGuarded(Call&& call) {
    try {
        OCC_CATCH_SIGNALS
        call();
        return true;
    } catch (const Standard_Failure&) {
        return false;
    }
}

struct Hit {
    uint32_t column = 0;
    double z = 0.0;
    int8_t kind = 0;  // +1 entering, -1 leaving, 0 unknown, 2 on a face's boundary
};

// The hits of one vertical line at (x, y) through one face, appended.
void CastFace(IntCurvesFace_Intersector& inter, const FaceEntry& f, uint32_t column, double x,
              double y, std::vector<Hit>& out) {
    const gp_Lin line(gp_Pnt(x, y, 0.0), gp_Dir(0.0, 0.0, 1.0));
    inter.Perform(line, f.z0 - 1.0, f.z1 + 1.0);
    if (!inter.IsDone()) {
        out.push_back({column, 0.0, 2});
        return;
    }
    for (int i = 1; i <= inter.NbPnt(); ++i) {
        const IntCurveSurface_TransitionOnCurve t = inter.Transition(i);
        if (t == IntCurveSurface_Tangent) continue;
        Hit h;
        h.column = column;
        h.z = inter.WParameter(i);
        if (inter.State(i) == TopAbs_ON)
            h.kind = 2;
        else
            h.kind = t == IntCurveSurface_In ? 1 : t == IntCurveSurface_Out ? -1 : 0;
        out.push_back(h);
    }
}

// Material intervals of one column from its hits sorted by Z; false when
// the line met a face's boundary or the hits do not pair up (an open shell,
// a grazing line): such a column judges nothing.
bool ColumnIntervals(const Hit* hits, size_t n, std::vector<std::pair<double, double>>& out) {
    out.clear();
    if (n % 2 != 0) return false;
    for (size_t i = 0; i < n; ++i) {
        if (hits[i].kind == 2) return false;
        const int want = i % 2 == 0 ? 1 : -1;
        if (hits[i].kind != 0 && hits[i].kind != want) return false;
    }
    for (size_t i = 0; i + 1 < n; i += 2) {
        if (!out.empty() && hits[i].z <= out.back().second)
            out.back().second = std::max(out.back().second, hits[i + 1].z);
        else
            out.emplace_back(hits[i].z, hits[i + 1].z);
    }
    return true;
}

bool InsideIntervals(const std::pair<double, double>* iv, size_t n, double z) {
    for (size_t i = 0; i < n; ++i)
        if (iv[i].first < z && z < iv[i].second) return true;
    return false;
}

// Where a face is level inside: the XY points the check rings with columns
// (and, for a lying cylinder, points along its top line).
void LevelPoints(const FaceEntry& f, double pitch, std::vector<std::pair<double, double>>& out) {
    BRepAdaptor_Surface s(f.face, Standard_True);
    const auto keepInBox = [&](double x, double y) {
        if (x >= f.x0 - pitch && x <= f.x1 + pitch && y >= f.y0 - pitch && y <= f.y1 + pitch)
            out.emplace_back(x, y);
    };
    switch (s.GetType()) {
        case GeomAbs_Plane:
            return;
        case GeomAbs_Sphere: {
            const gp_Pnt c = s.Sphere().Location();
            keepInBox(c.X(), c.Y());
            return;
        }
        case GeomAbs_Cone: {
            const gp_Pnt a = s.Cone().Apex();
            keepInBox(a.X(), a.Y());
            return;
        }
        case GeomAbs_Torus: {
            const gp_Torus t = s.Torus();
            const gp_Dir ax = t.Axis().Direction();
            if (std::abs(ax.Z()) < 1.0 - 1e-9) break;  // tilted: sampled below
            const gp_Pnt c = t.Location();
            const double r = t.MajorRadius();
            const int n = std::clamp(static_cast<int>(2 * kPi * r / pitch), 8, 512);
            for (int k = 0; k < n; ++k)
                keepInBox(c.X() + r * std::cos(2 * kPi * k / n),
                          c.Y() + r * std::sin(2 * kPi * k / n));
            keepInBox(c.X(), c.Y());
            return;
        }
        case GeomAbs_Cylinder: {
            const gp_Cylinder cy = s.Cylinder();
            const gp_Dir ax = cy.Axis().Direction();
            if (std::abs(ax.Z()) > 1e-9) return;  // upright or slanting: no level line
            // The top and bottom lines lie over the axis; points along it
            // across the face's box.
            const gp_Pnt o = cy.Location();
            const double len = std::hypot(f.x1 - f.x0, f.y1 - f.y0);
            const int n = std::clamp(static_cast<int>(len / pitch), 2, 512);
            const double t0 = (f.x0 - o.X()) * ax.X() + (f.y0 - o.Y()) * ax.Y();
            const double t1 = (f.x1 - o.X()) * ax.X() + (f.y1 - o.Y()) * ax.Y();
            for (int k = 0; k <= n; ++k) {
                const double t = t0 + (t1 - t0) * k / n;
                keepInBox(o.X() + ax.X() * t, o.Y() + ax.Y() * t);
            }
            return;
        }
        default:
            break;
    }
    // Free-form and other faces: the points of a parameter grid where Z is
    // highest, lowest or a saddle among its neighbours, refined by Newton's
    // steps on the Z gradient.
    const double u0 = s.FirstUParameter(), u1 = s.LastUParameter();
    const double v0 = s.FirstVParameter(), v1 = s.LastVParameter();
    if (!std::isfinite(u0) || !std::isfinite(u1) || !std::isfinite(v0) || !std::isfinite(v1))
        return;
    int nu = 12, nv = 12;
    if (s.GetType() == GeomAbs_BSplineSurface || s.GetType() == GeomAbs_BezierSurface) {
        nu = std::clamp(s.NbUPoles() + 4, 8, 24);
        nv = std::clamp(s.NbVPoles() + 4, 8, 24);
    }
    std::vector<double> z(static_cast<size_t>((nu + 1) * (nv + 1)));
    const auto at = [&](int i, int j) -> double& {
        return z[static_cast<size_t>(j * (nu + 1) + i)];
    };
    for (int j = 0; j <= nv; ++j)
        for (int i = 0; i <= nu; ++i)
            at(i, j) = s.Value(u0 + (u1 - u0) * i / nu, v0 + (v1 - v0) * j / nv).Z();
    static const int ring[8][2] = {{1, 0},  {1, 1},   {0, 1},  {-1, 1},
                                   {-1, 0}, {-1, -1}, {0, -1}, {1, -1}};
    for (int j = 1; j < nv; ++j)
        for (int i = 1; i < nu; ++i) {
            const double c = at(i, j);
            int above = 0, below = 0, changes = 0;
            bool last = at(i + ring[7][0], j + ring[7][1]) > c;
            for (const auto& d : ring) {
                const double w = at(i + d[0], j + d[1]);
                above += w > c;
                below += w < c;
                const bool now = w > c;
                changes += now != last;
                last = now;
            }
            if (above != 0 && below != 0 && changes < 4) continue;
            double u = u0 + (u1 - u0) * i / nu, v = v0 + (v1 - v0) * j / nv;
            for (int step = 0; step < 8; ++step) {
                gp_Pnt p;
                gp_Vec du, dv, duu, dvv, duv;
                s.D2(u, v, p, du, dv, duu, dvv, duv);
                const double a = duu.Z(), b = duv.Z(), d = dvv.Z();
                const double det = a * d - b * b;
                if (std::abs(det) < 1e-30) break;
                const double su = (d * du.Z() - b * dv.Z()) / det;
                const double sv = (a * dv.Z() - b * du.Z()) / det;
                const double nu2 = std::clamp(u - su, u0, u1), nv2 = std::clamp(v - sv, v0, v1);
                const bool settled = std::abs(nu2 - u) < 1e-12 * (1 + std::abs(u)) &&
                                     std::abs(nv2 - v) < 1e-12 * (1 + std::abs(v));
                u = nu2;
                v = nv2;
                if (settled) break;
            }
            const gp_Pnt p = s.Value(u, v);
            keepInBox(p.X(), p.Y());
        }
}

// Where an edge is highest or lowest between its ends. Just below an
// edge's top the section holds a loop along the edge that may be far
// narrower than the grid's pitch (on a free-form slab 25 m across, a wall's
// spline edge tops out with a loop of 81 x 2.4 mm at 0.05 mm under it,
// while the columns stand 1.9 m apart). Level edges have no such point.
void EdgeLevelPoints(const TopoDS_Edge& edge, std::vector<std::pair<double, double>>& out) {
    if (BRep_Tool::Degenerated(edge)) return;
    Standard_Real first = 0.0, last = 0.0;
    if (BRep_Tool::Curve(edge, first, last).IsNull()) return;
    const BRepAdaptor_Curve c(edge);
    const double t0 = c.FirstParameter(), t1 = c.LastParameter();
    if (!std::isfinite(t0) || !std::isfinite(t1) || !(t1 > t0)) return;
    int n = kEdgeSamples;
    if (c.GetType() == GeomAbs_BSplineCurve || c.GetType() == GeomAbs_BezierCurve)
        n = std::clamp(kEdgeSamplesPerPole * c.NbPoles(), kEdgeSamples, kMostEdgeSamples);
    const auto t = [&](int i) { return t0 + (t1 - t0) * i / n; };
    std::vector<double> z(static_cast<size_t>(n) + 1);
    for (int i = 0; i <= n; ++i) z[static_cast<size_t>(i)] = c.Value(t(i)).Z();
    const auto [lo, hi] = std::minmax_element(z.begin(), z.end());
    if (!(*hi - *lo > kLevelEdgeRise)) return;
    for (int i = 1; i < n; ++i) {
        const double zp = z[static_cast<size_t>(i - 1)], zi = z[static_cast<size_t>(i)];
        const double zn = z[static_cast<size_t>(i + 1)];
        const bool top = zi >= zp && zi > zn, bottom = zi <= zp && zi < zn;
        if (!top && !bottom) continue;
        // Narrowed down between the neighbouring samples by thirds.
        const double sign = top ? 1.0 : -1.0;
        double a = t(i - 1), b = t(i + 1);
        for (int step = 0; step < 60 && b - a > 1e-12 * (1.0 + std::abs(a)); ++step) {
            const double m1 = a + (b - a) / 3.0, m2 = b - (b - a) / 3.0;
            if (sign * c.Value(m1).Z() < sign * c.Value(m2).Z())
                a = m1;
            else
                b = m2;
        }
        const gp_Pnt p = c.Value(0.5 * (a + b));
        out.emplace_back(p.X(), p.Y());
    }
}

// Where the part tops out or bottoms out at a vertex: every edge from it
// goes down from it (or every one up), as at a pyramid's apex. Just below
// such a vertex the section is a loop far narrower than the grid's pitch,
// as under an edge's top. A vertex with a level edge is neither.
void VertexLevelPoints(const TopoDS_Shape& part, std::vector<std::pair<double, double>>& out) {
    TopTools_IndexedDataMapOfShapeListOfShape edgesAt;
    TopExp::MapShapesAndUniqueAncestors(part, TopAbs_VERTEX, TopAbs_EDGE, edgesAt);
    for (int i = 1; i <= edgesAt.Extent(); ++i) {
        const TopoDS_Vertex& vertex = TopoDS::Vertex(edgesAt.FindKey(i));
        const gp_Pnt p = BRep_Tool::Pnt(vertex);
        int down = 0, up = 0, other = 0;
        for (const TopoDS_Shape& e : edgesAt(i)) {
            const TopoDS_Edge& edge = TopoDS::Edge(e);
            Standard_Real first = 0.0, last = 0.0;
            if (BRep_Tool::Degenerated(edge) || BRep_Tool::Curve(edge, first, last).IsNull())
                continue;
            const BRepAdaptor_Curve c(edge);
            const double t0 = c.FirstParameter(), t1 = c.LastParameter();
            if (!std::isfinite(t0) || !std::isfinite(t1) || !(t1 > t0)) {
                ++other;
                continue;
            }
            // A step into the edge from each end that lies at the vertex
            // (both for a closed edge).
            const double step = 1e-3 * (t1 - t0);
            for (const auto& [end, into] : {std::pair{t0, t0 + step}, std::pair{t1, t1 - step}}) {
                if (c.Value(end).Distance(p) > std::max(BRep_Tool::Tolerance(vertex), 1e-7))
                    continue;
                const double rise = c.Value(into).Z() - p.Z();
                if (rise < -kLevelEdgeRise)
                    ++down;
                else if (rise > kLevelEdgeRise)
                    ++up;
                else
                    ++other;
            }
        }
        if (other == 0 && (down == 0) != (up == 0) && down + up >= 2)
            out.emplace_back(p.X(), p.Y());
    }
}

}  // namespace

struct LayerCheck::Impl {
    LayerCheckSettings settings;
    bool active = false;
    double pitch = 1.0;                    // mm
    double x0 = 0.0, y0 = 0.0;             // mm, the grid's corner
    int32_t nx = 0, ny = 0;                // grid cells
    double stepWindow = kLeastStepWindow;  // mm
    double probe = 0.1;                    // mm, probe radius
    std::vector<FaceEntry> faces;
    // Columns: position, and their intervals in `intervals` from `first`
    // (count 0 with valid false: the column judges nothing).
    std::vector<double> cx, cy;
    std::vector<uint32_t> first, count;
    std::vector<char> valid;
    std::vector<std::pair<double, double>> intervals;
    size_t validCount = 0;
    double setUpCuts = 0.0;  // counted as the budget counts them
    // Intersectors for the probes, made on first use (the judging thread).
    std::vector<std::unique_ptr<IntCurvesFace_Intersector>> probeInters;
    // Per layer, reused: the outline edges in bands of the grid's rows.
    struct Edge {
        double ax, ay, bx, by;
        bool firstPolygon;
    };
    std::vector<Edge> edges;
    std::vector<uint32_t> bandStart, bandEdges;

    int32_t BandOf(double y) const { return static_cast<int32_t>(std::floor((y - y0) / pitch)); }
    void Build(const TopoDS_Shape& part, const std::atomic<bool>* cancel);
    // Cuts the columns from `from` on with the faces: from 0 the grid's
    // columns too, else only columns added after the grid's.
    void Cast(const std::atomic<bool>* cancel, size_t from);
    // The solid's material just below z at (x, y): 1 material, 0 none,
    // -1 either (a level feature the cut may step under), -2 unknown.
    int StateAt(const std::pair<double, double>* iv, size_t n, double z) const {
        const bool hi = InsideIntervals(iv, n, z - kJustBelow);
        const bool lo = InsideIntervals(iv, n, z - stepWindow);
        return hi == lo ? (hi ? 1 : 0) : -1;
    }
    int ProbeState(double x, double y, double z);
    void BandOutlines(const LayerOutlines& outlines);
    // 1 when the outlines say material at (x, y), 0 when not, -1 outside
    // the stock outline.
    int OutlineMaterial(double x, double y, const LayerOutlines& outlines) const;
};

LayerCheck::LayerCheck(const TopoDS_Shape& part, const LayerCheckSettings& settings,
                       const std::atomic<bool>* cancel)
    : impl_(std::make_unique<Impl>()) {
    impl_->settings = settings;
    impl_->probe = kProbeReach * std::max(settings.bound, 1e-4);
    Impl& m = *impl_;
    if (!KernelGuarded([&] { m.Build(part, cancel); })) m.active = false;
}

LayerCheck::~LayerCheck() = default;

bool LayerCheck::Active() const {
    return impl_->active;
}
double LayerCheck::SetUpCuts() const {
    return impl_->setUpCuts;
}
size_t LayerCheck::ColumnCount() const {
    return impl_->validCount;
}
double LayerCheck::Pitch() const {
    return impl_->pitch;
}

void LayerCheck::Impl::Build(const TopoDS_Shape& part, const std::atomic<bool>* cancel) {
    if (part.IsNull()) return;
    double maxTol = 0.0;
    Bnd_Box all;
    for (TopExp_Explorer ex(part, TopAbs_FACE); ex.More(); ex.Next()) {
        const TopoDS_Face& face = TopoDS::Face(ex.Current());
        if (BRep_Tool::Surface(face).IsNull()) continue;
        // The box that holds all of the face: the kernel's plain box of a
        // plane or a swept face bounded by a high-degree spline falls short
        // of the edge (millimetres on a part of tens of metres), and a
        // column there would miss the face.
        Bnd_Box b;
        if (!PieceBox(face, b)) continue;
        FaceEntry f;
        f.face = face;
        b.Get(f.x0, f.y0, f.z0, f.x1, f.y1, f.z1);
        f.tolerance = BRep_Tool::Tolerance(face);
        switch (BRepAdaptor_Surface(face, Standard_False).GetType()) {
            case GeomAbs_Plane:
                f.cost = 0.1;
                break;
            case GeomAbs_Cylinder:
            case GeomAbs_Cone:
            case GeomAbs_Sphere:
            case GeomAbs_Torus:
                f.cost = 0.25;
                break;
            default:
                break;
        }
        maxTol = std::max(maxTol, f.tolerance);
        faces.push_back(f);
        all.Add(b);
    }
    if (faces.empty()) return;
    TopTools_IndexedMapOfShape shapes;
    TopExp::MapShapes(part, TopAbs_EDGE, shapes);
    for (int i = 1; i <= shapes.Extent(); ++i)
        maxTol = std::max(maxTol, BRep_Tool::Tolerance(TopoDS::Edge(shapes(i))));
    shapes.Clear();
    TopExp::MapShapes(part, TopAbs_VERTEX, shapes);
    for (int i = 1; i <= shapes.Extent(); ++i)
        maxTol = std::max(maxTol, BRep_Tool::Tolerance(TopoDS::Vertex(shapes(i))));
    stepWindow = std::max(kLeastStepWindow, 6.0 * std::min(maxTol, kMostFeatureTolerance));

    double ax0, ay0, az0, ax1, ay1, az1;
    all.Get(ax0, ay0, az0, ax1, ay1, az1);
    const double w = std::max(ax1 - ax0, 1e-3), h = std::max(ay1 - ay0, 1e-3);
    const double budget = std::max(16.0, static_cast<double>(settings.gridColumns));
    pitch = std::max(std::sqrt(w * h / budget), 2.0 * probe);
    // Every face cuts the columns in its box: coarser until the cuts fit
    // the budget, with room for the rings around level points.
    const auto casts = [&](double p) {
        double n = 0.0;
        for (const FaceEntry& f : faces)
            n += f.cost * ((f.x1 - f.x0) / p + 1.0) * ((f.y1 - f.y0) / p + 1.0);
        return n;
    };
    const double gridCasts = 0.75 * static_cast<double>(settings.castBudget);
    for (int k = 0; k < 60 && casts(pitch) > gridCasts; ++k) pitch *= 1.1;
    x0 = ax0;
    y0 = ay0;
    nx = std::max(1, static_cast<int32_t>(std::ceil(w / pitch)));
    ny = std::max(1, static_cast<int32_t>(std::ceil(h / pitch)));
    for (int32_t j = 0; j < ny; ++j)
        for (int32_t i = 0; i < nx; ++i) {
            cx.push_back(x0 + (i + kGridPhaseX) * pitch);
            cy.push_back(y0 + (j + kGridPhaseY) * pitch);
        }

    // Rings around the faces' level points. They cost what columns of the
    // grid cost where they lie: at most a quarter of the budget, the
    // analytic faces' points first; free-form faces (sampled, the costly
    // part) only when the budget can ring a few points of each.
    const double facesPerColumn =
        std::max(1.0, casts(pitch) / std::max(1.0, static_cast<double>(cx.size())));
    const size_t mostExtra = std::min<size_t>(
        kMostLevelColumns,
        static_cast<size_t>(0.25 * static_cast<double>(settings.castBudget) / facesPerColumn));
    const size_t perPoint = 1 + std::size(kRingRadii) * kRingColumns;
    const int64_t nf = static_cast<int64_t>(faces.size());
    std::vector<char> analytic(static_cast<size_t>(nf), 0);
    size_t freeForm = 0;
    for (int64_t k = 0; k < nf; ++k) {
        const FaceEntry& f = faces[static_cast<size_t>(k)];
        analytic[static_cast<size_t>(k)] = f.cost < 1.0;
        freeForm += f.cost < 1.0 ? 0 : 1;
    }
    const bool sampleFreeForm = freeForm * 2 * perPoint <= mostExtra;
    std::vector<std::vector<std::pair<double, double>>> levels(static_cast<size_t>(nf));
    std::exception_ptr failed;
    std::mutex failing;
#pragma omp parallel for schedule(dynamic, 4)
    for (int64_t k = 0; k < nf; ++k) {
        if (cancel != nullptr && cancel->load()) continue;
        if (!analytic[static_cast<size_t>(k)] && !sampleFreeForm) continue;
        try {
            auto& out = levels[static_cast<size_t>(k)];
            const FaceEntry& f = faces[static_cast<size_t>(k)];
            const double pitchNow = pitch;
            if (!KernelGuarded([&] { LevelPoints(f, pitchNow, out); }))
                out.clear();  // this face's points are left out
        } catch (...) {
            std::lock_guard<std::mutex> lock(failing);
            if (!failed) failed = std::current_exception();
        }
    }
    if (failed) std::rethrow_exception(failed);
    // The edges' tops and bottoms, each edge once, in the edges' order until
    // the edges' share is filled: the edges are taken in fixed chunks, so
    // the points are the same at any thread count. The edges' points have a
    // share of their own, as large as the faces', and at least room for a
    // few dozen points.
    const size_t mostEdgeExtra = std::max(mostExtra, kLeastEdgeLevelPoints * perPoint);
    TopTools_IndexedMapOfShape partEdges;
    TopExp::MapShapes(part, TopAbs_EDGE, partEdges);
    const int64_t ne = partEdges.Extent();
    // The vertices' tops and bottoms first (a few evaluations each), then
    // edge k's from k + 1.
    std::vector<std::vector<std::pair<double, double>>> edgeLevels(static_cast<size_t>(ne) + 1);
    if (!KernelGuarded([&] { VertexLevelPoints(part, edgeLevels.front()); }))
        edgeLevels.front().clear();
    constexpr int64_t kEdgeChunk = 256;
    size_t edgePoints = edgeLevels.front().size();
    for (int64_t from = 0; from < ne && edgePoints * perPoint < mostEdgeExtra; from += kEdgeChunk) {
        const int64_t to = std::min(ne, from + kEdgeChunk);
#pragma omp parallel for schedule(dynamic, 4)
        for (int64_t k = from; k < to; ++k) {
            if (cancel != nullptr && cancel->load()) continue;
            try {
                auto& out = edgeLevels[static_cast<size_t>(k) + 1];
                const TopoDS_Edge& edge = TopoDS::Edge(partEdges(static_cast<int>(k) + 1));
                if (!KernelGuarded([&] { EdgeLevelPoints(edge, out); }))
                    out.clear();  // this edge's points are left out
            } catch (...) {
                std::lock_guard<std::mutex> lock(failing);
                if (!failed) failed = std::current_exception();
            }
        }
        if (failed) std::rethrow_exception(failed);
        for (int64_t k = from; k < to; ++k)
            edgePoints += edgeLevels[static_cast<size_t>(k) + 1].size();
    }

    const auto ringColumn = [&](double x, double y, size_t r, int k) {
        // Each ring turned against the last, so no two columns of a point
        // share a direction.
        const double a = 2 * kPi * (k + 0.37 * static_cast<double>(r + 1)) / kRingColumns;
        cx.push_back(x + kRingRadii[r] * probe * std::cos(a));
        cy.push_back(y + kRingRadii[r] * probe * std::sin(a));
    };
    // The outer ring's first column scouts for an edge's point.
    const size_t scoutRing = std::size(kRingRadii) - 1;
    std::vector<std::pair<double, double>> centres;  // of the faces' rings
    const auto ring = [&](double x, double y, bool withScout) {
        if (withScout) centres.emplace_back(x, y);
        cx.push_back(x);
        cy.push_back(y);
        for (size_t r = 0; r < std::size(kRingRadii); ++r)
            for (int k = 0; k < kRingColumns; ++k)
                if (withScout || r != scoutRing || k != 0) ringColumn(x, y, r, k);
    };
    std::vector<size_t> order(levels.size());
    for (size_t k = 0; k < order.size(); ++k) order[k] = k;
    const auto firstFreeForm = std::stable_partition(order.begin(), order.end(),
                                                     [&](size_t k) { return analytic[k] != 0; });
    size_t extra = 0;
    const auto ringFaces = [&](auto from, auto to) {
        for (auto it = from; it != to; ++it)
            for (const auto& [x, y] : levels[*it]) {
                if (extra + perPoint > mostExtra) break;
                ring(x, y, true);
                extra += perPoint;
            }
    };
    ringFaces(order.begin(), firstFreeForm);
    // An edge's point is ringed only where a column beside the edge can
    // judge at all: on a part whose faces leave the lines beside its edges
    // unpaired (sewn faces with gaps, an open shell) none of its 19 columns
    // would, and they would cost the faces around the edge several times
    // the grid's cuts. So one column of each ring is cast with the grid
    // first, the rest only where it judges. A point within the inner ring
    // of one ringed already (an edge's top that is a face's too, a prism's
    // top and bottom edges over each other) adds nothing.
    size_t edgeExtra = 0;
    std::vector<std::pair<double, double>> edgePointsTaken;
    std::vector<size_t> scouts;
    const double near2 = kRingRadii[0] * probe * kRingRadii[0] * probe;
    const auto ringedAlready = [&](double x, double y) {
        const auto within = [&](const std::pair<double, double>& p) {
            return (p.first - x) * (p.first - x) + (p.second - y) * (p.second - y) <= near2;
        };
        return std::any_of(centres.begin(), centres.end(), within) ||
               std::any_of(edgePointsTaken.begin(), edgePointsTaken.end(), within);
    };
    for (const auto& points : edgeLevels)
        for (const auto& [x, y] : points) {
            if (edgeExtra + perPoint > mostEdgeExtra) break;
            if (ringedAlready(x, y)) continue;
            scouts.push_back(cx.size());
            ringColumn(x, y, scoutRing, 0);
            edgePointsTaken.emplace_back(x, y);
            edgeExtra += perPoint;
        }
    ringFaces(firstFreeForm, order.end());
    const auto cancelled = [cancel] { return cancel != nullptr && cancel->load(); };
    Cast(cancel, 0);
    if (cancelled()) return;
    const size_t rest = cx.size();
    for (size_t k = 0; k < scouts.size(); ++k)
        if (valid[scouts[k]]) ring(edgePointsTaken[k].first, edgePointsTaken[k].second, false);
    if (cx.size() > rest) Cast(cancel, rest);
    active = !cancelled() && validCount > 0;
}

void LayerCheck::Impl::Cast(const std::atomic<bool>* cancel, size_t from) {
    const size_t nc = cx.size();
    const size_t regular = static_cast<size_t>(nx) * static_cast<size_t>(ny);
    const bool grid = from == 0;
    from = std::max(from, regular);
    if (!grid) {
        first.resize(nc, 0);
        count.resize(nc, 0);
        valid.resize(nc, 0);
    }
    // The other columns by grid cell (clamped to the grid), so a face finds
    // them by its box as it finds the regular ones.
    std::vector<uint32_t> cellStart(regular + 1, 0), cellColumns;
    const auto cellOf = [&](size_t c) {
        const int32_t i =
            std::clamp(static_cast<int32_t>(std::floor((cx[c] - x0) / pitch)), 0, nx - 1);
        const int32_t j =
            std::clamp(static_cast<int32_t>(std::floor((cy[c] - y0) / pitch)), 0, ny - 1);
        return static_cast<size_t>(j) * static_cast<size_t>(nx) + static_cast<size_t>(i);
    };
    for (size_t c = from; c < nc; ++c) ++cellStart[cellOf(c) + 1];
    for (size_t k = 0; k < regular; ++k) cellStart[k + 1] += cellStart[k];
    cellColumns.resize(nc - from);
    {
        std::vector<uint32_t> fill(cellStart.begin(), cellStart.end() - 1);
        for (size_t c = from; c < nc; ++c)
            cellColumns[fill[cellOf(c)]++] = static_cast<uint32_t>(c);
    }

    const int threads = std::max(1, omp_get_max_threads());
    std::vector<std::vector<Hit>> hits(static_cast<size_t>(threads));
    std::vector<double> cuts(static_cast<size_t>(threads), 0.0);
    const int64_t nf = static_cast<int64_t>(faces.size());
    std::exception_ptr failed;
    std::mutex failing;
    // Jobs of grid rows of one face, so a large face spreads over the
    // threads too (each job makes its own intersector, a few tenths of a
    // millisecond on a free-form face: a face gives at most a few jobs).
    constexpr int32_t kFewestRowsPerJob = 16;
    constexpr int32_t kMostJobsPerFace = 4;
    struct Job {
        int64_t face;
        int32_t j0, j1;
    };
    std::vector<Job> jobs;
    for (int64_t k = 0; k < nf; ++k) {
        const FaceEntry& f = faces[static_cast<size_t>(k)];
        const double m = std::max(f.tolerance, 1e-6);
        const int32_t j0 =
            std::max(0, static_cast<int32_t>(std::floor((f.y0 - m - y0) / pitch)) - 1);
        const int32_t j1 =
            std::min(ny - 1, static_cast<int32_t>(std::floor((f.y1 + m - y0) / pitch)) + 1);
        const int32_t rows =
            std::max(kFewestRowsPerJob, (j1 - j0 + kMostJobsPerFace) / kMostJobsPerFace);
        for (int32_t j = j0; j <= j1; j += rows) jobs.push_back({k, j, std::min(j1, j + rows - 1)});
    }
    const int64_t nj = static_cast<int64_t>(jobs.size());
#pragma omp parallel for schedule(dynamic, 1)
    for (int64_t job = 0; job < nj; ++job) {
        if (cancel != nullptr && cancel->load()) continue;
        const FaceEntry& f = faces[static_cast<size_t>(jobs[static_cast<size_t>(job)].face)];
        std::vector<Hit>& out = hits[static_cast<size_t>(omp_get_thread_num())];
        const size_t mark = out.size();
        // Columns in the face's box (widened by its tolerance and the ring
        // columns' clamp to the grid), in the job's rows.
        const double m = std::max(f.tolerance, 1e-6);
        const int32_t i0 =
            std::max(0, static_cast<int32_t>(std::floor((f.x0 - m - x0) / pitch)) - 1);
        const int32_t i1 =
            std::min(nx - 1, static_cast<int32_t>(std::floor((f.x1 + m - x0) / pitch)) + 1);
        const int32_t j0 = jobs[static_cast<size_t>(job)].j0;
        const int32_t j1 = jobs[static_cast<size_t>(job)].j1;
        // Columns added later: a face none of them reaches makes no
        // intersector.
        bool any = grid;
        for (int32_t j = j0; j <= j1 && !any; ++j) {
            const size_t row = static_cast<size_t>(j) * static_cast<size_t>(nx);
            any = cellStart[row + static_cast<size_t>(i1) + 1] >
                  cellStart[row + static_cast<size_t>(i0)];
        }
        if (!any) continue;
        try {
            const bool cut = KernelGuarded([&] {
                IntCurvesFace_Intersector inter(f.face, std::max(1e-7, f.tolerance));
                const auto cast = [&](uint32_t c) {
                    const double x = cx[c], y = cy[c];
                    if (x < f.x0 - m || x > f.x1 + m || y < f.y0 - m || y > f.y1 + m) return;
                    CastFace(inter, f, c, x, y, out);
                    cuts[static_cast<size_t>(omp_get_thread_num())] += f.cost;
                };
                for (int32_t j = j0; j <= j1; ++j)
                    for (int32_t i = i0; i <= i1; ++i) {
                        const size_t cell = static_cast<size_t>(j) * static_cast<size_t>(nx) +
                                            static_cast<size_t>(i);
                        if (grid) cast(static_cast<uint32_t>(cell));
                        for (uint32_t e = cellStart[cell]; e < cellStart[cell + 1]; ++e)
                            cast(cellColumns[e]);
                    }
            });
            if (cut) continue;

            // The face could not be cut: every column in its box judges
            // nothing rather than judge by a face left out.
            out.resize(mark);
            for (int32_t j = j0; j <= j1; ++j)
                for (int32_t i = i0; i <= i1; ++i) {
                    const size_t cell =
                        static_cast<size_t>(j) * static_cast<size_t>(nx) + static_cast<size_t>(i);
                    if (grid) out.push_back({static_cast<uint32_t>(cell), 0.0, 2});
                    for (uint32_t e = cellStart[cell]; e < cellStart[cell + 1]; ++e)
                        out.push_back({cellColumns[e], 0.0, 2});
                }
        } catch (...) {
            std::lock_guard<std::mutex> lock(failing);
            if (!failed) failed = std::current_exception();
        }
    }
    if (failed) std::rethrow_exception(failed);
    for (const double c : cuts) setUpCuts += c;
    if (cancel != nullptr && cancel->load()) return;

    std::vector<Hit> merged;
    size_t total = 0;
    for (const auto& h : hits) total += h.size();
    merged.reserve(total);
    for (auto& h : hits) {
        merged.insert(merged.end(), h.begin(), h.end());
        std::vector<Hit>().swap(h);
    }
    std::sort(merged.begin(), merged.end(), [](const Hit& a, const Hit& b) {
        return a.column != b.column ? a.column < b.column : a.z < b.z;
    });
    if (grid) {
        first.assign(nc, 0);
        count.assign(nc, 0);
        valid.assign(nc, 0);
    }
    std::vector<std::pair<double, double>> iv;
    size_t at = 0;
    for (size_t c = grid ? 0 : from; c < nc; ++c) {
        const size_t start = at;
        while (at < merged.size() && merged[at].column == c) ++at;
        if (!ColumnIntervals(merged.data() + start, at - start, iv)) continue;
        first[c] = static_cast<uint32_t>(intervals.size());
        count[c] = static_cast<uint32_t>(iv.size());
        intervals.insert(intervals.end(), iv.begin(), iv.end());
        valid[c] = 1;
        ++validCount;
    }
}

int LayerCheck::Impl::ProbeState(double x, double y, double z) {
    if (probeInters.size() != faces.size()) probeInters.resize(faces.size());
    std::vector<Hit> hits;
    for (size_t k = 0; k < faces.size(); ++k) {
        const FaceEntry& f = faces[k];
        const double m = std::max(f.tolerance, 1e-6);
        if (x < f.x0 - m || x > f.x1 + m || y < f.y0 - m || y > f.y1 + m) continue;
        auto& inter = probeInters[k];
        const bool cut = KernelGuarded([&] {
            if (inter == nullptr)
                inter = std::make_unique<IntCurvesFace_Intersector>(f.face,
                                                                    std::max(1e-7, f.tolerance));
            CastFace(*inter, f, 0, x, y, hits);
        });
        if (!cut) return -2;
    }
    std::sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) { return a.z < b.z; });
    std::vector<std::pair<double, double>> iv;
    if (!ColumnIntervals(hits.data(), hits.size(), iv)) return -2;
    return StateAt(iv.data(), iv.size(), z);
}

void LayerCheck::Impl::BandOutlines(const LayerOutlines& outlines) {
    edges.clear();
    const size_t bands = static_cast<size_t>(ny) + 2;  // one below and one above the grid
    bandStart.assign(bands + 1, 0);
    if (outlines.polygons != nullptr)
        for (size_t p = 0; p < outlines.polygons->size(); ++p) {
            const Polygon2D& poly = (*outlines.polygons)[p];
            const size_t n = poly.size();
            for (size_t i = 0; i < n; ++i) {
                const Point2D& a = poly[i];
                const Point2D& b = poly[(i + 1) % n];
                edges.push_back({a.x, a.y, b.x, b.y, p == 0});
            }
        }
    const auto bandRange = [&](const Edge& e, size_t& lo, size_t& hi) {
        const int32_t b0 = BandOf(std::min(e.ay, e.by)), b1 = BandOf(std::max(e.ay, e.by));
        lo = static_cast<size_t>(std::clamp(b0 + 1, 0, ny + 1));
        hi = static_cast<size_t>(std::clamp(b1 + 1, 0, ny + 1));
    };
    for (const Edge& e : edges) {
        size_t lo, hi;
        bandRange(e, lo, hi);
        for (size_t b = lo; b <= hi; ++b) ++bandStart[b + 1];
    }
    for (size_t b = 0; b < bands; ++b) bandStart[b + 1] += bandStart[b];
    bandEdges.resize(bandStart[bands]);
    std::vector<uint32_t> fill(bandStart.begin(), bandStart.end() - 1);
    for (size_t k = 0; k < edges.size(); ++k) {
        size_t lo, hi;
        bandRange(edges[k], lo, hi);
        for (size_t b = lo; b <= hi; ++b) bandEdges[fill[b]++] = static_cast<uint32_t>(k);
    }
}

int LayerCheck::Impl::OutlineMaterial(double x, double y, const LayerOutlines& outlines) const {
    const size_t band = static_cast<size_t>(std::clamp(BandOf(y) + 1, 0, ny + 1));
    bool inFirst = false, inRest = false;
    for (uint32_t k = bandStart[band]; k < bandStart[band + 1]; ++k) {
        const Edge& e = edges[bandEdges[k]];
        // Half-open in Y, so a vertex on the line counts once.
        if ((y < e.ay) == (y < e.by)) continue;
        const double xc = e.ax + (e.bx - e.ax) * (y - e.ay) / (e.by - e.ay);
        if (x >= xc) continue;
        if (e.firstPolygon)
            inFirst = !inFirst;
        else
            inRest = !inRest;
    }
    if (outlines.firstIsStock && !inFirst) return -1;
    const bool hatched = outlines.clipToFirst ? inFirst && !inRest : inFirst != inRest;
    return hatched == outlines.hatchIsMaterial ? 1 : 0;
}

LayerCheckVerdict LayerCheck::Judge(double z, const LayerOutlines& outlines) {
    LayerCheckVerdict verdict;
    Impl& m = *impl_;
    if (!m.active) return verdict;
    m.BandOutlines(outlines);
    const size_t nc = m.cx.size();
    const size_t regular = static_cast<size_t>(m.nx) * static_cast<size_t>(m.ny);
    int examined = 0;
    for (size_t c = 0; c < nc && verdict.wrong < kEnoughWrong; ++c) {
        if (!m.valid[c]) continue;
        const int solid = m.StateAt(m.intervals.data() + m.first[c], m.count[c], z);
        if (solid < 0) continue;
        const int said = m.OutlineMaterial(m.cx[c], m.cy[c], outlines);
        if (said < 0) continue;
        ++verdict.judged;
        const bool layer = said == 1;
        if (layer == (solid == 1)) continue;
        // A grid neighbour on the layer's side: the solid changes within a
        // pitch, where the layer's outline may stand within the bound.
        if (c < regular) {
            const int32_t i = static_cast<int32_t>(c % static_cast<size_t>(m.nx));
            const int32_t j = static_cast<int32_t>(c / static_cast<size_t>(m.nx));
            bool besideChange = false;
            for (const auto& [di, dj] :
                 {std::pair{1, 0}, std::pair{-1, 0}, std::pair{0, 1}, std::pair{0, -1}}) {
                const int32_t a = i + di, b = j + dj;
                if (a < 0 || b < 0 || a >= m.nx || b >= m.ny) continue;
                const size_t n =
                    static_cast<size_t>(b) * static_cast<size_t>(m.nx) + static_cast<size_t>(a);
                if (!m.valid[n]) continue;
                const int s = m.StateAt(m.intervals.data() + m.first[n], m.count[n], z);
                if (s == -1 || (s == 1) == layer) besideChange = true;
            }
            if (besideChange) {
                // Only where the layer's own outline also passes within the
                // bound (else the probes decide).
                bool outlineNear = false;
                const double b2 = m.probe * m.probe;
                const size_t lo =
                    static_cast<size_t>(std::clamp(m.BandOf(m.cy[c] - m.probe) + 1, 0, m.ny + 1));
                const size_t hi =
                    static_cast<size_t>(std::clamp(m.BandOf(m.cy[c] + m.probe) + 1, 0, m.ny + 1));
                for (uint32_t k = m.bandStart[lo]; k < m.bandStart[hi + 1] && !outlineNear; ++k) {
                    const Impl::Edge& e = m.edges[m.bandEdges[k]];
                    const double vx = e.bx - e.ax, vy = e.by - e.ay;
                    const double len2 = vx * vx + vy * vy;
                    double t =
                        len2 > 0 ? ((m.cx[c] - e.ax) * vx + (m.cy[c] - e.ay) * vy) / len2 : 0.0;
                    t = std::clamp(t, 0.0, 1.0);
                    const double dx = e.ax + vx * t - m.cx[c], dy = e.ay + vy * t - m.cy[c];
                    outlineNear = dx * dx + dy * dy <= b2;
                }
                if (outlineNear) continue;
            }
        }
        if (examined++ >= kMostExamined) break;
        bool changes = false;
        for (int k = 0; k < kProbes && !changes; ++k) {
            const double a = 2 * kPi * (k + 0.5) / kProbes;
            const int s =
                m.ProbeState(m.cx[c] + m.probe * std::cos(a), m.cy[c] + m.probe * std::sin(a), z);
            changes = s < 0 || (s == 1) == layer;
        }
        if (changes) continue;
        if (verdict.wrong == 0) verdict.first = {m.cx[c], m.cy[c], solid == 1};
        ++verdict.wrong;
    }
    return verdict;
}
