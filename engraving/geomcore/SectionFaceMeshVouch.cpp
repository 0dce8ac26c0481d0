// What the face mesh is vouched for, and what it may cost: the Z bands where
// a face's triangles do not follow its surface, and the estimate of the
// mesh's size that sets its chords before it is made.
#include <BRepAdaptor_Curve.hxx>
#include <BRepAdaptor_Surface.hxx>
#include <BRepBndLib.hxx>
#include <BRepTools.hxx>
#include <BRepTopAdaptor_FClass2d.hxx>
#include <BRep_Tool.hxx>
#include <Bnd_Box.hxx>
#include <GeomAdaptor_Surface.hxx>
#include <GeomLProp_SLProps.hxx>
#include <Geom_Surface.hxx>
#include <TopExp.hxx>
#include <TopExp_Explorer.hxx>
#include <TopTools_IndexedMapOfShape.hxx>
#include <TopoDS.hxx>
#include <gp_Pnt.hxx>
#include <gp_Vec.hxx>

#include <algorithm>
#include <cmath>
#include <vector>

#include "engraving/geomcore/SectionFaceMesh.h"
#include "engraving/geomcore/SectionFaceMeshDetail.h"

using namespace facemesh;

namespace {

constexpr int kFewestSamples = 3;  // divisions per side of a triangle

// Sample divisions per side of a triangle. The mesher follows an analytic
// surface by its own checks, and a few samples per triangle find where it
// did not (the top of a torus between rows of nodes). A free-form face of
// one high-degree span can be meshed into a couple of triangles whose nodes
// and midpoints all lie on the surface while it dips between them: there,
// about four samples per pole of the surface.
int SampleDivisions(const Handle(Geom_Surface) & surface, size_t triangles) {
    GeomAdaptor_Surface a(surface);
    double poles = 0.0;
    switch (a.GetType()) {
        case GeomAbs_BSplineSurface:
        case GeomAbs_BezierSurface:
            poles = static_cast<double>(a.NbUPoles()) * a.NbVPoles();
            break;
        case GeomAbs_SurfaceOfExtrusion:
        case GeomAbs_SurfaceOfRevolution: {
            const GeomAbs_CurveType t = a.BasisCurve()->GetType();
            if (t == GeomAbs_BSplineCurve || t == GeomAbs_BezierCurve)
                poles = 2.0 * a.BasisCurve()->NbPoles();
            break;
        }
        case GeomAbs_OffsetSurface:
        case GeomAbs_OtherSurface:
            poles = 64.0;
            break;
        default:
            break;
    }
    constexpr int kMost = 48;
    if (!(poles > 0.0)) return kFewestSamples;
    const double k = std::ceil(std::sqrt(4.0 * poles / static_cast<double>(triangles)));
    return static_cast<int>(std::clamp(k, double{kFewestSamples}, double{kMost}));
}

// About how many triangles the mesher makes of the face: per cell of a 5 × 5
// grid over its parameters, the cell's area on the surface times the
// triangles per area at the cell's largest curvature, where the chord is the
// shorter of the one the sag allows and the one the turn allows. The turn
// along the edges counts inside too: the mesher grades the inside from the
// boundary's nodes. Measured on spheres from 5 mm to 50 m, cones and tori,
// it lies within a factor of three of the mesher's count, mostly above.
double FaceTriangles(const TopoDS_Face& face, const SectionFaceMesh::Fineness& fineness) {
    constexpr double kFill = 6.5;
    BRepAdaptor_Surface s(face, Standard_False);
    if (s.GetType() == GeomAbs_Plane) return 0.0;
    double u0 = 0, u1 = 0, v0 = 0, v1 = 0;
    BRepTools::UVBounds(face, u0, u1, v0, v1);
    if (!(u1 > u0) || !(v1 > v0)) return 0.0;
    constexpr int n = 5;
    const double du = (u1 - u0) / n, dv = (v1 - v0) / n;
    const double turn = std::min(fineness.angle, fineness.interiorAngle);
    GeomLProp_SLProps props(BRep_Tool::Surface(face), 2, 1e-9);
    double triangles = 0.0;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            props.SetParameters(u0 + (i + 0.5) * du, v0 + (j + 0.5) * dv);
            if (!props.IsCurvatureDefined()) continue;
            const double k =
                std::max(std::abs(props.MaxCurvature()), std::abs(props.MinCurvature()));
            if (!std::isfinite(k)) continue;
            const double area = props.D1U().Crossed(props.D1V()).Magnitude() * du * dv;
            triangles += kFill * area *
                         std::max(k / (8.0 * fineness.interiorDeflection), k * k / (turn * turn));
        }
    return triangles;
}

// Nodes along an edge of length `length` and curvature `k` at the given
// chord deflection and turn.
double EdgeNodes(double length, double k, double deflection, double angle) {
    if (!(k > 0.0)) return 1.0;
    return 1.0 + length * std::max(std::sqrt(k / (8.0 * deflection)), k / angle);
}

}  // namespace

namespace {

// True when the heights' slopes (dZ/du, dZ/dv) all lie within an open
// half-plane: Z then rises strictly along one direction across the patch,
// which can hold no top, bottom or saddle of the surface.
bool Monotone(std::vector<gp_XY>& slopes) {
    std::vector<double> angles;
    angles.reserve(slopes.size());
    for (const gp_XY& g : slopes) {
        if (!(g.SquareModulus() > 1e-24)) return false;
        angles.push_back(std::atan2(g.Y(), g.X()));
    }
    std::sort(angles.begin(), angles.end());
    const double kPi = 3.14159265358979323846;
    double gap = angles.front() + 2.0 * kPi - angles.back();
    for (size_t i = 1; i < angles.size(); ++i) gap = std::max(gap, angles[i] - angles[i - 1]);
    return gap > kPi;
}

// Widens low and high (mm) over the face's surface sampled on a 96 × 96
// grid of its parameter box, at the points inside the face.
void GridRange(const TopoDS_Face& face, const Handle(Geom_Surface) & surface, const gp_Trsf* place,
               double& low, double& high) {
    constexpr int n = 96;
    double u0 = 0, u1 = 0, v0 = 0, v1 = 0;
    BRepTools::UVBounds(face, u0, u1, v0, v1);
    BRepTopAdaptor_FClass2d inside(face, 1e-7);
    GeomAdaptor_Surface s(surface);
    for (int i = 0; i <= n; ++i)
        for (int j = 0; j <= n; ++j) {
            const gp_Pnt2d uv(u0 + (u1 - u0) * i / n, v0 + (v1 - v0) * j / n);
            if (inside.Perform(uv) != TopAbs_IN) continue;
            gp_Pnt p;
            s.D0(uv.X(), uv.Y(), p);
            if (place != nullptr) p.Transform(*place);
            low = std::min(low, p.Z());
            high = std::max(high, p.Z());
        }
}

}  // namespace

// A face's triangles follow its surface where it matters to the cut: a
// triangle whose patch of surface reaches above or below its nodes matters
// only where the patch holds a top, bottom or saddle (elsewhere the section
// runs on into the neighbours, which the plane does cross, and its pieces
// are moved onto the surface there); there the band between the nodes and
// the sampled extreme, taken twice as wide, is refused.
void SectionFaceMesh::VouchFace(const TopoDS_Face& face, int32_t faceNo, size_t firstTri) {
    const Face& rec = faces_[static_cast<size_t>(faceNo)];
    double meshLo = 1e300, meshHi = -1e300;
    GeomAdaptor_Surface surface(rec.surface);
    const int k = SampleDivisions(rec.surface, tris_.size() - firstTri);
    std::vector<gp_XY> slopes;
    for (size_t t = firstTri; t < tris_.size(); ++t) {
        const Tri& tr = tris_[t];
        double lo = 1e300, hi = -1e300;
        for (int32_t n : tr.n) {
            lo = std::min(lo, nodes_[static_cast<size_t>(n)].Z());
            hi = std::max(hi, nodes_[static_cast<size_t>(n)].Z());
        }
        meshLo = std::min(meshLo, lo);
        meshHi = std::max(meshHi, hi);
        const gp_XY& a = uv_[static_cast<size_t>(tr.n[0])];
        const gp_XY& b = uv_[static_cast<size_t>(tr.n[1])];
        const gp_XY& c = uv_[static_cast<size_t>(tr.n[2])];
        double low = lo, high = hi;
        slopes.clear();
        for (int i = 0; i <= k; ++i)
            for (int j = 0; i + j <= k; ++j) {
                const gp_XY uv = (a * i + b * j + c * (k - i - j)) / k;
                gp_Pnt p;
                gp_Vec du, dv;
                surface.D1(uv.X(), uv.Y(), p, du, dv);
                if (rec.moved) {
                    p.Transform(rec.trsf);
                    du.Transform(rec.trsf);
                    dv.Transform(rec.trsf);
                }
                low = std::min(low, p.Z());
                high = std::max(high, p.Z());
                slopes.emplace_back(du.Z(), dv.Z());
            }
        if (!(low < lo - kUnsure) && !(high > hi + kUnsure)) continue;
        if (Monotone(slopes)) continue;
        if (low < lo - kUnsure) AddUnsure(low - (lo - low), lo);
        if (high > hi + kUnsure) AddUnsure(hi, high + (high - hi));
    }
    // The face's exact Z range: where it reaches beyond all its triangles
    // (a dip at a corner, an extreme between the nodes), no triangle can
    // show the plane's crossing. The edges' range is exact; the kernel's
    // bound of the face takes in its whole parameter box, trimmed-off
    // surface included, so a reach beyond the triangles is taken only
    // where a dense grid of points inside the face confirms it.
    Bnd_Box edges;
    for (TopExp_Explorer ex(face, TopAbs_EDGE); ex.More(); ex.Next())
        if (!BRep_Tool::Degenerated(TopoDS::Edge(ex.Current())))
            BRepBndLib::AddOptimal(ex.Current(), edges, Standard_False, Standard_False);
    double x0 = 0, y0 = 0, z0 = 0, x1 = 0, y1 = 0, z1 = 0;
    if (!edges.IsVoid()) {
        edges.Get(x0, y0, z0, x1, y1, z1);
        if (z0 < meshLo - kUnsure) AddUnsure(z0, meshLo);
        if (z1 > meshHi + kUnsure) AddUnsure(meshHi, z1);
    }
    // Only where the triangles are few against the surface's poles (one
    // high-degree span in a couple of triangles) can the mesher have missed
    // a whole dip; elsewhere the triangles' own samples are dense enough.
    if (k <= kFewestSamples) return;
    Bnd_Box box;
    BRepBndLib::AddOptimal(face, box, Standard_False, Standard_False);
    if (box.IsVoid()) return;
    box.Get(x0, y0, z0, x1, y1, z1);
    if (!(z0 < meshLo - kUnsure) && !(z1 > meshHi + kUnsure)) return;
    double low = meshLo, high = meshHi;
    GridRange(face, rec.surface, rec.moved ? &rec.trsf : nullptr, low, high);
    if (low < meshLo - kUnsure) AddUnsure(std::max(z0, low - (meshLo - low)), meshLo);
    if (high > meshHi + kUnsure) AddUnsure(meshHi, std::min(z1, high + (high - meshHi)));
}

void SectionFaceMesh::AddUnsure(double lo, double hi) {
    unsureZ_.push_back({lo - kNodeReach, hi + kNodeReach});
}

void SectionFaceMesh::MergeUnsure() {
    std::sort(unsureZ_.begin(), unsureZ_.end());
    std::vector<std::pair<double, double>> merged;
    for (const auto& band : unsureZ_) {
        if (!merged.empty() && band.first <= merged.back().second)
            merged.back().second = std::max(merged.back().second, band.second);
        else
            merged.push_back(band);
    }
    unsureZ_.swap(merged);
}

double SectionFaceMesh::EstimateTriangles(const TopoDS_Shape& shape, const Fineness& fineness) {
    double largest = 0.0;
    return EstimateTriangles(shape, fineness, largest);
}

double SectionFaceMesh::EstimateTriangles(const TopoDS_Shape& shape, const Fineness& fineness,
                                          double& largestFace) {
    double total = 0.0, largest = 0.0;
    for (TopExp_Explorer ex(shape, TopAbs_FACE); ex.More(); ex.Next()) {
        const double face = FaceTriangles(TopoDS::Face(ex.Current()), fineness);
        total += face;
        largest = std::max(largest, face);
    }
    // The edges' nodes, each the corner of about two triangles.
    TopTools_IndexedMapOfShape edges;
    TopExp::MapShapes(shape, TopAbs_EDGE, edges);
    for (Standard_Integer i = 1; i <= edges.Extent(); ++i) {
        const TopoDS_Edge& edge = TopoDS::Edge(edges(i));
        if (BRep_Tool::Degenerated(edge) || !BRep_Tool::IsGeometric(edge)) continue;
        BRepAdaptor_Curve c(edge);
        constexpr int n = 8;
        const double t0 = c.FirstParameter(), t1 = c.LastParameter();
        double length = 0.0, k = 0.0;
        gp_Pnt prev = c.Value(t0);
        for (int j = 1; j <= n; ++j) {
            const double t = t0 + (t1 - t0) * j / n;
            gp_Pnt p;
            gp_Vec d1, d2;
            c.D2(t0 + (t1 - t0) * (j - 0.5) / n, p, d1, d2);
            const double speed = d1.Magnitude();
            if (speed > 1e-12)
                k = std::max(k, d1.Crossed(d2).Magnitude() / (speed * speed * speed));
            p = c.Value(t);
            length += p.Distance(prev);
            prev = p;
        }
        total += 2.0 * EdgeNodes(length, k, fineness.deflection, fineness.angle);
    }
    largestFace = largest;
    return total;
}

bool SectionFaceMesh::FitBudget(const TopoDS_Shape& shape, double budget, Fineness& fineness) {
    // The coarsest worth making: chords of a hundredth of the part's size,
    // turning by at most a radian.
    constexpr double kCoarsestTurn = 1.0;
    Bnd_Box box;
    BRepBndLib::Add(shape, box, Standard_False);
    if (box.IsVoid()) return true;
    const double coarsest = std::max(fineness.deflection, 0.01 * std::sqrt(box.SquareExtent()));
    const double faceBudget = std::min(budget, kFaceTriangleBudget);
    for (int round = 0; round < 8; ++round) {
        double largest = 0.0;
        const double total = EstimateTriangles(shape, fineness, largest);
        const double over = std::max(total / budget, largest / faceBudget);
        if (!(over > 1.0)) return true;
        // Triangles go as one over the deflection, or over the turn squared,
        // on doubly curved faces and more slowly elsewhere: another round
        // where one is not enough.
        fineness.deflection *= over;
        fineness.interiorDeflection *= over;
        fineness.angle = std::min(fineness.angle * std::sqrt(over), kCoarsestTurn);
        fineness.interiorAngle = std::min(fineness.interiorAngle * std::sqrt(over), kCoarsestTurn);
        if (fineness.deflection > coarsest) return false;
    }
    return false;
}
