// The large buttons' pictures and what a button shows of them: the key
// colour lets the face through, a disabled button is grey by the weighted
// sum of its own pixels.
#include "job/RunButtonArt.h"

#include <gtest/gtest.h>

#include <set>

#include "job/RunStatusText.h"

namespace {

uint32_t Grey(uint32_t c) {
    const uint8_t g = DisabledGrey((c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF);
    return (uint32_t(g) << 16) | (uint32_t(g) << 8) | g;
}

const uint32_t kFace = 0xD6D2CE;

}  // namespace

TEST(RunButtonArt, FourPicturesWithTheKeyAround) {
    std::set<std::vector<uint32_t>> distinct;
    for (int32_t id : {kPictureStop, kPictureStart, kPictureExit, kPictureExport}) {
        SCOPED_TRACE(id);
        const RgbImage& p = RunButtonPicture(id);
        ASSERT_EQ(p.width, kButtonPictureWidth);
        ASSERT_EQ(p.height, kButtonPictureHeight);
        // Corners are key (rounded body), the middle is drawn.
        EXPECT_EQ(p.At(0, 0), kButtonKeyColour);
        EXPECT_EQ(p.At(p.width - 1, p.height - 1), kButtonKeyColour);
        EXPECT_EQ(p.At(8, 8), kButtonKeyColour);
        EXPECT_NE(p.At(p.width / 2, p.height / 2), kButtonKeyColour);
        size_t key = 0, white = 0;
        for (uint32_t c : p.pixels) {
            key += c == kButtonKeyColour;
            white += c == 0xFFFFFF;
        }
        EXPECT_LT(key, p.pixels.size() / 10);  // mostly button
        EXPECT_GT(white, 2000u);               // symbol and caption
        distinct.insert(p.pixels);
        EXPECT_EQ(&RunButtonPicture(id), &p);  // drawn once
    }
    EXPECT_EQ(distinct.size(), 4u);
    EXPECT_TRUE(RunButtonPicture(185).Empty());
    EXPECT_TRUE(RunButtonPicture(190).Empty());
}

TEST(RunButtonArt, FaceShowsThroughTheKeyAndDisabledIsGrey) {
    const RgbImage& p = RunButtonPicture(kPictureExport);
    // At the picture's own size every pixel maps to itself.
    const RgbImage same = ComposeButtonFace(p, p.width, p.height, kFace, false);
    ASSERT_EQ(same.pixels.size(), p.pixels.size());
    for (size_t i = 0; i < p.pixels.size(); ++i)
        ASSERT_EQ(same.pixels[i], p.pixels[i] == kButtonKeyColour ? kFace : p.pixels[i]) << i;

    // A real button's size: no key left, edges blend with the face.
    const RgbImage small = ComposeButtonFace(p, 120, 40, kFace, false);
    ASSERT_EQ(small.width, 120);
    ASSERT_EQ(small.height, 40);
    for (uint32_t c : small.pixels) ASSERT_NE(c, kButtonKeyColour);
    EXPECT_EQ(small.At(0, 0), kFace);

    // Disabled: every pixel the grey of the enabled one, (77R + 150G + 29B) >> 8.
    const RgbImage grey = ComposeButtonFace(p, 120, 40, kFace, true);
    for (size_t i = 0; i < small.pixels.size(); ++i)
        ASSERT_EQ(grey.pixels[i], Grey(small.pixels[i])) << i;
    EXPECT_EQ(Grey(0xFF0000), 0x4C4C4Cu);  // 77 * 255 >> 8 = 76
    EXPECT_EQ(Grey(0xFFFFFF), 0xFFFFFFu);

    // Larger than the picture: nearest pixels, still no key.
    const RgbImage big = ComposeButtonFace(p, 600, 200, kFace, false);
    for (uint32_t c : big.pixels) ASSERT_NE(c, kButtonKeyColour);

    EXPECT_TRUE(ComposeButtonFace(p, 0, 40, kFace, false).Empty());
    EXPECT_TRUE(ComposeButtonFace(RgbImage{}, 120, 40, kFace, false).Empty());
}
