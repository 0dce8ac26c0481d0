// UV atlas mapping: the upward mesh of a part, welded, unfolded by the atlas
// module, each chart rotated onto the part's plan view (or laid out as a
// plain top view where its unfolding stretches or drifts too much), then
// rasterised into the grid.
#include "document/UvAtlasMapping.h"

#include <BRep_Builder.hxx>
#include <BRep_Tool.hxx>
#include <Poly_Triangulation.hxx>
#include <Standard_Failure.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Face.hxx>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <exception>
#include <unordered_map>

#include "document/HoledPlaneMesher.h"
#include "document/TextureMappingDetail.h"
#include "document/TexturePicture.h"
#include "document/UvAtlasMappingDetail.h"
#include "document/UvTriangleRaster.h"

namespace texmap {
namespace {

constexpr double kMinUpwardZ = 0.2;  // n.z / |n|: less than about 78.5 degrees from +Z
constexpr double kMaxStretch = 2.0;  // chart edge / world edge, after the chart's own scale
constexpr double kMinStretch = 0.5;
constexpr double kMaxResidualMm = 0.8;  // aligned chart vs plan view
constexpr double kMaxRasterCells = 16000000.0;

uint64_t FloatBits(float v) {
    if (v == 0.0f) v = 0.0f;  // -0.0 hashes as +0.0: the keys compare equal
    uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

double PlanDistance(double ax, double ay, double bx, double by) {
    return std::hypot(ax - bx, ay - by);
}

// The grid of an atlas raster: one cell per picture pixel over the atlas's
// extent in picture widths and heights (raster coordinates may pass 1),
// shrunk uniformly to at most kMaxRasterCells. False when the atlas has no
// extent or a side would not fit an int.
bool SizeAtlasRaster(const std::vector<UvTriangle>& triangles, int W, int H, UvRasterFrame& frame) {
    double cu = 0, cv = 0;
    for (const UvTriangle& t : triangles)
        for (int k = 0; k < 3; ++k) {
            if (std::isfinite(t.rasterU[k])) cu = std::max(cu, t.rasterU[k]);
            if (std::isfinite(t.rasterV[k])) cv = std::max(cv, t.rasterV[k]);
        }
    if (cu < 1e-9 || cv < 1e-9) return false;
    double Ws = W, Hs = H;
    double w = W * cu, h = H * cv;
    if (w * h > kMaxRasterCells) {
        const double f = std::sqrt(kMaxRasterCells / (w * h));
        Ws *= f;
        Hs *= f;
        w *= f;
        h *= f;
    }
    // The cap shrinks both sides alike: a corner far out along one side can
    // leave that side beyond what a grid (or an int) can hold.
    if (!(w < double(INT_MAX)) || !(h < double(INT_MAX))) return false;
    frame.cellsPerU = Ws;
    frame.cellsPerV = Hs;
    frame.columns = std::max(2, int(std::floor(w)) + 1);
    frame.rows = std::max(2, int(std::floor(h)) + 1);
    frame.clampToUnit = false;
    return true;
}

// The grey picture an atlas takes its levels from.
struct GreyPicture {
    const std::vector<uint8_t>& pixels;  // width x height, rows from the top
    int width = 0, height = 0;
};

// Picture texel of a picture coordinate, repeating outside 0..1.
int WrapTexel(double t, int n) {
    double m = std::fmod(std::trunc(t * n), double(n));
    if (!std::isfinite(m)) return 0;
    if (m < 0) m += n;
    return std::clamp(int(m), 0, n - 1);
}

// An atlas triangle takes part when its picture corners and heights are
// numbers (its raster corners are checked by the raster).
bool AtlasTriangleUsable(const UvTriangle& t) {
    for (int k = 0; k < 3; ++k)
        if (!std::isfinite(t.pictureU[k]) || !std::isfinite(t.pictureV[k]) ||
            !std::isfinite(t.z[k]))
            return false;
    return true;
}

// Every usable triangle into the grid: a cell it takes gets its world point
// and the picture's grey at its picture coordinate.
void PaintAtlasTriangles(DepthGrid& grid, const std::vector<UvTriangle>& triangles,
                         const UvRasterFrame& frame, const GreyPicture& picture) {
    for (const UvTriangle& t : triangles) {
        if (!AtlasTriangleUsable(t)) continue;
        RasterUvTriangle(t, frame, [&](size_t cell, double a, double b, double g) {
            if (!StoreUvSample(grid, cell, t, a, b, g)) return;
            const double pu = a * t.pictureU[0] + b * t.pictureU[1] + g * t.pictureU[2];
            const double pv = a * t.pictureV[0] + b * t.pictureV[1] + g * t.pictureV[2];
            grid.grey[cell] =
                picture.pixels[size_t(WrapTexel(pv, picture.height)) * size_t(picture.width) +
                               size_t(WrapTexel(pu, picture.width))];
        });
    }
}

}  // namespace

size_t WeldHash::operator()(const WeldKey& k) const {
    return size_t((FloatBits(k.z) * 83492791ull) ^ (FloatBits(k.x) * 73856093ull) ^
                  (FloatBits(k.y) * 19349663ull));
}

bool GatherAtlasInput(const TopoDS_Shape& shape, const gp_Trsf& placement, AtlasInput& out) {
    out = AtlasInput{};
    if (shape.IsNull()) return false;
    MeshShapeWithHoledPlanesApart(shape, 0.1, 0.5);

    std::vector<float> world;
    std::vector<gp_Pnt> nodes;
    std::vector<uint32_t> indices;
    world.reserve(12288);
    nodes.reserve(4096);
    indices.reserve(24576);
    for (TopExp_Explorer ex(shape, TopAbs_FACE); ex.More(); ex.Next()) {
        const TopoDS_Face& face = TopoDS::Face(ex.Current());
        TopLoc_Location loc;
        const Handle(Poly_Triangulation) tri = BRep_Tool::Triangulation(face, loc);
        if (tri.IsNull() || tri->NbTriangles() <= 0) continue;
        const gp_Trsf local = loc.Transformation();
        const gp_Trsf full = placement * local;
        const size_t base = nodes.size();
        const int count = tri->NbNodes();
        for (int i = 1; i <= count; ++i) {
            const gp_Pnt p = tri->Node(i);
            nodes.push_back(p.Transformed(local));
            const gp_Pnt w = p.Transformed(full);
            world.insert(world.end(), {float(w.X()), float(w.Y()), float(w.Z())});
        }
        const bool reversed = face.Orientation() == TopAbs_REVERSED;
        for (int t = 1; t <= tri->NbTriangles(); ++t) {
            int n[3];
            tri->Triangle(t).Get(n[0], n[1], n[2]);
            if (reversed) std::swap(n[1], n[2]);
            if (std::min({n[0], n[1], n[2]}) < 1 || std::max({n[0], n[1], n[2]}) > count) continue;
            double p[3][3];
            for (int k = 0; k < 3; ++k)
                for (int c = 0; c < 3; ++c) p[k][c] = world[3 * (base + size_t(n[k] - 1)) + c];
            const double ux = p[1][0] - p[0][0], uy = p[1][1] - p[0][1], uz = p[1][2] - p[0][2];
            const double vx = p[2][0] - p[0][0], vy = p[2][1] - p[0][1], vz = p[2][2] - p[0][2];
            const double nx = uy * vz - uz * vy, ny = uz * vx - ux * vz, nz = ux * vy - uy * vx;
            const double len = std::sqrt(nx * nx + ny * ny + nz * nz);
            if (!(len >= 1e-12) || !(nz / len > kMinUpwardZ)) continue;
            for (int k = 0; k < 3; ++k) indices.push_back(uint32_t(base + size_t(n[k] - 1)));
        }
    }
    if (indices.size() < 3 || nodes.empty()) return false;

    // Weld: neighbouring faces share nodes at the same float position.
    const size_t count = nodes.size();
    std::unordered_map<WeldKey, uint32_t, WeldHash> weld;
    weld.reserve(count);
    std::vector<int64_t> remap(count, -1);
    for (size_t i = 0; i < count; ++i) {
        const WeldKey key{world[3 * i], world[3 * i + 1], world[3 * i + 2]};
        if (!std::isfinite(key.x) || !std::isfinite(key.y) || !std::isfinite(key.z)) continue;
        const auto [it, fresh] = weld.emplace(key, uint32_t(out.nodes.size()));
        if (fresh) {
            out.world.insert(out.world.end(), {key.x, key.y, key.z});
            out.nodes.push_back(nodes[i]);
        }
        remap[i] = it->second;
    }
    for (size_t t = 0; t + 2 < indices.size(); t += 3) {
        const int64_t a = remap[indices[t]], b = remap[indices[t + 1]], c = remap[indices[t + 2]];
        if (a < 0 || b < 0 || c < 0 || a == b || b == c || a == c) continue;
        const float* pa = &out.world[3 * size_t(a)];
        const float* pb = &out.world[3 * size_t(b)];
        const float* pc = &out.world[3 * size_t(c)];
        const float ux = pb[0] - pa[0], uy = pb[1] - pa[1], uz = pb[2] - pa[2];
        const float vx = pc[0] - pa[0], vy = pc[1] - pa[1], vz = pc[2] - pa[2];
        const float nx = uy * vz - uz * vy, ny = uz * vx - ux * vz, nz = ux * vy - uy * vx;
        if (!(std::sqrt(nx * nx + ny * ny + nz * nz) >= 1e-8f)) continue;
        out.indices.insert(out.indices.end(), {uint32_t(a), uint32_t(b), uint32_t(c)});
    }
    return out.indices.size() >= 3 && !out.nodes.empty();
}

namespace {

// Read access to the atlas's one mesh and the world positions behind it.
struct AtlasView {
    const AtlasInput& input;
    const uvatlas::Atlas& atlas;
    const uvatlas::Mesh& mesh;
    double S = 1;   // model units per texel
    size_t nv = 0;  // atlas vertices
    size_t nt = 0;  // atlas triangles
    int32_t charts = 1;

    AtlasView(const AtlasInput& in, const uvatlas::Atlas& a)
        : input(in),
          atlas(a),
          mesh(a.meshes[0]),
          S(1.0 / double(a.texelsPerUnit)),
          nv(mesh.vertices.size()),
          nt(mesh.indices.size() / 3),
          charts(std::max<int32_t>(1, int32_t(a.chartCount))) {}

    // World coordinate c (0 x, 1 y, 2 z) of atlas vertex v, mm.
    double P(size_t v, int c) const {
        return double(input.world[3 * size_t(mesh.vertices[v].xref) + c]);
    }
    double U(size_t v) const { return double(mesh.vertices[v].uv[0]); }  // texels
    double V(size_t v) const { return double(mesh.vertices[v].uv[1]); }
    bool ValidChart(int32_t c) const { return c >= 0 && c < charts; }
    int32_t ChartOfTriangle(size_t t) const {
        return mesh.vertices[mesh.indices[3 * t]].chartIndex;
    }
    int32_t ChartOfVertex(size_t v) const { return mesh.vertices[v].chartIndex; }
    // World length of the edge from atlas vertex a to b, mm.
    double WorldEdge(size_t a, size_t b) const {
        return std::sqrt(std::pow(P(a, 0) - P(b, 0), 2) + std::pow(P(a, 1) - P(b, 1), 2) +
                         std::pow(P(a, 2) - P(b, 2), 2));
    }
};

// One mesh with at least one triangle, texels per unit set, and every
// reference (vertex to input, index to vertex) in range.
bool AtlasUsable(const AtlasInput& input, const uvatlas::Atlas& atlas) {
    if (atlas.meshes.size() != 1 || atlas.width == 0 || atlas.height == 0) return false;
    const uvatlas::Mesh& mesh = atlas.meshes[0];
    if (mesh.indices.size() <= 2 || mesh.vertices.size() <= 2 || !(atlas.texelsPerUnit >= 1e-9f))
        return false;
    const size_t inputCount = input.world.size() / 3;
    for (const uvatlas::Vertex& v : mesh.vertices)
        if (v.xref >= inputCount) return false;
    for (uint32_t i : mesh.indices)
        if (i >= mesh.vertices.size()) return false;
    return true;
}

// Per chart: its scale, stretch range, means and the rotation onto the plan.
struct ChartFit {
    double atlasSum = 0, worldSum = 0, scale = 1;
    double minRatio = 1e30, maxRatio = -1e30;
    double meanU = 0, meanV = 0, meanX = 0, meanY = 0, cosA = 1, sinA = 0;
    double A = 0, B = 0;
    size_t vertices = 0;
    bool rejected = false;
};

// Chart coordinates: texels back to model units at the chart's own scale.
double ChartU(const AtlasView& a, size_t v, const ChartFit& f) {
    return a.U(v) * a.S / f.scale;
}
double ChartV(const AtlasView& a, size_t v, const ChartFit& f) {
    return a.V(v) * a.S / f.scale;
}

// A chart's scale: the length of its edges in the atlas over their world
// length (1 when either is nil).
void ScaleCharts(const AtlasView& a, std::vector<ChartFit>& fit) {
    for (size_t t = 0; t < a.nt; ++t) {
        const int32_t c = a.ChartOfTriangle(t);
        if (!a.ValidChart(c)) continue;
        for (int k = 0; k < 3; ++k) {
            const size_t p = a.mesh.indices[3 * t + k], q = a.mesh.indices[3 * t + (k + 1) % 3];
            fit[size_t(c)].atlasSum += std::hypot(a.U(p) - a.U(q), a.V(p) - a.V(q)) * a.S;
            fit[size_t(c)].worldSum += a.WorldEdge(p, q);
        }
    }
    for (ChartFit& f : fit)
        if (f.worldSum > 1e-9 && f.atlasSum > 1e-12) f.scale = f.atlasSum / f.worldSum;
}

// Rejects the charts whose edges stretch or shrink too much against the
// world after their own scale.
void RejectStretchedCharts(const AtlasView& a, std::vector<ChartFit>& fit) {
    for (size_t t = 0; t < a.nt; ++t) {
        const int32_t c = a.ChartOfTriangle(t);
        if (!a.ValidChart(c)) continue;
        ChartFit& f = fit[size_t(c)];
        for (int k = 0; k < 3; ++k) {
            const size_t p = a.mesh.indices[3 * t + k], q = a.mesh.indices[3 * t + (k + 1) % 3];
            const double w = a.WorldEdge(p, q);
            if (w < 1e-9) continue;
            const double ratio =
                std::hypot(ChartU(a, p, f) - ChartU(a, q, f), ChartV(a, p, f) - ChartV(a, q, f)) /
                w;
            f.minRatio = std::min(f.minRatio, ratio);
            f.maxRatio = std::max(f.maxRatio, ratio);
        }
    }
    for (ChartFit& f : fit)
        f.rejected = f.maxRatio > kMaxStretch || (f.minRatio < 1e29 && f.minRatio < kMinStretch);
}

// Each chart's mean in chart coordinates and in the world plan.
void AverageCharts(const AtlasView& a, std::vector<ChartFit>& fit) {
    for (size_t v = 0; v < a.nv; ++v) {
        const int32_t c = a.ChartOfVertex(v);
        if (!a.ValidChart(c)) continue;
        ChartFit& f = fit[size_t(c)];
        f.meanU += ChartU(a, v, f);
        f.meanV += ChartV(a, v, f);
        f.meanX += a.P(v, 0);
        f.meanY += a.P(v, 1);
        ++f.vertices;
    }
    for (ChartFit& f : fit) {
        if (f.vertices == 0) continue;
        f.meanU /= double(f.vertices);
        f.meanV /= double(f.vertices);
        f.meanX /= double(f.vertices);
        f.meanY /= double(f.vertices);
    }
}

// The rotation that best lays each chart onto the plan around the means
// (least squares over its vertices).
void RotateCharts(const AtlasView& a, std::vector<ChartFit>& fit) {
    for (size_t v = 0; v < a.nv; ++v) {
        const int32_t c = a.ChartOfVertex(v);
        if (!a.ValidChart(c)) continue;
        ChartFit& f = fit[size_t(c)];
        const double du = ChartU(a, v, f) - f.meanU, dv = ChartV(a, v, f) - f.meanV;
        const double dx = a.P(v, 0) - f.meanX, dy = a.P(v, 1) - f.meanY;
        f.A += dy * du - dx * dv;
        f.B += dx * du + dy * dv;
    }
    for (ChartFit& f : fit) {
        const double root = std::sqrt(f.A * f.A + f.B * f.B);
        if (root > 1e-12) {
            f.cosA = f.B / root;
            f.sinA = f.A / root;
        }
    }
}

// Plan position of atlas vertex v through its chart's fit, mm.
void AlignedToPlan(const AtlasView& a, size_t v, const ChartFit& f, double& x, double& y) {
    const double du = ChartU(a, v, f) - f.meanU, dv = ChartV(a, v, f) - f.meanV;
    x = f.cosA * du - f.sinA * dv + f.meanX;
    y = f.sinA * du + f.cosA * dv + f.meanY;
}

// Rejects the charts that, laid onto the plan, drift too far from the
// vertices' own plan positions.
void RejectDriftingCharts(const AtlasView& a, std::vector<ChartFit>& fit) {
    std::vector<double> residual(size_t(a.charts), 0.0);
    for (size_t v = 0; v < a.nv; ++v) {
        const int32_t c = a.ChartOfVertex(v);
        if (!a.ValidChart(c) || fit[size_t(c)].rejected) continue;
        double x, y;
        AlignedToPlan(a, v, fit[size_t(c)], x, y);
        residual[size_t(c)] =
            std::max(residual[size_t(c)], PlanDistance(x, y, a.P(v, 0), a.P(v, 1)));
    }
    for (int32_t c = 0; c < a.charts; ++c)
        if (residual[size_t(c)] > kMaxResidualMm) fit[size_t(c)].rejected = true;
}

std::vector<ChartFit> FitCharts(const AtlasView& a) {
    std::vector<ChartFit> fit(static_cast<size_t>(a.charts));
    ScaleCharts(a, fit);
    RejectStretchedCharts(a, fit);
    AverageCharts(a, fit);
    RotateCharts(a, fit);
    RejectDriftingCharts(a, fit);
    return fit;
}

// Every atlas vertex in the plan, mm, and the extent of those in a chart.
struct AtlasPlan {
    std::vector<double> x, y;
    double minX = 1e300, minY = 1e300, maxX = -1e300, maxY = -1e300;
};

// A vertex outside any chart keeps its atlas position, one of a rejected
// chart its own plan position, the rest their chart laid onto the plan.
// False when the plan has no extent.
bool LayOutPlan(const AtlasView& a, const std::vector<ChartFit>& fit, AtlasPlan& plan) {
    plan.x.resize(a.nv);
    plan.y.resize(a.nv);
    for (size_t v = 0; v < a.nv; ++v) {
        const int32_t c = a.ChartOfVertex(v);
        if (!a.ValidChart(c)) {
            plan.x[v] = a.U(v) * a.S;
            plan.y[v] = a.V(v) * a.S;
        } else if (fit[size_t(c)].rejected) {
            plan.x[v] = a.P(v, 0);
            plan.y[v] = a.P(v, 1);
        } else {
            AlignedToPlan(a, v, fit[size_t(c)], plan.x[v], plan.y[v]);
        }
        if (a.mesh.vertices[v].atlasIndex < 0) continue;
        plan.minX = std::min(plan.minX, plan.x[v]);
        plan.maxX = std::max(plan.maxX, plan.x[v]);
        plan.minY = std::min(plan.minY, plan.y[v]);
        plan.maxY = std::max(plan.maxY, plan.y[v]);
    }
    return plan.maxX > plan.minX && plan.maxY > plan.minY;
}

// Plan to picture: picture = (plan - origin) * scale + shift; atlas
// texels to raster: raster = atlasScale * texel / atlas size.
struct PictureFrame {
    double x0 = 0, y0 = 0;  // mm, plan origin
    double su = 1, sv = 1;  // picture widths and heights per mm
    double gu = 0, gv = 0;  // shift, picture widths and heights
    double ku = 1, kv = 1;  // raster extent of the whole atlas, picture widths and heights
};

// The picture laid over the plan: stretched over its extent, fitted to it
// keeping the picture's aspect (scaleAnchor 1), or at its DPI centred on the
// input's box (scaleAnchor 0). Sets the spans of the picture in `out`.
PictureFrame FramePicture(const AtlasView& a, const AtlasPlan& plan,
                          const TextureMappingParams& params, UvMesh& out) {
    const double atlasWidth = a.atlas.width / double(a.atlas.texelsPerUnit);
    const double atlasHeight = a.atlas.height / double(a.atlas.texelsPerUnit);
    const double ex = std::max(1e-9, plan.maxX - plan.minX),
                 ey = std::max(1e-9, plan.maxY - plan.minY);
    const size_t inputCount = a.input.world.size() / 3;
    double bx0 = 1e300, by0 = 1e300, bx1 = -1e300, by1 = -1e300;
    for (size_t i = 0; i < inputCount; ++i) {
        bx0 = std::min(bx0, double(a.input.world[3 * i]));
        bx1 = std::max(bx1, double(a.input.world[3 * i]));
        by0 = std::min(by0, double(a.input.world[3 * i + 1]));
        by1 = std::max(by1, double(a.input.world[3 * i + 1]));
    }
    const double xw = 0.5 * (bx0 + bx1), yw = 0.5 * (by0 + by1);
    int W = params.imageWidthPx, H = params.imageHeightPx;
    if (W < 1 || H < 1) ReadTexturePictureSize(params, W, H);
    const bool hasSize = W >= 1 && H >= 1;
    PictureFrame f;
    f.x0 = params.offsetXmm + plan.minX;
    f.y0 = params.offsetYmm + plan.minY;
    f.su = 1 / ex;
    f.sv = 1 / ey;
    if (params.scaleAnchor == 1 && params.fitMode != 1 && hasSize) {
        const double m = std::max(ey / H, ex / W);  // mm per pixel
        out.pictureSpanU = ex / (W * m);
        out.pictureSpanV = ey / (H * m);
        f.su = 1 / (W * m);
        f.sv = 1 / (H * m);
        f.gu = (1 - out.pictureSpanU) / 2;
        f.gv = (1 - out.pictureSpanV) / 2;
        f.ku = atlasWidth / (W * m);
        f.kv = atlasHeight / (H * m);
    } else if (params.scaleAnchor != 1 && hasSize) {
        const double p = EffectiveDpi(params.dpi, 0.001) / 25.4;  // pixels per mm
        const double pw = W / p, ph = H / p;
        if (pw > 1e-9 && ph > 1e-9) {
            out.pictureSpanU = ex / pw;
            out.pictureSpanV = ey / ph;
            f.x0 = params.offsetXmm + xw;
            f.y0 = params.offsetYmm + yw;
            f.su = 1 / pw;
            f.sv = 1 / ph;
            f.gu = f.gv = 0.5;
            f.ku = atlasWidth / pw;
            f.kv = atlasHeight / ph;
        }
    }
    return f;
}

// Picture coordinates of every atlas vertex.
void PicturePositions(const AtlasPlan& plan, const PictureFrame& f, std::vector<double>& picU,
                      std::vector<double>& picV) {
    picU.resize(plan.x.size());
    picV.resize(plan.x.size());
    for (size_t v = 0; v < plan.x.size(); ++v) {
        picU[v] = (plan.x[v] - f.x0) * f.su + f.gu;
        picV[v] = (plan.y[v] - f.y0) * f.sv + f.gv;
    }
}

// The triangles whose corners all lie in a chart, with their raster,
// picture and world corners. False when there is none.
bool CollectUvTriangles(const AtlasView& a, const PictureFrame& f, const std::vector<double>& picU,
                        const std::vector<double>& picV, UvMesh& out) {
    out.triangles.reserve(a.nt);
    for (size_t t = 0; t < a.nt; ++t) {
        const uint32_t* ids = &a.mesh.indices[3 * t];
        if (a.mesh.vertices[ids[0]].atlasIndex < 0 || a.mesh.vertices[ids[1]].atlasIndex < 0 ||
            a.mesh.vertices[ids[2]].atlasIndex < 0)
            continue;
        UvTriangle tri;
        for (int k = 0; k < 3; ++k) {
            const size_t v = ids[k];
            tri.rasterU[k] = f.ku * a.U(v) / a.atlas.width;
            tri.rasterV[k] = f.kv * a.V(v) / a.atlas.height;
            tri.pictureU[k] = picU[v];
            tri.pictureV[k] = picV[v];
            tri.x[k] = float(a.P(v, 0));
            tri.y[k] = float(a.P(v, 1));
            tri.z[k] = float(a.P(v, 2));
        }
        out.triangles.push_back(tri);
    }
    return !out.triangles.empty();
}

// The face the view draws: every atlas triangle over the input's nodes
// (placement not applied), UV = picture coordinates.
TopoDS_Face DisplayFace(const AtlasView& a, const std::vector<double>& picU,
                        const std::vector<double>& picV) {
    Handle(Poly_Triangulation) display =
        new Poly_Triangulation(int(a.nv), int(a.nt), Standard_True, Standard_False);
    for (size_t v = 0; v < a.nv; ++v) {
        display->SetNode(int(v) + 1, a.input.nodes[a.mesh.vertices[v].xref]);
        display->SetUVNode(int(v) + 1, gp_Pnt2d(picU[v], picV[v]));
    }
    for (size_t t = 0; t < a.nt; ++t)
        display->SetTriangle(int(t) + 1, Poly_Triangle(int(a.mesh.indices[3 * t]) + 1,
                                                       int(a.mesh.indices[3 * t + 1]) + 1,
                                                       int(a.mesh.indices[3 * t + 2]) + 1));
    TopoDS_Face face;
    BRep_Builder().MakeFace(face, display);
    return face;
}

void RecordAtlasSize(const uvatlas::Atlas& atlas, UvMesh& out) {
    out.chartCount = int32_t(atlas.chartCount);
    out.atlasWidthTexels = int32_t(atlas.width);
    out.atlasHeightTexels = int32_t(atlas.height);
    out.atlasWidth = atlas.width / double(atlas.texelsPerUnit);
    out.atlasHeight = atlas.height / double(atlas.texelsPerUnit);
}

}  // namespace

bool BuildUvMeshFromAtlas(const AtlasInput& input, const uvatlas::Atlas& atlas,
                          const TextureMappingParams& params, UvMesh& out) {
    out = UvMesh{};
    if (!AtlasUsable(input, atlas)) return false;
    const AtlasView view(input, atlas);
    const std::vector<ChartFit> fit = FitCharts(view);
    AtlasPlan plan;
    if (!LayOutPlan(view, fit, plan)) return false;
    const PictureFrame frame = FramePicture(view, plan, params, out);
    std::vector<double> picU, picV;
    PicturePositions(plan, frame, picU, picV);
    if (!CollectUvTriangles(view, frame, picU, picV, out)) return false;
    out.shape = DisplayFace(view, picU, picV);
    RecordAtlasSize(atlas, out);
    return true;
}

}  // namespace texmap

bool GenerateUvAtlas(const TopoDS_Shape& shape, const gp_Trsf& placement,
                     const TextureMappingParams& params, UvMesh& out) {
    out = UvMesh{};
    try {
        texmap::AtlasInput input;
        if (!texmap::GatherAtlasInput(shape, placement, input)) return false;
        uvatlas::Atlas atlas;
        uvatlas::MeshDecl decl;
        decl.positions = input.world.data();
        decl.vertexCount = uint32_t(input.world.size() / 3);
        decl.positionStride = 12;
        decl.indices = input.indices.data();
        decl.indexCount = uint32_t(input.indices.size());
        if (input.world.size() / 3 > UINT32_MAX || input.indices.size() > UINT32_MAX ||
            atlas.AddMesh(decl) != uvatlas::AddMeshResult::Success)
            return false;
        uvatlas::ChartOptions charts;
        charts.normalDeviationWeight = 0.5f;
        charts.normalSeamWeight = 4.0f;
        charts.maxCost = 16.0f;
        uvatlas::PackOptions pack;
        pack.padding = 2;
        pack.texelsPerUnit = 0.0f;
        pack.bilinear = true;
        if (!atlas.ComputeCharts(charts) || !atlas.PackCharts(pack)) return false;
        return texmap::BuildUvMeshFromAtlas(input, atlas, params, out);
    } catch (const Standard_Failure&) {
        out = UvMesh{};
        return false;
    } catch (const std::exception&) {
        out = UvMesh{};
        return false;
    }
}

bool RasterizeUvAtlas(DepthGrid& grid, const UvMesh& atlas, TextureMappingParams& params) {
    if (atlas.triangles.empty()) return false;
    int W = 0, H = 0;
    std::vector<uint8_t> picture;
    if (!LoadTextureGrey(params, W, H, picture) || W < 2 || H < 2) return false;
    try {
        texmap::UvRasterFrame frame;
        if (!texmap::SizeAtlasRaster(atlas.triangles, W, H, frame)) return false;
        if (!texmap::PrepareLayers(grid, frame.columns, frame.rows, true)) return false;
        grid.uvConflictCells = grid.filledCells = 0;
        params.imageWidthPx = W;
        params.imageHeightPx = H;
        grid.cylinderWrap = false;
        grid.mapped = false;
        grid.reserved0 = grid.reserved1 = 0;
        texmap::SetUvFootprint(grid, atlas.triangles);
        texmap::PaintAtlasTriangles(grid, atlas.triangles, frame,
                                    texmap::GreyPicture{picture, W, H});
        grid.filledCells = texmap::CountFilledCells(grid);
        grid.mapped = true;
        return true;
    } catch (const std::exception&) {
        return false;
    }
}
