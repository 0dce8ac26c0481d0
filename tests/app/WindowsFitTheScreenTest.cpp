// The program's windows as the running frame opens them, on the test's
// screen (run under Xvfb at 1280 x 800 and at 1600 x 1000): each fits the
// screen's work area. With ORVO_SCREENSHOT_DIR set, each is also kept as a
// screenshot of the whole screen, for a person to look at.
#include <gtest/gtest.h>

#include <wx/aui/auibook.h>
#include <wx/display.h>
#include <wx/frame.h>
#include <wx/image.h>

#include <BRepPrimAPI_MakeBox.hxx>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>

#include "app/AboutDlg.h"
#include "app/AppReplay.h"
#include "app/CleanTempDlg.h"
#include "app/CommandTable.h"
#include "app/MainFrame.h"
#include "app/Panes.h"
#include "document/OrvoVuvezaDoc.h"
#include "document/ui/CreateShapeDlg.h"
#include "platform/Profile.h"
#include "platform/Prompt.h"
#include "replay/ui/ReplayDlg.h"
#include "settings/ui/EngravingAnalysisDlg.h"
#include "settings/ui/EngravingPropPane.h"
#include "settings/ui/RecipeDlgs.h"
#include "settings/ui/TextureMappingDlg.h"
#include "support/TestSupport.h"
#include "support/wx/MainFrameFixture.h"
#include "support/wx/WhenModal.h"
#include "support/wx/WxTestApp.h"

namespace {

void Pump(int ms) {
    testsupport::PumpUntil([] { return false; }, std::chrono::milliseconds(ms));
}

void Screenshot(const std::string& name) {
    if (const char* dir = std::getenv("ORVO_SCREENSHOT_DIR")) {
        Pump(300);
        testsupport::RunCommand(std::string("import -window root ") + dir + "/" + name + ".png");
    }
}

// The window is within the screen's work area, and so are its direct
// children within its client area: a window the screen is too small for is
// cut down to the screen by the window system, its lower controls then lie
// outside it.
void ExpectFitsTheScreen(wxWindow& w, const std::string& name) {
    const wxRect area = wxDisplay(0u).GetClientArea();
    const wxSize size = w.GetSize();
    EXPECT_LE(size.x, area.width) << name << " is wider than the " << area.width << " px screen";
    EXPECT_LE(size.y, area.height) << name << " is taller than the " << area.height << " px screen";
    const wxRect client(w.GetClientSize());
    const auto* frame = dynamic_cast<wxFrame*>(&w);
    for (wxWindow* child : w.GetChildren()) {
        if (!child->IsShown() || child->IsTopLevel()) continue;
        if (frame && child == frame->GetStatusBar()) continue;  // below the client area
        EXPECT_TRUE(client.Contains(child->GetRect()))
            << name << ": " << child->GetClassInfo()->GetClassName() << " \"" << child->GetLabel()
            << "\" at " << child->GetRect().x << "," << child->GetRect().y << " "
            << child->GetRect().width << "x" << child->GetRect().height
            << " is outside the client area " << client.width << "x" << client.height;
    }
    Screenshot(name + "_" + std::to_string(area.width) + "x" + std::to_string(area.height));
}

class WindowsFitTheScreen : public ::testing::Test {
protected:
    testsupport::IsolatedHome home;
    CMainFrame* frame = nullptr;
    COrvoVuvezaDoc* doc = nullptr;

    void SetUp() override {
        if (!testsupport::StartWx()) ORVO_SKIP_UNLESS_REQUIRED("no display");
        testsupport::UseHomeProfile();
        FrameOptions o = testsupport::TestFrameOptions(home.root());
        InstallReplaySeams(o.seams, [](int) {});  // the program's replay dialog
        // At the size the program starts with.
        frame = testsupport::ShowFrame(std::move(o), std::nullopt);
        doc = frame->Docs().NewDocument();
        ASSERT_NE(doc, nullptr);
        doc->PushUndo();
        doc->AddShapeNode(BRepPrimAPI_MakeBox(40, 30, 10).Shape(), 0, L"plate");
        doc->Scene()->nodes.back().selected = true;
        frame->OnSelectionChanged();
        Pump(300);
    }
    void TearDown() override {
        plat::SetPromptAnswerer(nullptr);
        testsupport::DestroyFrame(frame, std::chrono::milliseconds(100));
    }
    // Brings the left pane group's page holding the window named `name` up.
    void ShowLeftPage(const char* name) {
        wxWindow* page = wxWindow::FindWindowByName(name, frame);
        ASSERT_NE(page, nullptr) << name;
        auto* book = dynamic_cast<wxAuiNotebook*>(page->GetParent());
        ASSERT_NE(book, nullptr) << name;
        book->SetSelection(book->GetPageIndex(page));
        Pump(200);
    }
    // Runs `open` and checks the modal dialog of type D it opens.
    template <typename D>
    void ExpectDialogFits(const std::function<void()>& open, const std::string& name) {
        bool shown = false;
        testsupport::WhenModal<D> when([&](D& d) {
            shown = true;
            Pump(200);
            ExpectFitsTheScreen(d, name);
            d.EndModal(wxID_CANCEL);
        });
        open();
        EXPECT_TRUE(shown) << name;
    }
    template <typename D>
    void ExpectDialogFits(uint32_t command, const std::string& name) {
        ExpectDialogFits<D>([&] { frame->Execute(command); }, name);
    }
};

TEST_F(WindowsFitTheScreen, TheFrameAndItsPanes) {
    ExpectFitsTheScreen(*frame, "frame_file_view");
    ShowLeftPage("EngravingPropPane");
    ExpectFitsTheScreen(*frame, "frame_engraving_pane");
    ShowLeftPage("SystemPane");
    ExpectFitsTheScreen(*frame, "frame_system_pane");
}

TEST_F(WindowsFitTheScreen, TheDialogsTheRibbonOpens) {
    plat::SetPromptAnswerer([](const plat::PromptRequest&) { return plat::IDCANCEL; });
    ExpectDialogFits<CAboutDlg>(cmd::AppAbout, "about_box");
    ExpectDialogFits<CReplayDlg>(cmd::ReplayLog, "replay_dialog");
    ExpectDialogFits<CCreateShapeDlg>(32800, "create_shape_dialog");
    ExpectDialogFits<settings::ui::CEngravingAnalysisDlg>(32852, "analysis_dialog");
    ExpectDialogFits<settings::ui::CTextureMappingDlg>(32840, "texture_dialog");
    ExpectDialogFits<CCleanTempDlg>(cmd::CleanTemp, "clean_temp_dialog");
    // The engraving pane's recipe export, from its button.
    ShowLeftPage("EngravingPropPane");
    ExpectDialogFits<settings::ui::CExportRecipeDlg>(
        [&] {
            wxWindow* pane = wxWindow::FindWindowByName("EngravingPropPane", frame);
            wxCommandEvent click(wxEVT_BUTTON, settings::ui::CEngravingPropPane::ID_EXPORT);
            pane->GetEventHandler()->ProcessEvent(click);
        },
        "recipe_export_dialog");
}

// The texture dialog of each kind of part the program imports (a box, a
// mesh of many triangles, a STEP part with a cylinder), with a picture
// chosen through its browser, which brings up the status row: it fits the
// screen with every control, and leaves room above for the title bar a
// window manager puts on it and a margin below, so that its buttons stay
// clear of the screen's edge.
TEST_F(WindowsFitTheScreen, TheTextureDialogOfEveryPartKind) {
    plat::SetPromptAnswerer([](const plat::PromptRequest&) { return plat::IDYES; });
    const std::filesystem::path pic = home.root() / "checker.png";
    {
        if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
        wxImage img(256, 256);
        for (int y = 0; y < 256; ++y)
            for (int x = 0; x < 256; ++x) {
                const bool light = ((x / 32) + (y / 32)) % 2 == 0;
                img.SetRGB(x, y, light ? 230 : 20, light ? 230 : 120, light ? 230 : 220);
            }
        ASSERT_TRUE(img.SaveFile(pic.string(), wxBITMAP_TYPE_PNG));
    }
    plat::SetFileDialogAnswerer([&](const plat::FileDialogRequest&) -> std::optional<std::wstring> {
        return pic.wstring();
    });
    const auto expectFits = [&](const std::string& name) {
        bool shown = false;
        testsupport::WhenModal<settings::ui::CTextureMappingDlg> when(
            [&](settings::ui::CTextureMappingDlg& d) {
                shown = true;
                d.OnBrowse();
                Pump(300);
                EXPECT_TRUE(d.FindWindow(1121)->IsShown()) << name;  // the status row
                ExpectFitsTheScreen(d, name);
                // Room for a title bar of up to 40 px above the client
                // area and as much below, clear of the screen's edge.
                const wxRect area = wxDisplay(0u).GetClientArea();
                EXPECT_LE(d.GetClientSize().y + 80, area.height) << name;
                const wxRect onScreen(d.GetScreenPosition(), d.GetClientSize());
                EXPECT_TRUE(area.Contains(onScreen))
                    << name << " at " << onScreen.y << " height " << onScreen.height;
                d.EndModal(wxID_CANCEL);
            });
        frame->Execute(32840);
        EXPECT_TRUE(shown) << name;
    };
    const auto selectOnly = [&](size_t index) {
        auto& nodes = doc->Scene()->nodes;
        for (size_t i = 0; i < nodes.size(); ++i) nodes[i].selected = i == index;
        frame->OnSelectionChanged();
        Pump(200);
    };
    selectOnly(doc->Scene()->nodes.size() - 1);
    expectFits("texture_dialog_box");
    for (const char* sample : {"stl/head.stl", "step/screw.step"}) {
        SCOPED_TRACE(sample);
        const size_t before = doc->Scene()->nodes.size();
        ASSERT_TRUE(doc->ImportModel(testsupport::OcctDataPath(sample).wstring()));
        ASSERT_GT(doc->Scene()->nodes.size(), before);
        selectOnly(doc->Scene()->nodes.size() - 1);
        const bool head = std::string(sample).find("head") != std::string::npos;
        expectFits(std::string("texture_dialog_") + (head ? "head" : "screw"));
    }
    plat::SetFileDialogAnswerer(nullptr);
}

}  // namespace
