// geomcore_bench: times RunGeomCore on the sample models of the OCCT data
// package and prints wall time, layers per second, peak resident memory and
// the bytes written.
//
//   geomcore_bench [--case head|screw|all] [--out FOLDER] [--keep]
//
// Cases:
//   head   stl/head.stl, layer height 0.1 mm over the whole Z range, hatch
//          spacing 0.45 mm, one pass, whole-layer mode, additive;
//   screw  step/screw.step over the whole Z range, Voronoi regions with a
//          10 × 10 mm scan field, the record's other defaults, subtractive.
// Set ORVOVUVEZA_DEBUG=1 to see the driver's phase timing on standard error.
#include <BRep_Builder.hxx>
#include <Bnd_Box.hxx>
#include <BRepBndLib.hxx>
#include <Poly_Triangulation.hxx>
#include <RWStl.hxx>
#include <STEPControl_Reader.hxx>
#include <TopoDS_Face.hxx>

#include <omp.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "document/SceneNode.h"
#include "engraving/geomcore/GeomCoreDriver.h"
#include "platform/Paths.h"

namespace fs = std::filesystem;

namespace {

const char* kDataDir = "/usr/share/opencascade/data/";

TopoDS_Shape BenchLoad(const std::string& relative) {
    const std::string path = kDataDir + relative;
    if (relative.size() > 4 && relative.compare(relative.size() - 4, 4, ".stl") == 0) {
        Handle(Poly_Triangulation) tri = RWStl::ReadFile(path.c_str());
        if (tri.IsNull()) return {};
        TopoDS_Face face;
        BRep_Builder().MakeFace(face, tri);
        return face;
    }
    STEPControl_Reader reader;
    if (reader.ReadFile(path.c_str()) != IFSelect_RetDone) return {};
    reader.TransferRoots();
    return reader.OneShape();
}

long BenchPeakRssKb() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

unsigned long long BenchFolderBytes(const fs::path& folder, int& files) {
    unsigned long long bytes = 0;
    files = 0;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.is_regular_file()) {
            bytes += e.file_size();
            ++files;
        }
    return bytes;
}

int BenchRun(const char* name, const std::string& model, EngravingParams p, const fs::path& out,
             bool keep) {
    const auto loadStart = std::chrono::steady_clock::now();
    SceneNode node;
    node.id = 1;
    node.name = std::wstring(name, name + std::strlen(name));
    node.shape = BenchLoad(model);
    if (node.shape.IsNull()) {
        std::printf("%s: cannot load %s\n", name, model.c_str());
        return 1;
    }
    Bnd_Box box;
    BRepBndLib::AddOptimal(node.shape, box, true, false);
    if (box.IsVoid()) {
        std::printf("%s: empty model\n", name);
        return 1;
    }
    double x0, y0, z0, x1, y1, z1;
    box.Get(x0, y0, z0, x1, y1, z1);
    p.zTop = z1;
    p.zBottom = z0;
    const double loadS =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - loadStart).count();

    const fs::path folder = out / name;
    fs::remove_all(folder);
    fs::create_directories(folder);
    p.folder = plat::FromPath(folder);
    DxfTextBuffer buffer;
    std::atomic<bool> cancel{false};
    int layerCount = 0;
    EngraveProgressFn progress = [&](int, int count, int pass, int, int, int, int) {
        if (pass >= 0 && count > layerCount) layerCount = count;
    };
    const auto start = std::chrono::steady_clock::now();
    const int32_t result = RunGeomCore(&node, p, &buffer, progress, &cancel, nullptr);
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    int files = 0;
    const unsigned long long bytes = BenchFolderBytes(folder, files);
    std::printf(
        "%s: model %s, box %.1f x %.1f x %.1f mm, load %.2f s\n"
        "  result %d, wall %.2f s, %.1f layers/s, peak RSS %.1f MiB, %d files, %.1f MiB written "
        "(%d threads)\n",
        name, model.c_str(), x1 - x0, y1 - y0, z1 - z0, loadS, result, wall,
        wall > 0 ? result / wall : 0.0, BenchPeakRssKb() / 1024.0, files, bytes / 1048576.0,
        omp_get_max_threads());
    if (!keep) fs::remove_all(folder);
    return result >= 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::string which = "all";
    fs::path out = fs::temp_directory_path() / "geomcore_bench";
    bool keep = false;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--case") && i + 1 < argc)
            which = argv[++i];
        else if (!std::strcmp(argv[i], "--out") && i + 1 < argc)
            out = argv[++i];
        else if (!std::strcmp(argv[i], "--keep"))
            keep = true;
    }
    int failures = 0;
    if (which == "head" || which == "all") {
        EngravingParams p;
        p.layerH = 0.1f;
        p.layers = 0;
        p.hatchSpacing = 0.45;
        p.hatchCount = 1;
        p.bandScanW = p.bandScanH = 0.0;  // <= 1e-6: one field, whole-layer files
        p.machineMode = 0;
        failures += BenchRun("head", "stl/head.stl", p, out, keep);
    }
    if (which == "screw" || which == "all") {
        EngravingParams p;
        p.layers = 0;
        p.voronoiEnabled = true;
        p.bandScanW = p.bandScanH = 10.0;
        p.machineMode = 1;
        failures += BenchRun("screw", "step/screw.step", p, out, keep);
    }
    std::printf("(no slicer for comparison is installed on this machine)\n");
    return failures == 0 ? 0 : 1;
}
