// The geometry reader process: hostile model files and project geometry
// that crash the kernel or ask it for gigabytes are refused cheaply and the
// test process lives on; sound models come back whole; a cancel or a missing
// reader ends in a refusal, leaving no process and no temporary file.
#include "document/GeometryReader.h"

#include <gtest/gtest.h>

#include <BRepPrimAPI_MakeBox.hxx>
#include <BRep_Builder.hxx>
#include <BRep_Tool.hxx>
#include <BinTools.hxx>
#include <IGESControl_Controller.hxx>
#include <IGESControl_Reader.hxx>
#include <IGESControl_Writer.hxx>
#include <RWStl.hxx>
#include <STEPControl_Reader.hxx>
#include <STEPControl_Writer.hxx>
#include <TopAbs_ShapeEnum.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Face.hxx>
#include <Poly_Triangulation.hxx>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "log/StoredZip.h"
#include "platform/Paths.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

using testsupport::PeakResidentKb;
using testsupport::ResetPeakResident;

// A hostile file costs the readers at most this many times the processor
// time of reading a sound one of its kind: both are measured here, on this
// machine under its present load, so the ratio holds on a slow machine or
// beside other work where a bound in seconds would not. A reader left to
// recurse or allocate until its own limits would take far more.
constexpr double kHostileWorkMax = 4.0;
constexpr long kHostileKbMax = 256 * 1024;  // peak resident size of any reader

const std::string kCorpus = "tests/document/fuzz/corpus/";

int CountFaces(const TopoDS_Shape& shape) {
    int n = 0;
    for (TopExp_Explorer ex(shape, TopAbs_FACE); ex.More(); ex.Next()) ++n;
    return n;
}

// CPU time of the reaped reader processes (seconds): unlike the wall
// clock, it does not grow when the machine is busy.
double ChildCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

long PeakChildKb() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return usage.ru_maxrss;
}

// The largest child this process ever reaped stays the peak: where every
// test runs in one process (the binary run by hand), an earlier test's
// larger child hides the readers' own peak, and the bound says nothing then.
void ExpectReadersWithinMemory(long peakBeforeKb) {
    if (peakBeforeKb >= kHostileKbMax) return;
    EXPECT_LT(PeakChildKb(), kHostileKbMax);
}

bool NoChildLeft() {
    int status = 0;
    return waitpid(-1, &status, WNOHANG) < 0 && errno == ECHILD;
}

std::vector<uint8_t> BytesOf(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

std::vector<uint8_t> BoxBytes(double size) {
    std::ostringstream out(std::ios::out | std::ios::binary);
    BinTools::Write(BRepPrimAPI_MakeBox(size, size, size).Shape(), out);
    return BytesOf(out.str());
}

// The one geometry entry of a project file of the corpus.
std::vector<uint8_t> ProjectGeometry(const std::string& name) {
    ZipReader zip;
    EXPECT_TRUE(zip.Open(plat::FromPath(testsupport::SourcePath(kCorpus + "slc/" + name))));
    return zip.Read("geometry/node_2.bin").value_or(std::vector<uint8_t>());
}

// The processor time of the reader processes that `read` starts.
double ReadersCpuSeconds(const std::function<void()>& read) {
    const double before = ChildCpuSeconds();
    read();
    return ChildCpuSeconds() - before;
}

// What the readers take for a sound file of `mode`: a box written by the
// kernel's own writer into `folder`.
double SoundReadCpuSeconds(GeometryReaderMode mode, const fs::path& folder) {
    const TopoDS_Shape box = BRepPrimAPI_MakeBox(10, 10, 10).Shape();
    fs::path file;
    if (mode == GeometryReaderMode::Iges) {
        IGESControl_Controller::Init();
        IGESControl_Writer writer("MM", 0);
        writer.AddShape(box);
        writer.ComputeModel();
        file = folder / "sound.igs";
        EXPECT_TRUE(writer.Write(file.c_str()));
    } else {
        STEPControl_Writer writer;
        EXPECT_EQ(writer.Transfer(box, STEPControl_AsIs), IFSelect_RetDone);
        file = folder / "sound.step";
        EXPECT_EQ(writer.Write(file.c_str()), IFSelect_RetDone);
    }
    GeometryReadResult result;
    const double took = ReadersCpuSeconds([&] { result = ReadModelGeometry(mode, file.string()); });
    EXPECT_EQ(result.status, GeometryReadStatus::Done);
    EXPECT_GT(CountFaces(result.shape), 0);
    fs::remove(file);
    return took;
}

class GeometryReader : public ::testing::Test {
protected:
    testsupport::TempDir tmp;
    testsupport::ScopedEnv tmpdir{"TMPDIR", tmp.path().string()};

    void ExpectNothingLeft() {
        EXPECT_TRUE(NoChildLeft());
        EXPECT_TRUE(fs::is_empty(tmp.path())) << "temporary files left";
    }
};

TEST_F(GeometryReader, HostileModelFilesAreRefusedForLittleWorkAnd256MiB) {
    const long peakBeforeKb = PeakChildKb();
    double soundStep = 0, soundIges = 0;
    {
        testsupport::TempDir sound;
        soundStep = SoundReadCpuSeconds(GeometryReaderMode::Step, sound.path());
        soundIges = SoundReadCpuSeconds(GeometryReaderMode::Iges, sound.path());
    }
    const struct {
        const char* file;
        GeometryReaderMode mode;
    } cases[] = {
        // A self-referencing oriented edge with a control byte before ';':
        // the kernel's STEP reader recurses until the stack ends.
        {"model_step/oriented_edge_self_cycle_ctrl_byte_segv.step", GeometryReaderMode::Step},
        // A composite curve and a curve on a surface that contain each other.
        {"model_iges/composite_curve_on_surface_cycle_segv.igs", GeometryReaderMode::Iges},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const double soundTook = c.mode == GeometryReaderMode::Iges ? soundIges : soundStep;
        GeometryReadResult result;
        const double took = ReadersCpuSeconds([&] {
            result = ReadModelGeometry(c.mode, testsupport::SourcePath(kCorpus + c.file).string());
        });

        EXPECT_EQ(result.status, GeometryReadStatus::Refused);
        EXPECT_TRUE(result.shape.IsNull());
        EXPECT_FALSE(result.why.empty());
        EXPECT_LT(took, kHostileWorkMax * soundTook);
    }
    ExpectReadersWithinMemory(peakBeforeKb);
    ExpectNothingLeft();
}

TEST_F(GeometryReader, SoundSamplesComeBackAsTheKernelReadsThem) {
    const fs::path step = testsupport::OcctDataPath("step/screw.step");
    const fs::path iges = testsupport::OcctDataPath("iges/hammer.iges");
    const fs::path stl = testsupport::OcctDataPath("stl/shape.stl");
    if (!fs::exists(step) || !fs::exists(iges) || !fs::exists(stl))
        ORVO_SKIP_UNLESS_REQUIRED("sample models not installed");
    STEPControl_Reader stepReader;
    ASSERT_EQ(stepReader.ReadFile(step.c_str()), IFSelect_RetDone);
    stepReader.TransferRoots();
    IGESControl_Reader igesReader;
    ASSERT_EQ(igesReader.ReadFile(iges.c_str()), IFSelect_RetDone);
    igesReader.TransferRoots();
    const struct {
        fs::path file;
        GeometryReaderMode mode;
        int faces;
    } cases[] = {
        {step, GeometryReaderMode::Step, CountFaces(stepReader.OneShape())},
        {iges, GeometryReaderMode::Iges, CountFaces(igesReader.OneShape())},
        {stl, GeometryReaderMode::Stl, 1},  // one mesh face
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.string());
        std::vector<int> stages;
        double last = -1;
        bool backwards = false;
        GeometryReaderEvents events;
        events.stage = [&](int stage) { stages.push_back(stage); };
        events.progress = [&](double p) {
            backwards = backwards || p < last;
            last = p;
        };
        const GeometryReadResult result = ReadModelGeometry(c.mode, c.file.string(), events);

        ASSERT_EQ(result.status, GeometryReadStatus::Done) << result.why;
        EXPECT_EQ(CountFaces(result.shape), c.faces);
        EXPECT_EQ(stages, (std::vector<int>{1, 2, 3}));
        EXPECT_GT(last, 0.0);
        EXPECT_FALSE(backwards);
    }
    const opencascade::handle<Poly_Triangulation> mesh = RWStl::ReadFile(stl.c_str());
    const GeometryReadResult again = ReadModelGeometry(GeometryReaderMode::Stl, stl.string());
    TopLoc_Location where;
    TopExp_Explorer face(again.shape, TopAbs_FACE);
    ASSERT_TRUE(face.More());
    const auto read = BRep_Tool::Triangulation(TopoDS::Face(face.Current()), where);
    ASSERT_FALSE(read.IsNull());
    EXPECT_EQ(read->NbTriangles(), mesh->NbTriangles());
    ExpectNothingLeft();
}

// The STEP pre-check reads the whole file, so it runs in the reader, under
// its limits: its refusal comes back as the reader's reason. What is no
// regular file never reaches a reader.
TEST_F(GeometryReader, PreCheckRunsInTheReaderAndOnlyRegularFilesAreRead) {
    {  // the models' folder is inside TMPDIR: gone before the check below
        testsupport::TempDir folder;
        const fs::path cycle = folder / "cycle.step";
        testsupport::WriteBytes(cycle,
                                "ISO-10303-21;\nHEADER;\nENDSEC;\nDATA;\n"
                                "#1=ORIENTED_EDGE('',*,*,#1,.T.);\n#2=EDGE_LOOP('',(#1));\n"
                                "ENDSEC;\nEND-ISO-10303-21;\n");
        const GeometryReadResult refused =
            ReadModelGeometry(GeometryReaderMode::Step, cycle.string());
        EXPECT_EQ(refused.status, GeometryReadStatus::Refused);
        EXPECT_EQ(refused.why, "oriented edges in a cycle or naming no instance");

        ASSERT_EQ(::mkfifo((folder / "pipe.stl").c_str(), 0600), 0);
        fs::create_directories(folder / "folder.igs");
        const struct {
            fs::path path;
            GeometryReaderMode mode;
        } cases[] = {
            {"/dev/zero", GeometryReaderMode::Step},
            {folder / "pipe.stl", GeometryReaderMode::Stl},
            {folder / "folder.igs", GeometryReaderMode::Iges},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.path);
            const GeometryReadResult result = ReadModelGeometry(c.mode, c.path.string());
            EXPECT_EQ(result.status, GeometryReadStatus::Refused);
            EXPECT_EQ(result.why, "not a regular file");
        }
    }
    ExpectNothingLeft();
}

// A project entry whose mesh holds a NaN or infinite node is refused like an
// unreadable one; the entries beside it are read.
TEST_F(GeometryReader, ProjectEntriesWithCoordinatesThatAreNotFiniteAreRefused) {
    const auto meshBytes = [](double x) {
        Handle(Poly_Triangulation) mesh = new Poly_Triangulation(3, 1, Standard_False);
        mesh->SetNode(1, gp_Pnt(0, 0, 0));
        mesh->SetNode(2, gp_Pnt(x, 0, 0));
        mesh->SetNode(3, gp_Pnt(0, 1, 0));
        mesh->SetTriangle(1, Poly_Triangle(1, 2, 3));
        TopoDS_Face face;
        BRep_Builder().MakeFace(face, mesh);
        std::ostringstream out(std::ios::out | std::ios::binary);
        BinTools::Write(face, out, Standard_True, Standard_False, BinTools_FormatVersion_VERSION_4);
        return BytesOf(out.str());
    };
    const std::vector<uint8_t> sound = meshBytes(1), nan = meshBytes(std::nan("")),
                               inf = meshBytes(HUGE_VAL), box = BoxBytes(2);

    const std::vector<TopoDS_Shape> shapes = ReadBinaryShapes({&sound, &nan, &inf, &box});

    ASSERT_EQ(shapes.size(), 4u);
    EXPECT_EQ(CountFaces(shapes[0]), 1);
    EXPECT_TRUE(shapes[1].IsNull());
    EXPECT_TRUE(shapes[2].IsNull());
    EXPECT_EQ(CountFaces(shapes[3]), 6);
    ExpectNothingLeft();
}

TEST_F(GeometryReader, CancelKillsTheReaderAtOnce) {
    const fs::path step = testsupport::OcctDataPath("step/screw.step");
    if (!fs::exists(step)) ORVO_SKIP_UNLESS_REQUIRED("sample models not installed");
    GeometryReaderEvents events;
    events.keepGoing = [] { return false; };

    const GeometryReadResult result =
        ReadModelGeometry(GeometryReaderMode::Step, step.string(), events);

    EXPECT_EQ(result.status, GeometryReadStatus::Cancelled);
    EXPECT_TRUE(result.shape.IsNull());
    ExpectNothingLeft();
}

TEST_F(GeometryReader, MissingReaderIsARefusal) {
    testsupport::ScopedEnv reader("ORVO_GEOMETRY_READER", (tmp.path() / "absent").string());
    const std::vector<uint8_t> box = BoxBytes(1);
    testsupport::TempDir models;
    testsupport::WriteBytes(models / "empty.step", "");

    const GeometryReadResult result =
        ReadModelGeometry(GeometryReaderMode::Step, (models / "empty.step").string());
    const std::vector<TopoDS_Shape> shapes = ReadBinaryShapes({&box});

    EXPECT_EQ(result.status, GeometryReadStatus::Refused);
    EXPECT_EQ(result.why, "geometry reader not found");
    ASSERT_EQ(shapes.size(), 1u);
    EXPECT_TRUE(shapes[0].IsNull());
}

// A face carrying an n x n grid mesh: its binary form, about 48 n^2 bytes,
// stands in for a large part's stored display mesh.
TopoDS_Shape GridMeshFace(int n) {
    Handle(Poly_Triangulation) mesh =
        new Poly_Triangulation(n * n, 2 * (n - 1) * (n - 1), Standard_False);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) mesh->SetNode(i * n + j + 1, gp_Pnt(i, j, 0));
    int t = 0;
    for (int i = 0; i + 1 < n; ++i)
        for (int j = 0; j + 1 < n; ++j) {
            const int a = i * n + j + 1;
            mesh->SetTriangle(++t, Poly_Triangle(a, a + 1, a + n));
            mesh->SetTriangle(++t, Poly_Triangle(a + 1, a + n + 1, a + n));
        }
    TopoDS_Face face;
    BRep_Builder().MakeFace(face, mesh);
    return face;
}

// A large part's shape goes to the reader from its source a piece at a time
// and is rebuilt from the reader's output file: reading it costs about what
// rebuilding the shape itself costs, not that and copies of its bytes, here
// and in the reader process.
TEST_F(GeometryReader, ALargeProjectShapeIsReadWithoutCopiesOfItsBytes) {
    const fs::path stored = tmp.path() / "large_shape.bin";
    {
        std::ofstream out(stored, std::ios::binary);
        BinTools::Write(GridMeshFace(1000), out, Standard_True, Standard_False,
                        BinTools_FormatVersion_VERSION_4);
    }
    const uint64_t size = fs::file_size(stored);
    ASSERT_GT(size, uint64_t{40} << 20);
    if (!ResetPeakResident() || PeakResidentKb() < 0) GTEST_SKIP() << "no peak resident size here";

    // The shape rebuilt straight from the file, in this process.
    long before = PeakResidentKb();
    {
        std::ifstream in(stored, std::ios::binary);
        TopoDS_Shape shape;
        BinTools::Read(shape, in);
        ASSERT_FALSE(shape.IsNull());
    }
    const long rebuildKb = PeakResidentKb() - before;

    // The reader's own start-up size, from a small part.
    const long childBeforeKb = PeakChildKb();
    const std::vector<uint8_t> box = BoxBytes(1);
    ASSERT_EQ(CountFaces(ReadBinaryShapes({&box}).at(0)), 6);
    const long childStartKb = PeakChildKb();

    ASSERT_TRUE(ResetPeakResident());
    before = PeakResidentKb();
    size_t largestPiece = 0;
    const BinaryShapeSource source{
        size, [&](const BinaryShapeSink& sink) {
            std::ifstream in(stored, std::ios::binary);
            std::vector<char> piece(size_t(1) << 20);
            while (in.read(piece.data(), piece.size()) || in.gcount() > 0) {
                const size_t got = size_t(in.gcount());
                largestPiece = std::max(largestPiece, got);
                if (!sink(reinterpret_cast<const uint8_t*>(piece.data()), got)) return false;
            }
            return true;
        }};
    const std::vector<TopoDS_Shape> shapes = ReadBinaryShapes({source});
    const long readKb = PeakResidentKb() - before;

    ASSERT_EQ(shapes.size(), 1u);
    ASSERT_EQ(CountFaces(shapes[0]), 1);
    TopLoc_Location where;
    const Handle(Poly_Triangulation) mesh = BRep_Tool::Triangulation(
        TopoDS::Face(TopExp_Explorer(shapes[0], TopAbs_FACE).Current()), where);
    ASSERT_FALSE(mesh.IsNull());
    EXPECT_EQ(mesh->NbNodes(), 1000 * 1000);
    EXPECT_EQ(largestPiece, size_t(1) << 20);
    EXPECT_LT(readKb, rebuildKb + long(size / 1024 / 4))
        << "rebuilding alone took " << rebuildKb << " kB of a " << size / 1024 << " kB shape";
    // An earlier larger reader of this process would hide the reader's peak.
    if (childBeforeKb <= childStartKb) {
        EXPECT_LT(PeakChildKb(), childStartKb + rebuildKb + long(size / 1024 / 4))
            << "the reader started at " << childStartKb << " kB; rebuilding alone took "
            << rebuildKb << " kB";
    }
    fs::remove(stored);
    ExpectNothingLeft();
}

// An entry whose bytes cannot all be had (its file cut short since) has no
// shape; the entries beside it are read.
TEST_F(GeometryReader, AProjectEntryWhoseBytesCannotBeHadIsLeftWithoutAShape) {
    const std::vector<uint8_t> box = BoxBytes(1);
    const auto from = [&](size_t handed) {
        return BinaryShapeSource{box.size(), [&box, handed](const BinaryShapeSink& sink) {
                                     return sink(box.data(), handed) && handed == box.size();
                                 }};
    };
    const BinaryShapeSource failing{box.size(), [](const BinaryShapeSink&) { return false; }};

    const std::vector<TopoDS_Shape> shapes =
        ReadBinaryShapes({from(box.size()), from(box.size() / 2), failing, from(box.size())});

    ASSERT_EQ(shapes.size(), 4u);
    EXPECT_EQ(CountFaces(shapes[0]), 6);
    EXPECT_TRUE(shapes[1].IsNull());
    EXPECT_TRUE(shapes[2].IsNull());
    EXPECT_EQ(CountFaces(shapes[3]), 6);
    ExpectNothingLeft();
}

// Project geometry: each entry stands or falls alone. The two hostile
// entries ask the kernel's binary reader for 6.9 and 22 GB.
TEST_F(GeometryReader, ProjectEntriesThatAskForGigabytesFailAlone) {
    const long peakBeforeKb = PeakChildKb();
    const std::vector<uint8_t> small = BoxBytes(1), large = BoxBytes(5);
    const std::vector<uint8_t> polygons =
        ProjectGeometry("bintools_polygon_on_triangulation_6.9GB.slc");
    const std::vector<uint8_t> poles = ProjectGeometry("slc-geometry-count-22GB.slc");
    const std::vector<uint8_t> garbage = BytesOf("garbage");
    ASSERT_FALSE(polygons.empty());
    ASSERT_FALSE(poles.empty());

    // The sound entries alone: one reader, as many entries as refused.
    const double soundTook = ReadersCpuSeconds([&] {
        ReadBinaryShapes({&small, &large, &small, &large, &small});
    });
    std::vector<TopoDS_Shape> shapes;
    const double took = ReadersCpuSeconds([&] {
        shapes = ReadBinaryShapes({&small, &polygons, &garbage, &poles, &large});
    });

    ASSERT_EQ(shapes.size(), 5u);
    EXPECT_EQ(CountFaces(shapes[0]), 6);
    EXPECT_TRUE(shapes[1].IsNull());
    EXPECT_TRUE(shapes[2].IsNull());
    EXPECT_TRUE(shapes[3].IsNull());
    EXPECT_EQ(CountFaces(shapes[4]), 6);
    EXPECT_LT(took, kHostileWorkMax * soundTook);
    ExpectReadersWithinMemory(peakBeforeKb);
    ExpectNothingLeft();
}

// A reader that dies after its first record (a stand-in for a kernel crash
// inside a batch): the entry it died on is lost, a new reader reads the rest.
TEST_F(GeometryReader, ACrashInsideABatchCostsOneEntry) {
    const fs::path fake = tmp.path() / "reader.sh";
    testsupport::WriteBytes(fake,
                            "#!/bin/sh\n"
                            "python3 -c 'import sys,struct\n"
                            "d=open(sys.argv[1],\"rb\").read()\n"
                            "n=struct.unpack(\"<Q\",d[:8])[0]\n"
                            "open(sys.argv[2],\"wb\").write(d[:8+n])' \"$2\" \"$3\"\n"
                            "kill -SEGV $$\n");
    fs::permissions(fake, fs::perms::owner_all);
    testsupport::ScopedEnv reader("ORVO_GEOMETRY_READER", fake.string());
    const std::vector<uint8_t> a = BoxBytes(1), b = BoxBytes(2), c = BoxBytes(3);

    const std::vector<TopoDS_Shape> shapes = ReadBinaryShapes({&a, &b, &c});

    ASSERT_EQ(shapes.size(), 3u);
    EXPECT_FALSE(shapes[0].IsNull());
    EXPECT_TRUE(shapes[1].IsNull());
    EXPECT_FALSE(shapes[2].IsNull());
    fs::remove(fake);
    ExpectNothingLeft();
}

// A reader ended by one of its limits says which, so the operator hears
// that the model is too demanding rather than damaged; a crash names none.
TEST_F(GeometryReader, TheLimitThatEndedTheReaderIsNamed) {
    testsupport::TempDir models;
    testsupport::WriteBytes(models / "model.step", "ISO-10303-21;\n");
    const GeometryReaderLimits limits = GeometryReaderLimitsFor(14);
    const struct {
        const char* name;
        const char* body;
        GeometryReadLimit limit;
        uint64_t amount;
    } cases[] = {
        {"CPU time", "kill -XCPU $$\n", GeometryReadLimit::Time, limits.cpuSeconds},
        {"address space", "echo 'E out of memory' >&3\nexit 2\n", GeometryReadLimit::Memory,
         limits.memoryMiB},
        {"kernel's own", "echo 'E Standard_OutOfMemory: ' >&3\nexit 2\n", GeometryReadLimit::Memory,
         limits.memoryMiB},
        {"crash", "kill -SEGV $$\n", GeometryReadLimit::None, 0},
        {"damaged file", "echo 'E read status' >&3\nexit 2\n", GeometryReadLimit::None, 0},
    };
    const fs::path fake = tmp.path() / "reader.sh";
    testsupport::ScopedEnv reader("ORVO_GEOMETRY_READER", fake.string());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::WriteBytes(fake, std::string("#!/bin/sh\n") + c.body);
        fs::permissions(fake, fs::perms::owner_all);

        const GeometryReadResult result =
            ReadModelGeometry(GeometryReaderMode::Step, (models / "model.step").string());

        EXPECT_EQ(result.status, GeometryReadStatus::Refused);
        EXPECT_EQ(result.limit, c.limit);
        EXPECT_EQ(result.limitAmount, c.amount);
    }
    fs::remove(fake);
    fs::remove_all(models.path());
    ExpectNothingLeft();
}

// A 3,000-hole plate (16 MB of STEP) took 84 s of processor time and 491 s
// of wall time beside a loaded machine: the plain wall clock (480 s) refused
// a sound model for the machine's load. Only the time the reader stands
// still counts; readings once a second.
TEST(GeometryReaderLimits, TheWallClockCountsTheTimeTheReaderStoodStill) {
    const GeometryReaderLimits limits = GeometryReaderLimitsFor(15u << 20);
    ASSERT_EQ(limits.wallSeconds, 480u);
    const struct {
        const char* name;
        bool known;        // the reader's schedule could be read
        uint64_t busyMs;   // its running plus run-queue time per second
        uint64_t seconds;  // readings
        bool expired;
    } cases[] = {
        {"starved beside a busy machine", true, 1000, 700, false},
        {"blocked: standing still", true, 0, 479, false},
        {"blocked: standing still", true, 0, 481, true},
        {"schedule unknown: the plain wall clock", false, 1000, 481, true},
        {"threads side by side", true, 3000, 1500, false},
        {"half the time blocked", true, 500, 950, false},
        {"half the time blocked", true, 500, 970, true},
        {"busy to the ceiling", true, 1000, limits.ceilingSeconds - 1, false},
        {"busy past the ceiling", true, 1000, limits.ceilingSeconds + 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReaderWallClock clock(limits.wallSeconds * 1000, limits.ceilingSeconds * 1000);
        for (uint64_t s = 1; s <= c.seconds; ++s) clock.Note(s * 1000, c.known, s * c.busyMs);
        EXPECT_EQ(clock.Expired(), c.expired) << "still " << clock.StillMs() << " ms";
    }
}

TEST(GeometryReaderLimits, SmallFilesGetTheFixedBudgetLargeOnesGrow) {
    EXPECT_EQ(GeometryReaderLimitsFor(0).memoryMiB, 256u);
    EXPECT_EQ(GeometryReaderLimitsFor(1 << 20).memoryMiB, 256u);
    EXPECT_EQ(GeometryReaderLimitsFor(10u << 20).memoryMiB, 1280u);
    EXPECT_LT(GeometryReaderLimitsFor(1 << 20).cpuSeconds,
              GeometryReaderLimitsFor(10u << 20).cpuSeconds);
}

}  // namespace
