// The real program replays a recorded session from its command line, without
// a window of its own to answer: the session is recorded here with the
// document commands, the session journal and the 3D-forming driver, then
// "OrvoVuveza --replay-run" runs as a process. Exit 0 with the same DXF files
// in the remapped folder; exit 3 with PathMissing when the imported file
// moved; exit 2 with one prompt, never a hang, when a saved project's
// picture is gone.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <thread>

#include "document/DocumentHost.h"
#include "document/OrvoVuvezaDoc.h"
#include "document/PropertyEdits.h"
#include "document/SceneModel.h"
#include "engraving/geomcore/GeomCoreDriver.h"
#include "engraving/toolkit/SourceIdentity.h"
#include "job/ResumeCheckpoint.h"
#include "log/OrvoLogService.h"
#include "platform/Paths.h"
#include "platform/Prompt.h"
#include "platform/SharedMemory.h"
#include "platform/Text.h"
#include "StartProgram.h"
#include "app/CrashCapture.h"
#include "replay/ReplayRun.h"
#include "support/PropertyEditFixtures.h"
#include "support/TestSupport.h"

// After gtest: Xlib's macros (None, Bool, Status) would break its headers.
#include "support/XWindows.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

using apptest::kHangGuard;

struct AnsweringHost : IDocumentHost {
    std::deque<std::vector<double>> answers;
    NumberDialogResult RunNumberDialog(const NumberDialogRequest&) override {
        NumberDialogResult r;
        if (answers.empty()) return r;
        r.modalResult = 1;
        r.values = answers.front();
        answers.pop_front();
        return r;
    }
};

std::map<std::string, std::string> DxfFiles(const fs::path& folder) {
    std::map<std::string, std::string> files;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec))
        if (e.path().extension() == ".dxf")
            files[e.path().filename().string()] = testsupport::ReadBytes(e.path());
    return files;
}

class ReplayRunProgram : public ::testing::Test {
protected:
    testsupport::IsolatedHome home;
    fs::path root = home.root();
    AnsweringHost docHost;
    // The program starts a collector, which stays connected to the display
    // unless its last user releases it: with a trace channel of the test's
    // own it is not shared with other runs, and it never outlives the test.
    const std::string shmTagValue = "e" + std::to_string(getpid());
    testsupport::ScopedEnv shmTag{"ORVO_SHM_TAG", shmTagValue};

    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr)
            ORVO_SKIP_UNLESS_REQUIRED("no X display (run under xvfb-run)");
        SetDocumentHost(&docHost);
    }
    void TearDown() override {
        SetDocumentHost(nullptr);
        apptest::EndCollectorsTagged(shmTagValue);
        plat::UnlinkTaggedSharedObjects();
    }
};

// Records a session: a box and a cylinder, moved, united; a STEP part (a
// copy at `step`); an analysis into `out`. The DXF files it wrote.
std::map<std::string, std::string> RecordAnalysis(AnsweringHost& docHost, const fs::path& journal,
                                                  const fs::path& step, const fs::path& out) {
    fs::copy_file(testsupport::OcctDataPath("step/screw.step"), step);
    OrvoLogService& log = OrvoLogService::Instance();
    log.SetJournalOverridePath(plat::FromPath(journal));
    log.BindTracer(L"");

    auto doc = std::make_unique<COrvoVuvezaDoc>();
    doc->OnNewDocument();
    docHost.answers = {{10, 20, 5}, {3, 30}, {1, 2, 3, 0, 0, 30, 1}};
    doc->OnCreate3DBox();
    doc->OnCreate3DCylinder();
    SceneModel& scene = *doc->Scene();
    for (SceneNode& n : scene.nodes) n.selected = true;
    doc->OnTransform();
    for (SceneNode& n : scene.nodes) n.selected = true;
    doc->OnBooleanUnion();
    EXPECT_TRUE(doc->ImportModel(plat::FromPath(step)));
    EngravingParams p;
    p.layers = 3;
    p.layerH = 0.5f;
    p.sliceMode = 1;
    p.voronoiEnabled = true;
    p.voronoiSeed = 11;
    p.folder = plat::FromPath(out);
    fs::create_directories(out);
    SceneNode& united = scene.nodes.front();
    log.Op("Engraving", "Generate", true, L"", p.ToJson(united.name).c_str());
    EngravingParams run = p;
    run.source = BuildSourceIdentity(scene, doc->GetPathName(), doc->GetTitle());
    run.source.params_hash = run.MakeKey();
    EXPECT_GT(RunGeomCore(&united, run, nullptr, {}, nullptr, nullptr), 0);
    doc.reset();
    log.Shutdown();
    return DxfFiles(out);
}

// Every file of a folder with its bytes.
std::map<std::string, std::string> FolderFiles(const fs::path& folder) {
    std::map<std::string, std::string> files;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec))
        files[e.path().filename().string()] = testsupport::ReadBytes(e.path());
    return files;
}

TEST_F(ReplayRunProgram, RecordedSessionReplaysUnattended) {
    const fs::path journal = root / "rec.rlog";
    const fs::path outA = root / "outA", outB = root / "outB";
    const fs::path step = root / "screw.step";
    const auto filesA = RecordAnalysis(docHost, journal, step, outA);
    ASSERT_FALSE(filesA.empty());

    const fs::path report = root / "r.json";
    const std::vector<std::string> args = {"--replay-run",
                                           journal.string(),
                                           "--no-doc",
                                           "--remap",
                                           outA.string() + "=" + outB.string(),
                                           "--report",
                                           report.string()};
    ASSERT_EQ(apptest::RunProgram(args, kHangGuard), 0) << testsupport::ReadBytes(report);
    EXPECT_EQ(testsupport::Jq(report, ".ok"), "true");
    EXPECT_EQ(testsupport::Jq(report, ".exit_code"), "0");
    EXPECT_EQ(testsupport::Jq(report, "(.steps.done == .steps.total) and (.steps.total > 0)"),
              "true");
    EXPECT_EQ(testsupport::Jq(report, ".steps.failed + .steps.unregistered | length"), "0");
    // The replayed analysis is the recorded one, in the replay's own folder.
    EXPECT_EQ(DxfFiles(testsupport::Jq(report, ".output_folders[0]")), filesA);
    EXPECT_FALSE(fs::exists(outB));

    // The imported file moved, no remap for it.
    fs::rename(step, root / "moved.step");
    ASSERT_EQ(apptest::RunProgram(args, kHangGuard), 3);
    EXPECT_EQ(testsupport::Jq(report, ".infra_error"), "PathMissing: " + step.string());
}

// Replays of one journal started together beside the job that the journal
// analysed, now paused with its checkpoint in the program's own output
// folder: each replay analyses into a folder of its own and reports its own
// run, passing (the paused job is the operator's, never offered to a
// replay); the paused job's folder keeps every byte, its checkpoint among
// them.
TEST_F(ReplayRunProgram, ReplaysSideBySideLeaveThePausedJobsFolderAlone) {
    const fs::path journal = root / "rec.rlog";
    const fs::path job = plat::LocalDataDir() / "OrvoVuveza" / "temp";
    const auto recorded = RecordAnalysis(docHost, journal, root / "screw.step", job);
    ASSERT_FALSE(recorded.empty());
    testsupport::WriteBytes(job / "mfg_resume.json",
                            WriteResumeCheckpoint("main", 2, 1, -1, 3, "{}", ""));
    const auto paused = FolderFiles(job);

    constexpr int kReplays = 3;
    std::vector<pid_t> pids;
    for (int k = 0; k < kReplays; ++k)
        pids.push_back(
            apptest::StartProgram({"--replay-run", journal.string(), "--no-doc", "--report",
                                   (root / ("r" + std::to_string(k) + ".json")).string()}));
    std::set<std::string> folders, runLogs;
    for (int k = 0; k < kReplays; ++k) {
        SCOPED_TRACE("replay " + std::to_string(k));
        ASSERT_GT(pids[k], 0);
        int status = 0;
        for (auto end = std::chrono::steady_clock::now() + kHangGuard;
             waitpid(pids[k], &status, WNOHANG) != pids[k];) {
            if (std::chrono::steady_clock::now() > end) {
                kill(pids[k], SIGKILL);
                waitpid(pids[k], &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        const fs::path report = root / ("r" + std::to_string(k) + ".json");
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << testsupport::ReadBytes(report);
        EXPECT_EQ(testsupport::Jq(report, ".prompts | length"), "0");
        const std::string folder = testsupport::Jq(report, ".output_folders[0]");
        EXPECT_EQ(DxfFiles(folder), recorded);
        folders.insert(folder);
        runLogs.insert(testsupport::Jq(report, ".run_log"));
    }
    EXPECT_EQ(folders.size(), static_cast<size_t>(kReplays));
    EXPECT_EQ(runLogs.size(), static_cast<size_t>(kReplays));
    EXPECT_EQ(FolderFiles(job), paused);
}

// The operator's program waits at its start-up question about the job
// paused in its output folder while replays of that job's journal run: the
// replays pass in folders of their own, the folder keeps every byte, the
// question stays up, and Yes then opens the job's run.
TEST_F(ReplayRunProgram, ReplaysBesideAnOperatorAtTheStartUpQuestion) {
    const fs::path journal = root / "rec.rlog";
    const fs::path job = plat::LocalDataDir() / "OrvoVuveza" / "temp";
    const auto recorded = RecordAnalysis(docHost, journal, root / "screw.step", job);
    ASSERT_FALSE(recorded.empty());
    testsupport::WriteBytes(job / "mfg_resume.json",
                            WriteResumeCheckpoint("main", 1, 1, -1, 2, "{}", ""));
    const auto paused = FolderFiles(job);

    testsupport::ScopedEnv lang{"LANG", "en_US.UTF-8"};
    testsupport::ScopedEnv coreEvents{"GDK_CORE_DEVICE_EVENTS", "1"};
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    const std::shared_ptr<Display> closeDisplay(display, [](Display* d) { XCloseDisplay(d); });
    XSetErrorHandler(testsupport::XIgnoreErrors);
    const pid_t operatorPid = apptest::StartProgram({});
    ASSERT_GT(operatorPid, 0);
    const std::shared_ptr<void> reap(nullptr, [operatorPid](void*) {
        kill(operatorPid, SIGKILL);
        waitpid(operatorPid, nullptr, 0);
    });
    // The first viewable window of the program that `take` accepts; 0 when
    // none came before the hang guard.
    const auto windowOf = [&](const std::function<bool(const testsupport::XTopWindow&)>& take) {
        const auto end = std::chrono::steady_clock::now() + kHangGuard;
        while (std::chrono::steady_clock::now() < end) {
            for (const testsupport::XTopWindow& t :
                 testsupport::XTopWindowsOf(display, operatorPid))
                if (t.viewable && !t.popup && take(t)) return t.id;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return Window(0);
    };
    const Window frame = windowOf([](const testsupport::XTopWindow& t) { return t.width > 200; });
    ASSERT_NE(frame, 0u) << "the main window was never mapped";
    const Window question =
        windowOf([&](const testsupport::XTopWindow& t) { return t.id != frame; });
    ASSERT_NE(question, 0u) << "no start-up question";

    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE("replay " + std::to_string(k));
        const fs::path report = root / ("r" + std::to_string(k) + ".json");
        ASSERT_EQ(apptest::RunProgram(
                      {"--replay-run", journal.string(), "--no-doc", "--report", report.string()},
                      kHangGuard),
                  0)
            << testsupport::ReadBytes(report);
        EXPECT_EQ(DxfFiles(testsupport::Jq(report, ".output_folders[0]")), recorded);
    }
    EXPECT_EQ(FolderFiles(job), paused);
    EXPECT_NE(windowOf([&](const testsupport::XTopWindow& t) { return t.id == question; }), 0u)
        << "the question went while the replays ran";

    // Yes, then OK to what the resume says, each box by its default button,
    // until the run is up.
    Window run = 0;
    const auto end = std::chrono::steady_clock::now() + kHangGuard;
    auto nextReturn = std::chrono::steady_clock::now();
    while (run == 0 && std::chrono::steady_clock::now() < end) {
        for (const testsupport::XTopWindow& t : testsupport::XTopWindowsOf(display, operatorPid)) {
            if (!t.viewable || t.popup || t.id == frame) continue;
            if (t.name.find("加工執行") != std::string::npos) {
                run = t.id;
                break;
            }
            if (std::chrono::steady_clock::now() >= nextReturn) {
                testsupport::XSendReturn(display, t.id);
                nextReturn = std::chrono::steady_clock::now() + std::chrono::seconds(2);
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (const char* dir = std::getenv("ORVO_SCREENSHOT_DIR"))
        testsupport::RunCommand("import -window root '" +
                                (fs::path(dir) / "replay-beside-question.png").string() + "'");
    EXPECT_NE(run, 0u) << "Yes opened no run";
}

// The recorded job folder, on a path with spaces and Chinese characters,
// made read-only, then moved away: a replay of its journal passes each time
// in a folder of its own, never writes into the recorded folder, and never
// makes it again where it was.
TEST_F(ReplayRunProgram, AReplayNeedsNothingOfTheRecordedJobFolder) {
    const fs::path journal = root / "rec.rlog";
    const fs::path job = root / "工作 資料夾" / "第 1 件 job";
    const auto recorded = RecordAnalysis(docHost, journal, root / "screw.step", job);
    ASSERT_FALSE(recorded.empty());
    testsupport::WriteBytes(job / "mfg_resume.json",
                            WriteResumeCheckpoint("main", 2, 1, -1, 3, "{}", ""));
    const auto paused = FolderFiles(job);
    const fs::path report = root / "r.json";
    const std::vector<std::string> args = {"--replay-run", journal.string(), "--no-doc", "--report",
                                           report.string()};

    fs::permissions(job, fs::perms::owner_read | fs::perms::owner_exec);
    const std::shared_ptr<void> writable(nullptr, [&job](void*) {
        std::error_code ec;
        fs::permissions(job, fs::perms::owner_all, ec);
    });
    ASSERT_EQ(apptest::RunProgram(args, kHangGuard), 0) << testsupport::ReadBytes(report);
    EXPECT_EQ(DxfFiles(testsupport::Jq(report, ".output_folders[0]")), recorded);
    EXPECT_EQ(FolderFiles(job), paused);

    fs::permissions(job, fs::perms::owner_all);
    const fs::path moved = root / "moved job";
    fs::rename(job, moved);
    ASSERT_EQ(apptest::RunProgram(args, kHangGuard), 0) << testsupport::ReadBytes(report);
    EXPECT_EQ(DxfFiles(testsupport::Jq(report, ".output_folders[0]")), recorded);
    EXPECT_FALSE(fs::exists(job));
    EXPECT_EQ(FolderFiles(moved), paused);
}

// Replays side by side whose reports share one folder: each keeps a journal
// of its own there, "session.rlog" the first, the other numbered, each
// holding its own replay's run whole and no other's. Each replay is held
// still (SIGSTOP) once its run has begun, so both live at once.
TEST_F(ReplayRunProgram, ReplaysSideBySideKeepTheirJournalsApart) {
    const fs::path journal = root / "rec.rlog";
    ASSERT_FALSE(RecordAnalysis(docHost, journal, root / "screw.step", root / "job").empty());
    const fs::path reports = root / "reports";
    fs::create_directories(reports);
    // Two are enough here; the log's own tests hold more side by side.
    const std::vector<std::string> journals = {"session.rlog", "session-2.rlog"};
    std::vector<pid_t> pids;
    auto tag = [this](size_t k) { return shmTagValue + "j" + std::to_string(k); };
    const std::shared_ptr<void> reap(nullptr, [&](void*) {
        for (pid_t pid : pids) {
            kill(pid, SIGKILL);
            kill(pid, SIGCONT);
            waitpid(pid, nullptr, 0);
        }
        for (size_t k = 0; k < journals.size(); ++k) {
            testsupport::ScopedEnv ownTag{"ORVO_SHM_TAG", tag(k)};
            apptest::EndCollectorsTagged(tag(k));
            plat::UnlinkTaggedSharedObjects();
        }
    });
    auto report = [&](size_t k) { return reports / ("r" + std::to_string(k) + ".json"); };
    for (size_t k = 0; k < journals.size(); ++k) {
        SCOPED_TRACE("replay " + std::to_string(k));
        {
            // A channel of its own: one held still may hold a shared one's lock.
            testsupport::ScopedEnv ownTag{"ORVO_SHM_TAG", tag(k)};
            pids.push_back(apptest::StartProgram(
                {"--replay-run", journal.string(), "--no-doc", "--report", report(k).string()}));
        }
        ASSERT_GT(pids[k], 0);
        // Until its run has begun in a journal of its own; a replay that
        // writes elsewhere ends first, and one that never begins is ended by
        // the test's own time-out.
        while (testsupport::ReadBytes(reports / journals[k]).find("act=RunBegin") ==
               std::string::npos) {
            ASSERT_EQ(waitpid(pids[k], nullptr, WNOHANG), 0)
                << "ended without a run in " << journals[k];
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_EQ(kill(pids[k], SIGSTOP), 0);
    }
    for (pid_t pid : pids) kill(pid, SIGCONT);
    for (size_t k = 0; k < pids.size(); ++k) {
        SCOPED_TRACE("replay " + std::to_string(k));
        int status = 0;
        ASSERT_EQ(waitpid(pids[k], &status, 0), pids[k]);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << testsupport::ReadBytes(report(k));
    }
    for (size_t k = 0; k < pids.size(); ++k) {
        SCOPED_TRACE(journals[k]);
        const std::string text = testsupport::ReadBytes(reports / journals[k]);
        EXPECT_EQ(text.rfind("\xEF\xBB\xBF", 0), 0u);
        EXPECT_EQ(text.find("\xEF\xBB\xBF", 3), std::string::npos);
        // Whole records, each its own run's.
        int runs = 0;
        size_t start = 3;
        for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
            const std::string line = text.substr(start, end - start);
            EXPECT_TRUE(!line.empty() && line.front() == '[' && line.back() == ']') << line;
            if (line.find("act=RunBegin") == std::string::npos) continue;
            ++runs;
            EXPECT_NE(line.find(testsupport::Jq(report(k), ".run_id")), std::string::npos) << line;
        }
        EXPECT_EQ(start, text.size()) << "a record left open";
        EXPECT_EQ(runs, 1);
    }
    pids.clear();
}

// Two replays side by side, each with a crash marker of its own: the second
// replay ends while the first one is held still (SIGSTOP) in the middle of
// its run, and leaves the first one's marker alone; the first one then
// crashes, and its crash record names its own run log.
TEST_F(ReplayRunProgram, ReplaysSideBySideKeepTheirOwnCrashMarkers) {
    const fs::path journal = root / "rec.rlog";
    ASSERT_FALSE(RecordAnalysis(docHost, journal, root / "screw.step", root / "job").empty());
    const fs::path crash = plat::LocalDataDir() / "OrvoVuveza" / "crash";

    const pid_t first = apptest::StartProgram(
        {"--replay-run", journal.string(), "--no-doc", "--report", (root / "r1.json").string()});
    ASSERT_GT(first, 0);
    const std::shared_ptr<void> reap(nullptr, [first](void*) {
        kill(first, SIGKILL);
        kill(first, SIGCONT);
        waitpid(first, nullptr, 0);
    });
    const fs::path firstMarker = crash / ReplayMarkerName(first);
    // Until its marker stands or it ends; a replay that does neither is
    // ended by the test's own time-out.
    while (!fs::exists(firstMarker)) {
        ASSERT_EQ(waitpid(first, nullptr, WNOHANG), 0) << "the first replay ended too soon";
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(kill(first, SIGSTOP), 0);
    const std::wstring firstRunLog = DecodeKvlogPathFile(testsupport::ReadBytes(firstMarker));
    ASSERT_FALSE(firstRunLog.empty());

    // The second one traces into a channel of its own: the first one, held
    // still, may hold the shared one's lock.
    const fs::path secondReport = root / "r2.json";
    int secondCode = -1;
    {
        testsupport::ScopedEnv ownTag{"ORVO_SHM_TAG", shmTagValue + "b"};
        secondCode = apptest::RunProgram(
            {"--replay-run", journal.string(), "--no-doc", "--report", secondReport.string()},
            kHangGuard);
        apptest::EndCollectorsTagged(shmTagValue + "b");
        plat::UnlinkTaggedSharedObjects();
    }
    ASSERT_EQ(secondCode, 0) << testsupport::ReadBytes(secondReport);
    EXPECT_NE(plat::Utf8ToWide(testsupport::Jq(secondReport, ".run_log")), firstRunLog);
    // The second one's marker went with its end; the first one's stays.
    std::vector<std::string> markers;
    for (const auto& e : fs::directory_iterator(crash))
        if (e.path().filename().string().rfind("replay_path", 0) == 0)
            markers.push_back(e.path().filename().string());
    EXPECT_EQ(markers, std::vector<std::string>{ReplayMarkerName(first)});
    EXPECT_EQ(DecodeKvlogPathFile(testsupport::ReadBytes(firstMarker)), firstRunLog)
        << "the second replay's end took the first one's marker";

    // The first one crashes in the middle of its run.
    kill(first, SIGABRT);
    kill(first, SIGCONT);
    int status = 0;
    ASSERT_EQ(waitpid(first, &status, 0), first) << "the crashed replay was not reaped";
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == kCrashExitCode) << status;
    EXPECT_TRUE(fs::exists(crash / "crash_info.txt"));
    EXPECT_EQ(DecodeKvlogPathFile(testsupport::ReadBytes(crash / "replay_path.txt")), firstRunLog);
    EXPECT_FALSE(fs::exists(firstMarker));
}

// A replay ended from outside in the middle of its analysis (a logout, a
// `kill`): it ends, without a crash, with a code that no caller reads as a
// pass; the next replay takes its half-written work folder away and passes.
// A passed replay keeps its folder only when a report, which names it, was
// asked for.
TEST_F(ReplayRunProgram, AReplayEndedFromOutsideNeverPassesAndLeavesNothingBehind) {
    const fs::path journal = root / "rec.rlog";
    ASSERT_FALSE(RecordAnalysis(docHost, journal, root / "screw.step", root / "job").empty());
    const fs::path temp = fs::temp_directory_path();
    const fs::path crash = plat::LocalDataDir() / "OrvoVuveza" / "crash";
    auto workFolders = [&temp] {
        std::set<fs::path> found;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(temp, ec))
            if (e.path().filename().string().rfind("orvo-replay-", 0) == 0) found.insert(e.path());
        return found;
    };
    const fs::path report = root / "r.json";
    const pid_t pid = apptest::StartProgram(
        {"--replay-run", journal.string(), "--no-doc", "--report", report.string()});
    ASSERT_GT(pid, 0);
    const std::shared_ptr<void> reap(nullptr, [pid](void*) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    });
    // Until its analysis has begun in its own folder; a replay that never
    // gets there is ended by the test's own time-out.
    for (bool begun = false; !begun;) {
        ASSERT_EQ(waitpid(pid, nullptr, WNOHANG), 0) << "the replay ended before its analysis";
        for (const fs::path& w : workFolders()) begun = begun || fs::exists(w / "01-job");
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
    EXPECT_FALSE(fs::exists(crash / "crash_info.txt")) << "the replay crashed at its end";
    EXPECT_FALSE(fs::exists(report)) << testsupport::ReadBytes(report);
    const auto left = workFolders();
    ASSERT_EQ(left.size(), 1u);

    ASSERT_EQ(apptest::RunProgram(
                  {"--replay-run", journal.string(), "--no-doc", "--report", report.string()},
                  kHangGuard),
              0)
        << testsupport::ReadBytes(report);
    EXPECT_FALSE(fs::exists(*left.begin())) << "the killed replay's folder stayed";
    const auto reported = workFolders();
    EXPECT_EQ(reported.size(), 1u) << "the report names its folder";

    // Passed with no report asked for: its folder goes with it.
    ASSERT_EQ(apptest::RunProgram({"--replay-run", journal.string(), "--no-doc"}, kHangGuard), 0);
    EXPECT_EQ(workFolders(), reported);
}

TEST_F(ReplayRunProgram, MissingProjectPictureGivesOnePromptNotAHang) {
    const fs::path journal = root / "proj.rlog";
    const fs::path picture = root / "pic.png";
    testsupport::WriteBytes(picture, "not really a picture");
    const fs::path project = root / "p.slc";
    OrvoLogService& log = OrvoLogService::Instance();
    log.SetJournalOverridePath(plat::FromPath(journal));
    log.BindTracer(L"");
    {
        COrvoVuvezaDoc doc;
        doc.OnNewDocument();
        docHost.answers = {{4, 4, 4}};
        doc.OnCreate3DBox();
        SceneNode& node = doc.Scene()->nodes.front();
        node.texture.texturePath = plat::FromPath(picture);
        node.texture.enabled = true;
        ASSERT_TRUE(doc.OnSaveDocument(plat::FromPath(project)));
        // The session that works on the saved project.
        log.SetDocument("p.slc", project.string().c_str());
        docHost.answers = {{2, 2, 2}};
        doc.OnCreate3DBox();
    }
    log.Shutdown();
    // The picture and the project's own copy of it are both gone.
    fs::remove(picture);
    ASSERT_TRUE(fs::is_directory(root / "textures"));
    fs::remove_all(root / "textures");

    const fs::path report = root / "r.json";
    ASSERT_EQ(apptest::RunProgram({"--replay-run", journal.string(), "--report", report.string()},
                                  kHangGuard),
              2)
        << testsupport::ReadBytes(report);
    EXPECT_EQ(testsupport::Jq(report, ".prompts | length"), "1");
    EXPECT_EQ(testsupport::Jq(report, ".doc.loaded"), "true");
    EXPECT_EQ(testsupport::Jq(report, ".replay_status"), "Completed");
}

// Hostile geometry on the program's own read paths: a recorded session that
// opens a project and imports a model, replayed after the project's geometry
// and the model were swapped for files that crash the kernel's readers or
// make them ask for gigabytes. The program refuses them and finishes the
// replay with an exit code of its own, neither crashing nor hanging.
// `model` is under the model fuzz corpora, `project` under the project one.
void ReplayWithHostileGeometry(const fs::path& root, AnsweringHost& docHost, const char* model,
                               const char* project) {
    const std::string corpus = "tests/document/fuzz/corpus/";
    const fs::path journal = root / "s.rlog", saved = root / "p.slc";
    const bool step = fs::path(model).extension() == ".step";
    const fs::path part = root / (step ? "part.step" : "part.igs");
    fs::copy_file(testsupport::OcctDataPath(step ? "step/screw.step" : "iges/hammer.iges"), part);
    OrvoLogService& log = OrvoLogService::Instance();
    log.SetJournalOverridePath(plat::FromPath(journal));
    log.BindTracer(L"");
    // The model's free surfaces raise the question of sewing them: answered
    // as nobody at the keyboard would, whether or not an earlier test of
    // this process started the toolkit.
    plat::SetPromptAnswerer(
        [](const plat::PromptRequest& r) { return plat::DefaultUnattendedAnswer(r.flags); });
    const std::shared_ptr<void> unanswer(nullptr, [](void*) { plat::SetPromptAnswerer(nullptr); });
    {
        COrvoVuvezaDoc doc;
        doc.OnNewDocument();
        docHost.answers = {{4, 4, 4}};
        doc.OnCreate3DBox();
        ASSERT_TRUE(doc.OnSaveDocument(plat::FromPath(saved)));
        log.SetDocument("p.slc", saved.string().c_str());
        ASSERT_TRUE(doc.ImportModel(plat::FromPath(part)));
    }
    log.Shutdown();
    fs::copy_file(testsupport::SourcePath(corpus + model), part,
                  fs::copy_options::overwrite_existing);
    fs::copy_file(testsupport::SourcePath(corpus + "slc/" + project), saved,
                  fs::copy_options::overwrite_existing);

    // The program ends by itself; the limit only guards against a hang, with
    // room for a machine that runs many programs at once.
    const fs::path report = root / "r.json";
    const int code = apptest::RunProgram(
        {"--replay-run", journal.string(), "--report", report.string()}, kHangGuard);

    EXPECT_GT(code, 0) << testsupport::ReadBytes(report);  // -1: a signal ended it, or it hung
    EXPECT_EQ(testsupport::Jq(report, ".doc.loaded"), "true");
    EXPECT_EQ(testsupport::Jq(report, ".steps.failed | length"), "1");
}

TEST_F(ReplayRunProgram, HostileStepAndProjectGeometryAreRefusedAndTheProgramLives) {
    ReplayWithHostileGeometry(root, docHost,
                              "model_step/oriented_edge_self_cycle_ctrl_byte_segv.step",
                              "bintools_polygon_on_triangulation_6.9GB.slc");
}

TEST_F(ReplayRunProgram, HostileIgesAndProjectGeometryAreRefusedAndTheProgramLives) {
    ReplayWithHostileGeometry(root, docHost, "model_iges/composite_curve_on_surface_cycle_segv.igs",
                              "slc-geometry-count-22GB.slc");
}

// A recorded import of /dev/zero: the import reads only regular files, so
// the step fails before a byte is read and the program ends on its own (the
// STEP pre-check used to read the device forever). It takes about 5 s on an
// idle machine, over 30 s on one that runs many programs at once and
// several times that under the sanitizer; the limit only guards against a
// hang.
TEST_F(ReplayRunProgram, ImportOfADeviceFailsAndTheProgramEnds) {
    const fs::path report = root / "r.json";
    // A copy: the replay writes its run log beside the journal it replays.
    const fs::path journal = root / "import_dev_zero.rlog";
    fs::copy_file(testsupport::SourcePath("tests/app/fixtures/import_dev_zero.rlog"), journal);

    const int code = apptest::RunProgram(
        {"--replay-run", journal.string(), "--no-doc", "--report", report.string()}, kHangGuard);

    EXPECT_GT(code, 0) << testsupport::ReadBytes(report);  // -1: it did not end in time
    EXPECT_EQ(testsupport::Jq(report, ".steps.failed | join(\",\")"), "Model::Import");
}

// Replayed imports of meshes with NaN or infinite corners fail their steps:
// no part without a usable box reaches the scene.
TEST_F(ReplayRunProgram, ImportsOfMeshesWithNonFiniteCornersFail) {
    const std::string corpus = "tests/document/fuzz/corpus/";
    std::string journal =
        "\xEF\xBB\xBF[SES|2026-12-12T10:00:00.000|seq=00000|ver=1.0|host=ho|doc=a.slc|"
        "docPath=/nonexistent/a.slc]\n";
    int seq = 1;
    for (const char* model : {"model_obj/nan_inf_vertices.obj", "model_stl/binary_nan_inf.stl"}) {
        const fs::path copy = root / fs::path(model).filename();
        fs::copy_file(testsupport::SourcePath(corpus + model), copy);
        journal += "[OP |2026-12-12T10:00:0" + std::to_string(seq) + ".000|seq=0000" +
                   std::to_string(seq) + "|cat=Model|act=Import|ok=1|msg=i|p={\"path\":\"" +
                   copy.string() + "\"}]\n";
        ++seq;
    }
    const fs::path log = root / "nan.rlog", report = root / "r.json";
    testsupport::WriteBytes(log, journal);

    const int code = apptest::RunProgram(
        {"--replay-run", log.string(), "--no-doc", "--report", report.string()}, kHangGuard);

    EXPECT_GT(code, 0) << testsupport::ReadBytes(report);
    EXPECT_EQ(testsupport::Jq(report, ".steps.failed | length"), "2");
}

// The view's presets as it records them, replayed in the running program:
// every record is a step done (the isometric one is written "ISO"), and each
// replayed command reaches the document window's 3D view, which records it
// again as it applies it.
TEST_F(ReplayRunProgram, ViewPresetsReplayThroughTheView) {
    const fs::path journal = root / "views.rlog";
    OrvoLogService& log = OrvoLogService::Instance();
    log.SetJournalOverridePath(plat::FromPath(journal));
    log.BindTracer(L"");
    {
        COrvoVuvezaDoc doc;
        doc.OnNewDocument();
        docHost.answers = {{40, 30, 20}};
        doc.OnCreate3DBox();
        for (const char* name : {"Top", "ISO", "FitAll", "Bottom"})
            log.Op("View", "SetView", true, L"",
                   (std::string("{\"view\":\"") + name + "\"}").c_str());
    }
    log.Shutdown();

    const fs::path report = root / "r.json";
    ASSERT_EQ(apptest::RunProgram({"--replay-run", journal.string(), "--report", report.string()},
                                  kHangGuard),
              0)
        << testsupport::ReadBytes(report);
    EXPECT_EQ(testsupport::Jq(report, ".steps.failed + .steps.unregistered | length"), "0");
    EXPECT_EQ(testsupport::Jq(report, "(.steps.done == .steps.total) and (.steps.total >= 5)"),
              "true");
    // The view writes a record of its own only when it applied the preset.
    EXPECT_EQ(testsupport::Jq(report, "[.ops_seen[] | select(. == \"View::SetView\")] | length"),
              "4");
}

// A 50 mm box given a size or a scale of 1e308 mm in a replayed session: the
// program once meshed such a shape for its view without end. Every such step
// now fails and changes nothing, the pane's own edits replay from their
// records, and the program ends in time.
TEST_F(ReplayRunProgram, StepsBeyondTheSceneLimitFailInsteadOfHanging) {
    const fs::path journal = root / "limit.rlog";
    OrvoLogService& log = OrvoLogService::Instance();
    log.SetJournalOverridePath(plat::FromPath(journal));
    log.BindTracer(L"");
    {
        COrvoVuvezaDoc doc;
        doc.OnNewDocument();
        docHost.answers = {{50, 50, 50}};
        doc.OnCreate3DBox();
        const int32_t id = doc.Scene()->nodes.front().id;
        ASSERT_EQ(ModelEditProperty(doc, id, testsupport::NumberEdit(NodeProperty::SizeX, 20)),
                  NodeEditResult::Done);
        const std::string ids = "\"ids\":[" + std::to_string(id) + "]";
        const std::string node = "{\"node\":" + std::to_string(id);
        log.Op("Model", "EditProperty", true, L"",
               (node + ",\"prop\":\"W\",\"value\":1e308}").c_str());
        const std::string scale =
            "{\"count\":1,\"tx\":0,\"ty\":0,\"tz\":0,\"rx\":0,\"ry\":0,"
            "\"rz\":0,\"sc\":1e308,";
        log.Op("Model", "Transform", true, L"", (scale + ids + "}").c_str());
        log.Op("Gizmo", "Transform", true, L"",
               ("{\"mode\":\"Scale\",\"axis\":\"X\",\"delta\":1e308," + ids + "}").c_str());
        ASSERT_EQ(ModelEditProperty(doc, id, testsupport::NumberEdit(NodeProperty::PosY, 7)),
                  NodeEditResult::Done);
    }
    log.Shutdown();

    const fs::path report = root / "r.json";
    const int code = apptest::RunProgram(
        {"--replay-run", journal.string(), "--report", report.string()}, kHangGuard);
    ASSERT_GE(code, 0) << "killed at the hang guard, or ended by a signal: "
                       << testsupport::ReadBytes(report);
    EXPECT_EQ(testsupport::Jq(report, ".steps.unregistered | length"), "0");
    EXPECT_EQ(testsupport::Jq(report, ".steps.failed | sort | join(\",\")"),
              "Gizmo::Transform,Model::EditProperty,Model::Transform")
        << testsupport::ReadBytes(report);
    EXPECT_EQ(
        testsupport::Jq(report, "[.ops_seen[] | select(. == \"Model::EditProperty\")] | length"),
        "2");
}

}  // namespace
