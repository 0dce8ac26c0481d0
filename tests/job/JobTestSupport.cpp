/*
 * Supplies the job tests with real analysis folders and with shell helpers. MakeAnalysisFolder
 * runs the driver on a shape, and ProcessBoxFolder keeps one such result for the whole process.
 * The external package check passes through Quote and Shell, so its output and exit status come
 * back to the calling test. The shared folder's root is fixed during static initialization, while
 * its contents are made on first use.
 */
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
#include "platform/Profile.h"
#include "support/TestSupport.h"

namespace jobtest {

const std::filesystem::path& ScratchRoot() {
    static const testsupport::TempDir dir;
    return dir.path();
}

bool MakeAnalysisFolder(const std::filesystem::path& folder, Part part) {
    std::filesystem::create_directories(folder);
    const TopoDS_Shape shape =
        part == Part::Box ? drivertest::MakeBoxShape(3.0, -2.0, 0.0, 10.0, 8.0, 2.0)
                          : drivertest::LoadStepShape(testsupport::OcctDataPath("step/screw.step"));
    if (shape.IsNull()) return false;
    // The quotes in the name are deliberate test data: MetaCatalogTest expects the same name back
    // from the written description, so its escaping is exercised too.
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
        // A single-quoted string can't hold a quote, so each one closes the string, adds an
        // escaped quote and reopens it: it's becomes 'it'\''s'.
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
    std::filesystem::path root =
        std::filesystem::temp_directory_path() / ("orvo_job_box_" + std::to_string(getpid()));
    ~ProcessScratch() {
        // The error_code overload keeps a failed removal from throwing out of a destructor, which
        // would end the process.
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
};
const ProcessScratch g_processScratch;

}  // namespace

void UseFakeControllerProfile(int port) {
    auto& profile = plat::Profile::Instance();
    profile.WriteString(L"RemoteOrvo", L"IP", L"127.0.0.1");
    profile.WriteInt(L"RemoteOrvo", L"Port", port);
    profile.WriteInt(L"RemoteOrvo", L"TimeoutSec", 10);
    profile.WriteInt(L"RemoteOrvo", L"MoveTimeoutSec", 10);
}

const std::filesystem::path& ProcessBoxFolder() {
    // The static's initializer runs once. A failed analysis is therefore reported in the first
    // test that asks, and later callers get the same path without another attempt.
    static const std::filesystem::path folder = [] {
        std::filesystem::path f = g_processScratch.root / "box";
        EXPECT_TRUE(MakeAnalysisFolder(f, Part::Box));
        return f;
    }();
    return folder;
}

}  // namespace jobtest
