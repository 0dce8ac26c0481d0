// The document's edit commands: enable rules, refusals, the scene changes,
// the undo snapshot and the OP records; booleans checked by volume.
#include <gtest/gtest.h>

#include <BRepGProp.hxx>
#include <GProp_GProps.hxx>
#include <gp_Vec.hxx>

#include <cmath>

#include "document/DocEditCommands.h"
#include "document/OrvoVuvezaDoc.h"
#include "document/Placement.h"
#include "document/SceneEdit.h"
#include "replay/state/ReplayState.h"
#include "tests/document/DocTestSupport.h"

using namespace doctest;

namespace {

constexpr double kVolTol = 1e-6;  // mm^3
constexpr double kTol = 1e-9;     // mm

// The mass computed by VolumeProperties at the default density of 1 is the volume, in mm^3 for
// shapes in mm.
double Volume(const TopoDS_Shape& s) {
    GProp_GProps props;
    BRepGProp::VolumeProperties(s, props);
    return props.Mass();
}

gp_Trsf Translation(double x, double y, double z) {
    gp_Trsf t;
    t.SetTranslation(gp_Vec(x, y, z));
    return t;
}

// Ids and names of the scene in node-table order, to compare "unchanged".
std::vector<std::pair<int32_t, std::wstring>> Table(const SceneModel& s) {
    std::vector<std::pair<int32_t, std::wstring>> out;
    for (const SceneNode& n : s.nodes) out.emplace_back(n.id, n.name);
    return out;
}

// Ids in a new scene count up from 1 in the order nodes are added, which is why many tests here
// state ids as plain numbers. The document is declared last and so destroyed first, while host,
// prompts and ops can still take its calls.
class EditCommands : public ::testing::Test {
protected:
    void SetUp() override {
        // The clipboard is shared between documents and outlives each of them. It is emptied
        // before and after each test so that no copied nodes pass from one to the next.
        SceneClipboard().clear();
        doc = NewDoc();
        // Setting up the document may already refresh the panes; counting from zero lets the tests
        // compare exact numbers.
        host.refreshPanes = 0;
    }
    void TearDown() override { SceneClipboard().clear(); }
    SceneModel& S() { return *doc->Scene(); }
    // Parts made here are equal 10 mm cubes at the origin, so they coincide until a test gives one
    // a transform. Parent -1 puts the part at the top level.
    int32_t Part(const wchar_t* name, int32_t parent = -1) {
        return S().AddPartNode(Box(0, 0, 0, 10, 10, 10), name, SceneColour{}, parent);
    }
    // A command the document does not know counts as disabled here; tests that care about the
    // difference call OnUpdateCommand themselves.
    bool Enabled(uint32_t id) { return doc->OnUpdateCommand(id).value_or(false); }

    RecordingHost host;
    ScopedHost scoped{host};
    PromptRecorder prompts;
    OpCapture ops;
    std::unique_ptr<COrvoVuvezaDoc> doc;
};

TEST_F(EditCommands, NothingButClearAllIsEnabledWithoutAScene) {
    // Built directly and not through NewDoc, so it has no scene yet.
    COrvoVuvezaDoc empty;
    for (uint32_t id : {DocCommandIds::Group, DocCommandIds::Ungroup, DocCommandIds::DeleteSelected,
                        DocCommandIds::EditClear, DocCommandIds::EditCopy, DocCommandIds::EditCut,
                        DocCommandIds::BooleanUnion, DocCommandIds::Transform,
                        DocCommandIds::EditUndo, DocCommandIds::EditRedo})
        EXPECT_EQ(empty.OnUpdateCommand(id), std::optional<bool>(false)) << id;
    EXPECT_EQ(empty.OnUpdateCommand(DocCommandIds::ClearAll), std::optional<bool>(true));
    // Calling the handler directly passes by the enable rule, so the handler must refuse by
    // itself, with a message of its own.
    empty.OnGroup();
    EXPECT_EQ(prompts.Texts(), std::vector<std::wstring>{LoadResString(45332)});
}

TEST_F(EditCommands, ClearAllAsksUnlessReplaying) {
    Part(L"A");
    // The answer stays No for the whole test. The second call can therefore clear the scene only
    // by not asking at all.
    prompts.SetAnswer(plat::IDNO);
    doc->OnClearAll();
    EXPECT_EQ(S().nodes.size(), 1u);
    ASSERT_EQ(prompts.requests.size(), 1u);
    EXPECT_EQ(prompts.requests[0].text, LoadResString(45330));
    EXPECT_EQ(prompts.requests[0].flags, plat::MB_YESNO | plat::MB_ICONQUESTION);
    EXPECT_TRUE(ops.Records().empty());

    // This is a global flag, so it has to be reset right after the call, or later code would
    // behave as if a replay were running.
    g_replaySessionRunning = true;
    doc->OnClearAll();
    g_replaySessionRunning = false;
    EXPECT_EQ(prompts.requests.size(), 1u);
    EXPECT_TRUE(S().nodes.empty());
    EXPECT_EQ(ops.Keys(), std::vector<std::string>{"Model/ClearAll"});
    EXPECT_EQ(ops.Records()[0].msg, Res(45331));
    // Clearing during a replay pushes a snapshot too, so it can be undone.
    doc->OnEditUndo();
    EXPECT_EQ(S().nodes.size(), 1u);
}

// The four parts take ids 1 to 4, so the group gets 5. Of the selected nodes B comes first at the
// top level, so {1, 2, 3, 4} becomes {1, 5, 3}, although D was named first in the selection.
TEST_F(EditCommands, GroupTakesThePlaceOfTheFirstSelectedTopLevelNode) {
    const int32_t a = Part(L"A"), b = Part(L"B"), c = Part(L"C"), d = Part(L"D");
    SelectOnly(S(), {d, b});
    EXPECT_TRUE(Enabled(DocCommandIds::Group));
    doc->OnCommand(DocCommandIds::Group);
    ASSERT_EQ(S().rootIds, (std::vector<int32_t>{a, 5, c}));
    const SceneNode& g = *S().FindNode(5);
    EXPECT_TRUE(g.IsGroup());
    EXPECT_EQ(g.name, plat::FormatWin(LoadResString(45292), 5));
    EXPECT_EQ(g.children, (std::vector<int32_t>{b, d}));  // top-level order, not selection order
    EXPECT_EQ(S().FindNode(d)->parentId, 5);
    EXPECT_EQ(g.mfgRecipeId, L"default");
    ASSERT_EQ(ops.Keys(), std::vector<std::string>{"Model/Group"});
    EXPECT_EQ(ops.Records()[0].msg, Res(42039));
    // The record lists the grouped parts in scene order as well, not in the order they were
    // selected.
    EXPECT_EQ(ops.Records()[0].params, "{\"ids\":[2,4]}");
    EXPECT_TRUE(doc->CanUndo());
    EXPECT_EQ(host.refreshPanes, 1);
}

// The enable rule counts selected parts at any depth, so two children of a group satisfy it. The
// handler then finds no selected top-level nodes and refuses before it pushes a snapshot.
TEST_F(EditCommands, GroupCountsPartsAnywhereButGroupsOnlyTopLevelNodes) {
    const int32_t g1 = S().AddGroupNode(L"G1");
    const int32_t p1 = Part(L"P1", g1), p2 = Part(L"P2", g1);
    const int32_t g2 = S().AddGroupNode(L"G2");
    SelectOnly(S(), {p1, p2});
    EXPECT_TRUE(Enabled(DocCommandIds::Group));
    doc->OnGroup();
    EXPECT_EQ(prompts.Texts(), std::vector<std::wstring>{LoadResString(45333)});
    EXPECT_FALSE(doc->CanUndo());
    SelectOnly(S(), {g1, g2});  // two groups: no selected part with a shape
    EXPECT_FALSE(Enabled(DocCommandIds::Group));
}

// The children take the exact position of the group that is dissolved: {X, inner, Y} becomes {X,
// I1, I2, Y}, and their parent becomes the outer group.
TEST_F(EditCommands, UngroupPutsChildrenInPlaceInOrder) {
    const int32_t outer = S().AddGroupNode(L"outer");
    const int32_t x = Part(L"X", outer);
    const int32_t inner = S().AddGroupNode(L"inner", outer);
    const int32_t y = Part(L"Y", outer);
    const int32_t i1 = Part(L"I1", inner), i2 = Part(L"I2", inner);
    SelectOnly(S(), {inner});
    EXPECT_TRUE(Enabled(DocCommandIds::Ungroup));
    doc->OnUngroup();
    EXPECT_EQ(S().FindNode(outer)->children, (std::vector<int32_t>{x, i1, i2, y}));
    EXPECT_EQ(S().FindNode(i1)->parentId, outer);
    EXPECT_EQ(S().FindNode(inner), nullptr);
    EXPECT_EQ(ops.Records().back().params, "{\"ids\":[" + std::to_string(inner) + "]}");

    // A part is not a group, so the command is disabled, and the direct call answers with a
    // message.
    SelectOnly(S(), {x});
    EXPECT_FALSE(Enabled(DocCommandIds::Ungroup));
    doc->OnUngroup();
    EXPECT_EQ(prompts.Texts().back(), LoadResString(45334));
}

// The ids are keep = 1, G = 2, A = 3 and B = 4. Removing the group takes its children along, so A
// and B must not be removed a second time, yet the record names all three selected ids.
TEST_F(EditCommands, DeleteGroupWithSelectedChildrenLogsAllAndRemovesEachOnce) {
    const int32_t keep = Part(L"keep");
    const int32_t g = S().AddGroupNode(L"G");
    const int32_t a = Part(L"A", g), b = Part(L"B", g);
    SelectOnly(S(), {g, a, b});
    EXPECT_TRUE(Enabled(DocCommandIds::EditClear));
    doc->OnCommand(DocCommandIds::EditClear);
    EXPECT_EQ(S().rootIds, std::vector<int32_t>{keep});
    EXPECT_EQ(S().nodes.size(), 1u);
    ASSERT_EQ(ops.Keys(), std::vector<std::string>{"Model/Delete"});
    EXPECT_EQ(ops.Records()[0].params, "{\"ids\":[2,3,4]}");
    EXPECT_EQ(ops.Records()[0].msg, Res(45336));
    // One undo brings back the group and both children, since the whole deletion shares a single
    // snapshot.
    doc->OnEditUndo();
    EXPECT_EQ(S().nodes.size(), 4u);
}

TEST_F(EditCommands, PasteOfAGroupGivesConsecutiveFreshIdsGroupFirst) {
    const int32_t g = S().AddGroupNode(L"G");
    const int32_t a = Part(L"A", g);
    Part(L"B", g);
    S().FindNode(a)->transform = Translation(1, 2, 3);
    SelectOnly(S(), {g, a});  // the child goes with its group, not twice
    doc->OnEditCopy();
    ASSERT_EQ(SceneClipboard().size(), 1u);
    // B was not selected but is copied as well, because a group is taken with all its children.
    ASSERT_EQ(SceneClipboard()[0].children.size(), 2u);
    // The clipboard's geometry is its own.
    EXPECT_FALSE(SceneClipboard()[0].children[0].node.shape.IsPartner(S().FindNode(a)->shape));

    // The originals hold ids 1 to 3, so the pasted group becomes 4 and its children 5 and 6, in
    // their old order and with their own transforms.
    doc->OnEditPaste();
    ASSERT_EQ(S().nodes.size(), 6u);
    EXPECT_EQ(S().rootIds, (std::vector<int32_t>{g, 4}));
    EXPECT_EQ(S().FindNode(4)->children, (std::vector<int32_t>{5, 6}));
    EXPECT_EQ(S().FindNode(5)->name, L"A");
    EXPECT_NEAR(S().FindNode(5)->transform.TranslationPart().Z(), 3.0, kTol);
    EXPECT_EQ(S().FindNode(6)->parentId, 4);

    // This paste uses ids 7 to 9. The first pasted group loses its selection, and the children are
    // not selected along with their root.
    doc->OnEditPaste();  // only the second set of roots ends up selected
    std::vector<int32_t> selected;
    for (const SceneNode* n : S().SelectedNodes()) selected.push_back(n->id);
    EXPECT_EQ(selected, std::vector<int32_t>{7});
    EXPECT_TRUE(ops.Records().empty());  // copy and paste write no record
}

TEST_F(EditCommands, PasteCreatesTheSceneAndCopyWithoutSelectionKeepsTheClipboard) {
    Part(L"A");
    SelectOnly(S(), {1});
    doc->OnEditCopy();
    // Copying with nothing selected shows a message and leaves the earlier copy in place.
    SelectOnly(S(), {});
    doc->OnEditCopy();
    EXPECT_EQ(prompts.Texts(), std::vector<std::wstring>{LoadResString(45337)});
    ASSERT_EQ(SceneClipboard().size(), 1u);

    // Paste depends on the clipboard and not on a scene, so it is enabled in a document that has
    // none, and the command creates one.
    COrvoVuvezaDoc other;
    EXPECT_TRUE(other.OnUpdateCommand(DocCommandIds::EditPaste).value());
    other.OnCommand(DocCommandIds::EditPaste);
    ASSERT_NE(other.Scene(), nullptr);
    EXPECT_EQ(other.Scene()->nodes.size(), 1u);
    EXPECT_TRUE(other.Scene()->nodes[0].selected);
}

// The group is not selected, so it stays with A as its remaining child, and B becomes a clipboard
// root of its own.
TEST_F(EditCommands, CutOfANestedChildTakesOnlyThatChild) {
    const int32_t g = S().AddGroupNode(L"G");
    const int32_t a = Part(L"A", g), b = Part(L"B", g);
    SelectOnly(S(), {b});
    doc->OnEditCut();
    EXPECT_EQ(S().FindNode(g)->children, std::vector<int32_t>{a});
    EXPECT_EQ(S().FindNode(b), nullptr);
    ASSERT_EQ(SceneClipboard().size(), 1u);
    EXPECT_EQ(SceneClipboard()[0].node.name, L"B");
    SelectOnly(S(), {});
    doc->OnEditCut();
    EXPECT_EQ(prompts.Texts(), std::vector<std::wstring>{LoadResString(45338)});
}

// --- Booleans ---------------------------------------------------------------------

struct BoolCase {
    uint32_t command;
    // The operation's name as it is written to the record, which differs from the name shown to
    // the user.
    const char* recOp;
    // Resource id of the display name; it begins the result's name and is filled into the record's
    // message.
    uint32_t nameId;
    double volume;  // mm^3 of A (10^3 at the origin) with B (10x10x20 placed at x = 5)
};

// The base fixture takes no parameters, so the parameter interface is added as a second base.
class BooleanCommands : public EditCommands, public ::testing::WithParamInterface<BoolCase> {};

TEST_P(BooleanCommands, ResultReplacesBothPartsInWorldCoordinates) {
    const BoolCase& c = GetParam();
    const int32_t a = Part(L"A");
    const int32_t b = S().AddPartNode(Box(0, 0, 0, 10, 10, 20), L"B", SceneColour{});
    // B's geometry starts at the origin and is moved by its transform alone. Ignoring the
    // transform would put A wholly inside B and give 2000, 0 and 1000 mm^3 for union, cut and
    // intersection.
    S().FindNode(b)->transform = Translation(5, 0, 0);
    SelectOnly(S(), {b, a});  // the order of selection does not matter: A is first in the table
    EXPECT_TRUE(Enabled(c.command));
    doc->OnCommand(c.command);

    // If the operation was refused, the failure output shows the text the user would have seen.
    ASSERT_EQ(S().nodes.size(), 1u) << Utf8(prompts.Texts().empty() ? L"" : prompts.Texts()[0]);
    const SceneNode& r = S().nodes[0];
    EXPECT_EQ(r.id, 3);
    EXPECT_EQ(r.name, std::wstring(LoadResString(c.nameId)) + L"(A, B)");
    EXPECT_TRUE(r.selected);
    // The placements are already worked into the result's geometry, so its own transform must be
    // the identity, or the shape would be moved twice.
    EXPECT_EQ(r.transform.Form(), gp_Identity);
    EXPECT_FLOAT_EQ(r.colour.r, 0.4f);
    EXPECT_NEAR(Volume(r.shape), c.volume, kVolTol);
    ASSERT_EQ(ops.Keys(), std::vector<std::string>{"Model/BoolOp"});
    EXPECT_EQ(ops.Records()[0].params, std::string("{\"op\":\"") + c.recOp + "\",\"ids\":[1,2]}");
    EXPECT_EQ(ops.Records()[0].msg,
              Utf8(plat::FormatWin(LoadResString(45345), LoadResString(c.nameId), L"A", L"B",
                                   r.name.c_str())));
    doc->OnEditUndo();
    EXPECT_EQ(S().nodes.size(), 2u);
}

// A has 1000 mm^3 and B 2000. They overlap for x from 5 to 10, which is 5 x 10 x 10 = 500. Hence
// the union is 1000 + 2000 - 500 = 2500 and A without B is 500; B without A would be 1500, so the
// cut also checks the operand order.
INSTANTIATE_TEST_SUITE_P(
    All, BooleanCommands,
    ::testing::Values(BoolCase{DocCommandIds::BooleanUnion, "Union", 42035, 2500.0},
                      BoolCase{DocCommandIds::BooleanDifference, "Cut", 42036, 500.0},
                      BoolCase{DocCommandIds::BooleanIntersection, "Common", 42037, 500.0}));

// Three selected parts disable the command, and the direct call shows a message and changes
// nothing, not even the undo history.
TEST_F(EditCommands, BooleanNeedsExactlyTwoSelectedParts) {
    const int32_t a = Part(L"A"), b = Part(L"B"), c = Part(L"C");
    SelectOnly(S(), {a, b, c});
    EXPECT_FALSE(Enabled(DocCommandIds::BooleanUnion));
    doc->OnBooleanUnion();
    EXPECT_EQ(prompts.Texts(), std::vector<std::wstring>{LoadResString(45339)});
    EXPECT_FALSE(doc->CanUndo());
    EXPECT_EQ(S().nodes.size(), 3u);
}

TEST_F(EditCommands, FailedOrEmptyBooleanLeavesTheSceneAsItWas) {
    // Disjoint parts have no intersection: an empty result is refused.
    const int32_t a = Part(L"A");
    const int32_t b = Part(L"B");
    // A covers x from 0 to 10 and B now 100 to 110, so they have nothing in common.
    S().FindNode(b)->transform = Translation(100, 0, 0);
    SelectOnly(S(), {a, b});
    const auto before = Table(S());
    const int64_t revision = S().revision;
    doc->OnBooleanIntersection();
    EXPECT_EQ(Table(S()), before);
    EXPECT_EQ(S().revision, revision);
    EXPECT_EQ(prompts.Texts(), std::vector<std::wstring>{LoadResString(45344)});
    EXPECT_TRUE(ops.Records().empty());
    EXPECT_TRUE(doc->CanUndo());  // the snapshot stays; undoing it restores the same scene

    // A mesh part (faces without surfaces) is beyond the boolean kernel,
    // which would crash on it: refused with the operation's failure text.
    S().FindNode(b)->shape = MeshTetra(10);
    // Back at the origin, the mesh is no longer far away from A, so distance cannot be the reason
    // for the refusal.
    S().FindNode(b)->transform = gp_Trsf();
    prompts.requests.clear();
    doc->OnBooleanUnion();
    EXPECT_EQ(Table(S()), before);
    EXPECT_EQ(prompts.Texts(), std::vector<std::wstring>{LoadResString(45340)});
    // The function beneath the command refuses the mesh too, so a caller that does not go through
    // the command is covered as well.
    EXPECT_FALSE(ModelBoolOp(*doc, &S(), BoolOperation::Difference, a, b));
    EXPECT_EQ(Table(S()), before);
    EXPECT_TRUE(S().FindNode(a)->selected);
    EXPECT_TRUE(ops.Records().empty());
}

// ModelBoolOp does the scene change alone. On bad input it returns false without a message, and on
// success it neither logs nor pushes a snapshot, so its callers must take care of those.
TEST_F(EditCommands, ModelBoolOpReportsFailureWithoutChange) {
    const int32_t a = Part(L"A");
    const int32_t b = Part(L"B");
    const int32_t groupId = S().AddGroupNode(L"G");  // no shape
    const auto before = Table(S());
    const int64_t revision = S().revision;
    // The refusals in turn: no scene, an id that is not there, a node without a shape, and an
    // operation code that is not supported.
    EXPECT_FALSE(ModelBoolOp(*doc, nullptr, 0, a, b));
    EXPECT_FALSE(ModelBoolOp(*doc, &S(), 0, a, 99));
    EXPECT_FALSE(ModelBoolOp(*doc, &S(), 0, a, groupId));
    EXPECT_FALSE(ModelBoolOp(*doc, &S(), 7, a, b));
    EXPECT_EQ(Table(S()), before);
    EXPECT_EQ(S().revision, revision);
    EXPECT_TRUE(prompts.requests.empty());

    S().FindNode(b)->transform = Translation(5, 0, 0);
    // Here the caller sets the operand order: B covers x from 5 to 15 and loses the half it shares
    // with A, which leaves 500 mm^3.
    EXPECT_TRUE(ModelBoolOp(*doc, &S(), BoolOperation::Difference, b, a));
    const SceneNode& r = S().nodes.back();
    EXPECT_NEAR(Volume(r.shape), 500.0, kVolTol);
    // Both parts are gone, and the result is appended behind the group that was not involved.
    EXPECT_EQ(S().rootIds, (std::vector<int32_t>{groupId, r.id}));
    EXPECT_TRUE(ops.Records().empty());
    EXPECT_FALSE(doc->CanUndo());  // the replay pushes its own snapshot
}

// --- Transform and align bottom -----------------------------------------------

TEST_F(EditCommands, TransformRotatesAboutTheWorldAxesAfterTranslating) {
    const int32_t a = Part(L"A");
    // The group is selected too but has no shape. It keeps its identity transform, and the record
    // counts one node.
    const int32_t g = S().AddGroupNode(L"G");
    S().FindNode(a)->transform = Translation(10, 0, 5);
    // With a picture path set, moving the part must mark its depth grid for a rebuild.
    S().FindNode(a)->texture.texturePath = L"/p.png";
    SelectOnly(S(), {a, g});
    host.dialogAnswer.modalResult = plat::IDOK;
    host.dialogAnswer.values = {0, 1, 0, 90, 0, 0, 2};  // ty = 1, rx = 90, sc = 2
    doc->OnCommand(DocCommandIds::Transform);

    ASSERT_EQ(host.dialogs.size(), 1u);
    const NumberDialogRequest& req = host.dialogs[0];
    EXPECT_EQ(req.title, LoadResString(45347));
    ASSERT_EQ(req.fields.size(), 7u);
    EXPECT_EQ(req.fields[0].label, LoadResString(45348));
    EXPECT_EQ(req.fields[6].label, LoadResString(45354));
    // The scale starts at 1, so confirming an unchanged dialog does not resize anything.
    EXPECT_EQ(req.fields[6].initial, 1.0);

    // (10, 0, 5) + (0, 1, 0) = (10, 1, 5); about world X by 90: (10, -5, 1); scaled: (20, -10, 2).
    const gp_Pnt o = gp_Pnt(0, 0, 0).Transformed(S().FindNode(a)->transform);
    EXPECT_NEAR(o.X(), 20.0, kTol);
    EXPECT_NEAR(o.Y(), -10.0, kTol);
    EXPECT_NEAR(o.Z(), 2.0, kTol);
    EXPECT_TRUE(S().FindNode(a)->texture.gridDirty);
    EXPECT_EQ(S().FindNode(g)->transform.Form(), gp_Identity);
    // A transform leaves the tree of nodes as it is, so the properties are refreshed and the panes
    // are not.
    EXPECT_EQ(host.refreshProperties, 1);
    EXPECT_EQ(host.refreshPanes, 0);
    ASSERT_EQ(ops.Keys(), std::vector<std::string>{"Model/Transform"});
    EXPECT_EQ(ops.Records()[0].params,
              "{\"count\":1,\"tx\":0.00,\"ty\":1.00,\"tz\":0.00,\"rx\":90.00,\"ry\":0.00,"
              "\"rz\":0.00,\"sc\":2.000,\"ids\":[1]}");
    EXPECT_EQ(ops.Records()[0].msg,
              Utf8(plat::FormatWin(LoadResString(41012), 1, 0.0, 1.0, 0.0, 90.0, 0.0, 0.0, 2.0)));
}

// Twenty moves (as many as undo keeps) on three parts, the part chosen
// anew for each: every undo returns to the scene saved before its move, the
// one past them is refused, and the redos give back each moved scene.
TEST_F(EditCommands, EveryUndoOfASeriesOfMovesOnSeveralPartsRestoresTheSceneBeforeIt) {
    const int32_t parts[] = {Part(L"A"), Part(L"B"), Part(L"C")};
    // Takes the x position of each of the three parts, so a change to a part that should have
    // stayed put is noticed too.
    auto placement = [&] {
        std::vector<double> x;
        for (int32_t id : parts) x.push_back(S().FindNode(id)->transform.TranslationPart().X());
        return x;
    };
    constexpr int kMoves = static_cast<int>(UndoStore::kLimit);
    host.dialogAnswer.modalResult = plat::IDOK;
    // saved[0] is the untouched scene and saved[m + 1] the scene after move m, so undoing move u
    // must give saved[u].
    std::vector<std::vector<double>> saved{placement()};
    for (int m = 0; m < kMoves; ++m) {
        SelectOnly(S(), {parts[m % 3]});
        // The distances are 3, 4, 5 and so on up to 22. No two moves are alike, so a skipped or
        // repeated state shows up as a different position.
        host.dialogAnswer.values = {3.0 + m, 0, 0, 0, 0, 0, 1};
        doc->OnCommand(DocCommandIds::Transform);
        saved.push_back(placement());
    }
    for (int u = kMoves - 1; u >= 0; --u) {
        ASSERT_TRUE(Enabled(DocCommandIds::EditUndo)) << "undo of move " << u + 1;
        doc->OnCommand(DocCommandIds::EditUndo);
        // Compared without a tolerance: an undo puts saved values back and does not calculate the
        // move in reverse, which could leave rounding errors.
        EXPECT_EQ(placement(), saved[u]) << "after the undo of move " << u + 1;
    }
    EXPECT_FALSE(Enabled(DocCommandIds::EditUndo));
    // Redo r must give the scene after r moves; once all twenty are back there is nothing left to
    // redo.
    for (int r = 1; r <= kMoves; ++r) {
        doc->OnCommand(DocCommandIds::EditRedo);
        EXPECT_EQ(placement(), saved[r]) << "after redo " << r;
    }
    EXPECT_FALSE(Enabled(DocCommandIds::EditRedo));
}

TEST_F(EditCommands, TransformRefusalsPushNoSnapshot) {
    const int32_t a = Part(L"A");
    SelectOnly(S(), {a});
    // The host's prepared answer is not yet OK at this point, so the first dialog changes nothing
    // and shows no message.
    doc->OnTransform();  // the dialog is cancelled
    host.dialogAnswer.modalResult = plat::IDOK;
    host.dialogAnswer.values = {5, 0, 0};  // the scale is missing and counts as 0
    doc->OnTransform();
    EXPECT_EQ(prompts.Texts(), std::vector<std::wstring>{LoadResString(45355)});
    EXPECT_FALSE(doc->CanUndo());
    EXPECT_EQ(S().FindNode(a)->transform.Form(), gp_Identity);
    SelectOnly(S(), {});
    doc->OnTransform();
    EXPECT_EQ(prompts.Texts().back(), LoadResString(45346));
    // The last call has no selection and is refused before a dialog opens, so two were shown and
    // not three.
    EXPECT_EQ(host.dialogs.size(), 2u);
}

// A transform that would carry a part beyond the scene limit is refused with
// a message naming the limit, before any snapshot or record.
TEST_F(EditCommands, TransformBeyondTheSceneLimitIsRefused) {
    const int32_t a = Part(L"A");
    SelectOnly(S(), {a});
    host.dialogAnswer.modalResult = plat::IDOK;
    // The first two cases use an enormous move and an enormous scale. In the third the offset
    // itself is below the limit, but the 10 mm cube would reach up to 99995 + 10 = 100005 mm, so
    // the check has to cover the whole part.
    for (const std::vector<double>& values : {std::vector<double>{1e308, 0, 0, 0, 0, 0, 1},
                                              {0, 0, 0, 0, 0, 0, 1e308},
                                              {0, 0, 99995, 0, 0, 0, 1}}) {
        host.dialogAnswer.values = values;
        doc->OnTransform();
    }
    const std::wstring message = SceneLimitRefusal();
    EXPECT_NE(message.find(L"100000 mm"), std::wstring::npos);
    EXPECT_EQ(prompts.Texts(), std::vector<std::wstring>(3, message));
    EXPECT_FALSE(doc->CanUndo());
    EXPECT_EQ(S().FindNode(a)->transform.Form(), gp_Identity);
    EXPECT_TRUE(ops.Records().empty());
}

// The box starts at z = 5 and the transform adds 3, so its bottom is at 8. The shift is therefore
// -8, the translation becomes 3 - 8 = -5, and the top ends at 10.
TEST_F(EditCommands, AlignBottomLiftsThePartOntoZeroOnce) {
    const int32_t a = S().AddPartNode(Box(0, 0, 5, 10, 10, 10), L"A", SceneColour{});
    S().FindNode(a)->transform = Translation(0, 0, 3);
    S().FindNode(a)->texture.texturePath = L"/p.png";
    // Starts at a value that cannot be the result, so an output that was never written would be
    // noticed.
    double shift = 99;
    EXPECT_TRUE(ModelAlignBottom(*doc, a, &shift));
    EXPECT_NEAR(shift, -8.0, kTol);
    const SceneNode& n = *S().FindNode(a);
    EXPECT_NEAR(n.transform.TranslationPart().Z(), -5.0, kTol);
    // The stored bottom must be exactly zero, with no rounding left over, while the top is allowed
    // a small tolerance.
    EXPECT_EQ(n.zBottom, 0.0);
    EXPECT_NEAR(n.zTop, 10.0, 1e-6);
    EXPECT_TRUE(n.texture.gridDirty);
    // Just the moved part is displayed again. A general update of the views and the record are not
    // part of this function.
    EXPECT_EQ(host.redisplayed, std::vector<int32_t>{a});
    EXPECT_TRUE(doc->CanUndo());
    EXPECT_EQ(host.updateAllViews, 0);
    EXPECT_TRUE(ops.Records().empty());

    // With the history emptied, the CanUndo check below speaks for the second call alone.
    doc->ClearUndoHistory();
    EXPECT_FALSE(ModelAlignBottom(*doc, a, &shift));  // already on z = 0
    // The shift is written even when nothing had to move, so the value from the first call does
    // not linger.
    EXPECT_EQ(shift, 0.0);
    EXPECT_FALSE(doc->CanUndo());
    // A group has no shape to align and id 77 does not exist; both give false. The second call
    // also shows that the shift output may be left out.
    EXPECT_FALSE(ModelAlignBottom(*doc, S().AddGroupNode(L"G"), &shift));
    EXPECT_FALSE(ModelAlignBottom(*doc, 77));
}

}  // namespace
