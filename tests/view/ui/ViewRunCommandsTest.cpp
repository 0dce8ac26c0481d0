// The run panel of a live view: the route's commands and update states
// reach the frame (folder, parameters, run dialog, slice mode), and the
// first view offers an unfinished job once its viewer is up, or gives up
// when the viewer never comes.
#include <gtest/gtest.h>

#include <BRepPrimAPI_MakeBox.hxx>

#include <deque>

#include "engraving/toolkit/EngravingParams.h"
#include "engraving/toolkit/SourceIdentity.h"
#include "job/ResumeCheckpoint.h"
#include "log/ResString.h"
#include "platform/Paths.h"
#include "platform/WinFormat.h"
#include "settings/RunCommands.h"
#include "tests/support/LogCapture.h"
#include "support/TestSupport.h"
#include "tests/view/ViewTestSupport.h"

using namespace viewtest;

namespace {

// Stands in for the main frame: it answers the view's questions from plain fields that a test can
// set and records what the view asks for. OpenRunDialog appends to requests and starts together,
// so the same index in both belongs to one dialog.
struct RunFrame : IViewFrame {
    std::wstring folder;
    int32_t sliceMode = 0;
    std::vector<std::pair<int32_t, bool>> sliceModes;
    std::vector<ViewRunRequest> requests;
    std::vector<ResumeCheckpoint> starts;
    std::wstring EngravingOutputFolder() override { return folder; }
    int32_t EngravingSliceMode() override { return sliceMode; }
    bool CollectParams(EngravingParams& out, int32_t, bool quiet) override {
        EXPECT_TRUE(quiet);
        // Default parameters on purpose: WriteMeta stores the key of a default EngravingParams as
        // params_hash, so the parameters handed out here match the meta on disk.
        out = EngravingParams();
        return true;
    }
    void SetSliceMode(int32_t mode, bool notify) override { sliceModes.emplace_back(mode, notify); }
    void OpenRunDialog(const ViewRunRequest& r, const ResumeCheckpoint& start) override {
        requests.push_back(r);
        starts.push_back(start);
    }
};

// Answers prompts in order, recording them; unexpected ones get Cancel.
struct Answers {
    // The installed callback captures this, so the object has to stay in place while prompts can
    // appear; the destructor unhooks it before the members go. Because the callback reads the live
    // deque, a test can refill answers between commands.
    explicit Answers(std::deque<int> a) : answers(std::move(a)) {
        plat::SetPromptAnswerer([this](const plat::PromptRequest& r) {
            texts.push_back(r.text);
            if (answers.empty()) return int(plat::IDCANCEL);
            const int a = answers.front();
            answers.pop_front();
            return a;
        });
    }
    ~Answers() { plat::SetPromptAnswerer(nullptr); }
    std::deque<int> answers;
    std::vector<std::wstring> texts;
};

class ViewRunPanel : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testsupport::StartWx()) GTEST_SKIP() << "no display";
        doc = doctest::NewDoc();
        // The title goes into the source identity, so it is set before WriteMeta computes the
        // hash.
        doc->SetTitle(L"Plate");
        part = doc->Scene()->AddPartNode(BRepPrimAPI_MakeBox(10, 10, 2).Shape(), L"Plate",
                                         SceneColour{});
        frame.folder = plat::FromPath(out.path()) + L"/";
        WriteMeta();
    }

    // The meta of an analysis of the document as it is now (the display's
    // meshing enters the identity).
    void WriteMeta() {
        // Hash and node count are taken from the live scene, so a meta written earlier no longer
        // matches once the scene's identity changes; call this again after such a change.
        SourceIdentity s = BuildSourceIdentity(*doc->Scene(), L"", doc->GetTitle());
        std::string t =
            "{\n  \"generated_at\": \"2026-12-12 08:00:00\",\n  \"source\": {"
            "\"display_name\": \"Plate\", \"geom_hash\": \"" +
            s.geom_hash + "\", \"params_hash\": \"" + EngravingParams().MakeKey() +
            "\", \"node_count\": " + std::to_string(s.node_count) +
            ", \"vertex_count_total\": 0},\n  \"n_layers\": 40,\n  \"hatch_count\": 1,"
            "\n  \"files\": [";
        // 45 file entries against n_layers 40 keep the two numbers apart: the run request is
        // expected to carry 45 as layerCount and 40 as dotLayerStart.
        for (int i = 1; i <= 45; ++i)
            t += "{\"layer\": " + std::to_string(i) + "}" + (i < 45 ? ", " : "");
        t += "]\n}\n";
        testsupport::WriteBytes(out / "engraving_meta.json", t);
    }

    // Each query starts from a fresh state, so a label or check mark left by an earlier command
    // cannot satisfy a later expectation.
    plat::CommandState Query(COrvoVuvezaView& v, uint32_t id) {
        plat::CommandState s;
        EXPECT_TRUE(v.OnUpdateViewCommand(id, s)) << id;
        return s;
    }

    testsupport::TempDir out;
    std::unique_ptr<COrvoVuvezaDoc> doc;
    int32_t part = 0;
    RunFrame frame;
};

TEST_F(ViewRunPanel, CommandsReachTheFrame) {
    settings::ResetUnfinishedCheckTurnForTests();
    // The checkpoint has to be on disk before the window exists, since the view looks for it once
    // its viewer is up. Its 4, 1 and 6 come back in the prompt text below.
    testsupport::WriteBytes(out / "mfg_resume.json",
                            WriteResumeCheckpoint("main", 4, 1, -1, 6, "", ""));
    Answers prompts({plat::IDNO});
    ViewWindow w(doc.get(), &frame);
    ASSERT_TRUE(w.Ready());
    // The offer arrives through the event loop, not from the ViewWindow constructor. If the wait
    // times out, the size check below fails.
    testsupport::PumpUntil([&] { return !prompts.texts.empty(); });
    // The first view's unfinished-job prompt, answered No.
    ASSERT_EQ(prompts.texts.size(), 1u);
    EXPECT_EQ(prompts.texts[0],
              plat::FormatWin(LoadResString(45418), LoadResString(43004), 4, 1, 6));
    COrvoVuvezaView& v = w.View();
    // Showing the part has meshed it, which changes its identity, so the meta from SetUp is out of
    // date. The folder is marked stale only after the new file is written.
    WriteMeta();
    v.MarkOutputFolderStale();

    plat::CommandState run = Query(v, 32865);
    // Answering No left the checkpoint in place, so the label still has its second line for
    // resuming.
    EXPECT_EQ(run.label.value_or(L""), L"執行\n(接續)");
    EXPECT_TRUE(run.enabled);
    EXPECT_TRUE(Query(v, 32860).enabled);
    EXPECT_FALSE(Query(v, 32854).enabled);
    EXPECT_TRUE(Query(v, 32869).enabled);
    EXPECT_FALSE(Query(v, 32868).enabled);  // nothing selected

    // Discard with OK, then the run from the start with OK: the dialog opens.
    prompts.answers = {plat::IDOK, plat::IDOK};
    prompts.texts.clear();
    // Both prompts and the dialog request happen inside this call; nothing is pumped before the
    // checks.
    EXPECT_TRUE(v.OnViewCommand(32869));
    ASSERT_EQ(prompts.texts.size(), 2u);
    EXPECT_EQ(prompts.texts[0], LoadResString(44172));
    EXPECT_FALSE(std::filesystem::exists(out / "mfg_resume.json"));
    ASSERT_EQ(frame.requests.size(), 1u);
    EXPECT_EQ(frame.requests[0].folder, frame.folder);
    EXPECT_EQ(frame.requests[0].layerCount, 45);
    EXPECT_EQ(frame.requests[0].dotLayerStart, 40);
    EXPECT_EQ(frame.starts[0].slotType, "main");
    // The discarded checkpoint stood at layer 4; a start at 0 shows that none of it was carried
    // over.
    EXPECT_EQ(frame.starts[0].layer1, 0);

    run = Query(v, 32865);
    EXPECT_EQ(run.label.value_or(L""), L"執行");

    // The mode check boxes follow and set the pane's slice mode.
    EXPECT_TRUE(Query(v, 32866).checked.value_or(false));
    // The fallback is the opposite of the expected value, so a state that leaves checked unset
    // fails too.
    EXPECT_FALSE(Query(v, 32867).checked.value_or(true));
    EXPECT_TRUE(v.OnViewCommand(32867));
    ASSERT_EQ(frame.sliceModes.size(), 1u);
    EXPECT_EQ(frame.sliceModes[0], std::make_pair(1, true));
}

TEST_F(ViewRunPanel, UnfinishedCheckGivesUpWithoutAViewer) {
    settings::ResetUnfinishedCheckTurnForTests();
    testsupport::WriteBytes(out / "mfg_resume.json",
                            WriteResumeCheckpoint("main", 4, 1, -1, 6, "", ""));
    // A null driver makes the viewer fail to start. The factory has to be in place before the
    // window is built.
    COrvoVuvezaView::SetDriverFactory([](std::string* error) -> Handle(OpenGl_GraphicDriver) {
        if (error) *error = "no GL here";
        return {};
    });
    doctest::PromptRecorder prompts;  // the viewer's failure message
    testsupport::LogLineCapture log;
    {
        ViewWindow w(doc.get(), &frame, {320, 240}, std::chrono::milliseconds(300));
        // Cleared ahead of the assertion, which returns from the test on failure and would
        // otherwise leave the failing factory set for later tests.
        COrvoVuvezaView::SetDriverFactory(nullptr);
        ASSERT_FALSE(w.Ready());
        // The window stays alive in this block while the check retries; the log line, expected
        // once with 50 tries, marks the end of it.
        testsupport::PumpUntil(
            [&] {
                return log.Count({"[DBG|", "CheckUnfinished"}) > 0;
            },
            std::chrono::seconds(20));
    }
    EXPECT_EQ(log.Count({"[DBG|", "CheckUnfinished", "\"tries\":50"}), 1);
    ASSERT_EQ(prompts.requests.size(), 1u);  // only the viewer failure, no resume offer
    EXPECT_EQ(prompts.requests[0].text.substr(0, 4),
              std::wstring(LoadResString(45389)).substr(0, 4));
}

}  // namespace
