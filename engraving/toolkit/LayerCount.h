#pragma once
// How many layers a Z range takes, and how many a 3D-forming run cuts: the
// one count the settings' estimated layers, the analysis dialog, the run
// estimate and the section provider work a run's layers out with. Also
// where those layers end against the part: the layers a removal run cuts
// under the part's bottom have no section and clear the whole stock.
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

// The part's Z extent in world millimetres, when it is known.
struct PartZExtent {
    bool known = false;
    double top = 0, bottom = 0;  // mm
};

// The Z range a 3D-forming run cuts and its layer count.
struct FormingRunZ {
    double zTop = 0, zBottom = 0;  // mm
    double layers = 0;             // FormingRunLayers over the range
    bool moved = false;            // the range was moved onto the part
};

// The run's range and layers. Without a requested count, an end of the
// range more than half a layer off the part's (when known) is moved onto
// it, so no layer is lost above or below the part; a requested count keeps
// the range as given.
FormingRunZ FormingRunRange(int32_t requested, double zTop, double zBottom, double layerH,
                            const PartZExtent& part);

// Of a run's layers, how many are sectioned under `floorZ` mm: a layer is
// cut at its middle, so these are the layers of a removal run (which goes
// down from zTop) whose middle lies below it. An additive run goes up from
// zBottom and has none. Layer heights are those the run uses.
double FormingLayersUnder(const FormingRunZ& run, bool subtractive, double layerH, double floorZ);
