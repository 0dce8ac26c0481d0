// Packing: charts in, one atlas out. Each chart's projected box, at the
// texel density, plus its padding, is placed on shelves (tallest first, no
// rotation); the output mesh gives every chart its own copy of the vertices
// it uses, with UVs in texels.
#include <algorithm>
#include <cmath>
#include <numeric>
#include <unordered_map>

#include "document/atlas/UvAtlas.h"

namespace uvatlas {
namespace {

constexpr double kTargetSide = 1024.0;  // texels, for an estimated density

struct ChartBox {
    double minU = 1e300, minV = 1e300, maxU = -1e300, maxV = -1e300;  // model units in the plane
};

struct Placement {
    std::vector<uint64_t> x, y;  // texels, lower corner of each padded box
    uint64_t width = 0, height = 0;
};

// Shelf packing of the padded boxes; false when a side grows past the limit.
bool PackBoxes(const std::vector<ChartBox>& boxes, double tpu, uint32_t pad, Placement& out) {
    const size_t n = boxes.size();
    std::vector<uint64_t> bw(n), bh(n);
    double total = 0;
    uint64_t widest = 0;
    for (size_t i = 0; i < n; ++i) {
        const double w = std::ceil((boxes[i].maxU - boxes[i].minU) * tpu);
        const double h = std::ceil((boxes[i].maxV - boxes[i].minV) * tpu);
        if (!(w < Atlas::kMaxAtlasSide) || !(h < Atlas::kMaxAtlasSide)) return false;
        bw[i] = std::max<uint64_t>(1, uint64_t(w)) + 2 * uint64_t(pad);
        bh[i] = std::max<uint64_t>(1, uint64_t(h)) + 2 * uint64_t(pad);
        total += double(bw[i]) * double(bh[i]);
        widest = std::max(widest, bw[i]);
    }
    std::vector<uint32_t> order(n);
    std::iota(order.begin(), order.end(), 0u);
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
        if (bh[a] != bh[b]) return bh[a] > bh[b];
        if (bw[a] != bw[b]) return bw[a] > bw[b];
        return a < b;
    });
    // A little wider than the square root: shelves leave gaps.
    const uint64_t shelfWidth = std::max(widest, uint64_t(std::ceil(std::sqrt(total) * 1.05)));
    out.x.assign(n, 0);
    out.y.assign(n, 0);
    uint64_t x = 0, y = 0, shelfHeight = 0;
    out.width = out.height = 0;
    for (uint32_t i : order) {
        if (x > 0 && x + bw[i] > shelfWidth) {
            y += shelfHeight;
            x = 0;
            shelfHeight = 0;
        }
        out.x[i] = x;
        out.y[i] = y;
        x += bw[i];
        shelfHeight = std::max(shelfHeight, bh[i]);
        out.width = std::max(out.width, x);
        out.height = std::max(out.height, y + shelfHeight);
        if (out.width > Atlas::kMaxAtlasSide || out.height > Atlas::kMaxAtlasSide) return false;
    }
    return true;
}

}  // namespace

bool Atlas::PackCharts(const PackOptions& options) {
    meshes.clear();
    width = height = atlasCount = 0;
    texelsPerUnit = 0.0f;
    if (!hasMesh_ || charts_.empty()) return false;

    auto project = [&](const Chart& c, uint32_t v, double& u, double& w) {
        const double* p = &positions_[3 * size_t(v)];
        u = p[0] * c.tangent[0] + p[1] * c.tangent[1] + p[2] * c.tangent[2];
        w = p[0] * c.bitangent[0] + p[1] * c.bitangent[1] + p[2] * c.bitangent[2];
    };
    std::vector<ChartBox> boxes(charts_.size());
    double area = 0;
    for (size_t i = 0; i < charts_.size(); ++i) {
        ChartBox& b = boxes[i];
        for (uint32_t f : charts_[i].faces) {
            for (int k = 0; k < 3; ++k) {
                double u, v;
                project(charts_[i], indices_[3 * size_t(f) + k], u, v);
                b.minU = std::min(b.minU, u);
                b.maxU = std::max(b.maxU, u);
                b.minV = std::min(b.minV, v);
                b.maxV = std::max(b.maxV, v);
            }
        }
        area += (b.maxU - b.minU) * (b.maxV - b.minV);
    }

    const uint32_t pad = options.padding + (options.bilinear ? 1u : 0u);
    double tpu = options.texelsPerUnit;
    Placement placed;
    if (tpu > 0) {
        if (!std::isfinite(tpu) || !PackBoxes(boxes, tpu, pad, placed)) return false;
    } else {
        // Start from the charts' own area, then correct for padding and the
        // shelves' gaps a few times.
        tpu = area > 0 ? kTargetSide / std::sqrt(area) : 1.0;
        bool ok = false;
        for (int round = 0; round < 8; ++round) {
            if (!std::isfinite(tpu) || !(tpu > 0)) return false;
            ok = PackBoxes(boxes, tpu, pad, placed);
            const double side =
                ok ? double(std::max(placed.width, placed.height)) : 4 * kTargetSide;
            if ((ok && std::fabs(side - kTargetSide) <= 0.02 * kTargetSide) || round == 7) break;
            tpu *= std::clamp(kTargetSide / side, 0.1, 10.0);
        }
        // The placement must be the one made at the final density.
        if (!ok) return false;
    }

    Mesh mesh;
    mesh.indices.resize(indices_.size());
    std::unordered_map<uint64_t, uint32_t> copies;
    copies.reserve(indices_.size());
    for (size_t f = 0; f < indices_.size() / 3; ++f) {
        const int32_t chart = faceChart_[f];
        for (int k = 0; k < 3; ++k) {
            const uint32_t v = indices_[3 * f + k];
            const uint64_t key = (uint64_t(uint32_t(chart + 1)) << 32) | v;
            const auto [it, fresh] = copies.emplace(key, uint32_t(mesh.vertices.size()));
            if (fresh) {
                Vertex out;
                out.xref = v;
                if (chart >= 0) {
                    const ChartBox& b = boxes[size_t(chart)];
                    double u, w;
                    project(charts_[size_t(chart)], v, u, w);
                    out.atlasIndex = 0;
                    out.chartIndex = chart;
                    out.uv[0] = float((u - b.minU) * tpu + double(placed.x[size_t(chart)] + pad));
                    out.uv[1] = float((w - b.minV) * tpu + double(placed.y[size_t(chart)] + pad));
                }
                mesh.vertices.push_back(out);
            }
            mesh.indices[3 * f + k] = it->second;
        }
    }
    meshes.push_back(std::move(mesh));
    width = uint32_t(placed.width);
    height = uint32_t(placed.height);
    atlasCount = 1;
    texelsPerUnit = float(tpu);
    return true;
}

}  // namespace uvatlas
