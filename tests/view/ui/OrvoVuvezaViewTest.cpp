// The view in its own window under Xvfb: screw.step shown shaded, selected,
// and with the gizmo and rulers while W is held.
#include "view/OrvoVuvezaView.h"

#include <gtest/gtest.h>

#include <BRepPrimAPI_MakeBox.hxx>
#include <gp_Vec.hxx>

#include <algorithm>

#include "document/ShapeBoxCache.h"
#include "platform/Text.h"
#include "support/TestSupport.h"
#include "tests/view/ViewTestSupport.h"

using namespace viewtest;

namespace {

// Puts the screw into a document before any window exists, so the view finds it when it is first
// filled. Tests create their ViewWindow as a local variable: it is destroyed before doc, to which
// its view holds a plain pointer.
class ViewWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testsupport::StartWx()) GTEST_SKIP() << "no display";
        doc = doctest::NewDoc();
        const TopoDS_Shape screw = ReadStep(kOcctData / "step" / "screw.step");
        // ReadStep returns a null shape when the file cannot be read. A fatal failure or a skip in
        // SetUp keeps the test body from running, so no test looks up a node with id still at -1.
        ASSERT_FALSE(screw.IsNull());
        id = doc->Scene()->AddPartNode(screw, L"screw", SceneColour{});
    }
    std::unique_ptr<COrvoVuvezaDoc> doc;
    int32_t id = -1;
};

TEST_F(ViewWindowTest, ShowsThePartShadedAndHighlightsTheSelection) {
    ViewWindow w(doc.get());
    ASSERT_TRUE(w.Ready());
    ASSERT_EQ(w.Controller().nodeObjects.size(), 1u);

    plat::ViewPixels shaded = w.Grab();
    KeepScreenshot(shaded, "view_shaded");
    // The corner pixel serves as the background colour. The three other samples must match it
    // within 6 per channel, which shows that the background is even and that the part leaves those
    // places free.
    const Rgb corner = PixelAt(shaded, 2, 2);
    EXPECT_TRUE(Near(corner, PixelAt(shaded, shaded.width - 3, 2)));
    EXPECT_TRUE(Near(corner, PixelAt(shaded, 2, shaded.height / 2)));
    EXPECT_TRUE(Near(corner, PixelAt(shaded, shaded.width - 3, shaded.height - 3)));

    // The middle of the bounding box is projected to a pixel, so the check follows the part
    // wherever the camera puts it. The same pixel is read again after selecting.
    Bnd_Box box = PartBoundingBox(*doc->Scene()->FindNode(id));
    double x0, y0, z0, x1, y1, z1;
    box.Get(x0, y0, z0, x1, y1, z1);
    const wxPoint c = w.Project(gp_Pnt((x0 + x1) / 2, (y0 + y1) / 2, (z0 + z1) / 2));
    ASSERT_GE(c.x, 0);
    ASSERT_LT(c.x, shaded.width);
    EXPECT_FALSE(Near(PixelAt(shaded, c.x, c.y), corner)) << c.x << "," << c.y;

    doc->Scene()->FindNode(id)->selected = true;
    // The flag changes the model alone; this call carries it over to the displayed objects and has
    // to come before the next grab.
    w.View().UpdateSelectionHighlight();
    plat::ViewPixels selected = w.Grab();
    KeepScreenshot(selected, "view_selected");
    const Rgb centre = PixelAt(selected, c.x, c.y);
    EXPECT_TRUE(IsHighlight(centre)) << centre.r << "," << centre.g << "," << centre.b;
    EXPECT_FALSE(IsHighlight(PixelAt(selected, 2, 2)));
}

}  // namespace

namespace {

TEST_F(ViewWindowTest, HoldingWShowsTheGizmoAndRulers) {
    ViewWindow w(doc.get());
    ASSERT_TRUE(w.Ready());
    doc->Scene()->FindNode(id)->selected = true;
    w.View().UpdateSelectionHighlight();
    ViewController& c = w.Controller();
    // No key event is sent: the mode is set directly, and UpdateGizmo builds the gizmo from it and
    // the selected part.
    c.gizmoMode = kGizmoMove;
    c.UpdateGizmo(doc->Scene());
    c.Redraw();
    ASSERT_EQ(c.gizmoParts.size(), 6u);
    EXPECT_FALSE(c.annotations.empty());
    plat::ViewPixels held = w.Grab();
    KeepScreenshot(held, "view_w_held");

    Bnd_Box box = PartBoundingBox(*doc->Scene()->FindNode(id));
    double x0, y0, z0, x1, y1, z1;
    box.Get(x0, y0, z0, x1, y1, z1);
    const GizmoSize size = ComputeGizmoSize(std::max({x1 - x0, y1 - y0, z1 - z0}));
    // The sample point lies on the +X shaft, 60% of the way along it: with a shaft length of 50 it
    // is 30 units from the gizmo's centre.
    const wxPoint a =
        w.Project(c.gizmoCentre.Translated(gp_Vec(1, 0, 0) * (size.shaftLength * 0.6)));
    int red = 0;
    // A 7 by 7 pixel patch allows for rounding in the projection, and the clamp keeps the reads
    // inside the image.
    for (int dy = -3; dy <= 3; ++dy)
        for (int dx = -3; dx <= 3; ++dx) {
            const Rgb p = PixelAt(held, std::clamp(a.x + dx, 0, held.width - 1),
                                  std::clamp(a.y + dy, 0, held.height - 1));
            red += p.r > 180 && p.g < 140 && p.b < 140;
        }
    EXPECT_GT(red, 0) << "no X-arrow colour near " << a.x << "," << a.y;

    // The part is still selected here, so the gizmo has to disappear because of the mode alone.
    c.gizmoMode = kGizmoNone;
    c.UpdateGizmo(doc->Scene());
    EXPECT_TRUE(c.gizmoParts.empty());
}

// A face with a picture in planar mode shows the picture's pixels: the
// dark strokes of the hatch that the plain face does not have.
TEST(ViewTextureTest, PlanarTexturedFaceShowsThePicture) {
    if (!testsupport::StartWx()) GTEST_SKIP() << "no display";
    auto darkPixels = [](const plat::ViewPixels& p) {
        int n = 0;
        for (int y = 0; y < p.height; ++y)
            for (int x = 0; x < p.width; ++x) {
                const Rgb c = PixelAt(p, x, y);
                // Dark means that the three channels add up to less than 150, an average below 50
                // of 255.
                n += c.r + c.g + c.b < 150;
            }
        return n;
    };
    const TopoDS_Shape face = ReadBrep(kOcctData / "occ" / "face.brep");
    ASSERT_FALSE(face.IsNull());
    int plain = 0, textured = 0;
    // Both passes build a fresh document and window, so nothing carries over from the plain pass
    // to the textured one. The texture is set before the window is created, which makes it part of
    // the first display.
    for (bool withPicture : {false, true}) {
        auto doc = doctest::NewDoc();
        const int32_t id = doc->Scene()->AddPartNode(face, L"face", SceneColour{});
        if (withPicture) {
            TextureMappingParams& t = doc->Scene()->FindNode(id)->texture;
            t.enabled = true;
            t.texturePath = (kOcctData / "images" / "hatch_1.png").wstring();
            t.mappingSource = 2;
            t.scaleAnchor = 1;  // the picture covers the face
        }
        ViewWindow w(doc.get());
        ASSERT_TRUE(w.Ready());
        w.Controller().view->SetProj(V3d_Zpos);  // from above, as the picture is laid
        // The fit comes after SetProj because the space the face takes up in the window depends on
        // the direction.
        w.Controller().FitAll();
        const plat::ViewPixels pixels = w.Grab();
        KeepScreenshot(pixels, withPicture ? "view_face_textured" : "view_face_plain");
        (withPicture ? textured : plain) = darkPixels(pixels);
        EXPECT_EQ(w.Controller().overlays.size(), withPicture ? 1u : 0u);
    }
    // Comparing with the plain pass discounts dark pixels that have nothing to do with the
    // picture; the margin of 500 keeps a few stray ones from passing the test.
    EXPECT_GT(textured, plain + 500) << "plain " << plain << ", textured " << textured;
}

}  // namespace

namespace {

// The picture is not turned over: a picture dark in its top half, stretched
// over a plate seen from above, darkens the plate's far (high Y) half.
TEST(ViewTextureTest, PictureTopLiesTowardsPlusY) {
    if (!testsupport::StartWx()) GTEST_SKIP() << "no display";
    testsupport::TempDir dir;
    plat::ViewPixels picture;
    picture.width = 8;
    picture.height = 8;
    picture.rgb.assign(8 * 8 * 3, 255);
    // Rows are stored from the top, 8 pixels of 3 bytes each, so the first 96 of the 192 bytes
    // turn black and the rest stay white.
    std::fill(picture.rgb.begin(), picture.rgb.begin() + 8 * 4 * 3, 0);  // rows 0..3: the top
    const std::string path = (dir / "top_dark.png").string();
    ASSERT_TRUE(plat::WriteViewPixelsPng(picture, path));

    auto doc = doctest::NewDoc();
    const int32_t id = doc->Scene()->AddPartNode(
        BRepPrimAPI_MakeBox(gp_Pnt(0, 0, 0), 40, 20, 1).Shape(), L"plate", SceneColour{});
    TextureMappingParams& t = doc->Scene()->FindNode(id)->texture;
    t.enabled = true;
    t.texturePath = plat::Utf8ToWide(path);
    t.mappingSource = 2;
    t.scaleAnchor = 1;
    t.fitMode = 1;  // stretched over the plate
    ViewWindow w(doc.get());
    ASSERT_TRUE(w.Ready());
    w.Controller().view->SetProj(V3d_Zpos);
    w.Controller().FitAll();
    const plat::ViewPixels pixels = w.Grab();
    KeepScreenshot(pixels, "view_plate_top_dark");
    // Both points lie on the plate's upper face at z = 1. With a depth of 20 the halves meet at y
    // = 10, and y = 16 and y = 4 are 6 units away from that line, clear of any blending there. A
    // picture turned over would swap the two results.
    const wxPoint farSide = w.Project(gp_Pnt(20, 16, 1));
    const wxPoint nearSide = w.Project(gp_Pnt(20, 4, 1));
    const Rgb far = PixelAt(pixels, farSide.x, farSide.y);
    const Rgb near = PixelAt(pixels, nearSide.x, nearSide.y);
    EXPECT_LT(far.r + far.g + far.b, 150) << far.r << "," << far.g << "," << far.b;
    EXPECT_GT(near.r + near.g + near.b, 500) << near.r << "," << near.g << "," << near.b;
}

}  // namespace

namespace {

// Surface mode on the screw (several curved faces) draws the picture through
// the part's UV atlas, over the head seen from above.
TEST_F(ViewWindowTest, SurfaceModeShowsThePictureThroughTheAtlas) {
    TextureMappingParams& t = doc->Scene()->FindNode(id)->texture;
    t.enabled = true;
    t.texturePath = (kOcctData / "images" / "hatch_1.png").wstring();
    t.mappingSource = 4;
    ViewWindow w(doc.get());
    ASSERT_TRUE(w.Ready());
    // The screw has several faces, yet the part gets a single overlay.
    ASSERT_EQ(w.Controller().overlays.size(), 1u);
    w.Controller().view->SetProj(V3d_Zpos);
    w.Controller().FitAll();
    const plat::ViewPixels pixels = w.Grab();
    KeepScreenshot(pixels, "view_screw_atlas");
    int dark = 0;
    for (int y = 0; y < pixels.height; ++y)
        for (int x = 0; x < pixels.width; ++x) {
            const Rgb c = PixelAt(pixels, x, y);
            dark += c.r + c.g + c.b < 150;
        }
    EXPECT_GT(dark, 1000);
}

}  // namespace
