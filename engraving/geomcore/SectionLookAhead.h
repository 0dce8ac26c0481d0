#pragma once
// Sections (and, for mesh parts, whole-layer hatch) of the coming layers,
// computed ahead in parallel batches.
//
// In:  the provider, the driver's cancel flag and, for the whole-layer mode,
//      how the driver lays its passes (HatchAheadPlan).
// Out: per layer the provider's SectionDraft, taken by the driver in layer
//      order and finished there (GeomVuvezaProvider::ContourOffsetDraft), so
//      every message, record and file follows in the order of a run that cut
//      one layer after another. The batch also finishes the layers (in layer
//      order, on the driver's thread, their messages kept per layer) and
//      builds the text of each whole-layer pass at the angle the driver will
//      give it; the driver takes a text only when its angle and Z match its
//      own. A mesh part's sections keep no state from layer to layer; a
//      B-Rep part's layers are finished so only while a finish leaves no
//      trace but its messages (GeomVuvezaProvider::PrepareQuietFinish).
//
// With more than one OpenMP thread a mesh part's layers come instead from a
// MeshLayerPipeline, whose workers go on with the coming layers while the
// driver writes; with one thread, or for a B-Rep part (whose finish keeps
// state from layer to layer), the batches below.
//
// A batch covers a window of layers (one per thread, three for a B-Rep
// part, at most 32, so what is held stays small); each worker fills only
// its own slot and cuts with a kernel shape of its own. A worker looks at
// the cancel flag before each job, before and after its kernel copy, and
// the cut itself stops at it (the face-mesh cut within a few thousand
// units of its work, the kernel's at its next step), so a cancel starts no
// further copy or cut and the batch ends as soon as its running cuts have
// seen it; a draft a cancel cut short is dropped.
// Kernel failures are caught inside the section; anything else thrown in a
// worker (an allocation failure) is carried out of the loop and rethrown.
#if defined(wxVERSION_NUMBER) && defined(ORVO_CORE_BUILD)
#error "engraving/geomcore is a core library: no wx here"
#endif

#include <TopoDS_Shape.hxx>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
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

    // The driver's steps spent on layer li: every pass of a layer with a
    // section takes one, and so does the clean layer after it when due.
    int32_t StepsOfLayer(int32_t li, int32_t layerCount, bool hasSection) const {
        if (!hasSection) return 0;
        const bool cleanDue =
            cleanEnabled && cleanInterval > 0 &&
            ((li + 1) % cleanInterval == 0 || (cleanLastLayer && li == layerCount - 1));
        return passCount + (cleanDue ? 1 : 0);
    }
    // The settings of pass p of a layer whose first pass is at `step`.
    HatchPass PassAt(int32_t step, int32_t p, double layerZ) const {
        HatchPass at = pass;
        at.angle = (step + p) * incAngle + baseAngle;
        at.z = zByLayer ? 0.0 : layerZ;
        return at;
    }
};

class MeshLayerPipeline;

class SectionLookAhead {
public:
    SectionLookAhead(GeomVuvezaProvider& provider, int32_t layerCount,
                     const std::atomic<bool>* cancel, const HatchAheadPlan& plan);
    // Stops and joins the pipeline's workers, if any.
    ~SectionLookAhead();
    SectionLookAhead(const SectionLookAhead&) = delete;
    SectionLookAhead& operator=(const SectionLookAhead&) = delete;

    // Layer li finished ahead: its set and the provider's messages while it
    // was made (to be sent now). globalStep is the driver's step counter at
    // the head of li (a new batch predicts its angles from it).
    bool TakeFinished(int32_t li, int32_t globalStep, BoundarySet& set,
                      std::vector<std::wstring>& warnings);
    // The draft of layer li. False when the layer was not drafted (a cancel
    // during its batch, or no kernel copy): the caller then cuts it itself.
    bool Take(int32_t li, int32_t globalStep, SectionDraft& out);
    // The text of pass p of layer li, when it was built at this angle and Z;
    // null otherwise. It stays valid until the next layer is taken.
    const HatchLayerText* TakeHatch(int32_t li, int32_t p, double angle, double z);
    // Layer li's set was replaced after it was taken: the texts built ahead
    // from the old one are dropped.
    void DropHatch(int32_t li);

    // What the batches started: kernel copies made and cuts handed a
    // kernel, so a check can count the work a cancel still let through.
    int32_t CopiesMade() const { return copiesMade_.load(); }
    // Layers whose draft a batch began (a worker past its look at the
    // cancel).
    int32_t DraftsBegun() const { return draftsBegun_.load(); }
    int32_t KernelCuts() const { return kernelCuts_.load(); }
    // The most layers that held a kernel copy at once, from the hand-over
    // of the copy to the end of the layer's draft (which spans its cut).
    int32_t MostCutsInFlight() const { return mostInFlight_.load(); }
    // The bytes the batches' kernel cuts share (kKernelCutsRoom unless set):
    // only as many cuts run side by side as fit in it
    // (KernelCutsSideBySide). Set before the first layer is taken.
    void SetKernelCutsRoom(double bytes) { cutsRoom_ = bytes; }
    // Called under the copy lock after each copy (a check raises its cancel
    // there, at a known point of a batch).
    void SetCopyHook(std::function<void()> hook) { copyHook_ = std::move(hook); }
    // Called on the driver's thread while a batch drafts: the batch's first
    // layer, how many of its layers are drafted for the driver to take (not
    // those left to it to cut) and how many it holds. A
    // batch drafts the sections of many layers before the first of them is
    // taken, which on a large part is most of the layers' sectioning: the
    // hook lets the driver say the work goes on.
    using DraftedHook = std::function<void(int32_t first, int32_t done, int32_t count)>;
    void SetDraftedHook(DraftedHook hook) { draftedHook_ = std::move(hook); }

private:
    void Fill(int32_t first, int32_t globalStep);
    void FinishAhead();
    void HatchAhead(int32_t globalStep);
    bool Cancelled() const { return cancel_ != nullptr && cancel_->load(); }
    // The pipeline of a mesh part from layer li on, when more than one
    // thread is at hand; null otherwise (or when no thread could start).
    MeshLayerPipeline* Pipeline(int32_t li, int32_t globalStep);

    GeomVuvezaProvider& provider_;
    int32_t layerCount_ = 0;
    const std::atomic<bool>* cancel_ = nullptr;
    HatchAheadPlan plan_;
    std::vector<SectionKernel> kernels_;  // per worker thread, once made
    std::vector<char> kernelMade_;        // kernels_[w] was made (it may be null)
    int kernelsHeld_ = 0;                 // copies made and not null
    DraftedHook draftedHook_;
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
    std::vector<AheadText> texts_;   // layer k, pass p at k·passCount + p
    int32_t first_ = 0, count_ = 0;  // the layers of the current batch
    std::unique_ptr<MeshLayerPipeline> pipeline_;
    bool pipelineTried_ = false;
    double cutsRoom_ = kKernelCutsRoom;
    std::atomic<int32_t> copiesMade_{0}, kernelCuts_{0}, draftsBegun_{0};
    std::atomic<int32_t> inFlight_{0}, mostInFlight_{0};
    std::function<void()> copyHook_;
};
