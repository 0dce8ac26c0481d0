// A replay never works in a document the operator has open: a session that
// began without a saved document, or whose document is gone, is replayed from
// the replay dialog into a new, empty document of the frame, and its analyses
// go to a folder of the replay's own. The operator's document, analysis
// folder and resume checkpoint stay as they were, and the status line names
// the document the replay used.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/textctrl.h>

#include <BRepPrimAPI_MakeBox.hxx>

#include <chrono>
#include <filesystem>

#include "app/AppReplay.h"
#include "app/MainFrame.h"
#include "document/OrvoVuvezaDoc.h"
#include "document/SceneModel.h"
#include "log/ResString.h"
#include "platform/Paths.h"
#include "platform/Prompt.h"
#include "platform/Text.h"
#include "replay/DebugPackage.h"
#include "replay/ReplayActions.h"
#include "replay/ui/ReplayDlg.h"
#include "settings/EngravingPaneModel.h"
#include "support/TestSupport.h"
#include "support/wx/GrabScreen.h"
#include "support/wx/MainFrameFixture.h"
#include "support/wx/WxTestApp.h"
#include "view/DocView3D.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

struct TestEngine : ReplayEngine {};

std::string Session(const std::string& docPath) {
    return "[SES|2026-03-05T07:08:09.045|seq=00000|ver=1.0|host=h|doc=|docPath=" + docPath + "]";
}

// A recorded box of 10 x 20 x 30 mm.
std::string BoxStep() {
    return "[OP |2026-03-05T07:08:10.000|seq=00001|cat=Model|act=Create3DBox|ok=1|msg=m|"
           "p={\"x\":10,\"y\":20,\"z\":30}]";
}

// A text of the string table up to its first placeholder.
std::wstring StartOfText(uint32_t id) {
    const std::wstring text = LoadResString(id);
    return text.substr(0, text.find(L'%'));
}

class ReplayDocumentFrame : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testsupport::StartWx()) ORVO_SKIP_UNLESS_REQUIRED("no display");
        testsupport::UseHomeProfile();
        plat::SetPromptAnswerer([this](const plat::PromptRequest& r) {
            // The frame's own start names the stand-in checkpoint below as
            // unreadable, whenever its timer comes; only the replay's
            // questions are counted.
            if (r.text.rfind(StartOfText(45980), 0) == 0) return plat::IDOK;
            prompts.push_back(r.text);
            return (r.flags & plat::MB_TYPEMASK) == plat::MB_YESNO ? plat::IDYES : plat::IDOK;
        });
        frame = testsupport::ShowFrame(testsupport::TestFrameOptions(home.root(), {.panes = false}),
                                       wxSize(1200, 800));
        RegisterReplayActions(runner, AppReplayHost());

        // The operator's own work: a document with one part, analysed,
        // a run stopped half-way.
        mine = frame->Docs().NewDocument();
        ASSERT_NE(mine, nullptr);
        mine->AddShapeNode(BRepPrimAPI_MakeBox(5, 5, 5).Shape(), 0, L"mine");
        mine->SetModifiedFlag(false);
        mineRevision = mine->Scene()->revision;
        analysis = plat::ToPath(settings::GetTempOutputDir());
        testsupport::WriteBytes(analysis / "engraving_meta.json", "{\"n_layers\": 4}\n");
        testsupport::WriteBytes(analysis / "mfg_resume.json", "{\"nextRegion\": 2}\n");
        testsupport::PumpUntil([] { return false; }, 200ms);
    }
    void TearDown() override {
        plat::SetPromptAnswerer(nullptr);
        testsupport::DestroyFrame(frame);
    }
    std::wstring Journal(const std::string& name, const std::string& docPath) {
        const std::string text = "\xEF\xBB\xBF" + Session(docPath) + "\r\n" + BoxStep() + "\r\n";
        testsupport::WriteBytes(home.root() / name, text);
        return plat::FromPath(home.root() / name);
    }
    // The operator's document and analysis as they were before the replay.
    void ExpectMineUntouched() {
        ASSERT_EQ(mine->Scene()->nodes.size(), 1u);
        EXPECT_EQ(mine->Scene()->nodes.front().name, L"mine");
        EXPECT_FALSE(mine->IsModified());
        EXPECT_EQ(mine->Scene()->revision, mineRevision);
        EXPECT_EQ(testsupport::ReadBytes(analysis / "mfg_resume.json"), "{\"nextRegion\": 2}\n");
        EXPECT_EQ(testsupport::ReadBytes(analysis / "engraving_meta.json"), "{\"n_layers\": 4}\n");
    }
    // The document the replay made: the newest, active, holding the
    // recorded box alone.
    void ExpectReplayedIntoANewDocument(size_t documents) {
        ASSERT_EQ(frame->Docs().Documents().size(), documents);
        COrvoVuvezaDoc* made = frame->Docs().Documents().back().get();
        EXPECT_NE(made, mine);
        EXPECT_EQ(frame->ActiveDocument(), made);
        EXPECT_TRUE(made->GetPathName().empty());
        ASSERT_EQ(made->Scene()->nodes.size(), 1u);
        EXPECT_NE(made->Scene()->nodes.front().name, L"mine");
    }

    testsupport::IsolatedHome home;
    TestEngine state;
    ReplayRunner runner{state};
    std::vector<std::wstring> prompts;
    CMainFrame* frame = nullptr;
    COrvoVuvezaDoc* mine = nullptr;
    int64_t mineRevision = 0;
    fs::path analysis;
};

TEST_F(ReplayDocumentFrame, SessionWithoutASavedDocumentReplaysIntoANewOne) {
    CReplayDlg dlg(frame, runner, AppReplayHost());
    ASSERT_TRUE(dlg.CreateControls());
    dlg.LoadLog(Journal("unsaved.rlog", ""));
    ASSERT_EQ(dlg.SelectedSession(), 0);
    wxCommandEvent click(wxEVT_BUTTON, kReplayStartId);
    dlg.OnStart(click);
    EXPECT_EQ(dlg.LastResult().result, ReplayCompleted);
    EXPECT_TRUE(prompts.empty()) << plat::WideToUtf8(
        prompts.empty() ? L"" : prompts.front());  // nothing recorded to load: nothing asked

    ExpectReplayedIntoANewDocument(2);
    ExpectMineUntouched();
    EXPECT_EQ(dlg.Status(), std::wstring(LoadResString(45536)) + L"（重播文件：新的空白文件）");
    // The replay's analyses would go to a folder of its own.
    const std::wstring redirected = state.RemapPath(settings::GetTempOutputDir());
    EXPECT_NE(redirected, settings::GetTempOutputDir());
    EXPECT_EQ(redirected.rfind(plat::FromPath(plat::LocalDataDir() / "OrvoVuveza" / "replay"), 0),
              0u);

    frame->Raise();
    testsupport::PumpUntil([] { return false; }, 300ms);
    fs::create_directories("screenshots");
    EXPECT_TRUE(testsupport::SaveScreenPng("screenshots/replay_into_new_document.png"));
}

TEST_F(ReplayDocumentFrame, DebugPackageWhoseDocumentIsGoneReplaysIntoANewOne) {
    // Recorded in an autosave copy that was deleted after its restore.
    const std::wstring journal = Journal("session.rlog", "/gone/autosave/OrvoVuveza1.slc");
    DebugPackageOptions quick;
    quick.flushPauseMs = 0;
    const std::wstring pkg = plat::FromPath(home.root() / "pkg.zip");
    ASSERT_EQ(BuildDebugPackage(nullptr, pkg, true, L"", journal, journal, quick), pkg);

    CReplayDlg dlg(frame, runner, AppReplayHost());
    ASSERT_TRUE(dlg.CreateControls());
    dlg.ReproduceDebugPackage(pkg);
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0], LoadResString(45553));
    EXPECT_EQ(dlg.LastResult().result, ReplayCompleted);

    ExpectReplayedIntoANewDocument(2);
    ExpectMineUntouched();
    EXPECT_EQ(dlg.Status(), std::wstring(LoadResString(45535)) + L"（重播文件：新的空白文件）");
    // The package's own folder takes the replay's analyses.
    const std::wstring unpacked = dlg.pathEdit->GetValue().ToStdWstring();
    const std::wstring folder = unpacked.substr(0, unpacked.find(L"/logs/"));
    EXPECT_EQ(state.RemapPath(settings::GetTempOutputDir()).rfind(folder + L"/replay_output-", 0),
              0u);
}

}  // namespace
