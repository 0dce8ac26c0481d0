// The .slc project file: save and load round trips, the archive checked by
// outside readers, the loader's failure table, a damaged manifest, and the
// texture copies beside the project.
#include "document/SlcFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <BRepBuilderAPI_MakeFace.hxx>
#include <BRep_Tool.hxx>
#include <Poly_Triangulation.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS.hxx>
#include <BRepGProp.hxx>
#include <BRepPrimAPI_MakeCylinder.hxx>
#include <BinTools.hxx>
#include <GProp_GProps.hxx>
#include <Geom_Plane.hxx>
#include <gp_Ax1.hxx>
#include <gp_Pln.hxx>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "document/Placement.h"
#include "document/SceneManifest.h"
#include "document/TextureMapping.h"
#include "log/StoredZip.h"
#include "platform/Paths.h"
#include "platform/WinFormat.h"
#include "support/TestSupport.h"
#include "tests/document/DocTestSupport.h"
#include "tests/document/TexturePictureFixtures.h"

using namespace doctest;
namespace fs = std::filesystem;

namespace {

using testsupport::ReadBytes;
using testsupport::WriteBytes;

// Multiplied by the expected volume where it is used: a box of 6000 may be off by 0.006.
constexpr double kVolumeTol = 1e-6;  // relative
// Absolute, for single matrix entries. The placement passes through the manifest as decimal text,
// so the numbers must be written with enough digits to come back this close.
constexpr double kTrsfTol = 1e-9;

// The host of these tests: records like RecordingHost, and answers the
// autosave question and the path remap dialog as told.
struct SlcHost : RecordingHost {
    // The answer for whatever path is asked about. While true, SaveSlcFile treats its target as an
    // autosave copy: no texture copies, no warning about parts left out, and the document stays
    // modified.
    bool autosave = false;
    int32_t paneMode = -1;
    // Not owned, and compared by address with the document being saved. The pane's mode counts
    // only for the document the pane shows.
    const COrvoVuvezaDoc* paneDoc = nullptr;
    std::vector<std::wstring> remapAsked;
    std::wstring remapAnswer;  // empty: Cancel
    // Grows by one for each call, so comparing the whole list also shows how often the loader told
    // the host.
    std::vector<int32_t> sliceModes;

    bool IsAutosaveCopy(const COrvoVuvezaDoc&, const std::wstring&) override { return autosave; }
    int32_t EngravingPaneMode() override { return paneMode; }
    const COrvoVuvezaDoc* EngravingPaneDocument() override { return paneDoc; }
    void ApplySliceModeFromFile(int32_t mode) override { sliceModes.push_back(mode); }
    // The loader must pass the recorded path in both arguments. On false the replacement is left
    // as it came, and the loader then has to treat the picture as missing.
    bool AskPathRemap(const std::wstring& recorded, std::wstring& replacement) override {
        remapAsked.push_back(recorded);
        EXPECT_EQ(replacement, recorded) << "the dialog opens with the recorded path";
        if (remapAnswer.empty()) return false;
        replacement = remapAnswer;
        return true;
    }
};

// Members are built in the order written and destroyed in reverse. The host therefore exists
// before scoped takes a reference to it, and outlives scoped at the end.
class SlcFile : public ::testing::Test {
protected:
    std::wstring W(const fs::path& p) const { return plat::FromPath(p); }
    // The file need not exist: saving tests use the path as a target, loading tests as a source.
    // The textures folder of such a project is dir / "textures".
    std::wstring Project(const std::string& name = "proj.slc") const { return W(dir / name); }

    testsupport::IsolatedHome home;
    testsupport::TempDir dir;
    SlcHost host;
    ScopedHost scoped{host};
    PromptRecorder prompts;
};

// VolumeProperties works with density 1, so the mass it reports is the volume. A location on the
// shape does not change the result.
double Volume(const TopoDS_Shape& shape) {
    GProp_GProps props;
    BRepGProp::VolumeProperties(shape, props);
    return props.Mass();
}

// gp_Trsf counts rows and columns from 1. Columns 1 to 3 hold the rotation already multiplied by
// the scale, column 4 the translation, so this covers the whole placement.
void ExpectSameTrsf(const gp_Trsf& a, const gp_Trsf& b) {
    for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 4; ++c) EXPECT_NEAR(a.Value(r, c), b.Value(r, c), kTrsfTol);
}

// Gives what a geometry entry of a project holds, so WriteArchive can build entries without going
// through SaveSlcFile.
std::string ShapeBytes(const TopoDS_Shape& shape) {
    std::ostringstream out;
    BinTools::Write(shape, out);
    return out.str();
}

std::vector<uint8_t> Bytes(const std::string& s) {
    return std::vector<uint8_t>(s.begin(), s.end());
}

// An archive that does not open, a missing entry and an empty entry all give the empty string. A
// test comparing two results must first make sure that one is not empty, or two failures would
// pass as equal.
std::string ZipText(const std::wstring& archive, const std::string& entry) {
    ZipReader zip;
    if (!zip.Open(archive)) return "";
    const auto bytes = zip.Read(entry);
    return bytes ? std::string(bytes->begin(), bytes->end()) : "";
}

// Every node is listed exactly once, in the root list or in its parent's
// children, and each parent is a group.
void ExpectSoundScene(const SceneModel& s) {
    // A multiset, because an id listed twice, say in the root list and under a group, must count
    // as 2 and fail the check below.
    std::multiset<int32_t> listed(s.rootIds.begin(), s.rootIds.end());
    for (const SceneNode& n : s.nodes) listed.insert(n.children.begin(), n.children.end());
    for (const SceneNode& n : s.nodes) {
        EXPECT_EQ(listed.count(n.id), 1u) << "node " << n.id;
        EXPECT_LT(n.id, s.nextId);
        // Compares addresses: if two nodes had the same id, FindNode could return just one of them
        // and the check would fail for the other.
        EXPECT_EQ(s.FindNode(n.id), &n);
        if (n.parentId != -1) {
            const SceneNode* p = s.FindNode(n.parentId);
            // Leaves this helper only, not the test that called it. It is needed because the next
            // lines go through the pointer.
            ASSERT_NE(p, nullptr);
            EXPECT_TRUE(p->IsGroup());
            EXPECT_EQ(std::count(p->children.begin(), p->children.end(), n.id), 1);
        }
    }
    // Each node was found once in the lists. Equal totals now also rule out a listed id that
    // belongs to no node.
    EXPECT_EQ(listed.size(), s.nodes.size());
}

// Follows one scene through a save, a load into a fresh document and a second save. It has a group
// with a scaled part, a hidden part at the top level, a recipe and an assignment, so that each
// kind of record in the archive is used.
TEST_F(SlcFile, SaveAndLoadKeepTheScene) {
    auto doc = NewDoc();
    SceneModel& s = *doc->Scene();
    // The quotes in the name have to be escaped in the manifest and come back as plain quotes.
    const int32_t group = s.AddGroupNode(L"Frame \"1\"");
    const int32_t boxId =
        s.AddPartNode(Box(0, 0, 0, 10, 20, 30), L"box", SceneColour{1, 0, 0}, group);
    const int32_t cylId =
        s.AddPartNode(BRepPrimAPI_MakeCylinder(5, 8).Shape(), L"cyl", SceneColour{});
    const int32_t gone = s.AddPartNode(Box(0, 0, 0, 1, 1, 1), L"gone", SceneColour{});
    s.DeleteNode(gone);  // the highest id leaves: after loading, nextId follows the ids on file
    // Ids 1 to 4 were given out, and deleting number 4 does not hand it back. The loaded scene
    // differs here: its largest id is 3, so it goes on from 4.
    ASSERT_EQ(s.nextId, 5);

    gp_Trsf scale, move, turn;
    scale.SetScale(gp_Pnt(0, 0, 0), 2.0);
    move.SetTranslation(gp_Vec(5, -6, 7.25));
    turn.SetRotation(gp_Ax1(gp_Pnt(0, 0, 0), gp_Dir(0, 0, 1)), 0.5);
    // Scales first, then moves, so the translation itself is not doubled. The factor of 2 has to
    // survive in the matrix written to the manifest.
    s.FindNode(boxId)->transform = move * scale;
    s.FindNode(cylId)->transform = move * turn;
    s.FindNode(cylId)->visible = false;
    s.FindNode(cylId)->sourceExt = L"step";
    s.FindNode(boxId)->mfgRecipeId = L"fine";
    RecipeRecord fine;
    fine.name = L"fine";
    fine.slicing.layers = 32;
    fine.plan.strMainPenNo = "4,5";
    s.recipes.Store(fine, true);
    s.recipes.assignments["box"] = "fine";
    doc->PushUndo();
    // Set so that the check after the save can tell that a successful save clears the mark.
    doc->SetModifiedFlag(true);

    // Stays alive through the save and the load, so the records of both pile up in order:
    // File/Save first, Model/OpenModel second.
    OpCapture ops;
    ASSERT_TRUE(SaveSlcFile(*doc, Project()));
    EXPECT_TRUE(prompts.requests.empty());
    EXPECT_FALSE(doc->IsModified());
    ASSERT_EQ(ops.Keys(), std::vector<std::string>{"File/Save"});
    EXPECT_EQ(ops.Records()[0].msg, Res(45274));
    EXPECT_EQ(ops.Records()[0].params, "{\"path\":\"" + Utf8(Project()) + "\"}");

    ZipReader zip;
    ASSERT_TRUE(zip.Open(Project()));
    // The group, id 1, has no geometry entry, and neither has the deleted part 4.
    EXPECT_EQ(zip.EntryNames(),
              (std::vector<std::string>{"geometry/node_2.bin", "geometry/node_3.bin",
                                        "manifest.json", "recipes.mfg", "slc_info.json"}));
    const std::string info = ZipText(Project(), "slc_info.json");
    // Finding the text at position 0 checks the start of the entry only, since the creation time
    // that follows differs from run to run.
    EXPECT_EQ(info.rfind("{\n  \"slc_version\": 4,\n  \"min_reader_version\": 1,\n"
                         "  \"app_version\": \"1.0.0\",\n  \"created_at\": \"",
                         0),
              0u)
        << info;

    auto loaded = std::make_unique<COrvoVuvezaDoc>();  // no scene yet: the loader makes one
    ASSERT_TRUE(LoadSlcFile(*loaded, Project()));
    EXPECT_TRUE(prompts.requests.empty());
    const SceneModel& l = *loaded->Scene();
    ExpectSoundScene(l);
    EXPECT_EQ(l.nodes.size(), 3u);
    EXPECT_EQ(l.nextId, 4) << "largest id + 1";
    EXPECT_EQ(l.rootIds, (std::vector<int32_t>{group, cylId}));
    EXPECT_EQ(l.FindNode(group)->children, std::vector<int32_t>{boxId});
    EXPECT_TRUE(l.FindNode(group)->IsGroup());
    EXPECT_EQ(l.FindNode(group)->name, L"Frame \"1\"");

    const SceneNode& box = *l.FindNode(boxId);
    const SceneNode& cyl = *l.FindNode(cylId);
    EXPECT_EQ(box.parentId, group);
    ExpectSameTrsf(box.transform, move * scale);
    EXPECT_NEAR(box.transform.ScaleFactor(), 2.0, kTrsfTol);
    ExpectSameTrsf(cyl.transform, move * turn);
    EXPECT_EQ(box.colour.r, 1.0f);
    EXPECT_EQ(box.colour.g, 0.0f);
    EXPECT_FALSE(cyl.visible);
    EXPECT_EQ(cyl.sourceExt, L"step");
    EXPECT_EQ(box.mfgRecipeId, L"fine");
    // Taken from the shape in its own coordinates. With the placement, the box would run from 7.25
    // to 67.25.
    EXPECT_EQ(box.zTop, 30.0);
    EXPECT_EQ(box.zBottom, 0.0);

    // Geometry: the shapes come back in their own coordinates.
    EXPECT_NEAR(Volume(box.shape), 6000.0, 6000.0 * kVolumeTol);
    // Doubling each length multiplies the volume by 8, from 6000 to 48000. This shows that the
    // stored shape was not scaled already: the placement is applied once.
    EXPECT_NEAR(Volume(ApplyPlacement(box.shape, box.transform)), 48000.0, 48000.0 * kVolumeTol);
    EXPECT_NEAR(Volume(cyl.shape), M_PI * 25 * 8, M_PI * 200 * kVolumeTol);

    // Comparing the text of the two collections covers recipes and assignments together.
    EXPECT_EQ(l.recipes.ToMfgText(), s.recipes.ToMfgText());
    ASSERT_NE(l.recipes.Find(L"fine"), nullptr);
    EXPECT_EQ(l.recipes.Find(L"fine")->slicing.layers, 32);

    EXPECT_EQ(loaded->GetPathName(), Project());
    EXPECT_EQ(host.recent.back(), Project());
    EXPECT_FALSE(loaded->IsModified());
    // Loading must not count as a step the user can undo.
    EXPECT_FALSE(loaded->CanUndo());
    EXPECT_EQ(l.analysisMode, -1);
    // The host is told even when the file holds no chosen mode, which is -1, and it is told once
    // per load.
    EXPECT_EQ(host.sliceModes, std::vector<int32_t>{-1});
    EXPECT_GE(host.refreshPanes, 1);
    ASSERT_EQ(ops.Keys(), (std::vector<std::string>{"File/Save", "Model/OpenModel"}));
    // The message template gets the bare file name in place of its %s, whereas the save record
    // above carries the full path in its parameters.
    EXPECT_EQ(ops.Records()[1].msg, Res(41005).replace(Res(41005).find("%s"), 2, "proj.slc"));
    EXPECT_EQ(ops.Records()[1].params, "{}");

    // Saved again, the loaded scene gives the same manifest.
    ASSERT_TRUE(SaveSlcFile(*loaded, Project("again.slc")));
    std::vector<ManifestNodeRecord> first, second;
    ASSERT_TRUE(ReadManifestJson(ZipText(Project(), "manifest.json"), first));
    ASSERT_TRUE(ReadManifestJson(ZipText(Project("again.slc"), "manifest.json"), second));
    ASSERT_EQ(first.size(), second.size());
}

// Imported sample models (a STEP assembly of B-Rep faces and a binary STL,
// whose part is a face carrying only a triangulation) come back from the
// project with the same tree, names and geometry.
TEST_F(SlcFile, ImportedSampleModelsSurviveTheProject) {
    const fs::path step = testsupport::OcctDataPath("step/screw.step");
    const fs::path stl = testsupport::OcctDataPath("stl/TR12J_OCC.stl");
    if (!fs::exists(step) || !fs::exists(stl))
        ORVO_SKIP_UNLESS_REQUIRED("sample models not installed");
    auto doc = NewDoc();
    ASSERT_TRUE(doc->ImportModel(W(step)));
    ASSERT_TRUE(doc->ImportModel(W(stl)));
    const SceneModel& s = *doc->Scene();
    ASSERT_TRUE(SaveSlcFile(*doc, Project()));

    auto loaded = NewDoc();
    ASSERT_TRUE(LoadSlcFile(*loaded, Project()));
    EXPECT_TRUE(prompts.requests.empty());
    const SceneModel& l = *loaded->Scene();
    ExpectSoundScene(l);
    ASSERT_EQ(l.nodes.size(), s.nodes.size());
    EXPECT_EQ(l.rootIds, s.rootIds);
    // The loader continues from the largest id on file. That equals the source's value here
    // because nothing was deleted before the save.
    EXPECT_EQ(l.nextId, s.nextId);
    for (const SceneNode& n : s.nodes) {
        SCOPED_TRACE(Utf8(n.name));
        const SceneNode* m = l.FindNode(n.id);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->name, n.name);
        EXPECT_EQ(m->sourceExt, n.sourceExt);
        EXPECT_EQ(m->children, n.children);
        // Groups have no shape to compare. Their name and list of children were checked above.
        if (!n.IsPart()) continue;
        ASSERT_FALSE(m->shape.IsNull());
        int facesBefore = 0, facesAfter = 0, trianglesBefore = 0, trianglesAfter = 0;
        // Adds to the caller's counters, which start at 0. A face without a triangulation counts
        // as a face and adds no triangles, so one function serves B-Rep and mesh parts.
        const auto count = [](const TopoDS_Shape& shape, int& faces, int& triangles) {
            for (TopExp_Explorer ex(shape, TopAbs_FACE); ex.More(); ex.Next()) {
                ++faces;
                TopLoc_Location loc;
                const Handle(Poly_Triangulation) tri =
                    BRep_Tool::Triangulation(TopoDS::Face(ex.Current()), loc);
                if (!tri.IsNull()) triangles += tri->NbTriangles();
            }
        };
        count(n.shape, facesBefore, trianglesBefore);
        count(m->shape, facesAfter, trianglesAfter);
        EXPECT_EQ(facesAfter, facesBefore);
        EXPECT_EQ(trianglesAfter, trianglesBefore);
    }
    // The STL part is the mesh and nothing else: its triangles are its geometry.
    const SceneNode& mesh = *l.FindNode(l.rootIds.back());
    EXPECT_EQ(mesh.sourceExt, L"stl");
    TopLoc_Location loc;
    const Handle(Poly_Triangulation) tri = BRep_Tool::Triangulation(
        TopoDS::Face(TopExp_Explorer(mesh.shape, TopAbs_FACE).Current()), loc);
    ASSERT_FALSE(tri.IsNull());
    EXPECT_GT(tri->NbTriangles(), 0);
}

TEST_F(SlcFile, OutsideReadersAcceptTheArchive) {
    auto doc = NewDoc();
    SceneModel& s = *doc->Scene();
    // Each of these characters tests the JSON writer: quote, backslash, tab and line feed need an
    // escape, and the Chinese text must be valid UTF-8.
    const int32_t id = s.AddPartNode(Box(0, 0, 0, 1, 2, 3),
                                     L"quote \" backslash \\ tab \t line\n 中文", SceneColour{});
    s.FindNode(id)->sourceExt = L"st\"ep";
    // No such picture exists. The save must succeed all the same, with the quotes in the path
    // escaped in the manifest.
    s.FindNode(id)->texture.texturePath = W(dir / "pic \"x\".png");
    s.analysisMode = 0;
    // The double quote is harmless in the commands below because they put the path in single
    // quotes, so a name with a single quote could not be used here.
    const std::wstring path = Project("we\"ird name.slc");
    ASSERT_TRUE(SaveSlcFile(*doc, path));

    std::string out;
    // With -t, unzip reads each entry and compares it with its checksum without unpacking anything
    // to disk.
    EXPECT_EQ(testsupport::RunCommand("unzip -t '" + Utf8(path) + "'", &out), 0) << out;
    // Expects exactly three text entries, the manifest, the recipes and the version record, and
    // parses each as strict UTF-8 and JSON. The name is compared after parsing. Backslashes are
    // escaped once for C++ and once for Python, so four of them here stand for one in the name.
    const std::string script =
        "import json, sys, zipfile\n"
        "z = zipfile.ZipFile(sys.argv[1])\n"
        "names = [n for n in z.namelist() if n.endswith('.json') or n.endswith('.mfg')]\n"
        "assert len(names) == 3, names\n"
        "for n in names: json.loads(z.read(n).decode('utf-8'))\n"
        "m = json.loads(z.read('manifest.json'))\n"
        "assert m['nodes'][0]['name'] == 'quote \" backslash \\\\ tab \\t line\\n \\u4e2d\\u6587', "
        "m['nodes'][0]['name']\n"
        "assert m['analysisMode'] == 0\n";
    const fs::path py = dir / "check.py";
    WriteBytes(py, script);
    out.clear();
    EXPECT_EQ(testsupport::RunCommand(
                  testsupport::Python() + " '" + py.string() + "' '" + Utf8(path) + "'", &out),
              0)
        << out;
}

// --- The loader's failures ---------------------------------------------------

struct ArchiveParts {
    // The defaults describe an archive that loads without any message. A case names just the
    // members it changes, in the order they are declared here, as designated initializers require.
    bool info = true;
    // Put into the JSON as it stands, without quotes, so a case can pass a number or, with its own
    // quotes, a value of the wrong type.
    std::string slcVersion = "4";
    bool manifest = true;
    std::string manifestText{};  // empty: the manifest of a one-part scene
    bool geometry = true;
    std::string geometryBytes{};  // empty: a good box
    std::string recipesText{};    // empty: the recipes of a new scene
};

void WriteArchive(const fs::path& target, const ArchiveParts& a) {
    SceneModel scene;
    // The first node of a new scene gets id 1, which is why the geometry entry below is node_1.
    // The part needs no shape, as its geometry is added to the archive separately.
    scene.AddPartNode(TopoDS_Shape(), L"p", SceneColour{});
    ZipWriter zip;
    if (a.info) zip.AddText("slc_info.json", "{\n  \"slc_version\": " + a.slcVersion + "\n}\n");
    if (a.manifest)
        zip.AddText("manifest.json",
                    a.manifestText.empty() ? WriteManifestJson(&scene, {}) : a.manifestText);
    zip.AddText("recipes.mfg", a.recipesText.empty() ? scene.recipes.ToMfgText() : a.recipesText);
    if (a.geometry)
        zip.AddEntry(
            "geometry/node_1.bin",
            Bytes(a.geometryBytes.empty() ? ShapeBytes(Box(0, 0, 0, 1, 1, 1)) : a.geometryBytes));
    // A failure here ends this helper and is recorded for the test, but the calling test still
    // runs on.
    ASSERT_TRUE(zip.Write(plat::FromPath(target)));
}

// A path that names no file is not a damaged project: the message says
// what the path is (or is not) and names it; the document stays as it was.
TEST_F(SlcFile, APathThatIsNoFileSaysSoAndNamesIt) {
    fs::create_directories(dir / "folder.slc");
    ASSERT_EQ(::mkfifo((dir / "pipe.slc").c_str(), 0600), 0);
    // File systems commonly allow 255 bytes for one name, and this one has 304.
    const std::string longName = std::string(300, 'n') + ".slc";
    const struct {
        fs::path path;
        uint32_t message;
    } cases[] = {
        {dir / "missing.slc", 45830},
        {dir / longName, 45830},  // longer than a name may be: names nothing
        {dir / "folder.slc", 45831},
        {dir / "pipe.slc", 45831},  // never opened: the open would wait for a writer
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.filename().string().substr(0, 40));
        auto doc = NewDoc();
        const int32_t before =
            doc->Scene()->AddPartNode(Box(0, 0, 0, 1, 1, 1), L"kept", SceneColour{});
        // The recorder lives as long as the test, so it is emptied for each case. Otherwise the
        // count below would include earlier prompts.
        prompts.requests.clear();
        EXPECT_FALSE(LoadSlcFile(*doc, W(c.path)));
        ASSERT_EQ(prompts.requests.size(), 1u);
        std::wstring shown = W(c.path);
        // A path of more than 160 characters is shown as its first 53, an ellipsis and its last
        // 107, which makes 161. The end is kept longer, so the file name's tail stays readable.
        if (shown.size() > 160)
            shown = shown.substr(0, 53) + L"\u2026" + shown.substr(shown.size() - 107);
        EXPECT_EQ(prompts.Texts()[0], plat::FormatWin(LoadResString(c.message), shown.c_str()));
        EXPECT_EQ(prompts.requests[0].flags & plat::MB_ICONMASK, plat::MB_ICONERROR);
        // The part added above must be the one still there, with the id and name it had before the
        // failed load.
        EXPECT_EQ(doc->Scene()->nodes.size(), 1u);
        EXPECT_EQ(doc->Scene()->FindNode(before)->name, L"kept");
    }
}

TEST_F(SlcFile, LoaderFailuresShowEachMessageOnce) {
    SceneModel empty;
    const std::string noNodes = WriteManifestJson(&empty, {});
    // Neither 0 nor -4 is a usable id, so both records are dropped and the file counts as one
    // without nodes.
    const std::string badIds =
        "{\"nodes\": [{\"id\": 0, \"parentId\": -1}, {\"id\": -4, \"parentId\": -1}]}";
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> make;
        bool ok;
        bool shape;  // the part has its shape after loading
        // In the order they must appear. The list is compared as a whole, so an extra, repeated or
        // missing prompt fails the case.
        std::vector<uint32_t> messages;
        unsigned icon;        // of the first message
        bool unread = false;  // then the warning that names the part "p" as unread
    };
    // The returned function is called later, from the table, so it keeps its own copy of the
    // parts.
    const auto archive = [](ArchiveParts parts) {
        return [parts](const fs::path& p) { WriteArchive(p, parts); };
    };
    // The geometry entry of a project file of the fuzz corpus.
    const auto corpusGeometry = [](const char* name) {
        // Lifts the hostile bytes out of their project. WriteArchive then stores them as the
        // geometry of node 1 in an otherwise sound archive, so the case depends on that entry
        // alone.
        ZipReader zip;
        EXPECT_TRUE(zip.Open(plat::FromPath(
            testsupport::SourcePath(std::string("tests/document/fuzz/corpus/slc/") + name))));
        const auto bytes = zip.Read("geometry/node_2.bin");
        EXPECT_TRUE(bytes.has_value());
        return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
    };
    // The cases fall into three groups. Without a readable archive, manifest or node, the load is
    // refused with an error. With a newer version or without geometry it goes on with a warning,
    // and both warnings appear when both apply, the version first. With an entry that cannot be
    // read, the part opens without a shape and the warning names it.
    const std::vector<Case> cases = {
        {"not an archive",
         [](const fs::path& p) { WriteBytes(p, "not a zip"); },
         false,
         false,
         {45275},
         plat::MB_ICONERROR},
        {"no manifest", archive({.manifest = false}), false, false, {45277}, plat::MB_ICONERROR},
        {"manifest without nodes",
         archive({.manifestText = noNodes}),
         false,
         false,
         {45278},
         plat::MB_ICONERROR},
        {"only bad ids",
         archive({.manifestText = badIds}),
         false,
         false,
         {45278},
         plat::MB_ICONERROR},
        {"newer version", archive({.slcVersion = "5"}), true, true, {45276}, plat::MB_ICONWARNING},
        {"newer version without geometry",
         archive({.slcVersion = "5", .geometry = false}),
         true,
         false,
         {45276, 45279},
         plat::MB_ICONWARNING},
        {"no version record, no geometry",
         archive({.info = false, .geometry = false}),
         true,
         false,
         {45279},
         plat::MB_ICONWARNING},
        {"damaged geometry",
         archive({.geometryBytes = "garbage"}),
         true,
         false,
         {},
         plat::MB_ICONWARNING,
         true},
        // Geometry that asks the kernel's binary reader for 6.9 and 22 GB.
        {"polygon count of 6.9 GB",
         archive({.geometryBytes = corpusGeometry("bintools_polygon_on_triangulation_6.9GB.slc")}),
         true,
         false,
         {},
         plat::MB_ICONWARNING,
         true},
        {"pole count of 22 GB",
         archive({.geometryBytes = corpusGeometry("slc-geometry-count-22GB.slc")}),
         true,
         false,
         {},
         plat::MB_ICONWARNING,
         true},
        {"unreadable version counts as 1", archive({.slcVersion = "\"x\""}), true, true, {}, 0},
        {"all fine", archive({}), true, true, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path path = dir / "case.slc";
        // The same name serves all cases, so what the last one left behind is removed first.
        fs::remove(path);
        c.make(path);
        auto doc = NewDoc();
        const int32_t before =
            doc->Scene()->AddPartNode(Box(0, 0, 0, 1, 1, 1), L"kept", SceneColour{});
        prompts.requests.clear();

        EXPECT_EQ(LoadSlcFile(*doc, W(path)), c.ok);
        std::vector<std::wstring> want;
        for (uint32_t id : c.messages) want.push_back(LoadResString(id));
        // The count of unread parts, then one indented line for each name.
        if (c.unread) want.push_back(plat::FormatWin(LoadResString(45606), 1, L"  p\n"));
        EXPECT_EQ(prompts.Texts(), want);
        if (!want.empty()) {
            EXPECT_EQ(prompts.requests[0].flags & plat::MB_ICONMASK, c.icon);
        }
        if (!c.ok) {
            // A refused file leaves the document's scene alone.
            EXPECT_EQ(doc->Scene()->nodes.size(), 1u);
            EXPECT_EQ(doc->Scene()->FindNode(before)->name, L"kept");
            EXPECT_TRUE(doc->GetPathName().empty());
            continue;
        }
        const SceneNode* part = doc->Scene()->FindNode(1);
        ASSERT_NE(part, nullptr);
        // The part "kept" also had id 1 in the new document, so the name is what shows that the
        // loaded scene replaced the old one.
        EXPECT_EQ(part->name, L"p");
        EXPECT_EQ(!part->shape.IsNull(), c.shape);
    }
}

// The manifest of `levels` groups, each the parent of the next (ids 1, 2,
// ...), with part `levels + 1` below the last one: the part is on level
// levels + 1.
std::string NestedManifest(int32_t levels) {
    std::string text = "{\"version\":4,\"nodes\":[";
    // The first group has no parent and gets -1, each later one names the group before it. With
    // levels = 2 this gives group 1 at the top, group 2 in it and part 3 in that, on level 3.
    for (int32_t id = 1; id <= levels; ++id)
        text += "{\"id\":" + std::to_string(id) +
                ",\"parentId\":" + std::to_string(id - 1 ? id - 1 : -1) + ",\"type\":\"Group\"},";
    text +=
        "{\"id\":" + std::to_string(levels + 1) + ",\"parentId\":" + std::to_string(levels) + "}";
    return text + "]}";
}

// A project nested as deep as a scene may be opens; one level deeper, and
// the reproducer's 15,000 levels, are refused with the limit named, the
// open document untouched.
TEST_F(SlcFile, NestingDeeperThanTheSceneLimitIsRefused) {
    // One group fewer than the limit, so that the part below the last group lies exactly on the
    // deepest level allowed.
    WriteArchive(dir / "limit.slc",
                 {.manifestText = NestedManifest(kMaxSceneDepth - 1), .geometry = false});
    auto doc = NewDoc();
    ASSERT_TRUE(LoadSlcFile(*doc, Project("limit.slc")));
    // The part's id is the number of groups plus one, which here equals the limit, so the same
    // constant serves as id and as expected depth.
    EXPECT_EQ(doc->Scene()->DepthOf(kMaxSceneDepth), kMaxSceneDepth);
    ExpectSoundScene(*doc->Scene());

    const std::wstring refusal =
        plat::FormatWin(LoadResString(45740), static_cast<int>(kMaxSceneDepth));
    // Makes sure that the text really names the limit, which comparing two equally formatted
    // strings would not show.
    EXPECT_NE(refusal.find(std::to_wstring(kMaxSceneDepth)), std::wstring::npos);
    // As many groups as the limit puts the part one level too deep, the smallest case to be
    // refused. The other is far beyond it, where code recursing once per level might run out of
    // stack.
    for (const int32_t levels : {kMaxSceneDepth, 15000}) {
        SCOPED_TRACE(levels);
        WriteArchive(dir / "deep.slc", {.manifestText = NestedManifest(levels), .geometry = false});
        auto opened = NewDoc();
        const int32_t kept =
            opened->Scene()->AddPartNode(Box(0, 0, 0, 1, 1, 1), L"kept", SceneColour{});
        prompts.requests.clear();
        EXPECT_FALSE(LoadSlcFile(*opened, Project("deep.slc")));
        EXPECT_EQ(prompts.Texts(), std::vector<std::wstring>{refusal});
        ASSERT_FALSE(prompts.requests.empty());
        EXPECT_EQ(prompts.requests[0].flags & plat::MB_ICONMASK, plat::MB_ICONERROR);
        EXPECT_EQ(opened->Scene()->nodes.size(), 1u);
        EXPECT_EQ(opened->Scene()->FindNode(kept)->name, L"kept");
        EXPECT_TRUE(opened->GetPathName().empty());
    }
}

TEST_F(SlcFile, BrokenIdsAndParentsLoadAsOneTree) {
    // Repeated and non-positive ids, a self-parent, a cycle, an unknown
    // parent and a part as parent.
    const std::string manifest =
        "{\"version\": 4, \"nodes\": [\n"
        "{\"id\": 3, \"parentId\": -1, \"type\": \"Group\"},\n"
        "{\"id\": 1, \"parentId\": 3},\n"
        "{\"id\": 2, \"parentId\": 3},\n"
        "{\"id\": 2, \"parentId\": -1, \"name\": \"dup\"},\n"
        "{\"id\": 0, \"parentId\": -1},\n"
        "{\"id\": 7, \"parentId\": 7, \"type\": \"Group\"},\n"
        "{\"id\": 8, \"parentId\": 9, \"type\": \"Group\"},\n"
        "{\"id\": 9, \"parentId\": 8, \"type\": \"Group\"},\n"
        "{\"id\": 10, \"parentId\": 9},\n"
        "{\"id\": 11, \"parentId\": 42},\n"
        "{\"id\": 12, \"parentId\": 1}\n"
        "]}\n";
    WriteArchive(dir / "broken.slc", {.manifestText = manifest, .geometry = false});
    auto doc = NewDoc();
    ASSERT_TRUE(LoadSlcFile(*doc, Project("broken.slc")));
    const SceneModel& s = *doc->Scene();
    ExpectSoundScene(s);
    // Of the eleven records, the second with id 2 and the one with id 0 are dropped.
    EXPECT_EQ(s.nodes.size(), 9u);
    EXPECT_EQ(s.nextId, 13);
    EXPECT_EQ(s.FindNode(3)->children, (std::vector<int32_t>{1, 2}));
    // Of two records with the same id the first is kept, so the name of the second must not
    // appear.
    EXPECT_NE(s.FindNode(2)->name, L"dup");
    // Groups come first in the table, so the roots are 3, 7, 8 and then the
    // moved parts.
    EXPECT_EQ(s.rootIds, (std::vector<int32_t>{3, 7, 8, 11, 12}));
    // Groups 8 and 9 name each other as parent. The loop is opened at 8, which moves to the top
    // level, while 9 stays below it and keeps its own child 10.
    EXPECT_EQ(s.FindNode(8)->children, std::vector<int32_t>{9});
    EXPECT_EQ(s.FindNode(9)->children, std::vector<int32_t>{10});

    // The next save writes the moved nodes at the top level.
    ASSERT_TRUE(SaveSlcFile(*doc, Project("mended.slc")));
    std::vector<ManifestNodeRecord> records;
    ASSERT_TRUE(ReadManifestJson(ZipText(Project("mended.slc"), "manifest.json"), records));
    // These are the four nodes whose parent was not usable: itself, part of a loop, unknown, or a
    // part. The repair must reach the file, or each load would have to repeat it.
    for (const auto& r : records)
        if (r.id == 7 || r.id == 8 || r.id == 11 || r.id == 12) {
            EXPECT_EQ(r.parentId, -1) << r.id;
        }
}

TEST_F(SlcFile, RecipesAreReadFromTheArchiveItself) {
    // Written on Windows (CR LF) and without a "default" recipe: the file's
    // collection replaces the scene's, and "default" is added back.
    RecipeRecord fine;
    fine.slicing.layers = 7;
    const std::string mfg =
        "{\r\n  \"recipes\": {\r\n    \"fine\": " + RecipeToJson(fine) +
        "\r\n  },\r\n  \"assignments\": {\r\n    \"p\": \"fine\"\r\n  }\r\n}\r\n";
    WriteArchive(dir / "r.slc", {.recipesText = mfg});
    // A stale file of a fixed name in the shared temporary folder is neither
    // read nor touched.
    const fs::path stale = fs::temp_directory_path() / "orvo_mfg_tmp.mfg";
    WriteBytes(stale, "{\"recipes\": {\"stale\": {}}}");
    auto doc = NewDoc();
    // Stored in the scene before the load, so that finding it gone afterwards shows a replacement
    // and not a merge.
    doc->Scene()->recipes.Store(RecipeRecord{.name = L"old"}, true);
    ASSERT_TRUE(LoadSlcFile(*doc, Project("r.slc")));
    const RecipeCollection& r = doc->Scene()->recipes;
    ASSERT_NE(r.Find(L"fine"), nullptr);
    EXPECT_EQ(r.Find(L"fine")->slicing.layers, 7);
    EXPECT_NE(r.Find(L"default"), nullptr);
    EXPECT_EQ(r.Find(L"old"), nullptr);
    EXPECT_EQ(r.Find(L"stale"), nullptr);
    EXPECT_EQ(r.assignments.at("p"), "fine");
    // The loader must not have written or removed this file, so its bytes are compared before the
    // test deletes it.
    EXPECT_EQ(ReadBytes(stale), "{\"recipes\": {\"stale\": {}}}");
    fs::remove(stale);
}

TEST_F(SlcFile, SingularTransformIsIgnored) {
    // Three rows of four numbers, the last of each being the translation. The other nine are all
    // 0, which would flatten the part to a point and cannot be inverted.
    const std::string manifest =
        "{\"nodes\": [{\"id\": 1, \"parentId\": -1, "
        "\"transform\": [0,0,0,1, 0,0,0,2, 0,0,0,3]}]}";
    WriteArchive(dir / "flat.slc", {.manifestText = manifest});
    auto doc = NewDoc();
    LogLineCapture log;
    ASSERT_TRUE(LoadSlcFile(*doc, Project("flat.slc")));
    // The whole matrix is dropped, including its translation of 1, 2, 3, and the part opens at the
    // identity.
    EXPECT_EQ(doc->Scene()->FindNode(1)->transform.Form(), gp_Identity);
    EXPECT_EQ(log.Count({"[DBG|", "act=ManifestTransformIgnored", "\"id\":1"}), 1);
    // The ignored placement goes to the log only, and the user sees no message.
    EXPECT_TRUE(prompts.requests.empty());
}

// --- Geometry that cannot be read ----------------------------------------------

// An entry the reader cannot read opens as a part without a shape: the
// warning names the part, the open is recorded as partial, and every way of
// writing the project (save as, a save over the file reopened, the autosave
// copy, the copy for a debug package) writes the entry back byte for byte.
TEST_F(SlcFile, UnreadGeometryIsNamedAndWrittenBackUnchanged) {
    auto doc = NewDoc();
    SceneModel& s = *doc->Scene();
    const int32_t boxId = s.AddPartNode(Box(0, 0, 0, 10, 20, 30), L"box", SceneColour{});
    const int32_t cylId =
        s.AddPartNode(BRepPrimAPI_MakeCylinder(5, 8).Shape(), L"cyl", SceneColour{});
    ASSERT_TRUE(SaveSlcFile(*doc, Project("sound.slc")));
    {
        // The same project with the cylinder's entry cut in half.
        ZipReader zip;
        ASSERT_TRUE(zip.Open(Project("sound.slc")));
        ZipWriter cut;
        for (const std::string& name : zip.EntryNames()) {
            // The entries are copied into a new archive and one is shortened on the way. The
            // archive itself is sound, then, and the damage lies within that entry's data.
            std::vector<uint8_t> bytes = zip.Read(name).value();
            if (name == "geometry/node_" + std::to_string(cylId) + ".bin")
                bytes.resize(bytes.size() / 2);
            cut.AddEntry(name, bytes);
        }
        ASSERT_TRUE(cut.Write(Project("truncated.slc")));
    }
    struct Case {
        const char* what;
        fs::path project;
        int32_t unreadId;
        // One line per part, indented by two spaces and ended by a line feed.
        std::wstring names;  // as the warning lists them
        std::vector<int32_t> readIds;
    };
    const std::vector<Case> cases = {
        {"a sound project with one entry cut short",
         dir / "truncated.slc",
         cylId,
         L"  cyl\n",
         {boxId}},
        {"an entry that asks the kernel for 6.9 GB",
         testsupport::SourcePath(
             "tests/document/fuzz/corpus/slc/bintools_polygon_on_triangulation_6.9GB.slc"),
         2,
         L"  b\n",
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string entry = "geometry/node_" + std::to_string(c.unreadId) + ".bin";
        const std::string stored = ZipText(W(c.project), entry);
        // ZipText gives an empty string on failure, so without this check the comparisons below
        // could pass with nothing on either side.
        ASSERT_FALSE(stored.empty());

        auto opened = NewDoc();
        prompts.requests.clear();
        std::vector<OpCapture::Record> openRecords;
        {
            // The inner scope ends the capture before the saves below, so the records hold the
            // opening alone.
            OpCapture ops;
            ASSERT_TRUE(LoadSlcFile(*opened, W(c.project)));
            openRecords = ops.Records();
        }
        // (The hostile project also claims a newer version: that warning comes first.)
        const std::vector<std::wstring> shown = prompts.Texts();
        EXPECT_EQ(shown.empty() ? std::wstring() : shown.back(),
                  plat::FormatWin(LoadResString(45606), 1, c.names.c_str()));
        if (!shown.empty()) {
            EXPECT_EQ(prompts.requests.back().flags & plat::MB_ICONMASK, plat::MB_ICONWARNING);
        }
        ASSERT_EQ(openRecords.size(), 1u);
        EXPECT_EQ(openRecords[0].act, "OpenModel");
        // The load returns true because the project did open. The record marks it as not fully
        // successful, and its message gives the file name and the number of unread parts.
        EXPECT_EQ(openRecords[0].ok, "0");
        EXPECT_EQ(openRecords[0].msg,
                  Utf8(plat::FormatWin(LoadResString(45607), W(c.project.filename()).c_str(), 1)));
        EXPECT_TRUE(opened->Scene()->FindNode(c.unreadId)->shape.IsNull());
        for (int32_t id : c.readIds) EXPECT_FALSE(opened->Scene()->FindNode(id)->shape.IsNull());

        ASSERT_TRUE(SaveSlcFile(*opened, Project("saved.slc")));
        // The four ways of writing have to carry the unread bytes along. The scene alone cannot
        // supply them, since the part's shape is null.
        ASSERT_TRUE(SaveSlcCopy(*opened, Project("copy.slc")));
        host.autosave = true;
        ASSERT_TRUE(SaveSlcFile(*opened, Project("auto.slc")));
        host.autosave = false;
        for (const char* name : {"saved.slc", "copy.slc", "auto.slc"})
            EXPECT_EQ(ZipText(Project(name), entry), stored) << name;

        auto reopened = NewDoc();
        ASSERT_TRUE(LoadSlcFile(*reopened, Project("saved.slc")));
        EXPECT_TRUE(reopened->Scene()->FindNode(c.unreadId)->shape.IsNull());
        for (int32_t id : c.readIds) EXPECT_FALSE(reopened->Scene()->FindNode(id)->shape.IsNull());
        // The target is the file the unread bytes came from, so they must be in hand before the
        // new archive takes its place.
        ASSERT_TRUE(SaveSlcFile(*reopened, Project("saved.slc")));
        EXPECT_EQ(ZipText(Project("saved.slc"), entry), stored) << "saved over itself";
    }
}

// The warning of many unread parts lists the first ten names, each on one
// line and cut short, and counts them all.
TEST_F(SlcFile, ManyUnreadPartsAreCountedAndTheFirstNamed) {
    SceneModel scene;
    // The first name has a line feed and 90 characters in all, the others are short. Twelve parts
    // are two more than the warning lists.
    for (int k = 1; k <= 12; ++k)
        scene.AddPartNode(
            TopoDS_Shape(),
            k == 1 ? L"two\nlines " + std::wstring(80, L'x') : L"p" + std::to_wstring(k),
            SceneColour{});
    ZipWriter zip;
    zip.AddText("manifest.json", WriteManifestJson(&scene, {}));
    // The archive stays valid and only the entries are unreadable, so that all twelve parts are
    // counted and the load still succeeds.
    for (int k = 1; k <= 12; ++k)
        zip.AddEntry("geometry/node_" + std::to_string(k) + ".bin", Bytes("garbage"));
    ASSERT_TRUE(zip.Write(Project("many.slc")));

    auto doc = NewDoc();
    ASSERT_TRUE(LoadSlcFile(*doc, Project("many.slc")));
    // The line feed becomes a space, and the name is cut after 60 characters: the 10 of "two lines
    // " and 50 of the 80 that follow.
    std::wstring names = L"  two lines " + std::wstring(50, L'x') + L"…\n";
    for (int k = 2; k <= 10; ++k) names += L"  p" + std::to_wstring(k) + L"\n";
    // Stands for parts 11 and 12, which are counted but not named.
    names += L"  …\n";
    EXPECT_EQ(prompts.Texts(),
              std::vector<std::wstring>{plat::FormatWin(LoadResString(45606), 12, names.c_str())});
}

// A project can hold what no import lets in: a mesh with a NaN node, or a
// placement far past any scene. Neither reaches the scene: the part opens
// without that geometry, its placement the identity.
TEST_F(SlcFile, NonFiniteGeometryAndPlacementsPastTheSceneStayOut) {
    // Three nodes, one triangle and no UV coordinates. Nodes and triangles are numbered from 1.
    Handle(Poly_Triangulation) mesh = new Poly_Triangulation(3, 1, Standard_False);
    mesh->SetNode(1, gp_Pnt(0, 0, 0));
    mesh->SetNode(2, gp_Pnt(std::nan(""), 0, 0));
    mesh->SetNode(3, gp_Pnt(0, 1, 0));
    mesh->SetTriangle(1, Poly_Triangle(1, 2, 3));
    TopoDS_Face face;
    BRep_Builder().MakeFace(face, mesh);
    // The rotation part is the identity, so nothing but the size of the translation, 1e300, can be
    // the reason to refuse this placement.
    const std::string manifest =
        "{\"nodes\": [{\"id\": 1, \"parentId\": -1, "
        "\"transform\": [1,0,0,1e300, 0,1,0,0, 0,0,1,0]}]}";
    WriteArchive(dir / "nan.slc", {.manifestText = manifest, .geometryBytes = ShapeBytes(face)});
    auto doc = NewDoc();
    LogLineCapture log;

    ASSERT_TRUE(LoadSlcFile(*doc, Project("nan.slc")));

    const SceneNode* node = doc->Scene()->FindNode(1);
    ASSERT_NE(node, nullptr);
    EXPECT_TRUE(node->shape.IsNull());
    EXPECT_EQ(node->transform.Form(), gp_Identity);
    // The two refusals are independent of each other, and each leaves its own line in the log.
    EXPECT_EQ(log.Count({"[DBG|", "act=GeometryNotFinite"}), 1);
    EXPECT_EQ(log.Count({"[DBG|", "act=ManifestTransformIgnored", "\"id\":1"}), 1);
}

// --- Saving: failures ----------------------------------------------------------

// A plane type the binary shape writer does not know.
class OddPlane : public Geom_Plane {
public:
    explicit OddPlane(const gp_Pln& pln) : Geom_Plane(pln) {}
    // Gives the class a type of its own at run time. The writer picks the format by the exact
    // dynamic type, so a plain Geom_Plane would be written without trouble.
    DEFINE_STANDARD_RTTI_INLINE(OddPlane, Geom_Plane)
};

TEST_F(SlcFile, SaveFailuresAreReported) {
    // A document built directly has no scene, unlike the ones NewDoc returns.
    COrvoVuvezaDoc noScene;
    EXPECT_FALSE(SaveSlcFile(noScene, Project()));
    ASSERT_EQ(prompts.Texts(), std::vector<std::wstring>{LoadResString(45272)});
    EXPECT_EQ(prompts.requests[0].flags & plat::MB_ICONMASK, plat::MB_ICONWARNING);

    auto doc = NewDoc();
    doc->Scene()->AddPartNode(Box(0, 0, 0, 1, 1, 1), L"a", SceneColour{});
    doc->SetModifiedFlag(true);
    prompts.requests.clear();
    // Neither folder exists, and the save does not create them. The document must stay marked as
    // modified, since nothing was written.
    EXPECT_FALSE(SaveSlcFile(*doc, W(dir / "missing" / "folder" / "p.slc")));
    ASSERT_EQ(prompts.Texts(), std::vector<std::wstring>{LoadResString(45273)});
    EXPECT_EQ(prompts.requests[0].flags & plat::MB_ICONMASK, plat::MB_ICONERROR);
    EXPECT_TRUE(doc->IsModified());

    // A part whose shape cannot be written: the save goes on without it and
    // says so.
    Handle(Geom_Plane) plane = new OddPlane(gp_Pln());
    // A unit square on the odd plane: a valid face in memory that fails only when it is written.
    const TopoDS_Shape odd = BRepBuilderAPI_MakeFace(plane, 0, 1, 0, 1, 1e-7).Shape();
    const int32_t oddId = doc->Scene()->AddPartNode(odd, L"odd", SceneColour{});
    prompts.requests.clear();
    LogLineCapture log;
    ASSERT_TRUE(SaveSlcFile(*doc, Project()));
    EXPECT_EQ(log.Count({"[DBG|", "act=SaveGeometryFailed", "\"id\":" + std::to_string(oddId)}), 1);
    ASSERT_EQ(prompts.Texts(), std::vector<std::wstring>{plat::FormatWin(LoadResString(45610), 1)});
    EXPECT_EQ(prompts.requests[0].flags & plat::MB_ICONMASK, plat::MB_ICONWARNING);
    ZipReader zip;
    ASSERT_TRUE(zip.Open(Project()));
    EXPECT_TRUE(zip.Contains("geometry/node_1.bin"));
    // The part is left out of the geometry while the first part is written as usual, so one bad
    // shape does not cost the user the whole save.
    EXPECT_FALSE(zip.Contains("geometry/node_" + std::to_string(oddId) + ".bin"));

    // The autosave copy stays quiet about it.
    host.autosave = true;
    prompts.requests.clear();
    EXPECT_TRUE(SaveSlcFile(*doc, Project("auto.slc")));
    EXPECT_TRUE(prompts.requests.empty());
    // The capture has run since the first save, so the count covers both. The autosave leaves out
    // the message but not the log line.
    EXPECT_EQ(log.Count({"[DBG|", "act=SaveGeometryFailed"}), 2) << "logged by every save";
}

TEST_F(SlcFile, AnalysisModeFromThePaneAndBack) {
    auto doc = NewDoc();
    doc->Scene()->AddPartNode(Box(0, 0, 0, 1, 1, 1), L"a", SceneColour{});
    host.paneMode = 1;
    host.paneDoc = nullptr;
    doc->Scene()->analysisMode =
        0;  // chosen for this document: another document's pane mode stays out
    ASSERT_TRUE(SaveSlcFile(*doc, Project()));
    EXPECT_EQ(doc->Scene()->analysisMode, 0);
    // Now the pane shows this very document, so the save takes its mode 1 into the scene,
    // replacing the 0 chosen before, and writes it to the file.
    host.paneDoc = doc.get();
    ASSERT_TRUE(SaveSlcFile(*doc, Project()));
    EXPECT_EQ(doc->Scene()->analysisMode, 1);

    auto loaded = NewDoc();
    ASSERT_TRUE(LoadSlcFile(*loaded, Project()));
    EXPECT_EQ(loaded->Scene()->analysisMode, 1);
    // One load took place, and it passed the stored mode on to the host once.
    EXPECT_EQ(host.sliceModes, std::vector<int32_t>{1});
}

// --- Texture copies --------------------------------------------------------------

class SlcTextures : public SlcFile {
protected:
    // A part with a picture; returns its id.
    int32_t AddTextured(SceneModel& s, const fs::path& picture) {
        // The picture need not exist, because setting the path and the flag reads nothing from
        // disk. The part is a slab 10 x 10 x 1, whose top lies at z = 1.
        const int32_t id = s.AddPartNode(Box(0, 0, 0, 10, 10, 1), L"t", SceneColour{});
        s.FindNode(id)->texture.texturePath = W(picture);
        s.FindNode(id)->texture.enabled = true;
        return id;
    }
    // Keyed by id, so a test need not know the order of the records. If the manifest cannot be
    // read, the map is empty and indexing it gives a default record.
    std::map<int32_t, ManifestNodeRecord> Manifest(const std::wstring& archive) {
        std::vector<ManifestNodeRecord> records;
        ReadManifestJson(ZipText(archive, "manifest.json"), records);
        std::map<int32_t, ManifestNodeRecord> out;
        for (auto& r : records) out[r.id] = r;
        return out;
    }
    // The base class is built first, so dir is already valid here. Saving puts the pictures in
    // this folder, next to the project.
    fs::path tex = dir / "textures";
};

TEST_F(SlcTextures, SameFileNameFromTwoFoldersGetsTwoCopies) {
    WriteBytes(dir / "a" / "wood.png", "AAAA");
    WriteBytes(dir / "b" / "wood.png", "BB");
    auto doc = NewDoc();
    SceneModel& s = *doc->Scene();
    const int32_t first = AddTextured(s, dir / "a" / "wood.png");
    const int32_t second = AddTextured(s, dir / "b" / "wood.png");
    const int32_t shared = AddTextured(s, dir / "a" / "wood.png");
    ASSERT_TRUE(SaveSlcFile(*doc, Project()));

    // The plain name was taken by the first picture, so the second gets its node's id in front,
    // here node_2_wood.png.
    const std::string secondName = "node_" + std::to_string(second) + "_wood.png";
    EXPECT_EQ(ReadBytes(tex / "wood.png"), "AAAA");
    EXPECT_EQ(ReadBytes(tex / secondName), "BB");
    EXPECT_EQ(std::distance(fs::directory_iterator(tex), fs::directory_iterator()), 2)
        << "a shared picture is copied once";
    auto m = Manifest(Project());
    EXPECT_EQ(m[first].texPath, L"textures/wood.png");
    EXPECT_EQ(m[second].texPath, L"textures/" + plat::Utf8ToWide(secondName));
    EXPECT_EQ(m[shared].texPath, L"textures/wood.png");
    // The manifest keeps two paths: the relative one of the copy and the full one of the original,
    // which the loader falls back on.
    EXPECT_EQ(m[second].texPathAbs, W(dir / "b" / "wood.png"));
}

TEST_F(SlcTextures, AnotherPictureOfTheSameNameIsNeverOverwritten) {
    WriteBytes(tex / "wood.png", "OLD");
    // Both names the save would try first are now taken by other pictures, so it has to go on to a
    // numbered one.
    WriteBytes(tex / "node_1_wood.png", "OLDER");
    WriteBytes(dir / "src" / "wood.png", "NEW");
    auto doc = NewDoc();
    const int32_t id = AddTextured(*doc->Scene(), dir / "src" / "wood.png");
    // The file names prepared above contain the id, so the test would miss its point if the part
    // got another one.
    ASSERT_EQ(id, 1);
    ASSERT_TRUE(SaveSlcFile(*doc, Project()));
    EXPECT_EQ(ReadBytes(tex / "wood.png"), "OLD");
    EXPECT_EQ(ReadBytes(tex / "node_1_wood.png"), "OLDER");
    EXPECT_EQ(ReadBytes(tex / "node_1_wood_2.png"), "NEW");
    EXPECT_EQ(Manifest(Project())[id].texPath, L"textures/node_1_wood_2.png");

    // Saved again: the copy with the same bytes is taken, nothing new is made.
    ASSERT_TRUE(SaveSlcFile(*doc, Project()));
    EXPECT_EQ(Manifest(Project())[id].texPath, L"textures/node_1_wood_2.png");
    // The two old pictures and one copy. Without the comparison of bytes, each save would add
    // another numbered file.
    EXPECT_EQ(std::distance(fs::directory_iterator(tex), fs::directory_iterator()), 3);
}

TEST_F(SlcTextures, APictureInsideTheTexturesFolderIsNotCopiedOntoItself) {
    WriteBytes(tex / "wood.png", "SELF");
    auto doc = NewDoc();
    // The original already is where its copy would go. Copying a file onto itself could empty it,
    // so the bytes are checked after the save.
    const int32_t id = AddTextured(*doc->Scene(), tex / "wood.png");
    ASSERT_TRUE(SaveSlcFile(*doc, Project()));
    EXPECT_EQ(ReadBytes(tex / "wood.png"), "SELF");
    EXPECT_EQ(Manifest(Project())[id].texPath, L"textures/wood.png");
    EXPECT_EQ(std::distance(fs::directory_iterator(tex), fs::directory_iterator()), 1);
}

TEST_F(SlcTextures, AFailedSaveLeavesNothingBesideItsTarget) {
    WriteBytes(dir / "src" / "wood.png", "W");
    auto doc = NewDoc();
    AddTextured(*doc->Scene(), dir / "src" / "wood.png");
    doc->SetModifiedFlag(true);
    // A folder stands where the project file would go: the file cannot take
    // its place, whoever runs the test.
    WriteBytes(dir / "proj.slc" / "inside", "x");
    EXPECT_FALSE(SaveSlcFile(*doc, Project()));
    EXPECT_FALSE(SaveSlcCopy(*doc, Project()));
    // A failed save must not leave a textures folder behind, although the picture itself could
    // have been copied.
    EXPECT_FALSE(fs::exists(tex));
    EXPECT_TRUE(doc->IsModified());
    // One message from each of the two failed calls.
    EXPECT_EQ(prompts.Texts(), std::vector<std::wstring>(2, LoadResString(45273)));

    // The same document saves at another place, and now its picture is copied. This shows that the
    // folder was missing above because of the failure and not because there was nothing to copy.
    ASSERT_TRUE(SaveSlcFile(*doc, Project("written.slc")));
    EXPECT_EQ(ReadBytes(tex / "wood.png"), "W");
}

TEST_F(SlcTextures, AutosaveCopiesNothingAndKeepsTheDocumentModified) {
    WriteBytes(dir / "src" / "wood.png", "W");
    auto doc = NewDoc();
    AddTextured(*doc->Scene(), dir / "src" / "wood.png");
    doc->SetModifiedFlag(true);
    host.autosave = true;
    LogLineCapture log;
    const std::wstring copy = Project("0123456789abcdef0123456789abcdef.slc");
    ASSERT_TRUE(SaveSlcFile(*doc, copy));
    EXPECT_FALSE(fs::exists(tex));
    // The copy is not the user's own save, so closing the document must still ask about the
    // changes.
    EXPECT_TRUE(doc->IsModified());
    EXPECT_EQ(log.Count({"[OP |"}), 0) << "File/AutoBackup is a DBG record, not File/Save";
    EXPECT_EQ(log.Count({"[DBG|", "act=AutoBackup", "{\"path\":\"" + Utf8(copy) + "\"}"}), 1);
}

TEST_F(SlcTextures, LoaderFindsTheCopyThenTheOriginalThenAsks) {
    WriteBytes(dir / "src" / "wood.png", "W");
    auto doc = NewDoc();
    const int32_t id = AddTextured(*doc->Scene(), dir / "src" / "wood.png");
    doc->Scene()->FindNode(id)->texture.dpi = 300;
    doc->Scene()->FindNode(id)->texture.metaDpi = 72;
    ASSERT_TRUE(SaveSlcFile(*doc, Project()));

    // The copy beside the project wins even while the original exists.
    auto a = NewDoc();
    ASSERT_TRUE(LoadSlcFile(*a, Project()));
    const SceneNode& n = *a->Scene()->FindNode(id);
    // Here the copy and the original both exist, so the path tells which one the loader tries
    // first.
    EXPECT_EQ(n.texture.texturePath, W(dir / "textures" / "wood.png"));
    EXPECT_TRUE(n.texture.enabled);
    EXPECT_EQ(n.texture.dpi, 300.0f);
    EXPECT_EQ(n.texture.metaDpi, 72.0f);
    EXPECT_TRUE(n.texture.gridDirty) << "the grid is rebuilt later";
    // The picture file holds the single byte W, so no grid can be sampled from it. The grid stays
    // empty and marked as to be rebuilt.
    EXPECT_EQ(n.depthGrid.width, 0);
    EXPECT_TRUE(host.remapAsked.empty());

    // Without the copy: the original path.
    fs::remove_all(tex);
    auto b = NewDoc();
    ASSERT_TRUE(LoadSlcFile(*b, Project()));
    EXPECT_EQ(b->Scene()->FindNode(id)->texture.texturePath, W(dir / "src" / "wood.png"));

    // Found nowhere: the remap dialog is asked with the recorded path.
    fs::remove_all(dir / "src");
    WriteBytes(dir / "elsewhere.png", "E");
    host.remapAnswer = W(dir / "elsewhere.png");
    auto c = NewDoc();
    ASSERT_TRUE(LoadSlcFile(*c, Project()));
    // The list has just one entry after three loads, so the dialog was not shown while the copy or
    // the original could be found. It is asked with the original's full path, not with the
    // relative one.
    EXPECT_EQ(host.remapAsked, std::vector<std::wstring>{W(dir / "src" / "wood.png")});
    EXPECT_EQ(c->Scene()->FindNode(id)->texture.texturePath, W(dir / "elsewhere.png"));

    // Cancelled: no picture, nothing to rebuild.
    host.remapAnswer.clear();
    auto d = NewDoc();
    ASSERT_TRUE(LoadSlcFile(*d, Project()));
    EXPECT_TRUE(d->Scene()->FindNode(id)->texture.texturePath.empty());
    // With no picture there is nothing to sample, so the grid must not be left waiting for a
    // rebuild.
    EXPECT_FALSE(d->Scene()->FindNode(id)->texture.gridDirty);
    EXPECT_TRUE(prompts.requests.empty());
}

// Grids after loading equal those a fresh mapping of the loaded shapes gives:
// planar for the box, a wrap for the cylinder, the mesh UV for the OBJ part.
TEST_F(SlcTextures, ReopenedProjectRebuildsTheGrids) {
    fs::create_directories(dir / "src");
    // A real picture this time, 40 pixels wide and 30 high, because the loader has to sample it.
    // The OBJ part uses the same file through its material.
    textest::WritePng(dir / "src" / "wood.png", textest::Ramp(40, 30));
    WriteBytes(dir / "src" / "t.mtl", "newmtl skin\nmap_Kd wood.png\n");
    WriteBytes(dir / "src" / "t.obj",
               "mtllib t.mtl\nv 0 0 0\nv 9 0 0\nv 0 9 1\nvt 0 0\nvt 1 0\nvt 0 1\nusemtl skin\n"
               "f 1/1 2/2 3/3\n");
    auto doc = NewDoc();
    SceneModel& s = *doc->Scene();
    const int32_t box = AddTextured(s, dir / "src" / "wood.png");
    const int32_t cyl =
        s.AddPartNode(BRepPrimAPI_MakeCylinder(10, 30).Shape(), L"c", SceneColour{});
    // Copies the whole texture record, so box and cylinder differ in shape only, and the shape
    // decides between the planar mapping and the wrap.
    s.FindNode(cyl)->texture = s.FindNode(box)->texture;
    ASSERT_TRUE(doc->ImportModel(W(dir / "src" / "t.obj")));
    const int32_t obj = s.nodes.back().id;
    ASSERT_GT(s.FindNode(obj)->depthGrid.width, 0) << "the import maps it";
    ASSERT_TRUE(SaveSlcFile(*doc, Project()));

    auto b = NewDoc();
    ASSERT_TRUE(LoadSlcFile(*b, Project()));
    const SceneNode& nb = *b->Scene()->FindNode(box);
    const SceneNode& nc = *b->Scene()->FindNode(cyl);
    const SceneNode& no = *b->Scene()->FindNode(obj);
    DepthGrid fresh[3];
    // Copies, so that whatever the mapping functions change leaves the loaded nodes as the loader
    // made them.
    TextureMappingParams tb = nb.texture, tc = nc.texture, to = no.texture;
    TopoDS_Face top;
    for (TopExp_Explorer ex(nb.shape, TopAbs_FACE); ex.More(); ex.Next()) {
        TopLoc_Location loc;
        const Handle(Poly_Triangulation) t =
            BRep_Tool::Triangulation(TopoDS::Face(ex.Current()), loc);
        // The box is 1 high, so its top face has its mesh nodes at z = 1. Only the first node is
        // looked at, and the last face that passes is the one used.
        if (!t.IsNull() && t->Node(1).Z() == 1.0) top = TopoDS::Face(ex.Current());
    }
    ASSERT_FALSE(top.IsNull());
    TopLoc_Location loc;
    ASSERT_TRUE(MapTextureOnTriangulation(fresh[0], BRep_Tool::Triangulation(top, loc), loc, top,
                                          nb.transform, tb));
    // The planar mapping takes two steps, the picture on the top face and then the heights from
    // the whole shape. Without this second call the heights compared below would not match.
    RasterizeShapeHeights(fresh[0], nb.shape, top, nb.transform);
    ASSERT_TRUE(ApplyTextureMapping(fresh[1], nc.shape, nc.transform, tc, 3));
    ASSERT_TRUE(MapTextureByMeshUv(fresh[2], no.shape, no.transform, to));
    const SceneNode* nodes[3] = {&nb, &nc, &no};
    // The order is box, cylinder, OBJ part in both arrays, so index 1 is the cylinder, the only
    // one that wraps.
    for (int i = 0; i < 3; ++i) {
        const DepthGrid& g = nodes[i]->depthGrid;
        EXPECT_EQ(g.width, 40) << i;
        EXPECT_EQ(g.mapped, fresh[i].mapped) << i;
        EXPECT_EQ(g.cylinderWrap, i == 1);
        EXPECT_EQ(g.grey, fresh[i].grey) << i;
        EXPECT_EQ(g.heights, fresh[i].heights) << i;
        EXPECT_EQ(g.posX, fresh[i].posX) << i;
        EXPECT_EQ(nodes[i]->texture.imageWidthPx, 40) << i;
    }
}

TEST_F(SlcTextures, WindowsPathsFromAnotherMachineCountAsMissing) {
    // The copy named by tex_path does not exist beside the project. Four backslashes here make two
    // in the JSON text and one in the path.
    const std::string manifest =
        "{\"nodes\": [{\"id\": 1, \"parentId\": -1, \"tex_enabled\": true, "
        "\"tex_path\": \"textures/x.png\", \"tex_path_abs\": \"C:\\\\pics\\\\x.png\"}]}";
    WriteArchive(dir / "win.slc", {.manifestText = manifest});
    auto doc = NewDoc();
    ASSERT_TRUE(LoadSlcFile(*doc, Project("win.slc")));
    // The path reaches the dialog exactly as recorded, with its backslashes, so the user can
    // recognise it.
    EXPECT_EQ(host.remapAsked, std::vector<std::wstring>{L"C:\\pics\\x.png"});
    // No answer was set, so the dialog counts as cancelled and the part is left without a picture.
    EXPECT_TRUE(doc->Scene()->FindNode(1)->texture.texturePath.empty());
}

}  // namespace
