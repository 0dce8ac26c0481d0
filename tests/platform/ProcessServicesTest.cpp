// Services between processes: the single-instance lock, window messages to
// another process, starting a detached program, UTF-16 text and its file.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/InstanceLock.h"
#include "platform/ProcessMessages.h"
#include "platform/System.h"
#include "platform/Text.h"
#include "platform/Utf16File.h"
#include "support/TestSupport.h"

TEST(InstanceLock, OneHolderAtATimeAndReleasedWhenTheHolderDies) {
    testsupport::IsolatedHome home;
    // The pipes put the two processes in step: the child reports its result on ready, then keeps
    // the lock until a byte arrives on quit.
    int ready[2], quit[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(quit), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        plat::InstanceLock lock;
        const char ok = lock.TryAcquire("Single") ? 'y' : 'n';
        (void)!write(ready[1], &ok, 1);
        char c;
        (void)!read(quit[0], &c, 1);
        // _exit skips the destructor of lock, so only the death of the process can free it.
        _exit(0);  // dies holding it
    }
    char ok = 0;
    ASSERT_EQ(read(ready[0], &ok, 1), 1);
    ASSERT_EQ(ok, 'y');
    EXPECT_TRUE(plat::InstanceLock::IsHeld("Single"));
    plat::InstanceLock mine;
    EXPECT_FALSE(mine.TryAcquire("Single"));
    EXPECT_FALSE(plat::InstanceLock::IsHeld("Other"));
    (void)!write(quit[1], "q", 1);
    // Waiting for the child's end comes first; otherwise the checks below could run while it still
    // holds the lock. The object refused above is then tried again.
    waitpid(pid, nullptr, 0);
    EXPECT_FALSE(plat::InstanceLock::IsHeld("Single"));
    EXPECT_TRUE(mine.TryAcquire("Single"));
    for (int fd : {ready[0], ready[1], quit[0], quit[1]}) close(fd);
}

TEST(ProcessMessages, PostsReachTheClassPortAndFailWithoutOne) {
    testsupport::IsolatedHome home;
    EXPECT_FALSE(plat::PostProcessMessage("Nobody", 5024));
    plat::MessagePort port;
    ASSERT_TRUE(port.Open("Receiver"));
    const pid_t pid = fork();
    // The child leaves through _exit so that it never returns into the test runner; its exit
    // status carries the result of the post.
    if (pid == 0)
        _exit(plat::PostProcessMessage("Receiver", 6024, 7, 0x1122334455667788ULL) ? 0 : 1);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_EQ(WEXITSTATUS(status), 0);
    plat::ProcessMessage m;
    ASSERT_TRUE(port.Receive(m, 1000));
    EXPECT_EQ(m.msg, 6024u);
    EXPECT_EQ(m.wParam, 7u);
    EXPECT_EQ(m.lParam, 0x1122334455667788ULL);
    // One post gives one message: the queue is empty again.
    EXPECT_FALSE(port.Receive(m));
}

TEST(SpawnDetached, TheStartedProgramIsNotOurChild) {
    testsupport::TempDir dir;
    const std::string marker = (dir.path() / "ran").string();
    // The shell writes its own process id, so the marker shows that the returned id is that of the
    // program itself.
    const int pid = plat::SpawnDetached("/bin/sh", {"-c", "echo $$ > " + marker});
    ASSERT_GT(pid, 0);
    // A program that is not our child cannot be waited for, so the marker is polled, sleeping
    // about two seconds in all at most.
    for (int i = 0; i < 200 && testsupport::ReadBytes(marker).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(testsupport::ReadBytes(marker), std::to_string(pid) + "\n");
    // Not ours to reap: no zombie can be left with us.
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1);
    EXPECT_EQ(plat::SpawnDetached("/nonexistent/program", {}), 0);
}

TEST(Utf16, ConversionAndAppenderWithBomOnlyIntoAnEmptyFile) {
    // U+1F600 less 0x10000 is 0xF600: its upper bits 0x3D give D83D, its low ten bits 0x200 give
    // DE00.
    EXPECT_EQ(plat::WideToUtf16(L"a\U0001F600"), std::u16string(u"a\xD83D\xDE00"));
    EXPECT_EQ(plat::Utf16ToWide(u"a\xD83D\xDE00"), std::wstring(L"a\U0001F600"));
    // A surrogate without its partner becomes the replacement character.
    EXPECT_EQ(plat::Utf16ToWide(std::u16string(1, 0xD800)), std::wstring(L"\uFFFD"));
    testsupport::TempDir dir;
    const auto file = dir.path() / "t.txt";
    // The second round reopens a file that already has text, so it must add no second mark.
    for (int i = 0; i < 2; ++i) {
        plat::Utf16Appender a;
        ASSERT_TRUE(a.Open(file));
        ASSERT_TRUE(a.Write(u"x\n"));
    }
    // Two bytes of mark and twice six of text, as \n is written as \r\n; the length is given
    // because the literal contains zero bytes.
    EXPECT_EQ(testsupport::ReadBytes(file), std::string("\xFF\xFEx\0\r\0\n\0x\0\r\0\n\0", 14));
}
