/*
 * Checks the platform layer's system services against the machine the tests run on: clocks, local
 * time, debug output, shared libraries, processor accounting, environment, OpenMP start-up and
 * free memory. Expected values come from fixed tables or from a second reading by another route,
 * such as localtime_r, /proc/loadavg or each thread's own clock, so the timing checks set bounds
 * rather than exact numbers. The time zone and debug tests change the environment of the whole
 * process through ScopedEnv objects, whose lifetimes bound each change. The wait policy test
 * instead starts a separate probe program and reads what it prints.
 */
#include "platform/System.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include <unistd.h>

#include "platform/Number.h"
#include "support/TestSupport.h"

namespace {

using testsupport::ScopedEnv;

TEST(System, TickCountAdvancesInMilliseconds) {
    const uint64_t t0 = plat::TickCount64();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    const uint64_t t1 = plat::TickCount64();
    // The lower bound sits under the 30 ms slept to allow for a coarse tick; the upper one is wide
    // so that a busy machine still passes.
    EXPECT_GE(t1 - t0, 25u);
    EXPECT_LT(t1 - t0, 5000u);
    // The subtraction is done in 32 bits, so it holds even if the low half wraps between the
    // readings: 3 - 0xFFFFFFFE gives 5.
    EXPECT_LE(uint32_t(plat::TickCount() - uint32_t(t1)), 5000u)
        << "low 32 bits of the 64-bit count";
}

struct TimeCase {
    const char* zone;
    int64_t epoch;
    int ms;
    // Fields run from year to second, then millisecond and day of week counted from Sunday as 0; 1
    // January 1970, a Thursday, is 4.
    plat::LocalTime expected;
};

TEST(System, ToLocalUsesTheTimeZone) {
    const TimeCase cases[] = {
        {"UTC", 0, 123, {1970, 1, 1, 0, 0, 0, 123, 4}},
        {"UTC", 1700000000, 0, {2023, 11, 14, 22, 13, 20, 0, 2}},
        {"UTC", 951782400, 999, {2000, 2, 29, 0, 0, 0, 999, 2}},  // leap day
        {"Europe/Berlin", 1700000000, 5, {2023, 11, 14, 23, 13, 20, 5, 2}},
        {"Europe/Berlin", 1690000000, 0, {2023, 7, 22, 6, 26, 40, 0, 6}},  // summer time
    };
    for (const TimeCase& c : cases) {
        // A zone that is not installed would be read as UTC by the C library and fail its case, so
        // it is left out. UTC needs no zone file.
        if (std::string(c.zone) != "UTC" &&
            !std::filesystem::exists(std::string("/usr/share/zoneinfo/") + c.zone))
            continue;
        ScopedEnv tz("TZ", c.zone);
        // localtime_r need not look at TZ again by itself; tzset makes the C library take over the
        // zone just set.
        tzset();
        const plat::LocalTime t = plat::ToLocal(c.epoch, c.ms);
        const plat::LocalTime& e = c.expected;
        EXPECT_EQ(t.Ymd(), e.Ymd()) << c.zone << ' ' << c.epoch;
        // Hour, minute and second are folded into one number, 22:13:20 into 221320, so that a
        // failure shows the whole time at once.
        EXPECT_EQ(t.hour * 10000 + t.minute * 100 + t.second,
                  e.hour * 10000 + e.minute * 100 + e.second)
            << c.zone << ' ' << c.epoch;
        EXPECT_EQ(t.millisecond, e.millisecond);
        EXPECT_EQ(t.dayOfWeek, e.dayOfWeek) << c.zone << ' ' << c.epoch;
    }
    // The last ScopedEnv has ended with the loop, so this drops the last case's zone from the C
    // library before later tests ask for local time.
    tzset();
}

TEST(System, NowLocalIsNow) {
    const plat::LocalTime now = plat::NowLocal();
    const time_t t = time(nullptr);
    struct tm tmv {};
    localtime_r(&t, &tmv);
    EXPECT_EQ(now.year, tmv.tm_year + 1900);
    EXPECT_GE(now.millisecond, 0);
    EXPECT_LE(now.millisecond, 999);
}

TEST(System, HostNameIsKnown) {
    EXPECT_FALSE(plat::HostName().empty());
}

TEST(System, DebugOutputOnlyWhenEnabled) {
    {
        // An empty value counts as off, just like no output being asked for.
        ScopedEnv off("ORVOVUVEZA_DEBUG", "");
        ::testing::internal::CaptureStderr();
        plat::DebugOutput("hidden");
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    }
    // The same process printed nothing a moment ago, so the variable must not be remembered from
    // the first call.
    ScopedEnv on("ORVOVUVEZA_DEBUG", "1");
    ::testing::internal::CaptureStderr();
    // Text without a line end gets one; text that has one does not get a second.
    plat::DebugOutput("shown");
    plat::DebugOutput("line\n");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "shown\nline\n");
}

TEST(System, DynLibLoadsAndResolves) {
    plat::DynLib lib;
    // A failed Open leaves the object closed and Symbol answering null, and the same object can
    // then open another library.
    EXPECT_FALSE(lib.Open("libdoes-not-exist.so"));
    EXPECT_FALSE(lib.IsOpen());
    EXPECT_EQ(lib.Symbol("cos"), nullptr);

    ASSERT_TRUE(lib.Open("libm.so.6"));
    using CosFn = double (*)(double);
    auto cosine = reinterpret_cast<CosFn>(lib.Symbol("cos"));
    ASSERT_NE(cosine, nullptr);
    EXPECT_DOUBLE_EQ(cosine(0.0), 1.0);
    EXPECT_EQ(lib.Symbol("no_such_symbol_here"), nullptr);

    // Moving hands over the handle: the source must report closed, or two objects would each own
    // the same library.
    plat::DynLib moved(std::move(lib));
    EXPECT_FALSE(lib.IsOpen());
    EXPECT_TRUE(moved.IsOpen());
    EXPECT_EQ(plat::DynSymbol(moved.NativeHandle(), "cos"), reinterpret_cast<void*>(cosine));
    moved.Close();
    EXPECT_FALSE(moved.IsOpen());
}

// The reader's clock reads a child's schedule: it grows with the work done
// and is unknown for a process that does not exist.
TEST(System, ProcessScheduledTimeGrowsWithWork) {
    uint64_t before = 0, after = 0;
    ASSERT_TRUE(plat::ProcessScheduledMs(getpid(), before));
    volatile uint64_t sink = 0;
    // Stops as soon as the scheduled time has risen. The clock is read once in 10 million rounds,
    // at most 40 times, so the limit ends the loop if it never rises.
    for (uint64_t i = 0; i < 400000000u && after <= before; ++i) {
        sink = sink + i * i;
        if (i % 10000000u == 0) {
            ASSERT_TRUE(plat::ProcessScheduledMs(getpid(), after));
        }
    }
    EXPECT_GT(after, before);
    // A failed call must leave the output alone, so 7 has to survive both. Process 0 is no real
    // process here, and 1 << 30 lies above the largest id Linux gives out.
    uint64_t none = 7;
    EXPECT_FALSE(plat::ProcessScheduledMs(0, none));
    EXPECT_FALSE(plat::ProcessScheduledMs(1 << 30, none));
    EXPECT_EQ(none, 7u);
}

// A probe's threads were given some of their time and never more than all
// of it; nothing spun, nothing measured.
TEST(System, ProcessorShareLiesWithinTheThreadsThatSpun) {
    const int processors = plat::UsableProcessors();
    ASSERT_GE(processors, 1);
    for (int threads : {1, 2, 0}) {
        SCOPED_TRACE(threads);
        const double share = plat::ProcessorShareNow(threads, 30);
        EXPECT_GT(share, 0.0);
        EXPECT_LE(share, threads == 0 ? processors : threads);
    }
    // No measuring time or a negative thread count yields exactly 0, which a real probe above may
    // not return.
    EXPECT_EQ(plat::ProcessorShareNow(1, 0), 0.0);
    EXPECT_EQ(plat::ProcessorShareNow(-1, 30), 0.0);
}

// The load averages read as /proc has them (the fifteen-minute one the
// steadiest, so it is still the same a moment later).
TEST(System, LoadAveragesAreTheMachinesOwn) {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    ASSERT_TRUE(static_cast<bool>(in >> one >> five >> fifteen));
    // Starting below zero shows up an average that was reported as read but not filled in.
    double a = -1.0, b = -1.0, c = -1.0;
    ASSERT_TRUE(plat::LoadAverages(a, b, c));
    EXPECT_GE(a, 0.0);
    EXPECT_GE(b, 0.0);
    EXPECT_GE(c, 0.0);
    // The fifteen-minute average moves by little in the moment between.
    EXPECT_NEAR(c, plat::ParseDouble(fifteen), 0.5);
}

// The process's processor time holds every thread's: work done on two
// threads shows in it at least as the threads' own clocks counted it.
TEST(System, ProcessProcessorSecondsCountEveryThread) {
    // Read before the threads start and again after both are joined, so all their work falls
    // between the two readings.
    const double before = plat::ProcessProcessorSeconds();
    double own[2] = {};
    auto work = [](double& seconds) {
        // This clock counts only the calling thread, so both readings are taken inside the thread
        // being measured.
        const double t0 = testsupport::ThreadCpuSeconds();
        volatile uint64_t sink = 0;
        for (uint64_t i = 0; i < 20000000; ++i) sink = sink + i;
        seconds = testsupport::ThreadCpuSeconds() - t0;
    };
    std::thread a(work, std::ref(own[0])), b(work, std::ref(own[1]));
    a.join();
    b.join();
    const double after = plat::ProcessProcessorSeconds();
    EXPECT_GT(own[0], 0.0);
    EXPECT_GT(own[1], 0.0);
    EXPECT_GE(after - before, own[0] + own[1]);
}

TEST(System, GetEnv) {
    ScopedEnv v("ORVO_TEST_VALUE", "abc");
    EXPECT_EQ(plat::GetEnv("ORVO_TEST_VALUE"), "abc");
    EXPECT_EQ(plat::GetEnv("ORVO_TEST_SURELY_UNSET_VARIABLE"), "");
}

// Runs the probe under `env` with the OpenMP runtime describing itself on
// standard error, and returns all it printed.
std::string RunWaitPolicyProbe(const std::string& env) {
    // An inherited policy is removed first, so that an empty `env` really means none; an
    // assignment in `env` then comes after the removal. The quotes keep 'a b' one argument, and
    // 2>&1 brings the runtime's description into the pipe.
    const std::string command = "env -u OMP_WAIT_POLICY " + env +
                                " OMP_DISPLAY_ENV=VERBOSE OMP_NUM_THREADS=4 '" +
                                ORVO_WAIT_POLICY_PROBE "' 'a b' c 2>&1";
    std::string text;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, got);
        EXPECT_EQ(::pclose(pipe), 0) << text;
    }
    return text;
}

size_t CountOf(const std::string& text, const std::string& what) {
    size_t n = 0;
    // Moves on by one character, so overlapping matches count too: "aa" is found twice in "aaa".
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The idle workers' spin is what the policy decides: the runtime prints
// 300000 for its default and 0 for the passive policy.
TEST(System, AProgramStartedWithoutAWaitPolicyRestartsWithSleepingWorkers) {
    struct Case {
        const char* env;
        size_t starts;  // the runtime's descriptions: one per start of the program
        const char* lastSpin;
    } const cases[] = {
        {"", 2, "GOMP_SPINCOUNT = '0'"},
        {"OMP_WAIT_POLICY=PASSIVE", 1, "GOMP_SPINCOUNT = '0'"},
        {"OMP_WAIT_POLICY=ACTIVE", 1, "GOMP_SPINCOUNT = '30000000000'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.env);
        const std::string text = RunWaitPolicyProbe(c.env);
        EXPECT_EQ(CountOf(text, "OPENMP DISPLAY ENVIRONMENT BEGIN"), c.starts) << text;
        // A restarted program describes itself twice; the last description belongs to the process
        // that runs the loop.
        const size_t last = text.rfind("GOMP_SPINCOUNT");
        ASSERT_NE(last, std::string::npos) << text;
        EXPECT_EQ(text.compare(last, std::strlen(c.lastSpin), c.lastSpin), 0) << text;
        // The sum of 0 to 63 is 2016, and the brackets show that the arguments came through a
        // restart unsplit.
        EXPECT_NE(text.find("sum=2016 args=[a b][c]"), std::string::npos) << text;
    }
}

}  // namespace

TEST(System, AvailablePhysicalMemoryFromMeminfoAndCgroupLimit) {
    const std::string meminfo =
        "MemTotal:       16000000 kB\nMemFree:         1000000 kB\nMemAvailable:    8000000 kB\n";
    struct Case {
        const char* name;
        std::string info, max, current;
        bool ok;
        uint64_t bytes;
    };
    // The smaller of MemAvailable and the limit's remainder wins: 1073741824 - 73741824 leaves
    // 1000000000, below 8000000 kB. Use above the limit gives 0 instead of wrapping, and the key
    // must match from the start of its line.
    const Case cases[] = {
        {"no limit", meminfo, "", "", true, 8000000ull * 1024},
        {"limit \"max\"", meminfo, "max\n", "100\n", true, 8000000ull * 1024},
        {"limit smaller", meminfo, "1073741824\n", "73741824\n", true, 1000000000ull},
        {"limit used up", meminfo, "1000\n", "5000\n", true, 0},
        {"limit larger", meminfo, "99999999999999\n", "0\n", true, 8000000ull * 1024},
        {"no MemAvailable line", "MemTotal: 5 kB\nXMemAvailable: 9 kB\n", "", "", false, 0},
        {"unreadable", "", "", "", false, 0},
    };
    for (const Case& c : cases) {
        // A value no row expects, so the row that wants 0 passes only if 0 was written.
        uint64_t bytes = 12345;
        EXPECT_EQ(plat::AvailablePhysicalMemoryFrom(c.info, c.max, c.current, bytes), c.ok)
            << c.name;
        if (c.ok) {
            EXPECT_EQ(bytes, c.bytes) << c.name;
        }
    }
    uint64_t real = 0;
    ASSERT_TRUE(plat::AvailablePhysicalMemory(real));
    EXPECT_GT(real, 0u);
}
