// Picture loading for the texture mappings: the platform loader's pixels
// turned into the BGR layout the mappings index, with sizes checked before
// anything large is allocated.
#include "document/TexturePicture.h"

#include <algorithm>
#include <exception>
#include <filesystem>

#include "document/DepthGrid.h"
#include "document/LoadProgress.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/Picture.h"

namespace {

// c over white with coverage a (both 0..255), rounded.
inline uint8_t OverWhite(unsigned c, unsigned a) {
    // Adding 127 rounds to the nearest level: c = 100 with a = 128 gives (12800 + 32385 + 127) /
    // 255 = 177. With a = 0 the result is 255, whatever c holds.
    return uint8_t((c * a + 255u * (255u - a) + 127u) / 255u);
}

bool PictureSizeFits(size_t w, size_t h) {
    // Each side is bounded before the two are multiplied, so an absurd claimed side is refused
    // without relying on the product.
    return w > 0 && h > 0 && w <= kMaxGridCells && h <= kMaxGridCells && w * h <= kMaxGridCells;
}

// RGBA over white into BGR, as the mappings index the picture.
void RgbaRowToBgr(const uint8_t* rgba, size_t w, uint8_t* out) {
    for (size_t c = 0; c < w; ++c, rgba += 4) {
        const unsigned alpha = rgba[3];
        unsigned red = rgba[0], green = rgba[1], blue = rgba[2];
        // Opaque pixels skip the blend, which would return their channels unchanged.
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

// The header check both loaders make before anything large is allocated:
// a small file may claim a huge picture.
bool PictureFileFits(const TextureMappingParams& params, std::filesystem::path& file) {
    if (params.texturePath.empty() || TexturePictureWatch::Cancelled()) return false;
    file = plat::ToPath(params.texturePath);
    if (!plat::IsRegularFile(file)) return false;
    size_t w = 0, h = 0;
    return plat::ReadPictureSize(file, w, h) && PictureSizeFits(w, h);
}

// The innermost watch living on this thread, or null. Being per thread, it has no effect on loads
// that run on other threads.
thread_local TexturePictureWatch* tWatch = nullptr;

}  // namespace

// Remembers the watch that was active before, so watches can nest. They must end in reverse order
// on the thread that made them, because the destructor puts the remembered one back.
TexturePictureWatch::TexturePictureWatch(LoadProgress& progress, int lo, int hi)
    : progress_(progress), lo_(lo), hi_(hi), outer_(tWatch) {
    tWatch = this;
}

TexturePictureWatch::~TexturePictureWatch() {
    tWatch = outer_;
}

// Consults the innermost watch only; without one, loads run unreported to the end. Cancellation is
// tested on every row, while the bar moves only on whole steps.
bool TexturePictureWatch::RowDone(int y, int rows) {
    TexturePictureWatch* w = tWatch;
    if (!w) return true;
    if (w->progress_.Cancelled()) return false;
    // A step of the bar at most every 1/64 of the picture: the bar's state
    // is shared with the window's thread.
    const int step = std::max(1, rows / 64);
    // With 1000 rows the step is 15, so row index 749 on a 10..50 bar reports 10 + 40 * 750 / 1000
    // = 40. The last report there comes at row 990, giving 49: hi is reached only when rows is a
    // multiple of the step. The 64-bit product keeps large row counts from overflowing.
    if (rows > 0 && (y + 1) % step == 0)
        w->progress_.SetProgress(w->lo_ + int(int64_t(w->hi_ - w->lo_) * (y + 1) / rows));
    return true;
}

bool TexturePictureWatch::Cancelled() {
    return tWatch && tWatch->progress_.Cancelled();
}

namespace {}  // namespace

// Applies the same size limit as the loaders but ignores any watch, so a cancelled load does not
// make the size unreadable. Both sizes stay 0 on failure.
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
    std::filesystem::path file;
    if (!PictureFileFits(params, file)) return false;
    size_t w = 0, h = 0, rowBytes = 0;
    bool going = true;
    try {
        // The rows come as RGBA one at a time and are appended as BGR into
        // room reserved untouched, so the decoded picture and this buffer
        // are never both whole in memory.
        const bool ok = plat::LoadPictureRows(
            file, 4, 3.0,
            [&](const plat::Picture& header) {
                w = size_t(header.width);
                h = size_t(header.height);
                // The size is checked again because the buffer is sized from this header, not from
                // the one read earlier.
                if (!PictureSizeFits(w, h)) return false;
                rowBytes = BgrStride(w);
                plat::ReservePictureBytes(pixels, rowBytes * h);
                return true;
            },
            [&](int y, const uint8_t* rgba) {
                // The row callback returns nothing, so it cannot stop the decoder itself; once
                // going is false, the remaining rows are skipped without asking the watch again.
                if (!going || !(going = TexturePictureWatch::RowDone(y, int(h)))) return;
                const size_t at = pixels.size();
                // Growing by a whole stride zeroes the padding bytes: a row 5 pixels wide has 15
                // bytes of colour and 1 of padding.
                pixels.resize(at + rowBytes);
                RgbaRowToBgr(rgba, w, pixels.data() + at);
            });
        // The length test also catches a decoder that handed over fewer rows than the header
        // promised.
        if (!ok || !going || pixels.size() != rowBytes * h) {
            pixels.clear();
            return false;
        }
        width = int(w);
        height = int(h);
        stride = int(rowBytes);
        return true;
    } catch (const std::exception&) {
        // Assigning a new vector gives the storage back, whereas clear() above keeps it for the
        // next load.
        pixels = std::vector<uint8_t>();
        width = height = stride = 0;
        return false;
    }
}

bool LoadTextureGrey(const TextureMappingParams& params, int& width, int& height,
                     std::vector<uint8_t>& grey) {
    width = height = 0;
    grey.clear();
    std::filesystem::path file;
    if (!PictureFileFits(params, file)) return false;
    size_t w = 0, h = 0;
    bool going = true;
    std::vector<uint8_t> bgr;
    try {
        // One byte a pixel is kept: the loader may then take a picture whose
        // colour copy would not have fitted its memory.
        const bool ok = plat::LoadPictureRows(
            file, 4, 1.0,
            [&](const plat::Picture& header) {
                w = size_t(header.width);
                h = size_t(header.height);
                if (!PictureSizeFits(w, h)) return false;
                // One unpadded row, reused for each decoded row, so the colour held here never
                // exceeds 3 * w bytes.
                bgr.resize(3 * w);
                plat::ReservePictureBytes(grey, w * h);
                return true;
            },
            [&](int y, const uint8_t* rgba) {
                if (!going || !(going = TexturePictureWatch::RowDone(y, int(h)))) return;
                RgbaRowToBgr(rgba, w, bgr.data());
                const size_t at = grey.size();
                grey.resize(at + w);
                uint8_t* out = grey.data() + at;
                for (size_t c = 0; c < w; ++c)
                    out[c] = GreyOfBgr(bgr[3 * c], bgr[3 * c + 1], bgr[3 * c + 2]);
            });
        if (!ok || !going || grey.size() != w * h) {
            grey = std::vector<uint8_t>();
            return false;
        }
        width = int(w);
        height = int(h);
        return true;
    } catch (const std::exception&) {
        grey = std::vector<uint8_t>();
        width = height = 0;
        return false;
    }
}

bool LoadShownTexturePicture(const std::wstring& path, int maxSide, ShownTexturePicture& out) {
    out = ShownTexturePicture{};
    if (path.empty() || maxSide < 1 || TexturePictureWatch::Cancelled()) return false;
    const std::filesystem::path file = plat::ToPath(path);
    if (!plat::IsRegularFile(file)) return false;
    size_t w = 0, h = 0;
    if (!plat::ReadPictureSize(file, w, h) || w == 0 || h == 0) return false;
    const size_t side = size_t(maxSide);
    // Rounds the factor up so the longest side fits: 3000 x 2000 with maxSide 1024 gives f = 3 and
    // a result of 1000 x 667. A picture already within maxSide gets f = 1 and keeps its size.
    const size_t f = (std::max(w, h) + side - 1) / side;
    const size_t outW = (w + f - 1) / f, outH = (h + f - 1) / f;
    int ch = 0;
    bool going = true;
    try {
        std::vector<uint32_t> sums;  // one band of f rows, three channels a column
        ShownTexturePicture shown;
        // The picture in its own layout: widened to four channels first, a
        // large grey picture would cost four times its pixels.
        const bool ok = plat::LoadPictureRows(
            file, 0, 3.0 / double(f * f),
            [&](const plat::Picture& header) {
                ch = header.channels;
                // The factor and output size came from the earlier header read, so a different
                // size here would make the row callback index outside sums and rgb.
                if (size_t(header.width) != w || size_t(header.height) != h || ch < 1 || ch > 4)
                    return false;
                shown.dpiX = header.dpiX;
                shown.rgb.assign(3 * outW * outH, 0);
                sums.assign(3 * outW, 0);
                return true;
            },
            [&](int y, const uint8_t* src) {
                if (!going || !(going = TexturePictureWatch::RowDone(y, int(h)))) return;
                // Two channels mean grey with alpha and four mean colour with alpha; alpha is the
                // last one. Grey pictures feed their single level to all three sums.
                const bool colour = ch >= 3, alpha = ch == 2 || ch == 4;
                for (size_t x = 0; x < w; ++x, src += ch) {
                    const unsigned a = alpha ? src[ch - 1] : 255u;
                    // Pixels are laid on white before they are summed, so the hidden colour of
                    // transparent pixels does not tint the mean.
                    uint32_t* sum = &sums[3 * (x / f)];
                    for (int c = 0; c < 3; ++c)
                        sum[c] += ((colour ? src[c] : src[0]) * a + 255 * (255 - a) + 127) / 255;
                }
                // A band is written out after f rows, or at the last row when the height is not a
                // multiple of f.
                if ((size_t(y) + 1) % f != 0 && size_t(y) + 1 != h) return;
                // For height 2000 and f = 3, the last row index 1999 gives 1999 % 3 + 1 = 2 rows,
                // written to output row 666.
                const size_t rows = size_t(y) % f + 1;
                uint8_t* row = shown.rgb.data() + 3 * outW * (size_t(y) / f);
                for (size_t x = 0; x < outW; ++x) {
                    // The pixels actually summed, so partial blocks at the right and bottom are
                    // not darkened by missing ones: a full-width block in that two-row band
                    // divides by 6. Adding n / 2 below rounds the mean.
                    const uint32_t n = uint32_t(std::min(f, w - x * f) * rows);
                    for (int c = 0; c < 3; ++c)
                        row[3 * x + c] = uint8_t((sums[3 * x + c] + n / 2) / n);
                }
                // The next band starts from zero, as the sums are shared by all bands.
                std::fill(sums.begin(), sums.end(), 0u);
            });
        if (!ok || !going) return false;
        shown.width = int(outW);
        shown.height = int(outH);
        shown.pictureWidth = int(w);
        shown.pictureHeight = int(h);
        // The result is built aside and moved in last, so each failure leaves out empty as reset
        // at the start.
        out = std::move(shown);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Expects pixels to hold stride * height bytes. The output is sized before the parallel loop, and
// each row writes only its own range, so the threads need no locking.
void PictureGrey(const std::vector<uint8_t>& pixels, int width, int height, int stride,
                 std::vector<uint8_t>& grey) {
    grey.assign(size_t(width) * size_t(height), 0);
    const uint8_t* base = pixels.data();
#pragma omp parallel for schedule(static)
    for (int r = 0; r < height; ++r) {
        // Source rows advance by stride to step over the padding, while output rows are packed at
        // width.
        const uint8_t* row = base + size_t(r) * size_t(stride);
        uint8_t* out = grey.data() + size_t(r) * size_t(width);
        for (int c = 0; c < width; ++c)
            out[c] = GreyOfBgr(row[3 * c], row[3 * c + 1], row[3 * c + 2]);
    }
}
