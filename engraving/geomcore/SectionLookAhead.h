#pragma once
// Sections (and, for mesh parts, whole-layer hatch) of the coming layers,
// computed ahead in parallel batches.
//
// In:  the provider, the driver's cancel flag and, for the whole-layer mode,
//      how the driver lays its passes (HatchAheadPlan).
// Out: per layer the provider's SectionDraft, taken by the driver in layer
//      order and finished there (GeomVuvezaProvider::ContourOffsetDraft), so
//      every message, record and file follows in the order of a run that cut
//      one layer after another. For a mesh part, whose sections keep no state
//      from layer to layer, the batch also finishes the layers (in layer
//      order, their messages kept per layer) and builds the text of each
//      whole-layer pass at the angle the driver will give it; the driver
//      takes a text only when its angle and Z match its own.
//
// A batch covers a window of layers (one per thread, at most 32, so what
// is held stays small); each worker fills only its own slot and cuts with a
// kernel shape of its own. A worker looks at the cancel flag before each
// job, so a cancel stops a batch within one layer's time. Kernel failures
// are caught inside the section; anything else thrown in a worker (an
// allocation failure) is carried out of the loop and rethrown.
#if defined(wxVERSION_NUMBER) && defined(ORVO_CORE_BUILD)
#error "engraving/geomcore is a core library: no wx here"
#endif

#include <TopoDS_Shape.hxx>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "engraving/geomcore/GeomVuvezaProvider.h"
#include "engraving/geomcore/HatchWriters.h"

// How the driver lays the whole-layer passes; enabled only when it writes
// whole-layer files.
struct HatchAheadPlan {
    bool enabled = false;
    int32_t passCount = 1;
    double baseAngle = 0.0, incAngle = 0.0;  // degrees
    bool cleanEnabled = false;
    int32_t cleanInterval = 0;
    bool cleanLastLayer = false;
    bool zByLayer = false;  // DXF Z 0, else the layer's Z
    HatchPass pass;         // every setting but angle and z
};

class SectionLookAhead {
public:
    SectionLookAhead(GeomVuvezaProvider& provider, int32_t layerCount,
                     const std::atomic<bool>* cancel, const HatchAheadPlan& plan);

    // Layer li finished ahead: its set and the provider's messages while it
    // was made (to be sent now). globalStep is the driver's step counter at
    // the head of li (a new batch predicts its angles from it).
    bool TakeFinished(int32_t li, int32_t globalStep, BoundarySet& set,
                      std::vector<std::wstring>& warnings);
    // The draft of layer li. False when the layer was not drafted (a cancel
    // during its batch, or no kernel copy): the caller then cuts it itself.
    bool Take(int32_t li, int32_t globalStep, SectionDraft& out);
    // The text of pass p of layer li, when it was built at this angle and Z.
    bool TakeHatch(int32_t li, int32_t p, double angle, double z, HatchLayerText& out);

private:
    void Fill(int32_t first, int32_t globalStep);
    void FinishAhead();
    void HatchAhead(int32_t globalStep);
    bool Cancelled() const { return cancel_ != nullptr && cancel_->load(); }

    GeomVuvezaProvider& provider_;
    int32_t layerCount_ = 0;
    const std::atomic<bool>* cancel_ = nullptr;
    HatchAheadPlan plan_;
    std::vector<TopoDS_Shape> kernels_;  // per worker thread
    std::vector<SectionDraft> slots_;
    std::vector<char> ready_;     // slots_[k] holds a draft
    std::vector<char> finished_;  // sets_[k] is the layer's final set
    std::vector<BoundarySet> sets_;
    std::vector<std::vector<std::wstring>> messages_;
    struct AheadText {
        double angle = 0.0, z = 0.0;
        bool ready = false;
        HatchLayerText text;
    };
    std::vector<AheadText> texts_;  // layer k, pass p at k·passCount + p
    int32_t first_ = 0, count_ = 0;  // the layers of the current batch
};
