// The look-ahead of layer sections: batches of layers drafted in an OpenMP
// loop, each worker into its own slot with its own copy of the kernel shape.
#include "engraving/geomcore/SectionLookAhead.h"

#include <omp.h>

#include <algorithm>

#include "engraving/geomcore/HatchWritersDetail.h"

namespace {

constexpr int32_t kLayersPerThread = 4;
constexpr int32_t kMaxWindow = 64;

}  // namespace

SectionLookAhead::SectionLookAhead(const GeomVuvezaProvider& provider, int32_t layerCount,
                                   const std::atomic<bool>* cancel)
    : provider_(provider), layerCount_(layerCount), cancel_(cancel) {}

bool SectionLookAhead::Take(int32_t li, SectionDraft& out) {
    if (li < first_ || li >= first_ + count_) Fill(li);
    const size_t k = static_cast<size_t>(li - first_);
    if (k >= slots_.size() || !ready_[k]) return false;
    out = std::move(slots_[k]);
    ready_[k] = 0;
    return true;
}

void SectionLookAhead::Fill(int32_t first) {
    using hatchwriters_detail::LoopFailures;
    const int workers = std::max(1, omp_get_max_threads());
    const int32_t window = std::min(kMaxWindow, kLayersPerThread * workers);
    const int32_t n = std::max(0, std::min(window, layerCount_ - first));
    first_ = first;
    count_ = n;
    slots_.assign(static_cast<size_t>(n), SectionDraft{});
    ready_.assign(static_cast<size_t>(n), 0);
    // The kernel's boolean section shares state through the shape it cuts:
    // every worker cuts its own copy (made here, one thread at a time).
    const bool needKernel = !provider_.IsMeshOnly();
    if (needKernel)
        while (kernels_.size() < static_cast<size_t>(workers))
            kernels_.push_back(provider_.KernelCopy());
    LoopFailures failures(workers);
#pragma omp parallel for schedule(dynamic, 1)
    for (int32_t k = 0; k < n; ++k) {
        const int tid = omp_get_thread_num();
        try {
            if (cancel_ != nullptr && cancel_->load()) continue;
            const TopoDS_Shape kernel =
                needKernel ? kernels_[static_cast<size_t>(tid)] : TopoDS_Shape();
            if (needKernel && kernel.IsNull()) continue;
            slots_[static_cast<size_t>(k)] = provider_.DraftLayer(first + k, kernel);
            ready_[static_cast<size_t>(k)] = 1;
        } catch (...) {
            failures.Record(tid);
        }
    }
    failures.RethrowFirst();
}
