// Picture loading for the mappings: every format gives the same BGR bytes,
// rows padded to 4 bytes, transparency over white; hostile sizes are refused
// before anything is decoded.
#include "document/TexturePicture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "TexturePictureFixtures.h"
#include "document/DepthGrid.h"
#include "document/LoadProgress.h"
#include "platform/Prompt.h"
#include "support/TestSupport.h"

namespace {

using namespace textest;
using testsupport::TempDir;
using testsupport::WriteBytes;

// Two rows of red, green, blue, white and black: every pixel of a format
// must come out as these BGR bytes.
Pixels Palette5(int channels) {
    const uint8_t colours[5][3] = {
        {255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}, {0, 0, 0}};
    Pixels p{5, 2, channels, {}};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 5; ++x) {
            p.data.insert(p.data.end(), colours[x], colours[x] + 3);
            if (channels == 4) p.data.push_back(255);
        }
    return p;
}

TEST(TexturePicture, EveryFormatGivesBgrTopDownWithPaddedRows) {
    TempDir dir;
    const struct {
        const char* name;
        void (*write)(const fs::path&, const Pixels&);
        int channels;
        int tolerance;  // JPEG is lossy
    } formats[] = {
        {"rgb.png", WritePng, 3, 0}, {"rgba.png", WritePng, 4, 0}, {"b24.bmp", WriteBmp, 3, 0},
        {"b32.bmp", WriteBmp, 4, 0}, {"p.tga", WriteTga, 3, 0},    {"p.tif", WriteTiff, 3, 0},
        {"p.gif", WriteGif, 3, 0},   {"p.jpg", WriteJpeg, 3, 2},
    };
    // Columns of 5 distinct colours change every pixel, too sharp for JPEG:
    // it gets one colour per row instead.
    for (const auto& f : formats) {
        SCOPED_TRACE(f.name);
        const bool jpeg = f.tolerance > 0;
        Pixels px = jpeg ? Solid(16, 16, {30, 200, 90}) : Palette5(f.channels);
        f.write(dir / f.name, px);
        int w = -1, h = -1, stride = -1;
        std::vector<uint8_t> bgr(7, 1);
        ASSERT_TRUE(LoadTexturePicture(Params(dir / f.name), w, h, stride, bgr));
        ASSERT_EQ(w, px.width);
        ASSERT_EQ(h, px.height);
        EXPECT_EQ(stride, (3 * w + 3) & ~3);
        ASSERT_EQ(bgr.size(), size_t(stride) * h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const uint8_t* want = px.At(x, y);
                const uint8_t* got = &bgr[size_t(y) * stride + 3 * x];
                for (int c = 0; c < 3; ++c)
                    ASSERT_NEAR(got[c], want[2 - c], f.tolerance)
                        << x << "," << y << " channel " << c;
            }
    }
}

// The grey read straight from the rows is the grey of the colour copy, in
// every layout (alpha composited first), so the mappings that need only the
// grey give the same grid.
TEST(TexturePicture, GreyLoadMatchesTheGreyOfTheColourPicture) {
    TempDir dir;
    Pixels grey = Ramp(9, 4);
    grey.channels = 1;
    grey.data.resize(36);
    for (int i = 0; i < 36; ++i) grey.data[size_t(i)] = uint8_t(i * 7);
    Pixels alpha = Palette5(4);
    alpha.At(1, 0)[3] = 0;
    alpha.At(2, 1)[3] = 100;
    const struct {
        const char* name;
        void (*write)(const fs::path&, const Pixels&);
        Pixels px;
    } cases[] = {
        {"grey.png", WritePng, grey},       {"rgba.png", WritePng, alpha},
        {"rgb.bmp", WriteBmp, Palette5(3)}, {"p.jpg", WriteJpeg, Ramp(33, 17)},
        {"p.tif", WriteTiff, Palette5(4)},  {"p.gif", WriteGif, Palette5(3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.write(dir / c.name, c.px);
        int w = 0, h = 0, stride = 0, gw = -1, gh = -1;
        std::vector<uint8_t> bgr, expected, got(5, 9);
        ASSERT_TRUE(LoadTexturePicture(Params(dir / c.name), w, h, stride, bgr));
        PictureGrey(bgr, w, h, stride, expected);
        ASSERT_TRUE(LoadTextureGrey(Params(dir / c.name), gw, gh, got));
        EXPECT_EQ(gw, w);
        EXPECT_EQ(gh, h);
        EXPECT_EQ(got, expected);
    }
    int w = -1, h = -1;
    std::vector<uint8_t> none(3, 1);
    EXPECT_FALSE(LoadTextureGrey(Params(dir / "missing.png"), w, h, none));
    EXPECT_EQ(w, 0);
    EXPECT_TRUE(none.empty());
}

// A load on a thread with a watch moves the bar through its share and
// stops, failing, once the operator has confirmed Cancel.
TEST(TexturePicture, WatchedLoadReportsRowsAndStopsOnCancel) {
    TempDir dir;
    WritePng(dir / "r.png", Ramp(64, 256));
    LoadProgress progress(L"r.png");
    progress.Open();
    int w = 0, h = 0;
    std::vector<uint8_t> grey;
    {
        TexturePictureWatch watch(progress, 10, 60);
        ASSERT_TRUE(LoadTextureGrey(Params(dir / "r.png"), w, h, grey));
        EXPECT_EQ(progress.Percent(), 60);
    }
    plat::SetPromptAnswerer([](const plat::PromptRequest&) { return plat::IDYES; });
    ASSERT_TRUE(progress.OnCancel());
    plat::SetPromptAnswerer(nullptr);
    EXPECT_TRUE(LoadTextureGrey(Params(dir / "r.png"), w, h, grey)) << "no watch here";
    TexturePictureWatch watch(progress, 0, 100);
    EXPECT_FALSE(LoadTextureGrey(Params(dir / "r.png"), w, h, grey));
    EXPECT_TRUE(grey.empty());
    int stride = 0;
    EXPECT_FALSE(LoadTexturePicture(Params(dir / "r.png"), w, h, stride, grey));
}

TEST(TexturePicture, StrideRoundsRowsUpToFourBytes) {
    EXPECT_EQ(BgrStride(5), 16u);
    EXPECT_EQ(BgrStride(4), 12u);
    EXPECT_EQ(BgrStride(1), 4u);
    TempDir dir;
    WritePng(dir / "five.png", Solid(5, 3, {9, 9, 9}));
    int w, h, stride;
    std::vector<uint8_t> bgr;
    ASSERT_TRUE(LoadTexturePicture(Params(dir / "five.png"), w, h, stride, bgr));
    EXPECT_EQ(stride, 16);
    EXPECT_EQ(bgr.size(), 48u);
}

TEST(TexturePicture, AlphaIsCompositedOverWhite) {
    TempDir dir;
    // Palette PNG with tRNS: opaque red, fully transparent black, half-covered blue.
    WritePalettePng(dir / "pal.png", 3, 1, {255, 0, 0, 0, 0, 0, 0, 0, 255}, {255, 0, 128},
                    {0, 1, 2});
    int w, h, stride;
    std::vector<uint8_t> bgr;
    ASSERT_TRUE(LoadTexturePicture(Params(dir / "pal.png"), w, h, stride, bgr));
    ASSERT_EQ(w, 3);
    const uint8_t half = uint8_t((0 * 128 + 255 * 127 + 127) / 255);  // 127
    const uint8_t want[9] = {0, 0, 255, 255, 255, 255, 255, half, half};
    EXPECT_EQ(std::memcmp(bgr.data(), want, 9), 0);

    // A fully transparent picture is white, the deepest grey everywhere.
    WritePng(dir / "clear.png", Solid(4, 4, {10, 20, 30, 0}));
    ASSERT_TRUE(LoadTexturePicture(Params(dir / "clear.png"), w, h, stride, bgr));
    DepthGrid g;
    ASSERT_TRUE(g.Resize(4, 4));
    g.FillGreyFromPicture(bgr.data(), size_t(stride));
    for (uint8_t v : g.grey) EXPECT_EQ(v, 255);
}

TEST(TexturePicture, GreyFormulaInSinglePrecision) {
    const struct {
        uint8_t r, g, b, grey;
    } cases[] = {
        {255, 0, 0, 76},   // red
        {0, 255, 0, 150},  // green
        {0, 0, 255, 29},   // blue
        {255, 255, 255, 255}, {0, 0, 0, 0},
        {0, 36, 12, 23},   // 22.5 + 0.5 lands on 23 in float; double gives 22
        {0, 80, 110, 60},  // double gives 59
    };
    for (const auto& c : cases)
        EXPECT_EQ(GreyOfBgr(c.b, c.g, c.r), c.grey)
            << int(c.r) << "," << int(c.g) << "," << int(c.b);
    // The double-precision formula differs on the two rounding cases.
    EXPECT_EQ(int(0.299 * 0 + 0.587 * 36 + 0.114 * 12 + 0.5), 22);
    EXPECT_EQ(int(0.299 * 0 + 0.587 * 80 + 0.114 * 110 + 0.5), 59);
}

// Broken and hostile files: false, zero sizes, an empty buffer, no crash
// (this table also runs in the AddressSanitizer build).
TEST(TexturePicture, RefusesMissingDamagedAndHugePictures) {
    TempDir dir;
    WritePng(dir / "ok.png", Solid(8, 8, {1, 2, 3}));
    WriteBmp(dir / "ok.bmp", Solid(8, 8, {1, 2, 3}));
    const std::string png = testsupport::ReadBytes(dir / "ok.png");
    const std::string bmp = testsupport::ReadBytes(dir / "ok.bmp");
    // A header field patched in place; a file too short for it stays as it is
    // (and the test of that row then fails on the wrong reason, visibly).
    auto le32 = [](std::string s, size_t at, uint32_t v) {
        if (at > s.size() || s.size() - at < 4) return s;
        for (size_t i = 0; i < 4; ++i) s.replace(at + i, 1, 1, char((v >> (8 * i)) & 0xFF));
        return s;
    };
    auto be32 = [](std::string s, size_t at, uint32_t v) {
        if (at > s.size() || s.size() - at < 4) return s;
        for (size_t i = 0; i < 4; ++i) s.replace(at + i, 1, 1, char((v >> (24 - 8 * i)) & 0xFF));
        return s;
    };
    // A GIF header claiming 30,000 x 30,000 pixels with a few bytes of data.
    std::string gif = "GIF89a";
    gif += std::string{char(30000 & 0xFF), char(30000 >> 8), char(30000 & 0xFF), char(30000 >> 8)};
    gif += std::string("\x80\0\0", 3) + std::string(6, '\0') + ",";
    gif += std::string(4, '\0') +
           std::string{char(30000 & 0xFF), char(30000 >> 8), char(30000 & 0xFF), char(30000 >> 8)};
    gif += std::string("\0\x02\x02\x4c\x01\0;", 7);
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"empty.png", ""},
        {"half.png", png.substr(0, png.size() / 2)},
        {"header.png", png.substr(0, 30)},
        {"huge.png", be32(be32(png, 16, 30000), 20, 30000)},  // IHDR width and height
        {"huge.bmp", le32(le32(bmp, 18, 30000), 22, 30000)},
        {"huge.gif", gif},
        {"text.png", "not a picture at all"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteBytes(dir / c.name, c.bytes);
        int w = 7, h = 7, stride = 7;
        std::vector<uint8_t> bgr(5, 1);
        EXPECT_FALSE(LoadTexturePicture(Params(dir / c.name), w, h, stride, bgr));
        EXPECT_EQ(w, 0);
        EXPECT_EQ(h, 0);
        EXPECT_EQ(stride, 0);
        EXPECT_TRUE(bgr.empty());
    }
    // A BMP cut short decodes with its missing rows black: whatever the
    // result, the buffer matches the sizes it reports.
    WriteBytes(dir / "half.bmp", bmp.substr(0, 60));
    int w = 7, h = 7, stride = 7;
    std::vector<uint8_t> bgr(5, 1);
    if (LoadTexturePicture(Params(dir / "half.bmp"), w, h, stride, bgr))
        EXPECT_EQ(bgr.size(), size_t(stride) * h);
    else
        EXPECT_TRUE(bgr.empty());
    EXPECT_FALSE(LoadTexturePicture(Params(dir / "missing.png"), w, h, stride, bgr));
    EXPECT_EQ(w + h + stride, 0);
    EXPECT_TRUE(bgr.empty());
    EXPECT_FALSE(LoadTexturePicture(TextureMappingParams{}, w, h, stride, bgr));
}

TEST(TexturePicture, SizeComesFromTheHeaderAlone) {
    TempDir dir;
    WritePng(dir / "a.png", Solid(7, 3, {1, 2, 3}));
    WriteTiff(dir / "a.tif", Solid(6, 4, {1, 2, 3}));
    int w = 0, h = 0;
    ASSERT_TRUE(ReadTexturePictureSize(Params(dir / "a.png"), w, h));
    EXPECT_EQ(w, 7);
    EXPECT_EQ(h, 3);
    ASSERT_TRUE(ReadTexturePictureSize(Params(dir / "a.tif"), w, h));
    EXPECT_EQ(w, 6);
    EXPECT_EQ(h, 4);
    EXPECT_FALSE(ReadTexturePictureSize(Params(dir / "none.png"), w, h));
    EXPECT_EQ(w + h, 0);
}

// The texture path keeps its BGR rows and nothing else whole: an honest
// 8192 x 8192 grey PNG loads within 256 MiB, and pictures above the limit,
// or larger than the bytes carrying their pixels could describe, are
// refused at no cost. Measured in this process (a child process would count
// in the reader tests' peak of child processes).
TEST(TexturePicture, LoadsWithinItsMemory) {
    const fs::path corpus = testsupport::SourcePath("tests/document/fuzz/corpus/texture_picture");
    const struct {
        const char* file;
        int width;  // 0: refused
    } cases[] = {
        {"png_grey_8192.png", 8192},
        {"png_grey_zeros_16384.png", 0},
        {"jpeg_16384_grey_padded.jpg", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        std::ofstream clear("/proc/self/clear_refs");
        clear << "5";  // restarts the peak resident size
        clear.close();
        if (!clear) GTEST_SKIP() << "no /proc/self/clear_refs";
        const long before = testsupport::ProcStatusKb("VmRSS:");
        int w = 0, h = 0, stride = 0;
        std::vector<uint8_t> bgr;
        const bool loaded = LoadTexturePicture(Params(corpus / c.file), w, h, stride, bgr);
        const long peak = testsupport::ProcStatusKb("VmHWM:") - before;
        EXPECT_EQ(loaded ? w : 0, c.width);
        EXPECT_EQ(h, c.width);
        EXPECT_EQ(bgr.size(), size_t(stride) * size_t(h));
        if (!testsupport::kAddressSanitizer) {
            EXPECT_LT(peak, 256 * 1024) << "kB above the resident size before the load";
        }
    }
}

}  // namespace
