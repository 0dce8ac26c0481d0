// A 3D-forming analysis of a real model through the runner with the real
// driver: the output folder, the records, the run dialog's hand-over, and a
// cancel in the middle of the run.
#include "job/MetaCatalog.h"
#include "platform/Files.h"
#include "settings/RunCommands.h"
#include "tests/settings/RunnerFixture.h"

namespace {

using namespace settings;

class EndToEnd : public settingstest::RunnerFixture {
protected:
    int32_t screw = -1;
    std::vector<std::wstring> prompts;

    void SetUp() override {
        RunnerFixture::SetUp();
        runner.SetDriver(nullptr);  // the process's drivers
        const auto path = testsupport::OcctDataPath("step/screw.step");
        if (!std::filesystem::exists(path)) GTEST_SKIP() << "occt-misc not installed";
        ASSERT_TRUE(doc->ImportModel(plat::FromPath(path)));
        screw = Scene().nodes.back().id;
        ASSERT_NE(screw, part);
        SceneNode& n = *Scene().FindNode(screw);
        // The top 1.2 mm of the screw in layers of 0.3 mm, coarse hatch.
        PartZRangeCache cache;
        double top = 0, bottom = 0;
        ASSERT_TRUE(cache.Measure(n, top, bottom));
        n.zTop = top;
        n.zBottom = top - 1.2;
        RecipeRecord& r = Recipe();
        r.slicing.layerH = 0.3f;
        r.slicing.layers = 4;
        r.slicing.hatchSpacing = 0.5;
        r.slicing.zByLayer = true;
        // Every question is answered No: the part stays where it is and the
        // slice keeps the range set here.
        plat::SetPromptAnswerer([this](const plat::PromptRequest& q) {
            prompts.push_back(q.text);
            return (q.flags & plat::MB_TYPEMASK) == plat::MB_OK ? plat::IDOK : plat::IDNO;
        });
    }
    void TearDown() override { plat::SetPromptAnswerer(nullptr); }
};

TEST_F(EndToEnd, ScrewInto3DForming) {
    testsupport::LogLineCapture log;
    runner.Run3DForming(doc.get(), screw);
    EXPECT_EQ(prompts.size(), 2u);  // the position and the bottom question, both No
    ASSERT_GT(runner.lastResultCode, 0);
    EXPECT_EQ(log.Count({"RunAnalysis.Done", "ok=1"}), 1);
    EXPECT_EQ(log.Count({"GeomCore.Done"}), 1);
    const std::filesystem::path meta = Temp() / "engraving_meta.json";
    ASSERT_TRUE(std::filesystem::exists(meta));
    const std::string text = testsupport::ReadBytes(meta);
    int32_t nLayers = -1;
    ASSERT_TRUE(MetaFindInt(text, "n_layers", nLayers));

    ASSERT_EQ(host.previews.size(), 1u);
    const LayerPreviewRequest& r = host.previews[0];
    EXPECT_EQ(plat::ToPath(r.folder), Temp() / "");
    EXPECT_EQ(r.layerCount, nLayers + runner.lastDotLayers);
    EXPECT_EQ(r.layerCount, runner.lastResultCode + runner.lastDotLayers);
    EXPECT_EQ(r.passCount, Recipe().slicing.hatchCount);
    EXPECT_FALSE(plat::ListWildcard(Temp(), "layer_*.dxf").empty());
}

// The view's run commands over the runner's real output: the fresh analysis
// of this document with these parameters offers the run from the start, and
// switching the slice mode afterwards turns it into "parameters changed".
TEST_F(EndToEnd, FreshAnalysisOffersTheRunFromTheStart) {
    struct PaneHost : IRunCommandHost {
        COrvoVuvezaDoc& doc;
        EngravingPaneModel& pane;
        AnalysisRunner& runner;
        PaneHost(COrvoVuvezaDoc& d, EngravingPaneModel& p, AnalysisRunner& r)
            : doc(d), pane(p), runner(r) {}
        bool HasMainWindow() override { return true; }
        bool ViewReady() override { return true; }
        COrvoVuvezaDoc* ViewDocument() override { return &doc; }
        std::wstring PaneOutputFolder() override { return runner.outputDir; }
        int32_t SliceMode() override { return pane.sliceMode; }
        PaneAnalysis LastAnalysis() override {
            return {pane.run.lastLayers, runner.lastPassCount, runner.lastDotLayers};
        }
        bool CollectParams(EngravingParams& out, int32_t mode) override {
            return pane.CollectParams(out, mode, true);
        }
    } paneHost(*doc, pane, runner);
    pane.sliceMode = 1;
    runner.Run3DForming(doc.get(), screw);
    ASSERT_GT(runner.lastResultCode, 0);
    RunCommands commands(paneHost);
    commands.Refresh();
    EXPECT_TRUE(commands.State().canRunFromStart);
    EXPECT_FALSE(commands.State().canResume);
    EXPECT_EQ(commands.RunCaption(), L"執行");

    pane.SetSliceMode(0, true);
    commands.Force();
    commands.Refresh();
    EXPECT_TRUE(commands.State().paramsChanged);
    EXPECT_FALSE(commands.State().canRunFromStart);
    EXPECT_EQ(commands.RunCaption(), L"重新\n分析");
}

TEST_F(EndToEnd, CancelInTheMiddle) {
    // Many thin layers, cancelled once the first layer is reported.
    Recipe().slicing.layerH = 0.003f;
    Recipe().slicing.layers = 400;
    host.during = [](AnalysisProgress& p, std::atomic<bool>& cancel) {
        if (p.layer.load() >= 1) cancel = true;
    };
    testsupport::LogLineCapture log;
    runner.Run3DForming(doc.get(), screw);
    EXPECT_EQ(runner.lastResultCode, -4);
    EXPECT_EQ(log.Count({"RunAnalysis.Cancelled", "ok=1"}), 1);
    EXPECT_TRUE(host.previews.empty());
    EXPECT_FALSE(std::filesystem::exists(Temp() / "engraving_meta.json"));
    EXPECT_EQ(pane.run.lastLayers, -1);
    // Nothing of what the run wrote before the cancel is left.
    for (const auto& e : std::filesystem::directory_iterator(Temp()))
        EXPECT_FALSE(plat::WildcardMatch("layer_*.dxf", e.path().filename().string())) << e.path();
}

}  // namespace

namespace {

// The texture driver on a part without a texture fails the run as the
// driver does: the texture failure box, no preview.
TEST_F(EndToEnd, TextureRunWithoutATexture) {
    testsupport::LogLineCapture log;
    runner.RunTextureAnalysis(doc.get(), screw);
    EXPECT_EQ(runner.lastResultCode, -1);
    EXPECT_EQ(log.Count({"RunAnalysis.Done", "ok=0"}), 1);
    ASSERT_FALSE(prompts.empty());
    EXPECT_EQ(prompts.back(), settingstest::Res(43170));
    EXPECT_TRUE(host.previews.empty());
}

}  // namespace
