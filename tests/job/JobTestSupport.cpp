#include "JobTestSupport.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>

#include "DriverTestSupport.h"
#include "GeomTestShapes.h"
#include "engraving/geomcore/GeomCoreDriver.h"
#include "support/TestSupport.h"

namespace jobtest {

bool MakeAnalysisFolder(const std::filesystem::path& folder, Part part) {
    std::filesystem::create_directories(folder);
    const TopoDS_Shape shape =
        part == Part::Box ? drivertest::MakeBoxShape(3.0, -2.0, 0.0, 10.0, 8.0, 2.0)
                          : drivertest::LoadStepShape(testsupport::OcctDataPath("step/screw.step"));
    if (shape.IsNull()) return false;
    SceneNode node = drivertest::MakeNode(shape, L"part \"A\"");
    EngravingParams p = drivertest::SmallParams(node, folder, part == Part::Box ? 4 : 6);
    p.voronoiEnabled = true;
    p.bandScanW = p.bandScanH = p.hatchSpacing * 15.0;
    p.dotEnabled = true;
    p.cleanEnabled = true;
    p.cleanInterval = 2;
    p.polishEnabled = true;
    DxfTextBuffer buffer;
    std::atomic<bool> cancel{false};
    int32_t stop = 0;
    return RunGeomCore(&node, p, &buffer, {}, &cancel, &stop) > 0;
}

std::string Shell(const std::string& cmd, int* status) {
    std::string out;
    const int rc = testsupport::RunCommand(cmd, &out);
    if (status) *status = rc;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

std::string Quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) {
        if (c == '\'')
            q += "'\\''";
        else
            q += c;
    }
    return q + "'";
}

std::string SlcxOracle(const std::filesystem::path& package, const std::filesystem::path& folder,
                       int* status) {
    const std::string script = testsupport::SourcePath("tests/tools/slcx_oracle.py").string();
    return Shell(testsupport::Python() + " " + Quote(script) + " " + Quote(package.string()) + " " +
                     Quote(folder.string()),
                 status);
}

namespace {

struct ProcessScratch {
    std::filesystem::path root = std::filesystem::temp_directory_path() /
                                 ("orvo_job_box_" + std::to_string(getpid()));
    ~ProcessScratch() {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
};
const ProcessScratch g_processScratch;

}  // namespace

const std::filesystem::path& ProcessBoxFolder() {
    static const std::filesystem::path folder = [] {
        std::filesystem::path f = g_processScratch.root / "box";
        EXPECT_TRUE(MakeAnalysisFolder(f, Part::Box));
        return f;
    }();
    return folder;
}

long ProcStatusKb(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::strlen(key)));
    return -1;
}

ChildCost CostInChild(const std::function<int()>& work) {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return {};
    }
    if (pid == 0) {
        ::close(fds[0]);
        // A fresh process starts its peak at its resident size; clearing
        // the peak once more drops what the fork itself touched.
        std::ofstream("/proc/self/clear_refs") << "5";
        const long before = ProcStatusKb("VmRSS:");
        const auto start = std::chrono::steady_clock::now();
        ChildCost c;
        c.result = work();
        c.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        c.peakKb = ProcStatusKb("VmHWM:") - before;
        const ssize_t n = ::write(fds[1], &c, sizeof c);
        ::_exit(n == static_cast<ssize_t>(sizeof c) ? 0 : 1);
    }
    ::close(fds[1]);
    ChildCost c;
    ChildCost got;
    if (::read(fds[0], &got, sizeof got) == static_cast<ssize_t>(sizeof got)) c = got;
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return c;
}

}  // namespace jobtest
