// Band tiling: grid per area, shifted cells per pass phase, edge policies and
// the two travel orders.
#include "engraving/toolkit/BandLayout.h"

#include <algorithm>
#include <cmath>

#include "engraving/toolkit/EngravingParams.h"
#include "engraving/toolkit/NearestPath.h"

namespace {

constexpr double kMinSize = 1e-6;    // mm; smaller scan sizes or areas do not tile
constexpr double kMinShift = 1e-9;   // mm; smaller shifts need no edge treatment
constexpr double kFlatArea = 1e-12;  // mm; flatter areas keep their cell order

constexpr double kUnboundedField = 1000000.0;  // mm; the scan field of a recipe without one
constexpr double kMaxShiftRatio = 0.5;         // of a cell; half a cell puts borders mid-cell
constexpr double kJitterCellShare = 0.99;      // of the smaller cell side

void Renumber(std::vector<BandCell>& cells) {
    for (size_t i = 0; i < cells.size(); ++i) cells[i].index = static_cast<int32_t>(i);
}

// Serpentine bands of height areaH / sqrt(n); the bands need not match the
// grid rows. The index tie-break makes the order total.
void OrderRowBands(std::vector<BandCell>& cells, double areaH) {
    const double n = static_cast<double>(cells.size());
    const double bh = areaH / std::max(std::sqrt(n), 1.0);
    struct Keyed {
        double band;
        bool odd;
        BandCell cell;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(cells.size());
    for (const BandCell& c : cells) {
        const double band = std::trunc((c.cy + areaH / 2.0) / bh);
        keyed.push_back({band, std::fmod(band, 2.0) != 0.0, c});
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        if (a.band != b.band) return a.band < b.band;
        if (a.cell.cx != b.cell.cx) return a.odd ? a.cell.cx > b.cell.cx : a.cell.cx < b.cell.cx;
        return a.cell.index < b.cell.index;
    });
    for (size_t i = 0; i < cells.size(); ++i) cells[i] = keyed[i].cell;
}

// Greedy nearest neighbour from the lowest cx + cy, then 2-opt on the open
// path (the first cell stays first).
void OrderNearest(std::vector<BandCell>& cells, const std::atomic<bool>* cancel) {
    std::vector<Point2D> centres;
    centres.reserve(cells.size());
    for (const BandCell& c : cells) centres.push_back({c.cx, c.cy});
    std::vector<int32_t> order;
    OrderNearestPath(centres, order, cancel);
    std::vector<BandCell> path;
    path.reserve(cells.size());
    for (int32_t i : order) path.push_back(cells[static_cast<size_t>(i)]);
    cells.swap(path);
}

}  // namespace

bool BandLayout::SetArea(double areaWmm, double areaHmm) {
    areaW = areaWmm;
    areaH = areaHmm;
    refused = false;
    if (!std::isfinite(areaWmm) || !std::isfinite(areaHmm)) {
        refused = true;
        cols = rows = 0;
        cellW = cellH = 0.0;
        return false;
    }
    if (enabled && scanW > kMinSize && scanH > kMinSize && areaWmm > kMinSize &&
        areaHmm > kMinSize) {
        // Counted in double: a tiny scan size over a large area must not
        // overflow the integer conversion.
        double c = std::ceil(areaWmm / scanW);
        double r = std::ceil(areaHmm / scanH);
        if (!(c >= 1.0)) c = 1.0;
        if (!(r >= 1.0)) r = 1.0;
        if (c > kMaxColsOrRows || r > kMaxColsOrRows || c * r > static_cast<double>(kMaxCells)) {
            refused = true;
            cols = rows = 0;
            cellW = cellH = 0.0;
            return false;
        }
        cols = static_cast<int32_t>(c);
        rows = static_cast<int32_t>(r);
        cellW = areaWmm / cols;
        cellH = areaHmm / rows;
    } else {
        cols = rows = 1;
        cellW = areaWmm;
        cellH = areaHmm;
    }
    return true;
}

void BandLayout::BuildCells(uint32_t gpi, std::vector<BandCell>& cells) const {
    cells.clear();
    if (refused) return;
    if (!enabled || cols <= 0 || rows <= 0 || areaW <= kMinSize || areaH <= kMinSize) {
        cells.push_back({0, 0, 0, 0.0, 0.0, areaW / 2.0, areaH / 2.0, false});
        return;
    }
    // A layout filled by hand past the caps is treated like a refused one.
    if (cols > kMaxColsOrRows || rows > kMaxColsOrRows ||
        static_cast<int64_t>(cols) * rows > kMaxCells)
        return;

    const uint32_t phase = gpi & 3u;
    const double sxFull = cellW * shiftXRatio;
    const double syFull = cellH * shiftYRatio;
    const double sx = (phase == 1 || phase == 2) ? sxFull : 0.0;
    const double sy = (phase == 2 || phase == 3) ? syFull : 0.0;
    const bool doX = sx > kMinShift;
    const bool doY = sy > kMinShift;

    cells.reserve(static_cast<size_t>(cols) * rows + cols + rows + 1);
    int32_t n = 0;
    for (int32_t i = 0; i < rows; ++i) {
        for (int32_t j = 0; j < cols; ++j) {
            BandCell c;
            c.index = n++;
            c.row = i;
            c.col = j;
            c.cx = (j + 0.5) * cellW - areaW / 2.0 + sx;
            c.cy = (i + 0.5) * cellH - areaH / 2.0 + sy;
            c.halfW = cellW / 2.0;
            c.halfH = cellH / 2.0;
            cells.push_back(c);
        }
    }

    if (edgeExpand) {
        // First column and row reach the low edges; their far borders stay.
        for (BandCell& c : cells) {
            if (c.filler) continue;
            if (doX && c.col == 0) {
                c.halfW += sx / 2.0;
                c.cx -= sx / 2.0;
            }
            if (doY && c.row == 0) {
                c.halfH += sy / 2.0;
                c.cy -= sy / 2.0;
            }
        }
        return;
    }

    if (doX) {
        for (int32_t i = 0; i < rows; ++i) {
            cells.push_back({n++, i, -1, -areaW / 2.0 + sx / 2.0,
                             (i + 0.5) * cellH - areaH / 2.0 + sy, sx / 2.0, cellH / 2.0, true});
        }
    }
    if (doY) {
        for (int32_t j = 0; j < cols; ++j) {
            cells.push_back({n++, -1, j, (j + 0.5) * cellW - areaW / 2.0 + sx,
                             -areaH / 2.0 + sy / 2.0, cellW / 2.0, sy / 2.0, true});
        }
        if (doX) {
            cells.push_back({n++, -1, -1, -areaW / 2.0 + sx / 2.0, -areaH / 2.0 + sy / 2.0,
                             sx / 2.0, sy / 2.0, true});
        }
    }
}

void BandLayout::OrderCells(std::vector<BandCell>& cells, int32_t mode,
                            const std::atomic<bool>* cancel) const {
    if (cells.empty()) return;
    if (cells.size() >= 2 && areaH > kFlatArea) {
        if (mode == 1)
            OrderRowBands(cells, areaH);
        else
            OrderNearest(cells, cancel);
    }
    Renumber(cells);
}

BandLayout BandLayoutFromParams(const EngravingParams& p) {
    BandLayout layout;
    layout.enabled = true;
    layout.scanW = p.bandScanW > kMinSize ? p.bandScanW : kUnboundedField;
    layout.scanH = p.bandScanH > kMinSize ? p.bandScanH : kUnboundedField;
    layout.shiftXRatio = std::clamp(p.bandShiftX, 0.0, kMaxShiftRatio);
    layout.shiftYRatio = std::clamp(p.bandShiftY, 0.0, kMaxShiftRatio);
    layout.overlap = p.bandOverlap;
    layout.jitter = p.bandJitter;
    layout.edgeExpand = p.bandEdge == 0;
    return layout;
}

void LimitJitterToCell(BandLayout& layout) {
    if (layout.cols > 1 || layout.rows > 1)
        layout.jitter = std::min(
            layout.jitter, kJitterCellShare * std::min(layout.CellWidth(), layout.CellHeight()));
}
