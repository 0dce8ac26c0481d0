#pragma once
// What a test has armed to answer modal dialogs. The test app's modal watch
// (WxTestApp.cpp) lets a dialog be while an armed answer covers it, and fails
// the test on any other that stays up: nobody is there to answer it. Header
// only, so WhenModal stays usable without the test app.
#include <wx/dialog.h>

#include <algorithm>
#include <vector>

namespace testsupport {

class ModalAnswer {
public:
    ModalAnswer() { All().push_back(this); }
    virtual ~ModalAnswer() { All().erase(std::find(All().begin(), All().end(), this)); }
    ModalAnswer(const ModalAnswer&) = delete;
    ModalAnswer& operator=(const ModalAnswer&) = delete;

    // True while this answer will act on (or is acting on) `dialog`.
    virtual bool Covers(wxDialog& dialog) const = 0;

    static bool AnyCovers(wxDialog& dialog) {
        for (const ModalAnswer* a : All())
            if (a->Covers(dialog)) return true;
        return false;
    }

private:
    static std::vector<const ModalAnswer*>& All() {
        static std::vector<const ModalAnswer*> all;
        return all;
    }
};

// A modal dialog of type D that ends by itself when its work is done (a
// progress dialog over a worker): it waits for no operator, so the watch
// leaves it open for as long as the work takes.
template <typename D>
class ModalEndsByItself : public ModalAnswer {
public:
    bool Covers(wxDialog& dialog) const override { return dynamic_cast<D*>(&dialog) != nullptr; }
};

// A message box or file dialog of type D that the test closes itself through
// the window system, as an operator's click would: shown for real.
template <typename D>
using ClosedByTheTest = ModalEndsByItself<D>;

}  // namespace testsupport
