// The library as other programs see it: loaded by path, bound by name. The
// end-to-end case runs two writer processes and the real collector.
#include <dlfcn.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <thread>

#include "TracerTestSupport.h"
#include "platform/InstanceLock.h"
#include "platform/ProcessMessages.h"
#include "platform/SharedMemory.h"
#include "platform/System.h"
#include "tracer/HarborModel.h"

namespace fs = std::filesystem;

namespace {

struct Library {
    // RTLD_NOW makes an unresolved symbol fail here rather than at a later call, and RTLD_LOCAL
    // keeps the library's names out of the global scope, so they are reached through the handle.
    Library() { handle = dlopen(ORVO_TRACER_LIB, RTLD_NOW | RTLD_LOCAL); }
    ~Library() {
        if (handle) dlclose(handle);
    }
    // F must match the export's real signature, since nothing checks the cast. A name the library
    // does not export gives a null pointer.
    template <typename F>
    F Get(const char* name) const {
        return reinterpret_cast<F>(dlsym(handle, name));
    }
    void* handle = nullptr;
};

// A writer process with a pipe each way.
struct Writer {
    pid_t pid = -1;
    FILE* out = nullptr;  // its standard output
    int in = -1;          // its standard input
    // Starts the writer program with its standard input and output on the two pipes. If a pipe
    // cannot be made, out stays null and Line returns an empty text, so the caller's check for
    // "ready" fails.
    Writer(const std::string& channel, int id, int count) {
        int toChild[2], fromChild[2];
        if (pipe(toChild) != 0 || pipe(fromChild) != 0) return;
        pid = fork();
        if (pid == 0) {
            dup2(toChild[0], 0);
            dup2(fromChild[1], 1);
            // The child drops the parent's ends. Holding the write end of its own input would keep
            // it from ever seeing end of file there.
            close(toChild[1]);
            close(fromChild[0]);
            const std::string idText = std::to_string(id), countText = std::to_string(count);
            // The arguments are the library, the channel, the writer's number and its line count.
            // execl is variadic, so the closing null needs a pointer type.
            execl(ORVO_TRACER_WRITER, ORVO_TRACER_WRITER, ORVO_TRACER_LIB, channel.c_str(),
                  idText.c_str(), countText.c_str(), static_cast<char*>(nullptr));
            // Reached only when execl fails; Wait then returns 127.
            _exit(127);
        }
        close(toChild[0]);
        // With its own copy of this write end open, the parent would block in Line after the
        // writer died instead of reading end of file.
        close(fromChild[1]);
        in = toChild[1];
        out = fdopen(fromChild[0], "r");
    }
    // Blocks until the writer prints a line and returns it with its line feed, at most 63
    // characters at a time. End of file gives an empty text.
    std::string Line() {
        char buf[64] = {};
        return out && std::fgets(buf, sizeof buf, out) ? std::string(buf) : std::string();
    }
    void Go() { (void)!write(in, "go\n", 3); }
    // Reaps the writer and closes both pipe ends, so it may be called once per writer, after the
    // last Line. A writer ended by a signal gives 128, without the signal's number.
    int Wait() {
        int status = 0;
        waitpid(pid, &status, 0);
        if (out) std::fclose(out);
        close(in);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    }
};

}  // namespace

TEST(TracerLibrary, NullHandlesAndTextsGiveZeroOrNull) {
    tracertest::TracerWorld world;
    Library lib;
    ASSERT_NE(lib.handle, nullptr) << dlerror();
    using VoidFn = void (*)(void*);
    auto traceW = lib.Get<int (*)(void*, const wchar_t*)>("KVTracer_TraceW");
    auto traceLevel = lib.Get<int (*)(void*, int, const wchar_t*)>("KVTracer_TraceLevelW");
    auto sysId = lib.Get<int (*)(void*, int)>("KVTracer_SetSysID");
    auto initPath = lib.Get<void* (*)(const wchar_t*, int)>("KVTracer_InitWithPath");
    auto recInitPath = lib.Get<void* (*)(const wchar_t*, int)>("KVRecoder_InitWithPath");
    auto recTrace = lib.Get<int (*)(void*, const wchar_t*)>("KVRecoder_TraceW");
    auto recTrace0 = lib.Get<int (*)(void*, const wchar_t*)>("KVRecoder_Trace0W");
    auto ocx =
        lib.Get<void* (*)(void*, long, const wchar_t*, const wchar_t*)>("KVRecoder_OCXLog_Trace");
    auto ocx0 =
        lib.Get<void* (*)(void*, const wchar_t*, const wchar_t*)>("KVRecoder_OCXLog_Trace0");
    auto version = lib.Get<int (*)()>("KVTracer_GetVersion");
    // Checked before the first call, because calling a name that was not found would jump to null.
    ASSERT_TRUE(traceW && traceLevel && sysId && initPath && recInitPath && recTrace && recTrace0 &&
                ocx && ocx0 && version);
    EXPECT_EQ(version(), 0x10000);
    EXPECT_EQ(lib.Get<int (*)()>("KVRecoder_GetVersion")(), 0x10000);
    void* t = initPath((world.root() / "x.txt").wstring().c_str(), 1);
    ASSERT_NE(t, nullptr);
    struct {
        const char* what;
        // Holds int results as they are and pointers cast to long, so that one comparison with 0
        // covers both kinds. The calls themselves run while the table is being built, before the
        // first row is checked.
        long result;
    } rows[] = {
        {"TraceW(null, text)", traceW(nullptr, L"x")},
        {"TraceW(t, null)", traceW(t, nullptr)},
        {"TraceLevelW(null, 1, text)", traceLevel(nullptr, 1, L"x")},
        {"TraceLevelW(t, 1, null)", traceLevel(t, 1, nullptr)},
        {"SetSysID(null)", sysId(nullptr, 3)},
        {"InitWithPath(null)", reinterpret_cast<long>(initPath(nullptr, 1))},
        {"Recorder InitWithPath(null)", reinterpret_cast<long>(recInitPath(nullptr, 1))},
        {"Recorder TraceW(null text)", recTrace(nullptr, nullptr)},
        {"Recorder Trace0W(null text)", recTrace0(nullptr, nullptr)},
        {"OCXLog_Trace(null name)", reinterpret_cast<long>(ocx(nullptr, 0, nullptr, L"a"))},
        {"OCXLog_Trace(null args)", reinterpret_cast<long>(ocx(nullptr, 0, L"n", nullptr))},
    };
    for (const auto& r : rows) EXPECT_EQ(r.result, 0) << r.what;
    // The same call with a real handle gives 1, so the 0 in the table comes from the null handle.
    EXPECT_EQ(sysId(t, 3), 1);
    // These return nothing: the check is that a null handle does not crash them.
    lib.Get<VoidFn>("KVTracer_Release")(nullptr);
    lib.Get<VoidFn>("KVRecoder_Release")(nullptr);
    lib.Get<VoidFn>("KVRecoder_OCXLog_End")(nullptr);
    lib.Get<void (*)(void*, const wchar_t*)>("KVRecoder_OCXLog_ReturnS")(nullptr, L"x");
    lib.Get<void (*)(void*, int)>("KVRecoder_OCXLog_ReturnI")(nullptr, 1);
    lib.Get<void (*)(void*, double)>("KVRecoder_OCXLog_ReturnD")(nullptr, 1.0);
    // The call-trace object is one per process and is reused.
    void* a = ocx0(nullptr, L"first", L"");
    void* b = ocx(nullptr, 2, L"second", L"x");
    EXPECT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    lib.Get<VoidFn>("KVRecoder_OCXLog_End")(b);
    lib.Get<VoidFn>("KVTracer_Release")(t);
}

TEST(TracerLibrary, TwoProcessesTraceThroughTheRealCollectorWhichQuitsByItself) {
    tracertest::TracerWorld world;
    // The collector runs without a window here and must not find the
    // test's display.
    testsupport::ScopedEnv noDisplay("DISPLAY", "");
    testsupport::ScopedEnv noWayland("WAYLAND_DISPLAY", "");
    const fs::path logs = world.root() / "logs";
    fs::create_directories(logs);
    // The section name is the channel name the writers pass, which ties their lines to this log
    // path.
    testsupport::WriteBytes(world.ConfigPath(),
                            "[E2E]\nENABLE=1\nLOG_PATH=" + (logs / "e2e.txt").string() + "\n");
    constexpr int kLines = 300;
    // The first writer must report ready before the second starts, so that its handle is the first
    // one and the collector is started once.
    Writer a("E2E", 1, kLines);
    ASSERT_EQ(a.Line(), "ready\n");
    Writer b("E2E", 2, kLines);
    ASSERT_EQ(b.Line(), "ready\n");

    // The first handle started the collector: find its process id in the ring.
    plat::SharedMemory ring;
    ASSERT_TRUE(ring.Open("E2E", sizeof(tracer::ChannelRing)));
    // This is a live view of the memory the writers and the collector share, so the values read
    // through it change while the test runs.
    auto* r = static_cast<tracer::ChannelRing*>(ring.View());
    int collector = 0;
    // Polls for up to 1000 times 10 ms, about ten seconds, until the collector has entered itself
    // in the ring.
    for (int i = 0; i < 1000 && collector == 0; ++i) {
        collector = static_cast<int>(tracer::LiveCollector(*r));
        if (!collector) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GT(collector, 0) << "no collector attached the channel";

    // The writers are held back until the collector is attached, because a trace sent without one
    // returns 0, as the "too early" call in a later test shows.
    a.Go();
    b.Go();
    EXPECT_EQ(a.Line(), "done 0\n");
    EXPECT_EQ(b.Line(), "done 0\n");
    EXPECT_EQ(a.Wait(), 0);
    EXPECT_EQ(b.Wait(), 0);
    bool gone = false;
    for (int i = 0; i < 1000 && !gone; ++i) {
        // The lock goes with the process (a zombie still answers kill(pid, 0)).
        gone = !plat::InstanceLock::IsHeld(tracer::kCollectorInstance);
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The process is killed only while the lock is still held; after that its id could already
    // belong to another process.
    if (!gone) kill(collector, SIGKILL);  // never leave one behind
    EXPECT_TRUE(gone) << "the collector did not quit after the last release";
    // The mapping of this process outlives the collector, so the field can still be read and shows
    // that the collector signed off on its way out.
    EXPECT_EQ(r->collectorWindow, 0u);

    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(logs)) files.push_back(e.path());
    // Both processes write to one channel, so their lines share one file. The date goes in before
    // the extension: e2e.txt becomes e2e- plus eight digits and .txt.
    ASSERT_EQ(files.size(), 1u);
    const std::regex dated("e2e-[0-9]{8}\\.txt");
    EXPECT_TRUE(std::regex_match(files[0].filename().string(), dated)) << files[0];
    const std::string bytes = testsupport::ReadBytes(files[0]);
    ASSERT_GE(bytes.size(), 2u);
    EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE");
    // A second FF FE counts as a BOM only at an even offset. At an odd one the two bytes belong to
    // neighbouring UTF-16 units.
    EXPECT_EQ(bytes.find("\xFF\xFE", 2) == std::string::npos || bytes.find("\xFF\xFE", 2) % 2 == 1,
              true)
        << "one BOM";
    std::string utf8;
    // Naming the byte order UTF-16LE makes iconv keep the BOM as a character, so the output begins
    // with its three UTF-8 bytes and the lines start at offset 3.
    ASSERT_EQ(testsupport::RunCommand("iconv -f UTF-16LE -t UTF-8 " + files[0].string(), &utf8), 0);
    ASSERT_EQ(utf8.substr(0, 3), "\xEF\xBB\xBF");
    // The text ends in non-ASCII characters, so a loss in any conversion between writer and file
    // fails the match. The carriage return is part of the pattern because the loop splits at the
    // line feed only.
    const std::regex line(
        "\\[[0-9]{4}/[0-9]{2}/"
        "[0-9]{2}\\]\\([0-9]{2}:[0-9]{2}:[0-9]{2}:[0-9]{3}\\)\\(1\\)\\(Sys0\\) "
        "P([12]) line ([0-9]+) \xC3\xA4\xF0\x9F\x98\x80\r");
    // Indexed by the writer's number, 1 or 2, so entry 0 stays unused.
    int next[3] = {0, 0, 0};
    size_t from = 3, count = 0;
    while (from < utf8.size()) {
        const size_t nl = utf8.find('\n', from);
        ASSERT_NE(nl, std::string::npos);
        const std::string l = utf8.substr(from, nl - from);
        std::smatch m;
        ASSERT_TRUE(std::regex_match(l, m, line)) << l;
        const int who = std::stoi(m[1]);
        // Each writer's numbers must run 0, 1, 2 without a gap or a repeat, while the two writers
        // may interleave freely.
        EXPECT_EQ(std::stoi(m[2]), next[who]++) << "in order";
        ++count;
        from = nl + 1;
    }
    // Two writers with 300 lines each make 600; this catches lines lost at the end, which the
    // order check cannot see.
    EXPECT_EQ(count, 2u * kLines);
}

// The library's collector lifetime against a stand-in collector: this test
// holds the collector's instance lock (so nothing is started) and its
// message port (so the quit message arrives here).
TEST(TracerLibrary, OnlyHandlesThatTookAReferenceEndIt) {
    tracertest::TracerWorld world;
    plat::InstanceLock collectorLock;
    ASSERT_TRUE(collectorLock.TryAcquire(tracer::kCollectorInstance));
    plat::MessagePort port;
    ASSERT_TRUE(port.Open(tracer::kCollectorClass));
    Library lib;
    ASSERT_NE(lib.handle, nullptr);
    auto init = lib.Get<void* (*)(const wchar_t*)>("KVTracer_Init");
    auto initPath = lib.Get<void* (*)(const wchar_t*, int)>("KVTracer_InitWithPath");
    auto release = lib.Get<void (*)(void*)>("KVTracer_Release");
    auto recInit = lib.Get<void* (*)()>("KVRecoder_Init");
    auto recInitPath = lib.Get<void* (*)(const wchar_t*, int)>("KVRecoder_InitWithPath");
    auto recRelease = lib.Get<void (*)(void*)>("KVRecoder_Release");
    plat::ProcessMessage m;

    void* counted = init(nullptr);  // KVTDATA_TRACER with its section
    void* pathForm = initPath((world.root() / "p.txt").wstring().c_str(), 1);
    ASSERT_TRUE(counted && pathForm);
    release(pathForm);
    // A message that must not come can only be waited for, so each such check costs its full 100
    // ms.
    EXPECT_FALSE(port.Receive(m, 100)) << "a path-form handle took no reference";
    void* rec = recInit();
    void* recPath = recInitPath((world.root() / "r.txt").wstring().c_str(), 1);
    release(counted);
    EXPECT_FALSE(port.Receive(m, 100)) << "the recorder still holds one";
    recRelease(recPath);
    recRelease(rec);
    // By now every handle is released, so the quit message is due and gets a longer wait.
    ASSERT_TRUE(port.Receive(m, 1000));
    EXPECT_EQ(m.msg, tracer::WM_COLLECTOR_QUIT);
    EXPECT_FALSE(port.Receive(m, 100)) << "sent once";
}

TEST(TracerLibrary, DefaultRecorderAndCallTracesThroughTheExports) {
    tracertest::TracerWorld world;
    testsupport::WriteBytes(world.ConfigPath(), "[KVTDATA_RECODER]\nENABLE=1\nLOG_PATH=" +
                                                    (world.root() / "rec.txt").string() + "\n");
    Library lib;
    ASSERT_NE(lib.handle, nullptr);
    auto recTrace = lib.Get<int (*)(void*, const wchar_t*)>("KVRecoder_TraceW");
    auto recRelease = lib.Get<void (*)(void*)>("KVRecoder_Release");
    auto ocx =
        lib.Get<void* (*)(void*, long, const wchar_t*, const wchar_t*)>("KVRecoder_OCXLog_Trace");
    auto retI = lib.Get<void (*)(void*, int)>("KVRecoder_OCXLog_ReturnI");
    auto end = lib.Get<void (*)(void*)>("KVRecoder_OCXLog_End");
    // The default recorder starts (and resets the ring) on first use.
    EXPECT_EQ(recTrace(nullptr, L"too early"), 0) << "no collector yet";
    // From here the test plays the collector for this channel, and the next trace returns 1
    // instead of 0.
    tracertest::RingReader reader(L"KVTDATA_RECODER");
    EXPECT_EQ(recTrace(nullptr, L"through the default recorder"), 1);
    // The number 4 appears in the text as Sys5, one higher. The call gives the line "Move (x=1)"
    // and its return value the line "Move [42]".
    void* call = ocx(nullptr, 4, L"Move", L"x=1");
    retI(call, 42);
    end(call);
    recRelease(nullptr);
    EXPECT_EQ(recTrace(nullptr, L"still there"), 1) << "the default recorder is never released";
    const auto lines = reader.Take();
    // One line from the first accepted trace, one for the call, one for its return and one after
    // the release. ReturnI and End together add a single line.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_NE(lines[0].find(L") through the default recorder"), std::wstring::npos);
    EXPECT_NE(lines[1].find(L") (Sys5) Move (x=1)\n"), std::wstring::npos);
    EXPECT_NE(lines[2].find(L") (Sys5) Move [42]\n"), std::wstring::npos);
    // The ring carries the dated path, so rec.txt from the configuration shows up as rec- plus
    // eight digits and .txt.
    EXPECT_TRUE(
        std::regex_match(plat::WideToUtf8(reader.Path()), std::regex(".*/rec-[0-9]{8}\\.txt")))
        << plat::WideToUtf8(reader.Path());
}

TEST(Collector, RunsOnceAndQuitsOnTheQuitMessage) {
    tracertest::TracerWorld world;
    testsupport::ScopedEnv noDisplay("DISPLAY", "");
    testsupport::ScopedEnv noWayland("WAYLAND_DISPLAY", "");
    const std::string program =
        (fs::path(ORVO_TRACER_LIB).parent_path() / "KVLogHarbor_x64").string();
    const int first = plat::SpawnDetached(program, {"/a"});
    ASSERT_GT(first, 0);
    bool up = false;
    // Waits up to 500 times 10 ms for the lock. Without it the starts below could win the lock and
    // become the collector themselves.
    for (int i = 0; i < 500 && !up; ++i) {
        up = plat::InstanceLock::IsHeld(tracer::kCollectorInstance);
        if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(up);
    std::string out;
    // "/about" counts as quiet too: a second start ends at once and silently.
    EXPECT_EQ(testsupport::RunCommand(program + " /about 2>&1", &out), 0);
    EXPECT_EQ(out, "");
    // Without a quiet argument the second start explains itself, yet still ends with 0. Joining
    // standard error to the output catches the message on either stream.
    EXPECT_EQ(testsupport::RunCommand(program + " 2>&1", &out), 0);
    EXPECT_EQ(out, "KVLogHarbor can only run one instance at time.\n");
    EXPECT_TRUE(plat::ProcessAlive(first));
    // Posts the quit message directly, with no handle or reference count involved.
    ASSERT_TRUE(plat::PostProcessMessage(tracer::kCollectorClass, tracer::WM_COLLECTOR_QUIT));
    bool gone = false;
    for (int i = 0; i < 500 && !gone; ++i) {
        gone = !plat::InstanceLock::IsHeld(tracer::kCollectorInstance);
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!gone) kill(first, SIGKILL);
    EXPECT_TRUE(gone);
}

TEST(Collector, AnyTokenHoldingSlashAIsQuiet) {
    // The two characters may stand anywhere in a token, as in "x;/a", and the case matters, so
    // "/A" is not quiet. An empty command line is not quiet either.
    struct {
        std::vector<std::string> args;
        bool quiet;
    } rows[] = {
        {{"/a"}, true},  {{"/about"}, true}, {{"x;/a"}, true}, {{"one two/a"}, true},
        {{"/A"}, false}, {{}, false},        {{"-a"}, false},
    };
    for (const auto& r : rows) EXPECT_EQ(tracer::IsQuietCommandLine(r.args), r.quiet);
}
