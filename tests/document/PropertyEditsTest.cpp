/*
 * Tests property edits at two levels. The lower tests call the Apply functions directly on a
 * SceneNode or its texture parameters and judge the outcome mostly by the part's world box. The
 * upper ones send PropertyEdit values through ModelEditProperty on a document and also watch the
 * undo and redo stacks, the modified flag and the captured log. Both levels tell Done from
 * Ignored, for a value that changes nothing or makes no sense as a size, and from Refused, for a
 * value out of range. An edit that does not end as Done must leave the part as it was.
 */
#include "document/PropertyEdits.h"

#include <BRepPrimAPI_MakeBox.hxx>
#include <Standard_Failure.hxx>
#include <gp_Ax1.hxx>

#include <gtest/gtest.h>

#include <cmath>

#include "document/OrvoVuvezaDoc.h"
#include "document/SceneModel.h"
#include "log/OrvoLogService.h"
#include "platform/Number.h"
#include "platform/Picture.h"
#include "support/LogCapture.h"
#include "support/PropertyEditFixtures.h"
#include "support/TestSupport.h"
#include "tests/document/TexturePictureFixtures.h"

namespace {

struct Box3 {
    double lo[3], hi[3];
};
Box3 WorldBox(const SceneNode& n) {
    Box3 b{};
    // EXPECT is used because gtest's ASSERT macros need a function that returns void. A void box
    // is reported here, and Get then throws and ends the test.
    const Bnd_Box box = NodeWorldBox(n);
    EXPECT_FALSE(box.IsVoid());
    box.Get(b.lo[0], b.lo[1], b.lo[2], b.hi[0], b.hi[1], b.hi[2]);
    return b;
}

// MakeBox puts one corner at the origin, so the centre lies at half the sizes: a 10 mm box has its
// centre at 5. The placement and baseShape keep their defaults, as for a part that has had no size
// edit.
SceneNode BoxNode(double dx, double dy, double dz) {
    SceneNode n;
    n.id = 1;
    n.name = L"\u5BE6\u9AD4";  // "實體"
    n.shape = BRepPrimAPI_MakeBox(dx, dy, dz).Shape();
    return n;
}

// In mm. Bnd_Box::Get widens the box by its gap, so a world box with a larger gap than this would
// fail the comparisons.
constexpr double kTol = 1e-6;

TEST(PropertyEditsTest, BoxTopologyAndTypeName) {
    const SceneNode n = BoxNode(10, 20, 30);
    const TopologyCounts c = CountTopology(n.shape);
    EXPECT_EQ(c.faces, 6);
    // Uses are counted, not distinct items. Six faces with four edges give 24, though a box has 12
    // edges, and two vertices for each edge use give 48, though it has 8 corners.
    EXPECT_EQ(c.edges, 24);
    EXPECT_EQ(c.vertices, 48);
    EXPECT_EQ(ShapeTypeStringId(n.shape), 43219u);  // "實體"
    EXPECT_EQ(ShapeTypeStringId(TopoDS_Shape()), 43216u);
}

TEST(PropertyEditsTest, SizeEditsAreRelativeToTheBaseAndKeepLaterMoves) {
    SceneNode n = BoxNode(10, 10, 10);
    ASSERT_EQ(ApplySizeEdit(n, 0, 20), NodeEditResult::Done);
    Box3 b = WorldBox(n);
    EXPECT_NEAR(b.hi[0] - b.lo[0], 20, kTol);
    EXPECT_NEAR(b.lo[0], 0, kTol);  // the minimum corner stays
    // Counted from the base width of 10, the factor goes to 2 and then back to 1, so the step in
    // between leaves no rounding behind.
    ASSERT_EQ(ApplySizeEdit(n, 0, 10), NodeEditResult::Done);
    b = WorldBox(n);
    EXPECT_NEAR(b.hi[0] - b.lo[0], 10, kTol) << "back to the first width exactly";

    // Size, move X by +10, size again: the move stays.
    ASSERT_EQ(ApplySizeEdit(n, 1, 30), NodeEditResult::Done);
    ASSERT_EQ(ApplyPositionEdit(n, 0, 15), NodeEditResult::Done);  // centre 5 -> 15
    // This is the edit that could lose the move: if it rebuilt the part from its base without the
    // shift, X would fall back from 10..20 to 0..10.
    ASSERT_EQ(ApplySizeEdit(n, 2, 40), NodeEditResult::Done);
    b = WorldBox(n);
    EXPECT_NEAR(b.lo[0], 10, kTol);
    EXPECT_NEAR(b.hi[0], 20, kTol);
    EXPECT_NEAR(b.hi[1] - b.lo[1], 30, kTol);
    EXPECT_NEAR(b.hi[2] - b.lo[2], 40, kTol);
}

TEST(PropertyEditsTest, ZeroAndNegativeSizesChangeNothing) {
    // 1e-12 is positive but far too thin for a solid, so it is treated like zero.
    for (double v : {0.0, -5.0, 1e-12}) {
        SceneNode n = BoxNode(10, 10, 10);
        const TopoDS_Shape before = n.shape;
        EXPECT_EQ(ApplySizeEdit(n, 0, v), NodeEditResult::Ignored) << v;
        EXPECT_TRUE(n.shape.IsSame(before));
        // An ignored edit must not store a base either, or the part would look as if it had been
        // resized.
        EXPECT_TRUE(n.baseShape.IsNull());
    }
}

TEST(PropertyEditsTest, RotatedPlacementIsFoldedForSizeAndKeptForPosition) {
    SceneNode n = BoxNode(10, 20, 5);
    gp_Trsf rot;
    rot.SetRotation(gp_Ax1(gp_Pnt(0, 0, 0), gp_Dir(0, 0, 1)), M_PI / 2);
    gp_Trsf shift;
    shift.SetTranslation(gp_Vec(100, 0, 0));
    // The right-hand factor acts first: the quarter turn takes the box to X -20..0 and Y 0..10,
    // and the shift then takes it to X 80..100.
    n.transform = shift * rot;
    const Box3 before = WorldBox(n);
    EXPECT_NEAR(before.hi[0] - before.lo[0], 20, kTol);  // rotated: X extent is 20

    // X = 0 keeps the rotation and the extents; Y and Z centres stay.
    SceneNode moved = n;
    // The value is the wanted centre of the world box, so the centre goes from 90 to 0 and the box
    // ends at X -10..10.
    ASSERT_EQ(ApplyPositionEdit(moved, 0, 0), NodeEditResult::Done);
    const Box3 m = WorldBox(moved);
    EXPECT_NEAR((m.lo[0] + m.hi[0]) / 2, 0, kTol);
    EXPECT_NEAR(m.hi[0] - m.lo[0], 20, kTol);
    EXPECT_NEAR(m.hi[1] - m.lo[1], 10, kTol);
    EXPECT_NEAR((m.lo[1] + m.hi[1]) / 2, (before.lo[1] + before.hi[1]) / 2, kTol);
    EXPECT_NEAR((m.lo[2] + m.hi[2]) / 2, (before.lo[2] + before.hi[2]) / 2, kTol);

    // W on the rotated part scales along world X; the minimum corner stays.
    ASSERT_EQ(ApplySizeEdit(n, 0, 40), NodeEditResult::Done);
    // A gp_Trsf can scale only evenly in all directions. A stretch along one world axis therefore
    // has to go into the shape together with the rotation, and the placement returns to identity.
    EXPECT_TRUE(IsIdentityPlacement(n.transform));
    const Box3 s = WorldBox(n);
    EXPECT_NEAR(s.hi[0] - s.lo[0], 40, kTol);
    EXPECT_NEAR(s.lo[0], before.lo[0], kTol);
    // Scaling along the part's own X axis would have changed this extent, because that axis now
    // points along world Y.
    EXPECT_NEAR(s.hi[1] - s.lo[1], 10, kTol);
}

TEST(PropertyEditsTest, FailedTransformationLeavesTheNodeAsItWas) {
    SceneNode n = BoxNode(10, 10, 10);
    gp_Trsf shift;
    shift.SetTranslation(gp_Vec(5, 0, 0));
    n.transform = shift;
    const TopoDS_Shape shape = n.shape;
    std::wstring failure;
    // The last argument stands in for the kernel call, so a failure can be forced at the point
    // where the new shape would be built.
    EXPECT_EQ(ApplySizeEdit(n, 0, 20, &failure,
                            [](const TopoDS_Shape&, const gp_GTrsf&) -> TopoDS_Shape {
                                throw Standard_Failure("kernel says no");
                            }),
              NodeEditResult::KernelFailure);
    EXPECT_EQ(failure, L"kernel says no");
    // Shape, base, factors and placement are checked one by one, since a node with only some of
    // them updated would give wrong results at the next size edit.
    EXPECT_TRUE(n.shape.IsSame(shape));
    EXPECT_TRUE(n.baseShape.IsNull());
    EXPECT_EQ(n.scaleXYZ[0], 1.0);
    EXPECT_NEAR(n.transform.TranslationPart().X(), 5, kTol);
    // Something other than a Standard_Failure must be caught too and has its own result. The text
    // pointer may be null.
    EXPECT_EQ(ApplySizeEdit(n, 0, 20, nullptr,
                            [](const TopoDS_Shape&, const gp_GTrsf&) -> TopoDS_Shape { throw 1; }),
              NodeEditResult::OtherFailure);
    EXPECT_TRUE(n.shape.IsSame(shape));
}

TEST(PropertyEditsTest, GroupSummaryCountsVisibleParts) {
    SceneModel scene;
    const int32_t group = scene.AddGroupNode(L"g");
    const int32_t hidden = scene.AddPartNode(BRepPrimAPI_MakeBox(1, 1, 1).Shape(), L"h", {}, group);
    const int32_t sub = scene.AddGroupNode(L"sub", group);
    scene.AddPartNode(BRepPrimAPI_MakeBox(2, 3, 4).Shape(), L"v", {}, sub);
    scene.FindNode(sub)->visible = false;  // group visibility does not count
    scene.FindNode(hidden)->visible = false;
    const GroupSummary s = SummariseGroup(scene, *scene.FindNode(group));
    // Only direct children count here: the hidden part and the subgroup. The visible parts are
    // counted through the subgroup, which is how "v" is found.
    EXPECT_EQ(s.children, 2);
    EXPECT_EQ(s.visibleParts, 1);
    ASSERT_FALSE(s.unionBox.IsVoid());
    double x0, y0, z0, x1, y1, z1;
    s.unionBox.Get(x0, y0, z0, x1, y1, z1);
    EXPECT_NEAR(x1 - x0, 2, kTol);
    EXPECT_NEAR(z1 - z0, 4, kTol);
}

TEST(PropertyEditsTest, TextureDpiAndPictureSize) {
    TextureMappingParams t;
    t.dpi = 300;
    // 9999 is accepted and 10000 is not; 0.5 is too low. A refused text returns false and leaves
    // the old value of 300.
    EXPECT_FALSE(ApplyTextureDpi(t, L"10000"));
    EXPECT_FALSE(ApplyTextureDpi(t, L"0.5"));
    EXPECT_FALSE(ApplyTextureDpi(t, L"abc"));
    EXPECT_EQ(t.dpi, 300.0f);
    EXPECT_TRUE(ApplyTextureDpi(t, L"9999"));
    EXPECT_EQ(t.dpi, 9999.0f);

    // Pictures of every format give their own pixel size.
    testsupport::TempDir dir;
    textest::WritePng(dir / "p.png", textest::Solid(17, 9, {1, 2, 3}));
    textest::WriteJpeg(dir / "p.jpg", textest::Solid(23, 11, {1, 2, 3}));
    textest::WriteTiff(dir / "p.tif", textest::Solid(31, 7, {1, 2, 3}));
    const struct {
        const char* file;
        int w, h;
    } cases[] = {{"p.png", 17, 9}, {"p.jpg", 23, 11}, {"p.tif", 31, 7}};
    for (const auto& c : cases) {
        TextureMappingParams p;
        // These sizes match none of the pictures, so a correct result can only come from reading
        // the file.
        p.imageWidthPx = 1;
        p.imageHeightPx = 2;
        ApplyTexturePath(p, (dir / c.file).wstring());
        EXPECT_TRUE(p.enabled);
        EXPECT_EQ(p.imageWidthPx, c.w) << c.file;
        EXPECT_EQ(p.imageHeightPx, c.h) << c.file;
    }
    // An unreadable file keeps the old size.
    testsupport::WriteBytes(dir / "bad.png", "not a picture");
    TextureMappingParams p;
    p.imageWidthPx = 5;
    p.imageHeightPx = 6;
    ApplyTexturePath(p, (dir / "bad.png").wstring());
    // The path is taken over even when the picture cannot be read; only the pixel size stays.
    EXPECT_EQ(p.texturePath, (dir / "bad.png").wstring());
    EXPECT_EQ(p.imageWidthPx, 5);
    EXPECT_EQ(p.imageHeightPx, 6);
}

}  // namespace

namespace {

// A part whose box lies at [x0, x0 + w] along X (through its placement).
SceneNode BoxAt(double x0, double w) {
    SceneNode n = BoxNode(w, 10, 10);
    gp_Trsf shift;
    shift.SetTranslation(gp_Vec(x0, 0, 0));
    n.transform = shift;
    return n;
}

// Sizes and positions whose part would end beyond the scene limit are
// refused before the kernel builds anything: a typed value within the limit
// can still carry a part that lies far out past it.
TEST(PropertyEditsTest, EditsThatLeaveTheSceneLimitAreRefusedBeforeTheKernel) {
    const double limit = plat::kMaxSceneLengthMm;
    // The rows at 60000 need a scene limit between 99000 and 110000: 60000 + 39000 must fit and
    // 60000 + 50000 must not. An X value is a centre, so with a width of 50 the far side lies 25
    // further out: limit - 10 ends at limit + 15, and limit - 26 ends at limit - 1.
    const struct {
        const char* what;
        double x0, w;  // the part's box along X
        bool size;     // W edit, else X position edit
        double value;
        NodeEditResult expected;
    } cases[] = {
        {"W beyond the limit", 0, 50, true, 1e308, NodeEditResult::Refused},
        {"W not a number", 0, 50, true, std::nan(""), NodeEditResult::Refused},
        {"W almost the limit", 0, 50, true, limit - 1, NodeEditResult::Done},
        {"W within, the far end beyond", 60000, 50, true, 50000, NodeEditResult::Refused},
        {"W within, the far end within", 60000, 50, true, 39000, NodeEditResult::Done},
        {"X puts the far side beyond", 0, 50, false, limit - 10, NodeEditResult::Refused},
        {"X puts the far side just within", 0, 50, false, limit - 26, NodeEditResult::Done},
        {"X minus infinity", 0, 50, false, -HUGE_VAL, NodeEditResult::Refused},
    };
    for (const auto& c : cases) {
        SceneNode n = BoxAt(c.x0, c.w);
        const TopoDS_Shape shape = n.shape;
        const gp_Trsf placement = n.transform;
        int kernelRuns = 0;
        // Counts the calls and passes them on to the real function, so accepted sizes still
        // produce a real shape. Position edits are not given this function, and their count stays
        // 0.
        const GTransformFn counting = [&](const TopoDS_Shape& s, const gp_GTrsf& m) {
            ++kernelRuns;
            return DefaultGTransform(s, m);
        };
        const NodeEditResult r = c.size ? ApplySizeEdit(n, 0, c.value, nullptr, counting)
                                        : ApplyPositionEdit(n, 0, c.value);
        EXPECT_EQ(r, c.expected) << c.what;
        // The box must lie within the limit after a refusal as well, since the part then stays
        // where it was.
        const Box3 b = WorldBox(n);
        for (int a = 0; a < 3; ++a) {
            EXPECT_TRUE(plat::WithinSceneLimit(b.lo[a]) && plat::WithinSceneLimit(b.hi[a]))
                << c.what;
        }
        if (r != NodeEditResult::Done) {
            EXPECT_EQ(kernelRuns, 0) << c.what;
            EXPECT_TRUE(n.shape.IsSame(shape)) << c.what;
            EXPECT_NEAR(n.transform.TranslationPart().X(), placement.TranslationPart().X(), kTol);
        }
    }
}

class ModelEditPropertyTest : public ::testing::Test {
protected:
    // The undo step is pushed before the part is added, so it holds the scene without the part,
    // and a test starts with an undo depth of 1.
    void SetUp() override {
        doc.OnNewDocument();
        // The part's creation is the one undo step before the pane's edits.
        doc.PushUndo();
        id = doc.Scene()->AddPartNode(BRepPrimAPI_MakeBox(50, 50, 50).Shape(), L"box", {});
    }
    // The node is looked up by id on each call, so a test need not hold a reference across an undo
    // or redo. A test that wants to compare later copies the result into a SceneNode.
    const SceneNode& Node() { return *doc.Scene()->FindNode(id); }
    NodeEditResult Edit(NodeProperty p, double number) {
        PropertyEdit e;
        e.property = p;
        e.number = number;
        return ModelEditProperty(doc, id, e);
    }
    size_t UndoDepth() { return doc.Undo()->undo.size(); }
    COrvoVuvezaDoc doc;
    int32_t id = 0;
};

// Every edit of the pane that changes the node is one undo step with one
// Model/EditProperty record; undoing all of them gives back the part as it
// was created (not the scene before the part), and redo gives the edits back.
TEST_F(ModelEditPropertyTest, EachEditIsOneUndoStepWithItsRecord) {
    testsupport::TempDir dir;
    textest::WritePng(dir / "p.png", textest::Solid(17, 9, {1, 2, 3}));
    testsupport::LogLineCapture log;
    // The order matters. The record checks below expect the name at index 0 and the width at index
    // 3. Setting a picture also switches the texture on, so switching it off has to come later to
    // count as a change.
    const std::vector<PropertyEdit> edits = {
        testsupport::TextEdit(NodeProperty::Name, L"lid \"A\""),
        testsupport::FlagEdit(NodeProperty::Visible, false),
        testsupport::ColourEdit({1.0f, 0.5f, 0.0f}),
        testsupport::NumberEdit(NodeProperty::SizeX, 20),
        testsupport::NumberEdit(NodeProperty::PosY, -30),
        testsupport::TextEdit(NodeProperty::TexturePicture, (dir / "p.png").wstring()),
        testsupport::NumberEdit(NodeProperty::TextureDpi, 600),
        testsupport::FlagEdit(NodeProperty::TextureEnabled, false),
    };
    const SceneNode before = Node();
    for (size_t k = 0; k < edits.size(); ++k) {
        ASSERT_EQ(ModelEditProperty(doc, id, edits[k]), NodeEditResult::Done) << k;
        // One step comes from SetUp and k + 1 from the edits so far, so the first edit gives a
        // depth of 2.
        EXPECT_EQ(UndoDepth(), k + 2) << k;
        // The same value again changes nothing: no step.
        EXPECT_EQ(ModelEditProperty(doc, id, edits[k]), NodeEditResult::Ignored) << k;
        EXPECT_EQ(UndoDepth(), k + 2) << k;
    }
    EXPECT_TRUE(doc.IsModified());
    const SceneNode after = Node();
    EXPECT_EQ(after.name, L"lid \"A\"");
    EXPECT_FALSE(after.visible);
    EXPECT_NEAR(WorldBox(after).hi[0] - WorldBox(after).lo[0], 20, kTol);
    EXPECT_EQ(after.texture.imageWidthPx, 17);
    EXPECT_EQ(after.texture.dpi, 600.0f);

    // Each edit was sent twice, so 16 calls must leave 8 records: the ignored repeats write none.
    const std::vector<std::string> records = log.Tagged("[OP |");
    ASSERT_EQ(records.size(), edits.size());
    for (size_t k = 0; k < edits.size(); ++k) {
        const testsupport::LogRecord r = testsupport::ParseLogRecord(records[k]);
        EXPECT_EQ(r.cat + "/" + r.act, "Model/EditProperty");
        EXPECT_NE(
            r.params.find(std::string("\"prop\":\"") + NodePropertyKey(edits[k].property) + "\""),
            std::string::npos)
            << r.params;
    }
    // Quotes inside the name must be escaped, or the record's parameters would no longer parse.
    EXPECT_NE(records[0].find("\"text\":\"lid \\\"A\\\"\""), std::string::npos) << records[0];
    EXPECT_NE(records[3].find("\"value\":20"), std::string::npos) << records[3];

    // One undo for each edit leaves the step from SetUp on the stack; one more would take the part
    // away.
    for (size_t k = 0; k < edits.size(); ++k) doc.OnEditUndo();
    ASSERT_NE(doc.Scene()->FindNode(id), nullptr) << "undo took the part's creation";
    EXPECT_EQ(Node().name, before.name);
    EXPECT_TRUE(Node().visible);
    EXPECT_NEAR(WorldBox(Node()).hi[0] - WorldBox(Node()).lo[0], 50, kTol);
    EXPECT_NEAR(WorldBox(Node()).lo[1], 0, kTol);
    EXPECT_TRUE(Node().texture.texturePath.empty());
    for (size_t k = 0; k < edits.size(); ++k) doc.OnEditRedo();
    EXPECT_EQ(Node().name, after.name);
    // A centre of -30 on a 50 mm side puts the low limit at -55.
    EXPECT_NEAR(WorldBox(Node()).lo[1], WorldBox(after).lo[1], kTol);
    EXPECT_EQ(Node().texture.dpi, 600.0f);
}

// A refused edit neither adds a step nor forgets what can be redone, and
// writes no record.
TEST_F(ModelEditPropertyTest, RefusedEditKeepsUndoRedoAndWritesNothing) {
    // One edit done and undone leaves an entry in the redo list, which a newly pushed step would
    // drop.
    ASSERT_EQ(Edit(NodeProperty::SizeX, 20), NodeEditResult::Done);
    doc.OnEditUndo();
    ASSERT_EQ(doc.Undo()->redo.size(), 1u);
    // The capture starts after the first edit, so the record of that edit is not in it.
    testsupport::LogLineCapture log;
    doc.SetModifiedFlag(false);
    EXPECT_EQ(Edit(NodeProperty::SizeX, 1e308), NodeEditResult::Refused);
    EXPECT_EQ(Edit(NodeProperty::PosZ, std::nan("")), NodeEditResult::Refused);
    EXPECT_EQ(Edit(NodeProperty::TextureDpi, 0), NodeEditResult::Refused);
    // A size of zero or less is ignored, whereas values that are too large or not numbers are
    // refused. Neither may touch the document.
    EXPECT_EQ(Edit(NodeProperty::SizeX, -1), NodeEditResult::Ignored);
    EXPECT_EQ(doc.Undo()->redo.size(), 1u);
    EXPECT_EQ(UndoDepth(), 1u);
    EXPECT_FALSE(doc.IsModified());
    EXPECT_TRUE(log.Tagged("[OP |").empty());
    // No node has this id; the scene holds a single part.
    EXPECT_EQ(ModelEditProperty(doc, 999, PropertyEdit{}), NodeEditResult::Ignored);
}

}  // namespace
