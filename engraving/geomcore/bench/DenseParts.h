// Parts whose set-up is heavy for their few kilobytes of STEP: a free-form
// slab of many knot spans and a curved shell drilled with many holes. One
// definition for the budget probe and the estimate's tests, so a recorded
// peak and the part it was measured on stay the same part.
#pragma once

#include <BRepBuilderAPI_MakeFace.hxx>
#include <BRepBuilderAPI_MakeEdge.hxx>
#include <BRepBuilderAPI_MakeWire.hxx>
#include <BRepLib.hxx>
#include <BRepPrimAPI_MakePrism.hxx>
#include <Geom2d_Ellipse.hxx>
#include <Geom2d_Line.hxx>
#include <Geom_BSplineSurface.hxx>
#include <Geom_CylindricalSurface.hxx>
#include <TColStd_Array1OfInteger.hxx>
#include <TColStd_Array1OfReal.hxx>
#include <TColgp_Array2OfPnt.hxx>
#include <TopoDS_Face.hxx>
#include <TopoDS_Shape.hxx>
#include <gp.hxx>
#include <gp_Ax2d.hxx>
#include <gp_Ax3.hxx>
#include <gp_Dir2d.hxx>
#include <gp_Pnt2d.hxx>
#include <gp_Vec2d.hxx>
#include <gp_Vec.hxx>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace benchshapes {

// knots:SIZE:SPANS: a slab `size` mm across and a tenth of it thick whose
// top and bottom are one cubic B-spline face of SPANS x SPANS knot spans,
// its top waved with a ripple per few spans.
inline TopoDS_Shape KnottedSlab(double size, int spans) {
    const int degree = 3;
    spans = std::max(1, spans);
    const int n = spans + degree;
    TColgp_Array2OfPnt poles(1, n, 1, n);
    for (int i = 1; i <= n; ++i)
        for (int j = 1; j <= n; ++j) {
            const double u = (i - 1.0) / (n - 1.0), v = (j - 1.0) / (n - 1.0);
            const double wave =
                std::sin(6.0 * u) * std::cos(5.0 * v) + 0.2 * std::sin(0.7 * i) * std::cos(0.9 * j);
            poles.SetValue(i, j, gp_Pnt(size * u, size * v, size * 0.05 * wave));
        }
    TColStd_Array1OfReal knots(1, spans + 1);
    TColStd_Array1OfInteger mults(1, spans + 1);
    for (int k = 1; k <= spans + 1; ++k) {
        knots.SetValue(k, (k - 1.0) / spans);
        mults.SetValue(k, k == 1 || k == spans + 1 ? degree + 1 : 1);
    }
    Handle(Geom_BSplineSurface) surface =
        new Geom_BSplineSurface(poles, knots, knots, mults, mults, degree, degree);
    const TopoDS_Face face = BRepBuilderAPI_MakeFace(surface, 1e-6);
    return BRepPrimAPI_MakePrism(face, gp_Vec(0, 0, -size * 0.1)).Shape();
}

// shell:N[:RADIUS]: an arch of a cylinder lying along X, RADIUS mm (100),
// between 50 and 130 degrees around it, drilled with N round holes 6 mm
// across in a grid of columns along X and rows around the arch, swept 3 mm
// down: two holed cylindrical faces, their rims' walls and one wall per
// hole (made whole, without a Boolean of hundreds of tools).
inline TopoDS_Shape HoledShell(int holes, double radius) {
    holes = std::max(1, holes);
    const double pitch = 15.0, hole = 3.0, a0 = 50.0 * std::numbers::pi / 180.0,
                 a1 = 130.0 * std::numbers::pi / 180.0;
    const double arc = (a1 - a0) * radius;
    const int rows = std::max(1, static_cast<int>(std::floor(arc / pitch)) - 1);
    const int columns = (holes + rows - 1) / rows;
    const double length = (columns + 1) * pitch;
    // The surface's U runs around the axis, V along it (gp_Ax3 with X as
    // its main direction, Y as its X direction).
    Handle(Geom_CylindricalSurface) surface =
        new Geom_CylindricalSurface(gp_Ax3(gp_Pnt(0, 0, 0), gp::DX(), gp::DY()), radius);
    const gp_Pnt2d c00(a0, 0.0), c10(a1, 0.0), c11(a1, length), c01(a0, length);
    BRepBuilderAPI_MakeWire outer;
    const gp_Pnt2d corners[5] = {c00, c10, c11, c01, c00};
    for (int k = 0; k < 4; ++k) {
        Handle(Geom2d_Line) line =
            new Geom2d_Line(corners[k], gp_Dir2d(gp_Vec2d(corners[k], corners[k + 1])));
        outer.Add(BRepBuilderAPI_MakeEdge(line, surface, 0.0, corners[k].Distance(corners[k + 1]))
                      .Edge());
    }
    BRepBuilderAPI_MakeFace face(surface, outer.Wire());
    for (int k = 0; k < holes; ++k) {
        const int c = k % columns, r = k / columns;
        const double u = a0 + (a1 - a0) * (r + 1.0) / (rows + 1.0), v = pitch * (c + 1);
        // A circle in the surface's (angle, length) plane, the angle scaled
        // so the hole is round on the surface; clockwise, a hole.
        Handle(Geom2d_Ellipse) rim = new Geom2d_Ellipse(gp_Ax2d(gp_Pnt2d(u, v), gp_Dir2d(0.0, 1.0)),
                                                        hole, hole / radius, Standard_False);
        face.Add(BRepBuilderAPI_MakeWire(BRepBuilderAPI_MakeEdge(rim, surface).Edge()).Wire());
    }
    if (!face.IsDone()) return {};
    TopoDS_Shape made = face.Face();
    BRepLib::BuildCurves3d(made);
    return BRepPrimAPI_MakePrism(made, gp_Vec(0, 0, -3.0)).Shape();
}

}  // namespace benchshapes
