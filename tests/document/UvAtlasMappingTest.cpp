// UV atlas mapping: the welded upward mesh, the picture coordinates of each
// chart, the post-processing of charts that stretch or drift, and the raster.
#include "document/UvAtlasMapping.h"

#include <BRepBuilderAPI_MakeFace.hxx>
#include <BRepBuilderAPI_MakePolygon.hxx>
#include <BRepBuilderAPI_Sewing.hxx>
#include <BRepPrimAPI_MakeBox.hxx>
#include <BRep_Tool.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS.hxx>

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <tuple>

#include "TexturePictureFixtures.h"
#include "document/UvAtlasMappingDetail.h"
#include "support/TestSupport.h"

namespace {

using namespace textest;
using testsupport::TempDir;
using texmap::AtlasInput;

TopoDS_Face Quad(gp_Pnt a, gp_Pnt b, gp_Pnt c, gp_Pnt d) {
    return BRepBuilderAPI_MakeFace(BRepBuilderAPI_MakePolygon(a, b, c, d, Standard_True).Wire())
        .Face();
}

TEST(UvAtlasWeld, KeysCompareAsFloats) {
    const texmap::WeldHash hash;
    EXPECT_EQ(hash({-0.0f, 1, 2}), hash({0.0f, 1, 2}));
    EXPECT_TRUE((texmap::WeldKey{-0.0f, 1, 2} == texmap::WeldKey{0.0f, 1, 2}));
    const float next = std::nextafter(1.0f, 2.0f);
    EXPECT_FALSE((texmap::WeldKey{1, 1, 1} == texmap::WeldKey{next, 1, 1}));
}

TEST(UvAtlasGather, RoofAndWallKeepUpwardTrianglesAndWeldSharedNodes) {
    // A roof sloping down to the top edge of a wall; sewn, they share it.
    BRepBuilderAPI_Sewing sew;
    sew.Add(Quad({0, 0, 10}, {10, 0, 10}, {10, 10, 15}, {0, 10, 15}));
    sew.Add(Quad({0, 0, 0}, {10, 0, 0}, {10, 0, 10}, {0, 0, 10}));
    sew.Perform();
    const TopoDS_Shape shape = sew.SewedShape();
    AtlasInput in;
    ASSERT_TRUE(texmap::GatherAtlasInput(shape, gp_Trsf(), in));
    std::set<std::tuple<float, float, float>> distinct;
    int gathered = 0;
    for (TopExp_Explorer ex(shape, TopAbs_FACE); ex.More(); ex.Next()) {
        TopLoc_Location loc;
        const Handle(Poly_Triangulation) t =
            BRep_Tool::Triangulation(TopoDS::Face(ex.Current()), loc);
        for (int i = 1; i <= t->NbNodes(); ++i) {
            distinct.insert({float(t->Node(i).X()), float(t->Node(i).Y()), float(t->Node(i).Z())});
            ++gathered;
        }
    }
    EXPECT_EQ(in.nodes.size(), distinct.size());
    EXPECT_LT(in.nodes.size(), size_t(gathered)) << "the shared edge's nodes are welded";
    ASSERT_EQ(in.indices.size() % 3, 0u);
    for (size_t t = 0; t < in.indices.size(); t += 3) {
        const float* p[3] = {&in.world[3 * in.indices[t]], &in.world[3 * in.indices[t + 1]],
                             &in.world[3 * in.indices[t + 2]]};
        const double ux = p[1][0] - p[0][0], uy = p[1][1] - p[0][1], uz = p[1][2] - p[0][2];
        const double vx = p[2][0] - p[0][0], vy = p[2][1] - p[0][1], vz = p[2][2] - p[0][2];
        const double nz = ux * vy - uy * vx,
                     len = std::sqrt(std::pow(uy * vz - uz * vy, 2) +
                                     std::pow(uz * vx - ux * vz, 2) + nz * nz);
        EXPECT_GT(nz / len, 0.2) << "only the roof faces up";
    }
    // Nothing faces up: no atlas input.
    AtlasInput wall;
    EXPECT_FALSE(texmap::GatherAtlasInput(Quad({0, 0, 0}, {10, 0, 0}, {10, 0, 10}, {0, 0, 10}),
                                          gp_Trsf(), wall));
}

// A flat 1 x 1 mm square at x0 as two triangles, and an atlas of it whose
// UVs are given by `uv` (model units), at 100 texels per unit.
struct Injected {
    AtlasInput input;
    uvatlas::Atlas atlas;
};
Injected Square(double side, const std::function<std::pair<double, double>(double, double)>& uv) {
    Injected s;
    const double p[4][2] = {{0, 0}, {side, 0}, {side, side}, {0, side}};
    for (const auto& q : p) {
        s.input.world.insert(s.input.world.end(), {float(q[0]), float(q[1]), 1.0f});
        s.input.nodes.emplace_back(q[0], q[1], 1.0);
    }
    s.input.indices = {0, 1, 2, 0, 2, 3};
    uvatlas::Mesh mesh;
    for (uint32_t i = 0; i < 4; ++i) {
        uvatlas::Vertex v;
        v.atlasIndex = 0;
        v.chartIndex = 0;
        v.xref = i;
        const auto [u, w] = uv(p[i][0], p[i][1]);
        v.uv[0] = float(100 * (u + 20));
        v.uv[1] = float(100 * (w + 20));
        mesh.vertices.push_back(v);
    }
    mesh.indices = s.input.indices;
    s.atlas.meshes.push_back(mesh);
    s.atlas.width = s.atlas.height = 4096;
    s.atlas.chartCount = 1;
    s.atlas.atlasCount = 1;
    s.atlas.texelsPerUnit = 100;
    return s;
}

// Plan X, Y of each vertex, read back through natural-size picture
// coordinates of a 1 x 1 pixel picture at 25.4 DPI (1 mm per unit of U).
std::vector<std::pair<double, double>> Plan(const Injected& s, double side) {
    TextureMappingParams params;
    params.imageWidthPx = params.imageHeightPx = 1;
    params.dpi = 25.4f;
    UvMesh out;
    EXPECT_TRUE(texmap::BuildUvMeshFromAtlas(s.input, s.atlas, params, out));
    std::vector<std::pair<double, double>> plan(4);
    for (const UvTriangle& t : out.triangles)
        for (int k = 0; k < 3; ++k) {
            // Identify the corner by its world position.
            const int i =
                (t.x[k] > side / 2 ? 1 : 0) + (t.y[k] > side / 2 ? (t.x[k] > side / 2 ? 1 : 3) : 0);
            plan[size_t(i)] = {t.pictureU[k] - 0.5 + side / 2, t.pictureV[k] - 0.5 + side / 2};
        }
    return plan;
}

TEST(UvAtlasCharts, AlignedToThePlanOrLaidOutAsATopView) {
    const double corners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    // The plan is the chart scaled by kx, ky about its centre.
    auto expectPlan = [&](const Injected& s, double side, double kx, double ky, const char* what) {
        const auto plan = Plan(s, side);
        for (int i = 0; i < 4; ++i) {
            EXPECT_NEAR(plan[size_t(i)].first, side * (0.5 + (corners[i][0] - 0.5) * kx), 1e-4)
                << what << " corner " << i;
            EXPECT_NEAR(plan[size_t(i)].second, side * (0.5 + (corners[i][1] - 0.5) * ky), 1e-4)
                << what << " corner " << i;
        }
    };
    // The chart's own scale: its edge lengths over the world's.
    const double scale = (1.5 + 1 + std::sqrt(3.25)) / (2 + std::sqrt(2.0));
    // A chart turned a quarter turn is turned back onto the plan.
    expectPlan(Square(1, [](double x, double y) { return std::pair{-y, x}; }), 1, 1, 1, "rotated");
    // Mildly stretched (x 1.5 along X): kept, at the chart's own scale.
    expectPlan(Square(1,
                      [](double x, double y) {
                          return std::pair{1.5 * x, y};
                      }),
               1, 1.5 / scale, 1 / scale, "stretched x1.5");
    // Stretched x3: beyond twice its own scale, a plain top view.
    expectPlan(Square(1,
                      [](double x, double y) {
                          return std::pair{3 * x, y};
                      }),
               1, 1, 1, "stretched x3");
    // x1.5 over 10 mm drifts 1.4 mm from the plan: above 0.8 mm, a top view.
    expectPlan(Square(10,
                      [](double x, double y) {
                          return std::pair{1.5 * x, y};
                      }),
               10, 1, 1, "residual");
}

TEST(UvAtlasCharts, RefusesAtlasesThatAreNotOneValidMesh) {
    TextureMappingParams params;
    UvMesh out;
    Injected s = Square(1, [](double x, double y) { return std::pair{x, y}; });
    Injected bad = s;
    bad.atlas.width = 0;
    EXPECT_FALSE(texmap::BuildUvMeshFromAtlas(bad.input, bad.atlas, params, out));
    bad = s;
    bad.atlas.meshes[0].vertices[2].xref = 9;
    EXPECT_FALSE(texmap::BuildUvMeshFromAtlas(bad.input, bad.atlas, params, out));
    bad = s;
    bad.atlas.texelsPerUnit = 0;
    EXPECT_FALSE(texmap::BuildUvMeshFromAtlas(bad.input, bad.atlas, params, out));
    bad = s;
    for (auto& v : bad.atlas.meshes[0].vertices) v.atlasIndex = -1;
    EXPECT_FALSE(texmap::BuildUvMeshFromAtlas(bad.input, bad.atlas, params, out));
    EXPECT_TRUE(texmap::BuildUvMeshFromAtlas(s.input, s.atlas, params, out));
    EXPECT_FALSE(out.shape.IsNull());
}

class UvAtlasPlate : public ::testing::Test {
protected:
    TempDir dir;
    // The top of a 40 x 20 plate: one flat chart.
    const TopoDS_Shape plate = BRepPrimAPI_MakeBox(gp_Pnt(-5, 10, 0), 40, 20, 2).Shape();
    void Bounds(const UvMesh& m, double& u0, double& u1, double& v0, double& v1) {
        u0 = v0 = 1e300;
        u1 = v1 = -1e300;
        for (const UvTriangle& t : m.triangles)
            for (int k = 0; k < 3; ++k) {
                u0 = std::min(u0, t.pictureU[k]);
                u1 = std::max(u1, t.pictureU[k]);
                v0 = std::min(v0, t.pictureV[k]);
                v1 = std::max(v1, t.pictureV[k]);
            }
    }
};

TEST_F(UvAtlasPlate, StretchCoverAndNaturalPictureCoordinates) {
    WritePng(dir / "sq.png", Ramp(100, 100));
    const struct {
        const char* what;
        int anchor, fit;
        float dpi, offX;
        double u0, u1, v0, v1, spanU, spanV;
    } cases[] = {
        {"stretch", 1, 1, 96, 0, 0, 1, 0, 1, 1, 1},
        {"stretch moved by the offset", 1, 1, 96, 4, -0.1, 0.9, 0, 1, 1, 1},
        {"cover", 1, 0, 96, 0, 0, 1, 0.25, 0.75, 1, 0.5},
        {"natural size, 10 px per mm", 0, 0, 254, 0, -1.5, 2.5, -0.5, 1.5, 4, 2},
        {"natural size, unset DPI is 96", 0, 0, 0, 0, 0.5 - 20 * 96 / 25.4 / 100,
         0.5 + 20 * 96 / 25.4 / 100, 0.5 - 10 * 96 / 25.4 / 100, 0.5 + 10 * 96 / 25.4 / 100,
         40 * 96 / 25.4 / 100, 20 * 96 / 25.4 / 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TextureMappingParams params = Params(dir / "sq.png", c.dpi);
        params.scaleAnchor = c.anchor;
        params.fitMode = c.fit;
        params.offsetXmm = c.offX;
        UvMesh m;
        ASSERT_TRUE(GenerateUvAtlas(plate, gp_Trsf(), params, m));
        EXPECT_EQ(m.chartCount, 1);
        double u0, u1, v0, v1;
        Bounds(m, u0, u1, v0, v1);
        EXPECT_NEAR(u0, c.u0, 1e-4);
        EXPECT_NEAR(u1, c.u1, 1e-4);
        EXPECT_NEAR(v0, c.v0, 1e-4);
        EXPECT_NEAR(v1, c.v1, 1e-4);
        EXPECT_NEAR(m.pictureSpanU, c.spanU, 1e-6);
        EXPECT_NEAR(m.pictureSpanV, c.spanV, 1e-6);
        EXPECT_NEAR(m.atlasWidth / m.atlasHeight, double(m.atlasWidthTexels) / m.atlasHeightTexels,
                    1e-9);
    }
}

TEST_F(UvAtlasPlate, RasterFillsThePlateWithThePicture) {
    WritePng(dir / "ramp.png", Ramp(64, 32));
    TextureMappingParams params = Params(dir / "ramp.png");
    params.scaleAnchor = 1;
    params.fitMode = 1;
    UvMesh m;
    ASSERT_TRUE(GenerateUvAtlas(plate, gp_Trsf(), params, m));
    DepthGrid g;
    ASSERT_TRUE(RasterizeUvAtlas(g, m, params));
    EXPECT_TRUE(g.mapped);
    EXPECT_GE(g.width, 2);
    EXPECT_NEAR(g.sizeX, 40, 1e-4);
    EXPECT_NEAR(g.footprintCentreX, 15, 1e-4);
    EXPECT_GT(g.filledCells, g.width * g.height / 2);
    // Every filled cell: at the plate's top, and greyer towards +X as the ramp.
    for (size_t i = 0; i < g.heights.size(); ++i) {
        if (g.heights[i] == EmptyHeight) continue;
        EXPECT_NEAR(g.heights[i], 2.0f, 1e-4);
        EXPECT_NEAR(g.grey[i], (g.posX[i] + 5) / 40 * 255, 12);
    }
}

UvMesh OneTriangleAtlas(double maxRaster, double u0, double u1) {
    UvMesh m;
    UvTriangle t;
    const double r[3][2] = {{0, 0}, {maxRaster, 0}, {0, maxRaster}};
    const double pu[3] = {u0, u1, u0};
    for (int k = 0; k < 3; ++k) {
        t.rasterU[k] = r[k][0];
        t.rasterV[k] = r[k][1];
        t.pictureU[k] = pu[k];
        t.pictureV[k] = 0.5;
        t.x[k] = float(r[k][0]);
        t.y[k] = float(r[k][1]);
        t.z[k] = 1;
    }
    m.triangles.push_back(t);
    return m;
}

TEST_F(UvAtlasPlate, RasterIsCappedAndPictureCoordinatesRepeat) {
    Pixels grey{2500, 2000, 1, std::vector<uint8_t>(size_t(2500) * 2000, 77)};
    WritePng(dir / "big.png", grey);
    TextureMappingParams params = Params(dir / "big.png");
    DepthGrid g;
    ASSERT_TRUE(RasterizeUvAtlas(g, OneTriangleAtlas(2.0, 0, 1), params));  // 5000 x 4000 asked
    EXPECT_LE(double(g.width - 1) * (g.height - 1), 16000000.0);
    EXPECT_GT(double(g.width) * g.height, 15900000.0);
    EXPECT_NEAR(double(g.width) / g.height, 1.25, 0.001);
    EXPECT_EQ(params.imageWidthPx, 2500);

    // U from 1 to 2 (and from -1 to 0) samples the picture as 0 to 1 does.
    WritePng(dir / "ramp.png", Ramp(100, 10));
    TextureMappingParams ramp = Params(dir / "ramp.png");
    DepthGrid base, shifted, negative;
    ASSERT_TRUE(RasterizeUvAtlas(base, OneTriangleAtlas(1.0, 0, 1), ramp));
    ASSERT_TRUE(RasterizeUvAtlas(shifted, OneTriangleAtlas(1.0, 1, 2), ramp));
    ASSERT_TRUE(RasterizeUvAtlas(negative, OneTriangleAtlas(1.0, -1, 0), ramp));
    // One texel apart at most (rounding of the weighted sums, and negative
    // coordinates truncating toward zero); the ramp steps 2.6 per texel.
    int same = 0;
    for (size_t i = 0; i < base.grey.size(); ++i) {
        ASSERT_NEAR(base.grey[i], shifted.grey[i], 3);
        ASSERT_NEAR(base.grey[i], negative.grey[i], 3);
        same += base.grey[i] == shifted.grey[i];
    }
    EXPECT_GT(same, int(base.grey.size()) * 9 / 10);
    EXPECT_FALSE(RasterizeUvAtlas(base, UvMesh{}, ramp));
    EXPECT_FALSE(RasterizeUvAtlas(base, OneTriangleAtlas(1e-12, 0, 1), ramp));
}

// A corner so far out that the capped grid's long side passes the int range
// is refused, and the grid keeps what it held.
TEST_F(UvAtlasPlate, ACornerBeyondAnyGridSideIsRefused) {
    WritePng(dir / "ramp.png", Ramp(100, 10));
    TextureMappingParams params = Params(dir / "ramp.png");
    DepthGrid g;
    ASSERT_TRUE(RasterizeUvAtlas(g, OneTriangleAtlas(1.0, 0, 1), params));
    const DepthGrid before = g;
    for (const double far : {1e12, 1e200}) {
        UvMesh m = OneTriangleAtlas(1.0, 0, 1);
        m.triangles[0].rasterU[1] = far;
        EXPECT_FALSE(RasterizeUvAtlas(g, m, params)) << far;
        EXPECT_EQ(g.width, before.width);
        EXPECT_EQ(g.height, before.height);
        EXPECT_EQ(g.heights, before.heights);
    }
}

}  // namespace
