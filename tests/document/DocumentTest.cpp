// The document: whole-scene undo and redo, the modified flag and revision,
// the new/open/close hooks and the command dispatch.
#include "document/OrvoVuvezaDoc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

#include "document/ReplayTransforms.h"
#include "document/ShapeBoxCache.h"
#include "support/TestSupport.h"
#include "tests/document/DocTestSupport.h"

using namespace doctest;

namespace {

constexpr double kTol = 1e-9;

// The id must be in the scene, because the node is used without a null check. The scene is fetched
// again on each call, so the value is right after an undo as well.
double PosX(const COrvoVuvezaDoc& doc, int32_t id) {
    return doc.Scene()->FindNode(id)->transform.TranslationPart().X();
}

// One undoable edit: move the node 1 mm along X.
void Nudge(COrvoVuvezaDoc& doc, int32_t id) {
    // The arguments after the ids are the translation, the rotations and the scale, so the
    // trailing 1 keeps the size. ASSERT_TRUE returns from this helper alone; the calling test goes
    // on after a failure.
    ASSERT_TRUE(ModelApplyTransform(doc, {id}, 1, 0, 0, 0, 0, 0, 1));
}

// Members are destroyed in reverse order, so the document goes first, while the host it reports to
// still exists. Keep doc below host and scoped.
class DocumentTest : public ::testing::Test {
protected:
    void SetUp() override {
        doc = NewDoc();
        // Adding the part straight to the scene pushes no undo snapshot, so the history starts
        // with the first edit a test makes.
        part = doc->Scene()->AddPartNode(Box(0, 0, 0, 10, 10, 10), L"A", SceneColour{});
    }
    RecordingHost host;
    ScopedHost scoped{host};
    std::unique_ptr<COrvoVuvezaDoc> doc;
    int32_t part = 0;
};

// The edits save x = 0 to 20, one snapshot before each move. Storing the 21st pushes out x = 0, so
// twenty undos lead from 21 back to 1 and not to the start.
TEST_F(DocumentTest, TwentyOneEditsKeepTwentyUndoSteps) {
    OpCapture ops;
    for (int i = 0; i < 21; ++i) Nudge(*doc, part);
    EXPECT_NEAR(PosX(*doc, part), 21.0, kTol);
    EXPECT_EQ(doc->Undo()->undo.size(), UndoStore::kLimit);

    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(doc->OnUpdateCommand(DocCommandIds::EditUndo), std::optional<bool>(true)) << i;
        EXPECT_TRUE(doc->OnCommand(DocCommandIds::EditUndo));
    }
    // The oldest snapshot (before the first edit) was dropped.
    EXPECT_NEAR(PosX(*doc, part), 1.0, kTol);
    EXPECT_EQ(doc->OnUpdateCommand(DocCommandIds::EditUndo), std::optional<bool>(false));
    // Position alone would not show a restore of an equal scene, so the revision is compared too.
    const int64_t revision = doc->Scene()->revision;
    doc->OnCommand(DocCommandIds::EditUndo);  // disabled: nothing happens, nothing is logged
    EXPECT_NEAR(PosX(*doc, part), 1.0, kTol);
    EXPECT_EQ(doc->Scene()->revision, revision);

    // Records are picked by category and action, so whatever else was logged during the test does
    // not affect the count. The refused undo above must not add a 21st.
    int undoRecords = 0;
    for (const auto& r : ops.Records())
        if (r.cat == "Model" && r.act == "Undo") {
            ++undoRecords;
            EXPECT_EQ(r.ok, "1");
            EXPECT_EQ(r.msg, Res(41002));
            EXPECT_EQ(r.params, "{}");
        }
    EXPECT_EQ(undoRecords, 20);

    // The twenty undos moved the states x = 2 to 21 to the redo side; the first redo takes the
    // nearest one, x = 2.
    ASSERT_EQ(doc->Undo()->redo.size(), UndoStore::kLimit);
    doc->OnCommand(DocCommandIds::EditRedo);
    EXPECT_NEAR(PosX(*doc, part), 2.0, kTol);
    EXPECT_EQ(ops.Keys().back(), "Model/Redo");
    EXPECT_EQ(ops.Records().back().msg, Res(41003));
}

// A snapshot carries the revision it was taken at, so restoring it unchanged would bring an old
// number back. The test collects each revision seen and requires every undo or redo to produce a
// new one.
TEST_F(DocumentTest, UndoAndRedoGoOnFromTheSceneRevisionSoNoValueComesBack) {
    // A revision that came back would let a cache or a pane keyed on it keep
    // the scene before the undo.
    std::vector<int64_t> seen = {doc->Scene()->revision};
    Nudge(*doc, part);
    seen.push_back(doc->Scene()->revision);
    EXPECT_GT(seen.back(), seen.front());
    // Undo, redo, undo: the position ends at 0 again while the revision has gone up by 2 each
    // time, counted from the live scene and not from the restored one.
    for (const bool undo : {true, false, true}) {
        const int64_t now = doc->Scene()->revision;
        undo ? doc->OnEditUndo() : doc->OnEditRedo();
        EXPECT_EQ(doc->Scene()->revision, now + 2);
        EXPECT_EQ(std::count(seen.begin(), seen.end(), doc->Scene()->revision), 0);
        seen.push_back(doc->Scene()->revision);
    }
    EXPECT_NEAR(PosX(*doc, part), 0.0, kTol);
    EXPECT_TRUE(doc->IsModified());
    EXPECT_GE(host.updateAllViews, 2);
    EXPECT_GE(host.refreshPanes, 1);
}

// Every way the document changes reaches the host, which brings the frame's
// panes up to date from there.
TEST_F(DocumentTest, EveryChangeOfContentPathOrTitleTellsTheHost) {
    // The cases run in order on one document and build on each other: undo needs the edit before
    // it, and redo needs that undo.
    const struct {
        const char* what;
        std::function<void(COrvoVuvezaDoc&)> change;
    } cases[] = {
        {"an edit", [this](COrvoVuvezaDoc& d) { Nudge(d, part); }},
        {"marked modified again", [](COrvoVuvezaDoc& d) { d.SetModifiedFlag(true); }},
        {"saved (flag cleared)", [](COrvoVuvezaDoc& d) { d.SetModifiedFlag(false); }},
        {"undo", [](COrvoVuvezaDoc& d) { d.OnEditUndo(); }},
        {"redo", [](COrvoVuvezaDoc& d) { d.OnEditRedo(); }},
        {"views updated", [](COrvoVuvezaDoc& d) { d.UpdateAllViews(); }},
        {"another path", [](COrvoVuvezaDoc& d) { d.SetPathName(L"/tmp/other.slc", false); }},
        {"another title", [](COrvoVuvezaDoc& d) { d.SetTitle(L"renamed"); }},
    };
    doc->SetModifiedFlag(true);
    for (const auto& c : cases) {
        // The count is taken afresh for each case, and a case may notify more than once, so the
        // check asks for an increase and not for an exact number.
        const int before = host.documentChanged;
        c.change(*doc);
        EXPECT_GT(host.documentChanged, before) << c.what;
    }
    // Nothing changed, nothing told.
    const int before = host.documentChanged;
    // The last case already set this title, so setting it again is silent. The flag is still set
    // from the undo and redo, so the first clearing notifies and the second does not: one call in
    // all.
    doc->SetTitle(L"renamed");
    doc->SetModifiedFlag(false);
    doc->SetModifiedFlag(false);
    EXPECT_EQ(host.documentChanged, before + 1);
}

// Two moves and an undo leave x = 1 with one state to redo. The next move makes x = 2 and must
// empty the redo side, since those states no longer follow from the scene.
TEST_F(DocumentTest, ANewEditAfterUndoDisablesRedo) {
    Nudge(*doc, part);
    Nudge(*doc, part);
    doc->OnEditUndo();
    EXPECT_EQ(doc->OnUpdateCommand(DocCommandIds::EditRedo), std::optional<bool>(true));
    Nudge(*doc, part);
    EXPECT_EQ(doc->OnUpdateCommand(DocCommandIds::EditRedo), std::optional<bool>(false));
    EXPECT_NEAR(PosX(*doc, part), 2.0, kTol);
    doc->OnEditRedo();  // nothing to redo
    EXPECT_NEAR(PosX(*doc, part), 2.0, kTol);
}

// Undo snapshots leave out the depth grids. A node with its picture switched on must therefore
// come back flagged for a rebuild, with the picture path still there to rebuild from.
TEST_F(DocumentTest, UndoneTexturedNodeHasNoGridAndIsMarkedDirty) {
    SceneNode& n = *doc->Scene()->FindNode(part);
    n.texture.enabled = true;
    n.texture.texturePath = L"/pictures/wood.png";
    // A 2 x 2 grid needs four heights and four grey values, which gives the snapshot something to
    // drop.
    n.depthGrid.width = n.depthGrid.height = 2;
    n.depthGrid.heights.assign(4, 1.0f);
    n.depthGrid.grey.assign(4, 128);
    // A picture that is switched off is not rebuilt.
    const int32_t off = doc->Scene()->AddPartNode(Box(0, 0, 0, 1, 1, 1), L"off", SceneColour{});
    SceneNode& o = *doc->Scene()->FindNode(off);
    o.texture.texturePath = L"/pictures/stone.png";
    o.depthGrid.width = 1;

    // The snapshot is pushed by hand and the name changed directly, so the undo below has a
    // visible effect that no edit command is involved in.
    doc->PushUndo();
    doc->Scene()->FindNode(part)->name = L"renamed";
    // The live scene keeps its grids; only the snapshot drops them.
    EXPECT_EQ(doc->Scene()->FindNode(part)->depthGrid.heights.size(), 4u);
    EXPECT_FALSE(doc->Scene()->FindNode(part)->texture.gridDirty);

    doc->OnEditUndo();
    // The node is looked up again by id, because references taken before the undo may no longer
    // refer to the scene's node.
    const SceneNode& restored = *doc->Scene()->FindNode(part);
    EXPECT_EQ(restored.depthGrid.width, 0);
    EXPECT_TRUE(restored.depthGrid.heights.empty());
    EXPECT_TRUE(restored.depthGrid.grey.empty());
    EXPECT_TRUE(restored.texture.gridDirty);
    EXPECT_EQ(restored.texture.texturePath, L"/pictures/wood.png");
    EXPECT_EQ(restored.name, L"A");
    EXPECT_EQ(doc->Scene()->FindNode(off)->depthGrid.width, 0);
    // Its grid is gone as well, but with the picture disabled there is nothing to rebuild, so the
    // flag stays clear.
    EXPECT_FALSE(doc->Scene()->FindNode(off)->texture.gridDirty);
}

TEST_F(DocumentTest, SnapshotKeepsEverythingButTheGrids) {
    SceneModel& s = *doc->Scene();
    s.lastImportPath = L"/m/a.step";
    s.analysisMode = 1;
    RecipeRecord r;
    r.name = L"fine";
    r.slicing.layers = 3;
    s.recipes.Store(r, true);
    const SceneModel snap = MakeUndoSnapshot(s);
    EXPECT_EQ(snap.rootIds, s.rootIds);
    EXPECT_EQ(snap.nextId, s.nextId);
    EXPECT_EQ(snap.revision, s.revision);
    EXPECT_EQ(snap.lastImportPath, s.lastImportPath);
    EXPECT_EQ(snap.analysisMode, 1);
    ASSERT_NE(snap.recipes.Find(L"fine"), nullptr);
    EXPECT_EQ(snap.recipes.Find(L"fine")->slicing.layers, 3);
    ASSERT_NE(snap.FindNode(part), nullptr);
    EXPECT_TRUE(snap.FindNode(part)->shape.IsSame(s.FindNode(part)->shape));  // shared geometry
}

// Each call with true advances the revision, even when the flag is already set: two calls give rev
// + 2. Clearing leaves the revision alone. The title is updated when the flag flips, once on the
// way up and once on the way down.
TEST_F(DocumentTest, ModifiedFlagAdvancesRevisionAndTitlesOnlyOnChange) {
    doc->SetModifiedFlag(false);
    const int titles = host.titleUpdates;
    const int64_t rev = doc->Scene()->revision;
    doc->SetModifiedFlag(true);
    doc->SetModifiedFlag(true);
    EXPECT_EQ(doc->Scene()->revision, rev + 2);
    EXPECT_EQ(host.titleUpdates, titles + 1);
    doc->SetModifiedFlag(false);
    EXPECT_EQ(doc->Scene()->revision, rev + 2);
    EXPECT_EQ(host.titleUpdates, titles + 2);
}

TEST_F(DocumentTest, NewDocumentStartsFreshWithTheDefaultRecipe) {
    // An edit that has been undone leaves a state to redo, so the CanRedo check below shows that
    // the history was really emptied.
    Nudge(*doc, part);
    doc->OnEditUndo();
    // With the recipe list emptied first, the default recipe found afterwards must have been put
    // there by OnNewDocument.
    doc->Scene()->recipes.recipes.clear();
    ASSERT_TRUE(doc->OnNewDocument());
    EXPECT_TRUE(doc->Scene()->nodes.empty());
    EXPECT_EQ(doc->Scene()->nextId, 1);
    ASSERT_NE(doc->Scene()->recipes.Find(L"default"), nullptr);
    EXPECT_EQ(doc->Scene()->recipes.Find(L"default")->name, L"default");
    EXPECT_FALSE(doc->CanUndo());
    EXPECT_FALSE(doc->CanRedo());
    EXPECT_FALSE(doc->IsModified());
}

// nullopt means the command does not belong to the document, which differs from false, a known
// command that is disabled now.
TEST_F(DocumentTest, UnknownCommandsAreNotTheDocuments) {
    EXPECT_EQ(doc->OnUpdateCommand(12345), std::nullopt);
    EXPECT_FALSE(doc->OnCommand(12345));
    EXPECT_EQ(doc->OnUpdateCommand(DocCommandIds::ClearAll), std::optional<bool>(true));
}

TEST(DocumentOpen, ModelFileOpensTheProjectOfTheSameNameOnly) {
    testsupport::TempDir dir;
    // A dot in a folder name is not an extension.
    const std::filesystem::path folder = dir / "my.proj";
    std::filesystem::create_directories(folder);
    // One letter is not a valid project, so the loader fails on it. That is enough to tell which
    // path the open took.
    std::ofstream(folder / "part.slc") << "x";
    std::ofstream(folder / "model.stl") << "x";

    PromptRecorder prompts;
    COrvoVuvezaDoc doc;
    const std::wstring noProject = LoadResString(45242);
    // Returns the texts shown since the last call and empties the recorder, so each open is judged
    // by its own messages.
    auto shown = [&] {
        std::vector<std::wstring> texts = prompts.Texts();
        prompts.requests.clear();
        return texts;
    };
    // The project exists: it goes to the project loader (which refuses this
    // one with its own message); the "use import" message is not shown.
    for (const char* name : {"part", "part.STL"}) {
        EXPECT_FALSE(doc.OnOpenDocument(plat::FromPath(folder / name)));
        const std::vector<std::wstring> texts = shown();
        EXPECT_EQ(std::count(texts.begin(), texts.end(), noProject), 0) << name;
    }

    // The model file exists but model.slc does not, so the open is refused with the import hint,
    // and no scene is created.
    EXPECT_FALSE(doc.OnOpenDocument(plat::FromPath(folder / "model.stl")));
    ASSERT_EQ(prompts.requests.size(), 1u);
    EXPECT_EQ(prompts.requests[0].text, noProject);
    EXPECT_EQ(prompts.requests[0].flags & plat::MB_ICONMASK, plat::MB_ICONINFORMATION);
    EXPECT_EQ(doc.Scene(), nullptr);
}

TEST(DocumentOpen, ModelFileOpensItsProjectAndSaveWritesIt) {
    testsupport::IsolatedHome home;
    testsupport::TempDir dir;
    RecordingHost host;
    ScopedHost scoped(host);
    PromptRecorder prompts;

    auto doc = NewDoc();
    doc->Scene()->AddPartNode(Box(0, 0, 0, 10, 10, 10), L"A", SceneColour{});
    ASSERT_TRUE(doc->OnSaveDocument(plat::FromPath(dir / "model.slc")));
    ASSERT_TRUE(std::filesystem::exists(dir / "model.slc"));

    // The model file itself need not exist: only its project is opened.
    struct Case {
        const char* name;
    };
    for (const Case c : {Case{"model.STEP"}, Case{"model.slc"}}) {
        SCOPED_TRACE(c.name);
        COrvoVuvezaDoc opened;
        // The old part and the set flag show that opening replaces the content: one node named A
        // must remain, unmodified, and without a question to the user.
        opened.EnsureScene().AddPartNode(Box(0, 0, 0, 1, 1, 1), L"old", SceneColour{});
        opened.SetModifiedFlag(true);
        ASSERT_TRUE(opened.OnOpenDocument(plat::FromPath(dir / c.name)));
        ASSERT_EQ(opened.Scene()->nodes.size(), 1u);
        EXPECT_EQ(opened.Scene()->nodes[0].name, L"A");
        EXPECT_FALSE(opened.IsModified());
        EXPECT_FALSE(opened.CanUndo()) << "loading a project pushes no snapshot";
    }
    EXPECT_TRUE(prompts.requests.empty());
}

// The first document is closed explicitly but has no path, so it leaves no record. The second is
// merely destroyed at the end of its block, and that writes the record.
TEST(DocumentClose, CloseRecordOnlyForADocumentWithAPath) {
    RecordingHost host;
    ScopedHost scoped(host);
    OpCapture ops;
    {
        auto doc = NewDoc();
        doc->OnCloseDocument();
        EXPECT_EQ(host.closedDocs.size(), 1u);
        EXPECT_EQ(host.closedViews, 1);
    }
    EXPECT_TRUE(ops.Records().empty());
    {
        auto doc = NewDoc();
        doc->SetPathName(L"C:\\w\\a \"b\".slc");
        EXPECT_EQ(host.recent.back(), L"C:\\w\\a \"b\".slc");
        EXPECT_EQ(doc->GetTitle(), L"a \"b\".slc");
    }
    ASSERT_EQ(ops.Records().size(), 1u);
    const auto r = ops.Records()[0];
    EXPECT_EQ(r.cat + "/" + r.act, "File/Close");
    EXPECT_EQ(r.msg, Res(45241));
    // Backslashes doubled; a quote escaped too, so the parameters stay JSON.
    EXPECT_EQ(r.params, "{\"path\":\"C:\\\\w\\\\a \\\"b\\\".slc\"}");
}

TEST(DocumentClose, ClosedDocumentsShapesLeaveTheBoxCache) {
    // The cache is shared by the whole process, so boxes left by earlier tests would upset the
    // exact sizes below.
    ClearShapeBoxCache();
    {
        auto doc = NewDoc();
        doc->Scene()->AddPartNode(Box(0, 0, 0, 3, 3, 3), L"A", SceneColour{});
        EXPECT_EQ(ShapeBoxCache::Size(), 1u);
    }
    // The document was destroyed at the end of the block, and its shape's entry must go with it.
    EXPECT_EQ(ShapeBoxCache::Size(), 0u);
}

}  // namespace
