// The about box's texts and the cleaning dialog, in a window.
#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/frame.h>
#include <wx/gauge.h>
#include <wx/notebook.h>
#include <wx/stattext.h>

#include "app/AboutDlg.h"
#include "app/CleanTempDlg.h"
#include "log/ResString.h"
#include "platform/WinFormat.h"
#include "support/TestSupport.h"
#include "support/wx/WxTestApp.h"

namespace {

TEST(AboutTextTest, VersionDateAndTexts) {
    // Compiler dates pad a one-digit day with a second space, so "Oct  6 2026" has to come out
    // with the day as 06.
    EXPECT_EQ(BuildDateFromCompilerDate("Oct  6 2026"), L"2026-10-06");
    EXPECT_EQ(BuildDateFromCompilerDate("Jan 31 2027"), L"2027-01-31");
    // An unknown month is not an error: its field becomes 00 while day and year are still read.
    EXPECT_EQ(BuildDateFromCompilerDate("Foo 01 2026"), L"2026-00-01");
    const std::wstring version = GetVersionText();
    EXPECT_EQ(version.rfind(L"Orvo Zezidi Beta 1.0.13\r\nBuild ", 0), 0u) << version;
    // Ten characters are exactly the length of a yyyy-mm-dd date, so the version text must end
    // with the build date.
    EXPECT_EQ(version.substr(version.size() - 10), BuildDateText());
    for (int id = 500; id <= 507; ++id) EXPECT_FALSE(AboutText(id).empty()) << id;
    EXPECT_TRUE(AboutText(508).empty());
    EXPECT_NE(std::wstring(LoadResString(42107)), L"");
}

TEST(DialogsTest, AboutBoxHasItsFivePages) {
    if (!testsupport::StartWx()) GTEST_SKIP() << "no display";
    CAboutDlg dialog(nullptr);
    ASSERT_EQ(dialog.Tabs()->GetPageCount(), 5u);
    EXPECT_EQ(dialog.Tabs()->GetPageText(4).ToStdWstring(), LoadResString(42108));
}

TEST(DialogsTest, CleaningDialogReportsAndClosesOnlyWhenDone) {
    if (!testsupport::StartWx()) GTEST_SKIP() << "no display";
    testsupport::TempDir dir;
    for (int i = 0; i < 3; ++i)
        testsupport::WriteBytes(dir / "part" / ("f" + std::to_string(i)), "x");
    auto* dialog =
        new CCleanTempDlg(nullptr, dir.path().wstring() + L"/", [](const std::wstring& p) {
            // Refuses f1 before DeleteFileDefault is reached, so of f0, f1 and f2 two are deleted
            // and one fails, which gives the 2 and 1 in the status text below.
            return p.find(L"f1") == std::wstring::npos && DeleteFileDefault(p);
        });
    dialog->Show();
    ASSERT_TRUE(testsupport::PumpUntil([&] { return dialog->Finished(); }));
    EXPECT_FALSE(dialog->Cancelled());
    EXPECT_EQ(dialog->Status()->GetLabel().ToStdWstring(),
              plat::FormatWin(LoadResString(44156), 2, 1));
    EXPECT_EQ(dialog->Progress()->GetRange(), 3);
    // The bar counts deletions, not attempts: with one refusal it stops at 2 of 3 although the
    // dialog has finished.
    EXPECT_EQ(dialog->Progress()->GetValue(), 2);
    EXPECT_EQ(dialog->Button()->GetLabel().ToStdWstring(), LoadResString(44159));
    dialog->Destroy();
}

}  // namespace
