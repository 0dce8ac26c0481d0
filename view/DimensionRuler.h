#pragma once
// The numbers of a dimension ruler: its tick step, the ticks along it and
// their labels. The ruler's drawing lives in the view controller.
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
