/*
 * Checks who answers a message box or file dialog when no user does. Normally an installed
 * answerer decides, then the backend, and with neither a message box gives its default button and
 * a file dialog gives no path. With the unattended hook set, backends are passed over and the hook
 * is told the text instead; a message box still asks its answerer first, while a file dialog does
 * not. The handlers outlive the call that sets them, so each test has to leave none behind.
 */
#include "platform/Prompt.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

// Clears the answerers and backends after each test, since their lambdas may refer to locals of a
// test body that has already returned.
class Prompt : public ::testing::Test {
protected:
    void TearDown() override {
        plat::SetPromptAnswerer(nullptr);
        plat::SetPromptBackend(nullptr);
        plat::SetFileDialogAnswerer(nullptr);
        plat::SetFileDialogBackend(nullptr);
    }
};

TEST_F(Prompt, UnattendedAnswersAreTheSafeButton) {
    const struct {
        unsigned flags;
        int answer;
    } cases[] = {
        {plat::MB_OK, plat::IDOK},
        {plat::MB_OKCANCEL, plat::IDCANCEL},
        {plat::MB_ABORTRETRYIGNORE, plat::IDABORT},
        {plat::MB_YESNOCANCEL, plat::IDCANCEL},
        {plat::MB_YESNO, plat::IDNO},
        {plat::MB_RETRYCANCEL, plat::IDCANCEL},
        {plat::MB_YESNO | plat::MB_ICONQUESTION, plat::IDNO},  // icons do not matter
        {plat::MB_OK | plat::MB_ICONERROR, plat::IDOK},
    };
    // With no handler installed, the message box must agree with the function that picks the
    // default from the flags.
    for (const auto& c : cases) {
        EXPECT_EQ(plat::DefaultUnattendedAnswer(c.flags), c.answer) << "flags " << c.flags;
        EXPECT_EQ(plat::MessageBox(L"Continue?", c.flags), c.answer) << "flags " << c.flags;
    }
}

TEST_F(Prompt, AnswererTakesPrecedenceOverBackend) {
    int backendCalls = 0;
    plat::SetPromptBackend([&](const plat::PromptRequest&) {
        ++backendCalls;
        return plat::IDRETRY;
    });
    // Retry is not the default for these buttons, which would be Cancel, so it can only come from
    // the backend.
    EXPECT_EQ(plat::MessageBox(L"x", plat::MB_RETRYCANCEL), plat::IDRETRY);
    EXPECT_EQ(backendCalls, 1);

    plat::PromptRequest seen;
    plat::SetPromptAnswerer([&](const plat::PromptRequest& r) {
        seen = r;
        return plat::IDYES;
    });
    EXPECT_EQ(plat::MessageBox(L"Overwrite?", plat::MB_YESNO | plat::MB_ICONWARNING, L"Save"),
              plat::IDYES);
    // Still one call: the backend is not asked once an answerer has decided.
    EXPECT_EQ(backendCalls, 1);
    EXPECT_EQ(seen.text, L"Overwrite?");
    EXPECT_EQ(seen.caption, L"Save");
    EXPECT_EQ(seen.flags, unsigned(plat::MB_YESNO | plat::MB_ICONWARNING));

    // Removing the answerer leaves the backend installed, and it answers again.
    plat::SetPromptAnswerer(nullptr);
    EXPECT_EQ(plat::MessageBox(L"x", plat::MB_RETRYCANCEL), plat::IDRETRY);
    EXPECT_EQ(backendCalls, 2);
}

TEST_F(Prompt, FileDialogAnswererThenBackendElseNothing) {
    plat::FileDialogRequest req;
    req.save = true;
    req.filter = L"DXF (*.dxf)|*.dxf||";
    EXPECT_EQ(plat::ShowFileDialog(req), std::nullopt);

    plat::SetFileDialogBackend([](const plat::FileDialogRequest&) {
        return std::optional<std::wstring>(L"/backend.dxf");
    });
    EXPECT_EQ(plat::ShowFileDialog(req), L"/backend.dxf");

    plat::SetFileDialogAnswerer([](const plat::FileDialogRequest& r) {
        return r.save ? std::optional<std::wstring>(L"/answer.dxf") : std::nullopt;
    });
    EXPECT_EQ(plat::ShowFileDialog(req), L"/answer.dxf");
    // The answerer now returns no path; falling through would show up as /backend.dxf.
    req.save = false;
    EXPECT_EQ(plat::ShowFileDialog(req), std::nullopt) << "a cancelling answerer is final";
}

}  // namespace

// An unattended run can never wait for a window: message boxes, file dialogs
// and modal dialogs answer by themselves and report what they would have shown.
TEST_F(Prompt, UnattendedHookAnswersEverythingWithoutAWindow) {
    std::vector<std::wstring> seen;
    // Counts calls of the answerers and of the backend alike, so the final 1 stands for the first
    // message box alone.
    int answererCalls = 0;
    plat::SetPromptAnswerer([&](const plat::PromptRequest&) {
        ++answererCalls;
        return plat::IDYES;
    });
    plat::SetFileDialogAnswerer([&](const plat::FileDialogRequest&) {
        ++answererCalls;
        return std::optional<std::wstring>(L"/x");
    });
    plat::SetUnattendedPromptHook([&](const std::wstring& text) { seen.push_back(text); });
    // The program's answerer decides message boxes itself.
    EXPECT_EQ(plat::MessageBox(L"Save?", plat::MB_YESNOCANCEL), plat::IDYES);
    EXPECT_EQ(answererCalls, 1);
    plat::SetPromptAnswerer(nullptr);
    plat::SetPromptBackend([&](const plat::PromptRequest&) {
        ++answererCalls;
        return plat::IDYES;
    });
    // The backend would say Yes; Cancel shows that the hook comes before it.
    EXPECT_EQ(plat::MessageBox(L"Save?", plat::MB_YESNOCANCEL), plat::IDCANCEL);
    plat::FileDialogRequest req;
    req.title = L"Open";
    // The file dialog answerer is still installed but is not asked; the title is what gets
    // reported.
    EXPECT_FALSE(plat::ShowFileDialog(req).has_value());
    EXPECT_TRUE(plat::RefuseModalDialog(L"路徑替換"));
    // "Save?" was asked twice but is listed once: the box settled by the answerer is not reported.
    EXPECT_EQ(seen, (std::vector<std::wstring>{L"Save?", L"Open", L"路徑替換"}));
    EXPECT_EQ(answererCalls, 1);

    // TearDown does not clear this hook, so it is removed here; modal dialogs are then no longer
    // refused.
    plat::SetUnattendedPromptHook(nullptr);
    EXPECT_FALSE(plat::RefuseModalDialog(L"x"));
    EXPECT_EQ(plat::MessageBox(L"Save?", plat::MB_YESNOCANCEL), plat::IDYES);  // the backend
}
