#pragma once
// A display of this test process alone, for the tests that type real keys
// or move the pointer: their input then cannot reach (or be taken by)
// windows of tests running in parallel. The server ends by itself when this
// process disconnects. False when wx already runs here or no server can be
// started.
#include <spawn.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <wx/app.h>

extern char** environ;

namespace apptest {

inline bool UsePrivateDisplay() {
    if (wxTheApp) return false;
    int fds[2];
    if (pipe(fds) != 0) return false;
    const std::string fd = std::to_string(fds[1]);
    const char* argv[] = {"Xvfb",         "-displayfd", fd.c_str(), "-screen",    "0",
                          "1600x1000x24", "-nolisten",  "tcp",      "-terminate", nullptr};
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, "Xvfb", nullptr, nullptr, const_cast<char**>(argv), environ);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return false;
    }
    std::string number;
    char c = 0;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (number.empty()) return false;
    setenv("DISPLAY", (":" + number).c_str(), 1);
    return true;
}

}  // namespace apptest
