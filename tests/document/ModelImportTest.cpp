// Model import end to end (STEP, IGES, STL, OBJ with MTL) on the sample
// models of the OCCT data package and on small files the tests write: the
// nodes and their names, the OP record, the failures that must add nothing,
// cancel, the STL size question and the sewing offer.
#include "document/ModelImport.h"

#include <gtest/gtest.h>

#include <BRepBuilderAPI_MakeFace.hxx>
#include <BRepBuilderAPI_MakePolygon.hxx>
#include <BRep_Builder.hxx>
#include <IGESControl_Controller.hxx>
#include <IGESControl_Writer.hxx>
#include <Standard_DomainError.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Compound.hxx>
#include <gp_Pln.hxx>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include "document/GeometryReader.h"
#include "document/LoadProgress.h"
#include "document/ModelImportDetail.h"
#include "document/OrvoVuvezaDoc.h"
#include "document/PrimitiveShapes.h"
#include "log/ResString.h"
#include "platform/Prompt.h"
#include "platform/WinFormat.h"
#include "replay/state/ReplayState.h"
#include "support/TestSupport.h"
#include "tests/document/DocTestSupport.h"
#include "tests/document/TexturePictureFixtures.h"

using namespace doctest;
namespace fs = std::filesystem;

namespace {

using testsupport::WriteBytes;

// Colours are compared with this slack because a value such as 0.64 has no exact binary form; held
// as a float it can differ from the double literal by about 3e-8.
constexpr double kColourTol = 1e-6;

// A 1 x 1 24-bit BMP whose header says `pixelsPerMetre` in both directions.
void WriteBmp(const fs::path& path, uint32_t pixelsPerMetre) {
    // 58 bytes are the 14-byte file header, the 40-byte info header and one pixel row: 3 bytes of
    // colour padded to the multiple of 4 that BMP rows need. Bytes not set below stay zero, so the
    // picture is uncompressed and its pixel black.
    unsigned char bmp[58] = {'B', 'M'};
    auto put32 = [&](int at, uint32_t v) {
        // BMP numbers are little-endian. Writing them byte by byte gives the same file on a host
        // of either byte order.
        for (int i = 0; i < 4; ++i) bmp[at + i] = (v >> (8 * i)) & 0xFF;
    };
    put32(2, sizeof bmp);  // file size
    put32(10, 54);         // pixel data offset
    put32(14, 40);         // info header size
    put32(18, 1);          // width
    put32(22, 1);          // height
    bmp[26] = 1;           // planes
    bmp[28] = 24;          // bits per pixel
    put32(34, 4);          // image size
    // The header counts pixels per metre, so dpi is this value times 0.0254. The tests pass 11811,
    // which gives 299.9994, and so they compare with 300 within 0.01.
    put32(38, pixelsPerMetre);
    put32(42, pixelsPerMetre);
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // on disk when the helper returns.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<char*>(bmp), sizeof bmp);
}

// An STL whose size alone makes it look like `triangles` binary facets; the
// file is sparse, so it costs no disk.
void WriteSparseBinaryStl(const fs::path& path, uint32_t triangles) {
    // A binary STL starts with 80 free bytes and a 32-bit little-endian facet count at offset 80.
    // The free bytes stay zero here, so the text "solid" of an ASCII file does not appear.
    unsigned char header[84] = {};
    for (int i = 0; i < 4; ++i) header[80 + i] = (triangles >> (8 * i)) & 0xFF;
    const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    // A failed ASSERT leaves this helper and not the test that called it; the test is marked as
    // failed but runs on.
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, header, sizeof header), ssize_t(sizeof header));
    // Each facet takes 50 bytes, so 2,000,001 facets make 84 + 100,000,050 = 100,000,134 bytes.
    // The casts to off_t come before the multiplication, because a 32-bit product would wrap from
    // 85,899,346 facets on.
    ASSERT_EQ(::ftruncate(fd, off_t(84) + off_t(50) * triangles), 0);
    ::close(fd);
}

// A square face in the XY plane from (x, y) with side `a` (mm).
TopoDS_Face Square(double x, double y, double a) {
    // The last argument closes the polygon, which adds the fourth edge from the last corner back
    // to the first. Without it the wire would stay open and bound no face.
    BRepBuilderAPI_MakePolygon poly(gp_Pnt(x, y, 0), gp_Pnt(x + a, y, 0), gp_Pnt(x + a, y + a, 0),
                                    gp_Pnt(x, y + a, 0), Standard_True);
    // Standard_True accepts the wire only if it is planar, so the result is a flat face and not a
    // surface fitted through the edges.
    return BRepBuilderAPI_MakeFace(poly.Wire(), Standard_True).Face();
}

// Puts the shapes into one compound in the given order, which the naming tests rely on because
// children are numbered by position. An empty list gives a compound without children, not a null
// shape.
TopoDS_Compound CompoundOf(const std::vector<TopoDS_Shape>& shapes) {
    TopoDS_Compound c;
    BRep_Builder b;
    // The compound must be made before the first Add, since a default TopoDS_Compound is null and
    // has nothing to hold children.
    b.MakeCompound(c);
    for (const TopoDS_Shape& s : shapes) b.Add(c, s);
    return c;
}

// Walks the whole shape tree, so faces inside nested compounds, solids and shells count too. A
// face reached by two routes counts twice, because the explorer visits occurrences and does not
// look for distinct faces.
int FaceCount(const TopoDS_Shape& shape) {
    int n = 0;
    for (TopExp_Explorer ex(shape, TopAbs_FACE); ex.More(); ex.Next()) ++n;
    return n;
}

// Builds an expected text from the same string resource as the program, so the tests hold on to
// the resource id and its arguments and not to the wording. Arguments are taken by value: string
// literals arrive as pointers, and a c_str() of a temporary stays valid until the caller's full
// expression ends.
std::wstring Fmt(uint32_t id, auto... args) {
    return plat::FormatWin(LoadResString(id), args...);
}

// Cancels the load dialog (through its Cancel button's path) on the pump
// for which `when` first returns true.
struct CancellingView : ILoadProgressView {
    // Keeps a reference to the progress object, which therefore has to outlive this view, but owns
    // its copy of the predicate.
    CancellingView(LoadProgress& p, std::function<bool(LoadProgress&)> w)
        : progress(p), when(std::move(w)) {}
    void Refresh() override {}
    void Pump() override {
        // The test for Cancelled comes first, so the predicate is not called again once a cancel
        // has gone through. If the confirmation is answered with No, the next pump evaluates it
        // anew and may ask again.
        if (!progress.Cancelled() && when(progress)) progress.OnCancel();
    }
    LoadProgress& progress;
    std::function<bool(LoadProgress&)> when;
};

// Fixture for the imports: a fresh document in a temporary home, a host that counts view updates,
// a recorder that answers prompts and a capture of the operation records. Prompts are answered
// with No until a test calls SetAnswer, so a test that cancels has to set Yes first.
class ModelImportTest : public ::testing::Test {
protected:
    // The view factory and the replay flag are process-wide. They are put back here because a
    // factory may hold references to locals of the finished test, and a replay flag left set would
    // silence the STL question in the tests that follow.
    void TearDown() override {
        SetLoadProgressViewFactory(nullptr);
        g_replaySessionRunning.store(false);
    }
    SceneModel& Scene() { return *doc->Scene(); }
    // Returns the parameters of the import records in the order they were written. The capture
    // lives as long as the test and is not emptied by a new document, so a test that imports
    // several times compares with the count taken before.
    std::vector<std::string> ImportRecords() const {
        std::vector<std::string> out;
        for (const auto& r : ops.Records())
            if (r.cat == "Model" && r.act == "Import") out.push_back(r.params);
        return out;
    }
    // Looks up the k-th top-level node. Each import that adds something appends one root, so after
    // a second import into the same document Root(1) is the new one; at() throws if there are
    // fewer.
    const SceneNode& Root(size_t k = 0) { return *Scene().FindNode(Scene().rootIds.at(k)); }
    // Follows the id list of the group, so the result has the order of the children and can be
    // compared by position.
    std::vector<const SceneNode*> Children(const SceneNode& group) {
        std::vector<const SceneNode*> out;
        for (int32_t id : group.children) out.push_back(Scene().FindNode(id));
        return out;
    }
    // Installs a view that cancels as soon as the predicate holds. Each view gets its own copy of
    // the predicate, so one that counts must keep its counter outside and capture it by reference.
    // The prompt answer must be Yes, or the confirmation turns the cancel down.
    void CancelWhen(std::function<bool(LoadProgress&)> when) {
        SetLoadProgressViewFactory(
            [when](LoadProgress& p) { return std::make_unique<CancellingView>(p, when); });
    }
    // The scene of a fresh document: no nodes at all.
    void ExpectNothingAdded() {
        // Valid for a document that has had no successful import yet, and in a test with no
        // earlier import record. The path of the last import is checked too, so a refused file
        // must not be remembered there.
        EXPECT_TRUE(Scene().nodes.empty());
        EXPECT_TRUE(Scene().rootIds.empty());
        EXPECT_TRUE(Scene().lastImportPath.empty());
        EXPECT_TRUE(ImportRecords().empty());
    }
    // A fresh document imports `file`: refused with that one message, nothing added.
    void ExpectImportRefused(const fs::path& file, uint32_t message) {
        // A new document for each file, so that the emptiness checked at the end is the work of
        // this import and not of an earlier one.
        doc = NewDoc();
        prompts.requests.clear();
        EXPECT_FALSE(doc->ImportModel(plat::FromPath(file)));
        // If the count differs, ASSERT returns from the helper before the access to the first
        // request, which might not exist. The caller's loop then goes on with its next case.
        ASSERT_EQ(prompts.requests.size(), 1u);
        EXPECT_EQ(prompts.requests[0].text, LoadResString(message));
        ExpectNothingAdded();
    }

    // The members are built in this order and destroyed in reverse. The document comes last, so
    // the home, the host and the prompt recorder are in place when it is made and still exist
    // while it is torn down.
    testsupport::IsolatedHome home;
    testsupport::TempDir dir;
    RecordingHost host;
    ScopedHost scoped{host};
    PromptRecorder prompts{plat::IDNO};
    OpCapture ops;
    std::unique_ptr<COrvoVuvezaDoc> doc = NewDoc();
};

// --- Formats and the record -----------------------------------------------------------

TEST(ModelImportFormat, ChosenByTheFileNameOnly) {
    const struct {
        const wchar_t* path;
        ModelFormat format;
    } cases[] = {
        {L"/m/a.obj", ModelFormat::Obj},
        {L"/m/A.STL", ModelFormat::Stl},
        {L"/m/a.iges", ModelFormat::Iges},
        {L"/m/a.IGS", ModelFormat::Iges},
        {L"/m/PART.STP", ModelFormat::Step},
        {L"/m/a.step", ModelFormat::Step},
        {L"/m/model", ModelFormat::Step},             // no extension
        {L"/m/scan.stl.d/model", ModelFormat::Step},  // a dot in a folder is no extension
        {L"C:\\in.obj\\part", ModelFormat::Step},     // nor in a Windows folder
        {L"/m/x.tar.obj", ModelFormat::Obj},          // the last dot counts
    };
    // The path is printed with a mismatch because a loop over a table would otherwise not tell
    // which row failed.
    for (const auto& c : cases) EXPECT_EQ(ModelFormatOfPath(c.path), c.format) << Utf8(c.path);
}

// The path keeps its case while the extension is lower-cased and loses its dot; a name without an
// extension gives an empty string and not a missing key.
TEST(ModelImportFormat, RecordParamsEscapeThePathAndNameTheExtension) {
    EXPECT_EQ(ModelImportRecordParams(L"/m/PART.STP"), R"({"path":"/m/PART.STP","ext":"stp"})");
    EXPECT_EQ(ModelImportRecordParams(L"/m.d/model"), R"({"path":"/m.d/model","ext":""})");
    EXPECT_EQ(ModelImportRecordParams(L"C:\\a \"b\"\\零件.obj"),
              R"({"path":"C:\\a \"b\"\\零件.obj","ext":"obj"})");
}

// ImportGuarded runs the function and returns true if it comes back normally. A kernel exception,
// exhausted memory or another standard exception becomes false with a text, so the import can
// report it and need not unwind further.
TEST(ModelImportGuard, KernelFailuresAndExhaustedMemoryBecomeAReason) {
    const struct {
        const char* what;
        std::function<void()> fn;
        const char* reason;  // part of the reason; null: success
    } cases[] = {
        {"clean", [] {}, nullptr},
        {"kernel", [] { throw Standard_DomainError("bad edge"); }, "bad edge"},
        {"memory", [] { throw std::bad_alloc(); }, "out of memory"},
        {"other", [] { throw std::runtime_error("odd"); }, "odd"},
    };
    for (const auto& c : cases) {
        std::string why;
        // The null reason doubles as the expected result: the clean case has to return true and
        // the three throwing cases false.
        EXPECT_EQ(ImportGuarded(c.fn, &why), c.reason == nullptr) << c.what;
        // The reason is searched as a part of the text, which leaves room for a prefix such as the
        // exception's type. The clean case makes no claim about the text.
        if (c.reason) {
            EXPECT_NE(why.find(c.reason), std::string::npos) << why;
        }
    }
}

// --- Sample models of every CAD and mesh format ------------------------------------------

TEST_F(ModelImportTest, SampleModelsOfEveryFormatBecomeOneNamedTopLevelNode) {
    // The two extension columns are compared with different things: sourceExt with the wide string
    // on each scene node, ext with the UTF-8 text in the operation record.
    const struct {
        const char* file;
        const wchar_t* sourceExt;
        const char* ext;
    } cases[] = {
        {"step/screw.step", L"step", "step"},
        {"iges/hammer.iges", L"iges", "iges"},
        {"stl/shape.stl", L"stl", "stl"},      // ASCII
        {"stl/TR12J_OCC.stl", L"stl", "stl"},  // binary
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const fs::path file = testsupport::OcctDataPath(c.file);
        if (!fs::exists(file)) ORVO_SKIP_UNLESS_REQUIRED("sample models not installed");
        doc = NewDoc();
        // The operation capture spans the whole loop, so each round expects one record more than
        // it found and not a total of one.
        const size_t recordsBefore = ImportRecords().size();
        // Read after the new document is made, so updates caused by its creation are not taken for
        // those of the import.
        const int viewUpdates = host.updateAllViews;

        ASSERT_TRUE(doc->ImportModel(plat::FromPath(file)));

        ASSERT_EQ(Scene().rootIds.size(), 1u);
        const std::wstring fileName = plat::AsciiLower(plat::FromPath(file.filename()));
        // rfind with start position 0 can match only at the front, which makes this a test for a
        // prefix. The rest of the name, such as a face count, is left open here.
        EXPECT_EQ(Root().name.rfind(fileName, 0), 0u) << Utf8(Root().name);
        for (const SceneNode& n : Scene().nodes) {
            EXPECT_EQ(n.sourceExt, c.sourceExt);
            if (n.IsPart()) {
                EXPECT_FALSE(n.shape.IsNull());
                // Parts from these formats carry no colour checked here other than the first
                // palette entry, and the blue channel alone is compared.
                EXPECT_NEAR(n.colour.b, PartColorPalette[0].b, kColourTol);
            }
        }
        EXPECT_EQ(Scene().lastImportPath, plat::FromPath(file));
        EXPECT_EQ(host.updateAllViews, viewUpdates + 1);
        EXPECT_FALSE(doc->IsModified()) << "the import itself marks nothing";
        EXPECT_FALSE(doc->CanUndo()) << "and pushes no snapshot";
        const auto records = ImportRecords();
        ASSERT_EQ(records.size(), recordsBefore + 1);
        // The expected record is joined without escaping, so it holds for sample paths that
        // contain no quote or backslash.
        EXPECT_EQ(records.back(), "{\"path\":\"" + file.string() + "\",\"ext\":\"" + c.ext + "\"}");
    }
    // The binary STL's mesh face has every facet of its header.
    const SceneNode& stl = Root();
    // Root() is now the node of the last table row, the binary STL, so that row has to stay last.
    // The whole mesh is one face, however many facets it has.
    EXPECT_EQ(FaceCount(stl.shape), 1);
    // The text is written out and not built with Fmt, so this line also checks the loaded string
    // itself: two spaces, then the count in brackets.
    EXPECT_EQ(stl.name, L"tr12j_occ.stl  [1 面]");
}

TEST_F(ModelImportTest, ExtensionComesFromTheFileNameNotTheFolder) {
    const fs::path sample = testsupport::OcctDataPath("step/screw.step");
    if (!fs::exists(sample)) ORVO_SKIP_UNLESS_REQUIRED("sample models not installed");
    // A folder that looks like an STL file must not pick the STL reader.
    const fs::path upper = dir / "scan.stl.d" / "PART.STP";
    fs::create_directories(upper.parent_path());
    fs::copy_file(sample, upper);

    ASSERT_TRUE(doc->ImportModel(plat::FromPath(upper)));
    // The node stores the name of the format, "step", even for a .STP file, while the record below
    // keeps the extension as found, "stp".
    EXPECT_EQ(Root().sourceExt, L"step");
    EXPECT_EQ(Root().name.rfind(L"part.stp", 0), 0u) << "named with the lower-cased file name";
    ASSERT_EQ(ImportRecords().size(), 1u);
    EXPECT_NE(ImportRecords()[0].find("\"ext\":\"stp\""), std::string::npos);

    const fs::path bare = dir / "scan.stl.d" / "model";
    fs::copy_file(sample, bare);
    // The second import goes into the same document and becomes its second root. The file has no
    // extension, and the dot in the folder name must not be read as one, so the STEP reader is
    // used.
    ASSERT_TRUE(doc->ImportModel(plat::FromPath(bare)));
    EXPECT_EQ(Root(1).sourceExt, L"step");
    EXPECT_NE(ImportRecords().back().find("\"ext\":\"\""), std::string::npos);
    EXPECT_TRUE(prompts.requests.empty());
}

// --- Failures add nothing -------------------------------------------------------------------

// A STEP file of the given instances.
std::string StepWithData(const std::string& data) {
    // Wraps the instances in a small but complete exchange file. ENDSEC follows the data directly,
    // so each instance has to bring its own closing semicolon.
    return "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION((''),'2;1');\n"
           "FILE_NAME('','',(''),(''),'','','');\nFILE_SCHEMA(('AUTOMOTIVE_DESIGN'));\n"
           "ENDSEC;\nDATA;\n" +
           data + "ENDSEC;\nEND-ISO-10303-21;\n";
}

// The message depends on the format and not on the kind of damage: 45267 for STEP, 45258 for IGES,
// 45255 for STL and 45245 for OBJ. The last OBJ case has a face, but one with two corners, which
// leaves no triangle.
TEST_F(ModelImportTest, DamagedFilesShowTheirCannotReadMessageOnceAndAddNothing) {
    const struct {
        const char* name;
        std::string content;
        uint32_t message;
    } cases[] = {
        {"bad.step", "ISO-10303-21;\nHEADER;\ngarbage(((\n", 45267},
        // The kernel's reader would recurse on this edge until the stack ends.
        {"edge cycle.step",
         StepWithData("#1=ORIENTED_EDGE('',*,*,#1,.T.);\n"
                      "#2=EDGE_LOOP('',(#1));\n"),
         45267},
        // The same with a control byte before ';': the pre-check lets it
        // through and the reader process ends on the recursion instead.
        {"edge cycle, control byte.step",
         testsupport::ReadBytes(testsupport::SourcePath(
             "tests/document/fuzz/corpus/model_step/oriented_edge_self_cycle_ctrl_byte_segv.step")),
         45267},
        {"bad.igs", std::string(200, 'x') + "\n", 45258},
        // Curves that contain each other by a route the pre-check does not know.
        {"curve cycle.igs",
         testsupport::ReadBytes(testsupport::SourcePath(
             "tests/document/fuzz/corpus/model_iges/composite_curve_on_surface_cycle_segv.igs")),
         45258},
        {"bad.stl", "solid broken\n facet normal 0 0 1\n  outer loop\n   vertex 1 2\n", 45255},
        {"empty.stl", "", 45255},
        {"bad.obj", "v 0 0 0\nv 1 0 0\n# no face\n", 45245},
        {"two-corners.obj", "v 0 0 0\nv 1 0 0\nf 1 2\n", 45245},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteBytes(dir / c.name, c.content);
        ExpectImportRefused(dir / c.name, c.message);
    }
}

// A model the reader could not finish within its limits is told as too
// demanding (with the limit), not as a damaged file.
TEST_F(ModelImportTest, AReadEndedByItsLimitSaysSo) {
    const fs::path fake = dir / "reader.sh";
    // Stands in for the reader process and ends itself with SIGXCPU, the signal a process gets
    // when it passes its CPU time limit. The test thus sees a read ended by its limit without
    // spending that time.
    WriteBytes(fake, "#!/bin/sh\nkill -XCPU $$\n");
    // The script has to be executable, or starting it would fail and the import would be refused
    // for another reason.
    fs::permissions(fake, fs::perms::owner_all);
    testsupport::ScopedEnv reader("ORVO_GEOMETRY_READER", fake.string());
    // The content is well formed, so the refusal can come only from the way the reader ended and
    // not from the pre-check of the file.
    const std::string content = StepWithData("#1=CARTESIAN_POINT('',(0.,0.,0.));\n");
    WriteBytes(dir / "plate.step", content);
    // Rounds seconds up to whole minutes: 60 gives (60 + 59) / 60 = 1 and 61 gives 2. The limit
    // depends on the file size, so it is asked for with the size of the very content written.
    const int minutes = int((GeometryReaderLimitsFor(content.size()).cpuSeconds + 59) / 60);

    EXPECT_FALSE(doc->ImportModel(plat::FromPath(dir / "plate.step")));

    ASSERT_EQ(prompts.requests.size(), 1u);
    EXPECT_EQ(prompts.requests[0].text, plat::FormatWin(LoadResString(46380), minutes));
    ExpectNothingAdded();
}

// A file that does not exist gets the same message as a damaged one, chosen by its extension
// alone, and leaves no trace in the scene or the records.
TEST_F(ModelImportTest, MissingFileIsAReadFailureToo) {
    EXPECT_FALSE(doc->ImportModel(plat::FromPath(dir / "gone.stp")));
    ASSERT_EQ(prompts.requests.size(), 1u);
    EXPECT_EQ(prompts.requests[0].text, LoadResString(45267));
    ExpectNothingAdded();
}

// A device is read without end, a FIFO blocks the open until someone writes,
// a folder holds nothing: each is refused with its format's message before
// a byte is read, and nothing is added.
TEST_F(ModelImportTest, OnlyRegularFilesAreImported) {
    // The links give the device a name with a model extension, so the format is chosen as usual
    // and the refusal must come from the kind of file behind the link.
    fs::create_symlink("/dev/zero", dir / "zero.step");
    fs::create_symlink("/dev/zero", dir / "zero.igs");
    fs::create_symlink("/dev/zero", dir / "zero.obj");
    // Nobody writes to these pipes. An import that opened them for reading in the ordinary way
    // would wait forever and hang the test.
    ASSERT_EQ(::mkfifo((dir / "pipe.stl").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((dir / "pipe.obj").c_str(), 0600), 0);
    fs::create_directories(dir / "folder.step");
    const struct {
        const char* name;
        uint32_t message;
    } cases[] = {
        {"zero.step", 45267}, {"zero.igs", 45258}, {"zero.obj", 45245},
        {"pipe.stl", 45255},  {"pipe.obj", 45245}, {"folder.step", 45267},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The bytes read here and in the reader: reading /dev/zero until a
        // size limit would read hundreds of megabytes.
        const long long before = testsupport::BytesReadWithChildren();
        // The start value has to be a valid count; with a negative one the difference below would
        // prove nothing.
        ASSERT_GE(before, 0);
        ExpectImportRefused(dir / c.name, c.message);
        // The limit is 1 MiB, which leaves room for what the program reads on the side but is far
        // below what reading the device up to a size limit would take.
        EXPECT_LT(testsupport::BytesReadWithChildren() - before, 1LL << 20);
    }
}

// The STEP and IGES pre-checks read the whole file. They run in the reader
// process, so a cancel while they read a large file ends the import at once
// instead of after the scan (seconds per GiB on the program's own thread).
TEST_F(ModelImportTest, CancelWhileThePreCheckReadsALargeFileEndsAtOnce) {
    constexpr long long kSize = 16LL << 30;
    for (const char* name : {"large.step", "large.igs"}) {
        SCOPED_TRACE(name);
        const fs::path file = dir / name;
        // resize_file needs an existing file, so an empty one is created first and then extended.
        std::ofstream(file).close();
        fs::resize_file(file, kSize);  // zeros, sparse: no disk
        doc = NewDoc();
        prompts.requests.clear();
        prompts.SetAnswer(plat::IDYES);  // confirms the cancel
        // One predicate serves both rounds: it fires on the first pump that shows the reading
        // status of STEP or of IGES.
        CancelWhen([](LoadProgress& p) {
            return p.Status() == LoadResString(45266) || p.Status() == LoadResString(45257);
        });
        // Taken after the file and the document are made, so the difference covers the import
        // alone.
        const long long before = testsupport::BytesReadWithChildren();
        ASSERT_GE(before, 0);

        EXPECT_FALSE(doc->ImportModel(plat::FromPath(file)));

        // The scan stopped where the cancel found it, far from the end
        // (bytes read here and in the reader: the same on any machine).
        EXPECT_LT(testsupport::BytesReadWithChildren() - before, kSize / 2);
        ASSERT_EQ(prompts.requests.size(), 1u) << "only the cancel confirmation";
        EXPECT_EQ(prompts.requests[0].text, LoadResString(45494));
        ExpectNothingAdded();
    }
}

// A NaN or infinite coordinate, or a number too large for the mesh's floats,
// would give the part a box nothing can use: the file is refused whole.
TEST_F(ModelImportTest, MeshesWithCoordinatesThatAreNotFiniteAreRefused) {
    const std::string corpus = "tests/document/fuzz/corpus/";
    // Builds an ASCII STL of one facet whose first two corners are sound, so the corner passed in
    // decides the outcome.
    const auto ascii = [](const char* corner) {
        return std::string("solid s\n facet normal 0 0 1\n  outer loop\n   vertex 0 0 0\n") +
               "   vertex 1 0 0\n   vertex " + corner + "\n  endloop\n endfacet\nendsolid s\n";
    };
    // 1e39 fits a double but exceeds the largest float, about 3.4e38, so it becomes infinite only
    // when stored in the mesh. 1e999 is beyond a double already. Both ways must lead to a refusal.
    const struct {
        const char* name;
        std::string content;
    } cases[] = {
        {"nan_inf_vertices.obj", testsupport::ReadBytes(testsupport::SourcePath(
                                     corpus + "model_obj/nan_inf_vertices.obj"))},
        {"float overflow.obj", "v 0 0 0\nv 1e39 0 0\nv 0 1 0\nf 1 2 3\n"},
        {"binary_nan_inf.stl",
         testsupport::ReadBytes(testsupport::SourcePath(corpus + "model_stl/binary_nan_inf.stl"))},
        {"ascii nan.stl", ascii("0 nan 0")},
        {"ascii overflow.stl", ascii("0 1e999 0")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteBytes(dir / c.name, c.content);
        // Here the message is the same for OBJ and STL, unlike the cannot-read messages, because
        // it speaks of the coordinates.
        ExpectImportRefused(dir / c.name, 45640);
    }
}

TEST_F(ModelImportTest, CancelWhileReadingAddsNothingAndShowsNoFailure) {
    const fs::path sample = testsupport::OcctDataPath("step/screw.step");
    if (!fs::exists(sample)) ORVO_SKIP_UNLESS_REQUIRED("sample models not installed");
    prompts.SetAnswer(plat::IDYES);  // confirms the cancel
    // The status text is the signal: the cancel comes while the STEP file is being read, before
    // nodes could be added.
    CancelWhen([](LoadProgress& p) { return p.Status() == LoadResString(45266); });

    EXPECT_FALSE(doc->ImportModel(plat::FromPath(sample)));

    // A second request would be a cannot-read message. A cancelled read must not be reported as a
    // failure.
    ASSERT_EQ(prompts.requests.size(), 1u) << "only the cancel confirmation";
    EXPECT_EQ(prompts.requests[0].text, LoadResString(45494));
    ExpectNothingAdded();
}

// --- STL size question ------------------------------------------------------------------------

TEST(StlSizeEstimate, BinaryByExactSizeElseBySizeOver280In64Bits) {
    unsigned char header[84] = {};
    auto setCount = [&](uint32_t n) {
        for (int i = 0; i < 4; ++i) header[80 + i] = (n >> (8 * i)) & 0xFF;
    };
    setCount(2'000'001);
    // The size fits the count exactly, 84 + 100,000,050 = 100,000,134 bytes, so the header count
    // is taken as it stands.
    StlTriangleEstimate e = EstimateStlTriangles(header, 84 + 50LL * 2'000'001);
    EXPECT_TRUE(e.binary);
    EXPECT_EQ(e.triangles, 2'000'001);

    // An ASCII file whose header bytes read as a count that, in 32-bit
    // arithmetic, wraps to exactly its size: 84 + 50 * 85899346 = 2^32 + 300.
    setCount(85'899'346);
    // With the size test failing, the estimate falls back to the file size: 300 / 280 gives 1
    // triangle, not the 85,899,346 of the header bytes.
    e = EstimateStlTriangles(header, 300);
    EXPECT_FALSE(e.binary) << "the size test must not wrap";
    EXPECT_EQ(e.triangles, 1);

    // ASCII text in the count bytes ("    "), a 6.5 MB file.
    std::fill(header + 80, header + 84, ' ');
    // Four spaces read as a count of 538,976,288, which would need about 27 GB and so cannot
    // match. The estimate is 6,544,455 / 280 = 23,373 triangles.
    e = EstimateStlTriangles(header, 6'544'455);
    EXPECT_FALSE(e.binary);
    EXPECT_EQ(e.triangles, 6'544'455 / 280);
}

// The question gives the triangles in units of ten thousand, so 2,000,001 becomes 200.0001, and a
// whole number of gigabytes: 6 for that mesh and 8 for 3,500,000. The binary flag selects which of
// two texts, 45252 or 45253, is inserted.
TEST(StlSizeEstimate, QuestionTextCountsTenThousandsAndGigabytes) {
    EXPECT_EQ(StlSizeQuestionText({2'000'001, true}),
              Fmt(45251, LoadResString(45252), 200.0001, 6LL));
    // Compared with a literal, because a text built by the same formatter could not show that
    // 200.0001 is displayed as 200.
    EXPECT_NE(StlSizeQuestionText({2'000'001, true}).find(L"約 200 萬"), std::wstring::npos);
    EXPECT_EQ(StlSizeQuestionText({3'500'000, false}),
              Fmt(45251, LoadResString(45253), 350.0, 8LL));
}

TEST_F(ModelImportTest, LargeStlAsksFirstAndNoAddsNothing) {
    const fs::path over = dir / "over.stl";
    const fs::path exact = dir / "exact.stl";
    // The two files lie on either side of the limit: 2,000,001 triangles bring up the question and
    // 2,000,000 do not.
    WriteSparseBinaryStl(over, 2'000'001);
    WriteSparseBinaryStl(exact, 2'000'000);

    EXPECT_TRUE(ConfirmLargeStl(exact.string())) << "exactly 2,000,000 asks nothing";
    EXPECT_TRUE(prompts.requests.empty());

    // During a replay nobody is there to answer, so the check returns true at once even for the
    // file over the limit. The flag is cleared again below, or the following calls would not ask
    // either.
    g_replaySessionRunning.store(true);
    EXPECT_TRUE(ConfirmLargeStl(over.string())) << "a replay session is never asked";
    EXPECT_TRUE(prompts.requests.empty());
    g_replaySessionRunning.store(false);

    prompts.SetAnswer(plat::IDYES);
    EXPECT_TRUE(ConfirmLargeStl(over.string()));
    prompts.SetAnswer(plat::IDNO);
    // Drops the request made by the call answered with Yes, so that the count below belongs to the
    // import.
    prompts.requests.clear();

    EXPECT_FALSE(doc->ImportModel(plat::FromPath(over)));
    ASSERT_EQ(prompts.requests.size(), 1u) << "the question, and no failure message after it";
    EXPECT_EQ(prompts.requests[0].text, StlSizeQuestionText({2'000'001, true}));
    // MB_DEFBUTTON2 makes No the preselected button, so pressing Enter does not start the large
    // import.
    EXPECT_EQ(prompts.requests[0].flags,
              unsigned(plat::MB_YESNO | plat::MB_ICONWARNING | plat::MB_DEFBUTTON2));
    ExpectNothingAdded();
}

// --- B-Rep naming rules -------------------------------------------------------------------------

TEST_F(ModelImportTest, ShapeNodesFollowTheNamingRules) {
    const TopoDS_Shape box = Box(0, 0, 0, 10, 10, 10);
    const TopoDS_Face f1 = Square(0, 0, 1), f2 = Square(5, 0, 1);
    std::vector<TopoDS_Shape> faces300, faces299;
    // Squares of side 1 placed 2 mm apart, so neighbours leave a gap and stay separate faces.
    for (int i = 0; i < 300; ++i) faces300.push_back(Square(2.0 * i, 0, 1));
    faces299.assign(faces300.begin(), faces300.begin() + 299);
    const std::wstring n = L"m.step";

    // Children are numbered by their place in the compound and not per kind: in "solid and face"
    // the solid is number 1 and the face number 2. A compound of one solid is named like the solid
    // itself, and from 300 loose faces on the compound stays one part.
    struct Case {
        const char* what;
        TopoDS_Shape shape;
        std::wstring rootName;
        std::vector<std::wstring> childNames;  // empty: the root is a part
    } cases[] = {
        {"solid", box, Fmt(45280, n.c_str(), 6), {}},
        {"compound of one solid", CompoundOf({box}), Fmt(45280, n.c_str(), 6), {}},
        {"empty compound", CompoundOf({}), n + L"  [空]", {}},
        {"two loose faces",
         CompoundOf({f1, f2}),
         n,
         {Fmt(45280, Fmt(45286, 1).c_str(), 1), Fmt(45280, Fmt(45286, 2).c_str(), 1)}},
        {"300 faces", CompoundOf(faces300), Fmt(45283, n.c_str(), 300, LoadResString(43221)), {}},
        {"solid and face",
         CompoundOf({box, f1}),
         n,
         {Fmt(45280, Fmt(45284, 1).c_str(), 6), Fmt(45280, Fmt(45286, 2).c_str(), 1)}},
        {"nested compound", CompoundOf({CompoundOf({f1, f2}), box}), n, {Fmt(45287, 1), L""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SceneModel scene;
        // Works on a bare scene without a document. The parent id -1 makes the new node a
        // top-level one, which the check of rootIds confirms.
        AddImportedShapeNodes(scene, c.shape, n, -1);
        ASSERT_EQ(scene.rootIds.size(), 1u);
        const SceneNode& root = *scene.FindNode(scene.rootIds[0]);
        EXPECT_EQ(root.name, c.rootName);
        // An empty list of child names means the root must be a part and the scene's single node.
        if (c.childNames.empty()) {
            EXPECT_TRUE(root.IsPart());
            EXPECT_EQ(scene.nodes.size(), 1u);
            continue;
        }
        ASSERT_TRUE(root.IsGroup());
        ASSERT_EQ(root.children.size(), c.childNames.size());
        for (size_t k = 0; k < c.childNames.size(); ++k) {
            const SceneNode& child = *scene.FindNode(root.children[k]);
            // An empty name in the table leaves that child's name unchecked; the box beside the
            // nested compound uses this.
            if (!c.childNames[k].empty()) {
                EXPECT_EQ(child.name, c.childNames[k]);
            }
        }
    }

    // 299 faces stay a group of 299 parts; a nested compound recurses.
    SceneModel scene;
    AddImportedShapeNodes(scene, CompoundOf(faces299), n, -1);
    EXPECT_EQ(scene.FindNode(scene.rootIds[0])->children.size(), 299u);
    SceneModel nested;
    AddImportedShapeNodes(nested, CompoundOf({CompoundOf({f1, f2}), box}), n, -1);
    const SceneNode& inner = *nested.FindNode(nested.FindNode(nested.rootIds[0])->children[0]);
    ASSERT_TRUE(inner.IsGroup());
    EXPECT_EQ(inner.children.size(), 2u);
    // The number counts within the inner compound: its second face is number 2, whatever stands
    // beside the compound in the outer one.
    EXPECT_EQ(nested.FindNode(inner.children[1])->name, Fmt(45280, Fmt(45286, 2).c_str(), 1));
}

// A model nested deeper than a scene may be keeps every face; the tree
// stops at the limit, where the rest of the model is one part.
TEST_F(ModelImportTest, ModelsNestedPastTheSceneLimitStopAtIt) {
    // 50 levels more than the scene allows, so the limit is certain to be reached while the shape
    // is still nested.
    constexpr int kLevels = kMaxSceneDepth + 50;
    TopoDS_Shape shape = CompoundOf({Square(0, 0, 1), Square(2, 0, 1)});
    // Each round wraps the shape so far in a new compound and adds one face beside it. The
    // innermost compound has 2 faces and kLevels - 1 rounds follow, which gives the kLevels + 1
    // faces expected at the end.
    for (int k = 1; k < kLevels; ++k) shape = CompoundOf({shape, Square(2.0 * k + 2, 0, 1)});
    SceneModel scene;
    AddImportedShapeNodes(scene, shape, L"m.step", -1);
    int32_t deepest = 0, faces = 0;
    for (const SceneNode& node : scene.nodes) {
        deepest = std::max(deepest, scene.DepthOf(node.id));
        // Faces are summed over the parts, the leaves of the tree. A face dropped at the limit, or
        // one kept in two parts, would change the total.
        if (node.IsPart())
            for (TopExp_Explorer ex(node.shape, TopAbs_FACE); ex.More(); ex.Next()) ++faces;
    }
    EXPECT_EQ(deepest, kMaxSceneDepth);
    EXPECT_EQ(faces, kLevels + 1);
}

TEST(ModelImportSewing, LooseSurfacesAreCountedAndSewnIntoOneShell) {
    // The squares a and b meet along x = 10, but each has its own copy of that edge, so they are
    // joined only once they are sewn. The third square starts 90 mm beyond the first.
    const TopoDS_Face a = Square(0, 0, 10), b = Square(10, 0, 10), far = Square(100, 0, 10);
    int32_t count = -1;
    EXPECT_TRUE(IsLooseSurfaceCompound(CompoundOf({a, b}), count));
    EXPECT_EQ(count, 2);
    // One surface is counted but gives false, since there is nothing to sew it to.
    EXPECT_FALSE(IsLooseSurfaceCompound(CompoundOf({a}), count));
    EXPECT_EQ(count, 1);
    EXPECT_FALSE(IsLooseSurfaceCompound(CompoundOf({a, Box(0, 0, 0, 1, 1, 1), b}), count));
    EXPECT_EQ(count, 1) << "counting stops at the first child of another kind";
    // A bare face is no compound, so the count is set back to 0 and does not keep the 1 of the
    // call before.
    EXPECT_FALSE(IsLooseSurfaceCompound(a, count));
    EXPECT_EQ(count, 0);

    TopoDS_Shape sewn;
    // Starts as true so that the false expected below shows that the function wrote the flag.
    bool kernelFailure = true;
    EXPECT_TRUE(SewFacesToShell(CompoundOf({a, b}), sewn, 0.01, &kernelFailure));
    EXPECT_FALSE(kernelFailure);
    EXPECT_EQ(FaceCount(sewn), 2);
    // Sewing that ends without a single shell returns false but leaves the kernel flag false,
    // which keeps this outcome apart from an exception in the kernel.
    EXPECT_FALSE(SewFacesToShell(CompoundOf({a, far}), sewn, 0.01, &kernelFailure))
        << "two shells apart are no single shell";
    EXPECT_FALSE(kernelFailure);
}

// An IGES file of two faces that share an edge (written here).
class IgesSewingTest : public ModelImportTest {
protected:
    // The second face starts at x = secondX: 10 shares an edge with the
    // first, anything far away leaves nothing to sew.
    fs::path WriteTwoFaceIges(double secondX = 10) {
        // Registers the IGES translator with its units and parameters. The writer depends on it,
        // so this call has to come first.
        IGESControl_Controller::Init();
        // Lengths are in millimetres, and mode 0 writes plain faces and not B-Rep solids, so the
        // file comes back as the loose surfaces these tests need.
        IGESControl_Writer writer("MM", 0);
        writer.AddShape(Square(0, 0, 10));
        writer.AddShape(Square(secondX, 0, 10));
        // Completes the model from the shapes added before; it has to run after the last AddShape
        // and before Write.
        writer.ComputeModel();
        // The upper-case name lets the tests see that nodes are named with the lower-cased file
        // name and that .IGS is taken as IGES.
        const fs::path file = dir / "Two.IGS";
        EXPECT_TRUE(writer.Write(file.c_str()));
        return file;
    }
};

// No to the offer is not a cancel: the import goes on and succeeds, with a group named after the
// file and one part for each surface, numbered from 1.
TEST_F(IgesSewingTest, DeclinedSewingImportsEachSurface) {
    const fs::path file = WriteTwoFaceIges();
    prompts.SetAnswer(plat::IDNO);
    ASSERT_TRUE(doc->ImportModel(plat::FromPath(file)));
    ASSERT_EQ(prompts.requests.size(), 1u);
    EXPECT_EQ(prompts.requests[0].text, Fmt(45262, 2, 2));
    EXPECT_EQ(prompts.requests[0].flags, unsigned(plat::MB_YESNO | plat::MB_ICONQUESTION));

    ASSERT_EQ(Scene().rootIds.size(), 1u);
    EXPECT_EQ(Root().name, L"two.igs");
    const auto parts = Children(Root());
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0]->name, Fmt(45280, Fmt(45286, 1).c_str(), 1));
    EXPECT_EQ(parts[1]->name, Fmt(45280, Fmt(45286, 2).c_str(), 1));
    for (const SceneNode& n : Scene().nodes) EXPECT_EQ(n.sourceExt, L"iges");
}

// With Yes the two faces become a single part. It takes the file's name with its face count, 2,
// and its shape is the shell and not a compound around it.
TEST_F(IgesSewingTest, AcceptedSewingImportsOneShell) {
    const fs::path file = WriteTwoFaceIges();
    prompts.SetAnswer(plat::IDYES);
    ASSERT_TRUE(doc->ImportModel(plat::FromPath(file)));
    ASSERT_EQ(prompts.requests.size(), 1u) << "no failure message after a good sewing";
    ASSERT_EQ(Scene().nodes.size(), 1u);
    EXPECT_TRUE(Root().IsPart());
    EXPECT_EQ(Root().name, Fmt(45280, L"two.igs", 2));
    EXPECT_EQ(Root().shape.ShapeType(), TopAbs_SHELL);
}

TEST_F(IgesSewingTest, FailedSewingWarnsWithTheCountAndImportsEachSurface) {
    // The second face starts at x = 100, 90 mm from the first, so the sewing runs but cannot give
    // one shell.
    const fs::path file = WriteTwoFaceIges(100);
    prompts.SetAnswer(plat::IDYES);
    ASSERT_TRUE(doc->ImportModel(plat::FromPath(file)));
    // Two prompts, the offer and then the warning. The warning has just an OK button, so the
    // answer set above matters for the offer alone.
    ASSERT_EQ(prompts.requests.size(), 2u);
    EXPECT_EQ(prompts.requests[0].text, Fmt(45262, 2, 2));
    EXPECT_EQ(prompts.requests[1].text, Fmt(45264, 2));
    EXPECT_EQ(prompts.requests[1].flags, unsigned(plat::MB_OK | plat::MB_ICONWARNING));
    ASSERT_EQ(Scene().rootIds.size(), 1u);
    EXPECT_TRUE(Root().IsGroup());
    EXPECT_EQ(Children(Root()).size(), 2u);
    // The fallback still counts as one successful import and writes one record.
    EXPECT_EQ(ImportRecords().size(), 1u);
}

// --- Progress schedule ------------------------------------------------------------------------

// Every percent the window is asked to show, in order, repeats folded.
struct PercentRecordingView : ILoadProgressView {
    PercentRecordingView(LoadProgress& p, std::vector<int32_t>& s) : progress(p), seen(s) {}
    void Refresh() override {
        // Folds only neighbouring repeats. A bar that went back, say 60, 80, 60, would leave all
        // three values in the list and fail the test for order.
        if (seen.empty() || seen.back() != progress.Percent()) seen.push_back(progress.Percent());
    }
    // Samples on pumps as well, so a value that stands while the import waits is recorded even
    // without a refresh.
    void Pump() override { Refresh(); }
    LoadProgress& progress;
    // The list belongs to the test, because the test reads it after the import, when the view may
    // be gone. It has to outlive the view.
    std::vector<int32_t>& seen;
};

TEST_F(ModelImportTest, BarFollowsTheProgressScheduleOfEachFormat) {
    // `fixed` must all be shown; every value shown lies in `fixed` or in one
    // of the reader's windows [lo, hi]; the bar never goes back.
    struct Case {
        const char* what;
        fs::path file;
        std::vector<int32_t> fixed;
        std::vector<std::pair<int32_t, int32_t>> windows;
    };
    const std::vector<Case> cases = {
        {"step",
         testsupport::OcctDataPath("step/screw.step"),
         {0, 10, 60, 80, 99, 100},
         {{60, 80}}},
        {"iges",
         testsupport::OcctDataPath("iges/hammer.iges"),
         {0, 10, 60, 80, 99, 100},
         {{60, 80}}},
        {"binary stl",
         testsupport::OcctDataPath("stl/TR12J_OCC.stl"),
         {0, 10, 75, 99, 100},
         {{10, 75}}},
        {"ascii stl", testsupport::OcctDataPath("stl/shape.stl"), {0, 10, 75, 99, 100}, {{10, 75}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!fs::exists(c.file)) ORVO_SKIP_UNLESS_REQUIRED("sample models not installed");
        std::vector<int32_t> seen;
        // Installed anew in each round, since the factory refers to the list of that round, which
        // ends with the loop body.
        SetLoadProgressViewFactory(
            [&seen](LoadProgress& p) { return std::make_unique<PercentRecordingView>(p, seen); });
        doc = NewDoc();
        ASSERT_TRUE(doc->ImportModel(plat::FromPath(c.file)));
        EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
        for (int32_t p : c.fixed)
            EXPECT_NE(std::find(seen.begin(), seen.end(), p), seen.end()) << p;
        for (int32_t p : seen) {
            // A value passes if it is a fixed step or lies in a window: for STEP 70 is allowed by
            // 60 to 80, while 30 would be reported.
            bool allowed = std::find(c.fixed.begin(), c.fixed.end(), p) != c.fixed.end();
            for (const auto& [lo, hi] : c.windows) allowed = allowed || (p >= lo && p <= hi);
            EXPECT_TRUE(allowed) << p;
        }
        EXPECT_EQ(seen.back(), 100);
    }
}

// --- OBJ ------------------------------------------------------------------------------------

class ObjImportTest : public ModelImportTest {
protected:
    // A unit triangle at x offset `dx`, with texture coordinates when `uv`.
    static std::string Triangle(int firstVertex, double dx, bool uv) {
        std::string s;
        // The corners are parsed so that the offset can be added to x: with dx = 6 the triangle
        // covers x from 6 to 7. y and z stay as they are.
        for (const char* v : {"0 0 0", "1 0 0", "0 1 0"}) {
            double x, y, z;
            std::sscanf(v, "%lf %lf %lf", &x, &y, &z);
            s += "v " + std::to_string(x + dx) + " " + std::to_string(y) + " " + std::to_string(z) +
                 "\n";
        }
        if (uv) s += "vt 0 0\nvt 1 0\nvt 0 1\n";
        // OBJ numbers vertices from 1 through the whole file, so the second triangle has to be
        // asked for with 4 and the third with 7. Texture coordinates use the same numbers, which
        // fits only if the triangles before it have them too.
        const int a = firstVertex, b = a + 1, c = a + 2;
        if (uv)
            s += "f " + std::to_string(a) + "/" + std::to_string(a) + " " + std::to_string(b) +
                 "/" + std::to_string(b) + " " + std::to_string(c) + "/" + std::to_string(c) + "\n";
        else
            s +=
                "f " + std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(c) + "\n";
        return s;
    }
    // Writes the text into the test's folder, where the material files lie as well, so a plain
    // name after mtllib finds them.
    fs::path Obj(const std::string& name, const std::string& text) {
        WriteBytes(dir / name, text);
        return dir / name;
    }
};

TEST_F(ObjImportTest, OneMeshWithoutMaterialIsOnePartNamedAfterTheFile) {
    const fs::path file = Obj("Plate.OBJ", Triangle(1, 0, false));
    ASSERT_TRUE(doc->ImportModel(plat::FromPath(file)));
    ASSERT_EQ(Scene().nodes.size(), 1u);
    const SceneNode& part = Root();
    EXPECT_TRUE(part.IsPart());
    // An OBJ part takes the bare file name, without the face count that STEP, IGES and STL parts
    // carry.
    EXPECT_EQ(part.name, L"plate.obj");
    EXPECT_EQ(part.sourceExt, L"obj");
    EXPECT_NEAR(part.colour.r, 0.64, kColourTol);
    // Without a material the part still has a group key, the placeholder "__default__", while the
    // material path stays empty.
    EXPECT_EQ(part.texture.objGroupKey, L"__default__");
    EXPECT_TRUE(part.texture.objTexturePath.empty());
    EXPECT_FALSE(part.texture.enabled);
    ASSERT_EQ(ImportRecords().size(), 1u);
    EXPECT_NE(ImportRecords()[0].find("\"ext\":\"obj\""), std::string::npos);
}

TEST_F(ObjImportTest, MaterialsAndGroupsNameTheParts) {
    WriteBytes(dir / "m.mtl", "newmtl red\nKd 1 0 0\nnewmtl blue\nKd 0 0 1\n");
    // Two materials without groups: a group named after the file, parts
    // named after the materials, coloured by their Kd.
    const fs::path plain = Obj("two.obj", "mtllib m.mtl\nusemtl red\n" + Triangle(1, 0, false) +
                                              "usemtl blue\n" + Triangle(4, 5, false));
    ASSERT_TRUE(doc->ImportModel(plat::FromPath(plain)));
    ASSERT_TRUE(Root().IsGroup());
    EXPECT_EQ(Root().name, L"two.obj");
    EXPECT_EQ(Root().sourceExt, L"obj");
    auto parts = Children(Root());
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0]->name, L"red");
    EXPECT_EQ(parts[1]->name, L"blue");
    EXPECT_NEAR(parts[0]->colour.r, 1.0, kColourTol);
    EXPECT_NEAR(parts[1]->colour.b, 1.0, kColourTol);
    // Despite its name objTexturePath holds the path of the MTL file, not of a picture; these
    // materials have none.
    EXPECT_EQ(parts[0]->texture.objTexturePath, plat::FromPath(dir / "m.mtl"));
    EXPECT_EQ(parts[1]->texture.objGroupKey, L"blue");

    // A group carried by one part keeps its name; a group with two
    // materials gives "group_material".
    const fs::path grouped =
        Obj("grouped.obj", "mtllib m.mtl\ng lid\nusemtl red\n" + Triangle(1, 0, false) +
                               "g body\nusemtl red\n" + Triangle(4, 5, false) + "usemtl blue\n" +
                               Triangle(7, 10, false));
    ASSERT_TRUE(doc->ImportModel(plat::FromPath(grouped)));
    // The second file became the second root. Its vertex numbers start at 1 again, as they count
    // per file.
    parts = Children(Root(1));
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts[0]->name, L"lid");
    EXPECT_EQ(parts[1]->name, L"body_red");
    EXPECT_EQ(parts[2]->name, L"body_blue");
}

// The import leaves what it added selected and nothing else: the part, or
// the group of a file of several parts with its parts.
TEST_F(ObjImportTest, TheImportedPartOrItsGroupBecomesTheSelection) {
    WriteBytes(dir / "m.mtl", "newmtl red\nKd 1 0 0\nnewmtl blue\nKd 0 0 1\n");
    const fs::path single = Obj("one.obj", Triangle(1, 0, false));
    const fs::path pair = Obj("two.obj", "mtllib m.mtl\nusemtl red\n" + Triangle(1, 0, false) +
                                             "usemtl blue\n" + Triangle(4, 5, false));
    // Lists the names of the selected nodes in scene order, where the group comes before its
    // parts.
    auto selected = [&] {
        std::vector<std::wstring> names;
        for (const SceneNode& n : Scene().nodes)
            if (n.selected) names.push_back(n.name);
        return names;
    };
    ASSERT_TRUE(doc->ImportModel(plat::FromPath(single)));
    EXPECT_EQ(selected(), std::vector<std::wstring>{L"one.obj"});
    ASSERT_TRUE(doc->ImportModel(plat::FromPath(pair)));
    const std::vector<std::wstring> group{L"two.obj", L"red", L"blue"};
    // "one.obj" is missing from the list, so the second import has taken the selection away from
    // the first part.
    EXPECT_EQ(selected(), group);
    ASSERT_TRUE(Root(1).IsGroup());
    EXPECT_TRUE(doc->CanDeleteSelected());
    // A failed import leaves the selection as it was.
    const fs::path broken = Obj("broken.obj", "f 1 2 3\n");
    // The face refers to vertices that the file does not have. The failure has to come before the
    // selection is touched.
    EXPECT_FALSE(doc->ImportModel(plat::FromPath(broken)));
    EXPECT_EQ(selected(), group);
}

TEST(ObjPartNaming, Rules) {
    // The count says how many parts carry a group's name. With one the group name is unique and
    // used alone; with two the material is added, as in "shared_m".
    const ObjGroupCounts counts{{"shared", 2}, {"single", 1}};
    const struct {
        const char* group;
        const char* material;
        const wchar_t* name;
    } cases[] = {
        {"single", "m", L"single"},     // group carried by one part
        {"shared", "m", L"shared_m"},   // group carried by several
        {"", "skin", L"skin"},          // no group: the material
        {"", "__default__", L"f.obj"},  // nor a material: the file
        {"", "", L"f.obj"},
        {"零件", "m", L"零件"},  // UTF-8 names converted
    };
    for (const auto& c : cases) {
        ObjMeshPart part;
        part.group = c.group;
        part.material = c.material;
        EXPECT_EQ(ObjPartName(part, counts, L"f.obj"), c.name) << c.group << "/" << c.material;
    }
}

TEST_F(ObjImportTest, TexturedPartTakesItsPictureMetaAndPlacementAndKeepsAFailedMapping) {
    WriteBmp(dir / "skin.bmp", 11811);  // 300 dpi
    WriteBytes(dir / "t.mtl", "newmtl skin\nKd 0.5 0.5 0.5\nmap_Kd skin.bmp\n");
    const fs::path file =
        Obj("t.obj", "mtllib t.mtl\n# Orvo:trsf=1,0,0,10,0,1,0,0,0,0,1,0\nusemtl skin\n" +
                         Triangle(1, 0, true));
    ASSERT_TRUE(doc->ImportModel(plat::FromPath(file)));
    ASSERT_EQ(Scene().nodes.size(), 1u);
    const SceneNode& part = Root();
    EXPECT_EQ(part.name, L"skin");
    EXPECT_EQ(part.texture.texturePath, plat::FromPath(dir / "skin.bmp"));
    EXPECT_NEAR(part.texture.dpi, 300.0, 0.01);
    EXPECT_TRUE(part.texture.useNativeUV);
    EXPECT_EQ(part.texture.mappingSource, 1);
    // A 1 x 1 picture cannot carry a UV raster: the mapping fails, the part stays.
    EXPECT_FALSE(part.texture.enabled);
    EXPECT_EQ(part.depthGrid.width, 0);
    // The twelve numbers of the comment line are read row by row as a 3 x 4 matrix. The fourth
    // value of the first row, 10, is the shift along x.
    EXPECT_NEAR(part.transform.TranslationPart().X(), 10.0, 1e-9);
}

TEST_F(ObjImportTest, TexturedPartGetsItsDepthGrid) {
    textest::WritePng(dir / "skin.png", textest::Solid(16, 8, {200, 200, 200}));
    WriteBytes(dir / "t.mtl", "newmtl skin\nmap_Kd skin.png\n");
    ASSERT_TRUE(doc->ImportModel(
        plat::FromPath(Obj("t.obj", "mtllib t.mtl\nusemtl skin\n" + Triangle(1, 0, true)))));
    const SceneNode& part = Root();
    EXPECT_TRUE(part.texture.enabled);
    EXPECT_EQ(part.texture.imageWidthPx, 16);
    EXPECT_EQ(part.texture.imageHeightPx, 8);
    // The grid takes the size of the picture, one cell for each pixel.
    EXPECT_EQ(part.depthGrid.width, 16);
    EXPECT_EQ(part.depthGrid.height, 8);
    EXPECT_TRUE(part.depthGrid.mapped);
    // The triangle covers half of the UV square, about 64 of the 128 cells. Asking for more than
    // 42 leaves room for cells on the slanted edge that may count either way.
    EXPECT_GT(part.depthGrid.filledCells, 16 * 8 / 3);
    EXPECT_NEAR(part.depthGrid.sizeX, 1.0, 1e-9);
}

// The picture header says 300 dpi and the comment line in the OBJ file says 600; the comment line
// has to win. The second line turns native UV off, which is on for the textured part that has no
// such line.
TEST_F(ObjImportTest, MetaBlockDpiWinsOverThePictureHeader) {
    WriteBmp(dir / "skin.bmp", 11811);
    WriteBytes(dir / "t.mtl", "newmtl skin\nmap_Kd skin.bmp\n");
    const fs::path file = Obj("t.obj",
                              "mtllib t.mtl\n# Orvo:dpi=600\n# Orvo:useNativeUV=0\n"
                              "usemtl skin\n" +
                                  Triangle(1, 0, true));
    ASSERT_TRUE(doc->ImportModel(plat::FromPath(file)));
    EXPECT_NEAR(Root().texture.dpi, 600.0, 1e-3);
    EXPECT_FALSE(Root().texture.useNativeUV);
}

TEST_F(ObjImportTest, TexturedIslandsApartBecomeSeparateParts) {
    // The picture named here is not created: a missing picture must not keep the mesh from being
    // split.
    WriteBytes(dir / "t.mtl", "newmtl skin\nmap_Kd skin.png\n");
    // One material, two textured triangles 5 mm apart using the same UVs.
    const fs::path file =
        Obj("isl.obj", "mtllib t.mtl\nusemtl skin\n" + Triangle(1, 0, true) + Triangle(4, 6, true));
    ASSERT_TRUE(doc->ImportModel(plat::FromPath(file)));
    ASSERT_TRUE(Root().IsGroup());
    const auto parts = Children(Root());
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0]->name, L"skin_1");
    EXPECT_EQ(parts[1]->name, L"skin_2");
    // Both pieces keep the plain material name as their key; the number is added to the displayed
    // name alone.
    EXPECT_EQ(parts[0]->texture.objGroupKey, L"skin");
    bool logged = false;
    for (const auto& r : ops.Records())
        if (r.cat == "Model" && r.act == "SplitIslands") logged = true;
    EXPECT_TRUE(logged);
}

TEST_F(ObjImportTest, CancelDuringTheThirdTextureMappingLeavesNoNode) {
    WriteBytes(dir / "t.mtl",
               "newmtl m1\nmap_Kd a.png\nnewmtl m2\nmap_Kd a.png\nnewmtl m3\nmap_Kd a.png\n"
               "newmtl m4\nmap_Kd a.png\nnewmtl m5\nmap_Kd a.png\n");
    std::string text = "mtllib t.mtl\n";
    // Each triangle has three vertices, so the first numbers are 1, 4, 7, 10 and 13. The materials
    // differ, which makes five parts with one mapping each.
    for (int i = 0; i < 5; ++i)
        text += "usemtl m" + std::to_string(i + 1) + "\n" + Triangle(3 * i + 1, 10.0 * i, true);
    const fs::path file = Obj("five.obj", text);
    prompts.SetAnswer(plat::IDYES);
    // Kept outside the predicate and captured by reference, because the predicate is copied into
    // the view.
    int mappings = 0;
    std::wstring last;
    CancelWhen([&](LoadProgress& p) {
        // Count each texture mapping once, on its first pump.
        if (p.Status() == LoadResString(45249) && last != LoadResString(45249)) ++mappings;
        // Remembering the last status counts a mapping when its text appears and not on each pump
        // that shows it. The predicate turns true on the first pump of the third one.
        last = p.Status();
        return mappings == 3;
    });

    EXPECT_FALSE(doc->ImportModel(plat::FromPath(file)));

    EXPECT_EQ(mappings, 3);
    ASSERT_EQ(prompts.requests.size(), 1u);
    EXPECT_EQ(prompts.requests[0].text, LoadResString(45494));
    // Two parts had been through their mapping by then. They must not show up either, nor may a
    // record be written.
    ExpectNothingAdded();
}

TEST_F(ObjImportTest, BarFollowsTheObjScheduleWithOneWindowPerTexturedPart) {
    std::string mtl, text = "mtllib t.mtl\n";
    for (int i = 0; i < 5; ++i) {
        mtl += "newmtl m" + std::to_string(i + 1) + "\nmap_Kd a.png\n";
        text += "usemtl m" + std::to_string(i + 1) + "\n" + Triangle(3 * i + 1, 10.0 * i, true);
    }
    WriteBytes(dir / "t.mtl", mtl);
    const fs::path file = Obj("five.obj", text);
    std::vector<int32_t> seen;
    SetLoadProgressViewFactory(
        [&seen](LoadProgress& p) { return std::make_unique<PercentRecordingView>(p, seen); });

    // With whole-number division 92 + 7i/5 gives 92, 93, 94, 96 and 97 for i = 0 to 4; 95 and 98
    // are skipped, and 99 and 100 close the import.
    ASSERT_TRUE(doc->ImportModel(plat::FromPath(file)));

    // Reading (0..85) reports every 500 lines, so a small file shows only
    // its start; part i of 5 starts its mapping at 92 + 7i/5.
    EXPECT_EQ(seen, (std::vector<int32_t>{0, 87, 90, 92, 93, 94, 96, 97, 99, 100}));
}

// --- Pieces of the texture path ------------------------------------------------------------------

TEST_F(ModelImportTest, TextureDpiComesFromThePictureHeaderAndIsCached) {
    TextureDpiCache cache;
    EXPECT_EQ(TextureImageDpi(cache, L""), 96.0f);
    // A picture that cannot be read gives 96 dpi and no error, so a missing file does not stop an
    // import.
    EXPECT_EQ(TextureImageDpi(cache, plat::FromPath(dir / "none.png")), 96.0f);
    const fs::path bmp = dir / "p.bmp";
    WriteBmp(bmp, 11811);
    EXPECT_NEAR(TextureImageDpi(cache, plat::FromPath(bmp)), 300.0, 0.01);
    // With the file gone, the second lookup can get 300 only from the cache; read anew it would
    // fall back to 96.
    fs::remove(bmp);
    EXPECT_NEAR(TextureImageDpi(cache, plat::FromPath(bmp)), 300.0, 0.01) << "from the cache";
    EXPECT_EQ(cache.size(), 2u) << "failures are cached too";
}

TEST_F(ModelImportTest, TextureWorkerLeavesTheNodeAloneWhenTheMappingFails) {
    SceneModel& scene = Scene();
    const int32_t id = scene.AddPartNode(Box(0, 0, 0, 1, 1, 1), L"p", SceneColour{});
    // A marker value: if a failed mapping wrote to the node, the 7 checked at the end would be
    // lost.
    scene.FindNode(id)->depthGrid.width = 7;  // a grid from before
    // Has room for three nodes and one triangle, but none of them is filled in.
    opencascade::handle<Poly_Triangulation> mesh = new Poly_Triangulation(3, 1, Standard_True);
    LoadProgress dialog(L"x.obj");
    dialog.Open();

    EXPECT_FALSE(RunTextureMappingOnWorker(dialog, scene, id + 100, mesh, 99)) << "no node";
    EXPECT_FALSE(RunTextureMappingOnWorker(dialog, scene, id, {}, 99)) << "no mesh";
    // Node and mesh both exist here, so unlike the two calls before, the false comes from the
    // mapping itself.
    EXPECT_FALSE(RunTextureMappingOnWorker(dialog, scene, id, mesh, 99));
    EXPECT_EQ(scene.FindNode(id)->depthGrid.width, 7);
}

TEST_F(ModelImportTest, TextureWorkerFillsItsOwnGridAndHandsItToTheNodeAfterTheJoin) {
    SceneModel& scene = Scene();
    const int32_t id = scene.AddPartNode(Box(0, 0, 0, 1, 1, 1), L"p", SceneColour{});
    scene.FindNode(id)->texture.texturePath = L"/t/skin.png";
    opencascade::handle<Poly_Triangulation> mesh = new Poly_Triangulation(3, 1, Standard_True);
    // Atomic because the pump on the test's thread sets it while the worker thread polls it.
    std::atomic<bool> release{false};
    // Waits until the UI side lets it finish, so the pump runs meanwhile.
    const TextureMappingFn mapping = [&](DepthGrid& grid, const TopoDS_Shape& shape, const gp_Trsf&,
                                         const TextureMappingParams& params) {
        while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_FALSE(shape.IsNull());
        EXPECT_EQ(params.texturePath, L"/t/skin.png") << "a copy of the node's parameters";
        // Writes to the grid passed in, which is the worker's own. The node sees the 5 only after
        // the worker has ended.
        grid.width = 5;
        return true;
    };

    // The node stays: it receives the grid once the worker has ended.
    {
        LoadProgress dialog(L"x.obj");
        SetLoadProgressViewFactory([&](LoadProgress& p) {
            return std::make_unique<CancellingView>(p, [&](LoadProgress&) {
                // On the first pump the worker still waits for the release below, so it is certain
                // to be running while the node's grid is checked.
                EXPECT_EQ(scene.FindNode(id)->depthGrid.width, 0) << "not written while running";
                release.store(true);
                return false;
            });
        });
        dialog.Open();
        EXPECT_TRUE(RunTextureMappingOnWorker(dialog, scene, id, mesh, 99, mapping));
        // The call has returned, so the worker is joined and its grid has been handed over.
        EXPECT_EQ(scene.FindNode(id)->depthGrid.width, 5);
    }

    // The node is deleted while the worker runs: nothing is written anywhere.
    release.store(false);
    {
        LoadProgress dialog(L"x.obj");
        SetLoadProgressViewFactory([&](LoadProgress& p) {
            return std::make_unique<CancellingView>(p, [&](LoadProgress&) {
                // The node is deleted before the release, so the worker finishes after it is gone.
                // The lookup guards later pumps, when there is nothing left to delete.
                if (scene.FindNode(id)) scene.DeleteNode(id);
                release.store(true);
                return false;
            });
        });
        dialog.Open();
        // The mapping itself returns true, yet the result is false, because the node is looked up
        // again after the join and no longer found.
        EXPECT_FALSE(RunTextureMappingOnWorker(dialog, scene, id, mesh, 99, mapping));
        EXPECT_EQ(scene.FindNode(id), nullptr);
    }
}

// --- The Import command
// ------------------------------------------------------------------------------

TEST_F(ModelImportTest, ImportCommandAsksForTheFileAndMarksTheDocumentOnSuccess) {
    const fs::path file = dir / "cmd.obj";
    WriteBytes(file, "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    std::vector<plat::FileDialogRequest> asked;
    // Empty stands for a dialog closed without a choice. The answerer refers to this variable, so
    // the assignment further down changes what the next dialog returns.
    std::optional<std::wstring> answer;
    plat::SetFileDialogAnswerer([&](const plat::FileDialogRequest& r) {
        asked.push_back(r);
        return answer;
    });

    EXPECT_FALSE(doc->OnImportModel()) << "cancelled file dialog";
    EXPECT_FALSE(doc->IsModified());

    answer = plat::FromPath(file);
    const int panes = host.refreshPanes;
    EXPECT_TRUE(doc->OnImportModel());
    // The answerer is process-wide and refers to locals of this test, so it is removed before they
    // go out of scope.
    plat::SetFileDialogAnswerer(nullptr);

    // One dialog for the cancelled command and one for the successful one; neither call asked
    // twice.
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_FALSE(asked[0].save);
    EXPECT_NE(asked[0].filter.find(L"*.obj;*.stl;*.step;*.stp;*.iges;*.igs"), std::wstring::npos);
    // The command marks the document as modified after a successful import. ImportModel alone does
    // not, as the test with the sample models shows.
    EXPECT_TRUE(doc->IsModified());
    EXPECT_GT(host.refreshPanes, panes);
    EXPECT_EQ(Scene().nodes.size(), 1u);
}

}  // namespace
