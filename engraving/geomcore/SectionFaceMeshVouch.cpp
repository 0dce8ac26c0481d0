// What the face mesh is vouched for, and what it may cost: the Z bands where
// a face's triangles do not follow its surface, and the estimate of the
// mesh's size that sets its chords before it is made.
#include <BRepAdaptor_Curve.hxx>
#include <BRepAdaptor_Surface.hxx>
#include <Geom_BSplineCurve.hxx>
#include <Geom_BezierCurve.hxx>
#include <Geom_Circle.hxx>
#include <Geom_Ellipse.hxx>
#include <Geom_Line.hxx>
#include <Geom_TrimmedCurve.hxx>
#include <Standard_ErrorHandler.hxx>
#include <Standard_Failure.hxx>
#include <BRepBndLib.hxx>
#include <BRepTools.hxx>
#include <BRepTopAdaptor_FClass2d.hxx>
#include <BRep_Tool.hxx>
#include <Bnd_Box.hxx>
#include <GeomAdaptor_Surface.hxx>
#include <GeomLProp_SLProps.hxx>
#include <Geom_BSplineSurface.hxx>
#include <TColStd_Array1OfReal.hxx>
#include <Geom_Surface.hxx>
#include <TopExp.hxx>
#include <TopExp_Explorer.hxx>
#include <TopTools_IndexedMapOfShape.hxx>
#include <TopoDS.hxx>
#include <gp_Pnt.hxx>
#include <gp_Torus.hxx>
#include <gp_Vec.hxx>

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <new>
#include <numbers>
#include <vector>

#include "document/HoledPlaneMesher.h"
#include "engraving/geomcore/SectionFaceMesh.h"
#include "engraving/geomcore/SectionFaceMeshDetail.h"
#include "engraving/geomcore/SectionKernel.h"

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

// Knots of `knots` strictly inside (lo, hi).
int KnotsWithin(const TColStd_Array1OfReal& knots, double lo, double hi) {
    int inside = 0;
    for (int i = knots.Lower(); i <= knots.Upper(); ++i)
        if (knots(i) > lo && knots(i) < hi) ++inside;
    return inside;
}

// The triangles of a B-spline face's knot grid over its parameter box
// (lengthU, lengthV: the face's mean extent along u and v, mm): two a grid
// cell, the spans each way thinned where they are shorter than the chords
// allow. On the sample terrain (309 × 320 spans, 25 mm each) the mesher
// kept every span at chords of 30 mm (225,000 triangles), about two thirds
// at 45 mm, a quarter at 60-80 mm and a tenth at 100 mm: a span counts
// while it is no shorter than an eighth of the interior chords' sag (an
// upper bound over those figures).
double FreeFormKnotTriangles(const Geom_BSplineSurface& surface, double u0, double u1, double v0,
                             double v1, double lengthU, double lengthV,
                             const SectionFaceMesh::Fineness& fineness) {
    constexpr double kSpansPerSag = 8.0;
    const double rowsU = 1.0 + KnotsWithin(surface.UKnots(), u0, u1);
    const double rowsV = 1.0 + KnotsWithin(surface.VKnots(), v0, v1);
    const double most = kSpansPerSag / fineness.interiorDeflection;
    return 2.0 * std::min(rowsU, 1.0 + lengthU * most) * std::min(rowsV, 1.0 + lengthV * most);
}

// About how many triangles the mesher makes of the face: per cell of a 5 × 5
// grid over its parameters, the cell's area on the surface times the
// triangles per area at the cell's largest curvature, where the chord is the
// shorter of the one the sag allows and the one the turn allows. The turn
// along the edges counts inside too: the mesher grades the inside from the
// boundary's nodes. Measured on spheres from 5 mm to 50 m, cones and tori,
// it lies within a factor of three of the mesher's count, mostly above.
// A plane's and a cylinder's nodes are their edges' only: the mesher runs a
// cylinder's triangles from one end's circle to the other's in a single row
// however long it is (curvature sampled over its area counted a 1 m rod of
// 10 mm 800 times over, and the sample models' many small cylinders tens to
// hundreds of times). On a B-spline face the mesher's first grid is the
// surface's own knots, every span with its nodes where the spans are not
// much shorter than the chords; a height field interpolated on a fine grid
// (hundreds of spans each way, gently curved between them) is meshed into
// two triangles a span whatever its curvature (FreeFormKnotTriangles).
double FaceTriangles(const TopoDS_Face& face, const SectionFaceMesh::Fineness& fineness) {
    constexpr double kFill = 6.5;
    BRepAdaptor_Surface s(face, Standard_False);
    if (s.GetType() == GeomAbs_Plane || s.GetType() == GeomAbs_Cylinder) return 0.0;
    double u0 = 0, u1 = 0, v0 = 0, v1 = 0;
    BRepTools::UVBounds(face, u0, u1, v0, v1);
    if (!(u1 > u0) || !(v1 > v0)) return 0.0;
    constexpr int n = 5;
    const double du = (u1 - u0) / n, dv = (v1 - v0) / n;
    const double turn = std::min(fineness.angle, fineness.interiorAngle);
    GeomLProp_SLProps props(BRep_Tool::Surface(face), 2, 1e-9);
    double triangles = 0.0, lengthU = 0.0, lengthV = 0.0;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            props.SetParameters(u0 + (i + 0.5) * du, v0 + (j + 0.5) * dv);
            lengthU += props.D1U().Magnitude() * du / n;
            lengthV += props.D1V().Magnitude() * dv / n;
            if (!props.IsCurvatureDefined()) continue;
            const double k =
                std::max(std::abs(props.MaxCurvature()), std::abs(props.MinCurvature()));
            if (!std::isfinite(k)) continue;
            const double area = props.D1U().Crossed(props.D1V()).Magnitude() * du * dv;
            triangles += kFill * area *
                         std::max(k / (8.0 * fineness.interiorDeflection), k * k / (turn * turn));
        }
    if (s.GetType() == GeomAbs_BSplineSurface)
        triangles = std::max(triangles, FreeFormKnotTriangles(*s.BSpline(), u0, u1, v0, v1, lengthU,
                                                              lengthV, fineness));
    return triangles;
}

// Rows per radian on a circle of radius `radius` at chords of `deflection`
// sag turning by at most `turn`: the finer of the two.
double RowsPerRadian(double radius, double deflection, double turn) {
    const double sag =
        radius > deflection ? 0.5 / std::acos(1.0 - deflection / radius) : 0.5 / std::numbers::pi;
    return std::max(sag, 1.0 / turn);
}

// A torus face's rows by its own two directions: rows along the tube (the
// chord on its outer circle) times rows round it (the chord on the tube's
// circle), each the finer of what the sag and the turn allow; 0 for other
// faces.
double TorusRowPairs(const TopoDS_Face& face, const SectionFaceMesh::Fineness& fineness) {
    const BRepAdaptor_Surface s(face, Standard_True);
    if (s.GetType() != GeomAbs_Torus) return 0.0;
    const gp_Torus torus = s.Torus();
    const double r = torus.MinorRadius(), outer = torus.MajorRadius() + r;
    double u0 = 0, u1 = 0, v0 = 0, v1 = 0;
    BRepTools::UVBounds(face, u0, u1, v0, v1);
    const double deflection = std::min(fineness.deflection, fineness.interiorDeflection);
    const double turn = std::min(fineness.angle, fineness.interiorAngle);
    const double along = 1.0 + std::abs(u1 - u0) * RowsPerRadian(outer, deflection, turn);
    const double round = 1.0 + std::abs(v1 - v0) * RowsPerRadian(r, deflection, turn);
    return along * round;
}

// A torus face's triangles by its rows, with kTorusRowFill the mesher's
// triangles per pair of rows: an upper bound of its triangles. Round the
// tube the kernel steps by the face's sag (the interior chords') and the
// edges' turn: by the edges' finer sag a half tube of 3 mm at 5 µm chords
// was counted 1.8 times what it made. A thin tube (a fillet) is curved
// sharply one way only: its curvature over its area counted it 5 to 45
// times what the mesher makes. Other faces: infinity.
double TorusRowTriangles(const TopoDS_Face& face, const SectionFaceMesh::Fineness& fineness) {
    constexpr double kTorusRowFill = 2.0 * 3.5;
    const BRepAdaptor_Surface s(face, Standard_True);
    if (s.GetType() != GeomAbs_Torus) return std::numeric_limits<double>::infinity();
    const gp_Torus torus = s.Torus();
    const double r = torus.MinorRadius(), outer = torus.MajorRadius() + r;
    double u0 = 0, u1 = 0, v0 = 0, v1 = 0;
    BRepTools::UVBounds(face, u0, u1, v0, v1);
    const double along =
        1.0 + std::abs(u1 - u0) *
                  RowsPerRadian(outer, std::min(fineness.deflection, fineness.interiorDeflection),
                                std::min(fineness.angle, fineness.interiorAngle));
    const double round =
        1.0 + std::abs(v1 - v0) * RowsPerRadian(r, fineness.interiorDeflection, fineness.angle);
    return kTorusRowFill * along * round;
}

// The triangles the kernel makes of a large torus face: four a pair of its
// rows (on tori 0.6 to 60 m across, their tube's radius 5 to 20 % of
// their width, at the face budget: within 2 % of the triangles made).
double TorusMeshTriangles(const TopoDS_Face& face, const SectionFaceMesh::Fineness& fineness) {
    constexpr double kTorusMeshFill = 4.0;
    return kTorusMeshFill * TorusRowPairs(face, fineness);
}

// A torus' triangles as the plan counts them: the lower of the face
// estimate the plan keeps (fitted on whole tori) and its rows'.
double PlannedTorusTriangles(const TopoDS_Face& face, const SectionFaceMesh::Fineness& fit) {
    return std::min(FaceTriangles(face, fit), TorusRowTriangles(face, fit));
}

// The kernel mesher's working memory on a torus face of a part `span`
// across (its diagonal, mm), by its rows and the part's size.
double TorusFaceMesherBytes(const TopoDS_Face& face, const SectionFaceMesh::Fineness& fit,
                            double span) {
    return TorusMesherBytes(TorusMeshTriangles(face, fit), FaceTriangles(face, fit), span);
}

// A curved face's triangles by its two principal directions at each cell of
// a 5 × 5 grid over its parameters: rows per millimetre across each
// direction (the finer of what the sag and the turn allow at that
// direction's curvature), their product over the cell's area, at least one
// row each way across the face, with kTorusRowFill triangles a pair of
// rows as on a torus. A face curved sharply one way only (a rounded edge,
// a swept or lofted fillet) has few rows along it: by its sharper
// curvature both ways a small B-spline fillet was counted 14 to 36 times
// what the mesher makes.
double PrincipalRowTriangles(const TopoDS_Face& face, const SectionFaceMesh::Fineness& fineness) {
    constexpr double kRowFill = 2.0 * 3.5;
    double u0 = 0, u1 = 0, v0 = 0, v1 = 0;
    BRepTools::UVBounds(face, u0, u1, v0, v1);
    if (!(u1 > u0) || !(v1 > v0)) return 0.0;
    constexpr int n = 5;
    const double du = (u1 - u0) / n, dv = (v1 - v0) / n;
    const double deflection = std::min(fineness.deflection, fineness.interiorDeflection);
    const double turn = std::min(fineness.angle, fineness.interiorAngle);
    auto perMm = [&](double k) {
        return k > 0.0 ? std::max(std::sqrt(k / (8.0 * deflection)), k / turn) : 0.0;
    };
    GeomLProp_SLProps props(BRep_Tool::Surface(face), 2, 1e-9);
    double rows = 0.0, lengthU = 0.0, lengthV = 0.0, sharpest = 0.0;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            props.SetParameters(u0 + (i + 0.5) * du, v0 + (j + 0.5) * dv);
            lengthU += props.D1U().Magnitude() * du / n;
            lengthV += props.D1V().Magnitude() * dv / n;
            const double cell = props.D1U().Crossed(props.D1V()).Magnitude() * du * dv;
            if (!props.IsCurvatureDefined()) return std::numeric_limits<double>::infinity();
            const double k1 = std::abs(props.MaxCurvature()), k2 = std::abs(props.MinCurvature());
            if (!std::isfinite(k1) || !std::isfinite(k2))
                return std::numeric_limits<double>::infinity();
            rows += cell * perMm(k1) * perMm(k2);
            sharpest = std::max(sharpest, k1);
        }
    // A face flat one way still has its rows the other way: one row of the
    // sharpest curvature along its longer side. A B-spline face is meshed
    // from its knots at least (FreeFormKnotTriangles).
    const double strip = 1.0 + std::max(lengthU, lengthV) * perMm(sharpest);
    const double triangles = kRowFill * (rows + strip);
    const BRepAdaptor_Surface s(face, Standard_False);
    if (s.GetType() != GeomAbs_BSplineSurface) return triangles;
    return std::max(
        triangles, FreeFormKnotTriangles(*s.BSpline(), u0, u1, v0, v1, lengthU, lengthV, fineness));
}

// Nodes along an edge of length `length` and curvature `k` at the given
// chord deflection and turn.
double EdgeNodes(double length, double k, double deflection, double angle) {
    if (!(k > 0.0)) return 1.0;
    return 1.0 + length * std::max(std::sqrt(k / (8.0 * deflection)), k / angle);
}

// An estimate of one face's or edge's triangles; one the kernel cannot make
// is unbounded, so no budget holds the part.
template <typename Estimate>
double Measured(const Estimate& estimate) {
    try {
        OCC_CATCH_SIGNALS
        return estimate();
    } catch (const Standard_Failure&) {
        return std::numeric_limits<double>::infinity();
    }
}

// The triangles at an edge's nodes, each node the corner of about two.
double EdgeTriangles(const TopoDS_Edge& edge, const SectionFaceMesh::Fineness& fineness) {
    if (BRep_Tool::Degenerated(edge) || !BRep_Tool::IsGeometric(edge)) return 0.0;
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
        if (speed > 1e-12) k = std::max(k, d1.Crossed(d2).Magnitude() / (speed * speed * speed));
        p = c.Value(t);
        length += p.Distance(prev);
        prev = p;
    }
    return 2.0 * EdgeNodes(length, k, fineness.deflection, fineness.angle);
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

// How a surface's height runs over its parameters, where its kind tells it
// at once. Rising: dZ/du, dZ/dv keep to one open half-plane everywhere (a
// sloped plane; a cylinder or cone whose height grows along its axis
// faster than its flank can turn it back), so no patch of it holds a top,
// bottom or saddle. Level: a level plane, every point at one height.
enum class Slope { Any, Rising, Level };

// mm per unit of parameter: a slope this small counts as none (as the
// sampled check counts it).
constexpr double kNoSlope = 1e-12;

Slope SlopeKind(const GeomAdaptor_Surface& s, const gp_Trsf* place, gp_Ax3& frame) {
    auto world = [place](const gp_Dir& d) {
        gp_Vec v(d);
        if (place != nullptr) v.Transform(*place);
        return v;
    };
    switch (s.GetType()) {
        case GeomAbs_Plane: {
            frame = s.Plane().Position();
            const gp_Vec x = world(frame.XDirection()), y = world(frame.YDirection());
            return x.Z() * x.Z() + y.Z() * y.Z() > kNoSlope * kNoSlope ? Slope::Rising
                                                                       : Slope::Level;
        }
        case GeomAbs_Cylinder:
            return std::abs(world(s.Cylinder().Axis().Direction()).Z()) > kNoSlope ? Slope::Rising
                                                                                   : Slope::Any;
        case GeomAbs_Cone: {
            // dZ/dv = sin a · (cos u · X + sin u · Y).Z + cos a · D.Z
            const gp_Cone cone = s.Cone();
            const gp_Vec x = world(cone.Position().XDirection());
            const gp_Vec y = world(cone.Position().YDirection());
            const gp_Vec d = world(cone.Axis().Direction());
            const double a = cone.SemiAngle();
            const double least =
                std::abs(std::cos(a) * d.Z()) - std::abs(std::sin(a)) * std::hypot(x.Z(), y.Z());
            return least > kNoSlope ? Slope::Rising : Slope::Any;
        }
        default:
            return Slope::Any;
    }
}

// mm: bounds of the Z range of the edge's own curve, from its kind: a
// line's ends, a circle's or ellipse's full swing, a spline's poles (the
// curve lies in their hull). False where the kind tells nothing.
bool CurveZBound(const TopoDS_Edge& edge, double& lo, double& hi) {
    TopLoc_Location loc;
    Standard_Real first = 0.0, last = 0.0;
    Handle(Geom_Curve) curve = BRep_Tool::Curve(edge, loc, first, last);
    if (curve.IsNull() || !std::isfinite(first) || !std::isfinite(last)) return false;
    const gp_Trsf place = loc.Transformation();
    while (curve->IsKind(STANDARD_TYPE(Geom_TrimmedCurve)))
        curve = Handle(Geom_TrimmedCurve)::DownCast(curve)->BasisCurve();
    lo = 1e300;
    hi = -1e300;
    auto add = [&](gp_Pnt p) {
        p.Transform(place);
        lo = std::min(lo, p.Z());
        hi = std::max(hi, p.Z());
    };
    if (curve->IsKind(STANDARD_TYPE(Geom_Line))) {
        add(curve->Value(first));
        add(curve->Value(last));
        return true;
    }
    if (curve->IsKind(STANDARD_TYPE(Geom_Circle)) || curve->IsKind(STANDARD_TYPE(Geom_Ellipse))) {
        const Handle(Geom_Conic) conic = Handle(Geom_Conic)::DownCast(curve);
        double a = 0.0, b = 0.0;
        if (const Handle(Geom_Circle) circle = Handle(Geom_Circle)::DownCast(curve)) {
            a = b = circle->Radius();
        } else {
            const Handle(Geom_Ellipse) ellipse = Handle(Geom_Ellipse)::DownCast(curve);
            a = ellipse->MajorRadius();
            b = ellipse->MinorRadius();
        }
        const gp_Ax2& pos = conic->Position();
        const gp_Vec x = gp_Vec(pos.XDirection()).Multiplied(a).Transformed(place);
        const gp_Vec y = gp_Vec(pos.YDirection()).Multiplied(b).Transformed(place);
        const double centre = pos.Location().Transformed(place).Z();
        const double swing = std::hypot(x.Z(), y.Z());
        lo = centre - swing;
        hi = centre + swing;
        return true;
    }
    if (const Handle(Geom_BSplineCurve) spline = Handle(Geom_BSplineCurve)::DownCast(curve)) {
        for (int i = 1; i <= spline->NbPoles(); ++i) add(spline->Pole(i));
        return true;
    }
    if (const Handle(Geom_BezierCurve) bezier = Handle(Geom_BezierCurve)::DownCast(curve)) {
        for (int i = 1; i <= bezier->NbPoles(); ++i) add(bezier->Pole(i));
        return true;
    }
    return false;
}

// mm: the Z range of the edge's curve, whose polygon nodes (points of the
// curve when onCurve) span lo..hi: the bound of its kind where that reaches
// no further than the nodes, else the kernel's tight box. False when the
// kernel fails.
bool EdgeZRange(const TopoDS_Edge& edge, bool onCurve, double lo, double hi,
                std::pair<double, double>& out) {
    try {
        OCC_CATCH_SIGNALS
        double boundLo = 0.0, boundHi = 0.0;
        if (onCurve && CurveZBound(edge, boundLo, boundHi) && boundLo >= lo - kUnsure &&
            boundHi <= hi + kUnsure) {
            out = {boundLo, boundHi};
            return true;
        }
        Bnd_Box box;
        BRepBndLib::AddOptimal(edge, box, Standard_False, Standard_False);
        if (box.IsVoid()) return true;
        double x0 = 0, y0 = 0, z0 = 0, x1 = 0, y1 = 0, z1 = 0;
        box.Get(x0, y0, z0, x1, y1, z1);
        out = {z0, z1};
        return true;
    } catch (const Standard_Failure&) {
        return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// The kernel's signal guard is a setjmp: kept in a frame of its own, the
// caller's loop variables are never live across it (a longjmp back could
// otherwise leave them clobbered).
template <class Call>
[[gnu::noinline]] bool VouchGuarded(const Call& call) {
    try {
        OCC_CATCH_SIGNALS
        call();
        return true;
    } catch (const Standard_Failure&) {
        return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

}  // namespace

bool SectionFaceMesh::VouchFaces(const Shapes& shapes, const std::vector<size_t>& firstTri,
                                 const Watch& watch) {
    std::vector<std::pair<double, double>> edgeZ;
    if (!EdgeZRanges(shapes, edgeZ)) return false;
    const int faceCount = static_cast<int>(faces_.size());
    std::vector<Bands> bands(faces_.size());
    std::atomic<int> done{0};
    std::atomic<bool> failed{false};
#pragma omp parallel for schedule(dynamic)
    for (int f = 0; f < faceCount; ++f) {
        if (failed.load(std::memory_order_relaxed)) continue;
        if (Stopped(watch)) {
            failed = true;
            continue;
        }
        const size_t fi = static_cast<size_t>(f);
        if (!VouchGuarded([&] {
                VouchFace(TopoDS::Face(shapes.faces(f + 1)), f, firstTri[fi], firstTri[fi + 1],
                          shapes, edgeZ, watch, bands[fi]);
            }))
            failed = true;
        const int finished = done.fetch_add(1) + 1;
        if (watch.fraction != nullptr && omp_get_thread_num() == 0)
            watch.fraction->store(kMesherShare +
                                  (1.0 - kMesherShare) * finished / (faceCount + 1.0));
    }
    // A face stopped halfway left its bands incomplete.
    if (failed || Stopped(watch)) return false;
    for (const Bands& b : bands)
        for (const auto& band : b) unsureZ_.push_back(band);
    return true;
}

// The edges' Z ranges, each edge once (two faces share most). A line's range
// is its ends', a level circle's its own height; elsewhere the curve's poles
// or its circle's full swing bound it, and where that bound reaches no
// further than the edge's polygon nodes (which are points of the curve, and
// nodes of its faces' meshes) it is taken as it is. Only an edge that may
// reach beyond its polygon gets the kernel's tight box.
bool SectionFaceMesh::EdgeZRanges(const Shapes& shapes,
                                  std::vector<std::pair<double, double>>& ranges) const {
    const int edgeCount = shapes.edges.Extent();
    ranges.assign(static_cast<size_t>(edgeCount), {1e300, -1e300});
    std::atomic<bool> failed{false};
#pragma omp parallel for schedule(dynamic, 16)
    for (int e = 0; e < edgeCount; ++e) {
        const TopoDS_Edge& edge = TopoDS::Edge(shapes.edges(e + 1));
        const Edge& rec = edges_[static_cast<size_t>(e)];
        if (rec.uses == 0 || BRep_Tool::Degenerated(edge)) continue;
        double lo = 1e300, hi = -1e300;
        for (int32_t j = 0; j < rec.count; ++j) {
            const double z = edgeNodes_[static_cast<size_t>(rec.first + j)].Z();
            lo = std::min(lo, z);
            hi = std::max(hi, z);
        }
        if (!EdgeZRange(edge, !rec.curve.IsNull() && rec.count > 0, lo, hi,
                        ranges[static_cast<size_t>(e)]))
            failed = true;
    }
    return !failed;
}

// A face's triangles follow its surface where it matters to the cut: a
// triangle whose patch of surface reaches above or below its nodes matters
// only where the patch holds a top, bottom or saddle (elsewhere the section
// runs on into the neighbours, which the plane does cross, and its pieces
// are moved onto the surface there); there the band between the nodes and
// the sampled extreme, taken twice as wide, is refused.
void SectionFaceMesh::VouchFace(const TopoDS_Face& face, int32_t faceNo, size_t firstTri,
                                size_t endTri, const Shapes& shapes,
                                const std::vector<std::pair<double, double>>& edgeZ,
                                const Watch& watch, Bands& bands) const {
    const Face& rec = faces_[static_cast<size_t>(faceNo)];
    double meshLo = 1e300, meshHi = -1e300;
    for (size_t t = firstTri; t < endTri; ++t)
        for (int32_t n : tris_[t].n) {
            meshLo = std::min(meshLo, nodes_[static_cast<size_t>(n)].Z());
            meshHi = std::max(meshHi, nodes_[static_cast<size_t>(n)].Z());
        }
    VouchTriangles(faceNo, firstTri, endTri, watch, bands);
    if (Stopped(watch)) return;
    // The face's exact Z range: where it reaches beyond all its triangles
    // (a dip at a corner, an extreme between the nodes), no triangle can
    // show the plane's crossing. The edges' range is exact; the kernel's
    // bound of the face takes in its whole parameter box, trimmed-off
    // surface included, so a reach beyond the triangles is taken only
    // where a dense grid of points inside the face confirms it.
    double z0 = 1e300, z1 = -1e300;
    for (TopExp_Explorer ex(face, TopAbs_EDGE); ex.More(); ex.Next()) {
        const Standard_Integer e = shapes.edges.FindIndex(ex.Current());
        if (e < 1 || BRep_Tool::Degenerated(TopoDS::Edge(ex.Current()))) continue;
        z0 = std::min(z0, edgeZ[static_cast<size_t>(e - 1)].first);
        z1 = std::max(z1, edgeZ[static_cast<size_t>(e - 1)].second);
    }
    if (z0 <= z1) {
        if (z0 < meshLo - kUnsure) AddBand(bands, z0, meshLo);
        if (z1 > meshHi + kUnsure) AddBand(bands, meshHi, z1);
    }
    // Only where the triangles are few against the surface's poles (one
    // high-degree span in a couple of triangles) can the mesher have missed
    // a whole dip; elsewhere the triangles' own samples are dense enough.
    if (SampleDivisions(rec.surface, endTri - firstTri) <= kFewestSamples) return;
    Bnd_Box box;
    BRepBndLib::AddOptimal(face, box, Standard_False, Standard_False);
    if (box.IsVoid()) return;
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    box.Get(x0, y0, z0, x1, y1, z1);
    if (!(z0 < meshLo - kUnsure) && !(z1 > meshHi + kUnsure)) return;
    double low = meshLo, high = meshHi;
    GridRange(face, rec.surface, rec.moved ? &rec.trsf : nullptr, low, high);
    if (low < meshLo - kUnsure) AddBand(bands, std::max(z0, low - (meshLo - low)), meshLo);
    if (high > meshHi + kUnsure) AddBand(bands, meshHi, std::min(z1, high + (high - meshHi)));
}

void SectionFaceMesh::VouchTriangles(int32_t faceNo, size_t firstTri, size_t endTri,
                                     const Watch& watch, Bands& bands) const {
    const Face& rec = faces_[static_cast<size_t>(faceNo)];
    GeomAdaptor_Surface surface(rec.surface);
    gp_Ax3 frame;
    switch (SlopeKind(surface, rec.moved ? &rec.trsf : nullptr, frame)) {
        case Slope::Rising:
            return;
        case Slope::Level: {
            // Z is affine in the plane's parameters: its extremes over a
            // triangle are at the corners, taken against the nodes' heights
            // (which may sit on a loose edge's curve instead).
            gp_Pnt o = frame.Location();
            gp_Vec x(frame.XDirection()), y(frame.YDirection());
            if (rec.moved) {
                o.Transform(rec.trsf);
                x.Transform(rec.trsf);
                y.Transform(rec.trsf);
            }
            for (size_t t = firstTri; t < endTri; ++t) {
                double lo = 1e300, hi = -1e300, low = 1e300, high = -1e300;
                for (int32_t n : tris_[t].n) {
                    lo = std::min(lo, nodes_[static_cast<size_t>(n)].Z());
                    hi = std::max(hi, nodes_[static_cast<size_t>(n)].Z());
                    const gp_XY& uv = uv_[static_cast<size_t>(n)];
                    const double z = o.Z() + uv.X() * x.Z() + uv.Y() * y.Z();
                    low = std::min(low, z);
                    high = std::max(high, z);
                }
                if (low < lo - kUnsure) AddBand(bands, low - (lo - low), lo);
                if (high > hi + kUnsure) AddBand(bands, hi, high + (high - hi));
            }
            return;
        }
        case Slope::Any:
            break;
    }
    const int k = SampleDivisions(rec.surface, endTri - firstTri);
    std::vector<gp_XY> slopes;
    for (size_t t = firstTri; t < endTri; ++t) {
        // A large free-form face's samples take seconds: the set-up's stop
        // is looked at every few hundred triangles, not once a face.
        if ((t - firstTri) % kVouchStopEvery == 0 && Stopped(watch)) return;
        const Tri& tr = tris_[t];
        double lo = 1e300, hi = -1e300;
        for (int32_t n : tr.n) {
            lo = std::min(lo, nodes_[static_cast<size_t>(n)].Z());
            hi = std::max(hi, nodes_[static_cast<size_t>(n)].Z());
        }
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
        if (low < lo - kUnsure) AddBand(bands, low - (lo - low), lo);
        if (high > hi + kUnsure) AddBand(bands, hi, high + (high - hi));
    }
}

void SectionFaceMesh::AddBand(Bands& bands, double lo, double hi) {
    bands.push_back({lo - kNodeReach, hi + kNodeReach});
}

void SectionFaceMesh::AddUnsure(double lo, double hi) {
    AddBand(unsureZ_, lo, hi);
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

namespace {
// The plan's loops over a part's faces and edges go to the run's threads
// only when there are enough of them to share: a face's estimate takes
// microseconds, while a parallel region waits for every thread to be
// scheduled, tens of milliseconds each on a busy machine, and the plan
// runs a dozen of them (a one-face sphere was planned in 0.5 ms on one
// thread and in 0.8 s on eight beside other work).
constexpr int kPlanParallelItems = 256;
bool PlanInParallel(int items) {
    return items >= kPlanParallelItems;
}

// A sphere, torus or cone face (false when the kernel fails on it).
bool RoundFace(const TopoDS_Face& face) {
    try {
        OCC_CATCH_SIGNALS
        const GeomAbs_SurfaceType type = BRepAdaptor_Surface(face, Standard_False).GetType();
        return type == GeomAbs_Sphere || type == GeomAbs_Torus || type == GeomAbs_Cone;
    } catch (const Standard_Failure&) {
        return false;
    }
}
// A shape's triangles by `faceTriangles` on each face and its edges' nodes;
// `largestFace` and `largeRoundFaceTriangles` as SectionFaceMesh's
// EstimateTriangles gives them.
double CountTriangles(const TopoDS_Shape& shape, const SectionFaceMesh::Fineness& fineness,
                      double (*faceTriangles)(const TopoDS_Face&, const SectionFaceMesh::Fineness&),
                      double& largestFace, double& largeRoundFaceTriangles) {
    // Each face and edge on its own, shared out among the run's threads;
    // summed in the shape's order, so the estimate is the same at any
    // thread count.
    TopTools_IndexedMapOfShape faces, edges;
    TopExp::MapShapes(shape, TopAbs_FACE, faces);
    TopExp::MapShapes(shape, TopAbs_EDGE, edges);
    std::vector<double> perFace(static_cast<size_t>(faces.Extent()), 0.0);
    std::vector<char> faceRound(static_cast<size_t>(faces.Extent()), 0);
    std::vector<double> edgeTriangles(static_cast<size_t>(edges.Extent()), 0.0);
#pragma omp parallel if (PlanInParallel(faces.Extent() + edges.Extent()))
    {
#pragma omp for schedule(dynamic, 4) nowait
        for (int i = 1; i <= faces.Extent(); ++i) {
            const TopoDS_Face& face = TopoDS::Face(faces(i));
            const double triangles = Measured([&] { return faceTriangles(face, fineness); });
            perFace[static_cast<size_t>(i - 1)] = triangles;
            // Only a face past the knee is asked its kind.
            if (triangles > kLargeRoundFaceTriangles)
                faceRound[static_cast<size_t>(i - 1)] = RoundFace(face) ? 1 : 0;
        }
#pragma omp for schedule(dynamic, 16)
        for (int i = 1; i <= edges.Extent(); ++i)
            edgeTriangles[static_cast<size_t>(i - 1)] =
                Measured([&] { return EdgeTriangles(TopoDS::Edge(edges(i)), fineness); });
    }
    double total = 0.0, largest = 0.0, largeRound = 0.0;
    for (size_t f = 0; f < perFace.size(); ++f) {
        const double face = perFace[f];
        total += face;
        largest = std::max(largest, face);
        if (faceRound[f]) largeRound += std::max(0.0, face - kLargeRoundFaceTriangles);
    }
    for (const double edge : edgeTriangles) total += edge;
    largestFace = largest;
    largeRoundFaceTriangles = largeRound;
    return total;
}
}  // namespace

double SectionFaceMesh::EstimateTriangles(const TopoDS_Shape& shape, const Fineness& fineness) {
    double largest = 0.0;
    return EstimateTriangles(shape, fineness, largest);
}

double SectionFaceMesh::EstimateTriangles(const TopoDS_Shape& shape, const Fineness& fineness,
                                          double& largestFace) {
    double largeRound = 0.0;
    return EstimateTriangles(shape, fineness, largestFace, largeRound);
}

double SectionFaceMesh::EstimateTriangles(const TopoDS_Shape& shape, const Fineness& fineness,
                                          double& largestFace, double& largeRoundFaceTriangles) {
    return CountTriangles(shape, fineness, FaceTriangles, largestFace, largeRoundFaceTriangles);
}

double SectionFaceMesh::MeshTriangles(const TopoDS_Shape& shape, const Fineness& fit) {
    double largest = 0.0, largeRound = 0.0;
    return MeshTriangles(shape, fit, largest, largeRound);
}

double SectionFaceMesh::MeshTriangles(const TopoDS_Shape& shape, const Fineness& fit,
                                      double& largestFace, double& largeRoundFaceTriangles) {
    return CountTriangles(shape, fit, PlannedTorusTriangles, largestFace, largeRoundFaceTriangles);
}

double SectionFaceMesh::LargeFreeFormTriangles(const TopoDS_Shape& shape,
                                               const Fineness& fineness) {
    TopTools_IndexedMapOfShape faces;
    TopExp::MapShapes(shape, TopAbs_FACE, faces);
    std::vector<double> faceTriangles(static_cast<size_t>(faces.Extent()), 0.0);
#pragma omp parallel for schedule(dynamic, 4) if (PlanInParallel(faces.Extent()))
    for (int i = 1; i <= faces.Extent(); ++i)
        faceTriangles[static_cast<size_t>(i - 1)] = Measured([&] {
            const TopoDS_Face& face = TopoDS::Face(faces(i));
            const GeomAbs_SurfaceType type = BRepAdaptor_Surface(face, Standard_False).GetType();
            if (type != GeomAbs_BSplineSurface && type != GeomAbs_BezierSurface) return 0.0;
            Bnd_Box box;
            PieceBox(face, box);
            if (box.IsVoid() || box.SquareExtent() < kLargeFreeFormSpan * kLargeFreeFormSpan)
                return 0.0;
            return FaceTriangles(face, fineness);
        });
    double large = 0.0;
    for (const double face : faceTriangles)
        if (face >= kLargeFaceTriangles) large += face;
    return large;
}

namespace {
// The triangles at the nodes of a plane's edges (all it has), or 0 for a
// face of another kind; `edges` (may be null) receives how many edges.
double PlaneBoundaryTriangles(const TopoDS_Face& face, const SectionFaceMesh::Fineness& fit,
                              double* edges = nullptr) {
    if (BRepAdaptor_Surface(face, Standard_False).GetType() != GeomAbs_Plane) return 0.0;
    double triangles = 0.0, count = 0.0;
    for (TopExp_Explorer e(face, TopAbs_EDGE); e.More(); e.Next()) {
        triangles += EdgeTriangles(TopoDS::Edge(e.Current()), fit);
        count += 1.0;
    }
    if (edges != nullptr) *edges = count;
    return triangles;
}
}  // namespace

double SectionFaceMesh::HoledPlaneBytes(const TopoDS_Shape& shape, const Fineness& fit) {
    TopTools_IndexedMapOfShape faces;
    TopExp::MapShapes(shape, TopAbs_FACE, faces);
    // Per face: the default triangulation's bytes (positive), or
    // Delabella's (negative) on the planes meshed apart.
    std::vector<double> faceBytes(static_cast<size_t>(faces.Extent()), 0.0);
#pragma omp parallel for schedule(dynamic, 4) if (PlanInParallel(faces.Extent()))
    for (int i = 1; i <= faces.Extent(); ++i)
        faceBytes[static_cast<size_t>(i - 1)] = Measured([&] {
            const TopoDS_Face& face = TopoDS::Face(faces(i));
            double edges = 0.0;
            const double t = PlaneBoundaryTriangles(face, fit, &edges);
            if (!(t > 0.0)) return 0.0;
            if (IsManyHoledPlane(face)) return -DelabellaPlaneBytes(t, edges);
            return t >= kHoledPlaneTriangles ? HoledPlaneMesherBytes(t) : 0.0;
        });
    // The planes meshed apart are meshed one after another, each giving its
    // working memory back before the next: the largest of them counts.
    double bytes = 0.0, apart = 0.0;
    for (const double face : faceBytes) {
        if (face < 0.0)
            apart = std::max(apart, -face);
        else
            bytes += face;
    }
    return bytes + apart;
}

double SectionFaceMesh::TorusBytes(const TopoDS_Shape& shape, const Fineness& fit) {
    TopTools_IndexedMapOfShape faces;
    TopExp::MapShapes(shape, TopAbs_FACE, faces);
    Bnd_Box box;
    BRepBndLib::Add(shape, box, Standard_False);
    const double span = box.IsVoid() ? 0.0 : std::sqrt(box.SquareExtent());
    std::vector<double> faceBytes(static_cast<size_t>(faces.Extent()), 0.0);
#pragma omp parallel for schedule(dynamic, 4) if (PlanInParallel(faces.Extent()))
    for (int i = 1; i <= faces.Extent(); ++i)
        faceBytes[static_cast<size_t>(i - 1)] = Measured([&] {
            const TopoDS_Face& face = TopoDS::Face(faces(i));
            return TorusRowPairs(face, fit) > 0.0 ? TorusFaceMesherBytes(face, fit, span) : 0.0;
        });
    // As in PlannedBytes: only the faces meshed at one time hold theirs
    // together.
    const size_t atOnce = std::min(faceBytes.size(), FacesMeshedAtOnce());
    std::partial_sort(faceBytes.begin(), faceBytes.begin() + static_cast<ptrdiff_t>(atOnce),
                      faceBytes.end(), std::greater<double>());
    double bytes = 0.0;
    for (size_t k = 0; k < atOnce; ++k) bytes += faceBytes[k];
    return bytes;
}

double SectionFaceMesh::PlannedBytes(const TopoDS_Shape& shape, const Fineness& fit) {
    // Per face: its estimated triangles, and whether it is one of the large
    // free-form faces (their mesher is costed together) or a torus (whose
    // mesher grows with its rows and the part's size).
    TopTools_IndexedMapOfShape faces, edges;
    TopExp::MapShapes(shape, TopAbs_FACE, faces);
    TopExp::MapShapes(shape, TopAbs_EDGE, edges);
    enum Kind : char { kOther, kTorus, kLargeFreeForm };
    std::vector<double> faceTriangles(static_cast<size_t>(faces.Extent()), 0.0);
    std::vector<char> kinds(faceTriangles.size(), kOther);
    // A torus' mesher (TorusFaceMesherBytes).
    std::vector<double> torusMesher(faceTriangles.size(), 0.0);
    Bnd_Box partBox;
    BRepBndLib::Add(shape, partBox, Standard_False);
    const double span = partBox.IsVoid() ? 0.0 : std::sqrt(partBox.SquareExtent());
    std::vector<double> edgeTriangles(static_cast<size_t>(edges.Extent()), 0.0);
#pragma omp parallel if (PlanInParallel(faces.Extent() + edges.Extent()))
    {
#pragma omp for schedule(dynamic, 4) nowait
        for (int i = 1; i <= faces.Extent(); ++i) {
            const size_t k = static_cast<size_t>(i - 1);
            faceTriangles[k] = Measured([&] {
                const TopoDS_Face& face = TopoDS::Face(faces(i));
                const GeomAbs_SurfaceType type =
                    BRepAdaptor_Surface(face, Standard_False).GetType();
                if (type == GeomAbs_Torus) {
                    kinds[k] = kTorus;
                    torusMesher[k] = TorusFaceMesherBytes(face, fit, span);
                    return PlannedTorusTriangles(face, fit);
                }
                if (type == GeomAbs_BSplineSurface || type == GeomAbs_BezierSurface) {
                    Bnd_Box box;
                    PieceBox(face, box);
                    if (!box.IsVoid() &&
                        box.SquareExtent() >= kLargeFreeFormSpan * kLargeFreeFormSpan)
                        kinds[k] = kLargeFreeForm;
                    else
                        return std::min(FaceTriangles(face, fit), PrincipalRowTriangles(face, fit));
                }
                return FaceTriangles(face, fit);
            });
        }
#pragma omp for schedule(dynamic, 16)
        for (int i = 1; i <= edges.Extent(); ++i)
            edgeTriangles[static_cast<size_t>(i - 1)] =
                Measured([&] { return EdgeTriangles(TopoDS::Edge(edges(i)), fit); });
    }
    // Summed in the shape's order: the same at any thread count. The
    // working memory of a face other than a large free-form one is given
    // back once that face is meshed, so only the faces meshed at one time
    // hold theirs together: the largest FacesMeshedAtOnce() of them.
    double total = 0.0, freeForm = 0.0, bytes = 0.0;
    std::vector<double> faceMesher;
    faceMesher.reserve(faceTriangles.size());
    for (size_t k = 0; k < faceTriangles.size(); ++k) {
        const double t = faceTriangles[k];
        total += t;
        if (kinds[k] == kLargeFreeForm && t >= kLargeFaceTriangles)
            freeForm += t;
        else
            faceMesher.push_back(kinds[k] == kTorus ? torusMesher[k] : FaceMesherBytes(t));
    }
    const size_t atOnce = std::min(faceMesher.size(), FacesMeshedAtOnce());
    std::partial_sort(faceMesher.begin(), faceMesher.begin() + static_cast<ptrdiff_t>(atOnce),
                      faceMesher.end(), std::greater<double>());
    for (size_t k = 0; k < atOnce; ++k) bytes += faceMesher[k];
    for (const double edge : edgeTriangles) total += edge;
    if (freeForm > 0.0) bytes += kFreeFormMesherSpread * FreeFormMesherBytes(freeForm);
    // Planes carry no triangles of their own above (their edges' are
    // counted): a plane with many holes is costed by its edges' nodes.
    bytes += HoledPlaneBytes(shape, fit);
    return bytes + kSetUpBytesPerTriangle * total;
}

bool SectionFaceMesh::FitBudget(const TopoDS_Shape& shape, double budget, Fineness& fineness) {
    return FitBudget(shape, budget, kFaceTriangleBudget, fineness);
}

bool SectionFaceMesh::FitBudget(const TopoDS_Shape& shape, double budget, double faceBudgetMost,
                                Fineness& fineness, const std::atomic<bool>* cancel) {
    // The coarsest worth making: chords of a hundredth of the part's size,
    // turning by at most a radian.
    constexpr double kCoarsestTurn = 1.0;
    // Share of the budget a coarsening round aims at.
    constexpr double kBudgetAim = 0.9;
    Bnd_Box box;
    BRepBndLib::Add(shape, box, Standard_False);
    if (box.IsVoid()) return true;
    const double size = std::sqrt(box.SquareExtent());
    const double coarsest = std::max(fineness.deflection, 0.01 * size);
    // The kernel's first triangulation of a face (a Delaunay over all its
    // nodes at once) has no break in it, and takes longer the larger the
    // face is in absolute terms as well as the more nodes it has: on a part
    // past kFaceBudgetSpan a face gets fewer triangles, with the square of
    // the part's size, so that call stays short.
    const double shrink = size > kFaceBudgetSpan ? std::pow(kFaceBudgetSpan / size, 2.0) : 1.0;
    const double faceBudget = std::min(budget, faceBudgetMost) * shrink;
    for (int round = 0; round < 8; ++round) {
        if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) return false;
        double largest = 0.0;
        const double total = EstimateTriangles(shape, fineness, largest);
        const double over = std::max(total / budget, largest / faceBudget);
        if (!(over > 1.0)) return true;
        // Triangles go as one over the deflection, or over the turn squared,
        // on doubly curved faces and more slowly elsewhere: another round
        // where one is not enough. Each round aims a little under the
        // budget: aimed at the budget itself, a part whose estimate scales
        // exactly with the chords stays a rounding error over it round
        // after round, and is refused its mesh.
        const double coarser = over / kBudgetAim;
        fineness.deflection *= coarser;
        fineness.interiorDeflection *= coarser;
        fineness.angle = std::min(fineness.angle * std::sqrt(coarser), kCoarsestTurn);
        fineness.interiorAngle =
            std::min(fineness.interiorAngle * std::sqrt(coarser), kCoarsestTurn);
        if (fineness.deflection > coarsest) return false;
    }
    return false;
}
