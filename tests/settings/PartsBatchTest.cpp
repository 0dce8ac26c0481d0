// The multi-part batch: part folders, the manifest (its text, its validity
// for independent JSON readers, a write that fails), the ways a batch stops,
// and reopening a batch with the manifest scan and the resume part.
#include <functional>
#include <thread>

#include "platform/Files.h"
#include "settings/RunCommands.h"
#include "tests/settings/RunnerFixture.h"

namespace {

using namespace settings;
using settingstest::Fmt;
using settingstest::Res;
using settingstest::ScriptedPrompts;

// Builds on the runner fixture's document and adds two more parts, giving three to batch. The
// tests call the runner directly and then look at the files below Temp(), the scripted prompts,
// the log lines and the preview requests the host received.
class Batch : public settingstest::RunnerFixture {
protected:
    // Node ids in batch order: the fixture's own part, named "Box", then the two added in SetUp. A
    // part's place in the list passed to the runner decides its folder number, starting at
    // part_001.
    std::vector<int32_t> ids;
    void SetUp() override {
        RunnerFixture::SetUp();
        ids = {part};
        // The first name holds a quote, a backslash and a tab, which JSON requires to be escaped,
        // so the manifest's writing and reading are both put to the test.
        for (const wchar_t* name : {L"Lid \"A\" \\ left\tside", L"Base"}) {
            const int32_t id =
                Scene().AddPartNode(settingstest::Box(20, 0, 0, 10, 10, 2), name, SceneColour{});
            ids.push_back(id);
        }
        // Just one part gets an origin other than 0, so a manifest that mixed up the parts'
        // origins would show it.
        Scene().FindNode(ids[1])->depthGrid.centreX = 12.5;
        Scene().FindNode(ids[1])->depthGrid.centreY = -3.25;
    }
    std::filesystem::path Manifest() { return Temp() / "parts_manifest.json"; }
    // A batch of three analysed parts P1-P3 in the output folder, stopped in
    // part 3 (layer 4) before its region `nextRegion`.
    void WriteThreePartsStoppedInTheLast(int32_t nextRegion) {
        const std::filesystem::path base = Temp();
        std::string manifest = "{\"parts\": [\n";
        for (int i = 1; i <= 3; ++i) {
            const std::string dir = "part_00" + std::to_string(i);
            manifest += "{\"dir\": \"" + dir + "\", \"name\": \"P" + std::to_string(i) + "\"},\n";
            // Each part needs its meta file, since reopening refuses a batch in which one part's
            // folder lacks it.
            settingstest::FakeDriver::WriteMeta(base / dir, SourceIdentity());
        }
        manifest += "]}\n";
        testsupport::WriteBytes(base / "parts_manifest.json", manifest);
        // Only the third folder gets a checkpoint. Its layer 4 is what a resume that starts in
        // that part must hand to the preview.
        testsupport::WriteBytes(base / "part_003" / "mfg_resume.json",
                                WriteResumeCheckpoint("main", 4, 1, -1, nextRegion, "{}", "d"));
    }
    // Runs a command, expects exit code 0 and returns its output. A failure is recorded with the
    // command and its output, but the calling test goes on.
    std::string Shell(const std::string& cmd) {
        std::string out;
        EXPECT_EQ(testsupport::RunCommand(cmd, &out), 0) << cmd << "\n" << out;
        return out;
    }
};

TEST_F(Batch, TwoPartsGiveTheManifestAndOneRun) {
    // One step per part: the first gives 3 layers and the second none, which the manifest records
    // as "ok" and "empty".
    driver.script = {{3}, {0}};
    testsupport::LogLineCapture log;
    ScriptedPrompts prompts;
    // The closing message counts 2 parts and carries a second text inside it for the 1 part that
    // came out empty. When no part is empty, that inner text is an empty string, as the other
    // tests expect.
    prompts.Expect(Fmt(44166, 2, Fmt(44167, 1).c_str()));
    runner.RunPartsBatch({ids[0], ids[1]}, doc.get());

    EXPECT_EQ(driver.modes, (std::vector<int>{0, 0}));
    EXPECT_EQ(driver.seen[0].folder, plat::FromPath(Temp()) + L"/part_001/");
    EXPECT_EQ(driver.seen[1].folder, plat::FromPath(Temp()) + L"/part_002/");
    // The batch flag and the part folder must both be reset at the end, or a later single run
    // could still be taken for part of a batch.
    EXPECT_FALSE(pane.run.batchActive);
    EXPECT_TRUE(pane.run.batchPartFolder.empty());
    EXPECT_EQ(runner.outputDir, plat::FromPath(Temp()) + L"/part_002/");  // the last part
    EXPECT_EQ(log.Count({"BatchStart", "{\"parts\":2}"}), 1);
    EXPECT_EQ(log.Count({"BatchDone", "ok=1"}), 1);

    // The golden text, with the time and the source as this document gives them.
    const std::string text = testsupport::ReadBytes(Manifest());
    const SourceIdentity s =
        BuildSourceIdentity(*doc->Scene(), doc->GetPathName(), doc->GetTitle());
    // The time of writing can't be predicted, so it is taken from the file itself. The searched
    // key with its opening quote is 17 characters long, and the stamp after it is 19.
    const size_t at = text.find("\"generated_at\": \"");
    ASSERT_NE(at, std::string::npos);
    const std::string stamp = text.substr(at + 17, 19);
    std::vector<PartsBatchRecord> want = {
        {ids[0], 3, L"Box", L"part_001", L"default", 0, 0},
        {ids[1], 0, L"Lid \"A\" \\ left\tside", L"part_002", L"default", 12.5, -3.25}};
    // Both sides come from the same formatter, so this proves that the batch passed the right
    // records. The literal searches below pin the text itself.
    EXPECT_EQ(text, FormatPartsManifest(s, want, stamp));
    EXPECT_NE(text.find("{ \"index\": 2, \"dir\": \"part_002\", \"name\": "
                        "\"Lid \\\"A\\\" \\\\ left\\u0009side\",\n"),
              std::string::npos);
    // Origins are written with four decimals, and no comma follows the last entry.
    EXPECT_NE(text.find("\"origin_x_mm\": 12.5000, \"origin_y_mm\": -3.2500,\n      \"layers\": 0, "
                        "\"status\": \"empty\" }\n  ]\n}\n"),
              std::string::npos);
    EXPECT_NE(text.find("\"layers\": 3, \"status\": \"ok\" },\n"), std::string::npos);
    const std::string path = Manifest().string();
    // Python exits with an error on invalid JSON, which Shell turns into a failure. jq then prints
    // the decoded name, so the escapes are checked by a reader that shares no code with the
    // writer.
    Shell("/usr/bin/python3 -m json.tool '" + path + "' >/dev/null");
    EXPECT_EQ(Shell("jq -r '.parts[1].name' '" + path + "'"), "Lid \"A\" \\ left\tside\n");
    EXPECT_EQ(Shell("jq -r '.parts | length' '" + path + "'"), "2\n");

    // The run over both parts, names unescaped.
    ASSERT_EQ(host.previews.size(), 1u);
    const LayerPreviewRequest& r = host.previews[0];
    EXPECT_EQ(r.folder, plat::FromPath(Temp()) + L"/");
    EXPECT_EQ(r.layerCount, 1);
    // -1 stands for a run from the beginning, as opposed to a resume that names the part to start
    // in.
    EXPECT_EQ(r.startPart, -1);
    ASSERT_EQ(r.parts.size(), 2u);
    EXPECT_EQ(r.parts[0].folder, plat::FromPath(Temp()) + L"/part_001/");
    EXPECT_EQ(r.parts[1].name, L"Lid \"A\" \\ left\tside");
    EXPECT_EQ(log.Count({"PartsPreview", "{\"parts\":2,\"resume\":0,\"startPart\":-1}"}), 1);
}

TEST_F(Batch, AManifestThatCannotBeWrittenIsNotPutInPlace) {
    testsupport::WriteBytes(Manifest(), "old");  // from an earlier batch: cleared first
    // The hook picks out the manifest by its final file name, so the parts' own files are still
    // written normally.
    plat::SetShortWriteHookForTest(
        [](const std::filesystem::path& t) { return t.filename() == "parts_manifest.json"; });
    driver.script = {{1}, {1}};
    ScriptedPrompts prompts;
    // The batch still ends with its usual message, as both parts were analysed; only the manifest
    // and the preview are missing.
    prompts.Expect(Fmt(44166, 2, L""));
    runner.RunPartsBatch({ids[0], ids[1]}, doc.get());
    // The hook is global and would also hit the manifests of later tests if it stayed set.
    plat::SetShortWriteHookForTest(nullptr);
    // Neither the old manifest nor a half-written temporary file may remain, because a reopen
    // would otherwise work from stale or cut text.
    EXPECT_FALSE(std::filesystem::exists(Manifest()));
    EXPECT_FALSE(std::filesystem::exists(Temp() / "parts_manifest.json.tmp"));
    EXPECT_TRUE(host.previews.empty());  // nothing to reopen
}

TEST_F(Batch, StoppedBatchesWriteNoManifest) {
    struct Case {
        const char* what;
        // The steps hold the driver's results: 2 is a layer count, -4 is taken as a cancel and -1
        // as a failure. A cancel is reported with an information icon and a failure with an error
        // icon.
        std::deque<settingstest::FakeStep> script;
        bool missingNode;
        uint32_t message;
        int at;
        std::wstring name;
        unsigned icon;
    } cases[] = {
        {"cancel in part 2 of 3",
         {{2}, {-4}},
         false,
         44164,
         2,
         L"Lid \"A\" \\ left\tside",
         plat::MB_ICONINFORMATION},
        {"failed part",
         {{2}, {-1}},
         false,
         44165,
         2,
         L"Lid \"A\" \\ left\tside",
         plat::MB_ICONERROR},
        {"missing node", {{2}}, true, 44165, 2, L"?", plat::MB_ICONERROR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        driver.script = c.script;
        std::vector<int32_t> run = ids;
        // No node has this id, so there is no name to report and the message shows "?" in its
        // place.
        if (c.missingNode) run[1] = 4242;
        testsupport::LogLineCapture log;
        ScriptedPrompts prompts;
        // The message gives the part's number counted from 1, the batch's size and the part's
        // name.
        const std::wstring text = Fmt(c.message, c.at, 3, c.name.c_str());
        prompts.Expect(text);
        runner.RunPartsBatch(run, doc.get());
        ASSERT_FALSE(prompts.shown.empty());
        EXPECT_EQ(prompts.shown.back().flags, c.icon);
        EXPECT_EQ(log.Count({"BatchAbort", "ok=0"}), 1);
        EXPECT_FALSE(std::filesystem::exists(Manifest()));
        // Stopping the batch doesn't remove what was finished: part 1 keeps its output, but
        // without a manifest the folder can't be reopened as a batch.
        EXPECT_TRUE(std::filesystem::exists(Temp() / "part_001" / "layer_001.dxf"));
        EXPECT_FALSE(pane.run.batchActive);
        EXPECT_TRUE(host.previews.empty());
    }
}

// A batch's old output goes in the first part's task, not on the calling
// (UI) thread: in blocks with the counted progress the box shows, with a
// cancel taken between blocks that ends the batch before any part is written.
TEST_F(Batch, OldOutputIsClearedInTheTaskWithProgressAndCancel) {
    // Runs the driver interface's own clearing and listens in on it, noting the calling thread,
    // each progress report and the text the progress box would show at that moment.
    struct ClearWatchingDriver : settingstest::FakeDriver {
        AnalysisProgress* box = nullptr;
        std::atomic<bool>* pressCancel = nullptr;  // the box's Cancel
        // The count of cleared files at which Cancel is pressed; a negative value never presses
        // it.
        int64_t cancelAt = -1;
        std::vector<std::thread::id> threads;
        std::vector<std::pair<int64_t, int64_t>> reports;
        std::vector<std::wstring> shown;
        bool ClearOutput(const std::wstring& folder, const ClearProgressFn& progress,
                         const std::atomic<bool>* cancel) override {
            threads.push_back(std::this_thread::get_id());
            return IAnalysisDriver::ClearOutput(
                folder,
                [&](int64_t done, int64_t total) {
                    // The report is passed on first, so that the box read two lines below already
                    // shows this report and not the one before.
                    progress(done, total);
                    reports.emplace_back(done, total);
                    shown.push_back(PolledDisplay(box->Load()).phase);
                    // Cancel is pressed from inside the report, so the clearing can see it before
                    // it starts the next block.
                    if (cancelAt >= 0 && done >= cancelAt) pressCancel->store(true);
                },
                cancel);
        }
    };
    const std::filesystem::path base = Temp();
    auto countFiles = [&base] {
        int64_t n = 0;
        for (const auto& e : std::filesystem::recursive_directory_iterator(base))
            n += e.is_regular_file() ? 1 : 0;
        return n;
    };
    // An earlier, larger batch and a single run: 1000 + 4 x 300 files and
    // two part records, listed after the single run's files.
    constexpr int64_t kOld = 2202;
    // The blocks double from 8 files to 512 and then stay at that size: 8, 16, 32 and so on up to
    // 512, twice more 512, and a last one of 162 that reaches 2202. The report of 0 comes before
    // any file is removed.
    const std::vector<std::pair<int64_t, int64_t>> blocks = {
        {0, kOld},   {8, kOld},    {24, kOld},   {56, kOld},   {120, kOld}, {248, kOld},
        {504, kOld}, {1016, kOld}, {1528, kOld}, {2040, kOld}, {kOld, kOld}};
    struct Case {
        const char* what;
        int64_t cancelAt;
        size_t reportsSeen;
        // With the cancel at 8, the reports are 0 and 8. The folder starts with 2203 files; the
        // manifest and the first 8 counted files go, which leaves 2194.
        int64_t filesLeft;  // old files left (the records go first)
    } cases[] = {
        {"whole clearing", -1, blocks.size(), 0},
        {"cancel after the first block", 8, 2, kOld - 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from an empty folder, so files left by the cancelled or the finished
        // batch can't change the counts.
        std::filesystem::remove_all(base);
        for (int i = 1; i <= 1000; ++i)
            testsupport::WriteBytes(base / plat::FormatWin(L"layer_%04d.dxf", i), "x");
        for (int k = 1; k <= 4; ++k)
            for (int i = 1; i <= 300; ++i)
                testsupport::WriteBytes(
                    base / plat::FormatWin(L"part_%03d", k) / plat::FormatWin(L"layer_%03d.dxf", i),
                    "x");
        testsupport::WriteBytes(base / "part_004" / "engraving_meta.json", "{}");
        testsupport::WriteBytes(base / "part_002" / "mfg_resume.json", "{}");
        testsupport::WriteBytes(Manifest(), "{\"dir\": \"part_004\"}");
        // The one file above kOld is the manifest, which is removed as well but isn't part of the
        // total the progress reports.
        ASSERT_EQ(countFiles(), kOld + 1);

        ClearWatchingDriver watching;
        watching.box = &runner.progress;
        watching.pressCancel = &runner.cancelFlag;
        watching.cancelAt = c.cancelAt;
        runner.SetDriver(&watching);
        host.firstPhases.clear();
        host.previews.clear();
        ScriptedPrompts prompts;
        // A cancel during the clearing is reported as a cancel in part 1 of 3, since the clearing
        // belongs to the first part's task.
        prompts.Expect(c.cancelAt < 0 ? Fmt(44166, 3, L"") : Fmt(44164, 1, 3, L"Box"));
        runner.RunPartsBatch(ids, doc.get());
        // The watching driver ends with this pass of the loop, so the runner must be given the
        // fixture's driver again before that.
        runner.SetDriver(&driver);

        // The three parts share a single clearing. A second one, made for part 2, would delete the
        // output part 1 had just written.
        ASSERT_EQ(watching.threads.size(), 1u);  // once for the batch
        EXPECT_NE(watching.threads[0], std::this_thread::get_id());
        ASSERT_EQ(watching.reports.size(), c.reportsSeen);
        // Compares only as many blocks as were reported, so the cancelled case must match the
        // first two entries.
        EXPECT_TRUE(std::equal(watching.reports.begin(), watching.reports.end(), blocks.begin()));
        for (size_t i = 0; i < watching.reports.size(); ++i)
            EXPECT_EQ(watching.shown[i], Fmt(46230, static_cast<int>(watching.reports[i].first),
                                             static_cast<int>(kOld)));
        EXPECT_FALSE(pane.run.batchActive);
        if (c.cancelAt < 0) {
            // Each part's folder holds its own output only; the fourth is gone.
            EXPECT_EQ(watching.seen.size(), 3u);
            // One progress box per part: the clearing runs in the first part's box and opens none
            // of its own.
            EXPECT_EQ(host.firstPhases.size(), 3u);
            EXPECT_FALSE(std::filesystem::exists(base / "part_004"));
            EXPECT_FALSE(std::filesystem::exists(base / "layer_0001.dxf"));
            for (const char* part : {"part_001", "part_002", "part_003"}) {
                EXPECT_TRUE(std::filesystem::exists(base / part / "layer_001.dxf")) << part;
                // Without a script each part gets one layer, so a second layer file could only be
                // left over from the old batch.
                EXPECT_FALSE(std::filesystem::exists(base / part / "layer_002.dxf")) << part;
            }
            EXPECT_NE(testsupport::ReadBytes(Manifest()).find("\"part_003\""), std::string::npos);
            EXPECT_EQ(host.previews.size(), 1u);
        } else {
            // One box, no part run, no record left that names files gone.
            EXPECT_TRUE(watching.seen.empty());
            EXPECT_EQ(host.firstPhases.size(), 1u);
            EXPECT_EQ(countFiles(), c.filesLeft);
            EXPECT_FALSE(std::filesystem::exists(Manifest()));
            // This meta file and the checkpoint below go within the first block although they are
            // listed late, so even an early cancel leaves no record describing deleted layers.
            EXPECT_FALSE(std::filesystem::exists(base / "part_004" / "engraving_meta.json"));
            EXPECT_FALSE(std::filesystem::exists(base / "part_002" / "mfg_resume.json"));
            EXPECT_TRUE(host.previews.empty());
        }
    }
    // The next batch clears again.
    driver.script.clear();
    // The cancelled case left most of the old files in place. This batch has two parts, so
    // part_003 and the single run's layers can only vanish through a new clearing.
    ScriptedPrompts prompts;
    prompts.Expect(Fmt(44166, 2, L""));
    runner.RunPartsBatch({ids[0], ids[1]}, doc.get());
    EXPECT_FALSE(std::filesystem::exists(base / "part_003"));
    EXPECT_FALSE(std::filesystem::exists(base / "layer_1000.dxf"));
}

TEST_F(Batch, ARefusedPartFailsTheBatch) {
    profile.Set(L"GalvoSpec", L"GalvoRangeZMin", L"-0.7");  // every part is refused
    ScriptedPrompts prompts;
    // The depth -0.8 lies below the limit of -0.7 just set, so the part is refused before the
    // driver sees it. The refusal shows its own message first, and then the batch reports part 1
    // of 2 as failed.
    prompts.Expect(plat::FormatWin(Res(43328).c_str(), -0.8, 2.0, -0.7, 5.0));
    prompts.Expect(Fmt(44165, 1, 2, L"Box"));
    runner.RunPartsBatch({ids[0], ids[1]}, doc.get());
    EXPECT_TRUE(driver.seen.empty());
    EXPECT_FALSE(std::filesystem::exists(Manifest()));
}

TEST_F(Batch, ABaseThatCannotBeMadeStopsBeforeStarting) {
    // The state folder is a regular file: nothing can be made below it.
    const char* state = std::getenv("XDG_STATE_HOME");
    ASSERT_NE(state, nullptr);
    // With a file where the folder was, creating any folder below that path fails, whatever rights
    // the test runs with.
    std::filesystem::remove_all(state);
    testsupport::WriteBytes(state, "file");
    testsupport::LogLineCapture log;
    ScriptedPrompts prompts;
    prompts.Expect(Res(43175));
    runner.RunPartsBatch({ids[0], ids[1]}, doc.get());
    // The failure comes before the start is logged, so the log holds no batch that began and never
    // ended.
    EXPECT_EQ(log.Count({"BatchStart"}), 0);
    EXPECT_TRUE(driver.seen.empty());
    // Takes the file away again, so that a folder can be made at that path once more.
    std::filesystem::remove(state);
}

// A batch needs at least two parts and a document. Both calls return without reaching the driver.
TEST_F(Batch, FewerThanTwoPartsOrNoDocumentDoNothing) {
    runner.RunPartsBatch({ids[0]}, doc.get());
    runner.RunPartsBatch({ids[0], ids[1]}, nullptr);
    EXPECT_TRUE(driver.seen.empty());
}

// The node id and recipe of each entry come back as the batch wrote them;
// an entry without them, or with a number out of range, has none (and is
// not checked against the model).
TEST(ManifestScan, NodeIdsAndRecipesOfEachEntry) {
    std::vector<PartsBatchRecord> written = {{7, 3, L"Box", L"part_001", L"fine \"A\" \\ x", 0, 0},
                                             {12, 2, L"Lid", L"part_002", L"default", 1.5, -2}};
    // Sends the records through the writer and back through the scanner, so the two must agree on
    // key names and on escaping; the first recipe's quotes and backslash test the latter.
    const std::vector<ManifestPart> parts =
        ScanManifestParts(FormatPartsManifest(SourceIdentity(), written, "2026-12-12T09:30:00"));
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_TRUE(parts[0].hasNodeId && parts[1].hasNodeId);
    EXPECT_EQ(parts[0].nodeId, 7);
    EXPECT_EQ(parts[1].nodeId, 12);
    EXPECT_EQ(parts[0].recipe, "fine \"A\" \\ x");
    EXPECT_EQ(parts[1].recipe, "default");

    struct Case {
        const char* what;
        std::string text;
        bool hasNodeId, hasRecipe;
        int32_t nodeId;
    };
    // An entry begins at its "dir" key. A node id ahead of that key, or one in the next entry,
    // therefore doesn't count for it. 99999999999 doesn't fit in 32 bits and is dropped, while the
    // recipe beside it is kept; -3 fits and is taken as it stands.
    const Case cases[] = {
        {"neither", R"({"dir": "part_001", "name": "A"},{"dir": "part_002", "node_id": 4})", false,
         false, -1},
        {"out of range", R"({"dir": "part_001", "node_id": 99999999999, "recipe": "r"})", false,
         true, -1},
        {"not a number", R"({"dir": "part_001", "node_id": "4"})", false, false, -1},
        {"negative", R"({"dir": "part_001", "node_id": -3})", true, false, -3},
        {"before its dir", R"({"node_id": 4, "recipe": "r", "dir": "part_001"})", false, false, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<ManifestPart> got = ScanManifestParts(c.text);
        // Stops the case here if nothing was found, as the lines below read the first entry.
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(got[0].hasNodeId, c.hasNodeId);
        EXPECT_EQ(got[0].hasRecipe, c.hasRecipe);
        EXPECT_EQ(got[0].nodeId, c.nodeId);
    }
}

TEST(ManifestScan, DirsNamesAndRefusals) {
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::pair<std::string, std::string>> want;
    } cases[] = {
        {"plain",
         R"({"parts":[{"dir": "part_001", "name": "A"},{"dir": "part_002", "name": "B"}]})",
         {{"part_001", "A"}, {"part_002", "B"}}},
        {"escaped quote and unicode",
         R"({"dir": "part_001", "name": "say \"hi\" \\ \u00e9\t"})",
         {{"part_001", "say \"hi\" \\ \xC3\xA9\t"}}},
        {"old rule, quote and backslash only",
         "{\"dir\": \"part_003\", \"name\": \"a\\\"b\\\\c\"}",
         {{"part_003", "a\"b\\c"}}},
        {"traversal refused",
         R"({"dir": "../x", "name": "A"},{"dir": "part_7/..", "name": "B"},{"dir": "part_", "name": "C"})",
         {}},
        {"empty dir",
         R"({"dir": "", "name": "A"},{"dir": "part_002", "name": "B"})",
         {{"part_002", "B"}}},
        {"name of the entry, not of the one before",
         R"({"dir": "part_001", "name": "A"},{"dir": "part_002"},{"dir": "part_003", "name": "C"})",
         {{"part_001", "A"}, {"part_002", ""}, {"part_003", "C"}}},
        {"no name", R"({"dir": "part_001"})", {{"part_001", ""}}},
        {"cut in a value",
         "{\"dir\": \"part_001\", \"name\": \"A\"},{\"dir\": \"part_0",
         {{"part_001", "A"}}},
        {"cut in an escape", "{\"dir\": \"part_001\", \"name\": \"A\\u00", {{"part_001", ""}}},
        {"bad \\u escape in a name",
         R"({"dir": "part_001", "name": "A\u00G1"})",
         {{"part_001", ""}}},
        {"escaped code points",
         R"({"dir": "part_001", "name": "\u00e9\ud83d\ude00"})",
         {{"part_001", "\xC3\xA9\xF0\x9F\x98\x80"}}},
    };
    for (const Case& c : cases) {
        std::vector<std::pair<std::string, std::string>> got;
        for (const ManifestPart& p : ScanManifestParts(c.text)) got.emplace_back(p.dir, p.name);
        EXPECT_EQ(got, c.want) << c.what;
    }
}

TEST_F(Batch, ReopenAndResume) {
    const std::filesystem::path base = Temp();
    WriteThreePartsStoppedInTheLast(2);

    struct Case {
        const char* progress;  // null: no file
        bool resume;
        // The file counts finished parts from 1 while the start part counts from 0, so a count of
        // 2 means starting at index 2, the third part. A count of 5 is held to the last index, 2,
        // and -1 or a missing count starts at 0. Without a resume the file isn't used and the
        // result is -1.
        int wantStart;
    } cases[] = {
        {"{\"last_done_part\": 5}", true, 2},
        {"{\"last_done_part\": -1}", true, 0},
        {"{\"other\": 1}", true, 0},
        {nullptr, true, 0},
        {"{\"last_done_part\": 1}", false, -1},
        // Written by hand or by another tool, with room to spare: the count
        // lies far into the file.
        {"{\n"
         "                                                                "
         "                                                                "
         "                                                                "
         "                                                                "
         "  \"schema\": \"parts-progress/1.0\",\n  \"last_done_part\": 2\n}\n",
         true, 2},
    };
    for (const Case& c : cases) {
        host.previews.clear();
        // Removes the file of the case before, or the case without a progress file would read that
        // one.
        std::filesystem::remove(base / "parts_progress.json");
        if (c.progress) testsupport::WriteBytes(base / "parts_progress.json", c.progress);
        testsupport::LogLineCapture log;
        runner.OpenMultiPartRun(c.resume);
        ASSERT_EQ(host.previews.size(), 1u);
        const LayerPreviewRequest& r = host.previews[0];
        EXPECT_EQ(r.startPart, c.wantStart) << (c.progress ? c.progress : "none");
        ASSERT_EQ(r.parts.size(), 3u);
        EXPECT_EQ(r.parts[2].name, L"P3");
        // The checkpoint lies in the third part's folder, so its layer 4 applies only when the run
        // starts there; any other start has layer 0.
        EXPECT_EQ(r.start.layer1, c.wantStart == 2 ? 4 : 0);
        const std::string params = "{\"parts\":3,\"resume\":" + std::to_string(c.resume ? 1 : 0) +
                                   ",\"startPart\":" + std::to_string(c.wantStart) + "}";
        EXPECT_EQ(log.Count({"PartsPreview", params}), 1);
    }

    // A count past 32 bits (it once wrapped to part 2), or one that is no
    // whole number: named, and no run opens.
    host.previews.clear();
    // 4294967297 is 2^32 + 1 and would become 1 if cut to 32 bits. 1e3 is refused because the
    // count must be written in plain digits.
    for (const char* damaged : {"{\"last_done_part\": 4294967297}", "{\"last_done_part\": 1e3}"}) {
        testsupport::WriteBytes(base / "parts_progress.json", damaged);
        ScriptedPrompts prompts;
        prompts.Expect(plat::FormatWin(Res(45980).c_str(),
                                       plat::FromPath(base / "parts_progress.json").c_str(),
                                       Res(45984).c_str()));
        runner.OpenMultiPartRun(true);
    }
    EXPECT_TRUE(host.previews.empty());

    // A progress file far larger than the run writes, or a folder in its
    // place: named with what was found, and no run opens.
    const struct {
        const char* what;
        std::function<void(const std::filesystem::path&)> make;
        CheckpointRead read;
    } unusable[] = {
        {"too large",
         [](const std::filesystem::path& p) {
             // The text is valid JSON with a usable count of 1, padded with 2 MiB of spaces, so
             // its size alone can be the reason for refusing it.
             testsupport::WriteBytes(p, "{\"last_done_part\": 1" + std::string(2 << 20, ' ') + "}");
         },
         CheckpointRead::TooLarge},
        {"a folder", [](const std::filesystem::path& p) { std::filesystem::create_directory(p); },
         CheckpointRead::NotAFile},
    };
    for (const auto& u : unusable) {
        SCOPED_TRACE(u.what);
        const std::filesystem::path progress = base / "parts_progress.json";
        std::filesystem::remove_all(progress);
        u.make(progress);
        ScriptedPrompts prompts;
        // The message names the file and gives the reason that belongs to the read result, so a
        // file that is too large and a folder are told apart.
        prompts.Expect(plat::FormatWin(Res(45980).c_str(), plat::FromPath(progress).c_str(),
                                       CheckpointReadText(u.read).c_str()));
        runner.OpenMultiPartRun(true);
    }
    EXPECT_TRUE(host.previews.empty());
    std::filesystem::remove_all(base / "parts_progress.json");

    // A part folder without its meta: 44171 and no run.
    std::filesystem::remove(base / "part_002" / "engraving_meta.json");
    host.previews.clear();
    {
        ScriptedPrompts prompts;
        prompts.Expect(Res(44171));
        // Even a run from the start looks for each part's meta file, and one missing in the middle
        // part stops the whole batch from opening.
        runner.OpenMultiPartRun(false);
    }
    EXPECT_TRUE(host.previews.empty());
    // One part, or no manifest: nothing.
    testsupport::WriteBytes(base / "parts_manifest.json", "{\"dir\": \"part_001\"}");
    // The manifest now lists a single part, which is too few for a multi-part run although that
    // part's folder is complete.
    runner.OpenMultiPartRun(false);
    std::filesystem::remove(base / "parts_manifest.json");
    runner.OpenMultiPartRun(true);
    EXPECT_TRUE(host.previews.empty());
}

TEST(BatchProgress, LastDonePartIsAWholeNumberWithin32Bits) {
    const struct {
        const char* text;
        std::optional<int32_t> want;
    } cases[] = {
        {"{ \"schema\": \"parts-progress/1.0\", \"parts_total\": 3, \"last_done_part\": 2 }\n", 2},
        {"{\"last_done_part\":7,\"x\":1}", 7},
        {"{\"last_done_part\": -1}", -1},
        {"{\"parts_total\": 3}", 0},
        {"", 0},
        {"{\"last_done_part\": 2147483647}", INT32_MAX},
        {"{\"last_done_part\": 2147483648}", std::nullopt},
        {"{\"last_done_part\": 4294967297}", std::nullopt},
        {"{\"last_done_part\": -99999999999999999999}", std::nullopt},
        {"{\"last_done_part\":", std::nullopt},
        {"{\"last_done_part\": \"1\"}", std::nullopt},
        {"{\"last_done_part\": 1.5}", std::nullopt},
        {"{\"last_done_part\": 3abc}", std::nullopt},
    };
    // A missing key and an unusable value are kept apart. Without the key the count is 0, so a
    // resume starts at the first part. A key with no whole number after it, or with one outside 32
    // bits, gives no value, and the caller can report the file as damaged. 2147483647 is still
    // accepted, and one more is refused, not rounded down.
    for (const auto& c : cases) EXPECT_EQ(ReadLastDonePart(c.text), c.want) << c.text;
}

// The end of a run through every part writes the count of parts done as the
// batch's part count; a progress file without "parts_total" (an older run's)
// or counting fewer parts, or another batch's count, is no such end.
TEST(BatchProgress, TheEndOfARunCountsEveryPartDone) {
    const struct {
        const char* text;
        int32_t parts;
        bool finished;
    } cases[] = {
        {"{ \"schema\": \"parts-progress/1.0\", \"parts_total\": 3, \"last_done_part\": 3 }\n", 3,
         true},
        {"{ \"schema\": \"parts-progress/1.0\", \"parts_total\": 3, \"last_done_part\": 2 }\n", 3,
         false},
        {"{\"last_done_part\": 3}", 3, false},
        {"{\"last_done_part\": 5}", 3, false},
        {"{\"parts_total\": 3, \"last_done_part\": 3}", 4, false},
        {"{\"parts_total\": 4294967299, \"last_done_part\": 3}", 3, false},
        {"{\"parts_total\": 0, \"last_done_part\": 0}", 0, false},
        {"", 2, false},
    };
    // A batch is finished only if the total is present, equals the number of parts asked about, is
    // above 0 and has been reached by the count. 4294967299 is 2^32 + 3 and would pass for 3 if it
    // were cut to 32 bits.
    for (const auto& c : cases)
        EXPECT_EQ(ProgressSaysFinished(c.text, c.parts), c.finished) << c.text << " / " << c.parts;
}

// A run through every part whose end was cut short before it dropped the
// progress file: the resume opens nothing and says the batch is finished,
// never the last part again (its checkpoint past its last region may still
// be there); a run from the start opens as always.
TEST_F(Batch, AFinishedBatchIsNotResumed) {
    const std::filesystem::path base = Temp();
    // Leaves a checkpoint in the last part, so a resume that looked at it before the progress
    // count would wrongly open that part again.
    WriteThreePartsStoppedInTheLast(9);
    testsupport::WriteBytes(
        base / "parts_progress.json",
        "{ \"schema\": \"parts-progress/1.0\", \"parts_total\": 3, \"last_done_part\": 3 }\n");
    {
        ScriptedPrompts prompts;
        // Expects just the fixed words ahead of the message's first placeholder; the folder that
        // fills it in is looked for separately below.
        prompts.Expect(Res(46700).substr(0, Res(46700).find(L'%')));
        runner.OpenMultiPartRun(true);
        ASSERT_EQ(prompts.shown.size(), 1u);
        EXPECT_NE(prompts.shown[0].text.find(plat::FromPath(base)), std::wstring::npos);
    }
    EXPECT_TRUE(host.previews.empty());
    // A run from the start isn't held back by the finished count and opens with no start part.
    runner.OpenMultiPartRun(false);
    ASSERT_EQ(host.previews.size(), 1u);
    EXPECT_EQ(host.previews[0].startPart, -1);
}

}  // namespace
