// The atlas module on seeded random and real meshes: every UV inside the
// atlas, padded chart boxes apart, each chart an exact orthographic
// projection at the texel density, no fold inside a chart, stable output.
#include "document/atlas/UvAtlas.h"

#include <BRepMesh_IncrementalMesh.hxx>
#include <BRepTools.hxx>
#include <BRep_Builder.hxx>
#include <BRep_Tool.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS.hxx>

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>

#include "support/TestSupport.h"

namespace {

using namespace uvatlas;

// A triangle soup as flat arrays: pos holds x, y, z per vertex and idx three vertex indices per
// triangle, the form Build hands to MeshDecl. Each builder below must keep idx under Vertices()
// and a multiple of three, or AddMesh refuses the mesh.
struct TestMesh {
    std::vector<float> pos;
    std::vector<uint32_t> idx;
    uint32_t Vertices() const { return uint32_t(pos.size() / 3); }
};

// A height field of n x n quads over [0, size]^2 with seeded random bumps.
TestMesh HeightField(int n, double size, double bump, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> d(-bump, bump);
    TestMesh m;
    // One height is drawn per vertex, row by row, so a seed gives the same mesh for as long as
    // this order stands. A bump of 0 gives a flat field.
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i)
            m.pos.insert(m.pos.end(), {float(size * i / n), float(size * j / n), float(d(rng))});
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            // A row holds n + 1 vertices, so c sits right above a. With n = 2, quad i = 1, j = 1
            // has a = 4, b = 5, c = 7, e = 8. Both triangles share the diagonal a-e and run
            // counterclockwise seen from +Z.
            const uint32_t a = uint32_t(j * (n + 1) + i), b = a + 1, c = a + uint32_t(n + 1),
                           e = c + 1;
            m.idx.insert(m.idx.end(), {a, b, e, a, e, c});
        }
    return m;
}

// A spiral ramp of `turns` turns around Z rising `pitch` per turn: seen
// from above it covers itself after one turn.
TestMesh Helicoid(double turns, int steps, double pitch) {
    TestMesh m;
    // The count is cut to whole steps: 1.6 turns of 24 steps is 38.4, so 38 steps, about 1.58
    // turns. The loop below takes s = n too, because 38 strips need 39 cross sections.
    const int n = int(turns * steps);
    for (int s = 0; s <= n; ++s) {
        const double a = 2 * M_PI * s / steps, z = pitch * s / steps;
        for (double r : {2.0, 6.0})
            m.pos.insert(m.pos.end(), {float(r * std::cos(a)), float(r * std::sin(a)), float(z)});
    }
    for (int s = 0; s < n; ++s) {
        // Each step added two vertices, inner radius first, so a and b are the inner and outer
        // point of step s, and c and d those of step s + 1. Swapping the radii above would turn
        // every triangle over.
        const uint32_t a = uint32_t(2 * s), b = a + 1, c = a + 2, d = a + 3;
        m.idx.insert(m.idx.end(), {a, b, d, a, d, c});
    }
    return m;
}

// The triangulation of a sample model's faces, concatenated.
TestMesh Sample(const std::string& relative) {
    TestMesh m;
    TopoDS_Shape shape;
    BRep_Builder b;
    // An unreadable file gives an empty mesh instead of a failure; the caller leaves such a mesh
    // out and then checks how many remain.
    if (!BRepTools::Read(shape, testsupport::OcctDataPath(relative).c_str(), b)) return m;
    // The constructor does the meshing and leaves the triangulation on the faces, where the loop
    // below picks it up. The deflection is absolute, not relative to edge size, and meshing runs
    // without threads.
    BRepMesh_IncrementalMesh(shape, 0.5, Standard_False, 0.5, Standard_False);
    for (TopExp_Explorer ex(shape, TopAbs_FACE); ex.More(); ex.Next()) {
        TopLoc_Location loc;
        const TopoDS_Face& f = TopoDS::Face(ex.Current());
        const Handle(Poly_Triangulation) t = BRep_Tool::Triangulation(f, loc);
        if (t.IsNull()) continue;
        // Taken before this face's nodes are appended, so it is the index its first node will get.
        // Faces are not welded: a point on an edge between two faces appears once for each of
        // them.
        const uint32_t base = m.Vertices();
        for (int i = 1; i <= t->NbNodes(); ++i) {
            // Nodes are stored in the face's own frame; without its location, faces of a placed
            // part would land in the wrong spot. Node and triangle numbers start at 1, hence the -
            // 1 on the corners below.
            const gp_Pnt p = t->Node(i).Transformed(loc.Transformation());
            m.pos.insert(m.pos.end(), {float(p.X()), float(p.Y()), float(p.Z())});
        }
        for (int i = 1; i <= t->NbTriangles(); ++i) {
            int a, c, d;
            t->Triangle(i).Get(a, c, d);
            // The triangulation follows the underlying surface, not the face's orientation.
            // Swapping two corners of a reversed face makes neighbouring faces wind the same way.
            if (f.Orientation() == TopAbs_REVERSED) std::swap(c, d);
            m.idx.insert(m.idx.end(),
                         {base + uint32_t(a - 1), base + uint32_t(c - 1), base + uint32_t(d - 1)});
        }
    }
    return m;
}

// Runs the three stages in their required order and stops at the first that refuses. No density is
// set, so the packer picks texelsPerUnit itself. CheckAtlas derives its pad from the padding of 2
// used here, so the two must change together.
bool Build(const TestMesh& m, Atlas& atlas) {
    MeshDecl decl;
    decl.positions = m.pos.data();
    decl.vertexCount = m.Vertices();
    decl.indices = m.idx.data();
    decl.indexCount = uint32_t(m.idx.size());
    if (atlas.AddMesh(decl) != AddMeshResult::Success) return false;
    ChartOptions charts;
    charts.normalDeviationWeight = 0.5f;
    charts.maxCost = 16.0f;
    PackOptions pack;
    pack.padding = 2;
    return atlas.ComputeCharts(charts) && atlas.PackCharts(pack);
}

// Interiors of two 2D triangles overlap (beyond a small tolerance).
bool Overlap(const double a[6], const double b[6]) {
    // Separating axis test: two convex shapes are apart exactly when the normal of some edge of
    // either one separates their projections. Six axes are tried and the first that separates them
    // settles it.
    const double* t[2] = {a, b};
    for (const double* s : t)
        for (int k = 0; k < 3; ++k) {
            const int l = (k + 1) % 3;
            const double nx = s[2 * l + 1] - s[2 * k + 1], ny = s[2 * k] - s[2 * l];
            double amin = 1e300, amax = -1e300, bmin = 1e300, bmax = -1e300;
            for (int m = 0; m < 3; ++m) {
                amin = std::min(amin, a[2 * m] * nx + a[2 * m + 1] * ny);
                amax = std::max(amax, a[2 * m] * nx + a[2 * m + 1] * ny);
                bmin = std::min(bmin, b[2 * m] * nx + b[2 * m + 1] * ny);
                bmax = std::max(bmax, b[2 * m] * nx + b[2 * m + 1] * ny);
            }
            // The normal is as long as its edge, which stretches the projections by that length.
            // Scaling the tolerance alike keeps it at 1e-4 in UV units: an edge of length 4 gives
            // 4e-4. Triangles that merely share an edge therefore count as apart, and so does one
            // with a zero-length edge, whose projections are all 0.
            const double tol = 1e-4 * std::hypot(nx, ny);
            if (amax <= bmin + tol || bmax <= amin + tol) return false;
        }
    return true;
}

// Checks every property the texture mapping relies on.
void CheckAtlas(const TestMesh& m, const Atlas& atlas) {
    // A failed ASSERT leaves only this function; the calling test carries on after it.
    ASSERT_EQ(atlas.meshes.size(), 1u);
    ASSERT_GT(atlas.width, 0u);
    ASSERT_GT(atlas.height, 0u);
    ASSERT_GT(atlas.texelsPerUnit, 0.0f);
    const Mesh& out = atlas.meshes[0];
    ASSERT_EQ(out.indices.size(), m.idx.size());
    const double tpu = atlas.texelsPerUnit;
    const uint32_t pad = 3;  // padding 2 + 1 for bilinear
    // Per chart index: min u, min v, max u, max v, in texels.
    std::map<int32_t, std::array<double, 4>> boxes;
    for (const Vertex& v : out.vertices) {
        ASSERT_LT(v.xref, m.Vertices());
        // A negative atlas index marks a vertex left out of the charts, so it has no UV to check
        // and must not widen a box.
        if (v.atlasIndex < 0) continue;
        ASSERT_EQ(v.atlasIndex, 0);
        ASSERT_GE(v.chartIndex, 0);
        ASSERT_LT(uint32_t(v.chartIndex), atlas.chartCount);
        ASSERT_GE(v.uv[0], 0.0f);
        ASSERT_GE(v.uv[1], 0.0f);
        ASSERT_LE(v.uv[0], float(atlas.width));
        ASSERT_LE(v.uv[1], float(atlas.height));
        // A new chart starts with an inside-out box, so its first vertex sets all four sides; a
        // known chart keeps the box it has.
        auto [it, fresh] =
            boxes.try_emplace(v.chartIndex, std::array<double, 4>{1e300, 1e300, -1e300, -1e300});
        auto& b = it->second;
        b = {std::min(b[0], double(v.uv[0])), std::min(b[1], double(v.uv[1])),
             std::max(b[2], double(v.uv[0])), std::max(b[3], double(v.uv[1]))};
    }
    // Vertices may be split, but corner i must still lead back to input corner i. The edge checks
    // below read 3D positions through xref and rest on this.
    for (size_t i = 0; i < out.indices.size(); ++i)
        ASSERT_EQ(out.vertices[out.indices[i]].xref, m.idx[i]) << "index " << i;
    // Padded boxes are apart.
    for (auto a = boxes.begin(); a != boxes.end(); ++a)
        for (auto b = std::next(a); b != boxes.end(); ++b) {
            const auto& p = a->second;
            const auto& q = b->second;
            // Width shared by the two padded boxes, negative when there is a gap. With u ranges
            // 0..10 and 16..20 it is 13 - 13 = 0, just apart; with 15..20 it is 1. Boxes collide
            // only if they share room in both directions, and the 1e-3 absorbs float rounding.
            const double ox = std::min(p[2] + pad, q[2] + pad) - std::max(p[0] - pad, q[0] - pad);
            const double oy = std::min(p[3] + pad, q[3] + pad) - std::max(p[1] - pad, q[1] - pad);
            ASSERT_FALSE(ox > 1e-3 && oy > 1e-3) << "charts " << a->first << " and " << b->first;
        }
    // Each chart is the orthographic projection onto its plane at the
    // texel density: every uv edge / tpu is the 3D edge projected onto the
    // chart's tangent and bitangent, within 1 %.
    const std::vector<Atlas::Chart>& charts = atlas.Charts();
    ASSERT_EQ(charts.size(), atlas.chartCount);
    for (const Atlas::Chart& c : charts) {
        const double* t = c.tangent;
        const double* b = c.bitangent;
        // The lengths computed below are true projected lengths only if the two axes are unit
        // vectors at right angles.
        ASSERT_NEAR(t[0] * t[0] + t[1] * t[1] + t[2] * t[2], 1, 1e-9);
        ASSERT_NEAR(b[0] * b[0] + b[1] * b[1] + b[2] * b[2], 1, 1e-9);
        ASSERT_NEAR(t[0] * b[0] + t[1] * b[1] + t[2] * b[2], 0, 1e-9);
    }
    for (size_t t = 0; t < out.indices.size() / 3; ++t) {
        const int32_t chart = out.vertices[out.indices[3 * t]].chartIndex;
        if (chart < 0) continue;
        const Atlas::Chart& c = charts[size_t(chart)];
        for (int k = 0; k < 3; ++k) {
            const Vertex& a = out.vertices[out.indices[3 * t + k]];
            const Vertex& b = out.vertices[out.indices[3 * t + (k + 1) % 3]];
            ASSERT_EQ(a.chartIndex, chart) << "a triangle lies in one chart";
            double du = 0, dv = 0;
            for (int i = 0; i < 3; ++i) {
                const double d = double(m.pos[3 * a.xref + i]) - m.pos[3 * b.xref + i];
                du += d * c.tangent[i];
                dv += d * c.bitangent[i];
            }
            const double projected = std::hypot(du, dv);
            if (projected * tpu < 1) continue;  // below a texel, float UVs say little
            // Compared with the projected edge, not the 3D one, since a steep edge is rightly
            // shorter in UV. At 4 texels per unit, an edge projecting to 3 units must span 12
            // texels, give or take 0.12. Only lengths are compared, so the packer may turn a
            // chart.
            const double uvLen = std::hypot(a.uv[0] - b.uv[0], a.uv[1] - b.uv[1]) / tpu;
            ASSERT_NEAR(uvLen, projected, 0.01 * projected) << "chart " << chart;
        }
    }
    // No fold inside a chart.
    std::map<int32_t, std::vector<std::array<double, 6>>> tris;
    for (size_t t = 0; t < out.indices.size() / 3; ++t) {
        const Vertex& a = out.vertices[out.indices[3 * t]];
        if (a.chartIndex < 0) continue;
        std::array<double, 6> uv;
        for (int k = 0; k < 3; ++k) {
            uv[2 * k] = out.vertices[out.indices[3 * t + k]].uv[0];
            uv[2 * k + 1] = out.vertices[out.indices[3 * t + k]].uv[1];
        }
        tris[a.chartIndex].push_back(uv);
    }
    for (const auto& [chart, list] : tris) {
        if (list.size() > 400) continue;  // quadratic check on the smaller charts
        // Each pair is tested once. A neighbour folded back over its shared edge lies on the same
        // side of it and is caught, while one laid out flat only touches. At the limit of 400
        // triangles this is 79,800 pairs.
        for (size_t i = 0; i < list.size(); ++i)
            for (size_t j = i + 1; j < list.size(); ++j)
                ASSERT_FALSE(Overlap(list[i].data(), list[j].data())) << "chart " << chart;
    }
}

TEST(UvAtlas, FlatMeshKeepsEdgeLengthsAtTheTexelDensity) {
    // A plane tilted about X: one chart, projected onto its own plane, so
    // every uv edge / tpu equals the 3D edge within 1 %.
    TestMesh m = HeightField(12, 40.0, 0.0, 1);
    // Sets z from y, which makes the 40 x 40 field a flat rectangle of 40 by about 44.7.
    for (size_t i = 0; i < m.pos.size(); i += 3) m.pos[i + 2] = 0.5f * m.pos[i + 1];
    Atlas atlas;
    ASSERT_TRUE(Build(m, atlas));
    CheckAtlas(m, atlas);
    EXPECT_EQ(atlas.chartCount, 1u);
    EXPECT_NEAR(std::max(atlas.width, atlas.height), 1024.0, 1024 * 0.05);
    const Mesh& out = atlas.meshes[0];
    for (size_t t = 0; t < out.indices.size(); t += 3)
        for (int k = 0; k < 3; ++k) {
            const Vertex& a = out.vertices[out.indices[t + k]];
            const Vertex& b = out.vertices[out.indices[t + (k + 1) % 3]];
            double d = 0;
            for (int c = 0; c < 3; ++c)
                d += std::pow(m.pos[3 * a.xref + c] - m.pos[3 * b.xref + c], 2);
            const double uv =
                std::hypot(a.uv[0] - b.uv[0], a.uv[1] - b.uv[1]) / atlas.texelsPerUnit;
            ASSERT_NEAR(uv, std::sqrt(d), 0.01 * std::sqrt(d));
        }
}

TEST(UvAtlas, RandomAndRealMeshesGiveValidStableAtlases) {
    std::vector<std::pair<std::string, TestMesh>> meshes;
    for (unsigned seed : {3u, 17u, 99u})
        meshes.emplace_back("bumps " + std::to_string(seed), HeightField(20, 50.0, 4.0, seed));
    meshes.emplace_back("helicoid", Helicoid(1.6, 24, 3.0));
    for (const char* sample : {"occ/bottle.brep", "occ/Ball.brep", "occ/Pump_Nut.brep"}) {
        // Three bump fields and the helicoid make four meshes, so the minimum of 6 below asks for
        // at least two of the three samples.
        TestMesh s = Sample(sample);
        if (!s.idx.empty()) meshes.emplace_back(sample, std::move(s));
    }
    ASSERT_GE(meshes.size(), 6u) << "occt-misc sample models missing";
    for (const auto& [name, m] : meshes) {
        SCOPED_TRACE(name);
        // Two separate atlases, because one atlas takes a single mesh.
        Atlas first, second;
        ASSERT_TRUE(Build(m, first));
        CheckAtlas(m, first);
        ASSERT_TRUE(Build(m, second));
        EXPECT_EQ(first.width, second.width);
        EXPECT_EQ(first.chartCount, second.chartCount);
        // Must hold before the loop indexes both lists. The UVs are then compared exactly, with no
        // tolerance: the same input has to give the same bits.
        ASSERT_EQ(first.meshes[0].vertices.size(), second.meshes[0].vertices.size());
        for (size_t i = 0; i < first.meshes[0].vertices.size(); ++i) {
            ASSERT_EQ(first.meshes[0].vertices[i].uv[0], second.meshes[0].vertices[i].uv[0]);
            ASSERT_EQ(first.meshes[0].vertices[i].uv[1], second.meshes[0].vertices[i].uv[1]);
        }
    }
}

// The ramp runs about 1.58 turns, so a single chart seen along Z would cover itself; the fold
// check in CheckAtlas covers whatever split results.
TEST(UvAtlas, SpiralThatCoversItselfIsSplit) {
    const TestMesh m = Helicoid(1.6, 24, 3.0);
    Atlas atlas;
    ASSERT_TRUE(Build(m, atlas));
    EXPECT_GE(atlas.chartCount, 2u);
    CheckAtlas(m, atlas);
}

TEST(UvAtlas, DegenerateTrianglesStayOutOfTheCharts) {
    // A 3 x 3 grid of vertices with 8 triangles. Vertices 0, 1 and 2 form its first row, and 4, 4,
    // 5 names one corner twice.
    TestMesh m = HeightField(2, 10, 0, 1);
    m.idx.insert(m.idx.end(), {0, 1, 2});  // collinear corners: zero area
    m.idx.insert(m.idx.end(), {4, 4, 5});
    Atlas atlas;
    ASSERT_TRUE(Build(m, atlas));
    const Mesh& out = atlas.meshes[0];
    // Corners from 24 on belong to the two added triangles. Vertex 0 is also used by the first
    // real triangle, which must stay charted, so the output has to hold it twice, once with atlas
    // index 0 and once with -1.
    for (size_t t = 8 * 3; t < out.indices.size(); ++t)
        EXPECT_EQ(out.vertices[out.indices[t]].atlasIndex, -1);
    EXPECT_EQ(out.vertices[out.indices[0]].atlasIndex, 0);
    CheckAtlas(m, atlas);
}

TEST(UvAtlas, AddMeshRefusesBadInput) {
    const float pos[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    const float nan[9] = {0, 0, 0, 1, 0, 0, 0, NAN, 0};
    const uint32_t tri[3] = {0, 1, 2}, far[3] = {0, 1, 3};
    const struct {
        const char* what;
        const float* pos;
        const uint32_t* idx;
        uint32_t count;
        AddMeshResult result;
    } cases[] = {
        {"index beyond the vertices", pos, far, 3, AddMeshResult::IndexOutOfRange},
        {"not whole triangles", pos, tri, 2, AddMeshResult::InvalidIndexCount},
        {"not a number", nan, tri, 3, AddMeshResult::InvalidPosition},
        {"no indices", pos, nullptr, 3, AddMeshResult::Error},
        {"fine", pos, tri, 3, AddMeshResult::Success},
    };
    // Each case gets a fresh atlas, so a refusal cannot affect the next one.
    for (const auto& c : cases) {
        Atlas atlas;
        MeshDecl decl;
        decl.positions = c.pos;
        decl.vertexCount = 3;
        decl.indices = c.idx;
        decl.indexCount = c.count;
        EXPECT_EQ(atlas.AddMesh(decl), c.result) << c.what;
        if (c.result == AddMeshResult::Success) {
            EXPECT_EQ(atlas.AddMesh(decl), AddMeshResult::Error) << "one mesh only";
        }
    }
    // Out of order calls are refused as well: no charts without a mesh, no packing without charts.
    Atlas empty;
    EXPECT_FALSE(empty.ComputeCharts({}));
    EXPECT_FALSE(empty.PackCharts({}));
}

TEST(UvAtlas, GivenDensityIsKept) {
    const TestMesh m = HeightField(4, 10, 0, 1);
    Atlas atlas;
    MeshDecl decl;
    decl.positions = m.pos.data();
    decl.vertexCount = m.Vertices();
    decl.indices = m.idx.data();
    decl.indexCount = uint32_t(m.idx.size());
    ASSERT_EQ(atlas.AddMesh(decl), AddMeshResult::Success);
    ASSERT_TRUE(atlas.ComputeCharts({}));
    PackOptions pack;
    pack.padding = 2;
    pack.texelsPerUnit = 4.0f;
    ASSERT_TRUE(atlas.PackCharts(pack));
    EXPECT_EQ(atlas.texelsPerUnit, 4.0f);
    EXPECT_EQ(atlas.width, 40u + 2 * 3);  // 10 mm at 4 texels, padding on both sides
    // Packs the same atlas again without recomputing the charts. The 10 mm side would need 1e10
    // texels, more than a 32-bit size can hold, so the packer has to refuse.
    pack.texelsPerUnit = 1e9f;            // far beyond any atlas
    EXPECT_FALSE(atlas.PackCharts(pack));
}

}  // namespace
