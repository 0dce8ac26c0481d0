// The settings panes in the real main frame: docked in the left notebook by
// the default factories and fed by the frame's selection routing.
#include <BRepPrimAPI_MakeBox.hxx>

#include <gtest/gtest.h>
#include <wx/app.h>

#include "app/CommandTable.h"
#include "app/MainFrame.h"
#include "app/Panes.h"
#include "document/OrvoVuvezaDoc.h"
#include "platform/Profile.h"
#include "settings/EngravingRows.h"
#include "settings/ui/EngravingPropGrid.h"
#include "settings/ui/EngravingPropPane.h"
#include "settings/ui/SystemPane.h"
#include "support/TestSupport.h"
#include "support/wx/MainFrameFixture.h"
#include "support/wx/WxTestApp.h"

namespace {

class SettingsPanesDock : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testsupport::StartWx()) ORVO_SKIP_UNLESS_REQUIRED("no display");
        testsupport::UseHomeProfile();
        frame = testsupport::ShowFrame(testsupport::TestFrameOptions(home.root(), {.view = false}),
                                       std::nullopt);
        doc = frame->Docs().NewDocument();
        ASSERT_NE(doc, nullptr);
        Pump();
    }
    void TearDown() override { testsupport::DestroyFrame(frame); }
    static void Pump(int ms = 50) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        testsupport::PumpUntil([&] { return std::chrono::steady_clock::now() > end; });
    }
    testsupport::IsolatedHome home;
    CMainFrame* frame = nullptr;
    COrvoVuvezaDoc* doc = nullptr;
};

TEST_F(SettingsPanesDock, PanesAreDockedAndFollowTheSelection) {
    auto* engraving =
        dynamic_cast<settings::ui::CEngravingPropPane*>(frame->PaneWindow(cmd::PaneEngraving));
    auto* system = dynamic_cast<settings::ui::CSystemPane*>(frame->PaneWindow(cmd::PaneSystem));
    ASSERT_NE(engraving, nullptr);
    ASSERT_NE(system, nullptr);
    EXPECT_EQ(frame->EngravingPane(), static_cast<IEngravingPane*>(engraving));
    EXPECT_NE(system->Grid()->PropertyOf(settings::kPort), nullptr);

    // A new part is selected: the frame routes it to the pane.
    doc->PushUndo();
    doc->AddShapeNode(BRepPrimAPI_MakeBox(10, 20, 30).Shape(), 0, L"box");
    Pump();
    EXPECT_TRUE(engraving->Model().hasPart);
    EXPECT_EQ(engraving->Model().shownNodeId, doc->Scene()->nodes.back().id);
    EXPECT_EQ(engraving->Model().comboText, L"default");

    // The document host answers the project's slice mode from the pane.
    engraving->Model().SetSliceMode(1, false);
    EXPECT_EQ(doc->Host().EngravingPaneMode(), 1);
    EXPECT_EQ(doc->Host().EngravingPaneDocument(), doc);
}

}  // namespace
