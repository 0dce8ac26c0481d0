#pragma once
// Helpers the texture mapping stages share: the effective DPI, the worker
// count of the parallel rasterisers, layer allocation that leaves a grid
// untouched on failure, the atomic per-cell maximum and the planar triangle
// coverage. Internal to the document library and its tests.
#include <gp_Trsf.hxx>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "document/DepthGrid.h"
#include "document/TextureMappingParams.h"

namespace texmap {

// Resolution of a picture whose DPI is unset (0.001 or below, or not a number).
inline constexpr double kUnsetDpi = 96.0;

// The DPI a size is computed from: 96 when unset, else at least `floor`.
inline double EffectiveDpi(float dpi, double floor) {
    const double d = dpi;
    if (!(d > 0.001) || !std::isfinite(d)) return kUnsetDpi;
    return std::max(d, floor);
}

// OpenMP's thread count, or `requested` when above 0.
int WorkerCount(int requested);

// Fresh layers for a grid of w x h cells: grey 0, heights EmptyHeight and,
// with positions, posX/posY 0 (else emptied). Everything is allocated before
// the grid changes: false (grid untouched) when the memory cannot be had or
// the size is out of range.
bool PrepareLayers(DepthGrid& grid, int w, int h, bool positions);
// The same with a grey layer already filled (w x h bytes), taken over
// instead of a fresh one; on failure `grey` is left as it was.
bool PrepareLayers(DepthGrid& grid, int w, int h, bool positions, std::vector<uint8_t>&& grey);

// The plan of a grid over an XY box of ex × ey mm around (cx, cy): the grid
// spans the box (1 mm along a side flatter than that) around no centre, and
// the footprint records the box itself.
inline void SetBoxFootprint(DepthGrid& grid, double ex, double ey, double cx, double cy) {
    grid.sizeX = ex > 1e-6 ? ex : 1.0;
    grid.sizeY = ey > 1e-6 ? ey : 1.0;
    grid.centreX = grid.centreY = 0;
    grid.hasFootprint = false;
    grid.footprintSizeX = ex;
    grid.footprintSizeY = ey;
    grid.footprintCentreX = cx;
    grid.footprintCentreY = cy;
}

inline bool IsIdentity(const gp_Trsf& t) {
    return t.Form() == gp_Identity;
}

// Keeps the larger of `slot` and `value` when several threads write the
// same cell.
inline void AtomicMax(float& slot, float value) {
    std::atomic_ref<float> ref(slot);
    float cur = ref.load(std::memory_order_relaxed);
    while (cur < value && !ref.compare_exchange_weak(cur, value, std::memory_order_relaxed)) {
    }
}
inline void AtomicMax(uint8_t& slot, uint8_t value) {
    std::atomic_ref<uint8_t> ref(slot);
    uint8_t cur = ref.load(std::memory_order_relaxed);
    while (cur < value && !ref.compare_exchange_weak(cur, value, std::memory_order_relaxed)) {
    }
}

// The world-to-cell mapping of a plain grid.
struct CellMapping {
    double centreX = 0, centreY = 0, sizeX = 1, sizeY = 1;
    int32_t width = 0, height = 0;
    explicit CellMapping(const DepthGrid& g)
        : centreX(g.centreX),
          centreY(g.centreY),
          sizeX(g.sizeX),
          sizeY(g.sizeY),
          width(g.width),
          height(g.height) {}
    double Column(double x) const { return ((x - centreX) / sizeX + 0.5) * (width - 1); }
    double Row(double y) const { return (0.5 - (y - centreY) / sizeY) * (height - 1); }
};

// Calls visit(cell index, z, w1, w2, w3) for every cell the triangle covers:
// sampled at the cell centre, with up to half a cell of slack outside each
// edge so thin and edge-on triangles still mark the cells they touch. The
// weights are clamped at 0 and normalised. p holds the corners (x, y, z).
template <class Visit>
void CoverTriangle(const CellMapping& m, const double p[3][3], Visit&& visit) {
    double c[3], r[3];
    for (int k = 0; k < 3; ++k) {
        c[k] = m.Column(p[k][0]);
        r[k] = m.Row(p[k][1]);
        if (!std::isfinite(c[k]) || !std::isfinite(r[k]) || !std::isfinite(p[k][2])) return;
    }
    const double rLo = std::max(0.0, std::floor(std::min({r[0], r[1], r[2]})));
    const double rHi = std::min(double(m.height - 1), std::ceil(std::max({r[0], r[1], r[2]})));
    const double cLo = std::max(0.0, std::floor(std::min({c[0], c[1], c[2]})));
    const double cHi = std::min(double(m.width - 1), std::ceil(std::max({c[0], c[1], c[2]})));
    if (rLo > rHi || cLo > cHi) return;
    const double det = (r[1] - r[2]) * (c[0] - c[2]) + (c[2] - c[1]) * (r[0] - r[2]);
    if (std::fabs(det) < 1e-10) return;
    const double ad = std::fabs(det);
    const double tol1 = -0.5 * std::hypot(c[1] - c[2], r[1] - r[2]) / ad;
    const double tol2 = -0.5 * std::hypot(c[0] - c[2], r[0] - r[2]) / ad;
    const double tol3 = -0.5 * std::hypot(c[0] - c[1], r[0] - r[1]) / ad;
    for (int32_t row = int32_t(rLo); row <= int32_t(rHi); ++row) {
        const double sr = row + 0.5;
        for (int32_t col = int32_t(cLo); col <= int32_t(cHi); ++col) {
            const double sc = col + 0.5;
            double l1 = ((r[1] - r[2]) * (sc - c[2]) + (c[2] - c[1]) * (sr - r[2])) / det;
            double l2 = ((r[2] - r[0]) * (sc - c[2]) + (c[0] - c[2]) * (sr - r[2])) / det;
            double l3 = 1.0 - l1 - l2;
            if (l1 < tol1 || l2 < tol2 || l3 < tol3) continue;
            l1 = std::max(0.0, l1);
            l2 = std::max(0.0, l2);
            l3 = std::max(0.0, l3);
            const double s = l1 + l2 + l3;
            l1 /= s;
            l2 /= s;
            l3 /= s;
            const double z = l1 * p[0][2] + l2 * p[1][2] + l3 * p[2][2];
            visit(size_t(row) * size_t(m.width) + size_t(col), z, l1, l2, l3);
        }
    }
}

}  // namespace texmap
