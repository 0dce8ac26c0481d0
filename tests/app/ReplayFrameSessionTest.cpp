// A session recorded the way an operator works in the frame, replayed by the
// real program: a box, a picture put on it through the texture dialog, a view
// preset, the texture analysis with its hand-over to the run dialog, and the
// analysis packed and opened as a slice package. "OrvoVuveza --replay-run"
// then runs it unattended as a process: every step done, the same output
// files, and the run dialogs the replayed steps open close by themselves.
// The collector's trace file of the same session gives the same steps.
#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>
#include <wx/app.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

#include "app/ChildFrame.h"
#include "app/CommandTable.h"
#include "app/MainFrame.h"
#include "document/DocumentHost.h"
#include "document/OrvoVuvezaDoc.h"
#include "document/SceneModel.h"
#include "job/SlcxPack.h"
#include "job/ui/LayerPreviewDlg.h"
#include "log/OrvoLogService.h"
#include "platform/InstanceLock.h"
#include "platform/Paths.h"
#include "platform/Profile.h"
#include "platform/Prompt.h"
#include "platform/SharedMemory.h"
#include "platform/Text.h"
#include "settings/EngravingPaneModel.h"
#include "settings/ui/TextureMappingDlg.h"
#include "StartProgram.h"
#include "support/TestSupport.h"
#include "support/wx/MainFrameFixture.h"
#include "support/wx/WhenModal.h"
#include "support/wx/WxTestApp.h"
#include "tests/document/TexturePictureFixtures.h"
#include "view/DocView3D.h"
#include "view/OrvoVuvezaView.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using apptest::kHangGuard;

namespace {

// Every file of an output folder by name; the meta's time of writing is the
// one line that differs between two runs and is left out.
std::map<std::string, std::string> OutputFiles(const fs::path& folder) {
    std::map<std::string, std::string> files;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) {
        if (!e.is_regular_file()) continue;
        std::string bytes = testsupport::ReadBytes(e.path());
        if (e.path().filename() == "engraving_meta.json") {
            const size_t at = bytes.find("\"generated_at\"");
            if (at != std::string::npos) bytes.erase(at, bytes.find('\n', at) - at);
        }
        files[e.path().filename().string()] = bytes;
    }
    return files;
}

struct AnsweringHost : IDocumentHost {
    NumberDialogResult RunNumberDialog(const NumberDialogRequest&) override {
        NumberDialogResult r;
        r.modalResult = 1;
        r.values = {40, 30, 3};  // low enough for the galvanometer's Z travel
        return r;
    }
};

class ReplayFrameSession : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testsupport::StartWx()) ORVO_SKIP_UNLESS_REQUIRED("no display");
        testsupport::UseHomeProfile();
        plat::SetPromptAnswerer([this](const plat::PromptRequest& r) {
            prompts.push_back(r.text);
            // Yes also to aligning the part's bottom with the table first.
            const uint32_t type = r.flags & plat::MB_TYPEMASK;
            return type == plat::MB_YESNO || type == plat::MB_YESNOCANCEL ? plat::IDYES
                                                                          : plat::IDOK;
        });
        frame =
            testsupport::ShowFrame(testsupport::TestFrameOptions(home.root(), {.panes = false}));
    }
    void TearDown() override {
        EndOurCollectors();
        plat::UnlinkTaggedSharedObjects();
        plat::SetPromptAnswerer(nullptr);
        plat::SetFileDialogAnswerer(nullptr);
        testsupport::DestroyFrame(frame);
    }
    COrvoVuvezaView* View() { return testsupport::View(*frame); }
    // Runs `command` with the run dialog it leads to closed as the operator
    // would close it; false when no run dialog came up.
    bool CloseRunDialogOf(const std::function<void()>& command) {
        bool shown = false;
        testsupport::WhenModal<CLayerPreviewDlg> when([&](CLayerPreviewDlg& d) {
            shown = true;
            d.Close();
        });
        command();
        return shown;
    }

    // Collectors started for this test (our tag in their environment).
    void EndOurCollectors() { apptest::EndCollectorsTagged(shmTagValue); }
    std::string Asked() const {
        std::string all;
        for (const std::wstring& p : prompts) all += plat::WideToUtf8(p) + "\n";
        return all;
    }

    // The collector's trace file keeps at most 258 characters of a record,
    // and the records name the picture, the package and the output folder:
    // their folder is under /tmp whatever the temporary folder is, so the
    // records that fit are the same in every run.
    testsupport::IsolatedHome home{"/tmp"};
    fs::path root = home.root();
    // The trace channel and the collector of this test's own.
    const std::string shmTagValue = "r" + std::to_string(getpid());
    testsupport::ScopedEnv shmTag{"ORVO_SHM_TAG", shmTagValue};
    AnsweringHost docHost;
    std::vector<std::wstring> prompts;
    CMainFrame* frame = nullptr;
};

TEST_F(ReplayFrameSession, TexturedPartViewPresetAnalysisAndPackageReplayUnattended) {
    const fs::path journal = root / "rec.rlog";
    const fs::path picture = root / "ramp.png";
    textest::WritePng(picture, textest::Ramp(60, 40));
    OrvoLogService& log = OrvoLogService::Instance();
    log.SetJournalOverridePath(plat::FromPath(journal));
    // Bound to the tracing library beside the program, whose collector
    // writes the session's trace file as well.
    const bool traced = log.BindTracer(plat::FromPath(fs::path(ORVO_PROGRAM_PATH).parent_path()));

    // Recording, through the frame's commands.
    COrvoVuvezaDoc* doc = frame->Docs().NewDocument();
    ASSERT_NE(doc, nullptr);
    ASSERT_TRUE(testsupport::PumpUntil([this] { return View() && View()->IsReady(); }, kHangGuard))
        << "the view never got ready";
    // The box's sizes answered in place of its number dialog; the frame
    // hears of its documents through its own host again right after.
    IDocumentHost& frameHost = GetDocumentHost();
    SetDocumentHost(&docHost);
    const bool made = frame->Execute(cmd::Create3DBox);
    SetDocumentHost(&frameHost);
    ASSERT_TRUE(made);
    ASSERT_EQ(doc->Scene()->nodes.size(), 1u);
    const int32_t id = doc->Scene()->nodes.front().id;
    doc->Scene()->FindNode(id)->selected = true;
    View()->OnUpdate();

    bool textured = false;
    {
        testsupport::WhenModal<settings::ui::CTextureMappingDlg> when(
            [&](settings::ui::CTextureMappingDlg& dlg) {
                plat::SetFileDialogAnswerer(
                    [&](const plat::FileDialogRequest&) -> std::optional<std::wstring> {
                        return plat::FromPath(picture);
                    });
                dlg.OnBrowse();
                plat::SetFileDialogAnswerer(nullptr);
                dlg.OnOK();
                textured = true;
                dlg.EndModal(wxID_OK);
            });
        ASSERT_TRUE(frame->Execute(32840));
    }
    ASSERT_TRUE(textured);
    ASSERT_GT(doc->Scene()->FindNode(id)->depthGrid.width, 0);
    ASSERT_TRUE(frame->Execute(32825));  // the top view preset

    // The texture analysis of the part; the runner hands the result over to
    // the run dialog, which the operator closes.
    const fs::path outA = plat::ToPath(settings::GetTempOutputDir());
    ASSERT_TRUE(CloseRunDialogOf([&] { ASSERT_TRUE(frame->Execute(32858)); })) << Asked();
    const auto filesA = OutputFiles(outA);
    ASSERT_GT(filesA.size(), 1u);

    // The result packed and opened as a slice package.
    const fs::path package = root / "part.slcx";
    SlcxHeader header;
    ASSERT_EQ(
        SlcxPackFolder(plat::FromPath(outA), plat::FromPath(package), header, "", "", nullptr, {}),
        kSlcxOk);
    plat::SetFileDialogAnswerer([&](const plat::FileDialogRequest&) -> std::optional<std::wstring> {
        return plat::FromPath(package);
    });
    ASSERT_TRUE(CloseRunDialogOf([&] { ASSERT_TRUE(frame->Execute(cmd::OpenPackage)); }));
    plat::SetFileDialogAnswerer(nullptr);
    log.Shutdown();
    // The last release tells the collector to quit once it has drained.
    fs::path kvlog;
    if (traced) {
        for (int i = 0; i < 1000 && plat::InstanceLock::IsHeld("KVLogHarbor_SingleInst"); ++i)
            std::this_thread::sleep_for(10ms);
        const fs::path written = plat::ToPath(log.CurrentKvlogPath(true));
        if (fs::exists(written)) {
            // A copy: the replaying programs trace into the same day's file.
            kvlog = root / "rec.kvlog";
            fs::copy_file(written, kvlog);
        }
    }

    const std::string journalText = testsupport::ReadBytes(journal);
    for (const char* record :
         {"|cat=Texture|act=ApplyTexture|", "|cat=View|act=SetView|",
          "|cat=Engraving|act=Generate|", "|cat=Engraving|act=PreviewOpen|", "|cat=Slcx|act=Open|"})
        EXPECT_NE(journalText.find(record), std::string::npos) << record;

    // The replay, unattended.
    const fs::path outB = root / "outB";
    const fs::path report = root / "r.json";
    const std::vector<std::string> args = {"--replay-run",
                                           journal.string(),
                                           "--no-doc",
                                           "--remap",
                                           outA.string() + "=" + outB.string(),
                                           "--report",
                                           report.string()};
    ASSERT_EQ(apptest::RunProgram(args, kHangGuard), 0) << testsupport::ReadBytes(report);
    EXPECT_EQ(testsupport::Jq(report, ".ok"), "true");
    EXPECT_EQ(testsupport::Jq(report, "(.steps.done == .steps.total) and (.steps.total > 0)"),
              "true");
    EXPECT_EQ(testsupport::Jq(report, ".steps.failed + .steps.unregistered | length"), "0");
    EXPECT_EQ(testsupport::Jq(report, ".prompts | length"), "0");
    // What the replayed steps recorded again as they did it (a texture
    // analysis finds no part to work on unless the texture step applied).
    for (const char* key :
         {"View::SetView", "Engraving::Generate", "Engraving::PreviewOpen", "Slcx::Open"})
        EXPECT_EQ(testsupport::Jq(report, std::string("[.ops_seen[] | select(. == \"") + key +
                                              "\")] | length > 0"),
                  "true")
            << key;
    // The analysis went into the replay's own folder, not into the recorded
    // one nor its replacement.
    EXPECT_EQ(OutputFiles(testsupport::Jq(report, ".output_folders[0]")), filesA);
    EXPECT_FALSE(fs::exists(outB));

    // The collector's trace file of the same session gives the same steps.
    // It keeps at most 258 characters of a record, and the analysis record is
    // longer: the replay refuses its cut parameters rather than run an
    // analysis with defaults in place of the recorded output folder and
    // hatching. Every other step is done as from the journal.
    if (!traced) GTEST_SKIP() << "no tracing library beside the program";
    ASSERT_FALSE(kvlog.empty()) << "the collector wrote no trace file";
    const std::string total = testsupport::Jq(report, ".steps.total");
    const fs::path outC = root / "outC";
    EXPECT_EQ(
        apptest::RunProgram({"--replay-run", kvlog.string(), "--no-doc", "--remap",
                             outA.string() + "=" + outC.string(), "--report", report.string()},
                            kHangGuard),
        2)
        << testsupport::ReadBytes(report);
    EXPECT_EQ(testsupport::Jq(report, ".kvlog"), kvlog.string());
    EXPECT_EQ(testsupport::Jq(report, ".steps.total"), total);
    EXPECT_EQ(testsupport::Jq(report, ".steps.done"), total);
    EXPECT_EQ(testsupport::Jq(report, ".steps.failed | tostring"), "[\"Engraving::Generate\"]");
    EXPECT_EQ(testsupport::Jq(report, ".steps.unregistered | length"), "0");
    EXPECT_EQ(testsupport::Jq(report, ".prompts | length"), "0");
    EXPECT_TRUE(OutputFiles(outC).empty());
}

}  // namespace
