/*
 * Builds an axis-aligned box that contains a whole surface without evaluating a point on it.
 * SurfaceOuterBound peels trims and offsets down to a basis surface, gathers that surface's poles
 * or one enclosing ball in a local extent, widens it by the offsets met, and only then merges it
 * into the caller's. Because it merges, one extent can collect several surfaces.
 */
#include "engraving/geomcore/SurfaceBound.h"

#include <Geom_BSplineSurface.hxx>
#include <Geom_BezierSurface.hxx>
#include <Geom_OffsetSurface.hxx>
#include <Geom_RectangularTrimmedSurface.hxx>
#include <Geom_SphericalSurface.hxx>
#include <Geom_ToroidalSurface.hxx>

#include <algorithm>
#include <cmath>

// An extent starts with lo at plus infinity and hi at minus infinity, so the first point sets
// both. gp_Pnt counts its coordinates from 1, hence a + 1.
void SurfaceExtent::Add(const gp_Pnt& p) {
    for (int a = 0; a < 3; ++a) {
        lo[a] = std::min(lo[a], p.Coord(a + 1));
        hi[a] = std::max(hi[a], p.Coord(a + 1));
    }
}

void SurfaceExtent::AddBall(const gp_Pnt& centre, double radius) {
    for (int a = 0; a < 3; ++a) {
        lo[a] = std::min(lo[a], centre.Coord(a + 1) - radius);
        hi[a] = std::max(hi[a], centre.Coord(a + 1) + radius);
    }
}

void SurfaceExtent::Grow(double d) {
    for (int a = 0; a < 3; ++a) {
        lo[a] -= d;
        hi[a] += d;
    }
}

// An extent that has taken in nothing still holds its infinities and gives false.
bool SurfaceExtent::Finite() const {
    for (int a = 0; a < 3; ++a)
        if (!std::isfinite(lo[a]) || !std::isfinite(hi[a])) return false;
    return true;
}

bool SurfaceOuterBound(Handle(Geom_Surface) surface, const gp_Trsf& t, SurfaceExtent& out) {
    double offset = 0.0;
    for (;;) {
        if (Handle(Geom_RectangularTrimmedSurface) trimmed =
                Handle(Geom_RectangularTrimmedSurface)::DownCast(surface)) {
            // Dropping the trim can only enlarge the bound, so it remains an outer one.
            surface = trimmed->BasisSurface();
        } else if (Handle(Geom_OffsetSurface) off = Handle(Geom_OffsetSurface)::DownCast(surface)) {
            // Magnitudes are summed, so offsets never cancel: nested offsets of 2 and -3 widen the
            // bound by 5.
            offset += std::abs(off->Offset());
            surface = off->BasisSurface();
        } else {
            break;
        }
    }
    const double scale = std::abs(t.ScaleFactor());
    SurfaceExtent e;
    // A B-spline or Bezier surface (rational ones have positive weights) lies
    // in the convex hull of its poles.
    if (Handle(Geom_BSplineSurface) bs = Handle(Geom_BSplineSurface)::DownCast(surface)) {
        const TColgp_Array2OfPnt& poles = bs->Poles();
        for (Standard_Integer i = poles.LowerRow(); i <= poles.UpperRow(); ++i)
            for (Standard_Integer j = poles.LowerCol(); j <= poles.UpperCol(); ++j)
                e.Add(poles(i, j).Transformed(t));
    } else if (Handle(Geom_BezierSurface) bz = Handle(Geom_BezierSurface)::DownCast(surface)) {
        const TColgp_Array2OfPnt& poles = bz->Poles();
        for (Standard_Integer i = poles.LowerRow(); i <= poles.UpperRow(); ++i)
            for (Standard_Integer j = poles.LowerCol(); j <= poles.UpperCol(); ++j)
                e.Add(poles(i, j).Transformed(t));
    } else if (Handle(Geom_SphericalSurface) sp =
                   Handle(Geom_SphericalSurface)::DownCast(surface)) {
        e.AddBall(sp->Location().Transformed(t), sp->Radius() * scale);
    } else if (Handle(Geom_ToroidalSurface) to = Handle(Geom_ToroidalSurface)::DownCast(surface)) {
        // A torus reaches at most the sum of its radii from its centre: 80 and 20 give a ball of
        // 100, generous along the axis, where the torus reaches only 20.
        e.AddBall(to->Location().Transformed(t),
                  (std::abs(to->MajorRadius()) + std::abs(to->MinorRadius())) * scale);
    } else {
        return false;
    }
    // The offsets are in the surface's own units while e is already transformed, so they need the
    // same scale.
    e.Grow(offset * scale);
    for (int a = 0; a < 3; ++a) {
        out.lo[a] = std::min(out.lo[a], e.lo[a]);
        out.hi[a] = std::max(out.hi[a], e.hi[a]);
    }
    return true;
}
