/*
 * Exercises the scene model as one tree held in several forms: parent ids in the nodes, child
 * lists with a root list, and an id index. Adding and deleting must keep these forms in step,
 * which ExpectInvariants checks after tree edits. Other tests cover ids and revisions across
 * Clear, the heights a part gets from its box, the reduction of a selection to parts, and what a
 * copied scene shares with its source.
 */
#include "document/SceneModel.h"

#include <gtest/gtest.h>

#include <BRepBuilderAPI_MakePolygon.hxx>
#include <BRepBuilderAPI_MakeFace.hxx>
#include <BRepPrimAPI_MakeBox.hxx>
#include <gp_Pnt.hxx>

#include <algorithm>

#include "document/ShapeBoxCache.h"

namespace {

TopoDS_Shape Box(double x, double y, double z, double dx, double dy, double dz) {
    return BRepPrimAPI_MakeBox(gp_Pnt(x, y, z), dx, dy, dz).Shape();
}

// Every node listed exactly once, parents and children agree, the index is right.
void ExpectInvariants(const SceneModel& s) {
    // Gathers the root list and all child lists into one. Sorted, it must equal the sorted node
    // ids, so a node listed twice, a node listed nowhere and a dangling child id each break the
    // comparison.
    std::vector<int32_t> listed = s.rootIds;
    for (const SceneNode& n : s.nodes)
        listed.insert(listed.end(), n.children.begin(), n.children.end());
    std::sort(listed.begin(), listed.end());
    std::vector<int32_t> ids;
    for (const SceneNode& n : s.nodes) {
        ids.push_back(n.id);
        // Ids are handed out from nextId, so a node at or above it would later collide with a new
        // one.
        EXPECT_LT(n.id, s.nextId);
        if (n.parentId == -1) {
            EXPECT_NE(std::find(s.rootIds.begin(), s.rootIds.end(), n.id), s.rootIds.end());
        } else {
            const SceneNode* p = s.FindNode(n.parentId);
            ASSERT_NE(p, nullptr);
            EXPECT_NE(std::find(p->children.begin(), p->children.end(), n.id), p->children.end());
        }
    }
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(listed, ids);
    EXPECT_EQ(s.idIndex.size(), s.nodes.size());
    // Compares addresses and not just ids, so an index entry that points to the wrong slot after a
    // removal is caught.
    for (const SceneNode& n : s.nodes) EXPECT_EQ(s.FindNode(n.id), &n);
}

TEST(SceneModel, IdsRevisionAndClear) {
    SceneModel s;
    EXPECT_EQ(s.revision, 1);
    EXPECT_EQ(s.nextId, 1);
    EXPECT_EQ(s.analysisMode, -1);

    const int32_t g = s.AddGroupNode(L"group");
    const int32_t a = s.AddPartNode(Box(0, 0, 0, 1, 1, 1), L"a", SceneColour{}, g);
    const int32_t b = s.AddPartNode(TopoDS_Shape(), L"b", SceneColour{1, 0, 0});
    const int32_t c = s.AddPartNode(TopoDS_Shape(), L"c", SceneColour{}, 999);  // no such parent
    EXPECT_EQ(g, 1);
    EXPECT_EQ(a, 2);
    EXPECT_EQ(b, 3);
    EXPECT_EQ(c, 4);
    // The revision starts at 1 and each of the four additions raises it by one, including the one
    // with the unknown parent.
    EXPECT_EQ(s.revision, 5);
    EXPECT_EQ(s.rootIds, (std::vector<int32_t>{1, 3, 4}));
    EXPECT_EQ(s.FindNode(g)->children, std::vector<int32_t>{2});
    EXPECT_EQ(s.FindNode(a)->mfgRecipeId, L"default");
    EXPECT_EQ(s.FindNode(b)->colour.r, 1.0f);
    EXPECT_EQ(s.FindNode(c)->parentId, -1) << "a missing parent leaves the node at the top level";
    EXPECT_EQ(s.FindNode(-1), nullptr);
    EXPECT_EQ(s.FindNode(5), nullptr);

    // A removal (as the tree edits do it) never frees an id for reuse.
    s.rootIds.erase(std::find(s.rootIds.begin(), s.rootIds.end(), b));
    s.nodes.erase(s.nodes.begin() + 2);
    // The erase moved node 4 from slot 3 to slot 2, so the index has to be rebuilt before FindNode
    // is used again.
    s.RebuildIdIndex();
    EXPECT_EQ(s.FindNode(b), nullptr);
    EXPECT_EQ(s.FindNode(c)->name, L"c");
    EXPECT_EQ(s.AddGroupNode(L"next"), 5);

    RecipeRecord mine;
    mine.name = L"mine";
    s.recipes.Store(mine, false);
    s.lastImportPath = L"/x.stl";
    s.analysisMode = 2;
    const int64_t rev = s.revision;
    s.Clear();
    EXPECT_TRUE(s.nodes.empty());
    EXPECT_TRUE(s.rootIds.empty());
    EXPECT_TRUE(s.idIndex.empty());
    // Clear restarts the ids at 1 but lets the revision run on, so a holder of the old number can
    // still tell that the scene changed. Recipes, the import path and the analysis mode outlive
    // it.
    EXPECT_EQ(s.revision, rev + 1);
    EXPECT_NE(s.recipes.Find(L"mine"), nullptr);
    EXPECT_EQ(s.lastImportPath, L"/x.stl");
    EXPECT_EQ(s.analysisMode, 2);
    EXPECT_EQ(s.AddGroupNode(L"again"), 1);
}

TEST(SceneModel, TreeInvariantsHold) {
    SceneModel s;
    const int32_t g1 = s.AddGroupNode(L"g1");
    const int32_t g2 = s.AddGroupNode(L"g2", g1);
    s.AddPartNode(TopoDS_Shape(), L"p1", SceneColour{}, g2);
    s.AddPartNode(TopoDS_Shape(), L"p2", SceneColour{}, g1);
    s.AddPartNode(TopoDS_Shape(), L"p3", SceneColour{});
    ExpectInvariants(s);
    // A parent that does not exist: the node goes to the top level and
    // leaves no trace there once deleted.
    const int32_t stray = s.AddGroupNode(L"stray", 4242);
    ExpectInvariants(s);
    s.DeleteNode(stray);
    ExpectInvariants(s);
    EXPECT_EQ(std::count(s.rootIds.begin(), s.rootIds.end(), stray), 0);
}

TEST(SceneModel, PartHeightFromItsBox) {
    SceneModel s;
    const int32_t solid = s.AddPartNode(Box(0, 0, -2, 5, 5, 7), L"solid", SceneColour{});
    // The box starts at Z -2 and is 7 high, so its top lies at 5.
    EXPECT_NEAR(s.FindNode(solid)->zTop, 5.0, 1e-6);
    EXPECT_NEAR(s.FindNode(solid)->zBottom, -2.0, 1e-6);

    // A flat face has no height: the defaults stay.
    BRepBuilderAPI_MakePolygon poly(gp_Pnt(0, 0, 3), gp_Pnt(4, 0, 3), gp_Pnt(4, 4, 3),
                                    Standard_True);
    const TopoDS_Shape flat = BRepBuilderAPI_MakeFace(poly.Wire()).Shape();
    const int32_t f = s.AddPartNode(flat, L"flat", SceneColour{});
    // The face lies at Z 3, yet the top is 0 and not 3: without a height both values keep their
    // defaults, as they do for the null shape below.
    EXPECT_EQ(s.FindNode(f)->zTop, 0.0);
    EXPECT_EQ(s.FindNode(f)->zBottom, -5.0);
    const int32_t none = s.AddPartNode(TopoDS_Shape(), L"none", SceneColour{});
    EXPECT_EQ(s.FindNode(none)->zTop, 0.0);
    EXPECT_EQ(s.FindNode(none)->zBottom, -5.0);
}

TEST(SceneModel, CollectSelectedPartIds) {
    SceneModel s;
    const int32_t p1 = s.AddPartNode(TopoDS_Shape(), L"p1", SceneColour{});
    const int32_t g = s.AddGroupNode(L"g");
    const int32_t p2 = s.AddPartNode(TopoDS_Shape(), L"p2", SceneColour{}, g);
    const int32_t inner = s.AddGroupNode(L"inner", g);
    const int32_t p3 = s.AddPartNode(TopoDS_Shape(), L"p3", SceneColour{}, inner);
    const int32_t p4 = s.AddPartNode(TopoDS_Shape(), L"p4", SceneColour{}, g);
    s.FindNode(g)->children.push_back(77);  // dangling ids are skipped

    // Sets the flag on every node, so nothing selected by an earlier case carries over.
    auto select = [&](std::vector<int32_t> ids) {
        for (SceneNode& n : s.nodes)
            n.selected = std::find(ids.begin(), ids.end(), n.id) != ids.end();
    };
    struct Case {
        std::vector<int32_t> selected;
        std::vector<int32_t> parts;
    };
    // Children of a selected group count as selected, and a part reached by several ways is
    // reported once. In the second-last row p3 is reached through both inner and g.
    const Case cases[] = {
        {{}, {}},
        {{p1}, {p1}},
        {{g, p2}, {p2, p3, p4}},     // group and one of its parts: each part once
        {{p4, g}, {p2, p3, p4}},     // node-table order decides, not selection order
        {{inner, g}, {p2, p3, p4}},  // a nested group selected with its parent
        {{p1, inner}, {p1, p3}},
    };
    for (const Case& c : cases) {
        select(c.selected);
        EXPECT_EQ(s.CollectSelectedPartIds(), c.parts);
    }

    // A damaged tree in which a group lies below itself still ends.
    s.FindNode(inner)->children.push_back(g);
    // The child lists now lead from g to inner and back to g, so the walk has to remember which
    // groups it has visited.
    select({g});
    EXPECT_EQ(s.CollectSelectedPartIds(), (std::vector<int32_t>{p2, p3, p4}));

    select({p4, p1});
    const std::vector<SceneNode*> sel = s.SelectedNodes();
    ASSERT_EQ(sel.size(), 2u);
    // Selected nodes also come in table order: p1 is first although p4 was named first.
    EXPECT_EQ(sel[0]->id, p1);
    EXPECT_EQ(sel[1]->id, p4);
}

TEST(SceneModel, CopiesShareShapesAndCopyGrids) {
    SceneModel s;
    const int32_t id = s.AddPartNode(Box(0, 0, 0, 1, 1, 1), L"p", SceneColour{});
    SceneNode* n = s.FindNode(id);
    n->depthGrid.width = 2;
    n->depthGrid.height = 1;
    // One cell for each of width times height, here 2 * 1.
    n->depthGrid.heights = {1.0f, EmptyHeight};
    n->texture.texturePath = L"/t.png";

    SceneModel copy = s;
    SceneNode* c = copy.FindNode(id);
    ASSERT_NE(c, nullptr);
    // The copy's index has to lead to its own node. If it still led to the source, the edits below
    // would change both scenes.
    EXPECT_NE(c, n);
    // Both nodes refer to the same underlying shape, so copying a scene does not duplicate
    // geometry. A change made inside that shape would be seen by both.
    EXPECT_EQ(c->shape.TShape(), n->shape.TShape()) << "geometry shared";
    c->depthGrid.heights[0] = 5.0f;
    c->texture.texturePath = L"/u.png";
    EXPECT_EQ(n->depthGrid.heights[0], 1.0f) << "grid cells copied";
    EXPECT_EQ(n->texture.texturePath, L"/t.png");
    EXPECT_EQ(copy.revision, s.revision);
    EXPECT_EQ(copy.nextId, s.nextId);
}

}  // namespace
