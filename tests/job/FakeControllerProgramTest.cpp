// The fake marking controller as a program, as a script or an operator
// starts it to try the program without a machine: its usage text, its
// argument errors, a fixed port, and that it keeps serving with its standard
// input closed until it is sent SIGTERM, printing each line as it receives it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/TestSupport.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Starts the program with standard input at end of file (as a background
// start from a script gets it) and its output in `output`; its pid or -1.
pid_t Start(const std::vector<std::string>& args, const std::filesystem::path& output) {
    return testsupport::SpawnWithOutput(ORVO_FAKE_CONTROLLER_PATH, args, output);
}

// The exit code once it ends within `timeout`; -1 when it is still running
// then (it is killed) or ended by a signal.
int WaitExit(pid_t pid, std::chrono::milliseconds timeout) {
    const auto end = Clock::now() + timeout;
    int status = 0;
    while (Clock::now() < end) {
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::this_thread::sleep_for(20ms);
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
}

// A loopback TCP socket bound to a port the system picks; `listening` makes
// it hold the port against the program.
int BoundSocket(int& port, bool listening) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    if (listening) ::listen(fd, 1);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    return fd;
}

// Sends one line to 127.0.0.1:port and returns the first reply line.
std::string Exchange(int port, const std::string& line) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    std::string reply;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        const std::string out = line + "\r\n";
        ::send(fd, out.data(), out.size(), MSG_NOSIGNAL);
        const auto end = Clock::now() + 5s;
        while (reply.find("\r\n") == std::string::npos && Clock::now() < end) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            char area[256];
            const ssize_t n = ::recv(fd, area, sizeof area, 0);
            if (n <= 0) break;
            reply.append(area, static_cast<size_t>(n));
        }
    }
    ::close(fd);
    return reply.substr(0, reply.find("\r\n"));
}

// Kills the program when a failed assertion leaves the test early.
struct KillUnlessReaped {
    pid_t pid;
    ~KillUnlessReaped() {
        if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
};

class FakeControllerProgram : public ::testing::Test {
protected:
    // Runs it to its end (at most 60 s); its exit code and output.
    int Run(const std::vector<std::string>& args, std::string& output) {
        std::filesystem::remove(dir / "out.txt");
        const pid_t pid = Start(args, dir / "out.txt");
        if (pid <= 0) return -2;
        const int code = WaitExit(pid, 60s);
        output = testsupport::ReadBytes(dir / "out.txt");
        return code;
    }
    // Starts it with "--port <n>" and `more` on a port that was free a moment
    // ago and waits (at most 10 s) for it to listen; its pid, with `port`.
    // Other processes may take that port in between (tests running side by
    // side open loopback sockets all the time): it then ends with 1, saying
    // so, and another free port is tried.
    pid_t StartListening(const std::vector<std::string>& more, int& port) {
        for (int attempt = 0; attempt < 5; ++attempt) {
            ::close(BoundSocket(port, false));
            std::vector<std::string> args = {"--port", std::to_string(port)};
            args.insert(args.end(), more.begin(), more.end());
            std::filesystem::remove(dir / "out.txt");
            const pid_t pid = Start(args, dir / "out.txt");
            if (pid <= 0) return pid;
            const std::string portLine = "port " + std::to_string(port) + "\n";
            const auto end = Clock::now() + 10s;
            int status = 0;
            bool ended = false;
            while (!ended && Clock::now() < end) {
                if (testsupport::ReadBytes(dir / "out.txt").find(portLine) != std::string::npos)
                    return pid;
                ended = waitpid(pid, &status, WNOHANG) == pid;
                if (!ended) std::this_thread::sleep_for(20ms);
            }
            // Still starting, or ended for another reason: the caller's
            // checks of its output say what went wrong.
            if (!ended || !WIFEXITED(status) || WEXITSTATUS(status) != 1) return pid;
        }
        return -1;
    }
    testsupport::TempDir dir;
};

TEST_F(FakeControllerProgram, HelpSaysHowItRunsAndEnds) {
    std::string out;
    ASSERT_EQ(Run({"--help"}, out), 0);
    for (const char* needle : {"--port", "--seconds", "--script", "SIGTERM", "standard input",
                               "127.0.0.1", "port <n>", "rx <line>"})
        EXPECT_NE(out.find(needle), std::string::npos) << needle << " missing from:\n" << out;
}

TEST_F(FakeControllerProgram, RefusesBadArgumentsWithExitCode2) {
    const std::vector<std::vector<std::string>> cases = {
        {"--port", "70000"},              // beyond the port range
        {"--port", "-1"},                 // negative
        {"--port", "12ab"},               // not a number
        {"--port"},                       // no value
        {"--seconds", "0"},               // no time at all
        {"--script", "E:0:ok"},           // occurrences count from 1
        {"--script", "E:1:late:soon"},    // a delay that is no number
        {"--script", "E:1:close-after"},  // a misbehaviour without its delay
        {"--on-connect", "sometimes"},    // no such mode
        {"--on-connect", "every:0"},      // no period
        {"--bogus"},                      // unknown
    };
    for (const auto& args : cases) {
        std::string out;
        EXPECT_EQ(Run(args, out), 2) << args[0] << " " << (args.size() > 1 ? args[1] : "") << "\n"
                                     << out;
        EXPECT_FALSE(out.empty()) << args[0];
    }
}

TEST_F(FakeControllerProgram, APortInUseIsAnErrorNotASilentOtherPort) {
    int port = 0;
    const int holder = BoundSocket(port, true);
    std::string out;
    EXPECT_EQ(Run({"--port", std::to_string(port)}, out), 1) << out;
    EXPECT_NE(out.find(std::to_string(port)), std::string::npos) << out;
    ::close(holder);
}

TEST_F(FakeControllerProgram, ServesTheGivenPortWithStdinClosedUntilSigterm) {
    int port = 0;
    const pid_t pid = StartListening({"--script", "HELLO:2:late:50:LATE"}, port);
    ASSERT_GT(pid, 0);
    const KillUnlessReaped guard{pid};
    const std::string portLine = "port " + std::to_string(port) + "\n";
    ASSERT_EQ(testsupport::ReadBytes(dir / "out.txt"), portLine);

    // Its standard input ended at once; it must still be there a while later.
    std::this_thread::sleep_for(1500ms);
    ASSERT_EQ(waitpid(pid, nullptr, WNOHANG), 0) << "ended without being asked to";
    EXPECT_EQ(Exchange(port, "HELLO[1]"), "HELLO[1]");  // unscripted: the echo
    EXPECT_EQ(Exchange(port, "HELLO[2]"), "LATE");      // the scripted late reply

    ASSERT_EQ(kill(pid, SIGTERM), 0);
    EXPECT_EQ(WaitExit(pid, 60s), 0);
    EXPECT_EQ(testsupport::ReadBytes(dir / "out.txt"), portLine + "rx HELLO[1]\nrx HELLO[2]\n");
}

// Replies sent ahead: the first line a client reads is an "OK" that no
// command asked for, and its command gets nothing of its own.
TEST_F(FakeControllerProgram, SendsRepliesAheadWhenAsked) {
    int port = 0;
    const pid_t pid = StartListening({"--on-connect", "ahead:3"}, port);
    ASSERT_GT(pid, 0);
    const KillUnlessReaped guard{pid};
    ASSERT_EQ(testsupport::ReadBytes(dir / "out.txt"), "port " + std::to_string(port) + "\n");
    EXPECT_EQ(Exchange(port, "DEL_OBJ[WORKLOGO]"), "OK");
    // The "OK" was sent before the command arrived, so it does not say that
    // the controller has read the command: wait until it printed it.
    const std::string rx = "rx DEL_OBJ[WORKLOGO]\n";
    const auto printed = Clock::now() + 10s;
    auto seen = [&] {
        return testsupport::ReadBytes(dir / "out.txt").find(rx) != std::string::npos;
    };
    while (!seen() && Clock::now() < printed && waitpid(pid, nullptr, WNOHANG) == 0)
        std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(seen()) << "the command was not printed while the controller ran";
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    EXPECT_EQ(WaitExit(pid, 60s), 0);
    const std::string out = testsupport::ReadBytes(dir / "out.txt");
    EXPECT_EQ(out, "port " + std::to_string(port) + "\n" + rx);
}

}  // namespace
