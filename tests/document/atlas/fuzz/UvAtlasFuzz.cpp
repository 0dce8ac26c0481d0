// Meshes come from imported files: any triangle soup the bytes describe
// gives an atlas whose UVs lie inside it and whose vertices point back at
// the input, or a refusal.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "document/atlas/UvAtlas.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Layout: vertex count (1 byte), then 3 x int16 per vertex (1/64 mm
    // steps), then one byte per index.
    if (size < 1) return 0;
    const uint32_t vertices = data[0];
    size_t pos = 1;
    std::vector<float> p;
    for (uint32_t v = 0; v < vertices * 3 && pos + 2 <= size; ++v, pos += 2) {
        int16_t q;
        std::memcpy(&q, data + pos, 2);
        p.push_back(float(q) / 64.0f);
    }
    std::vector<uint32_t> idx;
    for (; pos < size; ++pos) idx.push_back(data[pos]);
    idx.resize(idx.size() / 3 * 3);
    const uint32_t count = uint32_t(p.size() / 3);

    uvatlas::Atlas atlas;
    uvatlas::MeshDecl decl;
    decl.positions = p.data();
    decl.vertexCount = count;
    decl.indices = idx.data();
    decl.indexCount = uint32_t(idx.size());
    if (atlas.AddMesh(decl) != uvatlas::AddMeshResult::Success) return 0;
    uvatlas::ChartOptions charts;
    charts.normalDeviationWeight = 0.5f;
    charts.maxCost = 16.0f;
    if (!atlas.ComputeCharts(charts)) __builtin_trap();
    uvatlas::PackOptions pack;
    pack.padding = 2;
    if (!atlas.PackCharts(pack)) return 0;
    if (atlas.meshes.size() != 1 || atlas.meshes[0].indices.size() != idx.size()) __builtin_trap();
    const uvatlas::Mesh& m = atlas.meshes[0];
    for (size_t i = 0; i < idx.size(); ++i)
        if (m.indices[i] >= m.vertices.size() || m.vertices[m.indices[i]].xref != idx[i])
            __builtin_trap();
    for (const uvatlas::Vertex& v : m.vertices) {
        if (v.atlasIndex < 0) continue;
        if (!(v.uv[0] >= 0 && v.uv[0] <= float(atlas.width) && v.uv[1] >= 0 &&
              v.uv[1] <= float(atlas.height)))
            __builtin_trap();
        if (v.chartIndex < 0 || uint32_t(v.chartIndex) >= atlas.chartCount) __builtin_trap();
    }
    return 0;
}
