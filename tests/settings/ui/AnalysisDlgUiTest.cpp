// The deep-engraving dialog as a real window (under Xvfb with
// GDK_BACKEND=x11), opened from a host window of the test: texture mode with
// a depth grid, the switch to 3D forming, both advanced dialogs, and a real
// 3D-forming generation of step/screw.step with the pushed progress dialog,
// once to the end and once cancelled with a real click.
#include "settings/ui/EngravingAnalysisDlg.h"

#include <gtest/gtest.h>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/frame.h>
#include <wx/panel.h>
#include <wx/radiobut.h>
#include <wx/spinctrl.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include "document/SceneModel.h"
#include "platform/Paths.h"
#include "settings/PartZRange.h"
#include "settings/ui/EngravingProgressDlg.h"
#include "support/wx/WhenModal.h"
#include "support/wx/WxClick.h"
#include "support/wx/HostFrameFixture.h"
#include "support/wx/WxTestApp.h"
#include "tests/settings/SettingsTestSupport.h"

namespace {

using namespace settings;
using settings::ui::CEngBandAdvDlg;
using settings::ui::CEngHatchAdvDlg;
using settings::ui::CEngravingAnalysisDlg;
using settingstest::Res;

void Screenshot(const char* name) {
    if (const char* dir = std::getenv("ORVO_SCREENSHOT_DIR")) {
        testsupport::PumpUntil([] { return false; }, std::chrono::milliseconds(300));
        testsupport::RunCommand(std::string("import -window root ") + dir + "/" + name);
    }
}

// The screenshot from inside a driver call: the server already shows the
// windows, only the capture is taken.
void ScreenshotNow(const char* name) {
    if (const char* dir = std::getenv("ORVO_SCREENSHOT_DIR"))
        testsupport::RunCommand(std::string("import -window root ") + dir + "/" + name);
}

// Records what the run dialog would be opened with.
struct RecordingHost : IAnalysisRunnerHost {
    std::vector<LayerPreviewRequest> previews;
    COrvoVuvezaDoc* active = nullptr;
    void OpenLayerPreview(const LayerPreviewRequest& r) override { previews.push_back(r); }
    COrvoVuvezaDoc* ActiveDocument() override { return active; }
};

// The process's 3D-forming driver with a hook on every progress report.
struct HookedDriver : IAnalysisDriver {
    IAnalysisDriver& real = DefaultAnalysisDriver();
    std::function<void(int call, int layer)> onReport;
    int calls = 0;
    EngraveProgressFn Wrap(const EngraveProgressFn& progress) {
        return [this, progress](int l, int lc, int p, int pc, int pct, int r, int rc) {
            if (progress) progress(l, lc, p, pc, pct, r, rc);
            ++calls;
            if (onReport) onReport(calls, l);
        };
    }
    int32_t RunGeom(SceneNode* n, const EngravingParams& p, DxfTextBuffer* d,
                    const EngraveProgressFn& f, std::atomic<bool>* c) override {
        return real.RunGeom(n, p, d, Wrap(f), c);
    }
    int32_t RunGeomBasePlate(SceneNode* n, const EngravingParams& p, DxfTextBuffer* d,
                             const EngraveProgressFn& f, std::atomic<bool>* c,
                             int32_t* plate) override {
        return real.RunGeomBasePlate(n, p, d, Wrap(f), c, plate);
    }
    int32_t RunTex(SceneNode* n, const EngravingParams& p, DxfTextBuffer* d,
                   std::vector<uint8_t>& m, std::vector<float>& cb, const EngraveProgressFn& f,
                   std::wstring& w, std::atomic<bool>* c) override {
        return real.RunTex(n, p, d, m, cb, Wrap(f), w, c);
    }
    bool MemPrecheck(SceneNode* n, const EngravingParams& p) override {
        return real.MemPrecheck(n, p);
    }
};

template <typename T>
T* Find(wxWindow* w, int id) {
    auto* c = dynamic_cast<T*>(w->FindWindow(id));
    EXPECT_NE(c, nullptr) << id;
    return c;
}

void ClickRadio(wxWindow* dlg, int id) {
    auto* r = Find<wxRadioButton>(dlg, id);
    r->SetValue(true);
    wxCommandEvent e(wxEVT_RADIOBUTTON, id);
    e.SetEventObject(r);
    e.SetInt(1);
    r->GetEventHandler()->ProcessEvent(e);
}

class AnalysisDlgUi : public ::testing::Test {
protected:
    settingstest::IsolatedProfile profile;
    std::unique_ptr<COrvoVuvezaDoc> doc;
    wxFrame* frame = nullptr;
    RecordingHost host;

    void SetUp() override {
        if (!testsupport::StartWx()) ORVO_SKIP_UNLESS_REQUIRED("no X display (run under xvfb-run)");
        frame = testsupport::ShowHostFrame("host", wxSize(200, 150));
    }
    void TearDown() override {
        plat::SetPromptAnswerer(nullptr);
        plat::SetFileDialogAnswerer(nullptr);
        testsupport::DestroyHostFrame(frame);
    }
};

TEST_F(AnalysisDlgUi, TextureModeThenFormingAndTheAdvancedDialogs) {
    int32_t id = -1;
    doc = settingstest::DocWithPart(id);
    SceneNode& node = *doc->Scene()->FindNode(id);
    node.zTop = node.zBottom = 0;
    // A 64 x 40 grid over 120 x 75 mm: a grey ramp with an empty corner.
    DepthGrid& g = node.depthGrid;
    ASSERT_TRUE(g.Resize(64, 40));
    g.sizeX = 120;
    g.sizeY = 75;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 64; ++x) {
            g.grey[size_t(y) * 64 + x] = static_cast<uint8_t>(x * 4);
            g.heights[size_t(y) * 64 + x] = (x < 8 && y < 8) ? EmptyHeight : 1.0f;
        }

    auto* dlg =
        new CEngravingAnalysisDlg(frame, &node, doc->Scene(), host, DefaultAnalysisDriver());
    dlg->Move(10, 10);
    ASSERT_TRUE(testsupport::ShowDrawn(dlg));
    EXPECT_EQ(Find<wxStaticText>(dlg, 1200)->GetLabel(), "Box");
    EXPECT_EQ(Find<wxStaticText>(dlg, 1206)->GetLabel().ToStdWstring(),
              plat::FormatWin(LoadResString(45065), 0.8, 16, 0.05));
    EXPECT_EQ(Find<wxStaticText>(dlg, 1429)->GetLabel().ToStdWstring(),
              plat::FormatWin(LoadResString(45031), 2, 1, 2, L"", L""));
    EXPECT_TRUE(Find<wxWindow>(dlg, 1203)->IsShown());
    EXPECT_FALSE(Find<wxWindow>(dlg, 1462)->IsShown());
    EXPECT_FALSE(Find<wxWindow>(dlg, 1443)->IsEnabled());  // dots off
    Screenshot("analysis_texture.png");

    // Typing a scan size redoes the summary.
    Find<wxTextCtrl>(dlg, 1421)->SetValue("50");
    EXPECT_EQ(Find<wxStaticText>(dlg, 1429)->GetLabel().ToStdWstring(),
              plat::FormatWin(LoadResString(45031), 3, 1, 3, L"", L""));
    // Dots on with automatic spacing: sqrt(2 * 120 * 75 / 10000).
    auto* dots = Find<wxCheckBox>(dlg, 1440);
    dots->SetValue(true);
    wxCommandEvent check(wxEVT_CHECKBOX, 1440);
    check.SetEventObject(dots);
    dots->GetEventHandler()->ProcessEvent(check);
    EXPECT_TRUE(Find<wxWindow>(dlg, 1441)->IsEnabled());
    EXPECT_FALSE(Find<wxWindow>(dlg, 1443)->IsEnabled());
    EXPECT_EQ(Find<wxTextCtrl>(dlg, 1443)->GetValue(), "1.342");

    // 3D forming with both Z values 0: the range comes from the box.
    ClickRadio(dlg, 1461);
    EXPECT_EQ(dlg->Model().analysisMode, 1);
    EXPECT_FALSE(Find<wxWindow>(dlg, 1203)->IsShown());
    EXPECT_FALSE(Find<wxWindow>(dlg, 1201)->IsShown());
    EXPECT_TRUE(Find<wxWindow>(dlg, 1462)->IsShown());
    EXPECT_FALSE(Find<wxWindow>(dlg, 1204)->IsEnabled());
    EXPECT_EQ(Find<wxTextCtrl>(dlg, 1462)->GetValue(), "2");
    EXPECT_EQ(Find<wxStaticText>(dlg, 1464)->GetLabel().ToStdWstring(),
              plat::FormatWin(LoadResString(45035), 2.0, 40));
    Find<wxTextCtrl>(dlg, 1462)->SetValue("10");
    Find<wxTextCtrl>(dlg, 1205)->SetValue("0.3");
    EXPECT_EQ(Find<wxStaticText>(dlg, 1464)->GetLabel().ToStdWstring(),
              plat::FormatWin(LoadResString(45035), 10.0, 34));
    Screenshot("analysis_forming.png");
    // A 500 km range: its whole count, not one clamped to 32 bits.
    Find<wxTextCtrl>(dlg, 1462)->SetValue("500000000");
    Find<wxTextCtrl>(dlg, 1205)->SetValue("0.05");
    wxString count500 = Find<wxStaticText>(dlg, 1464)->GetLabel();
    count500.Replace("\n", "");  // in as many lines as the column needs
    EXPECT_EQ(count500.ToStdWstring(),
              plat::FormatWin(LoadResString(46920), 500000000.0, L"10000000000"));
    Screenshot("analysis_forming_500km.png");
    Find<wxTextCtrl>(dlg, 1462)->SetValue("10");
    Find<wxTextCtrl>(dlg, 1205)->SetValue("0.3");

    // Hatch advanced: OK copies the values back.
    bool hatchSeen = false;
    testsupport::WhenModal<CEngHatchAdvDlg> hatch([&](CEngHatchAdvDlg& d) {
        hatchSeen = true;
        EXPECT_EQ(Find<wxTextCtrl>(&d, 1221)->GetValue(), "1.8");  // the recipe's
        Find<wxTextCtrl>(&d, 1221)->SetValue("12.5");
        Screenshot("analysis_hatch_adv.png");
        testsupport::ClickButton(&d, wxID_OK);
    });
    dlg->Model().dirty = false;
    dlg->OnHatchAdvanced();
    EXPECT_TRUE(hatchSeen);
    EXPECT_EQ(dlg->Model().hatchIncAng, 12.5);
    EXPECT_TRUE(dlg->Model().dirty);

    // Band advanced: the spin ranges, the enabling of the two partition modes.
    bool bandSeen = false;
    testsupport::WhenModal<CEngBandAdvDlg> band([&](CEngBandAdvDlg& d) {
        bandSeen = true;
        auto* n = Find<wxSpinCtrl>(&d, 1454);
        auto* lloyd = Find<wxSpinCtrl>(&d, 1452);
        EXPECT_EQ(n->GetMin(), 0);
        EXPECT_EQ(n->GetMax(), 64);
        EXPECT_EQ(lloyd->GetMin(), 5);
        EXPECT_EQ(lloyd->GetMax(), 100);
        EXPECT_FALSE(n->IsEnabled());
        EXPECT_TRUE(Find<wxWindow>(&d, 1423)->IsEnabled());
        ClickRadio(&d, 1451);
        EXPECT_TRUE(n->IsEnabled());
        EXPECT_TRUE(Find<wxWindow>(&d, 1456)->IsEnabled());
        EXPECT_FALSE(Find<wxWindow>(&d, 1423)->IsEnabled());
        EXPECT_FALSE(Find<wxWindow>(&d, 1427)->IsEnabled());
        EXPECT_TRUE(Find<wxWindow>(&d, 1425)->IsEnabled());
        n->SetValue(12);
        Screenshot("analysis_band_adv.png");
        testsupport::ClickButton(&d, wxID_OK);
    });
    dlg->OnBandAdvanced();
    EXPECT_TRUE(bandSeen);
    EXPECT_EQ(dlg->Model().partMode, 1);
    EXPECT_EQ(dlg->Model().voronoiN, 12);
    EXPECT_EQ(Find<wxStaticText>(dlg, 1429)->GetLabel().ToStdWstring(),
              plat::FormatWin(LoadResString(45026), 12, L""));

    // A field that is not a number stops Generate with the field's name.
    Find<wxTextCtrl>(dlg, 1219)->ChangeValue("abc");
    std::vector<std::wstring> boxes;
    plat::SetPromptAnswerer([&](const plat::PromptRequest& r) {
        boxes.push_back(r.text);
        return plat::IDOK;
    });
    dlg->OnGenerate();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], plat::FormatWin(LoadResString(43336), L"填充間距"));
    EXPECT_EQ(Find<wxTextCtrl>(dlg, 1219)->GetValue(), "0.02");  // put back

    // Closing saves the settings.
    dlg->OnCancel();
    EXPECT_EQ(profile.Get(L"EngravingSettings", L"HatchIncAng"), L"12.5");
    EXPECT_EQ(profile.Get(L"EngravingSettings", L"VoronoiN"), L"12");
    dlg->Destroy();
}

TEST_F(AnalysisDlgUi, FormingGeneratesTheScrewWithPushedProgressAndCancels) {
    const auto path = testsupport::OcctDataPath("step/screw.step");
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "occt-misc not installed";
    doc = std::make_unique<COrvoVuvezaDoc>();
    doc->OnNewDocument();
    ASSERT_TRUE(doc->ImportModel(path.wstring()));
    SceneNode& n = doc->Scene()->nodes.back();
    PartZRangeCache cache;
    double top = 0, bottom = 0;
    ASSERT_TRUE(cache.Measure(n, top, bottom));
    host.active = doc.get();
    plat::SetPromptAnswerer([](const plat::PromptRequest& q) {
        return (q.flags & plat::MB_TYPEMASK) == plat::MB_OK ? plat::IDOK : plat::IDNO;
    });
    const std::filesystem::path out = profile.Root() / "screw out";
    std::filesystem::create_directories(out);

    HookedDriver driver;
    auto* dlg = new CEngravingAnalysisDlg(frame, &n, doc->Scene(), host, driver, true, 1);
    dlg->Move(10, 10);
    ASSERT_TRUE(testsupport::ShowDrawn(dlg));
    EXPECT_EQ(dlg->Model().analysisMode, 1);
    // The folder through the browser, answered by the test.
    plat::SetFileDialogAnswerer(
        [&](const plat::FileDialogRequest& r) -> std::optional<std::wstring> {
            EXPECT_TRUE(r.folder);
            EXPECT_EQ(r.title, Res(45036));
            return out.wstring();
        });
    testsupport::ClickButton(dlg, 1210);
    EXPECT_EQ(Find<wxTextCtrl>(dlg, 1209)->GetValue().ToStdWstring(), out.wstring());
    Find<wxTextCtrl>(dlg, 1462)->SetValue(wxString::FromCDouble(top));
    Find<wxTextCtrl>(dlg, 1463)->SetValue(wxString::FromCDouble(top - 1.0));
    Find<wxTextCtrl>(dlg, 1205)->SetValue("0.1");
    Find<wxTextCtrl>(dlg, 1219)->SetValue("0.5");
    auto* dots = Find<wxCheckBox>(dlg, 1440);
    dots->SetValue(true);
    Find<wxTextCtrl>(dlg, 1441)->SetValue("2");
    Find<wxTextCtrl>(dlg, 1442)->SetValue("50");

    bool sawProgress = false;
    driver.onReport = [&](int call, int layer) {
        if (sawProgress || layer < 2) return;
        sawProgress = true;
        ASSERT_NE(dlg->Progress(), nullptr);
        EXPECT_TRUE(dlg->Progress()->IsShown());
        EXPECT_FALSE(Find<wxWindow>(dlg, 1212)->IsEnabled());
        ScreenshotNow("analysis_progress_pushed.png");
        (void)call;
    };
    dlg->OnGenerate();
    EXPECT_TRUE(sawProgress);
    EXPECT_EQ(dlg->Progress(), nullptr);  // destroyed after the driver
    EXPECT_TRUE(Find<wxWindow>(dlg, 1212)->IsEnabled());
    EXPECT_TRUE(std::filesystem::exists(out / "engraving_meta.json"));
    ASSERT_EQ(host.previews.size(), 1u);
    EXPECT_EQ(host.previews[0].layerCount, 10 + 2);  // result + dot layers
    EXPECT_EQ(plat::ToPath(host.previews[0].folder), out / "");
    EXPECT_NE(Find<wxStaticText>(dlg, 1213)->GetLabel().ToStdWstring().find(L"（10 層"),
              std::wstring::npos)
        << Find<wxStaticText>(dlg, 1213)->GetLabel();

    // Again after an edit, cancelled by a real click on the progress dialog.
    Find<wxTextCtrl>(dlg, 1205)->SetValue("0.01");
    bool clicked = false;
    driver.calls = 0;
    driver.onReport = [&](int call, int layer) {
        if (clicked || layer < 3) return;
        clicked = true;
        // Clicked where the server shows the button.
        ASSERT_TRUE(testsupport::ShowDrawn(dlg->Progress()));
        wxUIActionSimulator sim;
        const wxRect r = dlg->Progress()->CancelButton()->GetScreenRect();
        sim.MouseMove(r.GetLeft() + r.GetWidth() / 2, r.GetTop() + r.GetHeight() / 2);
        sim.MouseClick();
        // The generation waits here until the click has reached the button:
        // a busy X server may pass it on after the last layer.
        EXPECT_TRUE(testsupport::PumpUntil([&] { return dlg->Progress()->CancelRequested(); }));
        (void)call;
    };
    testsupport::LogLineCapture log;
    dlg->OnGenerate();
    EXPECT_TRUE(clicked);
    EXPECT_FALSE(std::filesystem::exists(out / "engraving_meta.json"));
    // The log's lines reach the window through the message queue.
    const std::vector<std::string> cancelled{"[OP |", "act=Generate", "ok=0",
                                             plat::WideToUtf8(Res(41053))};
    EXPECT_TRUE(testsupport::PumpUntil([&] {
        return log.Count({cancelled[0], cancelled[1], cancelled[2], cancelled[3]}) == 1;
    }));
    EXPECT_EQ(host.previews.size(), 1u);
    EXPECT_TRUE(Find<wxWindow>(dlg, 1212)->IsEnabled());
    Screenshot("analysis_after_cancel.png");
    dlg->Destroy();
}

// The 3D-forming layer count shows whole whatever the range: every line of
// it within the control, the control as tall as its lines, inside the
// dialog and above the control under it. A 500 km part at the finest layer
// height the dialog takes gives the longest count a part can; a range typed
// past any part, more lines.
TEST_F(AnalysisDlgUi, TheLayerCountShowsWholeAtAnyRange) {
    int32_t id = -1;
    doc = settingstest::DocWithPart(id);
    SceneNode& node = *doc->Scene()->FindNode(id);
    auto* dlg = new CEngravingAnalysisDlg(frame, &node, doc->Scene(), host, DefaultAnalysisDriver(),
                                          true, 1);
    dlg->Move(10, 10);
    ASSERT_TRUE(testsupport::ShowDrawn(dlg));
    const struct {
        const char* zTop;
        const char* layerH;
    } cases[] = {
        {"10", "0.3"},               // one line
        {"500000000", "0.05"},       // 500 km: 10,000,000,000 layers
        {"500000000", "0.0000011"},  // 500 km at the finest height: 15 digits
        {"1e300", "0.05"},           // typed: hundreds of digits
        {"10", "0.3"},               // and back
    };
    auto* count = Find<wxStaticText>(dlg, 1464);
    auto* below = Find<wxWindow>(dlg, 1207);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.zTop) + " / " + c.layerH);
        Find<wxTextCtrl>(dlg, 1462)->SetValue(c.zTop);
        Find<wxTextCtrl>(dlg, 1205)->SetValue(c.layerH);
        const wxString label = count->GetLabel();
        wxString whole = label;
        whole.Replace("\n", "");
        EXPECT_EQ(whole.ToStdWstring(), dlg->Model().LayerCountText());
        const wxArrayString lines = wxSplit(label, '\n', '\0');
        for (const wxString& line : lines)
            EXPECT_LE(count->GetTextExtent(line).x, count->GetClientSize().x)
                << line.ToStdString(wxConvUTF8);
        // Every line within its height (the label's own best size is no
        // judge: it may keep an earlier text's).
        const int lineHeight = count->GetTextExtent(L"Z 範圍").y;
        EXPECT_GE(count->GetSize().y, static_cast<int>(lines.size()) * lineHeight)
            << lines.size() << " lines of " << lineHeight;
        EXPECT_TRUE(wxRect(dlg->GetClientSize()).Contains(count->GetRect()));
        EXPECT_LE(count->GetRect().GetBottom(), below->GetRect().GetTop());
        if (std::string(c.layerH) == "0.0000011") Screenshot("analysis_forming_longest_count.png");
    }
    dlg->Destroy();
}

// The Z fields show their whole number: each field at least as wide as
// its text needs, inside the dialog and left of its unit. A 100 km cube
// opens with nine digits; typed ranges go longer and back.
TEST_F(AnalysisDlgUi, TheZFieldsShowTheirWholeNumber) {
    doc = std::make_unique<COrvoVuvezaDoc>();
    doc->OnNewDocument();
    const int32_t id = doc->Scene()->AddPartNode(settingstest::Box(0, 0, 0, 1e8, 1e8, 1e8),
                                                 L"box_100km", SceneColour{});
    SceneNode& node = *doc->Scene()->FindNode(id);
    auto* dlg = new CEngravingAnalysisDlg(frame, &node, doc->Scene(), host, DefaultAnalysisDriver(),
                                          true, 1);
    dlg->Move(10, 10);
    ASSERT_TRUE(testsupport::ShowDrawn(dlg));
    auto* top = Find<wxTextCtrl>(dlg, 1462);
    auto* bottom = Find<wxTextCtrl>(dlg, 1463);
    EXPECT_EQ(top->GetValue(), "100000000");  // from the part's box
    const struct {
        const char* top;
        const char* bottom;
    } cases[] = {
        {nullptr, nullptr},          // as opened
        {"-500000000.125", "0"},     // typed longer, with a sign and decimals
        {"1", "-1234567890123456"},  // the bottom the longer one
        {"10", "0"},                 // and back
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.top ? c.top : "as opened");
        if (c.top != nullptr) {
            top->SetValue(c.top);
            bottom->SetValue(c.bottom);
        }
        testsupport::PumpUntil([] { return false; }, std::chrono::milliseconds(50));
        for (wxTextCtrl* f : {top, bottom}) {
            const int text = f->GetTextExtent(f->GetValue()).x;
            EXPECT_GE(f->GetSize().x, f->GetSizeFromTextSize(text).x)
                << f->GetValue().ToStdString(wxConvUTF8);
            EXPECT_TRUE(wxRect(dlg->GetClientSize()).Contains(f->GetRect()));
        }
        // Both as wide, and never narrower than the other fields.
        EXPECT_EQ(top->GetSize().x, bottom->GetSize().x);
        EXPECT_GE(top->GetSize().x, Find<wxTextCtrl>(dlg, 1205)->GetSize().x);
        if (c.top == nullptr) Screenshot("analysis_forming_100km_z.png");
    }
    dlg->Destroy();
}

// The fill direction ticked in the dialog is the one the pane's row shows
// for the same recipe, and the run gets the direction ticked.
TEST_F(AnalysisDlgUi, TheFillDirectionIsTheRecipesAndTheRunGetsWhatIsTicked) {
    const struct {
        bool bidirectional;  // the recipe's
        int ticked;          // the button ticked on opening
        uint32_t words;      // the pane's words for it
        int other;           // the button then clicked
        int32_t runDir;      // the run's direction after that click (1 back and forth)
    } cases[] = {
        {true, 1465, 43066, 1466, 0},   // 往復, then 單向
        {false, 1466, 43067, 1465, 1},  // 單向, then 往復
    };
    std::vector<std::unique_ptr<COrvoVuvezaDoc>> docs;  // outlive the dialogs
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bidirectional ? "back and forth" : "one way");
        int32_t id = -1;
        docs.push_back(settingstest::DocWithPart(id));
        SceneModel& scene = *docs.back()->Scene();
        SceneNode& node = *scene.FindNode(id);
        RecipeRecord& recipe = scene.recipes.At("default");
        recipe.name = L"default";
        recipe.slicing.hatchBidirectional = c.bidirectional;
        node.mfgRecipeId = L"default";
        auto* dlg =
            new CEngravingAnalysisDlg(frame, &node, &scene, host, DefaultAnalysisDriver(), true, 1);
        ASSERT_TRUE(testsupport::ShowDrawn(dlg));
        auto* ticked = Find<wxRadioButton>(dlg, c.ticked);
        EXPECT_TRUE(ticked->GetValue());
        EXPECT_EQ(ticked->GetLabel().ToStdWstring(), std::wstring(LoadResString(c.words)));
        EXPECT_EQ(dlg->Model().CollectParams().hatchDir, c.bidirectional ? 1 : 0);
        ClickRadio(dlg, c.other);
        ASSERT_TRUE(dlg->ReadControls());
        EXPECT_EQ(dlg->Model().CollectParams().hatchDir, c.runDir);
        dlg->Destroy();
    }
}

TEST_F(AnalysisDlgUi, OpenedModallyByTheFrameFunctionAndClosedWithEsc) {
    int32_t id = -1;
    doc = settingstest::DocWithPart(id);
    bool seen = false;
    testsupport::WhenModal<CEngravingAnalysisDlg> close([&](CEngravingAnalysisDlg& d) {
        seen = true;
        EXPECT_EQ(d.Model().analysisMode, 1);  // forced
        EXPECT_EQ(d.Model().node, doc->Scene()->FindNode(id));
        Find<wxTextCtrl>(&d, 1204)->ChangeValue("21");
        wxKeyEvent esc(wxEVT_CHAR_HOOK);
        esc.m_keyCode = WXK_ESCAPE;
        esc.SetEventObject(&d);
        d.GetEventHandler()->ProcessEvent(esc);
    });
    settings::ui::ShowEngravingAnalysisDlg(frame, doc.get(), id, true, 1, host);
    EXPECT_TRUE(seen);
    EXPECT_EQ(profile.Get(L"EngravingSettings", L"Layers"), L"21");
}

}  // namespace
