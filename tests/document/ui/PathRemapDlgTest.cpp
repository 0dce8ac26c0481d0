// The path remap dialog: its filter and acceptance rules, and the real
// window (run under Xvfb with GDK_BACKEND=x11). Nothing waits for a user:
// a modal run is ended by an armed answer, and the test app ends one that
// has none.
#include "document/ui/PathRemapDlg.h"

#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/textctrl.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "log/ResString.h"
#include "platform/Paths.h"
#include "platform/Picture.h"
#include "platform/Prompt.h"
#include "platform/Text.h"
#include "support/TestSupport.h"
#include "support/wx/WhenModal.h"
#include "support/wx/WxClick.h"
#include "support/wx/WxTestApp.h"

namespace {

namespace fs = std::filesystem;

// Checks the dialog from the inside out: first the two rules as plain functions, then a dialog
// built and clicked without a modal run, then RunPathRemapDialog as a whole. Message boxes and
// file dialogs are replaced by answerers that record each request and reply at once. The fixture
// writes new.png as the path that exists, and the tests set it against recorded paths that are not
// there.
TEST(PathRemapRules, FilterFollowsTheFileNamesExtension) {
    // Three outcomes: obj gives 45487, png, jpg and bmp give 45488, and everything else gives
    // 45489, jpeg and an empty path included.
    const struct {
        const wchar_t* path;
        uint32_t filter;
    } cases[] = {
        {L"C:\\models\\part.OBJ", 45487},  // compared in lower case
        {L"/m/part.obj", 45487},
        {L"/p/wood.png", 45488},
        {L"/p/wood.JPG", 45488},
        {L"C:\\p\\wood.bmp", 45488},
        {L"/p/wood.jpeg", 45489},
        {L"/p/wood", 45489},
        {L"/p/some.obj/wood", 45489},  // a dot in a folder name is no extension
        {L"", 45489},
    };
    for (const auto& c : cases) EXPECT_EQ(PathRemapFilterId(c.path), c.filter) << c.path;
}

TEST(PathRemapRules, OnlyAnExistingTrimmedPathIsAccepted) {
    testsupport::TempDir dir;
    // The unnamed stream closes at the end of the statement, so the file is on disk before its
    // path is tested.
    std::ofstream(dir / "pic.png") << "x";
    const std::wstring file = plat::FromPath(dir / "pic.png");
    const std::wstring folder = plat::FromPath(dir.path());
    std::wstring trimmed;
    EXPECT_TRUE(PathRemapAccepts(L"  " + file + L"\t ", trimmed));
    EXPECT_EQ(trimmed, file);
    EXPECT_TRUE(PathRemapAccepts(folder, trimmed)) << "a folder exists too";
    EXPECT_FALSE(PathRemapAccepts(L"   ", trimmed));
    // `trimmed` still held the folder from the call before, so an empty value shows that a refusal
    // writes it too.
    EXPECT_TRUE(trimmed.empty());
    EXPECT_FALSE(PathRemapAccepts(file + L".missing", trimmed));
}

class PathRemapDlgTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testsupport::StartWx()) ORVO_SKIP_UNLESS_REQUIRED("no X display (run under xvfb-run)");
        std::ofstream(dir / "new.png") << "x";
        // Keeps the whole request, not just its text, so a test can check the icon flags as well.
        plat::SetPromptAnswerer([this](const plat::PromptRequest& r) {
            prompts.push_back(r);
            return plat::IDOK;
        });
    }
    // The prompt answerer refers to this fixture and the file answerers to locals of a test body,
    // so neither may stay installed for the next test.
    void TearDown() override {
        plat::SetPromptAnswerer(nullptr);
        plat::SetFileDialogAnswerer(nullptr);
    }
    testsupport::TempDir dir;
    std::vector<plat::PromptRequest> prompts;
};

TEST_F(PathRemapDlgTest, ShowsBothPathsAndKeepsTheRecordedOneReadOnly) {
    CPathRemapDlg dlg(nullptr);
    dlg.recordedPath = L"C:\\old\\wood.png";
    dlg.replacementPath = L"C:\\old\\wood.png";
    ASSERT_TRUE(dlg.CreateControls());
    EXPECT_EQ(dlg.GetId(), 319);
    EXPECT_EQ(dlg.GetTitle(), wxString(L"路徑替換"));
    // FindWindow gives a plain window; the cast also proves that the control under this id is a
    // text field.
    auto* recorded = dynamic_cast<wxTextCtrl*>(dlg.FindWindow(kPathRemapRecordedId));
    auto* replacement = dynamic_cast<wxTextCtrl*>(dlg.FindWindow(kPathRemapReplacementId));
    ASSERT_NE(recorded, nullptr);
    ASSERT_NE(replacement, nullptr);
    EXPECT_EQ(recorded->GetValue(), wxString(L"C:\\old\\wood.png"));
    EXPECT_FALSE(recorded->IsEditable());
    EXPECT_EQ(replacement->GetValue(), wxString(L"C:\\old\\wood.png"));
    EXPECT_NE(dlg.FindWindow(kPathRemapBrowseId), nullptr);
    EXPECT_NE(dlg.FindWindow(wxID_OK), nullptr);
    EXPECT_NE(dlg.FindWindow(wxID_CANCEL), nullptr);
    EXPECT_EQ(dlg.GetClientSize(), dlg.ConvertDialogToPixels(wxSize(340, 115)));
}

TEST_F(PathRemapDlgTest, OkStaysOpenUntilThePathExists) {
    CPathRemapDlg dlg(nullptr);
    dlg.recordedPath = dlg.replacementPath = L"/gone/wood.png";
    ASSERT_TRUE(dlg.CreateControls());
    // The dialog is never run modally here, so the return code is what tells an accepted OK from a
    // refused one. It starts from a value that is not wxID_OK.
    dlg.SetReturnCode(0);

    testsupport::ClickButton(&dlg, wxID_OK);  // the recorded path does not exist
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0].text, LoadResString(45490));
    // Masks out the button bits, so only the icon is compared.
    EXPECT_EQ(prompts[0].flags & plat::MB_ICONMASK, plat::MB_ICONWARNING);
    EXPECT_NE(dlg.GetReturnCode(), wxID_OK);

    // Blanks alone trim to an empty path, which is refused with a second prompt.
    dlg.replacementEdit->SetValue("   ");
    testsupport::ClickButton(&dlg, wxID_OK);
    EXPECT_EQ(prompts.size(), 2u);
    EXPECT_NE(dlg.GetReturnCode(), wxID_OK);

    const std::wstring file = plat::FromPath(dir / "new.png");
    dlg.replacementEdit->SetValue(wxString(L" " + file + L"  "));
    testsupport::ClickButton(&dlg, wxID_OK);
    // Still two: an accepted path asks nothing, and the stored path has lost the blanks around it.
    EXPECT_EQ(prompts.size(), 2u);
    EXPECT_EQ(dlg.GetReturnCode(), wxID_OK);
    EXPECT_EQ(dlg.replacementPath, file);
}

TEST_F(PathRemapDlgTest, BrowseOffersTheFilterAndShowsTheChoice) {
    std::vector<plat::FileDialogRequest> asked;
    // Captured by reference below, so resetting it later turns the next browse into a cancelled
    // one.
    std::optional<std::wstring> answer = plat::FromPath(dir / "new.png");
    plat::SetFileDialogAnswerer([&](const plat::FileDialogRequest& r) {
        asked.push_back(r);
        return answer;
    });
    CPathRemapDlg dlg(nullptr);
    dlg.recordedPath = L"C:\\m\\part.OBJ";
    dlg.replacementPath = L"C:\\m\\part.OBJ";
    ASSERT_TRUE(dlg.CreateControls());

    testsupport::ClickButton(&dlg, kPathRemapBrowseId);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_FALSE(asked[0].save);
    EXPECT_EQ(asked[0].filter, LoadResString(45487));
    EXPECT_EQ(asked[0].defaultPath, L"C:\\m\\part.OBJ");
    // Browse updates the member and the edit at once, without waiting for OK.
    EXPECT_EQ(dlg.replacementPath, *answer);
    EXPECT_EQ(dlg.replacementEdit->GetValue(), wxString(*answer));

    answer.reset();  // cancelled: nothing changes
    testsupport::ClickButton(&dlg, kPathRemapBrowseId);
    // The path is built afresh because `answer` is empty by now.
    EXPECT_EQ(dlg.replacementPath, plat::FromPath(dir / "new.png"));
}

TEST_F(PathRemapDlgTest, ModalRunGivesTheChosenPathOrNothing) {
    const std::wstring file = plat::FromPath(dir / "new.png");
    std::wstring replacement = L"untouched";
    {
        // Armed before the run, as RunPathRemapDialog returns only when the dialog has ended. The
        // scope disarms this answer before the next one is armed.
        testsupport::WhenModal<CPathRemapDlg> choose([file](CPathRemapDlg& d) {
            d.replacementEdit->SetValue(wxString(file));
            testsupport::ClickButton(&d, wxID_OK);
        });
        EXPECT_TRUE(RunPathRemapDialog(nullptr, L"/gone/wood.png", replacement));
    }
    EXPECT_EQ(replacement, file);

    replacement = L"untouched";
    {
        testsupport::WhenModal<CPathRemapDlg> cancel(
            [](CPathRemapDlg& d) { testsupport::ClickButton(&d, wxID_CANCEL); });
        EXPECT_FALSE(RunPathRemapDialog(nullptr, L"/gone/wood.png", replacement));
    }
    // Cancel leaves the caller's string as it was, not emptied or set to the recorded path.
    EXPECT_EQ(replacement, L"untouched");
    // The first run accepted an existing file, and Cancel does not check the path, so the missing
    // recorded file raises no message in either run.
    EXPECT_TRUE(prompts.empty());
}

// A picture's browser offers every format the loader reads.
using PictureFilters = PathRemapDlgTest;

TEST_F(PictureFilters, PathRemapBrowseOffersEveryFormatTheLoaderReads) {
    std::vector<std::wstring> filters;
    plat::SetFileDialogAnswerer([&](const plat::FileDialogRequest& r) {
        filters.push_back(r.filter);
        // An empty answer cancels the browse; only the filter it was offered matters here.
        return std::optional<std::wstring>();
    });
    for (const wchar_t* recorded : {L"/p/wood.png", L"C:\\p\\wood.JPG", L"/p/wood.bmp"}) {
        SCOPED_TRACE(plat::WideToUtf8(recorded));
        CPathRemapDlg dlg(nullptr);
        dlg.recordedPath = dlg.replacementPath = recorded;
        ASSERT_TRUE(dlg.CreateControls());
        // Leaves one entry per recorded path, so filters[0] belongs to the current one.
        filters.clear();
        testsupport::ClickButton(&dlg, kPathRemapBrowseId);
        ASSERT_EQ(filters.size(), 1u);
        EXPECT_EQ(filters[0], plat::PictureFileFilter());
        // The equality above would hold even if the shared filter lacked a format, so the patterns
        // of each format are looked for as well.
        for (const plat::PictureFormat& format : plat::kPictureFormats)
            EXPECT_NE(filters[0].find(format.patterns), std::wstring::npos) << format.name;
    }
}

}  // namespace
