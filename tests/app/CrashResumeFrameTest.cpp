// A job resumed after a crash, as the operator meets it: the program starts
// again over an untitled document, the start-up question offers the
// unfinished job, and the run dialog it opens names that job, not the empty
// document, at START and in the checkpoints the resumed run writes. A fake
// marking controller on 127.0.0.1 stands in for the machine.
#include <gtest/gtest.h>
#include <wx/app.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "FakeController.h"
#include "JobTestSupport.h"
#include "app/MainFrame.h"
#include "document/OrvoVuvezaDoc.h"
#include "job/ResumeCheckpoint.h"
#include "job/ui/LayerPreviewDlg.h"
#include "log/ResString.h"
#include "platform/Paths.h"
#include "platform/Profile.h"
#include "platform/Prompt.h"
#include "platform/Text.h"
#include "settings/EngravingPaneModel.h"
#include "settings/RunCommands.h"
#include "support/TestSupport.h"
#include "support/wx/MainFrameFixture.h"
#include "support/wx/WhenModal.h"
#include "support/wx/WxTestApp.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

int Count(const std::vector<std::string>& lines, const std::string& prefix) {
    int n = 0;
    for (const std::string& l : lines) n += l.rfind(prefix, 0) == 0;
    return n;
}

class CrashResumeFrame : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testsupport::StartWx()) ORVO_SKIP_UNLESS_REQUIRED("no display");
        ASSERT_FALSE(jobtest::ProcessBoxFolder().empty());
        testsupport::UseHomeProfile();
        jobtest::UseFakeControllerProfile(fake.Port());
        plat::SetPromptAnswerer([this](const plat::PromptRequest& r) {
            prompts.push_back(r.text);
            if (r.text.rfind(startQuestion, 0) == 0) return startAnswer;
            switch (r.flags & plat::MB_TYPEMASK) {
                case plat::MB_YESNO:
                case plat::MB_YESNOCANCEL:
                    return static_cast<int>(plat::IDYES);
                default:
                    return static_cast<int>(plat::IDOK);
            }
        });
    }
    void TearDown() override {
        plat::SetPromptAnswerer(nullptr);
        testsupport::DestroyFrame(frame);
    }

    fs::path Temp() const { return plat::ToPath(settings::GetTempOutputDir()); }

    // What a run of job1.slc that was killed after its first region leaves:
    // the analysis of the document in the temporary output folder, and the
    // checkpoint that names the document and the next region.
    void LeaveKilledRun() {
        fs::create_directories(Temp());
        for (const auto& e : fs::directory_iterator(jobtest::ProcessBoxFolder()))
            if (e.is_regular_file())
                fs::copy_file(e.path(), Temp() / e.path().filename(),
                              fs::copy_options::overwrite_existing);
        std::string meta = testsupport::ReadBytes(Temp() / "engraving_meta.json");
        const size_t at = meta.find("\"source\"");
        if (at != std::string::npos) meta.erase(at, meta.find('}', at) + 2 - at);
        meta.insert(meta.find('{') + 1, "\n  \"source\": {\"kind\": \"native\", \"doc_path\": \"" +
                                            job.string() +
                                            "\", \"display_name\": \"job1.slc\", \"geom_hash\": "
                                            "\"1f2e\", \"node_count\": 1},");
        testsupport::WriteBytes(Temp() / "engraving_meta.json", meta);
        killedCheckpoint = WriteResumeCheckpoint("main", 1, 1, -1, 2, "{}", job.string());
        testsupport::WriteBytes(Temp() / "mfg_resume.json", killedCheckpoint);
    }

    // The program starting again: a new untitled document, whose view asks
    // the start-up question; `script` acts on the run dialog that follows.
    void Restart(const std::function<void(CLayerPreviewDlg&)>& script) {
        settings::ResetUnfinishedCheckTurnForTests();
        bool ran = false;
        testsupport::WhenModal<CLayerPreviewDlg> when([&](CLayerPreviewDlg& d) {
            ran = true;
            script(d);
            d.Close();
        });
        frame = testsupport::ShowFrame(testsupport::TestFrameOptions(home.root()));
        ASSERT_NE(frame->Docs().NewDocument(), nullptr);
        ASSERT_TRUE(testsupport::PumpUntil([&] { return ran; }, 30s))
            << "no run dialog after " << prompts.size() << " prompts";
    }

    // The START confirmations asked so far.
    std::vector<std::wstring> StartConfirmations() const {
        std::vector<std::wstring> out;
        for (const std::wstring& p : prompts)
            if (p.rfind(startQuestion, 0) == 0) out.push_back(p);
        return out;
    }

    static bool Wait(const std::function<bool()>& done, std::chrono::milliseconds t = 60s) {
        return testsupport::PumpUntil(done, t);
    }

    testsupport::IsolatedHome home;
    jobtest::FakeController fake;
    const fs::path job = home.root() / "jobs" / "job1.slc";
    std::string killedCheckpoint;
    CMainFrame* frame = nullptr;
    std::vector<std::wstring> prompts;
    // 45157 up to its first field: "即將開始雕刻\n零件: ".
    const std::wstring startQuestion =
        std::wstring(LoadResString(45157)).substr(0, std::wstring(LoadResString(45157)).find(L'%'));
    int startAnswer = plat::IDNO;
};

// The start-up question leads to a run dialog over the untitled document;
// its START names the job's part, and the run goes on recording job1.slc,
// so that the next restart still knows whose job the folder holds.
TEST_F(CrashResumeFrame, TheResumedRunNamesTheJobsDocument) {
    LeaveKilledRun();
    Restart([&](CLayerPreviewDlg& d) {
        RunModel& m = d.Model();
        ASSERT_TRUE(Wait([&] { return d.ShownRegionCount() > 0; }));
        EXPECT_EQ(m.startRegion, 2) << "at the checkpoint";
        d.OnStartButton();  // declined
        EXPECT_FALSE(m.Running());

        // Accepted: one region more, then STOP.
        startAnswer = plat::IDYES;
        d.OnStartButton();
        ASSERT_TRUE(m.Running());
        ASSERT_TRUE(Wait([&] { return Count(fake.Lines(), "END") >= 1; }));
        d.OnStartButton();
        ASSERT_TRUE(Wait([&] { return !m.Running(); }));
    });
    ASSERT_GE(prompts.size(), 3u);
    EXPECT_EQ(prompts[0].rfind(std::wstring(LoadResString(45418)).substr(0, 8), 0), 0u)
        << plat::WideToUtf8(prompts[0]);
    EXPECT_NE(prompts[1].find(L"job1.slc"), std::wstring::npos) << plat::WideToUtf8(prompts[1]);
    EXPECT_EQ(frame->ActiveDocument()->GetPathName(), L"") << "the untitled document stays";

    // START names the part the job engraves, as its analysis recorded it,
    // not the job's document nor the untitled one.
    const std::vector<std::wstring> confirmations = StartConfirmations();
    ASSERT_EQ(confirmations.size(), 2u);
    for (const std::wstring& c : confirmations) {
        EXPECT_EQ(c.rfind(startQuestion + L"part \"A\"\n", 0), 0u) << plat::WideToUtf8(c);
        EXPECT_EQ(c.find(LoadResString(45154)), std::wstring::npos) << "not \"no part\"";
    }
    EXPECT_NE(testsupport::ReadBytes(Temp() / "mfg_resume.json"), killedCheckpoint)
        << "the resumed run wrote its own checkpoint";
    ResumeCheckpoint cp;
    ASSERT_TRUE(ReadResumeCheckpoint(plat::FromPath(Temp()) + L"/", cp));
    EXPECT_EQ(cp.docPath, job.string());
}

}  // namespace
