#include "platform/Picture.h"

#include <cstring>
#include <fstream>

#include <gtest/gtest.h>
#include <tiffio.h>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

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

// A Huffman table whose symbol counts add up to more than 256 would make the
// decoder write past its tables; the file is refused, also when fill bytes
// before SOI hide it from the format check.
TEST(PictureTest, RefusesJpegHuffmanTableWithTooManySymbols) {
    testsupport::TempDir dir;
    WriteJpegWithDensity(dir / "ok.jpg", 1, 72, 72);
    std::string jpg = ReadBytes(dir / "ok.jpg");
    const size_t dht = jpg.find("\xFF\xC4");
    ASSERT_NE(dht, std::string::npos);
    for (size_t i = 0; i < 16; ++i) jpg[dht + 5 + i] = '\xFF';  // 16 x 255 symbols
    WriteBytes(dir / "tables.jpg", jpg);
    WriteBytes(dir / "filled.img", "\xFF" + jpg);
    for (const char* name : {"tables.jpg", "filled.img"}) {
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
    for (const Case& c : {Case{"a.png", 4, 3}, Case{"a.jpg", 8, 8}, Case{"a.tif", 3, 2},
                          Case{"a.bmp", 2, 2}}) {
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
        for (size_t i = 8; i < std::min<size_t>(damaged.size(), 40); i += 3) damaged[i] = char(0xFF);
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
