#pragma once
// Outer bounds of surfaces that cost microseconds: the poles of a B-spline
// or Bezier surface, a ball around a sphere or a torus. Every point the
// surface takes, at any parameter, lies inside, so a face whose bound lies
// strictly inside a region already found cannot reach beyond it.
#if defined(wxVERSION_NUMBER) && defined(ORVO_CORE_BUILD)
#error "engraving/geomcore is a core library: no wx here"
#endif

#include <Geom_Surface.hxx>
#include <gp_Pnt.hxx>
#include <gp_Trsf.hxx>

#include <limits>

// Axis-aligned extent, world coordinates: lo and hi per axis X, Y, Z.
struct SurfaceExtent {
    double lo[3] = {std::numeric_limits<double>::infinity(),
                    std::numeric_limits<double>::infinity(),
                    std::numeric_limits<double>::infinity()};
    double hi[3] = {-std::numeric_limits<double>::infinity(),
                    -std::numeric_limits<double>::infinity(),
                    -std::numeric_limits<double>::infinity()};

    void Add(const gp_Pnt& p);
    void AddBall(const gp_Pnt& centre, double radius);
    void Grow(double d);
    bool Finite() const;
};

// Widens `out` by an outer bound of the whole surface (placed by t); false,
// with `out` untouched, for kinds without one here.
bool SurfaceOuterBound(Handle(Geom_Surface) surface, const gp_Trsf& t, SurfaceExtent& out);
