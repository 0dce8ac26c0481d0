#pragma once
// Connects an OCCT reader step (STL reading, IGES/STEP root transfer) to the
// load dialog: the reader's own progress (0..1) is mapped into a percent
// window lo..hi of the bar, and the dialog's cancel flag is reported to the
// reader as a user break, so it stops its transfer.
//
// The reader may run on a worker thread: there Show only stores the percent
// (the UI thread paints it at its next pump); on the UI thread Show also
// pumps the dialog's messages.
#if defined(wxVERSION_NUMBER) && defined(ORVO_CORE_BUILD)
#error "document is a core library: no wx headers"
#endif

#include <Message_ProgressIndicator.hxx>

#include <atomic>
#include <cstdint>

class LoadProgress;

class CLoadDlgProgress : public Message_ProgressIndicator {
public:
    // dialog: not owned, outlives the indicator; lo, hi: bar percent at the
    // reader's position 0 and 1.
    CLoadDlgProgress(LoadProgress* dialog, int32_t lo, int32_t hi);

    // True when a pump saw the cancel flag or the dialog's flag is set.
    Standard_Boolean UserBreak() override;
    // Called by the kernel whenever the reader's position changes.
    void Show(const Message_ProgressScope& scope, const Standard_Boolean force) override;

    // The percent shown for a reader position 0..1: lo + (hi - lo) * position,
    // rounded to the nearest integer.
    int32_t PercentAt(double position) const;
    int32_t Last() const { return last_.load(); }
    bool Broken() const { return broken_.load(); }

private:
    LoadProgress* dialog_;
    int32_t lo_;
    int32_t hi_;
    std::atomic<int32_t> last_{-1};  // last percent shown
    std::atomic<bool> broken_{false};
};
