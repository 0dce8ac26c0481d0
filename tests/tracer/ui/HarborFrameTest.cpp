// The collector's window over its engine: rows, the quit message, the exit
// question, and the set-up dialog's wiring.
#include "tracer/ui/HarborFrame.h"

#include <gtest/gtest.h>
#include <wx/choice.h>
#include <wx/display.h>
#include <wx/window.h>

#include "../TracerTestSupport.h"
#include "platform/Prompt.h"
#include "platform/ui/WindowManager.h"
#include "support/wx/WxTestApp.h"
#include "tracer/KVTracer.h"
#include "tracer/ui/SetupDialog.h"
#include "support/TestSupport.h"

using namespace tracer;

namespace {

class HarborFrameTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testsupport::StartWx()) ORVO_SKIP_UNLESS_REQUIRED("no display");
        testsupport::WriteBytes(
            world.ConfigPath(),
            "[KVTDATA_TRACER]\nENABLE=963\nLOG_PATH=" + (world.root() / "tracer.txt").string() +
                "\n[KVTDATA_ORVO_VUVEZA]\nENABLE=1\nLOG_PATH=" + OrvoPath().string() + "\n");
        ASSERT_EQ(first.Init(L"KVTDATA_TRACER"), 1);
        ASSERT_EQ(second.Init(L"KVTDATA_ORVO_VUVEZA"), 1);
        ASSERT_TRUE(model.OpenNameTable());
        ASSERT_TRUE(port.Open(kCollectorClass));
        model.Start(static_cast<uint64_t>(getpid()));
        plat::SetPromptAnswerer([this](const plat::PromptRequest& r) {
            prompts.push_back(r.text);
            return answer;
        });
    }
    void TearDown() override {
        plat::SetPromptAnswerer(nullptr);
        if (frame) frame->Destroy();
        testsupport::PumpUntil([] { return false; }, std::chrono::milliseconds(50));
    }
    bool FrameGone() { return wxTopLevelWindows.Find(frame) == nullptr; }
    // A long file name, as a dated channel file deep in a home folder has.
    std::filesystem::path OrvoPath() const {
        return world.root() / "Orvo_20261213-0000000000_channel_of_the_program_itself.kvlog";
    }

    tracertest::TracerWorld world;
    CKVTracer first, second;
    HarborModel model;
    plat::MessagePort port;
    HarborFrame* frame = nullptr;
    std::vector<std::wstring> prompts;
    int answer = plat::IDNO;
};

}  // namespace

TEST_F(HarborFrameTest, ShowsOneRowPerEnabledChannelWithItsFileAndFillBar) {
    frame = new HarborFrame(model, &port, false);
    for (int i = 0; i < 3000; ++i) first.Trace((L"line " + std::to_wstring(i)).c_str());
    frame->TickRows();  // rebuilds: two rows
    ASSERT_EQ(frame->List()->GetItemCount(), 2);
    EXPECT_EQ(frame->List()->GetTextValue(0, 0), "1");
    EXPECT_EQ(frame->List()->GetTextValue(1, 0), "2");
    EXPECT_EQ(frame->List()->GetTextValue(0, 1).ToStdWstring(), model.rows[0].text);
    EXPECT_EQ(model.rows[1].text, OrvoPath().wstring());
    // Measured before the tick drains: 5,000 of 8,000 slots free.
    EXPECT_EQ(model.rows[0].targetPercent, 62);
    // The window's own ticks (every 16 ms after a rebuild) drain on: an
    // empty ring has 7,999 of 8,000 slots free, and the bar follows.
    EXPECT_TRUE(testsupport::PumpUntil([&] { return model.rows[0].shownPercent == 99; }));
    EXPECT_EQ(model.rows[0].targetPercent, 99);
    if (const char* dir = std::getenv("ORVO_SCREENSHOT_DIR")) {
        testsupport::PumpUntil([] { return false; }, std::chrono::milliseconds(300));
        testsupport::RunCommand(std::string("import -window root ") + dir + "/collector.png");
    }
}

// The file column shows each channel's whole path: the window widens for it
// within the screen, and the column is at least as wide as the longest path.
TEST_F(HarborFrameTest, TheFileColumnShowsWholePaths) {
    frame = new HarborFrame(model, &port, false);
    frame->TickRows();
    ASSERT_EQ(frame->List()->GetItemCount(), 2);
    testsupport::PumpUntil([] { return false; }, std::chrono::milliseconds(200));
    const wxDataViewListCtrl& list = *frame->List();
    for (unsigned row = 0; row < 2; ++row) {
        const wxString path = list.GetTextValue(row, 1);
        EXPECT_GT(list.GetColumn(1)->GetWidth(), list.GetTextExtent(path).x) << path;
    }
    EXPECT_GT(list.GetColumn(0)->GetWidth(), list.GetTextExtent(list.GetColumn(0)->GetTitle()).x);
    const wxRect area = wxDisplay(0u).GetClientArea();
    EXPECT_TRUE(area.Contains(frame->GetRect())) << frame->GetRect().width;
    // Wide enough that the list needs no sideways scrolling for these paths.
    int columns = 0;
    for (unsigned c = 0; c < list.GetColumnCount(); ++c) columns += list.GetColumn(c)->GetWidth();
    EXPECT_LE(columns, list.GetClientSize().x);
    if (const char* dir = std::getenv("ORVO_SCREENSHOT_DIR")) {
        testsupport::PumpUntil([] { return false; }, std::chrono::milliseconds(300));
        testsupport::RunCommand(std::string("import -window root ") + dir + "/collector_paths_" +
                                std::to_string(area.width) + ".png");
    }
}

TEST_F(HarborFrameTest, QuitMessageExitsWithoutAskingAndReleasesTheRings) {
    frame = new HarborFrame(model, &port, false);
    first.Trace(L"drained before the exit");
    ASSERT_TRUE(plat::PostProcessMessage(kCollectorClass, WM_COLLECTOR_QUIT));
    ASSERT_TRUE(testsupport::PumpUntil([&] { return FrameGone(); }));
    frame = nullptr;
    EXPECT_TRUE(prompts.empty());
    EXPECT_EQ(first.Trace(L"no collector any more"), 0);
    const std::string config = testsupport::ReadBytes(world.ConfigPath());
    EXPECT_NE(config.find("[WINDOW]"), std::string::npos) << config;
    EXPECT_NE(config.find("PosX="), std::string::npos);
}

TEST_F(HarborFrameTest, ClosingAsksAndNoKeepsItRunning) {
    frame = new HarborFrame(model, &port, false);
    answer = plat::IDNO;
    EXPECT_FALSE(frame->Exit());
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0], L"Are you sure you want to exit KVLogHarbor ?  [Yes / No]");
    EXPECT_EQ(first.Trace(L"still collected"), 1);
    answer = plat::IDYES;
    EXPECT_TRUE(frame->Exit());
    ASSERT_TRUE(testsupport::PumpUntil([&] { return FrameGone(); }));
    frame = nullptr;
}

TEST_F(HarborFrameTest, SetupDialogListsChannelsAndRefusesBadKeepDays) {
    frame = new HarborFrame(model, &port, false);
    auto* dlg = new SetupDialog(frame, model);
    auto* list = static_cast<wxChoice*>(dlg->FindWindow(SetupDialog::ID_CHANNELS));
    ASSERT_EQ(list->GetCount(), 2u);
    EXPECT_EQ(list->GetString(0), "KVTDATA_ORVO_VUVEZA");
    EXPECT_FALSE(dlg->FindWindow(SetupDialog::ID_L1)->IsShown());
    list->SetSelection(1);
    wxCommandEvent choose(wxEVT_CHOICE, SetupDialog::ID_CHANNELS);
    dlg->GetEventHandler()->ProcessEvent(choose);
    EXPECT_TRUE(dlg->FindWindow(SetupDialog::ID_L1)->IsShown());
    EXPECT_TRUE(static_cast<wxCheckBox*>(dlg->FindWindow(SetupDialog::ID_L1))->GetValue());
    EXPECT_FALSE(static_cast<wxCheckBox*>(dlg->FindWindow(SetupDialog::ID_L2))->GetValue());
    static_cast<wxTextCtrl*>(dlg->FindWindow(SetupDialog::ID_KEEP))->ChangeValue("400");
    dlg->Show();
    if (const char* dir = std::getenv("ORVO_SCREENSHOT_DIR")) {
        testsupport::PumpUntil([] { return false; }, std::chrono::milliseconds(300));
        testsupport::RunCommand(std::string("import -window root ") + dir + "/setup.png");
    }
    wxCommandEvent ok(wxEVT_BUTTON, wxID_OK);
    dlg->GetEventHandler()->ProcessEvent(ok);
    ASSERT_EQ(prompts.size(), 1u) << "the range message";
    EXPECT_TRUE(dlg->IsShown()) << "stays open";
    EXPECT_EQ(model.channelKeepDays[0], 14);
    dlg->Destroy();
}

// Started quietly on a display without a window manager (the test's Xvfb),
// where nothing can minimise it: the window stays unmapped, so it neither
// covers the program that started it nor takes its keys. "離開" later, the
// tray's click or the quit message work as before.
TEST_F(HarborFrameTest, AQuietStartWithoutAWindowManagerStaysUnmapped) {
    frame = new HarborFrame(model, &port, true);
    if (frame->HasTray()) GTEST_SKIP() << "a tray on this display: the window lives there";
    if (plat::WindowManagerRunning()) GTEST_SKIP() << "a window manager minimises it here";
    EXPECT_FALSE(frame->IsShown());
    frame->Restore();  // what the tray's click does
    EXPECT_TRUE(frame->IsShown());
    ASSERT_TRUE(plat::PostProcessMessage(kCollectorClass, WM_COLLECTOR_QUIT));
    ASSERT_TRUE(testsupport::PumpUntil([&] { return FrameGone(); }));
    frame = nullptr;
    EXPECT_TRUE(prompts.empty()) << "quiet: the quit asks nothing";
}
