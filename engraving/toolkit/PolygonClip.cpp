/*
 * Cuts polygons into triangles, clips convex shapes against them, joins pieces back into outlines
 * and picks the heaviest cluster. ClipToPolygon triangulates the outline and hands the triangles
 * to ClipToTriangles, which turns every clip into a convex-by-convex one. UnionOutlines works on
 * directed edges instead: it cancels opposite pairs, then walks the survivors from end key to
 * start key. That cancelling relies on all pieces having the same orientation, because only then
 * do neighbours run along a shared edge in opposite directions.
 */
#include "engraving/toolkit/PolygonClip.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <unordered_map>

namespace polyclip_detail {

// A point in whole quanta. Integer keys make corners computed separately compare equal when they
// round alike, which raw doubles would not.
struct QKey {
    long long x = 0, y = 0;
    bool operator==(const QKey& o) const { return x == o.x && y == o.y; }
};

// Spreads the input bits over the whole word. Each step is reversible, so different 64-bit inputs
// keep different results.
inline uint64_t Mix(uint64_t h) {
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ULL;
    h ^= h >> 33;
    return h;
}

// Multiplying x alone makes the hash depend on which coordinate is which, so (1,2) and (2,1) are
// not tied together.
struct QKeyHash {
    size_t operator()(const QKey& k) const {
        return static_cast<size_t>(
            Mix(static_cast<uint64_t>(k.x) * 0x9E3779B97F4A7C15ULL ^ static_cast<uint64_t>(k.y)));
    }
};

// A directed edge: a->b and b->a are different keys, which is what lets UnionOutlines look up the
// reverse.
struct EdgeKey {
    QKey a, b;
    bool operator==(const EdgeKey& o) const { return a == o.a && b == o.b; }
};

struct EdgeKeyHash {
    size_t operator()(const EdgeKey& k) const {
        QKeyHash h;
        return static_cast<size_t>(Mix(h(k.a) * 31u + h(k.b)));
    }
};

// The keys serve matching and tracing; the points keep the unrounded coordinates, and pa is what
// goes into an outline.
struct OutlineEdge {
    QKey ka, kb;
    Point2D pa, pb;
    // Cleared when a reverse edge cancels this one.
    bool alive = true;
    // Set once tracing has put the edge into a loop, so it cannot enter a second one.
    bool used = false;
};

// The z of (b - a) × (c - a).
inline double Cross(const Point2D& a, const Point2D& b, const Point2D& c) {
    return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
}

// Inside or on the triangle: outside only when the edge sides disagree.
inline bool InOrOnTriangle(const Point2D& q, const Point2D& a, const Point2D& b, const Point2D& c) {
    const double d1 = Cross(a, b, q);
    const double d2 = Cross(b, c, q);
    const double d3 = Cross(c, a, q);
    const bool neg = d1 < 0.0 || d2 < 0.0 || d3 < 0.0;
    const bool pos = d1 > 0.0 || d2 > 0.0 || d3 > 0.0;
    return !(neg && pos);
}

}  // namespace polyclip_detail

std::vector<Triangle2D> TriangulatePolygon(const Polygon2D& simple) {
    using namespace polyclip_detail;
    std::vector<Triangle2D> tris;
    const size_t n = simple.size();
    if (n < 3) return tris;
    Polygon2D pts = simple;
    // The ear test below takes a positive cross product as a convex corner, which holds only in
    // counter-clockwise order.
    if (PolygonSignedArea(pts) < 0.0) std::reverse(pts.begin(), pts.end());

    // The ring of vertices not yet cut off, as indices into pts. Erasing from it leaves pts
    // unchanged, so the references p, c and q stay valid.
    std::vector<size_t> idx(n);
    for (size_t i = 0; i < n; ++i) idx[i] = i;
    // 64-bit: n² overflows 32 bits for outlines past 46,340 points.
    long long budget = static_cast<long long>(n) * static_cast<long long>(n) + 10;
    tris.reserve(n - 2);

    while (idx.size() > 3 && budget > 0) {
        const size_t m = idx.size();
        bool found = false;
        for (size_t k = 0; k < m; ++k) {
            const size_t ip = idx[(k + m - 1) % m];
            const size_t ic = idx[k];
            const size_t in = idx[(k + 1) % m];
            const Point2D& p = pts[ip];
            const Point2D& c = pts[ic];
            const Point2D& q = pts[in];
            if (Cross(p, c, q) <= 0.0) continue;  // reflex or flat corner
            bool ear = true;
            for (size_t r : idx) {
                if (r == ip || r == ic || r == in) continue;
                // A vertex on the border blocks the ear too, including one that coincides with a
                // corner of the triangle under a different index.
                if (InOrOnTriangle(pts[r], p, c, q)) {
                    ear = false;
                    break;
                }
            }
            if (!ear) continue;
            tris.push_back({p, c, q});
            idx.erase(idx.begin() + static_cast<std::ptrdiff_t>(k));
            --budget;
            found = true;
            break;
        }
        // No corner qualified, and another scan of the same ring would end the same way. More than
        // three indices remain, so the closing step below adds nothing.
        if (!found) break;
    }
    // The last three vertices form the final triangle; a triangle as input comes straight here. A
    // square yields one ear and this one, n - 2 = 2 in total.
    if (idx.size() == 3) tris.push_back({pts[idx[0]], pts[idx[1]], pts[idx[2]]});
    return tris;
}

std::vector<Polygon2D> ClipToTriangles(const Polygon2D& convex,
                                       const std::vector<Triangle2D>& triangles) {
    std::vector<Polygon2D> pieces;
    if (convex.size() < 3) return pieces;
    for (const Triangle2D& t : triangles) {
        // The mean of the corners lies inside a triangle with area, as the reference point of
        // ClipConvex requires.
        const Point2D centroid{(t[0].x + t[1].x + t[2].x) / 3.0, (t[0].y + t[1].y + t[2].y) / 3.0};
        Polygon2D piece = ClipConvex(convex, Polygon2D(t.begin(), t.end()), centroid);
        // Shapes that merely touch leave slivers or fewer than three points. The area is taken
        // absolute because a piece keeps the orientation of `convex`, which may be clockwise.
        if (piece.size() >= 3 && std::fabs(PolygonSignedArea(piece)) > 1e-6) {
            pieces.push_back(std::move(piece));
        }
    }
    return pieces;
}

std::vector<Polygon2D> ClipToPolygon(const Polygon2D& convex, const Polygon2D& simple) {
    if (convex.size() < 3 || simple.size() < 3) return {};
    return ClipToTriangles(convex, TriangulatePolygon(simple));
}

std::vector<Polygon2D> UnionOutlines(const std::vector<Polygon2D>& pieces, double quantum) {
    using namespace polyclip_detail;
    if (pieces.size() < 2) return pieces;
    // With a quantum of 0.01, x = 1.234 and x = 1.2349 both become 123. The quantum must not be
    // zero, since it divides.
    auto quant = [quantum](const Point2D& p) {
        return QKey{std::llround(p.x / quantum), std::llround(p.y / quantum)};
    };

    std::vector<OutlineEdge> edges;
    std::unordered_map<EdgeKey, std::vector<size_t>, EdgeKeyHash> byDirection;
    for (const Polygon2D& piece : pieces) {
        const size_t n = piece.size();
        for (size_t i = 0; i < n; ++i) {
            const Point2D& a = piece[i];
            const Point2D& b = piece[(i + 1) % n];
            const QKey ka = quant(a), kb = quant(b);
            // An edge whose ends round to one key would lead back to its own start in the tracing.
            if (ka == kb) continue;
            // An edge met the other way round is shared by two pieces: inner.
            auto rev = byDirection.find(EdgeKey{kb, ka});
            bool killed = false;
            if (rev != byDirection.end()) {
                // One reverse edge cancels one living edge: two copies of a->b met by a single
                // b->a leave one copy alive.
                for (size_t id : rev->second) {
                    if (edges[id].alive) {
                        edges[id].alive = false;
                        killed = true;
                        break;
                    }
                }
            }
            // The cancelling edge is not recorded either. Two unit squares sharing a side bring 8
            // edges: 7 are recorded, 1 of them dies, and the 6 living ones trace one outline of 6
            // vertices.
            if (killed) continue;
            byDirection[EdgeKey{ka, kb}].push_back(edges.size());
            edges.push_back(OutlineEdge{ka, kb, a, b});
        }
    }

    // Living edges by start key, in recording order; `cursor` skips the used
    // ones (edges are only ever marked used), keeping the tracing linear.
    struct StartList {
        std::vector<size_t> ids;
        size_t cursor = 0;
    };
    std::unordered_map<QKey, StartList, QKeyHash> byStart;
    for (size_t i = 0; i < edges.size(); ++i) {
        if (edges[i].alive) byStart[edges[i].ka].ids.push_back(i);
    }

    std::vector<Polygon2D> outlines;
    for (size_t e = 0; e < edges.size(); ++e) {
        if (!edges[e].alive || edges[e].used) continue;
        Polygon2D loop;
        size_t cur = e;
        for (int steps = 0; steps < 100000; ++steps) {
            loop.push_back(edges[cur].pa);
            edges[cur].used = true;
            // Continue with an unused edge that starts where this one ends. Back at the first
            // vertex, the starting edge is already used, so the loop closes unless another living
            // edge starts there.
            auto it = byStart.find(edges[cur].kb);
            if (it == byStart.end()) break;
            StartList& list = it->second;
            while (list.cursor < list.ids.size() && edges[list.ids[list.cursor]].used) {
                ++list.cursor;
            }
            if (list.cursor >= list.ids.size()) break;
            cur = list.ids[list.cursor];
        }
        if (loop.size() >= 3) outlines.push_back(std::move(loop));
    }
    if (outlines.empty()) return pieces;
    return outlines;
}

std::vector<Polygon2D> KeepDominantGroup(const std::vector<Polygon2D>& polys) {
    const size_t n = polys.size();
    if (n <= 1) return polys;
    std::vector<Point2D> centre(n);
    std::vector<double> area(n), size(n);
    for (size_t i = 0; i < n; ++i) {
        double sx = 0.0, sy = 0.0;
        for (const Point2D& p : polys[i]) {
            sx += p.x;
            sy += p.y;
        }
        // An empty polygon gets centre (0,0) and area 0 instead of a division by zero.
        const double cnt = polys[i].empty() ? 1.0 : static_cast<double>(polys[i].size());
        centre[i] = {sx / cnt, sy / cnt};
        area[i] = std::fabs(PolygonSignedArea(polys[i]));
        size[i] = std::sqrt(area[i]);
    }
    // Union-find forest: an index that is its own parent represents a group.
    std::vector<size_t> parent(n);
    for (size_t i = 0; i < n; ++i) parent[i] = i;
    auto root = [&parent](size_t i) {
        while (parent[i] != i) {
            // Points i at its grandparent on the way up, which shortens later walks without
            // changing the root.
            parent[i] = parent[parent[i]];
            i = parent[i];
        }
        return i;
    };
    for (size_t g = 0; g < n; ++g) {
        for (size_t k = g + 1; k < n; ++k) {
            const double dx = centre[g].x - centre[k].x, dy = centre[g].y - centre[k].y;
            // Two 1 mm squares have size 1 each, so reach is 1.8: centres 1.5 mm apart join, 2 mm
            // apart do not. Joining is transitive, so distant pieces can share a group through one
            // between them.
            const double reach = 0.9 * (size[g] + size[k]);
            if (std::sqrt(dx * dx + dy * dy) < reach) {
                const size_t rg = root(g), rk = root(k);
                if (rg != rk) parent[rg] = rk;
            }
        }
    }
    std::vector<double> total(n, 0.0);
    std::vector<size_t> rootOf(n);
    for (size_t i = 0; i < n; ++i) {
        // Roots are read only after all merges, since an earlier root may have been attached to
        // another. Totals are stored at the root's index.
        rootOf[i] = root(i);
        total[rootOf[i]] += area[i];
    }
    // Walk members in input order so that among equal totals the group whose
    // first member comes first wins.
    size_t winner = rootOf[0];
    // Below any possible total, so a first group of zero area is still accepted.
    double best = -1.0;
    for (size_t i = 0; i < n; ++i) {
        if (total[rootOf[i]] > best) {
            best = total[rootOf[i]];
            winner = rootOf[i];
        }
    }
    std::vector<Polygon2D> out;
    for (size_t i = 0; i < n; ++i) {
        if (rootOf[i] == winner) out.push_back(polys[i]);
    }
    return out;
}
