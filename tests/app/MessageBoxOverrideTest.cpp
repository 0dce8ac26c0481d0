// Message boxes with and without somebody at the keyboard.
#include "app/MessageBoxOverride.h"

#include <chrono>

#include <gtest/gtest.h>
#include <wx/app.h>

#include "log/OrvoLogService.h"
#include "replay/state/ReplayState.h"
#include "support/LogCapture.h"
#include "support/wx/WxTestApp.h"

namespace {

plat::PromptRequest Box(const wchar_t* text, unsigned flags) {
    plat::PromptRequest r;
    r.text = text;
    r.flags = flags;
    return r;
}

TEST(DoMessageBox, UnattendedAnswersRefuseByButtonSet) {
    struct Case {
        unsigned flags;
        int answer;
    };
    // Two rows add icon bits to the button set, so the answer has to follow from the button bits
    // alone.
    const Case cases[] = {
        {plat::MB_OK | plat::MB_ICONERROR, plat::IDOK},
        {plat::MB_OKCANCEL, plat::IDCANCEL},
        {plat::MB_ABORTRETRYIGNORE, plat::IDABORT},
        {plat::MB_YESNOCANCEL | plat::MB_ICONQUESTION, plat::IDNO},
        {plat::MB_YESNO, plat::IDNO},
        {plat::MB_RETRYCANCEL, plat::IDCANCEL},
        {0x6 /* cancel, try again, continue */, plat::IDCANCEL},
    };
    int shown = 0;
    const plat::PromptHandler show = [&](const plat::PromptRequest&) {
        ++shown;
        // IDYES is no row's expected answer, so a box shown by mistake fails the comparison in the
        // loop as well as the count.
        return plat::IDYES;
    };
    for (const Case& c : cases) {
        EXPECT_EQ(UnattendedAnswer(c.flags), c.answer) << c.flags;
        EXPECT_EQ(DoMessageBox(Box(L"q", c.flags), /*replayRunRequested=*/true, show), c.answer);
    }
    EXPECT_EQ(shown, 0) << "nothing is shown once a replay run was asked for";
}

TEST(DoMessageBox, AttendedBoxesAreShown) {
    plat::PromptRequest seen;
    const plat::PromptHandler show = [&](const plat::PromptRequest& r) {
        seen = r;
        return plat::IDYES;
    };
    // Unattended, a Yes/No box is answered IDNO, so IDYES here shows that the handler's own answer
    // came back. This relies on g_unattendedReplay being false when the test starts.
    EXPECT_EQ(DoMessageBox(Box(L"Save?", plat::MB_YESNO), false, show), plat::IDYES);
    EXPECT_EQ(seen.text, L"Save?");
}

TEST(DoMessageBox, DuringAnUnattendedRunPromptsAreRecordedAndLogged) {
    testsupport::LogLineCapture capture;
    std::vector<std::wstring> prompts;
    g_unattendedReplay = true;
    // The global keeps a plain pointer to a local vector, so it has to be cleared before the test
    // returns. The calls below pass false for replayRunRequested, which leaves the global flag
    // alone to hold the boxes back.
    g_activeReplayPrompts = &prompts;
    const plat::PromptHandler show = [](const plat::PromptRequest&) -> int {
        ADD_FAILURE() << "shown during an unattended run";
        return plat::IDYES;
    };
    EXPECT_EQ(DoMessageBox(Box(L"Overwrite?", plat::MB_YESNO), false, show), plat::IDNO);
    EXPECT_EQ(DoMessageBox(Box(L"", plat::MB_OKCANCEL), false, show), plat::IDCANCEL);
    // Without a list the third box is still answered and logged but recorded nowhere, hence two
    // texts and three log lines below.
    g_activeReplayPrompts = nullptr;
    EXPECT_EQ(DoMessageBox(Box(L"Done", plat::MB_OK), false, show), plat::IDOK);
    g_unattendedReplay = false;

    EXPECT_EQ(prompts, (std::vector<std::wstring>{L"Overwrite?", L""}));
    // Where an earlier test of this process started the toolkit, log lines
    // reach the capture through its event queue.
    const char* logged = "cat=Replay|act=UnattendedPrompt|ok=0";
    // Pumping stops at three or more lines; the exact count is checked afterwards, so a surplus
    // line that has arrived by then still fails.
    if (wxTheApp)
        testsupport::PumpUntil([&] { return capture.Count({logged}) >= 3; },
                               std::chrono::seconds(10));
    EXPECT_EQ(capture.Count({logged}), 3);
}

}  // namespace
