// The main frame with its real panes and 3D view, as the program runs it,
// photographed from the screen (wxScreenDC, so the floating label is in the
// picture): a modified document's tab with its mark, the origin axes and the
// coordinate label beside the pointer while the view keeps the focus; and a
// restored autosave copy drawn at once, without a resize.
#include <BRepPrimAPI_MakeBox.hxx>

#include <gtest/gtest.h>
#include <wx/aui/auibook.h>
#include <wx/image.h>
#include <wx/uiaction.h>

#include "app/ChildFrame.h"
#include "app/MainFrame.h"
#include "app/Panes.h"
#include "PrivateDisplay.h"
#include "document/OrvoVuvezaDoc.h"
#include "platform/Paths.h"
#include "platform/Profile.h"
#include "platform/Prompt.h"
#include "platform/Text.h"
#include "support/TestSupport.h"
#include "support/wx/GrabScreen.h"
#include "support/wx/MainFrameFixture.h"
#include "support/wx/WxTestApp.h"
#include "view/CoordLabel.h"
#include "view/DocView3D.h"
#include "view/OrvoVuvezaView.h"
#include "view/ViewPresets.h"

namespace fs = std::filesystem;

namespace {

void Pump(int ms) {
    testsupport::PumpUntil([] { return false; }, std::chrono::milliseconds(ms));
}

fs::path ScreenshotDir() {
    const char* dir = std::getenv("ORVO_SCREENSHOT_DIR");
    fs::path p = dir && *dir ? dir : "screenshots";
    fs::create_directories(p);
    return p;
}

TEST(ViewScreen, ModifiedTabAxesAndLabelInTheProgramsFrame) {
    // The pointer is moved: on a display of its own, apart from parallel tests.
    if (!apptest::UsePrivateDisplay()) GTEST_SKIP() << "no display of its own";
    if (!testsupport::StartWx()) ORVO_SKIP_UNLESS_REQUIRED("no display");
    testsupport::IsolatedHome home;
    testsupport::UseHomeProfile();
    CMainFrame* frame =
        testsupport::MakeFrame(testsupport::TestFrameOptions(home.root()), std::nullopt);
    // The first document comes before the frame is shown, as at start-up.
    COrvoVuvezaDoc* doc = frame->Docs().NewDocument();
    ASSERT_NE(doc, nullptr);
    frame->Show();
    doc->SetTitle(L"part");
    doc->PushUndo();
    doc->AddShapeNode(BRepPrimAPI_MakeBox(200, 80, 40).Shape(), 0, L"box");
    CChildFrame* child = frame->ChildOf(*doc);
    ASSERT_NE(child, nullptr);
    auto* docView = dynamic_cast<DocView3D*>(child->View());
    ASSERT_NE(docView, nullptr);
    COrvoVuvezaView& view = *docView->View();
    ASSERT_TRUE(testsupport::PumpUntil([&] { return view.IsReady(); }));
    Pump(200);

    // The tab: the document is modified.
    wxAuiNotebook* tabs = frame->DocumentTabs();
    EXPECT_EQ(tabs->GetPageText(tabs->GetPageIndex(child)), "part *");

    // Axes through the ribbon's route, then the isometric preset.
    EXPECT_TRUE(frame->Query(kCmdOriginAxes).enabled);
    ASSERT_TRUE(frame->Execute(kCmdOriginAxes));
    EXPECT_EQ(frame->Query(kCmdOriginAxes).checked, std::optional<bool>(true));
    ASSERT_TRUE(frame->Execute(kCmdViewIso));
    EXPECT_EQ(view.Controller()->axesShown, true);

    // The pointer over the view, which has the focus.
    view.SetFocus();
    Pump(100);
    wxWindow* const focus = wxWindow::FindFocus();
    const wxSize size = view.GetClientSize();
    const wxPoint client(size.x / 3, size.y / 3);
    const wxPoint at = view.ClientToScreen(client);
    wxUIActionSimulator sim;
    sim.MouseMove(at - wxPoint(4, 4));
    Pump(60);
    sim.MouseMove(at);
    CoordLabel* label = view.Label();
    ASSERT_NE(label, nullptr);
    ASSERT_TRUE(testsupport::PumpUntil([&] { return label->IsShown(); }));
    Pump(300);
    if (focus == &view) {
        EXPECT_EQ(wxWindow::FindFocus(), &view) << "the label took the focus";
    }
    const std::string text = plat::WideToUtf8(label->Text());
    EXPECT_EQ(text.rfind("X:", 0), 0u) << text;
    // Two decimals in each of the three numbers.
    for (size_t dot = text.find('.'); dot != std::string::npos; dot = text.find('.', dot + 1))
        EXPECT_TRUE(dot + 3 == text.size() || text[dot + 3] == ' ') << text;

    const wxImage screen = testsupport::GrabScreen();
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
    EXPECT_TRUE(screen.SaveFile((ScreenshotDir() / "program_tab_axes_label.png").string(),
                                wxBITMAP_TYPE_PNG));
    const wxRect r = label->GetScreenRect();
    EXPECT_EQ(r.GetPosition(), at + wxPoint(14, 18));
    int white = 0;
    for (int y = r.y; y < r.GetBottom(); ++y)
        for (int x = r.x; x < r.GetRight(); ++x)
            if (screen.GetRed(x, y) > 240 && screen.GetGreen(x, y) > 240 &&
                screen.GetBlue(x, y) > 240)
                ++white;
    EXPECT_GT(white, 20) << "white lettering";

    testsupport::DestroyFrame(frame);
}

// The copy an unclean exit left, restored at the next start: the restored
// document opens into a new tab of the frame already on screen, and its view
// shows the part (grey background, lit box) with no resize to wake it.
TEST(ViewScreen, RestoredAutosaveCopyIsDrawnWithoutAResize) {
    // The view's pixels are read from the screen: no other test's window on top.
    if (!apptest::UsePrivateDisplay()) GTEST_SKIP() << "no display of its own";
    if (!testsupport::StartWx()) ORVO_SKIP_UNLESS_REQUIRED("no display");
    testsupport::IsolatedHome home;
    testsupport::UseHomeProfile();
    const fs::path project = home.root() / "work.slc";
    int answer = plat::IDOK;
    plat::SetPromptAnswerer([&](const plat::PromptRequest&) { return answer; });
    plat::SetFileDialogAnswerer(
        [&](const plat::FileDialogRequest&) { return plat::FromPath(project); });

    // The session that leaves its copy: saved, a part added, autosaved.
    CMainFrame* frame =
        testsupport::MakeFrame(testsupport::TestFrameOptions(home.root()), std::nullopt);
    COrvoVuvezaDoc* doc = frame->Docs().NewDocument();
    ASSERT_NE(doc, nullptr);
    ASSERT_TRUE(frame->Docs().SaveAs(*doc));
    doc->PushUndo();
    doc->AddShapeNode(BRepPrimAPI_MakeBox(200, 80, 40).Shape(), 0, L"box");
    ASSERT_EQ(frame->AutosaveNow(), 1);
    const fs::path copy = plat::ToPath(frame->Autosave().CopyPathOf(*doc));
    const fs::path index = plat::LocalDataDir() / "OrvoVuveza" / "autosave.ini";
    const std::string copyBytes = testsupport::ReadBytes(copy);
    const std::string indexBytes = testsupport::ReadBytes(index);
    answer = plat::IDNO;
    frame->Destroy();
    Pump(50);
    // A kill would have left them.
    testsupport::WriteBytes(copy, copyBytes);
    testsupport::WriteBytes(index, indexBytes);

    // The next start, in the program's order: the new document, the frame
    // shown, then the offer, answered Yes.
    frame = testsupport::MakeFrame(testsupport::TestFrameOptions(home.root()));
    ASSERT_NE(frame->Docs().NewDocument(), nullptr);
    frame->Show();
    frame->Update();
    answer = plat::IDYES;
    frame->CallAfter([frame] { frame->OfferAutosaveRecovery(); });
    COrvoVuvezaView* view = nullptr;
    ASSERT_TRUE(testsupport::PumpUntil(
        [&] {
            COrvoVuvezaDoc* active = frame->ActiveDocument();
            if (!active || active->GetPathName() != plat::FromPath(project)) return false;
            auto* docView = dynamic_cast<DocView3D*>(frame->ChildOf(*active)->View());
            view = docView ? docView->View() : nullptr;
            return view && view->IsReady();
        },
        std::chrono::milliseconds(20000)));
    const wxSize viewSize = view->GetClientSize();

    // What the screen shows of the view, once its paints have come (the
    // background is the view's grey, which a view that never drew lacks).
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
    wxImage screen;
    int grey = 0, lit = 0, samples = 0;
    const auto count = [&] {
        screen = testsupport::GrabScreen();
        const wxRect r = view->GetScreenRect();
        grey = lit = samples = 0;
        for (int y = r.y + 2; y < r.GetBottom() - 2; y += 4)
            for (int x = r.x + 2; x < r.GetRight() - 2; x += 4) {
                const int red = screen.GetRed(x, y), green = screen.GetGreen(x, y),
                          blue = screen.GetBlue(x, y);
                ++samples;
                grey += std::abs(red - 127) < 8 && std::abs(green - 127) < 8 &&
                        std::abs(blue - 127) < 8;
                lit += red > 170 && green > 170 && blue > 170;
            }
        return grey > samples / 4 && lit > samples / 20;
    };
    const bool drawn = testsupport::PumpUntil(count);
    EXPECT_TRUE(screen.SaveFile((ScreenshotDir() / "restored_autosave_view.png").string(),
                                wxBITMAP_TYPE_PNG));
    EXPECT_TRUE(drawn) << "grey " << grey << ", lit " << lit << " of " << samples;
    EXPECT_EQ(view->GetClientSize(), viewSize) << "the view was resized";

    COrvoVuvezaDoc* restored = frame->ActiveDocument();
    ASSERT_NE(restored, nullptr);
    EXPECT_EQ(restored->Scene()->nodes.size(), 1u);
    answer = plat::IDNO;
    testsupport::DestroyFrame(frame);
    plat::SetPromptAnswerer(nullptr);
    plat::SetFileDialogAnswerer(nullptr);
}

}  // namespace
