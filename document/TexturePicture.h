#pragma once
// The texture picture as the mappings read it: a BGR buffer, top row first,
// rows padded to a multiple of 4 bytes, alpha composited over white (a
// transparent pixel is the deepest grey). Pictures come from the platform's
// one loader, so the dialogs, the views and the mappings see the same pixels.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "document/TextureMappingParams.h"

// Bytes per row of a BGR picture `width` pixels wide: 3 * width rounded up
// to a multiple of 4.
inline size_t BgrStride(size_t width) {
    return (3 * width + 3) & ~size_t(3);
}

// Loads the picture named by params.texturePath. On success: width, height
// (pixels), stride (bytes per row) and stride x height bytes in `pixels`. On
// failure (no path, unreadable, more than kMaxGridCells pixels, or beyond the
// picture loader's limits of size and memory) false with width, height and
// stride 0 and `pixels` empty. `pixels` keeps its storage across calls.
bool LoadTexturePicture(const TextureMappingParams& params, int& width, int& height, int& stride,
                        std::vector<uint8_t>& pixels);

// The picture's size in pixels from its header, without decoding it.
bool ReadTexturePictureSize(const TextureMappingParams& params, int& width, int& height);

// Grey of every pixel (the grey formula of DepthGrid.h) into width x height
// bytes, row-major, rows in parallel.
void PictureGrey(const std::vector<uint8_t>& pixels, int width, int height, int stride,
                 std::vector<uint8_t>& grey);
