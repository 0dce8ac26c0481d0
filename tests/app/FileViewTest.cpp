/*
 * Checks how a document's scene becomes a tree of rows, and what the commands on those rows do to
 * the scene. The row tests build a scene, pass it to BuildFileViewRows with a fixed answer for
 * whether files exist, and compare texts, kinds and the selected id. The command tests run the
 * texture clipboard, rename and delete functions against a fake that logs the calls it receives as
 * strings, with prompts answered by the fixture. The texture clipboard is state shared by the
 * whole process, so the fixture clears it before each command test.
 */
#include "app/FileView.h"

#include <BRepPrimAPI_MakeBox.hxx>

#include <gtest/gtest.h>

#include "document/OrvoVuvezaDoc.h"
#include "document/SceneModel.h"
#include "document/UndoStore.h"
#include "log/ResString.h"
#include "platform/Prompt.h"
#include "platform/WinFormat.h"
#include "support/TestSupport.h"

namespace {

// Gives a raw pointer, so in a concatenation the other operand has to be a std::wstring.
const wchar_t* S(uint32_t id) {
    return LoadResString(id);
}

// Searches depth first, a row before its children, and gives the first match or null. The pointer
// leads into `rows` and is good only until that tree is rebuilt. It recurses once per level, which
// is why the deep-scene test walks its tree with a loop.
const FileViewRow* Find(const std::vector<FileViewRow>& rows, FileRowKind kind, int32_t id) {
    for (const FileViewRow& r : rows) {
        if (r.kind == kind && r.nodeId == id) return &r;
        if (const FileViewRow* c = Find(r.children, kind, id)) return c;
    }
    return nullptr;
}

TopoDS_Shape Box() {
    return BRepPrimAPI_MakeBox(1, 1, 1).Shape();
}

// Returns void because ASSERT_TRUE needs it; a failure leaves this helper but does not stop the
// calling test.
void AddRecipe(SceneModel& scene, const std::wstring& name) {
    RecipeRecord r;
    r.name = name;
    ASSERT_TRUE(scene.recipes.Store(r, true));
}

// Replaces the file check with a constant, so paths such as /pics/wood.png need not exist on the
// test machine.
auto Exists(bool yes) {
    return [yes](const std::wstring&) { return yes; };
}

TEST(FileViewRowsTest, NoDocumentAndEmptyScene) {
    // A null document is valid input: it gives one root row with a fixed text and no children.
    FileViewTree t = BuildFileViewRows(nullptr, Exists(true));
    ASSERT_EQ(t.roots.size(), 1u);
    EXPECT_EQ(t.roots[0].text, std::wstring(S(44107)));
    EXPECT_TRUE(t.roots[0].children.empty());

    COrvoVuvezaDoc doc;
    doc.SetPathName(L"/models/cup.slc", false);
    SceneModel& scene = doc.EnsureScene();
    // Stored as b, then a, so the order found below cannot be the order of insertion.
    AddRecipe(scene, L"b");
    AddRecipe(scene, L"a");
    t = BuildFileViewRows(&doc, Exists(true));
    const FileViewRow& root = t.roots.at(0);
    EXPECT_EQ(root.text, L"cup.slc");
    EXPECT_TRUE(root.bold);
    // With no parts in the scene, the root still gets two rows: the recipe folder and, after it, a
    // row with a fixed text.
    ASSERT_EQ(root.children.size(), 2u);
    EXPECT_EQ(root.children[0].kind, FileRowKind::RecipeFolder);
    EXPECT_EQ(root.children[0].text, plat::FormatWin(S(44108), 2));
    ASSERT_EQ(root.children[0].children.size(), 2u);
    EXPECT_EQ(root.children[0].children[0].recipeName, L"a");  // key order
    EXPECT_EQ(root.children[1].text, std::wstring(S(44109)));
}

TEST(FileViewRowsTest, PartsTexturesRecipesAndSelection) {
    COrvoVuvezaDoc doc;
    doc.SetTitle(L"Untitled");
    SceneModel& scene = doc.EnsureScene();
    const int32_t def = scene.AddPartNode(Box(), L"P1", {});
    const int32_t none = scene.AddPartNode(Box(), L"P2", {});
    // A new part starts with the recipe "default", as P1's row shows below; clearing the id gives
    // the case of a part without a recipe.
    scene.FindNode(none)->mfgRecipeId.clear();
    const int32_t group = scene.AddGroupNode(L"G");
    const int32_t nested = scene.AddPartNode(Box(), L"N", {}, group);
    SceneNode& tex = *scene.FindNode(def);
    tex.texture.texturePath = L"/pics/wood.png";
    tex.texture.enabled = true;
    tex.texture.imageWidthPx = 64;
    tex.texture.imageHeightPx = 32;
    tex.texture.gridDirty = true;
    tex.texture.objGroupKey = L"mat";
    // Selects only the node inside the group, so the search for the selected id has to go below
    // the top level.
    scene.FindNode(nested)->selected = true;

    FileViewTree t = BuildFileViewRows(&doc, Exists(true));
    const FileViewRow& root = t.roots.at(0);
    EXPECT_EQ(root.text, L"Untitled");
    const FileViewRow* p1 = Find(root.children, FileRowKind::Part, def);
    ASSERT_NE(p1, nullptr);
    // The part's text is its name, the group key in brackets, then the recipe; P2, with neither
    // key nor recipe, shows its bare name.
    EXPECT_EQ(p1->text, std::wstring(L"P1  [mat]") + S(44100) + L"default");
    ASSERT_EQ(p1->children.size(), 2u);
    EXPECT_EQ(p1->children[0].kind, FileRowKind::Texture);
    // The row shows the file name without its folder, the size in pixels, and a suffix for the
    // grid marked dirty above.
    EXPECT_EQ(p1->children[0].text,
              plat::FormatWin(S(44103), L"wood.png", 64, 32) + L" " + S(44117));
    const FileViewRow& line = p1->children[1];
    EXPECT_EQ(line.text, S(44116) + std::wstring(L"default"));
    // A recipe line with a recipe carries the Slicing and Plan rows; P2's line, checked below, has
    // none.
    ASSERT_EQ(line.children.size(), 2u);
    EXPECT_EQ(line.children[0].kind, FileRowKind::Slicing);
    EXPECT_EQ(line.children[1].kind, FileRowKind::Plan);
    const FileViewRow* p2 = Find(root.children, FileRowKind::Part, none);
    EXPECT_EQ(p2->text, L"P2");
    EXPECT_EQ(p2->children.at(0).text, std::wstring(S(44104)));
    EXPECT_TRUE(p2->children.at(0).children.empty());
    // Only a nested node is selected: it is the one.
    EXPECT_EQ(t.selectedId, nested);
    // A missing texture file, enabled or not.
    for (bool enabled : {true, false}) {
        // Both passes expect the same text, so a missing file takes precedence over the enabled
        // flag. The disabled text appears only further down, once the file exists again.
        tex.texture.enabled = enabled;
        t = BuildFileViewRows(&doc, Exists(false));
        EXPECT_EQ(Find(t.roots, FileRowKind::Texture, def)->text,
                  plat::FormatWin(S(44101), L"wood.png"));
    }
    tex.texture.enabled = false;
    t = BuildFileViewRows(&doc, Exists(true));
    EXPECT_EQ(Find(t.roots, FileRowKind::Texture, def)->text,
              plat::FormatWin(S(44102), L"wood.png"));
    // A selected top-level node comes first.
    scene.FindNode(none)->selected = true;
    // The nested node is still selected too, so this decides between two candidates and not just
    // between one and none.
    EXPECT_EQ(BuildFileViewRows(&doc, Exists(true)).selectedId, none);
}

// A scene nested far deeper than a project may be (built past the checks)
// still gives its rows, which are released again, on a stack of 256 KiB: no
// call per level.
TEST(FileViewRowsTest, DeepScenesTakeNoStackPerLevel) {
    // 256 KiB shared among 25000 levels is about 10 bytes each, less than a call needs, so
    // recursion over the levels in building or releasing the rows would overflow the stack.
    constexpr int32_t kLevels = 25000;
    COrvoVuvezaDoc doc;
    SceneModel& scene = doc.EnsureScene();
    int32_t at = scene.AddGroupNode(L"G");
    for (int32_t level = 2; level <= kLevels; ++level) at = scene.AddGroupNode(L"G", at);
    const int32_t part = scene.AddPartNode(Box(), L"P", {}, at);
    scene.FindNode(part)->selected = true;

    ASSERT_TRUE(testsupport::RunOnSmallStack(256 * 1024, [&] {
        // Local to the lambda, so the tree is also destroyed on the small stack and its release is
        // tested along with its building.
        const FileViewTree t = BuildFileViewRows(&doc, Exists(true));
        EXPECT_EQ(t.selectedId, part);
        const FileViewRow* row = &t.roots.at(0);
        int32_t groups = 0;
        // Follows the last child, because the recipe folder comes before the nodes under the root.
        // It has to stop at the part, which has child rows of its own.
        while (!row->children.empty() && row->kind != FileRowKind::Part) {
            row = &row->children.back();
            if (row->kind == FileRowKind::Group) {
                ++groups;
                EXPECT_TRUE(row->expanded);
            }
        }
        EXPECT_EQ(groups, kLevels);
        EXPECT_EQ(row->kind, FileRowKind::Part);
        EXPECT_EQ(row->nodeId, part);
    }));
}

TEST(FileViewRowsTest, LargeIdsStayApartFromTheKinds) {
    COrvoVuvezaDoc doc;
    SceneModel& scene = doc.EnsureScene();
    scene.nextId = 0x200000;  // above the 21 bits of the old item data
    const int32_t a = scene.AddPartNode(Box(), L"A", {});
    // Only 255 below the largest int32_t, so an id packed together with a kind in 32 bits would
    // lose part of its value.
    scene.nextId = 0x7FFFFF00;
    const int32_t b = scene.AddPartNode(Box(), L"B", {});
    const FileViewTree t = BuildFileViewRows(&doc, Exists(true));
    // Part, recipe line and plan rows of one node share its id, so only kind and id together
    // identify a row.
    for (int32_t id : {a, b}) {
        const FileViewRow* part = Find(t.roots, FileRowKind::Part, id);
        ASSERT_NE(part, nullptr) << id;
        EXPECT_EQ(part->children.at(0).kind, FileRowKind::RecipeLine);
        EXPECT_EQ(part->children.at(0).nodeId, id);
        EXPECT_EQ(Find(t.roots, FileRowKind::Plan, id)->nodeId, id);
    }
    EXPECT_EQ(Find(t.roots, FileRowKind::RecipeFolder, 0), nullptr);
}

// --- Commands --------------------------------------------------------------------

struct FakeActions : IFileViewActions {
    COrvoVuvezaDoc* doc = nullptr;
    std::vector<std::string> calls;
    std::wstring shownRecipe;
    int32_t shownPart = 0;
    COrvoVuvezaDoc* ActiveDocument() override { return doc; }
    bool SendCommand(uint32_t id) override {
        calls.push_back("send " + std::to_string(id));
        return true;
    }
    void RefreshNodeTexture(COrvoVuvezaDoc&, int32_t id) override {
        calls.push_back("texture " + std::to_string(id));
    }
    void RefreshFileView(COrvoVuvezaDoc*) override { calls.push_back("fileview"); }
    void OnSelectionChanged() override { calls.push_back("selection"); }
    void SetActiveRecipe(const std::wstring& name, COrvoVuvezaDoc*, int tab) override {
        // Narrows the name character by character, which suits the ASCII names used here. An empty
        // name leaves two spaces, as in "recipe  0".
        calls.push_back("recipe " + std::string(name.begin(), name.end()) + " " +
                        std::to_string(tab));
    }
    std::wstring ShownRecipe(const COrvoVuvezaDoc*) override { return shownRecipe; }
    int32_t ShownPart(const COrvoVuvezaDoc*) override { return shownPart; }
    void SetSelectedPart(COrvoVuvezaDoc&, int32_t id) override {
        calls.push_back("part " + std::to_string(id));
    }
};

// Gives each command test a scene with one textured part, one plain part and an empty group. The
// prompt lambda reads `answer` when a prompt comes up, so a test can change it between two
// commands.
class FileCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        actions.doc = &doc;
        SceneModel& scene = doc.EnsureScene();
        textured = scene.AddPartNode(Box(), L"T", {});
        plain = scene.AddPartNode(Box(), L"P", {});
        group = scene.AddGroupNode(L"G");
        scene.FindNode(textured)->texture.texturePath = L"/x/a.png";
        scene.FindNode(textured)->texture.dpi = 300;
        // The clipboard outlives a document and a test; without this reset, content left by an
        // earlier test would break the empty-clipboard case.
        TextureClipboard() = TextureClipboardData();
        plat::SetPromptAnswerer([this](const plat::PromptRequest& r) {
            prompts.push_back(r);
            return answer;
        });
    }
    void TearDown() override { plat::SetPromptAnswerer(nullptr); }
    // Counts undo snapshots; a document may have no undo store yet, which counts as 0.
    size_t Undos() { return doc.Undo() ? doc.Undo()->undo.size() : 0; }

    COrvoVuvezaDoc doc;
    FakeActions actions;
    int32_t textured = 0, plain = 0, group = 0;
    std::vector<plat::PromptRequest> prompts;
    int answer = plat::IDYES;
};

// Covers the three results: Done when the command acts on the texture, Nothing when a texture row
// has no texture to take, and PassedOn when the command is sent on under the same id.
TEST_F(FileCommandTest, TextureClipboardMatrix) {
    const FileRowRef texRow{FileRowKind::Texture, textured, L""};
    const FileRowRef plainTex{FileRowKind::Texture, plain, L""};
    const FileRowRef plainRow{FileRowKind::Part, plain, L""};
    const FileRowRef groupRow{FileRowKind::Group, group, L""};
    const FileRowRef lineRow{FileRowKind::RecipeLine, plain, L"default"};
    const FileRowRef folder{FileRowKind::RecipeFolder, 0, L""};
    enum : uint32_t { Copy = 57634, Cut = 57635, Paste = 57637 };
    // The row kind decides before the texture does: the plain part passes Copy on through its part
    // row, but gives Nothing through its texture row.
    const struct {
        uint32_t id;
        const FileRowRef* row;
        FileCommandResult result;
    } passOn[] = {
        {Copy, nullptr, FileCommandResult::PassedOn},
        {Copy, &plainRow, FileCommandResult::PassedOn},
        {Copy, &lineRow, FileCommandResult::PassedOn},
        {Copy, &folder, FileCommandResult::PassedOn},
        {Copy, &plainTex, FileCommandResult::Nothing},
        {Cut, &plainTex, FileCommandResult::Nothing},
        {Cut, &groupRow, FileCommandResult::PassedOn},
        {Paste, &texRow, FileCommandResult::PassedOn},  // empty clipboard
    };
    for (const auto& c : passOn) {
        actions.calls.clear();
        EXPECT_EQ(RunTextureClipboardCommand(c.id, c.row, actions), c.result) << c.id;
        // PassedOn must leave exactly one entry, such as "send 57634" for Copy, and Nothing must
        // leave none.
        if (c.result == FileCommandResult::PassedOn)
            EXPECT_EQ(actions.calls, std::vector<std::string>{"send " + std::to_string(c.id)});
        else
            EXPECT_TRUE(actions.calls.empty());
    }
    // None of the eight cases above may take a snapshot or mark the document, or the counts
    // further down would be off.
    EXPECT_EQ(Undos(), 0u);
    EXPECT_FALSE(doc.IsModified());

    // Copy: no snapshot, nothing modified.
    EXPECT_EQ(RunTextureClipboardCommand(Copy, &texRow, actions), FileCommandResult::Done);
    EXPECT_TRUE(TextureClipboard().hasContent);
    EXPECT_EQ(TextureClipboard().params.dpi, 300.0f);
    EXPECT_EQ(Undos(), 0u);
    EXPECT_FALSE(doc.IsModified());
    // Paste onto a group: passed on; onto a part: snapshot, settings, modified.
    actions.calls.clear();
    // The clipboard is filled by now, so here it is the group row, not missing content, that gets
    // Paste passed on.
    EXPECT_EQ(RunTextureClipboardCommand(Paste, &groupRow, actions), FileCommandResult::PassedOn);
    EXPECT_EQ(RunTextureClipboardCommand(Paste, &plainRow, actions), FileCommandResult::Done);
    EXPECT_EQ(Undos(), 1u);
    EXPECT_EQ(doc.Scene()->FindNode(plain)->texture.texturePath, L"/x/a.png");
    EXPECT_TRUE(doc.IsModified());
    EXPECT_TRUE(TextureClipboard().hasContent) << "the clipboard keeps its content";
    // Cut: snapshot, the node's settings back to a fresh record.
    EXPECT_EQ(RunTextureClipboardCommand(Cut, &texRow, actions), FileCommandResult::Done);
    // One snapshot from the paste and one from the cut; the copy added none.
    EXPECT_EQ(Undos(), 2u);
    const TextureMappingParams& t = doc.Scene()->FindNode(textured)->texture;
    EXPECT_TRUE(t.texturePath.empty());
    // The part had 300 from SetUp, so 96 shows that the whole record was reset and not just the
    // path.
    EXPECT_EQ(t.dpi, 96.0f);
    // Searched for rather than compared as a whole, because the log still holds the entries of the
    // two pastes.
    EXPECT_NE(std::find(actions.calls.begin(), actions.calls.end(),
                        "texture " + std::to_string(textured)),
              actions.calls.end());
}

TEST_F(FileCommandTest, RenameRecipe) {
    SceneModel& scene = *doc.Scene();
    AddRecipe(scene, L"default");
    AddRecipe(scene, L"other");
    auto asker = [](std::wstring answer) {
        return [answer](const std::wstring&, std::wstring& name) {
            name = answer;
            return true;
        };
    };
    // To itself, blank (the dialog keeps itself open), Cancel: nothing.
    EXPECT_FALSE(RenameRecipe(L"default", actions, asker(L"default")));
    EXPECT_FALSE(RenameRecipe(L"default", actions, asker(L"   ")));
    EXPECT_TRUE(RecipeNameIsBlank(L"   "));
    EXPECT_FALSE(RenameRecipe(L"default", actions,
                              [](const std::wstring&, std::wstring&) { return false; }));
    EXPECT_FALSE(doc.IsModified());
    // The refusals so far are silent; only a clash with another recipe's name brings up a message.
    EXPECT_TRUE(prompts.empty());
    // To an existing name.
    EXPECT_FALSE(RenameRecipe(L"default", actions, asker(L"other")));
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0].text, plat::FormatWin(S(44111), L"other"));
    // Success: every user follows, modified, revision once more.
    actions.shownRecipe = L"default";
    scene.FindNode(plain)->selected = true;
    const int64_t revision = scene.revision;
    // Surrounding blanks are trimmed: "  fine " is stored as "fine".
    EXPECT_TRUE(RenameRecipe(L"default", actions, asker(L"  fine ")));
    EXPECT_NE(scene.recipes.Find(L"fine"), nullptr);
    EXPECT_EQ(scene.recipes.Find(L"default"), nullptr);
    EXPECT_EQ(scene.FindNode(plain)->mfgRecipeId, L"fine");
    // An exact count: code that watches the revision sees two steps for one rename, and a change
    // that adds or drops one fails here.
    EXPECT_EQ(scene.revision, revision + 2);
    EXPECT_TRUE(doc.IsModified());
    EXPECT_EQ(actions.calls, (std::vector<std::string>{"fileview", "recipe fine 0", "selection"}));
    // A rename marks the document as modified but takes no undo snapshot.
    EXPECT_EQ(Undos(), 0u);
}

TEST_F(FileCommandTest, DeleteRecipeUsedByTwelve) {
    SceneModel& scene = *doc.Scene();
    AddRecipe(scene, L"busy");
    AddRecipe(scene, L"free");
    for (int i = 0; i < 12; ++i)
        scene.FindNode(scene.AddPartNode(Box(), L"n" + std::to_wstring(i), {}))->mfgRecipeId =
            L"busy";
    // The fixture answers Yes here and the recipe still stays: a recipe in use is refused with a
    // message, not offered for confirmation.
    EXPECT_FALSE(DeleteRecipe(L"busy", actions));
    ASSERT_EQ(prompts.size(), 1u);
    std::wstring list;
    // Only the first ten users are listed, n0 to n9, followed by a line with dots; the number in
    // the message is still the full 12.
    for (int i = 0; i < 10; ++i)
        list += (i ? L"\n" : L"") + std::wstring(L"  \u2027 n") + std::to_wstring(i);
    list += L"\n  ...";
    EXPECT_EQ(prompts[0].text, plat::FormatWin(S(44113), L"busy", 12, list.c_str()));
    EXPECT_NE(scene.recipes.Find(L"busy"), nullptr);
    // An unused one: asked (No is the default), then gone.
    answer = plat::IDNO;
    EXPECT_FALSE(DeleteRecipe(L"free", actions));
    // The second button is the default, so pressing Enter without reading does not delete.
    EXPECT_TRUE(prompts.back().flags & plat::MB_DEFBUTTON2);
    answer = plat::IDYES;
    actions.shownRecipe = L"free";
    EXPECT_TRUE(DeleteRecipe(L"free", actions));
    EXPECT_EQ(scene.recipes.Find(L"free"), nullptr);
    EXPECT_TRUE(doc.IsModified());
    // The deleted recipe was on show, so the first call logged clears it with an empty name, hence
    // the two spaces. The refused and the declined deletion logged nothing before it.
    EXPECT_EQ(actions.calls.front(), "recipe  0");
}

}  // namespace
