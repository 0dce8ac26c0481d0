#pragma once
// The layers of a mesh part, computed by threads of their own while the
// driver writes the layers before them.
//
// In:  the provider of a mesh part, the driver's cancel flag, how the driver
//      lays its whole-layer passes (HatchAheadPlan), the first layer and the
//      driver's step counter at its head.
// Out: per layer, taken by the driver in layer order, its finished set with
//      the provider's messages while it was made, and the text of each
//      whole-layer pass at the angle the driver will give it.
//
// A mesh part's layers keep no state from one to the next, so any layer can
// be cut, finished and hatched on any thread; only the writing must follow
// the layer order. Without this pool the driver wrote a batch while every
// worker sat idle, then waited for the next batch: the workers now go on
// with the layers ahead while the driver writes, and the driver still makes
// every file, record, progress call and cancel check itself, in the order of
// a run that cut one layer after another.
//
// Jobs, the oldest layer first: the hatch of a finished layer (its angles are
// known once every earlier layer is finished, as the step counter depends on
// which layers have a section), else the cut and finish of the next layer.
// The workers stay a few layers ahead of the driver (one per worker and two
// more), so what is held stays small. While the layer it waits for is not
// there, the driver's thread does a job itself. Every job runs its OpenMP
// loops with one thread, so the pool adds no OpenMP team of its own. The
// kernel offset (a contour offset) is never run on two threads at once.
//
// A worker looks at the cancel flag before each job. The destructor stops
// every worker and joins it (each ends its job, one layer's time at most),
// so no worker outlives the pool on any way out of the layer loop. Anything
// thrown in a job is kept with its layer and rethrown to the driver when it
// takes that layer.
#if defined(wxVERSION_NUMBER) && defined(ORVO_CORE_BUILD)
#error "engraving/geomcore is a core library: no wx here"
#endif

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engraving/geomcore/GeomVuvezaProvider.h"
#include "engraving/geomcore/HatchWriters.h"
#include "engraving/geomcore/SectionLookAhead.h"

class MeshLayerPipeline {
public:
    // Starts `workers` threads on the layers from firstLayer, whose head is
    // at the driver's step firstStep. Throws std::system_error when a thread
    // cannot be started (none is left running then).
    MeshLayerPipeline(GeomVuvezaProvider& provider, int32_t layerCount,
                      const std::atomic<bool>* cancel, const HatchAheadPlan& plan, int workers,
                      int32_t firstLayer, int32_t firstStep);
    ~MeshLayerPipeline();
    MeshLayerPipeline(const MeshLayerPipeline&) = delete;
    MeshLayerPipeline& operator=(const MeshLayerPipeline&) = delete;

    // Waits for layer li and hands over its set and messages; the layers
    // before li are given up. False when the layer will not come (a cancel,
    // or li is not ahead of the driver): every worker is joined then, so the
    // caller may cut the layer itself.
    bool TakeFinished(int32_t li, BoundarySet& set, std::vector<std::wstring>& warnings);
    // The text of pass p of the layer taken last, when it was built at this
    // angle and Z; null otherwise. It stays valid until the next layer is
    // taken; its buffer then serves a coming layer.
    const HatchLayerText* TakeHatch(int32_t li, int32_t p, double angle, double z);

private:
    enum class State { Empty, Cutting, Cut, Hatching, Done, Failed };
    struct PassText {
        double angle = 0.0, z = 0.0;
        bool ready = false;
        HatchLayerText text;
    };
    struct Slot {
        int32_t layer = -1;
        State state = State::Empty;
        BoundarySet set;
        std::vector<std::wstring> messages;
        std::vector<PassText> passes;  // their buffers kept from layer to layer
        std::exception_ptr error;

        void Reuse(int32_t forLayer);
    };
    struct Job {
        int32_t layer = -1;
        bool hatch = false;
    };

    void Work();
    bool NextJob(Job& job);  // under the lock
    void RunHere(const Job& job, std::unique_lock<std::mutex>& lock);
    State Run(const Job& job, Slot& slot);
    void PlanCutLayers();  // under the lock
    bool Halted() const;   // under the lock
    Slot& SlotOf(int32_t layer) { return slots_[static_cast<size_t>(layer) % slots_.size()]; }
    void StopAndJoin();

    GeomVuvezaProvider& provider_;
    const int32_t layerCount_;
    const std::atomic<bool>* cancel_;
    const HatchAheadPlan plan_;
    const bool serialFinish_;  // the finish may call the kernel offset
    std::mutex finishMutex_;

    std::mutex mutex_;
    std::condition_variable changed_;  // a job ended, the driver moved on, or stop
    std::vector<Slot> slots_;          // layer k in slots_[k % size]
    std::vector<int32_t> hatchQueue_;  // layers cut and planned, oldest first
    size_t hatchHead_ = 0;
    int32_t driverAt_ = 0;    // the layer the driver works on; earlier slots are free
    int32_t nextCut_ = 0;     // the next layer to cut
    int32_t nextPlan_ = 0;    // the next layer whose pass angles are to be set
    int32_t stepAtPlan_ = 0;  // the driver's step counter at nextPlan_'s head
    int32_t busy_ = 0;        // workers inside a job
    bool stop_ = false;
    std::vector<std::thread> threads_;
};
