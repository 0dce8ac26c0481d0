// BuildSourceIdentity: what enters the geometry hash and what does not, the
// byte layout of one part, the path forms, and the rule that matches a
// stored block to the open document.
#include "engraving/toolkit/SourceIdentity.h"

#include <gtest/gtest.h>

#include <BRepMesh_IncrementalMesh.hxx>
#include <BRepPrimAPI_MakeBox.hxx>
#include <BRepPrimAPI_MakeCylinder.hxx>
#include <BRep_Tool.hxx>
#include <BRep_Builder.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Compound.hxx>
#include <gp_Trsf.hxx>
#include <gp_Vec.hxx>

#include <cstdio>
#include <filesystem>
#include <string>

#include "document/SceneModel.h"

namespace {

constexpr double kTol = 1e-6;  // mm

// An offset of zero leaves the node's transform untouched, so such a part counts as unmoved
// instead of carrying an explicit zero translation.
SceneNode Part(int32_t id, const TopoDS_Shape& shape, double dx = 0, double dy = 0) {
    SceneNode n;
    n.id = id;
    n.type = SceneNodeType::Primitive;
    n.name = L"part " + std::to_wstring(id);
    n.shape = shape;
    if (dx != 0 || dy != 0) n.transform.SetTranslation(gp_Vec(dx, dy, 0));
    return n;
}

TopoDS_Shape Box(double x, double y, double z) {
    return BRepPrimAPI_MakeBox(x, y, z).Shape();
}

// The constructor of BRepMesh_IncrementalMesh does the meshing and stores the triangulation in the
// faces of s, so the local mesh object needs no further call. The 0.5 is the linear deflection in
// mm.
TopoDS_Shape MeshedBox() {
    TopoDS_Shape s = Box(10, 20, 5);
    BRepMesh_IncrementalMesh mesh(s, 0.5);
    return s;
}

// Path and display name stay empty, so two calls can differ only through the nodes and recipes of
// the scene.
std::string Hash(const SceneModel& scene) {
    return BuildSourceIdentity(scene, L"", L"").geom_hash;
}

}  // namespace

TEST(SourceIdentity, EmptySceneHashesOnlyTheMarkers) {
    SceneModel scene;
    // Both recipe tables are emptied explicitly, so the fixed hash below does not depend on what a
    // new SceneModel holds.
    scene.recipes.recipes.clear();
    scene.recipes.assignments.clear();
    const SourceIdentity id = BuildSourceIdentity(scene, L"", L"");
    EXPECT_EQ(id.kind, "import");
    EXPECT_TRUE(id.doc_path.empty());
    EXPECT_TRUE(id.doc_path_norm.empty());
    EXPECT_TRUE(id.display_name.empty());
    EXPECT_EQ(id.node_count, 0);
    EXPECT_EQ(id.vertex_count_total, 0);
    for (double v : id.bbox_world_mm) EXPECT_EQ(v, 0.0);
    EXPECT_EQ(id.geom_hash, "465cf03a54c06fc6");
    EXPECT_TRUE(id.params_hash.empty());
}

// A part whose shape has no box still hashes its id (sign-extended, least
// significant byte first), its node count and its recipe id, then 0xff with
// the separator multiplier.
TEST(SourceIdentity, VoidBoxPartByteLayout) {
    TopoDS_Compound empty;
    BRep_Builder().MakeCompound(empty);
    SceneModel scene;
    scene.recipes.recipes.clear();
    scene.recipes.assignments.clear();
    SceneNode n = Part(-1, empty);
    n.mfgRecipeId = L"ab";
    scene.nodes.push_back(n);

    // FNV-1a with 64 bits, computed here independently of the code under test: start from the
    // offset basis, then for each byte xor first and multiply second. Swapping the two steps gives
    // another hash.
    uint64_t h = 0xcbf29ce484222325ULL;
    auto byte = [&h](uint8_t b) { h = (h ^ b) * 0x100000001b3ULL; };
    // As a 64-bit value -1 is eight 0xff bytes. Widening the 32-bit id without its sign would give
    // four 0xff and four 0x00 instead.
    for (int i = 0; i < 8; ++i) byte(0xff);  // id -1
    for (int i = 0; i < 8; ++i) byte(0x00);  // no triangulation nodes
    byte('a');
    byte('b');
    // This step has its own multiplier, so it cannot go through the byte lambda.
    h = (h ^ 0xff) * 0x1efac7090aef4a21ULL;
    // The recipe and assignment markers follow the parts. With both tables empty nothing stands
    // between them, so they run together as six bytes.
    for (char c : std::string("|R||A|")) byte(static_cast<uint8_t>(c));
    char want[17];
    // Zero padding keeps the text at 16 digits even when the top bits are zero; want has one more
    // char for the terminator. The cast matches %llx on platforms where uint64_t is unsigned long.
    snprintf(want, sizeof want, "%016llx", static_cast<unsigned long long>(h));

    const SourceIdentity id = BuildSourceIdentity(scene, L"", L"");
    EXPECT_EQ(id.geom_hash, want);
    // The part is counted although it has no box, and the world box stays at zeros.
    EXPECT_EQ(id.node_count, 1);
    for (double v : id.bbox_world_mm) EXPECT_EQ(v, 0.0);
}

TEST(SourceIdentity, PartsCountsAndWorldBox) {
    SceneModel scene;
    scene.nodes.push_back(Part(1, MeshedBox()));
    scene.nodes.push_back(Part(2, MeshedBox(), 100, 0));
    const SourceIdentity id = BuildSourceIdentity(scene, L"", L"Bracket \u5716");
    EXPECT_EQ(id.node_count, 2);
    EXPECT_GT(id.vertex_count_total, 0);  // at least the unplaced part's mesh
    // The box is stored as three minima followed by three maxima. The second part starts at x =
    // 100 and is 10 wide, so the x maximum at index 3 is 110, while y and z stay at the 20 and 5
    // of a single box.
    EXPECT_NEAR(id.bbox_world_mm[0], 0, kTol);
    EXPECT_NEAR(id.bbox_world_mm[3], 110, kTol);
    EXPECT_NEAR(id.bbox_world_mm[4], 20, kTol);
    EXPECT_NEAR(id.bbox_world_mm[5], 5, kTol);
    // Wide text comes out as UTF-8: the one character U+5716 becomes the three bytes e5 9c 96.
    EXPECT_EQ(id.display_name, "Bracket \xe5\x9c\x96");
    EXPECT_EQ(id.geom_hash.size(), 16u);
}

TEST(SourceIdentity, WhatTheHashCovers) {
    // Returns a new scene on each call, so an edit cannot leak into the next case. The recipe
    // "spare" is assigned to nothing, which lets the cases show that unassigned recipes enter the
    // hash too.
    auto base = [] {
        SceneModel s;
        s.nodes.push_back(Part(1, Box(10, 10, 10)));
        s.nodes.push_back(Part(2, Box(5, 5, 5), 20, 0));
        RecipeRecord r;
        r.name = L"fine";
        s.recipes.recipes["fine"] = r;
        RecipeRecord unused;
        unused.name = L"spare";
        s.recipes.recipes["spare"] = unused;
        s.recipes.assignments["1"] = "fine";
        return s;
    };
    const std::string ref = Hash(base());

    struct Case {
        const char* what;
        void (*edit)(SceneModel&);
        bool changes;
    };
    // The two shifts bracket the rounding: 20.0002 falls on the same rounded position as 20, while
    // 20.001 falls on another. The lambdas must stay without captures to convert to the function
    // pointer in Case.
    const Case cases[] = {
        {"shift by 0.001 mm", [](SceneModel& s) { s.nodes[1] = Part(2, Box(5, 5, 5), 20.001, 0); },
         true},
        {"shift that rounds alike",
         [](SceneModel& s) { s.nodes[1] = Part(2, Box(5, 5, 5), 20.0002, 0); }, false},
        {"parts in the other order", [](SceneModel& s) { std::swap(s.nodes[0], s.nodes[1]); },
         true},
        {"part id", [](SceneModel& s) { s.nodes[0].id = 7; }, true},
        {"part recipe id", [](SceneModel& s) { s.nodes[0].mfgRecipeId = L"fine"; }, true},
        {"rename a recipe",
         [](SceneModel& s) {
             // Only the key changes: the copied record still has the name "spare", so the new hash
             // comes from the key.
             s.recipes.recipes["spare2"] = s.recipes.recipes["spare"];
             s.recipes.recipes.erase("spare");
         },
         true},
        {"value of an unused recipe",
         [](SceneModel& s) { s.recipes.recipes["spare"].slicing.layers = 17; }, true},
        {"an assignment", [](SceneModel& s) { s.recipes.assignments["1"] = "spare"; }, true},
        {"a group node",
         [](SceneModel& s) {
             // The group goes in front of the parts and lists both as children. An equal hash
             // shows that it adds nothing itself, does not disturb the order of the parts and does
             // not make them count twice.
             SceneNode g;
             g.id = 9;
             g.type = SceneNodeType::Group;
             g.children = {1, 2};
             s.nodes.insert(s.nodes.begin(), g);
         },
         false},
        {"a part without a shape", [](SceneModel& s) { s.nodes.push_back(Part(8, {})); }, false},
        {"names, colours, visibility",
         [](SceneModel& s) {
             s.nodes[0].name = L"other";
             s.nodes[0].colour.r = 0.1f;
             s.nodes[0].visible = false;
         },
         false},
    };
    for (const Case& c : cases) {
        SceneModel s = base();
        c.edit(s);
        if (c.changes)
            EXPECT_NE(Hash(s), ref) << c.what;
        else
            EXPECT_EQ(Hash(s), ref) << c.what;
    }
}

// The view, the texture code and the project loader mesh an unmoved part in
// place when they first need it, and a project read back brings every
// placement as a plain matrix. A batch analysed before any of that must be
// found again after it: the same part, bare, meshed in place or read back,
// has one identity, and building it leaves the scene's shape as it was.
TEST(SourceIdentity, DoesNotDependOnWhetherAShapeWasMeshedInPlace) {
    // Returns at the first face that has a triangulation, so a false result means that no face of
    // the shape has one.
    auto hasMesh = [](const TopoDS_Shape& s) {
        for (TopExp_Explorer ex(s, TopAbs_FACE); ex.More(); ex.Next()) {
            TopLoc_Location loc;
            if (!BRep_Tool::Triangulation(TopoDS::Face(ex.Current()), loc).IsNull()) return true;
        }
        return false;
    };
    struct Case {
        const char* what;
        TopoDS_Shape (*make)();
        gp_Vec move;
    };
    const Case cases[] = {
        {"box", [] { return Box(10, 20, 5); }, gp_Vec()},
        {"cylinder", [] { return BRepPrimAPI_MakeCylinder(6, 4).Shape(); }, gp_Vec()},
        {"moved cylinder", [] { return BRepPrimAPI_MakeCylinder(6, 4).Shape(); },
         gp_Vec(30, -5, 2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Builds a scene with one part. With matrix set, the same placement is passed through its
        // twelve coefficients, three rows of rotation and translation, which loses the form that
        // gp_Trsf had recorded.
        auto scene = [&](const TopoDS_Shape& shape, bool matrix) {
            SceneModel s;
            SceneNode n = Part(1, shape);
            if (c.move.SquareMagnitude() > 0) n.transform.SetTranslation(c.move);
            if (matrix) {  // as a project read back gives it
                const gp_Trsf& t = n.transform;
                gp_Trsf read;
                read.SetValues(t.Value(1, 1), t.Value(1, 2), t.Value(1, 3), t.Value(1, 4),
                               t.Value(2, 1), t.Value(2, 2), t.Value(2, 3), t.Value(2, 4),
                               t.Value(3, 1), t.Value(3, 2), t.Value(3, 3), t.Value(3, 4));
                // Guards the fixture: SetValues does not recognise an identity matrix, so even an
                // unmoved part now reports a form other than gp_Identity. Code that takes the form
                // as its sign of "unmoved" would treat it differently from the bare part.
                EXPECT_NE(read.Form(), gp_Identity);
                n.transform = read;
            }
            s.nodes.push_back(n);
            return s;
        };
        const TopoDS_Shape bare = c.make();
        const SceneModel bareScene = scene(bare, false);
        const SourceIdentity first = BuildSourceIdentity(bareScene, L"", L"");
        // Copies of a TopoDS_Shape share their faces, so a mesh added through the scene's copy
        // would show up in bare as well.
        EXPECT_FALSE(hasMesh(bare)) << "the scene's shape was meshed";

        // Each variant gets a newly made shape, so no mesh from an earlier call can reach it.
        const SourceIdentity readBack = BuildSourceIdentity(scene(c.make(), true), L"", L"");

        TopoDS_Shape meshed = c.make();
        // Absolute linear deflection 0.1 mm, angular deflection 0.5 rad, not parallel. This mesh
        // must not alter the identity, including its vertex count.
        BRepMesh_IncrementalMesh mesh(meshed, 0.1, Standard_False, 0.5, Standard_False);
        const SourceIdentity inPlace = BuildSourceIdentity(scene(meshed, false), L"", L"");
        const SourceIdentity inPlaceReadBack = BuildSourceIdentity(scene(meshed, true), L"", L"");

        for (const SourceIdentity* id : {&readBack, &inPlace, &inPlaceReadBack}) {
            EXPECT_EQ(id->geom_hash, first.geom_hash);
            EXPECT_EQ(id->vertex_count_total, first.vertex_count_total);
            // Compared exactly, without kTol: the variants have to agree to the last bit.
            for (int i = 0; i < 6; ++i) EXPECT_EQ(id->bbox_world_mm[i], first.bbox_world_mm[i]);
        }
        // Without this check equal counts of zero would pass unnoticed. For the moved part only
        // agreement between the variants is required.
        if (c.move.SquareMagnitude() == 0) {
            EXPECT_GT(first.vertex_count_total, 0);
        }
    }
}

TEST(SourceIdentity, PathForms) {
    SceneModel scene;
    // In the normal form "." disappears, "sub/.." cancels out and letters become lower case, which
    // gives the path of b. The plain doc_path keeps the text as it was passed in.
    const SourceIdentity a = BuildSourceIdentity(scene, L"/Work/Jobs/./sub/../Part.SLC", L"");
    const SourceIdentity b = BuildSourceIdentity(scene, L"/work/jobs/part.slc", L"");
    EXPECT_EQ(a.kind, "native");
    EXPECT_EQ(a.doc_path, "/Work/Jobs/./sub/../Part.SLC");
    EXPECT_NE(a.doc_path, b.doc_path);
    EXPECT_EQ(a.doc_path_norm, "/work/jobs/part.slc");
    EXPECT_EQ(a.doc_path_norm, b.doc_path_norm);
    // The path is no part of the geometry hash, so saving under another name leaves the hash
    // alone.
    EXPECT_EQ(a.geom_hash, b.geom_hash);

    // A relative path is made absolute against the current folder.
    const SourceIdentity rel = BuildSourceIdentity(scene, L"x.slc", L"");
    const std::string cwd = std::filesystem::current_path().string();
    // Must stop the test here: on an empty string front() is undefined and size() - 6 would wrap
    // around.
    ASSERT_FALSE(rel.doc_path_norm.empty());
    EXPECT_EQ(rel.doc_path_norm.front(), '/');
    EXPECT_EQ(rel.doc_path_norm.substr(rel.doc_path_norm.size() - 6), "/x.slc");
    // Only the length is compared with the current folder, since the normal form may differ from
    // it in letter case. The 6 is the length of "/x.slc".
    EXPECT_EQ(rel.doc_path_norm.size(), cwd.size() + 6);
}

TEST(SourceIdentity, MoveLeavesTextsEmptyCopyKeepsThem) {
    SourceIdentity a;
    a.kind = "native";
    a.geom_hash = "0123456789abcdef";
    a.params_hash = "fedcba9876543210";
    a.node_count = 2;
    a.bbox_world_mm[3] = 4.5;
    SourceIdentity c;
    // Assigned before the move, so the last check can show that c owns its texts and does not lose
    // them with a.
    c = a;
    SourceIdentity m(std::move(a));
    EXPECT_EQ(m.kind, "native");
    EXPECT_EQ(m.params_hash, "fedcba9876543210");
    EXPECT_EQ(m.node_count, 2);
    EXPECT_EQ(m.bbox_world_mm[3], 4.5);
    // The standard promises only that a moved-from std::string is valid, so being empty is a
    // guarantee this test demands of SourceIdentity itself.
    EXPECT_TRUE(a.kind.empty());
    EXPECT_TRUE(a.geom_hash.empty());
    EXPECT_EQ(c.geom_hash, "0123456789abcdef");
}

// Equal geometry hashes are required first. Then the paths decide if both are set, otherwise the
// part counts do. The steps build on each other, so their order matters: the counts are still 2
// and 3 when the equal paths give a match.
TEST(SourceMatch, GeometryThenPathOrPartCount) {
    SourceIdentity stored, now;
    stored.geom_hash = now.geom_hash = "00112233aabbccdd";
    stored.node_count = now.node_count = 2;
    EXPECT_TRUE(SourceIdentityMatches(stored, now));  // neither saved: part counts
    now.node_count = 3;
    EXPECT_FALSE(SourceIdentityMatches(stored, now));
    stored.doc_path_norm = now.doc_path_norm = "/home/op/a.slc";
    EXPECT_TRUE(SourceIdentityMatches(stored, now));  // both saved: the path decides
    now.geom_hash = "ffffffffffffffff";               // the same file, edited since
    EXPECT_FALSE(SourceIdentityMatches(stored, now));
    now.geom_hash = stored.geom_hash;
    now.doc_path_norm = "/home/op/b.slc";
    EXPECT_FALSE(SourceIdentityMatches(stored, now));
    // With one path missing the counts decide again, so they are made equal for the match below.
    now.doc_path_norm.clear();
    now.node_count = 2;
    EXPECT_TRUE(SourceIdentityMatches(stored, now));
    now.geom_hash = "ffffffffffffffff";  // another document's geometry
    EXPECT_FALSE(SourceIdentityMatches(stored, now));
    // Two empty hashes are equal as text but do not match. The part counts agree at this point, so
    // the missing hash alone causes the refusal.
    stored.geom_hash.clear();
    now.geom_hash.clear();
    EXPECT_FALSE(SourceIdentityMatches(stored, now));
}
