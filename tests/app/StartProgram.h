#pragma once
// Starts the real program (ORVO_PROGRAM_PATH) with `args`; its pid, or -1.
// The program writes into a file of the test's own temporary folder and gets
// no other descriptor: a program left running by a failed test must not keep
// the test runner's pipes open.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/TestSupport.h"

extern char** environ;

namespace apptest {

inline pid_t StartProgram(const std::vector<std::string>& args) {
    std::string program = ORVO_PROGRAM_PATH;
    std::vector<std::string> copy = args;
    std::vector<char*> argv{program.data()};
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string output =
        (std::filesystem::temp_directory_path() / "program_output.txt").string();
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&files, 1, 2);
    posix_spawn_file_actions_addclosefrom_np(&files, 3);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, program.c_str(), &files, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    return rc == 0 ? pid : -1;
}

// Starts the program and waits for it; its exit code, or -1 when it did not
// end in time (it is then killed) or could not start.
inline int RunProgram(const std::vector<std::string>& args, std::chrono::seconds timeout) {
    const pid_t pid = StartProgram(args);
    if (pid <= 0) return -1;
    const auto end = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    while (std::chrono::steady_clock::now() < end) {
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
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
        if (testsupport::ReadBytes(e.path() / "environ").find(tagLine + '\0') !=
            std::string::npos)
            kill(std::stoi(name), SIGKILL);
    }
}

}  // namespace apptest
