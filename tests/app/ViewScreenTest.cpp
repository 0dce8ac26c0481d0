// The main frame with its real panes and 3D view, as the program runs it,
// photographed from the screen (wxScreenDC, so the floating label is in the
// picture): a modified document's tab with its mark, the origin axes and the
// coordinate label beside the pointer while the view keeps the focus.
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
#include "platform/Profile.h"
#include "platform/Text.h"
#include "support/TestSupport.h"
#include "support/wx/GrabScreen.h"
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
    plat::Profile::Instance().SetPath(plat::Profile::DefaultPath());
    FrameOptions o;
    o.panes = DefaultPaneFactories();
    o.view = DefaultViewFactory();
    o.seams = DefaultAppSeams();
    o.autosaveIntervalMs = 0;
    o.autosaveFolder = home.root() / "autosave";
    auto* frame = new CMainFrame(std::move(o));
    frame->SetPosition(wxPoint(0, 0));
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
    ASSERT_TRUE(testsupport::PumpUntil([&] { return view.IsReady(); },
                                       std::chrono::milliseconds(10000)));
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
    if (focus == &view) { EXPECT_EQ(wxWindow::FindFocus(), &view) << "the label took the focus"; }
    const std::string text = plat::WideToUtf8(label->Text());
    EXPECT_EQ(text.rfind("X:", 0), 0u) << text;
    // Two decimals in each of the three numbers.
    for (size_t dot = text.find('.'); dot != std::string::npos; dot = text.find('.', dot + 1))
        EXPECT_TRUE(dot + 3 == text.size() || text[dot + 3] == ' ') << text;

    const wxImage screen = testsupport::GrabScreen();
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
    EXPECT_TRUE(
        screen.SaveFile((ScreenshotDir() / "program_tab_axes_label.png").string(), wxBITMAP_TYPE_PNG));
    const wxRect r = label->GetScreenRect();
    EXPECT_EQ(r.GetPosition(), at + wxPoint(14, 18));
    int white = 0;
    for (int y = r.y; y < r.GetBottom(); ++y)
        for (int x = r.x; x < r.GetRight(); ++x)
            if (screen.GetRed(x, y) > 240 && screen.GetGreen(x, y) > 240 && screen.GetBlue(x, y) > 240)
                ++white;
    EXPECT_GT(white, 20) << "white lettering";

    doc->SetModifiedFlag(false);  // no question at the close
    frame->Destroy();
    Pump(50);
}

}  // namespace
