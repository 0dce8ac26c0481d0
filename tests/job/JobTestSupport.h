#pragma once
// Real analysis output folders for the job tests, made by the 3D-forming
// driver: a box or the sample screw, Voronoi regions, clean, dot and polish
// layers.
#include <filesystem>
#include <functional>
#include <string>

#include "job/RunServices.h"
#include "platform/Prompt.h"
#include "support/TestSupport.h"

namespace jobtest {

enum class Part { Box, Screw };

// This process's own scratch folder, removed at exit: runs of the tests from
// several build trees at once must not share folders.
const std::filesystem::path& ScratchRoot();

// Connection settings a test sets itself (the fake controller's port), and
// the parts' safe height.
struct FixedRunSettings : IRunSettings {
    RunConnectionSettings c;
    double safeZ = 0;  // mm
    RunConnectionSettings Connection() override { return c; }
    double PartSafeZmm() override { return safeZ; }
};

// Answers every message box with Yes or OK (the start's confirmation, no
// base document) while it lives.
struct YesToAll {
    YesToAll() {
        plat::SetPromptAnswerer([](const plat::PromptRequest& r) {
            return (r.flags & plat::MB_TYPEMASK) == plat::MB_YESNO ? plat::IDYES : plat::IDOK;
        });
    }
    ~YesToAll() { plat::SetPromptAnswerer(nullptr); }
    YesToAll(const YesToAll&) = delete;
    YesToAll& operator=(const YesToAll&) = delete;
};

// Runs the analysis into `folder`; false when the driver failed.
bool MakeAnalysisFolder(const std::filesystem::path& folder, Part part);

// The box's analysis, made once per test process in a folder of its own
// (named when the process starts, before any test moves the temporary
// folder) and removed when the process ends; its parent folder takes the
// test's other scratch files.
const std::filesystem::path& ProcessBoxFolder();

// Points the profile's controller link at a fake controller on 127.0.0.1,
// with time-outs long enough for a busy machine.
void UseFakeControllerProfile(int port);

// Runs a shell command and returns its standard output (trailing line
// break dropped); the exit status in *status when given.
std::string Shell(const std::string& cmd, int* status = nullptr);

// Single-quoted for a shell command line.
std::string Quote(const std::string& s);

// The independent package reader (tests/tools/slcx_oracle.py) on `package`
// against the folder it was packed from: "ok <chunks>" when every chunk
// equals its file, else what it found; its exit status in *status.
std::string SlcxOracle(const std::filesystem::path& package, const std::filesystem::path& folder,
                       int* status);

// Peak memory of a piece of work, measured in a forked child.
using testsupport::ChildCost;
using testsupport::CostInChild;
using testsupport::ProcStatusKb;

}  // namespace jobtest
