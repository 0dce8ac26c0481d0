// The replayed analysis against a fake generator: a recorded cancel is
// reproduced at the same layer, the operator's own cancel wins, and the
// progress dialog never outlives the step, not even a throwing generator.
#include <gtest/gtest.h>

#include <BRepPrimAPI_MakeBox.hxx>

#include <map>
#include <stdexcept>

#include "ReplayTestHost.h"
#include "document/SceneModel.h"
#include "log/ResString.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "platform/WinFormat.h"
#include "replay/ReplayActions.h"
#include "replay/ReplayRunner.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

namespace {

struct TestEngine : ReplayEngine {};

std::string Op(const std::string& cat, const std::string& act, const std::string& p = "{}") {
    return "[OP |t|seq=1|cat=" + cat + "|act=" + act + "|ok=1|msg=m|p=" + p + "]";
}

class ReplayGenerateTest : public ::testing::Test {
protected:
    // The replays' work folders (made below TMPDIR) go with the test's own.
    testsupport::TempDir temp;
    testsupport::ScopedEnv tmpdir{"TMPDIR", temp.path().string()};
    TestEngine state;
    ReplayRunner runner{state};
    replaytest::TestHost host;
    testsupport::TempDir dir;
    std::string params;
    // The progress calls the fake generator made before it saw the cancel.
    std::vector<std::pair<int, int>> calls;

    void SetUp() override {
        host.doc->PushUndo();
        host.doc->AddShapeNode(BRepPrimAPI_MakeBox(10, 10, 10).Shape(), 1, L"Part A");
        EngravingParams p;
        p.layers = 10;
        p.sliceMode = 1;
        p.folder = plat::FromPath(dir.path() / "out");
        params = p.ToJson(L"part a");
        // Layers 1..10 of pass 0, with a polish call in between that must
        // never trigger the recorded cancel.
        host.generator = [this](const EngraveProgressFn& progress, std::atomic<bool>& cancel) {
            const std::pair<int, int> sequence[] = {{1, 0}, {2, 0}, {3, 0}, {9, -2}, {4, 0}, {5, 0},
                                                    {6, 0}, {7, 0}, {8, 0}, {9, 0},  {10, 0}};
            for (const auto& [layer, pass] : sequence) {
                calls.emplace_back(layer, pass);
                progress(layer, 10, pass, 1, layer * 10, 0, 1);
                if (cancel) return -4;
            }
            return 10;
        };
    }

    // A session whose first step is the Generate, followed by `after`.
    void Session(std::vector<std::string> after) {
        std::vector<std::string> recs = {"[SES|t|doc=|docPath=]",
                                         Op("Engraving", "Generate", params)};
        for (auto& r : after) recs.push_back(std::move(r));
        runner.LoadRecords(recs);
        runner.stepIndex.clear();
        for (size_t k = 1; k < runner.lines.size(); ++k)
            runner.stepIndex.push_back(static_cast<int32_t>(k));
        runner.currentStep = 0;
    }
};

TEST_F(ReplayGenerateTest, RecordedCancelStopsAtTheSameLayer) {
    Session({Op("Engraving", "GeomCore.Cancelled", R"({"layersDone":3,"total":10})")});
    testsupport::LogLineCapture log;
    EXPECT_TRUE(ReplayEngravingGenerate(runner, host, params));
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), std::make_pair(4, 0));  // the polish call at layer 9 did not stop it
    EXPECT_EQ(log.Count({"cat=Engraving|act=Generate|ok=1", "{\"replayCancelAt\":3}"}), 1);
    EXPECT_EQ(host.dialogsAlive, 0);
    EXPECT_EQ(host.statuses.back(), plat::FormatWin(LoadResString(45226), 3));
    // The output folder is the replay's own for the recorded one.
    EXPECT_TRUE(std::filesystem::is_directory(
        plat::ToPath(state.JobFolderFor(plat::FromPath(dir.path() / "out")))));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "out"));
}

TEST_F(ReplayGenerateTest, CancelWithoutLayersDoneStopsAtLayerOne) {
    Session({Op("Engraving", "GeomCore.Cancelled", "{}")});
    EXPECT_TRUE(ReplayEngravingGenerate(runner, host, params));
    EXPECT_EQ(calls.back(), std::make_pair(1, 0));
}

TEST_F(ReplayGenerateTest, ACancelAfterALaterGenerateIsIgnored) {
    Session({Op("Engraving", "Generate", params),
             Op("Engraving", "GeomCore.Cancelled", R"({"layersDone":3})")});
    testsupport::LogLineCapture log;
    EXPECT_TRUE(ReplayEngravingGenerate(runner, host, params));
    EXPECT_EQ(calls.size(), 11u);
    EXPECT_EQ(log.Count({"cat=Engraving|act=Generate|ok=1"}), 1);
    EXPECT_EQ(host.statuses.back(), LoadResString(45227));
}

TEST_F(ReplayGenerateTest, TheOperatorsCancelWins) {
    Session({Op("Engraving", "GeomCore.Cancelled", R"({"layersDone":6})")});
    host.userCancel = [this] { return calls.size() >= 2; };
    testsupport::LogLineCapture log;
    EXPECT_FALSE(ReplayEngravingGenerate(runner, host, params));
    EXPECT_EQ(calls.size(), 2u);
    EXPECT_EQ(log.Count({"act=Generate|ok=0", plat::WideToUtf8(LoadResString(45229))}), 1);
    EXPECT_EQ(host.dialogsAlive, 0);
}

TEST_F(ReplayGenerateTest, AThrowingGeneratorLeavesNoDialog) {
    Session({});
    for (const bool outOfMemory : {false, true}) {
        host.generator = [outOfMemory](const EngraveProgressFn&, std::atomic<bool>&) -> int32_t {
            if (outOfMemory) throw std::bad_alloc();
            throw std::runtime_error("section failed");
        };
        testsupport::LogLineCapture log;
        EXPECT_FALSE(ReplayEngravingGenerate(runner, host, params));
        EXPECT_EQ(host.dialogsAlive, 0);
        EXPECT_EQ(log.Count({"cat=Engraving|act=Generate|ok=0"}), 1);
    }
    EXPECT_EQ(host.dialogsMade, 2);
}

TEST_F(ReplayGenerateTest, TargetSelection) {
    Session({});
    // No node of that name: as when none qualifies.
    EngravingParams p;
    p.sliceMode = 1;
    EXPECT_FALSE(ReplayEngravingGenerate(runner, host, p.ToJson(L"other")));
    EXPECT_EQ(host.boxes.size(), 1u);
    // Texture mode needs a complete depth grid.
    p.sliceMode = 0;
    EXPECT_FALSE(ReplayEngravingGenerate(runner, host, p.ToJson()));
    EXPECT_EQ(host.boxes.back(), LoadResString(44151));
    // Unparsable parameters.
    EXPECT_FALSE(ReplayEngravingGenerate(runner, host, R"({"layers":0})"));
    // Cut where a trace file cuts a long record: the layers are there, the
    // folder and the rest are not.
    EXPECT_FALSE(ReplayEngravingGenerate(runner, host, params.substr(0, 120)));
    EXPECT_EQ(host.dialogsMade, 0);
    // A Windows output folder is never created as a relative name here.
    EngravingParams w;
    w.sliceMode = 1;
    w.folder = L"C:\\out\\part";
    EXPECT_FALSE(ReplayEngravingGenerate(runner, host, w.ToJson()));
    EXPECT_FALSE(std::filesystem::exists("C:\\out\\part"));
}

TEST_F(ReplayGenerateTest, NodeSelection) {
    // Storage order: "Part A" (from SetUp), a group without shape named
    // "Frame", then "Part B".
    SceneModel& scene = *host.doc->Scene();
    SceneNode group;
    group.id = 100;
    group.type = SceneNodeType::Group;
    group.name = L"Frame";
    scene.nodes.push_back(group);
    scene.RebuildIdIndex();
    host.doc->AddShapeNode(BRepPrimAPI_MakeBox(5, 5, 5).Shape(), 2, L"Part B");
    host.generator = [](const EngraveProgressFn&, std::atomic<bool>&) { return 3; };
    struct Case {
        const wchar_t* target;
        const wchar_t* chosen;  // null: nothing qualifies
    } cases[] = {
        {L"", L"Part A"},        // empty: the first node with a shape
        {L"PART b", L"Part B"},  // names compare without letter case
        {L"Frame", nullptr},     // a node without shape never qualifies
        {L"Part", nullptr},      // whole names only
    };
    Session({});
    for (const Case& c : cases) {
        host.analysedNodes.clear();
        EngravingParams p;
        p.sliceMode = 1;
        EXPECT_EQ(ReplayEngravingGenerate(runner, host, p.ToJson(c.target)), c.chosen != nullptr)
            << plat::WideToUtf8(c.target);
        if (c.chosen) {
            ASSERT_EQ(host.analysedNodes.size(), 1u);
            EXPECT_EQ(host.analysedNodes[0], c.chosen);
        } else {
            EXPECT_TRUE(host.analysedNodes.empty());
        }
    }
}

TEST_F(ReplayGenerateTest, PackageStepOpensTheRemappedPackage) {
    state.AddPathRemap(L"C:\\pk\\a.slcx", L"/new/a.slcx");
    Session({});
    EXPECT_TRUE(ReplaySlcxOpen(runner, host, R"({"path":"C:\\pk\\a.slcx"})"));
    EXPECT_EQ(host.packages, std::vector<std::wstring>{L"/new/a.slcx"});
    host.mainFrame = false;
    EXPECT_FALSE(ReplaySlcxOpen(runner, host, R"({"path":"/x.slcx"})"));
}

// Every file of a folder with its bytes.
std::map<std::string, std::string> FolderFiles(const std::filesystem::path& folder) {
    std::map<std::string, std::string> files;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec))
        files[e.path().filename().string()] = testsupport::ReadBytes(e.path());
    return files;
}

// The recorded job folder holds a paused job: its analysis and its
// checkpoint. A replayed analysis writes into a folder of the replay's own
// and leaves every byte of the job's.
TEST_F(ReplayGenerateTest, TheRealDriverWritesIntoTheReplaysOwnFolder) {
    host.generator = nullptr;
    const std::filesystem::path job = dir.path() / "real";
    std::filesystem::create_directories(job);
    testsupport::WriteBytes(job / "engraving_meta.json", "{\"recorded\": true}");
    testsupport::WriteBytes(job / "mfg_resume.json", "{\"nextRegion\": 3}");
    const auto paused = FolderFiles(job);
    EngravingParams p;
    p.layers = 2;
    p.sliceMode = 1;
    p.folder = plat::FromPath(job);
    Session({});
    EXPECT_TRUE(ReplayEngravingGenerate(runner, host, p.ToJson()));
    EXPECT_EQ(FolderFiles(job), paused);
    const std::wstring own = state.JobFolderFor(p.folder);
    EXPECT_NE(own, p.folder);
    EXPECT_TRUE(std::filesystem::exists(plat::ToPath(own) / "engraving_meta.json"));
    EXPECT_FALSE(std::filesystem::exists(plat::ToPath(own) / "mfg_resume.json"));
}

// The run dialog of a replay opens on the replay's own folder: the analysis
// the replay made there, or else a copy of the recorded one without its
// checkpoint. Two replays (two engines, as two programs) never share one.
TEST_F(ReplayGenerateTest, TheRunDialogOpensOnTheReplaysOwnFolder) {
    const std::filesystem::path job = dir.path() / "paused";
    std::filesystem::create_directories(job);
    testsupport::WriteBytes(job / "engraving_meta.json", "{\"files\": []}");
    testsupport::WriteBytes(job / "layer_001_pass_1_region_001.dxf", "0\nEOF\n");
    testsupport::WriteBytes(job / "mfg_resume.json", "{\"nextRegion\": 3}");
    const auto paused = FolderFiles(job);
    const std::string params = "{\"folder\":\"" + job.string() + "\",\"layers\":1,\"hatches\":1}";
    Session({});
    ASSERT_TRUE(ReplayPreviewOpen(runner, host, params));
    ASSERT_EQ(host.runDialogs.size(), 1u);
    const std::filesystem::path own = plat::ToPath(std::get<0>(host.runDialogs[0]));
    EXPECT_NE(own, job);
    auto copied = paused;
    copied.erase("mfg_resume.json");
    EXPECT_EQ(FolderFiles(own), copied);

    // The same recorded folder again: the same folder, with what the replay
    // left there.
    testsupport::WriteBytes(own / "mfg_resume.json", "{\"nextRegion\": 2}");
    ASSERT_TRUE(ReplayPreviewOpen(runner, host, params));
    EXPECT_EQ(plat::ToPath(std::get<0>(host.runDialogs[1])), own);
    EXPECT_EQ(testsupport::ReadBytes(own / "mfg_resume.json"), "{\"nextRegion\": 2}");

    TestEngine other;
    ReplayRunner otherRunner{other};
    otherRunner.LoadRecords(runner.lines);
    otherRunner.stepIndex = runner.stepIndex;
    otherRunner.currentStep = 0;
    ASSERT_TRUE(ReplayPreviewOpen(otherRunner, host, params));
    EXPECT_NE(plat::ToPath(std::get<0>(host.runDialogs[2])), own);
    EXPECT_EQ(FolderFiles(job), paused);
}

}  // namespace
