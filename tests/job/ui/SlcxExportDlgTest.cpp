// The EXPORT action with its windows under Xvfb: the export dialog (texts,
// browse, screenshot), a box folder exported through it behind the real
// progress dialog and checked by the independent package reader, and a
// cancel pressed in the progress dialog that leaves no ".part".
#include "job/ui/SlcxExportDlg.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/textctrl.h>

#include <filesystem>

#include "JobTestSupport.h"
#include "JobUiTestSupport.h"
#include "document/ui/LoadProgressDlg.h"
#include "job/ui/LayerPreviewDlg.h"
#include "platform/Paths.h"
#include "platform/Prompt.h"

namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;
using testsupport::WhenModal;

// The tests here drive a modal export, so each handler that acts inside a dialog is registered
// before the call that opens it, and the checks follow once that call has returned. The suite
// shares one analysis folder, while output folder, home and collected box texts are new for each
// test. The fixture answers message boxes and keeps their texts, which lets a test check exactly
// what the operator was told. Progress windows come from a replaceable factory, which the cancel
// test swaps to reach the Cancel button.
std::wstring W(const fs::path& p) {
    return plat::FromPath(p);
}

class SlcxExportUi : public jobuitest::HostTest {
protected:
    // Builds the analysis once for the whole suite. The result is only stored here; SetUp asserts
    // it, so a failed build shows up in each test that needs the folder.
    static void SetUpTestSuite() {
        folder_ = new TempDir;
        made_ = jobtest::MakeAnalysisFolder(folder_->path() / "box", jobtest::Part::Box);
    }
    static void TearDownTestSuite() {
        delete folder_;
        folder_ = nullptr;
    }
    void SetUp() override {
        HostTest::SetUp();
        // Without a host window no hook is installed. TearDown still runs then, and clearing hooks
        // that were not set does no harm.
        if (!host) return;
        ASSERT_TRUE(made_);
        InstallLoadProgressDialog([this] { return static_cast<wxWindow*>(host); });
        plat::SetPromptAnswerer([this](const plat::PromptRequest& r) -> int {
            boxes.push_back(r.text);
            // The mask strips icon and default-button flags, leaving the button set: a yes/no
            // question gets Yes, anything else OK.
            return (r.flags & plat::MB_TYPEMASK) == plat::MB_YESNO ? plat::IDYES : plat::IDOK;
        });
    }
    // The hooks capture this fixture, so they are cleared before it is destroyed; a later prompt
    // would otherwise call into a dead object.
    void TearDown() override {
        plat::SetPromptAnswerer(nullptr);
        plat::SetFileDialogAnswerer(nullptr);
        SetLoadProgressViewFactory({});
        HostTest::TearDown();
    }
    static fs::path Box() { return folder_->path() / "box"; }

    static TempDir* folder_;
    static bool made_;
    testsupport::IsolatedHome home;
    // Starts empty for each test, which the cancel test relies on when it checks that nothing is
    // left behind.
    TempDir out;
    std::vector<std::wstring> boxes;
};

TempDir* SlcxExportUi::folder_ = nullptr;
bool SlcxExportUi::made_ = false;

TEST_F(SlcxExportUi, ExportsABoxFolderThroughItsDialog) {
    const fs::path pkg = out / "box.slcx";
    wxString summary, proposed;
    // Declared outside the handler because the poll has to outlive it: the handler only starts the
    // poll, and the dialog is operated on a later tick.
    std::unique_ptr<jobuitest::Poll> poll;
    WhenModal<CSlcxExportDlg> when([&](CSlcxExportDlg& dlg) {
        poll =
            std::make_unique<jobuitest::Poll>([&dlg, &summary, &proposed, &pkg, n = 0]() mutable {
                // Ticks one to five return here; the sixth takes the picture and operates the
                // dialog.
                if (++n < 6) return false;  // let it paint
                jobuitest::Screenshot(&dlg, "slcx_export_dialog.png");
                summary = dlg.FindWindow(kSlcxExportSummaryId)->GetLabel();
                auto* edit = static_cast<wxTextCtrl*>(dlg.FindWindow(kSlcxExportPathId));
                // The proposal is read before it is overwritten with a path in the test's own
                // folder.
                proposed = edit->GetValue();
                edit->SetValue(wxString(W(pkg)));
                testsupport::ClickButton(&dlg, wxID_OK);
                return true;
            });
    });
    SlcxExportSource src;
    src.folder = W(Box());
    src.layerCount = 4;
    const SlcxExportRun run = ExportRunPackage(host, src);
    ASSERT_EQ(run.result, SlcxExportResult::Exported) << run.outcome.status;
    EXPECT_TRUE(summary.Contains(L" ・ 共 ")) << summary;
    EXPECT_TRUE(proposed.EndsWith(L".slcx")) << proposed;
    EXPECT_TRUE(host->IsEnabled());
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], L"已產生執行包。\n\n" + W(pkg));

    int rc = 0;
    const std::string res = jobtest::SlcxOracle(pkg, Box(), &rc);
    EXPECT_EQ(rc, 0) << res;
    // The reader's chunk count must match the one the export reported, so both sides agree on the
    // content.
    EXPECT_EQ(res, "ok " + std::to_string(run.outcome.stats.chunks));
}

TEST_F(SlcxExportUi, CancelInTheProgressDialogLeavesNoPart) {
    const fs::path pkg = out / "cancelled.slcx";
    // The real progress dialog, its Cancel pressed as soon as the pack first
    // lets it handle events.
    bool cancelPressed = false;
    // Replaces the factory installed by SetUp.
    SetLoadProgressViewFactory([&](LoadProgress& p) -> std::unique_ptr<ILoadProgressView> {
        auto view = CreateLoadProgressView(host, p);
        if (view) {
            wxButton* cancel = view->Dialog()->cancelButton;
            // Queued rather than clicked at once, since the view has not yet been handed back to
            // its caller. The button pointer is captured by value because the local variable is
            // gone when the click runs.
            wxTheApp->CallAfter([cancel, &cancelPressed] {
                cancelPressed = true;
                testsupport::ClickButton(cancel);
            });
        }
        return view;
    });
    WhenModal<CSlcxExportDlg> when([&](CSlcxExportDlg& dlg) {
        static_cast<wxTextCtrl*>(dlg.FindWindow(kSlcxExportPathId))->SetValue(wxString(W(pkg)));
        testsupport::ClickButton(&dlg, wxID_OK);
    });
    SlcxExportSource src;
    src.folder = W(Box());
    const SlcxExportRun run = ExportRunPackage(host, src);
    EXPECT_TRUE(cancelPressed);
    EXPECT_EQ(run.result, SlcxExportResult::PackCancelled);
    EXPECT_TRUE(fs::is_empty(out.path()));  // no package, no ".part", no payload
    EXPECT_TRUE(host->IsEnabled());
    ASSERT_EQ(boxes.size(), 1u);  // the confirmation only
    EXPECT_EQ(boxes[0], L"要取消匯出嗎？\n未完成的執行包將被刪除。");
}

// The run dialog's EXPORT in a run of two parts: the package is named after
// the loaded part's own name.
TEST_F(SlcxExportUi, RunDialogNamesThePackageAfterTheLoadedPart) {
    const fs::path a = out / "part_001", b = out / "part_002";
    fs::copy(Box(), a);
    fs::copy(Box(), b);
    RunModelInit init;
    init.folder = W(a) + L"/";
    init.layerCount = 5;
    // The loaded folder is the first part, whose name holds a colon; the second part has no name.
    init.parts = {{W(a) + L"/", L"A:1"}, {W(b) + L"/", L""}};
    CLayerPreviewDlg dlg(host, std::move(init));
    dlg.Show();
    ASSERT_TRUE(testsupport::PumpUntil([&] { return dlg.ShownRegionCount() > 0; },
                                       std::chrono::seconds(20)));
    wxString summary, proposed;
    WhenModal<CSlcxExportDlg> when([&](CSlcxExportDlg& d) {
        summary = d.FindWindow(kSlcxExportSummaryId)->GetLabel();
        proposed = static_cast<wxTextCtrl*>(d.FindWindow(kSlcxExportPathId))->GetValue();
        testsupport::ClickButton(&d, wxID_CANCEL);
    });
    testsupport::ClickButton(&dlg, IDC_EXPORT);
    // The colon is replaced for the file name: "A:1" becomes "_A_1" before the extension.
    EXPECT_TRUE(proposed.EndsWith(L"_A_1.slcx")) << proposed;
    EXPECT_TRUE(summary.Contains(L" [A_1] ・ 共 ")) << summary;
    EXPECT_TRUE(boxes.empty());
}

TEST_F(SlcxExportUi, BrowseOffersASaveDialogAtThePath) {
    CSlcxExportDlg dlg(host);
    dlg.summary = L"box ・ 共 3 個加工檔";
    dlg.path = L"/desk/box.slcx";
    ASSERT_TRUE(dlg.CreateControls());
    auto* edit = static_cast<wxTextCtrl*>(dlg.FindWindow(kSlcxExportPathId));
    // Differs from the path set above, so the request shows which of the two the browse button
    // uses.
    edit->SetValue(L"/data/typed.slcx");
    plat::FileDialogRequest seen;
    std::optional<std::wstring> answer = L"/data/chosen";  // no extension typed
    // Captures the answer by reference, so resetting it below turns the second browse into a
    // cancel without a new answerer.
    plat::SetFileDialogAnswerer([&](const plat::FileDialogRequest& r) {
        seen = r;
        return answer;
    });
    testsupport::ClickButton(&dlg, kSlcxExportBrowseId);
    EXPECT_TRUE(seen.save);
    EXPECT_EQ(seen.defaultPath, L"/data/typed.slcx");  // what the edit held
    EXPECT_EQ(seen.filter, L"執行包 (*.slcx)|*.slcx|所有檔案 (*.*)|*.*||");
    // The missing extension is added, "/data/chosen" becoming "/data/chosen.slcx", in both the
    // edit and the dialog's path.
    EXPECT_EQ(edit->GetValue(), wxString(L"/data/chosen.slcx"));
    EXPECT_EQ(dlg.path, L"/data/chosen.slcx");
    answer.reset();  // cancelled: the path stays
    testsupport::ClickButton(&dlg, kSlcxExportBrowseId);
    EXPECT_EQ(edit->GetValue(), wxString(L"/data/chosen.slcx"));
    dlg.Destroy();
}

}  // namespace
