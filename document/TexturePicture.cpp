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
    size_t w = 0, h = 0, rowBytes = 0;
    try {
        // The rows come as RGBA one at a time and are appended as BGR into
        // room reserved untouched, so the decoded picture and this buffer
        // are never both whole in memory.
        const bool ok = plat::LoadPictureRows(
            file, 4, 3.0,
            [&](const plat::Picture& header) {
                w = size_t(header.width);
                h = size_t(header.height);
                if (!PictureSizeFits(w, h)) return false;
                rowBytes = BgrStride(w);
                plat::ReservePictureBytes(pixels, rowBytes * h);
                return true;
            },
            [&](int, const uint8_t* rgba) {
                const size_t at = pixels.size();
                pixels.resize(at + rowBytes);
                uint8_t* out = pixels.data() + at;
                for (size_t c = 0; c < w; ++c, rgba += 4) {
                    const unsigned alpha = rgba[3];
                    unsigned red = rgba[0], green = rgba[1], blue = rgba[2];
                    if (alpha != 255) {
                        red = OverWhite(red, alpha);
                        green = OverWhite(green, alpha);
                        blue = OverWhite(blue, alpha);
                    }
                    out[3 * c] = uint8_t(blue);
                    out[3 * c + 1] = uint8_t(green);
                    out[3 * c + 2] = uint8_t(red);
                }
            });
        if (!ok || pixels.size() != rowBytes * h) {
            pixels.clear();
            return false;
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
