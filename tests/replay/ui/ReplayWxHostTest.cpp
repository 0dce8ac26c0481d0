// The wx replay host during an unattended run: the path remap dialog answers
// Cancel without a window and lands in the run's prompts, so a run can never
// hang on it; message pumping does not re-enter itself.
#include "replay/ui/ReplayWxHost.h"

#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/toplevel.h>

#include <fstream>

#include "support/TestSupport.h"
#include "platform/Paths.h"
#include "platform/Prompt.h"
#include "replay/ReplayReport.h"
#include "replay/ReplayRun.h"
#include "support/wx/WxTestApp.h"

namespace {

struct TestEngine : ReplayEngine {};

// Opening the document asks for a missing picture, as the project loader does.
class ProjectHost : public ReplayWxHost {
public:
    int windowsSeen = 0;
    bool OpenDocumentFile(const std::wstring&) override {
        std::wstring replacement;
        const bool answered = AskPathRemap(L"/gone/picture.png", replacement);
        windowsSeen = static_cast<int>(wxTopLevelWindows.GetCount());
        return !answered;  // the project opens without its picture
    }
};

class ReplayWxHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testsupport::StartWx()) ORVO_SKIP_UNLESS_REQUIRED("no X display (run under xvfb-run)");
    }
};

TEST_F(ReplayWxHostTest, UnattendedDocumentPromptIsCancelledAndListed) {
    testsupport::TempDir dir;
    const std::filesystem::path project = dir.path() / "saved.slc";
    std::ofstream(project) << "x";
    const std::filesystem::path log = dir.path() / "s.rlog";
    std::ofstream(log, std::ios::binary)
        << "\xEF\xBB\xBF[SES|t|seq=0|ver=1.0|host=h|doc=saved.slc|docPath=" << project.string()
        << "]\r\n[OP |t|seq=1|cat=File|act=Close|ok=1|msg=|p={}]\r\n";

    TestEngine state;
    ReplayRunner runner(state);
    runner.RegisterAction("File::Close", [](const std::string&) { return true; });
    ProjectHost host;
    ReplayRunOptions options;
    options.logPath = plat::FromPath(log);
    options.unattended = true;
    ReplayRunResult result;
    EXPECT_EQ(RunReplayFromCommandLine(runner, host, options, result), 2);
    EXPECT_EQ(result.prompts.size(), 1u);
    EXPECT_NE(result.prompts[0].find(L"/gone/picture.png"), std::wstring::npos);
    EXPECT_EQ(host.windowsSeen, 0);
    EXPECT_TRUE(result.docLoaded);
    EXPECT_EQ(result.result, ReplayCompleted);

    // After the run the dialog is a real dialog again (no hook left behind).
    EXPECT_FALSE(plat::RefuseModalDialog(L"x"));

    // A hook that was there before the run (the frame's, while a replay from
    // the command line is pending) comes back after it.
    std::vector<std::wstring> frameHook;
    plat::SetUnattendedPromptHook([&](const std::wstring& t) { frameHook.push_back(t); });
    ReplayRunResult again;
    EXPECT_EQ(RunReplayFromCommandLine(runner, host, options, again), 2);
    EXPECT_EQ(again.prompts.size(), 1u);
    EXPECT_TRUE(frameHook.empty());
    EXPECT_TRUE(plat::RefuseModalDialog(L"pending"));
    EXPECT_EQ(frameHook, std::vector<std::wstring>{L"pending"});
    plat::SetUnattendedPromptHook(nullptr);
}

TEST_F(ReplayWxHostTest, PumpingDoesNotReenterItself) {
    ReplayWxHost host;
    int inner = 0;
    wxTheApp->CallAfter([&] {
        host.PumpMessages();  // a progress call from inside an event handler
        ++inner;
    });
    host.PumpMessages();
    testsupport::PumpUntil([&] { return inner == 1; });
    EXPECT_EQ(inner, 1);
}

}  // namespace
