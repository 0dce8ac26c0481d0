/*
 * Tests the reader of OBJ geometry and MTL material text by writing small files into a temporary
 * folder, reading them back and comparing the results. Most geometry cases put a vertex's number
 * in its X coordinate, so a finished triangle can be traced back to the face line it came from.
 * Later cases cover the split into parts by group and material, colours and texture paths, the
 * per-material comment blocks and the axis marker. Each test writes its own input and needs
 * nothing from another test; only the locale test changes state shared by the whole process, and
 * it puts that back.
 */
#include "document/ObjReader.h"

#include <gtest/gtest.h>

#include <Poly_Triangulation.hxx>
#include <gp_Pnt.hxx>
#include <gp_Pnt2d.hxx>

#include <array>
#include <clocale>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "platform/Text.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestSupport.h"

namespace objreader_test {
namespace {

using testsupport::WriteBytes;

constexpr double kCoordTol = 1e-6;  // mm; floats of small integers and halves are exact

std::string Utf8Path(const std::filesystem::path& p) {
    return p.string();
}

// "v i 0 0" for i = 1..n, so a node's X names the vertex it came from.
std::string NumberedVertices(int n) {
    // The points all lie on the X axis, so triangles built from them have zero area. Cases using
    // these vertices therefore also require the reader to keep flat triangles instead of dropping
    // them.
    std::string s;
    for (int i = 1; i <= n; ++i) s += "v " + std::to_string(i) + " 0 0\n";
    return s;
}

// Triangles of a triangulation as the vertex numbers held in their nodes' X.
std::vector<std::array<int, 3>> VertexTriangles(const opencascade::handle<Poly_Triangulation>& t) {
    std::vector<std::array<int, 3>> out;
    // Poly_Triangulation numbers triangles and nodes from 1, so the loop runs up to and including
    // the count. Corner order is kept in the output, which lets the callers check winding as well
    // as membership.
    for (int i = 1; i <= t->NbTriangles(); ++i) {
        int a, b, c;
        t->Triangle(i).Get(a, b, c);
        // Goes through the node's position because node numbers need not equal vertex numbers: the
        // reader makes nodes per corner pair. Rounding turns the stored coordinate back into a
        // whole vertex number.
        out.push_back({static_cast<int>(std::lround(t->Node(a).X())),
                       static_cast<int>(std::lround(t->Node(b).X())),
                       static_cast<int>(std::lround(t->Node(c).X()))});
    }
    return out;
}

// ---- face lines ---------------------------------------------------------

struct FaceCase {
    const char* what;
    int vertices;     // numbered vertices written before `body`
    const char* vts;  // texture-coordinate lines written before `body`
    const char* body;
    std::vector<std::array<int, 3>> triangles;  // as vertex numbers; empty = no part at all
    // Whether the part must carry texture coordinates; false is also expected when vt lines exist
    // but no corner refers to a valid one.
    bool uv;
};

TEST(ObjReader, FaceLines) {
    // The strings forty and vt3 must outlive the table below, which keeps only their c_str()
    // pointers.
    std::string forty = "f";
    for (int i = 1; i <= 40; ++i) forty += " " + std::to_string(i);
    forty += "\n";
    std::vector<std::array<int, 3>> fortyFan;  // (1, k, k + 1) up to the 32nd corner
    // 32 corners make 30 triangles: k = 2 gives (1, 2, 3) and k = 31 gives (1, 31, 32), so corners
    // 33 to 40 leave no trace.
    for (int k = 2; k <= 31; ++k) fortyFan.push_back({1, k, k + 1});
    const std::string vt3 = "vt 0 0\nvt 1 0\nvt 1 1\n";
    // Negative indices resolve as count + index + 1: with 3 vertices, -3 is vertex 1, while -5
    // gives -1, falls before the list and becomes 1. A bad vertex index is replaced by 1, but a
    // bad texture index is dropped and the face survives without it. In "f 1 2 0 3 4" the zero
    // ends the line with two corners, too few for a face.
    const FaceCase cases[] = {
        {"quad fans from its first corner", 4, "", "f 1 2 3 4\n", {{1, 2, 3}, {1, 3, 4}}, false},
        {"pentagon fans into three",
         5,
         "",
         "f 1 2 3 4 5\n",
         {{1, 2, 3}, {1, 3, 4}, {1, 4, 5}},
         false},
        {"negative indices count back from the last vertex",
         3,
         "",
         "f -3 -2 -1\n",
         {{1, 2, 3}},
         false},
        {"v/vt keeps texture indices", 3, vt3.c_str(), "f 1/1 2/2 3/3\n", {{1, 2, 3}}, true},
        {"v/vt/vn keeps texture indices",
         3,
         vt3.c_str(),
         "f 1/1/1 2/2/2 3/3/3\n",
         {{1, 2, 3}},
         true},
        {"v//vn has no texture index", 3, vt3.c_str(), "f 1//1 2//2 3//3\n", {{1, 2, 3}}, false},
        {"negative texture index", 3, vt3.c_str(), "f 1/-3 2/-2 3/-1\n", {{1, 2, 3}}, true},
        {"texture index beyond the list means none",
         3,
         vt3.c_str(),
         "f 1/9 2/9 3/9\n",
         {{1, 2, 3}},
         false},
        {"vertex index beyond the list becomes 1", 8, "", "f 1 2 9\n", {{1, 2, 1}}, false},
        {"negative index before the first vertex becomes 1",
         3,
         "",
         "f -5 2 3\n",
         {{1, 2, 3}},
         false},
        {"only the first 32 corners of 40", 40, "", forty.c_str(), fortyFan, false},
        {"tab after f", 3, "", "f\t1 2 3\n", {{1, 2, 3}}, false},
        {"two corners make no face", 3, "", "f 1 2\n", {}, false},
        {"reading stops at a zero index", 4, "", "f 1 2 0 3 4\n", {}, false},
        {"CRLF line ends", 3, "", "f 1 2 3\r\n", {{1, 2, 3}}, false},
    };
    testsupport::TempDir dir;
    for (const FaceCase& c : cases) {
        SCOPED_TRACE(c.what);
        const auto path = dir / "face.obj";
        // The same file name is rewritten for each case. Vertices and vt lines come before the
        // body because indices are resolved against what has been read so far.
        WriteBytes(path, NumberedVertices(c.vertices) + c.vts + c.body);
        const std::vector<ObjMeshPart> parts = ReadObjFile(Utf8Path(path), "", false);
        if (c.triangles.empty()) {
            // A file whose faces are all rejected gives no part, not a part with zero triangles,
            // so there is no parts[0] to look at.
            EXPECT_TRUE(parts.empty());
            continue;
        }
        // A fatal check, because the lines after it index parts[0]; a failure here ends the whole
        // test, not just this case.
        ASSERT_EQ(parts.size(), 1u);
        EXPECT_EQ(VertexTriangles(parts[0].triangulation), c.triangles);
        EXPECT_EQ(parts[0].triangulation->HasUVNodes(), c.uv);
        // Holds for the v/vt/vn and v//vn cases too: naming a normal index does not give the part
        // normals.
        EXPECT_FALSE(parts[0].triangulation->HasNormals());
    }
}

TEST(ObjReader, FacesBeforeAnyVertexAreDropped) {
    testsupport::TempDir dir;
    const auto onlyEarly = dir / "early.obj";
    // The three vertices arrive after the faces, so both positive and negative indices have
    // nothing to refer to when the face lines are read. They are not kept back and resolved later.
    WriteBytes(onlyEarly, "f 1 2 3\nf -1 -2 -3\n" + NumberedVertices(3));
    EXPECT_TRUE(ReadObjFile(Utf8Path(onlyEarly), "", false).empty());

    const auto mixed = dir / "mixed.obj";
    // Only the second face may survive. Its reversed corner order tells it apart from the dropped
    // one and shows that winding is kept.
    WriteBytes(mixed, "f 1 2 3\n" + NumberedVertices(3) + "f 3 2 1\n");
    const auto parts = ReadObjFile(Utf8Path(mixed), "", false);
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(VertexTriangles(parts[0].triangulation),
              (std::vector<std::array<int, 3>>{{3, 2, 1}}));
}

TEST(ObjReader, VerticesUvAndNodesSharedByPairs) {
    testsupport::TempDir dir;
    const auto path = dir / "uv.obj";
    // A vertex line with a tab after "v" is no vertex; two corners using the
    // same (vertex, texture) pair share one node, another pair gets its own.
    WriteBytes(path,
               "v\t9 9 9\n"
               "v 1 2 3\nv 4 5 6\nv 7 8 9\n"
               "vt 0.25 0.75\nvt\t0.5 0.5\n"
               "f 1/1 2/1 3/2\nf 1/1 3/2 2/2\n");
    // Six corners use four distinct pairs: 1/1, 2/1, 3/2 and 2/2. Had the tabbed "v" line counted
    // as a vertex, every index would shift by one and node 1 would sit at (9, 9, 9).
    const auto parts = ReadObjFile(Utf8Path(path), "", false);
    ASSERT_EQ(parts.size(), 1u);
    const auto& t = parts[0].triangulation;
    EXPECT_EQ(t->NbNodes(), 4);
    EXPECT_EQ(t->NbTriangles(), 2);
    // Relies on nodes being numbered in order of first use, so node 1 is pair 1/1 and node 3 is
    // pair 3/2.
    EXPECT_NEAR(t->Node(1).Distance(gp_Pnt(1, 2, 3)), 0.0, kCoordTol);
    EXPECT_NEAR(t->UVNode(1).X(), 0.25, kCoordTol);
    EXPECT_NEAR(t->UVNode(1).Y(), 0.25, kCoordTol);  // v flipped: 1 - 0.75
    EXPECT_NEAR(t->UVNode(3).Y(), 0.5, kCoordTol);   // tab after "vt" is accepted
}

TEST(ObjReader, YUpSwap) {
    testsupport::TempDir dir;
    const auto path = dir / "swap.obj";
    WriteBytes(path, "v 1 2 3\nv 0 0 0\nv 1 0 0\nf 1 2 3\n");
    // The swap maps (x, y, z) to (x, -z, y), so (1, 2, 3) becomes (1, -3, 2). This is a quarter
    // turn about X, which keeps handedness; exchanging y and z without the minus sign would mirror
    // the model.
    const auto swapped = ReadObjFile(Utf8Path(path), "", true);
    ASSERT_EQ(swapped.size(), 1u);
    EXPECT_NEAR(swapped[0].triangulation->Node(1).Distance(gp_Pnt(1, -3, 2)), 0.0, kCoordTol);
    const auto plain = ReadObjFile(Utf8Path(path), "", false);
    EXPECT_NEAR(plain[0].triangulation->Node(1).Distance(gp_Pnt(1, 2, 3)), 0.0, kCoordTol);
}

TEST(ObjReader, NumbersIgnoreTheProcessLocale) {
    // With a null locale argument setlocale only reports the current setting. The text is copied
    // at once because a later setlocale call may overwrite the returned string.
    const char* old = std::setlocale(LC_NUMERIC, nullptr);
    const std::string saved = old ? old : "C";
    if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8"))
        ORVO_SKIP_UNLESS_REQUIRED("no comma-decimal locale");
    testsupport::TempDir dir;
    const auto path = dir / "locale.obj";
    // Under a comma-decimal locale strtod would stop at the point and read 1.5 as 1, so fractional
    // coordinates are needed to show the difference.
    WriteBytes(path, "v 1.5 2.25 0.5\nv 0 0 0\nv 1 0 0\nf 1 2 3\n");
    const auto parts = ReadObjFile(Utf8Path(path), "", false);
    // Restored before the fatal check below, which returns from the test on failure and would
    // otherwise leave the comma locale set for the tests that follow.
    std::setlocale(LC_NUMERIC, saved.c_str());
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_NEAR(parts[0].triangulation->Node(1).Distance(gp_Pnt(1.5, 2.25, 0.5)), 0.0, kCoordTol);
}

// ---- groups, materials, colours -----------------------------------------

TEST(ObjReader, PartsPerGroupAndMaterial) {
    testsupport::TempDir dir;
    const auto mtl = dir / "m.mtl";
    WriteBytes(mtl,
               "newmtl red\nKd 1 0\n"
               "newmtl plain\n"
               "newmtl hot\nKd 1.5 -2 0.5\n");
    const auto path = dir / "groups.obj";
    // Six face lines make five parts, since the fourth returns to the existing (a, red) part
    // instead of opening another. The upper-case USEMTL line shows that keywords match in either
    // case.
    WriteBytes(path,
               NumberedVertices(3) +
                   "g lonely\nf 1 2 3\n"  // no usemtl yet: still the default part
                   "g a\nusemtl red\nf 1 2 3\n"
                   "g b\nusemtl red\nf 1 2 3\n"
                   "g a\nusemtl red\nf 3 2 1\n"  // back to the first (a, red) part
                   "o \nUSEMTL plain\nf 1 2 3\n"
                   "usemtl hot\nf 1 2 3\n");
    const auto parts = ReadObjFile(Utf8Path(path), Utf8Path(mtl), false);
    ASSERT_EQ(parts.size(), 5u);
    struct Expect {
        const char* material;
        const char* group;
        int triangles;
        double r, g, b;
    };
    // Parts are expected in order of first use, so the table is compared by position. Material
    // "plain" has no Kd line and gets the default grey, not the colour of "red" defined before it.
    const Expect expect[] = {
        {"__default__", "", 1, 0.64, 0.64, 0.64},
        {"red", "a", 2, 1.0, 0.0, 0.64},  // a missing Kd number is 0.64
        {"red", "b", 1, 1.0, 0.0, 0.64},
        {"plain", "", 1, 0.64, 0.64, 0.64},  // empty object name is "__default__"
        {"hot", "", 1, 1.0, 0.0, 0.5},       // out-of-range Kd clamped, not refused
    };
    for (size_t i = 0; i < parts.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(parts[i].material, expect[i].material);
        EXPECT_EQ(parts[i].group, expect[i].group);
        EXPECT_EQ(parts[i].triangulation->NbTriangles(), expect[i].triangles);
        EXPECT_NEAR(parts[i].colour.Red(), expect[i].r, 1e-6);
        EXPECT_NEAR(parts[i].colour.Green(), expect[i].g, 1e-6);
        EXPECT_NEAR(parts[i].colour.Blue(), expect[i].b, 1e-6);
    }
}

TEST(ObjReader, OnlyObjectAndFaceLinesGiveOneDefaultPart) {
    testsupport::TempDir dir;
    const auto path = dir / "plain.obj";
    WriteBytes(path, "o thing\n" + NumberedVertices(3) + "f 1 2 3\n");
    // The material path names a file that does not exist; the geometry must still load, with the
    // default colour. The object name "thing" does not show up as a group, because no usemtl line
    // follows it.
    const auto parts = ReadObjFile(Utf8Path(path), (dir / "missing.mtl").string(), false);
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0].material, "__default__");
    EXPECT_EQ(parts[0].group, "");
    EXPECT_NEAR(parts[0].colour.Red(), 0.64, 1e-6);
}

TEST(ObjReader, UnreadableFileAndCancel) {
    testsupport::TempDir dir;
    EXPECT_TRUE(ReadObjFile(Utf8Path(dir / "none.obj"), "", false).empty());

    const auto path = dir / "big.obj";
    // 1200 vertex lines plus 1198 face lines give the 2398 lines that the progress count below
    // depends on. Changing either number changes the expected calls.
    std::string text = NumberedVertices(1200);
    for (int i = 1; i + 2 <= 1200; ++i)
        text += "f " + std::to_string(i) + " " + std::to_string(i + 1) + " " +
                std::to_string(i + 2) + "\n";
    WriteBytes(path, text);
    const int64_t size = static_cast<int64_t>(text.size());

    std::vector<int64_t> seen;
    // The callback receives the position and the file's full size in bytes, and returns true to go
    // on.
    const auto all = ReadObjFile(Utf8Path(path), "", false, [&](int64_t pos, int64_t total) {
        EXPECT_EQ(total, size);
        seen.push_back(pos);
        return true;
    });
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(seen.size(), 4u);  // after lines 500, 1000, 1500 and 2000 of 2398
    // Positions must grow strictly, so a progress display fed from them never moves backwards or
    // stands still.
    for (size_t i = 1; i < seen.size(); ++i) EXPECT_GT(seen[i], seen[i - 1]);

    int calls = 0;
    const auto cancelled =
        ReadObjFile(Utf8Path(path), "", false, [&](int64_t, int64_t) { return ++calls < 2; });
    EXPECT_TRUE(cancelled.empty());
    EXPECT_EQ(calls, 2);
}

// ---- material library -------------------------------------------------------

TEST(ObjReader, MtllibNameAndPath) {
    testsupport::TempDir dir;
    const auto path = dir / "lib.obj";
    WriteBytes(path,
               " mtllib indented.mtl\n"  // not in the first column
               "mtllib   \n"             // empty name: passed over
               "mtllib first.mtl second.mtl\n"
               "mtllib later.mtl\n");
    // Only the first name on the first usable line is taken; the second name on that line and the
    // later line are both passed over.
    EXPECT_EQ(FindObjMtllib(Utf8Path(path)), "first.mtl");
    // The library itself is never written here, so the path is built from the OBJ's folder and the
    // name without the file having to exist.
    EXPECT_EQ(ObjMtlPath(Utf8Path(path)), plat::Utf8ToWide((dir / "first.mtl").string()));

    const auto none = dir / "none.obj";
    WriteBytes(none, "v 0 0 0\n");
    // With no mtllib line the path is empty instead of being the bare folder, and the texture map
    // built from it is empty too.
    EXPECT_EQ(ObjMtlPath(Utf8Path(none)), L"");
    EXPECT_TRUE(LoadObjTextureMap(Utf8Path(none)).empty());
}

TEST(ObjReader, TextureMapArguments) {
    testsupport::TempDir dir;
    // Ends in a slash because the expected paths are formed by plain joining of folder and name.
    const std::string base = dir.path().string() + "/";
    const auto mtl = dir / "tex.mtl";
    // Options are skipped together with their numbers, and an option may have fewer numbers than
    // its maximum: after "-o 0.5" the next word is not a number, so it starts the file name.
    // Unquoted names keep inner spaces but lose trailing blanks and the carriage return.
    // Backslashes become slashes in a relative path, while a path with a drive letter stays as
    // written.
    WriteBytes(mtl,
               "map_Kd orphan.png\n"  // before any newmtl: ignored
               "newmtl quoted\nmap_Kd \"/abs/my pictures/a.png\"\n"
               "newmtl relative\nmap_Kd sub/a.png  \r\n"
               "newmtl spaces\n\tMAP_KD   my texture.png\n"
               "newmtl scaled\nmap_Kd -s 1 1 1 wood.png\n"
               "newmtl many\nmap_Kd -clamp on -o 0.5 0.5 -bm 0.2 \"grain 2.png\"\n"
               "newmtl oneoffset\nmap_Kd -o 0.5 tile.png\n"
               "newmtl optiononly\nmap_Kd -s 2\n"  // nothing left after the option: whole text
               "newmtl windows\nmap_Kd C:\\tex\\w.png\n"
               "newmtl backslash\nmap_Kd sub\\b.png\n"
               "newmtl replaced\nmap_Kd one.png\nmap_Kd two.png\n"
               "newmtl empty\nmap_Kd   \n"
               "newmtl none\nKd 1 1 1\n");
    const auto map = ReadMtlTextureMap(Utf8Path(mtl), base);
    const std::pair<const char*, std::string> expect[] = {
        {"quoted", "/abs/my pictures/a.png"}, {"relative", base + "sub/a.png"},
        {"spaces", base + "my texture.png"},  {"scaled", base + "wood.png"},
        {"many", base + "grain 2.png"},       {"oneoffset", base + "tile.png"},
        {"optiononly", base + "-s 2"},        {"windows", "C:\\tex\\w.png"},
        {"backslash", base + "sub/b.png"},    {"replaced", base + "two.png"},
    };
    // Twelve materials are declared but ten have a texture. The size check is what proves that
    // "empty", "none" and the map line before any newmtl add no entry.
    EXPECT_EQ(map.size(), std::size(expect));
    for (const auto& [name, file] : expect) {
        SCOPED_TRACE(name);
        const auto it = map.find(name);
        // The iterator is dereferenced next, so a missing name has to end the test here.
        ASSERT_NE(it, map.end());
        EXPECT_EQ(plat::WideToUtf8(it->second), file);
    }
}

TEST(ObjReader, TextureMapThroughTheObjFolder) {
    testsupport::TempDir dir;
    // The folder name contains a dot, so code that cut the path at its first dot instead of at the
    // last separator would give a wrong library path.
    std::filesystem::create_directories(dir / "models.v2");
    const auto obj = dir / "models.v2" / "part.obj";
    WriteBytes(obj, "mtllib part.mtl\n" + NumberedVertices(3) + "usemtl skin\nf 1 2 3\n");
    const std::string folder = (dir / "models.v2").string() + "/";
    EXPECT_EQ(ObjMtlPath(Utf8Path(obj)), plat::Utf8ToWide(folder + "part.mtl"));

    // The library is named but missing: no textures, every part grey.
    bool ok = false;
    EXPECT_TRUE(LoadObjTextureMap(Utf8Path(obj), &ok).empty());
    EXPECT_TRUE(ok);
    const auto grey =
        ReadObjFile(Utf8Path(obj), plat::WideToUtf8(ObjMtlPath(Utf8Path(obj))), false);
    ASSERT_EQ(grey.size(), 1u);
    EXPECT_NEAR(grey[0].colour.Green(), 0.64, 1e-6);

    // The library now appears beside the same OBJ, and the next call must find it, so the earlier
    // empty answer may not be remembered.
    WriteBytes(dir / "models.v2" / "part.mtl", "newmtl skin\nKd 0.1 0.2 0.3\nmap_Kd skin.png\n");
    const auto map = LoadObjTextureMap(Utf8Path(obj), &ok);
    EXPECT_TRUE(ok);
    ASSERT_EQ(map.count("skin"), 1u);
    EXPECT_EQ(plat::WideToUtf8(map.at("skin")), folder + "skin.png");
    const auto colours = ReadMtlColours(plat::WideToUtf8(ObjMtlPath(Utf8Path(obj))));
    ASSERT_EQ(colours.count("skin"), 1u);
    // Colours are indexed as red, green, blue; index 2 is the 0.3 from the Kd line.
    EXPECT_FLOAT_EQ(colours.at("skin")[2], 0.3f);
    EXPECT_TRUE(ReadMtlColours("").empty());
}

// ---- "# Orvo:" blocks and the axis marker ----------------------------------

TEST(ObjReader, MaterialMetaBlocks) {
    testsupport::TempDir dir;
    const auto path = dir / "meta.obj";
    // Settings gather until the next usemtl line, which takes them and leaves nothing pending. A
    // block with only unknown or malformed keys creates no entry, so "ignoredkeys" must be absent.
    // A second block for "skin" replaces the first as a whole: its dpi of 150 stays, and the
    // earlier useNativeUV and trsf are gone.
    WriteBytes(path,
               "usemtl untouched\n"  // nothing pending: no entry
               "# Orvo:useNativeUV=1\n"
               "  # Orvo:dpi=300\n"
               "# Orvo:trsf=1,0,0,10,0,1,0,0,0,0,1,0\n"
               "usemtl skin\n"
               "# Orvo:enabled=0.9\n"                              // truncated to 0
               "# Orvo:trsf=2,0,0,0, 0,2,0,0, 0,0,2,5, 0,0,0,1\n"  // a 4 x 4 matrix
               "usemtl scaled \r\n"
               "# Orvo: dpi=72\n"   // key " dpi": ignored
               "# Orvo:colour=3\n"  // unknown key
               "# Orvo:dpi\n"       // no "=": ignored
               "usemtl ignoredkeys\n"
               "# Orvo:dpi=150\n"
               "usemtl skin\n");  // replaces the first block of skin
    const auto meta = ReadObjMaterialMeta(Utf8Path(path));
    EXPECT_EQ(meta.size(), 2u);
    EXPECT_EQ(meta.count("untouched"), 0u);
    EXPECT_EQ(meta.count("ignoredkeys"), 0u);

    const ObjMaterialMeta& skin = meta.at("skin");
    // -1 marks a value that was not given, which keeps it apart from an explicit 0 such as the one
    // in "enabled".
    EXPECT_EQ(skin.useNativeUV, -1);
    EXPECT_FLOAT_EQ(skin.dpi, 150.0f);
    EXPECT_FALSE(skin.hasTrsf);

    const ObjMaterialMeta& scaled = meta.at("scaled");
    EXPECT_EQ(scaled.enabled, 0);
    EXPECT_EQ(scaled.useNativeUV, -1);
    EXPECT_FLOAT_EQ(scaled.dpi, -1.0f);
    ASSERT_TRUE(scaled.hasTrsf);
    // The matrix is given row by row with the shift as the fourth number of each row. Scale 2 and
    // a Z shift of 5 take (1, 1, 1) to (2, 2, 2 * 1 + 5), that is (2, 2, 7).
    gp_Pnt p(1, 1, 1);
    p.Transform(scaled.trsf);
    EXPECT_NEAR(p.Distance(gp_Pnt(2, 2, 7)), 0.0, kCoordTol);

    const auto first = dir / "first.obj";
    WriteBytes(first,
               "# Orvo:useNativeUV=1\n# Orvo:dpi=300\n"
               "# Orvo:trsf=1,0,0,10,0,1,0,0,0,0,1,0\nusemtl skin\n");
    // Taken as a copy, so the checks below do not depend on how long the returned map lives.
    const ObjMaterialMeta example = ReadObjMaterialMeta(Utf8Path(first)).at("skin");
    EXPECT_EQ(example.useNativeUV, 1);
    EXPECT_FLOAT_EQ(example.dpi, 300.0f);
    ASSERT_TRUE(example.hasTrsf);
    EXPECT_NEAR(example.trsf.TranslationPart().X(), 10.0, kCoordTol);
}

TEST(ObjReader, BadTrsfIsIgnoredNotFatal) {
    struct TrsfCase {
        const char* what;
        const char* value;
        const char* reason;
    };
    // Twelve numbers are the least that make a transform, and text in the list ends the count
    // early. In "rank two" the third row is the sum of the first two, so the determinant is zero
    // although no row is. The 1e200 scale is finite by itself, but its cube, 1e600, overflows a
    // double; the expected reason is still out_of_range, not not_finite.
    const TrsfCase cases[] = {
        {"eleven numbers", "1,0,0,0,0,1,0,0,0,0,1", "short"},
        {"text in the list", "1,0,0,0,x,1,0,0,0,0,1,0", "short"},
        {"empty", "", "short"},
        {"zero matrix", "0,0,0,5,0,0,0,0,0,0,0,0", "singular"},
        {"rank two", "1,0,0,0,0,1,0,0,1,1,0,0", "singular"},
        {"not finite", "1,0,0,0,0,1,0,0,0,0,inf,0", "not_finite"},
        {"moved past any scene", "1,0,0,1e300,0,1,0,0,0,0,1,0", "out_of_range"},
        {"scaled past any scene", "1e200,0,0,0,0,1e200,0,0,0,0,1e200,0", "out_of_range"},
    };
    testsupport::TempDir dir;
    for (const TrsfCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Created before the read and inside the loop, so each case has its own capture for the
        // counts checked at its end.
        testsupport::LogLineCapture dbg;
        const auto path = dir / "trsf.obj";
        WriteBytes(path, std::string("# Orvo:dpi=200\n# Orvo:trsf=") + c.value + "\nusemtl m\n");
        bool ok = false;
        const auto meta = ReadObjMaterialMeta(Utf8Path(path), &ok);
        EXPECT_TRUE(ok);
        ASSERT_EQ(meta.count("m"), 1u);  // the rest of the block still holds
        EXPECT_FLOAT_EQ(meta.at("m").dpi, 200.0f);
        EXPECT_FALSE(meta.at("m").hasTrsf);
        // The transform stays at identity after a refusal, so a caller that applies it without
        // looking at hasTrsf moves nothing.
        EXPECT_EQ(meta.at("m").trsf.Form(), gp_Identity);
        // Exactly one line for each refused matrix; the next check ties that refusal to the
        // expected reason, so a case rejected on other grounds fails.
        EXPECT_EQ(dbg.Count({"[DBG|", "act=ObjMetaTrsfIgnored"}), 1);
        EXPECT_EQ(dbg.Count({"[DBG|", std::string("\"reason\":\"") + c.reason + "\""}), 1);
    }
}

TEST(ObjReader, RhinoAxisMarker) {
    struct MarkerCase {
        const char* text;
        bool yUp;
    };
    // The marker is a prefix: "# Rhinoceros" matches because nothing is required after the word,
    // while "#Rhino" fails for lack of the space. Blank lines and leading blanks are skipped, but
    // the first line with text decides the answer.
    const MarkerCase cases[] = {
        {"# Rhino\nv 0 0 0\n", true},
        {"\n  \r\n\t# Rhino 7 OBJ export\n", true},  // blank lines first, then indented
        {"# Rhinoceros\n", true},
        {"#Rhino\n", false},
        {"# Exported\n# Rhino\n", false},  // only the first line with text counts
        {"v 0 0 0\n", false},
        {"", false},
    };
    testsupport::TempDir dir;
    for (const MarkerCase& c : cases) {
        SCOPED_TRACE(c.text);
        const auto path = dir / "axis.obj";
        WriteBytes(path, c.text);
        EXPECT_EQ(ObjHasRhinoMarker(Utf8Path(path)), c.yUp);
    }
    // A file that cannot be opened answers false, the same as a file without the marker.
    EXPECT_FALSE(ObjHasRhinoMarker(Utf8Path(dir / "missing.obj")));
}

}  // namespace
}  // namespace objreader_test
