// geomcore_budget_bench: the 3D-forming run estimate against real runs.
//
//   geomcore_budget_bench [--out DIR]
//       runs a table of parts and recipes, each in a process of its own (this
//       program started again with --part), and prints per case the
//       estimate's peak memory, output bytes and time beside the measured;
//       then the runs measured in the program itself beside the estimate.
//   geomcore_budget_bench --program-runs
//       only the program's runs and the recorded runs of this bench beside
//       the estimate (no run).
//   geomcore_budget_bench --program-way [DIR]
//       the time estimated beside the run's, parts run as the program runs
//       them (their own Z range, the probe after the estimate).
//   geomcore_budget_bench --share-table N [DIR]
//       N runs of the 300-hole plate as the program runs them, one after
//       another, each beside what the measures of the machine's processor
//       time read just before it (ShareReadings.h) and the share it was
//       then given; run it beside load that comes and goes.
//   geomcore_budget_bench --bytes-table [DIR]
//       the output bytes estimated beside those written, over a table of
//       parts, sizes and recipes (each run cut through its part's middle).
//   geomcore_budget_bench --part sphere:5000 --recipe default --as-mb 1536
//                         --out DIR [--memory-mb N] [--disk-mb N] [--cancel-after S]
//                         [--resident-mb N] [--estimate-only 1] [--trace FILE]
//                         [--mesh-report N [--mesh-chords MM]] [--save-step FILE]
//                         [--layers N] [--z-mid 1] [--part-range 1] [--cancel-in-layer N]
//                         [--share-readings 1] [--hatch-angle DEG] [--share-history FILE]
//       one run under an address-space limit it sets on itself before
//       anything else runs (so a test that starts it never forks a threaded
//       process), printing what came of it. An abort or a signal shows in the
//       exit status; any result, a refusal included, exits 0. --resident-mb:
//       N MiB held (written) before the run, as the program holds its own.
//       --estimate-only 1: the estimate and the plan only, no run; with
//       --cancel-after S, the estimate alone, cancelled S seconds in
//       (est_cancel_latency_ms: from the cancel to its return).
//       --mesh-report N: the set-up's face-mesh plan beside the kernel
//       mesher's triangles per face kind and on the N faces with the most
//       (MeshReport.cpp), no run; --mesh-chords: at that chord deflection
//       instead of the plan's. --save-step FILE: the part written as STEP, no
//       run (a part to import in the program). --layers N: N layers instead
//       of the recipe's; --z-mid 1: the first layer at the middle of the
//       part's box (both modes), not at z = 0; --part-range 1: the run's Z
//       range is the part's box, as the program takes it when the operator
//       answers its question with Yes. --cancel-in-layer N: the
//       cancel is raised --cancel-after S seconds (0 unless given) after the
//       run first reports layer N, inside that layer's section.
//       --share-readings 1: the measures of the machine's processor time
//       after the estimate, and the idle processors and sessions' even share
//       over the run. --hatch-angle: the first pass's hatch angle instead of
//       the recipe's. --share-history FILE: the shares earlier runs noted
//       there count in the time's estimate as the program's recent ones do,
//       and this run's are noted after it.
//
// Parts: as BenchParts.h reads them (sphere:R, knots:SIZE:SPANS, holes:N, step:FILE ...).
// Recipes: default (subtractive, 0.02 mm, 100 mm scan bands, 16 layers of
// 0.05 mm), whole (the same in one scan field), voronoi (Voronoi regions over 100 mm fields),
// coarse (whole layer, 0.5 mm spacing, 4 layers), coarseband (the same in the widest scan bands the
// recipe grid takes, 100 m), bigband (the default in 10 m scan bands), bandN (the default in scan
// bands of N mm), sparsebandN (2 mm spacing in scan bands of N mm), setup (whole layer, 50 mm
// spacing, 1 layer: mostly the set-up). A recipe's name followed by "+add" is that recipe, additive
// (the others are subtractive); followed by "~S", at a hatch spacing of S mm; followed by "@NxH",
// with N layers of H mm (in that order: "band100~2+add@4").
//
// Output, one "key=value" a line: baseline (the resident size before the
// estimate), est_ms (how long the estimate took), result, refusal, estimate, est_peak,
// est_bytes, est_seconds (at processors: the processors' worth the machine
// gave a probe just before), plan_bytes and plan_triangles (the set-up's face
// mesh as planned), plan_large_round (of those, past the knee in its large
// sphere, torus and cone faces), peak_rss, bytes, files, seconds, first_layer (s
// to the first layer's progress), setup_cpu_seconds (the process's
// processor seconds until then), setup_calls (progress calls in the set-up),
// cancel_latency (s from the cancel to the run's return),
// cancel_to_exit (s from it to the process's end: a mesh job the cancel
// left running has ended by then), resident_after (the resident size once
// the run returned), est_terms_one (the estimate's time at one processor),
// est_section and est_shape (a layer's section, and the sections' shape over
// the layers, when the estimate has one; the trace's header has it too);
// with --share-readings also the measures of ShareReadings.h.
#include <BRepBndLib.hxx>
#include <Bnd_Box.hxx>
#include <STEPControl_Writer.hxx>

#include <malloc.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "document/SceneNode.h"
#include "engraving/geomcore/GeomCoreDriver.h"
#include "engraving/geomcore/GeomVuvezaProvider.h"
#include "engraving/geomcore/SectionFaceMeshDetail.h"
#include "engraving/geomcore/RunEstimate.h"
#include "engraving/geomcore/bench/BenchParts.h"
#include "engraving/geomcore/bench/PeakResident.h"
#include "engraving/geomcore/bench/ShareReadings.h"
#include "platform/Number.h"
#include "platform/Paths.h"
#include "platform/System.h"
#include "platform/Text.h"

namespace {

using benchshapes::MakePart;
using benchshapes::Split;

EngravingParams Recipe(const std::string& asked, const std::filesystem::path& out) {
    // "NAME@LAYERSxHEIGHT": the same recipe with that many layers of that
    // height (mm).
    std::string recipe = asked;
    int layers = 0;
    double layerHeight = 0.0;
    if (const size_t at = asked.find('@'); at != std::string::npos) {
        recipe = asked.substr(0, at);
        const std::vector<std::string> lh = Split(asked.substr(at + 1), 'x');
        layers = std::atoi(lh[0].c_str());
        if (lh.size() > 1) layerHeight = std::atof(lh[1].c_str());
    }
    // "NAME~S": the same recipe at a hatch spacing of S mm.
    double spacing = 0.0;
    if (const size_t tilde = recipe.find('~'); tilde != std::string::npos) {
        spacing = std::atof(recipe.c_str() + tilde + 1);
        const size_t end = recipe.find_first_not_of("0123456789.", tilde + 1);
        recipe.erase(tilde, end == std::string::npos ? std::string::npos : end - tilde);
    }
    // "NAME+add": the same recipe, additive.
    const bool additive = recipe.size() > 4 && recipe.compare(recipe.size() - 4, 4, "+add") == 0;
    const std::string name = additive ? recipe.substr(0, recipe.size() - 4) : recipe;
    EngravingParams p;
    p.machineMode = additive ? 0 : 1;
    p.layers = 16;
    p.layerH = 0.05f;
    p.hatchSpacing = 0.02;
    p.hatchIncAng = 1.8;
    p.zByLayer = false;
    p.sliceMode = 1;
    p.folder = plat::Utf8ToWide(out.string());
    if (name == "whole") {
        p.bandScanW = 0.0;
        p.bandScanH = 0.0;
    } else if (name == "voronoi") {
        p.voronoiEnabled = true;
    } else if (name == "coarse") {
        p.bandScanW = 0.0;
        p.bandScanH = 0.0;
        p.hatchSpacing = 0.5;
        p.layers = 4;
    } else if (name == "coarseband") {
        p.bandScanW = 100000.0;
        p.bandScanH = 100000.0;
        p.hatchSpacing = 0.5;
        p.layers = 4;
    } else if (name == "bigband") {
        // The default spacing in 10 m scan bands: few regions, each huge.
        p.bandScanW = 10000.0;
        p.bandScanH = 10000.0;
    } else if (name.rfind("band", 0) == 0 && name.size() > 4 &&
               std::isdigit(static_cast<unsigned char>(name[4]))) {
        // "bandN": the default in scan bands of N mm.
        p.bandScanW = p.bandScanH = std::atof(name.c_str() + 4);
    } else if (name.rfind("sparseband", 0) == 0 && name.size() > 10 &&
               std::isdigit(static_cast<unsigned char>(name[10]))) {
        // "sparsebandN": 2 mm spacing in scan bands of N mm: many region
        // files of a few lines each, where what a run holds per file shows.
        p.hatchSpacing = 2.0;
        p.bandScanW = p.bandScanH = std::atof(name.c_str() + 10);
    } else if (name == "setup") {
        // One layer of a sparse hatch: the run is its set-up.
        p.bandScanW = 0.0;
        p.bandScanH = 0.0;
        p.hatchSpacing = 50.0;
        p.layers = 1;
    }
    if (layers > 0) p.layers = layers;
    if (layerHeight > 0.0) p.layerH = static_cast<float>(layerHeight);
    if (spacing > 0.0) p.hatchSpacing = spacing;
    return p;
}

void Print(const char* key, const std::wstring& value) {
    std::printf("%s=%s\n", key, plat::WideToUtf8(value).c_str());
}

}  // namespace

void PrintProgramRuns();
void PrintMeasuredRuns();
void PrintManySpanRuns();
int MeshReport(const TopoDS_Shape& shape, double sectionTolerance, int faceLines, double chords);

namespace {
// When --cancel-after's cancel was raised; the process's end is reported
// from there (a set-up job a cancel left ends before the program does).
std::atomic<int64_t> gCancelAtNs{0};
int64_t BenchNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
void PrintCancelToExit() {
    const int64_t at = gCancelAtNs.load();
    if (at != 0) std::printf("cancel_to_exit=%.2f\n", (BenchNowNs() - at) * 1e-9);
    std::fflush(stdout);
}
}  // namespace

// Processor seconds of this process so far, every thread's.
double ProcessSeconds() {
    rusage u{};
    if (getrusage(RUSAGE_SELF, &u) != 0) return 0.0;
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

// This program started again with `args`, its output read whole; status
// as waitpid gives it.
std::string RunBenchProcess(const char* self, const std::vector<std::string>& args, int& status) {
    int fds[2];
    status = 0;
    if (pipe(fds) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<char*> argv{const_cast<char*>(self)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, self, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, n);
    close(fds[0]);
    if (rc == 0) waitpid(pid, &status, 0);
    return text;
}

// The value of "key=value" in a run's output; NAN when missing.
double BenchValue(const std::string& text, const char* key) {
    const std::string k = std::string("\n") + key + "=";
    const size_t at = ("\n" + text).find(k);
    return at == std::string::npos ? NAN : std::atof(text.c_str() + at + k.size() - 1);
}

// The table: every case started as a process of its own.
int RunTable(const char* self, const std::string& out) {
    struct Case {
        const char* part;
        const char* recipe;
    };
    const Case cases[] = {
        {"box:100", "default"},           {"sphere:100", "default"},
        {"sphere:60", "whole"},           {"torus:80:20", "voronoi"},
        {"box:300", "default"},           {"sphere:5000", "coarse"},
        {"torus:2500:500", "coarse"},     {"bspline:2500:25", "coarse"},
        {"sphere:5000", "default"},       {"sphere:50000", "default"},
        {"torus:250000:50000", "whole"},  {"bspline:25000:25", "default"},
        {"sphere:50000", "coarse"},       {"sphere:50000", "coarseband"},
        {"torus:187500:62500", "coarse"}, {"torus:187500:62500", "coarseband"},
        {"knots:10:200", "default"},
    };
    std::printf("%-20s %-10s %6s %9s %9s %10s %10s %8s %8s %8s\n", "part", "recipe", "result",
                "estPeakMB", "peakMB", "estOutMB", "outMB", "estS", "s", "firstS");
    for (const Case& c : cases) {
        const std::string dir = out + "/case";
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
        int status = 0;
        const std::string text = RunBenchProcess(
            self, {"--part", c.part, "--recipe", c.recipe, "--as-mb", "1536", "--out", dir},
            status);
        auto value = [&](const char* key) { return BenchValue(text, key); };
        const double mb = 1024.0 * 1024.0;
        std::printf("%-20s %-10s %6.0f %9.0f %9.0f %10.1f %10.1f %8.1f %8.2f %8.2f%s\n", c.part,
                    c.recipe, value("result"), value("est_peak") / mb, value("peak_rss") / mb,
                    value("est_bytes") / mb, value("bytes") / mb, value("est_seconds"),
                    value("seconds"), value("first_layer"),
                    WIFSIGNALED(status) ? "  (signal)" : "");
        std::fflush(stdout);
        std::filesystem::remove_all(dir, ec);
    }
    PrintProgramRuns();
    PrintMeasuredRuns();
    PrintManySpanRuns();
    return 0;
}

// The run's time as the program runs it: the part's own Z range (the
// operator took the part's box), the recipe's layers cutting its top, the
// probe after the estimate. Per part the estimate's set-up and layers beside
// the time to the first layer and the layers' own, and the processors the
// run was given (its processor seconds over its seconds) beside the probe's.
int RunProgramWayTable(const char* self, const std::string& out) {
    const char* parts[] = {"holes:300", "fillets:100", "holes:1000", "box:10000"};
    std::printf("%-12s %6s %6s %7s %7s %8s %8s %7s %6s %6s\n", "part", "probe", "got", "estSet",
                "setS", "estLay", "layS", "estS", "s", "s/est");
    for (const char* part : parts) {
        const std::string dir = out + "/program";
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
        int status = 0;
        // The cube's layers take minutes each: one of them tells the rate.
        const bool oneLayer = std::string(part) == "box:10000";
        const std::string text = RunBenchProcess(
            self,
            {"--part", part, "--recipe", "default", "--part-range", "1", "--layers",
             oneLayer ? "1" : "0", "--as-mb", "3072", "--memory-mb", "0", "--out", dir},
            status);
        auto value = [&](const char* key) { return BenchValue(text, key); };
        const double s = value("seconds"), first = value("first_layer");
        const double estSetUp = value("est_setup"), estLayers = value("est_layers");
        std::printf("%-12s %6.2f %6.2f %7.1f %7.1f %8.1f %8.1f %7.1f %6.1f %6.2f%s\n", part,
                    value("processors"), value("cpu_seconds") / s, estSetUp, first, estLayers,
                    s - first, estSetUp + estLayers, s, s / (estSetUp + estLayers),
                    WIFSIGNALED(status) ? "  (signal)" : "");
        std::fflush(stdout);
        std::filesystem::remove_all(dir, ec);
    }
    return 0;
}

// `runs` runs of the 300-hole plate as the program runs it, one after
// another, each with what the measures of the machine's processor time read
// just before it beside the share it then got over its length (its
// processor seconds over its seconds) and the share it needed to take the
// time its terms stand for at one processor (those over its seconds).
// The shares this bench's earlier runs were given, one "UNIX-SECONDS SHARE"
// line each, as the program keeps them between its runs.
std::vector<ShareReading> ReadShareHistory(const std::string& file) {
    std::vector<ShareReading> recent;
    if (file.empty()) return recent;
    std::ifstream in(file);
    std::string line;
    const double now = static_cast<double>(std::time(nullptr));
    while (std::getline(in, line)) {
        size_t used = 0;
        const double at = plat::ParseDouble(line, &used);
        if (used == 0) continue;
        const double share = plat::ParseDouble(std::string_view(line).substr(used));
        recent.push_back({share, now - at});
    }
    return recent;
}

void NoteShareHistory(const std::string& file, double share) {
    if (!(share > 0.0)) return;
    std::ofstream out(file, std::ios::app);
    out << plat::CFormat("%.0f %.4f\n", static_cast<double>(std::time(nullptr)), share);
}

int RunShareTable(const char* self, int runs, const std::string& out) {
    // load: 1-minute load average; idle: idle processors over the estimate;
    // sess: the sessions' even share (SessionShareNow); estTh, estPr: the
    // share of the estimate's own thread and of the whole process, over
    // estS seconds; procs: what the estimate is costed at (RunProcessorsNow
    // after it); probe: a quarter-second probe of two threads alone; sprMd,
    // sprMn, sprLo: five 50 ms probes over a second; got: the run's
    // processor seconds over its seconds; need: its terms at one processor
    // over its seconds; runId, runSe: idle processors and the sessions' even
    // share over the run; shown/s: the time shown over the run's.
    std::printf("%-8s %5s %5s %5s %5s %5s %5s %5s %5s %5s %5s %5s %5s %5s %5s %5s %6s %6s %7s\n",
                "time", "load", "idle", "sess", "estTh", "estPr", "estS", "procs", "probe", "sprMd",
                "sprMn", "sprLo", "got", "need", "runId", "runSe", "s", "termS", "shown/s");
    for (int i = 0; i < runs; ++i) {
        const std::string dir = out + "/share";
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
        int status = 0;
        const std::time_t now = std::time(nullptr);
        char at[16] = {};
        std::strftime(at, sizeof at, "%H:%M:%S", std::gmtime(&now));
        const std::string text = RunBenchProcess(
            self,
            {"--part", "holes:300", "--recipe", "default", "--part-range", "1", "--share-readings",
             "1", "--as-mb", "3072", "--memory-mb", "0", "--out", dir},
            status);
        auto value = [&](const char* key) { return BenchValue(text, key); };
        const double s = value("seconds"), terms = value("est_terms_one");
        std::printf(
            "%-8s %5.1f %5.2f %5.2f %5.2f %5.2f %5.2f %5.2f %5.2f %5.2f %5.2f %5.2f %5.2f %5.2f "
            "%5.2f %5.2f %6.1f %6.1f %7.2f%s\n",
            at, value("load1"), value("idle_est"), value("session_share"), value("est_share"),
            value("est_process_share"), value("est_wall"), value("processors"),
            value("probe_alone"), value("spread_median"), value("spread_mean"), value("spread_min"),
            value("cpu_seconds") / s, terms / s, value("run_idle"), value("run_session_share"), s,
            terms, value("est_seconds") / s, WIFSIGNALED(status) ? "  (signal)" : "");
        std::fflush(stdout);
        std::filesystem::remove_all(dir, ec);
    }
    return 0;
}

// The output bytes: the estimate beside what real runs wrote, over parts,
// sizes and recipes, each run cut through the middle of its part (its first
// layer there) with few layers where the part is large. The estimate must
// never be under (a run must not fill the disk) and not far over (a run that
// fits must not be refused).
int RunBytesTable(const char* self, const std::string& out) {
    struct Case {
        const char* part;
        const char* recipe;
        const char* layers;  // "0": the recipe's
    };
    const Case cases[] = {
        {"sphere:2.5", "default", "0"},          {"box:100", "default", "0"},
        {"box:100", "default+add", "0"},         {"sphere:100", "default", "0"},
        {"torus:80:20", "voronoi", "0"},         {"cylinder:60:100", "whole", "0"},
        {"cylinder:60:100", "default+add", "0"}, {"holes:100", "default", "2"},
        {"holes:1024", "coarse", "0"},           {"holes:1024", "coarse+add", "0"},
        {"holes:1024", "default", "1"},          {"grid:1000:10", "coarse", "0"},
        {"grid:1000:10", "default", "1"},        {"bspline:2500:25", "coarse", "0"},
        {"bspline:2500:25", "coarseband", "0"},  {"box:10000", "coarseband", "0"},
        {"box:10000", "coarse+add", "0"},        {"sphere:25000", "coarseband", "0"},
        {"torus:18750:6250", "coarseband", "0"}, {"box:1500000", "coarseband", "1"},
        {"sphere:750000", "coarseband", "1"},
    };
    std::printf("%-20s %-12s %6s %6s %10s %10s %6s %8s\n", "part", "recipe", "layers", "result",
                "estOutMB", "outMB", "ratio", "estMs");
    for (const Case& c : cases) {
        const std::string dir = out + "/bytes";
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
        int status = 0;
        const std::string text =
            RunBenchProcess(self,
                            {"--part", c.part, "--recipe", c.recipe, "--layers", c.layers,
                             "--z-mid", "1", "--as-mb", "3072", "--memory-mb", "0", "--out", dir},
                            status);
        const double mb = 1024.0 * 1024.0;
        const double est = BenchValue(text, "est_bytes"), bytes = BenchValue(text, "bytes");
        std::printf("%-20s %-12s %6s %6.0f %10.1f %10.1f %6.2f %8.0f%s\n", c.part, c.recipe,
                    c.layers, BenchValue(text, "result"), est / mb, bytes / mb, est / bytes,
                    BenchValue(text, "est_ms"), WIFSIGNALED(status) ? "  (signal)" : "");
        std::fflush(stdout);
        std::filesystem::remove_all(dir, ec);
    }
    return 0;
}

// Runs of the program itself (Xvfb, the operator's clicks, VmHWM reset
// before each run; recipe "coarseband": 4 layers at 0.5 mm in 100 m scan
// bands, Z stage), with the program's resident size before the run, its
// peak and the seconds from 分析並執行 to the run dialog, beside what the
// estimate says now for the same box, face kind and baseline. The machine's
// load is given: the times are of a loaded machine.
void PrintProgramRuns() {
    using Mesh = EstimateContext::Mesh;
    struct ProgramRun {
        const char* part;
        double x0, x1, y0, y1, z0, z1;  // mm, the part's box
        Mesh mesh;
        double baselineMb, peakMb, seconds;
        const char* when;
    };
    const ProgramRun runs[] = {
        {"bspline 25 m deg 25", 0, 25000, 0, 25000, 0, 4698, Mesh::FreeForm, 235, 979, 13.5,
         "2026-12-14, load 15-35"},
        {"torus 500 m", -250000, 250000, -250000, 250000, 0, 125000, Mesh::Torus, 200, 332, 94,
         "2026-12-14, load 15-35"},
        {"torus 500 m", -250000, 250000, -250000, 250000, 0, 125000, Mesh::Torus, 189, 270, 547,
         "2026-12-15, load 35-46"},
        {"bspline 25 m deg 25", 0, 25000, 0, 25000, 0, 4698, Mesh::FreeForm, 216, 986, 62.4,
         "2026-12-15, load 35-46"},
    };
    const EngravingParams p = Recipe("coarseband", std::filesystem::temp_directory_path());
    std::printf("\nprogram runs (coarseband)\n%-22s %9s %9s %9s %6s %8s %8s %6s  %s\n", "part",
                "baseMB", "estPeakMB", "peakMB", "ratio", "estS", "s", "ratio", "measured");
    for (const ProgramRun& r : runs) {
        EstimateContext context;
        context.mesh = r.mesh;
        context.baselineBytes = r.baselineMb * 1024.0 * 1024.0;
        const RunEstimate e = EstimateGeomRun(r.x0, r.x1, r.y0, r.y1, r.z0, r.z1, p, context);
        const double estMb = e.peakBytes / (1024.0 * 1024.0);
        std::printf("%-22s %9.0f %9.0f %9.0f %6.2f %8.1f %8.1f %6.2f  %s\n", r.part, r.baselineMb,
                    estMb, r.peakMb, estMb / r.peakMb, e.seconds, r.seconds, e.seconds / r.seconds,
                    r.when);
    }
}

// Runs of this bench (--part, one process each, 3 GiB address space) on a
// machine at load 40-66, beside what the estimate says now for the same
// part and recipe, and what it said before it followed the part's outline
// (oldEstMb, 0: not taken). The run's z top is 0: a part centred there is
// cut through its middle, a part above it (the boxes) not at all.
void PrintMeasuredRuns() {
    struct MeasuredRun {
        const char* part;
        const char* recipe;
        double mb, seconds, peakMb, oldEstMb;
    };
    const MeasuredRun runs[] = {
        {"block:1000000:5:5", "coarse", 56.1, 17.7, 81.7, 5655.9},
        {"block:1000000:5:5", "coarseband", 55.7, 26.5, 70.6, 2651.2},
        {"block:1000000:5:5:30", "coarse", 1142.2, 92.8, 48.5, 0},
        {"block:100000:5:5", "coarse", 11.1, 1.6, 34.7, 0},
        {"block:100000:5:5:30", "coarse", 111.5, 9.5, 48.4, 0},
        {"block:200000:200000:1", "coarseband", 772.4, 131.5, 154.3, 1731.3},
        {"box:10000", "coarseband", 24.7, 4.0, 35.6, 96.3},
        {"box:10000", "coarse+add", 24.2, 4.3, 35.3, 64.1},
        {"sphere:2500", "coarseband", 23.8, 29.3, 310.3, 47.1},
        {"sphere:2500", "coarse+add", 11.8, 35.6, 302.5, 31.3},
        {"sphere:25000", "coarseband", 245.2, 52.7, 307.5, 481.2},
        {"torus:18750:6250", "coarseband", 306.0, 48.4, 768.8, 481.2},
        {"torus:187500:62500", "coarseband", 2318.8, 236.1, 165.6, 6250.9},
        {"bspline:2500:25", "coarseband", 16.0, 31.7, 218.8, 23.6},
        {"sphere:100", "default", 49.4, 25.1, 200.7, 168.8},
        {"box:100", "default", 29.9, 8.1, 37.5, 75.3},
        {"torus:80:20", "voronoi", 83.7, 33.5, 190.4, 168.8},
        {"sphere:60", "whole", 57.1, 7.3, 124.2, 116.2},
        {"step:/usr/share/opencascade/data/step/screw.step", "default", 9.1, 1.3, 49.5, 68.1},
        {"step:/usr/share/opencascade/data/step/linkrods.step", "default", 2.8, 5.5, 70.5, 12.1},
        {"step:/usr/share/opencascade/data/step/screw.step", "coarse+add", 0.03, 0.9, 40.5, 0.4},
        // The sample models scaled 100 times (the size trial's STEP files).
        {"step:/tmp/sizes/screw_x100.step", "coarseband", 7.2, 3.7, 84.9, 18.9},
        {"step:/tmp/sizes/CrankArm_x100.step", "coarseband", 10.4, 3.9, 84.7, 100.6},
        {"step:/tmp/sizes/Motor-c_x100.step", "coarse", 74.5, 21.6, 344.4, 153.0},
        {"step:/tmp/sizes/Pump_TopCover_x100.step", "coarse+add", 67.6, 7.7, 120.9, 154.3},
        {"step:/tmp/sizes/bottle_x100.step", "coarseband", 14.9, 14.9, 322.1, 51.5},
        {"step:/tmp/sizes/bs3_50m.step", "coarseband", 318.0, 55.8, 497.4, 481.2},
        // Parts whose run is mostly the set-up (2026-12-15, load 35-40, three
        // probes side by side). The estimate before it counted solids, faces
        // and rows of tori gave 0.7-2.8 s for each compound and 5.3 s at most
        // for the sample models, and peaks of 320, 94, 769, 768, 493, 201,
        // 82, 326, 769, 201 MB for the compounds in this order, 533, 365,
        // 768, 578, 229 MB for the sample models.
        {"solids:1000:box:10", "coarse", 2.87, 35.8, 376, 0},
        {"solids:100:box:10", "coarse", 0.83, 8.8, 68, 0},
        {"solids:1000:sphere:10", "coarse", 2.74, 48.4, 290, 0},
        {"solids:300:sphere:10", "coarse", 1.43, 26.6, 199, 0},
        {"solids:100:sphere:10", "coarse", 0.79, 15.8, 106, 0},
        {"solids:1000:cylinder:10", "coarse", 2.74, 33.0, 223, 0},
        {"solids:100:cylinder:10", "coarse", 0.80, 6.3, 51, 0},
        {"solids:1000:box:10", "coarse@40x1", 20.93, 32.7, 421, 0},
        {"solids:1000:sphere:10", "coarse@40x1", 15.04, 54.7, 311, 0},
        {"solids:1000:cylinder:10", "coarse@40x1", 17.57, 43.2, 226, 0},
        {"fillets:100", "coarse", 0.27, 38.7, 227, 0},
        {"brep:/usr/share/opencascade/data/occ/Motor-c.brep", "setup", 0.01, 6.8, 78, 0},
        {"brep:/usr/share/opencascade/data/occ/bottle.brep", "setup", 0.01, 4.9, 56, 0},
        {"brep:/usr/share/opencascade/data/occ/MODERN_Cooker_1.brep", "setup", 0.01, 5.0, 68, 0},
        {"brep:/usr/share/opencascade/data/occ/MODERN_Sink_1.brep", "setup", 0.01, 8.7, 67, 0},
        {"brep:/usr/share/opencascade/data/occ/Pump_TopCover.brep", "setup", 0.01, 4.9, 55, 0},
        // Compounds of 100 to 5,000 small solids and drilled plates
        // (2026-12-15, load 25-35, three to six probes side by side; the
        // compounds with --z-mid 1). The estimate before the per-solid term
        // was refitted gave peaks of 159, 436, 779, 1,125, 2,003 and 804 MB
        // for the compounds in this order; before the fillets and drilled
        // planes were timed, 3.2, 19.3 and 1.7 s for the plates.
        {"solids:100:sphere:1:2", "default", 6.0, 31.1, 111, 0},
        {"solids:1000:sphere:1:2", "default", 12.9, 139.6, 300, 0},
        {"solids:3000:sphere:1:2", "default", 22.6, 145.5, 466, 0},
        {"solids:5000:sphere:1:2", "default", 29.7, 192.0, 650, 0},
        {"solids:5000:box:1:2", "default", 47.6, 699.9, 1796, 0},
        {"grid:2000:0.5", "default", 210.9, 200.8, 524, 0},
        {"fillets:25", "setup", 0.0, 24.7, 87, 0},
        {"fillets:300", "setup", 0.0, 135.5, 196, 0},
        {"holes:300", "setup", 0.0, 34.7, 95, 0},
    };
    std::printf("\nmeasured runs (2026-12-15)\n%-44s %-10s %9s %9s %9s %6s %7s %7s %8s %8s %7s\n",
                "part", "recipe", "oldEstMB", "estMB", "outMB", "ratio", "estS", "s", "estPeak",
                "peakMB", "estMs");
    const double mb = 1024.0 * 1024.0;
    for (const MeasuredRun& r : runs) {
        SceneNode node;
        node.shape = MakePart(r.part);
        if (node.shape.IsNull()) {
            std::printf("%-44s %-10s (part not found)\n", r.part, r.recipe);
            continue;
        }
        RunEstimate e;
        const auto t0 = std::chrono::steady_clock::now();
        EstimatePartRun(node, Recipe(r.recipe, std::filesystem::temp_directory_path()), e);
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                .count();
        std::printf("%-44s %-10s %9.1f %9.1f %9.1f %6.2f %7.1f %7.1f %8.0f %8.0f %7.1f\n", r.part,
                    r.recipe, r.oldEstMb, e.outputBytes / mb, r.mb, e.outputBytes / mb / r.mb,
                    e.seconds, r.seconds, e.peakBytes / mb, r.peakMb, ms);
        std::fflush(stdout);
    }
}

// Runs of this bench on cubic slabs of many knot spans (default recipe, 16
// layers down from the part's top, load 40-55 on 8 processors), each with
// the share a probe was given just before, beside what the estimate says
// now at that share: the whole run, and its sections (each layer's start
// to its first pass, summed from --trace).
void PrintManySpanRuns() {
    struct ManySpanRun {
        const char* part;
        double processors, seconds, sections;
    };
    const ManySpanRun runs[] = {
        {"knots:10:200", 0.58, 161.2, 157.0},
        {"knots:1000:200", 0.91, 143.3, 12.9},
    };
    std::printf("\nmany-span runs (2026-12-16)\n%-16s %6s %8s %8s %6s %10s %10s %6s %7s\n", "part",
                "procs", "estS", "s", "ratio", "estSectS", "sectS", "ratio", "estMs");
    for (const ManySpanRun& r : runs) {
        SceneNode node;
        node.shape = MakePart(r.part);
        Bnd_Box box;
        BRepBndLib::Add(node.shape, box, Standard_False);
        if (box.IsVoid()) continue;
        double x0 = 0, y0 = 0, z0 = 0, x1 = 0, y1 = 0, z1 = 0;
        box.Get(x0, y0, z0, x1, y1, z1);
        EngravingParams p = Recipe("default", std::filesystem::temp_directory_path());
        p.zTop = z1;
        PartEstimateWatch watch;
        watch.processors = r.processors;
        RunEstimate e;
        const auto t0 = std::chrono::steady_clock::now();
        EstimatePartRun(node, p, e, watch);
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                .count();
        const double sections = e.layers * e.sectionSeconds;
        std::printf("%-16s %6.2f %8.1f %8.1f %6.2f %10.1f %10.1f %6.2f %7.0f\n", r.part,
                    r.processors, e.seconds, r.seconds, e.seconds / r.seconds, sections, r.sections,
                    sections / r.sections, ms);
        std::fflush(stdout);
    }
}

int main(int argc, char** argv) {
    // Idle workers sleep as they do in the program, so the figures are its own.
    plat::RestartWithSleepingWorkers(argv);
    std::string part, recipe = "default", out, traceFile, saveStep;
    double asMb = 0.0, memoryMb = 1024.0, diskMb = 0.0, cancelAfter = -1.0, residentMb = 0.0;
    bool estimateOnly = false;
    double zTop = NAN, zBottom = NAN;  // NAN: the recipe's
    double hatchAngle = NAN;           // degrees; NAN: the recipe's
    int layers = 0;                    // 0: the recipe's
    bool zMid = false;                 // the layers start at the middle of the part's box
    bool partRange = false;            // the run's Z range is the part's box
    int meshReport = 0;
    double meshChords = 0.0;
    int cancelInLayer = 0;  // 0: --cancel-after counts from the run's start
    bool shareReadings = false;
    std::string shareHistory;  // empty: no earlier readings
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i], value = argv[i + 1];
        if (key == "--part") part = value;
        if (key == "--recipe") recipe = value;
        if (key == "--out") out = value;
        if (key == "--as-mb") asMb = std::atof(value.c_str());
        if (key == "--memory-mb") memoryMb = std::atof(value.c_str());
        if (key == "--disk-mb") diskMb = std::atof(value.c_str());
        if (key == "--cancel-after") cancelAfter = std::atof(value.c_str());
        if (key == "--resident-mb") residentMb = std::atof(value.c_str());
        if (key == "--estimate-only") estimateOnly = value == "1";
        if (key == "--trace") traceFile = value;
        if (key == "--mesh-report") meshReport = std::atoi(value.c_str());
        if (key == "--mesh-chords") meshChords = std::atof(value.c_str());
        if (key == "--save-step") saveStep = value;
        if (key == "--z-top") zTop = std::atof(value.c_str());
        if (key == "--z-bottom") zBottom = std::atof(value.c_str());
        if (key == "--hatch-angle") hatchAngle = std::atof(value.c_str());
        if (key == "--layers") layers = std::atoi(value.c_str());
        if (key == "--z-mid") zMid = value == "1";
        if (key == "--part-range") partRange = value == "1";
        if (key == "--cancel-in-layer") cancelInLayer = std::atoi(value.c_str());
        if (key == "--share-readings") shareReadings = value == "1";
        if (key == "--share-history") shareHistory = value;
    }
    if (cancelInLayer > 0 && cancelAfter < 0.0) cancelAfter = 0.0;
    if (argc >= 2 && std::string(argv[1]) == "--bytes-table") {
        const std::string dir =
            argc >= 3 ? argv[2]
                      : (std::filesystem::temp_directory_path() / "orvo_bytes_bench").string();
        return RunBytesTable("/proc/self/exe", dir);
    }
    if (argc >= 2 && std::string(argv[1]) == "--program-way") {
        const std::string dir =
            argc >= 3 ? argv[2]
                      : (std::filesystem::temp_directory_path() / "orvo_budget_bench").string();
        return RunProgramWayTable("/proc/self/exe", dir);
    }
    if (argc >= 3 && std::string(argv[1]) == "--share-table") {
        const std::string dir =
            argc >= 4 ? argv[3]
                      : (std::filesystem::temp_directory_path() / "orvo_share_bench").string();
        return RunShareTable("/proc/self/exe", std::atoi(argv[2]), dir);
    }
    if (argc == 2 && std::string(argv[1]) == "--program-runs") {
        PrintProgramRuns();
        PrintMeasuredRuns();
        PrintManySpanRuns();
        return 0;
    }
    if (part.empty()) {
        if (out.empty())
            out = (std::filesystem::temp_directory_path() / "orvo_budget_bench").string();
        return RunTable("/proc/self/exe", out);
    }
    if (out.empty()) {
        std::fprintf(stderr, "usage: %s --part PART --out DIR [--recipe R] [--as-mb N]\n", argv[0]);
        return 2;
    }
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer reserved terabytes of address space for its shadow at
    // start: under a cap every later allocation of its own would fail, so
    // the probe runs uncapped there and only the program's budget holds.
    asMb = 0.0;
#endif
    // The program's allocator settings, so that the peak read is the one
    // the program would reach.
    plat::KeepFreedMemoryReturnable();
    if (asMb > 0.0 && !plat::CapAddressSpace(static_cast<uint64_t>(asMb * 1024.0 * 1024.0), 8)) {
        return 3;
    }
    std::filesystem::create_directories(out);
    // Registered before any job is left, so it runs after those are joined.
    std::atexit(PrintCancelToExit);
    // Written, so that every page of it is resident.
    const std::vector<char> held(static_cast<size_t>(std::max(0.0, residentMb) * 1024.0 * 1024.0),
                                 1);
    SceneNode node;
    node.name = L"probe";
    node.shape = MakePart(part);
    if (node.shape.IsNull()) {
        std::fprintf(stderr, "no part from %s\n", part.c_str());
        return 2;
    }
    if (!saveStep.empty()) {
        STEPControl_Writer writer;
        const bool written = writer.Transfer(node.shape, STEPControl_AsIs) == IFSelect_RetDone &&
                             writer.Write(saveStep.c_str()) == IFSelect_RetDone;
        return written ? 0 : 4;
    }
    EngravingParams params = Recipe(recipe, out);
    if (!std::isnan(zTop)) params.zTop = zTop;
    if (!std::isnan(zBottom)) params.zBottom = zBottom;
    if (!std::isnan(hatchAngle)) params.hatchAngle = hatchAngle;
    if (layers > 0) params.layers = layers;
    if (zMid || partRange) {
        Bnd_Box box;
        BRepBndLib::Add(node.shape, box, Standard_False);
        if (!box.IsVoid()) {
            double x0 = 0, y0 = 0, z0 = 0, x1 = 0, y1 = 0, z1 = 0;
            box.Get(x0, y0, z0, x1, y1, z1);
            params.zTop = zMid ? 0.5 * (z0 + z1) : z1;
            params.zBottom = zMid ? params.zTop : z0;
        }
    }
    std::printf("baseline=%.0f\n", ResidentBytes());
    if (meshReport > 0)
        return MeshReport(node.shape, std::max(0.002, std::min(params.hatchSpacing / 4, 0.05)),
                          meshReport, meshChords);
    RunEstimate estimate;
    const auto estimateStart = std::chrono::steady_clock::now();
    if (estimateOnly && cancelAfter >= 0.0) {
        // The operator's Cancel S seconds into the estimate: how long the
        // estimate runs on after it.
        std::atomic<bool> cancel{false};
        std::atomic<int64_t> raisedNs{0};
        PartEstimateWatch watch;
        watch.cancel = &cancel;
        // When each step ended (ms into the estimate): where the cancel fell.
        std::string steps;
        watch.stepped = [&](int step) {
            steps += plat::CFormat("%d@%.0f ", step,
                                   std::chrono::duration<double, std::milli>(
                                       std::chrono::steady_clock::now() - estimateStart)
                                       .count());
        };
        std::thread canceller([&] {
            std::this_thread::sleep_for(std::chrono::duration<double>(cancelAfter));
            raisedNs = BenchNowNs();
            cancel = true;
        });
        const bool done = EstimatePartRun(node, params, estimate, watch);
        const int64_t endNs = BenchNowNs();
        canceller.join();
        std::printf("est_done=%d\nest_ms=%.0f\n", done ? 1 : 0,
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() -
                                                              estimateStart)
                        .count());
        std::printf("est_steps=%s\n", steps.c_str());
        if (!done) std::printf("est_cancel_latency_ms=%.1f\n", (endNs - raisedNs.load()) / 1e6);
        return 0;
    }
    // Judged by the run's own limits, as the program's estimate is: a part
    // its size alone refuses is not cut.
    RunLimits limits;
    limits.memoryBytes =
        memoryMb > 0.0 ? static_cast<uint64_t>(memoryMb * 1024.0 * 1024.0) : UINT64_MAX;
    if (memoryMb > 0.0)
        limits.diskFreeBytes = diskMb > 0.0 ? static_cast<uint64_t>(diskMb * 1024.0 * 1024.0)
                                            : FreeDiskBytes(params.folder);
    PartEstimateWatch judged;
    judged.limits = &limits;
    const int machineProcessors = static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
    const sharebench::ProcessorTicks ticksBefore = sharebench::ReadProcessorTicks();
    const double threadBefore = sharebench::ThreadSeconds();
    const double processBefore = ProcessSeconds();
    const auto wallBefore = std::chrono::steady_clock::now();
    const ProcessorWatch given;
    EstimatePartRun(node, params, estimate, judged);
    const ProcessorSample estimateSample = given.Sample();
    const double estWall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
    const double estShare = (sharebench::ThreadSeconds() - threadBefore) / std::max(1e-6, estWall);
    const double estProcessShare = (ProcessSeconds() - processBefore) / std::max(1e-6, estWall);
    const double idleEst = sharebench::IdleProcessorsBetween(
        ticksBefore, sharebench::ReadProcessorTicks(), machineProcessors);
    std::printf("est_terms_one=%.2f\n", RunEstimateAtProcessors(estimate, 1.0).seconds);
    // The time as the program would estimate it on this machine now, for a
    // run that is not refused.
    double processors = 0.0;
    double processorsRead = 0.0;
    if (RunEstimateLimit(estimate, limits) == RunLimit::None) {
        processorsRead = RunProcessorsNow(estimateSample);
        LoadAverage load;
        if (plat::LoadAverages(load.one, load.five, load.fifteen))
            load.processors = plat::UsableProcessors();
        processors = RunProcessorsExpected(processorsRead, ReadShareHistory(shareHistory), load);
        // The time at the moment's reading alone, as it was costed before.
        std::printf("est_seconds_read=%.1f\n",
                    RunEstimateAtProcessors(estimate, processorsRead).seconds);
        estimate = RunEstimateAtProcessors(estimate, processors);
        std::printf("load_averages=%.1f/%.1f/%.1f\n", load.one, load.five, load.fifteen);
    }
    std::printf("processors=%.2f\nprocessors_read=%.2f\n", processors, processorsRead);
    if (shareReadings) {
        // Short probes spread over a second, and between them a look at
        // which sessions have threads waiting.
        std::vector<double> probes;
        double session = 0.0;
        constexpr int kProbes = 5;
        for (int i = 0; i < kProbes; ++i) {
            probes.push_back(plat::ProcessorShareNow(2, 50));
            session += sharebench::SessionShareNow() / kProbes;
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
        }
        std::sort(probes.begin(), probes.end());
        // The single quarter-second probe taken alone before.
        std::printf("probe_alone=%.3f\n", plat::ProcessorShareNow(2, 250));
        double mean = 0.0;
        for (double p : probes) mean += p / kProbes;
        std::printf(
            "est_share=%.3f\nest_process_share=%.3f\nest_wall=%.3f\nidle_est=%.2f\n"
            "load1=%.2f\n",
            estShare, estProcessShare, estWall, idleEst, sharebench::LoadAverage());
        std::printf("spread_median=%.3f\nspread_mean=%.3f\nspread_min=%.3f\nsession_share=%.3f\n",
                    probes[kProbes / 2], mean, probes.front(), session);
    }
    std::printf("est_ms=%.0f\n", std::chrono::duration<double, std::milli>(
                                     std::chrono::steady_clock::now() - estimateStart)
                                     .count());
    // The set-up's face mesh as planned now, with the room under its ceiling.
    double planTriangles = 0.0, planLargeRound = 0.0;
    const double tolerance = std::max(0.002, std::min(params.hatchSpacing / 4, 0.05));
    const double planBytes = GeomVuvezaProvider::FaceMeshSetUpBytes(
        node.shape, tolerance,
        facemesh::PlanningRoom(std::max(0.0, facemesh::kResidentCeiling - ResidentBytes())),
        &planTriangles, nullptr, &planLargeRound);

    std::printf("plan_bytes=%.0f\nplan_triangles=%.0f\nplan_large_round=%.0f\n", planBytes,
                planTriangles, planLargeRound);
    if (!estimate.sectionShape.empty()) {
        std::printf("est_section=%.3f\nest_shape=", estimate.sectionSeconds);
        for (const double s : estimate.sectionShape) std::printf(" %.3f", s);
        std::printf("\n");
    }
    if (estimateOnly) {
        std::printf("est_peak=%.0f\nest_bytes=%.0f\nest_seconds=%.1f\n", estimate.peakBytes,
                    estimate.outputBytes, estimate.seconds);
        std::printf("est_setup=%.1f\nest_layers=%.1f\n", estimate.setUpSeconds,
                    estimate.layers * (estimate.sectionSeconds + estimate.passSeconds));
        return 0;
    }

    GeomCoreOptions options;
    // --memory-mb 0: no budget (the run goes until it ends or fails).
    options.memoryBytes =
        memoryMb > 0.0 ? static_cast<uint64_t>(memoryMb * 1024.0 * 1024.0) : UINT64_MAX;
    options.checkDisk = memoryMb > 0.0;
    options.diskFreeBytes = static_cast<uint64_t>(diskMb * 1024.0 * 1024.0);
    std::wstring refusal, summary;
    options.refusal = &refusal;
    options.estimate = &summary;
    std::atomic<bool> cancel{false};
    const auto t0 = std::chrono::steady_clock::now();
    double firstLayer = -1.0;
    // The process's processor seconds at the run's start and at its first
    // layer: the set-up's own.
    double cpuAtStart = 0.0, setUpCpu = -1.0;
    int setUpCalls = 0;
    // When the run first reported layer --cancel-in-layer (0: not yet).
    std::atomic<int64_t> layerSeenNs{0};
    std::atomic<bool> runReturned{false};
    // --trace FILE: every progress call, "ms layer layers pass passes
    // percent region regions residentMB", for the remaining-time model's figures
    // and the resident size step by step.
    std::FILE* trace = traceFile.empty() ? nullptr : std::fopen(traceFile.c_str(), "w");
    if (trace != nullptr)
        std::fprintf(trace, "# %s %s est_setup=%.2f est_section=%.3f est_pass=%.3f layers=%.0f\n",
                     part.c_str(), recipe.c_str(), estimate.setUpSeconds, estimate.sectionSeconds,
                     estimate.passSeconds, estimate.layers);
    // The estimate's shape of the sections over the layers, beside the
    // sections the trace measures.
    if (trace != nullptr && !estimate.sectionShape.empty()) {
        std::fprintf(trace, "# est_shape");
        for (const double s : estimate.sectionShape) std::fprintf(trace, " %.3f", s);
        std::fprintf(trace, "\n");
    }
    int traceLayer = -1;
    const EngraveProgressFn progress = [&](int layer, int layers, int pass, int passes, int percent,
                                           int region, int regions) {
        if (trace != nullptr)
            std::fprintf(
                trace, "%.0f %d %d %d %d %d %d %d %.0f\n",
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                    .count(),
                layer, layers, pass, passes, percent, region, regions, ResidentBytes() / 1048576.0);
        // At each new layer, the allocator's figures: what is in use
        // beside what it holds free (MB), so a resident size that climbs
        // shows whether the run holds it or the pools keep it.
        if (trace != nullptr && layer != traceLayer) {
            traceLayer = layer;
            const struct mallinfo2 m = mallinfo2();
            std::fprintf(trace, "# heap layer=%d rss=%.1f in_use=%.1f free=%.1f mapped=%.1f\n",
                         layer, ResidentBytes() / 1048576.0,
                         static_cast<double>(m.uordblks + m.hblkhd) / 1048576.0,
                         static_cast<double>(m.fordblks) / 1048576.0,
                         static_cast<double>(m.hblkhd) / 1048576.0);
        }
        if (pass == kEngraveSetUpPass) ++setUpCalls;
        if (cancelInLayer > 0 && layer == cancelInLayer && pass != kEngraveSetUpPass &&
            layerSeenNs.load() == 0)
            layerSeenNs = BenchNowNs();
        if (layer >= 1 && firstLayer < 0.0) {
            setUpCpu = ProcessSeconds() - cpuAtStart;
            firstLayer =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        }
    };
    // --cancel-after S: the operator's Cancel S seconds into the run (or
    // into layer --cancel-in-layer).
    std::thread canceller;
    if (cancelAfter >= 0.0)
        canceller = std::thread([&] {
            if (cancelInLayer > 0) {
                while (layerSeenNs.load() == 0 && !runReturned.load())
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                if (runReturned.load()) return;
            }
            std::this_thread::sleep_for(std::chrono::duration<double>(cancelAfter));
            if (runReturned.load()) return;
            gCancelAtNs = BenchNowNs();
            cancel = true;
        });
    // --share-readings: the idle processors and the sessions' even share
    // over the run, looked at every second.
    std::atomic<bool> runOver{false};
    double runSession = 0.0;
    int runLooks = 0;
    const sharebench::ProcessorTicks runTicks = sharebench::ReadProcessorTicks();
    std::thread looker;
    if (shareReadings)
        looker = std::thread([&] {
            while (!runOver.load()) {
                for (int i = 0; i < 20 && !runOver.load(); ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                if (runOver.load()) break;
                runSession += sharebench::SessionShareNow();
                ++runLooks;
            }
        });
    cpuAtStart = ProcessSeconds();
    const int32_t result =
        RunGeomCoreWith(&node, params, nullptr, progress, &cancel, nullptr, options);
    const double cpuSeconds = ProcessSeconds() - cpuAtStart;
    runOver = true;
    if (!shareHistory.empty()) {
        // As the program keeps them: the estimate's reading and the run's.
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        NoteShareHistory(shareHistory, processorsRead);
        if (wall > 5.0) NoteShareHistory(shareHistory, cpuSeconds / wall);
    }
    if (looker.joinable()) {
        looker.join();
        std::printf("run_idle=%.2f\nrun_session_share=%.3f\n",
                    sharebench::IdleProcessorsBetween(runTicks, sharebench::ReadProcessorTicks(),
                                                      machineProcessors),
                    runLooks > 0 ? runSession / runLooks : 0.0);
    }
    const int64_t returnedNs = BenchNowNs();
    runReturned = true;
    if (canceller.joinable()) canceller.join();
    if (trace != nullptr) std::fclose(trace);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

    uint64_t bytes = 0, files = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(out, ec))
        if (entry.is_regular_file(ec)) {
            bytes += entry.file_size(ec);
            ++files;
        }
    // The peak of this process' own memory: its getrusage figure keeps the
    // high-water mark of the process it was started from (a test binary
    // that has grown to hundreds of MB passes it on through fork and exec).
    const double peakRss = PeakResidentBytes();
    std::printf("result=%d\n", result);
    // What was held, read after the run (so it is held through it).
    std::printf("held=%zu\n", held.empty() ? size_t{0} : held.size() * size_t(held.back()));
    Print("refusal", refusal);
    Print("estimate", RunEstimateSummary(estimate));
    std::printf("est_peak=%.0f\nest_bytes=%.0f\nest_seconds=%.1f\n", estimate.peakBytes,
                estimate.outputBytes, estimate.seconds);
    std::printf("est_setup=%.1f\nest_section=%.3f\n", estimate.setUpSeconds,
                estimate.sectionSeconds);
    std::printf("first_layer=%.2f\nsetup_calls=%d\nsetup_cpu_seconds=%.1f\n", firstLayer,
                setUpCalls, setUpCpu);
    std::printf("est_layers=%.1f\ncpu_seconds=%.1f\n",
                estimate.layers * (estimate.sectionSeconds + estimate.passSeconds), cpuSeconds);
    // s from the cancel to the run's return.
    if (gCancelAtNs.load() != 0 && result == kGeomCoreCancelled)
        std::printf("cancel_latency=%.2f\n", (returnedNs - gCancelAtNs.load()) * 1e-9);
    // What the run left resident once it returned (the next run's baseline).
    std::printf("resident_after=%.0f\n", ResidentBytes());
    std::printf("peak_rss=%lld\nbytes=%llu\nfiles=%llu\nseconds=%.2f\n",
                static_cast<long long>(peakRss), static_cast<unsigned long long>(bytes),
                static_cast<unsigned long long>(files), seconds);
    return 0;
}
