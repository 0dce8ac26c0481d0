// The README's first job in the built program, driven from outside as an
// operator would: real clicks and keys (xdotool) on a display of the test's
// own, from a fresh home to 加工完成 on the fake marking controller program,
// for a model without a picture in 3D 成型 (stl/head.stl) and a box with a
// picture in 曬紋深雕. Every step is the README's, in its order; every
// question the program asks must be the README's next one, and is answered
// as the README says. A step or a question that changes fails here.
//
// The ribbon, the pane tabs and the property grids draw their items
// themselves, so the window system knows nothing of them: the program, asked
// through ORVO_CONTROL_MAP, writes a map of its screen (each tab, button,
// field and row by the name the operator reads, and the text of the box that
// is up), and the test clicks where the map says. File choosers are GTK's
// own and are answered by keyboard (Ctrl+L, the path, Enter); the boxes by
// Enter, their default button (Yes, OK), which is the README's answer.
#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ProgramDriver.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using apptest::Clock;
using apptest::kHangGuard;
using apptest::Lead;
using apptest::ScreenItem;

// The questions of the first job, by their string: the README names each.
constexpr uint32_t kLayerSuggestion = 43166;  // 建議切層數 … 確認：套用建議切層數
constexpr uint32_t kBottomOnTable = 43327;    // 模型底面 … 不在工作台平面
constexpr uint32_t kStartQuestion = 45157;    // 即將開始雕刻 零件: … 確定開始？
constexpr uint32_t kNoBaseDocument = 44023;   // 基底圖檔路徑未指定 … 確定繼續？
constexpr uint32_t kCompleted = 44047;        // 加工完成！

const char kRunDialog[] = "加工執行...";

class FirstJobProgram : public apptest::ProgramDriver {
protected:
    void Prepare() override {
        // The fake controller program, as the README starts it.
        fakeOutput_ = home_.root() / "fake_controller.txt";
        fake_ = testsupport::SpawnWithOutput(ORVO_BINARY_DIR "/tests/job/fake_marking_controller",
                                             {"--port", "0"}, fakeOutput_);
        ASSERT_GT(fake_, 0) << "the fake controller did not start";
        ASSERT_TRUE(WaitFor([&] { return FakePort() > 0; }, kHangGuard)) << FakeOutput();
    }
    void TearDown() override {
        EndProgram();
        if (fake_ > 0) {
            kill(fake_, SIGTERM);
            if (!WaitFor([&] { return waitpid(fake_, nullptr, WNOHANG) == fake_; }, 10s)) {
                kill(fake_, SIGKILL);
                waitpid(fake_, nullptr, 0);
            }
        }
        ProgramDriver::TearDown();
    }

    std::string FakeOutput() const { return testsupport::ReadBytes(fakeOutput_); }
    int FakePort() const {
        const std::string out = FakeOutput();
        const size_t at = out.find("port ");
        return at == std::string::npos ? 0 : std::atoi(out.c_str() + at + 5);
    }

    // A choice row: its list opened by the arrow at the cell's right end,
    // the next option (Down) taken, until the row reads `option`.
    ::testing::AssertionResult Choose(const std::string& name, const std::string& option) {
        for (int attempt = 0; attempt < 6; ++attempt) {
            const auto row = RowInSight(name);
            if (!row) return ::testing::AssertionFailure() << "no row " << name;
            if (row->value == option) return ::testing::AssertionSuccess();
            ClickAt(row->window, row->x + row->width - 8, row->y + row->height / 2);
            if (!TakeFromOpenedList("Down")) continue;
            WaitFor([&] { return ValueOf("row", name) == option; }, 10s, false);
        }
        return ValueOf("row", name) == option
                   ? ::testing::AssertionSuccess()
                   : ::testing::AssertionFailure() << name << " reads " << ValueOf("row", name);
    }

    // A file chosen in GTK's chooser that `opener` brought up: Ctrl+L, the
    // path, Enter. The path is typed name first, then the folder before it:
    // the chooser completes a text typed at its end from the folder's
    // entries as they load, which mixes with the keys still coming on a busy
    // machine ("/usr/share/opencascade/pencascade/…"); nothing in the
    // test's fresh home completes the file's name.
    ::testing::AssertionResult ChooseFile(const std::function<void()>& opener,
                                          const fs::path& file) {
        opener();
        std::optional<ScreenItem> chooser;
        if (!WaitFor(
                [&] {
                    chooser = Find("chooser", "");
                    return chooser && XWindowTitled(chooser->window);
                },
                kHangGuard, false))
            return ::testing::AssertionFailure() << "no file chooser came " << unexpected_;
        // The chooser takes keys once it is drawn and focused; keys that
        // come while a busy machine still draws it are lost, and the path
        // is typed again while the chooser stays.
        for (int attempt = 0; attempt < 3; ++attempt) {
            std::this_thread::sleep_for(1s);
            FocusWindow(chooser->window);
            Keys("ctrl+l");
            std::this_thread::sleep_for(500ms);
            Keys("ctrl+a");
            Keys("BackSpace");
            Type(file.filename().string());
            Keys("Home");
            Type(file.parent_path().string() + "/");
            std::this_thread::sleep_for(500ms);
            Keys("Return");
            if (WaitFor([&] { return !Find("chooser", ""); }, 30s, false))
                return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure()
               << "the chooser \"" << chooser->window << "\" did not take " << file << unexpected_;
    }

    // 系統設定 → 機台連線: IP 位址 stays 127.0.0.1; Port: the fake's, Enter.
    void SetPort() {
        ASSERT_TRUE(ShowTab("系統設定"));
        const auto ip = Find("row", "IP 位址");
        ASSERT_TRUE(ip.has_value()) << ReadScreenMap();
        EXPECT_EQ(ip->value, "127.0.0.1");
        ASSERT_TRUE(Enter("row", "Port", std::to_string(FakePort()), "Return"));
    }

    // The status bar reads "已選 1 項" once the new part is selected.
    bool OnePartSelected(std::chrono::seconds timeout) {
        return WaitForItem("status", "已選 1 項", timeout);
    }

    // The run dialog once the analysis is done; START, the two questions,
    // the run to 加工完成, and EXIT.
    void StartAndRun() {
        ASSERT_TRUE(ClickUntil(
            "button", "START", [&] { return Box().has_value(); }, kRunDialog));
        ASSERT_TRUE(Answer(kStartQuestion));
        ASSERT_TRUE(Answer(kNoBaseDocument));
        ASSERT_TRUE(Answer(kCompleted, 600s));
        ASSERT_TRUE(ClickUntil(
            "button", "EXIT", [&] { return WindowGone(kRunDialog); }, kRunDialog));
        EXPECT_NE(FakeOutput().find("rx "), std::string::npos) << "the controller got nothing";
    }

    // The questions asked, by the strings they were made from (0: another).
    std::vector<uint32_t> Questions() const {
        std::vector<uint32_t> out;
        for (const std::string& q : asked_) {
            uint32_t id = 0;
            for (uint32_t k :
                 {kLayerSuggestion, kBottomOnTable, kStartQuestion, kNoBaseDocument, kCompleted})
                if (q.rfind(Lead(k), 0) == 0) id = k;
            out.push_back(id);
        }
        return out;
    }
    pid_t fake_ = 0;
    fs::path fakeOutput_;
};

// README "First job" A: 匯入 stl/head.stl, Port, 3D 成型, Z軸模式 Z滑台, 切層高度
// 5 with the suggested layer count, 分析並執行 with the bottom moved onto the
// table, 加工結束 工序 1, START.
TEST_F(FirstJobProgram, AModelWithoutAPictureIn3DForming) {
    const fs::path model = testsupport::OcctDataPath("stl/head.stl");
    if (!fs::exists(model)) ORVO_SKIP_UNLESS_REQUIRED("no OCCT sample models");
    StartTheProgram();
    // 1. 匯入 (the 檔案 tab) → the model → Open.
    ASSERT_TRUE(ShowTab("檔案"));
    ASSERT_TRUE(ChooseFile(
        [&] { ASSERT_TRUE(ClickUntil("button", "匯入", [&] { return !!Find("chooser", ""); })); },
        model));
    ASSERT_TRUE(OnePartSelected(300s)) << "the head was not imported " << unexpected_;
    // 2. 系統設定: Port.
    SetPort();
    // 3. 加工 → 分析模式: 3D 成型.
    ASSERT_TRUE(ShowTab("加工"));
    ASSERT_TRUE(ClickUntil("button", "3D 成型", [&] { return IsChecked("3D 成型"); }));
    // 4. 加工設定: Z軸模式 Z滑台; 切層高度(mm) 5, Enter, and OK to the suggestion.
    ASSERT_TRUE(ShowTab("加工設定"));
    ASSERT_TRUE(Choose("Z軸模式", "Z滑台"));
    ASSERT_TRUE(Enter("row", "切層高度(mm)", "5", "Return"));
    ASSERT_TRUE(Answer(kLayerSuggestion));
    // 5. 加工 → 執行: 分析並執行, Yes to the bottom question; the run dialog.
    ASSERT_TRUE(ClickUntil("button", "分析並執行", [&] { return Box().has_value(); }));
    ASSERT_TRUE(Answer(kBottomOnTable));
    ASSERT_TRUE(WaitForItem("window", kRunDialog, 600s)) << "no run dialog " << unexpected_;
    // 6. 加工結束 工序 1, START, Yes, Yes, 加工完成！ OK, EXIT.
    // The range takes a value once the preview is loaded and START is on.
    ASSERT_TRUE(WaitFor(
        [&] {
            const auto start = Find("button", "START", kRunDialog);
            return start && start->On();
        },
        300s, false))
        << unexpected_;
    ASSERT_TRUE(Enter("field", "加工結束 工序", "1", "Return", kRunDialog));
    StartAndRun();

    EXPECT_EQ(Questions(), (std::vector<uint32_t>{kLayerSuggestion, kBottomOnTable, kStartQuestion,
                                                  kNoBaseDocument, kCompleted}))
        << Asked();
    EXPECT_NE(asked_.at(2).find("零件: head.stl"), std::string::npos) << asked_.at(2);
}

// README "First job" B: 建模 → 方塊 60 x 60 x 2, 貼圖設定 with a picture (瀏覽…,
// 立即套用, 關閉), Port, 曬紋深雕, 分析並執行 with the bottom moved onto the
// table, START.
TEST_F(FirstJobProgram, APartWithAPictureInTextureEngraving) {
    const fs::path picture = testsupport::OcctDataPath("images/hatch_1.png");
    if (!fs::exists(picture)) ORVO_SKIP_UNLESS_REQUIRED("no OCCT sample pictures");
    StartTheProgram();
    // 1. A fresh start has a new document: 建模 → 3D 建立 → 方塊.
    ASSERT_TRUE(ShowTab("建模"));
    ASSERT_TRUE(ClickUntil("button", "方塊", [&] { return !!Find("field", "寬度 X"); }));
    const std::string boxDialog = Find("field", "寬度 X").value_or(ScreenItem{}).window;
    ASSERT_TRUE(Enter("field", "寬度 X", "60", "Tab", boxDialog));
    ASSERT_TRUE(Enter("field", "高度 Y", "60", "Tab", boxDialog));
    ASSERT_TRUE(Enter("field", "深度 Z", "2", "Tab", boxDialog));
    ASSERT_TRUE(ClickUntil(
        "button", "確定", [&] { return WindowGone(boxDialog); }, boxDialog));
    ASSERT_TRUE(OnePartSelected(kHangGuard)) << unexpected_;
    // 2. 加工 → 貼圖設定: 瀏覽... → the picture, 立即套用, 關閉.
    ASSERT_TRUE(ShowTab("加工"));
    ASSERT_TRUE(ClickUntil("button", "貼圖設定", [&] { return !!Find("button", "瀏覽..."); }));
    const std::string textureDialog = Find("button", "瀏覽...").value_or(ScreenItem{}).window;
    ASSERT_TRUE(ChooseFile(
        [&] {
            ASSERT_TRUE(ClickUntil(
                "button", "瀏覽...", [&] { return !!Find("chooser", ""); }, textureDialog));
        },
        picture));
    ASSERT_TRUE(Click("button", "立即套用", kHangGuard, textureDialog));
    std::this_thread::sleep_for(2s);
    ASSERT_TRUE(ClickUntil(
        "button", "關閉", [&] { return WindowGone(textureDialog); }, textureDialog));
    // 3. Port as in A.
    SetPort();
    // 4. 加工 → 分析模式: 曬紋深雕.
    ASSERT_TRUE(ShowTab("加工"));
    ASSERT_TRUE(ClickUntil("button", "曬紋深雕", [&] { return IsChecked("曬紋深雕"); }));
    // 5. 分析並執行, Yes to the bottom question; the run dialog.
    ASSERT_TRUE(ClickUntil("button", "分析並執行", [&] { return Box().has_value(); }));
    ASSERT_TRUE(Answer(kBottomOnTable));
    ASSERT_TRUE(WaitForItem("window", kRunDialog, 600s)) << "no run dialog " << unexpected_;
    // 6. START, Yes, Yes, 加工完成！ OK.
    StartAndRun();

    EXPECT_EQ(Questions(),
              (std::vector<uint32_t>{kBottomOnTable, kStartQuestion, kNoBaseDocument, kCompleted}))
        << Asked();
    EXPECT_NE(asked_.at(1).find("零件: 方塊 60x60x2"), std::string::npos) << asked_.at(1);
}

}  // namespace
