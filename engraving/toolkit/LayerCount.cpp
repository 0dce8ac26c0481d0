#include "engraving/toolkit/LayerCount.h"

#include <cmath>

double LayersCoveringRange(double range, double layerH) {
    if (!(layerH > 1e-9) || !(range > 0.0)) return 0.0;
    const double n = std::ceil(range / layerH);
    return std::isfinite(n) ? n : 0.0;
}

double FormingRunLayers(int32_t requested, double range, double layerH) {
    return requested > 0 ? static_cast<double>(requested) : LayersCoveringRange(range, layerH);
}
