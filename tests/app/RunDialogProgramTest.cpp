// The run dialog reached the way an operator reaches it: the program's frame
// with its own seams, the package command with the file dialog answered, and
// a fake marking controller on 127.0.0.1 that logs what it is sent.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <unistd.h>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/slider.h>

#include "FakeController.h"
#include "JobTestSupport.h"
#include "app/CommandTable.h"
#include "app/MainFrame.h"
#include "app/PackagePlayback.h"
#include "job/Clock.h"
#include "job/PathKey.h"
#include "job/SlcxPack.h"
#include "job/RemoteAlert.h"
#include "job/ui/LayerPreviewDlg.h"
#include "job/ui/LayerPreviewView.h"
#include "job/ui/RemoteAlertDlg.h"
#include "support/wx/WxClick.h"
#include "log/ResString.h"
#include "platform/Paths.h"
#include "platform/Profile.h"
#include "platform/Prompt.h"
#include "platform/Text.h"
#include "platform/WinFormat.h"
#include "support/TestSupport.h"
#include "support/wx/MainFrameFixture.h"
#include "support/wx/WhenModal.h"
#include "support/wx/WxTestApp.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// How long a wait for the dialog, its worker or the controller to reach a
// state may take before the test takes them for hung: only a guard, since
// copies of the tests beside a fully busy machine take many times their
// quiet time.
constexpr std::chrono::seconds kHangGuard{200};

const fs::path& BoxFolder() {
    return jobtest::ProcessBoxFolder();
}

std::string Sha256(const fs::path& file) {
    std::string out;
    testsupport::RunCommand("sha256sum " + jobtest::Quote(file.string()), &out);
    return out.substr(0, out.find(' '));
}

// Completed regions in the controller's log: the file of each ADD_LOGO that
// an END followed before the next ADD_LOGO, by content hash.
std::map<std::string, int> CompletedRegions(const jobtest::FakeController& fake) {
    const std::vector<std::string> lines = fake.Lines();
    const std::vector<std::string> hashes = fake.FileHashes();
    std::map<std::string, int> done;
    int k = -1;
    bool ended = true;
    for (const std::string& l : lines) {
        if (l.rfind("ADD_LOGO_BYNAME", 0) == 0) ++k, ended = false;
        if (l.rfind("END", 0) == 0 && !ended && k >= 0 && k < static_cast<int>(hashes.size())) {
            ++done[hashes[k]];
            ended = true;
        }
    }
    return done;
}

// The run values of the box folder, as the analysis runner hands them over.
RunModelInit FolderInit() {
    const PackageSummary s =
        ReadPackageSummary(testsupport::ReadBytes(BoxFolder() / "engraving_meta.json"));
    RunModelInit init;
    init.folder = plat::FromPath(BoxFolder()) + L"/";
    init.layerCount = s.LayerTotal();
    init.passCount = s.hatchCount;
    init.dotLayerStart = s.layerCount < s.LayerTotal() ? s.layerCount : 0;
    init.polishEnabled = s.polishPasses > 0;
    init.polishPassCount = std::max(1, s.polishPasses);
    return init;
}

int Count(const std::vector<std::string>& lines, const std::string& prefix) {
    int n = 0;
    for (const std::string& l : lines) n += l.rfind(prefix, 0) == 0;
    return n;
}

// The run worker's pauses, counted: it is held at its first one (after
// DEL_OBJ, before the region's ADD_LOGO_BYNAME) until Release, so that a
// test can stop the event loop first. The pause after that is its wait for
// the answer to an NG, which it asks by a posted message.
class HoldingSleeper : public ISleeper {
public:
    void SleepMs(int ms) override {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            ++pauses_;
            changed_.notify_all();
            // Bounded: a test that failed before Release still ends.
            if (pauses_ == 1) changed_.wait_for(lock, kHangGuard, [this] { return released_; });
        }
        RealSleeper::Instance().SleepMs(ms);
    }
    int Pauses() {
        std::lock_guard<std::mutex> lock(mutex_);
        return pauses_;
    }
    bool WaitForPauses(int n, std::chrono::milliseconds t) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, t, [&] { return pauses_ >= n; });
    }
    void Release() {
        std::lock_guard<std::mutex> lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int pauses_ = 0;
    bool released_ = false;
};

class RunDialogProgram : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testsupport::StartWx()) ORVO_SKIP_UNLESS_REQUIRED("no display");
        ASSERT_FALSE(BoxFolder().empty());
        testsupport::UseHomeProfile();
        jobtest::UseFakeControllerProfile(fake.Port());
        // One package of the folder for every test; where a run stands is
        // kept under each test's own home.
        package = BoxFolder().parent_path() / "box.slcx";
        if (!fs::exists(package)) {
            SlcxHeader header;
            ASSERT_EQ(SlcxPackFolder(plat::FromPath(BoxFolder()), plat::FromPath(package), header,
                                     "", "", nullptr, {}),
                      kSlcxOk);
        }
        plat::SetFileDialogAnswerer(
            [this](const plat::FileDialogRequest&) { return plat::FromPath(package); });
        plat::SetPromptAnswerer([this](const plat::PromptRequest& r) {
            prompts.push_back(r.text);
            if (declineStart && r.text.rfind(StartLead(), 0) == 0)
                return static_cast<int>(plat::IDNO);
            switch (r.flags & plat::MB_TYPEMASK) {
                case plat::MB_YESNO:
                    return static_cast<int>(plat::IDYES);
                default:
                    return static_cast<int>(plat::IDOK);
            }
        });
        frame = testsupport::ShowFrame(
            testsupport::TestFrameOptions(home.root(), {.panes = false, .view = false}),
            std::nullopt);
        testsupport::PumpUntil([] { return false; }, 50ms);
    }
    void TearDown() override {
        held.Release();
        plat::SetPromptAnswerer(nullptr);
        plat::SetFileDialogAnswerer(nullptr);
        testsupport::DestroyFrame(frame);
    }
    // Command 32878 with `script` acting on the dialog once it is modal.
    void OpenPackage(std::function<void(CLayerPreviewDlg&)> script) {
        bool ran = false;
        testsupport::WhenModal<CLayerPreviewDlg> when([&](CLayerPreviewDlg& d) {
            ran = true;
            script(d);
        });
        ASSERT_TRUE(frame->Execute(cmd::OpenPackage));
        EXPECT_TRUE(ran) << "the run dialog never came up";
    }
    static bool Wait(const std::function<bool()>& done) {
        return testsupport::PumpUntil(done, kHangGuard);
    }
    // The START question up to its part's name: "即將開始雕刻\n零件: ".
    static std::wstring StartLead() {
        const std::wstring text = LoadResString(45157);
        return text.substr(0, text.find(L'%'));
    }
    bool Prompted(uint32_t id) const {
        const std::wstring want = LoadResString(id);
        for (const std::wstring& p : prompts)
            if (p.find(want) != std::wstring::npos) return true;
        return false;
    }
    // The content hashes of the regions of slots 1..last.
    std::multiset<std::string> RegionHashes(CLayerPreviewDlg& d, int32_t last) {
        std::multiset<std::string> out;
        for (int32_t s = 1; s <= last; ++s) {
            const PreviewSlot& slot = d.Model().Slots()[s - 1];
            EXPECT_FALSE(slot.clean || slot.polish);
            for (int32_t r = 1; r <= d.Model().RegionCountOfSlot(s); ++r)
                out.insert(Sha256(BoxFolder() / PathKeyToFileName(PathKey{kPathKindMain, slot.layer,
                                                                          slot.pass, r})));
        }
        return out;
    }
    void Screenshot(const std::string& name) {
        const fs::path dir = fs::path(ORVO_BINARY_DIR) / "tests" / "app" / "screenshots";
        fs::create_directories(dir);
        testsupport::RunCommand("import -window root " + jobtest::Quote((dir / name).string()));
    }

    testsupport::IsolatedHome home;
    jobtest::FakeController fake;
    fs::path package;
    std::vector<std::wstring> prompts;
    bool declineStart = false;  // No to the START question
    HoldingSleeper held;        // outlives the dialogs, whose workers it pauses
    CMainFrame* frame = nullptr;
};

TEST_F(RunDialogProgram, PackageShowsStepsPlaysAndRunsThroughAnNg) {
    fake.Script("ADD_LOGO_BYNAME", 2, jobtest::FakeReply{jobtest::FakeReply::Ng, 7});
    OpenPackage([&](CLayerPreviewDlg& d) {
        RunModel& m = d.Model();
        ASSERT_GE(m.Slots().size(), 3u);
        // The first slot is shown with its regions.
        ASSERT_TRUE(Wait([&] { return d.ShownRegionCount() > 0 && d.View()->HasSlot(); }));
        // The view shows the regions in colour on its grey background.
        ASSERT_TRUE(Wait([&] { return d.View()->HasViewer(); })) << "no viewer";
        plat::ViewPixels pixels;
        ASSERT_TRUE(d.View()->DumpPixels(pixels));
        int coloured = 0;
        for (int y = 0; y < pixels.height; ++y)
            for (int x = 0; x < pixels.width; ++x) {
                const uint8_t* p = pixels.At(x, y);
                coloured += std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]}) > 60;
            }
        EXPECT_GT(coloured, 200) << "region colours in the view";
        EXPECT_EQ(d.Playback().currentSlot, 0);
        EXPECT_FALSE(d.FindWindow(IDC_EXPORT)->IsShown()) << "no export of a package";
        EXPECT_NE(d.StatusText().find(L"工序1/"), std::wstring::npos) << d.StatusText();
        Screenshot("run_dialog_package.png");

        // Slots: ▶| and |◀ move the shown slot and the start with it.
        d.OnNextSlot();
        ASSERT_TRUE(Wait([&] { return m.RegionCount() > 0 && d.Playback().currentSlot == 1; }));
        EXPECT_EQ(m.startSlot, 2);
        EXPECT_NE(d.StatusText().find(L"工序2/"), std::wstring::npos) << d.StatusText();
        d.OnPrevSlot();
        ASSERT_TRUE(Wait([&] { return m.RegionCount() > 0 && d.Playback().currentSlot == 0; }));
        EXPECT_EQ(m.startSlot, 1);
        // Regions: the start region is kept within the slot's regions.
        const int32_t regions = m.RegionCount();
        ASSERT_GE(regions, 2) << "the box has Voronoi regions";
        m.startRegion = regions + 5;
        d.LoadControls();
        d.CommitStartRegion();
        EXPECT_EQ(m.startRegion, regions);
        m.startRegion = 1;
        d.LoadControls();

        // Playback of slots 1..2 region by region, at the shortest dwell.
        m.endSlot = 2;
        d.LoadControls();
        d.CommitEndSlot();
        static_cast<wxSlider*>(d.FindWindow(IDC_DWELL))->SetValue(1);
        // What each step left shown, noted before the next step runs: on a
        // busy machine several steps may pass while the test waits once.
        std::set<int32_t> shown;
        const auto note = [&] {
            if (d.Playback().currentSlot == 0 && d.ShownRegion() > 0) shown.insert(d.ShownRegion());
        };
        const auto beforeStep = [&](wxTimerEvent& e) {
            note();
            e.Skip();
        };
        d.Bind(wxEVT_TIMER, beforeStep);
        d.OnPlayPause();
        EXPECT_EQ(d.Playback().state, kPlayPlaying);
        EXPECT_FALSE(d.CloseAllowed()) << "no close while playing";
        const bool stopped = Wait([&] {
            note();
            return d.Playback().state == kPlayStopped;
        });
        d.Unbind(wxEVT_TIMER, beforeStep);
        ASSERT_TRUE(stopped);
        EXPECT_EQ(d.Playback().currentSlot, 1) << "stopped on the end slot";
        EXPECT_GE(shown.size(), 2u) << "regions of slot 1 were shown one after the other";
        EXPECT_TRUE(d.CloseAllowed());

        // START on slots 1..2; the second region's NG is skipped in the alert.
        int alerts = 0;
        testsupport::WhenModal<CRemoteAlertDlg> skip([&](CRemoteAlertDlg& alert) {
            ++alerts;
            testsupport::ClickButton(&alert, kAlertSkipId);
        });
        m.startSlot = 1, m.startRegion = 1;
        d.LoadControls();
        d.OnStartButton();
        ASSERT_TRUE(m.Running());
        EXPECT_FALSE(d.CloseAllowed());
        EXPECT_FALSE(d.Close()) << "closing is refused while the run goes";
        Wait([&] { return Count(fake.Lines(), "END") >= 1; });
        Screenshot("run_dialog_running.png");
        ASSERT_TRUE(Wait([&] { return !m.Running(); }));
        EXPECT_EQ(m.RunsDone(), 1);
        EXPECT_EQ(alerts, 1);
        EXPECT_TRUE(Prompted(44047)) << "completion announced";
        d.Close();
    });
    const std::vector<std::string> lines = fake.Lines();
    EXPECT_GE(Count(lines, "ADD_LOGO_BYNAME"), 3);
    // The skipped region was never marked; every other region was, once.
    EXPECT_EQ(Count(lines, "END"), Count(lines, "ADD_LOGO_BYNAME") - 1);
}

// A package opened in a program with no document: START names the part the
// package's analysis was made of, not "no part".
TEST_F(RunDialogProgram, APackageStartNamesItsPart) {
    ASSERT_EQ(frame->ActiveDocument(), nullptr);
    declineStart = true;
    OpenPackage([&](CLayerPreviewDlg& d) {
        ASSERT_TRUE(Wait([&] { return d.ShownRegionCount() > 0; }));
        d.OnStartButton();
        EXPECT_FALSE(d.Model().Running()) << "declined";
        d.Close();
    });
    std::vector<std::wstring> asked;
    for (const std::wstring& p : prompts)
        if (p.rfind(StartLead(), 0) == 0) asked.push_back(p);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].rfind(StartLead() + L"part \"A\"\n", 0), 0u) << plat::WideToUtf8(asked[0]);
    EXPECT_EQ(Count(fake.Lines(), "ADD_LOGO_BYNAME"), 0);
}

TEST_F(RunDialogProgram, StopThenReopenResumesAtTheCheckpoint) {
    std::multiset<std::string> expected;
    int32_t stoppedAt = 0;
    OpenPackage([&](CLayerPreviewDlg& d) {
        RunModel& m = d.Model();
        ASSERT_TRUE(Wait([&] { return d.ShownRegionCount() > 0; }));
        m.endSlot = 2;
        d.LoadControls();
        d.CommitEndSlot();
        expected = RegionHashes(d, 2);
        d.OnStartButton();
        ASSERT_TRUE(m.Running());
        // STOP while the third region is being engraved.
        ASSERT_TRUE(Wait([&] { return Count(fake.Lines(), "ADD_LOGO_BYNAME") >= 3; }));
        d.OnStartButton();
        EXPECT_TRUE(m.Running()) << "the worker ends its region first";
        EXPECT_FALSE(d.Close());
        ASSERT_TRUE(Wait([&] { return !m.Running(); }));
        EXPECT_EQ(m.RunsEnded(), 1);
        stoppedAt = Count(fake.Lines(), "END");
        EXPECT_TRUE(d.CloseAllowed());
        EXPECT_TRUE(d.Close());
    });
    ASSERT_GE(stoppedAt, 1);
    prompts.clear();
    OpenPackage([&](CLayerPreviewDlg& d) {
        RunModel& m = d.Model();
        // The start is the region after the last one finished.
        const int32_t firstCount = m.RegionCountOfSlot(1);
        const int32_t next = stoppedAt + 1;
        if (next <= firstCount) {
            EXPECT_EQ(m.startSlot, 1);
            EXPECT_EQ(m.startRegion, next);
        } else {
            EXPECT_EQ(m.startSlot, 2);
            EXPECT_EQ(m.startRegion, next - firstCount);
        }
        ASSERT_TRUE(Wait([&] { return d.ShownRegionCount() > 0; }));
        m.endSlot = 2;
        d.LoadControls();
        d.CommitEndSlot();
        d.OnStartButton();
        ASSERT_TRUE(Wait([&] { return !m.Running(); }));
        EXPECT_EQ(m.RunsDone(), 1);
        EXPECT_TRUE(Prompted(44047));
        d.Close();
    });
    // Every region of the range completed exactly once over both runs.
    const std::map<std::string, int> done = CompletedRegions(fake);
    std::multiset<std::string> got;
    for (const auto& [hash, n] : done)
        for (int i = 0; i < n; ++i) got.insert(hash);
    EXPECT_EQ(got, expected);
    EXPECT_EQ(fake.Connections(), 2);
}

// A controller that sends replies ahead of the commands, all at once or one
// every few milliseconds, completes no region: the run stops before its
// first command with the line named, and the package still starts where it
// stood.
TEST_F(RunDialogProgram, RepliesSentAheadCompleteNoRegion) {
    const jobtest::FakeConnectMode modes[] = {
        {jobtest::FakeConnectMode::Ahead, 100000, 0},
        {jobtest::FakeConnectMode::Every, 0, 5},
    };
    const std::wstring named = plat::FormatWin(LoadResString(45760), L"OK");
    for (const auto& mode : modes) {
        SCOPED_TRACE(mode.kind == jobtest::FakeConnectMode::Ahead ? "ahead" : "every 5 ms");
        fake.SetConnectMode(mode);
        prompts.clear();
        OpenPackage([&](CLayerPreviewDlg& d) {
            RunModel& m = d.Model();
            EXPECT_EQ(m.startSlot, 1);
            EXPECT_EQ(m.startRegion, 1);
            ASSERT_TRUE(Wait([&] { return d.ShownRegionCount() > 0; }));
            m.endSlot = 2;
            d.LoadControls();
            d.CommitEndSlot();
            d.OnStartButton();
            ASSERT_TRUE(Wait([&] { return !m.Running(); }));
            EXPECT_EQ(m.RunsDone(), 0);
            EXPECT_EQ(m.RunsEnded(), 1);
            EXPECT_FALSE(Prompted(44047)) << "no completion";
            bool told = false;
            for (const std::wstring& p : prompts) told |= p == named;
            EXPECT_TRUE(told) << "the operator is told which line broke the protocol";
            EXPECT_TRUE(d.CloseAllowed());
            d.Close();
        });
        EXPECT_EQ(Count(fake.Lines(), "END"), 0);
        EXPECT_EQ(Count(fake.Lines(), "ADD_LOGO_BYNAME"), 0);
    }
}

// Destroying the dialog never waits on an operator: a worker waiting for
// an NG answer and a running load both end with it.
TEST_F(RunDialogProgram, DestructionEndsAWaitingWorkerAndALoad) {
    fake.Script("ADD_LOGO_BYNAME", 1, jobtest::FakeReply{jobtest::FakeReply::Ng, 7});
    RunModelInit init = FolderInit();
    init.sleeper = &held;
    auto* d = new CLayerPreviewDlg(frame, std::move(init));
    d->Show();
    ASSERT_TRUE(Wait([&] { return d->ShownRegionCount() > 0; }));
    d->OnStartButton();
    // The worker starts once the slot's load reports in (which takes the
    // event loop) and is held at its first pause, before its region's
    // ADD_LOGO_BYNAME: until then there is no question to deliver.
    ASSERT_TRUE(Wait([&] { return held.Pauses() >= 1; }));
    // No more pumping from here: the worker's question waits in the queue.
    held.Release();
    ASSERT_TRUE(held.WaitForPauses(2, kHangGuard)) << "the worker never waited for the NG answer";
    ASSERT_EQ(Count(fake.Lines(), "ADD_LOGO_BYNAME"), 1);
    // The worker waits for the answer in slices of its sleeper: the
    // destruction ends the wait within a slice or two, where an operator's
    // answer or a time-out would take many.
    const int pausesBefore = held.Pauses();
    delete d;
    EXPECT_LE(held.Pauses() - pausesBefore, 3) << "the worker went on waiting";
    EXPECT_EQ(Count(fake.Lines(), "E["), 0) << "nothing was marked after the question";

    // A destruction that waited for the load would hold this test until its
    // time-out.
    d = new CLayerPreviewDlg(frame, FolderInit());
    d->Show();
    d->OnNextSlot();  // a load starts
    delete d;
    testsupport::PumpUntil([] { return false; }, 100ms);  // its late messages go nowhere
}

}  // namespace
