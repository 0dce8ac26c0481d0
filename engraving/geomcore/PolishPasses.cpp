/*
 * Turns the upper surface of a triangulated shape into DXF polylines that run along parallel lines
 * inside an outline. CollectWorldTriangles must fill the triangle set first; WritePolishPass then
 * lays the lines, clips each to the outline, samples the highest surface along it, re-spaces and
 * thins the points, and writes them. A bucket index over the distance across the lines spares each
 * line a look at triangles far from it. Gaps in the surface travel through the point list as break
 * markers, and the working buffers belong to the thread and are overwritten by the next line.
 */
#include "engraving/geomcore/PolishPasses.h"

#include <BRep_Tool.hxx>
#include <Poly_Triangulation.hxx>
#include <Standard_ErrorHandler.hxx>
#include <Standard_Failure.hxx>
#include <TopExp_Explorer.hxx>
#include <TopLoc_Location.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Face.hxx>
#include <TopoDS_Shape.hxx>

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

#include "document/HoledPlaneMesher.h"
#include "engraving/geomcore/ScanlineHatch.h"
#include "engraving/geomcore/SectionAtZ.h"
#include "engraving/toolkit/DxfFileNames.h"
#include "engraving/toolkit/HatchFrame.h"
#include "log/OrvoLogService.h"
#include "log/ResString.h"
#include "platform/Paths.h"
#include "platform/Text.h"

namespace {

constexpr double kPolishDegToRad = 3.14159265358979323846 / 180.0;
constexpr double kPolishInvalid = -1e30;        // sample without surface
constexpr double kPolishValidAbove = -1e29;     // a sample above this has a surface
constexpr double kPolishTurnSine2 = 3.0625e-6;  // (sine of ~0.1 degree)^2

void PolishLogMeshFailure(const std::wstring& text) {
    OrvoLogService::Instance().Debug("OCC", "Exception", text.c_str(),
                                     "{\"loc\":\"EnsureTriangulated\"}");
}

// Scratch of one thread, kept for its life and reused from line to line.
struct PolishScratch {
    std::vector<double> crossings;
    std::vector<double> heights;
    std::vector<Point3D> points;
    std::vector<Point3D> clipped;
    std::vector<size_t> kept;
    std::vector<DxfVertex> vertices;
};
// The reference is to the calling thread's own buffers, so two threads may write passes at once,
// but contents last only until the next use on the same thread.
PolishScratch& PolishThreadScratch() {
    thread_local PolishScratch scratch;
    return scratch;
}

// Sorted crossing parameters of P0->P1 with the outline, paired into inside
// intervals clamped to [0, 1]; `strict` keeps only intervals longer than
// 1e-9, otherwise those at least 1e-9 long.
void PolishInsideIntervals(const Point2D& p0, const Point2D& p1, const Polygon2D& outline,
                           bool strict, std::vector<double>& crossings,
                           std::vector<std::pair<double, double>>& out) {
    out.clear();
    crossings.clear();
    SegmentPolygonCrossings(p0, p1, outline, crossings);
    if (crossings.size() < 2) return;
    std::sort(crossings.begin(), crossings.end());
    // Crossings alternate between entering and leaving, so 0.2, 0.5, 0.7, 0.9 give the intervals
    // 0.2 to 0.5 and 0.7 to 0.9; an unpaired last crossing is ignored.
    for (size_t i = 0; i + 1 < crossings.size(); i += 2) {
        // A pair wholly before 0 or after 1 clamps to zero length and is then dropped by the
        // length test.
        const double c0 = std::clamp(crossings[i], 0.0, 1.0);
        const double c1 = std::clamp(crossings[i + 1], 0.0, 1.0);
        const double len = c1 - c0;
        if (strict ? len > 1e-9 : len >= 1e-9) out.emplace_back(c0, c1);
    }
}

}  // namespace

// Null means that the index has no answer for this offset, not that no triangle is there:
// ProfileAlongLine then goes through the whole set.
const std::vector<int32_t>* PolishLineIndex::Bucket(double u) const {
    if (count <= 0 || !(width > 0.0)) return nullptr;
    const double b = std::floor((u - origin) / width);
    // Written as a negation so that a NaN offset is turned away too, before the cast to an index.
    if (!(b >= 0.0) || b >= static_cast<double>(count)) return nullptr;
    return &buckets[static_cast<size_t>(b)];
}

// Splits the points at the break markers and writes one polyline per run, with coordinates
// relative to (ox, oy, zRef). The output goes to text when it is given, otherwise to buffer, which
// must then not be null. Reversing turns the points within each run; the runs themselves keep
// their order.
int32_t AppendPolishRuns(const std::vector<Point3D>& points, bool reversed, double ox, double oy,
                         double zRef, std::vector<size_t>& kept, std::vector<DxfVertex>& vertices,
                         std::string* text, DxfTextBuffer* buffer, double* bounds,
                         int32_t* skipped) {
    int32_t written = 0;
    size_t first = 0;
    while (first < points.size()) {
        size_t end = first;
        while (end < points.size() && !IsBreakMarker(points[end])) ++end;
        KeepTurningPoints(points, first, end, kept);
        if (!kept.empty()) {
            vertices.clear();
            for (size_t k = 0; k < kept.size(); ++k) {
                const Point3D& p = points[kept[reversed ? kept.size() - 1 - k : k]];
                vertices.push_back({p.x - ox, p.y - oy, p.z - zRef});
            }
            // A run of one point is doubled, so the polyline has two vertices.
            if (vertices.size() == 1) vertices.push_back(vertices[0]);
            const bool ok = text != nullptr
                                ? AppendDxfPolyline(*text, vertices.data(), vertices.size())
                                : buffer->AppendPolyline(vertices.data(), vertices.size());
            if (ok) {
                ++written;
                // Only polylines that were accepted widen the bounds, which are in shifted
                // coordinates. The caller must start them inverted (minimum high, maximum low), as
                // they are only ever widened here.
                if (bounds != nullptr)
                    for (const DxfVertex& v : vertices) {
                        bounds[0] = std::min(bounds[0], v.x);
                        bounds[1] = std::max(bounds[1], v.x);
                        bounds[2] = std::min(bounds[2], v.y);
                        bounds[3] = std::max(bounds[3], v.y);
                    }
            } else if (skipped != nullptr) {
                ++*skipped;
            }
        }
        // Steps over the marker; two markers in a row give an empty run, which leaves kept empty
        // and writes nothing.
        first = end + 1;
    }
    return written;
}

bool EnsureShapeTriangulated(const TopoDS_Shape& shape) {
    if (shape.IsNull()) return false;
    if (ShapeHasTriangulation(shape)) return true;
    try {
        // Where OCCT is set up to convert signals, this lets one raised inside the mesher arrive
        // as a Standard_Failure in the handler below.
        OCC_CATCH_SIGNALS
        MeshShapeWithHoledPlanesApart(shape, 0.1, 0.5);
    } catch (const Standard_Failure& failure) {
        std::wstring text = LoadResString(45039);
        const char* what = failure.GetMessageString();
        text += plat::Utf8ToWide(what != nullptr ? what : "");
        PolishLogMeshFailure(text);
        return false;
    } catch (const std::bad_alloc&) {
        // Running out of memory goes on to the caller; the catch-all below would otherwise turn it
        // into an ordinary mesh failure.
        throw;
    } catch (...) {
        PolishLogMeshFailure(LoadResString(45040));
        return false;
    }
    // The mesher can return without an exception and still leave no triangles, so the result is
    // checked again.
    return ShapeHasTriangulation(shape);
}

// Goes over the faces twice, first to count and reserve, then to copy each triangle with its own
// box while widening the box of the set. Corners keep their stored order whatever the face's
// orientation, which is enough here because the height sampling does not depend on the winding.
bool CollectWorldTriangles(const TopoDS_Shape& worldShape, WorldTriangleSet& set) {
    // Resetting first means that a caller who gets false holds an empty set, not the triangles of
    // an earlier shape.
    set = WorldTriangleSet();
    if (worldShape.IsNull()) return false;
    if (!EnsureShapeTriangulated(worldShape)) return false;
    size_t total = 0;
    for (TopExp_Explorer ex(worldShape, TopAbs_FACE); ex.More(); ex.Next()) {
        TopLoc_Location loc;
        const Handle(Poly_Triangulation)& tri =
            BRep_Tool::Triangulation(TopoDS::Face(ex.Current()), loc);
        if (!tri.IsNull()) total += static_cast<size_t>(tri->NbTriangles());
    }
    if (total == 0) return false;
    set.triangles.reserve(total);
    for (TopExp_Explorer ex(worldShape, TopAbs_FACE); ex.More(); ex.Next()) {
        TopLoc_Location loc;  // the face's full location, as the explorer composed it
        const Handle(Poly_Triangulation)& tri =
            BRep_Tool::Triangulation(TopoDS::Face(ex.Current()), loc);
        if (tri.IsNull()) continue;
        const gp_Trsf trsf = loc.Transformation();
        const bool moved = !loc.IsIdentity();
        // OCCT numbers triangles and nodes from 1.
        for (int i = 1; i <= tri->NbTriangles(); ++i) {
            int n1 = 0, n2 = 0, n3 = 0;
            tri->Triangle(i).Get(n1, n2, n3);
            gp_Pnt q[3] = {tri->Node(n1), tri->Node(n2), tri->Node(n3)};
            WorldTriangle t;
            Point3D* corners[3] = {&t.p0, &t.p1, &t.p2};
            for (int c = 0; c < 3; ++c) {
                // Nodes are stored in the face's local frame; without this step the faces of a
                // moved shape would be sampled at the wrong place.
                if (moved) q[c].Transform(trsf);
                *corners[c] = {q[c].X(), q[c].Y(), q[c].Z()};
            }
            t.minX = std::min({t.p0.x, t.p1.x, t.p2.x});
            t.maxX = std::max({t.p0.x, t.p1.x, t.p2.x});
            t.minY = std::min({t.p0.y, t.p1.y, t.p2.y});
            t.maxY = std::max({t.p0.y, t.p1.y, t.p2.y});
            t.minZ = std::min({t.p0.z, t.p1.z, t.p2.z});
            t.maxZ = std::max({t.p0.z, t.p1.z, t.p2.z});
            set.minX = std::min(set.minX, t.minX);
            set.maxX = std::max(set.maxX, t.maxX);
            set.minY = std::min(set.minY, t.minY);
            set.maxY = std::max(set.maxY, t.maxY);
            set.minZ = std::min(set.minZ, t.minZ);
            set.maxZ = std::max(set.maxZ, t.maxZ);
            set.triangles.push_back(t);
        }
    }
    return !set.triangles.empty();
}

// The corners run counter-clockwise from the lower left: centre (1, 2) with half sizes 0.5 and 1
// and no shift gives (0.5, 1), (1.5, 1), (1.5, 3), (0.5, 3).
void BandCellRectangle(const BandCell& cell, Polygon2D& polygon, double dx, double dy) {
    const double x = cell.cx + dx, y = cell.cy + dy;
    polygon = {{x - cell.halfW, y - cell.halfH},
               {x + cell.halfW, y - cell.halfH},
               {x + cell.halfW, y + cell.halfH},
               {x - cell.halfW, y + cell.halfH}};
}

// Sorts the triangles by their offset along (-sin, cos) of the angle, the normal of the lines. A
// triangle enters each bucket its offset range touches, so a line needs only the one bucket
// holding its own offset. That offset must be measured along the same normal from the same world
// origin, or Bucket returns the wrong triangles.
void BuildPolishLineIndex(const WorldTriangleSet& set, double a0, double a1, double angle,
                          double spacing, PolishLineIndex& index) {
    index = PolishLineIndex();
    const double a = angle * kPolishDegToRad;
    const double nx = -std::sin(a), ny = std::cos(a);
    // One spacing of margin on both sides keeps the outermost lines inside the index despite
    // rounding.
    const double origin = a0 - spacing;
    const double range = a1 + spacing - origin;
    if (!std::isfinite(range) || !(range > 0.0)) return;
    double c = std::ceil(range / std::max(spacing, 1e-6));
    // Between 64 and 2000 buckets: offsets 0 to 10 at spacing 0.5 make a range of 11 and 22 wanted
    // buckets, raised to 64, each about 0.172 wide. The line at offset 0 then falls in bucket 2.
    c = std::min(2000.0, std::max(64.0, c));
    index.origin = origin;
    index.count = static_cast<int32_t>(c);
    index.width = range / index.count;
    index.buckets.assign(static_cast<size_t>(index.count), {});
    for (size_t i = 0; i < set.triangles.size(); ++i) {
        const WorldTriangle& t = set.triangles[i];
        const double o0 = nx * t.p0.x + ny * t.p0.y;
        const double o1 = nx * t.p1.x + ny * t.p1.y;
        const double o2 = nx * t.p2.x + ny * t.p2.y;
        const double lo = std::min({o0, o1, o2}), hi = std::max({o0, o1, o2});
        const double b0 = std::max(0.0, std::floor((lo - origin) / index.width));
        // Rounding up here may add one bucket more than needed, which costs a little time but
        // never loses a triangle at a bucket's edge.
        const double b1 =
            std::min(static_cast<double>(index.count - 1), std::ceil((hi - origin) / index.width));
        // A triangle beyond the upper end has b0 above b1 and enters no bucket.
        for (double b = b0; b <= b1; b += 1.0)
            index.buckets[static_cast<size_t>(b)].push_back(static_cast<int32_t>(i));
    }
}

void BuildPolishLineIndexForOutline(const WorldTriangleSet& set, const Polygon2D& outline,
                                    double angle, double spacing, PolishLineIndex& index) {
    const double a = angle * kPolishDegToRad;
    const double nx = -std::sin(a), ny = std::cos(a);
    // An empty outline leaves these inverted, the range comes out negative, and
    // BuildPolishLineIndex returns an index without buckets.
    double tMin = 1e30, tMax = -1e30;
    for (const Point2D& p : outline) {
        const double t = nx * p.x + ny * p.y;
        tMin = std::min(tMin, t);
        tMax = std::max(tMax, t);
    }
    BuildPolishLineIndex(set, tMin, tMax, angle, spacing, index);
}

namespace {

// A profile line: P0 + s·(ex, ey) for s in [s0, s1], sampled at k + 1
// distances s0 + j·delta; (mx, my) is its left normal.
struct ProfileLine {
    Point2D p0;
    double ex = 0.0, ey = 0.0, mx = 0.0, my = 0.0;
    double s0 = 0.0, s1 = 0.0, delta = 0.0;
    int64_t k = 0;

    // Signed distance from the line, positive on its left, because (mx, my) has unit length.
    double Side(double x, double y) const { return mx * (x - p0.x) + my * (y - p0.y); }
    // The box lies wholly on one side of the line.
    bool BoxOneSide(double x0, double x1, double y0, double y1) const {
        // The distance is linear, so its extremes over the box lie at the corners and four values
        // decide. A box that merely touches the line does not count as one-sided.
        const double d[4] = {Side(x0, y0), Side(x1, y0), Side(x1, y1), Side(x0, y1)};
        return (d[0] > 0 && d[1] > 0 && d[2] > 0 && d[3] > 0) ||
               (d[0] < 0 && d[1] < 0 && d[2] < 0 && d[3] < 0);
    }
};

// Raises the samples of the line that triangle t covers to its height there.
void ProfileSampleTriangle(const ProfileLine& g, const WorldTriangle& t,
                           std::vector<double>& heights) {
    if (g.BoxOneSide(t.minX, t.maxX, t.minY, t.maxY)) return;
    const Point3D* c[3] = {&t.p0, &t.p1, &t.p2};
    double d[3];
    for (int i = 0; i < 3; ++i) d[i] = g.Side(c[i]->x, c[i]->y);
    // What remains has corners strictly on both sides, so the line enters and leaves the triangle
    // at two places, which the loop below looks for.
    if ((d[0] >= 0 && d[1] >= 0 && d[2] >= 0) || (d[0] <= 0 && d[1] <= 0 && d[2] <= 0)) return;
    double ps[2], pz[2];
    int found = 0;
    for (int i = 0; i < 3 && found < 2; ++i) {
        const int j = (i + 1) % 3;
        const double da = d[i], db = d[j];
        double x, y, z;
        if ((da < 0 && db > 0) || (da > 0 && db < 0)) {
            // Fraction of the edge at which the distance is zero: da = -1 and db = 3 give 0.25, so
            // heights 2 and 6 give 3 there.
            const double f = da / (da - db);
            x = c[i]->x + (c[j]->x - c[i]->x) * f;
            y = c[i]->y + (c[j]->y - c[i]->y) * f;
            z = c[i]->z + (c[j]->z - c[i]->z) * f;
        } else if (std::fabs(da) < 1e-9 && std::fabs(db) >= 1e-9) {
            x = c[i]->x;
            y = c[i]->y;
            z = c[i]->z;
        } else {
            continue;
        }
        ps[found] = (x - g.p0.x) * g.ex + (y - g.p0.y) * g.ey;
        pz[found] = z;
        ++found;
    }
    if (found < 2) return;
    double sa = ps[0], za = pz[0], sb = ps[1], zb = pz[1];
    if (sa > sb) {
        std::swap(sa, sb);
        std::swap(za, zb);
    }
    if (sb < g.s0 || sa > g.s1) return;
    // The index range is rounded outwards and the test in the loop drops the excess. With s0 = 0,
    // delta = 0.5 and a stretch from 0.6 to 1.7, j runs from 1 to 4 and only the samples at 1.0
    // and 1.5 pass.
    const int64_t j0 = std::max<int64_t>(
        0, static_cast<int64_t>(std::floor((std::max(g.s0, sa) - g.s0) / g.delta)));
    const int64_t j1 = std::min<int64_t>(
        g.k, static_cast<int64_t>(std::ceil((std::min(g.s1, sb) - g.s0) / g.delta)));
    for (int64_t j = j0; j <= j1; ++j) {
        const double sigma = g.s0 + static_cast<double>(j) * g.delta;
        if (sigma < sa - 1e-12 || sigma > sb + 1e-12) continue;
        // A stretch of almost no length takes one end's height, as interpolating would divide by
        // nearly zero.
        const double z = (sb - sa) <= 1e-12 ? za : za + (sigma - sa) / (sb - sa) * (zb - za);
        double& h = heights[static_cast<size_t>(j)];
        // The highest surface wins, so undersides and covered faces leave no trace and the order
        // of the triangles does not matter.
        if (z > h) h = z;
    }
}

// The run of valid samples [a, b) re-spaced by `step` along the profile,
// appended to points.
void ProfileRespaceRun(const ProfileLine& g, const std::vector<double>& heights, int64_t a,
                       int64_t b, double step, std::vector<Point3D>& points) {
    const double delta = g.delta;
    auto emit = [&](double sigma, double z) {
        points.push_back({g.p0.x + sigma * g.ex, g.p0.y + sigma * g.ey, z});
    };
    auto sig = [&](int64_t q) { return g.s0 + static_cast<double>(q) * delta; };
    auto hz = [&](int64_t q) { return heights[static_cast<size_t>(q)]; };
    double S = 0.0;
    for (int64_t q = a + 1; q < b; ++q) S += std::hypot(delta, hz(q) - hz(q - 1));
    // A path of no measurable length becomes a single point.
    if (!(S > 1e-9)) {
        emit(sig(a), hz(a));
        return;
    }
    int64_t q = a;      // current step [q, q+1]
    double cumQ = 0.0;  // cumulative length at sample q
    // Resumes from the step where the last call stopped, so lambda must not decrease between
    // calls; the whole run then costs one walk over its samples.
    auto pointAt = [&](double lambda) {
        // Stops at the last step at the latest, which keeps q + 1 inside the run even when
        // rounding leaves lambda past the summed length.
        while (q + 1 < b - 1) {
            const double stepLen = std::hypot(delta, hz(q + 1) - hz(q));
            if (cumQ + stepLen >= lambda) break;
            cumQ += stepLen;
            ++q;
        }
        const double stepLen = std::hypot(delta, hz(q + 1) - hz(q));
        const double f = stepLen > 0.0 ? std::clamp((lambda - cumQ) / stepLen, 0.0, 1.0) : 0.0;
        emit(sig(q) + f * delta, hz(q) + f * (hz(q + 1) - hz(q)));
    };
    // A step near zero would make the loop practically endless; such a run keeps only its two
    // ends.
    if (step > 1e-9) {
        for (int64_t n = 0;; ++n) {
            const double lambda = static_cast<double>(n) * step;
            // The end is left to the last emit, so it is hit exactly and the final gap may be
            // shorter than a step.
            if (lambda >= S) break;
            pointAt(lambda);
        }
    } else {
        pointAt(0.0);
    }
    emit(sig(b - 1), hz(b - 1));
}

}  // namespace

// Samples the surface between distances s0 and s1 from p0 towards p1 and returns re-spaced points.
// A given bucket must come from an index built on this same set, as it holds positions in its
// triangle list. heights is only working space, while points is cleared first, so each early
// return leaves it empty.
void ProfileAlongLine(const WorldTriangleSet& set, const Point2D& p0, const Point2D& p1, double s0,
                      double s1, double step, std::vector<Point3D>& points,
                      std::vector<double>& heights, const std::vector<int32_t>* bucket) {
    points.clear();
    if (set.triangles.empty() || s1 - s0 < 1e-9) return;
    const double lx = p1.x - p0.x, ly = p1.y - p0.y;
    const double len = std::hypot(lx, ly);
    if (len < 1e-9) return;
    ProfileLine g;
    g.p0 = p0;
    g.ex = lx / len;
    g.ey = ly / len;
    g.mx = -g.ey;
    g.my = g.ex;
    g.s0 = s0;
    g.s1 = s1;
    if (g.BoxOneSide(set.minX, set.maxX, set.minY, set.maxY)) return;

    // Samples lie at most half a step apart, but no finer than about 0.01. A length of 1 with step
    // 0.3 gives ds 0.15, 7 intervals and 8 samples, so delta divides the length evenly and the
    // last sample falls on s1.
    const double ds = std::max(0.01, step / 2.0);
    g.k = std::max<int64_t>(1, static_cast<int64_t>(std::ceil((s1 - s0) / ds)));
    g.delta = (s1 - s0) / static_cast<double>(g.k);
    heights.assign(static_cast<size_t>(g.k + 1), kPolishInvalid);
    if (bucket != nullptr) {
        for (int32_t i : *bucket)
            ProfileSampleTriangle(g, set.triangles[static_cast<size_t>(i)], heights);
    } else {
        for (const WorldTriangle& t : set.triangles) ProfileSampleTriangle(g, t, heights);
    }

    // Runs of valid samples (two at least), each followed by a break marker
    // unless it reaches the line's end.
    const Point3D brk{0.0, 0.0, std::numeric_limits<double>::quiet_NaN()};
    const int64_t k = g.k;
    int64_t j = 0;
    while (j <= k) {
        if (!(heights[static_cast<size_t>(j)] > kPolishValidAbove)) {
            ++j;
            continue;
        }
        const int64_t a = j;
        while (j <= k && heights[static_cast<size_t>(j)] > kPolishValidAbove) ++j;
        const int64_t b = j;  // one past the run
        // A lone sample has no neighbour to form a path with and is dropped without a marker.
        if (b - a < 2) continue;
        ProfileRespaceRun(g, heights, a, b, step, points);
        if (b <= k) points.push_back(brk);
    }
}

// Lists the indices of the points where the path bends, plus both ends, so straight stretches cost
// two vertices. The direction is measured from the last kept point, so a slow curve adds up until
// it counts. Points (0,0,0), (1,0,0), (2,0,0), (3,0,1) keep 0, 2 and 3. An exact reversal has no
// cross product and would not be seen; profile points only move forward along their line.
void KeepTurningPoints(const std::vector<Point3D>& points, size_t first, size_t end,
                       std::vector<size_t>& kept) {
    kept.clear();
    if (first >= end) return;
    kept.push_back(first);
    if (end - first == 1) return;
    size_t a = first;
    for (size_t i = first + 1; i + 1 < end; ++i) {
        const Point3D& pa = points[a];
        const Point3D& pi = points[i];
        const Point3D& pn = points[i + 1];
        const double ux = pi.x - pa.x, uy = pi.y - pa.y, uz = pi.z - pa.z;
        const double vx = pn.x - pi.x, vy = pn.y - pi.y, vz = pn.z - pi.z;
        const double uu = ux * ux + uy * uy + uz * uz, vv = vx * vx + vy * vy + vz * vz;
        // Repeated points have no direction to compare and are passed over.
        if (uu < 1e-24 || vv < 1e-24) continue;
        const double cx = uy * vz - uz * vy, cy = uz * vx - ux * vz, cz = ux * vy - uy * vx;
        // Both sides are squared: the cross product's length is the sine of the turn times both
        // lengths, so no root or division is needed.
        if (cx * cx + cy * cy + cz * cz >= kPolishTurnSine2 * uu * vv) {
            kept.push_back(i);
            a = i;
        }
    }
    kept.push_back(end - 1);
}

// Returns the number of polylines written, 0 when there is nothing to write, or kPolishWriteFailed
// when the file cannot be opened or finished. The centre outputs are set only on success and are
// in coordinates already shifted by offset, so callers should not read them after another result.
int32_t WritePolishPass(const WorldTriangleSet& set, const Polygon2D& outline,
                        const PolishLines& lines, const Point2D& offset, const std::wstring& path,
                        DxfTextBuffer& textBuffer, const std::function<void(double)>& progress,
                        double* outCx, double* outCy) {
    const double angle = lines.angle, spacing = lines.spacing;
    if (!(spacing > 1e-9) || outline.size() < 3 || set.triangles.empty()) return 0;
    if (textBuffer.Open(plat::ToPath(path)) != DxfWriteResult::Ok) return kPolishWriteFailed;
    textBuffer.Clear();
    AppendDxfHeader(textBuffer.text());
    textBuffer.FlushIfFull();

    // Lines run past the outline's box by one spacing at both ends.
    HatchFrame frame;
    frame.InitOver(angle * kPolishDegToRad, spacing, outline);
    PolishLineIndex index;
    BuildPolishLineIndex(set, frame.offMin, frame.offMax, angle, spacing, index);
    // An upper estimate of the line count, used for progress only: offsets -1 to 9 at spacing 0.5
    // give 20 + 2 = 22 for 21 real lines, so the fraction stays below 1 inside the loop.
    const int64_t f = spacing <= 1e-12
                          ? 1
                          : static_cast<int64_t>(
                                std::floor((frame.offMax - frame.offMin + spacing / 2) / spacing)) +
                                2;
    // Limits the progress calls to roughly a hundred however many lines there are.
    const int64_t every = std::max<int64_t>(1, f / 100);

    PolishScratch& s = PolishThreadScratch();
    std::vector<std::pair<double, double>> intervals;
    double bounds[4] = {1e30, -1e30, 1e30, -1e30};
    int64_t written = 0;
    for (int64_t i = 0;; ++i) {
        // Multiplying instead of adding the spacing each time keeps rounding from building up over
        // many lines.
        const double u = frame.offMin + static_cast<double>(i) * spacing;
        // The half spacing of slack keeps the last line when rounding puts it just past offMax.
        if (u > frame.offMax + spacing / 2) break;
        if (progress && i % every == 0)
            progress(static_cast<double>(i) / static_cast<double>(std::max<int64_t>(f, 1)));
        Point2D p0, p1;
        frame.LineEnds(u, p0, p1);
        const double L = std::hypot(p1.x - p0.x, p1.y - p0.y);
        if (L < 1e-9) continue;
        PolishInsideIntervals(p0, p1, outline, true, s.crossings, intervals);
        // Parity follows the line's number, counting lines that draw nothing, so a line's
        // direction depends on its position alone.
        const bool reversed = lines.serpentine && (i % 2) == 1;
        const std::vector<int32_t>* bucket = index.Bucket(u);
        for (const auto& [c0, c1] : intervals) {
            // The intervals are fractions of the line; multiplying by L gives the distances the
            // profile works with.
            ProfileAlongLine(set, p0, p1, c0 * L, c1 * L, lines.step, s.points, s.heights, bucket);
            written += AppendPolishRuns(s.points, reversed, offset.x, offset.y, lines.zRef, s.kept,
                                        s.vertices, nullptr, &textBuffer, bounds, nullptr);
        }
    }
    // Reported before the file is finished, so 1.0 does not yet mean that the write succeeded.
    if (progress) progress(1.0);
    // With no polyline at all the output is abandoned instead of being finished with only a
    // header.
    if (written < 1) {
        textBuffer.Abandon();
        return 0;
    }
    AppendDxfEnd(textBuffer.text());
    if (textBuffer.Finish() != DxfWriteResult::Ok) return kPolishWriteFailed;
    if (bounds[1] >= bounds[0]) {
        if (outCx != nullptr) *outCx = (bounds[0] + bounds[1]) / 2;
        if (outCy != nullptr) *outCy = (bounds[2] + bounds[3]) / 2;
    }
    return static_cast<int32_t>(std::min<int64_t>(written, INT32_MAX));
}
