// The pool of workers that cuts, finishes and hatches a mesh part's layers
// ahead of the driver; see MeshLayerPipeline.h.
#include "engraving/geomcore/MeshLayerPipeline.h"

#include <omp.h>

#include <algorithm>
#include <chrono>

MeshLayerPipeline::MeshLayerPipeline(GeomVuvezaProvider& provider, int32_t layerCount,
                                     const std::atomic<bool>* cancel, const HatchAheadPlan& plan,
                                     int workers, int32_t firstLayer, int32_t firstStep)
    : provider_(provider),
      layerCount_(layerCount),
      cancel_(cancel),
      plan_(plan),
      serialFinish_(provider.FinishUsesKernel()),
      driverAt_(firstLayer),
      nextCut_(firstLayer),
      nextPlan_(firstLayer),
      stepAtPlan_(firstStep) {
    workers = std::max(1, workers);
    // A layer per worker and two more, so a worker finds a new layer while
    // the driver writes an older one; each held layer costs its pass texts.
    slots_.resize(static_cast<size_t>(std::min(32, workers + 2)));
    hatchQueue_.reserve(static_cast<size_t>(std::max(0, layerCount - firstLayer)));
    try {
        for (int w = 0; w < workers; ++w) threads_.emplace_back([this] { Work(); });
    } catch (...) {
        StopAndJoin();
        throw;
    }
}

MeshLayerPipeline::~MeshLayerPipeline() {
    StopAndJoin();
}

void MeshLayerPipeline::StopAndJoin() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    for (std::thread& t : threads_)
        if (t.joinable()) t.join();
    threads_.clear();
}

bool MeshLayerPipeline::Halted() const {
    return stop_ || (cancel_ != nullptr && cancel_->load());
}

bool MeshLayerPipeline::TakeFinished(int32_t li, BoundarySet& set,
                                     std::vector<std::wstring>& warnings) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (li < driverAt_ || li >= layerCount_) return false;
    driverAt_ = li;
    changed_.notify_all();  // the slots before li are free
    Slot& slot = SlotOf(li);
    auto arrived = [&] {
        return slot.layer == li && (slot.state == State::Done || slot.state == State::Failed);
    };
    // While the layer is not there the driver's thread does a job itself
    // rather than sit idle. A cancel is raised without a word to this pool:
    // look at it again now and then (it is also seen after every job).
    while (!arrived() && !(Halted() && busy_ == 0)) {
        Job job;
        if (!Halted() && NextJob(job)) {
            RunHere(job, lock);
            continue;
        }
        changed_.wait_for(lock, std::chrono::milliseconds(20));
    }
    if (!arrived()) {
        lock.unlock();
        StopAndJoin();
        return false;
    }
    if (slot.state == State::Failed) std::rethrow_exception(slot.error);
    set = std::move(slot.set);
    warnings = std::move(slot.messages);
    return true;
}

const HatchLayerText* MeshLayerPipeline::TakeHatch(int32_t li, int32_t p, double angle, double z) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (li != driverAt_ || p < 0) return nullptr;
    Slot& slot = SlotOf(li);
    if (slot.layer != li || slot.state != State::Done ||
        p >= static_cast<int32_t>(slot.passes.size()))
        return nullptr;
    PassText& t = slot.passes[static_cast<size_t>(p)];
    if (!t.ready || t.angle != angle || t.z != z) return nullptr;
    t.ready = false;
    // No worker reuses the slot before the driver takes a later layer.
    return &t.text;
}

void MeshLayerPipeline::Slot::Reuse(int32_t forLayer) {
    layer = forLayer;
    state = State::Cutting;
    set = BoundarySet{};
    messages.clear();
    for (PassText& t : passes) t.ready = false;
    error = nullptr;
}

// The oldest hatch first, so the layer the driver waits for comes soonest;
// a new layer only within the window ahead of the driver.
bool MeshLayerPipeline::NextJob(Job& job) {
    if (hatchHead_ < hatchQueue_.size()) {
        job = {hatchQueue_[hatchHead_++], true};
        return true;
    }
    const int32_t window = static_cast<int32_t>(slots_.size());
    if (nextCut_ < layerCount_ && nextCut_ < driverAt_ + window) {
        Slot& slot = SlotOf(nextCut_);
        // Its last layer is behind the driver; still at work only when the
        // driver skipped it, and then left alone until that work ends.
        if (slot.state == State::Cutting || slot.state == State::Cut ||
            slot.state == State::Hatching)
            return false;
        slot.Reuse(nextCut_);
        job = {nextCut_++, false};
        return true;
    }
    return false;
}

// The pass angles of the cut layers, in layer order: a layer's angles follow
// from the steps of every layer before it.
void MeshLayerPipeline::PlanCutLayers() {
    while (nextPlan_ < nextCut_) {
        Slot& slot = SlotOf(nextPlan_);
        if (slot.layer != nextPlan_ || slot.state != State::Cut) return;
        const bool hasSection = !slot.set.polygons.empty();
        if (plan_.enabled && hasSection) {
            slot.passes.resize(static_cast<size_t>(plan_.passCount));
            for (int32_t p = 0; p < plan_.passCount; ++p) {
                const HatchPass pass = plan_.PassAt(stepAtPlan_, p, slot.set.z);
                slot.passes[static_cast<size_t>(p)].angle = pass.angle;
                slot.passes[static_cast<size_t>(p)].z = pass.z;
            }
            slot.state = State::Hatching;
            hatchQueue_.push_back(nextPlan_);
        } else {
            slot.state = State::Done;
        }
        stepAtPlan_ += plan_.StepsOfLayer(nextPlan_, layerCount_, hasSection);
        ++nextPlan_;
    }
}

void MeshLayerPipeline::Work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        Job job;
        changed_.wait(lock, [&] { return Halted() || NextJob(job); });
        if (job.layer < 0) return;  // halted before taking a job
        RunHere(job, lock);
        if (Halted()) return;
    }
}

// A job taken under the lock, run without it on this thread (its OpenMP
// loops with one thread), its result set under the lock again.
void MeshLayerPipeline::RunHere(const Job& job, std::unique_lock<std::mutex>& lock) {
    Slot& slot = SlotOf(job.layer);
    ++busy_;
    lock.unlock();
    const int threads = omp_get_max_threads();
    omp_set_num_threads(1);
    const State next = Run(job, slot);
    omp_set_num_threads(threads);
    lock.lock();
    --busy_;
    slot.state = next;
    PlanCutLayers();
    changed_.notify_all();
}

// One job on a slot that only this worker touches until the caller sets the
// state returned (under the lock).
MeshLayerPipeline::State MeshLayerPipeline::Run(const Job& job, Slot& slot) {
    try {
        if (job.hatch) {
            for (int32_t p = 0; p < plan_.passCount; ++p) {
                PassText& t = slot.passes[static_cast<size_t>(p)];
                HatchPass pass = plan_.pass;
                pass.angle = t.angle;
                pass.z = t.z;
                BuildHatchLayerText(slot.set, pass, t.text);
                t.ready = true;
            }
            return State::Done;
        }
        SectionDraft draft = provider_.DraftLayer(job.layer, NoSectionKernel());
        GeomVuvezaProvider::WarningCapture capture(slot.messages);
        std::unique_lock<std::mutex> finish(finishMutex_, std::defer_lock);
        if (serialFinish_) finish.lock();
        provider_.ContourOffsetDraft(slot.set, job.layer, std::move(draft), {});
        return State::Cut;
    } catch (...) {
        slot.error = std::current_exception();
        return State::Failed;
    }
}
