#pragma once
// The numbers of a dimension ruler: its tick step, the ticks along it and
// their labels, and which labels have room on the screen. The ruler's
// drawing lives in the view controller.
#include <string>
#include <vector>

// Step between ticks for a ruler of `length` mm: about a sixth of the
// length rounded to 1, 2, 5 or 10 times a power of ten. 0 for a length of
// 0 or less (no ruler).
double RulerStep(double length);

// Label of a tick value: "%.0f" for steps of 1 mm and more, "%.1f" down to
// 0.1, else "%.2f"; a value within step * 1e-6 of 0 is written "0" (never
// "-0").
std::string RulerLabel(double value, double step);

struct RulerTick {
    double offset = 0.0;  // mm from the ruler's origin along its direction
    double value = 0.0;   // the reading at the tick, mm
    std::string label;
};

// Every tick from the origin while offset <= length + 1e-9. Empty for a
// length of 0 or less.
std::vector<RulerTick> RulerTicks(double length, double startValue);

// px, view coordinates (y down)
struct LabelBox {
    double left = 0.0;
    double top = 0.0;
    double right = 0.0;
    double bottom = 0.0;
};

// The box a tick label of `chars` characters takes in the rulers' 14 px font
// when drawn at the anchor (x, y): the text starts at the anchor and stands
// on it.
LabelBox TickLabelBox(double x, double y, size_t chars);

// Which of one ruler's labels are drawn, given their boxes in tick order:
// every k-th from the first, for the smallest k of 1, 2, 5, 10, 20, 50 ...
// at which no two drawn labels come closer than `gap` px (a ruler seen
// nearly end-on keeps only its first label); of those, none that overlaps
// a box of `keepOut` (the view's axis triad).
std::vector<bool> RulerLabelsShown(const std::vector<LabelBox>& labels,
                                   const std::vector<LabelBox>& keepOut, double gap = 4.0);
