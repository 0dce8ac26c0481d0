// The headless run against the fake marking controller on loopback: a real
// analysis folder engraved region by region, resumed after an interruption,
// a three-part batch with its parts_progress.json, and a replay of the run's
// own tape.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <numeric>
#include <mutex>
#include <iostream>
#include <set>
#include <unistd.h>

#include "UiLoop.h"
#include "DriverTestSupport.h"
#include "FakeController.h"
#include "JobTestSupport.h"
#include "job/PathDataSource.h"
#include "job/SlcxPack.h"
#include "job/SlcxPathSource.h"
#include "job/StartRecord.h"
#include "platform/Crypto.h"
#include "platform/Files.h"
#include "job/ResumeCheckpoint.h"
#include "job/RunModel.h"
#include "platform/Number.h"
#include "job/PreviewLoader.h"
#include "log/ResString.h"
#include "platform/Prompt.h"
#include "platform/Text.h"
#include "platform/Paths.h"
#include "replay/state/ReplayEngine.h"
#include "replay/state/ReplayState.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

using jobtest::ScratchRoot;

using jobtest::UiLoop;

// Rewrites the folder's engraving_meta.json through the jq filter `filter`;
// the shell's exit status.
int EditMetaWithJq(const fs::path& folder, const std::string& filter) {
    const std::string meta = jobtest::Quote((folder / "engraving_meta.json").string());
    int status = -1;
    jobtest::Shell("jq " + jobtest::Quote(filter) + " " + meta + " > " + meta + ".new && mv " +
                       meta + ".new " + meta,
                   &status);
    return status;
}

// Taken before any test isolates its home (and with it TMPDIR).
const fs::path g_tempRoot = ScratchRoot();

// One analysis per part and process (ctest runs the cases side by side).
const fs::path& AnalysisFolder(jobtest::Part part) {
    static std::map<jobtest::Part, fs::path> folders;
    auto it = folders.find(part);
    if (it != folders.end()) return it->second;
    fs::path f = g_tempRoot / plat::CFormat("run_model_%d_%d", static_cast<int>(part), ::getpid()) /
                 "part_001";
    fs::remove_all(f.parent_path());
    EXPECT_TRUE(jobtest::MakeAnalysisFolder(f, part));
    return folders[part] = f;
}

const fs::path& BoxFolder() {
    return AnalysisFolder(jobtest::Part::Box);
}

std::string FileSha256(const fs::path& p) {
    uint8_t d[32];
    if (!plat::Sha256(testsupport::ReadBytes(p), d)) return "";
    std::string s;
    for (uint8_t b : d) s += plat::CFormat("%02x", b);
    return s;
}

// Packs the folder and opens the package as a run's external source.
std::unique_ptr<SlcxPathSource> PackageOf(const fs::path& folder, const fs::path& package) {
    SlcxHeader h;
    SlcxPackStats st;
    EXPECT_EQ(SlcxPackFolder(folder.wstring(), package.wstring(), h, "", "", &st, {}, {2}),
              kSlcxOk);
    auto src = std::make_unique<SlcxPathSource>();
    EXPECT_EQ(src->Open(package.wstring()), kSlcxOk);
    return src;
}

// Copies the analysis into `to` (a fresh folder).
fs::path CopyFolder(const fs::path& from, const fs::path& to) {
    fs::remove_all(to);
    fs::create_directories(to.parent_path());
    fs::copy(from, to, fs::copy_options::recursive);
    return to;
}

// Every region file the catalog names.
std::multiset<std::string> CatalogFiles(const fs::path& folder) {
    MetaLoadResult r = LoadMetaCatalog(folder.wstring() + L"/", nullptr, nullptr);
    std::multiset<std::string> s;
    for (const auto& e : r.catalog.main) s.insert(plat::WideToUtf8(r.catalog.FileName(e)));
    for (const auto& e : r.catalog.clean)
        s.insert(plat::CFormat("layer_%03d_clean_region_%03d.dxf", e.layer, e.region));
    for (const auto& e : r.catalog.polish)
        s.insert(plat::CFormat("polish_pass_%02d_region_%03d.dxf", e.pass, e.region));
    return s;
}

std::string BaseName(const std::string& addLogoLine) {
    size_t tag = addLogoLine.rfind(":WORKLOGO:0]");
    size_t slash = addLogoLine.find_last_of("/\\", tag);
    return addLogoLine.substr(slash + 1, tag - slash - 1);
}

// Regions the controller saw through to END[], in order.
std::vector<std::string> CompletedRegions(const std::vector<std::string>& lines) {
    std::vector<std::string> done;
    std::string current;
    for (const std::string& l : lines) {
        if (l.rfind("ADD_LOGO_BYNAME[", 0) == 0)
            current = BaseName(l);
        else if (l == "END[]" && !current.empty()) {
            done.push_back(current);
            current.clear();
        }
    }
    return done;
}

struct Harness {
    UiLoop ui;
    jobtest::YesToAll yes;
    InstantSleeper sleeper;
    jobtest::FixedRunSettings settings;
    jobtest::FakeController fake;
    AlertAnswerer answerer;
    std::vector<RemoteAlert> alerts;
    Harness() {
        settings.c.port = fake.Port();
        settings.safeZ = 100.0;  // above every part
    }

    RunModelInit Init(const fs::path& folder) {
        RunModelInit init;
        init.folder = WithTrailingSeparator(folder.wstring());
        MetaLoadResult r = LoadMetaCatalog(init.folder, nullptr, nullptr);
        int32_t layers = 0, passes = 1, dotMax = 0;
        for (const auto& e : r.catalog.main) {
            if (e.dot_layer)
                dotMax = std::max(dotMax, e.layer);
            else
                layers = std::max(layers, e.layer), passes = std::max(passes, e.pass);
        }
        init.layerCount = std::max(layers, dotMax);
        init.passCount = passes;
        init.dotLayerStart = dotMax > 0 ? layers : 0;
        int32_t polish = 0;
        for (const auto& e : r.catalog.polish) polish = std::max(polish, e.pass + 1);
        init.polishEnabled = polish > 0;
        init.polishPassCount = std::max(1, polish);
        init.settings = &settings;
        init.sleeper = &sleeper;
        init.drainWindowMs = 1;
        init.answerer = [this](const RemoteAlert& a) {
            alerts.push_back(a);
            return answerer ? answerer(a) : 3;
        };
        return init;
    }

    // Starts the run and pumps until it completed or ended.
    bool Run(RunModel& m) {
        m.OnStart();
        return ui.PumpUntil([&] { return m.RunsDone() + m.RunsEnded() > 0; });
    }
    // Run, with `onPost` called at each message the model posts (from the
    // worker thread too: a kill can come between any two), and no longer
    // once the run is over.
    bool RunWatching(RunModel& m, std::function<void()> onPost) {
        ui.onPost = std::move(onPost);
        const bool ran = Run(m);
        ui.onPost = nullptr;
        return ran;
    }
};

using BatchParts = std::vector<std::pair<std::wstring, std::wstring>>;

// `count` copies of the box job below `root` (part_001 …, made anew), as the
// parts of one batch named P1 …
BatchParts BoxBatch(const fs::path& root, int count) {
    fs::remove_all(root);
    BatchParts parts;
    for (int i = 1; i <= count; ++i) {
        fs::path p = root / plat::CFormat("part_%03d", i);
        CopyFolder(BoxFolder(), p);
        parts.emplace_back(p.wstring(), plat::Utf8ToWide(plat::CFormat("P%d", i)));
    }
    return parts;
}

// The batch's run model on `h`, set up to mark; with `ngAt` > 0 the
// controller refuses the batch's `ngAt`-th logo (NG 121) and the operator
// stops the run at that alert.
std::unique_ptr<RunModel> BatchRun(Harness& h, const BatchParts& parts, int ngAt = 0) {
    if (ngAt > 0) {
        h.fake.Script("ADD_LOGO_BYNAME", ngAt, {jobtest::FakeReply::Ng, 121});
        h.answerer = [](const RemoteAlert&) { return 3; };
    }
    RunModelInit init = h.Init(fs::path(parts.front().first));
    init.parts = parts;
    auto m = std::make_unique<RunModel>(std::move(init));
    m->Setup();
    m->markMode = 1;
    return m;
}

// Runs `body` (given `full`) twice on the two-part batch below `root`, each
// time from a batch not begun (no checkpoint, no progress file): with the
// batch's progress file written, then with every write of it coming up
// short, as on a full disk.
template <class Body>
void WithProgressWrittenAndUnwritable(const fs::path& root, Body body) {
    for (const bool full : {false, true}) {
        SCOPED_TRACE(full ? "progress unwritable" : "progress written");
        for (const char* f :
             {"part_001/mfg_resume.json", "part_002/mfg_resume.json", "parts_progress.json"})
            fs::remove(root / f);
        plat::SetShortWriteHookForTest(
            [full](const fs::path& p) { return full && p.filename() == "parts_progress.json"; });
        body(full);
        plat::SetShortWriteHookForTest({});
    }
}

}  // namespace

TEST(RunModel, EngravesEveryRegionInSlotOrderFromAFolderOrAPackage) {
    testsupport::IsolatedHome home;
    struct Case {
        const char* name;
        jobtest::Part part;
        bool package;
    } cases[] = {{"box folder", jobtest::Part::Box, false},
                 {"box package", jobtest::Part::Box, true},
                 {"screw folder", jobtest::Part::Screw, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        fs::path folder =
            CopyFolder(AnalysisFolder(c.part), ScratchRoot() / "rm_all" / c.name / "f");
        RunModelInit init = h.Init(folder);
        if (c.package) {
            init.externalSource = PackageOf(folder, folder.parent_path() / "p.slcx");
            init.folder.clear();
        }
        RunModel m(std::move(init));
        m.Setup();
        ASSERT_FALSE(m.Slots().empty());
        m.markMode = 1;
        ASSERT_TRUE(h.Run(m));
        EXPECT_EQ(m.RunsDone(), 1);
        std::vector<std::string> lines = h.fake.Lines();
        std::vector<std::string> done = CompletedRegions(lines);
        std::multiset<std::string> expected = CatalogFiles(folder);
        // Slot order: the regions follow the play list.
        std::vector<std::string> order;
        for (size_t s = 0; s < m.Slots().size(); ++s) {
            const PreviewSlot& slot = m.Slots()[s];
            for (int r = 1; r <= m.RegionCountForSlot(0, static_cast<int>(s)); ++r) {
                std::string name =
                    slot.polish
                        ? plat::CFormat("polish_pass_%02d_region_%03d.dxf", slot.polishPass, r)
                    : slot.clean ? plat::CFormat("layer_%03d_clean_region_%03d.dxf", slot.layer, r)
                                 : plat::CFormat("layer_%03d_pass_%d_region_%03d.dxf", slot.layer,
                                                 slot.pass, r);
                if (expected.count(name)) order.push_back(name);
            }
        }
        std::multiset<std::string> wantHashes, gotHashes;
        for (const std::string& name : expected) wantHashes.insert(FileSha256(folder / name));
        for (const std::string& hsh : h.fake.FileHashes()) gotHashes.insert(hsh);
        // The controller read the very bytes the folder holds.
        EXPECT_EQ(gotHashes, wantHashes);
        if (c.package) {
            EXPECT_EQ(done.size(), order.size());  // extraction names, not the folder's
            EXPECT_TRUE(fs::is_empty(home.root() / "state" / "OrvoVuveza" / "player_temp"));
        } else {
            EXPECT_EQ(std::multiset<std::string>(done.begin(), done.end()), expected);
            EXPECT_EQ(done, order);
            ASSERT_GE(lines.size(), 4u);
            EXPECT_EQ(lines[0], "DEL_OBJ[WORKLOGO]");
            EXPECT_EQ(lines[1].rfind("ADD_LOGO_BYNAME[" + folder.string() + "/", 0), 0u);
            EXPECT_FALSE(fs::exists(folder / "mfg_resume.json"));
        }
        EXPECT_FALSE(m.KeepAwakeHeld());
    }
}

TEST(RunModel, ResumesAfterAnInterruptionWithoutRepeatingARegion) {
    struct Case {
        const char* name;
        std::function<void(Harness&)> interrupt;
    } cases[] = {
        {"controller drops the link",
         [](Harness& h) { h.fake.Script("E", 3, {jobtest::FakeReply::DisconnectBefore}); }},
        {"operator aborts at an error",
         [](Harness& h) {
             h.fake.Script("G_MARK_PEN", 4, {jobtest::FakeReply::Ng, 21});
             h.answerer = [](const RemoteAlert&) { return 3; };
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        fs::path folder = CopyFolder(BoxFolder(), ScratchRoot() / "rm_resume" / "f");
        // The model the analysis names, which every checkpoint records.
        ASSERT_EQ(
            EditMetaWithJq(folder,
                           ".source = {\"kind\": \"native\", \"doc_path\": \"/jobs/box.slc\", "
                           "\"display_name\": \"Box \\\"A\\\"\", \"geom_hash\": "
                           "\"0011223344556677\", \"params_hash\": \"p-7\"}"),
            0);
        c.interrupt(h);
        {
            RunModel first(h.Init(folder));
            first.Setup();
            first.markMode = 1;
            ASSERT_TRUE(h.Run(first));
            EXPECT_EQ(first.RunsEnded(), 1);
        }
        h.answerer = nullptr;
        ResumeCheckpoint cp;
        ASSERT_TRUE(ReadResumeCheckpoint(folder.wstring(), cp));
        EXPECT_EQ(cp.modelHash, "0011223344556677");
        EXPECT_EQ(cp.modelName, "Box \"A\"");
        EXPECT_EQ(cp.analysisKey, "p-7");
        RunModelInit init = h.Init(folder);
        init.resume = cp;
        RunModel second(std::move(init));
        second.Setup();
        ASSERT_TRUE(h.Run(second));
        EXPECT_EQ(second.RunsDone(), 1);
        std::vector<std::string> done = CompletedRegions(h.fake.Lines());
        EXPECT_EQ(std::multiset<std::string>(done.begin(), done.end()), CatalogFiles(folder));
        EXPECT_FALSE(fs::exists(folder / "mfg_resume.json"));
    }
}

// The controller closes the link in a slot that has a single region: the
// box that says so and the notice the status line keeps name that region
// as the one of one.
TEST(RunModel, ALostConnectionInASlotOfOneRegionNamesItAsOneOfOne) {
    fs::path folder = CopyFolder(BoxFolder(), ScratchRoot() / "rm_one_region" / "f");
    // Only the first region of every slot is kept.
    ASSERT_EQ(EditMetaWithJq(folder,
                             "walk(if type == \"array\" then map(select(type != \"object\" or "
                             "(.region // 1) <= 1)) elif type == \"object\" and "
                             "has(\"n_regions\") then .n_regions = 1 else . end)"),
              0);
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().filename().string().find("_region_001.") == std::string::npos &&
            e.path().extension() == ".dxf")
            fs::remove(e.path());

    std::vector<std::wstring> boxes;  // outlives the answerer the harness resets
    Harness h;
    plat::SetPromptAnswerer([&](const plat::PromptRequest& r) {
        boxes.push_back(r.text);
        return (r.flags & plat::MB_TYPEMASK) == plat::MB_YESNO ? plat::IDYES : plat::IDOK;
    });
    h.fake.Script("E", 2, {jobtest::FakeReply::DisconnectBefore});  // in the second slot
    RunModel m(h.Init(folder));
    m.Setup();
    ASSERT_GE(m.Slots().size(), 2u);
    ASSERT_EQ(m.RegionCountForSlot(0, 1), 1);
    m.markMode = 1;
    ASSERT_TRUE(h.Run(m));
    EXPECT_EQ(m.RunsEnded(), 1);

    const std::wstring full = LoadResString(45805);
    const std::wstring head = full.substr(0, full.find(L'\n'));
    const auto box = std::find_if(boxes.begin(), boxes.end(),
                                  [&](const std::wstring& b) { return b.rfind(head, 0) == 0; });
    ASSERT_NE(box, boxes.end());
    for (const std::wstring& text : {*box, m.StopNotice()}) {
        EXPECT_NE(text.find(L"\u5206\u5340"
                            L"1/1"),
                  std::wstring::npos)
            << plat::WideToUtf8(text);
        EXPECT_EQ(text.find(L"\u5206\u5340"
                            L"1/2"),
                  std::wstring::npos)
            << plat::WideToUtf8(text);
    }
}

TEST(RunModel, ThreePartBatchKeepsItsProgress) {
    const fs::path root = ScratchRoot() / "rm_parts";
    const BatchParts parts = BoxBatch(root, 3);
    const size_t perPart = CatalogFiles(root / "part_001").size();
    {  // The whole batch: nothing left to resume.
        Harness h;
        const auto m = BatchRun(h, parts);
        ASSERT_TRUE(h.Run(*m));
        EXPECT_EQ(m->RunsDone(), 1);
        EXPECT_EQ(CompletedRegions(h.fake.Lines()).size(), 3 * perPart);
        EXPECT_FALSE(fs::exists(root / "parts_progress.json"));
        // A part switch approaches the next part over the safe height.
        std::vector<std::string> lines = h.fake.Lines();
        int safeMoves = 0;
        for (const std::string& l : lines)
            if (l.rfind("MOVE_TO[", 0) == 0 && l.find("Z=100.0000:0]") != std::string::npos)
                ++safeMoves;
        EXPECT_EQ(safeMoves, 2 * 2);  // two parts switched, two moves each
    }
    {  // An abort inside part 2 leaves part 1 recorded as done.
        Harness h;
        const auto m = BatchRun(h, parts, static_cast<int>(perPart) + 2);
        ASSERT_TRUE(h.Run(*m));
        EXPECT_EQ(m->RunsEnded(), 1);
        std::string last = jobtest::Shell("jq -r .last_done_part " +
                                          jobtest::Quote((root / "parts_progress.json").string()));
        EXPECT_EQ(last, "1");
    }
}

// A finished part's checkpoint goes only once the batch's progress names the
// part done: with the progress file unwritable (a full disk), a run stopped
// in part 2 still leaves part 1's place, never a batch that looks unbegun
// and whose first part a resume would engrave again.
TEST(RunModel, AFinishedPartKeepsItsCheckpointWhileItsProgressCannotBeWritten) {
    const fs::path root = ScratchRoot() / "rm_parts_full";
    const BatchParts parts = BoxBatch(root, 2);
    const size_t perPart = CatalogFiles(root / "part_001").size();
    WithProgressWrittenAndUnwritable(root, [&](bool full) {
        Harness h;
        const auto m = BatchRun(h, parts, static_cast<int>(perPart) + 2);
        ASSERT_TRUE(h.Run(*m));
        EXPECT_EQ(m->RunsEnded(), 1);
        EXPECT_TRUE(fs::exists(root / "part_002" / "mfg_resume.json"));
        EXPECT_EQ(fs::exists(root / "parts_progress.json"), !full);
        // Part 1's place is on disk one way or the other.
        EXPECT_EQ(fs::exists(root / "part_001" / "mfg_resume.json"), full);
    });
}

using TapeLines = std::vector<std::pair<std::string, int32_t>>;

// Runs `init`'s job once on `h`, recording its tape as the journal holds it
// and the parameters of its controller start; false when the run failed.
bool RecordTape(Harness& h, RunModelInit init, TapeLines& tape, std::string& startParams) {
    drivertest::LogCapture log;
    int n = 0;
    init.tapeSink = [&tape, &n](const char* act, const std::string& params) {
        tape.emplace_back(
            std::string("[DBG|t|seq=0|cat=Tape|act=") + act + "|msg=|p=" + params + "]", n++);
    };
    RunModel m(std::move(init));
    m.Setup();
    m.markMode = 1;
    const bool ran = h.Run(m);
    h.ui.Drain();
    for (const auto& r : log.Records())
        if (r.op && r.act == "Start" && r.cat == "Machine") startParams = r.params;
    return ran;
}

// A replay of `tape` in simulation (no controller socket) from `init`'s
// job: the model it ran, and whether the run completed or ended.
struct SimulatedReplay {
    std::unique_ptr<RunModel> model;
    bool ended = false;
};

// Starts the replay as its dry run does and pumps until the run completed
// or ended; with `drain` the UI queue is emptied as well, for a caller that
// judges what the run's last steps logged.
SimulatedReplay ReplayInSimulation(Harness& h, RunModelInit init, const std::string& startParams,
                                   TapeLines tape, bool drain) {
    ReplayEngine::Instance().stopReason.store(ReplayNone);
    g_replaySimulatedMachine.store(true);
    init.replay.mode = ReplaySendSim;
    init.replay.machineStartParams = startParams;
    init.replay.tapeRecords = std::move(tape);
    SimulatedReplay r;
    r.model = std::make_unique<RunModel>(std::move(init));
    RunModel& m = *r.model;
    m.Setup();
    plat::PostMessageTo(m.Window(), WM_REPLAY_DRY_RUN, 0);
    r.ended = h.ui.PumpUntil([&] { return m.RunsDone() + m.RunsEnded() > 0; });
    if (drain) h.ui.Drain();
    g_replaySimulatedMachine.store(false);
    return r;
}

TEST(RunModel, ReplaysItsOwnTapeAndDivergesOnAChangedCommand) {
    testsupport::IsolatedHome home;
    for (bool package : {false, true}) {
        SCOPED_TRACE(package ? "package" : "folder");
        fs::path folder = CopyFolder(BoxFolder(), ScratchRoot() / "rm_tape" / "f");
        auto initFor = [&](Harness& h) {
            RunModelInit init = h.Init(folder);
            if (package) {
                // Each run extracts under fresh names.
                init.externalSource = PackageOf(folder, folder.parent_path() / "p.slcx");
                init.folder.clear();
            }
            return init;
        };
        std::vector<std::pair<std::string, int32_t>> tape;
        std::string startParams;
        {
            Harness h;
            ASSERT_TRUE(RecordTape(h, initFor(h), tape, startParams));
        }
        ASSERT_FALSE(tape.empty());
        ASSERT_FALSE(startParams.empty());
        auto replay = [&](TapeLines lines, int32_t& stop) {
            Harness h;
            const SimulatedReplay r =
                ReplayInSimulation(h, initFor(h), startParams, std::move(lines), false);
            stop = ReplayEngine::Instance().stopReason.load();
            EXPECT_EQ(h.fake.Connections(), 0);  // no real socket in a simulated replay
            return r.ended && r.model->RunsDone() == 1;
        };
        int32_t stop = 0;
        EXPECT_TRUE(replay(tape, stop));
        EXPECT_EQ(stop, ReplayNone);
        {
            // A replayed run that ends before the recorded one (here: its
            // range narrowed to the first slot, as when the folder no longer
            // holds the recorded analysis) played only part of the tape: a
            // divergence, never a completed replay.
            const std::string saved = startParams;
            auto set = [&](const std::string& key, const std::string& value) {
                const size_t at = startParams.find("\"" + key + "\":");
                ASSERT_NE(at, std::string::npos) << key << " in " << startParams;
                const size_t end = startParams.find_first_of(",}", at);
                startParams.replace(at, end - at, "\"" + key + "\":" + value);
            };
            set("uiMarkMode", "0");
            set("uiSlot", "1");
            set("uiSlotEnd", "1");
            set("uiRegionEnd", "0");
            replay(tape, stop);
            EXPECT_EQ(stop, ReplayDiverged);
            startParams = saved;
        }
        for (auto& [line, n] : tape)
            if (line.find("act=Tx") != std::string::npos &&
                line.find("G_MARK_PEN") != std::string::npos) {
                line.replace(line.find("G_MARK_PEN"), 10, "G_MARK_PEX");
                break;
            }
        EXPECT_FALSE(replay(tape, stop));
        EXPECT_EQ(stop, ReplayDiverged);
    }
}

// A replay runs the recorded job from a folder of its own (the recorded one
// may hold a paused job): the files the recorded run sent from its folder are
// the same files sent from the replay's, so a faithful replay completes.
TEST(RunModel, AReplayFromItsOwnFolderPlaysTheTapeOfTheRecordedFolder) {
    testsupport::IsolatedHome home;
    const fs::path recorded = CopyFolder(BoxFolder(), ScratchRoot() / "rm_ownfolder" / "job");
    std::vector<std::pair<std::string, int32_t>> tape;
    std::string startParams;
    {
        Harness h;
        ASSERT_TRUE(RecordTape(h, h.Init(recorded), tape, startParams));
    }
    ASSERT_FALSE(startParams.empty());
    const std::string recordedName = recorded.string() + "/layer_";
    ASSERT_TRUE(std::any_of(tape.begin(), tape.end(), [&](const auto& line) {
        return line.first.find(recordedName) != std::string::npos;
    })) << "the tape names the recorded folder's files";

    ReplayEngine& engine = ReplayEngine::Instance();
    engine.ResetWorkFolders();
    // As the replayed preview step names it: with a trailing separator.
    const fs::path own = plat::ToPath(engine.JobFolderFor(plat::FromPath(recorded) + L"/"));
    ASSERT_FALSE(own.empty());
    CopyFolder(recorded, own);
    fs::remove_all(recorded);

    Harness h;
    const SimulatedReplay r = ReplayInSimulation(h, h.Init(own), startParams, tape, false);
    EXPECT_TRUE(r.ended);
    EXPECT_EQ(r.model->RunsDone(), 1);
    EXPECT_EQ(engine.stopReason.load(), ReplayNone) << plat::WideToUtf8(engine.divergence);
    engine.stopReason.store(ReplayNone);
    engine.divergence.clear();
    engine.ResetWorkFolders();
}

// A controller that reported its status through a long mark: the journal
// kept what the transport keeps per exchange and counted the rest in one
// RxOmitted record. The replay plays what was kept and stops where the
// stream was left out, saying so: no divergence of the program.
TEST(RunModel, AReplayStopsWhereTheJournalLeftTheStreamOut) {
    fs::path folder = CopyFolder(BoxFolder(), ScratchRoot() / "rm_omitted" / "f");
    std::vector<std::pair<std::string, int32_t>> tape;
    std::string startParams;
    int markLayer = 0, markPass = 0, markRegion = 0;
    {
        Harness h;
        drivertest::LogCapture log;
        h.fake.Script("END", 2,
                      {jobtest::FakeReply::StatusStream, RemoteChannel::kMaxNonReplyLines * 3 / 2});
        RunModelInit init = h.Init(folder);
        int n = 0;
        init.tapeSink = [&](const char* act, const std::string& params) {
            tape.emplace_back(
                std::string("[DBG|t|seq=0|cat=Tape|act=") + act + "|msg=|p=" + params + "]", n++);
        };
        RunModel m(std::move(init));
        m.Setup();
        m.markMode = 1;
        ASSERT_TRUE(h.Run(m));
        h.ui.Drain();
        EXPECT_EQ(m.RunsDone(), 1);
        for (const auto& r : log.Records())
            if (r.op && r.act == "Start" && r.cat == "Machine") startParams = r.params;
        // The region of the long mark: the file of the second END's region.
        std::vector<std::string> done = CompletedRegions(h.fake.Lines());
        ASSERT_GE(done.size(), 2u);
        ASSERT_EQ(std::sscanf(done[1].c_str(), "layer_%d_pass_%d_region_%d.dxf", &markLayer,
                              &markPass, &markRegion),
                  3)
            << done[1];
    }
    size_t omitted = 0;
    for (const auto& [line, n] : tape) omitted += line.find("act=RxOmitted") != std::string::npos;
    ASSERT_EQ(omitted, 1u) << "the recorded journal holds the cut";

    Harness h;
    drivertest::LogCapture log;
    const SimulatedReplay r = ReplayInSimulation(h, h.Init(folder), startParams, tape, false);
    EXPECT_TRUE(r.ended);
    EXPECT_EQ(ReplayEngine::Instance().stopReason.load(), ReplayStreamOmitted);
    EXPECT_EQ(r.model->RunsDone(), 0);
    ASSERT_EQ(log.Find("StreamOmitted").size(), 1u);
    EXPECT_TRUE(log.Find("Diverged").empty());
    const std::string report = log.Find("StreamOmitted")[0].msg;
    const std::string said = plat::WideToUtf8(LoadResString(45882));
    EXPECT_NE(report.find(said.substr(0, said.find('%'))), std::string::npos) << report;
    EXPECT_NE(report.find(plat::CFormat("L%d P%d R%d", markLayer, markPass, markRegion)),
              std::string::npos)
        << "where it stopped: " << report;
    EXPECT_EQ(ReplayEngine::Instance().divergence, plat::Utf8ToWide(report));
    ReplayEngine::Instance().stopReason.store(ReplayNone);
    ReplayEngine::Instance().divergence.clear();
}

// A replayed run that fails on its own where the recorded journal ends (a
// journal cut by a kill, its folder analysed again meanwhile so that the
// next region is missing from the analysis): no divergence from the tape,
// yet nothing was reproduced. The replay ends as aborted, never completed.
TEST(RunModel, AReplayedRunThatFailsNeverCountsAsCompleted) {
    fs::path folder = CopyFolder(BoxFolder(), ScratchRoot() / "rm_simfail" / "f");
    std::vector<std::pair<std::string, int32_t>> tape;
    std::string startParams, second;
    {
        Harness h;
        ASSERT_TRUE(RecordTape(h, h.Init(folder), tape, startParams));
        const std::vector<std::string> done = CompletedRegions(h.fake.Lines());
        ASSERT_GE(done.size(), 2u);
        second = done[1];
    }
    // The journal ends with the first region's confirmation.
    size_t cut = 0;
    while (cut < tape.size() && !(tape[cut].first.find("act=Rx") != std::string::npos &&
                                  tape[cut].first.find(R"(END\u005B\u005D)") != std::string::npos))
        ++cut;
    ASSERT_LT(cut, tape.size());
    tape.resize(cut + 1);
    EditMetaWithJq(folder, "del(.files[] | select(.filename == \"" + second + "\"))");
    ASSERT_EQ(testsupport::ReadBytes(folder / "engraving_meta.json").find(second),
              std::string::npos);

    Harness h;
    drivertest::LogCapture log;
    const SimulatedReplay r = ReplayInSimulation(h, h.Init(folder), startParams, tape, true);
    EXPECT_TRUE(r.ended);
    EXPECT_EQ(r.model->RunsDone(), 0);
    ASSERT_EQ(log.Find("MetaMiss").size(), 1u);
    EXPECT_EQ(ReplayEngine::Instance().stopReason.load(), ReplayAborted);
    // The report says why.
    EXPECT_EQ(ReplayEngine::Instance().divergence, plat::Utf8ToWide(log.Find("MetaMiss")[0].msg));
    ReplayEngine::Instance().stopReason.store(ReplayNone);
    ReplayEngine::Instance().stopRequested.store(false);
    ReplayEngine::Instance().divergence.clear();
}

// A recorded start whose port or time-outs the settings' own check refuses
// (a journal edited by hand, or damaged) was never a live run's: the replay
// keeps the settings' values instead, and a time-out beyond 32-bit
// milliseconds never reaches the wait.
TEST(RunModel, AReplayKeepsTheSettingsForRecordedValuesOutOfTheirRange) {
    fs::path folder = CopyFolder(BoxFolder(), ScratchRoot() / "rm_recorded_range" / "f");
    std::vector<std::pair<std::string, int32_t>> tape;
    std::string startParams;
    {
        Harness h;
        ASSERT_TRUE(RecordTape(h, h.Init(folder), tape, startParams));
    }
    ASSERT_FALSE(startParams.empty());
    struct Case {
        const char* key;
        const char* value;
    };
    const Case cases[] = {
        {"markTimeoutSec", "2147484"},  // x 1000 is past 32 bits
        {"markTimeoutSec", "-1"},
        {"moveTimeoutSec", "2147484"},
        {"moveTimeoutSec", "-30"},
        {"port", "70000"},
        {"port", "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + c.value);
        std::string params = startParams;
        const size_t at = params.find(std::string("\"") + c.key + "\":");
        ASSERT_NE(at, std::string::npos) << params;
        const size_t end = params.find_first_of(",}", at);
        params.replace(at, end - at, std::string("\"") + c.key + "\":" + c.value);

        Harness h;
        drivertest::LogCapture log;
        const SimulatedReplay r = ReplayInSimulation(h, h.Init(folder), params, tape, true);
        EXPECT_TRUE(r.ended);
        EXPECT_EQ(r.model->RunsDone(), 1);
        EXPECT_EQ(ReplayEngine::Instance().stopReason.load(), ReplayNone);
        std::string replayed;
        for (const auto& r : log.Records())
            if (r.op && r.act == "Start" && r.cat == "Machine") replayed = r.params;
        // The refused value gives way to the replaying harness's setting; the
        // others are the recorded ones.
        const std::pair<const char*, int32_t> keys[] = {
            {"markTimeoutSec", h.settings.c.timeoutSec},
            {"moveTimeoutSec", h.settings.c.moveTimeoutSec},
            {"port", h.settings.c.port}};
        for (const auto& [key, setting] : keys) {
            const int32_t expected =
                std::string(key) == c.key ? setting : ReadJsonIntField(startParams, key, -99);
            EXPECT_EQ(ReadJsonIntField(replayed, key, -99), expected) << key;
        }
        ReplayEngine::Instance().stopReason.store(ReplayNone);
        ReplayEngine::Instance().stopRequested.store(false);
    }
}

// A replayed step in navigation mode whose session recorded nothing inside
// the run dialog hands it an empty context. Opened while an unattended run
// replays, nobody would close it: it counts as a replay and closes itself.
// In an attended replay, or outside one, it stays for the operator.
TEST(RunModel, AnEmptyContextClosesItselfOnlyInAnUnattendedReplay) {
    testsupport::IsolatedHome home;
    fs::path folder = CopyFolder(BoxFolder(), ScratchRoot() / "rm_empty" / "f");
    struct Case {
        bool sessionRunning, unattended, closes;
    };
    for (const Case c : {Case{true, true, true}, Case{true, false, false}, Case{false, true, false},
                         Case{false, false, false}}) {
        SCOPED_TRACE(::testing::Message() << c.sessionRunning << c.unattended);
        Harness h;
        g_replaySessionRunning.store(c.sessionRunning);
        ReplayEngine::Instance().unattended = c.unattended;
        {
            RunModel m(h.Init(folder));
            m.Setup();
            m.BeginReplayScript();
            EXPECT_EQ(m.ReplayActive(), c.closes);
            h.ui.Drain();
            EXPECT_EQ(m.CloseRequested(), c.closes);
        }
        g_replaySessionRunning.store(false);
        ReplayEngine::Instance().unattended = false;
    }
}

// A run that starts in the third part must not mark the first one done on
// its way there.
TEST(RunModel, FinishesOnlyPartsItEngraved) {
    fs::path root = ScratchRoot() / "rm_part3";
    const BatchParts parts = BoxBatch(root, 3);
    std::ofstream(root / "part_001" / "mfg_resume.json") << "keep";
    Harness h;
    RunModelInit init = h.Init(root / "part_001");
    init.parts = parts;
    RunModel m(std::move(init));
    m.Setup();
    m.startSlot = m.PartFirstSlots()[2];
    m.startRegion = 1;
    m.selectedPart = 2;
    m.continueParts = false;
    m.endSlot = static_cast<int32_t>(m.Slots().size());
    m.endRegion = 0;
    ASSERT_TRUE(h.Run(m));
    EXPECT_EQ(m.RunsDone(), 1);
    EXPECT_FALSE(fs::exists(root / "parts_progress.json"));
    EXPECT_TRUE(fs::exists(root / "part_001" / "mfg_resume.json"));
    std::vector<std::string> lines = h.fake.Lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines[1].find("part_003"), std::string::npos);
}

// The threaded preview loader over a real folder and its package: every
// slot loads the model's region count with geometry, and a model destroyed
// while a load runs ends it first.
TEST(RunModel, PreviewLoaderLoadsEverySlotOfAFolderOrAPackage) {
    testsupport::IsolatedHome home;
    for (bool package : {false, true}) {
        SCOPED_TRACE(package ? "package" : "folder");
        Harness h;
        fs::path folder =
            CopyFolder(BoxFolder(), ScratchRoot() / "rm_preview" / (package ? "p" : "f") / "f");
        RunModelInit init = h.Init(folder);
        if (package) {
            init.externalSource = PackageOf(folder, folder.parent_path() / "p.slcx");
            init.folder.clear();
        }
        ThreadedPreviewLoader loader;  // outlives the model
        init.loader = &loader;
        auto m = std::make_unique<RunModel>(std::move(init));
        m->Setup();
        ASSERT_FALSE(m->Slots().empty());
        size_t vertices = 0;
        for (int32_t s = 0; s < static_cast<int32_t>(m->Slots().size()); ++s) {
            SCOPED_TRACE(s);
            m->StartPreviewLoad(s);
            const int32_t gen = m->LoaderGeneration();
            int32_t got = -1;
            std::vector<RegionGeometry> regions;
            ASSERT_TRUE(h.ui.PumpUntil([&] {
                if (got != gen) regions = loader.TakeRegions(&got);
                return got == gen;
            }));
            EXPECT_EQ(static_cast<int32_t>(regions.size()),
                      m->RegionCountForSlot(m->Slots()[s].part, s));
            for (const RegionGeometry& r : regions) {
                EXPECT_EQ(std::accumulate(r.counts.begin(), r.counts.end(), size_t{0}) * 3,
                          r.vertices.size());
                vertices += r.vertices.size() / 3;
            }
        }
        EXPECT_GT(vertices, 100u);
        EXPECT_EQ(loader.MissingMainFiles(), 0);
        m->StartPreviewLoad(0);
        m.reset();  // joins the running load
    }
}

// The end of a batch that goes on through its parts, seen at every message
// the run hands on (a kill can come between any two): once the last part's
// checkpoint is gone, the progress counts every part done or is gone too,
// never "the part before the last done", which a resume would take for the
// last part unbegun. With the progress unwritable (a full disk) the last
// part keeps its checkpoint past its last region.
TEST(RunModel, ABatchRecordsItsEndBeforeItsLastCheckpointGoes) {
    fs::path root = ScratchRoot() / "rm_parts_end";
    const BatchParts parts = BoxBatch(root, 2);
    const fs::path lastCheckpoint = root / "part_002" / "mfg_resume.json";
    const fs::path progress = root / "parts_progress.json";
    struct Seen {
        bool checkpoint = false, progress = false;
        std::string text;
    };
    WithProgressWrittenAndUnwritable(root, [&](bool full) {
        Harness h;
        std::mutex seenMutex;
        std::vector<Seen> seen;
        const auto m = BatchRun(h, parts);
        ASSERT_TRUE(h.RunWatching(*m, [&] {
            Seen s;
            s.checkpoint = fs::exists(lastCheckpoint);
            s.progress = plat::ReadFileBytes(progress, s.text);
            std::lock_guard<std::mutex> lock(seenMutex);
            seen.push_back(std::move(s));
        }));
        EXPECT_EQ(m->RunsDone(), 1);
        bool began = false;
        int afterLast = 0;
        for (const Seen& s : seen) {
            if (s.checkpoint) {
                began = true;
            } else if (began) {
                ++afterLast;
                EXPECT_TRUE(!s.progress || s.text == PartsProgressText(2, 2)) << s.text;
            }
        }
        EXPECT_TRUE(began);
        if (!full) {
            EXPECT_GT(afterLast, 0);
            EXPECT_FALSE(fs::exists(lastCheckpoint));
            EXPECT_FALSE(fs::exists(progress));
        } else {
            EXPECT_EQ(afterLast, 0);
            ResumeCheckpoint cp;
            ASSERT_TRUE(ReadResumeCheckpoint((root / "part_002").wstring(), cp));
            const int32_t slots = static_cast<int32_t>(m->Slots().size());
            EXPECT_EQ(cp.nextRegion, m->RegionCountOfSlot(slots) + 1);
        }
    });
}

// A batch whose last run's end was cut short (its progress counts every part
// done) engraved again from its first part: a stop in part 1 leaves part 1's
// place, never a progress that calls the batch finished. The checkpoint
// names the part folder and the part its analysis was made of.
TEST(RunModel, ABatchBegunAgainForgetsAFinishedEnd) {
    fs::path root = ScratchRoot() / "rm_parts_again";
    const BatchParts parts = BoxBatch(root, 2);
    testsupport::WriteBytes(root / "parts_progress.json", PartsProgressText(2, 2));
    Harness h;
    const auto m = BatchRun(h, parts, 2);
    ASSERT_TRUE(h.Run(*m));
    EXPECT_EQ(m->RunsEnded(), 1);
    EXPECT_FALSE(fs::exists(root / "parts_progress.json"));
    ResumeCheckpoint cp;
    const std::wstring first = (root / "part_001").wstring();
    ASSERT_TRUE(ReadResumeCheckpoint(first, cp));
    EXPECT_EQ(cp.partKey, MetaPartKey(first));
    EXPECT_EQ(cp.partKey.rfind("part_001/", 0), 0u) << cp.partKey;
    EXPECT_GT(cp.partKey.size(), std::string("part_001/").size());
    EXPECT_NE(cp.partKey, MetaPartKey((root / "part_002").wstring()));
}

// A batch run from its first part while the last part's folder still holds
// an earlier run's checkpoint behind its last region (that run was cut short
// before it recorded its end). Once the progress counts part 1 done, a kill
// would resume in part 2 from its checkpoint: the old one would pass over
// every region of it. It is gone before part 1 is recorded done.
TEST(RunModel, ABatchBegunAgainDropsALaterPartsOldCheckpointFirst) {
    fs::path root = ScratchRoot() / "rm_parts_stale";
    const BatchParts parts = BoxBatch(root, 2);
    const fs::path later = root / "part_002" / "mfg_resume.json";
    const std::string old = WriteResumeCheckpoint("main", 1, 1, -1, 999, "", "earlier run");
    testsupport::WriteBytes(later, old);
    fs::remove(root / "parts_progress.json");
    Harness h;
    std::mutex seenMutex;
    int partOneDone = 0, oldLeft = 0;
    const auto m = BatchRun(h, parts);
    ASSERT_TRUE(h.RunWatching(*m, [&] {
        std::string progress, checkpoint;
        const bool counted = plat::ReadFileBytes(root / "parts_progress.json", progress) &&
                             progress == PartsProgressText(2, 1);
        const bool stale = plat::ReadFileBytes(later, checkpoint) && checkpoint == old;
        std::lock_guard<std::mutex> lock(seenMutex);
        if (counted) ++partOneDone;
        if (counted && stale) ++oldLeft;
    }));
    EXPECT_EQ(m->RunsDone(), 1);
    EXPECT_GT(partOneDone, 0);
    EXPECT_EQ(oldLeft, 0) << "part 1 counted done while part 2 held the old place";
}
