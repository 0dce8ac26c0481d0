#pragma once
// A small UV atlas: one triangle mesh in (float positions, 32-bit indices),
// charts out, each chart a flat projection of connected triangles packed
// into one texel rectangle. Charts grow over shared edges while the triangles
// stay close to the chart's mean normal, are projected onto the plane of
// that normal (so lengths in the plane are kept exactly, scaled by the
// texel density) and are split where projected triangles would overlap.
// Packing places the charts' padded boxes without rotation on shelves.
//
// Same input and options give the same atlas. No OCCT, no threads.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace uvatlas {

struct MeshDecl {
    const float* positions = nullptr;  // x, y, z of each vertex, model units
    uint32_t vertexCount = 0;
    uint32_t positionStride = 12;       // bytes from one vertex to the next
    const uint32_t* indices = nullptr;  // three per triangle
    uint32_t indexCount = 0;
};

enum class AddMeshResult {
    Success,
    Error,              // no positions or indices, or a mesh was already added
    IndexOutOfRange,    // an index is not below vertexCount
    InvalidIndexCount,  // not a multiple of 3
    InvalidPosition,    // a coordinate is not finite
    TooLarge,           // more than kMaxTriangles triangles
};

inline constexpr uint32_t kMaxTriangles = uint32_t(1) << 25;

struct ChartOptions {
    float normalDeviationWeight = 2.0f;  // cost per unit of (1 - cos) to the chart's mean normal
    float normalSeamWeight = 4.0f;       // cost of a crease to the chart's triangles across an edge
    float maxCost = 2.0f;                // a triangle joins a chart only up to this cost
};

struct PackOptions {
    uint32_t padding = 0;        // texels kept free around each chart
    float texelsPerUnit = 0.0f;  // 0: chosen for an atlas of about 1024 x 1024 texels
    bool bilinear = true;        // one more texel of padding for filtered sampling
};

struct Vertex {
    int32_t atlasIndex = -1;     // 0 for a vertex in a chart, -1 for one of a degenerate triangle
    int32_t chartIndex = -1;     // -1 with atlasIndex -1
    float uv[2] = {0.0f, 0.0f};  // texels, inside [0, width] x [0, height]
    uint32_t xref = 0;           // the input vertex it copies
};

struct Mesh {
    std::vector<Vertex> vertices;   // one per input vertex and chart it lies in
    std::vector<uint32_t> indices;  // the input triangles in input order, into `vertices`
};

class Atlas {
public:
    AddMeshResult AddMesh(const MeshDecl& mesh);
    // Builds the charts of the added mesh. False without a mesh.
    bool ComputeCharts(const ChartOptions& options);
    // Places the charts and fills `meshes`, `width`, `height` and
    // `texelsPerUnit`. False without charts or when the atlas would exceed
    // kMaxAtlasSide texels a side.
    bool PackCharts(const PackOptions& options);

    static constexpr uint32_t kMaxAtlasSide = uint32_t(1) << 20;

    uint32_t width = 0;   // texels
    uint32_t height = 0;  // texels
    uint32_t atlasCount = 0;
    uint32_t chartCount = 0;
    float texelsPerUnit = 0.0f;
    std::vector<Mesh> meshes;  // one after PackCharts

    // A chart: its triangles and the plane they are projected onto.
    struct Chart {
        std::vector<uint32_t> faces;  // input triangle numbers
        double tangent[3] = {1, 0, 0};
        double bitangent[3] = {0, 1, 0};
    };

    // The charts of the last ComputeCharts, in chartIndex order.
    const std::vector<Chart>& Charts() const { return charts_; }

private:
    bool hasMesh_ = false;
    std::vector<double> positions_;  // 3 per vertex
    std::vector<uint32_t> indices_;
    std::vector<Chart> charts_;
    std::vector<int32_t> faceChart_;  // chart of each triangle, -1 for degenerate ones
};

}  // namespace uvatlas
