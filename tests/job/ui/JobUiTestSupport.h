#pragma once
// Helpers of the run dialog's window tests: a host window standing in for
// the run dialog, delayed actions on the UI thread, and screenshots.
#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/timer.h>
#include <wx/toplevel.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "JobTestSupport.h"
#include "job/RunServices.h"
#include "support/TestSupport.h"
#include "support/wx/ModalAnswers.h"
#include "support/wx/WhenModal.h"
#include "support/wx/WxClick.h"
#include "support/wx/HostFrameFixture.h"
#include "support/wx/WxTestApp.h"

namespace jobuitest {

// Runs `fn` on the UI thread every `ms` until it returns true; a pointer
// kept by the test (the timer stops when the object goes). While it runs it
// is the scripted answer of the modal dialog it works on.
class Poll : public wxTimer, public testsupport::ModalAnswer {
public:
    Poll(std::function<bool()> fn, int ms = 50) : fn_(std::move(fn)) { Start(ms); }
    void Notify() override {
        if (fn_()) Stop();
    }
    bool Covers(wxDialog&) const override { return IsRunning(); }

private:
    std::function<bool()> fn_;
};

// Where screenshots go: $ORVO_SCREENSHOT_DIR, else ./screenshots.
inline std::filesystem::path ScreenshotDir() {
    const char* dir = std::getenv("ORVO_SCREENSHOT_DIR");
    std::filesystem::path p = dir && *dir ? dir : "screenshots";
    std::filesystem::create_directories(p);
    return p;
}

// The window's area of the screen as a PNG (ImageMagick's import).
inline void Screenshot(wxWindow* win, const std::string& name) {
    win->Update();
    const wxRect r = win->GetScreenRect();
    const std::string geometry = std::to_string(r.GetWidth()) + "x" +
                                 std::to_string(r.GetHeight()) + "+" + std::to_string(r.GetLeft()) +
                                 "+" + std::to_string(r.GetTop());
    const std::filesystem::path file = ScreenshotDir() / name;
    const int rc = testsupport::RunCommand("import -window root -crop " + geometry + " " +
                                           file.string() + " 2>&1");
    EXPECT_EQ(rc, 0) << "import failed for " << name;
}

// A key as the top-level window's char hook sees it first.
inline void PressKey(wxWindow& window, int code) {
    wxKeyEvent key(wxEVT_CHAR_HOOK);
    key.m_keyCode = code;
    key.SetEventObject(&window);
    window.GetEventHandler()->ProcessEvent(key);
}

using jobtest::FixedRunSettings;

// A frame standing in for the run dialog.
class HostTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testsupport::StartWx()) ORVO_SKIP_UNLESS_REQUIRED("no X display (run under xvfb-run)");
        host = testsupport::ShowHostFrame("run dialog", wxSize(900, 600));
        testsupport::PumpUntil([] { return false; }, std::chrono::milliseconds(50));
    }
    void TearDown() override { testsupport::DestroyHostFrame(host, std::chrono::milliseconds(50)); }
    wxFrame* host = nullptr;
};

}  // namespace jobuitest
