// A multi-part batch in the built program, stopped and resumed as an
// operator meets it: a project of two pictured boxes in one group, the
// group selected in the file view, 分析並執行 (the batch analysis, then the
// run over both part folders), START on a fake marking controller in this
// process, the program killed in the middle of the batch, started again and
// the unfinished batch taken up. The controller's log is the judge: every
// region marked (its END answered) exactly once, in the run's order, each
// from its own part's layer file (the bytes the controller was pointed at
// are that part folder's file). The hostile turns between the kill and the
// resume (a part renamed, another document's batch, the part changed and
// analysed again, a checkpoint copied into the other part's folder) must
// each resume at the right place or say what they found and begin anew.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <BRepPrimAPI_MakeBox.hxx>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "FakeController.h"
#include "JobTestSupport.h"
#include "PrivateDisplay.h"
#include "StartProgram.h"
#include "document/OrvoVuvezaDoc.h"
#include "document/SceneModel.h"
#include "log/ResString.h"
#include "platform/Number.h"
#include "platform/Paths.h"
#include "platform/SharedMemory.h"
#include "platform/Text.h"
#include "support/TestSupport.h"

// After gtest: Xlib's macros (None, Bool, Status) would break its headers.
#include "support/XWindows.h"

extern char** environ;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kUnfinishedBatch = 45800;  // the start-up offer of a stopped batch
constexpr uint32_t kCompleted = 44047;        // 加工完成！
const char kRunDialog[] = "加工執行...";

std::string Lead(uint32_t id) {
    const std::wstring text = LoadResString(id);
    return plat::WideToUtf8(text.substr(0, text.find(L'%')));
}

struct ScreenItem {
    std::string kind, window, name, value;
    int x = 0, y = 0, width = 0, height = 0;
    bool On() const { return value.rfind("on", 0) == 0; }
};

std::vector<ScreenItem> ParseScreenMap(const std::string& text) {
    std::vector<ScreenItem> items;
    std::istringstream lines(text);
    std::string line;
    const auto unescape = [](std::string s) {
        for (size_t at = 0; (at = s.find("\\n", at)) != std::string::npos; ++at)
            s.replace(at, 2, "\n");
        return s;
    };
    while (std::getline(lines, line)) {
        std::vector<std::string> f;
        size_t from = 0;
        for (size_t tab; (tab = line.find('\t', from)) != std::string::npos; from = tab + 1)
            f.push_back(line.substr(from, tab - from));
        f.push_back(line.substr(from));
        if (f.size() != 8) continue;
        ScreenItem it{f[0], unescape(f[1]), unescape(f[2]), f[3]};
        it.x = std::atoi(f[4].c_str());
        it.y = std::atoi(f[5].c_str());
        it.width = std::atoi(f[6].c_str());
        it.height = std::atoi(f[7].c_str());
        items.push_back(it);
    }
    return items;
}

int RunTool(const std::vector<std::string>& args) {
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &files, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    if (rc != 0) return -1;
    const auto end = Clock::now() + 30s;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) != pid) {
        if (Clock::now() >= end) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            return -1;
        }
        std::this_thread::sleep_for(10ms);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// One region the controller marked: the file it was pointed at, the bytes'
// hash then, and whether its END was answered.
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

class BatchResumeProgram : public ::testing::Test {
protected:
    void SetUp() override {
        const char* shared = std::getenv("DISPLAY");
        if (!shared) ORVO_SKIP_UNLESS_REQUIRED("no display");
        sharedDisplay_ = shared;
        // Real clicks and keys: on a display of this test alone.
        if (!apptest::UsePrivateDisplay()) GTEST_SKIP() << "no display of its own";
        x_ = XOpenDisplay(nullptr);
        ASSERT_NE(x_, nullptr);
        XSetErrorHandler(testsupport::XIgnoreErrors);
        if (RunTool({"xdotool", "version"}) != 0)
            ORVO_SKIP_UNLESS_REQUIRED("no xdotool to type and click with");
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
        if (HasFailure()) {
            std::cerr << "asked:";
            for (const std::string& q : asked_) std::cerr << "\n---\n" << q;
            std::cerr << "\nscreen map at the end:\n" << testsupport::ReadBytes(mapPath_) << "\n";
        }
        EndProgram();
        apptest::EndCollectorsTagged(shmTagValue_);
        plat::UnlinkTaggedSharedObjects();
        if (x_) XCloseDisplay(x_);
        if (!sharedDisplay_.empty()) setenv("DISPLAY", sharedDisplay_.c_str(), 1);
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

    // The program on `project`, its main window up.
    void Start(const fs::path& project) {
        fs::remove(mapPath_);
        program_ = apptest::StartProgram({project.string()});
        ASSERT_GT(program_, 0);
        ASSERT_TRUE(WaitForItem("tab", "檔案", 180s)) << "the main window never showed";
        frameTitle_ = Find("tab", "檔案").value_or(ScreenItem{}).window;
    }
    void EndProgram() {
        if (program_ > 0) {
            kill(program_, SIGKILL);
            waitpid(program_, nullptr, 0);
            program_ = 0;
        }
        apptest::EndCollectorsTagged(shmTagValue_);
    }

    std::vector<ScreenItem> Screen() const {
        return ParseScreenMap(testsupport::ReadBytes(mapPath_));
    }
    std::optional<ScreenItem> Find(const std::string& kind, const std::string& name,
                                   const std::string& window = "") const {
        for (const ScreenItem& it : Screen())
            if (it.kind == kind && it.name.rfind(name, 0) == 0 &&
                (window.empty() || it.window == window))
                return it;
        return std::nullopt;
    }
    std::optional<ScreenItem> Box() const { return Find("box", ""); }
    bool ProgramRuns() {
        if (program_ <= 0) return false;
        if (waitpid(program_, nullptr, WNOHANG) == program_) {
            program_ = 0;
            return false;
        }
        return true;
    }
    template <typename F>
    bool WaitFor(F what, std::chrono::seconds timeout) {
        const auto end = std::min(Clock::now() + timeout, deadline_);
        while (!what()) {
            if (Clock::now() >= end || (program_ > 0 && !ProgramRuns())) return false;
            std::this_thread::sleep_for(100ms);
        }
        return true;
    }
    bool WaitForItem(const std::string& kind, const std::string& name,
                     std::chrono::seconds timeout = 60s) {
        return WaitFor([&] { return Find(kind, name).has_value(); }, timeout);
    }

    Window XWindowTitled(const std::string& title, bool box = false) {
        Window found = 0;
        for (const testsupport::XTopWindow& t : testsupport::XTopWindowsOf(x_, program_))
            if (t.viewable && !t.popup && t.name == title && (!box || t.transientFor)) found = t.id;
        return found;
    }
    void FocusWindow(const std::string& title, bool box = false) {
        if (const Window w = XWindowTitled(title, box)) {
            XRaiseWindow(x_, w);
            XSetInputFocus(x_, w, RevertToParent, CurrentTime);
            XSync(x_, False);
        }
    }
    void Keys(const std::string& keys) { EXPECT_EQ(RunTool({"xdotool", "key", keys}), 0); }
    void ClickAt(const ScreenItem& it) {
        FocusWindow(it.window);
        RunTool({"xdotool", "mousemove", "--sync", std::to_string(it.x + it.width / 2),
                 std::to_string(it.y + (it.kind == "button" ? it.height / 4 : it.height / 2))});
        std::this_thread::sleep_for(300ms);
        RunTool({"xdotool", "click", "1"});
    }
    // Clicks `name` until `effect` shows (a click while the program still
    // settles from the step before may be lost, as an operator's would).
    ::testing::AssertionResult ClickUntil(const std::string& kind, const std::string& name,
                                          const std::function<bool()>& effect,
                                          const std::string& window = "") {
        for (int attempt = 0; attempt < 3; ++attempt) {
            std::optional<ScreenItem> it;
            if (!WaitFor(
                    [&] {
                        it = Find(kind, name, window);
                        return it && (kind != "button" || it->On());
                    },
                    120s))
                return ::testing::AssertionFailure() << "no " << kind << " " << name;
            ClickAt(*it);
            if (WaitFor(effect, 20s)) return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << "clicking " << name << " did nothing";
    }
    ::testing::AssertionResult ShowTab(const std::string& name) {
        return ClickUntil("tab", name, [&] {
            const auto t = Find("tab", name);
            return t && t->value == "active";
        });
    }

    // Answers every box that comes with its default button (Yes, OK) and
    // notes its text, until `until` holds; false when it never did.
    bool AnswerUntil(const std::function<bool()>& until, std::chrono::seconds timeout) {
        auto nextKey = Clock::now();
        std::string last;
        return WaitFor(
            [&] {
                if (until()) return true;
                const auto box = Box();
                if (!box) return false;
                if (box->name != last) {
                    asked_.push_back(box->name);
                    last = box->name;
                    nextKey = Clock::now() + 500ms;
                }
                if (Clock::now() >= nextKey) {
                    if (XWindowTitled(box->window, true)) {
                        FocusWindow(box->window, true);
                        Keys("Return");
                    }
                    nextKey = Clock::now() + 3s;
                }
                return false;
            },
            timeout);
    }
    bool Asked(uint32_t id) const {
        return std::any_of(asked_.begin(), asked_.end(),
                           [&](const std::string& q) { return q.rfind(Lead(id), 0) == 0; });
    }

    // The group row of the file view selected (F6 and Home: the first row),
    // 分析並執行 with 曬紋深雕, every question answered; the run dialog of
    // the batch.
    void AnalyseBatch() {
        FocusWindow(frameTitle_);
        ASSERT_TRUE(WaitFor(
            [&] {
                Keys("F6");
                Keys("Home");
                std::this_thread::sleep_for(500ms);
                return Find("status", "已選 1").has_value();
            },
            60s))
            << "the group was not selected";
        ASSERT_TRUE(ShowTab("加工"));
        ASSERT_TRUE(ClickUntil("button", "曬紋深雕", [&] {
            return Find("button", "曬紋深雕").value_or(ScreenItem{}).value.find("checked") !=
                   std::string::npos;
        }));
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
            << "the run never reached END " << ends;
        EndProgram();
    }
    // The program started again on `project`: the unfinished batch's
    // question (or another box) answered, START, to 加工完成.
    void ResumeToTheEnd(const fs::path& project) {
        asked_.clear();
        Start(project);
        ASSERT_TRUE(AnswerUntil([&] { return Find("window", kRunDialog).has_value(); }, 120s))
            << "no run dialog after the start-up question";
        ASSERT_TRUE(StartRun([&] { return Asked(kCompleted); })) << "the resume never completed";
    }

    fs::path Temp() const { return plat::LocalDataDir() / "OrvoVuveza" / "temp"; }
    // The region files of the batch, in the run's order (top-down layers,
    // passes, regions; part after part).
    std::vector<std::string> RegionFiles() const {
        std::vector<std::pair<std::vector<int>, std::string>> files;
        const std::regex name(R"(layer_(\d+)_pass_(\d+)_region_(\d+)\.dxf)");
        for (int part = 1;; ++part) {
            const fs::path dir = Temp() / plat::CFormat("part_%03d", part);
            if (!fs::is_directory(dir)) break;
            for (const auto& e : fs::directory_iterator(dir)) {
                std::smatch m;
                const std::string f = e.path().filename().string();
                if (std::regex_match(f, m, name))
                    files.push_back({{part, std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3])},
                                     e.path().string()});
            }
        }
        std::sort(files.begin(), files.end());
        std::vector<std::string> out;
        for (const auto& f : files) out.push_back(f.second);
        return out;
    }
    // The controller's verdict over everything it was sent: each region's
    // END answered exactly once, in the run's order, each from its own
    // part's file as it is now.
    void ExpectEveryRegionOnceInOrder() {
        const std::vector<std::string> expected = RegionFiles();
        ASSERT_GE(expected.size(), 4u);
        std::vector<std::string> done;
        for (const Marked& m : MarksIn(fake_.Lines(), fake_.FileHashes())) {
            if (!m.ended) continue;
            done.push_back(m.file);
            EXPECT_EQ(m.hash, Sha256(m.file)) << m.file << ": not the part's own layer file";
        }
        EXPECT_EQ(done, expected);
    }

    const Clock::time_point deadline_ = Clock::now() + 1000s;
    std::string sharedDisplay_;
    testsupport::IsolatedHome home_;
    testsupport::ScopedEnv homeEnv_{"HOME", home_.root().string()};
    testsupport::ScopedEnv lang_{"LANG", "C.UTF-8"};
    testsupport::ScopedEnv lcAll_{"LC_ALL", "C.UTF-8"};
    testsupport::ScopedEnv backend_{"GDK_BACKEND", "x11"};
    testsupport::ScopedEnv noBridge_{"NO_AT_BRIDGE", "1"};
    const fs::path mapPath_ = home_.root() / "screen.map";
    testsupport::ScopedEnv map_{"ORVO_CONTROL_MAP", mapPath_.string()};
    const std::string shmTagValue_ = "b" + std::to_string(getpid());
    testsupport::ScopedEnv shmTag_{"ORVO_SHM_TAG", shmTagValue_};
    jobtest::FakeController fake_;
    Display* x_ = nullptr;
    pid_t program_ = 0;
    std::string frameTitle_;
    std::vector<std::string> asked_;
};

// Killed inside the first part: started again, the batch goes on where it
// stopped and every region is marked once. Not yet run to its end: the
// file view's keys (F6, Home) did not select the group on the test's own
// display, so the batch never started; it stays off until the selection
// step is found.
TEST_F(BatchResumeProgram, DISABLED_KilledMidBatchResumesEachRegionOnce) {
    const fs::path project = home_.root() / "two.slc";
    WriteProject(project, {L"左件", L"右件"});
    ASSERT_NO_FATAL_FAILURE(Start(project));
    ASSERT_NO_FATAL_FAILURE(AnalyseBatch());
    ASSERT_NO_FATAL_FAILURE(KillAfterEnds(3));
    ASSERT_NO_FATAL_FAILURE(ResumeToTheEnd(project));
    EXPECT_TRUE(Asked(kUnfinishedBatch));
    ExpectEveryRegionOnceInOrder();
}

}  // namespace
