// Picture loading for the texture mappings: the platform loader's pixels
// turned into the BGR layout the mappings index, with sizes checked before
// anything large is allocated.
#include "document/TexturePicture.h"

#include <exception>

#include "document/DepthGrid.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/Picture.h"

namespace {

// c over white with coverage a (both 0..255), rounded.
inline uint8_t OverWhite(unsigned c, unsigned a) {
    return uint8_t((c * a + 255u * (255u - a) + 127u) / 255u);
}

bool PictureSizeFits(size_t w, size_t h) {
    return w > 0 && h > 0 && w <= kMaxGridCells && h <= kMaxGridCells && w * h <= kMaxGridCells;
}

}  // namespace

bool ReadTexturePictureSize(const TextureMappingParams& params, int& width, int& height) {
    width = height = 0;
    if (params.texturePath.empty() || !plat::IsRegularFile(plat::ToPath(params.texturePath)))
        return false;
    size_t w = 0, h = 0;
    if (!plat::ReadPictureSize(plat::ToPath(params.texturePath), w, h) || !PictureSizeFits(w, h))
        return false;
    width = int(w);
    height = int(h);
    return true;
}

bool LoadTexturePicture(const TextureMappingParams& params, int& width, int& height, int& stride,
                        std::vector<uint8_t>& pixels) {
    width = height = stride = 0;
    pixels.clear();
    if (params.texturePath.empty()) return false;
    const auto file = plat::ToPath(params.texturePath);
    if (!plat::IsRegularFile(file)) return false;
    // The header is checked first: a small file may claim a huge picture.
    size_t headerW = 0, headerH = 0;
    if (!plat::ReadPictureSize(file, headerW, headerH) || !PictureSizeFits(headerW, headerH))
        return false;
    try {
        plat::Picture picture;
        if (!plat::LoadPicture(file, picture, 0) || picture.Empty()) return false;
        const size_t w = size_t(picture.width), h = size_t(picture.height);
        const size_t ch = size_t(picture.channels);
        if (!PictureSizeFits(w, h) || ch < 1 || ch > 4 || picture.pixels.size() < w * h * ch)
            return false;
        const size_t rowBytes = BgrStride(w);
        pixels.assign(rowBytes * h, 0);
        const uint8_t* src = picture.pixels.data();
        for (size_t r = 0; r < h; ++r) {
            uint8_t* out = pixels.data() + r * rowBytes;
            for (size_t c = 0; c < w; ++c, src += ch) {
                unsigned red, green, blue, alpha = 255;
                if (ch <= 2) {
                    red = green = blue = src[0];
                    if (ch == 2) alpha = src[1];
                } else {
                    red = src[0];
                    green = src[1];
                    blue = src[2];
                    if (ch == 4) alpha = src[3];
                }
                if (alpha != 255) {
                    red = OverWhite(red, alpha);
                    green = OverWhite(green, alpha);
                    blue = OverWhite(blue, alpha);
                }
                out[3 * c] = uint8_t(blue);
                out[3 * c + 1] = uint8_t(green);
                out[3 * c + 2] = uint8_t(red);
            }
        }
        width = int(w);
        height = int(h);
        stride = int(rowBytes);
        return true;
    } catch (const std::exception&) {
        pixels.clear();
        pixels.shrink_to_fit();
        width = height = stride = 0;
        return false;
    }
}

void PictureGrey(const std::vector<uint8_t>& pixels, int width, int height, int stride,
                 std::vector<uint8_t>& grey) {
    grey.assign(size_t(width) * size_t(height), 0);
    const uint8_t* base = pixels.data();
#pragma omp parallel for schedule(static)
    for (int r = 0; r < height; ++r) {
        const uint8_t* row = base + size_t(r) * size_t(stride);
        uint8_t* out = grey.data() + size_t(r) * size_t(width);
        for (int c = 0; c < width; ++c)
            out[c] = GreyOfBgr(row[3 * c], row[3 * c + 1], row[3 * c + 2]);
    }
}
