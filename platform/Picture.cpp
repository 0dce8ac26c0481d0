#include "platform/Picture.h"

#include "platform/Files.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include <tiffio.h>
#include <zlib.h>

namespace plat {
namespace {

// A page fault costs far more than filling the page, and a large picture
// takes tens of thousands of them: large buffers ask for huge pages.
constexpr size_t kHugePage = size_t(2) << 20;

void AdviseHugePages(void* p, size_t bytes) {
    if (!p || bytes < 2 * kHugePage) return;
    const uintptr_t begin =
        (reinterpret_cast<uintptr_t>(p) + kHugePage - 1) / kHugePage * kHugePage;
    const uintptr_t end = (reinterpret_cast<uintptr_t>(p) + bytes) / kHugePage * kHugePage;
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

void* DecoderMalloc(size_t bytes) {
    void* p = std::malloc(bytes);
    AdviseHugePages(p, bytes);
    return p;
}

void* DecoderRealloc(void* old, size_t bytes) {
    void* p = std::realloc(old, bytes);
    AdviseHugePages(p, bytes);
    return p;
}

}  // namespace
}  // namespace plat

#define STBI_MALLOC(bytes) plat::DecoderMalloc(bytes)
#define STBI_REALLOC(old, bytes) plat::DecoderRealloc(old, bytes)
#define STBI_FREE(p) std::free(p)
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
    // Classic TIFF and BigTIFF (64-bit offsets); libtiff reads both.
    if (starts("II*\0", 4) || starts("MM\0*", 4) || starts("II+\0", 4) || starts("MM\0+", 4))
        return Kind::Tiff;
    if (starts("GIF8", 4)) return Kind::Gif;
    return Kind::Other;
}

// Regular files only: a device or a FIFO named as a picture would be read
// without end (or block) before any size check could refuse it.
bool ReadAll(const std::filesystem::path& file, std::string& out) {
    return ReadFileBytes(file, out);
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
// leak memory. A component whose quantisation table no DQT defined before its
// scan is dequantised with uninitialised values, so the same file gives other
// pixels on every load. Such a file is refused before it reaches the decoder. Every
// marker segment is checked, also those between the scans of a progressive
// file; bytes past the end read as zero, as they do in the decoder.
bool JpegTablesFit(const std::string& d) {
    const auto* p = reinterpret_cast<const unsigned char*>(d.data());
    const size_t n = d.size();
    auto at = [&](size_t i) -> unsigned { return i < n ? p[i] : 0u; };
    bool defined[2][4] = {};  // [DC, AC][table id]: set by a DHT segment
    bool quantised[4] = {};   // [table id]: set by a DQT segment
    std::vector<std::pair<unsigned, unsigned>> components;  // id, quantisation table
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
        } else if (marker == 0xDB) {
            const size_t end = pos + 2 + len;
            for (size_t table = pos + 4; table < end; table += 1 + (at(table) >> 4 ? 128 : 64))
                quantised[at(table) & 3] = true;
        } else if (marker >= 0xC0 && marker <= 0xC2) {
            progressive = marker == 0xC2;
            components.clear();
            for (size_t i = 0; i < at(pos + 9) && i < 4; ++i)
                components.emplace_back(at(pos + 10 + 3 * i), at(pos + 12 + 3 * i) & 3);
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
                for (const auto& [id, quantTable] : components)
                    if (id == at(pos + 5 + 2 * i) && !quantised[quantTable]) return false;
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
            // Plain data is exactly its rows: the decoder refuses any more,
            // but only after holding it all.
            const uint64_t plain = ((w * depth * channels + 7) / 8 + 1) * h;
            rawBytes = (p[pos + 20] ? 2 * plain : plain) + 4096;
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
    return d.empty() || static_cast<unsigned char>(d[0]) != 0xFF || JpegTablesFit(d);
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

// The most blocks a JPEG's scans may decode, summed over the scans: at the
// decoder's slowest, 60 to 80 ns a block, about a second of work. An honest
// progressive picture of about ten scans as large as the memory of one load
// allows asks for a third of it.
constexpr uint64_t kMaxJpegBlockScans = uint64_t(12) << 20;

// What the scans of a JPEG ask of the decoder: their entropy-coded bytes
// (those after each start-of-scan header up to the next marker other than a
// restart; comment, application and table segments describe no pixels), and
// the blocks they decode. Every scan goes over every block of each component
// it names, so a file of many scans of a few header bytes each (entropy data
// past a marker reads as zeros) asks for a decode of minutes.
struct JpegScanWork {
    uint64_t entropyBytes = 0;
    uint64_t blockScans = 0;  // blocks decoded, summed over the scans
};

JpegScanWork JpegScans(const std::string& d) {
    const auto* p = reinterpret_cast<const unsigned char*>(d.data());
    const size_t n = d.size();
    auto at = [&](size_t i) -> unsigned { return i < n ? p[i] : 0u; };
    // The frame's components: id and blocks, padded to whole units as the
    // decoder lays them out. Only the first frame header counts; the decoder
    // refuses a second one.
    struct Component {
        unsigned id;
        uint64_t blocks;
    };
    std::vector<Component> components;
    uint64_t largest = 0;
    bool framed = false;
    JpegScanWork work;
    bool inScan = false;
    size_t pos = 2;
    while (pos < n) {
        if (p[pos] != 0xFF) {
            work.entropyBytes += inScan;
            ++pos;
            continue;
        }
        if (pos + 1 >= n) break;
        const unsigned marker = p[pos + 1];
        if (marker == 0xFF) {  // fill byte
            ++pos;
        } else if (marker == 0x00) {  // stuffed 0xFF inside the scan
            work.entropyBytes += inScan ? 2 : 0;
            pos += 2;
        } else if (marker >= 0xD0 && marker <= 0xD7) {  // restart: the scan goes on
            pos += 2;
        } else if (marker == 0xD9) {  // end of image
            break;
        } else if (marker == 0x01 || marker == 0xD8) {
            inScan = false;
            pos += 2;
        } else {
            if (pos + 3 >= n) break;
            if (marker >= 0xC0 && marker <= 0xC2 && !framed) {
                framed = true;
                const uint64_t w = (at(pos + 7) << 8) | at(pos + 8);
                const uint64_t h = (at(pos + 5) << 8) | at(pos + 6);
                // The decoder takes 1, 3 or 4 components and no more.
                const size_t count = std::min<size_t>(at(pos + 9), 4);
                auto factor = [](unsigned f) { return uint64_t(std::clamp(f, 1u, 4u)); };
                uint64_t hMax = 1, vMax = 1;
                for (size_t i = 0; i < count; ++i) {
                    hMax = std::max(hMax, factor(at(pos + 11 + 3 * i) >> 4));
                    vMax = std::max(vMax, factor(at(pos + 11 + 3 * i) & 15));
                }
                const uint64_t mcuX = (w + 8 * hMax - 1) / (8 * hMax);
                const uint64_t mcuY = (h + 8 * vMax - 1) / (8 * vMax);
                for (size_t i = 0; i < count; ++i) {
                    const unsigned sampling = at(pos + 11 + 3 * i);
                    const uint64_t blocks =
                        mcuX * factor(sampling >> 4) * mcuY * factor(sampling & 15);
                    components.push_back({at(pos + 10 + 3 * i), blocks});
                    largest = std::max(largest, blocks);
                }
            }
            inScan = marker == 0xDA;
            if (inScan) {
                // A scan naming no component of the frame is refused by the
                // decoder; it counts as the largest one all the same. The
                // decoder refuses a scan of more than 4 components.
                const size_t count = std::min<size_t>(at(pos + 4), 4);
                for (size_t i = 0; i < count; ++i) {
                    const unsigned id = at(pos + 5 + 2 * i);
                    uint64_t blocks = largest;
                    for (const Component& c : components)
                        if (c.id == id) {
                            blocks = c.blocks;
                            break;
                        }
                    work.blockScans += blocks;
                }
            }
            pos += 2 + std::max<size_t>(Be16(p + pos + 2), 2);
        }
    }
    return work;
}

// Bytes of a GIF's image data sub-blocks; extensions (comments, application
// data) carry no pixels.
uint64_t GifImageDataBytes(const std::string& d) {
    const auto* p = reinterpret_cast<const unsigned char*>(d.data());
    const size_t n = d.size();
    if (n < 13) return 0;
    size_t pos = 13;
    if (p[10] & 0x80) pos += size_t(3) << ((p[10] & 7) + 1);  // global colour table
    uint64_t total = 0;
    auto subBlocks = [&](bool count) {
        while (pos < n) {
            const size_t declared = p[pos++];
            if (declared == 0) return;
            const size_t len = std::min(declared, n - pos);
            if (count) total += len;
            pos += len;
        }
    };
    while (pos < n) {
        const unsigned char block = p[pos++];
        if (block == 0x2C) {  // image descriptor
            if (pos + 9 > n) break;
            const unsigned flags = p[pos + 8];
            pos += 9;
            if (flags & 0x80) pos += size_t(3) << ((flags & 7) + 1);  // local colour table
            ++pos;                                                    // LZW code size
            subBlocks(true);
        } else if (block == 0x21) {  // extension: label, then sub-blocks
            ++pos;
            subBlocks(false);
        } else {
            break;  // trailer, or damage the decoder reports
        }
    }
    return total;
}

// The bytes of a file that carry pixels: the image data chunks of a PNG, the
// scans of a JPEG, the image blocks of a GIF, what follows the headers of a
// BMP or TGA. Only these count toward the decoded size a file may claim.
uint64_t PixelDataBytes(const std::string& d, Kind kind) {
    const auto* p = reinterpret_cast<const unsigned char*>(d.data());
    const size_t n = d.size();
    switch (kind) {
        case Kind::Png: {
            uint64_t total = 0;
            for (size_t pos = 8; pos + 8 <= n;) {
                const uint32_t len = Be32(p + pos);
                if (len > n - pos - 8) break;
                const char* type = d.data() + pos + 4;
                if (std::memcmp(type, "IDAT", 4) == 0) total += len;
                if (std::memcmp(type, "IEND", 4) == 0) break;
                pos += 12 + size_t(len);
            }
            return total;
        }
        case Kind::Jpeg:
            return JpegScans(d).entropyBytes;
        case Kind::Gif:
            return GifImageDataBytes(d);
        case Kind::Bmp: {
            const uint64_t offset = n >= 14 ? uint32_t(Le32(p + 10)) : n;
            return offset < n ? n - offset : 0;
        }
        default: {  // TGA: an 18-byte header and the picture's ID field
            const size_t header = n > 0 ? 18 + size_t(p[0]) : 0;
            return n > header ? n - header : 0;
        }
    }
}

// The size and channels from the header, as the decoder will give them. A
// BMP stored top row first says so by a negative height, which the decoder
// turns over as it loads but reports unchanged.
bool PictureInfo(const std::string& data, int& w, int& h, int& c) {
    if (!stbi_info_from_memory(reinterpret_cast<const stbi_uc*>(data.data()), int(data.size()), &w,
                               &h, &c))
        return false;
    if (Sniff(data) == Kind::Bmp && h < 0 && h != INT_MIN) h = -h;
    return true;
}

// Reads the declared size before anything is decoded and refuses a picture
// without pixels, one above kMaxPicturePixels, or one larger than the bytes
// of its file that carry pixels could describe, so no large allocation is
// made for a small hostile file.
bool PictureSizeAcceptable(const std::string& data, Kind kind, int& w, int& h, int& c,
                           std::string* error) {
    if (!PictureInfo(data, w, h, c)) {
        if (error) *error = DecoderFailure();
        return false;
    }
    if (w <= 0 || h <= 0 || c <= 0) {
        if (error) *error = "picture has no pixels";
        return false;
    }
    const uint64_t pixels = uint64_t(w) * uint64_t(h);
    if (pixels > kMaxPicturePixels) {
        if (error) *error = "picture too large (more than 8192 x 8192 pixels)";
        return false;
    }
    if (pixels * uint64_t(c) > PixelDataBytes(data, kind) * MaxDecodedBytesPerFileByte(kind)) {
        if (error) *error = "picture larger than its file can hold (damaged file)";
        return false;
    }
    if (kind == Kind::Jpeg && JpegScans(data).blockScans > kMaxJpegBlockScans) {
        if (error) *error = "JPEG has too many scans to decode in time";
        return false;
    }
    return true;
}

// What the decoder holds at its peak (bytes) and how many channels it gives
// when asked for none, worked out from the header the way it allocates.
struct DecoderNeed {
    uint64_t peakBytes = 0;
    int channels = 0;
};

// PNG: the inflated rows and the picture at the file's sample size, then
// for 16-bit samples a second picture of 8-bit samples; a palette picture is
// expanded while its index picture and the inflated rows are still held; an
// interlaced picture adds its largest pass. A tRNS chunk adds an alpha
// channel.
DecoderNeed PngNeed(const std::string& d, uint64_t w, uint64_t h) {
    const auto* p = reinterpret_cast<const unsigned char*>(d.data());
    unsigned depth = 8, colour = 0, interlaced = 0;
    bool transparency = false;
    for (size_t pos = 8; pos + 8 <= d.size();) {
        const uint32_t len = Be32(p + pos);
        if (len > d.size() - pos - 8) break;
        const char* type = d.data() + pos + 4;
        if (std::memcmp(type, "IHDR", 4) == 0 && len >= 13) {
            depth = p[pos + 16];
            colour = p[pos + 17];
            interlaced = p[pos + 20];
        }
        if (std::memcmp(type, "tRNS", 4) == 0) transparency = true;
        if (std::memcmp(type, "IDAT", 4) == 0 || std::memcmp(type, "IEND", 4) == 0) break;
        pos += 12 + size_t(len);
    }
    const uint64_t n = w * h;
    const bool palette = colour == 3;
    const unsigned samples = colour == 2 ? 3 : colour == 4 ? 2 : colour == 6 ? 4 : 1;
    DecoderNeed need;
    need.channels = palette ? (transparency ? 4 : 3) : int(samples) + (transparency ? 1 : 0);
    const uint64_t raw =
        ((w * samples * std::max(depth, 1u) + 7) / 8 + 1) * h * (interlaced ? 2 : 1);
    const uint64_t sampleBytes = depth > 8 ? 2 : 1;
    const uint64_t decoded = n * (palette ? 1 : need.channels) * sampleBytes;
    need.peakBytes = raw + decoded + (interlaced ? decoded / 2 : 0);
    if (palette) need.peakBytes += n * need.channels;  // expanded before the rows are freed
    if (sampleBytes == 2) need.peakBytes = std::max(need.peakBytes, decoded + n * need.channels);
    return need;
}

// JPEG: one plane per component padded to whole blocks (a progressive file
// adds 2 bytes of coefficients per sample), and the picture (3 channels for
// colour files, 1 for grey).
DecoderNeed JpegNeed(const std::string& d, uint64_t w, uint64_t h) {
    const auto* p = reinterpret_cast<const unsigned char*>(d.data());
    const size_t n = d.size();
    DecoderNeed need;
    uint64_t planes = 0;
    for (size_t pos = 2; pos + 4 <= n && p[pos] == 0xFF;) {
        const unsigned marker = p[pos + 1];
        const size_t len = Be16(p + pos + 2);
        if (marker == 0xDA || marker == 0xD9 || len < 2) break;
        if (marker >= 0xC0 && marker <= 0xC2 && pos + 10 <= n) {
            const size_t count = p[pos + 9];
            unsigned hMax = 1, vMax = 1;
            for (size_t i = 0; i < count && pos + 12 + 3 * i <= n; ++i) {
                hMax = std::max(hMax, unsigned(p[pos + 11 + 3 * i] >> 4));
                vMax = std::max(vMax, unsigned(p[pos + 11 + 3 * i] & 15));
            }
            const uint64_t mcuX = (w + 8 * hMax - 1) / (8 * hMax);
            const uint64_t mcuY = (h + 8 * vMax - 1) / (8 * vMax);
            for (size_t i = 0; i < count && pos + 12 + 3 * i <= n; ++i) {
                const unsigned hi = p[pos + 11 + 3 * i] >> 4, vi = p[pos + 11 + 3 * i] & 15;
                planes += (mcuX * hi * 8) * (mcuY * vi * 8);
            }
            if (marker == 0xC2) planes *= 3;
            need.channels = count >= 3 ? 3 : 1;
            break;
        }
        pos += 2 + len;
    }
    if (need.channels == 0) {  // no frame header: the decoder refuses it early
        need.channels = 3;
        planes = 12 * w * h;
    }
    need.peakBytes = planes + w * h * need.channels;
    return need;
}

// GIF: the picture, the background and the disposal history (4 + 4 + 1
// bytes a pixel). BMP and TGA: the picture alone.
DecoderNeed DecoderNeedOf(const std::string& d, Kind kind, int w, int h, int c) {
    if (kind == Kind::Png) return PngNeed(d, uint64_t(w), uint64_t(h));
    if (kind == Kind::Jpeg) return JpegNeed(d, uint64_t(w), uint64_t(h));
    const uint64_t n = uint64_t(w) * uint64_t(h);
    if (kind == Kind::Gif) return {9 * n, 4};
    return {n * uint64_t(c), c};
}

// What a load costs at its peak: the file, the decoder's own peak, then the
// decoded picture handed over row by row while the caller's copy grows (the
// decoded rows are given back as they go, a step at a time).
constexpr uint64_t kReleaseStep = uint64_t(4) << 20;

bool LoadFitsMemory(uint64_t fileBytes, uint64_t decoderPeak, uint64_t pixels, int decodedChannels,
                    double keptBytesPerPixel, std::string* error) {
    const double handOver = double(pixels) * std::max(double(decodedChannels), keptBytesPerPixel) +
                            double(kReleaseStep);
    const double peak = double(2 * fileBytes) + std::max(double(decoderPeak), handOver);
    if (peak <= double(kMaxPictureLoadBytes)) return true;
    if (error) *error = "picture too large to load in the memory allowed for one picture";
    return false;
}

// One row from `have` to `want` channels (1 grey, 2 grey+alpha, 3 RGB, 4 RGBA).
void ConvertRow(const uint8_t* src, uint8_t* dst, size_t width, int have, int want) {
    for (size_t i = 0; i < width; ++i, src += have, dst += want) {
        uint8_t r, g, b, a = 255;
        if (have <= 2) {
            r = g = b = src[0];
            if (have == 2) a = src[1];
        } else {
            r = src[0];
            g = src[1];
            b = src[2];
            if (have == 4) a = src[3];
        }
        if (want <= 2) {
            dst[0] = uint8_t((r * 77 + g * 150 + b * 29 + 128) >> 8);
            if (want == 2) dst[1] = a;
        } else {
            dst[0] = r;
            dst[1] = g;
            dst[2] = b;
            if (want == 4) dst[3] = a;
        }
    }
}

// Gives the pages of a buffer that have been handed over back to the
// system, a step at a time, so that a decoded picture shrinks while the
// caller's copy grows. Only whole pages inside the buffer are released; the
// buffer stays allocated and is freed as usual.
class HandedOverPages {
public:
    explicit HandedOverPages(const uint8_t* buffer)
        : page_(uintptr_t(sysconf(_SC_PAGESIZE))),
          released_((reinterpret_cast<uintptr_t>(buffer) + page_ - 1) / page_ * page_) {}
    void Done(const uint8_t* upTo) {
        const uintptr_t end = reinterpret_cast<uintptr_t>(upTo) / page_ * page_;
        if (end < released_ + kReleaseStep) return;
        madvise(reinterpret_cast<void*>(released_), end - released_, MADV_DONTNEED);
        released_ = end;
    }

private:
    uintptr_t page_;
    uintptr_t released_;
};

using RowSink = std::function<void(int y, const uint8_t* row)>;

// Hands the rows of a decoded picture of `have` channels to `row` as `want`
// channels, releasing the decoded rows behind it.
void HandOverRows(const uint8_t* pixels, int w, int h, int have, int want, const RowSink& row) {
    const size_t inRow = size_t(w) * size_t(have);
    std::vector<uint8_t> converted(have == want ? 0 : size_t(w) * size_t(want));
    HandedOverPages pages(pixels);
    for (int y = 0; y < h; ++y) {
        const uint8_t* src = pixels + size_t(y) * inRow;
        if (have == want) {
            row(y, src);
        } else {
            ConvertRow(src, converted.data(), size_t(w), have, want);
            row(y, converted.data());
        }
        pages.Done(src + inRow);
    }
}

// The resolution from the header bytes (TIFF is read through its file).
void DpiOf(const std::string& data, Kind kind, double& x, double& y) {
    if (kind == Kind::Png) PngDpi(data, x, y);
    if (kind == Kind::Jpeg) JpegDpi(data, x, y);
    if (kind == Kind::Bmp) BmpDpi(data, x, y);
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

// The most sample bytes one TIFF load may decompress (its strips or tiles
// whole, every plane). LZMA and ZSTD expand a few kilobytes into gigabytes at
// hundreds of megabytes a second, and the RGBA reader converts every sample,
// so this bound is what keeps a load within its time whatever the
// compression. It holds an 8-bit RGBA picture as large as the memory of one
// load allows, or a 16-bit RGB picture of 44 million pixels.
constexpr uint64_t kMaxTiffSampleBytes = uint64_t(256) << 20;

// Raw bytes one byte of compressed data can stand for at most, for the
// compressions whose expansion is bounded; 0 for the others.
uint64_t TiffMaxRatio(uint16_t compression) {
    switch (compression) {
        case COMPRESSION_NONE:
            return 1;
        case COMPRESSION_PACKBITS:
            return 64;  // 2 bytes repeat one byte up to 128 times
        case COMPRESSION_LZW:
            return 4096;  // a 9-bit code and up stands for at most 4,096 bytes
        case COMPRESSION_ADOBE_DEFLATE:
        case COMPRESSION_DEFLATE:
            return 1032;
        default:
            return 0;
    }
}

// libtiff sizes its strip buffers from the header: 65,281 samples per pixel
// in a 150-byte file asked for 8.5 GB. The header must describe pixels the
// RGBA reader knows, and at most kMaxTiffSampleBytes of samples. Every strip
// (or tile) must have bytes of its own: strips that point at one compressed
// stream decode it once each, so a few kilobytes would stand for the whole
// picture. For the compressions whose expansion is bounded, the strips'
// own bytes (not the file's: padding describes nothing) must be able to hold
// the samples. JPEG strips are each a JPEG of their own, bounded in their
// decoding work like a JPEG file.
const char* TiffLayoutRefused(TIFF* t, const std::string& file) {
    uint16_t samples = 1, bits = 1, compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &compression);
    if (samples < 1 || samples > 16 || bits < 1 || bits > 32) return "unsupported TIFF layout";
    const bool tiled = TIFFIsTiled(t);
    const uint64_t pieces = tiled ? TIFFNumberOfTiles(t) : TIFFNumberOfStrips(t);
    const uint64_t pieceBytes = tiled ? TIFFTileSize64(t) : TIFFStripSize64(t);
    const uint64_t fileBytes = file.size();
    if (pieces == 0) return "unsupported TIFF layout";
    // Every piece needs a byte of its own at least.
    if (pieces > fileBytes) return "TIFF strips share their bytes (damaged file)";

    // Each piece's bytes, clipped to the file, in file order. A piece with
    // none fails to decode; it shares nothing.
    std::vector<std::pair<uint64_t, uint64_t>> spans;  // begin, end
    spans.reserve(size_t(pieces));
    for (uint32_t i = 0; i < pieces; ++i) {
        const uint64_t offset = TIFFGetStrileOffset(t, i);
        const uint64_t count = TIFFGetStrileByteCount(t, i);
        const uint64_t begin = std::min(offset, fileBytes);
        const uint64_t end = count > fileBytes - begin ? fileBytes : begin + count;
        if (end > begin) spans.emplace_back(begin, end);
    }
    std::sort(spans.begin(), spans.end());
    uint64_t dataBytes = 0;
    for (size_t i = 0; i < spans.size(); ++i) {
        if (i > 0 && spans[i].first < spans[i - 1].second)
            return "TIFF strips share their bytes (damaged file)";
        dataBytes += spans[i].second - spans[i].first;
    }
    if (pieceBytes == 0 || pieceBytes > kMaxTiffSampleBytes ||
        pieces > kMaxTiffSampleBytes / pieceBytes)
        return "TIFF too large to decode in the time allowed for one picture";
    const uint64_t sampleBytes = pieces * pieceBytes;
    const uint64_t maxRatio = TiffMaxRatio(compression);
    if (maxRatio && sampleBytes > dataBytes * maxRatio)
        return "TIFF larger than its file can hold (damaged file)";
    if (compression == COMPRESSION_JPEG) {
        uint64_t blockScans = 0;
        for (const auto& [begin, end] : spans)
            blockScans += JpegScans(file.substr(size_t(begin), size_t(end - begin))).blockScans;
        if (blockScans > kMaxJpegBlockScans)
            return "TIFF has too many JPEG scans to decode in time";
    }
    return nullptr;
}

using BeginSink = std::function<bool(const Picture& header)>;

// TIFF through libtiff's RGBA reader: the raster of 4 bytes a pixel, and one
// strip or tile of file data at a time (a strip per sample when the samples
// lie in planes of their own).
bool LoadTiffRows(const std::filesystem::path& file, const std::string& data, int channels,
                  double keptBytesPerPixel, const BeginSink& begin, const RowSink& row,
                  std::string* error) {
    SilenceTiff();
    TIFF* t = TIFFOpen(file.c_str(), "r");
    if (!t) {
        if (error) *error = "cannot open TIFF file";
        return false;
    }
    std::unique_ptr<TIFF, void (*)(TIFF*)> closer(t, TIFFClose);
    uint32_t w = 0, h = 0;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
    if (w == 0 || h == 0 || uint64_t(w) * h > kMaxPicturePixels) {
        if (error) *error = "unsupported TIFF size";
        return false;
    }
    if (const char* refused = TiffLayoutRefused(t, data)) {
        if (error) *error = refused;
        return false;
    }
    uint16_t planar = PLANARCONFIG_CONTIG, samples = 1;
    TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &samples);
    const uint64_t piece = uint64_t(TIFFIsTiled(t) ? TIFFTileSize64(t) : TIFFStripSize64(t)) *
                           (planar == PLANARCONFIG_SEPARATE ? samples : 1);
    const int want = channels ? channels : 4;
    const uint64_t n = uint64_t(w) * h;
    if (!LoadFitsMemory(data.size(), 4 * n + piece, n, 4,
                        keptBytesPerPixel > 0 ? keptBytesPerPixel : want, error))
        return false;
    Picture header;
    header.width = int(w);
    header.height = int(h);
    header.channels = want;
    TiffDpi(file, header.dpiX, header.dpiY);
    if (!begin(header)) {
        if (error) *error = "picture refused by its reader";
        return false;
    }
    std::unique_ptr<uint32_t, void (*)(void*)> raster(
        static_cast<uint32_t*>(DecoderMalloc(size_t(n) * sizeof(uint32_t))), std::free);
    if (!raster) throw std::bad_alloc();
    const int ok = TIFFReadRGBAImageOriented(t, w, h, raster.get(), ORIENTATION_TOPLEFT, 0);
    closer.reset();
    if (!ok) {
        if (error) *error = "cannot decode TIFF file";
        return false;
    }
    std::vector<uint8_t> rgba(size_t(w) * 4), converted(size_t(w) * size_t(want));
    HandedOverPages pages(reinterpret_cast<const uint8_t*>(raster.get()));
    for (uint32_t y = 0; y < h; ++y) {
        const uint32_t* src = raster.get() + size_t(y) * w;
        for (uint32_t x = 0; x < w; ++x) {
            rgba[4 * x + 0] = uint8_t(TIFFGetR(src[x]));
            rgba[4 * x + 1] = uint8_t(TIFFGetG(src[x]));
            rgba[4 * x + 2] = uint8_t(TIFFGetB(src[x]));
            rgba[4 * x + 3] = uint8_t(TIFFGetA(src[x]));
        }
        ConvertRow(rgba.data(), converted.data(), w, 4, want);
        row(int(y), converted.data());
        pages.Done(reinterpret_cast<const uint8_t*>(src + w));
    }
    return true;
}

// The pictures stb_image decodes: refused from their header when damaged,
// larger than the limit or than their pixel data could describe, or too
// large for the memory of one load; then decoded whole and handed over.
bool LoadStbRows(std::string& data, Kind kind, int channels, double keptBytesPerPixel,
                 const BeginSink& begin, const RowSink& row, std::string* error) {
    if (!SafeForDecoder(data)) {
        if (error) *error = "Corrupt JPEG";
        return false;
    }
    // The header checks come first: they cost nothing, where checking a
    // PNG's image data means inflating it.
    int w = 0, h = 0, c = 0;
    if (!PictureSizeAcceptable(data, kind, w, h, c, error)) return false;
    const DecoderNeed need = DecoderNeedOf(data, kind, w, h, c);
    const int want = channels ? channels : need.channels;
    const uint64_t n = uint64_t(w) * uint64_t(h);
    if (!LoadFitsMemory(data.size(), need.peakBytes, n, need.channels,
                        keptBytesPerPixel > 0 ? keptBytesPerPixel : want, error))
        return false;
    if (kind == Kind::Png && !PngStructureFits(data, error)) return false;
    if (kind == Kind::Png) DropEmptyPngDataChunks(data);
    Picture header;
    header.width = w;
    header.height = h;
    header.channels = want;
    DpiOf(data, kind, header.dpiX, header.dpiY);
    if (!begin(header)) {
        if (error) *error = "picture refused by its reader";
        return false;
    }
    // The decoder is asked for the channels it gives of its own accord, so
    // it makes no converted copy; the rows are converted one at a time.
    int dw = 0, dh = 0, dc = 0;
    std::unique_ptr<stbi_uc, void (*)(void*)> px(
        stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(data.data()), int(data.size()), &dw,
                              &dh, &dc, need.channels),
        stbi_image_free);
    if (!px) {
        if (error) *error = DecoderFailure();
        return false;
    }
    if (dw != w || dh != h) {
        if (error) *error = "picture size differs from its header (damaged file)";
        return false;
    }
    std::string().swap(data);
    HandOverRows(px.get(), w, h, need.channels, want, row);
    return true;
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
    const Kind kind = Sniff(data);
    switch (kind) {
        case Kind::Png:
        case Kind::Jpeg:
        case Kind::Bmp:
        case Kind::Gif:
            DpiOf(data, kind, dpiX, dpiY);
            return true;
        case Kind::Tiff:
            return TiffDpi(file, dpiX, dpiY);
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
    if (!SafeForDecoder(data) || !PictureInfo(data, w, h, c) || w <= 0 || h <= 0) return false;
    width = size_t(w);
    height = size_t(h);
    return true;
}

bool LoadPictureRows(const std::filesystem::path& file, int channels, double keptBytesPerPixel,
                     const std::function<bool(const Picture& header)>& begin,
                     const std::function<void(int y, const uint8_t* row)>& row,
                     std::string* error) {
    if (channels < 0 || channels > 4) {
        if (error) *error = "invalid channel count";
        return false;
    }
    std::string data;
    if (!ReadAll(file, data) || data.empty()) {
        if (error) *error = "cannot read file";
        return false;
    }
    try {
        const Kind kind = Sniff(data);
        if (kind == Kind::Tiff)
            return LoadTiffRows(file, data, channels, keptBytesPerPixel, begin, row, error);
        return LoadStbRows(data, kind, channels, keptBytesPerPixel, begin, row, error);
    } catch (const std::bad_alloc&) {
        if (error) *error = "not enough memory for the picture";
        return false;
    }
}

void ReservePictureBytes(std::vector<uint8_t>& buffer, size_t bytes) {
    buffer.reserve(bytes);
    AdviseHugePages(buffer.data(), buffer.capacity());
}

bool LoadPicture(const std::filesystem::path& file, Picture& out, int channels,
                 std::string* error) {
    out = Picture{};
    Picture loaded;
    size_t rowBytes = 0;
    const bool ok = LoadPictureRows(
        file, channels, 0,
        [&](const Picture& header) {
            loaded = header;
            rowBytes = size_t(header.width) * size_t(header.channels);
            ReservePictureBytes(loaded.pixels, rowBytes * size_t(header.height));
            return true;
        },
        [&](int, const uint8_t* row) {
            loaded.pixels.insert(loaded.pixels.end(), row, row + rowBytes);
        },
        error);
    if (!ok) return false;
    out = std::move(loaded);
    return true;
}

std::wstring PicturePatterns() {
    std::wstring all;
    for (const PictureFormat& f : kPictureFormats) {
        if (!all.empty()) all += L';';
        all += f.patterns;
    }
    return all;
}

std::wstring PictureFileFilter() {
    const std::wstring all = PicturePatterns();
    std::wstring filter = L"影像檔 (" + all + L")|" + all + L"|";
    for (const PictureFormat& f : kPictureFormats)
        filter += std::wstring(f.name) + L" (" + f.patterns + L")|" + f.patterns + L"|";
    return filter + L"所有檔案 (*.*)|*.*||";
}

}  // namespace plat
