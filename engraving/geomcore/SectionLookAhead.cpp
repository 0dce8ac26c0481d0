// The look-ahead of layer sections: batches of layers drafted in an OpenMP
// loop, each worker into its own slot with its own copy of the kernel shape;
// for mesh parts also finished in order and hatched in a second loop.
#include "engraving/geomcore/SectionLookAhead.h"

#include <omp.h>

#include <algorithm>
#include <mutex>
#include <system_error>

#include "engraving/geomcore/HatchWritersDetail.h"
#include "engraving/geomcore/MeshLayerPipeline.h"

namespace {

constexpr int32_t kLayersPerThread = 1;
// A B-Rep layer's section takes from a tenth of a second to seconds by how
// many faces its plane meets: a window of several layers per thread keeps
// every thread busy until the window's last layers instead of waiting on
// its slowest one.
constexpr int32_t kBRepLayersPerThread = 3;
constexpr int32_t kMaxWindow = 32;

}  // namespace

SectionLookAhead::SectionLookAhead(GeomVuvezaProvider& provider, int32_t layerCount,
                                   const std::atomic<bool>* cancel, const HatchAheadPlan& plan)
    : provider_(provider), layerCount_(layerCount), cancel_(cancel), plan_(plan) {}

SectionLookAhead::~SectionLookAhead() = default;

MeshLayerPipeline* SectionLookAhead::Pipeline(int32_t li, int32_t globalStep) {
    if (!pipelineTried_) {
        pipelineTried_ = true;
        // The driver's thread writes beside the workers and does jobs itself
        // while it waits: the pool is one thread short of the OpenMP count.
        const int threads = omp_get_max_threads();
        if (provider_.IsMeshOnly() && threads > 1) {
            try {
                pipeline_ =
                    std::make_unique<MeshLayerPipeline>(provider_, layerCount_, cancel_, plan_,
                                                        std::max(1, threads - 1), li, globalStep);
            } catch (const std::system_error&) {
                pipeline_.reset();  // no thread to spare: the batches do it
            }
        }
    }
    return pipeline_.get();
}

bool SectionLookAhead::TakeFinished(int32_t li, int32_t globalStep, BoundarySet& set,
                                    std::vector<std::wstring>& warnings) {
    if (MeshLayerPipeline* pipeline = Pipeline(li, globalStep)) {
        if (pipeline->TakeFinished(li, set, warnings)) return true;
        pipeline_.reset();  // its workers are joined; the caller cuts the layer
        return false;
    }
    if (li < first_ || li >= first_ + count_) Fill(li, globalStep);
    const size_t k = static_cast<size_t>(li - first_);
    if (k >= finished_.size() || !finished_[k]) return false;
    set = std::move(sets_[k]);
    warnings = std::move(messages_[k]);
    finished_[k] = 0;
    return true;
}

bool SectionLookAhead::Take(int32_t li, int32_t globalStep, SectionDraft& out) {
    if (li < first_ || li >= first_ + count_) Fill(li, globalStep);
    const size_t k = static_cast<size_t>(li - first_);
    if (k >= slots_.size() || !ready_[k]) return false;
    out = std::move(slots_[k]);
    ready_[k] = 0;
    return true;
}

const HatchLayerText* SectionLookAhead::TakeHatch(int32_t li, int32_t p, double angle, double z) {
    if (pipeline_ != nullptr) return pipeline_->TakeHatch(li, p, angle, z);
    if (li < first_ || li >= first_ + count_ || p < 0 || p >= plan_.passCount) return nullptr;
    const size_t at = static_cast<size_t>(li - first_) * static_cast<size_t>(plan_.passCount) +
                      static_cast<size_t>(p);
    if (at >= texts_.size()) return nullptr;
    AheadText& t = texts_[at];
    if (!t.ready || t.angle != angle || t.z != z) return nullptr;
    t.ready = false;
    return &t.text;
}

void SectionLookAhead::DropHatch(int32_t li) {
    if (pipeline_ != nullptr) return;  // a mesh part's layers are never cut again
    if (li < first_ || li >= first_ + count_) return;
    for (int32_t p = 0; p < plan_.passCount; ++p) {
        const size_t at = static_cast<size_t>(li - first_) * static_cast<size_t>(plan_.passCount) +
                          static_cast<size_t>(p);
        if (at < texts_.size()) texts_[at].ready = false;
    }
}

void SectionLookAhead::Fill(int32_t first, int32_t globalStep) {
    using hatchwriters_detail::LoopFailures;
    const int workers = std::max(1, omp_get_max_threads());
    const int32_t perThread = provider_.IsMeshOnly() ? kLayersPerThread : kBRepLayersPerThread;
    const int32_t window = std::min(kMaxWindow, perThread * workers);
    const int32_t n = std::max(0, std::min(window, layerCount_ - first));
    first_ = first;
    count_ = n;
    slots_.assign(static_cast<size_t>(n), SectionDraft{});
    ready_.assign(static_cast<size_t>(n), 0);
    finished_.assign(static_cast<size_t>(n), 0);
    sets_.assign(static_cast<size_t>(n), BoundarySet{});
    messages_.assign(static_cast<size_t>(n), {});
    texts_.clear();
    // The kernel's boolean section shares state through the shape it cuts:
    // every worker cuts its own copy, made on the worker's first layer that
    // needs the kernel, one copy at a time.
    const bool needKernel = !provider_.IsMeshOnly();
    if (needKernel && kernels_.size() < static_cast<size_t>(workers)) {
        kernels_.resize(static_cast<size_t>(workers));
        kernelMade_.resize(static_cast<size_t>(workers), 0);
    }
    // Each copy's cut holds its own working memory while it runs: only as
    // many workers get a copy as their cuts fit the room they share; the
    // others' layers are left to the caller, which cuts them one at a time.
    const int mostCopies = KernelCutsSideBySide(provider_.KernelCutCost(), workers, cutsRoom_);
    std::mutex copying;
    LoopFailures failures(workers);
    // Drafts kept for the driver; told on the driver's own thread (the
    // loop's thread 0) as its own drafts end, and once all have. A layer
    // left to the caller (no kernel copy of its own) is not told: its
    // section is still to be cut, one layer at a time.
    std::atomic<int32_t> kept{0};
    const std::function<void(int32_t)> tellDrafted = [&](int32_t done) {
        if (!draftedHook_) return;
        try {
            draftedHook_(first, done, n);
        } catch (...) {
            // Only the progress is lost: the batch goes on.
        }
    };
    if (n > 0) tellDrafted(0);
#pragma omp parallel for schedule(dynamic, 1)
    for (int32_t k = 0; k < n; ++k) {
        const int tid = omp_get_thread_num();
        struct Ended {
            std::atomic<int32_t>& kept;
            int tid;
            const std::function<void(int32_t)>& tell;
            ~Ended() {
                if (tid == 0) tell(kept.load());
            }
        } ended{kept, tid, tellDrafted};
        try {
            if (Cancelled()) continue;
            bool noKernel = false;
            // The layer holds its copy from the hand-over to the end of its
            // draft, however the draft ends.
            struct InFlight {
                SectionLookAhead& ahead;
                bool in = false;
                void Enter() {
                    if (in) return;
                    in = true;
                    const int32_t now = ahead.inFlight_.fetch_add(1) + 1;
                    int32_t most = ahead.mostInFlight_.load();
                    while (now > most && !ahead.mostInFlight_.compare_exchange_weak(most, now)) {
                    }
                }
                ~InFlight() {
                    if (in) ahead.inFlight_.fetch_sub(1);
                }
            } flight{*this};
            // Workers queue here for their copies, each of seconds on a
            // large part: one cancelled meanwhile makes no copy and cuts
            // nothing (the layer is then dropped with its null kernel).
            const SectionKernelSource own = [&, tid]() -> const SectionKernel& {
                static const SectionKernel kNoKernel;
                const size_t w = static_cast<size_t>(tid);
                {
                    std::lock_guard<std::mutex> lock(copying);
                    if (Cancelled()) {
                        noKernel = true;
                        return kNoKernel;
                    }
                    if (!kernelMade_[w]) {
                        if (kernelsHeld_ < mostCopies) {
                            kernels_[w] = provider_.KernelCopy();
                            copiesMade_.fetch_add(1);
                            if (copyHook_) copyHook_();
                        }
                        kernelMade_[w] = 1;
                        if (!kernels_[w].IsNull()) ++kernelsHeld_;
                    }
                }
                noKernel = kernels_[w].IsNull() || Cancelled();
                if (noKernel) return kNoKernel;
                kernelCuts_.fetch_add(1);
                flight.Enter();
                return kernels_[w];
            };
            draftsBegun_.fetch_add(1);
            SectionDraft draft =
                provider_.DraftLayer(first + k, needKernel ? own : NoSectionKernel());
            // Without a copy of its own the layer is left to the caller,
            // which cuts it with the provider's kernel; a draft a cancel
            // may have cut short is never kept.
            if (noKernel || Cancelled()) continue;
            slots_[static_cast<size_t>(k)] = std::move(draft);
            ready_[static_cast<size_t>(k)] = 1;
            kept.fetch_add(1);
        } catch (...) {
            failures.Record(tid);
        }
    }
    failures.RethrowFirst();
    if (n > 0) tellDrafted(kept.load());
    FinishAhead();
    if (plan_.enabled) HatchAhead(globalStep);
}

// The batch's layers finished now, in order, each with its messages kept. A
// mesh part's layers keep no state from one to the next (no guard cuts, no
// meshing); a B-Rep part's are finished up to the first whose finish would
// leave more than its messages (a mend's record, the mesh fallback), which
// the driver then finishes in its turn, as it does every later one.
void SectionLookAhead::FinishAhead() {
    const bool brep = !provider_.IsMeshOnly();
    for (int32_t k = 0; k < count_; ++k) {
        const size_t s = static_cast<size_t>(k);
        if (!ready_[s] || Cancelled()) break;
        if (brep && !provider_.PrepareQuietFinish(first_ + k, slots_[s])) break;
        GeomVuvezaProvider::WarningCapture capture(messages_[s]);
        provider_.ContourOffsetDraft(sets_[s], first_ + k, std::move(slots_[s]), {});
        ready_[s] = 0;
        finished_[s] = 1;
    }
}

// The whole-layer pass texts of the finished layers, at the angles the
// driver's step counter will give them (HatchAheadPlan::StepsOfLayer).
void SectionLookAhead::HatchAhead(int32_t globalStep) {
    using hatchwriters_detail::LoopFailures;
    const int32_t P = plan_.passCount;
    texts_.assign(static_cast<size_t>(count_) * static_cast<size_t>(P), AheadText{});
    std::vector<int32_t> jobs;
    int32_t step = globalStep;
    for (int32_t k = 0; k < count_ && finished_[static_cast<size_t>(k)]; ++k) {
        const BoundarySet& set = sets_[static_cast<size_t>(k)];
        const bool hasSection = !set.polygons.empty();
        for (int32_t p = 0; hasSection && p < P; ++p) {
            AheadText& t = texts_[static_cast<size_t>(k * P + p)];
            const HatchPass pass = plan_.PassAt(step, p, set.z);
            t.angle = pass.angle;
            t.z = pass.z;
            jobs.push_back(k * P + p);
        }
        step += plan_.StepsOfLayer(first_ + k, layerCount_, hasSection);
    }
    const int64_t n = static_cast<int64_t>(jobs.size());
    LoopFailures failures(std::max(1, omp_get_max_threads()));
#pragma omp parallel for schedule(dynamic, 1)
    for (int64_t j = 0; j < n; ++j) {
        const int tid = omp_get_thread_num();
        try {
            if (Cancelled()) continue;
            const int32_t at = jobs[static_cast<size_t>(j)];
            AheadText& t = texts_[static_cast<size_t>(at)];
            HatchPass pass = plan_.pass;
            pass.angle = t.angle;
            pass.z = t.z;
            BuildHatchLayerText(sets_[static_cast<size_t>(at / P)], pass, t.text);
            t.ready = true;
        } catch (...) {
            failures.Record(tid);
        }
    }
    failures.RethrowFirst();
}
