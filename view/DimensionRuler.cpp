/*
 * Computes a ruler's readings and thins out its labels. RulerStep picks the spacing, which
 * RulerTicks uses to place the ticks and RulerLabel to choose the decimals. On the screen side,
 * TickLabelBox estimates the room a label takes, and RulerLabelsShown compares such boxes.
 */
#include "view/DimensionRuler.h"

#include <cmath>

#include "platform/Number.h"

double RulerStep(double length) {
    // Written as a negated comparison so that NaN is refused too.
    if (!(length > 0.0) || !std::isfinite(length)) return 0.0;
    const double e = length / 6.0;
    const double s = std::pow(10.0, std::floor(std::log10(e)));
    // Between 1 and 10. A length of 100 gives e = 16.7, s = 10 and r = 1.67, hence a step of 20.
    const double r = e / s;
    if (r < 1.5) return s;
    if (r < 3.5) return 2 * s;
    if (r < 7.5) return 5 * s;
    return 10 * s;
}

std::string RulerLabel(double value, double step) {
    if (std::abs(value) < step * 1e-6) value = 0.0;
    const char* format = step >= 1.0 ? "%.0f" : step >= 0.1 ? "%.1f" : "%.2f";
    std::string text = plat::CFormat(format, value);
    // A value that rounds to zero keeps no sign: "-0" would read as a
    // different mark from "0".
    if (text[0] == '-' && text.find_first_not_of("-0.") == std::string::npos) text.erase(0, 1);
    return text;
}

std::vector<RulerTick> RulerTicks(double length, double startValue) {
    std::vector<RulerTick> ticks;
    const double d = RulerStep(length);
    if (d <= 0.0) return ticks;
    // Multiplying instead of adding up keeps rounding errors from accumulating; the slack keeps a
    // last tick that lands a hair past the length.
    for (int i = 0; i * d <= length + 1e-9; ++i) {
        RulerTick t;
        t.offset = i * d;
        t.value = startValue + i * d;
        t.label = RulerLabel(t.value, d);
        ticks.push_back(std::move(t));
    }
    return ticks;
}

namespace {

// px of the rulers' 14 px font: a character's advance and the text's height
// above and below the baseline it stands on.
constexpr double kLabelCharWidth = 9.0;
constexpr double kLabelAscent = 15.0;
constexpr double kLabelDescent = 3.0;

bool Overlap(const LabelBox& a, const LabelBox& b, double gap) {
    // Boxes clash only when closer than the gap on both axes; exactly the gap apart is enough.
    return a.left < b.right + gap && b.left < a.right + gap && a.top < b.bottom + gap &&
           b.top < a.bottom + gap;
}

}  // namespace

LabelBox TickLabelBox(double x, double y, size_t chars) {
    return {x, y - kLabelAscent, x + kLabelCharWidth * static_cast<double>(chars),
            y + kLabelDescent};
}

std::vector<bool> RulerLabelsShown(const std::vector<LabelBox>& labels,
                                   const std::vector<LabelBox>& keepOut, double gap) {
    const size_t n = labels.size();
    // 1, 2, 5, 10, 20, 50 ...: the shown readings keep a round step.
    size_t every = 1;
    for (int i = 0; every < n; ++i) {
        bool apart = true;
        for (size_t a = 0; apart && a + every < n; a += every)
            apart = !Overlap(labels[a], labels[a + every], gap);
        if (apart) break;
        // Runs 1, 2, 5, 10, 20, 50: at 2 or 20 the halving is exact, then times 5.
        every = (i % 3 == 1) ? every / 2 * 5 : every * 2;
    }
    std::vector<bool> shown(n, false);
    for (size_t a = 0; a < n; a += every) {
        shown[a] = true;
        // The spacing is already settled, so a label dropped here leaves a hole and does not shift
        // the others.
        for (const LabelBox& k : keepOut)
            if (Overlap(labels[a], k, 0.0)) shown[a] = false;
    }
    return shown;
}
