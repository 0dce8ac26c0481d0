#pragma once
// The one picture loader: PNG, JPEG, BMP, TGA and GIF through stb_image, TIFF
// through libtiff. The resolution comes from the file's own header (PNG pHYs,
// JPEG JFIF density, BMP pixels per metre, TIFF resolution tags), 96 DPI when
// the file states none. The texture pipeline, the dialogs and the views all
// load pictures here, so they see the same pixels.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace plat {

constexpr double kDefaultPictureDpi = 96.0;

// A picture format the loader reads, as file dialogs offer it.
struct PictureFormat {
    const wchar_t* name;      // "JPEG"
    const wchar_t* patterns;  // file name patterns, ';' between them: "*.jpg;*.jpeg"
};

// Every format LoadPicture reads, in the order the file filters list them.
// Every picture file filter is built from this list, so a dialog offers
// exactly the files the loader can read.
inline constexpr PictureFormat kPictureFormats[] = {
    {L"PNG", L"*.png"},         {L"JPEG", L"*.jpg;*.jpeg"}, {L"BMP", L"*.bmp"},
    {L"TIFF", L"*.tif;*.tiff"}, {L"TGA", L"*.tga"},         {L"GIF", L"*.gif"},
};

// The patterns of every format, ';' between them: "*.png;*.jpg;...;*.gif".
std::wstring PicturePatterns();

// The open-file filter of a picture (Windows form, "text|patterns|...||"):
// all pictures first, then each format on its own, then all files.
std::wstring PictureFileFilter();

// The largest picture loaded, 2^26 pixels (8192 x 8192 or the same area in
// another shape). A texture is engraved one depth-grid cell per pixel, and
// the grid of such a picture already takes 832 MiB; larger pictures are
// refused from their header.
constexpr uint64_t kMaxPicturePixels = uint64_t(1) << 26;

// The most memory (bytes) one picture load may take: the decoder's own
// working buffers and what the caller keeps. The need is worked out from
// the header before decoding, so a picture refused for it costs nothing.
constexpr uint64_t kMaxPictureLoadBytes = uint64_t(224) << 20;

struct Picture {
    int width = 0;                // pixels
    int height = 0;               // pixels
    int channels = 0;             // 1 grey, 2 grey+alpha, 3 RGB, 4 RGBA
    std::vector<uint8_t> pixels;  // row-major from the top row, `channels` bytes each
    double dpiX = kDefaultPictureDpi;
    double dpiY = kDefaultPictureDpi;

    bool Empty() const { return width <= 0 || height <= 0 || pixels.empty(); }
    // Luminance 0..255 of a pixel (alpha ignored).
    double Grey(int x, int y) const;
};

// Loads the whole picture. `channels` 0 keeps the file's own layout, 1..4
// converts. On failure returns false and says why in `error`.
bool LoadPicture(const std::filesystem::path& file, Picture& out, int channels = 0,
                 std::string* error = nullptr);

// Loads the picture row by row, for callers that keep the pixels in a layout
// of their own: `begin` gets the size, channels and resolution (pixels
// empty) and may refuse; then `row` gets every row from the top, `channels`
// bytes per pixel as LoadPicture gives them. `keptBytesPerPixel` is what the
// caller keeps per pixel; it counts toward kMaxPictureLoadBytes. At most one
// full-size decoded copy lives beside what the caller keeps.
bool LoadPictureRows(const std::filesystem::path& file, int channels, double keptBytesPerPixel,
                     const std::function<bool(const Picture& header)>& begin,
                     const std::function<void(int y, const uint8_t* row)>& row,
                     std::string* error = nullptr);

// Reserves room for `bytes` in `buffer` without touching it, in huge pages
// where the system offers them: a picture buffer is filled row by row, and
// page faults would otherwise cost more than the filling.
void ReservePictureBytes(std::vector<uint8_t>& buffer, size_t bytes);

// RGB bytes of a picture (3 per pixel, rows from the top) with transparent
// pixels laid on white, as a window shows a picture that will be engraved.
// False, `rgb` empty, when the picture is empty, its buffer holds fewer bytes
// than its size and channels declare, the result would pass `maxBytes`, or
// the memory cannot be had. Sizes are worked out in 64-bit.
bool PictureRgbOnWhite(const Picture& pic, std::vector<uint8_t>& rgb,
                       uint64_t maxBytes = 0x7fffffffu);

// Reads only the picture's size in pixels from its header, without decoding
// the pixels. False when the file cannot be read or is not a known picture.
bool ReadPictureSize(const std::filesystem::path& file, size_t& width, size_t& height);

// Reads only the header resolution. False when the file cannot be read or is
// not a known picture; dpi values are 96 when the header gives none.
bool ReadPictureDpi(const std::filesystem::path& file, double& dpiX, double& dpiY);

}  // namespace plat
