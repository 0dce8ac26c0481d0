// Chart building: triangles in, charts (triangle lists with a projection
// plane) out. Growth is a cheapest-first flood over shared edges; a chart
// whose projection folds over itself is split, and the triangles that fit
// nowhere are charted again in a later round on their own.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <queue>
#include <utility>

#include "document/atlas/UvAtlas.h"

namespace uvatlas {
namespace {

// A triangle may join a chart only while it faces within about 75 degrees of
// the chart's mean normal; beyond that its projection shrinks too much.
constexpr double kMinNormalDot = 0.26;
// A projected triangle keeps at least this fraction of its area.
constexpr double kMinProjectedAreaRatio = 0.05;

struct Vec3 {
    double x = 0, y = 0, z = 0;
};
Vec3 Sub(const Vec3& a, const Vec3& b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
Vec3 Cross(const Vec3& a, const Vec3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
double Dot(const Vec3& a, const Vec3& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
double Length(const Vec3& a) {
    return std::sqrt(Dot(a, a));
}
Vec3 Scaled(const Vec3& a, double s) {
    return {a.x * s, a.y * s, a.z * s};
}

// Worked out once from the mesh, then read while charts grow and split. Entry 3 * f + k of the
// edge arrays belongs to the edge from corner k to corner (k + 1) % 3 of triangle f.
struct Topology {
    std::vector<Vec3> normal;        // unit, per triangle
    std::vector<double> area;        // per triangle
    std::vector<int32_t> neighbour;  // 3 per triangle: across edge (k, k+1), -1 if none
    std::vector<double> edgeLength;  // 3 per triangle
};

// Widening v before the multiplication keeps 3 * v from wrapping in 32 bits for large vertex
// numbers.
Vec3 Position(const std::vector<double>& p, uint32_t v) {
    return {p[3 * size_t(v)], p[3 * size_t(v) + 1], p[3 * size_t(v) + 2]};
}

// Triangles are neighbours only when they use the same vertex numbers for an edge, so vertices
// that merely share a position leave a seam. Winding is not compared: two triangles that run along
// an edge in the same direction are linked as well.
Topology BuildTopology(const std::vector<double>& pos, const std::vector<uint32_t>& idx) {
    const size_t faces = idx.size() / 3;
    Topology t;
    t.normal.resize(faces);
    t.area.resize(faces);
    t.neighbour.assign(3 * faces, -1);
    t.edgeLength.resize(3 * faces);
    // Edges keyed by their vertex pair; an edge with exactly two triangles
    // links them, a boundary or non-manifold edge links nothing.
    std::vector<std::pair<uint64_t, uint32_t>> edges;
    edges.reserve(3 * faces);
    for (size_t f = 0; f < faces; ++f) {
        const Vec3 p[3] = {Position(pos, idx[3 * f]), Position(pos, idx[3 * f + 1]),
                           Position(pos, idx[3 * f + 2])};
        // The length of this product is twice the triangle's area: legs of 3 and 4 at a right
        // angle give length 12 and area 6.
        const Vec3 n = Cross(Sub(p[1], p[0]), Sub(p[2], p[0]));
        const double len = Length(n);
        t.area[f] = 0.5 * len;
        // A triangle without area gets a zero normal instead of a division by zero. Build marks it
        // kIgnored, so that normal steers no chart.
        t.normal[f] = len > 0 ? Scaled(n, 1.0 / len) : Vec3{};
        for (int k = 0; k < 3; ++k) {
            const uint32_t a = idx[3 * f + k], b = idx[3 * f + (k + 1) % 3];
            t.edgeLength[3 * f + k] = Length(Sub(p[(k + 1) % 3], p[k]));
            // The smaller vertex number goes into the high half, so both directions of an edge
            // give one key: 7 to 3 and 3 to 7 both become (3 << 32) | 7.
            const uint64_t key = (uint64_t(std::min(a, b)) << 32) | std::max(a, b);
            edges.emplace_back(key, uint32_t(3 * f + k));
        }
    }
    std::sort(edges.begin(), edges.end());
    for (size_t i = 0; i < edges.size();) {
        size_t j = i;
        while (j < edges.size() && edges[j].first == edges[i].first) ++j;
        if (j - i == 2) {
            const uint32_t e0 = edges[i].second, e1 = edges[i + 1].second;
            // A triangle that names a vertex twice, such as a, b, a, holds the edge a-b two times
            // and would otherwise become its own neighbour.
            if (e0 / 3 != e1 / 3) {
                t.neighbour[e0] = int32_t(e1 / 3);
                t.neighbour[e1] = int32_t(e0 / 3);
            }
        }
        i = j;
    }
    return t;
}

// Orthonormal tangent and bitangent of a plane with unit normal n.
void PlaneBasis(const Vec3& n, double tangent[3], double bitangent[3]) {
    // The axis along which n is shortest is far from parallel to n, so the cross product below
    // cannot come near zero length. For n = (0, 0, 1) the x axis is taken, which gives t = (0, -1,
    // 0) and b = (1, 0, 0).
    const Vec3 ax = std::fabs(n.x) <= std::fabs(n.y) && std::fabs(n.x) <= std::fabs(n.z)
                        ? Vec3{1, 0, 0}
                        : (std::fabs(n.y) <= std::fabs(n.z) ? Vec3{0, 1, 0} : Vec3{0, 0, 1});
    Vec3 t = Cross(ax, n);
    t = Scaled(t, 1.0 / Length(t));
    // This order of factors makes tangent x bitangent equal n. Split depends on it: a triangle
    // facing along n then projects with a positive signed area.
    const Vec3 b = Cross(n, t);
    tangent[0] = t.x;
    tangent[1] = t.y;
    tangent[2] = t.z;
    bitangent[0] = b.x;
    bitangent[1] = b.y;
    bitangent[2] = b.z;
}

// Grow takes a triangle from kFree to kGrowing, and Split turns it into kPlaced or kDeferred.
// Build frees the deferred ones for the next round; kPlaced and kIgnored are final.
enum : uint8_t { kFree = 0, kPlaced = 1, kDeferred = 2, kIgnored = 3, kGrowing = 4 };

struct Tri2 {
    double x[3], y[3];
    double minX, minY, maxX, maxY;
};

// True when the interiors of two triangles overlap by more than eps along
// every separating axis (touching edges and corners do not count).
bool Overlap(const Tri2& a, const Tri2& b, double eps) {
    // The boxes settle most distant pairs without the square roots that the edge axes need.
    if (a.maxX <= b.minX + eps || b.maxX <= a.minX + eps || a.maxY <= b.minY + eps ||
        b.maxY <= a.minY + eps)
        return false;
    const Tri2* tris[2] = {&a, &b};
    for (const Tri2* t : tris) {
        for (int k = 0; k < 3; ++k) {
            const int l = (k + 1) % 3;
            double nx = t->y[l] - t->y[k], ny = t->x[k] - t->x[l];
            const double len = std::hypot(nx, ny);
            // An edge of zero length has no normal, and dividing by it would spoil the
            // projections; the other edges decide.
            if (len <= 0) continue;
            // With a unit normal the projections are distances in the plane, so eps means the same
            // length on every axis.
            nx /= len;
            ny /= len;
            double aMin = 1e300, aMax = -1e300, bMin = 1e300, bMax = -1e300;
            for (int m = 0; m < 3; ++m) {
                const double pa = a.x[m] * nx + a.y[m] * ny;
                const double pb = b.x[m] * nx + b.y[m] * ny;
                aMin = std::min(aMin, pa);
                aMax = std::max(aMax, pa);
                bMin = std::min(bMin, pb);
                bMax = std::max(bMax, pb);
            }
            // One axis that parts the triangles is proof enough. Intervals 0..2 and 2..5 only
            // touch, and 2 <= 2 + eps reports them as apart.
            if (aMax <= bMin + eps || bMax <= aMin + eps) return false;
        }
    }
    return true;
}

// Build repeats two steps per seed: Grow floods outwards from it by normals alone, then Split
// checks the flat projection and hands out chart numbers. They communicate through state_ and
// growNormal_.
class ChartBuilder {
public:
    ChartBuilder(const std::vector<double>& pos, const std::vector<uint32_t>& idx,
                 const ChartOptions& opt)
        : pos_(pos), idx_(idx), opt_(opt), topo_(BuildTopology(pos, idx)) {}

    void Build(std::vector<Atlas::Chart>& charts, std::vector<int32_t>& faceChart) {
        const size_t faces = idx_.size() / 3;
        state_.assign(faces, kFree);
        faceChart.assign(faces, -1);
        double totalArea = 0;
        for (size_t f = 0; f < faces; ++f) totalArea += topo_.area[f];
        // Slivers far below the mesh's scale carry no usable direction.
        const double tiny = std::max(1e-300, totalArea * 1e-14 / std::max<size_t>(faces, 1));
        // The limit is 1e-14 of the mean triangle area: 1000 triangles with a total area of 100
        // give 1e-15. Ignored triangles keep chart -1. The negated comparison also catches an area
        // that is not a number.
        for (size_t f = 0; f < faces; ++f)
            if (!(topo_.area[f] > tiny)) state_[f] = kIgnored;
        bool anyFree = true;
        // The rounds end because Split places at least one triangle of each grown set, so every
        // round that finds a free triangle leaves fewer for the next.
        while (anyFree) {
            for (size_t seed = 0; seed < faces; ++seed) {
                if (state_[seed] != kFree) continue;
                // Split must directly follow its Grow: it reads the normal that Grow leaves in
                // growNormal_ and moves all grown triangles out of kGrowing, which Cost takes as
                // membership of the current chart.
                std::vector<uint32_t> grown = Grow(uint32_t(seed));
                Split(grown, charts, faceChart);
            }
            anyFree = false;
            for (uint8_t& s : state_)
                if (s == kDeferred) {
                    s = kFree;
                    anyFree = true;
                }
        }
    }

private:
    // Cost of adding triangle f to the growing chart. With the default weights, a triangle folded
    // 45 degrees off a flat chart costs 2 * 0.29 + 4 * 0.29 = 1.76 and may join under the limit of
    // 2; at 60 degrees it costs 1 + 2 = 3 and stays out.
    double Cost(uint32_t f, const Vec3& chartNormal) const {
        const Vec3& n = topo_.normal[f];
        const double d = Dot(chartNormal, n);
        if (!(d > kMinNormalDot)) return std::numeric_limits<double>::infinity();
        double seamSum = 0, seamLen = 0;
        for (int k = 0; k < 3; ++k) {
            const int32_t nb = topo_.neighbour[3 * size_t(f) + k];
            if (nb < 0 || state_[size_t(nb)] != kGrowing) continue;
            const double len = topo_.edgeLength[3 * size_t(f) + k];
            // Creases are averaged by edge length, so a short sharp edge weighs little beside a
            // long smooth one. Opposed normals count as a right angle, which holds the seam term
            // to 0..1.
            seamSum += len * (1.0 - std::max(0.0, Dot(n, topo_.normal[size_t(nb)])));
            seamLen += len;
        }
        const double seam = seamLen > 0 ? seamSum / seamLen : 0.0;
        return opt_.normalDeviationWeight * (1.0 - d) + opt_.normalSeamWeight * seam;
    }

    std::vector<uint32_t> Grow(uint32_t seed) {
        using Entry = std::pair<double, uint32_t>;
        // The cheapest entry comes out first, and equal costs go by the lower triangle number,
        // which keeps the result repeatable.
        std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> queue;
        std::vector<uint32_t> grown{seed};
        state_[seed] = kGrowing;
        // The mean normal is weighted by area, so many small triangles do not outvote one large
        // one.
        Vec3 sum = Scaled(topo_.normal[seed], topo_.area[seed]);
        Vec3 normal = topo_.normal[seed];
        auto pushNeighbours = [&](uint32_t f) {
            for (int k = 0; k < 3; ++k) {
                const int32_t nb = topo_.neighbour[3 * size_t(f) + k];
                if (nb < 0 || state_[size_t(nb)] != kFree) continue;
                const double c = Cost(uint32_t(nb), normal);
                if (c <= opt_.maxCost) queue.emplace(c, uint32_t(nb));
            }
        };
        pushNeighbours(seed);
        while (!queue.empty()) {
            const uint32_t f = queue.top().second;
            queue.pop();
            // A triangle is queued once for each chart triangle that reaches it at an acceptable
            // cost; after the first entry has been taken, the others are stale.
            if (state_[f] != kFree) continue;
            // The chart's normal moved since the entry was made.
            if (!(Cost(f, normal) <= opt_.maxCost)) continue;
            // The state must change before pushNeighbours runs, since Cost counts creases only
            // towards triangles marked kGrowing.
            state_[f] = kGrowing;
            grown.push_back(f);
            sum = {sum.x + topo_.normal[f].x * topo_.area[f],
                   sum.y + topo_.normal[f].y * topo_.area[f],
                   sum.z + topo_.normal[f].z * topo_.area[f]};
            const double len = Length(sum);
            if (len > 0) normal = Scaled(sum, 1.0 / len);
            pushNeighbours(f);
        }
        growNormal_ = normal;
        return grown;
    }

    Tri2 Project(uint32_t f, const double t[3], const double b[3]) const {
        Tri2 r;
        for (int k = 0; k < 3; ++k) {
            const Vec3 p = Position(pos_, idx_[3 * size_t(f) + k]);
            r.x[k] = p.x * t[0] + p.y * t[1] + p.z * t[2];
            r.y[k] = p.x * b[0] + p.y * b[1] + p.z * b[2];
        }
        r.minX = std::min({r.x[0], r.x[1], r.x[2]});
        r.maxX = std::max({r.x[0], r.x[1], r.x[2]});
        r.minY = std::min({r.y[0], r.y[1], r.y[2]});
        r.maxY = std::max({r.y[0], r.y[1], r.y[2]});
        return r;
    }

    // Cuts the grown triangles into charts whose projection onto the mean
    // plane does not fold; the rest waits for the next round.
    void Split(const std::vector<uint32_t>& grown, std::vector<Atlas::Chart>& charts,
               std::vector<int32_t>& faceChart) {
        double t[3], b[3];
        PlaneBasis(growNormal_, t, b);
        const size_t n = grown.size();
        std::vector<Tri2> proj(n);
        double minX = 1e300, minY = 1e300, maxX = -1e300, maxY = -1e300;
        for (size_t i = 0; i < n; ++i) {
            proj[i] = Project(grown[i], t, b);
            minX = std::min(minX, proj[i].minX);
            minY = std::min(minY, proj[i].minY);
            maxX = std::max(maxX, proj[i].maxX);
            maxY = std::max(maxY, proj[i].maxY);
        }
        const double ex = std::max(maxX - minX, 0.0), ey = std::max(maxY - minY, 0.0);
        // The tolerance follows the size of the projection: a span of 200 units gives 2e-7, enough
        // to let neighbours share an edge despite rounding.
        const double eps = std::max(ex, ey) * 1e-9;
        // A uniform grid over the projection finds the triangles near a new one.
        const double side = std::ceil(std::sqrt(double(n)));
        // This gives roughly one cell per triangle: 10 triangles make a 4 x 4 grid. The cap holds
        // the grid to 1024 x 1024 cells.
        const int32_t gx = int32_t(std::clamp(side, 1.0, 1024.0));
        const int32_t gy = gx;
        const double cellX = ex > 0 ? ex / gx : 1.0, cellY = ey > 0 ? ey / gy : 1.0;
        std::vector<std::vector<uint32_t>> grid(size_t(gx) * gy);
        auto cellRange = [&](const Tri2& r, int32_t& x0, int32_t& x1, int32_t& y0, int32_t& y1) {
            // The clamp brings the far border into the last cell: with an extent of 10 and 4 cells
            // of 2.5, x = 10 gives 4 and becomes 3.
            x0 = std::clamp(int32_t((r.minX - minX) / cellX), 0, gx - 1);
            x1 = std::clamp(int32_t((r.maxX - minX) / cellX), 0, gx - 1);
            y0 = std::clamp(int32_t((r.minY - minY) / cellY), 0, gy - 1);
            y1 = std::clamp(int32_t((r.maxY - minY) / cellY), 0, gy - 1);
        };

        std::vector<int32_t> sub(n, -1);  // local chart of each grown triangle
        const int32_t firstChart = int32_t(charts.size());
        int32_t subCount = 0;
        // Position of each grown triangle in `grown`, for neighbour lookups.
        std::vector<std::pair<uint32_t, uint32_t>> order(n);
        for (size_t i = 0; i < n; ++i) order[i] = {grown[i], uint32_t(i)};
        std::sort(order.begin(), order.end());
        auto localIndex = [&](uint32_t f) -> int64_t {
            const auto it =
                std::lower_bound(order.begin(), order.end(), std::make_pair(f, uint32_t(0)));
            // Triangles outside this grown set, such as those placed earlier, give -1.
            return it != order.end() && it->first == f ? int64_t(it->second) : -1;
        };

        for (size_t i = 0; i < n; ++i) {
            const uint32_t f = grown[i];
            const Tri2& r = proj[i];
            // Twice the signed projected area. A triangle of area 4 must keep more than 0.2 of it;
            // one that faces away has a negative value and fails too. This can happen although
            // Grow accepted it, because the mean normal kept moving afterwards.
            const double a2 =
                (r.x[1] - r.x[0]) * (r.y[2] - r.y[0]) - (r.x[2] - r.x[0]) * (r.y[1] - r.y[0]);
            if (!(a2 > 2.0 * topo_.area[f] * kMinProjectedAreaRatio)) continue;
            int32_t x0, x1, y0, y1;
            cellRange(r, x0, x1, y0, y1);
            // Only triangles of chart s count, as different charts may cover the same spot on the
            // plane. A triangle listed in several cells may be tested more than once, which does
            // not change the answer.
            auto fits = [&](int32_t s) {
                for (int32_t y = y0; y <= y1; ++y)
                    for (int32_t x = x0; x <= x1; ++x)
                        for (uint32_t j : grid[size_t(y) * gx + x])
                            if (sub[j] == s && Overlap(r, proj[j], eps)) return false;
                return true;
            };
            int32_t chosen = -1;
            // The first neighbouring chart with room wins. Charts that meet at this triangle are
            // not merged, and neighbours later in `grown` have no chart yet.
            for (int k = 0; k < 3 && chosen < 0; ++k) {
                const int32_t nb = topo_.neighbour[3 * size_t(f) + k];
                if (nb < 0) continue;
                const int64_t j = localIndex(uint32_t(nb));
                if (j < 0 || sub[size_t(j)] < 0) continue;
                if (fits(sub[size_t(j)])) chosen = sub[size_t(j)];
            }
            // Its neighbours' charts would fold over it: a chart of its own
            // on the same plane, which later neighbours may join.
            if (chosen < 0) chosen = subCount++;
            sub[i] = chosen;
            for (int32_t y = y0; y <= y1; ++y)
                for (int32_t x = x0; x <= x1; ++x) grid[size_t(y) * gx + x].push_back(uint32_t(i));
        }

        if (subCount == 0) {
            // Nothing fits the mean plane: the seed alone on its own plane.
            Atlas::Chart c;
            // On its own plane the seed projects at full area, so it can be placed without a test.
            // This keeps Build's rounds moving forward.
            c.faces.push_back(grown[0]);
            PlaneBasis(topo_.normal[grown[0]], c.tangent, c.bitangent);
            faceChart[grown[0]] = int32_t(charts.size());
            state_[grown[0]] = kPlaced;
            charts.push_back(std::move(c));
            for (size_t i = 1; i < n; ++i) state_[grown[i]] = kDeferred;
            return;
        }
        for (int32_t s = 0; s < subCount; ++s) {
            Atlas::Chart c;
            // Here t and b are arrays, not pointers, so sizeof covers all three doubles. The
            // charts cut from one grown set share one plane.
            std::memcpy(c.tangent, t, sizeof t);
            std::memcpy(c.bitangent, b, sizeof b);
            charts.push_back(std::move(c));
        }
        for (size_t i = 0; i < n; ++i) {
            const uint32_t f = grown[i];
            if (sub[i] < 0) {
                state_[f] = kDeferred;
                continue;
            }
            state_[f] = kPlaced;
            // Local numbers continue after the charts already there: with 5 existing charts, local
            // chart 2 becomes chart 7.
            faceChart[f] = firstChart + sub[i];
            charts[size_t(firstChart + sub[i])].faces.push_back(f);
        }
    }

    // The vertex and index arrays are borrowed and must outlive the builder.
    const std::vector<double>& pos_;
    const std::vector<uint32_t>& idx_;
    ChartOptions opt_;
    Topology topo_;
    std::vector<uint8_t> state_;
    Vec3 growNormal_;
};

}  // namespace

AddMeshResult Atlas::AddMesh(const MeshDecl& mesh) {
    // The stride must hold three floats and be a whole number of them, because positions are read
    // by float index below.
    if (hasMesh_ || !mesh.positions || !mesh.indices || mesh.vertexCount == 0 ||
        mesh.indexCount == 0 || mesh.positionStride < 12 || mesh.positionStride % 4 != 0)
        return AddMeshResult::Error;
    if (mesh.indexCount % 3 != 0) return AddMeshResult::InvalidIndexCount;
    if (mesh.indexCount / 3 > kMaxTriangles) return AddMeshResult::TooLarge;
    for (uint32_t i = 0; i < mesh.indexCount; ++i)
        if (mesh.indices[i] >= mesh.vertexCount) return AddMeshResult::IndexOutOfRange;
    // Stride in floats: 16 bytes give a step of 4, so vertex 2 starts at float 8.
    const size_t step = mesh.positionStride / 4;
    // Positions are gathered in a local array and members are set only after every check has
    // passed, so a refused mesh leaves the atlas as it was and another can be added. Vertices that
    // no triangle uses must be finite too.
    std::vector<double> pos(3 * size_t(mesh.vertexCount));
    for (uint32_t v = 0; v < mesh.vertexCount; ++v) {
        for (int k = 0; k < 3; ++k) {
            const float c = mesh.positions[size_t(v) * step + k];
            if (!std::isfinite(c)) return AddMeshResult::InvalidPosition;
            pos[3 * size_t(v) + k] = c;
        }
    }
    positions_ = std::move(pos);
    indices_.assign(mesh.indices, mesh.indices + mesh.indexCount);
    hasMesh_ = true;
    return AddMeshResult::Success;
}

// Can be called again with other options, as each call discards the earlier charts. A mesh of
// nothing but degenerate triangles still returns true, with a chartCount of 0.
bool Atlas::ComputeCharts(const ChartOptions& options) {
    charts_.clear();
    faceChart_.clear();
    chartCount = 0;
    if (!hasMesh_) return false;
    ChartBuilder(positions_, indices_, options).Build(charts_, faceChart_);
    chartCount = uint32_t(charts_.size());
    return true;
}

}  // namespace uvatlas
