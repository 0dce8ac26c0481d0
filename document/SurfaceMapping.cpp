// Cylinder wrap and face-surface mapping. Rows of cells run in parallel;
// each thread evaluates its own copy of a surface, because evaluation
// caches state.
#include "document/SurfaceMapping.h"

#include <BRepAdaptor_Surface.hxx>
#include <BRepGProp.hxx>
#include <BRepTools.hxx>
#include <BRepTools_WireExplorer.hxx>
#include <BRep_Tool.hxx>
#include <GProp_GProps.hxx>
#include <Geom2d_Curve.hxx>
#include <Geom_Plane.hxx>
#include <Geom_Surface.hxx>
#include <Standard_Failure.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Edge.hxx>
#include <TopoDS_Wire.hxx>
#include <gp_Cylinder.hxx>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <vector>

#include "document/TextureMappingDetail.h"
#include "document/TexturePicture.h"

namespace {

constexpr double kFullTurn = 6.282185307179586;  // 2 pi less 0.001
constexpr int kLattice = 20;                     // face box from a 21 x 21 lattice
constexpr int kEdgeSamples = 32;

void Store(double out[3], const gp_XYZ& v) {
    out[0] = v.X();
    out[1] = v.Y();
    out[2] = v.Z();
}

// Fraction k / (n - 1); 0 on a one-cell axis.
double Fraction(int k, int n) {
    return n > 1 ? double(k) / double(n - 1) : 0.0;
}

// The face's outer boundary in its UV plane, each edge sampled in the
// direction it runs along the wire, so the polygon follows the boundary
// without crossing itself (a cylinder side has reversed edges).
std::vector<gp_Pnt2d> BoundaryPolygon(const TopoDS_Face& face) {
    std::vector<gp_Pnt2d> poly;
    poly.reserve(256);
    const TopoDS_Wire outer = BRepTools::OuterWire(face);
    if (outer.IsNull()) return poly;
    for (BRepTools_WireExplorer ex(outer, face); ex.More(); ex.Next()) {
        const TopoDS_Edge& edge = ex.Current();
        double first = 0, last = 0;
        const Handle(Geom2d_Curve) curve = BRep_Tool::CurveOnSurface(edge, face, first, last);
        if (curve.IsNull()) continue;
        const bool reversed = edge.Orientation() == TopAbs_REVERSED;
        // The end point of each edge is left out because the next edge starts there. A reversed
        // edge with range 0 to 10 starts at 10 and reaches 7.5 at k = 8.
        for (int k = 0; k < kEdgeSamples; ++k) {
            const double f = double(k) / kEdgeSamples;
            const double t = reversed ? last + (first - last) * f : first + (last - first) * f;
            poly.push_back(curve->Value(t));
        }
    }
    return poly;
}

// The u positions where the row v crosses the polygon's edges (the closing
// edge included), sorted: a cell at u is inside when an odd number of them
// lie beyond it.
void RowCrossings(const std::vector<gp_Pnt2d>& poly, double v, std::vector<double>& out) {
    out.clear();
    const size_t n = poly.size();
    for (size_t i = 0; i < n; ++i) {
        const gp_Pnt2d& a = poly[i];
        const gp_Pnt2d& b = poly[(i + 1) % n];
        // A point exactly on the row counts as below it, so a vertex the boundary passes through
        // is counted once. Horizontal edges never pass this test, which also keeps the division
        // from being by zero.
        if ((b.Y() > v) != (a.Y() > v))
            out.push_back((a.X() - b.X()) * (v - b.Y()) / (a.Y() - b.Y()) + b.X());
    }
    std::sort(out.begin(), out.end());
}

bool InsideByCrossings(const std::vector<double>& crossings, double u) {
    // On a square from 0 to 1, the row v = 0.5 crosses at 0 and 1: u = 0.5 has one crossing beyond
    // it and is inside, u = 1.5 has none and is outside. A crossing exactly at u is not beyond it.
    const size_t beyond =
        size_t(crossings.end() - std::upper_bound(crossings.begin(), crossings.end(), u));
    return beyond % 2 == 1;
}

}  // namespace

TopoDS_Face FindLargestCylinderFace(const TopoDS_Shape& shape, const gp_Trsf& placement,
                                    double& arcWidth, double& height, CylinderFrame* frame) {
    arcWidth = height = 0;
    TopoDS_Face best;
    if (shape.IsNull()) return best;
    try {
        // Starting below zero lets even a face of zero size become the first candidate; the strict
        // comparison further down keeps the earlier face on ties.
        double bestScore = -1;
        gp_Cylinder bestCyl;
        double bestU0 = 0, bestV0 = 0, bestV1 = 0;
        for (TopExp_Explorer ex(shape, TopAbs_FACE); ex.More(); ex.Next()) {
            const TopoDS_Face& face = TopoDS::Face(ex.Current());
            // A face that carries only a mesh has no surface for the adaptor to work on.
            if (BRep_Tool::Surface(face).IsNull()) continue;
            BRepAdaptor_Surface surf(face);
            if (surf.GetType() != GeomAbs_Cylinder) continue;
            double u0, u1, v0, v1;
            BRepTools::UVBounds(face, u0, u1, v0, v1);
            const gp_Cylinder cyl = surf.Cylinder();
            // A half turn at radius 10 and height 20 gives an arc of about 31.4 and a score of
            // about 628. The score can ignore the placement, since a uniform scale multiplies all
            // scores alike.
            const double arc = cyl.Radius() * (u1 - u0), h = std::fabs(v1 - v0);
            const double score = arc * h;
            if (score > bestScore) {
                bestScore = score;
                best = face;
                bestCyl = cyl;
                arcWidth = arc;
                height = h;
                bestU0 = u0;
                bestV0 = v0;
                bestV1 = v1;
            }
        }
        if (best.IsNull()) return best;
        // A placement may scale the part uniformly.
        const double scale = std::fabs(placement.ScaleFactor());
        arcWidth *= scale;
        height *= scale;
        if (frame) {
            const gp_Ax3& ax = bestCyl.Position();
            gp_Dir axis = ax.Direction();
            gp_Dir yDir = ax.YDirection();
            // Moves the origin along the axis to the face's first V, so the wrap can count z from
            // 0: for V from 5 to 25 the origin moves by 5 and z runs from 0 to 20.
            const gp_Pnt origin = ax.Location().Translated(gp_Vec(axis) * bestV0);
            if (bestV0 > bestV1) {
                axis.Reverse();
                yDir.Reverse();
            }
            // The direction vectors stay unit length under the placement, so its scale has to be
            // put into the radius here and into the height above.
            frame->radius = bestCyl.Radius() * scale;
            frame->startAngle = bestU0;
            Store(frame->origin, origin.Transformed(placement).XYZ());
            Store(frame->axis, axis.Transformed(placement).XYZ());
            Store(frame->xDir, ax.XDirection().Transformed(placement).XYZ());
            Store(frame->yDir, yDir.Transformed(placement).XYZ());
        }
        return best;
    } catch (const Standard_Failure&) {
        // A failure midway may have left sizes of an earlier candidate in the outputs; they are
        // cleared to match the null face.
        arcWidth = height = 0;
        return TopoDS_Face();
    }
}

TopoDS_Face FindLargestFace(const TopoDS_Shape& shape) {
    TopoDS_Face best;
    if (shape.IsNull()) return best;
    try {
        double bestArea = -1;
        for (TopExp_Explorer ex(shape, TopAbs_FACE); ex.More(); ex.Next()) {
            GProp_GProps props;
            BRepGProp::SurfaceProperties(ex.Current(), props);
            // Mass is the area here. The shape is measured without its placement, which does not
            // change which face is largest under a uniform scale.
            if (props.Mass() > bestArea) {
                bestArea = props.Mass();
                best = TopoDS::Face(ex.Current());
            }
        }
    } catch (const Standard_Failure&) {
        return TopoDS_Face();
    }
    return best;
}

bool MapTextureCylindrical(DepthGrid& grid, double a, double h, TextureMappingParams& params,
                           const CylinderFrame* frame) {
    int W = 0, H = 0;
    std::vector<uint8_t> picture;
    if (!LoadTextureGrey(params, W, H, picture)) return false;
    // The radius is a divisor further down, so a frame with almost none is treated as flat.
    const bool wrapped = frame && frame->radius > 1e-6;
    const bool natural = wrapped && params.scaleAnchor == 0;
    // At most one of natural and cover is true. When neither is, the picture is stretched over the
    // whole face, which is also what a natural-size request gets without a usable frame.
    const bool cover = !natural && params.scaleAnchor == 1 && params.fitMode == 0;
    const double c = 25.4 / texmap::EffectiveDpi(params.dpi, 1.0);  // mm per pixel
    // Written as a negated comparison so that NaN is replaced too, along with zero and negative
    // sizes.
    if (!(a > 1e-6)) a = 1.0;
    if (!(h > 1e-6)) h = 1.0;

    // Cropped to cover, the grid samples the picture: both are kept;
    // otherwise the picture's grey is the grid's.
    if (cover ? !texmap::PrepareLayers(grid, W, H, true)
              : !texmap::PrepareLayers(grid, W, H, true, std::move(picture)))
        return false;
    // At an effective 254 dpi a pixel is 0.1 mm, so 1000 pixels make the natural grid 100 mm wide
    // whatever the face measures.
    grid.sizeX = natural ? W * c : a;
    grid.sizeY = natural ? H * c : h;
    grid.reserved0 = grid.reserved1 = 0;
    grid.centreX = grid.centreY = 0;
    grid.hasFootprint = false;
    params.imageWidthPx = W;
    params.imageHeightPx = H;
    grid.cylinderWrap = frame != nullptr;
    if (frame) grid.cylinder = *frame;
    // Stays false on the flat path and is set only after the cells have their positions.
    grid.mapped = false;

    // Finds the largest centred window of the picture with the face's aspect. A 200 x 100 picture
    // on a square face gives a 100 x 100 window with ox = 50, so columns 50 to 149 are shown.
    if (cover) {
        const double aspect = grid.sizeX / grid.sizeY;
        double uw = W, uh = H;
        if (double(W) / double(H) > aspect)
            uw = H * aspect;
        else
            uh = W / aspect;
        // The offsets turn from mm into window pixels. Moving the window left shifts the picture
        // right on the face; the vertical sign is opposite because rows count downwards.
        const double ox = (W - uw) / 2 - params.offsetXmm * uw / grid.sizeX;
        const double oy = (H - uh) / 2 + params.offsetYmm * uh / grid.sizeY;
        const uint8_t* base = picture.data();
#pragma omp parallel for schedule(static)
        for (int r = 0; r < H; ++r) {
            // Clamping comes before the cast to an unsigned index and repeats the border row when
            // an offset pushes the window past the picture.
            const double fy = std::clamp(std::trunc((r + 0.5) * uh / H + oy), 0.0, double(H - 1));
            const uint8_t* row = base + size_t(fy) * size_t(W);
            for (int k = 0; k < W; ++k) {
                const double fx =
                    std::clamp(std::trunc((k + 0.5) * uw / W + ox), 0.0, double(W - 1));
                grid.grey[size_t(r) * W + k] = row[size_t(fx)];
            }
        }
    }
    picture = std::vector<uint8_t>();

    if (!wrapped) {
        std::fill(grid.heights.begin(), grid.heights.end(), 0.0f);
        return true;
    }

    const CylinderFrame& f = *frame;
    const double span = a / f.radius;
    // The natural-size picture is centred on the middle of the face. A closed cylinder has no
    // middle, so angle 0 is used; the slack in kFullTurn lets a span slightly short of a full turn
    // count as closed.
    const double phi = span >= kFullTurn ? 0.0 : f.startAngle + span / 2;
#pragma omp parallel for schedule(static)
    // Each row writes only its own cells and the frame is only read, so the threads need no lock.
    for (int r = 0; r < H; ++r) {
        for (int k = 0; k < W; ++k) {
            const size_t cell = size_t(r) * W + k;
            double theta, z;
            if (natural) {
                // Signed arc length from the picture's middle to the pixel's centre: with W = 4
                // and c = 0.1 the columns lie at -0.15, -0.05, 0.05 and 0.15 mm before the offset.
                const double e = (k + 0.5 - W / 2.0) * c + params.offsetXmm;
                z = (H / 2.0 - (r + 0.5)) * c + h / 2 + params.offsetYmm;
                if (std::fabs(e) > a / 2 || z < 0 || z > h) continue;  // off the face: stays empty
                theta = e / f.radius + phi;
            } else {
                // The first and last columns land exactly on the two ends of the arc, and row 0 on
                // the top at z = h. On a closed cylinder the two end columns meet at the seam.
                theta = Fraction(k, W) * span + f.startAngle;
                z = (1.0 - Fraction(r, H)) * h;
            }
            const double ct = std::cos(theta), st = std::sin(theta);
            double p[3];
            for (int i = 0; i < 3; ++i)
                p[i] = f.origin[i] + z * f.axis[i] + f.radius * (ct * f.xDir[i] + st * f.yDir[i]);
            grid.posX[cell] = float(p[0]);
            grid.posY[cell] = float(p[1]);
            // The heights layer takes the world Z of the point, completing the X and Y stored
            // beside it.
            grid.heights[cell] = float(p[2]);
        }
    }
    grid.mapped = true;
    double minX = 1e300, minY = 1e300, maxX = -1e300, maxY = -1e300;
    for (size_t i = 0; i < grid.heights.size(); ++i) {
        if (grid.heights[i] == EmptyHeight) continue;
        minX = std::min(minX, double(grid.posX[i]));
        maxX = std::max(maxX, double(grid.posX[i]));
        minY = std::min(minY, double(grid.posY[i]));
        maxY = std::max(maxY, double(grid.posY[i]));
    }
    // An offset can push the whole picture off the face. The limits then keep their start values,
    // and the footprint centre is left alone.
    if (maxX >= minX) {
        grid.footprintCentreX = 0.5 * (minX + maxX);
        grid.footprintCentreY = 0.5 * (minY + maxY);
    }
    return true;
}

bool MapTextureOnFace(DepthGrid& grid, const TopoDS_Face& face, const gp_Trsf& placement,
                      TextureMappingParams& params) {
    if (face.IsNull()) return false;
    int W = 0, H = 0;
    std::vector<uint8_t> picture;
    // Two pixels per axis are the least that the column and row steps allow, as they divide by W -
    // 1 and H - 1.
    if (!LoadTextureGrey(params, W, H, picture) || W < 2 || H < 2) return false;
    try {
        TopLoc_Location loc;
        const Handle(Geom_Surface) surface = BRep_Tool::Surface(face, loc);
        if (surface.IsNull() || surface->IsKind(STANDARD_TYPE(Geom_Plane))) return false;
        double u0, u1, v0, v1;
        BRepTools::UVBounds(face, u0, u1, v0, v1);
        // The negated comparisons also reject NaN, and the finite checks reject unbounded
        // surfaces, whose parameters could not be divided into steps.
        if (!(u1 - u0 >= 1e-9) || !(v1 - v0 >= 1e-9) || !std::isfinite(u1 - u0) ||
            !std::isfinite(v1 - v0))
            return false;
        // This surface comes without the face's own location, so that is applied first and the
        // placement after it.
        const gp_Trsf trsf = placement * loc.Transformation();

        double minX = 1e300, minY = 1e300, maxX = -1e300, maxY = -1e300;
        // The footprint is estimated from 441 points over the full UV rectangle, including parts
        // that the boundary may later cut away.
        for (int j = 0; j <= kLattice; ++j)
            for (int i = 0; i <= kLattice; ++i) {
                const gp_Pnt p =
                    surface->Value(u0 + (u1 - u0) * i / kLattice, v0 + (v1 - v0) * j / kLattice)
                        .Transformed(trsf);
                minX = std::min(minX, p.X());
                maxX = std::max(maxX, p.X());
                minY = std::min(minY, p.Y());
                maxY = std::max(maxY, p.Y());
            }
        const std::vector<gp_Pnt2d> poly = BoundaryPolygon(face);
        // Fewer than three points enclose nothing, so the whole UV rectangle is then filled
        // instead of being emptied.
        const bool clip = poly.size() >= 3;

        // The grid is first written here; the refusals above leave it untouched.
        if (!texmap::PrepareLayers(grid, W, H, true, std::move(picture))) return false;
        picture = std::vector<uint8_t>();
        texmap::SetBoxFootprint(grid, maxX - minX, maxY - minY, 0.5 * (minX + maxX),
                                0.5 * (minY + maxY));
        grid.reserved0 = grid.reserved1 = 0;
        params.imageWidthPx = W;
        params.imageHeightPx = H;
        grid.cylinderWrap = false;
        grid.mapped = false;

        // The steps reach both ends of the range: with W = 5 and u from 0 to 1, the columns lie at
        // 0, 0.25, 0.5, 0.75 and 1.
        const double du = (u1 - u0) / (W - 1), dv = (v1 - v0) / (H - 1);
        // An exception must not leave an OpenMP region, so each thread catches its own and reports
        // it through this flag.
        std::atomic<bool> failed{false};
#pragma omp parallel
        {
            Handle(Geom_Surface) own;
            std::vector<double> crossings;
            try {
                own = Handle(Geom_Surface)::DownCast(surface->Copy());
            } catch (...) {
                failed.store(true);
            }
#pragma omp for schedule(static)
            for (int r = 0; r < H; ++r) {
                // A thread whose copy failed skips its rows here, not before the loop, because all
                // threads of the team must reach a shared loop.
                if (own.IsNull()) continue;
                try {
                    const double v = v0 + r * dv;
                    // The crossings depend only on v, so one sorted list serves the whole row, and
                    // the thread reuses its buffer for the next.
                    if (clip) RowCrossings(poly, v, crossings);
                    for (int k = 0; k < W; ++k) {
                        const double u = u0 + k * du;
                        if (clip && !InsideByCrossings(crossings, u)) continue;
                        const gp_Pnt p = own->Value(u, v).Transformed(trsf);
                        const size_t cell = size_t(r) * W + k;
                        grid.posX[cell] = float(p.X());
                        grid.posY[cell] = float(p.Y());
                        grid.heights[cell] = float(p.Z());
                    }
                } catch (...) {
                    failed.store(true);
                }
            }
        }
        if (failed.load()) return false;
        // The grid took over the whole picture, so pixels that landed outside the face still hold
        // their grey and are blanked here.
        for (size_t i = 0; i < grid.heights.size(); ++i)
            if (grid.heights[i] == EmptyHeight) grid.grey[i] = 0;
        grid.mapped = true;
        return true;
    } catch (const Standard_Failure&) {
        return false;
    } catch (const std::exception&) {
        return false;
    }
}
