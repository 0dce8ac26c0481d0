// The real main frame under Xvfb, with recording panes and a recording view
// in place of the ones other parts deliver.
#include "app/MainFrame.h"
#include "app/NoticeLines.h"

#include <BRepPrimAPI_MakeBox.hxx>

#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/infobar.h>
#include <wx/listbox.h>
#include <wx/ribbon/bar.h>
#include <wx/statusbr.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>
#include <wx/weakref.h>

#include "app/ChildFrame.h"
#include "PrivateDisplay.h"
#include "ReadOnlyFolder.h"
#include "app/FileView.h"
#include "app/CommandTable.h"
#include "app/AppStartup.h"
#include "app/OutputWnd.h"
#include "document/LoadProgress.h"
#include "document/OpenRefusal.h"
#include "document/OrvoVuvezaDoc.h"
#include "document/SceneModel.h"
#include "document/ui/CreateShapeDlg.h"
#include "document/ui/LoadProgressDlg.h"
#include "document/ui/PathRemapDlg.h"
#include "log/ResString.h"
#include "platform/FileDialogPlace.h"
#include "platform/Files.h"
#include "platform/Messages.h"
#include "platform/Paths.h"
#include "platform/Profile.h"
#include "platform/Prompt.h"
#include "platform/Text.h"
#include "platform/WinFormat.h"
#include "support/TestSupport.h"
#include "support/wx/GrabScreen.h"
#include "support/wx/WxClick.h"
#include "support/wx/WxTestApp.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

// --- Recording stand-ins ------------------------------------------------------

struct Calls {
    std::vector<std::string> log;
    int rebuilds = 0;  // whole-scene rebuilds of the view
    void Add(const std::string& s) { log.push_back(s); }
    void Clear() { log.clear(); }
};

struct RecPanel : wxPanel {
    explicit RecPanel(wxWindow* parent) : wxPanel(parent, wxID_ANY) {}
};

struct RecEngraving : RecPanel, IEngravingPane {
    RecEngraving(wxWindow* parent, Calls& c) : RecPanel(parent), calls(c) {}
    void ClearSelection() override { calls.Add("clear"); }
    void SetSelectedPart(bool, bool, COrvoVuvezaDoc&, SceneNode& node) override {
        calls.Add("part " + std::to_string(node.id));
    }
    void RefreshRecipeSelection(const std::vector<int32_t>& ids, COrvoVuvezaDoc&) override {
        std::string s = "parts";
        for (int32_t id : ids) s += " " + std::to_string(id);
        calls.Add(s);
    }
    Calls& calls;
};

struct RecProperties : RecPanel, IPropertiesPane {
    RecProperties(wxWindow* parent, Calls& c) : RecPanel(parent), calls(c) {}
    void ShowNode(SceneNode& node, COrvoVuvezaDoc&) override {
        calls.Add("show " + std::to_string(node.id));
    }
    void ClearProperties() override { calls.Add("props clear"); }
    Calls& calls;
};

// The view: knows the view commands of the table and records them.
struct RecView : IDocView {
    RecView(wxWindow* parent, Calls& c) : calls(c) { panel = new wxPanel(parent, wxID_ANY); }
    wxWindow* Window() override { return panel; }
    bool OnUpdateCommand(uint32_t id, plat::CommandState& state) override {
        if (!IsViewCommand(id)) return false;
        if (id == cmd::Run) state.label = L"Run (resume)";
        return true;
    }
    bool OnCommand(uint32_t id) override {
        if (!IsViewCommand(id)) return false;
        calls.Add("view " + std::to_string(id));
        return true;
    }
    void UpdateSelectionHighlight() override { calls.Add("highlight"); }
    void OnUpdate() override { ++calls.rebuilds; }
    static bool IsViewCommand(uint32_t id) {
        for (const RibbonElement& e : RibbonTable())
            if (e.id == id && e.home == CommandHome::View) return true;
        return false;
    }
    wxPanel* panel;
    Calls& calls;
};

// --- Fixture ------------------------------------------------------------------

class FrameTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (privateDisplay_ && !apptest::UsePrivateDisplay())
            GTEST_SKIP() << "no display of its own";
        if (!testsupport::StartWx()) ORVO_SKIP_UNLESS_REQUIRED("no display");
        plat::Profile::Instance().SetPath(plat::Profile::DefaultPath());
        frame = MakeFrame();
        frame->Show();
        doc = frame->Docs().NewDocument();
        ASSERT_NE(doc, nullptr);
        Pump();
    }
    void TearDown() override {
        plat::SetPromptAnswerer(nullptr);
        plat::SetFileDialogAnswerer(nullptr);
        if (frame) {
            frame->Destroy();
            Pump();
        }
    }

    // Ends the frame and leaves the autosave files as a kill would: a clean
    // close removes the copy and its record, so both are put back as they
    // were. Whether the clean close had left the copy.
    bool CloseLeavingAutosave(const fs::path& copy) {
        const fs::path index = plat::LocalDataDir() / "OrvoVuveza" / "autosave.ini";
        const std::string copyBytes = testsupport::ReadBytes(copy);
        const std::string indexBytes = testsupport::ReadBytes(index);
        frame->Destroy();
        Pump();
        const bool left = fs::exists(copy);
        testsupport::WriteBytes(copy, copyBytes);
        testsupport::WriteBytes(index, indexBytes);
        return left;
    }

    FrameOptions Options() {
        FrameOptions o;
        o.panes.engraving = [this](wxWindow* parent, IViewFrame&) {
            auto* p = new RecEngraving(parent, calls);
            return FramePaneParts<IEngravingPane>{p, p, nullptr};
        };
        o.panes.properties = [this](wxWindow* parent, IViewFrame&) {
            auto* p = new RecProperties(parent, calls);
            return FramePaneParts<IPropertiesPane>{p, p, nullptr};
        };
        o.view = [this](wxWindow* parent, COrvoVuvezaDoc&, IViewFrame&) {
            return std::make_unique<RecView>(parent, calls);
        };
        o.seams = DefaultAppSeams();
        o.seams.replayDialog = [this](CMainFrame&) { calls.Add("replay dialog"); };
        o.seams.cleanTemp = [this](CMainFrame&) { calls.Add("clean temp"); };
        o.seams.about = [this](CMainFrame&) { calls.Add("about"); };
        o.seams.openPackageCommand = [this](CMainFrame&) { calls.Add("open package"); };
        o.seams.buildDebugPackage = [this](COrvoVuvezaDoc*, LoadProgress&) {
            calls.Add("debug package");
            return std::wstring(L"/tmp/x.zip");
        };
        o.autosaveIntervalMs = 0;
        o.autosaveFolder = home.root() / "autosave";
        o.restartProgram = [this] {
            ++restarts;
            return true;
        };
        return o;
    }
    CMainFrame* MakeFrame() { return new CMainFrame(Options()); }

    static void Pump(int ms = 30) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        testsupport::PumpUntil([&] { return std::chrono::steady_clock::now() > end; });
    }
    // Adds a box part, selected, to `d` and returns its id.
    int32_t AddBox(COrvoVuvezaDoc& d) {
        d.PushUndo();
        d.AddShapeNode(BRepPrimAPI_MakeBox(10, 20, 30).Shape(), 0, L"box");
        return d.Scene()->nodes.back().id;
    }
    // The output pane's short list tells of the restore of an autosave copy
    // by `name` (the session start and the open) and never by the copy's
    // own file name.
    void ExpectPaneNamesRestored(const std::wstring& name, const fs::path& copy) {
        const LineStore& lines = frame->OutputPane()->ShortList()->Store();
        const std::wstring opened = plat::FormatWin(LoadResString(41005), name.c_str());
        const std::wstring session = plat::FormatWin(LoadResString(45219), name.c_str());
        const auto has = [&](const std::wstring& text) {
            for (size_t i = 0; i < lines.Size(); ++i)
                if (lines.LineAt(i).ends_with(text)) return true;
            return false;
        };
        EXPECT_TRUE(testsupport::PumpUntil([&] { return has(opened); }))
            << plat::WideToUtf8(opened);
        EXPECT_TRUE(has(session)) << plat::WideToUtf8(session);
        const std::wstring copyName = plat::FromPath(copy.filename());
        const std::wstring copyStem = plat::FromPath(copy.stem());
        for (size_t i = 0; i < lines.Size(); ++i)
            EXPECT_EQ(lines.LineAt(i).find(copyStem), std::wstring::npos)
                << plat::WideToUtf8(lines.LineAt(i)) << " names " << plat::WideToUtf8(copyName);
    }
    std::wstring Status(int field) const {
        return frame->GetStatusBar()->GetStatusText(field).ToStdWstring();
    }
    void AnswerAll(int button) {
        plat::SetPromptAnswerer([this, button](const plat::PromptRequest& r) {
            prompts.push_back(r.text);
            return button;
        });
    }
    void AnswerFile(const fs::path& path) {
        plat::SetFileDialogAnswerer(
            [path](const plat::FileDialogRequest&) { return plat::FromPath(path); });
    }
    // Runs `act` on the next modal dialog of type D that comes up.
    template <typename D>
    void OnNextModal(std::function<void(D&)> act) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        auto step = std::make_shared<std::function<void()>>();
        *step = [act, until, step] {
            for (wxWindow* w : wxTopLevelWindows)
                if (auto* d = dynamic_cast<D*>(w); d && d->IsModal()) {
                    act(*d);
                    return;
                }
            if (std::chrono::steady_clock::now() < until)
                wxTheApp->CallAfter([step] { (*step)(); });
        };
        wxTheApp->CallAfter([step] { (*step)(); });
    }

    bool privateDisplay_ = false;  // set by tests that type keys
    testsupport::IsolatedHome home;
    Calls calls;
    int restarts = 0;
    std::vector<std::wstring> prompts;
    CMainFrame* frame = nullptr;
    COrvoVuvezaDoc* doc = nullptr;
};

// The tests that type real keys, each on a display of its own.
class KeyboardFrameTest : public FrameTest {
protected:
    void SetUp() override {
        privateDisplay_ = true;
        FrameTest::SetUp();
    }
};

// --- Commands -------------------------------------------------------------------

TEST_F(FrameTest, EveryTableCommandReachesItsHome) {
    for (const RibbonElement& e : RibbonTable()) {
        if (e.id == 0 || e.kind == RibbonKind::RecentList) continue;
        if (IsAlwaysEnabled(e.id)) {
            EXPECT_TRUE(frame->Query(e.id).enabled) << e.id;
            continue;
        }
        const std::optional<plat::RouteStage> stage = frame->Router().TargetOf(e.id);
        ASSERT_TRUE(stage.has_value()) << "no target for " << e.id;
        plat::RouteStage want = plat::RouteStage::Frame;
        switch (e.home) {
            case CommandHome::Application:
                want = plat::RouteStage::Application;
                break;
            case CommandHome::Document:
            case CommandHome::PaneOrDocument:  // no pane has the focus
                want = plat::RouteStage::Document;
                break;
            case CommandHome::View:
                want = plat::RouteStage::View;
                break;
            case CommandHome::Frame:
                break;
        }
        EXPECT_EQ(*stage, want) << e.id;
    }
    // Ctrl+P goes to the view, which has no print handler yet.
    EXPECT_FALSE(frame->Query(cmd::FilePrint).enabled);
}

TEST_F(FrameTest, RunAndItsSubItemsReachTheirViewHandlers) {
    calls.Clear();
    for (uint32_t id : {cmd::Run, cmd::RunReanalyse, cmd::RunFromStart, cmd::AnalysisDialog})
        EXPECT_TRUE(frame->Execute(id));
    EXPECT_EQ(calls.log,
              (std::vector<std::string>{"view 32865", "view 32868", "view 32869", "view 32853"}));
    EXPECT_EQ(frame->Query(cmd::Run).label, L"Run (resume)") << "the view relabels Run";
    frame->UpdateRibbonState();
}

TEST_F(FrameTest, SeamCommandsAreDisabledUntilFilled) {
    frame->Destroy();
    FrameOptions bare = Options();
    bare.seams = DefaultAppSeams();
    frame = new CMainFrame(std::move(bare));
    for (uint32_t id : {cmd::ReplayLog}) EXPECT_FALSE(frame->Query(id).enabled) << id;
    // Delivered with the frame's panes.
    for (uint32_t id :
         {cmd::Import, cmd::CleanTemp, cmd::OpenPackage, cmd::AppAbout, cmd::ExportDebugPackage})
        EXPECT_TRUE(frame->Query(id).enabled) << id;
}

TEST_F(FrameTest, DebugPackageCommandWritesThePackageOnTheDesktop) {
    frame->Destroy();
    FrameOptions bare = Options();
    bare.seams.buildDebugPackage = DefaultAppSeams().buildDebugPackage;
    frame = new CMainFrame(std::move(bare));
    testsupport::ScopedEnv homeEnv("HOME", home.root().string());
    const fs::path desktop = home.root() / "Desktop";
    fs::create_directories(desktop);
    AnswerAll(plat::IDOK);
    ASSERT_TRUE(frame->Execute(cmd::ExportDebugPackage));
    std::vector<fs::path> packages;
    for (const auto& e : fs::directory_iterator(desktop)) packages.push_back(e.path());
    ASSERT_EQ(packages.size(), 1u);
    EXPECT_EQ(packages[0].filename().string().rfind("Orvo_DebugPkg_", 0), 0u);
    EXPECT_EQ(packages[0].extension(), ".zip");
    std::string out;
    EXPECT_EQ(testsupport::RunCommand("unzip -t '" + packages[0].string() + "'", &out), 0) << out;
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0],
              plat::FormatWin(LoadResString(45240), plat::FromPath(packages[0]).c_str()));
}

// The load dialog in front of a debug-package build, as the frame shows it:
// what it said at each pump, a screenshot while it writes, and a press of
// its own Cancel at a chosen pump.
class PackageProgressRecorder : public ILoadProgressView {
public:
    struct Seen {
        std::wstring title;
        std::vector<std::wstring> statuses;
        int cancelAtPump = 0;  // 0: never
        bool cancelShown = false;
        bool busy = false;  // the busy cursor was on while it worked
    };
    PackageProgressRecorder(wxWindow* parent, LoadProgress& p, Seen& seen)
        : real_(CreateLoadProgressView(parent, p)), p_(p), seen_(seen) {}
    void Refresh() override {
        if (real_) real_->Refresh();
        seen_.title = p_.Title();
        if (seen_.statuses.empty() || seen_.statuses.back() != p_.Status())
            seen_.statuses.push_back(p_.Status());
    }
    void Pump() override {
        if (real_) real_->Pump();
        seen_.busy = seen_.busy || wxIsBusy();
        if (!shot_ && p_.Status() == L"正在寫入偵錯包...") {
            shot_ = true;
            fs::create_directories("screenshots");
            testsupport::SaveScreenPng("screenshots/debug_package_progress.png");
        }
        if (++pumps_ == seen_.cancelAtPump && real_ && real_->Dialog()->cancelButton) {
            seen_.cancelShown = real_->Dialog()->cancelButton->IsShownOnScreen();
            testsupport::ClickButton(real_->Dialog()->cancelButton);
        }
    }

private:
    std::unique_ptr<CLoadProgressDlgView> real_;
    LoadProgress& p_;
    Seen& seen_;
    int pumps_ = 0;
    bool shot_ = false;
};

TEST_F(FrameTest, DebugPackageShowsEachStepAndCancelsBeforeWriting) {
    frame->Destroy();
    FrameOptions bare = Options();
    bare.seams.buildDebugPackage = DefaultAppSeams().buildDebugPackage;
    frame = new CMainFrame(std::move(bare));
    frame->Show();
    testsupport::ScopedEnv homeEnv("HOME", home.root().string());
    const fs::path desktop = home.root() / "Desktop";
    fs::create_directories(desktop);
    plat::SetPromptAnswerer([this](const plat::PromptRequest& r) {
        prompts.push_back(r.text);
        return (r.flags & plat::MB_TYPEMASK) == plat::MB_YESNO ? plat::IDYES : plat::IDOK;
    });
    PackageProgressRecorder::Seen seen;
    SetLoadProgressViewFactory([&](LoadProgress& p) -> std::unique_ptr<ILoadProgressView> {
        return std::make_unique<PackageProgressRecorder>(frame, p, seen);
    });
    struct Restore {
        ~Restore() { SetLoadProgressViewFactory({}); }
    } restore;

    ASSERT_TRUE(frame->Execute(cmd::ExportDebugPackage));
    EXPECT_EQ(seen.title, LoadResString(42112));
    EXPECT_EQ(seen.statuses,
              (std::vector<std::wstring>{L"準備中...", L"正在儲存場景...", L"正在收集日誌...",
                                         L"正在收集分析結果...", L"正在收集輸入檔...",
                                         L"正在寫入偵錯包..."}));
    EXPECT_TRUE(seen.busy);
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0].rfind(std::wstring(LoadResString(45240)).substr(0, 6), 0), 0u)
        << plat::WideToUtf8(prompts[0]);
    EXPECT_TRUE(frame->IsEnabled());

    // Cancel while the logs are collected: the confirmation only, no
    // package and no failure box.
    for (const auto& e : fs::directory_iterator(desktop)) fs::remove(e.path());
    prompts.clear();
    seen = {};
    seen.cancelAtPump = 2;
    ASSERT_TRUE(frame->Execute(cmd::ExportDebugPackage));
    EXPECT_TRUE(seen.cancelShown);
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0], L"要取消匯出偵錯包嗎？\n不會產生任何檔案。");
    EXPECT_TRUE(fs::is_empty(desktop));
    EXPECT_TRUE(frame->IsEnabled());
}

TEST_F(FrameTest, ImportThroughTheRouteAddsTheModel) {
    AnswerAll(plat::IDYES);
    AnswerFile(testsupport::OcctDataPath("step/screw.step"));
    ASSERT_TRUE(frame->Execute(cmd::Import));
    ASSERT_NE(doc->Scene(), nullptr);
    ASSERT_FALSE(doc->Scene()->nodes.empty());
    EXPECT_TRUE(doc->IsModified());
    int selected = 0;
    for (const SceneNode& n : doc->Scene()->nodes) selected += n.selected;
    EXPECT_EQ(Status(1), selected ? plat::FormatWin(LoadResString(45474), selected) : L"");
    // The import's record reaches the output pane.
    const LineStore& lines = frame->OutputPane()->ShortList()->Store();
    const std::wstring done = plat::FormatWin(LoadResString(41004), L"screw.step");
    EXPECT_TRUE(testsupport::PumpUntil([&] {
        for (size_t i = 0; i < lines.Size(); ++i)
            if (lines.LineAt(i).find(L"screw") != std::wstring::npos) return true;
        return false;
    })) << plat::WideToUtf8(done);
}

// The open, import and package dialogs start beside the saved document at
// hand (the dialog itself falls back on the last folder or home), never in
// the working directory.
TEST_F(FrameTest, FileDialogsStartInTheDocumentsFolder) {
    const fs::path folder = home.root() / "projects with space";
    fs::create_directories(folder);
    doc->SetPathName(plat::FromPath(folder / "part.slc"), false);
    frame->Seams().openPackageCommand = DefaultAppSeams().openPackageCommand;
    std::vector<std::wstring> startedIn;
    plat::SetFileDialogAnswerer(
        [&](const plat::FileDialogRequest& r) -> std::optional<std::wstring> {
            startedIn.push_back(plat::ChooseFileDialogStart(r, L"", L"/home-folder").folder);
            return std::nullopt;
        });
    for (const uint32_t id : {cmd::FileOpen, cmd::Import, cmd::OpenPackage}) frame->Execute(id);
    ASSERT_EQ(startedIn.size(), 3u);
    for (const std::wstring& f : startedIn) EXPECT_EQ(f, plat::FromPath(folder));
}

// Every file dialog of the frame says what it is for (the window manager
// shows and lists it by its title).
TEST_F(FrameTest, FileDialogsSayWhatTheyAreFor) {
    frame->Seams().openPackageCommand = DefaultAppSeams().openPackageCommand;
    std::vector<std::wstring> titles;
    plat::SetFileDialogAnswerer(
        [&](const plat::FileDialogRequest& r) -> std::optional<std::wstring> {
            titles.push_back(r.title);
            return std::nullopt;
        });
    const struct {
        uint32_t command;
        uint32_t title;
    } cases[] = {
        {cmd::FileOpen, 45820},
        {cmd::FileSaveAs, 45821},
        {cmd::Import, 45822},
        {cmd::OpenPackage, 45823},
    };
    for (const auto& c : cases) {
        titles.clear();
        frame->Execute(c.command);
        ASSERT_EQ(titles.size(), 1u) << c.command;
        EXPECT_EQ(titles[0], LoadResString(c.title)) << c.command;
    }
}

// A project or package path that is not there, is a folder or a pipe, or is
// longer than the system takes, says so and names the path; it is never
// called damaged, and no internal status name reaches the operator.
TEST_F(FrameTest, OpeningWhatIsNoFileSaysWhy) {
    const fs::path folder = home.root() / "x.slc";
    fs::create_directories(folder);
    const fs::path fifo = home.root() / "x.slcx";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path longMissing =
        home.root() / (std::string(300, 'd') + "/" + std::string(300, 'e') + ".slc");
    const fs::path missingPackage = home.root() / "gone.slcx";
    AnswerAll(plat::IDOK);
    const struct {
        fs::path path;
        uint32_t message;  // naming the path
    } cases[] = {
        {folder, 45831},
        {longMissing, 45830},
        {fifo, 45831},
        {missingPackage, 45830},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string().substr(0, 120));
        prompts.clear();
        EXPECT_EQ(frame->App().OpenDocumentFile(plat::FromPath(c.path)), nullptr);
        ASSERT_EQ(prompts.size(), 1u);
        EXPECT_EQ(prompts[0],
                  FileProblemText(plat::ReadableFileProblem(c.path), plat::FromPath(c.path)));
        const std::wstring head = LoadResString(c.message);
        EXPECT_EQ(prompts[0].rfind(head.substr(0, head.find(L'%')), 0), 0u)
            << plat::WideToUtf8(prompts[0]);
        const std::wstring path = plat::FromPath(c.path);  // its end at least, the name's
        EXPECT_NE(prompts[0].find(path.substr(path.size() - std::min<size_t>(path.size(), 60))),
                  std::wstring::npos);
        EXPECT_EQ(prompts[0].find(L"OpenFail"), std::wstring::npos);
        EXPECT_EQ(prompts[0].find(LoadResString(45275)), std::wstring::npos);
    }
    EXPECT_EQ(frame->Docs().Documents().size(), 1u);
}

// The start-up's questions come one after another, never two boxes at once:
// a box runs the event loop, in which a queued question would come up too.
// The about box and a package named on the command line wait for the
// questions, whichever was posted first.
TEST_F(FrameTest, StartQuestionsComeOneAtATime) {
    std::vector<std::wstring> asked;
    int up = 0, mostUp = 0;
    plat::SetPromptAnswerer([&](const plat::PromptRequest& r) {
        asked.push_back(r.text);
        mostUp = std::max(mostUp, ++up);
        Pump(100);  // as the box's own loop would
        --up;
        return plat::IDNO;
    });
    // What the start-up asks: a dropped argument, the crash record (its
    // posted message), the autosave offer with a copy waiting, the about box
    // and the package of the command line.
    AddBox(*doc);
    ASSERT_EQ(frame->AutosaveNow(), 1);
    const fs::path copy = plat::ToPath(frame->Autosave().CopyPathOf(*doc));
    doc->SetModifiedFlag(false);
    CloseLeavingAutosave(copy);
    FrameOptions options = Options();
    options.commandLine.pendingPackagePath = L"/data/run.slcx";
    frame = new CMainFrame(std::move(options));
    frame->Show();
    frame->Seams().crashRecovery = [](CMainFrame&) {
        plat::MessageBox(L"crash record", plat::MB_YESNO);
    };
    frame->Seams().about = [](CMainFrame&) { plat::MessageBox(L"about", plat::MB_OK); };
    frame->Seams().openPackage = [](CMainFrame&, const std::wstring& path) {
        plat::MessageBox(L"package " + path, plat::MB_OK);
    };
    // Queued in another order than they are asked in, the package first as
    // the start-up posts it.
    plat::PostMessageTo(frame->MessageHandle(), WM_OPEN_PACKAGE, 0);
    frame->AskAtStart(CMainFrame::StartQuestion::About, [f = frame] { f->Execute(kAboutCommand); });
    frame->AskAtStart(CMainFrame::StartQuestion::AutosaveCopies,
                      [f = frame] { f->OfferAutosaveRecovery(); });
    plat::PostMessageTo(frame->MessageHandle(), WM_CRASH_RECOVERY, 0);
    frame->AskAtStart(CMainFrame::StartQuestion::DroppedArgument,
                      [] { plat::MessageBox(L"argument", plat::MB_OK); });
    testsupport::PumpUntil([&] { return asked.size() >= 5; });
    Pump(200);
    ASSERT_EQ(asked.size(), 5u);
    EXPECT_EQ(asked[0], L"argument");
    EXPECT_EQ(asked[1], L"crash record");
    const std::wstring offer = LoadResString(61700);
    EXPECT_EQ(asked[2].rfind(offer.substr(0, offer.find(L'%')), 0), 0u);
    EXPECT_EQ(asked[3], L"about");
    EXPECT_EQ(asked[4], L"package /data/run.slcx");
    EXPECT_EQ(mostUp, 1);
}

TEST_F(FrameTest, ImportWithoutADocumentSaysSo) {
    frame->Docs().CloseAll();
    AnswerAll(plat::IDOK);
    plat::SetFileDialogAnswerer([](const plat::FileDialogRequest&) -> std::optional<std::wstring> {
        ADD_FAILURE() << "no file dialog without a document";
        return std::nullopt;
    });
    frame->Execute(cmd::Import);
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0], LoadResString(44150));
}

TEST_F(FrameTest, BoxCommandShowsTheNumberDialog) {
    OnNextModal<CCreateShapeDlg>([](CCreateShapeDlg& d) { testsupport::ClickButton(&d, wxID_OK); });
    ASSERT_TRUE(frame->Execute(cmd::Create3DBox));
    ASSERT_EQ(doc->Scene()->nodes.size(), 1u);
    EXPECT_EQ(Status(1), plat::FormatWin(LoadResString(45474), 1));
}

TEST_F(FrameTest, AMissingTextureReachesTheRemapDialog) {
    const int32_t id = AddBox(*doc);
    const fs::path picture = home.root() / "pic.png";
    testsupport::WriteBytes(picture, "not really a picture");
    doc->Scene()->FindNode(id)->texture.texturePath = plat::FromPath(picture);
    doc->Scene()->FindNode(id)->texture.enabled = true;
    const fs::path project = home.root() / "p" / "tex.slc";
    fs::create_directories(project.parent_path());
    AnswerAll(plat::IDOK);
    AnswerFile(project);
    ASSERT_TRUE(frame->Docs().SaveAs(*doc));
    frame->Docs().CloseAll();
    fs::remove(picture);
    fs::remove_all(project.parent_path() / "textures");

    std::wstring asked;
    OnNextModal<CPathRemapDlg>([&](CPathRemapDlg& d) {
        asked = d.recordedPath;
        testsupport::ClickButton(&d, wxID_CANCEL);
    });
    COrvoVuvezaDoc* opened = frame->App().OpenDocumentFile(plat::FromPath(project));
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(asked, plat::FromPath(picture));
    EXPECT_EQ(frame->Recent().At(0), plat::FromPath(project));
}

TEST_F(FrameTest, PackagesNeverBecomeDocumentsNorRecentFiles) {
    std::vector<std::wstring> packages;
    frame->Seams().openPackage = [&](CMainFrame&, const std::wstring& p) { packages.push_back(p); };
    EXPECT_EQ(frame->App().OpenDocumentFile(L"/data/run.SLCX"), nullptr);
    EXPECT_EQ(packages, std::vector<std::wstring>{L"/data/run.SLCX"});
    EXPECT_EQ(frame->Docs().Documents().size(), 1u);
    EXPECT_EQ(frame->Recent().Count(), 0u);
}

TEST_F(FrameTest, DroppedFilesOpenOneByOne) {
    std::vector<std::wstring> packages;
    frame->Seams().openPackage = [&](CMainFrame&, const std::wstring& p) { packages.push_back(p); };
    const fs::path project = home.root() / "dropped.slc";
    AddBox(*doc);
    AnswerAll(plat::IDOK);
    AnswerFile(project);
    ASSERT_TRUE(frame->Docs().SaveAs(*doc));
    frame->Docs().CloseAll();

    auto* files = new wxString[2]{wxString(plat::FromPath(project)), wxString("/data/a.slcx")};
    wxDropFilesEvent drop(wxEVT_DROP_FILES, 2, files);  // takes the array
    frame->GetEventHandler()->ProcessEvent(drop);
    EXPECT_EQ(packages, std::vector<std::wstring>{L"/data/a.slcx"});
    ASSERT_EQ(frame->Docs().Documents().size(), 1u);
    EXPECT_EQ(frame->Docs().Documents()[0]->GetPathName(), plat::FromPath(project));
}

// --- Keystrokes -------------------------------------------------------------------

TEST_F(FrameTest, DeleteAndUndoEditTextButDeleteAndUndoNodesElsewhere) {
    AddBox(*doc);
    auto* text = new wxTextCtrl(frame->PaneWindow(cmd::PaneProperties), wxID_ANY, "abc");
    for (int key : {int(WXK_DELETE), int('Z')}) {
        EXPECT_FALSE(frame->FilterKeystroke(key, key == 'Z', false, text)) << key;
        wxKeyEvent hook(wxEVT_CHAR_HOOK);
        hook.m_keyCode = key;
        hook.SetControlDown(key == 'Z');
        text->SetFocus();
        frame->FilterKeystroke(key, key == 'Z', false, text);
    }
    EXPECT_EQ(doc->Scene()->nodes.size(), 1u) << "the text field kept the keys";

    wxWindow* view = frame->ActiveChild()->View()->Window();
    EXPECT_TRUE(frame->FilterKeystroke(WXK_DELETE, false, false, view));
    EXPECT_TRUE(doc->Scene()->nodes.empty()) << "Delete deleted the selected node";
    EXPECT_TRUE(frame->FilterKeystroke('Z', true, false, view));
    EXPECT_EQ(doc->Scene()->nodes.size(), 1u) << "Ctrl+Z undid the delete";
    EXPECT_TRUE(frame->FilterKeystroke('Y', true, false, text)) << "Ctrl+Y always routes";
    EXPECT_TRUE(doc->Scene()->nodes.empty());
}

TEST_F(KeyboardFrameTest, CharHookLeavesTextKeysToTheField) {
    auto* text = new wxTextCtrl(frame->PaneWindow(cmd::PaneProperties), wxID_ANY, "abc");
    text->SetFocus();
    Pump();
    if (wxWindow::FindFocus() != text) GTEST_SKIP() << "no keyboard focus on this display";
    wxKeyEvent hook(wxEVT_CHAR_HOOK);
    hook.m_keyCode = WXK_DELETE;
    hook.SetEventObject(text);
    frame->GetEventHandler()->ProcessEvent(hook);
    EXPECT_TRUE(hook.GetSkipped()) << "passed on to the text field";
}

// Real keystrokes through the display: the text field keeps Delete and
// Ctrl+Z, the document window deletes and undoes.
TEST_F(KeyboardFrameTest, TypedKeysEditTextAndTheScene) {
    AddBox(*doc);
    auto* text = new wxTextCtrl(frame->PaneWindow(cmd::PaneProperties), wxID_ANY, "abc",
                                wxDefaultPosition, wxSize(200, -1));
    frame->Raise();
    text->SetFocus();
    text->SetInsertionPoint(0);
    Pump(200);
    if (wxWindow::FindFocus() != text) GTEST_SKIP() << "no keyboard focus on this display";
    wxUIActionSimulator sim;
    sim.Char(WXK_DELETE);
    EXPECT_TRUE(testsupport::PumpUntil([&] { return text->GetValue() == "bc"; }))
        << text->GetValue();
    // Ctrl+Z belongs to the field too (GTK 3 entries keep no undo history,
    // so the text stays); the scene is not undone.
    sim.Char('z', wxMOD_CONTROL);
    Pump(200);
    EXPECT_EQ(doc->Scene()->nodes.size(), 1u);

    wxWindow* view = frame->ActiveChild()->View()->Window();
    view->SetFocus();
    Pump(200);
    if (wxWindow::FindFocus() != view) GTEST_SKIP() << "no keyboard focus on this display";
    sim.Char(WXK_DELETE);
    EXPECT_TRUE(testsupport::PumpUntil([&] { return doc->Scene()->nodes.empty(); }));
    sim.Char('z', wxMOD_CONTROL);
    EXPECT_TRUE(testsupport::PumpUntil([&] { return doc->Scene()->nodes.size() == 1; }));
}

TEST_F(KeyboardFrameTest, F6CyclesTheDocumentWindowAndTheVisiblePanes) {
    frame->Raise();
    wxWindow* view = frame->ActiveChild()->View()->Window();
    view->SetFocus();
    Pump(100);
    if (wxWindow::FindFocus() != view) GTEST_SKIP() << "no keyboard focus on this display";
    frame->Execute(cmd::PaneOutput);  // hidden panes are skipped
    std::vector<wxWindow*> seen;
    for (int i = 0; i < 5; ++i) {
        frame->Execute(cmd::NextPane);
        Pump(50);
        seen.push_back(wxWindow::FindFocus());
    }
    auto inside = [](wxWindow* w, wxWindow* pane) {
        for (; w; w = w->GetParent())
            if (w == pane) return true;
        return false;
    };
    EXPECT_TRUE(inside(seen[0], frame->PaneWindow(cmd::PaneFileView)));
    EXPECT_TRUE(inside(seen[1], frame->PaneWindow(cmd::PaneEngraving)));
    EXPECT_TRUE(inside(seen[2], frame->PaneWindow(cmd::PaneSystem)));
    EXPECT_TRUE(inside(seen[3], frame->PaneWindow(cmd::PaneProperties)));
    EXPECT_TRUE(inside(seen[4], view)) << "round to the document window";
    frame->Execute(cmd::PrevPane);
    Pump(50);
    EXPECT_TRUE(inside(wxWindow::FindFocus(), frame->PaneWindow(cmd::PaneProperties)));
}

// --- Selection routing -------------------------------------------------------------

TEST_F(FrameTest, SelectionReachesTheEngravingPane) {
    SceneModel& scene = *doc->Scene();
    calls.Clear();
    frame->OnSelectionChanged();  // nothing selected
    const int32_t a = AddBox(*doc);
    const int32_t b = AddBox(*doc);
    const int32_t c = AddBox(*doc);
    calls.Clear();
    frame->OnSelectionChanged();  // AddShapeNode selected only c
    for (SceneNode& n : scene.nodes) n.selected = n.id != c;
    frame->OnSelectionChanged();  // two
    for (SceneNode& n : scene.nodes) n.selected = true;
    scene.GroupSelected();
    for (SceneNode& n : scene.nodes) n.selected = n.IsGroup();
    frame->OnSelectionChanged();  // a group of three
    const std::string three =
        "parts " + std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(c);
    EXPECT_EQ(calls.log, (std::vector<std::string>{
                             "part " + std::to_string(c),
                             "parts " + std::to_string(a) + " " + std::to_string(b), three}));
    calls.Clear();
    frame->RefreshPropertiesPane(doc);
    ASSERT_FALSE(calls.log.empty());
    EXPECT_EQ(calls.log[0].rfind("show ", 0), 0u) << "the group is shown";

    frame->Docs().CloseAll();
    calls.Clear();
    frame->OnSelectionChanged();
    EXPECT_EQ(calls.log, std::vector<std::string>{"clear"}) << "no document";
}

TEST_F(FrameTest, SelectNodeTogglesAndCounts) {
    const int32_t a = AddBox(*doc);
    const int32_t b = AddBox(*doc);
    frame->SelectNode(*doc, a, true);  // b selected by AddShapeNode, a toggled on
    EXPECT_EQ(Status(1), plat::FormatWin(LoadResString(45474), 2));
    frame->SelectNode(*doc, a, true);  // toggled off again
    EXPECT_EQ(Status(1), plat::FormatWin(LoadResString(45474), 1));
    EXPECT_FALSE(doc->Scene()->FindNode(a)->selected);

    calls.Clear();
    frame->SelectNode(*doc, b, false);  // already the only selected one
    EXPECT_EQ(calls.log, std::vector<std::string>{"part " + std::to_string(b)})
        << "no highlight, but status and engraving pane";
    frame->SelectNode(*doc, a, false);
    EXPECT_EQ(calls.log.back(), "part " + std::to_string(a));
    EXPECT_NE(std::find(calls.log.begin(), calls.log.end(), "highlight"), calls.log.end());
    frame->SelectNode(*doc, 999, false);  // an unknown id changes nothing
    EXPECT_TRUE(doc->Scene()->FindNode(a)->selected);
}

// --- Document windows -----------------------------------------------------------------

TEST_F(FrameTest, TabCarriesOneMarkWhileTheDocumentIsModified) {
    wxAuiNotebook* tabs = frame->DocumentTabs();
    auto tab = [&] { return tabs->GetPageText(tabs->GetPageIndex(frame->ChildOf(*doc))); };
    calls.rebuilds = 0;
    doc->SetTitle(L"part");
    doc->SetModifiedFlag(true);
    EXPECT_EQ(tab(), "part *");
    doc->SetModifiedFlag(false);
    EXPECT_EQ(tab(), "part");
    doc->SetTitle(L"part * *");  // a title that carries marks of its own
    doc->SetModifiedFlag(true);
    EXPECT_EQ(tab(), "part *");
    EXPECT_EQ(frame->ChildOf(*doc)->Title(), L"part *");
    // A mark in the tab is not a change of the scene: a large import would
    // otherwise be displayed a second time when it makes the document
    // modified.
    EXPECT_EQ(calls.rebuilds, 0);
}

// The file view and the properties pane follow the window that becomes
// active; the one left behind asks for nothing.
TEST_F(FrameTest, ActivationRefreshesThePanesForTheNewWindowOnly) {
    doc->SetTitle(L"first");
    const int32_t a = AddBox(*doc);
    AddBox(*doc);
    for (SceneNode& n : doc->Scene()->nodes) n.selected = true;  // two, a shown
    COrvoVuvezaDoc* second = frame->Docs().NewDocument();
    ASSERT_NE(second, nullptr);
    second->SetTitle(L"second");
    AddBox(*second);
    AddBox(*second);
    const int32_t b = AddBox(*second);  // the only one selected
    ASSERT_NE(a, b);
    ASSERT_EQ(frame->ActiveDocument(), second);
    wxAuiNotebook* tabs = frame->DocumentTabs();
    auto* tree = dynamic_cast<CFileView*>(frame->FileViewPane())->Tree();
    const std::string showA = "show " + std::to_string(a);
    const std::string showB = "show " + std::to_string(b);
    auto logged = [&](const std::string& s) {
        return std::find(calls.log.begin(), calls.log.end(), s) != calls.log.end();
    };

    calls.Clear();
    tabs->SetSelection(tabs->GetPageIndex(frame->ChildOf(*doc)));
    Pump();
    EXPECT_EQ(tree->GetItemText(tree->GetRootItem()), "first");
    EXPECT_EQ(Status(1), plat::FormatWin(LoadResString(45474), 2));
    EXPECT_TRUE(logged(showA));
    EXPECT_FALSE(logged(showB));

    calls.Clear();
    tabs->SetSelection(tabs->GetPageIndex(frame->ChildOf(*second)));
    Pump();
    EXPECT_EQ(tree->GetItemText(tree->GetRootItem()), "second");
    EXPECT_EQ(Status(1), plat::FormatWin(LoadResString(45474), 1));
    EXPECT_TRUE(logged(showB));
    EXPECT_FALSE(logged(showA));
}

// A scene nested as deep as a scene may be shows in the file view, every
// level expanded down to the part at the bottom.
TEST_F(FrameTest, TheFileViewShowsASceneNestedToTheLimit) {
    SceneModel& scene = *doc->Scene();
    int32_t at = scene.AddGroupNode(L"G");
    for (int32_t level = 2; level < kMaxSceneDepth; ++level) at = scene.AddGroupNode(L"G", at);
    const int32_t part = scene.AddPartNode(BRepPrimAPI_MakeBox(1, 1, 1).Shape(), L"P", {}, at);
    scene.FindNode(part)->selected = true;
    frame->RefreshFileView(doc);
    Pump();
    auto* view = dynamic_cast<CFileView*>(frame->FileViewPane());
    wxTreeCtrl* tree = view->Tree();
    // The document row, the recipe folder with its one recipe, the level
    // groups, the part, its recipe line and the line's two rows.
    EXPECT_EQ(tree->GetCount(), static_cast<unsigned>(kMaxSceneDepth) + 6u);
    const wxTreeItemId selected = tree->GetSelection();
    ASSERT_TRUE(selected.IsOk());
    EXPECT_EQ(tree->GetItemText(selected), wxString(L"P") + LoadResString(44100) + L"default");
    int32_t depth = 0;
    for (wxTreeItemId up = selected; up.IsOk() && up != tree->GetRootItem();
         up = tree->GetItemParent(up)) {
        EXPECT_TRUE(tree->IsExpanded(tree->GetItemParent(up)));
        ++depth;
    }
    EXPECT_EQ(depth, kMaxSceneDepth);
    ASSERT_NE(view->SelectedRow(), nullptr);
    EXPECT_EQ(view->SelectedRow()->nodeId, part);
    fs::create_directories("screenshots");
    testsupport::SaveScreenPng("screenshots/file_view_deep_scene.png");
}

TEST_F(FrameTest, ClosingTheLastWindowEmptiesThePanes) {
    COrvoVuvezaDoc* second = frame->Docs().NewDocument();
    AddBox(*second);
    AddBox(*doc);
    auto* tree = dynamic_cast<CFileView*>(frame->FileViewPane())->Tree();

    frame->Docs().CloseDocument(*second, false);  // another window takes over
    Pump();
    EXPECT_EQ(tree->GetItemText(tree->GetRootItem()), wxString(doc->GetTitle()));
    EXPECT_EQ(Status(1), plat::FormatWin(LoadResString(45474), 1));

    calls.Clear();
    frame->Docs().CloseDocument(*doc, false);
    Pump();
    EXPECT_EQ(frame->DocumentTabs()->GetPageCount(), 0u);
    EXPECT_EQ(tree->GetCount(), 1u);
    EXPECT_EQ(tree->GetItemText(tree->GetRootItem()), wxString(LoadResString(44107)));
    EXPECT_NE(std::find(calls.log.begin(), calls.log.end(), "props clear"), calls.log.end());
    EXPECT_NE(std::find(calls.log.begin(), calls.log.end(), "clear"), calls.log.end());
    EXPECT_EQ(Status(1), L"");
}

// --- Layout and language --------------------------------------------------------------

TEST_F(FrameTest, ResetLayoutBringsAllFivePanesBack) {
    const uint32_t panes[] = {cmd::PaneFileView, cmd::PaneOutput, cmd::PaneProperties,
                              cmd::PaneEngraving, cmd::PaneSystem};
    for (uint32_t id : panes) EXPECT_TRUE(frame->IsPaneVisible(id)) << id;
    frame->Execute(cmd::PaneOutput);
    frame->Execute(cmd::PaneEngraving);
    frame->Execute(cmd::PaneFileView);
    frame->Aui().GetPane("properties").Float();
    frame->Aui().Update();
    EXPECT_FALSE(frame->IsPaneVisible(cmd::PaneOutput));
    EXPECT_FALSE(frame->IsPaneVisible(cmd::PaneFileView));
    EXPECT_EQ(frame->Query(cmd::PaneOutput).checked, false);

    ASSERT_TRUE(frame->Execute(cmd::ResetLayout));
    for (uint32_t id : panes) EXPECT_TRUE(frame->IsPaneVisible(id)) << id;
    EXPECT_TRUE(frame->Aui().GetPane("properties").IsDocked());
    EXPECT_EQ(frame->Query(cmd::PaneOutput).checked, true);
    // The file view is in front of its group.
    wxWindow* front = frame->PaneWindow(cmd::PaneFileView)->GetParent();
    auto* book = dynamic_cast<wxAuiNotebook*>(front);
    ASSERT_NE(book, nullptr);
    EXPECT_EQ(book->GetPage(book->GetSelection()), frame->PaneWindow(cmd::PaneFileView));
}

TEST_F(FrameTest, LayoutIsKeptInTheProfile) {
    frame->Execute(cmd::PaneOutput);
    frame->SaveLayout();
    EXPECT_FALSE(plat::Profile::Instance().GetString(L"Workspace", L"Perspective").empty());
    frame->Destroy();
    frame = MakeFrame();
    EXPECT_FALSE(frame->IsPaneVisible(cmd::PaneOutput));
    EXPECT_TRUE(frame->IsPaneVisible(cmd::PaneProperties));
    // Captions come from the string table, not from the saved layout.
    EXPECT_EQ(frame->Aui().GetPane("output").caption.ToStdWstring(), LoadResString(157));
}

TEST_F(FrameTest, LanguageSwitchCancelKeepsTheProgram) {
    plat::Profile::Instance().WriteString(L"Settings", L"Language", L"CHT");
    AddBox(*doc);
    AnswerAll(plat::IDCANCEL);
    EXPECT_FALSE(frame->SwitchLanguage(L"ENU"));
    EXPECT_EQ(prompts.size(), 1u);
    EXPECT_EQ(restarts, 0);
    EXPECT_TRUE(doc->IsModified());
    EXPECT_EQ(plat::Profile::Instance().GetString(L"Settings", L"Language"), L"CHT");
    EXPECT_EQ(frame->Query(cmd::LangCHT).checked, true);

    // No: the changes are dropped and the program restarts in English.
    AnswerAll(plat::IDNO);
    wxWeakRef<wxFrame> alive(frame);
    EXPECT_TRUE(frame->SwitchLanguage(L"ENU"));
    EXPECT_EQ(restarts, 1);
    EXPECT_EQ(plat::Profile::Instance().GetString(L"Settings", L"Language"), L"ENU");
    EXPECT_TRUE(testsupport::PumpUntil([&] { return !alive; })) << "this instance closes";
    frame = nullptr;
}

TEST_F(FrameTest, ExitAsksForModifiedDocumentsAndCancelKeepsTheProgram) {
    AddBox(*doc);
    AnswerAll(plat::IDCANCEL);
    wxWeakRef<wxFrame> alive(frame);
    frame->Execute(cmd::AppExit);
    Pump(100);
    ASSERT_TRUE(alive);
    EXPECT_EQ(prompts.size(), 1u);
    EXPECT_EQ(frame->Docs().Documents().size(), 1u);

    AnswerAll(plat::IDNO);
    frame->Execute(cmd::AppExit);
    EXPECT_TRUE(testsupport::PumpUntil([&] { return !alive; }));
    frame = nullptr;
    EXPECT_FALSE(plat::Profile::Instance().GetString(L"Workspace", L"Perspective").empty())
        << "the layout is kept";
}

TEST_F(FrameTest, VisualStyleIsARadioChoiceKeptInTheProfile) {
    EXPECT_EQ(frame->Query(215).checked, true);
    ASSERT_TRUE(frame->Execute(218));
    EXPECT_EQ(frame->Query(218).checked, true);
    EXPECT_EQ(frame->Query(215).checked, false);
    EXPECT_EQ(plat::Profile::Instance().GetInt(L"Workspace", L"ApplicationLook"), 218);
    EXPECT_FALSE(frame->Query(204).enabled);
}

// --- Autosave ----------------------------------------------------------------------

TEST_F(FrameTest, AutosaveCopyKeepsTheDocumentModifiedAndSaveRemovesIt) {
    frame->Destroy();
    FrameOptions o = Options();
    o.autosaveIntervalMs = 50;  // the timer, shortened
    frame = new CMainFrame(std::move(o));
    doc = frame->Docs().NewDocument();
    const int32_t id = AddBox(*doc);
    const fs::path picture = home.root() / "pic.png";
    testsupport::WriteBytes(picture, "picture");
    doc->Scene()->FindNode(id)->texture.texturePath = plat::FromPath(picture);

    ASSERT_TRUE(
        testsupport::PumpUntil([&] { return !frame->Autosave().CopyPathOf(*doc).empty(); }));
    const fs::path copy = plat::ToPath(frame->Autosave().CopyPathOf(*doc));
    ASSERT_TRUE(testsupport::PumpUntil([&] { return fs::exists(copy); }));
    EXPECT_TRUE(IsTempSceneCopyName(copy.filename().string()));
    EXPECT_FALSE(fs::exists(copy.parent_path() / "textures")) << "no texture copies";
    EXPECT_TRUE(doc->IsModified());
    EXPECT_TRUE(doc->GetPathName().empty()) << "the document keeps its own (no) path";
    EXPECT_EQ(frame->Recent().Count(), 0u);

    AnswerAll(plat::IDOK);
    AnswerFile(home.root() / "saved.slc");
    ASSERT_TRUE(frame->Execute(cmd::FileSave));
    EXPECT_FALSE(fs::exists(copy)) << "a save removes the copy";
    EXPECT_FALSE(doc->IsModified());
}

TEST_F(FrameTest, ACopyLeftByAKillIsOfferedAndRestored) {
    const fs::path project = home.root() / "work.slc";
    AnswerAll(plat::IDOK);
    AnswerFile(project);
    ASSERT_TRUE(frame->Docs().SaveAs(*doc));
    AddBox(*doc);
    AddBox(*doc);
    ASSERT_EQ(frame->AutosaveNow(), 1);
    const fs::path copy = plat::ToPath(frame->Autosave().CopyPathOf(*doc));
    // A kill leaves the files as they are now; a clean close would remove them.
    AnswerAll(plat::IDNO);
    EXPECT_FALSE(CloseLeavingAutosave(copy)) << "a clean close leaves no copy";

    frame = MakeFrame();
    frame->Docs().NewDocument();
    AnswerAll(plat::IDYES);
    frame->OfferAutosaveRecovery();
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_NE(prompts[0].find(plat::FromPath(project)), std::wstring::npos);
    ASSERT_EQ(frame->Docs().Documents().size(), 1u) << "the untouched new document gave way";
    COrvoVuvezaDoc* restored = frame->Docs().Documents()[0].get();
    EXPECT_EQ(restored->GetPathName(), plat::FromPath(project));
    EXPECT_TRUE(restored->IsModified());
    ASSERT_NE(restored->Scene(), nullptr);
    EXPECT_EQ(restored->Scene()->nodes.size(), 2u);
    EXPECT_EQ(frame->Recent().At(0), plat::FromPath(project)) << "no copy in the recent list";
    // The output pane names the project the operator restored; the copy's
    // made-up file name means nothing to them.
    ExpectPaneNamesRestored(L"work.slc", copy);
    // The restored work stays recoverable until it is saved: the copy is the
    // restored document's own now, and this session does not offer it again.
    EXPECT_TRUE(fs::exists(copy));
    EXPECT_EQ(frame->Autosave().CopyPathOf(*restored), plat::FromPath(copy));
    prompts.clear();
    frame->OfferAutosaveRecovery();
    EXPECT_TRUE(prompts.empty()) << "the restored copy is not offered twice in one session";

    // No deletes an offered copy.
    ASSERT_EQ(frame->AutosaveNow(), 1);
    const fs::path second = plat::ToPath(frame->Autosave().CopyPathOf(*restored));
    CloseLeavingAutosave(second);
    frame = MakeFrame();
    prompts.clear();
    AnswerAll(plat::IDNO);
    frame->OfferAutosaveRecovery();
    EXPECT_EQ(prompts.size(), 1u);
    EXPECT_FALSE(fs::exists(second));
    EXPECT_TRUE(frame->Docs().Documents().empty());
}

// A never-saved document comes back under the restored title, and the
// output pane says so by that title.
TEST_F(FrameTest, ARestoredUntitledCopyIsNamedByItsTitle) {
    AddBox(*doc);
    ASSERT_EQ(frame->AutosaveNow(), 1);
    const fs::path copy = plat::ToPath(frame->Autosave().CopyPathOf(*doc));
    AnswerAll(plat::IDNO);
    CloseLeavingAutosave(copy);

    frame = MakeFrame();
    AnswerAll(plat::IDYES);
    frame->OfferAutosaveRecovery();
    ASSERT_EQ(frame->Docs().Documents().size(), 1u);
    COrvoVuvezaDoc* restored = frame->Docs().Documents()[0].get();
    EXPECT_TRUE(restored->GetPathName().empty());
    EXPECT_EQ(restored->GetTitle(), L"OrvoVuveza");
    ExpectPaneNamesRestored(L"OrvoVuveza", copy);
}

// An autosave folder that takes no copy: one notice naming the folder and
// the cause, in a bar that holds nothing up, not one at every tick; when the
// cause changes the bar's text is replaced. Closed by the operator it stays
// closed while the cause holds; the first written tick takes it away, and a
// new failure after that is told again. The end of the session asks nothing.
TEST_F(FrameTest, AnAutosaveThatCannotBeWrittenIsToldOncePerCause) {
    const fs::path folder = home.root() / "autosave";
    fs::create_directories(folder);
    AddBox(*doc);
    AnswerAll(plat::IDOK);
    ASSERT_EQ(frame->AutosaveNow(), 1);
    ASSERT_TRUE(frame->AutosaveNoticeShown().empty());
    auto readOnly = std::make_unique<apptest::ReadOnlyFolder>(folder);
    if (!readOnly->Able()) GTEST_SKIP() << "this file system cannot make a folder read-only";
    for (int tick = 0; tick < 3; ++tick) EXPECT_EQ(frame->AutosaveNow(), 0);
    EXPECT_TRUE(prompts.empty()) << "no message box";
    std::wstring notice = frame->AutosaveNoticeShown();
    EXPECT_NE(notice.find(plat::FromPath(folder)), std::wstring::npos) << "names the folder";
    EXPECT_NE(notice.find(LoadResString(61713)), std::wstring::npos) << "and the cause";
    EXPECT_EQ(notice.find(LoadResString(45273)), std::wstring::npos);
    EXPECT_TRUE(frame->IsEnabled()) << "the notice holds nothing up";

    SCOPED_TRACE("a file where the folder was");
    readOnly.reset();
    const fs::path away = home.root() / "autosave-away";
    fs::rename(folder, away);
    testsupport::WriteBytes(folder, "x");
    EXPECT_EQ(frame->AutosaveNow(), 0);
    notice = frame->AutosaveNoticeShown();
    EXPECT_NE(notice.find(LoadResString(61715)), std::wstring::npos) << "the new cause";
    EXPECT_EQ(notice.find(LoadResString(61713)), std::wstring::npos) << "replaced, not added";
    int bars = 0;
    for (wxWindow* child : frame->GetChildren()) bars += dynamic_cast<wxInfoBar*>(child) ? 1 : 0;
    EXPECT_EQ(bars, 1);

    // The operator closes the bar: the same cause does not bring it back.
    wxCommandEvent close(wxEVT_BUTTON, wxID_CLOSE);
    close.SetEventObject(frame->AutosaveNoticeBar());
    frame->AutosaveNoticeBar()->HandleWindowEvent(close);
    EXPECT_TRUE(frame->AutosaveNoticeShown().empty());
    for (int tick = 0; tick < 2; ++tick) EXPECT_EQ(frame->AutosaveNow(), 0);
    EXPECT_TRUE(frame->AutosaveNoticeShown().empty()) << "closed while the cause holds";

    // The folder back: the next tick writes the copy, and a later failure
    // is told again.
    fs::remove(folder);
    fs::rename(away, folder);
    EXPECT_EQ(frame->AutosaveNow(), 1);
    apptest::ReadOnlyFolder again(folder);
    ASSERT_TRUE(again.Able());
    EXPECT_EQ(frame->AutosaveNow(), 0);
    EXPECT_NE(frame->AutosaveNoticeShown().find(LoadResString(61713)), std::wstring::npos)
        << "failing anew after a written tick is told again";

    frame->EndSession();
    EXPECT_TRUE(prompts.empty()) << "the end of the session waits for nobody";
}

// Lines broken to a width: after a space or "/" in the line's second half,
// else where the width ends; one character that alone is wider stays a line.
TEST(NoticeLines, LinesAreBrokenToTheWidth) {
    const auto tenEach = [](wchar_t c) { return c == L'W' ? 50 : 10; };
    struct Case {
        std::wstring text;
        int width;
        std::wstring lines;
    } cases[] = {
        {L"資料夾資料夾資料夾", 35, L"資料夾\n資料夾\n資料夾"},
        {L"/ab/cdef/gh", 60, L"/ab/\ncdef/\ngh"},
        {L"a/bcdefgh", 60, L"a/bcde\nfgh"},
        {L"aWb", 30, L"a\nW\nb"},
        {L"ab\ncd", 10, L"a\nb\nc\nd"},
        {L"", 10, L""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(noticelayout::BrokenToWidth(c.text, c.width, tenEach), c.lines) << c.text;
    EXPECT_EQ(noticelayout::ShortenedMiddle(L"abcdefghij", 10), L"abcdefghij");
    EXPECT_EQ(noticelayout::ShortenedMiddle(L"abcdefghijk", 7), L"ab\u2026hijk");
}

// A long autosave folder (CJK names, 200+ characters): the bar shows the
// whole notice in lines that fit beside its button, is as tall as all of
// them, and stays within the frame; narrowed, the frame breaks the lines
// anew. The label wrapped a long line at the frame's edge in a bar as tall
// as the unwrapped text, and the notice's last lines were cut off.
TEST_F(FrameTest, ALongAutosaveFolderIsShownWholeWithinTheBar) {
    std::string name;
    for (int i = 0; i < 8; ++i) name += "自動儲存備份資料夾";
    const fs::path folder = home.root() / name / name / name / "操作員的資料夾名稱很長";
    ASSERT_GT(plat::FromPath(folder).size(), 200u);
    fs::create_directories(folder);
    frame->Destroy();
    FrameOptions o = Options();
    o.autosaveFolder = folder;
    frame = new CMainFrame(std::move(o));
    frame->Show();
    doc = frame->Docs().NewDocument();
    AddBox(*doc);
    AnswerAll(plat::IDOK);
    ASSERT_EQ(frame->AutosaveNow(), 1);
    apptest::ReadOnlyFolder readOnly(folder);
    if (!readOnly.Able()) GTEST_SKIP() << "this file system cannot make a folder read-only";

    wxInfoBar* bar = frame->AutosaveNoticeBar();
    const int button = bar->GetTextExtent(wxString(LoadResString(44159))).x;
    std::vector<int> heights;
    size_t lastCount = 0;
    for (const int asked : {1200, 760}) {
        SCOPED_TRACE(asked);
        frame->SetClientSize(asked, 700);
        testsupport::PumpUntil([&] { return frame->GetClientSize().x == asked; });
        // The frame may keep a wider least width than asked for.
        const int width = frame->GetClientSize().x;
        if (asked == 1200) {
            EXPECT_EQ(frame->AutosaveNow(), 0);
        }
        std::wstring lines;
        ASSERT_TRUE(testsupport::PumpUntil([&] {
            lines = frame->AutosaveNoticeLines();
            if (lines.empty() || bar->GetSize().x != width) return false;
            for (size_t from = 0;;) {
                const size_t end = lines.find(L'\n', from);
                if (bar->GetTextExtent(wxString(lines.substr(from, end - from))).x >
                    width - button - noticelayout::kBarChromePx)
                    return false;
                if (end == std::wstring::npos) return true;
                from = end + 1;
            }
        })) << "the lines do not follow the frame's width";
        std::wstring joined;
        size_t widest = 0, count = 1;
        for (size_t from = 0;;) {
            const size_t end = lines.find(L'\n', from);
            const std::wstring line = lines.substr(from, end - from);
            joined += line;
            widest = std::max<size_t>(widest, bar->GetTextExtent(wxString(line)).x);
            if (end == std::wstring::npos) break;
            ++count;
            from = end + 1;
        }
        EXPECT_LE(widest, static_cast<size_t>(width - button - noticelayout::kBarChromePx))
            << "a line the label would wrap past the bar's height";
        EXPECT_GT(count, 3u);
        EXPECT_NE(joined.find(plat::FromPath(folder)), std::wstring::npos) << "the whole folder";
        EXPECT_NE(lines.find(L"自動儲存會繼續嘗試"), std::wstring::npos) << "the last line";
        // More lines, a taller bar.
        if (!heights.empty() && count > lastCount) {
            EXPECT_TRUE(testsupport::PumpUntil([&] { return bar->GetSize().y > heights.back(); }))
                << "the bar keeps its height for more lines";
        }
        heights.push_back(bar->GetSize().y);
        lastCount = count;
        EXPECT_LE(bar->GetPosition().y + bar->GetSize().y, frame->GetClientSize().y)
            << "the bar leaves the frame";
    }
    EXPECT_TRUE(prompts.empty()) << "no message box";
}

// The timer's ticks go on under the notice: once the folder takes copies
// again, the next tick writes the work done meanwhile and the notice goes,
// with no click.
TEST_F(FrameTest, TheAutosaveResumesUnderItsNotice) {
    const fs::path folder = home.root() / "autosave";
    fs::create_directories(folder);
    frame->Destroy();
    FrameOptions o = Options();
    o.autosaveIntervalMs = 50;  // the timer, shortened
    frame = new CMainFrame(std::move(o));
    frame->Show();
    doc = frame->Docs().NewDocument();
    AddBox(*doc);
    AnswerAll(plat::IDOK);
    ASSERT_TRUE(testsupport::PumpUntil([&] {
        const std::wstring copy = frame->Autosave().CopyPathOf(*doc);
        return !copy.empty() && fs::exists(plat::ToPath(copy));
    }));
    const fs::path copy = plat::ToPath(frame->Autosave().CopyPathOf(*doc));
    apptest::ReadOnlyFolder readOnly(folder);
    if (!readOnly.Able()) GTEST_SKIP() << "this file system cannot make a folder read-only";
    ASSERT_TRUE(testsupport::PumpUntil([&] { return !frame->AutosaveNoticeShown().empty(); }));
    AddBox(*doc);  // work the copy does not hold yet
    const std::string before = testsupport::ReadBytes(copy);

    readOnly.Release();
    ASSERT_TRUE(testsupport::PumpUntil([&] { return frame->AutosaveNoticeShown().empty(); }))
        << "the notice stays after the folder takes copies again";
    EXPECT_NE(testsupport::ReadBytes(copy), before) << "the work since is in the copy";
    EXPECT_TRUE(prompts.empty()) << "no message box";
}

// Restored, then killed before a save: the next start offers the restored
// work again; once the restored document is saved, or closed without a
// save, no copy is left to offer.
TEST_F(FrameTest, ARestoredCopyIsOfferedAgainUntilTheDocumentIsSavedOrClosed) {
    const fs::path project = home.root() / "job1.slc";
    const fs::path index = plat::LocalDataDir() / "OrvoVuveza" / "autosave.ini";
    AnswerAll(plat::IDOK);
    AnswerFile(project);
    AddBox(*doc);
    ASSERT_TRUE(frame->Docs().SaveAs(*doc));  // job1.slc with one part
    ASSERT_TRUE(frame->Docs().CloseDocument(*doc, false));
    const std::string savedProject = testsupport::ReadBytes(project);
    for (const bool save : {true, false}) {
        SCOPED_TRACE(save ? "saved" : "closed without a save");
        testsupport::WriteBytes(project, savedProject);
        COrvoVuvezaDoc* edited = frame->Docs().OpenDocument(plat::FromPath(project));
        ASSERT_NE(edited, nullptr);
        AddBox(*edited);
        ASSERT_EQ(frame->AutosaveNow(), 1);
        const fs::path copy = plat::ToPath(frame->Autosave().CopyPathOf(*edited));
        // A kill leaves the files as they are now, a clean close removes them;
        // each session below ends by a kill.
        const auto killed = [&] {
            AnswerAll(plat::IDNO);
            CloseLeavingAutosave(copy);
            frame = MakeFrame();
            prompts.clear();
            AnswerAll(plat::IDYES);
            frame->OfferAutosaveRecovery();
        };
        killed();
        ASSERT_EQ(prompts.size(), 1u);
        killed();
        ASSERT_EQ(prompts.size(), 1u) << "the restored work is offered again";
        ASSERT_EQ(frame->Docs().Documents().size(), 1u);
        COrvoVuvezaDoc* restored = frame->Docs().Documents()[0].get();
        ASSERT_EQ(restored->Scene()->nodes.size(), 2u);
        EXPECT_EQ(restored->GetPathName(), plat::FromPath(project));

        if (save) {
            ASSERT_TRUE(frame->Execute(cmd::FileSave));
        } else {
            AnswerAll(plat::IDNO);  // discard the changes
            ASSERT_TRUE(frame->Docs().CloseDocument(*restored, true));
        }
        EXPECT_FALSE(fs::exists(copy));
        plat::IniFile ini;
        ini.Load(index);
        EXPECT_FALSE(ini.HasSection(plat::FromPath(copy.filename())));
        frame->Destroy();
        Pump();
        frame = MakeFrame();
        prompts.clear();
        frame->OfferAutosaveRecovery();
        EXPECT_TRUE(prompts.empty());
        COrvoVuvezaDoc* onDisk = frame->Docs().OpenDocument(plat::FromPath(project));
        ASSERT_NE(onDisk, nullptr);
        EXPECT_EQ(onDisk->Scene()->nodes.size(), save ? 2u : 1u);
        ASSERT_TRUE(frame->Docs().CloseDocument(*onDisk, false));
    }
}

TEST_F(FrameTest, TitleIsFixedWhateverDocumentIsActive) {
    const wxString title = frame->GetTitle();
    EXPECT_TRUE(title.StartsWith("Orvo Zezidi Beta 1.0.13 - "));
    EXPECT_TRUE(title.EndsWith(" [Release]"));
    frame->Docs().NewDocument();
    EXPECT_EQ(frame->GetTitle(), title);
    EXPECT_EQ(frame->DocumentTabs()->GetPageCount(), 2u);
    EXPECT_EQ(frame->GetStatusBar()->GetFieldsCount(), 7);
}

}  // namespace
