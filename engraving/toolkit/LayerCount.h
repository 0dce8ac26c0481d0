#pragma once
// How many layers a Z range takes: the one count the settings' estimated
// layers, the run estimate and the section provider work a range's layers
// out with.
#if defined(wxVERSION_NUMBER) && defined(ORVO_CORE_BUILD)
#error "engraving/toolkit is a core library: no wx here"
#endif

// The layers of `layerH` mm that cover a Z range of `range` mm, the last one
// perhaps partial: ceil(range / layerH); 0 when the range is not positive or
// the height is not above 1e-9. A double: past about 107 km at 0.05 mm the
// count no longer fits in 32 bits.
double LayersCoveringRange(double range, double layerH);
