// Shared helpers of the texture mapping stages.
#include "document/TextureMappingDetail.h"

#include <omp.h>

#include <exception>

namespace texmap {

int WorkerCount(int requested) {
    if (requested > 0) return requested;
    return std::max(1, omp_get_max_threads());
}

namespace {

// Builds the layers in locals first and moves them in by swapping, which does not allocate, so a
// failed allocation leaves the grid as it was. A null filled asks for a fresh grey layer.
bool Prepare(DepthGrid& grid, int w, int h, bool positions, std::vector<uint8_t>* filled) {
    if (w <= 0 || h <= 0) return false;
    const size_t n = size_t(w) * size_t(h);
    // A supplied grey layer of another length is refused, because grey and heights are addressed
    // by the same cell index.
    if (n > kMaxGridCells || (filled && filled->size() != n)) return false;
    try {
        std::vector<uint8_t> grey;
        if (!filled) grey.assign(n, 0);
        std::vector<float> heights(n, EmptyHeight);
        std::vector<float> px, py;
        if (positions) {
            px.assign(n, 0.0f);
            py.assign(n, 0.0f);
        }
        // No allocation follows, so the caller's grey is taken only once success is certain.
        if (filled) grey.swap(*filled);
        grid.grey.swap(grey);
        grid.heights.swap(heights);
        grid.posX.swap(px);
        grid.posY.swap(py);
    } catch (const std::exception&) {
        return false;
    }
    grid.width = w;
    grid.height = h;
    return true;
}

}  // namespace

bool PrepareLayers(DepthGrid& grid, int w, int h, bool positions) {
    return Prepare(grid, w, h, positions, nullptr);
}

bool PrepareLayers(DepthGrid& grid, int w, int h, bool positions, std::vector<uint8_t>&& grey) {
    return Prepare(grid, w, h, positions, &grey);
}

}  // namespace texmap
