// Planar projection and native-UV raster over triangulations. The planar
// rasterisers run in parallel: each thread keeps its own height (and grey)
// buffer while they fit the memory bound, merged by maximum in a fixed
// order; above it the threads share the grid's layers through an atomic
// maximum. Either way the grid is the same for any thread count.
#include "document/TriangulationMapping.h"

#include <BRepTools.hxx>
#include <BRep_Tool.hxx>
#include <Standard_Failure.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS.hxx>
#include <gp_Pnt.hxx>
#include <gp_Vec.hxx>

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>

#include "document/TextureMappingDetail.h"
#include "document/TexturePicture.h"
#include "document/UvTriangleRaster.h"

namespace {

using texmap::CellMapping;

struct PlanarTriangle {
    double p[3][3];  // corners, world mm
};

// Per-thread layers, or none when the threads share the grid's.
struct PrivateLayers {
    std::vector<std::vector<float>> heights;
    std::vector<std::vector<uint8_t>> grey;
    bool Used() const { return !heights.empty(); }
};

// Allocates the private layers when they fit the bound (false only when
// the memory cannot be had).
bool MakePrivateLayers(int threads, size_t cells, bool withGrey, size_t boundBytes,
                       PrivateLayers& out) {
    if (threads <= 1) return true;
    const size_t perCell = sizeof(float) + (withGrey ? 1 : 0);
    const size_t t = size_t(threads);
    if (cells > boundBytes / perCell / t) return true;  // over the bound: shared layers
    try {
        out.heights.assign(t, std::vector<float>(cells, EmptyHeight));
        if (withGrey) out.grey.assign(t, std::vector<uint8_t>(cells, 0));
    } catch (const std::exception&) {
        out = PrivateLayers{};
        return false;
    }
    return true;
}

// Largest non-empty height per cell across the private layers into the grid
// (keeping the grid's value where it is higher), and the largest grey.
void MergePrivateLayers(DepthGrid& grid, const PrivateLayers& layers, bool keepGrid) {
    const int64_t n = int64_t(grid.CellCount());
    const size_t t = layers.heights.size();
#pragma omp parallel for schedule(static)
    for (int64_t i = 0; i < n; ++i) {
        float best = keepGrid ? grid.heights[size_t(i)] : EmptyHeight;
        for (size_t k = 0; k < t; ++k) best = std::max(best, layers.heights[k][size_t(i)]);
        grid.heights[size_t(i)] = best;
        if (!layers.grey.empty()) {
            uint8_t g = 0;
            for (size_t k = 0; k < layers.grey.size(); ++k)
                g = std::max(g, layers.grey[k][size_t(i)]);
            grid.grey[size_t(i)] = g;
        }
    }
}

// Bilinear luma (double precision) of the picture at (px, py), pixels.
uint8_t BilinearGrey(const std::vector<uint8_t>& pix, int w, int h, int stride, double px,
                     double py) {
    const int k = int(py), m = int(px);
    const double fy = py - k, fx = px - m;
    auto luma = [&](int row, int col) {
        row = std::clamp(row, 0, h - 1);
        col = std::clamp(col, 0, w - 1);
        const uint8_t* p = pix.data() + size_t(row) * size_t(stride) + 3 * size_t(col);
        return 0.299 * p[2] + 0.587 * p[1] + 0.114 * p[0];
    };
    const double v = (1 - fy) * (1 - fx) * luma(k, m) + (1 - fy) * fx * luma(k, m + 1) +
                     fy * (1 - fx) * luma(k + 1, m) + fy * fx * luma(k + 1, m + 1);
    return v > 255.0 ? uint8_t(255) : uint8_t(int(v + 0.5));
}

// The picture of the planar path: its grey alone, or the colour picture
// when the grey is sampled through UV nodes.
struct PlanarPicture {
    int W = 0, H = 0, stride = 0;  // pixels; bytes per colour row
    std::vector<uint8_t> pix;      // colour (3 bytes a pixel, BGR), through UV nodes only
    std::vector<uint8_t> grey;     // W x H levels otherwise
};

bool LoadPlanarPicture(TextureMappingParams& params, bool useUv, PlanarPicture& pic) {
    return useUv ? LoadTexturePicture(params, pic.W, pic.H, pic.stride, pic.pix)
                 : LoadTextureGrey(params, pic.W, pic.H, pic.grey);
}

// The face's UV range the UV nodes are read against.
struct UvRange {
    double umin = 0, vmin = 0, du = 1, dv = 1;
};

UvRange FaceUvRange(const TopoDS_Face& face) {
    UvRange r;
    double umax = 1, vmax = 1;
    BRepTools::UVBounds(face, r.umin, umax, r.vmin, vmax);
    r.du = umax - r.umin;
    r.dv = vmax - r.vmin;
    // A face without surface may report no bounds: its UV nodes then stand
    // for themselves.
    if (!std::isfinite(r.du) || !std::isfinite(r.dv) || std::fabs(r.du) > 1e50 ||
        std::fabs(r.dv) > 1e50) {
        r.umin = r.vmin = 0;
        r.du = r.dv = 1;
    }
    if (!(r.du > 1e-12)) r.du = 1;
    if (!(r.dv > 1e-12)) r.dv = 1;
    return r;
}

// The triangulation's nodes in world coordinates (index 1..n) and their XY box.
struct WorldNodes {
    std::vector<gp_Pnt> world;
    double minX = 1e300, minY = 1e300, maxX = -1e300, maxY = -1e300;
    int count = 0;
};

WorldNodes PlaceNodes(const Poly_Triangulation& tri, const gp_Trsf& trsf) {
    WorldNodes n;
    const bool moved = !texmap::IsIdentity(trsf);
    n.count = tri.NbNodes();
    n.world.resize(size_t(n.count) + 1);
    for (int i = 1; i <= n.count; ++i) {
        gp_Pnt p = tri.Node(i);
        if (moved) p.Transform(trsf);
        n.world[size_t(i)] = p;
        n.minX = std::min(n.minX, p.X());
        n.maxX = std::max(n.maxX, p.X());
        n.minY = std::min(n.minY, p.Y());
        n.maxY = std::max(n.maxY, p.Y());
    }
    return n;
}

// The grid's size in cells and mm from the picture at its DPI, with the
// fresh layers swapped in.
void SizeGridToPicture(DepthGrid& grid, DepthGrid& fresh, int W, int H,
                       TextureMappingParams& params) {
    const double p = texmap::EffectiveDpi(params.dpi, 0.001) / 25.4;  // pixels per mm
    grid.width = W;
    grid.height = H;
    grid.sizeX = W / p < 1e-6 ? 1.0 : W / p;
    grid.sizeY = H / p < 1e-6 ? 1.0 : H / p;
    params.imageWidthPx = W;
    params.imageHeightPx = H;
    grid.grey.swap(fresh.grey);
    grid.heights.swap(fresh.heights);
    grid.posX.clear();
    grid.posY.clear();
}

// Centres the grid on the nodes' footprint (plus the offset) and records the
// footprint; with scaleAnchor 1 (and not through UV nodes) the picture is
// stretched over the footprint (fitMode 1) or made to cover it at its own
// aspect. Without nodes the grid stays at the origin.
void PlaceGridOverFootprint(DepthGrid& grid, const WorldNodes& nodes,
                            const TextureMappingParams& params, bool useUv, int W, int H) {
    if (nodes.count < 1) {
        grid.centreX = grid.centreY = 0;
        return;
    }
    const double cx = 0.5 * (nodes.minX + nodes.maxX), cy = 0.5 * (nodes.minY + nodes.maxY);
    double dx = nodes.maxX - nodes.minX, dy = nodes.maxY - nodes.minY;
    grid.centreX = params.offsetXmm + cx;
    grid.centreY = params.offsetYmm + cy;
    grid.hasFootprint = true;
    grid.footprintSizeX = dx;
    grid.footprintSizeY = dy;
    grid.footprintCentreX = cx;
    grid.footprintCentreY = cy;
    if (params.scaleAnchor != 1 || useUv) return;
    dx = std::max(dx, 1e-6);
    dy = std::max(dy, 1e-6);
    if (params.fitMode == 1) {
        grid.sizeX = dx;
        grid.sizeY = dy;
        grid.centreX = cx;
        grid.centreY = cy;
    } else {
        double k = (W < 1 || H < 1) ? 1.0 : double(W) / double(H);
        if (!(k > 1e-12)) k = 1.0;
        grid.sizeX = std::max(k * dy, dx);
        grid.sizeY = grid.sizeX / k;
    }
}

// What every worker of the planar raster reads, and where it writes.
struct PlanarRaster {
    const CellMapping& map;
    const Poly_Triangulation& tri;
    const WorldNodes& nodes;
    const PlanarPicture& pic;
    const UvRange& uv;
    bool useUv = false;
    int threads = 1;
    DepthGrid& grid;
    PrivateLayers& priv;
};

// Rasterises triangle t (1-based) if it is valid and faces up: the heights,
// and through UV nodes the grey sampled from the picture. Worker `me`
// writes its own private layers, or the shared grid through an atomic
// maximum.
void CoverPlanarTriangle(const PlanarRaster& job, int t, int me) {
    int n1, n2, n3;
    job.tri.Triangle(t).Get(n1, n2, n3);
    const int nodes = job.nodes.count;
    if (n1 < 1 || n2 < 1 || n3 < 1 || n1 > nodes || n2 > nodes || n3 > nodes) return;
    const gp_Pnt& a = job.nodes.world[size_t(n1)];
    const gp_Pnt& b = job.nodes.world[size_t(n2)];
    const gp_Pnt& c = job.nodes.world[size_t(n3)];
    const gp_Vec normal = gp_Vec(a, b).Crossed(gp_Vec(a, c));
    if (normal.Magnitude() <= 1e-9 || !(normal.Z() > 0)) return;  // upward only
    const double pts[3][3] = {{a.X(), a.Y(), a.Z()}, {b.X(), b.Y(), b.Z()}, {c.X(), c.Y(), c.Z()}};
    const int W = job.pic.W, H = job.pic.H;
    double cu[3] = {0, 0, 0}, cv[3] = {0, 0, 0};
    if (job.useUv) {
        const int ids[3] = {n1, n2, n3};
        for (int k = 0; k < 3; ++k) {
            const gp_Pnt2d uv = job.tri.UVNode(ids[k]);
            cu[k] = (uv.X() - job.uv.umin) / job.uv.du * W;
            cv[k] = (uv.Y() - job.uv.vmin) / job.uv.dv * H;
        }
    }
    const bool shared = !job.priv.Used();
    const bool atomic = shared && job.threads > 1;
    float* heights = shared ? job.grid.heights.data() : job.priv.heights[size_t(me)].data();
    uint8_t* grey = shared || !job.useUv ? job.grid.grey.data() : job.priv.grey[size_t(me)].data();
    texmap::CoverTriangle(
        job.map, pts, [&](size_t cell, double z, double l1, double l2, double l3) {
            const float zf = float(z);
            if (atomic)
                texmap::AtomicMax(heights[cell], zf);
            else if (heights[cell] < zf)
                heights[cell] = zf;
            if (!job.useUv) return;
            const double px = std::clamp(l1 * cu[0] + l2 * cu[1] + l3 * cu[2], 0.0, double(W));
            const double py = std::clamp(l1 * cv[0] + l2 * cv[1] + l3 * cv[2], 0.0, double(H));
            const uint8_t level = BilinearGrey(job.pic.pix, W, H, job.pic.stride, px, py);
            if (atomic)
                texmap::AtomicMax(grey[cell], level);
            else if (grey[cell] < level)
                grey[cell] = level;
        });
}

// Every triangle in parallel, then the private layers merged into the grid.
// False when a triangle failed (no exception leaves the loop).
bool RasterPlanarTriangles(const PlanarRaster& job) {
    const int triangles = job.tri.NbTriangles();
    std::atomic<bool> failed{false};
#pragma omp parallel for schedule(dynamic, 8) num_threads(job.threads)
    for (int t = 1; t <= triangles; ++t) {
        try {
            CoverPlanarTriangle(job, t, omp_get_thread_num());
        } catch (...) {
            failed.store(true);
        }
    }
    if (job.priv.Used()) MergePrivateLayers(job.grid, job.priv, false);
    return !failed.load();
}

// A mesh-UV triangle takes part when its raster corners and world points
// are all numbers.
bool MeshUvTriangleUsable(const UvTriangle& t) {
    for (int k = 0; k < 3; ++k)
        if (!std::isfinite(t.rasterU[k]) || !std::isfinite(t.rasterV[k]) ||
            !std::isfinite(t.x[k]) || !std::isfinite(t.y[k]) || !std::isfinite(t.z[k]))
            return false;
    return true;
}

// Cells without a surface show black.
void ClearGreyOfEmptyCells(DepthGrid& grid) {
    for (size_t i = 0; i < grid.heights.size(); ++i)
        if (grid.heights[i] == EmptyHeight) grid.grey[i] = 0;
}

}  // namespace

bool MapTextureOnTriangulation(DepthGrid& grid, const Handle(Poly_Triangulation) & tri,
                               const TopLoc_Location& faceLocation, const TopoDS_Face& face,
                               const gp_Trsf& placement, TextureMappingParams& params,
                               const RasterWorkers& workers) {
    if (tri.IsNull() || tri->NbTriangles() <= 0 || params.texturePath.empty()) return false;
    grid.mapped = false;
    grid.cylinderWrap = false;
    // The grey alone unless the grey is sampled through UV nodes: then the
    // colour picture is read (bilinear luma in double precision).
    const bool useUv = params.useNativeUV && tri->HasUVNodes() && !face.IsNull();
    PlanarPicture pic;
    if (!LoadPlanarPicture(params, useUv, pic)) return false;
    try {
        const UvRange uv = useUv ? FaceUvRange(face) : UvRange{};
        const WorldNodes nodes = PlaceNodes(*tri, placement * faceLocation.Transformation());
        const int threads = texmap::WorkerCount(workers.threads);
        const size_t cells = size_t(pic.W) * size_t(pic.H);
        PrivateLayers priv;
        DepthGrid fresh;  // the layers, allocated before the grid changes
        const bool prepared =
            useUv ? texmap::PrepareLayers(fresh, pic.W, pic.H, false)
                  : texmap::PrepareLayers(fresh, pic.W, pic.H, false, std::move(pic.grey));
        if (!prepared ||
            !MakePrivateLayers(threads, cells, useUv, workers.privateBufferBytes, priv))
            return false;
        SizeGridToPicture(grid, fresh, pic.W, pic.H, params);
        PlaceGridOverFootprint(grid, nodes, params, useUv, pic.W, pic.H);
        const CellMapping map(grid);
        if (!RasterPlanarTriangles({map, *tri, nodes, pic, uv, useUv, threads, grid, priv}))
            return false;
        params.imageWidthPx = pic.W;
        params.imageHeightPx = pic.H;
        return true;
    } catch (const Standard_Failure&) {
        return false;
    } catch (const std::exception&) {
        return false;
    }
}

bool RasterizeShapeHeights(DepthGrid& grid, const TopoDS_Shape& shape, const TopoDS_Face& skipFace,
                           const gp_Trsf& placement, const RasterWorkers& workers) {
    const size_t cells = grid.CellCount();
    if (cells == 0 || grid.heights.size() < cells || shape.IsNull()) return false;
    try {
        std::vector<PlanarTriangle> list;
        list.reserve(32768);
        const bool moved = !texmap::IsIdentity(placement);
        for (TopExp_Explorer ex(shape, TopAbs_FACE); ex.More(); ex.Next()) {
            const TopoDS_Face& face = TopoDS::Face(ex.Current());
            // Same face and location; the orientation does not matter.
            if (!skipFace.IsNull() && face.IsSame(skipFace)) continue;
            TopLoc_Location loc;
            const Handle(Poly_Triangulation) tri = BRep_Tool::Triangulation(face, loc);
            if (tri.IsNull() || tri->NbTriangles() <= 0) continue;
            gp_Trsf trsf = loc.Transformation();
            if (moved) trsf = placement * trsf;
            const bool transform = !texmap::IsIdentity(trsf);
            const int nodes = tri->NbNodes();
            for (int t = 1; t <= tri->NbTriangles(); ++t) {
                int ids[3];
                tri->Triangle(t).Get(ids[0], ids[1], ids[2]);
                PlanarTriangle pt;
                bool valid = true;
                gp_Pnt p[3];
                for (int k = 0; k < 3 && valid; ++k) {
                    if (ids[k] < 1 || ids[k] > nodes) {
                        valid = false;
                        break;
                    }
                    p[k] = tri->Node(ids[k]);
                    if (transform) p[k].Transform(trsf);
                    pt.p[k][0] = p[k].X();
                    pt.p[k][1] = p[k].Y();
                    pt.p[k][2] = p[k].Z();
                }
                if (!valid) continue;
                if (gp_Vec(p[0], p[1]).Crossed(gp_Vec(p[0], p[2])).Magnitude() < 1e-9) continue;
                list.push_back(pt);
            }
        }
        if (list.empty()) return false;

        const int threads = texmap::WorkerCount(workers.threads);
        PrivateLayers priv;
        if (!MakePrivateLayers(threads, cells, false, workers.privateBufferBytes, priv))
            return false;
        const bool shared = !priv.Used();
        const CellMapping map(grid);
        const int64_t n = int64_t(list.size());
#pragma omp parallel for schedule(dynamic, 32) num_threads(threads)
        for (int64_t i = 0; i < n; ++i) {
            float* heights =
                shared ? grid.heights.data() : priv.heights[size_t(omp_get_thread_num())].data();
            texmap::CoverTriangle(map, list[size_t(i)].p,
                                  [&](size_t cell, double z, double, double, double) {
                                      const float zf = float(z);
                                      if (shared && threads > 1)
                                          texmap::AtomicMax(heights[cell], zf);
                                      else if (heights[cell] < zf)
                                          heights[cell] = zf;
                                  });
        }
        if (priv.Used()) MergePrivateLayers(grid, priv, true);
        return true;
    } catch (const Standard_Failure&) {
        return false;
    } catch (const std::exception&) {
        return false;
    }
}

bool MapTextureByMeshUv(DepthGrid& grid, const TopoDS_Shape& shape, const gp_Trsf& placement,
                        TextureMappingParams& params) {
    if (shape.IsNull()) return false;
    try {
        std::vector<UvTriangle> list;
        list.reserve(65536);
        bool anyFace = false;
        for (TopExp_Explorer ex(shape, TopAbs_FACE); ex.More(); ex.Next()) {
            const TopoDS_Face& face = TopoDS::Face(ex.Current());
            TopLoc_Location loc;
            const Handle(Poly_Triangulation) tri = BRep_Tool::Triangulation(face, loc);
            if (tri.IsNull() || !tri->HasUVNodes()) continue;
            anyFace = true;
            const gp_Trsf trsf = placement * loc.Transformation();
            const int nodes = tri->NbNodes();
            for (int t = 1; t <= tri->NbTriangles(); ++t) {
                int ids[3];
                tri->Triangle(t).Get(ids[0], ids[1], ids[2]);
                UvTriangle u;
                bool valid = true;
                for (int k = 0; k < 3; ++k) {
                    if (ids[k] < 1 || ids[k] > nodes) {
                        valid = false;
                        break;
                    }
                    const gp_Pnt2d uv = tri->UVNode(ids[k]);
                    u.rasterU[k] = u.pictureU[k] = uv.X();
                    u.rasterV[k] = u.pictureV[k] = uv.Y();
                    const gp_Pnt p = tri->Node(ids[k]).Transformed(trsf);
                    u.x[k] = float(p.X());
                    u.y[k] = float(p.Y());
                    u.z[k] = float(p.Z());
                }
                if (valid) list.push_back(u);
            }
        }
        if (!anyFace || list.empty()) return false;
        return RasterizeMeshUvTriangles(grid, list, params);
    } catch (const Standard_Failure&) {
        return false;
    } catch (const std::exception&) {
        return false;
    }
}

bool RasterizeMeshUvTriangles(DepthGrid& grid, const std::vector<UvTriangle>& triangles,
                              TextureMappingParams& params) {
    if (triangles.empty()) return false;
    int W = 0, H = 0;
    std::vector<uint8_t> grey;
    if (!LoadTextureGrey(params, W, H, grey)) return false;
    if (W <= 1 || H <= 1) return false;
    try {
        if (!texmap::PrepareLayers(grid, W, H, true, std::move(grey))) return false;
        grey = std::vector<uint8_t>();
        grid.uvConflictCells = grid.filledCells = 0;
        texmap::SetUvFootprint(grid, triangles);
        grid.reserved0 = grid.reserved1 = 0;
        params.imageWidthPx = W;
        params.imageHeightPx = H;
        grid.cylinderWrap = false;

        // The picture's own raster: UVs outside 0..1 land on its border.
        const texmap::UvRasterFrame frame{double(W - 1), double(H - 1), W, H, true};
        for (const UvTriangle& t : triangles) {
            if (!MeshUvTriangleUsable(t)) continue;
            texmap::RasterUvTriangle(t, frame, [&](size_t cell, double a, double b, double g) {
                texmap::StoreUvSample(grid, cell, t, a, b, g);
            });
        }
        ClearGreyOfEmptyCells(grid);
        grid.filledCells = texmap::CountFilledCells(grid);
        grid.mapped = true;
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

double TriangulationUpwardScore(const Poly_Triangulation& tri, const gp_Trsf* transform,
                                bool reversed) {
    double area = 0.0, up = 0.0;
    for (Standard_Integer i = 1; i <= tri.NbTriangles(); ++i) {
        Standard_Integer n1 = 0, n2 = 0, n3 = 0;
        tri.Triangle(i).Get(n1, n2, n3);
        if (reversed) std::swap(n2, n3);
        gp_Pnt p1 = tri.Node(n1), p2 = tri.Node(n2), p3 = tri.Node(n3);
        if (transform) {
            p1.Transform(*transform);
            p2.Transform(*transform);
            p3.Transform(*transform);
        }
        const gp_Vec n = gp_Vec(p1, p2).Crossed(gp_Vec(p1, p3));
        const double len = n.Magnitude();
        const double a = len / 2.0;
        if (a < 1e-12) continue;
        area += a;
        const double nz = n.Z() / len;
        if (nz > 0) up += nz * a;
    }
    return area > 1e-10 ? up / area : 0.0;
}
