/*
 * Checks how a package is opened for a run and how a command-line replay turns its outcome into an
 * exit code. An opener yields a source, its description is read into a summary and judged, the
 * operator is asked, and the run callback then gets a request that owns the source. Fixture tests
 * mostly use an in-memory source, and one goes through the real opener with packages from disk.
 * The prompt answerer and the running-session flag are process-wide, so the fixture resets both
 * after each test.
 */
#include "app/PackagePlayback.h"

#include <climits>
#include <filesystem>

#include <gtest/gtest.h>

#include "log/OrvoLogService.h"
#include "log/ResString.h"
#include "platform/Paths.h"
#include "platform/Prompt.h"
#include "platform/Text.h"
#include "platform/WinFormat.h"
#include "replay/state/ReplayState.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

// A package source held in memory. Empty description or checkpoint text makes the matching read
// return false, which is how tests stand for a part the package lacks. Paths are never found, as
// the tests' run callbacks play none.
class FakeSource : public IPathDataSource {
public:
    explicit FakeSource(std::string meta, bool* destroyed = nullptr, std::string resume = "")
        : meta_(std::move(meta)), resume_(std::move(resume)), destroyed_(destroyed) {}
    ~FakeSource() override {
        // Lets a test see when the code under test let go of the source. The flag belongs to the
        // caller and must outlive this object.
        if (destroyed_) *destroyed_ = true;
    }
    bool ReadMeta(std::string& out) override {
        out = meta_;
        return !meta_.empty();
    }
    SlcxStatus ResolvePath(const PathKey&, std::wstring&, bool&) override {
        return kSlcxChunkNotFound;
    }
    void ReleasePath(const std::wstring&, bool) override {}
    bool ReadResume(std::string& out) override {
        out = resume_;
        return !resume_.empty();
    }
    bool WriteResume(const std::string&) override { return false; }
    void DeleteResume() override {}

private:
    std::string meta_, resume_;
    bool* destroyed_;
};

// The layer total is the larger of n_layers and the highest layer among the files: 3 and 5 give 5.
// A missing hatch_count reads as 1 while an explicit 0 stays 0 and makes the package unusable.
// Numbers too large for an int stop at INT_MAX instead of wrapping round, and are then refused as
// too large.
TEST(PackageSummaryTest, Table) {
    const struct {
        const char* meta;
        int layerTotal, hatch;
        bool usable;
        const char* name;
    } cases[] = {
        {R"({"n_layers": 3, "hatch_count": 2, "files":[{"layer":5}], "display_name": "Cup"})", 5, 2,
         true, "Cup"},
        {R"({"n_layers":4,"display_name":	"Tab"})", 4, 1, true, "Tab"},
        {R"({"n_layers": 3, "hatch_count": 0})", 3, 0, false, ""},
        {R"({"n_layers": 0})", 0, 1, false, ""},
        {R"({"n_layers": 99999999999, "hatch_count": 1})", INT_MAX, 1, false, ""},
        {R"({"n_layers": 2, "hatch_count": 99999999999})", 2, INT_MAX, false, ""},
        {R"({"n_layers": 2, "files":[{"layer": 200000}]})", 200000, 1, false, ""},
        {R"({"n_layers": 100000, "hatch_count": 10000})", 100000, 10000, true, ""},
    };
    for (const auto& c : cases) {
        const PackageSummary s = ReadPackageSummary(c.meta);
        EXPECT_EQ(s.LayerTotal(), c.layerTotal) << c.meta;
        EXPECT_EQ(s.hatchCount, c.hatch) << c.meta;
        EXPECT_EQ(PackageSummaryUsable(s), c.usable) << c.meta;
        EXPECT_EQ(s.displayName, c.name) << c.meta;
    }
    // Cleaning layers are kept as a list, while polishing files become a number of passes: passes
    // 0 and 1 give 2.
    const PackageSummary z = ReadPackageSummary(
        R"({"n_layers":2,"clean_z_offset_mm": -0.25,"polish_z_final_mm":1.5,"clean_files":[{"layer":2}],"polish_files":[{"pass":0},{"pass":1}]})");
    EXPECT_TRUE(z.hasCleanZOffset);
    EXPECT_DOUBLE_EQ(z.cleanZOffsetMm, -0.25);
    EXPECT_DOUBLE_EQ(z.polishZFinalMm, 1.5);
    EXPECT_EQ(z.cleanLayers, std::vector<int>{2});
    EXPECT_EQ(z.polishPasses, 2);
    // Heights that are no numbers are left out, never handed to the run.
    for (const char* meta : {R"({"clean_z_offset_mm": nan, "polish_z_final_mm": inf})",
                             R"({"clean_z_offset_mm": -inf, "polish_z_final_mm": nan(1)})"}) {
        const PackageSummary bad = ReadPackageSummary(meta);
        // The flag stays false as well as the height staying 0, because 0 alone could not be told
        // from an offset really given as 0.
        EXPECT_FALSE(bad.hasCleanZOffset) << meta;
        EXPECT_DOUBLE_EQ(bad.cleanZOffsetMm, 0.0) << meta;
        EXPECT_DOUBLE_EQ(bad.polishZFinalMm, 0.0) << meta;
    }
}

// Has jq parse the text, so the check does not lean on the program's own JSON code. A missing jq
// reads as invalid, and so would a bare null or false, for which the -e option also exits nonzero.
bool ValidJson(const std::string& text) {
    testsupport::TempDir dir;
    testsupport::WriteBytes(dir / "p.json", text);
    return testsupport::RunCommand("jq -e . " + (dir / "p.json").string() + " >/dev/null 2>&1") ==
           0;
}

TEST(PackageLogParamsTest, WholeJsonAtAndBeyondTheCap) {
    // The path holds quotes, a backslash, a tab and a control character, which JSON allows inside
    // a string only when escaped.
    const std::string plain = PackageLogParams(L"/data/a \"b\"\\c\t\x01.slcx", 42, "id-1");
    EXPECT_TRUE(ValidJson(plain)) << plain;
    EXPECT_NE(plain.find("\"size\":42"), std::string::npos);
    // Long paths of multi-byte characters: cut at a character, still JSON.
    for (size_t n : {300u, 390u, 400u, 401u, 2000u}) {
        std::wstring path = L"/";
        // In JSON the repeating characters take three bytes, an escaped quote and a six-byte
        // escape for the control character. A cut at a plain byte count could therefore land
        // inside a character or an escape.
        for (size_t i = 0; i < n; ++i)
            path += (i % 3 == 0) ? L'\u5BE6' : (i % 3 == 1 ? L'"' : L'\x02');
        // 1ULL << 40 does not fit in 32 bits, and its 13 digits take room from the path under the
        // cap.
        const std::string params = PackageLogParams(path, 1ULL << 40, "f");
        EXPECT_LE(params.size(), kPackageLogParamsMaxBytes) << n;
        EXPECT_TRUE(ValidJson(params)) << n << " " << params;
    }
}

// Records the prompts and answers them with the current value of answer, and hands out fake
// packages that report their destruction.
class OpenPackageTest : public ::testing::Test {
protected:
    void SetUp() override {
        plat::SetPromptAnswerer([this](const plat::PromptRequest& r) {
            prompts.push_back(r);
            // Read at the time of the prompt, so a test can change answer after SetUp has run.
            return answer;
        });
    }
    void TearDown() override {
        plat::SetPromptAnswerer(nullptr);
        // Reset here and not in the test, so a test that stops at a failed ASSERT does not leave
        // the flag set for the next one.
        g_replaySessionRunning = false;
    }
    // Builds the opener a test passes in place of the real one. The description and status are
    // copied into it, but resume is read when the package is opened, so it has to be set before
    // that.
    PackageOpener Opener(const std::string& meta, int status = 0) {
        return [this, meta, status](const std::wstring&) {
            OpenedPackage p;
            p.status = status;
            // A nonzero status leaves the source null, as with a package that did not open.
            if (status == 0) p.source = std::make_unique<FakeSource>(meta, &destroyed, resume);
            p.fileId = "fid";
            p.releaseMode = "universal";
            return p;
        };
    }
    testsupport::IsolatedHome home;
    std::vector<plat::PromptRequest> prompts;
    int answer = plat::IDYES;
    bool destroyed = false;
    std::string resume;  // the package's checkpoint text, none when empty
};

TEST_F(OpenPackageTest, QuestionThenDialogWithTheSummary) {
    PackageRunRequest seen;
    bool ran = false;
    const std::string meta =
        R"({"n_layers": 3, "hatch_count": 2, "files":[{"filename":"f.dxf","layer":5,"pass":1,"region":1}], "clean_files":[{"layer":2,"region":1}], "clean_z_offset_mm":0.5, "polish_files":[{"pass":0,"region":1}], "polish_z_final_mm":2})";
    EXPECT_TRUE(OpenExecutionPackage(
        L"/pk/dir/job.slcx", {},
        [&](PackageRunRequest& r) {
            ran = true;
            // The fields are copied out because the request and its source are gone once the call
            // returns; the source itself can be checked only in here.
            seen.layerTotal = r.layerTotal;
            seen.hatchCount = r.hatchCount;
            seen.dotLayerFrom = r.dotLayerFrom;
            seen.cleanLayers = r.cleanLayers;
            seen.cleanPassSet = r.cleanPassSet;
            seen.polishPasses = r.polishPasses;
            EXPECT_NE(r.source, nullptr);
        },
        Opener(meta)));
    ASSERT_TRUE(ran);
    EXPECT_TRUE(destroyed) << "the source goes with the dialog";
    // The 5 comes from the file on layer 5, which is beyond the n_layers of 3.
    EXPECT_EQ(seen.layerTotal, 5);
    EXPECT_EQ(seen.dotLayerFrom, 3);
    EXPECT_EQ(seen.hatchCount, 2);
    EXPECT_EQ(seen.cleanLayers, std::vector<int>{2});
    EXPECT_TRUE(seen.cleanPassSet);
    // One polishing file with pass 0 counts as one pass.
    EXPECT_EQ(seen.polishPasses, 1);
    ASSERT_EQ(prompts.size(), 1u);
    // No display name: the file name; content "5 × 2".
    EXPECT_EQ(prompts[0].text,
              plat::FormatWin(LoadResString(44200), L"job.slcx", L"5 \u00D7 2", L"universal"));

    // A local path is named after its last '/': a backslash belongs to the name.
    prompts.clear();
    EXPECT_TRUE(OpenExecutionPackage(
        L"/pk/a\"b\\c.slcx", {}, [](PackageRunRequest&) {}, Opener(meta)));
    // The expected name keeps both the quote and the backslash; splitting at the backslash would
    // have left just c.slcx.
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0].text,
              plat::FormatWin(LoadResString(44200), L"a\"b\\c.slcx", L"5 \u00D7 2", L"universal"));
}

TEST_F(OpenPackageTest, RefusalsAndReplaySteps) {
    // The rows stop at successive stages: the package does not open, its description cannot be
    // read, its hatch count is 0, or its layer count is INT_MAX and thus beyond what is accepted.
    const struct {
        const char* meta;
        int status;
        const wchar_t* shown;  // formatted into 44198
    } refused[] = {
        {"", 4, LoadResString(45835)},  // in words, not the status's name
        {"", 0, L"manifest"},
        {R"({"n_layers": 3, "hatch_count": 0})", 0, L"n_layers/hatch_count"},
        {R"({"n_layers": 2147483647})", 0, L"n_layers/hatch_count"},
    };
    for (const auto& c : refused) {
        prompts.clear();
        // The flag is a fixture member and keeps its value between rows; without the reset an
        // earlier row's true would hide a source that was not released.
        destroyed = false;
        bool ran = false;
        EXPECT_FALSE(OpenExecutionPackage(
            L"/p.slcx", {}, [&](PackageRunRequest&) { ran = true; }, Opener(c.meta, c.status)));
        EXPECT_FALSE(ran);
        ASSERT_EQ(prompts.size(), 1u);
        // Searches for the reason because it is embedded in the surrounding message text.
        EXPECT_NE(prompts[0].text.find(c.shown), std::wstring::npos) << prompts[0].text;
        // The opener makes a source for status 0 alone, so there is nothing to destroy in the
        // other case.
        if (c.status == 0) {
            EXPECT_TRUE(destroyed);
        }
    }
    // A replay step (non-empty context) and a running session never ask.
    const std::string meta = R"({"n_layers": 1})";
    // A mode of 1 is enough to make the context non-empty, and the callback checks that it is
    // passed on to the run.
    ReplayStepContext step;
    step.mode = 1;
    prompts.clear();
    int runs = 0;
    EXPECT_TRUE(OpenExecutionPackage(
        L"/p.slcx", step,
        [&](PackageRunRequest& r) {
            ++runs;
            EXPECT_EQ(r.context.mode, 1);
        },
        Opener(meta)));
    g_replaySessionRunning = true;
    // The context is empty this time, so the session flag alone has to suppress the question.
    EXPECT_TRUE(OpenExecutionPackage(
        L"/p.slcx", {}, [&](PackageRunRequest&) { ++runs; }, Opener(meta)));
    EXPECT_EQ(runs, 2);
    EXPECT_TRUE(prompts.empty());
    // An ordinary open answered No plays nothing.
    g_replaySessionRunning = false;
    answer = plat::IDNO;
    EXPECT_FALSE(OpenExecutionPackage(
        L"/p.slcx", {}, [&](PackageRunRequest&) { ++runs; }, Opener(meta)));
    EXPECT_EQ(runs, 2);
}

// A package whose description names its one region 1.4 million times is
// refused as damaged before the question, without holding the 63 MiB the
// description inflates to; its sound counterpart asks and plays.
TEST_F(OpenPackageTest, ADescriptionRepeatingARegionIsRefusedAsDamaged) {
    // These packages are read from disk by OpenSlcxPackage, so opening and reading the description
    // are covered here too.
    const fs::path fixtures = testsupport::SourcePath("tests/job/fixtures");
    const struct {
        const char* file;
        bool plays;
        std::wstring shown;
    } cases[] = {
        {"meta_63MiB_one_region_repeated.slcx", false, LoadResString(45129)},
        {"sound_one_entry.slcx", true, L""},
    };
    for (const auto& c : cases) {
        prompts.clear();
        bool ran = false;
        EXPECT_EQ(OpenExecutionPackage(
                      plat::FromPath(fixtures / c.file), {},
                      [&](PackageRunRequest&) { ran = true; }, OpenSlcxPackage),
                  c.plays)
            << c.file;
        EXPECT_EQ(ran, c.plays) << c.file;
        // One prompt is expected either way: the refusal for the damaged package, the question for
        // the sound one.
        ASSERT_EQ(prompts.size(), 1u) << c.file;
        if (!c.plays) {
            EXPECT_EQ(prompts[0].text, c.shown);
        }
    }
}

// A checkpoint beside the package with a NUL byte in its slot type or its
// start parameters is damaged: dropped whole, never used for what was read
// of it. A sound one reaches the dialog.
TEST_F(OpenPackageTest, ADamagedCheckpointIsDropped) {
    const std::string meta = R"({"n_layers": 4})";
    // Leaves the JSON object open; each row adds its own last member and the closing brace.
    const std::string positions = "{\n  \"layer1\": 2,\n  \"pass1\": 1,\n  \"nextRegion\": 3,\n";
    const struct {
        const char* name;
        std::string text;
        int layer;  // of the checkpoint the dialog gets
    } cases[] = {
        {"sound", positions + "  \"slotType\": \"main\"\n}\n", 2},
        {"NUL in the slot type", positions + "  \"slotType\": \"main\\u0000x\"\n}\n", 0},
        {"NUL in the start parameters",
         positions + "  \"machineStartJson\": \"{\\\"layerEnd\\\":4}" + std::string(1, '\0') +
             "\"\n}\n",
         0},
    };
    for (const auto& c : cases) {
        // Has to come before the call, since the opener hands this text to the source when it
        // runs.
        resume = c.text;
        ResumeCheckpoint seen;
        // Neither a sound nor a dropped checkpoint has layer -1, so a callback that did not run is
        // not mistaken for a dropped one, which arrives with 0.
        seen.layer1 = -1;
        // The package still plays in the damaged rows; losing the checkpoint means starting
        // without one, not a refusal.
        EXPECT_TRUE(OpenExecutionPackage(
            L"/p.slcx", {}, [&](PackageRunRequest& r) { seen = r.checkpoint; }, Opener(meta)))
            << c.name;
        EXPECT_EQ(seen.layer1, c.layer) << c.name;
        EXPECT_EQ(seen.nextRegion, c.layer ? 3 : 0) << c.name;
    }
}

// What a package that did not open says: a path that is no file says so,
// every other status what it means; no status name reaches the operator.
TEST(PackageOpenFailureTextTest, EveryStatusInWords) {
    testsupport::TempDir dir;
    const fs::path file = dir / "job.slcx";
    testsupport::WriteBytes(file, "SLCY");
    const std::wstring present = plat::FromPath(file);
    const std::wstring missing = plat::FromPath(dir / "gone.slcx");
    // Puts a reason into the general message 44198, the form expected wherever the path is an
    // existing file.
    const auto words = [](uint32_t id) {
        return plat::FormatWin(LoadResString(44198), LoadResString(id));
    };
    // The same status gives different texts by path: kSlcxOpenFail names a missing file but falls
    // back to 45834 for one that is there, and kSlcxReadFail does likewise with a folder. The
    // unknown status 99 also gets 45834.
    const struct {
        int status;
        std::wstring path;
        std::wstring shown;
    } cases[] = {
        {kSlcxOpenFail, missing, plat::FormatWin(LoadResString(45830), missing.c_str())},
        {kSlcxReadFail, plat::FromPath(dir.path()),
         plat::FormatWin(LoadResString(45831), plat::FromPath(dir.path()).c_str())},
        {kSlcxOpenFail, present, words(45834)},  // there, yet it did not open
        {kSlcxReadFail, present, words(45834)},
        {kSlcxBadMagic, present, words(45835)},
        {kSlcxVersionTooNew, present, words(45836)},
        {kSlcxBadHeader, present, words(45837)},
        {kSlcxBadSignature, present, words(45837)},
        {kSlcxTruncated, present, words(45834)},
        {kSlcxBadKey, present, words(45838)},
        {kSlcxCryptoFail, present, words(45838)},
        {kSlcxChunkNotFound, present, words(45834)},
        {99, present, words(45834)},
    };
    for (const auto& c : cases) {
        const std::wstring text = PackageOpenFailureText(c.status, c.path);
        EXPECT_EQ(text, c.shown) << c.status;
        // An empty name would be found at position 0, so this also requires SlcxStatusName to
        // return some text for each row, 99 included.
        EXPECT_EQ(text.find(plat::Utf8ToWide(SlcxStatusName(c.status))), std::wstring::npos)
            << c.status;
    }
}

// Mode names match whatever their letter case, and text that is no mode gives 0. For exit codes, 0
// is success and 2 a failed replay, while an infrastructure error gives 3 even when the replay
// itself succeeded.
TEST(ReplayEntryTest, ModesAndExitCodes) {
    EXPECT_EQ(ReplaySendModeFromText(L"SIM"), 1);
    EXPECT_EQ(ReplaySendModeFromText(L"Synth"), 2);
    EXPECT_EQ(ReplaySendModeFromText(L"real"), 3);
    EXPECT_EQ(ReplaySendModeFromText(L"foo"), 0);
    EXPECT_EQ(ReplaySendModeFromText(L"nav"), 0);

    testsupport::TempDir dir;
    const struct {
        bool successful;
        const char* infra;
        int code;
    } cases[] = {{true, "", 0}, {false, "", 2}, {true, "log missing", 3}};
    for (const auto& c : cases) {
        CommandLineReplayOptions o;
        o.reportPath = (dir / "report.json").wstring();
        const int code = RunCommandLineReplay(o, [&](const CommandLineReplayOptions&) {
            CommandLineReplayOutcome out;
            out.successful = c.successful;
            out.infrastructureError = c.infra;
            out.summaryJson = "{\"result\":1}";
            return out;
        });
        EXPECT_EQ(code, c.code);
        // The report is written whatever the outcome. The rows share one path, so later rows also
        // cover replacing an existing report.
        EXPECT_EQ(testsupport::ReadBytes(dir / "report.json"), "{\"result\":1}");
        EXPECT_FALSE(fs::exists(dir / "report.json.tmp"));
    }
    // No replay engine at all: an infrastructure failure.
    EXPECT_EQ(RunCommandLineReplay({}, {}), 3);
}

TEST(ReplayEntryTest, AReportThatCannotBeWrittenExitsThree) {
    testsupport::TempDir dir;
    testsupport::WriteBytes(dir / "file", "x");
    std::vector<std::string> ops;
    // The hook lambda captures nothing, so it reaches the local list through this static pointer.
    static std::vector<std::string>* seen = nullptr;
    seen = &ops;
    OrvoLogService::Instance().SetOpHook(
        [](const char* cat, const char* act) { seen->push_back(std::string(cat) + "/" + act); });
    CommandLineReplayOptions o;
    // A regular file cannot act as a folder, so the write fails whatever rights the test runs
    // with.
    o.reportPath = (dir / "file" / "report.json").wstring();  // under a regular file
    const int code = RunCommandLineReplay(o, [](const CommandLineReplayOptions&) {
        CommandLineReplayOutcome out;
        out.successful = true;
        out.summaryJson = "{}";
        return out;
    });
    // Removed before ops goes out of scope, since the hook would otherwise write through a
    // dangling pointer at the next logged operation.
    OrvoLogService::Instance().SetOpHook(nullptr);
    // The replay succeeded, so the 3 comes from the lost report alone.
    EXPECT_EQ(code, 3);
    EXPECT_NE(std::find(ops.begin(), ops.end(), "Replay/ReportWriteFailed"), ops.end());
}

}  // namespace
