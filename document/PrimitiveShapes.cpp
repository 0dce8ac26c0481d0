/*
 * Builds the primitive shapes from plain numbers and holds the rules those numbers must meet. The
 * Make functions do not call the Check functions, so a caller runs the matching check first and
 * builds only when it returns 0. Construction runs inside Guarded, which turns exceptions into a
 * fault, and a finished shape passes through Built, which refuses null or invalid results. Solids
 * of revolution with a height are centred on the origin through BaseAxis, and the open surfaces
 * among the cylinder and sphere shapes come from ShellFromCurvedFaces, which strips the flat faces
 * from a solid.
 */
#include "document/PrimitiveShapes.h"

#include <BRepBuilderAPI_GTransform.hxx>
#include <BRepBuilderAPI_MakeEdge.hxx>
#include <BRepBuilderAPI_MakeFace.hxx>
#include <BRepBuilderAPI_MakePolygon.hxx>
#include <BRepBuilderAPI_MakeWire.hxx>
#include <BRepPrimAPI_MakeBox.hxx>
#include <BRepPrimAPI_MakeCone.hxx>
#include <BRepPrimAPI_MakeCylinder.hxx>
#include <BRepPrimAPI_MakeRevol.hxx>
#include <BRepPrimAPI_MakeSphere.hxx>
#include <BRepPrimAPI_MakeTorus.hxx>
#include <BRepCheck_Analyzer.hxx>
#include <BRep_Builder.hxx>
#include <BRep_Tool.hxx>
#include <GeomAPI_PointsToBSpline.hxx>
#include <Geom_BSplineCurve.hxx>
#include <Geom_Plane.hxx>
#include <Standard_ErrorHandler.hxx>
#include <Standard_Failure.hxx>
#include <TColgp_Array1OfPnt.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Face.hxx>
#include <TopoDS_Shell.hxx>
#include <gp_Ax1.hxx>
#include <gp_Ax2.hxx>
#include <gp_Circ.hxx>
#include <gp_GTrsf.hxx>
#include <gp_Pnt.hxx>

#include <cmath>
#include <new>
#include <vector>

#include "platform/Number.h"

const SceneColour PartColorPalette[kPartPaletteSize] = {
    {0.78f, 0.78f, 0.82f}, {0.9f, 0.5f, 0.2f}, {0.2f, 0.7f, 0.9f},
    {0.3f, 0.85f, 0.4f},   {0.7f, 0.3f, 0.9f}, {0.9f, 0.85f, 0.2f},
    {0.9f, 0.4f, 0.6f},    {0.4f, 0.7f, 1.0f}, {0.95f, 0.75f, 0.1f},
};

SceneColour PartPaletteColour(int index) {
    int i = index % kPartPaletteSize;
    // In C++ the remainder takes the sign of the dividend: index -1 gives -1, which becomes the
    // last entry instead of reading before the array.
    if (i < 0) i += kPartPaletteSize;
    return PartColorPalette[i];
}

double PrimitiveDegToRad(double deg) {
    return deg * M_PI / 180.0;
}

namespace {

constexpr double kConfusion = 1e-7;  // mm; OCCT's Precision::Confusion

// The axis of every solid of revolution: +Z through (0, 0, -h/2).
gp_Ax2 BaseAxis(double h) {
    // Starting half the height below the origin centres the solid: h = 10 spans z from -5 to 5.
    return gp_Ax2(gp_Pnt(0.0, 0.0, -h / 2.0), gp::DZ());
}

// OCCT builds some degenerate inputs (a zero radius, a zero angle, NaN)
// without complaint; such a shape is refused here rather than put in a scene
// where meshing and slicing would trip over it later.
PrimitiveBuild Built(const TopoDS_Shape& shape) {
    PrimitiveBuild out;
    // A null shape is how the builders report that OCCT did not finish, so it becomes NotDone
    // here, and the analyzer is only run on a real shape.
    if (shape.IsNull() || !BRepCheck_Analyzer(shape).IsValid()) {
        out.fault = PrimitiveFault::NotDone;
        return out;
    }
    out.shape = shape;
    return out;
}

PrimitiveBuild Failed(PrimitiveFault fault, std::string text = {}) {
    PrimitiveBuild out;
    out.fault = fault;
    out.failureText = std::move(text);
    return out;
}

// Runs one construction with OCCT's signal handler armed; exceptions become
// a failed result.
template <class Fn>
PrimitiveBuild Guarded(Fn&& build) {
    try {
        // Has to stand inside the try block: where signal handling is compiled in, it lets a
        // signal raised in the kernel arrive as a Standard_Failure.
        OCC_CATCH_SIGNALS
        return build();
    } catch (const Standard_Failure& e) {
        const char* msg = e.GetMessageString();
        // The message pointer may be null, and building a std::string from a null pointer is
        // undefined.
        return Failed(PrimitiveFault::Kernel, msg ? msg : "");
    } catch (const std::bad_alloc&) {
        return Failed(PrimitiveFault::Unknown);
    } catch (...) {
        return Failed(PrimitiveFault::Unknown);
    }
}

// Finite and within the scene's length limit: a larger shape would keep the
// kernel and the view meshing for minutes.
bool Sane(std::initializer_list<double> values) {
    // Angles in degrees are passed through here too, which keeps NaN and infinity out of them.
    // Sign and range are tested by the callers.
    for (double v : values)
        if (!plat::WithinSceneLimit(v)) return false;
    return true;
}

// The sphere zone without its caps; throws on OCCT failures.
TopoDS_Shape SphereZoneUnguarded(double R, double lat1Deg, double lat2Deg) {
    // MakeSphere closes the zone with flat discs where it is cut by a latitude, and stripping the
    // planar faces leaves only the spherical part. Call it inside Guarded, since nothing is caught
    // here.
    BRepPrimAPI_MakeSphere mk(R, PrimitiveDegToRad(lat1Deg), PrimitiveDegToRad(lat2Deg));
    mk.Build();
    if (!mk.IsDone()) return TopoDS_Shape();
    return ShellFromCurvedFaces(mk.Shape());
}

}  // namespace

// The result type depends on how many curved faces are found: none gives the input back unchanged,
// one gives that bare face, and several give a shell. Callers must not assume a shell or a solid.
TopoDS_Shape ShellFromCurvedFaces(const TopoDS_Shape& shape) {
    if (shape.IsNull()) return shape;
    std::vector<TopoDS_Face> curved;
    for (TopExp_Explorer ex(shape, TopAbs_FACE); ex.More(); ex.Next()) {
        const TopoDS_Face& face = TopoDS::Face(ex.Current());
        Handle(Geom_Surface) surf = BRep_Tool::Surface(face);
        if (surf.IsNull()) continue;  // a mesh face
        // Compares the exact surface type, so only a face lying directly on a Geom_Plane is
        // dropped; a flat face stored as another surface type is kept.
        if (surf->DynamicType() == STANDARD_TYPE(Geom_Plane)) continue;
        curved.push_back(face);
    }
    if (curved.empty()) return shape;
    if (curved.size() == 1) return curved.front();
    BRep_Builder bb;
    TopoDS_Shell shell;
    bb.MakeShell(shell);
    // The faces are only gathered, not sewn; they stay joined through the edges they already share
    // in the source shape.
    for (const TopoDS_Face& f : curved) bb.Add(shell, f);
    return shell;
}

PrimitiveBuild MakeBoxPrimitive(double x, double y, double z) {
    return Guarded([&] {
        // The corner is set back by half of each size, so a box of 10 x 20 x 30 runs from (-5,
        // -10, -15) to (5, 10, 15).
        BRepPrimAPI_MakeBox mk(gp_Pnt(-x / 2.0, -y / 2.0, -z / 2.0), x, y, z);
        // IsDone only turns true once Build has run, so the explicit call is needed before the
        // test below; the other BRepPrimAPI builders follow the same order.
        mk.Build();
        return Built(mk.IsDone() ? mk.Shape() : TopoDS_Shape());
    });
}

PrimitiveBuild MakeCylinderPrimitive(double r, double h) {
    return Guarded([&] {
        BRepPrimAPI_MakeCylinder mk(BaseAxis(h), r, h);
        mk.Build();
        return Built(mk.IsDone() ? mk.Shape() : TopoDS_Shape());
    });
}

PrimitiveBuild MakeSpherePrimitive(double r) {
    return Guarded([&] {
        BRepPrimAPI_MakeSphere mk(r);
        mk.Build();
        return Built(mk.IsDone() ? mk.Shape() : TopoDS_Shape());
    });
}

bool ConeIsCylinder(double r1, double r2) {
    return std::fabs(r1 - r2) < kConfusion;
}

PrimitiveBuild MakeConePrimitive(double r1, double r2, double h) {
    if (ConeIsCylinder(r1, r2)) return MakeCylinderPrimitive(r1, h);
    return Guarded([&] {
        // r1 is the radius at the bottom, z = -h/2, and r2 the one at the top, z = h/2.
        BRepPrimAPI_MakeCone mk(BaseAxis(h), r1, r2, h);
        mk.Build();
        return Built(mk.IsDone() ? mk.Shape() : TopoDS_Shape());
    });
}

PrimitiveBuild MakeCirclePrimitive(double r) {
    return Guarded([&] {
        gp_Circ circ(gp_Ax2(gp::Origin(), gp::DZ()), r);
        BRepBuilderAPI_MakeEdge edge(circ);
        // Each stage is tested before its result is used, because asking an unfinished builder for
        // its edge or wire throws. A failure here is thus reported as NotDone rather than as a
        // kernel exception.
        if (!edge.IsDone()) return Built(TopoDS_Shape());
        BRepBuilderAPI_MakeWire wire(edge.Edge());
        if (!wire.IsDone()) return Built(TopoDS_Shape());
        BRepBuilderAPI_MakeFace face(wire.Wire(), Standard_True);
        return Built(face.IsDone() ? face.Shape() : TopoDS_Shape());
    });
}

PrimitiveBuild MakeRectanglePrimitive(double w, double h) {
    return Guarded([&] {
        // Four corners around the origin in the plane z = 0; the last argument closes the polygon
        // back to the first corner.
        BRepBuilderAPI_MakePolygon poly(
            gp_Pnt(-w / 2.0, -h / 2.0, 0.0), gp_Pnt(w / 2.0, -h / 2.0, 0.0),
            gp_Pnt(w / 2.0, h / 2.0, 0.0), gp_Pnt(-w / 2.0, h / 2.0, 0.0), Standard_True);
        if (!poly.IsDone()) return Built(TopoDS_Shape());
        BRepBuilderAPI_MakeFace face(poly.Wire(), Standard_True);
        return Built(face.IsDone() ? face.Shape() : TopoDS_Shape());
    });
}

PrimitiveBuild MakeSphereZonePrimitive(double R, double lat1Deg, double lat2Deg) {
    return Guarded([&] { return Built(SphereZoneUnguarded(R, lat1Deg, lat2Deg)); });
}

PrimitiveBuild MakeCylSectorPrimitive(double R, double H, double angDeg) {
    return Guarded([&] {
        BRepPrimAPI_MakeCylinder mk(BaseAxis(H), R, H, PrimitiveDegToRad(angDeg));
        mk.Build();
        // Stripping the planar faces removes the top and bottom and also the two radial sides of a
        // partial sector, leaving just the curved wall.
        return Built(mk.IsDone() ? ShellFromCurvedFaces(mk.Shape()) : TopoDS_Shape());
    });
}

PrimitiveBuild MakeTorusPrimitive(double R1, double R2) {
    return Guarded([&] {
        BRepPrimAPI_MakeTorus mk(R1, R2);
        mk.Build();
        // A full torus has no planar faces to strip, so the effect is to return its toroidal
        // surface without the enclosing solid.
        return Built(mk.IsDone() ? ShellFromCurvedFaces(mk.Shape()) : TopoDS_Shape());
    });
}

PrimitiveBuild MakeTorusSectorPrimitive(double R1, double R2, double angDeg) {
    return Guarded([&] {
        BRepPrimAPI_MakeTorus mk(R1, R2, PrimitiveDegToRad(angDeg));
        mk.Build();
        // The shape is not stripped here: the flat end faces of the sector stay, so the result
        // remains a closed solid.
        return Built(mk.IsDone() ? mk.Shape() : TopoDS_Shape());
    });
}

PrimitiveBuild MakeEllipsoidCapPrimitive(double Ra, double Rc, double lat1Deg, double lat2Deg) {
    // The zone and the affinity fail with different messages, so each is
    // guarded on its own.
    PrimitiveBuild zone = MakeSphereZonePrimitive(Ra, lat1Deg, lat2Deg);
    // The zone's own fault is replaced so that the caller can tell which stage failed, while the
    // kernel's text is passed on.
    if (!zone.Ok()) return Failed(PrimitiveFault::ZoneFailed, zone.failureText);
    PrimitiveBuild cap = Guarded([&] {
        gp_GTrsf affinity;  // identity, no translation
        // Only z is scaled, which a gp_Trsf cannot express. With Ra = 10 and Rc = 5 the factor is
        // 0.5: the pole moves from z = 10 to z = 5 and radii stay as they were. The latitudes
        // therefore refer to the sphere before flattening, so 30 degrees ends at z = 2.5, not 5.
        affinity.SetValue(3, 3, Rc / Ra);
        BRepBuilderAPI_GTransform mk(zone.shape, affinity, Standard_True);
        return Built(mk.IsDone() ? mk.Shape() : TopoDS_Shape());
    });
    if (!cap.Ok()) return Failed(PrimitiveFault::AffinityNotDone, cap.failureText);
    return cap;
}

PrimitiveBuild MakeParaboloidPrimitive(double R, double H) {
    return Guarded([&] {
        constexpr int kPoints = 32;
        TColgp_Array1OfPnt pts(1, kPoints);
        for (int i = 0; i < kPoints; ++i) {
            const double t = double(i) / double(kPoints - 1);
            // The array counts from 1. The profile runs from the apex on the axis to the rim: with
            // R = 10 and H = 20, t = 0 gives (0, 0, -10) and t = 1 gives (10, 0, 10).
            pts.SetValue(i + 1, gp_Pnt(R * t, 0.0, H * t * t - H / 2.0));
        }
        // Fits a curve of degree 3 to 8 with C2 continuity to the points within 0.001, so the
        // surface approximates the paraboloid rather than being exact.
        GeomAPI_PointsToBSpline fit(pts, 3, 8, GeomAbs_C2, 0.001);
        if (!fit.IsDone()) return Failed(PrimitiveFault::FitNotDone);
        BRepBuilderAPI_MakeEdge edge(fit.Curve());
        if (!edge.IsDone()) return Failed(PrimitiveFault::FitNotDone);
        // Revolving an edge rather than a face gives an open bowl with no lid at the rim.
        BRepPrimAPI_MakeRevol revol(edge.Edge(), gp_Ax1(gp::Origin(), gp::DZ()), Standard_False);
        revol.Build();
        // Tested apart from Built so that a failed revolution keeps its own fault; Built would
        // report a null shape as plain NotDone.
        if (!revol.IsDone() || revol.Shape().IsNull())
            return Failed(PrimitiveFault::RevolveNotDone);
        return Built(revol.Shape());
    });
}

// --- Parameter rules ---------------------------------------------------------

uint32_t CheckBoxParams(double x, double y, double z) {
    // Like the other checks, returns 0 for usable values and otherwise the number of the message
    // to show.
    return Sane({x, y, z}) && x > 0 && y > 0 && z > 0 ? 0 : 45297;
}

uint32_t CheckCylinderParams(double r, double h) {
    return Sane({r, h}) && r > 0 && h > 0 ? 0 : 45297;
}

uint32_t CheckSphereParams(double r) {
    return Sane({r}) && r > 0 ? 0 : 45304;
}

uint32_t CheckConeParams(double r1, double r2, double h) {
    // Either radius may be zero, giving a pointed cone, but not both: 5 and 0 pass, while 0 and 0
    // fail the test on the sum.
    return Sane({r1, r2, h}) && r1 >= 0 && r2 >= 0 && h > 0 && r1 + r2 >= kConfusion ? 0 : 45313;
}

uint32_t CheckCircleParams(double r) {
    return CheckSphereParams(r);
}

uint32_t CheckRectangleParams(double w, double h) {
    return Sane({w, h}) && w > 0 && h > 0 ? 0 : 45297;
}

namespace {
// Latitudes in degrees: 0 when lat1 < lat2 within -90..90, else the message.
uint32_t CheckLatitudes(double lat1Deg, double lat2Deg) {
    // Written as a negation so that NaN, which fails every comparison, is refused along with equal
    // or reversed latitudes.
    if (!(lat1Deg < lat2Deg)) return 45359;
    // Since lat1 is below lat2 by now, testing the lower bound on lat1 and the upper bound on lat2
    // covers both values. The bounds are inclusive, so -90 to 90 passes as a whole sphere.
    if (!Sane({lat1Deg, lat2Deg}) || PrimitiveDegToRad(lat1Deg) < -M_PI / 2.0 ||
        PrimitiveDegToRad(lat2Deg) > M_PI / 2.0)
        return 45360;
    return 0;
}
}  // namespace

uint32_t CheckSphereZoneParams(double R, double lat1Deg, double lat2Deg) {
    // The radius is judged first, so its message wins when the latitudes are wrong too.
    if (!(Sane({R}) && R > 0)) return 45304;
    return CheckLatitudes(lat1Deg, lat2Deg);
}

uint32_t CheckCylSectorParams(double R, double H, double angDeg) {
    // An angle of 360 is allowed and gives the full wall; zero is not.
    return Sane({R, H, angDeg}) && R > 0 && H > 0 && angDeg > 0 && angDeg <= 360 ? 0 : 45364;
}

uint32_t CheckTorusParams(double R1, double R2) {
    // R1 is the distance from the axis to the tube's centre and R2 the tube's radius. R1 must be
    // strictly larger, otherwise the tube would touch or cross the axis: 10 and 10 is refused, 10
    // and 9 passes.
    return Sane({R1, R2}) && R1 > 0 && R2 > 0 && R1 > R2 ? 0 : 45369;
}

uint32_t CheckTorusSectorParams(double R1, double R2, double angDeg) {
    return Sane({R1, R2, angDeg}) && R1 > 0 && R2 > 0 && R1 > R2 && angDeg > 0 && angDeg <= 360
               ? 0
               : 45372;
}

uint32_t CheckEllipsoidCapParams(double Ra, double Rc, double lat1, double lat2) {
    // No order is required between Ra and Rc, so both flattened and stretched caps are accepted.
    if (!(Sane({Ra, Rc}) && Ra > 0 && Rc > 0)) return 45376;
    return CheckLatitudes(lat1, lat2);
}

uint32_t CheckParaboloidParams(double R, double H) {
    // H must be positive because a height of zero would put every profile point at z = 0 and
    // revolve into a flat disc.
    return Sane({R, H}) && R > 0 && H > 0 ? 0 : 45381;
}
