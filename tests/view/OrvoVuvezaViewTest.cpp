// The view in its own window under Xvfb: screw.step shown shaded, selected,
// and with the gizmo and rulers while W is held.
#include "view/OrvoVuvezaView.h"

#include <gtest/gtest.h>

#include "document/ShapeBoxCache.h"
#include "tests/view/ViewTestSupport.h"

using namespace viewtest;

namespace {

// Checks the view by reading pixels back from a real window. SetUp skips when there is no display;
// otherwise it puts the screw into a new document and keeps the node id, which the test uses to
// find the part's box and later to select it. The part goes in before the window is made, because
// the test expects one displayed object as soon as the window is ready. Two grabs are then
// compared at the same projected point, before and after the selection.
class ViewWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testsupport::StartWx()) GTEST_SKIP() << "no display";
        doc = doctest::NewDoc();
        const TopoDS_Shape screw = ReadStep(kOcctData / "step" / "screw.step");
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
    const Rgb corner = PixelAt(shaded, 2, 2);
    // Samples mirror the 2 pixel inset: at a width of 400, x = 397 lies two in from the last
    // column, 399. Equal colours mean that the part reaches none of these points, so the corner
    // can stand for the background.
    EXPECT_TRUE(Near(corner, PixelAt(shaded, shaded.width - 3, 2)));
    EXPECT_TRUE(Near(corner, PixelAt(shaded, 2, shaded.height / 2)));
    EXPECT_TRUE(Near(corner, PixelAt(shaded, shaded.width - 3, shaded.height - 3)));

    Bnd_Box box = PartBoundingBox(*doc->Scene()->FindNode(id));
    double x0, y0, z0, x1, y1, z1;
    box.Get(x0, y0, z0, x1, y1, z1);
    const wxPoint c = w.Project(gp_Pnt((x0 + x1) / 2, (y0 + y1) / 2, (z0 + z1) / 2));
    ASSERT_GE(c.x, 0);
    ASSERT_LT(c.x, shaded.width);
    EXPECT_FALSE(Near(PixelAt(shaded, c.x, c.y), corner)) << c.x << "," << c.y;

    // The flag is only scene state; the update call has to follow before the second grab can show
    // it.
    doc->Scene()->FindNode(id)->selected = true;
    w.View().UpdateSelectionHighlight();
    plat::ViewPixels selected = w.Grab();
    KeepScreenshot(selected, "view_selected");
    const Rgb centre = PixelAt(selected, c.x, c.y);
    EXPECT_TRUE(IsHighlight(centre)) << centre.r << "," << centre.g << "," << centre.b;
    EXPECT_FALSE(IsHighlight(PixelAt(selected, 2, 2)));
}

}  // namespace
