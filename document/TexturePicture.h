#pragma once
// The texture picture as the mappings read it: a BGR buffer, top row first,
// rows padded to a multiple of 4 bytes, alpha composited over white (a
// transparent pixel is the deepest grey). Pictures come from the platform's
// one loader, so the dialogs, the views and the mappings see the same pixels.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "document/TextureMappingParams.h"

class LoadProgress;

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

// The grey of every pixel (the grey formula of DepthGrid.h over the picture
// laid on white, as LoadTexturePicture and PictureGrey give it) into width x
// height bytes, row-major, without a colour copy of the picture: the rows
// are turned to grey as they are decoded. Failure as LoadTexturePicture's.
bool LoadTextureGrey(const TextureMappingParams& params, int& width, int& height,
                     std::vector<uint8_t>& grey);

// While one lives on a thread, the texture picture loads of that thread
// report their rows to `progress` (as lo..hi percent of its bar) and fail
// once its cancel has been confirmed. The loads run on a worker while the
// window's thread pumps the progress; nothing else changes in them.
class TexturePictureWatch {
public:
    TexturePictureWatch(LoadProgress& progress, int lo, int hi);
    ~TexturePictureWatch();
    TexturePictureWatch(const TexturePictureWatch&) = delete;
    TexturePictureWatch& operator=(const TexturePictureWatch&) = delete;

    // For the loaders: row `y` of `rows` has been handed over. False once the
    // load is to stop (the rest of the rows are skipped).
    static bool RowDone(int y, int rows);
    // True when a watch on this thread has been cancelled.
    static bool Cancelled();

private:
    LoadProgress& progress_;
    int lo_, hi_;
    TexturePictureWatch* outer_;
};

// The picture's size in pixels from its header, without decoding it.
bool ReadTexturePictureSize(const TextureMappingParams& params, int& width, int& height);

// Grey of every pixel (the grey formula of DepthGrid.h) into width x height
// bytes, row-major, rows in parallel.
void PictureGrey(const std::vector<uint8_t>& pixels, int width, int height, int stride,
                 std::vector<uint8_t>& grey);
