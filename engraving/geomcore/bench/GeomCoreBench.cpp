// geomcore_bench: times RunGeomCore on the sample models of the OCCT data
// package and prints wall time, layers per second, peak resident memory, the
// bytes written and the driver's own phase timing (sections against hatching
// and writing). When prusa-slicer is on the PATH, case "head" is also sliced
// the same way by it in the same run, and the ratios of the wall times and
// peak memories are printed.
//
//   geomcore_bench [--case head|screw|bearing|solids|all] [--out FOLDER] [--keep]
//                  [--no-slicer] [--threads N] [--solid TEXT] [--no-layer-check]
//
// --no-layer-check times the runs without the check of every layer against
// the exact solid, to show what the check costs (the program always checks).
//
// Each case runs once with one OpenMP thread and once with N (default 8),
// and the speed-up between the two is printed with its target (at least 5x
// on the head, above 1x on the screw); the slicer comparison uses
// the run with N threads.
//
// Cases:
//   head   stl/head.stl, layer height 0.1 mm over the whole Z range, hatch
//          spacing 0.45 mm, one pass, whole-layer mode (band scan sizes 0, so
//          no band tiling starts), additive;
//   screw  step/screw.step over the whole Z range, Voronoi regions with a
//          10 × 10 mm scan field, every other value at the record's default.
//   bearing  the same part as a B-Rep and as a mesh, side by side at 1 and at
//          N threads: iges/bearing.iges imported as an operator does (sewn,
//          placed ×1000) against stl/bearing.stl, 0.5 mm layers over the
//          whole Z range, otherwise as the head; prints the ratio of the
//          B-Rep's forming time to the mesh's (target: at most 10). The IGES
//          file is read by orvo_geometry_reader: build that target too.
//   solids every closed solid of the sample data (BenchSolids.h), scaled to
//          40..100 mm tall, formed as a B-Rep and as its own 0.01 mm STL at
//          2 threads with the bearing's settings, fastest of two runs each;
//          prints a table of the ratios of the forming times (target: each
//          at most 10). Not part of "all"; --solid TEXT keeps only the
//          solids whose name holds TEXT.
//
// Every case (and the slicer) runs in a child process of its own, so its peak
// resident memory (wait4's ru_maxrss) is its own and not the largest of all.
// The machine may be busy: run with OMP_WAIT_POLICY=passive so idle OpenMP
// threads sleep instead of spinning.
#include <BRepBndLib.hxx>
#include <BRep_Builder.hxx>
#include <Bnd_Box.hxx>
#include <Poly_Triangulation.hxx>
#include <RWStl.hxx>
#include <STEPControl_Reader.hxx>
#include <TopoDS_Face.hxx>
#include <fcntl.h>
#include <omp.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "document/ModelImport.h"
#include "document/SceneModel.h"
#include "document/SceneNode.h"
#include "engraving/geomcore/GeomVuvezaProvider.h"
#include "engraving/geomcore/SectionAtZ.h"
#include "engraving/geomcore/bench/BenchSolids.h"
#include "engraving/geomcore/bench/SampleModel.h"
#include "engraving/geomcore/GeomCoreDriver.h"
#include "log/OrvoLogService.h"
#include "platform/Messages.h"
#include "platform/Paths.h"
#include "platform/Prompt.h"
#include "platform/Text.h"
#include "platform/System.h"

namespace fs = std::filesystem;

namespace {

using BenchClock = std::chrono::steady_clock;

// What one measured process reports back to the parent (through a pipe).
struct BenchFigures {
    int32_t result = 0;
    int32_t layers = 0;
    double loadS = 0.0;                   // s, reading the model
    double wallS = 0.0;                   // s, RunGeomCore alone
    double boxX = 0, boxY = 0, boxZ = 0;  // mm
    unsigned long long bytes = 0;
    int32_t files = 0;
    int32_t threads = 0;
    char perf[384] = {0};  // parameters of the driver's "GeomCore.Perf" record
};

unsigned long long BenchFolderBytes(const fs::path& folder, int32_t& files) {
    unsigned long long bytes = 0;
    files = 0;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(folder, ec))
        if (e.is_regular_file()) {
            bytes += e.file_size();
            ++files;
        }
    return bytes;
}

// Keeps the parameters of the driver's phase-timing record.
class BenchPerfSink : public plat::IMessageSink {
public:
    explicit BenchPerfSink(char* out, size_t size) : out_(out), size_(size) {
        handle_ = plat::RegisterWindow(this);
        OrvoLogService::Instance().SetOutputWindow(handle_);
    }
    ~BenchPerfSink() override {
        OrvoLogService::Instance().SetOutputWindow(0);
        plat::UnregisterWindow(handle_);
    }
    void OnMessage(uint32_t msg, uintptr_t wParam,
                   std::unique_ptr<plat::MessagePayload> payload) override {
        auto* text = dynamic_cast<plat::TextPayload*>(payload.get());
        if (msg != WM_LOG_LINE || wParam != 1 || text == nullptr) return;
        const std::string line = plat::WideToUtf8(text->text);
        if (line.find("act=GeomCore.Perf|") == std::string::npos) return;
        const size_t p = line.find("|p=");
        if (p == std::string::npos) return;
        std::string params = line.substr(p + 3);
        if (!params.empty() && params.back() == ']') params.pop_back();
        std::snprintf(out_, size_, "%s", params.c_str());
    }

private:
    char* out_;
    size_t size_;
    plat::WindowHandle handle_ = 0;
};

// The part of a case: IGES models are imported as an operator does (answering
// Yes to sewing) and placed ×1000 (the sample holds metres although its
// header says millimetres); the others read as they are.
bool BenchLoadNode(const std::string& model, SceneNode& node) {
    if (model.size() > 5 && model.compare(model.size() - 5, 5, ".iges") == 0) {
        SceneModel scene;
        plat::SetPromptAnswerer([](const plat::PromptRequest&) { return plat::IDYES; });
        const bool imported =
            ImportModelIntoScene(scene, plat::FromPath(fs::path(kSampleDataDir) / model));
        plat::SetPromptAnswerer({});
        if (!imported) return false;
        for (const SceneNode& n : scene.nodes)
            if (n.IsPart()) node = n;
        if (node.shape.IsNull()) return false;
        node.transform.SetScaleFactor(1000.0);
        return true;
    }
    node.shape = LoadSampleModel(model);
    return !node.shape.IsNull();
}

// One case, in the calling (child) process.
BenchFigures BenchRunCase(const char* name, const std::string& model, EngravingParams p,
                          const fs::path& folder) {
    BenchFigures f;
    const auto loadStart = BenchClock::now();
    SceneNode node;
    f.result = kGeomCoreFailed;
    if (!BenchLoadNode(model, node)) return f;
    node.id = 1;
    node.name = std::wstring(name, name + std::strlen(name));
    // The tight box of the placed model (a mesh part: the box of its triangulation).
    const ShapeBounds3D box = ShapeBoundsOrMesh(BuildAnalysisWorldShape(node));
    if (!box.HasVolume()) return f;
    f.boxX = box.xMax - box.xMin;
    f.boxY = box.yMax - box.yMin;
    f.boxZ = box.zMax - box.zMin;
    p.zTop = box.zMax;
    p.zBottom = box.zMin;
    f.loadS = std::chrono::duration<double>(BenchClock::now() - loadStart).count();

    p.folder = plat::FromPath(folder);
    DxfTextBuffer buffer;
    std::atomic<bool> cancel{false};
    EngraveProgressFn progress = [&](int, int count, int pass, int, int, int, int) {
        if (pass == 0 && count > f.layers) f.layers = count;  // the layer count
    };
    BenchPerfSink sink(f.perf, sizeof f.perf);
    const auto start = BenchClock::now();
    f.result = RunGeomCore(&node, p, &buffer, progress, &cancel, nullptr);
    f.wallS = std::chrono::duration<double>(BenchClock::now() - start).count();
    f.bytes = BenchFolderBytes(folder, f.files);
    f.threads = omp_get_max_threads();
    return f;
}

struct BenchChild {
    bool ok = false;
    double wallS = 0.0;  // s, the whole child process
    double cpuS = 0.0;   // s, user and system time of the whole child process
    long peakKb = 0;     // ru_maxrss of the child
    int status = 0;
};

// Waits for `pid` and takes its rusage.
BenchChild BenchWait(pid_t pid, BenchClock::time_point started) {
    BenchChild c;
    struct rusage ru {};
    int status = 0;
    pid_t r;
    do {
        r = ::wait4(pid, &status, 0, &ru);
    } while (r < 0 && errno == EINTR);
    c.wallS = std::chrono::duration<double>(BenchClock::now() - started).count();
    c.peakKb = ru.ru_maxrss;  // kilobytes on Linux
    c.cpuS = ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec +
             ru.ru_stime.tv_usec / 1e6;
    c.status = status;
    c.ok = r == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return c;
}

// Runs a case in a child process; the figures come back through a pipe.
bool BenchForkCase(const char* name, const std::string& model, const EngravingParams& p,
                   const fs::path& folder, int threads, BenchFigures& f, BenchChild& c) {
    int fds[2];
    if (::pipe(fds) != 0) return false;
    std::fflush(stdout);
    const auto started = BenchClock::now();
    const pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
        ::close(fds[0]);
        omp_set_num_threads(threads);
        const BenchFigures mine = BenchRunCase(name, model, p, folder);
        const char* at = reinterpret_cast<const char*>(&mine);
        size_t left = sizeof mine;
        while (left > 0) {
            const ssize_t n = ::write(fds[1], at, left);
            if (n <= 0) ::_exit(3);
            at += n;
            left -= static_cast<size_t>(n);
        }
        ::_exit(mine.result >= 0 ? 0 : 1);
    }
    ::close(fds[1]);
    char* at = reinterpret_cast<char*>(&f);
    size_t got = 0;
    while (got < sizeof f) {
        const ssize_t n = ::read(fds[0], at + got, sizeof f - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    ::close(fds[0]);
    c = BenchWait(pid, started);
    return got == sizeof f;
}

// The program's full path when it is an executable on the PATH, else empty.
std::string BenchFindOnPath(const char* program) {
    const char* path = std::getenv("PATH");
    if (path == nullptr) return {};
    std::string all(path);
    size_t from = 0;
    while (from <= all.size()) {
        const size_t to = std::min(all.find(':', from), all.size());
        const std::string dir = all.substr(from, to - from);
        if (!dir.empty()) {
            const std::string full = dir + "/" + program;
            if (::access(full.c_str(), X_OK) == 0) return full;
        }
        from = to + 1;
    }
    return {};
}

// Slices the head case with the slicer in a child process.
bool BenchRunSlicer(const std::string& slicer, const std::string& model, const fs::path& folder,
                    BenchChild& c, unsigned long long& bytes) {
    fs::remove_all(folder);
    fs::create_directories(folder);
    const std::string gcode = (folder / "head.gcode").string();
    const std::string log = (folder / "slicer.log").string();
    const std::vector<std::string> args = {
        slicer, "--export-gcode", "--layer-height", "0.1", "--first-layer-height", "0.1",
        "--fill-density", "100%", "--fill-pattern", "rectilinear", "--perimeters", "1",
        "--top-solid-layers", "0", "--bottom-solid-layers", "0",
        // A 500 × 500 mm bed with the model in its middle.
        "--bed-shape", "0x0,500x0,500x500,0x500", "--center", "250,250", "--output", gcode, model};
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::fflush(stdout);
    const auto started = BenchClock::now();
    const pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
        const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            ::dup2(fd, 1);
            ::dup2(fd, 2);
            ::close(fd);
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    c = BenchWait(pid, started);
    std::error_code ec;
    bytes = fs::exists(gcode, ec) ? fs::file_size(gcode, ec) : 0;
    return c.ok;
}

// Reads one unsigned field of the perf record's JSON (0 when absent).
unsigned long long BenchPerfField(const char* perf, const char* key) {
    const std::string k = std::string("\"") + key + "\":";
    const char* at = std::strstr(perf, k.c_str());
    return at == nullptr ? 0 : std::strtoull(at + k.size(), nullptr, 10);
}

void BenchPrint(const char* name, const std::string& model, const BenchFigures& f,
                const BenchChild& c) {
    std::printf("%s: model %s, box %.1f x %.1f x %.1f mm, load %.2f s\n", name, model.c_str(),
                f.boxX, f.boxY, f.boxZ, f.loadS);
    std::printf(
        "  result %d of %d layers, wall %.2f s (process %.2f s, CPU %.2f s), %.1f layers/s, peak "
        "RSS %.1f MiB, %d files, %.1f MiB written (%d threads)\n",
        f.result, f.layers, f.wallS, c.wallS, c.cpuS,
        f.wallS > 0 ? std::max(0, f.result) / f.wallS : 0.0, c.peakKb / 1024.0, f.files,
        f.bytes / 1048576.0, f.threads);
    if (f.perf[0] != 0) {
        const unsigned long long total = BenchPerfField(f.perf, "totalMs");
        const unsigned long long section = BenchPerfField(f.perf, "sectionMs");
        const unsigned long long fill = BenchPerfField(f.perf, "fillDxfMs");
        const unsigned long long part = BenchPerfField(f.perf, "voroPhaseMs");
        const unsigned long long collect = BenchPerfField(f.perf, "voroCollectMs");
        const unsigned long long emit = BenchPerfField(f.perf, "voroEmitMs");
        const unsigned long long write = BenchPerfField(f.perf, "voroWriteMs");
        const unsigned long long compact = BenchPerfField(f.perf, "voroCompactMs");
        std::printf(
            "  layer loop %.2f s: sections %.2f s, hatch+write %.2f s (partitions %.2f, region "
            "collect %.2f, emit %.2f, write %.2f, compaction %.2f); set-up, dots, polish and meta "
            "%.2f s\n",
            total / 1000.0, section / 1000.0, fill / 1000.0, part / 1000.0, collect / 1000.0,
            emit / 1000.0, write / 1000.0, compact / 1000.0,
            std::max(0.0, f.wallS - total / 1000.0));
    }
}

// Slices the head case with the slicer (when it is on the PATH) and prints
// the ratios of wall time and peak memory.
void BenchCompareWithSlicer(const char* model, const fs::path& out, const BenchFigures& f,
                            const BenchChild& c, bool keep, bool useSlicer) {
    const std::string program = useSlicer ? BenchFindOnPath("prusa-slicer") : std::string();
    if (program.empty()) {
        std::printf("  (no slicer for comparison: prusa-slicer is not on the PATH)\n");
        return;
    }
    BenchChild s;
    unsigned long long gcodeBytes = 0;
    const fs::path sfolder = out / "head_slicer";
    if (!BenchRunSlicer(program, kSampleDataDir + std::string(model), sfolder, s, gcodeBytes)) {
        std::printf("  slicer: %s failed (status %d), see %s\n", program.c_str(), s.status,
                    (sfolder / "slicer.log").c_str());
        return;
    }
    std::printf("  slicer: wall %.2f s, peak RSS %.1f MiB, %.1f MiB of G-code\n", s.wallS,
                s.peakKb / 1024.0, gcodeBytes / 1048576.0);
    const double wallRatio = s.wallS > 0 ? f.wallS / s.wallS : 0.0;
    const double processRatio = s.wallS > 0 ? c.wallS / s.wallS : 0.0;
    const double memRatio = s.peakKb > 0 ? static_cast<double>(c.peakKb) / s.peakKb : 0.0;
    std::printf(
        "  ratio to the slicer: wall %.3f (whole process %.3f), peak memory %.3f "
        "(target: both at most 0.05: %s)\n",
        wallRatio, processRatio, memRatio,
        processRatio <= 0.05 && memRatio <= 0.05 ? "met" : "NOT met");
    if (!keep) fs::remove_all(sfolder);
}

EngravingParams BenchHeadParams() {
    EngravingParams p;
    p.layerH = 0.1f;
    p.layers = 0;  // the Z range of the part
    p.hatchSpacing = 0.45;
    p.hatchCount = 1;
    p.bandScanW = p.bandScanH = 0.0;  // <= 1e-6: one field, whole-layer files
    p.machineMode = 0;
    return p;
}

EngravingParams BenchBearingParams() {
    EngravingParams p = BenchHeadParams();
    p.layerH = 0.5f;
    return p;
}

EngravingParams BenchScrewParams() {
    EngravingParams p;
    p.layers = 0;
    p.voronoiEnabled = true;
    p.bandScanW = p.bandScanH = 10.0;
    return p;
}

// While it lives, the process (and the children it forks) runs only on the
// core it is on, when `pin`; the affinity it had is restored afterwards.
class BenchPinToOneCore {
public:
    explicit BenchPinToOneCore(bool pin) {
        const int cpu = ::sched_getcpu();
        if (!pin || cpu < 0 || ::sched_getaffinity(0, sizeof saved_, &saved_) != 0) return;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        pinned_ = ::sched_setaffinity(0, sizeof one, &one) == 0;
    }
    ~BenchPinToOneCore() {
        if (pinned_) ::sched_setaffinity(0, sizeof saved_, &saved_);
    }
    BenchPinToOneCore(const BenchPinToOneCore&) = delete;
    BenchPinToOneCore& operator=(const BenchPinToOneCore&) = delete;

private:
    cpu_set_t saved_{};
    bool pinned_ = false;
};

// The bearing as a B-Rep and as a mesh at the same settings, one after the
// other at each thread count, so both see the same load; each pair is run
// kBearingRounds times and each side keeps its fastest run, as a shared
// machine's passing load only ever slows a run down. The failures.
int BenchBearingSideBySide(const fs::path& out, int threads, bool keep) {
    constexpr int kBearingRounds = 5;
    const EngravingParams params = BenchBearingParams();
    const char* brepModel = "iges/bearing.iges";
    const char* meshModel = "stl/bearing.stl";
    int failures = 0;
    for (int n : {1, threads}) {
        BenchFigures fb, fm;
        BenchChild cb, cm;
        std::string brepWalls, meshWalls;
        bool failed = false;
        const fs::path bf = out / "bearing_brep", mf = out / "bearing_mesh";
        for (int round = 0; round < kBearingRounds && !failed; ++round) {
            BenchFigures rb, rm;
            BenchChild crb, crm;
            for (const fs::path& f : {bf, mf}) {
                fs::remove_all(f);
                fs::create_directories(f);
            }
            // At one thread both sides of a round run on the same core: the
            // cores of a shared machine differ in speed by up to half, and
            // a pair split across them compares the cores, not the routes.
            BenchPinToOneCore pin(n == 1);
            if (!BenchForkCase("bearing_brep", brepModel, params, bf, n, rb, crb) ||
                !BenchForkCase("bearing_mesh", meshModel, params, mf, n, rm, crm)) {
                std::printf("bearing: a measured process failed (status %d, %d)\n", crb.status,
                            crm.status);
                failed = true;
                break;
            }
            if (round == 0 || rb.wallS < fb.wallS) {
                fb = rb;
                cb = crb;
            }
            if (round == 0 || rm.wallS < fm.wallS) {
                fm = rm;
                cm = crm;
            }
            if (rb.result < 0 || rm.result < 0) {
                std::printf("bearing: forming failed (result %d, %d)\n", rb.result, rm.result);
                failed = true;
            }
            char walls[32];
            std::snprintf(walls, sizeof walls, "%s%.3f", round > 0 ? ", " : "", rb.wallS);
            brepWalls += walls;
            std::snprintf(walls, sizeof walls, "%s%.3f", round > 0 ? ", " : "", rm.wallS);
            meshWalls += walls;
        }
        if (!keep) {
            fs::remove_all(bf);
            fs::remove_all(mf);
        }
        if (failed) {
            ++failures;
            continue;
        }
        BenchPrint("bearing_brep", brepModel, fb, cb);
        BenchPrint("bearing_mesh", meshModel, fm, cm);
        const double ratio = fm.wallS > 0 ? fb.wallS / fm.wallS : 0.0;
        std::printf("  forming times of %d rounds: B-Rep %s s, mesh %s s\n", kBearingRounds,
                    brepWalls.c_str(), meshWalls.c_str());
        std::printf(
            "  B-Rep / mesh forming time at %d thread%s (fastest of each): %.3f / %.3f s = %.1fx "
            "(target: at most 10x: %s)\n",
            n, n == 1 ? "" : "s", fb.wallS, fm.wallS, ratio,
            ratio > 0 && ratio <= 10.0 ? "met" : "NOT met");
    }
    return failures;
}

// The fastest of `rounds` runs of one model at `threads`; false when a run
// failed.
bool BenchFastest(const char* name, const std::string& model, const EngravingParams& params,
                  const fs::path& folder, int threads, int rounds, BenchFigures& best) {
    for (int round = 0; round < rounds; ++round) {
        fs::remove_all(folder);
        fs::create_directories(folder);
        BenchFigures f;
        BenchChild c;
        if (!BenchForkCase(name, model, params, folder, threads, f, c) || f.result < 0)
            return false;
        if (round == 0 || f.wallS < best.wallS) best = f;
    }
    return true;
}

// Every sample solid as a B-Rep against its own 0.01 mm STL at 2 threads:
// one table row each. The failures.
int BenchSampleSolids(const fs::path& out, bool keep, const std::string& only) {
    constexpr int kThreads = 2;
    constexpr int kRounds = 2;
    const fs::path prepared = out / "solids";
    fs::remove_all(prepared);
    fs::create_directories(prepared);
    const std::vector<BenchSolid> solids = PrepareBenchSolids(kSampleDataDir, prepared);
    const EngravingParams params = BenchBearingParams();
    std::printf(
        "solids: %zu closed solids of the sample data, 0.5 mm layers, %d threads, fastest of "
        "%d runs\n",
        solids.size(), kThreads, kRounds);
    std::printf("  %-36s %7s %6s %9s %7s %8s %8s %7s\n", "solid", "scale", "tall", "triangles",
                "layers", "B-Rep s", "mesh s", "ratio");
    int failures = 0, over = 0;
    double lo = 1e300, hi = 0.0;
    for (const BenchSolid& s : solids) {
        if (!only.empty() && s.name.find(only) == std::string::npos) continue;
        BenchFigures fb, fm;
        const fs::path bf = out / "solid_brep", mf = out / "solid_mesh";
        if (!BenchFastest("solid_brep", s.brep, params, bf, kThreads, kRounds, fb) ||
            !BenchFastest("solid_mesh", s.stl, params, mf, kThreads, kRounds, fm)) {
            std::printf("  %-36s forming failed\n", s.name.c_str());
            ++failures;
            continue;
        }
        const double ratio = fm.wallS > 0 ? fb.wallS / fm.wallS : 0.0;
        lo = std::min(lo, ratio);
        hi = std::max(hi, ratio);
        if (ratio > 10.0) ++over;
        std::printf("  %-36s %7.3f %6.1f %9lld %7d %8.3f %8.3f %6.1fx\n", s.name.c_str(), s.scale,
                    s.height, static_cast<long long>(s.triangles), fb.result, fb.wallS, fm.wallS,
                    ratio);
        // Where a far-off row's time goes: the sections against the rest.
        if (ratio > 10.0)
            std::printf("  %-36s sections: B-Rep %.3f s, mesh %.3f s\n", "",
                        BenchPerfField(fb.perf, "sectionMs") / 1000.0,
                        BenchPerfField(fm.perf, "sectionMs") / 1000.0);
        if (!keep) {
            fs::remove_all(bf);
            fs::remove_all(mf);
        }
    }
    if (!solids.empty())
        std::printf("  ratios %.1fx .. %.1fx; above 10x: %d of %zu (target: none)\n", lo, hi, over,
                    solids.size());
    if (!keep) fs::remove_all(prepared);
    return failures;
}

}  // namespace

int main(int argc, char** argv) {
    // As the program does at start, so the figures are the program's.
    plat::RestartWithSleepingWorkers(argv);
    plat::KeepFreedMemoryReturnable();
    std::string which = "all";
    fs::path out = fs::temp_directory_path() / "geomcore_bench";
    bool keep = false, slicer = true;
    int threads = 8;
    std::string onlySolid;  // "solids": only the solids whose name holds this
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--case") && i + 1 < argc)
            which = argv[++i];
        else if (!std::strcmp(argv[i], "--out") && i + 1 < argc)
            out = argv[++i];
        else if (!std::strcmp(argv[i], "--keep"))
            keep = true;
        else if (!std::strcmp(argv[i], "--no-slicer"))
            slicer = false;
        else if (!std::strcmp(argv[i], "--threads") && i + 1 < argc)
            threads = std::max(1, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--solid") && i + 1 < argc)
            onlySolid = argv[++i];
        else if (!std::strcmp(argv[i], "--no-layer-check"))
            ::setenv("ORVO_GEOMCORE_LAYER_CHECK", "0", 1);  // inherited by every measured child
    }
    struct Case {
        const char* name;
        const char* model;
        EngravingParams params;
    };
    std::vector<Case> cases;
    if (which == "head" || which == "all")
        cases.push_back({"head", "stl/head.stl", BenchHeadParams()});
    if (which == "screw" || which == "all")
        cases.push_back({"screw", "step/screw.step", BenchScrewParams()});
    const bool bearing = which == "bearing" || which == "all";
    const bool solids = which == "solids";
    if (cases.empty() && !bearing && !solids) {
        std::fprintf(stderr,
                     "usage: geomcore_bench [--case head|screw|bearing|solids|all] [--out "
                     "FOLDER] [--keep] [--no-slicer] [--threads N] [--solid TEXT] "
                     "[--no-layer-check]\n");
        return 2;
    }

    int failures = 0;
    for (const Case& k : cases) {
        const fs::path folder = out / k.name;
        // Each measured run starts from an empty folder: replacing the files
        // of the run before costs the file system more than writing new ones
        // and would be charged to the second run alone.
        auto emptyFolder = [&folder] {
            fs::remove_all(folder);
            fs::create_directories(folder);
            return true;
        };
        BenchFigures f1, f;
        BenchChild c1, c;
        if (!emptyFolder() || !BenchForkCase(k.name, k.model, k.params, folder, 1, f1, c1) ||
            !emptyFolder() || !BenchForkCase(k.name, k.model, k.params, folder, threads, f, c)) {
            std::printf("%s: a measured process failed (status %d)\n", k.name, c.status);
            ++failures;
            continue;
        }
        BenchPrint(k.name, k.model, f1, c1);
        BenchPrint(k.name, k.model, f, c);
        // The targets: at least 5x on the head, any gain at all on the screw.
        const double speedUp = f.wallS > 0 ? f1.wallS / f.wallS : 0.0;
        const bool isHead = std::strcmp(k.name, "head") == 0;
        const bool speedMet = isHead ? speedUp >= 5.0 : speedUp > 1.0;
        std::printf(
            "  speed-up from 1 to %d threads: %.2fx (%d cores on this machine; target %s: %s)\n",
            threads, speedUp, omp_get_num_procs(), isHead ? "at least 5x" : "above 1x",
            speedMet ? "met" : "NOT met");
        if (f.result < 0 || f1.result < 0) ++failures;
        if (!keep) fs::remove_all(folder);

        if (std::strcmp(k.name, "head") == 0)
            BenchCompareWithSlicer(k.model, out, f, c, keep, slicer);
    }
    if (bearing) failures += BenchBearingSideBySide(out, threads, keep);
    if (solids) failures += BenchSampleSolids(out, keep, onlySolid);
    return failures == 0 ? 0 : 1;
}
