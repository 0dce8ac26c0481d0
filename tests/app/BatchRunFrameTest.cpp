// A multi-part batch run from the program's frame with its real panes and
// 3D view, as an operator runs it: three parts selected, the batch command
// of the view with its questions answered, and what the run commands open
// afterwards. The analysis driver stands in for the texture pipeline: it
// records what it was asked and copies a real analysis into the part folder.
#include <BRepBndLib.hxx>
#include <BRepPrimAPI_MakeBox.hxx>
#include <Bnd_Box.hxx>
#include <TopLoc_Location.hxx>
#include <gp_Vec.hxx>
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/image.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "JobTestSupport.h"
#include "app/ChildFrame.h"
#include "app/CommandTable.h"
#include "app/MainFrame.h"
#include "app/Panes.h"
#include "document/OrvoVuvezaDoc.h"
#include "document/SceneModel.h"
#include "job/ResumeCheckpoint.h"
#include "job/ui/LayerPreviewDlg.h"
#include "log/ResString.h"
#include "platform/Number.h"
#include "platform/Paths.h"
#include "platform/Profile.h"
#include "platform/Prompt.h"
#include "platform/Text.h"
#include "platform/WinFormat.h"
#include "settings/AnalysisRunner.h"
#include "engraving/toolkit/SourceIdentity.h"
#include "document/RecipeRecord.h"
#include "settings/RunCommands.h"
#include "settings/ui/EngravingPropPane.h"
#include "settings/ui/SystemPane.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"
#include "support/wx/WhenModal.h"
#include "support/wx/MainFrameFixture.h"
#include "support/wx/WxTestApp.h"
#include "view/DocView3D.h"
#include "view/OrvoVuvezaView.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr uint32_t kCmdBatchAnalysis = 32858;
constexpr uint32_t kCmdRunFromStart = 32854;
constexpr uint32_t kCmdResume = 32860;
constexpr double kMm = 1e-3;

// Writes a real box analysis into each part folder, its source block
// replaced by the one the runner hands over.
struct CopyingDriver : settings::IAnalysisDriver {
    std::vector<EngravingParams> seen;

    int32_t RunGeom(SceneNode*, const EngravingParams&, DxfTextBuffer*, const EngraveProgressFn&,
                    std::atomic<bool>*) override {
        ADD_FAILURE() << "a batch runs texture analyses";
        return -1;
    }
    int32_t RunTex(SceneNode*, const EngravingParams& params, DxfTextBuffer*, std::vector<uint8_t>&,
                   std::vector<float>&, const EngraveProgressFn&, std::wstring&,
                   std::atomic<bool>*) override {
        seen.push_back(params);
        const fs::path to = plat::ToPath(params.folder);
        const fs::path& box = jobtest::ProcessBoxFolder();
        for (const auto& e : fs::directory_iterator(box))
            if (e.is_regular_file())
                fs::copy_file(e.path(), to / e.path().filename(),
                              fs::copy_options::overwrite_existing);
        std::string meta = testsupport::ReadBytes(to / "engraving_meta.json");
        const size_t at = meta.find("\"source\"");
        if (at != std::string::npos) meta.erase(at, meta.find('}', at) + 2 - at);
        const SourceIdentity& s = params.source;
        const std::string source =
            "\n  \"source\": {\"kind\": \"" + s.kind + "\", \"doc_path_norm\": \"" +
            s.doc_path_norm + "\", \"geom_hash\": \"" + s.geom_hash + "\", \"params_hash\": \"" +
            s.params_hash + "\", \"node_count\": " + std::to_string(s.node_count) + "},";
        meta.insert(meta.find('{') + 1, source);
        testsupport::WriteBytes(to / "engraving_meta.json", meta);
        const size_t layers = meta.find("\"n_layers\":");
        return layers == std::string::npos ? -1 : std::atoi(meta.c_str() + layers + 11);
    }
    bool MemPrecheck(SceneNode*, const EngravingParams&) override { return true; }
};

class BatchRunFrame : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testsupport::StartWx()) ORVO_SKIP_UNLESS_REQUIRED("no display");
        ASSERT_FALSE(jobtest::ProcessBoxFolder().empty());
        testsupport::UseHomeProfile();
        // A galvo whose Z travel takes every part where it stands.
        plat::Profile::Instance().WriteString(L"GalvoSpec", L"GalvoRangeZMin", L"-200");
        plat::Profile::Instance().WriteString(L"GalvoSpec", L"GalvoRangeZMax", L"200");
        plat::SetPromptAnswerer([this](const plat::PromptRequest& r) {
            prompts.push_back(r.text);
            if (!declined.empty() && r.text.rfind(declined, 0) == 0)
                return static_cast<int>(plat::IDNO);
            if (r.text.rfind(alignQuestion, 0) == 0) {
                // A box on the screen runs the event loop until it is
                // answered: what the program had queued runs meanwhile.
                testsupport::PumpUntil([] { return false; }, 300ms);
                return alignAnswer;
            }
            switch (r.flags & plat::MB_TYPEMASK) {
                case plat::MB_YESNO:
                case plat::MB_YESNOCANCEL:
                    return static_cast<int>(plat::IDYES);
                default:
                    return static_cast<int>(plat::IDOK);
            }
        });
        frame = MakeFrame();
        doc = frame->Docs().NewDocument();
        ASSERT_NE(doc, nullptr);
        ASSERT_TRUE(testsupport::WaitForView(*frame));
        Pane().Runner().SetDriver(&driver);
    }
    void TearDown() override {
        plat::SetPromptAnswerer(nullptr);
        if (!frame) return;
        Pane().Runner().SetDriver(nullptr);
        testsupport::DestroyFrame(frame);
    }
    CMainFrame* MakeFrame() {
        return testsupport::ShowFrame(testsupport::TestFrameOptions(home.root()));
    }
    COrvoVuvezaView* View() const { return testsupport::View(*frame); }
    settings::ui::CEngravingPropPane& Pane() const {
        auto* pane =
            dynamic_cast<settings::ui::CEngravingPropPane*>(frame->PaneWindow(cmd::PaneEngraving));
        EXPECT_NE(pane, nullptr);
        return *pane;
    }
    // Three boxes with pictures, selected together: one standing at Z -5..5,
    // one floating at 10..30, one on the table.
    std::vector<int32_t> AddParts() {
        const fs::path picture = home.root() / "pic.png";
        if (!fs::exists(picture)) {
            if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
            wxImage image(8, 8);
            image.SetRGB(wxRect(0, 0, 4, 8), 200, 200, 200);
            EXPECT_TRUE(image.SaveFile(picture.string(), wxBITMAP_TYPE_PNG));
        }
        const double bottoms[] = {-5, 10, 0};
        const double heights[] = {10, 20, 10};
        std::vector<int32_t> ids;
        for (int i = 0; i < 3; ++i) {
            doc->PushUndo();
            doc->AddShapeNode(
                BRepPrimAPI_MakeBox(gp_Pnt(40.0 * i, 0, bottoms[i]), 20, 20, heights[i]).Shape(), 0,
                plat::CFormatW(L"part%d", i + 1));
            SceneNode& n = doc->Scene()->nodes.back();
            n.texture.texturePath = plat::FromPath(home.root() / "pic.png");
            n.texture.enabled = true;
            ids.push_back(n.id);
        }
        for (SceneNode& n : doc->Scene()->nodes) n.selected = true;
        frame->OnSelectionChanged();
        testsupport::PumpUntil([] { return false; }, 100ms);
        return ids;
    }
    double WorldBottom(int32_t id) const {
        double top = 0, bottom = 0;
        const SceneNode* n = doc->Scene()->FindNode(id);
        EXPECT_NE(n, nullptr);
        if (n) WorldZRange(*n, top, bottom);
        return bottom;
    }
    static void WorldZRange(const SceneNode& n, double& top, double& bottom);

    // The files a batch of 3 parts leaves when it stopped inside part
    // `part` (1-based) after the parts before it were done.
    void LeaveBatchStoppedIn(int part) {
        testsupport::WriteBytes(Temp() / "parts_progress.json",
                                "{ \"schema\": \"parts-progress/1.0\", \"parts_total\": 3, "
                                "\"last_done_part\": " +
                                    std::to_string(part - 1) + " }\n");
        testsupport::WriteBytes(Temp() / plat::CFormat("part_%03d", part) / "mfg_resume.json",
                                WriteResumeCheckpoint("main", 3, 1, -1, part - 1, "{}", ""));
    }
    // Runs the batch command; the run dialog it opens at the end is closed.
    int RunBatch() {
        int parts = -1;
        testsupport::WhenModal<CLayerPreviewDlg> close([&](CLayerPreviewDlg& d) {
            parts = static_cast<int>(d.Model().Parts().size());
            d.Close();
        });
        EXPECT_TRUE(View()->OnViewCommand(kCmdBatchAnalysis));
        if (parts < 0)
            for (const std::wstring& p : prompts) ADD_FAILURE() << plat::WideToUtf8(p);
        return parts;
    }
    // Runs command `id`; the parts and start part of the run dialog it opens
    // (-1 parts: none opened).
    struct Opened {
        int parts = -1;
        int32_t loadedPart = -1, startSlot = 0;
    };
    Opened RunCommand(uint32_t id, const char* screenshot = nullptr) {
        Opened o;
        testsupport::WhenModal<CLayerPreviewDlg> close([&](CLayerPreviewDlg& d) {
            if (screenshot) Screenshot(screenshot);
            o.parts = static_cast<int>(d.Model().Parts().size());
            o.loadedPart = d.Model().LoadedPart();
            o.startSlot = d.Model().startSlot;
            d.Close();
        });
        frame->Execute(id) || View()->OnViewCommand(id);
        testsupport::PumpUntil([] { return false; }, 100ms);
        return o;
    }
    // The screen, for the eye, when $ORVO_SCREENSHOT_DIR names a folder.
    static void Screenshot(const char* name) {
        const char* dir = std::getenv("ORVO_SCREENSHOT_DIR");
        if (!dir || !*dir) return;
        testsupport::PumpUntil([] { return false; }, 500ms);
        testsupport::RunCommand("import -window root " +
                                jobtest::Quote((fs::path(dir) / name).string()));
    }
    fs::path Temp() const { return plat::ToPath(settings::GetTempOutputDir()); }

    testsupport::IsolatedHome home;
    CMainFrame* frame = nullptr;
    COrvoVuvezaDoc* doc = nullptr;
    CopyingDriver driver;
    std::vector<std::wstring> prompts;
    const std::wstring alignQuestion =
        std::wstring(LoadResString(43327)).substr(0, std::wstring(LoadResString(43327)).find(L'%'));
    int alignAnswer = plat::IDYES;
    std::wstring declined;  // questions that start so are answered No
};

void BatchRunFrame::WorldZRange(const SceneNode& n, double& top, double& bottom) {
    Bnd_Box box;
    BRepBndLib::AddOptimal(n.shape.Moved(TopLoc_Location(n.transform)), box, false, false);
    box.SetGap(0.0);
    double x0, y0, x1, y1;
    box.Get(x0, y0, bottom, x1, y1, top);
}

// Yes to the bottom question moves each part that is off the table, as an
// undo step of its own with its record, and the part is analysed where it
// now stands; No leaves every part where it is.
TEST_F(BatchRunFrame, BottomQuestionInABatchAlignsEachPart) {
    for (const int answer : {int(plat::IDYES), int(plat::IDNO)}) {
        SCOPED_TRACE(answer == plat::IDYES ? "Yes" : "No");
        if (answer == plat::IDNO) {
            doc = frame->Docs().NewDocument();
            ASSERT_TRUE(
                testsupport::PumpUntil([this] { return View() && View()->IsReady(); }, 60s));
        }
        alignAnswer = answer;
        driver.seen.clear();
        prompts.clear();
        const std::vector<int32_t> ids = AddParts();
        // The pane on its plan tab, as after a look at the parts' plans:
        // each part's analysis then switches the pane's mode anew.
        Pane().Model().OnTabPlan();
        testsupport::LogLineCapture log;
        EXPECT_EQ(RunBatch(), 3) << "the batch ends in the multi-part run";
        ASSERT_EQ(driver.seen.size(), 3u);
        int asked = 0;
        for (const std::wstring& p : prompts) asked += p.rfind(alignQuestion, 0) == 0;
        EXPECT_EQ(asked, 2) << "asked for the two parts off the table";

        const double before[] = {-5, 10, 0};
        for (size_t k = 0; k < 3; ++k) {
            SCOPED_TRACE(k);
            const double want = answer == plat::IDYES ? 0.0 : before[k];
            EXPECT_NEAR(WorldBottom(ids[k]), want, kMm);
            EXPECT_NEAR(driver.seen[k].zBottom, want, kMm) << "the analysis used the part's place";
        }
        // The records reach the capture through the event queue.
        const int wantAligned = answer == plat::IDYES ? 2 : 0;
        testsupport::PumpUntil(
            [&] {
                return log.Count({"act=AlignBottom", "ok=1"}) >= wantAligned;
            },
            60s);
        EXPECT_EQ(log.Count({"act=AlignBottom", "ok=1"}), wantAligned);
        if (answer == plat::IDYES) {
            // Two undo steps, the last part moved undone first.
            ASSERT_TRUE(frame->Execute(cmd::EditUndo));
            EXPECT_NEAR(WorldBottom(ids[1]), 10, kMm);
            EXPECT_NEAR(WorldBottom(ids[0]), 0, kMm);
            ASSERT_TRUE(frame->Execute(cmd::EditUndo));
            EXPECT_NEAR(WorldBottom(ids[0]), -5, kMm);
        }
        // After the batch the pane shows the operator's selection again.
        EXPECT_TRUE(Pane().Model().multiSelection);
        if (answer == plat::IDYES) Screenshot("batch_after_align.png");
    }
}

// After a batch, Run, run-from-start and resume open the run over every
// part, never the last part's folder alone; once a part is done, Run and
// resume continue with the next one.
TEST_F(BatchRunFrame, RunCommandsAfterABatchOpenTheMultiPartRun) {
    alignAnswer = plat::IDNO;
    AddParts();
    ASSERT_EQ(RunBatch(), 3);
    ASSERT_TRUE(fs::exists(Temp() / "parts_manifest.json"));
    EXPECT_EQ(RunCommand(cmd::Run, "batch_run_after_batch.png").parts, 3) << "Run";
    EXPECT_EQ(RunCommand(kCmdRunFromStart).parts, 3) << "run from the start";
    EXPECT_EQ(RunCommand(kCmdResume).parts, -1) << "nothing to resume yet";

    // A run stopped inside part 1: its checkpoint is kept, nothing else.
    testsupport::WriteBytes(Temp() / "part_001" / "mfg_resume.json",
                            WriteResumeCheckpoint("main", 2, 1, -1, 1, "{}", ""));
    View()->MarkOutputFolderStale();
    for (const uint32_t id : {uint32_t(cmd::Run), uint32_t(kCmdResume)}) {
        const Opened o = RunCommand(id);
        EXPECT_EQ(o.parts, 3) << id;
        EXPECT_EQ(o.loadedPart, 0) << id;
        EXPECT_GT(o.startSlot, 1) << id << ": at the checkpoint, not the first slot";
    }
    // Part 1 done, stopped in part 2.
    fs::remove(Temp() / "part_001" / "mfg_resume.json");
    testsupport::WriteBytes(Temp() / "parts_progress.json",
                            "{ \"schema\": \"parts-progress/1.0\", \"parts_total\": 3, "
                            "\"last_done_part\": 1 }\n");
    View()->MarkOutputFolderStale();
    for (const uint32_t id : {uint32_t(cmd::Run), uint32_t(kCmdResume)}) {
        const Opened o = RunCommand(id);
        EXPECT_EQ(o.parts, 3) << id;
        EXPECT_EQ(o.loadedPart, 1) << id;
    }
    EXPECT_EQ(frame->Query(cmd::Run).label, L"執行\n(接續)");
}

// Parts standing above the table are refused at START while the safe
// height lies below the highest top, and the refusal names where it is set:
// the row of the system pane, which the frame shows. Set there, the next
// START goes on to its confirmation, which shows the height; a top equal to
// it passes.
TEST_F(BatchRunFrame, SafeHeightIsSetWhereTheRefusalSaysAndTheRunReadsIt) {
    alignAnswer = plat::IDNO;
    AddParts();
    ASSERT_EQ(RunBatch(), 3);
    // The parts' tops as their analyses record them.
    const double tops[] = {5, 30, 10};
    for (int i = 0; i < 3; ++i) {
        const fs::path meta = Temp() / plat::CFormat("part_%03d", i + 1) / "engraving_meta.json";
        std::string text = testsupport::ReadBytes(meta);
        text.insert(text.find('{') + 1, plat::CFormat("\n  \"model_top_z_mm\": %.1f,", tops[i]));
        testsupport::WriteBytes(meta, text);
    }
    auto* system = dynamic_cast<settings::ui::CSystemPane*>(frame->PaneWindow(cmd::PaneSystem));
    ASSERT_NE(system, nullptr);
    settings::SystemPaneModel& pane = system->Model();
    const settings::GridRow* row = pane.grid.Find(settings::kPartSafeZ);
    ASSERT_NE(row, nullptr);
    const settings::GridRow* group = pane.grid.Find(row->parent);
    ASSERT_NE(group, nullptr);

    const std::wstring confirmation =
        std::wstring(LoadResString(45801)).substr(0, std::wstring(LoadResString(45801)).find(L'%'));
    declined = confirmation;
    const struct {
        const wchar_t* typed;  // null: the default
        double height;
        bool refused;
    } cases[] = {{nullptr, 0.0, true}, {L"29.5", 29.5, true}, {L"30", 30.0, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.height);
        if (c.typed) {
            settings::GridRow* edited = pane.grid.Find(settings::kPartSafeZ);
            edited->value = settings::GridValue::Text(c.typed);
            pane.grid.enterPressed = true;
            pane.OnPropertyChanged(settings::kPartSafeZ);
        }
        prompts.clear();
        bool started = false;
        testsupport::WhenModal<CLayerPreviewDlg> start([&](CLayerPreviewDlg& d) {
            EXPECT_TRUE(testsupport::PumpUntil([&] { return d.ShownRegionCount() > 0; }, 30s));
            d.OnStartButton();
            started = true;
            EXPECT_FALSE(d.Model().Running());
            d.Close();
        });
        frame->Execute(kCmdRunFromStart) || View()->OnViewCommand(kCmdRunFromStart);
        testsupport::PumpUntil([] { return false; }, 100ms);
        ASSERT_TRUE(started);
        const std::wstring refusal = plat::FormatWin(LoadResString(44298), c.height, 30.0);
        std::wstring asked;
        for (const std::wstring& p : prompts)
            if (p == refusal || p.rfind(confirmation, 0) == 0) asked = p;
        if (c.refused) {
            ASSERT_EQ(asked, refusal);
            for (const std::wstring& name :
                 {std::wstring(LoadResString(42102)), group->label, row->label})
                EXPECT_NE(asked.find(L"\u300C" + name + L"\u300D"), std::wstring::npos)
                    << plat::WideToUtf8(name) << " in " << plat::WideToUtf8(asked);
        } else {
            EXPECT_EQ(asked.rfind(confirmation, 0), 0u) << plat::WideToUtf8(asked);
            EXPECT_NE(asked.find(plat::FormatWin(LoadResString(44297), c.height)),
                      std::wstring::npos)
                << plat::WideToUtf8(asked);
        }
    }
    Screenshot("batch_safe_height_row.png");
}

// The start-up question finds the unfinished batch and opens the run over
// every part at the part where it stopped.
TEST_F(BatchRunFrame, StartUpQuestionOffersTheUnfinishedBatch) {
    alignAnswer = plat::IDNO;
    AddParts();
    ASSERT_EQ(RunBatch(), 3);
    LeaveBatchStoppedIn(3);
    for (const auto& d : frame->Docs().Documents()) d->SetModifiedFlag(false);
    Pane().Runner().SetDriver(nullptr);
    frame->Destroy();
    testsupport::PumpUntil([] { return false; }, 100ms);

    // The next start: a new document, its view ready, then the question.
    settings::ResetUnfinishedCheckTurnForTests();
    prompts.clear();
    Opened o;
    testsupport::WhenModal<CLayerPreviewDlg> close([&](CLayerPreviewDlg& d) {
        o.parts = static_cast<int>(d.Model().Parts().size());
        o.loadedPart = d.Model().LoadedPart();
        d.Close();
    });
    frame = MakeFrame();
    doc = frame->Docs().NewDocument();
    ASSERT_TRUE(testsupport::PumpUntil([&] { return o.parts >= 0; }, 60s))
        << "no run dialog after " << prompts.size() << " prompts";
    ASSERT_FALSE(prompts.empty());
    EXPECT_EQ(prompts[0].rfind(plat::FormatWin(LoadResString(45800), 3, 3, L"").substr(0, 20), 0),
              0u)
        << plat::WideToUtf8(prompts[0]);
    EXPECT_EQ(o.parts, 3);
    EXPECT_EQ(o.loadedPart, 2);
}

// A batch stopped inside its second part, then the model changed as an
// operator changes it, each time followed by 執行(接續): a part moved, a
// part's recipe changed, a part removed. Each is named, part by part where
// it can be, and no run dialog opens; put back, the batch resumes in its
// second part.
TEST_F(BatchRunFrame, ResumeAfterTheModelChangedNamesTheChange) {
    alignAnswer = plat::IDNO;
    const std::vector<int32_t> ids = AddParts();
    ASSERT_EQ(RunBatch(), 3);
    LeaveBatchStoppedIn(2);
    const auto lead = [](uint32_t id) {
        const std::wstring text = LoadResString(id);
        return text.substr(0, text.find(L'%'));
    };
    // Resumes where the batch stopped while the model is the analysed one.
    const auto resumesInPartTwo = [&](const char* what) {
        SCOPED_TRACE(what);
        prompts.clear();
        const Opened o = RunCommand(kCmdResume);
        EXPECT_EQ(o.parts, 3);
        EXPECT_EQ(o.loadedPart, 1);
    };
    // Refused, naming the change.
    const auto refused = [&](const char* what, const std::wstring& line,
                             const char* screenshot = nullptr) {
        SCOPED_TRACE(what);
        prompts.clear();
        const Opened o = RunCommand(kCmdResume, screenshot);
        EXPECT_EQ(o.parts, -1) << "a run dialog opened";
        ASSERT_FALSE(prompts.empty());
        EXPECT_EQ(prompts[0].rfind(lead(46500), 0), 0u) << plat::WideToUtf8(prompts[0]);
        EXPECT_NE(prompts[0].find(line), std::wstring::npos) << plat::WideToUtf8(prompts[0]);
    };
    resumesInPartTwo("as analysed");

    SceneNode* third = doc->Scene()->FindNode(ids[2]);
    ASSERT_NE(third, nullptr);
    const auto placed = third->transform;
    third->transform.SetTranslationPart(gp_Vec(5, 0, 0));
    doc->Scene()->revision++;
    refused("a part moved", LoadResString(46503));
    third->transform = placed;
    doc->Scene()->revision++;
    resumesInPartTwo("moved back");

    SceneNode* second = doc->Scene()->FindNode(ids[1]);
    ASSERT_NE(second, nullptr);
    const std::wstring recipe = second->mfgRecipeId;
    second->mfgRecipeId = L"深雕 B";
    doc->Scene()->revision++;
    refused("a part's recipe changed",
            plat::FormatWin(LoadResString(46502), 2, L"part2", recipe.c_str(), L"深雕 B"));
    second->mfgRecipeId = recipe;
    doc->Scene()->revision++;
    resumesInPartTwo("recipe put back");

    auto& nodes = doc->Scene()->nodes;
    nodes.erase(std::find_if(nodes.begin(), nodes.end(),
                             [&](const SceneNode& n) { return n.id == ids[0]; }));
    doc->Scene()->revision++;
    refused("a part removed", plat::FormatWin(LoadResString(46501), 1, L"part1"));
}

// The start-up's unfinished-job question waits for the autosave offer: Yes
// to the offer closes the untitled document whose view queued the question,
// which is then asked on the restored document's view, one box at a time.
TEST_F(BatchRunFrame, StartUpQuestionWaitsForTheAutosaveOffer) {
    alignAnswer = plat::IDNO;
    AddParts();
    ASSERT_EQ(RunBatch(), 3);
    LeaveBatchStoppedIn(3);
    // The document's autosaved copy, left behind as by a crash.
    ASSERT_EQ(frame->AutosaveNow(), 1);
    const fs::path copy = plat::ToPath(frame->Autosave().CopyPathOf(*doc));
    const fs::path index = plat::LocalDataDir() / "OrvoVuveza" / "autosave.ini";
    const std::string copyBytes = testsupport::ReadBytes(copy);
    const std::string indexBytes = testsupport::ReadBytes(index);
    for (const auto& d : frame->Docs().Documents()) d->SetModifiedFlag(false);
    Pane().Runner().SetDriver(nullptr);
    frame->Destroy();
    testsupport::PumpUntil([] { return false; }, 100ms);
    testsupport::WriteBytes(copy, copyBytes);
    testsupport::WriteBytes(index, indexBytes);

    // The next start: a new document, the offer queued, Yes to everything.
    settings::ResetUnfinishedCheckTurnForTests();
    prompts.clear();
    int up = 0, mostUp = 0;
    plat::SetPromptAnswerer([&](const plat::PromptRequest& r) {
        prompts.push_back(r.text);
        mostUp = std::max(mostUp, ++up);
        testsupport::PumpUntil([] { return false; }, 100ms);  // as the box's own loop would
        --up;
        return static_cast<int>(plat::IDYES);
    });
    Opened o;
    testsupport::WhenModal<CLayerPreviewDlg> close([&](CLayerPreviewDlg& d) {
        o.parts = static_cast<int>(d.Model().Parts().size());
        o.loadedPart = d.Model().LoadedPart();
        d.Close();
    });
    frame = MakeFrame();
    doc = frame->Docs().NewDocument();
    frame->AskAtStart(CMainFrame::StartQuestion::AutosaveCopies,
                      [f = frame] { f->OfferAutosaveRecovery(); });
    ASSERT_TRUE(testsupport::PumpUntil([&] { return o.parts >= 0; }, 60s))
        << "no run dialog after " << prompts.size() << " prompts";
    doc = nullptr;  // closed by the offer's Yes
    ASSERT_EQ(prompts.size(), 2u);
    const std::wstring offer = LoadResString(61700);
    EXPECT_EQ(prompts[0].rfind(offer.substr(0, offer.find(L'%')), 0), 0u)
        << plat::WideToUtf8(prompts[0]);
    EXPECT_EQ(prompts[1].rfind(plat::FormatWin(LoadResString(45800), 3, 3, L"").substr(0, 20), 0),
              0u)
        << plat::WideToUtf8(prompts[1]);
    EXPECT_EQ(mostUp, 1) << "boxes up at once";
    EXPECT_EQ(o.parts, 3);
    EXPECT_EQ(o.loadedPart, 2);
    ASSERT_EQ(frame->Docs().Documents().size(), 1u);
    EXPECT_EQ(frame->Docs().Documents()[0]->GetTitle(), L"OrvoVuveza") << "the restored copy";
}

}  // namespace
