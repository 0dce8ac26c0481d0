// The texture application on an off-screen view: the mode written back for
// each kind of part, texture off, a hidden part, a failing mapping, and a
// mesh part in planar mode whose picture cannot be read.
#include "view/NodeTextureApply.h"

#include <gtest/gtest.h>

#include <BRepBndLib.hxx>
#include <BRepPrimAPI_MakeBox.hxx>
#include <BRepPrimAPI_MakeCylinder.hxx>
#include <BRep_Tool.hxx>
#include <Poly_Triangulation.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS.hxx>

#include "document/ModelImport.h"
#include "document/SceneModel.h"
#include "platform/Paths.h"
#include "support/TestSupport.h"
#include "tests/document/TexturePictureFixtures.h"
#include "tests/view/ViewTestSupport.h"
#include "view/NodeTexture.h"
#include "view/ViewController.h"

using namespace viewtest;
namespace fs = std::filesystem;

namespace {

// Runs ApplyNodeTextureToView against a real view drawn into an off-screen window, and checks both
// what it writes into the scene node and what the display objects show. Each test adds or imports
// parts and calls SyncScene, which makes the display objects for the visible ones, and then
// applies texture settings by node id. The return value tells whether the whole application
// succeeded; the node keeps its settings even when it did not. The controller needs the graphics
// driver, so the fixture starts wx before creating it.
struct OffscreenController {
    ViewController c;
    // Stays false when there is no graphics driver; a constructor has no return value, so the
    // fixture asserts on this flag instead.
    bool ok = false;
    OffscreenController() {
        Handle(OpenGl_GraphicDriver) driver = plat::CreateOcctGraphicDriver();
        if (driver.IsNull()) return;
        c.viewer = plat::CreateOcctViewer(driver);
        c.view = c.viewer->CreateView();
        c.view->SetWindow(plat::CreateOffscreenWindow(driver, 400, 300));
        c.SetUpView();
        ok = true;
    }
    // Runs after the early return too, when the viewer and the view were never created.
    ~OffscreenController() { c.Release(); }
};

// Does any face triangulation of the shape carry UV nodes?
bool AnyUvNodes(const TopoDS_Shape& shape) {
    for (TopExp_Explorer ex(shape, TopAbs_FACE); ex.More(); ex.Next()) {
        TopLoc_Location loc;
        const Handle(Poly_Triangulation) t =
            BRep_Tool::Triangulation(TopoDS::Face(ex.Current()), loc);
        if (!t.IsNull() && t->HasUVNodes()) return true;
    }
    return false;
}

class ApplyTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp keeps the test body from running, but TearDown still runs, with oc still
        // null.
        if (!testsupport::StartWx()) GTEST_SKIP() << "no display";
        oc = std::make_unique<OffscreenController>();
        ASSERT_TRUE(oc->ok);
        doc = doctest::NewDoc();
        textest::WritePng(tmp / "ramp.png", textest::Ramp(64, 64));
    }
    // The controller goes first, while the document whose scene it was synced with is alive. Left
    // to the order of the members, doc, declared after oc, would be destroyed before it.
    void TearDown() override { oc.reset(); }
    SceneModel& Scene() { return *doc->Scene(); }
    ViewController& C() { return oc->c; }
    // The file need not exist: the failing cases pass the name of a picture that was never
    // written.
    TextureMappingParams Picture(int32_t mode, const std::string& file = "ramp.png") {
        TextureMappingParams p = textest::Params(tmp / file, 96.0f);
        p.enabled = true;
        p.mappingSource = mode;
        return p;
    }
    // The scene may hold other parts already, such as the CAD cylinder in the mode test, so the
    // part is found by the extension of its source file. A second file of the same format would
    // give the first one's part again. Returns -1 when nothing matches, which is why callers
    // assert an id above 0.
    int32_t ImportFirstPart(const fs::path& file) {
        EXPECT_TRUE(ImportModelIntoScene(Scene(), plat::FromPath(file)));
        for (const SceneNode& n : Scene().nodes)
            if (n.IsPart() &&
                n.sourceExt == ModelSourceExt(ModelFormatOfPath(plat::FromPath(file))))
                return n.id;
        return -1;
    }
    // Writes a flat 10 by 10 sheet: nine points 5 apart, texture coordinates from 0 to 1 in steps
    // of 0.5, and four squares of two triangles each.
    fs::path UvObj() {
        std::string obj;
        for (int j = 0; j < 3; ++j)
            for (int i = 0; i < 3; ++i) {
                obj += "v " + std::to_string(i * 5) + " " + std::to_string(j * 5) + " 0\n";
                obj += "vt " + std::to_string(i / 2.0) + " " + std::to_string(j / 2.0) + "\n";
            }
        for (int j = 0; j < 2; ++j)
            for (int i = 0; i < 2; ++i) {
                // OBJ indices start at 1 and a row has three points, so the first square is 1, 2,
                // 5, 4 and the last is 5, 6, 9, 8. Each v is written together with its vt, so one
                // number serves for both.
                const int a = j * 3 + i + 1, b = a + 1, c = a + 4, d = a + 3;
                auto v = [](int k) { return std::to_string(k) + "/" + std::to_string(k); };
                obj += "f " + v(a) + " " + v(b) + " " + v(c) + "\n";
                obj += "f " + v(a) + " " + v(c) + " " + v(d) + "\n";
            }
        testsupport::WriteBytes(tmp / "uv.obj", obj);
        return tmp / "uv.obj";
    }

    testsupport::TempDir tmp;
    std::unique_ptr<OffscreenController> oc;
    std::unique_ptr<COrvoVuvezaDoc> doc;
};

TEST_F(ApplyTest, ResolvedModeIsWrittenBackForEachKindOfPart) {
    const int32_t cad =
        Scene().AddPartNode(BRepPrimAPI_MakeCylinder(10, 20).Shape(), L"cad", SceneColour{});
    const int32_t stl = ImportFirstPart("/usr/share/opencascade/data/stl/sh1.stl");
    const int32_t obj = ImportFirstPart(UvObj());
    ASSERT_GT(stl, 0);
    ASSERT_GT(obj, 0);
    // Synced after all three parts are in, so that each has a display object to apply the texture
    // to.
    C().SyncScene(&Scene());
    struct Row {
        const char* part;
        int32_t id;
        int32_t expected[3];  // for requested 0, 3, 4
    };
    const Row rows[] = {{"CAD cylinder", cad, {3, 3, 4}},
                        {"STL mesh", stl, {2, 2, 2}},
                        {"OBJ with vt", obj, {1, 1, 1}}};
    // The CAD part takes 3 for 0 and keeps 3 and 4. The plain mesh falls back to 2 for all three
    // requests, and the mesh with its own coordinates to 1.
    const int32_t requested[3] = {0, 3, 4};
    for (const Row& row : rows)
        for (int i = 0; i < 3; ++i) {
            // Each round passes fresh settings, so the mode written back by the round before does
            // not leak into the next request.
            const bool ok = ApplyNodeTextureToView(C(), doc.get(), row.id, Picture(requested[i]));
            const SceneNode* n = Scene().FindNode(row.id);
            EXPECT_EQ(n->texture.mappingSource, row.expected[i])
                << row.part << ", requested " << requested[i];
            EXPECT_TRUE(ok) << row.part << ", requested " << requested[i];
            EXPECT_EQ(n->texture.gridDirty, !ok);
            EXPECT_TRUE(DepthGridHasCells(*n));
        }
    EXPECT_TRUE(doc->IsModified());
}

// Switching off needs only the display object, so it must work after the node is deleted.
// Switching on also has to fill the node's depth grid, so without a node it returns false.
TEST_F(ApplyTest, TextureOffSucceedsEvenWithoutTheNode) {
    const int32_t id = Scene().AddPartNode(doctest::Box(0, 0, 0, 10, 10, 5), L"box", SceneColour{});
    C().SyncScene(&Scene());
    ASSERT_TRUE(ApplyNodeTextureToView(C(), doc.get(), id, Picture(3)));
    EXPECT_EQ(C().nodeObjects.at(id)->DisplayMode(), 3);  // wrapped on the part itself
    Scene().DeleteNode(id);                               // the display object outlives the node
    EXPECT_TRUE(ApplyNodeTextureToView(C(), doc.get(), id, TextureMappingParams{}));
    EXPECT_EQ(C().nodeObjects.at(id)->DisplayMode(), 1);
    EXPECT_FALSE(C().nodeObjects.at(id)->TextureMapState());
    EXPECT_TRUE(C().overlays.empty());
    // Texture on for a node that is gone: shown on the object, no grid.
    EXPECT_FALSE(ApplyNodeTextureToView(C(), doc.get(), id, Picture(2)));
}

TEST_F(ApplyTest, HiddenPartKeepsItsSettings) {
    const int32_t id = Scene().AddPartNode(doctest::Box(0, 0, 0, 10, 10, 5), L"box", SceneColour{});
    Scene().FindNode(id)->visible = false;
    C().SyncScene(&Scene());
    ASSERT_EQ(C().nodeObjects.count(id), 0u);
    // Cleared so that the check further down proves the application itself marks the document as
    // modified.
    doc->SetModifiedFlag(false);
    const TextureMappingParams p = Picture(2);
    // False here means that nothing was shown, not that the settings were refused.
    EXPECT_FALSE(ApplyNodeTextureToView(C(), doc.get(), id, p));
    const SceneNode& n = *Scene().FindNode(id);
    EXPECT_EQ(n.texture.texturePath, p.texturePath);
    EXPECT_TRUE(n.texture.enabled);
    EXPECT_TRUE(n.texture.gridDirty);  // built when the part is next needed
    EXPECT_TRUE(doc->IsModified());
    // Removing the texture of a hidden part is kept as well.
    EXPECT_FALSE(ApplyNodeTextureToView(C(), doc.get(), id, TextureMappingParams{}));
    EXPECT_FALSE(Scene().FindNode(id)->texture.enabled);
    // With the texture off there is no grid to build, so the flag left by the call before has to
    // be cleared.
    EXPECT_FALSE(Scene().FindNode(id)->texture.gridDirty);
}

// The picture cannot be read, so no grid comes out and the call returns false, but the mode is
// still written back and the overlay stays. The dirty flag keeps the need for a new grid on
// record.
TEST_F(ApplyTest, FailingMappingMarksTheGridDirty) {
    const int32_t id = Scene().AddPartNode(doctest::Box(0, 0, 0, 10, 10, 5), L"box", SceneColour{});
    C().SyncScene(&Scene());
    TextureMappingParams p = Picture(2, "missing.png");
    p.imageWidthPx = p.imageHeightPx = 64;  // as the dialog measured it before it went
    EXPECT_FALSE(ApplyNodeTextureToView(C(), doc.get(), id, p));
    const SceneNode& n = *Scene().FindNode(id);
    EXPECT_TRUE(n.texture.gridDirty);
    EXPECT_EQ(n.texture.mappingSource, 2);
    EXPECT_EQ(C().overlays.count(id), 1u);  // the display stays textured
}

TEST_F(ApplyTest, MeshPartInPlanarModeWithoutPictureStaysVisible) {
    const int32_t id = ImportFirstPart("/usr/share/opencascade/data/stl/sh1.stl");
    ASSERT_GT(id, 0);
    C().SyncScene(&Scene());
    // Copying a TopoDS_Shape shares the underlying faces, so a change made to the part's own
    // triangulation during the call would show up through this variable as well.
    const TopoDS_Shape nodeShape = Scene().FindNode(id)->shape;
    ASSERT_FALSE(AnyUvNodes(nodeShape));
    TextureMappingParams p = Picture(2, "unreadable.png");
    testsupport::WriteBytes(tmp / "unreadable.png", "not a picture");
    EXPECT_FALSE(ApplyNodeTextureToView(C(), doc.get(), id, p));
    EXPECT_TRUE(C().overlays.empty());

    // The object shows a copy of the mesh, triangulations included; the
    // part's own triangulation is left as it was.
    const Handle(CAisTexCulled) object = C().nodeObjects.at(id);
    EXPECT_FALSE(object->Shape().IsSame(nodeShape));
    EXPECT_FALSE(AnyUvNodes(nodeShape));
    // An imported STL face has its triangles and no surface to mesh anew, so a copy that dropped
    // the triangulations would draw nothing.
    int triangles = 0;
    for (TopExp_Explorer ex(object->Shape(), TopAbs_FACE); ex.More(); ex.Next()) {
        TopLoc_Location loc;
        const Handle(Poly_Triangulation) t =
            BRep_Tool::Triangulation(TopoDS::Face(ex.Current()), loc);
        if (!t.IsNull()) triangles += t->NbTriangles();
    }
    EXPECT_GT(triangles, 0);

    C().FitAll();
    C().Redraw();
    plat::ViewPixels px;
    ASSERT_TRUE(plat::GrabViewPixels(C().view, px));
    KeepScreenshot(px, "texture_mesh_planar_unreadable");
    // Counting triangles does not prove that they are drawn. The middle of the part's box is
    // projected to a pixel and compared with one near the corner, taken as background; equal
    // colours would mean the part has vanished.
    Bnd_Box box;
    BRepBndLib::Add(nodeShape, box);
    double x0, y0, z0, x1, y1, z1;
    box.Get(x0, y0, z0, x1, y1, z1);
    int x = 0, y = 0;
    C().view->Convert((x0 + x1) / 2, (y0 + y1) / 2, (z0 + z1) / 2, x, y);
    // The projected point must lie inside the picture before its pixel is read.
    ASSERT_GE(x, 0);
    ASSERT_LT(x, px.width);
    ASSERT_GE(y, 0);
    ASSERT_LT(y, px.height);
    EXPECT_FALSE(Near(PixelAt(px, x, y), PixelAt(px, 2, 2))) << x << "," << y;
}

}  // namespace
