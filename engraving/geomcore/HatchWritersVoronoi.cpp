// One file per Voronoi region: each hatch line is split among the cells by
// nearest centroid (borders shifted per line), clipped to the layer, and the
// stretches are gathered per region in line order. Thin cells hand their
// stretches to their merge target.
#include <cstdio>

#include "engraving/geomcore/HatchWriters.h"
#include "engraving/geomcore/HatchWritersDetail.h"
#include "engraving/geomcore/RunEstimate.h"
#include "engraving/toolkit/HatchLines.h"
#include "engraving/toolkit/RegionFiles.h"
#include "log/OrvoLogService.h"
#include "platform/Number.h"

namespace hatchwriters_detail {
namespace {

// A stretch of line i that belongs to one region (before the thin redirect).
struct VoronoiLineEntry {
    int32_t region = 0;
    double t0 = 0.0, t1 = 0.0;
};

// A stretch gathered into a region's list: the local line number and its range.
struct VoronoiRegionEntry {
    int64_t line = 0;
    double t0 = 0.0, t1 = 0.0;
};

// Work lists of one worker.
struct VoronoiWork {
    ScanWork scan;
    std::vector<RawLinePiece> raw;
    std::vector<double> breaks, distances;
    std::vector<int32_t> candidates;
};

LineRange VoronoiLineRange(const HatchFrame& f, const std::vector<VoronoiCell>& cells,
                           double spacing, double jitter) {
    LineRange r;
    double v = 1e30, w = -1e30;  // normal offsets over every outline vertex
    for (const VoronoiCell& c : cells)
        for (const Point2D& p : c.outline) {
            const double u = f.nrmX * p.x + f.nrmY * p.y;
            v = std::min(v, u);
            w = std::max(w, u);
        }
    if (f.offMin >= v - jitter || spacing < 1e-12)
        r.first = f.offMin;
    else
        r.first = f.offMin + spacing * std::floor((v - jitter - f.offMin) / spacing);
    r.last = std::min(f.offMax, w + jitter);
    if (!std::isfinite(r.first) || !std::isfinite(r.last) || v > w) return r;  // no lines
    if (spacing > 1e-12 && r.first <= r.last + 1e-9)
        r.count = static_cast<int64_t>(std::floor((r.last + 1e-9 - r.first) / spacing)) + 1;
    r.globalBase = std::llround((r.first - f.offMin) / spacing);
    r.denominator =
        spacing <= 1e-12
            ? 1
            : static_cast<int64_t>(std::floor((r.last - r.first + spacing / 2) / spacing)) + 2;
    if (r.denominator < 1) r.denominator = 1;
    return r;
}

void LogThinRedirects(const std::vector<VoronoiCell>& cells, int32_t seed) {
    OrvoLogService& log = OrvoLogService::Instance();
    for (size_t r = 0; r < cells.size(); ++r) {
        const VoronoiCell& c = cells[r];
        if (c.mergeTarget < 0) continue;
        const std::wstring msg =
            plat::CFormatW(L"[ThinRedirect] ri=%d mergeTarget=%d cx=%.1f cy=%.1f",
                           static_cast<int>(r), static_cast<int>(c.mergeTarget), c.cx, c.cy);
        log.Debug("Voronoi", "ThinRedirect", msg.c_str(), "{\"type\":\"thinCell\"}");
    }
    const std::wstring summary =
        plat::CFormatW(L"[ThinRedirect] total regions=%d baseSeed=%u",
                       static_cast<int>(cells.size()), static_cast<unsigned>(seed));
    log.Debug("Voronoi", "ThinRedirect", summary.c_str(), "{\"type\":\"summary\"}");
}

using VoronoiLineEntries = std::vector<std::vector<VoronoiLineEntry>>;
using VoronoiRegionLists = std::vector<std::vector<VoronoiRegionEntry>>;

// What the steps of one Voronoi writer call share.
struct VoronoiCall {
    const BoundarySet& set;
    const std::vector<VoronoiCell>& cells;
    const VoronoiHatchJob& job;
    LineSet lines;
    LineRange range;
    CellAdjacency adjacency;
};

// The stretches of line i: split among the cells, widened by the overlap
// rule, intersected with the inside intervals.
void VoronoiLinePieces(const VoronoiCall& c, int64_t i, VoronoiWork& w,
                       std::vector<VoronoiLineEntry>& out) {
    const double u = c.range.first + static_cast<double>(i) * c.job.pass.spacing;
    Point2D p0, p1;
    c.lines.Ends(u, p0, p1);
    const double L = std::hypot(p1.x - p0.x, p1.y - p0.y);
    std::vector<LinePiece> pieces = BuildCellHatchSegments(
        p0.x, p0.y, p1.x, p1.y, c.cells, c.job.seams.jitter, WrapInt32(c.range.globalBase + i),
        c.job.seed, w.raw, w.breaks, w.distances, w.candidates, c.adjacency);
    ApplyPieceOverlap(pieces, c.job.seams.overlap, L);
    c.lines.Clip(p0, p1, u, c.set, c.job.pass.subtractive, w.scan);
    for (const LinePiece& piece : pieces)
        for (const ScanInterval& iv : w.scan.intervals) {
            const double s = std::max(piece.t0, iv.t0), e = std::min(piece.t1, iv.t1);
            if (s < e - 1e-12) out.push_back({piece.region, s, e});
        }
}

// The pieces of lines base .. base + count - 1, in parallel, each line into
// its own slot.
void VoronoiChunkPieces(const VoronoiCall& c, int64_t base, int64_t count,
                        VoronoiLineEntries& lineEntries, LoopFailures& failures) {
#pragma omp parallel for schedule(dynamic, 16)
    for (int64_t k = 0; k < count; ++k) {
        const int tid = WorkerNumber();
        try {
            std::vector<VoronoiLineEntry>& out = lineEntries[static_cast<size_t>(k)];
            out.clear();
            VoronoiLinePieces(c, base + k, ThreadScratch<VoronoiWork>(), out);
        } catch (...) {
            failures.Record(tid);
        }
    }
    failures.RethrowFirst();
}

// Gathering per region in line order; a thin cell's stretches go to its
// merge target (one level only).
void VoronoiGather(const VoronoiCall& c, int64_t base, int64_t count,
                   const VoronoiLineEntries& lineEntries, VoronoiRegionLists& regionLists) {
    const int32_t nCells = static_cast<int32_t>(c.cells.size());
    for (std::vector<VoronoiRegionEntry>& list : regionLists) list.clear();
    for (int64_t k = 0; k < count; ++k) {
        const int64_t i = base + k;
        ReportLineProgress(c.job.progress, i, c.range.denominator);
        const std::vector<VoronoiLineEntry>& es = lineEntries[static_cast<size_t>(k)];
        const bool backwards = c.job.pass.serpentine && (i % 2) != 0;
        const size_t cnt = es.size();
        for (size_t j = 0; j < cnt; ++j) {
            const VoronoiLineEntry& e = es[backwards ? cnt - 1 - j : j];
            if (e.region < 0 || e.region >= nCells) continue;
            int32_t r = e.region;
            const int32_t target = c.cells[static_cast<size_t>(r)].mergeTarget;
            if (target >= 0 && target < nCells) r = target;
            regionLists[static_cast<size_t>(r)].push_back({i, e.t0, e.t1});
        }
    }
}

// Region texts, in parallel; each in its own list order. Returns the bytes
// the texts grew by.
int64_t VoronoiTexts(const VoronoiCall& c, const VoronoiRegionLists& regionLists,
                     std::vector<RegionText>& regions, LoopFailures& failures) {
    const HatchPass& pass = c.job.pass;
    const int64_t nRegions = static_cast<int64_t>(c.cells.size());
    int64_t grew = 0;
#pragma omp parallel for schedule(dynamic, 4) reduction(+ : grew)
    for (int64_t r = 0; r < nRegions; ++r) {
        try {
            if (regionLists[static_cast<size_t>(r)].empty()) continue;
            RegionText& text = regions[static_cast<size_t>(r)];
            const size_t before = text.text.size();
            const VoronoiCell& cell = c.cells[static_cast<size_t>(r)];
            for (const VoronoiRegionEntry& e : regionLists[static_cast<size_t>(r)]) {
                const double u = c.range.first + static_cast<double>(e.line) * pass.spacing;
                Point2D p0, p1;
                c.lines.Ends(u, p0, p1);
                const double L = std::hypot(p1.x - p0.x, p1.y - p0.y);
                const bool reversed = pass.serpentine && (e.line % 2) != 0;
                text.AppendSegment(p0, p1, L, e.t0, e.t1, reversed, cell.cx, cell.cy, pass.z,
                                   pass.minLen);
            }
            grew += static_cast<int64_t>(text.text.size() - before);
        } catch (...) {
            failures.Record(WorkerNumber());
        }
    }
    failures.RethrowFirst();
    return grew;
}

// The region files: with renumber, the written regions in travel order to
// names[0], names[1] ...; without, region r to names[r] (an empty region's
// file removed). False when a file failed (renumber is then all zeros).
bool VoronoiFiles(const VoronoiCall& c, const std::vector<std::wstring>& names,
                  std::vector<RegionText>& regions, std::vector<int32_t>* renumber,
                  RegionSpool& spool) {
    const size_t n = c.cells.size();
    std::vector<RegionFileJob> jobs;
    if (renumber != nullptr) {
        std::vector<int32_t> kept;
        std::vector<Point2D> keptCentres;
        for (size_t r = 0; r < n; ++r)
            if (regions[r].polylines > 0) {
                kept.push_back(static_cast<int32_t>(r));
                keptCentres.push_back({c.cells[r].cx, c.cells[r].cy});
            }
        std::vector<int32_t> order;
        OrderRegionCentroids(keptCentres, c.job.sortMode, order);
        renumber->assign(n, 0);
        for (size_t j = 0; j < order.size(); ++j) {
            const int32_t r = kept[static_cast<size_t>(order[j])];
            (*renumber)[static_cast<size_t>(r)] = static_cast<int32_t>(j) + 1;
            jobs.push_back({&regions[static_cast<size_t>(r)], &names[j], static_cast<size_t>(r)});
        }
    } else {
        for (size_t r = 0; r < n; ++r) {
            if (regions[r].polylines > 0)
                jobs.push_back({&regions[r], &names[r], r});
            else
                RemoveQuietly(names[r]);
        }
    }
    if (WriteRegionFiles(jobs, &spool)) return true;
    if (renumber != nullptr) renumber->assign(n, 0);
    return false;
}

}  // namespace
}  // namespace hatchwriters_detail

int32_t WriteVoronoiRegionHatch(const BoundarySet& set, const std::vector<VoronoiCell>& cells,
                                const std::vector<std::wstring>& names, const VoronoiHatchJob& job,
                                const VoronoiHatchResults& results) {
    using namespace hatchwriters_detail;
    const size_t n = cells.size();
    const double spacing = job.pass.spacing;
    if (n == 0 || set.polygons.empty() || !(spacing > 1e-9)) return 0;
    if (names.size() != n) return kHatchWriteFailed;

    std::vector<RegionText> regions(n);
    for (RegionText& r : regions) r.Start();
    VoronoiCall call{set, cells, job, {}, {}, BuildCellAdjacency(cells)};
    call.lines.Build(set, job.pass.angle, spacing);
    call.range = VoronoiLineRange(call.lines.frame, cells, spacing, job.seams.jitter);
    if (job.seed <= 1) LogThinRedirects(cells, job.seed);
    VoronoiHatchTiming* timing = results.timing;
    LoopFailures failures(MaxWorkers());

    // A chunk of lines at a time: pieces in parallel, gathered per region in
    // line order, texts in parallel per region; the texts are written out
    // whenever they hold too much. Names of the cells' spools are the cells'
    // own names, which no region of this call is renamed to before the end.
    RegionSpool spool(regions, names, kRegionTextHoldBytes);
    VoronoiLineEntries lineEntries(
        static_cast<size_t>(std::clamp<int64_t>(call.range.count, 1, kRegionLineChunk)));
    VoronoiRegionLists regionLists(n);
    for (int64_t base = 0; base < call.range.count && !job.pass.Cancelled();
         base += kRegionLineChunk) {
        const int64_t count = std::min(kRegionLineChunk, call.range.count - base);
        auto clock = std::chrono::steady_clock::now();
        VoronoiChunkPieces(call, base, count, lineEntries, failures);
        if (timing != nullptr) timing->collectMs += ElapsedMs(clock);
        clock = std::chrono::steady_clock::now();
        VoronoiGather(call, base, count, lineEntries, regionLists);
        const int64_t grew = VoronoiTexts(call, regionLists, regions, failures);
        if (timing != nullptr) timing->emitMs += ElapsedMs(clock);
        if (!spool.Grew(grew)) {
            if (results.renumber != nullptr) results.renumber->assign(n, 0);
            return kHatchWriteFailed;
        }
    }
    // A pass cut short writes no region file; the spool removes its files.
    if (job.pass.Cancelled()) {
        if (results.renumber != nullptr) results.renumber->assign(n, 0);
        return 0;
    }
    VoronoiLineEntries().swap(lineEntries);
    VoronoiRegionLists().swap(regionLists);
    if (job.progress) job.progress(1.0);
    int64_t total = 0;
    for (const RegionText& r : regions) total += r.polylines;

    auto clock = std::chrono::steady_clock::now();
    const bool written = VoronoiFiles(call, names, regions, results.renumber, spool);
    if (timing != nullptr) timing->writeMs += ElapsedMs(clock);
    if (!written) return kHatchWriteFailed;

    if (results.centres != nullptr) {
        results.centres->resize(n);
        for (size_t r = 0; r < n; ++r) (*results.centres)[r] = regions[r].Centre();
    }
    return static_cast<int32_t>(std::min<int64_t>(total, INT32_MAX));
}
