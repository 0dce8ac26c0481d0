// The view's run commands without a window: the output folder's flags for
// the open document, resume and run from the start with their messages,
// counts and run-dialog arguments, Run, discard, the caption and the
// unfinished-job prompt.
#include <gtest/gtest.h>

#include <BRepMesh_IncrementalMesh.hxx>

#include <sys/stat.h>

#include <functional>

#include "engraving/toolkit/EngravingParams.h"
#include "platform/Number.h"
#include "platform/Paths.h"
#include "settings/AnalysisRunner.h"
#include "settings/OutputMeta.h"
#include "settings/RunCommands.h"
#include "tests/settings/SettingsTestSupport.h"

namespace {

namespace fs = std::filesystem;
using namespace settings;
using settingstest::Res;
using settingstest::ScriptedPrompts;

// An analysis with two polish passes, for a checkpoint in one of them.
const std::string kTwoPolishPasses = "  \"polish_files\": [{\"pass\": 0}, {\"pass\": 1}],\n";

struct OpenedDialog {
    RunDialogArgs args;
    ResumeCheckpoint start;
};

// The view, frame and pane as the commands see them.
class FakeHost : public IRunCommandHost {
public:
    bool mainWindow = true, ready = true;
    COrvoVuvezaDoc* doc = nullptr;
    std::wstring activePath, paneFolder, tempFolder;
    int32_t sliceMode = 0;
    PaneAnalysis last;
    int paramsVariant = 0;  // changes the collected parameters
    bool paramsOk = true;
    uint32_t tick = 1000;
    std::vector<bool> multiPartRuns;
    std::vector<OpenedDialog> dialogs;
    int batchRuns = 0, formingRuns = 0;

    bool HasMainWindow() override { return mainWindow; }
    bool ViewReady() override { return ready; }
    COrvoVuvezaDoc* ViewDocument() override { return doc; }
    std::wstring ActiveDocumentPath() override { return activePath; }
    std::wstring PaneOutputFolder() override { return paneFolder; }
    std::wstring TempOutputFolder() override { return tempFolder; }
    int32_t SliceMode() override { return sliceMode; }
    PaneAnalysis LastAnalysis() override { return last; }
    std::function<void()> onCollect;  // runs while the flags are computed
    bool CollectParams(EngravingParams& out, int32_t) override {
        if (onCollect) onCollect();
        out = Params(paramsVariant);
        return paramsOk;
    }
    void OpenMultiPartRun(bool resume) override { multiPartRuns.push_back(resume); }
    void OpenRunDialog(const RunDialogArgs& a, const ResumeCheckpoint& s) override {
        dialogs.push_back({a, s});
    }
    void BatchTextureAnalysis() override { ++batchRuns; }
    void FormingRun() override { ++formingRuns; }
    uint32_t Tick() override { return tick; }

    static EngravingParams Params(int variant) {
        EngravingParams p;
        p.hatchCount = 2 + variant;
        return p;
    }
};

class RunCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        doc = settingstest::DocWithPart(partId);
        doc->SetTitle(L"Bracket");
        host.doc = doc.get();
        host.tempFolder = plat::FromPath(out.path()) + L"/";
    }

    std::wstring Folder() const { return plat::FromPath(out.path()) + L"/"; }

    SourceIdentity Identity() const {
        SourceIdentity s = BuildSourceIdentity(*doc->Scene(), doc->GetPathName(), doc->GetTitle());
        s.params_hash = FakeHost::Params(0).MakeKey();
        return s;
    }

    static std::string SourceBlock(const SourceIdentity& s) {
        const std::string docPath =
            s.doc_path.empty() ? "" : "\n    \"doc_path\": \"" + s.doc_path + "\",";
        return "  \"source\": {" + docPath + "\n    \"kind\": \"" + s.kind +
               "\",\n    \"doc_path_norm\": \"" + s.doc_path_norm +
               "\",\n    \"display_name\": \"" + s.display_name + "\",\n    \"geom_hash\": \"" +
               s.geom_hash + "\",\n    \"params_hash\": \"" + s.params_hash +
               "\",\n    \"node_count\": " + std::to_string(s.node_count) +
               ",\n    \"vertex_count_total\": 0\n  },\n";
    }

    // The meta of an analysis of this document: n_layers main layers with
    // entries up to maxLayer (the dots above them).
    void WriteMeta(const SourceIdentity& s, int nLayers = 40, int maxLayer = 45,
                   const std::string& extra = "") {
        std::string t = "{\n  \"generated_at\": \"2026-12-12 09:30:00\",\n" + SourceBlock(s);
        t += "  \"n_layers\": " + std::to_string(nLayers) + ",\n  \"hatch_count\": 2,\n" + extra;
        t += "  \"files\": [\n";
        for (int i = 1; i <= maxLayer; ++i)
            t += "    {\"layer\": " + std::to_string(i) + ", \"pass\": 1}" +
                 (i < maxLayer ? ",\n" : "\n");
        t += "  ]\n}\n";
        testsupport::WriteBytes(out / "engraving_meta.json", t);
    }
    void WriteCheckpoint(const std::string& slot, int layer, int pass, int polishPi, int next,
                         const std::string& docPath = "") {
        testsupport::WriteBytes(
            out / "mfg_resume.json",
            WriteResumeCheckpoint(slot, layer, pass, polishPi, next, "", docPath));
    }
    void WriteManifest(const SourceIdentity& s) {
        testsupport::WriteBytes(out / "parts_manifest.json",
                                "{\n" + SourceBlock(s) + "  \"parts\": []\n}\n");
    }
    // The notice that names a checkpoint file which cannot be used, and why.
    static std::wstring CheckpointNotice(const std::wstring& file, CheckpointRead kind) {
        return plat::FormatWin(Res(45980).c_str(), file.c_str(), CheckpointReadText(kind).c_str());
    }
    // A batch of two parts (part_001, part_002) of this document's analysis
    // of 3 layers x 2 passes, each part with the job's meta (of `ran`).
    void WriteTwoPartBatch(const SourceIdentity& ran) {
        WriteMeta(ran, 3, 3);
        testsupport::WriteBytes(
            out / "parts_manifest.json",
            "{\n" + SourceBlock(Identity()) +
                "  \"parts\": [{\"dir\": \"part_001\"}, {\"dir\": \"part_002\"}]\n}\n");
        for (const char* part : {"part_001", "part_002"})
            testsupport::WriteBytes(out / part / "engraving_meta.json",
                                    testsupport::ReadBytes(out / "engraving_meta.json"));
    }
    void WriteTwoPartBatch() { WriteTwoPartBatch(Identity()); }
    void Refresh() {
        commands.Force();
        commands.Refresh();
    }

    // The start-up question offers the checkpoint of layer 7, pass 2,
    // region 5 and its Yes confirms the resume: the dialog opens there.
    void OfferedAtStart() {
        {
            ScriptedPrompts prompts;
            prompts.Expect(plat::FormatWin(Res(45418).c_str(), Res(43004).c_str(), 7, 2, 5),
                           plat::IDYES);
            prompts.Expect(Res(45408).substr(0, 8), plat::IDOK);
            commands.OnCheckUnfinishedJob();
        }
        ASSERT_EQ(host.dialogs.size(), 1u);
        EXPECT_EQ(host.dialogs[0].start.nextRegion, 5);
    }
    // An unusable checkpoint: the start-up question says `said` and offers
    // nothing; the resume command says it again, then asks `confirm` (a
    // single job, whose dialog opens at the first region) or opens nothing
    // (a batch: `confirm` empty). Every prompt shown is returned.
    std::vector<plat::PromptRequest> NamedAtStartAndOnResume(const std::wstring& said,
                                                             const std::wstring& confirm) {
        ScriptedPrompts prompts;
        prompts.Expect(said, plat::IDOK);
        commands.OnCheckUnfinishedJob();
        EXPECT_TRUE(host.dialogs.empty()) << "offered at start";
        EXPECT_TRUE(host.multiPartRuns.empty()) << "offered at start";
        prompts.Expect(said, plat::IDOK);
        if (!confirm.empty()) prompts.Expect(confirm, plat::IDOK);
        commands.OnResumeEngraving();
        if (confirm.empty()) {
            EXPECT_TRUE(host.multiPartRuns.empty());
        } else if (host.dialogs.size() == 1u) {
            EXPECT_EQ(host.dialogs[0].start.nextRegion, 0);
        } else {
            ADD_FAILURE() << host.dialogs.size() << " run dialogs";
        }
        return prompts.shown;
    }

    testsupport::IsolatedHome home;
    testsupport::TempDir out;
    int32_t partId = 0;
    std::unique_ptr<COrvoVuvezaDoc> doc;
    FakeHost host;
    RunCommands commands{host};
};

TEST_F(RunCommandsTest, FlagsFollowTheFolderAndTheDocument) {
    const OutputFolderState& s = commands.State();
    WriteMeta(Identity());
    Refresh();  // a fresh analysis: only run from the start
    EXPECT_TRUE(s.canRunFromStart);
    EXPECT_FALSE(s.canResume);
    EXPECT_FALSE(s.paramsChanged);

    WriteCheckpoint("main", 3, 1, -1, 4);
    Refresh();  // a region engraved: only resume
    EXPECT_TRUE(s.canResume);
    EXPECT_FALSE(s.canRunFromStart);

    testsupport::WriteBytes(out / "mfg_resume.json", "");
    Refresh();  // an empty checkpoint counts as absent
    EXPECT_TRUE(s.canRunFromStart);
    EXPECT_FALSE(s.canResume);

    host.paramsVariant = 1;
    Refresh();  // parameters changed since the analysis
    EXPECT_TRUE(s.paramsChanged);
    EXPECT_FALSE(s.canRunFromStart);
    EXPECT_FALSE(s.canResume);
    host.paramsVariant = 0;
    host.paramsOk = false;
    Refresh();  // parameters that cannot be collected do not match either
    EXPECT_TRUE(s.paramsChanged);

    host.paramsOk = true;
    doc->Scene()->AddPartNode(settingstest::Box(20, 0, 0, 5, 5, 5), L"Other", SceneColour{});
    ++doc->Scene()->revision;
    Refresh();  // other geometry
    EXPECT_FALSE(s.canRunFromStart);
    EXPECT_FALSE(s.paramsChanged);

    host.ready = false;
    Refresh();
    EXPECT_FALSE(s.canRunFromStart);
    EXPECT_FALSE(s.canResume);
}

TEST_F(RunCommandsTest, SaveAsUnderAnotherNameNoLongerMatches) {
    const OutputFolderState& s = commands.State();
    const std::wstring first = plat::FromPath(out.path()) + L"/first.slc";
    doc->SetPathName(first, false);
    WriteMeta(Identity());
    Refresh();
    ASSERT_TRUE(s.canRunFromStart);
    const int64_t revision = doc->Scene()->revision;
    doc->SetPathName(plat::FromPath(out.path()) + L"/second.slc", false);
    ASSERT_EQ(doc->Scene()->revision, revision);  // saving changes no revision
    Refresh();
    EXPECT_FALSE(s.canRunFromStart);
    EXPECT_FALSE(s.canResume);
    doc->SetPathName(first, false);
    Refresh();
    EXPECT_TRUE(s.canRunFromStart);
}

TEST_F(RunCommandsTest, NeverSavedDocumentMatchesByGeometryAndPartCount) {
    const OutputFolderState& s = commands.State();
    SourceIdentity id = Identity();
    ASSERT_TRUE(id.doc_path_norm.empty());
    id.doc_path_norm = "/somewhere/else.slc";  // the folder's document was saved, ours never
    WriteMeta(id);
    Refresh();
    EXPECT_TRUE(s.canRunFromStart);
    id.node_count += 1;
    WriteMeta(id);
    Refresh();
    EXPECT_FALSE(s.canRunFromStart);
}

TEST_F(RunCommandsTest, ThrottleKeepsTheFlagsForAHundredMilliseconds) {
    const OutputFolderState& s = commands.State();
    WriteMeta(Identity());
    Refresh();
    ASSERT_TRUE(s.canRunFromStart);
    WriteCheckpoint("main", 1, 1, -1, 2);
    host.tick += 99;
    commands.Refresh();
    EXPECT_TRUE(s.canRunFromStart);
    host.tick += 1;
    commands.Refresh();
    EXPECT_TRUE(s.canResume);
    // The tick wraps: the unsigned difference still counts.
    host.tick = 0xFFFFFFF0u;
    commands.Refresh();
    fs::remove(out / "mfg_resume.json");
    host.tick = 0x50;  // 0x60 ms later
    commands.Refresh();
    EXPECT_TRUE(s.canResume);
    host.tick = 0x80;
    commands.Refresh();
    EXPECT_TRUE(s.canRunFromStart);
}

TEST_F(RunCommandsTest, MultiPartBatchOpensTheMultiPartRun) {
    WriteManifest(Identity());
    ScriptedPrompts prompts;
    commands.OnRunFromStart();  // no progress: from the start
    testsupport::WriteBytes(out / "parts_progress.json", "{\"last_done_part\": 1}");
    commands.OnResumeEngraving();  // with progress: resumed
    EXPECT_EQ(host.multiPartRuns, (std::vector<bool>{false, true}));
    EXPECT_FALSE(commands.State().canRunFromStart);
    EXPECT_TRUE(commands.State().canResume);
    EXPECT_TRUE(host.dialogs.empty());
}

// A progress count past 32 bits once wrapped to another part (4294967297
// read as 1), and a count that is no whole number was read by its leading
// digits: where the batch stopped cannot be known, and it is said so.
TEST_F(RunCommandsTest, BatchProgressOutOfRangeIsNamedAsDamage) {
    WriteTwoPartBatch();
    const std::wstring said =
        CheckpointNotice(Folder() + L"parts_progress.json", CheckpointRead::Invalid);
    for (const char* count : {"4294967297", "-2147483649", "1e3"}) {
        SCOPED_TRACE(count);
        testsupport::WriteBytes(out / "parts_progress.json",
                                std::string("{\"last_done_part\": ") + count + "}");
        NamedAtStartAndOnResume(said, L"");
    }
    // A file far larger than any progress the run writes is refused before
    // it is read, and named so.
    testsupport::WriteBytes(out / "parts_progress.json",
                            "{\"last_done_part\": 1" + std::string(2 << 20, ' ') + "}");
    NamedAtStartAndOnResume(
        plat::FormatWin(Res(45980).c_str(), (Folder() + L"parts_progress.json").c_str(),
                        CheckpointReadText(CheckpointRead::TooLarge).c_str()),
        L"");
}

// A batch of three parts analysed after the view had meshed them, then a
// crash: the next start opens the autosave copy, written before the parts
// were meshed, whose placements come back as plain matrices. Nothing the
// analysis depends on changed, so the batch is found again, and still once
// the view has meshed the restored parts.
TEST_F(RunCommandsTest, BatchIsFoundAgainFromACopyWrittenBeforeThePartsWereMeshed) {
    SceneModel& scene = *doc->Scene();
    scene.AddPartNode(settingstest::Box(20, 0, 0, 6, 4, 3), L"Second", SceneColour{});
    scene.AddPartNode(settingstest::Box(0, 20, 0, 5, 5, 8), L"Third", SceneColour{});
    const std::wstring project = plat::FromPath(out.path() / "job.slc");
    doc->SetPathName(project, false);
    const std::wstring copy = plat::FromPath(out.path() / "autosave.slc");
    ASSERT_TRUE(doc->OnSaveDocument(copy));

    auto meshInPlace = [](SceneModel& s) {
        for (SceneNode& n : s.nodes)
            if (n.IsPart())
                BRepMesh_IncrementalMesh(n.shape, 0.1, Standard_False, 0.5, Standard_False);
        ++s.revision;
    };
    meshInPlace(scene);
    const SourceIdentity analysed = Identity();
    ASSERT_GT(analysed.vertex_count_total, 0);
    WriteManifest(analysed);

    COrvoVuvezaDoc restored;
    ASSERT_TRUE(restored.OnOpenDocument(copy));
    restored.SetPathName(project, false);
    host.doc = &restored;
    Refresh();
    EXPECT_TRUE(commands.State().manifestMatches);
    EXPECT_TRUE(commands.State().canRunFromStart);

    meshInPlace(*restored.Scene());
    Refresh();
    EXPECT_TRUE(commands.State().manifestMatches);
}

TEST_F(RunCommandsTest, RunFromStartOpensTheDialogWithTheMetaCounts) {
    const std::string lists =
        "  \"clean_z_offset_mm\": 0.300000,\n  \"polish_z_final_mm\": -0.050000,\n"
        "  \"clean_files\": [{\"layer\": 10}, {\"layer\": 5}, {\"layer\": 10}],\n"
        "  \"polish_files\": [{\"pass\": 0}, {\"pass\": 1}, {\"pass\": 1}],\n";
    WriteMeta(Identity(), 40, 45, lists);
    ScriptedPrompts prompts;
    prompts.Expect(plat::FormatWin(Res(45416).c_str(), L"Bracket", L"2026-12-12 09:30:00", 45, 2));
    commands.OnRunFromStart();
    ASSERT_EQ(host.dialogs.size(), 1u);
    const OpenedDialog& d = host.dialogs[0];
    EXPECT_EQ(d.args.folder, Folder());
    EXPECT_EQ(d.args.layerCount, 45);
    EXPECT_EQ(d.args.passCount, 2);
    EXPECT_EQ(d.args.dotLayerStart, 40);
    EXPECT_EQ(d.args.cleanLayers, (std::vector<int32_t>{5, 10}));
    EXPECT_TRUE(d.args.cleanEnabled);
    EXPECT_DOUBLE_EQ(d.args.cleanZOffset, 0.3);
    EXPECT_EQ(d.args.polishPasses, 2);
    EXPECT_DOUBLE_EQ(d.args.polishZ, -0.05);
    EXPECT_EQ(d.start.slotType, "main");
    EXPECT_EQ(d.start.polishPi, -1);
    EXPECT_TRUE(commands.State().dirty);

    // The pane's own last result wins over the meta.
    host.last = {12, 3, 2};
    prompts.Expect(plat::FormatWin(Res(45416).c_str(), L"Bracket", L"2026-12-12 09:30:00", 14, 3),
                   plat::IDCANCEL);
    commands.OnRunFromStart();
    EXPECT_EQ(host.dialogs.size(), 1u);
}

TEST_F(RunCommandsTest, RunFromStartRefusals) {
    ScriptedPrompts prompts;
    host.tempFolder.clear();
    prompts.Expect(Res(45410));
    commands.OnRunFromStart();

    host.tempFolder = Folder();
    WriteCheckpoint("main", 1, 1, -1, 2);
    WriteMeta(Identity());
    prompts.Expect(Res(45411));
    commands.OnRunFromStart();

    // Matching identity but no usable counts: refused, with the MetaRead
    // record. The meta may also vanish between the check and the read.
    struct Case {
        const char* what;
        std::string meta;
        bool vanishes;
        uint32_t log, message;
    };
    fs::remove(out / "mfg_resume.json");
    const SourceIdentity id = Identity();
    const Case cases[] = {
        {"counts missing", "{\n" + SourceBlock(id) + "  \"n_layers\": 0\n}\n", false, 45412, 45413},
        {"meta deleted meanwhile", "{\n" + SourceBlock(id) + "}\n", true, 45414, 45415},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::WriteBytes(out / "engraving_meta.json", c.meta);
        if (c.vanishes) host.onCollect = [this] { fs::remove(out / "engraving_meta.json"); };
        testsupport::LogLineCapture log;
        prompts.Expect(Res(c.message));
        commands.OnRunFromStart();
        host.onCollect = nullptr;
        const std::vector<std::string> ops = log.Tagged("[OP |");
        ASSERT_EQ(ops.size(), 1u);
        const testsupport::LogRecord r = testsupport::ParseLogRecord(ops[0]);
        EXPECT_EQ(r.cat, "Engraving");
        EXPECT_EQ(r.act, "MetaRead");
        EXPECT_EQ(r.ok, "0");
        EXPECT_EQ(r.msg, plat::WideToUtf8(Res(c.log)));
    }
    EXPECT_TRUE(host.dialogs.empty());
}

TEST_F(RunCommandsTest, ResumeShowsTheCheckpointAndOpensAtIt) {
    WriteMeta(Identity(), 40, 45, kTwoPolishPasses);
    WriteCheckpoint("polish", 0, 0, 0, 3);
    ScriptedPrompts prompts;
    const std::wstring progress = CheckpointProgressText([] {
        ResumeCheckpoint cp;
        cp.slotType = "polish";
        cp.polishPi = 0;
        cp.nextRegion = 3;
        return cp;
    }());
    EXPECT_EQ(progress, L"第 1 遍 第 3 區（拋光）");
    prompts.Expect(plat::FormatWin(Res(45408).c_str(), L"Bracket", L"2026-12-12 09:30:00", 45, 2,
                                   progress.c_str()));
    commands.OnResumeEngraving();
    ASSERT_EQ(host.dialogs.size(), 1u);
    EXPECT_EQ(host.dialogs[0].start.slotType, "polish");
    EXPECT_EQ(host.dialogs[0].start.nextRegion, 3);
}

// The checkpoint stores the region after the last one done. Both questions
// name where the run begins: past a slot's last region that is the next
// pass, clean pass, layer or polish pass.
TEST_F(RunCommandsTest, ResumeQuestionsNameWhereTheRunBegins) {
    // 6 layers x 2 passes of one region each, a clean pass of one region on
    // layer 3, two polish passes of two regions each.
    std::string files, sep;
    for (int layer = 1; layer <= 6; ++layer)
        for (int pass = 1; pass <= 2; ++pass) {
            files += sep + plat::CFormat(
                               "    {\"filename\": \"layer_%03d_pass_%d_region_001.dxf\", "
                               "\"layer\": %d, \"pass\": %d, \"region\": 1}",
                               layer, pass, layer, pass);
            sep = ",\n";
        }
    const std::string meta =
        "{\n  \"generated_at\": \"2026-12-12 09:30:00\",\n" + SourceBlock(Identity()) +
        "  \"n_layers\": 6,\n  \"hatch_count\": 2,\n  \"clean_z_offset_mm\": 0.3,\n"
        "  \"polish_z_final_mm\": -0.05,\n  \"files\": [\n" +
        files +
        "\n  ],\n"
        "  \"clean_files\": [{\"layer\": 3, \"region\": 1}],\n"
        "  \"polish_files\": [{\"pass\": 0, \"region\": 1}, {\"pass\": 0, \"region\": 2}, "
        "{\"pass\": 1, \"region\": 1}, {\"pass\": 1, \"region\": 2}]\n}\n";
    testsupport::WriteBytes(out / "engraving_meta.json", meta);

    struct Case {
        const char* what;
        const char* slot;
        int layer, pass, polishPi, next;
        const wchar_t* progress;  // the resume confirmation's place
        std::wstring prompt;      // the start-up prompt's place; empty: nothing asked
    };
    auto Main = [](int l, int p, int r) {
        return plat::FormatWin(Res(45418).c_str(), Res(43004).c_str(), l, p, r);
    };
    auto Clean = [](int l, int r) {
        return plat::FormatWin(Res(45418).c_str(), Res(44004).c_str(), l, 1, r);
    };
    auto Polish = [](int pi, int r) {
        return plat::FormatWin(Res(45417).c_str(), Res(43075).c_str(), pi, r);
    };
    const Case cases[] = {
        {"inside a slot: as stored", "main", 4, 1, -1, 1, L"第 4 層 第 1 Pass 第 1 區（主加工）",
         Main(4, 1, 1)},
        {"past the first pass: the next pass", "main", 4, 1, -1, 2,
         L"第 4 層 第 2 Pass 第 1 區（主加工）", Main(4, 2, 1)},
        {"past the last pass: the next layer", "main", 4, 2, -1, 2,
         L"第 5 層 第 1 Pass 第 1 區（主加工）", Main(5, 1, 1)},
        {"past the last pass before a clean pass", "main", 3, 2, -1, 2, L"第 3 層 第 1 區（清洗）",
         Clean(3, 1)},
        {"past the clean pass: the next layer", "clean", 3, 1, -1, 2,
         L"第 4 層 第 1 Pass 第 1 區（主加工）", Main(4, 1, 1)},
        {"past the last layer: the first polish pass", "main", 6, 2, -1, 2,
         L"第 1 遍 第 1 區（拋光）", Polish(1, 1)},
        {"inside a polish pass: as stored", "polish", 0, 0, 0, 2, L"第 1 遍 第 2 區（拋光）",
         Polish(1, 2)},
        {"past a polish pass: the next one", "polish", 0, 0, 0, 3, L"第 2 遍 第 1 區（拋光）",
         Polish(2, 1)},
        // The job is finished (a run cut short before its end removed the
        // checkpoint): the dialog opens at the last region and says so, but
        // nothing is offered at start, and the checkpoint goes as the run's
        // end would have removed it.
        {"past everything: the last region, where the dialog opens", "polish", 0, 0, 1, 3,
         L"第 2 遍 第 2 區（拋光）", L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteCheckpoint(c.slot, c.layer, c.pass, c.polishPi, c.next);
        ScriptedPrompts prompts;
        prompts.Expect(plat::FormatWin(Res(45408).c_str(), L"Bracket", L"2026-12-12 09:30:00", 6, 2,
                                       c.progress),
                       plat::IDCANCEL);
        commands.OnResumeEngraving();
        if (!c.prompt.empty()) prompts.Expect(c.prompt, plat::IDNO);
        commands.OnCheckUnfinishedJob();
        EXPECT_EQ(fs::exists(out / "mfg_resume.json"), !c.prompt.empty());
        Refresh();
        EXPECT_EQ(commands.State().canResume, !c.prompt.empty());
    }
    EXPECT_TRUE(host.dialogs.empty());

    // A region further than one past its slot's last (the run never writes
    // one): beyond the job, never taken as "go on with the next slot".
    for (int next : {3, 9999}) {
        SCOPED_TRACE(next);
        WriteCheckpoint("main", 4, 1, -1, next);
        ResumeCheckpoint stored;
        ASSERT_TRUE(ReadResumeCheckpoint(Folder(), stored));
        ScriptedPrompts prompts;
        prompts.Expect(
            plat::FormatWin(Res(45985).c_str(), CheckpointProgressText(stored).c_str(), 6, 2),
            plat::IDOK);
        commands.OnCheckUnfinishedJob();
        // The resume command names it alike before its confirmation.
        prompts.Expect(
            plat::FormatWin(Res(45985).c_str(), CheckpointProgressText(stored).c_str(), 6, 2),
            plat::IDOK);
        prompts.Expect(plat::FormatWin(Res(45408).c_str(), L"Bracket", L"2026-12-12 09:30:00", 6, 2,
                                       Res(45407).c_str()),
                       plat::IDCANCEL);
        commands.OnResumeEngraving();
    }
    EXPECT_TRUE(host.dialogs.empty());

    // A checkpoint of a slot this analysis lacks: the dialog starts from the
    // beginning, and the questions say so.
    WriteCheckpoint("main", 9, 1, -1, 2);
    ScriptedPrompts prompts;
    prompts.Expect(Res(45985).substr(0, 20), plat::IDOK);
    prompts.Expect(plat::FormatWin(Res(45408).c_str(), L"Bracket", L"2026-12-12 09:30:00", 6, 2,
                                   Res(45407).c_str()));
    commands.OnResumeEngraving();
    ASSERT_EQ(host.dialogs.size(), 1u);
    EXPECT_EQ(host.dialogs[0].start.layer1, 9);  // the stored checkpoint is handed on unchanged
    EXPECT_EQ(host.dialogs[0].start.nextRegion, 2);
}

TEST_F(RunCommandsTest, CheckpointOfAnotherDocumentIsIgnored) {
    const std::wstring mine = plat::FromPath(out.path()) + L"/mine.slc";
    testsupport::WriteBytes(out / "mine.slc", "x");
    WriteMeta(Identity());
    struct Case {
        const char* what;
        std::string docPath;
        bool ignored;
    };
    const std::string dir = out.path().string();
    const Case cases[] = {
        {"the same file", dir + "/mine.slc", false},
        {"backslashes and a dot step", dir + "\\sub\\..\\mine.slc", false},
        {"another case", dir + "/MINE.slc", true},
        {"another file", dir + "/other.slc", true},
    };
    fs::create_directories(out / "sub");
    host.activePath = mine;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host.dialogs.clear();
        WriteCheckpoint("main", 7, 2, -1, 5, c.docPath);
        ScriptedPrompts prompts;
        ResumeCheckpoint expected;
        if (c.ignored) {
            prompts.Expect(plat::FormatWin(Res(46430).c_str(), plat::Utf8ToWide(c.docPath).c_str(),
                                           Res(46432).c_str(), mine.c_str(), Folder().c_str()));
        } else {
            expected.layer1 = 7;
            expected.pass1 = 2;
            expected.nextRegion = 5;
        }
        prompts.Expect(plat::FormatWin(Res(45408).c_str(), L"Bracket", L"2026-12-12 09:30:00", 45,
                                       2, CheckpointProgressText(expected).c_str()));
        commands.OnResumeEngraving();
        ASSERT_EQ(host.dialogs.size(), 1u);
        EXPECT_EQ(host.dialogs[0].start.layer1, expected.layer1);
        EXPECT_EQ(host.dialogs[0].start.nextRegion, expected.nextRegion);
        EXPECT_TRUE(host.dialogs[0].start.docPath.empty() == c.ignored);
    }
}

// A checkpoint whose run engraved another model than the one the folder's
// analysis was made of (a meta replaced by another job's, a checkpoint
// copied from another folder): the start-up question names both models and
// offers nothing, and the resume says the same and opens at the first
// region, never at the other job's place. A checkpoint or a meta that names
// no document cannot be told apart, and the same file under another
// spelling is the same model.
TEST_F(RunCommandsTest, ACheckpointOfAnotherModelIsNamedAndNeverOffered) {
    const std::string dir = out.path().string();
    fs::create_directories(out / "sub");
    struct Case {
        const char* what;
        std::string metaDoc, checkpointDoc;
        bool another;
    };
    const Case cases[] = {
        {"the meta names another model", dir + "/gear.slc", dir + "/bracket.slc", true},
        {"the checkpoint names another model", dir + "/bracket.slc", "/elsewhere/gear.slc", true},
        {"the same model", dir + "/bracket.slc", dir + "/bracket.slc", false},
        {"the same model, spelt otherwise", dir + "/sub/../bracket.slc", dir + "\\bracket.slc",
         false},
        {"the checkpoint names no model", dir + "/gear.slc", "", false},
        {"the meta names no model", "", dir + "/bracket.slc", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host.dialogs.clear();
        SourceIdentity meta = Identity();
        meta.doc_path = c.metaDoc;
        WriteMeta(meta);
        WriteCheckpoint("main", 7, 2, -1, 5, c.checkpointDoc);
        ResumeCheckpoint stored;
        ASSERT_TRUE(ReadResumeCheckpoint(Folder(), stored));
        const std::wstring named = plat::FormatWin(
            Res(46430).c_str(), plat::Utf8ToWide(c.checkpointDoc).c_str(), Res(46431).c_str(),
            (L"Bracket（" + plat::Utf8ToWide(c.metaDoc) + L"）").c_str(), Folder().c_str());
        const std::wstring confirmation = Res(45408).substr(0, 8);
        {
            ScriptedPrompts prompts;
            if (c.another) {
                prompts.Expect(named, plat::IDOK);
            } else {
                prompts.Expect(plat::FormatWin(Res(45418).c_str(), Res(43004).c_str(), 7, 2, 5),
                               plat::IDYES);
                prompts.Expect(confirmation, plat::IDOK);
            }
            commands.OnCheckUnfinishedJob();
        }
        if (c.another) {
            EXPECT_TRUE(host.dialogs.empty()) << "offered at start";
            // The resume command: named alike, then the confirmation without
            // a place, and a dialog that starts from the first region.
            ScriptedPrompts prompts;
            prompts.Expect(named, plat::IDOK);
            prompts.Expect(plat::FormatWin(Res(45408).c_str(), L"Bracket", L"2026-12-12 09:30:00",
                                           45, 2, Res(45407).c_str()),
                           plat::IDOK);
            commands.OnResumeEngraving();
        }
        ASSERT_EQ(host.dialogs.size(), 1u);
        const ResumeCheckpoint& start = host.dialogs[0].start;
        EXPECT_EQ(start.layer1, c.another ? 0 : 7);
        EXPECT_EQ(start.nextRegion, c.another ? 0 : 5);
        EXPECT_EQ(start.docPath.empty(), c.another || c.checkpointDoc.empty());
    }
}

// A resume after a restart runs over an untitled document: the run is given
// the job's own document to name and record, the one the stopped run
// recorded, else the one the folder's analysis was made of.
TEST_F(RunCommandsTest, ResumeHandsTheRunTheJobsOwnDocument) {
    struct Case {
        const char* what;
        std::string checkpointDoc, metaDoc, want;
    };
    const Case cases[] = {
        {"the stopped run's document", "/jobs/job1.slc", "/jobs/./job1.slc", "/jobs/job1.slc"},
        {"the analysed document", "", "/jobs/job1.slc", "/jobs/job1.slc"},
        {"as the run records paths", "", "C:\\\\jobs\\\\job1.slc", "C:\\\\jobs\\\\job1.slc"},
        {"neither names one", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host.dialogs.clear();
        std::string block = SourceBlock(Identity());
        block.insert(block.find('{') + 1, "\n    \"doc_path\": \"" + c.metaDoc + "\",");
        testsupport::WriteBytes(out / "engraving_meta.json",
                                "{\n" + block + "  \"n_layers\": 40,\n  \"hatch_count\": 2\n}\n");
        WriteCheckpoint("main", 7, 2, -1, 5, c.checkpointDoc);
        ScriptedPrompts prompts;
        prompts.Expect(L"", plat::IDOK);
        commands.OnResumeEngraving();
        ASSERT_EQ(host.dialogs.size(), 1u);
        EXPECT_EQ(host.dialogs[0].args.jobDocument, c.want);
        EXPECT_EQ(JobDocumentPath(Folder(), host.dialogs[0].start), c.want);
    }
}

TEST_F(RunCommandsTest, ResumeWithoutCountsFallsBackToTheCheckpoint) {
    const SourceIdentity id = Identity();
    testsupport::WriteBytes(out / "engraving_meta.json", "{\n" + SourceBlock(id) + "}\n");
    WriteCheckpoint("main", 7, 2, -1, 5);
    ScriptedPrompts prompts;
    testsupport::LogLineCapture log;
    // Pass 2 of the one pass the checkpoint's own counts give: named as
    // beyond the job, then the confirmation.
    prompts.Expect(Res(45985).substr(0, 20), plat::IDOK);
    prompts.Expect(L"", plat::IDOK);
    commands.OnResumeEngraving();
    const testsupport::LogRecord r = testsupport::ParseLogRecord(log.Tagged("[OP |").at(0));
    EXPECT_EQ(r.act, "MetaRead");
    EXPECT_EQ(r.msg, plat::WideToUtf8(Res(45403)));
    ASSERT_EQ(host.dialogs.size(), 1u);
    EXPECT_EQ(host.dialogs[0].args.layerCount, 7);  // nextLayer
    EXPECT_EQ(host.dialogs[0].args.passCount, 1);
    EXPECT_EQ(host.dialogs[0].args.dotLayerStart, 7);

    // No meta at all: nothing to resume.
    fs::remove(out / "engraving_meta.json");
    prompts.Expect(Res(44196));
    commands.OnResumeEngraving();
    EXPECT_EQ(host.dialogs.size(), 1u);
}

TEST_F(RunCommandsTest, RunDispatchesByTheFolderState) {
    struct Case {
        bool resume, fromStart;
        int32_t sliceMode;
        RunAction action;
    };
    const Case table[] = {
        {true, true, 0, RunAction::Resume},        {true, false, 1, RunAction::Resume},
        {false, true, 1, RunAction::RunFromStart}, {false, false, 0, RunAction::BatchTexture},
        {false, false, 1, RunAction::FormingRun},
    };
    for (const Case& c : table)
        EXPECT_EQ(DecideRunAction(c.resume, c.fromStart, c.sliceMode), c.action);

    // Stale parameters in 3D forming: the forming run, nothing asked.
    WriteMeta(Identity());
    host.paramsVariant = 1;
    host.sliceMode = 1;
    commands.OnRun();
    EXPECT_EQ(host.formingRuns, 1);
    host.sliceMode = 0;
    commands.OnRun();
    EXPECT_EQ(host.batchRuns, 1);
    host.mainWindow = false;
    commands.OnRun();
    EXPECT_EQ(host.batchRuns + host.formingRuns, 2);
}

TEST_F(RunCommandsTest, DiscardAsksOnlyWithProgressAndDeletesBoth) {
    ScriptedPrompts prompts;
    WriteMeta(Identity());
    prompts.Expect(plat::FormatWin(Res(45416).c_str(), L"Bracket", L"2026-12-12 09:30:00", 45, 2),
                   plat::IDCANCEL);
    commands.OnDiscardProgress();  // nothing to discard: straight to run from the start

    WriteCheckpoint("main", 1, 1, -1, 2);
    testsupport::WriteBytes(out / "parts_progress.json", "{\"last_done_part\": 0}");
    prompts.Expect(Res(44172), plat::IDCANCEL);
    commands.OnDiscardProgress();
    EXPECT_TRUE(fs::exists(out / "mfg_resume.json"));

    prompts.Expect(Res(44172), plat::IDOK);
    prompts.Expect(plat::FormatWin(Res(45416).c_str(), L"Bracket", L"2026-12-12 09:30:00", 45, 2));
    commands.OnDiscardProgress();
    EXPECT_FALSE(fs::exists(out / "mfg_resume.json"));
    EXPECT_FALSE(fs::exists(out / "parts_progress.json"));
    EXPECT_EQ(host.dialogs.size(), 1u);
}

TEST_F(RunCommandsTest, CaptionFollowsTheState) {
    EXPECT_EQ(SplitRunCaption(Res(42087)), L"執行\n(接續)");
    EXPECT_EQ(SplitRunCaption(Res(42055)), L"分析\n並執行");
    EXPECT_EQ(SplitRunCaption(Res(42088)), L"重新\n分析");
    EXPECT_EQ(SplitRunCaption(Res(42086)), L"執行");
    EXPECT_EQ(SplitRunCaption(L"Run (resume)"), L"Run (resume)");
    EXPECT_EQ(SplitRunCaption(L"執行（接續）"), L"執行\n（接續）");
    EXPECT_EQ(SplitRunCaption(L"(abc)d"), L"(ab\nc)d");

    EXPECT_EQ(commands.RunCaption(), L"分析\n並執行");
    WriteMeta(Identity());
    commands.Force();
    EXPECT_EQ(commands.RunCaption(), L"執行");
    WriteCheckpoint("main", 1, 1, -1, 2);
    commands.Force();
    EXPECT_EQ(commands.RunCaption(), L"執行\n(接續)");
    fs::remove(out / "mfg_resume.json");
    host.paramsVariant = 1;
    commands.Force();
    EXPECT_EQ(commands.RunCaption(), L"重新\n分析");
}

TEST_F(RunCommandsTest, UnfinishedJobPromptNeedsBothFiles) {
    ScriptedPrompts prompts;
    WriteCheckpoint("main", 4, 2, -1, 6);
    // No meta: the stopped job is named, nothing offered (the resume refuses it).
    prompts.Expect(plat::FormatWin(Res(46301).c_str(), Folder().c_str()), plat::IDOK);
    commands.OnCheckUnfinishedJob();
    fs::remove(out / "mfg_resume.json");
    commands.OnCheckUnfinishedJob();  // neither file: nothing asked
    WriteCheckpoint("main", 4, 2, -1, 6);
    WriteMeta(Identity());
    prompts.Expect(plat::FormatWin(Res(45418).c_str(), Res(43004).c_str(), 4, 2, 6), plat::IDNO);
    commands.OnCheckUnfinishedJob();
    EXPECT_TRUE(host.dialogs.empty());

    // Yes leads through the resume command's own confirmation.
    WriteMeta(Identity(), 40, 45, kTwoPolishPasses);
    WriteCheckpoint("polish", 0, 0, 1, 3);
    prompts.Expect(plat::FormatWin(Res(45417).c_str(), Res(43075).c_str(), 2, 3), plat::IDYES);
    prompts.Expect(Res(45408).substr(0, 8), plat::IDCANCEL);
    commands.OnCheckUnfinishedJob();
    EXPECT_TRUE(host.dialogs.empty());
}

// The start-up question checks the checkpoint against the job as the resume
// does: one beyond the job is named as it was found and never offered as the
// job's first region; one that cannot be read is named with what the
// operator can do. Nothing is opened.
TEST_F(RunCommandsTest, UnfinishedJobQuestionSaysWhatTheCheckpointIs) {
    WriteMeta(Identity(), 3, 3);  // 3 layers x 2 passes
    struct Beyond {
        const char* what;
        int layer, pass, next;
    };
    for (const Beyond& b : {Beyond{"layer 9999", 9999, 1, 2}, Beyond{"pass 77", 2, 77, 2},
                            Beyond{"both", 9999, 77, 5}}) {
        SCOPED_TRACE(b.what);
        WriteCheckpoint("main", b.layer, b.pass, -1, b.next);
        ResumeCheckpoint stored;
        ASSERT_TRUE(ReadResumeCheckpoint(Folder(), stored));
        ScriptedPrompts prompts;
        prompts.Expect(
            plat::FormatWin(Res(45985).c_str(), CheckpointProgressText(stored).c_str(), 3, 2),
            plat::IDOK);
        commands.OnCheckUnfinishedJob();
        for (const plat::PromptRequest& r : prompts.shown)
            EXPECT_EQ(r.text.find(L"層 1 / Pass 1 / 分區 1"), std::wstring::npos);
    }

    const fs::path file = out / "mfg_resume.json";
    struct Damage {
        const char* what;
        std::function<void()> make;
        CheckpointRead kind;
    };
    const Damage damages[] = {
        {"empty", [&] { testsupport::WriteBytes(file, ""); }, CheckpointRead::Invalid},
        {"garbage", [&] { testsupport::WriteBytes(file, "\x01\x02 not json {{{"); },
         CheckpointRead::Invalid},
        {"wrong types",
         [&] {
             testsupport::WriteBytes(file,
                                     "{\n  \"layer1\": \"two\",\n  \"pass1\": 1,\n"
                                     "  \"nextRegion\": 1.5\n}\n");
         },
         CheckpointRead::Invalid},
        {"a folder", [&] { fs::create_directory(file); }, CheckpointRead::NotAFile},
        {"a pipe", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, CheckpointRead::NotAFile},
        {"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", file); },
         CheckpointRead::Link},
        {"a link to another job's checkpoint",
         [&] {
             testsupport::WriteBytes(out / "other_job.json",
                                     WriteResumeCheckpoint("main", 1, 1, -1, 2, "{}", ""));
             fs::create_symlink(out / "other_job.json", file);
         },
         CheckpointRead::Link},
        {"a hard link to another job's checkpoint",
         [&] {
             fs::remove(out / "other_hard.json");
             testsupport::WriteBytes(out / "other_hard.json",
                                     WriteResumeCheckpoint("main", 1, 1, -1, 2, "{}", ""));
             fs::create_hard_link(out / "other_hard.json", file);
         },
         CheckpointRead::Link},
        {"a 1.5 GB sparse file",
         [&] {
             testsupport::WriteBytes(file, "{");
             fs::resize_file(file, 1536ull * 1024 * 1024);
         },
         CheckpointRead::TooLarge},
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.what);
        fs::remove_all(file);
        d.make();
        if (HasFatalFailure()) return;
        ScriptedPrompts prompts;
        ASSERT_FALSE(CheckpointReadText(d.kind).empty());
        prompts.Expect(CheckpointNotice(ResumeCheckpointPath(Folder()), d.kind), plat::IDOK);
        commands.OnCheckUnfinishedJob();
    }
    fs::remove_all(file);
    EXPECT_TRUE(host.dialogs.empty());
}

// A job folder whose checkpoint cannot be looked at (here a folder path that
// loops; another user's folder alike) is named as unreadable, not as a
// checkpoint whose analysis record is missing.
TEST_F(RunCommandsTest, AJobFolderThatCannotBeLookedIntoIsNamedAsUnreadable) {
    const fs::path loop = out / "loop";
    fs::create_directory_symlink(loop, loop);
    host.tempFolder = plat::FromPath(loop) + L"/";
    ScriptedPrompts prompts;
    prompts.Expect(
        CheckpointNotice(ResumeCheckpointPath(host.tempFolder), CheckpointRead::Unreadable),
        plat::IDOK);
    commands.OnCheckUnfinishedJob();
    EXPECT_TRUE(host.dialogs.empty());
}

// The checkpoint replaced while the start-up question is open: the Yes reads
// it again, and what it finds then is named before the confirmation, never
// shown as "no checkpoint" over a damaged one.
TEST_F(RunCommandsTest, ACheckpointReplacedWhileTheStartQuestionIsOpenIsNamedAgain) {
    WriteMeta(Identity(), 3, 3);  // 3 layers x 2 passes
    const fs::path file = out / "mfg_resume.json";
    const std::wstring fromStart = plat::FormatWin(
        Res(45408).c_str(), L"Bracket", L"2026-12-12 09:30:00", 3, 2, Res(45407).c_str());
    struct Case {
        const char* what;
        std::function<void()> replace;
        std::wstring named;  // empty: nothing to name, the file is gone
    };
    const Case cases[] = {
        {"damaged",
         [&] {
             testsupport::WriteBytes(file,
                                     "{\n  \"layer1\": 2,\n  \"pass1\": 1,\n"
                                     "  \"nextRegion\": 1e3\n}\n");
         },
         CheckpointNotice(ResumeCheckpointPath(Folder()), CheckpointRead::Invalid)},
        {"a pipe",
         [&] {
             fs::remove(file);
             ::mkfifo(file.c_str(), 0600);
         },
         CheckpointNotice(ResumeCheckpointPath(Folder()), CheckpointRead::NotAFile)},
        {"beyond the job", [&] { WriteCheckpoint("main", 9999, 1, -1, 2); },
         Res(45985).substr(0, 20)},
        {"removed", [&] { fs::remove(file); }, L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(file);
        WriteCheckpoint("main", 2, 1, -1, 1);
        std::vector<std::wstring> shown;
        plat::SetPromptAnswerer([&](const plat::PromptRequest& r) {
            shown.push_back(r.text);
            if (shown.size() == 1) c.replace();  // while the question is open
            return shown.size() == 1 ? plat::IDYES : plat::IDCANCEL;
        });
        commands.OnCheckUnfinishedJob();
        plat::SetPromptAnswerer(nullptr);
        ASSERT_EQ(shown.size(), c.named.empty() ? 2u : 3u);
        EXPECT_EQ(
            plat::WideToUtf8(shown[0]),
            plat::WideToUtf8(plat::FormatWin(Res(45418).c_str(), Res(43004).c_str(), 2, 1, 1)));
        if (!c.named.empty()) {
            EXPECT_EQ(plat::WideToUtf8(shown[1].substr(0, c.named.size())),
                      plat::WideToUtf8(c.named));
        }
        EXPECT_EQ(plat::WideToUtf8(shown.back()), plat::WideToUtf8(fromStart));
    }
    fs::remove_all(file);
    EXPECT_TRUE(host.dialogs.empty());
}

// A multi-part batch stopped in its first part, whose checkpoint is damaged
// or beyond the part's analysis: named as for a single job, never offered as
// "no checkpoint, from the start" (which engraves the part's done regions
// again).
TEST_F(RunCommandsTest, ABatchPartsUnusableCheckpointIsNamedAtStart) {
    WriteTwoPartBatch();
    const fs::path file = out / "part_001" / "mfg_resume.json";
    const std::wstring part = plat::FromPath(out / "part_001") + L"/";
    struct Case {
        const char* what;
        std::string bytes;
        std::wstring said;
    };
    const Case cases[] = {
        {"garbage", "\x01\x02 not json {{{",
         CheckpointNotice(ResumeCheckpointPath(part), CheckpointRead::Invalid)},
        {"beyond the part", WriteResumeCheckpoint("main", 9999, 1, -1, 2, "", ""), L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::WriteBytes(file, c.bytes);
        std::wstring said = c.said;
        if (said.empty()) {
            ResumeCheckpoint stored;
            ASSERT_TRUE(ReadResumeCheckpoint(part, stored));
            said =
                plat::FormatWin(Res(45985).c_str(), CheckpointProgressText(stored).c_str(), 3, 2);
        }
        ScriptedPrompts prompts;
        prompts.Expect(said, plat::IDOK);
        commands.OnCheckUnfinishedJob();
        for (const plat::PromptRequest& r : prompts.shown)
            EXPECT_EQ(r.text.find(Res(45407)), std::wstring::npos) << plat::WideToUtf8(r.text);
    }
    EXPECT_TRUE(host.multiPartRuns.empty());
}

// A checkpoint records the model its analysis named when the run began. A
// meta that names the same file but another model since (its hash or its
// name edited, another version's meta copied in) is named, never offered;
// a checkpoint of an older run, which records no model, is offered as
// before.
TEST_F(RunCommandsTest, AMetaThatNoLongerNamesTheRunsModelIsNamed) {
    const std::string doc = out.path().string() + "/bracket.slc";
    SourceIdentity ran = Identity();
    ran.doc_path = doc;
    struct Case {
        const char* what;
        std::string metaHash, metaName;
        bool recorded;  // the checkpoint records the model
        bool named;
    };
    const Case cases[] = {
        {"the same model", ran.geom_hash, "Bracket", true, false},
        {"the meta's hash edited", "0123456789abcdef", "Bracket", true, true},
        {"the meta's name edited", ran.geom_hash, "Gear", true, true},
        {"both edited", "0123456789abcdef", "Gear", true, true},
        {"a checkpoint of an older run", "0123456789abcdef", "Gear", false, false},
    };
    ASSERT_NE(ran.geom_hash, "0123456789abcdef");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host.dialogs.clear();
        SourceIdentity meta = ran;
        meta.geom_hash = c.metaHash;
        meta.display_name = c.metaName;
        WriteMeta(meta);
        testsupport::WriteBytes(
            out / "mfg_resume.json",
            WriteResumeCheckpoint("main", 7, 2, -1, 5, "", doc, c.recorded ? ran.geom_hash : "",
                                  c.recorded ? "Bracket" : ""));
        const std::wstring named = plat::FormatWin(
            Res(46430).c_str(),
            plat::FormatWin(Res(46505).c_str(),
                            (L"Bracket（" + plat::Utf8ToWide(doc) + L"）").c_str(),
                            plat::Utf8ToWide(ran.geom_hash).c_str())
                .c_str(),
            Res(46431).c_str(),
            plat::FormatWin(
                Res(46505).c_str(),
                (plat::Utf8ToWide(c.metaName) + L"（" + plat::Utf8ToWide(doc) + L"）").c_str(),
                plat::Utf8ToWide(c.metaHash).c_str())
                .c_str(),
            Folder().c_str());
        if (c.named)
            NamedAtStartAndOnResume(
                named, plat::FormatWin(Res(45408).c_str(), plat::Utf8ToWide(c.metaName).c_str(),
                                       L"2026-12-12 09:30:00", 45, 2, Res(45407).c_str()));
        else
            OfferedAtStart();
    }
}

// A checkpoint copied (or linked) from another job folder of the same
// model, analysed there with other parameters, counts its place in that
// analysis's layers and regions: named, never offered, and the run dialog
// opens at the first region. Same parameters, or a checkpoint or meta of
// an older build that records none, is offered as before.
TEST_F(RunCommandsTest, ACheckpointOfAnotherAnalysisOfTheModelIsNamed) {
    const std::string doc = out.path().string() + "/bracket.slc";
    SourceIdentity ran = Identity();
    ran.doc_path = doc;
    const std::string otherKey = FakeHost::Params(3).MakeKey();
    ASSERT_NE(otherKey, ran.params_hash);
    struct Case {
        const char* what;
        std::string checkpointKey, metaKey;
        bool named;
        bool metaLinked = false;  // the meta a link to another job folder's
    };
    const Case cases[] = {
        {"its own analysis", ran.params_hash, ran.params_hash, false},
        {"copied from another analysis", otherKey, ran.params_hash, true},
        {"the meta a link to another analysis's", ran.params_hash, otherKey, true, true},
        {"a checkpoint of an older run", "", ran.params_hash, false},
        {"a meta of an older analysis", otherKey, "", false},
    };
    const fs::path otherJob = home.root() / "other job";
    fs::create_directories(otherJob);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host.dialogs.clear();
        SourceIdentity meta = ran;
        meta.params_hash = c.metaKey;
        fs::remove(out / "engraving_meta.json");
        WriteMeta(meta);
        if (c.metaLinked) {
            fs::rename(out / "engraving_meta.json", otherJob / "engraving_meta.json");
            fs::create_symlink(otherJob / "engraving_meta.json", out / "engraving_meta.json");
        }
        testsupport::WriteBytes(out / "mfg_resume.json",
                                WriteResumeCheckpoint("main", 7, 2, -1, 5, "", doc, ran.geom_hash,
                                                      "Bracket", c.checkpointKey));
        const std::wstring shown = L"Bracket（" + plat::Utf8ToWide(doc) + L"）";
        const std::wstring named = plat::FormatWin(
            Res(46570).c_str(),
            plat::FormatWin(Res(46571).c_str(), shown.c_str(),
                            plat::Utf8ToWide(c.checkpointKey).c_str())
                .c_str(),
            plat::FormatWin(Res(46571).c_str(), shown.c_str(), plat::Utf8ToWide(c.metaKey).c_str())
                .c_str(),
            Folder().c_str());
        if (c.named)
            NamedAtStartAndOnResume(named, Res(45408).substr(0, 8));
        else
            OfferedAtStart();
    }
}

// A multi-part batch stopped in its second part, offered at start and
// resumed only over the model it was made of: a part removed, a part's
// recipe changed, the model changed otherwise or another document open is
// said, part by part, and nothing is opened. An empty document cannot be
// told apart: the batch is offered as before. The part's own checkpoint is
// checked as a single job's is.
TEST_F(RunCommandsTest, ABatchIsCheckedAgainstTheOpenModel) {
    SceneModel& scene = *doc->Scene();
    const int32_t second =
        scene.AddPartNode(settingstest::Box(20, 0, 0, 6, 4, 3), L"Second", SceneColour{});
    const int32_t third =
        scene.AddPartNode(settingstest::Box(0, 20, 0, 5, 5, 8), L"Third", SceneColour{});
    const std::string project = out.path().string() + "/job.slc";
    doc->SetPathName(plat::Utf8ToWide(project), false);
    const SourceIdentity analysed = Identity();
    std::vector<PartsBatchRecord> records;
    int k = 0;
    for (const int32_t id : {partId, second, third}) {
        PartsBatchRecord r;
        r.nodeId = id;
        r.name = scene.FindNode(id)->name;
        r.recipe = scene.FindNode(id)->mfgRecipeId;
        r.dir = plat::FormatWin(L"part_%03d", ++k);
        r.layers = 3;
        records.push_back(r);
    }
    testsupport::WriteBytes(out / "parts_manifest.json",
                            FormatPartsManifest(analysed, records, "2026-12-12T09:30:00"));
    WriteMeta(analysed, 3, 3);  // 3 layers x 2 passes, copied into each part
    for (const char* part : {"part_001", "part_002", "part_003"})
        testsupport::WriteBytes(out / part / "engraving_meta.json",
                                testsupport::ReadBytes(out / "engraving_meta.json"));
    fs::remove(out / "engraving_meta.json");
    testsupport::WriteBytes(out / "parts_progress.json", "{\"last_done_part\": 1}");
    testsupport::WriteBytes(out / "part_002" / "mfg_resume.json",
                            WriteResumeCheckpoint("main", 2, 1, -1, 3, "", project));
    const std::wstring place =
        plat::FormatWin(Res(45800).c_str(), 3, 2,
                        plat::FormatWin(Res(45406).c_str(), 2, 1, 3, Res(43004).c_str()).c_str());
    const std::wstring batchModel =
        plat::Utf8ToWide(analysed.display_name) + L"（" + plat::Utf8ToWide(project) + L"）";
    const std::wstring folder = Folder();

    struct Case {
        const char* what;
        std::function<void(COrvoVuvezaDoc&)> change;
        std::wstring lines;  // empty: offered
    };
    const std::wstring thirdName = L"Third";
    const Case cases[] = {
        {"the model it was made of", [](COrvoVuvezaDoc&) {}, L""},
        {"a part removed", [&](COrvoVuvezaDoc& d) { d.Scene()->DeleteNode(second); },
         plat::FormatWin(Res(46501).c_str(), 2, L"Second")},
        {"a part's recipe changed",
         [&](COrvoVuvezaDoc& d) { d.Scene()->FindNode(third)->mfgRecipeId = L"fine"; },
         plat::FormatWin(Res(46502).c_str(), 3, L"Third", L"default", L"fine")},
        {"two parts gone",
         [&](COrvoVuvezaDoc& d) {
             d.Scene()->DeleteNode(second);
             d.Scene()->DeleteNode(third);
         },
         plat::FormatWin(Res(46501).c_str(), 2, L"Second") + L"\n" +
             plat::FormatWin(Res(46501).c_str(), 3, L"Third")},
        {"a part added beside the batch",
         [](COrvoVuvezaDoc& d) {
             d.Scene()->AddPartNode(settingstest::Box(40, 0, 0, 2, 2, 2), L"New", SceneColour{});
         },
         Res(46503)},
        {"another document open",
         [&](COrvoVuvezaDoc& d) { d.SetPathName(plat::FromPath(out.path() / "other.slc"), false); },
         Res(46504)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host.multiPartRuns.clear();
        COrvoVuvezaDoc changed;
        ASSERT_TRUE(doc->OnSaveDocument(plat::FromPath(out.path() / "copy.slc")));
        ASSERT_TRUE(changed.OnOpenDocument(plat::FromPath(out.path() / "copy.slc")));
        changed.SetPathName(plat::Utf8ToWide(project), false);
        c.change(changed);
        host.doc = &changed;
        if (c.lines.empty()) {
            ScriptedPrompts prompts;
            prompts.Expect(place, plat::IDYES);
            commands.OnCheckUnfinishedJob();
            commands.OnResumeEngraving();
            EXPECT_EQ(host.multiPartRuns, (std::vector<bool>{true, true}));
            continue;
        }
        const SourceIdentity now =
            BuildSourceIdentity(*changed.Scene(), changed.GetPathName(), changed.GetTitle());
        const std::wstring openModel = changed.GetTitle() + L"（" + changed.GetPathName() + L"）";
        const std::wstring said =
            plat::FormatWin(Res(46500).c_str(), 3, batchModel.c_str(), openModel.c_str(),
                            folder.c_str(), c.lines.c_str());
        ASSERT_NE(now.geom_hash + now.doc_path, analysed.geom_hash + analysed.doc_path);
        for (const plat::PromptRequest& r : NamedAtStartAndOnResume(said, L""))
            EXPECT_EQ(r.text.find(Res(45407)), std::wstring::npos);
    }

    // Nothing open: offered as before, the part folders alone tell.
    COrvoVuvezaDoc empty;
    empty.OnNewDocument();
    host.doc = &empty;
    host.multiPartRuns.clear();
    {
        ScriptedPrompts prompts;
        prompts.Expect(place, plat::IDYES);
        commands.OnCheckUnfinishedJob();
    }
    EXPECT_EQ(host.multiPartRuns, (std::vector<bool>{true}));

    // The part's checkpoint names another model than its analysis: named as
    // for a single job, not offered.
    SourceIdentity gear = analysed;
    gear.doc_path = out.path().string() + "/gear.slc";
    testsupport::WriteBytes(out / "part_002" / "mfg_resume.json",
                            WriteResumeCheckpoint("main", 2, 1, -1, 3, "", gear.doc_path));
    host.multiPartRuns.clear();
    {
        ScriptedPrompts prompts;
        prompts.Expect(Res(46430).substr(0, 20), plat::IDOK);
        commands.OnCheckUnfinishedJob();
        ASSERT_EQ(prompts.shown.size(), 1u);
        EXPECT_NE(prompts.shown[0].text.find(plat::Utf8ToWide(gear.doc_path)), std::wstring::npos);
    }
    EXPECT_TRUE(host.multiPartRuns.empty());
}

TEST(UnfinishedCheck, OncePerProcessAndGivesUpAfterFiftyTries) {
    ResetUnfinishedCheckTurnForTests();
    EXPECT_TRUE(TakeUnfinishedCheckTurn());
    EXPECT_FALSE(TakeUnfinishedCheckTurn());

    testsupport::LogLineCapture log;
    int tries = 0;
    for (int i = 1; i < kUnfinishedCheckMaxTries; ++i)
        ASSERT_EQ(NextUnfinishedCheckStep(false, tries), UnfinishedCheckStep::Retry);
    EXPECT_EQ(NextUnfinishedCheckStep(false, tries), UnfinishedCheckStep::GiveUp);
    EXPECT_EQ(tries, 50);
    EXPECT_EQ(log.Count({"[DBG|", "CheckUnfinished"}), 1);
    tries = 3;
    EXPECT_EQ(NextUnfinishedCheckStep(true, tries), UnfinishedCheckStep::Run);
}

}  // namespace

namespace {

// A batch part's folder stands for its batch only when the batch's manifest
// is beside it; every other folder stays as it is.
TEST(BatchFolder, PartFoldersLeadToTheirBatch) {
    testsupport::TempDir base;
    const std::wstring root = plat::FromPath(base.path()) + L"/";
    testsupport::WriteBytes(base / "batch" / "parts_manifest.json", "{\"parts\": []}");
    testsupport::WriteBytes(base / "batch" / "part_002" / "engraving_meta.json", "{}");
    testsupport::WriteBytes(base / "lone" / "part_001" / "engraving_meta.json", "{}");
    testsupport::WriteBytes(base / "empty" / "parts_manifest.json", "");
    const struct {
        const wchar_t* folder;  // below the temporary folder
        const wchar_t* want;    // "" : the folder itself
    } cases[] = {
        {L"batch/part_002/", L"batch/"},
        {L"batch/part_002", L"batch/"},    // no trailing separator
        {L"batch/part_002//", L"batch/"},  // doubled
        {L"lone/part_001/", L""},          // no manifest beside it
        {L"empty/part_001/", L""},         // an empty manifest is none
        {L"batch/", L""},                  // the batch itself
        {L"batch/part_/", L""},            // not a part folder
        {L"batch/part_02a/", L""},
    };
    for (const auto& c : cases) {
        const std::wstring folder = root + c.folder;
        const std::wstring want = *c.want ? root + c.want : folder;
        EXPECT_EQ(settings::BatchFolderOf(folder), want) << plat::WideToUtf8(c.folder);
    }
    EXPECT_EQ(settings::BatchFolderOf(L""), L"");
}

// A batch run through every part whose end was cut short: its progress
// counts every part done, and its last part may still hold its checkpoint
// past its last region; or the run was cut short (or could not write) before
// it recorded its end, and the last part's checkpoint, past its last
// region, alone says the batch is done. Nothing is offered at start, the
// resume says the batch is finished and opens nothing, and Run runs it from
// its start.
TEST_F(RunCommandsTest, ABatchWhoseEndWasCutShortIsFinished) {
    WriteTwoPartBatch();
    fs::remove(out / "engraving_meta.json");
    // The last slot (layer 3, pass 2) of the last part has one region.
    testsupport::WriteBytes(out / "part_002" / "layer_003_pass_2_region_001.dxf", "0\nEOF\n");
    const struct {
        const char* what;
        int lastDone;
        bool leftCheckpoint;
    } cases[] = {
        {"every part done, no checkpoint left", 2, false},
        {"every part done, the last checkpoint left", 2, true},
        {"the end not recorded", 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        host.multiPartRuns.clear();
        testsupport::WriteBytes(out / "parts_progress.json",
                                "{ \"schema\": \"parts-progress/1.0\", \"parts_total\": 2, "
                                "\"last_done_part\": " +
                                    std::to_string(c.lastDone) + " }\n");
        fs::remove(out / "part_002" / "mfg_resume.json");
        if (c.leftCheckpoint)
            testsupport::WriteBytes(out / "part_002" / "mfg_resume.json",
                                    WriteResumeCheckpoint("main", 3, 2, -1, 2, "", ""));
        {
            ScriptedPrompts prompts;
            commands.OnCheckUnfinishedJob();
        }
        Refresh();
        EXPECT_FALSE(commands.State().canResume);
        EXPECT_TRUE(commands.State().canRunFromStart);
        {
            ScriptedPrompts prompts;
            prompts.Expect(plat::FormatWin(Res(46700).c_str(), 2, Folder().c_str()));
            commands.OnResumeEngraving();
        }
        EXPECT_TRUE(host.multiPartRuns.empty());
        commands.OnRun();
        EXPECT_EQ(host.multiPartRuns, (std::vector<bool>{false}));
        EXPECT_TRUE(host.dialogs.empty());
    }
    // The last part's checkpoint at its last region: that region is still
    // to do.
    testsupport::WriteBytes(out / "part_002" / "mfg_resume.json",
                            WriteResumeCheckpoint("main", 3, 2, -1, 1, "", ""));
    ScriptedPrompts prompts;
    prompts.Expect(
        plat::FormatWin(Res(45800).c_str(), 2, 2,
                        plat::FormatWin(Res(45406).c_str(), 3, 2, 1, Res(43004).c_str()).c_str()),
        plat::IDNO);
    commands.OnCheckUnfinishedJob();
}

// Two parts of one model analysed with the same parameters: a checkpoint
// copied from one part's folder into the other's counts the first part's
// regions, and one left by an analysis of another part in the same folder
// counts that part's. Named, never offered; the part's own checkpoint, or
// one of an older run that names no part, is offered as before.
TEST_F(RunCommandsTest, ACheckpointOfAnotherPartIsNamed) {
    const std::string doc = out.path().string() + "/bracket.slc";
    SourceIdentity ran = Identity();
    ran.doc_path = doc;
    WriteMeta(ran, 40, 45, "  \"geometry\": {\"shape_name\": \"Second \\\"B\\\"\"},\n");
    const std::string leaf = out.path().filename().string();
    const std::string here = MetaPartKey(Folder());
    ASSERT_EQ(here, leaf + "/Second \"B\"");
    const std::wstring hereText =
        plat::FormatWin(Res(46702).c_str(), L"Second \"B\"", plat::Utf8ToWide(leaf).c_str());
    const struct {
        const char* what;
        std::string key;
        std::wstring keyText;  // empty: offered
    } cases[] = {
        {"its own part", here, L""},
        {"copied from another part's folder", "part_001/Second \"B\"",
         plat::FormatWin(Res(46702).c_str(), L"Second \"B\"", L"part_001")},
        {"another part analysed here", leaf + "/First",
         plat::FormatWin(Res(46702).c_str(), L"First", plat::Utf8ToWide(leaf).c_str())},
        {"a checkpoint of an older run", "", L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        host.dialogs.clear();
        testsupport::WriteBytes(out / "mfg_resume.json",
                                WriteResumeCheckpoint("main", 7, 2, -1, 5, "", doc, ran.geom_hash,
                                                      "Bracket", ran.params_hash, c.key));
        if (c.keyText.empty()) {
            OfferedAtStart();
            continue;
        }
        NamedAtStartAndOnResume(plat::FormatWin(Res(46701).c_str(), c.keyText.c_str(),
                                                hereText.c_str(), Folder().c_str()),
                                Res(45408).substr(0, 8));
    }

    // In a batch: the second part's folder holds the first part's checkpoint
    // (the same analysis of the same model; the folders alone differ).
    fs::remove(out / "mfg_resume.json");
    WriteTwoPartBatch(ran);
    fs::remove(out / "engraving_meta.json");
    testsupport::WriteBytes(out / "parts_progress.json", "{\"last_done_part\": 1}");
    const std::wstring first = plat::FromPath(out / "part_001") + L"/";
    const std::wstring second = plat::FromPath(out / "part_002") + L"/";
    testsupport::WriteBytes(out / "part_002" / "mfg_resume.json",
                            WriteResumeCheckpoint("main", 2, 1, -1, 3, "", doc, ran.geom_hash,
                                                  "Bracket", ran.params_hash, MetaPartKey(first)));
    host.dialogs.clear();
    host.multiPartRuns.clear();
    NamedAtStartAndOnResume(
        plat::FormatWin(Res(46701).c_str(), L"part_001", L"part_002", second.c_str()), L"");
    EXPECT_TRUE(host.multiPartRuns.empty());
}

}  // namespace
