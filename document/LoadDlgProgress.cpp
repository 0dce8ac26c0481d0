#include "document/LoadDlgProgress.h"

#include "document/LoadProgress.h"

CLoadDlgProgress::CLoadDlgProgress(LoadProgress* dialog, int32_t lo, int32_t hi)
    : dialog_(dialog), lo_(lo), hi_(hi) {}

int32_t CLoadDlgProgress::PercentAt(double position) const {
    return lo_ + static_cast<int32_t>((hi_ - lo_) * position + 0.5);
}

Standard_Boolean CLoadDlgProgress::UserBreak() {
    return broken_.load() || (dialog_ && dialog_->Cancelled());
}

void CLoadDlgProgress::Show(const Message_ProgressScope&, const Standard_Boolean force) {
    const int32_t p = PercentAt(GetPosition());
    if (p == last_.load() && !force) return;
    last_.store(p);
    if (!dialog_) return;
    dialog_->SetProgress(p);  // clamps; paints at once on the UI thread
    // Pumping is for the UI thread; a worker only looks at the flag.
    if (!dialog_->PumpMessages()) broken_.store(true);
}
