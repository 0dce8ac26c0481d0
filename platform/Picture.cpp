#include "platform/Picture.h"

#include <cstring>
#include <new>
#include <utility>
#include <vector>
#include <fstream>

#include <tiffio.h>
#include <zlib.h>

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
// The largest picture loaded: 2^28 pixels (16,384 x 16,384), 1 GiB as RGBA.
constexpr uint64_t kMaxPicturePixels = uint64_t(1) << 28;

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
// (DHT) and writes past its 256-entry tables when they add up to more, and it
// decodes a scan whose Huffman table no DHT defined with uninitialised tables
// (reading far outside them), so a damaged or hostile file would corrupt or
// leak memory. Such a file is refused before it reaches the decoder. Every
// marker segment is checked, also those between the scans of a progressive
// file; bytes past the end read as zero, as they do in the decoder.
bool JpegHuffmanTablesFit(const std::string& d) {
    const auto* p = reinterpret_cast<const unsigned char*>(d.data());
    const size_t n = d.size();
    auto at = [&](size_t i) -> unsigned { return i < n ? p[i] : 0u; };
    bool defined[2][4] = {};  // [DC, AC][table id]: set by a DHT segment
    bool progressive = false;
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
                const unsigned kind = at(table) >> 4, id = at(table) & 15;
                if (kind <= 1 && id <= 3) defined[kind][id] = true;
                table += 17 + symbols;
            }
        } else if (marker >= 0xC0 && marker <= 0xC2) {
            progressive = marker == 0xC2;
        } else if (marker == 0xDA) {
            // Baseline scans use both tables of each component; a progressive
            // scan uses the DC table in its first DC pass, the AC table in AC
            // passes, and none in DC refinement passes.
            const size_t count = at(pos + 4);
            const size_t spectralStart = at(pos + 5 + 2 * count);
            const unsigned refinement = at(pos + 7 + 2 * count) >> 4;
            const bool usesDc = !progressive || (spectralStart == 0 && refinement == 0);
            const bool usesAc = !progressive || spectralStart != 0;
            for (size_t i = 0; i < count; ++i) {
                const unsigned tables = at(pos + 6 + 2 * i);
                if (usesDc && !defined[0][(tables >> 4) & 3]) return false;
                if (usesAc && !defined[1][tables & 3]) return false;
            }
        }
        pos += 2 + std::max<size_t>(len, 2);
    }
    return true;
}

// An empty image-data chunk carries nothing, but stb_image copies its zero
// bytes into a buffer it has not allocated yet when it comes first (a null
// pointer handed to memcpy). Such chunks are dropped before decoding; the
// chunk walk is the one PngStructureFits has already checked.
void DropEmptyPngDataChunks(std::string& d) {
    const auto* p = reinterpret_cast<const unsigned char*>(d.data());
    std::vector<size_t> empty;  // chunk offsets
    for (size_t pos = 8; pos + 8 <= d.size();) {
        const uint32_t len = Be32(p + pos);
        if (len > d.size() - pos - 8) break;
        const char* type = d.data() + pos + 4;
        if (std::memcmp(type, "IEND", 4) == 0) break;
        if (len == 0 && std::memcmp(type, "IDAT", 4) == 0 && pos + 12 <= d.size())
            empty.push_back(pos);
        pos += 12 + size_t(len);
    }
    for (auto it = empty.rbegin(); it != empty.rend(); ++it) d.erase(*it, 12);
}

// stb_image trusts a PNG chunk's declared length (it reserves the room for an
// image-data chunk before reading it, up to 2 GiB) and inflates the image data
// without a limit, so a few hundred bytes could cost gigabytes. Before the
// decoder sees a PNG, every chunk up to IEND must lie inside the file, and
// image data that could inflate to more than the picture needs (a deflate
// bomb) is inflated here once, into a small buffer, to check that it does not.
bool PngStructureFits(const std::string& d, std::string* error) {
    const auto* p = reinterpret_cast<const unsigned char*>(d.data());
    const size_t n = d.size();
    uint64_t rawBytes = 0;                        // the filtered image data the header asks for
    std::vector<std::pair<size_t, size_t>> idat;  // data offset, length
    uint64_t idatTotal = 0;
    bool cgbi = false;  // Apple's variant: raw deflate without the zlib header
    size_t pos = 8;
    while (pos + 8 <= n) {
        const uint32_t len = Be32(p + pos);
        const char* type = d.data() + pos + 4;
        // The data lies inside the file; a CRC cut off at the end is let pass.
        if (len > n - pos - 8) {
            if (error) *error = "Corrupt PNG (chunk runs past the end of the file)";
            return false;
        }
        if (std::memcmp(type, "CgBI", 4) == 0) cgbi = true;
        if (std::memcmp(type, "IHDR", 4) == 0 && len >= 13) {
            const uint64_t w = Be32(p + pos + 8), h = Be32(p + pos + 12);
            if (w * h > kMaxPicturePixels) return true;  // refused by its size
            const unsigned depth = p[pos + 16], colour = p[pos + 17];
            const unsigned channels = colour == 2 ? 3 : colour == 4 ? 2 : colour == 6 ? 4 : 1;
            // Interlaced data holds up to seven filter bytes and partial bytes
            // per row more; twice the plain size bounds it for any picture.
            rawBytes = 2 * (((w * depth * channels + 7) / 8 + 1) * h) + 4096;
        }
        if (std::memcmp(type, "IDAT", 4) == 0) {
            idat.emplace_back(pos + 8, len);
            idatTotal += len;
        }
        if (std::memcmp(type, "IEND", 4) == 0) break;
        pos += 12 + size_t(len);
    }
    constexpr uint64_t kDeflateMaxRatio = 1032;
    if (rawBytes == 0 || idatTotal * kDeflateMaxRatio <= rawBytes) return true;

    z_stream zs{};
    if (inflateInit2(&zs, cgbi ? -15 : 15) != Z_OK) return true;
    std::vector<unsigned char> scratch(64 * 1024);
    uint64_t inflated = 0;
    bool ended = false;
    for (const auto& [at, len] : idat) {
        zs.next_in = const_cast<Bytef*>(p + at);
        zs.avail_in = uInt(len);
        while (zs.avail_in > 0 && !ended && inflated <= rawBytes) {
            zs.next_out = scratch.data();
            zs.avail_out = uInt(scratch.size());
            const int rc = inflate(&zs, Z_NO_FLUSH);
            inflated += scratch.size() - zs.avail_out;
            if (rc != Z_OK) ended = true;  // end of stream, or damage the decoder reports
        }
        if (ended || inflated > rawBytes) break;
    }
    inflateEnd(&zs);
    if (inflated > rawBytes) {
        if (error) *error = "Corrupt PNG (image data larger than the picture)";
        return false;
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

// The decoder's reason for a failure; some paths of it give none.
std::string DecoderFailure() {
    const char* why = stbi_failure_reason();
    return why && *why ? why : "cannot decode";
}

// Decoded bytes (at the channels the decoder gives) that one byte of a file
// can stand for at most. The decoders fill what a damaged or hostile file
// leaves out, so a header of a few bytes could otherwise ask for gigabytes.
// PNG: deflate expands at most 1032-fold, and a 1-bit palette pixel becomes
// up to 4 bytes. JPEG: every 8 x 8 block takes at least one bit, three
// channels out. GIF: a 12-bit code stands for at most 4,096 pixels of 4
// bytes. BMP (stb reads only uncompressed ones): 1 bit per pixel, 3 bytes
// out. TGA: a 2-byte run packet of 128 palette pixels of 4 bytes.
uint64_t MaxDecodedBytesPerFileByte(Kind kind) {
    switch (kind) {
        case Kind::Png:
            return 1032 * 8 * 4;
        case Kind::Jpeg:
            return 64 * 8 * 3;
        case Kind::Gif:
            return 4096 * 4 * 8 / 12 + 1;
        case Kind::Bmp:
            return 8 * 3;
        default:
            return 128 * 4 / 2;
    }
}

// Reads the declared size before anything is decoded and refuses a picture
// without pixels, one above kMaxPicturePixels, or one larger than its file
// could describe, so no large allocation is made for a small hostile file.
bool PictureSizeAcceptable(const std::string& data, Kind kind, std::string* error) {
    int w = 0, h = 0, c = 0;
    if (!stbi_info_from_memory(reinterpret_cast<const stbi_uc*>(data.data()), int(data.size()), &w,
                               &h, &c)) {
        if (error) *error = DecoderFailure();
        return false;
    }
    if (w <= 0 || h <= 0 || c <= 0) {
        if (error) *error = "picture has no pixels";
        return false;
    }
    const uint64_t pixels = uint64_t(w) * uint64_t(h);
    if (pixels > kMaxPicturePixels) {
        if (error) *error = "picture too large (more than 2^28 pixels)";
        return false;
    }
    if (pixels * uint64_t(c) > uint64_t(data.size()) * MaxDecodedBytesPerFileByte(kind)) {
        if (error) *error = "picture larger than its file can hold (damaged file)";
        return false;
    }
    return true;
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

// libtiff sizes its strip buffers from the header: 65,281 samples per pixel
// in a 150-byte file asked for 8.5 GB. The header must describe pixels the
// RGBA reader knows, image data of at most 2 GiB, and, for the compressions
// whose expansion is bounded, no more data than its file could hold.
const char* TiffLayoutRefused(TIFF* t, uint32_t h, uint64_t fileBytes) {
    uint16_t samples = 1, bits = 1, compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &compression);
    if (samples < 1 || samples > 16 || bits < 1 || bits > 32) return "unsupported TIFF layout";
    const uint64_t rawBytes = uint64_t(TIFFScanlineSize64(t)) * h;
    if (rawBytes == 0 || rawBytes > (uint64_t(1) << 31)) return "unsupported TIFF size";
    uint64_t maxRatio = 0;  // raw bytes per file byte; 0: not bounded here
    switch (compression) {
        case COMPRESSION_NONE:
            maxRatio = 1;
            break;
        case COMPRESSION_PACKBITS:
            maxRatio = 64;  // 2 bytes repeat one byte up to 128 times
            break;
        case COMPRESSION_LZW:
            maxRatio = 4096;  // a 9-bit code and up stands for at most 4,096 bytes
            break;
        case COMPRESSION_ADOBE_DEFLATE:
        case COMPRESSION_DEFLATE:
            maxRatio = 1032;
            break;
        default:
            break;
    }
    if (maxRatio && rawBytes > fileBytes * maxRatio)
        return "TIFF larger than its file can hold (damaged file)";
    return nullptr;
}

bool LoadTiff(const std::filesystem::path& file, uint64_t fileBytes, Picture& out,
              std::string* error) {
    SilenceTiff();
    TIFF* t = TIFFOpen(file.c_str(), "r");
    if (!t) {
        if (error) *error = "cannot open TIFF file";
        return false;
    }
    uint32_t w = 0, h = 0;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
    if (w == 0 || h == 0 || uint64_t(w) * h > kMaxPicturePixels) {
        TIFFClose(t);
        if (error) *error = "unsupported TIFF size";
        return false;
    }
    const char* refused = TiffLayoutRefused(t, h, fileBytes);
    if (refused) {
        TIFFClose(t);
        if (error) *error = refused;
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

bool PictureRgbOnWhite(const Picture& pic, std::vector<uint8_t>& rgb, uint64_t maxBytes) {
    rgb.clear();
    if (pic.width <= 0 || pic.height <= 0 || pic.channels < 1 || pic.channels > 4) return false;
    const uint64_t count = uint64_t(pic.width) * uint64_t(pic.height);
    const uint64_t ch = uint64_t(pic.channels);
    if (pic.pixels.size() / ch < count || count > maxBytes / 3) return false;
    try {
        rgb.resize(size_t(count * 3));
    } catch (const std::bad_alloc&) {
        rgb.clear();
        return false;
    }
    const uint8_t* s = pic.pixels.data();
    uint8_t* d = rgb.data();
    for (uint64_t i = 0; i < count; ++i, s += ch, d += 3) {
        const bool colour = pic.channels >= 3;
        const bool alpha = pic.channels == 2 || pic.channels == 4;
        const unsigned a = alpha ? s[ch - 1] : 255u;
        for (int k = 0; k < 3; ++k) {
            const unsigned v = colour ? s[k] : s[0];
            d[k] = static_cast<uint8_t>((v * a + 255u * (255u - a)) / 255u);
        }
    }
    return true;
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
        if (!LoadTiff(file, data.size(), out, error)) return false;
    } else {
        if (!SafeForDecoder(data)) {
            if (error) *error = "Corrupt JPEG";
            return false;
        }
        if (kind == Kind::Png && !PngStructureFits(data, error)) return false;
        if (kind == Kind::Png) DropEmptyPngDataChunks(data);
        if (!PictureSizeAcceptable(data, kind, error)) return false;
        int w = 0, h = 0, c = 0;
        stbi_uc* px = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(data.data()),
                                            int(data.size()), &w, &h, &c, 0);
        if (!px) {
            if (error) *error = DecoderFailure();
            return false;
        }
        if (w <= 0 || h <= 0 || c <= 0) {
            stbi_image_free(px);
            if (error) *error = "picture has no pixels";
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
