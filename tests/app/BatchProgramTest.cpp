// A multi-part batch in the built program, stopped and taken up again as an
// operator meets it: a project of two pictured boxes in one group, the group
// selected in the file view, 分析並執行 (the batch's analysis, then the run
// over both part folders), START on a fake marking controller on 127.0.0.1,
// the program killed in the middle of the first part and again in the
// second, each time started again and the unfinished batch taken up. The
// controller's log is the judge: every region marked (its END answered)
// exactly once, in the run's order, each from its own part's layer file
// (the bytes the controller was pointed at are that part folder's file).
// Between a kill and the next start, others may rename a part, open another
// project, change a part or copy a checkpoint into the other part's folder:
// the batch must then go on where it stopped or say what it found and begin
// anew, never mark old layers or a region twice.
#include <signal.h>
#include <sys/wait.h>

#include <BRepPrimAPI_MakeBox.hxx>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "FakeController.h"
#include "JobTestSupport.h"
#include "ProgramDriver.h"
#include "document/OrvoVuvezaDoc.h"
#include "document/RecipeRecord.h"
#include "document/SceneModel.h"
#include "log/ResString.h"
#include "platform/Number.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using apptest::Clock;
using apptest::kHangGuard;
using apptest::ScreenItem;

constexpr uint32_t kUnfinishedBatch = 45800;  // the start-up offer of a stopped batch
constexpr uint32_t kCompleted = 44047;        // 加工完成！
constexpr uint32_t kUnfinishedJob = 45418;    // the start-up offer of a stopped job
const char kRunDialog[] = "加工執行...";
const wchar_t kOtherRecipe[] = L"細紋";

// The start-up offer of a stopped batch: its refusals begin with the same
// words, so it is told by its question at the end.
bool IsBatchOffer(const std::string& text) {
    const std::string whole = plat::WideToUtf8(LoadResString(kUnfinishedBatch));
    const std::string question = whole.substr(whole.rfind("%s") + 2);
    return text.rfind(apptest::Lead(kUnfinishedBatch), 0) == 0 && text.size() >= question.size() &&
           text.compare(text.size() - question.size(), question.size(), question) == 0;
}

// One region the controller was told to mark: the file it was pointed at,
// the bytes' hash then, and whether its END was answered.
struct Marked {
    std::string file, hash;
    bool ended = false;
};

std::vector<Marked> MarksIn(const std::vector<std::string>& lines,
                            const std::vector<std::string>& hashes) {
    std::vector<Marked> out;
    size_t k = 0;
    for (const std::string& l : lines) {
        if (l.rfind("ADD_LOGO_BYNAME[", 0) == 0) {
            Marked m;
            const size_t end = l.rfind(":WORKLOGO");
            m.file = l.substr(16, end == std::string::npos ? std::string::npos : end - 16);
            m.hash = k < hashes.size() ? hashes[k] : std::string();
            ++k;
            out.push_back(m);
        } else if (l == "END[]" && !out.empty() && !out.back().ended) {
            out.back().ended = true;
        }
    }
    return out;
}

std::string Sha256(const fs::path& file) {
    std::string out;
    testsupport::RunCommand("sha256sum " + jobtest::Quote(file.string()), &out);
    return out.substr(0, out.find(' '));
}

class BatchProgram : public apptest::ProgramDriver {
protected:
    void Prepare() override {
        for (const char* p : {"images/hatch_1.png", "images/carrelage1.gif"})
            if (!fs::exists(testsupport::OcctDataPath(p)))
                ORVO_SKIP_UNLESS_REQUIRED("no OCCT sample pictures");
        ASSERT_GT(fake_.Port(), 0);
        // The controller on 127.0.0.1; a galvo whose Z travel takes both
        // parts where they stand, and a safe height above their tops.
        WriteProfile("[RemoteOrvo]\nIP=127.0.0.1\nPort=" + std::to_string(fake_.Port()) +
                     "\nTimeoutSec=10\nMoveTimeoutSec=10\n"
                     "[GalvoSpec]\nGalvoRangeZMin=-200\nGalvoRangeZMax=200\n"
                     "[SystemPane]\nPartSafeZmm=10\n");
    }
    void TearDown() override {
        if (HasFailure()) std::cerr << "asked:" << Asked() << "\n";
        ProgramDriver::TearDown();
    }

    // The project: 60 x 60 x 2 boxes on the table (the last one `lastWidth`
    // wide), each with its own picture; two or more in one group (the
    // batch's one selection in the file view). `otherRecipe`: every part on
    // a recipe of its own whose bands (and so its regions) are smaller.
    void WriteProject(const fs::path& file, const std::vector<std::wstring>& names,
                      double lastWidth = 60, bool otherRecipe = false) {
        COrvoVuvezaDoc doc;
        ASSERT_TRUE(doc.OnNewDocument());
        if (otherRecipe) {
            RecipeRecord fine;
            fine.name = kOtherRecipe;
            fine.slicing.bandScanW = fine.slicing.bandScanH = 40;
            fine.slicing.hatchSpacing = 0.04;
            ASSERT_TRUE(doc.Scene()->recipes.Store(fine, true));
        }
        const char* pictures[] = {"images/hatch_1.png", "images/carrelage1.gif"};
        for (size_t i = 0; i < names.size(); ++i) {
            doc.AddShapeNode(BRepPrimAPI_MakeBox(gp_Pnt(80.0 * static_cast<double>(i), 0, 0),
                                                 i + 1 == names.size() ? lastWidth : 60, 60, 2)
                                 .Shape(),
                             0, names[i]);
            SceneNode& n = doc.Scene()->nodes.back();
            n.texture.texturePath = plat::FromPath(testsupport::OcctDataPath(pictures[i % 2]));
            n.texture.enabled = true;
            if (otherRecipe) n.mfgRecipeId = kOtherRecipe;
        }
        if (names.size() >= 2) {
            for (SceneNode& n : doc.Scene()->nodes) n.selected = true;
            ASSERT_TRUE(doc.Scene()->GroupSelected());
        }
        ASSERT_TRUE(doc.OnSaveDocument(plat::FromPath(file)));
    }

    // Answers every box that comes with its default button (Yes, OK) and
    // notes its text, until `until` holds; false when it never did.
    bool AnswerUntil(const std::function<bool()>& until, std::chrono::seconds timeout) {
        return WaitFor(
            [&] {
                if (until()) return true;
                const auto box = Box();
                if (!box) return false;
                asked_.push_back(box->name);
                AnswerShown(*box);
                return until();
            },
            timeout);
    }

    // The group's row in the file view clicked (the status bar then reads
    // one item selected), 分析並執行 with 曬紋深雕, every question answered;
    // the run dialog of the batch. `row`: a part's row, for a job of one
    // part.
    void AnalyseBatch(const std::string& row = "群組") {
        ASSERT_TRUE(ShowTab("檔案檢視"));
        const auto selected = [&] {
            return Find("item", row).value_or(ScreenItem{}).value == "selected" &&
                   Find("status", "已選 1").has_value();
        };
        ASSERT_TRUE(ClickUntil("item", row, selected)) << "the row " << row << " was not selected";
        ASSERT_TRUE(ShowTab("加工"));
        ASSERT_TRUE(ClickUntil("button", "曬紋深雕", [&] { return IsChecked("曬紋深雕"); }));
        // A question, the analysis's progress or the run dialog: a window
        // over the main one.
        const std::string frame = Find("tab", "檔案").value_or(ScreenItem{}).window;
        ASSERT_TRUE(ClickUntil("button", "分析並執行", [&] {
            const std::vector<ScreenItem> screen = Screen();
            return std::any_of(screen.begin(), screen.end(), [&](const ScreenItem& it) {
                return it.kind == "box" || (it.kind == "window" && it.name != frame);
            });
        }));
        ASSERT_TRUE(AnswerUntil([&] { return Find("window", kRunDialog).has_value(); }, 600s))
            << "no run dialog after the batch";
    }
    // START in the run dialog, its questions answered, until `until` holds.
    bool StartRun(const std::function<bool()>& until) {
        if (!WaitFor(
                [&] {
                    const auto s = Find("button", "START", kRunDialog);
                    return s && s->On();
                },
                300s))
            return false;
        ClickUntil(
            "button", "START", [&] { return Box().has_value() || until(); }, kRunDialog);
        return AnswerUntil(until, 600s);
    }
    // The ribbon's run command as it reads now (執行, or 執行(接續) while a
    // stopped job can be taken up).
    std::string RunCaption() const {
        for (const ScreenItem& it : Screen())
            if (it.kind == "button" && it.name.rfind("執行", 0) == 0 &&
                it.name.find("加工") == std::string::npos) {
                std::string name = it.name;
                name.erase(std::remove(name.begin(), name.end(), '\n'), name.end());
                return name;
            }
        return {};
    }
    size_t Ends() const {
        const std::vector<std::string> lines = fake_.Lines();
        return static_cast<size_t>(std::count(lines.begin(), lines.end(), "END[]"));
    }
    // The program killed (SIGKILL) once the controller answered `ends` ENDs
    // in all.
    void KillAfterEnds(size_t ends) {
        ASSERT_TRUE(StartRun([&] { return Ends() >= ends; }))
            << "the run never reached END " << ends << " " << unexpected_;
        EndProgram();
    }
    // The opening every batch case shares: a project of two parts (左件,
    // 右件) written to `project`, started, analysed as one batch and killed
    // after the first region of part 1 (or of part 2). The region files of
    // each part.
    void KilledAfter(const fs::path& project, std::vector<std::vector<std::string>>& parts,
                     bool inPartTwo = false) {
        WriteProject(project, {L"左件", L"右件"});
        ASSERT_NO_FATAL_FAILURE(StartTheProgram({project.string()}));
        ASSERT_NO_FATAL_FAILURE(AnalyseBatch());
        parts = RegionFiles();
        ASSERT_EQ(parts.size(), 2u);
        ASSERT_GE(parts[0].size(), 3u);
        ASSERT_GE(parts[1].size(), 3u);
        const size_t ends = inPartTwo ? parts[0].size() + 1 : 1;
        ASSERT_NO_FATAL_FAILURE(KillAfterEnds(ends));
        const size_t partEnd = inPartTwo ? parts[0].size() + parts[1].size() : parts[0].size();
        ASSERT_LT(Ends(), partEnd) << "the kill came after the part of END " << ends;
    }
    // The program started again on `project`: the unfinished batch's
    // question answered, START, and the run until `until` holds.
    void Resume(const fs::path& project, const std::function<bool()>& until) {
        const size_t before = asked_.size();
        ASSERT_NO_FATAL_FAILURE(StartTheProgram({project.string()}));
        ASSERT_TRUE(AnswerUntil([&] { return Find("window", kRunDialog).has_value(); }, kHangGuard))
            << "no run dialog after the start-up question";
        EXPECT_TRUE(
            std::any_of(asked_.begin() + static_cast<long>(before), asked_.end(), IsBatchOffer))
            << "the stopped batch was not offered";
        ASSERT_TRUE(StartRun(until)) << "the resumed run stopped short " << unexpected_;
    }

    fs::path Temp() const { return plat::LocalDataDir() / "OrvoVuveza" / "temp"; }
    // The folder of a batch's part (1-based); the job's own folder when it
    // is of one part.
    fs::path JobFolder(int part) const {
        const fs::path dir = Temp() / plat::CFormat("part_%03d", part);
        return part == 1 && !fs::is_directory(dir) ? Temp() : dir;
    }
    // The region files of each part, in the run's order.
    std::vector<std::vector<std::string>> RegionFiles() const {
        std::vector<std::vector<std::string>> parts;
        const std::regex name(R"(layer_(\d+)_pass_(\d+)_region_(\d+)\.dxf)");
        for (int part = 1;; ++part) {
            const fs::path dir = JobFolder(part);
            if (!fs::is_directory(dir)) break;
            std::vector<std::pair<std::vector<int>, std::string>> files;
            for (const auto& e : fs::directory_iterator(dir)) {
                std::smatch m;
                const std::string f = e.path().filename().string();
                if (std::regex_match(f, m, name))
                    files.push_back(
                        {{std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3])}, e.path().string()});
            }
            std::sort(files.begin(), files.end());
            parts.emplace_back();
            for (const auto& f : files) parts.back().push_back(f.second);
        }
        return parts;
    }
    // The controller's verdict over everything it was sent: each region's
    // END answered exactly once, in the run's order, each from its own
    // part's file as it is now.
    void ExpectEveryRegionOnceInOrder(const std::vector<std::vector<std::string>>& parts) {
        std::vector<std::string> expected;
        for (const auto& p : parts) expected.insert(expected.end(), p.begin(), p.end());
        EXPECT_EQ(EndedSince(0), expected);
    }
    // The files of the regions whose END was answered after the first
    // `marks` regions the controller was told to mark, in order; each must
    // have been the bytes its folder holds now (the analysis there, never
    // an old one's layers).
    std::vector<std::string> EndedSince(size_t marks) const {
        const std::vector<Marked> all = MarksIn(fake_.Lines(), fake_.FileHashes());
        std::vector<std::string> ended;
        for (size_t k = marks; k < all.size(); ++k)
            if (all[k].ended) {
                ended.push_back(all[k].file);
                EXPECT_EQ(all[k].hash, Sha256(all[k].file))
                    << all[k].file << ": not the layers of the analysis in its folder";
            }
        return ended;
    }

    // Another analysis in the job's place over the old one: the stopped
    // job's checkpoint set aside (the analysis drops it), `project` written
    // as `names` (on another recipe; for `otherDocument`, a project of its
    // own with a narrower last part), the program started on it and the job
    // analysed, the program ended at the run dialog, the old checkpoint put
    // back into the first folder.
    void AnalyseAgainAndPutBack(const fs::path& project, const std::vector<std::wstring>& names,
                                const std::string& row = "群組", bool otherDocument = false) {
        const fs::path kept = home_.root() / "kept_resume.json";
        fs::rename(JobFolder(1) / "mfg_resume.json", kept);
        WriteProject(project, names, otherDocument ? 40 : 60, !otherDocument);
        ASSERT_NO_FATAL_FAILURE(StartTheProgram({project.string()}));
        ASSERT_NO_FATAL_FAILURE(AnalyseBatch(row));
        EndProgram();
        fs::copy_file(kept, JobFolder(1) / "mfg_resume.json", fs::copy_options::overwrite_existing);
    }

    jobtest::FakeController fake_;
};

// Killed in the first part and again in the second: each time started
// again, the batch goes on where it stopped and every region is marked
// once.
TEST_F(BatchProgram, KilledInEachPartResumesEveryRegionOnce) {
    const fs::path project = home_.root() / "two.slc";
    std::vector<std::vector<std::string>> parts;
    ASSERT_NO_FATAL_FAILURE(KilledAfter(project, parts));
    const size_t firstKill = Ends();
    // In part 2, after its first region.
    const size_t inPart2 = parts[0].size() + 1;
    ASSERT_NO_FATAL_FAILURE(Resume(project, [&] { return Ends() >= inPart2; }));
    EndProgram();
    const size_t secondKill = Ends();
    ASSERT_LT(secondKill, parts[0].size() + parts[1].size()) << "the kill came after part 2";
    ASSERT_NO_FATAL_FAILURE(Resume(project, [&] { return WasAsked(kCompleted); }));
    ExpectEveryRegionOnceInOrder(parts);
    std::cerr << "regions " << parts[0].size() << " + " << parts[1].size() << "; killed after END "
              << firstKill << " and " << secondKill << "; ENDs in all " << Ends() << "\n";

    // Done: started again, the program asks nothing and its run command
    // offers no resume.
    EndProgram();
    asked_.clear();
    ASSERT_NO_FATAL_FAILURE(StartTheProgram({project.string()}));
    ASSERT_TRUE(ShowTab("加工")) << Asked();  // the run command's tab
    EXPECT_TRUE(WaitFor([&] { return RunCaption() == "執行"; }, kHangGuard, false))
        << "run command: " << RunCaption() << " " << unexpected_;
    AnswerUntil([] { return false; }, 20s);
    EXPECT_TRUE(asked_.empty()) << "asked after the batch was done:" << Asked();
}

// What another actor does between the kill (in part 1 after its first
// region, or in part 2 after its first) and the next start.
enum class Turn {
    Renamed,           // a part renamed in the project
    AnotherDocument,   // another project opened, its own batch analysed
    PartEdited,        // the second part made narrower
    CheckpointCopied,  // part 1's checkpoint copied into part 2's folder
    CopiedBackwards,   // killed in part 2; its checkpoint copied into part 1's folder
};

class BatchHostile : public BatchProgram, public ::testing::WithParamInterface<Turn> {
protected:
    // The turn taken; the project the program is then started on.
    fs::path Take(const fs::path& project) {
        switch (GetParam()) {
            case Turn::Renamed:
                WriteProject(project, {L"左件改名", L"右件"});
                return project;
            case Turn::AnotherDocument: {
                const fs::path other = project.parent_path() / "other.slc";
                WriteProject(other, {L"甲", L"乙"}, 40);
                return other;
            }
            case Turn::PartEdited:
                WriteProject(project, {L"左件", L"右件"}, 40);
                return project;
            case Turn::CheckpointCopied:
                fs::copy_file(Temp() / "part_001" / "mfg_resume.json",
                              Temp() / "part_002" / "mfg_resume.json",
                              fs::copy_options::overwrite_existing);
                return project;
            case Turn::CopiedBackwards:
                fs::copy_file(Temp() / "part_002" / "mfg_resume.json",
                              Temp() / "part_001" / "mfg_resume.json",
                              fs::copy_options::overwrite_existing);
                return project;
        }
        return project;
    }
};

// Each turn must either take the batch up where it stopped (every region
// marked once over both runs) or say what it found, and the batch then
// analysed again starts from region 1 of its own new layers. Never a region
// of the old analysis after the turn, never one skipped.
TEST_P(BatchHostile, ResumesRightOrSaysSoAndStartsAnew) {
    const fs::path project = home_.root() / "two.slc";
    std::vector<std::vector<std::string>> parts;
    ASSERT_NO_FATAL_FAILURE(KilledAfter(project, parts, GetParam() == Turn::CopiedBackwards));
    const size_t marksBefore = MarksIn(fake_.Lines(), fake_.FileHashes()).size();

    const fs::path next = Take(project);
    ASSERT_FALSE(HasFatalFailure());
    asked_.clear();
    ASSERT_NO_FATAL_FAILURE(StartTheProgram({next.string()}));
    // Whatever the program says at its start is answered as an operator
    // who wants the batch done would.
    const bool dialog = AnswerUntil([&] { return Find("window", kRunDialog).has_value(); }, 60s);
    const bool offered = std::any_of(asked_.begin(), asked_.end(), IsBatchOffer);
    const std::vector<std::string> said = asked_;
    if (!dialog) {
        // Not taken up: the operator analyses the batch again.
        ASSERT_TRUE(WindowGone(kRunDialog));
        ASSERT_NO_FATAL_FAILURE(AnalyseBatch());
    }
    ASSERT_TRUE(StartRun([&] { return WasAsked(kCompleted); })) << "the run never completed";

    const std::vector<std::string> after = EndedSince(marksBefore);
    if (dialog && offered) {
        // Taken up: the whole log is the batch, each region once.
        ExpectEveryRegionOnceInOrder(parts);
    } else {
        // Begun anew: it said why, and every region of the new analysis
        // once, from the first.
        EXPECT_FALSE(said.empty()) << "the stopped batch was passed over in silence";
        std::vector<std::string> expected;
        for (const auto& p : RegionFiles()) expected.insert(expected.end(), p.begin(), p.end());
        EXPECT_EQ(after, expected);
    }
    std::cerr << ::testing::UnitTest::GetInstance()->current_test_info()->name() << ": "
              << (offered ? "offered" : "not offered")
              << (dialog ? ", taken up" : ", analysed again") << "; said:";
    for (const std::string& q : said) std::cerr << "\n---\n" << q;
    std::cerr << "\n";
}

std::string TurnName(const ::testing::TestParamInfo<Turn>& info) {
    switch (info.param) {
        case Turn::Renamed:
            return "Renamed";
        case Turn::AnotherDocument:
            return "AnotherDocument";
        case Turn::PartEdited:
            return "PartEdited";
        case Turn::CheckpointCopied:
            return "CheckpointCopied";
        case Turn::CopiedBackwards:
            return "CopiedBackwards";
    }
    return "Other";
}

INSTANTIATE_TEST_SUITE_P(Turns, BatchHostile,
                         ::testing::Values(Turn::Renamed, Turn::AnotherDocument, Turn::PartEdited,
                                           Turn::CheckpointCopied, Turn::CopiedBackwards),
                         TurnName);

// A job of one part stopped after its first region; its checkpoint then put
// back into the one job folder over another analysis: another document's,
// or the same part's on another recipe (smaller bands: other regions). It
// counts the first job's regions: named at the start and again on
// 執行(接續), which then runs the job in the folder from its region 1 with
// its own layers, never from the old place.
enum class JobTurn { AnotherDocument, EarlierAnalysis };

class SingleJobHostile : public BatchProgram, public ::testing::WithParamInterface<JobTurn> {};

TEST_P(SingleJobHostile, AForeignCheckpointIsNamedAndTheJobRunsFromItsStart) {
    const fs::path first = home_.root() / "first.slc";
    WriteProject(first, {L"甲"});
    ASSERT_NO_FATAL_FAILURE(StartTheProgram({first.string()}));
    ASSERT_NO_FATAL_FAILURE(AnalyseBatch("甲"));
    const std::vector<std::vector<std::string>> before = RegionFiles();
    ASSERT_EQ(before.size(), 1u);
    ASSERT_GE(before[0].size(), 3u);
    ASSERT_NO_FATAL_FAILURE(KillAfterEnds(1));
    ASSERT_LT(Ends(), before[0].size());
    const size_t marksBefore = MarksIn(fake_.Lines(), fake_.FileHashes()).size();

    const bool otherDocument = GetParam() == JobTurn::AnotherDocument;
    const fs::path next = otherDocument ? home_.root() / "second.slc" : first;
    const std::string row = otherDocument ? "乙" : "甲";
    ASSERT_NO_FATAL_FAILURE(
        AnalyseAgainAndPutBack(next, {otherDocument ? L"乙" : L"甲"}, row, otherDocument));
    const std::vector<std::vector<std::string>> parts = RegionFiles();
    ASSERT_EQ(parts.size(), 1u);

    asked_.clear();
    ASSERT_NO_FATAL_FAILURE(StartTheProgram({next.string()}));
    const bool dialog = AnswerUntil([&] { return Find("window", kRunDialog).has_value(); }, 60s);
    const std::vector<std::string> said = asked_;
    EXPECT_FALSE(dialog) << "a run dialog opened at the start";
    EXPECT_FALSE(WasAsked(kUnfinishedJob)) << "the foreign checkpoint was offered";
    EXPECT_FALSE(said.empty()) << "the foreign checkpoint was passed over in silence";
    if (!dialog) {
        // 執行(接續): the checkpoint named again, the run from the start
        // confirmed.
        asked_.clear();
        ASSERT_TRUE(ShowTab("加工")) << Asked();  // the run command's tab
        ASSERT_TRUE(ClickUntil("button", "執行", [&] { return Box().has_value(); }));
        ASSERT_TRUE(AnswerUntil([&] { return Find("window", kRunDialog).has_value(); }, kHangGuard))
            << "no run dialog after 執行(接續)";
        EXPECT_GE(asked_.size(), 2u) << Asked();
        EXPECT_EQ(asked_.empty() ? std::string() : asked_.front(), said.empty() ? "" : said.front())
            << "執行(接續) named the checkpoint otherwise";
    }
    ASSERT_TRUE(StartRun([&] { return WasAsked(kCompleted); })) << "the run never completed";

    const std::vector<std::string> after = EndedSince(marksBefore);
    EXPECT_EQ(after, parts[0]);
    std::cerr << (otherDocument ? "another document" : "an earlier analysis") << ": regions "
              << before[0].size() << " -> " << parts[0].size() << ", marked after the turn "
              << after.size() << "; said:";
    for (const std::string& q : said) std::cerr << "\n---\n" << q;
    std::cerr << "\n";
}

INSTANTIATE_TEST_SUITE_P(Turns, SingleJobHostile,
                         ::testing::Values(JobTurn::AnotherDocument, JobTurn::EarlierAnalysis),
                         [](const ::testing::TestParamInfo<JobTurn>& info) {
                             return std::string(info.param == JobTurn::AnotherDocument
                                                    ? "AnotherDocument"
                                                    : "EarlierAnalysis");
                         });

// A job of one part whose every region was marked, its end cut short before
// it removed the checkpoint: the checkpoint then names the place behind the
// last region of the last slot (made here from the checkpoint a kill left,
// its place moved there). Started again, the program asks nothing: the job
// is finished, not stopped. The checkpoint goes as the run's end would have
// removed it, and the run command offers no resume.
TEST_F(BatchProgram, AFinishedJobIsNotOfferedAtStart) {
    const fs::path project = home_.root() / "one.slc";
    WriteProject(project, {L"甲"});
    ASSERT_NO_FATAL_FAILURE(StartTheProgram({project.string()}));
    ASSERT_NO_FATAL_FAILURE(AnalyseBatch("甲"));
    const std::vector<std::vector<std::string>> parts = RegionFiles();
    ASSERT_EQ(parts.size(), 1u);
    ASSERT_GE(parts[0].size(), 2u);
    ASSERT_NO_FATAL_FAILURE(KillAfterEnds(1));

    const fs::path checkpoint = JobFolder(1) / "mfg_resume.json";
    std::smatch last;
    const std::regex name(R"(layer_(\d+)_pass_(\d+)_region_(\d+)\.dxf$)");
    ASSERT_TRUE(std::regex_search(parts[0].back(), last, name)) << parts[0].back();
    std::string text = testsupport::ReadBytes(checkpoint);
    ASSERT_FALSE(text.empty()) << "the kill left no checkpoint";
    const auto put = [&text](const char* key, int value) {
        text = std::regex_replace(text, std::regex("\"" + std::string(key) + "\": -?\\d+"),
                                  "\"" + std::string(key) + "\": " + std::to_string(value));
    };
    for (const char* key : {"layer1", "nextLayer"}) put(key, std::stoi(last[1]));
    for (const char* key : {"pass1", "nextPass"}) put(key, std::stoi(last[2]));
    put("nextRegion", std::stoi(last[3]) + 1);
    testsupport::WriteBytes(checkpoint, text);
    const size_t marks = MarksIn(fake_.Lines(), {}).size();

    asked_.clear();
    ASSERT_NO_FATAL_FAILURE(StartTheProgram({project.string()}));
    ASSERT_TRUE(ShowTab("加工")) << Asked();  // the run command's tab
    // With no part selected the run command reads 重新分析, never 執行(接續).
    EXPECT_TRUE(
        WaitFor([&] { return !fs::exists(checkpoint) && Find("button", "重新分析").has_value(); },
                kHangGuard, false))
        << "run command: " << RunCaption() << "; checkpoint left: " << fs::exists(checkpoint) << " "
        << unexpected_;
    AnswerUntil([] { return false; }, 20s);
    EXPECT_TRUE(asked_.empty()) << "asked about the finished job:" << Asked();
    EXPECT_FALSE(fs::exists(checkpoint));
    EXPECT_EQ(MarksIn(fake_.Lines(), {}).size(), marks);
    if (const char* dir = std::getenv("ORVO_SCREENSHOT_DIR"))
        testsupport::RunCommand(
            "import -window root " +
            jobtest::Quote((fs::path(dir) / "finished_job_at_start.png").string()));
}

// A batch whose last region was marked but whose end was never recorded:
// the state a kill leaves between the last END and the end state (made
// here by a folder standing where the progress file's replacement is
// written, so the end's write fails as a kill would cut it). Started again,
// the program offers nothing to engrave or says the batch is done, and
// never marks a region again.
TEST_F(BatchProgram, AnEndNeverRecordedEngravesNothingAgain) {
    const fs::path project = home_.root() / "two.slc";
    WriteProject(project, {L"左件", L"右件"});
    ASSERT_NO_FATAL_FAILURE(StartTheProgram({project.string()}));
    ASSERT_NO_FATAL_FAILURE(AnalyseBatch());
    const std::vector<std::vector<std::string>> parts = RegionFiles();
    ASSERT_EQ(parts.size(), 2u);
    // In part 2: part 1's end is recorded.
    ASSERT_TRUE(StartRun([&] { return Ends() > parts[0].size(); })) << unexpected_;
    const fs::path blocker = Temp() / "parts_progress.json.tmp";
    fs::create_directories(blocker / "held");
    ASSERT_TRUE(AnswerUntil([&] { return WasAsked(kCompleted); }, 600s))
        << "the run never completed " << unexpected_;
    EndProgram();
    fs::remove_all(blocker);
    ASSERT_TRUE(fs::exists(Temp() / "part_002" / "mfg_resume.json"))
        << "the last checkpoint went although the end was not recorded";
    ExpectEveryRegionOnceInOrder(parts);
    const size_t marksDone = MarksIn(fake_.Lines(), fake_.FileHashes()).size();

    asked_.clear();
    ASSERT_NO_FATAL_FAILURE(StartTheProgram({project.string()}));
    const bool dialog = AnswerUntil([&] { return Find("window", kRunDialog).has_value(); }, 30s);
    const std::vector<std::string> said = asked_;
    if (dialog)
        StartRun(
            [&] { return WasAsked(kCompleted) || MarksIn(fake_.Lines(), {}).size() > marksDone; });
    EXPECT_EQ(MarksIn(fake_.Lines(), fake_.FileHashes()).size(), marksDone)
        << "a region was sent again";
    EXPECT_FALSE(std::any_of(said.begin(), said.end(), IsBatchOffer))
        << "the finished batch was offered";
    std::cerr << (dialog ? "a run dialog opened" : "no run dialog") << "; said:";
    for (const std::string& q : said) std::cerr << "\n---\n" << q;
    std::cerr << "\n";
}

}  // namespace
