// Recording and replaying the same session with the real document commands,
// the real session journal and the real 3D-forming driver: a box and a
// cylinder are made, transformed and united, a STEP part is imported, the
// project is saved and an analysis runs. The journal replayed unattended into
// a fresh document gives the same scene and, in the remapped output folder,
// byte-identical DXF files.
#include <gtest/gtest.h>

#include <BRepGProp.hxx>
#include <GProp_GProps.hxx>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <map>

#include "ReplayTestHost.h"
#include "document/DocumentHost.h"
#include "document/SceneModel.h"
#include "engraving/geomcore/GeomCoreDriver.h"
#include "engraving/toolkit/SourceIdentity.h"
#include "log/OrvoLogService.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "replay/ReplayActions.h"
#include "replay/ReplayReport.h"
#include "replay/ReplayRun.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

struct TestEngine : ReplayEngine {};

// The OP hook of this test's runner.
ReplayRunner* g_runner = nullptr;
void Hook(const char* cat, const char* act) {
    g_runner->OnOpLogged(cat, act);
}

// Answers the document's number dialogs from a queue.
struct AnsweringHost : IDocumentHost {
    std::deque<std::vector<double>> answers;
    NumberDialogResult RunNumberDialog(const NumberDialogRequest&) override {
        NumberDialogResult r;
        if (answers.empty()) return r;
        r.modalResult = 1;
        r.values = answers.front();
        answers.pop_front();
        return r;
    }
};

double Volume(const TopoDS_Shape& s) {
    GProp_GProps props;
    BRepGProp::VolumeProperties(s, props);
    return props.Mass();
}

std::map<std::string, std::string> DxfFiles(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().extension() == ".dxf")
            files[e.path().filename().string()] = testsupport::ReadBytes(e.path());
    return files;
}

void SelectOnly(SceneModel& scene, std::initializer_list<int32_t> ids) {
    for (SceneNode& n : scene.nodes) n.selected = false;
    for (const int32_t id : ids) scene.FindNode(id)->selected = true;
}

TEST(ReplayRoundTrip, RecordedSessionReplaysToTheSameSceneAndFiles) {
    testsupport::IsolatedHome home;
    const fs::path root = home.root();
    const fs::path journal = root / "rec.rlog";
    const fs::path outA = root / "outA", outB = root / "outB";
    const fs::path step = root / "screw.step";
    fs::copy_file(testsupport::OcctDataPath("step/screw.step"), step);

    OrvoLogService& log = OrvoLogService::Instance();
    log.SetJournalOverridePath(plat::FromPath(journal));
    log.BindTracer(L"");

    // --- Recording ------------------------------------------------------------
    AnsweringHost docHost;
    SetDocumentHost(&docHost);
    auto recorded = std::make_unique<COrvoVuvezaDoc>();
    recorded->OnNewDocument();
    docHost.answers = {{10, 20, 5}, {3, 30}, {1, 2, 3, 0, 0, 45, 1}};
    recorded->OnCreate3DBox();
    recorded->OnCreate3DCylinder();
    SceneModel& scene = *recorded->Scene();
    ASSERT_EQ(scene.nodes.size(), 2u);
    SelectOnly(scene, {1, 2});
    recorded->OnTransform();
    SelectOnly(scene, {1, 2});
    recorded->OnBooleanUnion();
    ASSERT_EQ(scene.nodes.size(), 1u);
    ASSERT_TRUE(recorded->ImportModel(plat::FromPath(step)));
    ASSERT_TRUE(recorded->OnSaveDocument(plat::FromPath(root / "rec.slc")));

    // The analysis as the runner logs it: the record's parameters, then the run.
    EngravingParams p;
    p.layers = 4;
    p.layerH = 0.5f;
    p.sliceMode = 1;
    p.voronoiEnabled = true;
    p.voronoiSeed = 7;
    p.folder = plat::FromPath(outA);
    fs::create_directories(outA);
    SceneNode& united = scene.nodes.front();
    log.Op("Engraving", "Generate", true, L"", p.ToJson(united.name).c_str());
    EngravingParams run = p;
    run.source = BuildSourceIdentity(scene, recorded->GetPathName(), recorded->GetTitle());
    run.source.params_hash = run.MakeKey();
    ASSERT_GT(RunGeomCore(&united, run, nullptr, {}, nullptr, nullptr), 0);
    const double unitedVolume = Volume(united.shape);
    const size_t nodes = scene.nodes.size();
    recorded.reset();
    log.Shutdown();

    // --- Replay ---------------------------------------------------------------
    TestEngine state;
    ReplayRunner runner(state);
    replaytest::TestHost host;  // a fresh document
    RegisterReplayActions(runner, host);
    g_runner = &runner;
    log.SetOpHook(&Hook);
    ReplayRunOptions options;
    options.logPath = plat::FromPath(journal);
    options.unattended = true;
    options.loadDocument = false;
    options.remapPairs = {{plat::FromPath(outA), plat::FromPath(outB)}};
    options.reportPath = plat::FromPath(root / "r.json");
    ReplayRunResult result;
    EXPECT_EQ(RunReplayFromCommandLine(runner, host, options, result), 0);
    EXPECT_TRUE(result.success) << testsupport::ReadBytes(root / "r.json");
    EXPECT_EQ(result.stepsDone, result.stepsTotal);
    EXPECT_TRUE(result.failedSteps.empty());
    EXPECT_TRUE(result.unregisteredSteps.empty()) << testsupport::ReadBytes(root / "r.json");
    // The analysis went into the replay's own folder, never the recorded one
    // nor its replacement.
    ASSERT_EQ(result.outputFolders.size(), 1u);
    EXPECT_NE(result.outputFolders[0], plat::FromPath(outA));
    EXPECT_NE(result.outputFolders[0], plat::FromPath(outB));
    EXPECT_FALSE(fs::exists(outB));

    // The united part and the screw; every recorded step was executed.
    EXPECT_EQ(nodes, 2u);
    // The replayed edits write no records of their own; the import and the
    // analysis do, and the hook lists them during the run.
    const auto seen = [&](const char* key) {
        return std::find(result.opsSeen.begin(), result.opsSeen.end(), key) != result.opsSeen.end();
    };
    EXPECT_TRUE(seen("Model::Import"));
    EXPECT_TRUE(seen("Engraving::Generate"));
    EXPECT_TRUE(seen("Engraving::GeomCore.Done"));
    EXPECT_EQ(result.stepsTotal, 7);  // the save, replayed as nothing, included
    SceneModel& replayed = *host.doc->Scene();
    ASSERT_EQ(replayed.nodes.size(), nodes);
    EXPECT_NEAR(Volume(replayed.nodes.front().shape), unitedVolume, unitedVolume * 1e-9);
    const auto filesA = DxfFiles(outA);
    ASSERT_FALSE(filesA.empty());
    EXPECT_EQ(DxfFiles(plat::ToPath(result.outputFolders[0])), filesA);
    log.SetOpHook(nullptr);

    // The STEP file moved, no remap for it: an infrastructure error, exit 3.
    fs::rename(step, root / "moved.step");
    TestEngine state2;
    ReplayRunner runner2(state2);
    replaytest::TestHost host2;
    RegisterReplayActions(runner2, host2);
    ReplayRunResult result2;
    EXPECT_EQ(RunReplayFromCommandLine(runner2, host2, options, result2), 3);
    EXPECT_EQ(result2.infraError, L"PathMissing: " + plat::FromPath(step));
    EXPECT_EQ(result2.result, ReplayAborted);
    SetDocumentHost(nullptr);
}

}  // namespace
