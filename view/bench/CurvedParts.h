// Parts of one curved face type each, 500 mm across at scale 1, for the
// display mesh's bench and tests: one definition, so a recorded peak and the
// part it was measured on stay the same part.
#pragma once

#include <BRepBuilderAPI_MakeEdge.hxx>
#include <BRepBuilderAPI_MakeFace.hxx>
#include <BRepBuilderAPI_MakeWire.hxx>
#include <BRepBuilderAPI_Transform.hxx>
#include <BRepPrimAPI_MakeBox.hxx>
#include <BRepPrimAPI_MakeCone.hxx>
#include <BRepPrimAPI_MakeCylinder.hxx>
#include <BRepPrimAPI_MakePrism.hxx>
#include <BRepPrimAPI_MakeRevol.hxx>
#include <BRepPrimAPI_MakeSphere.hxx>
#include <BRepPrimAPI_MakeTorus.hxx>
#include <GC_MakeArcOfCircle.hxx>
#include <Geom_BSplineCurve.hxx>
#include <Geom_BSplineSurface.hxx>
#include <Geom_BezierSurface.hxx>
#include <Geom_Circle.hxx>
#include <Geom_OffsetSurface.hxx>
#include <Geom_SurfaceOfRevolution.hxx>
#include <TColStd_Array1OfInteger.hxx>
#include <TColStd_Array1OfReal.hxx>
#include <TColgp_Array1OfPnt.hxx>
#include <TColgp_Array2OfPnt.hxx>
#include <TopoDS_Shape.hxx>
#include <gp_Ax2.hxx>
#include <gp_Trsf.hxx>
#include <gp_Vec.hxx>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

namespace curvedparts {

// A waved square patch 500 mm across: a B-spline of `degree` with `spans`
// knot spans a side.
inline Handle(Geom_BSplineSurface) WavedPatch(int degree, int spans) {
    const int n = spans + degree;
    TColgp_Array2OfPnt poles(1, n, 1, n);
    for (int i = 1; i <= n; ++i)
        for (int j = 1; j <= n; ++j) {
            const double u = (i - 1.0) / (n - 1.0), v = (j - 1.0) / (n - 1.0);
            poles.SetValue(i, j,
                           gp_Pnt(500.0 * u, 500.0 * v,
                                  40.0 * std::sin(6.0 * u) * std::cos(5.0 * v) +
                                      8.0 * std::sin(0.7 * i) * std::cos(0.9 * j)));
        }
    TColStd_Array1OfReal knots(1, spans + 1);
    TColStd_Array1OfInteger mults(1, spans + 1);
    for (int k = 1; k <= spans + 1; ++k) {
        knots.SetValue(k, (k - 1.0) / spans);
        mults.SetValue(k, k == 1 || k == spans + 1 ? degree + 1 : 1);
    }
    return new Geom_BSplineSurface(poles, knots, knots, mults, mults, degree, degree);
}

// A profile in the XZ plane from x = 100 to 250 mm: a cubic B-spline.
inline Handle(Geom_BSplineCurve) WavedProfile() {
    TColgp_Array1OfPnt poles(1, 8);
    for (int i = 1; i <= 8; ++i) {
        const double t = (i - 1.0) / 7.0;
        poles.SetValue(i, gp_Pnt(100.0 + 150.0 * t, 0.0, 200.0 * t + 30.0 * std::sin(9.0 * t)));
    }
    TColStd_Array1OfReal knots(1, 6);
    TColStd_Array1OfInteger mults(1, 6);
    for (int k = 1; k <= 6; ++k) {
        knots.SetValue(k, (k - 1.0) / 5.0);
        mults.SetValue(k, k == 1 || k == 6 ? 4 : 1);
    }
    return new Geom_BSplineCurve(poles, knots, mults, 3);
}

// A closed plane face under the profile (down to z = 0 and in to x = 100).
inline TopoDS_Face ProfileFace(const Handle(Geom_Curve) & profile) {
    const gp_Pnt a = profile->Value(profile->FirstParameter());
    const gp_Pnt b = profile->Value(profile->LastParameter());
    const gp_Pnt foot(b.X(), 0.0, a.Z());
    BRepBuilderAPI_MakeWire wire;
    wire.Add(BRepBuilderAPI_MakeEdge(profile));
    wire.Add(BRepBuilderAPI_MakeEdge(b, foot));
    wire.Add(BRepBuilderAPI_MakeEdge(foot, a));
    return BRepBuilderAPI_MakeFace(wire.Wire(), Standard_True);
}

inline TopoDS_Shape Unscaled(const std::string& kind) {
    const double pi = std::numbers::pi;
    if (kind == "bspline3") {
        // A cubic patch of 12 x 12 spans swept 50 mm down into a slab.
        const TopoDS_Face top = BRepBuilderAPI_MakeFace(WavedPatch(3, 12), 1e-6);
        return BRepPrimAPI_MakePrism(top, gp_Vec(0, 0, -50)).Shape();
    }
    if (kind == "bspline9" || kind == "bspline25") {
        const int degree = kind == "bspline9" ? 9 : 25;
        const TopoDS_Face top =
            BRepBuilderAPI_MakeFace(WavedPatch(degree, degree == 9 ? 4 : 1), 1e-6);
        return BRepPrimAPI_MakePrism(top, gp_Vec(0, 0, -50)).Shape();
    }
    if (kind == "bezier") {
        TColgp_Array2OfPnt poles(1, 7, 1, 7);
        for (int i = 1; i <= 7; ++i)
            for (int j = 1; j <= 7; ++j)
                poles.SetValue(i, j,
                               gp_Pnt(500.0 * (i - 1) / 6.0, 500.0 * (j - 1) / 6.0,
                                      60.0 * std::sin(1.3 * i) * std::cos(1.1 * j)));
        const TopoDS_Face top = BRepBuilderAPI_MakeFace(new Geom_BezierSurface(poles), 1e-6);
        return BRepPrimAPI_MakePrism(top, gp_Vec(0, 0, -50)).Shape();
    }
    if (kind == "offset") {
        // The cubic patch moved 20 mm along its normal: one face.
        return BRepBuilderAPI_MakeFace(new Geom_OffsetSurface(WavedPatch(3, 6), 20.0), 1e-6)
            .Shape();
    }
    if (kind == "revolved") {
        // The B-spline profile turned about Z, a ring 500 mm across.
        return BRepPrimAPI_MakeRevol(ProfileFace(WavedProfile()), gp::OZ()).Shape();
    }
    if (kind == "revolvedarc") {
        // A circle arc centred off the axis turned three quarters about Z:
        // a torus-like ring the kernel keeps as a surface of revolution.
        Handle(Geom_Circle) circle =
            new Geom_Circle(gp_Ax2(gp_Pnt(175.0, 0.0, 0.0), gp_Dir(0, -1, 0)), 75.0);
        Handle(Geom_SurfaceOfRevolution) surface = new Geom_SurfaceOfRevolution(circle, gp::OZ());
        return BRepBuilderAPI_MakeFace(surface, 0.0, 1.5 * pi, 0.0, 2.0 * pi, 1e-6).Shape();
    }
    if (kind == "extrusion") {
        // The B-spline profile laid in XY, closed and swept 200 mm up.
        gp_Trsf lay;
        lay.SetRotation(gp::OX(), pi / 2);
        const TopoDS_Shape flat =
            BRepBuilderAPI_Transform(ProfileFace(WavedProfile()), lay, Standard_True).Shape();
        return BRepPrimAPI_MakePrism(flat, gp_Vec(0, 0, 200)).Shape();
    }
    if (kind == "cone") return BRepPrimAPI_MakeCone(250.0, 60.0, 400.0).Shape();
    if (kind == "spherecap") return BRepPrimAPI_MakeSphere(250.0, pi / 6, pi / 2).Shape();
    if (kind == "cylinder") return BRepPrimAPI_MakeCylinder(250.0, 300.0, pi / 2).Shape();
    if (kind == "torus") return BRepPrimAPI_MakeTorus(187.5, 62.5).Shape();
    if (kind == "box") return BRepPrimAPI_MakeBox(500.0, 500.0, 500.0).Shape();
    return TopoDS_Shape();
}

// Every kind Part() makes.
inline std::vector<std::string> Kinds() {
    return {"bspline3",  "bspline9", "bspline25", "bezier",   "offset", "revolved", "revolvedarc",
            "extrusion", "cone",     "spherecap", "cylinder", "torus",  "box"};
}

// The part of `kind` grown `scale` times about the origin (500 mm across at
// scale 1); a null shape for an unknown kind.
inline TopoDS_Shape Part(const std::string& kind, double scale) {
    const TopoDS_Shape part = Unscaled(kind);
    if (part.IsNull() || scale == 1.0) return part;
    gp_Trsf grow;
    grow.SetScale(gp::Origin(), scale);
    return BRepBuilderAPI_Transform(part, grow, Standard_True).Shape();
}

}  // namespace curvedparts
