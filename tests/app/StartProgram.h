#pragma once
// Starts the real program (ORVO_PROGRAM_PATH) with `args`; its pid, or -1.
// The program writes into program_output.txt of the test's own temporary
// folder.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "support/TestSupport.h"

extern char** environ;

namespace apptest {

// How long a program test waits for the program to reach a state (its
// window, a box, a journal line, its exit) before it takes the program for
// hung. Only a guard: every wait ends on the state itself, and copies of the
// tests beside a fully busy machine take many times their quiet time.
inline constexpr std::chrono::seconds kHangGuard{200};

inline pid_t StartProgram(const std::vector<std::string>& args) {
    return testsupport::SpawnWithOutput(
        ORVO_PROGRAM_PATH, args, std::filesystem::temp_directory_path() / "program_output.txt");
}

// Starts the program and waits for it; its exit code, or -1 when it did not
// end within `timeout` (it is then killed and taken for hung) or could not
// start.
inline int RunProgram(const std::vector<std::string>& args,
                      std::chrono::seconds timeout = kHangGuard) {
    const pid_t pid = StartProgram(args);
    if (pid <= 0) return -1;
    const auto end = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    while (std::chrono::steady_clock::now() < end) {
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::cerr << "the program did not end within " << timeout.count() << " s; killed\n";
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
}

// An X server of the test's own (Xvfb, 1600 x 1000 x 24): the clicks and
// keys of copies of a test running at once (or of other tests) never reach
// each other's windows. Its display name, empty when none could be started
// before the hang guard; `server` is its pid (0 when none). With
// `endsWithLastClient` it ends by itself once its last client disconnects.
inline std::string StartOwnDisplay(pid_t& server, bool endsWithLastClient = false) {
    server = 0;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return "";
    fcntl(fds[1], F_SETFD, 0);  // the server writes its number here
    const std::string fd = std::to_string(fds[1]);
    const char* argv[] = {"Xvfb",      "-displayfd", fd.c_str(),
                          "-screen",   "0",          "1600x1000x24",
                          "-nolisten", "tcp",        endsWithLastClient ? "-terminate" : nullptr,
                          nullptr};
    const int rc =
        posix_spawnp(&server, "Xvfb", nullptr, nullptr, const_cast<char**>(argv), environ);
    close(fds[1]);
    std::string number;
    if (rc == 0) {
        const auto end = std::chrono::steady_clock::now() + kHangGuard;
        pollfd p{fds[0], POLLIN, 0};
        char c = 0;
        while (std::chrono::steady_clock::now() < end && poll(&p, 1, 1000) >= 0) {
            if (!(p.revents & (POLLIN | POLLHUP))) continue;
            if (read(fds[0], &c, 1) != 1 || c == '\n') break;
            number += c;
        }
    } else {
        server = 0;
    }
    close(fds[0]);
    return number.empty() ? "" : ":" + number;
}

// Kills the collectors a test's programs started: those whose environment
// holds the test's own ORVO_SHM_TAG, so other runs' collectors are left alone.
inline void EndCollectorsTagged(const std::string& shmTag) {
    const std::string tagLine = "ORVO_SHM_TAG=" + shmTag;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        if (testsupport::ReadBytes(e.path() / "cmdline").find("KVLogHarbor_x64") ==
            std::string::npos)
            continue;
        if (testsupport::ReadBytes(e.path() / "environ").find(tagLine + '\0') != std::string::npos)
            kill(std::stoi(name), SIGKILL);
    }
}

// Every journal (.rlog) under `dataHome`, one after the other.
inline std::string Journal(const std::filesystem::path& dataHome) {
    std::string all;
    std::error_code ec;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dataHome, ec))
        if (e.path().extension() == ".rlog") all += testsupport::ReadBytes(e.path());
    return all;
}

// How often `needle` stands in `text`, overlaps counted.
inline size_t Occurrences(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++n;
    return n;
}

}  // namespace apptest
