#include "view/DimensionRuler.h"

#include <gtest/gtest.h>

#include <clocale>

namespace {

struct StepCase {
    double length;
    double step;
};

TEST(DimensionRuler, StepIsASixthRoundedToOneTwoFive) {
    const StepCase cases[] = {
        {100, 20},   // 16.7: s 10, r 1.67
        {0.5, 0.1},  // 0.083: s 0.01, r 8.3 -> 10 s
        {60, 10},    // exactly 10
        {6, 1},      // r 1.0
        {21, 5},     // 3.5 is the first 5
        {44.9, 5},   // 7.48 stays 5
        {45, 10},    // 7.5 goes to 10
        {0, 0},      // no ruler
        {-3, 0},
    };
    for (const StepCase& c : cases) EXPECT_NEAR(RulerStep(c.length), c.step, 1e-12) << c.length;
}

TEST(DimensionRuler, TicksOfALengthOf100) {
    const std::vector<RulerTick> ticks = RulerTicks(100, -40);
    ASSERT_EQ(ticks.size(), 6u);
    const char* labels[] = {"-40", "-20", "0", "20", "40", "60"};
    for (size_t i = 0; i < ticks.size(); ++i) {
        EXPECT_NEAR(ticks[i].offset, 20.0 * i, 1e-12);
        EXPECT_EQ(ticks[i].label, labels[i]);
    }
}

TEST(DimensionRuler, ShortRulerLabelsWithOneDecimal) {
    const std::vector<RulerTick> ticks = RulerTicks(0.5, 1.25);
    ASSERT_EQ(ticks.size(), 6u);
    EXPECT_EQ(ticks.front().label, "1.2");  // 1.25 to one decimal, round half even
    EXPECT_EQ(ticks.back().label, "1.8");
    EXPECT_EQ(RulerLabel(0.25, 0.05), "0.25");
}

TEST(DimensionRuler, ZeroIsNeverNegative) {
    EXPECT_EQ(RulerLabel(-1e-12, 20), "0");
    EXPECT_EQ(RulerLabel(-1e-12, 0.1), "0.0");
    EXPECT_EQ(RulerLabel(-0.2, 1), "0");  // rounds to zero: no sign either
    EXPECT_EQ(RulerLabel(-1, 1), "-1");
}

TEST(DimensionRuler, LabelsIgnoreTheLocale) {
    const char* old = std::setlocale(LC_NUMERIC, nullptr);
    const std::string saved = old ? old : "C";
    if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) GTEST_SKIP() << "no de_DE locale";
    EXPECT_EQ(RulerLabel(1.5, 0.5), "1.5");
    std::setlocale(LC_NUMERIC, saved.c_str());
}

// Labels of a ruler on the screen: `count` three-character labels from
// (x, y), each `spacing` px further up.
std::vector<LabelBox> UpRuler(size_t count, double x, double y, double spacing) {
    std::vector<LabelBox> boxes;
    for (size_t i = 0; i < count; ++i) boxes.push_back(TickLabelBox(x, y - spacing * i, 3));
    return boxes;
}

std::string Pattern(const std::vector<bool>& shown) {
    std::string s;
    for (const bool b : shown) s += b ? '#' : '.';
    return s;
}

TEST(DimensionRuler, LabelsAreThinnedToTheirSpaceInRoundSteps) {
    struct Case {
        const char* what;
        std::vector<LabelBox> labels;
        const char* shown;
    };
    const Case cases[] = {
        {"room for all", UpRuler(9, 100, 500, 40), "#########"},
        {"head.stl's Z ruler, 83 mm in 160 px: every other", UpRuler(9, 100, 500, 20), "#.#.#.#.#"},
        {"tighter: every fifth", UpRuler(9, 100, 500, 8), "#....#..."},
        {"tighter still: every tenth", UpRuler(12, 100, 500, 3), "#.........#."},
        {"seen end-on: the first alone", UpRuler(6, 100, 500, 0), "#....."},
        {"no ticks", {}, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Pattern(RulerLabelsShown(c.labels, {})), c.shown) << c.what;
}

// Labels over the axis triad (the lower left corner of a 430 px tall view)
// are left out; the others keep their places.
TEST(DimensionRuler, NoLabelOverTheTriad) {
    const std::vector<LabelBox> triad{{-10, 310, 110, 430}};
    const std::vector<LabelBox> labels = UpRuler(9, 60, 420, 40);
    EXPECT_EQ(Pattern(RulerLabelsShown(labels, triad)), "...######");
    for (size_t i = 0; i < labels.size(); ++i) {
        const bool clear = labels[i].bottom <= triad[0].top || labels[i].left >= triad[0].right;
        EXPECT_EQ(RulerLabelsShown(labels, triad)[i], clear) << i;
    }
}

}  // namespace
