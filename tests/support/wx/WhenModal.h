#pragma once
// Acts on a modal dialog of type D once it is up. A queued call (CallAfter)
// can run before the dialog is modal — GTK may dispatch while it shows the
// window — and then finds nothing, leaving the modal loop to wait; this timer
// looks again every 50 ms until the dialog is there, acts once and stops.
#include <wx/timer.h>
#include <wx/toplevel.h>

#include <functional>
#include <utility>

namespace testsupport {

template <typename D>
class WhenModal : public wxTimer {
public:
    explicit WhenModal(std::function<void(D&)> act) : act_(std::move(act)) { Start(50); }
    void Notify() override {
        for (wxWindow* w : wxTopLevelWindows)
            if (auto* d = dynamic_cast<D*>(w); d && d->IsModal()) {
                Stop();
                act_(*d);
                return;
            }
    }

private:
    std::function<void(D&)> act_;
};

}  // namespace testsupport
