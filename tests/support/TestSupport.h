#pragma once
// Helpers shared by every test executable.
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace testsupport {

// True under ./test.sh (ORVO_REQUIRE_PREREQUISITES=1), which installs every
// package the tests need: the sample models, the comma-decimal locale, Xvfb.
inline bool PrerequisitesRequired() {
    const char* v = std::getenv("ORVO_REQUIRE_PREREQUISITES");
    return v && *v && std::string(v) != "0";
}

// A missing prerequisite (a display, a locale, the sample models) skips the
// test for a developer who runs one test executable by hand, and fails it
// under ./test.sh, where a skip would only hide lost coverage. Returns from
// the test body or SetUp like GTEST_SKIP.
// One statement without an else of its own, so it can follow a bare `if`.
#define ORVO_SKIP_UNLESS_REQUIRED(reason)                                                        \
    return ::testing::internal::AssertHelper(::testsupport::PrerequisitesRequired()              \
                                                 ? ::testing::TestPartResult::kFatalFailure      \
                                                 : ::testing::TestPartResult::kSkip,             \
                                             __FILE__, __LINE__,                                 \
                                             ::testsupport::PrerequisitesRequired()              \
                                                 ? "required: ORVO_REQUIRE_PREREQUISITES is set" \
                                                 : "Skipped") = ::testing::Message() << (reason)

// A fresh folder under the system temporary folder (or under `base`),
// removed on destruction.
class TempDir {
public:
    TempDir();
    explicit TempDir(const std::filesystem::path& base);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Sets an environment variable for the lifetime of the object, then restores it.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value);
    ~ScopedEnv();

private:
    std::string name_;
    std::string old_;
    bool had_ = false;
};

// Points XDG_DATA_HOME, XDG_STATE_HOME, XDG_CONFIG_HOME, XDG_RUNTIME_DIR and
// TMPDIR at folders below one temporary folder, so a test never touches the
// user's own files.
class IsolatedHome {
public:
    IsolatedHome();
    // Below `base` instead of the system temporary folder.
    explicit IsolatedHome(const std::filesystem::path& base);
    const std::filesystem::path& root() const { return dir_.path(); }

private:
    TempDir dir_;
    ScopedEnv data_, state_, config_, runtime_, tmp_;
};

// The whole file as bytes; empty when it cannot be read.
std::string ReadBytes(const std::filesystem::path& file);
// Writes the bytes as the whole file, creating missing parent folders.
void WriteBytes(const std::filesystem::path& file, const std::string& bytes);

// Runs `work` on a thread of its own whose stack holds `stackBytes`, and
// waits for it: code that takes one call per level of some structure
// overflows it at a depth the main thread would still take. False when no
// such thread could be made (nothing ran).
bool RunOnSmallStack(size_t stackBytes, const std::function<void()>& work);

// Path of a file under the source tree (ORVO_SOURCE_DIR is set by CTest).
std::filesystem::path SourcePath(const std::string& relative);
// Sample models installed by the occt-misc package.
std::filesystem::path OcctDataPath(const std::string& relative);
// Runs a shell command, returns its exit status; output captured into `out`.
int RunCommand(const std::string& cmd, std::string* out = nullptr);
// Starts `program` with `args`, its standard input at end of file, its
// standard and error output appended to `output`, and no other descriptor of
// the caller (a program left running by a failed test must not keep the test
// runner's pipes open); its pid, or -1.
int SpawnWithOutput(const std::string& program, const std::vector<std::string>& args,
                    const std::filesystem::path& output);
// The Python interpreter with Debian's packages (ezdxf).
std::string Python();
// `jq -r filter` on a JSON file: its output without the last line breaks, or
// "<jq failed>". Writes jq.out beside the file.
std::string Jq(const std::filesystem::path& json, const std::string& filter);
// The texts that Python's json module refuses as a JSON object (strict: raw
// control characters in a string are refused too), each as "<text>: <why>";
// empty when every text parses. One interpreter run for all of them.
std::vector<std::string> JsonObjectRefusals(const std::vector<std::string>& texts);

// Runs the test `testName` ("Suite.Name") of this test program again in a
// process of its own, with `envAssignment` ("NAME=value") added to this
// process's environment, and waits for it: its exit code, or 128 + the
// signal that ended it, or -1 when it could not be started. For tests whose
// measure (a peak resident size, a lowered limit) must not see this process.
int RunThisTestInOwnProcess(const std::string& testName, const std::string& envAssignment);

// The value in kB of a "Key:" line of /proc/self/status (VmRSS:, VmHWM:),
// -1 when absent.
long ProcStatusKb(const char* key);

// This process's peak resident size in kB (VmHWM:), -1 where it cannot be
// read.
inline long PeakResidentKb() {
    return ProcStatusKb("VmHWM:");
}
// Starts the peak resident size again from what is resident now, the heap's
// free memory handed back to the system first so that work which takes it
// again is counted; false where the system does not allow the restart.
bool ResetPeakResident();

// What `work` cost in a forked child: how many kB its peak resident size
// rose above its resident size before the work, the processor time it took
// (all its threads; what the machine's other load adds is waiting, which
// this leaves out), the bytes it read from files (-1 where the system does
// not say) and the int it returned. peakKb is -1 when the child did not
// report (it crashed, or was killed after five minutes without an answer).
// Nothing the work allocates reaches this process. Safe after OpenMP has
// run here.
struct ChildCost {
    long peakKb = -1;
    double cpuSeconds = 0;
    long long readBytes = -1;
    int result = -1;
};
ChildCost CostInChild(const std::function<int()>& work);

// True in a build with AddressSanitizer (ORVO_ASAN). Its shadow memory (an
// eighth of every touched byte) and its quarantine of freed blocks are part
// of the resident size, so a bound on a resident peak says nothing about our
// code there and is not judged; what the work returns still is.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif

// The processor time the calling thread has used so far; two readings
// bound a piece of work however busy the machine is.
double ThreadCpuSeconds();
// The processor time of this process (all its threads) and of the children
// it has waited for: work done here and in helper programs such as the
// geometry reader.
double CpuSecondsWithChildren();
// The bytes read() has returned to this process (all its threads) and to
// the children it has waited for ("rchar:" of /proc/self/io, which takes in
// a child's count when the child is reaped); -1 where the system does not
// say. Unlike processor time it counts work the same on any machine under
// any load.
long long BytesReadWithChildren();

}  // namespace testsupport
