#include "platform/Picture.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <jpeglib.h>
#include <tiffio.h>
#include <zlib.h>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

#include "platform/FileDialogPlace.h"
#include "platform/Text.h"
#include "support/TestSupport.h"

namespace {

using testsupport::ReadBytes;
using testsupport::WriteBytes;

namespace fs = std::filesystem;
constexpr double kDpiTol = 0.01;

std::vector<uint8_t> Gradient(int w, int h) {
    std::vector<uint8_t> px(size_t(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) px[(size_t(y) * w + x) * 3 + c] = uint8_t(x * 20 + y);
    return px;
}

uint32_t Crc32(const std::string& s) {
    uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : s) {
        c ^= b;
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}
std::string Be32(uint32_t v) {
    return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

std::string Le16(uint32_t v) {
    return {char(v & 0xFF), char((v >> 8) & 0xFF)};
}
std::string Le32(uint32_t v) {
    return Le16(v & 0xFFFF) + Le16(v >> 16);
}

// A GIF with a 2-colour palette declaring a w x h screen and frame, with one
// data block of LZW codes (clear, one pixel, end).
std::string TinyGif(uint32_t w, uint32_t h) {
    std::string g = "GIF89a" + Le16(w) + Le16(h) + std::string("\x80\x00\x00", 3);
    g += std::string("\x00\x00\x00\xff\xff\xff", 6);
    g += "\x2c" + Le16(0) + Le16(0) + Le16(w) + Le16(h) + std::string(1, '\0');
    g += std::string("\x02\x02\x44\x01\x00\x3b", 6);
    return g;
}

// An uncompressed 8-bit grey TGA header with `dataBytes` bytes of pixels.
std::string TinyTga(uint32_t w, uint32_t h, size_t dataBytes) {
    std::string t = std::string("\x00\x00\x03", 3) + std::string(9, '\0') + Le16(w) + Le16(h) +
                    std::string("\x08\x00", 2);
    return t + std::string(dataBytes, '\x80');
}

// A 24-bit BMP header declaring w x h with `dataBytes` bytes of pixels.
std::string TinyBmp(uint32_t w, uint32_t h, size_t dataBytes) {
    std::string b = "BM" + Le32(uint32_t(54 + dataBytes)) + Le32(0) + Le32(54);
    b += Le32(40) + Le32(w) + Le32(h) + Le16(1) + Le16(24) + Le32(0) + Le32(uint32_t(dataBytes));
    b += Le32(2835) + Le32(2835) + Le32(0) + Le32(0);
    return b + std::string(dataBytes, '\x40');
}

// A little-endian grey TIFF header of one strip: `spp` samples of 8 bits,
// `dataBytes` bytes of image data after the header.
std::string TinyTiff(uint32_t w, uint32_t h, uint16_t spp, uint16_t compression, size_t dataBytes) {
    struct Tag {
        uint16_t id;
        uint32_t value;
    };
    const Tag tags[] = {{256, w}, {257, h},   {258, 8}, {259, compression},        {262, 1},
                        {273, 0}, {277, spp}, {278, h}, {279, uint32_t(dataBytes)}};
    const uint32_t count = sizeof tags / sizeof tags[0];
    const uint32_t dataAt = 8 + 2 + count * 12 + 4;
    std::string t = "II*" + std::string(1, '\0') + Le32(8) + Le16(count);
    for (const Tag& tag : tags)
        t += Le16(tag.id) + Le16(4) + Le32(1) + Le32(tag.id == 273 ? dataAt : tag.value);
    return t + Le32(0) + std::string(dataBytes, '\x55');
}

// A PNG of the given header whose image data is `raw` deflated.
std::string PngOf(uint32_t w, uint32_t h, int depth, int colour, const std::string& raw) {
    uLongf packedSize = compressBound(uLong(raw.size()));
    std::string packed(packedSize, '\0');
    compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize,
              reinterpret_cast<const Bytef*>(raw.data()), uLong(raw.size()), 9);
    packed.resize(packedSize);
    auto chunk = [](const std::string& type, const std::string& body) {
        return Be32(uint32_t(body.size())) + type + body + Be32(Crc32(type + body));
    };
    const std::string ihdr = Be32(w) + Be32(h) + char(depth) + char(colour) + std::string(3, '\0');
    return "\x89PNG\r\n\x1a\n" + chunk("IHDR", ihdr) + chunk("IDAT", packed) + chunk("IEND", "");
}

// A PNG of zero samples deflated row by row, so that a picture of hundreds
// of megabytes never lies in memory whole.
std::string BlankPng(uint32_t w, uint32_t h, int depth, int colour) {
    const int samples = colour == 2 ? 3 : colour == 4 ? 2 : colour == 6 ? 4 : 1;
    const std::string row(1 + (size_t(w) * samples * depth + 7) / 8, '\0');
    z_stream zs{};
    deflateInit(&zs, 9);
    std::string packed;
    char out[1 << 16];
    for (uint32_t y = 0; y <= h; ++y) {
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(row.data()));
        zs.avail_in = y < h ? uInt(row.size()) : 0;
        const int flush = y < h ? Z_NO_FLUSH : Z_FINISH;
        do {
            zs.next_out = reinterpret_cast<Bytef*>(out);
            zs.avail_out = sizeof out;
            deflate(&zs, flush);
            packed.append(out, sizeof out - zs.avail_out);
        } while (zs.avail_out == 0);
    }
    deflateEnd(&zs);
    auto chunk = [](const std::string& type, const std::string& body) {
        return Be32(uint32_t(body.size())) + type + body + Be32(Crc32(type + body));
    };
    const std::string ihdr = Be32(w) + Be32(h) + char(depth) + char(colour) + std::string(3, '\0');
    return "\x89PNG\r\n\x1a\n" + chunk("IHDR", ihdr) + chunk("IDAT", packed) + chunk("IEND", "");
}

// A 1-bit grey PNG of one colour, deflated as far as zlib goes: the most a
// real scanner page can be compressed.
std::string BlankBilevelPng(uint32_t w, uint32_t h) {
    return PngOf(w, h, 1, 0, std::string(((w + 7) / 8 + 1) * h, '\0'));
}

// A PNG with a pHYs chunk (pixels per metre) inserted after IHDR.
void WritePngWithPhys(const fs::path& p, uint32_t ppmX, uint32_t ppmY) {
    auto px = Gradient(4, 3);
    ASSERT_TRUE(stbi_write_png(p.c_str(), 4, 3, 3, px.data(), 12));
    std::string png = ReadBytes(p);
    std::string body = "pHYs" + Be32(ppmX) + Be32(ppmY) + std::string(1, '\1');
    std::string chunk = Be32(9) + body + Be32(Crc32(body));
    png.insert(8 + 25, chunk);  // signature + IHDR chunk
    WriteBytes(p, png);
}

void WriteJpegWithDensity(const fs::path& p, unsigned char units, uint16_t dx, uint16_t dy) {
    auto px = Gradient(8, 8);
    ASSERT_TRUE(stbi_write_jpg(p.c_str(), 8, 8, 3, px.data(), 90));
    std::string jpg = ReadBytes(p);
    ASSERT_EQ(jpg.compare(6, 5, std::string("JFIF\0", 5)), 0);
    jpg[13] = char(units);
    jpg[14] = char(dx >> 8);
    jpg[15] = char(dx);
    jpg[16] = char(dy >> 8);
    jpg[17] = char(dy);
    WriteBytes(p, jpg);
}

void WriteBmp(const fs::path& p, int32_t ppmX, int32_t ppmY) {
    auto px = Gradient(2, 2);
    ASSERT_TRUE(stbi_write_bmp(p.c_str(), 2, 2, 3, px.data()));
    std::string bmp = ReadBytes(p);
    auto le = [&](size_t at, int32_t v) {
        for (int i = 0; i < 4; ++i) bmp[at + i] = char((uint32_t(v) >> (8 * i)) & 0xFF);
    };
    le(38, ppmX);
    le(42, ppmY);
    WriteBytes(p, bmp);
}

void WriteTiff(const fs::path& p, float res, uint16_t unit) {
    TIFF* t = TIFFOpen(p.c_str(), "w");
    ASSERT_NE(t, nullptr);
    const uint32_t w = 3, h = 2;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    if (res > 0) {
        TIFFSetField(t, TIFFTAG_XRESOLUTION, res);
        TIFFSetField(t, TIFFTAG_YRESOLUTION, res);
        TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, unit);
    }
    for (uint32_t y = 0; y < h; ++y) {
        uint8_t row[3] = {uint8_t(10 * y), 100, 200};
        TIFFWriteScanline(t, row, y, 0);
    }
    TIFFClose(t);
}

TEST(PictureTest, ReadsHeaderResolutionOfEachFormat) {
    testsupport::TempDir dir;
    struct Case {
        const char* what;
        fs::path file;
        double dpiX, dpiY;
    };
    std::vector<Case> cases;
    // 11811 px/m is 300 DPI (rounded by the file format).
    WritePngWithPhys(dir / "phys.png", 11811, 5906);
    cases.push_back({"PNG pHYs", dir / "phys.png", 11811 * 0.0254, 5906 * 0.0254});
    auto plain = Gradient(4, 3);
    stbi_write_png((dir / "plain.png").c_str(), 4, 3, 3, plain.data(), 12);
    cases.push_back({"PNG without pHYs", dir / "plain.png", 96, 96});
    WriteJpegWithDensity(dir / "dpi.jpg", 1, 300, 150);
    cases.push_back({"JFIF dots per inch", dir / "dpi.jpg", 300, 150});
    WriteJpegWithDensity(dir / "dpcm.jpg", 2, 100, 100);
    cases.push_back({"JFIF dots per cm", dir / "dpcm.jpg", 254, 254});
    WriteJpegWithDensity(dir / "aspect.jpg", 0, 1, 1);
    cases.push_back({"JFIF aspect only", dir / "aspect.jpg", 96, 96});
    WriteBmp(dir / "r.bmp", 3780, 3780);
    cases.push_back({"BMP", dir / "r.bmp", 3780 * 0.0254, 3780 * 0.0254});
    WriteBmp(dir / "zero.bmp", 0, 0);
    cases.push_back({"BMP without resolution", dir / "zero.bmp", 96, 96});
    WriteTiff(dir / "inch.tif", 600, RESUNIT_INCH);
    cases.push_back({"TIFF inch", dir / "inch.tif", 600, 600});
    WriteTiff(dir / "cm.tif", 100, RESUNIT_CENTIMETER);
    cases.push_back({"TIFF centimetre", dir / "cm.tif", 254, 254});
    WriteTiff(dir / "none.tif", 0, RESUNIT_INCH);
    cases.push_back({"TIFF without resolution", dir / "none.tif", 96, 96});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        double x = 0, y = 0;
        ASSERT_TRUE(plat::ReadPictureDpi(c.file, x, y));
        EXPECT_NEAR(x, c.dpiX, kDpiTol);
        EXPECT_NEAR(y, c.dpiY, kDpiTol);
        plat::Picture pic;
        std::string err;
        ASSERT_TRUE(plat::LoadPicture(c.file, pic, 1, &err)) << err;
        EXPECT_GT(pic.width, 0);
        EXPECT_EQ(pic.channels, 1);
        EXPECT_EQ(pic.pixels.size(), size_t(pic.width) * pic.height);
        EXPECT_NEAR(pic.dpiX, c.dpiX, kDpiTol);
    }
}

TEST(PictureTest, PixelsComeTopRowFirstInEveryFormat) {
    testsupport::TempDir dir;
    WriteTiff(dir / "g.tif", 0, RESUNIT_INCH);
    plat::Picture pic;
    ASSERT_TRUE(plat::LoadPicture(dir / "g.tif", pic, 1));
    ASSERT_EQ(pic.width, 3);
    ASSERT_EQ(pic.height, 2);
    EXPECT_EQ(pic.pixels[0], 0);   // row 0, x 0
    EXPECT_EQ(pic.pixels[3], 10);  // row 1, x 0
    EXPECT_EQ(pic.pixels[5], 200);

    auto px = Gradient(4, 3);
    stbi_write_png((dir / "g.png").c_str(), 4, 3, 3, px.data(), 12);
    ASSERT_TRUE(plat::LoadPicture(dir / "g.png", pic, 3));
    EXPECT_EQ(pic.pixels[(2 * 4 + 1) * 3], px[(2 * 4 + 1) * 3]);
}

TEST(PictureTest, RejectsMissingAndDamagedFiles) {
    testsupport::TempDir dir;
    WriteBytes(dir / "junk.png", "\x89PNG\r\n\x1a\nnot really");
    WriteBytes(dir / "empty.jpg", "");
    for (const char* name : {"missing.png", "junk.png", "empty.jpg"}) {
        SCOPED_TRACE(name);
        plat::Picture pic;
        std::string err;
        EXPECT_FALSE(plat::LoadPicture(dir / name, pic, 0, &err));
        EXPECT_FALSE(err.empty());
        EXPECT_TRUE(pic.Empty());
    }
    double x, y;
    EXPECT_FALSE(plat::ReadPictureDpi(dir / "missing.png", x, y));
    EXPECT_EQ(x, 96);
}

// A device named as a picture is refused before a byte is read: /dev/zero
// never ends, so reading it would hang the window and fill the memory. Run
// in a child with an alarm so a fault fails the test instead of hanging it.
TEST(PictureTest, DevicesAndFoldersAreNoPictures) {
    testsupport::TempDir dir;
    for (const std::filesystem::path& p : {std::filesystem::path("/dev/zero"), dir.path()}) {
        SCOPED_TRACE(p.string());
        const testsupport::ChildCost c = testsupport::CostInChild([&] {
            ::alarm(10);
            plat::Picture pic;
            double x, y;
            size_t w, h;
            int refused = 0;
            refused += !plat::LoadPicture(p, pic, 0);
            refused += !plat::ReadPictureDpi(p, x, y);
            refused += !plat::ReadPictureSize(p, w, h);
            return refused;
        });
        EXPECT_EQ(c.result, 3);
        if (c.readBytes >= 0) {
            EXPECT_LT(c.readBytes, 64 << 10);  // refused before reading
        }
    }
}

// A Huffman table whose symbol counts add up to more than 256 would make the
// decoder write past its tables, and a scan naming a table that was never
// defined would decode with uninitialised ones; the file is refused, also
// when fill bytes before SOI hide it from the format check.
TEST(PictureTest, RefusesJpegTablesThatOverflowOrWereNeverDefined) {
    testsupport::TempDir dir;
    WriteJpegWithDensity(dir / "ok.jpg", 1, 72, 72);
    std::string jpg = ReadBytes(dir / "ok.jpg");
    const size_t dht = jpg.find("\xFF\xC4");
    ASSERT_NE(dht, std::string::npos);
    for (size_t i = 0; i < 16; ++i) jpg[dht + 5 + i] = '\xFF';  // 16 x 255 symbols
    WriteBytes(dir / "tables.jpg", jpg);
    WriteBytes(dir / "filled.img", "\xFF" + jpg);
    // The scan of the first component names tables 3, which no DHT defines.
    std::string undefined = ReadBytes(dir / "ok.jpg");
    const size_t sos = undefined.find("\xFF\xDA");
    ASSERT_NE(sos, std::string::npos);
    undefined[sos + 6] = '\x33';
    WriteBytes(dir / "undefined.jpg", undefined);
    // Without its quantisation tables the decoder would dequantise with
    // whatever its memory held: the same file gave other pixels each load.
    std::string unquantised = ReadBytes(dir / "ok.jpg");
    for (size_t dqt; (dqt = unquantised.find("\xFF\xDB")) != std::string::npos;)
        unquantised.erase(dqt, 2 + ((size_t(uint8_t(unquantised[dqt + 2])) << 8) |
                                    uint8_t(unquantised[dqt + 3])));
    WriteBytes(dir / "unquantised.jpg", unquantised);
    for (const char* name : {"tables.jpg", "filled.img", "undefined.jpg", "unquantised.jpg"}) {
        SCOPED_TRACE(name);
        plat::Picture pic;
        std::string err;
        EXPECT_FALSE(plat::LoadPicture(dir / name, pic, 0, &err));
        EXPECT_FALSE(err.empty());
        EXPECT_TRUE(pic.Empty());
    }
    double x, y;
    EXPECT_FALSE(plat::ReadPictureDpi(dir / "filled.img", x, y));
    plat::Picture pic;
    EXPECT_TRUE(plat::LoadPicture(dir / "ok.jpg", pic, 0));
}

// A few bytes of header must not make the loader decode a picture of
// gigabytes: the declared size is read first and a picture above 2^26 pixels,
// or larger than its file could describe, or without pixels, is refused
// before anything large is allocated; so is a PNG whose chunk lengths or
// image data promise more than the file or the picture hold.
TEST(PictureTest, RefusesPicturesLargerThanTheirFileOrTheLimit) {
    testsupport::TempDir dir;
    struct Case {
        const char* name;
        std::string bytes;
    };
    std::string hugeChunk = PngOf(7, 5, 8, 0, std::string(6 * 5, '\0'));
    hugeChunk.replace(hugeChunk.find("IDAT") - 4, 4, Be32(0x7FFFFFF0u));
    const Case cases[] = {
        {"screen of 4 gigapixels.gif", TinyGif(65535, 65535)},
        {"16000 x 16000 from 30 bytes of data.gif", TinyGif(16000, 16000)},
        {"12945 x 41361.tga", TinyTga(12945, 41361, 19)},
        {"16000 x 16000 grey from 1 KiB.tga", TinyTga(16000, 16000, 1024)},
        {"5 x 16711684.bmp", TinyBmp(5, 16711684, 239)},
        {"height 0.bmp", TinyBmp(4, 0, 16)},
        {"image data chunk of 2 GiB declared.png", hugeChunk},
        {"65281 samples per pixel.tif", TinyTiff(65535, 2, 65281, 32773, 16)},
        {"16000 x 16000 uncompressed from 1 KiB.tif", TinyTiff(16000, 16000, 1, 1, 1024)},
        {"16000 x 16000 packbits from 1 KiB.tif", TinyTiff(16000, 16000, 1, 32773, 1024)},
        {"1 x 1 whose data inflates to 64 MiB.png", PngOf(1, 1, 8, 0, std::string(64 << 20, '\0'))},
        {"width 0.bmp", TinyBmp(0, 4, 16)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteBytes(dir / c.name, c.bytes);
        plat::Picture pic;
        std::string err;
        EXPECT_FALSE(plat::LoadPicture(dir / c.name, pic, 0, &err));
        EXPECT_FALSE(err.empty());
        EXPECT_TRUE(pic.Empty());
    }
}

// The limits leave real pictures alone: a blank bilevel page compressed as
// far as deflate goes, a uniform JPEG, and small files of every format.
TEST(PictureTest, HighlyCompressedAndSmallPicturesStillLoad) {
    testsupport::TempDir dir;
    WriteBytes(dir / "page.png", BlankBilevelPng(6000, 6000));
    const std::vector<uint8_t> grey(size_t(1024) * 1024 * 3, 200);
    ASSERT_TRUE(stbi_write_jpg((dir / "uniform.jpg").c_str(), 1024, 1024, 3, grey.data(), 50));
    WriteBytes(dir / "small.gif", TinyGif(1, 1));
    WriteBytes(dir / "small.tga", TinyTga(3, 2, 6));
    WriteBytes(dir / "small.bmp", TinyBmp(2, 2, 16));
    WriteBytes(dir / "small.tif", TinyTiff(4, 3, 1, 1, 12));
    WriteBytes(dir / "small.png",
               PngOf(3, 2, 8, 0, std::string("\0\x7f\x7f\x7f\0\x10\x20\x30", 8)));
    struct Case {
        const char* name;
        int width, height;
    };
    for (const Case& c : {Case{"page.png", 6000, 6000}, Case{"uniform.jpg", 1024, 1024},
                          Case{"small.gif", 1, 1}, Case{"small.tga", 3, 2}, Case{"small.bmp", 2, 2},
                          Case{"small.png", 3, 2}, Case{"small.tif", 4, 3}}) {
        SCOPED_TRACE(c.name);
        plat::Picture pic;
        std::string err;
        ASSERT_TRUE(plat::LoadPicture(dir / c.name, pic, 1, &err)) << err;
        EXPECT_EQ(pic.width, c.width);
        EXPECT_EQ(pic.height, c.height);
        EXPECT_EQ(pic.pixels.size(), size_t(c.width) * c.height);
    }
}

// The size comes from the header alone; every prefix of a valid file and
// files with damaged headers are answered without reading past the data
// (the table also runs under AddressSanitizer, ORVO_ASAN).
TEST(PictureTest, ReadsTheSizeFromTheHeaderOfDamagedFilesSafely) {
    testsupport::TempDir dir;
    WritePngWithPhys(dir / "a.png", 3780, 3780);
    WriteJpegWithDensity(dir / "a.jpg", 1, 300, 300);
    WriteTiff(dir / "a.tif", 72, RESUNIT_INCH);
    WriteBmp(dir / "a.bmp", 3780, 3780);
    struct Case {
        const char* name;
        size_t w, h;
    };
    for (const Case& c :
         {Case{"a.png", 4, 3}, Case{"a.jpg", 8, 8}, Case{"a.tif", 3, 2}, Case{"a.bmp", 2, 2}}) {
        SCOPED_TRACE(c.name);
        size_t w = 1, h = 1;
        ASSERT_TRUE(plat::ReadPictureSize(dir / c.name, w, h));
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(h, c.h);
        const std::string whole = ReadBytes(dir / c.name);
        for (size_t n = 0; n < whole.size(); n += std::max<size_t>(1, whole.size() / 64)) {
            WriteBytes(dir / "cut", whole.substr(0, n));
            plat::ReadPictureSize(dir / "cut", w, h);  // any answer, no overrun
            if (w != 0) {
                EXPECT_GT(h, 0u);
            }
        }
        std::string damaged = whole;
        for (size_t i = 8; i < std::min<size_t>(damaged.size(), 40); i += 3)
            damaged[i] = char(0xFF);
        WriteBytes(dir / "damaged", damaged);
        plat::ReadPictureSize(dir / "damaged", w, h);
    }
    size_t w = 1, h = 1;
    EXPECT_FALSE(plat::ReadPictureSize(dir / "missing.png", w, h));
    EXPECT_EQ(w, 0u);
    EXPECT_EQ(h, 0u);
    WriteBytes(dir / "text.png", "not a picture");
    EXPECT_FALSE(plat::ReadPictureSize(dir / "text.png", w, h));
    // A header claiming 10000 x 10000 pixels over 4 x 3 of data is read as
    // a size without decoding anything.
    std::string big = ReadBytes(dir / "a.png");
    const std::string ihdr = "IHDR" + Be32(10000) + Be32(10000) + big.substr(24, 5);
    big.replace(12, 17, ihdr);
    big.replace(29, 4, Be32(Crc32(ihdr)));
    WriteBytes(dir / "big.png", big);
    EXPECT_TRUE(plat::ReadPictureSize(dir / "big.png", w, h));
    EXPECT_EQ(w, 10000u);
    EXPECT_EQ(h, 10000u);
}

}  // namespace

namespace {

// Transparent pixels on white, for every channel layout; refusals without
// allocating what the picture only declares.
TEST(PictureTest, RgbOnWhiteForEachLayoutAndRefusals) {
    struct Row {
        const char* what;
        int channels;
        std::vector<uint8_t> pixel;
        std::vector<uint8_t> want;
    } rows[] = {
        {"grey", 1, {40}, {40, 40, 40}},
        {"grey, half transparent", 2, {0, 128}, {127, 127, 127}},
        {"RGB", 3, {1, 2, 3}, {1, 2, 3}},
        {"RGBA opaque", 4, {10, 20, 30, 255}, {10, 20, 30}},
        {"RGBA transparent", 4, {10, 20, 30, 0}, {255, 255, 255}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        plat::Picture pic;
        pic.width = 2;
        pic.height = 1;
        pic.channels = r.channels;
        pic.pixels = r.pixel;
        pic.pixels.insert(pic.pixels.end(), r.pixel.begin(), r.pixel.end());
        std::vector<uint8_t> rgb;
        ASSERT_TRUE(plat::PictureRgbOnWhite(pic, rgb));
        ASSERT_EQ(rgb.size(), 6u);
        EXPECT_EQ(std::vector<uint8_t>(rgb.begin() + 3, rgb.end()), r.want);
    }
    plat::Picture shortBuffer;
    shortBuffer.width = 3;
    shortBuffer.height = 3;
    shortBuffer.channels = 4;
    shortBuffer.pixels.assign(35, 0);  // one byte short
    std::vector<uint8_t> rgb{1};
    EXPECT_FALSE(plat::PictureRgbOnWhite(shortBuffer, rgb));
    EXPECT_TRUE(rgb.empty());
    // 50000 x 50000 declared: W x H x 3 passes the int range of a window
    // bitmap; refused before anything is allocated.
    plat::Picture huge;
    huge.width = huge.height = 50000;
    huge.channels = 1;
    huge.pixels.assign(16, 0);
    EXPECT_FALSE(plat::PictureRgbOnWhite(huge, rgb));
    huge.pixels.assign(size_t(50000) * 50000 / 1000, 0);  // still short
    EXPECT_FALSE(plat::PictureRgbOnWhite(huge, rgb));
    plat::Picture big;
    big.width = 100;
    big.height = 100;
    big.channels = 1;
    big.pixels.assign(10000, 0);
    EXPECT_FALSE(plat::PictureRgbOnWhite(big, rgb, 29999));  // past the byte limit
    EXPECT_TRUE(plat::PictureRgbOnWhite(big, rgb, 30000));
}

}  // namespace

namespace {

// An empty image-data chunk ahead of the real one carries nothing: the
// picture loads with the same pixels (the decoder never sees the empty one).
TEST(PictureTest, EmptyImageDataChunkIsHarmless) {
    testsupport::TempDir dir;
    const std::string raw = std::string("\0\x10\x20\x30", 4) + std::string("\0\x40\x50\x60", 4);
    const std::string png = PngOf(3, 2, 8, 0, raw);
    const std::string empty = Be32(0) + "IDAT" + Be32(Crc32("IDAT"));
    for (const size_t at : {size_t(8 + 25), png.size() - 12}) {  // first, or just before IEND
        std::string withEmpty = png;
        withEmpty.insert(at, empty);
        WriteBytes(dir / "e.png", withEmpty);
        plat::Picture pic;
        ASSERT_TRUE(plat::LoadPicture(dir / "e.png", pic, 1)) << at;
        ASSERT_EQ(pic.pixels.size(), 6u);
        EXPECT_EQ(pic.pixels[0], 0x10);
        EXPECT_EQ(pic.pixels[5], 0x60);
    }
}

// Comments, metadata and padding describe no pixels: a picture that claims
// more than the bytes carrying its pixels could describe is refused as
// damaged, however large the file around those bytes.
TEST(PictureTest, PaddingBuysNoPixels) {
    testsupport::TempDir dir;
    // A real 8 x 8 JPEG whose frame header claims 4000 x 4000, behind 128 KiB
    // of comment segments.
    const std::vector<uint8_t> px = Gradient(8, 8);
    ASSERT_TRUE(stbi_write_jpg((dir / "small.jpg").c_str(), 8, 8, 3, px.data(), 90));
    std::string jpeg = ReadBytes(dir / "small.jpg");
    const size_t frame = jpeg.find("\xFF\xC0");
    ASSERT_NE(frame, std::string::npos);
    jpeg.replace(frame + 5, 4, std::string("\x0F\xA0\x0F\xA0", 4));
    const std::string comment = std::string("\xFF\xFE\xFF\xFF", 4) + std::string(65533, 'c');
    jpeg.insert(2, comment + comment);

    // A GIF of 4000 x 4000 from two bytes of image data, behind 64 KiB of
    // comment extension blocks.
    std::string gif = TinyGif(4000, 4000);
    std::string blocks = "\x21\xFE";
    for (int i = 0; i < 256; ++i) blocks += std::string(1, '\xFF') + std::string(255, 'c');
    gif.insert(13 + 6, blocks + std::string(1, '\0'));

    // A BMP of 1000 x 1000 whose pixel data starts after a gap of 200 KiB
    // and holds 16 bytes.
    std::string bmp = TinyBmp(1000, 1000, 16);
    const uint32_t gap = 200 << 10;
    bmp.insert(54, std::string(gap, '\0'));
    bmp.replace(2, 4, Le32(uint32_t(bmp.size())));
    bmp.replace(10, 4, Le32(54 + gap));

    const struct {
        const char* name;
        const std::string& bytes;
    } cases[] = {{"commented.jpg", jpeg}, {"commented.gif", gif}, {"gap.bmp", bmp}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteBytes(dir / c.name, c.bytes);
        plat::Picture pic;
        std::string err;
        EXPECT_FALSE(plat::LoadPicture(dir / c.name, pic, 1, &err));
        EXPECT_NE(err.find("larger than its file"), std::string::npos) << err;
        EXPECT_TRUE(pic.Empty());
    }
}

// Every picture of at most 1 MiB is refused or loads within 256 MiB, through
// each entry point and whatever its layout; an honest 8192 x 8192 grey PNG
// still loads. Measured in a child process, so the peak is this load's own.
TEST(PictureTest, EveryEntryPointLoadsWithinItsMemory) {
    testsupport::TempDir dir;
    const fs::path corpus = testsupport::SourcePath("tests/platform/fuzz/corpus/picture");
    WriteBytes(dir / "grey.png", BlankPng(8192, 8192, 8, 0));
    WriteBytes(dir / "rgba.png", BlankPng(8192, 8192, 8, 6));
    WriteBytes(dir / "grey16.png", BlankPng(8192, 8192, 16, 0));
    WriteBytes(dir / "rgb.png", BlankPng(6000, 6000, 8, 2));
    const struct {
        fs::path file;
        bool greyLoads;  // the grey entry point must load it
    } files[] = {
        {corpus / "jpeg_16384_grey_padded.jpg", false},  // 16384 x 16384 behind comments
        {corpus / "png_grey_zeros_16384.png", false},    // honest, but above the limit
        {dir / "grey.png", true},                        // honest and at the limit
        {dir / "rgba.png", false},
        {dir / "grey16.png", false},
        {dir / "rgb.png", true},
    };
    constexpr long kMaxPeakKb = 256 * 1024;
    for (const auto& f : files) {
        ASSERT_LE(fs::file_size(f.file), uintmax_t(1) << 20) << f.file;
        for (const int channels : {1, 0, 4}) {
            SCOPED_TRACE(f.file.filename().string() + " as " + std::to_string(channels));
            const testsupport::ChildCost cost = testsupport::CostInChild([&] {
                plat::Picture pic;
                std::string err;
                if (!plat::LoadPicture(f.file, pic, channels, &err)) return err.empty() ? 3 : 0;
                const size_t declared = size_t(pic.width) * pic.height * pic.channels;
                return pic.pixels.size() == declared ? 1 : 2;
            });
            EXPECT_GE(cost.peakKb, 0);
            if (!testsupport::kAddressSanitizer) {
                EXPECT_LT(cost.peakKb, kMaxPeakKb);
            }
            EXPECT_TRUE(cost.result == 0 || cost.result == 1) << cost.result;
            if (f.greyLoads && channels == 1) {
                EXPECT_EQ(cost.result, 1);
            }
        }
    }
}

}  // namespace

namespace {

std::string Be16(uint32_t v) {
    return {char((v >> 8) & 0xFF), char(v & 0xFF)};
}

// A grey JPEG of w x h decoded by `scans` scans of a few bytes each: a
// baseline file repeats whole scans, a progressive one has a DC scan and then
// AC refinement scans. Each Huffman table has one code of one bit, so the
// zeros after each scan header (and past it) decode as blocks: the AC table's
// only symbol is an end-of-block run of 16,384 blocks in a progressive file.
// The first scan holds a byte of zeros per 1,024 pixels, as much entropy
// data as a picture of that size needs to be believed.
std::string ManyScanJpeg(uint16_t w, uint16_t h, int scans, bool progressive) {
    std::string j = "\xFF\xD8";
    j += std::string("\xFF\xDB", 2) + Be16(67) + std::string(1, '\0') + std::string(64, '\1');
    j += std::string(progressive ? "\xFF\xC2" : "\xFF\xC0", 2) + Be16(11) + char(8) + Be16(h) +
         Be16(w) + std::string("\x01\x01\x11\x00", 4);
    auto table = [](char kind, char symbol) {
        return std::string("\xFF\xC4", 2) + Be16(20) + kind + std::string(1, '\1') +
               std::string(15, '\0') + symbol;
    };
    j += table('\x00', '\x00') + table('\x10', progressive ? '\xE0' : '\x00');
    const std::string zeros(4, '\0');
    const std::string header =
        std::string("\xFF\xDA", 2) + Be16(8) + std::string("\x01\x01\x00", 3);
    j += header + std::string(progressive ? "\x00\x00\x00" : "\x00\x3F\x00", 3) +
         std::string(size_t(w) * h / 1024, '\0');  // DC and AC, or the DC scan
    for (int i = 1; i < scans; ++i)
        j += header +
             (progressive ? std::string("\x01\x3F\x10", 3) : std::string("\x00\x3F\x00", 3)) +
             zeros;
    return j + "\xFF\xD9";
}

// A colour JPEG written by libjpeg's progressive script (ten scans), as
// cameras and image editors save them.
std::string ProgressiveJpeg(int w, int h) {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr jerr{};
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    jpeg_mem_dest(&cinfo, &out, &outSize);
    cinfo.image_width = JDIMENSION(w);
    cinfo.image_height = JDIMENSION(h);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 90, TRUE);
    jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<JSAMPLE> row(size_t(w) * 3);
    while (cinfo.next_scanline < cinfo.image_height) {
        const unsigned y = cinfo.next_scanline;
        for (int x = 0; x < w; ++x) {
            row[3 * x] = JSAMPLE((x * 7 + y) & 0xFF);
            row[3 * x + 1] = JSAMPLE((x ^ y) & 0xFF);
            row[3 * x + 2] = JSAMPLE(y & 0xFF);
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::string bytes(reinterpret_cast<const char*>(out), outSize);
    std::free(out);
    return bytes;
}

size_t CountScans(const std::string& jpeg) {
    size_t n = 0;
    for (size_t at = jpeg.find("\xFF\xDA"); at != std::string::npos;
         at = jpeg.find("\xFF\xDA", at + 2))
        ++n;
    return n;
}

// Each entry point on one file in a child: what it answered, the time and
// the peak. 1 loaded, 0 refused with a reason, 2 refused without one.
struct EntryCost {
    const char* entry;
    testsupport::ChildCost cost;
};

std::vector<EntryCost> LoadThroughEveryEntryPoint(const fs::path& file);

// Each entry point refused the file with a reason, having done less work
// than it did to load an honest picture (`honest`, the same entry points in
// the same order). Processor time against processor time in this process:
// the ratio holds on a slow machine and beside any load, where a bound in
// seconds would not.
void ExpectRefusedForLessThan(const std::vector<EntryCost>& refused,
                              const std::vector<EntryCost>& honest, const std::string& name) {
    ASSERT_EQ(refused.size(), honest.size());
    for (size_t i = 0; i < refused.size(); ++i) {
        SCOPED_TRACE(name + " through " + refused[i].entry);
        EXPECT_EQ(refused[i].cost.result, 0);
        EXPECT_EQ(honest[i].cost.result, 1);
        EXPECT_LT(refused[i].cost.cpuSeconds, honest[i].cost.cpuSeconds);
    }
}

std::vector<EntryCost> LoadThroughEveryEntryPoint(const fs::path& file) {
    std::vector<EntryCost> costs;
    for (const int channels : {1, 0, 4}) {
        costs.push_back({channels == 1   ? "grey"
                         : channels == 0 ? "own channels"
                                         : "four channels",
                         testsupport::CostInChild([&] {
                             plat::Picture pic;
                             std::string err;
                             if (plat::LoadPicture(file, pic, channels, &err)) return 1;
                             return err.empty() ? 2 : 0;
                         })});
    }
    costs.push_back({"rows", testsupport::CostInChild([&] {
                         std::string err;
                         size_t rows = 0;
                         const bool ok = plat::LoadPictureRows(
                             file, 4, 3.0, [](const plat::Picture&) { return true; },
                             [&](int, const uint8_t*) { ++rows; }, &err);
                         if (ok) return rows > 0 ? 1 : 2;
                         return err.empty() ? 2 : 0;
                     })});
    return costs;
}

// A JPEG's scans each go over every block of the components they name, and
// entropy data past a marker reads as zeros: a file of many scans a few
// bytes each asks for minutes of decoding. The work (scans x blocks) is
// counted from the headers and such a file is refused before decoding, in
// every entry point; an honest progressive picture loads.
TEST(PictureTest, JpegOfManyScansIsRefusedFromItsHeaders) {
    testsupport::TempDir dir;
    const fs::path corpus = testsupport::SourcePath("tests/platform/fuzz/corpus/picture");
    WriteBytes(dir / "baseline.jpg", ManyScanJpeg(2048, 2048, 300, false));
    WriteBytes(dir / "progressive.jpg", ManyScanJpeg(2048, 2048, 300, true));
    WriteBytes(dir / "progressive 7000.jpg", ManyScanJpeg(7000, 7000, 40, true));
    WriteBytes(dir / "1 MiB of scans.jpg",
               ManyScanJpeg(2048, 2048, 74000, true));  // once half an hour
    // The measure of the refusals' work: decoding one honest picture of a
    // few scans through the same entry points, on this machine under its
    // present load (each file above would decode 30 to 7,000 times as long).
    WriteBytes(dir / "few.jpg", ManyScanJpeg(2048, 2048, 10, true));
    const std::vector<EntryCost> honestCosts = LoadThroughEveryEntryPoint(dir / "few.jpg");
    for (const fs::path& file :
         {corpus / "jpeg_prog_refine_2048_1000scans.jpg", dir / "baseline.jpg",
          dir / "progressive.jpg", dir / "progressive 7000.jpg", dir / "1 MiB of scans.jpg"}) {
        ExpectRefusedForLessThan(LoadThroughEveryEntryPoint(file), honestCosts,
                                 file.filename().string());
        plat::Picture pic;
        std::string err;
        EXPECT_FALSE(plat::LoadPicture(file, pic, 0, &err));
        EXPECT_NE(err.find("scans"), std::string::npos) << err;
        size_t w = 0, h = 0;
        EXPECT_TRUE(plat::ReadPictureSize(file, w, h));  // the header itself is sound
    }

    // The same layouts with a few scans are pictures like any other.
    WriteBytes(dir / "few baseline.jpg", ManyScanJpeg(2048, 2048, 3, false));
    const std::string honest = ProgressiveJpeg(5000, 4000);
    ASSERT_EQ(CountScans(honest), 10u);
    WriteBytes(dir / "honest.jpg", honest);
    for (const char* name : {"few.jpg", "few baseline.jpg", "honest.jpg"}) {
        SCOPED_TRACE(name);
        plat::Picture pic;
        std::string err;
        ASSERT_TRUE(plat::LoadPicture(dir / name, pic, 0, &err)) << err;
        EXPECT_EQ(pic.pixels.size(), size_t(pic.width) * pic.height * pic.channels);
    }
    plat::Picture pic;
    ASSERT_TRUE(plat::LoadPicture(dir / "honest.jpg", pic, 3));
    ASSERT_EQ(pic.width, 5000);
    ASSERT_EQ(pic.height, 4000);
    const size_t at = (size_t(1234) * 5000 + 321) * 3;  // x 321, y 1234
    EXPECT_NEAR(pic.pixels[at + 2], 1234 & 0xFF, 6);
}

}  // namespace

namespace {

// One strip of `rows` rows of w pixels, `spp` samples of `bits` bits, as
// libtiff compresses it; the samples are a gentle ramp.
std::string CompressedStrip(const fs::path& scratch, uint32_t w, uint32_t rows, uint16_t spp,
                            uint16_t bits, uint16_t compression) {
    TIFF* t = TIFFOpen(scratch.c_str(), "w");
    if (!t) return {};
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, rows);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, spp);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, spp >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rows);
    TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
    if (compression == COMPRESSION_JPEG)
        TIFFSetField(t, TIFFTAG_JPEGTABLESMODE, 0);  // tables in the strip
    std::vector<uint8_t> samples(size_t(w) * rows * spp * bits / 8);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = uint8_t(i / 64);
    TIFFWriteEncodedStrip(t, 0, samples.data(), tmsize_t(samples.size()));
    TIFFClose(t);
    t = TIFFOpen(scratch.c_str(), "r");
    if (!t) return {};
    std::string raw(size_t(TIFFGetStrileByteCount(t, 0)), '\0');
    TIFFReadRawStrip(t, 0, raw.data(), tmsize_t(raw.size()));
    TIFFClose(t);
    return raw;
}

enum class StripLayout { Own, Shared, Overlapping };

// A TIFF of w x h whose strips of `rows` rows are each the bytes `strip`:
// every strip a copy of its own, all of them one copy, or each starting a
// byte after the one before; then `padding` bytes that no tag points at.
std::string StripTiff(uint32_t w, uint32_t h, uint16_t spp, uint16_t bits, uint16_t compression,
                      uint32_t rows, const std::string& strip, StripLayout layout,
                      size_t padding = 0) {
    const uint32_t strips = (h + rows - 1) / rows;
    std::string t = "II*" + std::string(1, '\0') + Le32(0);  // the directory's offset comes last
    std::vector<uint32_t> offsets(strips);
    for (uint32_t i = 0; i < strips; ++i) {
        if (layout == StripLayout::Own || i == 0) {
            offsets[i] = uint32_t(t.size());
            t += strip;
        } else {
            offsets[i] = offsets[0] + (layout == StripLayout::Overlapping ? i : 0);
        }
    }
    if (layout == StripLayout::Overlapping) t += std::string(strips, '\0');
    t += std::string(padding, '\0');
    auto array = [&](const std::vector<uint32_t>& values, bool shorts) {
        const uint32_t at = uint32_t(t.size());
        for (uint32_t v : values) t += shorts ? Le16(v) : Le32(v);
        return at;
    };
    struct Tag {
        uint16_t id, type;
        uint32_t count, value;
    };
    const std::vector<uint32_t> counts(strips, uint32_t(strip.size()));
    std::vector<Tag> tags = {
        {256, 4, 1, w},
        {257, 4, 1, h},
        {258, 3, spp,
         spp <= 2 ? bits | (spp == 2 ? bits << 16 : 0)
                  : array(std::vector<uint32_t>(spp, bits), true)},
        {259, 3, 1, compression},
        {262, 3, 1, spp >= 3 ? 2u : 1u},
        {273, 4, strips, strips == 1 ? offsets[0] : array(offsets, false)},
        {277, 3, 1, spp},
        {278, 4, 1, rows},
        {279, 4, strips, strips == 1 ? counts[0] : array(counts, false)},
        {284, 3, 1, 1},
    };
    if (t.size() % 2) t += '\0';
    t.replace(4, 4, Le32(uint32_t(t.size())));
    t += Le16(uint32_t(tags.size()));
    for (const Tag& tag : tags)
        t += Le16(tag.id) + Le16(tag.type) + Le32(tag.count) + Le32(tag.value);
    return t + Le32(0);
}

// libtiff decodes each strip from wherever its offset points, so strips that
// share one compressed stream decode it once each; LZMA and ZSTD turn a few
// kilobytes into gigabytes, and the ratio guard knew none of them. A TIFF
// load decompresses at most a bounded number of sample bytes, strips that
// share or overlap their bytes are refused, and padding adds nothing to what
// the strips can hold. Real TIFFs of every compression still load.
TEST(PictureTest, TiffDecompressionIsBoundedWhateverTheCompression) {
    testsupport::TempDir dir;
    const fs::path scratch = dir / "strip.tif";
    const std::string lzma = CompressedStrip(scratch, 7000, 8, 16, 16, COMPRESSION_LZMA);
    const std::string zstd = CompressedStrip(scratch, 7000, 8, 16, 16, COMPRESSION_ZSTD);
    const std::string deflate = CompressedStrip(scratch, 4096, 16, 1, 8, COMPRESSION_ADOBE_DEFLATE);
    const std::string wideLzma = CompressedStrip(scratch, 4096, 16, 16, 16, COMPRESSION_LZMA);
    const std::string lzw = CompressedStrip(scratch, 4096, 256, 1, 8, COMPRESSION_LZW);
    ASSERT_FALSE(lzma.empty());
    ASSERT_FALSE(zstd.empty());
    ASSERT_FALSE(deflate.empty());
    ASSERT_FALSE(lzw.empty());
    const fs::path corpus = testsupport::SourcePath("tests/platform/fuzz/corpus/picture");
    const struct {
        const char* name;
        std::string bytes;
        const char* why;  // part of the reason given
    } cases[] = {
        {"lzma shared.tif",
         StripTiff(7000, 7000, 16, 16, COMPRESSION_LZMA, 8, lzma, StripLayout::Shared), "share"},
        {"zstd shared.tif",
         StripTiff(7000, 7000, 16, 16, COMPRESSION_ZSTD, 8, zstd, StripLayout::Shared), "share"},
        {"deflate overlapping.tif",
         StripTiff(4096, 4096, 1, 8, COMPRESSION_ADOBE_DEFLATE, 16, deflate,
                   StripLayout::Overlapping),
         "share"},
        // 512 MiB of samples from strips of their own: honest, but more
        // decompression than one load may do.
        {"lzma 512 MiB.tif",
         StripTiff(4096, 4096, 16, 16, COMPRESSION_LZMA, 16, wideLzma, StripLayout::Own),
         "too large"},
        // The strips hold a few kilobytes; the padding would have let the
        // header claim 4,096 times the file.
        {"lzw padded.tif",
         StripTiff(4096, 8192, 1, 8, COMPRESSION_LZW, 4096, lzw.substr(0, 1024), StripLayout::Own,
                   900 << 10),
         "larger than its file"},
    };
    // The measure of the refusals' work: the same LZMA strips, each with
    // bytes of its own, in a picture of a sound size (each refused file
    // would decompress 36 to 900 times as much).
    WriteBytes(dir / "lzma own.tif",
               StripTiff(7000, 64, 16, 16, COMPRESSION_LZMA, 8, lzma, StripLayout::Own));
    const std::vector<EntryCost> honestCosts = LoadThroughEveryEntryPoint(dir / "lzma own.tif");
    for (const auto& c : cases) {
        WriteBytes(dir / c.name, c.bytes);
        ASSERT_LE(c.bytes.size(), size_t(1) << 20);
        const std::vector<EntryCost> costs = LoadThroughEveryEntryPoint(dir / c.name);
        ExpectRefusedForLessThan(costs, honestCosts, c.name);
        for (const EntryCost& e : costs) {
            SCOPED_TRACE(std::string(c.name) + " through " + e.entry);
            EXPECT_LT(e.cost.peakKb, 64 * 1024);
        }
        plat::Picture pic;
        std::string err;
        EXPECT_FALSE(plat::LoadPicture(dir / c.name, pic, 0, &err)) << c.name;
        EXPECT_NE(err.find(c.why), std::string::npos) << c.name << ": " << err;
    }
    ExpectRefusedForLessThan(
        LoadThroughEveryEntryPoint(corpus / "tiff_lzma_shared_strips_7000.tif"), honestCosts,
        "tiff_lzma_shared_strips_7000.tif");

    // The same strips, each with bytes of its own, in a picture of a sound
    // size; and a small TIFF of each compression libtiff writes.
    WriteBytes(dir / "zstd own.tif",
               StripTiff(7000, 64, 16, 16, COMPRESSION_ZSTD, 8, zstd, StripLayout::Own));
    for (const char* name : {"lzma own.tif", "zstd own.tif"}) {
        SCOPED_TRACE(name);
        plat::Picture pic;
        std::string err;
        ASSERT_TRUE(plat::LoadPicture(dir / name, pic, 3, &err)) << err;
        EXPECT_EQ(pic.width, 7000);
        EXPECT_EQ(pic.height, 64);
    }
    for (const uint16_t compression :
         {COMPRESSION_NONE, COMPRESSION_PACKBITS, COMPRESSION_LZW, COMPRESSION_ADOBE_DEFLATE,
          COMPRESSION_LZMA, COMPRESSION_ZSTD, COMPRESSION_JPEG}) {
        SCOPED_TRACE(compression);
        const std::string strip = CompressedStrip(scratch, 64, 16, 3, 8, compression);
        ASSERT_FALSE(strip.empty());
        WriteBytes(dir / "small.tif",
                   StripTiff(64, 48, 3, 8, compression, 16, strip, StripLayout::Own));
        plat::Picture pic;
        std::string err;
        ASSERT_TRUE(plat::LoadPicture(dir / "small.tif", pic, 3, &err)) << err;
        EXPECT_EQ(pic.width, 64);
        EXPECT_EQ(pic.height, 48);
        EXPECT_NEAR(pic.pixels[(47 * 64 + 63) * 3], (64 * 3 * 15 + 63 * 3) / 64, 4);
    }
}

// A JPEG-compressed TIFF holds a JPEG per strip, each free to have many scans:
// the work of all of them together is bounded like a JPEG file's.
TEST(PictureTest, JpegStripsOfATiffAreBoundedInTheirScans) {
    testsupport::TempDir dir;
    // 256 strips of 2048 x 32, each a progressive JPEG of 90 scans of 1,024
    // blocks: 23.6 million blocks decoded from 360 KB.
    const std::string strip = ManyScanJpeg(2048, 32, 90, true);
    WriteBytes(dir / "scans.tif",
               StripTiff(2048, 8192, 1, 8, COMPRESSION_JPEG, 32, strip, StripLayout::Own));
    plat::Picture pic;
    std::string err;
    EXPECT_FALSE(plat::LoadPicture(dir / "scans.tif", pic, 0, &err));
    EXPECT_NE(err.find("scans"), std::string::npos) << err;
}

}  // namespace

namespace {

// A BMP may store its rows top first, saying so by a negative height; it
// loads as its bottom-up twin does, through the loader and the size reader.
TEST(PictureTest, TopDownBmpLoadsLikeItsBottomUpTwin) {
    testsupport::TempDir dir;
    const std::vector<uint8_t> px = Gradient(4, 3);  // rows of 12 bytes: no row padding
    ASSERT_TRUE(stbi_write_bmp((dir / "up.bmp").c_str(), 4, 3, 3, px.data()));
    const std::string up = ReadBytes(dir / "up.bmp");
    const size_t data = size_t(uint8_t(up[10])) | size_t(uint8_t(up[11])) << 8;
    std::string down = up.substr(0, data);
    down.replace(22, 4, Le32(uint32_t(-3)));
    for (int y = 2; y >= 0; --y) down += up.substr(data + size_t(y) * 12, 12);
    WriteBytes(dir / "down.bmp", down);

    plat::Picture a, b;
    std::string err;
    ASSERT_TRUE(plat::LoadPicture(dir / "up.bmp", a, 3, &err)) << err;
    ASSERT_TRUE(plat::LoadPicture(dir / "down.bmp", b, 3, &err)) << err;
    EXPECT_EQ(b.width, 4);
    EXPECT_EQ(b.height, 3);
    EXPECT_EQ(a.pixels, b.pixels);
    EXPECT_EQ(b.pixels, px);
    size_t w = 0, h = 0;
    ASSERT_TRUE(plat::ReadPictureSize(dir / "down.bmp", w, h));
    EXPECT_EQ(w, 4u);
    EXPECT_EQ(h, 3u);

    const fs::path sample =
        testsupport::SourcePath("tests/platform/fuzz/corpus/picture/bmp_topdown_4x-4.bmp");
    plat::Picture grey;
    ASSERT_TRUE(plat::LoadPicture(sample, grey, 1, &err)) << err;
    EXPECT_EQ(grey.width, 4);
    EXPECT_EQ(grey.height, 4);
    EXPECT_EQ(grey.pixels, std::vector<uint8_t>(16, 0x80));
    // The most negative height is no picture.
    std::string lowest = down;
    lowest.replace(22, 4, Le32(0x80000000u));
    WriteBytes(dir / "lowest.bmp", lowest);
    EXPECT_FALSE(plat::LoadPicture(dir / "lowest.bmp", grey, 1, &err));
    EXPECT_FALSE(plat::ReadPictureSize(dir / "lowest.bmp", w, h));
}

// BigTIFF differs from TIFF only in the width of its offsets: it loads with
// the same pixels, resolution and size.
TEST(PictureTest, BigTiffLoadsLikeTiff) {
    testsupport::TempDir dir;
    WriteTiff(dir / "classic.tif", 300, RESUNIT_INCH);
    {
        TIFF* in = TIFFOpen((dir / "classic.tif").c_str(), "r");
        ASSERT_NE(in, nullptr);
        TIFF* out = TIFFOpen((dir / "big.tif").c_str(), "w8");
        ASSERT_NE(out, nullptr);
        uint32_t w = 0, h = 0;
        TIFFGetField(in, TIFFTAG_IMAGEWIDTH, &w);
        TIFFGetField(in, TIFFTAG_IMAGELENGTH, &h);
        TIFFSetField(out, TIFFTAG_IMAGEWIDTH, w);
        TIFFSetField(out, TIFFTAG_IMAGELENGTH, h);
        TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(out, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        TIFFSetField(out, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(out, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
        TIFFSetField(out, TIFFTAG_XRESOLUTION, 300.0f);
        TIFFSetField(out, TIFFTAG_YRESOLUTION, 300.0f);
        TIFFSetField(out, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        std::vector<uint8_t> row(w);
        for (uint32_t y = 0; y < h; ++y) {
            TIFFReadScanline(in, row.data(), y, 0);
            TIFFWriteScanline(out, row.data(), y, 0);
        }
        TIFFClose(out);
        TIFFClose(in);
    }
    ASSERT_EQ(ReadBytes(dir / "big.tif").substr(0, 4), std::string("II+\0", 4));
    plat::Picture classic, big;
    std::string err;
    ASSERT_TRUE(plat::LoadPicture(dir / "classic.tif", classic, 0, &err)) << err;
    ASSERT_TRUE(plat::LoadPicture(dir / "big.tif", big, 0, &err)) << err;
    EXPECT_EQ(big.width, classic.width);
    EXPECT_EQ(big.height, classic.height);
    EXPECT_EQ(big.pixels, classic.pixels);
    EXPECT_NEAR(big.dpiX, 300, kDpiTol);
    size_t w = 0, h = 0;
    ASSERT_TRUE(plat::ReadPictureSize(dir / "big.tif", w, h));
    EXPECT_EQ(w, 3u);
    EXPECT_EQ(h, 2u);
    double x = 0, y = 0;
    ASSERT_TRUE(plat::ReadPictureDpi(dir / "big.tif", x, y));
    EXPECT_NEAR(y, 300, kDpiTol);
}

// The file patterns of every format the loader reads, independent of the
// list the filters are built from: a format dropped from that list (or one
// the loader does not read added to it) shows here.
const std::set<std::wstring> kLoaderPatterns = {L"*.png", L"*.jpg",  L"*.jpeg", L"*.bmp",
                                                L"*.tif", L"*.tiff", L"*.tga",  L"*.gif"};

std::vector<std::wstring> SplitAt(const std::wstring& text, wchar_t sep) {
    std::vector<std::wstring> parts;
    size_t from = 0;
    for (size_t at; (at = text.find(sep, from)) != std::wstring::npos; from = at + 1)
        parts.push_back(text.substr(from, at - from));
    parts.push_back(text.substr(from));
    return parts;
}

std::set<std::wstring> PatternSet(const std::wstring& patterns) {
    const std::vector<std::wstring> parts = SplitAt(patterns, L';');
    return {parts.begin(), parts.end()};
}

TEST(PictureFilters, EveryFilterNamesEveryFormatTheLoaderReads) {
    EXPECT_EQ(PatternSet(plat::PicturePatterns()), kLoaderPatterns);

    // "text|patterns|...|所有檔案 (*.*)|*.*||": the first entry offers every
    // picture, one entry per format follows, all files come last.
    const std::wstring filter = plat::PictureFileFilter();
    ASSERT_GE(filter.size(), 2u);
    ASSERT_EQ(filter.substr(filter.size() - 2), L"||");
    const std::vector<std::wstring> parts = SplitAt(filter.substr(0, filter.size() - 2), L'|');
    ASSERT_EQ(parts.size() % 2, 0u) << "text and patterns in pairs";
    ASSERT_EQ(parts.size(), 2 * (std::size(plat::kPictureFormats) + 2));
    EXPECT_EQ(PatternSet(parts[1]), kLoaderPatterns);
    EXPECT_NE(parts[0].find(parts[1]), std::wstring::npos) << "the text shows the patterns";
    std::set<std::wstring> perFormat;
    for (size_t i = 2; i + 2 < parts.size(); i += 2) {
        EXPECT_NE(parts[i].find(parts[i + 1]), std::wstring::npos) << parts[i];
        for (const std::wstring& p : PatternSet(parts[i + 1])) perFormat.insert(p);
    }
    EXPECT_EQ(perFormat, kLoaderPatterns);
    EXPECT_EQ(parts.back(), L"*.*");
}

// Every picture dialog remembers its last folder under one profile key, made
// from the filter's first entry: reordering or changing the list changes the
// key, and operators would find their folder forgotten once.
TEST(PictureFilters, PictureDialogsShareOneRememberedFolderKey) {
    plat::FileDialogRequest request;
    request.filter = plat::PictureFileFilter();
    EXPECT_EQ(plat::FileDialogKind(request), L"png_jpg_jpeg_bmp_tif_tiff_tga_gif");
}

// A small picture of each listed format, under every file name pattern the
// list gives it, loads.
TEST(PictureFilters, APictureOfEachListedFormatLoads) {
    testsupport::TempDir dir;
    const std::map<std::wstring, std::function<void(const fs::path&)>> writers = {
        {L"PNG", [](const fs::path& p) { WritePngWithPhys(p, 3780, 3780); }},
        {L"JPEG", [](const fs::path& p) { WriteJpegWithDensity(p, 1, 72, 72); }},
        {L"BMP", [](const fs::path& p) { WriteBmp(p, 3780, 3780); }},
        {L"TIFF", [](const fs::path& p) { WriteTiff(p, 72, RESUNIT_INCH); }},
        {L"TGA", [](const fs::path& p) { WriteBytes(p, TinyTga(3, 2, 6)); }},
        {L"GIF", [](const fs::path& p) { WriteBytes(p, TinyGif(1, 1)); }},
    };
    for (const plat::PictureFormat& format : plat::kPictureFormats) {
        const auto writer = writers.find(format.name);
        ASSERT_NE(writer, writers.end()) << "no sample picture for a listed format";
        for (const std::wstring& pattern : PatternSet(format.patterns)) {
            ASSERT_EQ(pattern.rfind(L"*.", 0), 0u);
            const fs::path file = dir / ("sample." + plat::WideToUtf8(pattern.substr(2)));
            SCOPED_TRACE(file.filename().string());
            writer->second(file);
            plat::Picture pic;
            std::string err;
            ASSERT_TRUE(plat::LoadPicture(file, pic, 0, &err)) << err;
            EXPECT_FALSE(pic.Empty());
        }
    }
}

}  // namespace
