#pragma once
// A display of this test process alone, for the tests that type real keys
// or move the pointer: their input then cannot reach (or be taken by)
// windows of tests running in parallel. The server ends by itself when this
// process disconnects. False when wx already runs here or no server can be
// started.
#include <cstdlib>
#include <string>

#include <wx/app.h>

#include "StartProgram.h"

namespace apptest {

inline bool UsePrivateDisplay() {
    if (wxTheApp) return false;
    pid_t server = 0;
    const std::string display = StartOwnDisplay(server, true);
    if (display.empty()) return false;
    setenv("DISPLAY", display.c_str(), 1);
    return true;
}

}  // namespace apptest
