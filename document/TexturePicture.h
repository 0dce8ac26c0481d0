#pragma once
// The texture picture as the mappings read it: a BGR buffer, top row first,
// rows padded to a multiple of 4 bytes, alpha composited over white (a
// transparent pixel is the deepest grey). Pictures come from the platform's
// one loader, so the dialogs, the views and the mappings see the same pixels.
#include <cstddef>
#include <cstdint>
#include <string>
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

// Longest side of a picture as the windows show it (the 3D view's texture,
// the texture dialog's preview): a larger picture is shown averaged down by
// a whole factor, while the depth grid keeps every pixel. A window needs no
// more, and a full 2^26-pixel picture would cost hundreds of megabytes a
// copy.
inline constexpr int kShownPictureMaxSide = 1024;

// A picture as a window shows it.
struct ShownTexturePicture {
    int width = 0, height = 0;                // pixels of `rgb`
    int pictureWidth = 0, pictureHeight = 0;  // pixels of the picture itself
    double dpiX = 0.0;                        // from its header, 96 when it states none
    std::vector<uint8_t> rgb;                 // RGB, transparent parts on white, top row first
};

// Loads the picture at `path` for a window: averaged down by the smallest
// whole factor that brings its longest side within `maxSide` (each shown
// pixel the rounded mean of its block, a partial block at the right and
// bottom edges averaging the pixels it has). Never holds more than the
// decoder's own copy beside the result. False (out emptied) when it cannot
// be loaded or a watch cancelled it.
bool LoadShownTexturePicture(const std::wstring& path, int maxSide, ShownTexturePicture& out);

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
