#pragma once
// Starts the real program (ORVO_PROGRAM_PATH) with `args`; its pid, or -1.
// The program writes into a file of the test's own temporary folder and gets
// no other descriptor: a program left running by a failed test must not keep
// the test runner's pipes open.
#include <fcntl.h>
#include <spawn.h>

#include <filesystem>
#include <string>
#include <vector>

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

}  // namespace apptest
