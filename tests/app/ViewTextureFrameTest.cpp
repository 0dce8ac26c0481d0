// The texture dialog and the texture application reached from the running
// frame: command 32840 through the route to the 3D view, the dialog over the
// view's applier, and the replay's texture steps through the same view.
#include <gtest/gtest.h>

#include <wx/app.h>

#include <BRepPrimAPI_MakeBox.hxx>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "app/AppReplay.h"
#include "app/ChildFrame.h"
#include "app/MainFrame.h"
#include "document/OrvoVuvezaDoc.h"
#include "document/ui/LoadProgressDlg.h"
#include "document/SceneModel.h"
#include "platform/Paths.h"
#include "platform/Profile.h"
#include "platform/Prompt.h"
#include "settings/ui/EngravingAnalysisDlg.h"
#include "settings/ui/TextureMappingDlg.h"
#include "support/TestSupport.h"
#include "support/wx/GrabScreen.h"
#include "support/wx/WhenModal.h"
#include "support/wx/MainFrameFixture.h"
#include "support/wx/WxTestApp.h"
#include "tests/document/TexturePictureFixtures.h"
#include "view/DocView3D.h"
#include "view/OrvoVuvezaView.h"

namespace fs = std::filesystem;

namespace {

void Pump(int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    testsupport::PumpUntil([&] { return std::chrono::steady_clock::now() > end; });
}

// Restarts the peak resident size; false without /proc/self/clear_refs.
bool RestartPeak() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.close();
    return bool(clear);
}

// Counts its ticks and whether a load dialog was up at one of them.
class Ticker : public wxTimer {
public:
    void Notify() override {
        ++ticks;
        for (wxWindow* w : wxTopLevelWindows)
            if (dynamic_cast<CLoadProgressDlg*>(w) && w->IsShown()) progressShown = true;
    }
    int ticks = 0;
    bool progressShown = false;
};

// The whole X screen as the operator sees it.
bool SaveScreen(const fs::path& file) {
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
    return testsupport::GrabScreen().SaveFile(file.string(), wxBITMAP_TYPE_PNG);
}

class ViewTextureFrameTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testsupport::StartWx()) ORVO_SKIP_UNLESS_REQUIRED("no display");
        testsupport::UseHomeProfile();
        frame =
            testsupport::ShowFrame(testsupport::TestFrameOptions(home.root(), {.panes = false}));
        doc = frame->Docs().NewDocument();
        ASSERT_NE(doc, nullptr);
        doc->PushUndo();
        doc->AddShapeNode(BRepPrimAPI_MakeBox(40, 30, 10).Shape(), 0, L"plate");
        id = doc->Scene()->nodes.back().id;
        doc->Scene()->FindNode(id)->selected = true;
        ASSERT_TRUE(testsupport::WaitForView(*frame));
        View()->OnUpdate();
        textest::WritePng(tmp / "ramp.png", textest::Ramp(200, 150));
    }
    void TearDown() override {
        plat::SetPromptAnswerer(nullptr);
        testsupport::DestroyFrame(frame);
    }
    COrvoVuvezaView* View() { return testsupport::View(*frame); }

    testsupport::IsolatedHome home;
    testsupport::TempDir tmp;
    CMainFrame* frame = nullptr;
    COrvoVuvezaDoc* doc = nullptr;
    int32_t id = -1;
};

TEST_F(ViewTextureFrameTest, RibbonCommandOpensTheDialogThatAppliesThroughTheView) {
    EXPECT_TRUE(frame->Query(32840).enabled);
    std::vector<std::wstring> texts;  // nothing is expected to be asked
    plat::SetPromptAnswerer([&](const plat::PromptRequest& r) {
        texts.push_back(r.text);
        return plat::IDOK;
    });
    const std::wstring picture = plat::FromPath(tmp / "ramp.png");
    bool shown = false;
    testsupport::WhenModal<settings::ui::CTextureMappingDlg> when(
        [&](settings::ui::CTextureMappingDlg& dlg) {
            shown = true;
            // Centred on the window it was opened from, not left where a window
            // manager happens to put it.
            const wxRect parent = dlg.GetParent()->GetScreenRect();
            const wxRect placed = dlg.GetScreenRect();
            EXPECT_LE(std::abs(placed.x + placed.width / 2 - (parent.x + parent.width / 2)), 2)
                << placed.x << "," << placed.y << " in " << parent.x << "," << parent.y;
            EXPECT_LE(std::abs(placed.y + placed.height / 2 - (parent.y + parent.height / 2)), 2);
            // The operator browses for the picture, then applies.
            plat::SetFileDialogAnswerer(
                [&](const plat::FileDialogRequest&) -> std::optional<std::wstring> {
                    return picture;
                });
            dlg.OnBrowse();
            plat::SetFileDialogAnswerer(nullptr);
            dlg.OnOK();
            dlg.Refresh();
            Pump(300);
            fs::create_directories("screenshots");
            EXPECT_TRUE(SaveScreen(fs::path("screenshots") / "texture_dialog_32840.png"));
            dlg.EndModal(wxID_OK);
        });
    EXPECT_TRUE(frame->Execute(32840));
    ASSERT_TRUE(shown);
    EXPECT_TRUE(texts.empty());
    const SceneNode& node = *doc->Scene()->FindNode(id);
    EXPECT_TRUE(node.texture.enabled);
    EXPECT_EQ(node.texture.texturePath, picture);
    EXPECT_EQ(node.texture.mappingSource, 2);  // automatic became planar on the view
    EXPECT_FALSE(node.texture.gridDirty);
    EXPECT_GT(node.depthGrid.width, 0);
    EXPECT_EQ(View()->Controller()->overlays.count(id), 1u);  // drawn by the view
    EXPECT_TRUE(doc->IsModified());
}

// A 7000 x 7000 photo chosen and applied in the texture dialog: the window
// keeps answering while the picture loads and maps (behind the load
// dialog), and the program stays within 512 MiB.
TEST_F(ViewTextureFrameTest, LargePictureMapsWhileTheWindowAnswers) {
    const fs::path jpeg = tmp / "large.jpg";
    const std::string make =
        "convert -size 7000x7000 gradient:white-black -quality 90 '" + jpeg.string() + "'";
    if (std::system(make.c_str()) != 0 || !fs::exists(jpeg))
        ORVO_SKIP_UNLESS_REQUIRED("no ImageMagick convert");
    InstallLoadProgressDialog([this]() -> wxWindow* { return frame; });
    struct Restore {
        ~Restore() {
            SetLoadProgressViewFactory({});
            plat::SetFileDialogAnswerer(nullptr);
        }
    } restore;
    std::vector<std::wstring> texts;  // nothing is expected to be asked
    plat::SetPromptAnswerer([&](const plat::PromptRequest& r) {
        texts.push_back(r.text);
        return plat::IDOK;
    });
    plat::SetFileDialogAnswerer([&](const plat::FileDialogRequest&) -> std::optional<std::wstring> {
        return plat::FromPath(jpeg);
    });
    Pump(100);
    if (!RestartPeak()) ORVO_SKIP_UNLESS_REQUIRED("no /proc/self/clear_refs");
    const long startKb = testsupport::ProcStatusKb("VmRSS:");
    Ticker ticker;
    ticker.Start(40);
    double seconds = 0;
    int browseTicks = 0;
    bool shown = false;
    testsupport::WhenModal<settings::ui::CTextureMappingDlg> when(
        [&](settings::ui::CTextureMappingDlg& dlg) {
            shown = true;
            const auto start = std::chrono::steady_clock::now();
            dlg.OnBrowse();
            browseTicks = ticker.ticks;
            EXPECT_EQ(dlg.Model().pictureWidth, 7000);
            dlg.OnOK();
            seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            dlg.Refresh();
            Pump(200);
            fs::create_directories("screenshots");
            EXPECT_TRUE(SaveScreen(fs::path("screenshots") / "texture_dialog_7000.png"));
            dlg.EndModal(wxID_OK);
        });
    EXPECT_TRUE(frame->Execute(32840));
    ticker.Stop();
    const long peakKb = testsupport::ProcStatusKb("VmHWM:");
    std::printf("7000x7000 JPEG texture: %.2f s, peak %ld MiB (from %ld MiB), %d ticks\n", seconds,
                peakKb / 1024, startKb / 1024, ticker.ticks);
    ASSERT_TRUE(shown);
    EXPECT_TRUE(texts.empty());
    EXPECT_GT(browseTicks, 0) << "the window took no event while the picture loaded";
    EXPECT_GT(ticker.ticks, browseTicks) << "the window took no event while it was mapped";
    EXPECT_TRUE(ticker.progressShown);
    // The picture's own cost, above what the process held before: the
    // program at rest here holds about 200 MiB and stays under 512 MiB with
    // the picture; tests run before this one in the same process add to the
    // first, not to the second.
    if (!testsupport::kAddressSanitizer) {
        EXPECT_LT(peakKb - startKb, 320 * 1024) << "kB resident at the peak, above the start";
    }
    const SceneNode& node = *doc->Scene()->FindNode(id);
    EXPECT_TRUE(node.texture.enabled);
    EXPECT_EQ(node.depthGrid.width, 7000);
    EXPECT_EQ(node.depthGrid.height, 7000);
    EXPECT_FALSE(node.texture.gridDirty);
}

TEST_F(ViewTextureFrameTest, TwoSelectedPartsAreRefusedFromTheRibbon) {
    doc->AddShapeNode(BRepPrimAPI_MakeBox(5, 5, 5).Shape(), 0, L"cube");
    for (SceneNode& n : doc->Scene()->nodes) n.selected = true;
    std::vector<std::wstring> texts;
    plat::SetPromptAnswerer([&](const plat::PromptRequest& r) {
        texts.push_back(r.text);
        return plat::IDOK;
    });
    EXPECT_FALSE(frame->Query(32840).enabled);
    View()->OnViewCommand(32840);  // what the ribbon would run if it were enabled
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_NE(texts[0].find(L"2"), std::wstring::npos);
}

TEST_F(ViewTextureFrameTest, ReplayTextureStepsReachTheView) {
    IReplayHost& host = AppReplayHost();
    ASSERT_TRUE(host.HasActiveView());
    TextureMappingParams p = textest::Params(tmp / "ramp.png", 127.0f);
    p.enabled = true;
    p.mappingSource = 3;  // a box has no cylinder: wrapped, then mapped by its surfaces
    EXPECT_TRUE(host.ApplyNodeTexture(id, p));
    EXPECT_EQ(doc->Scene()->FindNode(id)->texture.mappingSource, 3);
    EXPECT_EQ(View()->Controller()->nodeObjects.at(id)->DisplayMode(), 3);
    EXPECT_TRUE(host.ApplyNodeTexture(id, TextureMappingParams{}));
    EXPECT_FALSE(doc->Scene()->FindNode(id)->texture.enabled);
    EXPECT_EQ(View()->Controller()->nodeObjects.at(id)->DisplayMode(), 1);
}

TEST_F(ViewTextureFrameTest, AnalysisCommandsOpenTheDeepEngravingDialog) {
    TextureMappingParams p = textest::Params(tmp / "ramp.png", 127.0f);
    p.enabled = true;
    ASSERT_TRUE(View()->ApplyNodeTexture(id, p));
    std::vector<std::wstring> texts;
    plat::SetPromptAnswerer([&](const plat::PromptRequest& r) {
        texts.push_back(r.text);
        return plat::IDOK;
    });
    struct Case {
        uint32_t command;
        bool forced;
    };
    for (const Case c : {Case{32841, false}, Case{32852, true}}) {
        EXPECT_TRUE(frame->Query(c.command).enabled) << c.command;
        bool shown = false;
        testsupport::WhenModal<settings::ui::CEngravingAnalysisDlg> when(
            [&](settings::ui::CEngravingAnalysisDlg& dlg) {
                shown = true;
                EXPECT_EQ(dlg.Model().modeForced, c.forced);
                if (c.forced) {
                    EXPECT_EQ(dlg.Model().forcedMode, 1);
                    Pump(300);
                    fs::create_directories("screenshots");
                    EXPECT_TRUE(SaveScreen(fs::path("screenshots") / "analysis_dialog_32852.png"));
                }
                dlg.EndModal(wxID_CANCEL);
            });
        EXPECT_TRUE(frame->Execute(c.command));
        EXPECT_TRUE(shown) << c.command;
    }
    EXPECT_TRUE(texts.empty());
}

}  // namespace
