#pragma once
// A wx application for widget tests: created once per test executable, with
// the platform's wx side installed. Tests run on the UI thread.
#include <chrono>
#include <functional>

namespace testsupport {

// Starts wx (once). False when no display is available.
bool StartWx();
// Runs the event loop until `done` returns true or `timeout` passes.
bool PumpUntil(const std::function<bool()>& done,
               std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));

}  // namespace testsupport
