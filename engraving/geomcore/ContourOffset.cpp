// One layer's BoundarySet. Subtractive: the stock outline followed by the
// section contours, read by the even-odd rule; the largest contour is the
// part's outer contour and stays as cut, every other contour (an island) is
// offset by the contour offset: a counter-clockwise island shrinks and a
// clockwise one grows for a positive offset. Additive: every contour,
// counter-clockwise, offset by minus the contour offset. An offset whose area
// moves more than the offset can explain is rejected and the contour kept.
#include "engraving/geomcore/ContourOffset.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <utility>

#include "engraving/geomcore/GeomVuvezaProvider.h"
#include "engraving/geomcore/PolygonOffset.h"
#include "log/ResString.h"
#include "platform/Number.h"
#include "platform/WinFormat.h"

namespace {

// mm²: a subtractive contour below this area may be noise of the cut (a
// sliver, a loop folded back on itself), dropped where that moves the
// outline no farther than the section tolerance (TinyContourIsNoise).
constexpr double kTinyContourArea = 0.01;
constexpr double kKernelOffsetArea = 1.0;  // mm², smaller contours use the mitred offset only
constexpr double kMinOffsetArea = 0.01;    // mm², an offset smaller than this has vanished
constexpr double kSimplifyTol = 0.001;     // mm
constexpr double kGuardStep = 0.005;       // mm, extra cuts below and above the layer middle
constexpr double kGuardMinPrev = 10.0;     // mm², the guard only watches real islands
constexpr double kGuardDropRatio = 0.25;

void ContourMakeCcw(Polygon2D& poly) {
    if (PolygonSignedArea(poly) < 0.0) std::reverse(poly.begin(), poly.end());
}

// True when dropping the contour moves the outline no farther than
// `tolerance` (mm): a small area whose every point lies near its outline
// (twice the area over the perimeter: the inradius of a round loop, the
// width of a sliver). A small but wide loop is material the solid has at
// the plane, or a pit it lacks: the top of a ripple of a free-form face
// just above the plane (under a hundredth of a square millimetre, tens of
// micrometres tall), which the stock's hatch would otherwise cut away.
bool TinyContourIsNoise(const Polygon2D& contour, double tolerance) {
    const double area = std::abs(PolygonSignedArea(contour));
    return area < kTinyContourArea && 2.0 * area <= tolerance * PolygonPerimeter(contour);
}

// True when the offset's area moved more than the offset can explain.
bool ContourOffsetImplausible(double areaAfter, double areaBefore, double dist, double perimeter) {
    return std::abs(std::abs(areaAfter) - std::abs(areaBefore)) >
           std::abs(dist) * perimeter * 1.5 + 1.0;
}

// True when every point of `layer` lies within `tolerance` of an outline of
// `replacement`: a guard cut may add the islands the layer's cut lost, but
// may not move what that cut found (on a nearly level face 0.005 mm of Z
// moves an outline by tenths of a millimetre). A layer whose cut found
// nothing has nothing to keep.
//
// Consecutive points of an outline lie along consecutive sides of its
// counterpart: each point's search starts at the side that held the last
// point and widens from there, one side forward and one back, before it
// goes on to the other outlines.
bool OutlinesKept(const std::vector<Polygon2D>& layer, const std::vector<Polygon2D>& replacement,
                  double tolerance) {
    const double tol2 = tolerance * tolerance;
    auto near = [tol2](const Polygon2D& r, size_t i, const Point2D& p) {
        const Point2D& a = r[i];
        const Point2D& b = r[(i + 1) % r.size()];
        const double vx = b.x - a.x, vy = b.y - a.y;
        const double len2 = vx * vx + vy * vy;
        double t = len2 > 0.0 ? ((p.x - a.x) * vx + (p.y - a.y) * vy) / len2 : 0.0;
        t = std::clamp(t, 0.0, 1.0);
        const double dx = a.x + vx * t - p.x, dy = a.y + vy * t - p.y;
        return dx * dx + dy * dy <= tol2;
    };
    // The side within reach of p on outline r, searched outward from `from`.
    auto sideNear = [&near](const Polygon2D& r, size_t from, const Point2D& p, size_t& side) {
        const size_t n = r.size();
        for (size_t step = 0; step < n; ++step) {
            const size_t forward = (from + (step + 1) / 2) % n;
            const size_t back = (from + n - (step / 2) % n) % n;
            const size_t i = step % 2 == 0 ? back : forward;
            if (near(r, i, p)) {
                side = i;
                return true;
            }
        }
        return false;
    };
    size_t lastOutline = 0, lastSide = 0;
    for (const Polygon2D& c : layer)
        for (const Point2D& p : c) {
            bool found = false;
            if (lastOutline < replacement.size() && !replacement[lastOutline].empty())
                found = sideNear(replacement[lastOutline], lastSide, p, lastSide);
            for (size_t r = 0; r < replacement.size() && !found; ++r) {
                if (r == lastOutline || replacement[r].empty()) continue;
                size_t side = 0;
                if (sideNear(replacement[r], 0, p, side)) {
                    found = true;
                    lastOutline = r;
                    lastSide = side;
                }
            }
            if (!found) return false;
        }
    return true;
}

}  // namespace

double InnerContourArea(const std::vector<Polygon2D>& contours) {
    double largest = 0.0;
    std::vector<double> areas;
    areas.reserve(contours.size());
    for (const Polygon2D& c : contours) {
        areas.push_back(std::abs(PolygonSignedArea(c)));
        largest = std::max(largest, areas.back());
    }
    double inner = 0.0;
    for (double a : areas)
        if (a < largest) inner += a;
    return inner;
}

bool GeomVuvezaProvider::GuardCutsNeeded(double innerArea) const {
    return lastInnerArea_ > kGuardMinPrev && innerArea < kGuardDropRatio * lastInnerArea_;
}

GeomVuvezaProvider::GuardSides GeomVuvezaProvider::GuardSidesAt(double zc) const {
    GuardSides sides;
    sides.below = !planeRule_.LevelBetween(zc - kGuardStep, zc);
    sides.above = !planeRule_.LevelBetween(zc, zc + kGuardStep);
    return sides;
}

void GeomVuvezaProvider::DraftGuardCuts(double zc, GuardSides sides, SectionDraft& below,
                                        SectionDraft& above) {
    const auto draft = [this](double z, const SectionKernelSource& kernel) {
        std::vector<std::wstring> warnings;
        SectionDraft d;
        {
            WarningCapture capture(warnings);
            d = DraftSection(z, SectionProgressFn(), kernel);
        }
        d.warnings = std::move(warnings);
        return d;
    };
    // The cut above runs beside the one below without a kernel (the
    // provider's is the other thread's): where it would need one it is cut
    // again afterwards.
    bool wanted = false;
    const SectionKernelSource none = [&wanted]() -> const SectionKernel& {
        wanted = true;
        static const SectionKernel kNone;
        return kNone;
    };
    const bool beside = omp_get_max_threads() > 1 && sides.below && sides.above;
    std::exception_ptr failed[2];
#pragma omp parallel for num_threads(2) schedule(static, 1) if (beside)
    for (int which = 0; which < 2; ++which) {
        try {
            if (which == 0 && sides.below)
                below = draft(zc - kGuardStep, OwnKernel());
            else if (which == 1 && sides.above)
                above = draft(zc + kGuardStep, beside ? none : OwnKernel());
        } catch (...) {
            failed[which] = std::current_exception();
        }
    }
    for (const std::exception_ptr& f : failed)
        if (f) std::rethrow_exception(f);
    if (wanted) above = draft(zc + kGuardStep, OwnKernel());
}

bool GeomVuvezaProvider::PrepareQuietFinish(int32_t layer, const SectionDraft& draft) {
    guardAhead_.reset();
    if (meshOnly_ || !FinishesQuietly(draft)) return false;
    if (!GuardCutsNeeded(InnerContourArea(draft.contours))) return true;
    const GuardSides sides = GuardSidesAt(SectionZ(layer));
    if (!sides.Any()) return true;
    auto guard = std::make_unique<GuardDrafts>();
    guard->layer = layer;
    guard->sides = sides;
    DraftGuardCuts(SectionZ(layer), sides, guard->below, guard->above);
    if ((sides.below && !FinishesQuietly(guard->below)) ||
        (sides.above && !FinishesQuietly(guard->above)))
        return false;
    guardAhead_ = std::move(guard);
    return true;
}

std::vector<Polygon2D> GeomVuvezaProvider::GuardedSection(int32_t layer, SectionDraft&& first,
                                                          const SectionProgressFn& progress) {
    // A mesh part's layers are finished on several threads at once and keep
    // no state from layer to layer: nothing below is theirs to touch.
    if (meshOnly_) return FinishSection(std::move(first), progress);
    const double zc = SectionZ(layer);
    std::unique_ptr<GuardDrafts> drafted = std::move(guardAhead_);
    std::vector<Polygon2D> contours = FinishSection(std::move(first), progress);
    // A cut that grazes a face can lose the islands it should show; cut a
    // little below and above and keep whichever shows more of them, when it
    // keeps every outline the layer's own cut found where it was.
    // On a plane that lies on a level feature, or near one, a cut 0.005 mm
    // away reads the material on the far side of the feature (the pocket
    // above its floor, the band a top leaves under it), not the islands a
    // grazing cut lost: the layer is what its own cut found.
    const double e = InnerContourArea(contours);
    bool extraCuts = false;
    const GuardSides sides = kernelOnly_ ? GuardSides() : GuardSidesAt(zc);
    if (sides.Any() && GuardCutsNeeded(e)) {
        extraCuts = true;
        GuardDrafts guard;
        if (drafted != nullptr && drafted->layer == layer)
            guard = std::move(*drafted);
        else
            DraftGuardCuts(zc, sides, guard.below, guard.above);
        // Each cut's messages, then its finish's, as when cut one by one.
        std::vector<Polygon2D> below, above;
        if (sides.below) {
            SendWarnings(guard.below.warnings);
            below = FinishSection(std::move(guard.below), SectionProgressFn());
        }
        if (sides.above) {
            SendWarnings(guard.above.warnings);
            above = FinishSection(std::move(guard.above), SectionProgressFn());
        }
        const double gm = InnerContourArea(below);
        const double gp = InnerContourArea(above);
        // The cut with more islands first; one that moved the layer's own
        // outlines is passed over.
        const std::pair<std::vector<Polygon2D>*, double> order[2] = {
            gm >= gp ? std::pair{&below, gm} : std::pair{&above, gp},
            gm >= gp ? std::pair{&above, gp} : std::pair{&below, gm}};
        for (const auto& [cut, inner] : order)
            if (inner > e && OutlinesKept(contours, *cut, sectionTolerance_)) {
                contours = std::move(*cut);
                break;
            }
    }
    const double g = InnerContourArea(contours);
    if (!extraCuts || g > 1.5 * e) lastInnerArea_ = g;
    return contours;
}

bool GeomVuvezaProvider::FillFromContours(BoundarySet& set, std::vector<Polygon2D>& contours) {
    if (contours.empty()) {
        if (machineMode_ != 1) return false;
        if (stockOutline_.empty()) {
            Warn(LoadResString(45098));
            return false;
        }
        Warn(LoadResString(45099));
        set.polygons.push_back(stockOutline_);
        set.UpdateBounds();
        return false;
    }
    if (machineMode_ == 0) {
        for (Polygon2D& c : contours) {
            ContourMakeCcw(c);
            set.polygons.push_back(std::move(c));
        }
        return true;
    }
    const double tolerance = sectionTolerance_;
    contours.erase(std::remove_if(contours.begin(), contours.end(),
                                  [tolerance](const Polygon2D& c) {
                                      return TinyContourIsNoise(c, tolerance);
                                  }),
                   contours.end());
    if (contours.empty()) {
        if (stockOutline_.empty()) return false;
        set.polygons.push_back(stockOutline_);
        set.UpdateBounds();
        return false;
    }
    set.evenOdd = true;
    if (!stockOutline_.empty()) set.polygons.push_back(stockOutline_);
    for (Polygon2D& c : contours) set.polygons.push_back(std::move(c));
    return true;
}

BoundarySet& GeomVuvezaProvider::ContourOffset(BoundarySet& set, int32_t layer,
                                               const SectionProgressFn& progress) {
    return ContourOffsetDraft(set, layer, DraftSection(SectionZ(layer), progress, OwnKernel()),
                              progress);
}

BoundarySet& GeomVuvezaProvider::ContourOffsetByKernel(BoundarySet& set, int32_t layer) {
    struct Restore {
        GeomVuvezaProvider& p;
        double lastInner;
        std::unique_ptr<GuardDrafts> ahead;
        ~Restore() {
            p.kernelOnly_ = false;
            p.lastInnerArea_ = lastInner;
            p.guardAhead_ = std::move(ahead);
        }
    } restore{*this, lastInnerArea_, std::move(guardAhead_)};
    kernelOnly_ = !meshOnly_;
    return ContourOffset(set, layer, SectionProgressFn());
}

BoundarySet& GeomVuvezaProvider::ContourOffsetDraft(BoundarySet& set, int32_t layer,
                                                    SectionDraft&& draft,
                                                    const SectionProgressFn& progress) {
    for (const std::wstring& text : draft.warnings) Warn(text);
    draft.warnings.clear();
    set.layer = layer;
    set.polygons.clear();
    set.minX = set.maxX = set.minY = set.maxY = 0.0;
    set.evenOdd = false;
    set.unsound = false;
    set.z = LayerZ(layer);

    if (!meshOnly_) mendFailed_ = false;
    std::vector<Polygon2D> contours = GuardedSection(layer, std::move(draft), progress);
    // Mesh parts (finished on any thread) have no mends and no solids.
    if (!meshOnly_)
        set.unsound = mendFailed_ || (contours.empty() && !PlaneBeyondPart(SectionZ(layer)) &&
                                      PlaneInsidePartSolid(SectionZ(layer)));
    if (!FillFromContours(set, contours)) return set;

    if (std::abs(contourOffset_) > 1e-9 && !set.polygons.empty()) {
        if (machineMode_ != 0)
            OffsetSubtractive(set, layer);
        else
            OffsetAdditive(set, layer);
    }
    // An additive layer whose every contour vanished in the offset keeps the
    // bounds at 0, like every other set returned without polygons.
    if (!set.polygons.empty()) set.UpdateBounds();
    return set;
}

void GeomVuvezaProvider::LogSubtractiveOffsetStart(const std::vector<Polygon2D>& polys,
                                                   int32_t outer) const {
    const int n = static_cast<int>(polys.size());
    Warn(
        plat::CFormatW(L"[ContourOffset] li=0 polygons=%d offset=%.3f | [0]=stock "
                       L"[%d]=outer_contour(max-area) others=inner_islands",
                       n, contourOffset_, outer));
    for (int k = 0; k < n; ++k) {
        const double a = PolygonSignedArea(polys[k]);
        Warn(plat::CFormatW(L"  poly[%d]: area=%.2f (%ls)  verts=%d", k, a,
                            a >= 0.0 ? L"CCW" : L"CW", static_cast<int>(polys[k].size())));
    }
}

void GeomVuvezaProvider::OffsetSubtractive(BoundarySet& set, int32_t layer) {
    std::vector<Polygon2D>& polys = set.polygons;
    const int n = static_cast<int>(polys.size());
    // Polygon 0 is the stock outline; without one every polygon is a contour.
    const int firstContour = stockOutline_.empty() ? 0 : 1;
    int outer = firstContour;
    double outerArea = -1.0;
    for (int k = firstContour; k < n; ++k) {
        const double a = std::abs(PolygonSignedArea(polys[k]));
        if (a > outerArea) {
            outerArea = a;
            outer = k;
        }
    }
    const bool log = layer == 0;
    if (log) LogSubtractiveOffsetStart(polys, outer);

    int occCount = 0, geoCount = 0, skipped = 0, rejected = 0;
    for (int k = firstContour; k < n; ++k) {
        if (k == outer) continue;
        const double a = PolygonSignedArea(polys[k]);
        const double perimeter = PolygonPerimeter(polys[k]);
        Polygon2D s = SimplifyPolygon(polys[k], kSimplifyTol);
        if (PolygonSignedArea(s) < 0.0) std::reverse(s.begin(), s.end());
        const double x = a >= 0.0 ? -contourOffset_ : contourOffset_;

        Polygon2D r;
        const wchar_t* method = L"[occ]";
        bool viaGeo = false;
        bool skip = false;
        if (std::abs(a) >= kKernelOffsetArea) r = OffsetWireOcc(s, x, kMinOffsetArea);
        if (std::abs(a) < kKernelOffsetArea || r.empty()) {
            r = OffsetPolygonGeo(s, x);
            method = L"[geo]";
            if (std::abs(PolygonSignedArea(r)) < kMinOffsetArea)
                skip = true;
            else
                viaGeo = true;
        } else {
            ++occCount;
        }
        if (viaGeo) ++geoCount;
        if (!skip && ContourOffsetImplausible(PolygonSignedArea(r), a, x, perimeter)) {
            ++rejected;
            if (viaGeo) --geoCount;
            skip = true;
        } else if (skip) {
            ++skipped;
        }
        if (skip) {
            if (log)
                Warn(plat::CFormatW(L"  -> poly[%d] SKIP (offset=%.3f, area_before=%.2f)", k,
                                    contourOffset_, a));
            continue;
        }
        if (a < 0.0) std::reverse(r.begin(), r.end());
        if (log) {
            const double after = PolygonSignedArea(r);
            Warn(plat::CFormatW(
                L"  -> poly[%d] AFTER: area=%.2f  delta=%.2f  verts=%d  dist=%+.3f  %ls", k, after,
                after - a, static_cast<int>(r.size()), x, method));
        }
        polys[k] = std::move(r);
    }
    if (log)
        Warn(plat::CFormatW(
            L"[ContourOffset] li=0 summary: inner=%d occ=%d geo_fallback=%d skip=%d reject=%d",
            n - 1 - firstContour, occCount, geoCount, skipped, rejected));
    if (rejected > 0) Warn(plat::FormatWin(LoadResString(45100), layer + 1, rejected));
    if (skipped > 0) Warn(plat::FormatWin(LoadResString(45102), skipped));
}

void GeomVuvezaProvider::OffsetAdditive(BoundarySet& set, int32_t layer) {
    std::vector<Polygon2D> out;
    out.reserve(set.polygons.size());
    int skipped = 0, rejected = 0;
    for (const Polygon2D& p : set.polygons) {
        const double a = std::abs(PolygonSignedArea(p));
        Polygon2D s = SimplifyPolygon(p, kSimplifyTol);
        Polygon2D r;
        if (a >= kKernelOffsetArea) r = OffsetWireOcc(s, -contourOffset_, kMinOffsetArea);
        if (a < kKernelOffsetArea || r.empty()) r = OffsetPolygonGeo(s, -contourOffset_);
        if (r.empty() || std::abs(PolygonSignedArea(r)) < kMinOffsetArea) {
            ++skipped;
            continue;
        }
        if (ContourOffsetImplausible(PolygonSignedArea(r), a, contourOffset_,
                                     PolygonPerimeter(s))) {
            r = s;
            ++rejected;
        }
        ContourMakeCcw(r);
        out.push_back(std::move(r));
    }
    set.polygons = std::move(out);
    if (rejected > 0) Warn(plat::FormatWin(LoadResString(45100), layer + 1, rejected));
    if (skipped > 0) Warn(plat::FormatWin(LoadResString(45101), skipped));
}
