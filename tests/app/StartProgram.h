#pragma once
// Starts the real program (ORVO_PROGRAM_PATH) with `args`; its pid, or -1.
// The program writes into program_output.txt of the test's own temporary
// folder.
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/TestSupport.h"

namespace apptest {

inline pid_t StartProgram(const std::vector<std::string>& args) {
    return testsupport::SpawnWithOutput(
        ORVO_PROGRAM_PATH, args, std::filesystem::temp_directory_path() / "program_output.txt");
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
