// The controller on an off-screen view: scene display rules, highlight,
// box picking of very large meshes, and a drag whose mode key goes up first.
#include "view/ViewController.h"

#include <gtest/gtest.h>

#include <AIS_ListOfInteractive.hxx>
#include <BRep_Tool.hxx>
#include <TopExp.hxx>
#include <BRepPrimAPI_MakeBox.hxx>
#include <TColStd_ListOfInteger.hxx>
#include <BRepPrimAPI_MakeCylinder.hxx>
#include <BRep_Builder.hxx>
#include <Poly_Triangulation.hxx>
#include <SelectMgr_Selection.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Compound.hxx>
#include <gp_Vec.hxx>

#include "tests/view/ViewTestSupport.h"
#include "view/TextureDisplay.h"

using namespace viewtest;

namespace {

// A controller over a view that renders off screen.
struct OffscreenController {
    ViewController c;
    // Stays false when the constructor returns early for want of a graphic driver. The fixture
    // asserts it before a test body touches the view.
    bool ok = false;
    // Each step uses the one before: the driver makes the viewer, the viewer makes the view, and
    // the view gets its 400 x 300 window before SetUpView runs.
    OffscreenController() {
        Handle(OpenGl_GraphicDriver) driver = plat::CreateOcctGraphicDriver();
        if (driver.IsNull()) return;
        c.viewer = plat::CreateOcctViewer(driver);
        c.view = c.viewer->CreateView();
        c.view->SetWindow(plat::CreateOffscreenWindow(driver, 400, 300));
        c.SetUpView();
        ok = true;
    }
    // Also runs after the early return in the constructor, so Release is then called on a
    // controller that was given no viewer or view.
    ~OffscreenController() { c.Release(); }
};

// The scene and the controller are separate here: a test edits nodes in the scene, calls SyncScene
// or an update method, then reads the controller's maps, which are keyed by node id. Changing a
// node alone does not count as showing it.
class ControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testsupport::StartWx()) GTEST_SKIP() << "no display";
        oc = std::make_unique<OffscreenController>();
        // A fatal failure in SetUp keeps the test body from running, so the tests can use C()
        // without checking it.
        ASSERT_TRUE(oc->ok);
        doc = doctest::NewDoc();
    }
    // Members are destroyed in reverse order, which would drop the document first. Resetting here
    // releases the controller while the document still exists. After a skipped SetUp the pointer
    // is null and the reset does nothing.
    void TearDown() override { oc.reset(); }
    SceneModel& Scene() { return *doc->Scene(); }
    ViewController& C() { return oc->c; }
    // A cube from x to x + 10. The offset is built into the geometry and the node's transform is
    // left alone, so boxes at 0 and 20 have a gap of 10 between them.
    int32_t AddBox(double x, const wchar_t* name = L"box", int32_t parent = -1) {
        return Scene().AddPartNode(BRepPrimAPI_MakeBox(gp_Pnt(x, 0, 0), 10, 10, 10).Shape(), name,
                                   SceneColour{}, parent);
    }
    std::unique_ptr<OffscreenController> oc;
    std::unique_ptr<COrvoVuvezaDoc> doc;
};

TEST_F(ControllerTest, InvisibleRootsShowNothingAndKeepTheCamera) {
    const int32_t a = AddBox(0);
    const int32_t b = AddBox(100);
    Scene().FindNode(a)->visible = false;
    Scene().FindNode(b)->visible = false;
    // A scale set by hand, so that a refit of the camera during SyncScene would show up as a
    // changed value.
    C().view->SetScale(3.0);
    const double scale = C().view->Scale();
    C().SyncScene(&Scene());
    EXPECT_TRUE(C().nodeObjects.empty());
    EXPECT_DOUBLE_EQ(C().view->Scale(), scale);
}

TEST_F(ControllerTest, GroupsShowOnlyVisibleSubtrees) {
    const int32_t shown = Scene().AddGroupNode(L"shown");
    const int32_t hidden = Scene().AddGroupNode(L"hidden");
    const int32_t a = AddBox(0, L"a", shown);
    const int32_t b = AddBox(20, L"b", shown);
    const int32_t c = AddBox(40, L"c", hidden);
    // Each part covers one case: a is visible in a visible group, b is switched off itself, and c
    // keeps its own flag but sits under a hidden group. Only a may be displayed.
    Scene().FindNode(b)->visible = false;
    Scene().FindNode(hidden)->visible = false;
    C().SyncScene(&Scene());
    EXPECT_EQ(C().nodeObjects.size(), 1u);
    EXPECT_EQ(C().nodeObjects.count(a), 1u);
    EXPECT_EQ(C().nodeObjects.count(c), 0u);
}

TEST_F(ControllerTest, PlacementBecomesTheLocalTransformation) {
    const int32_t still = AddBox(0);
    const int32_t moved = AddBox(0);
    gp_Trsf t;
    t.SetTranslation(gp_Vec(0, 50, 0));
    Scene().FindNode(moved)->transform = t;
    // Kept from before the sync for the comparison below. IsSame needs the same underlying shape
    // and the same location, so a placement applied to the shape instead of the object would fail
    // it.
    const TopoDS_Shape shape = Scene().FindNode(moved)->shape;
    C().SyncScene(&Scene());
    EXPECT_FALSE(C().nodeObjects[still]->HasTransformation());
    ASSERT_TRUE(C().nodeObjects[moved]->HasTransformation());
    EXPECT_NEAR(C().nodeObjects[moved]->LocalTransformation().TranslationPart().Y(), 50, 1e-12);
    EXPECT_TRUE(C().nodeObjects[moved]->Shape().IsSame(shape));  // the shape itself never moves
    EXPECT_TRUE(C().nodeObjects[moved]->Shape().Location().IsIdentity());
}

TEST_F(ControllerTest, SheetsAreDoubleSidedOnlyThroughTheFullDisplay) {
    TopExp_Explorer ex(BRepPrimAPI_MakeBox(10, 10, 10).Shape(), TopAbs_FACE);
    const int32_t id = Scene().AddPartNode(ex.Current(), L"face", SceneColour{});
    C().SyncScene(&Scene());
    const Handle(CAisTexCulled) shown = C().nodeObjects[id];
    // Without an aspect of its own, the drawer would hand back a shared default, and the culling
    // read next would say nothing about this object.
    ASSERT_TRUE(shown->Attributes()->HasOwnShadingAspect());
    EXPECT_EQ(shown->Attributes()->ShadingAspect()->Aspect()->FaceCulling(),
              Graphic3d_TypeOfBackfacingModel_DoubleSided);
    C().RedisplayNode(&Scene(), id);
    // The object is looked up again by id, so the check does not rest on the handle taken before
    // the redisplay.
    EXPECT_NE(C().nodeObjects[id]->Attributes()->ShadingAspect()->Aspect()->FaceCulling(),
              Graphic3d_TypeOfBackfacingModel_DoubleSided);
}

TEST_F(ControllerTest, TexturedPartsByMode) {
    const std::wstring picture = (kOcctData / "images" / "hatch_1.png").wstring();
    const int32_t cylinder =
        Scene().AddPartNode(BRepPrimAPI_MakeCylinder(10, 30).Shape(), L"cyl", SceneColour{});
    const int32_t plate = AddBox(50);
    // The mapping source is not the display mode: source 3 on the cylinder and source 2 on the
    // plate both end in display mode 3, but for the plate it is the overlay that has it while the
    // part stays in mode 1.
    for (auto [id, mode] : {std::pair{cylinder, 3}, std::pair{plate, 2}}) {
        TextureMappingParams& t = Scene().FindNode(id)->texture;
        t.enabled = true;
        t.texturePath = picture;
        t.mappingSource = mode;
    }
    C().SyncScene(&Scene());
    EXPECT_EQ(C().nodeObjects[cylinder]->DisplayMode(), 3);  // the picture on the part itself
    EXPECT_EQ(C().overlays.count(cylinder), 0u);
    EXPECT_EQ(C().nodeObjects[plate]->DisplayMode(), 1);  // shaded, with an overlay in front
    ASSERT_EQ(C().overlays.count(plate), 1u);
    EXPECT_EQ(C().overlays[plate]->DisplayMode(), 3);
    // The overlay is never picked: a click there goes to the part.
    EXPECT_FALSE(C().context->IsSelected(C().overlays[plate]));
    TColStd_ListOfInteger modes;
    // A list left empty means that no selection mode is active on the overlay, so there is nothing
    // for the picker to detect.
    C().context->ActivatedModes(C().overlays[plate], modes);
    EXPECT_TRUE(modes.IsEmpty());
}

// Surface mode with several curved faces draws through the part's UV atlas;
// with one curved face the picture lies on the part itself.
TEST_F(ControllerTest, SurfaceModeUsesTheAtlasForSeveralCurvedFaces) {
    const std::wstring picture = (kOcctData / "images" / "hatch_1.png").wstring();
    const TopoDS_Shape screw = ReadStep(kOcctData / "step" / "screw.step");
    ASSERT_FALSE(screw.IsNull());
    const int32_t curved = Scene().AddPartNode(screw, L"screw", SceneColour{});
    const int32_t cylinder =
        Scene().AddPartNode(BRepPrimAPI_MakeCylinder(10, 30).Shape(), L"cyl", SceneColour{});
    for (int32_t id : {curved, cylinder}) {
        TextureMappingParams& t = Scene().FindNode(id)->texture;
        t.enabled = true;
        t.texturePath = picture;
        t.mappingSource = 4;
    }
    C().SyncScene(&Scene());
    // Must be fatal: the lookups with [] below would insert an empty handle for a missing id and
    // then dereference it.
    ASSERT_EQ(C().overlays.count(curved), 1u);
    EXPECT_EQ(C().nodeObjects[curved]->DisplayMode(), 1);
    EXPECT_TRUE(C().overlays[curved]->TextureRepeat());  // mode 4 repeats the picture
    EXPECT_EQ(C().overlays.count(cylinder), 0u);
    EXPECT_EQ(C().nodeObjects[cylinder]->DisplayMode(), 3);
}

TEST_F(ControllerTest, HighlightFollowsDisplayedSelectedNodes) {
    const int32_t a = AddBox(0);
    const int32_t hidden = AddBox(30);
    Scene().FindNode(hidden)->visible = false;
    C().SyncScene(&Scene());
    Scene().FindNode(a)->selected = true;
    Scene().FindNode(hidden)->selected = true;
    C().UpdateSelectionHighlight(&Scene());
    // Both nodes are selected, but the hidden one has no displayed object, so it stays out of the
    // set.
    EXPECT_EQ(C().highlighted, std::set<int32_t>{a});
    EXPECT_FALSE(C().annotations.empty());  // rulers of the selection

    C().RedisplayNode(&Scene(), a);  // stays highlighted without a full refresh
    EXPECT_EQ(C().highlighted, std::set<int32_t>{a});
    EXPECT_TRUE(C().context->IsHilighted(C().nodeObjects[a]));

    // Deselecting has to undo both results of the update, the highlight and the rulers.
    Scene().FindNode(a)->selected = false;
    C().UpdateSelectionHighlight(&Scene());
    EXPECT_TRUE(C().highlighted.empty());
    EXPECT_TRUE(C().annotations.empty());
}

TEST_F(ControllerTest, GizmoOnlyForSelectedParts) {
    const int32_t group = Scene().AddGroupNode(L"g");
    AddBox(0, L"a", group);
    C().SyncScene(&Scene());
    // The mode is switched on so that an empty gizmo can only come from the selection, not from
    // the gizmo being off.
    C().gizmoMode = kGizmoMove;
    Scene().FindNode(group)->selected = true;  // the group alone: no part selected
    C().UpdateGizmo(&Scene());
    EXPECT_TRUE(C().gizmoParts.empty());
}

// The mode key goes up before the button: the drag keeps the mode of the
// press, and the commit writes it.
TEST_F(ControllerTest, DragKeepsItsModeWhenTheKeyGoesUpFirst) {
    const int32_t id = AddBox(0);
    C().SyncScene(&Scene());
    Scene().FindNode(id)->selected = true;
    C().gizmoMode = kGizmoMove;
    // Comes after the selection and the mode are set, since this call also builds the gizmo; the
    // test makes no UpdateGizmo call of its own.
    C().UpdateSelectionHighlight(&Scene());
    ASSERT_EQ(C().gizmoParts.size(), 6u);
    const GizmoSize size = ComputeGizmoSize(10);
    int x = 0, y = 0;
    // Projects a point 60 % along the X shaft to pixels, so that the press lands on that arrow.
    // The size is computed from 10, the edge of the box.
    C().view->Convert(C().gizmoCentre.X() + size.shaftLength * 0.6, C().gizmoCentre.Y(),
                      C().gizmoCentre.Z(), x, y);
    ASSERT_TRUE(C().BeginGizmoDrag(&Scene(), x, y));
    EXPECT_EQ(C().dragAxis, 0);
    C().gizmoMode = kGizmoNone;  // W released
    C().DragGizmo(&Scene(), x + 60, y);
    EXPECT_TRUE(C().dragMoved);
    // The drag writes to the node at once, before any commit. The bound is loose because the
    // distance covered by 60 pixels depends on the view's scale.
    EXPECT_GT(Scene().FindNode(id)->transform.TranslationPart().X(), 0.5);
    // Ends the drag and hands back what the commit needs, so it has to come before
    // CommitGizmoDrag.
    const GizmoDrag drag = C().EndGizmoDrag();
    EXPECT_FALSE(C().dragging);
    doctest::OpCapture ops;
    ASSERT_TRUE(CommitGizmoDrag(*doc, drag));
    DrainPosts();
    ASSERT_EQ(ops.Records().size(), 1u);
    // Searching backwards from position 0 can only match at the start, so this is a prefix test;
    // the values after the node count are left open. Move is recorded although the mode was
    // already none at the release.
    EXPECT_EQ(ops.Records()[0].params.rfind("{\"mode\":\"Move\",\"axis\":\"X\",\"nodes\":1,", 0),
              0u);
}

// The axes: three coloured, unpickable lines from the origin that a scene
// refresh leaves alone and that are replaced, not doubled, when shown again.
TEST_F(ControllerTest, OriginAxesAreColouredUnpickableAndSurviveARefresh) {
    AddBox(0);
    C().SyncScene(&Scene());
    C().ShowOriginAxes(150);
    C().ShowOriginAxes(120);  // replaces the three
    const gp_Pnt ends[3] = {gp_Pnt(120, 0, 0), gp_Pnt(0, 120, 0), gp_Pnt(0, 0, 120)};
    const Quantity_Color colours[3] = {Quantity_Color(1.0, 0.2, 0.2, Quantity_TOC_RGB),
                                       Quantity_Color(0.2, 0.9, 0.2, Quantity_TOC_RGB),
                                       Quantity_Color(0.3, 0.5, 1.0, Quantity_TOC_RGB)};
    AIS_ListOfInteractive shown;
    C().context->DisplayedObjects(shown);
    EXPECT_EQ(shown.Size(), 4);  // the part and three axes
    for (int axis = 0; axis < 3; ++axis) {
        auto line = Handle(AIS_Shape)::DownCast(C().originAxes[axis]);
        ASSERT_FALSE(line.IsNull()) << axis;
        TopoDS_Vertex from, to;
        // Gives the start vertex first and the end vertex second, so the two checks below also fix
        // the direction of the line.
        TopExp::Vertices(TopoDS::Edge(line->Shape()), from, to);
        EXPECT_TRUE(BRep_Tool::Pnt(from).IsEqual(gp::Origin(), 1e-9)) << axis;
        EXPECT_TRUE(BRep_Tool::Pnt(to).IsEqual(ends[axis], 1e-9)) << axis;
        Quantity_Color colour;
        line->Color(colour);
        EXPECT_TRUE(colour.IsEqual(colours[axis])) << axis;
        EXPECT_DOUBLE_EQ(line->Width(), 2.5);
        TColStd_ListOfInteger modes;
        C().context->ActivatedModes(line, modes);
        EXPECT_TRUE(modes.IsEmpty()) << axis;
    }
    C().SyncScene(&Scene());
    for (const auto& axis : C().originAxes) EXPECT_TRUE(C().context->IsDisplayed(axis));
    // Has to take the lines out of the context and clear the handles as well; both are checked
    // below.
    C().HideOriginAxes();
    // DisplayedObjects appends to the list it is given. Without the clear, the four earlier
    // entries would be counted again and the size would be 5 instead of 1.
    shown.Clear();
    C().context->DisplayedObjects(shown);
    EXPECT_EQ(shown.Size(), 1);
    for (const auto& axis : C().originAxes) EXPECT_TRUE(axis.IsNull());
}

TEST(BoxPick, MoreThan110000FacesArePickedByOneBox) {
    // One face over the limit, with the sheet below exactly on it, so the pair pins down which
    // side of the boundary switches to the box.
    const TopoDS_Shape shape = doctest::TriangleSheet(CAisTexCulled::kBoxPickFaceLimit + 1, 400);
    TopoDS_Shape limit = doctest::TriangleSheet(CAisTexCulled::kBoxPickFaceLimit, 400);
    struct Case {
        const TopoDS_Shape* shape;
        int entities;
        int records;
    };
    // At the limit each face is its own pick entity and nothing is logged; one face more leaves a
    // single entity and one log record.
    for (const Case& c : {Case{&limit, CAisTexCulled::kBoxPickFaceLimit, 0}, Case{&shape, 1, 1}}) {
        Handle(CAisTexCulled) object = new CAisTexCulled(*c.shape);
        Handle(SelectMgr_Selection) selection = new SelectMgr_Selection(0);
        // Made anew for each case and before ComputeSelection, so a record from one case cannot
        // count in the other.
        doctest::LogLineCapture lines;
        object->ComputeSelection(selection, 0);
        DrainPosts();
        EXPECT_EQ(selection->Entities().Size(), c.entities);
        EXPECT_EQ(lines.Count({"[DBG|", "cat=View", "act=BoxPick"}), c.records);
    }
}

}  // namespace
