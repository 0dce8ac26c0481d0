/*
 * Checks the log pane from its line storage up to the live window. The first tests need no
 * display: they drive LineStore and a few free functions directly, covering trimming, colours,
 * copying, the top row after a trim and the choice of viewer for the full log. The fixture then
 * puts a real pane into a frame. Lines posted to its message handle are queued and reach the short
 * or the detail list once events are pumped, so those tests wait with PumpUntil before they read a
 * list.
 */
#include "app/OutputWnd.h"

#include <thread>

#include <gtest/gtest.h>
#include <wx/frame.h>

#include "log/OrvoLogService.h"
#include "log/ResString.h"
#include "platform/Prompt.h"
#include "support/TestSupport.h"
#include "support/wx/WxTestApp.h"
#include "support/TestSupport.h"

namespace {

// --- LineStore ----------------------------------------------------------------

TEST(LineStoreTest, TrimsInBatchesBehindOneMarker) {
    LineStore store(20000, L"MARK");
    EXPECT_EQ(store.Batch(), 200u);
    // Cap plus batch, 20000 + 200 lines, fit without a trim, and Append returns 0 for each of
    // them. Line i holds the text of i, so the text found at a row later tells how many lines were
    // dropped.
    for (int i = 0; i < 20200; ++i) ASSERT_EQ(store.Append(std::to_wstring(i)), 0u);
    // The 20201st line trims the oldest 200 and puts the marker first.
    EXPECT_EQ(store.Append(L"20200"), 200u);
    ASSERT_TRUE(store.HasMarker());
    EXPECT_EQ(store.Size(), 20002u);  // marker + 20001 newest
    EXPECT_EQ(store.LineAt(0), L"MARK");
    EXPECT_EQ(store.LineAt(1), L"200");
    EXPECT_EQ(store.ColourOf(0), LineStore::Colour::Grey);
    // The next trim takes the old marker with the 200 oldest: one marker.
    size_t removed = 0;
    // Appends until a trim happens and keeps its return value, which counts rows taken from the
    // front: the old marker and 200 lines make 201. Row 1 then moves from 200 to 400.
    for (int i = 20201; removed == 0; ++i) removed = store.Append(std::to_wstring(i));
    EXPECT_EQ(removed, 201u);
    EXPECT_EQ(store.LineAt(0), L"MARK");
    EXPECT_EQ(store.LineAt(1), L"400");
    int markers = 0;
    for (size_t i = 0; i < store.Size(); ++i) markers += store.LineAt(i) == L"MARK";
    EXPECT_EQ(markers, 1);
    store.Clear();
    EXPECT_EQ(store.Size(), 0u);
    EXPECT_FALSE(store.HasMarker());
}

TEST(LineStoreTest, BatchFollowsTheCap) {
    const struct {
        size_t cap, batch;
    } cases[] = {{20000, 200}, {5000, 200}, {1000, 50}, {10, 1}, {0, 1}};
    // The rows fit a twentieth of the cap held between 1 and 200: 1000 gives 50, 5000 would give
    // 250 but stops at 200, and 10 or 0 still gives 1.
    for (const auto& c : cases) EXPECT_EQ(LineStore(c.cap, L"m").Batch(), c.batch) << c.cap;
    // The detail list's cap: at most 5200 lines stored.
    LineStore detail(5000, L"m");
    // 12000 lines run through many trims, and the bound is checked after each append because the
    // size peaks just before a trim.
    for (int i = 0; i < 12000; ++i) {
        detail.Append(L"x");
        ASSERT_LE(detail.Size(), 5200u);
    }
}

TEST(LineStoreTest, ColourRuleAndCopy) {
    // Four lines stay far below the cap of 100, so nothing is trimmed and row i is still cases[i].
    LineStore store(100, L"m");
    const struct {
        const wchar_t* line;
        LineStore::Colour colour;
    } cases[] = {
        {L"12:00  [OK]  fine", LineStore::Colour::Normal},
        {L"12:00  [NG]  failed", LineStore::Colour::Red},
        {L"x [ERROR] y", LineStore::Colour::Red},
        {L"lower [ng] and [error]", LineStore::Colour::Normal},
    };
    for (const auto& c : cases) store.Append(c.line);
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(store.ColourOf(i), cases[i].colour) << i;
    // An empty selection copies the whole store. Lines are joined with CR LF and none follows the
    // last one.
    EXPECT_EQ(store.CopyText({}),
              L"12:00  [OK]  fine\r\n12:00  [NG]  failed\r\nx [ERROR] y\r\nlower [ng] and [error]");
    EXPECT_EQ(store.CopyText({1, 3}), L"12:00  [NG]  failed\r\nlower [ng] and [error]");
    // A row past the end reads as empty text instead of failing.
    EXPECT_EQ(store.LineAt(99), L"");
}

TEST(LineStoreTest, ScrolledUpViewKeepsItsLines) {
    // The top row moves up by the rows removed and down by one for the marker in front: 500 - 200
    // + 1 = 301. With 201 removed the old marker went too, giving 300, and 50 - 200 + 1 is below
    // zero and becomes 0.
    EXPECT_EQ(TopRowAfterTrim(500, 200, true), 301);
    EXPECT_EQ(TopRowAfterTrim(500, 201, true), 300);
    EXPECT_EQ(TopRowAfterTrim(50, 200, true), 0);
}

TEST(FullLogTest, ViewerThresholdAndRecord) {
    testsupport::IsolatedHome home;
    // The limit itself still counts as small; one byte more switches to the folder, so the target
    // loses its file name.
    const auto small = ChooseFullLogViewer("/x/y/j.rlog", kFullLogViewerLimit);
    EXPECT_STREQ(small.viewer, "notepad");
    EXPECT_EQ(small.target, "/x/y/j.rlog");
    const auto big = ChooseFullLogViewer("/x/y/j.rlog", kFullLogViewerLimit + 1);
    EXPECT_STREQ(big.viewer, "explorer");
    EXPECT_EQ(big.target, "/x/y");

    // A sparse file one byte over the limit opens its folder.
    const auto journal = home.root() / "j.rlog";
    testsupport::WriteBytes(journal, "x");
    std::filesystem::resize_file(journal, kFullLogViewerLimit + 1);
    std::vector<std::string> seen;
    std::vector<plat::PromptRequest> prompts;
    // The answerer is process-wide and refers to the local prompts vector, so it is removed at the
    // end of the test, before the vector goes.
    plat::SetPromptAnswerer([&](const plat::PromptRequest& r) {
        prompts.push_back(r);
        return plat::IDOK;
    });
    OpenFullLog(journal.wstring(),
                [&](const std::string& program, const std::vector<std::string>& args) {
                    seen.push_back(program + " " + args.at(0));
                    // A nonzero return counts as a started program, so no prompt follows; the
                    // spawner below returns 0 to stand for a failed start.
                    return 1234;
                });
    ASSERT_EQ(seen.size(), 1u);
    // The program started is xdg-open with the folder, although the chosen viewer is called
    // explorer.
    EXPECT_EQ(seen[0], "xdg-open " + home.root().string());
    EXPECT_TRUE(prompts.empty());
    // A spawner that fails: the operator is told which file to open.
    OpenFullLog(journal.wstring(),
                [](const std::string&, const std::vector<std::string>&) { return 0; });
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_NE(prompts[0].text.find(journal.wstring()), std::wstring::npos);
    // No journal at all.
    OpenFullLog(L"", {});
    // The list was not cleared, so the empty path has added the second prompt to the one from the
    // failed start.
    ASSERT_EQ(prompts.size(), 2u);
    EXPECT_EQ(prompts[1].text, LoadResString(44303));
    plat::SetPromptAnswerer(nullptr);
}

// --- The pane -----------------------------------------------------------------

class OutputWndTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testsupport::StartWx()) ORVO_SKIP_UNLESS_REQUIRED("no display");
        frame_ = new wxFrame(nullptr, wxID_ANY, "t");
        pane_ = new COutputWnd(frame_);
    }
    void TearDown() override {
        // TearDown also runs after a skipped SetUp, when frame_ is still null. The pane is a child
        // of the frame and is destroyed with it.
        if (frame_) frame_->Destroy();
    }
    wxFrame* frame_ = nullptr;
    COutputWnd* pane_ = nullptr;
};

TEST_F(OutputWndTest, ShortAndDetailedLinesGoToTheirOwnLists) {
    // The lines are posted from another thread, while the lists change on the test's thread as it
    // pumps. The third argument picks the list: 0 for short, 1 for detail.
    std::thread worker([&] {
        plat::PostMessageTo(pane_->MessageHandle(), WM_LOG_LINE, 0,
                            std::make_unique<plat::TextPayload>(L"12:00:00  [OK]  short"));
        plat::PostMessageTo(pane_->MessageHandle(), WM_LOG_LINE, 1,
                            std::make_unique<plat::TextPayload>(L"detail\nsecond line"));
        plat::PostMessageTo(pane_->MessageHandle(), WM_LOG_LINE, 0, nullptr);  // ignored
    });
    worker.join();
    ASSERT_TRUE(testsupport::PumpUntil([&] {
        return pane_->ShortList()->GetItemCount() == 1 && pane_->DetailList()->GetItemCount() == 1;
    }));
    EXPECT_EQ(pane_->ShortList()->Store().LineAt(0), L"12:00:00  [OK]  short");
    // The line break stays inside one stored line; the text is not split into two rows.
    EXPECT_EQ(pane_->DetailList()->Store().LineAt(0), L"detail\nsecond line");
    EXPECT_EQ(pane_->FindList()->GetItemCount(), 0);
    EXPECT_EQ(pane_->ShortList()->GetItemText(0).ToStdWstring(), L"12:00:00  [OK]  short");
}

TEST_F(OutputWndTest, ReceivesTheLogServicesLines) {
    // A service object of the test's own keeps the shared Instance() from being pointed at this
    // pane.
    struct Service : OrvoLogService {};
    Service log;
    log.SetOutputWindow(pane_->MessageHandle());
    log.Op("Model", "ClearAll", true, L"cleared", nullptr);
    ASSERT_TRUE(testsupport::PumpUntil([&] { return pane_->ShortList()->Store().Size() >= 1; }));
    const std::wstring line = pane_->ShortList()->Store().LineAt(0);
    EXPECT_NE(line.find(L"[OK]  cleared"), std::wstring::npos) << line;
    // Detaches the service while the pane still exists.
    log.SetOutputWindow(0);
}

TEST_F(OutputWndTest, ListFollowsTheCapAndClears) {
    COutputList* list = pane_->DetailList();
    // 5201 is the cap of 5000 plus the batch of 200 plus one, the first append that trims and
    // brings in the marker.
    for (int i = 0; i < 5201; ++i) list->AppendLine(L"line " + std::to_wstring(i));
    EXPECT_EQ(list->GetItemCount(), static_cast<int>(list->Store().Size()));
    EXPECT_TRUE(list->Store().HasMarker());
    list->ClearLines();
    EXPECT_EQ(list->GetItemCount(), 0);
}

TEST_F(OutputWndTest, LinesPostedToADestroyedPaneAreFreed) {
    const plat::WindowHandle handle = pane_->MessageHandle();
    // Queued before the pane goes, delivered after.
    for (int i = 0; i < 10; ++i)
        plat::PostMessageTo(handle, WM_LOG_LINE, 0, std::make_unique<plat::TextPayload>(L"queued"));
    // Deletes the pane at once, with ten lines still queued for it. The frame lives on, and pane_
    // is cleared so that nothing uses the old pointer.
    delete pane_;
    pane_ = nullptr;
    // The condition is never true, so this simply pumps for 50 ms to let the queued lines be dealt
    // with. The test has no expectation of its own: a crash or a leak report is how it fails.
    testsupport::PumpUntil([] { return false; }, std::chrono::milliseconds(50));
    // The window is gone: the post fails and nothing is kept (ASan: no leak).
    for (int i = 0; i < 10; ++i)
        plat::PostMessageTo(handle, WM_LOG_LINE, 0, std::make_unique<plat::TextPayload>(L"late"));
    testsupport::PumpUntil([] { return false; }, std::chrono::milliseconds(50));
}

}  // namespace
