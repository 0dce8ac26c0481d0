// The document window's own rules: its title with the unsaved-changes mark,
// and what its activation asks of the frame (a recording fake here; the
// real frame's wiring is in MainFrameTest).
#include "app/ChildFrame.h"

#include <gtest/gtest.h>

#include <wx/frame.h>

#include "document/OrvoVuvezaDoc.h"
#include "platform/Text.h"
#include "support/TestSupport.h"
#include "support/wx/WxTestApp.h"

namespace {

TEST(ChildFrameTitle, OneMarkWhileModifiedNoneOtherwise) {
    struct Case {
        const wchar_t* title;  // as the framework wrote it
        bool modified;
        const wchar_t* shown;
    };
    const Case cases[] = {
        {L"part", false, L"part"},
        {L"part", true, L"part *"},
        {L"part *", false, L"part"},  // saved: the mark goes
        {L"part *", true, L"part *"},
        {L"part * *", false, L"part"},  // several marks: all go
        {L"part * *", true, L"part *"},
        {L"", false, L""},
        {L"", true, L" *"},
        {L" *", false, L""},           // nothing but a mark
        {L"part*", true, L"part* *"},  // no blank before it: not a mark
        {L"*", false, L"*"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ChildFrameTitle(c.title, c.modified), c.shown)
            << "'" << plat::WideToUtf8(c.title) << "' " << c.modified;
}

// Records, in order, what a document window asks of the frame.
struct FrameFake : IViewFrame {
    std::vector<std::string> log;
    COrvoVuvezaDoc* a = nullptr;
    std::string Name(COrvoVuvezaDoc* d) const { return !d ? "none" : d == a ? "A" : "B"; }
    void RefreshFileView(COrvoVuvezaDoc* d) override { log.push_back("file view " + Name(d)); }
    void UpdateSelectionStatus(COrvoVuvezaDoc* d) override { log.push_back("status " + Name(d)); }
    void RefreshPropertiesPane(COrvoVuvezaDoc* d) override {
        log.push_back("properties " + Name(d));
    }
    void ShowFileViewNoDocument() override { log.push_back("no document item"); }
    void ClearProperties() override { log.push_back("clear properties"); }
    void ClearSelection() override { log.push_back("clear selection"); }
    void OnSelectionChanged() override { log.push_back("selection"); }
};

TEST(ChildFrameActivation, NewWindowRefreshesTheLastCloseEmpties) {
    if (!testsupport::StartWx()) ORVO_SKIP_UNLESS_REQUIRED("no display");
    COrvoVuvezaDoc docA, docB;
    FrameFake fake;
    fake.a = &docA;
    auto* top = new wxFrame(nullptr, wxID_ANY, "child frames");
    auto* a = new CChildFrame(top, docA, nullptr, fake);
    auto* b = new CChildFrame(top, docB, nullptr, fake);

    a->OnMDIActivate(true, a);
    b->OnMDIActivate(false, a);  // B loses to A: A's activation did the work
    EXPECT_EQ(fake.log, (std::vector<std::string>{"file view A", "status A", "properties A"}));

    fake.log.clear();
    a->OnMDIActivate(false, nullptr);  // the last document window goes
    EXPECT_EQ(fake.log, (std::vector<std::string>{"no document item", "clear properties",
                                                  "clear selection", "status none"}));
    top->Destroy();
}

}  // namespace
