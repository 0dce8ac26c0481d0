#include "platform/Picture.h"

#include <cstring>
#include <fstream>

#include <tiffio.h>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_NO_PSD
#define STBI_NO_HDR
#define STBI_NO_PIC
#define STBI_NO_PNM
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

namespace plat {
namespace {

constexpr double kInchPerMetre = 0.0254;

uint32_t Be32(const unsigned char* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
uint16_t Be16(const unsigned char* p) {
    return uint16_t((p[0] << 8) | p[1]);
}
int32_t Le32(const unsigned char* p) {
    return int32_t(uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) |
                   (uint32_t(p[3]) << 24));
}

enum class Kind { Unknown, Png, Jpeg, Bmp, Tiff, Gif, Other };

Kind Sniff(const std::string& head) {
    auto starts = [&](const char* magic, size_t n) {
        return head.size() >= n && std::memcmp(head.data(), magic, n) == 0;
    };
    if (starts("\x89PNG\r\n\x1a\n", 8)) return Kind::Png;
    if (starts("\xFF\xD8", 2)) return Kind::Jpeg;
    if (starts("BM", 2)) return Kind::Bmp;
    if (starts("II*\0", 4) || starts("MM\0*", 4)) return Kind::Tiff;
    if (starts("GIF8", 4)) return Kind::Gif;
    return Kind::Other;
}

bool ReadAll(const std::filesystem::path& file, std::string& out) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

void PngDpi(const std::string& d, double& x, double& y) {
    const auto* p = reinterpret_cast<const unsigned char*>(d.data());
    size_t pos = 8;
    while (pos + 12 <= d.size()) {
        const uint32_t len = Be32(p + pos);
        const char* type = d.data() + pos + 4;
        if (uint64_t(pos) + 12 + len > d.size()) return;
        if (std::memcmp(type, "pHYs", 4) == 0 && len >= 9) {
            const uint32_t px = Be32(p + pos + 8), py = Be32(p + pos + 12);
            if (p[pos + 16] == 1 && px > 0 && py > 0) {  // unit: metre
                x = px * kInchPerMetre;
                y = py * kInchPerMetre;
            }
            return;
        }
        if (std::memcmp(type, "IDAT", 4) == 0 || std::memcmp(type, "IEND", 4) == 0) return;
        pos += 12 + size_t(len);
    }
}

void JpegDpi(const std::string& d, double& x, double& y) {
    const auto* p = reinterpret_cast<const unsigned char*>(d.data());
    size_t pos = 2;
    while (pos + 4 <= d.size() && p[pos] == 0xFF) {
        const unsigned char marker = p[pos + 1];
        const uint16_t len = Be16(p + pos + 2);
        if (marker == 0xDA || marker == 0xD9 || len < 2) return;  // scan data: no more headers
        if (marker == 0xE0 && len >= 16 && pos + 4 + 14 <= d.size() &&
            std::memcmp(p + pos + 4, "JFIF\0", 5) == 0) {
            const unsigned char units = p[pos + 11];
            const uint16_t dx = Be16(p + pos + 12), dy = Be16(p + pos + 14);
            if (dx > 0 && dy > 0) {
                if (units == 1) {
                    x = dx;
                    y = dy;
                } else if (units == 2) {  // dots per centimetre
                    x = dx * 2.54;
                    y = dy * 2.54;
                }
            }
            return;
        }
        pos += 2 + size_t(len);
    }
}

// The packaged stb_image trusts the symbol counts of a JPEG Huffman table
// (DHT) and writes past its 256-entry tables when they add up to more, so a
// damaged or hostile file would corrupt memory. Such a file is refused before
// it reaches the decoder. Every marker segment is checked, also those between
// the scans of a progressive file; bytes past the end read as zero, as they do
// in the decoder.
bool JpegHuffmanTablesFit(const std::string& d) {
    const auto* p = reinterpret_cast<const unsigned char*>(d.data());
    const size_t n = d.size();
    auto at = [&](size_t i) -> unsigned { return i < n ? p[i] : 0u; };
    size_t pos = 0;
    while (pos + 1 < n) {
        // Entropy-coded data and fill bytes lie between segments.
        if (p[pos] != 0xFF || p[pos + 1] == 0xFF) {
            ++pos;
            continue;
        }
        const unsigned marker = p[pos + 1];
        if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
            pos += 2;  // stuffed byte, TEM, RSTn, SOI: no length
            continue;
        }
        if (marker == 0xD9) return true;  // EOI
        const size_t len = (at(pos + 2) << 8) | at(pos + 3);
        if (marker == 0xC4) {
            const size_t end = pos + 2 + len;
            size_t table = pos + 4;
            while (table < end) {
                size_t symbols = 0;
                for (size_t i = 1; i <= 16; ++i) symbols += at(table + i);
                if (symbols > 256) return false;
                table += 17 + symbols;
            }
        }
        pos += 2 + std::max<size_t>(len, 2);
    }
    return true;
}

// The decoder takes anything that starts with 0xFF (fill bytes before SOI
// included) for a JPEG file.
bool SafeForDecoder(const std::string& d) {
    return d.empty() || static_cast<unsigned char>(d[0]) != 0xFF || JpegHuffmanTablesFit(d);
}

void BmpDpi(const std::string& d, double& x, double& y) {
    if (d.size() < 46) return;
    const auto* p = reinterpret_cast<const unsigned char*>(d.data());
    const int32_t headerSize = Le32(p + 14);
    if (headerSize < 40) return;  // the old core header has no resolution
    const int32_t px = Le32(p + 38), py = Le32(p + 42);
    if (px > 0 && py > 0) {
        x = px * kInchPerMetre;
        y = py * kInchPerMetre;
    }
}

void SilenceTiff() {
    static bool once = [] {
        TIFFSetWarningHandler(nullptr);
        TIFFSetErrorHandler(nullptr);
        return true;
    }();
    (void)once;
}

bool TiffDpi(const std::filesystem::path& file, double& x, double& y) {
    SilenceTiff();
    TIFF* t = TIFFOpen(file.c_str(), "r");
    if (!t) return false;
    float rx = 0, ry = 0;
    uint16_t unit = RESUNIT_INCH;
    const bool hasX = TIFFGetField(t, TIFFTAG_XRESOLUTION, &rx) == 1;
    const bool hasY = TIFFGetField(t, TIFFTAG_YRESOLUTION, &ry) == 1;
    TIFFGetFieldDefaulted(t, TIFFTAG_RESOLUTIONUNIT, &unit);
    TIFFClose(t);
    if (hasX && rx > 0 && unit != RESUNIT_NONE) {
        const double f = unit == RESUNIT_CENTIMETER ? 2.54 : 1.0;
        x = rx * f;
        y = (hasY && ry > 0 ? ry : rx) * f;
    }
    return true;
}

bool LoadTiff(const std::filesystem::path& file, Picture& out, std::string* error) {
    SilenceTiff();
    TIFF* t = TIFFOpen(file.c_str(), "r");
    if (!t) {
        if (error) *error = "cannot open TIFF file";
        return false;
    }
    uint32_t w = 0, h = 0;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
    if (w == 0 || h == 0 || uint64_t(w) * h > (uint64_t(1) << 28)) {
        TIFFClose(t);
        if (error) *error = "unsupported TIFF size";
        return false;
    }
    std::vector<uint32_t> raster(size_t(w) * h);
    const int ok = TIFFReadRGBAImageOriented(t, w, h, raster.data(), ORIENTATION_TOPLEFT, 0);
    TIFFClose(t);
    if (!ok) {
        if (error) *error = "cannot decode TIFF file";
        return false;
    }
    out.width = int(w);
    out.height = int(h);
    out.channels = 4;
    out.pixels.resize(raster.size() * 4);
    for (size_t i = 0; i < raster.size(); ++i) {
        out.pixels[4 * i + 0] = uint8_t(TIFFGetR(raster[i]));
        out.pixels[4 * i + 1] = uint8_t(TIFFGetG(raster[i]));
        out.pixels[4 * i + 2] = uint8_t(TIFFGetB(raster[i]));
        out.pixels[4 * i + 3] = uint8_t(TIFFGetA(raster[i]));
    }
    return true;
}

// Converts between channel layouts (1 grey, 2 grey+alpha, 3 RGB, 4 RGBA).
void Convert(Picture& p, int channels) {
    if (channels == 0 || channels == p.channels) return;
    std::vector<uint8_t> dst(size_t(p.width) * p.height * channels);
    const size_t n = size_t(p.width) * p.height;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t* s = &p.pixels[i * p.channels];
        uint8_t r, g, b, a = 255;
        if (p.channels <= 2) {
            r = g = b = s[0];
            if (p.channels == 2) a = s[1];
        } else {
            r = s[0];
            g = s[1];
            b = s[2];
            if (p.channels == 4) a = s[3];
        }
        uint8_t* o = &dst[i * channels];
        if (channels <= 2) {
            o[0] = uint8_t((r * 77 + g * 150 + b * 29 + 128) >> 8);
            if (channels == 2) o[1] = a;
        } else {
            o[0] = r;
            o[1] = g;
            o[2] = b;
            if (channels == 4) o[3] = a;
        }
    }
    p.pixels.swap(dst);
    p.channels = channels;
}

}  // namespace

double Picture::Grey(int x, int y) const {
    const uint8_t* s = &pixels[(size_t(y) * width + x) * channels];
    if (channels <= 2) return s[0];
    return 0.299 * s[0] + 0.587 * s[1] + 0.114 * s[2];
}

bool ReadPictureDpi(const std::filesystem::path& file, double& dpiX, double& dpiY) {
    dpiX = dpiY = kDefaultPictureDpi;
    std::string data;
    if (!ReadAll(file, data) || data.empty()) return false;
    switch (Sniff(data)) {
        case Kind::Png:
            PngDpi(data, dpiX, dpiY);
            return true;
        case Kind::Jpeg:
            JpegDpi(data, dpiX, dpiY);
            return true;
        case Kind::Bmp:
            BmpDpi(data, dpiX, dpiY);
            return true;
        case Kind::Tiff:
            return TiffDpi(file, dpiX, dpiY);
        case Kind::Gif:
            return true;
        default: {
            // TGA has no magic number: accept what stb_image can parse.
            int w, h, c;
            return SafeForDecoder(data) &&
                   stbi_info_from_memory(reinterpret_cast<const stbi_uc*>(data.data()),
                                         int(data.size()), &w, &h, &c) != 0;
        }
    }
}

bool ReadPictureSize(const std::filesystem::path& file, size_t& width, size_t& height) {
    width = height = 0;
    std::string data;
    if (!ReadAll(file, data) || data.empty()) return false;
    if (Sniff(data) == Kind::Tiff) {
        SilenceTiff();
        TIFF* t = TIFFOpen(file.c_str(), "r");
        if (!t) return false;
        uint32_t w = 0, h = 0;
        TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
        TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
        TIFFClose(t);
        if (w == 0 || h == 0) return false;
        width = w;
        height = h;
        return true;
    }
    int w = 0, h = 0, c = 0;
    if (!SafeForDecoder(data) ||
        stbi_info_from_memory(reinterpret_cast<const stbi_uc*>(data.data()), int(data.size()), &w,
                              &h, &c) == 0 ||
        w <= 0 || h <= 0)
        return false;
    width = size_t(w);
    height = size_t(h);
    return true;
}

bool LoadPicture(const std::filesystem::path& file, Picture& out, int channels,
                 std::string* error) {
    out = Picture{};
    if (channels < 0 || channels > 4) {
        if (error) *error = "invalid channel count";
        return false;
    }
    std::string data;
    if (!ReadAll(file, data) || data.empty()) {
        if (error) *error = "cannot read file";
        return false;
    }
    const Kind kind = Sniff(data);
    if (kind == Kind::Tiff) {
        if (!LoadTiff(file, out, error)) return false;
    } else {
        if (!SafeForDecoder(data)) {
            if (error) *error = "Corrupt JPEG";
            return false;
        }
        int w = 0, h = 0, c = 0;
        stbi_uc* px = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(data.data()),
                                            int(data.size()), &w, &h, &c, 0);
        if (!px) {
            if (error) *error = stbi_failure_reason() ? stbi_failure_reason() : "cannot decode";
            return false;
        }
        out.width = w;
        out.height = h;
        out.channels = c;
        out.pixels.assign(px, px + size_t(w) * h * c);
        stbi_image_free(px);
    }
    Convert(out, channels);
    ReadPictureDpi(file, out.dpiX, out.dpiY);
    return true;
}

}  // namespace plat
