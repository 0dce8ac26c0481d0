// texcore_bench: times RunTexCore on a large texture and prints, per thread
// count, the wall time, layers per second, peak resident memory, the bytes
// written and the memory precheck's estimate, so that the scaling shows.
//
//   texcore_bench [--case whole|voronoi|all] [--threads 1,2,4,8] [--out FOLDER] [--keep]
//
// The picture is written first: 4000 × 3000 pixels of concentric grey rings
// with a 4 mm period once laid onto the part, a 100 × 75 × 10 mm box, with
// the planar mapping fitted to the box's top. The run cuts 16 layers of
// 0.05 mm, hatch spacing 0.05 mm, one pass:
//   whole    whole-layer files (no band tiling, no partition);
//   voronoi  Voronoi regions over a 10 × 10 mm scan field.
// No clean, dot or polish layers. The mapping refresh is part of the timed run.
//
// Every case runs in a child process of its own, so its peak resident memory
// (wait4's ru_maxrss) is its own. Run with OMP_WAIT_POLICY=passive on a busy
// machine so idle OpenMP threads sleep instead of spinning.
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#include <stb/stb_image_write.h>

#include <BRepPrimAPI_MakeBox.hxx>
#include <omp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "document/SceneNode.h"
#include "engraving/texcore/TexCore.h"
#include "platform/Paths.h"

namespace fs = std::filesystem;

namespace {

constexpr int kPicW = 4000, kPicH = 3000;
constexpr double kBoxW = 100.0, kBoxH = 75.0, kBoxZ = 10.0;
constexpr double kPeriodMm = 4.0;

struct Figures {
    int32_t result = 0;
    double wallS = 0.0;
    double mapS = 0.0;  // s, the mapping refresh alone (a run of 0 layers)
    unsigned long long bytes = 0;
    int32_t files = 0;
    double estimate = 0.0;  // bytes
    int32_t gridW = 0, gridH = 0;
};

bool WriteRings(const fs::path& file) {
    std::vector<uint8_t> px(size_t(kPicW) * kPicH);
    const double pxPerMm = kPicW / kBoxW;
    const double k = 2 * M_PI / (kPeriodMm * pxPerMm);
    // No OpenMP in the parent: libgomp's threads do not survive fork().
    for (int y = 0; y < kPicH; ++y)
        for (int x = 0; x < kPicW; ++x) {
            const double r = std::hypot(x - kPicW / 2.0, y - kPicH / 2.0);
            px[size_t(y) * kPicW + x] = static_cast<uint8_t>(127.5 + 127.5 * std::cos(r * k));
        }
    return stbi_write_png(file.c_str(), kPicW, kPicH, 1, px.data(), kPicW) != 0;
}

EngravingParams CaseParams(const fs::path& out, bool voronoi) {
    EngravingParams p;
    p.folder = plat::FromPath(out);
    p.layers = 16;
    p.layerH = 0.05f;
    p.hatchCount = 1;
    p.hatchSpacing = 0.05;
    p.hatchStep = 0.5;
    p.machineMode = 1;
    p.zByLayer = false;
    p.voronoiEnabled = voronoi;
    p.voronoiSeed = 1234;
    p.bandScanW = p.bandScanH = voronoi ? 10.0 : 0.0;
    p.cleanEnabled = false;
    p.dotEnabled = false;
    p.polishEnabled = false;
    return p;
}

SceneNode BenchNode(const fs::path& picture) {
    SceneNode node;
    node.id = 1;
    node.name = L"bench box";
    node.shape = BRepPrimAPI_MakeBox(gp_Pnt(0, 0, 0), kBoxW, kBoxH, kBoxZ).Shape();
    node.texture.texturePath = plat::FromPath(picture);
    node.texture.enabled = true;
    node.texture.dpi = 96.0f;
    node.texture.scaleAnchor = 1;
    node.texture.mappingSource = 2;
    node.texture.gridDirty = true;
    return node;
}

Figures RunCase(const fs::path& picture, const fs::path& out, bool voronoi) {
    Figures f;
    const EngravingParams p = CaseParams(out, voronoi);
    // Where the time goes: first the mapping refresh alone, in a run of no
    // layers on a node of its own (freed before the measured run).
    {
        SceneNode node = BenchNode(picture);
        EngravingParams none = p;
        none.layers = 0;
        none.folder.clear();
        DxfTextBuffer buf;
        std::vector<uint8_t> mask;
        std::vector<float> depth;
        const auto m0 = std::chrono::steady_clock::now();
        RunTexCore(&node, none, &buf, mask, depth, {}, nullptr, nullptr);
        f.mapS = std::chrono::duration<double>(std::chrono::steady_clock::now() - m0).count();
    }
    SceneNode node = BenchNode(picture);
    DxfTextBuffer buf;
    std::vector<uint8_t> mask;
    std::vector<float> depth;
    const auto t0 = std::chrono::steady_clock::now();
    f.result = RunTexCore(&node, p, &buf, mask, depth, {}, nullptr, nullptr);
    f.wallS = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    f.gridW = node.depthGrid.width;
    f.gridH = node.depthGrid.height;
    f.estimate = TexMemoryEstimateBytes(f.gridW, f.gridH, p);
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(out, ec)) {
        f.bytes += e.file_size(ec);
        ++f.files;
    }
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    std::string which = "all";
    std::vector<int> threads = {1, 2, 4, 8};
    fs::path root = fs::temp_directory_path() / ("texcore_bench_" + std::to_string(getpid()));
    bool keep = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--case" && i + 1 < argc) {
            which = argv[++i];
        } else if (a == "--out" && i + 1 < argc) {
            root = argv[++i];
        } else if (a == "--keep") {
            keep = true;
        } else if (a == "--threads" && i + 1 < argc) {
            threads.clear();
            std::string list = argv[++i];
            for (size_t at = 0; at < list.size();) {
                const size_t comma = list.find(',', at);
                threads.push_back(std::stoi(list.substr(at, comma - at)));
                at = comma == std::string::npos ? list.size() : comma + 1;
            }
        } else {
            std::fprintf(stderr,
                         "usage: %s [--case whole|voronoi|all] [--threads 1,2,4,8] "
                         "[--out FOLDER] [--keep]\n",
                         argv[0]);
            return 2;
        }
    }
    fs::create_directories(root);
    const fs::path picture = root / "rings.png";
    if (!WriteRings(picture)) {
        std::fprintf(stderr, "cannot write %s\n", picture.c_str());
        return 1;
    }
    std::printf("%-8s %7s %9s %8s %11s %12s %10s %6s %12s %s\n", "case", "threads", "wall s",
                "map s", "layers/s", "peak MiB", "written MB", "files", "estimate MB", "result");
    for (const char* name : {"whole", "voronoi"}) {
        if (which != "all" && which != name) continue;
        const bool voronoi = std::strcmp(name, "voronoi") == 0;
        double oneThread = 0.0;
        for (int t : threads) {
            const fs::path out = root / (std::string(name) + "_" + std::to_string(t));
            fs::remove_all(out);
            fs::create_directories(out);
            int pipefd[2];
            if (pipe(pipefd) != 0) return 1;
            const pid_t pid = fork();
            if (pid == 0) {
                close(pipefd[0]);
                omp_set_num_threads(t);
                const Figures f = RunCase(picture, out, voronoi);
                const ssize_t n = write(pipefd[1], &f, sizeof f);
                _exit(n == static_cast<ssize_t>(sizeof f) ? 0 : 1);
            }
            close(pipefd[1]);
            Figures f;
            const bool got = read(pipefd[0], &f, sizeof f) == static_cast<ssize_t>(sizeof f);
            close(pipefd[0]);
            int status = 0;
            rusage ru{};
            wait4(pid, &status, 0, &ru);
            if (!got) {
                std::printf("%-8s %7d  (child failed, status %d)\n", name, t, status);
                continue;
            }
            if (t == 1) oneThread = f.wallS;
            std::printf(
                "%-8s %7d %9.2f %8.2f %11.2f %12.1f %10.1f %6d %12.1f %d%s\n", name, t, f.wallS,
                f.mapS, f.result > 0 ? f.result / f.wallS : 0.0, ru.ru_maxrss / 1024.0,
                f.bytes / 1e6, f.files, f.estimate / 1e6, f.result,
                oneThread > 0 && t > 1
                    ? (" speed-up " + std::to_string(oneThread / f.wallS).substr(0, 4)).c_str()
                    : "");
            std::fflush(stdout);
            if (!keep) fs::remove_all(out);
        }
    }
    if (!keep) fs::remove_all(root);
    return 0;
}
