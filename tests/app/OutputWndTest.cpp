#include "app/OutputWnd.h"

#include <thread>

#include <gtest/gtest.h>
#include <wx/frame.h>

#include "log/OrvoLogService.h"
#include "support/wx/WxTestApp.h"
#include "support/TestSupport.h"

namespace {

class OutputWndTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testsupport::StartWx()) ORVO_SKIP_UNLESS_REQUIRED("no display");
        frame_ = new wxFrame(nullptr, wxID_ANY, "t");
        pane_ = new COutputWnd(frame_);
    }
    void TearDown() override {
        if (frame_) frame_->Destroy();
    }
    wxFrame* frame_ = nullptr;
    COutputWnd* pane_ = nullptr;
};

TEST_F(OutputWndTest, ShortAndDetailedLinesGoToTheirOwnLists) {
    std::thread worker([&] {
        plat::PostMessageTo(pane_->MessageHandle(), WM_LOG_LINE, 0,
                            std::make_unique<plat::TextPayload>(L"12:00:00  [OK]  short"));
        plat::PostMessageTo(pane_->MessageHandle(), WM_LOG_LINE, 1,
                            std::make_unique<plat::TextPayload>(L"detail\nsecond line"));
        plat::PostMessageTo(pane_->MessageHandle(), WM_LOG_LINE, 0, nullptr);  // ignored
    });
    worker.join();
    ASSERT_TRUE(testsupport::PumpUntil([&] {
        return pane_->ShortList()->GetCount() == 1 && pane_->DetailList()->GetCount() == 1;
    }));
    EXPECT_EQ(pane_->ShortList()->GetString(0).ToStdWstring(), L"12:00:00  [OK]  short");
    EXPECT_EQ(pane_->DetailList()->GetString(0).ToStdWstring(), L"detail\nsecond line");
}

TEST_F(OutputWndTest, ReceivesTheLogServicesLines) {
    struct Service : OrvoLogService {};
    Service log;
    log.SetOutputWindow(pane_->MessageHandle());
    log.Op("Model", "ClearAll", true, L"cleared", nullptr);
    ASSERT_TRUE(testsupport::PumpUntil([&] { return pane_->ShortList()->GetCount() >= 1; }));
    const std::wstring line = pane_->ShortList()->GetString(0).ToStdWstring();
    EXPECT_NE(line.find(L"[OK]  cleared"), std::wstring::npos) << line;
    log.SetOutputWindow(0);
}

}  // namespace
