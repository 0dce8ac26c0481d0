// The view group's commands on a shown view: the direction presets (one
// View/SetView record each, the right direction), the origin axes sized from
// the scene, and the coordinate label that follows the pointer without
// taking the focus.
#include <gtest/gtest.h>

#include <BRepPrimAPI_MakeBox.hxx>

#include <wx/image.h>
#include <wx/uiaction.h>

#include "log/ResString.h"
#include "platform/Text.h"
#include "platform/WinFormat.h"
#include "platform/ui/CommandRouter.h"
#include "document/ModelImport.h"
#include "view/DimensionRuler.h"
#include "support/TestSupport.h"
#include "support/wx/GrabScreen.h"
#include "tests/view/ViewTestSupport.h"
#include "view/CoordLabel.h"
#include "view/DocView3D.h"
#include "view/ViewPresets.h"

using namespace viewtest;

namespace {

void Pump(int ms = 60) {
    testsupport::PumpUntil([] { return false; }, std::chrono::milliseconds(ms));
}

gp_Dir Proj(ViewController& c) {
    double x, y, z;
    c.view->Proj(x, y, z);
    return gp_Dir(x, y, z);
}

void KeepScreen(const wxImage& image, const std::string& name) {
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
    EXPECT_TRUE(image.SaveFile((ScreenshotDir() / (name + ".png")).string(), wxBITMAP_TYPE_PNG));
}

class ViewDisplayCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testsupport::StartWx()) GTEST_SKIP() << "no display";
        doc = doctest::NewDoc();
    }
    void AddBox(double dx, double dy, double dz) {
        doc->Scene()->AddPartNode(BRepPrimAPI_MakeBox(gp_Pnt(10, 20, 0), dx, dy, dz).Shape(),
                                  L"box", SceneColour{});
    }
    double AxisLength(ViewController& c, int axis) {
        auto line = Handle(AIS_Shape)::DownCast(c.originAxes[axis]);
        if (line.IsNull()) return -1;
        Bnd_Box box;
        box.SetGap(0);
        box.Add(gp::Origin());
        double x0, y0, z0, x1, y1, z1;
        line->BoundingBox(box);
        box.Get(x0, y0, z0, x1, y1, z1);
        return std::max({x1, y1, z1});
    }
    std::unique_ptr<COrvoVuvezaDoc> doc;
};

TEST_F(ViewDisplayCommandsTest, EachPresetSetsItsDirectionFitsAndWritesOneRecord) {
    AddBox(40, 30, 20);
    ViewWindow w(doc.get());
    ASSERT_TRUE(w.Ready());
    DocView3D route(&w.View());
    ViewController& c = w.Controller();
    struct Row {
        uint32_t command;
        gp_Dir direction;  // towards the eye
        const char* name;
    };
    const Row rows[] = {
        {32825, gp_Dir(0, 0, 1), "Top"},     // first, so the fit below has a known direction
        {32820, gp_Dir(0, 0, 1), "FitAll"},  // only fits: the direction stays
        {32827, gp_Dir(1, -1, 1), "ISO"},    {32821, gp_Dir(0, 1, 0), "Front"},
        {32822, gp_Dir(0, -1, 0), "Back"},   {32823, gp_Dir(-1, 0, 0), "Left"},
        {32824, gp_Dir(1, 0, 0), "Right"},   {32826, gp_Dir(0, 0, -1), "Bottom"},
        {32826, gp_Dir(0, 0, -1), "Bottom"},  // no change of direction, still a record
    };
    for (const Row& r : rows) {
        plat::CommandState state;
        ASSERT_TRUE(route.OnUpdateCommand(r.command, state)) << r.name;
        EXPECT_TRUE(state.enabled);
        c.view->Panning(500, 500);  // off to the side: the preset must fit again
        doctest::OpCapture ops;
        ASSERT_TRUE(route.OnCommand(r.command)) << r.name;
        DrainPosts();
        EXPECT_TRUE(Proj(c).IsEqual(r.direction, 1e-6)) << r.name;
        const auto records = ops.Records();
        ASSERT_EQ(records.size(), 1u) << r.name;
        EXPECT_EQ(records[0].cat, "View");
        EXPECT_EQ(records[0].act, "SetView");
        EXPECT_EQ(records[0].params, std::string("{\"view\":\"") + r.name + "\"}");
        EXPECT_EQ(records[0].msg, plat::WideToUtf8(plat::FormatWin(
                                      LoadResString(41013), plat::Utf8ToWide(r.name).c_str())));
        // Fitted: the part's centre is near the middle of the view.
        const wxPoint centre = w.Project(gp_Pnt(30, 35, 10));
        const wxSize size = w.View().GetClientSize();
        EXPECT_NEAR(centre.x, size.x / 2, size.x / 8) << r.name;
        EXPECT_NEAR(centre.y, size.y / 2, size.y / 8) << r.name;
    }
}

TEST_F(ViewDisplayCommandsTest, NothingBeforeTheViewIsReady) {
    wxFrame* frame = new wxFrame(nullptr, wxID_ANY, "hidden");
    auto* view = new COrvoVuvezaView(frame, doc.get());  // never shown: no viewer
    DocView3D route(view);
    doctest::OpCapture ops;
    for (uint32_t id = 32820; id <= 32828; ++id) {
        plat::CommandState state;
        ASSERT_TRUE(route.OnUpdateCommand(id, state)) << id;
        EXPECT_FALSE(state.enabled) << id;
        EXPECT_TRUE(route.OnCommand(id)) << id;
    }
    DrainPosts();
    EXPECT_TRUE(ops.Records().empty());
    plat::CommandState other;
    EXPECT_FALSE(route.OnUpdateCommand(57607, other));  // printing: not the view's
    frame->Destroy();
    Pump(20);
}

TEST_F(ViewDisplayCommandsTest, AxesAre100ForAnEmptyScene) {
    ViewWindow w(doc.get());
    ASSERT_TRUE(w.Ready());
    DocView3D route(&w.View());
    ASSERT_TRUE(route.OnCommand(kCmdOriginAxes));
    plat::CommandState state;
    route.OnUpdateCommand(kCmdOriginAxes, state);
    EXPECT_EQ(state.checked, std::optional<bool>(true));
    for (int axis = 0; axis < 3; ++axis) EXPECT_NEAR(AxisLength(w.Controller(), axis), 100, 1e-6);
    ASSERT_TRUE(route.OnCommand(kCmdOriginAxes));
    route.OnUpdateCommand(kCmdOriginAxes, state);
    EXPECT_EQ(state.checked, std::optional<bool>(false));
    for (const auto& axis : w.Controller().originAxes) EXPECT_TRUE(axis.IsNull());
}

TEST_F(ViewDisplayCommandsTest, AxesOfA200mmPartAre300AndKeepTheirLength) {
    AddBox(200, 60, 40);
    ViewWindow w(doc.get());
    ASSERT_TRUE(w.Ready());
    DocView3D route(&w.View());
    ASSERT_TRUE(route.OnCommand(kCmdOriginAxes));
    ViewController& c = w.Controller();
    for (int axis = 0; axis < 3; ++axis) EXPECT_NEAR(AxisLength(c, axis), 300, 1e-6);

    route.OnCommand(32827);
    plat::ViewPixels shown = w.Grab();
    KeepScreenshot(shown, "view_origin_axes");
    // Half-way along X the line is drawn red, along Y green, along Z blue.
    const wxPoint onX = w.Project(gp_Pnt(150, 0, 0));
    const wxPoint onY = w.Project(gp_Pnt(0, 150, 0));
    const wxPoint onZ = w.Project(gp_Pnt(0, 0, 150));
    auto near = [&](const wxPoint& p, auto test) {
        for (int dy = -2; dy <= 2; ++dy)
            for (int dx = -2; dx <= 2; ++dx) {
                const int x = p.x + dx, y = p.y + dy;
                if (x >= 0 && y >= 0 && x < shown.width && y < shown.height &&
                    test(PixelAt(shown, x, y)))
                    return true;
            }
        return false;
    };
    EXPECT_TRUE(near(onX, [](Rgb v) { return v.r > 220 && v.g < v.r - 80 && v.b < v.r - 80; }));
    EXPECT_TRUE(near(onY, [](Rgb v) { return v.g > 220 && v.r < v.g - 80 && v.b < v.g - 80; }));
    EXPECT_TRUE(near(onZ, [](Rgb v) { return v.b > 220 && v.r < v.b - 60; }));

    // A later edit does not resize them; off and on again does.
    AddBox(400, 10, 10);
    w.View().SyncScene();
    for (int axis = 0; axis < 3; ++axis) EXPECT_NEAR(AxisLength(c, axis), 300, 1e-6);
    route.OnCommand(kCmdOriginAxes);
    route.OnCommand(kCmdOriginAxes);
    EXPECT_NEAR(AxisLength(c, 0), 600, 1e-6);
}

TEST_F(ViewDisplayCommandsTest, LabelFollowsThePointerWithoutTakingTheFocus) {
    AddBox(40, 30, 20);
    ViewWindow w(doc.get());
    ASSERT_TRUE(w.Ready());
    COrvoVuvezaView& view = w.View();
    CoordLabel* label = view.Label();
    ASSERT_NE(label, nullptr);
    EXPECT_FALSE(label->IsShown());
    view.SetFocus();
    Pump();
    wxWindow* const focus = wxWindow::FindFocus();

    wxUIActionSimulator sim;
    const wxPoint client(200, 150);
    const wxPoint at = view.ClientToScreen(client);
    sim.MouseMove(at - wxPoint(5, 5));
    Pump();
    sim.MouseMove(at);
    ASSERT_TRUE(testsupport::PumpUntil([&] { return label->IsShown(); }));
    Pump(200);

    double px, py, pz;
    w.Controller().view->Convert(client.x, client.y, px, py, pz);
    EXPECT_EQ(label->Text(), CoordLabelText(px, py, pz));
    const wxRect r = label->GetScreenRect();
    EXPECT_EQ(r.GetPosition(), at + wxPoint(14, 18));
    EXPECT_GT(r.width, 120);
    EXPECT_GE(r.height, 20);  // 14 px characters and the margin
    // The view had the focus (unless another window took it): showing the
    // label leaves it there.
    if (focus == &view) {
        EXPECT_EQ(wxWindow::FindFocus(), &view) << "the label took the focus";
    }
    EXPECT_FALSE(label->HasFocus());

    const wxImage screen = testsupport::GrabScreen();
    KeepScreen(screen, "view_coord_label");
    // White lettering inside the label; where the label is shaped, the view's
    // background shows through between the letters.
    int white = 0, background = 0;
    const plat::ViewPixels pixels = w.Grab();
    for (int y = r.y; y < r.y + r.height; ++y)
        for (int x = r.x; x < r.x + r.width; ++x) {
            const Rgb v{screen.GetRed(x, y), screen.GetGreen(x, y), screen.GetBlue(x, y)};
            if (v.r > 240 && v.g > 240 && v.b > 240) ++white;
            const wxPoint under = view.ScreenToClient(wxPoint(x, y));
            if (Near(v, PixelAt(pixels, under.x, under.y))) ++background;
        }
    EXPECT_GT(white, 20);
    if (label->Shaped()) {
        EXPECT_GT(background, r.width * r.height / 4);
    }

    // The pointer jumping onto the lettering: the label gets out of the way.
    int letterX = -1, letterY = -1;
    for (int y = r.y; y < r.y + r.height && letterX < 0; ++y)
        for (int x = r.x; x < r.x + r.width && letterX < 0; ++x)
            if (screen.GetRed(x, y) > 240 && screen.GetGreen(x, y) > 240) letterX = x, letterY = y;
    ASSERT_GE(letterX, 0);
    sim.MouseMove(letterX, letterY);
    EXPECT_TRUE(testsupport::PumpUntil([&] { return !label->IsShown(); }));
    sim.MouseMove(at);
    ASSERT_TRUE(testsupport::PumpUntil([&] { return label->IsShown(); }));

    // Another document window in front: the label goes.
    view.OnActivateView(false);
    EXPECT_FALSE(label->IsShown());
    sim.MouseMove(at + wxPoint(1, 1));
    ASSERT_TRUE(testsupport::PumpUntil([&] { return label->IsShown(); }));

    // A rotation hides it; leaving the view hides it.
    sim.MouseDown();
    for (int i = 1; i <= 4; ++i) {
        sim.MouseMove(at + wxPoint(8 * i, 4 * i));
        Pump(30);
    }
    EXPECT_FALSE(label->IsShown());
    sim.MouseUp();
    Pump();
    sim.MouseMove(at + wxPoint(2, 2));
    ASSERT_TRUE(testsupport::PumpUntil([&] { return label->IsShown(); }));
    sim.MouseMove(view.ClientToScreen(wxPoint(view.GetClientSize().x + 40, 100)));
    EXPECT_TRUE(testsupport::PumpUntil([&] { return !label->IsShown(); }));
}

}  // namespace

namespace {

// head.stl (83 mm tall) selected in a view of the program's size on a
// 1280 x 800 screen, first where it lies and then aligned to the table (its
// bottom at Z = 0, where its rulers start beside the axis triad): the labels
// of each ruler stand apart and none lies over the triad, checked on the
// boxes of the labels shown at their projected places.
TEST_F(ViewDisplayCommandsTest, RulerLabelsNeitherPileUpNorCoverTheTriad) {
    const std::filesystem::path head = kOcctData / "stl/head.stl";
    if (!std::filesystem::exists(head)) ORVO_SKIP_UNLESS_REQUIRED("no OCCT sample models");
    ASSERT_TRUE(ImportModelIntoScene(*doc->Scene(), plat::FromPath(head)));
    SceneNode* part = nullptr;
    for (SceneNode& n : doc->Scene()->nodes)
        if (n.IsPart()) part = &n;
    ASSERT_NE(part, nullptr);
    part->selected = true;
    ViewWindow w(doc.get(), nullptr, {784, 430});
    ASSERT_TRUE(w.Ready());
    ViewController& c = w.Controller();
    const int height = w.Grab().height;
    const LabelBox triad{0, height - 110.0, 110, double(height)};  // the lower left corner

    for (const std::string where : {"imported", "aligned"}) {
        if (where == "aligned") {
            // As the engraving pane's button moves it: the camera stays.
            part->transform.SetTranslationPart(gp_Vec(0, 0, -89.957));
            c.RedisplayNode(doc->Scene(), part->id);
        }
        w.View().UpdateSelectionHighlight();
        Pump(100);
        ASSERT_EQ(c.rulerLabels.size(), 3u) << where;
        size_t zShown = 0;
        for (size_t r = 0; r < c.rulerLabels.size(); ++r) {
            std::vector<LabelBox> shown;
            for (const ViewController::RulerLabelSlot& slot : c.rulerLabels[r]) {
                if (!slot.shown) continue;
                const wxPoint at = w.Project(slot.anchor);
                shown.push_back(TickLabelBox(at.x, at.y, slot.chars));
            }
            for (size_t i = 0; i < shown.size(); ++i) {
                const LabelBox& a = shown[i];
                EXPECT_FALSE(a.left < triad.right && a.bottom > triad.top && a.top < triad.bottom)
                    << where << ": a label of ruler " << r << " is over the triad, at " << a.left
                    << "," << a.top << " (view height " << height << ")";
                for (size_t j = i + 1; j < shown.size(); ++j) {
                    const LabelBox& b = shown[j];
                    EXPECT_FALSE(a.left < b.right && b.left < a.right && a.top < b.bottom &&
                                 b.top < a.bottom)
                        << where << ": labels " << i << " and " << j << " of ruler " << r
                        << " overlap";
                }
            }
            if (r == 2) zShown = shown.size();
        }
        EXPECT_GE(zShown, 2u) << where << ": the Z ruler keeps readings";

        KeepScreenshot(w.Grab(), "view_rulers_head_" + where);
    }
}

}  // namespace
