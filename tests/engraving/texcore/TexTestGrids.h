#pragma once
// Hand-made depth grids and layers for the texture tests.
#include <cstdint>
#include <vector>

#include "document/DepthGrid.h"
#include "engraving/texcore/TexHatchLines.h"

namespace textest {

// A plain grid of w × h cells over sizeX × sizeY mm, grey 255, height 0.
inline DepthGrid PlainGrid(int32_t w, int32_t h, double sizeX, double sizeY) {
    DepthGrid g;
    g.Resize(w, h);
    g.sizeX = sizeX;
    g.sizeY = sizeY;
    std::fill(g.grey.begin(), g.grey.end(), uint8_t(255));
    std::fill(g.heights.begin(), g.heights.end(), 0.0f);
    return g;
}

// Mask and depth of one layer.
struct Layer {
    std::vector<uint8_t> mask;
    std::vector<float> depth;
    Layer(const DepthGrid& g, uint8_t m = 1, float d = -1.0f)
        : mask(g.CellCount(), m), depth(g.CellCount(), d) {}
    GridLayerView View(const DepthGrid& g) const { return {&g, mask.data(), depth.data()}; }
};

}  // namespace textest
