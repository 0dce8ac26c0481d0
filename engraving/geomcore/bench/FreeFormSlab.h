// The free-form slab the budget probe runs and the estimate's tests cost:
// one definition, so a recorded peak and the part it was measured on stay
// the same part. Its single-span knots and its wave serve the tests' other
// spline parts too.
#pragma once

#include <BRepBuilderAPI_MakeFace.hxx>
#include <BRepPrimAPI_MakePrism.hxx>
#include <Geom_BSplineSurface.hxx>
#include <TColStd_Array1OfInteger.hxx>
#include <TColStd_Array1OfReal.hxx>
#include <TColgp_Array2OfPnt.hxx>
#include <TopoDS_Face.hxx>
#include <TopoDS_Shape.hxx>
#include <gp_Vec.hxx>

#include <cmath>

namespace benchshapes {

// The knots of a single span over `poles` poles: 0 and 1, each taken
// `poles` times, so the spline is of degree poles - 1 and runs through its
// end poles.
struct SingleSpanKnots {
    explicit SingleSpanKnots(int poles) : knots(1, 2), mults(1, 2) {
        knots.SetValue(1, 0.0);
        knots.SetValue(2, 1.0);
        mults.SetValue(1, poles);
        mults.SetValue(2, poles);
    }
    TColStd_Array1OfReal knots;
    TColStd_Array1OfInteger mults;
};

// mm, the height of the slab's waved top over the pole at (u, v) of the
// unit square, for a slab `size` mm across.
inline double FreeFormSlabWave(double size, double u, double v) {
    return size * 0.05 * std::sin(6.0 * u) * std::cos(5.0 * v);
}

// A slab whose top and bottom are one free-form face of the given degree,
// `size` mm across and a tenth of it thick, its top waved.
inline TopoDS_Shape FreeFormSlab(double size, int degree) {
    const int n = degree + 1;
    TColgp_Array2OfPnt poles(1, n, 1, n);
    for (int i = 1; i <= n; ++i)
        for (int j = 1; j <= n; ++j) {
            const double u = (i - 1.0) / (n - 1.0), v = (j - 1.0) / (n - 1.0);
            poles.SetValue(i, j, gp_Pnt(size * u, size * v, FreeFormSlabWave(size, u, v)));
        }
    const SingleSpanKnots span(n);
    Handle(Geom_BSplineSurface) surface = new Geom_BSplineSurface(
        poles, span.knots, span.knots, span.mults, span.mults, degree, degree);
    const TopoDS_Face face = BRepBuilderAPI_MakeFace(surface, 1e-6);
    return BRepPrimAPI_MakePrism(face, gp_Vec(0, 0, -size * 0.1)).Shape();
}

}  // namespace benchshapes
