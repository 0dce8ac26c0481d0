#include "document/MeshIslands.h"

#include <Poly_Triangle.hxx>
#include <Standard_ErrorHandler.hxx>
#include <Standard_Failure.hxx>
#include <gp_Pnt.hxx>
#include <gp_Pnt2d.hxx>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <string>
#include <unordered_map>

#include "log/JsonText.h"
#include "log/OrvoLogService.h"

namespace {
namespace meshisl {

using TriHandle = opencascade::handle<Poly_Triangulation>;

constexpr double kPositionScale = 1.0e6;        // key resolution: 1e-6 mm
constexpr double kCoincidentTol = 1.0e-6;       // mm per axis
constexpr double kMinOverlapShare = 0.3;        // of the smaller UV box area
constexpr double kMinSeparationSq = 2.0 * 2.0;  // mm², XY gap above 2 mm

// Union-find over node indices (0-based). Find halves the path as it walks,
// so long chains flatten instead of being walked again and again; the root of
// every set is the same as without it.
struct DisjointSets {
    std::vector<int32_t> parent;

    explicit DisjointSets(int32_t n) : parent(static_cast<size_t>(n)) {
        std::iota(parent.begin(), parent.end(), 0);
    }
    int32_t Find(int32_t x) {
        while (parent[x] != x) {
            parent[x] = parent[parent[x]];
            x = parent[x];
        }
        return x;
    }
    // The first set's root becomes the root of both.
    void Join(int32_t a, int32_t b) {
        const int32_t ra = Find(a);
        const int32_t rb = Find(b);
        if (ra != rb) parent[rb] = ra;
    }
};

// One coordinate's share of the position key. Values the key cannot hold
// (non-finite, beyond 64 bits) give 0: the exact comparison still decides.
uint64_t KeyPart(double v) {
    const double scaled = v * kPositionScale;
    if (!std::isfinite(scaled) || std::fabs(scaled) >= 9.0e18) return 0;
    return static_cast<uint64_t>(std::llround(scaled));
}

uint64_t PositionKey(const gp_Pnt& p) {
    return (KeyPart(p.X()) * 73856093ull) ^ (KeyPart(p.Y()) * 19349663ull) ^
           (KeyPart(p.Z()) * 83492791ull);
}

struct ComponentBox {
    double xMin = 1e30, xMax = -1e30;
    double yMin = 1e30, yMax = -1e30;
    double uMin = 1e30, uMax = -1e30;
    double vMin = 1e30, vMax = -1e30;
    int64_t triangles = 0;

    void Add(const gp_Pnt& p, const gp_Pnt2d& uv) {
        xMin = std::min(xMin, p.X());
        xMax = std::max(xMax, p.X());
        yMin = std::min(yMin, p.Y());
        yMax = std::max(yMax, p.Y());
        uMin = std::min(uMin, uv.X());
        uMax = std::max(uMax, uv.X());
        vMin = std::min(vMin, uv.Y());
        vMax = std::max(vMax, uv.Y());
    }
    double CentreX() const { return (xMin + xMax) / 2.0; }
    double CentreY() const { return (yMin + yMax) / 2.0; }
    double UvArea() const { return (uMax - uMin) * (vMax - vMin); }
};

// Two pieces collide when they share a good part of the picture while lying
// apart: one texture mapping cannot serve both.
bool Conflicts(const ComponentBox& c, const ComponentBox& m) {
    const double du = std::min(c.uMax, m.uMax) - std::max(c.uMin, m.uMin);
    const double dv = std::min(c.vMax, m.vMax) - std::max(c.vMin, m.vMin);
    if (!(du > 0.0) || !(dv > 0.0)) return false;
    const double areaC = c.UvArea();
    const double areaM = m.UvArea();
    if (!(areaC > 0.0) || !(areaM > 0.0)) return false;
    if (du * dv < kMinOverlapShare * std::min(areaC, areaM)) return false;
    const double gx = std::max({0.0, c.xMin - m.xMax, m.xMin - c.xMax});
    const double gy = std::max({0.0, c.yMin - m.yMax, m.yMin - c.yMax});
    return gx * gx + gy * gy > kMinSeparationSq;
}

// Only a mesh with nodes, triangles and UV nodes can collide in the picture.
bool MaySplit(const TriHandle& tri) {
    if (tri.IsNull()) return false;
    if (tri->NbNodes() < 3 || tri->NbTriangles() < 1) return false;
    return tri->HasUVNodes();
}

// Triangles as 0-based node indices, three a triangle. False when a triangle
// names a node that does not exist: the mesh is then left as it is.
bool ReadCorners(const Poly_Triangulation& tri, std::vector<int32_t>& corners) {
    const int32_t nodeCount = tri.NbNodes();
    const int32_t triCount = tri.NbTriangles();
    corners.assign(static_cast<size_t>(triCount) * 3, 0);
    for (int32_t t = 0; t < triCount; ++t) {
        int32_t n[3];
        tri.Triangle(t + 1).Get(n[0], n[1], n[2]);
        for (int k = 0; k < 3; ++k) {
            if (n[k] < 1 || n[k] > nodeCount) return false;
            corners[3 * static_cast<size_t>(t) + k] = n[k] - 1;
        }
    }
    return true;
}

// Nodes joined through their triangles, and through seams: nodes at one
// position (within kCoincidentTol per axis of the first node with their key).
DisjointSets JoinPieces(const Poly_Triangulation& tri, const std::vector<int32_t>& corners) {
    const int32_t nodeCount = tri.NbNodes();
    DisjointSets sets(nodeCount);
    for (size_t t = 0; t < corners.size() / 3; ++t) {
        const int32_t* c = &corners[3 * t];
        sets.Join(c[0], c[1]);
        sets.Join(c[1], c[2]);
    }
    std::unordered_map<uint64_t, int32_t> firstAt;
    firstAt.reserve(2 * static_cast<size_t>(nodeCount));
    for (int32_t k = 1; k <= nodeCount; ++k) {
        const gp_Pnt p = tri.Node(k);
        const auto [it, added] = firstAt.emplace(PositionKey(p), k);
        if (added) continue;
        const gp_Pnt d = tri.Node(it->second);
        if (std::fabs(p.X() - d.X()) < kCoincidentTol &&
            std::fabs(p.Y() - d.Y()) < kCoincidentTol && std::fabs(p.Z() - d.Z()) < kCoincidentTol)
            sets.Join(it->second - 1, k - 1);
    }
    return sets;
}

// The connected piece of each triangle, numbered in order of first
// appearance.
struct Components {
    std::vector<int32_t> ofTriangle;
    int32_t count = 0;
};

Components LabelComponents(DisjointSets& sets, const std::vector<int32_t>& corners) {
    Components comps;
    const size_t triCount = corners.size() / 3;
    std::unordered_map<int32_t, int32_t> componentOfRoot;
    comps.ofTriangle.resize(triCount);
    for (size_t t = 0; t < triCount; ++t) {
        const int32_t root = sets.Find(corners[3 * t]);
        const auto [it, added] =
            componentOfRoot.emplace(root, static_cast<int32_t>(componentOfRoot.size()));
        comps.ofTriangle[t] = it->second;
    }
    comps.count = static_cast<int32_t>(componentOfRoot.size());
    return comps;
}

// Each piece's triangle count and its XY and UV boxes.
std::vector<ComponentBox> MeasureComponents(const Poly_Triangulation& tri,
                                            const std::vector<int32_t>& corners,
                                            const Components& comps) {
    std::vector<ComponentBox> boxes(static_cast<size_t>(comps.count));
    for (size_t t = 0; t < comps.ofTriangle.size(); ++t) {
        ComponentBox& box = boxes[comps.ofTriangle[t]];
        ++box.triangles;
        for (int k = 0; k < 3; ++k) {
            const int32_t node = corners[3 * t + k] + 1;
            box.Add(tri.Node(node), tri.UVNode(node));
        }
    }
    return boxes;
}

// Pieces gathered into clusters, largest piece first (equal sizes in order of
// appearance): a piece joins the nearest cluster (by the centre of its first
// piece) in which it collides with no piece, else starts a cluster of its
// own. Returns the cluster of every piece and the number of clusters.
std::vector<int32_t> ClusterComponents(const std::vector<ComponentBox>& boxes,
                                       size_t& clusterCount) {
    const size_t componentCount = boxes.size();
    std::vector<int32_t> order(componentCount);
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](int32_t a, int32_t b) { return boxes[a].triangles > boxes[b].triangles; });

    std::vector<std::vector<int32_t>> clusters;
    std::vector<int32_t> clusterOf(componentCount, -1);
    for (const int32_t c : order) {
        const ComponentBox& box = boxes[c];
        const double cx = box.CentreX();
        const double cy = box.CentreY();
        int32_t best = -1;
        double bestDistSq = 0.0;
        for (size_t i = 0; i < clusters.size(); ++i) {
            bool conflict = false;
            for (const int32_t m : clusters[i]) {
                if (Conflicts(box, boxes[m])) {
                    conflict = true;
                    break;
                }
            }
            if (conflict) continue;
            const ComponentBox& first = boxes[clusters[i].front()];
            const double dx = first.CentreX() - cx;
            const double dy = first.CentreY() - cy;
            const double distSq = dx * dx + dy * dy;
            if (best < 0 || distSq < bestDistSq) {
                best = static_cast<int32_t>(i);
                bestDistSq = distSq;
            }
        }
        if (best < 0) {
            best = static_cast<int32_t>(clusters.size());
            clusters.emplace_back();
        }
        clusters[best].push_back(c);
        clusterOf[c] = best;
    }
    clusterCount = clusters.size();
    return clusterOf;
}

// One new triangulation per cluster with triangles: its triangles in input
// order, its nodes numbered in order of first use, with their UV nodes.
std::vector<TriHandle> BuildPieces(const Poly_Triangulation& tri,
                                   const std::vector<int32_t>& corners,
                                   const std::vector<std::vector<int32_t>>& clusterTris) {
    std::vector<TriHandle> out;
    const size_t nodeCount = static_cast<size_t>(tri.NbNodes());
    std::vector<int32_t> newIndex(nodeCount, 0);
    std::vector<int32_t> stamp(nodeCount, -1);
    std::vector<int32_t> used;  // 1-based input nodes in order of first use
    for (size_t ci = 0; ci < clusterTris.size(); ++ci) {
        const std::vector<int32_t>& tris = clusterTris[ci];
        if (tris.empty()) continue;
        used.clear();
        for (const int32_t t : tris) {
            for (int k = 0; k < 3; ++k) {
                const int32_t n = corners[3 * static_cast<size_t>(t) + k];
                if (stamp[n] != static_cast<int32_t>(ci)) {
                    stamp[n] = static_cast<int32_t>(ci);
                    used.push_back(n + 1);
                    newIndex[n] = static_cast<int32_t>(used.size());
                }
            }
        }
        TriHandle piece =
            new Poly_Triangulation(static_cast<int>(used.size()), static_cast<int>(tris.size()),
                                   Standard_True, Standard_False);
        for (size_t i = 0; i < used.size(); ++i) {
            piece->SetNode(static_cast<int>(i + 1), tri.Node(used[i]));
            piece->SetUVNode(static_cast<int>(i + 1), tri.UVNode(used[i]));
        }
        for (size_t j = 0; j < tris.size(); ++j) {
            const int32_t* c = &corners[3 * static_cast<size_t>(tris[j])];
            piece->SetTriangle(static_cast<int>(j + 1),
                               Poly_Triangle(newIndex[c[0]], newIndex[c[1]], newIndex[c[2]]));
        }
        out.push_back(piece);
    }
    return out;
}

std::vector<TriHandle> SplitImpl(const TriHandle& tri) {
    const std::vector<TriHandle> unchanged{tri};
    if (!MaySplit(tri)) return unchanged;
    std::vector<int32_t> corners;
    if (!ReadCorners(*tri, corners)) return unchanged;
    DisjointSets sets = JoinPieces(*tri, corners);
    const Components comps = LabelComponents(sets, corners);
    if (comps.count <= 1) return unchanged;
    const std::vector<ComponentBox> boxes = MeasureComponents(*tri, corners, comps);
    size_t clusterCount = 0;
    const std::vector<int32_t> clusterOf = ClusterComponents(boxes, clusterCount);
    if (clusterCount <= 1) return unchanged;
    // Triangles of each cluster in input order.
    std::vector<std::vector<int32_t>> clusterTris(clusterCount);
    for (size_t t = 0; t < comps.ofTriangle.size(); ++t)
        clusterTris[clusterOf[comps.ofTriangle[t]]].push_back(static_cast<int32_t>(t));
    std::vector<TriHandle> out = BuildPieces(*tri, corners, clusterTris);
    return out.empty() ? unchanged : out;
}

void LogSplitFailure(const char* what) {
    const std::string params = "{\"error\":\"" + JsonEscapeText(what ? what : "") + "\"}";
    OrvoLogService::Instance().Debug("Model", "SplitIslandsFailed", nullptr, params.c_str());
}

std::vector<TriHandle> SplitGuarded(const TriHandle& tri, bool& ok) {
    std::vector<TriHandle> out;
    try {
        OCC_CATCH_SIGNALS
        out = SplitImpl(tri);
        return out;
    } catch (const Standard_Failure& e) {
        LogSplitFailure(e.GetMessageString());
    } catch (const std::exception& e) {
        LogSplitFailure(e.what());
    }
    ok = false;
    return {tri};
}

}  // namespace meshisl
}  // namespace

std::vector<opencascade::handle<Poly_Triangulation>> SplitMeshIslands(
    const opencascade::handle<Poly_Triangulation>& triangulation, bool* ok) {
    bool done = true;
    std::vector<opencascade::handle<Poly_Triangulation>> out =
        meshisl::SplitGuarded(triangulation, done);
    if (ok) *ok = done;
    return out;
}
