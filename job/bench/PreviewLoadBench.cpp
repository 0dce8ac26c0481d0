// preview_load_bench: the run dialog's preview loader on its two heaviest
// kinds of slot, timed on one core (the loader is one thread; the process
// is pinned to one CPU before the timing).
//
//   preview_load_bench [--folder FOLDER] [--runs N]
//
// 1. screw: the slot with the most region-file bytes of an analysis of
//    step/screw.step (Voronoi regions, production hatch spacing, dots,
//    clean and polish), or of FOLDER when given.
// 2. polish512: one polish pass of 512 region files, as a large part's
//    polish writes them (no catalog, so the loader scans to region 512 and
//    keeps every second polyline).
//
// Each slot is loaded N times (default 5); the first load and the median are
// printed with the geometry handed over. Target: under 1 s each.
#include <BRepBndLib.hxx>
#include <Bnd_Box.hxx>
#include <STEPControl_Reader.hxx>

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "document/SceneNode.h"
#include "engraving/geomcore/GeomCoreDriver.h"
#include "engraving/toolkit/DxfFileNames.h"
#include "engraving/toolkit/DxfTextBuffer.h"
#include "job/MetaCatalog.h"
#include "job/PathDataSource.h"
#include "job/PreviewLoader.h"
#include "job/RunSlots.h"
#include "platform/Paths.h"
#include "platform/Prompt.h"
#include "platform/Text.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double kTargetSeconds = 1.0;

// Fills the folder with region files by running the analysis on a sample solid; false when the
// file cannot be read, holds no shape or the analysis returns 0 or less.
bool MakeScrewFolder(const fs::path& folder) {
    STEPControl_Reader reader;
    if (reader.ReadFile("/usr/share/opencascade/data/step/screw.step") != IFSelect_RetDone)
        return false;
    reader.TransferRoots();
    SceneNode node;
    node.id = 1;
    node.name = L"screw";
    node.shape = reader.OneShape();
    if (node.shape.IsNull()) return false;
    Bnd_Box box;
    // The last argument leaves the shape's tolerances out, so the z range below follows the
    // geometry itself.
    BRepBndLib::AddOptimal(node.shape, box, true, false);
    double x0, y0, z0, x1, y1, z1;
    box.Get(x0, y0, z0, x1, y1, z1);
    EngravingParams p;  // production hatch, dot and polish settings
    p.folder = plat::FromPath(folder);
    p.zTop = z1;
    p.zBottom = z0;
    p.layers = 0;
    p.layerH = static_cast<float>((z1 - z0) / 12.0);  // a dozen layers keep the analysis short
    p.machineMode = 0;
    p.zByLayer = true;
    p.hatchCount = 2;
    p.voronoiEnabled = true;
    p.voronoiNRegions = 0;            // from the field size
    p.bandScanW = p.bandScanH = 4.0;  // a small field: many regions per layer
    p.dotEnabled = true;
    p.dotLayers = 2;
    p.cleanEnabled = true;
    p.cleanInterval = 4;
    p.polishEnabled = true;
    DxfTextBuffer buffer;
    std::atomic<bool> cancel{false};
    int32_t stop = 0;
    return RunGeomCore(&node, p, &buffer, {}, &cancel, &stop) > 0;
}

// 512 polish regions of 2.5 mm squares on a 32 x 16 grid: lines 0.005 mm
// apart, a vertex every 0.5 mm along them (the polish defaults).
bool MakePolishFolder(const fs::path& folder) {
    constexpr int kRegions = 512, kColumns = 32;
    constexpr double kSide = 2.5, kSpacing = 0.005, kStep = 0.5;
    const std::wstring wfolder = plat::FromPath(folder) + L"/";
    for (int r = 1; r <= kRegions; ++r) {
        // Integer division picks the row before scaling: region 33 gives column 0, row 1, so its
        // corner is at 0, 2.5.
        const double x0 = ((r - 1) % kColumns) * kSide, y0 = ((r - 1) / kColumns) * kSide;
        std::string text;
        AppendDxfHeader(text);
        std::vector<DxfVertex> line;
        // About 500 lines of 6 vertices each, so roughly 3,000 vertices a region and 1.5 million
        // in the pass.
        for (double y = 0; y <= kSide; y += kSpacing) {
            line.clear();
            for (double x = 0; x <= kSide + 1e-9; x += kStep) line.push_back({x0 + x, y0 + y, 0.0});
            AppendDxfPolyline(text, line.data(), line.size());
        }
        AppendDxfEnd(text);
        // Pass 0 here has to agree with the polishPass that main asks the loader for.
        if (WriteDxfTextFile(plat::ToPath(DxfPolishRegionFileName(wfolder, 0, r)), text) !=
            DxfWriteResult::Ok)
            return false;
    }
    return true;
}

// Adds up the sizes of the files the catalog lists for one slot, which main uses to find the
// heaviest one.
uintmax_t SlotBytes(const fs::path& folder, const MetaCatalog& catalog, const PreviewSlot& slot) {
    uintmax_t bytes = 0;
    auto add = [&](const std::string& name) {
        std::error_code ec;
        const uintmax_t n = fs::file_size(folder / name, ec);
        // On failure file_size returns the largest uintmax_t, so adding it would spoil the sum; a
        // missing file counts as nothing.
        if (!ec) bytes += n;
    };
    if (slot.polish) {
        for (const auto& e : catalog.polish)
            if (e.pass == slot.polishPass)
                add(plat::WideToUtf8(DxfPolishRegionFileName(L"", e.pass, e.region)));
    } else if (slot.clean) {
        for (const auto& e : catalog.clean)
            if (e.layer == slot.layer)
                add(plat::WideToUtf8(DxfCleanRegionFileName(L"", e.layer, e.region)));
    } else {
        for (const auto& e : catalog.main)
            if (e.layer == slot.layer && e.pass == slot.pass)
                add(plat::WideToUtf8(catalog.FileName(e)));
    }
    return bytes;
}

struct Timing {
    double first = 0, median = 0;  // seconds
    size_t regions = 0, vertices = 0, points = 0;
};

Timing TimeLoads(const fs::path& folder, const MetaCatalog& catalog, const PreviewSlot& slot,
                 int runs) {
    const std::wstring wfolder = plat::FromPath(folder) + L"/";
    FolderPathSource source(wfolder);
    std::mutex mutex;
    PreviewLoadSource src{&source, &mutex, wfolder, false, &catalog};
    // One source and one scratch serve all the loads, so only the first load starts from fresh
    // ones; what they keep carries over to the next.
    PreviewScratch scratch;
    std::atomic<bool> cancel{false};
    std::vector<double> seconds;
    Timing t;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        PreviewLoadOutcome out = LoadPreviewSlot(src, slot, cancel, scratch, {});
        // The clock stops before the geometry is counted and before out is destroyed, so neither
        // adds to the time.
        seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        t.regions = out.regions.size();
        t.vertices = t.points = 0;
        for (const RegionGeometry& r : out.regions) {
            // The array is flat with three coordinates to a vertex, so 3,000 numbers are 1,000
            // vertices.
            t.vertices += r.vertices.size() / 3;
            t.points += r.points.size() / 3;
        }
    }
    // Read before the sort, which loses the load order. There must be at least one run; main
    // clamps the option to 1.
    t.first = seconds.front();
    std::sort(seconds.begin(), seconds.end());
    // The middle of 5 runs is index 2; for 4 runs index 2 takes the upper of the two middle
    // values.
    t.median = seconds[seconds.size() / 2];
    return t;
}

bool Report(const char* name, uintmax_t bytes, const Timing& t) {
    const bool ok = t.median < kTargetSeconds;
    std::printf(
        "%-10s %4zu regions %9zu vertices %8zu points %7.1f MB   first %.3f s  median %.3f s  %s\n",
        name, t.regions, t.vertices, t.points, double(bytes) / 1e6, t.first, t.median,
        ok ? "(target < 1 s: met)" : "(target < 1 s: MISSED)");
    return ok;
}

void PinToOneCore() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // Asks for the CPUs already allowed, so the one chosen is permitted even under a restricted
    // mask; on failure nothing is changed.
    if (sched_getaffinity(0, sizeof(set), &set) != 0) return;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &set)) {
            CPU_ZERO(&set);
            CPU_SET(cpu, &set);
            sched_setaffinity(0, sizeof(set), &set);
            return;
        }
}

}  // namespace

// Exit codes: 0 when both medians meet the target, 1 when preparation fails, 2 when a median
// misses it.
int main(int argc, char** argv) {
    fs::path folder;
    int runs = 5;
    // An option without its value is ignored, as is an unknown word; a count that is no number
    // becomes 0 in atoi and then 1.
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--folder") && i + 1 < argc)
            folder = argv[++i];
        else if (!std::strcmp(argv[i], "--runs") && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
    }
    // Prompts are answered with OK at once, since no user is there and a wait would stall the run.
    plat::SetPromptAnswerer([](const plat::PromptRequest&) { return plat::IDOK; });
    const fs::path work = fs::temp_directory_path() / "preview_load_bench";
    if (folder.empty()) {
        folder = work / "screw";
        // Only the bench's own folder is emptied, so files from an earlier analysis do not mix in;
        // a folder given by option is left as it is.
        fs::remove_all(folder);
        fs::create_directories(folder);
        std::printf("analysing step/screw.step into %s ...\n", folder.c_str());
        if (!MakeScrewFolder(folder)) {
            std::fprintf(stderr, "analysis failed\n");
            return 1;
        }
    }
    const fs::path polish = work / "polish512";
    fs::remove_all(polish);
    fs::create_directories(polish);
    std::printf("writing 512 polish region files into %s ...\n", polish.c_str());
    if (!MakePolishFolder(polish)) {
        std::fprintf(stderr, "writing the polish files failed\n");
        return 1;
    }

    const MetaLoadResult meta = LoadMetaCatalog(plat::FromPath(folder) + L"/", nullptr, nullptr);
    if (!meta.catalog.valid) {
        std::fprintf(stderr, "no catalog in %s\n", folder.c_str());
        return 1;
    }
    SlotPlan plan;
    for (const auto& e : meta.catalog.main) {
        plan.layerCount = std::max(plan.layerCount, e.layer);
        plan.passes = std::max(plan.passes, e.pass);
    }
    // The catalog lists regions, so a layer turns up once for each of its clean regions and has to
    // be added only once.
    for (const auto& e : meta.catalog.clean)
        if (std::find(plan.cleanLayers.begin(), plan.cleanLayers.end(), e.layer) ==
            plan.cleanLayers.end())
            plan.cleanLayers.push_back(e.layer);
    std::sort(plan.cleanLayers.begin(), plan.cleanLayers.end());
    for (const auto& e : meta.catalog.polish) {
        plan.polishEnabled = true;
        // Polish passes count from 0, so a highest pass of 1 means 2 passes.
        plan.polishPasses = std::max(plan.polishPasses, e.pass + 1);
    }
    const std::vector<PreviewSlot> slots = BuildSlotList(plan);
    PreviewSlot largest;
    uintmax_t largestBytes = 0;
    for (const PreviewSlot& s : slots) {
        const uintmax_t b = SlotBytes(folder, meta.catalog, s);
        // Strictly greater keeps the first of equal slots; when no file has any bytes the default
        // slot stays.
        if (b > largestBytes) largestBytes = b, largest = s;
    }
    if (largest.polish)
        std::printf("screw: %zu slots; the largest is polish pass %d\n", slots.size(),
                    largest.polishPass + 1);
    else
        std::printf("screw: %zu slots; the largest is %s layer %d pass %d\n", slots.size(),
                    largest.clean ? "clean" : "main", largest.layer, largest.pass);

    // Pinned only after the analysis and the writing, so those can still use several cores.
    PinToOneCore();
    const Timing screw = TimeLoads(folder, meta.catalog, largest, runs);
    MetaCatalog none;  // the polish pass without catalog entries
    PreviewSlot polishSlot;
    polishSlot.polish = true;
    polishSlot.polishPass = 0;
    uintmax_t polishBytes = 0;
    for (const auto& e : fs::directory_iterator(polish)) polishBytes += e.file_size();
    const Timing p512 = TimeLoads(polish, none, polishSlot, runs);
    // A single & evaluates both sides, so both results are printed even when one misses.
    const bool ok = Report("screw", largestBytes, screw) & Report("polish512", polishBytes, p512);
    return ok ? 0 : 2;
}
