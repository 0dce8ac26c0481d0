/*
 * Produces the picture files, texture parameters and triangulated face that the texture tests work
 * on. Plain PNG, BMP, JPEG and TGA go through stb_image_write and TIFF through libtiff, while the
 * palette PNG and the GIF are put together byte by byte. A test fills a Pixels buffer, hands it to
 * a writer and then passes the same path to Params. The writers return nothing: a failed ASSERT
 * marks the test as failed but ends only the writer, so the calling test runs on.
 */
#include "TexturePictureFixtures.h"

#include <BRep_Builder.hxx>
#include <Poly_Triangulation.hxx>
#include <TopoDS_Face.hxx>

#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <fstream>
#include <map>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

#include "platform/Paths.h"
#include "support/TestSupport.h"

namespace textest {
namespace {

// The CRC-32 that PNG asks for, worked bit by bit from an all-ones start and inverted at the end.
uint32_t Crc32(const std::string& s) {
    uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : s) {
        c ^= b;
        // 0u - (c & 1u) is all ones when the low bit is set and zero otherwise, so the polynomial
        // is applied without a branch.
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}
// Most significant byte first, as PNG and zlib store numbers: 300 becomes 00 00 01 2C.
std::string Be32(uint32_t v) {
    return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}
// The length counts the body alone, but the CRC covers type and body. An empty IEND gives 00 00 00
// 00, the four letters, then AE 42 60 82.
std::string Chunk(const std::string& type, const std::string& body) {
    return Be32(uint32_t(body.size())) + type + body + Be32(Crc32(type + body));
}
// A zlib stream of stored (uncompressed) blocks.
std::string StoredZlib(const std::string& raw) {
    // The header pair must be a multiple of 31 when read as one number: 0x7801 = 30721 = 31 * 991.
    std::string out = "\x78\x01";
    size_t pos = 0;
    // The body runs at least once, so empty input still gets its final block. 70,000 bytes give a
    // block of 65,535 and a last one of 4,465.
    do {
        const size_t n = std::min<size_t>(65535, raw.size() - pos);
        const bool last = pos + n == raw.size();
        // Bit 0 marks the last block and the two type bits stay 0 for stored; the rest pads to the
        // byte boundary where the length starts.
        out += char(last ? 1 : 0);
        out += char(n & 0xFF);
        out += char(n >> 8);
        // The length is repeated inverted as a check: n = 10 is written 0A 00 F5 FF.
        out += char(~n & 0xFF);
        out += char((~n >> 8) & 0xFF);
        out.append(raw, pos, n);
        pos += n;
    } while (pos < raw.size());
    // Adler-32 over the raw bytes, not over the blocks around them.
    uint32_t a = 1, b = 0;
    for (unsigned char c : raw) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    return out + Be32((b << 16) | a);
}

}  // namespace

// The length of the colour sets the channel count, so four values make an RGBA picture.
Pixels Solid(int w, int h, std::vector<uint8_t> colour) {
    Pixels p{w, h, int(colour.size()), {}};
    for (int i = 0; i < w * h; ++i) p.data.insert(p.data.end(), colour.begin(), colour.end());
    return p;
}

Pixels Ramp(int w, int h) {
    Pixels p{w, h, 3, std::vector<uint8_t>(size_t(w) * h * 3)};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // A width of 1 would divide by zero and gets 0 instead. The division truncates: with w
            // = 20, x = 1 gives 255 / 19 = 13 and x = 19 gives 255.
            const uint8_t g = uint8_t(w > 1 ? x * 255 / (w - 1) : 0);
            std::fill_n(p.At(x, y), 3, g);
        }
    return p;
}

void WritePng(const fs::path& p, const Pixels& px) {
    ASSERT_TRUE(stbi_write_png(p.c_str(), px.width, px.height, px.channels, px.data.data(),
                               px.width * px.channels));
}

void WritePalettePng(const fs::path& p, int w, int h, const std::vector<uint8_t>& rgbPalette,
                     const std::vector<uint8_t>& alpha, const std::vector<uint8_t>& indices) {
    // Bit depth 8, colour type 3 (palette), then default compression and filtering and no
    // interlace. The explicit length keeps the zero bytes in the string.
    std::string ihdr = Be32(uint32_t(w)) + Be32(uint32_t(h)) + std::string("\x08\x03\0\0\0", 5);
    std::string raw;
    for (int y = 0; y < h; ++y) {
        raw += '\0';  // no filter
        raw.append(reinterpret_cast<const char*>(&indices[size_t(y) * w]), size_t(w));
    }
    // PNG fixes this order: the palette before its alpha values, and both before the image data.
    const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + Chunk("IHDR", ihdr) +
                            Chunk("PLTE", std::string(rgbPalette.begin(), rgbPalette.end())) +
                            Chunk("tRNS", std::string(alpha.begin(), alpha.end())) +
                            Chunk("IDAT", StoredZlib(raw)) + Chunk("IEND", "");
    testsupport::WriteBytes(p, png);
}

void WriteBmp(const fs::path& p, const Pixels& px) {
    ASSERT_TRUE(stbi_write_bmp(p.c_str(), px.width, px.height, px.channels, px.data.data()));
}

void WriteJpeg(const fs::path& p, const Pixels& px) {
    // Quality 100 keeps the loss small enough for a tight tolerance.
    ASSERT_TRUE(stbi_write_jpg(p.c_str(), px.width, px.height, px.channels, px.data.data(), 100));
}

void WriteTga(const fs::path& p, const Pixels& px) {
    ASSERT_TRUE(stbi_write_tga(p.c_str(), px.width, px.height, px.channels, px.data.data()));
}

void WriteTiff(const fs::path& p, const Pixels& px) {
    TIFF* t = TIFFOpen(p.c_str(), "w");
    ASSERT_NE(t, nullptr);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(px.width));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(px.height));
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, uint16_t(px.channels));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, uint16_t(8));
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    // Samples are interleaved, which lets a row of Pixels go out as one scanline.
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // RGB accounts for three samples, so a fourth has to be declared; unassociated means the
    // colours are not premultiplied by it.
    if (px.channels == 4) {
        const uint16_t extra = EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, uint16_t(1), &extra);
    }
    for (int y = 0; y < px.height; ++y)
        TIFFWriteScanline(t, const_cast<uint8_t*>(&px.data[size_t(y) * px.width * px.channels]),
                          uint32_t(y), 0);
    TIFFClose(t);
}

// Needs at least three channels per pixel; a fourth is dropped.
void WriteGif(const fs::path& p, const Pixels& px) {
    std::map<uint32_t, uint8_t> colours;
    std::vector<uint8_t> idx(size_t(px.width) * px.height);
    std::string table;
    for (size_t i = 0; i < idx.size(); ++i) {
        const uint8_t* c = &px.data[i * px.channels];
        const uint32_t key = (uint32_t(c[0]) << 16) | (uint32_t(c[1]) << 8) | c[2];
        auto it = colours.find(key);
        if (it == colours.end()) {
            // Indices are handed out in order of first appearance and stored in one byte, so a
            // 257th colour must stop here.
            ASSERT_LT(colours.size(), 256u);
            it = colours.emplace(key, uint8_t(colours.size())).first;
            table += std::string{char(c[0]), char(c[1]), char(c[2])};
        }
        idx[i] = it->second;
    }
    // The 0xF7 flags below announce a global table of 256 entries, so unused ones are filled with
    // black.
    table.resize(256 * 3, '\0');
    auto le16 = [](int v) { return std::string{char(v & 0xFF), char(v >> 8)}; };
    std::string gif = "GIF89a" + le16(px.width) + le16(px.height) + "\xF7" +
                      std::string("\0\0", 2) + table + "," + le16(0) + le16(0) + le16(px.width) +
                      le16(px.height) + '\0';
    // LZW with 9-bit codes only: a clear code before the table would grow
    // to 512 entries.
    std::string data;
    uint32_t acc = 0;
    int bits = 0;
    // Packs codes low bits first. Code 256 and then 0 leave as bytes 00 and 01, with two bits
    // waiting in acc.
    auto put = [&](uint32_t code) {
        acc |= code << bits;
        bits += 9;
        while (bits >= 8) {
            data += char(acc & 0xFF);
            acc >>= 8;
            bits -= 8;
        }
    };
    for (size_t i = 0; i < idx.size(); ++i) {
        // A decoder adds at most one entry per code from 258 on, so 100 pixels keep it below 358.
        if (i % 100 == 0) put(256);
        put(idx[i]);
    }
    put(257);
    // The end code rarely finishes on a byte boundary; without this its last bits would be lost.
    if (bits > 0) data += char(acc & 0xFF);
    // A minimum code size of 8 makes 256 the clear code, 257 the end code and 9 bits the first
    // code width.
    gif += '\x08';
    // Each sub-block starts with its length in one byte, hence 255 at most; an empty one ends the
    // data.
    for (size_t pos = 0; pos < data.size(); pos += 255) {
        const size_t n = std::min<size_t>(255, data.size() - pos);
        gif += char(n);
        gif.append(data, pos, n);
    }
    gif += std::string("\0;", 2);
    testsupport::WriteBytes(p, gif);
}

TextureMappingParams Params(const fs::path& picture, float dpi) {
    TextureMappingParams t;
    t.texturePath = plat::FromPath(picture);
    t.enabled = true;
    t.dpi = dpi;
    return t;
}

// Triangles hold node indices from 0, three per triangle, while Poly_Triangulation counts from 1,
// hence the + 1 throughout.
TopoDS_Shape UvMeshShape(const std::vector<MeshNode>& nodes, const std::vector<int>& triangles) {
    Handle(Poly_Triangulation) tri = new Poly_Triangulation(
        int(nodes.size()), int(triangles.size() / 3), Standard_True, Standard_False);
    for (size_t i = 0; i < nodes.size(); ++i) {
        tri->SetNode(int(i) + 1, gp_Pnt(nodes[i].x, nodes[i].y, nodes[i].z));
        tri->SetUVNode(int(i) + 1, gp_Pnt2d(nodes[i].u, nodes[i].v));
    }
    // An incomplete triple at the end is skipped, in step with the size / 3 triangles allocated
    // above.
    for (size_t t = 0; t + 2 < triangles.size(); t += 3)
        tri->SetTriangle(int(t / 3) + 1, Poly_Triangle(triangles[t] + 1, triangles[t + 1] + 1,
                                                       triangles[t + 2] + 1));
    TopoDS_Face f;
    BRep_Builder().MakeFace(f, tri);
    return f;
}

}  // namespace textest
