// Channel registration, thread numbers and named mutexes across processes.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "TracerTestSupport.h"
#include "platform/SharedMemory.h"
#include "tracer/HarborModel.h"
#include "tracer/TracingProcess.h"

using namespace tracer;
using tracertest::InChild;

namespace {

// A forked child works on its own copy of this object, so what child and parent agree on has to
// come from the shared blocks.
TracingProcess& Proc() {
    return TracingProcess::Get();
}

}  // namespace

TEST(SharedBlocks, ChannelNamesAreSharedBetweenProcessesAndBounded) {
    tracertest::TracerWorld world;
    // The child registers first; the parent finds the same slot.
    EXPECT_EQ(InChild([] { return Proc().RegisterChannelName(u"KVTDATA_TRACER"); }), 0);
    EXPECT_EQ(Proc().RegisterChannelName(u"KVTDATA_TRACER"), 0);
    EXPECT_EQ(Proc().RegisterChannelName(u"kvtdata_tracer"), 1) << "case makes another channel";
    EXPECT_EQ(InChild([] { return Proc().RegisterChannelName(u"kvtdata_tracer"); }), 1);

    // The longest name is 259 units. The refused name uses up no slot, which is why the next one
    // gets 2.
    EXPECT_EQ(Proc().RegisterChannelName(std::u16string(260, u'n')), -1);
    EXPECT_EQ(Proc().RegisterChannelName(std::u16string(259, u'n')), 2);
    // Slots 0 to 2 are taken, so C3 to C9 fill 3 to 9 and leave no room for another name.
    for (int i = 3; i < 10; ++i)
        EXPECT_EQ(Proc().RegisterChannelName(u"C" + std::u16string(1, u'0' + i)), i);
    EXPECT_EQ(Proc().RegisterChannelName(u"ELEVENTH"), -1);
    EXPECT_EQ(Proc().RegisterChannelName(u"C5"), 5) << "a known name still resolves";
}

TEST(SharedBlocks, TenProcessesRegisteringAtOnceGetTenSlots) {
    tracertest::TracerWorld world;
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::vector<pid_t> kids;
    for (int i = 0; i < 10; ++i) {
        const pid_t pid = fork();
        if (pid == 0) {
            // The read blocks until the parent has forked all ten children and written ten bytes,
            // one for each, so the registrations really compete.
            char go;
            (void)!read(fds[0], &go, 1);  // all start together
            // The slot travels back as the exit status. Adding 1 turns a failure of -1 into 0,
            // which fits the status byte, and the parent subtracts it again. _exit keeps the child
            // from running the rest of the test program.
            _exit(Proc().RegisterChannelName(u"P" + std::u16string(1, u'0' + i)) + 1);
        }
        kids.push_back(pid);
    }
    (void)!write(fds[1], "gggggggggg", 10);
    // Two children given the same slot would collapse into one element, so the comparison with ten
    // values catches duplicates as well as failures.
    std::set<int> slots;
    for (pid_t pid : kids) {
        int status = 0;
        waitpid(pid, &status, 0);
        slots.insert(WEXITSTATUS(status) - 1);
    }
    close(fds[0]);
    close(fds[1]);
    EXPECT_EQ(slots, (std::set<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

TEST(SharedBlocks, ThreadNumbersStopAtOneHundred) {
    tracertest::TracerWorld world;
    Proc().AddInstance();  // the first instance clears the table
    // Numbers are handed out from 1 in order of first use, so thread 5001 gets 1 and 5100 gets
    // 100.
    for (int id = 1; id <= 100; ++id) ASSERT_EQ(Proc().GetThreadNumber(5000 + id), id);
    EXPECT_EQ(Proc().GetThreadNumber(5003), 3) << "a known thread keeps its number";
    // The table is full: a new thread gets -1 and no known thread loses its number.
    EXPECT_EQ(Proc().GetThreadNumber(9999), -1);
    Proc().RemoveInstance();
}

TEST(SharedBlocks, AHolderKilledInsideAMutexBlocksNobody) {
    tracertest::TracerWorld world;
    for (const bool recursive : {false, true}) {
        const std::string name = recursive ? "KVRecoderMutex" : "KVTracerMutex";
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        const pid_t pid = fork();
        if (pid == 0) {
            plat::NamedMutex m;
            if (!m.Open(name, recursive) || !m.Lock()) _exit(1);
            // Only the recursive kind may be locked twice by its holder. The timeout makes a
            // failure end the child instead of hanging it.
            if (recursive && !m.Lock(100)) _exit(2);  // re-entered by its holder
            (void)!write(fds[1], "l", 1);
            pause();  // killed while holding it
            _exit(0);
        }
        char c = 0;
        // Waits for the child's word that it holds the lock. Without it the parent could lock
        // first and the timeout check below would prove nothing.
        ASSERT_EQ(read(fds[0], &c, 1), 1);
        plat::NamedMutex m;
        ASSERT_TRUE(m.Open(name, recursive));
        EXPECT_FALSE(m.Lock(50)) << "held by the live child";
        kill(pid, SIGKILL);
        // Reaping the child first makes sure that the holder is gone before the lock is tried
        // again.
        waitpid(pid, nullptr, 0);
        EXPECT_TRUE(m.Lock(2000)) << name;
        m.Unlock();
        // A second lock without waiting shows that taking over from the dead holder left the mutex
        // fit for normal use, not just for one lock.
        EXPECT_TRUE(m.Lock(0)) << "consistent again";
        m.Unlock();
        close(fds[0]);
        close(fds[1]);
    }
}

TEST(SharedBlocks, ANameTableOfRandomBytesIsReadSafely) {
    tracertest::TracerWorld world;
    // These are the same named blocks that registration uses, so bytes written here are what
    // RegisterChannelName and the model will read.
    plat::SharedMemory table, count;
    ASSERT_TRUE(table.Open(kNameTableBlock, sizeof(ChannelNameTable)));
    ASSERT_TRUE(count.Open(kNameCountBlock, sizeof(ChannelCount)));
    // The fixed seed repeats the same bytes on each run, so a failing round can be reproduced.
    std::mt19937 rng(11);
    for (int round = 0; round < 20; ++round) {
        auto* bytes = static_cast<uint8_t*>(table.View());
        for (size_t i = 0; i < sizeof(ChannelNameTable); ++i)
            bytes[i] = static_cast<uint8_t>(rng());
        // The count is random too, so it can be negative or far above kMaxChannels and must not be
        // used as a loop bound unchecked.
        static_cast<ChannelCount*>(count.View())->count = static_cast<int32_t>(rng());
        const int idx = Proc().RegisterChannelName(u"NEW");
        // Which slot comes back depends on the noise, so only the range is fixed: -1 or a valid
        // index.
        EXPECT_GE(idx, -1);
        EXPECT_LT(idx, kMaxChannels);
        HarborModel model;
        ASSERT_TRUE(model.OpenNameTable());
        // A random slot may hold no terminator at all, so the reader has to stop by itself at 259
        // characters.
        for (const std::wstring& n : model.RegisteredNames()) EXPECT_LE(n.size(), 259u);
    }
}
