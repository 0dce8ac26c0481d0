// A program killed with SIGKILL after its autosave: the next start offers
// the copy, and Yes brings the scene back under its original path.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <BRepPrimAPI_MakeBox.hxx>

#include <gtest/gtest.h>
#include <wx/app.h>

#include "app/MainFrame.h"
#include "document/OrvoVuvezaDoc.h"
#include "platform/Paths.h"
#include "platform/Profile.h"
#include "platform/Prompt.h"
#include "support/TestSupport.h"
#include "support/wx/WxTestApp.h"

namespace fs = std::filesystem;

namespace {

FrameOptions Options() {
    FrameOptions o;
    o.seams = DefaultAppSeams();
    o.autosaveIntervalMs = 0;
    return o;
}

// The killed session: a saved project with two new parts, autosaved, then
// SIGKILL. Runs in a child process of its own (its own display connection).
[[noreturn]] void KilledSession(const fs::path& project) {
    if (!testsupport::StartWx()) _exit(2);
    plat::SetPromptAnswerer([](const plat::PromptRequest&) { return plat::IDOK; });
    plat::SetFileDialogAnswerer(
        [project](const plat::FileDialogRequest&) { return plat::FromPath(project); });
    auto* frame = new CMainFrame(Options());
    COrvoVuvezaDoc* doc = frame->Docs().NewDocument();
    if (!doc || !frame->Docs().SaveAs(*doc)) _exit(3);
    for (int i = 0; i < 2; ++i) {
        doc->PushUndo();
        doc->AddShapeNode(BRepPrimAPI_MakeBox(10, 20, 30 + i).Shape(), 0, L"box");
    }
    if (frame->AutosaveNow() != 1) _exit(4);
    raise(SIGKILL);
    _exit(5);
}

// A session that answers Yes to the offer and is killed before any save.
[[noreturn]] void RestoredThenKilled() {
    if (!testsupport::StartWx()) _exit(2);
    plat::SetPromptAnswerer([](const plat::PromptRequest&) { return plat::IDYES; });
    auto* frame = new CMainFrame(Options());
    frame->Docs().NewDocument();
    frame->OfferAutosaveRecovery();
    if (frame->Docs().Documents().size() != 1) _exit(3);
    const COrvoVuvezaDoc& doc = *frame->Docs().Documents()[0];
    if (!doc.Scene() || doc.Scene()->nodes.size() != 2) _exit(4);
    raise(SIGKILL);
    _exit(5);
}

// Runs `session` in a child process and expects it to die of SIGKILL.
template <typename Session>
void RunKilled(Session session) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) session();
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "child ended with " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
}

// The next start after a kill: the toolkit up, every question answered Yes
// and kept in `prompts`, a new document, then the autosave offer.
void StartAndOffer(CMainFrame*& frame, std::vector<std::wstring>& prompts) {
    ASSERT_TRUE(testsupport::StartWx());
    plat::SetPromptAnswerer([&prompts](const plat::PromptRequest& r) {
        prompts.push_back(r.text);
        return plat::IDYES;
    });
    frame = new CMainFrame(Options());
    frame->Docs().NewDocument();
    frame->OfferAutosaveRecovery();
}

// Closes the frame, No to whatever it asks on the way.
void CloseAnsweringNo(CMainFrame* frame) {
    plat::SetPromptAnswerer([](const plat::PromptRequest&) { return plat::IDNO; });
    frame->Destroy();
    testsupport::PumpUntil([] { return false; }, std::chrono::milliseconds(50));
    plat::SetPromptAnswerer(nullptr);
}

TEST(AutosaveAfterKill, TheNextStartOffersTheCopyAndYesRestoresIt) {
    if (!std::getenv("DISPLAY")) ORVO_SKIP_UNLESS_REQUIRED("no display");
    // The killed session needs a process without a display connection yet
    // (ctest runs every test in a process of its own).
    if (wxTheApp) GTEST_SKIP() << "wx already runs in this process";
    testsupport::IsolatedHome home;
    plat::Profile::Instance().SetPath(plat::Profile::DefaultPath());
    const fs::path project = home.root() / "work.slc";

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) KilledSession(project);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "child ended with " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);

    std::vector<std::wstring> prompts;
    CMainFrame* frame = nullptr;
    StartAndOffer(frame, prompts);
    if (HasFatalFailure()) return;
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_NE(prompts[0].find(plat::FromPath(project)), std::wstring::npos);
    ASSERT_EQ(frame->Docs().Documents().size(), 1u);
    COrvoVuvezaDoc* doc = frame->Docs().Documents()[0].get();
    EXPECT_EQ(doc->GetPathName(), plat::FromPath(project));
    EXPECT_TRUE(doc->IsModified());
    ASSERT_NE(doc->Scene(), nullptr);
    EXPECT_EQ(doc->Scene()->nodes.size(), 2u);

    // Offered once: a later start finds nothing left.
    prompts.clear();
    frame->OfferAutosaveRecovery();
    EXPECT_TRUE(prompts.empty());
    CloseAnsweringNo(frame);
}

// Restored, then killed again before a save: the restored work is offered
// again at the next start, until it is saved.
TEST(AutosaveAfterKill, RestoredWorkIsOfferedAgainAfterASecondKill) {
    if (!std::getenv("DISPLAY")) ORVO_SKIP_UNLESS_REQUIRED("no display");
    if (wxTheApp) GTEST_SKIP() << "wx already runs in this process";
    testsupport::IsolatedHome home;
    plat::Profile::Instance().SetPath(plat::Profile::DefaultPath());
    const fs::path project = home.root() / "job1.slc";
    RunKilled([&] { KilledSession(project); });
    if (HasFatalFailure()) return;
    RunKilled(RestoredThenKilled);
    if (HasFatalFailure()) return;

    std::vector<std::wstring> prompts;
    CMainFrame* frame = nullptr;
    StartAndOffer(frame, prompts);
    if (HasFatalFailure()) return;
    ASSERT_EQ(prompts.size(), 1u) << "the restored work is offered again";
    EXPECT_NE(prompts[0].find(plat::FromPath(project)), std::wstring::npos);
    ASSERT_EQ(frame->Docs().Documents().size(), 1u);
    COrvoVuvezaDoc* doc = frame->Docs().Documents()[0].get();
    EXPECT_EQ(doc->GetPathName(), plat::FromPath(project));
    ASSERT_NE(doc->Scene(), nullptr);
    EXPECT_EQ(doc->Scene()->nodes.size(), 2u);

    // Saved: the next start has nothing to offer, and the project holds the work.
    ASSERT_TRUE(frame->Docs().Save(*doc));
    frame->Destroy();
    testsupport::PumpUntil([] { return false; }, std::chrono::milliseconds(50));
    prompts.clear();
    frame = new CMainFrame(Options());
    frame->OfferAutosaveRecovery();
    EXPECT_TRUE(prompts.empty());
    COrvoVuvezaDoc* saved = frame->Docs().OpenDocument(plat::FromPath(project));
    ASSERT_NE(saved, nullptr);
    EXPECT_EQ(saved->Scene()->nodes.size(), 2u);
    CloseAnsweringNo(frame);
}

}  // namespace
