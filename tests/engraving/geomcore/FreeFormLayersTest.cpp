// Subtractive layers of a slab whose top is a finely rippled free-form face,
// judged against the exact surface: where a ripple's top (or a dip between
// ripples) lies just above (below) a layer's plane, the section has a small
// loop a few hundredths of a square millimetre across. Such a loop is
// material the part has at the plane (or a pit it lacks); the layer's
// outlines must keep it, or the stock's hatch cuts the ripple's top away.
//
// The judge samples the footprint on a fine grid: at every sample the
// outlines (read as the hatch reads them) must say what the surface says,
// unless the exact contour passes within a couple of section tolerances of
// the sample (the outline is drawn to that tolerance).
#include <gtest/gtest.h>

#include <BRepBuilderAPI_MakeFace.hxx>
#include <BRepPrimAPI_MakePrism.hxx>
#include <Geom_BSplineSurface.hxx>
#include <TColStd_Array1OfInteger.hxx>
#include <TColStd_Array1OfReal.hxx>
#include <TColgp_Array2OfPnt.hxx>
#include <TopoDS_Face.hxx>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engraving/geomcore/GeomVuvezaProvider.h"
#include "engraving/geomcore/LayerCheck.h"

namespace {

constexpr double kTolerance = 0.005;  // mm, the section tolerance at 0.02 mm hatch
constexpr double kReach = 2 * kTolerance;
constexpr double kGrid = kTolerance / 2;  // mm between samples
constexpr int kReachSteps = 4;            // kReach in samples
constexpr double kDepth = 0.3;            // mm, the slab below its top face

// A cubic B-spline top over size x size mm of spans x spans knot spans,
// its poles on the Greville points (so X and Y are exactly size · u and
// size · v: the surface's height at a point is read without a search),
// rippled by `amplitude` mm every few poles, the ripple turned by `twist`
// radians per pole row.
struct Rippled {
    double size;
    int spans;
    double amplitude;
    double twist;
    Handle(Geom_BSplineSurface) top;

    Rippled(double s, int n, double a, double t) : size(s), spans(n), amplitude(a), twist(t) {
        const int degree = 3, poles = n + degree;
        TColStd_Array1OfReal knots(1, n + 1);
        TColStd_Array1OfInteger mults(1, n + 1);
        for (int k = 1; k <= n + 1; ++k) {
            knots.SetValue(k, (k - 1.0) / n);
            mults.SetValue(k, k == 1 || k == n + 1 ? degree + 1 : 1);
        }
        // The flat knot vector, for the Greville points.
        std::vector<double> flat;
        for (int k = 1; k <= n + 1; ++k)
            for (int m = 0; m < mults(k); ++m) flat.push_back(knots(k));
        std::vector<double> greville(static_cast<size_t>(poles));
        for (int i = 0; i < poles; ++i)
            greville[static_cast<size_t>(i)] =
                (flat[static_cast<size_t>(i + 1)] + flat[static_cast<size_t>(i + 2)] +
                 flat[static_cast<size_t>(i + 3)]) /
                degree;
        TColgp_Array2OfPnt net(1, poles, 1, poles);
        for (int i = 1; i <= poles; ++i)
            for (int j = 1; j <= poles; ++j) {
                const double a = 0.7 * i + twist * j, b = 0.9 * j - twist * i;
                net.SetValue(i, j,
                             gp_Pnt(size * greville[static_cast<size_t>(i - 1)],
                                    size * greville[static_cast<size_t>(j - 1)],
                                    amplitude * std::sin(a) * std::cos(b)));
            }
        top = new Geom_BSplineSurface(net, knots, knots, mults, mults, degree, degree);
    }
    TopoDS_Shape Solid() const {
        const TopoDS_Face face = BRepBuilderAPI_MakeFace(top, 1e-6);
        return BRepPrimAPI_MakePrism(face, gp_Vec(0, 0, -kDepth)).Shape();
    }
    double Height(double x, double y) const { return top->Value(x / size, y / size).Z(); }
};

// Material (even-odd over the section contours, the stock outline left
// out) at every sample of row y.
void OutlineRow(const std::vector<Polygon2D>& polygons, double y, const std::vector<double>& xs,
                std::vector<char>& out) {
    std::vector<double> cross;
    for (size_t p = 1; p < polygons.size(); ++p) {
        const Polygon2D& poly = polygons[p];
        for (size_t i = 0; i < poly.size(); ++i) {
            const Point2D& a = poly[i];
            const Point2D& b = poly[(i + 1) % poly.size()];
            if ((y < a.y) != (y < b.y))
                cross.push_back(a.x + (b.x - a.x) * (y - a.y) / (b.y - a.y));
        }
    }
    std::sort(cross.begin(), cross.end());
    size_t c = 0;
    out.assign(xs.size(), 0);
    for (size_t i = 0; i < xs.size(); ++i) {
        while (c < cross.size() && cross[c] <= xs[i]) ++c;
        out[i] = c % 2 == 1;
    }
}

struct LayerMiss {
    int wrong = 0;           // samples the outlines get wrong beyond the reach
    double worstRise = 0.0;  // mm, the surface above (or below) the plane there
    double x = 0.0, y = 0.0;
};

}  // namespace

TEST(FreeFormLayers, SmallLoopsOfARippledTopAreKept) {
    struct Case {
        const char* name;
        double size;
        int spans;
        double amplitude, twist;
    };
    // Ripples as tight as those of a 10 mm slab of 200 x 200 spans, on a
    // few hundred spans; a steeper one; a twisted one.
    const Case cases[] = {
        {"ripples", 1.0, 20, 0.1, 0.0},
        {"steeper", 1.2, 24, 0.16, 0.0},
        {"twisted", 1.0, 20, 0.1, 0.35},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Rippled part(c.size, c.spans, c.amplitude, c.twist);
        const int n = static_cast<int>(c.size / kGrid);
        std::vector<double> at(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) at[static_cast<size_t>(i)] = (i + 0.5) * kGrid;
        std::vector<double> height(static_cast<size_t>(n) * static_cast<size_t>(n));
        double zTop = -1e300;
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) {
                const double h =
                    part.Height(at[static_cast<size_t>(i)], at[static_cast<size_t>(j)]);
                height[static_cast<size_t>(j) * static_cast<size_t>(n) + static_cast<size_t>(i)] =
                    h;
                zTop = std::max(zTop, h);
            }
        const auto H = [&](int i, int j) {
            return height[static_cast<size_t>(j) * static_cast<size_t>(n) + static_cast<size_t>(i)];
        };

        // Layers of 0.01 mm from the top down through the ripples' tops.
        constexpr int kLayers = 10;
        const TopoDS_Shape solid = part.Solid();
        GeomVuvezaProvider provider(solid, TopoDS_Shape(), 1, zTop, zTop - 0.2, 0.01f, kLayers, 5.0,
                                    0.0, kTolerance, 5.0, [](const std::wstring&) {});
        ASSERT_EQ(provider.LayerCount(), kLayers);
        LayerCheckSettings settings;
        settings.bound = 1.5 * kTolerance + 0.01;
        LayerCheck check(solid, settings, nullptr);
        ASSERT_TRUE(check.Active());

        int loops = 0;
        for (int li = 0; li < kLayers; ++li) {
            SCOPED_TRACE("layer " + std::to_string(li + 1));
            BoundarySet set;
            provider.ContourOffset(set, li, SectionProgressFn());
            ASSERT_FALSE(set.polygons.empty());
            loops += static_cast<int>(set.polygons.size()) - 1;
            const double z = provider.SectionZ(li);
            LayerMiss miss;
            std::vector<char> said;
            for (int j = kReachSteps; j < n - kReachSteps; ++j) {
                OutlineRow(set.polygons, at[static_cast<size_t>(j)], at, said);
                for (int i = kReachSteps; i < n - kReachSteps; ++i) {
                    const bool solidHere = H(i, j) > z;
                    if ((said[static_cast<size_t>(i)] != 0) == solidHere) continue;
                    // The exact contour near: the outline may stand there.
                    bool near = false;
                    for (int dj = -1; dj <= 1 && !near; ++dj)
                        for (int di = -1; di <= 1 && !near; ++di)
                            near = (H(i + di * kReachSteps, j + dj * kReachSteps) > z) != solidHere;
                    if (near) continue;
                    ++miss.wrong;
                    if (std::abs(H(i, j) - z) > miss.worstRise) {
                        miss.worstRise = std::abs(H(i, j) - z);
                        miss.x = at[static_cast<size_t>(i)];
                        miss.y = at[static_cast<size_t>(j)];
                    }
                }
            }
            EXPECT_EQ(miss.wrong, 0) << "worst " << miss.worstRise * 1000
                                     << " um off the plane at (" << miss.x << ", " << miss.y << ")";
            LayerOutlines outlines;
            outlines.polygons = &set.polygons;
            outlines.hatchIsMaterial = false;
            outlines.clipToFirst = !set.evenOdd;
            outlines.firstIsStock = true;
            const LayerCheckVerdict verdict = check.Judge(z, outlines);
            EXPECT_TRUE(verdict.Sound()) << verdict.wrong << " of " << verdict.judged << " at ("
                                         << verdict.first.x << ", " << verdict.first.y << ")";
        }
        // The layers do cut the ripples (not a plane above or below them all).
        EXPECT_GT(loops, kLayers);
    }
}
