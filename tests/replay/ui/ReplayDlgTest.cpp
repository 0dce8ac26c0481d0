// The replay dialog's wiring over real logs: the lists and the status after
// loading, the send modes for a session without a tape, an interactive run
// that ends with the Completed text, and a debug package reproduced from the
// dialog's button.
#include "replay/ui/ReplayDlg.h"

#include <gtest/gtest.h>

#include <wx/button.h>
#include <wx/display.h>
#include <wx/frame.h>
#include <wx/gauge.h>
#include <wx/listctrl.h>
#include <wx/radiobut.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

#include "document/LoadProgress.h"
#include "document/OrvoVuvezaDoc.h"
#include "log/ResString.h"
#include "log/StoredZip.h"
#include "platform/Paths.h"
#include "platform/Prompt.h"
#include "platform/Text.h"
#include "platform/WinFormat.h"
#include "replay/DebugPackage.h"
#include "replay/ui/ReplayWxHost.h"
#include "support/TestSupport.h"
#include "support/wx/GrabScreen.h"
#include "support/wx/WxTestApp.h"

namespace {

namespace fs = std::filesystem;

struct TestEngine : ReplayEngine {};

std::string Ses() {
    return "[SES|2026-03-05T07:08:09.045|seq=00000|ver=1.0|host=h|doc=|docPath=]";
}
std::string Op(const std::string& act) {
    return "[OP |2026-03-05T07:08:10.000|seq=00001|cat=Model|act=" + act + "|ok=1|msg=m|p={}]";
}

class ReplayDlgTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testsupport::StartWx()) GTEST_SKIP() << "no X display (run under xvfb-run)";
        runner.RegisterAction("Model::Ok", [this](const std::string&) {
            ++stepsRun;
            return true;
        });
        plat::SetPromptAnswerer([this](const plat::PromptRequest& r) {
            prompts.push_back(r.text);
            return answer;
        });
    }
    void TearDown() override { plat::SetPromptAnswerer(nullptr); }
    std::wstring Log(const std::string& name, const std::vector<std::string>& records) {
        std::string text = "\xEF\xBB\xBF";
        for (const std::string& r : records) text += r + "\r\n";
        testsupport::WriteBytes(home.root() / name, text);
        return plat::FromPath(home.root() / name);
    }

    testsupport::IsolatedHome home;
    TestEngine state;
    ReplayRunner runner{state};
    ReplayWxHost host;
    int stepsRun = 0;
    int answer = plat::IDNO;
    std::vector<std::wstring> prompts;
};

TEST_F(ReplayDlgTest, LoadingSelectsTheLastSessionWithStepsAndRunsIt) {
    CReplayDlg dlg(nullptr, runner, host);
    ASSERT_TRUE(dlg.CreateControls());
    EXPECT_EQ(dlg.Status(), LoadResString(45518));  // nothing to preselect here
    EXPECT_FALSE(dlg.startButton->IsEnabled());

    dlg.LoadLog(Log("s.rlog", {Ses(), Op("Ok"), Ses(), Op("Ok"), Op("Ok"), Op("Ok"), Ses()}));
    ASSERT_EQ(dlg.sessionList->GetItemCount(), 3);
    EXPECT_EQ(dlg.SelectedSession(), 1);
    EXPECT_EQ(dlg.Status(), plat::FormatWin(LoadResString(45526), 3, 2));
    EXPECT_EQ(dlg.stepList->GetItemCount(), 3);
    EXPECT_EQ(dlg.stepList->GetItemText(0, 1), wxString(L"Model::Ok"));
    EXPECT_EQ(dlg.sessionList->GetItemText(1, 1), wxString(L"2026-03-05 07:08:09"));
    EXPECT_EQ(dlg.sessionList->GetItemText(1, 4), wxString(LoadResString(45529)));
    EXPECT_TRUE(dlg.startButton->IsEnabled());
    // No tape: only nav can be chosen.
    EXPECT_TRUE(dlg.modeRadios[0]->IsEnabled());
    EXPECT_FALSE(dlg.modeRadios[1]->IsEnabled());
    EXPECT_FALSE(dlg.modeRadios[2]->IsEnabled());
    EXPECT_FALSE(dlg.modeRadios[3]->IsEnabled());
    EXPECT_EQ(dlg.Mode(), ReplaySendNav);

    wxCommandEvent click(wxEVT_BUTTON, kReplayStartId);
    dlg.OnStart(click);
    EXPECT_EQ(stepsRun, 3);
    EXPECT_EQ(dlg.LastResult().result, ReplayCompleted);
    EXPECT_EQ(dlg.Status(), LoadResString(45536));
    EXPECT_EQ(dlg.progress->GetValue(), dlg.progress->GetRange());
    EXPECT_TRUE(dlg.closeButton->IsEnabled());
    EXPECT_TRUE(prompts.empty());  // no document recorded: nothing asked
}

// The dialog is laid out from its texts: it fits a 1280 x 800 screen (less
// a title bar), and every header and cell of both lists is shown whole.
TEST_F(ReplayDlgTest, FitsASmallScreenAndItsColumnsTheirTexts) {
    CReplayDlg dlg(nullptr, runner, host);
    ASSERT_TRUE(dlg.CreateControls());
    const wxSize size = dlg.GetSize();
    EXPECT_LE(size.x, 1280);
    EXPECT_LE(size.y, 800 - 40) << "taller than a 1280 x 800 screen";

    const std::string longOp =
        "[OP |2026-03-05T07:08:10.000|seq=00001|cat=Engraving|act=AnalysisRunWithTexture|ok=1|"
        "msg=m|p={\"node\":12,\"mode\":1,\"layers\":240,\"path\":\"/home/op/parts/plate.ovs\"}]";
    dlg.LoadLog(Log("wide.rlog", {Ses(), longOp, Op("Ok")}));
    ASSERT_EQ(dlg.stepList->GetItemCount(), 2);
    ASSERT_EQ(dlg.stepList->GetItemText(0, 1), wxString(L"Engraving::AnalysisRunWithTexture"));
    for (wxListCtrl* list : {dlg.sessionList, dlg.stepList})
        for (int c = 0; c < list->GetColumnCount(); ++c) {
            wxListItem header;
            header.SetMask(wxLIST_MASK_TEXT);
            list->GetColumn(c, header);
            std::vector<wxString> texts{header.GetText()};
            for (long row = 0; row < list->GetItemCount(); ++row)
                texts.push_back(list->GetItemText(row, c));
            for (const wxString& text : texts)
                EXPECT_GT(list->GetColumnWidth(c), list->GetTextExtent(text).x)
                    << "column " << c << " cuts \"" << text << "\"";
        }
}

TEST_F(ReplayDlgTest, LogWithoutStepsSelectsNothing) {
    CReplayDlg dlg(nullptr, runner, host);
    ASSERT_TRUE(dlg.CreateControls());
    dlg.LoadLog(Log("e.rlog", {Ses(), Ses()}));
    EXPECT_EQ(dlg.SelectedSession(), -1);
    EXPECT_FALSE(dlg.startButton->IsEnabled());
    EXPECT_EQ(dlg.Status(), plat::FormatWin(LoadResString(45527), 2));
    dlg.LoadLog(plat::FromPath(home.root() / "missing.rlog"));
    EXPECT_EQ(dlg.Status(), LoadResString(45525));
}

TEST_F(ReplayDlgTest, DebugPackageIsUnpackedAndReplayed) {
    const std::wstring journal = Log("session.rlog", {Ses(), Op("Ok"), Op("Ok")});
    DebugPackageOptions quick;
    quick.flushPauseMs = 0;
    const std::wstring pkg = plat::FromPath(home.root() / "pkg.zip");
    ASSERT_EQ(BuildDebugPackage(nullptr, pkg, true, L"", journal, journal, quick), pkg);

    CReplayDlg dlg(nullptr, runner, host);
    ASSERT_TRUE(dlg.CreateControls());
    answer = plat::IDYES;
    dlg.ReproduceDebugPackage(pkg);
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0], LoadResString(45553));
    EXPECT_EQ(stepsRun, 2);
    EXPECT_EQ(dlg.Status(), LoadResString(45535));
    EXPECT_EQ(dlg.pathEdit->GetValue().ToStdWstring().rfind(
                  plat::FromPath(plat::LocalDataDir() / "OrvoVuveza" / "dbgpkg" / "pkg-"), 0),
              0u);

    // A file that is no package: the message and the status of A8.
    prompts.clear();
    testsupport::WriteBytes(home.root() / "bad.zip", "x");
    dlg.ReproduceDebugPackage(plat::FromPath(home.root() / "bad.zip"));
    EXPECT_EQ(prompts, std::vector<std::wstring>{LoadResString(45547)});
    EXPECT_EQ(dlg.Status(), LoadResString(45548));
}

// Entries the package holds but that were not unpacked (one deflated, one
// whose name would leave the folder) are named after the replay's outcome
// and in the run's log; answered No, after the "loaded" status.
TEST_F(ReplayDlgTest, EntriesLeftOutOfADebugPackageAreNamed) {
    const std::wstring journal = Log("session.rlog", {Ses(), Op("Ok")});
    ZipWriter writer;
    writer.AddText("logs/session.rlog", testsupport::ReadBytes(plat::ToPath(journal)));
    writer.AddText("notes.txt", "deflated by its maker");
    writer.AddText("../outside.txt", "x");
    const fs::path pkg = home.root() / "left.zip";
    ASSERT_TRUE(writer.Write(plat::FromPath(pkg)));
    // Mark "notes.txt" deflated in the central directory: the reader leaves it out.
    std::string bytes = testsupport::ReadBytes(pkg);
    const size_t directory = bytes.find(std::string("PK\x01\x02", 4));
    const size_t name = bytes.find("notes.txt", directory);  // 46 bytes into its header
    ASSERT_NE(name, std::string::npos);
    bytes[name - 46 + 10] = 8;
    testsupport::WriteBytes(pkg, bytes);
    const std::wstring note = plat::FormatWin(
        LoadResString(45680), 2,
        (std::wstring(L"notes.txt") + LoadResString(45593) + L"../outside.txt").c_str());

    CReplayDlg dlg(nullptr, runner, host);
    ASSERT_TRUE(dlg.CreateControls());
    answer = plat::IDYES;
    dlg.ReproduceDebugPackage(plat::FromPath(pkg));
    EXPECT_EQ(stepsRun, 1);
    EXPECT_EQ(dlg.Status(), LoadResString(45535) + note);
    const std::string runLog = testsupport::ReadBytes(plat::ToPath(dlg.LastResult().runLog));
    EXPECT_NE(runLog.find(plat::WideToUtf8(note)), std::string::npos) << runLog;

    answer = plat::IDNO;
    dlg.ReproduceDebugPackage(plat::FromPath(pkg));
    EXPECT_EQ(dlg.Status(), LoadResString(45554) + note);
}

// Whether `status` shows its whole text inside `dlg`: a multi-line control
// that wraps, or a label whose every line fits its width; in either case
// within the dialog's client area.
::testing::AssertionResult ShowsWhole(const wxWindow& status, const wxWindow& dlg) {
    const wxRect r = status.GetRect();
    if (!wxRect(dlg.GetClientSize()).Contains(r))
        return ::testing::AssertionFailure() << "status at " << r.x << "," << r.y << " " << r.width
                                             << "x" << r.height << " outside the dialog";
    if (auto* edit = dynamic_cast<const wxTextCtrl*>(&status)) {
        if (edit->IsMultiLine() && !edit->HasFlag(wxHSCROLL) && !edit->HasFlag(wxTE_DONTWRAP))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "a text control that does not wrap";
    }
    const wxArrayString lines = wxSplit(status.GetLabel(), '\n', 0);
    for (const wxString& line : lines)
        if (status.GetTextExtent(line).x > status.GetClientSize().x)
            return ::testing::AssertionFailure()
                   << "a line " << status.GetTextExtent(line).x << " px wide in "
                   << status.GetClientSize().x << " px";
    return ::testing::AssertionSuccess();
}

// Left-out entries with long names (one without a blank to break at) are
// read whole in the dialog: the status wraps within the dialog's width.
TEST_F(ReplayDlgTest, LongNamesOfLeftOutEntriesAreReadWhole) {
    const std::wstring journal = Log("session.rlog", {Ses(), Op("Ok")});
    const std::string deflated = "notes/" + std::string(150, 'n') + ".txt";
    const std::string outside = "../" + std::string(40, 'o') + " " + std::string(60, 'q') + ".txt";
    ZipWriter writer;
    writer.AddText("logs/session.rlog", testsupport::ReadBytes(plat::ToPath(journal)));
    writer.AddText(deflated, "deflated by its maker");
    writer.AddText(outside, "x");
    const fs::path pkg = home.root() / "long.zip";
    ASSERT_TRUE(writer.Write(plat::FromPath(pkg)));
    std::string bytes = testsupport::ReadBytes(pkg);
    const size_t directory = bytes.find(std::string("PK\x01\x02", 4));
    const size_t name = bytes.find(deflated, directory);  // 46 bytes into its header
    ASSERT_NE(name, std::string::npos);
    bytes[name - 46 + 10] = 8;
    testsupport::WriteBytes(pkg, bytes);

    CReplayDlg dlg(nullptr, runner, host);
    ASSERT_TRUE(dlg.CreateControls());
    dlg.Show();
    testsupport::PumpUntil([&] { return dlg.IsShownOnScreen(); });
    answer = plat::IDNO;
    dlg.ReproduceDebugPackage(plat::FromPath(pkg));
    const wxWindow* status = dlg.FindWindow(kReplayStatusId);
    ASSERT_NE(status, nullptr);
    // The status names both entries once the package is read, laid out
    // within the dialog once the window has taken its new text.
    const auto names = [&] {
        for (const std::string& entry : {deflated, outside})
            if (dlg.Status().find(plat::Utf8ToWide(entry)) == std::wstring::npos) return false;
        return true;
    };
    testsupport::PumpUntil([&] { return names() && bool(ShowsWhole(*status, dlg)); });
    for (const std::string& entry : {deflated, outside})
        EXPECT_NE(dlg.Status().find(plat::Utf8ToWide(entry)), std::wstring::npos) << entry;
    EXPECT_TRUE(ShowsWhole(*status, dlg));
    const char* dir = std::getenv("ORVO_SCREENSHOT_DIR");
    const fs::path shots = dir && *dir ? dir : "screenshots";
    fs::create_directories(shots);
    testsupport::SaveScreenPng((shots / "replay_dialog_long_left_out_names.png").string());
    dlg.Hide();
}

// Unpacking a large package takes seconds: the load dialog shows it with
// the busy cursor, and its Cancel removes what was unpacked so far.
TEST_F(ReplayDlgTest, UnpackingShowsItsProgressAndCancels) {
    const std::wstring journal = Log("session.rlog", {Ses(), Op("Ok")});
    DebugPackageOptions quick;
    quick.flushPauseMs = 0;
    const std::wstring pkg = plat::FromPath(home.root() / "big.zip");
    ASSERT_EQ(BuildDebugPackage(nullptr, pkg, true, L"", journal, journal, quick), pkg);

    struct Spy : ILoadProgressView {
        LoadProgress& p;
        std::vector<std::wstring>& seen;
        int cancelAt;
        int pumps = 0;
        Spy(LoadProgress& progress, std::vector<std::wstring>& s, int at)
            : p(progress), seen(s), cancelAt(at) {}
        void Refresh() override {
            const std::wstring shown = p.Title() + L" | " + p.Status() + L" | " +
                                       std::to_wstring(p.Percent()) + (wxIsBusy() ? L" busy" : L"");
            if (seen.empty() || seen.back() != shown) seen.push_back(shown);
        }
        void Pump() override {
            if (++pumps == cancelAt) p.OnCancel();
        }
    };
    std::vector<std::wstring> seen;
    int cancelAt = 0;
    SetLoadProgressViewFactory([&](LoadProgress& p) -> std::unique_ptr<ILoadProgressView> {
        return std::make_unique<Spy>(p, seen, cancelAt);
    });
    struct Restore {
        ~Restore() { SetLoadProgressViewFactory({}); }
    } restore;

    CReplayDlg dlg(nullptr, runner, host);
    ASSERT_TRUE(dlg.CreateControls());
    answer = plat::IDNO;  // unpacked, not replayed
    dlg.ReproduceDebugPackage(pkg);
    const std::wstring title = std::wstring(LoadResString(45546)) + L" — big.zip";
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen[1], title + L" | " + LoadResString(45546) + L" | 0 busy");
    EXPECT_GT(seen.size(), 2u);  // the bar moves with the entries
    EXPECT_EQ(dlg.Status(), LoadResString(45554));

    // Cancel at the second entry: confirmed, nothing of it left, no error.
    const fs::path root = plat::LocalDataDir() / "OrvoVuveza" / "dbgpkg";
    const auto folders = [&] {
        return std::distance(fs::directory_iterator(root), fs::directory_iterator());
    };
    const auto before = folders();
    prompts.clear();
    seen.clear();
    cancelAt = 2;
    answer = plat::IDYES;
    dlg.ReproduceDebugPackage(pkg);
    EXPECT_EQ(prompts,
              std::vector<std::wstring>{L"要取消解壓縮偵錯包嗎？\n已解壓縮的檔案將被刪除。"});
    EXPECT_EQ(folders(), before);
    EXPECT_EQ(dlg.Status(), L"已取消解壓縮偵錯包");
    EXPECT_EQ(stepsRun, 0);
}

// A replay that cannot have a document of its own does not run in the one
// the operator has open.
TEST_F(ReplayDlgTest, WithoutANewDocumentNothingRunsInTheOpenOne) {
    struct OpenDocumentHost : ReplayWxHost {
        COrvoVuvezaDoc open;
        COrvoVuvezaDoc* ActiveDocument() override { return &open; }
        COrvoVuvezaDoc* NewDocument() override { return nullptr; }
    } withDocument;
    CReplayDlg dlg(nullptr, runner, withDocument);
    ASSERT_TRUE(dlg.CreateControls());
    dlg.LoadLog(Log("u.rlog", {Ses(), Op("Ok")}));
    wxCommandEvent click(wxEVT_BUTTON, kReplayStartId);
    dlg.OnStart(click);
    EXPECT_EQ(stepsRun, 0);
    EXPECT_EQ(dlg.Status().rfind(LoadResString(45534), 0), 0u) << plat::WideToUtf8(dlg.Status());
    EXPECT_TRUE(dlg.startButton->IsEnabled());
}

}  // namespace

// Shown over a main window with a journal whose parameters are long, the
// whole dialog stays on the screen (its buttons within reach).
TEST_F(ReplayDlgTest, ShownWithLongParametersStaysOnTheScreen) {
    const wxRect area = wxDisplay(0u).GetClientArea();
    wxFrame main(nullptr, wxID_ANY, "main window", area.GetPosition(), area.GetSize());
    main.Show();
    const std::string longOp =
        "[OP |2026-03-05T07:08:10.000|seq=00001|cat=File|act=SaveCopy|ok=1|msg=m|p={\"path\":\"" +
        std::string(120, 'p') + "/Orvo_DebugScene.slc\"}]";
    CReplayDlg dlg(&main, runner, host);
    ASSERT_TRUE(dlg.CreateControls());
    dlg.LoadLog(Log("wide.rlog", {Ses(), longOp, Op("Ok")}));
    ASSERT_TRUE(testsupport::ShowDrawn(&dlg));
    testsupport::PumpUntil([&] { return area.Contains(dlg.GetScreenRect()); });
    const wxRect shown = dlg.GetScreenRect();
    EXPECT_TRUE(area.Contains(shown))
        << "dialog at " << shown.x << "," << shown.y << " " << shown.width << "x" << shown.height
        << ", screen area " << area.width << "x" << area.height;
    dlg.Hide();
}
