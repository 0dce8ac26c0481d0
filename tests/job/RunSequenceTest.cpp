// What the controller hears for each kind of slot, from a hand-made folder
// whose catalog holds the cases: a region whose effective centre differs
// from its centre, entries without a pen of their own (main, dot, clean,
// polish fall back to the run's pens), and a clean region whose number has
// no main entry of the same number. Also: the recorded decisions of a
// simulated replay, the start's refusals, and a part never engraved.
#include <gtest/gtest.h>

#include <atomic>
#include <clocale>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <memory>
#include <mutex>

#include "UiLoop.h"
#include "DriverTestSupport.h"
#include "support/TestSupport.h"
#include "FakeController.h"
#include "JobTestSupport.h"
#include "job/PathDataSource.h"
#include "job/RunModel.h"
#include "log/ResString.h"
#include "platform/Number.h"
#include "platform/Profile.h"
#include "platform/Prompt.h"
#include "platform/WinFormat.h"
#include "platform/Text.h"

namespace fs = std::filesystem;

namespace {

using jobtest::ScratchRoot;

using Ui = jobtest::UiLoop;

std::vector<plat::PromptRequest> g_boxes;
int g_answer = plat::IDYES;

struct Boxes {
    Boxes() {
        g_boxes.clear();
        g_answer = plat::IDYES;
        plat::SetPromptAnswerer([](const plat::PromptRequest& r) {
            g_boxes.push_back(r);
            return (r.flags & plat::MB_TYPEMASK) == plat::MB_YESNO ? g_answer : plat::IDOK;
        });
    }
    ~Boxes() { plat::SetPromptAnswerer(nullptr); }
};

void Write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

std::string MainEntry(int layer, int region, double cx, double cy, double ex, double ey,
                      double depth, int pen, bool dot = false) {
    std::string name = plat::CFormat("layer_%03d_pass_1_region_%03d.dxf", layer, region);
    return plat::CFormat(
        "    {\n      \"filename\": \"%s\",\n      \"layer\": %d,\n      \"pass\": 1,\n"
        "      \"region\": %d,\n      \"depth_mm\": %.6f,\n      \"cx_world_mm\": %.6f,\n"
        "      \"cy_world_mm\": %.6f,\n      \"eff_cx_world_mm\": %.6f,\n"
        "      \"eff_cy_world_mm\": %.6f,\n      \"scan_w_mm\": 5.0,\n      \"scan_h_mm\": 5.0,\n"
        "%s      \"pen_no\": %d\n    }",
        name.c_str(), layer, region, depth, cx, cy, ex, ey,
        dot ? "      \"dot_layer\": true,\n" : "", pen);
}

// Layers 1 and 2 main, 3 a dot layer, a clean pass of layer 2, one polish pass.
fs::path MakeCaseFolder(const fs::path& f, bool bottomUp = false) {
    fs::remove_all(f);
    std::string files = "  \"files\": [\n" + MainEntry(1, 1, 1, 2, 1, 2, -0.5, 0) + ",\n" +
                        MainEntry(1, 2, 3, 4, 3.5, 4.25, -0.5, 7) + ",\n" +
                        MainEntry(2, 1, 5, 6, 5, 6, -1.0, 0) + ",\n" +
                        MainEntry(3, 1, 7, 8, 7, 8, -1.5, 0, true) + "\n  ],\n";
    std::string meta =
        "{\n  \"geometry\": {\n    \"model_top_z_mm\": 2.000000\n  },\n"
        "  \"engraving\": {\n    \"z_mode\": \"Z_STAGE\",\n    \"layer_order\": \"" +
        std::string(bottomUp ? "bottom_up" : "top_down") +
        "\",\n"
        "    \"z_ref\": \"world_table\",\n    \"polish_z_final_mm\": -1.000000,\n"
        "    \"clean_z_offset_mm\": 0.500000,\n    \"n_layers\": 3,\n    \"hatch_count\": 1\n  "
        "},\n" +
        files +
        "  \"clean_files\": [\n"
        "    {\"layer\": 2, \"region\": 1, \"cx_world_mm\": 5.0, \"cy_world_mm\": 6.0, "
        "\"eff_cx_world_mm\": 5.0, \"eff_cy_world_mm\": 6.0, \"pen_no\": 0},\n"
        "    {\"layer\": 2, \"region\": 2, \"cx_world_mm\": 9.0, \"cy_world_mm\": 1.0, "
        "\"eff_cx_world_mm\": 9.0, \"eff_cy_world_mm\": 1.0, \"pen_no\": 0}\n  ],\n"
        "  \"polish_files\": [\n"
        "    {\"pass\": 0, \"region\": 1, \"cx_world_mm\": 2.0, \"cy_world_mm\": 2.0, "
        "\"eff_cx_world_mm\": 2.0, \"eff_cy_world_mm\": 2.0, \"pen_no\": 0}\n  ]\n}\n";
    Write(f / "engraving_meta.json", meta);
    for (const char* n : {"layer_001_pass_1_region_001.dxf", "layer_001_pass_1_region_002.dxf",
                          "layer_002_pass_1_region_001.dxf", "layer_003_pass_1_region_001.dxf",
                          "layer_002_clean_region_001.dxf", "layer_002_clean_region_002.dxf",
                          "polish_pass_00_region_001.dxf"})
        Write(f / n, "0\nSECTION\n2\nENTITIES\n0\nENDSEC\n0\nEOF\n");
    return f;
}

struct Rig {
    Ui ui;
    Boxes boxes;
    jobtest::FixedRunSettings settings;
    InstantSleeper sleeper;
    jobtest::FakeController fake;
    std::vector<RemoteAlert> alerts;
    std::function<int(const RemoteAlert&)> answer;
    Rig() { settings.c.port = fake.Port(); }
    RunModelInit Init(const fs::path& folder,
                      const std::function<void(RunModelInit&)>& adjust = {}) {
        RunModelInit init;
        init.folder = WithTrailingSeparator(folder.wstring());
        init.layerCount = 3;
        init.passCount = 1;
        init.dotLayerStart = 2;
        init.cleanZOffset = 0.5;
        init.polishEnabled = true;
        init.polishPassCount = 1;
        init.polishFinalZ = -1.0;
        init.settings = &settings;
        init.sleeper = &sleeper;
        init.drainWindowMs = 1;
        init.answerer = [this](const RemoteAlert& a) {
            alerts.push_back(a);
            return answer ? answer(a) : 3;
        };
        if (adjust) adjust(init);
        return init;
    }
    // The run model on a folder, set up as the run dialog sets it up before
    // it shows; `adjust` changes the rig's init first.
    struct Model : RunModel {
        Model(Rig& rig, const fs::path& folder,
              const std::function<void(RunModelInit&)>& adjust = {})
            : RunModel(rig.Init(folder, adjust)) {
            Setup();
        }
    };
    bool Go(RunModel& m) {
        m.OnStart();
        return ui.PumpUntil([&] { return m.RunsDone() + m.RunsEnded() > 0 || !m.Running(); });
    }
};

}  // namespace

TEST(RunSequence, SendsTheExactLinesOfEachSlotType) {
    char* old = std::setlocale(LC_ALL, nullptr);
    std::string saved = old ? old : "C";
    // Numbers on the wire stay "1.0000" under a comma-decimal locale.
    const bool de = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
    Rig r;
    fs::path folder = MakeCaseFolder(ScratchRoot() / "rs_lines");
    Rig::Model m(r, folder);
    ASSERT_EQ(m.Slots().size(), 5u);
    m.markMode = 1;
    ASSERT_TRUE(r.Go(m));
    std::setlocale(LC_ALL, saved.c_str());
    EXPECT_EQ(m.RunsDone(), 1);
    const std::string f = folder.string() + "/";
    auto region = [&](const std::string& file, int pen, const std::string& move,
                      const std::string& offset = "") {
        std::vector<std::string> v = {
            "DEL_OBJ[WORKLOGO]", "ADD_LOGO_BYNAME[" + f + file + ":WORKLOGO:0]",
            "G_MARK_PEN[" + std::to_string(pen) + "]", "MOVE_TO[" + move + "]"};
        if (!offset.empty()) {
            v.push_back("GRAPHIC_NAME[WORKLOGO]");
            v.push_back("OBJ_OFFSET[" + offset + "]");
        }
        v.push_back("E[]");
        v.push_back("END[]");
        return v;
    };
    std::vector<std::string> expected;
    for (auto part : {
             region("layer_001_pass_1_region_001.dxf", 1, "X=1.0000,Y=2.0000,Z=-0.5000:0"),
             region("layer_001_pass_1_region_002.dxf", 7, "X=3.5000,Y=4.2500,Z=-0.5000:0",
                    "-0.5000,-0.2500"),
             region("layer_002_pass_1_region_001.dxf", 1, "X=5.0000,Y=6.0000,Z=-1.0000:0"),
             // clean: offset + the layer's depth; region 2 has no main region 2
             region("layer_002_clean_region_001.dxf", 2, "X=5.0000,Y=6.0000,Z=-0.5000:0"),
             region("layer_002_clean_region_002.dxf", 2, "X=9.0000,Y=1.0000,Z=-0.5000:0"),
             region("layer_003_pass_1_region_001.dxf", 4, "X=7.0000,Y=8.0000,Z=-1.5000:0"),
             region("polish_pass_00_region_001.dxf", 3, "X=2.0000,Y=2.0000,Z=-1.0000:0"),
         })
        expected.insert(expected.end(), part.begin(), part.end());
    EXPECT_EQ(r.fake.Lines(), expected);
    if (!de) GTEST_LOG_(INFO) << "de_DE.UTF-8 missing: ran in the C locale";
}

TEST(RunSequence, SkipRetryAndAbortFromThePrompts) {
    {  // Skip at ADD_LOGO_BYNAME: noted, and the checkpoint still moves on.
        Rig r;
        fs::path folder = MakeCaseFolder(ScratchRoot() / "rs_skip");
        r.fake.Script("ADD_LOGO_BYNAME", 2, {jobtest::FakeReply::Ng, 121});
        r.answer = [](const RemoteAlert&) { return 2; };
        Rig::Model m(r, folder);
        m.startSlot = 1;
        m.endSlot = 1;
        m.endRegion = 2;
        ASSERT_TRUE(r.Go(m));
        EXPECT_EQ(m.RunsDone(), 1);
        ASSERT_EQ(r.alerts.size(), 1u);
        EXPECT_FALSE(r.alerts[0].timeoutVariant);
        EXPECT_EQ(r.alerts[0].code, L"NG[121]");
        EXPECT_EQ(r.alerts[0].reason, LoadResString(45465));
        EXPECT_NE(m.RunNotes().find(plat::FormatWin(LoadResString(44038), 1, 2)),
                  std::wstring::npos);
    }
    {  // Retry (Enter) at E: the region starts again at DEL_OBJ, one RegionStart.
        Rig r;
        drivertest::LogCapture log;
        fs::path folder = MakeCaseFolder(ScratchRoot() / "rs_retry");
        r.fake.Script("E", 1, {jobtest::FakeReply::Ng, 40});
        r.answer = [](const RemoteAlert&) { return 1; };
        Rig::Model m(r, folder);
        m.endSlot = 1;
        m.endRegion = 1;
        ASSERT_TRUE(r.Go(m));
        r.ui.Drain();
        EXPECT_EQ(m.RunsDone(), 1);
        std::vector<std::string> lines = r.fake.Lines();
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "DEL_OBJ[WORKLOGO]"), 2);
        EXPECT_EQ(log.Find("RegionStart").size(), 1u);
    }
    {  // Abort: the run ends with an error, the checkpoint names the region.
        Rig r;
        fs::path folder = MakeCaseFolder(ScratchRoot() / "rs_abort");
        r.fake.Script("G_MARK_PEN", 2, {jobtest::FakeReply::Ng, 21});
        Rig::Model m(r, folder);
        m.markMode = 1;
        ASSERT_TRUE(r.Go(m));
        EXPECT_EQ(m.RunsEnded(), 1);
        ResumeCheckpoint cp;
        ASSERT_TRUE(ReadResumeCheckpoint(folder.wstring(), cp));
        EXPECT_EQ(cp.nextRegion, 2);
        EXPECT_FALSE(m.KeepAwakeHeld());
    }
}

// START pressed while an error question is open stops the run: the worker
// leaves its wait with abort and the run ends as cancelled.
// A region the analysis recorded whose file has gone since was never
// engraved: it is warned of by name, not passed over as an empty region.
TEST(RunSequence, ARecordedRegionWhoseFileWentIsWarnedOf) {
    Rig r;
    drivertest::LogCapture log;
    fs::path folder = MakeCaseFolder(ScratchRoot() / "rs_gone");
    fs::remove(folder / "layer_001_pass_1_region_002.dxf");
    Rig::Model m(r, folder);
    m.startSlot = 1;
    m.endSlot = 1;
    m.endRegion = 2;
    ASSERT_TRUE(r.Go(m));
    r.ui.Drain();

    const std::wstring shown =
        plat::Utf8ToWide((folder / "layer_001_pass_1_region_002.dxf").string());
    EXPECT_NE(m.RunNotes().find(plat::FormatWin(LoadResString(46382), shown.c_str())),
              std::wstring::npos);
    EXPECT_EQ(m.RunNotes().find(plat::FormatWin(LoadResString(44037), shown.c_str())),
              std::wstring::npos);
    EXPECT_EQ(log.Find("RegionFileMiss").size(), 1u);
    const std::vector<std::string> lines = r.fake.Lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "DEL_OBJ[WORKLOGO]"), 1);
}

TEST(RunSequence, StartDuringARunStopsIt) {
    Rig r;
    drivertest::LogCapture log;
    fs::path folder = MakeCaseFolder(ScratchRoot() / "rs_stop");
    r.fake.Script("G_MARK_PEN", 1, {jobtest::FakeReply::Ng, 21});
    Rig::Model m(r, folder);
    m.markMode = 1;
    bool awakeDuringRun = false;
    r.answer = [&](const RemoteAlert&) {
        awakeDuringRun = m.KeepAwakeHeld();
        m.OnStart();  // the second START
        return 1;     // Enter would retry; the stop wins
    };
    ASSERT_TRUE(r.Go(m));
    r.ui.Drain();
    EXPECT_TRUE(awakeDuringRun);
    EXPECT_FALSE(m.KeepAwakeHeld());
    EXPECT_EQ(m.RunsEnded(), 1);
    EXPECT_EQ(log.Find("Cancelled").size(), 1u);
    EXPECT_EQ(log.Find("Start").size(), 1u);  // no second start
    EXPECT_FALSE(m.CancelFlag().load());      // cleared for the next run
}

TEST(RunSequence, BaseDocumentReplies) {
    struct Case {
        const char* name;
        jobtest::FakeReply reply;
        int answer;  // to the question, when one is asked
        bool runs;
        bool errorBox;  // 44022 shown
    } cases[] = {
        {"accepted", {jobtest::FakeReply::Echo}, plat::IDYES, true, false},
        {"controller error, go on", {jobtest::FakeReply::Ng, 1}, plat::IDYES, true, false},
        {"controller error, stop", {jobtest::FakeReply::Ng, 1}, plat::IDNO, false, false},
        // The link died under FILE: no run on it, whatever the reply token.
        {"link lost", {jobtest::FakeReply::DisconnectBefore}, plat::IDYES, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        drivertest::LogCapture log;
        fs::path folder = MakeCaseFolder(ScratchRoot() / "rs_file");
        fs::path kqm = folder / "base.kqm";
        Write(kqm, "kqm");
        r.settings.c.kqmPath = kqm.wstring();
        r.fake.Script("FILE", 1, c.reply);
        Rig::Model m(r, folder);
        m.markMode = 1;
        g_answer = plat::IDYES;
        // Yes to the start, then the test's answer to the FILE question.
        plat::SetPromptAnswerer([&](const plat::PromptRequest& q) -> int {
            g_boxes.push_back(q);
            if ((q.flags & plat::MB_TYPEMASK) != plat::MB_YESNO) return plat::IDOK;
            return q.text.find(L"FILE") != std::wstring::npos ? c.answer : plat::IDYES;
        });
        r.Go(m);
        r.ui.Drain();
        EXPECT_EQ(m.RunsDone() == 1, c.runs);
        bool shown = false;
        for (const auto& b : g_boxes) shown |= b.text == LoadResString(44022);
        EXPECT_EQ(shown, c.errorBox);
        if (c.errorBox) {
            auto recs = log.Find("SendCommand");
            bool okRecord = false;
            for (const auto& rec : recs)
                okRecord |= rec.msg.find("FILE -> OK") != std::string::npos;
            EXPECT_FALSE(okRecord);
        }
    }
}

TEST(RunSequence, RecordedDecisionsAnswerPromptsInASimulatedReplay) {
    RunModelInit init;
    init.replay.mode = ReplaySendSim;
    init.replay.decisions = {
        {"Engraving::Other", "{}"},
        {"Machine::NgForceSkip",
         "{\"decision\":0,\"cmd\":\"DEL_OBJ[WORKLOGO]\",\"ngCode\":\"NG[290]\",\"layer\":1,"
         "\"pass\":1,\"region\":2}"},
        // An older log: the path written unescaped.
        {"Machine::NgAbort",
         "{\"decision\":3,\"cmd\":\"ADD_LOGO_BYNAME[C:\\a\\b.dxf:WORKLOGO:0]\",\"ngCode\":"
         "\"NG[121]\",\"layer\":1,\"pass\":1,\"region\":3}"},
        // A newer one: escaped.
        {"Machine::NgForceSkip",
         "{\"decision\":2,\"cmd\":\"ADD_LOGO_BYNAME[C:\\\\a\\\\b.dxf:WORKLOGO:0]\",\"ngCode\":"
         "\"NG[121]\",\"layer\":1,\"pass\":1,\"region\":4}"},
        {"Machine::TimeoutAutoResolved", "{\"cmd\":\"\",\"layer\":1,\"pass\":1,\"region\":5}"},
    };
    Ui ui;
    RunModel m(std::move(init));
    int32_t d = -1;
    EXPECT_TRUE(m.RecordAutoDecision(false, L"DEL_OBJ[WORKLOGO]", L"NG[290]", 1, 1, 2, d));
    EXPECT_EQ(d, 2);  // "decision":0 of NgForceSkip counts as skip
    EXPECT_TRUE(m.RecordAutoDecision(false, L"ADD_LOGO_BYNAME[C:\\a\\b.dxf:WORKLOGO:0]", L"NG[121]",
                                     1, 1, 3, d));
    EXPECT_EQ(d, 3);
    EXPECT_TRUE(m.RecordAutoDecision(false, L"ADD_LOGO_BYNAME[C:\\a\\b.dxf:WORKLOGO:0]", L"NG[121]",
                                     1, 1, 4, d));
    EXPECT_EQ(d, 2);
    EXPECT_TRUE(m.RecordAutoDecision(true, L"MOVE_TO[X]", L"TIMEOUT", 1, 1, 5, d));
    EXPECT_EQ(d, 0);  // the tape plays the late reply
    EXPECT_FALSE(m.RecordAutoDecision(false, L"E[]", L"NG[40]", 1, 1, 6, d));
    ui.Drain();
    EXPECT_EQ(m.Divergence().tapeText,
              "\xEF\xBC\x88\xE6\xB1\xBA\xE5\xAE\x9A\xE8\x85\xB3\xE6\x9C"
              "\xAC\xE5\xB7\xB2\xE7\x94\xA8\xE5\xAE\x8C\xEF\xBC\x89");
    EXPECT_TRUE(m.CancelFlag().load());
    EXPECT_EQ(m.NgCell().load(), 3);
}

TEST(RunSequence, SlotListFollowsTheCatalogsOrder) {
    SlotPlan p;
    p.layerCount = 10;
    p.dotLayerStart = 8;
    p.passes = 2;
    p.cleanLayers = {3};
    p.bottomUp = true;
    p.polishEnabled = true;
    p.polishPasses = 2;
    std::vector<PreviewSlot> s = BuildSlotList(p);
    std::string got;
    for (const PreviewSlot& x : s)
        got += x.polish  ? plat::CFormat("P%d ", x.polishPass)
               : x.clean ? plat::CFormat("C%d ", x.layer)
                         : plat::CFormat("L%d.%d ", x.layer, x.pass);
    EXPECT_EQ(got,
              "L8.1 L8.2 L7.1 L7.2 L6.1 L6.2 L5.1 L5.2 L4.1 L4.2 L3.1 L3.2 C3 L2.1 L2.2 L1.1 "
              "L1.2 L9.1 L10.1 P0 P1 ");
    p.passes = 0;
    p.dotLayerStart = 0;
    p.layerCount = 2;
    p.cleanLayers.clear();
    p.polishEnabled = false;
    EXPECT_EQ(BuildSlotList(p).size(), 2u);  // a pass count of 0 still gives one slot
    EXPECT_EQ(
        PartsProgressText(3, 1),
        "{ \"schema\": \"parts-progress/1.0\", \"parts_total\": 3, \"last_done_part\": 1 }\n");
    EXPECT_EQ(PartsProgressPath(L"/a/b/part_001/"), L"/a/b/parts_progress.json");
    fs::path folder = MakeCaseFolder(ScratchRoot() / "rs_probe");
    fs::resize_file(folder / "layer_002_clean_region_002.dxf", 0);
    PreviewSlot clean{true, false, 2, 1, 0, 0, L""};
    EXPECT_EQ(ProbeRegionFiles(folder.wstring(), clean), 1);
}

namespace {

// A TCP transport whose sends of one command fail while the link stays up.
class FailingSend : public CWinSockTransport {
public:
    explicit FailingSend(std::string prefix) : prefix_(std::move(prefix)) {}
    int Send(const char* b, int n) override {
        if (std::string_view(b, static_cast<size_t>(n)).substr(0, prefix_.size()) == prefix_)
            return -1;
        return CWinSockTransport::Send(b, n);
    }

private:
    std::string prefix_;
};

}  // namespace

// A move or END that never left must not turn into an echo time-out whose
// "force on" would mark without the move: the region stops as disconnected.
TEST(RunSequence, AFailedRawSendStopsTheRegion) {
    for (const char* cmd : {"MOVE_TO[", "END["}) {
        SCOPED_TRACE(cmd);
        Rig r;
        drivertest::LogCapture log;
        fs::path folder = MakeCaseFolder(ScratchRoot() / "rs_rawfail");
        r.answer = [](const RemoteAlert&) { return 2; };  // would force on
        Rig::Model m(r, folder, [&](RunModelInit& init) {
            init.makeTransport = [cmd] { return std::make_unique<FailingSend>(cmd); };
        });
        m.markMode = 1;
        ASSERT_TRUE(r.Go(m));
        r.ui.Drain();
        EXPECT_EQ(m.RunsEnded(), 1);
        EXPECT_TRUE(r.alerts.empty());
        bool disconnected = false;
        for (const auto& rec : log.Find("Disconnected"))
            disconnected |=
                rec.params.find("\"lastCmd\":\"" + std::string(cmd, std::strlen(cmd) - 1) + "\"") !=
                std::string::npos;
        EXPECT_TRUE(disconnected);
        std::vector<std::string> lines = r.fake.Lines();
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "END[]"), 0);
        EXPECT_FALSE(fs::exists(folder / "mfg_resume.json"));
    }
}

namespace {

// A TCP transport whose receives fail at once, as a failing poll does, from
// the second send of one command on; the link itself stays up.
class FailingRecv : public CWinSockTransport {
public:
    explicit FailingRecv(std::string prefix, std::atomic<int>* calls)
        : prefix_(std::move(prefix)), calls_(calls) {}
    int Send(const char* b, int n) override {
        if (std::string_view(b, static_cast<size_t>(n)).substr(0, prefix_.size()) == prefix_ &&
            ++sends_ == 2)
            failing_ = true;
        return CWinSockTransport::Send(b, n);
    }
    int Recv(char* buffer, int capacity, int timeoutMs, int& outLength) override {
        if (!failing_) return CWinSockTransport::Recv(buffer, capacity, timeoutMs, outLength);
        outLength = 0;
        calls_->fetch_add(1);
        return kRecvError;
    }

private:
    std::string prefix_;
    std::atomic<int>* calls_;
    int sends_ = 0;
    bool failing_ = false;
};

}  // namespace

// A receive that keeps failing counts as waiting without a reply: the
// command or echo times out, the operator is asked, and an abort ends the
// run with its checkpoint; nothing is reported done. The failing receive
// must not be retried in a busy loop (each try is also a tape record).
TEST(RunSequence, AReceiveThatKeepsFailingEndsAtTheTimeOutPrompt) {
    struct Case {
        const char* name;
        const char* failFrom;  // receives fail from this command's send on
        const char* command;   // what the time-out question names
    } cases[] = {
        {"command reply", "DEL_OBJ[", "DEL_OBJ[WORKLOGO]"},
        {"move echo", "MOVE_TO[", "MOVE_TO[X=3.5000,Y=4.2500,Z=-0.5000:0]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        drivertest::LogCapture log;
        r.settings.c.timeoutSec = 1;
        r.settings.c.moveTimeoutSec = 1;
        fs::path folder = MakeCaseFolder(ScratchRoot() / "rs_recvfail");
        std::atomic<int> failedReceives{0};
        r.answer = [](const RemoteAlert&) { return 3; };
        Rig::Model m(r, folder, [&](RunModelInit& init) {
            init.makeTransport = [&] {
                return std::make_unique<FailingRecv>(c.failFrom, &failedReceives);
            };
        });
        m.markMode = 1;
        ASSERT_TRUE(r.Go(m));
        r.ui.Drain();
        EXPECT_EQ(m.RunsDone(), 0);
        EXPECT_EQ(m.RunsEnded(), 1);
        ASSERT_EQ(r.alerts.size(), 1u);
        EXPECT_TRUE(r.alerts[0].timeoutVariant);
        EXPECT_EQ(r.alerts[0].command, plat::Utf8ToWide(c.command));
        EXPECT_EQ(log.Find("TimeoutAbort").size(), 1u);
        std::vector<std::string> lines = r.fake.Lines();
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "END[]"), 1);  // region 1 only
        ResumeCheckpoint cp;
        ASSERT_TRUE(ReadResumeCheckpoint(folder.wstring(), cp));
        EXPECT_EQ(cp.nextRegion, 2);
        EXPECT_FALSE(m.KeepAwakeHeld());
        // About a second of waiting at most in slices of 10 to 200 ms, plus
        // the wait behind the question: a few hundred tries, not a spin.
        EXPECT_LT(failedReceives.load(), 2000) << "the receive was retried in a busy loop";
    }
}

TEST(RunSettings, ReadsTheMachineConnectionFromTheProfile) {
    fs::path ini = ScratchRoot() / "rs_profile" / "profile.ini";
    Write(ini,
          "[RemoteOrvo]\nIP=10.1.2.3\nPort=9700\nKqmPath=/jobs/base.kqm\nTimeoutSec=12\n"
          "[SystemPane]\nPartSafeZmm=12.5\n");
    plat::Profile::Instance().SetPath(ini);
    RunConnectionSettings c = ProfileRunSettings::Instance().Connection();
    EXPECT_EQ(c.ip, "10.1.2.3");
    EXPECT_EQ(c.port, 9700);
    EXPECT_EQ(c.kqmPath, L"/jobs/base.kqm");
    EXPECT_EQ(c.timeoutSec, 12);
    EXPECT_EQ(c.moveTimeoutSec, 30);  // missing: the default
    EXPECT_DOUBLE_EQ(ProfileRunSettings::Instance().PartSafeZmm(), 12.5);
    Write(ini, "");
    plat::Profile::Instance().SetPath(ini);
    c = ProfileRunSettings::Instance().Connection();
    EXPECT_EQ(c.ip, "127.0.0.1");
    EXPECT_EQ(c.port, 9600);
    EXPECT_TRUE(c.kqmPath.empty());
    EXPECT_EQ(c.timeoutSec, 0);
    EXPECT_DOUBLE_EQ(ProfileRunSettings::Instance().PartSafeZmm(), 0.0);
    plat::Profile::Instance().SetPath(plat::Profile::DefaultPath());
}

TEST(RunSequence, SelectionRefreshKeepsTheRangesConsistent) {
    Ui ui;
    fs::path folder = MakeCaseFolder(ScratchRoot() / "rs_refresh");
    RunModelInit init;
    init.folder = WithTrailingSeparator(folder.wstring());
    init.layerCount = 3;
    init.dotLayerStart = 2;
    init.polishEnabled = true;
    RunModel m(std::move(init));
    m.Setup();
    ASSERT_EQ(m.Slots().size(), 5u);
    m.startSlot = 2;
    m.endSlot = 1;  // before the start: the refresh does not reorder, START does
    m.endRegion = 9;
    m.endSlot = 3;  // the clean slot of layer 2: two regions
    RunModel::SpinRanges r = m.Refresh();
    EXPECT_EQ(r.startMax, 3);
    EXPECT_EQ(r.endMin, 2);
    EXPECT_EQ(r.endMax, 5);
    EXPECT_EQ(r.endRegionMax, 2);
    EXPECT_EQ(m.endRegion, 2);  // clamped to the slot's regions
    EXPECT_EQ(r.endLabel, LoadResString(44004));
    EXPECT_EQ(m.RegionCountOfSlot(99), 1);  // the polish slot, one region
}

TEST(RunSequence, EchoTimeOutsSettledByLateRepliesOrTheOperator) {
    struct Case {
        const char* name;
        jobtest::FakeReply reply;  // to the first MOVE_TO
        int answer;                // to the time-out alert (4: wait for the late reply)
        bool completes;
        const char* record;  // OP record of the decision
    } cases[] = {
        {"late echo closes the alert",
         {jobtest::FakeReply::Late, 1600},
         4,
         true,
         "TimeoutAutoResolved"},
        {"operator forces on", {jobtest::FakeReply::Silence}, 2, true, "TimeoutForceSkip"},
        {"operator aborts", {jobtest::FakeReply::Silence}, 3, false, "TimeoutAbort"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        drivertest::LogCapture log;
        r.settings.c.moveTimeoutSec = 1;
        fs::path folder = MakeCaseFolder(ScratchRoot() / "rs_timeout");
        r.fake.Script("MOVE_TO", 1, c.reply);
        std::atomic<int32_t>* cell = nullptr;
        r.answer = [&](const RemoteAlert& a) {
            cell = a.cell;
            if (c.answer != 4) return c.answer;
            // The alert's timer: it closes itself once the worker stores 4.
            for (int i = 0; i < 500 && a.cell && a.cell->load() != 4; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            return a.cell ? a.cell->load() : 3;
        };
        Rig::Model m(r, folder);
        m.endSlot = 1;
        m.endRegion = 1;
        ASSERT_TRUE(r.Go(m));
        r.ui.Drain();
        ASSERT_EQ(r.alerts.size(), 1u);
        EXPECT_TRUE(r.alerts[0].timeoutVariant);
        EXPECT_EQ(r.alerts[0].command, L"MOVE_TO[X=1.0000,Y=2.0000,Z=-0.5000:0]");
        EXPECT_EQ(r.alerts[0].position, plat::FormatWin(LoadResString(44050), 1, 1, 1));
        EXPECT_EQ(cell, &m.TimeoutCell());
        EXPECT_EQ(m.RunsDone() == 1, c.completes);
        EXPECT_EQ(log.Find(c.record).size(), 1u);
    }
}

TEST(RunSequence, StartRefusals) {
    struct Case {
        const char* name;
        bool mixedOrder;  // the second part engraves bottom-up
        double safeZ;     // mm, below the parts' top of 2 mm refuses
        int confirm;      // answer to the confirmation
        bool closedPort;
        uint32_t box;  // the error shown, 0 none
    } cases[] = {
        {"mixed layer order", true, 5.0, plat::IDYES, false, 44299},
        {"safe height below the top", false, 1.0, plat::IDYES, false, 44298},
        {"confirmation declined", false, 5.0, plat::IDNO, false, 0},
        {"controller not listening", false, 5.0, plat::IDYES, true, 44022},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        drivertest::LogCapture log;
        fs::path root = ScratchRoot() / "rs_refuse";
        MakeCaseFolder(root / "part_001");
        MakeCaseFolder(root / "part_002", c.mixedOrder);
        r.settings.c.port = c.closedPort ? 1 : r.fake.Port();
        jobtest::FixedRunSettings settings;
        settings.c = r.settings.c;
        settings.safeZ = c.safeZ;
        Rig::Model m(r, root / "part_001", [&](RunModelInit& init) {
            init.parts = {{(root / "part_001").wstring(), L"A"},
                          {(root / "part_002").wstring(), L"B"}};
            init.settings = &settings;
        });
        m.markMode = 1;
        plat::SetPromptAnswerer([&](const plat::PromptRequest& q) -> int {
            g_boxes.push_back(q);
            return (q.flags & plat::MB_TYPEMASK) == plat::MB_YESNO ? c.confirm : plat::IDOK;
        });
        m.OnStart();
        r.ui.Drain();
        EXPECT_FALSE(m.Running());
        EXPECT_TRUE(r.fake.Lines().empty());
        bool shown = false;
        for (const auto& b : g_boxes)
            shown |= c.box && b.text.rfind(std::wstring(LoadResString(c.box)).substr(0, 8), 0) == 0;
        EXPECT_EQ(shown, c.box != 0);
        // The start record is written before the checks; nothing after it
        // tells of a run that went on.
        EXPECT_EQ(log.Find("Start").size(), 1u);
        EXPECT_TRUE(log.Find("KeepAwakeOn").empty());
        EXPECT_TRUE(log.Find("RegionStart").empty());
    }
}

namespace {

// A loader whose wait for the previous load lets a newer request in, as the
// message pump of the real one does.
struct ReentrantLoader : IPreviewLoader {
    int reentries = 0;
    int32_t newerSlot = 0;
    std::vector<std::pair<int32_t, int32_t>> loads;  // slot, generation
    void CancelAndWait(RunModel& m) override {
        if (reentries++ == 0) m.StartPreviewLoad(newerSlot);
    }
    void Load(RunModel&, int32_t slot, int32_t generation) override {
        loads.emplace_back(slot, generation);
    }
};

}  // namespace

TEST(RunSequence, APreviewRequestDuringTheWaitWins) {
    Ui ui;
    fs::path folder = MakeCaseFolder(ScratchRoot() / "rs_pending");
    ReentrantLoader loader;
    loader.newerSlot = 3;
    RunModelInit init;
    init.folder = WithTrailingSeparator(folder.wstring());
    init.layerCount = 3;
    init.loader = &loader;
    RunModel m(std::move(init));
    m.Setup();
    m.StartPreviewLoad(1);
    ASSERT_EQ(loader.loads.size(), 1u);
    EXPECT_EQ(loader.loads[0].first, 3);  // the newer request
    EXPECT_EQ(loader.loads[0].second, m.LoaderGeneration());
}

// START's range and resume decision as the start record shows them; the
// confirmation is declined, so nothing is sent.
TEST(RunSequence, StartSettlesRangeAndResume) {
    // Slots of the case folder: L1, L2, clean L2, dot L3, polish.
    struct Case {
        const char* name;
        int32_t start, end, markMode;
        ResumeCheckpoint resume;
        const char* expectInRecord;
        uint32_t regionText;  // 45155 "to the last" or 45156 "from ~ to"
    } cases[] = {
        {"end before start is raised", 4, 2, 0, {}, "\"layerStart\":3,\"layerEnd\":3,", 45156},
        {"numbers past the list are clamped; polish counts as the last layer",
         9,
         12,
         0,
         {},
         "\"layerStart\":3,\"layerEnd\":3,",
         45156},
        {"a clean checkpoint resumes after its layer", 1, 5, 0,
         [] {
             ResumeCheckpoint c;
             c.slotType = "clean";
             c.layer1 = 2;
             c.pass1 = 1;
             c.nextRegion = 2;
             return c;
         }(),
         "\"resumeFrom\":{\"slotType\":\"clean\",\"layer\":3,\"pass\":1,\"polishPi\":-1,"
         "\"region\":1}",
         45155},
        {"everything from the first slot ignores a checkpoint", 3, 3, 1,
         [] {
             ResumeCheckpoint c;
             c.layer1 = 2;
             c.pass1 = 1;
             c.nextRegion = 1;
             return c;
         }(),
         "\"layerStart\":1,\"layerEnd\":3,", 45156},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        drivertest::LogCapture log;
        fs::path folder = MakeCaseFolder(ScratchRoot() / "rs_range");
        Rig::Model m(r, folder, [&](RunModelInit& init) { init.resume = c.resume; });
        if (c.resume.nextRegion == 0) {
            m.startSlot = c.start;
            m.endSlot = c.end;
        }
        m.markMode = c.markMode;
        g_answer = plat::IDNO;
        m.OnStart();
        r.ui.Drain();
        EXPECT_FALSE(m.Running());
        auto starts = log.Find("Start");
        ASSERT_EQ(starts.size(), 1u);
        EXPECT_NE(starts[0].params.find(c.expectInRecord), std::string::npos) << starts[0].params;
        EXPECT_EQ(starts[0].params.find("resumeFrom") != std::string::npos,
                  c.resume.nextRegion > 0 && c.markMode == 0);
        ASSERT_FALSE(g_boxes.empty());
        // 45155 reads "分區 %d 至最後", 45156 "分區 %d～%d".
        const bool toLast = g_boxes.back().text.find(L"至最後") != std::wstring::npos;
        EXPECT_EQ(toLast, c.regionText == 45155);
        EXPECT_TRUE(r.fake.Lines().empty());
    }
}

namespace {

// Sleeps for real only for the settle after a move, so that a late reply can
// arrive while the worker waits between two commands.
struct SettleSleeper : ISleeper {
    void SleepMs(int ms) override {
        if (ms >= 500) RealSleeper::Instance().SleepMs(ms);
    }
};

// The journal a run writes, as the sum of its records' lengths.
size_t JournalBytes(const drivertest::LogCapture& log) {
    size_t n = 0;
    for (const auto& r : log.Records())
        n += 64 + r.cat.size() + r.act.size() + r.msg.size() + r.params.size();
    return n;
}

bool AnyRecord(const drivertest::LogCapture& log, const std::string& act,
               const std::string& needle) {
    for (const auto& r : log.Find(act))
        if (r.msg.find(needle) != std::string::npos || r.params.find(needle) != std::string::npos)
            return true;
    return false;
}

}  // namespace

// A reply counts only for the command it answers: replies sent ahead of the
// commands, all at once or one every few milliseconds, stop the run before
// its next command, and no region is recorded done that the controller never
// confirmed.
TEST(RunSequence, RepliesNobodyAskedForCompleteNothing) {
    const struct {
        const char* name;
        jobtest::FakeConnectMode mode;
    } cases[] = {
        {"100000 OK lines at once", {jobtest::FakeConnectMode::Ahead, 100000, 0}},
        {"an OK every 5 ms", {jobtest::FakeConnectMode::Every, 0, 5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        drivertest::LogCapture log;
        fs::path folder = MakeCaseFolder(ScratchRoot() / "rs_ahead");
        r.fake.SetConnectMode(c.mode);
        // Drained as in a live run.
        Rig::Model m(r, folder, [](RunModelInit& init) { init.drainWindowMs = 50; });
        m.markMode = 1;
        ASSERT_TRUE(r.Go(m));
        r.ui.Drain();
        EXPECT_EQ(m.RunsDone(), 0);
        EXPECT_EQ(m.RunsEnded(), 1);
        EXPECT_TRUE(log.Find("RegionDone").empty());
        EXPECT_FALSE(fs::exists(folder / "mfg_resume.json")) << "no checkpoint moved";
        for (const std::string& l : r.fake.Lines()) EXPECT_NE(l, "END[]");
        // The operator is told which line broke the protocol.
        const std::wstring want = plat::FormatWin(LoadResString(45760), L"OK");
        EXPECT_EQ(m.RunError(), want);
        bool boxed = false;
        for (const auto& b : g_boxes) boxed |= b.text == want;
        EXPECT_TRUE(boxed);
        EXPECT_EQ(log.Find("ProtocolError").size(), 1u);
        EXPECT_TRUE(r.alerts.empty());
    }
}

// The drain keeps its purpose: a command times out, the operator goes on,
// its late reply arrives before the next command and is discarded.
TEST(RunSequence, ALateReplyToATimedOutCommandIsStillDrained) {
    Rig r;
    drivertest::LogCapture log;
    fs::path folder = MakeCaseFolder(ScratchRoot() / "rs_late");
    r.fake.Script("G_MARK_PEN", 1, {jobtest::FakeReply::Silence});
    r.fake.Script("MOVE_TO", 1, {jobtest::FakeReply::EchoThenLate, 200, "G_MARK_PEN[1]"});
    r.answer = [](const RemoteAlert&) { return 2; };
    SettleSleeper settle;
    Rig::Model m(r, folder, [&](RunModelInit& init) { init.sleeper = &settle; });
    m.endSlot = 1;
    m.endRegion = 1;
    ASSERT_TRUE(r.Go(m));
    r.ui.Drain();
    EXPECT_EQ(m.RunsDone(), 1);
    ASSERT_EQ(r.alerts.size(), 1u);
    EXPECT_TRUE(r.alerts[0].timeoutVariant);
    EXPECT_TRUE(AnyRecord(log, "DrainStale", "G_MARK_PEN[1]"));
    EXPECT_TRUE(log.Find("ProtocolError").empty());
    EXPECT_EQ(log.Find("RegionDone").size(), 1u);
}

// Each way the stand-in controller misbehaves ends with no region marked
// done that it did not confirm, a bounded journal, and the operator told
// what it did: in the time-out question or in the run's error.
TEST(RunSequence, AMisbehavingControllerIsBoundedAndNamed) {
    using F = jobtest::FakeReply;
    const struct {
        const char* name;
        const char* command;  // scripted at its first occurrence, or null
        F reply;
        jobtest::FakeConnectMode mode;
        bool alert;          // a time-out question is asked (and aborted)
        const char* other;   // what the question says came instead, or null
        uint32_t error;      // the run's error, or 0
        const char* record;  // an OP record that names it, or null
    } cases[] = {
        {"garbage",
         "G_MARK_PEN",
         {F::Garbage, 0, "?#garbage#?"},
         {},
         true,
         "?#garbage#?",
         0,
         "SendCommand"},
        {"replies ahead at once",
         nullptr,
         {},
         {jobtest::FakeConnectMode::Ahead, 100000, 0},
         false,
         nullptr,
         45760,
         "ProtocolError"},
        {"replies every 5 ms",
         nullptr,
         {},
         {jobtest::FakeConnectMode::Every, 0, 5},
         false,
         nullptr,
         45760,
         "ProtocolError"},
        // Status notices are allowed at any time: an endless stream of them
        // is a command that never answers.
        {"endless MarkEnd", "DEL_OBJ", {F::Endless}, {}, true, nullptr, 0, "SendCommand"},
        {"endless other lines",
         "DEL_OBJ",
         {F::Endless, 0, "BUSY"},
         {},
         false,
         nullptr,
         45762,
         "ProtocolError"},
        {"silent", "G_MARK_PEN", {F::Silence}, {}, true, nullptr, 0, "SendCommand"},
        {"close mid-reply", "DEL_OBJ", {F::CloseMidReply}, {}, false, nullptr, 0, "Disconnected"},
        {"no CRLF", "DEL_OBJ", {F::LongLine}, {}, false, nullptr, 45761, "ProtocolError"},
        {"echo of another command",
         "G_MARK_PEN",
         {F::EchoOther},
         {},
         true,
         "ADD_LOGO_BYNAME[",
         0,
         "SendCommand"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        drivertest::LogCapture log;
        fs::path folder = MakeCaseFolder(ScratchRoot() / "rs_modes");
        if (c.command) r.fake.Script(c.command, 1, c.reply);
        r.fake.SetConnectMode(c.mode);
        // The question stays open a while, as an operator's would, then stops the run.
        r.answer = [&](const RemoteAlert&) {
            std::this_thread::sleep_for(std::chrono::seconds(2));
            return 3;
        };
        // The tape records stay out of the pane: counted as the journal gets them.
        auto tapeBytes = std::make_shared<std::atomic<size_t>>(0);
        Rig::Model m(r, folder, [&](RunModelInit& init) {
            init.drainWindowMs = 50;
            init.tapeSink = [tapeBytes](const char* act, const std::string& params) {
                tapeBytes->fetch_add(64 + std::strlen(act) + params.size());
            };
        });
        m.markMode = 1;
        const auto t0 = std::chrono::steady_clock::now();
        ASSERT_TRUE(r.Go(m));
        r.ui.Drain();
        // Shown, not bounded: a run that never ends is held by the test's
        // time-out, and the journal's size below bounds the work.
        const auto took = std::chrono::steady_clock::now() - t0;
        EXPECT_EQ(m.RunsDone(), 0);
        EXPECT_EQ(m.RunsEnded(), 1);
        EXPECT_TRUE(log.Find("RegionDone").empty());
        EXPECT_FALSE(fs::exists(folder / "mfg_resume.json"));
        const size_t journal = JournalBytes(log) + tapeBytes->load();
        EXPECT_LT(journal, 1u << 20) << "journal bytes";
        GTEST_LOG_(INFO) << c.name << ": journal " << journal << " bytes, "
                         << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                         << " ms";
        ASSERT_EQ(r.alerts.size(), c.alert ? 1u : 0u);
        if (c.alert) {
            const RemoteAlert& a = r.alerts[0];
            EXPECT_TRUE(a.timeoutVariant);
            if (c.other) {
                EXPECT_NE(a.other.find(plat::Utf8ToWide(c.other)), std::wstring::npos)
                    << plat::WideToUtf8(a.other);
                EXPECT_NE(a.reason.find(a.other), std::wstring::npos);
                EXPECT_LE(a.other.size(), kShownLineChars + 1);
                // The output pane says it too.
                EXPECT_TRUE(AnyRecord(
                    log, c.record,
                    plat::WideToUtf8(plat::FormatWin(LoadResString(45766), a.other.c_str()))));
            } else {
                EXPECT_TRUE(a.other.empty());
            }
        }
        if (c.error) {
            EXPECT_EQ(m.RunError().substr(0, 6), std::wstring(LoadResString(c.error)).substr(0, 6));
            bool boxed = false;
            for (const auto& b : g_boxes) boxed |= b.text == m.RunError();
            EXPECT_TRUE(boxed);
        }
        EXPECT_FALSE(log.Find(c.record).empty());
    }
}

// An honest controller reports its status while it moves and marks, for as
// long as that takes: far more status lines than the bound of other lines
// (a mark of minutes at 100 a second, sent here as fast as they go) end
// with the confirmation, and the region is recorded. The journal keeps what
// the transport keeps per exchange.
TEST(RunSequence, StatusReportedThroughALongMarkDoesNotStopTheRun) {
    const int lines = RemoteChannel::kMaxNonReplyLines * 3 / 2;
    for (const char* command : {"END", "MOVE_TO"}) {
        SCOPED_TRACE(command);
        Rig r;
        drivertest::LogCapture log;
        fs::path folder = MakeCaseFolder(ScratchRoot() / "rs_status");
        r.fake.Script(command, 1, {jobtest::FakeReply::StatusStream, lines});
        auto tapeBytes = std::make_shared<std::atomic<size_t>>(0);
        Rig::Model m(r, folder, [&](RunModelInit& init) {
            init.tapeSink = [tapeBytes](const char* act, const std::string& params) {
                tapeBytes->fetch_add(64 + std::strlen(act) + params.size());
            };
        });
        m.endSlot = 1;
        m.endRegion = 1;
        ASSERT_TRUE(r.Go(m));
        r.ui.Drain();
        EXPECT_EQ(m.RunsDone(), 1);
        EXPECT_EQ(log.Find("RegionDone").size(), 1u);
        EXPECT_TRUE(log.Find("ProtocolError").empty());
        EXPECT_TRUE(r.alerts.empty());
        EXPECT_LT(JournalBytes(log) + tapeBytes->load(), 1u << 20) << "journal bytes";
    }
}

// The program drops the link while END waits for its confirmation: the
// operator is told that the machine may still be marking and what to check
// before resuming, in the box that ends the run. Not when no mark was sent.
TEST(RunSequence, ALinkDroppedDuringAMarkSaysTheMachineMayStillMark) {
    using F = jobtest::FakeReply;
    const struct {
        const char* name;
        const char* command;
        F reply;
        bool marking;
    } cases[] = {
        {"a flood of other lines", "END", {F::Endless, 0, "BUSY"}, true},
        {"the controller hangs up", "END", {F::CloseAfter, 300}, true},
        {"the operator stops at the time-out", "END", {F::Silence}, true},
        {"a flood before the mark", "G_MARK_PEN", {F::Endless, 0, "BUSY"}, false},
    };
    const std::wstring note = LoadResString(45880);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        drivertest::LogCapture log;
        r.settings.c.timeoutSec = 1;
        fs::path folder = MakeCaseFolder(ScratchRoot() / "rs_marking");
        r.fake.Script(c.command, 1, c.reply);
        Rig::Model m(r, folder);
        m.endSlot = 1;
        m.endRegion = 1;
        ASSERT_TRUE(r.Go(m));
        r.ui.Drain();
        EXPECT_EQ(m.RunsEnded(), 1);
        bool told = false;
        for (const auto& b : g_boxes) told |= b.text.find(note) != std::wstring::npos;
        EXPECT_EQ(told, c.marking);
        EXPECT_EQ(log.Find("MarkMayBeRunning").size(), c.marking ? 1u : 0u);
        EXPECT_TRUE(log.Find("RegionDone").empty());
    }
}

// The time-out question belongs to its run: the controller hangs up while
// it is open, the run ends, the question closes (5) and the operator's late
// press decides nothing.
TEST(RunSequence, ATimeOutQuestionEndsWithItsRun) {
    const struct {
        const char* name;
        const char* command;
    } cases[] = {
        {"echo wait after a move", "MOVE_TO"},
        {"command reply", "G_MARK_PEN"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        drivertest::LogCapture log;
        r.settings.c.moveTimeoutSec = 1;
        fs::path folder = MakeCaseFolder(ScratchRoot() / "rs_closed");
        r.fake.Script(c.command, 1, {jobtest::FakeReply::CloseAfter, 1800});
        RunModel* model = nullptr;
        int32_t cellSeen = -1;
        // As the modal alert does: the run's messages go on meanwhile; the
        // operator presses force-on only after the run has ended.
        r.answer = [&](const RemoteAlert& a) {
            r.ui.PumpUntil([&] { return !model->Running(); });
            cellSeen = a.cell ? a.cell->load() : -2;
            return 2;
        };
        Rig::Model m(r, folder);
        model = &m;
        m.endSlot = 1;
        m.endRegion = 1;
        ASSERT_TRUE(r.Go(m));
        r.ui.Drain();
        ASSERT_EQ(r.alerts.size(), 1u);
        EXPECT_EQ(cellSeen, kAnswerRunOver);
        EXPECT_EQ(m.RunsEnded(), 1);
        EXPECT_TRUE(log.Find("TimeoutForceSkip").empty());
        EXPECT_TRUE(log.Find("TimeoutAbort").empty());
        EXPECT_EQ(log.Find("PromptClosedRunOver").size(), 1u);
        EXPECT_FALSE(log.Find("Disconnected").empty());
        EXPECT_TRUE(log.Find("RegionDone").empty());
    }
}

// A reply wait (the move, the converted graphic, the end of marking) tells a
// controller that hung up apart from one that never finished: the pane names
// the lost link for the one and the failure for the other, never both.
TEST(RunSequence, AReplyWaitNamesALostLinkApartFromATimeOut) {
    using F = jobtest::FakeReply;
    const std::wstring label = LoadResString(45158);
    auto lostLine = [&](const std::wstring& waitedFor) {
        return plat::WideToUtf8(
            plat::FormatWin(LoadResString(45595), label.c_str(), waitedFor.c_str()));
    };
    const std::string lost = plat::WideToUtf8(LoadResString(45159));
    const struct {
        const char* name;
        const char* command;  // whose first reply the fake scripts
        F reply;
        bool lost;           // the link drops during the wait
        std::string waited;  // how the lost-link line names the wait
        std::string failed;  // what a failed wait says otherwise
        int alerts;          // questions asked; -1: not counted
    } cases[] = {
        {"conversion: hangs up after the echo",
         "E",
         {F::DisconnectAfter},
         true,
         lostLine(LoadResString(45171)),
         plat::WideToUtf8(LoadResString(45173)),
         0},
        {"conversion: echo without the converted OK",
         "E",
         {F::Line, 0, "E[]"},
         false,
         lostLine(LoadResString(45171)),
         plat::WideToUtf8(LoadResString(45173)),
         1},
        {"move: hangs up before the echo",
         "MOVE_TO",
         {F::DisconnectBefore},
         true,
         lostLine(L"MOVE_TO["),
         "NG/TIMEOUT",
         -1},
        {"end: hangs up before the echo",
         "END",
         {F::DisconnectBefore},
         true,
         lostLine(LoadResString(45174)),
         plat::WideToUtf8(LoadResString(41081)),
         -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        drivertest::LogCapture log;
        r.settings.c.timeoutSec = 1;
        fs::path folder = MakeCaseFolder(ScratchRoot() / "rs_waitlost");
        r.fake.Script(c.command, 1, c.reply);
        Rig::Model m(r, folder);
        m.endSlot = 1;
        m.endRegion = 1;
        ASSERT_TRUE(r.Go(m));
        r.ui.Drain();
        EXPECT_EQ(m.RunsEnded(), 1);
        EXPECT_TRUE(log.Find("RegionDone").empty());
        // Only a real time-out asks the operator.
        if (c.alerts >= 0) {
            EXPECT_EQ(r.alerts.size(), size_t(c.alerts));
        }
        int lostLines = 0, failedLines = 0;
        for (const auto& rec : log.Records()) {
            lostLines += rec.msg.find(c.waited) != std::string::npos &&
                         rec.msg.find(lost) != std::string::npos;
            failedLines += rec.msg.find(c.failed) != std::string::npos;
        }
        EXPECT_EQ(lostLines, c.lost ? 1 : 0);
        EXPECT_EQ(failedLines, c.lost ? 0 : 1);
    }
}
