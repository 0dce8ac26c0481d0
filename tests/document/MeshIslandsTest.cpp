#include "document/MeshIslands.h"

#include <gtest/gtest.h>

#include <Poly_Triangle.hxx>
#include <Poly_Triangulation.hxx>
#include <gp_Pnt.hxx>
#include <gp_Pnt2d.hxx>

#include <array>
#include <vector>

namespace meshislands_test {
namespace {

using TriHandle = opencascade::handle<Poly_Triangulation>;

struct MeshBuilder {
    std::vector<gp_Pnt> points;
    std::vector<gp_Pnt2d> uvs;
    std::vector<std::array<int, 3>> triangles;  // 1-based

    int Node(double x, double y, double u = 0.0, double v = 0.0) {
        points.emplace_back(x, y, 0.0);
        uvs.emplace_back(u, v);
        return static_cast<int>(points.size());
    }
    // A quad of size w x h at (x, y) made of two triangles, with its UV box.
    void Quad(double x, double y, double w, double h, double u0, double v0, double u1, double v1) {
        const int a = Node(x, y, u0, v0);
        const int b = Node(x + w, y, u1, v0);
        const int c = Node(x + w, y + h, u1, v1);
        const int d = Node(x, y + h, u0, v1);
        triangles.push_back({a, b, c});
        triangles.push_back({a, c, d});
    }
    TriHandle Build(bool withUv = true) const {
        TriHandle t =
            new Poly_Triangulation(static_cast<int>(points.size()),
                                   static_cast<int>(triangles.size()), withUv, Standard_False);
        for (size_t i = 0; i < points.size(); ++i) {
            t->SetNode(static_cast<int>(i + 1), points[i]);
            if (withUv) t->SetUVNode(static_cast<int>(i + 1), uvs[i]);
        }
        for (size_t i = 0; i < triangles.size(); ++i)
            t->SetTriangle(static_cast<int>(i + 1),
                           Poly_Triangle(triangles[i][0], triangles[i][1], triangles[i][2]));
        return t;
    }
};

double MinX(const TriHandle& t) {
    double x = 1e30;
    for (int i = 1; i <= t->NbNodes(); ++i) x = std::min(x, t->Node(i).X());
    return x;
}

TEST(MeshIslands, NothingToSplit) {
    bool ok = false;
    const auto none = SplitMeshIslands(TriHandle(), &ok);
    EXPECT_TRUE(ok);
    ASSERT_EQ(none.size(), 1u);
    EXPECT_TRUE(none[0].IsNull());

    // Two copies of one textured quad far apart, but without UV nodes.
    MeshBuilder m;
    m.Quad(0, 0, 10, 10, 0, 0, 1, 1);
    m.Quad(50, 0, 10, 10, 0, 0, 1, 1);
    const TriHandle plain = m.Build(false);
    const auto out = SplitMeshIslands(plain, &ok);
    EXPECT_TRUE(ok);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], plain);  // the input handle itself
}

// Quad A at x 0..10, y 0..10 with UV 0..1; quad B placed and textured per case.
struct PairCase {
    const char* what;
    double bx, by;              // mm, lower-left corner of B
    double bu0, bv0, bu1, bv1;  // UV box of B
    size_t pieces;
};

TEST(MeshIslands, WhenTwoPiecesSeparate) {
    const PairCase cases[] = {
        {"same texture, 10 mm apart", 20, 0, 0, 0, 1, 1, 2},
        {"same texture, touching", 10, 5, 0, 0, 1, 1, 1},
        {"same texture, exactly 2 mm apart", 12, 5, 0, 0, 1, 1, 1},
        {"same texture, 2.5 mm apart", 12.5, 0, 0, 0, 1, 1, 2},
        {"diagonal gap of 3 x 3 mm", 13, 13, 0, 0, 1, 1, 2},
        {"UV overlap 20 % of the smaller box", 20, 0, 0.8, 0, 1.8, 1, 1},
        {"UV overlap 50 %", 20, 0, 0.5, 0, 1.5, 1, 2},
        {"UV boxes only touch", 20, 0, 1, 0, 2, 1, 1},
        {"degenerate UV box of B", 20, 0, 0.5, 0.5, 0.5, 0.5, 1},
    };
    for (const PairCase& c : cases) {
        SCOPED_TRACE(c.what);
        MeshBuilder m;
        m.Quad(0, 0, 10, 10, 0, 0, 1, 1);
        m.Quad(c.bx, c.by, 10, 10, c.bu0, c.bv0, c.bu1, c.bv1);
        const TriHandle in = m.Build();
        bool ok = false;
        const auto out = SplitMeshIslands(in, &ok);
        EXPECT_TRUE(ok);
        ASSERT_EQ(out.size(), c.pieces);
        if (c.pieces == 1) {
            EXPECT_EQ(out[0], in);
            continue;
        }
        for (const TriHandle& piece : out) {
            EXPECT_EQ(piece->NbTriangles(), 2);
            EXPECT_EQ(piece->NbNodes(), 4);
            EXPECT_TRUE(piece->HasUVNodes());
            EXPECT_FALSE(piece->HasNormals());
        }
        EXPECT_DOUBLE_EQ(MinX(out[0]), 0.0);  // equal sizes keep their order
        EXPECT_DOUBLE_EQ(MinX(out[1]), c.bx);
    }
}

TEST(MeshIslands, LargerPieceFirstAndCopiesKept) {
    MeshBuilder m;
    m.Quad(0, 0, 10, 10, 0, 0, 1, 1);  // 2 triangles
    // A fan of 4 triangles 20 mm away, same texture region.
    const int centre = m.Node(25, 5, 0.5, 0.5);
    const int ring[4] = {m.Node(20, 0, 0, 0), m.Node(30, 0, 1, 0), m.Node(30, 10, 1, 1),
                         m.Node(20, 10, 0, 1)};
    for (int k = 0; k < 4; ++k) m.triangles.push_back({centre, ring[k], ring[(k + 1) % 4]});
    const auto out = SplitMeshIslands(m.Build());
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0]->NbTriangles(), 4);
    EXPECT_EQ(out[0]->NbNodes(), 5);
    // Nodes renumbered in order of first use: the fan's centre comes first.
    EXPECT_DOUBLE_EQ(out[0]->Node(1).X(), 25.0);
    EXPECT_DOUBLE_EQ(out[0]->UVNode(1).X(), 0.5);
    int a, b, c;
    out[0]->Triangle(4).Get(a, b, c);
    EXPECT_EQ((std::array<int, 3>{a, b, c}), (std::array<int, 3>{1, 5, 2}));
    EXPECT_EQ(out[1]->NbTriangles(), 2);
}

TEST(MeshIslands, ConnectedStripStaysWhole) {
    // One strip of shared nodes whose texture repeats along it: one piece.
    MeshBuilder m;
    for (int i = 0; i <= 10; ++i) {
        const double u = (i % 2) ? 1.0 : 0.0;
        m.Node(10.0 * i, 0, u, 0);
        m.Node(10.0 * i, 10, u, 1);
    }
    for (int i = 0; i < 10; ++i) {
        const int a = 2 * i + 1;
        m.triangles.push_back({a, a + 2, a + 3});
        m.triangles.push_back({a, a + 3, a + 1});
    }
    const TriHandle in = m.Build();
    const auto out = SplitMeshIslands(in);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], in);
}

TEST(MeshIslands, SeamNodesAtOnePositionJoinPieces) {
    // Two quads 10 mm apart on one texture, bridged by a triangle whose nodes
    // are duplicates (within 1e-6 mm) of theirs, as texture seams leave them.
    MeshBuilder m;
    m.Quad(0, 0, 10, 10, 0, 0, 1, 1);
    m.Quad(20, 0, 10, 10, 0, 0, 1, 1);
    const int p = m.Node(10 + 4e-7, 0, 0.3, 0.3);   // = A's (10, 0)
    const int q = m.Node(20, 0 - 4e-7, 0.4, 0.4);   // = B's (20, 0)
    const int r = m.Node(10, 10 + 2e-7, 0.5, 0.5);  // = A's (10, 10)
    m.triangles.push_back({p, q, r});
    EXPECT_EQ(SplitMeshIslands(m.Build()).size(), 1u);

    // The same bridge 1e-5 mm off: the quads are apart again.
    m.points[p - 1].SetX(10 + 1e-5);
    m.points[q - 1].SetX(20 - 1e-5);
    m.points[r - 1].SetY(10 + 1e-5);
    EXPECT_EQ(SplitMeshIslands(m.Build()).size(), 2u);
}

TEST(MeshIslands, TwoLooseTrianglesGiveThreeNodesEach) {
    MeshBuilder m;
    const int a = m.Node(0, 0, 0, 0), b = m.Node(10, 0, 1, 0), c = m.Node(0, 10, 1, 1);
    const int d = m.Node(15, 0, 0, 0), e = m.Node(25, 0, 1, 0), f = m.Node(15, 10, 0, 1);
    m.triangles = {{a, b, c}, {d, e, f}};
    const auto out = SplitMeshIslands(m.Build());
    ASSERT_EQ(out.size(), 2u);
    for (const TriHandle& t : out) {
        EXPECT_EQ(t->NbNodes(), 3);
        EXPECT_EQ(t->NbTriangles(), 1);
    }
    EXPECT_DOUBLE_EQ(out[1]->Node(3).Y(), 10.0);
    EXPECT_DOUBLE_EQ(out[1]->UVNode(3).X(), 0.0);
    EXPECT_DOUBLE_EQ(out[1]->UVNode(3).Y(), 1.0);
}

TEST(MeshIslands, NonCollidingPieceJoinsTheNearestCluster) {
    // Three copies of one texture far apart, and a piece on another part of
    // the picture next to the second copy: it joins that copy's cluster.
    MeshBuilder m;
    m.Quad(0, 0, 10, 10, 0, 0, 0.5, 0.5);
    m.Quad(100, 0, 10, 10, 0, 0, 0.5, 0.5);
    m.Quad(200, 0, 10, 10, 0, 0, 0.5, 0.5);
    m.Quad(100, 20, 10, 10, 0.5, 0.5, 1, 1);
    const auto out = SplitMeshIslands(m.Build());
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0]->NbTriangles(), 2);
    EXPECT_EQ(out[1]->NbTriangles(), 4);
    EXPECT_DOUBLE_EQ(MinX(out[1]), 100.0);
    EXPECT_EQ(out[2]->NbTriangles(), 2);
}

TEST(MeshIslands, LongChainStaysOneIsland) {
    // Each triangle names its newest node first, so without path compression
    // every union moves the root and the sets form one chain as long as the mesh
    // (minutes instead of well under a second: the test's time-out catches it).
    constexpr int kTriangles = 300000;
    MeshBuilder m;
    for (int i = 0; i < kTriangles + 2; ++i) m.Node(0.5 * i, i % 2, (i % 2) * 1.0, 0.5);
    for (int i = 1; i <= kTriangles; ++i) m.triangles.push_back({i + 2, i + 1, i});
    const TriHandle in = m.Build();
    const auto out = SplitMeshIslands(in);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], in);
}

}  // namespace
}  // namespace meshislands_test
