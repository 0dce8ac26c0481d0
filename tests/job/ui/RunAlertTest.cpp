// The machine alert in a real run: the run model with the alert's answerer
// engraves a box analysis on the fake controller; the controller stays
// silent after a move (time-out variant) or answers a command with an error
// (error variant), and Escape on the alert stops the run: the decision is
// logged as an abort and the controller hears nothing more.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "FakeController.h"
#include "JobTestSupport.h"
#include "JobUiTestSupport.h"
#include "job/PathDataSource.h"
#include "job/RunModel.h"
#include "job/ui/RemoteAlertDlg.h"
#include "platform/Paths.h"
#include "platform/Prompt.h"
#include "support/LogCapture.h"
#include "log/ResString.h"
#include "platform/Text.h"

namespace {

namespace fs = std::filesystem;

class RunAlertUi : public jobuitest::HostTest {
protected:
    static void SetUpTestSuite() {
        folder_ = new testsupport::TempDir;
        made_ = jobtest::MakeAnalysisFolder(folder_->path() / "box", jobtest::Part::Box);
    }
    static void TearDownTestSuite() {
        delete folder_;
        folder_ = nullptr;
    }
    void TearDown() override {
        plat::SetPromptAnswerer(nullptr);
        HostTest::TearDown();
    }
    static testsupport::TempDir* folder_;
    static bool made_;
    testsupport::IsolatedHome home;
};

testsupport::TempDir* RunAlertUi::folder_ = nullptr;
bool RunAlertUi::made_ = false;

// A run of the box analysis's first region on the fake controller, whose
// reply to the first `command` is scripted; a move waits 1 s for its echo,
// and the machine alerts are shown over `host`.
struct FirstRegionRun {
    FirstRegionRun(const fs::path& folder, wxWindow* host, const char* command,
                   const jobtest::FakeReply& reply)
        : model(Init(folder, host, command, reply)) {
        model.Setup();
        model.endSlot = 1;
        model.endRegion = 1;
    }
    RunModelInit Init(const fs::path& folder, wxWindow* host, const char* command,
                      const jobtest::FakeReply& reply) {
        fake.Script(command, 1, reply);
        settings.c.port = fake.Port();
        settings.c.moveTimeoutSec = 1;
        RunModelInit init;
        init.folder = WithTrailingSeparator(plat::FromPath(folder));
        init.layerCount = 4;
        init.settings = &settings;
        init.sleeper = &sleeper;
        init.drainWindowMs = 1;
        init.answerer = MakeRemoteAlertAnswerer(host);
        return init;
    }
    // START, then the window's loop until the run has ended; false when it
    // did not within 30 s.
    bool StartAndAwaitItsEnd() {
        model.OnStart();
        return testsupport::PumpUntil(
            [&] { return model.RunsDone() + model.RunsEnded() > 0 && !model.Running(); },
            std::chrono::seconds(30));
    }

    jobtest::FakeController fake;
    jobuitest::FixedRunSettings settings;
    InstantSleeper sleeper;
    RunModel model;
};

TEST_F(RunAlertUi, EscapeOnEitherAlertStopsTheRun) {
    ASSERT_TRUE(made_);
    const struct {
        const char* name;
        const char* command;  // scripted at its first occurrence
        jobtest::FakeReply reply;
        bool timeoutVariant;
        const char* record;
    } cases[] = {
        {"no echo after the move",
         "MOVE_TO",
         {jobtest::FakeReply::Silence},
         true,
         "act=TimeoutAbort"},
        {"error reply", "DEL_OBJ", {jobtest::FakeReply::Ng, 290}, false, "act=NgAbort"},
    };
    jobtest::YesToAll yes;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::LogLineCapture log;
        FirstRegionRun run(folder_->path() / "box", host, c.command, c.reply);
        RunModel& model = run.model;

        int alerts = 0;
        bool timeoutVariant = !c.timeoutVariant;
        testsupport::WhenModal<CRemoteAlertDlg> when([&](CRemoteAlertDlg& dlg) {
            ++alerts;
            timeoutVariant = dlg.Alert().timeoutVariant;
            jobuitest::PressKey(dlg, WXK_ESCAPE);
        });
        ASSERT_TRUE(run.StartAndAwaitItsEnd());
        EXPECT_EQ(alerts, 1);
        EXPECT_EQ(timeoutVariant, c.timeoutVariant);
        EXPECT_EQ(model.RunsEnded(), 1);
        EXPECT_EQ(model.RunsDone(), 0);
        // The question's command was the last thing the controller heard.
        const std::vector<std::string> lines = run.fake.Lines();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back().rfind(c.command, 0), 0u) << lines.back();
        testsupport::PumpUntil([&] { return log.Count({c.record}) > 0; });
        EXPECT_EQ(log.Count({"cat=Machine", c.record, "ok=0"}), 1);
    }
}

// The time-out alert belongs to its run: when the controller hangs up while
// it is open, the run ends and the alert closes by itself, and nothing is
// decided for the run that is over. When the controller answered something
// else, the alert says so and shows the line.
TEST_F(RunAlertUi, TheTimeOutAlertSaysWhatCameAndEndsWithItsRun) {
    ASSERT_TRUE(made_);
    const struct {
        const char* name;
        const char* command;
        jobtest::FakeReply reply;
        bool closesItself;  // else Escape
        const char* other;  // in the alert's reason, or null
    } cases[] = {
        {"the controller hangs up",
         "MOVE_TO",
         {jobtest::FakeReply::CloseAfter, 2500},
         true,
         nullptr},
        {"garbage instead of the reply",
         "G_MARK_PEN",
         {jobtest::FakeReply::Garbage, 0, "?#garbage#?"},
         false,
         "?#garbage#?"},
    };
    jobtest::YesToAll yes;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::LogLineCapture log;
        FirstRegionRun run(folder_->path() / "box", host, c.command, c.reply);
        RunModel& model = run.model;

        int alerts = 0;
        bool closedItself = false;
        std::wstring description, reason;
        testsupport::WhenModal<CRemoteAlertDlg> when([&](CRemoteAlertDlg& dlg) {
            ++alerts;
            description = dlg.FindWindow(kAlertDescriptionId)->GetLabel().ToStdWstring();
            reason = dlg.FindWindow(kAlertReasonId)->GetLabel().ToStdWstring();
            if (!c.closesItself) {
                // Let it paint, then keep a picture of what the operator reads.
                testsupport::PumpUntil([] { return false; }, std::chrono::milliseconds(400));
                jobuitest::Screenshot(&dlg, "remote_alert_other_answer.png");
                jobuitest::PressKey(dlg, WXK_ESCAPE);
                return;
            }
            // Nobody answers: the alert must go when its run does.
            closedItself =
                testsupport::PumpUntil([&] { return !dlg.IsModal(); }, std::chrono::seconds(20));
        });
        ASSERT_TRUE(run.StartAndAwaitItsEnd());
        // The run's last record reaches the log as a posted message.
        const char* last = c.closesItself ? "act=PromptClosedRunOver" : "act=TimeoutAbort";
        testsupport::PumpUntil([&] { return log.Count({last}) > 0; });
        EXPECT_EQ(alerts, 1);
        EXPECT_EQ(model.RunsEnded(), 1);
        EXPECT_EQ(log.Count({"act=RegionDone"}), 0);
        if (c.closesItself) {
            EXPECT_TRUE(closedItself) << "the alert outlived its run";
            EXPECT_EQ(log.Count({"act=TimeoutForceSkip"}) + log.Count({"act=TimeoutAbort"}), 0);
            EXPECT_EQ(log.Count({"act=PromptClosedRunOver"}), 1);
            EXPECT_EQ(description, LoadResString(45497));
        } else {
            EXPECT_EQ(description, LoadResString(45764));
            EXPECT_NE(reason.find(plat::Utf8ToWide(c.other)), std::wstring::npos)
                << plat::WideToUtf8(reason);
            EXPECT_EQ(log.Count({"cat=Machine", "act=TimeoutAbort", "ok=0"}), 1);
        }
    }
}

}  // namespace
