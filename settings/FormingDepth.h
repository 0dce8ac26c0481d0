#pragma once
// Where a 3D-forming run's layers end against the part and the Z range,
// worked out before the run starts. A removal run cuts its layer count from
// Z top down whatever the range: a count over a thin part goes on under the
// part's bottom, where every layer has no section and clears the whole
// stock. The operator is asked before such a run (the pane's analysis and
// the analysis dialog); the quiet collection and the replay ask nothing.
#if defined(wxVERSION_NUMBER) && defined(ORVO_CORE_BUILD)
#error "settings is a core library: no wx here"
#endif

#include <cstdint>
#include <string>

#include "engraving/toolkit/LayerCount.h"

struct EngravingParams;

namespace settings {

// A run as its record describes it.
struct FormingDepthInput {
    int32_t layers = 0;            // the count asked for; 0 or less: the range's
    double layerH = 0;             // mm, as the run takes it (the record's float, widened)
    double zTop = 0, zBottom = 0;  // mm, the record's range
    bool subtractive = true;       // removal: down from zTop; additive: up from zBottom
    PartZExtent part;              // the part's world Z extent, when known
};

struct FormingDepth {
    FormingRunZ run;        // the range and layers the run cuts
    double underPart = 0;   // layers sectioned under the part's bottom (whole stock cleared)
    double underRange = 0;  // layers sectioned under the record's Z bottom
};

FormingDepth FormingRunDepth(const FormingDepthInput& in);

// The question put before such a run (OK goes on, Cancel stops), with the
// numbers: the layers and their depth, the part's height, how many layers
// lie under the part's bottom (or under Z bottom) and the count that ends
// there. Empty when every layer is sectioned within the part and the range.
std::wstring FormingDepthQuestion(const FormingDepthInput& in);

// The record's run against the part's extent (unknown: the range only).
FormingDepthInput FormingDepthOf(const EngravingParams& e, const PartZExtent& part);

// Asks the question when there is one (Cancel the default, so Enter
// stops): true when nothing is asked or the operator goes on.
bool ConfirmFormingDepth(const FormingDepthInput& in);

}  // namespace settings
