// What the run dialog tells the operator around a run on the fake marking
// controller: the START confirmation of a multi-part run names the parts
// and layers the run will engrave, and a run that stops because the
// controller went away says so in a box and on the status line; a replayed
// run that fails has ended its replay as failed by the time the dialog
// closes itself.
#include <filesystem>
#include <string>
#include <vector>

#include "FakeController.h"
#include "JobTestSupport.h"
#include "JobUiTestSupport.h"
#include "job/ResumeCheckpoint.h"
#include "job/ui/LayerPreviewDlg.h"
#include "log/OrvoLogService.h"
#include "log/ResString.h"
#include "platform/Paths.h"
#include "platform/Prompt.h"
#include "platform/Text.h"
#include "platform/WinFormat.h"
#include "replay/state/ReplayEngine.h"
#include "replay/state/ReplayState.h"
#include "DriverTestSupport.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const fs::path& BoxFolder() {
    return jobtest::ProcessBoxFolder();
}

class RunDialogTells : public jobuitest::HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        if (IsSkipped()) return;
        ASSERT_FALSE(BoxFolder().empty());
        settings.c.ip = "127.0.0.1";
        settings.c.port = fake.Port();
        settings.c.timeoutSec = 10;
        settings.c.moveTimeoutSec = 10;
        settings.safeZ = 100;  // above every part
    }
    void TearDown() override {
        plat::SetPromptAnswerer(nullptr);
        HostTest::TearDown();
    }
    // A copy of the box analysis of the test's own.
    fs::path CopyOfBox(const std::string& name) {
        const fs::path to = BoxFolder().parent_path() / ("stop_" + name);
        fs::remove_all(to);
        fs::create_directories(to);
        fs::copy(BoxFolder(), to, fs::copy_options::recursive);
        return to;
    }
    // Every prompt is recorded and answered `answer`.
    void AnswerAll(int answer) {
        plat::SetPromptAnswerer([this, answer](const plat::PromptRequest& r) {
            prompts.push_back(r.text);
            return answer;
        });
    }

    jobtest::FakeController fake;
    // The fake controller's address, and a safe height above every part.
    jobuitest::FixedRunSettings settings;
    std::vector<std::wstring> prompts;
};

// The box's layers and polish passes, read from its meta by jq.
struct BoxPlan {
    int lastLayer = 0, polish = 0;
};
BoxPlan ReadBoxPlan() {
    const std::string meta = jobtest::Quote((BoxFolder() / "engraving_meta.json").string());
    BoxPlan p;
    p.lastLayer = std::stoi(
        jobtest::Shell("jq '[.n_layers, ([.. | .layer? | numbers] | max)] | max' " + meta));
    p.polish = std::stoi(jobtest::Shell("jq '[.polish_files[]?.pass] | unique | length' " + meta));
    return p;
}

std::wstring PartLine(int part, const wchar_t* name, int first, int last, int polish) {
    const std::wstring extra =
        polish > 0 ? plat::FormatWin(LoadResString(45804), polish) : std::wstring();
    return plat::FormatWin(LoadResString(45802), part, name, first, last, extra.c_str());
}

TEST_F(RunDialogTells, MultiPartConfirmationNamesEachPartAndItsLayers) {
    const BoxPlan box = ReadBoxPlan();
    ASSERT_GT(box.lastLayer, 4);
    std::vector<std::pair<std::wstring, std::wstring>> parts;
    const wchar_t* names[] = {L"box", L"head", L"screw"};
    for (int i = 0; i < 3; ++i)
        parts.emplace_back(plat::FromPath(CopyOfBox("part" + std::to_string(i + 1))), names[i]);

    const struct {
        const char* what;
        int resumeLayer;  // 0: from the first slot
        int firstLayerOfPart1;
    } cases[] = {
        {"START over every slot", 0, 1},
        {"resumed in part 1 at layer 4", 4, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RunModelInit init;
        init.layerCount = 1;
        init.parts = parts;
        init.settings = &settings;
        if (c.resumeLayer > 0) {
            init.resume.slotType = "main";
            init.resume.layer1 = init.resume.nextLayer = c.resumeLayer;
            init.resume.pass1 = init.resume.nextPass = 1;
            init.resume.nextRegion = 1;
            init.resumePart = 0;
        }
        CLayerPreviewDlg dlg(host, std::move(init));
        dlg.Show();
        ASSERT_TRUE(testsupport::PumpUntil([&] { return dlg.ShownRegionCount() > 0; }, 20s));
        RunModel& m = dlg.Model();
        ASSERT_EQ(m.Parts().size(), 3u);
        prompts.clear();
        AnswerAll(plat::IDNO);  // the confirmation declined: nothing is sent
        dlg.OnStartButton();
        plat::SetPromptAnswerer(nullptr);
        EXPECT_FALSE(m.Running());
        ASSERT_EQ(prompts.size(), 1u);
        const std::wstring& text = prompts[0];
        // Every part with the layers it will be engraved from and to.
        EXPECT_NE(text.find(PartLine(1, L"box", c.firstLayerOfPart1, box.lastLayer, box.polish)),
                  std::wstring::npos)
            << plat::WideToUtf8(text);
        EXPECT_NE(text.find(PartLine(2, L"head", 1, box.lastLayer, box.polish)),
                  std::wstring::npos);
        EXPECT_NE(text.find(PartLine(3, L"screw", 1, box.lastLayer, box.polish)),
                  std::wstring::npos);
        // The slots over all parts, as the run takes them.
        const std::wstring slots = plat::FormatWin(L"%d\uFF5E%d", m.startSlot, m.endSlot);
        EXPECT_EQ(m.endSlot, static_cast<int32_t>(m.Slots().size()));
        EXPECT_NE(text.find(slots), std::wstring::npos);
        EXPECT_EQ(text.find(L"層號: 1\uFF5E"), std::wstring::npos) << "no single-part layer range";
    }
    EXPECT_EQ(fake.Connections(), 0);
}

// The controller closes the link instead of answering the third region's
// E[]: the run stops, a box says the connection was lost, at which region,
// and how to go on from there, and the status line keeps saying so.
TEST_F(RunDialogTells, ALostConnectionIsReportedWithItsRegion) {
    fake.Script("E", 3, {jobtest::FakeReply::DisconnectBefore});
    const fs::path folder = CopyOfBox("lost");
    RunModelInit init;
    init.folder = plat::FromPath(folder) + L"/";
    init.layerCount = ReadBoxPlan().lastLayer;
    init.passCount = 1;
    init.settings = &settings;
    CLayerPreviewDlg dlg(host, std::move(init));
    dlg.Show();
    ASSERT_TRUE(testsupport::PumpUntil([&] { return dlg.ShownRegionCount() > 0; }, 20s));
    RunModel& m = dlg.Model();
    ASSERT_GE(m.RegionCountOfSlot(1), 3) << "the third region lies in the first slot";
    AnswerAll(plat::IDYES);
    dlg.OnStartButton();
    ASSERT_TRUE(m.Running());
    ASSERT_TRUE(testsupport::PumpUntil([&] { return !m.Running(); }, 120s));
    plat::SetPromptAnswerer(nullptr);
    EXPECT_EQ(m.RunsEnded(), 1);

    // After the START questions, the box that says why the run stopped.
    const std::wstring full = LoadResString(45805);
    const std::wstring head = full.substr(0, full.find(L'\n'));
    ASSERT_FALSE(prompts.empty());
    const std::wstring& box = prompts.back();
    EXPECT_EQ(box.rfind(head, 0), 0u) << plat::WideToUtf8(box);
    int boxes = 0;
    for (const std::wstring& p : prompts) boxes += p.rfind(head, 0) == 0;
    EXPECT_EQ(boxes, 1);
    const std::wstring region = plat::FormatWin(L"\u5206\u5340%d/", 3);  // 分區3/
    EXPECT_NE(box.find(region), std::wstring::npos) << plat::WideToUtf8(box);
    EXPECT_NE(box.find(LoadResString(45806)), std::wstring::npos) << "執行(接續) resumes there";
    // The checkpoint that 執行(接續) reads names that very region.
    ResumeCheckpoint cp;
    ASSERT_TRUE(ReadResumeCheckpoint(plat::FromPath(folder), cp));
    EXPECT_EQ(cp.nextRegion, 3);

    // The status line says it too, until the operator goes on.
    const std::wstring status = dlg.StatusText();
    EXPECT_EQ(status.rfind(L"\u9023\u7DDA\u4E2D\u65B7", 0), 0u) << plat::WideToUtf8(status);
    EXPECT_NE(status.find(region), std::wstring::npos) << plat::WideToUtf8(status);
    jobuitest::Screenshot(&dlg, "run_dialog_connection_lost.png");
    dlg.OnNextSlot();
    EXPECT_TRUE(testsupport::PumpUntil(
        [&] { return dlg.StatusText().find(L"\u9023\u7DDA\u4E2D\u65B7") == std::wstring::npos; },
        60s))
        << plat::WideToUtf8(dlg.StatusText());
}

// A recorded run replayed in simulation after its folder lost the analysis'
// meta: the replayed run fails at its first region while the tape still has
// the whole recorded run to say. When the dialog closes itself the replay
// has already ended as failed, naming the run's own failure; a replay that
// looked only then would otherwise count the failed run as completed.
TEST_F(RunDialogTells, AReplayedRunThatFailsHasEndedTheReplayWhenTheDialogCloses) {
    const fs::path folder = CopyOfBox("replay_meta_gone");
    const auto initFor = [&] {
        RunModelInit init;
        init.folder = plat::FromPath(folder) + L"/";
        init.layerCount = ReadBoxPlan().lastLayer;
        init.passCount = 1;
        init.settings = &settings;
        return init;
    };
    std::vector<std::pair<std::string, int32_t>> tape;
    std::string startParams;
    {
        drivertest::LogCapture log;
        RunModelInit init = initFor();
        init.tapeSink = [&tape](const char* act, const std::string& params) {
            tape.emplace_back(
                std::string("[DBG|t|seq=0|cat=Tape|act=") + act + "|msg=|p=" + params + "]",
                static_cast<int32_t>(tape.size()));
        };
        CLayerPreviewDlg dlg(host, std::move(init));
        dlg.Show();
        ASSERT_TRUE(testsupport::PumpUntil([&] { return dlg.ShownRegionCount() > 0; }, 20s));
        RunModel& m = dlg.Model();
        m.markMode = 1;
        AnswerAll(plat::IDYES);
        dlg.OnStartButton();
        ASSERT_TRUE(m.Running());
        ASSERT_TRUE(testsupport::PumpUntil([&] { return !m.Running(); }, 120s));
        plat::SetPromptAnswerer(nullptr);
        ASSERT_EQ(m.RunsDone(), 1);
        for (const auto& r : log.Records())
            if (r.op && r.act == "Start" && r.cat == "Machine") startParams = r.params;
    }
    ASSERT_FALSE(startParams.empty());
    ASSERT_FALSE(tape.empty());
    fs::remove(folder / "engraving_meta.json");
    fs::remove(folder / "mfg_resume.json");

    ReplayEngine& engine = ReplayEngine::Instance();
    engine.stopReason.store(ReplayNone);
    engine.stopRequested.store(false);
    engine.divergence.clear();
    g_replaySimulatedMachine.store(true);
    const std::shared_ptr<void> restore(nullptr, [&engine](void*) {
        g_replaySimulatedMachine.store(false);
        engine.stopReason.store(ReplayNone);
        engine.stopRequested.store(false);
        engine.divergence.clear();
    });
    drivertest::LogCapture log;
    RunModelInit init = initFor();
    init.replay.mode = ReplaySendSim;
    init.replay.machineStartParams = startParams;
    init.replay.tapeRecords = tape;
    prompts.clear();
    AnswerAll(plat::IDOK);  // a simulated replay asks nobody
    CLayerPreviewDlg dlg(host, std::move(init));
    dlg.Show();
    RunModel& m = dlg.Model();
    const bool asked =
        testsupport::PumpUntil([&] { return !dlg.IsShown() || m.CloseRequested(); }, 120s);
    std::string ops;
    for (const auto& r : log.Records()) ops += r.cat + "::" + r.act + " " + r.msg + "\n";
    ASSERT_TRUE(asked) << "the replayed run never asked its dialog to close:\n" << ops;
    // Judged at once, as the replay judges its step once the dialog is gone.
    const int stop = engine.stopReason.load();
    EXPECT_TRUE(engine.stopRequested.load());
    EXPECT_TRUE(stop == ReplayAborted || stop == ReplayDiverged) << stop;
    EXPECT_EQ(m.RunsEnded(), 1);
    EXPECT_EQ(m.RunsDone(), 0);
    ASSERT_EQ(log.Find("MetaMiss").size(), 1u);
    // The report's reason names the run's own failure.
    EXPECT_NE(engine.divergence.find(plat::Utf8ToWide(log.Find("MetaMiss")[0].msg)),
              std::wstring::npos)
        << plat::WideToUtf8(engine.divergence);
    for (const std::wstring& p : prompts) ADD_FAILURE() << plat::WideToUtf8(p);
    EXPECT_EQ(fake.Connections(), 1) << "the replay opened no socket of its own";
    EXPECT_TRUE(testsupport::PumpUntil([&] { return !dlg.IsShown(); }, 60s))
        << "the dialog stayed open";
}

}  // namespace
