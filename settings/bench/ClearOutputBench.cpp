// Timing of the old output's removal before a run: makes a folder of region
// files as a large 3D forming leaves them, then clears it as the runner does
// and prints when the progress moved and when the clearing returned.
//
//   clear_output_bench <folder> [files=16000] [bytes=200000] [make|clear|both]
//
// "make" only writes the files (and syncs them to disk, as an earlier run's
// output is by the time the next run starts; NO_SYNC=1 skips that), "clear"
// only clears an existing folder, "both" (default) does one after the other.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/Paths.h"
#include "settings/AnalysisRunner.h"

namespace {

double BenchSeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

bool MakeRegionFiles(const std::filesystem::path& dir, int count, size_t bytes) {
    std::filesystem::create_directories(dir);
    const std::string text(bytes, 'x');
    int made = 0;
    for (int layer = 1; made < count; ++layer)
        for (int region = 1; region <= 100 && made < count; ++region, ++made) {
            char name[128];
            std::snprintf(name, sizeof name, "layer_%03d_pass_1_region_%03d.dxf", layer, region);
            const int fd = ::open((dir / name).c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
            if (fd < 0) return false;
            const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(bytes);
            ::close(fd);
            if (!ok) return false;
        }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <folder> [files] [bytes] [make|clear|both]\n", argv[0]);
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    const int count = argc > 2 ? std::atoi(argv[2]) : 16000;
    const size_t bytes = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 200000;
    const std::string mode = argc > 4 ? argv[4] : "both";
    if (mode != "clear") {
        const double t0 = BenchSeconds();
        if (!MakeRegionFiles(dir, count, bytes)) {
            std::fprintf(stderr, "cannot write into %s\n", dir.c_str());
            return 1;
        }
        if (!std::getenv("NO_SYNC")) ::sync();
        std::printf("made %d files of %zu bytes in %.2f s\n", count, bytes, BenchSeconds() - t0);
        if (mode == "make") return 0;
    }
    const double t0 = BenchSeconds();
    double first = -1.0, firstCounted = -1.0, full = -1.0, last = 0.0, longest = 0.0;
    int64_t reports = 0, counted = 0;
    settings::ClearOutputStats stats;
    settings::ClearOutputFolder(
        plat::FromPath(dir) + L"/",
        [&](int64_t done, int64_t total) {
            const double t = BenchSeconds() - t0;
            if (reports++ == 0) first = t;
            if (done > 0 && firstCounted < 0.0) firstCounted = t;
            if (reports > 1) longest = std::max(longest, t - last);
            last = t;
            if (done == total) full = t;
            counted = total;
        },
        nullptr, &stats);
    const double end = BenchSeconds() - t0;
    // What the box shows: the count appears at the first report and first
    // moves at the first past none; the longest stand between two counts.
    std::printf(
        "cleared %lld of %lld files: first report %.2f s, first file counted %.2f s, "
        "longest between counts %.2f s, 100 %% at %.2f s, returned %.2f s "
        "(%lld reports, %d folder listings, %lld entries read)\n",
        static_cast<long long>(stats.filesRemoved), static_cast<long long>(counted), first,
        firstCounted, longest, full, end, static_cast<long long>(reports), stats.folderListings,
        static_cast<long long>(stats.entriesExamined));
    return 0;
}
