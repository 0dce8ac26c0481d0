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
using apptest::ScreenItem;

constexpr uint32_t kUnfinishedBatch = 45800;  // the start-up offer of a stopped batch
constexpr uint32_t kCompleted = 44047;        // 加工完成！
const char kRunDialog[] = "加工執行...";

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
    void SetUp() override {
        ProgramDriver::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        for (const char* p : {"images/hatch_1.png", "images/carrelage1.gif"})
            if (!fs::exists(testsupport::OcctDataPath(p)))
                ORVO_SKIP_UNLESS_REQUIRED("no OCCT sample pictures");
        ASSERT_GT(fake_.Port(), 0);
        // The controller on 127.0.0.1; a galvo whose Z travel takes both
        // parts where they stand, and a safe height above their tops.
        testsupport::WriteBytes(plat::ConfigDir() / "OrvoVuveza" / "profile.ini",
                                "[RemoteOrvo]\nIP=127.0.0.1\nPort=" + std::to_string(fake_.Port()) +
                                    "\nTimeoutSec=10\nMoveTimeoutSec=10\n"
                                    "[GalvoSpec]\nGalvoRangeZMin=-200\nGalvoRangeZMax=200\n"
                                    "[SystemPane]\nPartSafeZmm=10\n");
    }
    void TearDown() override {
        if (HasFailure()) std::cerr << "asked:" << Asked() << "\n";
        ProgramDriver::TearDown();
    }

    // The project: two 60 x 60 x 2 boxes on the table, each with its own
    // picture, in one group (the batch's one selection in the file view).
    void WriteProject(const fs::path& file, const std::vector<std::wstring>& names,
                      double secondWidth = 60) {
        COrvoVuvezaDoc doc;
        ASSERT_TRUE(doc.OnNewDocument());
        const char* pictures[] = {"images/hatch_1.png", "images/carrelage1.gif"};
        for (size_t i = 0; i < names.size(); ++i) {
            doc.AddShapeNode(BRepPrimAPI_MakeBox(gp_Pnt(80.0 * static_cast<double>(i), 0, 0),
                                                 i == 1 ? secondWidth : 60, 60, 2)
                                 .Shape(),
                             0, names[i]);
            SceneNode& n = doc.Scene()->nodes.back();
            n.texture.texturePath = plat::FromPath(testsupport::OcctDataPath(pictures[i % 2]));
            n.texture.enabled = true;
        }
        for (SceneNode& n : doc.Scene()->nodes) n.selected = true;
        ASSERT_TRUE(doc.Scene()->GroupSelected());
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
    // the run dialog of the batch.
    void AnalyseBatch() {
        ASSERT_TRUE(ShowTab("檔案檢視"));
        ASSERT_TRUE(ClickUntil("item", "群組", [&] {
            return Find("item", "群組").value_or(ScreenItem{}).value == "selected" &&
                   Find("status", "已選 1").has_value();
        })) << "the group was not selected";
        ASSERT_TRUE(ShowTab("加工"));
        ASSERT_TRUE(ClickUntil("button", "曬紋深雕", [&] { return IsChecked("曬紋深雕"); }));
        ASSERT_TRUE(ClickUntil("button", "分析並執行", [&] { return Box().has_value(); }));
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
    // in part 1 after its first region. The region files of each part.
    void KilledInPartOne(const fs::path& project, std::vector<std::vector<std::string>>& parts) {
        WriteProject(project, {L"左件", L"右件"});
        ASSERT_NO_FATAL_FAILURE(StartTheProgram({project.string()}));
        ASSERT_NO_FATAL_FAILURE(AnalyseBatch());
        parts = RegionFiles();
        ASSERT_EQ(parts.size(), 2u);
        ASSERT_GE(parts[0].size(), 3u);
        ASSERT_GE(parts[1].size(), 3u);
        ASSERT_NO_FATAL_FAILURE(KillAfterEnds(1));
        ASSERT_LT(Ends(), parts[0].size()) << "the kill came after part 1";
    }
    // The program started again on `project`: the unfinished batch's
    // question answered, START, and the run until `until` holds.
    void Resume(const fs::path& project, const std::function<bool()>& until) {
        const size_t before = asked_.size();
        ASSERT_NO_FATAL_FAILURE(StartTheProgram({project.string()}));
        ASSERT_TRUE(AnswerUntil([&] { return Find("window", kRunDialog).has_value(); }, 120s))
            << "no run dialog after the start-up question";
        EXPECT_TRUE(
            std::any_of(asked_.begin() + static_cast<long>(before), asked_.end(), IsBatchOffer))
            << "the stopped batch was not offered";
        ASSERT_TRUE(StartRun(until)) << "the resumed run stopped short " << unexpected_;
    }

    fs::path Temp() const { return plat::LocalDataDir() / "OrvoVuveza" / "temp"; }
    // The region files of each part, in the run's order.
    std::vector<std::vector<std::string>> RegionFiles() const {
        std::vector<std::vector<std::string>> parts;
        const std::regex name(R"(layer_(\d+)_pass_(\d+)_region_(\d+)\.dxf)");
        for (int part = 1;; ++part) {
            const fs::path dir = Temp() / plat::CFormat("part_%03d", part);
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
        std::vector<std::string> done;
        for (const Marked& m : MarksIn(fake_.Lines(), fake_.FileHashes())) {
            if (!m.ended) continue;
            done.push_back(m.file);
            EXPECT_EQ(m.hash, Sha256(m.file)) << m.file << ": not the part's own layer file";
        }
        EXPECT_EQ(done, expected);
    }

    jobtest::FakeController fake_;
};

// Killed in the first part and again in the second: each time started
// again, the batch goes on where it stopped and every region is marked
// once.
TEST_F(BatchProgram, KilledInEachPartResumesEveryRegionOnce) {
    const fs::path project = home_.root() / "two.slc";
    std::vector<std::vector<std::string>> parts;
    ASSERT_NO_FATAL_FAILURE(KilledInPartOne(project, parts));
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
}

// What another actor does between the kill (in part 1, after its first
// region) and the next start.
enum class Turn {
    Renamed,           // a part renamed in the project
    AnotherDocument,   // another project opened, its own batch analysed
    PartEdited,        // the second part made narrower
    CheckpointCopied,  // part 1's checkpoint copied into part 2's folder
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
    ASSERT_NO_FATAL_FAILURE(KilledInPartOne(project, parts));
    const size_t marksBefore = MarksIn(fake_.Lines(), fake_.FileHashes()).size();

    const fs::path next = Take(project);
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

    const std::vector<Marked> marks = MarksIn(fake_.Lines(), fake_.FileHashes());
    std::vector<std::string> after;
    for (size_t k = marksBefore; k < marks.size(); ++k)
        if (marks[k].ended) {
            after.push_back(marks[k].file);
            EXPECT_EQ(marks[k].hash, Sha256(marks[k].file))
                << marks[k].file << ": not the layers of the analysis in the part's folder";
        }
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
    }
    return "Other";
}

INSTANTIATE_TEST_SUITE_P(Turns, BatchHostile,
                         ::testing::Values(Turn::Renamed, Turn::AnotherDocument, Turn::PartEdited,
                                           Turn::CheckpointCopied),
                         TurnName);

}  // namespace
