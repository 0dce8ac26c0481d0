#include "engraving/toolkit/LayerCount.h"

#include <algorithm>
#include <cmath>

double LayersCoveringRange(double range, double layerH) {
    if (!(layerH > 1e-9) || !(range > 0.0)) return 0.0;
    const double n = std::ceil(range / layerH);
    return std::isfinite(n) ? n : 0.0;
}

double FormingRunLayers(int32_t requested, double range, double layerH) {
    return requested > 0 ? static_cast<double>(requested) : LayersCoveringRange(range, layerH);
}

FormingRunZ FormingRunRange(int32_t requested, double zTop, double zBottom, double layerH,
                            const PartZExtent& part) {
    FormingRunZ run{zTop, zBottom, 0.0, false};
    if (requested <= 0 && part.known && part.top > part.bottom && layerH > 0.0) {
        const double d = layerH / 2.0;
        if (run.zTop > part.top + d || run.zTop < part.top - d) {
            run.zTop = part.top;
            run.moved = true;
        }
        if (run.zBottom < part.bottom - d || run.zBottom > part.bottom + d) {
            run.zBottom = part.bottom;
            run.moved = true;
        }
    }
    run.layers = FormingRunLayers(requested, run.zTop - run.zBottom, layerH);
    return run;
}

double FormingLayersUnder(const FormingRunZ& run, bool subtractive, double layerH, double floorZ) {
    if (!subtractive || !(layerH > 1e-9) || !(run.layers > 0.0)) return 0.0;
    // A middle within this of the floor is on it: the section there is the
    // part's bottom face, not an empty plane.
    constexpr double kOnTheFloor = 1e-6;  // mm
    // Layer i is cut at zTop - layerH * (i + 1/2); those with i at most
    // `last` stay at or above the floor.
    const double last = std::floor((run.zTop - floorZ + kOnTheFloor) / layerH - 0.5);
    if (!std::isfinite(last)) return last < 0 ? run.layers : 0.0;
    const double above = std::clamp(last + 1.0, 0.0, run.layers);
    return run.layers - above;
}
