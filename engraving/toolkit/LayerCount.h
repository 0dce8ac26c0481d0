#pragma once
// How many layers a Z range takes, and how many a 3D-forming run cuts: the
// one count the settings' estimated layers, the analysis dialog, the run
// estimate and the section provider work a run's layers out with.
#if defined(wxVERSION_NUMBER) && defined(ORVO_CORE_BUILD)
#error "engraving/toolkit is a core library: no wx here"
#endif

#include <cstdint>

// The layers of `layerH` mm that cover a Z range of `range` mm, the last one
// perhaps partial: ceil(range / layerH); 0 when the range is not positive or
// the height is not above 1e-9. A double: past about 107 km at 0.05 mm the
// count no longer fits in 32 bits.
double LayersCoveringRange(double range, double layerH);

// The layers a 3D-forming run cuts: the count asked for when it is above 0
// (the run then cuts exactly that many, from its start Z on, whatever the
// range), else the layers covering `range` mm.
double FormingRunLayers(int32_t requested, double range, double layerH);
