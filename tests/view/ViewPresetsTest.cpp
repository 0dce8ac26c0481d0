// The view group's tables and rules without a viewer: the presets, the
// length of the origin axes and the coordinate label's text and place.
#include "view/ViewPresets.h"

#include <gtest/gtest.h>

#include <clocale>
#include <set>
#include <string>

namespace {

TEST(ViewPresets, EightCommandsWithTheirDirectionsAndLogNames) {
    struct Row {
        uint32_t command;
        bool setsProjection;
        V3d_TypeOfOrientation projection;
        const char* name;
    };
    const Row rows[] = {
        {32820, false, V3d_XposYnegZpos, "FitAll"},  // the direction is kept
        {32827, true, V3d_XposYnegZpos, "ISO"},
        {32821, true, V3d_Ypos, "Front"},  // seen from +Y
        {32822, true, V3d_Yneg, "Back"},
        {32823, true, V3d_Xneg, "Left"},
        {32824, true, V3d_Xpos, "Right"},
        {32825, true, V3d_Zpos, "Top"},
        {32826, true, V3d_Zneg, "Bottom"},
    };
    std::set<uint32_t> captions;
    for (const Row& r : rows) {
        const ViewPreset* p = FindViewPreset(r.command);
        ASSERT_NE(p, nullptr) << r.command;
        EXPECT_EQ(p->setsProjection, r.setsProjection) << r.name;
        if (r.setsProjection) {
            EXPECT_EQ(p->projection, r.projection) << r.name;
        }
        EXPECT_STREQ(p->logName, r.name);
        captions.insert(p->captionId);
    }
    EXPECT_EQ(captions,
              (std::set<uint32_t>{42044, 42045, 42046, 42047, 42048, 42049, 42050, 42051}));
    EXPECT_EQ(FindViewPreset(32819), nullptr);
    EXPECT_EQ(FindViewPreset(kCmdOriginAxes), nullptr);  // a toggle, not a preset
}

TEST(OriginAxisLength, OneAndAHalfTimesTheLargestExtentAtLeast100) {
    struct Case {
        double dx, dy, dz;
        double length;
    };
    const Case cases[] = {
        {200, 50, 10, 300},  // a part 200 mm wide
        {10, 10, 250, 375},  // the largest extent counts, whatever its axis
        {20, 20, 20, 100},   // small parts keep the minimum
        {66.6, 1, 1, 100},   // 99.9 is still below it
        {0, 0, 0, 100},      // a single point
    };
    for (const Case& c : cases) {
        Bnd_Box box;
        box.Update(-5, 3, 1, -5 + c.dx, 3 + c.dy, 1 + c.dz);
        EXPECT_NEAR(OriginAxisLength(box), c.length, 1e-9) << c.dx << " " << c.dy << " " << c.dz;
    }
    EXPECT_EQ(OriginAxisLength(Bnd_Box()), 100.0);  // an empty scene
}

TEST(CoordLabel, TwoDecimalsWhateverTheLocale) {
    EXPECT_EQ(CoordLabelText(12.346, -0.004, 100), L"X:12.35  Y:-0.00  Z:100.00");
    EXPECT_EQ(CoordLabelText(-1234.5678, 0.5, -7.126), L"X:-1234.57  Y:0.50  Z:-7.13");
    const char* old = std::setlocale(LC_NUMERIC, nullptr);
    const std::string saved = old ? old : "C";
    if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) GTEST_SKIP() << "no de_DE locale";
    EXPECT_EQ(CoordLabelText(1.5, 2.25, 3), L"X:1.50  Y:2.25  Z:3.00");
    std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST(CoordLabel, BelowRightOfTheCursorWithAMargin) {
    const LabelRect r = CoordLabelPlace(300, 200, 150, 17);
    EXPECT_EQ(r.x, 314);
    EXPECT_EQ(r.y, 218);
    EXPECT_EQ(r.width, 160);
    EXPECT_EQ(r.height, 23);
}

}  // namespace
