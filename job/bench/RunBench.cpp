// run_bench: the engraving run's own overhead per region. Runs a whole
// analysis folder headless through the run model against an in-process fake
// controller that answers at once, with the fixed pauses taken out, and
// prints the time per region with the stale-reply drain windows and the
// checkpoint writes (fsync) shown apart.
//
//   run_bench [--folder FOLDER] [--with-drains]
//
// The drain windows (50 ms before each of the 7 commands of a region) are
// counted, not run, unless --with-drains runs the whole folder once more
// with them (several minutes for the head folder).
//
// Without --folder it first analyses stl/head.stl as geomcore_bench's case
// "head" does (layer height 0.1 mm, whole-layer files, about 830 regions).
#include <BRepBndLib.hxx>
#include <BRep_Builder.hxx>
#include <Bnd_Box.hxx>
#include <Poly_Triangulation.hxx>
#include <RWStl.hxx>
#include <TopoDS_Face.hxx>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>

#include "FakeController.h"
#include "HeadlessRun.h"
#include "document/SceneNode.h"
#include "engraving/geomcore/GeomCoreDriver.h"
#include "job/PathDataSource.h"
#include "job/ResumeCheckpoint.h"
#include "job/RunModel.h"
#include "platform/Messages.h"
#include "platform/Paths.h"
#include "platform/Prompt.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

bool MakeHeadFolder(const fs::path& folder) {
    Handle(Poly_Triangulation) tri = RWStl::ReadFile("/usr/share/opencascade/data/stl/head.stl");
    if (tri.IsNull()) return false;
    TopoDS_Face face;
    BRep_Builder().MakeFace(face, tri);
    SceneNode node;
    node.id = 1;
    node.name = L"head";
    node.shape = face;
    Bnd_Box box;
    BRepBndLib::AddOptimal(node.shape, box, true, false);
    double x0, y0, z0, x1, y1, z1;
    box.Get(x0, y0, z0, x1, y1, z1);
    EngravingParams p;
    p.zTop = z1;
    p.zBottom = z0;
    p.layerH = 0.1f;
    p.layers = 0;
    p.hatchSpacing = 0.45;
    p.hatchCount = 1;
    p.bandScanW = p.bandScanH = 0.0;
    p.machineMode = 0;
    p.folder = plat::FromPath(folder);
    DxfTextBuffer buffer;
    std::atomic<bool> cancel{false};
    int32_t stop = 0;
    return RunGeomCore(&node, p, &buffer, {}, &cancel, &stop) > 0;
}

using bench::Loop;
using bench::NoSleep;
using bench::Settings;

// The folder, with the time spent writing checkpoints (write, fsync, rename).
class TimedSource : public FolderPathSource {
public:
    explicit TimedSource(std::wstring folder, double* ms)
        : FolderPathSource(std::move(folder)), ms_(ms) {}
    bool WriteResume(const std::string& text) override {
        const auto t0 = Clock::now();
        bool ok = FolderPathSource::WriteResume(text);
        *ms_ += std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        return ok;
    }

private:
    double* ms_;
};

// One run; seconds of wall time, regions the controller completed, and the
// milliseconds its checkpoint writes took.
double TimedRun(const fs::path& folder, int drainMs, size_t& regions, double& checkpointMs) {
    Loop loop;
    NoSleep sleep;
    Settings settings;
    jobtest::FakeController fake(false);
    settings.c.port = fake.Port();
    RunModelInit init;
    init.folder = WithTrailingSeparator(folder.wstring());
    MetaLoadResult r = LoadMetaCatalog(init.folder, nullptr, nullptr);
    int32_t layers = 0, passes = 1;
    for (const auto& e : r.catalog.main)
        layers = std::max(layers, e.layer), passes = std::max(passes, e.pass);
    init.layerCount = layers;
    init.passCount = passes;
    init.settings = &settings;
    init.sleeper = &sleep;
    init.drainWindowMs = drainMs;
    checkpointMs = 0;
    init.externalSource = std::make_unique<TimedSource>(init.folder, &checkpointMs);
    RunModel m(std::move(init));
    m.Setup();
    m.markMode = 1;
    const auto t0 = Clock::now();
    m.OnStart();
    loop.RunUntil([&] { return m.RunsDone() + m.RunsEnded() > 0; });
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    regions = 0;
    for (const std::string& l : fake.Lines()) regions += l == "END[]";
    return s;
}

// The controller's own share: one command line and its echo over loopback
// with a plain socket, ms.
double RoundTripMs() {
    jobtest::FakeController fake(false);
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(fake.Port()));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return 0;
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    const std::string line = "DEL_OBJ[WORKLOGO]\r\n";
    const int n = 2000;
    const auto t0 = Clock::now();
    for (int i = 0; i < n; ++i) {
        ::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
        std::string got;
        char buf[256];
        while (got.find("\r\n") == std::string::npos) {
            ssize_t k = ::recv(fd, buf, sizeof buf, 0);
            if (k <= 0) break;
            got.append(buf, static_cast<size_t>(k));
        }
    }
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / n;
    ::close(fd);
    return ms;
}

}  // namespace

int main(int argc, char** argv) {
    fs::path folder;
    bool withDrains = false;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--folder") && i + 1 < argc)
            folder = argv[++i];
        else if (!std::strcmp(argv[i], "--with-drains"))
            withDrains = true;
    }
    plat::SetPromptAnswerer([](const plat::PromptRequest& r) {
        return (r.flags & plat::MB_TYPEMASK) == plat::MB_YESNO ? plat::IDYES : plat::IDOK;
    });
    if (folder.empty()) {
        folder = fs::temp_directory_path() / "run_bench_head";
        fs::remove_all(folder);
        fs::create_directories(folder);
        std::printf("analysing stl/head.stl into %s ...\n", folder.c_str());
        if (!MakeHeadFolder(folder)) {
            std::fprintf(stderr, "analysis failed\n");
            return 1;
        }
    }
    size_t regions = 0, regionsDrained = 0;
    double checkpointMs = 0, unused = 0;
    const double bare = TimedRun(folder, 0, regions, checkpointMs);
    const double drained = withDrains ? TimedRun(folder, 50, regionsDrained, unused) : 0.0;
    const double rtt = RoundTripMs();
    if (regions == 0) {
        std::fprintf(stderr, "no region was engraved\n");
        return 1;
    }
    const double perRegion = bare * 1000.0 / regions;
    const double fsyncMs = checkpointMs / regions;
    const double drainPerRegion = withDrains ? (drained - bare) * 1000.0 / regions : 7 * 50.0;
    std::printf("regions                      %zu\n", regions);
    std::printf("per region, drains off       %.3f ms (checkpoint write %.3f ms of it)\n",
                perRegion, fsyncMs);
    std::printf("controller round trips       6 x %.3f ms per region\n", rtt);
    std::printf("run's own overhead           %.3f ms per region (target < 1 ms)\n",
                perRegion - fsyncMs - 6 * rtt);
    std::printf("drain windows (7 x 50 ms)    %.1f ms per region (%s)\n", drainPerRegion,
                withDrains ? "measured" : "counted");
    return 0;
}
