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

// What the steps of one region writer call share: the inputs, the line frame
// over the outline's bounding box and each region's range of line offsets.
struct PolishRegionsCall {
    const WorldTriangleSet& set;
    const Polygon2D& outline;
    const PolishRegionSet& regions;
    const PolishLineIndex& lineIndex;
    const PolishRegionsJob& job;
    int32_t n = 0;
    HatchFrame frame;            // over the outline's box, lines one spacing longer at both ends
    int64_t lineCount = 0;       // H
    std::vector<double> lo, hi;  // mm, offsets of each region, ± spacing/2

    PolishRegionsCall(const WorldTriangleSet& s, const Polygon2D& o, const PolishRegionSet& r,
                      const PolishLineIndex& li, const PolishRegionsJob& j)
        : set(s), outline(o), regions(r), lineIndex(li), job(j) {}

    // The slot region k's output goes to.
    int32_t SlotOf(int32_t k) const {
        if (k < static_cast<int32_t>(regions.remap.size())) {
            const int32_t t = regions.remap[static_cast<size_t>(k)];
            if (t >= 0 && t < n) return t;
        }
        return k;
    }
    double CentreX(int32_t k) const {
        return k < static_cast<int32_t>(regions.cx.size()) ? regions.cx[static_cast<size_t>(k)]
                                                           : 0.0;
    }
    double CentreY(int32_t k) const {
        return k < static_cast<int32_t>(regions.cy.size()) ? regions.cy[static_cast<size_t>(k)]
                                                           : 0.0;
    }
    int32_t NumberOf(int32_t k) const {
        return k < static_cast<int32_t>(regions.regionNumbers.size())
                   ? regions.regionNumbers[static_cast<size_t>(k)]
                   : k + 1;
    }
    void BuildFrame();
    void LogStart() const;
    void Line(int64_t i, PolishRegionScratch& s, PolishLineOut& out) const;
};

void PolishRegionsCall::BuildFrame() {
    const double spacing = job.lines.spacing;
    const double a = job.lines.angle * kPolishRegDegToRad;
    frame.InitOver(a, spacing, outline);
    lineCount = spacing <= 1e-12 ? 1
                                 : static_cast<int64_t>(std::floor(
                                       (frame.offMax - frame.offMin + spacing / 2) / spacing)) +
                                       2;
    const size_t un = static_cast<size_t>(n);
    lo.assign(un, 1e30);
    hi.assign(un, -1e30);
    for (size_t k = 0; k < un; ++k) {
        for (const Point2D& p : regions.polygons[k]) {
            lo[k] = std::min(lo[k], frame.nrmX * p.x + frame.nrmY * p.y);
            hi[k] = std::max(hi[k], frame.nrmX * p.x + frame.nrmY * p.y);
        }
        lo[k] -= spacing / 2;
        hi[k] += spacing / 2;
    }
}

void PolishRegionsCall::LogStart() const {
    OrvoLogService& log = OrvoLogService::Instance();
    const std::wstring msg = plat::FormatWin(
        LoadResString(41120), n, static_cast<int>(lineCount), frame.offMin, frame.offMax,
        job.lines.spacing, job.lines.angle, set.triangles.size(), static_cast<int>(outline.size()));
    log.Op("Polish", "Diag.AllRegStart", true, msg.c_str(), "{}");
    const std::wstring msg0 =
        plat::FormatWin(LoadResString(41121), CentreX(0), CentreY(0),
                        static_cast<int>(regions.polygons[0].size()), lo[0], hi[0]);
    log.Op("Polish", "Diag.Reg0", true, msg0.c_str(), "{}");
}

// The inside intervals of the line P0->P1 (length L) with the outline.
void PolishRegionIntervals(const Point2D& p0, const Point2D& p1, const Polygon2D& outline,
                           PolishRegionScratch& s) {
    s.intervals.clear();
    s.crossings.clear();
    SegmentPolygonCrossings(p0, p1, outline, s.crossings);
    if (s.crossings.size() < 2) return;
    std::sort(s.crossings.begin(), s.crossings.end());
    for (size_t c = 0; c + 1 < s.crossings.size(); c += 2) {
        const double c0 = std::clamp(s.crossings[c], 0.0, 1.0);
        const double c1 = std::clamp(s.crossings[c + 1], 0.0, 1.0);
        if (c1 - c0 >= 1e-9) s.intervals.emplace_back(c0, c1);
    }
}

// Line i: its profile inside the outline, cut per region (borders jittered
// by line and seed), as polyline texts per region slot into `out`.
void PolishRegionsCall::Line(int64_t i, PolishRegionScratch& s, PolishLineOut& out) const {
    const double spacing = job.lines.spacing;
    const double u = frame.offMin + static_cast<double>(i) * spacing;
    Point2D p0, p1;
    frame.LineEnds(u, p0, p1);
    const double L = std::hypot(p1.x - p0.x, p1.y - p0.y);
    if (L < 1e-9) return;
    const double ex = (p1.x - p0.x) / L, ey = (p1.y - p0.y) / L;
    PolishRegionIntervals(p0, p1, outline, s);
    const bool reversed = job.lines.serpentine && (i % 2) == 1;
    const std::vector<int32_t>* bucket = lineIndex.Bucket(u);
    const int32_t lineNo = static_cast<int32_t>(i), seed = job.pass + 1;
    for (const auto& [c0, c1] : s.intervals) {
        ProfileAlongLine(set, p0, p1, c0 * L, c1 * L, job.lines.step, s.points, s.heights, bucket);
        if (s.points.empty()) continue;
        for (int32_t k = 0; k < n; ++k) {
            const size_t uk = static_cast<size_t>(k);
            if (u < lo[uk] || u > hi[uk]) continue;
            double tEnter = 0.0, tExit = 0.0;
            if (!ClipHatchToCellJittered(p0.x, p0.y, p1.x, p1.y, regions.polygons[uk], tEnter,
                                         tExit, job.jitter, lineNo, seed, nullptr, nullptr))
                continue;
            const double w0 = std::max(c0, tEnter), w1 = std::min(c1, tExit);
            if (w1 - w0 < 1e-9) continue;
            PolishRegWindow(s.points, p0, ex, ey, w0 * L, w1 * L, s.clipped);
            if (s.clipped.empty()) continue;
            PolishLinePiece piece;
            piece.slot = SlotOf(k);
            piece.polylines = AppendPolishRuns(
                s.clipped, reversed, CentreX(piece.slot), CentreY(piece.slot), job.lines.zRef,
                s.kept, s.vertices, &piece.text, nullptr, nullptr, &piece.skipped);
            if (piece.polylines > 0 || piece.skipped > 0) out.push_back(std::move(piece));
        }
    }
}

// The texts of every region slot, with their polyline and refusal counts.
struct PolishRegionTexts {
    std::vector<std::string> texts;
    std::vector<int64_t> counts;
    std::vector<size_t> skipped;
};

// Lines start .. end - 1 in parallel, each into its own slot of lineOut.
void PolishRegionsChunk(const PolishRegionsCall& c, int64_t start, int64_t end,
                        std::vector<PolishLineOut>& lineOut) {
    const std::atomic<bool>* cancel = c.job.cancel;
    lineOut.assign(static_cast<size_t>(end - start), {});
    std::vector<std::exception_ptr> failures(
        static_cast<size_t>(std::max(1, omp_get_max_threads())));
#pragma omp parallel for schedule(dynamic, 4)
    for (int64_t i = start; i < end; ++i) {
        try {
            if (cancel != nullptr && cancel->load()) continue;
            c.Line(i, PolishRegionThreadScratch(), lineOut[static_cast<size_t>(i - start)]);
        } catch (...) {
            const size_t t = static_cast<size_t>(omp_get_thread_num()) % failures.size();
            if (!failures[t]) failures[t] = std::current_exception();
        }
    }
    for (const std::exception_ptr& f : failures)
        if (f) std::rethrow_exception(f);
}

// Every line, a chunk at a time, appended to the region texts in line order
// whatever thread computed a line. Stops before a chunk when cancelled.
void PolishRegionsLines(const PolishRegionsCall& c, PolishRegionTexts& t) {
    const int64_t H = c.lineCount;
    const int64_t chunk = std::max<int64_t>(50, H / 40);
    const PolishRegionsJob& job = c.job;
    std::vector<PolishLineOut> lineOut;
    for (int64_t start = 0; start < H; start += chunk) {
        if (job.cancel != nullptr && job.cancel->load()) break;
        const int64_t end = std::min(H, start + chunk);
        PolishRegionsChunk(c, start, end, lineOut);
        for (PolishLineOut& out : lineOut)
            for (PolishLinePiece& piece : out) {
                const size_t slot = static_cast<size_t>(piece.slot);
                t.texts[slot] += piece.text;
                t.counts[slot] += piece.polylines;
                t.skipped[slot] += static_cast<size_t>(piece.skipped);
            }
        if (job.progress) {
            const int64_t denom = std::max<int64_t>(1, H * std::max(1, job.passCount));
            const int percent = static_cast<int>((H * job.pass + end) * 100 / denom);
            job.progress(job.pass + 1, job.passCount, -2, job.passCount, percent,
                         static_cast<int>(end), static_cast<int>(H));
        }
    }
}

// Files, region by region; a failed file fails the whole pass (the files
// written before it are removed). The polylines written, or kPolishWriteFailed.
int32_t PolishRegionFiles(const PolishRegionsCall& c, PolishRegionTexts& t,
                          std::vector<MetaSideRecord>& records) {
    const PolishRegionsJob& job = c.job;
    int64_t total = 0;
    std::vector<std::wstring> written;
    for (int32_t k = 0; k < c.n; ++k) {
        const size_t uk = static_cast<size_t>(k);
        const std::wstring name = DxfPolishRegionFileName(job.folder, job.pass, c.NumberOf(k));
        records.push_back({job.pass, c.NumberOf(k), c.CentreX(k), c.CentreY(k), c.CentreX(k),
                           c.CentreY(k), job.pen});
        if (t.counts[uk] < 1) {
            std::string().swap(t.texts[uk]);
            PolishRegRemoveQuietly(name);
            continue;
        }
        std::string file;
        file.reserve(t.texts[uk].size() + 512);
        AppendDxfHeader(file);
        file += t.texts[uk];
        AppendDxfEnd(file);
        std::string().swap(t.texts[uk]);
        // A written file with refused polylines is logged by the writer.
        if (WriteDxfTextFile(plat::ToPath(name), file, t.skipped[uk]) != DxfWriteResult::Ok) {
            for (const std::wstring& w : written) PolishRegRemoveQuietly(w);
            return kPolishWriteFailed;
        }
        written.push_back(name);
        total += t.counts[uk];
    }
    return static_cast<int32_t>(std::min<int64_t>(total, INT32_MAX));
}

}  // namespace

int32_t WritePolishRegions(const WorldTriangleSet& set, const Polygon2D& outline,
                           const PolishRegionSet& regions, const PolishLineIndex& lineIndex,
                           const PolishRegionsJob& job, std::vector<MetaSideRecord>& records) {
    const int32_t n = static_cast<int32_t>(regions.polygons.size());
    if (n == 0 || !(job.lines.spacing > 1e-9) || outline.size() < 3 || set.triangles.empty())
        return 0;
    PolishRegionsCall call(set, outline, regions, lineIndex, job);
    call.n = n;
    call.BuildFrame();
    call.LogStart();
    const size_t un = static_cast<size_t>(n);
    PolishRegionTexts texts{std::vector<std::string>(un), std::vector<int64_t>(un, 0),
                            std::vector<size_t>(un, 0)};
    PolishRegionsLines(call, texts);
    return PolishRegionFiles(call, texts, records);
}
