#include "support/wx/WxTestApp.h"

#include <cxxabi.h>
#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/stattext.h>
#include <wx/thread.h>
#include <wx/timer.h>
#include <wx/window.h>

#include "platform/ui/WxPlatform.h"
#include "support/TestSupport.h"
#include "support/wx/ModalAnswers.h"

namespace testsupport {

namespace {

// Where the process's own temporary folders go: taken when the process
// starts, before a test points TMPDIR into a home of its own.
const std::filesystem::path g_processTemp = [] {
    if (const char* base = std::getenv("ORVO_TEST_TMP")) return std::filesystem::path(base);
    std::error_code ec;
    const std::filesystem::path tmp = std::filesystem::temp_directory_path(ec);
    return ec ? std::filesystem::path("/tmp") : tmp;
}();

// The test program's own process; a child a test forks has another id.
const pid_t g_programPid = ::getpid();

// GLib reads the user's data, config, cache, state and runtime folders once
// a process and keeps them, and GTK writes below them when it pleases (its
// list of recent files). Read first inside a test's isolated home, they would
// outlive the test and bring its removed folder back. They are read here,
// in a folder the process keeps until it ends. A child forked by a test
// (a session ended by a signal, a program killed) ends inside that test,
// never through the exit that removes such a folder: it keeps the test's own
// folders, which outlive it.
void PinGlibUserFolders() {
    if (::getpid() != g_programPid) return;
    static const TempDir folder(g_processTemp);
    const ScopedEnv data("XDG_DATA_HOME", (folder.path() / "data").string());
    const ScopedEnv config("XDG_CONFIG_HOME", (folder.path() / "config").string());
    const ScopedEnv cache("XDG_CACHE_HOME", (folder.path() / "cache").string());
    const ScopedEnv state("XDG_STATE_HOME", (folder.path() / "state").string());
    const ScopedEnv runtime("XDG_RUNTIME_DIR", (folder.path() / "runtime").string());
    (void)g_get_user_data_dir();
    (void)g_get_user_config_dir();
    (void)g_get_user_cache_dir();
    (void)g_get_user_state_dir();
    (void)g_get_user_runtime_dir();
}

class TestApp : public wxApp {
public:
    bool OnInit() override { return true; }
};

std::string ClassName(const wxDialog& d) {
    const char* mangled = typeid(d).name();
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> name(
        abi::__cxa_demangle(mangled, nullptr, nullptr, &status), &std::free);
    return status == 0 && name ? name.get() : mangled;
}

void CollectTexts(const wxWindow& w, std::string& out) {
    for (const wxWindow* child : w.GetChildren()) {
        if (auto* s = dynamic_cast<const wxStaticText*>(child); s && !s->GetLabel().empty())
            out += (out.empty() ? "" : " | ") + std::string(s->GetLabel().utf8_str());
        CollectTexts(*child, out);
    }
}

// "<class> \"<title>\": <text>" for the failure message.
std::string Describe(wxDialog& d) {
    std::string title, text;
    if (auto* box = dynamic_cast<wxMessageDialog*>(&d)) {
        title = box->GetCaption().utf8_str();
        text = box->GetMessage().utf8_str();
        if (!box->GetExtendedMessage().empty())
            text += std::string(" | ") + std::string(box->GetExtendedMessage().utf8_str());
    } else if (auto* file = dynamic_cast<wxFileDialog*>(&d)) {
        title = file->GetMessage().utf8_str();
        text = "in " + std::string(file->GetDirectory().utf8_str());
    } else if (auto* dir = dynamic_cast<wxDirDialog*>(&d)) {
        title = dir->GetMessage().utf8_str();
        text = "at " + std::string(dir->GetPath().utf8_str());
    } else {
        title = d.GetTitle().utf8_str();
        CollectTexts(d, text);
    }
    return ClassName(d) + " \"" + title + "\": " + text;
}

// Watches every modal dialog of the test process (wx calls the hook from
// each ShowModal, native GTK boxes included) and, from a timer that the
// modal loops keep running, ends the one that waits for nobody.
class ModalWatch : public wxModalDialogHook, public wxTimer {
public:
    ModalWatch() {
        Register();
        Start(200);
    }

protected:
    int Enter(wxDialog* d) override {
        // The platform's boxes and file dialogs are answered by its
        // answerers; one that gets here has none, unless the test closes it
        // itself. GTK runs these in a loop of its own that EndModal cannot
        // end, so an unanswered one is never shown.
        if ((dynamic_cast<wxMessageDialog*>(d) || dynamic_cast<wxFileDialog*>(d) ||
             dynamic_cast<wxDirDialog*>(d)) &&
            !ModalAnswer::AnyCovers(*d)) {
            ADD_FAILURE() << "a message box or file dialog came up with no answerer installed: "
                          << Describe(*d);
            return wxID_CANCEL;
        }
        open_.push_back({d, Clock::now()});
        return wxID_NONE;
    }
    void Exit(wxDialog* d) override {
        for (auto it = open_.rbegin(); it != open_.rend(); ++it)
            if (it->dialog == d) {
                open_.erase(std::next(it).base());
                break;
            }
        // The dialog underneath waits again from now on.
        if (!open_.empty()) open_.back().since = Clock::now();
    }
    void Notify() override {
        if (open_.empty()) return;
        // Only the innermost modal dialog can be answered now.
        Open& top = open_.back();
        wxDialog& d = *top.dialog;
        if (ModalAnswer::AnyCovers(d)) {
            top.since = Clock::now();
            return;
        }
        if (Clock::now() - top.since < kUnansweredModalLimit) return;
        if (!top.reported) {
            top.reported = true;
            ADD_FAILURE()
                << "a modal dialog waited "
                << std::chrono::duration_cast<std::chrono::seconds>(kUnansweredModalLimit).count()
                << " s for an answer the test never armed (WhenModal, a prompt "
                   "answerer, a scripted click); ended with Cancel: "
                << Describe(d);
        }
        if (d.IsModal()) d.EndModal(wxID_CANCEL);
    }

private:
    using Clock = std::chrono::steady_clock;
    struct Open {
        wxDialog* dialog;
        Clock::time_point since;  // up, and covered by no answer, since then
        bool reported = false;
    };
    std::vector<Open> open_;
};

// A wx assertion on the UI thread opens GTK's own assert dialog, which waits
// for an operator: here it fails the test instead. Other threads keep wx's
// handler, which only prints.
wxAssertHandler_t g_wxAssertHandler = nullptr;

void FailOnWxAssert(const wxString& file, int line, const wxString& func, const wxString& cond,
                    const wxString& msg) {
    if (!wxIsMainThread()) {
        if (g_wxAssertHandler) g_wxAssertHandler(file, line, func, cond, msg);
        return;
    }
    const std::string where(file.utf8_str());
    ADD_FAILURE_AT(where.c_str(), line) << "wx assertion \"" << cond.utf8_str() << "\" failed in "
                                        << func.utf8_str() << ": " << msg.utf8_str();
}
}  // namespace

bool StartWx() {
    static const bool started = [] {
        if (!std::getenv("DISPLAY")) return false;
        setenv("GDK_BACKEND", "x11", 0);
        static int argc = 1;
        static char name[] = "tests";
        static char* argv[] = {name, nullptr};
        // When many window tests start at once the X server may refuse a
        // connection for a while (busy, or at its client limit until other
        // tests end): try again, for a bounded time, before giving up, each
        // try with an application object of its own. A failed try logs why;
        // with wx's own target that message would come up as a modal box once
        // wx runs: it goes to stderr instead.
        PinGlibUserFolders();
        delete wxLog::SetActiveTarget(new wxLogStderr());
        using Clock = std::chrono::steady_clock;
        const auto giveUp = Clock::now() + std::chrono::seconds(20);
        auto pause = std::chrono::milliseconds(100);
        for (;;) {
            wxApp::SetInstance(new TestApp());
            if (wxEntryStart(argc, argv)) break;
            if (Clock::now() + pause > giveUp) return false;
            std::this_thread::sleep_for(pause);
            pause = std::min(pause * 2, std::chrono::milliseconds(2000));
        }
        if (!wxTheApp->CallOnInit()) return false;
        plat::InstallWxPlatform();
        new ModalWatch();  // for the life of the process
        g_wxAssertHandler = wxSetAssertHandler(&FailOnWxAssert);
        return true;
    }();
    return started;
}

bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        wxTheApp->ProcessPendingEvents();
        wxTheApp->Yield(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

bool ShowDrawn(wxWindow* window, std::chrono::milliseconds timeout) {
    bool drawn = false;
    const auto seen = [&drawn](wxPaintEvent& e) {
        drawn = true;
        e.Skip();  // the window paints itself as ever
    };
    window->Bind(wxEVT_PAINT, seen);
    window->Show();
    window->Refresh();
    const bool ok = PumpUntil([&] { return drawn; }, timeout);
    window->Unbind(wxEVT_PAINT, seen);
    return ok;
}

}  // namespace testsupport
