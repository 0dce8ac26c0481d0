// The deep-engraving dialog reached in the built program as an operator
// reaches it, with real clicks and keys (xdotool) on a display of the test's
// own: a box made in 建模, then 加工 → the list under 執行 → its last item,
// 深雕設定.... The item follows the mode of the last analysis run; the
// program starts here after a 3D-forming one, so any visible part has the
// dialog, preset to 3D forming.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <filesystem>
#include <string>

#include "ProgramDriver.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using apptest::kHangGuard;
using apptest::ScreenItem;

const char kDialog[] = "深雕設定...";

class AnalysisDialogProgram : public apptest::ProgramDriver {
protected:
    void Prepare() override { WriteProfile("[EngravingPane]\nMode=1\n"); }

    // 執行's lower part (its caption) opens its list; Up takes its last item.
    ::testing::AssertionResult ChooseRunsLastItem(const std::function<bool()>& effect) {
        for (int attempt = 0; attempt < 6; ++attempt) {
            std::optional<ScreenItem> run;
            if (!WaitFor([&] { return (run = Find("button", "分析並執行")) && run->On(); },
                         kHangGuard, false))
                return ::testing::AssertionFailure() << "no 執行 button " << unexpected_;
            ClickAt(run->window, run->x + run->width / 2, run->y + run->height * 3 / 5);
            if (!TakeFromOpenedList("Up")) continue;
            if (WaitFor(effect, 30s, true)) return ::testing::AssertionSuccess();
            if (!unexpected_.empty() || !ProgramRuns()) break;
        }
        return ::testing::AssertionFailure() << "the list under 執行 did nothing " << unexpected_;
    }
};

TEST_F(AnalysisDialogProgram, TheListUnderRunOpensTheDialogForTheSelectedPart) {
    StartTheProgram();
    ASSERT_TRUE(ShowTab("建模"));
    ASSERT_TRUE(ClickUntil("button", "方塊", [&] { return !!Find("field", "寬度 X"); }));
    const std::string boxDialog = Find("field", "寬度 X").value_or(ScreenItem{}).window;
    ASSERT_TRUE(ClickUntil(
        "button", "確定", [&] { return WindowGone(boxDialog); }, boxDialog));
    ASSERT_TRUE(WaitForItem("status", "已選 1 項")) << unexpected_;
    ASSERT_TRUE(ShowTab("加工"));

    ASSERT_TRUE(ChooseRunsLastItem([&] { return !!Find("window", kDialog); }));
    const auto forming = Find("button", "3D 成型", kDialog);
    ASSERT_TRUE(forming.has_value()) << ReadScreenMap();
    EXPECT_NE(forming->value.find("checked"), std::string::npos) << forming->value;
    if (const char* dir = std::getenv("ORVO_SCREENSHOT_DIR"))
        testsupport::RunCommand(std::string("import -window root ") + dir +
                                "/analysis_from_run_list.png");

    // 關閉 ends it, and the program goes on.
    ASSERT_TRUE(ClickUntil(
        "button", "關閉", [&] { return WindowGone(kDialog); }, kDialog));
    EXPECT_TRUE(ProgramAnswered());
}

}  // namespace
