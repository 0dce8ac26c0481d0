// Parts made of mesh-only faces (one triangle each, as a mesh import gives)
// in the real frame, their project opened as from the command line: the part
// is drawn, fit-all frames it and a click on it selects it, with one pick
// entity per face and above the box-pick limit; and a part that mixes such a
// face with a solid shows the solid with the picture in texture mode 4 and
// the mesh face shaded, not in the picture's black corner.
#include <gtest/gtest.h>

#include <BRepPrimAPI_MakeBox.hxx>
#include <BRep_Builder.hxx>
#include <Poly_Triangulation.hxx>
#include <TopoDS_Compound.hxx>
#include <TopoDS_Face.hxx>

#include <wx/app.h>

#include <chrono>
#include <cmath>
#include <string>

#include "app/AppCommands.h"
#include "app/ChildFrame.h"
#include "app/MainFrame.h"
#include "app/Panes.h"
#include "document/OrvoVuvezaDoc.h"
#include "document/SceneModel.h"
#include "platform/Paths.h"
#include "platform/Profile.h"
#include "platform/Text.h"
#include "platform/ui/OcctViewHost.h"
#include "support/TestSupport.h"
#include "support/wx/MainFrameFixture.h"
#include "support/wx/WxTestApp.h"
#include "tests/document/DocTestSupport.h"
#include "tests/document/TexturePictureFixtures.h"
#include "view/AisTexCulled.h"
#include "view/DocView3D.h"
#include "view/OrvoVuvezaView.h"
#include "view/ViewController.h"

namespace fs = std::filesystem;

namespace {

// Cells of a sheet of n faces per row: about square.
int SheetColumns(int n) {
    return int(std::ceil(std::sqrt(double(n))));
}

TopoDS_Shape TriangleSheet(int n) {
    return doctest::TriangleSheet(n, SheetColumns(n));
}

// A 30 mm mesh square (two triangles, no UV nodes) at height z, facing up.
TopoDS_Face MeshSquare(double x0, double y0, double z) {
    Handle(Poly_Triangulation) tri = new Poly_Triangulation(4, 2, false);
    tri->SetNode(1, gp_Pnt(x0, y0, z));
    tri->SetNode(2, gp_Pnt(x0 + 30, y0, z));
    tri->SetNode(3, gp_Pnt(x0 + 30, y0 + 30, z));
    tri->SetNode(4, gp_Pnt(x0, y0 + 30, z));
    tri->SetTriangle(1, Poly_Triangle(1, 2, 3));
    tri->SetTriangle(2, Poly_Triangle(1, 3, 4));
    TopoDS_Face f;
    BRep_Builder().MakeFace(f, tri);
    return f;
}

fs::path ScreenshotDir() {
    const char* dir = std::getenv("ORVO_SCREENSHOT_DIR");
    fs::path p = dir && *dir ? dir : "screenshots";
    fs::create_directories(p);
    return p;
}

bool IsBackground(const uint8_t* rgb, const uint8_t* background) {
    for (int k = 0; k < 3; ++k)
        if (std::abs(int(rgb[k]) - int(background[k])) > 6) return false;
    return true;
}

class MeshPartFrame : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testsupport::StartWx()) ORVO_SKIP_UNLESS_REQUIRED("no display");
        testsupport::UseHomeProfile();
    }
    void TearDown() override { testsupport::DestroyFrame(frame); }

    // Saves a project of one part, then starts the frame on it as the
    // program does for a file on its command line: opened, then shown.
    void OpenProjectWith(const TopoDS_Shape& part, const TextureMappingParams* texture = nullptr) {
        const fs::path project = home.root() / "part.slc";
        {
            COrvoVuvezaDoc writer;
            ASSERT_TRUE(writer.OnNewDocument());
            writer.AddShapeNode(part, 0, L"part");
            if (texture) writer.Scene()->nodes.back().texture = *texture;
            ASSERT_TRUE(writer.OnSaveDocument(plat::FromPath(project)));
        }
        frame = testsupport::MakeFrame(testsupport::TestFrameOptions(home.root()));
        doc = frame->App().OpenDocumentFile(plat::FromPath(project));
        ASSERT_NE(doc, nullptr);
        frame->Show();
        ASSERT_EQ(doc->Scene()->nodes.size(), 1u);
        id = doc->Scene()->nodes[0].id;
        view = testsupport::ViewOf(*frame, *doc);
        ASSERT_NE(view, nullptr);
        ASSERT_TRUE(
            testsupport::PumpUntil([this] { return view->IsReady(); }, std::chrono::seconds(30)));
    }
    ViewController& Controller() { return *view->Controller(); }
    wxPoint Project(const gp_Pnt& p) {
        int x = 0, y = 0;
        Controller().view->Convert(p.X(), p.Y(), p.Z(), x, y);
        return {x, y};
    }
    plat::ViewPixels Grab(const std::string& name) {
        plat::ViewPixels pixels;
        EXPECT_TRUE(plat::GrabViewPixels(Controller().view, pixels));
        EXPECT_TRUE(plat::WriteViewPixelsPng(pixels, (ScreenshotDir() / (name + ".png")).string()));
        return pixels;
    }
    // A left click at a pixel of the view, through its own mouse handlers.
    void Click(const wxPoint& at) {
        for (wxEventType type : {wxEVT_LEFT_DOWN, wxEVT_LEFT_UP}) {
            wxMouseEvent e(type);
            e.SetPosition(at);
            e.SetEventObject(view);
            view->GetEventHandler()->ProcessEvent(e);
        }
    }

    testsupport::IsolatedHome home;
    CMainFrame* frame = nullptr;
    COrvoVuvezaDoc* doc = nullptr;
    COrvoVuvezaView* view = nullptr;
    int32_t id = -1;
};

class MeshSheetFrame : public MeshPartFrame, public ::testing::WithParamInterface<int> {};

TEST_P(MeshSheetFrame, IsDrawnFittedAndPicked) {
    const int faces = GetParam();
    OpenProjectWith(TriangleSheet(faces));
    ASSERT_EQ(Controller().nodeObjects.count(id), 1u);
    EXPECT_EQ(Controller().nodeObjects.at(id)->FaceCount(), faces);

    // Drawn: a good share of the view is the part, not the background.
    const plat::ViewPixels pixels = Grab("mesh_sheet_" + std::to_string(faces));
    const uint8_t* background = pixels.At(pixels.width - 2, 1);
    int part = 0;
    for (int y = 0; y < pixels.height; ++y)
        for (int x = 0; x < pixels.width; ++x) part += !IsBackground(pixels.At(x, y), background);
    EXPECT_GT(part, pixels.width * pixels.height / 10) << "part pixels";

    // Fit-all at opening framed the sheet: its corners lie in the view and
    // span most of it.
    const int columns = SheetColumns(faces);
    const double rows = (faces + columns - 1) / columns;
    int x0 = INT32_MAX, x1 = INT32_MIN, y0 = INT32_MAX, y1 = INT32_MIN;
    for (const gp_Pnt& corner :
         {gp_Pnt(0, 0, 0), gp_Pnt(columns, 0, 0), gp_Pnt(0, rows, 0), gp_Pnt(columns, rows, 0)}) {
        const wxPoint p = Project(corner);
        x0 = std::min(x0, p.x);
        x1 = std::max(x1, p.x);
        y0 = std::min(y0, p.y);
        y1 = std::max(y1, p.y);
    }
    EXPECT_GE(x0, 0);
    EXPECT_GE(y0, 0);
    EXPECT_LE(x1, pixels.width);
    EXPECT_LE(y1, pixels.height);
    EXPECT_GT(std::max(double(x1 - x0) / pixels.width, double(y1 - y0) / pixels.height), 0.6)
        << x0 << ".." << x1 << " x " << y0 << ".." << y1;

    // A click inside a triangle near the middle of the sheet selects the part.
    const double cx = std::floor(columns / 2.0), cy = std::floor(rows / 2);
    Click(Project(gp_Pnt(cx + 0.25, cy + 0.25, 0)));
    EXPECT_TRUE(doc->Scene()->FindNode(id)->selected);
}

// 1000 faces; exactly the box-pick limit (one pick entity per face); one
// more (one box over the part).
INSTANTIATE_TEST_SUITE_P(FaceCounts, MeshSheetFrame,
                         ::testing::Values(1000, CAisTexCulled::kBoxPickFaceLimit,
                                           CAisTexCulled::kBoxPickFaceLimit + 1));

// A part of a 20 mm box and a 30 mm mesh square (no UV nodes) beside it in
// texture mode 4, with a picture that is black at its border and white
// inside: applied through the view, or kept in the project as opened.
class MixedPartFrame : public MeshPartFrame, public ::testing::WithParamInterface<bool> {};

TEST_P(MixedPartFrame, TextureMode4ShowsTheBoxsPictureAndTheMeshFaceShaded) {
    const bool fromProject = GetParam();
    textest::Pixels picture = textest::Solid(200, 150, {255, 255, 255});
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x)
            if (x < 20 || y < 20 || x >= 180 || y >= 130) std::fill_n(picture.At(x, y), 3, 0);
    const fs::path picturePath = home.root() / "framed.png";
    textest::WritePng(picturePath, picture);
    TextureMappingParams params = textest::Params(picturePath);
    params.enabled = true;
    params.mappingSource = 4;

    BRep_Builder b;
    TopoDS_Compound mixed;
    b.MakeCompound(mixed);
    b.Add(mixed, BRepPrimAPI_MakeBox(20, 20, 10).Shape());
    b.Add(mixed, MeshSquare(-40, -5, 5));
    OpenProjectWith(mixed, fromProject ? &params : nullptr);
    if (!fromProject) view->ApplyNodeTexture(id, params);
    ASSERT_EQ(doc->Scene()->FindNode(id)->texture.mappingSource, 4);
    Controller().view->SetProj(V3d_Zpos);
    Controller().FitAll();

    const plat::ViewPixels pixels =
        Grab(std::string("mixed_part_mode4_") + (fromProject ? "opened" : "applied"));
    auto brightness = [&](const gp_Pnt& world) {
        const wxPoint p = Project(world);
        if (p.x < 0 || p.y < 0 || p.x >= pixels.width || p.y >= pixels.height) return -1;
        const uint8_t* c = pixels.At(p.x, p.y);
        return int(c[0]) + c[1] + c[2];
    };
    // The mesh square: lit by the part's shading, not the picture's black
    // corner (and not the grey background).
    EXPECT_GT(brightness(gp_Pnt(-25, 10, 5)), 450) << "mesh face";
    // The box's top: the picture's white middle and its black frame.
    EXPECT_GT(brightness(gp_Pnt(10, 10, 10)), 600) << "box top";
    EXPECT_LT(brightness(gp_Pnt(10, 0.5, 10)), 150) << "box top's edge";
}

INSTANTIATE_TEST_SUITE_P(Route, MixedPartFrame, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "KeptInTheProject" : "AppliedInTheView";
                         });

}  // namespace
