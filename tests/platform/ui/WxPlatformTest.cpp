#include "platform/ui/WxPlatform.h"

#include <atomic>
#include <optional>
#include <thread>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/dirdlg.h>
#include <wx/display.h>
#include <wx/filedlg.h>
#include <wx/thread.h>

#include "platform/Prompt.h"
#include "platform/ui/DisplayTime.h"
#include "support/wx/WxTestApp.h"
#include "support/TestSupport.h"

namespace {

struct Recorder : plat::WindowMessageTarget {
    void OnMessage(uint32_t msg, uintptr_t wParam,
                   std::unique_ptr<plat::MessagePayload> payload) override {
        onUiThread = wxIsMainThread();
        lastMsg = msg;
        lastParam = wParam;
        if (auto* t = dynamic_cast<plat::TextPayload*>(payload.get())) text = t->text;
        ++count;
    }
    bool onUiThread = false;
    uint32_t lastMsg = 0;
    uintptr_t lastParam = 0;
    std::wstring text;
    std::atomic<int> count{0};
};

class WxPlatformTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testsupport::StartWx()) ORVO_SKIP_UNLESS_REQUIRED("no display");
    }
    void TearDown() override { plat::SetPromptAnswerer(nullptr); }
};

TEST_F(WxPlatformTest, PostFromWorkerIsDeliveredOnTheUiThread) {
    Recorder r;
    std::thread worker([&] {
        EXPECT_TRUE(plat::PostMessageTo(r.MessageHandle(), plat::WM_APP + 7, 1,
                                        std::make_unique<plat::TextPayload>(L"line")));
    });
    worker.join();
    EXPECT_EQ(r.count, 0);  // queued, not delivered on the worker
    ASSERT_TRUE(testsupport::PumpUntil([&] { return r.count == 1; }));
    EXPECT_TRUE(r.onUiThread);
    EXPECT_EQ(r.lastMsg, plat::WM_APP + 7);
    EXPECT_EQ(r.lastParam, 1u);
    EXPECT_EQ(r.text, L"line");
}

TEST_F(WxPlatformTest, PostToAWindowClosedBeforeDeliveryIsDropped) {
    auto r = std::make_unique<Recorder>();
    const plat::WindowHandle h = r->MessageHandle();
    ASSERT_TRUE(
        plat::PostMessageTo(h, plat::WM_APP + 1, 0, std::make_unique<plat::TextPayload>(L"x")));
    r.reset();  // the window goes before the queue runs
    testsupport::PumpUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_FALSE(plat::IsWindow(h));
    EXPECT_FALSE(plat::PostMessageTo(h, plat::WM_APP + 1, 0));
}

TEST_F(WxPlatformTest, PromptFromWorkerIsAnsweredOnTheUiThread) {
    // The wx backend wraps its dialog in CallOnUiThread; the stand-in dialog
    // here records which thread it ran on.
    std::atomic<bool> askedOnUi{false};
    plat::SetPromptBackend([&](const plat::PromptRequest& req) {
        return plat::CallOnUiThread<int>([&] {
            askedOnUi = wxIsMainThread();
            return req.flags == plat::MB_YESNO ? plat::IDYES : plat::IDOK;
        });
    });
    std::atomic<int> answer{0};
    std::thread worker([&] { answer = plat::MessageBox(L"continue?", plat::MB_YESNO); });
    // The worker waits for the UI thread: pump until it has its answer.
    ASSERT_TRUE(testsupport::PumpUntil([&] { return answer != 0; }));
    worker.join();
    EXPECT_EQ(answer, plat::IDYES);
    EXPECT_TRUE(askedOnUi);
    plat::InstallWxPlatform();  // back to the real dialogs
}

TEST_F(WxPlatformTest, AnswererWinsOverTheRealDialogs) {
    plat::SetPromptAnswerer([](const plat::PromptRequest&) { return plat::IDNO; });
    EXPECT_EQ(plat::MessageBox(L"q", plat::MB_YESNO), plat::IDNO);
}

}  // namespace

// A worker that needs the UI thread's answer before it can end: the wait for
// it keeps the messages flowing, so it ends.
TEST_F(WxPlatformTest, PumpUntilDispatchesWhileItWaits) {
    Recorder r;
    std::atomic<bool> workerDone{false}, waited{false};
    wxTheApp->CallAfter([&] {
        std::thread worker([&] {
            plat::PostMessageTo(r.MessageHandle(), plat::WM_APP + 2, 0);
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (r.count == 0 && std::chrono::steady_clock::now() < end)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            workerDone = true;
        });
        plat::PumpUntil([&] { return workerDone.load(); });
        worker.join();
        waited = true;
    });
    ASSERT_TRUE(testsupport::PumpUntil([&] { return waited.load(); }, std::chrono::seconds(20)));
    EXPECT_EQ(r.count, 1) << "the worker's message was dispatched during the wait";
}

namespace {

// The file and folder choosers never get taller or wider than the screen's
// work area (GTK's own size was 822 px on an 800 px screen), whatever style
// they were made with.
TEST_F(WxPlatformTest, ChoosersAreHeldWithinTheWorkArea) {
    const wxSize area = wxDisplay(0u).GetClientArea().GetSize();
    wxFileDialog open(nullptr, "open", "", "", "*", wxFD_OPEN | wxFD_FILE_MUST_EXIST);
    wxFileDialog save(nullptr, "save", "", "x.slc", "*", wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
    wxDirDialog folder(nullptr, "folder", "");
    for (wxDialog* chooser : std::initializer_list<wxDialog*>{&open, &save, &folder}) {
        plat::KeepWithinWorkArea(*chooser);
        const wxSize max = chooser->GetMaxSize();
        EXPECT_TRUE(max.x > 0 && max.x <= area.x) << chooser->GetTitle() << " may be " << max.x;
        EXPECT_TRUE(max.y > 0 && max.y <= area.y) << chooser->GetTitle() << " may be " << max.y;
        // wx hands size limits to GTK for resizable windows only.
        EXPECT_TRUE(chooser->HasFlag(wxRESIZE_BORDER)) << chooser->GetTitle();
    }
    // The chooser's own flags stay as they were.
    EXPECT_TRUE(save.HasFlag(wxFD_SAVE) && save.HasFlag(wxFD_OVERWRITE_PROMPT));
    EXPECT_TRUE(open.HasFlag(wxFD_OPEN) && open.HasFlag(wxFD_FILE_MUST_EXIST));
}

// A chooser carries the title it was asked with (the window manager shows
// it and lists the window by it); one asked without a title still gets the
// toolkit's general words, never an empty title.
TEST_F(WxPlatformTest, ChoosersCarryATitle) {
    const struct {
        bool folder;
        std::wstring title;
    } cases[] = {{false, L"匯入模型"}, {true, L"輸出資料夾"}, {false, L""}, {true, L""}};
    for (const auto& c : cases) {
        plat::FileDialogRequest request;
        request.folder = c.folder;
        request.title = c.title;
        const wxString shown = plat::ChooserTitle(request);
        if (c.title.empty())
            EXPECT_FALSE(shown.empty()) << c.folder;
        else
            EXPECT_EQ(shown.ToStdWstring(), c.title);
    }
}

// The X server's time as it stamps events: it goes on between two readings,
// and "before" holds across its wrap at 2^32 ms (49.7 days of the server).
TEST_F(WxPlatformTest, DisplayTimeGoesOnAndWraps) {
    const std::optional<uint32_t> first = plat::DisplayTimeNow();
    ASSERT_TRUE(first.has_value()) << "an X display keeps the time";
    const std::optional<uint32_t> second = plat::DisplayTimeNow();
    ASSERT_TRUE(second.has_value());
    EXPECT_FALSE(plat::DisplayTimeBefore(*second, *first));
    struct Case {
        uint32_t stamp, mark;
        bool before;
    } cases[] = {
        {100, 200, true},
        {200, 200, false},
        {300, 200, false},
        {0xFFFFFFF0u, 0x10u, true},  // pressed just before the wrap, shown after it
        {0x10u, 0xFFFFFFF0u, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(plat::DisplayTimeBefore(c.stamp, c.mark), c.before) << c.stamp << " " << c.mark;
}

}  // namespace
