#pragma once
// Helpers of the 3D view tests: a top-level window that hosts one view over
// a document, models from the OCCT sample data, pixel checks and kept
// screenshots.
#include <gtest/gtest.h>

#include <BRepTools.hxx>
#include <BRep_Builder.hxx>
#include <STEPControl_Reader.hxx>

#include <wx/app.h>
#include <wx/frame.h>
#include <wx/sizer.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "document/OrvoVuvezaDoc.h"
#include "platform/ui/OcctViewHost.h"
#include "support/wx/WxTestApp.h"
#include "tests/document/DocTestSupport.h"
#include "view/OrvoVuvezaView.h"

namespace viewtest {

// Delivers the messages queued for the UI thread (log lines to the output
// window) when wx runs in this process; without wx they arrive at once.
inline void DrainPosts() {
    if (wxTheApp) testsupport::PumpUntil([] { return false; }, std::chrono::milliseconds(50));
}

inline const std::filesystem::path kOcctData = "/usr/share/opencascade/data";

// The first shape of a STEP file (null when it cannot be read).
inline TopoDS_Shape ReadStep(const std::filesystem::path& file) {
    STEPControl_Reader reader;
    if (reader.ReadFile(file.c_str()) != IFSelect_RetDone) return TopoDS_Shape();
    reader.TransferRoots();
    return reader.OneShape();
}

inline TopoDS_Shape ReadBrep(const std::filesystem::path& file) {
    TopoDS_Shape shape;
    BRep_Builder builder;
    BRepTools::Read(shape, file.c_str(), builder);
    return shape;
}

// Where the kept screenshots go: $ORVO_SCREENSHOT_DIR, else ./screenshots.
inline std::filesystem::path ScreenshotDir() {
    const char* dir = std::getenv("ORVO_SCREENSHOT_DIR");
    std::filesystem::path p = dir && *dir ? dir : "screenshots";
    std::filesystem::create_directories(p);
    return p;
}

inline void KeepScreenshot(const plat::ViewPixels& pixels, const std::string& name) {
    EXPECT_TRUE(plat::WriteViewPixelsPng(pixels, (ScreenshotDir() / (name + ".png")).string()));
}

struct Rgb {
    int r = 0, g = 0, b = 0;
};
inline Rgb PixelAt(const plat::ViewPixels& p, int x, int y) {
    const uint8_t* v = p.At(x, y);
    return {v[0], v[1], v[2]};
}
inline bool Near(const Rgb& a, const Rgb& b, int tol = 6) {
    return std::abs(a.r - b.r) <= tol && std::abs(a.g - b.g) <= tol && std::abs(a.b - b.b) <= tol;
}
// Yellowish: the highlight colour (1.0, 0.85, 0.0) under shading.
inline bool IsHighlight(const Rgb& c) {
    return c.r > 120 && c.g > 90 && c.b < c.r / 2;
}

// A frame whose only child is the view of `doc`, shown and with its viewer
// created.
class ViewWindow {
public:
    explicit ViewWindow(COrvoVuvezaDoc* doc, IViewFrame* frame = nullptr, wxSize size = {640, 480},
                        std::chrono::milliseconds wait = std::chrono::milliseconds(5000)) {
        frame_ = new wxFrame(nullptr, wxID_ANY, "view test", wxPoint(0, 0), size);
        view_ = new COrvoVuvezaView(frame_, doc, frame);
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        sizer->Add(view_, 1, wxEXPAND);
        frame_->SetSizer(sizer);
        frame_->Show();
        frame_->Raise();
        view_->OnInitialUpdate();
        ready_ = testsupport::PumpUntil([this] { return view_->IsReady(); }, wait);
        testsupport::PumpUntil([] { return false; }, std::chrono::milliseconds(100));
    }
    ~ViewWindow() {
        frame_->Destroy();
        testsupport::PumpUntil([] { return false; }, std::chrono::milliseconds(20));
    }
    bool Ready() const { return ready_; }
    COrvoVuvezaView& View() { return *view_; }
    ViewController& Controller() { return *view_->Controller(); }
    wxFrame& Frame() { return *frame_; }

    plat::ViewPixels Grab() {
        plat::ViewPixels pixels;
        EXPECT_TRUE(plat::GrabViewPixels(Controller().view, pixels));
        return pixels;
    }
    // The pixel of a world point.
    wxPoint Project(const gp_Pnt& p) {
        int x = 0, y = 0;
        Controller().view->Convert(p.X(), p.Y(), p.Z(), x, y);
        return {x, y};
    }

private:
    wxFrame* frame_ = nullptr;
    COrvoVuvezaView* view_ = nullptr;
    bool ready_ = false;
};

}  // namespace viewtest
