// Tree edits of the scene model and the clipboard, on the model alone.
#include "document/SceneEdit.h"

#include <gtest/gtest.h>

#include "document/SceneManifest.h"
#include "document/UndoStore.h"

#include "support/TestSupport.h"
#include "tests/document/DocTestSupport.h"

using namespace doctest;

namespace {

int32_t Part(SceneModel& s, const wchar_t* name, int32_t parent = -1) {
    return s.AddPartNode(Box(0, 0, 0, 1, 1, 1), name, SceneColour{}, parent);
}

TEST(SceneEdit, DeleteRemovesTheSubtreeAndUnknownIdsChangeNothing) {
    SceneModel s;
    const int32_t g = s.AddGroupNode(L"G");
    const int32_t inner = s.AddGroupNode(L"inner", g);
    Part(s, L"a", inner);
    const int32_t b = Part(s, L"b", g);
    const int32_t keep = Part(s, L"keep");
    const int64_t revision = s.revision;
    s.DeleteNode(999);
    EXPECT_EQ(s.revision, revision);

    s.DeleteNode(inner);
    EXPECT_EQ(s.FindNode(g)->children, std::vector<int32_t>{b});
    s.DeleteNode(g);
    EXPECT_EQ(s.rootIds, std::vector<int32_t>{keep});
    ASSERT_EQ(s.nodes.size(), 1u);
    EXPECT_EQ(s.FindNode(keep), &s.nodes[0]);
}

TEST(SceneEdit, DamagedTreesDoNotRecurseWithoutEnd) {
    // A project file can list a group below itself.
    SceneModel s;
    const int32_t g = s.AddGroupNode(L"G");
    s.FindNode(g)->children.push_back(g);
    s.FindNode(g)->selected = true;
    ASSERT_TRUE(CopySelectionToClipboard(s));
    EXPECT_TRUE(SceneClipboard()[0].children.empty());
    s.DeleteNode(g);
    EXPECT_TRUE(s.nodes.empty());
    EXPECT_TRUE(s.rootIds.empty());
    SceneClipboard().clear();
}

TEST(SceneEdit, GroupingNeedsTwoSelectedTopLevelNodes) {
    SceneModel s;
    const int32_t g = s.AddGroupNode(L"G");
    const int32_t a = Part(s, L"a", g), b = Part(s, L"b", g);
    const int32_t c = Part(s, L"c");
    SelectOnly(s, {a, b, c});  // nested selections never count
    const int64_t revision = s.revision;
    s.GroupSelected();
    EXPECT_EQ(s.nodes.size(), 4u);
    EXPECT_EQ(s.revision, revision);
}

TEST(SceneEdit, TopLevelSelectionSkipsNodesBelowAnySelectedAncestor) {
    SceneModel s;
    const int32_t g = s.AddGroupNode(L"G");
    const int32_t inner = s.AddGroupNode(L"inner", g);
    const int32_t deep = Part(s, L"deep", inner);
    const int32_t other = Part(s, L"other");
    SelectOnly(s, {g, deep, other});
    // deep comes with G's subtree even though its own parent is not selected.
    EXPECT_EQ(s.SelectedTopLevelIds(), (std::vector<int32_t>{g, other}));
    SelectOnly(s, {deep});
    EXPECT_EQ(s.SelectedTopLevelIds(), std::vector<int32_t>{deep});
}

TEST(SceneEdit, PastedSubtreesAreLinkedUnderTheirParent) {
    SceneModel s;
    const int32_t g = s.AddGroupNode(L"G");
    Part(s, L"a", g);
    s.FindNode(g)->selected = true;
    const ClipboardNode clip = BuildClipboardNode(s, g);
    EXPECT_EQ(clip.node.id, -1);
    EXPECT_FALSE(clip.node.selected);
    EXPECT_TRUE(clip.node.children.empty());
    const int32_t host = s.AddGroupNode(L"host");
    const int32_t pasted = s.PasteClipboardNode(clip, host);
    EXPECT_EQ(s.FindNode(host)->children, std::vector<int32_t>{pasted});
    EXPECT_EQ(s.FindNode(pasted)->parentId, host);
    EXPECT_EQ(s.FindNode(pasted)->children, std::vector<int32_t>{pasted + 1});
    EXPECT_EQ(s.nextId, pasted + 2);
    // An unknown parent puts the copy at the top level, consistently linked.
    const int32_t loose = s.PasteClipboardNode(clip, 999);
    EXPECT_EQ(s.FindNode(loose)->parentId, -1);
    EXPECT_EQ(s.rootIds.back(), loose);
    EXPECT_TRUE(BuildClipboardNode(s, 12345).node.name.empty());
}

// A chain of `levels` groups, each the parent of the next, with one part at
// the bottom; answers the top group's id and sets `part`.
int32_t Chain(SceneModel& s, int32_t levels, int32_t& part) {
    const int32_t top = s.AddGroupNode(L"G");
    int32_t at = top;
    for (int32_t k = 1; k < levels; ++k) at = s.AddGroupNode(L"G", at);
    part = Part(s, L"p", at);
    return top;
}

TEST(SceneEdit, GroupingStopsAtTheDepthLimit) {
    SceneModel s;
    int32_t part = 0;
    const int32_t top = Chain(s, kMaxSceneDepth - 2, part);  // the part is on level limit - 1
    const int32_t loose = Part(s, L"loose");
    EXPECT_EQ(s.DepthOf(part), kMaxSceneDepth - 1);
    EXPECT_EQ(s.SubtreeHeight(top), kMaxSceneDepth - 1);

    SelectOnly(s, {top, loose});
    EXPECT_TRUE(s.GroupingKeepsDepthLimit());
    ASSERT_TRUE(s.GroupSelected());
    EXPECT_EQ(s.DepthOf(part), kMaxSceneDepth);

    // One level more would pass the limit: nothing changes.
    const int32_t outer = s.rootIds[0];
    const int32_t other = Part(s, L"other");
    SelectOnly(s, {outer, other});
    const int64_t revision = s.revision;
    const size_t count = s.nodes.size();
    EXPECT_FALSE(s.GroupingKeepsDepthLimit());
    EXPECT_FALSE(s.GroupSelected());
    EXPECT_EQ(s.revision, revision);
    EXPECT_EQ(s.nodes.size(), count);
    EXPECT_EQ(s.rootIds, (std::vector<int32_t>{outer, other}));
}

// Trees far deeper than the limit (built past the checks) are still walked,
// copied, pasted, saved, snapshotted, released and deleted on a stack of
// 256 KiB: no walk takes one call per level.
TEST(SceneEdit, DeepTreesAreWalkedWithoutRecursion) {
    constexpr int32_t kLevels = 25000;
    SceneModel s;
    int32_t part = 0;
    const int32_t top = Chain(s, kLevels, part);
    ASSERT_TRUE(testsupport::RunOnSmallStack(256 * 1024, [&] {
        EXPECT_EQ(s.DepthOf(part), kLevels + 1);
        EXPECT_EQ(s.SubtreeHeight(top), kLevels + 1);
        EXPECT_EQ(s.SubtreeIds(top).size(), static_cast<size_t>(kLevels + 1));

        SelectOnly(s, {top});
        EXPECT_EQ(s.CollectSelectedPartIds(), std::vector<int32_t>{part});
        EXPECT_EQ(s.SelectedTopLevelIds(), std::vector<int32_t>{top});
        EXPECT_FALSE(WriteManifestJson(&s, {}).empty());
        { const SceneModel snapshot = MakeUndoSnapshot(s); }

        ASSERT_TRUE(CopySelectionToClipboard(s));
        const int32_t copy = s.PasteClipboardNode(SceneClipboard()[0], -1);
        SceneClipboard().clear();
        EXPECT_EQ(s.nodes.size(), 2u * (kLevels + 1));
        EXPECT_EQ(s.SubtreeHeight(copy), kLevels + 1);

        s.DeleteNode(top);
        EXPECT_EQ(s.nodes.size(), static_cast<size_t>(kLevels + 1));
        EXPECT_EQ(s.rootIds, std::vector<int32_t>{copy});
        s.DeleteNode(copy);
        EXPECT_TRUE(s.nodes.empty());
        EXPECT_TRUE(s.rootIds.empty());
        EXPECT_TRUE(s.idIndex.empty());
    }));
}

}  // namespace
