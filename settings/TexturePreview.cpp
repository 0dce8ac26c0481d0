/*
 * Turns a part's triangulation into flat coordinate lists and paints from them the masks that
 * shade the texture preview. BuildTriangleLists runs first; its lists go to BuildModeMask, which
 * picks the planar or the UV painter by the effective mode. Both painters differ only in how they
 * map a vertex to mask pixels, and share one triangle filler built on RasterPath.
 * BuildAppliedGridMask is a separate path that samples an existing depth grid instead of
 * triangles. Nothing is kept between calls, and a default TexMask is the common answer when a mask
 * cannot be derived from the inputs.
 */
#include "settings/TexturePreview.h"

#include "document/TexturePicture.h"

#include <BRep_Tool.hxx>
#include <Poly_Triangulation.hxx>
#include <TopExp_Explorer.hxx>
#include <TopLoc_Location.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Face.hxx>

#include <algorithm>
#include <cmath>
#include <functional>

#include "document/DepthGrid.h"
#include "document/SceneNode.h"

namespace settings {

// A null node or null shape gives empty lists with allHaveUv false. The two lists run in parallel:
// triangle t starts at index 6 * t in both, which the painters depend on. Vertices keep the order
// stored in the triangulation whatever the face orientation, which does no harm because the masks
// are filled even-odd.
TexTriangles BuildTriangleLists(const SceneNode* node) {
    TexTriangles out;
    if (!node || node->shape.IsNull()) return out;
    const bool placed = node->transform.Form() != gp_Identity;
    bool all = true;
    size_t count = 0;
    for (TopExp_Explorer ex(node->shape, TopAbs_FACE); ex.More(); ex.Next()) {
        TopLoc_Location loc;
        const Handle(Poly_Triangulation) tri =
            BRep_Tool::Triangulation(TopoDS::Face(ex.Current()), loc);
        // A face without a triangulation adds nothing and leaves allHaveUv as it was.
        if (tri.IsNull()) continue;
        gp_Trsf t = loc.IsIdentity() ? gp_Trsf() : loc.Transformation();
        // The face location is applied to the point first and the node placement second; swapping
        // the factors would misplace faces that have their own location.
        if (placed) t = node->transform * t;
        const bool uv = tri->HasUVNodes();
        for (int i = 1; i <= tri->NbTriangles(); ++i) {
            int n[3];
            tri->Triangle(i).Get(n[0], n[1], n[2]);
            float xs[3], ys[3];
            for (int k = 0; k < 3; ++k) {
                const gp_Pnt p = tri->Node(n[k]).Transformed(t);
                xs[k] = static_cast<float>(p.X());
                ys[k] = static_cast<float>(p.Y());
            }
            out.xy.insert(out.xy.end(), {xs[0], xs[1], xs[2], ys[0], ys[1], ys[2]});
            if (uv) {
                const gp_Pnt2d a = tri->UVNode(n[0]), b = tri->UVNode(n[1]), c = tri->UVNode(n[2]);
                out.uv.insert(out.uv.end(), {float(a.X()), float(b.X()), float(c.X()), float(a.Y()),
                                             float(b.Y()), float(c.Y())});
            } else {
                // Zeros keep uv as long as xy, so indices still match. A single triangle of this
                // kind clears allHaveUv for the whole part and so rules out the UV mask.
                out.uv.insert(out.uv.end(), 6, 0.0f);
                all = false;
            }
            ++count;
        }
    }
    // Without the count test a shape with no triangles would claim to have UV throughout.
    out.allHaveUv = all && count > 0;
    return out;
}

// Scanline fill: for each pixel row it collects where the edges cross the line through the row's
// centres, sorts the crossings by x and fills the spans that the rule calls inside. Polygons are
// closed implicitly, the last point joining the first. A non-positive size returns an empty
// vector, otherwise the result has w * h bytes.
std::vector<uint8_t> RasterPath(const std::vector<std::vector<double>>& polygons, int32_t w,
                                int32_t h, FillRule rule) {
    std::vector<uint8_t> cover;
    if (w <= 0 || h <= 0) return cover;
    cover.assign(static_cast<size_t>(w) * static_cast<size_t>(h), 0);
    // A crossing's direction is 1 where the edge runs towards larger y and -1 where it runs back;
    // only the non-zero rule uses it.
    struct Cross {
        double x;
        int dir;
    };
    std::vector<Cross> xs;
    for (int32_t row = 0; row < h; ++row) {
        const double y = row + 0.5;
        xs.clear();
        for (const auto& poly : polygons) {
            const size_t n = poly.size() / 2;
            for (size_t i = 0; i < n; ++i) {
                const double x0 = poly[2 * i], y0 = poly[2 * i + 1];
                const double x1 = poly[2 * ((i + 1) % n)], y1 = poly[2 * ((i + 1) % n) + 1];
                // An edge with a non-finite end is dropped. Horizontal edges fail the test below
                // as well, so its division by y1 - y0 never sees zero.
                if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) ||
                    !std::isfinite(y1))
                    continue;
                // Half-open in y so that a shared vertex is counted once.
                if ((y0 <= y && y1 > y) || (y1 <= y && y0 > y))
                    xs.push_back({x0 + (y - y0) / (y1 - y0) * (x1 - x0), y1 > y0 ? 1 : -1});
            }
        }
        if (xs.empty()) continue;
        std::sort(xs.begin(), xs.end(), [](const Cross& a, const Cross& b) { return a.x < b.x; });
        int wind = 0;
        uint8_t* line = cover.data() + static_cast<size_t>(row) * static_cast<size_t>(w);
        for (size_t i = 0; i + 1 < xs.size(); ++i) {
            // Even-odd counts crossings and is inside after an odd number; non-zero sums
            // directions. Two nested squares drawn the same way reach 2 in the middle, which is a
            // hole for even-odd and filled for non-zero.
            wind += rule == FillRule::EvenOdd ? 1 : xs[i].dir;
            const bool inside = rule == FillRule::EvenOdd ? (wind & 1) != 0 : wind != 0;
            if (!inside) continue;
            // Pixels whose centre lies in [xs[i], xs[i+1]).
            const double a = std::ceil(xs[i].x - 0.5), b = std::ceil(xs[i + 1].x - 0.5);
            // Clamping comes before the cast because converting a double beyond the int32_t range
            // is undefined. A span from 0.6 to 3.2 gives 1 and 3, so pixels 1 and 2 are set, whose
            // centres are 1.5 and 2.5.
            const int32_t from = static_cast<int32_t>(std::clamp(a, 0.0, double(w)));
            const int32_t to = static_cast<int32_t>(std::clamp(b, 0.0, double(w)));
            if (to > from) std::fill(line + from, line + to, uint8_t{1});
        }
    }
    return cover;
}

namespace {

// Each triangle is filled on its own, so overlapping or opposite triangles
// never cancel: the mask is their union.
TexMask MaskFromTriangles(int32_t pw, int32_t ph, const std::vector<float>& a,
                          const std::function<void(float, float, double&, double&)>& map) {
    TexMask m;
    TexMaskSize(pw, ph, m.width, m.height);
    // Every pixel starts as outside and triangles only ever clear pixels to 0, so their order does
    // not matter.
    m.argb.assign(static_cast<size_t>(m.width) * static_cast<size_t>(m.height), kMaskOutside);
    std::vector<std::vector<double>> one(1, std::vector<double>(6));
    for (size_t t = 0; t + 6 <= a.size(); t += 6) {
        double minX = 1e300, maxX = -1e300, minY = 1e300, maxY = -1e300;
        for (int k = 0; k < 3; ++k) {
            double x, y;
            map(a[t + k], a[t + 3 + k], x, y);
            one[0][2 * k] = x;
            one[0][2 * k + 1] = y;
            minX = std::min(minX, x);
            maxX = std::max(maxX, x);
            minY = std::min(minY, y);
            maxY = std::max(maxY, y);
        }
        // With NaN in every vertex the bounds keep their start values and the triangle is rejected
        // here. With one bad vertex only a single edge survives in RasterPath, which makes no
        // span.
        if (!(maxX >= 0 && maxY >= 0 && minX <= m.width && minY <= m.height)) continue;
        // Rasterise in the triangle's own box only.
        const int32_t x0 = static_cast<int32_t>(std::max(0.0, std::floor(minX)));
        const int32_t y0 = static_cast<int32_t>(std::max(0.0, std::floor(minY)));
        // The end is exclusive and has one spare column, cut off at the mask's edge.
        const int32_t x1 = static_cast<int32_t>(std::min<double>(m.width, std::ceil(maxX) + 1));
        const int32_t y1 = static_cast<int32_t>(std::min<double>(m.height, std::ceil(maxY) + 1));
        if (x1 <= x0 || y1 <= y0) continue;
        for (int k = 0; k < 3; ++k) {
            // The shift is by whole pixels, so pixel centres in the box coincide with those of the
            // mask.
            one[0][2 * k] -= x0;
            one[0][2 * k + 1] -= y0;
        }
        const std::vector<uint8_t> c = RasterPath(one, x1 - x0, y1 - y0, FillRule::EvenOdd);
        for (int32_t y = y0; y < y1; ++y)
            for (int32_t x = x0; x < x1; ++x)
                if (c[static_cast<size_t>(y - y0) * (x1 - x0) + (x - x0)])
                    m.argb[static_cast<size_t>(y) * m.width + x] = 0;
    }
    return m;
}

}  // namespace

TexMask BuildPlanarMask(const TextureDlgModel& m, const TexTriangles& tris) {
    if (m.pictureWidth <= 0 || m.pictureHeight <= 0 || tris.xy.empty() || !m.boundsValid) return {};
    // L and M are the width and height that the picture covers on the part, in model units.
    // Without a fill size they come from the resolution: 960 pixels at 96 dpi give 960 / (96 /
    // 25.4) = 254 mm.
    double L, M;
    bool nonUniform = false;
    if (auto f = m.FillModelSize()) {
        L = f->width;
        M = f->height;
        nonUniform = f->nonUniform;
    } else {
        const double d = std::max(1.0, static_cast<double>(ReadFieldFloat(m.dpi, 96.0f)));
        L = m.pictureWidth / (d / 25.4);
        M = m.pictureHeight / (d / 25.4);
    }
    if (L < 1e-6 || M < 1e-6) return {};
    // Offsets count only for a uniform size; a non-uniform fill stays centred on the part's
    // bounds.
    const double ox = nonUniform ? 0.0 : ReadFieldFloat(m.offsetX, 0.0f);
    const double oy = nonUniform ? 0.0 : ReadFieldFloat(m.offsetY, 0.0f);
    const double cx = (m.xMin + m.xMax) / 2 + ox, cy = (m.yMin + m.yMax) / 2 + oy;
    int32_t ow, oh;
    // The same call with the same arguments sizes the mask in MaskFromTriangles, so the mapping
    // below fits its pixels.
    TexMaskSize(m.pictureWidth, m.pictureHeight, ow, oh);
    return MaskFromTriangles(m.pictureWidth, m.pictureHeight, tris.xy,
                             [&](float x, float y, double& px, double& py) {
                                 // With L = 254, x = cx - 127 lands on 0 and x = cx + 127 on ow -
                                 // 1. The y term is reversed because model y grows upwards while
                                 // mask rows run downwards.
                                 px = ((x - cx) / L + 0.5) * (ow - 1);
                                 py = (0.5 - (y - cy) / M) * (oh - 1);
                             });
}

TexMask BuildUvMask(const TextureDlgModel& m, const TexTriangles& tris) {
    if (m.pictureWidth <= 0 || m.pictureHeight <= 0 || !tris.allHaveUv || tris.uv.empty() ||
        tris.uv.size() != tris.xy.size())
        return {};
    int32_t ow, oh;
    TexMaskSize(m.pictureWidth, m.pictureHeight, ow, oh);
    return MaskFromTriangles(m.pictureWidth, m.pictureHeight, tris.uv,
                             [&](float u, float v, double& px, double& py) {
                                 // UV 0 to 1 spans the mask. Unlike the planar mapping v is not
                                 // flipped, so v = 0 is the top row, and coordinates beyond that
                                 // range are cut off, not wrapped.
                                 px = u * (ow - 1.0);
                                 py = v * (oh - 1.0);
                             });
}

TexMask BuildAppliedGridMask(const TextureDlgModel& m, const DepthGrid& g) {
    if (m.pictureWidth <= 0 || m.pictureHeight <= 0 || g.width <= 0 || g.height <= 0) return {};
    const size_t cells = static_cast<size_t>(g.width) * static_cast<size_t>(g.height);
    if (g.grey.size() != cells || g.heights.size() != cells) return {};
    if (g.width != m.pictureWidth || g.height != m.pictureHeight) return {};
    const double field = std::max(1.0, static_cast<double>(ReadFieldFloat(m.dpi, 96.0f)));
    const double stored = std::max(1.0, static_cast<double>(m.params.dpi));
    // The tolerance is a thousandth of the stored value: against 96 a field of 96.05 still
    // matches, 96.2 does not.
    if (std::fabs(field - stored) > stored * 0.001) return {};
    if (m.EffectiveMode() != m.params.mappingSource) return {};
    // At most the preview picture's size: a large grid is sampled at the
    // centre of each mask pixel's block of cells (the mask only shades the
    // preview).
    TexMask mask;
    int32_t mw = g.width, mh = g.height;
    const int32_t longest = std::max(mw, mh);
    if (longest > kShownPictureMaxSide) {
        // The longer side becomes the limit and the other shrinks in proportion, but not below 1.
        // The product is formed in 64 bits so that it cannot overflow.
        mw = std::max<int32_t>(1, int32_t(int64_t(mw) * kShownPictureMaxSide / longest));
        mh = std::max<int32_t>(1, int32_t(int64_t(mh) * kShownPictureMaxSide / longest));
    }
    TexMaskSize(mw, mh, mask.width, mask.height);
    mask.argb.resize(static_cast<size_t>(mask.width) * static_cast<size_t>(mask.height));
    bool any = false;
    for (int32_t y = 0; y < mask.height; ++y) {
        // For 10 grid rows and 5 mask rows, y = 0 reads row 1 and y = 4 reads row 9. The result
        // stays below g.height, and with equal sizes it is y itself.
        const size_t row = static_cast<size_t>((2 * int64_t(y) + 1) * g.height / (2 * mask.height));
        for (int32_t x = 0; x < mask.width; ++x) {
            const size_t col =
                static_cast<size_t>((2 * int64_t(x) + 1) * g.width / (2 * mask.width));
            const float z = g.heights[row * static_cast<size_t>(g.width) + col];
            const bool empty = z == EmptyHeight || z < -1e30f;
            mask.argb[static_cast<size_t>(y) * mask.width + x] = empty ? kMaskOutside : 0u;
            any = any || !empty;
        }
    }
    // When every sampled cell is empty, no mask is returned instead of one that shades the whole
    // picture.
    if (!any) return {};
    return mask;
}

// Mode 1 falls back to the planar mask when any triangle lacks UV. Modes 3 and 4 get the planar
// mask only for a node whose faces are all planar; any other case yields an empty mask.
TexMask BuildModeMask(const TextureDlgModel& m, const TexTriangles& tris) {
    const int32_t e = m.EffectiveMode();
    if (e == 1 && tris.allHaveUv) return BuildUvMask(m, tris);
    if (e == 1 || e == 2) return BuildPlanarMask(m, tris);
    if ((e == 3 || e == 4) && m.hasNode && !m.hasNonPlanarFace) return BuildPlanarMask(m, tris);
    return {};
}

}  // namespace settings
