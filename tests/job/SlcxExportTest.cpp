// The EXPORT action without windows: a real 3D-forming folder packed into a
// package that an independent reader checks chunk by chunk, the overwrite
// question, a cancel in the progress dialog, and the failures.
#include "job/SlcxExport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "JobTestSupport.h"
#include "UiLoop.h"
#include "document/LoadProgress.h"
#include "job/SlcxPackage.h"
#include "platform/Paths.h"
#include "platform/Prompt.h"
#include "platform/Text.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;

std::wstring W(const fs::path& p) {
    return plat::FromPath(p);
}

bool EndsWith(const std::wstring& s, const std::wstring& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The progress window as the export drives it: the percents it was shown,
// and a Cancel pressed at the n-th pump.
struct ProgressSpy {
    std::vector<int> percents;
    std::wstring title;
    int cancelAtPump = 0;  // 0: never
};

class SpyView : public ILoadProgressView {
public:
    SpyView(LoadProgress& p, ProgressSpy& spy) : p_(p), spy_(spy) {}
    void Refresh() override {
        spy_.title = p_.Title();
        if (spy_.percents.empty() || spy_.percents.back() != p_.Percent())
            spy_.percents.push_back(p_.Percent());
    }
    void Pump() override {
        if (++pumps_ == spy_.cancelAtPump) p_.OnCancel();
    }

private:
    LoadProgress& p_;
    ProgressSpy& spy_;
    int pumps_ = 0;
};

class SlcxExportTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder_ = new TempDir;
        ASSERT_TRUE(jobtest::MakeAnalysisFolder(folder_->path() / "box", jobtest::Part::Box));
    }
    static void TearDownTestSuite() {
        delete folder_;
        folder_ = nullptr;
    }
    void SetUp() override {
        SetLoadProgressViewFactory(
            [this](LoadProgress& p) { return std::make_unique<SpyView>(p, spy); });
        plat::SetPromptAnswerer([this](const plat::PromptRequest& r) -> int {
            boxes.push_back(r);
            const unsigned type = r.flags & plat::MB_TYPEMASK;
            if (type == plat::MB_YESNO) return plat::IDYES;  // the cancel confirmation
            if (type == plat::MB_OKCANCEL)
                return overwriteAnswers.empty() ? plat::IDOK : Pop(overwriteAnswers);
            return plat::IDOK;
        });
    }
    void TearDown() override {
        plat::SetPromptAnswerer(nullptr);
        SetLoadProgressViewFactory({});
    }
    static int Pop(std::vector<int>& v) {
        const int a = v.front();
        v.erase(v.begin());
        return a;
    }
    static fs::path Box() { return folder_->path() / "box"; }

    // The path question answering `answer` and recording what it was shown.
    SlcxExportAskPath Ask(const std::wstring& answer) {
        return [this, answer](const std::wstring& summary, std::wstring& path) {
            asked.push_back({summary, path});
            path = answer;
            return true;
        };
    }

    static TempDir* folder_;
    jobtest::UiLoop ui;
    testsupport::IsolatedHome home;
    TempDir out;
    ProgressSpy spy;
    std::vector<plat::PromptRequest> boxes;
    std::vector<int> overwriteAnswers;
    std::vector<std::pair<std::wstring, std::wstring>> asked;  // summary, proposed path
};

TempDir* SlcxExportTest::folder_ = nullptr;

TEST_F(SlcxExportTest, PackageOfABoxFolderHoldsEveryFileAsItsChunk) {
    testsupport::LogLineCapture log;
    std::vector<bool> enabled;
    SlcxExportSource src;
    src.folder = W(Box());
    src.layerCount = 4;
    const fs::path pkg = out / "box \"1\".slcx";
    const SlcxExportRun run =
        RunSlcxExport(src, Ask(W(pkg)), [&](bool on) { enabled.push_back(on); });
    ASSERT_EQ(run.result, SlcxExportResult::Exported) << run.outcome.status;

    // What the path question showed: the summary and a default on the desktop.
    ASSERT_EQ(asked.size(), 1u);
    const int regionFiles = CountRegionFiles(src.folder);
    EXPECT_GT(regionFiles, 4);
    EXPECT_NE(asked[0].first.find(L" ・ 共 " + std::to_wstring(regionFiles) + L" 個加工檔"),
              std::wstring::npos);
    EXPECT_EQ(plat::ExtensionOf(asked[0].second), L"slcx");
    EXPECT_EQ(plat::FolderOf(asked[0].second), W(plat::DesktopDir()));

    // The owner was disabled for the pack and enabled again; the bar went
    // 0..95 and only up; the title names the package.
    EXPECT_EQ(enabled, (std::vector<bool>{false, true}));
    ASSERT_FALSE(spy.percents.empty());
    EXPECT_EQ(spy.percents.front(), 0);
    EXPECT_LE(spy.percents.back(), 95);
    EXPECT_GE(spy.percents.back(), 90);
    EXPECT_TRUE(std::is_sorted(spy.percents.begin(), spy.percents.end()));
    EXPECT_EQ(spy.title, L"匯出執行包 — " + W(pkg));

    // The independent reader: every chunk equals its file.
    int rc = 0;
    const std::string res = jobtest::SlcxOracle(pkg, Box(), &rc);
    EXPECT_EQ(rc, 0) << res;
    EXPECT_EQ(res, "ok " + std::to_string(run.outcome.stats.chunks));
    SlcxPackage p;
    ASSERT_EQ(p.Open(W(pkg)), kSlcxOk);
    // n_layers is the catalog's largest main layer (the dot layer counts).
    EXPECT_EQ(
        p.Header().n_layers,
        MakeSlcxExportHeader(LoadMetaCatalog(src.folder, nullptr, nullptr).catalog, 0).n_layers);
    EXPECT_GE(p.Header().n_layers, 4u);
    EXPECT_EQ(p.Header().distribution_mode, "universal");

    // Nothing beside the package; the information box and the record.
    for (const auto& e : fs::directory_iterator(out.path())) EXPECT_EQ(e.path(), pkg) << e.path();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, L"已產生執行包。\n\n" + W(pkg));
    EXPECT_EQ(boxes[0].flags & plat::MB_ICONMASK, plat::MB_ICONINFORMATION);
    ui.PumpUntil([&] { return log.Count({"cat=Slcx", "act=Export", "ok=1"}) == 1; });
    const auto ops = log.Tagged("[OP |");
    const auto rec = std::find_if(ops.begin(), ops.end(), [](const std::string& r) {
        return r.find("act=Export") != std::string::npos;
    });
    ASSERT_NE(rec, ops.end());
    const std::string params = testsupport::ParseLogRecord(*rec).params;
    EXPECT_EQ(params, SlcxExportParams(W(pkg), src.folder, run.outcome.stats.chunks));
    EXPECT_NE(params.find("box \\\"1\\\".slcx"), std::string::npos) << params;
}

TEST_F(SlcxExportTest, ARefusedOverwriteAsksAgainWithThePathKept) {
    const fs::path pkg = out / "old.slcx";
    testsupport::WriteBytes(pkg, "old package");
    overwriteAnswers = {plat::IDCANCEL, plat::IDOK};
    SlcxExportSource src;
    src.folder = W(Box());
    const SlcxExportRun run = RunSlcxExport(src, Ask(W(pkg)));
    EXPECT_EQ(run.result, SlcxExportResult::Exported);
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[1].second, W(pkg));  // the chosen path is offered again
    ASSERT_GE(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text.rfind(L"輸出位置已有同名執行包：\n" + W(pkg) + L"\n\n", 0), 0u);
    EXPECT_EQ(boxes[0].flags, plat::MB_OKCANCEL | plat::MB_ICONQUESTION);
    SlcxPackage p;
    EXPECT_EQ(p.Open(W(pkg)), kSlcxOk);  // replaced by the new package
}

TEST_F(SlcxExportTest, CancelInTheProgressLeavesNothingAndKeepsTheOldPackage) {
    testsupport::LogLineCapture log;
    const fs::path pkg = out / "keep.slcx";
    testsupport::WriteBytes(pkg, "old package");
    spy.cancelAtPump = 2;
    SlcxExportSource src;
    src.folder = W(Box());
    const SlcxExportRun run = RunSlcxExport(src, Ask(W(pkg)), {}, {1});
    EXPECT_EQ(run.result, SlcxExportResult::PackCancelled);
    EXPECT_EQ(run.outcome.status, kSlcxCancelled);
    EXPECT_EQ(testsupport::ReadBytes(pkg), "old package");
    std::vector<fs::path> left;
    for (const auto& e : fs::directory_iterator(out.path())) left.push_back(e.path());
    EXPECT_EQ(left, std::vector<fs::path>{pkg});  // no ".part", no payload
    // Only the overwrite question and the cancel confirmation: no outcome box.
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].text, L"要取消匯出嗎？\n未完成的執行包將被刪除。");
    ui.PumpUntil([&] { return log.Count({"cat=Slcx", "act=Export", "ok=0"}) == 1; });
    EXPECT_EQ(log.Count({"cat=Slcx", "act=Export", "ok=0", "p={}"}), 1);
}

TEST_F(SlcxExportTest, FailuresAreToldAndLeaveNoFile) {
    // No analysis: the warning, and no question.
    {
        SlcxExportSource src;
        src.folder = W(out.path());
        EXPECT_EQ(RunSlcxExport(src, Ask(W(out / "x.slcx"))).result, SlcxExportResult::NoAnalysis);
        EXPECT_TRUE(asked.empty());
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, L"找不到分析輸出（engraving_meta.json），請先執行分析。");
        src.folder.clear();  // a package has no folder
        EXPECT_EQ(RunSlcxExport(src, Ask(W(out / "x.slcx"))).result, SlcxExportResult::NoAnalysis);
    }
    // Whole-layer files only: nothing to pack, StateError.
    boxes.clear();
    const fs::path f = out / "whole";
    fs::create_directories(f);
    fs::copy_file(Box() / "engraving_meta.json", f / "engraving_meta.json");
    testsupport::WriteBytes(f / "layer_001_pass_1.dxf", "0\nEOF\n");
    SlcxExportSource src;
    src.folder = W(f);
    const SlcxExportRun run = RunSlcxExport(src, Ask(W(out / "w.slcx")));
    EXPECT_EQ(run.result, SlcxExportResult::Failed);
    EXPECT_EQ(run.outcome.status, kSlcxStateError);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, L"產生執行包失敗：StateError");
    EXPECT_FALSE(fs::exists(out / "w.slcx"));
    EXPECT_FALSE(fs::exists(out / "w.slcx.part"));
    // A cancelled question or an empty path: nothing happens.
    boxes.clear();
    EXPECT_EQ(RunSlcxExport(src, [](const std::wstring&, std::wstring&) { return false; }).result,
              SlcxExportResult::NotAsked);
    EXPECT_EQ(RunSlcxExport(src, Ask(L"")).result, SlcxExportResult::NotAsked);
    EXPECT_TRUE(boxes.empty());
}

TEST_F(SlcxExportTest, PartsGiveTheirLabelToNameAndSummary) {
    SlcxExportSource src;
    src.folder = W(Box());
    src.partCount = 2;
    src.currentPart = 0;
    src.partName = L"A:1";
    const SlcxExportProposal first = ProposeSlcxExport(src, L"/desk");
    EXPECT_EQ(first.path.rfind(L"/desk/", 0), 0u);
    EXPECT_TRUE(EndsWith(first.path, L"_A_1.slcx")) << first.path;
    EXPECT_NE(first.summary.find(L" [A_1] ・ 共 "), std::wstring::npos) << first.summary;
    src.currentPart = 1;
    src.partName.clear();
    EXPECT_TRUE(EndsWith(ProposeSlcxExport(src, L"/desk").path, L"_part_002.slcx"));
    src.partCount = 1;  // a single part has no label; no desktop: a bare name
    const SlcxExportProposal single = ProposeSlcxExport(src, L"");
    EXPECT_EQ(single.path.find(L'/'), std::wstring::npos);
    EXPECT_EQ(single.summary.find(L'['), std::wstring::npos);
}

}  // namespace

namespace {

// The export record's parameters stay JSON whatever the path holds: a quote,
// a backslash, a tab (a valid file name character here).
TEST(SlcxExportRecord, ParametersReadBackThroughAJsonReader) {
    const std::wstring path = L"/out/a \"b\"\\c\td.slcx", folder = L"/data/run\t1/";
    TempDir dir;
    std::ofstream(dir / "p.json", std::ios::binary) << SlcxExportParams(path, folder, 7);
    std::ofstream(dir / "want.txt", std::ios::binary) << plat::WideToUtf8(path) << '\n'
                                                      << plat::WideToUtf8(folder);
    const std::string script =
        "import json,sys; d=json.load(open(sys.argv[1],encoding='utf-8')); "
        "w=open(sys.argv[2],encoding='utf-8',newline='').read().split('\\n'); "
        "print(d['path']==w[0], d['folder']==w[1], d['chunks'])";
    int rc = 0;
    const std::string out = jobtest::Shell("/usr/bin/python3 -c " + jobtest::Quote(script) + " " +
                                               jobtest::Quote((dir / "p.json").string()) + " " +
                                               jobtest::Quote((dir / "want.txt").string()),
                                           &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(out, "True True 7");
}

}  // namespace
