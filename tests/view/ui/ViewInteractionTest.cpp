// The view driven as an operator drives it, through wxUIActionSimulator:
// clicks select and clear, W/E/R with a drag on an arrow move, turn and
// scale the selected part, each drag one undo step and one Gizmo/Transform
// record that a replay reproduces.
#include <gtest/gtest.h>

#include <ostream>

#include <BRepPrimAPI_MakeBox.hxx>
#include <gp_Vec.hxx>

#include <wx/uiaction.h>

#include "document/ReplayTransforms.h"
#include "document/ShapeBoxCache.h"
#include "log/JsonText.h"
#include "tests/view/ViewTestSupport.h"

using namespace viewtest;

namespace {

constexpr double kReplayTol = 1e-9;

void Pump(int ms = 60) {
    testsupport::PumpUntil([] { return false; }, std::chrono::milliseconds(ms));
}

// Records what the view asks of the main frame.
struct RecordingFrame : IViewFrame {
    int selectionChanged = 0, properties = 0, fileView = 0, selectionStatus = 0;
    std::wstring coordinates;
    std::vector<uint32_t> commands;
    void OnSelectionChanged() override { ++selectionChanged; }
    void RefreshPropertiesPane(COrvoVuvezaDoc*) override { ++properties; }
    void RefreshFileView(COrvoVuvezaDoc*) override { ++fileView; }
    void UpdateSelectionStatus(COrvoVuvezaDoc*) override { ++selectionStatus; }
    void SetStatusText(int pane, const std::wstring& text) override {
        if (pane == 2) coordinates = text;
    }
    bool SendCommand(uint32_t id) override {
        commands.push_back(id);
        return true;
    }
};

class ViewInteractionTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testsupport::StartWx()) GTEST_SKIP() << "no display";
        doc = doctest::NewDoc();
        // Away from the origin, with a centre that "%.6f" writes exactly.
        id = doc->Scene()->AddPartNode(BRepPrimAPI_MakeBox(gp_Pnt(40, 10, 0), 10, 20, 30).Shape(),
                                       L"box", SceneColour{});
        window = std::make_unique<ViewWindow>(doc.get(), &frame);
        ASSERT_TRUE(window->Ready());
    }
    void TearDown() override { window.reset(); }

    wxPoint Screen(const gp_Pnt& p) { return window->View().ClientToScreen(window->Project(p)); }
    wxPoint Screen(const wxPoint& client) { return window->View().ClientToScreen(client); }
    SceneNode& Node() { return *doc->Scene()->FindNode(id); }

    void ClickAt(const wxPoint& screen, bool ctrl = false) {
        wxUIActionSimulator sim;
        sim.MouseMove(screen);
        Pump();
        if (ctrl) sim.KeyDown(WXK_CONTROL);
        sim.MouseClick();
        if (ctrl) sim.KeyUp(WXK_CONTROL);
        Pump(120);
    }

    // Holds the mode key, presses on the middle of the arrow of `axis`,
    // moves right by dx pixels in steps, releases, lets the key go.
    void DragArrow(int key, int axis, int dx) {
        wxUIActionSimulator sim;
        sim.MouseMove(Screen(window->Project(gp_Pnt(45, 20, 15))));
        Pump();
        window->View().SetFocus();
        sim.KeyDown(key);
        ASSERT_TRUE(
            testsupport::PumpUntil([&] { return !window->Controller().gizmoParts.empty(); }));
        const ViewController& c = window->Controller();
        const GizmoSize size = ComputeGizmoSize(30.0);
        const gp_Pnt onArrow =
            c.gizmoCentre.Translated(gp_Vec(GizmoAxisDir(axis)) * (size.shaftLength * 0.6));
        const wxPoint start = Screen(onArrow);
        sim.MouseMove(start);
        Pump();
        sim.MouseDown();
        Pump();
        for (int step = 1; step <= 4; ++step) {
            sim.MouseMove(start + wxPoint(dx * step / 4, 0));
            Pump(30);
        }
        sim.MouseUp();
        Pump(120);
        sim.KeyUp(key);
        Pump(120);
    }

    RecordingFrame frame;
    std::unique_ptr<COrvoVuvezaDoc> doc;
    int32_t id = -1;
    std::unique_ptr<ViewWindow> window;
};

TEST_F(ViewInteractionTest, ClicksSelectAndClear) {
    ClickAt(Screen(gp_Pnt(45, 20, 15)));
    EXPECT_TRUE(Node().selected);
    EXPECT_EQ(window->Controller().highlighted.count(id), 1u);
    // The panes and the status bar follow the selection; the pointer's
    // place shows in status pane 2.
    EXPECT_EQ(frame.properties, 1);
    EXPECT_EQ(frame.fileView, 1);
    EXPECT_EQ(frame.selectionStatus, 1);
    EXPECT_EQ(frame.selectionChanged, 1);
    EXPECT_EQ(frame.coordinates.rfind(L"X: ", 0), 0u);
    EXPECT_NE(frame.coordinates.find(L"  mm"), std::wstring::npos);

    ClickAt(Screen(wxPoint(5, 5)), true);  // Ctrl on empty space changes nothing
    EXPECT_TRUE(Node().selected);

    // Elsewhere and later: a second press at the same place within the
    // double-click time is a double click (fit), not a click.
    Pump(600);
    ClickAt(Screen(wxPoint(30, 400)));
    EXPECT_FALSE(Node().selected);
    EXPECT_TRUE(window->Controller().highlighted.empty());

    wxUIActionSimulator sim;  // Delete and Ctrl+Y go to the main window
    window->View().SetFocus();
    Pump();
    sim.Char(WXK_DELETE);
    sim.Char('y', wxMOD_CONTROL);
    Pump(150);
    EXPECT_EQ(frame.commands, (std::vector<uint32_t>{32812, 57644}));
}

TEST_F(ViewInteractionTest, WAndADragOnTheXArrowMovesThePartAsOneUndoStep) {
    Node().selected = true;
    window->View().UpdateSelectionHighlight();
    doctest::OpCapture ops;
    DragArrow('W', 0, 80);

    const gp_XYZ moved = Node().transform.TranslationPart();
    EXPECT_GT(moved.X(), 1.0);
    EXPECT_NEAR(moved.Y(), 0.0, 1e-9);
    EXPECT_NEAR(moved.Z(), 0.0, 1e-9);
    Pump(100);
    const auto records = ops.Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].cat, "Gizmo");
    EXPECT_EQ(records[0].act, "Transform");
    EXPECT_EQ(records[0].params.rfind("{\"mode\":\"Move\",\"axis\":\"X\",\"nodes\":1,", 0), 0u)
        << records[0].params;
    EXPECT_EQ(records[0].params.find("pivot"), std::string::npos);

    ASSERT_TRUE(doc->CanUndo());
    doc->OnEditUndo();
    EXPECT_NEAR(doc->Scene()->FindNode(id)->transform.TranslationPart().Modulus(), 0.0, 1e-12);
}

// Right clicks cycle isometric -> top -> right; a rotation restarts the
// cycle at the isometric view.
TEST_F(ViewInteractionTest, RightClicksCycleTheStandardViews) {
    wxUIActionSimulator sim;
    const wxPoint at = Screen(wxPoint(40, 40));
    auto proj = [&] {
        double x, y, z;
        window->Controller().view->Proj(x, y, z);
        return gp_Dir(x, y, z);
    };
    sim.MouseMove(at);
    Pump();
    const gp_Dir cycle[] = {gp_Dir(1, -1, 1), gp_Dir(0, 0, 1), gp_Dir(1, 0, 0)};
    for (const gp_Dir& expected : cycle) {
        sim.MouseClick(wxMOUSE_BTN_RIGHT);
        Pump(150);
        EXPECT_TRUE(proj().IsEqual(expected, 1e-6));
        Pump(600);  // apart, not a double click
    }
    EXPECT_EQ(window->Controller().viewCycle, 0);
    sim.MouseClick(wxMOUSE_BTN_RIGHT);
    Pump(150);
    EXPECT_EQ(window->Controller().viewCycle, 1);

    sim.MouseDown();  // a left drag rotates and restarts the cycle
    for (int i = 1; i <= 4; ++i) {
        sim.MouseMove(at + wxPoint(10 * i, 5 * i));
        Pump(30);
    }
    sim.MouseUp();
    Pump(150);
    EXPECT_FALSE(proj().IsEqual(gp_Dir(1, -1, 1), 1e-3));
    EXPECT_EQ(window->Controller().viewCycle, 0);
    EXPECT_FALSE(Node().selected);  // a drag is no click
}

struct PivotCase {
    const char* name;
    int key;
    int axis;
    int dx;
    const char* mode;
};
// Test names show the case's name, not its bytes.
inline void PrintTo(const PivotCase& c, std::ostream* os) {
    *os << c.name;
}

class PivotTest : public ViewInteractionTest, public ::testing::WithParamInterface<PivotCase> {};

// The record's pivot lets the replay turn and scale about the gizmo centre:
// applying the record to the start placement gives the dragged placement.
TEST_P(PivotTest, RecordCarriesThePivotAndReplaysExactly) {
    const PivotCase& c = GetParam();
    Node().selected = true;
    window->View().UpdateSelectionHighlight();
    doctest::OpCapture ops;
    DragArrow(c.key, c.axis, c.dx);
    Pump(100);
    const auto records = ops.Records();
    ASSERT_EQ(records.size(), 1u);
    const std::string& p = records[0].params;
    EXPECT_NE(p.find(std::string("\"mode\":\"") + c.mode + "\""), std::string::npos) << p;
    const size_t at = p.find(",\"pivot\":[");
    ASSERT_NE(at, std::string::npos) << p;
    EXPECT_GT(at, p.find("\"ids\":[")) << "the pivot follows the ids";
    double px = 0, py = 0, pz = 0, delta = 0;
    ASSERT_EQ(std::sscanf(p.c_str() + at, ",\"pivot\":[%lf,%lf,%lf]", &px, &py, &pz), 3) << p;
    ASSERT_EQ(std::sscanf(p.c_str() + p.find("\"delta\":"), "\"delta\":%lf", &delta), 1) << p;
    EXPECT_NEAR(px, 45.0, 1e-9);
    EXPECT_NEAR(py, 20.0, 1e-9);
    EXPECT_NEAR(pz, 15.0, 1e-9);

    auto replayed = doctest::NewDoc();
    const int32_t rid = replayed->Scene()->AddPartNode(Node().shape, L"box", SceneColour{});
    ASSERT_TRUE(GizmoApplyTransform(*replayed, {rid}, c.mode, GizmoAxisLetter(c.axis), delta,
                                    gp_Pnt(px, py, pz)));
    const gp_Trsf& a = Node().transform;
    const gp_Trsf& b = replayed->Scene()->FindNode(rid)->transform;
    for (int r = 1; r <= 3; ++r)
        for (int k = 1; k <= 4; ++k) EXPECT_NEAR(a.Value(r, k), b.Value(r, k), kReplayTol);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, PivotTest,
    ::testing::Values(PivotCase{"RotateAboutZ", 'E', 2, 90, "Rotate"},  // 30 degrees
                      PivotCase{"ScaleOnX", 'R', 0, 100, "Scale"}),     // factor 1.5
    [](const ::testing::TestParamInfo<PivotCase>& info) { return std::string(info.param.name); });

}  // namespace
