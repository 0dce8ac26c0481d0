#pragma once
// Sections of the coming layers, computed ahead in parallel batches.
//
// In:  the provider and the driver's cancel flag.
// Out: per layer the provider's SectionDraft, taken by the driver in layer
//      order and finished there (GeomVuvezaProvider::ContourOffsetDraft), so
//      every message, record and file follows in the order of a run that cut
//      one layer after another.
//
// A batch covers a window of layers (a few per thread, at most 64, so the
// drafts held stay small); each worker fills only its own layer's slot and
// cuts with a kernel shape of its own. A worker looks at the cancel flag
// before each layer, so a cancel stops a batch within one layer's time.
// Kernel failures are caught inside the section; anything else thrown in a
// worker (an allocation failure) is carried out of the loop and rethrown.
#if defined(wxVERSION_NUMBER) && defined(ORVO_CORE_BUILD)
#error "engraving/geomcore is a core library: no wx here"
#endif

#include <TopoDS_Shape.hxx>

#include <atomic>
#include <cstdint>
#include <vector>

#include "engraving/geomcore/GeomVuvezaProvider.h"

class SectionLookAhead {
public:
    SectionLookAhead(const GeomVuvezaProvider& provider, int32_t layerCount,
                     const std::atomic<bool>* cancel);

    // The draft of layer li, computing the batch that starts at li when li is
    // not in the current one. False when the layer was not drafted (a cancel
    // during its batch, or no kernel copy): the caller then cuts it itself.
    bool Take(int32_t li, SectionDraft& out);

private:
    void Fill(int32_t first);

    const GeomVuvezaProvider& provider_;
    int32_t layerCount_ = 0;
    const std::atomic<bool>* cancel_ = nullptr;
    std::vector<TopoDS_Shape> kernels_;  // per worker thread
    std::vector<SectionDraft> slots_;
    std::vector<char> ready_;
    int32_t first_ = 0, count_ = 0;  // the layers of the current batch
};
