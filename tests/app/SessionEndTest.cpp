// The session ends under a modified document: SIGTERM, SIGHUP (through the
// program's own signal watcher) or a close nobody may refuse. The copy of
// the document is written and kept, the process ends by itself without
// asking, also while a dialog waits for an answer, and the next start offers
// the copy with the part added last.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <BRepPrimAPI_MakeBox.hxx>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/weakref.h>

#include "StartProgram.h"
#include "app/MainFrame.h"
#include "app/SessionEnd.h"
#include "document/OrvoVuvezaDoc.h"
#include "platform/Profile.h"
#include "platform/Prompt.h"
#include "support/TestSupport.h"
#include "support/wx/ModalAnswers.h"
#include "support/wx/WxTestApp.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using apptest::kHangGuard;

namespace {

enum class Ending { Term, Hangup, TermUnderADialog, ForcedClose };

FrameOptions Options() {
    FrameOptions o;
    o.seams = DefaultAppSeams();
    o.autosaveIntervalMs = 0;  // no tick: only the session's end writes a copy
    return o;
}

// A question nobody answers.
class WaitingDialog : public wxDialog {
public:
    using wxDialog::wxDialog;
};

CMainFrame* TopFrame() {
    return wxTheApp ? dynamic_cast<CMainFrame*>(wxTheApp->GetTopWindow()) : nullptr;
}

// The ending session, in a child process of its own (its own display
// connection): a new document with one box, never saved, never autosaved;
// `ready` is written once the signal may come. Exits 0 once the program has
// ended by itself.
[[noreturn]] void EndingSession(Ending ending, const fs::path& ready) {
    if (!testsupport::StartWx()) _exit(2);
    plat::SetPromptAnswerer([](const plat::PromptRequest&) { return plat::IDCANCEL; });
    auto* frame = new CMainFrame(Options());
    wxTheApp->SetTopWindow(frame);
    COrvoVuvezaDoc* doc = frame->Docs().NewDocument();
    if (!doc) _exit(3);
    doc->PushUndo();
    doc->AddShapeNode(BRepPrimAPI_MakeBox(10, 20, 30).Shape(), 0, L"box");
    if (!WatchSessionEnd([](std::function<void()> run) { wxTheApp->CallAfter(std::move(run)); },
                         [](int signal) { EndProgramSession(TopFrame(), signal); }, kHangGuard))
        _exit(4);
    // The dialog is left open for the watch of the test app: nobody answers
    // it, the session's end must not wait for it.
    testsupport::ClosedByTheTest<WaitingDialog> leftOpen;
    if (ending == Ending::ForcedClose) {
        frame->Close(true);
    } else if (ending == Ending::TermUnderADialog) {
        wxTheApp->CallAfter([ready] {
            WaitingDialog dlg(TopFrame(), wxID_ANY, "waiting");
            dlg.CallAfter([ready] { testsupport::WriteBytes(ready, "up"); });
            dlg.ShowModal();
        });
    } else {
        testsupport::WriteBytes(ready, "up");
    }
    wxWeakRef<wxWindow> alive(frame);
    testsupport::PumpUntil([&] { return !alive; }, kHangGuard);
    _exit(alive ? 5 : 0);
}

template <typename F>
bool WaitFor(F what, std::chrono::seconds timeout) {
    const auto end = Clock::now() + timeout;
    while (!what()) {
        if (Clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// The watcher with a plain thread for the UI thread, in a child of its own
// (the watcher is set up once per process) that signals itself: a UI
// thread that never takes the end up is ended once the grace has passed;
// one that has is given the time its copies take, however much longer than
// the grace, and then the grace again for its ordinary close.
[[noreturn]] void WatchedEnd(bool takenUp, int copiesInGraces, bool closes,
                             std::chrono::milliseconds grace) {
    std::mutex lock;
    std::condition_variable posted;
    std::function<void()> job;
    const UiPost post = [&](std::function<void()> run) {
        if (!takenUp) return;  // the UI thread never gets to it
        std::lock_guard<std::mutex> hold(lock);
        job = std::move(run);
        posted.notify_one();
    };
    const auto onEnd = [&](int) {
        std::this_thread::sleep_for(copiesInGraces * grace);  // the copies being written
    };
    if (!WatchSessionEnd(post, onEnd, grace)) _exit(4);
    kill(getpid(), SIGTERM);
    std::unique_lock<std::mutex> hold(lock);
    posted.wait(hold, [&] { return static_cast<bool>(job); });
    std::function<void()> run = std::move(job);
    hold.unlock();
    run();
    if (closes) _exit(0);  // the ordinary end
    for (;;) pause();      // a close that never ends
}

TEST(SessionEnd, TheCopiesAreWaitedForOnceTheEndIsTakenUp) {
    if (wxTheApp) GTEST_SKIP() << "wx already runs in this process";
    constexpr std::chrono::milliseconds kGrace{1000};
    const struct {
        const char* what;
        bool takenUp;
        int copiesInGraces;
        bool closes;
        int code;
    } cases[] = {
        {"the end never taken up", false, 0, false, 128 + SIGTERM},
        {"copies slower than the grace, then the close", true, 3, true, 0},
        {"copies written, a close that never ends", true, 0, false, 128 + SIGTERM},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) WatchedEnd(c.takenUp, c.copiesInGraces, c.closes, kGrace);
        int status = 0;
        const bool ended =
            WaitFor([&] { return waitpid(child, &status, WNOHANG) == child; }, kHangGuard);
        if (!ended) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
        }
        ASSERT_TRUE(ended) << "the watcher never ended the process";
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.code);
    }
}

TEST(SessionEnd, TheModifiedDocumentsCopyIsWrittenKeptAndOfferedAtTheNextStart) {
    if (!std::getenv("DISPLAY")) ORVO_SKIP_UNLESS_REQUIRED("no display");
    // The sessions need processes without a display connection yet (ctest
    // runs every test in a process of its own).
    if (wxTheApp) GTEST_SKIP() << "wx already runs in this process";
    const struct {
        const char* name;
        Ending ending;
        int signal;  // 0: none
    } cases[] = {
        {"SIGTERM", Ending::Term, SIGTERM},
        {"SIGHUP", Ending::Hangup, SIGHUP},
        {"SIGTERM while a dialog waits", Ending::TermUnderADialog, SIGTERM},
        {"a close nobody may refuse", Ending::ForcedClose, 0},
    };
    // Each ended session in a child; then the next start, in a child too,
    // reports what it was offered: the number of offers and the parts of
    // the restored document (exit code offers * 10 + parts).
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::IsolatedHome home;
        plat::Profile::Instance().SetPath(plat::Profile::DefaultPath());
        const fs::path ready = home.root() / "ready";

        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) EndingSession(c.ending, ready);
        if (c.signal) {
            const bool up = WaitFor([&] { return fs::exists(ready); }, kHangGuard);
            EXPECT_TRUE(up) << "the session never got ready";
            if (up) std::this_thread::sleep_for(std::chrono::milliseconds(300));
            kill(child, c.signal);
        }
        int status = 0;
        // Longer than the session's own grace: a program that hangs is ended
        // by its watcher (never with 0) before this guard trips.
        const bool ended =
            WaitFor([&] { return waitpid(child, &status, WNOHANG) == child; }, 2 * kHangGuard);
        if (!ended) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
        }
        ASSERT_TRUE(ended) << "the program did not end by itself";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << (WIFSIGNALED(status) ? "killed by signal " + std::to_string(WTERMSIG(status))
                                    : "exit code " + std::to_string(WEXITSTATUS(status)));

        const pid_t next = fork();
        ASSERT_GE(next, 0);
        if (next == 0) {
            if (!testsupport::StartWx()) _exit(90);
            int offers = 0;
            plat::SetPromptAnswerer([&offers](const plat::PromptRequest&) {
                ++offers;
                return plat::IDYES;
            });
            auto* frame = new CMainFrame(Options());
            frame->Docs().NewDocument();
            frame->OfferAutosaveRecovery();
            size_t parts = 0;
            if (frame->Docs().Documents().size() == 1)
                if (const SceneModel* scene = frame->Docs().Documents()[0]->Scene())
                    parts = scene->nodes.size();
            _exit(offers * 10 + static_cast<int>(parts));
        }
        ASSERT_EQ(waitpid(next, &status, 0), next);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 11) << "offers * 10 + parts of the restored document";
    }
}

}  // namespace
