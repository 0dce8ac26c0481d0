// Which parts the analysis commands take from the selection, the batch
// texts and the document match of a stored source block. No display.
#include "view/AnalysisWalks.h"

#include <gtest/gtest.h>

#include <BRepPrimAPI_MakeBox.hxx>

#include "document/SceneModel.h"
#include "log/ResString.h"
#include "platform/WinFormat.h"

using namespace viewcmd;

namespace {

class WalkTest : public ::testing::Test {
protected:
    SceneModel scene;
    int32_t Part(const wchar_t* name, int32_t parent = -1, bool visible = true,
                 const wchar_t* picture = nullptr, bool enabled = true) {
        const int32_t id =
            scene.AddPartNode(BRepPrimAPI_MakeBox(10, 10, 10).Shape(), name, SceneColour{}, parent);
        SceneNode* n = scene.FindNode(id);
        n->visible = visible;
        if (picture) {
            n->texture.texturePath = picture;
            n->texture.enabled = enabled;
        }
        return id;
    }
    int32_t Group(const wchar_t* name, int32_t parent = -1) {
        return scene.AddGroupNode(name, parent);
    }
    void Select(std::initializer_list<int32_t> ids) {
        for (int32_t id : ids) scene.FindNode(id)->selected = true;
    }
};

TEST_F(WalkTest, TextureDialogsOpenInIdOrderAndOncePerPart) {
    // Scene order 3, 1, 2: the dialogs still come 1, 2, 3.
    scene.nextId = 3;
    Part(L"c", -1, true, L"p.png");
    scene.nextId = 1;
    Part(L"a", -1, true, L"p.png");
    Part(L"b", -1, true, L"p.png");
    scene.nextId = 10;
    Select({3, 1, 2});
    const TextureAnalysisTargets t = CollectTextureAnalysisTargets(scene);
    EXPECT_EQ(std::vector<int32_t>(t.ids.begin(), t.ids.end()), (std::vector<int32_t>{1, 2, 3}));
    EXPECT_FALSE(t.groupSelected);
}

TEST_F(WalkTest, PartInsideSelectedGroupGivesOneTextureAndTwoFormingDialogs) {
    const int32_t g = Group(L"g");
    const int32_t a = Part(L"a", g, true, L"p.png");
    const int32_t b = Part(L"b", g, true, L"p.png");
    Select({g, a});
    const TextureAnalysisTargets t = CollectTextureAnalysisTargets(scene);
    EXPECT_EQ(t.ids.size(), 2u);
    EXPECT_TRUE(t.groupSelected);
    // The forming list keeps duplicates: the group's children last to
    // first (the group comes first in scene order), then a itself.
    EXPECT_EQ(CollectFormingTargets(scene), (std::vector<int32_t>{b, a, a}));
    EXPECT_EQ(FirstVisibleSelectedPart(scene), b);
}

TEST_F(WalkTest, WhatQualifiesPerCommand) {
    const int32_t g = Group(L"g");
    const int32_t inner = Group(L"inner", g);
    const int32_t on = Part(L"on", g, true, L"p.png");
    const int32_t off = Part(L"off", inner, true, L"p.png", false);  // path, texture off
    const int32_t bare = Part(L"bare", g);
    const int32_t hidden = Part(L"hidden", inner, false, L"p.png");
    Select({g});
    // 32841: textured and visible only.
    EXPECT_EQ(CollectTextureAnalysisTargets(scene).ids, (std::set<int32_t>{on}));
    // 32852: every visible part, children last to first, nested groups too.
    EXPECT_EQ(CollectFormingTargets(scene), (std::vector<int32_t>{bare, on, off}));
    // 32858: first to last (the nested group is g's first child); the path
    // counts, `enabled` does not.
    const BatchPartCollector batch = CollectBatchParts(scene);
    EXPECT_EQ(batch.parts, (std::vector<int32_t>{off, on}));
    EXPECT_EQ(batch.hiddenCount, 1);
    EXPECT_EQ(batch.missingNames, (std::vector<std::wstring>{L"bare"}));
    (void)hidden;
}

TEST_F(WalkTest, BatchCountsEachPartOnce) {
    const int32_t g = Group(L"g");
    const int32_t a = Part(L"a", g, true, L"p.png");
    const int32_t h = Part(L"h", g, false, L"p.png");
    Select({a, h, g});
    const BatchPartCollector batch = CollectBatchParts(scene);
    EXPECT_EQ(batch.parts, (std::vector<int32_t>{a}));
    EXPECT_EQ(batch.hiddenCount, 1);
}

TEST_F(WalkTest, EnableRules) {
    const int32_t g = Group(L"g");
    Part(L"only", g, true, L"p.png", false);  // a path, texture off
    Select({g});
    // A group whose visible part has a path but no texture on: the batch
    // is offered, the deep-engraving dialogs are not.
    EXPECT_TRUE(AnyVisibleSelectedPartWithPicture(scene));
    EXPECT_FALSE(AnyVisibleTexturedSelectedPart(scene));
    EXPECT_TRUE(AnyVisibleSelectedPart(scene));

    SceneModel hiddenOnly;
    const int32_t p =
        hiddenOnly.AddPartNode(BRepPrimAPI_MakeBox(1, 1, 1).Shape(), L"p", SceneColour{});
    hiddenOnly.FindNode(p)->visible = false;
    hiddenOnly.FindNode(p)->selected = true;
    EXPECT_FALSE(AnyVisibleSelectedPart(hiddenOnly));
}

TEST_F(WalkTest, TextureDialogNeedsExactlyOneSelectedPart) {
    const int32_t g = Group(L"g");
    const int32_t a = Part(L"a", g);
    const int32_t b = Part(L"b", -1, false);
    Select({g});
    EXPECT_TRUE(SelectedPartIds(scene).empty());  // a group alone is not a part
    Select({a, b});
    EXPECT_EQ(SelectedPartIds(scene), (std::vector<int32_t>{a, b}));  // visibility not looked at
}

TEST(BatchTexts, PartLineAndNotes) {
    SceneModel scene;
    std::vector<int32_t> ids;
    for (int i = 0; i < 17; ++i) {
        const int32_t id = scene.AddPartNode(BRepPrimAPI_MakeBox(1, 1, 1).Shape(),
                                             L"p" + std::to_wstring(i), SceneColour{});
        scene.FindNode(id)->texture.texturePath = L"p.png";
        ids.push_back(id);
    }
    SceneNode& first = *scene.FindNode(ids[0]);
    first.name = L"蓋子";
    first.mfgRecipeId = L"fine";
    first.transform.SetTranslation(gp_Vec(12.345, -3.25, 7));
    EXPECT_EQ(BatchPartLine(1, first), L"  1. 蓋子  [fine]  @(12.3, -3.2)\n");

    const std::wstring longWarning = plat::FormatWin(LoadResString(44163), 17);
    BatchPartCollector batch;
    batch.parts.assign(ids.begin(), ids.begin() + 16);
    EXPECT_EQ(BatchNotesText(scene, batch), L"");  // 16 parts: no warning
    batch.parts = ids;
    EXPECT_EQ(BatchNotesText(scene, batch), longWarning);

    batch.hiddenCount = 2;
    first.depthGrid.filledCells = 100;
    first.depthGrid.uvConflictCells = 6;  // 100 < 120: more than a twentieth
    EXPECT_EQ(BatchNotesText(scene, batch), plat::FormatWin(LoadResString(44162), 2) + longWarning +
                                                plat::FormatWin(LoadResString(44170), L"蓋子") +
                                                L"\n");
    EXPECT_EQ(MissingPartsText({L"a", L"b"}), L"  · a\n  · b\n");
}

TEST(BatchTexts, OverlapWarningThreshold) {
    DepthGrid g;
    EXPECT_FALSE(WarrantsOverlapWarning(g));
    g.filledCells = 100;
    g.uvConflictCells = 5;  // exactly a twentieth
    EXPECT_FALSE(WarrantsOverlapWarning(g));
    g.uvConflictCells = 6;
    EXPECT_TRUE(WarrantsOverlapWarning(g));
    g.filledCells = 0;
    EXPECT_FALSE(WarrantsOverlapWarning(g));
}

TEST(AnalysisDispatch, FollowsTheLastAnalysisMode) {
    EXPECT_EQ(AnalysisDialogCommand(0), 32841u);
    EXPECT_EQ(AnalysisDialogCommand(1), 32852u);
}

}  // namespace
