// The run dialog's 3D preview in a top-level window of the test: a real
// analysis folder's first slot, region colours in an off-screen dump, the
// labels, the mouse (presets, rotation, zoom at the cursor), the wheel over
// the range spins and a viewer that cannot be made.
#include <gtest/gtest.h>

#include <wx/frame.h>
#include <wx/sizer.h>
#include <wx/spinbutt.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "JobTestSupport.h"
#include "JobUiTestSupport.h"
#include "job/MetaCatalog.h"
#include "job/PathDataSource.h"
#include "job/PreviewLoader.h"
#include "job/ui/AISLayerDisplay.h"
#include "job/ui/LayerPreviewView.h"
#include "log/ResString.h"
#include "platform/Prompt.h"
#include "platform/Text.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"
#include "support/wx/WxTestApp.h"

namespace {

using namespace std::chrono_literals;

using jobuitest::ScreenshotDir;

void Pump(std::chrono::milliseconds t = 50ms) {
    testsupport::PumpUntil([] { return false; }, t);
}

// A top-level window of the test whose only child is the preview.
class PreviewWindow {
public:
    explicit PreviewWindow(wxSize size = {480, 360}) {
        frame_ = new wxFrame(nullptr, wxID_ANY, "preview test", wxPoint(0, 0), size);
        view_ = new CLayerPreviewView(frame_, wxID_ANY);
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        sizer->Add(view_, 1, wxEXPAND);
        frame_->SetSizer(sizer);
        frame_->Show();
        frame_->Raise();
        testsupport::PumpUntil([this] { return view_->HasViewer() || view_->ViewerFailed(); });
        Pump(100ms);
    }
    ~PreviewWindow() {
        frame_->Destroy();
        Pump(20ms);
    }
    CLayerPreviewView& View() { return *view_; }
    wxFrame& Frame() { return *frame_; }

private:
    wxFrame* frame_ = nullptr;
    CLayerPreviewView* view_ = nullptr;
};

// The regions of the first slot of a box analysis folder, made once.
const std::vector<RegionGeometry>& BoxFirstSlot() {
    static std::vector<RegionGeometry> regions;
    static bool made = false;
    if (made) return regions;
    made = true;
    static testsupport::TempDir dir;
    const std::filesystem::path folder = dir / "box";
    if (!jobtest::MakeAnalysisFolder(folder, jobtest::Part::Box)) return regions;
    const std::wstring wfolder = folder.wstring() + L"/";
    MetaLoadResult meta = LoadMetaCatalog(wfolder, nullptr, nullptr);
    std::mutex m;
    FolderPathSource source(wfolder);
    PreviewLoadSource src{&source, &m, wfolder, false, &meta.catalog};
    PreviewScratch scratch;
    std::atomic<bool> cancel{false};
    regions = LoadPreviewSlot(src, PreviewSlot{}, cancel, scratch, {}).regions;
    return regions;
}

struct Rgb {
    int r, g, b;
};
Rgb Pixel(const plat::ViewPixels& p, int x, int y) {
    const uint8_t* v = p.At(x, y);
    return {v[0], v[1], v[2]};
}

// Pixels near an OCCT named colour as the view renders it (OCCT 7.6 writes
// the colour's sRGB value).
int CountColour(const plat::ViewPixels& p, PreviewColour colour, int tol = 40) {
    const Quantity_Color c(OcctColourName(colour));
    Standard_Real r, g, b;
    c.Values(r, g, b, Quantity_TOC_sRGB);
    const Rgb want{int(r * 255 + 0.5), int(g * 255 + 0.5), int(b * 255 + 0.5)};
    int n = 0;
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            const Rgb v = Pixel(p, x, y);
            n += std::abs(v.r - want.r) <= tol && std::abs(v.g - want.g) <= tol &&
                 std::abs(v.b - want.b) <= tol;
        }
    return n;
}

// A square polyline region around (cx, cy).
RegionGeometry Square(float cx, float cy, float half) {
    RegionGeometry r;
    r.vertices = {cx - half, cy - half, 0, cx + half, cy - half, 0, cx + half, cy + half, 0,
                  cx - half, cy + half, 0, cx - half, cy - half, 0};
    r.counts = {5};
    return r;
}

// Points on a line: a region of n points.
RegionGeometry Points(size_t n) {
    RegionGeometry r;
    r.points.resize(n * 3);
    for (size_t i = 0; i < n; ++i) {
        r.points[i * 3] = float(i % 1000) * 0.01f;
        r.points[i * 3 + 1] = float(i / 1000) * 0.01f;
    }
    return r;
}

wxMouseEvent MouseEvent(wxEventType type, wxWindow& w, int x, int y, bool left, bool right,
                        bool shift = false) {
    wxMouseEvent e(type);
    e.SetEventObject(&w);
    e.SetId(w.GetId());
    e.SetPosition({x, y});
    e.m_leftDown = left;
    e.m_rightDown = right;
    e.m_shiftDown = shift;
    return e;
}

void Send(wxWindow& w, wxMouseEvent e) {
    w.GetEventHandler()->ProcessEvent(e);
}

wxMouseEvent Wheel(wxWindow& w, int x, int y, int rotation) {
    wxMouseEvent e = MouseEvent(wxEVT_MOUSEWHEEL, w, x, y, false, false);
    e.m_wheelRotation = rotation;
    e.m_wheelDelta = 120;
    e.m_linesPerAction = 3;
    e.m_wheelAxis = wxMOUSE_WHEEL_VERTICAL;
    return e;
}

gp_Dir ViewDirection(CLayerPreviewView& v) {
    Standard_Real x, y, z;
    v.View()->Proj(x, y, z);
    return gp_Dir(x, y, z);
}

class LayerPreviewViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testsupport::StartWx()) ORVO_SKIP_UNLESS_REQUIRED("no display");
    }
};

}  // namespace

// The first slot of a real folder: every region in the colour cycle, one
// label per region, then the run's state colours and the blink.
TEST_F(LayerPreviewViewTest, ShowsTheFirstSlotOfABoxFolderInRegionColours) {
    const std::vector<RegionGeometry>& slot = BoxFirstSlot();
    ASSERT_GE(slot.size(), 3u) << "the box folder has Voronoi regions";
    PreviewWindow w;
    ASSERT_TRUE(w.View().HasViewer());

    const CLayerPreviewView::SlotTotals totals = w.View().ShowSlot(slot, 0);
    EXPECT_EQ(totals.regions, int32_t(slot.size()));
    EXPECT_GT(totals.vertices, 0);
    const PreviewTotals expected = SlotGeometryTotals(slot);
    EXPECT_EQ(w.View().LabelCount(), expected.filledRegions);
    ASSERT_NE(w.View().LayerDisplay(), nullptr);
    Pump();

    plat::ViewPixels cycle;
    ASSERT_TRUE(w.View().DumpPixels(cycle));
    EXPECT_TRUE(
        plat::WriteViewPixelsPng(cycle, (ScreenshotDir() / "preview_box_cycle.png").string()));
    // The background by name, in a corner; regions in the first cycle colours.
    EXPECT_GT(CountColour(cycle, PreviewColour::Gray15, 6), cycle.width * cycle.height / 4);
    EXPECT_GT(CountColour(cycle, PreviewColour::Cyan), 20) << "region 1";
    EXPECT_GT(CountColour(cycle, PreviewColour::Green3), 20) << "region 2";
    EXPECT_EQ(CountColour(cycle, PreviewColour::Gray50, 10), 0) << "nothing pending yet";

    // The run reached region 2: region 1 done, 2 current, the rest pending.
    w.View().SetCurrentRegion(2);
    Pump();
    plat::ViewPixels state;
    ASSERT_TRUE(w.View().DumpPixels(state));
    EXPECT_TRUE(
        plat::WriteViewPixelsPng(state, (ScreenshotDir() / "preview_box_region2.png").string()));
    jobuitest::Screenshot(&w.Frame(), "preview_box_region2_screen.png");
    EXPECT_EQ(CountColour(state, PreviewColour::Cyan), 0);
    EXPECT_GT(CountColour(state, PreviewColour::Yellow), 20);
    EXPECT_GT(CountColour(state, PreviewColour::Green3), 20);
    EXPECT_GT(CountColour(state, PreviewColour::Gray50, 10), 20);
    const std::vector<AISLayerDisplay::DrawnRegion>& drawn = w.View().LayerDisplay()->LastDrawn();
    ASSERT_GE(drawn.size(), 3u);
    EXPECT_EQ(drawn[0].colour, PreviewColour::Green3);
    EXPECT_EQ(drawn[1].colour, PreviewColour::Yellow);
    EXPECT_EQ(drawn[2].colour, PreviewColour::Gray50);

    // The blink shows region 2 in white in place of yellow, and back.
    w.View().SetBlink(2, true);
    EXPECT_TRUE(w.View().BlinkOn());
    plat::ViewPixels blink;
    ASSERT_TRUE(w.View().DumpPixels(blink));
    EXPECT_EQ(CountColour(blink, PreviewColour::Yellow), 0);
    w.View().SetBlink(2, false);
    EXPECT_FALSE(w.View().BlinkOn());
    EXPECT_EQ(w.View().LayerDisplay()->LastDrawn()[1].colour, PreviewColour::Yellow);

    // A slot loaded while region 2 blinks goes on blinking it.
    w.View().SetBlink(2, true);
    w.View().ShowSlot(slot, 0);
    EXPECT_EQ(w.View().LayerDisplay()->LastDrawn()[0].colour, PreviewColour::Cyan);
    EXPECT_EQ(w.View().LayerDisplay()->LastDrawn()[1].colour, PreviewColour::White);
}

// A new slot replaces the old one: display, labels; labels only up to 500
// regions with geometry, empty regions never labelled.
TEST_F(LayerPreviewViewTest, LabelsUpTo500Regions) {
    PreviewWindow w;
    ASSERT_TRUE(w.View().HasViewer());
    struct Case {
        const char* name;
        int filled;
        int empty;
        int labels;
    };
    const Case cases[] = {
        {"three regions and an empty one", 3, 1, 3},
        {"500 regions: all labelled", 500, 0, 500},
        {"501 regions: none labelled", 501, 0, 0},
        {"600 regions: none labelled", 600, 10, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<RegionGeometry> regions;
        for (int i = 0; i < c.filled; ++i)
            regions.push_back(Square(float(i % 25) * 3, float(i / 25) * 3, 1));
        for (int i = 0; i < c.empty; ++i) regions.emplace_back();
        const auto totals = w.View().ShowSlot(std::move(regions), 0);
        EXPECT_EQ(totals.regions, c.filled + c.empty);
        EXPECT_EQ(w.View().LabelCount(), c.labels);
    }
}

// Points are thinned to at most about 400,000 per region; counts asking for
// more vertices than a region holds stop the drawing with a record and no
// crash.
TEST_F(LayerPreviewViewTest, ThinsPointsAndSurvivesBadCounts) {
    PreviewWindow w;
    ASSERT_TRUE(w.View().HasViewer());
    std::vector<RegionGeometry> regions;
    regions.push_back(Points(400'000));
    regions.push_back(Points(399'999));
    w.View().ShowSlot(std::move(regions), 0);
    const auto& drawn = w.View().LayerDisplay()->LastDrawn();
    ASSERT_EQ(drawn.size(), 2u);
    EXPECT_EQ(drawn[0].points, 200'000u);
    EXPECT_EQ(drawn[1].points, 399'999u);

    testsupport::LogLineCapture capture;
    std::vector<RegionGeometry> bad;
    bad.push_back(Square(0, 0, 1));
    RegionGeometry broken = Square(5, 5, 1);
    broken.counts = {5, 4};  // nine vertices asked, five there
    bad.push_back(broken);
    bad.push_back(Square(10, 10, 1));
    w.View().ShowSlot(std::move(bad), 0);
    Pump();
    const auto& after = w.View().LayerDisplay()->LastDrawn();
    ASSERT_EQ(after.size(), 3u);
    EXPECT_TRUE(after[0].drawn);
    EXPECT_FALSE(after[1].drawn);
    EXPECT_FALSE(after[2].drawn) << "the drawing ends at the broken region";
    EXPECT_EQ(capture.Count({"cat=OCC|act=Exception", "AisLayerDisplay::Compute"}), 1);
    EXPECT_TRUE(w.View().HasViewer());
}

// Right clicks cycle axonometric, top, +X side; a right drag changes
// nothing; a rotation or a wheel zoom starts the cycle again; the wheel
// keeps the point under the cursor.
TEST_F(LayerPreviewViewTest, MouseNavigation) {
    PreviewWindow w;
    CLayerPreviewView& v = w.View();
    ASSERT_TRUE(v.HasViewer());
    std::vector<RegionGeometry> regions;
    regions.push_back(Square(0, 0, 10));
    regions.push_back(Square(30, 0, 10));
    v.ShowSlot(std::move(regions), 0);
    const gp_Dir axo(1, -1, 1);
    EXPECT_TRUE(ViewDirection(v).IsEqual(axo, 1e-6)) << "fitted once in the axonometric view";

    auto rightClick = [&](int x, int y, int toX, int toY) {
        Send(v, MouseEvent(wxEVT_RIGHT_DOWN, v, x, y, false, true));
        Send(v, MouseEvent(wxEVT_MOTION, v, toX, toY, false, true));
        Send(v, MouseEvent(wxEVT_RIGHT_UP, v, toX, toY, false, false));
    };
    const gp_Dir cycle[] = {axo, gp_Dir(0, 0, 1), gp_Dir(1, 0, 0), axo};
    for (const gp_Dir& d : cycle) {
        rightClick(100, 100, 102, 101);  // under the drag distance: a click
        EXPECT_TRUE(ViewDirection(v).IsEqual(d, 1e-6));
    }
    EXPECT_EQ(v.NextPreset(), 1);
    rightClick(100, 100, 160, 100);  // a drag
    EXPECT_TRUE(ViewDirection(v).IsEqual(axo, 1e-6));
    EXPECT_EQ(v.NextPreset(), 1);

    // A left drag rotates; the next right click is the axonometric view again.
    Send(v, MouseEvent(wxEVT_LEFT_DOWN, v, 200, 150, true, false));
    Send(v, MouseEvent(wxEVT_MOTION, v, 240, 170, true, false));
    Send(v, MouseEvent(wxEVT_LEFT_UP, v, 240, 170, false, false));
    EXPECT_FALSE(ViewDirection(v).IsEqual(axo, 1e-3));
    EXPECT_EQ(v.NextPreset(), 0);
    EXPECT_FALSE(v.HasCapture());

    // A lost capture ends the drag: later moves turn nothing.
    const gp_Dir turned = ViewDirection(v);
    Send(v, MouseEvent(wxEVT_LEFT_DOWN, v, 200, 150, true, false));
    wxMouseCaptureLostEvent lost(v.GetId());
    lost.SetEventObject(&v);
    v.GetEventHandler()->ProcessEvent(lost);
    Send(v, MouseEvent(wxEVT_MOTION, v, 260, 190, true, false));
    EXPECT_TRUE(ViewDirection(v).IsEqual(turned, 1e-9));
    Send(v, MouseEvent(wxEVT_LEFT_UP, v, 260, 190, false, false));

    // Shift + left drag pans: the view direction stays.
    rightClick(10, 10, 10, 10);  // axonometric again
    const gp_Dir before = ViewDirection(v);
    Send(v, MouseEvent(wxEVT_LEFT_DOWN, v, 200, 150, true, false, true));
    Send(v, MouseEvent(wxEVT_MOTION, v, 230, 150, true, false, true));
    // A move without the button ends the drag.
    Send(v, MouseEvent(wxEVT_MOTION, v, 260, 150, false, false, true));
    EXPECT_FALSE(v.HasCapture());
    EXPECT_TRUE(ViewDirection(v).IsEqual(before, 1e-9));

    // Zoom at the cursor: the world point under it stays under it.
    Standard_Real px, py, pz;
    v.View()->Convert(300, 120, px, py, pz);
    const double scale = v.View()->Scale();
    Send(v, Wheel(v, 300, 120, 120));
    EXPECT_GT(v.View()->Scale(), scale * 1.05);
    Standard_Integer nx, ny;
    v.View()->Convert(px, py, pz, nx, ny);
    EXPECT_NEAR(nx, 300, 2);
    EXPECT_NEAR(ny, 120, 2);
    EXPECT_EQ(v.NextPreset(), 0);
    Send(v, Wheel(v, 300, 120, -120));
    EXPECT_NEAR(v.View()->Scale(), scale, scale * 1e-6);
}

// A wheel turn over a range edit or its spin steps the spin: the slot pairs
// tell the owner, the region pairs only move; a disabled edit takes none.
TEST_F(LayerPreviewViewTest, WheelStepsTheRangeSpins) {
    PreviewWindow w;
    auto* startEdit = new wxTextCtrl(&w.Frame(), 1310, "3");
    auto* startSpin = new wxSpinButton(&w.Frame(), 1313);
    auto* endEdit = new wxTextCtrl(&w.Frame(), 1320, "10");
    auto* endSpin = new wxSpinButton(&w.Frame(), 1314);
    auto* regionEdit = new wxTextCtrl(&w.Frame(), 1312, "1");
    auto* regionSpin = new wxSpinButton(&w.Frame(), 1315);
    startSpin->SetRange(1, 10), startSpin->SetValue(3);
    endSpin->SetRange(1, 10), endSpin->SetValue(10);
    regionSpin->SetRange(1, 4), regionSpin->SetValue(1);
    std::vector<int32_t> told;
    w.View().SetWheelHandler([&](int32_t arg) { told.push_back(arg); });
    w.View().AddWheelSpin(startEdit, startSpin, 0);
    w.View().AddWheelSpin(endEdit, endSpin, 1);
    w.View().AddWheelSpin(regionEdit, regionSpin, -1);

    Send(*startEdit, Wheel(*startEdit, 5, 5, 120));
    EXPECT_EQ(startSpin->GetValue(), 4);
    EXPECT_EQ(startEdit->GetValue(), "4");
    EXPECT_EQ(told, std::vector<int32_t>{0});

    Send(*endSpin, Wheel(*endSpin, 2, 2, 120));  // at the top of its range
    EXPECT_EQ(endSpin->GetValue(), 10);
    EXPECT_EQ(told.size(), 1u) << "nothing moved, nothing told";
    Send(*endSpin, Wheel(*endSpin, 2, 2, -240));
    EXPECT_EQ(endSpin->GetValue(), 8);
    EXPECT_EQ(told, (std::vector<int32_t>{0, 1}));

    Send(*regionSpin, Wheel(*regionSpin, 2, 2, 120));
    EXPECT_EQ(regionSpin->GetValue(), 2);
    EXPECT_EQ(regionEdit->GetValue(), "2");
    EXPECT_EQ(told.size(), 2u) << "region pairs only move";

    startEdit->Disable();
    Send(*startSpin, Wheel(*startSpin, 2, 2, 120));
    EXPECT_EQ(startSpin->GetValue(), 4);
    EXPECT_EQ(told.size(), 2u);

    // An edit that goes before the preview is forgotten: its spin takes no
    // step and the preview's end touches nothing freed.
    delete endEdit;
    Send(*endSpin, Wheel(*endSpin, 2, 2, -120));
    EXPECT_EQ(endSpin->GetValue(), 8);
    EXPECT_EQ(told.size(), 2u);
}

// A viewer that cannot be made: an OCCT failure is shown to the operator
// (45121 with its text), another exception is logged (45122); the window
// stays and every call does nothing.
TEST_F(LayerPreviewViewTest, ViewerFailureLeavesAWorkingWindowWithoutPreview) {
    struct Case {
        const char* name;
        CLayerPreviewView::ForcedFailure failure;
        bool prompt;
    };
    const Case cases[] = {
        {"OCCT failure", CLayerPreviewView::ForcedFailure::Occt, true},
        {"other exception", CLayerPreviewView::ForcedFailure::Other, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<plat::PromptRequest> prompts;
        plat::SetPromptAnswerer([&](const plat::PromptRequest& r) {
            prompts.push_back(r);
            return plat::IDOK;
        });
        testsupport::LogLineCapture capture;
        CLayerPreviewView::ForceViewerFailure(c.failure);
        {
            PreviewWindow w;
            CLayerPreviewView::ForceViewerFailure(CLayerPreviewView::ForcedFailure::None);
            Pump(100ms);
            EXPECT_FALSE(w.View().HasViewer());
            EXPECT_TRUE(w.View().ViewerFailed());
            EXPECT_FALSE(w.View().IsBound());
            std::vector<RegionGeometry> regions;
            regions.push_back(Square(0, 0, 1));
            EXPECT_EQ(w.View().ShowSlot(std::move(regions), 1).vertices, 5);
            w.View().SetCurrentRegion(1);
            w.View().SetBlink(1, true);
            w.View().ResetView();
            Send(w.View(), MouseEvent(wxEVT_RIGHT_DOWN, w.View(), 5, 5, false, true));
            Send(w.View(), MouseEvent(wxEVT_RIGHT_UP, w.View(), 5, 5, false, false));
            Send(w.View(), Wheel(w.View(), 5, 5, 120));
            plat::ViewPixels pixels;
            EXPECT_FALSE(w.View().DumpPixels(pixels));
            EXPECT_EQ(w.View().LabelCount(), 0);
            w.View().InitViewer();  // no second attempt, no second message
            Pump();
        }
        plat::SetPromptAnswerer(nullptr);
        if (c.prompt) {
            ASSERT_EQ(prompts.size(), 1u);
            const std::wstring head = LoadResString(45121);
            EXPECT_EQ(prompts[0].text.substr(0, 8), head.substr(0, 8));
            EXPECT_NE(plat::WideToUtf8(prompts[0].text).find("forced viewer failure"),
                      std::string::npos);
            EXPECT_EQ(capture.Count({"InitOccViewer"}), 0);
        } else {
            EXPECT_TRUE(prompts.empty());
            EXPECT_EQ(capture.Count({"cat=OCC|act=Exception", "{\"loc\":\"InitOccViewer\"}"}), 1);
        }
    }
}

// A slot handed over before GTK realised the window is shown once the
// viewer comes.
TEST_F(LayerPreviewViewTest, SlotBeforeTheViewerIsShownWhenItComes) {
    auto* frame = new wxFrame(nullptr, wxID_ANY, "early slot", wxPoint(0, 0), wxSize(320, 240));
    auto* view = new CLayerPreviewView(frame, wxID_ANY);
    std::vector<RegionGeometry> regions;
    regions.push_back(Square(0, 0, 1));
    regions.push_back(Square(4, 0, 1));
    view->ShowSlot(std::move(regions), 2);
    EXPECT_FALSE(view->HasViewer());
    EXPECT_TRUE(view->HasSlot());
    frame->Show();
    ASSERT_TRUE(testsupport::PumpUntil([&] { return view->HasViewer(); }));
    ASSERT_NE(view->LayerDisplay(), nullptr);
    EXPECT_EQ(view->LayerDisplay()->RegionCount(), 2);
    EXPECT_EQ(view->LayerDisplay()->State().currentNumber, 2);
    EXPECT_EQ(view->LabelCount(), 2);
    frame->Destroy();
    Pump(20ms);
}

// The same through the display's pointer, as the operator's mouse arrives:
// right clicks cycle the presets, a left drag turns the view.
TEST_F(LayerPreviewViewTest, OperatorMouse) {
    PreviewWindow w;
    CLayerPreviewView& v = w.View();
    ASSERT_TRUE(v.HasViewer());
    std::vector<RegionGeometry> regions;
    regions.push_back(Square(0, 0, 10));
    v.ShowSlot(std::move(regions), 0);
    Pump(100ms);
    const wxPoint at = v.ClientToScreen(wxPoint(60, 60));
    wxUIActionSimulator sim;
    sim.MouseMove(at);
    Pump(100ms);
    const gp_Dir cycle[] = {gp_Dir(1, -1, 1), gp_Dir(0, 0, 1), gp_Dir(1, 0, 0)};
    for (const gp_Dir& expected : cycle) {
        sim.MouseClick(wxMOUSE_BTN_RIGHT);
        Pump(150ms);
        EXPECT_TRUE(ViewDirection(v).IsEqual(expected, 1e-6));
        Pump(600ms);  // apart, not a double click
    }
    EXPECT_EQ(v.NextPreset(), 0);

    sim.MouseDown();
    for (int i = 1; i <= 4; ++i) {
        sim.MouseMove(at + wxPoint(10 * i, 5 * i));
        Pump(30ms);
    }
    sim.MouseUp();
    Pump(150ms);
    EXPECT_FALSE(ViewDirection(v).IsEqual(gp_Dir(1, 0, 0), 1e-3));
    EXPECT_FALSE(v.HasCapture());
}
