// Viewer creation failures and the drawn cursors.
#include <gtest/gtest.h>

#include <ostream>

#include <stdexcept>

#include "tests/view/ViewTestSupport.h"
#include "view/GizmoCursor.h"

using namespace viewtest;

namespace {

Handle(OpenGl_GraphicDriver) NoDriver(std::string* error) {
    if (error) *error = "no GL here";
    return {};
}
Handle(OpenGl_GraphicDriver) Throws(std::string*) {
    throw std::runtime_error("broken");
}

struct FailureCase {
    const char* name;
    COrvoVuvezaView::DriverFactory factory;
    uint32_t messageId;
    const char* detail;
};
// Test names show the case's name, not its bytes.
inline void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class ViewSetupFailure : public ::testing::TestWithParam<FailureCase> {};

// A viewer that cannot be made is reported once and leaves nothing behind.
TEST_P(ViewSetupFailure, ReportsAndReleasesEverything) {
    if (!testsupport::StartWx()) GTEST_SKIP() << "no display";
    const FailureCase& c = GetParam();
    doctest::PromptRecorder prompts;
    COrvoVuvezaView::SetDriverFactory(c.factory);
    auto doc = doctest::NewDoc();
    {
        ViewWindow w(doc.get(), nullptr, {320, 240}, std::chrono::milliseconds(300));
        testsupport::PumpUntil([&] { return !prompts.requests.empty(); });
        COrvoVuvezaView::SetDriverFactory(nullptr);
        EXPECT_FALSE(w.Ready());
        EXPECT_EQ(w.View().Controller(), nullptr);
        EXPECT_TRUE(w.View().View().IsNull());
        EXPECT_FALSE(w.View().IsBound());
        ASSERT_EQ(prompts.requests.size(), 1u);
        const std::wstring expected = LoadResString(c.messageId);
        EXPECT_EQ(prompts.requests[0].text.substr(0, 8), expected.substr(0, 8));
        EXPECT_NE(doctest::Utf8(prompts.requests[0].text).find(c.detail), std::string::npos);
        w.View().SyncScene();  // every handler does nothing without a viewer
        w.View().UpdateSelectionHighlight();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ViewSetupFailure,
    ::testing::Values(FailureCase{"KernelFailure", &NoDriver, 45389, "no GL here"},
                      FailureCase{"UnknownFailure", &Throws, 45390, ""}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

TEST(GizmoCursor, DrawnCursorsAreMaskedBlackShapes) {
    if (!testsupport::StartWx()) GTEST_SKIP() << "no display";
    const wxImage scale = DrawCursorImage(DrawScaleCursorShape);
    ASSERT_TRUE(scale.IsOk());
    ASSERT_EQ(scale.GetWidth(), 32);
    EXPECT_EQ(scale.GetAlpha(5, 5), 255);    // on the diagonal and its arrow head
    EXPECT_EQ(scale.GetAlpha(16, 16), 255);  // the crossing
    EXPECT_EQ(scale.GetAlpha(16, 2), 0);     // white: transparent
    EXPECT_EQ(scale.GetRed(5, 5), 0);
    const wxImage rotate = DrawCursorImage(DrawRotateCursorShape);
    ASSERT_TRUE(rotate.IsOk());
    EXPECT_EQ(rotate.GetAlpha(6, 14), 255);   // arrow head
    EXPECT_EQ(rotate.GetAlpha(16, 16), 0);    // the middle stays clear
    EXPECT_EQ(rotate.GetAlpha(26, 16), 255);  // the arc on the right
    for (int mode : {0, 1, 2, 3}) EXPECT_TRUE(GizmoCursor(mode).IsOk()) << mode;
}

}  // namespace
