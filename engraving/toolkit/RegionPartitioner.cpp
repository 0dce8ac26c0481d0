/*
 * Cuts a layer's domain into Voronoi-like regions that change with the pass index but repeat
 * exactly for equal arguments. Configure stores the outline, derives the seed distance, bounds and
 * an inside point, and decides whether the domain is small enough; until it succeeds, Partition
 * returns nothing. Partition then sends one seed list through sampling, gap filling, relaxation,
 * jitter and push-in, all over the bounding box, and the real outline enters when ComputeCells
 * clips each cell. MarkThinCells may follow, since it needs the finished areas and centres. The
 * random streams are local to each Partition call, so the order of their draws is part of the
 * result.
 */
#include "engraving/toolkit/RegionPartitioner.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace regionpart_detail {

constexpr double kTwoPi = 6.283185307179586;
// Each sampler step adds at most one point, so this caps both the run time and the sample count,
// at one more than the steps. Configure relies on that count.
constexpr int32_t kPoissonMaxSteps = 300000;
// A Poisson background grid larger than this is never allocated. Configure's
// seed cap keeps real grids far below it (a few ten thousand cells).
constexpr double kMaxPoissonGridCells = 4194304.0;

// Left squared to spare a root; callers compare it with squared thresholds or with other squared
// distances.
inline double Dist2(const Point2D& a, const Point2D& b) {
    const double dx = a.x - b.x, dy = a.y - b.y;
    return dx * dx + dy * dy;
}

// Corners run from the minimum corner along the bottom edge first, so the left normal of each edge
// points into the box.
inline Polygon2D BoxPolygon(const double b[4]) {
    return {{b[0], b[1]}, {b[2], b[1]}, {b[2], b[3]}, {b[0], b[3]}};
}

// Every clear turn of the outline bends the same way.
bool IsConvexOutline(const Polygon2D& poly) {
    const size_t n = poly.size();
    if (n < 3) return true;
    // Holds the direction of the first clear turn, 0 until one is found. Nearly straight corners
    // are skipped, so collinear or repeated vertices do not decide the answer. An L-shaped outline
    // has one corner that bends against the others and returns false.
    int sign = 0;
    for (size_t i = 0; i < n; ++i) {
        const Point2D& a = poly[i];
        const Point2D& b = poly[(i + 1) % n];
        const Point2D& c = poly[(i + 2) % n];
        const double cross = (b.x - a.x) * (c.y - b.y) - (b.y - a.y) * (c.x - b.x);
        if (std::fabs(cross) < 1e-9) continue;
        const int s = cross > 0.0 ? 1 : -1;
        if (sign == 0) {
            sign = s;
        } else if (s != sign) {
            return false;
        }
    }
    return true;
}

// Gives 0 for an empty polygon. ComputeCells uses it as the radius around a seed beyond which no
// clip can touch the cell.
double FarthestVertex(const Polygon2D& poly, const Point2D& from) {
    double r2 = 0.0;
    for (const Point2D& p : poly) r2 = std::max(r2, Dist2(p, from));
    return std::sqrt(r2);
}

}  // namespace regionpart_detail

// The state steps by an odd constant and so visits all 2³² values before repeating. The largest
// result is (2³² - 1) / 2³², which keeps 1.0 out of reach.
double Mulberry32::Next() {
    state_ += 0x6D2B79F5u;
    uint32_t t = (state_ ^ (state_ >> 15)) * (state_ | 1u);
    t ^= t + (t ^ (t >> 7)) * (t | 61u);
    return static_cast<double>(t ^ (t >> 14)) / 4294967296.0;
}

bool RegionPartitioner::Configure(const Polygon2D& outline, double scanWidth, double scanHeight,
                                  const PartitionOptions& opts) {
    domain = outline;
    options = opts;
    scanW = scanWidth;
    scanH = scanHeight;
    // The floor keeps the radius above zero, as it is a divisor below and in the sampler. A 10 ×
    // 10 field gives spacing 10 and seedRadius 8.66.
    spacing = std::sqrt(std::max(scanW * scanH, 1e-9));
    seedRadius = spacing * 0.8660254037844386;
    // Cleared before any check and set again as the last step, so a refused configuration leaves
    // Partition returning no cells even if an earlier one had succeeded.
    ready = false;
    domainTriangles_.clear();
    if (PolygonSignedArea(domain) < 0.0) std::reverse(domain.begin(), domain.end());

    bool finite = std::isfinite(spacing);
    if (!domain.empty()) {
        bounds[0] = bounds[2] = domain[0].x;
        bounds[1] = bounds[3] = domain[0].y;
    } else {
        bounds[0] = bounds[1] = bounds[2] = bounds[3] = 0.0;
    }
    for (const Point2D& p : domain) {
        finite = finite && std::isfinite(p.x) && std::isfinite(p.y);
        bounds[0] = std::min(bounds[0], p.x);
        bounds[1] = std::min(bounds[1], p.y);
        bounds[2] = std::max(bounds[2], p.x);
        bounds[3] = std::max(bounds[3], p.y);
    }

    const double minX = bounds[0], minY = bounds[1], maxX = bounds[2], maxY = bounds[3];
    interiorPoint = {0.5 * (minX + maxX), 0.5 * (minY + maxY)};
    // The box centre can fall outside a concave outline. The probes then jump around the box in
    // hundredths of its size: i = 1 tries 37 % across and 91 % up, i = 2 tries 74 % and 82 %. The
    // first hit wins; without one the box centre stays.
    if (!PointInPolygon(interiorPoint.x, interiorPoint.y, domain)) {
        for (int i = 0; i < 200; ++i) {
            const Point2D probe{minX + ((i * 37) % 100) * (maxX - minX) / 100.0,
                                minY + ((i * 91) % 100) * (maxY - minY) / 100.0};
            if (PointInPolygon(probe.x, probe.y, domain)) {
                interiorPoint = probe;
                break;
            }
        }
    }

    // Points at least seedRadius apart inside the W × H box number at most
    // 2WH/(√3 r²) + (W + H)/r + 1 (Oler's packing bound), and the sampler
    // stops after kPoissonMaxSteps; gap filling adds at most gapMaxSeeds.
    if (!finite) {
        seedBound = std::numeric_limits<double>::infinity();
        return false;
    }
    const double w = maxX - minX, h = maxY - minY, r = seedRadius;
    // For a 100 × 100 box and r = 8.66 this is 153.96 + 23.09 + 1 = 178.05, so with the default 80
    // gap seeds the bound becomes 258. Partition samples a larger field but drops what falls
    // outside the box, so the box size is the right one here.
    double poisson = 2.0 * w * h / (std::sqrt(3.0) * r * r) + (w + h) / r + 1.0;
    poisson = std::min(poisson, static_cast<double>(regionpart_detail::kPoissonMaxSteps) + 1.0);
    seedBound = std::floor(poisson) + std::max(options.gapMaxSeeds, 0);
    // Written as a negated comparison so that a NaN bound is refused too.
    if (!(seedBound <= static_cast<double>(kMaxPartitionSeeds))) return false;

    domainConvex_ = regionpart_detail::IsConvexOutline(domain);
    if (!domainConvex_) domainTriangles_ = TriangulatePolygon(domain);
    ready = true;
    return true;
}

// Bridson sampling in local coordinates from 0 to width and height; Partition shifts the points
// into place. Every accepted point is at least radius from all earlier ones. An oversized grid
// yields an empty list.
std::vector<Point2D> RegionPartitioner::GeneratePoissonSeeds(double width, double height,
                                                             double radius, int32_t attempts,
                                                             Mulberry32& rng) const {
    using namespace regionpart_detail;
    std::vector<Point2D> samples;
    // With this side the cell diagonal equals the radius, so a grid cell needs room for just one
    // sample index. A radius of 8.66 gives 6.12, and a width of 110 then needs 18 columns.
    const double cell = radius / std::sqrt(2.0);
    // Sizes in double first: the grid is only allocated once it is known to be small.
    const double colsD = std::max(1.0, std::ceil(width / cell));
    const double rowsD = std::max(1.0, std::ceil(height / cell));
    if (!(colsD * rowsD <= kMaxPoissonGridCells)) return samples;
    const int cols = static_cast<int>(colsD), rows = static_cast<int>(rowsD);
    std::vector<int32_t> grid(static_cast<size_t>(cols) * static_cast<size_t>(rows), -1);
    auto cellOf = [&](const Point2D& p, int& cx, int& cy) {
        // Clamping keeps the index in the grid when a point just below the far edge rounds up in
        // the division.
        cx = std::clamp(static_cast<int>(p.x / cell), 0, cols - 1);
        cy = std::clamp(static_cast<int>(p.y / cell), 0, rows - 1);
    };

    const double x0 = rng.Next() * width;
    const double y0 = rng.Next() * height;
    samples.push_back({x0, y0});
    std::vector<int32_t> active{0};
    int gx = 0, gy = 0;
    cellOf(samples[0], gx, gy);
    grid[static_cast<size_t>(gy) * cols + gx] = 0;
    const double r2 = radius * radius;

    for (int32_t step = 0; step < kPoissonMaxSteps && !active.empty(); ++step) {
        size_t pick = static_cast<size_t>(rng.Next() * static_cast<double>(active.size()));
        pick = std::min(pick, active.size() - 1);
        const Point2D base = samples[static_cast<size_t>(active[pick])];
        bool taken = false;
        for (int32_t a = 0; a < attempts && !taken; ++a) {
            const double angle = kTwoPi * rng.Next();
            // Distances run from radius up to twice the radius. Angle is drawn before distance;
            // swapping the draws would change every later point of the pass.
            const double dist = (rng.Next() + 1.0) * radius;
            const Point2D cand{base.x + dist * std::cos(angle), base.y + dist * std::sin(angle)};
            // A candidate outside the field still uses up one attempt and its two draws.
            if (!(cand.x >= 0.0 && cand.x < width && cand.y >= 0.0 && cand.y < height)) continue;
            int cx = 0, cy = 0;
            cellOf(cand, cx, cy);
            bool clear = true;
            // A sample closer than radius lies at most two cells away in each direction, so this
            // window of up to 5 × 5 cells is enough. A distance of exactly radius is accepted.
            for (int yy = std::max(0, cy - 2); yy <= std::min(rows - 1, cy + 2) && clear; ++yy) {
                for (int xx = std::max(0, cx - 2); xx <= std::min(cols - 1, cx + 2); ++xx) {
                    const int32_t s = grid[static_cast<size_t>(yy) * cols + xx];
                    if (s >= 0 && Dist2(samples[static_cast<size_t>(s)], cand) < r2) {
                        clear = false;
                        break;
                    }
                }
            }
            if (!clear) continue;
            const int32_t id = static_cast<int32_t>(samples.size());
            samples.push_back(cand);
            active.push_back(id);
            grid[static_cast<size_t>(cy) * cols + cx] = id;
            taken = true;
        }
        // A base stays active until a whole round of attempts fails. The erase keeps the list
        // order, on which later picks depend; swapping with the last entry would yield other
        // seeds.
        if (!taken) active.erase(active.begin() + static_cast<std::ptrdiff_t>(pick));
    }
    return samples;
}

// Farthest-point insertion: each round puts a seed on the raster centre that is farthest from all
// seeds, until the widest gap is small enough or gapMaxSeeds is reached.
void RegionPartitioner::FillSeedGaps(std::vector<Point2D>& seeds) const {
    const double minX = bounds[0], minY = bounds[1];
    const double W = bounds[2] - bounds[0], H = bounds[3] - bounds[1];
    const int g = std::max(options.gapGrid, 1);
    const Polygon2D box = regionpart_detail::BoxPolygon(bounds);
    std::vector<Point2D> centres;
    centres.reserve(static_cast<size_t>(g) * g);
    for (int j = 0; j < g; ++j) {
        for (int k = 0; k < g; ++k) {
            centres.push_back({minX + (k + 0.5) * W / g, minY + (j + 0.5) * H / g});
        }
    }
    // MarkInteriorRaster: raster centres inside the box and at least `margin` from its border.
    auto markInterior = [&](double margin, std::vector<Point2D>& marked) {
        marked.clear();
        for (const Point2D& c : centres) {
            if (PointInPolygon(c.x, c.y, box) && DistanceToBoundary(c.x, c.y, box) >= margin) {
                marked.push_back(c);
            }
        }
    };
    std::vector<Point2D> marked;
    const double m = seedRadius * options.gapMargin;
    markInterior(m, marked);
    // A narrow box may have no centre that far from its border. For a 2 mm wide, 100 mm long box
    // and m = 1.73 the margin drops to 0.9, which the raster centres near the middle line meet.
    if (marked.empty()) {
        const double d = std::min(0.45 * std::min(W, H), m);
        if (m > d) markInterior(d, marked);
        if (marked.empty()) return;
    }

    // Distance of each marked centre to its nearest seed, kept up to date as seeds are added.
    std::vector<double> near(marked.size(), std::numeric_limits<double>::infinity());
    // The stored values are squared distances, hence the squared stop value below.
    for (size_t c = 0; c < marked.size(); ++c) {
        for (const Point2D& s : seeds)
            near[c] = std::min(near[c], regionpart_detail::Dist2(marked[c], s));
    }
    const double stop = seedRadius * options.gapStop;
    for (int32_t added = 0; added < options.gapMaxSeeds; ++added) {
        size_t best = 0;
        double bestD = -1.0;
        for (size_t c = 0; c < marked.size(); ++c) {
            // The strict comparison gives ties to the first centre in raster order, which keeps
            // the result repeatable.
            if (near[c] > bestD) {
                bestD = near[c];
                best = c;
            }
        }
        // With seedRadius 8.66 and gapStop 0.85, filling ends once no marked centre is more than
        // 7.36 mm from a seed.
        if (!(bestD > stop * stop)) break;
        const Point2D s = marked[best];
        seeds.push_back(s);
        for (size_t c = 0; c < marked.size(); ++c) {
            near[c] = std::min(near[c], regionpart_detail::Dist2(marked[c], s));
        }
    }
}

// Each cell starts as the whole box and is cut by the bisector towards every other seed that can
// reach it, then by the domain. Cells that vanish are dropped, so an index into the result need
// not match an index into seeds.
std::vector<PartitionerCell> RegionPartitioner::ComputeCells(
    const std::vector<Point2D>& seeds) const {
    using namespace regionpart_detail;
    std::vector<PartitionerCell> cells;
    const Polygon2D box = BoxPolygon(bounds);
    for (size_t i = 0; i < seeds.size(); ++i) {
        const Point2D si = seeds[i];
        Polygon2D cell = box;
        double reach = FarthestVertex(cell, si);
        for (size_t j = 0; j < seeds.size() && !cell.empty(); ++j) {
            if (j == i) continue;
            const Point2D n{seeds[j].x - si.x, seeds[j].y - si.y};
            const double len = std::sqrt(n.x * n.x + n.y * n.y);
            // A bisector farther than every vertex leaves the polygon exactly
            // as it is, so the clip is skipped; the margin covers rounding.
            const double margin = 1e-12 * (1.0 + std::fabs(si.x) + std::fabs(si.y) + reach + len);
            // With reach 5 and a neighbour 20 away the bisector lies at 10 and cannot cut the
            // cell.
            if (reach < 0.5 * len - margin) continue;
            const Point2D mid{0.5 * (si.x + seeds[j].x), 0.5 * (si.y + seeds[j].y)};
            cell = ClipHalfPlane(cell, mid, n, 1e-9);
            // Must follow each clip: the smaller reach lets more of the remaining seeds be
            // skipped.
            reach = FarthestVertex(cell, si);
        }
        if (cell.size() < 3) continue;

        std::vector<Polygon2D> pieces;
        if (domainConvex_) {
            Polygon2D piece = ClipConvex(cell, domain, interiorPoint);
            if (piece.size() >= 3 && std::fabs(PolygonSignedArea(piece)) > 1e-6) {
                pieces.push_back(std::move(piece));
            }
        } else {
            pieces = ClipToTriangles(cell, domainTriangles_);
        }
        if (pieces.empty()) continue;
        // Clipping against triangles cuts a cell along the triangulation's inner edges; the union
        // joins those parts again before the dominant group is chosen.
        pieces = KeepDominantGroup(UnionOutlines(pieces, options.weldQuantum));

        double area = 0.0, cx = 0.0, cy = 0.0;
        for (const Polygon2D& p : pieces) {
            const double a = std::fabs(PolygonSignedArea(p));
            double mx = 0.0, my = 0.0;
            for (const Point2D& v : p) {
                mx += v.x;
                my += v.y;
            }
            if (!p.empty()) {
                mx /= static_cast<double>(p.size());
                my /= static_cast<double>(p.size());
            }
            area += a;
            // Weighted by area: pieces of 30 mm² at x = 2 and 10 mm² at x = 6 give 120 / 40 = 3.
            cx += mx * a;
            cy += my * a;
        }
        // Also covers an empty piece list, whose area stays 0, so front() below has an element to
        // return.
        if (area < 1e-6) continue;
        PartitionerCell out;
        out.seed = si;
        out.outline = pieces.front();
        out.area = area;
        out.centre = area > 1e-9 ? Point2D{cx / area, cy / area} : Point2D{0.0, 0.0};
        out.pieces = std::move(pieces);
        cells.push_back(std::move(out));
    }
    return cells;
}

// Flags are settled for all cells before any target is searched, because a target must not be thin
// itself. Targets are indices into this vector, so reordering or erasing cells afterwards would
// break them.
void RegionPartitioner::MarkThinCells(std::vector<PartitionerCell>& cells) const {
    if (cells.empty()) return;
    // At spacing 10 the ratio gives 0.03 mm and the 0.05 floor applies; at spacing 20 it is 0.06
    // mm.
    const double touch = std::max(spacing * options.edgeTouchRatio, 0.05);
    double sum = 0.0;
    for (const PartitionerCell& c : cells) sum += c.area;
    const double mean = sum / static_cast<double>(cells.size());
    bool allThin = true;
    for (PartitionerCell& c : cells) {
        bool touches = false;
        for (const Polygon2D& p : c.pieces) {
            for (const Point2D& v : p) {
                if (DistanceToBoundary(v.x, v.y, domain) < touch) {
                    touches = true;
                    break;
                }
            }
            if (touches) break;
        }
        const double ratio = mean > 1e-9 ? c.area / mean : 0.0;
        // With a mean of 100 mm² and ratio 0.35, a border cell of 30 mm² is thin and one of 40 mm²
        // is not. An inner cell of 30 mm² keeps its place.
        c.thin = touches && ratio < options.thinRatio;
        allThin = allThin && c.thin;
    }
    // Leaves at least one cell to merge into. The largest cell is not below the mean, so this
    // matters only for a thinRatio above 1 or a mean near zero.
    if (allThin) {
        size_t largest = 0;
        for (size_t i = 1; i < cells.size(); ++i) {
            if (cells[i].area > cells[largest].area) largest = i;
        }
        cells[largest].thin = false;
    }
    for (PartitionerCell& c : cells) {
        c.mergeTarget = -1;
        if (!c.thin) continue;
        double bestD = std::numeric_limits<double>::infinity();
        for (size_t j = 0; j < cells.size(); ++j) {
            if (cells[j].thin) continue;
            const double d = regionpart_detail::Dist2(c.centre, cells[j].centre);
            if (d < bestD) {
                bestD = d;
                c.mergeTarget = static_cast<int32_t>(j);
            }
        }
    }
}

namespace regionpart_detail {
namespace {

// Moves each seed that left the box onto the nearest point of its nearest
// edge and then pushIn mm inwards along that edge's normal.
void PushSeedsIntoBox(std::vector<Point2D>& seeds, const Polygon2D& box, double pushIn) {
    for (Point2D& s : seeds) {
        if (PointInPolygon(s.x, s.y, box)) continue;
        double bestD = std::numeric_limits<double>::infinity();
        size_t bestEdge = 0;
        Point2D bestPoint = s;
        for (size_t e = 0; e < 4; ++e) {
            const Point2D& a = box[e];
            const Point2D& b = box[(e + 1) % 4];
            const double ex = b.x - a.x, ey = b.y - a.y;
            const double len2 = ex * ex + ey * ey;
            double t = 0.0;
            // An edge of almost no length keeps t = 0, so its start corner stands in for the
            // nearest point and nothing is divided by zero.
            if (len2 > 1e-12)
                t = std::clamp(((s.x - a.x) * ex + (s.y - a.y) * ey) / len2, 0.0, 1.0);
            const Point2D q{a.x + t * ex, a.y + t * ey};
            const double d = Dist2(s, q);
            if (d < bestD) {
                bestD = d;
                bestEdge = e;
                bestPoint = q;
            }
        }
        // In a box from 0 to 100, a seed at (103, 40) lands on (100, 40) and, with pushIn 0.5,
        // ends at (99.5, 40).
        s = bestPoint;
        const Point2D& a = box[bestEdge];
        const Point2D& b = box[(bestEdge + 1) % 4];
        const double len = std::sqrt(Dist2(a, b));
        if (len < 1e-9) continue;
        Point2D normal{-(b.y - a.y) / len, (b.x - a.x) / len};  // left normal
        const Point2D mid{0.5 * (a.x + b.x), 0.5 * (a.y + b.y)};
        // The side is tested from the edge's midpoint, since a seed clamped to a corner would move
        // along the neighbouring edge and give an unclear answer.
        if (!PointInPolygon(mid.x + normal.x * pushIn, mid.y + normal.y * pushIn, box)) {
            normal = {-normal.x, -normal.y};
        }
        s.x += normal.x * pushIn;
        s.y += normal.y * pushIn;
    }
}

}  // namespace
}  // namespace regionpart_detail

std::vector<PartitionerCell> RegionPartitioner::Partition(int32_t gpi, uint32_t seed,
                                                          bool thinMerge) const {
    using namespace regionpart_detail;
    if (!ready) return {};
    const double minX = bounds[0], minY = bounds[1], maxX = bounds[2], maxY = bounds[3];
    const double W = maxX - minX, H = maxY - minY;
    const uint32_t pass = static_cast<uint32_t>(gpi);  // wraps like the 32-bit streams

    // With the default constants, pass 2 and base seed 5 start this stream at 15856 and the Lloyd
    // stream at 209470.
    Mulberry32 poissonRng(pass * options.poissonSeedMul + options.poissonSeedAdd + seed);
    std::vector<Point2D> seeds;
    // The sampled field reaches half a spacing beyond the box on each side, so the sampler's own
    // edge does not coincide with the domain's; the overhang is filtered out below.
    for (const Point2D& p : GeneratePoissonSeeds(W + spacing, H + spacing, seedRadius,
                                                 options.poissonAttempts, poissonRng)) {
        const Point2D s{p.x - spacing / 2.0 + minX, p.y - spacing / 2.0 + minY};
        if (s.x >= minX && s.x <= maxX && s.y >= minY && s.y <= maxY) seeds.push_back(s);
    }
    // The later steps then have at least one seed, even for a box far smaller than a scan field.
    if (seeds.empty()) seeds.push_back(interiorPoint);
    FillSeedGaps(seeds);

    // Lloyd relaxation on a raster of the domain box.
    Mulberry32 lloydRng(options.lloydSeedAdd + pass * options.lloydSeedMul + seed);
    // Drawn even when both limits are equal, so the jitter draws keep their place in the stream.
    // Limits 4 and 8 with u = 0.7 give 4 + floor(3.5) = 7 iterations.
    const double u = lloydRng.Next();
    const int32_t span = std::max(options.lloydMaxIter - options.lloydMinIter + 1, 1);
    const int32_t iterations = options.lloydMinIter + static_cast<int32_t>(std::floor(span * u));
    const int g = std::max(options.lloydGrid, 1);
    std::vector<Point2D> raster;
    raster.reserve(static_cast<size_t>(g) * static_cast<size_t>(g));
    for (int j = 0; j < g; ++j)
        for (int k = 0; k < g; ++k)
            raster.push_back({minX + (k + 0.5) * W / g, minY + (j + 0.5) * H / g});
    seeds = LloydRelaxed(std::move(seeds), raster, iterations);

    // Jitter, so that borders differ between passes even on a settled tessellation.
    for (Point2D& s : seeds) {
        const double u1 = lloydRng.Next();
        const double u2 = lloydRng.Next();
        // The root spreads the points evenly over the disc instead of crowding its centre. Seeds
        // move by less than 0.87 mm at seedJitter 0.1 and seedRadius 8.66.
        const double r = std::sqrt(u1) * options.seedJitter * seedRadius;
        s.x += r * std::cos(kTwoPi * u2);
        s.y += r * std::sin(kTwoPi * u2);
    }

    // Jitter can carry a seed over the border, so this comes after it and before the cells are
    // built.
    PushSeedsIntoBox(seeds, BoxPolygon(bounds), options.pushIn);

    std::vector<PartitionerCell> cells = ComputeCells(seeds);
    if (thinMerge) MarkThinCells(cells);
    return cells;
}
