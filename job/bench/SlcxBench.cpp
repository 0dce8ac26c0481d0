// slcx_bench: packs an analysis output folder into a slice package, then
// opens the package and verifies every chunk, at 1 and at 8 threads, and
// prints MiB/s and the peak resident memory of each step.
//
//   slcx_bench --folder FOLDER [--out PACKAGE] [--threads 1,8]
//
// The folder to time is the output of geomcore_bench's case "head"
// (stl/head.stl, whole layers, about 1,660 files and 510 MiB; the pack
// leaves the whole-layer half out):
//
//   geomcore_bench --case head --out /tmp/gb --keep --no-slicer
//   slcx_bench --folder /tmp/gb/head
//
// Targets at 8 threads: pack at least 100 MiB/s, open + verify at least
// 300 MiB/s, peak memory below 64 MiB + 3 x threads x the largest file.
// Each step runs in a child process of its own, so its peak resident memory
// (wait4's ru_maxrss) is its own.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "job/PathKey.h"
#include "job/SlcxPack.h"
#include "job/SlcxPackage.h"
#include "platform/Files.h"
#include "platform/Paths.h"

namespace fs = std::filesystem;

namespace {

struct StepFigures {
    int status = 0;
    double seconds = 0;
    unsigned long long bytes = 0;  // raw bytes packed or verified
    int chunks = 0;
};

// Runs `step` in a child; its figures come back through a pipe.
bool RunChild(StepFigures (*step)(const fs::path&, const fs::path&, int), const fs::path& folder,
              const fs::path& package, int threads, StepFigures& f, long& peakKb) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const StepFigures r = step(folder, package, threads);
        const ssize_t n = write(fds[1], &r, sizeof r);
        _exit(n == sizeof r ? 0 : 1);
    }
    close(fds[1]);
    const ssize_t n = read(fds[0], &f, sizeof f);
    close(fds[0]);
    int status = 0;
    struct rusage ru {};
    wait4(pid, &status, 0, &ru);
    peakKb = ru.ru_maxrss;
    return n == sizeof f && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

StepFigures Pack(const fs::path& folder, const fs::path& package, int threads) {
    StepFigures f;
    SlcxHeader h;
    SlcxPackStats st;
    const auto t0 = std::chrono::steady_clock::now();
    f.status = SlcxPackFolder(plat::FromPath(folder), plat::FromPath(package), h, "", "", &st, {},
                              {threads});
    f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    f.bytes = st.bytes;
    f.chunks = st.chunks;
    return f;
}

StepFigures OpenAndVerify(const fs::path&, const fs::path& package, int threads) {
    StepFigures f;
    const auto t0 = std::chrono::steady_clock::now();
    SlcxPackage pkg;
    f.status = pkg.Open(plat::FromPath(package));
    if (f.status == kSlcxOk) f.status = pkg.VerifyAll(threads);
    f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    for (const auto& [id, e] : pkg.Index()) f.bytes += e.rawSize;
    f.chunks = static_cast<int>(pkg.Index().size());
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    fs::path folder, package;
    std::vector<int> threads = {1, 8};
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--folder") && i + 1 < argc) {
            folder = argv[++i];
        } else if (!std::strcmp(argv[i], "--out") && i + 1 < argc) {
            package = argv[++i];
        } else if (!std::strcmp(argv[i], "--threads") && i + 1 < argc) {
            threads.clear();
            for (const char* p = argv[++i]; *p;) {
                threads.push_back(std::atoi(p));
                while (*p && *p != ',') ++p;
                if (*p == ',') ++p;
            }
        }
    }
    if (folder.empty()) {
        std::fprintf(stderr, "usage: slcx_bench --folder FOLDER [--out PACKAGE] [--threads 1,8]\n");
        return 2;
    }
    if (package.empty()) package = fs::temp_directory_path() / "slcx_bench.slcx";

    unsigned long long packable = 0, largest = 0;
    int files = 0, skipped = 0;
    for (const fs::path& p : plat::ListWildcard(folder, "*.dxf")) {
        PathKey key;
        if (!ParsePathKeyFromFileName(p.filename().native(), key)) {
            ++skipped;
            continue;
        }
        const unsigned long long size = static_cast<unsigned long long>(plat::FileSize(p));
        packable += size;
        largest = std::max(largest, size);
        ++files;
    }
    std::printf("folder %s: %d packable files, %.1f MiB, largest %.2f MiB; %d other DXF files\n",
                folder.c_str(), files, packable / 1048576.0, largest / 1048576.0, skipped);
    int failures = 0;
    for (int t : threads) {
        const double budgetMiB = 64.0 + 3.0 * t * largest / 1048576.0;
        StepFigures f;
        long peakKb = 0;
        if (!RunChild(Pack, folder, package, t, f, peakKb) || f.status != kSlcxOk) {
            std::printf("%d threads: pack failed (%s)\n", t, SlcxStatusName(f.status));
            ++failures;
            continue;
        }
        std::printf(
            "%d threads: pack   %6.1f MiB/s  (%.2f s, %d chunks, %.1f MiB), peak %.1f MiB "
            "(budget %.1f)\n",
            t, f.bytes / 1048576.0 / f.seconds, f.seconds, f.chunks, f.bytes / 1048576.0,
            peakKb / 1024.0, budgetMiB);
        if (!RunChild(OpenAndVerify, folder, package, t, f, peakKb) || f.status != kSlcxOk) {
            std::printf("%d threads: open + verify failed (%s)\n", t, SlcxStatusName(f.status));
            ++failures;
            continue;
        }
        std::printf("%d threads: verify %6.1f MiB/s  (%.2f s, %d chunks), peak %.1f MiB\n", t,
                    f.bytes / 1048576.0 / f.seconds, f.seconds, f.chunks, peakKb / 1024.0);
    }
    fs::remove(package);
    return failures ? 1 : 0;
}
