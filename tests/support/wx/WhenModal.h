#pragma once
// Acts on a modal dialog of type D once it is up. A queued call (CallAfter)
// can run before the dialog is modal — GTK may dispatch while it shows the
// window — and then finds nothing, leaving the modal loop to wait; this timer
// looks again every 50 ms until the dialog is there, acts once and stops.
// Until it has acted, and while it acts, it is the armed answer of that
// dialog for the test app's modal watch.
#include <wx/timer.h>
#include <wx/toplevel.h>

#include <functional>
#include <utility>

#include "support/wx/ModalAnswers.h"

namespace testsupport {

template <typename D>
class WhenModal : public wxTimer, public ModalAnswer {
public:
    explicit WhenModal(std::function<void(D&)> act) : act_(std::move(act)) { Start(50); }
    void Notify() override {
        for (wxWindow* w : wxTopLevelWindows)
            if (auto* d = dynamic_cast<D*>(w); d && d->IsModal()) {
                Stop();
                acted_ = true;
                acting_ = d;
                act_(*d);
                acting_ = nullptr;
                return;
            }
    }
    bool Covers(wxDialog& dialog) const override {
        return acting_ == &dialog || (!acted_ && dynamic_cast<D*>(&dialog) != nullptr);
    }

private:
    std::function<void(D&)> act_;
    bool acted_ = false;
    wxDialog* acting_ = nullptr;
};

}  // namespace testsupport
