#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>
#include <fcntl.h>
#include <unistd.h>
#include "settings/AnalysisRunner.h"
#include "platform/Paths.h"
namespace fs = std::filesystem;
static double Now() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}
int main(int argc, char** argv) {
    const fs::path dir = argv[1];
    const int n = argc > 2 ? atoi(argv[2]) : 16000;
    const size_t size = argc > 3 ? atol(argv[3]) : 200000;
    const std::string mode = argc > 4 ? argv[4] : "both";
    if (mode != "clear") {
        fs::create_directories(dir);
        std::string buf(size, 'x');
        double t0 = Now();
        int k = 0;
        for (int layer = 1; k < n; ++layer)
            for (int r = 1; r <= 100 && k < n; ++r, ++k) {
                char name[128];
                snprintf(name, sizeof name, "layer_%03d_pass_1_region_%03d.dxf", layer, r);
                int fd = ::open((dir / name).c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
                if (::write(fd, buf.data(), buf.size()) < 0) return 2;
                ::close(fd);
            }
        if (!std::getenv("NO_SYNC")) ::sync();
        printf("made %d files in %.2f s\n", n, Now() - t0);
    }
    if (mode == "make") return 0;
    double t0 = Now();
    double last100 = -1;
    settings::ClearOutputFolder(plat::FromPath(dir) + L"/", [&](int64_t done, int64_t total) {
        if (done == total) last100 = Now() - t0;
    });
    double t1 = Now() - t0;
    printf("clear: 100%% at %.2f s, returned at %.2f s\n", last100, t1);
}
