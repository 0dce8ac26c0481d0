// Depth-grid hatch writers (TexHatchWriters.h).
#include "engraving/texcore/TexHatchWriters.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "engraving/toolkit/HatchFrame.h"
#include "engraving/toolkit/HatchLines.h"
#include "platform/Paths.h"

namespace {

// Turns the lines of one hatch angle over a depth grid into DXF text, with line positions counted
// from the same frame offset so that separate files line up. The single-file writer clips a line
// to the grid, and to a cell if given, and emits its depth spans straight into a shared buffer.
// The band and region writers first cut the lines into pieces in parallel, one list per line
// index, then hand the lists to WriteGridHatchRegion, which traces the regions in parallel and
// writes their files in index order. The writers check the layer here before they build a view of
// its buffers.
bool LayerUsable(const GridHatchLayer& layer) {
    if (layer.grid == nullptr || layer.mask == nullptr || layer.depth == nullptr) return false;
    const DepthGrid& g = *layer.grid;
    // The negated comparisons also reject NaN sizes, which a plain "<= 0" test would let through
    // to the divisions in ToCell.
    if (g.width < 1 || g.height < 1 || !(g.sizeX > 0.0) || !(g.sizeY > 0.0)) return false;
    const size_t n = g.CellCount();
    return layer.mask->size() >= n && layer.depth->size() >= n;
}

// Dereferences mask and depth unchecked, so LayerUsable must have passed first. The view holds raw
// pointers into the layer's vectors, which must not be resized while it is in use.
GridLayerView ViewOf(const GridHatchLayer& layer) {
    return {layer.grid, layer.mask->data(), layer.depth->data()};
}

// Fractional cell coordinates of a point of the centred frame.
Point2D ToCell(const DepthGrid& g, double x, double y) {
    // Cell centres sit on the grid border, hence width - 1 intervals: with width 101 and sizeX
    // 100, x = -50 gives 0, x = 0 gives 50 and x = 50 gives 100. Y is flipped, so y = +sizeY/2 is
    // row 0.
    return {(x / g.sizeX + 0.5) * (g.width - 1), (0.5 - y / g.sizeY) * (g.height - 1)};
}

// The part of P0 + t(P1 − P0), t in [lo, hi], inside [x0, x1] × [y0, y1].
bool ClipToRect(double px, double py, double qx, double qy, double x0, double x1, double y0,
                double y1, double& lo, double& hi) {
    // lo and hi are both input and output: the caller's range is narrowed, not replaced, so clips
    // can be chained. They may already be changed when the result is false.
    const double d[2] = {qx - px, qy - py}, p[2] = {px, py};
    const double mn[2] = {x0, y0}, mx[2] = {x1, y1};
    for (int a = 0; a < 2; ++a) {
        // A line parallel to this axis would divide by almost zero. It either lies outside the
        // slab and misses, or the slab does not limit t.
        if (std::fabs(d[a]) < 1e-15) {
            if (p[a] < mn[a] || p[a] > mx[a]) return false;
            continue;
        }
        // For p = 10, d = -10 and a slab from 2 to 5 this gives ta = 0.8 and tb = 0.5; the swap
        // puts entry before exit whatever the line's direction.
        double ta = (mn[a] - p[a]) / d[a], tb = (mx[a] - p[a]) / d[a];
        if (ta > tb) std::swap(ta, tb);
        lo = std::max(lo, ta);
        hi = std::min(hi, tb);
    }
    // Strict, so a line that only touches a corner counts as a miss.
    return hi > lo;
}

// Removing a file that does not exist sets no error, so this returns true for it and false only
// when a removal really failed.
bool RemoveIfPresent(const std::wstring& path) {
    std::error_code ec;
    std::filesystem::remove(plat::ToPath(path), ec);
    return !ec;
}

// Signed shifts in mm that are added to the edge coordinates, not outward distances: a positive
// left makes the cell narrower, a positive right makes it wider.
struct EdgeJitters {
    double left = 0, right = 0, lower = 0, upper = 0;
};

EdgeJitters CellJitters(const BandCell& c, uint32_t lineKey, double jitter) {
    const uint32_t col = static_cast<uint32_t>(c.col), row = static_cast<uint32_t>(c.row);
    // Both cells at a seam must get the same key: the right edge of column 2 is 4*2+4 = 12, the
    // left edge of column 3 is 4*3 = 12. The offset of 2 keeps row keys apart from column keys.
    // Column -1 wraps in unsigned arithmetic, so its right edge gets key 0, like the left edge of
    // column 0.
    return {GridSeamJitter(lineKey, 4u * col, jitter),
            GridSeamJitter(lineKey, 4u * col + 4u, jitter),
            GridSeamJitter(lineKey, 4u * row + 2u, jitter),
            GridSeamJitter(lineKey, 4u * row + 6u, jitter)};
}

// One cell hit by a line: t0 to t1 is the range in the jittered and widened rectangle, core0 to
// core1 the range in the plain rectangle, used to judge how short the hit is.
struct Crossing {
    int32_t cell = 0;
    double t0 = 0, t1 = 0, core0 = 0, core1 = 0;
};

using BandPiece = BandLinePiece;

// Pieces of one line over plain band cells (see WriteGridHatchBands).
void PlainBandPieces(const GridHatchLayer& layer, const std::vector<BandCell>& cells, int colMin,
                     int colMax, int rowMin, int rowMax, double px, double py, double qx, double qy,
                     uint32_t lineKey, const GridHatchSettings& hatch,
                     std::vector<Crossing>& crossings, std::vector<BandPiece>& pieces) {
    const DepthGrid& g = *layer.grid;
    const double L = std::hypot(qx - px, qy - py);
    // Twice the jitter in t units: jitter 0.05 on a 100 mm line gives 0.001. A line without length
    // gets 0, which turns the filler merge off.
    const double mergeLimit = L > 1e-12 ? 2 * hatch.jitter / L : 0.0;
    const double ov = hatch.overlap / 2;
    crossings.clear();
    pieces.clear();
    for (size_t k = 0; k < cells.size(); ++k) {
        const BandCell& c = cells[k];
        EdgeJitters j = CellJitters(c, lineKey, hatch.jitter);
        // Edges on the rim of the cell set have no neighbour to share a shift with, so they stay
        // straight.
        if (c.col == colMin) j.left = 0;
        if (c.col == colMax) j.right = 0;
        if (c.row == rowMin) j.lower = 0;
        if (c.row == rowMax) j.upper = 0;
        double t0 = 0, t1 = 1;
        if (!ClipToRect(px, py, qx, qy, c.cx - c.halfW + j.left - ov, c.cx + c.halfW + j.right + ov,
                        c.cy - c.halfH + j.lower - ov, c.cy + c.halfH + j.upper + ov, t0, t1) ||
            t1 - t0 < 1e-10)
            continue;
        double c0 = 0, c1 = 1;
        if (!ClipToRect(px, py, qx, qy, c.cx - c.halfW, c.cx + c.halfW, c.cy - c.halfH,
                        c.cy + c.halfH, c0, c1) ||
            c1 - c0 < 1e-10) {
            // Jitter or overlap can make a line hit the moved rectangle but miss the plain one;
            // the core then falls back to the moved range. This also overwrites whatever the
            // failed clip left in c0 and c1.
            c0 = t0;
            c1 = t1;
        }
        crossings.push_back({static_cast<int32_t>(k), t0, t1, c0, c1});
    }
    if (crossings.empty()) return;
    // Stable, so crossings that start at the same t keep the order of the cell list and the result
    // is repeatable.
    std::stable_sort(crossings.begin(), crossings.end(),
                     [](const Crossing& a, const Crossing& b) { return a.t0 < b.t0; });
    pieces.push_back({crossings[0].cell, crossings[0].t0, crossings[0].t1});
    double end = crossings[0].t1;
    for (size_t k = 1; k < crossings.size(); ++k) {
        const Crossing& cr = crossings[k];
        // This crossing ends inside what is already covered and would give an empty or backward
        // piece.
        if (cr.t1 <= end + 1e-12) continue;
        const BandCell& c = cells[static_cast<size_t>(cr.cell)];
        const bool filler = c.row < 0 || c.col < 0;
        // A filler cell has a negative row or column. If its core is shorter than the merge limit,
        // the previous piece is stretched over it instead of starting a tiny one. The last
        // crossing is exempt and keeps its own piece.
        if (filler && k + 1 < crossings.size() && cr.core1 - cr.core0 < mergeLimit) {
            pieces.back().t1 = cr.t1;
        } else {
            // Starts at the previous end rather than at its own t0, which closes gaps and removes
            // double cover: crossings 0 to 0.52 and 0.50 to 1 become 0 to 0.52 and 0.52 to 1.
            pieces.push_back({cr.cell, end, cr.t1});
        }
        end = cr.t1;
    }
    if (hatch.overlap != 0.0 && pieces.size() >= 2 && L > 1e-12) {
        const double h = hatch.overlap / 2 / L;
        std::vector<double> len(pieces.size());
        // Lengths are taken before any boundary moves, so the limits below do not depend on the
        // order in which boundaries are widened.
        for (size_t k = 0; k < pieces.size(); ++k) len[k] = pieces[k].t1 - pieces[k].t0;
        for (size_t k = 0; k + 1 < pieces.size(); ++k) {
            // With h = 0.01 and a next piece of length 0.004, the end grows by just 0.002. For a
            // negative overlap the second bound applies: a piece gives up at most half its length
            // per side, so its ends cannot cross.
            pieces[k].t1 += std::max(std::min(h, len[k + 1] / 2), -len[k] / 2);
            pieces[k + 1].t0 -= std::max(std::min(h, len[k] / 2), -len[k + 1] / 2);
        }
    }
    if (L > 1e-9) {
        // Let the outer ends run on over marked cells, so a cell set smaller
        // than the grid never cuts off engraving at its outer border.
        const double dt = 1.0 / L;
        // Looks up the mask at the nearest cell (3.6 rounds to 4), clamped so that points on or
        // past the border read the border cell.
        auto marked = [&](double t) {
            const Point2D cp = ToCell(g, px + t * (qx - px), py + t * (qy - py));
            const int32_t i =
                std::clamp(static_cast<int32_t>(std::floor(cp.x + 0.5)), 0, g.width - 1);
            const int32_t jj =
                std::clamp(static_cast<int32_t>(std::floor(cp.y + 0.5)), 0, g.height - 1);
            return (*layer.mask)[static_cast<size_t>(jj) * g.width + i] != 0;
        };
        int miss = 0;
        // Walks outward from the first piece in 1 mm steps. Up to four unmarked samples in a row
        // are bridged, since the next hit moves t0 past them; the fifth ends the walk.
        for (double t = pieces.front().t0 - dt; t >= 0.0 && miss < 5; t -= dt) {
            if (marked(t)) {
                pieces.front().t0 = t;
                miss = 0;
            } else {
                ++miss;
            }
        }
        // The first walk may have left the count at 5, which would stop this one before its first
        // step.
        miss = 0;
        for (double t = pieces.back().t1 + dt; t <= 1.0 && miss < 5; t += dt) {
            if (marked(t)) {
                pieces.back().t1 = t;
                miss = 0;
            } else {
                ++miss;
            }
        }
    }
}

}  // namespace

// h is in t units: overlap 0.1 on a 50 mm line gives 0.001. Unlike PlainBandPieces it sets no
// limit from piece lengths, so a negative overlap can leave a piece empty or reversed; the callers
// here drop pieces shorter than 1e-12 afterwards.
void WidenSplitSeams(std::vector<LinePiece>& pieces, double overlap, double L) {
    if (overlap == 0.0 || pieces.size() < 2 || !(L > 1e-12)) return;
    const double h = overlap / 2 / L;
    // Only inner boundaries: moving the last piece's end would run the line
    // on past its outer edge.
    for (size_t j = 0; j + 1 < pieces.size(); ++j) {
        // A gap after piece j means its end is no seam, so neither side of that boundary moves.
        if (pieces[j].gap) continue;
        pieces[j].t1 += h;
        pieces[j + 1].t0 -= h;
    }
}

void PlainBandLinePieces(const GridHatchLayer& layer, const std::vector<BandCell>& cells, double px,
                         double py, double qx, double qy, uint32_t lineKey,
                         const GridHatchSettings& hatch, std::vector<BandLinePiece>& pieces) {
    // Cleared before the checks, so unusable input yields an empty list rather than the previous
    // line's pieces.
    pieces.clear();
    if (cells.empty() || !LayerUsable(layer)) return;
    // The extremes of the cells passed in decide which edges count as outer and lose their jitter,
    // so a partial cell list gives different seams than the full one.
    int colMin = INT32_MAX, colMax = INT32_MIN, rowMin = INT32_MAX, rowMax = INT32_MIN;
    for (const BandCell& c : cells) {
        colMin = std::min(colMin, c.col);
        colMax = std::max(colMax, c.col);
        rowMin = std::min(rowMin, c.row);
        rowMax = std::max(rowMax, c.row);
    }
    std::vector<Crossing> crossings;
    PlainBandPieces(layer, cells, colMin, colMax, rowMin, rowMax, px, py, qx, qy, lineKey, hatch,
                    crossings, pieces);
}

double GridSeamJitter(uint32_t lineKey, uint32_t edgeKey, double jitter) {
    // The value depends on the two keys and nothing else, so two cells asking for the same edge on
    // the same line agree without sharing state.
    const uint32_t v = HatchMix32(lineKey) ^ HatchMix32(edgeKey);
    const int32_t s = static_cast<int32_t>(v ^ (v >> 15));
    // Dividing by 2^31 maps the signed value to [-1, 1): 1073741824 gives half the jitter, the
    // lowest value gives exactly -jitter.
    return static_cast<double>(s) * (1.0 / 2147483648.0) * jitter;
}

int64_t WriteGridHatchLayer(const GridHatchLayer& layer, const std::wstring& path,
                            DxfTextBuffer& buffer, const GridHatchSettings& hatch,
                            const BandCell* cell, HatchFileOutput& out) {
    out = HatchFileOutput{};
    // The file is opened before the layer is checked, so the early return below has to abandon it.
    if (buffer.Open(plat::ToPath(path)) != DxfWriteResult::Ok) {
        out.failedFile = path;
        return kTexWriteFailed;
    }
    buffer.Clear();
    if (!LayerUsable(layer) || !(hatch.spacing > 1e-9)) {
        buffer.Abandon();
        return 0;
    }
    const DepthGrid& g = *layer.grid;
    const GridLayerView view = ViewOf(layer);
    const SpanRules rules{hatch.minLen, hatch.step};
    const double hx = g.sizeX / 2, hy = g.sizeY / 2;
    HatchFrame f;
    f.Init(hatch.angle, 0.0, -hx, hx, -hy, hy);
    const double sp = hatch.spacing;
    double start = f.offMin, end = f.offMax;
    if (cell != nullptr) {
        double lo = 1e300, hi = -1e300;
        // The two low bits of k pick the corner: bit 0 right or left, bit 1 upper or lower.
        for (int k = 0; k < 4; ++k) {
            const double x = cell->cx + ((k & 1) ? cell->halfW : -cell->halfW);
            const double y = cell->cy + ((k & 2) ? cell->halfH : -cell->halfH);
            // Projecting a corner on the line normal gives its line offset; the smallest and
            // largest of the four bracket the lines that can cross the cell.
            const double o = x * f.nrmX + y * f.nrmY;
            lo = std::min(lo, o);
            hi = std::max(hi, o);
        }
        lo -= sp / 2;
        if (!(f.offMin >= lo || sp < 1e-12))
            start = std::max(f.offMin, f.offMin + sp * std::floor((lo - f.offMin) / sp));
        end = std::min(f.offMax, hi + sp / 2);
    }
    // Absolute number of the first line, 80 in the case above. Seam jitter is keyed by this number
    // and not by i, otherwise neighbouring cells with different starts would disagree on their
    // shared edge.
    const int64_t lineBase = sp > 1e-12 ? std::llround((start - f.offMin) / sp) : 0;
    AppendDxfHeader(buffer.text());
    buffer.FlushIfFull();
    int64_t count = 0;
    VertexBox box;
    std::vector<DepthSpan> spans;
    const double offX = cell != nullptr ? cell->cx : 0.0, offY = cell != nullptr ? cell->cy : 0.0;
    for (int64_t i = 0;; ++i) {
        // Multiplied from the start rather than summed up, so rounding errors do not build up over
        // many lines.
        const double s = start + static_cast<double>(i) * sp;
        if (!(s <= end + sp / 2 + 1e-9)) break;
        const double px = s * f.nrmX + f.alongMin * f.dirX, py = s * f.nrmY + f.alongMin * f.dirY;
        const double qx = s * f.nrmX + f.alongMax * f.dirX, qy = s * f.nrmY + f.alongMax * f.dirY;
        // ToCell is linear in x and y, so a given t means the same point in mm and in cell
        // coordinates. This lets ClipLineToGrid and ClipToRect narrow one t range although they
        // work in different units.
        const Point2D a = ToCell(g, px, py), b = ToCell(g, qx, qy);
        const double dx = b.x - a.x, dy = b.y - a.y;
        double t0 = 0.0, t1 = 1.0;
        if (std::fabs(dx) < 1e-12 && std::fabs(dy) < 1e-12) continue;
        if (!ClipLineToGrid(a.x, a.y, dx, dy, g.width, g.height, t0, t1)) continue;
        if (cell != nullptr) {
            EdgeJitters j =
                CellJitters(*cell, static_cast<uint32_t>(lineBase + i + 1), hatch.jitter);
            const double l = cell->cx - cell->halfW, r = cell->cx + cell->halfW;
            const double lw = cell->cy - cell->halfH, up = cell->cy + cell->halfH;
            // An edge within 1e-4 mm of the grid border has no neighbour and must not be moved.
            // The clip below also keeps the widened rectangle inside the grid.
            if (l <= -hx + 1e-4) j.left = 0;
            if (r >= hx - 1e-4) j.right = 0;
            if (lw <= -hy + 1e-4) j.lower = 0;
            if (up >= hy - 1e-4) j.upper = 0;
            const double ov = hatch.overlap / 2;
            if (!ClipToRect(px, py, qx, qy, std::max(-hx, l + j.left - ov),
                            std::min(hx, r + j.right + ov), std::max(-hy, lw + j.lower - ov),
                            std::min(hy, up + j.upper + ov), t0, t1))
                continue;
        }
        if (!(t1 - t0 > 1e-12)) continue;
        CollectDepthSpans(a.x, a.y, dx, dy, t0, t1, g.width, g.height, view.mask, view.depths,
                          spans);
        // The parity counts from this file's first line, not from the absolute line number.
        const bool reverse = hatch.bidirectional && (i % 2) == 1;
        if (!reverse) {
            for (const DepthSpan& sp2 : spans)
                EmitGridHatchLine(view, a.x, a.y, dx, dy, sp2.tStart, sp2.tEnd, false, sp2.zStart,
                                  offX, offY, rules, buffer, count, box);
        } else {
            // A reversed line takes its spans from last to first and starts at each span's end
            // depth, so the path continues backward without jumping.
            for (size_t k = spans.size(); k-- > 0;)
                EmitGridHatchLine(view, a.x, a.y, dx, dy, spans[k].tStart, spans[k].tEnd, true,
                                  spans[k].zEnd, offX, offY, rules, buffer, count, box);
        }
    }
    AppendDxfEnd(buffer.text());
    if (buffer.Finish() != DxfWriteResult::Ok) {
        buffer.Clear();
        out.failedFile = path;
        return kTexWriteFailed;
    }
    buffer.Clear();
    // At this point the file holds just a header and an end mark, so it is deleted. Failing to
    // delete it counts as a write failure, as a stale file would otherwise look like a result.
    if (count == 0) {
        if (!RemoveIfPresent(path)) {
            out.failedFile = path;
            return kTexWriteFailed;
        }
        return 0;
    }
    if (!box.Empty()) {
        out.hasBox = true;
        out.boxCentre = box.Centre();
    }
    return count;
}

int64_t WriteGridHatchBands(const GridHatchLayer& layer, const std::vector<std::wstring>& paths,
                            const std::vector<BandCell>& cells, const GridHatchSettings& hatch,
                            HatchRegionsOutput& out) {
    out = HatchRegionsOutput{};
    // Returns before any path is touched, so existing files stay and the output vectors are empty.
    if (cells.empty() || !(hatch.spacing > 1e-9) || paths.size() != cells.size() ||
        !LayerUsable(layer))
        return 0;
    const DepthGrid& g = *layer.grid;
    const double hx = g.sizeX / 2, hy = g.sizeY / 2, sp = hatch.spacing;
    HatchFrame f;
    f.Init(hatch.angle, 0.0, -hx, hx, -hy, hy);
    double lo = 1e300, hi = -1e300;
    int colMin = INT32_MAX, colMax = INT32_MIN, rowMin = INT32_MAX, rowMax = INT32_MIN;
    for (const BandCell& c : cells) {
        for (int k = 0; k < 4; ++k) {
            const double x = c.cx + ((k & 1) ? c.halfW : -c.halfW);
            const double y = c.cy + ((k & 2) ? c.halfH : -c.halfH);
            const double o = x * f.nrmX + y * f.nrmY;
            lo = std::min(lo, o);
            hi = std::max(hi, o);
        }
        colMin = std::min(colMin, c.col);
        colMax = std::max(colMax, c.col);
        rowMin = std::min(rowMin, c.row);
        rowMax = std::max(rowMax, c.row);
    }
    double start = f.offMin;
    if (!(f.offMin >= lo - sp / 2 || sp < 1e-12))
        start = f.offMin + sp * std::floor((lo - sp / 2 - f.offMin) / sp);
    double end = std::min(f.offMax, hi + sp / 2);
    // A grid flagged as mapped but without positions takes the plain path below, though still with
    // the full line range.
    const bool mappedGrid = g.mapped && !g.posX.empty();
    // The range found from the cell rectangles is dropped here and the whole frame is hatched.
    if (g.mapped) {
        start = f.offMin;
        end = f.offMax;
    }
    int64_t lineCount = 1;
    if (sp > 1e-12 && start <= end)
        lineCount = static_cast<int64_t>(std::floor((end - start + sp / 2) / sp)) + 1;
    const int64_t lineBase = sp > 1e-12 ? std::llround((start - f.offMin) / sp) : 0;

    std::vector<std::vector<GridLineSegment>> lines(static_cast<size_t>(lineCount));
    const int threads = std::max(1, omp_get_max_threads());
    // Sized before the parallel loop and indexed by thread number, so the threads reuse their
    // buffers without locking.
    std::vector<std::vector<Crossing>> crossBuf(static_cast<size_t>(threads));
    std::vector<std::vector<BandPiece>> pieceBuf(static_cast<size_t>(threads));
#pragma omp parallel for schedule(dynamic, 16)
    // An iteration writes to lines[K] and its own thread's buffers, so neither the schedule nor
    // the thread count affects the result.
    for (int64_t K = 0; K < lineCount; ++K) {
        const double s = start + static_cast<double>(K) * sp;
        if (s > end + sp / 2) continue;
        const double px = s * f.nrmX + f.alongMin * f.dirX, py = s * f.nrmY + f.alongMin * f.dirY;
        const double qx = s * f.nrmX + f.alongMax * f.dirX, qy = s * f.nrmY + f.alongMax * f.dirY;
        const Point2D a = ToCell(g, px, py), b = ToCell(g, qx, qy);
        const double L = std::hypot(qx - px, qy - py);
        const bool reverse = hatch.bidirectional && (K % 2) == 1;
        std::vector<GridLineSegment>& list = lines[static_cast<size_t>(K)];
        list.reserve(cells.size());
        if (mappedGrid) {
            LineJitter lj{L, hatch.jitter, static_cast<int32_t>(K + lineBase), hatch.seed};
            std::vector<LinePiece> segs =
                BuildBandLineSegments(a.x, a.y, b.x - a.x, b.y - a.y, 0.0, 1.0, g, g.centreX,
                                      g.centreY, cells, hatch.step, lj);
            // Needed on this branch alone; PlainBandPieces applies the overlap itself.
            WidenSplitSeams(segs, hatch.overlap, L);
            for (const LinePiece& p : segs)
                if (p.t1 - p.t0 >= 1e-12)
                    list.push_back({p.region, a.x, a.y, b.x - a.x, b.y - a.y, p.t0, p.t1, reverse});
        } else {
            const int tid = omp_get_thread_num();
            std::vector<BandPiece>& pieces = pieceBuf[static_cast<size_t>(tid)];
            PlainBandPieces(layer, cells, colMin, colMax, rowMin, rowMax, px, py, qx, qy,
                            static_cast<uint32_t>(K + lineBase + 1), hatch,
                            crossBuf[static_cast<size_t>(tid)], pieces);
            for (const BandPiece& p : pieces)
                if (p.t1 - p.t0 >= 1e-12)
                    list.push_back({p.cell, a.x, a.y, b.x - a.x, b.y - a.y, p.t0, p.t1, reverse});
        }
    }
    std::vector<Point2D> centres;
    centres.reserve(cells.size());
    // Centres, paths and piece indices all follow the order of the cell list; WriteGridHatchRegion
    // relies on that.
    for (const BandCell& c : cells) centres.push_back({c.cx, c.cy});
    return WriteGridHatchRegion(layer, centres, lines, paths, hatch, out);
}

int64_t WriteGridHatchRegions(const GridHatchLayer& layer, const std::vector<std::wstring>& paths,
                              const std::vector<VoronoiCell>& regions,
                              const GridHatchSettings& hatch, HatchRegionsOutput& out) {
    out = HatchRegionsOutput{};
    if (regions.empty() || !(hatch.spacing > 1e-9) || paths.size() != regions.size() ||
        !LayerUsable(layer))
        return 0;
    const DepthGrid& g = *layer.grid;
    // A copy shifted to the centred frame for the plain path. The mapped path below still takes
    // the original regions in world coordinates, so the two must not be mixed up.
    std::vector<VoronoiCell> moved = regions;
    for (VoronoiCell& c : moved) {
        c.cx -= g.centreX;
        c.cy -= g.centreY;
        for (Point2D& p : c.outline) {
            p.x -= g.centreX;
            p.y -= g.centreY;
        }
        c.bounds = {c.bounds.minX - g.centreX, c.bounds.maxX - g.centreX, c.bounds.minY - g.centreY,
                    c.bounds.maxY - g.centreY};
        c.seed = {c.seed.x - g.centreX, c.seed.y - g.centreY};
    }
    const double hx = g.sizeX / 2, hy = g.sizeY / 2, sp = hatch.spacing;
    HatchFrame f;
    f.Init(hatch.angle, 0.0, -hx, hx, -hy, hy);
    // The whole frame is hatched from offMin, so i is already the absolute line number and no base
    // is added to the jitter key.
    const int64_t lineCount =
        sp > 1e-12 ? static_cast<int64_t>(std::floor((sp / 2 + f.offMax - f.offMin) / sp)) + 1 : 1;
    const bool mappedGrid = g.mapped && !g.posX.empty();
    // Built once and shared read-only by the threads; the mapped path does not use it.
    const CellAdjacency adjacency = mappedGrid ? CellAdjacency{} : BuildCellAdjacency(moved);
    std::vector<std::vector<GridLineSegment>> lines(static_cast<size_t>(lineCount));
    struct Scratch {
        std::vector<RawLinePiece> raw;
        std::vector<double> breaks, distances;
        std::vector<int32_t> candidates;
    };
    std::vector<Scratch> scratch(static_cast<size_t>(std::max(1, omp_get_max_threads())));
#pragma omp parallel for schedule(dynamic, 16)
    for (int64_t i = 0; i < lineCount; ++i) {
        const double s = f.offMin + static_cast<double>(i) * sp;
        if (s > f.offMax + sp / 2) continue;
        const double px = s * f.nrmX + f.alongMin * f.dirX, py = s * f.nrmY + f.alongMin * f.dirY;
        const double qx = s * f.nrmX + f.alongMax * f.dirX, qy = s * f.nrmY + f.alongMax * f.dirY;
        const Point2D a = ToCell(g, px, py), b = ToCell(g, qx, qy);
        const double L = std::hypot(qx - px, qy - py);
        const bool reverse = hatch.bidirectional && (i % 2) == 1;
        std::vector<LinePiece> segs;
        if (mappedGrid) {
            LineJitter lj{L, hatch.jitter, static_cast<int32_t>(i), hatch.seed};
            segs = BuildRegionLineSegments(a.x, a.y, b.x - a.x, b.y - a.y, 0.0, 1.0, g, regions,
                                           hatch.step, lj);
        } else {
            Scratch& sc = scratch[static_cast<size_t>(omp_get_thread_num())];
            segs = BuildCellHatchSegments(px, py, qx, qy, moved, hatch.jitter,
                                          static_cast<int32_t>(i), hatch.seed, sc.raw, sc.breaks,
                                          sc.distances, sc.candidates, adjacency);
        }
        WidenSplitSeams(segs, hatch.overlap, L);
        std::vector<GridLineSegment>& list = lines[static_cast<size_t>(i)];
        for (const LinePiece& p : segs)
            if (p.t1 - p.t0 >= 1e-12)
                list.push_back({p.region, a.x, a.y, b.x - a.x, b.y - a.y, p.t0, p.t1, reverse});
    }
    std::vector<Point2D> centres;
    centres.reserve(regions.size());
    bool anyMerge = false;
    for (const VoronoiCell& c : regions) {
        centres.push_back({c.cx - g.centreX, c.cy - g.centreY});
        anyMerge = anyMerge || c.mergeTarget >= 0;
    }
    if (anyMerge) {
        const int32_t n = static_cast<int32_t>(regions.size());
        // Merging happens after cutting and changes just the target index. It follows one step: if
        // region 1 points to 2 and 2 to 3, pieces of 1 land in 2. A target outside the list leaves
        // the piece where it is.
        for (auto& list : lines)
            for (GridLineSegment& s : list) {
                if (s.region < 0 || s.region >= n) continue;
                const int32_t t = regions[static_cast<size_t>(s.region)].mergeTarget;
                if (t >= 0 && t < n) s.region = t;
            }
    }
    return WriteGridHatchRegion(layer, centres, lines, paths, hatch, out);
}

int64_t WriteGridHatchRegion(const GridHatchLayer& layer, const std::vector<Point2D>& centres,
                             const std::vector<std::vector<GridLineSegment>>& lines,
                             const std::vector<std::wstring>& paths, const GridHatchSettings& hatch,
                             HatchRegionsOutput& out) {
    out = HatchRegionsOutput{};
    if (centres.empty() || paths.size() != centres.size() || !LayerUsable(layer)) return 0;
    const size_t n = centres.size();
    // Each region's segments in line order; regions are then traced in
    // parallel, each into its own text, so the files do not depend on the
    // thread count.
    std::vector<std::vector<const GridLineSegment*>> byRegion(n);
    // Stores pointers into lines, so those lists must stay unchanged until tracing is done.
    // Segments with an index outside the region range are dropped.
    for (const auto& list : lines)
        for (const GridLineSegment& s : list)
            if (s.region >= 0 && static_cast<size_t>(s.region) < n)
                byRegion[static_cast<size_t>(s.region)].push_back(&s);
    RegionLineEmitter emitter(ViewOf(layer), SpanRules{hatch.minLen, hatch.step}, hatch.spacing,
                              centres);
    std::vector<std::string>& texts = emitter.Texts();
#pragma omp parallel
    {
        std::vector<DepthSpan> spans;
#pragma omp for schedule(dynamic, 1)
        for (int64_t r = 0; r < static_cast<int64_t>(n); ++r) {
            const auto& segs = byRegion[static_cast<size_t>(r)];
            // No header is written for an empty region; its text stays empty and its count decides
            // below that the file is removed.
            if (segs.empty()) continue;
            std::string& text = texts[static_cast<size_t>(r)];
            text.reserve(4096);
            AppendDxfHeader(text);
            for (const GridLineSegment* s : segs)
                emitter.HatchLine(static_cast<int32_t>(r), s->x0, s->y0, s->dx, s->dy, s->t0, s->t1,
                                  s->reverse, spans);
        }
    }
    int64_t total = 0;
    // Both arrays get full size before the first write, so after a failure the regions not reached
    // read as zero. Files written before the failure stay on disk.
    out.boxCentres.assign(n, Point2D{});
    out.counts.assign(n, 0);
    for (size_t r = 0; r < n; ++r) {
        const int64_t c = emitter.Counts()[r];
        out.counts[r] = c;
        const VertexBox& box = emitter.Boxes()[r];
        if (!box.Empty()) out.boxCentres[r] = box.Centre();
        if (c > 0) {
            AppendDxfEnd(texts[r]);
            if (WriteDxfTextFile(plat::ToPath(paths[r]), texts[r]) != DxfWriteResult::Ok) {
                out.failedFile = paths[r];
                return kTexWriteFailed;
            }
        } else if (!RemoveIfPresent(paths[r])) {
            out.failedFile = paths[r];
            return kTexWriteFailed;
        }
        // Swapping with an empty string releases the memory, which clear() need not do, so the
        // texts shrink away as the files are written.
        std::string().swap(texts[r]);
        total += c;
    }
    return total;
}
