// One file per band (galvo-field) cell: each hatch line is cut at the cell
// rectangles, whose inner sides move per line by a hash shared by the two
// neighbours of a side, so the seams between cells do not line up.
#include <map>
#include <utility>

#include "engraving/geomcore/HatchWriters.h"
#include "engraving/geomcore/HatchWritersDetail.h"
#include "engraving/geomcore/RunEstimate.h"

namespace hatchwriters_detail {
namespace {

// Where one line enters and leaves one cell: with the seams moved (j) and
// without (p).
struct BandCrossing {
    int32_t cell = 0;
    double jIn = 0.0, jOut = 0.0;
    double pIn = 0.0, pOut = 0.0;
};

struct BandPiece {
    int32_t cell = 0;
    double t0 = 0.0, t1 = 0.0;
};

// One stretch to write: its cell, its line and range, and its direction;
// once formatted, where its polyline's text lies in its line's text and its
// vertices (written false: the stretch gives no polyline).
struct BandLineRecord {
    int32_t cell = 0;
    Point2D p0, p1;
    double t0 = 0.0, t1 = 0.0;
    bool reversed = false;
    bool written = false;
    uint32_t textAt = 0, textSize = 0;
    DxfVertex v[2];
};

// A line's stretches and their polylines' text.
struct BandLineOut {
    std::vector<BandLineRecord> records;
    std::string text;
};

struct BandWork {
    ScanWork scan;
    std::vector<BandCrossing> crossings;
    std::vector<BandPiece> pieces;
};

constexpr double kBandMinRange = 1e-10;  // shortest clipped range that counts

// Slab clip of P0 + t·D to [x0, x1] × [y0, y1], limited to [0, 1]. An axis
// along which the line does not move needs the start inside ±1e-9 when
// testDegenerate, and is ignored otherwise.
bool BandClipRect(const Point2D& p0, const Point2D& d, double x0, double x1, double y0, double y1,
                  bool testDegenerate, double& tIn, double& tOut) {
    tIn = -1e300;
    tOut = 1e300;
    const double pos[2] = {p0.x, p0.y}, dir[2] = {d.x, d.y};
    const double lo[2] = {x0, y0}, hi[2] = {x1, y1};
    for (int a = 0; a < 2; ++a) {
        if (std::fabs(dir[a]) <= 1e-12) {
            if (testDegenerate && (pos[a] < lo[a] - 1e-9 || pos[a] > hi[a] + 1e-9)) return false;
            continue;
        }
        const double ta = (lo[a] - pos[a]) / dir[a], tb = (hi[a] - pos[a]) / dir[a];
        tIn = std::max(tIn, std::min(ta, tb));
        tOut = std::min(tOut, std::max(ta, tb));
    }
    tIn = std::max(0.0, tIn);
    tOut = std::min(1.0, tOut);
    return true;
}

// Seam shift of side `key` on the line whose hashed number is `lineHash`:
// the same for both cells sharing the side, different on every line. mm.
double BandSeamOffset(uint32_t lineHash, uint32_t key, double jitter) {
    const uint32_t c = lineHash ^ HatchMix32(key);
    const uint32_t v = c ^ (c >> 15);
    return static_cast<double>(static_cast<int32_t>(v)) * (1.0 / 2147483648.0) * jitter;
}

// What the steps of one band writer call share.
struct BandCall {
    BandCall(const BoundarySet& s, const std::vector<BandCell>& c, const BandHatchJob& j)
        : set(s), cells(c), job(j) {}
    const BoundarySet& set;
    const std::vector<BandCell>& cells;
    const BandHatchJob& job;
    double cx0 = 0.0, cy0 = 0.0;  // mm, centre of the set's bounds
    LineSet lines;
    LineRange range;
    int32_t rowMin = INT32_MAX, rowMax = INT32_MIN, colMin = INT32_MAX, colMax = INT32_MIN;
    // The normal offsets each cell's widest rectangle (seams moved by the
    // full jitter) spans: the cells by their lowest offset, and per cell its
    // highest; widest is the largest span. A line can only cross the cells
    // whose span holds its offset.
    std::vector<int32_t> byLow;
    std::vector<double> lowSorted;
    std::vector<double> high;
    double widest = 0.0;
};

// Offsets closer than this to a cell's span are tested in full (mm; far
// above the rounding of the offsets, so no crossing is ever skipped).
constexpr double kBandSpanMargin = 1e-4;

void BandCellSpans(BandCall& c) {
    const HatchFrame& f = c.lines.frame;
    const double jitter = c.job.seams.jitter;
    const size_t n = c.cells.size();
    std::vector<double> low(n);
    c.high.assign(n, 0.0);
    for (size_t k = 0; k < n; ++k) {
        const BandCell& cell = c.cells[k];
        const double x[2] = {c.cx0 + cell.cx - cell.halfW - jitter,
                             c.cx0 + cell.cx + cell.halfW + jitter};
        const double y[2] = {c.cy0 + cell.cy - cell.halfH - jitter,
                             c.cy0 + cell.cy + cell.halfH + jitter};
        double v = 1e300, w = -1e300;
        for (double px : x)
            for (double py : y) {
                const double u = f.nrmX * px + f.nrmY * py;
                v = std::min(v, u);
                w = std::max(w, u);
            }
        low[k] = v;
        c.high[k] = w;
        c.widest = std::max(c.widest, w - v);
    }
    c.byLow.resize(n);
    for (size_t k = 0; k < n; ++k) c.byLow[k] = static_cast<int32_t>(k);
    std::sort(c.byLow.begin(), c.byLow.end(), [&low](int32_t a, int32_t b) {
        return low[static_cast<size_t>(a)] < low[static_cast<size_t>(b)];
    });
    c.lowSorted.resize(n);
    for (size_t k = 0; k < n; ++k) c.lowSorted[k] = low[static_cast<size_t>(c.byLow[k])];
}

// The row and column extremes of the cells and the line range over their corners.
void BandLineRange(BandCall& c) {
    const HatchFrame& f = c.lines.frame;
    const double spacing = c.job.pass.spacing;
    double v = 1e30, w = -1e30;  // normal offsets over every cell corner
    for (const BandCell& cell : c.cells) {
        c.rowMin = std::min(c.rowMin, cell.row);
        c.rowMax = std::max(c.rowMax, cell.row);
        c.colMin = std::min(c.colMin, cell.col);
        c.colMax = std::max(c.colMax, cell.col);
        const double x[2] = {c.cx0 + cell.cx - cell.halfW, c.cx0 + cell.cx + cell.halfW};
        const double y[2] = {c.cy0 + cell.cy - cell.halfH, c.cy0 + cell.cy + cell.halfH};
        for (double px : x)
            for (double py : y) {
                const double u = f.nrmX * px + f.nrmY * py;
                v = std::min(v, u);
                w = std::max(w, u);
            }
    }
    LineRange& range = c.range;
    if (f.offMin >= v - spacing / 2 || spacing < 1e-12)
        range.first = f.offMin;
    else
        range.first = f.offMin + spacing * std::floor((v - spacing / 2 - f.offMin) / spacing);
    range.last = std::min(f.offMax, w);
    if (!std::isfinite(range.first) || !std::isfinite(range.last) || v > w) return;
    const int64_t steps =
        static_cast<int64_t>(std::floor((range.last - range.first + spacing / 2) / spacing));
    range.count = spacing > 1e-12 && range.first <= range.last ? steps + 1 : 1;
    range.globalBase = std::llround((range.first - f.offMin) / spacing);
    range.denominator = std::max<int64_t>(1, steps + 2);
}

// Where the line P0 + t·D (hashed number lineHash) crosses each cell, into
// wk.crossings sorted by the jittered entry.
void BandCrossings(const BandCall& c, double u, const Point2D& p0, const Point2D& d,
                   uint32_t lineHash, BandWork& wk) {
    const double jitter = c.job.seams.jitter;
    wk.crossings.clear();
    // Only the cells whose span may hold u; the sort below orders the
    // crossings whatever order they are found in.
    const auto from =
        std::lower_bound(c.lowSorted.begin(), c.lowSorted.end(), u - kBandSpanMargin - c.widest);
    const auto to = std::upper_bound(from, c.lowSorted.end(), u + kBandSpanMargin);
    for (auto it = from; it != to; ++it) {
        const int32_t k = c.byLow[static_cast<size_t>(it - c.lowSorted.begin())];
        if (c.high[static_cast<size_t>(k)] < u - kBandSpanMargin) continue;
        const BandCell& cell = c.cells[static_cast<size_t>(k)];
        const double left = c.cx0 + cell.cx - cell.halfW, right = c.cx0 + cell.cx + cell.halfW;
        const double bottom = c.cy0 + cell.cy - cell.halfH, top = c.cy0 + cell.cy + cell.halfH;
        double a = 0.0, b = 0.0;
        if (!BandClipRect(p0, d, left - jitter, right + jitter, bottom - jitter, top + jitter, true,
                          a, b) ||
            !(b - a >= kBandMinRange))
            continue;
        const uint32_t col = static_cast<uint32_t>(cell.col);
        const uint32_t row = static_cast<uint32_t>(cell.row);
        const double offL = cell.col == c.colMin ? 0.0 : BandSeamOffset(lineHash, 4u * col, jitter);
        const double offR =
            cell.col == c.colMax ? 0.0 : BandSeamOffset(lineHash, 4u * col + 4u, jitter);
        const double offB =
            cell.row == c.rowMin ? 0.0 : BandSeamOffset(lineHash, 4u * row + 2u, jitter);
        const double offT =
            cell.row == c.rowMax ? 0.0 : BandSeamOffset(lineHash, 4u * row + 6u, jitter);
        BandCrossing rec;
        rec.cell = k;
        if (!BandClipRect(p0, d, left + offL, right + offR, bottom + offB, top + offT, true,
                          rec.jIn, rec.jOut) ||
            !(rec.jOut - rec.jIn >= kBandMinRange))
            continue;
        BandClipRect(p0, d, left, right, bottom, top, false, rec.pIn, rec.pOut);
        if (!(rec.pOut - rec.pIn >= kBandMinRange)) {
            rec.pIn = rec.jIn;
            rec.pOut = rec.jOut;
        }
        wk.crossings.push_back(rec);
    }
    std::sort(wk.crossings.begin(), wk.crossings.end(),
              [](const BandCrossing& x, const BandCrossing& y) {
                  return x.jIn < y.jIn || (x.jIn == y.jIn && x.cell < y.cell);
              });
}

// Gapless pieces from the crossings (line length L); a narrow filler cell
// between two others gives its stretch to the piece before it.
void BandPieces(const BandCall& c, double L, BandWork& wk) {
    wk.pieces.clear();
    if (wk.crossings.empty()) return;
    double p = wk.crossings.front().jIn;
    const size_t cnt = wk.crossings.size();
    for (size_t k = 0; k < cnt; ++k) {
        const BandCrossing& rec = wk.crossings[k];
        if (rec.jOut <= p + 1e-12) continue;
        const BandCell& cell = c.cells[static_cast<size_t>(rec.cell)];
        const bool inner = k != 0 && k != cnt - 1;
        const bool fillerCell = cell.row < 0 || cell.col < 0;
        if (inner && !wk.pieces.empty() && fillerCell &&
            rec.pOut - rec.pIn < 2.0 * c.job.seams.jitter / L)
            wk.pieces.back().t1 = std::max(wk.pieces.back().t1, rec.jOut);
        else
            wk.pieces.push_back({rec.cell, p, rec.jOut});
        p = wk.pieces.back().t1;
    }
}

// The stretches of line i in writing order.
void BandLine(const BandCall& c, int64_t i, BandWork& wk, std::vector<BandLineRecord>& out) {
    const double u = c.range.first + static_cast<double>(i) * c.job.pass.spacing;
    if (u > c.range.last + c.job.pass.spacing / 2) return;
    Point2D p0, p1;
    c.lines.Ends(u, p0, p1);
    const Point2D d{p1.x - p0.x, p1.y - p0.y};
    const double L = std::hypot(d.x, d.y);
    const uint32_t lineHash =
        HatchMix32(static_cast<uint32_t>(static_cast<uint64_t>(c.range.globalBase + i + 1)));
    BandCrossings(c, u, p0, d, lineHash, wk);
    BandPieces(c, L, wk);
    ApplyPieceOverlap(wk.pieces, c.job.seams.overlap, L);
    c.lines.Clip(p0, p1, u, c.set, c.job.pass.subtractive, wk.scan);
    for (const BandPiece& piece : wk.pieces)
        for (const ScanInterval& iv : wk.scan.intervals) {
            const double s = std::max(piece.t0, iv.t0), e = std::min(piece.t1, iv.t1);
            if (s < e - 1e-12) out.push_back({piece.cell, p0, p1, s, e, false, false, 0, 0, {}});
        }
    if (c.job.pass.serpentine && (i % 2) != 0) {
        std::reverse(out.begin(), out.end());
        for (BandLineRecord& r : out) r.reversed = true;
    }
}

// Each stretch's polyline text, relative to its cell's centre, made here
// on the line's worker: a chunk of lines often meets only a cell or two, so
// formatting per cell would leave the other workers idle.
void BandFormatLine(const BandCall& c, BandLineOut& line) {
    const HatchPass& pass = c.job.pass;
    line.text.clear();
    for (BandLineRecord& rec : line.records) {
        const BandCell& cell = c.cells[static_cast<size_t>(rec.cell)];
        const double L = std::hypot(rec.p1.x - rec.p0.x, rec.p1.y - rec.p0.y);
        const size_t at = line.text.size();
        rec.written = RegionText::FormatSegment(line.text, rec.v, rec.p0, rec.p1, L, rec.t0, rec.t1,
                                                rec.reversed, c.cx0 + cell.cx, c.cy0 + cell.cy,
                                                pass.z, pass.minLen);
        rec.textAt = static_cast<uint32_t>(at);
        rec.textSize = static_cast<uint32_t>(line.text.size() - at);
    }
}

// The stretches of lines base .. base + count - 1, in parallel, each line
// into its own slot.
void BandChunkLines(const BandCall& c, int64_t base, int64_t count,
                    std::vector<BandLineOut>& lineRecords) {
    const int workers = MaxWorkers();
    LoopFailures failures(workers);
#pragma omp parallel for schedule(dynamic, 16)
    for (int64_t k = 0; k < count; ++k) {
        const int tid = WorkerNumber();
        try {
            BandLineOut& out = lineRecords[static_cast<size_t>(k)];
            out.records.clear();
            BandLine(c, base + k, ThreadScratch<BandWork>(), out.records);
            BandFormatLine(c, out);
        } catch (...) {
            failures.Record(tid);
        }
    }
    failures.RethrowFirst();
}

// Where each record of a chunk goes: per cell, its records as (line slot,
// place in the line), in line order.
using BandCellLists = std::vector<std::vector<std::pair<int32_t, int32_t>>>;

void BandGather(const BandCall& c, int64_t base, int64_t count,
                const std::vector<BandLineOut>& lineRecords, BandCellLists& cellLists) {
    for (auto& list : cellLists) list.clear();
    for (int64_t k = 0; k < count; ++k) {
        ReportLineProgress(c.job.progress, base + k, c.range.denominator);
        const std::vector<BandLineRecord>& records = lineRecords[static_cast<size_t>(k)].records;
        for (size_t j = 0; j < records.size(); ++j)
            cellLists[static_cast<size_t>(records[j].cell)].push_back(
                {static_cast<int32_t>(k), static_cast<int32_t>(j)});
    }
}

// The chunk's polylines appended to their cells' texts, the cells in
// parallel, each cell's in line order. Returns the bytes the texts grew by.
int64_t BandTexts(const BandCall& c, const std::vector<BandLineOut>& lineRecords,
                  const BandCellLists& cellLists, std::vector<RegionText>& regions) {
    const int64_t nCells = static_cast<int64_t>(c.cells.size());
    LoopFailures failures(MaxWorkers());
    int64_t grew = 0;
#pragma omp parallel for schedule(dynamic, 4) reduction(+ : grew)
    for (int64_t r = 0; r < nCells; ++r) {
        try {
            const auto& list = cellLists[static_cast<size_t>(r)];
            if (list.empty()) continue;
            RegionText& text = regions[static_cast<size_t>(r)];
            const size_t before = text.text.size();
            for (const auto& [k, j] : list) {
                const BandLineOut& line = lineRecords[static_cast<size_t>(k)];
                const BandLineRecord& rec = line.records[static_cast<size_t>(j)];
                if (rec.written)
                    text.AddFormatted(std::string_view(line.text).substr(rec.textAt, rec.textSize),
                                      rec.v);
            }
            grew += static_cast<int64_t>(text.text.size() - before);
        } catch (...) {
            failures.Record(WorkerNumber());
        }
    }
    failures.RethrowFirst();
    return grew;
}

}  // namespace
}  // namespace hatchwriters_detail

int32_t WriteBandHatch(const BoundarySet& set, const std::vector<BandCell>& cells,
                       const std::vector<std::wstring>& names, const BandHatchJob& job,
                       std::vector<Point2D>* centres) {
    using namespace hatchwriters_detail;
    const size_t n = cells.size();
    if (n == 0 || set.polygons.empty() || !(job.pass.spacing > 1e-9)) return 0;
    if (names.size() != n) return kHatchWriteFailed;

    std::vector<RegionText> regions(n);
    for (RegionText& r : regions) r.Start();
    BandCall call{set, cells, job};
    call.cx0 = (set.minX + set.maxX) * 0.5;
    call.cy0 = (set.minY + set.maxY) * 0.5;
    call.lines.Build(set, job.pass.angle, job.pass.spacing);
    BandLineRange(call);
    BandCellSpans(call);
    RegionSpool spool(regions, names, kRegionTextHoldBytes);
    std::vector<BandLineOut> lineRecords(
        static_cast<size_t>(std::clamp<int64_t>(call.range.count, 1, kRegionLineChunk)));
    BandCellLists cellLists(n);

    // A chunk of lines in parallel, gathered per cell in line order, then
    // the cells' texts in parallel; the texts are written out whenever they
    // hold too much.
    for (int64_t base = 0; base < call.range.count && !job.pass.Cancelled();
         base += kRegionLineChunk) {
        const int64_t count = std::min(kRegionLineChunk, call.range.count - base);
        BandChunkLines(call, base, count, lineRecords);
        BandGather(call, base, count, lineRecords, cellLists);
        if (!spool.Grew(BandTexts(call, lineRecords, cellLists, regions))) return kHatchWriteFailed;
    }
    // A pass cut short writes no region file; the spool removes its files.
    if (job.pass.Cancelled()) return 0;
    std::vector<BandLineOut>().swap(lineRecords);
    BandCellLists().swap(cellLists);
    if (job.progress) job.progress(1.0);

    std::vector<RegionFileJob> jobs;
    int64_t total = 0;
    for (size_t r = 0; r < n; ++r) {
        total += regions[r].polylines;
        if (regions[r].polylines > 0) {
            jobs.push_back({&regions[r], &names[r], r});
        } else {
            spool.Drop(r);
            RemoveQuietly(names[r]);
        }
    }
    if (!WriteRegionFiles(jobs, &spool)) return kHatchWriteFailed;

    if (centres != nullptr) {
        centres->resize(n);
        for (size_t r = 0; r < n; ++r) (*centres)[r] = regions[r].Centre();
    }
    return static_cast<int32_t>(std::min<int64_t>(total, INT32_MAX));
}

namespace {

// A polygon side with its ends ordered by y (y0 <= y1), mm.
struct ReachEdge {
    double x0 = 0.0, y0 = 0.0, x1 = 0.0, y1 = 0.0;
};

// The x range the side covers within y0 .. y1, mm.
std::pair<double, double> EdgeSpanInRow(const ReachEdge& e, double y0, double y1) {
    const double dy = e.y1 - e.y0;
    if (!(dy > 0.0)) return {std::min(e.x0, e.x1), std::max(e.x0, e.x1)};
    const double ta = std::clamp((y0 - e.y0) / dy, 0.0, 1.0);
    const double tb = std::clamp((y1 - e.y0) / dy, 0.0, 1.0);
    const double xa = e.x0 + ta * (e.x1 - e.x0), xb = e.x0 + tb * (e.x1 - e.x0);
    return {std::min(xa, xb), std::max(xa, xb)};
}

}  // namespace

int32_t BandCellsReached(const BoundarySet& set, const std::vector<BandCell>& cells, double reach) {
    std::vector<ReachEdge> edges;
    for (const Polygon2D& poly : set.polygons)
        for (size_t i = 0; i < poly.size(); ++i) {
            const Point2D& a = poly[i];
            const Point2D& b = poly[(i + 1) % poly.size()];
            if (a.x == b.x && a.y == b.y) continue;
            edges.push_back(a.y <= b.y ? ReachEdge{a.x, a.y, b.x, b.y}
                                       : ReachEdge{b.x, b.y, a.x, a.y});
        }
    if (cells.empty() || edges.empty()) return 0;
    const double cx0 = (set.minX + set.maxX) * 0.5, cy0 = (set.minY + set.maxY) * 0.5;
    reach = std::max(0.0, reach);

    // The cells by row: a grid's cells of one row share their y range.
    std::map<std::pair<double, double>, std::vector<int32_t>> rows;
    double lowest = 1e300;  // the least row height
    for (size_t k = 0; k < cells.size(); ++k) {
        const BandCell& c = cells[k];
        const double y0 = cy0 + c.cy - c.halfH - reach, y1 = cy0 + c.cy + c.halfH + reach;
        rows[{y0, y1}].push_back(static_cast<int32_t>(k));
        lowest = std::min(lowest, y1 - y0);
    }
    // The sides in buckets of about a row's height, so a row looks at the
    // sides near it only.
    double yLo = 1e300, yHi = -1e300;
    for (const ReachEdge& e : edges) {
        yLo = std::min(yLo, e.y0);
        yHi = std::max(yHi, e.y1);
    }
    if (!std::isfinite(yLo) || !std::isfinite(yHi)) return 0;
    const double tall = yHi - yLo;
    const int buckets = tall > 0.0 && lowest > 0.0
                            ? static_cast<int>(std::clamp(std::ceil(tall / lowest), 1.0, 65536.0))
                            : 1;
    const double step = tall > 0.0 ? tall / buckets : 1.0;
    auto bucketOf = [&](double y) {
        return static_cast<int>(std::clamp(std::floor((y - yLo) / step), 0.0, buckets - 1.0));
    };
    std::vector<std::vector<int32_t>> near(static_cast<size_t>(buckets));
    for (size_t i = 0; i < edges.size(); ++i)
        for (int b = bucketOf(edges[i].y0); b <= bucketOf(edges[i].y1); ++b)
            near[static_cast<size_t>(b)].push_back(static_cast<int32_t>(i));

    int32_t reached = 0;
    std::vector<std::pair<double, double>> spans;
    std::vector<double> crossings;
    for (const auto& [range, members] : rows) {
        const auto [y0, y1] = range;
        if (y1 < yLo || y0 > yHi) continue;  // no side there: outside the area
        // Where the sides pass through the row: a cell there meets the
        // area's border.
        spans.clear();
        for (int b = bucketOf(std::max(y0, yLo)); b <= bucketOf(std::min(y1, yHi)); ++b)
            for (const int32_t i : near[static_cast<size_t>(b)]) {
                const ReachEdge& e = edges[static_cast<size_t>(i)];
                if (e.y1 < y0 || e.y0 > y1) continue;
                spans.push_back(EdgeSpanInRow(e, y0, y1));
            }
        std::sort(spans.begin(), spans.end());
        size_t merged = 0;
        for (const auto& sp : spans) {
            if (merged > 0 && sp.first <= spans[merged - 1].second)
                spans[merged - 1].second = std::max(spans[merged - 1].second, sp.second);
            else
                spans[merged++] = sp;
        }
        spans.resize(merged);
        // A cell no side passes through is wholly inside or wholly outside:
        // the crossings left of its middle on the row's middle line tell.
        const double ym = (y0 + y1) * 0.5;
        crossings.clear();
        if (ym >= yLo && ym <= yHi)
            for (const int32_t i : near[static_cast<size_t>(bucketOf(ym))]) {
                const ReachEdge& e = edges[static_cast<size_t>(i)];
                if ((e.y0 <= ym) == (e.y1 <= ym)) continue;
                crossings.push_back(e.x0 + (ym - e.y0) / (e.y1 - e.y0) * (e.x1 - e.x0));
            }
        std::sort(crossings.begin(), crossings.end());
        for (const int32_t k : members) {
            const BandCell& c = cells[static_cast<size_t>(k)];
            const double x0 = cx0 + c.cx - c.halfW - reach, x1 = cx0 + c.cx + c.halfW + reach;
            const auto it = std::lower_bound(
                spans.begin(), spans.end(), x0,
                [](const std::pair<double, double>& sp, double x) { return sp.second < x; });
            const bool border = it != spans.end() && it->first <= x1;
            const auto left = std::lower_bound(crossings.begin(), crossings.end(), (x0 + x1) * 0.5);
            if (border || (left - crossings.begin()) % 2 == 1) ++reached;
        }
    }
    return reached;
}
