// WritePolishRegions: the per-region polish writer (PolishPasses.h).
//
// Lines are computed in chunks; inside a chunk an OpenMP loop fills one slot
// per line with that line's pieces (region slot, polyline text, count), and
// after the loop the calling thread appends the slots to the region texts in
// line order. The files therefore do not depend on the thread count.
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <string>
#include <vector>

#include "engraving/geomcore/PolishPasses.h"
#include "engraving/geomcore/ScanlineHatch.h"
#include "engraving/toolkit/DxfFileNames.h"
#include "engraving/toolkit/HatchFrame.h"
#include "log/OrvoLogService.h"
#include "log/ResString.h"
#include "platform/Number.h"
#include "platform/Paths.h"
#include "platform/WinFormat.h"

namespace {

constexpr double kPolishRegDegToRad = 3.14159265358979323846 / 180.0;
constexpr double kPolishRegSlack = 1e-6;  // mm, window tolerance

// What one line produced for one region slot.
struct PolishLinePiece {
    int32_t slot = 0;
    int32_t polylines = 0;
    int32_t skipped = 0;  // polylines refused for a coordinate out of the format's range
    std::string text;
};
using PolishLineOut = std::vector<PolishLinePiece>;

struct PolishRegionScratch {
    std::vector<double> crossings;
    std::vector<double> heights;
    std::vector<Point3D> points;
    std::vector<Point3D> clipped;
    std::vector<size_t> kept;
    std::vector<DxfVertex> vertices;
    std::vector<std::pair<double, double>> intervals;
};
PolishRegionScratch& PolishRegionThreadScratch() {
    thread_local PolishRegionScratch scratch;
    return scratch;
}

inline Point3D PolishRegLerp(const Point3D& a, const Point3D& b, double aa, double ab, double at) {
    const double f = (ab - aa) > 1e-300 ? (at - aa) / (ab - aa) : 0.0;
    return {a.x + (b.x - a.x) * f, a.y + (b.y - a.y) * f, a.z + (b.z - a.z) * f};
}

// The profile points inside the window [wa, wb] of distances from P0 along
// (ex, ey), with points interpolated at the window ends where the profile
// crosses them. Break markers separate runs; none leads or trails.
void PolishRegWindow(const std::vector<Point3D>& points, const Point2D& p0, double ex, double ey,
                     double wa, double wb, std::vector<Point3D>& out) {
    out.clear();
    bool haveRemembered = false, copiedInRun = false;
    Point3D remembered, lastCopied;
    double rememberedA = 0.0, lastCopiedA = 0.0;
    for (const Point3D& p : points) {
        if (IsBreakMarker(p)) {
            if (copiedInRun) out.push_back(p);
            copiedInRun = false;
            haveRemembered = false;
            continue;
        }
        const double a = (p.x - p0.x) * ex + (p.y - p0.y) * ey;
        if (a < wa - kPolishRegSlack) {
            remembered = p;
            rememberedA = a;
            haveRemembered = true;
            continue;
        }
        if (a > wb + kPolishRegSlack) {
            if (copiedInRun && lastCopiedA < wb - kPolishRegSlack && a - lastCopiedA > 1e-9)
                out.push_back(PolishRegLerp(lastCopied, p, lastCopiedA, a, wb));
            break;
        }
        if (!copiedInRun && haveRemembered && a - rememberedA > 1e-9)
            out.push_back(PolishRegLerp(remembered, p, rememberedA, a, wa));
        out.push_back(p);
        lastCopied = p;
        lastCopiedA = a;
        copiedInRun = true;
    }
    while (!out.empty() && IsBreakMarker(out.back())) out.pop_back();
}

void PolishRegRemoveQuietly(const std::wstring& name) {
    std::error_code ec;
    std::filesystem::remove(plat::ToPath(name), ec);
}

}  // namespace

int32_t WritePolishRegions(const WorldTriangleSet& set, const Polygon2D& outline,
                           const PolishRegionSet& regions, const std::wstring& folder, int32_t pass,
                           int32_t passCount, double angle, double spacing, double step,
                           bool serpentine, double jitter, const PolishLineIndex& lineIndex,
                           std::vector<MetaSideRecord>& records, int32_t pen,
                           const EngraveProgressFn& progress, const std::atomic<bool>* cancel,
                           double zRef) {
    const int32_t n = static_cast<int32_t>(regions.polygons.size());
    if (n == 0 || !(spacing > 1e-9) || outline.size() < 3 || set.triangles.empty()) return 0;
    const size_t un = static_cast<size_t>(n);
    auto slotOf = [&](int32_t k) {
        if (k < static_cast<int32_t>(regions.remap.size())) {
            const int32_t t = regions.remap[static_cast<size_t>(k)];
            if (t >= 0 && t < n) return t;
        }
        return k;
    };
    auto centreX = [&](int32_t k) {
        return k < (int32_t)regions.cx.size() ? regions.cx[(size_t)k] : 0.0;
    };
    auto centreY = [&](int32_t k) {
        return k < (int32_t)regions.cy.size() ? regions.cy[(size_t)k] : 0.0;
    };
    auto numberOf = [&](int32_t k) {
        return k < (int32_t)regions.regionNumbers.size() ? regions.regionNumbers[(size_t)k] : k + 1;
    };

    // Frame over the outline's bounding box.
    const double a = angle * kPolishRegDegToRad;
    const double dx = std::cos(a), dy = std::sin(a), nx = -dy, ny = dx;
    double minX = 1e30, maxX = -1e30, minY = 1e30, maxY = -1e30;
    for (const Point2D& p : outline) {
        minX = std::min(minX, p.x);
        maxX = std::max(maxX, p.x);
        minY = std::min(minY, p.y);
        maxY = std::max(maxY, p.y);
    }
    double offMin = 1e30, offMax = -1e30, alongMin = 1e30, alongMax = -1e30;
    for (double x : {minX, maxX})
        for (double y : {minY, maxY}) {
            offMin = std::min(offMin, nx * x + ny * y);
            offMax = std::max(offMax, nx * x + ny * y);
            alongMin = std::min(alongMin, dx * x + dy * y);
            alongMax = std::max(alongMax, dx * x + dy * y);
        }
    const int64_t H =
        spacing <= 1e-12
            ? 1
            : static_cast<int64_t>(std::floor((offMax - offMin + spacing / 2) / spacing)) + 2;

    // Offset range of each region, widened by half a spacing.
    std::vector<double> lo(un, 1e30), hi(un, -1e30);
    for (size_t k = 0; k < un; ++k) {
        for (const Point2D& p : regions.polygons[k]) {
            lo[k] = std::min(lo[k], nx * p.x + ny * p.y);
            hi[k] = std::max(hi[k], nx * p.x + ny * p.y);
        }
        lo[k] -= spacing / 2;
        hi[k] += spacing / 2;
    }

    OrvoLogService& log = OrvoLogService::Instance();
    {
        const std::wstring msg =
            plat::FormatWin(LoadResString(41120), n, static_cast<int>(H), offMin, offMax, spacing,
                            angle, set.triangles.size(), static_cast<int>(outline.size()));
        log.Op("Polish", "Diag.AllRegStart", true, msg.c_str(), "{}");
        const std::wstring msg0 =
            plat::FormatWin(LoadResString(41121), centreX(0), centreY(0),
                            static_cast<int>(regions.polygons[0].size()), lo[0], hi[0]);
        log.Op("Polish", "Diag.Reg0", true, msg0.c_str(), "{}");
    }

    std::vector<std::string> texts(un);
    std::vector<int64_t> counts(un, 0);
    std::vector<size_t> skipped(un, 0);
    const int32_t seed = pass + 1;
    const int64_t chunk = std::max<int64_t>(50, H / 40);
    std::vector<PolishLineOut> lineOut;
    std::vector<std::exception_ptr> failures;

    for (int64_t start = 0; start < H; start += chunk) {
        if (cancel != nullptr && cancel->load()) break;
        const int64_t end = std::min(H, start + chunk);
        lineOut.assign(static_cast<size_t>(end - start), {});
        failures.assign(static_cast<size_t>(std::max(1, omp_get_max_threads())), nullptr);
#pragma omp parallel for schedule(dynamic, 4)
        for (int64_t i = start; i < end; ++i) {
            try {
                if (cancel != nullptr && cancel->load()) continue;
                PolishRegionScratch& s = PolishRegionThreadScratch();
                PolishLineOut& out = lineOut[static_cast<size_t>(i - start)];
                const double u = offMin + static_cast<double>(i) * spacing;
                const double a0 = alongMin - spacing, a1 = alongMax + spacing;
                const Point2D p0{u * nx + a0 * dx, u * ny + a0 * dy};
                const Point2D p1{u * nx + a1 * dx, u * ny + a1 * dy};
                const double L = std::hypot(p1.x - p0.x, p1.y - p0.y);
                if (L < 1e-9) continue;
                const double ex = (p1.x - p0.x) / L, ey = (p1.y - p0.y) / L;
                s.crossings.clear();
                SegmentPolygonCrossings(p0, p1, outline, s.crossings);
                if (s.crossings.size() < 2) continue;
                std::sort(s.crossings.begin(), s.crossings.end());
                s.intervals.clear();
                for (size_t c = 0; c + 1 < s.crossings.size(); c += 2) {
                    const double c0 = std::clamp(s.crossings[c], 0.0, 1.0);
                    const double c1 = std::clamp(s.crossings[c + 1], 0.0, 1.0);
                    if (c1 - c0 >= 1e-9) s.intervals.emplace_back(c0, c1);
                }
                const bool reversed = serpentine && (i % 2) == 1;
                const std::vector<int32_t>* bucket = lineIndex.Bucket(u);
                const int32_t lineNo = static_cast<int32_t>(i);
                for (const auto& [c0, c1] : s.intervals) {
                    ProfileAlongLine(set, p0, p1, c0 * L, c1 * L, step, s.points, s.heights,
                                     bucket);
                    if (s.points.empty()) continue;
                    for (int32_t k = 0; k < n; ++k) {
                        const size_t uk = static_cast<size_t>(k);
                        if (u < lo[uk] || u > hi[uk]) continue;
                        double tEnter = 0.0, tExit = 0.0;
                        if (!ClipHatchToCellJittered(p0.x, p0.y, p1.x, p1.y, regions.polygons[uk],
                                                     tEnter, tExit, jitter, lineNo, seed, nullptr,
                                                     nullptr))
                            continue;
                        const double w0 = std::max(c0, tEnter), w1 = std::min(c1, tExit);
                        if (w1 - w0 < 1e-9) continue;
                        PolishRegWindow(s.points, p0, ex, ey, w0 * L, w1 * L, s.clipped);
                        if (s.clipped.empty()) continue;
                        const int32_t slot = slotOf(k);
                        PolishLinePiece piece;
                        piece.slot = slot;
                        piece.polylines = AppendPolishRuns(
                            s.clipped, reversed, centreX(slot), centreY(slot), zRef, s.kept,
                            s.vertices, &piece.text, nullptr, nullptr, &piece.skipped);
                        if (piece.polylines > 0 || piece.skipped > 0)
                            out.push_back(std::move(piece));
                    }
                }
            } catch (...) {
                const size_t t = static_cast<size_t>(omp_get_thread_num()) % failures.size();
                if (!failures[t]) failures[t] = std::current_exception();
            }
        }
        for (const std::exception_ptr& f : failures)
            if (f) std::rethrow_exception(f);
        // Line order, whatever thread computed a line.
        for (PolishLineOut& out : lineOut)
            for (PolishLinePiece& piece : out) {
                const size_t slot = static_cast<size_t>(piece.slot);
                texts[slot] += piece.text;
                counts[slot] += piece.polylines;
                skipped[slot] += static_cast<size_t>(piece.skipped);
            }
        if (progress) {
            const int64_t denom = std::max<int64_t>(1, H * std::max(1, passCount));
            const int percent = static_cast<int>((H * pass + end) * 100 / denom);
            progress(pass + 1, passCount, -2, passCount, percent, static_cast<int>(end),
                     static_cast<int>(H));
        }
    }

    // Files, region by region; a failed file fails the whole pass.
    int64_t total = 0;
    std::vector<std::wstring> written;
    for (int32_t k = 0; k < n; ++k) {
        const size_t uk = static_cast<size_t>(k);
        const std::wstring name = DxfPolishRegionFileName(folder, pass, numberOf(k));
        records.push_back({pass, numberOf(k), centreX(k), centreY(k), centreX(k), centreY(k), pen});
        if (counts[uk] < 1) {
            std::string().swap(texts[uk]);
            PolishRegRemoveQuietly(name);
            continue;
        }
        std::string file;
        file.reserve(texts[uk].size() + 512);
        AppendDxfHeader(file);
        file += texts[uk];
        AppendDxfEnd(file);
        std::string().swap(texts[uk]);
        // A written file with refused polylines is logged by the writer.
        if (WriteDxfTextFile(plat::ToPath(name), file, skipped[uk]) != DxfWriteResult::Ok) {
            for (const std::wstring& w : written) PolishRegRemoveQuietly(w);
            return kPolishWriteFailed;
        }
        written.push_back(name);
        total += counts[uk];
    }
    return static_cast<int32_t>(std::min<int64_t>(total, INT32_MAX));
}
