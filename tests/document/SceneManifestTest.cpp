/*
 * Checks the text form of a scene in both directions, and the repair of node lists read from
 * damaged files. A SceneModel goes out through WriteManifestJson and comes back through
 * ReadManifestJson as flat ManifestNodeRecord values that are linked only by parent id.
 * Hand-written texts show which bad values drop a node and which fall back to a default.
 * RepairManifestHierarchy then edits such a list in place until ExpectSoundTree can follow each
 * record to the top level, and ManifestTreeDepth counts its levels.
 */
#include <gtest/gtest.h>

#include <climits>

#include <gp_Ax1.hxx>
#include <gp_Trsf.hxx>
#include <gp_Vec.hxx>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "document/SceneManifest.h"
#include "document/SceneModel.h"

namespace {

constexpr double kTrsfTol = 1e-7;  // "%.10g" keeps 10 significant digits

// The manifest text of one node object with the given members (inside the
// braces, no trailing comma), wrapped in a nodes array.
std::string OneNode(const std::string& members) {
    // The closing brace follows the last member on the same line, so a bare value such as abc has
    // to end at the brace and not at a line feed.
    return "{\n  \"version\": 4,\n  \"nodes\": [\n    {" + members + "}\n  ]\n}\n";
}

// Returns the text from the key's opening quote up to the line feed, trailing comma included, or
// an empty string if the key is absent. The first match wins, so to look at a later node the
// caller passes text that starts at that node.
std::string LineOf(const std::string& text, const std::string& key) {
    const size_t at = text.find("\"" + key + "\":");
    if (at == std::string::npos) return "";
    return text.substr(at, text.find('\n', at) - at);
}

// Compares the three rows of four numbers that the manifest stores. Value counts from 1 and has
// the scale factor multiplied in; column 4 is the translation.
void ExpectSameTrsf(const gp_Trsf& a, const gp_Trsf& b) {
    for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 4; ++c)
            EXPECT_NEAR(a.Value(r, c), b.Value(r, c), kTrsfTol) << "row " << r << " col " << c;
}

// A null scene gives a bare object, while an empty one keeps the version and an empty nodes array
// with a blank line between the brackets. Neither may crash or write an analysisMode line.
TEST(SceneManifestWrite, NullAndEmptyScenes) {
    EXPECT_EQ(WriteManifestJson(nullptr, {}), "{}");
    SceneModel scene;
    EXPECT_EQ(WriteManifestJson(&scene, {}), "{\n  \"version\": 4,\n  \"nodes\": [\n\n  ]\n}\n");
}

TEST(SceneManifestWrite, NodeLinesInOrder) {
    SceneModel scene;
    const int32_t g = scene.AddGroupNode(L"G");
    const int32_t p = scene.AddPartNode(TopoDS_Shape(), L"say \"hi\"\nthere", SceneColour(), g);
    SceneNode* part = scene.FindNode(p);
    // Nine significant digits on purpose: heights are written with six, so 12.3457 is expected
    // below, whereas transform numbers keep ten.
    part->zTop = 12.3456789;
    part->texture.texturePath = L"C:\\pics\\wood.png";
    part->texture.dpi = 300.0f;
    part->texture.offsetXmm = 0.05f;
    scene.analysisMode = 1;

    const std::string text = WriteManifestJson(&scene, {});
    // The first node is compared character by character, which fixes the order of the keys, the
    // spacing and the defaults of an untouched group. A new key or a changed default has to be
    // entered here as well.
    const std::string expected =
        "{\n  \"version\": 4,\n  \"analysisMode\": 1,\n  \"nodes\": [\n"
        "    {\n"
        "      \"id\": 1,\n      \"parentId\": -1,\n      \"name\": \"G\",\n"
        "      \"type\": \"Group\",\n      \"r\": 0.78, \"g\": 0.78, \"b\": 0.82,\n"
        "      \"visible\": true,\n      \"sourceExt\": \"\",\n      \"mfgRecipeId\": "
        "\"default\",\n"
        "      \"zTop\": 0,\n      \"zBottom\": -5,\n"
        "      \"transform\": [1,0,0,0, 0,1,0,0, 0,0,1,0],\n      \"scaleXYZ\": [1,1,1],\n"
        "      \"tex_enabled\": false,\n      \"tex_mappingSource\": 0,\n"
        "      \"tex_requestedSource\": 0,\n      \"tex_fitMode\": 0,\n      \"tex_oobPolicy\": "
        "0,\n"
        "      \"tex_scaleAnchor\": 0,\n      \"tex_offsetXmm\": 0,\n      \"tex_offsetYmm\": 0,\n"
        "      \"tex_metaDpi\": 0,\n      \"tex_dpi\": 96,\n      \"tex_useNativeUV\": false,\n"
        "      \"tex_alignToModelCenter\": false,\n      \"tex_path\": \"\",\n"
        "      \"tex_path_abs\": \"\"\n    },\n";
    ASSERT_EQ(text.substr(0, expected.size()), expected);
    // The quote before id keeps this from matching inside parentId, so the text from here on
    // belongs to the second node.
    const size_t second = text.find("\"id\": 2");
    ASSERT_NE(second, std::string::npos);
    const std::string node2 = text.substr(second);
    EXPECT_EQ(LineOf(node2, "name"), "\"name\": \"say \\\"hi\\\"\\nthere\",")
        << "quote and line feed escaped";
    EXPECT_EQ(LineOf(node2, "parentId"), "\"parentId\": 1,");
    EXPECT_EQ(LineOf(node2, "zTop"), "\"zTop\": 12.3457,");
    EXPECT_EQ(LineOf(node2, "tex_offsetXmm"), "\"tex_offsetXmm\": 0.05,");
    EXPECT_EQ(LineOf(node2, "tex_dpi"), "\"tex_dpi\": 300,");
    EXPECT_EQ(LineOf(node2, "tex_path"), "\"tex_path\": \"textures/wood.png\",")
        << "no copy name: the file name after the last backslash";
    EXPECT_EQ(LineOf(node2, "tex_path_abs"), "\"tex_path_abs\": \"C:\\\\pics\\\\wood.png\"");
    // The last 12 characters show that no comma follows the last node object.
    EXPECT_EQ(text.substr(text.size() - 12), "    }\n  ]\n}\n");

    // Maps a texture's source path to the file name of its copy; with an entry present, the copy's
    // name replaces the name taken from the path.
    TextureCopyNames copies{{L"C:\\pics\\wood.png", L"node_2_wood.png"}};
    // The offset found in the first text still fits this one, because the two differ only in
    // tex_path, which comes after the id.
    EXPECT_EQ(LineOf(WriteManifestJson(&scene, copies).substr(second), "tex_path"),
              "\"tex_path\": \"textures/node_2_wood.png\",");
}

// Only 0 and 1 are written. For -1 and 2 the key is left out altogether, which LineOf reports as
// an empty string.
TEST(SceneManifestWrite, AnalysisModeOnlyWhenChosen) {
    SceneModel scene;
    for (int mode : {-1, 0, 1, 2}) {
        scene.analysisMode = mode;
        const std::string line = LineOf(WriteManifestJson(&scene, {}), "analysisMode");
        if (mode == 0 || mode == 1)
            EXPECT_EQ(line, "\"analysisMode\": " + std::to_string(mode) + ",");
        else
            EXPECT_EQ(line, "") << mode;
    }
}

TEST(SceneManifestWrite, ScaledPlacementRowsAndRoundTrip) {
    SceneModel scene;
    const int32_t id = scene.AddPartNode(TopoDS_Shape(), L"P", SceneColour());
    gp_Trsf scale;
    scale.SetScale(gp_Pnt(0, 0, 0), 2.0);
    gp_Trsf move;
    move.SetTranslation(gp_Vec(10, 0, 2.5));
    // The right-hand factor acts first, so the part is scaled and then moved. The translation
    // column stays 10 and 2.5; the other order would double it to 20 and 5.
    scene.FindNode(id)->transform = move * scale;
    // The scale per axis is stored apart from the placement, so 0.5 appears in scaleXYZ and leaves
    // the transform rows alone.
    scene.FindNode(id)->scaleXYZ[1] = 0.5;

    const std::string text = WriteManifestJson(&scene, {});
    EXPECT_EQ(LineOf(text, "transform"), "\"transform\": [2,0,0,10, 0,2,0,0, 0,0,2,2.5],");
    EXPECT_EQ(LineOf(text, "scaleXYZ"), "\"scaleXYZ\": [1,0.5,1],");

    // A rotation with a scale and a translation comes back as the same matrix.
    gp_Trsf rot;
    // The axis is tilted and misses the origin, so the rotation fills the whole 3 by 3 block and
    // adds a translation of its own. Swapped rows and columns would therefore show.
    rot.SetRotation(gp_Ax1(gp_Pnt(1, 2, 3), gp_Dir(1, 1, 1)), 0.7);
    scene.FindNode(id)->transform = move * rot * scale;
    std::vector<ManifestNodeRecord> records;
    ASSERT_TRUE(ReadManifestJson(WriteManifestJson(&scene, {}), records));
    ASSERT_EQ(records.size(), 1u);
    ExpectSameTrsf(records[0].placement, scene.FindNode(id)->transform);
    // The text holds only the multiplied matrix, so the reader has to separate the uniform factor
    // 2 from the rotation again.
    EXPECT_NEAR(records[0].placement.ScaleFactor(), 2.0, kTrsfTol);
    EXPECT_EQ(records[0].scaleXYZ[1], 0.5);
    EXPECT_FALSE(records[0].placementRejected);
}

// Sets nearly all fields to values other than their defaults, so a key that is lost on either side
// shows up as a default. The group name carries a backslash and a tab, the part name quotes and
// non-ASCII letters, to test escaping both ways.
TEST(SceneManifestRead, FullRecordRoundTrip) {
    SceneModel scene;
    const int32_t g = scene.AddGroupNode(L"Grp \\ \t tab");
    const int32_t p =
        scene.AddPartNode(TopoDS_Shape(), L"說明 \"q\"", SceneColour{0.1f, 0.2f, 0.3f}, g);
    SceneNode* n = scene.FindNode(p);
    n->visible = false;
    n->sourceExt = L"step";
    n->mfgRecipeId = L"fine";
    n->zTop = 3.5;
    n->zBottom = -1.25;
    TextureMappingParams& t = n->texture;
    t.enabled = true;
    t.dpi = 254;
    t.useNativeUV = true;
    t.alignToModelCenter = true;
    t.texturePath = L"/pics/a b.png";
    t.mappingSource = 3;
    t.requestedSource = 4;
    t.fitMode = 1;
    t.oobPolicy = 2;
    t.scaleAnchor = 1;
    t.offsetXmm = -1.5f;
    t.offsetYmm = 2.25f;
    t.metaDpi = 72;

    std::vector<ManifestNodeRecord> records;
    ASSERT_TRUE(ReadManifestJson(WriteManifestJson(&scene, {}), records));
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].id, g);
    EXPECT_EQ(records[0].isGroup, 1);
    EXPECT_EQ(records[0].name, L"Grp \\ \t tab");
    const ManifestNodeRecord& r = records[1];
    EXPECT_EQ(r.id, p);
    EXPECT_EQ(r.parentId, g);
    EXPECT_EQ(r.name, L"說明 \"q\"");
    EXPECT_EQ(r.isGroup, 0);
    // Colours are floats, and 0.1f is not exactly 0.1 when compared as a double, hence the
    // tolerance. Values such as 3.5 and -1.25 are exact in binary and in short decimals, so they
    // are compared for equality.
    EXPECT_NEAR(r.r, 0.1, 1e-6);
    EXPECT_NEAR(r.g, 0.2, 1e-6);
    EXPECT_NEAR(r.b, 0.3, 1e-6);
    EXPECT_FALSE(r.visible);
    EXPECT_EQ(r.sourceExt, L"step");
    EXPECT_EQ(r.mfgRecipeId, L"fine");
    EXPECT_EQ(r.zTop, 3.5);
    EXPECT_EQ(r.zBottom, -1.25);
    EXPECT_TRUE(r.texEnabled);
    EXPECT_EQ(r.texDpi, 254.0f);
    EXPECT_TRUE(r.useNativeUV);
    EXPECT_TRUE(r.alignToModelCenter);
    // The relative path is built from the file name after the last slash, while the full source
    // path travels separately in texPathAbs.
    EXPECT_EQ(r.texPath, L"textures/a b.png");
    EXPECT_EQ(r.texPathAbs, L"/pics/a b.png");
    EXPECT_EQ(r.mappingSource, 3);
    EXPECT_EQ(r.requestedSource, 4);
    EXPECT_EQ(r.fitMode, 1);
    EXPECT_EQ(r.oobPolicy, 2);
    EXPECT_EQ(r.scaleAnchor, 1);
    EXPECT_EQ(r.offsetXmm, -1.5);
    EXPECT_EQ(r.offsetYmm, 2.25);
    EXPECT_EQ(r.metaDpi, 72.0);
}

// One row per reading rule: the node object's members, whether the node is
// kept, and what the kept record must show.
struct ReadCase {
    const char* what;
    std::string members;
    // Also the expected return value: with a single node in the text, dropping it leaves nothing
    // to read and the call answers false.
    bool kept;
    // May be null, as it is for dropped nodes, which leave no record to look at.
    std::function<void(const ManifestNodeRecord&)> check;
};

TEST(SceneManifestRead, RulesPerKey) {
    const std::string ids = "\"id\": 4, \"parentId\": -1";
    // An unreadable id, colour, zTop or tex_dpi drops the node, while an unreadable tex_fitMode,
    // transform or scaleXYZ number keeps it with default values. The id 4294967297 is 2^32 + 1 and
    // would wrap to 1 if it were narrowed without a range check.
    const std::vector<ReadCase> cases = {
        {"defaults when only ids are given", ids, true,
         [](const ManifestNodeRecord& r) {
             EXPECT_EQ(r.id, 4);
             EXPECT_TRUE(r.visible);
             EXPECT_EQ(r.mfgRecipeId, L"default");
             EXPECT_EQ(r.zBottom, -5.0);
             EXPECT_EQ(r.texDpi, 96.0f);
             EXPECT_EQ(r.requestedSource, -1);
             EXPECT_EQ(r.r, 0.78);
             EXPECT_EQ(r.placement.Form(), gp_Identity);
         }},
        {"no id", "\"parentId\": -1", false, nullptr},
        {"no parentId", "\"id\": 4", false, nullptr},
        {"id out of the 32-bit range", "\"id\": 4294967297, \"parentId\": -1", false, nullptr},
        {"non-numeric id", "\"id\": x, \"parentId\": -1", false, nullptr},
        {"quoted non-number colour", ids + ", \"r\": \"abc\"", false, nullptr},
        {"unreadable zTop", ids + ", \"zTop\": abc", false, nullptr},
        {"unreadable tex_dpi", ids + ", \"tex_dpi\": abc", false, nullptr},
        {"unreadable tex_fitMode keeps 0", ids + ", \"tex_fitMode\": abc", true,
         [](const ManifestNodeRecord& r) { EXPECT_EQ(r.fitMode, 0); }},
        {"visible 1 is not true", ids + ", \"visible\": 1", true,
         [](const ManifestNodeRecord& r) { EXPECT_FALSE(r.visible); }},
        {"empty recipe becomes default", ids + ", \"mfgRecipeId\": \"\"", true,
         [](const ManifestNodeRecord& r) { EXPECT_EQ(r.mfgRecipeId, L"default"); }},
        {"native UV without mapping source", ids + ", \"tex_useNativeUV\": true", true,
         [](const ManifestNodeRecord& r) { EXPECT_EQ(r.mappingSource, 1); }},
        {"explicit mapping source wins",
         ids + ", \"tex_useNativeUV\": true, \"tex_mappingSource\": 2", true,
         [](const ManifestNodeRecord& r) { EXPECT_EQ(r.mappingSource, 2); }},
        {"legacy texturePath", ids + ", \"texturePath\": \"C:\\\\old\\\\a.bmp\"", true,
         [](const ManifestNodeRecord& r) { EXPECT_EQ(r.legacyTexturePath, L"C:\\old\\a.bmp"); }},
        {"short transform keeps identity values", ids + ", \"transform\": [1,0,0,5, 0,1,0,6]", true,
         [](const ManifestNodeRecord& r) {
             // Eight numbers fill the first two rows. The third row keeps 0, 0, 1, 0 from the
             // identity, hence Z 0 and a 1 at (3, 3).
             EXPECT_FALSE(r.placementRejected);
             EXPECT_EQ(r.placement.TranslationPart().X(), 5.0);
             EXPECT_EQ(r.placement.TranslationPart().Y(), 6.0);
             EXPECT_EQ(r.placement.TranslationPart().Z(), 0.0);
             EXPECT_EQ(r.placement.Value(3, 3), 1.0);
         }},
        {"transform over several lines",
         ids + ", \"transform\": [\n1,0,0,1,\r\n 0,1,0,2,\n 0,0,1,3\n]", true,
         [](const ManifestNodeRecord& r) { EXPECT_EQ(r.placement.TranslationPart().Z(), 3.0); }},
        {"singular transform is refused, node kept",
         ids + ", \"transform\": [0,0,0,5, 0,0,0,0, 0,0,0,0]", true,
         [](const ManifestNodeRecord& r) {
             // An all-zero matrix has no inverse and cannot be a placement. The flag tells this
             // refusal apart from a file that simply gave the identity.
             EXPECT_TRUE(r.placementRejected);
             EXPECT_EQ(r.placement.Form(), gp_Identity);
         }},
        {"unreadable transform number keeps identity",
         ids + ", \"transform\": [2,0,0,1, x,2,0,0, 0,0,2,0]", true,
         [](const ManifestNodeRecord& r) { EXPECT_EQ(r.placement.Form(), gp_Identity); }},
        {"a transform past the scene's limit is refused, node kept",
         ids + ", \"transform\": [1,0,0,1e300, 0,1,0,0, 0,0,1,0]", true,
         [](const ManifestNodeRecord& r) {
             // 1e300 is a finite number, so a check for infinity or NaN alone would let it
             // through.
             EXPECT_TRUE(r.placementRejected);
             EXPECT_EQ(r.placement.Form(), gp_Identity);
         }},
        {"a scale past the scene's limit is refused, node kept",
         ids + ", \"transform\": [1e200,0,0,0, 0,1e200,0,0, 0,0,1e200,0]", true,
         [](const ManifestNodeRecord& r) {
             EXPECT_TRUE(r.placementRejected);
             EXPECT_EQ(r.placement.Form(), gp_Identity);
         }},
        {"nan in the transform keeps identity",
         ids + ", \"transform\": [nan,0,0,1, 0,1,0,0, 0,0,1,0]", true,
         [](const ManifestNodeRecord& r) { EXPECT_EQ(r.placement.Form(), gp_Identity); }},
        {"scaleXYZ stops at the first unreadable number", ids + ", \"scaleXYZ\": [2,x,4]", true,
         [](const ManifestNodeRecord& r) {
             // The 2 read before the bad entry stays. The 4 after it is readable but ignored, so
             // the third factor remains 1.
             EXPECT_EQ(r.scaleXYZ[0], 2.0);
             EXPECT_EQ(r.scaleXYZ[1], 1.0);
             EXPECT_EQ(r.scaleXYZ[2], 1.0);
         }},
        {"name that imitates a key", ids + ", \"name\": \"\\\"zTop\\\": abc\"", true,
         [](const ManifestNodeRecord& r) { EXPECT_EQ(r.name, L"\"zTop\": abc"); }},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<ManifestNodeRecord> records;
        EXPECT_EQ(ReadManifestJson(OneNode(c.members), records), c.kept);
        // Has to stop the test on a mismatch, because records[0] is used next.
        ASSERT_EQ(records.size(), c.kept ? 1u : 0u);
        if (c.kept && c.check) c.check(records[0]);
    }
}

// A bad node costs only itself: id 2 has no parentId and is dropped, while its neighbours 1 and 3
// are kept in file order.
TEST(SceneManifestRead, DropsBadNodesOneByOne) {
    const std::string text =
        "{\"version\": 4, \"nodes\": [{\"id\": 1, \"parentId\": -1}, {\"id\": 2}, "
        "{\"id\": 3, \"parentId\": -1, \"name\": \"a } { b\"}]}\n{\"id\": 9, \"parentId\": -1}";
    std::vector<ManifestNodeRecord> records;
    records.resize(5);  // emptied first
    ASSERT_TRUE(ReadManifestJson(text, records));
    std::vector<int32_t> ids;
    for (const auto& r : records) ids.push_back(r.id);
    // Braces inside strings do not end an object; objects after the array
    // still count as nodes.
    EXPECT_EQ(ids, (std::vector<int32_t>{1, 3, 9}));
    // Index 1 is id 3, since the dropped node leaves no gap.
    EXPECT_EQ(records[1].name, L"a } { b");

    // A text without nodes fails and also empties the list, so the three records from the call
    // above do not linger.
    EXPECT_FALSE(ReadManifestJson("{\"version\": 4}", records));
    EXPECT_TRUE(records.empty());
}

// Quoted values lose their quotes and have the known escapes resolved; an unknown one such as \q
// keeps its backslash. Bare values end at a comma, brace or line feed and are trimmed, and a
// string that is never closed runs to the end of the text.
TEST(SceneManifestRead, RawValues) {
    const std::string text =
        "{\"a\": \"x\\\"y\\\\z\\n\\q\", \"b\":  12 ,\"c\": true}\n\"d\":\t7\t\n\"e\": \"open";
    EXPECT_EQ(ReadJsonRawValue(text, "a"), "x\"y\\z\n\\q");
    EXPECT_EQ(ReadJsonRawValue(text, "b"), "12");
    EXPECT_EQ(ReadJsonRawValue(text, "c"), "true");
    EXPECT_EQ(ReadJsonRawValue(text, "d"), "7");
    EXPECT_EQ(ReadJsonRawValue(text, "e"), "open");
    EXPECT_EQ(ReadJsonRawValue(text, "missing"), "");
}

// Follows the parent links of the repaired records: every node must reach
// the top level within the record count (no loop) through parents that are
// groups present in the list (no orphan).
void ExpectSoundTree(const std::vector<ManifestNodeRecord>& records) {
    // Holds pointers into the caller's vector, which must not change while the map is in use.
    std::map<int32_t, const ManifestNodeRecord*> byId;
    for (const auto& r : records) {
        EXPECT_GT(r.id, 0);
        EXPECT_TRUE(byId.emplace(r.id, &r).second) << "repeated id " << r.id;
    }
    for (const auto& r : records) {
        int32_t parent = r.parentId;
        size_t steps = 0;
        // The step count ends the walk on a loop, leaving a parent other than -1 for the check
        // below. A sound chain needs fewer steps than there are records.
        while (parent != -1 && steps++ <= records.size()) {
            auto it = byId.find(parent);
            ASSERT_NE(it, byId.end()) << "node " << r.id << " has an unknown ancestor";
            EXPECT_EQ(it->second->isGroup, 1) << "node " << r.id << " under a part";
            parent = it->second->parentId;
        }
        EXPECT_EQ(parent, -1) << "node " << r.id << " never reaches the top";
    }
}

TEST(SceneManifestRepair, BadIdsAndParents) {
    struct Row {
        int32_t id, parentId, isGroup;
        // Zero can mark a dropped record because no kept record has 0 as its parent.
        int32_t wantParent;  // after repair; 0 = record dropped
        const char* why;
    };
    // Rows 7, 8 and 9 form a loop. Cutting only the first link puts 7 at the top with 9 below it,
    // 8 below 9, and the part 10 still below 9.
    const std::vector<Row> rows = {
        {1, -1, 1, -1, "a sound group"},
        {2, 1, 0, 1, "a sound part in it"},
        {0, -1, 0, 0, "id 0 dropped"},
        {-3, -1, 1, 0, "negative id dropped"},
        {2, -1, 0, 0, "repeated id dropped, the first one stays"},
        {4, 4, 1, -1, "its own parent"},
        {5, 99, 0, -1, "unknown parent"},
        {6, 2, 0, -1, "parent is a part"},
        {7, 8, 1, -1, "cycle 7 -> 8 -> 9 -> 7: the first in file order is cut"},
        {8, 9, 1, 9, "rest of the cycle keeps its links"},
        {9, 7, 1, 7, "rest of the cycle keeps its links"},
        {10, 9, 0, 9, "below the cycle"},
        {11, -3, 0, -1, "parent was a dropped id"},
        {12, -7, 0, -1, "negative parent other than -1"},
        {INT32_MAX, -1, 0, 0, "the largest id leaves no next id: dropped"},
        {13, INT32_MAX, 0, -1, "parent was that id"},
    };
    std::vector<ManifestNodeRecord> records;
    for (const Row& row : rows) {
        ManifestNodeRecord r;
        r.id = row.id;
        r.parentId = row.parentId;
        r.isGroup = row.isGroup;
        r.name = std::to_wstring(records.size());  // tells the two records of id 2 apart
        records.push_back(r);
    }
    const ManifestRepair repair = RepairManifestHierarchy(records);

    // Walks the kept records alongside the rows and advances only for rows that survive, so the
    // order in the file must be preserved.
    size_t k = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].wantParent == 0) continue;
        SCOPED_TRACE(rows[i].why);
        ASSERT_LT(k, records.size());
        EXPECT_EQ(records[k].id, rows[i].id);
        EXPECT_EQ(records[k].name, std::to_wstring(i));
        EXPECT_EQ(records[k].parentId, rows[i].wantParent);
        ++k;
    }
    EXPECT_EQ(k, records.size());
    // Dropped ids come in file order. Id 2 is listed although its first record stays, so this list
    // does not say which ids are gone from the scene.
    EXPECT_EQ(repair.droppedIds, (std::vector<int32_t>{0, -3, 2, INT32_MAX}));
    // Compared as a set, because the order of the reparented ids is not fixed here.
    EXPECT_EQ(std::set<int32_t>(repair.reparentedIds.begin(), repair.reparentedIds.end()),
              (std::set<int32_t>{4, 5, 6, 7, 11, 12, 13}));
    ExpectSoundTree(records);
}

TEST(SceneManifestRepair, LongChainsAndTwoCycles) {
    // A chain of 200 groups (each under the next) closed into one loop, a
    // second two-node loop, and a part under each.
    std::vector<ManifestNodeRecord> records;
    const auto add = [&](int32_t id, int32_t parent, int32_t group) {
        ManifestNodeRecord r;
        r.id = id;
        r.parentId = parent;
        r.isGroup = group;
        records.push_back(r);
    };
    // Node 200 points back to node 1, which closes the loop; node 150, halfway along it, later
    // gets a part.
    for (int32_t id = 1; id <= 200; ++id) add(id, id == 200 ? 1 : id + 1, 1);
    add(300, 301, 1);
    add(301, 300, 1);
    add(500, 150, 0);
    add(501, 301, 0);
    RepairManifestHierarchy(records);
    ExpectSoundTree(records);
    EXPECT_EQ(records[0].parentId, -1);    // node 1 closes the long loop
    EXPECT_EQ(records[200].parentId, -1);  // node 300 closes the short one
    // Records 0 to 199 are the long loop, so index 200 is node 300 and 201 is node 301, which
    // keeps its link.
    EXPECT_EQ(records[201].parentId, 300);

    // A chain as deep as a damaged file may make it is settled in one pass
    // per node, not one walk to the top per node.
    records.clear();
    constexpr int32_t kDeep = 50000;
    // Each node's parent comes later in the list and the top is last. One walk to the top per node
    // would cost about 50000 * 25000 = 1.25 billion steps.
    for (int32_t id = 1; id <= kDeep; ++id) add(id, id == kDeep ? -1 : id + 1, 1);
    RepairManifestHierarchy(records);
    EXPECT_EQ(records[0].parentId, 2);
}

TEST(SceneManifestRepair, TreeDepth) {
    std::vector<ManifestNodeRecord> records;
    const auto add = [&](int32_t id, int32_t parent) {
        ManifestNodeRecord r;
        r.id = id;
        r.parentId = parent;
        r.isGroup = 1;
        records.push_back(r);
    };
    EXPECT_EQ(ManifestTreeDepth(records), 0);
    add(1, -1);
    add(2, -1);
    // Two top-level nodes side by side make one level, not two.
    EXPECT_EQ(ManifestTreeDepth(records), 1);
    // Children before their parents in file order, and a second branch.
    add(5, 4);
    add(4, 3);
    add(3, 1);
    add(6, 2);
    // The deepest path is 1, 3, 4, 5 and counts four levels; the branch 2, 6 has only two.
    EXPECT_EQ(ManifestTreeDepth(records), 4);

    // A deep chain either way round, in linear time.
    for (const bool topFirst : {true, false}) {
        records.clear();
        constexpr int32_t kDeep = 100000;
        for (int32_t k = 1; k <= kDeep; ++k) {
            // With topFirst the ids run 1, 2, 3 and so on; otherwise they run from 100000 down to
            // 1, so that each child precedes its parent.
            const int32_t id = topFirst ? k : kDeep + 1 - k;
            add(id, topFirst ? id - 1 : (id == 1 ? -1 : id - 1));
        }
        // Node 1 is the first or the last record, depending on the direction. With topFirst the
        // formula gave it parent 0, which has to become -1 to make it the top.
        records[topFirst ? 0 : kDeep - 1].parentId = -1;
        EXPECT_EQ(ManifestTreeDepth(records), kDeep) << topFirst;
    }
}

}  // namespace
