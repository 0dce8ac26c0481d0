// The view's texture and analysis commands in a shown view, with a frame
// that records what the view asks of it and an answerer that records the
// message boxes.
#include "view/OrvoVuvezaView.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "document/SceneModel.h"
#include "engraving/toolkit/SourceIdentity.h"
#include "platform/Paths.h"
#include "settings/EngravingPaneModel.h"
#include "support/TestSupport.h"
#include "tests/document/TexturePictureFixtures.h"
#include "tests/view/ViewTestSupport.h"
#include "view/NodeTexture.h"

using namespace viewtest;
namespace fs = std::filesystem;

namespace {

// The defaulted comparison lets a test compare whole vectors of calls, which checks their number
// and order along with the values.
struct DialogCall {
    int32_t id;
    bool preset;
    int32_t mode;
    bool operator==(const DialogCall&) const = default;
};

// Stands in for the main frame: it notes the ids it is given and opens nothing. The dialog methods
// return true as if the dialog had opened, and paneMode is what the view gets when it asks for the
// last analysis mode.
struct RecordingFrame : IViewFrame {
    std::vector<int32_t> textureDialogs;
    std::vector<DialogCall> analysisDialogs;
    std::vector<int32_t> textureRuns, formingRuns;
    std::vector<std::vector<int32_t>> batches;
    int32_t paneMode = 0;

    bool OpenTextureMappingDialog(wxWindow*, COrvoVuvezaDoc&, int32_t id) override {
        textureDialogs.push_back(id);
        return true;
    }
    bool OpenEngravingAnalysisDialog(wxWindow*, COrvoVuvezaDoc&, int32_t id, bool preset,
                                     int32_t mode) override {
        analysisDialogs.push_back({id, preset, mode});
        return true;
    }
    void RunTextureAnalysis(COrvoVuvezaDoc*, int32_t id) override { textureRuns.push_back(id); }
    void Run3DForming(COrvoVuvezaDoc*, int32_t id) override { formingRuns.push_back(id); }
    void RunPartsBatch(const std::vector<int32_t>& ids, COrvoVuvezaDoc*) override {
        batches.push_back(ids);
    }
    int32_t EngravingAnalysisMode() override { return paneMode; }
};

std::wstring Text(uint32_t id) {
    return LoadResString(id);
}

// SetUp makes an empty document and a ramp picture; the tests add their parts and then open the
// window. Members are destroyed in reverse order after the test's local ViewWindow, so the
// document and frame that the view points to outlive it.
class ViewCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testsupport::StartWx()) GTEST_SKIP() << "no display";
        doc = doctest::NewDoc();
        textest::WritePng(tmp / "ramp.png", textest::Ramp(32, 32));
    }
    SceneModel& Scene() { return *doc->Scene(); }
    // Adds a 10 by 10 by 5 box and moves it along X by its transform, not by its shape. Parts
    // placed 20 apart therefore leave a gap of 10. A textured part uses the ramp picture in planar
    // mode.
    int32_t Part(const wchar_t* name, int32_t parent = -1, bool textured = false, double x = 0) {
        const int32_t id =
            Scene().AddPartNode(doctest::Box(0, 0, 0, 10, 10, 5), name, SceneColour{}, parent);
        Scene().FindNode(id)->transform.SetTranslation(gp_Vec(x, 0, 0));
        if (textured) {
            SceneNode& n = *Scene().FindNode(id);
            n.texture = textest::Params(tmp / "ramp.png", 96.0f);
            n.texture.enabled = true;
            n.texture.mappingSource = 2;
        }
        return id;
    }
    // Replaces the whole selection, groups included; an empty list deselects everything. The ids
    // must exist, since the lookup result is used unchecked.
    void Select(std::initializer_list<int32_t> ids) {
        for (SceneNode& n : Scene().nodes) n.selected = false;
        for (int32_t id : ids) Scene().FindNode(id)->selected = true;
    }
    bool Enabled(ViewWindow& w, uint32_t id) {
        plat::CommandState state;
        // Fails the test if the view does not answer for the command, so a false result means
        // disabled and not unknown.
        EXPECT_TRUE(w.View().OnUpdateViewCommand(id, state));
        return state.enabled;
    }

    testsupport::IsolatedHome home;
    testsupport::TempDir tmp;
    std::unique_ptr<COrvoVuvezaDoc> doc;
    RecordingFrame frame;
};

TEST_F(ViewCommandsTest, TextureMappingNeedsExactlyOnePart) {
    const int32_t g = Scene().AddGroupNode(L"g");
    const int32_t a = Part(L"a", g);
    const int32_t b = Part(L"b");
    ViewWindow w(doc.get(), &frame);
    ASSERT_TRUE(w.Ready());
    doctest::PromptRecorder prompts;
    struct Case {
        std::initializer_list<int32_t> selected;
        std::wstring message;  // empty: the dialog opens
    };
    // The empty message marks the one case that opens the dialog, and the same field gives the
    // expected enabled state. The other rows run the command although it is disabled, which shows
    // that the handler checks the selection itself and explains the refusal.
    const Case cases[] = {
        {{}, Text(45392)},
        {{g}, Text(45392)},  // a group alone is not a part
        {{a, b}, plat::FormatWin(LoadResString(45393), 2)},
        {{b}, L""},
    };
    for (const Case& c : cases) {
        Select(c.selected);
        prompts.requests.clear();
        frame.textureDialogs.clear();
        EXPECT_EQ(Enabled(w, 32840), c.message.empty());
        w.View().OnViewCommand(32840);
        if (c.message.empty()) {
            EXPECT_TRUE(prompts.requests.empty());
            EXPECT_EQ(frame.textureDialogs, std::vector<int32_t>{b});
        } else {
            ASSERT_EQ(prompts.requests.size(), 1u);
            EXPECT_EQ(prompts.requests[0].text, c.message);
            EXPECT_EQ(prompts.requests[0].flags & plat::MB_ICONMASK, plat::MB_ICONINFORMATION);
            EXPECT_TRUE(frame.textureDialogs.empty());
        }
    }
}

TEST_F(ViewCommandsTest, DeepEngravingDialogsInIdOrderAfterTheGridIsReady) {
    // Setting nextId by hand gives c, a and b the ids 3, 1 and 2, so scene order differs from id
    // order. Dialogs opened in scene order would come as 3, 1, 2 and fail the comparison below.
    // Moving on to 10 keeps later nodes clear of the ids in use.
    Scene().nextId = 3;
    Part(L"c", -1, true, 0);
    Scene().nextId = 1;
    Part(L"a", -1, true, 20);
    Part(L"b", -1, true, 40);
    Scene().nextId = 10;
    ViewWindow w(doc.get(), &frame);
    ASSERT_TRUE(w.Ready());
    Select({3, 1, 2});
    doctest::PromptRecorder prompts(plat::IDYES);
    w.View().OnViewCommand(32841);
    ASSERT_EQ(prompts.requests.size(), 1u);
    // Several parts need a confirmation that states their number, here 3; the recorder answers
    // yes.
    EXPECT_EQ(prompts.requests[0].text, plat::FormatWin(LoadResString(45397), 3));
    EXPECT_EQ(frame.analysisDialogs,
              (std::vector<DialogCall>{{1, false, 0}, {2, false, 0}, {3, false, 0}}));
    for (int32_t id : {1, 2, 3}) {
        EXPECT_FALSE(Scene().FindNode(id)->texture.gridDirty);
        EXPECT_TRUE(DepthGridHasCells(*Scene().FindNode(id)));
    }

    // A picture that cannot be read: no grid, no dialog.
    Scene().FindNode(2)->texture.texturePath = plat::FromPath(tmp / "gone.png");
    // Part 2 still has its grid from the first run. Marking it dirty calls for a new one, which
    // the missing picture cannot supply.
    Scene().FindNode(2)->texture.gridDirty = true;
    Select({2});
    prompts.requests.clear();
    frame.analysisDialogs.clear();
    w.View().OnViewCommand(32851);
    EXPECT_TRUE(frame.analysisDialogs.empty());
    ASSERT_EQ(prompts.requests.size(), 1u);
    EXPECT_EQ(prompts.requests[0].text, Text(45396));
}

// With both the group and its part selected, the texture command counts the part once and opens
// its dialog without asking. The forming command counts it twice, through the group and by itself,
// so it asks about 2 and opens the same dialog two times.
TEST_F(ViewCommandsTest, PartInsideSelectedGroupOpensOneTextureAndTwoFormingDialogs) {
    const int32_t g = Scene().AddGroupNode(L"g");
    const int32_t a = Part(L"a", g, true);
    ViewWindow w(doc.get(), &frame);
    ASSERT_TRUE(w.Ready());
    Select({g, a});
    doctest::PromptRecorder prompts(plat::IDYES);
    w.View().OnViewCommand(32841);
    EXPECT_TRUE(prompts.requests.empty());
    EXPECT_EQ(frame.analysisDialogs, (std::vector<DialogCall>{{a, false, 0}}));
    frame.analysisDialogs.clear();
    w.View().OnViewCommand(32852);
    ASSERT_EQ(prompts.requests.size(), 1u);
    EXPECT_EQ(prompts.requests[0].text, plat::FormatWin(LoadResString(45399), 2));
    EXPECT_EQ(frame.analysisDialogs, (std::vector<DialogCall>{{a, true, 1}, {a, true, 1}}));

    // Nothing analysable below the group: the group's own message.
    Scene().FindNode(a)->texture.enabled = false;
    Select({g});
    prompts.requests.clear();
    w.View().OnViewCommand(32841);
    ASSERT_EQ(prompts.requests.size(), 1u);
    EXPECT_EQ(prompts.requests[0].text, Text(45394));
}

TEST_F(ViewCommandsTest, BatchOfManyPartsAsksWithTheListAndWarnsAboveSixteen) {
    std::vector<int32_t> ids;
    for (int i = 0; i < 17; ++i)
        ids.push_back(Part((L"p" + std::to_wstring(i)).c_str(), -1, true, i * 20.0));
    ViewWindow w(doc.get(), &frame);
    ASSERT_TRUE(w.Ready());
    doctest::PromptRecorder prompts(plat::IDOK);
    // The warning is formatted with 17, the count at which it must first appear; with 16 parts the
    // question comes without it.
    const std::wstring many = plat::FormatWin(LoadResString(44163), 17);
    for (size_t count : {size_t(16), size_t(17)}) {
        Select({});
        for (size_t i = 0; i < count; ++i) Scene().FindNode(ids[i])->selected = true;
        prompts.requests.clear();
        frame.batches.clear();
        w.View().OnViewCommand(32858);
        ASSERT_EQ(prompts.requests.size(), 1u);
        const std::wstring& ask = prompts.requests[0].text;
        EXPECT_EQ(ask.find(many) != std::wstring::npos, count == 17) << count;
        // List numbers start at 1 and part names at 0, so p1 is entry 2; its position is 1 * 20.0
        // along X.
        EXPECT_NE(ask.find(L"  2. p1  [default]  @(20.0, 0.0)\n"), std::wstring::npos);
        EXPECT_EQ(prompts.requests[0].flags & plat::MB_ICONMASK, plat::MB_ICONQUESTION);
        ASSERT_EQ(frame.batches.size(), 1u);
        // The batch gets the ids in the order the parts were created.
        EXPECT_EQ(frame.batches[0], std::vector<int32_t>(ids.begin(), ids.begin() + count));
    }
}

TEST_F(ViewCommandsTest, BatchWithUntexturedParts) {
    const int32_t t1 = Part(L"t1", -1, true);
    const int32_t t2 = Part(L"t2", -1, true, 20);
    const int32_t bare = Part(L"bare", -1, false, 40);
    ViewWindow w(doc.get(), &frame);
    ASSERT_TRUE(w.Ready());
    // The recorder would answer OK to any question, so the empty batch list at the end shows that
    // the view itself refused.
    doctest::PromptRecorder prompts(plat::IDOK);
    // One textured part: analysed directly, the other passed over in silence.
    Select({t1, bare});
    w.View().OnViewCommand(32858);
    EXPECT_TRUE(prompts.requests.empty());
    EXPECT_EQ(frame.textureRuns, std::vector<int32_t>{t1});
    // Two textured parts: refused, naming the bare one.
    Select({t1, t2, bare});
    w.View().OnViewCommand(32858);
    ASSERT_EQ(prompts.requests.size(), 1u);
    EXPECT_EQ(prompts.requests[0].text, plat::FormatWin(LoadResString(44160), L"  · bare\n"));
    EXPECT_TRUE(frame.batches.empty());
}

// The manifest of an earlier batch names the geometry it was made from. The view asks about those
// results when the hash matches this document, and otherwise starts the analysis directly.
TEST_F(ViewCommandsTest, OnlyThisDocumentsBatchResultsAreAskedAbout) {
    const int32_t t = Part(L"t", -1, true);
    Part(L"other", -1, false, 20);
    ViewWindow w(doc.get(), &frame);
    ASSERT_TRUE(w.Ready());
    const fs::path manifest = plat::ToPath(settings::GetTempOutputDir()) / "parts_manifest.json";
    // Both files are alike except for the hash: the node count passed in is the scene's own each
    // time, and the list of parts stays empty.
    auto writeManifest = [&](const std::string& hash, int32_t nodes) {
        testsupport::WriteBytes(manifest, "{\"source\":{\"kind\":\"import\",\"geom_hash\":\"" +
                                              hash + "\",\"node_count\":" + std::to_string(nodes) +
                                              ",\"vertex_count_total\":0},\"parts\":[]}\n");
    };
    const SourceIdentity now = BuildSourceIdentity(Scene(), doc->GetPathName(), doc->GetTitle());
    // An empty hash would identify no geometry, and the matching case below would prove nothing.
    ASSERT_FALSE(now.geom_hash.empty());
    Select({t});
    // Cancel is the answer to the question in the second half, where it must stop the run. In the
    // first half no question appears, so the run goes ahead.
    doctest::PromptRecorder prompts(plat::IDCANCEL);

    writeManifest("0123456789abcdef", now.node_count);  // another document's geometry
    w.View().OnViewCommand(32858);
    EXPECT_TRUE(prompts.requests.empty());
    EXPECT_EQ(frame.textureRuns, std::vector<int32_t>{t});

    writeManifest(now.geom_hash, now.node_count);
    frame.textureRuns.clear();
    w.View().OnViewCommand(32858);
    ASSERT_EQ(prompts.requests.size(), 1u);
    EXPECT_EQ(prompts.requests[0].text, Text(44168));
    EXPECT_TRUE(frame.textureRuns.empty());  // cancelled
}

// A group is selected throughout the first part, so the rules have to look through it to the part
// inside. A picture path with the texture switched off separates the commands: 32841 and 32851
// need it switched on, while 32858, 32852 and 32859 do not.
TEST_F(ViewCommandsTest, EnableRulesAndTheDispatchByLastAnalysis) {
    const int32_t g = Scene().AddGroupNode(L"g");
    const int32_t p = Part(L"p", g, true);
    Scene().FindNode(p)->texture.enabled = false;  // a path, texture off
    ViewWindow w(doc.get(), &frame);
    ASSERT_TRUE(w.Ready());
    Select({g});
    EXPECT_TRUE(Enabled(w, 32858));
    EXPECT_FALSE(Enabled(w, 32841));
    EXPECT_FALSE(Enabled(w, 32851));
    EXPECT_TRUE(Enabled(w, 32852));
    EXPECT_TRUE(Enabled(w, 32859));

    // 32853 follows the last analysis's mode, with that command's rule.
    frame.paneMode = 0;
    EXPECT_FALSE(Enabled(w, 32853));
    frame.paneMode = 1;
    EXPECT_TRUE(Enabled(w, 32853));
    w.View().OnViewCommand(32853);
    EXPECT_EQ(frame.analysisDialogs, (std::vector<DialogCall>{{p, true, 1}}));
    Scene().FindNode(p)->texture.enabled = true;
    frame.paneMode = 0;
    frame.analysisDialogs.clear();
    EXPECT_TRUE(Enabled(w, 32853));
    w.View().OnViewCommand(32853);
    EXPECT_EQ(frame.analysisDialogs, (std::vector<DialogCall>{{p, false, 0}}));

    // The run is started for the part p, not for the selected group.
    w.View().OnViewCommand(32859);
    EXPECT_EQ(frame.formingRuns, std::vector<int32_t>{p});

    Select({});
    EXPECT_FALSE(Enabled(w, 32852));
    // Run directly with nothing selected, the command shows a message in place of starting a run.
    doctest::PromptRecorder prompts;
    w.View().OnViewCommand(32859);
    ASSERT_EQ(prompts.requests.size(), 1u);
    EXPECT_EQ(prompts.requests[0].text, Text(45398));
}

// The mode that 32853 follows comes from the frame, so without one the command is off even for a
// textured part. The enabled state of 32841 does not depend on the frame.
TEST_F(ViewCommandsTest, WithoutMainFrameTheDispatchIsOff) {
    const int32_t p = Part(L"p", -1, true);
    ViewWindow w(doc.get(), nullptr);
    ASSERT_TRUE(w.Ready());
    Select({p});
    EXPECT_FALSE(Enabled(w, 32853));
    EXPECT_TRUE(Enabled(w, 32841));
}

}  // namespace
