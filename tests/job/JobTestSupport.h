#pragma once
// Real analysis output folders for the job tests, made by the 3D-forming
// driver: a box or the sample screw, Voronoi regions, clean, dot and polish
// layers.
#include <filesystem>
#include <functional>
#include <string>

namespace jobtest {

enum class Part { Box, Screw };

// Runs the analysis into `folder`; false when the driver failed.
bool MakeAnalysisFolder(const std::filesystem::path& folder, Part part);

// The box's analysis, made once per test process in a folder of its own
// (named when the process starts, before any test moves the temporary
// folder) and removed when the process ends; its parent folder takes the
// test's other scratch files.
const std::filesystem::path& ProcessBoxFolder();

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

// The value in kB of a "Key:" line of /proc/self/status (VmRSS:, VmHWM:),
// -1 when absent.
long ProcStatusKb(const char* key);

// What `work` cost in a forked child: how many kB its peak resident size
// rose above its resident size before the work, the seconds it took and
// the int it returned. peakKb is -1 when the child did not report (it
// crashed or was killed). Nothing the work allocates reaches this process.
struct ChildCost {
    long peakKb = -1;
    double seconds = 0;
    int result = -1;
};
ChildCost CostInChild(const std::function<int()>& work);

}  // namespace jobtest
