// The run dialog's own keys and closing, on a real box analysis folder.
#include "job/ui/LayerPreviewDlg.h"

#include <unistd.h>

#include <filesystem>

#include <wx/slider.h>
#include <wx/textctrl.h>

#include "JobTestSupport.h"
#include "JobUiTestSupport.h"
#include "platform/Paths.h"
#include "support/LogCapture.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

struct Scratch {
    fs::path root = fs::temp_directory_path() / ("orvo_run_dlg_" + std::to_string(getpid()));
    ~Scratch() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};
const Scratch scratch;

const fs::path& BoxFolder() {
    static const fs::path folder = [] {
        fs::path f = scratch.root / "box";
        EXPECT_TRUE(jobtest::MakeAnalysisFolder(f, jobtest::Part::Box));
        return f;
    }();
    return folder;
}

class RunDialogKeys : public jobuitest::HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        if (IsSkipped()) return;
        RunModelInit init;
        init.folder = plat::FromPath(BoxFolder()) + L"/";
        init.layerCount = 5;
        init.passCount = 1;
        dlg = new CLayerPreviewDlg(host, std::move(init));
        dlg->Show();
        ASSERT_TRUE(testsupport::PumpUntil([&] { return dlg->ShownRegionCount() > 0; }, 20s));
    }
    void TearDown() override {
        delete dlg;
        HostTest::TearDown();
    }
    void Key(int code) {
        wxKeyEvent e(wxEVT_CHAR_HOOK);
        e.m_keyCode = code;
        e.SetEventObject(dlg);
        dlg->GetEventHandler()->ProcessEvent(e);
    }
    CLayerPreviewDlg* dlg = nullptr;
};

TEST_F(RunDialogKeys, EscClosesOnlyWhenNeitherPlayingNorRunning) {
    static_cast<wxSlider*>(dlg->FindWindow(IDC_DWELL))->SetValue(50);  // a long dwell
    dlg->OnPlayPause();
    ASSERT_EQ(dlg->Playback().state, kPlayPlaying);
    Key(WXK_ESCAPE);
    EXPECT_TRUE(dlg->IsShown()) << "Esc is refused while playing";
    EXPECT_FALSE(dlg->Close()) << "so is the close box";
    dlg->OnPlayPause();
    ASSERT_EQ(dlg->Playback().state, kPlayPaused);
    Key(WXK_ESCAPE);
    EXPECT_FALSE(dlg->IsShown()) << "Esc closes a paused dialog";
    EXPECT_EQ(dlg->Playback().state, kPlayStopped);
}

TEST_F(RunDialogKeys, EnterCommitsTheEditAndNeverPressesAButton) {
    auto* start = static_cast<wxTextCtrl*>(dlg->FindWindow(IDC_START_SLOT));
    start->SetFocus();
    start->ChangeValue("3");
    start->MarkDirty();
    Key(WXK_RETURN);
    EXPECT_EQ(dlg->Model().startSlot, 3) << "the typed slot is taken";
    dlg->CommitStartSlot();
    ASSERT_TRUE(testsupport::PumpUntil([&] { return dlg->Playback().currentSlot == 2; }, 10s));
    EXPECT_FALSE(start->IsModified());
    EXPECT_EQ(start->GetFont().GetWeight(), wxFONTWEIGHT_NORMAL);
    // Enter on START does not start a run.
    dlg->FindWindow(IDC_RUN)->SetFocus();
    Key(WXK_RETURN);
    EXPECT_FALSE(dlg->Model().Running());
    // A start slot of 0 becomes 1; one past the end slot becomes the end slot.
    start->ChangeValue("0");
    dlg->CommitStartSlot();
    EXPECT_EQ(dlg->Model().startSlot, 1);
    dlg->Model().endSlot = 2;
    dlg->LoadControls();
    start->ChangeValue("4");
    dlg->CommitStartSlot();
    EXPECT_EQ(dlg->Model().startSlot, 2);
}

TEST(RunDialogRecord, OpeningAFolderWritesItsRecord) {
    if (!testsupport::StartWx()) ORVO_SKIP_UNLESS_REQUIRED("no X display (run under xvfb-run)");
    testsupport::LogLineCapture log;
    RunModelInit init;
    init.folder = plat::FromPath(BoxFolder()) + L"/";
    init.layerCount = 5;
    init.passCount = 2;
    {
        CLayerPreviewDlg dlg(nullptr, std::move(init));
        EXPECT_TRUE(dlg.FindWindow(IDC_EXPORT)->IsShown()) << "a folder can be exported";
        testsupport::PumpUntil([&] { return dlg.ShownRegionCount() > 0; }, 20s);
    }
    testsupport::PumpUntil([] { return false; }, 100ms);
    const std::vector<std::string> records = log.Tagged("[OP |");
    std::string params;
    for (const std::string& r : records)
        if (r.find("act=PreviewOpen") != std::string::npos) params = testsupport::ParseLogRecord(r).params;
    EXPECT_NE(params.find("\"layers\":5,\"hatches\":2,\"source\":\"folder\""), std::string::npos)
        << params;
}

}  // namespace
