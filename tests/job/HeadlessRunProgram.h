#pragma once
// Starting and waiting for headless_job_run, the run in a program of its own
// that the kill-and-resume tests stop with SIGKILL.
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "FakeController.h"
#include "RegionRun.h"

#ifndef ORVO_HEADLESS_RUN_PATH
#error "the tests need the headless run program"
#endif

extern char** environ;

namespace jobtest {

// The run of the analysis in `folder` against the controller on `port`: from
// the start, or from the folder's checkpoint; its journal in `journal` when
// one is named. -1 when it could not be started.
inline pid_t StartHeadlessRun(const std::filesystem::path& folder, int port, bool resume,
                              const std::filesystem::path& journal = {}) {
    std::string program = ORVO_HEADLESS_RUN_PATH;
    std::string folderArg = folder.string();
    std::string portArg = std::to_string(port);
    std::string mode = resume ? "resume" : "start";
    std::string journalArg = journal.string();
    std::vector<char*> argv = {program.data(), folderArg.data(), portArg.data(), mode.data()};
    if (!journalArg.empty()) argv.push_back(journalArg.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    return posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) == 0 ? pid
                                                                                           : -1;
}

// The wait status of `pid`; killed when it has not ended within two minutes.
inline int ReapHeadlessRun(pid_t pid) {
    using namespace std::chrono_literals;
    int status = 0;
    for (auto end = std::chrono::steady_clock::now() + 120s;
         std::chrono::steady_clock::now() < end;) {
        if (waitpid(pid, &status, WNOHANG) == pid) return status;
        std::this_thread::sleep_for(2ms);
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return status;
}

// The END marks per region of a run killed after the controller logged
// `firstLines`, and of its resume.
struct ResumeMarks {
    bool finished = false;  // the resume ran to its end
    int status = 0;         // the resume's wait status
    std::map<int, int> before, after;
    int Before(int region) const { return before.count(region) ? before.at(region) : 0; }
    int After(int region) const { return after.count(region) ? after.at(region) : 0; }
};

// Resumes the killed run of `folder` from its checkpoint and waits for it.
// The ENDs up to the `scriptedEnds`-th that the killed run did not send are
// answered at once.
inline ResumeMarks ResumeAndCountMarks(FakeController& fake, const std::filesystem::path& folder,
                                       const std::vector<std::string>& firstLines, int scriptedEnds,
                                       const std::filesystem::path& journal = {}) {
    for (int n = CountLines(firstLines, "END[]") + 1; n <= scriptedEnds; ++n)
        fake.Script("END", n, {});
    ResumeMarks marks;
    const pid_t second = StartHeadlessRun(folder, fake.Port(), true, journal);
    if (second <= 0) return marks;
    marks.status = ReapHeadlessRun(second);
    marks.finished = WIFEXITED(marks.status) && WEXITSTATUS(marks.status) == 0;
    const std::vector<std::string> lines = fake.Lines();
    marks.before = RegionMarks(lines, 0, firstLines.size());
    marks.after = RegionMarks(lines, firstLines.size(), lines.size());
    return marks;
}

}  // namespace jobtest
