/*
 * Gives tests throwaway folders and environment settings that undo themselves, whole-file reading
 * and writing, child processes, and readings of memory, CPU time and bytes read. The isolated home
 * is built from the temporary folder and the scoped variables, and the JSON check writes its texts
 * to such a folder and runs Python on them. The cost measurement forks, takes its readings from
 * the clocks and /proc inside the child, and sends them back through a pipe. Environment changes
 * and the peak-memory reset act on the whole process, so tests running side by side in one process
 * would see each other's.
 */
#include "TestSupport.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <random>
#include <dlfcn.h>
#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace fs = std::filesystem;

namespace testsupport {

static fs::path TempBase() {
    const char* base = std::getenv("ORVO_TEST_TMP");
    return base ? fs::path(base) : fs::temp_directory_path();
}

TempDir::TempDir() : TempDir(TempBase()) {}

// The process id keeps parallel test processes apart and the random number separates folders
// within one process. A name that is already taken is retried with a new number, up to 100 times.
TempDir::TempDir(const fs::path& root) {
    std::random_device rd;
    for (int i = 0; i < 100; ++i) {
        fs::path p = root / ("orvo_test_" + std::to_string(getpid()) + "_" + std::to_string(rd()));
        std::error_code ec;
        // True means the folder was created by this call; an existing one gives false, so two
        // objects never share a folder made here.
        if (fs::create_directories(p, ec)) {
            path_ = p;
            return;
        }
    }
    path_ = root;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The prefix test spares a plain root that the constructor fell back to. The error code keeps
    // a failed removal from throwing out of the destructor.
    if (path_.filename().string().rfind("orvo_test_", 0) == 0) fs::remove_all(path_, ec);
}

// An unset variable and an empty one are kept apart by had_, so the destructor can unset the one
// and restore the other. Scopes over the same name must end in reverse order, or an older value
// comes back too early.
ScopedEnv::ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* v = std::getenv(name)) {
        had_ = true;
        // Copied before setenv, which may invalidate the pointer getenv returned.
        old_ = v;
    }
    setenv(name, value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
    if (had_)
        setenv(name_.c_str(), old_.c_str(), 1);
    else
        unsetenv(name_.c_str());
}

static std::string MakeSub(const fs::path& root, const char* name) {
    fs::path p = root / name;
    fs::create_directories(p);
    return p.string();
}

IsolatedHome::IsolatedHome() : IsolatedHome(TempBase()) {}

// Members are built in the order the class declares them, so dir_ has to be declared before the
// variables, whose folders are made under its path. With TMPDIR redirected, a later default
// TempDir also lands in this home unless ORVO_TEST_TMP is set.
IsolatedHome::IsolatedHome(const fs::path& base)
    : dir_(base),
      data_("XDG_DATA_HOME", MakeSub(dir_.path(), "data")),
      state_("XDG_STATE_HOME", MakeSub(dir_.path(), "state")),
      config_("XDG_CONFIG_HOME", MakeSub(dir_.path(), "config")),
      runtime_("XDG_RUNTIME_DIR", MakeSub(dir_.path(), "runtime")),
      tmp_("TMPDIR", MakeSub(dir_.path(), "tmp")) {}

// A file that can't be opened gives an empty string, the same as an empty file.
std::string ReadBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    // The file buffer throws on a failed read whatever the stream's
    // exception mask says: a folder, or a /proc file of a process that ends
    // while it is read (the tests scan other processes' files).
    try {
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } catch (const std::ios_base::failure&) {
        return {};
    }
}

void WriteBytes(const fs::path& file, const std::string& bytes) {
    std::error_code ec;
    if (file.has_parent_path()) fs::create_directories(file.parent_path(), ec);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Runs the work on a new thread and waits for it; false means the thread could not be created and
// the work did not run. An exception leaving the work ends the process.
bool RunOnSmallStack(size_t stackBytes, const std::function<void()>& work) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // Sizes below the system minimum are refused by pthread_attr_setstacksize, so they are raised
    // to it.
    pthread_attr_setstacksize(&attr, std::max<size_t>(stackBytes, PTHREAD_STACK_MIN));
    pthread_t thread;
    auto run = [](void* p) -> void* {
        (*static_cast<const std::function<void()>*>(p))();
        return nullptr;
    };
    // Passing the caller's function by address holds because the join below comes before the
    // return.
    const bool made =
        pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&work)) == 0;
    if (made) pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    return made;
}

// An empty ORVO_SOURCE_DIR counts as unset and falls back to the folder compiled in.
fs::path SourcePath(const std::string& relative) {
    const char* src = std::getenv("ORVO_SOURCE_DIR");
    return fs::path(src && *src ? src : ORVO_TEST_SOURCE_DIR) / relative;
}

fs::path OcctDataPath(const std::string& relative) {
    return fs::path("/usr/share/opencascade/data") / relative;
}

// Returns the process id without waiting, or -1 when the spawn fails, so the caller has to wait
// for the child. The program is given as a path; PATH is not searched.
int SpawnWithOutput(const std::string& program, const std::vector<std::string>& args,
                    const std::filesystem::path& output) {
    std::vector<std::string> copy = args;
    std::string path = program;
    std::vector<char*> argv{path.data()};
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0600);
    // File actions run in the order they were added: output must be open before stderr is
    // duplicated from it, and closing from 3 up comes last.
    posix_spawn_file_actions_adddup2(&files, 1, 2);
    posix_spawn_file_actions_addclosefrom_np(&files, 3);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, path.c_str(), &files, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    return rc == 0 ? static_cast<int>(pid) : -1;
}

// Starts this binary again with a single test selected. The test must check the assigned variable
// to know it is the child, or each run would start another. Returns the exit code, 128 plus the
// signal number (an abort, signal 6, gives 134), or -1 when starting or waiting fails.
int RunThisTestInOwnProcess(const std::string& testName, const std::string& envAssignment) {
    std::string self = "/proc/self/exe";
    std::string filter = "--gtest_filter=" + testName;
    char* argv[] = {self.data(), filter.data(), nullptr};
    // Placed ahead of the inherited entries because getenv returns the first match for a name.
    std::vector<std::string> env{envAssignment};
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    // Pointers are taken only once env is complete, since growing the vector could move its
    // strings.
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t child = 0;
    if (posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return -1;
    int status = 0;
    while (waitpid(child, &status, 0) < 0)
        if (errno != EINTR) return -1;
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The redirection is appended to the text, so in a list or pipeline it covers only the last
// command. Output is added to what the string already holds.
int RunCommand(const std::string& cmd, std::string* out) {
    FILE* p = popen((cmd + " 2>&1").c_str(), "r");
    if (!p) return -1;
    char buf[4096];
    size_t n;
    // Read to the end even without a string to fill, so the command doesn't stall on a full pipe.
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        if (out) out->append(buf, n);
    int st = pclose(p);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

std::string Python() {
    const char* p = std::getenv("ORVO_PYTHON");
    return p ? p : "/usr/bin/python3";
}

// The filter and the path stand in single quotes in the shell command, so neither may contain one.
// The result file is shared by calls on the same folder, which therefore must not overlap.
std::string Jq(const fs::path& json, const std::string& filter) {
    const fs::path out = json.parent_path() / "jq.out";
    const std::string cmd =
        "jq -r '" + filter + "' '" + json.string() + "' > '" + out.string() + "'";
    if (std::system(cmd.c_str()) != 0) return "<jq failed>";
    std::string text = ReadBytes(out);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

// An empty result means Python accepted every text as an object. For the texts {} and [1], the
// script prints "1 not an object" and the result is the single entry "[1]: not an object".
std::vector<std::string> JsonObjectRefusals(const std::vector<std::string>& texts) {
    TempDir dir;
    for (size_t i = 0; i < texts.size(); ++i)
        WriteBytes(dir / (std::to_string(i) + ".json"), texts[i]);
    // Prints the index and the reason of each refused text, one a line.
    const std::string script =
        "import json,sys,os\n"
        "d=sys.argv[1]\n"
        "for i in range(int(sys.argv[2])):\n"
        "    try:\n"
        "        v=json.loads(open(os.path.join(d,'%d.json'%i),'rb').read().decode('utf-8'))\n"
        "        assert isinstance(v,dict),'not an object'\n"
        "    except Exception as e:\n"
        "        print(i,str(e).replace('\\n',' '))\n";
    WriteBytes(dir / "check.py", script);
    std::string out;
    std::vector<std::string> refused;
    if (RunCommand(Python() + " '" + (dir / "check.py").string() + "' '" + dir.path().string() +
                       "' " + std::to_string(texts.size()),
                   &out) != 0) {
        // Refused texts are caught inside the script, so a failing exit means the check itself
        // broke; the entry keeps that from passing as "none refused".
        refused.push_back("<python failed> " + out);
        return refused;
    }
    size_t at = 0;
    while (at < out.size()) {
        size_t nl = out.find('\n', at);
        if (nl == std::string::npos) nl = out.size();
        const std::string line = out.substr(at, nl - at);
        at = nl + 1;
        const size_t blank = line.find(' ');
        const size_t index = std::stoul(line.substr(0, blank));
        refused.push_back(texts[index] + ": " +
                          (blank == std::string::npos ? "" : line.substr(blank + 1)));
    }
    return refused;
}

// The key carries its colon, so it can't match a longer name. For "VmRSS: 5120 kB", stol skips the
// blanks, stops at the unit and gives 5120; a missing key gives -1.
long ProcStatusKb(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::strlen(key)));
    return -1;
}

bool ResetPeakResident() {
    // Free heap pages go back to the system first, so the new peak starts from a lower resident
    // size.
    malloc_trim(0);
    std::ofstream refs("/proc/self/clear_refs");
    refs << "5";
    // Without the flush the write would still sit in the buffer and the stream would report
    // success too early.
    refs.flush();
    return static_cast<bool>(refs);
}

// OpenMP's worker threads do not follow a fork: in the child the next
// parallel region waits for them for ever. An earlier test of the same
// process (the test binary run directly, not one test per process) may have
// started them; they are ended first, and the next parallel region, here or
// in the child, starts its own. Looked up, not linked: where the runtime is
// not loaded there are no workers.
static void EndOpenMpWorkers() {
    using PauseFn = int (*)(int);
    static const auto pause =
        reinterpret_cast<PauseFn>(dlsym(RTLD_DEFAULT, "omp_pause_resource_all"));
    constexpr int kPauseHard = 2;  // omp_pause_hard
    if (pause) pause(kPauseHard);
}

namespace {

double CpuClockSeconds(clockid_t clock) {
    timespec t{};
    if (::clock_gettime(clock, &t) != 0) return 0;
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double ProcessCpuSeconds() {
    return CpuClockSeconds(CLOCK_PROCESS_CPUTIME_ID);
}

// "rchar:" of /proc/self/io: the bytes read() returned to this process.
long long ReadCharCount() {
    std::ifstream in("/proc/self/io");
    std::string key;
    long long value = 0;
    while (in >> key >> value)
        if (key == "rchar:") return value;
    return -1;
}

}  // namespace

double ThreadCpuSeconds() {
    return CpuClockSeconds(CLOCK_THREAD_CPUTIME_ID);
}

// Linux adds a child's count to its parent's when the parent waits for it, so a child still
// running is not included.
long long BytesReadWithChildren() {
    return ReadCharCount();
}

// RUSAGE_CHILDREN likewise covers only children that have ended and been waited for.
double CpuSecondsWithChildren() {
    rusage children{};
    ::getrusage(RUSAGE_CHILDREN, &children);
    const auto s = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) * 1e-6; };
    return ProcessCpuSeconds() + s(children.ru_utime) + s(children.ru_stime);
}

ChildCost CostInChild(const std::function<int()>& work) {
    EndOpenMpWorkers();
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
        const long long readBefore = ReadCharCount();
        // The clock is started last and read first after the work, which keeps the /proc reads out
        // of the CPU time.
        const double cpuBefore = ProcessCpuSeconds();
        ChildCost c;
        c.result = work();
        c.cpuSeconds = ProcessCpuSeconds() - cpuBefore;
        const long long readAfter = ReadCharCount();
        c.readBytes = readBefore < 0 || readAfter < 0 ? -1 : readAfter - readBefore;
        // Growth over the resident size at the start: 80000 kB before and a peak of 95000 kB give
        // 15000.
        c.peakKb = ProcStatusKb("VmHWM:") - before;
        // The struct crosses as raw bytes, so it must stay trivially copyable. Leaving through
        // _exit then skips the exit handlers and buffered output copied from the parent.
        const ssize_t n = ::write(fds[1], &c, sizeof c);
        ::_exit(n == static_cast<ssize_t>(sizeof c) ? 0 : 1);
    }
    ::close(fds[1]);
    // A child that hangs fails the test instead of holding it.
    constexpr int kChildTimeoutMs = 5 * 60 * 1000;
    ChildCost c;
    pollfd ready{fds[0], POLLIN, 0};
    int polled = 0;
    while ((polled = ::poll(&ready, 1, kChildTimeoutMs)) < 0 && errno == EINTR) {
    }
    ChildCost got;
    // A child that dies early closes its pipe end, which wakes the poll; the short read then
    // leaves the default cost in place.
    if (polled > 0 && ::read(fds[0], &got, sizeof got) == static_cast<ssize_t>(sizeof got)) c = got;
    ::close(fds[0]);
    if (polled == 0) ::kill(pid, SIGKILL);
    int status = 0;
    // Waited for on every outcome, so no zombie remains and the child's time enters the totals
    // with children.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return c;
}

}  // namespace testsupport
