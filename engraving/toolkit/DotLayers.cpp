/*
 * Scatters dots over a layer's area with a minimum spacing, gives them heights and writes them as
 * DXF files. A triangulated shape is rasterised to a grid of highest Z values, and dot generation
 * can sample such a grid at each new dot. The finished dots are split among Voronoi or band cells
 * or kept whole, and each resulting list is put in Hilbert order before it is written. Grid sizes
 * are checked against a cap before the grids are allocated.
 */
#include "engraving/toolkit/DotLayers.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <numeric>
#include <system_error>

#include "engraving/toolkit/DxfFileNames.h"
#include "log/OrvoLogService.h"
#include "platform/Files.h"
#include "platform/Number.h"
#include "platform/Paths.h"

// OCCT after the program's headers: its Handle() macro must not meet
// member functions of that name.
#include <BRep_Tool.hxx>
#include <Poly_Triangulation.hxx>
#include <Standard_Failure.hxx>
#include <TopExp_Explorer.hxx>
#include <TopLoc_Location.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Face.hxx>
#include <TopoDS_Shape.hxx>
#include <gp_Pnt.hxx>
#include <gp_Trsf.hxx>

namespace fs = std::filesystem;

namespace {

constexpr double kTwoPi = 6.28318530717958647692;

void LogRefused(const char* what, double value, long long limit) {
    std::string params =
        plat::CFormat("{\"what\":\"%s\",\"value\":%.0f,\"limit\":%lld}", what, value, limit);
    OrvoLogService::Instance().Debug("Engraving", "DotsRefused", nullptr, params.c_str());
}

// The state must not be zero: shifts and xors map zero to itself, so the sequence would never
// leave it.
struct XorShift32 {
    uint32_t s;
    uint32_t Next() {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return s;
    }
    // Uses the low 24 bits, so results are multiples of 1/16777216 from 0 up to but excluding 1.
    double Uniform() { return static_cast<double>(Next() & 0xFFFFFFu) * (1.0 / 16777216.0); }
};

void RemoveFile(const std::wstring& path) {
    std::error_code ec;
    fs::remove(plat::ToPath(path), ec);
}

// Negative results are failures. The first one sticks through later successes, while wrote records
// that at least one file succeeded.
void Keep(DxfWriteResult r, DxfWriteResult& first, bool& wrote) {
    if (r == DxfWriteResult::Ok) wrote = true;
    if (static_cast<int32_t>(r) < 0 && static_cast<int32_t>(first) >= 0) first = r;
}

}  // namespace

// Takes the nearest grid point without interpolating; row 0 is the high Y edge. With gridW 101,
// sizeX 100 and centreX 0, x = 10.4 gives u = 60.4 and column 60. A missing grid, a position off
// the grid and an empty cell give 0, which a caller cannot tell from a real height of 0.
double HeightGrid::Sample(double x, double y) const {
    if (heights == nullptr || gridW <= 1 || gridH <= 1 || !(sizeX > 0) || !(sizeY > 0)) return 0.0;
    const double u = ((x - centreX) / sizeX + 0.5) * (gridW - 1);
    const double v = (0.5 - (y - centreY) / sizeY) * (gridH - 1);
    // Negated ranges let NaN leave here too, before lround, whose result is unspecified for NaN
    // and for values that do not fit.
    if (!(u > -1.0 && u < gridW) || !(v > -1.0 && v < gridH)) return 0.0;
    const long i = std::lround(u), j = std::lround(v);
    if (i < 0 || j < 0 || i >= gridW || j >= gridH) return 0.0;
    const float h =
        heights[static_cast<size_t>(j) * static_cast<size_t>(gridW) + static_cast<size_t>(i)];
    if (h < -1e10f) return 0.0;
    return h;
}

namespace {

// The top-view height raster: cell (c, r) holds the highest Z of the part at
// x = cx + (c/(gridW-1) - 0.5)·W, y = cy - (r/(gridH-1) - 0.5)·H.
struct HeightRaster {
    double cx, cy, W, H;
    int32_t gridW;
    double cMax, rMax;
    std::vector<float>& grid;

    // The added 0.5 makes the later truncation pick the nearest column: with 101 columns over W =
    // 100 around cx = 0, x = 10.4 gives 60.9 and so 60.
    double ColOf(double x) const { return ((x - cx) / W + 0.5) * cMax + 0.5; }
    double RowOf(double y) const { return (0.5 - (y - cy) / H) * rMax + 0.5; }

    // Raises the cells inside the triangle's XY projection to its height.
    void Triangle(const double px[3], const double py[3], const double pz[3]) {
        // The box of rounded corner cells limits the scan. Rounding keeps order, so a grid point
        // inside the triangle cannot fall outside it.
        double cLo = 1e300, cHi = -1e300, rLo = 1e300, rHi = -1e300;
        for (int k = 0; k < 3; ++k) {
            cLo = std::min(cLo, std::trunc(ColOf(px[k])));
            cHi = std::max(cHi, std::trunc(ColOf(px[k])));
            rLo = std::min(rLo, std::trunc(RowOf(py[k])));
            rHi = std::max(rHi, std::trunc(RowOf(py[k])));
        }
        const int c0 = static_cast<int>(std::max(0.0, cLo));
        const int c1 = static_cast<int>(std::min(cMax, cHi));
        const int r0 = static_cast<int>(std::max(0.0, rLo));
        const int r1 = static_cast<int>(std::min(rMax, rHi));
        if (c0 > c1 || r0 > r1) return;
        // Twice the signed area of the projection. The weights are divided by it, so its sign
        // cancels and either winding works.
        const double den = (py[1] - py[2]) * (px[0] - px[2]) + (py[0] - py[2]) * (px[2] - px[1]);
        if (std::fabs(den) < 1e-14) return;  // vertical or degenerate in XY
        for (int r = r0; r <= r1; ++r) {
            const double y = cy - (r / rMax - 0.5) * H;
            for (int c = c0; c <= c1; ++c) {
                const double x = cx + (c / cMax - 0.5) * W;
                const double w1 =
                    ((py[1] - py[2]) * (x - px[2]) + (px[2] - px[1]) * (y - py[2])) / den;
                const double w2 =
                    ((py[2] - py[0]) * (x - px[2]) + (px[0] - px[2]) * (y - py[2])) / den;
                const double w3 = 1.0 - w1 - w2;
                // The tolerance keeps a grid point on an edge shared by two triangles from being
                // lost to rounding in both.
                if (w1 < -1e-6 || w2 < -1e-6 || w3 < -1e-6) continue;
                const float z = static_cast<float>(w1 * pz[0] + w2 * pz[1] + w3 * pz[2]);
                float& cell = grid[static_cast<size_t>(r) * static_cast<size_t>(gridW) +
                                   static_cast<size_t>(c)];
                // Keeping the maximum makes the result independent of the order of faces and
                // triangles.
                if (z > cell) cell = z;
            }
        }
    }
};

// Every finite triangle of the face's triangulation into the raster.
void RasterFace(const TopoDS_Face& face, HeightRaster& raster) {
    TopLoc_Location loc;
    // Only reads an existing triangulation. A face without one adds nothing, so the shape has to
    // be meshed beforehand.
    Handle(Poly_Triangulation) tri = BRep_Tool::Triangulation(face, loc);
    if (tri.IsNull() || tri->NbTriangles() < 1) return;
    // The explorer hands out faces with the shape's own location already
    // composed in, so the face location is the whole transform.
    const bool moved = !loc.IsIdentity();
    const gp_Trsf T = loc.Transformation();
    for (int t = 1; t <= tri->NbTriangles(); ++t) {
        int n[3];
        tri->Triangle(t).Get(n[0], n[1], n[2]);
        double px[3], py[3], pz[3];
        bool finite = true;
        for (int k = 0; k < 3; ++k) {
            gp_Pnt p = tri->Node(n[k]);
            if (moved) p.Transform(T);
            px[k] = p.X();
            py[k] = p.Y();
            pz[k] = p.Z();
            finite = finite && std::isfinite(px[k]) && std::isfinite(py[k]) && std::isfinite(pz[k]);
        }
        if (finite) raster.Triangle(px, py, pz);
    }
}

}  // namespace

// A false return leaves different grids: empty for a refused grid size, full-size with empty cells
// for an invalid area or null shape, partly filled after an OCCT failure. True only means that the
// faces were walked; an unmeshed shape also gives true, with empty cells throughout.
bool BuildTopHeightGrid(const TopoDS_Shape& shape, double cx, double cy, double W, double H,
                        int32_t gridW, int32_t gridH, std::vector<float>& grid) {
    grid.clear();
    if (gridW < 2 || gridH < 2 ||
        static_cast<int64_t>(gridW) * static_cast<int64_t>(gridH) > kMaxPoissonCells)
        return false;
    grid.assign(static_cast<size_t>(gridW) * static_cast<size_t>(gridH), HeightGrid::kEmpty);
    if (!(W > 0) || !(H > 0) || !std::isfinite(W) || !std::isfinite(H) || !std::isfinite(cx) ||
        !std::isfinite(cy) || shape.IsNull())
        return false;
    HeightRaster raster{
        cx, cy, W, H, gridW, static_cast<double>(gridW - 1), static_cast<double>(gridH - 1), grid};
    try {
        for (TopExp_Explorer ex(shape, TopAbs_FACE); ex.More(); ex.Next())
            RasterFace(TopoDS::Face(ex.Current()), raster);
    } catch (const Standard_Failure&) {
        return false;  // what was rasterised so far stays
    }
    return true;
}

// Turns density into a dot count: 0.5 over 20 by 10 gives 100. Fractions are cut off, but a usable
// density asks for at least one dot. Without one, count is used with negatives raised to 0, and
// its cap is left to GeneratePoissonDots. Refusal is -1, so callers must test the sign before
// using the result.
int64_t DotCountFor(bool enabled, double density, double areaW, double areaH, int32_t count) {
    if (!enabled) return 0;
    if (!(density > 1e-9)) return count < 0 ? 0 : count;
    const double n = density * areaW * areaH;
    if (!std::isfinite(n) || n > static_cast<double>(kMaxDotsPerLayer)) {
        LogRefused("dotCount", std::isfinite(n) ? n : -1.0, kMaxDotsPerLayer);
        return -1;
    }
    // A negative area still asks for one dot; it is clamped before the
    // conversion, which is undefined for values below the int64 range.
    return std::max<int64_t>(1, static_cast<int64_t>(std::max(n, 0.0)));
}

namespace {

// Whether a dot of the background grid (gc × gr cells, each holding the
// index of its dot or -1) within two cells of (ci, cj) lies closer than
// sqrt(r2) to (x, y).
bool PoissonTooClose(const std::vector<int32_t>& bg, int64_t gc, int64_t gr, int64_t ci, int64_t cj,
                     const std::vector<DotPoint>& dots, double x, double y, double r2) {
    // Two cells each way are enough: a cell side is the minimum distance divided by sqrt(2), and a
    // dot three cells away has two whole cells between, about 1.41 times that distance.
    for (int64_t j = std::max<int64_t>(0, cj - 2); j <= std::min(gr - 1, cj + 2); ++j)
        for (int64_t i = std::max<int64_t>(0, ci - 2); i <= std::min(gc - 1, ci + 2); ++i) {
            const int32_t d = bg[static_cast<size_t>(j * gc + i)];
            if (d < 0) continue;
            const double ddx = dots[static_cast<size_t>(d)].x - x;
            const double ddy = dots[static_cast<size_t>(d)].y - y;
            if (ddx * ddx + ddy * ddy < r2) return true;
        }
    return false;
}

}  // namespace

// Grows the pattern from one random dot: a randomly picked active dot proposes neighbours,
// accepted ones become active too, and a dot with no accepted proposal is retired. It ends at
// count dots or when no active dot is left, so the result may be smaller than count. Equal inputs
// and seed repeat the same dots; adding or moving a random draw changes the pattern.
int32_t GeneratePoissonDots(double areaW, double areaH, double areaCx, double areaCy, double rMin,
                            int32_t count, uint32_t seed, const float* heights, int32_t gridW,
                            int32_t gridH, double gridSizeX, double gridSizeY,
                            std::vector<DotPoint>& dots) {
    dots.clear();
    if (!(areaW > 0) || !(areaH > 0) || count < 1) return 0;
    if (!std::isfinite(areaW) || !std::isfinite(areaH) || !std::isfinite(areaCx) ||
        !std::isfinite(areaCy))
        return 0;
    if (count > kMaxDotsPerLayer) {
        LogRefused("dotCount", count, kMaxDotsPerLayer);
        return 0;
    }
    // The square of the derived spacing is twice the area per dot: 100 by 50 with 100 dots gives
    // sqrt(10000 / 100) = 10. The area can fill up before count is reached.
    if (!(rMin > 1e-9)) rMin = std::sqrt(2.0 * areaW * areaH / count);
    if (!std::isfinite(rMin)) return 0;
    // Makes the cell diagonal equal to rMin, so two dots in one cell would be too close. Spacing
    // 10 gives a side of 7.07, and 100 by 50 then takes 16 columns and 9 rows, 144 cells.
    const double cell = rMin / std::sqrt(2.0);
    // Background grid size in floating point first: never overflows.
    const double gcD = std::ceil(areaW / cell) + 1.0, grD = std::ceil(areaH / cell) + 1.0;
    if (!(gcD * grD <= static_cast<double>(kMaxPoissonCells))) {
        LogRefused("gridCells", std::isfinite(gcD * grD) ? gcD * grD : -1.0, kMaxPoissonCells);
        return 0;
    }
    const int64_t gc = static_cast<int64_t>(gcD), gr = static_cast<int64_t>(grD);
    std::vector<int32_t> bg(static_cast<size_t>(gc * gr), -1);

    // The height grid shares the area's centre but has its own size; dots beyond it get height 0.
    const HeightGrid hg{heights, gridW, gridH, gridSizeX, gridSizeY, areaCx, areaCy};
    const double x0 = areaCx - areaW / 2, y0 = areaCy - areaH / 2;
    // A background cell never holds more than one dot, so the grid bounds
    // the dots as well: no reservation beyond what can be made.
    dots.reserve(static_cast<size_t>(std::min<int64_t>(count, gc * gr)));
    std::vector<int32_t> active;
    active.reserve(static_cast<size_t>(std::min(count, 131072)));
    XorShift32 rng{seed != 0 ? seed : 0x12345678u};

    auto cellOf = [&](double x, double y, int64_t& ci, int64_t& cj) {
        ci = std::clamp<int64_t>(static_cast<int64_t>((x - x0) / cell), 0, gc - 1);
        cj = std::clamp<int64_t>(static_cast<int64_t>((y - y0) / cell), 0, gr - 1);
    };
    // The size is read before push_back because it is the new dot's index. The background grid and
    // the active list refer to dots by index, so dots must not be reordered while the loop runs.
    auto add = [&](double x, double y, int64_t ci, int64_t cj) {
        bg[static_cast<size_t>(cj * gc + ci)] = static_cast<int32_t>(dots.size());
        active.push_back(static_cast<int32_t>(dots.size()));
        dots.push_back({x, y, hg.Sample(x, y)});
    };

    {
        const double x = x0 + rng.Uniform() * areaW;
        const double y = y0 + rng.Uniform() * areaH;
        int64_t ci, cj;
        cellOf(x, y, ci, cj);
        add(x, y, ci, cj);
    }
    const double r2 = rMin * rMin;
    // Each round either adds a dot or retires one, so the loop ends even when count cannot be
    // reached.
    while (!active.empty() && dots.size() < static_cast<size_t>(count)) {
        const size_t k = rng.Next() % static_cast<uint32_t>(active.size());
        const DotPoint base = dots[static_cast<size_t>(active[k])];
        bool produced = false;
        // Attempts go on after a success, so one dot can gain several neighbours in a round; count
        // is tested again to stop exactly at it.
        for (int attempt = 0; attempt < 30 && dots.size() < static_cast<size_t>(count); ++attempt) {
            const double a = rng.Uniform() * kTwoPi;
            // Distances run from rMin to just under 2 rMin; a nearer proposal would collide with
            // the base dot itself.
            const double rho = rMin + rng.Uniform() * rMin;
            const double x = base.x + std::cos(a) * rho, y = base.y + std::sin(a) * rho;
            if (!(x >= x0 && x < x0 + areaW && y >= y0 && y < y0 + areaH)) continue;
            int64_t ci, cj;
            cellOf(x, y, ci, cj);
            if (PoissonTooClose(bg, gc, gr, ci, cj, dots, x, y, r2)) continue;
            add(x, y, ci, cj);
            produced = true;
        }
        // The last entry takes the freed place, which avoids shifting the list; picks are random,
        // so active needs no order.
        if (!produced) {
            active[k] = active.back();
            active.pop_back();
        }
    }
    return static_cast<int32_t>(dots.size());
}

// Sorts dots by their position along a Hilbert curve over the given box, so that consecutive dots
// tend to be close together. Dots outside the box are clamped for the key only; their coordinates
// stay. A box without width or height leaves the order unchanged.
void SortDotsHilbert(std::vector<DotPoint>& dots, double x0, double y0, double w, double h) {
    if (dots.size() < 2 || !(w > 1e-12) || !(h > 1e-12)) return;
    auto quant = [](double v) -> uint32_t {
        if (!(v >= 0)) return 0;  // below 0, or not a number
        if (v > 65535.0) return 65535;
        return static_cast<uint32_t>(v);
    };
    std::vector<std::pair<uint64_t, size_t>> keys(dots.size());
    for (size_t i = 0; i < dots.size(); ++i) {
        // Scales each axis to 16 bits: in a box 100 wide, a dot 50 from the low side gives
        // 32767.5, cut to 32767.
        uint32_t X = quant(65535.0 / w * (dots[i].x - x0));
        uint32_t Y = quant(65535.0 / h * (dots[i].y - y0));
        uint64_t d = 0;
        // Works from the top bit down. (rx, ry) picks a quadrant, numbered 0 for (0,0), 1 for
        // (0,1), 2 for (1,1) and 3 for (1,0); each holds s * s positions, so at s = 32768 quadrant
        // 2 adds 2147483648.
        for (uint32_t s = 32768; s > 0; s >>= 1) {
            const uint32_t rx = (X & s) ? 1 : 0, ry = (Y & s) ? 1 : 0;
            d += static_cast<uint64_t>(s) * s * ((3 * rx) ^ ry);
            // Quadrants 0 and 3 hold a turned copy of the curve: swapping the axes, after
            // mirroring in quadrant 3, keeps the path joined from one quadrant to the next.
            if (ry == 0) {
                if (rx == 1) {
                    X = 65535 - X;
                    Y = 65535 - Y;
                }
                std::swap(X, Y);
            }
        }
        keys[i] = {d, i};
    }
    // Equal keys fall back to the input index, so coincident dots keep their order.
    std::sort(keys.begin(), keys.end());
    std::vector<DotPoint> sorted;
    sorted.reserve(dots.size());
    for (const auto& k : keys) sorted.push_back(dots[k.second]);
    dots.swap(sorted);
}

std::wstring DotRegionFileName(const std::wstring& folder, int32_t layer, int32_t region) {
    return DxfDotRegionFileName(folder, layer, region);
}

// For a mapped grid this is the middle of the bounds of the positions that have a height, not
// their average: X from 10 to 30 gives 20 however the points are spread. Without a usable position
// the grid's own centre is returned.
Point2D DepthGridWorkCentre(const DepthGrid& grid) {
    Point2D c{grid.centreX, grid.centreY};
    if (!grid.mapped) return c;
    const size_t n = std::min({grid.heights.size(), grid.posX.size(), grid.posY.size()});
    double xMin = 1e300, xMax = -1e300, yMin = 1e300, yMax = -1e300;
    for (size_t i = 0; i < n; ++i) {
        if (grid.heights[i] == EmptyHeight) continue;
        const double x = grid.posX[i], y = grid.posY[i];
        if (!std::isfinite(x) || !std::isfinite(y)) continue;
        xMin = std::min(xMin, x);
        xMax = std::max(xMax, x);
        yMin = std::min(yMin, y);
        yMax = std::max(yMax, y);
    }
    if (xMin <= xMax && yMin <= yMax) c = {(xMin + xMax) / 2, (yMin + yMax) / 2};
    return c;
}

namespace {

// Where the written dot files go and how they are written.
struct DotRegionOutput {
    const std::wstring& folder;
    DxfTextBuffer& buffer;
    int32_t layer;
    int32_t sortMode;
    RegionRenumberMap& renumber;
    DxfWriteResult first = DxfWriteResult::NothingToWrite;  // the first failure, or a result
    bool wrote = false;
};

// One file per Voronoi cell of phase gpi, renumbered without gaps.
void DotRegionsVoronoi(const std::vector<DotPoint>& dots, int32_t gpi, PartitionContext& partition,
                       uint32_t seed, std::vector<VoronoiCell>& cells, DotRegionOutput& o) {
    const std::wstring& folder = o.folder;
    const int32_t layer = o.layer;
    DxfTextBuffer& buffer = o.buffer;
    DxfWriteResult& first = o.first;
    bool& wrote = o.wrote;
    partition.VoronoiPhase(gpi, seed, cells);
    // Entry i belongs to cell i and to file number i + 1; an empty cell keeps its place until the
    // files are compacted.
    std::vector<std::vector<DotPoint>> lists(cells.size());
    for (size_t i = 0; i < cells.size(); ++i) {
        // The box test only skips dots that cannot be inside; the inside
        // test itself decides (a dot on a shared border goes to both).
        const CellBounds& b = cells[i].bounds;
        for (const DotPoint& d : dots) {
            if (d.x < b.minX - 1e-6 || d.x > b.maxX + 1e-6 || d.y < b.minY - 1e-6 ||
                d.y > b.maxY + 1e-6)
                continue;
            if (PointInConvexPolygon(d.x, d.y, cells[i].outline)) lists[i].push_back(d);
        }
    }
    // A thin cell's dots go to the cell that absorbs it (one step only).
    for (size_t i = 0; i < cells.size(); ++i) {
        const int32_t t = cells[i].mergeTarget;
        if (t < 0 || static_cast<size_t>(t) >= cells.size() || static_cast<size_t>(t) == i ||
            lists[i].empty())
            continue;
        auto& target = lists[static_cast<size_t>(t)];
        target.insert(target.end(), lists[i].begin(), lists[i].end());
        lists[i].clear();
    }
    std::vector<Point2D> centres(cells.size());
    for (size_t i = 0; i < cells.size(); ++i) {
        const VoronoiCell& c = cells[i];
        centres[i] = {c.cx, c.cy};
        const std::wstring file = DotRegionFileName(folder, layer, static_cast<int32_t>(i) + 1);
        // A file of this number left by an earlier run could otherwise pass for a region of this
        // one.
        if (lists[i].empty()) {
            RemoveFile(file);
            continue;
        }
        // Dots taken over from an absorbed cell may lie outside this box; the sort then treats
        // them as lying on its edge.
        SortDotsHilbert(lists[i], c.bounds.minX, c.bounds.minY, c.bounds.maxX - c.bounds.minX,
                        c.bounds.maxY - c.bounds.minY);
        Keep(WriteDotsDxf(lists[i], file, buffer, c.cx, c.cy), first, wrote);
    }
    CompactDotRegionFiles(folder, layer, static_cast<int32_t>(cells.size()), &o.renumber, &centres,
                          o.sortMode);
}

// One file per band cell of phase gpi (cells centred on the grid's work
// centre, grown by the overlap), renumbered without gaps.
void DotRegionsBand(const std::vector<DotPoint>& dots, int32_t gpi, const DepthGrid& grid,
                    const BandLayout& bands, std::vector<BandCell>& bandCells, DotRegionOutput& o) {
    const std::wstring& folder = o.folder;
    const int32_t layer = o.layer;
    DxfTextBuffer& buffer = o.buffer;
    DxfWriteResult& first = o.first;
    bool& wrote = o.wrote;
    const int32_t sortMode = o.sortMode;
    bands.BuildCells(static_cast<uint32_t>(gpi), bandCells);
    // Ordering comes before numbering, so the files are first numbered in travel order. A refused
    // layout gives no cells and so no dot files.
    bands.OrderCells(bandCells, sortMode);
    const Point2D g = DepthGridWorkCentre(grid);
    std::vector<Point2D> centres(bandCells.size());
    std::vector<DotPoint> list;
    for (size_t i = 0; i < bandCells.size(); ++i) {
        const BandCell& c = bandCells[i];
        // Relative to the work centre, unlike mx and my below, which are in the dots' own
        // coordinates.
        centres[i] = {c.cx, c.cy};
        // With overlap 0.04 and halfW 25 the reach is 25.04 to each side; a dot in the margin of
        // two neighbours is written to both files.
        const double ex = bands.overlap + c.halfW, ey = bands.overlap + c.halfH;
        const double mx = c.cx + g.x, my = c.cy + g.y;
        list.clear();
        for (const DotPoint& d : dots)
            if (std::fabs(d.x - mx) <= ex && std::fabs(d.y - my) <= ey) list.push_back(d);
        const std::wstring file = DotRegionFileName(folder, layer, static_cast<int32_t>(i) + 1);
        if (list.empty()) {
            RemoveFile(file);
            continue;
        }
        SortDotsHilbert(list, mx - ex, my - ey, 2 * ex, 2 * ey);
        Keep(WriteDotsDxf(list, file, buffer, mx, my), first, wrote);
    }
    CompactDotRegionFiles(folder, layer, static_cast<int32_t>(bandCells.size()), &o.renumber,
                          &centres, sortMode);
}

// The whole layer as one file, copied to its "_region_001" name. centreOut
// (may be null) receives the centre of the dots' bounds.
void DotLayerWhole(const std::vector<DotPoint>& dots, const DepthGrid& grid, double* centreOut,
                   DotRegionOutput& o) {
    const std::wstring& folder = o.folder;
    const int32_t layer = o.layer;
    DxfTextBuffer& buffer = o.buffer;
    DxfWriteResult& first = o.first;
    bool& wrote = o.wrote;
    const std::wstring whole = DxfDotLayerFileName(folder, layer);
    const std::wstring region1 = DotRegionFileName(folder, layer, 1);
    if (dots.empty()) {
        // Nothing to engrave: an old file of this layer must not survive
        // as if it belonged to this run.
        RemoveFile(whole);
        DeleteStaleRegionFiles(folder, layer, 1, false);
        return;  // nothing written: NothingToWrite
    }
    std::vector<DotPoint> sorted = dots;
    SortDotsHilbert(sorted, grid.centreX - grid.sizeX / 2, grid.centreY - grid.sizeY / 2,
                    grid.sizeX, grid.sizeY);
    Keep(WriteDotsDxf(sorted, whole, buffer, grid.centreX, grid.centreY), first, wrote);
    // Filled even if the write failed, but not for an empty layer or in the split modes, where the
    // caller's values stay.
    if (centreOut != nullptr) {
        double xMin = sorted[0].x, xMax = xMin, yMin = sorted[0].y, yMax = yMin;
        for (const DotPoint& d : sorted) {
            xMin = std::min(xMin, d.x);
            xMax = std::max(xMax, d.x);
            yMin = std::min(yMin, d.y);
            yMax = std::max(yMax, d.y);
        }
        centreOut[0] = (xMin + xMax) / 2;
        centreOut[1] = (yMin + yMax) / 2;
    }
    if (!wrote) {  // the writer removed its partial file; no copy of an old one
        DeleteStaleRegionFiles(folder, layer, 1, false);
        return;
    }
    // Copying gives both names the same content without formatting the dots twice. A failed copy
    // sets first directly, and that failure outranks wrote in the final result.
    if (!plat::CopyFileOverwrite(plat::ToPath(whole), plat::ToPath(region1))) {
        RemoveFile(region1);
        first = DxfWriteResult::WriteFailed;
    }
    DeleteStaleRegionFiles(folder, layer, 1, true);
}

}  // namespace

// Runs one of the three ways of writing; voronoi wins when band is set too.
DxfWriteResult WriteDotLayerRegions(const std::vector<DotPoint>& dots, const std::wstring& folder,
                                    DxfTextBuffer& buffer, int32_t layer, int32_t gpi,
                                    const DepthGrid& grid, bool voronoi, bool band,
                                    PartitionContext& partition, uint32_t seed,
                                    const BandLayout& bands, int32_t sortMode,
                                    std::vector<VoronoiCell>& cells,
                                    std::vector<BandCell>& bandCells, RegionRenumberMap& renumber,
                                    double* centreOut) {
    DotRegionOutput out{folder, buffer, layer, sortMode, renumber};
    if (voronoi)
        DotRegionsVoronoi(dots, gpi, partition, seed, cells, out);
    else if (band)
        DotRegionsBand(dots, gpi, grid, bands, bandCells, out);
    else
        DotLayerWhole(dots, grid, centreOut, out);
    // A failure is returned even when other regions were written, so files can exist on disk after
    // a failed call.
    if (static_cast<int32_t>(out.first) < 0) return out.first;
    return out.wrote ? DxfWriteResult::Ok : DxfWriteResult::NothingToWrite;
}
